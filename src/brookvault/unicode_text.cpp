/*
 * Finds white space by comparing raw bytes with the UTF-8 forms of each character, forwards and
 * backwards, and trims text with both.
 */
#include "brookvault/unicode_text.hpp"

namespace nebrix::unicode_text {

// Bytes of the Unicode white-space character starting at `i`, or 0.
std::size_t space_at(std::string_view s, std::size_t i) {
  // Reads without a bounds check, so uses beyond b(0) must test left first.
  auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[i + k]); };
  const std::size_t left = s.size() - i;
  const unsigned char c = b(0);
  if (c == ' ' || (c >= 0x09 && c <= 0x0d)) {
    return 1;
  }
  if (c == 0xc2 && left >= 2 && (b(1) == 0x85 || b(1) == 0xa0)) {
    return 2;
  }
  if (left >= 3) {
    if (c == 0xe1 && b(1) == 0x9a && b(2) == 0x80) {
      return 3;  // U+1680
    }
    // The lower bound on b(2) rejects bytes that cannot continue a sequence; E2 80 8B (U+200B)
    // gives 0.
    if (c == 0xe2 && b(1) == 0x80 &&
        (b(2) <= 0x8a || b(2) == 0xa8 || b(2) == 0xa9 || b(2) == 0xaf) && b(2) >= 0x80) {
      return 3;  // U+2000..U+200A, U+2028, U+2029, U+202F
    }
    if (c == 0xe2 && b(1) == 0x81 && b(2) == 0x9f) {
      return 3;  // U+205F
    }
    if (c == 0xe3 && b(1) == 0x80 && b(2) == 0x80) {
      return 3;  // U+3000
    }
  }
  return 0;
}

// Bytes of the white-space character ending at `end`, or 0.
std::size_t space_before(std::string_view s, std::size_t end) {
  for (std::size_t n = 1; n <= 3 && n <= end; ++n) {
    // The length must equal n: in " a" the space found two bytes back has length 1, so it does not
    // end here.
    if (space_at(s, end - n) == n) {
      return n;
    }
  }
  return 0;
}

std::string_view trim(std::string_view s) {
  std::size_t b = 0;
  while (b < s.size()) {
    auto n = space_at(s, b);
    if (n == 0) {
      break;
    }
    b += n;
  }
  std::size_t e = s.size();
  // All-white text leaves b at the size, so this loop is skipped and the result is empty.
  while (e > b) {
    auto n = space_before(s, e);
    if (n == 0) {
      break;
    }
    e -= n;
  }
  return s.substr(b, e - b);
}

}  // namespace nebrix::unicode_text
