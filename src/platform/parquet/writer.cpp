/*
 * Turns columnar arrays into a Parquet byte stream. Opening a writer derives one shared
 * description of the columns and puts the leading magic. Rows are then shredded into one buffer of
 * levels and dense values per leaf, and each buffer is encoded into dictionary and data pages when
 * its row group closes. Positions start relative to the chunk body, then to the group, and become
 * file positions when the group is appended. Groups may also be built by separate encoders that
 * share the description and are appended later. Finishing writes the page indexes and the footer,
 * without which the output cannot be read.
 */
#include "platform/parquet/writer.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <functional>
#include <optional>
#include <span>
#include <string_view>
#include <system_error>
#include <utility>

#include <unistd.h>

#include "platform/parquet/compute.hpp"
#include "platform/parquet/detail/assembly.hpp"
#include "platform/parquet/detail/codec.hpp"
#include "platform/parquet/detail/encoding.hpp"
#include "platform/parquet/detail/format.hpp"
#include "platform/parquet/detail/helpers.hpp"
#include "platform/parquet/detail/leaf.hpp"
#include "platform/parquet/detail/utf8.hpp"
#include "platform/parquet/schema.hpp"

namespace nebrix::parquet {

using columnar::Array;
using columnar::DataType;
using columnar::TypeId;
using detail::ANode;
using detail::PhysicalValues;

// Repeats the system call until the whole of `bytes` is out, since it may accept only part of a
// buffer. With 10 bytes and a first call that takes 4, the second starts at byte 4 and asks for 6.
// An empty input makes no call.
std::expected<void, Error> FdSink::write(std::string_view bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      // A signal interrupted the call before it wrote anything, so `done` still holds and the same
      // range is tried again.
      if (errno == EINTR) {
        continue;
      }
      return std::unexpected(make_error(ErrorKind::io, std::system_category().message(errno)));
    }
    done += static_cast<std::size_t>(n);
  }
  return {};
}

// The level used when a codec is chosen without one; `codec_for` fills it in. Codecs in the
// default branch get none, so their choice stays without a level.
std::optional<int> default_level(Codec codec) {
  switch (codec) {
    case Codec::gzip:
      return 6;
    case Codec::brotli:
    case Codec::zstd:
      return 1;
    default:
      return std::nullopt;
  }
}

namespace {

Error invalid(std::string why) { return make_error(ErrorKind::invalid, std::move(why)); }

LogicalType integer_type(int bits, bool is_signed) {
  LogicalType t;
  t.kind = LogicalType::Kind::integer;
  t.bit_width = bits;
  t.is_signed = is_signed;
  return t;
}

LogicalType simple(LogicalType::Kind k) {
  LogicalType t;
  t.kind = k;
  return t;
}

// Seconds would fall into the nanosecond branch, so `add_field` has to refuse them before it calls
// this.
TimeUnit parquet_unit(columnar::TimeUnit u) {
  switch (u) {
    case columnar::TimeUnit::milli:
      return TimeUnit::millis;
    case columnar::TimeUnit::micro:
      return TimeUnit::micros;
    default:
      return TimeUnit::nanos;
  }
}

// Appends the elements of one column to `out` depth first, a group before its children, which is
// the order `project_elements` relies on. Leaves fill in `e` and leave the switch to the push at
// the end; groups push `e` themselves and return from inside it. On failure `out` may already hold
// part of the column, so the caller has to drop it.
std::expected<void, Error> add_field(const columnar::Field& f, std::vector<SchemaElement>& out,
                                     std::size_t depth) {
  // A top-level field has depth 1. A struct adds one level, while a list or map adds two, because
  // of the repeated group in between.
  if (depth > max_schema_depth) {
    return std::unexpected(invalid("the schema nests too deeply"));
  }
  SchemaElement e;
  e.name = f.name;
  e.repetition = f.nullable ? Repetition::optional : Repetition::required;
  const DataType& t = f.type;
  auto leaf = [&](PhysicalType p) { e.type = p; };
  switch (t.id) {
    case TypeId::null:
      leaf(PhysicalType::int32);
      e.logical_type = simple(LogicalType::Kind::unknown);
      // Each slot of such a column is null, so the element has to be optional whatever the field
      // says; otherwise there would be no definition level to express the null.
      e.repetition = Repetition::optional;
      break;
    case TypeId::boolean:
      leaf(PhysicalType::boolean);
      break;
    case TypeId::int8:
    case TypeId::int16:
    case TypeId::uint8:
    case TypeId::uint16:
    case TypeId::uint32: {
      leaf(PhysicalType::int32);
      int bits = t.id == TypeId::int8 || t.id == TypeId::uint8     ? 8
                 : t.id == TypeId::int16 || t.id == TypeId::uint16 ? 16
                                                                   : 32;
      bool sig = t.id == TypeId::int8 || t.id == TypeId::int16;
      e.logical_type = integer_type(bits, sig);
      // Relies on the 8, 16 and 32 bit enumerators standing next to each other in this order. For
      // uint16, `sig` is false and `bits` is 16, so the result is `uint_8` plus 1, which is
      // `uint_16`.
      e.converted_type = static_cast<ConvertedType>(
          (sig ? static_cast<int>(ConvertedType::int_8) : static_cast<int>(ConvertedType::uint_8)) +
          (bits == 8    ? 0
           : bits == 16 ? 1
                        : 2));
      break;
    }
    case TypeId::int32:
      leaf(PhysicalType::int32);
      break;
    case TypeId::int64:
    case TypeId::duration:
      leaf(PhysicalType::int64);
      break;
    case TypeId::uint64:
      leaf(PhysicalType::int64);
      e.logical_type = integer_type(64, false);
      e.converted_type = ConvertedType::uint_64;
      break;
    case TypeId::float16:
      leaf(PhysicalType::fixed_len_byte_array);
      e.type_length = 2;
      e.logical_type = simple(LogicalType::Kind::float16);
      break;
    case TypeId::float32:
      leaf(PhysicalType::float32);
      break;
    case TypeId::float64:
      leaf(PhysicalType::float64);
      break;
    case TypeId::decimal128:
    case TypeId::decimal256: {
      // The narrowest integer that holds the precision is used: nine digits stay below 2^31 and
      // eighteen below 2^63. DECIMAL(10,2) thus becomes int64 and DECIMAL(20,2) a 16-byte value. A
      // 256-bit decimal takes 32 bytes whatever its precision. `append_physical` later converts
      // values according to this choice.
      if (t.id == TypeId::decimal256) {
        leaf(PhysicalType::fixed_len_byte_array);
        e.type_length = 32;
      } else if (t.precision <= 9) {
        leaf(PhysicalType::int32);
      } else if (t.precision <= 18) {
        leaf(PhysicalType::int64);
      } else {
        leaf(PhysicalType::fixed_len_byte_array);
        e.type_length = 16;
      }
      LogicalType d = simple(LogicalType::Kind::decimal);
      d.precision = t.precision;
      d.scale = t.scale;
      e.logical_type = d;
      // The legacy annotation is written beside the logical one, with precision and scale repeated
      // on the element, because readers that know only converted types look for them there.
      e.converted_type = ConvertedType::decimal;
      e.precision = t.precision;
      e.scale = t.scale;
      break;
    }
    case TypeId::date32:
      leaf(PhysicalType::int32);
      e.logical_type = simple(LogicalType::Kind::date);
      e.converted_type = ConvertedType::date;
      break;
    case TypeId::time32:
    case TypeId::time64:
    case TypeId::timestamp: {
      // Parquet's time and timestamp annotations know only milliseconds, microseconds and
      // nanoseconds. Nothing is rescaled here, so a second-based column has to be converted by the
      // caller.
      if (t.unit == columnar::TimeUnit::second) {
        return std::unexpected(invalid("column " + f.name + ": second units cannot be written"));
      }
      bool ts = t.id == TypeId::timestamp;
      leaf(t.id == TypeId::time32 ? PhysicalType::int32 : PhysicalType::int64);
      LogicalType lt = simple(ts ? LogicalType::Kind::timestamp : LogicalType::Kind::time);
      lt.unit = parquet_unit(t.unit);
      lt.utc = ts && t.timezone.has_value();
      e.logical_type = lt;
      // Nanoseconds get no converted type, as the legacy annotations stop at microseconds; such a
      // column is described by its logical type alone.
      if (lt.unit == TimeUnit::millis) {
        e.converted_type = ts ? ConvertedType::timestamp_millis : ConvertedType::time_millis;
      } else if (lt.unit == TimeUnit::micros) {
        e.converted_type = ts ? ConvertedType::timestamp_micros : ConvertedType::time_micros;
      }
      if (ts && !lt.utc) {
        e.converted_type.reset();  // the legacy annotation means UTC-adjusted
      }
      break;
    }
    case TypeId::utf8:
      leaf(PhysicalType::byte_array);
      e.logical_type = simple(LogicalType::Kind::string);
      e.converted_type = ConvertedType::utf8;
      break;
    case TypeId::binary:
      leaf(PhysicalType::byte_array);
      break;
    case TypeId::fixed_size_binary:
      leaf(PhysicalType::fixed_len_byte_array);
      e.type_length = t.byte_width;
      break;
    // Writes the three-level form. A nullable column `a` of int32 items becomes optional group
    // `a`, repeated group `list` and leaf `element`. The outer group keeps a null list apart from
    // an empty one, and the item's own repetition keeps a null item apart from both.
    case TypeId::list: {
      e.num_children = 1;
      e.logical_type = simple(LogicalType::Kind::list);
      e.converted_type = ConvertedType::list;
      out.push_back(e);
      SchemaElement rep;
      rep.name = "list";
      rep.repetition = Repetition::repeated;
      rep.num_children = 1;
      out.push_back(rep);
      // The child is copied because its name is replaced; `same_shape` does not compare item
      // names, so the batch may keep its own.
      columnar::Field item = t.children.at(0);
      item.name = "element";
      return add_field(item, out, depth + 2);
    }
    case TypeId::struct_: {
      // Without a child there would be no leaf below the struct, and so no place for the levels
      // that record its rows and nulls.
      if (t.children.empty()) {
        return std::unexpected(invalid("column " + f.name + " is a struct without fields"));
      }
      e.num_children = static_cast<std::int32_t>(t.children.size());
      out.push_back(e);
      for (const auto& c : t.children) {
        auto ok = add_field(c, out, depth + 1);
        if (!ok) {
          return ok;
        }
      }
      return {};
    }
    case TypeId::map: {
      e.num_children = 1;
      e.logical_type = simple(LogicalType::Kind::map);
      e.converted_type = ConvertedType::map;
      out.push_back(e);
      SchemaElement kv;
      kv.name = "key_value";
      kv.repetition = Repetition::repeated;
      kv.num_children = 2;
      out.push_back(kv);
      // The map's only child is a struct of entries, and the key and the value are its two fields.
      // `at` throws when one is missing instead of reading past the end.
      const auto& entries = t.children.at(0).type.children;
      columnar::Field key = entries.at(0);
      key.name = "key";
      // Map keys are required in Parquet, so the key's own nullability is overridden. A null key
      // then fails while the values are shredded.
      key.nullable = false;
      columnar::Field value = entries.at(1);
      value.name = "value";
      auto ok = add_field(key, out, depth + 2);
      if (!ok) {
        return ok;
      }
      return add_field(value, out, depth + 2);
    }
  }
  // Only leaf types get here; lists, structs and maps have returned above after pushing their own
  // elements.
  out.push_back(e);
  return {};
}

// Same columns, leaving aside the names of list items and map entries.
bool same_shape(const DataType& a, const DataType& b) {
  // Nullability is left out too: nulls are checked slot by slot while shredding, so a nullable
  // array may go into a required field as long as it holds no null there.
  if (a.id != b.id || a.precision != b.precision || a.scale != b.scale ||
      a.byte_width != b.byte_width || a.children.size() != b.children.size()) {
    return false;
  }
  // Only whether a zone is present is compared, not its name, since the file records just whether
  // a timestamp is adjusted to UTC.
  if ((a.id == TypeId::time32 || a.id == TypeId::time64 || a.id == TypeId::timestamp ||
       a.id == TypeId::duration) &&
      (a.unit != b.unit || a.timezone.has_value() != b.timezone.has_value())) {
    return false;
  }
  for (std::size_t i = 0; i < a.children.size(); ++i) {
    // Struct children are matched by position, so their names must agree as well; two structs with
    // swapped fields of one type would otherwise pass and have their values exchanged.
    if (a.id == TypeId::struct_ && a.children[i].name != b.children[i].name) {
      return false;
    }
    if (!same_shape(a.children[i].type, b.children[i].type)) {
      return false;
    }
  }
  return true;
}

// Converts through the bit patterns and rounds to nearest, with exact halves going away from zero.
// The sign is moved into place first and joined to each result, so -0.0 stays negative.
std::uint16_t float_to_half(float f) {
  std::uint32_t x = 0;
  std::memcpy(&x, &f, 4);
  std::uint32_t sign = (x >> 16) & 0x8000;
  // Takes off the bias of the 32-bit format and adds that of the 16-bit one. For 1.0 the stored
  // exponent is 127, so `exp` is 15 and the result is 15 << 10, or 0x3c00.
  std::int32_t exp = static_cast<std::int32_t>((x >> 23) & 0xff) - 127 + 15;
  std::uint32_t man = x & 0x7fffff;
  // Infinities and NaNs. A NaN gets a single mantissa bit in place of its payload, because
  // shifting the payload right could leave zero, which would read as infinity.
  if (((x >> 23) & 0xff) == 0xff) {
    return static_cast<std::uint16_t>(sign | 0x7c00 | (man ? 0x200 : 0));
  }
  // Too large for a half. 65536 is 2^16, so `exp` is 16 + 15 = 31 and the result is infinity.
  if (exp >= 31) {
    return static_cast<std::uint16_t>(sign | 0x7c00);
  }
  // Results below the smallest normal half are stored without the implicit leading one, so that
  // bit is made explicit and shifted with the rest. For 2^-24, `exp` is -9 and the shift 23, which
  // leaves 1, the smallest subnormal. Below -10 even rounding cannot reach that, and only the sign
  // is left.
  if (exp <= 0) {
    if (exp < -10) {
      return static_cast<std::uint16_t>(sign);
    }
    man |= 0x800000;
    auto shift = static_cast<std::uint32_t>(14 - exp);
    std::uint32_t half = man >> shift;
    if ((man >> (shift - 1)) & 1) {
      ++half;
    }
    return static_cast<std::uint16_t>(sign | half);
  }
  std::uint32_t half = sign | (static_cast<std::uint32_t>(exp) << 10) | (man >> 13);
  // Rounding up may carry out of the mantissa, and the carry then correctly raises the exponent.
  // 65520 gives 0x7bff with the rounding bit set, and adding one makes 0x7c00, infinity.
  if (man & 0x1000) {
    ++half;
  }
  return static_cast<std::uint16_t>(half);
}

// Values in a page at most (at a row start past it), so narrow dictionary indices of long lists
// hold no more levels and indices at once than PLAIN 8-byte values of 1 MiB did.
constexpr std::size_t max_page_values = 131072;

// A level takes a byte: a schema nests at most `max_schema_depth` deep and each element of a
// leaf's path adds at most one to either level. `absent` marks a slot no enclosing null holds.
using Level = std::uint8_t;
constexpr Level absent = 255;
static_assert(max_schema_depth < absent);

// What one leaf has collected for the open row group. `def` has one entry per slot, nulls and
// empty lists included, while the values are dense and cover only the present entries, so their
// count is `def.size()` less `nulls`. The values sit either in `values` or in `lent`, not in both.
// Readers go through `view()`, and whoever appends has to call `own()` first.
struct LeafBuffer {
  std::vector<Level> def{};
  std::vector<Level> rep{};  // empty when the leaf is in no list: every level is 0
  PhysicalValues values{};
  // Instead of `values`, slots [lent_from, lent_from + lent_count) of an array the caller lent,
  // all of them present and stored as the physical type takes them, so they are not copied.
  columnar::ArrayPtr lent{};
  std::int64_t lent_from = 0;
  std::int64_t lent_count = 0;
  std::size_t lent_width = 0;  // decimals: the bytes of each slot
  std::optional<std::pair<columnar::ArrayPtr, columnar::ArrayPtr>> minmax{};  // one slot each
  std::int64_t nulls = 0;

