#pragma once
// A command's answer as the page reads it: a text answer parsed, a value as it is.
#include <utility>
#include <variant>

#include "command_table.hpp"

namespace nebrix::testing {

inline Json reply_json(Reply reply) {
  if (const auto* text = std::get_if<JsonText>(&reply)) {
    return Json::parse(text->text);
  }
  return std::get<Json>(std::move(reply));
}

}  // namespace nebrix::testing
