// One table of predicates run through the CSV, JSON Lines and Parquet filter commands on the
// same data, written by DuckDB in the three formats, and checked against DuckDB's counts.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../csv/csv_harness.hpp"
#include "../peers/python_oracle.hpp"
#include "brookvault/csv_commands.hpp"
#include "brookvault/jsonl_commands.hpp"
#include "brookvault/parquet_commands.hpp"

namespace nebrix {
namespace {

using csv_test::FileHarness;

// The data set: empty strings beside nulls, non-ASCII text, numbers held as text ("42", "007"),
// fields of 5 KB and of 100 KB, nulls in a number column; small row groups in the Parquet copy.
constexpr const char* table_sql = R"(
CREATE TABLE t AS SELECT
  i AS id,
  CASE i % 8 WHEN 0 THEN 'apple' WHEN 1 THEN 'Banana' WHEN 2 THEN 'ÉCOLE' WHEN 3 THEN 'école'
    WHEN 4 THEN '' WHEN 5 THEN NULL WHEN 6 THEN 'Straße' ELSE 'item ' || i END AS name,
  CASE WHEN i % 11 = 0 THEN NULL ELSE CAST((i * 37) % 2000 - 500 AS DOUBLE) / 4 END AS amount,
  CASE WHEN i % 500 = 3 THEN repeat('y', 100000) || 'tail'
    WHEN i % 5 = 0 THEN 'code-' || (i % 100) WHEN i % 5 = 1 THEN repeat('x', 5000) || 'tail'
    WHEN i % 10 = 2 THEN '42' WHEN i % 5 = 2 THEN '007' ELSE 'n' || i END AS note
FROM range(3000) r(i);
)";

// Command names are built from the prefix, as in "csv" + "_open" and "csv" + "_filter_start", so
// `name` has to match what the registration function puts in the table.
struct Format {
  const char* name;  // the command prefix
  void (*register_commands)(CommandTable&);
  const char* file;
  const char* missing;  // the format's missing-value test
};

const Format formats[] = {
    {"csv", csv_commands::register_commands, "t.csv", "isEmpty"},
    {"jsonl", jsonl_commands::register_commands, "t.jsonl", "isNull"},
    {"parquet", parquet_commands::register_commands, "t.parquet", "isNull"},
};

// A predicate names its column; "missing" stands for the format's own test.
struct Term {
  // Holds no column index yet. The index depends on the opened file, so it is added from that
  // file's info just before the filter starts.
  Json predicate;
  std::string column;
};

Term text(const char* column, const char* op, const char* value, bool case_sensitive) {
  return {{{"kind", "text"}, {"op", op}, {"value", value}, {"caseSensitive", case_sensitive}},
          column};
}
// The value is text even when it spells a number, which leaves the choice between numeric and text
// comparison to the filter. That choice is what the "42" and "7" cases look at.
Term cmp(const char* column, const char* op, const char* value) {
  return {{{"kind", "compare"}, {"op", op}, {"value", value}}, column};
}
// The kind "missing" is a placeholder that spec_for replaces; it must not reach a command as it
// stands.
Term missing(const char* column, bool negated) {
  return {{{"kind", "missing"}, {"negated", negated}}, column};
}

// One row of the predicate table with its expected answer in SQL. `csv` and `jsonl` replace
// `where` for their format when they are filled in; Parquet uses `where` in each case. With
// `quick` left at its default the spec has no quick search.
struct Case {
  const char* name;
  std::vector<Term> terms;
  const char* combine;
  std::string where;       // over the typed table
  std::string csv{};       // where CSV's reading differs (every cell is text, blank is empty)
  std::string jsonl{};     // where JSON Lines' reading differs
  const char* quick = "";  // quick search over `name`, any case
};

// Parquet lists its top-level columns as the grid's.
std::uint64_t column_of(const Json& info, const std::string& name) {
  // `gridColumns` wins when present, because the index sent in a spec must be the one of the
  // grid's columns. The lookup goes by name and returns the file's own `index` field, not the
  // position in the list.
  const Json& columns = info.contains("gridColumns") ? info["gridColumns"] : info["columns"];
  for (const auto& c : columns) {
    if (c["name"] == name) {
      return c["index"].get<std::uint64_t>();
    }
  }
  // The fatal gtest macros return without a value and cannot be used in a function that returns
  // one. The failure is therefore recorded and 0 returned, and the caller goes on with the first
  // column.
  ADD_FAILURE() << "no column " << name << " in " << columns.dump();
  return 0;
}

Json spec_for(const Case& c, const Format& f, const Json& info) {
  Json preds = Json::array();
  for (const auto& t : c.terms) {
    // A copy, because the same case serves the three formats and has to keep its placeholder for
    // the next one.
    Json p = t.predicate;
    if (p["kind"] == "missing") {
      p["kind"] = f.missing;
    }
    p["column"] = column_of(info, t.column);
    preds.push_back(p);
  }
  Json spec = {{"predicates", preds}, {"combine", c.combine}};
  // Quick search is bound to `name` alone, so the SQL of such a case needs just one extra
  // condition on that column.
  if (*c.quick != '\0') {
    spec["quickSearch"] = {{"text", c.quick},
                           {"columns", Json::array({column_of(info, "name")})},
                           {"caseSensitive", false}};
  }
  return spec;
}

// DuckDB writes the table once in three formats. Then each format opens its file, runs each case
// through its filter command and compares the reported matches with a count by DuckDB. A
// difference between formats therefore has to be written down in the case itself, or the test
// fails.
TEST(TableFilterOracle, OnePredicateTableGivesDuckDbsCountsInEveryFormat) {
  // This harness lends its temp folder to the three files. It is declared outside the format loop
  // because each format later opens its file from here with a harness of its own.
  FileHarness writer(csv_commands::register_commands, "csv_open");
  const auto dir = writer.dir().path();
  auto path = [&](const char* file) { return (dir / file).string(); };
  // The macro declares `written`, which holds the rows of the closing SELECT. The CSV gets a
  // header line so that its columns can be found by name like those of the other formats.
  NEBRIX_NEED_DUCKDB(
      written, writer.dir(),
      std::string(table_sql) + "COPY t TO '" + path("t.csv") + "' (HEADER);\nCOPY t TO '" +
          path("t.jsonl") + "' (FORMAT JSON);\nCOPY t TO '" + path("t.parquet") +
          "' (FORMAT PARQUET, ROW_GROUP_SIZE 700);\nSELECT count(*)::INTEGER AS n FROM t;");
  ASSERT_EQ(written[0]["n"], 3000) << written.dump();

  // Some counts can be checked by hand. `amount` is -125 where i * 37 is a multiple of 2000, which
  // means i = 0 and i = 2000; row 0 is NULL as a multiple of 11, so one row matches. "yyyyt" sits
  // where the 100000 letters end and "tail" begins, in rows 3, 503, 1003, 1503, 2003 and 2503, so
  // six match. A remainder of 98 gives (98 - 500) / 4 = -100.5, the edge that "lte" must include.
  const std::vector<Case> cases = {
      {"contains", {text("name", "contains", "an", true)}, "all", "contains(name, 'an')"},
      {"contains any case",
       {text("name", "contains", "AN", false)},
       "all",
       "contains(lower(name), 'an')"},
      {"equals any case",
       {text("name", "equals", "BANANA", false)},
       "all",
       "lower(name) = 'banana'"},
      {"starts with a folded accent",
       {text("name", "startsWith", "é", false)},
       "all",
       "starts_with(lower(name), 'é')"},
      {"ends with, case kept",
       {text("name", "endsWith", "ole", true)},
       "all",
       "ends_with(name, 'ole')"},
      {"non-ASCII any case",
       {text("name", "contains", "STRAßE", false)},
       "all",
       "contains(lower(name), 'straße')"},
      {"end of a long field",
       {text("note", "endsWith", "tail", true)},
       "all",
       "ends_with(note, 'tail')"},
      {"inside a long field any case",
       {text("note", "contains", "YYYYT", false)},
       "all",
       "contains(note, 'yyyyt')"},
      {"text test on a number",
       {text("id", "contains", "12", true)},
       "all",
       "contains(id::VARCHAR, '12')"},
      {"number above", {cmp("amount", "gt", "100")}, "all", "amount > 100"},
      {"number at or below a fraction",
       {cmp("amount", "lte", "-100.5")},
       "all",
       "amount <= -100.5"},
      {"number equal, spelt without a fraction",
       {cmp("amount", "eq", "-125")},
       "all",
       "amount = -125"},
      {"number not equal", {cmp("id", "neq", "7")}, "all", "id <> 7"},
      {"text order", {cmp("name", "gt", "b")}, "all", "name > 'b'"},
      // A number held as text: CSV reads "42" as a number, JSON Lines only compares JSON
      // numbers with a number, Parquet compares the text column with the text "42".
      {"number in a text column", {cmp("note", "eq", "42")}, "all", "note = '42'", "", "false"},
      // "007" is text to CSV (a leading zero), so it never equals 7.
      {"leading zero", {cmp("note", "eq", "7")}, "all", "note = '7'"},
      {"regex",
       {text("name", "regex", "^[a-z]+$", true)},
       "all",
       "regexp_matches(name, '^[a-z]+$')"},
      {"regex any case",
       {text("name", "regex", "^b", false)},
       "all",
       "regexp_matches(name, '^b', 'i')"},
      {"regex on non-ASCII",
       {text("name", "regex", "ß|^é", true)},
       "all",
       "regexp_matches(name, 'ß|^é')"},
      // CSV has no nulls: a blank cell is empty, whether it was NULL or ''.
      {"missing", {missing("name", false)}, "all", "name IS NULL", "name IS NULL OR name = ''"},
      {"not missing",
       {missing("name", true)},
       "all",
       "name IS NOT NULL",
       "name IS NOT NULL AND name <> ''"},
      {"missing number", {missing("amount", false)}, "all", "amount IS NULL"},
      {"all of",
       {text("note", "startsWith", "CODE-", false), cmp("amount", "gte", "0")},
       "all",
       "starts_with(note, 'code-') AND amount >= 0"},
      {"any of",
       {cmp("amount", "lt", "-400"), text("name", "equals", "apple", true), cmp("id", "eq", "5")},
       "any",
       "amount < -400 OR name = 'apple' OR id = 5"},
      {"any of, with a missing value",
       {missing("name", false), cmp("amount", "gt", "350")},
       "any",
       "name IS NULL OR amount > 350",
       "name IS NULL OR name = '' OR amount > 350"},
      {"all of, with a negated missing value and a regex",
       {missing("amount", true), text("note", "regex", "^n[0-9]*4$", true)},
       "all",
       "amount IS NOT NULL AND regexp_matches(note, '^n[0-9]*4$')"},
      {"quick search and a predicate",
       {cmp("amount", "gte", "0")},
       "all",
       "amount >= 0 AND contains(lower(name), 'co')",
       "",
       "",
       "CO"},
  };

  for (const auto& f : formats) {
    SCOPED_TRACE(f.name);
    FileHarness h(f.register_commands, std::string(f.name) + "_open");
    Json info = h.open_local(dir / f.file);
    ASSERT_TRUE(info.contains("id")) << info.dump();
    for (const auto& c : cases) {
      SCOPED_TRACE(c.name);
      std::string where = c.where;
      // The std::string on one side makes == compare characters; two const char pointers would
      // compare addresses. CSV is recognised by its missing-value test and JSON Lines by its name.
      if (f.missing == std::string("isEmpty") && !c.csv.empty()) {
        where = c.csv;
      } else if (f.name == std::string("jsonl") && !c.jsonl.empty()) {
        where = c.jsonl;
      }
      // The expected count comes from the Parquet copy for each of the formats, since it keeps the
      // column types and tells NULL from an empty string.
      NEBRIX_NEED_DUCKDB(
          want, h.dir(),
          "SELECT count(*)::INTEGER AS n FROM '" + path("t.parquet") + "' WHERE " + where);
      // A new channel per case keeps the events apart, so the last message read below belongs to
      // this filter run. `ref` goes into the arguments and `ch` is used to read the events back.
      auto [ref, ch] = h.channel();
      auto started = h.call(std::string(f.name) + "_filter_start",
                            {{"id", info["id"]}, {"spec", spec_for(c, f, info)}, {"onEvent", ref}});
      // The answer to the start call carries no count that is used here; the matches come with the
      // closing "done" event.
      ASSERT_TRUE(started.has_value()) << started.error();
      auto msgs = h.messages(ch);
      ASSERT_FALSE(msgs.empty());
      EXPECT_EQ(msgs.back()["type"], "done") << msgs.back().dump();
      EXPECT_EQ(msgs.back()["matches"], want[0]["n"]) << where;
    }
  }
}

// Case-insensitive text tests fold one way in every format, as DuckDB's ILIKE does: letters of
// U+0100 to U+017F whose capitals are odd (Ł, Ń, Ž, Ľ), Ÿ whose small letter is U+00FF, and
// letters whose case partners RE2 alone would add (the long s, final sigma, the micro sign).
// Parquet holds the names twice: `name` as dictionary pages, `plain` (made unique) as PLAIN.
TEST(TableFilterOracle, CaseInsensitiveTestsFoldAsDuckDbsIlikeInEveryFormat_Issue47) {
  // Fourteen names over 2800 rows give each name 200 rows, so a name folded wrongly shifts a count
  // by 200. The suffix in `plain` is a space, '#' and digits, which have no case and leave the
  // "contains" and "startsWith" answers the same as for `name`.
  FileHarness writer(csv_commands::register_commands, "csv_open");
  const auto dir = writer.dir().path();
  auto path = [&](const char* file) { return (dir / file).string(); };
  NEBRIX_NEED_DUCKDB(
      written, writer.dir(),
      "CREATE TABLE t AS SELECT i AS id, n AS name, n || ' #' || i AS plain FROM (SELECT i, "
      "['Łódź', 'łódź', 'ŃŻ', 'ÿ', 'Žižka', 'žižka', 'Ľubica', 'ľubica', 'ſ', 'σ', 'ς', 'Σ', "
      "'µ', 'Straße'][i % 14 + 1] AS n FROM range(2800) r(i));\nCOPY t TO '" +
          path("t.csv") + "' (HEADER);\nCOPY t TO '" + path("t.jsonl") +
          "' (FORMAT JSON);\nCOPY t TO '" + path("t.parquet") +
          "' (FORMAT PARQUET, ROW_GROUP_SIZE 700);\nSELECT count(*)::INTEGER AS n, count(*) FILTER "
          "(WHERE path_in_schema = 'name' AND encodings LIKE '%DICTIONARY%')::INTEGER AS coded, "
          "count(*) FILTER (WHERE path_in_schema = 'plain' AND encodings NOT LIKE "
          "'%DICTIONARY%')::INTEGER AS plain FROM parquet_metadata('" +
          path("t.parquet") + "');");
  ASSERT_EQ(written.size(), 1U) << written.dump();
  // parquet_metadata returns one row per column chunk, so dividing by the three columns gives the
  // number of row groups.
  const int chunks = written[0]["n"].get<int>() / 3;  // id, name, plain
  EXPECT_GT(chunks, 1) << written.dump();
  // The searches below are meant to go through both page encodings. If the writer chose another
  // one, the counts could still agree while one path went untested, so the test stops here.
  ASSERT_EQ(written[0]["coded"], chunks)
      << "the names are not dictionary-coded: " << written.dump();
  ASSERT_EQ(written[0]["plain"], chunks)
      << "the unique texts are dictionary-coded: " << written.dump();

  // `like` has to say the same as `op` and `value`: "contains" puts % on both sides, "startsWith"
  // at the end, "endsWith" at the front, and "equals" uses none.
  struct Search {
    const char* op;
    const char* value;
    std::string like;  // DuckDB's ILIKE pattern
  };
  // Values are mostly in the other case than some of the stored names, so both sides need folding.
  // "STRASSE" checks that ß is not expanded: lower-casing leaves "Straße" with its ß, which is not
  // "ss".
  const std::vector<Search> searches = {
      {"contains", "ŁÓDŹ", "%łódź%"},
      {"contains", "ł", "%ł%"},
      {"contains", "Ń", "%ń%"},
      {"contains", "Ÿ", "%ÿ%"},
      {"contains", "ŽIŽKA", "%žižka%"},
      {"contains", "ľ", "%ľ%"},
      {"equals", "ĽUBICA", "ľubica"},
      {"startsWith", "ŁÓ", "łó%"},
      {"endsWith", "ŽKA", "%žka"},
      {"contains", "s", "%s%"},
      {"contains", "σ", "%σ%"},
      {"contains", "μ", "%μ%"},
      {"contains", "STRASSE", "%strasse%"},
  };
  for (const auto& f : formats) {
    SCOPED_TRACE(f.name);
    FileHarness h(f.register_commands, std::string(f.name) + "_open");
    Json info = h.open_local(dir / f.file);
    ASSERT_TRUE(info.contains("id")) << info.dump();
    // Runs one filter to its last event and returns the match count. A lambda that returns a value
    // cannot use the ASSERT macros, so without messages it records a failure and returns a null
    // JSON, which cannot equal a count.
    auto matches = [&](const Json& spec) {
      auto [ref, ch] = h.channel();
      auto started = h.call(std::string(f.name) + "_filter_start",
                            {{"id", info["id"]}, {"spec", spec}, {"onEvent", ref}});
      EXPECT_TRUE(started.has_value()) << started.error();
      auto msgs = h.messages(ch);
      EXPECT_FALSE(msgs.empty());
      EXPECT_EQ(msgs.empty() ? Json() : msgs.back()["type"], "done")
          << (msgs.empty() ? "" : msgs.back().dump());
      return msgs.empty() ? Json() : msgs.back()["matches"];
    };
    for (const auto& s : searches) {
      SCOPED_TRACE(std::string(s.op) + " " + s.value);
      for (const std::string column : {"name", "plain"}) {
        if (column == "plain" &&
            (std::string(s.op) == "equals" || s.op == std::string("endsWith"))) {
          continue;  // `plain` ends in its row number
        }
        SCOPED_TRACE(column);
        const std::string where = column + " ILIKE '" + s.like + "'";
        NEBRIX_NEED_DUCKDB(
            want, h.dir(),
            "SELECT count(*)::INTEGER AS n FROM '" + path("t.parquet") + "' WHERE " + where);
        // Only the predicate of the Term is kept. The column's index is set by hand here, as these
        // searches do not go through spec_for.
        Json predicate = text(column.c_str(), s.op, s.value, false).predicate;
        predicate["column"] = column_of(info, column);
        EXPECT_EQ(matches({{"predicates", {predicate}}, {"combine", "all"}}), want[0]["n"])
            << where;
        // Quick search has no operator and looks for its text anywhere in the cell, so it can
        // share the expected count of "contains" but not of the other operators. The predicate
        // list is empty to let the quick search decide alone.
        if (std::string(s.op) == "contains") {
          Json quick = {{"predicates", Json::array()},
                        {"combine", "all"},
                        {"quickSearch",
                         {{"text", s.value},
                          {"columns", Json::array({column_of(info, column)})},
                          {"caseSensitive", false}}}};
          EXPECT_EQ(matches(quick), want[0]["n"]) << "quick search: " << where;
        }
      }
    }
  }
}

// The issue's rows: case-insensitive tests give Python's answers (str.lower() on the value and on
// each cell), also where DuckDB's lower() and ILIKE answer otherwise (a word-final capital sigma,
// the dotted capital I that lower-cases to two characters). Word k fills 2^k rows of every cycle
// of 63, so a match count names the words that matched. Parquet holds the words as dictionary
// pages (`name`) and, made unique, as PLAIN pages (`plain`).
TEST(TableFilterOracle, CaseInsensitiveTestsArePythonsLowerInEveryFormat_Issue51) {
  // The fourth word spells its first letter as a plain i followed by the combining dot U+0307,
  // which is also what Python's lower() makes of the capital İ in the fifth. The last word has a
  // sigma at its start, which lowers to σ, and others at word ends, which lower to ς.
  const std::vector<std::string> words = {"οδος",     "ΟΔΟΣ",     "istanbul",
                                          "i̇stanbul", "İSTANBUL", "ΣΟΦΟΣ ΟΔΟΣ."};
  // Seventy full cycles of 63 rows, so a count on `name` is 70 times a sum of powers of two.
  // "equals ΟΔΟΣ" matches words 0 and 1: (1 + 2) * 70 = 210.
  constexpr int rows = 63 * 70;
  FileHarness writer(csv_commands::register_commands, "csv_open");
  const auto dir = writer.dir().path();
  auto path = [&](const char* file) { return (dir / file).string(); };
  // Builds the inside of a SQL list literal. Quotes are not escaped, so a word with an apostrophe
  // would break the statement.
  std::string list;
  for (const auto& w : words) {
    list += (list.empty() ? "'" : ", '") + w + "'";
  }
  // DuckDB lists count from 1, hence the final + 1 in the index. With i % 63 = 0 the logarithm is
  // 0 and the first word is taken; 1 and 2 give the second word, 3 to 6 the third, and 31 to 62
  // the last, which fills 32 rows.
  NEBRIX_NEED_DUCKDB(
      written, writer.dir(),
      "CREATE TABLE t AS SELECT i AS id, n AS name, n || ' #' || i AS plain FROM (SELECT i, [" +
          list + "][floor(log2(i % 63 + 1))::INTEGER + 1] AS n FROM range(" + std::to_string(rows) +
          ") r(i));\nCOPY t TO '" + path("t.csv") + "' (HEADER);\nCOPY t TO '" + path("t.jsonl") +
          "' (FORMAT JSON);\nCOPY t TO '" + path("t.parquet") +
          "' (FORMAT PARQUET, ROW_GROUP_SIZE 700);\nSELECT count(*) FILTER (WHERE path_in_schema "
          "= 'name' AND encodings LIKE '%DICTIONARY%')::INTEGER AS coded, count(*) FILTER (WHERE "
          "path_in_schema = 'plain' AND encodings NOT LIKE '%DICTIONARY%')::INTEGER AS plain "
          "FROM parquet_metadata('" +
          path("t.parquet") + "');");
  ASSERT_EQ(written.size(), 1U) << written.dump();
  // Confirms that several chunks of each encoding exist before the searches rely on them.
  ASSERT_GT(written[0]["coded"], 1) << "the words are not dictionary-coded: " << written.dump();
  ASSERT_GT(written[0]["plain"], 1) << "the unique texts are dictionary-coded: " << written.dump();

  struct Search {
    const char* op;
    const char* value;
  };
  // "contains Σ" shows the sigma rule: a lone Σ lowers to σ, which only the last word contains, so
  // 32 * 70 = 2240 rows match. "contains ς" finds words 0, 1 and 5 instead: (1 + 2 + 32) * 70 =
  // 2450.
  const std::vector<Search> searches = {
      {"equals", "ΟΔΟΣ"},    {"equals", "οδος"},   {"contains", "Σ"},       {"equals", "İSTANBUL"},
      {"contains", "ς"},     {"contains", "σ"},    {"startsWith", "Σ"},     {"endsWith", "ΟΣ"},
      {"endsWith", "ΟΣ."},   {"contains", "İ"},    {"contains", "I"},       {"startsWith", "İ"},
      {"contains", "ΟΣ ΟΔ"}, {"startsWith", "i̇s"}, {"contains", "STANBUL"},
  };
  // Two entries per search, `name` before `plain`. Python answers in this order, and the position
  // is all that ties an answer to its question.
  Json asked = Json::array();
  for (const auto& s : searches) {
    for (const std::string column : {"name", "plain"}) {
      asked.push_back({{"op", s.op}, {"value", s.value}, {"column", column}});
    }
  }
  // Python rebuilds the cells from the words rather than reading a file, so the script and the SQL
  // must pick words alike. bit_length() - 1 is the whole part of log2: for i = 5, 6 has three
  // bits, giving index 2, the same word as floor(log2(6)) + 1 in a list counted from 1.
  auto want =
      test_peers::python_json(dir, R"(import json, sys
q = json.load(open(sys.argv[1]))
words, rows = q['words'], q['rows']
cells = {'name': [], 'plain': []}
for i in range(rows):
    w = words[(i % 63 + 1).bit_length() - 1]
    cells['name'].append(w)
    cells['plain'].append(w + ' #' + str(i))
test = {'equals': lambda c, v: c == v, 'contains': lambda c, v: v in c,
        'startsWith': lambda c, v: c.startswith(v), 'endsWith': lambda c, v: c.endswith(v)}
out = []
for a in q['asked']:
    v = a['value'].lower()
    out.append(sum(1 for c in cells[a['column']] if test[a['op']](c.lower(), v)))
print(json.dumps(out))
)",
                              Json{{"words", words}, {"rows", rows}, {"asked", asked}}.dump());
  // The size check also protects the indexing of `want` below. Without a Python answer the test
  // fails; it is not skipped.
  ASSERT_TRUE(want && want->size() == asked.size()) << "python3 is needed as the oracle";

