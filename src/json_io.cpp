/*
 * Writes JSON strings by hand and words the messages that decoding failures carry. append_quoted
 * and write_quoted follow the same loop: plain_run finds the bytes to copy as they stand, then
 * write_escape handles an ASCII byte that needs an escape, or utf8_sequence measures a multi-byte
 * sequence. The two loops must stay in step so that both give the same text. The messages build on
 * unexpected_text, which describes the value found; invalid_type and invalid_value add what was
 * expected.
 */
#include "json_io.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include <emmintrin.h>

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
  // Raises the precision until the text reads back as the same value; 17 significant digits are
  // enough for every finite double. 0.1 stops at the first step as "0.1".
  for (int prec = 1; prec <= 17; ++prec) {
    std::snprintf(buf, sizeof buf, "%.*g", prec, v);
    if (std::strtod(buf, nullptr) == v) {
      break;
    }
  }
  std::string s = buf;
  // A whole number can come out bare: 5 gives "5" and becomes "5.0", while 100 gives "1e+02" and
  // stays as it is.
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

namespace {

// Bytes from the start of `s` that need no escape: printable ASCII other than '"' and '\\',
// tested sixteen at a time.
std::size_t plain_run(std::string_view s) {
  const char* const p = s.data();
  const std::size_t n = s.size();
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i backslash = _mm_set1_epi8('\\');
  // Signed compare: bytes from 0x80 up are negative, so they count as below the blank too.
  const __m128i blank = _mm_set1_epi8(0x20);
  std::size_t i = 0;
  // Only full blocks of sixteen are loaded, so nothing past the end of the view is read.
  for (; i + 16 <= n; i += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
    const __m128i stop =
        _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash)),
                     _mm_cmplt_epi8(v, blank));
    // The mask has one bit per byte, the first byte lowest, so its trailing zeros count the plain
    // bytes before the stop. For a block starting abc" the lowest set bit is bit 3, giving i + 3.
    // The count is undefined for zero, hence the test.
    if (const int mask = _mm_movemask_epi8(stop); mask != 0) {
      return i + static_cast<std::size_t>(__builtin_ctz(static_cast<unsigned>(mask)));
    }
  }
  // The last bytes, fewer than sixteen, go by the same rule. 0x7F counts as plain in both loops,
  // as JSON does not require escaping it.
  for (; i < n; ++i) {
    const auto c = static_cast<unsigned char>(p[i]);
    if (c < 0x20 || c >= 0x80 || c == '"' || c == '\\') {
      break;
    }
  }
  return i;
}

// The escape of an ASCII byte that needs one, written at `w`; returns the end.
char* write_escape(char* w, unsigned char c) {
  static constexpr char hex[] = "0123456789abcdef";
  const auto two = [&](char second) {
    w[0] = '\\';
    w[1] = second;
    return w + 2;
  };
  switch (c) {
    case '"':
      return two('"');
    case '\\':
      return two('\\');
    case '\b':
      return two('b');
    case '\f':
      return two('f');
    case '\n':
      return two('n');
    case '\r':
      return two('r');
    case '\t':
      return two('t');
    default:
      w = std::copy_n("\\u00", 4, w);
      w[0] = hex[c >> 4];
      w[1] = hex[c & 0xF];
      return w + 2;
  }
}

}  // namespace

std::size_t utf8_sequence(std::string_view s) {
  if (s.empty()) {
    return 0;
  }
  const auto b = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  const unsigned char c = b(0);
  if (c < 0x80) {
    return 1;
  }
  std::size_t n = 0;
  unsigned char lo = 0x80;
  unsigned char hi = 0xBF;
  // 0xC0 and 0xC1 could only start overlong forms. They, stray continuation bytes and anything
  // above 0xF4 end in the 0 below.
  if (c >= 0xC2 && c <= 0xDF) {
    n = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    n = 3;
    lo = c == 0xE0 ? 0xA0 : 0x80;  // no overlong forms
    hi = c == 0xED ? 0x9F : 0xBF;  // no surrogates
  } else if (c >= 0xF0 && c <= 0xF4) {
    n = 4;
    lo = c == 0xF0 ? 0x90 : 0x80;
    hi = c == 0xF4 ? 0x8F : 0xBF;  // nothing past U+10FFFF
  } else {
    return 0;
  }
  // The length is tested first so that b(1) exists. ED A0 80, a surrogate, fails here because A0
  // is above the 9F limit set for ED.
  if (s.size() < n || b(1) < lo || b(1) > hi) {
    return 0;
  }
  for (std::size_t i = 2; i < n; ++i) {
    if ((b(i) & 0xC0) != 0x80) {
      return 0;
    }
  }
  return n;
}

void append_quoted(std::string& out, std::string_view text) {
  out += '"';
  while (!text.empty()) {
    const std::size_t run = plain_run(text);
    out.append(text.substr(0, run));
    text.remove_prefix(run);
    if (text.empty()) {
      break;
    }
    const auto c = static_cast<unsigned char>(text.front());
    if (c >= 0x80) {
      const std::size_t n = utf8_sequence(text);
      // An invalid sequence is replaced one byte at a time: E2 82 with its third byte cut off
      // gives two U+FFFD, one for each byte.
      out.append(n == 0 ? std::string_view("\xEF\xBF\xBD") : text.substr(0, n));
      text.remove_prefix(n == 0 ? 1 : n);
      continue;
    }
    text.remove_prefix(1);
    char buf[6];
    out.append(buf, write_escape(buf, c));
  }
  out += '"';
}

// No bound is checked while writing, so the caller must provide the full quoted_max room: 62 bytes
// for a text of 10. No terminating NUL is written.
char* write_quoted(char* w, std::string_view text) {
  *w++ = '"';
  while (true) {
    const std::size_t run = plain_run(text);
    std::memcpy(w, text.data(), run);
    w += run;
    text.remove_prefix(run);
    if (text.empty()) {
      break;
    }
    const auto c = static_cast<unsigned char>(text.front());
    if (c >= 0x80) {
      const std::size_t n = utf8_sequence(text);
      if (n == 0) {
        w = std::copy_n("\xEF\xBF\xBD", 3, w);
        text.remove_prefix(1);
      } else {
        std::memcpy(w, text.data(), n);
        w += n;
        text.remove_prefix(n);
      }
      continue;
    }
    w = write_escape(w, c);
    text.remove_prefix(1);
  }
  *w++ = '"';
  return w;
}

std::string unexpected_text(const Json& j) {
  switch (j.type()) {
    case Json::value_t::null:
      return "null";
    case Json::value_t::boolean:
      return std::string("boolean `") + (j.get<bool>() ? "true" : "false") + "`";
    // Unsigned values have their own case so that those above the signed 64-bit maximum print
    // correctly.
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

// For a value of the right kind but out of range: 300 read as a u8 gives "invalid value: integer
// `300`, expected u8".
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
  // Three or more names are listed in the order given: "expected one of `a`, `b`, `c`".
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
