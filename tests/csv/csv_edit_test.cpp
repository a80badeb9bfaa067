// The edit overlay, its commands and the save by rewrite.
#include "brookvault/csv_edit.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "brookvault/csv_index.hpp"
#include "csv_harness.hpp"

using nebrix::Json;
using nebrix::csv_test::Harness;
namespace ce = nebrix::csv_edit;
namespace cs = nebrix::csv_service;

TEST(CsvEdit, CellAndRecordEditsWithTheirRefusals) {
  Harness h;
  auto id = h.open_local(h.dir().write("e.csv", "h1,h2,h3\na,b,c\nd,e,f\n"))["id"];
  // Returns the edit status that csv_set_cell answers with, which one of the checks below reads.
  auto set = [&](std::uint64_t row, std::uint64_t col, const std::string& v) {
    return h.ok("csv_set_cell", {{"id", id}, {"row", row}, {"column", col}, {"value", v}});
  };
  set(0, 1, "x,y");
  EXPECT_EQ(h.ok("csv_get_record", {{"id", id}, {"row", 0}}), "a,\"x,y\",c");
  set(0, 5, "z");
  // Column 5 lies past the three fields of the record, so empty fields 3 and 4 are added before
  // it. The earlier edit of column 1 is kept, as a cell edit builds on the pending record.
  EXPECT_EQ(h.ok("csv_get_record", {{"id", id}, {"row", 0}}), "a,\"x,y\",c,,,z");
  set(1, 0, "say \"hi\"");
  EXPECT_EQ(h.ok("csv_get_record", {{"id", id}, {"row", 1}}), "\"say \"\"hi\"\"\",e,f");
  auto status = set(1, 0, "line\nbreak");
  // The bytes are those of the pending records as they stand now: 13 for a,"x,y",c,,,z and 16 for
  // the second record with its quoted line break. The replaced "say" version no longer counts.
  EXPECT_EQ(status, Json::parse(R"({"editedRows":2,"deletedRows":0,"bytes":29,"full":false})"));
  // Columns 3 and 4 of row 0 are not listed, although the edit added them: they are empty.
  EXPECT_EQ(h.ok("csv_edited_rows", {{"id", id}}),
            Json::parse(R"([{"row":0,"columns":[1,5]},{"row":1,"columns":[0]}])"));
  // A line break that ends the text is dropped; one inside it, outside quotes, is refused below.
  h.ok("csv_set_record", {{"id", id}, {"row", 1}, {"text", "p,q\n"}});
  EXPECT_EQ(h.ok("csv_get_record", {{"id", id}, {"row", 1}}), "p,q");
  EXPECT_EQ(h.err("csv_set_record", {{"id", id}, {"row", 1}, {"text", "p\nq"}}),
            "This value contains a line break outside a quoted field, which would split it into "
            "two rows. Put the value in quotes, or remove the break.");
  EXPECT_EQ(h.err("csv_set_cell", {{"id", id}, {"row", 2}, {"column", 0}, {"value", "v"}}),
            "There is no row 2 in this file.");
  EXPECT_EQ(h.ok("csv_toggle_delete_row", {{"id", id}, {"row", 1}}), true);
  EXPECT_EQ(h.ok("csv_deleted_rows", {{"id", id}}), Json({1}));
  h.ok("csv_revert_row", {{"id", id}, {"row", 1}});
  // Reverting a row leaves its deletion mark; only the second toggle takes that away.
  EXPECT_EQ(h.ok("csv_edit_status", {{"id", id}})["deletedRows"], 1);
  EXPECT_EQ(h.ok("csv_toggle_delete_row", {{"id", id}, {"row", 1}}), false);
  EXPECT_EQ(h.ok("csv_discard_edits", {{"id", id}}),
            Json::parse(R"({"editedRows":0,"deletedRows":0,"bytes":0,"full":false})"));
}

TEST(CsvEdit, OverlayCapacityCountsRecordsAndBytes) {
  cs::EditOverlay o;
  for (std::uint64_t r = 0; r < cs::EditOverlay::max_records; ++r) {
    ASSERT_TRUE(o.set(r, "x").has_value());
  }
  EXPECT_TRUE(o.full());
  EXPECT_EQ(o.set(99999999, "y").error(),
            "Unsaved edits are at capacity (50000 rows / 256 MB). Save your changes to continue "
            "editing.");
  // Row 7 already has an edit, so replacing it is allowed at capacity; only a new row is refused.
  // The new text is three two-byte characters, so the total loses 1 byte and gains 6.
  EXPECT_TRUE(o.set(7, "\xC3\xA9\xC3\xA9\xC3\xA9").has_value());
  EXPECT_EQ(o.bytes, cs::EditOverlay::max_records - 1 + 6);
}

