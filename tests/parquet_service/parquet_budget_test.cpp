// Reads of small files whose pages expand to hundreds of megabytes stay within the read budget:
// a window reads only the start of a data page, and a page it must hold whole (a dictionary)
// that would pass the budget is refused by name, before it is decompressed. What a window or a
// cell holds is taken from the process's budget first and given back once it answers.
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <zstd.h>

#include "brookvault/export_pipeline.hpp"
#include "brookvault/parquet_service.hpp"
#include "brookvault/record_hold.hpp"
#include "parquet/peak_memory.hpp"
#include "parquet_harness.hpp"
#include "peers/parquet_file_end.hpp"
#include "peers/range_fixture.hpp"
#include "platform/parquet/detail/format.hpp"
#include "platform/parquet/writer.hpp"

namespace nebrix::parquet_test {
namespace {

constexpr std::size_t value_bytes = 28;

// One PLAIN page of `values` values of 28 bytes, ZSTD-compressed as a stream so the page is
// never held whole here.
std::string packed_page(std::uint64_t values) {
  std::string unit(4, '\0');
  unit[0] = static_cast<char>(value_bytes);
  unit += std::string(value_bytes, 'v');
  std::string block;
  for (int i = 0; i < 4096; ++i) {
    block += unit;
  }
  std::unique_ptr<ZSTD_CCtx, decltype(&ZSTD_freeCCtx)> z(ZSTD_createCCtx(), &ZSTD_freeCCtx);
  std::string packed;
  std::string out(ZSTD_CStreamOutSize(), '\0');
  for (std::uint64_t left = values; left > 0;) {
    const std::uint64_t take = std::min<std::uint64_t>(left, 4096);
    left -= take;
    ZSTD_inBuffer in{block.data(), static_cast<std::size_t>(take) * unit.size(), 0};
    const auto mode = left == 0 ? ZSTD_e_end : ZSTD_e_continue;
    for (;;) {
      ZSTD_outBuffer o{out.data(), out.size(), 0};
      const std::size_t rest = ZSTD_compressStream2(z.get(), &o, &in, mode);
      EXPECT_FALSE(ZSTD_isError(rest));
      packed.append(out.data(), o.pos);
      if (ZSTD_isError(rest) || (mode == ZSTD_e_end ? rest == 0 : in.pos == in.size)) {
        break;
      }
    }
  }
  return packed;
}

// A page of dictionary indices, all 0, for `values` values: one RLE run.
std::string index_page(std::uint64_t values) {
  std::string page(1, '\x01');  // bit width
  for (std::uint64_t run = values << 1;; run >>= 7) {
    page.push_back(static_cast<char>((run & 0x7f) | (run > 0x7f ? 0x80 : 0)));
    if (run <= 0x7f) {
      break;
    }
  }
  page.push_back('\0');
  return page;
}

// `columns` required UTF8 columns c0, c1, ..., each one such page, in one row group. With
// `dictionary` the page is each chunk's dictionary, and a page of indices to its first entry
// follows it.
std::string wide_page_file(int columns, std::uint64_t values, bool dictionary = false) {
  const std::string packed = packed_page(values);
  const std::string indices = index_page(values);
  const std::string packed_indices(ZSTD_compressBound(indices.size()), '\0');
  std::string index_body = packed_indices;
  index_body.resize(
      ZSTD_compress(index_body.data(), index_body.size(), indices.data(), indices.size(), 1));
  const auto plain = static_cast<std::int64_t>(values * (4 + value_bytes));
  parquet::FileMetaData meta;
  meta.version = 1;
  meta.num_rows = static_cast<std::int64_t>(values);
  meta.schema.push_back({.name = "schema", .num_children = columns});
  parquet::RowGroup group;
  group.num_rows = meta.num_rows;
  std::string file = "PAR1";
  for (int c = 0; c < columns; ++c) {
    const std::string name = "c" + std::to_string(c);
    meta.schema.push_back({.name = name,
                           .type = parquet::PhysicalType::byte_array,
                           .repetition = parquet::Repetition::required,
                           .converted_type = parquet::ConvertedType::utf8});
    parquet::detail::PageHeader h;
    h.uncompressed_page_size = static_cast<std::int32_t>(plain);
    h.compressed_page_size = static_cast<std::int32_t>(packed.size());
    if (dictionary) {
      h.type = 2;
      h.dictionary = parquet::detail::DictionaryPageHeader{static_cast<std::int32_t>(values), 0};
    } else {
      h.data = parquet::detail::DataPageHeader{static_cast<std::int32_t>(values), 0, 3, 3};
    }
    std::string chunk = parquet::detail::serialize_page_header(h) + packed;
    std::int64_t unpacked = static_cast<std::int64_t>(chunk.size() - packed.size()) + plain;
    parquet::ColumnMetaData md;
    md.type = parquet::PhysicalType::byte_array;
    md.encodings = {parquet::Encoding::plain};
    md.path_in_schema = {name};
    md.codec = parquet::Codec::zstd;
    md.num_values = meta.num_rows;
    md.data_page_offset = static_cast<std::int64_t>(file.size());
    if (dictionary) {
      md.encodings.push_back(parquet::Encoding::rle_dictionary);
      md.dictionary_page_offset = md.data_page_offset;
      md.data_page_offset += static_cast<std::int64_t>(chunk.size());
      parquet::detail::PageHeader ih;
      ih.uncompressed_page_size = static_cast<std::int32_t>(indices.size());
      ih.compressed_page_size = static_cast<std::int32_t>(index_body.size());
      ih.data = parquet::detail::DataPageHeader{static_cast<std::int32_t>(values), 8, 3, 3};
      const std::string index_header = parquet::detail::serialize_page_header(ih);
      chunk += index_header + index_body;
      unpacked += static_cast<std::int64_t>(index_header.size() + indices.size());
    }
    md.total_uncompressed_size = unpacked;
    md.total_compressed_size = static_cast<std::int64_t>(chunk.size());
    group.total_byte_size += md.total_uncompressed_size;
    group.columns.push_back(
        {.file_offset = md.dictionary_page_offset.value_or(md.data_page_offset), .meta_data = md});
    file += chunk;
  }
  meta.row_groups.push_back(std::move(group));
  return test_peers::with_parquet_footer(std::move(file), meta);
}

// The first ten rows of all eight columns, opened from a local path or a URL, in a child whose
// memory growth is measured: the small file reads, and so does the large one, whose window takes
// only the start of each page (Issue 47); where each page is a dictionary, which the read must
// hold whole, the first column refuses it.
TEST(ParquetReadBudget, AWindowOverPagesThatExpandPastTheBudgetIsRefusedByColumn_Issue30) {
  Harness h;
  const std::string small = wide_page_file(8, std::uint64_t{1} << 16);
  const std::string large = wide_page_file(8, std::uint64_t{1} << 24);
  const std::string dictionaries = wide_page_file(8, std::uint64_t{1} << 24, true);
  EXPECT_LT(large.size(), 1U << 20);
  EXPECT_LT(dictionaries.size(), 1U << 20);
  const auto small_path = h.dir().write("small.parquet", small);
  const auto large_path = h.dir().write("large.parquet", large);
  const auto dictionary_path = h.dir().write("dictionaries.parquet", dictionaries);
  // DuckDB reads the generated files as we do (the small ones: a large one would take it 4 GiB).
  const auto small_dictionary_path =
      h.dir().write("small-dictionaries.parquet", wide_page_file(8, std::uint64_t{1} << 16, true));
  for (const auto& path : {small_path, small_dictionary_path}) {
    SCOPED_TRACE(path.filename().string());
    auto rows = duck(h.dir(),
                     "SELECT count(*) AS n, min(c7) AS v, max(c0) AS w FROM "
                     "read_parquet('" +
                         path.string() + "')");
    ASSERT_EQ(rows.size(), 1U);
    EXPECT_EQ(rows[0]["n"], "65536");
    EXPECT_EQ(rows[0]["v"], std::string(value_bytes, 'v'));
    EXPECT_EQ(rows[0]["w"], std::string(value_bytes, 'v'));
  }

  const std::string refusal =
      "Read failed: column c0: one page needs 1152 MiB to decode, more than the 512 MiB a read "
      "may use";
  struct Case {
    const char* what;
    Json source;  // a URL source names only its path: the child serves the file itself
    std::string said;
  };
  const std::vector<Case> cases = {
      {"a local file of small pages",
       {{"kind", "local"}, {"path", small_path.string()}},
       std::string(value_bytes, 'v')},
      {"a local file of 512 MiB pages",
       {{"kind", "local"}, {"path", large_path.string()}},
       std::string(value_bytes, 'v')},
      {"a local file of 512 MiB dictionaries",
       {{"kind", "local"}, {"path", dictionary_path.string()}},
       refusal},
      {"a URL of 512 MiB dictionaries",
       {{"kind", "url"}, {"url", "/dictionaries.parquet"}},
       refusal},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto run = run_in_child([&] {
      // The server's threads start in the child: a fork copies no thread, only the locks a
      // running one holds.
      std::optional<test_peers::RangeFixture> server;
      Json source = c.source;
      if (source["kind"] == "url") {
        server.emplace(dictionaries);
        source["url"] = server->url(source["url"].get<std::string>());
      }
      auto opened = h.call("parquet_open", {{"source", source}});
      if (!opened) {
        return "open: " + opened.error();
      }
      auto w = h.call("parquet_read_window", {{"id", std::get<Json>(*opened).value("id", "")},
                                              {"start", 0},
                                              {"limit", 10},
                                              {"columns", {0, 1, 2, 3, 4, 5, 6, 7}}});
      if (!w) {
        return w.error();
      }
      const Json& cols = std::get<Json>(*w)["columns"];
      if (cols.size() != 8 || cols[7]["values"].size() != 10) {
        return "window of the wrong shape: " + std::get<Json>(*w).dump().substr(0, 300);
      }
      return cols[7]["values"][9].get<std::string>();
    });
    EXPECT_EQ(run.said, c.said);
    EXPECT_LT(run.peak_growth, std::uint64_t{256} << 20);
  }
}

// One text value of `chars` two-byte characters in one page, by our writer.
std::string one_value_file(std::size_t chars) {
  std::string value;
  for (std::size_t i = 0; i < chars; ++i) {
    value += "\u00e9";
  }
  auto schema = std::make_shared<columnar::Schema>();
  schema->fields.push_back({"c0", columnar::make_type(columnar::TypeId::utf8)});
  columnar::ArrayBuilder b(schema->fields[0].type);
  b.append_bytes(value);
  columnar::RecordBatch batch{schema, {b.finish()}, 1};
  parquet::StringSink sink;
  auto w = parquet::Writer::open(sink, schema, {}, std::nullopt);
  EXPECT_TRUE(w.has_value());
  if (!w) {
    return {};
  }
  EXPECT_TRUE((*w)->write(batch).has_value());
  EXPECT_TRUE((*w)->finish().has_value());
  return sink.out;
}

constexpr std::uint64_t mib = std::uint64_t{1} << 20;
constexpr std::size_t value_chars = std::size_t{3} << 19;  // 3 MiB of text

// A window shows the value's first 200 characters cut from its own bytes, a cell the whole value;
// each takes at least the page's bytes from a budget far smaller than them (a read goes past the
// total alone) and holds none of it once it has answered.
TEST(ParquetReadBudget, AWindowOrACellTakesItsPageFromTheBudgetAndGivesItBack_Issue68) {
  Harness h;
  const auto path = h.dir().write("one-value.parquet", one_value_file(value_chars));
  auto file = parquet_service::open_local(path.string());
  ASSERT_TRUE(file.has_value()) << file.error();
  std::string shown;
  for (int i = 0; i < 200; ++i) {
    shown += "\u00e9";
  }
  {
    export_pipeline::Budget budget(mib);
    auto w = parquet_service::read_window(*file, 0, 1, {0}, budget);
    ASSERT_TRUE(w.has_value()) << w.error();
    ASSERT_EQ(w->columns.size(), 1U);
    ASSERT_EQ(w->columns[0].values.size(), 1U);
    EXPECT_EQ(w->columns[0].values[0], shown);
    EXPECT_EQ(w->columns[0].truncated, std::vector<std::uint32_t>{0});
    EXPECT_GE(budget.peak(), 2 * value_chars);
    EXPECT_EQ(budget.held(), 0U);
  }
  {
    export_pipeline::Budget budget(mib);
    auto cell = parquet_service::read_cell_array(*file, 0, 0, budget);
    ASSERT_TRUE(cell.has_value()) << cell.error();
    ASSERT_TRUE(cell->has_value());
    EXPECT_EQ((**cell)->value_bytes(0).size(), 2 * value_chars);
    EXPECT_GE(budget.peak(), 2 * value_chars);
    EXPECT_EQ(budget.held(), 0U);
  }
}

// While another reader is past the total, a window waits for room before it decompresses its
// page, and goes on once that reader lets go.
TEST(ParquetReadBudget, AWindowWaitsForRoomWhileAnotherReadIsPastTheTotal_Issue68) {
  Harness h;
  const auto path = h.dir().write("one-value.parquet", one_value_file(value_chars));
  auto file = parquet_service::open_local(path.string());
  ASSERT_TRUE(file.has_value()) << file.error();
  export_pipeline::Budget budget(mib);
  auto other = std::make_unique<record_hold::Hold>(budget);
  ASSERT_TRUE(other->cover(2 * mib));
  std::atomic<bool> answered{false};
  std::optional<std::string> failure;
  std::thread reader([&] {
    auto w = parquet_service::read_window(*file, 0, 1, {0}, budget);
    if (!w) {
      failure = w.error();
    }
    answered = true;
  });
  while (budget.waiting() == 0 && !answered.load()) {
    std::this_thread::yield();
  }
  EXPECT_FALSE(answered.load()) << "the window read while another was past the total";
  other.reset();
  reader.join();
  EXPECT_TRUE(answered.load());
  EXPECT_EQ(failure, std::nullopt);
  EXPECT_EQ(budget.held(), 0U);
}

}  // namespace
}  // namespace nebrix::parquet_test
