// Export targets that are not regular files, links at the target name, another user's file, and
// the sign of a zero, in every format of the Parquet viewer; DuckDB writes the file and is the
// oracle.
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "parquet_harness.hpp"
#include "peers/export_targets.hpp"

using nebrix::Json;
using nebrix::parquet_test::duck;
using nebrix::parquet_test::Harness;
namespace fs = std::filesystem;

namespace {

// Exports one opened Parquet file to awkward targets and compares the written zeros with DuckDB's.
// The tests on pipes, links and ownership hand a callable that runs the export to shared helpers,
// which make the targets and do the checking. The save test passes its own callable in the same
// way. The zero test instead reads the output back itself: text files line by line and cell by
// cell, the Parquet export through DuckDB.
std::vector<std::string> lines_of(const fs::path& p) {
  std::vector<std::string> out;
  std::ifstream in(p);
  for (std::string line; std::getline(in, line);) {
    out.push_back(line);
  }
  return out;
}

// The cells of a CSV line without quotes (the numbers here need none).
std::vector<std::string> cells_of(const std::string& line) {
  // Starting with one empty cell keeps empty fields: "1,,2" gives three cells, a trailing comma
  // gives an empty last one, and an empty line gives a single empty cell.
  std::vector<std::string> out(1);
  for (char c : line) {
    if (c == ',') {
      out.emplace_back();
    } else {
      out.back() += c;
    }
  }
  return out;
}

// Same number, zeros told apart by their sign.
void expect_same_number(double ours, double theirs) {
  // -0.0 == 0.0 holds for floating point, so equality alone would accept a lost sign; signbit
  // tells the two apart.
  EXPECT_EQ(ours, theirs);
  EXPECT_EQ(std::signbit(ours), std::signbit(theirs)) << ours;
}

}  // namespace

TEST(ParquetExportTarget, ATargetThatIsNotARegularFileIsRefusedAndLeftAsItWas_Issue51) {
  Harness h;
  auto id = h.open_local(nebrix::parquet_test::sample(h.dir(), "m.parquet", 100, 50))["id"];
  // A directory of its own keeps the targets apart from m.parquet, the file being exported.
  const fs::path dir = h.dir().path() / "targets";
  fs::create_directory(dir);
  nebrix::testing::expect_non_regular_targets_refused(
      dir, {"parquet", "csv", "json"}, nebrix::testing::exporter(h, "parquet_export", id));
}

TEST(ParquetExportTarget, AnotherUsersFileKeepsItsOwnerAndGroup_Issue51) {
  Harness h;
  auto id = h.open_local(nebrix::parquet_test::sample(h.dir(), "m.parquet", 100, 50))["id"];
  nebrix::testing::expect_owner_kept(h.dir().path(), {"parquet", "csv", "json"},
                                     nebrix::testing::exporter(h, "parquet_export", id));
}

