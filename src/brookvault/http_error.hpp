#pragma once
// The user's sentence for an HTTP request that failed before its status could be judged.
#include <string>
#include <string_view>

#include "platform/http/client.hpp"

namespace nebrix::http_error {

// One sentence naming the host of `url` and the kind of failure, with what to check. Never
// shows the query string or user information of the address. Never fails.
std::string describe(const http::Error& error, std::string_view url);

// The host as the sentences name it: "host:port" of `url`, or "that host" when none can be cut.
std::string host_of(std::string_view url);

}  // namespace nebrix::http_error
