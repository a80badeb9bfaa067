#pragma once
// The longest regular expression taken from outside, checked before it is compiled. RE2 matches
// in linear time once a pattern is compiled, but it parses the whole pattern before its memory
// limit applies: a pattern of megabytes costs seconds and a multiple of its size in memory only
// to be refused. Patterns built from a user's text (LIKE, folded needles) count the user's text.
#include <cstddef>
#include <string_view>

namespace nebrix::input {

inline constexpr std::size_t max_pattern_bytes = std::size_t{64} * 1024;

// The reason a longer pattern is refused; callers add their own prefix.
inline constexpr std::string_view pattern_too_long = "pattern is longer than the 64 KiB allowed";

inline bool pattern_fits(std::string_view pattern) { return pattern.size() <= max_pattern_bytes; }

}  // namespace nebrix::input
