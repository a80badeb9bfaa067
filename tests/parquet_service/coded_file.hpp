#pragma once
// A hand-made Parquet file of one dictionary-coded page whose index bytes a test gives.
#include <cstdint>
#include <string>

#include "platform/parquet/detail/format.hpp"
#include "platform/parquet/metadata.hpp"

namespace nebrix::parquet_test::coded {

inline constexpr int rows = 100;
// The dictionary: 10, 20 is missing on purpose, 30, 40; every sound page holds entry 1 (30).
inline constexpr std::int64_t entries[] = {10, 30, 40};

inline std::string le(std::uint64_t v, int bytes) {
  std::string out;
  for (int b = 0; b < bytes; ++b) {
    out.push_back(static_cast<char>((v >> (8 * b)) & 0xff));
  }
  return out;
}

// A file of one row group and one optional INT64 column `v`: a PLAIN dictionary page of
// `entries`, then one v1 data page of `rows` present values whose RLE_DICTIONARY body is
// `indices` (the bit width byte and the runs). Uncompressed, so the bytes are the page's.
inline std::string coded_file(const std::string& indices) {
  namespace pq = parquet;
  std::string dict;
  for (auto e : entries) {
    dict += le(static_cast<std::uint64_t>(e), 8);
  }
  // Definition levels: one RLE run of `rows` ones, after its 4-byte length.
  const std::string levels = std::string("\xc8\x01\x01", 3);
  const std::string data = le(levels.size(), 4) + levels + indices;

  pq::detail::PageHeader dh;
  dh.type = 2;  // DICTIONARY_PAGE
  dh.uncompressed_page_size = static_cast<std::int32_t>(dict.size());
  dh.compressed_page_size = dh.uncompressed_page_size;
  dh.dictionary = pq::detail::DictionaryPageHeader{3, 0};
  pq::detail::PageHeader ph;
  ph.type = 0;  // DATA_PAGE
  ph.uncompressed_page_size = static_cast<std::int32_t>(data.size());
  ph.compressed_page_size = ph.uncompressed_page_size;
  ph.data = pq::detail::DataPageHeader{rows, 8, 3, 3};  // RLE_DICTIONARY values, RLE levels
  const std::string dict_page = pq::detail::serialize_page_header(dh) + dict;
  const std::string data_page = pq::detail::serialize_page_header(ph) + data;

  pq::FileMetaData meta;
  meta.version = 1;
  meta.num_rows = rows;
  meta.schema.push_back({.name = "schema", .num_children = 1});
  meta.schema.push_back(
      {.name = "v", .type = pq::PhysicalType::int64, .repetition = pq::Repetition::optional});
  std::string file = "PAR1";
  pq::ColumnMetaData md;
  md.type = pq::PhysicalType::int64;
  md.encodings = {pq::Encoding::plain, pq::Encoding::rle, pq::Encoding::rle_dictionary};
  md.path_in_schema = {"v"};
  md.codec = pq::Codec::uncompressed;
  md.num_values = rows;
  md.total_uncompressed_size = static_cast<std::int64_t>(dict_page.size() + data_page.size());
  md.total_compressed_size = md.total_uncompressed_size;
  md.dictionary_page_offset = static_cast<std::int64_t>(file.size());
  md.data_page_offset = static_cast<std::int64_t>(file.size() + dict_page.size());
  pq::RowGroup group;
  group.num_rows = rows;
  group.total_byte_size = md.total_uncompressed_size;
  group.columns.push_back({.file_offset = *md.dictionary_page_offset, .meta_data = md});
  meta.row_groups.push_back(std::move(group));
  file += dict_page + data_page;
  const std::string footer = pq::detail::serialize_file_metadata(meta);
  return file + footer + le(footer.size(), 4) + "PAR1";
}

}  // namespace nebrix::parquet_test::coded
