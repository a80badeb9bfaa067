#pragma once
// The older way of protecting text: the caller keeps a 32-byte key (standard Base64) and passes
// it with every call. Encryption and decryption never fail the call; their results carry
// `success` and the failure text. Nothing is stored, keys and texts are never logged.
#include <optional>
#include <string>

#include "command_table.hpp"
#include "json_io.hpp"

namespace nebrix::text_encryption {

struct EncryptedData {
  std::string ciphertext;  // Base64 of the encrypted bytes and the 16-byte tag
  std::string nonce;       // Base64 of 12 bytes

  static constexpr std::string_view json_name = "EncryptedData";
  static constexpr auto json_fields =
      std::make_tuple(json_io::field("ciphertext", &EncryptedData::ciphertext),
                      json_io::field("nonce", &EncryptedData::nonce));
};

struct EncryptionResult {
  bool success = false;
  std::optional<EncryptedData> data;
  std::optional<std::string> error;

  static constexpr std::string_view json_name = "EncryptionResult";
  static constexpr auto json_fields =
      std::make_tuple(json_io::field("success", &EncryptionResult::success),
                      json_io::field("data", &EncryptionResult::data),
                      json_io::field("error", &EncryptionResult::error));
};

struct DecryptionResult {
  bool success = false;
  std::optional<std::string> plaintext;
  std::optional<std::string> error;

  static constexpr std::string_view json_name = "DecryptionResult";
  static constexpr auto json_fields =
      std::make_tuple(json_io::field("success", &DecryptionResult::success),
                      json_io::field("plaintext", &DecryptionResult::plaintext),
                      json_io::field("error", &DecryptionResult::error));
};

// A new random key as 44 characters of standard Base64; an error only if the random source fails.
std::expected<std::string, std::string> generate_encryption_key();
EncryptionResult encrypt_text(const std::string& plaintext, const std::string& key_base64);
DecryptionResult decrypt_text(const EncryptedData& encrypted, const std::string& key_base64);
// Whether the key seals and opens a fixed text; every problem reads as false.
bool verify_encryption_key(const std::string& key_base64);

// generate_encryption_key, encrypt_text, decrypt_text, verify_encryption_key (sync).
void register_commands(CommandTable& table);

}  // namespace nebrix::text_encryption
