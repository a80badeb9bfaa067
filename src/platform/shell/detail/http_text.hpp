#pragma once
// HTTP/1.1 request text: the head parser and the small text helpers the bridge shares with the
// asset lookup. Pure functions, no sockets.
#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace nebrix::shell::http_text {

struct RequestHead {
  std::string method;
  std::string target;  // as sent: path plus optional query
  int minor_version = 1;
  std::vector<std::pair<std::string, std::string>> headers;  // lower-case names, trimmed values

  // The value of a header, or null when absent.
  const std::string* header(std::string_view lower_name) const;
};

// Parses a request line and headers (the text before the blank line). Refuses what would make a
// request ambiguous: obsolete line folding, repeated Host or Content-Length, bad names.
std::expected<RequestHead, std::string> parse_head(std::string_view head);

// Content-Length as a number; nullopt if the text is not plain digits or too large.
std::optional<std::size_t> parse_length(std::string_view text);

// %XX decoding; '+' is kept, invalid escapes are kept as written.
std::string percent_decode(std::string_view text);

std::string to_lower(std::string_view text);

// The path part of a request target and one decoded query parameter.
std::string_view path_of(std::string_view target);
std::optional<std::string> query_param(std::string_view target, std::string_view key);

// Compares secrets without an early exit on the first differing byte.
bool constant_time_equal(std::string_view a, std::string_view b);

// "Bad Request" and the other reason phrases the bridge uses.
std::string_view reason_phrase(int status);

}  // namespace nebrix::shell::http_text
