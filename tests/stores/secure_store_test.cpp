/*
 * Exercises the app key file and the encryption commands built on it, using real files in
 * temporary folders. The AppKeyFile tests call the loader directly and check both its result and
 * what is left on disk: key file, backups, modes and stray files. The SecureCommands tests go
 * through the command table, where the first command that needs the key loads it into the AppState
 * and later ones reuse it. Sealed envelopes carry the key's id, which ties the two halves
 * together: replacing the key file makes older envelopes unreadable.
 */
#include "brookvault/secure_store.hpp"

#include <chrono>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "test_support.hpp"

namespace nebrix {
namespace {

namespace ss = secure_store;
namespace fs = std::filesystem;
using test::err;
using test::invoke;
using test::ok;

// Binary mode keeps the bytes exact. A file that cannot be opened yields an empty string, just
// like an empty file.
std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Written private, as the application writes its key file.
void write_file(const fs::path& p, const std::string& content) {
  // The temporary stream is closed at the end of this statement, so the content is on file before
  // the mode changes. Existing content is truncated.
  std::ofstream(p, std::ios::binary) << content;
  fs::permissions(p, fs::perms::owner_read | fs::perms::owner_write);
}

// Directory iteration has no defined order, so the names are sorted to make comparisons stable.
std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) {
    out.push_back(e.path().filename().string());
  }
  std::sort(out.begin(), out.end());
  return out;
}

std::string b64_of(std::size_t n, std::uint8_t fill) {
  std::vector<std::uint8_t> v(n, fill);
  return ss::base64_encode(v);
}

TEST(AppKeyFile, MissingFileAndFolderAreCreatedPrivateAndWhole) {
  test::TempDir dir;
  // Neither "config" nor "com.example" exists yet, so the loader has to create both levels.
  auto path = dir.path() / "config" / "com.example" / "nebrix-app-id.key";
  auto k = ss::load_or_create(path);
  ASSERT_TRUE(k) << k.error();
  EXPECT_EQ(k->origin, ss::KeyOrigin::created_missing);
  EXPECT_FALSE(k->backup_path);
  EXPECT_EQ(k->kid, ss::key_id(k->key));
  EXPECT_EQ(k->kid.size(), 16u);
  auto content = slurp(path);
  // 32 key bytes encode to 44 base64 characters, and the newline makes 45.
  ASSERT_EQ(content.size(), 45u);
  EXPECT_EQ(content.back(), '\n');
  EXPECT_EQ(content.substr(0, 44), ss::base64_encode(k->key.bytes));
  struct stat st{};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // The exact listing also proves that no temporary file is left beside the key.
  EXPECT_EQ(names_in(path.parent_path()), std::vector<std::string>{"nebrix-app-id.key"});

  // A second load must read the file back and not make another key.
  auto again = ss::load_or_create(path);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->origin, ss::KeyOrigin::existing);
  EXPECT_EQ(again->kid, k->kid);
}

TEST(AppKeyFile, KeyIdIsTheSha256PrefixOfTheKey) {
  ss::SecretKey zero;
  // SHA-256 of 32 zero bytes begins 66687aadf862bd77.
  EXPECT_EQ(ss::key_id(zero), "66687aadf862bd77");
}

TEST(AppKeyFile, SurroundingWhiteSpaceIsIgnored) {
  // The last pad is made of multi-byte UTF-8 characters, so trimming only ASCII white space would
  // not be enough.
  for (const std::string& pad :
       {std::string(" \t\r\n"), std::string("\n\n"), std::string("\xc2\xa0\xe3\x80\x80")}) {
    SCOPED_TRACE(testing::PrintToString(pad));
    test::TempDir dir;
    auto path = dir.path() / "nebrix-app-id.key";
    write_file(path, pad + b64_of(32, 7) + pad);
    auto k = ss::load_or_create(path);
    ASSERT_TRUE(k) << k.error();
    EXPECT_EQ(k->origin, ss::KeyOrigin::existing);
    std::array<std::uint8_t, 32> sevens{};
    sevens.fill(7);
    EXPECT_EQ(k->key.bytes, sevens);
  }
}

