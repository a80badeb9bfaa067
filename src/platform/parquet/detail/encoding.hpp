#pragma once
// Value and level encodings. Decoders take the exact bytes of one stream, check every length
// against them and append to the output; they fail (kind corrupt) rather than read past the end.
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

// RLE / bit-packed hybrid without a length prefix: exactly `count` values of `bit_width` bits.
// `Out` is `Levels` or std::vector<std::int32_t>.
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