  detail::View view() const {
    if (!lent) {
      return values.view();
    }
    const Array& a = *lent;
    const auto from = static_cast<std::size_t>(lent_from);
    const auto count = static_cast<std::size_t>(lent_count);
    detail::View v;
    // The width is tested first because it marks lent decimals, which are read as equal-sized
    // slots rather than through offsets, integers or floats.
    if (lent_width > 0) {
      v.bytes = std::string_view(a.bytes).substr(from * lent_width, count * lent_width);
      v.width = lent_width;
    } else if (columnar::is_binary_like(a.type.id)) {
      // One more offset than values is kept, as each value needs its end. The offsets are not
      // rebased, so the bytes are lent whole: from {0, 3, 3, 8}, slots 1 and 2 give {3, 3, 8},
      // which still index the full byte string.
      v.offsets = std::span(a.offsets).subspan(from, count + 1);
      v.bytes = a.bytes;
    } else if (columnar::is_floating(a.type.id)) {
      v.floats = std::span(a.floats).subspan(from, count);
    } else {
      v.ints = std::span(a.ints).subspan(from, count);
    }
    return v;
  }

  // The lent values copied, so more can follow them.
  void own() {
    if (!lent) {
      return;
    }
    const detail::View v = view();
    if (lent_width > 0 || columnar::is_binary_like(lent->type.id)) {
      for (std::size_t i = 0; i < static_cast<std::size_t>(lent_count); ++i) {
        values.bytes.append(v.value(i));
        values.offsets.push_back(static_cast<std::int64_t>(values.bytes.size()));
      }
    }
    // Spans the view did not fill are empty, so at most one of these two inserts adds anything,
    // and for bytes neither does.
    values.floats.insert(values.floats.end(), v.floats.begin(), v.floats.end());
    values.ints.insert(values.ints.end(), v.ints.begin(), v.ints.end());
    // Comes last because `v` points into the lent array, which this reference may be the last to
    // hold.
    lent.reset();
  }
};

// The distinct values of one column chunk in first-seen order, found through an open-addressing
// table of entry numbers. The caller stops adding once `plain_bytes` would pass its limit, so the
// table and the entries stay a small multiple of that limit.
class Dictionary {
 public:
  // Booleans, INT96 and fixed-length values are written as PLAIN throughout.
  static bool suits(PhysicalType t) {
    return t == PhysicalType::byte_array || t == PhysicalType::int32 || t == PhysicalType::int64 ||
           t == PhysicalType::float32 || t == PhysicalType::float64;
  }

  explicit Dictionary(PhysicalType type) : type_(type) {}

  std::size_t size() const { return count_; }
  std::size_t plain_bytes() const { return plain_bytes_; }
  const PhysicalValues& entries() const { return entries_; }

  // What value `i` of `v` adds to the dictionary page when it is new.
  std::size_t cost(const detail::View& v, std::size_t i) const {
    // Matches what PLAIN takes for the value, a byte array having a 4-byte length in front: "abc"
    // costs 7. `build_dictionary` uses the same figure to add up the size without a dictionary.
    switch (type_) {
      case PhysicalType::byte_array:
        return 4 + v.value(i).size();
      case PhysicalType::int32:
      case PhysicalType::float32:
        return 4;
      default:
        return 8;
    }
  }

  // The entry of value `i`, or none when it is not in the dictionary.
  std::optional<std::int32_t> find(const detail::View& v, std::size_t i) const {
    // Before the first `add` there is no table, and the mask below would wrap around.
    if (slots_.empty()) {
      return std::nullopt;
    }
    std::size_t mask = slots_.size() - 1;
    for (std::size_t s = hash(v, i) & mask;; s = (s + 1) & mask) {
      if (slots_[s] < 0) {
        return std::nullopt;
      }
      // After `truncate`, slots may still name dropped entries. They are stepped over and not
      // taken for empty, because a value that is still valid may have been placed further along
      // the same probe run. The loop ends since `add` keeps at least half of the slots free.
      if (static_cast<std::size_t>(slots_[s]) < count_ &&
          same(v, i, static_cast<std::size_t>(slots_[s]))) {
        return slots_[s];
      }
    }
  }

  // The caller must have found that the value is missing, as duplicates are not looked for here.
  // Entry numbers are handed out in order and become the indices written in data pages.
  std::int32_t add(const detail::View& v, std::size_t i) {
    // Keeps the table at most half full. The first `add` creates 64 slots, and the 33rd entry,
    // with 33 * 2 = 66 above 64, doubles them to 128.
    if ((count_ + 1) * 2 > slots_.size()) {
      grow();
    }
    auto e = static_cast<std::int32_t>(count_);
    switch (type_) {
      case PhysicalType::byte_array:
        entries_.bytes.append(value_bytes(v, i));
        entries_.offsets.push_back(static_cast<std::int64_t>(entries_.bytes.size()));
        break;
      case PhysicalType::float32:
      case PhysicalType::float64:
        entries_.floats.push_back(v.floats[i]);
        break;
      default:
        entries_.ints.push_back(v.ints[i]);
        break;
    }
    plain_bytes_ += cost(v, i);
    ++count_;
    // Has to follow the push above, because `place` computes the hash from the stored entry.
    place(e);
    return e;
  }

  // Drops the entries from `n` on (a row cut off at the limit). Lookups then still find the
  // earlier values under their numbers.
  void truncate(std::size_t n) {
    if (n >= count_) {
      return;
    }
    // Offsets hold one more item than there are entries, so cutting to 2 entries keeps 3 offsets,
    // and the last of them tells where the bytes end. The slot table is left as it is; `find`
    // copes with the leftover numbers.
    if (type_ == PhysicalType::byte_array) {
      entries_.offsets.resize(n + 1);
      entries_.bytes.resize(static_cast<std::size_t>(entries_.offsets.back()));
    } else if (type_ == PhysicalType::float32 || type_ == PhysicalType::float64) {
      entries_.floats.resize(n);
    } else {
      entries_.ints.resize(n);
    }
    count_ = n;
  }

 private:
  static std::string_view value_bytes(const detail::View& v, std::size_t i) { return v.value(i); }

  // The bits PLAIN writes, so equal entries are exactly equal bytes (NaNs and -0.0 kept apart).
  std::uint64_t bits(double d) const {
    // Floats are held as doubles, so a 32-bit column is narrowed again before its bits are taken.
    if (type_ == PhysicalType::float32) {
      auto f = static_cast<float>(d);
      std::uint32_t u = 0;
      std::memcpy(&u, &f, 4);
      return u;
    }
    std::uint64_t u = 0;
    std::memcpy(&u, &d, 8);
    return u;
  }

  std::size_t hash(const detail::View& v, std::size_t i) const {
    std::uint64_t x = 0;
    switch (type_) {
      case PhysicalType::byte_array:
        return std::hash<std::string_view>{}(value_bytes(v, i));
      case PhysicalType::float32:
      case PhysicalType::float64:
        x = bits(v.floats[i]);
        break;
      default:
        x = static_cast<std::uint64_t>(v.ints[i]);
        break;
    }
    // Only the low bits choose a slot. Folding the high half down before and after the
    // multiplication lets them count too; otherwise values that differ only in their upper bits,
    // as many doubles do, would fall into the same slot.
    x ^= x >> 33;
    x *= 0xff51afd7ed558ccdULL;
    x ^= x >> 33;
    return static_cast<std::size_t>(x);
  }

