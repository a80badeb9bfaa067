#pragma once
// A small Parquet file of one required UTF8 column `c0` in one row group: two PLAIN data pages
// that decompress to 292 MiB each, written page by page (ZSTD as a stream, long matches on, so
// the repeats cost next to nothing) and never held whole. Rows repeat their value every
// `two_page_period` rows; the period is prime so a read off by a page or by its start answers
// another value. Shared by the tests and the benchmark of big pages.
#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <zstd.h>

#include "parquet_file_end.hpp"
#include "platform/parquet/detail/format.hpp"

namespace nebrix::test_peers {

inline constexpr std::uint64_t two_page_period = 1009;
inline constexpr std::uint64_t two_page_rows = 667356;  // 292 MiB of PLAIN values a page

inline std::string two_page_value(std::uint64_t row) {
  const std::uint64_t k = row % two_page_period;
  return fmt::format("{:04}:", k) + std::string(430 + k % 41, static_cast<char>('a' + k % 26));
}

namespace two_page_detail {

// The PLAIN values of one period (length before each) and where each starts.
struct Cycle {
  std::string bytes;
  std::vector<std::size_t> at;
};

inline Cycle cycle() {
  Cycle c;
  for (std::uint64_t k = 0; k < two_page_period; ++k) {
    c.at.push_back(c.bytes.size());
    const std::string v = two_page_value(k);
    const auto len = static_cast<std::uint32_t>(v.size());
    c.bytes.append(reinterpret_cast<const char*>(&len), 4);
    c.bytes += v;
  }
  c.at.push_back(c.bytes.size());
  return c;
}

// The PLAIN page of rows [first, first + rows), compressed; `plain` gets its size. Empty when
// the compressor fails.
inline std::string packed_page(const Cycle& c, std::uint64_t first, std::uint64_t rows,
                               std::uint64_t& plain) {
  std::unique_ptr<ZSTD_CCtx, decltype(&ZSTD_freeCCtx)> z(ZSTD_createCCtx(), &ZSTD_freeCCtx);
  ZSTD_CCtx_setParameter(z.get(), ZSTD_c_compressionLevel, 1);
  ZSTD_CCtx_setParameter(z.get(), ZSTD_c_windowLog, 20);
  ZSTD_CCtx_setParameter(z.get(), ZSTD_c_enableLongDistanceMatching, 1);
  std::string packed;
  std::string out(ZSTD_CStreamOutSize(), '\0');
  plain = 0;
  const std::uint64_t end = first + rows;
  for (std::uint64_t row = first; row < end;) {
    const std::uint64_t k = row % two_page_period;
    const std::uint64_t take = std::min(two_page_period - k, end - row);
    row += take;
    const std::size_t from = c.at[k];
    const std::size_t to = c.at[k + take];
    plain += to - from;
    ZSTD_inBuffer in{c.bytes.data() + from, to - from, 0};
    const auto mode = row == end ? ZSTD_e_end : ZSTD_e_continue;
    for (;;) {
      ZSTD_outBuffer o{out.data(), out.size(), 0};
      const std::size_t rest = ZSTD_compressStream2(z.get(), &o, &in, mode);
      if (ZSTD_isError(rest)) {
        return {};
      }
      packed.append(out.data(), o.pos);
      if (mode == ZSTD_e_end ? rest == 0 : in.pos == in.size) {
        break;
      }
    }
  }
  return packed;
}

}  // namespace two_page_detail

// The file's bytes (a few hundred KiB), or empty when the compressor fails.
inline std::string two_page_file() {
  const two_page_detail::Cycle c = two_page_detail::cycle();
  parquet::FileMetaData meta;
  meta.version = 1;
  meta.num_rows = static_cast<std::int64_t>(2 * two_page_rows);
  meta.schema.push_back({.name = "schema", .num_children = 1});
  meta.schema.push_back({.name = "c0",
                         .type = parquet::PhysicalType::byte_array,
                         .repetition = parquet::Repetition::required,
                         .converted_type = parquet::ConvertedType::utf8});
  std::string file = "PAR1";
  parquet::ColumnMetaData md;
  md.type = parquet::PhysicalType::byte_array;
  md.encodings = {parquet::Encoding::plain};
  md.path_in_schema = {"c0"};
  md.codec = parquet::Codec::zstd;
  md.num_values = meta.num_rows;
  md.data_page_offset = static_cast<std::int64_t>(file.size());
  for (std::uint64_t p = 0; p < 2; ++p) {
    std::uint64_t plain = 0;
    const std::string packed =
        two_page_detail::packed_page(c, p * two_page_rows, two_page_rows, plain);
    if (packed.empty()) {
      return {};
    }
    parquet::detail::PageHeader h;
    h.uncompressed_page_size = static_cast<std::int32_t>(plain);
    h.compressed_page_size = static_cast<std::int32_t>(packed.size());
    h.data = parquet::detail::DataPageHeader{static_cast<std::int32_t>(two_page_rows), 0, 3, 3};
    const std::string header = parquet::detail::serialize_page_header(h);
    md.total_uncompressed_size += static_cast<std::int64_t>(header.size() + plain);
    md.total_compressed_size += static_cast<std::int64_t>(header.size() + packed.size());
    file += header + packed;
  }
  parquet::RowGroup group;
  group.num_rows = meta.num_rows;
  group.total_byte_size = md.total_uncompressed_size;
  group.columns.push_back({.file_offset = md.data_page_offset, .meta_data = md});
  meta.row_groups.push_back(std::move(group));
  return test_peers::with_parquet_footer(std::move(file), meta);
}

}  // namespace nebrix::test_peers
