/*
 * Converts Parquet metadata (footers, page headers, offset and column indexes) between Thrift
 * bytes and the program's structs. Each struct has a `Fields` table pairing a field id with a
 * member and a codec; `read_fields` and `write_fields` walk that table, and the codecs for lists
 * and nested structs call back into the same walk. Reading goes through one `In`, which carries
 * the Thrift reader, the remaining memory budget and the schema's leaf count, so codecs deep in
 * the tree share those limits. Errors do not unwind: the first failure is kept in the reader, the
 * loops stop on it, and the public parse functions turn it into an `Error` at the end.
 */
#include "platform/parquet/detail/format.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "platform/parquet/detail/thrift.hpp"

namespace nebrix::parquet::detail {
namespace {

// ---- reading, within a memory budget ----

// The Thrift reader with what a footer may still take in memory, and what the schema allows.
struct In {
  In(std::string_view bytes, const char* what_)
      : r(bytes), what(what_), total(bytes.size()), left(decode_budget(bytes.size())) {}
  // Within a budget shared with other parses, made for `shared.bytes`.
  In(std::string_view bytes, const char* what_, const SharedBudget& shared)
      : r(bytes), what(what_), total(shared.bytes), left(shared.left) {}

  ThriftReader r;
  const char* what;  // "footer", "page header", ...
  // The input size that the list count check and the budget message are measured against; with a
  // shared budget it is the size that budget was made for.
  std::uint64_t total;
  // Only goes down during a parse. Memory freed again, such as a list that a repeated field
  // replaces, is not given back.
  std::uint64_t left;
  // Empty until `SchemaList` has read the schema. While it is empty, row groups are read without a
  // check on their column count.
  std::optional<std::size_t> leaves{};  // columns per row group, once the schema is read
  // Raised only after a row group is complete, so while one is being read this is its zero-based
  // index, as the messages use it.
  std::size_t groups = 0;               // row groups read so far
  bool whole_sentence = false;          // the reason is a sentence of its own, no prefix
  bool left_out = false;                // a charge passed the budget

