#include "brookvault/k8s_kyaml.hpp"

#include <array>
#include <charconv>
#include <cmath>

#include <fmt/format.h>

#include "platform/input/json_depth.hpp"

namespace nebrix::k8s_kyaml {
namespace {

using Json = nlohmann::json;

std::string lower(std::string_view s) {
  std::string out(s);
  for (auto& c : out) {
    if (c >= 'A' && c <= 'Z') {
      c = static_cast<char>(c - 'A' + 'a');
    }
  }
  return out;
}

bool is_alnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

bool all_of(std::string_view s, bool (*pred)(char)) {
  if (s.empty()) {
    return false;
  }
  for (char c : s) {
    if (!pred(c)) {
      return false;
    }
  }
  return true;
}

// Decimal float syntax: sign, digits, optional point and digits, optional exponent; or the
// words inf, infinity, nan in any case (with a sign for the first two).
bool parses_as_float(std::string_view s) {
  std::string_view t = s;
  if (!t.empty() && (t[0] == '+' || t[0] == '-')) {
    t.remove_prefix(1);
  }
  auto l = lower(t);
  if (l == "inf" || l == "infinity" || l == "nan") {
    return true;
  }
  std::size_t i = 0;
  std::size_t digits = 0;
  while (i < t.size() && t[i] >= '0' && t[i] <= '9') {
    ++i;
    ++digits;
  }
  if (i < t.size() && t[i] == '.') {
    ++i;
    while (i < t.size() && t[i] >= '0' && t[i] <= '9') {
      ++i;
      ++digits;
    }
  }
  if (digits == 0) {
    return false;
  }
  if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
    ++i;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) {
      ++i;
    }
    std::size_t exp = 0;
    while (i < t.size() && t[i] >= '0' && t[i] <= '9') {
      ++i;
      ++exp;
    }
    if (exp == 0) {
      return false;
    }
  }
  return i == t.size();
}

bool looks_like_number(std::string_view key) {
  auto l = lower(key);
  auto prefixed = [&](std::string_view prefix, bool (*digit)(char)) {
    return l.size() > 2 && l.starts_with(prefix) && all_of(std::string_view(l).substr(2), digit);
  };
  if (prefixed(
          "0x",
          [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || c == '_'; }) ||
      prefixed("0o", [](char c) { return (c >= '0' && c <= '7') || c == '_'; }) ||
      prefixed("0b", [](char c) { return c == '0' || c == '1' || c == '_'; })) {
    return true;
  }
  return l == ".inf" || l == ".nan" || parses_as_float(key);
}

bool bare_key(std::string_view key) {
  if (!all_of(key,
              [](char c) { return is_alnum(c) || c == '-' || c == '.' || c == '/' || c == '_'; })) {
    return false;
  }
  if (!is_alnum(key.front()) || !is_alnum(key.back())) {
    return false;
  }
  static constexpr std::array<std::string_view, 14> reserved = {
      "y", "n", "t", "f", "no", "on", "yes", "off", "nil", "true", "null", "none", "false", "~"};
  auto l = lower(key);
  for (auto r : reserved) {
    if (l == r) {
      return false;
    }
  }
  return !looks_like_number(key);
}

void write_quoted(std::string& out, std::string_view s) {
  out += '"';
  escape_into(out, s);
  out += '"';
}

void write_float(std::string& out, double d) {
  if (std::isfinite(d) && d == std::trunc(d) && std::fabs(d) < 1e18) {
    out += std::to_string(static_cast<long long>(d));
    return;
  }
  if (!std::isfinite(d)) {
    out += std::isnan(d) ? ".nan" : (d > 0 ? ".inf" : "-.inf");
    return;
  }
  std::array<char, 400> buf{};
  auto r = std::to_chars(buf.data(), buf.data() + buf.size(), d, std::chars_format::fixed);
  out.append(buf.data(), r.ptr);
}

}  // namespace

void escape_into(std::string& out, std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    auto u = static_cast<unsigned char>(c);
    // kubectl refuses a document holding DEL, C1 controls, U+FFFE or U+FFFF raw, and YAML 1.1
    // reads U+0085, U+2028 and U+2029 as line breaks: all go as escapes. The text is UTF-8 (the
    // JSON reader checked it), so a lead byte is followed by its continuation bytes.
    auto next = [&](std::size_t k) {
      return i + k < text.size() ? static_cast<unsigned char>(text[i + k]) : 0;
    };
    if (u == 0xc2 && next(1) >= 0x80 && next(1) <= 0x9f) {
      out += next(1) == 0x85 ? std::string("\\N") : fmt::format("\\x{:02x}", next(1));
      ++i;
      continue;
    }
    if (u == 0xe2 && next(1) == 0x80 && (next(2) == 0xa8 || next(2) == 0xa9)) {
      out += next(2) == 0xa8 ? "\\L" : "\\P";
      i += 2;
      continue;
    }
    if (u == 0xef && next(1) == 0xbf && (next(2) == 0xbe || next(2) == 0xbf)) {
      out += next(2) == 0xbe ? "\\uFFFE" : "\\uFFFF";
      i += 2;
      continue;
    }
    if (c == '\r') {
      out += "\\r";
    } else if (c == '"') {
      out += "\\\"";
    } else if (c == '\\') {
      out += "\\\\";
    } else if ((u < 0x20 && c != '\t') || u == 0x7f) {  // a tab stays as it is
      out += fmt::format("\\x{:02x}", u);
    } else {
      out += c;
    }
  }
}