  bool same(const detail::View& v, std::size_t i, std::size_t e) const {
    switch (type_) {
      case PhysicalType::byte_array:
        return value_bytes(v, i) == entries_.view().value(e);
      case PhysicalType::float32:
      case PhysicalType::float64:
        // Bits are compared and not numbers. A NaN differs from itself as a number, so it would
        // never be found again, and each one would add a new entry.
        return bits(v.floats[i]) == bits(entries_.floats[e]);
      default:
        return v.ints[i] == entries_.ints[e];
    }
  }

  // Puts a new entry into the first free slot of its probe run. It compares nothing, so it relies
  // on the entry being distinct and on a free slot being there.
  void place(std::int32_t e) {
    std::size_t mask = slots_.size() - 1;
    std::size_t s = hash(entries_.view(), static_cast<std::size_t>(e)) & mask;
    while (slots_[s] >= 0) {
      s = (s + 1) & mask;
    }
    slots_[s] = e;
  }

  void grow() {
    // Sizes are 64 and its doublings, powers of two, which is what makes `size - 1` usable as a
    // mask. -1 marks a free slot. The old places no longer hold under the new mask, so the entries
    // are placed afresh.
    slots_.assign(std::max<std::size_t>(slots_.size() * 2, 64), -1);
    for (std::size_t e = 0; e < count_; ++e) {
      place(static_cast<std::int32_t>(e));
    }
  }

  PhysicalType type_;
  PhysicalValues entries_{};
  std::vector<std::int32_t> slots_{};
  std::size_t count_ = 0;
  std::size_t plain_bytes_ = 0;
};

// Page bounds of text and binary values are cut to this many bytes (as other writers do), so a
// page index stays small next to its pages.
constexpr std::size_t page_bound_bytes = 64;
// Chunk statistics keep values up to this long whole.
constexpr std::size_t chunk_bound_bytes = 4096;

// The code points of `s`, or nothing when it is not UTF-8 that encodes back to the same bytes.
std::optional<std::vector<std::uint32_t>> code_points(std::string_view s) {
  std::vector<std::uint32_t> out;
  std::string again;
  for (std::size_t i = 0; i < s.size();) {
    std::uint32_t cp = detail::next_scalar(s, i);
    // A byte that does not decode comes back with the mark in its upper 16 bits; the text then
    // counts as malformed and the caller falls back to raising bytes.
    if ((cp & 0xFFFF0000u) == detail::raw_byte_mark) {
      return std::nullopt;
    }
    detail::put_scalar(cp, again);
    out.push_back(cp);
  }
  if (again != s) {
    return std::nullopt;  // overlong forms: their bytes would not be a prefix any more
  }
  return out;
}

// A lower bound of `v` of at most `limit` bytes: a prefix, cut between characters of text.
std::string lower_bound_of(std::string_view v, bool text, std::size_t limit) {
  if (v.size() <= limit) {
    return std::string(v);
  }
  // A prefix sorts at or before the whole value, so cutting alone gives a lower bound. If a
  // three-byte character covers bytes 63 to 65 and the limit is 64, byte 64 is a continuation
  // byte, so the cut moves back to 63 and the character is dropped whole.
  std::size_t cut = limit;
  while (text && cut > 0 && (static_cast<std::uint8_t>(v[cut]) & 0xc0) == 0x80) {
    --cut;
  }
  return std::string(v.substr(0, cut));
}

// An upper bound of `v` of about `limit` bytes: a prefix whose last character (byte, for binary
// or malformed text) is raised by one, so it sorts after every value starting with that prefix.
// Nothing when no such prefix exists (all 0xff bytes, all U+10FFFF).
std::optional<std::string> upper_bound_of(std::string_view v, bool text, std::size_t limit) {
  // A value that fits is its own bound and is returned unchanged, so callers can tell by
  // comparison whether a cut took place.
  if (v.size() <= limit) {
    return std::string(v);
  }
  if (text) {
    // With a limit of 3, "abcd" is cut to "abc" and raised to "abd". Raising a character can
    // lengthen its encoding, as from U+007F to U+0080, so the result may pass the limit by a byte.
    if (auto cps = code_points(lower_bound_of(v, true, limit))) {
      while (!cps->empty()) {
        std::uint32_t next = cps->back() + 1;
        cps->pop_back();
        // The highest code point cannot be raised, so it is dropped and the character before it is
        // raised in its place.
        if (next > 0x10ffff) {
          continue;
        }
        // Surrogates have no UTF-8 encoding, so the successor of U+D7FF is U+E000.
        if (next >= 0xd800 && next <= 0xdfff) {
          next = 0xe000;
        }
        std::string out;
        for (auto cp : *cps) {
          detail::put_scalar(cp, out);
        }
        detail::put_scalar(next, out);
        return out;
      }
      return std::nullopt;
    }
  }
  std::string out(v.substr(0, limit));
  // The same on bytes: trailing 0xff bytes are dropped and the last other byte is raised, so the
  // prefix 61 ff ff becomes 62.
  while (!out.empty()) {
    auto c = static_cast<std::uint8_t>(out.back());
    if (c != 0xff) {
      out.back() = static_cast<char>(c + 1);
      return out;
    }
    out.pop_back();
  }
  return std::nullopt;
}

// Whether a leaf's bounds may be cut short: variable-length bytes that sort as bytes (not
// decimals, whose bytes sort signed).
bool cuttable(const LeafColumn& lc, const DataType& type) {
  return lc.physical == PhysicalType::byte_array &&
         (type.id == TypeId::utf8 || type.id == TypeId::binary);
}

// The page bounds of one column chunk as its pages are written.
struct PageBounds {
  // The lists in here and the two below grow in step, one item per page, so that a position means
  // the same page in all of them. `mins` and `maxs` repeat the written bounds as typed arrays,
  // because raw bytes do not sort the way the column's values do.
  ColumnIndex index{};
  std::vector<columnar::ArrayPtr> mins{};  // of the bounds written, null for a null page
  std::vector<columnar::ArrayPtr> maxs{};
  bool usable = true;  // false once a page holds a value no bound can stand for (NaN)

  // Compares each page with the one before it that has bounds, passing over null pages. Both
  // bounds have to move the same way: [1, 5] then [3, 7] is ascending, while [1, 5] then [0, 9] is
  // unordered, as the minimum falls and the maximum rises. With fewer than two such pages, or with
  // equal bounds throughout, the answer is ascending.
  void order() {
    bool up = true;
    bool down = true;
    const Array* lo = nullptr;
    const Array* hi = nullptr;
    for (std::size_t i = 0; i < mins.size(); ++i) {
      if (!mins[i]) {
        continue;
      }
      if (lo != nullptr) {
        int a = columnar::compare_values(*lo, 0, *mins[i], 0).value_or(0);
        int b = columnar::compare_values(*hi, 0, *maxs[i], 0).value_or(0);
        up = up && a <= 0 && b <= 0;
        down = down && a >= 0 && b >= 0;
      }
      lo = mins[i].get();
      hi = maxs[i].get();
    }
    index.boundary_order = up     ? BoundaryOrder::ascending
                           : down ? BoundaryOrder::descending
                                  : BoundaryOrder::unordered;
  }
};

struct ChunkRecord {
  ColumnChunk chunk;
  OffsetIndex index;
};

// Runs `task(i)` for i in [0, n) on up to `threads` threads (the calling one among them); the
// first failure by index wins, as a loop would report it.
std::expected<void, Error> run_each(
    std::size_t n, std::size_t threads,
    const std::function<std::expected<void, Error>(std::size_t)>& task) {
  // The upper limit is at least 1 even for no tasks, because `clamp` needs its limits in order.
  // Zero threads are taken as one, and more threads than tasks are not used.
  threads = std::clamp<std::size_t>(threads, 1, std::max<std::size_t>(n, 1));
  if (threads == 1) {
    for (std::size_t i = 0; i < n; ++i) {
      if (auto ok = task(i); !ok) {
        return ok;
      }
    }
    return {};
  }
  // Each task has an error slot of its own, so workers can record failures without a lock.
  std::vector<std::optional<Error>> errors(n);
  std::atomic<std::size_t> next{0};
  std::atomic<bool> stop{false};
  auto work = [&] {
    // The shared counter hands each index to one worker only. After a failure no further task is
    // started, but those already running go on to their end.
    for (std::size_t i = next++; i < n && !stop.load(); i = next++) {
      if (auto ok = task(i); !ok) {
        errors[i] = ok.error();
        stop = true;
      }
    }
  };
  detail::run_with_helpers(threads, work, stop);
  for (auto& e : errors) {
    if (e) {
      return std::unexpected(std::move(*e));
    }
  }
  return {};
}

// Slot `i` of a binary-like array.
inline std::string_view bytes_at(const Array& a, std::int64_t i) {
  const auto b = a.offsets[static_cast<std::size_t>(i)];
  const auto e = a.offsets[static_cast<std::size_t>(i) + 1];
  return {a.bytes.data() + b, static_cast<std::size_t>(e - b)};
}

// A chunk's offsets moved by `by` bytes.
void shift_chunk(ColumnChunk& cc, OffsetIndex& oi, std::int64_t by) {
  // Applied twice to each chunk: `take` moves it from the start of its body to its place in the
  // row group, and `Writer::State::append` from there to its place in the file. A data page at 40
  // in a body that starts at 100 in a group written at 4 ends up at 144.
  cc.file_offset += by;
  if (cc.meta_data) {
    cc.meta_data->data_page_offset += by;
    if (cc.meta_data->dictionary_page_offset) {
      *cc.meta_data->dictionary_page_offset += by;
    }
  }
  for (auto& loc : oi.page_locations) {
    loc.offset += by;
  }
}

}  // namespace

// What every encoder of one file shares, read-only once the writer is open.
struct Writer::Shape {
  columnar::SchemaPtr schema;
  WriterProperties props;
  SchemaDescriptorPtr desc;
  // One node per top-level field in schema order, so a column number indexes both this and the
  // batch.
  std::vector<ANode> nodes;
};

namespace {

// The rows of one open row group, shredded into leaf buffers, and their encoding into chunks.
struct GroupEncoder {
  explicit GroupEncoder(std::shared_ptr<const Writer::Shape> s)
      : shape(std::move(s)), props(shape->props), desc(shape->desc), nodes(shape->nodes) {
    leaves.resize(desc->leaves.size());
    field_rows.assign(nodes.size(), 0);
    encoded.resize(leaves.size());
    ended.assign(nodes.size(), 0);
  }

  // The three references below point into this object, so it has to be declared, and thereby
  // initialised, before them. Holding it shared also lets an encoder outlive the writer it came
  // from.
  std::shared_ptr<const Writer::Shape> shape;
  const WriterProperties& props;
  const SchemaDescriptorPtr& desc;
  const std::vector<ANode>& nodes;
  std::vector<LeafBuffer> leaves;
  std::uint64_t group_rows = 0;
  std::vector<std::uint64_t> field_rows;  // rows each top-level field holds

  // A leaf's chunk encoded before `take`, its offsets counted from the start of `body`.
  struct Chunk {
    ColumnChunk chunk;
    OffsetIndex index;
    std::optional<ColumnIndex> column_index;
    columnar::PoolString body;
  };
  // Filled early for the leaves of ended fields and by `take` for the others; `take` empties it
  // again.
  std::vector<std::optional<Chunk>> encoded;  // per leaf
  // Per top-level field; bytes, not bits, so fields end side by side.
  std::vector<std::uint8_t> ended;

  bool any_ended() const {
    return std::any_of(ended.begin(), ended.end(), [](std::uint8_t e) { return e != 0; });
  }

