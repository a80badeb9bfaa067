// The CSV viewer's export and save through the table of what may stand at the name
// (peers/user_file_table.hpp), driven as the page drives them.
#include <filesystem>
#include <optional>
#include <string>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "csv_harness.hpp"
#include "peers/export_targets.hpp"
#include "peers/user_file_table.hpp"

namespace {

namespace fs = std::filesystem;
namespace nt = nebrix::testing;
using nebrix::Json;
using nebrix::csv_test::Harness;

class CsvUserFileDoor : public ::testing::TestWithParam<std::size_t> {
 protected:
  // Runs the one case this instance was given, in a directory below the harness's own. GoogleTest
  // builds a new fixture, and so a new harness, for each instance.
  void run(const nt::UserFileWriter& w) {
    const fs::path root = h_.dir().path() / "cases";
    fs::create_directories(root);
    ::chmod(h_.dir().path().c_str(), 0755);
    nt::expect_user_file_case(root, GetParam(), w);
  }
  Harness h_;
  static constexpr const char* old_ = "a,b\n1,2\n3,4\n";
};

TEST_P(CsvUserFileDoor, TheExport_Issue67) {
  // The source lies beside the `cases` directory, not in it, so whatever a case puts at the target
  // name leaves the export's input alone.
  const auto src = h_.dir().write("src.csv", old_);
  ::chmod(src.c_str(), 0644);
  const auto id = h_.open_local(src)["id"];
  const auto to = nt::exporter(h_, "csv_export", id);
  run({"Could not write the export: ", "csv", old_, true, false,
       [&](const fs::path& p) { return to(p, "csv"); }});
}

TEST_P(CsvUserFileDoor, TheViewersSave_Issue67) {
  run({"Could not save the file: ", "csv", old_, false, true,
       [&](const fs::path& p) -> std::optional<std::string> {
         // A save writes back to the file it was opened from, so the case's own path is opened
         // here and there is no separate source.
         auto id = h_.open_local(p)["id"];
         // The edit gives the save a change to write.
         h_.ok("csv_set_cell", {{"id", id}, {"row", 0}, {"column", 1}, {"value", "edited"}});
         return nt::save_to_end(h_, "csv_save", id);
       }});
}

INSTANTIATE_TEST_SUITE_P(Cases, CsvUserFileDoor, ::testing::ValuesIn(nt::user_file_case_ids()),
                         nt::user_file_case_name);

}  // namespace
