#include "brookvault/json_text.hpp"

#include <bitset>
#include <cstring>
#include <type_traits>

#include <emmintrin.h>
#include <simdjson.h>

#include "platform/encoding/utf8.hpp"

namespace nebrix::json_text {

namespace {

int hex_digit(char c) {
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

// The four hex digits after "\u" at `at`, or -1.
long hex4(std::string_view s, std::size_t at) {
  if (at + 4 > s.size()) {
    return -1;
  }
  long v = 0;
  for (std::size_t i = at; i < at + 4; ++i) {
    const int d = hex_digit(s[i]);
    if (d < 0) {
      return -1;
    }
    v = (v << 4) | d;
  }
  return v;
}

// The \u escape at `at` (its backslash; the four hex digits are known to follow) appended to
// `to`, a surrogate pair as one character; answers where the escape ends.
template <class Text>
std::size_t append_u_escape(std::string_view s, std::size_t at, Text& to) {
  long cp = hex4(s, at + 2);
  std::size_t end = at + 6;
  if (cp >= 0xD800 && cp <= 0xDBFF) {
    const long low =
        end + 1 < s.size() && s[end] == '\\' && s[end + 1] == 'u' ? hex4(s, end + 2) : -1;
    if (low >= 0xDC00 && low <= 0xDFFF) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
      end += 6;
    } else {
      cp = 0xFFFD;
    }
  } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
    cp = 0xFFFD;
  }
  if constexpr (std::is_same_v<Text, std::string>) {
    encoding::append_utf8(to, static_cast<char32_t>(cp));
  } else {
    std::string one;  // at most four bytes: held inline
    encoding::append_utf8(one, static_cast<char32_t>(cp));
    to += one;
  }
  return end;
}

// Where the next byte at or after `j` that ends a plain run of a string is: a quote, a backslash
// or a control byte, or the end (bytes above 0x7F are plain). Sixteen bytes at a time, then byte by
// byte.
std::size_t plain_run_end(std::string_view s, std::size_t j) {
  const std::size_t n = s.size();
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i slash = _mm_set1_epi8('\\');
  const __m128i control = _mm_set1_epi8(0x1F);
  while (n - j >= 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s.data() + j));
    const auto m = static_cast<unsigned>(_mm_movemask_epi8(
        _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, slash)),
                     _mm_cmpeq_epi8(_mm_min_epu8(v, control), v))));
    if (m != 0) {
      return j + static_cast<std::size_t>(__builtin_ctz(m));
    }
    j += 16;
  }
  while (j < n && s[j] != '\\' && s[j] != '"' && static_cast<unsigned char>(s[j]) >= 0x20) {
    ++j;
  }
  return j;
}

// The grammar of RFC 8259, one byte at a time; nesting kept in a bit per level, so that depth
// costs no stack.
class Reader {
 public:
  explicit Reader(std::string_view text) : s_(text), n_(text.size()) {}

  bool one_value() {
    blanks();
    bool expect_value = true;
    for (;;) {
      if (expect_value) {
        if (i_ >= n_) {
          return false;
        }
        const char c = s_[i_];
        if (c == '{' || c == '[') {
          if (depth_ == max_depth) {
            return false;
          }
          const bool object = c == '{';
          object_[depth_++] = object;
          ++i_;
          blanks();
          if (i_ < n_ && s_[i_] == (object ? '}' : ']')) {
            ++i_;
            --depth_;
            expect_value = false;
          } else if (object && !key()) {
            return false;
          }
          continue;
        }
        if (!scalar()) {
          return false;
        }
        expect_value = false;
        continue;
      }
      blanks();
      if (depth_ == 0) {
        return i_ == n_;
      }
      if (i_ >= n_) {
        return false;
      }
      const bool object = object_[depth_ - 1];
      if (s_[i_] == ',') {
        ++i_;
        blanks();
        if (object && !key()) {
          return false;
        }
        expect_value = true;
      } else if (s_[i_] == (object ? '}' : ']')) {
        ++i_;
        --depth_;
      } else {
        return false;
      }
    }
  }

 private:
  void blanks() {
    while (i_ < n_ && (s_[i_] == ' ' || s_[i_] == '\t' || s_[i_] == '\n' || s_[i_] == '\r')) {
      ++i_;
    }
  }
  static bool digit(char c) { return c >= '0' && c <= '9'; }
  void digits() {
    while (i_ < n_ && digit(s_[i_])) {
      ++i_;
    }
  }

  // A member's key and its colon, the blanks after it included.
  bool key() {
    if (i_ >= n_ || s_[i_] != '"' || !string()) {
      return false;
    }
    blanks();
    if (i_ >= n_ || s_[i_] != ':') {
      return false;
    }
    ++i_;
    blanks();
    return true;
  }

  bool scalar() {
    switch (s_[i_]) {
      case '"':
        return string();
      case 't':
        return word("true");
      case 'f':
        return word("false");
      case 'n':
        return word("null");
      default:
        return number();
    }
  }