  // Leaf `l`'s chunk, encoded from its buffer, which is emptied. `keep` keeps the buffer's
  // storage for the next row group.
  std::expected<Chunk, Error> encode_leaf(std::size_t l, bool keep) {
    // The buffer is emptied only after the chunk was written, so a failed encoding leaves its rows
    // in place.
    Chunk c;
    auto cc = write_chunk(l, c.index, c.column_index, c.body);
    if (!cc) {
      return std::unexpected(cc.error());
    }
    c.chunk = std::move(*cc);
    LeafBuffer& b = leaves[l];
    if (keep) {
      b.def.clear();
      b.rep.clear();
      b.values.ints.clear();
      b.values.floats.clear();
      // Offsets start with a 0 even when there are no values; without it the next row group's
      // first value would have no beginning.
      b.values.offsets.assign(1, 0);
      b.values.bytes.clear();
    } else {
      b.def = {};
      b.rep = {};
      b.values = PhysicalValues{};
    }
    b.lent.reset();
    b.minmax.reset();
    b.nulls = 0;
    return c;
  }

  // Encodes field `c`'s chunks now, so its shredded values are let go; the field takes no
  // more values until `take`.
  std::expected<void, Error> end_field(std::size_t c) {
    // Ending a field twice does nothing the second time.
    if (ended[c]) {
      return {};
    }
    for (auto l : nodes[c].leaves) {
      auto chunk = encode_leaf(l, false);
      if (!chunk) {
        return std::unexpected(chunk.error());
      }
      encoded[l] = std::move(*chunk);
    }
    // Set once all of the field's leaves are encoded, so a failure halfway does not mark the field
    // as ended.
    ended[c] = 1;
    return {};
  }

  // Rows [from, from + count) of a checked batch, one top-level column at a time (each fills
  // only its own leaves, so columns may go side by side).
  std::expected<void, Error> write_rows(const columnar::RecordBatch& batch, std::int64_t from,
                                        std::int64_t count, std::size_t threads) {
    auto ok =
        run_each(batch.columns.size(), threads, [&](std::size_t c) -> std::expected<void, Error> {
          // Columns without lists give one entry per row and can be taken a whole range at a time.
          // Lists need repetition levels that depend on each row, so they go through the recursive
          // `shred`. No owner is passed on, so the values are copied and the batch need not
          // outlive the call.
          if (without_lists(nodes[c])) {
            return shred_range(nodes[c], *batch.columns[c], from, count, nullptr, nullptr);
          }
          for (std::int64_t r = from; r < from + count; ++r) {
            if (auto one = shred(nodes[c], *batch.columns[c], r, 0); !one) {
              return one;
            }
          }
          return {};
        });
    if (!ok) {
      return ok;
    }
    // Counted once all columns are in. Each field advances by the same number, which keeps the
    // check in `take` satisfied for callers that write only batches.
    group_rows += static_cast<std::uint64_t>(count);
    for (auto& r : field_rows) {
      r += static_cast<std::uint64_t>(count);
    }
    return {};
  }

  // Slots [from, from + count) of one top-level field; distinct fields may go side by side.
  // `owner`, when given, holds `a`: leaves may keep it instead of copying its values.
  std::expected<void, Error> write_field(std::size_t c, const Array& a, std::int64_t from,
                                         std::int64_t count, const columnar::ArrayPtr* owner) {
    // An ended field's chunks are already encoded, and rows added now would have no chunk to go
    // into.
    if (ended[c]) {
      return std::unexpected(invalid("field " + nodes[c].name + " is already ended"));
    }
    if (without_lists(nodes[c])) {
      if (auto ok = shred_range(nodes[c], a, from, count, nullptr, owner); !ok) {
        return ok;
      }
    } else {
      for (std::int64_t r = from; r < from + count; ++r) {
        if (auto one = shred(nodes[c], a, r, 0); !one) {
          return one;
        }
      }
    }
    field_rows[c] += static_cast<std::uint64_t>(count);
    return {};
  }

  // The open rows as one row group (nothing when there are none), chunks encoded on up to
  // `threads` threads; the encoder is empty afterwards.
  std::expected<std::optional<EncodedRowGroup>, Error> take(std::size_t threads) {
    // Fields written one by one may have advanced by different amounts; a row group needs the same
    // number of rows in each. With fields of 10 and 8 rows nothing is encoded, and the rows stay,
    // so the shorter field can still be filled up.
    if (!field_rows.empty()) {
      if (std::any_of(field_rows.begin(), field_rows.end(),
                      [&](std::uint64_t r) { return r != field_rows.front(); })) {
        return std::unexpected(invalid("the columns of the row group hold different row counts"));
      }
      group_rows = field_rows.front();
    }
    if (group_rows == 0) {
      // Fields may have been ended without holding a row. Their empty chunks are dropped and the
      // marks cleared, or the next group would begin with closed fields.
      for (auto& c : encoded) {
        c.reset();
      }
      std::fill(ended.begin(), ended.end(), 0);
      return std::optional<EncodedRowGroup>();
    }
    const std::size_t n = leaves.size();
    // Leaves of ended fields have their chunks already; encoding them again would replace those
    // with empty ones.
    std::vector<std::size_t> open;
    for (std::size_t l = 0; l < n; ++l) {
      if (!encoded[l]) {
        open.push_back(l);
      }
    }
    // Emptied with their storage kept: the next row group fills them again without faulting in
    // fresh pages.
    auto ok = run_each(open.size(), threads, [&](std::size_t k) -> std::expected<void, Error> {
      auto chunk = encode_leaf(open[k], true);
      if (!chunk) {
        return std::unexpected(chunk.error());
      }
      encoded[open[k]] = std::move(*chunk);
      return {};
    });
    if (!ok) {
      return std::unexpected(ok.error());
    }
    EncodedRowGroup e;
    RowGroup& rg = e.group;
    rg.num_rows = static_cast<std::int64_t>(group_rows);
    rg.file_offset = 0;
    std::int64_t compressed = 0;
    std::int64_t at = 0;
    // Goes through the leaves in order, as the file lays chunks out in schema order. Each chunk is
    // shifted by the bodies before it: with bodies of 100 and 50 bytes, the second moves by 100
    // and `at` ends at 150.
    for (auto& c : encoded) {
      shift_chunk(c->chunk, c->index, at);
      at += static_cast<std::int64_t>(c->body.size());
      e.chunks.push_back(std::move(c->body));
      rg.total_byte_size += c->chunk.meta_data->total_uncompressed_size;
      compressed += c->chunk.meta_data->total_compressed_size;
      rg.columns.push_back(std::move(c->chunk));
      e.offset_indexes.push_back(std::move(c->index));
      e.column_indexes.push_back(std::move(c->column_index));
      c.reset();
    }
    rg.total_compressed_size = compressed;
    // The encoder starts its next group from here, with the row counts and marks back at zero.
    group_rows = 0;
    std::fill(field_rows.begin(), field_rows.end(), 0);
    std::fill(ended.begin(), ended.end(), 0);
    return std::optional<EncodedRowGroup>(std::move(e));
  }

  CodecChoice codec_for(const LeafColumn& leaf) const {
    // A setting for the leaf's full dotted path, such as "s.a", wins over the general one. A
    // setting for "s" alone does not reach the leaves below it.
    auto it = props.column_compression.find(leaf.dotted_path());
    CodecChoice c = it == props.column_compression.end() ? props.compression : it->second;
    if (!c.level) {
      c.level = default_level(c.codec);
    }
    return c;
  }

  // --- shredding ---

  void push_levels(std::size_t l, std::int32_t def, std::int32_t rep) {
    // The cast to a byte holds because the schema depth limits both levels. Repetition levels are
    // left out for leaves outside lists, where they would all be 0, so `rep` must not be indexed
    // without checking `max_rep`.
    leaves[l].def.push_back(static_cast<Level>(def));
    if (desc->leaves[l].max_rep > 0) {
      leaves[l].rep.push_back(static_cast<Level>(rep));
    }
  }

  // Records one entry without a value in each leaf below the node. A null struct with three leaves
  // thus adds a null to all three, which keeps them aligned on the same rows. Empty lists come
  // through here too and count as nulls.
  void push_null(const ANode& n, std::int32_t def, std::int32_t rep) {
    for (auto l : n.leaves) {
      push_levels(l, def, rep);
      ++leaves[l].nulls;
    }
  }

  // One value of `a` in the leaf's physical form.
  static std::expected<void, Error> append_physical(const LeafColumn& lc, const Array& a,
                                                    std::int64_t i, PhysicalValues& v) {
    auto k = static_cast<std::size_t>(i);
    auto id = a.type.id;
    if (id == TypeId::decimal128 || id == TypeId::decimal256) {
      std::string_view be = a.value_bytes(i);
      if (lc.physical == PhysicalType::int32 || lc.physical == PhysicalType::int64) {
        std::uint64_t x = 0;
        // Reads the last 8 of the big-endian bytes. For precisions that fit an integer column, the
        // bytes before them only repeat the sign, so nothing is lost: sixteen 0xff bytes give -1.
        for (std::size_t j = be.size() > 8 ? be.size() - 8 : 0; j < be.size(); ++j) {
          x = (x << 8) | static_cast<std::uint8_t>(be[j]);
        }
        v.ints.push_back(static_cast<std::int64_t>(x));
      } else {
        std::size_t w = lc.physical == PhysicalType::fixed_len_byte_array
                            ? static_cast<std::size_t>(lc.type_length)
                            : be.size();
        // Widening repeats the sign byte in front, so -2 in 16 bytes gets sixteen 0xff bytes to
        // fill 32. Narrowing keeps the low-order bytes at the end.
        if (w > be.size()) {
          v.bytes.append(w - be.size(), (!be.empty() && (static_cast<std::uint8_t>(be[0]) & 0x80))
                                            ? '\xff'
                                            : '\0');
          v.bytes.append(be);
        } else {
          v.bytes.append(be.substr(be.size() - w));
        }
        v.offsets.push_back(static_cast<std::int64_t>(v.bytes.size()));
      }
    } else if (id == TypeId::float16) {
      // Stored with the low byte first, as Parquet's FLOAT16 requires: 1.0 is 0x3c00 and becomes
      // the bytes 00 3c.
      std::uint16_t h = float_to_half(static_cast<float>(a.floats[k]));
      v.bytes.push_back(static_cast<char>(h & 0xff));
      v.bytes.push_back(static_cast<char>(h >> 8));
      v.offsets.push_back(static_cast<std::int64_t>(v.bytes.size()));
    } else if (columnar::is_floating(id)) {
      v.floats.push_back(a.floats[k]);
    } else if (columnar::is_binary_like(id)) {
      std::string_view s = a.value_bytes(i);
      // Fixed-length values are written without a length of their own, so one of another width
      // would shift all values after it.
      if (lc.physical == PhysicalType::fixed_len_byte_array &&
          s.size() != static_cast<std::size_t>(lc.type_length)) {
        return std::unexpected(
            invalid("column " + lc.dotted_path() + ": a value of the wrong width"));
      }
      v.bytes.append(s);
      v.offsets.push_back(static_cast<std::int64_t>(v.bytes.size()));
    } else if (id == TypeId::null) {
      return std::unexpected(invalid("column " + lc.dotted_path() + " holds only nulls"));
    } else {
      v.ints.push_back(a.ints[k]);
    }
    return {};
  }

  std::expected<void, Error> push_value(const ANode& n, const Array& a, std::int64_t i,
                                        std::int32_t rep) {
    const LeafColumn& lc = desc->leaves[n.leaf];
    LeafBuffer& b = leaves[n.leaf];
    // A lent array cannot be appended to, so its values are copied into the buffer before the new
    // one follows them.
    b.own();
    auto ok = append_physical(lc, a, i, b.values);
    if (!ok) {
      return ok;
    }
    // Levels are added only after the value was accepted, so a refused value leaves no entry
    // without a value behind.
    push_levels(n.leaf, lc.max_def, rep);
    note_stat(b, a, i);
    return {};
  }

