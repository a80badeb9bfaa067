#include "platform/shell/detail/answer.hpp"

#include "dispatcher.hpp"
#include "platform/input/json_depth.hpp"

namespace nebrix::shell::detail {

Answer json_error(int status, std::string_view text) {
  return {status, "application/json",
          Json(text).dump(-1, ' ', false, Json::error_handler_t::replace)};
}

std::expected<Json, std::string> read_args(std::string_view body) {
  if (body.empty()) {
    return Json::object();
  }
  if (auto at = input::depth_exceeded_at(body)) {
    return std::unexpected("the request body is " + input::too_deep_text(*at));
  }
  Json args = Json::parse(body, nullptr, false);
  if (args.is_discarded()) {
    return std::unexpected(std::string("the request body is not valid JSON"));
  }
  if (!args.is_object()) {
    return std::unexpected(std::string("the request body must be a JSON object of arguments"));
  }
  return args;
}

Answer answer_of(const CommandResult& result) {
  if (!result) {
    return json_error(400, result.error());
  }
  if (const auto* bytes = std::get_if<Bytes>(&*result)) {
    return {200, "application/octet-stream", std::string(bytes->data.begin(), bytes->data.end())};
  }
  auto text = serialize(std::get<Json>(*result));
  if (!text) {
    return json_error(400, text.error());
  }
  return {200, "application/json", std::move(*text)};
}

}  // namespace nebrix::shell::detail
