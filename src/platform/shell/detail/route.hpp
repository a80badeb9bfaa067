#pragma once
// What a request path on either door (the window's IPC scheme, the bridge) asks for, and the
// request body as command arguments: one reading for both, from the shared route definition.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "command_table.hpp"
#include "platform/input/json_depth.hpp"

namespace nebrix::shell::route {

enum class Kind : std::uint8_t { command, plugin, channels, other };

struct Route {
  Kind kind = Kind::other;
  std::string name;  // the command, or the plug-in's name (percent-decoded)
  std::string call;  // the plug-in's call (percent-decoded)
};

// `path` is the path part of the request target, without the query. A plug-in path without
// its call is an error in the words the page shows.
std::expected<Route, std::string> parse(std::string_view path);

// The path the page's transport uses for `name`: a command, or "plugin:<name>|<call>".
std::string path_of_call(std::string_view name);

// The body as a JSON object of arguments, read the same way by both doors: {} for an empty
// body. Refused: nested past input::max_json_depth, not JSON, not an object. Keys given twice
// are noted in `repeated` for the argument reader, which refuses them by argument.
std::expected<Json, std::string> parse_args(std::string_view body,
                                            input::RepeatedKeys* repeated = nullptr);

// The largest request body either door takes (a raw body, such as an upload part, may be large);
// a longer one is refused with `body_too_large` before it is read whole.
inline constexpr std::size_t max_body_bytes = std::size_t{512} * 1024 * 1024;
inline constexpr std::string_view body_too_large = "request body too large";

// Whether a Content-Type names a raw body (application/octet-stream, parameters ignored).
bool is_raw_body(std::string_view content_type);

}  // namespace nebrix::shell::route