TEST(AppKeyFile, InvalidContentIsMovedAsideAndReplaced) {
  // 31, 32 and 33 bytes all encode to 44 characters, so only the decoded length reveals the wrong
  // sizes. The fourth case keeps the right length but swaps in "-", which is outside the standard
  // base64 alphabet.
  for (const std::string& bad : {std::string(""), b64_of(31, 1), b64_of(33, 1),
                                 b64_of(32, 1).replace(3, 1, "-"), std::string("not a key\n")}) {
    SCOPED_TRACE(bad);
    test::TempDir dir;
    auto path = dir.path() / "nebrix-app-id.key";
    write_file(path, bad);
    // Taken before the load, so the time stamp in the backup's name cannot be earlier; the upper
    // check allows five seconds for a slow run.
    auto before = std::chrono::duration_cast<std::chrono::seconds>(
                      std::chrono::system_clock::now().time_since_epoch())
                      .count();
    auto k = ss::load_or_create(path);
    ASSERT_TRUE(k) << k.error();
    EXPECT_EQ(k->origin, ss::KeyOrigin::replaced_invalid);
    ASSERT_TRUE(k->backup_path);
    auto backup = fs::path(*k->backup_path);
    EXPECT_EQ(backup.parent_path(), dir.path());
    auto name = backup.filename().string();
    ASSERT_TRUE(name.starts_with("nebrix-app-id.key.bak-")) << name;
    // The prefix "nebrix-app-id.key.bak-" is 22 characters long; the rest is the time in whole
    // seconds.
    auto secs = std::stoll(name.substr(22));
    EXPECT_GE(secs, before);
    EXPECT_LE(secs, before + 5);
    EXPECT_EQ(slurp(backup), bad);
    EXPECT_EQ(slurp(path).substr(0, 44), ss::base64_encode(k->key.bytes));
    // Exactly the new key and the backup remain.
    EXPECT_EQ(names_in(dir.path()).size(), 2u);
  }
}

TEST(AppKeyFile, UnsafeKeyFilesAreMovedAsideNeverUsed_Issue14) {
  // Each case builds one kind of unacceptable key path in an otherwise empty folder.
  struct Case {
    const char* name;
    std::function<void(const fs::path& key, const fs::path& dir)> make;
  };
  // Same layout as a file the loader writes, so each case that uses it is refused for its file
  // type, mode or size and not for its content.
  const std::string valid = ss::base64_encode(std::vector<std::uint8_t>(32, 5)) + "\n";
  for (const auto& c : std::vector<Case>{
           {"symbolic link to a valid key",
            [&](const fs::path& key, const fs::path& dir) {
              // The target itself is private and well formed, which leaves the link as the only
              // reason to refuse it.
              write_file(dir / "planted", valid);
              fs::create_symlink(dir / "planted", key);
            }},
           {"dangling symbolic link",
            [&](const fs::path& key, const fs::path& dir) {
              // A check that follows links would report this path as missing, yet the link must be
              // moved aside like any other bad entry.
              fs::create_symlink(dir / "nowhere", key);
            }},
           {"readable by others (0644)",
            [&](const fs::path& key, const fs::path&) {
              write_file(key, valid);
              // Adding to the 0600 set by write_file gives 0644.
              fs::permissions(key, fs::perms::group_read | fs::perms::others_read,
                              fs::perm_options::add);
            }},
           {"writable by the group (0620)",
            [&](const fs::path& key, const fs::path&) {
              write_file(key, valid);
              fs::permissions(key, fs::perms::group_write, fs::perm_options::add);
            }},
           {"larger than 4 KiB",
            [&](const fs::path& key, const fs::path&) {
              // 45 + 5000 = 5045 bytes, above 4096. The extra spaces would be trimmed as padding
              // if size were not checked.
              write_file(key, valid + std::string(5000, ' '));
            }},
       }) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    auto path = dir.path() / "nebrix-app-id.key";
    c.make(path, dir.path());
    auto k = ss::load_or_create(path);
    ASSERT_TRUE(k) << k.error();
    EXPECT_EQ(k->origin, ss::KeyOrigin::replaced_invalid);
    // The planted key must not be adopted, so the key in use has to be a different one.
    EXPECT_NE(ss::base64_encode(k->key.bytes) + "\n", valid);
    ASSERT_TRUE(k->backup_path);
    struct stat moved{};
    // The backup may itself be a link, even a dangling one, so it is examined without following
    // it.
    ASSERT_EQ(::lstat(k->backup_path->c_str(), &moved), 0);
    // A moved regular file must end up at 0600 even if it began as 0644 or 0620. The mode of a
    // link says nothing useful and is skipped.
    if (S_ISREG(moved.st_mode)) {
      EXPECT_EQ(moved.st_mode & 0777, 0600u);
    }
    struct stat fresh{};
    ASSERT_EQ(::lstat(path.c_str(), &fresh), 0);
    EXPECT_TRUE(S_ISREG(fresh.st_mode));
    EXPECT_EQ(fresh.st_mode & 0777, 0600u);
    // Only the first case creates this file.
    if (fs::exists(dir.path() / "planted")) {
      EXPECT_EQ(slurp(dir.path() / "planted"), valid);  // the link's target is left as it was
    }
  }
}

