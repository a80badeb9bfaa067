// Update signatures made by minisign itself, and the updater plug-in end to end against a local
// HTTP server.
#include "platform/shell/updater.hpp"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "app_state.hpp"
#include "peers/http_fixture.hpp"
#include "platform/shell/minisign.hpp"
#include "platform/shell/plugins.hpp"
#include "process_fixture.hpp"

namespace nebrix::shell {
namespace {

namespace fs = std::filesystem;

// A file that cannot be opened reads as empty text, so a missing file shows up as a failed
// comparison in the caller.
std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Standard Base64 with padding: three bytes become four digits. For example "a" (0x61) gives
// "YQ==" and "ab" gives "YWI=".
std::string base64(const std::string& in) {
  static constexpr char digits[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::size_t i = 0;
  // Written as i + 2 < size because size() - 2 would wrap around for inputs shorter than two
  // bytes.
  for (; i + 2 < in.size(); i += 3) {
    // The casts keep bytes from 0x80 up from being sign-extended where char is signed; the extra
    // high bits would push the first index past the digit table.
    unsigned v = (static_cast<unsigned char>(in[i]) << 16) |
                 (static_cast<unsigned char>(in[i + 1]) << 8) |
                 static_cast<unsigned char>(in[i + 2]);
    out += {digits[v >> 18], digits[(v >> 12) & 63], digits[(v >> 6) & 63], digits[v & 63]};
  }
  // One byte is left: its 8 bits fill one digit and part of a second, and two '=' complete the
  // group.
  if (i + 1 == in.size()) {
    unsigned v = static_cast<unsigned char>(in[i]) << 16;
    out += {digits[v >> 18], digits[(v >> 12) & 63], '=', '='};
  } else if (i + 2 == in.size()) {
    unsigned v =
        (static_cast<unsigned char>(in[i]) << 16) | (static_cast<unsigned char>(in[i + 1]) << 8);
    out += {digits[v >> 18], digits[(v >> 12) & 63], digits[(v >> 6) & 63], '='};
  }
  return out;
}

// A key pair and signatures made by Debian's minisign in a temporary folder.
class Signer {
 public:
  // -W makes a key without a password, so neither this command nor the later signing has to ask
  // for one.
  Signer() : dir_(testing::make_temp_dir()) {
    run("minisign -G -W -p " + dir_ + "/key.pub -s " + dir_ + "/key.sec");
  }
  ~Signer() { fs::remove_all(dir_); }
  static bool available() { return std::system("command -v minisign >/dev/null 2>&1") == 0; }

  std::string public_file() const { return slurp(dir_ + "/key.pub"); }
  // The text of the .minisig file for `data` (prehashed by default, or legacy).
  std::string sign(const std::string& data, bool legacy = false) {
    // The temporary stream closes at the end of this statement, so the message is fully on disk
    // before minisign reads it.
    std::ofstream(dir_ + "/msg", std::ios::binary) << data;
    // The text after -t becomes the trusted comment, which minisign signs as well and
    // minisign::verify hands back on success.
    run(std::string("minisign -S ") + (legacy ? "-l " : "") + "-s " + dir_ + "/key.sec -m " + dir_ +
        "/msg -t 'nebrix 0.9.0'");
    return slurp(dir_ + "/msg.minisig");
  }

 private:
  // ASSERT_EQ needs a function returning void and leaves only this one: after a failed command the
  // caller carries on, with the test already marked as failed.
  static void run(const std::string& cmd) {
    ASSERT_EQ(std::system((cmd + " >/dev/null 2>&1 </dev/null").c_str()), 0) << cmd;
  }
  std::string dir_;
};

TEST(Minisign, AcceptsMinisignSignaturesAndRefusesTamperedOnes) {
  if (!Signer::available()) {
    GTEST_SKIP() << "minisign not installed";
  }
  Signer signer;
  // A second key pair shows that a foreign key is reported differently from changed package bytes.
  Signer other;
  const std::string package = "package bytes \x01\x02\x03";
  for (bool legacy : {false, true}) {
    SCOPED_TRACE(legacy ? "legacy" : "prehashed");
    const std::string sig = signer.sign(package, legacy);
    // The configuration holds the Base64 of the whole public-key file.
    auto key = minisign::parse_public_key(base64(signer.public_file()));
    ASSERT_TRUE(key) << key.error();
    EXPECT_EQ(minisign::verify(package, sig, *key).value_or("refused"), "nebrix 0.9.0");
    // The signature is taken as the plain .minisig text or as the Base64 of that text, the form
    // the update manifest carries.
    EXPECT_TRUE(minisign::verify(package, base64(sig), *key));

    std::string tampered = package;
    // Flipping the lowest bit turns 'p' (0x70) into 'q' (0x71), so a single changed bit at an
    // unchanged length must be noticed.
    tampered[0] ^= 1;
    EXPECT_EQ(minisign::verify(tampered, sig, *key).error(),
              "the package signature does not match");
    EXPECT_EQ(minisign::verify(package + "x", sig, *key).error(),
              "the package signature does not match");

    auto foreign = minisign::parse_public_key(other.public_file());
    ASSERT_TRUE(foreign);
    EXPECT_EQ(minisign::verify(package, sig, *foreign).error(),
              "the package was signed with another key");

    std::string comment_changed = sig;
    // The package bytes and their signature stay valid here; the altered comment has to be caught
    // by the signature that covers the comment.
    comment_changed.replace(comment_changed.find("nebrix 0.9.0"), 12, "nebrix 9.9.9");
    EXPECT_EQ(minisign::verify(package, comment_changed, *key).error(),
              "the signature's trusted comment does not match");
  }
  EXPECT_FALSE(minisign::parse_public_key("not a key"));
  EXPECT_FALSE(minisign::verify("x", "garbage", *minisign::parse_public_key(signer.public_file())));
}

TEST(UpdateManifest, OffersOnlyNewerVersionsWithThisPlatformsPackage) {
  // The key comes from the updater itself, so the manifest fits whichever platform the test runs
  // on.
  const std::string key = updater::platform_key();
  const std::string manifest = R"({"version":"0.6.0","notes":"Fixes","pub_date":"2026-12-01",
      "platforms":{")" + key + R"(":{"url":"https://u.example/p","signature":"c2ln"}}})";
  // The result has two layers: an error for an unusable manifest, and an empty optional for a good
  // manifest that offers nothing newer.
  auto offer = updater::read_manifest(manifest, "0.5.14");
  ASSERT_TRUE(offer) << offer.error();
  ASSERT_TRUE(offer->has_value());
  EXPECT_EQ((*offer)->version, "0.6.0");
  EXPECT_EQ((*offer)->url, "https://u.example/p");
  EXPECT_EQ((*offer)->notes, "Fixes");
  EXPECT_FALSE(updater::read_manifest(manifest, "0.6.0")->has_value());
  EXPECT_FALSE(updater::read_manifest(manifest, "1.0.0")->has_value());

