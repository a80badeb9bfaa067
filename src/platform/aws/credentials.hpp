#pragma once
// The AWS credentials record the page passes with every AWS command, and the region beside it.
// Lives for one command: never stored, logged or sent back.
#include <optional>
#include <string>
#include <tuple>

#include "json_io.hpp"

namespace nebrix::aws {

struct Credentials {
  std::string access_key_id;
  std::string secret_access_key;
  std::optional<std::string> session_token;  // absent, null and "" all mean none

  static constexpr std::string_view json_name = "Credentials";
  static constexpr auto json_fields =
      std::tuple{json_io::field("access_key_id", &Credentials::access_key_id),
                 json_io::field("secret_access_key", &Credentials::secret_access_key),
                 json_io::field("session_token", &Credentials::session_token)};

  // The token to send, or null when there is none (an empty token is none).
  const std::string* token() const {
    return session_token && !session_token->empty() ? &*session_token : nullptr;
  }
};

}  // namespace nebrix::aws