  for (const auto& f : formats) {
    SCOPED_TRACE(f.name);
    FileHarness h(f.register_commands, std::string(f.name) + "_open");
    Json info = h.open_local(dir / f.file);
    ASSERT_TRUE(info.contains("id")) << info.dump();
    // Waits for no count in the start call's answer: the number is taken from the last event, and
    // a null JSON stands in when there were no events.
    auto matches = [&](const Json& spec) {
      auto [ref, ch] = h.channel();
      auto started = h.call(std::string(f.name) + "_filter_start",
                            {{"id", info["id"]}, {"spec", spec}, {"onEvent", ref}});
      EXPECT_TRUE(started.has_value()) << started.error();
      auto msgs = h.messages(ch);
      EXPECT_FALSE(msgs.empty());
      EXPECT_EQ(msgs.empty() ? Json() : msgs.back()["type"], "done")
          << (msgs.empty() ? "" : msgs.back().dump());
      return msgs.empty() ? Json() : msgs.back()["matches"];
    };
    // Runs by index because `asked` and `want` are parallel. Skipped entries still use up their
    // index, so later answers stay lined up.
    for (std::size_t k = 0; k < asked.size(); ++k) {
      const auto& a = asked[k];
      const std::string column = a["column"];
      const std::string op = a["op"];
      if (column == "plain" && (op == "equals" || op == "endsWith")) {
        continue;  // `plain` ends in its row number
      }
      SCOPED_TRACE(op + " " + a["value"].get<std::string>() + " on " + column);
      // The temporary string behind c_str() lives until the end of this statement, and by then the
      // JSON predicate holds its own copy of the text.
      Json predicate =
          text(column.c_str(), op.c_str(), a["value"].get<std::string>().c_str(), false).predicate;
      predicate["column"] = column_of(info, column);
      EXPECT_EQ(matches({{"predicates", {predicate}}, {"combine", "all"}}), (*want)[k]);
      if (op == "contains") {
        Json quick = {{"predicates", Json::array()},
                      {"combine", "all"},
                      {"quickSearch",
                       {{"text", a["value"]},
                        {"columns", Json::array({column_of(info, column)})},
                        {"caseSensitive", false}}}};
        // The expected number is that of the "contains" predicate, so both ways of searching must
        // lower-case alike.
        EXPECT_EQ(matches(quick), (*want)[k]) << "quick search";
      }
    }
  }
}

