#pragma once
// Runs one command body from the real table, as the dispatcher would, and hands back its answer.
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "app_state.hpp"
#include "command_table.hpp"
#include "dispatcher.hpp"

namespace nebrix::testing {

inline const CommandTable& table() {
  static const CommandTable t = [] {
    CommandTable out;
    register_all(out);
    return out;
  }();
  return t;
}

inline CommandResult call(std::string_view name, const Json& args) {
  static AppState state;
  static const Headers headers;
  const Command* command = table().find(name);
  if (!command) {
    return std::unexpected(not_found(name));
  }
  Call c{name, args, nullptr, headers, state, nullptr};
  return command->handler(c);
}

// The JSON answer of a call that must succeed.
inline Json ok(std::string_view name, const Json& args) {
  auto r = call(name, args);
  if (!r) {
    ADD_FAILURE() << name << " failed: " << r.error();
    return Json();
  }
  return std::get<Json>(*r);
}

// The rejection text of a call that must fail.
inline std::string err(std::string_view name, const Json& args) {
  auto r = call(name, args);
  if (r) {
    ADD_FAILURE() << name << " unexpectedly answered " << std::get<Json>(*r).dump();
    return {};
  }
  return r.error();
}

}  // namespace nebrix::testing
