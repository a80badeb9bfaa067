/*
 * Sorts link addresses by scheme and origin, and starts xdg-open for one address; the two steps
 * are independent, so open_with_system does not check the scheme itself.
 */
#include "platform/shell/links.hpp"

#include <string>

#include <glib.h>

#include "platform/shell/detail/http_text.hpp"

namespace nebrix::shell::links {

namespace {

// scheme://host[:port] of a URL, lower-cased; empty for URLs without an authority.
std::string origin_of(std::string_view uri) {
  auto sep = uri.find("://");
  if (sep == std::string_view::npos) {
    return {};
  }
  auto end = uri.find_first_of("/?#", sep + 3);
  return http_text::to_lower(uri.substr(0, end));
}

}  // namespace

bool opens_externally(std::string_view uri, std::string_view own_origin) {
  // Without a colon, npos + 1 wraps to 0, the scheme is empty and the link is refused.
  const std::string lower = http_text::to_lower(uri.substr(0, uri.find(':') + 1));
  const bool web = lower == "http:" || lower == "https:";
  const bool other = lower == "mailto:" || lower == "tel:";
  if (!web && !other) {
    return false;
  }
  return other || origin_of(uri) != http_text::to_lower(own_origin);
}

bool open_with_system(std::string_view uri, std::string* error) {
  // A writable copy that ends in a null, as argv needs; true means only that the program was
  // started.
  std::string target(uri);
  char* argv[] = {const_cast<char*>("xdg-open"), target.data(), nullptr};
  GError* err = nullptr;
  // Without DO_NOT_REAP_CHILD GLib double-forks, so no zombie is left behind.
  if (!g_spawn_async(nullptr, argv, nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr, nullptr,
                     &err)) {
    if (error) {
      *error = std::string("Failed to open the address with the system: ") + err->message;
    }
    g_error_free(err);
    return false;
  }
  return true;
}

}  // namespace nebrix::shell::links