  void note_stat(LeafBuffer& b, const Array& a, std::int64_t i) {
    if (!props.write_statistics || !columnar::orderable(a.type)) {
      return;
    }
    // A NaN compares neither below nor above anything; taken as the first value, it would stay as
    // both extremes.
    if (columnar::is_floating(a.type.id) && std::isnan(a.floats[static_cast<std::size_t>(i)])) {
      return;
    }
    // A one-slot copy only when the value beats the current extreme.
    if (!b.minmax) {
      auto one = columnar::slice(a, i, 1);
      b.minmax = std::make_pair(one, one);
      return;
    }
    if (columnar::compare_values(a, i, *b.minmax->first, 0).value_or(0) < 0) {
      b.minmax->first = columnar::slice(a, i, 1);
    }
    if (columnar::compare_values(a, i, *b.minmax->second, 0).value_or(0) > 0) {
      b.minmax->second = columnar::slice(a, i, 1);
    }
  }

  static bool without_lists(const ANode& n) {
    if (n.kind == ANode::Kind::leaf) {
      return true;
    }
    if (n.kind != ANode::Kind::structure) {
      return false;
    }
    return std::all_of(n.children.begin(), n.children.end(),
                       [](const ANode& c) { return without_lists(c); });
  }

  // Slots [from, from + count) of a column without lists, one node at a time rather than one row
  // at a time: the same levels, values and extremes as `shred` row by row. `nulled` holds, per
  // slot, the definition level an enclosing null struct gives (`absent` where the slot is there).
  std::expected<void, Error> shred_range(const ANode& n, const Array& a, std::int64_t from,
                                         std::int64_t count, const std::vector<Level>* nulled,
                                         const columnar::ArrayPtr* owner) {
    // Collects for each slot the level to write when nothing is there. It stays empty when neither
    // this array nor an enclosing struct has nulls, which lets the leaf skip the check or even
    // borrow the array.
    std::vector<Level> mine;
    const bool any_null = !a.valid.empty() || a.type.id == TypeId::null;
    if (nulled != nullptr || any_null) {
      mine.assign(static_cast<std::size_t>(count), absent);
      for (std::int64_t k = 0; k < count; ++k) {
        auto& m = mine[static_cast<std::size_t>(k)];
        // A null in an enclosing struct comes first: the slot below it is not looked at, so a
        // required child may hold anything there.
        if (nulled != nullptr && (*nulled)[static_cast<std::size_t>(k)] != absent) {
          m = (*nulled)[static_cast<std::size_t>(k)];
        } else if (a.is_null(from + k)) {
          if (!n.nullable) {
            return std::unexpected(invalid("column " + n.name + " may not hold nulls"));
          }
          // One below the node's own level means that all above it is present and it is not. For
          // an optional struct `s` with an optional leaf `a`, a null `s` gives 0, a null `a` gives
          // 1 and a value 2.
          m = static_cast<Level>(n.def - 1);
        }
      }
    }
    const std::vector<Level>* gone = mine.empty() ? nullptr : &mine;
    if (n.kind == ANode::Kind::structure) {
      // Struct children have one slot per slot of the struct, so the same range applies to them.
      // Each child may be lent on its own.
      for (std::size_t c = 0; c < n.children.size(); ++c) {
        if (auto ok = shred_range(n.children[c], *a.children[c], from, count, gone,
                                  owner != nullptr ? &a.children[c] : nullptr);
            !ok) {
          return ok;
        }
      }
      return {};
    }
    const LeafColumn& lc = desc->leaves[n.leaf];
    LeafBuffer& b = leaves[n.leaf];
    const auto total = static_cast<std::size_t>(count);
    b.def.reserve(b.def.size() + total);
    if (lc.max_rep > 0) {
      b.rep.insert(b.rep.end(), total, 0);
    }
    const auto id = a.type.id;
    // Types whose slots already hold the integer to store. Decimals and halves have to be
    // converted first, and a null array has no values at all.
    const bool ints = id != TypeId::decimal128 && id != TypeId::decimal256 &&
                      id != TypeId::float16 && !columnar::is_floating(id) &&
                      !columnar::is_binary_like(id) && id != TypeId::null;
    const bool floats = columnar::is_floating(id);
    // Fixed-length columns are left to `append_physical`, which checks the width of each value.
    const bool binary =
        columnar::is_binary_like(id) && lc.physical != PhysicalType::fixed_len_byte_array;
    // Decimals whose slots are the physical bytes as they stand.
    const bool fixed = (id == TypeId::decimal128 || id == TypeId::decimal256) &&
                       lc.physical == PhysicalType::fixed_len_byte_array &&
                       lc.type_length == columnar::decimal_width(a.type);
    // Borrowing needs values that are dense and alone: no null in the range or around it, nothing
    // in the buffer yet, and a type that is stored as it stands. A second write to the same leaf
    // ends the loan, since `own` then copies the values.
    if (owner != nullptr && gone == nullptr && a.valid.empty() && b.def.empty() && !b.lent &&
        count > 0 && (ints || floats || binary || fixed)) {
      b.lent = *owner;
      b.lent_from = from;
      b.lent_count = count;
      b.lent_width = fixed ? static_cast<std::size_t>(lc.type_length) : 0;
      // Only the values are borrowed; the levels are still written, all at the maximum because
      // each slot is present.
      b.def.insert(b.def.end(), total, static_cast<Level>(lc.max_def));
      note_stats(b, a, from, count, gone);
      return {};
    }
    b.own();
    PhysicalValues& v = b.values;
    for (std::int64_t k = 0; k < count; ++k) {
      const std::int64_t i = from + k;
      if (gone != nullptr && (*gone)[static_cast<std::size_t>(k)] != absent) {
        // A null adds a level but no value, which keeps the values dense.
        b.def.push_back((*gone)[static_cast<std::size_t>(k)]);
        ++b.nulls;
        continue;
      }
      if (ints) {
        v.ints.push_back(a.ints[static_cast<std::size_t>(i)]);
      } else if (floats) {
        v.floats.push_back(a.floats[static_cast<std::size_t>(i)]);
      } else if (binary) {
        v.bytes.append(bytes_at(a, i));
        v.offsets.push_back(static_cast<std::int64_t>(v.bytes.size()));
      } else if (auto ok = append_physical(lc, a, i, v); !ok) {
        return ok;
      }
      b.def.push_back(static_cast<Level>(lc.max_def));
    }
    note_stats(b, a, from, count, gone);
    return {};
  }

  // The extremes of the slots `note_stat` would see, found with one typed pass.
  void note_stats(LeafBuffer& b, const Array& a, std::int64_t from, std::int64_t count,
                  const std::vector<Level>* gone) {
    // Remembers positions while scanning and copies slots only at the end, so a range costs two
    // one-slot copies at most per extreme, however often an extreme changes.
    if (!props.write_statistics || !columnar::orderable(a.type)) {
      return;
    }
    auto there = [&](std::int64_t k) {
      return gone == nullptr || (*gone)[static_cast<std::size_t>(k)] == absent;
    };
    std::int64_t lo = -1;
    std::int64_t hi = -1;
    auto scan = [&](auto less, auto skip) {
      for (std::int64_t k = 0; k < count; ++k) {
        const std::int64_t i = from + k;
        if (!there(k) || skip(i)) {
          continue;
        }
        // The first value seen is both extremes. From then on `lo` is not above `hi`, so a value
        // below `lo` cannot also be above `hi` and the second test can be skipped.
        if (lo < 0) {
          lo = hi = i;
          continue;
        }
        if (less(i, lo)) {
          lo = i;
        } else if (less(hi, i)) {
          hi = i;
        }
      }
    };
    const auto id = a.type.id;
    auto never = [](std::int64_t) { return false; };
    // Unsigned 64-bit values are kept in signed integers, where 2^63 and above look negative. They
    // are compared after a cast, and this branch has to come before the one for all integer-backed
    // types.
    if (id == TypeId::uint64) {
      scan(
          [&](std::int64_t x, std::int64_t y) {
            return static_cast<std::uint64_t>(a.ints[static_cast<std::size_t>(x)]) <
                   static_cast<std::uint64_t>(a.ints[static_cast<std::size_t>(y)]);
          },
          never);
    } else if (columnar::is_int_backed(id)) {
      scan(
          [&](std::int64_t x, std::int64_t y) {
            return a.ints[static_cast<std::size_t>(x)] < a.ints[static_cast<std::size_t>(y)];
          },
          never);
    } else if (columnar::is_floating(id)) {
      scan(
          [&](std::int64_t x, std::int64_t y) {
            return a.floats[static_cast<std::size_t>(x)] < a.floats[static_cast<std::size_t>(y)];
          },
          [&](std::int64_t i) { return std::isnan(a.floats[static_cast<std::size_t>(i)]); });
    } else if (columnar::is_binary_like(id)) {
      scan([&](std::int64_t x, std::int64_t y) { return bytes_at(a, x) < bytes_at(a, y); }, never);
    } else {
      scan([&](std::int64_t x,
               std::int64_t y) { return columnar::compare_values(a, x, a, y).value_or(0) < 0; },
           never);
    }
    // The range held only nulls or NaNs, so extremes from earlier ranges stay as they are.
    if (lo < 0) {
      return;
    }
    if (!b.minmax) {
      b.minmax = std::make_pair(columnar::slice(a, lo, 1), columnar::slice(a, hi, 1));
      return;
    }
    if (columnar::compare_values(a, lo, *b.minmax->first, 0).value_or(0) < 0) {
      b.minmax->first = columnar::slice(a, lo, 1);
    }
    if (columnar::compare_values(a, hi, *b.minmax->second, 0).value_or(0) > 0) {
      b.minmax->second = columnar::slice(a, hi, 1);
    }
  }

  // Walks one slot down to its leaves and adds at least one entry to each. `rep` belongs to the
  // first entry that comes out of the slot; later ones get the level of the list that repeats.
  std::expected<void, Error> shred(const ANode& n, const Array& a, std::int64_t i,
                                   std::int32_t rep) {
    if (a.is_null(i)) {
      if (!n.nullable) {
        return std::unexpected(invalid("column " + n.name + " may not hold nulls"));
      }
      push_null(n, n.def - 1, rep);
      return {};
    }
    switch (n.kind) {
      case ANode::Kind::leaf:
        return push_value(n, a, i, rep);
      case ANode::Kind::structure:
        // Each leaf keeps its own levels, so all children start with the same `rep`.
        for (std::size_t c = 0; c < n.children.size(); ++c) {
          auto ok = shred(n.children[c], *a.children[c], i, rep);
          if (!ok) {
            return ok;
          }
        }
        return {};
      case ANode::Kind::list:
      case ANode::Kind::map: {
        auto k = static_cast<std::size_t>(i);
        auto b = a.offsets[k];
        auto e = a.offsets[k + 1];
        // One below the level of the repeated group says that the list is there but has no item.
        // For an optional list of optional items, a null list gives 0, an empty one 1, a null item
        // 2 and a value 3.
        if (b == e) {
          push_null(n, n.rep_def - 1, rep);
          return {};
        }
        for (auto j = b; j < e; ++j) {
          // The first item continues what the enclosing slot began, and later ones repeat at this
          // list. The row [[1, 2], [3]] yields the repetition levels 0, 2, 1.
          std::int32_t r = j == b ? rep : n.rep_level;
          if (n.kind == ANode::Kind::list) {
            auto ok = shred(n.children[0], *a.children[0], j, r);
            if (!ok) {
              return ok;
            }
          } else {
            // Keys and values are read at the same position straight from the entries' children,
            // so both get equal repetition levels and line up again when read.
            const Array& entries = *a.children[0];
            auto ok = shred(n.children[0], *entries.children[0], j, r);
            if (ok) {
              ok = shred(n.children[1], *entries.children[1], j, r);
            }
            if (!ok) {
              return ok;
            }
          }
        }
        return {};
      }
    }
    return {};
  }

