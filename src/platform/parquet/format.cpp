/*
 * Turns single array slots into display text. `format_value` and `ValueFormatter::format` filter
 * out nulls and hand the slot to `append_value`, which switches on the type, appends to one shared
 * output string and recurses through `append_nested_item` for lists, structs and maps. Dates and
 * timestamps both go through `format_date`, so they share its range limit; a value outside it
 * becomes "ERROR: " text in the output instead of a failure. Raw slots are read as the array's
 * type says, so type and buffers must agree.
 */
#include "platform/parquet/format.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>

#include <fmt/format.h>

namespace nebrix::columnar {
namespace {

// Howard Hinnant's days-to-civil algorithm.
void civil(std::int64_t z, std::int64_t& y, unsigned& m, unsigned& d) {
  // Moves day 0 to 0000-03-01, so a leap day falls at the end of a counted year. For day 0 of
  // 1970, z is 719468, era 4, doe 135080, yoe 369 and doy 306; that gives mp 10, so m is 1, d is 1
  // and y goes from 1969 to 1970.
  z += 719468;
  // Division truncates toward zero, so a negative z is first lowered by 146096 to round down; doe
  // then stays within 0 to 146096 and fits the unsigned cast.
  std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  auto doe = static_cast<unsigned>(z - era * 146097);
  unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  y = static_cast<std::int64_t>(yoe) + era * 400;
  unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp < 10 ? mp + 3 : mp - 9;
  y += m <= 2 ? 1 : 0;
}

std::int64_t per_second(TimeUnit u) {
  switch (u) {
    case TimeUnit::second:
      return 1;
    case TimeUnit::milli:
      return 1000;
    case TimeUnit::micro:
      return 1000000;
    case TimeUnit::nano:
      return 1000000000;
  }
  return 1;
}

// ".5" style fractions in groups of three digits, nothing when zero.
std::string fraction(std::int64_t sub, TimeUnit u) {
  if (sub == 0) {
    return {};
  }
  // Scaled to nanoseconds first so one test serves every unit: 5 ms is 5000000 ns and prints
  // ".005", while 1500 us is 1500000 ns, no whole number of milliseconds, and prints ".001500".
  std::int64_t nanos = sub * (1000000000 / per_second(u));
  if (nanos % 1000000 == 0) {
    return fmt::format(".{:03}", nanos / 1000000);
  }
  if (nanos % 1000 == 0) {
    return fmt::format(".{:06}", nanos / 1000);
  }
  return fmt::format(".{:09}", nanos);
}

std::string clock(std::int64_t secs_of_day, std::int64_t sub, TimeUnit u) {
  return fmt::format("{:02}:{:02}:{:02}{}", secs_of_day / 3600, (secs_of_day / 60) % 60,
                     secs_of_day % 60, fraction(sub, u));
}

// Minutes east of UTC for "UTC", "Z" and "+HH:MM" zones; nothing for other names.
std::optional<int> zone_offset(const std::string& tz) {
  if (tz == "UTC" || tz == "Z" || tz == "utc" || tz == "Etc/UTC") {
    return 0;
  }
  // "-05:30" gives -(5 * 60 + 30) = -330; the sign covers the minutes as well as the hours.
  if (tz.size() == 6 && (tz[0] == '+' || tz[0] == '-') && tz[3] == ':') {
    int h = std::atoi(tz.substr(1, 2).c_str());
    int m = std::atoi(tz.substr(4, 2).c_str());
    return (tz[0] == '-' ? -1 : 1) * (h * 60 + m);
  }
  return std::nullopt;
}

std::string hex(std::string_view bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (char c : bytes) {
    auto b = static_cast<unsigned char>(c);
    out.push_back(digits[b >> 4]);
    out.push_back(digits[b & 15]);
  }
  return out;
}

std::string timestamp(std::int64_t v, const DataType& t) {
  std::int64_t ps = per_second(t.unit);
  std::int64_t secs = v / ps;
  std::int64_t sub = v % ps;
  // Rounds down for times before 1970, since the fraction is printed as a positive part. For -1
  // ms, secs 0 and sub -1 become -1 and 999, and the same step on days below yields
  // 1969-12-31T23:59:59.999.
  if (sub < 0) {
    sub += ps;
    --secs;
  }
  std::string suffix;
  if (t.timezone) {
    auto off = zone_offset(*t.timezone);
    int minutes = off.value_or(0);
    // The clock digits show local time in the zone, so the shift must come before the split into
    // days; a zone name without a known offset keeps UTC digits and is marked "Z".
    secs += static_cast<std::int64_t>(minutes) * 60;
    if (!off) {
      suffix = "Z";
    } else {
      int a = std::abs(minutes);
      suffix = fmt::format("{}{:02}:{:02}", minutes < 0 ? '-' : '+', a / 60, a % 60);
    }
  }
  std::int64_t days = secs / 86400;
  std::int64_t rem = secs % 86400;
  if (rem < 0) {
    rem += 86400;
    --days;
  }
  auto date = format_date(days);
  if (!date) {
    return "ERROR: " + date.error();
  }
  return *date + "T" + clock(rem, sub, t.unit) + suffix;
}

const char* unit_suffix(TimeUnit u) {
  switch (u) {
    case TimeUnit::second:
      return "s";
    case TimeUnit::milli:
      return "ms";
    case TimeUnit::micro:
      return "us";
    case TimeUnit::nano:
      return "ns";
  }
  return "";
}

// Declared ahead because it and `append_nested_item` call each other.
void append_value(const Array& a, std::int64_t i, std::string& out);

void append_nested_item(const Array& a, std::int64_t i, std::string& out) {
  if (!a.is_null(i)) {
    // A null writes nothing but its separators stay, so a list of 1 and null reads "[1, ]".
    append_value(a, i, out);
  }
}

void append_value(const Array& a, std::int64_t i, std::string& out) {
  const auto& t = a.type;
  auto k = static_cast<std::size_t>(i);
  switch (t.id) {
    case TypeId::null:
      return;
    case TypeId::boolean:
      out += a.ints[k] != 0 ? "true" : "false";
      return;
    case TypeId::uint64:
      // Unsigned 64-bit values sit in signed slots; the cast brings back the upper half, so a
      // stored -1 prints as 18446744073709551615.
      out += std::to_string(static_cast<std::uint64_t>(a.ints[k]));
      return;
    case TypeId::int8:
    case TypeId::int16:
    case TypeId::int32:
    case TypeId::int64:
    case TypeId::uint8:
    case TypeId::uint16:
    case TypeId::uint32:
      out += std::to_string(a.ints[k]);
      return;
    case TypeId::float16:
    case TypeId::float32:
    case TypeId::float64:
      out += format_float(a.floats[k], t.id);
      return;
    case TypeId::decimal128:
    case TypeId::decimal256:
      out += format_decimal(a.value_bytes(i), t.scale);
      return;
    case TypeId::date32: {
      auto d = format_date(a.ints[k]);
      out += d ? *d : "ERROR: " + d.error();
      return;
    }
    case TypeId::time32:
    case TypeId::time64: {
      std::int64_t ps = per_second(t.unit);
      std::int64_t v = a.ints[k];
      // Midnight at the end of the day is refused too: 86400000 in milliseconds is already out of
      // range.
      if (v < 0 || v >= 86400 * ps) {
        out += "ERROR: time of day out of range";
        return;
      }
      out += clock(v / ps, v % ps, t.unit);
      return;
    }
    case TypeId::timestamp:
      out += timestamp(a.ints[k], t);
      return;
    case TypeId::duration:
      out += std::to_string(a.ints[k]) + unit_suffix(t.unit);
      return;
    case TypeId::utf8:
      out += a.value_bytes(i);
      return;
    case TypeId::binary:
    case TypeId::fixed_size_binary:
      out += hex(a.value_bytes(i));
      return;
    case TypeId::list: {
      out += "[";
      for (auto j = a.offsets[k]; j < a.offsets[k + 1]; ++j) {
        if (j > a.offsets[k]) {
          out += ", ";
        }
        append_nested_item(*a.children[0], j, out);
      }
      out += "]";
      return;
    }
    case TypeId::struct_: {
      out += "{";
      for (std::size_t c = 0; c < a.children.size(); ++c) {
        if (c > 0) {
          out += ", ";
        }
        out += t.children[c].name + ": ";
        // Struct children are parallel to the parent and use the same slot `i`; list and map
        // children use the positions `j` between two offsets.
        append_nested_item(*a.children[c], i, out);
      }
      out += "}";
      return;
    }
    case TypeId::map: {
      out += "{";
      const Array& entries = *a.children[0];
      for (auto j = a.offsets[k]; j < a.offsets[k + 1]; ++j) {
        if (j > a.offsets[k]) {
          out += ", ";
        }
        append_nested_item(*entries.children[0], j, out);
        out += ": ";
        append_nested_item(*entries.children[1], j, out);
      }
      out += "}";
      return;
    }
  }
}

}  // namespace

std::expected<std::string, std::string> format_date(std::int64_t days) {
  // Tested before `civil`, so adding 719468 there cannot overflow for an extreme input.
  if (days > 95000000 || days < -96000000) {
    return std::unexpected("date out of range");
  }
  std::int64_t y = 0;
  unsigned m = 0;
  unsigned d = 0;
  civil(days, y, m, d);
  if (y > 262143 || y < -262143) {
    return std::unexpected("date out of range");
  }
  if (y < 0) {
    // The sign is written apart so that the padding counts digits: year -44 gives "-0044".
    return fmt::format("-{:04}-{:02}-{:02}", -y, m, d);
  }
  return fmt::format("{:04}-{:02}-{:02}", y, m, d);
}

// Takes the magnitude, peels off decimal digits by long division, then places the point and the
// sign. Bytes FF 85 with scale 2 invert to 00 7A, become 00 7B after adding one, give the digits
// "123" and end as "-1.23".
std::string format_decimal(std::string_view be, std::int32_t scale) {
  // Magnitude as base-2^8 digits, repeatedly divided by 10.
  std::vector<std::uint8_t> mag(be.begin(), be.end());
  bool negative = !mag.empty() && (mag[0] & 0x80) != 0;
  if (negative) {
    // Two's complement negation.
    for (auto& b : mag) {
      b = static_cast<std::uint8_t>(~b);
    }
    for (std::size_t i = mag.size(); i-- > 0;) {
      // A byte that wraps to zero carries into the next more significant one; the first that does
      // not wrap ends the addition.
      if (++mag[i] != 0) {
        break;
      }
    }
  }
  std::string digits;
  bool zero = false;
  // One pass divides the whole number by 10 and leaves the lowest digit in `rem`. As `rem` stays
  // below 10, `cur / 10` fits a byte. The loop runs at least once, so zero and empty input both
  // give "0".
  while (!zero) {
    unsigned rem = 0;
    zero = true;
    for (auto& b : mag) {
      unsigned cur = (rem << 8) | b;
      b = static_cast<std::uint8_t>(cur / 10);
      rem = cur % 10;
      zero = zero && b == 0;
    }
    digits.push_back(static_cast<char>('0' + rem));
  }
  std::string out(digits.rbegin(), digits.rend());
  if (scale > 0) {
    auto s = static_cast<std::size_t>(scale);
    if (out.size() <= s) {
      // Leaves one digit before the point: "5" with scale 2 becomes "005", then "0.05".
      out.insert(0, s - out.size() + 1, '0');
    }
    out.insert(out.size() - s, ".");
  } else if (scale < 0 && out != "0") {
    // A negative scale multiplies by a power of ten: "12" with scale -3 is "12000". Zero stays
    // "0".
    out.append(static_cast<std::size_t>(-scale), '0');
  }
  return negative && out.find_first_not_of("0.") != std::string::npos ? "-" + out : out;
}

std::string format_float(double v, TypeId id) {
  if (std::isnan(v)) {
    return "NaN";
  }
  if (std::isinf(v)) {
    return v > 0 ? "inf" : "-inf";
  }
  char buf[64];
  std::to_chars_result r{};
  if (id == TypeId::float64) {
    r = std::to_chars(buf, buf + sizeof buf, v);
  } else {
    // Narrowing first matters: 0.1f held as a double would otherwise print as 0.10000000149011612.
    r = std::to_chars(buf, buf + sizeof buf, static_cast<float>(v));
  }
  return std::string(buf, r.ptr);
}

std::expected<ValueFormatter, std::string> ValueFormatter::make(const Array& array) {
  // Keeps a pointer to the array, which must outlive the formatter.
  return ValueFormatter(&array);
}

std::string ValueFormatter::format(std::int64_t i) const {
  std::string out;
  // Unlike `format_value`, there is no range check here: the caller keeps `i` between 0 and the
  // array's length.
  if (!a_->is_null(i)) {
    append_value(*a_, i, out);
  }
  return out;
}

std::optional<std::string> format_value(const Array& array, std::int64_t i) {
  if (i < 0 || i >= array.length || array.is_null(i)) {
    return std::nullopt;
  }
  std::string out;
  append_value(array, i, out);
  return out;
}

}  // namespace nebrix::columnar
