/*
 * Drives the plugin registry the way a page would, by plugin name, call name and JSON arguments,
 * and checks what is granted, refused or unavailable. The file system tests run against a
 * temporary home folder built afresh for each test, with one scope object shared between the
 * fixture and the registered plugins. A path chosen through the dialog plugin therefore becomes
 * writable through the file system plugin. Refusals are mostly compared by their message text, so
 * rewording an error breaks these tests.
 */
#include "platform/shell/plugins.hpp"

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "process_fixture.hpp"

namespace nebrix::shell::plugins {
namespace {

TEST(PermissionSet, GrantsOnlyTheListedCalls) {
  struct Case {
    const char* plugin;
    const char* call;
    bool ok;
  };
  // Grants are per call, not per plugin: "fs" may remove but not mkdir, and "window" may set its
  // title but not close. Names match case-sensitively, so "LOG" gets nothing.
  for (const auto& c :
       {Case{"log", "log", true}, Case{"fs", "read_text_file", true}, Case{"fs", "remove", true},
        Case{"fs", "mkdir", false}, Case{"http", "fetch", true}, Case{"http", "fetch_send", true},
        Case{"opener", "open_url", true}, Case{"opener", "open_path", false},
        Case{"process", "restart", true}, Case{"updater", "download_and_install", true},
        Case{"dialog", "save", true}, Case{"window", "set_title", true},
        Case{"window", "close", false}, Case{"window", "set_size", false},
        Case{"shell", "execute", false}, Case{"", "", false}, Case{"LOG", "log", false}}) {
    SCOPED_TRACE(std::string(c.plugin) + "|" + c.call);
    EXPECT_EQ(allowed(c.plugin, c.call), c.ok);
  }
}

TEST(PluginRegistry, ChecksThePermissionSetBeforeAnyHandlerRuns) {
  Registry registry;
  int ran = 0;
  registry.add("fs", "mkdir", [&](const PluginCall&) -> CommandResult {
    ++ran;
    return Reply{Json(true)};
  });
  // A handler for this pair is registered, so the refusal can come only from the permission set;
  // the counter staying at 0 shows that the handler was never entered.
  auto refused = registry.invoke("fs", "mkdir", Json::object());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(),
            "plugin:fs|mkdir not allowed: the permission set of this window does not grant it");
  EXPECT_EQ(ran, 0);
  // No handler was added for this pair, and the answer differs from the refusal above, so callers
  // can tell "not granted" from "not available".
  auto missing = registry.invoke("event", "listen", Json::object());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "plugin:event|listen is not available in this build");
}

}  // namespace
}  // namespace nebrix::shell::plugins

namespace nebrix::shell::plugins {
namespace {

namespace fs = std::filesystem;

// A home folder with the scope's entries and a file outside them.
class FsPlugin : public ::testing::Test {
 protected:
  // Folders come first because an ofstream doesn't create missing parents. Each ofstream here is a
  // temporary that closes at the end of its statement, so the contents are on disk before a test
  // reads them.
  void SetUp() override {
    home_ = fs::path(testing::make_temp_dir());
    data_ = home_ / ".local/share/com.morvenly.nebrix";
    fs::create_directories(data_);
    fs::create_directories(home_ / ".aws");
    fs::create_directories(home_ / "Downloads");
    fs::create_directories(home_ / "private");
    std::ofstream(home_ / "private/secret.txt") << "secret";
    std::ofstream(home_ / ".aws/credentials") << "[default]\n";
    // A new file's mode depends on the umask, so it is set explicitly to give the owner-only test
    // a known start.
    fs::permissions(home_ / ".aws/credentials", fs::perms::owner_read | fs::perms::owner_write);
    // This link lies inside the data folder but leads to the private one, so a check on the path's
    // text alone would accept it.
    fs::create_directory_symlink(home_ / "private", data_ / "escape");
    scope_ = std::make_shared<FsScope>(data_, home_);
    Environment env;
    env.scope = scope_;
    // The fixture keeps its own pointer to the same fake, which lets a test set the answer after
    // registration.
    env.dialogs = dialogs_;
    register_fs(registry_, env);
    register_dialog(registry_, env);
  }
  // remove_all deletes the symlink itself and doesn't follow it.
  void TearDown() override { fs::remove_all(home_); }

  CommandResult call(const char* name, Json args) { return registry_.invoke("fs", name, args); }

  // Ignores which dialog was asked for and returns whatever the answer holds at the time of the
  // call.
  struct FakeDialogs : DialogHost {
    Json answer;
    CommandResult run(std::string_view, const Json&) override { return Reply{answer}; }
  };

