#pragma once
// Footer, page header and page index structures to and from Thrift compact bytes.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "platform/parquet/error.hpp"
#include "platform/parquet/metadata.hpp"

namespace nebrix::parquet::detail {

struct DataPageHeader {
  std::int32_t num_values = 0;
  std::int32_t encoding = 0;
  std::int32_t definition_level_encoding = 3;
  std::int32_t repetition_level_encoding = 3;
};

struct DictionaryPageHeader {
  std::int32_t num_values = 0;
  std::int32_t encoding = 0;
};

struct DataPageHeaderV2 {
  std::int32_t num_values = 0;
  std::int32_t num_nulls = 0;
  std::int32_t num_rows = 0;
  std::int32_t encoding = 0;
  std::int32_t definition_levels_byte_length = 0;
  std::int32_t repetition_levels_byte_length = 0;
  bool is_compressed = true;
};

struct PageHeader {
  std::int32_t type = 0;
  std::int32_t uncompressed_page_size = 0;
  std::int32_t compressed_page_size = 0;
  std::optional<DataPageHeader> data{};
  std::optional<DictionaryPageHeader> dictionary{};
  std::optional<DataPageHeaderV2> data_v2{};  // read only
};

// What the structures parsed from `bytes` of Thrift may take in memory: this many bytes per
// byte, and a floor for small ones. Past it the parse fails before the list that would pass it
// grows, so a small hostile footer cannot take the memory of a large one.
inline constexpr std::uint64_t decode_bytes_per_byte = 24;
inline constexpr std::uint64_t decode_bytes_floor = std::uint64_t{1} << 20;
std::uint64_t decode_budget(std::uint64_t bytes);

// Parses a header from the front of `bytes`; `consumed` gets its length.
std::expected<PageHeader, Error> parse_page_header(std::string_view bytes, std::size_t& consumed);
std::string serialize_page_header(const PageHeader& header);

std::expected<FileMetaData, Error> parse_file_metadata(std::string_view bytes);
std::string serialize_file_metadata(const FileMetaData& meta);

// What many parses may take together: `decode_budget(bytes)` for all the `bytes` they read, so
// bytes that several parses share (page indexes of many chunks pointing at one region) are not
// allowed their memory again by each. `refused` once a parse passed it.
struct SharedBudget {
  std::uint64_t left = 0;
  std::uint64_t bytes = 0;
  bool refused = false;
};

// Without `shared`, a parse has `decode_budget` of its own bytes.
std::expected<OffsetIndex, Error> parse_offset_index(std::string_view bytes,
                                                     SharedBudget* shared = nullptr);
std::string serialize_offset_index(const OffsetIndex& index);
std::expected<ColumnIndex, Error> parse_column_index(std::string_view bytes,
                                                     SharedBudget* shared = nullptr);
std::string serialize_column_index(const ColumnIndex& index);

}  // namespace nebrix::parquet::detail
