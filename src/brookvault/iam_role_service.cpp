#include "brookvault/iam_role_service.hpp"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace nebrix::iam_role_service {

namespace {

// Accepts every event: only the reader's verdict and its position matter.
struct CheckOnly {
  std::string error;
  int depth = 0;
  bool complete = false;  // one whole value has been read

  bool value() {
    complete = depth == 0;
    return true;
  }
  bool null() { return value(); }
  bool boolean(bool /*unused*/) { return value(); }
  bool number_integer(std::int64_t /*unused*/) { return value(); }
  bool number_unsigned(std::uint64_t /*unused*/) { return value(); }
  bool number_float(double /*unused*/, const std::string& /*unused*/) { return value(); }
  bool string(std::string& /*unused*/) { return value(); }
  bool binary(std::vector<std::uint8_t>& /*unused*/) { return value(); }
  bool start_object(std::size_t /*unused*/) {
    ++depth;
    return true;
  }
  bool key(std::string& /*unused*/) { return true; }
  bool end_object() {
    --depth;
    return value();
  }
  bool start_array(std::size_t /*unused*/) {
    ++depth;
    return true;
  }
  bool end_array() {
    --depth;
    return value();
  }
  bool parse_error(std::size_t /*unused*/, const std::string& /*unused*/,
                   const nlohmann::detail::exception& ex) {
    // The library's text is "[json.exception.parse_error.101] parse error at line L, column C:
    // <problem>"; keep the problem and put the position at the end.
    std::string what = ex.what();
    std::size_t colon = what.find(": ");
    std::string problem = colon == std::string::npos ? what : what.substr(colon + 2);
    std::string where;
    std::size_t at = what.find(" at line ");
    std::size_t comma = what.find(", column ", at == std::string::npos ? 0 : at);
    if (at != std::string::npos && comma != std::string::npos && colon != std::string::npos) {
      where = " at line " + what.substr(at + 9, comma - at - 9) + " column " +
              what.substr(comma + 9, colon - comma - 9);
    }
    if (complete) {
      problem = "trailing characters";
    }
    error = problem + where;
    return false;
  }
};

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

void newline(std::string& out, int level) {
  out += '\n';
  out.append(static_cast<std::size_t>(level) * 2, ' ');
}

char closing_of(char open) { return open == '{' ? '}' : ']'; }

}  // namespace

std::expected<std::string, std::string> pretty_json(std::string_view text) {
  CheckOnly check;
  bool ok = nlohmann::json::sax_parse(text.begin(), text.end(), &check,
                                      nlohmann::json::input_format_t::json, true, false);
  if (!ok) {
    return std::unexpected("Invalid JSON: " + check.error);
  }
  // The text is valid JSON, so every structural character is ASCII and multi-byte UTF-8
  // sequences (which never hold ASCII bytes) can be copied byte by byte.
  std::string out;
  out.reserve(text.size() * 2);
  int level = 0;
  bool in_string = false;
  bool escaped = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (in_string) {
      out += c;
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    switch (c) {
      case '"':
        out += c;
        in_string = true;
        break;
      case ',':
        out += c;
        newline(out, level);
        break;
      case ':':
        out += ": ";
        break;
      case '{':
      case '[': {
        std::size_t j = i + 1;
        while (j < text.size() && is_blank(text[j])) {
          ++j;
        }
        if (j < text.size() && text[j] == closing_of(c)) {
          out += c;
          out += text[j];
          i = j;
        } else {
          out += c;
          ++level;
          newline(out, level);
        }
        break;
      }
      case '}':
      case ']':
        level = level > 0 ? level - 1 : 0;
        newline(out, level);
        out += c;
        break;
      default:
        if (!is_blank(c)) {
          out += c;
        }
    }
  }
  return out;
}

}  // namespace nebrix::iam_role_service
