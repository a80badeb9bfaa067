#include "json_io.hpp"

#include <cmath>
#include <cstdio>

namespace nebrix::json_io {
namespace {

// Shortest text that reads back as the same double, always with a decimal point or exponent.
std::string float_text(double v) {
  if (std::isnan(v)) {
    return "NaN";
  }
  if (std::isinf(v)) {
    return v > 0 ? "inf" : "-inf";
  }
  char buf[40];
  for (int prec = 1; prec <= 17; ++prec) {
    std::snprintf(buf, sizeof buf, "%.*g", prec, v);
    if (std::strtod(buf, nullptr) == v) {
      break;
    }
  }
  std::string s = buf;
  if (s.find_first_of(".eEn") == std::string::npos) {
    s += ".0";
  }
  return s;
}

}  // namespace

std::string debug_quoted(std::string_view text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (c < 0x20 || c == 0x7f) {
          char buf[12];
          std::snprintf(buf, sizeof buf, "\\u{%x}", static_cast<unsigned>(c));
          out += buf;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
  return out;
}

std::string unexpected_text(const Json& j) {
  switch (j.type()) {
    case Json::value_t::null:
      return "null";
    case Json::value_t::boolean:
      return std::string("boolean `") + (j.get<bool>() ? "true" : "false") + "`";
    case Json::value_t::number_unsigned:
      return "integer `" + std::to_string(j.get<std::uint64_t>()) + "`";
    case Json::value_t::number_integer:
      return "integer `" + std::to_string(j.get<std::int64_t>()) + "`";
    case Json::value_t::number_float:
      return "floating point `" + float_text(j.get<double>()) + "`";
    case Json::value_t::string:
      return "string " + debug_quoted(j.get_ref<const std::string&>());
    case Json::value_t::array:
      return "sequence";
    case Json::value_t::object:
      return "map";
    default:
      return "bytes";
  }
}

std::string invalid_type(const Json& j, std::string_view expected) {
  return "invalid type: " + unexpected_text(j) + ", expected " + std::string(expected);
}

std::string invalid_value(const Json& j, std::string_view expected) {
  return "invalid value: " + unexpected_text(j) + ", expected " + std::string(expected);
}

std::string duplicate_field(std::string_view key) {
  return "duplicate field `" + std::string(key) + "`";
}

std::string unknown_variant(std::string_view got, const std::vector<std::string_view>& names) {
  std::string out = "unknown variant `" + std::string(got) + "`, ";
  if (names.empty()) {
    return out + "there are no variants";
  }
  if (names.size() == 1) {
    return out + "expected `" + std::string(names[0]) + "`";
  }
  if (names.size() == 2) {
    return out + "expected `" + std::string(names[0]) + "` or `" + std::string(names[1]) + "`";
  }
  out += "expected one of ";
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i) {
      out += ", ";
    }
    out += "`" + std::string(names[i]) + "`";
  }
  return out;
}

}  // namespace nebrix::json_io
