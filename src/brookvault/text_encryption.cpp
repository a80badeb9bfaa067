/*
 * Encrypts and decrypts text under a Base64 key that the caller supplies on each call, and exposes
 * this as commands. Both directions start with decode_key and hand its error back as their own
 * result. The ciphertext and nonce that encrypt_text returns are what decrypt_text needs again,
 * with the same key; the key check simply runs one into the other. No state is kept between calls.
 */
#include "brookvault/text_encryption.hpp"

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "args.hpp"
#include "brookvault/secure_store.hpp"

namespace nebrix::text_encryption {

namespace {

namespace ss = secure_store;

// Never leaves this module; any fixed ASCII text serves.
constexpr std::string_view known_answer = "nebrix-key-check-2026-v1";

// The caller's key, decoded into a copy that is wiped when it goes out of scope.
struct DecodedKey {
  ss::SecretKey key;
  std::optional<std::string> error;
};

// On failure error is set and key is not filled in, so callers test error first. The length is
// checked before the copy, which would otherwise write as many bytes as were decoded: "AAAA"
// decodes to 3 bytes and ends in "got 3".
DecodedKey decode_key(const std::string& key_base64) {
  DecodedKey out;
  auto bytes = ss::base64_decode(key_base64);
  if (!bytes) {
    out.error = "Invalid key format: " + bytes.error();
    return out;
  }
  if (bytes->size() != ss::key_size) {
    out.error = "Invalid key length: expected 32 bytes, got " + std::to_string(bytes->size());
    // Bytes of the wrong length may still be most of a real key, so they are wiped too.
    ss::wipe(*bytes);
    return out;
  }
  std::copy(bytes->begin(), bytes->end(), out.key.bytes.begin());
  ss::wipe(*bytes);
  return out;
}

// A view, not a copy: it is valid only while the text behind s lives.
std::span<const std::uint8_t> as_bytes(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

}  // namespace

std::expected<std::string, std::string> generate_encryption_key() {
  ss::SecretKey key;
  if (!ss::random_bytes(key.bytes)) {
    return std::unexpected(
        std::string("Failed to generate a key: the secure random source failed"));
  }
  return ss::base64_encode(key.bytes);
}

EncryptionResult encrypt_text(const std::string& plaintext, const std::string& key_base64) {
  auto key = decode_key(key_base64);
  if (key.error) {
    return {false, std::nullopt, key.error};
  }
  // A new nonce for each call, because reusing one under the same key breaks the protection of
  // common AEAD ciphers. It is not secret and travels with the ciphertext.
  std::array<std::uint8_t, ss::nonce_size> nonce{};
  if (!ss::random_bytes(nonce)) {
    return {false, std::nullopt, "Encryption failed: the secure random source failed"};
  }
  auto sealed = ss::aead_seal(key.key.bytes, nonce, as_bytes(plaintext));
  if (!sealed) {
    return {false, std::nullopt, "Encryption failed: " + sealed.error()};
  }
  return {true, EncryptedData{ss::base64_encode(*sealed), ss::base64_encode(nonce)}, std::nullopt};
}

DecryptionResult decrypt_text(const EncryptedData& encrypted, const std::string& key_base64) {
  auto key = decode_key(key_base64);
  if (key.error) {
    return {false, std::nullopt, key.error};
  }
  auto nonce = ss::base64_decode(encrypted.nonce);
  if (!nonce) {
    return {false, std::nullopt, "Invalid nonce format: " + nonce.error()};
  }
  if (nonce->size() != ss::nonce_size) {
    return {false, std::nullopt,
            "Invalid nonce length: expected 12 bytes, got " + std::to_string(nonce->size())};
  }
  auto sealed = ss::base64_decode(encrypted.ciphertext);
  if (!sealed) {
    return {false, std::nullopt, "Invalid ciphertext format: " + sealed.error()};
  }
  auto plain = ss::aead_open(key.key.bytes, *nonce, *sealed);
  if (!plain) {
    return {false, std::nullopt, "Decryption failed: " + plain.error()};
  }
  std::string text(plain->begin(), plain->end());
  ss::wipe(*plain);
  // The test is whether an offset came back, not its value, so a bad first byte (offset 0) is
  // refused as well.
  if (auto bad = ss::invalid_utf8_offset(text)) {
    ss::wipe(text);
    return {false, std::nullopt,
            "Invalid UTF-8 data: invalid UTF-8 sequence at byte " + std::to_string(*bad)};
  }
  return {true, std::move(text), std::nullopt};
}

// A key that decodes to 32 bytes passes as long as sealing and opening work; true does not mean
// that it fits data encrypted earlier.
bool verify_encryption_key(const std::string& key_base64) {
  auto sealed = encrypt_text(std::string(known_answer), key_base64);
  if (!sealed.success || !sealed.data) {
    return false;
  }
  auto opened = decrypt_text(*sealed.data, key_base64);
  return opened.success && opened.plaintext && *opened.plaintext == known_answer;
}

void register_commands(CommandTable& table) {
  table.add("generate_encryption_key", CommandKind::sync, [](const Call&) -> CommandResult {
    NEBRIX_TRY(key, generate_encryption_key());
    Json out = key;
    ss::wipe(key);
    return Reply{std::move(out)};
  });
  table.add("encrypt_text", CommandKind::sync, [](const Call& call) -> CommandResult {
    NEBRIX_TRY(plaintext, args::required<std::string>(call, "plaintext"));
    NEBRIX_TRY(key, args::required<std::string>(call, "keyBase64"));
    auto result = encrypt_text(plaintext, key);
    // encrypt_text reads both strings by reference, so they can be wiped only after it returns.
    ss::wipe(plaintext);
    ss::wipe(key);
    return reply(result);
  });
  table.add("decrypt_text", CommandKind::sync, [](const Call& call) -> CommandResult {
    NEBRIX_TRY(data, args::required<EncryptedData>(call, "encryptedData"));
    NEBRIX_TRY(key, args::required<std::string>(call, "keyBase64"));
    auto result = decrypt_text(data, key);
    ss::wipe(key);
    return reply(result);
  });
  table.add("verify_encryption_key", CommandKind::sync, [](const Call& call) -> CommandResult {
    NEBRIX_TRY(key, args::required<std::string>(call, "keyBase64"));
    bool ok = verify_encryption_key(key);
    ss::wipe(key);
    return reply(ok);
  });
}

}  // namespace nebrix::text_encryption
