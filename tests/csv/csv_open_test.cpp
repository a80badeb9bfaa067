// Opening, windows, cells and records, checked against DuckDB on generated RFC 4180 files.
#include <random>

#include <gtest/gtest.h>

#include "csv_harness.hpp"

using nebrix::Json;
using nebrix::csv_test::Harness;

namespace {

// The count of data records is kept apart from the bytes because it can't be had by counting line
// feeds: the header adds one, and a quoted name such as `del\nta` adds another inside its record.
struct Generated {
  std::string bytes;
  std::size_t rows = 0;
};

// RFC 4180 data: quoted line breaks and delimiters, doubled quotes, empty cells, CRLF or LF.
Generated generate(std::uint64_t seed, std::size_t rows, bool crlf, bool bom) {
  // The engine is seeded by the caller, so a failing case can be run again on the same bytes.
  std::mt19937_64 rng(seed);
  const std::string eol = crlf ? "\r\n" : "\n";
  // Each name stresses a different rule: the delimiter, a quote, a line feed, a space, no text, a
  // multi-byte character, and quotes at both ends, which are written as `"""quoted"""`.
  static const char* names[] = {"alpha", "be,ta", "ga\"mma",    "del\nta", "eps ilon",
                                "",      "ζeta",  "\"quoted\"", "x"};
  Generated g;
  g.rows = rows;
  if (bom) {
    g.bytes += "\xEF\xBB\xBF";
  }
  g.bytes += "id,name,score,flag" + eol;
  for (std::size_t i = 0; i < rows; ++i) {
    std::string name = names[rng() % std::size(names)];
    std::string field = name;
    // Names with a comma, a quote or a line feed must be quoted to stay one cell. About one in
    // seven of the others is quoted as well, so plain and empty cells occur in both forms. No name
    // holds a carriage return, so the search need not include it.
    if (name.find_first_of(",\"\n") != std::string::npos || rng() % 7 == 0) {
      field = "\"";
      // Doubling keeps an inner quote from closing the field: `ga"mma` is written as `"ga""mma"`.
      for (char c : name) {
        field += c;
        if (c == '"') {
          field += '"';
        }
      }
      field += "\"";
    }
    std::string score =
        rng() % 6 == 0 ? "" : std::to_string(rng() % 1000) + "." + std::to_string(rng() % 10);
    std::string flag = rng() % 2 ? "true" : "false";
    // The id is the record's position in the file, which lets a query sort the rows back into file
    // order.
    g.bytes += std::to_string(i) + "," + field + "," + score + "," + flag + eol;
  }
  return g;
}

// all_varchar makes DuckDB hand back each cell's text instead of a parsed value, so `7.0` can't
// turn into another spelling before the comparison. The scan is kept on one thread because
// DuckDB's parallel reader does not combine null_padding with line breaks inside quotes.
std::string read_csv_sql(const std::filesystem::path& p) {
  return "read_csv('" + p.string() +
         "', header=true, delim=',', quote='\"', escape='\"', all_varchar=true, "
         "null_padding=true, parallel=false)";
}

}  // namespace

TEST(CsvOpen, RecordCountsAndCellsMatchDuckDb) {
  struct Case {
    std::string name;
    std::uint64_t seed;
    std::size_t rows;
    bool crlf;
    bool bom;
  };
  for (const auto& c : std::vector<Case>{{"lf", 1, 700, false, false},
                                         {"crlf", 2, 1500, true, false},
                                         {"bom", 3, 300, false, true}}) {
    SCOPED_TRACE(c.name);
    Harness h;
    auto g = generate(c.seed, c.rows, c.crlf, c.bom);
    auto path = h.dir().write(c.name + ".csv", g.bytes);
    // The cast matters: sorted as text, id 10 would come before id 2, and rows[n] would no longer
    // be record n of the file.
    NEBRIX_NEED_DUCKDB(rows, h.dir(),
                       "select * from " + read_csv_sql(path) + " order by cast(id as bigint)");
    auto info = h.open_local(path);
    ASSERT_EQ(info["numRows"], rows.size());
    EXPECT_EQ(info["hasHeader"], true);
    EXPECT_EQ(info["columns"].size(), 4u);
    EXPECT_EQ(info["columns"][0]["name"], "id");  // the byte-order mark is not part of the name
    EXPECT_EQ(info["columns"][0]["family"], "integer");
    // Page through the whole file in windows and compare every cell.
    std::size_t seen = 0;
    // The next window starts after the rows really returned, not after the 97 asked for, so the
    // last, shorter one needs no special case: 700 rows are seven windows of 97 and one of 21.
    while (seen < rows.size()) {
      auto w =
          h.ok("csv_read_window",
               {{"id", info["id"]}, {"start", seen}, {"limit", 97}, {"columns", {0, 1, 2, 3}}});
      // An empty window would leave `seen` where it is and the loop would never end, so this has
      // to stop the test.
      ASSERT_GT(w["len"].get<std::size_t>(), 0u);
      for (std::size_t i = 0; i < w["len"].get<std::size_t>(); ++i) {
        const Json& want = rows[seen + i];
        std::size_t col = 0;
        for (const char* key : {"id", "name", "score", "flag"}) {
          const Json& got = w["columns"][col++]["values"][i];
          // DuckDB may report an empty cell as null, while the window gives an empty string; both
          // are compared as empty text.
          std::string expect = want[key].is_null() ? "" : want[key].get<std::string>();
          ASSERT_EQ(got, expect) << "row " << seen + i << " column " << key;
        }
      }
      seen += w["len"].get<std::size_t>();
    }
    EXPECT_EQ(seen, rows.size());
  }
}