// FLOAT and DOUBLE zeros of both signs, among other values: JSON Lines writes -0.0 as DuckDB
// does, CSV keeps the sign, and a Parquet export keeps the bits.
TEST(ParquetExportTarget, AZeroKeepsItsSignInEveryFormat_Issue51) {
  Harness h;
  const auto src = h.dir().path() / "z.parquet";
  const std::string rows = "300";
  // Rows go in threes: i = 0 gives -0 in both columns, i = 1 gives 0, and i = 2 gives 0.5 and
  // -2/3. The minus zero is cast from text because an integer has no negative zero, so -0 as a
  // number would lose its sign before the cast.
  duck(h.dir(),
       "COPY (SELECT i AS id, CASE i % 3 WHEN 0 THEN '-0'::FLOAT WHEN 1 THEN 0::FLOAT ELSE (i / "
       "4)::FLOAT "
       "END AS f, CASE i % 3 WHEN 0 THEN '-0'::DOUBLE WHEN 1 THEN 0::DOUBLE ELSE -i / 3 END AS d "
       "FROM range(0, " +
           rows + ") t(i)) TO '" + src.string() + "' (FORMAT PARQUET)");
  auto id = h.open_local(src)["id"];
  auto run = nebrix::testing::exporter(h, "parquet_export", id, {{"header", true}});
  const auto ours_json = h.dir().path() / "ours.jsonl";
  const auto ours_csv = h.dir().path() / "ours.csv";
  const auto ours_parquet = h.dir().path() / "ours.parquet";
  const auto their_json = h.dir().path() / "theirs.jsonl";
  const auto their_csv = h.dir().path() / "theirs.csv";
  // An empty optional is the exporter's success, turned into "done" here; any other text fails the
  // assertion and is printed by it.
  ASSERT_EQ(run(ours_json, "json").value_or("done"), "done");
  ASSERT_EQ(run(ours_csv, "csv").value_or("done"), "done");
  ASSERT_EQ(run(ours_parquet, "parquet").value_or("done"), "done");
  // Sorting by id lets row r of DuckDB's file be compared with row r of ours, which must therefore
  // keep the source's order.
  duck(h.dir(), "COPY (SELECT * FROM '" + src.string() + "' ORDER BY id) TO '" +
                    their_json.string() + "' (FORMAT JSON)");
  duck(h.dir(), "COPY (SELECT * FROM '" + src.string() + "' ORDER BY id) TO '" +
                    their_csv.string() + "' (FORMAT CSV, HEADER)");

  const auto ours = lines_of(ours_json);
  const auto theirs = lines_of(their_json);
  ASSERT_EQ(ours.size(), theirs.size());
  std::size_t zeros = 0;
  for (std::size_t r = 0; r < ours.size(); ++r) {
    SCOPED_TRACE(ours[r]);
    const Json a = Json::parse(ours[r]);
    const Json b = Json::parse(theirs[r]);
    for (const char* key : {"f", "d"}) {
      expect_same_number(a[key].get<double>(), b[key].get<double>());
    }
    // r equals the row's id, so remainders 0 and 1 are the zero rows. They must match as text too;
    // for the others equal numbers are enough, however their digits are written.
    if (r % 3 != 2) {
      EXPECT_EQ(ours[r], theirs[r]);  // the zeros' own text
      zeros += 2;
    }
  }
  // 200 of the 300 rows hold zeros, in two columns each. The total proves that the text comparison
  // above really ran on them.
  EXPECT_EQ(zeros, 400U);

  const auto ours_rows = lines_of(ours_csv);
  const auto their_rows = lines_of(their_csv);
  ASSERT_EQ(ours_rows.size(), their_rows.size());
  EXPECT_EQ(ours_rows.front(), their_rows.front());
  for (std::size_t r = 1; r < ours_rows.size(); ++r) {
    SCOPED_TRACE(ours_rows[r]);
    const auto a = cells_of(ours_rows[r]);
    const auto b = cells_of(their_rows[r]);
    // Both sizes are asserted before the cells are indexed, as a short line would otherwise be
    // read past its end.
    ASSERT_EQ(a.size(), 3U);
    ASSERT_EQ(b.size(), 3U);
    EXPECT_EQ(a[0], b[0]);
    for (std::size_t c = 1; c < 3; ++c) {
      expect_same_number(std::strtod(a[c].c_str(), nullptr), std::strtod(b[c].c_str(), nullptr));
    }
  }

  // The same query runs on the export and on the source. Casting to VARCHAR compares the numbers
  // by DuckDB's own text, and signbit carries the sign in a column of its own.
  const std::string as_text =
      "SELECT id, f::VARCHAR AS f, d::VARCHAR AS d, signbit(f) AS sf, "
      "signbit(d) AS sd FROM '";
  EXPECT_EQ(duck(h.dir(), as_text + ours_parquet.string() + "' ORDER BY id"),
            duck(h.dir(), as_text + src.string() + "' ORDER BY id"));
}

// A save rewrites another user's file by rename: it stays theirs, as an export onto it does.
TEST(ParquetExportTarget, ASaveKeepsAnotherUsersFileTheirs_Issue51) {
  Harness h;
  const auto path = nebrix::parquet_test::sample(h.dir(), "theirs.parquet", 100, 50);
  // The callable follows the exporter's convention: nothing on success, otherwise the text of the
  // failure. It opens the file anew when called, so the id belongs to the file as it is at that
  // moment.
  nebrix::testing::expect_save_keeps_owner(path, [&]() -> std::optional<std::string> {
    const std::string id = h.open_local(path)["id"];
    // The edit comes before the save so that there is a change to write; column 1 is the text
    // column name.
    h.ok("parquet_set_cell", {{"id", id}, {"row", 1}, {"column", 1}, {"value", "edited"}});
    Json saved = h.run("parquet_save", {{"id", id}});
    if (saved["type"] != "done") {
      return saved.dump();
    }
    return std::nullopt;
  });
}

TEST(ParquetExportTarget, ALinkAtTheNameIsFollowedAndADanglingOneRefused_Issue67) {
  Harness h;
  auto id = h.open_local(nebrix::parquet_test::sample(h.dir(), "m.parquet", 100, 50))["id"];
  const fs::path dir = h.dir().path() / "links";
  fs::create_directory(dir);
  nebrix::testing::expect_links_followed(dir, {"parquet", "csv"},
                                         nebrix::testing::exporter(h, "parquet_export", id));
}

TEST(ParquetExportTarget, ANameSwappedBetweenAFileAndALinkToAPipeNeverFeedsThePipe_Issue55) {
  Harness h;
  // With 1000 rows instead of the 100 used by the other tests here, the export has more to write
  // while the name is being swapped.
  auto id = h.open_local(nebrix::parquet_test::sample(h.dir(), "m.parquet", 1000, 250))["id"];
  const fs::path dir = h.dir().path() / "race";
  fs::create_directory(dir);
  nebrix::testing::expect_swap_race_harmless(dir, "parquet",
                                             nebrix::testing::exporter(h, "parquet_export", id));
}
