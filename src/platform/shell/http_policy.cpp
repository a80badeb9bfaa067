/*
 * Judges the page's URLs and rewrites AWS ones towards an endpoint override, without sending
 * anything or keeping state. route takes the host's variable name from aws_service_variable, asks
 * the given lookup for its value and builds the new URL from both addresses. It does not call
 * check_url, so a caller that needs both has to make both calls.
 */
#include "platform/shell/http_policy.hpp"

#include <cstdlib>
#include <utility>

#include "platform/http/url.hpp"
#include "platform/shell/detail/http_text.hpp"

namespace nebrix::shell::http_policy {

namespace {

// Service ids whose variable differs from the host's first label.
constexpr std::pair<std::string_view, std::string_view> service_ids[] = {
    {"access-analyzer", "ACCESSANALYZER"},
    {"route53", "ROUTE_53"},
    {"monitoring", "CLOUDWATCH"},
    {"logs", "CLOUDWATCH_LOGS"},
    {"email", "SES"},
    {"elasticloadbalancing", "ELASTIC_LOAD_BALANCING_V2"},
    {"portal.sso", "SSO"},
    {"oidc", "SSO_OIDC"},
    {"api.pricing", "PRICING"},
    {"api.ecr", "ECR"},
    {"compute-optimizer", "COMPUTE_OPTIMIZER"},
    {"ce", "COST_EXPLORER"},
};

}  // namespace

std::expected<void, std::string> check_url(std::string_view url) {
  auto parts = http::split_url(url);
  if (!parts) {
    return std::unexpected("The URL " + http::redact(url) + " is not a valid address");
  }
  const std::string scheme = http_text::to_lower(parts->scheme);
  const std::string host = http_text::to_lower(parts->host);
  const std::string shown = http::redact(url);
  // Tested before the schemes, so neither the HTTPS nor the local HTTP branch can accept a URL
  // with user information.
  if (!parts->user_info.empty()) {
    return std::unexpected("The URL " + shown + " carries user information, which is not allowed");
  }
  // The search for a dot comes first because it also proves the host non-empty, which front() and
  // back() need.
  if (scheme == "https" && host.find('.') != std::string::npos && host.front() != '.' &&
      host.back() != '.') {
    return {};
  }
  if (scheme == "http" && (host == "localhost" || host == "127.0.0.1")) {
    return {};
  }
  return std::unexpected("The URL " + shown +
                         " is not allowed: only HTTPS addresses and plain HTTP to the local host");
}

std::optional<std::string> aws_service_variable(std::string_view host_in) {
  const std::string host = http_text::to_lower(host_in);
  std::string_view h = host;
  for (std::string_view suffix : {".amazonaws.com.cn", ".amazonaws.com"}) {
    if (h.size() > suffix.size() && h.ends_with(suffix)) {
      h.remove_suffix(suffix.size());
      // <service>[.<region>] or <service>.<region>.<partition-extra>
      for (const auto& [prefix, id] : service_ids) {
        // The dot after the prefix keeps whole labels together: "ce.us-east-1" matches "ce", while
        // "cell.us-east-1" does not.
        if (h == prefix ||
            (h.starts_with(prefix) && h.size() > prefix.size() && h[prefix.size()] == '.')) {
          return "AWS_ENDPOINT_URL_" + std::string(id);
        }
      }
      // The first label names the service: "sts.us-east-1" gives "STS", and a dash becomes an
      // underscore.
      std::string service(h.substr(0, h.find('.')));
      for (char& c : service) {
        c = c == '-' ? '_' : static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      }
      if (service.empty()) {
        return std::nullopt;
      }
      return "AWS_ENDPOINT_URL_" + service;
    }
  }
  return std::nullopt;
}

Target route(std::string_view url, const Lookup& env) {
  Target out{std::string(url), std::nullopt};
  auto parts = http::split_url(url);
  if (!parts) {
    return out;
  }
  auto variable = aws_service_variable(parts->host);
  if (!variable) {
    return out;
  }
  auto endpoint = env(*variable);
  // An empty variable counts as unset, so it falls through to the general one.
  if (!endpoint || endpoint->empty()) {
    endpoint = env("AWS_ENDPOINT_URL");
  }
  if (!endpoint || endpoint->empty()) {
    return out;
  }
  auto over = http::split_url(*endpoint);
  if (!over) {
    return out;
  }
  std::string base =
      over->scheme + "://" + over->host + (over->port.empty() ? "" : ":" + over->port);
  std::string prefix = over->path;
  while (!prefix.empty() && prefix.back() == '/') {
    prefix.pop_back();
  }
  out.url = base + prefix + (parts->path.empty() ? "/" : parts->path) +
            (parts->has_query ? "?" + parts->query : "");
  out.host_header = parts->host + (parts->port.empty() ? "" : ":" + parts->port);
  return out;
}

std::optional<std::string> process_env(const std::string& name) {
  const char* v = std::getenv(name.c_str());  // NOLINT(concurrency-mt-unsafe)
  if (!v) {
    return std::nullopt;
  }
  return std::string(v);
}

}  // namespace nebrix::shell::http_policy