// The open's answer is written as text, its columns one at a time: it is the file's facts as
// their record's codec writes them, key order too, also when the file's name and its header hold
// JSON's own characters.
TEST(CsvOpen, TheOpensAnswerIsItsFactsRecordWrittenAsText_Issue68) {
  Harness h;
  for (const std::string name : {"plain.csv", "a\"columns\":[]b.csv", "q\"uote[]{}.csv"}) {
    SCOPED_TRACE(name);
    // The header's names hold doubled quotes, a backslash and a line break, which JSON has to
    // escape. Below it the second column holds `2` and then `true`, so its type is a mix.
    const auto path =
        h.dir().write(name, "\"x\"\"columns\"\":[]\",b\\,\"c\nd\"\n1,2,3\n,true,4.5\n");
    auto reply = h.call("csv_open", {{"source", {{"kind", "local"}, {"path", path.string()}}}});
    ASSERT_TRUE(reply.has_value()) << reply.error();
    // std::get throws on the wrong alternative, so the test must stop here if the reply is not
    // text.
    ASSERT_TRUE(std::holds_alternative<nebrix::JsonText>(*reply));
    const std::string& text = std::get<nebrix::JsonText>(*reply).text;
    // The parsed copy supplies the id, indexCached and elapsedMs for the expected record. The byte
    // comparison therefore proves how these three are written, not that their values are right.
    const Json info = Json::parse(text);
    nebrix::csv_service::OpenFile file;
    {
      // The lock covers just the lookup and the snapshot; encoding and comparing then work on the
      // local `file` after it is released.
      const std::lock_guard lock(h.state().csv_files.mu);
      file = nebrix::csv_service::snapshot(
          h.state().csv_files.files.at(info["id"].get<std::string>()));
    }
    // Byte for byte: the page gets the same text as the record's codec would write.
    EXPECT_EQ(text, nebrix::json_io::encode(
                        nebrix::csv_service::file_info(info["id"].get<std::string>(), file,
                                                       info["indexCached"].get<bool>(),
                                                       info["elapsedMs"].get<std::uint32_t>()))
                        .dump());
    // The file shows the integer first and the boolean second, so the joined types do not follow
    // the order in which they were met.
    EXPECT_EQ(info["columns"][1]["dataType"], "boolean | integer");
    ASSERT_EQ(info["columns"].size(), 3u);
    EXPECT_EQ(info["columns"][0]["name"], "x\"columns\":[]");
    EXPECT_EQ(info["name"], name);
  }
}