TEST(AppKeyFile, ExistingBackupIsNeverOverwritten) {
  test::TempDir dir;
  auto path = dir.path() / "nebrix-app-id.key";
  write_file(path, "broken");
  auto now = std::chrono::duration_cast<std::chrono::seconds>(
                 std::chrono::system_clock::now().time_since_epoch())
                 .count();
  // Backup names carry the current second, so every name from one second before to three seconds
  // after is occupied. Whichever second the load picks, it meets an existing file.
  for (auto s = now - 1; s <= now + 3; ++s) {
    write_file(dir.path() / ("nebrix-app-id.key.bak-" + std::to_string(s)), "older backup");
  }
  auto k = ss::load_or_create(path);
  // When the bad file cannot be moved aside the load fails as a whole, and no new key is written
  // over it.
  ASSERT_FALSE(k);
  EXPECT_EQ(k.error(), "The app key file is invalid and could not be moved aside: File exists");
  EXPECT_EQ(slurp(path), "broken");
  for (auto s = now - 1; s <= now + 3; ++s) {
    EXPECT_EQ(slurp(dir.path() / ("nebrix-app-id.key.bak-" + std::to_string(s))), "older backup");
  }
}

TEST(AppKeyFile, UnreadableFileIsReportedAndLeftAlone) {
  test::TempDir dir;
  auto path = dir.path() / "nebrix-app-id.key";
  // A directory is a read failure, neither a missing key nor invalid content, so it gets no backup
  // and no replacement.
  fs::create_directory(path);
  write_file(path / "inside", "x");
  auto k = ss::load_or_create(path);
  ASSERT_FALSE(k);
  EXPECT_EQ(k.error(), "Cannot read the app key file: Is a directory");
  EXPECT_TRUE(fs::is_directory(path));
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"nebrix-app-id.key"});

  fs::remove_all(path);
  // Bytes that are not UTF-8 count as a read error, unlike readable text that is no key, which is
  // moved aside and replaced.
  write_file(path, "\xff\xfe" + b64_of(32, 1));
  k = ss::load_or_create(path);
  ASSERT_FALSE(k);
  EXPECT_EQ(k.error(), "Cannot read the app key file: stream did not contain valid UTF-8");
  EXPECT_EQ(slurp(path), "\xff\xfe" + b64_of(32, 1));
}

TEST(AppKeyFile, FolderProblemsAreReportedByStep) {
  test::TempDir dir;
  write_file(dir.path() / "file", "x");
  // A regular file stands where a folder is needed, so the read step already fails, before any
  // folder is made.
  auto k = ss::load_or_create(dir.path() / "file" / "sub" / "nebrix-app-id.key");
  ASSERT_FALSE(k);
  EXPECT_EQ(k.error(), "Cannot read the app key file: Not a directory");
  // A dangling link: the key reads as missing, but its folder cannot be made.
  fs::create_symlink(dir.path() / "nowhere" / "deeper", dir.path() / "link");
  k = ss::load_or_create(dir.path() / "link" / "sub" / "nebrix-app-id.key");
  ASSERT_FALSE(k);
  EXPECT_TRUE(k.error().starts_with("Cannot create the app config folder: ")) << k.error();
  // The failed attempt must not create anything at the link's target.
  EXPECT_FALSE(fs::exists(dir.path() / "nowhere"));
  // An empty config folder is reported as an error and not turned into a relative path.
  auto path = ss::key_path("");
  ASSERT_FALSE(path);
  EXPECT_TRUE(path.error().starts_with("No app config folder: ")) << path.error();
}

TEST(AppKeyFile, WriterNeverReplacesAnExistingFile) {
  test::TempDir dir;
  auto path = dir.path() / "nebrix-app-id.key";
  write_file(path, "someone else's");
  ss::SecretKey key;
  auto w = ss::write_new_key(path, key);
  ASSERT_FALSE(w);
  EXPECT_EQ(w.error(), std::errc::file_exists);
  EXPECT_EQ(slurp(path), "someone else's");
  // The refused write must also clean up after itself and leave no partial file.
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"nebrix-app-id.key"});
}

