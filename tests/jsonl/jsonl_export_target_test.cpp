// Export targets that are not regular files, links at the target name, another user's file, and
// zeros written as the file holds them.
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <tuple>

#include <gtest/gtest.h>

#include "jsonl_harness.hpp"
#include "peers/export_targets.hpp"

using nebrix::Json;
using nebrix::jsonl_test::Harness;
namespace fs = std::filesystem;

namespace {

std::string read_all(const fs::path& p) {
  std::ostringstream out;
  out << std::ifstream(p, std::ios::binary).rdbuf();
  return out.str();
}

}  // namespace

// The whole-file copy and the written rows both refuse, before anything is staged.
TEST(JsonlExportTarget, ATargetThatIsNotARegularFileIsRefusedAndLeftAsItWas_Issue51) {
  Harness h;
  auto id =
      h.open_local(h.dir().write("src.jsonl", "{\"a\":1,\"b\":2}\n{\"a\":3,\"b\":4}\n"))["id"];
  nebrix::testing::on_copy_and_rows(
      h, "jsonl_export", id, {{"columns", {1}}},
      [](const fs::path& dir, bool, const nebrix::testing::ExportTo& run) {
        nebrix::testing::expect_non_regular_targets_refused(dir, {"jsonl", "csv"}, run);
      });
}

TEST(JsonlExportTarget, AnotherUsersFileKeepsItsOwnerAndGroup_Issue51) {
  Harness h;
  auto id =
      h.open_local(h.dir().write("src.jsonl", "{\"a\":1,\"b\":2}\n{\"a\":3,\"b\":4}\n"))["id"];
  nebrix::testing::expect_owner_kept(h.dir().path(), {"jsonl", "csv"},
                                     nebrix::testing::exporter(h, "jsonl_export", id));
}

// Values are copied as the line spells them: a negative zero keeps its sign on every path (the
// whole-file copy, chosen columns, an edited line, CSV).
TEST(JsonlExportTarget, NegativeZerosAreWrittenAsTheLinesHoldThem_Issue51) {
  Harness h;
  const std::string lines =
      "{\"x\":-0.0,\"y\":-0}\n{\"x\":-0e0,\"y\":-0.000}\n{\"x\":0.0,\"y\":[-0.0,{\"z\":-0}]}\n";
  auto info = h.open_local(h.dir().write("z.jsonl", lines));
  const Json id = info["id"];
  const auto x = nebrix::jsonl_test::column(info, "x");
  const auto y = nebrix::jsonl_test::column(info, "y");
  const auto whole = h.dir().path() / "whole.jsonl";
  const auto chosen = h.dir().path() / "chosen.jsonl";
  const auto csv = h.dir().path() / "z.csv";
  auto all = nebrix::testing::exporter(h, "jsonl_export", id);
  auto both = nebrix::testing::exporter(h, "jsonl_export", id, {{"columns", {y, x}}});
  ASSERT_EQ(all(whole, "jsonl").value_or("done"), "done");
  EXPECT_EQ(read_all(whole), lines);

  h.ok("jsonl_set_line", {{"id", id}, {"row", 1}, {"text", "{\"x\":-0.0E+0,\"y\":-0}"}});
  ASSERT_EQ(both(chosen, "jsonl").value_or("done"), "done");
  ASSERT_EQ(both(csv, "csv").value_or("done"), "done");
  EXPECT_EQ(read_all(chosen),
            "{\"y\":-0,\"x\":-0.0}\n{\"y\":-0,\"x\":-0.0E+0}\n"
            "{\"y\":[-0.0,{\"z\":-0}],\"x\":0.0}\n");
  EXPECT_EQ(read_all(csv), "-0,-0.0\n-0,-0.0E+0\n\"[-0.0,{\"\"z\"\":-0}]\",0.0\n");
}

// A save rewrites another user's file by rename: it stays theirs, as an export onto it does.
TEST(JsonlExportTarget, ASaveKeepsAnotherUsersFileTheirs_Issue51) {
  Harness h;
  const auto path = h.dir().write("theirs.jsonl", "{\"a\":1}\n{\"a\":2}\n");
  nebrix::testing::expect_save_keeps_owner(path, [&]() -> std::optional<std::string> {
    auto id = h.open_local(path)["id"];
    h.ok("jsonl_set_line", {{"id", id}, {"row", 0}, {"text", "{\"a\":10}"}});
    return nebrix::testing::save_to_end(h, "jsonl_save", id);
  });
}

// On the copy and on the written rows alike: a link is followed to the file it names.
TEST(JsonlExportTarget, ALinkAtTheNameIsFollowedAndADanglingOneRefused_Issue67) {
  Harness h;
  auto id =
      h.open_local(h.dir().write("src.jsonl", "{\"a\":1,\"b\":2}\n{\"a\":3,\"b\":4}\n"))["id"];
  nebrix::testing::on_copy_and_rows(
      h, "jsonl_export", id, {{"columns", {1}}},
      [](const fs::path& dir, bool, const nebrix::testing::ExportTo& run) {
        nebrix::testing::expect_links_followed(dir, {"jsonl", "csv"}, run);
      });
}

TEST(JsonlExportTarget, ANameSwappedBetweenAFileAndALinkToAPipeNeverFeedsThePipe_Issue55) {
  Harness h;
  std::string bytes;
  for (int i = 0; i < 20000; ++i) {
    bytes += "{\"a\":" + std::to_string(i) + ",\"b\":\"row " + std::to_string(i) + "\"}\n";
  }
  auto id = h.open_local(h.dir().write("src.jsonl", bytes))["id"];
  nebrix::testing::on_copy_and_rows(
      h, "jsonl_export", id, {{"columns", {1}}},
      [](const fs::path& dir, bool whole, const nebrix::testing::ExportTo& run) {
        nebrix::testing::expect_swap_race_harmless(dir, whole ? "jsonl" : "csv", run);
      });
}