// A wide file's columns are kept by their bytes, and its sample is the one every file gets (by
// records and bytes): every column of a record of more than 64 Ki fields is named and classified.
TEST(CsvOpen, AWideFileIsSampledAndTypedLikeANarrowOne_Issue68) {
  Harness h;
  const std::size_t wide = (std::size_t{64} << 10) + 300;
  struct Case {
    std::string label;
    std::size_t columns;
    std::size_t rows;
    bool header;
    std::uint64_t sampled;  // records the sample classifies
  };
  // The first case alone has more rows than are sampled, 1,000 of 1,500. In the others the two
  // counts are equal, so a sample cut short by the width of the records would fail here.
  for (const auto& c :
       std::vector<Case>{{"narrow", 8, 1500, true, 1000},
                         {"1,000 columns", 1000, 300, true, 300},
                         {"one record of many fields", wide, 1, false, 1},
                         {"a header and 3 records of many fields", wide, 3, true, 3}}) {
    SCOPED_TRACE(c.label);
    std::string bytes;
    const auto line = [&](auto&& field) {
      for (std::size_t i = 0; i < c.columns; ++i) {
        bytes += (i > 0 ? "," : "") + field(i);
      }
      bytes += '\n';
    };
    if (c.header) {
      line([](std::size_t i) { return "c" + std::to_string(i); });
    }
    for (std::size_t r = 0; r < c.rows; ++r) {
      line([&](std::size_t i) { return std::to_string(i * 7 + r); });
    }
    const Json info =
        h.open_local(h.dir().write("wide-" + std::to_string(c.columns) + ".csv", bytes));
    ASSERT_TRUE(info.is_object());
    // The open is not told whether there is a header. It has to be found from names such as `c0`
    // above integers, and a single record of integers must count as data.
    ASSERT_EQ(info["hasHeader"], c.header);
    EXPECT_EQ(info["numRows"], c.rows);
    EXPECT_EQ(info["sampledRows"], c.sampled);
    EXPECT_EQ(info["raggedSampled"], 0);
    const Json& cols = info["columns"];
    ASSERT_EQ(cols.size(), c.columns);
    // Three probes stand in for the whole width. In the wide cases the last index is 65,835,
    // beyond what 16 bits can hold.
    for (std::size_t i : {std::size_t{0}, c.columns / 2, c.columns - 1}) {
      SCOPED_TRACE(i);
      const Json& col = cols[i];
      EXPECT_EQ(col["index"], i);
      // Made-up names count from one while `index` counts from zero, so column 0 is `column_1`.
      EXPECT_EQ(col["name"],
                c.header ? "c" + std::to_string(i) : "column_" + std::to_string(i + 1));
      EXPECT_EQ(col["sampled"], c.sampled);
      EXPECT_EQ(col["dataType"], "integer");
      EXPECT_EQ(col["observedTypes"], Json::array({"integer"}));
      EXPECT_EQ(col["present"], c.sampled);
    }
  }
}

TEST(CsvOpen, TinyAndRefusedFiles) {
  Harness h;
  auto empty = h.open_local(h.dir().write("empty.csv", ""));
  EXPECT_EQ(empty["numRecords"], 0);
  EXPECT_EQ(empty["numBlocks"], 0);
  EXPECT_EQ(empty["numRows"], 0);
  // A last record without a line feed still counts. numRecords is checked because, unlike numRows,
  // it does not depend on whether `x` is taken for a header.
  auto one = h.open_local(h.dir().write("one.csv", "x"));
  EXPECT_EQ(one["numRecords"], 1);
  auto header_only = h.open_local(h.dir().write("h.csv", "a,b\n"), {{"hasHeader", true}});
  EXPECT_EQ(header_only["numRows"], 0);
  // With no data cell to classify, the type falls back to string while the family stays null.
  EXPECT_EQ(header_only["columns"][0]["dataType"], "string");
  EXPECT_EQ(header_only["columns"][0]["family"], "null");
  auto no_header =
      h.open_local(h.dir().write("n.csv", "a;b\nc;d\n"), {{"hasHeader", false}, {"delimiter", ""}});
  EXPECT_EQ(no_header["numRows"], 2);
  EXPECT_EQ(no_header["delimiter"], ";");
  // A delimiter given by the caller wins over the content, which here holds commas and no tab.
  auto tab = h.open_local(h.dir().write("t.csv", "a,b\n"), {{"delimiter", "\t"}});
  EXPECT_EQ(tab["delimiter"], "\t");

  // The bytes come in as a plain literal, so the string ends at its first zero byte: the gzip case
  // writes 1F 8B 08 and the UTF-16 case FF FE and `a`. The leading bytes alone must be enough for
  // the refusal.
  auto open_err = [&](const std::string& name, const std::string& bytes) {
    return h.err("csv_open",
                 {{"source", {{"kind", "local"}, {"path", h.dir().write(name, bytes).string()}}}});
  };
  EXPECT_EQ(open_err("g.csv", "\x1f\x8b\x08\x00"),
            "This file is gzipped. Compression removes the byte offsets this tool seeks by — "
            "decompress it first, then open it.");
  // The literal is split because a hex escape takes in every hex digit after it: `\xfea` would be
  // read as one escape.
  EXPECT_EQ(open_err("u.csv",
                     "\xff\xfe"
                     "a\0,\0"),
            "This file is UTF-16. Save it as UTF-8 and open it again — most spreadsheets offer "
            "that as \"CSV UTF-8\".");
  EXPECT_EQ(h.err("csv_open", {{"source", {{"kind", "local"}, {"path", "/no/such/file.csv"}}}}),
            "That file does not exist.");
  EXPECT_EQ(h.err("csv_open", {{"source", {{"kind", "ftp"}, {"path", "/x"}}}}),
            "invalid args `source` for command `csv_open`: unknown variant `ftp`, expected "
            "`local` or `url`");
}

