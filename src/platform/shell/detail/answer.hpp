#pragma once
// What a command or plug-in call answers, as both transports send it: a status, a content type
// and the body.
#include <expected>
#include <string>
#include <string_view>

#include "command_table.hpp"

namespace nebrix::shell::detail {

struct Answer {
  int status = 200;
  std::string content_type = "application/json";
  std::string body;
  // Calls are never cached; the page's hashed files are (see assets::cache_control_for).
  std::string cache_control = "no-store";
};

// The rejection text as a JSON string under `status`.
Answer json_error(int status, std::string_view text);

// 200 with the JSON or raw bytes of a success, 400 with the rejection text otherwise (also when
// the JSON cannot be written). Takes the result so a large text answer moves into the body.
Answer answer_of(CommandResult result);

}  // namespace nebrix::shell::detail