  // --- pages and chunks ---

  // A statistics value: PLAIN bytes of the physical type, a byte array without its length.
  static std::string stat_bytes(const LeafColumn& lc, const Array& one) {
    PhysicalValues v;
    if (!append_physical(lc, one, 0, v)) {
      return {};
    }
    if (lc.physical == PhysicalType::byte_array) {
      return std::string(v.bytes);
    }
    if (lc.physical == PhysicalType::boolean) {
      // A boolean statistic is one whole byte, not part of a packed run of bits.
      return std::string(1, v.ints[0] != 0 ? '\1' : '\0');
    }
    std::string out;
    detail::encode_plain(lc.physical, lc.type_length, v.view(), 0, 1, out);
    return out;
  }

  // Values [from, from + count) of a chunk's dense values.
  static PhysicalValues slice_values(PhysicalType t, const detail::View& v, std::size_t from,
                                     std::size_t count) {
    PhysicalValues out;
    if (t == PhysicalType::byte_array || t == PhysicalType::fixed_len_byte_array) {
      out.offsets.reserve(count + 1);
      for (std::size_t i = from; i < from + count; ++i) {
        out.bytes.append(v.value(i));
        out.offsets.push_back(static_cast<std::int64_t>(out.bytes.size()));
      }
    } else if (t == PhysicalType::float32 || t == PhysicalType::float64) {
      out.floats.assign(v.floats.begin() + static_cast<std::ptrdiff_t>(from),
                        v.floats.begin() + static_cast<std::ptrdiff_t>(from + count));
    } else {
      out.ints.assign(v.ints.begin() + static_cast<std::ptrdiff_t>(from),
                      v.ints.begin() + static_cast<std::ptrdiff_t>(from + count));
    }
    return out;
  }

  // Whether a leaf gets page bounds: its values must have an order the format defines.
  static bool bounded(const LeafColumn& lc, const DataType& type) {
    return lc.physical != PhysicalType::int96 && columnar::orderable(type) &&
           type.id != TypeId::null;
  }

  // The bounds and null count of one page: values [from, from + count) of the chunk and its
  // entries [first, last).
  static void note_page(const LeafColumn& lc, const DataType& type, const LeafBuffer& b,
                        std::size_t from, std::size_t count, std::size_t first, std::size_t last,
                        PageBounds& pb) {
    // Anything below the full definition level counts as null, empty lists and null parents
    // included, the same way `nulls` counts for the chunk.
    std::int64_t nulls = 0;
    for (std::size_t e = first; e < last; ++e) {
      nulls += b.def[e] < lc.max_def ? 1 : 0;
    }
    pb.index.null_counts.push_back(nulls);
    // Adds an empty item to all lists, so that later pages keep their positions even when this one
    // has no bounds.
    auto none = [&](bool null_page) {
      pb.index.null_pages.push_back(null_page);
      pb.index.min_values.emplace_back();
      pb.index.max_values.emplace_back();
      pb.mins.emplace_back();
      pb.maxs.emplace_back();
    };
    if (count == 0) {
      none(true);
      return;
    }
    // The stored values are turned back into the column's logical type, so that comparisons follow
    // its order, such as unsigned for UINT columns.
    auto arr = detail::to_columnar(lc, slice_values(lc.physical, b.view(), from, count));
    if (!arr) {
      pb.usable = false;
      none(false);
      return;
    }
    const Array& a = **arr;
    bool floating = columnar::is_floating(a.type.id);
    // A NaN has no place in a bound, and readers could not tell a page holding one.
    if (floating && std::any_of(a.floats.begin(), a.floats.begin() + a.length,
                                [](double x) { return std::isnan(x); })) {
      // One page without a bound makes the column index of the whole chunk unusable, because each
      // page in it needs an entry. `write_chunk` then leaves it out; the chunk statistics are kept
      // separately.
      pb.usable = false;
      none(false);
      return;
    }
    std::int64_t lo = 0;
    std::int64_t hi = 0;
    auto scan = [&](auto less) {
      for (std::int64_t i = 1; i < a.length; ++i) {
        if (less(i, lo)) {
          lo = i;
        } else if (less(hi, i)) {
          hi = i;
        }
      }
    };
    const auto id = a.type.id;
    if (id == TypeId::uint64) {
      scan([&](std::int64_t x, std::int64_t y) {
        return static_cast<std::uint64_t>(a.ints[static_cast<std::size_t>(x)]) <
               static_cast<std::uint64_t>(a.ints[static_cast<std::size_t>(y)]);
      });
    } else if (columnar::is_int_backed(id)) {
      scan([&](std::int64_t x, std::int64_t y) {
        return a.ints[static_cast<std::size_t>(x)] < a.ints[static_cast<std::size_t>(y)];
      });
    } else if (floating) {
      scan([&](std::int64_t x, std::int64_t y) {
        return a.floats[static_cast<std::size_t>(x)] < a.floats[static_cast<std::size_t>(y)];
      });
    } else if (columnar::is_binary_like(id)) {
      scan([&](std::int64_t x, std::int64_t y) { return bytes_at(a, x) < bytes_at(a, y); });
    } else {
      scan([&](std::int64_t x, std::int64_t y) {
        return columnar::compare_values(a, x, a, y).value_or(0) < 0;
      });
    }
    auto lo_one = columnar::slice(a, lo, 1);
    auto hi_one = columnar::slice(a, hi, 1);
    if (floating) {
      // Zero bounds are written as -0.0 (min) and +0.0 (max), so either zero lies within them.
      auto signed_zero = [](const columnar::ArrayPtr& one, double z) {
        // This test holds for neither 0.0 nor -0.0, as the two compare equal, so both are replaced
        // by the wanted sign.
        if (one->floats[0] != 0.0) {
          return one;
        }
        Array c = *one;
        c.floats[0] = z;
        return std::make_shared<const Array>(std::move(c));
      };
      lo_one = signed_zero(lo_one, -0.0);
      hi_one = signed_zero(hi_one, 0.0);
    }
    std::string lob = stat_bytes(lc, *lo_one);
    std::string hib = stat_bytes(lc, *hi_one);
    if (cuttable(lc, type)) {
      bool text = type.id == TypeId::utf8;
      // Wraps a shortened bound as a one-slot array, so that `order()` compares the bounds as they
      // are written and not the values they came from. Cutting can make the bounds of two pages
      // equal.
      auto as_array = [&](const std::string& bytes) {
        Array c;
        c.type = type;
        c.length = 1;
        c.offsets = {0, static_cast<std::int64_t>(bytes.size())};
        c.bytes = bytes;
        return std::make_shared<const Array>(std::move(c));
      };
      // Tried before anything is stored, because a page without an upper bound gets the empty
      // entries of `none` instead.
      auto cut_hi = upper_bound_of(hib, text, page_bound_bytes);
      if (!cut_hi) {
        pb.usable = false;
        none(false);
        return;
      }
      if (lob.size() > page_bound_bytes) {
        lob = lower_bound_of(lob, text, page_bound_bytes);
        lo_one = as_array(lob);
      }
      if (*cut_hi != hib) {
        hib = std::move(*cut_hi);
        hi_one = as_array(hib);
      }
    }
    pb.index.null_pages.push_back(false);
    pb.index.min_values.push_back(std::move(lob));
    pb.index.max_values.push_back(std::move(hib));
    pb.mins.push_back(std::move(lo_one));
    pb.maxs.push_back(std::move(hi_one));
  }

  // Compresses `body` and writes it after its header; gives the bytes written.
  std::expected<std::size_t, Error> write_page(detail::PageHeader& h, const std::string& body,
                                               const CodecChoice& codec, ColumnMetaData& md,
                                               columnar::PoolString& out) {
    // The header holds the compressed size, so the body has to be compressed before the header can
    // be written.
    auto packed = detail::compress(codec.codec, codec.level, body);
    if (!packed) {
      return std::unexpected(packed.error());
    }
    h.uncompressed_page_size = static_cast<std::int32_t>(body.size());
    h.compressed_page_size = static_cast<std::int32_t>(packed->size());
    std::string header = detail::serialize_page_header(h);
    // The sizes in the page header cover the body alone, while the chunk totals and the returned
    // size include the header. A 20-byte header with a 100-byte packed body returns 120, which is
    // what the offset index needs.
    md.total_uncompressed_size += static_cast<std::int64_t>(header.size() + body.size());
    md.total_compressed_size += static_cast<std::int64_t>(header.size() + packed->size());
    out += header;
    out += *packed;
    return header.size() + packed->size();
  }

  // The chunk's dictionary, when its column takes one and its first row fits the byte limit;
  // `dict_end` gets the row start where the values outgrow it (the entry count when they never).
  std::optional<Dictionary> build_dictionary(const LeafColumn& lc, const LeafBuffer& b,
                                             std::size_t& dict_end) const {
    // Goes through the leaf's entries once, adding unseen values until the next one would pass the
    // byte limit. It then goes back to the start of that row, so that no row is split between
    // dictionary and PLAIN pages. Finally it drops the dictionary if it would not make the chunk
    // smaller.
    dict_end = 0;
    if (!props.dictionary || !Dictionary::suits(lc.physical)) {
      return std::nullopt;
    }
    std::optional<Dictionary> dict(std::in_place, lc.physical);
    const detail::View values = b.view();
    std::size_t entries = b.def.size();
    dict_end = entries;
    std::size_t row_start = 0;
    std::size_t size_at_row = 0;
    std::size_t vi = 0;
    std::size_t plain = 0;  // what the covered values take as PLAIN
    std::size_t plain_at_row = 0;
    std::size_t values_at_row = 0;
    const bool flat = lc.max_rep == 0;
    for (std::size_t e = 0; e < entries; ++e) {
      // Remembers the state at each row start to return to. Without lists each entry is a row.
      if (flat || b.rep[e] == 0) {
        row_start = e;
        size_at_row = dict->size();
        plain_at_row = plain;
        values_at_row = vi;
      }
      if (b.def[e] != lc.max_def) {
        continue;
      }
      if (!dict->find(values, vi)) {
        // If the value that does not fit lies in the row starting at entry 500, `dict_end` becomes
        // 500, and what that row added is taken out again. If it lies in the first row, nothing
        // remains and no dictionary is used.
        if (dict->plain_bytes() + dict->cost(values, vi) > props.dictionary_page_bytes) {
          dict_end = row_start;
          dict->truncate(size_at_row);
          plain = plain_at_row;
          vi = values_at_row;
          break;
        }
        dict->add(values, vi);
      }
      plain += dict->cost(values, vi);
      ++vi;
    }
    // Mostly distinct values are smaller as PLAIN, and a window then need not read the
    // dictionary page besides its own.
    auto index_bits = static_cast<std::size_t>(
        std::max(1, detail::bit_width_of(dict->size() > 0 ? dict->size() - 1 : 0)));
    // Compares entries plus indices with PLAIN. A thousand int64 values take 8000 bytes; with 10
    // distinct ones the dictionary takes 80 and the 4-bit indices 500, so it stays. If all differ,
    // 8000 plus 1250 is more, and it is dropped.
    if (dict->size() == 0 || dict->plain_bytes() + vi * index_bits / 8 >= plain) {
      dict_end = 0;
      return std::nullopt;
    }
    return dict;
  }

