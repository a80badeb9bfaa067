// Every writer of a user's file the shell and the file helpers have, run through one table of what
// may stand at the name (peers/user_file_table.hpp), driven as the page drives it: the fs
// plug-in's write, copy and truncate, save_file_to_disk (which the log export calls too),
// table_export_save and the updater's install. Removing and renaming a link act on the link.
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "app_state.hpp"
#include "brookvault/folder_file_helper.hpp"
#include "brookvault/table_export.hpp"
#include "command_table.hpp"
#include "peers/recording_sink.hpp"
#include "peers/user_file_table.hpp"
#include "platform/shell/plugins.hpp"
#include "platform/shell/updater.hpp"
#include "process_fixture.hpp"

namespace nebrix::shell::plugins {
namespace {

namespace fs = std::filesystem;
namespace nt = nebrix::testing;

// Runs each writer against one case of the shared table per parameter. The helpers reduce a
// writer's outcome to nothing on success or its error text, which is the form the table's check
// takes.
class UserFileDoor : public ::testing::TestWithParam<std::size_t> {
 protected:
  void SetUp() override {
    home_ = fs::path(testing::make_temp_dir());
    data_ = home_ / ".local/share/com.morvenly.nebrix";
    fs::create_directories(data_);
    // uid 65534 enters every folder on the way to the cases.
    for (fs::path p = data_; p != home_.parent_path(); p = p.parent_path()) {
      ::chmod(p.c_str(), 0755);
    }
    // The scope gets both the data folder and the home folder; the cases are laid out in the data
    // folder.
    scope_ = std::make_shared<FsScope>(data_, home_);
    Environment env;
    env.scope = scope_;
    register_fs(registry_, env);
    table_export::register_commands(table_);
  }
  void TearDown() override { fs::remove_all(home_); }

  std::optional<std::string> plugin(const char* call, Json args) {
    auto r = registry_.invoke("fs", call, args);
    return r ? std::nullopt : std::optional<std::string>(r.error());
  }
  // Calls the handler directly, without a request body (the null field). The name must be one that
  // register_commands added, because the entry found is used at once.
  std::optional<std::string> command(std::string_view name, const Json& args) {
    const Command* c = table_.find(name);
    Headers headers;
    Call call{name, args, nullptr, headers, state_, sink_};
    auto r = c->handler(call);
    return r ? std::nullopt : std::optional<std::string>(r.error());
  }
  // GetParam() selects the case, so a test body describes only its writer and the same body runs
  // for each case.
  void run(const nt::UserFileWriter& w) { nt::expect_user_file_case(data_, GetParam(), w); }

