/*
 * Builds, copies and describes columnar arrays. The type id decides which buffers of an Array hold
 * its slots: ints, floats or bytes, with offsets delimiting binary values and lists, and children
 * for nested types. The is_ predicates express that choice, and the builder, take, slice and
 * concat all branch on them, so a new type id has to fit the predicates before any of these can
 * handle it. Outside the null type, an empty valid vector means that no slot is null. Finished
 * arrays are shared as const, so each operation makes a new array or hands back an existing
 * pointer.
 */
#include "platform/parquet/array.hpp"

#include <cassert>
#include <utility>

#include <fmt/format.h>

namespace nebrix::columnar {

// Every attribute takes part, even one the type id makes no use of, so factories must fill them
// alike: make_type(time32) equals time_type(milli) because both set the unit to milli.
bool DataType::operator==(const DataType& o) const {
  return id == o.id && precision == o.precision && scale == o.scale && byte_width == o.byte_width &&
         unit == o.unit && timezone == o.timezone && children == o.children;
}

DataType make_type(TypeId id) {
  DataType t;
  t.id = id;
  // time_type pairs time32 with seconds or milliseconds only, so a bare time32 is given one of
  // those units here.
  if (id == TypeId::time32) {
    t.unit = TimeUnit::milli;
  }
  return t;
}

DataType decimal_type(std::int32_t precision, std::int32_t scale) {
  DataType t;
  // 38 decimal digits are the most that 128 bits can hold in full: precision 38 gives decimal128,
  // 39 gives decimal256.
  t.id = precision > 38 ? TypeId::decimal256 : TypeId::decimal128;
  t.precision = precision;
  t.scale = scale;
  return t;
}

DataType fixed_binary_type(std::int32_t width) {
  DataType t;
  t.id = TypeId::fixed_size_binary;
  t.byte_width = width;
  return t;
}

DataType time_type(TimeUnit unit) {
  DataType t;
  // Seconds and milliseconds of a day fit in 32 bits; a day has 86,400,000,000 microseconds, which
  // do not, so finer units need time64.
  t.id = unit == TimeUnit::second || unit == TimeUnit::milli ? TypeId::time32 : TypeId::time64;
  t.unit = unit;
  return t;
}

DataType timestamp_type(TimeUnit unit, std::optional<std::string> tz) {
  DataType t;
  t.id = TypeId::timestamp;
  t.unit = unit;
  t.timezone = std::move(tz);
  return t;
}

DataType list_type(Field item) {
  DataType t;
  t.id = TypeId::list;
  t.children.push_back(std::move(item));
  return t;
}

DataType struct_type(std::vector<Field> fields) {
  DataType t;
  t.id = TypeId::struct_;
  t.children = std::move(fields);
  return t;
}

// A map is laid out as a list whose items are two-field structs of key and value. That is why the
// copying code below can treat list and map alike. Keys are forced to be non-nullable whatever the
// caller passed.
DataType map_type(Field key, Field value) {
  key.nullable = false;
  DataType entries = struct_type({std::move(key), std::move(value)});
  DataType t;
  t.id = TypeId::map;
  t.children.push_back(Field{"entries", std::move(entries), false, {}});
  return t;
}

namespace {

const char* unit_name(TimeUnit u) {
  switch (u) {
    case TimeUnit::second:
      return "Second";
    case TimeUnit::milli:
      return "Millisecond";
    case TimeUnit::micro:
      return "Microsecond";
    case TimeUnit::nano:
      return "Nanosecond";
  }
  // Reached only for a value outside the enumerators; the switch has no default.
  return "";
}

}  // namespace

std::string display(const DataType& t) {
  switch (t.id) {
    case TypeId::null:
      return "Null";
    case TypeId::boolean:
      return "Boolean";
    case TypeId::int8:
      return "Int8";
    case TypeId::int16:
      return "Int16";
    case TypeId::int32:
      return "Int32";
    case TypeId::int64:
      return "Int64";
    case TypeId::uint8:
      return "UInt8";
    case TypeId::uint16:
      return "UInt16";
    case TypeId::uint32:
      return "UInt32";
    case TypeId::uint64:
      return "UInt64";
    case TypeId::float16:
      return "Float16";
    case TypeId::float32:
      return "Float32";
    case TypeId::float64:
      return "Float64";
    case TypeId::decimal128:
      return fmt::format("Decimal128({}, {})", t.precision, t.scale);
    case TypeId::decimal256:
      return fmt::format("Decimal256({}, {})", t.precision, t.scale);
    case TypeId::date32:
      return "Date32";
    case TypeId::time32:
      return fmt::format("Time32({})", unit_name(t.unit));
    case TypeId::time64:
      return fmt::format("Time64({})", unit_name(t.unit));
    case TypeId::timestamp:
      if (t.timezone) {
        return fmt::format("Timestamp({}, \"{}\")", unit_name(t.unit), *t.timezone);
      }
      return fmt::format("Timestamp({})", unit_name(t.unit));
    case TypeId::duration:
      return fmt::format("Duration({})", unit_name(t.unit));
    case TypeId::utf8:
      return "Utf8";
    case TypeId::binary:
      return "Binary";
    case TypeId::fixed_size_binary:
      return fmt::format("FixedSizeBinary({})", t.byte_width);
    case TypeId::list:
      return "List(" + (t.children.empty() ? std::string("Null") : display(t.children[0].type)) +
             ")";
    case TypeId::struct_: {
      std::string out = "Struct(";
      for (std::size_t i = 0; i < t.children.size(); ++i) {
        // Nested types are rendered recursively, for example "Struct(a Int32, b List(Utf8))".
        out += (i ? ", " : "") + t.children[i].name + " " + display(t.children[i].type);
      }
      return out + ")";
    }
    case TypeId::map: {
      // Guards the indexing below: a map type made without map_type, say by make_type, has no
      // entries child and prints as plain "Map".
      if (t.children.empty() || t.children[0].type.children.size() != 2) {
        return "Map";
      }
      const auto& kv = t.children[0].type.children;
      return "Map(" + display(kv[0].type) + ", " + display(kv[1].type) + ")";
    }
  }
  return "Unknown";
}

bool is_integer(TypeId id) {
  switch (id) {
    case TypeId::int8:
    case TypeId::int16:
    case TypeId::int32:
    case TypeId::int64:
    case TypeId::uint8:
    case TypeId::uint16:
    case TypeId::uint32:
    case TypeId::uint64:
      return true;
    default:
      return false;
  }
}

bool is_unsigned(TypeId id) {
  return id == TypeId::uint8 || id == TypeId::uint16 || id == TypeId::uint32 ||
         id == TypeId::uint64;
}

bool is_floating(TypeId id) {
  return id == TypeId::float16 || id == TypeId::float32 || id == TypeId::float64;
}

// These types locate their values through offsets, fixed_size_binary included, even though its
// width is known. Decimals are left out because they sit in bytes without offsets.
bool is_binary_like(TypeId id) {
  return id == TypeId::utf8 || id == TypeId::binary || id == TypeId::fixed_size_binary;
}

// Types whose slots are stored one per element in ints, booleans among them.
bool is_int_backed(TypeId id) {
  return id == TypeId::boolean || is_integer(id) || id == TypeId::date32 || id == TypeId::time32 ||
         id == TypeId::time64 || id == TypeId::timestamp || id == TypeId::duration;
}

bool is_nested(TypeId id) {
  return id == TypeId::list || id == TypeId::struct_ || id == TypeId::map;
}

std::int64_t Array::null_count() const {
  // The null type is entirely null by definition, so its length is the answer whatever valid
  // contains.
  if (type.id == TypeId::null) {
    return length;
  }
  std::int64_t n = 0;
  for (auto v : valid) {
    n += v == 0 ? 1 : 0;
  }
  return n;
}

// For types stored in bytes only. Decimals are found by multiplying the slot by the width. The
// others use offsets: with {0, 3, 3, 7}, slot 1 is empty and slot 2 covers bytes 3 to 7. The view
// points into this array and must not outlive it.
std::string_view Array::value_bytes(std::int64_t i) const {
  auto k = static_cast<std::size_t>(i);
  if (type.id == TypeId::decimal128 || type.id == TypeId::decimal256) {
    auto w = static_cast<std::size_t>(decimal_width(type));
    return std::string_view(bytes).substr(k * w, w);
  }
  auto b = static_cast<std::size_t>(offsets[k]);
  auto e = static_cast<std::size_t>(offsets[k + 1]);
  return std::string_view(bytes).substr(b, e - b);
}

ArrayPtr make_null_array(const DataType& type, std::int64_t length) {
  ArrayBuilder b(type);
  for (std::int64_t i = 0; i < length; ++i) {
    b.append_null();
  }
  return b.finish();
}

namespace {

bool is_decimal(TypeId id) { return id == TypeId::decimal128 || id == TypeId::decimal256; }

// Copies slot `i` of `src` onto the end of `dst` (same type); children are gathered separately.
void copy_slot(const Array& src, std::int64_t i, Array& dst,
               std::vector<std::int64_t>* child_rows) {
  auto k = static_cast<std::size_t>(i);
  if (!src.valid.empty()) {
    dst.valid.push_back(src.valid[k]);
  }
  auto id = src.type.id;
  if (is_int_backed(id)) {
    dst.ints.push_back(src.ints[k]);
  } else if (is_floating(id)) {
    dst.floats.push_back(src.floats[k]);
  } else if (is_decimal(id)) {
    dst.bytes.append(src.value_bytes(i));
  } else if (is_binary_like(id)) {
    dst.bytes.append(src.value_bytes(i));
    dst.offsets.push_back(static_cast<std::int64_t>(dst.bytes.size()));
  } else if (id == TypeId::list || id == TypeId::map) {
    // Each list slot contributes its range of child rows, and the new offset is the number
    // gathered so far. Taking slot 1 of offsets {0, 2, 5} gathers rows 2, 3 and 4 and gives
    // offsets {0, 3}.
    for (auto r = src.offsets[k]; r < src.offsets[k + 1]; ++r) {
      child_rows->push_back(r);
    }
    dst.offsets.push_back(static_cast<std::int64_t>(child_rows->size()));
  } else if (id == TypeId::struct_) {
    // Struct children have one row per struct slot, so the same index applies to them.
    child_rows->push_back(i);
  }
  ++dst.length;
}

Array empty_like(const Array& a, bool with_valid) {
  Array out;
  out.type = a.type;
  // This only reserves space; valid itself stays empty, and the caller fills it.
  if (with_valid && !a.valid.empty()) {
    out.valid.reserve(a.valid.size());
  }
  auto id = a.type.id;
  // n slots need n + 1 offsets, so even an array of length 0 starts with a single 0.
  if (is_binary_like(id) || id == TypeId::list || id == TypeId::map) {
    out.offsets.push_back(0);
  }
  return out;
}

}  // namespace

// Indices may repeat and come in any order, but each must lie between 0 and length - 1. Children
// are taken afterwards in one pass, with the rows that copy_slot gathered over all indices.
ArrayPtr take(const Array& array, const std::vector<std::int64_t>& indices) {
  Array out = empty_like(array, true);
  std::vector<std::int64_t> child_rows;
  for (auto i : indices) {
    copy_slot(array, i, out, &child_rows);
  }
  if (!out.valid.empty()) {
    bool all = true;
    for (auto v : out.valid) {
      all = all && v != 0;
    }
    // The chosen slots may all be valid although the source had nulls; dropping the marks restores
    // the compact form.
    if (all) {
      out.valid.clear();
    }
  }
  for (const auto& c : array.children) {
    out.children.push_back(take(*c, child_rows));
  }
  if (array.type.id == TypeId::null) {
    out.length = static_cast<std::int64_t>(indices.size());
  }
  return std::make_shared<const Array>(std::move(out));
}

// The range from offset to offset + count must lie within the array. A count of 0 is fine and
// still leaves one offset for types that have them.
ArrayPtr slice(const Array& array, std::int64_t offset, std::int64_t count) {
  // Contiguous rows copy whole ranges of each buffer.
  Array out;
  out.type = array.type;
  out.length = count;
  auto b = static_cast<std::size_t>(offset);
  auto e = static_cast<std::size_t>(offset + count);
  if (!array.valid.empty()) {
    out.valid.assign(array.valid.begin() + static_cast<std::ptrdiff_t>(b),
                     array.valid.begin() + static_cast<std::ptrdiff_t>(e));
    bool all = true;
    for (auto v : out.valid) {
      all = all && v != 0;
    }
    if (all) {
      out.valid.clear();
    }
  }
  auto id = array.type.id;
  if (is_int_backed(id)) {
    out.ints.assign(array.ints.begin() + static_cast<std::ptrdiff_t>(b),
                    array.ints.begin() + static_cast<std::ptrdiff_t>(e));
  } else if (is_floating(id)) {
    out.floats.assign(array.floats.begin() + static_cast<std::ptrdiff_t>(b),
                      array.floats.begin() + static_cast<std::ptrdiff_t>(e));
  } else if (is_decimal(id)) {
    auto w = static_cast<std::size_t>(decimal_width(array.type));
    out.bytes = array.bytes.substr(b * w, (e - b) * w);
  } else if (is_binary_like(id) || id == TypeId::list || id == TypeId::map) {
    // Offsets are shifted to start at 0 again. For {0, 2, 5, 9} with offset 1 and count 2, first
    // is 2, the result is {0, 3, 7}, and 7 bytes or child rows are copied from position 2.
    std::int64_t first = array.offsets[b];
    out.offsets.reserve(e - b + 1);
    for (std::size_t k = b; k <= e; ++k) {
      out.offsets.push_back(array.offsets[k] - first);
    }
    std::int64_t n = array.offsets[e] - first;
    if (is_binary_like(id)) {
      out.bytes = array.bytes.substr(static_cast<std::size_t>(first), static_cast<std::size_t>(n));
    } else {
      out.children.push_back(slice(*array.children[0], first, n));
    }
  }
  if (id == TypeId::struct_) {
    for (const auto& c : array.children) {
      // Struct children run parallel to the struct itself, so they are cut at the same rows,
      // unlike list children, which follow the offsets.
      out.children.push_back(slice(*c, offset, count));
    }
  }
  return std::make_shared<const Array>(std::move(out));
}

// All parts must have the same type, as the result takes its type and its number of children from
// the first. A single part is returned as it is, without a copy.
ArrayPtr concat(const std::vector<ArrayPtr>& parts) {
  assert(!parts.empty());
  if (parts.size() == 1) {
    return parts[0];
  }
  Array out = empty_like(*parts[0], false);
  bool any_null = false;
  // Settled before copying, because one part with marks forces marks for all: parts that have none
  // then contribute a 1 per slot, keeping valid as long as the array.
  for (const auto& p : parts) {
    any_null = any_null || !p->valid.empty();
  }
  std::vector<std::vector<ArrayPtr>> kids(parts[0]->children.size());
  for (const auto& p : parts) {
    auto id = p->type.id;
    if (any_null) {
      if (p->valid.empty()) {
        out.valid.insert(out.valid.end(), static_cast<std::size_t>(p->length), 1);
      } else {
        out.valid.insert(out.valid.end(), p->valid.begin(), p->valid.end());
      }
    }
    // For a type that does not use one of these buffers, the source is empty and the insert does
    // nothing.
    out.ints.insert(out.ints.end(), p->ints.begin(), p->ints.end());
    out.floats.insert(out.floats.end(), p->floats.begin(), p->floats.end());
    if (is_binary_like(id) || id == TypeId::list || id == TypeId::map) {
      // base is where the data of the earlier parts ends. Joining {0, 2} and {0, 3} gives {0, 2,
      // 5}; the second part's leading offset is skipped, since it coincides with base.
      std::int64_t base = out.offsets.back();
      std::int64_t first = p->offsets.empty() ? 0 : p->offsets[0];
      for (std::size_t k = 1; k < p->offsets.size(); ++k) {
        out.offsets.push_back(base + p->offsets[k] - first);
      }
      if (is_binary_like(id) && !p->offsets.empty()) {
        out.bytes.append(p->bytes, static_cast<std::size_t>(first),
                         static_cast<std::size_t>(p->offsets.back() - first));
      }
    } else {
      out.bytes += p->bytes;
    }
    for (std::size_t c = 0; c < p->children.size() && c < kids.size(); ++c) {
      kids[c].push_back(p->children[c]);
    }
    out.length += p->length;
  }
  for (auto& k : kids) {
    out.children.push_back(concat(k));
  }
  return std::make_shared<const Array>(std::move(out));
}

// Counts elements in use at 1 byte per valid mark and 8 per integer, float or offset, not spare
// capacity. A child shared by several arrays is counted again for each.
std::size_t memory_size(const Array& a) {
  std::size_t n = a.valid.size() + a.ints.size() * 8 + a.floats.size() * 8 + a.offsets.size() * 8 +
                  a.bytes.size() + sizeof(Array);
  for (const auto& c : a.children) {
    n += memory_size(*c);
  }
  return n;
}

RecordBatch slice(const RecordBatch& batch, std::int64_t offset, std::int64_t count) {
  RecordBatch out;
  out.schema = batch.schema;
  // Set from count and not from the columns, so a batch without columns keeps its row count too.
  out.num_rows = count;
  for (const auto& c : batch.columns) {
    out.columns.push_back(slice(*c, offset, count));
  }
  return out;
}

// --- builder ---

ArrayBuilder::ArrayBuilder(DataType type) {
  array_.type = std::move(type);
  auto id = array_.type.id;
  if (is_binary_like(id) || id == TypeId::list || id == TypeId::map) {
    array_.offsets.push_back(0);
  }
  // Creates a builder per child field, recursively, in the order finish later uses to attach the
  // children.
  for (const auto& f : array_.type.children) {
    children_.emplace_back(f.type);
  }
}

// Marks are created at the first null. After three values and then a null, valid is filled with
// {1, 1, 1} and becomes {1, 1, 1, 0}. length must therefore still be the count before this slot
// when the fill happens, so it is raised last.
void ArrayBuilder::mark(bool ok) {
  if (!ok && !any_null_) {
    any_null_ = true;
    array_.valid.assign(static_cast<std::size_t>(array_.length), 1);
  }
  if (any_null_) {
    array_.valid.push_back(ok ? 1 : 0);
  }
  ++array_.length;
}

// A null slot still takes its place in each buffer, or later slots would be read from the wrong
// position. Binary values and lists repeat the last offset, an empty range; struct children each
// get a null of their own.
void ArrayBuilder::append_null() {
  auto id = array_.type.id;
  if (is_int_backed(id)) {
    array_.ints.push_back(0);
  } else if (is_floating(id)) {
    array_.floats.push_back(0);
  } else if (is_decimal(id)) {
    array_.bytes.append(static_cast<std::size_t>(decimal_width(array_.type)), '\0');
  } else if (is_binary_like(id) || id == TypeId::list || id == TypeId::map) {
    array_.offsets.push_back(array_.offsets.back());
  } else if (id == TypeId::struct_) {
    for (auto& c : children_) {
      c.append_null();
    }
  }
  mark(false);
}

void ArrayBuilder::append_int(std::int64_t v) {
  array_.ints.push_back(v);
  mark(true);
}

void ArrayBuilder::append_float(double v) {
  array_.floats.push_back(v);
  mark(true);
}

void ArrayBuilder::append_bytes(std::string_view v) {
  // A decimal must be passed at exactly its type's width, because its slots are located by
  // multiplication. An empty binary value repeats the last offset like a null does, and only the
  // mark tells the two apart.
  array_.bytes.append(v);
  if (!is_decimal(array_.type.id)) {
    array_.offsets.push_back(static_cast<std::int64_t>(array_.bytes.size()));
  }
  mark(true);
}

// Nothing to record: a list starts where the previous one ended, which is already the last offset.
void ArrayBuilder::begin_list() {}

void ArrayBuilder::end_list() {
  // Call this after the items have gone into the child builder. With offsets {0} and three items
  // appended, the result is {0, 3}.
  array_.offsets.push_back(children_.empty() ? 0 : children_[0].length());
  mark(true);
}

// Expects the caller to have appended one slot to each child. append_null fills the children
// itself, so a null struct takes one call or the other, never both.
void ArrayBuilder::append_struct(bool valid) {
  if (!valid) {
    // Children got their own slot already; keep them aligned with a null mark only.
    mark(false);
    return;
  }
  mark(true);
}

ArrayPtr ArrayBuilder::finish() {
  // Children are finished first, since array_ is moved into a const array right after and could
  // not receive them later.
  for (auto& c : children_) {
    array_.children.push_back(c.finish());
  }
  children_.clear();
  auto out = std::make_shared<const Array>(std::move(array_));
  // The builder is left without its type and children, so another array needs a new builder.
  array_ = Array{};
  return out;
}

}  // namespace nebrix::columnar
