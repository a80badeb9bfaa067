#pragma once
// Verification of minisign signatures (Ed25519, legacy and BLAKE2b-prehashed), as the updater
// checks downloaded packages.
#include <array>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace nebrix::shell::minisign {

struct PublicKey {
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 32> key{};
};

// Reads a public key from the text of a minisign public-key file, the Base64 of that text (how
// the configuration holds it), or the bare Base64 key line.
std::expected<PublicKey, std::string> parse_public_key(std::string_view text);

// Checks `message` against a signature file's text (or the Base64 of that text) and the signed
// trusted comment. Returns the trusted comment.
std::expected<std::string, std::string> verify(std::string_view message, std::string_view signature,
                                               const PublicKey& key);

// Standard Base64 (padding optional, whitespace skipped); nothing for other characters.
std::expected<std::string, std::string> base64_decode(std::string_view text);

}  // namespace nebrix::shell::minisign