  // The 14 bytes that the writers are told to expect as the old content.
  static constexpr const char* old_ = "old,bytes\n1,2\n";
  fs::path home_;
  fs::path data_;
  std::shared_ptr<FsScope> scope_;
  Registry registry_;
  CommandTable table_;
  AppState state_;
  std::shared_ptr<test_peers::RecordingSink> sink_ = std::make_shared<test_peers::RecordingSink>();
};

// The row gives the text an error starts with, the file extension, the old content, two flags and
// the write itself, which receives the path under test.
TEST_P(UserFileDoor, TheFsPluginsWrite_Issue67) {
  run({"plugin:fs|write_text_file: ", "csv", old_, true, false, [&](const fs::path& p) {
         return plugin("write_text_file", {{"path", p.string()}, {"contents", "new,csv\n"}});
       }});
}

TEST_P(UserFileDoor, TheFsPluginsCopy_Issue67) {
  // The source lies in the data folder beside the cases, so the scope covers it as well as the
  // target.
  const fs::path source = data_ / "source.json";
  std::ofstream(source) << "{\"copied\":true}";
  ::chmod(source.c_str(), 0644);
  run({"plugin:fs|copy_file: ", "json", old_, true, false, [&](const fs::path& p) {
         return plugin("copy_file", {{"fromPath", source.string()}, {"toPath", p.string()}});
       }});
}

TEST_P(UserFileDoor, TheFsPluginsTruncate_Issue67) {
  // Truncating to 4 leaves "old," of the old content. The first flag is false here and true for
  // the writers that put down complete new content.
  run({"plugin:fs|truncate: ", "log", old_, false, false,
       [&](const fs::path& p) { return plugin("truncate", {{"path", p.string()}, {"len", 4}}); }});
}

TEST_P(UserFileDoor, SaveFileToDiskAsTheLogExportCallsIt_Issue67) {
  run({"Could not save the file: ", "log", old_, true, false,
       [&](const fs::path& p) -> std::optional<std::string> {
         const std::string text = "{\"line\":1}\n";
         // The span only points into text, which therefore has to live until the call returns.
         auto r = folder_file_helper::save_file_to_disk(
             p.string(),
             std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
         return r ? std::nullopt : std::optional<std::string>(r.error());
       }});
}

TEST_P(UserFileDoor, TableExportSave_Issue67) {
  // Goes through the registered command, so decoding the arguments and formatting the CSV are
  // exercised along with the write.
  const Json data = Json::parse(R"({"headers":["a","b"],"rows":[["1","x"],["2","y"]]})");
  run({"Could not save the file: ", "csv", old_, true, false, [&](const fs::path& p) {
         return command("table_export_save",
                        {{"data", data}, {"format", "csv"}, {"filePath", p.string()}});
       }});
}

// The updater takes the path directly, with neither the plug-in registry nor the scope in between.
TEST_P(UserFileDoor, TheUpdatersInstall_Issue67) {
  run({"Failed to install the update: ", "AppImage", old_, true, false,
       [&](const fs::path& p) -> std::optional<std::string> {
         // The literal is in two pieces because 'E' is a hex digit and would otherwise be read as
         // part of the \x7f escape.
         auto r = updater::replace_file(p,
                                        "\x7f"
                                        "ELF new image");
         return r ? std::nullopt : std::optional<std::string>(r.error());
       }});
}

// Multiplies each test above by the case ids; a case added to the shared table reaches all of
// these writers without a change here.
INSTANTIATE_TEST_SUITE_P(Cases, UserFileDoor, ::testing::ValuesIn(nt::user_file_case_ids()),
                         nt::user_file_case_name);

// A link removed or renamed is the link: the file it names stays where it was, whole.
TEST(UserFileDoorEntries, RemovingOrRenamingALinkActsOnTheLink_Issue67) {
  const fs::path home = testing::make_temp_dir();
  const fs::path data = home / "data";
  fs::create_directories(data);
  auto scope = std::make_shared<FsScope>(data, home);
  Registry registry;
  Environment env;
  env.scope = scope;
  register_fs(registry, env);
  const fs::path file = data / "file.csv";
  std::ofstream(file) << "kept";
  for (const char* call : {"remove", "rename"}) {
    SCOPED_TRACE(call);
    const fs::path link = data / "link.csv";
    // Both passes use the same link name, which works because remove has already taken the link
    // away before the rename pass creates it again.
    fs::create_symlink(file, link);
    const fs::path moved = data / "moved.csv";
    Json args = std::string_view(call) == "remove"
                    ? Json{{"path", link.string()}}
                    : Json{{"oldPath", link.string()}, {"newPath", moved.string()}};
    auto r = registry.invoke("fs", call, args);
    ASSERT_TRUE(r) << r.error();
    // symlink_status looks at the link itself. A plain exists() would follow it and could not tell
    // a missing link from a link with a missing target.
    EXPECT_FALSE(fs::exists(fs::symlink_status(link)));
    EXPECT_EQ(nt::door_slurp(file), "kept");
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(file)));
    if (std::string_view(call) == "rename") {
      // The renamed entry must still be a link with its old target, not a copy of the file's
      // content under the new name.
      EXPECT_TRUE(fs::is_symlink(fs::symlink_status(moved)));
      EXPECT_EQ(fs::read_symlink(moved), file);
    }
  }
  fs::remove_all(home);
}

}  // namespace
}  // namespace nebrix::shell::plugins
