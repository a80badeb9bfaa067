#pragma once
// The application key and the sealed envelopes the page keeps its secrets in, plus the small
// crypto helpers (strict Base64, ChaCha20-Poly1305, secure random) text_encryption shares.
//
// The key lives in "nebrix-app-id.key" in the configuration folder (Base64 of 32 bytes and a
// line feed, mode 0600), is loaded on the first secure command and kept for the run. Only its
// id ever leaves this module; key bytes are wiped after use and never logged.
#include <array>
#include <cstdint>
#include <exception>
#include <expected>
#include <filesystem>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "command_table.hpp"
#include "json_io.hpp"

namespace nebrix::secure_store {

inline constexpr std::string_view key_file_name = "nebrix-app-id.key";
inline constexpr std::size_t key_size = 32;
inline constexpr std::size_t nonce_size = 12;
inline constexpr std::size_t tag_size = 16;

// Overwrites `bytes` with zeros in a way the compiler keeps.
void wipe(std::span<std::uint8_t> bytes);
void wipe(std::string& text);

// 32 key bytes, wiped when dropped (copies too).
struct SecretKey {
  std::array<std::uint8_t, key_size> bytes{};
  SecretKey() = default;
  SecretKey(const SecretKey&) = default;
  SecretKey& operator=(const SecretKey&) = default;
  ~SecretKey() { wipe(bytes); }
};

enum class KeyOrigin : std::uint8_t { existing, created_missing, replaced_invalid };
constexpr auto json_enum(KeyOrigin) {
  return std::array{std::pair{KeyOrigin::existing, std::string_view("existing")},
                    std::pair{KeyOrigin::created_missing, std::string_view("created-missing")},
                    std::pair{KeyOrigin::replaced_invalid, std::string_view("replaced-invalid")}};
}

// The key in memory.
struct LoadedKey {
  std::string kid;                         // 16 lower-case hex digits of SHA-256(key)[0..8]
  std::optional<std::string> backup_path;  // only for replaced_invalid
  SecretKey key;
  KeyOrigin origin = KeyOrigin::existing;
};

// Managed state: the lazily loaded application key. Filled once, never cleared in a run.
struct SecureStoreState {
  // Guards key; held for a whole secure command. A failed command never leaves the state half
  // changed (the key is stored whole or not at all), so nothing poisons it.
  std::mutex mu;
  std::optional<LoadedKey> key;
};

struct SecureEnvelope {
  std::uint32_t v = 0;
  std::string kid;
  std::string ciphertext;  // Base64 of the encrypted bytes and the 16-byte tag
  std::string nonce;       // Base64 of 12 bytes

  static constexpr std::string_view json_name = "SecureEnvelope";
  static constexpr auto json_fields = std::make_tuple(
      json_io::field("v", &SecureEnvelope::v), json_io::field("kid", &SecureEnvelope::kid),
      json_io::field("ciphertext", &SecureEnvelope::ciphertext),
      json_io::field("nonce", &SecureEnvelope::nonce));
};

struct SecureStoreStatus {
  std::string key_id;
  KeyOrigin origin = KeyOrigin::existing;
  std::optional<std::string> backup_path;

  static constexpr std::string_view json_name = "SecureStoreStatus";
  static constexpr auto json_fields =
      std::make_tuple(json_io::field("keyId", &SecureStoreStatus::key_id),
                      json_io::field("origin", &SecureStoreStatus::origin),
                      json_io::field("backupPath", &SecureStoreStatus::backup_path));
};

// Standard Base64 with padding.
std::string base64_encode(std::span<const std::uint8_t> bytes);
// Strict standard Base64: padding as required, no white space or other characters, no stray
// trailing bits. The error describes the first fault ("invalid character '-' at offset 3").
std::expected<std::vector<std::uint8_t>, std::string> base64_decode(std::string_view text);

// Fills `out` from the operating system's secure random source.
bool random_bytes(std::span<std::uint8_t> out);

// ChaCha20-Poly1305 (RFC 8439, 12-byte nonce): answers ciphertext || tag. The key and nonce must
// be 32 and 12 bytes. Errors are fixed descriptions ("authentication failed ...").
std::expected<std::vector<std::uint8_t>, std::string> aead_seal(
    std::span<const std::uint8_t> key, std::span<const std::uint8_t> nonce,
    std::span<const std::uint8_t> plaintext, std::span<const std::uint8_t> aad = {});
std::expected<std::vector<std::uint8_t>, std::string> aead_open(
    std::span<const std::uint8_t> key, std::span<const std::uint8_t> nonce,
    std::span<const std::uint8_t> sealed, std::span<const std::uint8_t> aad = {});

// The offset of the first byte that does not start a valid UTF-8 sequence, or nullopt.
std::optional<std::size_t> invalid_utf8_offset(std::string_view text);

// 16 lower-case hex digits: the first 8 bytes of SHA-256 of the key.
std::string key_id(const SecretKey& key);

// The key file in `config_dir`; "No app config folder: ..." when the folder is unknown.
std::expected<std::filesystem::path, std::string> key_path(const std::filesystem::path& config_dir);

// Reads the key file, creating it when missing and setting an invalid one aside (renamed to
// "nebrix-app-id.key.bak-<unix seconds>", mode 0600). Invalid also means a symbolic link, a file
// other users may read or write, or one larger than 4 KiB. A file that cannot be read (a FIFO, a
// device, a folder, no permission) is reported and left alone, without blocking.
std::expected<LoadedKey, std::string> load_or_create(const std::filesystem::path& path);

// Writes Base64(key) and a line feed to a new file at `path` (never over an existing one: that
// fails with errc::file_exists), mode 0600, synced. The file appears whole or not at all.
std::expected<void, std::error_code> write_new_key(const std::filesystem::path& path,
                                                   const SecretKey& key);

// Seals `plaintext` under the loaded key with a fresh nonce.
std::expected<SecureEnvelope, std::string> encrypt_with(const LoadedKey& key,
                                                        std::string_view plaintext);
// Opens an envelope, checking version, key id, nonce, ciphertext, tag and text in that order.
std::expected<std::string, std::string> decrypt_with(const LoadedKey& key,
                                                     const SecureEnvelope& envelope);

// secure_encrypt, secure_decrypt, secure_store_status (sync).
void register_commands(CommandTable& table);

}  // namespace nebrix::secure_store
