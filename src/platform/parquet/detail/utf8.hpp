#pragma once
// UTF-8 scalars one at a time, for case folding and for cutting text bounds between characters.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace nebrix::parquet::detail {

// A byte that starts no well-formed sequence, as `next_scalar` gives it back.
inline constexpr std::uint32_t raw_byte_mark = 0xFFFD0000u;

// Decodes one UTF-8 scalar at `i` (advancing it); invalid bytes come back as themselves.
inline std::uint32_t next_scalar(std::string_view s, std::size_t& i) {
  auto b0 = static_cast<std::uint8_t>(s[i]);
  int n = b0 < 0x80 ? 1 : (b0 >> 5) == 6 ? 2 : (b0 >> 4) == 14 ? 3 : (b0 >> 3) == 30 ? 4 : 0;
  if (n == 0 || i + static_cast<std::size_t>(n) > s.size()) {
    ++i;
    return raw_byte_mark | b0;  // marks a raw byte
  }
  std::uint32_t cp = n == 1 ? b0 : b0 & (0x7f >> n);
  for (int k = 1; k < n; ++k) {
    auto b = static_cast<std::uint8_t>(s[i + static_cast<std::size_t>(k)]);
    if ((b & 0xc0) != 0x80) {
      ++i;
      return raw_byte_mark | b0;
    }
    cp = (cp << 6) | (b & 0x3f);
  }
  i += static_cast<std::size_t>(n);
  return cp;
}

inline void put_scalar(std::uint32_t cp, std::string& out) {
  if ((cp & 0xFFFF0000u) == raw_byte_mark) {
    out.push_back(static_cast<char>(cp & 0xff));
  } else if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xc0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3f)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xe0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3f)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3f)));
  } else {
    out.push_back(static_cast<char>(0xf0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3f)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3f)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3f)));
  }
}

}  // namespace nebrix::parquet::detail