  // One leaf's chunk into `out`, its offsets counted from the start of `out`.
  std::expected<ColumnChunk, Error> write_chunk(std::size_t leaf, OffsetIndex& index,
                                                std::optional<ColumnIndex>& column_index,
                                                columnar::PoolString& out) {
    const LeafColumn& lc = desc->leaves[leaf];
    LeafBuffer& b = leaves[leaf];
    const DataType type = detail::leaf_type(lc);
    std::optional<PageBounds> bounds;
    if (props.write_column_index && bounded(lc, type)) {
      bounds.emplace();
    }
    CodecChoice codec = codec_for(lc);
    ColumnMetaData md;
    md.type = lc.physical;
    md.encodings = {Encoding::plain, Encoding::rle};
    md.path_in_schema = lc.path;
    md.codec = codec.codec;
    // Counts entries and not stored values, so nulls and empty lists are included.
    md.num_values = static_cast<std::int64_t>(b.def.size());
    int def_bw = detail::bit_width_of(static_cast<std::uint64_t>(lc.max_def));
    int rep_bw = detail::bit_width_of(static_cast<std::uint64_t>(lc.max_rep));

    std::size_t entries = b.def.size();
    const detail::View values = b.view();
    std::size_t dict_end = 0;  // entries before it are dictionary-encoded, a row start
    auto dict = build_dictionary(lc, b, dict_end);
    int index_bw = 0;
    if (dict) {
      index_bw = std::max(1, detail::bit_width_of(dict->size() - 1));
      md.encodings.push_back(Encoding::rle_dictionary);
      std::string body;
      detail::encode_plain(lc.physical, lc.type_length, dict->entries().view(), 0, dict->size(),
                           body);
      detail::PageHeader h;
      h.type = static_cast<std::int32_t>(PageType::dictionary_page);
      h.dictionary = detail::DictionaryPageHeader{static_cast<std::int32_t>(dict->size()),
                                                  static_cast<std::int32_t>(Encoding::plain)};
      // The dictionary page has to come before the data pages that use it. Its position is read
      // before the page is written, as is that of each data page below.
      md.dictionary_page_offset = static_cast<std::int64_t>(out.size());
      auto ok = write_page(h, body, codec, md, out);
      if (!ok) {
        return std::unexpected(ok.error());
      }
    }
    md.data_page_offset = static_cast<std::int64_t>(out.size());
    // Three positions move on with each page: in the dense values, in the levels and in rows. They
    // differ as soon as there are nulls or lists.
    std::size_t value_at = 0;
    std::size_t entry = 0;
    std::int64_t row = 0;
    while (entry < entries) {
      // A page ends at the first row start past the size budget, and where the dictionary does.
      bool dict_page = dict && entry < dict_end;
      std::size_t end = entry;
      std::size_t bits = 0;
      std::size_t page_values = 0;
      std::int64_t page_rows = 0;
      bool bytes_like = lc.physical == PhysicalType::byte_array ||
                        lc.physical == PhysicalType::fixed_len_byte_array;
      while (end < entries) {
        if (lc.max_rep == 0 || b.rep[end] == 0) {
          // Limits are checked only at row starts, so a long row may take a page past them. `end >
          // entry` makes each page hold at least one row; otherwise a limit of zero would never
          // let the loop move on.
          if ((bits >= 8 * props.data_page_bytes || page_rows >= props.data_page_rows ||
               page_values >= max_page_values || (dict_page && end == dict_end)) &&
              end > entry) {
            break;
          }
          ++page_rows;
        }
        if (b.def[end] == lc.max_def) {
          std::size_t vi = value_at + page_values;
          if (dict_page) {
            // An estimate that leaves out levels and compression: index width for dictionary
            // pages, length plus 4 for bytes, and 8 bytes for other types, even narrower ones.
            bits += static_cast<std::size_t>(index_bw);
          } else {
            bits += 8 * (bytes_like ? values.value(vi).size() + 4 : 8);
          }
          ++page_values;
        }
        ++end;
      }
      std::string body;
      // Repetition levels come before definition levels, each with its length in 4 bytes, low byte
      // first: 300 is written as 2c 01 00 00. A kind whose maximum is 0 is left out entirely, and
      // readers know that from the schema.
      if (lc.max_rep > 0) {
        std::string lv;
        detail::encode_rle(std::span(b.rep).subspan(entry, end - entry), rep_bw, lv);
        auto n = static_cast<std::uint32_t>(lv.size());
        for (int s = 0; s < 32; s += 8) {
          body.push_back(static_cast<char>((n >> s) & 0xff));
        }
        body += lv;
      }
      if (lc.max_def > 0) {
        std::string lv;
        detail::encode_rle(std::span(b.def).subspan(entry, end - entry), def_bw, lv);
        auto n = static_cast<std::uint32_t>(lv.size());
        for (int s = 0; s < 32; s += 8) {
          body.push_back(static_cast<char>((n >> s) & 0xff));
        }
        body += lv;
      }
      if (dict_page) {
        std::vector<std::int32_t> indices;
        indices.reserve(page_values);
        for (std::size_t vi = value_at; vi < value_at + page_values; ++vi) {
          // Values before `dict_end` were all added or found while the dictionary was built, and
          // cutting it back kept them, so a miss means that the two no longer agree.
          auto e = dict->find(values, vi);
          if (!e) {
            return std::unexpected(
                invalid("column " + lc.dotted_path() + ": a value is missing from its dictionary"));
          }
          indices.push_back(*e);
        }
        // A reader needs the index width before the indices, so it goes in front as a single byte.
        body.push_back(static_cast<char>(index_bw));
        detail::encode_hybrid(indices, index_bw, body);
      } else {
        detail::encode_plain(lc.physical, lc.type_length, values, value_at, value_at + page_values,
                             body);
      }
      detail::PageHeader h;
      h.type = static_cast<std::int32_t>(PageType::data_page);
      h.data = detail::DataPageHeader{
          static_cast<std::int32_t>(end - entry),
          static_cast<std::int32_t>(dict_page ? Encoding::rle_dictionary : Encoding::plain),
          static_cast<std::int32_t>(Encoding::rle), static_cast<std::int32_t>(Encoding::rle)};
      PageLocation loc;
      loc.offset = static_cast<std::int64_t>(out.size());
      loc.first_row_index = row;
      auto written = write_page(h, body, codec, md, out);
      if (!written) {
        return std::unexpected(written.error());
      }
      loc.compressed_page_size = static_cast<std::int32_t>(*written);
      index.page_locations.push_back(loc);
      // Once a page was found to have no bounds, the later ones are no longer examined, as the
      // index will be left out.
      if (bounds && bounds->usable) {
        note_page(lc, type, b, value_at, page_values, entry, end, *bounds);
      }
      row += page_rows;
      value_at += page_values;
      entry = end;
    }
    if (props.write_statistics) {
      Statistics st;
      st.null_count = b.nulls;
      if (b.minmax && lc.physical != PhysicalType::int96) {
        std::string lo = stat_bytes(lc, *b.minmax->first);
        std::optional<std::string> hi = stat_bytes(lc, *b.minmax->second);
        if (cuttable(lc, type)) {
          // Long values are cut, not left out: a bound that missed them would rule out their
          // row group.
          bool text = type.id == TypeId::utf8;
          lo = lower_bound_of(lo, text, chunk_bound_bytes);
          hi = upper_bound_of(*hi, text, chunk_bound_bytes);
        }
        // Both bounds or neither: when no upper bound of the allowed length exists, the minimum is
        // left out as well, and only the null count remains.
        if (hi) {
          st.min_value = std::move(lo);
          st.max_value = std::move(*hi);
        }
      }
      md.statistics = st;
    }
    // Left empty when any page had no bounds; `finish` then skips this leaf.
    if (bounds && bounds->usable) {
      bounds->order();
      column_index = std::move(bounds->index);
    }
    ColumnChunk cc;
    cc.file_offset = md.dictionary_page_offset.value_or(md.data_page_offset);
    cc.meta_data = std::move(md);
    return cc;
  }
};

}  // namespace

struct Writer::State {
  // Borrowed from the caller, who has to keep the sink alive until the writer has finished.
  ByteSink* sink = nullptr;
  std::shared_ptr<const Shape> shape;
  FileMetaData meta;
  std::optional<GroupEncoder> open;
  std::uint64_t rows = 0;
  // Bytes accepted so far, which are used as file positions. All output therefore has to go
  // through `put`, and the sink has to start at the beginning of the file.
  std::uint64_t offset = 0;
  // By row group and then by leaf, in step with `meta.row_groups`. They are held back because
  // `finish` writes them after the last group.
  std::vector<std::vector<OffsetIndex>> indexes;
  std::vector<std::vector<std::optional<ColumnIndex>>> column_indexes;
  bool finished = false;

  std::expected<void, Error> put(std::string_view bytes) {
    auto ok = sink->write(bytes);
    if (!ok) {
      return ok;
    }
    // Advanced only after the sink took the bytes, so a failed write does not move later
    // positions.
    offset += bytes.size();
    return {};
  }

  std::expected<void, Error> append(EncodedRowGroup e) {
    RowGroup& rg = e.group;
    // The group goes to the current end, so that is the distance by which its relative positions
    // are shifted. This is read before any chunk is put, as `put` moves `offset`.
    const auto at = static_cast<std::int64_t>(offset);
    rg.file_offset = at;
    rg.ordinal = static_cast<std::int16_t>(meta.row_groups.size());
    for (std::size_t l = 0; l < rg.columns.size(); ++l) {
      shift_chunk(rg.columns[l], e.offset_indexes[l], at);
    }
    for (const auto& bytes : e.chunks) {
      if (auto ok = put(bytes); !ok) {
        return ok;
      }
    }
    rows += static_cast<std::uint64_t>(rg.num_rows);
    indexes.push_back(std::move(e.offset_indexes));
    column_indexes.push_back(std::move(e.column_indexes));
    meta.row_groups.push_back(std::move(rg));
    return {};
  }

  std::expected<void, Error> flush_group() {
    // Encodes on the calling thread alone. An open group without rows writes nothing, so calling
    // this repeatedly leaves no empty row groups.
    auto e = open->take(1);
    if (!e) {
      return std::unexpected(e.error());
    }
    if (!*e) {
      return {};
    }
    return append(std::move(**e));
  }
};

namespace {

std::expected<void, Error> check_batch(const Writer::Shape& shape,
                                       const columnar::RecordBatch& batch) {
  if (batch.columns.size() != shape.nodes.size()) {
    return std::unexpected(invalid("the batch has " + std::to_string(batch.columns.size()) +
                                   " columns where the file has " +
                                   std::to_string(shape.nodes.size())));
  }
  for (std::size_t c = 0; c < batch.columns.size(); ++c) {
    // A column may be longer than the batch; the slots after `num_rows` are not written. A shorter
    // one is refused, as shredding would read past its end.
    if (!same_shape(batch.columns[c]->type, shape.nodes[c].type) ||
        batch.columns[c]->length < batch.num_rows) {
      return std::unexpected(
          invalid("column " + shape.nodes[c].name + " of the batch does not match the file"));
    }
  }
  return {};
}

}  // namespace

struct RowGroupEncoder::Impl {
  explicit Impl(std::shared_ptr<const Writer::Shape> s) : enc(std::move(s)) {}
  GroupEncoder enc;
};

