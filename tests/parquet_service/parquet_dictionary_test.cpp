// Filters on dictionary-encoded columns, text and integer, as DuckDB and most writers give them:
// counts are DuckDB's, on its files under each codec, on our export of them, and on a chunk our
// writer switches from dictionary to PLAIN part-way.
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "parquet_harness.hpp"

namespace nebrix::parquet_test {
namespace {

// Runs the same filters through DuckDB and through the viewer's filter command and compares the
// match counts. A query carries both forms side by side: a JSON spec for the command and an SQL
// condition for the oracle. A test has DuckDB write a Parquet fixture, checks the footer for the
// wanted encodings, takes the expected counts from that fixture, then filters the fixture, its
// Parquet export, or both. Queries and expected counts are paired by position, so their order must
// not change in between.
struct Query {
  std::string what;
  Json spec;
  std::string where;  // DuckDB's
};

Json text(int column, const char* op, const char* value, bool case_sensitive) {
  return {{"kind", "text"},
          {"column", column},
          {"op", op},
          {"value", value},
          {"caseSensitive", case_sensitive}};
}

// The operand travels as text even for an integer column: 7 is passed as "7".
Json compare(int column, const char* op, const char* value) {
  return {{"kind", "compare"}, {"column", column}, {"op", op}, {"value", value}};
}

// Json::array keeps the single predicate in a list; bare braces round one Json value can collapse
// to the value itself. "combine" is left out, as one predicate has nothing to be joined with.
Json one(Json predicate) { return {{"predicates", Json::array({std::move(predicate)})}}; }

// Needs a query that yields one row with its count named n. Another number of rows, or a missing
// n, gives -1, so a check that the count is above 0 fails on it as well.
int duck_count(const TempDir& dir, const std::string& sql) {
  auto j = duck(dir, sql);
  return j.size() == 1 ? j[0].value("n", -1) : -1;
}

// Chunks of `column` whose encodings include `encoding`, by DuckDB's reading of the footer.
int chunks_with(const TempDir& dir, const std::filesystem::path& p, const std::string& column,
                const std::string& encoding) {
  // parquet_metadata gives one row per column chunk, so a column is counted once for each row
  // group that matches. LIKE looks for a part of the encodings text: DICTIONARY finds
  // PLAIN_DICTIONARY and RLE_DICTIONARY alike.
  return duck_count(dir, "SELECT count(*)::INTEGER AS n FROM parquet_metadata('" + p.string() +
                             "') WHERE path_in_schema = '" + column + "' AND encodings LIKE '%" +
                             encoding + "%'");
}

// DuckDB's count of each query on `oracle`, in one run of the peer.
std::vector<int> duck_counts(const TempDir& dir, const std::filesystem::path& oracle,
                             const std::vector<Query>& queries) {
  std::string sql = "SELECT ";
  // Two queries become two columns, q0 and q1, each with its own FILTER. The parentheses enclose
  // the whole condition, so an OR inside it cannot reach into the next count. An empty list would
  // leave SELECT without a column.
  for (std::size_t i = 0; i < queries.size(); ++i) {
    sql += (i > 0 ? ", " : "") + std::string("count(*) FILTER (WHERE ") + queries[i].where +
           ")::INTEGER AS q" + std::to_string(i);
  }
  auto j = duck(dir, sql + " FROM '" + oracle.string() + "'");
  // -1 marks a query without an answer. Unless DuckDB returns exactly one row, the loop below
  // never reads j and the marks stay.
  std::vector<int> out(queries.size(), -1);
  for (std::size_t i = 0; i < queries.size() && j.size() == 1; ++i) {
    out[i] = j[0].value("q" + std::to_string(i), -1);
  }
  return out;
}

void expect_counts(Harness& h, const std::filesystem::path& file, const std::vector<Query>& queries,
                   const std::vector<int>& want) {
  SCOPED_TRACE(file.filename().string());
  const std::string id = h.open_local(file).value("id", "");
  // want is read at the same index, so it must be at least as long as queries.
  for (std::size_t i = 0; i < queries.size(); ++i) {
    SCOPED_TRACE(queries[i].what);
    Json done = h.run("parquet_filter_start", {{"id", id}, {"spec", queries[i].spec}});
    // A failed ASSERT_EQ returns from this helper only: the remaining queries on this file are
    // skipped, while the calling test goes on.
    ASSERT_EQ(done["type"], "done") << done.dump();
    EXPECT_EQ(done["matches"], want[i]);
  }
}

std::filesystem::path exported(Harness& h, const std::filesystem::path& p) {
  // The export lands beside its source under another name, dict.parquet giving ours-dict.parquet,
  // so the source stays available to the oracle.
  const auto ours = p.parent_path() / ("ours-" + p.filename().string());
  Json opened = h.open_local(p);
  Json done = h.run("parquet_export", {{"id", opened.value("id", "")},
                                       {"options", {{"format", "parquet"}, {"path", ours}}}});
  // ASSERT_EQ cannot be used in a function that returns a value, so a failed export is recorded
  // here and the path is returned all the same.
  EXPECT_EQ(done["type"], "done") << done.dump();
  return ours;
}

// Every kind of text test, the missing-value test both ways, integer compares, and mixes of
// them, on a text column (1) and an integer column (2) with few distinct values and nulls; the
// first row group's text is all null.
const std::vector<Query>& dictionary_queries() {
  // Built on the first call and kept, so the returned reference stays valid for every codec. In
  // LIKE, _ stands for any one character, hence the ESCAPE where the text itself holds one, as in
  // zeta_124. The neq query expects nulls to be left out, because k <> 5 is not true for a null.
  // "text and int, all" gives no "combine" and is compared with an SQL AND, so it also pins the
  // default way of joining predicates.
  static const std::vector<Query> q = {
      {"contains", one(text(1, "contains", "eta", true)), "name LIKE '%eta%'"},
      {"contains any case", one(text(1, "contains", "GAMMA", false)), "name ILIKE '%gamma%'"},
      {"contains non-ASCII", one(text(1, "contains", "\xc3\xa9p", true)),
       "name LIKE '%\xc3\xa9p%'"},
      {"equals", one(text(1, "equals", "delta3", true)), "name = 'delta3'"},
      {"equals any case", one(text(1, "equals", "ALPHA1", false)), "name ILIKE 'alpha1'"},
      {"starts", one(text(1, "startsWith", "be", true)), "name LIKE 'be%'"},
      {"starts any case", one(text(1, "startsWith", "BE", false)), "name ILIKE 'be%'"},
      {"ends", one(text(1, "endsWith", "_124", true)), "name LIKE '%\\_124' ESCAPE '\\'"},
      {"ends any case", one(text(1, "endsWith", "A-RAY0", false)), "name ILIKE '%a-ray0'"},
      {"regex", one(text(1, "regex", "^(Alpha|delta)[0-2]$", true)),
       "regexp_matches(name, '^(Alpha|delta)[0-2]$')"},
      {"no entry matches", one(text(1, "contains", "nowhere", true)), "name LIKE '%nowhere%'"},
      {"no entry matches any case", one(text(1, "equals", "NOWHERE", false)),
       "name ILIKE 'nowhere'"},
      {"is null", one({{"kind", "isNull"}, {"column", 1}, {"negated", false}}), "name IS NULL"},
      {"is not null", one({{"kind", "isNull"}, {"column", 1}, {"negated", true}}),
       "name IS NOT NULL"},
      {"int eq", one(compare(2, "eq", "7")), "k = 7"},
      {"int neq skips nulls", one(compare(2, "neq", "5")), "k <> 5"},
      {"int lt", one(compare(2, "lt", "3")), "k < 3"},
      {"int gte", one(compare(2, "gte", "38")), "k >= 38"},
      {"int none", one(compare(2, "gt", "1000")), "k > 1000"},
      {"int is null", one({{"kind", "isNull"}, {"column", 2}, {"negated", false}}), "k IS NULL"},
      {"two on one column, any",
       {{"predicates", {text(1, "contains", "eta", true), text(1, "startsWith", "Al", true)}},
        {"combine", "any"}},
       "name LIKE '%eta%' OR name LIKE 'Al%'"},
      {"null or none, any",
       {{"predicates",
         {text(1, "contains", "nowhere", true),
          {{"kind", "isNull"}, {"column", 1}, {"negated", false}}}},
        {"combine", "any"}},
       "name IS NULL"},
      {"text and int, all",
       {{"predicates", {text(1, "startsWith", "Alpha", true), compare(2, "lt", "10")}}},
       "name LIKE 'Alpha%' AND k < 10"},
      {"text or int, any",
       {{"predicates", {text(1, "contains", "nowhere", true), compare(2, "eq", "3")}},
        {"combine", "any"}},
       "k = 3"},
      {"quick search",
       {{"quickSearch",
         {{"text", "TA_1"}, {"columns", Json::array({1})}, {"caseSensitive", false}}}},
       "name ILIKE '%ta\\_1%' ESCAPE '\\'"},
  };
  return q;
}

TEST(ParquetDictionaryFilter, CountsMatchDuckDbUnderEveryCodec) {
  for (const char* codec : {"UNCOMPRESSED", "SNAPPY", "GZIP", "ZSTD", "BROTLI", "LZ4", "LZ4_RAW"}) {
    SCOPED_TRACE(codec);
    Harness h;
    const auto p = h.dir().path() / "dict.parquet";
    // List positions start at 1, hence i % 7 + 1. Row 4096 shows the pattern: 4096 % 7 is 1, which
    // picks beta, and 4096 % 5 is 1, so name is beta1 and k is 4096 % 40 = 16. That leaves at most
    // 35 names and 40 numbers. Two literals are cut right after a \x escape because the next
    // letter, c or e, is also a hex digit and would be taken into the escape.
    duck(h.dir(),
         "COPY (SELECT i::BIGINT AS id, CASE WHEN i < 4096 OR i % 11 = 0 THEN NULL ELSE "
         "['Alpha', 'beta', 'Gamma-ray', 'delta', '\xc3\x89"
         "clair', '\xc3\xa9p\xc3\xa9"
         "e', "
         "'zeta_12'][i % 7 + 1] || (i % 5)::VARCHAR END AS name, CASE WHEN i % 13 = 0 THEN NULL "
         "ELSE (i % 40)::INTEGER END AS k FROM range(0, 12000) t(i) ORDER BY i) TO '" +
             p.string() + "' (FORMAT PARQUET, ROW_GROUP_SIZE 3000, COMPRESSION " + codec + ")");
    // The fixture is what it claims: both columns dictionary-encoded.
    ASSERT_GT(chunks_with(h.dir(), p, "name", "DICTIONARY"), 0);
    ASSERT_GT(chunks_with(h.dir(), p, "k", "DICTIONARY"), 0);
    // Counted once on DuckDB's own file and used for both checks below, so an export that loses or
    // changes a value shows up as a wrong count.
    const auto want = duck_counts(h.dir(), p, dictionary_queries());
    expect_counts(h, p, dictionary_queries(), want);
    expect_counts(h, exported(h, p), dictionary_queries(), want);
  }
}

TEST(ParquetDictionaryFilter, AChunkThatFallsBackToPlainIsReadOnBothSides) {
  Harness h;
  const auto p = h.dir().path() / "long.parquet";
  // Repeats, then distinct values past our writer's dictionary page limit, in one row group:
  // our export codes the first rows from a dictionary and the rest as PLAIN.
  duck(h.dir(),
       "COPY (SELECT i::BIGINT AS id, CASE WHEN i % 9 = 0 THEN NULL WHEN i < 30000 THEN 'v' || "
       "lpad((i % 100)::VARCHAR, 40, '0') ELSE 'v' || lpad(i::VARCHAR, 40, '0') END AS name "
       "FROM range(0, 90000) t(i) ORDER BY i) TO '" +
           p.string() + "' (FORMAT PARQUET, ROW_GROUP_SIZE 100000)");
  const auto ours = exported(h, p);
  ASSERT_GT(chunks_with(h.dir(), ours, "name", "DICTIONARY"), 0);
  ASSERT_GT(chunks_with(h.dir(), ours, "name", "PLAIN"), 0);
  // The values must have the width lpad gives, 40 characters after the v: 38 zeros and 10, or 35
  // zeros and five digits. The first occurs at 10, 110 up to 29910, 300 rows less the 33 whose i
  // is a multiple of 9 and so null: 267. Neither 30005 nor 89999 is a multiple of 9, so each is
  // present, in exactly one row.
  const std::string repeated = "v" + std::string(38, '0') + "10";
  const std::string coded = "v" + std::string(35, '0') + "30005";
  const std::string late = "v" + std::string(35, '0') + "89999";
  const std::vector<Query> queries = {
      {"repeated value", one(text(1, "equals", repeated.c_str(), true)),
       "name = '" + repeated + "'"},
      {"distinct value in the dictionary", one(text(1, "equals", coded.c_str(), true)),
       "name = '" + coded + "'"},
      // Not in the dictionary at all: its pages are passed over, the PLAIN ones still read.
      {"late value", one(text(1, "equals", late.c_str(), true)), "name = '" + late + "'"},
      {"both sides", one(text(1, "endsWith", "77", true)), "name LIKE '%77'"},
      {"every value", one(text(1, "startsWith", "V", false)), "name ILIKE 'v%'"},
      {"none", one(text(1, "contains", "x", true)), "name LIKE '%x%'"},
      {"is null", one({{"kind", "isNull"}, {"column", 1}, {"negated", false}}), "name IS NULL"},
  };
  // The filters run on the export, but the expected counts come from DuckDB's source file, so the
  // export's own reading is not its judge.
  expect_counts(h, ours, queries, duck_counts(h.dir(), p, queries));
}

}  // namespace
}  // namespace nebrix::parquet_test
