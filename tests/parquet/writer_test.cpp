// Our writer's files read back by DuckDB and hyparquet: values of every column kind, schema,
// codecs per column, row-group caps, key-value metadata, statistics, the offset index, zero-row
// files and a file finished part-way (a cancelled export).
#include "platform/parquet/writer.hpp"

#include <algorithm>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "duckdb_cases.hpp"
#include "parquet_harness.hpp"
#include "platform/parquet/detail/encoding.hpp"
#include "platform/parquet/detail/format.hpp"

namespace nebrix::parquet_test {
namespace {

using parquet::Codec;
using parquet::CodecChoice;

// Writes every batch of `source` with `props` to `out`, through a file descriptor.
void rewrite(const std::filesystem::path& source, const std::filesystem::path& out,
             parquet::WriterProperties props, bool keep_source_schema,
             std::optional<std::uint64_t> stop_after = std::nullopt) {
  // A failed ASSERT returns from this helper alone, since gtest's fatal checks leave just the
  // function they stand in; the calling test then goes on to its own checks.
  auto src = parquet::FileSource::open(source);
  ASSERT_TRUE(src.has_value());
  auto parsed = parquet::read_metadata(**src);
  ASSERT_TRUE(parsed.has_value()) << parsed.error().message;
  // O_TRUNC clears an earlier file at the same path, and O_CLOEXEC keeps the descriptor out of
  // programs started while it is open.
  int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  // The descriptor stays with this function, which closes it once finish has returned. Finish
  // still writes through the sink, so closing earlier would cost the file its footer.
  parquet::FdSink sink(fd);
  // Left unset, the writer gets no Parquet elements and derives the file's schema from the
  // columnar one. The tests call that the mapped schema, and it loses annotations the columnar
  // model lacks, such as UUID.
  std::optional<std::vector<parquet::SchemaElement>> elements;
  if (keep_source_schema) {
    elements = parsed->meta->schema;
  }
  auto w = parquet::Writer::open(sink, parsed->schema, std::move(props), elements);
  ASSERT_TRUE(w.has_value()) << w.error().message;
  parquet::ReadOptions ro;
  // 700 divides neither the 2048-row groups of the sources nor the caps the tests set, so batches
  // straddle the row groups being written and the writer has to split them.
  ro.batch_size = 700;
  auto reader = parquet::Reader::make(**src, *parsed, ro);
  ASSERT_TRUE(reader.has_value());
  for (;;) {
    // Tested between batches and before the first read. A limit of 0 therefore writes no batch at
    // all, while a limit of 2000 lets the batch in progress go in whole and overshoots it.
    if (stop_after && (*w)->rows_written() >= *stop_after) {
      break;
    }
    auto b = reader->next();
    ASSERT_TRUE(b.has_value()) << b.error().message;
    // An empty optional is the end of the rows; a read error is the outer expected and was caught
    // above.
    if (!*b) {
      break;
    }
    auto ok = (*w)->write(**b);
    ASSERT_TRUE(ok.has_value()) << ok.error().message;
  }
  // Runs after an early stop too, which is what turns a partly exported file into a complete one.
  auto ok = (*w)->finish();
  ASSERT_TRUE(ok.has_value()) << ok.error().message;
  ::close(fd);
}

// One batch written to memory with `props`; empty when the writer fails.
std::string write_batch(const columnar::SchemaPtr& schema, const columnar::RecordBatch& batch,
                        const parquet::WriterProperties& props) {
  parquet::StringSink sink;
  auto w = parquet::Writer::open(sink, schema, props);
  // EXPECT with a manual return, because gtest's ASSERT macros need a function that returns void.
  EXPECT_TRUE(w.has_value()) << (w ? "" : w.error().message);
  if (!w) {
    return {};
  }
  auto ok = (*w)->write(batch);
  EXPECT_TRUE(ok.has_value()) << (ok ? "" : ok.error().message);
  // Finish runs only after a good write; otherwise ok keeps the write's error, so the check below
  // reports the first cause.
  ok = ok ? (*w)->finish() : ok;
  EXPECT_TRUE(ok.has_value()) << (ok ? "" : ok.error().message);
  return ok ? sink.out : std::string();
}

TEST(ParquetWriter, DuckDbReadsEveryColumnKindAsTheSourceHeldIt) {
  NEBRIX_NEED_PEERS();
  TempDir dir;
  auto source = dir.file("source.parquet");
  // The source holds groups of 2048, 2048 and 904 rows, none of which line up with the 1500-row
  // groups written below.
  duckdb(dir, make_sql(source.string(), "COMPRESSION snappy, ROW_GROUP_SIZE 2048", 5000));
  // The expected rows are DuckDB's own reading of its own file, so neither our reader nor our
  // writer has a say in them.
  Json want = duckdb(dir, expect_sql(source.string()));
  ASSERT_EQ(want.size(), 5000u);

  for (bool keep : {true, false}) {
    SCOPED_TRACE(keep ? "source schema" : "mapped schema");
    auto out = dir.file(keep ? "kept.parquet" : "mapped.parquet");
    parquet::WriterProperties props;
    // The default for columns without an entry in column_compression. The entries are keyed by the
    // dotted path of a leaf, so the key inside the map mp can differ from its value.
    props.compression = CodecChoice{Codec::zstd, 3};
    props.column_compression["str"] = CodecChoice{Codec::snappy, std::nullopt};
    props.column_compression["mp.key_value.key"] = CodecChoice{Codec::gzip, 9};
    // 5000 rows make groups of 1500, 1500, 1500 and 500. The third batch, rows 1400 to 2047,
    // crosses the first boundary and must be cut at row 1500.
    props.max_row_group_rows = 1500;
    // Small enough to give a chunk several pages: 1500 distinct eight-byte numbers take 12000
    // bytes plain.
    props.data_page_bytes = 4096;
    // The second pair has a key and no value, which must come back as absent and not as an empty
    // string.
    props.key_value_metadata = {{"origin", std::string("nebrix test")}, {"empty", std::nullopt}};
    rewrite(source, out, props, keep);

    Json got = duckdb(dir, expect_sql(out.string()));
    // A copy, because the mapped pass erases uid from its rows and want has to stay whole for
    // every pass.
    Json expected = want;
    if (!keep) {
      // The columnar model has no UUID type: the mapped schema writes those 16 bytes plainly.
      for (auto& r : got) {
        r.erase("uid");
      }
      for (auto& r : expected) {
        r.erase("uid");
      }
    }
    // Compared as a bool, so a mismatch doesn't print two documents of 5000 rows.
    EXPECT_TRUE(got == expected);
    if (keep) {
      // Our own reader agrees with DuckDB on our file.
      expect_same(dir, out);
    }

    // parquet_metadata gives a row for each column chunk, so the grouping folds them into one row
    // per row group. The counts come back as text, hence the quoted numbers below.
    Json groups = duckdb(dir, fmt::format("SELECT row_group_id, any_value(row_group_num_rows) AS n "
                                          "FROM parquet_metadata('{}') GROUP BY ALL ORDER BY 1;",
                                          out.string()));
    Json sizes = Json::array();
    for (const auto& g : groups) {
      sizes.push_back(g["n"]);
    }
    EXPECT_EQ(sizes, Json({"1500", "1500", "1500", "500"}));

    // DISTINCT over all row groups: a column whose codec changed between groups would show up
    // twice, and one of the two rows would fail. DuckDB joins the parts of a path with a comma and
    // a space, not with dots.
    Json codecs = duckdb(dir, fmt::format("SELECT DISTINCT path_in_schema, compression FROM "
                                          "parquet_metadata('{}') ORDER BY 1;",
                                          out.string()));
    for (const auto& c : codecs) {
      std::string path = c["path_in_schema"];
      std::string want_codec = path == "str"                  ? "SNAPPY"
                               : path == "mp, key_value, key" ? "GZIP"
                                                              : "ZSTD";
      EXPECT_EQ(c["compression"], want_codec) << path;
    }

    Json kv = duckdb(dir, fmt::format("SELECT decode(key) AS k, decode(value) AS v FROM "
                                      "parquet_kv_metadata('{}') WHERE decode(key) = 'origin';",
                                      out.string()));
    EXPECT_EQ(kv, Json::parse(R"([{"k":"origin","v":"nebrix test"}])"));
    auto src = parquet::FileSource::open(out);
    ASSERT_TRUE(src.has_value());
    auto parsed = parquet::read_metadata(**src);
    ASSERT_TRUE(parsed.has_value());
    // Read through our own footer parser, which can tell a missing value from an empty one. The
    // count also shows that the writer added no pairs of its own.
    ASSERT_EQ(parsed->meta->key_value_metadata.size(), 2u);
    EXPECT_EQ(parsed->meta->key_value_metadata[1].key, "empty");
    EXPECT_FALSE(parsed->meta->key_value_metadata[1].value.has_value());

    // Statistics DuckDB reads from our footer: the first group of the signed, unsigned and
    // text columns.
    Json stats =
        duckdb(dir, fmt::format("SELECT path_in_schema AS p, stats_min_value AS lo, "
                                "stats_max_value AS hi, stats_null_count AS nulls FROM "
                                "parquet_metadata('{}') WHERE row_group_id = 0 AND "
                                "path_in_schema IN ('i32', 'i64', 'u64', 'str') ORDER BY 1;",
                                out.string()));
    // Row r of i32 holds r - 1500, so rows 0 to 1499 span -1500 to -1. The top of i64 is 1499 *
    // 3000000000. Text is ordered by bytes, which puts värde-999 above värde-1499. The u64 column
    // counts down from the largest 64-bit value, so its low is that value less 1499.
    EXPECT_EQ(stats, Json::parse(R"([
      {"p":"i32","lo":"-1500","hi":"-1","nulls":"0"},
      {"p":"i64","lo":"3000000000","hi":"4497000000000","nulls":"300"},
      {"p":"str","lo":"värde-1","hi":"värde-999","nulls":"215"},
      {"p":"u64","lo":"18446744073709550116","hi":"18446744073709551615","nulls":"0"}])"));

    // hyparquet reads it too.
    Json hy = hyparquet("read", out.string());
    ASSERT_TRUE(hy.is_array());
    ASSERT_EQ(hy.size(), 5000u);
    // Row 43 by the same formulas: 43 - 1500 is -1457, and the u64 is the 64-bit maximum less 43.
    // It arrives as a string because a JavaScript number can't hold it exactly.
    EXPECT_EQ(hy[43]["i32"], -1457);
    EXPECT_EQ(hy[43]["str"], "värde-43");
    EXPECT_EQ(hy[43]["u64"], "18446744073709551572");
  }
}

// Levels of paths near the nesting limit: lists of structs 61 elements deep (definition levels
// to 61, repetition to 20) and a struct 60 deep, with nulls and empty lists at every depth.
TEST(ParquetWriter, NestingNearTheDepthLimitKeepsItsLevels) {
  NEBRIX_NEED_PEERS();
  TempDir dir;
  auto source = dir.file("deep.parquet");
  // Each entry is one SQL common table expression. The query starts from plain integers in l and
  // s, and every later step wraps one of the two columns in one more level.
  std::vector<std::string> steps = {"t0 AS (SELECT i, i AS l, i AS s FROM range(0, 1000) t(i))"};
  auto step = [&](const std::string& l, const std::string& s) {
    // The size before the push is the new table's number, so table n selects from table n - 1.
    // Pushing anything else into steps would break the chain.
    const std::size_t n = steps.size();
    steps.push_back(fmt::format("t{} AS (SELECT i, {} AS l, {} AS s FROM t{})", n, l, s, n - 1));
  };
  // Built from the inside out, so k ends as the depth counted from the outermost of these structs.
  // Row i is null at depth i % 23; the remainders 20 to 22 match no depth, which leaves rows that
  // go all the way down.
  for (int k = 19; k >= 0; --k) {
    step(fmt::format("CASE WHEN i % 23 = {} THEN NULL ELSE {{'v': l}} END", k), "s");
  }
  for (int k = 19; k >= 0; --k) {
    // The slice of a two-element list from 1 keeps both elements and from 3 keeps none, so a row
    // gets a null list, an empty list or a list of two. Just the first element nests further,
    // which makes the data grow with depth instead of doubling at each level.
    step(fmt::format("CASE WHEN i % 29 = {0} THEN NULL ELSE [l, NULL][CASE WHEN i % 31 = {0} THEN "
                     "3 ELSE 1 END:] END",
                     k),
         "s");
  }
  // Sixty optional structs around s, with no lists, so this column tests deep definition levels
  // without any repetition.
  for (int k = 59; k >= 0; --k) {
    step("l", fmt::format("CASE WHEN i % 61 = {} THEN NULL ELSE {{'v': s}} END", k));
  }
  std::string with;
  for (const auto& s : steps) {
    with += (with.empty() ? "" : ", ") + s;
  }
  // The first entry and 20 + 20 + 60 wrapping steps make 101 tables, so the last one, t100, holds
  // both finished columns.
  duckdb(dir, fmt::format("COPY (WITH {} SELECT l, s FROM t{}) TO '{}' (FORMAT parquet)", with,
                          steps.size() - 1, source.string()));
  // Sums of hashes don't depend on row order and stay short however deep the values are. They are
  // cast to text because they can outgrow what a JSON number carries exactly.
  const std::string digest =
      "SELECT count(*) AS n, sum(hash(l))::VARCHAR AS l, sum(hash(s))::VARCHAR AS s FROM '{}'";
  // fmt checks format strings at compile time; one held in a std::string has to go through
  // fmt::runtime.
  Json want = duckdb(dir, fmt::format(fmt::runtime(digest), source.string()));
  for (bool keep : {true, false}) {
    SCOPED_TRACE(keep ? "source schema" : "mapped schema");
    auto out = dir.file(keep ? "kept.parquet" : "mapped.parquet");
    parquet::WriterProperties props;
    // 1000 rows then need at least four pages a column, so the levels are also cut and resumed at
    // page boundaries.
    props.data_page_rows = 300;
    rewrite(source, out, props, keep);
    EXPECT_EQ(duckdb(dir, fmt::format(fmt::runtime(digest), out.string())), want);
    auto src = parquet::FileSource::open(out);
    ASSERT_TRUE(src.has_value());
    auto parsed = parquet::read_metadata(**src);
    ASSERT_TRUE(parsed.has_value()) << parsed.error().message;
    const auto& leaves = parsed->descriptor->leaves;
    // Every struct and list has a single child, so each of the two columns ends in exactly one
    // leaf.
    ASSERT_EQ(leaves.size(), 2U);
    // For l, 20 optional structs add 20, 20 optional lists add two each (one for the list, one for
    // its element) and the leaf adds 1: 20 + 40 + 1 = 61. Each list adds one repetition level. For
    // s it is 60 structs and the leaf, again 61.
    EXPECT_EQ(leaves[0].max_def, 61);
    EXPECT_EQ(leaves[0].max_rep, 20);
    EXPECT_EQ(leaves[1].max_def, 61);
    EXPECT_EQ(leaves[1].max_rep, 0);
  }
}

// Writes with the mapped schema and compares the result, element by element, with the schema
// DuckDB gave the source. Rows are paired by position, so the order of the elements counts as
// well.
TEST(ParquetWriter, SchemaKeepsLogicalTypesAndNesting) {
  NEBRIX_NEED_PEERS();
  TempDir dir;
  auto source = dir.file("source.parquet");
  duckdb(dir, make_sql(source.string(), "COMPRESSION zstd", 100));
  auto out = dir.file("mapped.parquet");
  rewrite(source, out, parquet::WriterProperties{}, false);
  // Leaves out the root element, whose name differs between the two writers.
  auto schema_sql = [](const std::filesystem::path& p) {
    return fmt::format(
        "SELECT name, type, repetition_type, num_children, converted_type, "
        "logical_type, scale, "
        "precision FROM parquet_schema('{}') WHERE name <> 'duckdb_schema' AND "
        "name <> 'schema';",
        p.string());
  };
  Json a = duckdb(dir, schema_sql(source));
  Json b = duckdb(dir, schema_sql(out));
  // Fatal, since the loop indexes both arrays with one counter and b must be as long as a.
  ASSERT_EQ(a.size(), b.size());
  for (std::size_t i = 0; i < a.size(); ++i) {
    SCOPED_TRACE(a[i].dump());
    EXPECT_EQ(a[i]["type"], b[i]["type"]);
    EXPECT_EQ(a[i]["repetition_type"], b[i]["repetition_type"]);
    EXPECT_EQ(a[i]["num_children"], b[i]["num_children"]);
    // DuckDB also marks plain 32- and 64-bit integers (INT_32, INT_64); every legacy annotation
    // we write is the one DuckDB wrote.
    if (!b[i]["converted_type"].is_null()) {
      EXPECT_EQ(a[i]["converted_type"], b[i]["converted_type"]);
    }
    // DuckDB leaves the newer annotation off where a legacy one says it all; we write both.
    // The columnar model has no UUID type, so that annotation is the one a mapping drops.
    if (!a[i]["logical_type"].is_null() && a[i]["logical_type"] != "UUIDType()") {
      EXPECT_EQ(a[i]["logical_type"], b[i]["logical_type"]);
    }
    EXPECT_EQ(a[i]["scale"], b[i]["scale"]);
    EXPECT_EQ(a[i]["precision"], b[i]["precision"]);
  }
}

// Exports a choice of columns while keeping their Parquet types: the reader's projected schema and
// the projected elements must both come from the same roots, in the same order, or the writer's
// two descriptions of the columns would disagree.
TEST(ParquetWriter, SomeColumnsKeepTheSourceTypes) {
  NEBRIX_NEED_PEERS();
  TempDir dir;
  auto source = dir.file("source.parquet");
  duckdb(dir, make_sql(source.string(), "COMPRESSION zstd", 300));
  auto src = parquet::FileSource::open(source);
  ASSERT_TRUE(src.has_value());
  auto parsed = parquet::read_metadata(**src);
  ASSERT_TRUE(parsed.has_value());
  // Positions among the top-level fields of the source, not among its leaves; a struct such as st
  // brings all its children along.
  std::vector<std::size_t> roots = {2, 18, 20};  // str, uid (UUID), st (a struct)
  parquet::ReadOptions ro;
  ro.roots = roots;
  auto reader = parquet::Reader::make(**src, *parsed, ro);
  ASSERT_TRUE(reader.has_value());
  parquet::StringSink sink;
  auto w = parquet::Writer::open(sink, reader->schema(), parquet::WriterProperties{},
                                 parquet::project_elements(*parsed->meta, roots));
  ASSERT_TRUE(w.has_value()) << w.error().message;
  for (;;) {
    auto b = reader->next();
    ASSERT_TRUE(b.has_value());
    if (!*b) {
      break;
    }
    ASSERT_TRUE((*w)->write(**b).has_value());
  }
  ASSERT_TRUE((*w)->finish().has_value());
  auto out = dir.write("some.parquet", sink.out);
  // The struct is compared as JSON text and the UUID as its text form, so both files go through
  // the same DuckDB conversions.
  EXPECT_EQ(
      duckdb(dir,
             fmt::format("SELECT str, uid::VARCHAR AS uid, to_json(st)::VARCHAR AS st FROM '{}';",
                         out.string())),
      duckdb(dir,
             fmt::format("SELECT str, uid::VARCHAR AS uid, to_json(st)::VARCHAR AS st FROM '{}';",
                         source.string())));
  // Equal values alone would not prove this: the annotation is what goes missing when the schema
  // is derived from the columnar types.
  EXPECT_EQ(
      duckdb(dir, fmt::format("SELECT logical_type FROM parquet_schema('{}') WHERE name = 'uid';",
                              out.string())),
      Json::parse(R"j([{"logical_type":"UUIDType()"}])j"));
}

TEST(ParquetWriter, ZeroRowsAndAnEarlyFinishLeaveValidFiles) {
  NEBRIX_NEED_PEERS();
  TempDir dir;
  auto source = dir.file("source.parquet");
  duckdb(dir, make_sql(source.string(), "COMPRESSION zstd, ROW_GROUP_SIZE 2048", 5000));

  auto empty = dir.file("empty.parquet");
  // The limit of 0 ends the loop before the first batch, so the file is made by open and finish
  // alone.
  rewrite(source, empty, parquet::WriterProperties{}, true, 0);
  EXPECT_EQ(duckdb(dir, fmt::format("SELECT count(*)::INTEGER AS n FROM '{}';", empty.string())),
            Json::parse(R"([{"n":0}])"));
  // Without rows the columns must still all be there. The count takes in the root and the nested
  // elements, so a lost child of a struct would show.
  EXPECT_EQ(duckdb(dir, fmt::format("SELECT count(*)::INTEGER AS n FROM parquet_schema('{}');",
                                    empty.string()))[0]["n"],
            duckdb(dir, fmt::format("SELECT count(*)::INTEGER AS n FROM parquet_schema('{}');",
                                    source.string()))[0]["n"]);
  Json hy = hyparquet("read", empty.string());
  EXPECT_EQ(hy, Json::array());
  EXPECT_TRUE(read_rows(empty).empty());

  // Stopped after the batch that passes 2000 rows (batches of 700 within groups of 2048: 700,
  // 700, 648): what was written is there, footer and all.
  auto part = dir.file("part.parquet");
  parquet::WriterProperties props;
  // 2048 rows don't fill whole groups of 1000, so finish also has to write out a group that is 48
  // rows full.
  props.max_row_group_rows = 1000;
  rewrite(source, part, props, true, 2000);
  // The largest i32 confirms where the export stopped: the last row written is 2047, and 2047 -
  // 1500 is 547.
  EXPECT_EQ(duckdb(dir, fmt::format("SELECT count(*)::INTEGER AS n, max(i32) AS m FROM '{}';",
                                    part.string())),
            Json::parse(R"([{"n":2048,"m":547}])"));
}

// Row groups encoded on threads of their own (some by whole batches, some a field at a time,
// columns side by side) and appended in order make the very bytes one writer fed row by row
// makes: offsets, statistics, dictionaries and both page indexes included.
TEST(ParquetWriter, EncodersOnOtherThreadsMakeTheSameFile) {
  NEBRIX_NEED_PEERS();
  TempDir dir;
  auto source = dir.file("source.parquet");
  duckdb(dir, make_sql(source.string(), "COMPRESSION zstd, ROW_GROUP_SIZE 2048", 5000));
  auto src = parquet::FileSource::open(source);
  ASSERT_TRUE(src.has_value());
  auto parsed = parquet::read_metadata(**src);
  ASSERT_TRUE(parsed.has_value()) << parsed.error().message;
  parquet::WriterProperties props;
  props.max_row_group_rows = 1500;
  props.data_page_bytes = 4096;
  // Both writers share the schema, the properties and the source's elements, so a difference in
  // the bytes can come only from the way the rows were fed.
  auto open_writer = [&](parquet::StringSink& sink) {
    auto w = parquet::Writer::open(sink, parsed->schema, props, parsed->meta->schema);
    EXPECT_TRUE(w.has_value()) << (w ? "" : w.error().message);
    return w ? std::move(*w) : nullptr;
  };
  // Rows [from, from + count) of the source in batches of 700.
  auto batches = [&](std::uint64_t from, std::uint64_t count) {
    parquet::ReadOptions ro;
    ro.batch_size = 700;
    ro.offset = from;
    ro.limit = count;
    std::vector<columnar::RecordBatch> out;
    auto reader = parquet::Reader::make(**src, *parsed, ro);
    EXPECT_TRUE(reader.has_value());
    // The condition guards against a reader that failed to open; the loop itself ends by the
    // break, at the end of the rows or at an error.
    while (reader) {
      auto b = reader->next();
      EXPECT_TRUE(b.has_value()) << b.error().message;
      if (!b || !*b) {
        break;
      }
      out.push_back(std::move(**b));
    }
    return out;
  };

  parquet::StringSink serial_sink;
  auto serial = open_writer(serial_sink);
  ASSERT_TRUE(serial);
  // These batches start at row 0 while those of the threads start at multiples of 1500, so equal
  // files also mean that batch boundaries leave no trace in the output.
  for (const auto& b : batches(0, 5000)) {
    ASSERT_TRUE(serial->write(b).has_value());
  }
  ASSERT_TRUE(serial->finish().has_value());

  parquet::StringSink sink;
  auto writer = open_writer(sink);
  ASSERT_TRUE(writer);
  // 5000 rows at 1500 a group need four. The vector has its full size before a thread starts and
  // each thread assigns its own slot, so no lock is needed and no element moves.
  std::vector<std::expected<std::optional<parquet::EncodedRowGroup>, parquet::Error>> groups(4);
  {
    // The block ends by joining every jthread, which is what makes groups complete before the
    // append loop reads it.
    std::vector<std::jthread> threads;
    for (std::size_t g = 0; g < groups.size(); ++g) {
      // g is captured by value because the loop changes it while the threads run; the other
      // captures outlive the threads.
      threads.emplace_back([&, g] {
        auto enc = writer->encoder();
        // For g = 3 the limit of 1500 reaches past the end, and the part holds the last 500 rows,
        // 4500 to 4999.
        const auto part = batches(g * 1500, 1500);
        if (g == 3) {
          // Field by field, each encoded as soon as it holds all its rows, on two threads.
          const std::size_t fields = part.front().columns.size();
          // Takes every second column from first on. Called with 0 and 1 it covers the even and
          // the odd columns, so two threads share the encoder without touching the same field.
          auto fill = [&](std::size_t first) {
            for (std::size_t c = first; c < fields; c += 2) {
              for (const auto& b : part) {
                EXPECT_TRUE(enc.write_field(c, *b.columns[c]).has_value());
              }
              EXPECT_TRUE(enc.end_field(c).has_value());
            }
          };
          {
            // The inner block joins this thread before the checks below, which need every field to
            // be ended.
            std::jthread other(fill, 1);
            fill(0);
          }
          // An ended field is already encoded and must refuse more rows, whether they come alone
          // or inside a whole batch. The refusals must also leave the group as it was, since its
          // bytes are compared with the serial file in the end.
          auto late = enc.write_field(0, *part.front().columns[0]);
          ASSERT_FALSE(late.has_value());
          EXPECT_EQ(late.error().message,
                    "field " + parsed->schema->fields[0].name + " is already ended");
          EXPECT_FALSE(enc.write(part.front()).has_value());
        }
        if (g == 2) {
          // Each field lent whole, the encoder keeping the array instead of a copy, and half
          // of them encoded before the group is taken.
          for (std::size_t c = 0; c < part.front().columns.size(); ++c) {
            std::vector<columnar::ArrayPtr> pieces;
            for (const auto& b : part) {
              pieces.push_back(b.columns[c]);
            }
            EXPECT_TRUE(enc.write_field(c, columnar::concat(pieces)).has_value());
            // The odd columns stay open, so take has to encode those itself and combine them with
            // the ones already done.
            if (c % 2 == 0) {
              EXPECT_TRUE(enc.end_field(c).has_value());
            }
          }
        }
        // Groups 2 and 3 have been filled above and get an empty list here; writing part again
        // would double their rows.
        for (const auto& b : g == 3 || g == 2 ? std::vector<columnar::RecordBatch>() : part) {
          if (g == 0) {
            EXPECT_TRUE(enc.write(b, 3).has_value());
            continue;
          }
          // Lent batch by batch: the first is kept, the next ones make the encoder copy it.
          for (std::size_t c = b.columns.size(); c-- > 0;) {
            EXPECT_TRUE(enc.write_field(c, b.columns[c]).has_value());
          }
        }
        // The result is kept as an expected and checked after the join, on the test's own thread,
        // where a fatal check can end the test.
        groups[g] = enc.take(3);
        if (g == 3) {
          // Taking the group opens its fields again.
          EXPECT_TRUE(enc.write_field(0, *part.front().columns[0]).has_value());
        }
      });
    }
  }
  // The append order fixes the row order of the file, whichever thread was done first. Appending
  // also gives each group its place in the file, so the encoders needn't know their offsets.
  for (auto& g : groups) {
    ASSERT_TRUE(g.has_value()) << g.error().message;
    ASSERT_TRUE(g->has_value());
    ASSERT_TRUE(writer->append(std::move(**g)).has_value());
  }
  ASSERT_TRUE(writer->finish().has_value());
  // Rows that came in as encoded groups count the same as rows passed to write.
  EXPECT_EQ(writer->rows_written(), 5000U);
  // A bool again, which keeps two whole binary files out of the failure message.
  EXPECT_TRUE(sink.out == serial_sink.out);

  // Fields of unequal length make no row group.
  auto enc = writer->encoder();
  auto some = batches(0, 700);
  // Field 0 now holds 700 rows and the others none. Take has to notice this, since a row group has
  // a single row count for all its columns.
  ASSERT_TRUE(enc.write_field(0, *some[0].columns[0]).has_value());
  auto uneven = enc.take();
  ASSERT_FALSE(uneven.has_value());
  EXPECT_EQ(uneven.error().message, "the columns of the row group hold different row counts");
}

// Reads the same five rows with and without the page index and compares both the values and the
// bytes fetched from the source.
TEST(ParquetWriter, OffsetIndexLetsAWindowReadOnlyItsPages) {
  TempDir dir;
  auto schema = std::make_shared<columnar::Schema>();
  // The third member says whether the field may hold nulls: n may not, s may.
  schema->fields = {{"n", columnar::make_type(columnar::TypeId::int64), false, {}},
                    {"s", columnar::make_type(columnar::TypeId::utf8), true, {}}};
  columnar::ArrayBuilder n(schema->fields[0].type);
  columnar::ArrayBuilder s(schema->fields[1].type);
  for (int i = 0; i < 100000; ++i) {
    n.append_int(i);
    s.append_bytes(fmt::format("text {:08}", i));
  }
  columnar::RecordBatch batch{schema, {n.finish(), s.finish()}, 100000};
  parquet::WriterProperties props;
  // At eight bytes a number a page of n holds about 1024 rows, so 100000 rows give nearly a
  // hundred pages, well above the ten asked for below.
  props.data_page_bytes = 8192;
  std::string file = write_batch(schema, batch, props);
  parquet::MemorySource src(file);
  auto parsed = parquet::read_metadata(src);
  ASSERT_TRUE(parsed.has_value()) << parsed.error().message;
  ASSERT_TRUE(parsed->meta->page_index.has_value());
  // The index is addressed by row group first, then by leaf column.
  EXPECT_GT(parsed->meta->page_index->offset[0][0]->page_locations.size(), 10u);

  std::uint64_t bytes[2] = {0, 0};
  for (bool use_index : {true, false}) {
    parquet::ReadOptions ro;
    // A selection is a list of runs, each a row count and whether to skip it: pass over 70000
    // rows, then take 5, which are rows 70000 to 70004.
    ro.selection = parquet::RowSelection{{70000, true}, {5, false}};
    ro.use_page_index = use_index;
    auto r = parquet::Reader::make(src, *parsed, ro);
    ASSERT_TRUE(r.has_value());
    auto b = r->next();
    ASSERT_TRUE(b.has_value() && b->has_value()) << (b ? "" : b.error().message);
    EXPECT_EQ((*b)->num_rows, 5);
    EXPECT_EQ((*b)->columns[0]->ints,
              (columnar::PoolVector<std::int64_t>{70000, 70001, 70002, 70003, 70004}));
    EXPECT_EQ(columnar::format_value(*(*b)->columns[1], 4), "text 00070004");
    // Slot 0 is the read with the index and slot 1 the one without.
    bytes[use_index ? 0 : 1] = r->bytes_read();
  }
  // The values were equal both ways, so the index may change only the cost, here by a factor of
  // more than 20.
  EXPECT_LT(bytes[0] * 20, bytes[1]);
}

// Checks that a batch is refused with an error naming the column. One writer serves both cases, so
// the second message also shows that a refused batch doesn't leave its error behind for the next.
TEST(ParquetWriter, RefusesValuesTheSchemaCannotHold) {
  auto schema = std::make_shared<columnar::Schema>();
  schema->fields = {{"n", columnar::make_type(columnar::TypeId::int32), false, {}}};
  parquet::StringSink sink;
  auto w = parquet::Writer::open(sink, schema, parquet::WriterProperties{});
  ASSERT_TRUE(w.has_value());
  columnar::ArrayBuilder b(schema->fields[0].type);
  b.append_int(1);
  b.append_null();
  auto ok = (*w)->write(columnar::RecordBatch{schema, {b.finish()}, 2});
  ASSERT_FALSE(ok.has_value());
  EXPECT_EQ(ok.error().message, "column n may not hold nulls");

  columnar::ArrayBuilder t(columnar::make_type(columnar::TypeId::utf8));
  t.append_bytes("x");
  // A text array under the int32 schema: the writer looks at the arrays themselves and doesn't
  // rely on the schema the batch carries.
  ok = (*w)->write(columnar::RecordBatch{schema, {t.finish()}, 1});
  ASSERT_FALSE(ok.has_value());
  EXPECT_EQ(ok.error().message, "column n of the batch does not match the file");
}

// Kind and value encoding of each page of a chunk, walked from its first page header.
std::vector<std::pair<int, int>> chunk_pages(const std::string& file,
                                             const parquet::ColumnMetaData& md) {
  // A dictionary page, where there is one, precedes the data pages of its chunk, so the walk
  // starts there.
  std::int64_t at = md.dictionary_page_offset.value_or(md.data_page_offset);
  // The compressed size of a chunk includes its page headers, which is why the step below adds the
  // header's length to the body's.
  std::int64_t end = at + md.total_compressed_size;
  std::vector<std::pair<int, int>> out;
  while (at < end) {
    std::size_t used = 0;
    // Sets used to the length of the header, which isn't stored anywhere and is known only after
    // parsing.
    auto h = parquet::detail::parse_page_header(
        std::string_view(file).substr(static_cast<std::size_t>(at)), used);
    EXPECT_TRUE(h.has_value());
    // Without a parsed header there is no length to move on by, so the walk has to stop.
    if (!h) {
      break;
    }
    // -1 marks a page that is neither a dictionary page nor a data page with this kind of header;
    // no expected encoding matches it.
    int enc = h->dictionary ? h->dictionary->encoding : h->data ? h->data->encoding : -1;
    if (h->dictionary) {
      // 4096 is the dictionary_page_bytes set by the test that calls this helper; the two must
      // change together. The limit applies to the size before compression.
      EXPECT_LE(static_cast<std::size_t>(h->uncompressed_page_size), std::size_t{4096});
    }
    out.emplace_back(h->type, enc);
    at += static_cast<std::int64_t>(used) + h->compressed_page_size;
  }
  return out;
}

TEST(ParquetWriter, DictionaryPagesReadBackAndFallBackPastTheirLimit) {
  NEBRIX_NEED_PEERS();
  using columnar::TypeId;
  TempDir dir;
  auto schema = std::make_shared<columnar::Schema>();
  auto utf8 = columnar::make_type(TypeId::utf8);
  // The position of a column matters below: the builders, the str calls and the checks on column 1
  // (distinct) and column 4 (spill) all use it.
  schema->fields = {{"rep", utf8, true, {}},
                    {"distinct", utf8, false, {}},
                    {"empty", utf8, true, {}},
                    {"text", utf8, true, {}},
                    {"spill", utf8, false, {}},
                    {"i32", columnar::make_type(TypeId::int32), true, {}},
                    {"i64", columnar::make_type(TypeId::int64), false, {}},
                    {"f64", columnar::make_type(TypeId::float64), true, {}},
                    {"tags", columnar::list_type({"item", utf8, true, {}}), true, {}}};
  std::vector<columnar::ArrayBuilder> cols;
  for (const auto& f : schema->fields) {
    cols.emplace_back(f.type);
  }
  const char* texts[] = {"Grüße", "日本語", "🙂 emoji", ""};
  const char* tags[] = {"red", "green", "blue"};
  constexpr int rows = 10000;
  Json want = Json::array();
  for (int i = 0; i < rows; ++i) {
    Json row;
    // Feeds the builder and the expected row from one value, so the two can't drift apart; no
    // value becomes a null in both.
    auto str = [&](std::size_t c, std::optional<std::string> v) {
      if (v) {
        cols[c].append_bytes(*v);
      } else {
        cols[c].append_null();
      }
      row[schema->fields[c].name] = v ? Json(*v) : Json();
    };
    str(0, i % 11 == 0 ? std::nullopt : std::optional(fmt::format("key {}", i % 7)));
    str(1, fmt::format("distinct {:06}", i));
    // Keeps null and empty text apart: row 0 is null, row 1 is empty and row 3 is x.
    str(2, i % 5 == 0 ? std::nullopt : std::optional(std::string(i % 3 == 0 ? "x" : "")));
    str(3, i % 13 == 0 ? std::nullopt : std::optional(std::string(texts[i % 4])));
    // Few values first, then only new ones: the dictionary fills and the rest is PLAIN.
    str(4, i < 3000 ? fmt::format("r{}", i % 5) : fmt::format("unique {}", i));
    if (i % 9 == 0) {
      cols[5].append_null();
      row["i32"] = Json();
    } else {
      cols[5].append_int(i % 10 - 5);
      row["i32"] = i % 10 - 5;
    }
    // The braces make the factor 64 bits wide; the product would overflow an int.
    cols[6].append_int(std::int64_t{1000000000000} * (i % 3));
    row["i64"] = std::int64_t{1000000000000} * (i % 3);
    if (i % 7 == 0) {
      cols[7].append_null();
      row["f64"] = Json();
    } else {
      // Multiples of one half are exact in binary, so they compare equal after the trip through
      // JSON text.
      cols[7].append_float(0.5 * (i % 5));
      row["f64"] = 0.5 * (i % 5);
    }
    // Covers null, empty and filled lists: row 0 is null, row 1 holds green, row 2 holds blue and
    // red, and row 3 is an empty list.
    if (i % 6 == 0) {
      cols[8].append_null();
      row["tags"] = Json();
    } else {
      cols[8].begin_list();
      row["tags"] = Json::array();
      for (int k = 0; k < i % 3; ++k) {
        cols[8].child(0).append_bytes(tags[(i + k) % 3]);
        row["tags"].push_back(tags[(i + k) % 3]);
      }
      cols[8].end_list();
    }
    want.push_back(row);
  }
  columnar::RecordBatch batch{schema, {}, rows};
  for (auto& c : cols) {
    batch.columns.push_back(c.finish());
  }
  parquet::WriterProperties props;
  // 10000 rows make two groups, of 6000 and 4000, so each column needs a second dictionary
  // decision of its own.
  props.max_row_group_rows = 6000;
  props.data_page_bytes = 2048;
  props.dictionary_page_bytes = 4096;
  props.compression = CodecChoice{Codec::snappy, std::nullopt};
  std::string file = write_batch(schema, batch, props);
  auto path = dir.write("dict.parquet", file);

  // Each row comes back as one JSON text and is parsed again below, which lets nulls, numbers and
  // lists be compared with the expected row as a whole.
  Json theirs =
      duckdb(dir, fmt::format("SELECT to_json(t)::VARCHAR AS j FROM '{}' t;", path.string()));
  ASSERT_EQ(theirs.size(), want.size());
  Json ours = read_rows(path);
  ASSERT_EQ(ours.size(), want.size());
  int failures = 0;
  // Stops after ten bad rows, since one broken page could otherwise report thousands.
  for (std::size_t r = 0; r < want.size() && failures < 10; ++r) {
    Json d = Json::parse(theirs[r]["j"].get<std::string>());
    if (d != want[r] || ours[r] != want[r]) {
      ADD_FAILURE() << "row " << r << ": want " << want[r].dump() << ", DuckDB " << d.dump()
                    << ", ours " << ours[r].dump();
      ++failures;
    }
  }
  // Equal text doesn't show the column type; VARCHAR here means the string annotation reached the
  // file.
  Json types = duckdb(dir, fmt::format("SELECT column_name AS c, column_type AS t FROM "
                                       "(DESCRIBE SELECT * FROM '{}');",
                                       path.string()));
  EXPECT_EQ(types, Json::parse(R"([{"c":"rep","t":"VARCHAR"},{"c":"distinct","t":"VARCHAR"},
    {"c":"empty","t":"VARCHAR"},{"c":"text","t":"VARCHAR"},{"c":"spill","t":"VARCHAR"},
    {"c":"i32","t":"INTEGER"},{"c":"i64","t":"BIGINT"},{"c":"f64","t":"DOUBLE"},
    {"c":"tags","t":"VARCHAR[]"}])"));

  // Page by page: a dictionary page first where one pays, RLE_DICTIONARY pages after it, and
  // PLAIN from where the dictionary would pass its limit.
  constexpr int dict = static_cast<int>(parquet::PageType::dictionary_page);
  constexpr int data = static_cast<int>(parquet::PageType::data_page);
  constexpr int plain = static_cast<int>(parquet::Encoding::plain);
  constexpr int indices = static_cast<int>(parquet::Encoding::rle_dictionary);
  parquet::MemorySource src(file);
  auto parsed = parquet::read_metadata(src);
  ASSERT_TRUE(parsed.has_value()) << parsed.error().message;
  const auto& groups = parsed->meta->row_groups;
  ASSERT_EQ(groups.size(), 2u);
  // Just the first group is walked. It holds both halves of spill, while the second starts at row
  // 6000, where that column has nothing but new values.
  for (std::size_t c = 0; c < groups[0].columns.size(); ++c) {
    const auto& md = *groups[0].columns[c].meta_data;
    SCOPED_TRACE(md.path_in_schema.front());
    auto pages = chunk_pages(file, md);
    ASSERT_GE(pages.size(), 2u);
    bool dictionary = c != 1;  // all distinct: PLAIN is smaller
    EXPECT_EQ(md.dictionary_page_offset.has_value(), dictionary);
    // Both cases expect PLAIN: the dictionary page stores its own values that way, and so does the
    // first data page of a chunk without a dictionary.
    EXPECT_EQ(pages.front(), (std::pair{dictionary ? dict : data, plain}));
    // Runs of the same encoding are folded into one entry, so the page count doesn't matter but
    // the order does. A chunk that went back to indices after PLAIN would give three entries and
    // fail.
    std::vector<int> kinds;
    for (std::size_t p = dictionary ? 1 : 0; p < pages.size(); ++p) {
      EXPECT_EQ(pages[p].first, data);
      if (kinds.empty() || kinds.back() != pages[p].second) {
        kinds.push_back(pages[p].second);
      }
    }
    // Column 4 starts with indices and ends in PLAIN; the other dictionary columns stay with
    // indices throughout.
    std::vector<int> expect_kinds = !dictionary ? std::vector{plain}
                                    : c == 4    ? std::vector{indices, plain}
                                                : std::vector{indices};
    EXPECT_EQ(kinds, expect_kinds);
    // The footer's list of encodings has to agree with what the pages themselves say.
    bool listed =
        std::ranges::find(md.encodings, parquet::Encoding::rle_dictionary) != md.encodings.end();
    EXPECT_EQ(listed, dictionary);
  }
  Json encodings =
      duckdb(dir, fmt::format("SELECT path_in_schema AS p, encodings AS e, "
                              "dictionary_page_offset IS NOT NULL AS d FROM parquet_metadata('{}') "
                              "WHERE row_group_id = 0 AND path_in_schema IN ('rep', 'distinct');",
                              path.string()));
  EXPECT_EQ(encodings, Json::parse(R"([{"p":"rep","e":"PLAIN, RLE, RLE_DICTIONARY","d":true},
    {"p":"distinct","e":"PLAIN, RLE","d":false}])"));
}

TEST(ParquetWriter, LongListsOfNarrowIndicesStillSplitByValues) {
  // 2000 one-bit indices a row: the byte budget alone would let a page hold 4000 rows.
  auto schema = std::make_shared<columnar::Schema>();
  auto item = columnar::Field{"item", columnar::make_type(columnar::TypeId::utf8), false, {}};
  schema->fields = {{"tags", columnar::list_type(item), false, {}}};
  columnar::ArrayBuilder tags(schema->fields[0].type);
  constexpr int rows = 300;
  for (int i = 0; i < rows; ++i) {
    tags.begin_list();
    for (int k = 0; k < 2000; ++k) {
      tags.child(0).append_bytes(k % 2 == 0 ? "even" : "odd");
    }
    tags.end_list();
  }
  // 2000 values a row take 250 bytes as one-bit indices, so the default byte limit is far away and
  // the limit on values has to end the page.
  columnar::RecordBatch batch{schema, {tags.finish()}, rows};
  std::string file = write_batch(schema, batch, parquet::WriterProperties{});
  parquet::MemorySource src(file);
  auto parsed = parquet::read_metadata(src);
  ASSERT_TRUE(parsed.has_value()) << parsed.error().message;
  const auto& pages = parsed->meta->page_index->offset[0][0]->page_locations;
  // 65 rows are 130000 values and 66 are 132000, the first count past 131072. Four pages of 66
  // rows cover 264, and the fifth holds the remaining 36.
  ASSERT_EQ(pages.size(), 5u);  // a page ends at the first row past 131072 values: 66 rows
  EXPECT_EQ(pages[1].first_row_index, 66);
  auto r = parquet::Reader::make(src, *parsed, parquet::ReadOptions{});
  ASSERT_TRUE(r.has_value());
  std::int64_t seen = 0;
  for (;;) {
    auto got = r->next();
    ASSERT_TRUE(got.has_value()) << got.error().message;
    if (!*got) {
      break;
    }
    const auto& list = *(*got)->columns[0];
    // seen runs on across batches while i starts over in each. A list's length is the difference
    // between neighbouring offsets, so a row torn at a page boundary would show a wrong length.
    for (std::int64_t i = 0; i < (*got)->num_rows; ++i, ++seen) {
      ASSERT_EQ(
          list.offsets[static_cast<std::size_t>(i) + 1] - list.offsets[static_cast<std::size_t>(i)],
          2000);
    }
    // Element 1999 closes the first list of the batch; its index is odd, hence the text.
    EXPECT_EQ(columnar::format_value(*list.children[0], 1999), "odd");
  }
  EXPECT_EQ(seen, rows);
}

// Encodes index lists and decodes them again, for several bit widths. The format mixes repeated
// runs with literals packed in groups of eight, so the inputs vary where a run starts relative to
// such a group.
TEST(ParquetWriter, HybridIndicesDecodeToTheirValues) {
  // Repeats of every length after literal runs of every phase, at narrow and wide widths.
  for (int bw : {1, 3, 8, 13, 32}) {
    SCOPED_TRACE(bw);
    // The largest value of bw bits, 7 for a width of 3. Width 32 is set apart because shifting a
    // 32-bit number by 32 is undefined.
    std::uint32_t top = bw == 32 ? 0xffffffffU : (1U << bw) - 1;
    std::vector<std::int32_t> v;
    for (int lit = 0; lit < 10; ++lit) {
      // Runs of 1, 4, 7 and so on to 19 follow 0 to 9 literals, on both sides of the group size of
      // eight.
      for (int run = 1; run < 20; run += 3) {
        for (int k = 0; k < lit; ++k) {
          // The unsigned product wraps and the mask cuts it to bw bits, giving literals that
          // differ from their neighbours: at width 3 they are 0, 1, 2 and onwards.
          v.push_back(
              static_cast<std::int32_t>((static_cast<std::uint32_t>(k) * 2654435761U) & top));
        }
        v.insert(v.end(), static_cast<std::size_t>(run), static_cast<std::int32_t>(top));
      }
    }
    // The empty list, two lists too short for a group of eight, and all 1015 values, which leave a
    // last group of seven.
    for (std::size_t n : {std::size_t{0}, std::size_t{1}, std::size_t{7}, v.size()}) {
      std::vector<std::int32_t> in(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(n));
      std::string bytes;
      parquet::detail::encode_hybrid(in, bw, bytes);
      std::vector<std::int32_t> out;
      // The decoder needs the count, because the padding that fills the last literal group can't
      // be told from real values.
      auto ok = parquet::detail::decode_rle(bytes, bw, in.size(), out);
      ASSERT_TRUE(ok.has_value()) << ok.error().message;
      EXPECT_EQ(out, in);
    }
  }
}

// Checks the exact row at which each page starts, for three columns of very different width, and
// then that a small window reads little more than the pages it touches.
TEST(ParquetWriter, PagesEndByEncodedBytesOrRows) {
  NEBRIX_NEED_PEERS();
  using columnar::TypeId;
  TempDir dir;
  auto schema = std::make_shared<columnar::Schema>();
  schema->fields = {{"n", columnar::make_type(TypeId::int64), false, {}},
                    {"wide", columnar::make_type(TypeId::utf8), false, {}},
                    {"key", columnar::make_type(TypeId::utf8), false, {}}};
  columnar::ArrayBuilder n(schema->fields[0].type);
  columnar::ArrayBuilder wide(schema->fields[1].type);
  columnar::ArrayBuilder key(schema->fields[2].type);
  constexpr int rows = 100000;
  for (int i = 0; i < rows; ++i) {
    n.append_int(i);
    wide.append_bytes(fmt::format("{:0200}", i));       // PLAIN: 204 bytes a value
    key.append_bytes(fmt::format("key {}", i % 1000));  // 10-bit dictionary indices
  }
  // All rows fit one row group under the default cap, so the index checks below need to look at
  // group 0 alone.
  columnar::RecordBatch batch{schema, {n.finish(), wide.finish(), key.finish()}, rows};

  struct Case {
    std::size_t page_bytes;
    std::int64_t page_rows;
    // A page closes with the row that reaches the byte limit or the row limit, whichever comes
    // first. With 4096 bytes, 512 numbers of 8 bytes hit it exactly, and 21 texts of 204 bytes
    // make 4284 where 20 make 4080.
    std::int64_t want[3];  // rows in each page but the last, by column
    std::uint64_t window;  // most a window of 512 rows reads
  };
  const Case cases[] = {
      // 5141 * 204 passes 1 MiB; the window takes one page of each column.
      {std::size_t{1} << 20, 20000, {20000, 5141, 20000}, 1400000},
      {4096, 20000, {512, 21, 3277}, 160000},  // 3277 * 10 bits pass 4 KiB
      {std::size_t{1} << 20, 1000, {1000, 1000, 1000}, 500000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(fmt::format("{} bytes, {} rows", c.page_bytes, c.page_rows));
    parquet::WriterProperties props;
    props.data_page_bytes = c.page_bytes;
    props.data_page_rows = c.page_rows;
    std::string file = write_batch(schema, batch, props);
    parquet::MemorySource src(file);
    auto parsed = parquet::read_metadata(src);
    ASSERT_TRUE(parsed.has_value()) << parsed.error().message;
    ASSERT_TRUE(parsed->meta->page_index.has_value());
    for (std::size_t col = 0; col < 3; ++col) {
      SCOPED_TRACE(schema->fields[col].name);
      const auto& pages = parsed->meta->page_index->offset[0][col]->page_locations;
      // Division rounded up, for the shorter last page: 100000 rows at 512 a page give 196 pages,
      // the last with 160 rows.
      ASSERT_EQ(pages.size(), static_cast<std::size_t>((rows + c.want[col] - 1) / c.want[col]));
      for (std::size_t p = 0; p < pages.size(); ++p) {
        EXPECT_EQ(pages[p].first_row_index, static_cast<std::int64_t>(p) * c.want[col]);
      }
    }

    // A window reads its own pages (and the small dictionary), and the values are right.
    parquet::ReadOptions ro;
    ro.selection = parquet::RowSelection{{70000, true}, {512, false}};
    auto r = parquet::Reader::make(src, *parsed, ro);
    ASSERT_TRUE(r.has_value());
    auto b = r->next();
    ASSERT_TRUE(b.has_value() && b->has_value()) << (b ? "" : b.error().message);
    ASSERT_EQ((*b)->num_rows, 512);
    // Index 511 is the window's last row, 70000 + 511. The key follows from 70511 % 1000, which is
    // 511.
    EXPECT_EQ((*b)->columns[0]->ints[511], 70511);
    EXPECT_EQ(columnar::format_value(*(*b)->columns[1], 511), fmt::format("{:0200}", 70511));
    EXPECT_EQ(columnar::format_value(*(*b)->columns[2], 511), "key 511");
    EXPECT_LT(r->bytes_read(), c.window);

    auto path = dir.write("pages.parquet", file);
    // The sum of 0 to 99999 is 4999950000. With the distinct counts it shows that no row was lost
    // or repeated at a page boundary.
    EXPECT_EQ(duckdb(dir, fmt::format("SELECT count(*)::INTEGER AS c, sum(n)::VARCHAR AS s, "
                                      "count(DISTINCT wide)::INTEGER AS w, "
                                      "count(DISTINCT key)::INTEGER AS k, max(key) AS m "
                                      "FROM '{}';",
                                      path.string())),
              Json::parse(R"([{"c":100000,"s":"4999950000","w":100000,"k":1000,"m":"key 999"}])"));
  }
}

}  // namespace
}  // namespace nebrix::parquet_test
