#pragma once
// URL helpers shared by every layer that builds or reports addresses. Pure functions, no I/O,
// safe from any thread.
#include <optional>
#include <string>
#include <string_view>

namespace nebrix::http {

// Percent-encodes every byte outside the RFC 3986 unreserved set (A-Z a-z 0-9 - . _ ~) as %XX
// with upper-case hex. With `keep_slash`, "/" passes through unchanged (for paths).
std::string percent_encode(std::string_view text, bool keep_slash = false);

// Decodes %XX escapes; "+" stays "+". Nothing when an escape is cut short or not hex.
std::optional<std::string> percent_decode(std::string_view text);

// The pieces of "scheme://userinfo@host:port/path?query#fragment", as written (no decoding).
// `host` keeps the brackets of an IPv6 literal; `port` is empty when absent; `path` starts with
// "/" or is empty; `query` and `fragment` exclude their "?" and "#".
struct UrlParts {
  std::string scheme{};
  std::string user_info{};
  std::string host{};
  std::string port{};
  std::string path{};
  std::string query{};
  std::string fragment{};
  bool has_query = false;
};

// Splits an absolute URL. Nothing when there is no "scheme://" or no host.
std::optional<UrlParts> split_url(std::string_view url);

// The address without user information, query string or fragment: "https://host:8443/a/b".
// Safe for log lines and error texts. Text that is not a URL is cut the same way (at the first
// "?" or "#", and up to the last "@" before the first "/").
std::string redact(std::string_view url);

// `text` with every embedded "scheme://..." token replaced by its redacted form. Used on
// third-party error texts before they are kept in an error value.
std::string scrub_urls(std::string_view text);

}  // namespace nebrix::http
