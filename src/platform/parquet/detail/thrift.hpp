#pragma once
// Thrift compact protocol, the encoding of the footer, page headers and page index. The reader
// never throws and never reads past its bytes: the first fault sets `failed()` with a reason and
// every later read returns zero values and field STOP, so parsing loops end by themselves.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace nebrix::parquet::detail {

enum class TType : std::uint8_t {
  stop = 0,
  bool_true = 1,
  bool_false = 2,
  byte = 3,
  i16 = 4,
  i32 = 5,
  i64 = 6,
  float64 = 7,
  binary = 8,
  list = 9,
  set = 10,
  map = 11,
  structure = 12,
};

inline constexpr int max_thrift_depth = 32;

class ThriftReader {
 public:
  explicit ThriftReader(std::string_view data) : data_(data) {}

  // Struct fields: call `begin_struct`, then `next_field` until it returns false, reading or
  // skipping each field's value, then `end_struct`.
  void begin_struct();
  bool next_field(std::int16_t& id, TType& type);
  void end_struct();

  bool read_bool(TType field_type);  // a struct field's boolean (the value is in the type)
  bool read_list_bool();
  std::int8_t read_byte();
  std::int16_t read_i16() { return static_cast<std::int16_t>(read_zigzag()); }
  std::int32_t read_i32() { return static_cast<std::int32_t>(read_zigzag()); }
  std::int64_t read_i64() { return read_zigzag(); }
  double read_double();
  std::string read_binary();
  // List and set headers; the size is checked against the bytes left (one byte per element at
  // least), so a caller may reserve it.
  std::size_t read_list_header(TType& element);
  void skip(TType type);

  bool failed() const { return failed_; }
  const std::string& reason() const { return reason_; }
  std::size_t position() const { return pos_; }
  void fail(std::string reason);

 private:
  std::uint64_t read_varint();
  std::int64_t read_zigzag();
  void skip_depth(TType type, int depth);

  std::string_view data_;
  std::size_t pos_ = 0;
  bool failed_ = false;
  std::string reason_;
  int depth_ = 0;
  std::int16_t last_id_[max_thrift_depth + 1]{};
};

// Values are written after their field or list header; a boolean field is its header alone.
class ThriftWriter {
 public:
  void begin_struct();
  void end_struct();  // writes STOP
  void field(std::int16_t id, TType type);
  void list(TType element, std::size_t size);
  void integer(std::int64_t v);  // i16, i32 and i64 alike
  void byte(std::int8_t v);
  void binary(std::string_view v);
  void list_bool(bool v);

  std::string& out() { return out_; }

 private:
  void varint(std::uint64_t v);

  std::string out_;
  int depth_ = 0;
  std::int16_t last_id_[max_thrift_depth + 1]{};
};

}  // namespace nebrix::parquet::detail
