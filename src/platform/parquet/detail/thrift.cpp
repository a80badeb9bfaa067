/*
 * Decodes and encodes the Thrift compact protocol over an in-memory byte string. The reader moves
 * one position forward through its bytes, checking what is left before each advance, and keeps its
 * first failure for the caller to look up. The writer appends to a string it owns. Both sides keep
 * the last field id for each nesting level, because field headers normally store only the
 * difference from the previous id, so begin and end calls must pair up around the fields of each
 * structure.
 */
#include "platform/parquet/detail/thrift.hpp"

#include <cstring>

namespace nebrix::parquet::detail {

// Later failures are usually consequences of the first, so only the first reason is kept.
void ThriftReader::fail(std::string reason) {
  if (!failed_) {
    failed_ = true;
    reason_ = std::move(reason);
  }
}

// Seven bits per byte, lowest group first, with the high bit meaning more follow: 0xAC 0x02 gives
// 44 + (2 << 7) = 300. Ten bytes without an end is a failure.
std::uint64_t ThriftReader::read_varint() {
  std::uint64_t v = 0;
  for (int shift = 0; shift < 64; shift += 7) {
    if (failed_ || pos_ >= data_.size()) {
      fail("metadata ends inside a number");
      return 0;
    }
    auto b = static_cast<std::uint8_t>(data_[pos_++]);
    v |= static_cast<std::uint64_t>(b & 0x7f) << shift;
    if ((b & 0x80) == 0) {
      return v;
    }
  }
  fail("a number in the metadata is too long");
  return 0;
}

std::int64_t ThriftReader::read_zigzag() {
  std::uint64_t v = read_varint();
  // Undoes the zigzag mapping, where the low bit carries the sign: 3 becomes 1 ^ all ones = -2,
  // and 4 becomes 2.
  return static_cast<std::int64_t>((v >> 1) ^ (~(v & 1) + 1));
}

void ThriftReader::begin_struct() {
  if (depth_ >= max_thrift_depth) {
    fail("metadata nested too deeply");
    return;
  }
  ++depth_;
  // Ids in a new structure count from 0; the parent's last id stays in its own slot for when this
  // level ends.
  last_id_[depth_] = 0;
}

void ThriftReader::end_struct() {
  if (depth_ > 0) {
    --depth_;
  }
}

// False means either STOP or a failure, so a caller has to check `failed()` after its loop. `id`
// and `type` are meaningful only when true is returned.
bool ThriftReader::next_field(std::int16_t& id, TType& type) {
  if (failed_ || pos_ >= data_.size()) {
    if (!failed_) {
      fail("metadata ends inside a structure");
    }
    return false;
  }
  auto b = static_cast<std::uint8_t>(data_[pos_++]);
  auto t = static_cast<std::uint8_t>(b & 0x0f);
  if (t == 0) {
    return false;
  }
  if (t > 12) {
    fail("unknown field type in metadata");
    return false;
  }
  type = static_cast<TType>(t);
  // The high four bits hold the step from the previous id: after field 3, byte 0x26 is field 5 of
  // type i64. A step of 0 means the full id follows as a zigzag number.
  auto delta = static_cast<std::int16_t>(b >> 4);
  if (delta != 0) {
    id = static_cast<std::int16_t>(last_id_[depth_] + delta);
  } else {
    id = read_i16();
  }
  last_id_[depth_] = id;
  return !failed_;
}

bool ThriftReader::read_bool(TType field_type) { return field_type == TType::bool_true; }

bool ThriftReader::read_list_bool() { return read_byte() == 1; }

std::int8_t ThriftReader::read_byte() {
  if (failed_ || pos_ >= data_.size()) {
    fail("metadata ends inside a value");
    return 0;
  }
  return static_cast<std::int8_t>(data_[pos_++]);
}

double ThriftReader::read_double() {
  if (failed_ || data_.size() - pos_ < 8) {
    fail("metadata ends inside a value");
    return 0;
  }
  double d = 0;
  std::memcpy(&d, data_.data() + pos_, 8);
  pos_ += 8;
  return d;
}

std::string ThriftReader::read_binary() {
  std::uint64_t n = read_varint();
  if (failed_) {
    return {};
  }
  // Comparing with the bytes left, rather than adding `n` to `pos_`, cannot overflow however large
  // `n` is.
  if (n > data_.size() - pos_) {
    fail("a text in the metadata runs past its end");
    return {};
  }
  std::string s(data_.substr(pos_, n));
  pos_ += n;
  return s;
}

std::size_t ThriftReader::read_list_header(TType& element) {
  auto b = static_cast<std::uint8_t>(read_byte());
  if (failed_) {
    return 0;
  }
  std::uint64_t n = b >> 4;
  // 15 in the size bits marks a longer form with the real count in a varint; 0x35 is simply three
  // i32 elements.
  if (n == 15) {
    n = read_varint();
  }
  auto t = static_cast<std::uint8_t>(b & 0x0f);
  if (t == 0 || t > 12) {
    fail("unknown list element type in metadata");
    return 0;
  }
  element = static_cast<TType>(t);
  if (n > data_.size() - pos_) {
    fail("a list in the metadata is longer than its bytes");
    return 0;
  }
  return static_cast<std::size_t>(n);
}

void ThriftReader::skip(TType type) { skip_depth(type, 0); }

// `depth` also counts lists and maps, which `depth_` does not, so nested containers cannot recurse
// without limit.
void ThriftReader::skip_depth(TType type, int depth) {
  if (failed_) {
    return;
  }
  if (depth > max_thrift_depth) {
    fail("metadata nested too deeply");
    return;
  }
  switch (type) {
    case TType::bool_true:
    case TType::bool_false:
    case TType::stop:
      return;
    case TType::byte:
      read_byte();
      return;
    case TType::i16:
    case TType::i32:
    case TType::i64:
      read_varint();
      return;
    case TType::float64:
      read_double();
      return;
    case TType::binary:
      read_binary();
      return;
    case TType::list:
    case TType::set: {
      TType el{};
      std::size_t n = read_list_header(el);
      for (std::size_t i = 0; i < n && !failed_; ++i) {
        // A boolean list element takes a byte of its own, unlike a boolean field, whose value sits
        // in the header.
        if (el == TType::bool_true || el == TType::bool_false) {
          read_byte();
        } else {
          skip_depth(el, depth + 1);
        }
      }
      return;
    }
    case TType::map: {
      std::uint64_t n = read_varint();
      // An empty map is its zero count alone; reading a key and value type byte here would consume
      // the next item.
      if (n == 0) {
        return;
      }
      auto kv = static_cast<std::uint8_t>(read_byte());
      if (n > data_.size() - pos_) {
        fail("a map in the metadata is longer than its bytes");
        return;
      }
      auto kt = static_cast<TType>(kv >> 4);
      auto vt = static_cast<TType>(kv & 0x0f);
      for (std::uint64_t i = 0; i < n && !failed_; ++i) {
        skip_depth(kt, depth + 1);
        skip_depth(vt, depth + 1);
      }
      return;
    }
    case TType::structure: {
      begin_struct();
      std::int16_t id = 0;
      TType t{};
      while (next_field(id, t)) {
        skip_depth(t, depth + 1);
      }
      end_struct();
      return;
    }
  }
}

// --- writer ---

void ThriftWriter::varint(std::uint64_t v) {
  while (v >= 0x80) {
    out_.push_back(static_cast<char>((v & 0x7f) | 0x80));
    v >>= 7;
  }
  out_.push_back(static_cast<char>(v));
}

void ThriftWriter::integer(std::int64_t v) {
  // Zigzag keeps small negative numbers short: -2 becomes 3, one byte instead of ten.
  varint((static_cast<std::uint64_t>(v) << 1) ^ static_cast<std::uint64_t>(v >> 63));
}

void ThriftWriter::begin_struct() {
  ++depth_;
  last_id_[depth_] = 0;
}

void ThriftWriter::end_struct() {
  out_.push_back(0);
  --depth_;
}

void ThriftWriter::field(std::int16_t id, TType type) {
  auto delta = id - last_id_[depth_];
  // Only steps of 1 to 15 fit the short header; a repeated, falling or distant id is written in
  // full.
  if (delta > 0 && delta <= 15) {
    out_.push_back(static_cast<char>((delta << 4) | static_cast<int>(type)));
  } else {
    out_.push_back(static_cast<char>(type));
    integer(id);
  }
  last_id_[depth_] = id;
}

void ThriftWriter::list(TType element, std::size_t size) {
  // Size 15 already needs the long form, since those bits set to 15 announce a varint count: 20
  // i32 elements give 0xF5 0x14.
  if (size < 15) {
    out_.push_back(static_cast<char>((size << 4) | static_cast<std::size_t>(element)));
  } else {
    out_.push_back(static_cast<char>(0xf0 | static_cast<int>(element)));
    varint(size);
  }
}

void ThriftWriter::byte(std::int8_t v) { out_.push_back(static_cast<char>(v)); }

void ThriftWriter::binary(std::string_view v) {
  varint(v.size());
  out_.append(v);
}

void ThriftWriter::list_bool(bool v) { out_.push_back(v ? 1 : 2); }

}  // namespace nebrix::parquet::detail
