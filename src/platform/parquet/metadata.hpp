#pragma once
// The Parquet footer as parsed: schema elements, row groups, column chunks, statistics,
// key-value metadata and the page index. Plain records mirroring the file format's own fields
// (optional where the format makes them optional), so callers can print and aggregate them.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/parquet/array.hpp"

namespace nebrix::parquet {

enum class PhysicalType {
  boolean = 0,
  int32 = 1,
  int64 = 2,
  int96 = 3,
  float32 = 4,  // FLOAT
  float64 = 5,  // DOUBLE
  byte_array = 6,
  fixed_len_byte_array = 7,
};

enum class Repetition { required = 0, optional = 1, repeated = 2 };

// Legacy annotations, by their number in the format.
enum class ConvertedType {
  utf8 = 0,
  map = 1,
  map_key_value = 2,
  list = 3,
  enumeration = 4,
  decimal = 5,
  date = 6,
  time_millis = 7,
  time_micros = 8,
  timestamp_millis = 9,
  timestamp_micros = 10,
  uint_8 = 11,
  uint_16 = 12,
  uint_32 = 13,
  uint_64 = 14,
  int_8 = 15,
  int_16 = 16,
  int_32 = 17,
  int_64 = 18,
  json = 19,
  bson = 20,
  interval = 21,
};

enum class Codec {
  uncompressed = 0,
  snappy = 1,
  gzip = 2,
  lzo = 3,
  brotli = 4,
  lz4 = 5,
  zstd = 6,
  lz4_raw = 7,
};

enum class Encoding {
  plain = 0,
  plain_dictionary = 2,
  rle = 3,
  bit_packed = 4,
  delta_binary_packed = 5,
  delta_length_byte_array = 6,
  delta_byte_array = 7,
  rle_dictionary = 8,
  byte_stream_split = 9,
};

enum class PageType { data_page = 0, index_page = 1, dictionary_page = 2, data_page_v2 = 3 };

enum class TimeUnit { millis, micros, nanos };

// The logical annotation (the format's LogicalType union), with the legacy converted type
// mapped onto it when a file carries only that.
struct LogicalType {
  enum class Kind {
    string,
    map,
    list,
    enumeration,
    decimal,
    date,
    time,
    timestamp,
    integer,
    unknown,
    json,
    bson,
    uuid,
    float16,
    variant,
    geometry,
    geography,
    unrecognised,
  };
  Kind kind = Kind::unknown;
  std::int32_t precision = 0;        // decimal
  std::int32_t scale = 0;            // decimal
  TimeUnit unit = TimeUnit::millis;  // time, timestamp
  bool utc = false;                  // time, timestamp: adjusted to UTC
  std::int32_t bit_width = 0;        // integer
  bool is_signed = true;             // integer
};

struct SchemaElement {
  std::string name;
  std::optional<PhysicalType> type{};  // absent for a group
  std::optional<std::int32_t> type_length{};
  std::optional<Repetition> repetition{};
  std::int32_t num_children = 0;  // 0 for a leaf
  std::optional<ConvertedType> converted_type{};
  std::optional<std::int32_t> scale{};
  std::optional<std::int32_t> precision{};
  std::optional<std::int32_t> field_id{};
  std::optional<LogicalType> logical_type{};  // from the file, or derived from converted_type
};

struct KeyValue {
  std::string key;
  std::optional<std::string> value{};
};

// Raw statistics bytes in PLAIN encoding of the physical type (booleans one byte).
struct Statistics {
  std::optional<std::string> max{};  // deprecated, signed order
  std::optional<std::string> min{};  // deprecated, signed order
  std::optional<std::int64_t> null_count{};
  std::optional<std::int64_t> distinct_count{};
  std::optional<std::string> max_value{};  // by the column's sort order
  std::optional<std::string> min_value{};
  std::optional<bool> is_max_value_exact{};
  std::optional<bool> is_min_value_exact{};
};

struct PageEncodingStats {
  PageType page_type = PageType::data_page;
  Encoding encoding = Encoding::plain;
  std::int32_t count = 0;
};

struct ColumnMetaData {
  PhysicalType type = PhysicalType::int32;
  std::vector<Encoding> encodings{};  // as stored; unknown numbers are kept as their value
  std::vector<std::string> path_in_schema{};
  Codec codec = Codec::uncompressed;
  std::int64_t num_values = 0;
  std::int64_t total_uncompressed_size = 0;
  std::int64_t total_compressed_size = 0;
  std::vector<KeyValue> key_value_metadata{};
  std::int64_t data_page_offset = 0;
  std::optional<std::int64_t> index_page_offset{};
  std::optional<std::int64_t> dictionary_page_offset{};
  std::optional<Statistics> statistics{};
  std::vector<PageEncodingStats> encoding_stats{};
  std::optional<std::int64_t> bloom_filter_offset{};
  std::optional<std::int32_t> bloom_filter_length{};
};

struct ColumnChunk {
  std::optional<std::string> file_path{};
  std::int64_t file_offset = 0;
  std::optional<ColumnMetaData> meta_data{};
  std::optional<std::int64_t> offset_index_offset{};
  std::optional<std::int32_t> offset_index_length{};
  std::optional<std::int64_t> column_index_offset{};
  std::optional<std::int32_t> column_index_length{};
  bool encrypted = false;  // crypto metadata or an encrypted column metadata was present
};

struct RowGroup {
  std::vector<ColumnChunk> columns{};
  std::int64_t total_byte_size = 0;
  std::int64_t num_rows = 0;
  std::optional<std::int64_t> file_offset{};
  std::optional<std::int64_t> total_compressed_size{};
  std::optional<std::int16_t> ordinal{};
};

struct PageLocation {
  std::int64_t offset = 0;
  std::int32_t compressed_page_size = 0;  // header included
  std::int64_t first_row_index = 0;       // relative to the row group
};

struct OffsetIndex {
  std::vector<PageLocation> page_locations{};
};

enum class BoundaryOrder { unordered = 0, ascending = 1, descending = 2 };

struct ColumnIndex {
  std::vector<bool> null_pages{};
  std::vector<std::string> min_values{};
  std::vector<std::string> max_values{};
  BoundaryOrder boundary_order = BoundaryOrder::unordered;
  std::vector<std::int64_t> null_counts{};
};

// Per row group, per column chunk; absent entries where the file has none.
struct PageIndex {
  std::vector<std::vector<std::optional<OffsetIndex>>> offset{};
  std::vector<std::vector<std::optional<ColumnIndex>>> column{};
};

struct FileMetaData {
  std::int32_t version = 0;
  std::vector<SchemaElement> schema{};  // depth-first, the root first
  std::int64_t num_rows = 0;
  std::vector<RowGroup> row_groups{};
  std::vector<KeyValue> key_value_metadata{};
  std::optional<std::string> created_by{};
  // One per leaf when present: true for the type-defined order (the only one the format has).
  std::vector<bool> column_orders{};
  // Loaded only on request, when the file has one (see `ReadOptions`).
  std::optional<PageIndex> page_index{};
  // Why a page index the file has was left out whole, when it would take too much memory.
  std::optional<std::string> page_index_note{};
  // Where the footer's Thrift bytes start, and their length (for reuse checks and the writer).
  std::uint64_t footer_offset = 0;
  std::uint32_t footer_length = 0;
};
using FileMetaDataPtr = std::shared_ptr<const FileMetaData>;

// Names as the format spells them: "INT32", "SNAPPY", "RLE_DICTIONARY", "REQUIRED".
std::string physical_type_name(PhysicalType t);
std::string codec_name(Codec c);
// The codec with the level a reader assigns (files store none): "GZIP(GzipLevel(6))",
// "BROTLI(BrotliLevel(1))", "ZSTD(ZstdLevel(1))"; the plain name for the others.
std::string codec_text(Codec c);
std::string encoding_name(Encoding e);
std::string repetition_name(Repetition r);
std::string converted_type_name(ConvertedType c);

}  // namespace nebrix::parquet