// Many creators at once, as several starting processes would: one file wins, all read it.
TEST(AppKeyFile, ConcurrentCreatorsAgreeOnOneKey) {
  for (int round = 0; round < 5; ++round) {
    test::TempDir dir;
    auto path = dir.path() / "cfg" / "nebrix-app-id.key";
    constexpr int n = 12;
    // One slot per thread, sized in advance, so the threads need no lock to store their results.
    std::vector<std::expected<ss::LoadedKey, std::string>> results(n);
    {
      // Leaving this block joins the threads, so the results are complete before they are read.
      std::vector<std::jthread> threads;
      std::atomic<bool> go{false};
      for (int i = 0; i < n; ++i) {
        threads.emplace_back([&, i] {
          // Holding the threads here makes them hit the missing file together and not one by one
          // as they start.
          while (!go) {
            std::this_thread::yield();
          }
          results[i] = ss::load_or_create(path);
        });
      }
      go = true;
    }
    int created = 0;
    for (const auto& r : results) {
      ASSERT_TRUE(r) << r.error();
      EXPECT_EQ(r->kid, results[0]->kid);
      // A loser of the race must never see a half-written file, which it would take for invalid
      // content and move aside.
      EXPECT_NE(r->origin, ss::KeyOrigin::replaced_invalid);
      // The comparison adds 1 or 0, so this counts the threads that report having created the
      // file.
      created += r->origin == ss::KeyOrigin::created_missing;
    }
    EXPECT_EQ(created, 1);
    EXPECT_EQ(names_in(path.parent_path()), std::vector<std::string>{"nebrix-app-id.key"});
  }
}

// The same through separate processes, each with its own view of the file system.
TEST(AppKeyFile, ConcurrentProcessesAgreeOnOneKey) {
  test::TempDir dir;
  auto path = dir.path() / "cfg" / "nebrix-app-id.key";
  constexpr int n = 6;
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  std::vector<pid_t> children;
  for (int i = 0; i < n; ++i) {
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    // The child leaves through _exit, which runs no destructors or exit handlers, so it cannot
    // tear down the test state it shares by copy with the parent.
    if (pid == 0) {
      // Each record is 16 characters, a space, a letter and a newline: 19 bytes. Pipe writes this
      // small are atomic, so records from different children do not mix.
      auto k = ss::load_or_create(path);
      // One fixed-size record per child: kid and origin, or an error marker.
      std::string line = k ? k->kid + (k->origin == ss::KeyOrigin::existing          ? " E\n"
                                       : k->origin == ss::KeyOrigin::created_missing ? " C\n"
                                                                                     : " R\n")
                           : std::string("error!!!!!!!!!!! X\n");
      (void)!::write(fds[1], line.data(), line.size());
      ::_exit(0);
    }
    children.push_back(pid);
  }
  ::close(fds[1]);
  // Waiting before reading works because the six records, 114 bytes in total, fit in the pipe's
  // buffer and no child blocks on its write.
  for (pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  std::string all;
  char buf[256];
  // The parent has closed its write end and the children have exited, so read returns 0 after the
  // last record instead of waiting for more.
  for (ssize_t got; (got = ::read(fds[0], buf, sizeof buf)) > 0;) {
    all.append(buf, static_cast<std::size_t>(got));
  }
  ::close(fds[0]);
  ASSERT_EQ(all.size(), n * 19u) << all;
  auto on_disk = ss::load_or_create(path);
  ASSERT_TRUE(on_disk);
  int created = 0;
  for (int i = 0; i < n; ++i) {
    // Records arrive in any order, so only their content is checked, not which child wrote them.
    auto line = all.substr(static_cast<std::size_t>(i) * 19, 19);
    // The error marker fills the same 16 characters, so a failed child fails this comparison.
    EXPECT_EQ(line.substr(0, 16), on_disk->kid) << line;
    created += line[17] == 'C';
    EXPECT_NE(line[17], 'R');
  }
  EXPECT_EQ(created, 1);
  EXPECT_EQ(names_in(path.parent_path()), std::vector<std::string>{"nebrix-app-id.key"});
}

// Gives each test its own folder, state and command table. SetUp only sets the config path; the
// folder and key file do not exist until a command or the test makes them.
class SecureCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    state_.paths.config_dir = dir_.path() / "config" / "com.example";
    ss::register_commands(table_);
  }
  CommandResult call(std::string_view name, Json args = Json::object()) {
    return invoke(table_, state_, name, args);
  }
  Json seal(const std::string& text) { return ok(call("secure_encrypt", {{"plaintext", text}})); }
  // Returns the raw result, since some tests expect the text and others the error.
  CommandResult open(const Json& envelope) {
    return call("secure_decrypt", {{"envelope", envelope}});
  }
  fs::path key_file() const { return state_.paths.config_dir / "nebrix-app-id.key"; }

  test::TempDir dir_;
  AppState state_;
  CommandTable table_;
};

