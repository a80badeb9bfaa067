// Footer statistics rule out only row groups that cannot hold a match: null tests on lists and
// structures (whose leaves count null items and fields, not null rows) and compares a NaN passes
// (bounds leave NaN out). Counts are DuckDB's, on its files and on our export of them.
#include <filesystem>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "parquet_harness.hpp"

namespace nebrix::parquet_test {
namespace {

struct Query {
  std::string what;
  Json predicate;
  std::string where;  // DuckDB's
};

Json is_null(int column, bool negated) {
  return {{"kind", "isNull"}, {"column", column}, {"negated", negated}};
}

Json compare(int column, const char* op, const char* value) {
  return {{"kind", "compare"}, {"column", column}, {"op", op}, {"value", value}};
}

// Each query's matches on DuckDB's file and on our Parquet export of it, against DuckDB's count on
// its file; no preview claims to rule out a group holding a match.
void expect_duckdb_counts(Harness& h, const std::filesystem::path& p,
                          const std::vector<Query>& queries) {
  const auto ours = p.parent_path() / ("ours-" + p.filename().string());
  Json first = h.open_local(p);
  Json exported = h.run("parquet_export", {{"id", first.value("id", "")},
                                           {"options", {{"format", "parquet"}, {"path", ours}}}});
  ASSERT_EQ(exported["type"], "done") << exported.dump();
  for (const auto& file : {p, ours}) {
    SCOPED_TRACE(file.filename().string());
    const std::string id = h.open_local(file).value("id", "");
    for (const auto& q : queries) {
      SCOPED_TRACE(q.what);
      // Asked of DuckDB's own file: on ours it trusts bounds that leave NaN out, and misses it.
      auto want =
          duck(h.dir(), "SELECT count(*)::INTEGER AS n FROM '" + p.string() + "' WHERE " + q.where);
      ASSERT_EQ(want.size(), 1U);
      const Json spec = {{"predicates", {q.predicate}}};
      Json done = h.run("parquet_filter_start", {{"id", id}, {"spec", spec}});
      ASSERT_EQ(done["type"], "done") << done.dump();
      EXPECT_EQ(done["matches"], want[0]["n"]);
      Json preview = h.ok("parquet_filter_preview", {{"id", id}, {"spec", spec}});
      if (want[0]["n"] != 0) {
        EXPECT_EQ(preview["rowGroupsKept"], preview["rowGroupsTotal"]) << preview.dump();
      }
    }
  }
}

TEST(ParquetPruning, NullTestsOnListsAndStructsKeepTheirRows_Issue41) {
  Harness h;
  const auto lists = h.dir().path() / "lists.parquet";
  duck(h.dir(),
       "COPY (SELECT * FROM (VALUES (0, [NULL::INT]), (1, [NULL::INT, NULL]), (2, []), "
       "(3, NULL)) t(id, c)) TO '" +
           lists.string() + "' (FORMAT PARQUET)");
  const auto structs = h.dir().path() / "structs.parquet";
  duck(h.dir(),
       "COPY (SELECT * FROM (VALUES (0, {'a': NULL::INT, 'b': NULL::INT}), "
       "(1, {'a': NULL, 'b': 5}), (2, NULL)) t(id, c)) TO '" +
           structs.string() + "' (FORMAT PARQUET)");
  // Many row groups, each with null lists, lists of nulls, null structs and structs of nulls.
  const auto many = h.dir().path() / "many.parquet";
  duck(h.dir(),
       "COPY (SELECT i AS id, CASE WHEN hash(i) % 10 = 0 THEN NULL WHEN hash(i) % 3 = 0 THEN "
       "[NULL::INT] ELSE [i::INT] END AS c, CASE WHEN hash(i + 1) % 9 = 0 THEN NULL ELSE "
       "{'a': CASE WHEN hash(i) % 2 = 0 THEN NULL ELSE i END} END AS s FROM range(66000) t(i)) "
       "TO '" +
           many.string() + "' (FORMAT PARQUET, ROW_GROUP_SIZE 10000)");
  const std::vector<Query> two = {
      {"c is not null", is_null(1, true), "c IS NOT NULL"},
      {"c is null", is_null(1, false), "c IS NULL"},
      {"id is null", is_null(0, false), "id IS NULL"},
  };
  for (const auto& p : {lists, structs}) {
    SCOPED_TRACE(p.filename().string());
    expect_duckdb_counts(h, p, two);
  }
  expect_duckdb_counts(h, many,
                       {
                           {"c is not null", is_null(1, true), "c IS NOT NULL"},
                           {"c is null", is_null(1, false), "c IS NULL"},
                           {"s is not null", is_null(2, true), "s IS NOT NULL"},
                           {"s is null", is_null(2, false), "s IS NULL"},
                       });
  // A flat column's null count still rules its groups out.
  const std::string id = h.open_local(many).value("id", "");
  Json preview =
      h.ok("parquet_filter_preview", {{"id", id}, {"spec", {{"predicates", {is_null(0, false)}}}}});
  EXPECT_EQ(preview["rowGroupsKept"], 0) << preview.dump();
}

TEST(ParquetPruning, ComparesANanPassesKeepGroupsWhoseBoundsLeaveNanOut_Issue41) {
  Harness h;
  const auto p = h.dir().path() / "nan.parquet";
  duck(h.dir(),
       "COPY (SELECT id, v::FLOAT AS f, v AS d FROM (VALUES (0, 1.5::DOUBLE), "
       "(1, 'nan'::DOUBLE), (2, 2.5::DOUBLE)) t(id, v)) TO '" +
           p.string() + "' (FORMAT PARQUET)");
  std::vector<Query> queries;
  for (int column : {1, 2}) {
    const std::string c = column == 1 ? "f" : "d";
    const std::string nan = column == 1 ? "'nan'::FLOAT" : "'nan'::DOUBLE";
    for (const auto& [op, value, sql] :
         std::vector<std::tuple<const char*, const char*, std::string>>{
             {"eq", "NaN", " = " + nan},
             {"gte", "NaN", " >= " + nan},
             {"lte", "NaN", " <= " + nan},
             {"gt", "3", " > 3"},
             {"gte", "2.5", " >= 2.5"},
             {"neq", "1.5", " <> 1.5"},
             {"lt", "2", " < 2"},
             {"eq", "4", " = 4"},
         }) {
      queries.push_back({c + sql, compare(column, op, value), c + sql});
    }
  }
  expect_duckdb_counts(h, p, queries);
}

}  // namespace
}  // namespace nebrix::parquet_test
