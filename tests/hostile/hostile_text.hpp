#pragma once
// Building hostile texts: deep nesting and long runs.
#include <cstddef>
#include <string>
#include <string_view>

namespace nebrix::testing {

// `s` written `n` times.
inline std::string repeat(std::string_view s, std::size_t n) {
  std::string out;
  out.reserve(s.size() * n);
  for (std::size_t i = 0; i < n; ++i) {
    out += s;
  }
  return out;
}

}  // namespace nebrix::testing
