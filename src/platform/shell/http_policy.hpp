#pragma once
// The page's own web calls: which URLs the permission set allows, and where AWS requests go when
// an endpoint override is set (how tests reach local peers). Pure functions.
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace nebrix::shell::http_policy {

// HTTPS to a host with a dot in it, or plain HTTP to localhost / 127.0.0.1 on any port. No user
// information in the URL. The error is the sentence the page sees.
std::expected<void, std::string> check_url(std::string_view url);

// The environment variable of an AWS host's service ("sts.amazonaws.com" ->
// "AWS_ENDPOINT_URL_STS"), or nothing for hosts outside AWS.
std::optional<std::string> aws_service_variable(std::string_view host);

struct Target {
  std::string url;
  std::optional<std::string> host_header;  // the original Host, which the page signed
};

using Lookup = std::function<std::optional<std::string>(const std::string& name)>;

// Sends an AWS request to AWS_ENDPOINT_URL_<SERVICE>, else AWS_ENDPOINT_URL, when set (path and
// query kept after the override's own path); any other URL goes where it says.
Target route(std::string_view url, const Lookup& env);

// The process environment as a Lookup.
std::optional<std::string> process_env(const std::string& name);

}  // namespace nebrix::shell::http_policy
