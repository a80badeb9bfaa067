#pragma once
// The one argument reader: takes each parameter out of the call by its key and words every
// failure as the page expects ("invalid args `key` for command `name`: ...").
#include <optional>
#include <string>
#include <string_view>

#include "command_table.hpp"
#include "json_io.hpp"
#include "platform/runtime/channel.hpp"

namespace nebrix::args {

std::string missing_key(std::string_view command, std::string_view key);
std::string invalid(std::string_view command, std::string_view key, std::string_view reason);
std::string bytes_payload(std::string_view command, std::string_view key);

template <class T>
json_io::Result<T> required(const Call& call, std::string_view key) {
  if (call.body) {
    return std::unexpected(bytes_payload(call.name, key));
  }
  if (call.repeated) {
    if (auto twice = call.repeated->find(key); twice != call.repeated->end()) {
      return std::unexpected(invalid(call.name, key, json_io::duplicate_field(twice->second)));
    }
  }
  auto it = call.args.is_object() ? call.args.find(key) : call.args.end();
  if (it == call.args.end()) {
    if constexpr (json_io::is_optional<T>::value) {
      return T{};
    } else {
      return std::unexpected(missing_key(call.name, key));
    }
  }
  auto v = json_io::decode<T>(*it);
  if (!v) {
    return std::unexpected(invalid(call.name, key, v.error()));
  }
  return v;
}

// Absent and null both read as not given.
template <class T>
json_io::Result<std::optional<T>> optional(const Call& call, std::string_view key) {
  return required<std::optional<T>>(call, key);
}

// A path text (`T` std::string, or std::optional<std::string> for an optional one); a NUL byte in
// it is refused like a wrong type.
template <class T = std::string>
json_io::Result<T> path(const Call& call, std::string_view key) {
  auto v = required<T>(call, key);
  if (!v) {
    return v;
  }
  const std::string* text = nullptr;
  if constexpr (json_io::is_optional<T>::value) {
    text = *v ? &**v : nullptr;
  } else {
    text = &*v;
  }
  if (text && json_io::holds_nul(*text)) {
    return std::unexpected(invalid(call.name, key, json_io::nul_in_path));
  }
  return v;
}

// A channel passed as "__CHANNEL__:<id>"; any other value is refused before the body runs.
json_io::Result<runtime::Channel> channel(const Call& call, std::string_view key);

}  // namespace nebrix::args
