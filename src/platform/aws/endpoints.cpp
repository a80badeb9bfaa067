/*
 * Works out which scheme, host, port and signing region a service call uses. resolve() first looks
 * for an override in the environment, under the name override_variable() builds and then under the
 * general one, and passes a value it finds to parse_endpoint_url(). Without an override it uses
 * the service's global host or builds a regional one from the region text. Failures are returned
 * as plain strings.
 */
#include "platform/aws/endpoints.hpp"

#include <cctype>
#include <charconv>
#include <cstdlib>

namespace nebrix::aws {

EnvLookup process_env() {
  return [](std::string_view name) -> std::optional<std::string> {
    // Nothing here sets variables; start-up imports the login shell's before the pool starts.
    const char* v = std::getenv(std::string(name).c_str());  // NOLINT(concurrency-mt-unsafe)
    // A variable set to nothing counts as unset, so an empty override falls through to the next
    // name.
    if (!v || !*v) {
      return std::nullopt;
    }
    return std::string(v);
  };
}

std::string override_variable(const Service& service) {
  std::string out = "AWS_ENDPOINT_URL_";
  for (unsigned char c : service.id) {
    // Only blanks and dashes become underscores; a change of case adds none, so "AccessAnalyzer"
    // ends in "ACCESSANALYZER" and "Route 53" in "ROUTE_53".
    out.push_back(c == ' ' || c == '-' ? '_' : static_cast<char>(std::toupper(c)));
  }
  return out;
}

std::expected<Endpoint, std::string> parse_endpoint_url(std::string_view url) {
  Endpoint e;
  auto scheme_end = url.find("://");
  if (scheme_end == std::string_view::npos) {
    return std::unexpected("missing scheme in " + std::string(url));
  }
  e.scheme = std::string(url.substr(0, scheme_end));
  for (auto& c : e.scheme) {
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  if (e.scheme != "http" && e.scheme != "https") {
    return std::unexpected("unsupported scheme " + e.scheme);
  }
  auto rest = url.substr(scheme_end + 3);
  auto path_start = rest.find_first_of("/?#");
  auto authority = rest.substr(0, path_start);
  if (authority.find('@') != std::string_view::npos) {
    return std::unexpected("user information is not allowed in an endpoint");
  }
  std::string_view port_text;
  // A bracketed address holds colons of its own, so the port is looked for only after the closing
  // bracket.
  if (!authority.empty() && authority.front() == '[') {
    auto close = authority.find(']');
    if (close == std::string_view::npos) {
      return std::unexpected("unclosed IPv6 address");
    }
    e.host = std::string(authority.substr(1, close - 1));
    auto after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') {
        return std::unexpected("bad authority " + std::string(authority));
      }
      port_text = after.substr(1);
    }
  } else {
    auto colon = authority.rfind(':');
    // Without a colon, `colon` is npos and substr takes the whole authority as the host.
    e.host = std::string(authority.substr(0, colon));
    if (colon != std::string_view::npos) {
      port_text = authority.substr(colon + 1);
    }
  }
  if (e.host.empty()) {
    return std::unexpected("missing host");
  }
  if (!port_text.empty()) {
    int port = 0;
    auto [p, ec] = std::from_chars(port_text.data(), port_text.data() + port_text.size(), port);
    // The end pointer must reach the end of the text; otherwise "80a" would be read as port 80.
    if (ec != std::errc{} || p != port_text.data() + port_text.size() || port < 1 || port > 65535) {
      return std::unexpected("bad port " + std::string(port_text));
    }
    e.port = port;
  }
  if (path_start != std::string_view::npos) {
    auto tail = rest.substr(path_start);
    if (tail.front() != '/') {
      return std::unexpected("an endpoint carries no query or fragment");
    }
    e.base_path = std::string(tail);
    // Trailing slashes go because request paths bring their own leading one; a bare "/" ends up
    // empty.
    while (!e.base_path.empty() && e.base_path.back() == '/') {
      e.base_path.pop_back();
    }
  }
  return e;
}

std::expected<Endpoint, std::string> resolve(const Service& service, std::string_view region,
                                             const EnvLookup& env) {
  std::string signing_region =
      service.global_region.empty() ? std::string(region) : std::string(service.global_region);
  // The service's own variable wins. If its value is malformed the call fails there and does not
  // go on to the general variable.
  for (const auto& name : {override_variable(service), std::string("AWS_ENDPOINT_URL")}) {
    if (auto value = env(name)) {
      auto e = parse_endpoint_url(*value);
      if (!e) {
        return std::unexpected("Invalid endpoint URL in " + name + ": " + e.error());
      }
      e->signing_region = signing_region;
      // Overrides return before the region check, so any region text is accepted with them and
      // still ends up in the signing scope of a regional service.
      e->overridden = true;
      return e;
    }
  }
  Endpoint e;
  e.scheme = "https";
  e.signing_region = signing_region;
  // The region becomes part of a host name: text that could end the host or point it elsewhere
  // never gets that far.
  bool valid = !region.empty() && region.size() <= 64;
  for (unsigned char c : region) {
    valid = valid && (std::isalnum(c) || c == '-');
  }
  // A global service never puts the region in its host, so an empty or odd region is no error for
  // it.
  if (!valid && service.global_host.empty()) {
    return std::unexpected("invalid region \"" + std::string(region) + "\"");
  }
  if (!service.global_host.empty()) {
    e.host = std::string(service.global_host);
    return e;
  }
  std::string_view suffix = region.starts_with("cn-") ? "amazonaws.com.cn" : "amazonaws.com";
  // For the pricing service in us-east-1 this gives "api.pricing.us-east-1.amazonaws.com".
  e.host = std::string(service.host_prefix) + "." + std::string(region) + "." + std::string(suffix);
  return e;
}

}  // namespace nebrix::aws