TEST_F(SecureCommands, SealAndOpenRoundTrip) {
  auto empty = seal("");
  EXPECT_EQ(empty["v"], 2);
  // Empty text still yields the 16-byte authentication tag, which is 24 characters in base64. The
  // 12-byte nonce takes 16.
  EXPECT_EQ(empty["ciphertext"].get<std::string>().size(), 24u);
  EXPECT_EQ(empty["nonce"].get<std::string>().size(), 16u);
  EXPECT_EQ(ok(open(empty)), "");
  std::vector<std::string> keys;
  for (const auto& [k, v] : empty.items()) {
    keys.push_back(k);
  }
  // The field order is checked too, because the array form below relies on the same order.
  EXPECT_EQ(keys, (std::vector<std::string>{"v", "kid", "ciphertext", "nonce"}));

  const std::string secret = R"({"accessKeyId":"AKIA","secret":"päss ✓"})";
  // Sealing the same text twice must use a fresh nonce each time, so equal secrets do not give
  // equal ciphertexts.
  auto a = seal(secret);
  auto b = seal(secret);
  EXPECT_NE(a["nonce"], b["nonce"]);
  EXPECT_NE(a["ciphertext"], b["ciphertext"]);
  EXPECT_EQ(ok(open(a)), secret);
  // An envelope may also arrive as a plain array of its values: version, kid, ciphertext, nonce.
  EXPECT_EQ(ok(open(Json::array({b["v"], b["kid"], b["ciphertext"], b["nonce"]}))), secret);

  auto status = ok(call("secure_store_status"));
  EXPECT_EQ(status,
            (Json{{"keyId", a["kid"]}, {"origin", "created-missing"}, {"backupPath", nullptr}}));
  EXPECT_EQ(fs::file_size(key_file()), 45u);
}

TEST_F(SecureCommands, OpeningChecksRunInOrder) {
  auto good = seal("hello");
  // Copies the good envelope and alters one field, so each case has a single cause of failure.
  auto with = [&](const char* field, Json value) {
    Json e = good;
    e[field] = std::move(value);
    return e;
  };
  auto ct = good["ciphertext"].get<std::string>();
  // Picks a character that differs from the current one but is still valid base64, so decoding
  // succeeds and authentication is what fails.
  ct[0] = ct[0] == 'A' ? 'B' : 'A';
  struct Case {
    const char* name;
    Json envelope;
    const char* want;
  };
  const char* changed = "KEY_CHANGED: encrypted with another app key (the key file was replaced)";
  for (const auto& c : {
           Case{"version 1", with("v", 1), "Unsupported envelope version 1"},
           Case{"other key, junk", with("kid", "0000000000000000"), changed},
           Case{"nonce 8 bytes", with("nonce", "AAAAAAAAAAA="), "Invalid nonce"},
           Case{"nonce 16 bytes", with("nonce", "AAAAAAAAAAAAAAAAAAAAAA=="), "Invalid nonce"},
           Case{"nonce not base64", with("nonce", "****************"), "Invalid nonce"},
           Case{"ciphertext not base64", with("ciphertext", "abc"), "Invalid ciphertext"},
           Case{"ciphertext changed", with("ciphertext", ct),
                "Decryption failed: the data is corrupted"},
       }) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(err(open(c.envelope)), c.want);
  }
  // Two faults at once reveal the order: the version is checked before the kid.
  Json both = with("v", 3);
  both["kid"] = "ffffffffffffffff";
  EXPECT_EQ(err(open(both)), "Unsupported envelope version 3");
  // Likewise the kid is checked before the nonce, so a replaced key is reported as such even if
  // other fields are broken.
  Json other_key = with("kid", "ffffffffffffffff");
  other_key["nonce"] = "!";
  EXPECT_EQ(err(open(other_key)), changed);

  // Bytes that are not UTF-8, sealed properly under the same key.
  auto key = ss::base64_decode(slurp(key_file()).substr(0, 44));
  ASSERT_TRUE(key);
  std::array<std::uint8_t, 12> nonce{};
  const std::string raw = "\xff\xfe";
  auto sealed = ss::aead_seal(
      *key, nonce, std::span(reinterpret_cast<const std::uint8_t*>(raw.data()), raw.size()));
  ASSERT_TRUE(sealed);
  // Version and kid come from the good envelope and the tag is genuine, so only the final text
  // check can reject it.
  Json not_text = with("ciphertext", ss::base64_encode(*sealed));
  not_text["nonce"] = ss::base64_encode(nonce);
  EXPECT_EQ(err(open(not_text)), "Decrypted data is not text");
  // A missing field is caught while the arguments are parsed, before the unknown kid is looked at.
  EXPECT_EQ(err(call("secure_decrypt", {{"envelope", {{"v", 2}, {"kid", "x"}, {"nonce", "x"}}}})),
            "invalid args `envelope` for command `secure_decrypt`: missing field `ciphertext`");
}

