/*
 * Handles URLs as plain text: escaping, splitting and stripping the parts that may carry
 * credentials. split_url is the base; redact rebuilds an address from the scheme, host, port and
 * path it finds and falls back to cutting the text by hand when the split fails. scrub_urls finds
 * each "://" in a longer text and passes the token around it to redact. Malformed input gives an
 * empty optional from split_url and percent_decode, while the redacting functions return text for
 * any input.
 */
#include "platform/http/url.hpp"

#include <cctype>

namespace nebrix::http {
namespace {

// Takes unsigned char because std::isalnum is undefined for negative values, which a plain char
// above 0x7F can have.
bool is_unreserved(unsigned char c) {
  return std::isalnum(c) != 0 || c == '-' || c == '.' || c == '_' || c == '~';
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

bool is_scheme_char(unsigned char c) {
  return std::isalnum(c) != 0 || c == '+' || c == '-' || c == '.';
}

bool valid_scheme(std::string_view s) {
  if (s.empty() || std::isalpha(static_cast<unsigned char>(s.front())) == 0) {
    return false;
  }
  for (char c : s) {
    if (!is_scheme_char(static_cast<unsigned char>(c))) {
      return false;
    }
  }
  return true;
}

// Characters that end a URL embedded in prose.
bool ends_token(char c) {
  return std::isspace(static_cast<unsigned char>(c)) != 0 || c == '"' || c == '\'' || c == '<' ||
         c == '>' || c == ')' || c == '(' || c == '`';
}

}  // namespace

std::string percent_encode(std::string_view text, bool keep_slash) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (char ch : text) {
    auto c = static_cast<unsigned char>(ch);
    if (is_unreserved(c) || (keep_slash && c == '/')) {
      out.push_back(ch);
    } else {
      out.push_back('%');
      // Works byte by byte, high four bits first: 0xC3 gives "%C3", so a two-byte UTF-8 character
      // becomes two escapes.
      out.push_back(hex[c >> 4]);
      out.push_back(hex[c & 0x0f]);
    }
  }
  return out;
}

std::optional<std::string> percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out.push_back(text[i]);
      continue;
    }
    // Both digits must exist: "%41" passes with i = 0 (2 < 3), "%4" fails (2 >= 2).
    if (i + 2 >= text.size()) {
      return std::nullopt;
    }
    int hi = hex_value(text[i + 1]);
    int lo = hex_value(text[i + 2]);
    if (hi < 0 || lo < 0) {
      return std::nullopt;
    }
    out.push_back(static_cast<char>((hi << 4) | lo));
    // Skips the two digits; the loop steps past the "%". Decoded bytes are not scanned again, so
    // "%2541" gives "%41".
    i += 2;
  }
  return out;
}

std::optional<UrlParts> split_url(std::string_view url) {
  auto sep = url.find("://");
  if (sep == std::string_view::npos || !valid_scheme(url.substr(0, sep))) {
    return std::nullopt;
  }
  UrlParts parts;
  parts.scheme = url.substr(0, sep);
  std::string_view rest = url.substr(sep + 3);
  // The authority is cut off first, so an "@" or ":" in the path, query or fragment can't be taken
  // for user information or a port.
  auto auth_end = rest.find_first_of("/?#");
  std::string_view authority = rest.substr(0, auth_end);
  // substr throws when its start is npos, hence the separate case for a URL that ends with its
  // authority.
  rest = auth_end == std::string_view::npos ? std::string_view{} : rest.substr(auth_end);

  if (auto at = authority.rfind('@'); at != std::string_view::npos) {
    parts.user_info = authority.substr(0, at);
    authority = authority.substr(at + 1);
  }
  // Brackets are handled before the search for a colon, since an IPv6 literal holds colons itself:
  // "[::1]:80" gives host "[::1]" and port "80".
  if (!authority.empty() && authority.front() == '[') {
    auto close = authority.find(']');
    if (close == std::string_view::npos) {
      return std::nullopt;
    }
    parts.host = authority.substr(0, close + 1);
    std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') {
        return std::nullopt;
      }
      parts.port = after.substr(1);
    }
  } else if (auto colon = authority.rfind(':'); colon != std::string_view::npos) {
    parts.host = authority.substr(0, colon);
    parts.port = authority.substr(colon + 1);
  } else {
    parts.host = authority;
  }
  if (parts.host.empty()) {
    return std::nullopt;
  }
  for (char c : parts.port) {
    if (std::isdigit(static_cast<unsigned char>(c)) == 0) {
      return std::nullopt;
    }
  }

  // The fragment goes before the query because it may contain "?": "/a#b?c" has fragment "b?c" and
  // no query.
  auto hash = rest.find('#');
  if (hash != std::string_view::npos) {
    parts.fragment = rest.substr(hash + 1);
    rest = rest.substr(0, hash);
  }
  auto question = rest.find('?');
  if (question != std::string_view::npos) {
    parts.query = rest.substr(question + 1);
    // Tells "/a?" from "/a"; the query is empty in both.
    parts.has_query = true;
    rest = rest.substr(0, question);
  }
  parts.path = rest;
  return parts;
}

std::string redact(std::string_view url) {
  if (auto parts = split_url(url)) {
    std::string out = parts->scheme + "://" + parts->host;
    if (!parts->port.empty()) {
      out += ':';
      out += parts->port;
    }
    out += parts->path;
    return out;
  }
  // Not a URL we can split: cut the same pieces by hand so nothing secret survives.
  std::string_view text = url.substr(0, url.find_first_of("?#"));
  std::size_t start = 0;
  if (auto sep = text.find("://"); sep != std::string_view::npos) {
    start = sep + 3;
  }
  std::string_view tail = text.substr(start);
  std::string_view authority = tail.substr(0, tail.find('/'));
  if (auto at = authority.rfind('@'); at != std::string_view::npos) {
    return std::string(text.substr(0, start)) + std::string(tail.substr(at + 1));
  }
  return std::string(text);
}

std::string scrub_urls(std::string_view text) {
  std::string out;
  std::size_t pos = 0;
  while (pos < text.size()) {
    auto sep = text.find("://", pos);
    if (sep == std::string_view::npos) {
      break;
    }
    std::size_t start = sep;
    // Walks back over the scheme, but not before pos, so text already written to out is not copied
    // twice.
    while (start > pos && is_scheme_char(static_cast<unsigned char>(text[start - 1]))) {
      --start;
    }
    std::size_t end = sep + 3;
    while (end < text.size() && !ends_token(text[end])) {
      ++end;
    }
    out.append(text.substr(pos, start - pos));
    out += redact(text.substr(start, end - start));
    pos = end;
  }
  out.append(text.substr(pos));
  return out;
}

}  // namespace nebrix::http