void write_value(std::string& out, const Json& value, std::size_t indent, bool comma) {
  // Indentation grows with depth, so a small deep document can ask for a huge text: stop once the
  // cap is passed and let the caller refuse.
  if (out.size() > kyaml_output_cap) {
    return;
  }
  std::string pad(indent, ' ');
  switch (value.type()) {
    case Json::value_t::null:
      out += "null";
      break;
    case Json::value_t::boolean:
      out += value.get<bool>() ? "true" : "false";
      break;
    case Json::value_t::number_integer:
      out += std::to_string(value.get<std::int64_t>());
      break;
    case Json::value_t::number_unsigned:
      out += std::to_string(value.get<std::uint64_t>());
      break;
    case Json::value_t::number_float:
      write_float(out, value.get<double>());
      break;
    case Json::value_t::string: {
      const auto& s = value.get_ref<const std::string&>();
      if (s.find('\n') == std::string::npos) {
        write_quoted(out, s);
        break;
      }
      out += "\"\\\n";
      std::string inner(indent + 3, ' ');
      // A reader strips the white space that opens a continued line, so a line that starts with
      // a blank or a tab starts with its escape.
      auto line = [&](std::string_view part) {
        out += inner;
        if (!part.empty() && (part.front() == ' ' || part.front() == '\t')) {
          out += part.front() == ' ' ? "\\ " : "\\t";
          part.remove_prefix(1);
        }
        escape_into(out, part);
      };
      std::size_t start = 0;
      while (true) {
        auto nl = s.find('\n', start);
        if (nl == std::string::npos) {
          if (start < s.size()) {
            line(std::string_view(s).substr(start));
            out += "\\\n";
          }
          break;
        }
        line(std::string_view(s).substr(start, nl - start));
        out += "\\n\\\n";
        start = nl + 1;
      }
      out += std::string(indent + 2, ' ');
      out += '"';
      break;
    }
    case Json::value_t::array: {
      if (value.empty()) {
        out += "[]";
        break;
      }
      bool all_containers = true;
      for (const auto& e : value) {
        if (!e.is_array() && !e.is_object()) {
          all_containers = false;
          break;
        }
      }
      if (all_containers) {
        out += '[';
        bool first = true;
        for (const auto& e : value) {
          if (!first) {
            out += ", ";
          }
          first = false;
          write_value(out, e, indent, false);
        }
        out += ']';
        break;
      }
      out += "[\n";
      for (const auto& e : value) {
        out += std::string(indent + 2, ' ');
        write_value(out, e, indent + 2, true);
        out += '\n';
      }
      out += pad + "]";
      break;
    }
    case Json::value_t::object: {
      if (value.empty()) {
        out += "{}";
        break;
      }
      out += "{\n";
      for (const auto& [k, v] : value.items()) {
        out += std::string(indent + 2, ' ');
        if (bare_key(k)) {
          out += k;
        } else {
          write_quoted(out, k);
        }
        out += ": ";
        write_value(out, v, indent + 2, true);
        out += '\n';
      }
      out += pad + "}";
      break;
    }
    case Json::value_t::binary:
    case Json::value_t::discarded:
      out += "null";
      break;
  }
  if (comma) {
    out += ',';
  }
}

std::expected<std::string, std::string> kyaml_from_raw(std::string_view raw,
                                                       bool include_managed_fields) {
  if (raw.find_first_not_of(" \t\r\n\f\v") == std::string_view::npos) {
    return std::string();
  }
  auto parsed = input::parse_json(raw);
  if (!parsed) {
    return std::unexpected("not valid JSON from the API server: " + parsed.error());
  }
  Json root = std::move(*parsed);
  if (!include_managed_fields && root.is_object() && root.contains("metadata") &&
      root["metadata"].is_object()) {
    root["metadata"].erase("managedFields");
  }
  std::string out = "---\n";
  write_value(out, root, 0, false);
  if (out.size() > kyaml_output_cap) {
    return std::unexpected(std::string(too_large_text));
  }
  out += "\n";
  return out;
}

std::optional<std::uint32_t> parse_version_part(std::string_view text) {
  auto b = text.find_first_not_of(" \t\r\n\f\v");
  if (b == std::string_view::npos) {
    return std::nullopt;
  }
  text.remove_prefix(b);
  std::size_t n = 0;
  while (n < text.size() && text[n] >= '0' && text[n] <= '9') {
    ++n;
  }
  if (n == 0) {
    return std::nullopt;
  }
  std::uint64_t v = 0;
  for (std::size_t i = 0; i < n; ++i) {
    v = v * 10 + static_cast<std::uint64_t>(text[i] - '0');
    if (v > 4294967295ULL) {
      return std::nullopt;
    }
  }
  return static_cast<std::uint32_t>(v);
}

}  // namespace nebrix::k8s_kyaml
