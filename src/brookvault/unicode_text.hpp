#pragma once
// Unicode White_Space in UTF-8 text, read byte-wise: bytes that do not form a white-space
// character (invalid sequences included) are never taken for one.
#include <cstddef>
#include <string_view>

namespace nebrix::unicode_text {

// Bytes of the white-space character starting at `i` (< size), or 0.
std::size_t space_at(std::string_view s, std::size_t i);
// Bytes of the white-space character ending at `end`, or 0.
std::size_t space_before(std::string_view s, std::size_t end);
// `s` without white space at either end.
std::string_view trim(std::string_view s);

}  // namespace nebrix::unicode_text
