#pragma once
// Value and level encodings. Decoders take the exact bytes of one stream, check every length
// against them and append to the output; they fail (kind corrupt) rather than read past the end.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/parquet/block_pool.hpp"
#include "platform/parquet/error.hpp"
#include "platform/parquet/metadata.hpp"

namespace nebrix::parquet::detail {

struct View;

// Dense values of one physical type, as decoded from pages: BOOLEAN, INT32 (sign-extended),
// INT64 and INT96 (as nanoseconds since the epoch) in `ints`; FLOAT and DOUBLE in `floats`;
// BYTE_ARRAY and FIXED_LEN_BYTE_ARRAY as `offsets` (one more than the values) into `bytes`.
// Held in the columnar model's containers, so an array takes them over without a copy.
struct PhysicalValues {
  columnar::PoolVector<std::int64_t> ints{};
  columnar::PoolVector<double> floats{};
  columnar::PoolVector<std::int64_t> offsets{0};
  columnar::PoolString bytes{};

  std::size_t size(PhysicalType t) const;
  View view() const;
};

// Dense values read where they lie: a `PhysicalValues`, or slots of an array in the physical
// form already. Byte values lie at `offsets` into `bytes`, or `width` bytes each when it is set.
struct View {
  std::span<const std::int64_t> ints{};
  std::span<const double> floats{};
  std::span<const std::int64_t> offsets{};
  std::string_view bytes{};
  std::size_t width = 0;

  std::string_view value(std::size_t i) const {
    if (width > 0) {
      return bytes.substr(i * width, width);
    }
    const auto b = static_cast<std::size_t>(offsets[i]);
    return bytes.substr(b, static_cast<std::size_t>(offsets[i + 1]) - b);
  }
};

inline View PhysicalValues::view() const { return View{ints, floats, offsets, bytes, 0}; }

// Most value bytes one page may expand to (DELTA_BYTE_ARRAY prefixes, dictionary lookups).
inline constexpr std::size_t max_decoded_page_bytes = std::size_t{256} << 20;

int bit_width_of(std::uint64_t max_value);
// The bytes of one PLAIN value of a fixed width: 0 for BYTE_ARRAY (a length before each) and
// BOOLEAN (bits); FIXED_LEN_BYTE_ARRAY's `type_length` as it stands.
int width_of(PhysicalType type, std::int32_t type_length);

// Levels and dictionary indices as a read holds them.
using Levels = columnar::PoolVector<std::int32_t>;

// The runs of an RLE / bit-packed hybrid stream (no length prefix) that hold its first `count`
// values of `bit_width` bits, read alike by every reader of levels and dictionary indices:
// - a run header is a ULEB128 of a 32-bit number: at most 5 bytes, padded or not;
// - a repeated run's value takes (bit_width + 7) / 8 bytes, and its length may pass `count`;
// - a bit-packed run needs the bytes of the values taken from it, not of its whole last group;
// - with bit width 0, the data's end leaves the remaining values 0.
// `repeat(value, n)` takes `n` copies of `value`; `packed(bytes, left, n)` takes the first `n`
// values packed at `bytes`, of which `left` bytes lie in the data (at least the `n` values').
// Both return std::expected<void, Error>, and their error ends the walk. Runs of no values are
// passed over. Errors (kind corrupt) say which part of the stream is missing.
template <class Repeat, class Packed>
std::expected<void, Error> walk_hybrid(std::string_view data, int bit_width, std::size_t count,
                                       Repeat&& repeat, Packed&& packed) {
  auto fail = [](const char* what) {
    return std::unexpected(make_error(ErrorKind::corrupt, what));
  };
  if (bit_width < 0 || bit_width > 32) {
    return fail("RLE bit width past 32");
  }
  const auto* p = reinterpret_cast<const std::uint8_t*>(data.data());
  const std::size_t n = data.size();
  const auto value_bytes = static_cast<std::size_t>(bit_width + 7) / 8;
  const auto width = static_cast<std::uint64_t>(bit_width);
  std::size_t at = 0;
  std::size_t need = count;
  while (need > 0) {
    if (at == n && bit_width == 0) {
      return repeat(std::uint32_t{0}, need);
    }
    std::uint64_t header = 0;
    for (int shift = 0;; shift += 7) {
      if (at == n) {
        return fail("RLE data ends before its values");
      }
      if (shift > 28) {
        return fail("an RLE run header is past 32 bits");
      }
      const std::uint8_t b = p[at++];
      header |= static_cast<std::uint64_t>(b & 0x7f) << shift;
      if ((b & 0x80) == 0) {
        break;
      }
    }
    if (header > 0xffffffffULL) {
      return fail("an RLE run header is past 32 bits");
    }
    if ((header & 1) == 0) {
      if (n - at < value_bytes) {
        return fail("RLE run is cut off");
      }
      std::uint32_t v = 0;
      for (std::size_t i = 0; i < value_bytes; ++i) {
        v |= std::uint32_t{p[at + i]} << (8 * i);
      }
      at += value_bytes;
      const auto take = static_cast<std::size_t>(std::min<std::uint64_t>(header >> 1, need));
      if (take > 0) {
        if (auto ok = repeat(v, take); !ok) {
          return ok;
        }
      }
      need -= take;
      continue;
    }
    const std::uint64_t groups = header >> 1;
    const auto avail = static_cast<std::size_t>(std::min<std::uint64_t>(groups * width, n - at));
    const auto take = static_cast<std::size_t>(std::min<std::uint64_t>(groups * 8, need));
    if (static_cast<std::uint64_t>(take) * width > static_cast<std::uint64_t>(avail) * 8) {
      return fail("bit-packed run is cut off");
    }
    if (take > 0) {
      if (auto ok = packed(p + at, n - at, take); !ok) {
        return ok;
      }
    }
    at += avail;
    need -= take;
  }
  return {};
}

// RLE / bit-packed hybrid without a length prefix: exactly `count` values of `bit_width` bits,
// as `walk_hybrid` reads them. `Out` is `Levels` or std::vector<std::int32_t>.
template <class Out>
std::expected<void, Error> decode_rle(std::string_view data, int bit_width, std::size_t count,
                                      Out& out);
// The deprecated BIT_PACKED level encoding (most significant bit first).
std::expected<void, Error> decode_bit_packed_msb(std::string_view data, int bit_width,
                                                 std::size_t count, Levels& out);

// `count` values of `type` in `encoding` (not the dictionary encodings).
std::expected<void, Error> decode_values(PhysicalType type, std::int32_t type_length,
                                         Encoding encoding, std::string_view data,
                                         std::size_t count, PhysicalValues& out);

// Appends dictionary entries by index; every index is checked against the dictionary.
std::expected<void, Error> gather_dictionary(PhysicalType type, const PhysicalValues& dict,
                                             const Levels& indices, PhysicalValues& out);

// Encoders for the writer.
// Levels as RLE runs (the writer holds them a byte each).
void encode_rle(std::span<const std::uint8_t> values, int bit_width, std::string& out);
// The hybrid with bit-packed groups for values that do not repeat (dictionary indices).
void encode_hybrid(const std::vector<std::int32_t>& values, int bit_width, std::string& out);
void encode_plain(PhysicalType type, std::int32_t type_length, const View& values,
                  std::size_t begin, std::size_t end, std::string& out);

}  // namespace nebrix::parquet::detail