TEST(CsvOpen, ReadsShowEditsRaggedRowsAndTruncation) {
  Harness h;
  // One character over the 200 a window shows of a cell; the 200 letters beside it just fit.
  std::string long_cell(201, 'y');
  std::string two_byte;
  for (int i = 0; i < 300; ++i) {
    two_byte += "\xC3\xA9";
  }
  // Against three header columns, row 0 has long cells, row 1 has one field, row 2 has four, and
  // row 3 has a doubled quote and a byte that is not UTF-8.
  auto path = h.dir().write("r.csv", "a,b,c\n" + std::string(200, 'x') + "," + long_cell + "," +
                                         two_byte + "\nshort\n1,2,3,4\n\"q\"\"x\",\xff,z\n");
  auto info = h.open_local(path);
  auto id = info["id"];
  auto w =
      h.ok("csv_read_window", {{"id", id}, {"start", 0}, {"limit", 10}, {"columns", {0, 1, 2, 3}}});
  EXPECT_EQ(w["len"], 4);
  EXPECT_EQ(w["columns"][0]["values"][0].get<std::string>().size(), 200u);
  EXPECT_EQ(w["columns"][0]["truncated"], Json::array());
  EXPECT_EQ(w["columns"][1]["truncated"], Json({0}));
  // The cut counts characters, not bytes: of 300 two-byte characters 200 are kept, which is 400
  // bytes, and none is split.
  EXPECT_EQ(w["columns"][2]["values"][0].get<std::string>().size(), 400u);
  EXPECT_EQ(w["columns"][1]["values"][1], nullptr);  // short row
  EXPECT_EQ(w["columns"][3]["values"][2], "4");      // past the columns, within the row
  // A row is bad when its field count differs from the header's, whether it is short (row 1) or
  // long (row 2).
  EXPECT_EQ(w["badRows"], Json({1, 2}));
  // The lone FF byte comes back as U+FFFD, because JSON text must be valid Unicode.
  EXPECT_EQ(w["columns"][1]["values"][3], "\xEF\xBF\xBD");
  EXPECT_EQ(w["rowIndices"], nullptr);
  EXPECT_EQ(h.ok("csv_get_cell", {{"id", id}, {"row", 3}, {"column", 0}}), "q\"x");
  // A record keeps its quoting as in the file, while the cell read above is unquoted.
  EXPECT_EQ(h.ok("csv_get_record", {{"id", id}, {"row", 3}}), "\"q\"\"x\",\xEF\xBF\xBD,z");
  // Reading a row past the end answers null rather than an error.
  EXPECT_EQ(h.ok("csv_get_row", {{"id", id}, {"row", 9}}), nullptr);
  // A start equal to the row count is allowed: the column is still listed, with no values.
  auto empty = h.ok("csv_read_window", {{"id", id}, {"start", 4}, {"limit", 10}, {"columns", {0}}});
  EXPECT_EQ(empty["len"], 0);
  EXPECT_EQ(empty["columns"][0]["values"], Json::array());

  // Row 1 had no column 1, so the edit lengthens it to two fields, not to the header's three. The
  // new value holds the delimiter, so the record has to quote it.
  h.ok("csv_set_cell", {{"id", id}, {"row", 1}, {"column", 1}, {"value", "x,y"}});
  EXPECT_EQ(h.ok("csv_get_record", {{"id", id}, {"row", 1}}), "short,\"x,y\"");
  EXPECT_EQ(h.ok("csv_get_row", {{"id", id}, {"row", 1}}), Json({"short", "x,y"}));
  h.ok("csv_filter_rows", {{"id", id}, {"rows", {1, 3}}});
  // Once rows are filtered, `start` counts within the filtered list: position 1 of {1, 3} is file
  // row 3, and rowIndices carries that number back.
  auto f = h.ok("csv_read_window", {{"id", id}, {"start", 1}, {"limit", 10}, {"columns", {0}}});
  EXPECT_EQ(f["rowIndices"], Json({3}));
  EXPECT_EQ(f["columns"][0]["values"], Json({"q\"x"}));

  // Closing an id twice must succeed both times; reads of it fail afterwards.
  h.ok("csv_close", {{"id", id}});
  h.ok("csv_close", {{"id", id}});
  EXPECT_EQ(h.err("csv_get_cell", {{"id", id}, {"row", 0}, {"column", 0}}),
            "That file is no longer open");
}

