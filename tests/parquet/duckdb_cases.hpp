#pragma once
// One DuckDB table of every column kind the codec tests check (flat, decimal, temporal,
// unsigned, nested), the SQL that writes it, and the SQL that gives each value as our display
// text (or JSON text for nested columns), so any file holding it can be checked against DuckDB.
#include <cctype>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "parquet_harness.hpp"

namespace nebrix::parquet_test {

struct Case {
  const char* name;
  const char* make;    // DuckDB expression over i
  const char* expect;  // DuckDB expression over the column ($) giving our text (or JSON text)
  bool json = false;   // compare to_json($) with our JSON form instead of display texts
};

inline const std::vector<Case>& cases() {
  static const std::vector<Case> all = {
      {"i32", "(i - 1500)::INTEGER", "CAST($ AS VARCHAR)"},
      {"i64", "CASE WHEN i % 5 = 0 THEN NULL ELSE i::BIGINT * 3000000000 END",
       "CAST($ AS VARCHAR)"},
      {"str", "CASE WHEN i % 7 = 0 THEN NULL ELSE 'värde-' || i END", "$"},
      {"dbl", "(i / 8.0 + 0.0625)::DOUBLE", "CAST($ AS VARCHAR)"},
      {"flt", "((i % 100) / 4.0 + 0.125)::FLOAT", "CAST($ AS VARCHAR)"},
      {"flag", "i % 3 = 0", "CAST($ AS VARCHAR)"},
      {"dec9", "((i * 7 - 10000) / 100.0)::DECIMAL(9,2)", "CAST($ AS VARCHAR)"},
      {"dec18", "((i * 123457 - 100000) / 1000.0)::DECIMAL(18,3)", "CAST($ AS VARCHAR)"},
      {"dec38", "((i::HUGEINT * 98765432109876 - 7) / 10000000000)::DECIMAL(38,10)",
       "CAST($ AS VARCHAR)"},
      {"day", "DATE '1960-01-01' + (i * 37)::INTEGER", "CAST($ AS VARCHAR)"},
      {"ts", "TIMESTAMP '2024-01-01' + INTERVAL (i * 1500) MILLISECOND",
       "strftime($, '%Y-%m-%dT%H:%M:%S') || CASE WHEN epoch_ms($) % 1000 = 0 THEN '' ELSE '.' || "
       "lpad((epoch_ms($) % 1000)::VARCHAR, 3, '0') END"},
      {"tsns", "(TIMESTAMP '1969-12-31 23:00:00' + INTERVAL (i) SECOND)::TIMESTAMP_NS",
       "strftime($, '%Y-%m-%dT%H:%M:%S')"},
      {"tod", "TIME '00:00:00' + INTERVAL (i * 61) SECOND", "CAST($ AS VARCHAR)"},
      {"u8", "(i % 256)::UTINYINT", "CAST($ AS VARCHAR)"},
      {"u16", "(65535 - i)::USMALLINT", "CAST($ AS VARCHAR)"},
      {"u32", "(4294967295 - i)::UINTEGER", "CAST($ AS VARCHAR)"},
      {"u64", "(18446744073709551615 - i)::UBIGINT", "CAST($ AS VARCHAR)"},
      {"blob", "encode('b' || i)", "lower(hex($))"},
      {"uid", "md5(i::VARCHAR)::UUID", "replace($::VARCHAR, '-', '')"},
      {"lst",
       "CASE WHEN i % 10 = 0 THEN NULL WHEN i % 10 = 1 THEN []::INTEGER[] ELSE [i, NULL, i + 1] "
       "END",
       "to_json($)", true},
      {"st",
       "CASE WHEN i % 9 = 0 THEN NULL ELSE {'a': i, 'b': CASE WHEN i % 2 = 0 THEN NULL ELSE 'x' || "
       "i END} END",
       "to_json($)", true},
      {"mp",
       "CASE WHEN i % 8 = 0 THEN NULL ELSE MAP {'k' || i: i::INTEGER, 'z': NULL::INTEGER} END",
       "to_json($)", true},
      {"lst_st",
       "CASE WHEN i % 4 = 0 THEN [NULL]::STRUCT(x INTEGER)[] ELSE [{'x': i}, {'x': NULL}] END",
       "to_json($)", true},
      {"lst_lst", "CASE WHEN i % 3 = 0 THEN NULL ELSE [[i], [], NULL] END", "to_json($)", true},
      {"st_lst", "{'v': [i, i], 'w': CASE WHEN i % 2 = 0 THEN NULL ELSE [i] END}", "to_json($)",
       true},
      // Nulls only from row 1000 on: pages without them keep no levels until one has some.
      {"late", "CASE WHEN i >= 1000 AND i % 11 = 0 THEN NULL ELSE i * 2 END", "CAST($ AS VARCHAR)"},
      // A structure with no null before row 2500: there it takes its leaves' values as they are.
      {"pair", "{'a': i, 'b': CASE WHEN i >= 2500 AND i % 3 = 0 THEN NULL ELSE 'p' || i END}",
       "to_json($)", true},
  };
  return all;
}

inline std::string make_sql(const std::string& path, const std::string& options, int rows) {
  std::string cols;
  for (const auto& c : cases()) {
    cols += fmt::format("{}{} AS {}", cols.empty() ? "" : ", ", c.make, c.name);
  }
  return fmt::format("COPY (SELECT {} FROM range(0, {}) t(i)) TO '{}' (FORMAT parquet, {});", cols,
                     rows, path, options);
}

inline std::string expect_sql(const std::string& path) {
  std::string cols;
  for (const auto& c : cases()) {
    std::string out = c.expect;
    for (auto at = out.find('$'); at != std::string::npos; at = out.find('$')) {
      out.replace(at, 1, c.name);
    }
    cols += fmt::format("{}({})::VARCHAR AS {}", cols.empty() ? "" : ", ", out, c.name);
  }
  return fmt::format("SELECT {} FROM read_parquet('{}');", cols, path);
}

// Compares every column of our read with DuckDB's texts of the same file.
inline void expect_same(const TempDir& dir, const std::filesystem::path& file) {
  Json want = duckdb(dir, expect_sql(file.string()));
  auto batches = read_batches(file);
  ASSERT_TRUE(batches.has_value()) << batches.error().message;
  std::size_t row = 0;
  int failures = 0;
  for (const auto& b : *batches) {
    for (std::int64_t r = 0; r < b.num_rows; ++r, ++row) {
      ASSERT_LT(row, want.size());
      for (std::size_t c = 0; c < cases().size(); ++c) {
        const auto& k = cases()[c];
        const Json& w = want[row][k.name];
        Json ours;
        Json theirs = w;
        if (k.json) {
          ours = Json::parse(columnar::dump_json(columnar::to_json(*b.columns[c], r)));
          theirs = w.is_null() ? Json() : Json::parse(w.get<std::string>());
        } else if (auto t = columnar::format_value(*b.columns[c], r)) {
          ours = *t;
        }
        if (ours != theirs) {
          ADD_FAILURE() << "row " << row << " column " << k.name << ": ours " << ours.dump()
                        << ", DuckDB " << theirs.dump();
          ASSERT_LT(++failures, 20);
        }
      }
    }
  }
  EXPECT_EQ(row, want.size());
}

}  // namespace nebrix::parquet_test
