/*
 * Maps between call names and request paths, and prepares a call's body for dispatch. path_of_call
 * builds the path that parse takes apart again; both use the prefixes in ipc_routes, and the
 * escaping on one side matches the decoding on the other. parse_args and is_raw_body deal with the
 * body: JSON arguments or raw bytes.
 */
#include "platform/shell/detail/route.hpp"

#include "platform/input/json_depth.hpp"
#include "platform/shell/detail/http_text.hpp"
#include "platform/shell/detail/ipc_routes.hpp"

namespace nebrix::shell::route {

std::expected<Route, std::string> parse(std::string_view path) {
  Route out;
  if (path.starts_with(ipc_routes::command_prefix)) {
    out.kind = Kind::command;
    out.name = http_text::percent_decode(path.substr(ipc_routes::command_prefix.size()));
    return out;
  }
  if (path.starts_with(ipc_routes::plugin_prefix)) {
    std::string_view rest = path.substr(ipc_routes::plugin_prefix.size());
    // The cut comes before decoding, so "%2F" in a plug-in name stays part of that name. Only the
    // first slash separates: "a/b/c" is name "a", call "b/c".
    auto slash = rest.find('/');
    if (slash == std::string_view::npos) {
      return std::unexpected(std::string("a plug-in call is ") +
                             std::string(ipc_routes::plugin_prefix) + "<name>/<call>");
    }
    out.kind = Kind::plugin;
    out.name = http_text::percent_decode(rest.substr(0, slash));
    out.call = http_text::percent_decode(rest.substr(slash + 1));
    return out;
  }
  if (path == ipc_routes::channels_path) {
    out.kind = Kind::channels;
  }
  // A path that matches nothing is no error: it leaves with the kind a new Route starts with.
  return out;
}

namespace {

// As the page's encodeURIComponent: everything but letters, digits and -_.!~*'() is escaped.
std::string encode_component(std::string_view text) {
  static constexpr std::string_view kept = "-_.!~*'()";
  static constexpr const char* hex = "0123456789ABCDEF";
  std::string out;
  for (const char ch : text) {
    // Through unsigned char, bytes from 0x80 up give table indexes 8 to 15; a signed char could
    // index below zero. The byte 0xC3 becomes "%C3".
    const auto c = static_cast<unsigned char>(ch);
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
        kept.find(ch) != std::string_view::npos) {
      out += ch;
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 0xF];
    }
  }
  return out;
}

}  // namespace

std::string path_of_call(std::string_view name) {
  constexpr std::string_view plugin_mark = "plugin:";
  if (name.starts_with(plugin_mark)) {
    std::string_view rest = name.substr(plugin_mark.size());
    auto bar = rest.find('|');
    // Both sides of the bar must be non-empty: "plugin:fs|read" becomes "fs/read" after the
    // plug-in prefix, while "plugin:fs|" is escaped whole as a command name.
    if (bar != std::string_view::npos && bar > 0 && bar + 1 < rest.size()) {
      return std::string(ipc_routes::plugin_prefix) + encode_component(rest.substr(0, bar)) + "/" +
             encode_component(rest.substr(bar + 1));
    }
  }
  return std::string(ipc_routes::command_prefix) + encode_component(name);
}

std::expected<Json, std::string> parse_args(std::string_view body, input::RepeatedKeys* repeated) {
  if (body.empty()) {
    return Json::object();
  }
  // Depth is checked on the raw text first, so a body nested too deeply never reaches the parser.
  if (auto at = input::depth_exceeded_at(body)) {
    return std::unexpected("the request body is " + input::too_deep_text(*at));
  }
  input::RepeatedKeys found;
  auto parsed = input::parse_ordered_json(body, found);
  if (!parsed) {
    return std::unexpected(std::string("the request body is not valid JSON"));
  }
  Json args = std::move(*parsed);
  if (!args.is_object()) {
    return std::unexpected(std::string("the request body must be a JSON object of arguments"));
  }
  // Written only on success; a caller that passes null gets no report of repeated keys.
  if (repeated) {
    *repeated = std::move(found);
  }
  return args;
}

bool is_raw_body(std::string_view content_type) {
  // Parameters and letter case do not count: "Application/Octet-Stream ; x=1" is cut at the ';',
  // lowered, and loses its trailing blank below.
  std::string media = http_text::to_lower(content_type.substr(0, content_type.find(';')));
  while (!media.empty() && (media.back() == ' ' || media.back() == '\t')) {
    media.pop_back();
  }
  return media == "application/octet-stream";
}

}  // namespace nebrix::shell::route