  bool word(std::string_view w) {
    if (n_ - i_ < w.size() || s_.compare(i_, w.size(), w) != 0) {
      return false;
    }
    i_ += w.size();
    return true;
  }

  bool number() {
    if (s_[i_] == '-') {
      ++i_;
    }
    if (i_ >= n_ || !digit(s_[i_])) {
      return false;
    }
    if (s_[i_] == '0') {
      ++i_;
    } else {
      digits();
    }
    if (i_ < n_ && s_[i_] == '.') {
      ++i_;
      if (i_ >= n_ || !digit(s_[i_])) {
        return false;
      }
      digits();
    }
    if (i_ < n_ && (s_[i_] == 'e' || s_[i_] == 'E')) {
      ++i_;
      if (i_ < n_ && (s_[i_] == '+' || s_[i_] == '-')) {
        ++i_;
      }
      if (i_ >= n_ || !digit(s_[i_])) {
        return false;
      }
      digits();
    }
    return true;
  }

  // At a quote; past the closing one.
  bool string() {
    ++i_;
    for (;;) {
      i_ = plain_run_end(s_, i_);
      if (i_ >= n_) {
        return false;
      }
      const auto c = static_cast<unsigned char>(s_[i_]);
      if (c == '"') {
        ++i_;
        return true;
      }
      if (c != '\\' || i_ + 1 >= n_) {
        return false;  // a control byte, or a backslash that ends the text
      }
      switch (s_[i_ + 1]) {
        case '"':
        case '\\':
        case '/':
        case 'b':
        case 'f':
        case 'n':
        case 'r':
        case 't':
          i_ += 2;
          break;
        case 'u':
          if (hex4(s_, i_ + 2) < 0) {
            return false;
          }
          i_ += 6;
          break;
        default:
          return false;
      }
    }
  }

  std::string_view s_;
  std::size_t n_;
  std::size_t i_ = 0;
  std::size_t depth_ = 0;
  std::bitset<max_depth> object_;  // per open level: an object, else an array
};

}  // namespace

bool is_one_value(std::string_view text) {
  // Outside strings JSON is ASCII, so the text's UTF-8 is its strings'.
  return simdjson::validate_utf8(text.data(), text.size()) && Reader(text).one_value();
}

namespace {

template <class Text>
bool unescape_into(std::string_view inner, Text& to) {
  to.clear();
  std::size_t i = 0;
  const std::size_t n = inner.size();
  while (i < n) {
    const std::size_t j = plain_run_end(inner, i);
    to.append(inner, i, j - i);
    if (j == n) {
      return true;
    }
    if (inner[j] != '\\' || j + 1 == n) {
      return false;
    }
    i = j + 2;
    switch (inner[j + 1]) {
      case '"':
        to += '"';
        break;
      case '\\':
        to += '\\';
        break;
      case '/':
        to += '/';
        break;
      case 'b':
        to += '\b';
        break;
      case 'f':
        to += '\f';
        break;
      case 'n':
        to += '\n';
        break;
      case 'r':
        to += '\r';
        break;
      case 't':
        to += '\t';
        break;
      case 'u':
        if (hex4(inner, j + 2) < 0) {
          return false;
        }
        i = append_u_escape(inner, j, to);
        break;
      default:
        return false;
    }
  }
  return true;
}

}  // namespace

bool unescape(std::string_view inner, std::string& to) { return unescape_into(inner, to); }

bool unescape(std::string_view inner, mapped_memory::String& to) {
  return unescape_into(inner, to);
}

bool decode_u_escapes(std::string_view text, std::string& to) {
  const std::size_t n = text.size();
  // Most lines hold no \u escape: found out by a search for backslashes alone.
  std::size_t first = 0;
  for (;;) {
    const void* b = first < n ? std::memchr(text.data() + first, '\\', n - first) : nullptr;
    if (b == nullptr) {
      return false;
    }
    first = static_cast<std::size_t>(static_cast<const char*>(b) - text.data());
    if (first + 1 < n && text[first + 1] == 'u') {
      break;
    }
    first += 2;  // an escaped backslash never starts a \u escape
  }
  to.clear();
  bool any = false;
  std::size_t i = 0;
  std::size_t at = first;
  while (at < n) {
    if (at + 1 < n && text[at + 1] == 'u' && hex4(text, at + 2) >= 0) {
      to.append(text, i, at - i);
      i = append_u_escape(text, at, to);
      at = i;
      any = true;
    } else {
      at += 2;  // any other escape stays as written
    }
    const void* b = at < n ? std::memchr(text.data() + at, '\\', n - at) : nullptr;
    if (b == nullptr) {
      break;
    }
    at = static_cast<std::size_t>(static_cast<const char*>(b) - text.data());
  }
  to.append(text, i, std::string_view::npos);
  return any;
}

}  // namespace nebrix::json_text
