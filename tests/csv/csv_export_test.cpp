// Streamed export to CSV and typed JSON Lines, re-read by DuckDB.
#include "brookvault/csv_export.hpp"

#include <filesystem>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "csv_harness.hpp"
#include "peers/export_modes.hpp"

using nebrix::Json;
using nebrix::csv_test::Harness;
namespace cx = nebrix::csv_export;

// An unquoted result must be a number JSON itself accepts, so a leading zero, a plus sign or a
// bare trailing dot keeps the cell a string. The 30-digit value is valid JSON too, but stays
// quoted because a reader that stores numbers as doubles would round it. Blank and absent cells
// both give null, while the text "null" stays a string and so can be told from them.
TEST(CsvExport, JsonValuesAreTyped) {
  for (const auto& [cell, want] : std::vector<std::pair<std::optional<std::string>, std::string>>{
           {" 42 ", "42"},
           {"007", "\"007\""},
           {"123456789012345678901234567890", "\"123456789012345678901234567890\""},
           {"-1.5e3", "-1.5e3"},
           {"+5", "\"+5\""},
           {"2.", "\"2.\""},
           {"TRUE", "true"},
           {"yes", "\"yes\""},
           {"   ", "null"},
           {"null", "\"null\""},
           {"a\"b\n", "\"a\\\"b\\n\""},
           {std::nullopt, "null"}}) {
    SCOPED_TRACE(cell.value_or("<none>"));
    EXPECT_EQ(cx::json_value(cell), want);
  }
}

TEST(CsvExport, ExportsReadBackByDuckDb) {
  Harness h;
  std::string bytes = "id,name,n\n";
  for (int i = 0; i < 12000; ++i) {
    // Row 0 becomes 0,"n, 0""q", with an empty last cell: the comma and the doubled quote make the
    // name need quoting, and every fifth n is blank.
    bytes += std::to_string(i) + ",\"n, " + std::to_string(i % 7) + "\"\"q\"," +
             (i % 5 == 0 ? "" : std::to_string(i * 3)) + "\n";
  }
  auto src = h.dir().write("src.csv", bytes);
  auto id = h.open_local(src)["id"];
  h.ok("csv_set_cell", {{"id", id}, {"row", 2}, {"column", 1}, {"value", "edited"}});
  h.ok("csv_toggle_delete_row", {{"id", id}, {"row", 3}});

  auto out_csv = h.dir().path() / "out.csv";
  auto [ch, chid] = h.channel();
  h.ok("csv_export",
       {{"id", id},
        {"options",
         {{"format", "csv"}, {"path", out_csv.string()}, {"columns", {2, 1}}, {"header", true}}},
        {"onEvent", ch}});
  auto msgs = h.messages(chid);
  ASSERT_EQ(msgs.size(), 3u);  // progress at 5000 and 10000, then done
  EXPECT_EQ(msgs[0]["type"], "progress");
  EXPECT_EQ(msgs[2]["type"], "done");
  // 12000 source rows less the deleted row 3.
  EXPECT_EQ(msgs[2]["rowsWritten"], 11999);
  EXPECT_EQ(msgs[2]["fastPath"], false);
  // Columns are looked up by header name, so the swapped order {2, 1} does not matter to the
  // query.
  NEBRIX_NEED_DUCKDB(
      csv_rows, h.dir(),
      "select count(*) as n, count(n) as nn, cast(max(case when name = 'edited' then 1 "
      "else 0 end) as varchar) as e, min(name) as first from read_csv('" +
          out_csv.string() + "', header=true, all_varchar=true)");
  EXPECT_EQ(csv_rows[0]["n"], "11999");
  EXPECT_EQ(csv_rows[0]["e"], "1");
  // Every other name starts with "n", so the edited cell sorts first as text.
  EXPECT_EQ(csv_rows[0]["first"], "edited");

  auto out_jsonl = h.dir().path() / "out.jsonl";
  auto [ch2, chid2] = h.channel();
  // rowEnd is inclusive: 0 to 9 spans ten rows, and the still deleted row 3 leaves nine.
  h.ok("csv_export",
       {{"id", id},
        {"options",
         {{"format", "jsonl"}, {"path", out_jsonl.string()}, {"rowStart", 0}, {"rowEnd", 9}}},
        {"onEvent", ch2}});
  NEBRIX_NEED_DUCKDB(json_rows, h.dir(),
                     "select typeof(n) as t, count(*) as c, sum(n) as s from read_json('" +
                         out_jsonl.string() + "', format='newline_delimited') group by 1");
  ASSERT_EQ(json_rows.size(), 1u);  // numbers stay numbers, blanks become null
  EXPECT_EQ(json_rows[0]["c"], "9");
  auto lines = nebrix::csv_test::slurp(out_jsonl);
  // Pins the exact bytes of row 0: the id is unquoted, the CSV's doubled quote turns into a
  // backslash escape, and the blank n is null.
  EXPECT_TRUE(lines.starts_with("{\"id\":0,\"name\":\"n, 0\\\"q\",\"n\":null}\n")) << lines;

  // A whole unedited export is a copy of the file.
  h.ok("csv_discard_edits", {{"id", id}});
  // Comparing with the original bytes relies on the discard just above; a pending edit or deletion
  // would make the output differ.
  auto copy = h.dir().path() / "copy.csv";
  auto [ch3, chid3] = h.channel();
  h.ok("csv_export", {{"id", id},
                      {"options", {{"format", "csv"}, {"path", copy.string()}, {"header", true}}},
                      {"onEvent", ch3}});
  EXPECT_EQ(h.messages(chid3).back()["fastPath"], true);
  EXPECT_EQ(nebrix::csv_test::slurp(copy), bytes);

  // The file being read is never the target.
  auto [ch4, chid4] = h.channel();
  // A JSON Lines export cannot be a plain copy, so this checks the refusal for written rows. It is
  // reported twice, as the command's error and as the last channel message.
  auto err = h.err(
      "csv_export",
      {{"id", id}, {"options", {{"format", "jsonl"}, {"path", src.string()}}}, {"onEvent", ch4}});
  EXPECT_TRUE(err.starts_with("Could not write the export: ")) << err;
  EXPECT_EQ(nebrix::csv_test::slurp(src), bytes);
  EXPECT_EQ(h.messages(chid4).back()["type"], "failed");
}

