/*
 * Turns a command's result or a rejection text into the Answer to send; failures all go through
 * json_error, so their text arrives as a JSON string.
 */
#include "platform/shell/detail/answer.hpp"

#include "dispatcher.hpp"

namespace nebrix::shell::detail {

Answer json_error(int status, std::string_view text) {
  // The replace handler writes U+FFFD for invalid UTF-8, where the default one would throw while
  // an error is being reported.
  return {status, "application/json",
          Json(text).dump(-1, ' ', false, Json::error_handler_t::replace)};
}

Answer answer_of(CommandResult result) {
  if (!result) {
    return json_error(400, result.error());
  }
  if (const auto* bytes = std::get_if<Bytes>(&*result)) {
    return {200, "application/octet-stream", std::string(bytes->data.begin(), bytes->data.end())};
  }
  if (auto* json = std::get_if<JsonText>(&*result)) {
    return {200, "application/json", std::move(json->text)};
  }
  auto text = serialize(std::get<Json>(*result));
  if (!text) {
    return json_error(400, text.error());
  }
  return {200, "application/json", std::move(*text)};
}

}  // namespace nebrix::shell::detail
