#pragma once
// The Parquet schema as a tree with levels, and its mapping to the columnar schema. Built once
// per file from the footer's flat element list (depth checked: at most `max_schema_depth` levels).
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/parquet/array.hpp"
#include "platform/parquet/error.hpp"
#include "platform/parquet/metadata.hpp"

namespace nebrix::parquet {

inline constexpr std::size_t max_schema_depth = 64;

struct SchemaNode {
  std::size_t element = 0;  // index into FileMetaData::schema
  std::string name;
  std::optional<PhysicalType> physical{};  // leaves only
  std::optional<LogicalType> logical{};
  std::optional<ConvertedType> converted{};
  std::optional<Repetition> repetition{};
  std::int16_t def_level = 0;         // definition level at which this node is present
  std::int16_t rep_level = 0;         // repetition level of this node
  std::optional<std::size_t> leaf{};  // leaf number of a primitive node
  std::vector<SchemaNode> children{};
};

struct LeafColumn {
  std::size_t index = 0;            // leaf number, the column chunk's position in a row group
  std::size_t element = 0;          // index into FileMetaData::schema
  std::vector<std::string> path{};  // from the first top-level field down to the leaf
  std::string dotted_path() const;  // "s.a"
  PhysicalType physical = PhysicalType::int32;
  std::int32_t type_length = 0;
  std::optional<LogicalType> logical{};
  std::optional<ConvertedType> converted{};
  std::optional<Repetition> repetition{};
  std::int16_t max_def = 0;
  std::int16_t max_rep = 0;
  std::size_t root = 0;  // top-level field it belongs to
};

struct SchemaDescriptor {
  SchemaNode root{};
  std::vector<LeafColumn> leaves{};
  // Per top-level field: its leaf numbers, ascending.
  std::vector<std::vector<std::size_t>> root_leaves{};
};
using SchemaDescriptorPtr = std::shared_ptr<const SchemaDescriptor>;

std::expected<SchemaDescriptorPtr, Error> build_descriptor(const FileMetaData& meta);

// The columnar schema: one field per top-level Parquet field, with the file's key-value metadata.
// Mapping: BOOLEAN Boolean; INT32/INT64 by annotation (Int8..UInt64, Date32, Time32/Time64,
// Timestamp, Decimal128) else Int32/Int64; INT96 Timestamp(Nanosecond); FLOAT Float32; DOUBLE
// Float64; BYTE_ARRAY Utf8 (STRING, ENUM, JSON) or Binary, Decimal by annotation;
// FIXED_LEN_BYTE_ARRAY FixedSizeBinary, Decimal or Float16 by annotation; LIST and legacy 2-level
// lists List; MAP Map; other groups Struct; an unannotated repeated field a non-null List of it.
std::expected<columnar::SchemaPtr, Error> to_columnar_schema(const FileMetaData& meta,
                                                             const SchemaDescriptor& desc);

// "STRING", "DECIMAL(10,2)", "TIMESTAMP(MICROS, UTC)", "UINT(8)", "Map", "List", ...
std::string logical_type_label(const LogicalType& t);

// The Parquet-level family of a leaf or group ("integer", "string", "nested", ...).
std::string parquet_family(const SchemaNode& node);
// The columnar-level family of a type (see the README's table).
std::string columnar_family(const columnar::DataType& type);

}  // namespace nebrix::parquet