// The steps build on each other: the deletion of row 3 and later the filter stay in force for the
// checks after them.
TEST(CsvExport, RowSelectionRules) {
  Harness h;
  std::string bytes = "a\n";
  for (int i = 0; i < 10; ++i) {
    bytes += std::to_string(i) + "\n";
  }
  auto id = h.open_local(h.dir().write("s.csv", bytes))["id"];
  // The lock lasts for one call only, so the commands between the checks run without it.
  auto rows = [&](const Json& options) {
    auto o = nebrix::json_io::decode<cx::ExportOptions>(options);
    EXPECT_TRUE(o.has_value()) << (o ? "" : o.error());
    std::lock_guard lock(h.state().csv_files.mu);
    return cx::selected_rows(h.state().csv_files.files.at(id), *o);
  };
  using V = std::vector<std::uint64_t>;
  // A start beyond the end selects nothing and is not an error.
  EXPECT_EQ(rows({{"format", "csv"}, {"path", "x"}, {"rowStart", 10}, {"rowEnd", 5}}), V{});
  // The largest end is cut to the last row, 9. Computing end + 1 would wrap to 0 and lose both
  // rows.
  EXPECT_EQ(rows({{"format", "csv"},
                  {"path", "x"},
                  {"rowStart", 8},
                  {"rowEnd", std::numeric_limits<std::uint64_t>::max()}}),
            (V{8, 9}));
  h.ok("csv_toggle_delete_row", {{"id", id}, {"row", 3}});
  // An explicit list comes back sorted and without repeats, and row 40 is dropped as out of range.
  // Row 3 is kept although deleted, whereas the range below skips it.
  EXPECT_EQ(rows({{"format", "csv"}, {"path", "x"}, {"rows", {5, 3, 5, 40}}}), (V{3, 5}));
  EXPECT_EQ(rows({{"format", "csv"}, {"path", "x"}, {"rowEnd", 4}}), (V{0, 1, 2, 4}));
  h.ok("csv_filter_rows", {{"id", id}, {"rows", {2, 7, 9}}});
  // With matchesOnly the range counts positions among the matches {2, 7, 9}, so position 1 is row
  // 7. Read as a row number, 1 would match nothing.
  EXPECT_EQ(rows({{"format", "jsonl"},
                  {"path", "x"},
                  {"matchesOnly", true},
                  {"rowStart", 1},
                  {"rowEnd", 1}}),
            (V{7}));
  EXPECT_FALSE(nebrix::json_io::decode<cx::ExportOptions>(Json{{"format", "xml"}, {"path", "x"}}));
  // Only the 11 characters of the prefix are compared; the rest of the name is left open.
  EXPECT_EQ(h.ok("csv_suggest_filename", {{"id", id}, {"format", "jsonl"}, {"matchesOnly", true}})
                .get<std::string>()
                .substr(0, 11),
            "s-filtered-");
}

// The flag is already set when the run starts, so no row is written, yet the file exists and the
// result is a success marked cancelled.
TEST(CsvExport, CancelKeepsWhatWasWritten) {
  Harness h;
  auto id = h.open_local(h.dir().write("c.csv", "a\n1\n2\n3\n"))["id"];
  // Held to the end of the test, because f refers into the shared map and run is called directly
  // on it.
  std::lock_guard lock(h.state().csv_files.mu);
  auto& f = h.state().csv_files.files.at(id);
  cx::ExportOptions o;
  o.format = cx::ExportFormat::jsonl;
  o.path = (h.dir().path() / "c.jsonl").string();
  std::atomic<bool> cancel{true};
  auto r = cx::run(f, o, cancel, nebrix::runtime::Channel());
  ASSERT_TRUE(r.has_value());
  EXPECT_TRUE(r->cancelled);
  EXPECT_EQ(r->rows_written, 0u);
  EXPECT_TRUE(std::filesystem::exists(o.path));
}

// An export is a file the user asked for: it gets the mode any new file gets in that folder,
// whether its bytes are copied or written, never the source's; an existing one keeps its own
// permission bits, never setuid, setgid or sticky.
TEST(CsvExport, ANewExportGetsTheCreationModeAndAnOldOneItsOwnPlainBits_Issue43_Issue47) {
  Harness h;
  auto src = h.dir().write("src.csv", "a,b\n1,2\n3,4\n");
  // Under a common umask such as 022 a new file gets 0644, so an export that took over the
  // source's 0600 would show.
  ASSERT_EQ(::chmod(src.c_str(), 0600), 0);
  auto id = h.open_local(src)["id"];
  auto run = [&](const std::filesystem::path& out, const char* format) {
    auto [ch, ch_id] = h.channel();
    h.ok("csv_export",
         {{"id", id}, {"options", {{"path", out.string()}, {"format", format}}}, {"onEvent", ch}});
    EXPECT_EQ(h.messages(ch_id).back()["type"], "done");
  };
  nebrix::testing::expect_export_modes(h.dir().path(), {"csv", "jsonl"}, run);
}
