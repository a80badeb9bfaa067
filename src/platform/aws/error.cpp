/*
 * Turns a failed AWS answer into readable text and decides whether the failure is worth another
 * attempt. `body_summary` sorts a body into HTML, structured text or plain text; HTML passes
 * through tag stripping, entity decoding and blank collapsing before the common length limit
 * applies. `sdk_err` builds on `service_text`, while `is_retryable` looks at error codes before it
 * falls back to the HTTP status. The functions keep no mutable state between calls, so they can be
 * called in any order.
 */
#include "platform/aws/error.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <utility>

namespace nebrix::aws {

namespace {

constexpr std::size_t summary_limit = 300;

bool is_blank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// The result is a view into the caller's text and must not outlive it.
std::string_view trim(std::string_view s) {
  while (!s.empty() && is_blank(s.front())) {
    s.remove_prefix(1);
  }
  while (!s.empty() && is_blank(s.back())) {
    s.remove_suffix(1);
  }
  return s;
}

// Folding works byte by byte and keeps the length, so an offset found in the folded copy also fits
// the original. The cast to unsigned char is needed because `std::tolower` is undefined for
// negative values.
std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return out;
}

// The first `limit` bytes, cut back to a UTF-8 boundary, with "..." when anything was cut.
std::string bounded(std::string_view text, std::size_t limit) {
  if (text.size() <= limit) {
    return std::string(text);
  }
  std::size_t cut = limit;
  // `text[cut]` is the first byte left out; while it is a continuation byte, the cut lies inside a
  // character. With a limit of 300 and a three-byte character at offsets 299 to 301, the cut moves
  // from 300 to 299.
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) {
    --cut;
  }
  return std::string(text.substr(0, cut)) + "...";
}

bool looks_like_html(std::string_view trimmed, const std::string& folded) {
  if (trimmed.empty() || trimmed.front() != '<') {
    return false;
  }
  // A leading '<' alone is not enough, because XML errors start with it too; one without these
  // marks is later quoted as it is.
  for (std::string_view mark : {"<!doctype html", "<html", "<head", "<body", "<title"}) {
    if (folded.find(mark) != std::string::npos) {
      return true;
    }
  }
  return false;
}

// Drops every <...> (and the content of script and style elements), keeping line breaks.
std::string strip_tags(std::string_view html) {
  std::string out;
  out.reserve(html.size());
  const std::string folded = lower(html);
  std::size_t i = 0;
  while (i < html.size()) {
    if (html[i] != '<') {
      out += html[i++];
      continue;
    }
    bool skipped = false;
    for (std::string_view element : {"script", "style"}) {
      if (folded.compare(i + 1, element.size(), element) == 0) {
        const std::string close = "</" + std::string(element);
        // The search runs on the folded copy, so "</SCRIPT>" also closes the element. Without a
        // closing tag the rest of the text is dropped.
        const std::size_t end = folded.find(close, i);
        const std::size_t stop =
            end == std::string::npos ? std::string::npos : folded.find('>', end);
        i = stop == std::string::npos ? html.size() : stop + 1;
        skipped = true;
        break;
      }
    }
    if (skipped) {
      continue;
    }
    const std::size_t stop = html.find('>', i);
    i = stop == std::string_view::npos ? html.size() : stop + 1;
  }
  return out;
}

std::string decode_entities(std::string_view text) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 7> entities = {{
      {"&amp;", "&"},
      {"&lt;", "<"},
      {"&gt;", ">"},
      {"&quot;", "\""},
      {"&#39;", "'"},
      {"&apos;", "'"},
      {"&nbsp;", " "},
  }};
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    bool replaced = false;
    if (text[i] == '&') {
      for (const auto& [name, value] : entities) {
        // Each entity is decoded once: "&amp;lt;" becomes "&lt;" and not "<", because `i` has
        // already moved past the replaced part.
        if (text.compare(i, name.size(), name) == 0) {
          out += value;
          i += name.size();
          replaced = true;
          break;
        }
      }
    }
    if (!replaced) {
      out += text[i++];
    }
  }
  return out;
}

std::string first_line(std::string_view text) {
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    const std::string_view line = trim(text.substr(0, end));
    if (!line.empty()) {
      return std::string(line);
    }
    if (end == std::string_view::npos) {
      break;
    }
    text.remove_prefix(end + 1);
  }
  return {};
}

std::string collapse_blanks(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (is_blank(c)) {
      // Testing `out` for emptiness drops leading blanks, and testing its last byte reduces a run
      // to one.
      if (!out.empty() && out.back() != ' ') {
        out += ' ';
      }
    } else {
      out += c;
    }
  }
  while (!out.empty() && out.back() == ' ') {
    out.pop_back();
  }
  return out;
}

std::string html_title(std::string_view html, const std::string& folded) {
  const std::size_t open = folded.find("<title");
  if (open == std::string::npos) {
    return {};
  }
  const std::size_t start = folded.find('>', open);
  // A missing '>' passes npos on to `end`, so the single check below covers both failures.
  const std::size_t end = start == std::string::npos ? start : folded.find("</title", start);
  if (end == std::string::npos) {
    return {};
  }
  return collapse_blanks(decode_entities(strip_tags(html.substr(start + 1, end - start - 1))));
}

}  // namespace

std::string body_summary(std::string_view body) {
  const std::string_view trimmed = trim(body);
  if (trimmed.empty()) {
    return {};
  }
  const std::string folded = lower(trimmed);
  if (looks_like_html(trimmed, folded)) {
    std::string text = html_title(trimmed, folded);
    if (text.empty()) {
      // Tags go before entities are decoded, otherwise a decoded "&lt;b&gt;" would be removed as
      // if it were a tag.
      text = collapse_blanks(first_line(decode_entities(strip_tags(trimmed))));
    }
    return bounded(text, summary_limit);
  }
  const char lead = trimmed.front();
  if (lead == '<' || lead == '{' || lead == '[') {
    return bounded(body, summary_limit);
  }
  return bounded(collapse_blanks(first_line(trimmed)), summary_limit);
}

std::string service_text(const Error& e) {
  if (e.code.empty()) {
    return e.description;
  }
  return e.message.empty() ? e.code : e.code + ": " + e.message;
}

std::string sdk_err(const Error& e) { return e.operation + ": " + service_text(e); }

bool is_throttling_code(std::string_view code) {
  static constexpr std::array<std::string_view, 14> codes = {
      "Throttling",
      "ThrottlingException",
      "ThrottledException",
      "RequestThrottledException",
      "TooManyRequestsException",
      "ProvisionedThroughputExceededException",
      "TransactionInProgressException",
      "RequestLimitExceeded",
      "BandwidthLimitExceeded",
      "LimitExceededException",
      "RequestThrottled",
      "SlowDown",
      "PriorRequestNotComplete",
      "EC2ThrottledException"};
  return std::find(codes.begin(), codes.end(), code) != codes.end();
}

bool is_retryable(const Error& e) {
  // The code is tested before the status, so throttling reported with status 400 is still
  // retryable.
  if (is_throttling_code(e.code)) {
    return true;
  }
  static constexpr std::array<std::string_view, 5> transient = {
      "RequestTimeout", "RequestTimeoutException", "InternalError", "InternalFailure",
      "ServiceUnavailable"};
  if (std::find(transient.begin(), transient.end(), e.code) != transient.end()) {
    return true;
  }
  // Status 0 matches nothing here, so an error without an answer and without a listed code gives
  // false.
  return e.status == 429 || e.status == 500 || e.status == 502 || e.status == 503 ||
         e.status == 504;
}

}  // namespace nebrix::aws
