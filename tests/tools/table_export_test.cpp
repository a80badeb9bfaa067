#include "brookvault/table_export.hpp"

#include <regex>
#include <string>

#include <gtest/gtest.h>

#include "command_call.hpp"
#include "temp_dir.hpp"

namespace nebrix {
namespace {

using table_export::format_table;
using table_export::TableData;
using table_export::TableFormat;
using testing::err;
using testing::ok;

TEST(TableExport, CellsAreQuotedOnlyWhenTheirFormNeedsIt) {
  struct Case {
    std::string cell;
    char delimiter;
    std::string want;
  };
  for (const auto& c : {
           Case{"", ',', ""},
           Case{"plain", ',', "plain"},
           Case{"a,b", ',', "\"a,b\""},
           Case{"a,b", '\t', "a,b"},
           Case{"a\tb", '\t', "\"a\tb\""},
           Case{"a\tb", ',', "a\tb"},
           Case{"say \"hi\"", ',', "\"say \"\"hi\"\"\""},
           Case{"say \"hi\"", '\t', "\"say \"\"hi\"\"\""},
           Case{"two\nlines", ',', "\"two\nlines\""},
           Case{"cr\r", '\t', "\"cr\r\""},
           Case{" lead", ',', "\" lead\""},
           Case{"trail ", '\t', "\"trail \""},
           Case{"in side", ',', "in side"},
           Case{"\tedge", ',', "\tedge"},
           Case{"\"", ',', "\"\"\"\""},
       }) {
    SCOPED_TRACE(c.cell);
    EXPECT_EQ(table_export::escape_delimited(c.cell, c.delimiter), c.want);
  }
}

TEST(TableExport, DelimitedFormsWriteRowsAsTheyComeWithLineFeeds) {
  TableData t{{"Name", "Age"}, {{"ann", "3"}, {"bob"}, {"cy", "4", "extra, more"}}};
  EXPECT_EQ(format_table(t, TableFormat::csv), "Name,Age\nann,3\nbob\ncy,4,\"extra, more\"\n");
  EXPECT_EQ(format_table(t, TableFormat::tsv), "Name\tAge\nann\t3\nbob\ncy\t4\textra, more\n");
  EXPECT_EQ(format_table(TableData{{""}, {}}, TableFormat::csv), "\n");
  EXPECT_EQ(format_table(TableData{}, TableFormat::tsv), "\n");
  EXPECT_EQ(format_table(TableData{{"A", "A"}, {}}, TableFormat::csv), "A,A\n");
}

TEST(TableExport, JsonFormsKeyRepeatsSortKeysAndPadShortRows) {
  TableData t{{"Zone", "Name", "Name", "Age"},
              {{"z1", "a", "b", "9"}, {"z2"}, {"z3", "c", "d", "1", "dropped"}}};
  EXPECT_EQ(format_table(t, TableFormat::jsonl),
            R"j({"Age":"9","Name":"a","Name (2)":"b","Zone":"z1"})j"
            "\n"
            R"j({"Age":"","Name":"","Name (2)":"","Zone":"z2"})j"
            "\n"
            R"j({"Age":"1","Name":"c","Name (2)":"d","Zone":"z3"})j"
            "\n");
  EXPECT_EQ(format_table(TableData{{"b", "a"}, {{"1", "2"}}}, TableFormat::json),
            "[\n  {\n    \"a\": \"2\",\n    \"b\": \"1\"\n  }\n]\n");
  auto keys = Json::parse(
      format_table(TableData{{"N", "N", "N"}, {{"1", "2", "3"}}}, TableFormat::json))[0];
  EXPECT_EQ(keys, Json::parse(R"j({"N":"1","N (2)":"2","N (3)":"3"})j"));
}

TEST(TableExport, JsonFormsOfEmptyTablesAndOddText) {
  EXPECT_EQ(format_table(TableData{{"A"}, {}}, TableFormat::json), "[]\n");
  EXPECT_EQ(format_table(TableData{{"A"}, {}}, TableFormat::jsonl), "");
  EXPECT_EQ(format_table(TableData{{}, {{"x"}}}, TableFormat::json), "[\n  {}\n]\n");
  // A generated key that meets a literal header: the later column wins.
  EXPECT_EQ(format_table(TableData{{"A", "A", "A (2)"}, {{"1", "2", "3"}}}, TableFormat::jsonl),
            "{\"A\":\"1\",\"A (2)\":\"3\"}\n");
  EXPECT_EQ(format_table(TableData{{"k"}, {{"é \"q\" \\ \x01\n"}}}, TableFormat::jsonl),
            "{\"k\":\"é \\\"q\\\" \\\\ \\u0001\\n\"}\n");
}

TEST(TableExport, FileNamesKeepSafeCharactersAndFallBackToTable) {
  struct Case {
    std::string label;
    TableFormat format;
    std::string want;
  };
  for (const auto& c : {
           Case{"Pods (3)", TableFormat::csv, "Pods--3-20240102-030405.csv"},
           Case{"a/b.c", TableFormat::tsv, "a-b-c-20240102-030405.tsv"},
           Case{"--x_y--", TableFormat::json, "x_y-20240102-030405.json"},
           Case{"...", TableFormat::jsonl, "table-20240102-030405.jsonl"},
           Case{"", TableFormat::csv, "table-20240102-030405.csv"},
           Case{"Ünïcode", TableFormat::csv, "n-code-20240102-030405.csv"},
           Case{"日本", TableFormat::csv, "table-20240102-030405.csv"},
       }) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(table_export::suggested_file_name(c.label, c.format, "20240102-030405"), c.want);
  }
  Json name = ok("table_export_file_name", {{"label", "Pods"}, {"format", "jsonl"}});
  EXPECT_TRUE(std::regex_match(name.get<std::string>(), std::regex(R"(Pods-\d{8}-\d{6}\.jsonl)")))
      << name;
}

TEST(TableExport, FormatsAnswersAllFourInOrderAndAcceptsTheArrayForm) {
  Json bundle = ok("table_export_formats", {{"data", Json::parse(R"([["h"],[["v"]]])")}});
  ASSERT_TRUE(bundle.is_object());
  std::vector<std::string> keys;
  for (const auto& [k, v] : bundle.items()) {
    keys.push_back(k);
  }
  EXPECT_EQ(keys, (std::vector<std::string>{"csv", "tsv", "json", "jsonl"}));
  EXPECT_EQ(bundle["csv"], "h\nv\n");
  EXPECT_EQ(bundle["jsonl"], "{\"h\":\"v\"}\n");
}

TEST(TableExport, SaveRendersAndWritesUnderHome) {
  testing::TempDir home;
  testing::ScopedHome scoped(home.path());
  ::testing::internal::CaptureStdout();
  Json written = ok("table_export_save",
                    {{"data", Json::parse(R"({"headers":["Name","Note"],"rows":[["a","x, y"]]})")},
                     {"format", "csv"},
                     {"filePath", "~/exports/new/pods.csv"}});
  std::string printed = ::testing::internal::GetCapturedStdout();
  const std::string path = home.path().string() + "/exports/new/pods.csv";
  EXPECT_EQ(written, path);
  EXPECT_EQ(testing::read_file(path), "Name,Note\na,\"x, y\"\n");
  EXPECT_NE(printed.find("Successfully saved file: " + path), std::string::npos) << printed;

  testing::write_file(home.path() / "blocker", "x");
  std::string error =
      err("table_export_save", {{"data", Json::parse(R"({"headers":["A"],"rows":[]})")},
                                {"format", "json"},
                                {"filePath", "~/blocker/t.json"}});
  EXPECT_TRUE(error.starts_with("Failed to create parent directory: ")) << error;
}

TEST(TableExport, BadArgumentsAreRefusedBeforeAnyWork) {
  EXPECT_EQ(err("table_export_file_name", {{"label", "x"}, {"format", "xlsx"}}),
            "invalid args `format` for command `table_export_file_name`: unknown variant `xlsx`, "
            "expected one of `csv`, `tsv`, `json`, `jsonl`");
  EXPECT_EQ(err("table_export_formats", {{"data", Json::parse(R"({"headers":["A"]})")}}),
            "invalid args `data` for command `table_export_formats`: missing field `rows`");
  EXPECT_EQ(
      err("table_export_formats", {{"data", Json::parse(R"({"headers":["A"],"rows":[[1]]})")}}),
      "invalid args `data` for command `table_export_formats`: invalid type: integer `1`, "
      "expected a string");
}

}  // namespace
}  // namespace nebrix