  fs::path home_;
  fs::path data_;
  std::shared_ptr<FsScope> scope_;
  std::shared_ptr<FakeDialogs> dialogs_ = std::make_shared<FakeDialogs>();
  Registry registry_;
};

TEST_F(FsPlugin, ScopeCoversTheDataFolderDownloadsAndAwsFilesOnly) {
  struct Case {
    fs::path path;
    bool inside;
  };
  // ".awsx" and "Downloads2" begin with the name of an allowed folder, so a plain string prefix
  // test would wrongly let them in. The home folder itself is outside too.
  for (const auto& c :
       {Case{data_ / "x.json", true}, Case{data_ / "a/b/c", true},
        Case{home_ / "Downloads/report.csv", true}, Case{home_ / ".aws/credentials", true},
        Case{home_ / ".aws/config", true}, Case{home_ / "private/secret.txt", false},
        Case{home_ / ".awsx", false}, Case{home_ / "Downloads2/x", false}, Case{home_, false},
        Case{"/etc/passwd", false}}) {
    SCOPED_TRACE(c.path.string());
    EXPECT_EQ(scope_->contains(c.path), c.inside);
  }
}

TEST_F(FsPlugin, ReadsAndWritesInsideTheScopeAndRefusesEverythingElse) {
  const std::string inside = (data_ / "notes.txt").string();
  ASSERT_TRUE(call("write_text_file", {{"path", inside}, {"contents", "hello"}}));
  auto read = call("read_text_file", {{"path", inside}});
  ASSERT_TRUE(read);
  EXPECT_EQ(std::get<Json>(*read), "hello");
  EXPECT_EQ(std::get<Json>(*call("exists", {{"path", inside}})), true);

  // Three ways to the same secret: directly, through the link, and by climbing. The data folder is
  // three levels below home, so three ".." steps land in home and then enter "private".
  for (const auto& outside : {(home_ / "private/secret.txt").string(),
                              (data_ / "escape/secret.txt").string(),  // a symlink out
                              (data_ / "../../../private/secret.txt").string()}) {
    SCOPED_TRACE(outside);
    auto refused = call("read_text_file", {{"path", outside}});
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().find("is outside the file system scope of this window"),
              std::string::npos)
        << refused.error();
    EXPECT_FALSE(call("write_text_file", {{"path", outside}, {"contents", "x"}}));
  }
  // Reads the file without the plugin, which proves that the refused writes left its contents
  // alone.
  std::ifstream secret(home_ / "private/secret.txt");
  EXPECT_EQ(std::string((std::istreambuf_iterator<char>(secret)), std::istreambuf_iterator<char>()),
            "secret");
  auto relative = call("read_text_file", {{"path", "notes.txt"}});
  ASSERT_FALSE(relative);
  EXPECT_EQ(relative.error(), "plugin:fs|read_text_file: the path must be absolute: notes.txt");
}

TEST_F(FsPlugin, RewritingACredentialsFileKeepsItOwnerOnly) {
  const auto creds = home_ / ".aws/credentials";
  ASSERT_TRUE(call("write_text_file", {{"path", creds.string()}, {"contents", "[work]\n"}}));
  // Masking with perms::all drops the set-id and sticky bits, leaving an exact comparison with
  // mode 0600.
  EXPECT_EQ(fs::status(creds).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  std::ifstream in(creds);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text, "[work]\n");
  // Nothing is left beside the target.
  for (const auto& e : fs::directory_iterator(home_ / ".aws")) {
    EXPECT_EQ(e.path().filename(), "credentials");
  }
}

TEST_F(FsPlugin, APathPickedInASaveDialogJoinsTheScopeForTheRun) {
  const auto picked = home_ / "private/export.csv";
  // Refused before the dialog runs, so the later success can come only from the pick.
  EXPECT_FALSE(call("write_text_file", {{"path", picked.string()}, {"contents", "a"}}));
  dialogs_->answer = picked.string();
  auto chosen = registry_.invoke("dialog", "save", {{"options", {{"defaultPath", "export.csv"}}}});
  ASSERT_TRUE(chosen);
  EXPECT_TRUE(call("write_text_file", {{"path", picked.string()}, {"contents", "a"}}));
  // Only that file, not its folder.
  EXPECT_FALSE(call("read_text_file", {{"path", (home_ / "private/secret.txt").string()}}));
}

TEST(DialogPlugin, OverTheBridgeAnswersUnavailable) {
  Registry registry;
  // This environment carries no dialog host, and each call must then return an error instead of
  // waiting for an answer.
  register_dialog(registry, Environment{});
  for (const char* call : {"ask", "confirm", "message", "open", "save"}) {
    SCOPED_TRACE(call);
    auto r = registry.invoke("dialog", call, Json::object());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "unavailable: native dialogs need the application window");
  }
}

TEST(OpenerPlugin, OpensOnlyHttpsAddresses) {
  Registry registry;
  register_opener(registry, Environment{});
  // The last address is HTTPS but carries a user name and password, and it is refused with the
  // same message as the other schemes.
  for (const char* url : {"http://example.com", "file:///etc/passwd", "javascript:alert(1)",
                          "https://user:pw@example.com/"}) {
    SCOPED_TRACE(url);
    auto r = registry.invoke("opener", "open_url", {{"url", url}});
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().find("only HTTPS addresses may be opened"), std::string::npos);
  }
}

}  // namespace
}  // namespace nebrix::shell::plugins
