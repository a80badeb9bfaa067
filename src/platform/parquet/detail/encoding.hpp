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

#include "platform/parquet/error.hpp"
#include "platform/parquet/metadata.hpp"

namespace nebrix::parquet::detail {

// Dense values of one physical type, as decoded from pages: BOOLEAN, INT32 (sign-extended),
// INT64 and INT96 (as nanoseconds since the epoch) in `ints`; FLOAT and DOUBLE in `floats`;
// BYTE_ARRAY and FIXED_LEN_BYTE_ARRAY as `offsets` (one more than the values) into `bytes`.
struct PhysicalValues {
  std::vector<std::int64_t> ints{};
  std::vector<double> floats{};
  std::vector<std::int64_t> offsets{0};
  std::string bytes{};

  std::size_t size(PhysicalType t) const;
};

// Most value bytes one page may expand to (DELTA_BYTE_ARRAY prefixes, dictionary lookups).
inline constexpr std::size_t max_decoded_page_bytes = std::size_t{256} << 20;

int bit_width_of(std::uint64_t max_value);
// The bytes of one PLAIN value of a fixed width: 0 for BYTE_ARRAY (a length before each) and
// BOOLEAN (bits); FIXED_LEN_BYTE_ARRAY's `type_length` as it stands.
int width_of(PhysicalType type, std::int32_t type_length);

// RLE / bit-packed hybrid without a length prefix: exactly `count` values of `bit_width` bits.
std::expected<void, Error> decode_rle(std::string_view data, int bit_width, std::size_t count,
                                      std::vector<std::int32_t>& out);
// The deprecated BIT_PACKED level encoding (most significant bit first).
std::expected<void, Error> decode_bit_packed_msb(std::string_view data, int bit_width,
                                                 std::size_t count, std::vector<std::int32_t>& out);

// `count` values of `type` in `encoding` (not the dictionary encodings).
std::expected<void, Error> decode_values(PhysicalType type, std::int32_t type_length,
                                         Encoding encoding, std::string_view data,
                                         std::size_t count, PhysicalValues& out);

// Appends dictionary entries by index; every index is checked against the dictionary.
std::expected<void, Error> gather_dictionary(PhysicalType type, const PhysicalValues& dict,
                                             const std::vector<std::int32_t>& indices,
                                             PhysicalValues& out);

// Encoders for the writer.
// Levels as RLE runs (the writer holds them a byte each).
void encode_rle(std::span<const std::uint8_t> values, int bit_width, std::string& out);
// The hybrid with bit-packed groups for values that do not repeat (dictionary indices).
void encode_hybrid(const std::vector<std::int32_t>& values, int bit_width, std::string& out);
void encode_plain(PhysicalType type, std::int32_t type_length, const PhysicalValues& values,
                  std::size_t begin, std::size_t end, std::string& out);

}  // namespace nebrix::parquet::detail
