// The JSON Lines viewer's export and save through the table of what may stand at the name
// (peers/user_file_table.hpp), driven as the page drives them.
#include <filesystem>
#include <optional>
#include <string>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "jsonl_harness.hpp"
#include "peers/export_targets.hpp"
#include "peers/user_file_table.hpp"

namespace {

namespace fs = std::filesystem;
namespace nt = nebrix::testing;
using nebrix::Json;
using nebrix::jsonl_test::Harness;

// Holds what both tests share: GetParam() picks one case of the table, and googletest builds a new
// fixture, so a new Harness and directory, for every case.
class JsonlUserFileDoor : public ::testing::TestWithParam<std::size_t> {
 protected:
  void run(const nt::UserFileWriter& w) {
    const fs::path root = h_.dir().path() / "cases";
    fs::create_directories(root);
    ::chmod(h_.dir().path().c_str(), 0755);
    nt::expect_user_file_case(root, GetParam(), w);
  }
  Harness h_;
  static constexpr const char* old_ = "{\"a\":1}\n{\"a\":2}\n";
};

TEST_P(JsonlUserFileDoor, TheExport_Issue67) {
  // Lies beside `cases`, not in it, so the source stays apart from the directory handed to the
  // table.
  const auto src = h_.dir().write("src.jsonl", old_);
  ::chmod(src.c_str(), 0644);
  const auto id = h_.open_local(src)["id"];
  const auto to = nt::exporter(h_, "jsonl_export", id);
  run({"Could not write the export: ", "jsonl", old_, true, false,
       [&](const fs::path& p) { return to(p, "jsonl"); }});
}

TEST_P(JsonlUserFileDoor, TheViewersSave_Issue67) {
  run({"Could not save the file: ", "jsonl", old_, false, true,
       [&](const fs::path& p) -> std::optional<std::string> {
         // Opened inside the callback because the save is given only an id, no path: it must come
         // from opening the very name under test.
         auto id = h_.open_local(p)["id"];
         // Row 0 is the first line: over old_, the edit gives {"a":10} and leaves {"a":2}.
         h_.ok("jsonl_set_line", {{"id", id}, {"row", 0}, {"text", "{\"a\":10}"}});
         return nt::save_to_end(h_, "jsonl_save", id);
       }});
}

INSTANTIATE_TEST_SUITE_P(Cases, JsonlUserFileDoor, ::testing::ValuesIn(nt::user_file_case_ids()),
                         nt::user_file_case_name);

}  // namespace
