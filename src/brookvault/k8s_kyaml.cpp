#include "brookvault/k8s_kyaml.hpp"

#include <array>
#include <cassert>
#include <charconv>
#include <cmath>
#include <memory>
#include <vector>

#include <fmt/format.h>
#include <re2/re2.h>

#include "platform/input/json_depth.hpp"

namespace nebrix::k8s_kyaml {
namespace {

using Json = nlohmann::json;

bool is_alnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// Texts that a YAML reader takes for another type when written plain, in YAML 1.2 or in 1.1 as
// kubectl reads it: there a number may hold underscores anywhere ("1_0e1_0", "0_7") and its 0x,
// 0o or 0b in either case, so the number rows are matched with the underscores taken out. All
// rows ignore case.
struct OtherType {
  std::string_view pattern;
  bool without_underscores;
};
constexpr auto other_types = std::to_array<OtherType>({
    // bool and null, and the words other readers take for them
    {"y|n|t|f|yes|no|on|off|true|false|null|nil|none|~|", false},
    // int, base 2, 8 and 16
    {"[-+]?0(b[01]+|o[0-7]+|x[0-9a-f]+)", true},
    // int, base 10 (and 8, with a 0 first)
    {"[-+]?[0-9]+", true},
    // float
    {R"([-+]?(\.[0-9]+|[0-9]+(\.[0-9]*)?)(e[-+]?[0-9]+)?)", true},
    // int and float, base 60
    {R"([-+]?[0-9]+(:[0-5]?[0-9])+(\.[0-9]*)?)", true},
    // infinity, not a number, with or without the point
    {R"([-+]?\.?(inf|infinity|nan))", false},
    // date, timestamp
    {R"([0-9]{4}-[0-9]{1,2}-[0-9]{1,2}((t|[ \t]+)[0-9]{1,2}:[0-9]{2}:[0-9]{2}(\.[0-9]*)?)"
     R"(([ \t]*(z|[-+][0-9]{1,2}(:[0-9]{2})?))?)?)",
     false},
    // merge key, value key
    {"<<|=", false},
});

bool reads_as_other_type(std::string_view text) {
  static const auto compiled = [] {
    std::vector<std::unique_ptr<RE2>> out;
    RE2::Options options;
    options.set_case_sensitive(false);
    options.set_log_errors(false);
    for (const auto& row : other_types) {
      out.push_back(
          std::make_unique<RE2>(re2::StringPiece(row.pattern.data(), row.pattern.size()), options));
      assert(out.back()->ok());
    }
    return out;
  }();
  std::string without;
  for (char c : text) {
    if (c != '_') {
      without += c;
    }
  }
  for (std::size_t i = 0; i < other_types.size(); ++i) {
    std::string_view t = other_types[i].without_underscores ? std::string_view(without) : text;
    if (RE2::FullMatch(re2::StringPiece(t.data(), t.size()), *compiled[i])) {
      return true;
    }
  }
  return false;
}

bool bare_key(std::string_view key) {
  if (key.empty() || !is_alnum(key.front()) || !is_alnum(key.back())) {
    return false;
  }
  for (char c : key) {
    if (!is_alnum(c) && c != '-' && c != '.' && c != '/' && c != '_') {
      return false;
    }
  }
  return !reads_as_other_type(key);
}

constexpr std::size_t max_simple_key = 1024;

// Code points of UTF-8 text: every byte but the continuation bytes.
std::size_t characters(std::string_view text) {
  std::size_t n = 0;
  for (char c : text) {
    n += (static_cast<unsigned char>(c) & 0xc0) != 0x80 ? 1 : 0;
  }
  return n;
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
        std::string key;
        if (bare_key(k)) {
          key = k;
        } else {
          write_quoted(key, k);
        }
        // A reader takes a simple key of at most 1024 characters; a longer one needs the
        // explicit "? " form.
        if (characters(key) > max_simple_key) {
          out += "? ";
        }
        out += key;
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