  // The first failure wins: once the reader has failed, a later refusal changes neither its reason
  // nor `whole_sentence`. That flag makes `parse` and `parse_file_metadata` give the reason
  // without their "bad ..." prefix.
  void refuse(std::string why) {
    if (!r.failed()) {
      whole_sentence = true;
      r.fail(std::move(why));
    }
  }
  // Takes `bytes` of decoded memory from the budget, before it is allocated.
  bool charge(std::uint64_t bytes) {
    // A charge equal to what is left still passes. A refused one leaves `left` as it was, but it
    // also fails the reader, so the parse as a whole cannot succeed.
    if (bytes <= left) {
      left -= bytes;
      return true;
    }
    left_out = true;
    // The budget is rounded up to whole MiB: one of 1 MiB and 1 byte is reported as 2 MiB.
    refuse(
        fmt::format("the {} would take more than {} MiB of memory, more than {} bytes of "
                    "metadata may use",
                    what, (decode_budget(total) + (1 << 20) - 1) >> 20, total));
    return false;
  }
};

// A string's bytes past what it holds inline.
std::uint64_t heap_bytes(std::size_t n) { return n > 15 ? n + 1 : 0; }

// Value codecs: `wire` is the field type, `read` fills a value, `write` puts one (its header
// written already).
template <typename T, TType W>
struct Int {
  using type = T;
  static constexpr TType wire = W;
  // Narrowed as the wire type's width first, so an enumeration gets a value of its own range.
  using Wide = std::conditional_t<W == TType::i64, std::int64_t,
                                  std::conditional_t<W == TType::i32, std::int32_t, std::int16_t>>;
  static void read(In& in, TType /*t*/, T& v) {
    // The cast to `Wide` drops the high bits first: for an i32 field, 4294967297 (2^32 + 1)
    // becomes 1, and for an i16 field 70000 becomes 4464. Out-of-range numbers therefore wrap and
    // do not fail.
    v = static_cast<T>(static_cast<Wide>(in.r.read_i64()));
  }
  static void write(ThriftWriter& w, T v) { w.integer(static_cast<std::int64_t>(v)); }
};
using I16 = Int<std::int16_t, TType::i16>;
using I32 = Int<std::int32_t, TType::i32>;
using I64 = Int<std::int64_t, TType::i64>;

// An enumeration stored as i32; unknown numbers are kept as their value.
template <typename E>
using Enum = Int<E, TType::i32>;

// An enumeration from 0 to `Max`; another number fails the footer with `What` and the number.
template <std::size_t N>
struct Text {
  // Implicit, so that a string literal can be written directly as a template argument. The array
  // keeps the terminating zero, which lets `text` be used as a C string in the message.
  constexpr Text(const char (&s)[N]) { std::copy_n(s, N, text); }  // NOLINT
  char text[N]{};
};
template <typename E, int Max, Text What>
struct Checked {
  using type = E;
  static constexpr TType wire = TType::i32;
  static void read(In& in, TType /*t*/, E& v) {
    auto n = in.r.read_i32();
    if (n < 0 || n > Max) {
      // The number is still stored below, but the reader has failed by then, so the struct holding
      // it is not returned to the caller.
      in.r.fail(What.text + std::to_string(n));
    }
    v = static_cast<E>(n);
  }
  static void write(ThriftWriter& w, E v) { w.integer(static_cast<std::int64_t>(v)); }
};

// An annotation we do not know is left off, not refused.
template <typename E, int Max>
struct Lenient {
  using type = std::optional<E>;
  static constexpr TType wire = TType::i32;
  static void read(In& in, TType /*t*/, std::optional<E>& v) {
    auto n = in.r.read_i32();
    // `v` is the optional member itself, not a fresh value, because `read_one` does not emplace
    // when the member's type equals the codec's. An unknown number thus leaves it empty, and the
    // field counts as absent.
    if (n >= 0 && n <= Max) {
      v = static_cast<E>(n);
    }
  }
  static void write(ThriftWriter& w, const std::optional<E>& v) {
    // Needs a value; `write_one` tests for presence before it gets here.
    w.integer(static_cast<std::int64_t>(*v));
  }
};

struct Byte {
  using type = std::int32_t;
  static constexpr TType wire = TType::byte;
  static void read(In& in, TType /*t*/, std::int32_t& v) {
    // Going through uint8_t keeps the value from 0 to 255: the byte 0xC8 reads as 200, not -56.
    // Writing casts back to the same bits.
    v = static_cast<std::uint8_t>(in.r.read_byte());
  }
  static void write(ThriftWriter& w, std::int32_t v) { w.byte(static_cast<std::int8_t>(v)); }
};

// A boolean field is its type alone; in a list it is a byte.
struct Bool {
  using type = bool;
  static constexpr TType wire = TType::bool_true;
  static void read(In& in, TType t, bool& v) {
    // `TType::list` is no real element type here; it is how `List` tells the codec that it is
    // reading an element, where the value is a byte of its own and not part of the field header.
    v = t == TType::list ? in.r.read_list_bool() : in.r.read_bool(t);
  }
  static TType wire_of(bool v) { return v ? TType::bool_true : TType::bool_false; }
  // Used for list elements only. For a field, `write_one` puts the value into the header through
  // `wire_of` and writes nothing after it.
  static void write(ThriftWriter& w, bool v) { w.list_bool(v); }
};

struct Bin {
  using type = std::string;
  static constexpr TType wire = TType::binary;
  static void read(In& in, TType /*t*/, std::string& v) {
    v = in.r.read_binary();
    // Charged once the length is known. Up to 15 bytes cost nothing, as they fit inside the string
    // object; 16 bytes cost 17, the terminating zero included.
    in.charge(heap_bytes(v.size()));
  }
  static void write(ThriftWriter& w, const std::string& v) { w.binary(v); }
};

// A present field of any type (the encryption parts we do not read).
struct Mark {
  using type = bool;
  // Stands for "any type" in `read_one`, so the field is noticed whatever it holds. Its content is
  // skipped, and only the fact that it was there is kept.
  static constexpr TType wire = TType::stop;  // any
  static void read(In& in, TType t, bool& v) {
    v = true;
    in.r.skip(t);
  }
  static void write(ThriftWriter& /*w*/, bool /*v*/) {}
};

// A member of a struct: its id, where it lives, how it is coded, and whether it is written.
enum class Use : std::uint8_t { both, read_only };

template <typename S, typename M, typename C>
struct Field {
  std::int16_t id;
  M S::* member;
  Use use = Use::both;
  // Replaces the presence test and does not add to it. For an optional member the function must
  // itself make sure there is a value, because `write_one` dereferences it when this returns true.
  bool (*when)(const S&) = nullptr;  // written only where this holds; by default when present
};

// Only the codec has to be named at the call; the struct and member types are deduced from the
// member pointer.
template <typename C, typename S, typename M>
constexpr Field<S, M, C> field(std::int16_t id, M S::* member, Use use = Use::both,
                               bool (*when)(const S&) = nullptr) {
  return {id, member, use, when};
}

template <typename T>
struct IsOptional : std::false_type {};
template <typename T>
struct IsOptional<std::optional<T>> : std::true_type {};

// Each struct's fields, in id order; `after` (where given) completes or checks a read struct.
template <typename S>
struct Fields;

// Declared ahead because `Struct` calls these while they in turn walk tables that hold `Struct`
// codecs, which is how nesting of any depth works.
template <typename T>
void read_struct(In& in, T& s);
template <typename T>
void write_struct(ThriftWriter& w, const T& s);

template <typename S>
struct Struct {
  using type = S;
  static constexpr TType wire = TType::structure;
  static void read(In& in, TType /*t*/, S& s) { read_struct(in, s); }
  static void write(ThriftWriter& w, const S& s) { write_struct(w, s); }
};

// A list; its count is checked against the bytes left and charged to the budget before the
// list grows.
template <typename C>
struct List {
  using type = std::vector<typename C::type>;
  static constexpr TType wire = TType::list;
  static constexpr bool fits(TType el) {
    // Integers of the three widths share one varint encoding in Thrift's compact protocol, so a
    // list of i32 may be read where i64 is expected. A boolean list may be declared with either
    // boolean type.
    if (C::wire == TType::i16 || C::wire == TType::i32 || C::wire == TType::i64) {
      return el == TType::i16 || el == TType::i32 || el == TType::i64;
    }
    return el == C::wire || (C::wire == TType::bool_true && el == TType::bool_false);
  }
  static void read(In& in, TType /*t*/, type& v) { read_counted(in, v, std::nullopt, 1); }
  // `want`: the count the schema sets; `least`: the bytes an element takes at the least.
  static void read_counted(In& in, type& v, std::optional<std::size_t> want, std::size_t least) {
    TType el{};
    std::size_t n = in.r.read_list_header(el);
    // The element type of an empty list is not looked at, since there is nothing to decode with
    // it.
    if (n > 0 && !fits(el)) {
      in.r.fail("unexpected list element type in metadata");
      return;
    }
    // Dividing the bytes left, rather than multiplying the count, avoids overflow with a huge
    // count. With 100 bytes left and at least 6 per element, 16 elements pass and 17 fail.
    if (n > (in.total - in.r.position()) / least) {
      in.r.fail("a list in the metadata is longer than its bytes");
      return;
    }
    if (want && n != *want) {
      in.refuse(
          fmt::format("row group {} has {} columns where the schema has {}", in.groups, n, *want));
      return;
    }
    // Covers the elements themselves, before `reserve` allocates them. What they hold on the heap
    // is charged by their own codecs as they are read.
    if (!in.charge(n * sizeof(typename C::type))) {
      return;
    }
    // A field that occurs twice replaces the earlier list and does not extend it.
    v.clear();
    v.reserve(n);
    for (std::size_t i = 0; i < n && !in.r.failed(); ++i) {
      // The element is built in place and filled by reference. After a failure the list may be
      // shorter than `n`, its last element half read.
      C::read(in, TType::list, v.emplace_back());
    }
  }
  static void write(ThriftWriter& w, const type& v) {
    w.list(C::wire, v.size());
    for (const auto& e : v) {
      C::write(w, e);
    }
  }
};

// An empty struct of a union: the field id set, read and written as a number.
template <typename T>
struct Tag {
  using type = T;
  static constexpr TType wire = TType::structure;
  static void read(In& in, TType /*t*/, T& v) {
    // Stays 0 if the union is empty, and `from_tag` decides what that means. If several fields are
    // set, the last one counts.
    std::int16_t tag = 0;
    in.r.begin_struct();
    std::int16_t id = 0;
    TType t{};
    while (in.r.next_field(id, t)) {
      tag = id;
      in.r.skip(t);
    }
    in.r.end_struct();
    v = T::from_tag(tag);
  }
  static void write(ThriftWriter& w, const T& v) {
    w.begin_struct();
    w.field(v.tag(), TType::structure);
    w.begin_struct();
    w.end_struct();
    w.end_struct();
  }
};

// TimeUnit: MILLIS 1, MICROS 2, NANOS 3. A column order: TYPE_ORDER 1, the only one.
struct UnitTag {
  TimeUnit unit = TimeUnit::millis;
  static UnitTag from_tag(std::int16_t t) {
    // Any tag other than 2 or 3, an empty union's 0 included, falls back to milliseconds.
    return {t == 2 ? TimeUnit::micros : t == 3 ? TimeUnit::nanos : TimeUnit::millis};
  }
  // The inverse of `from_tag` only while `TimeUnit` numbers millis, micros and nanos as 0, 1 and
  // 2; reordering the enumeration would change what is written.
  std::int16_t tag() const { return static_cast<std::int16_t>(static_cast<int>(unit) + 1); }
};
struct OrderTag {
  bool type_order = false;
  static OrderTag from_tag(std::int16_t t) { return {t == 1}; }
  std::int16_t tag() const { return 1; }
};

// Returns whether the id belongs to `f`, not whether a value was stored. A field with the right id
// but the wrong type is skipped and still returns true; otherwise the caller would skip it a
// second time and lose its place in the stream.
template <typename S, typename M, typename C>
bool read_one(In& in, std::int16_t id, TType t, S& s, const Field<S, M, C>& f) {
  if (id != f.id) {
    return false;
  }
  bool fits = C::wire == TType::stop || t == C::wire ||
              (C::wire == TType::bool_true && t == TType::bool_false);
  if (!fits) {
    in.r.skip(t);
  } else if constexpr (IsOptional<M>::value && !std::is_same_v<M, typename C::type>) {
    // `emplace` starts from a default value, so a repeated optional field does not keep parts of
    // its first occurrence.
    C::read(in, t, (s.*f.member).emplace());
  } else {
    C::read(in, t, s.*f.member);
  }
  return true;
}

template <typename S, typename M, typename C>
void write_one(ThriftWriter& w, const S& s, const Field<S, M, C>& f) {
  const M& v = s.*f.member;
  bool present = true;
  if constexpr (IsOptional<M>::value) {
    present = v.has_value();
  }
  if (f.use == Use::read_only || (f.when ? !f.when(s) : !present)) {
    return;
  }
  // Picks the optional or its content at compile time and returns a reference, so strings and
  // lists are not copied. `Lenient` takes the optional itself, as its own type is one.
  const auto& value = [&]() -> const auto& {
    if constexpr (IsOptional<M>::value && !std::is_same_v<M, typename C::type>) {
      return *v;
    } else {
      return v;
    }
  }();
  if constexpr (std::is_same_v<C, Bool>) {
    w.field(f.id, Bool::wire_of(value));
  } else {
    w.field(f.id, C::wire);
    C::write(w, value);
  }
}

struct SkipOthers {
  void operator()(In& in, std::int16_t /*id*/, TType t) const { in.r.skip(t); }
};

// Fields the table does not name go to `other` (skipped by default).
template <typename S, typename Table, typename Other = SkipOthers>
void read_fields(In& in, S& s, const Table& table, Other other = {}) {
  in.r.begin_struct();
  std::int16_t id = 0;
  TType t{};
  while (in.r.next_field(id, t)) {
    // The fold stops at the first field that claims the id, so a value is consumed exactly once.
    // If no field claims it, `other` must consume it, or the next header would be read from the
    // middle of a value.
    bool known =
        std::apply([&](const auto&... f) { return (read_one(in, id, t, s, f) || ...); }, table);
    if (!known) {
      other(in, id, t);
    }
  }
  in.r.end_struct();
}

template <typename S, typename Table>
void write_fields(ThriftWriter& w, const S& s, const Table& table) {
  // Writes in table order and, unlike `read_fields`, does not open or close the struct; the caller
  // does. `Logical` relies on this to write only the fields of one part.
  std::apply([&](const auto&... f) { (write_one(w, s, f), ...); }, table);
}

template <typename T>
void read_struct(In& in, T& s) {
  read_fields(in, s, Fields<T>::all);
  // `after` is optional for a table. It also runs when the read has failed, so it must cope with a
  // half-filled struct.
  if constexpr (requires { Fields<T>::after(in, s); }) {
    Fields<T>::after(in, s);
  }
}

template <typename T>
void write_struct(ThriftWriter& w, const T& s) {
  w.begin_struct();
  write_fields(w, s, Fields<T>::all);
  w.end_struct();
}

// The member is a template argument because `Field::when` is a plain function pointer and cannot
// carry any state.
template <auto M, typename S>
bool not_empty(const S& s) {
  return !(s.*M).empty();
}

// ---- the structures ----

template <>
struct Fields<KeyValue> {
  static constexpr auto all =
      std::make_tuple(field<Bin>(1, &KeyValue::key), field<Bin>(2, &KeyValue::value));
};

template <>
struct Fields<Statistics> {
  using S = Statistics;
  static constexpr auto all = std::make_tuple(
      field<Bin>(1, &S::max), field<Bin>(2, &S::min), field<I64>(3, &S::null_count),
      field<I64>(4, &S::distinct_count), field<Bin>(5, &S::max_value), field<Bin>(6, &S::min_value),
      field<Bool>(7, &S::is_max_value_exact), field<Bool>(8, &S::is_min_value_exact));
};

// LogicalType is a union of structs; the members with fields read them into the one record.
struct LogicalPart {
  std::int16_t id;
  LogicalType::Kind kind;
  int part;  // 0: an empty struct, 1: decimal, 2: time and timestamp, 3: integer
};
// Ids must stay unique, as the reader would otherwise take the last match and the writer would
// write each one. An id not listed, such as 9, reads as unrecognised.
constexpr std::array<LogicalPart, 17> logical_parts{{
    {1, LogicalType::Kind::string, 0},
    {2, LogicalType::Kind::map, 0},
    {3, LogicalType::Kind::list, 0},
    {4, LogicalType::Kind::enumeration, 0},
    {5, LogicalType::Kind::decimal, 1},
    {6, LogicalType::Kind::date, 0},
    {7, LogicalType::Kind::time, 2},
    {8, LogicalType::Kind::timestamp, 2},
    {10, LogicalType::Kind::integer, 3},
    {11, LogicalType::Kind::unknown, 0},
    {12, LogicalType::Kind::json, 0},
    {13, LogicalType::Kind::bson, 0},
    {14, LogicalType::Kind::uuid, 0},
    {15, LogicalType::Kind::float16, 0},
    {16, LogicalType::Kind::variant, 0},
    {17, LogicalType::Kind::geometry, 0},
    {18, LogicalType::Kind::geography, 0},
}};

// The time unit as a member of LogicalType, through its union tag.
struct Unit {
  using type = TimeUnit;
  static constexpr TType wire = TType::structure;
  static void read(In& in, TType t, TimeUnit& v) {
    UnitTag u;
    Tag<UnitTag>::read(in, t, u);
    v = u.unit;
  }
  static void write(ThriftWriter& w, TimeUnit v) { Tag<UnitTag>::write(w, UnitTag{v}); }
};

using LT = LogicalType;
// These tables point into `LogicalType` itself, so the fields of a nested struct land in the same
// record as the kind, with no struct of their own.
constexpr auto decimal_part =
    std::make_tuple(field<I32>(1, &LT::scale), field<I32>(2, &LT::precision));
constexpr auto time_part = std::make_tuple(field<Bool>(1, &LT::utc), field<Unit>(2, &LT::unit));
constexpr auto integer_part =
    std::make_tuple(field<Byte>(1, &LT::bit_width), field<Bool>(2, &LT::is_signed));

template <typename F>
void with_part(int part, F&& f) {
  // The tables have different types, so they are handed to a generic callable and not returned.
  // The empty tuple makes a read skip every field and a write put none.
  switch (part) {
    case 1:
      f(decimal_part);
      break;
    case 2:
      f(time_part);
      break;
    case 3:
      f(integer_part);
      break;
    default:
      f(std::tuple<>{});
  }
}

struct Logical {
  using type = LogicalType;
  static constexpr TType wire = TType::structure;
  static void read(In& in, TType /*t*/, LogicalType& lt) {
    // What remains if the union is empty or holds no struct.
    lt.kind = LogicalType::Kind::unrecognised;
    in.r.begin_struct();
    std::int16_t id = 0;
    TType t{};
    while (in.r.next_field(id, t)) {
      const LogicalPart* p = nullptr;
      for (const auto& c : logical_parts) {
        p = c.id == id ? &c : p;
      }
      if (t != TType::structure) {
        in.r.skip(t);
        continue;
      }
      lt.kind = p ? p->kind : LogicalType::Kind::unrecognised;
      // Read even for an unrecognised member: the empty table skips its fields, which leaves the
      // reader at the end of that struct.
      with_part(p ? p->part : 0, [&](const auto& table) { read_fields(in, lt, table); });
    }
    in.r.end_struct();
  }
  static void write(ThriftWriter& w, const LogicalType& lt) {
    w.begin_struct();
    for (const auto& p : logical_parts) {
      // An unrecognised kind matches no row and would give an empty union; `logical_written` keeps
      // such a value from being written as a field at all.
      if (p.kind != lt.kind) {
        continue;
      }
      w.field(p.id, TType::structure);
      w.begin_struct();
      with_part(p.part, [&](const auto& table) { write_fields(w, lt, table); });
      w.end_struct();
    }
    w.end_struct();
  }
};

// The logical type a legacy annotation stands for, as readers of the format derive it.
struct Legacy {
  LogicalType::Kind kind;
  int bits = 0;  // integers: the width; time and timestamp: 1 millis, 2 micros
  bool is_signed = false;
};
// Indexed by the number of the `ConvertedType`, so the order is fixed. For example, 16 gives a
// signed 16-bit integer and 10 a timestamp in microseconds.
constexpr std::array<Legacy, 22> legacy{{
    {LogicalType::Kind::string},
    {LogicalType::Kind::map},
    {LogicalType::Kind::unrecognised},
    {LogicalType::Kind::list},
    {LogicalType::Kind::enumeration},
    {LogicalType::Kind::decimal},
    {LogicalType::Kind::date},
    {LogicalType::Kind::time, 1},
    {LogicalType::Kind::time, 2},
    {LogicalType::Kind::timestamp, 1},
    {LogicalType::Kind::timestamp, 2},
    {LogicalType::Kind::integer, 8},
    {LogicalType::Kind::integer, 16},
    {LogicalType::Kind::integer, 32},
    {LogicalType::Kind::integer, 64},
    {LogicalType::Kind::integer, 8, true},
    {LogicalType::Kind::integer, 16, true},
    {LogicalType::Kind::integer, 32, true},
    {LogicalType::Kind::integer, 64, true},
    {LogicalType::Kind::json},
    {LogicalType::Kind::bson},
    {LogicalType::Kind::unrecognised},
}};

std::optional<LogicalType> from_converted(ConvertedType c, const SchemaElement& e) {
  using K = LogicalType::Kind;
  // `Lenient<ConvertedType, 21>` lets only 0 to 21 through, which matches the 22 rows. If one
  // changes, the other must too, or `at` throws.
  const Legacy& l = legacy.at(static_cast<std::size_t>(c));
  if (l.kind == K::unrecognised) {
    return std::nullopt;  // MAP_KEY_VALUE and INTERVAL have no logical type
  }
  LogicalType lt;
  lt.kind = l.kind;
  if (l.kind == K::decimal) {
    // Legacy decimals keep precision and scale on the schema element, not in the annotation; a
    // missing one becomes 0.
    lt.precision = e.precision.value_or(0);
    lt.scale = e.scale.value_or(0);
  } else if (l.kind == K::time || l.kind == K::timestamp) {
    lt.utc = true;
    lt.unit = l.bits == 1 ? TimeUnit::millis : TimeUnit::micros;
  } else if (l.kind == K::integer) {
    lt.bit_width = l.bits;
    lt.is_signed = l.is_signed;
  }
  return lt;
}

// An element without a physical type writes its count even when it is 0; one with a type writes it
// only when it is above 0.
bool children_written(const SchemaElement& e) { return e.num_children > 0 || !e.type; }
bool logical_written(const SchemaElement& e) {
  return e.logical_type && e.logical_type->kind != LogicalType::Kind::unrecognised;
}

template <>
struct Fields<SchemaElement> {
  using S = SchemaElement;
  static constexpr auto all = std::make_tuple(
      field<Checked<PhysicalType, 7, "unknown physical type ">>(1, &S::type),
      field<I32>(2, &S::type_length),
      field<Checked<Repetition, 2, "unknown repetition ">>(3, &S::repetition),
      field<Bin>(4, &S::name), field<I32>(5, &S::num_children, Use::both, children_written),
      field<Lenient<ConvertedType, 21>>(6, &S::converted_type), field<I32>(7, &S::scale),
      field<I32>(8, &S::precision), field<I32>(9, &S::field_id),
      field<Logical>(10, &S::logical_type, Use::both, logical_written));
  static void after(In& /*in*/, S& e) {
    // This has to wait for the whole element: the annotation is field 6, but a decimal also needs
    // scale and precision from fields 7 and 8. A logical type that was read takes precedence, even
    // an unrecognised one.
    if (!e.logical_type && e.converted_type) {
      e.logical_type = from_converted(*e.converted_type, e);
    }
  }
};

template <>
struct Fields<PageEncodingStats> {
  using S = PageEncodingStats;
  static constexpr auto all =
      std::make_tuple(field<Enum<PageType>>(1, &S::page_type),
                      field<Enum<Encoding>>(2, &S::encoding), field<I32>(3, &S::count));
};

template <>
struct Fields<ColumnMetaData> {
  using S = ColumnMetaData;
  static constexpr auto ro = Use::read_only;
  // The fields marked `ro` are read but dropped on writing, so metadata that is parsed and
  // serialised again no longer has them.
  static constexpr auto all = std::make_tuple(
      field<Checked<PhysicalType, 7, "unknown physical type ">>(1, &S::type),
      field<List<Enum<Encoding>>>(2, &S::encodings), field<List<Bin>>(3, &S::path_in_schema),
      field<Checked<Codec, 7, "unknown compression codec ">>(4, &S::codec),
      field<I64>(5, &S::num_values), field<I64>(6, &S::total_uncompressed_size),
      field<I64>(7, &S::total_compressed_size),
      field<List<Struct<KeyValue>>>(8, &S::key_value_metadata, Use::both,
                                    not_empty<&S::key_value_metadata>),
      field<I64>(9, &S::data_page_offset), field<I64>(10, &S::index_page_offset, ro),
      field<I64>(11, &S::dictionary_page_offset), field<Struct<Statistics>>(12, &S::statistics),
      field<List<Struct<PageEncodingStats>>>(13, &S::encoding_stats, ro),
      field<I64>(14, &S::bloom_filter_offset, ro), field<I32>(15, &S::bloom_filter_length, ro));
};

template <>
struct Fields<ColumnChunk> {
  using S = ColumnChunk;
  static constexpr auto ro = Use::read_only;
  // Fields 8 and 9 set the same flag: either one marks the chunk as encrypted, and neither is
  // written back.
  static constexpr auto all = std::make_tuple(
      field<Bin>(1, &S::file_path, ro), field<I64>(2, &S::file_offset),
      field<Struct<ColumnMetaData>>(3, &S::meta_data), field<I64>(4, &S::offset_index_offset),
      field<I32>(5, &S::offset_index_length), field<I64>(6, &S::column_index_offset),
      field<I32>(7, &S::column_index_length), field<Mark>(8, &S::encrypted, ro),
      field<Mark>(9, &S::encrypted, ro));
};

// A row group's chunks: as many as the schema has leaves, checked before the list grows.
struct Columns {
  using type = std::vector<ColumnChunk>;
  static constexpr TType wire = TType::list;
  static void read(In& in, TType /*t*/, type& v) {
    // Passing the schema's count lets a wrong number of columns be refused from the list header
    // alone, before any chunk is charged or read.
    List<Struct<ColumnChunk>>::read_counted(in, v, in.leaves, 1);
  }
  static void write(ThriftWriter& w, const type& v) { List<Struct<ColumnChunk>>::write(w, v); }
};

template <>
struct Fields<RowGroup> {
  using S = RowGroup;
  static constexpr auto all =
      std::make_tuple(field<Columns>(1, &S::columns), field<I64>(2, &S::total_byte_size),
                      field<I64>(3, &S::num_rows), field<I64>(5, &S::file_offset),
                      field<I64>(6, &S::total_compressed_size), field<I16>(7, &S::ordinal));
  static void after(In& in, S& g) {
    // Catches a row group with no columns field at all, where `Columns::read` never ran and the
    // list is still empty.
    if (in.leaves && g.columns.size() != *in.leaves) {
      in.refuse(fmt::format("row group {} has {} columns where the schema has {}", in.groups,
                            g.columns.size(), *in.leaves));
    }
    ++in.groups;
  }
};

// The schema list; its leaves (elements without children) fix the columns of every row group.
struct SchemaList {
  using type = std::vector<SchemaElement>;
  static constexpr TType wire = TType::list;
  static void read(In& in, TType t, type& v) {
    List<Struct<SchemaElement>>::read(in, t, v);
    std::size_t leaves = 0;
    // Element 0 is the root and is not counted. A root, a group of two leaves and one more leaf
    // make five elements and three leaves.
    for (std::size_t i = 1; i < v.size(); ++i) {
      leaves += v[i].num_children == 0 ? 1 : 0;
    }
    in.leaves = leaves;
  }
  static void write(ThriftWriter& w, const type& v) { List<Struct<SchemaElement>>::write(w, v); }
};

// A row group holds one chunk per leaf, a byte each at least, so the bytes left bound the count.
struct RowGroups {
  using type = std::vector<RowGroup>;
  static constexpr TType wire = TType::list;
  static void read(In& in, TType /*t*/, type& v) {
    // The 1 is the row group's own end byte. With 1000 leaves and 10000 bytes left, at most 10000
    // / 1001 = 9 row groups are accepted, before memory for them is charged.
    List<Struct<RowGroup>>::read_counted(in, v, std::nullopt, 1 + in.leaves.value_or(0));
  }
  static void write(ThriftWriter& w, const type& v) { List<Struct<RowGroup>>::write(w, v); }
};

struct Orders {
  using type = std::vector<bool>;
  static constexpr TType wire = TType::list;
  static void read(In& in, TType t, type& v) {
    std::vector<OrderTag> tags;
    List<Tag<OrderTag>>::read(in, t, tags);
    for (const auto& o : tags) {
      v.push_back(o.type_order);
    }
  }
  static void write(ThriftWriter& w, const type& v) {
    // Only the length of `v` matters here: each column is written with tag 1, whatever its flag.
    List<Tag<OrderTag>>::write(w, std::vector<OrderTag>(v.size()));
  }
};

template <>
struct Fields<FileMetaData> {
  using S = FileMetaData;
  // The schema must stay ahead of the row groups, since the table sets the order of writing and a
  // reader can check column counts only once it knows the leaves.
  static constexpr auto all =
      std::make_tuple(field<I32>(1, &S::version), field<SchemaList>(2, &S::schema),
                      field<I64>(3, &S::num_rows), field<RowGroups>(4, &S::row_groups),
                      field<List<Struct<KeyValue>>>(5, &S::key_value_metadata, Use::both,
                                                    not_empty<&S::key_value_metadata>),
                      field<Bin>(6, &S::created_by),
                      field<Orders>(7, &S::column_orders, Use::both, not_empty<&S::column_orders>));
};

template <>
struct Fields<DataPageHeader> {
  using S = DataPageHeader;
  static constexpr auto all = std::make_tuple(
      field<I32>(1, &S::num_values), field<I32>(2, &S::encoding),
      field<I32>(3, &S::definition_level_encoding), field<I32>(4, &S::repetition_level_encoding));
};

template <>
struct Fields<DictionaryPageHeader> {
  using S = DictionaryPageHeader;
  static constexpr auto all =
      std::make_tuple(field<I32>(1, &S::num_values), field<I32>(2, &S::encoding));
};

template <>
struct Fields<DataPageHeaderV2> {
  using S = DataPageHeaderV2;
  static constexpr auto all = std::make_tuple(
      field<I32>(1, &S::num_values), field<I32>(2, &S::num_nulls), field<I32>(3, &S::num_rows),
      field<I32>(4, &S::encoding), field<I32>(5, &S::definition_levels_byte_length),
      field<I32>(6, &S::repetition_levels_byte_length), field<Bool>(7, &S::is_compressed));
};

template <>
struct Fields<PageHeader> {
  using S = PageHeader;
  // The page type and the encodings are plain integers here, so an unknown number does not fail
  // the header and is left for the caller to judge. Ids missing from the table, such as 4 and 6,
  // are skipped.
  static constexpr auto all = std::make_tuple(
      field<I32>(1, &S::type), field<I32>(2, &S::uncompressed_page_size),
      field<I32>(3, &S::compressed_page_size), field<Struct<DataPageHeader>>(5, &S::data),
      field<Struct<DictionaryPageHeader>>(7, &S::dictionary),
      field<Struct<DataPageHeaderV2>>(8, &S::data_v2, Use::read_only));
};

template <>
struct Fields<PageLocation> {
  using S = PageLocation;
  static constexpr auto all =
      std::make_tuple(field<I64>(1, &S::offset), field<I32>(2, &S::compressed_page_size),
                      field<I64>(3, &S::first_row_index));
};

template <>
struct Fields<OffsetIndex> {
  static constexpr auto all =
      std::make_tuple(field<List<Struct<PageLocation>>>(1, &OffsetIndex::page_locations));
};

// null_pages is a vector<bool>, read element by element.
struct NullPages {
  using type = std::vector<bool>;
  static constexpr TType wire = TType::list;
  // A `vector<bool>` hands out proxies and not `bool&`, which `List<Bool>` would need to fill its
  // elements, so the values are appended one at a time.
  static void read(In& in, TType /*t*/, type& v) {
    TType el{};
    std::size_t n = in.r.read_list_header(el);
    for (std::size_t i = 0; i < n && !in.r.failed(); ++i) {
      v.push_back(in.r.read_list_bool());
    }
  }
  static void write(ThriftWriter& w, const type& v) {
    w.list(TType::bool_true, v.size());
    for (bool b : v) {
      w.list_bool(b);
    }
  }
};

template <>
struct Fields<ColumnIndex> {
  using S = ColumnIndex;
  static constexpr auto all = std::make_tuple(
      field<NullPages>(1, &S::null_pages), field<List<Bin>>(2, &S::min_values),
      field<List<Bin>>(3, &S::max_values), field<Enum<BoundaryOrder>>(4, &S::boundary_order),
      field<List<I64>>(5, &S::null_counts));
};

template <typename T>
std::expected<T, Error> parse(std::string_view bytes, ErrorKind kind, std::string_view what,
                              SharedBudget* shared) {
  // Without `shared`, the index gets a budget derived from its own size; with it, the parse starts
  // from what earlier ones left over.
  In in = shared != nullptr ? In(bytes, "page index", *shared) : In(bytes, "page index");
  T out;
  read_struct(in, out);
  if (shared != nullptr) {
    // Written back before the failure check, so memory charged by a failed parse counts against
    // the ones that follow. `refused` stays set once a charge has been turned down.
    shared->left = in.left;
    shared->refused = shared->refused || in.left_out;
  }
  if (in.r.failed()) {
    return std::unexpected(make_error(
        kind, in.whole_sentence ? in.r.reason() : std::string(what) + ": " + in.r.reason()));
  }
  return out;
}

template <typename T>
std::string serialize(const T& value) {
  ThriftWriter w;
  write_struct(w, value);
  return std::move(w.out());
}

}  // namespace

// Grows linearly with the input, on top of a fixed floor that leaves small inputs room for structs
// far larger than their encoded bytes.
std::uint64_t decode_budget(std::uint64_t bytes) {
  return decode_bytes_per_byte * bytes + decode_bytes_floor;
}

std::expected<PageHeader, Error> parse_page_header(std::string_view bytes, std::size_t& consumed) {
  In in(bytes, "page header");
  PageHeader h;
  read_struct(in, h);
  if (in.r.failed()) {
    return std::unexpected(make_error(ErrorKind::corrupt, "bad page header: " + in.r.reason()));
  }
  // Set only on success. It tells the caller how many bytes the header took, so `bytes` may run on
  // past its end.
  consumed = in.r.position();
  return h;
}

// `data_v2` is read-only in the table, so a header that carries one is written without it.
std::string serialize_page_header(const PageHeader& header) { return serialize(header); }

std::expected<FileMetaData, Error> parse_file_metadata(std::string_view bytes) {
  In in(bytes, "footer");
  FileMetaData m;
  bool encrypted = false;
  // Field 8 is the encryption algorithm of a file with a plaintext footer.
  read_fields(in, m, Fields<FileMetaData>::all, [&](In& i, std::int16_t id, TType t) {
    // Reached only for ids the table does not name, so giving field 8 an entry in
    // `Fields<FileMetaData>` would silently end this detection. As `read_fields` is called
    // directly, an `after` in that table would not run here either.
    encrypted = encrypted || id == 8;
    i.r.skip(t);
  });
  if (in.r.failed()) {
    return std::unexpected(
        make_error(ErrorKind::not_parquet,
                   in.whole_sentence ? in.r.reason() : "bad footer: " + in.r.reason()));
  }
  // Tested after the reader's own failure, so a damaged footer is reported as damaged even if
  // field 8 was seen.
  if (encrypted) {
    return std::unexpected(make_error(ErrorKind::not_parquet, "encrypted files are not supported"));
  }
  return m;
}

// Not an exact inverse of `parse_file_metadata`: read-only fields and unknown ids are gone, while
// a logical type derived from a legacy annotation is now written as field 10.
std::string serialize_file_metadata(const FileMetaData& meta) { return serialize(meta); }

std::expected<OffsetIndex, Error> parse_offset_index(std::string_view bytes, SharedBudget* shared) {
  return parse<OffsetIndex>(bytes, ErrorKind::not_parquet, "bad offset index", shared);
}

std::string serialize_offset_index(const OffsetIndex& index) { return serialize(index); }

std::expected<ColumnIndex, Error> parse_column_index(std::string_view bytes, SharedBudget* shared) {
  return parse<ColumnIndex>(bytes, ErrorKind::not_parquet, "bad column index", shared);
}

std::string serialize_column_index(const ColumnIndex& index) { return serialize(index); }

}  // namespace nebrix::parquet::detail
