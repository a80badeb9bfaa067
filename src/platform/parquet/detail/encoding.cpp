/*
 * Turns the value and level bytes of Parquet pages into typed arrays, and arrays into PLAIN and
 * run-length bytes. `decode_values` picks a path by encoding and physical type and appends to one
 * `PhysicalValues`: integers, booleans and INT96 go to `ints`, both float types to `floats`, and
 * binary values to `bytes` with their end positions in `offsets`. `gather_dictionary` fills the
 * same arrays from a decoded dictionary and its indices. A decode that fails midway can leave
 * values already appended, so the output counts only after success.
 */
#include "platform/parquet/detail/encoding.hpp"

#include <bit>
#include <cstring>

namespace nebrix::parquet::detail {
namespace {

Error bad(const std::string& what) { return make_error(ErrorKind::corrupt, what); }

// A read position over encoded bytes. `pos` never passes `data.size()`, which keeps `left()` from
// wrapping; a failed read returns false and may have moved `pos`.
struct Cursor {
  std::string_view data;
  std::size_t pos = 0;

  std::size_t left() const { return data.size() - pos; }
  // Reads 7 bits per byte, lowest first, with the top bit set on all bytes but the last: AC 02 is
  // 44 + (2 << 7) = 300. At most ten bytes are taken, so an endless run of continuation bytes ends
  // in false.
  bool uleb(std::uint64_t& v) {
    v = 0;
    for (int shift = 0; shift < 64; shift += 7) {
      if (pos >= data.size()) {
        return false;
      }
      auto b = static_cast<std::uint8_t>(data[pos++]);
      v |= static_cast<std::uint64_t>(b & 0x7f) << shift;
      if ((b & 0x80) == 0) {
        return true;
      }
    }
    return false;
  }
  // Undoes the mapping that gives small negatives small codes: 0, 1, 2, 3 become 0, -1, 1, -2. The
  // low bit turns into a mask of all zeros or all ones, so 3 is 1 xor -1 = -2.
  bool zigzag(std::int64_t& v) {
    std::uint64_t u = 0;
    if (!uleb(u)) {
      return false;
    }
    v = static_cast<std::int64_t>((u >> 1) ^ (~(u & 1) + 1));
    return true;
  }
};

// `width` bits (at most 64) at bit `bit` of `p`, least significant first; bits past `n` bytes
// read as zero.
std::uint64_t read_bits(const std::uint8_t* p, std::size_t n, std::uint64_t bit, int width) {
  std::uint64_t byte = bit >> 3;
  int shift = static_cast<int>(bit & 7);
  // The shift is at most 7, so 56 bits is the widest value sure to fit one 64-bit load. The eight
  // bytes must also lie inside the buffer; values near its end take the loop below.
  if (std::endian::native == std::endian::little && width <= 56 && byte + 8 <= n) {
    // One unaligned 64-bit load holds the whole value (little-endian machines only).
    std::uint64_t word = 0;
    std::memcpy(&word, p + byte, 8);
    return (word >> shift) & ((std::uint64_t{1} << width) - 1);
  }
  std::uint64_t v = 0;
  int got = 0;
  while (got < width) {
    byte = bit >> 3;
    shift = static_cast<int>(bit & 7);
    if (byte >= n) {
      break;
    }
    // Takes what the current byte still offers or what is still wanted, whichever is less. Three
    // bits from bit 6 come as two from the first byte and one from the next, placed above them.
    int take = std::min(8 - shift, width - got);
    std::uint64_t bits = (static_cast<std::uint64_t>(p[byte]) >> shift) & ((1u << take) - 1);
    v |= bits << got;
    got += take;
    bit += static_cast<std::uint64_t>(take);
  }
  return v;
}

// Assembles `n` bytes, lowest first, on any host. Four bytes FF FF FF FF read as 4294967295, not
// -1, so callers wanting a signed 32-bit value narrow the result themselves.
std::int64_t le(const char* p, int n) {
  std::uint64_t v = 0;
  for (int i = n - 1; i >= 0; --i) {
    v = (v << 8) | static_cast<std::uint8_t>(p[i]);
  }
  return static_cast<std::int64_t>(v);
}

// Twelve bytes hold the nanoseconds within a day (8) and a Julian day number (4). Day 2440589 with
// 5 nanoseconds gives 86400000000005.
std::int64_t int96_to_nanos(const char* p) {
  auto nanos = static_cast<std::uint64_t>(le(p, 8));
  auto day = static_cast<std::uint32_t>(le(p + 8, 4));
  // Julian day 2440588 is 1970-01-01; wrap rather than overflow on nonsense days.
  std::uint64_t days = static_cast<std::uint64_t>(static_cast<std::int64_t>(day) - 2440588);
  return static_cast<std::int64_t>(days * 86400000000000ULL + nanos);
}

// Appends one value of fixed width from `p`, which must have that many bytes readable. Booleans
// and BYTE_ARRAY fall to the default and append nothing, so `decode_values` handles or refuses
// them before coming here.
void put_value(PhysicalType type, const char* p, std::int32_t type_length, PhysicalValues& out) {
  switch (type) {
    case PhysicalType::int32:
      out.ints.push_back(static_cast<std::int32_t>(static_cast<std::uint32_t>(le(p, 4))));
      break;
    case PhysicalType::int64:
      out.ints.push_back(le(p, 8));
      break;
    case PhysicalType::int96:
      out.ints.push_back(int96_to_nanos(p));
      break;
    case PhysicalType::float32: {
      float f = 0;
      std::memcpy(&f, p, 4);
      out.floats.push_back(f);
      break;
    }
    case PhysicalType::float64: {
      double d = 0;
      std::memcpy(&d, p, 8);
      out.floats.push_back(d);
      break;
    }
    case PhysicalType::fixed_len_byte_array:
      out.bytes.append(p, static_cast<std::size_t>(type_length));
      out.offsets.push_back(static_cast<std::int64_t>(out.bytes.size()));
      break;
    default:
      break;
  }
}

}  // namespace

// Zero stands for types with no fixed byte width, and callers must test for it before dividing.
int width_of(PhysicalType type, std::int32_t type_length) {
  switch (type) {
    case PhysicalType::int32:
    case PhysicalType::float32:
      return 4;
    case PhysicalType::int64:
    case PhysicalType::float64:
      return 8;
    case PhysicalType::int96:
      return 12;
    case PhysicalType::fixed_len_byte_array:
      return type_length;
    default:
      return 0;
  }
}

namespace {

// DELTA_BINARY_PACKED; `consumed` gets the bytes the stream took.
std::expected<void, Error> decode_delta(std::string_view data, std::size_t count, bool is32,
                                        columnar::PoolVector<std::int64_t>& out,
                                        std::size_t& consumed) {
  Cursor c{data};
  std::uint64_t block = 0;
  std::uint64_t minis = 0;
  std::uint64_t total = 0;
  std::int64_t first = 0;
  if (!c.uleb(block) || !c.uleb(minis) || !c.uleb(total) || !c.zigzag(first)) {
    return std::unexpected(bad("DELTA_BINARY_PACKED header is cut off"));
  }
  // Miniblocks of a multiple of 32 values always fill whole bytes, since 32 values of w bits are
  // 4w bytes. A block of 128 in 4 miniblocks gives 32 values each. The cap on `block` also bounds
  // the number of width bytes read per block.
  if (block == 0 || block > (1u << 20) || block % 128 != 0 || minis == 0 || minis > block ||
      block % minis != 0 || (block / minis) % 32 != 0) {
    return std::unexpected(bad("DELTA_BINARY_PACKED header is invalid"));
  }
  if (total != count) {
    return std::unexpected(bad("DELTA_BINARY_PACKED holds " + std::to_string(total) +
                               " values where " + std::to_string(count) + " were expected"));
  }
  std::uint64_t per = block / minis;
  out.reserve(out.size() + count);
  std::uint64_t remaining = total;
  // Sums run unsigned, where overflow wraps by definition; INT32 streams then keep the low 32
  // bits. From 7 with a minimum delta of -2, stored deltas 0 and 3 give 5 and 6.
  auto last = static_cast<std::uint64_t>(first);
  if (remaining > 0) {
    out.push_back(is32 ? static_cast<std::int32_t>(static_cast<std::uint32_t>(last))
                       : static_cast<std::int64_t>(last));
    --remaining;
  }
  std::vector<std::uint8_t> widths;
  while (remaining > 0) {
    std::int64_t min_delta = 0;
    if (!c.zigzag(min_delta) || c.left() < minis) {
      return std::unexpected(bad("DELTA_BINARY_PACKED block is cut off"));
    }
    widths.assign(reinterpret_cast<const std::uint8_t*>(data.data() + c.pos),
                  reinterpret_cast<const std::uint8_t*>(data.data() + c.pos + minis));
    c.pos += minis;
    for (std::uint64_t m = 0; m < minis && remaining > 0; ++m) {
      int w = widths[m];
      if (w > 64) {
        return std::unexpected(bad("DELTA_BINARY_PACKED bit width past 64"));
      }
      std::uint64_t nbytes = per * static_cast<std::uint64_t>(w) / 8;
      if (nbytes > c.left()) {
        return std::unexpected(bad("DELTA_BINARY_PACKED miniblock is cut off"));
      }
      const auto* p = reinterpret_cast<const std::uint8_t*>(data.data() + c.pos);
      for (std::uint64_t j = 0; j < per && remaining > 0; ++j) {
        std::uint64_t d = read_bits(p, nbytes, j * static_cast<std::uint64_t>(w), w);
        last = last + static_cast<std::uint64_t>(min_delta) + d;
        out.push_back(is32 ? static_cast<std::int32_t>(static_cast<std::uint32_t>(last))
                           : static_cast<std::int64_t>(last));
        --remaining;
      }
      // Steps over the whole miniblock even when the values ran out inside it, because the padding
      // is stored too. `consumed` then points at whatever follows, such as the string bytes of the
      // length encodings.
      c.pos += nbytes;
    }
  }
  consumed = c.pos;
  return {};
}

std::expected<void, Error> check_length(std::int64_t len, std::size_t left) {
  if (len < 0 || static_cast<std::uint64_t>(len) > left) {
    return std::unexpected(bad("a value length runs past the page"));
  }
  return {};
}

}  // namespace

// `offsets` has one entry more than there are values, a leading start before the ends, so it must
// not be empty here.
std::size_t PhysicalValues::size(PhysicalType t) const {
  switch (t) {
    case PhysicalType::float32:
    case PhysicalType::float64:
      return floats.size();
    case PhysicalType::byte_array:
    case PhysicalType::fixed_len_byte_array:
      return offsets.size() - 1;
    default:
      return ints.size();
  }
}

// Bits needed to store every value from 0 to `max_value`: 0 needs none, 4 needs 3 and 7 also 3.
int bit_width_of(std::uint64_t max_value) {
  int w = 0;
  while (max_value > 0) {
    ++w;
    max_value >>= 1;
  }
  return w;
}

// Appends `count` values from a mix of repeated and bit-packed runs; `walk_hybrid` splits the runs
// and the two callbacks store them. In a packed run value `i` starts at bit `i * bit_width`, and
// `read_bits` is given the bytes left so it stays inside them.
template <class Out>
std::expected<void, Error> decode_rle(std::string_view data, int bit_width, std::size_t count,
                                      Out& out) {
  out.reserve(out.size() + count);
  return walk_hybrid(
      data, bit_width, count,
      [&](std::uint32_t v, std::size_t n) -> std::expected<void, Error> {
        out.insert(out.end(), n, static_cast<std::int32_t>(v));
        return {};
      },
      [&](const std::uint8_t* p, std::size_t left, std::size_t n) -> std::expected<void, Error> {
        for (std::size_t i = 0; i < n; ++i) {
          out.push_back(static_cast<std::int32_t>(read_bits(
              p, left, static_cast<std::uint64_t>(i) * static_cast<std::uint64_t>(bit_width),
              bit_width)));
        }
        return {};
      });
}

// The template body lives only in this source file, so each output type used elsewhere needs its
// instantiation here; another type would fail to link.
template std::expected<void, Error> decode_rle(std::string_view, int, std::size_t, Levels&);
template std::expected<void, Error> decode_rle(std::string_view, int, std::size_t,
                                               std::vector<std::int32_t>&);

// The highest bit comes first here, opposite to `read_bits`: with a width of 2 the byte 01010000
// holds 1, 1, 0, 0. Sizes round up to whole bytes, so 5 values of 3 bits need 2 bytes.
std::expected<void, Error> decode_bit_packed_msb(std::string_view data, int bit_width,
                                                 std::size_t count, Levels& out) {
  if (bit_width < 0 || bit_width > 32) {
    return std::unexpected(bad("bit width past 32"));
  }
  std::uint64_t bits = static_cast<std::uint64_t>(count) * static_cast<std::uint64_t>(bit_width);
  if ((bits + 7) / 8 > data.size()) {
    return std::unexpected(bad("bit-packed levels are cut off"));
  }
  const auto* p = reinterpret_cast<const std::uint8_t*>(data.data());
  for (std::size_t i = 0; i < count; ++i) {
    std::uint32_t v = 0;
    for (int b = 0; b < bit_width; ++b) {
      std::uint64_t bit = static_cast<std::uint64_t>(i) * static_cast<std::uint64_t>(bit_width) +
                          static_cast<std::uint64_t>(b);
      v = (v << 1) | ((p[bit >> 3] >> (7 - (bit & 7))) & 1u);
    }
    out.push_back(static_cast<std::int32_t>(v));
  }
  return {};
}

std::expected<void, Error> decode_values(PhysicalType type, std::int32_t type_length,
                                         Encoding encoding, std::string_view data,
                                         std::size_t count, PhysicalValues& out) {
  if (count == 0) {
    return {};
  }
  switch (encoding) {
    case Encoding::plain: {
      if (type == PhysicalType::boolean) {
        if ((count + 7) / 8 > data.size()) {
          return std::unexpected(bad("boolean values are cut off"));
        }
        const auto* p = reinterpret_cast<const std::uint8_t*>(data.data());
        for (std::size_t i = 0; i < count; ++i) {
          out.ints.push_back((p[i >> 3] >> (i & 7)) & 1);
        }
        return {};
      }
      if (type == PhysicalType::byte_array) {
        std::size_t pos = 0;
        for (std::size_t i = 0; i < count; ++i) {
          if (data.size() - pos < 4) {
            return std::unexpected(bad("a value length runs past the page"));
          }
          auto len =
              static_cast<std::int64_t>(static_cast<std::uint32_t>(le(data.data() + pos, 4)));
          pos += 4;
          if (auto ok = check_length(len, data.size() - pos); !ok) {
            return ok;
          }
          out.bytes.append(data.data() + pos, static_cast<std::size_t>(len));
          out.offsets.push_back(static_cast<std::int64_t>(out.bytes.size()));
          pos += static_cast<std::size_t>(len);
        }
        return {};
      }
      auto w = static_cast<std::size_t>(width_of(type, type_length));
      // Dividing avoids the overflow that `count * w` could have. Bytes beyond `count` values are
      // accepted and ignored.
      if (w == 0 || count > data.size() / w) {
        return std::unexpected(bad("values are cut off"));
      }
      const char* p = data.data();
      switch (type) {
        case PhysicalType::int32:
          out.ints.reserve(out.ints.size() + count);
          for (std::size_t i = 0; i < count; ++i) {
            std::int32_t v = 0;
            std::memcpy(&v, p + i * 4, 4);
            out.ints.push_back(v);
          }
          return {};
        case PhysicalType::int64: {
          std::size_t at = out.ints.size();
          out.ints.resize(at + count);
          std::memcpy(out.ints.data() + at, p, count * 8);
          return {};
        }
        case PhysicalType::float32:
          out.floats.reserve(out.floats.size() + count);
          for (std::size_t i = 0; i < count; ++i) {
            float v = 0;
            std::memcpy(&v, p + i * 4, 4);
            out.floats.push_back(v);
          }
          return {};
        case PhysicalType::float64: {
          std::size_t at = out.floats.size();
          out.floats.resize(at + count);
          std::memcpy(out.floats.data() + at, p, count * 8);
          return {};
        }
        default:
          for (std::size_t i = 0; i < count; ++i) {
            put_value(type, p + i * w, type_length, out);
          }
          return {};
      }
    }
    case Encoding::rle: {
      if (type != PhysicalType::boolean) {
        break;
      }
      if (data.size() < 4) {
        return std::unexpected(bad("RLE booleans are cut off"));
      }
      // A 4-byte length precedes the runs, and bytes after that length are not read. Booleans are
      // decoded as levels of width 1 and then copied into `ints`.
      auto len = static_cast<std::size_t>(static_cast<std::uint32_t>(le(&data[0], 4)));
      if (len > data.size() - 4) {
        return std::unexpected(bad("RLE booleans are cut off"));
      }
      Levels v;
      if (auto ok = decode_rle(data.substr(4, len), 1, count, v); !ok) {
        return ok;
      }
      out.ints.insert(out.ints.end(), v.begin(), v.end());
      return {};
    }
    case Encoding::delta_binary_packed: {
      if (type != PhysicalType::int32 && type != PhysicalType::int64) {
        break;
      }
      std::size_t used = 0;
      return decode_delta(data, count, type == PhysicalType::int32, out.ints, used);
    }
    case Encoding::delta_length_byte_array: {
      if (type != PhysicalType::byte_array) {
        break;
      }
      columnar::PoolVector<std::int64_t> lens;
      std::size_t used = 0;
      if (auto ok = decode_delta(data, count, true, lens, used); !ok) {
        return ok;
      }
      // The lengths come first as one delta stream and the values follow back to back, so `used`
      // marks where they begin. Lengths 2 and 3 before `abcde` give `ab` and `cde`.
      std::size_t pos = used;
      for (auto len : lens) {
        if (auto ok = check_length(len, data.size() - pos); !ok) {
          return ok;
        }
        out.bytes.append(data.data() + pos, static_cast<std::size_t>(len));
        out.offsets.push_back(static_cast<std::int64_t>(out.bytes.size()));
        pos += static_cast<std::size_t>(len);
      }
      return {};
    }
    case Encoding::delta_byte_array: {
      if (type != PhysicalType::byte_array && type != PhysicalType::fixed_len_byte_array) {
        break;
      }
      // Each value is a prefix of the one before plus a suffix. Prefixes 0, 2 with suffixes `abc`,
      // `d` give `abc` and `abd`; the first prefix has to be 0, as `prev` starts empty.
      columnar::PoolVector<std::int64_t> prefixes;
      columnar::PoolVector<std::int64_t> suffixes;
      std::size_t used = 0;
      if (auto ok = decode_delta(data, count, true, prefixes, used); !ok) {
        return ok;
      }
      std::size_t pos = used;
      if (auto ok = decode_delta(data.substr(pos), count, true, suffixes, used); !ok) {
        return ok;
      }
      pos += used;
      std::string prev;
      for (std::size_t i = 0; i < count; ++i) {
        auto pre = prefixes[i];
        auto suf = suffixes[i];
        if (pre < 0 || static_cast<std::uint64_t>(pre) > prev.size()) {
          return std::unexpected(bad("DELTA_BYTE_ARRAY prefix longer than the previous value"));
        }
        if (auto ok = check_length(suf, data.size() - pos); !ok) {
          return ok;
        }
        prev.resize(static_cast<std::size_t>(pre));
        prev.append(data.data() + pos, static_cast<std::size_t>(suf));
        // Prefixes let a few page bytes stand for long values over and over, so the output needs a
        // limit of its own. The sum includes bytes already in `out`.
        if (out.bytes.size() + prev.size() > max_decoded_page_bytes) {
          return std::unexpected(bad("a page expands past 256 MiB of values"));
        }
        pos += static_cast<std::size_t>(suf);
        if (type == PhysicalType::fixed_len_byte_array &&
            prev.size() != static_cast<std::size_t>(type_length)) {
          return std::unexpected(bad("DELTA_BYTE_ARRAY value of the wrong width"));
        }
        out.bytes += prev;
        out.offsets.push_back(static_cast<std::int64_t>(out.bytes.size()));
      }
      return {};
    }
    case Encoding::byte_stream_split: {
      auto w = static_cast<std::size_t>(width_of(type, type_length));
      if (w == 0 || type == PhysicalType::int96) {
        break;
      }
      if (count > data.size() / w) {
        return std::unexpected(bad("BYTE_STREAM_SPLIT values are cut off"));
      }
      // Stream length is the page's whole value area divided by the width.
      std::size_t stream = data.size() / w;
      std::string value(w, '\0');
      for (std::size_t i = 0; i < count; ++i) {
        // Byte `b` of each value sits in stream `b`. With 12 bytes and a width of 4 the streams
        // are 3 long, and value 1 is gathered from positions 1, 4, 7 and 10.
        for (std::size_t b = 0; b < w; ++b) {
          value[b] = data[b * stream + i];
        }
        put_value(type, value.data(), type_length, out);
      }
      return {};
    }
    default:
      break;
  }
  return std::unexpected(make_error(ErrorKind::unsupported, "encoding " + encoding_name(encoding) +
                                                                " for " + physical_type_name(type) +
                                                                " values is not supported"));
}

// Looks up each index in a decoded dictionary. All indices are checked before the first append, so
// a bad one leaves `out` as it was and the loops below need no test of their own.
std::expected<void, Error> gather_dictionary(PhysicalType type, const PhysicalValues& dict,
                                             const Levels& indices, PhysicalValues& out) {
  std::size_t n = dict.size(type);
  for (auto i : indices) {
    if (i < 0 || static_cast<std::size_t>(i) >= n) {
      return std::unexpected(bad("dictionary index out of range"));
    }
  }
  switch (type) {
    case PhysicalType::float32:
    case PhysicalType::float64:
      for (auto i : indices) {
        out.floats.push_back(dict.floats[static_cast<std::size_t>(i)]);
      }
      break;
    case PhysicalType::byte_array:
    case PhysicalType::fixed_len_byte_array: {
      // Added up first, because a long dictionary entry repeated many times can grow far past the
      // page. The total serves the limit and a single reserve; bytes already in `out` are not
      // counted.
      std::size_t total = 0;
      for (auto i : indices) {
        auto k = static_cast<std::size_t>(i);
        total += static_cast<std::size_t>(dict.offsets[k + 1] - dict.offsets[k]);
      }
      if (total > max_decoded_page_bytes) {
        return std::unexpected(bad("a page expands past 256 MiB of values"));
      }
      out.bytes.reserve(out.bytes.size() + total);
      for (auto i : indices) {
        auto k = static_cast<std::size_t>(i);
        auto b = static_cast<std::size_t>(dict.offsets[k]);
        auto e = static_cast<std::size_t>(dict.offsets[k + 1]);
        out.bytes.append(dict.bytes, b, e - b);
        out.offsets.push_back(static_cast<std::int64_t>(out.bytes.size()));
      }
      break;
    }
    default:
      for (auto i : indices) {
        out.ints.push_back(dict.ints[static_cast<std::size_t>(i)]);
      }
      break;
  }
  return {};
}

// Writes repeated runs only, even for a single value. The header is the run length shifted left by
// one, with a low bit of 0 marking a repeat: 300 ones at width 1 give 600, written D8 04, then the
// byte 01. At width 0 the header stands alone.
void encode_rle(std::span<const std::uint8_t> values, int bit_width, std::string& out) {
  auto value_bytes = static_cast<std::size_t>((bit_width + 7) / 8);
  std::size_t i = 0;
  while (i < values.size()) {
    std::size_t j = i + 1;
    while (j < values.size() && values[j] == values[i]) {
      ++j;
    }
    std::uint64_t header = static_cast<std::uint64_t>(j - i) << 1;
    while (header >= 0x80) {
      out.push_back(static_cast<char>((header & 0x7f) | 0x80));
      header >>= 7;
    }
    out.push_back(static_cast<char>(header));
    auto v = static_cast<std::uint32_t>(values[i]);
    for (std::size_t b = 0; b < value_bytes; ++b) {
      out.push_back(static_cast<char>((v >> (8 * b)) & 0xff));
    }
    i = j;
  }
}

namespace {

void put_uleb(std::uint64_t x, std::string& out) {
  while (x >= 0x80) {
    out.push_back(static_cast<char>((x & 0x7f) | 0x80));
    x >>= 7;
  }
  out.push_back(static_cast<char>(x));
}

// Values [begin, end) as one bit-packed run, the last group padded with zeros.
void put_packed(const std::vector<std::int32_t>& v, std::size_t begin, std::size_t end,
                int bit_width, std::string& out) {
  // Ten values at width 3 make 2 groups: the header is 2 * 2 + 1 = 5, followed by 6 bytes. The
  // padding carries no mark, so the reader has to know the true count.
  std::size_t groups = (end - begin + 7) / 8;
  put_uleb((static_cast<std::uint64_t>(groups) << 1) | 1, out);
  std::uint64_t acc = 0;
  int bits = 0;
  for (std::size_t i = begin; i < begin + groups * 8; ++i) {
    std::uint64_t x = i < end ? static_cast<std::uint32_t>(v[i]) : 0;
    // Each value must fit in `bit_width` bits, or its upper bits would spill into the next one.
    // Fewer than 8 bits wait in `acc` when a value is added, so 64 bits are enough for widths up
    // to 32.
    acc |= x << bits;
    bits += bit_width;
    while (bits >= 8) {
      out.push_back(static_cast<char>(acc & 0xff));
      acc >>= 8;
      bits -= 8;
    }
  }
}

}  // namespace

// Splits the values into repeats and bit-packed sections. Equal values from `i` to `j` become a
// repeat only if at least 8 remain after `fill` of them complete the pending section. With 5
// values pending, a run of 20 gives 3 to the section and repeats 17, while a run of 10 stays
// bit-packed.
void encode_hybrid(const std::vector<std::int32_t>& values, int bit_width, std::string& out) {
  auto value_bytes = static_cast<std::size_t>((bit_width + 7) / 8);
  std::size_t n = values.size();
  std::size_t lit = 0;  // the bit-packed section runs from here to `i`
  std::size_t i = 0;
  while (i < n) {
    std::size_t j = i + 1;
    while (j < n && values[j] == values[i]) {
      ++j;
    }
    // A bit-packed section holds whole groups of eight unless it ends the stream, so a
    // repeat starts after the pending section is filled to a group.
    std::size_t fill = (8 - (i - lit) % 8) % 8;
    if (j - i >= fill + 8) {
      i += fill;
      if (i > lit) {
        put_packed(values, lit, i, bit_width, out);
      }
      put_uleb(static_cast<std::uint64_t>(j - i) << 1, out);
      auto x = static_cast<std::uint32_t>(values[i]);
      for (std::size_t b = 0; b < value_bytes; ++b) {
        out.push_back(static_cast<char>((x >> (8 * b)) & 0xff));
      }
      lit = j;
    }
    i = j;
  }
  // Only this last section may be partly filled, since a reader would take the padding zeros for
  // values if more runs followed.
  if (n > lit) {
    put_packed(values, lit, n, bit_width, out);
  }
}

void encode_plain(PhysicalType type, std::int32_t type_length, const View& v, std::size_t begin,
                  std::size_t end, std::string& out) {
  // Emits the low `n` bytes, lowest first, whatever the host's order. Negative integers keep their
  // two's complement form, so -1 as INT32 is FF FF FF FF.
  auto put = [&](std::uint64_t x, int n) {
    for (int b = 0; b < n; ++b) {
      out.push_back(static_cast<char>((x >> (8 * b)) & 0xff));
    }
  };
  switch (type) {
    case PhysicalType::boolean: {
      std::uint8_t acc = 0;
      int bits = 0;
      for (std::size_t i = begin; i < end; ++i) {
        acc = static_cast<std::uint8_t>(acc | ((v.ints[i] != 0 ? 1 : 0) << bits));
        if (++bits == 8) {
          out.push_back(static_cast<char>(acc));
          acc = 0;
          bits = 0;
        }
      }
      // A last partial byte is written with its upper bits zero, so 10 booleans take 2 bytes and
      // the next call starts on a fresh byte.
      if (bits > 0) {
        out.push_back(static_cast<char>(acc));
      }
      break;
    }
    case PhysicalType::int32:
      for (std::size_t i = begin; i < end; ++i) {
        put(static_cast<std::uint64_t>(v.ints[i]), 4);
      }
      break;
    case PhysicalType::int64:
      for (std::size_t i = begin; i < end; ++i) {
        put(static_cast<std::uint64_t>(v.ints[i]), 8);
      }
      break;
    case PhysicalType::int96:
      for (std::size_t i = begin; i < end; ++i) {
        // Nanoseconds since the epoch back to (nanoseconds of day, Julian day).
        std::int64_t ns = v.ints[i];
        std::int64_t day = ns / 86400000000000LL;
        std::int64_t rem = ns % 86400000000000LL;
        // Division rounds toward zero, but the time of day must not be negative. For -1 ns this
        // gives day -1 and 86399999999999, stored as Julian day 2440587, which `int96_to_nanos`
        // turns back into -1.
        if (rem < 0) {
          rem += 86400000000000LL;
          --day;
        }
        put(static_cast<std::uint64_t>(rem), 8);
        put(static_cast<std::uint64_t>(day + 2440588), 4);
      }
      break;
    case PhysicalType::float32:
      for (std::size_t i = begin; i < end; ++i) {
        auto f = static_cast<float>(v.floats[i]);
        std::uint32_t u = 0;
        std::memcpy(&u, &f, 4);
        put(u, 4);
      }
      break;
    case PhysicalType::float64:
      for (std::size_t i = begin; i < end; ++i) {
        std::uint64_t u = 0;
        std::memcpy(&u, &v.floats[i], 8);
        put(u, 8);
      }
      break;
    case PhysicalType::byte_array:
      for (std::size_t i = begin; i < end; ++i) {
        const std::string_view x = v.value(i);
        put(x.size(), 4);
        out.append(x);
      }
      break;
    case PhysicalType::fixed_len_byte_array:
      for (std::size_t i = begin; i < end; ++i) {
        // Values lie either at a constant stride of `v.width` or where `v.offsets` says.
        // `type_length` decides how many bytes are written, so it has to agree with the length of
        // each stored value.
        const auto b = v.width > 0 ? i * v.width : static_cast<std::size_t>(v.offsets[i]);
        out.append(v.bytes.substr(b, static_cast<std::size_t>(type_length)));
      }
      break;
  }
}

}  // namespace nebrix::parquet::detail
