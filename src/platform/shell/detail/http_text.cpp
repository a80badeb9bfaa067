/*
 * Cuts the text of a request head into method, target and headers, and supplies the decoding,
 * lookup and comparison helpers used on such pieces. parse_head returns either a complete
 * RequestHead or a short error text, so a half-parsed head never gets out. It stores header names
 * through to_lower, which is why RequestHead::header can compare bytes exactly. The target stays
 * undecoded: path_of and query_param split it as sent, and percent_decode runs only on the
 * separated parts. The view path_of returns points into the caller's text and must not outlive it.
 */
#include "platform/shell/detail/http_text.hpp"

#include <charconv>
#include <limits>

#include <openssl/crypto.h>

namespace nebrix::shell::http_text {

namespace {

bool is_token_char(unsigned char c) {
  if (c >= '0' && c <= '9') {
    return true;
  }
  // Setting bit 0x20 folds A-Z onto a-z: 'K' (0x4B) becomes 'k' (0x6B). '@' and '[' land just
  // outside the range, so no other byte slips in.
  if ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') {
    return true;
  }
  return std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) {
    s.remove_prefix(1);
  }
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) {
    s.remove_suffix(1);
  }
  return s;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') {
    return c - '0';
  }
  if (c >= 'a' && c <= 'f') {
    return c - 'a' + 10;
  }
  if (c >= 'A' && c <= 'F') {
    return c - 'A' + 10;
  }
  return -1;
}

}  // namespace

const std::string* RequestHead::header(std::string_view lower_name) const {
  for (const auto& [name, value] : headers) {
    if (name == lower_name) {
      return &value;
    }
  }
  return nullptr;
}

std::expected<RequestHead, std::string> parse_head(std::string_view head) {
  RequestHead out;
  auto eol = head.find("\r\n");
  std::string_view line = head.substr(0, eol);
  auto sp1 = line.find(' ');
  auto sp2 = sp1 == std::string_view::npos ? sp1 : line.find(' ', sp1 + 1);
  // The line must hold exactly two spaces: "GET  / HTTP/1.1" has three and is refused, so neither
  // method nor target can contain one.
  if (sp2 == std::string_view::npos || line.find(' ', sp2 + 1) != std::string_view::npos) {
    return std::unexpected(std::string("malformed request line"));
  }
  out.method = std::string(line.substr(0, sp1));
  out.target = std::string(line.substr(sp1 + 1, sp2 - sp1 - 1));
  std::string_view version = line.substr(sp2 + 1);
  if (version == "HTTP/1.1") {
    out.minor_version = 1;
  } else if (version == "HTTP/1.0") {
    out.minor_version = 0;
  } else {
    return std::unexpected(std::string("unsupported HTTP version"));
  }
  if (out.method.empty() || out.target.empty() || out.target.front() != '/') {
    return std::unexpected(std::string("malformed request line"));
  }
  for (unsigned char c : out.method) {
    if (!is_token_char(c)) {
      return std::unexpected(std::string("malformed request line"));
    }
  }
  std::string_view rest = eol == std::string_view::npos ? std::string_view{} : head.substr(eol + 2);
  while (!rest.empty()) {
    auto end = rest.find("\r\n");
    std::string_view h = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 2);
    if (h.empty()) {
      continue;
    }
    if (h.front() == ' ' || h.front() == '\t') {
      return std::unexpected(std::string("folded header lines are not accepted"));
    }
    auto colon = h.find(':');
    if (colon == std::string_view::npos || colon == 0) {
      return std::unexpected(std::string("malformed header line"));
    }
    std::string_view name = h.substr(0, colon);
    // A blank is no token character, so "Host : x" is refused instead of being stored under a name
    // that header("host") would miss.
    for (unsigned char c : name) {
      if (!is_token_char(c)) {
        return std::unexpected(std::string("malformed header name"));
      }
    }
    std::string lower = to_lower(name);
    // Other headers may repeat, and header() then returns the first. The test must come before
    // emplace_back, or each of these would find itself.
    if ((lower == "host" || lower == "content-length" || lower == "authorization" ||
         lower == "origin") &&
        out.header(lower)) {
      return std::unexpected("repeated " + lower + " header");
    }
    out.headers.emplace_back(std::move(lower), std::string(trim(h.substr(colon + 1))));
  }
  return out;
}

std::optional<std::size_t> parse_length(std::string_view text) {
  // Fifteen digits stay below 10^15, which leaves a 64-bit size_t ample room for later sums.
  if (text.empty() || text.size() > 15) {
    return std::nullopt;
  }
  std::size_t n = 0;
  auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  // from_chars stops at the first non-digit without an error: "12a" yields 12 with ptr at the 'a',
  // and the ptr test refuses it. A sign fails through ec.
  if (ec != std::errc{} || ptr != text.data() + text.size()) {
    return std::nullopt;
  }
  return n;
}

std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Both digits must lie inside the text: in "a%4" the '%' is at i = 1, 3 < 3 fails and it is
    // copied as written. "%41" gives 4 * 16 + 1 = 65, 'A'. Output is not decoded again, so "%2541"
    // ends as "%41".
    if (text[i] == '%' && i + 2 < text.size()) {
      int hi = hex_value(text[i + 1]);
      int lo = hex_value(text[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
        continue;
      }
    }
    out += text[i];
  }
  return out;
}

std::string to_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') {
      c = static_cast<char>(c - 'A' + 'a');
    }
  }
  return out;
}

std::string_view path_of(std::string_view target) {
  return target.substr(0, target.find_first_of("?#"));
}

std::optional<std::string> query_param(std::string_view target, std::string_view key) {
  auto q = target.find('?');
  if (q == std::string_view::npos) {
    return std::nullopt;
  }
  std::string_view query = target.substr(q + 1);
  query = query.substr(0, query.find('#'));
  while (!query.empty()) {
    auto amp = query.find('&');
    std::string_view pair = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view{} : query.substr(amp + 1);
    auto eq = pair.find('=');
    // Pairs are cut at '&' and '=' before decoding, so an escaped separator stays data:
    // "/x?q=a%26b" gives "a&b" for "q". The first match wins, and a key without '=' gives an empty
    // string, while an absent one gives nullopt.
    if (percent_decode(pair.substr(0, eq)) == key) {
      return eq == std::string_view::npos ? std::string() : percent_decode(pair.substr(eq + 1));
    }
  }
  return std::nullopt;
}

bool constant_time_equal(std::string_view a, std::string_view b) {
  // The length of the token is not secret; its bytes are.
  if (a.size() != b.size()) {
    return false;
  }
  return a.empty() || CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

std::string_view reason_phrase(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 204:
      return "No Content";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 408:
      return "Request Timeout";
    case 411:
      return "Length Required";
    case 413:
      return "Content Too Large";
    case 431:
      return "Request Header Fields Too Large";
    case 500:
      return "Internal Server Error";
    case 501:
      return "Not Implemented";
    case 503:
      return "Service Unavailable";
    default:
      return "Unknown";
  }
}

}  // namespace nebrix::shell::http_text
