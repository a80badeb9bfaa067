#pragma once
// The in-memory columnar model the Parquet reader produces and the writer consumes: types with
// their display names, fields and schemas, arrays (one per column of a batch) and record batches.
// Values are vectors of their own, never views into a file, so arrays outlive the reader that made
// them; large ones come from the pool of the thread that made them (`block_pool.hpp`).
// Arrays are immutable once built and shared as `ArrayPtr` between threads.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/parquet/block_pool.hpp"

namespace nebrix::columnar {

enum class TypeId {
  null,
  boolean,
  int8,
  int16,
  int32,
  int64,
  uint8,
  uint16,
  uint32,
  uint64,
  float16,
  float32,
  float64,
  decimal128,
  decimal256,
  date32,
  time32,
  time64,
  timestamp,
  duration,
  utf8,
  binary,
  fixed_size_binary,
  list,
  struct_,  // NOLINT(readability-identifier-naming): "struct" is a keyword
  map,
};

enum class TimeUnit { second, milli, micro, nano };

// Key and optional value, in stored order (footer and field metadata).
using KeyValues = std::vector<std::pair<std::string, std::optional<std::string>>>;

struct Field;

struct DataType {
  TypeId id = TypeId::null;
  std::int32_t precision = 0;             // decimals
  std::int32_t scale = 0;                 // decimals
  std::int32_t byte_width = 0;            // fixed_size_binary
  TimeUnit unit = TimeUnit::micro;        // time32/time64/timestamp/duration
  std::optional<std::string> timezone{};  // timestamp: a zone means the value is UTC-adjusted
  // list: one field "item"; struct_: the fields; map: one field "entries", a non-null struct of
  // "key" (non-null) and "value".
  std::vector<Field> children;

  bool operator==(const DataType& other) const;
};

struct Field {
  std::string name;
  DataType type;
  bool nullable = true;
  KeyValues metadata{};

  bool operator==(const Field& other) const = default;
};

// Type factories.
DataType make_type(TypeId id);
DataType decimal_type(std::int32_t precision, std::int32_t scale);  // 128 up to 38 digits, else 256
DataType fixed_binary_type(std::int32_t width);
DataType time_type(TimeUnit unit);  // time32 for second/milli, time64 for micro/nano
DataType timestamp_type(TimeUnit unit, std::optional<std::string> tz);
DataType list_type(Field item);
DataType struct_type(std::vector<Field> fields);
DataType map_type(Field key, Field value);

// Display name of a type, as the grid shows it: "Int64", "Utf8", "Decimal128(10, 2)",
// "Timestamp(Microsecond, \"UTC\")", "List(Int32)", "Struct(a Int32, b Utf8)", "Map(Utf8, Int64)".
std::string display(const DataType& type);

// Bytes of one decimal value (big-endian two's complement): 16 or 32.
inline int decimal_width(const DataType& t) { return t.id == TypeId::decimal256 ? 32 : 16; }

bool is_integer(TypeId id);
bool is_unsigned(TypeId id);
bool is_floating(TypeId id);
bool is_binary_like(TypeId id);  // utf8, binary, fixed_size_binary (value bytes at offsets)
bool is_int_backed(TypeId id);   // values live in `ints`
bool is_nested(TypeId id);       // list, struct_, map

struct Array;
using ArrayPtr = std::shared_ptr<const Array>;

// One column of values. Storage by type:
// - boolean, integers, date32, time, timestamp, duration: `ints` (uint64 as its bit pattern);
// - float16/float32/float64: `floats` (float16 and float32 widened exactly);
// - utf8, binary, fixed_size_binary: `offsets` (length + 1) into `bytes`;
// - decimals: `bytes`, `decimal_width` bytes per slot, big-endian two's complement;
// - list and map: `offsets` (length + 1) into `children[0]` (map: the entries struct);
// - struct_: `children`, one per field, each `length` long.
// `valid` holds one byte per slot (1 = value) or is empty when no slot is null. A null slot's
// storage holds a zero value (and an empty range for offsets).
struct Array {
  DataType type{};
  std::int64_t length = 0;
  PoolVector<std::uint8_t> valid{};
  PoolVector<std::int64_t> ints{};
  PoolVector<double> floats{};
  PoolVector<std::int64_t> offsets{};
  PoolString bytes{};
  std::vector<ArrayPtr> children{};

  bool is_null(std::int64_t i) const {
    return type.id == TypeId::null || (!valid.empty() && valid[static_cast<std::size_t>(i)] == 0);
  }
  std::int64_t null_count() const;
  // The bytes of a binary-like or decimal slot.
  std::string_view value_bytes(std::int64_t i) const;
};

// A whole-column array of `length` nulls of `type`.
ArrayPtr make_null_array(const DataType& type, std::int64_t length);
// Rows [offset, offset + count) of `array`, copied.
ArrayPtr slice(const Array& array, std::int64_t offset, std::int64_t count);
// The rows at `indices` (each < length), copied, in the order given.
ArrayPtr take(const Array& array, const std::vector<std::int64_t>& indices);
// The arrays one after the other; all of one type.
ArrayPtr concat(const std::vector<ArrayPtr>& parts);
// Approximate bytes held by the array and its children.
std::size_t memory_size(const Array& array);

struct Schema {
  std::vector<Field> fields{};
  KeyValues metadata{};
};
using SchemaPtr = std::shared_ptr<const Schema>;

struct RecordBatch {
  SchemaPtr schema{};
  std::vector<ArrayPtr> columns{};
  std::int64_t num_rows = 0;
};

// Rows [offset, offset + count) of every column.
RecordBatch slice(const RecordBatch& batch, std::int64_t offset, std::int64_t count);

// Assembling arrays value by value (the JSON reader, text casts, tests).
class ArrayBuilder {
 public:
  explicit ArrayBuilder(DataType type);
  void append_null();
  void append_int(std::int64_t v);
  void append_float(double v);
  void append_bytes(std::string_view v);  // binary-like and decimal (width bytes, big-endian)
  // Nested: open a list/map slot, append to child(0), then close it.
  void begin_list();
  void end_list();
  // Struct: append to every child, then mark the slot.
  void append_struct(bool valid);
  ArrayBuilder& child(std::size_t i) { return children_.at(i); }
  std::int64_t length() const { return array_.length; }
  ArrayPtr finish();

 private:
  void mark(bool ok);
  Array array_;
  std::vector<ArrayBuilder> children_;
  bool any_null_ = false;
};

}  // namespace nebrix::columnar