TEST_F(SecureCommands, KeyIsLoadedOncePerRun) {
  auto first = seal("kept");
  auto kid = ok(call("secure_store_status"))["keyId"];
  fs::remove(key_file());
  // Still the same key in this run; the file is not looked at again.
  EXPECT_EQ(ok(open(first)), "kept");
  EXPECT_EQ(ok(call("secure_store_status"))["keyId"], kid);
  EXPECT_FALSE(fs::exists(key_file()));

  // A new AppState with the same paths stands for a restart: it holds no key yet and has to go to
  // the disk.
  AppState restarted;
  restarted.paths = state_.paths;
  auto status = ok(invoke(table_, restarted, "secure_store_status", Json::object()));
  EXPECT_EQ(status["origin"], "created-missing");
  // The file was removed, so the restarted state makes a new key, and envelopes from the earlier
  // run no longer open.
  EXPECT_NE(status["keyId"], kid);
  EXPECT_EQ(err(invoke(table_, restarted, "secure_decrypt", {{"envelope", first}})),
            "KEY_CHANGED: encrypted with another app key (the key file was replaced)");
}

TEST_F(SecureCommands, FailedLoadLeavesNoKeyAndIsRetried) {
  auto config = state_.paths.config_dir;
  // With no config folder set the load fails early; restoring the path below lets the same state
  // try again.
  state_.paths.config_dir.clear();
  EXPECT_TRUE(err(call("secure_store_status")).starts_with("No app config folder: "));
  state_.paths.config_dir = config;
  fs::create_directories(key_file());
  // The second command must meet the same error, which shows that the first failure was not kept
  // as a result.
  for (const char* name : {"secure_store_status", "secure_encrypt"}) {
    EXPECT_EQ(err(call(name, {{"plaintext", "x"}})),
              "Cannot read the app key file: Is a directory");
  }
  EXPECT_TRUE(fs::is_directory(key_file()));
  fs::remove(key_file());
  // Readable but one byte too long, so this load replaces the file and succeeds.
  write_file(key_file(), b64_of(33, 9));
  auto status = ok(call("secure_store_status"));
  EXPECT_EQ(status["origin"], "replaced-invalid");
  ASSERT_TRUE(status["backupPath"].is_string());
  EXPECT_EQ(slurp(status["backupPath"].get<std::string>()), b64_of(33, 9));
  // An unchanged answer shows that the loaded key is reused; a new load would find the fresh file
  // and report it as existing.
  EXPECT_EQ(ok(call("secure_store_status")), status);
}

TEST_F(SecureCommands, AFailedLoadNeverPoisonsTheStore_Issue14) {
  // A FIFO in the key file's place used to block the load with the lock held.
  fs::create_directories(key_file().parent_path());
  // The mode is 0600, so the file type alone is the reason for the refusal.
  ASSERT_EQ(::mkfifo(key_file().c_str(), 0600), 0);
  for (const char* name : {"secure_store_status", "secure_encrypt", "secure_store_status"}) {
    EXPECT_EQ(err(call(name, {{"plaintext", "x"}})),
              "Cannot read the app key file: Not a regular file");
  }
  // Once the obstacle is gone the same state recovers without a restart.
  fs::remove(key_file());
  EXPECT_EQ(ok(call("secure_store_status"))["origin"], "created-missing");
}

}  // namespace
}  // namespace nebrix
