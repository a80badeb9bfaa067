// The Parquet viewer's export, save and Save As through the table of what may stand at the name
// (peers/user_file_table.hpp), driven as the page drives them.
#include <filesystem>
#include <optional>
#include <string>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "parquet_harness.hpp"
#include "peers/export_targets.hpp"
#include "peers/user_file_table.hpp"

namespace {

namespace fs = std::filesystem;
namespace nt = nebrix::testing;
using nebrix::Json;
using nebrix::parquet_test::Harness;

class ParquetUserFileDoor : public ::testing::TestWithParam<std::size_t> {
 protected:
  void SetUp() override {
    ::chmod(h_.dir().path().c_str(), 0755);
    src_ = nebrix::parquet_test::sample(h_.dir(), "src.parquet", 40, 20);
    ::chmod(src_.c_str(), 0644);
    old_ = nt::door_slurp(src_);
  }
  void run(const nt::UserFileWriter& w) {
    if (old_.empty()) {
      GTEST_SKIP() << "no DuckDB to write the sample";
    }
    const fs::path root = h_.dir().path() / "cases";
    fs::create_directories(root);
    nt::expect_user_file_case(root, GetParam(), w);
  }
  // An edit of the open file `id` saved (to `dest` when given): its error, or nothing when done.
  std::optional<std::string> edit_and_save(const std::string& id,
                                           const std::optional<fs::path>& dest) {
    h_.ok("parquet_set_cell", {{"id", id}, {"row", 1}, {"column", 1}, {"value", "edited"}});
    Json args = {{"id", id}};
    if (dest) {
      args["dest"] = dest->string();
    }
    Json saved = h_.run("parquet_save", args);
    if (saved["type"] != "done") {
      return saved.value("message", saved.dump());
    }
    return std::nullopt;
  }
  Harness h_;
  fs::path src_;
  std::string old_;
};

TEST_P(ParquetUserFileDoor, TheExport_Issue67) {
  const auto id = h_.open_local(src_)["id"];
  const auto to = nt::exporter(h_, "parquet_export", id);
  run({"Could not write the export: ", "parquet", old_, true, false,
       [&](const fs::path& p) { return to(p, "parquet"); }});
}

TEST_P(ParquetUserFileDoor, TheViewersSave_Issue67) {
  run({"Could not save the file: ", "parquet", old_, false, true,
       [&](const fs::path& p) { return edit_and_save(h_.open_local(p)["id"], std::nullopt); }});
}

TEST_P(ParquetUserFileDoor, TheSaveAs_Issue67) {
  run({"Could not save the file: ", "parquet", old_, true, false,
       [&](const fs::path& p) { return edit_and_save(h_.open_local(src_)["id"], p); }});
}

// Opening a file sweeps the temporaries a save of it stopped by a crash left, as the CSV and
// JSON Lines viewers' opens do; a temporary of another name stays.
TEST(ParquetUserFileDoorOpen, OpeningAFileSweepsItsStaleTemporaries_Issue67) {
  Harness h;
  const auto file = nebrix::parquet_test::sample(h.dir(), "swept.parquet", 10, 10);
  if (!fs::exists(file)) {
    GTEST_SKIP() << "no DuckDB to write the sample";
  }
  const std::string stale = nt::user_file_detail::stale_temporary_of(file);
  const std::string other = nt::user_file_detail::stale_temporary_of(h.dir().path() / "other");
  h.open_local(file);
  const auto names = nt::door_names_in(h.dir().path());
  EXPECT_FALSE(names.contains(stale));
  EXPECT_TRUE(names.contains(other));
}

INSTANTIATE_TEST_SUITE_P(Cases, ParquetUserFileDoor, ::testing::ValuesIn(nt::user_file_case_ids()),
                         nt::user_file_case_name);

}  // namespace
