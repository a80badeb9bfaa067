/*
 * Lower-cases UTF-8 text one scalar at a time. Text that is all ASCII takes a short path without
 * the locale; otherwise scalar_at() decodes each sequence, the C library maps it and append_utf8()
 * writes the result. Bytes that do not decode are copied unchanged.
 */
#include "platform/encoding/case_fold.hpp"

#include <cstddef>
#include <cstdint>
#include <cwctype>

#include <locale.h>

namespace nebrix::encoding {

namespace {

// The C library's table of the built-in UTF-8 locale, whatever locale the process runs under.
locale_t unicode_locale() {
  // Made once and kept for the life of the process. newlocale() gives null when the locale is not
  // installed, and folding then changes ASCII letters only.
  static const locale_t loc = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
  return loc;
}

// The length of the well-formed scalar at `i` and its value, or 0 (RFC 3629: no overlong form,
// no surrogate, nothing past U+10FFFF).
std::size_t scalar_at(std::string_view s, std::size_t i, char32_t& cp) {
  const auto b0 = static_cast<std::uint8_t>(s[i]);
  std::size_t n = 0;
  char32_t min = 0;
  // C0 and C1 could only begin overlong forms, and F5 and above would pass U+10FFFF, so none of
  // them counts as a lead byte.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    n = 2;
    cp = b0 & 0x1Fu;
    min = 0x80;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    n = 3;
    cp = b0 & 0x0Fu;
    min = 0x800;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    n = 4;
    cp = b0 & 0x07u;
    min = 0x10000;
  } else {
    return 0;
  }
  if (s.size() - i < n) {
    return 0;
  }
  for (std::size_t k = 1; k < n; ++k) {
    const auto b = static_cast<std::uint8_t>(s[i + k]);
    if ((b & 0xC0) != 0x80) {
      return 0;
    }
    cp = (cp << 6) | (b & 0x3Fu);
  }
  // E0 80 80 decodes to 0, below the 0x800 a three-byte form must reach, and is refused as
  // overlong.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
    return 0;
  }
  return n;
}

void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

void fold_case_into(std::string_view text, std::string& out) {
  // `text` must not view `out`, which is emptied before the text is read.
  out.clear();
  std::size_t i = 0;
  while (i < text.size() && static_cast<std::uint8_t>(text[i]) < 0x80) {
    ++i;
  }
  if (i == text.size()) {
    out.resize(text.size());
    for (std::size_t k = 0; k < text.size(); ++k) {
      out[k] = ascii_lower(text[k]);
    }
    return;
  }
  out.reserve(text.size());
  const locale_t loc = unicode_locale();
  i = 0;
  while (i < text.size()) {
    const char c = text[i];
    if (static_cast<std::uint8_t>(c) < 0x80) {
      out += ascii_lower(c);
      ++i;
      continue;
    }
    char32_t cp = 0;
    const std::size_t n = scalar_at(text, i, cp);
    if (n == 0 || loc == static_cast<locale_t>(nullptr)) {
      out += c;
      // Moves on by one byte, so whatever follows a broken lead byte is examined afresh: in a cut
      // E2 82 before 'A', the 'A' is still lowered.
      ++i;
      continue;
    }
    const auto lowered = static_cast<char32_t>(::towlower_l(static_cast<wint_t>(cp), loc));
    if (lowered == cp) {
      out.append(text.substr(i, n));
    } else {
      // The length can change: the Kelvin sign U+212A takes three bytes and its lower-case k one.
      append_utf8(out, lowered);
    }
    i += n;
  }
}

std::string fold_case(std::string_view text) {
  std::string out;
  fold_case_into(text, out);
  return out;
}

}  // namespace nebrix::encoding
