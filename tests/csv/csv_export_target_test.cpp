// Export targets that are not regular files, links at the target name, another user's file, and
// zeros written as the file holds them.
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "csv_harness.hpp"
#include "peers/export_targets.hpp"

using nebrix::Json;
using nebrix::csv_test::Harness;
namespace fs = std::filesystem;

namespace {

std::string read_all(const fs::path& p) {
  std::ostringstream out;
  out << std::ifstream(p, std::ios::binary).rdbuf();
  return out.str();
}

}  // namespace

// The whole-file copy and the written rows both refuse, before they open the target.
TEST(CsvExportTarget, ATargetThatIsNotARegularFileIsRefusedAndLeftAsItWas_Issue51) {
  Harness h;
  auto id = h.open_local(h.dir().write("src.csv", "a,b\n1,2\n3,4\n"))["id"];
  nebrix::testing::on_copy_and_rows(
      h, "csv_export", id, {{"columns", {1, 0}}},
      [](const fs::path& dir, bool, const nebrix::testing::ExportTo& run) {
        nebrix::testing::expect_non_regular_targets_refused(dir, {"csv", "jsonl"}, run);
      });
}

TEST(CsvExportTarget, AnotherUsersFileKeepsItsOwnerAndGroup_Issue51) {
  Harness h;
  auto id = h.open_local(h.dir().write("src.csv", "a,b\n1,2\n3,4\n"))["id"];
  nebrix::testing::expect_owner_kept(h.dir().path(), {"csv", "jsonl"},
                                     nebrix::testing::exporter(h, "csv_export", id));
}

// A number cell is written as it stands, so a negative zero keeps its sign, in every spelling.
TEST(CsvExportTarget, NegativeZerosAreWrittenAsTheCellsHoldThem_Issue51) {
  Harness h;
  const std::vector<std::string> cells = {"-0", "-0.0", "-0.0e0", "-0.000", "0", "0.0", "-1.5"};
  std::string bytes = "x,y\n";
  for (std::size_t i = 0; i < cells.size(); ++i) {
    bytes += cells[i] + "," + std::to_string(i) + "\n";
  }
  auto src = h.dir().write("z.csv", bytes);
  auto id = h.open_local(src)["id"];
  const auto out_jsonl = h.dir().path() / "z.jsonl";
  const auto out_csv = h.dir().path() / "z-rows.csv";
  auto run = nebrix::testing::exporter(h, "csv_export", id, {{"columns", {0}}});
  ASSERT_EQ(run(out_jsonl, "jsonl").value_or("done"), "done");
  ASSERT_EQ(run(out_csv, "csv").value_or("done"), "done");

  std::string want_jsonl;
  std::string want_csv;
  for (const auto& c : cells) {
    want_jsonl += "{\"x\":" + c + "}\n";
    want_csv += c + "\n";
  }
  EXPECT_EQ(read_all(out_jsonl), want_jsonl);
  EXPECT_EQ(read_all(out_csv), want_csv);
}

// A save rewrites another user's file by rename: it stays theirs, as an export onto it does.
TEST(CsvExportTarget, ASaveKeepsAnotherUsersFileTheirs_Issue51) {
  Harness h;
  const auto path = h.dir().write("theirs.csv", "a,b\n1,2\n3,4\n");
  nebrix::testing::expect_save_keeps_owner(path, [&]() -> std::optional<std::string> {
    auto id = h.open_local(path)["id"];
    h.ok("csv_set_cell", {{"id", id}, {"row", 0}, {"column", 1}, {"value", "edited"}});
    return nebrix::testing::save_to_end(h, "csv_save", id);
  });
}

namespace {

std::string numbered_rows(int rows) {
  std::string bytes = "a,b\n";
  for (int i = 0; i < rows; ++i) {
    bytes += std::to_string(i) + "," + std::to_string(i * 7) + "\n";
  }
  return bytes;
}

}  // namespace

// On the copy and on the written rows alike: a link is followed to the file it names.
TEST(CsvExportTarget, ALinkAtTheNameIsFollowedAndADanglingOneRefused_Issue67) {
  Harness h;
  auto id = h.open_local(h.dir().write("src.csv", "a,b\n1,2\n3,4\n"))["id"];
  nebrix::testing::on_copy_and_rows(
      h, "csv_export", id, {{"columns", {1, 0}}},
      [](const fs::path& dir, bool, const nebrix::testing::ExportTo& run) {
        nebrix::testing::expect_links_followed(dir, {"csv", "jsonl"}, run);
      });
}

TEST(CsvExportTarget, ANameSwappedBetweenAFileAndALinkToAPipeNeverFeedsThePipe_Issue55) {
  Harness h;
  auto id = h.open_local(h.dir().write("src.csv", numbered_rows(20000)))["id"];
  nebrix::testing::on_copy_and_rows(
      h, "csv_export", id, {{"columns", {1, 0}}},
      [](const fs::path& dir, bool whole, const nebrix::testing::ExportTo& run) {
        nebrix::testing::expect_swap_race_harmless(dir, whole ? "csv" : "jsonl", run);
      });
}

// Every spelling of the file being read is refused before anything is written, by the whole-file
// copy and the written rows alike, in the one sentence every viewer's export gives.
TEST(CsvExportTarget, TheFileBeingExportedIsNeverItsTarget_Issue63) {
  Harness h;
  const std::string text = "a,b\n1,\"x,y\"\n";
  const auto src = h.dir().write("src.csv", text);
  fs::create_symlink(src, h.dir().path() / "link.csv");
  fs::create_hard_link(src, h.dir().path() / "hard.csv");
  auto id = h.open_local(src)["id"];
  for (const fs::path& target : {src, h.dir().path() / "." / "src.csv", h.dir().path() / "link.csv",
                                 h.dir().path() / "hard.csv"}) {
    for (const Json& kind :
         {Json{{"format", "csv"}}, Json{{"format", "jsonl"}, {"columns", {1, 0}}}}) {
      SCOPED_TRACE(target.string() + " " + kind.dump());
      Json options = kind;
      options["path"] = target.string();
      auto [ref, ch] = h.channel();
      EXPECT_EQ(h.err("csv_export", {{"id", id}, {"options", options}, {"onEvent", ref}}),
                "Could not write the export: that is the file being exported. Choose another "
                "name.");
      EXPECT_EQ(h.messages(ch).back()["type"], "failed");
      EXPECT_EQ(read_all(src), text);
    }
  }
  EXPECT_TRUE(fs::is_symlink(h.dir().path() / "link.csv"));
}
