#pragma once
// SHA-256 and HMAC-SHA256 over OpenSSL, with lower-case hex output.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace nebrix::aws::detail {

using Digest = std::array<std::uint8_t, 32>;

Digest sha256(std::string_view data);
Digest hmac_sha256(std::string_view key, std::string_view data);
std::string hex(const Digest& d);
inline std::string sha256_hex(std::string_view data) { return hex(sha256(data)); }
inline std::string_view as_view(const Digest& d) {
  return {reinterpret_cast<const char*>(d.data()), d.size()};
}

}  // namespace nebrix::aws::detail