TEST(CsvOpen, SecondOpenUsesTheSidecar) {
  Harness h;
  auto path = h.dir().write("s.csv", "a,b\n1,2\n3,4\n");
  EXPECT_EQ(h.open_local(path)["indexCached"], false);
  EXPECT_EQ(h.open_local(path)["indexCached"], true);
  // The probe reports `indexed` because the two opens above came first.
  auto probe = h.ok("csv_probe", {{"path", path.string()}});
  EXPECT_EQ(probe, Json::parse(R"({"exists":true,"fileSize":12,"indexed":true,"large":false,
    "compressed":false,"utf16":false,"invalidUtf8":false,"delimiter":",","hasHeader":true})"));
  // A missing file is an answer, not an error, and carries a default dialect.
  auto missing = h.ok("csv_probe", {{"path", "/no/such.csv"}});
  EXPECT_EQ(missing["exists"], false);
  EXPECT_EQ(missing["delimiter"], ",");
  EXPECT_EQ(missing["hasHeader"], true);
  // The length is passed because the bytes contain zeros, at which a plain literal would end.
  auto gz =
      h.ok("csv_probe",
           {{"path", h.dir()
                         .write("g.gz", std::string("\x1f\x8b\x08\x00\xff\xfe\x00\x00\x00\x00", 10))
                         .string()}});
  EXPECT_EQ(gz["compressed"], true);
  EXPECT_EQ(gz["invalidUtf8"], true);
  // A character cut at the end of the head is not invalid.
  auto cut = h.ok("csv_probe", {{"path", h.dir().write("c.csv", "abcdef\xE2\x82").string()}});
  // E2 82 begins a three-byte character such as `€` (E2 82 AC), so the bytes that follow could
  // still complete it.
  EXPECT_EQ(cut["invalidUtf8"], false);
}

TEST(CsvOpen, DialectChange) {
  Harness h;
  // Both delimiters give two columns, `a;b` and `c` or `a` and `b,c`, so the column's name has to
  // show which one was used.
  auto path = h.dir().write("d.csv", "a;b,c\n1;2,3\n");
  auto info = h.open_local(path, {{"delimiter", ","}});
  auto id = info["id"];
  EXPECT_EQ(info["columns"].size(), 2u);
  auto flipped = h.ok("csv_set_dialect", {{"id", id}, {"hasHeader", false}});
  EXPECT_EQ(flipped["numRows"], 2);
  // The header flag changes just how record 0 is treated, not where records begin, so the index is
  // used again. A new delimiter, below, needs a new one.
  EXPECT_EQ(flipped["indexCached"], true);
  auto semi = h.ok("csv_set_dialect", {{"id", id}, {"delimiter", ";"}, {"hasHeader", true}});
  EXPECT_EQ(semi["delimiter"], ";");
  EXPECT_EQ(semi["columns"][1]["name"], "b,c");
  EXPECT_EQ(semi["indexCached"], false);
  // A deletion mark is an edit of a record number as much as a replacement is.
  h.ok("csv_toggle_delete_row", {{"id", id}, {"row", 0}});
  EXPECT_EQ(h.err("csv_set_dialect", {{"id", id}, {"delimiter", ","}}),
            "Save or discard your unsaved edits before changing the delimiter — the rows have to "
            "be found again, and an edit could land on the wrong one.");
  // With the deletion still pending, changing the header flag alone must be accepted; it is the
  // delimiter that edits block.
  h.ok("csv_set_dialect", {{"id", id}, {"hasHeader", false}});
}
