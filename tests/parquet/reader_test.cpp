// Our reader against DuckDB on files DuckDB writes: every codec it offers, both page versions,
// small row groups, flat, decimal, temporal, unsigned and nested columns.
#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "duckdb_cases.hpp"
#include "parquet_harness.hpp"
#include "platform/parquet/writer.hpp"

namespace nebrix::parquet_test {
namespace {

// One test per codec (both page versions each), so CTest runs them side by side.
class ParquetCodec : public ::testing::TestWithParam<const char*> {};

// The suite parameter goes unchanged into DuckDB's COMPRESSION option, so a name added to the list
// below must be one DuckDB accepts. Both versions share one folder, so the version is part of the
// file name and SCOPED_TRACE names it in a failure.
TEST_P(ParquetCodec, ReadsMatchDuckDbForBothPageVersions) {
  NEBRIX_NEED_PEERS();
  TempDir dir;
  for (const char* version : {"V1", "V2"}) {
    SCOPED_TRACE(version);
    auto file = dir.file(fmt::format("{}.parquet", version));
    duckdb(dir, make_sql(file.string(),
                         fmt::format("COMPRESSION {}, PARQUET_VERSION {}, ROW_GROUP_SIZE 2048",
                                     GetParam(), version),
                         3000));
    expect_same(dir, file);
  }
}

// No name generator is given, so gtest numbers the cases from 0 in this order; a codec put in the
// middle renumbers the ones after it.
INSTANTIATE_TEST_SUITE_P(EveryDuckDbCodec, ParquetCodec,
                         ::testing::Values("uncompressed", "snappy", "gzip", "zstd", "brotli",
                                           "lz4", "lz4_raw"));

// Checks the schema twice: top-level columns against a fixed list of type texts, then the leaves
// against what DuckDB reports for the same file. Only metadata is read, so ten rows are enough.
TEST(ParquetReader, SchemaTypesMatchTheFile) {
  NEBRIX_NEED_PEERS();
  TempDir dir;
  auto file = dir.file("t.parquet");
  duckdb(dir, make_sql(file.string(), "COMPRESSION zstd", 10));
  auto src = parquet::FileSource::open(file);
  ASSERT_TRUE(src.has_value());
  auto parsed = parquet::read_metadata(**src);
  ASSERT_TRUE(parsed.has_value()) << parsed.error().message;
  std::vector<std::string> types;
  // Name and type are joined into one string per top-level column, so one comparison covers names,
  // order, decimal precision and nested fields, and a failure prints both lists.
  for (const auto& f : parsed->schema->fields) {
    types.push_back(f.name + " " + columnar::display(f.type));
  }
  // The list follows the column order of the file that make_sql has DuckDB write; a column added,
  // moved or retyped there needs the same change here.
  EXPECT_EQ(types, (std::vector<std::string>{"i32 Int32",
                                             "i64 Int64",
                                             "str Utf8",
                                             "dbl Float64",
                                             "flt Float32",
                                             "flag Boolean",
                                             "dec9 Decimal128(9, 2)",
                                             "dec18 Decimal128(18, 3)",
                                             "dec38 Decimal128(38, 10)",
                                             "day Date32",
                                             "ts Timestamp(Microsecond)",
                                             "tsns Timestamp(Nanosecond)",
                                             "tod Time64(Microsecond)",
                                             "u8 UInt8",
                                             "u16 UInt16",
                                             "u32 UInt32",
                                             "u64 UInt64",
                                             "blob Binary",
                                             "uid FixedSizeBinary(16)",
                                             "lst List(Int64)",
                                             "st Struct(a Int64, b Utf8)",
                                             "mp Map(Utf8, Int32)",
                                             "lst_st List(Struct(x Int64))",
                                             "lst_lst List(List(Int64))",
                                             "st_lst Struct(v List(Int64), w List(Int64))",
                                             "late Int64",
                                             "pair Struct(a Int64, b Utf8)"}));
  // Leaves and labels against DuckDB's own view of the schema.
  Json want = duckdb(
      dir, fmt::format("SELECT name, type, logical_type, repetition_type FROM "
                       "parquet_schema('{}') WHERE num_children IS NULL OR num_children = 0;",
                       file.string()));
  // The query keeps only schema elements without children, so a column such as Struct(a Int64, b
  // Utf8) counts as two leaves. This has to stop the test on a mismatch: the loop pairs both sides
  // by index, and duckdb() answers an empty array when its query fails.
  ASSERT_EQ(want.size(), parsed->descriptor->leaves.size());
  for (std::size_t i = 0; i < want.size(); ++i) {
    const auto& leaf = parsed->descriptor->leaves[i];
    // DuckDB names an element by its own name, not by its path from the root, so only the last
    // part of our path is compared.
    EXPECT_EQ(leaf.path.back(), want[i]["name"]);
    EXPECT_EQ(parquet::physical_type_name(leaf.physical), want[i]["type"]);
    // A leaf that carries no repetition is compared as required.
    EXPECT_EQ(parquet::repetition_name(leaf.repetition.value_or(parquet::Repetition::required)),
              want[i]["repetition_type"]);
  }
}

// All three columns are made from the row number i, so each row tells where it came from and a
// wrong pick shows in the value itself.
TEST(ParquetReader, RowGroupsProjectionAndSelectionPickTheRightRows) {
  NEBRIX_NEED_PEERS();
  TempDir dir;
  auto file = dir.file("groups.parquet");
  duckdb(dir,
         fmt::format("COPY (SELECT i AS a, 'v' || i AS b, [i] AS c FROM range(0, 10000) t(i)) TO "
                     "'{}' (FORMAT parquet, ROW_GROUP_SIZE 2048);",
                     file.string()));
  auto all = read_batches(file);
  ASSERT_TRUE(all.has_value());
  // Row groups 1 and 2 are asked for below, so the file needs at least three.
  ASSERT_GE(all->size(), 3u);
  // starts[g] becomes the first row of group g, with the total row count as the last entry. It is
  // built from the batches read, one per row group, so the expectations below don't depend on
  // DuckDB cutting groups at exactly 2048 rows.
  std::vector<std::int64_t> starts{0};
  for (const auto& b : *all) {
    starts.push_back(starts.back() + b.num_rows);
  }

  // Row group 1 and 2 only, column b only, rows 5..7 and 3000.. of those groups, in batches of 2.
  parquet::ReadOptions opt;
  // The selection below counts rows over the chosen groups only, laid end to end, not over the
  // file.
  opt.row_groups = std::vector<std::size_t>{1, 2};
  opt.roots = std::vector<std::size_t>{1};
  // Each run is a length and whether to skip it: skip 5, take 3 (5 to 7), skip 2992 (8 + 2992 =
  // 3000), take 4 (3000 to 3003). Rows after the last run are not returned.
  opt.selection = parquet::RowSelection{{5, true}, {3, false}, {2992, true}, {4, false}};
  // The run of three rows is longer than a batch, so a run has to carry on from one batch to the
  // next; read_rows joins the batches again.
  opt.batch_size = 2;
  auto rows = read_rows(file, opt);
  std::vector<std::int64_t> want_rows = {5, 6, 7, 3000, 3001, 3002, 3003};
  ASSERT_EQ(rows.size(), want_rows.size());
  for (std::size_t k = 0; k < want_rows.size(); ++k) {
    // Groups 1 and 2 are neighbours, so adding starts[1] turns a position in the selection into
    // the file's row number. The expected object has b alone, so a column that was not asked for
    // would fail the comparison too.
    EXPECT_EQ(rows[k], Json({{"b", "v" + std::to_string(starts[1] + want_rows[k])}}));
  }

  // Offset and limit across a row-group border, nested column kept whole.
  parquet::ReadOptions ol;
  // The window takes the last two rows of group 0 and the first two of group 1; with a border at
  // 2048 that is rows 2046 to 2049.
  ol.offset = static_cast<std::uint64_t>(starts[1] - 2);
  ol.limit = 4;
  // The roots are given out of file order. The rows are JSON objects keyed by field name, so this
  // checks which columns come back but not their order.
  ol.roots = std::vector<std::size_t>{2, 0};
  auto window = read_rows(file, ol);
  ASSERT_EQ(window.size(), 4u);
  for (std::int64_t k = 0; k < 4; ++k) {
    auto i = starts[1] - 2 + k;
    EXPECT_EQ(window[static_cast<std::size_t>(k)], Json({{"a", i}, {"c", {i}}}));
  }

  // Refusals of a row group or column the file lacks.
  parquet::ReadOptions bad;
  // The file's columns are 0 to 2, which makes 3 the first index past the end.
  bad.roots = std::vector<std::size_t>{3};
  auto r = read_batches(file, bad);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message, "the file has no column 3");
}

// A text column read as codes gives the rows the reader decodes, for dictionary and plain
// pages of both page versions; other columns are not read that way, and the budget holds.
TEST(ParquetReader, CodedTextColumnsGiveTheDecodedRows) {
  // Reads each column of each row group both ways, decoded and as codes, and compares them row by
  // row.
  NEBRIX_NEED_PEERS();
  TempDir dir;
  for (const char* version : {"V1", "V2"}) {
    SCOPED_TRACE(version);
    auto file = dir.file(fmt::format("coded-{}.parquet", version));
    // Column d repeats four texts, one of them empty and one not ASCII, while p holds a different
    // hash in each row that is not null. DuckDB lists count from 1, hence 1 + i % 4: row 6 picks
    // entry 3, the empty text, and row 5 is null, so the two must stay apart.
    duckdb(dir, fmt::format("COPY (SELECT i AS a, CASE WHEN i % 5 = 0 THEN NULL ELSE "
                            "(['x', 'ÿy', '', 'zz'])[1 + i % 4] END AS d, CASE WHEN i % 7 = 0 "
                            "THEN NULL ELSE md5(i::VARCHAR) END AS p, {{'q': 'v'}} AS s FROM "
                            "range(0, 5000) t(i)) TO '{}' (FORMAT parquet, ROW_GROUP_SIZE 2048, "
                            "PARQUET_VERSION {})",
                            file.string(), version));
    auto src = parquet::FileSource::open(file);
    ASSERT_TRUE(src.has_value());
    auto meta = parquet::read_metadata(**src);
    ASSERT_TRUE(meta.has_value());
    auto batches = read_batches(file);
    ASSERT_TRUE(batches.has_value());
    // read_batches gives one batch per row group, and the loop relies on that to compare batch g
    // with the chunks of group g.
    ASSERT_EQ(batches->size(), meta->meta->row_groups.size());
    for (std::size_t g = 0; g < batches->size(); ++g) {
      for (std::size_t root = 0; root < 4; ++root) {
        SCOPED_TRACE(fmt::format("group {} column {}", g, root));
        std::uint64_t bytes = 0;
        // The fifth argument is the memory budget. Here 0 goes through, while the budget of 1
        // further down is refused, so 0 does not mean an allowance of no bytes.
        auto coded = parquet::read_coded_column(**src, *meta, g, root, 0, bytes);
        ASSERT_TRUE(coded.has_value()) << coded.error().message;
        // The result has two layers: an outer error when the read fails, and an empty inner value
        // when the column can't be read as codes. Only d and p, roots 1 and 2, are text columns;
        // the integer and the struct come back empty.
        EXPECT_EQ(coded->has_value(), root == 1 || root == 2);
        // codable_column answers from the metadata alone and has to agree with what the read then
        // does.
        EXPECT_EQ(parquet::codable_column(*meta, root), root == 1 || root == 2);
        if (!*coded) {
          continue;
        }
        const auto& want = *(*batches)[g].columns[root];
        const auto& got = **coded;
        ASSERT_EQ(got.codes.size(), static_cast<std::size_t>(want.length));
        for (std::int64_t r = 0; r < want.length; ++r) {
          const auto c = got.codes[static_cast<std::size_t>(r)];
          // A negative code marks a null row; any other code is an index into got.values.
          ASSERT_EQ(c < 0, want.is_null(r)) << r;
          if (c >= 0) {
            // Values are compared through their codes, so the order of the entries in got.values
            // doesn't matter.
            ASSERT_EQ(got.values->value_bytes(c), want.value_bytes(r)) << r;
          }
        }
        if (root == 1) {
          // Column d has four different texts. Had the pages been decoded to a value per row, the
          // length would follow the row count instead.
          EXPECT_LE(got.values->length, 4) << "dictionary pages are kept as indices";
        }
        // The same read with a budget of one byte has to come back as an error of kind
        // unsupported, not as the empty answer used for columns that can't be coded.
        auto refused = parquet::read_coded_column(**src, *meta, g, root, 1, bytes);
        ASSERT_FALSE(refused.has_value());
        EXPECT_EQ(refused.error().kind, parquet::ErrorKind::unsupported);
      }
    }
  }
}

// PLAIN pages streamed a piece at a time give the values and nulls of a whole read, also when a
// piece is smaller than one value; chunks that are not all PLAIN answer false.
TEST(ParquetReader, PlainPiecesGiveTheDecodedRows) {
  NEBRIX_NEED_PEERS();
  TempDir dir;
  for (const char* codec : {"zstd", "uncompressed"}) {
    for (const char* version : {"V1", "V2"}) {
      SCOPED_TRACE(fmt::format("{} {}", codec, version));
      auto file = dir.file(fmt::format("plain-{}-{}.parquet", codec, version));
      // The columns cover the cases the sink tells apart: a is 8 bytes wide with nulls, b is 4
      // bytes and starts at -9000, u is unsigned, p mixes hashes with texts of 300 characters, and
      // d has just two values, which suits a dictionary.
      duckdb(dir,
             fmt::format("COPY (SELECT CASE WHEN i % 5 = 0 THEN NULL ELSE i * 3 - 5000 END "
                         "AS a, (i * 7 - 9000)::INTEGER AS b, (i * 11)::UINTEGER AS u, "
                         "CASE WHEN i % 7 = 0 THEN NULL WHEN i % 500 = 1 THEN repeat('y', 300) "
                         "ELSE md5(i::VARCHAR) END AS p, (['x', 'z'])[1 + i % 2] AS d FROM "
                         "range(0, 5000) t(i)) TO '{}' (FORMAT parquet, ROW_GROUP_SIZE 2048, "
                         "COMPRESSION {}, PARQUET_VERSION {})",
                         file.string(), codec, version));
      auto src = parquet::FileSource::open(file);
      ASSERT_TRUE(src.has_value());
      auto meta = parquet::read_metadata(**src);
      ASSERT_TRUE(meta.has_value());
      auto batches = read_batches(file);
      ASSERT_TRUE(batches.has_value());
      int streamed_chunks = 0;
      for (std::size_t g = 0; g < batches->size(); ++g) {
        for (std::size_t root = 0; root < 5; ++root) {
          // With 64 bytes a piece is smaller than one long text of p, whose PLAIN form takes 4 +
          // 300 = 304 bytes; 256 KiB gives the reader room for many values at a time.
          for (std::size_t piece : {std::size_t{64}, std::size_t{256} << 10}) {
            SCOPED_TRACE(fmt::format("group {} column {} piece {}", g, root, piece));
            const auto& want = *(*batches)[g].columns[root];
            // row is the next row expected in this chunk and runs on across pieces, so a gap or an
            // overlap between pieces shows as a wrong first_row.
            std::int64_t row = 0;
            bool same = true;
            // Once same turns false it stays false, and the sink returns it to the reader after
            // each piece.
            auto sink = [&](const parquet::PlainPiece& p) {
              same = same && p.first_row == row && p.rows > 0;
              const char* v = p.values.data();
              for (std::size_t i = 0; i < p.rows && same; ++i, ++row) {
                // A piece without a present array is taken as having no nulls.
                const bool null = p.present != nullptr && p.present[i] == 0;
                same = row < want.length && null == want.is_null(row);
                // PLAIN data holds no bytes for a null, so v stays where it is while row still
                // moves on.
                if (!same || null) {
                  continue;
                }
                // PLAIN text is a 4-byte length followed by the bytes. The length is copied out
                // with memcpy because it can start at any address.
                if (root == 3) {
                  std::uint32_t len = 0;
                  std::memcpy(&len, v, 4);
                  same = std::string_view(v + 4, len) == want.value_bytes(row);
                  v += 4 + len;
                } else {
                  std::int64_t x = 0;
                  // This branch handles a, b and u only. Column d is text too, but it never
                  // reaches the sink as long as its chunks stay dictionary encoded, so a change to
                  // the SQL must keep it that way.
                  const std::size_t width = root == 0 ? 8 : 4;
                  std::memcpy(&x, v, width);
                  if (width == 4) {
                    // The 4 bytes land in the low half of x and have to be widened by the column's
                    // own sign. For b, -9000 arrives as 4294958296 and the cast to int32 brings
                    // back -9000; u is widened with zeros.
                    x = root == 2 ? std::int64_t{static_cast<std::uint32_t>(x)}
                                  : std::int64_t{static_cast<std::int32_t>(x)};
                  }
                  same = x == want.ints[static_cast<std::size_t>(row)];
                  v += width;
                }
              }
              // The values must end exactly where the piece ends, so a piece with a cut value or
              // left-over bytes fails.
              same = same && v == p.values.data() + p.values.size();
              return same;
            };
            std::uint64_t bytes = 0;
            auto streamed = parquet::stream_plain_column(**src, *meta, g, root, bytes, sink, piece);
            ASSERT_TRUE(streamed.has_value()) << streamed.error().message;
            const auto encodings = meta->meta->row_groups[g].columns[root].meta_data->encodings;
            // RLE is allowed beside PLAIN because the definition levels use it; for these integer
            // and text columns it says nothing against the values being PLAIN.
            const bool plain = std::ranges::all_of(encodings, [](parquet::Encoding e) {
              return e == parquet::Encoding::plain || e == parquet::Encoding::rle;
            });
            EXPECT_EQ(*streamed, plain);
            if (*streamed) {
              ++streamed_chunks;
              EXPECT_TRUE(same);
              EXPECT_EQ(row, want.length);
            }
          }
        }
      }
      // Version 1 pages hold the integers and the unique texts as PLAIN.
      if (std::string_view(version) == "V1") {
        // Two piece sizes, three row groups (5000 rows in groups of 2048) and the four columns a,
        // b, u and p make 24. Without this floor the test would also pass if no chunk were ever
        // streamed.
        EXPECT_GE(streamed_chunks, 2 * 3 * 4);
      }
    }
  }
}

// Dictionary pages streamed as indices give each row its entry (RLE runs, bit-packed groups and
// nulls alike), pages that are PLAIN arrive whole, and chunks without a dictionary answer false.
TEST(ParquetReader, CodedPiecesGiveEachRowItsEntry) {
  NEBRIX_NEED_PEERS();
  TempDir dir;
  for (const char* codec : {"snappy", "zstd"}) {
    for (const char* version : {"V1", "V2"}) {
      SCOPED_TRACE(fmt::format("{} {}", codec, version));
      auto file = dir.file(fmt::format("coded-{}-{}.parquet", codec, version));
      // Column r keeps its text for 50 rows, which gives long runs of one index. Column t moves by
      // 119 of 200 entries from row to row, so its indices hardly repeat and suit bit-packing.
      // Column p differs in every row, which makes a dictionary useless.
      duckdb(dir, fmt::format("COPY (SELECT CASE WHEN i % 5 = 0 THEN NULL ELSE i % 100 END AS a, "
                              "'k' || (i // 50 % 40) AS r, CASE WHEN i % 7 = 0 THEN NULL ELSE "
                              "'t' || (i * 7919 % 200) END AS t, md5(i::VARCHAR) AS p FROM "
                              "range(0, 9000) t(i)) TO '{}' (FORMAT parquet, ROW_GROUP_SIZE 4096, "
                              "COMPRESSION {}, PARQUET_VERSION {})",
                              file.string(), codec, version));
      auto src = parquet::FileSource::open(file);
      ASSERT_TRUE(src.has_value());
      auto meta = parquet::read_metadata(**src);
      ASSERT_TRUE(meta.has_value());
      auto batches = read_batches(file);
      ASSERT_TRUE(batches.has_value());
      int coded_chunks = 0;
      for (std::size_t g = 0; g < batches->size(); ++g) {
        for (std::size_t root = 0; root < 4; ++root) {
          SCOPED_TRACE(fmt::format("group {} column {}", g, root));
          const auto& want = *(*batches)[g].columns[root];
          std::vector<std::string> entries;  // PLAIN bytes of each, without a length
          std::int64_t row = 0;
          bool same = true;
          // Gives a row's value in the form entries uses: the 8 raw bytes of an integer, or the
          // text without its length.
          const auto value_of = [&](std::int64_t r) {
            if (root == 0) {
              const std::int64_t x = want.ints[static_cast<std::size_t>(r)];
              return std::string(reinterpret_cast<const char*>(&x), 8);
            }
            return std::string(want.value_bytes(r));
          };
          parquet::CodedSink sink;
          // Splits the dictionary page into its entries, 8 bytes each for a and length-prefixed
          // for the texts. Clearing skip asks for the index pages that follow, and d.rows must
          // equal the number of entries found.
          sink.dictionary = [&](const parquet::PlainPiece& d, bool& skip) {
            skip = false;
            entries.clear();
            for (const char* v = d.values.data(); v < d.values.data() + d.values.size();) {
              std::uint32_t len = 8;
              if (root != 0) {
                std::memcpy(&len, v, 4);
                v += 4;
              }
              entries.emplace_back(v, len);
              v += len;
            }
            same = same && entries.size() == d.rows;
            return same;
          };
          // map does not hand out indices; it gives each row the byte that a table holds for its
          // entry. The indices are rebuilt from 20 passes, each with a table of one bit of the
          // entry number: entry 5 answers 1, 0, 1 and then zeros, which gives 1 + 4 = 5.
          sink.indices = [&](const parquet::IndexPiece& p) {
            same = same && p.first_row == row && !p.skipped;
            // Each row's index, one bit at a time through the tables.
            std::vector<std::uint32_t> index(p.rows, 0);
            std::vector<std::uint8_t> table(entries.size());
            std::vector<std::uint8_t> out(p.rows);
            for (int bit = 0; bit < 20; ++bit) {
              for (std::size_t e = 0; e < table.size(); ++e) {
                table[e] = static_cast<std::uint8_t>((e >> bit) & 1);
              }
              // The second argument is the byte written for null rows. The tables hold only 0 and
              // 1, so 2 can't be mistaken for an entry's bit.
              p.map(table.data(), 2, out.data());
              for (std::size_t i = 0; i < p.rows; ++i) {
                index[i] |= out[i] == 2 ? 0 : std::uint32_t{out[i]} << bit;
                // The nulls are checked again in each pass. row must not move until all passes are
                // done, since i counts from the start of the piece.
                same = same && (out[i] == 2) == want.is_null(row + static_cast<std::int64_t>(i));
              }
            }
            // A null row keeps index 0, which looks like the first entry, so is_null has to be
            // asked before the entry is compared.
            for (std::size_t i = 0; i < p.rows && same; ++i, ++row) {
              same = want.is_null(row) || entries.at(index[i]) == value_of(row);
            }
            return same;
          };
          // Only the position is followed here. Without moving row, the first_row check of the
          // next index piece would fail.
          sink.plain = [&](const parquet::PlainPiece& p) {
            same = same && p.first_row == row;
            row += static_cast<std::int64_t>(p.rows);
            return same;
          };
          std::uint64_t bytes = 0;
          auto streamed = parquet::stream_coded_column(**src, *meta, g, root, bytes, sink);
          ASSERT_TRUE(streamed.has_value()) << streamed.error().message;
          const auto encodings = meta->meta->row_groups[g].columns[root].meta_data->encodings;
          // One dictionary encoding is enough: a chunk that changes to PLAIN part of the way still
          // streams, with its later pages going to sink.plain.
          const bool coded = std::ranges::any_of(encodings, [](parquet::Encoding e) {
            return e == parquet::Encoding::plain_dictionary ||
                   e == parquet::Encoding::rle_dictionary;
          });
          EXPECT_EQ(*streamed, coded);
          if (*streamed) {
            ++coded_chunks;
            EXPECT_TRUE(same);
            EXPECT_EQ(row, want.length);
          }
        }
      }
      // At least the integers and the runs of text are coded in every group.
      EXPECT_GE(coded_chunks, 2 * static_cast<int>(batches->size()));
    }
  }
}

// Whole PLAIN pages decode as they decompress, a piece at a time: values larger than a piece,
// nulls, and columns without nulls (which keep no levels until a page has some) read as the same
// rows compressed by a codec that decompresses whole pages, and as DuckDB reads them.
TEST(ParquetReader, StreamedPagesReadAsWholePages) {
  NEBRIX_NEED_PEERS();
  TempDir dir;
  // In t, row 1 has 300001 characters, far more than its neighbours. The first null of late is row
  // 154, the first multiple of 7 from 150 on, so all rows before it are without nulls.
  const std::string columns =
      "CASE WHEN i % 4 = 0 THEN NULL WHEN i % 10 = 1 THEN repeat('v', 300000 + i) ELSE 's' || i "
      "END AS t, (i * 3)::BIGINT AS n, CASE WHEN i >= 150 AND i % 7 = 0 THEN NULL ELSE i END AS "
      "late, (i / 3.0)::DECIMAL(38, 4) AS d, {'a': i, 'b': md5(i::VARCHAR)} AS s";
  auto write = [&](const char* name, const char* options) {
    auto f = dir.file(name);
    duckdb(dir, fmt::format("COPY (SELECT {} FROM range(0, 240) t(i)) TO '{}' (FORMAT parquet, {})",
                            columns, f.string(), options));
    return f;
  };
  const auto whole = write("snappy.parquet", "COMPRESSION snappy");
  // The Snappy file is the reference for every other file. It is read by our own reader, so the
  // digest below ties the data to DuckDB's reading as well.
  const Json want = read_rows(whole);
  ASSERT_EQ(want.size(), 240U);
  // count takes only values that are not null, so a lost or extra null changes the digest even
  // where the sums agree. fmt::runtime is needed because the format string is not a compile-time
  // constant.
  const std::string digest =
      "SELECT count(t) AS c, sum(length(t)) AS l, sum(n) AS n, count(late) AS late, sum(d) AS d, "
      "sum(s.a) AS a FROM '{}'";
  const Json theirs = duckdb(dir, fmt::format(fmt::runtime(digest), whole.string()));
  std::vector<std::filesystem::path> files;
  for (const char* options :
       {"COMPRESSION zstd, PARQUET_VERSION V1", "COMPRESSION uncompressed, PARQUET_VERSION V1",
        "COMPRESSION zstd, PARQUET_VERSION V2"}) {
    // The number of files so far gives the names duck-0, duck-1 and duck-2, so no file overwrites
    // another.
    files.push_back(write(fmt::format("duck-{}.parquet", files.size()).c_str(), options));
  }
  {
    // Ours: PLAIN pages of 16 rows, so the late nulls start a few pages into each chunk.
    auto batches = read_batches(whole);
    ASSERT_TRUE(batches.has_value());
    parquet::WriterProperties props;
    props.compression = parquet::CodecChoice{parquet::Codec::zstd, std::nullopt};
    // Without a dictionary the repeated and the unique values alike are written as PLAIN, the
    // pages this test is about.
    props.dictionary = false;
    // Counted from row 0, row 154 lies in the tenth page, rows 144 to 159; the nine pages before
    // it have no null in late.
    props.data_page_rows = 16;
    parquet::StringSink sink;
    auto w = parquet::Writer::open(sink, batches->front().schema, props);
    ASSERT_TRUE(w.has_value());
    for (const auto& b : *batches) {
      ASSERT_TRUE((*w)->write(b).has_value());
    }
    // finish has to come before sink.out is used, because a Parquet file ends with its footer and
    // can't be opened without it.
    ASSERT_TRUE((*w)->finish().has_value());
    files.push_back(dir.write("ours.parquet", sink.out));
  }
  for (const auto& f : files) {
    SCOPED_TRACE(f.filename().string());
    // The comparison sits inside EXPECT_TRUE, so a mismatch does not print the rows with their
    // texts of 300,000 characters.
    EXPECT_TRUE(read_rows(f) == want);
    EXPECT_EQ(duckdb(dir, fmt::format(fmt::runtime(digest), f.string())), theirs);
  }
}

// Chunks of many small pages and no offset index: a window passes over the pages outside its
// rows undecoded (the flat and struct leaves; the list's leaf reads them all) and still answers
// the rows of a whole read.
TEST(ParquetReader, WindowsPassOverPagesOutsideTheirRows) {
  NEBRIX_NEED_PEERS();
  TempDir dir;
  auto src = dir.file("src.parquet");
  duckdb(dir, fmt::format("COPY (SELECT i AS a, CASE WHEN i % 3 = 0 THEN NULL ELSE 's' || i END "
                          "AS b, [i, NULL] AS c, {{'x': i % 7, 'y': 'q' || i}} AS d FROM range(0, "
                          "1000) t(i)) TO '{}' (FORMAT parquet);",
                          src.string()));
  auto batches = read_batches(src);
  ASSERT_TRUE(batches.has_value());
  parquet::StringSink sink;
  parquet::WriterProperties props;
  // A target of 64 bytes holds about eight 8-byte integers, so a chunk of up to 400 rows is split
  // into many pages.
  props.data_page_bytes = 64;
  props.max_row_group_rows = 400;
  // Without the offset index the reader can't look up where a page starts and has to find its rows
  // by going through the chunk.
  props.write_offset_index = false;
  auto w = parquet::Writer::open(sink, batches->front().schema, props);
  ASSERT_TRUE(w.has_value());
  for (const auto& b : *batches) {
    ASSERT_TRUE((*w)->write(b).has_value());
  }
  ASSERT_TRUE((*w)->finish().has_value());
  auto file = dir.write("paged.parquet", sink.out);
  const Json all = read_rows(file);
  ASSERT_EQ(all.size(), 1000U);
  // The rewritten file is checked against DuckDB's first; all then serves as the expected rows of
  // each window.
  EXPECT_EQ(all, read_rows(src));
  // With groups of 400 rows, 397 to 402 crosses a group border and 523 to 562 lies inside the
  // second group. The window from 995 asks for ten rows where five are left, so the expected rows
  // are cut at 1000.
  for (auto [offset, limit] : {std::pair{0, 5}, std::pair{1, 1}, std::pair{397, 6},
                               std::pair{523, 40}, std::pair{995, 10}, std::pair{0, 1000}}) {
    SCOPED_TRACE(fmt::format("{} rows from {}", limit, offset));
    parquet::ReadOptions o;
    o.offset = static_cast<std::uint64_t>(offset);
    o.limit = static_cast<std::uint64_t>(limit);
    o.memory_budget = std::uint64_t{64} << 20;
    Json want = Json::array();
    for (int r = offset; r < std::min(offset + limit, 1000); ++r) {
      want.push_back(all[static_cast<std::size_t>(r)]);
    }
    EXPECT_EQ(read_rows(file, o), want);
  }
}

// A window inside a chunk of one page decodes only its own rows of it (the values before them
// are passed over in the decompressed bytes) and still answers the rows of a whole read, with
// nulls, every value width and selections of several runs in one page.
TEST(ParquetReader, WindowsInsideOnePagePassOverTheValuesBeforeThem) {
  NEBRIX_NEED_PEERS();
  TempDir dir;
  auto file = dir.file("one-page.parquet");
  duckdb(dir, fmt::format("COPY (SELECT CASE WHEN i % 3 = 0 THEN NULL ELSE i END AS a, CASE WHEN "
                          "i % 4 = 0 THEN NULL ELSE md5(i::VARCHAR) END AS b, i * 0.25 AS c, "
                          "(i % 5 = 0) AS d, i::DOUBLE / 7 AS e, {{'x': i, 'y': 'q' || i}} AS s, "
                          "(i * 3)::INTEGER AS f FROM range(0, 5000) t(i)) TO '{}' (FORMAT "
                          "parquet, COMPRESSION zstd, ROW_GROUP_SIZE 3000)",
                          file.string()));
  const Json all = read_rows(file);
  ASSERT_EQ(all.size(), 5000U);
  // Takes pairs of first row and count in file positions, unlike RowSelection, whose runs are
  // lengths that follow one another. Rows past 5000 are left out.
  auto rows_of = [&](std::initializer_list<std::pair<int, int>> runs) {
    Json want = Json::array();
    for (auto [from, count] : runs) {
      for (int r = from; r < std::min(from + count, 5000); ++r) {
        want.push_back(all[static_cast<std::size_t>(r)]);
      }
    }
    return want;
  };
  // The windows cover the start of the file, a single row, the middle of a page, the rows around
  // 3000, the row group size asked for, and the last ten rows.
  for (auto [offset, limit] : {std::pair{0, 5}, std::pair{1, 1}, std::pair{1234, 40},
                               std::pair{2990, 20}, std::pair{2999, 1}, std::pair{4990, 10}}) {
    SCOPED_TRACE(fmt::format("{} rows from {}", limit, offset));
    parquet::ReadOptions o;
    o.offset = static_cast<std::uint64_t>(offset);
    o.limit = static_cast<std::uint64_t>(limit);
    EXPECT_EQ(read_rows(file, o), rows_of({{offset, limit}}));
  }
  parquet::ReadOptions runs;
  // Skip 100 and take 100 to 104, skip 50 and take 155 to 159, skip 3000 and take 3160 to 3166.
  // The two short runs lie close together, so the reader must pass over values between runs as
  // well as before the first.
  runs.selection = parquet::RowSelection{{100, true}, {5, false},   {50, true},
                                         {5, false},  {3000, true}, {7, false}};
  EXPECT_EQ(read_rows(file, runs), rows_of({{100, 5}, {155, 5}, {3160, 7}}));
}

// Columns decoded side by side give the rows, and the budget errors, of one after another.
TEST(ParquetReader, ColumnsDecodedSideBySideReadAsOneAfterAnother) {
  NEBRIX_NEED_PEERS();
  TempDir dir;
  auto file = dir.file("wide.parquet");
  duckdb(dir, make_sql(file.string(), "ROW_GROUP_SIZE 100000", 8000));
  // The first window reads 8000 rows from the start; the second begins well inside the data, so
  // the threads also have to pass over rows before they decode.
  for (auto [offset, limit] : {std::pair{0, 8000}, std::pair{5000, 300}}) {
    SCOPED_TRACE(fmt::format("{} rows from {}", limit, offset));
    parquet::ReadOptions one;
    one.offset = static_cast<std::uint64_t>(offset);
    one.limit = static_cast<std::uint64_t>(limit);
    // many is a copy of one, so the number of decode threads is the only difference between the
    // two reads.
    parquet::ReadOptions many = one;
    many.decode_threads = 4;
    EXPECT_EQ(read_rows(file, many), read_rows(file, one));
  }
  parquet::ReadOptions tight;
  // 1 << 20 bytes is the 1 MiB that the message below must name; a change to one needs a change to
  // the other.
  tight.memory_budget = std::uint64_t{1} << 20;
  tight.decode_threads = 4;
  auto failed = read_batches(file, tight);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().kind, parquet::ErrorKind::unsupported);
  // Only this part of the message is matched, so the test does not depend on the words around it.
  EXPECT_NE(failed.error().message.find("more than the 1 MiB a read may use"), std::string::npos)
      << failed.error().message;
}

}  // namespace
}  // namespace nebrix::parquet_test
