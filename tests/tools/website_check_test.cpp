#include "brookvault/website_check.hpp"

#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "command_call.hpp"
#include "temp_dir.hpp"

namespace nebrix {
namespace {

using website_check::decode_p12_keystore;

// Keystores made with the openssl tool: a CA, a leaf it signed, and the leaf's key exported
// with a password, with an empty password, and in the old RC2/3DES form.
class P12Files : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new testing::TempDir();
    const std::string d = dir_->path().string();
    const std::string script =
        "set -e; cd '" + d +
        "';"
        "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 30 "
        "  -subj '/CN=Nebrix Test CA' -keyout ca.key -out ca.crt;"
        "openssl req -new -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes "
        "  -subj '/O=Nebrix/CN=leaf.test' -keyout leaf.key -out leaf.csr;"
        "openssl x509 -req -in leaf.csr -CA ca.crt -CAkey ca.key -set_serial 0x1F2E -days 10 "
        "  -out leaf.crt;"
        "openssl pkcs12 -export -in leaf.crt -inkey leaf.key -certfile ca.crt "
        "  -passout pass:s3cret -out pass.p12;"
        "openssl pkcs12 -export -in leaf.crt -inkey leaf.key -passout pass: -out open.p12;"
        "openssl pkcs12 -export -legacy -in leaf.crt -inkey leaf.key -passout pass:old "
        "  -out legacy.p12;"
        "for f in pass open legacy; do openssl base64 -A -in $f.p12 -out $f.b64; done";
    testing::write_file(dir_->path() / "make.sh", script);
    ok_ = std::system(("bash '" + d + "/make.sh' >/dev/null 2>&1").c_str()) == 0;
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  void SetUp() override { ASSERT_TRUE(ok_) << "could not make the keystores with openssl"; }

  static std::string b64(const char* name) {
    return testing::read_file(dir_->path() / (std::string(name) + ".b64"));
  }
  static std::string pem(const char* name) { return testing::read_file(dir_->path() / name); }

  static inline testing::TempDir* dir_ = nullptr;
  static inline bool ok_ = false;
};

TEST_F(P12Files, PasswordProtectedKeystoreGivesKeyAndChainLeafFirst) {
  auto r = decode_p12_keystore(b64("pass"), std::string("s3cret"));
  ASSERT_FALSE(r.error.has_value()) << *r.error;
  ASSERT_TRUE(r.p12_content.has_value());
  const auto& c = *r.p12_content;
  EXPECT_TRUE(c.password_required);
  ASSERT_EQ(c.certificates.size(), 2u);
  EXPECT_EQ(c.certificates[0].subject, "CN=leaf.test,O=Nebrix");
  EXPECT_EQ(c.certificates[0].issuer, "CN=Nebrix Test CA");
  EXPECT_EQ(c.certificates[0].serial_number, "1F2E");
  EXPECT_EQ(c.certificates[0].pem, pem("leaf.crt"));
  EXPECT_EQ(c.certificates[1].pem, pem("ca.crt"));
  EXPECT_EQ(c.certificates[0].not_after.size(), 20u);
  EXPECT_EQ(c.certificates[0].not_after.back(), 'Z');
  EXPECT_LT(c.certificates[0].not_before, c.certificates[0].not_after);
  ASSERT_TRUE(c.private_key.has_value());
  EXPECT_TRUE(c.private_key->starts_with("-----BEGIN PRIVATE KEY-----\n"));
}

TEST_F(P12Files, KeystoreWithoutPasswordOpensWithNone) {
  for (const auto& password : {std::optional<std::string>(), std::optional<std::string>("")}) {
    auto r = decode_p12_keystore(b64("open"), password);
    ASSERT_FALSE(r.error.has_value()) << *r.error;
    EXPECT_FALSE(r.p12_content->password_required);
    EXPECT_EQ(r.p12_content->certificates.size(), 1u);
    EXPECT_TRUE(r.p12_content->private_key.has_value());
  }
}

TEST_F(P12Files, LegacyEncryptedKeystoreOpens) {
  auto r = decode_p12_keystore(b64("legacy"), std::string("old"));
  ASSERT_FALSE(r.error.has_value()) << *r.error;
  EXPECT_TRUE(r.p12_content->private_key.has_value());
  EXPECT_EQ(r.p12_content->certificates.at(0).pem, pem("leaf.crt"));
}

TEST_F(P12Files, FailuresAreReportedInsideTheAnswer) {
  const std::string wrong = "Password required or incorrect password provided";
  struct Case {
    std::string data;
    std::optional<std::string> password;
    std::string error_start;
  };
  for (const auto& c : {
           Case{b64("pass"), std::nullopt, wrong},
           Case{b64("pass"), "nope", wrong},
           Case{b64("legacy"), "nope", wrong},
           Case{"not base64!", std::nullopt, "Invalid base64 data"},
           Case{"QUJD=", std::nullopt, "Invalid base64 data"},
           Case{"aGVsbG8gd29ybGQ=", std::nullopt, "Failed to parse PKCS#12 file: "},
       }) {
    SCOPED_TRACE(c.data.substr(0, 20));
    auto r = decode_p12_keystore(c.data, c.password);
    EXPECT_FALSE(r.p12_content.has_value());
    ASSERT_TRUE(r.error.has_value());
    EXPECT_TRUE(r.error->starts_with(c.error_start)) << *r.error;
    if (c.error_start == wrong || c.error_start.starts_with("Invalid")) {
      EXPECT_EQ(*r.error, c.error_start);
    }
  }
}

TEST_F(P12Files, CommandAnswersTheResponseRecordEvenOnFailure) {
  std::string b = b64("open");
  // Line breaks in pasted Base64 are fine.
  b.insert(40, "\n");
  Json good = testing::ok("decode_p12_keystore", {{"data", b}, {"password", nullptr}});
  EXPECT_TRUE(good["error"].is_null());
  std::vector<std::string> keys;
  for (const auto& [k, v] : good["p12_content"].items()) {
    keys.push_back(k);
  }
  EXPECT_EQ(keys, (std::vector<std::string>{"certificates", "private_key", "password_required"}));
  EXPECT_EQ(testing::ok("decode_p12_keystore", {{"data", "@@"}}).dump(),
            R"({"p12_content":null,"error":"Invalid base64 data"})");
}

}  // namespace
}  // namespace nebrix
