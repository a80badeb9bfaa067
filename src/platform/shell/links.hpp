#pragma once
// Which addresses leave the page for the system's own handler.
#include <string_view>

namespace nebrix::shell::links {

// The page's own origin in the native window.
inline constexpr std::string_view page_origin = "nebrix://localhost";

// A new-window link the system opens: http, https, mailto or tel, and not the page's origin.
bool opens_externally(std::string_view uri, std::string_view own_origin = page_origin);

// Hands `uri` to the desktop's default handler (xdg-open, no shell). Errors are sentences.
bool open_with_system(std::string_view uri, std::string* error);

}  // namespace nebrix::shell::links
