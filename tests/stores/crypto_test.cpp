/*
 * Checks authenticated encryption, strict Base64 and UTF-8 validation against fixed inputs, then
 * exchanges sealed data with Node's crypto module in both directions. Our code seals and a script
 * opens, then a script seals and our code opens, so a mistake made the same way in our sealing and
 * opening would still show. Keys, nonces and sealed data reach Node as Base64 arguments and
 * plaintext travels as hex, which keeps shell quoting simple. Both sides share one layout: the
 * ciphertext followed by a 16-byte tag. Without node on the machine the exchange tests are
 * skipped, not failed.
 */
#include <cstdio>
#include <fstream>

#include <gtest/gtest.h>

#include "brookvault/secure_store.hpp"
#include "brookvault/text_encryption.hpp"
#include "test_support.hpp"

namespace nebrix {
namespace {

namespace ss = secure_store;

std::vector<std::uint8_t> hex(std::string_view h) {
  std::vector<std::uint8_t> out;
  // Takes two digits at a time, so "0700" gives the bytes 07 00. An odd last digit is dropped,
  // empty input gives an empty vector, and std::stoi throws on a pair that does not start with a
  // hex digit.
  for (std::size_t i = 0; i + 1 < h.size(); i += 2) {
    out.push_back(static_cast<std::uint8_t>(std::stoi(std::string(h.substr(i, 2)), nullptr, 16)));
  }
  return out;
}

// Views the string's own memory without copying it, so the string must outlive the span.
std::span<const std::uint8_t> bytes(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// RFC 8439, section 2.8.2.
TEST(ChaCha20Poly1305, MatchesTheRfc8439AeadVector) {
  const std::string plaintext =
      "Ladies and Gentlemen of the class of '99: If I could offer you only one tip for the "
      "future, sunscreen would be it.";
  auto key = hex("808182838485868788898a8b8c8d8e8f909192939495969798999a9b9c9d9e9f");
  auto nonce = hex("070000004041424344454647");
  auto aad = hex("50515253c0c1c2c3c4c5c6c7");
  // 130 bytes: the 114 of the ciphertext, as many as the plaintext has, then the 16-byte tag in
  // the last literal.
  auto want = hex(
      "d31a8d34648e60db7b86afbc53ef7ec2a4aded51296e08fea9e2b5a736ee62d63dbea45e8ca9671282fafb69da"
      "92728b1a71de0a9e060b2905d6a5b67ecd3b3692ddbd7f2d778b8c9803aee328091b58fab324e4fad67594558"
      "5808b4831d7bc3ff4def08e4b7a9de576d26586cec64b6116"
      "1ae10b594f09e26a7e902ecbd0600691");
  auto sealed = ss::aead_seal(key, nonce, bytes(plaintext), aad);
  ASSERT_TRUE(sealed) << sealed.error();
  EXPECT_EQ(*sealed, want);
  auto opened = ss::aead_open(key, nonce, want, aad);
  ASSERT_TRUE(opened) << opened.error();
  EXPECT_EQ(std::string(opened->begin(), opened->end()), plaintext);
  // Any changed byte, a missing byte, or other associated data fails authentication.
  auto flipped = want;
  // Byte 7 lies in the ciphertext and the last byte in the tag, so the two flips cover both parts
  // of the sealed data.
  flipped[7] ^= 1;
  auto tag_flipped = want;
  tag_flipped.back() ^= 0x80;
  auto short_by_one = want;
  short_by_one.pop_back();
  for (const auto& bad : {flipped, tag_flipped, short_by_one}) {
    EXPECT_FALSE(ss::aead_open(key, nonce, bad, aad));
  }
  EXPECT_FALSE(ss::aead_open(key, nonce, want));
  // Fifteen bytes cannot hold a 16-byte tag. The call has to answer with an error, since 15 - 16
  // as an unsigned body length would wrap round.
  EXPECT_FALSE(ss::aead_open(key, nonce, std::vector<std::uint8_t>(15)));
}

TEST(Base64, StrictStandardAlphabetWithPadding) {
  // The inputs leave one, two and no bytes over after groups of three, which gives two, one and no
  // padding signs. The last row reaches the two symbols beyond letters and digits: fb ff splits
  // into the six-bit values 62, 63 and 60, written "+/8".
  for (const auto& [raw, text] : {std::pair<std::string, std::string>{"", ""},
                                  {"f", "Zg=="},
                                  {"fo", "Zm8="},
                                  {"foo", "Zm9v"},
                                  {"\xfb\xff", "+/8="}}) {
    SCOPED_TRACE(text);
    EXPECT_EQ(ss::base64_encode(bytes(raw)), text);
    auto back = ss::base64_decode(text);
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(std::string(back->begin(), back->end()), raw);
  }
  // Offsets count from zero. A foreign character is reported ahead of a bad length: " Zm9v" has
  // five characters, yet the space is named. In "Zh==" the 'h' is 33, binary 100001, and one byte
  // uses just its top two bits, so the low 0001 must be refused; otherwise "Zg==" and "Zh==" would
  // decode to the same byte.
  for (const auto& [text, why] : {
           std::pair{"Zm9v-A==", "invalid character '-' at offset 4"},
           std::pair{"Zm9v_A==", "invalid character '_' at offset 4"},
           std::pair{" Zm9v", "invalid character 0x20 at offset 0"},
           std::pair{"Zm9v\n", "invalid character 0x0a at offset 4"},
           std::pair{"Zg", "invalid length 2: not a multiple of 4"},
           std::pair{"Zg=", "invalid length 3: not a multiple of 4"},
           std::pair{"Zg=v", "invalid padding at offset 2"},
           std::pair{"Zg==Zm9v", "invalid padding at offset 2"},
           std::pair{"Z===", "invalid padding at offset 1"},
           std::pair{"Zh==",
                     "invalid last character 'h' at offset 1: its unused bits are not zero"},
           std::pair{"Zm9=",
                     "invalid last character '9' at offset 2: its unused bits are not zero"},
       }) {
    SCOPED_TRACE(text);
    auto r = ss::base64_decode(text);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), why);
  }
}

TEST(Utf8, FirstInvalidSequenceIsLocated) {
  // The expected offset is a byte count to the start of the bad sequence, not to the byte that
  // breaks it: in the last row the space at 4 spoils a sequence that began at 2.
  for (const auto& [text, want] : {
           std::pair<std::string, std::optional<std::size_t>>{"plain", std::nullopt},
           {"h\xc3\xa9llo \xe2\x82\xac \xf0\x9f\x98\x80", std::nullopt},
           {"ab\xff", 2},
           {"a\xc3", 1},             // truncated
           {"a\xc0\xaf", 1},         // overlong
           {"x\xed\xa0\x80", 1},     // surrogate
           {"\xf4\x90\x80\x80", 0},  // above U+10FFFF
           {"ok\xe2\x82 ", 2},       // bad continuation
       }) {
    // Printed in escaped form, because several rows are not valid UTF-8.
    SCOPED_TRACE(testing::PrintToString(text));
    EXPECT_EQ(ss::invalid_utf8_offset(text), want);
  }
}

// Node's own crypto module as an independent peer for the sealed formats.
std::optional<std::string> run_node(const std::string& script, const std::vector<std::string>& argv,
                                    const std::filesystem::path& dir) {
  // An empty result means that node was not found or the pipe could not be opened. A script that
  // fails is different: its exit status is recorded as a test failure and its output is still
  // returned.
  if (std::system("command -v node >/dev/null 2>&1") != 0) {
    return std::nullopt;
  }
  auto file = dir / "peer.js";
  // The temporary stream is destroyed at the end of this statement, so the script is flushed and
  // closed before node reads it.
  std::ofstream(file) << script;
  std::string cmd = "node '" + file.string() + "'";
  for (const auto& a : argv) {
    cmd += " '" + a + "'";  // Base64 and hex only: no quotes inside
  }
  FILE* p = ::popen(cmd.c_str(), "r");
  if (!p) {
    return std::nullopt;
  }
  std::string out;
  char buf[512];
  while (std::size_t n = std::fread(buf, 1, sizeof buf, p)) {
    out.append(buf, n);
  }
  EXPECT_EQ(::pclose(p), 0) << out;
  return out;
}

// The last 16 bytes are split off as the tag, which Node checks in final(). A mismatch throws
// there, node exits with a nonzero status, and the check in run_node fails. No associated data is
// set, so this opens just what was sealed without any.
constexpr const char* node_open = R"js(
const c = require('crypto');
const [key, nonce, sealed] = process.argv.slice(2).map((b) => Buffer.from(b, 'base64'));
const d = c.createDecipheriv('chacha20-poly1305', key, nonce, { authTagLength: 16 });
d.setAuthTag(sealed.subarray(sealed.length - 16));
const out = Buffer.concat([d.update(sealed.subarray(0, sealed.length - 16)), d.final()]);
process.stdout.write(out.toString('hex'));
)js";