// A pattern RE2 rejects is the same clear error in every format.
TEST(TableFilterOracle, InvalidRegexIsAnErrorInEveryFormat) {
  // The single cell holds the same text as the bad pattern. A filter that fell back to a literal
  // search would find a match and report no error, which the final comparison would catch.
  FileHarness writer(csv_commands::register_commands, "csv_open");
  const auto dir = writer.dir().path();
  writer.dir().write("t.csv", "name\n\"a(\"\n");
  writer.dir().write("t.jsonl", "{\"name\":\"a(\"}\n");
  NEBRIX_NEED_DUCKDB(written, writer.dir(),
                     "COPY (SELECT 'a(' AS name) TO '" + (dir / "t.parquet").string() +
                         "' (FORMAT PARQUET);\nSELECT 1 AS n;");
  ASSERT_EQ(written[0]["n"], 1) << written.dump();
  for (const auto& f : formats) {
    SCOPED_TRACE(f.name);
    FileHarness h(f.register_commands, std::string(f.name) + "_open");
    Json info = h.open_local(dir / f.file);
    // Column 0 is written directly, as each file has just one column.
    Json spec = {
        {"predicates", {{{"kind", "text"}, {"column", 0}, {"op", "regex"}, {"value", "a("}}}},
        {"combine", "all"}};
    auto [ref, ch] = h.channel();
    auto started = h.call(std::string(f.name) + "_filter_start",
                          {{"id", info["id"]}, {"spec", spec}, {"onEvent", ref}});
    // The error may come from the start call or as the `message` of the last event, and the test
    // accepts both ways. If both are present, the event's text is the one compared.
    std::string failure = started ? "" : started.error();
    auto msgs = h.messages(ch);
    if (!msgs.empty() && msgs.back().contains("message")) {
      failure = msgs.back()["message"].get<std::string>();
    }
    EXPECT_EQ(failure, "Invalid regular expression: missing ): a(")
        << (msgs.empty() ? "" : msgs.back().dump());
  }
}

}  // namespace
}  // namespace nebrix
