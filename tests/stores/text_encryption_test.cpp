/*
 * Drives the text encryption commands through a command table and, for bad keys and inputs, also
 * calls the functions directly. The cases keep two kinds of failure apart: a bad key, bad base64
 * or failed authentication comes back inside an ordinary result, while a missing argument fails
 * the call itself. Where encrypt_text cannot produce an input, the base64 and AEAD helpers of
 * secure_store build it.
 */
#include "brookvault/text_encryption.hpp"

#include <gtest/gtest.h>

#include "brookvault/secure_store.hpp"
#include "test_support.hpp"

namespace nebrix {
namespace {

namespace te = text_encryption;
using test::err;
using test::invoke;
using test::ok;

class TextEncryption : public ::testing::Test {
 protected:
  // The fixture object is new for each test, so the table starts empty before this registration.
  void SetUp() override { te::register_commands(table_); }
  CommandResult call(std::string_view name, Json args = Json::object()) {
    return invoke(table_, state_, name, args);
  }
  AppState state_;
  CommandTable table_;
};

TEST_F(TextEncryption, GeneratedKeysSealAndOpen) {
  auto k1 = ok(call("generate_encryption_key")).get<std::string>();
  auto k2 = ok(call("generate_encryption_key")).get<std::string>();
  // A 32-byte key takes 44 characters of base64: 30 bytes fill 40, and the last 2 bytes give three
  // characters and a single '='.
  EXPECT_EQ(k1.size(), 44u);
  EXPECT_TRUE(k1.ends_with("=") && !k1.ends_with("=="));
  EXPECT_NE(k1, k2);
  EXPECT_EQ(ok(call("verify_encryption_key", {{"keyBase64", k1}})), true);

  auto empty = ok(call("encrypt_text", {{"plaintext", ""}, {"keyBase64", k1}}));
  EXPECT_EQ(empty["success"], true);
  EXPECT_TRUE(empty["error"].is_null());
  // 24 characters hold 16 to 18 bytes, so even empty text has a ciphertext: the authentication tag
  // remains. The nonce's 12 bytes divide by 3 and need exactly 16 characters.
  EXPECT_EQ(empty["data"]["ciphertext"].get<std::string>().size(), 24u);
  EXPECT_EQ(empty["data"]["nonce"].get<std::string>().size(), 16u);

  auto a = ok(call("encrypt_text", {{"plaintext", "same"}, {"keyBase64", k1}}));
  auto b = ok(call("encrypt_text", {{"plaintext", "same"}, {"keyBase64", k1}}));
  // Equal data would mean that two calls with the same key used the same nonce.
  EXPECT_NE(a["data"], b["data"]);
  auto opened = ok(call("decrypt_text", {{"encryptedData", a["data"]}, {"keyBase64", k1}}));
  EXPECT_EQ(opened, (Json{{"success", true}, {"plaintext", "same"}, {"error", nullptr}}));
  // The encrypted data is also accepted as an array, in field order: ciphertext, then nonce.
  auto as_array = Json::array({b["data"]["ciphertext"], b["data"]["nonce"]});
  EXPECT_EQ(ok(call("decrypt_text", {{"encryptedData", as_array}, {"keyBase64", k1}}))["plaintext"],
            "same");

  auto wrong = ok(call("decrypt_text", {{"encryptedData", a["data"]}, {"keyBase64", k2}}));
  EXPECT_EQ(wrong, (Json{{"success", false},
                         {"plaintext", nullptr},
                         {"error",
                          "Decryption failed: authentication failed (wrong key or "
                          "altered data)"}}));
}

TEST_F(TextEncryption, BadKeysAndInputsAreReportedInsideTheResult) {
  std::vector<std::uint8_t> sixteen(16, 1);
  const auto short_key = secure_store::base64_encode(sixteen);
  auto good_key = *te::generate_encryption_key();
  auto url_key = good_key;
  // '-' belongs to the URL-safe base64 alphabet and not to the standard one; index 5 is the offset
  // the error must name.
  url_key[5] = '-';
  struct Case {
    const char* name;
    std::string key;
    const char* want;
  };
  for (const auto& c : {
           Case{"16-byte key", short_key, "Invalid key length: expected 32 bytes, got 16"},
           Case{"base64url key", url_key, "Invalid key format: invalid character '-' at offset 5"},
           Case{"padded with space", " " + good_key,
                "Invalid key format: invalid character 0x20 at offset 0"},
       }) {
    SCOPED_TRACE(c.name);
    auto enc = te::encrypt_text("x", c.key);
    EXPECT_FALSE(enc.success);
    EXPECT_FALSE(enc.data);
    EXPECT_EQ(enc.error, c.want);
    // Both fields are well-formed base64, and the nonce decodes to 12 bytes, so the key's error is
    // the one to expect.
    auto dec = te::decrypt_text({"AAAA", "AAAAAAAAAAAAAAAA"}, c.key);
    EXPECT_FALSE(dec.success);
    EXPECT_EQ(dec.error, c.want);
    EXPECT_EQ(ok(call("verify_encryption_key", {{"keyBase64", c.key}})), false);
  }

  auto sealed = te::encrypt_text("text", good_key);
  ASSERT_TRUE(sealed.success);
  // Each row spoils one field and takes the other from a real sealing. The empty ciphertext passes
  // the base64 step but has no tag, so it must end as an authentication failure and not as a
  // format error.
  for (const auto& [data, want] : {
           std::pair{te::EncryptedData{sealed.data->ciphertext, "AAAAAAAAAAA="},
                     "Invalid nonce length: expected 12 bytes, got 8"},
           std::pair{te::EncryptedData{sealed.data->ciphertext, "AAAA AAAAAAAAAAA"},
                     "Invalid nonce format: invalid character 0x20 at offset 4"},
           std::pair{te::EncryptedData{"%%%%", sealed.data->nonce},
                     "Invalid ciphertext format: invalid character '%' at offset 0"},
           std::pair{te::EncryptedData{"", sealed.data->nonce},
                     "Decryption failed: authentication failed (wrong key or altered data)"},
       }) {
    SCOPED_TRACE(want);
    auto r = te::decrypt_text(data, good_key);
    EXPECT_FALSE(r.success);
    EXPECT_FALSE(r.plaintext);
    EXPECT_EQ(r.error, want);
  }

  // Bytes that are not UTF-8, sealed under the caller's key.
  auto key = secure_store::base64_decode(good_key);
  std::array<std::uint8_t, 12> nonce{};
  // 0xc3 opens a two-byte sequence and 0x28 cannot continue it, so after 'o' and 'k' the error
  // points at byte 2. Authentication succeeds first, as key and nonce match.
  const std::uint8_t raw[] = {'o', 'k', 0xc3, 0x28};
  auto bad_text = secure_store::aead_seal(*key, nonce, raw);
  auto r = te::decrypt_text(
      {secure_store::base64_encode(*bad_text), secure_store::base64_encode(nonce)}, good_key);
  EXPECT_FALSE(r.success);
  EXPECT_EQ(r.error, "Invalid UTF-8 data: invalid UTF-8 sequence at byte 2");
}

TEST_F(TextEncryption, MalformedArgumentsFailTheCall) {
  EXPECT_EQ(err(call("encrypt_text", {{"plaintext", "x"}})),
            "invalid args `keyBase64` for command `encrypt_text`: command encrypt_text missing "
            "required key keyBase64");
  // The key "x" is unusable too, yet the missing field is reported: arguments are read before the
  // key is looked at.
  EXPECT_EQ(
      err(call("decrypt_text", {{"encryptedData", {{"ciphertext", "AAAA"}}}, {"keyBase64", "x"}})),
      "invalid args `encryptedData` for command `decrypt_text`: missing field `nonce`");
  for (const char* name :
       {"generate_encryption_key", "encrypt_text", "decrypt_text", "verify_encryption_key"}) {
    EXPECT_EQ(table_.find(name)->kind, CommandKind::sync) << name;
  }
  CommandTable secure;
  secure_store::register_commands(secure);
  for (const char* name : {"secure_encrypt", "secure_decrypt", "secure_store_status"}) {
    EXPECT_EQ(secure.find(name)->kind, CommandKind::sync) << name;
  }
}

}  // namespace
}  // namespace nebrix