RowGroupEncoder::RowGroupEncoder(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// These are defaulted here and not in the class because the held `Impl` is complete only from this
// point on.
RowGroupEncoder::RowGroupEncoder(RowGroupEncoder&&) noexcept = default;
RowGroupEncoder& RowGroupEncoder::operator=(RowGroupEncoder&&) noexcept = default;
RowGroupEncoder::~RowGroupEncoder() = default;

std::expected<void, Error> RowGroupEncoder::write(const columnar::RecordBatch& batch,
                                                  std::size_t threads) {
  if (auto ok = check_batch(*impl_->enc.shape, batch); !ok) {
    return ok;
  }
  // A batch adds rows to all fields, which is no longer possible once one of them is closed.
  if (impl_->enc.any_ended()) {
    return std::unexpected(invalid("a field of the row group is already ended"));
  }
  return impl_->enc.write_rows(batch, 0, batch.num_rows, threads);
}

std::expected<void, Error> RowGroupEncoder::end_field(std::size_t field) {
  if (field >= impl_->enc.nodes.size()) {
    return std::unexpected(invalid("the row group has no field " + std::to_string(field)));
  }
  return impl_->enc.end_field(field);
}

std::expected<std::optional<EncodedRowGroup>, Error> RowGroupEncoder::take(std::size_t threads) {
  return impl_->enc.take(threads);
}

std::expected<void, Error> RowGroupEncoder::write_field(std::size_t field,
                                                        const columnar::Array& values) {
  const auto& shape = *impl_->enc.shape;
  // The index is tested first, so an unknown field does not reach the node lookup.
  if (field >= shape.nodes.size() || !same_shape(values.type, shape.nodes[field].type)) {
    return std::unexpected(invalid("the values do not match field " + std::to_string(field)));
  }
  // Without an owner the values are copied, and the array may go away after the call.
  return impl_->enc.write_field(field, values, 0, values.length, nullptr);
}

std::expected<void, Error> RowGroupEncoder::write_field(std::size_t field,
                                                        const columnar::ArrayPtr& values) {
  const auto& shape = *impl_->enc.shape;
  if (!values || field >= shape.nodes.size() ||
      !same_shape(values->type, shape.nodes[field].type)) {
    return std::unexpected(invalid("the values do not match field " + std::to_string(field)));
  }
  // Passing the pointer on lets leaves share the array instead of copying it, so it may stay
  // referenced until the field is ended or the group taken.
  return impl_->enc.write_field(field, *values, 0, values->length, &values);
}

std::uint64_t RowGroupEncoder::rows() const {
  const auto& e = impl_->enc;
  // While fields are written one by one they may differ; the furthest one counts as the size of
  // the group.
  return e.field_rows.empty() ? e.group_rows
                              : *std::max_element(e.field_rows.begin(), e.field_rows.end());
}

Writer::Writer(std::unique_ptr<State> state) : state_(std::move(state)) {}
// Does not finish the file. Without a call to `finish`, open rows are lost and the output has no
// footer.
Writer::~Writer() = default;

std::vector<SchemaElement> project_elements(const FileMetaData& meta,
                                            const std::vector<std::size_t>& roots) {
  // Each top-level field's subtree is a contiguous run of the depth-first element list.
  std::vector<std::pair<std::size_t, std::size_t>> spans;
  // Element 0 is the root, so the first field starts at 1.
  std::size_t at = 1;
  while (at < meta.schema.size()) {
    std::size_t begin = at;
    std::size_t pending = 1;
    while (pending > 0 && at < meta.schema.size()) {
      // Each element read settles one pending place and opens one per child. A struct with two
      // leaves goes 1, 2, 1, 0 and so spans three elements. For a leaf the unsigned 0 - 1 wraps,
      // and the addition wraps back to one less.
      pending += static_cast<std::size_t>(std::max(meta.schema[at].num_children, 0)) - 1;
      ++at;
    }
    spans.emplace_back(begin, at);
  }
  std::vector<SchemaElement> out;
  if (meta.schema.empty()) {
    return out;
  }
  out.push_back(meta.schema[0]);
  std::int32_t count = 0;
  for (auto r : roots) {
    // Fields come out in the order asked for, and unknown numbers are skipped. The root's child
    // count is set to what was really copied.
    if (r < spans.size()) {
      out.insert(out.end(), meta.schema.begin() + static_cast<std::ptrdiff_t>(spans[r].first),
                 meta.schema.begin() + static_cast<std::ptrdiff_t>(spans[r].second));
      ++count;
    }
  }
  out[0].num_children = count;
  return out;
}

std::expected<std::vector<SchemaElement>, Error> to_parquet_schema(const columnar::Schema& schema) {
  std::vector<SchemaElement> out;
  SchemaElement root;
  root.name = "schema";
  root.num_children = static_cast<std::int32_t>(schema.fields.size());
  out.push_back(root);
  for (const auto& f : schema.fields) {
    auto ok = add_field(f, out, 1);
    if (!ok) {
      return std::unexpected(ok.error());
    }
  }
  return out;
}

std::expected<std::unique_ptr<Writer>, Error> Writer::open(
    ByteSink& sink, columnar::SchemaPtr schema, WriterProperties properties,
    std::optional<std::vector<SchemaElement>> parquet_schema) {
  auto st = std::make_unique<State>();
  st->sink = &sink;
  auto shape = std::make_shared<Shape>();
  shape->props = std::move(properties);
  // A schema given by the caller is used as it is, apart from the root; otherwise one is derived
  // from the columns. Either way it goes through the same checks below.
  if (!parquet_schema) {
    auto made = to_parquet_schema(*schema);
    if (!made) {
      return std::unexpected(made.error());
    }
    parquet_schema = std::move(*made);
  }
  if (parquet_schema->empty()) {
    return std::unexpected(invalid("the schema is empty"));
  }
  (*parquet_schema)[0].repetition.reset();
  (*parquet_schema)[0].type.reset();
  (*parquet_schema)[0].num_children = static_cast<std::int32_t>(schema->fields.size());
  st->meta.schema = std::move(*parquet_schema);
  st->meta.version = 2;
  st->meta.created_by = shape->props.created_by;
  st->meta.key_value_metadata = shape->props.key_value_metadata;
  auto desc = build_descriptor(st->meta);
  if (!desc) {
    return std::unexpected(invalid("the Parquet schema is not valid: " + desc.error().message));
  }
  shape->desc = *desc;
  auto nodes = detail::build_assembly(**desc);
  if (!nodes) {
    return std::unexpected(invalid("the Parquet schema is not valid: " + nodes.error().message));
  }
  if (nodes->size() != schema->fields.size()) {
    return std::unexpected(invalid("the Parquet schema does not match the columns"));
  }
  // Reads the Parquet schema back as columnar types and compares them with the columns, so a
  // mismatch shows up here and not while rows are written.
  for (std::size_t i = 0; i < nodes->size(); ++i) {
    if (!same_shape((*nodes)[i].type, schema->fields[i].type)) {
      return std::unexpected(invalid(
          "column " + schema->fields[i].name + " (" + columnar::display(schema->fields[i].type) +
          ") does not match its Parquet type (" + columnar::display((*nodes)[i].type) + ")"));
    }
  }
  shape->nodes = std::move(*nodes);
  st->meta.column_orders.assign(shape->desc->leaves.size(), true);
  shape->schema = std::move(schema);
  st->shape = shape;
  // The shape is moved into the first group encoder, so the state has to take its own reference on
  // the line before.
  st->open.emplace(std::move(shape));
  // The first output, made only after all checks, so a refused schema leaves the sink untouched.
  // Group positions thus begin at 4.
  if (auto ok = st->put("PAR1"); !ok) {
    return std::unexpected(ok.error());
  }
  return std::unique_ptr<Writer>(new Writer(std::move(st)));
}

std::expected<void, Error> Writer::write(const columnar::RecordBatch& batch) {
  State& s = *state_;
  if (s.finished) {
    return std::unexpected(invalid("the file is already finished"));
  }
  if (auto ok = check_batch(*s.shape, batch); !ok) {
    return ok;
  }
  // At least one row per group; with a limit of 0 the loop below would take no rows and never end.
  const std::uint64_t cap = std::max<std::uint64_t>(s.shape->props.max_row_group_rows, 1);
  for (std::int64_t r = 0; r < batch.num_rows;) {
    // Fills the open group up to the limit. With a limit of 100, 60 rows open and a batch of 250,
    // the pieces are 40, 100, 100 and 10, and the last 10 stay open.
    const auto n = static_cast<std::int64_t>(std::min<std::uint64_t>(
        static_cast<std::uint64_t>(batch.num_rows - r), cap - s.open->group_rows));
    if (auto ok = s.open->write_rows(batch, r, n, 1); !ok) {
      return ok;
    }
    r += n;
    if (s.open->group_rows >= cap) {
      if (auto ok = s.flush_group(); !ok) {
        return ok;
      }
    }
  }
  return {};
}

// The encoder shares only the read-only shape, not the state, so it can fill a group while the
// writer does other work. Its rows reach the file through `append`.
RowGroupEncoder Writer::encoder() const {
  return RowGroupEncoder(std::make_unique<RowGroupEncoder::Impl>(state_->shape));
}

std::expected<void, Error> Writer::append(EncodedRowGroup group) {
  State& s = *state_;
  if (s.finished) {
    return std::unexpected(invalid("the file is already finished"));
  }
  if (group.group.columns.size() != s.shape->desc->leaves.size()) {
    return std::unexpected(invalid("the row group does not match the file"));
  }
  // Rows given to `write` earlier have to come first in the file, so the open group is closed even
  // if it is small.
  if (auto ok = s.flush_group(); !ok) {
    return ok;
  }
  return s.append(std::move(group));
}

std::expected<void, Error> Writer::finish() {
  State& s = *state_;
  if (s.finished) {
    return std::unexpected(invalid("the file is already finished"));
  }
  // Set before any work, so a failed finish cannot be repeated: part of the closing bytes may be
  // out already.
  s.finished = true;
  auto ok = s.flush_group();
  if (!ok) {
    return ok;
  }
  // The column indexes, then the offset indexes, between the last row group and the footer.
  if (s.shape->props.write_column_index) {
    for (std::size_t g = 0; g < s.meta.row_groups.size(); ++g) {
      for (std::size_t l = 0; l < s.meta.row_groups[g].columns.size(); ++l) {
        if (!s.column_indexes[g][l]) {
          continue;
        }
        std::string bytes = detail::serialize_column_index(*s.column_indexes[g][l]);
        auto& cc = s.meta.row_groups[g].columns[l];
        // The position is noted before the bytes are put and goes into the metadata, which is why
        // all indexes have to be written before the footer is serialized.
        cc.column_index_offset = static_cast<std::int64_t>(s.offset);
        cc.column_index_length = static_cast<std::int32_t>(bytes.size());
        ok = s.put(bytes);
        if (!ok) {
          return ok;
        }
      }
    }
  }
  if (s.shape->props.write_offset_index) {
    for (std::size_t g = 0; g < s.meta.row_groups.size(); ++g) {
      for (std::size_t l = 0; l < s.meta.row_groups[g].columns.size(); ++l) {
        std::string bytes = detail::serialize_offset_index(s.indexes[g][l]);
        auto& cc = s.meta.row_groups[g].columns[l];
        cc.offset_index_offset = static_cast<std::int64_t>(s.offset);
        cc.offset_index_length = static_cast<std::int32_t>(bytes.size());
        ok = s.put(bytes);
        if (!ok) {
          return ok;
        }
      }
    }
  }
  s.meta.num_rows = static_cast<std::int64_t>(s.rows);
  std::string footer = detail::serialize_file_metadata(s.meta);
  ok = s.put(footer);
  if (!ok) {
    return ok;
  }
  // A reader starts at the end: it checks the magic, reads the 4-byte length before it, low byte
  // first, and goes back by that much to find the footer.
  std::string tail(4, '\0');
  auto n = static_cast<std::uint32_t>(footer.size());
  for (int i = 0; i < 4; ++i) {
    tail[static_cast<std::size_t>(i)] = static_cast<char>((n >> (8 * i)) & 0xff);
  }
  return s.put(tail + "PAR1");
}

// Includes the rows of the open group, which are not in the sink yet, so it can run ahead of
// `bytes_written`.
std::uint64_t Writer::rows_written() const { return state_->rows + state_->open->group_rows; }
std::uint64_t Writer::bytes_written() const { return state_->offset; }

}  // namespace nebrix::parquet