TEST(CsvEdit, SaveRewritesKeepsLineEndingsAndPermissions) {
  Harness h;
  // Row 0 has a line break inside quotes, which must not split it, and the last row has no line
  // ending, which the save must not add.
  auto path = h.dir().write("s.csv", "id,v\r\n1,\"a\nb\"\r\n2,x\r\n3,y\r\n4,last");
  ::chmod(path.c_str(), 0640);
  auto id = h.open_local(path)["id"];
  h.ok("csv_set_cell", {{"id", id}, {"row", 1}, {"column", 1}, {"value", "X"}});
  h.ok("csv_set_cell", {{"id", id}, {"row", 3}, {"column", 1}, {"value", "L"}});
  h.ok("csv_toggle_delete_row", {{"id", id}, {"row", 0}});
  auto [ch, chid] = h.channel();
  EXPECT_EQ(h.ok("csv_save", {{"id", id}, {"onEvent", ch}}), nullptr);
  EXPECT_EQ(nebrix::csv_test::slurp(path), "id,v\r\n2,X\r\n3,y\r\n4,L");
  struct stat st{};
  ::stat(path.c_str(), &st);
  // The save renames a new file over the old one, so the mode stays only if it is carried over.
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  auto msgs = h.messages(chid);
  ASSERT_EQ(msgs.size(), 1u);
  EXPECT_EQ(msgs[0]["type"], "done");
  // The header counts as a written row: it and the three rows left make 4.
  EXPECT_EQ(msgs[0]["rowsWritten"], 4);
  EXPECT_EQ(h.ok("csv_edit_status", {{"id", id}})["editedRows"], 0);
  auto w = h.ok("csv_read_window", {{"id", id}, {"start", 0}, {"limit", 10}, {"columns", {1}}});
  // Rows are numbered again after the save: with old row 0 gone, the edited old row 1 is now row
  // 0.
  EXPECT_EQ(w["columns"][0]["values"], Json({"X", "y", "L"}));
  EXPECT_EQ(h.ok("csv_prefetch_status", {{"id", id}})["indexCached"], true);
  // Nothing left to save: refused, and said on the channel too.
  auto [ch2, chid2] = h.channel();
  EXPECT_EQ(h.err("csv_save", {{"id", id}, {"onEvent", ch2}}), "There is nothing to save.");
  EXPECT_EQ(h.messages(chid2).at(0)["message"], "There is nothing to save.");
  // No temporary file stays behind.
  for (const auto& e : std::filesystem::directory_iterator(h.dir().path())) {
    EXPECT_EQ(e.path().filename().string().find(".tmp-"), std::string::npos);
  }
}

TEST(CsvEdit, SaveRefusesWithoutRoomAndLeavesTheFile) {
  Harness h;
  // 1 MiB exactly: a rewrite needs 17 MB free.
  std::string body = "a\n" + std::string((1 << 20) - 3, 'x') + "\n";
  auto path = h.dir().write("big.csv", body);
  // Built by hand rather than opened through a command, so that save can be given a made-up figure
  // for free space. It needs the path, the edits and an index of the file as it is on disk.
  cs::OpenFile f;
  f.path = path;
  cs::EditOverlay o;
  ASSERT_TRUE(o.set(0, "b").has_value());
  f.edits = o;
  nebrix::csv_index::ScanProgress progress;
  auto index = nebrix::csv_index::build(path, ',', '"', progress);
  ASSERT_TRUE(index.has_value());
  f.index = *index;
  std::atomic<bool> cancel{false};
  nebrix::runtime::Channel none;
  auto sixteen = [](const std::filesystem::path&) {
    // 16 shifted by 20 is 16777216 bytes, which the message words as 16 MB: a MB here is 2^20
    // bytes.
    return std::optional<std::uint64_t>(16u << 20);
  };
  auto r = ce::save(f, cancel, none, sixteen);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(),
            "Not enough free space to save. Writing this file needs about 17 MB free (a temporary "
            "copy is written, then renamed over the original), but only 16 MB is available.");
  EXPECT_EQ(nebrix::csv_test::slurp(path), body);
  auto seventeen = [](const std::filesystem::path&) {
    return std::optional<std::uint64_t>(17u << 20);
  };
  // Exactly the 17 MB asked for is enough; the limit itself is accepted.
  EXPECT_TRUE(ce::save(f, cancel, none, seventeen).has_value());
  f.read_only = true;
  EXPECT_EQ(ce::save(f, cancel, none, seventeen).error(),
            "This file is read-only. Save a local copy before editing it.");
  EXPECT_TRUE(ce::available_space(h.dir().path()).has_value());
}

TEST(CsvEdit, TempPathAndRecordCheck) {
  // The temporary name is hidden by its leading dot and keeps the original name in front, the
  // .tmp- part being what the save test above looks for.
  auto t = ce::temp_path("/d/data.csv").filename().string();
  EXPECT_TRUE(t.starts_with(".data.csv.tmp-")) << t;
  EXPECT_EQ(*ce::validate_record("a,b\r\n", ',', '"'), "a,b");
  EXPECT_EQ(*ce::validate_record("\"a\nb\",c", ',', '"'), "\"a\nb\",c");
  EXPECT_EQ(*ce::validate_record("", ',', '"'), "");
  // Only one line break is taken off the end, so the first of the two remains outside quotes and
  // the record is refused.
  EXPECT_FALSE(ce::validate_record("a\n\n", ',', '"').has_value());
}
