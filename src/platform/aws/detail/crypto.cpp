/*
 * Wraps OpenSSL's one-shot SHA-256 and HMAC calls, which write straight into a 32-byte Digest, the
 * exact output size of SHA-256.
 */
#include "platform/aws/detail/crypto.hpp"

#include <openssl/evp.h>
#include <openssl/hmac.h>

namespace nebrix::aws::detail {

Digest sha256(std::string_view data) {
  Digest out{};
  unsigned int len = 0;
  EVP_Digest(data.data(), data.size(), out.data(), &len, EVP_sha256(), nullptr);
  return out;
}

Digest hmac_sha256(std::string_view key, std::string_view data) {
  Digest out{};
  unsigned int len = 0;
  // OpenSSL takes the key length as an int, so the key size must fit in one.
  HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
       reinterpret_cast<const unsigned char*>(data.data()), data.size(), out.data(), &len);
  return out;
}

std::string hex(const Digest& d) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(d.size() * 2);
  // High half first: byte 0xaf gives "af", and a digest gives 64 characters.
  for (auto b : d) {
    out.push_back(digits[b >> 4]);
    out.push_back(digits[b & 0xf]);
  }
  return out;
}

}  // namespace nebrix::aws::detail