  EXPECT_TRUE(updater::is_newer("0.5.15", "0.5.14"));
  // Version parts compare as numbers, with a leading "v" ignored: 10 is above 9 and 9 is below 14,
  // where comparing text would answer the opposite both times.
  EXPECT_TRUE(updater::is_newer("v0.10.0", "0.9.9"));
  EXPECT_FALSE(updater::is_newer("0.5.9", "0.5.14"));
  // Wrong shape, no version, an unreadable version, no platforms and no entry for this platform
  // are errors, not a quiet "no update".
  for (const char* bad : {"[]", "{}", R"({"version":"x"})", R"({"version":"1.0.0"})",
                          R"({"version":"1.0.0","platforms":{"other-os":{}}})"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(updater::read_manifest(bad, "0.5.14"));
  }
}

// Keeps each channel message as parsed JSON. The mutex guards the list, so a reader takes it too.
class CapturingSink : public runtime::ChannelSink {
 public:
  void deliver(std::uint64_t, std::string message) override {
    std::lock_guard lock(mu);
    messages.push_back(Json::parse(message));
  }
  std::mutex mu;
  std::vector<Json> messages;
};

TEST(UpdaterPlugin, InstallsAVerifiedPackageAndRefusesATamperedOne) {
  if (!Signer::available()) {
    GTEST_SKIP() << "minisign not installed";
  }
  Signer signer;
  test_peers::HttpFixture server;
  const std::string package(100'000, 'p');
  const std::string sig = signer.sign(package);
  server.set_body("/pkg", package);
  // Same length as the real package, so a size check alone could not tell them apart; the last
  // byte differs.
  server.set_body("/bad", package.substr(1) + "q");
  auto manifest = [&](const std::string& path) {
    // Both manifests carry the signature of the real package, so the one that points at "/bad" is
    // well formed and fails only at verification.
    return R"({"version":"9.0.0","platforms":{")" + updater::platform_key() + R"(":{"url":")" +
           server.url(path) + R"(","signature":")" + base64(sig) + R"("}}})";
  };
  server.set_body("/good.json", manifest("/pkg"));
  server.set_body("/bad.json", manifest("/bad"));

  const std::string dir = testing::make_temp_dir();
  const std::string installed = dir + "/Nebrix.AppImage";
  std::ofstream(installed) << "old";
  ASSERT_EQ(::chmod(installed.c_str(), 0755), 0);  // a program that runs
  ::setenv("NEBRIX_UPDATE_PUBKEY", base64(signer.public_file()).c_str(), 1);
  ::setenv("APPIMAGE", installed.c_str(), 1);

  AppState state;
  state.paths.data_dir = dir + "/data";
  plugins::Registry registry;
  plugins::register_all(registry, plugins::make_environment(plugins::Transport::bridge, state));
  auto sink = std::make_shared<CapturingSink>();

  ::setenv("NEBRIX_UPDATE_ENDPOINT", server.url("/bad.json").c_str(), 1);
  auto bad = registry.invoke("updater", "check", Json::object());
  // The check succeeds for the tampered package too: it only reads the manifest, and the refusal
  // comes once the package is downloaded.
  ASSERT_TRUE(bad) << bad.error();
  auto bad_rid = std::get<Json>(*bad)["rid"];
  auto refused = registry.invoke("updater", "download_and_install", {{"rid", bad_rid}}, sink);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "The update was refused: the package signature does not match");
  EXPECT_EQ(slurp(installed), "old");
  // A refused download must leave nothing behind that a separate install call with the same rid
  // could still put in place.
  EXPECT_FALSE(registry.invoke("updater", "install", {{"rid", bad_rid}}));
  EXPECT_EQ(slurp(installed), "old");

  ::setenv("NEBRIX_UPDATE_ENDPOINT", server.url("/good.json").c_str(), 1);
  auto good = registry.invoke("updater", "check", Json::object());
  ASSERT_TRUE(good) << good.error();
  const Json offer = std::get<Json>(*good);
  EXPECT_EQ(offer["version"], "9.0.0");
  auto done = registry.invoke("updater", "download_and_install",
                              {{"rid", offer["rid"]}, {"onEvent", "__CHANNEL__:4"}}, sink);
  ASSERT_TRUE(done) << done.error();
  EXPECT_EQ(slurp(installed), package);
  struct stat st{};
  ASSERT_EQ(::stat(installed.c_str(), &st), 0);
  // The replacement has to stay executable, so the mode set on the old file must carry over to the
  // new one.
  EXPECT_EQ(st.st_mode & 0777, 0755u);

  std::lock_guard lock(sink->mu);
  ASSERT_GE(sink->messages.size(), 3u);
  EXPECT_EQ(sink->messages.back(), Json({{"event", "Finished"}}));
  // How the download is cut into chunks is not fixed, so the test adds up the chunk lengths, which
  // must come to the 100,000 bytes of the package.
  std::uint64_t received = 0;
  for (const auto& m : sink->messages) {
    if (m["event"] == "Progress") {
      received += m["data"]["chunkLength"].get<std::uint64_t>();
    }
  }
  EXPECT_EQ(received, package.size());

  ::unsetenv("NEBRIX_UPDATE_PUBKEY");
  auto unconfigured = registry.invoke("updater", "check", Json::object());
  ASSERT_FALSE(unconfigured);
  EXPECT_EQ(unconfigured.error(), "Updates are not configured: no update verification key is set");
  ::unsetenv("NEBRIX_UPDATE_ENDPOINT");
  ::unsetenv("APPIMAGE");
  fs::remove_all(dir);
}

}  // namespace
}  // namespace nebrix::shell