// getAuthTag() works only after final(). The array elements are evaluated from left to right, so
// the tag ends up last, where our side expects it.
constexpr const char* node_seal = R"js(
const c = require('crypto');
const key = Buffer.from(process.argv[2], 'base64');
const text = Buffer.from(process.argv[3], 'hex');
const nonce = c.randomBytes(12);
const e = c.createCipheriv('chacha20-poly1305', key, nonce, { authTagLength: 16 });
const body = Buffer.concat([e.update(text), e.final(), e.getAuthTag()]);
process.stdout.write(JSON.stringify({ ciphertext: body.toString('base64'),
                                      nonce: nonce.toString('base64') }));
)js";

std::string to_hex(std::string_view s) {
  std::string out;
  // The loop variable must be unsigned: as a signed char, a byte such as 0xe2 would be negative
  // and its shifted value would index before the digits. Here it gives 14 and 2, so "e2".
  for (unsigned char c : s) {
    out += "0123456789abcdef"[c >> 4];
    out += "0123456789abcdef"[c & 15];
  }
  return out;
}

TEST(NodePeer, EnvelopesOpenOnBothSides) {
  test::TempDir dir;
  auto loaded = ss::load_or_create(dir.path() / "nebrix-app-id.key");
  ASSERT_TRUE(loaded) << loaded.error();
  auto key_b64 = ss::base64_encode(loaded->key.bytes);
  const std::string text = "AKIA… s3cr3t / \"quoted\" ✓";

  auto envelope = ss::encrypt_with(*loaded, text);
  ASSERT_TRUE(envelope) << envelope.error();
  auto opened = run_node(node_open, {key_b64, envelope->nonce, envelope->ciphertext}, dir.path());
  if (!opened) {
    GTEST_SKIP() << "node is not installed";
  }
  EXPECT_EQ(*opened, to_hex(text));

  auto sealed = run_node(node_seal, {key_b64, to_hex(text)}, dir.path());
  // The first script has already run, so node is present and an empty result is now a failure, not
  // a reason to skip.
  ASSERT_TRUE(sealed);
  auto j = Json::parse(*sealed);
  // The script returns just ciphertext and nonce, so the envelope is put together by hand with the
  // id of the loaded key.
  ss::SecureEnvelope theirs{2, loaded->kid, j["ciphertext"], j["nonce"]};
  auto back = ss::decrypt_with(*loaded, theirs);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(*back, text);
}

TEST(NodePeer, TextEncryptionOpensOnBothSides) {
  test::TempDir dir;
  auto key = text_encryption::generate_encryption_key();
  ASSERT_TRUE(key);
  const std::string text = "line one\nline two — ünïcode";
  auto mine = text_encryption::encrypt_text(text, *key);
  ASSERT_TRUE(mine.success) << *mine.error;
  // The key goes to the script unchanged because it is already Base64 text, unlike the raw key
  // bytes in the envelope test.
  auto opened = run_node(node_open, {*key, mine.data->nonce, mine.data->ciphertext}, dir.path());
  if (!opened) {
    GTEST_SKIP() << "node is not installed";
  }
  EXPECT_EQ(*opened, to_hex(text));
  auto sealed = run_node(node_seal, {*key, to_hex(text)}, dir.path());
  ASSERT_TRUE(sealed);
  auto j = Json::parse(*sealed);
  auto back = text_encryption::decrypt_text({j["ciphertext"], j["nonce"]}, *key);
  ASSERT_TRUE(back.success) << *back.error;
  EXPECT_EQ(*back.plaintext, text);
}

}  // namespace
}  // namespace nebrix
