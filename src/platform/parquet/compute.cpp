/*
 * Turns text into typed values and runs comparisons, null tests and text matches over whole
 * arrays. Text goes through append_text into an ArrayBuilder; cast_text makes a one-slot array of
 * it that compare_scalar can test a column against. Tests yield masks, boolean arrays built by
 * mask_from with 0 or 1 per slot; those of comparisons and text matches are null where the input
 * is null. and_, or_, not_ and fill_null then work on masks alone. The small parsers return
 * nullopt or false for refused text, and append_text turns that into a message.
 */
#include "platform/parquet/compute.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <utility>

#include <re2/re2.h>

#include "platform/encoding/case_fold.hpp"
#include "platform/input/json_depth.hpp"
#include "platform/input/pattern_size.hpp"
#include "platform/parquet/format.hpp"
#include "platform/parquet/json.hpp"

namespace nebrix::columnar {
namespace {

// Days since 1970-01-01 in the Gregorian calendar. The year is made to start in March, so the leap
// day comes last and needs no case of its own: 1970-01-01 becomes day 306 of year 1969, and 4 *
// 146097 + 135080 - 719468 = 0.
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
  y -= m <= 2 ? 1 : 0;
  // Rounds down for negative years too: year -1 gives era -1 and yoe 399, so yoe stays within 0 to
  // 399 and fits an unsigned.
  std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  auto yoe = static_cast<unsigned>(y - era * 400);
  // m is unsigned, so adding -3 wraps round to m - 3: March becomes month 0, January 10 and
  // February 11.
  unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

bool leap(std::int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// Reads exactly n decimal digits, with no sign or space allowed. Overflow is not checked, so n
// must stay small (the callers here pass at most 6). On false, out may hold part of the number.
bool digits(std::string_view s, std::size_t at, std::size_t n, std::int64_t& out) {
  if (at + n > s.size()) {
    return false;
  }
  out = 0;
  for (std::size_t i = at; i < at + n; ++i) {
    if (s[i] < '0' || s[i] > '9') {
      return false;
    }
    out = out * 10 + (s[i] - '0');
  }
  return true;
}

// "YYYY-MM-DD" (a leading "-" for years before 0) at the start of `s`; `used` gets its length.
std::optional<std::int64_t> parse_date(std::string_view s, std::size_t& used) {
  bool neg = !s.empty() && s[0] == '-';
  std::size_t at = neg ? 1 : 0;
  // The search starts past a leading minus, so the dash found is the one that ends the year, which
  // must have 4 to 6 digits.
  std::size_t dash = s.find('-', at);
  if (dash == std::string_view::npos || dash - at < 4 || dash - at > 6) {
    return std::nullopt;
  }
  std::int64_t y = 0;
  std::int64_t m = 0;
  std::int64_t d = 0;
  // The order of the tests matters: the length is proved before s[dash + 3] is read, and the
  // short-circuit keeps a text such as "2024-01" from being read past its end.
  if (!digits(s, at, dash - at, y) || !digits(s, dash + 1, 2, m) || dash + 3 >= s.size() + 0 ||
      s.size() < dash + 6 || s[dash + 3] != '-' || !digits(s, dash + 4, 2, d)) {
    return std::nullopt;
  }
  if (neg) {
    y = -y;
  }
  static const int month_days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (m < 1 || m > 12 || d < 1) {
    return std::nullopt;
  }
  // The month was checked above, so the index is in bounds. 2000-02-29 passes with 29 days;
  // 1900-02-29 is refused, as 1900 is no leap year.
  int dim = month_days[m - 1] + (m == 2 && leap(y) ? 1 : 0);
  if (d > dim) {
    return std::nullopt;
  }
  // Whatever follows the date is not looked at here. Callers either compare used with the text's
  // size or parse on from there.
  used = dash + 6;
  return days_from_civil(y, static_cast<unsigned>(m), static_cast<unsigned>(d));
}

// Ticks of the unit in one second, the factor between whole seconds and stored values.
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

// "HH:MM:SS[.fraction]" in `unit`s since midnight; a fraction finer than the unit is refused.
std::optional<std::int64_t> parse_time(std::string_view s, TimeUnit unit, std::size_t& used) {
  std::int64_t h = 0;
  std::int64_t m = 0;
  std::int64_t sec = 0;
  // Seconds stop at 59, so a leap second such as "23:59:60" is refused. The size test comes before
  // the colons are read by index.
  if (!digits(s, 0, 2, h) || s.size() < 8 || s[2] != ':' || !digits(s, 3, 2, m) || s[5] != ':' ||
      !digits(s, 6, 2, sec) || h > 23 || m > 59 || sec > 59) {
    return std::nullopt;
  }
  std::int64_t ps = per_second(unit);
  std::int64_t v = ((h * 60 + m) * 60 + sec) * ps;
  std::size_t at = 8;
  if (at < s.size() && s[at] == '.') {
    ++at;
    std::int64_t scale = ps;
    std::int64_t frac = 0;
    std::size_t start = at;
    while (at < s.size() && s[at] >= '0' && s[at] <= '9') {
      int dgt = s[at] - '0';
      // scale is the worth of the current digit in units. For ".5" in milliseconds it falls from
      // 1000 to 100 and frac becomes 500. It reaches 0 past the unit's last digit, where only
      // zeros may follow: ".1230" gives 123 and ".1234" is refused.
      scale /= 10;
      if (scale == 0 && dgt != 0) {
        return std::nullopt;
      }
      frac += dgt * scale;
      ++at;
    }
    // A point with no digit after it, as in "12:00:00.", is refused.
    if (at == start) {
      return std::nullopt;
    }
    v += frac;
  }
  used = at;
  return v;
}

// Reads a date, then optionally "T" or a space with a time, then optionally a zone. A date alone
// means midnight, and a text without a zone is taken as it stands, with an offset of 0.
std::optional<std::int64_t> parse_timestamp(std::string_view s, const DataType& t) {
  std::size_t used = 0;
  auto day = parse_date(s, used);
  if (!day) {
    return std::nullopt;
  }
  std::int64_t ps = per_second(t.unit);
  std::int64_t tod = 0;
  std::string_view rest = s.substr(used);
  if (!rest.empty()) {
    if (rest[0] != 'T' && rest[0] != ' ') {
      return std::nullopt;
    }
    std::size_t tu = 0;
    auto v = parse_time(rest.substr(1), t.unit, tu);
    if (!v) {
      return std::nullopt;
    }
    tod = *v;
    rest = rest.substr(1 + tu);
  }
  std::int64_t offset_minutes = 0;
  // Only "Z", "z" or an offset of the form "+HH:MM" may be left here, and it must fill the rest of
  // the text, so trailing characters are refused.
  if (!rest.empty()) {
    if (rest == "Z" || rest == "z") {
      offset_minutes = 0;
    } else if (rest.size() == 6 && (rest[0] == '+' || rest[0] == '-') && rest[3] == ':') {
      std::int64_t h = 0;
      std::int64_t m = 0;
      if (!digits(rest, 1, 2, h) || !digits(rest, 4, 2, m) || h > 23 || m > 59) {
        return std::nullopt;
      }
      offset_minutes = (rest[0] == '-' ? -1 : 1) * (h * 60 + m);
    } else {
      return std::nullopt;
    }
  }
  // Checked arithmetic: a date far out of range for the unit is refused, not wrapped.
  std::int64_t out = 0;
  // A local time ahead of UTC is later than UTC, so the offset is subtracted:
  // "2024-01-01T01:00:00+01:00" is midnight UTC. With at most six digits in the year this step
  // stays far inside int64; only scaling to the unit can overflow.
  std::int64_t secs = *day * 86400 - offset_minutes * 60;
  // For example, 2300-01-01 is about 1.04e10 seconds. That fits in microseconds, but in
  // nanoseconds it passes the int64 limit of about 9.22e18 and is refused.
  if (__builtin_mul_overflow(secs, ps, &out) || __builtin_add_overflow(out, tod, &out)) {
    return std::nullopt;
  }
  return out;
}

// The whole text must be the number: "12a", " 12" and "+12" fail, as does a value that does not
// fit T. With an unsigned T, from_chars takes no minus sign, so "-1" fails too.
template <typename T>
bool parse_int(std::string_view s, T& v) {
  if (s.empty()) {
    return false;
  }
  auto r = std::from_chars(s.data(), s.data() + s.size(), v);
  return r.ec == std::errc() && r.ptr == s.data() + s.size();
}

// The names for NaN and the infinities are matched first, in any letter case; other texts go to
// from_chars and must be used up whole. A number too large for a double, such as "1e999", is
// refused and does not become infinity.
bool parse_float(std::string_view s, double& v) {
  std::string lower;
  for (char c : s) {
    lower.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  }
  if (lower == "nan") {
    v = std::numeric_limits<double>::quiet_NaN();
    return true;
  }
  if (lower == "inf" || lower == "infinity" || lower == "+inf") {
    v = std::numeric_limits<double>::infinity();
    return true;
  }
  if (lower == "-inf" || lower == "-infinity") {
    v = -std::numeric_limits<double>::infinity();
    return true;
  }
  if (s.empty() || s[0] == '+') {
    return false;
  }
  auto r = std::from_chars(s.data(), s.data() + s.size(), v);
  return r.ec == std::errc() && r.ptr == s.data() + s.size();
}

// A decimal text as `width` big-endian two's-complement bytes of the unscaled value.
std::optional<std::string> parse_decimal(std::string_view s, const DataType& t) {
  // Works on the digits as text, so no value passes through a floating type. "-1.5" with scale 2
  // becomes the digits "150", then the bytes of 150, then their negation.
  bool neg = false;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  std::string whole;
  std::string frac;
  auto dot = s.find('.');
  whole = std::string(s.substr(0, dot));
  if (dot != std::string_view::npos) {
    frac = std::string(s.substr(dot + 1));
  }
  if (whole.empty() && frac.empty()) {
    return std::nullopt;
  }
  // This also catches a second point, which is left in frac after the split at the first one.
  for (char c : whole + frac) {
    if (c < '0' || c > '9') {
      return std::nullopt;
    }
  }
  auto scale = static_cast<std::size_t>(std::max(t.scale, 0));
  // Zeros beyond the scale carry no value and are dropped: with scale 2, "1.500" passes as 1.50,
  // while "1.505" is refused because rounding it would change the value.
  while (frac.size() > scale && frac.back() == '0') {
    frac.pop_back();
  }
  if (frac.size() > scale) {
    return std::nullopt;
  }
  frac.append(scale - frac.size(), '0');
  std::string all = whole + frac;
  std::size_t first = all.find_first_not_of('0');
  all = first == std::string::npos ? "0" : all.substr(first);
  // Leading zeros are already gone, so "0001" counts as one digit against the precision. Zero
  // itself passes at any precision.
  if (all != "0" && all.size() > static_cast<std::size_t>(t.precision)) {
    return std::nullopt;
  }
  auto w = static_cast<std::size_t>(decimal_width(t));
  std::vector<std::uint8_t> mag(w, 0);
  // Multiplies the big-endian number by ten and adds the next digit, from the last byte up. A
  // carry out of the first byte is dropped, so the precision check above is what keeps the value
  // within the width.
  for (char c : all) {
    unsigned carry = static_cast<unsigned>(c - '0');
    for (std::size_t i = w; i-- > 0;) {
      unsigned cur = mag[i] * 10u + carry;
      mag[i] = static_cast<std::uint8_t>(cur & 0xff);
      carry = cur >> 8;
    }
  }
  // Two's complement: invert all bits, then add one from the last byte, going on only while a byte
  // wraps to 0. The last two bytes of 150, 00 96, become ff 69 and then ff 6a. For "-0" every byte
  // wraps back to 00, so zero has a single form.
  if (neg) {
    for (auto& b : mag) {
      b = static_cast<std::uint8_t>(~b);
    }
    for (std::size_t i = w; i-- > 0;) {
      if (++mag[i] != 0) {
        break;
      }
    }
  }
  return std::string(mag.begin(), mag.end());
}

// Two digits per byte in either letter case, with no prefix or separators: "0aFF" gives the bytes
// 10 and 255. Empty text gives empty bytes; a fixed width is checked by append_text.
std::optional<std::string> parse_hex(std::string_view s) {
  if (s.size() % 2 != 0) {
    return std::nullopt;
  }
  std::string out;
  auto nib = [](char c) -> int {
    if (c >= '0' && c <= '9') {
      return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
      return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
      return c - 'A' + 10;
    }
    return -1;
  };
  for (std::size_t i = 0; i < s.size(); i += 2) {
    int a = nib(s[i]);
    int b = nib(s[i + 1]);
    if (a < 0 || b < 0) {
      return std::nullopt;
    }
    out.push_back(static_cast<char>(a * 16 + b));
  }
  return out;
}

// Narrow integers are parsed as int64 and checked here. The default covers int64 and duration,
// which use the full range; uint64 has its own parse in append_text.
bool in_range(TypeId id, std::int64_t v) {
  switch (id) {
    case TypeId::int8:
      return v >= -128 && v <= 127;
    case TypeId::int16:
      return v >= -32768 && v <= 32767;
    case TypeId::int32:
      return v >= INT32_MIN && v <= INT32_MAX;
    case TypeId::uint8:
      return v >= 0 && v <= 255;
    case TypeId::uint16:
      return v >= 0 && v <= 65535;
    case TypeId::uint32:
      return v >= 0 && v <= static_cast<std::int64_t>(UINT32_MAX);
    default:
      return true;
  }
}

// Builds the boolean result of the tests below. values must hold only 0 or 1. An empty valid means
// no nulls, and one without a 0 is dropped, since an Array keeps valid empty when no slot is null.
ArrayPtr mask_from(PoolVector<std::int64_t> values, PoolVector<std::uint8_t> valid) {
  Array a;
  a.type = make_type(TypeId::boolean);
  a.length = static_cast<std::int64_t>(values.size());
  a.ints = std::move(values);
  bool all = true;
  for (auto v : valid) {
    all = all && v != 0;
  }
  if (!all) {
    a.valid = std::move(valid);
  }
  return std::make_shared<const Array>(std::move(a));
}

// One byte per slot even when a.valid is empty. It asks is_null because an array of type null has
// no values at all and yet may carry no valid bytes.
PoolVector<std::uint8_t> validity(const Array& a) {
  PoolVector<std::uint8_t> v(static_cast<std::size_t>(a.length), 1);
  for (std::int64_t i = 0; i < a.length; ++i) {
    v[static_cast<std::size_t>(i)] = a.is_null(i) ? 0 : 1;
  }
  return v;
}

// Translates a LIKE pattern into an RE2 pattern: % becomes ".*", _ becomes "." and the rest is
// quoted, so "a.b%" gives "(?s)^a\.b.*$". The (?s) lets both wildcards match newlines as well.
std::string like_to_regex(std::string_view pattern) {
  std::string re = "(?s)^";
  std::size_t i = 0;
  while (i < pattern.size()) {
    char c = pattern[i];
    // A backslash makes the next character literal, so "\%" matches a percent sign and "\\" one
    // backslash.
    if (c == '\\' && i + 1 < pattern.size()) {
      re += RE2::QuoteMeta(pattern.substr(i + 1, 1));
      i += 2;
    } else if (c == '%') {
      re += ".*";
      ++i;
    } else if (c == '_') {
      re += ".";
      ++i;
    } else {
      std::size_t j = i;
      while (j < pattern.size() && pattern[j] != '%' && pattern[j] != '_' && pattern[j] != '\\') {
        ++j;
      }
      if (j == i) {
        ++j;  // a lone trailing backslash stands for itself
      }
      re += RE2::QuoteMeta(pattern.substr(i, j - i));
      i = j;
    }
  }
  // The anchors make the whole value match, although the callers use PartialMatch.
  return re + "$";
}

// Searches for a match anywhere in each value; a pattern meant for the whole value must bring its
// own anchors, as like_to_regex does. Null slots are not searched and stay null.
std::expected<ArrayPtr, std::string> match_all(const Array& text, const RE2& re) {
  if (text.type.id != TypeId::utf8) {
    return std::unexpected("Column is not text");
  }
  PoolVector<std::int64_t> out(static_cast<std::size_t>(text.length), 0);
  for (std::int64_t i = 0; i < text.length; ++i) {
    if (!text.is_null(i)) {
      auto v = text.value_bytes(i);
      out[static_cast<std::size_t>(i)] =
          RE2::PartialMatch(re2::StringPiece(v.data(), v.size()), re) ? 1 : 0;
    }
  }
  return mask_from(std::move(out), validity(text));
}

// Logging is off because callers return re.error() themselves. The memory budget is 64 MiB; a
// pattern whose compiled program does not fit it fails the ok() check.
RE2::Options re_options(bool case_insensitive) {
  RE2::Options o;
  o.set_log_errors(false);
  o.set_case_sensitive(!case_insensitive);
  o.set_max_mem(std::int64_t{64} << 20);
  return o;
}

}  // namespace

// Appends one slot to b, which must have been built for type t. The scalar cases check the text in
// full before they append, so a refused text leaves b as it was.
std::expected<void, std::string> append_text(ArrayBuilder& b, const DataType& t,
                                             std::string_view s) {
  switch (t.id) {
    case TypeId::null:
      b.append_null();
      return {};
    case TypeId::boolean: {
      std::string lower;
      for (char c : s) {
        lower.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
      }
      if (lower != "true" && lower != "false") {
        return std::unexpected("not true or false");
      }
      b.append_int(lower == "true" ? 1 : 0);
      return {};
    }
    case TypeId::uint64: {
      std::uint64_t v = 0;
      if (!parse_int(s, v)) {
        return std::unexpected("not an unsigned integer in range");
      }
      // Stored as its bit pattern, so 2^64 - 1 becomes -1 in ints; readers must cast back, as
      // compare_values does.
      b.append_int(static_cast<std::int64_t>(v));
      return {};
    }
    case TypeId::int8:
    case TypeId::int16:
    case TypeId::int32:
    case TypeId::int64:
    case TypeId::uint8:
    case TypeId::uint16:
    case TypeId::uint32:
    case TypeId::duration: {
      std::int64_t v = 0;
      if (!parse_int(s, v) || !in_range(t.id, v)) {
        return std::unexpected("not an integer in range");
      }
      b.append_int(v);
      return {};
    }
    case TypeId::float16:
    case TypeId::float32:
    case TypeId::float64: {
      double v = 0;
      if (!parse_float(s, v)) {
        return std::unexpected("not a number");
      }
      if (t.id == TypeId::float32) {
        // Rounds to the nearest float as a float32 column holds it. Otherwise the text "0.1" would
        // never equal a stored 0.1, which widens to about 0.100000001.
        v = static_cast<float>(v);
      }
      b.append_float(v);
      return {};
    }
    case TypeId::decimal128:
    case TypeId::decimal256: {
      auto v = parse_decimal(s, t);
      if (!v) {
        return std::unexpected("not a decimal within precision and scale");
      }
      b.append_bytes(*v);
      return {};
    }
    case TypeId::date32: {
      std::size_t used = 0;
      auto d = parse_date(s, used);
      // used must reach the end, or "2024-01-01T00:00:00" would pass as a date with its time
      // dropped.
      if (!d || used != s.size() || *d < INT32_MIN || *d > INT32_MAX) {
        return std::unexpected("not a date (YYYY-MM-DD)");
      }
      b.append_int(*d);
      return {};
    }
    case TypeId::time32:
    case TypeId::time64: {
      std::size_t used = 0;
      auto v = parse_time(s, t.unit, used);
      if (!v || used != s.size()) {
        return std::unexpected("not a time (HH:MM:SS)");
      }
      b.append_int(*v);
      return {};
    }
    case TypeId::timestamp: {
      auto v = parse_timestamp(s, t);
      if (!v) {
        return std::unexpected("not a timestamp (YYYY-MM-DDTHH:MM:SS)");
      }
      b.append_int(*v);
      return {};
    }
    case TypeId::utf8:
      b.append_bytes(s);
      return {};
    case TypeId::binary:
    case TypeId::fixed_size_binary: {
      auto v = parse_hex(s);
      if (!v || (t.id == TypeId::fixed_size_binary &&
                 v->size() != static_cast<std::size_t>(t.byte_width))) {
        return std::unexpected("not hexadecimal bytes of the right length");
      }
      b.append_bytes(*v);
      return {};
    }
    case TypeId::list:
    case TypeId::struct_:
    case TypeId::map: {
      auto parsed = input::parse_json(s);
      if (!parsed) {
        return std::unexpected("not JSON: " + parsed.error());
      }
      // The text is one JSON value for the whole slot. The field only wraps t for append_json,
      // which takes a Field.
      return append_json(b, Field{"value", t, true, {}}, *parsed);
    }
  }
  return std::unexpected("no conversion from text");
}

std::expected<ArrayPtr, std::string> cast_text(const DataType& type, std::string_view text) {
  ArrayBuilder b(type);
  auto ok = append_text(b, type, text);
  if (!ok) {
    return std::unexpected(ok.error());
  }
  return b.finish();
}

// Keeps one slot per input slot. Where format_value returns nothing, or a text that begins with
// "ERROR: ", the slot becomes null.
ArrayPtr to_text(const Array& a) {
  ArrayBuilder b(make_type(TypeId::utf8));
  for (std::int64_t i = 0; i < a.length; ++i) {
    auto v = format_value(a, i);
    if (!v || v->starts_with("ERROR: ")) {
      b.append_null();
    } else {
      b.append_bytes(*v);
    }
  }
  return b.finish();
}

bool orderable(const DataType& t) { return !is_nested(t.id); }

// Gives -1, 0 or 1, or nullopt when the type ids differ or the type is nested. Precision, scale
// and time unit are not compared, so both sides must agree on them. Nulls are not looked at
// either: callers test is_null first, or a null slot compares as its stored zero value.
std::optional<int> compare_values(const Array& a, std::int64_t i, const Array& b, std::int64_t j) {
  if (a.type.id != b.type.id || !orderable(a.type)) {
    return std::nullopt;
  }
  auto id = a.type.id;
  auto ki = static_cast<std::size_t>(i);
  auto kj = static_cast<std::size_t>(j);
  if (id == TypeId::null) {
    return 0;
  }
  if (id == TypeId::uint64) {
    auto x = static_cast<std::uint64_t>(a.ints[ki]);
    auto y = static_cast<std::uint64_t>(b.ints[kj]);
    return x < y ? -1 : x > y ? 1 : 0;
  }
  if (is_int_backed(id)) {
    auto x = a.ints[ki];
    auto y = b.ints[kj];
    return x < y ? -1 : x > y ? 1 : 0;
  }
  if (is_floating(id)) {
    double x = a.floats[ki];
    double y = b.floats[kj];
    // NaN gets a fixed place so that the order is total: it equals itself and comes after every
    // number, infinity included.
    if (std::isnan(x) || std::isnan(y)) {
      return std::isnan(x) == std::isnan(y) ? 0 : std::isnan(x) ? 1 : -1;
    }
    return x < y ? -1 : x > y ? 1 : 0;
  }
  auto x = a.value_bytes(i);
  auto y = b.value_bytes(j);
  if (id == TypeId::decimal128 || id == TypeId::decimal256) {
    // The top bit of the first big-endian byte is the sign. With different signs the negative side
    // is smaller; bytes alone would put -1 (ff...) above 1 (00...01).
    bool nx = !x.empty() && (static_cast<std::uint8_t>(x[0]) & 0x80) != 0;
    bool ny = !y.empty() && (static_cast<std::uint8_t>(y[0]) & 0x80) != 0;
    if (nx != ny) {
      return nx ? -1 : 1;
    }
  }
  // string_view compares bytes as unsigned. For decimals of one sign and width that is the numeric
  // order: -1 ends in ff and -2 in fe. Text sorts by its UTF-8 bytes, with no locale.
  int c = x.compare(y);
  return c < 0 ? -1 : c > 0 ? 1 : 0;
}

namespace {

// T chooses how the stored bits are read: a uint64 of 2^63 is negative in ints and would sort
// below 1 without the cast to an unsigned T.
template <class T>
void compare_ints(const PoolVector<std::int64_t>& values, T y, CompareOp op,
                  PoolVector<std::int64_t>& out) {
  auto each = [&](auto test) {
    const std::size_t n = std::min(out.size(), values.size());
    for (std::size_t i = 0; i < n; ++i) {
      out[i] = test(static_cast<T>(values[i])) ? 1 : 0;
    }
  };
  switch (op) {
    case CompareOp::eq:
      each([y](T x) { return x == y; });
      break;
    case CompareOp::neq:
      each([y](T x) { return x != y; });
      break;
    case CompareOp::lt:
      each([y](T x) { return x < y; });
      break;
    case CompareOp::lte:
      each([y](T x) { return x <= y; });
      break;
    case CompareOp::gt:
      each([y](T x) { return x > y; });
      break;
    case CompareOp::gte:
      each([y](T x) { return x >= y; });
      break;
  }
}

}  // namespace

// scalar is an array whose slot 0 is the value; further slots are ignored. The type ids must be
// equal, as nothing is converted here.
std::expected<ArrayPtr, std::string> compare_scalar(const Array& array, CompareOp op,
                                                    const Array& scalar) {
  if (array.type.id != scalar.type.id || scalar.length < 1) {
    return std::unexpected("cannot compare " + display(array.type) + " with " +
                           display(scalar.type));
  }
  if (!orderable(array.type)) {
    return std::unexpected("no ordering for " + display(array.type));
  }
  PoolVector<std::int64_t> out(static_cast<std::size_t>(array.length), 0);
  auto valid = validity(array);
  if (scalar.is_null(0)) {
    // Comparing with null is unknown for every row, so the whole mask is null, for neq as well.
    std::fill(valid.begin(), valid.end(), 0);
    return mask_from(std::move(out), std::move(valid));
  }
  if (is_int_backed(array.type.id)) {
    // Integers in one tight loop per operator; null slots are cleared after.
    if (array.type.id == TypeId::uint64) {
      compare_ints<std::uint64_t>(array.ints, static_cast<std::uint64_t>(scalar.ints[0]), op, out);
    } else {
      compare_ints<std::int64_t>(array.ints, scalar.ints[0], op, out);
    }
    // The loop above also tested null slots, which hold 0 and so match "= 0". The valid bytes are
    // 0 or 1, so the AND resets just those results.
    for (std::size_t i = 0; i < valid.size(); ++i) {
      out[i] &= valid[i];
    }
    return mask_from(std::move(out), std::move(valid));
  }
  for (std::int64_t i = 0; i < array.length; ++i) {
    if (array.is_null(i)) {
      continue;
    }
    // The dereference relies on the checks above: equal type ids and an orderable type rule out
    // nullopt.
    int c = *compare_values(array, i, scalar, 0);
    bool r = false;
    switch (op) {
      case CompareOp::eq:
        r = c == 0;
        break;
      case CompareOp::neq:
        r = c != 0;
        break;
      case CompareOp::lt:
        r = c < 0;
        break;
      case CompareOp::lte:
        r = c <= 0;
        break;
      case CompareOp::gt:
        r = c > 0;
        break;
      case CompareOp::gte:
        r = c >= 0;
        break;
    }
    out[static_cast<std::size_t>(i)] = r ? 1 : 0;
  }
  return mask_from(std::move(out), std::move(valid));
}

// The answer is known for each slot, so this mask has no nulls of its own; the same holds for
// is_not_null.
ArrayPtr is_null(const Array& a) {
  PoolVector<std::int64_t> out(static_cast<std::size_t>(a.length), 0);
  for (std::int64_t i = 0; i < a.length; ++i) {
    out[static_cast<std::size_t>(i)] = a.is_null(i) ? 1 : 0;
  }
  return mask_from(std::move(out), {});
}

ArrayPtr is_not_null(const Array& a) {
  PoolVector<std::int64_t> out(static_cast<std::size_t>(a.length), 0);
  for (std::int64_t i = 0; i < a.length; ++i) {
    out[static_cast<std::size_t>(i)] = a.is_null(i) ? 0 : 1;
  }
  return mask_from(std::move(out), {});
}

namespace {

// A null on either side gives null, whatever the other side is: false and null is null, and so is
// true or null. Callers that need a plain yes or no can run fill_null on the result.
template <typename F>
std::expected<ArrayPtr, std::string> binary_mask(const Array& a, const Array& b, F f) {
  if (a.type.id != TypeId::boolean || b.type.id != TypeId::boolean || a.length != b.length) {
    return std::unexpected("masks of different lengths or types");
  }
  PoolVector<std::int64_t> out(static_cast<std::size_t>(a.length), 0);
  PoolVector<std::uint8_t> valid(static_cast<std::size_t>(a.length), 1);
  for (std::int64_t i = 0; i < a.length; ++i) {
    auto k = static_cast<std::size_t>(i);
    if (a.is_null(i) || b.is_null(i)) {
      valid[k] = 0;
    } else {
      out[k] = f(a.ints[k] != 0, b.ints[k] != 0) ? 1 : 0;
    }
  }
  return mask_from(std::move(out), std::move(valid));
}

}  // namespace

// NOLINTBEGIN(readability-identifier-naming): the names of compute.hpp
std::expected<ArrayPtr, std::string> and_(const Array& a, const Array& b) {
  return binary_mask(a, b, [](bool x, bool y) { return x && y; });
}

std::expected<ArrayPtr, std::string> or_(const Array& a, const Array& b) {
  return binary_mask(a, b, [](bool x, bool y) { return x || y; });
}

std::expected<ArrayPtr, std::string> not_(const Array& a) {
  if (a.type.id != TypeId::boolean) {
    return std::unexpected("not a mask");
  }
  PoolVector<std::int64_t> out(static_cast<std::size_t>(a.length), 0);
  for (std::int64_t i = 0; i < a.length; ++i) {
    out[static_cast<std::size_t>(i)] = a.ints[static_cast<std::size_t>(i)] != 0 ? 0 : 1;
  }
  return mask_from(std::move(out), validity(a));
}
// NOLINTEND(readability-identifier-naming)

ArrayPtr fill_null(const Array& mask, bool value) {
  // mask must be boolean, which is not checked here. The result has no nulls: with value false,
  // the mask 1, null, 0 becomes 1, 0, 0.
  PoolVector<std::int64_t> out(static_cast<std::size_t>(mask.length), 0);
  for (std::int64_t i = 0; i < mask.length; ++i) {
    auto k = static_cast<std::size_t>(i);
    out[k] = mask.is_null(i) ? (value ? 1 : 0) : (mask.ints[k] != 0 ? 1 : 0);
  }
  return mask_from(std::move(out), {});
}

ArrayPtr all_true(std::int64_t length) {
  return mask_from(PoolVector<std::int64_t>(static_cast<std::size_t>(length), 1), {});
}

std::expected<ArrayPtr, std::string> like(const Array& text, std::string_view pattern,
                                          bool case_insensitive) {
  // The size is checked before translation and compilation, so an oversized pattern costs neither.
  if (!input::pattern_fits(pattern)) {
    return std::unexpected(std::string(input::pattern_too_long));
  }
  if (!case_insensitive) {
    RE2 re(like_to_regex(pattern), re_options(false));
    if (!re.ok()) {
      return std::unexpected(re.error());
    }
    return match_all(text, re);
  }
  // ILIKE folds both sides with the one folding; RE2's own (?i) would add case orbits of its
  // own (s and the long s, sigma and final sigma) that the other readers do not.
  RE2 re(like_to_regex(encoding::fold_case(pattern)), re_options(false));
  if (!re.ok()) {
    return std::unexpected(re.error());
  }
  if (text.type.id != TypeId::utf8) {
    return std::unexpected("Column is not text");
  }
  PoolVector<std::int64_t> out(static_cast<std::size_t>(text.length), 0);
  std::string folded;
  for (std::int64_t i = 0; i < text.length; ++i) {
    if (!text.is_null(i)) {
      // The buffer lives outside the loop so that its memory can be reused from row to row.
      encoding::fold_case_into(text.value_bytes(i), folded);
      out[static_cast<std::size_t>(i)] = RE2::PartialMatch(folded, re) ? 1 : 0;
    }
  }
  return mask_from(std::move(out), validity(text));
}

namespace {

// Escapes what like_to_regex treats as special, so a plain value matches itself: "50%" becomes
// "50\%".
std::string like_literal(std::string_view value) {
  std::string out;
  for (char c : value) {
    if (c == '\\' || c == '%' || c == '_') {
      out += '\\';
    }
    out += c;
  }
  return out;
}

bool is_ascii(std::string_view s) {
  return std::all_of(s.begin(), s.end(),
                     [](char c) { return (static_cast<unsigned char>(c) & 0x80) == 0; });
}

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

// `a` folded equals `lowered`; both the same length.
bool ascii_equal_ci(std::string_view a, std::string_view lowered) {
  // Only a is lowered here, so lowered must be lower case already, and a must have at least as
  // many bytes or a[i] would run past its end.
  for (std::size_t i = 0; i < lowered.size(); ++i) {
    if (ascii_lower(a[i]) != lowered[i]) {
      return false;
    }
  }
  return true;
}

bool ascii_contains_ci(std::string_view text, std::string_view lowered) {
  if (lowered.empty()) {
    return true;
  }
  if (lowered.size() > text.size()) {
    return false;
  }
  // Scan for the first byte in either case, then compare the rest.
  const char first = lowered[0];
  const char other = first >= 'a' && first <= 'z' ? static_cast<char>(first - 32) : first;
  // The last start at which lowered still fits: 5 bytes of text and 3 of lowered give 2. The size
  // test above keeps this subtraction from wrapping.
  const std::size_t last = text.size() - lowered.size();
  for (std::size_t i = 0; i <= last; ++i) {
    if ((text[i] == first || text[i] == other) &&
        ascii_equal_ci(text.substr(i + 1, lowered.size() - 1), lowered.substr(1))) {
      return true;
    }
  }
  return false;
}

}  // namespace

// Prepares one test to run over many values. A regex keeps only re_, and a case-sensitive test
// only needle_. A case-insensitive test keeps both, because each text decides at match time
// whether the ASCII path can serve it.
std::expected<TextMatcher, std::string> TextMatcher::make(TextTest test, std::string_view value,
                                                          bool case_insensitive) {
  TextMatcher m;
  m.test_ = test;
  m.case_insensitive_ = case_insensitive;
  m.ascii_ = is_ascii(value);
  // Both a regex and a case-insensitive test compile the value.
  if ((test == TextTest::regex || case_insensitive) && !input::pattern_fits(value)) {
    return std::unexpected(std::string(input::pattern_too_long));
  }
  if (test == TextTest::regex) {
    auto re = std::make_shared<const RE2>(re2::StringPiece(value.data(), value.size()),
                                          re_options(case_insensitive));
    if (!re->ok()) {
      return std::unexpected(re->error());
    }
    m.re_ = std::move(re);
    return m;
  }
  m.needle_ = std::string(value);
  if (!case_insensitive) {
    return m;
  }
  for (char& c : m.needle_) {
    // Lowered once here because the ASCII comparisons fold only the text side.
    c = ascii_lower(c);
  }
  // Off the ASCII path the test is exactly `like`'s: the folded pattern against folded text.
  const std::string escaped = like_literal(value);
  std::string pattern;
  // The value is escaped, so the added % signs are the only wildcards: contains with "a_b" gives
  // "%a\_b%". The default is equals, which needs no wildcard because like_to_regex anchors both
  // ends.
  switch (test) {
    case TextTest::contains:
      pattern = "%" + escaped + "%";
      break;
    case TextTest::starts_with:
      pattern = escaped + "%";
      break;
    case TextTest::ends_with:
      pattern = "%" + escaped;
      break;
    default:
      pattern = escaped;
      break;
  }
  auto re =
      std::make_shared<const RE2>(like_to_regex(encoding::fold_case(pattern)), re_options(false));
  if (!re->ok()) {
    return std::unexpected(re->error());
  }
  m.re_ = std::move(re);
  return m;
}

bool TextMatcher::operator()(std::string_view text) const {
  if (test_ == TextTest::regex) {
    return RE2::PartialMatch(re2::StringPiece(text.data(), text.size()), *re_);
  }
  const std::string_view n = needle_;
  if (!case_insensitive_) {
    switch (test_) {
      case TextTest::contains:
        // An empty needle is answered first: memmem would return the start of the text, which can
        // be a null pointer for an empty view and would read as no match.
        return n.empty() || memmem(text.data(), text.size(), n.data(), n.size()) != nullptr;
      case TextTest::equals:
        return text == n;
      case TextTest::starts_with:
        return text.starts_with(n);
      default:
        return text.ends_with(n);
    }
  }
  // The byte-wise path needs both sides to be ASCII, where folding keeps each character one byte
  // long and the size checks below hold. Any other text is folded and matched by re_.
  if (!ascii_ || !is_ascii(text)) {
    // One buffer per thread, so calls on several threads do not share it while each thread reuses
    // its memory.
    thread_local std::string folded;
    encoding::fold_case_into(text, folded);
    return RE2::PartialMatch(folded, *re_);
  }
  switch (test_) {
    case TextTest::contains:
      return ascii_contains_ci(text, n);
    case TextTest::equals:
      return text.size() == n.size() && ascii_equal_ci(text, n);
    case TextTest::starts_with:
      return text.size() >= n.size() && ascii_equal_ci(text.substr(0, n.size()), n);
    default:
      return text.size() >= n.size() && ascii_equal_ci(text.substr(text.size() - n.size()), n);
  }
}

// Runs the matcher over a column. Null slots are skipped and stay null in the result.
std::expected<ArrayPtr, std::string> TextMatcher::mask(const Array& text) const {
  if (text.type.id != TypeId::utf8) {
    return std::unexpected("Column is not text");
  }
  PoolVector<std::int64_t> out(static_cast<std::size_t>(text.length), 0);
  for (std::int64_t i = 0; i < text.length; ++i) {
    if (!text.is_null(i)) {
      out[static_cast<std::size_t>(i)] = (*this)(text.value_bytes(i)) ? 1 : 0;
    }
  }
  return mask_from(std::move(out), validity(text));
}

// The pattern is used as written and may match anywhere in the value, unlike like, which must
// cover all of it. Case is handled by RE2's own option here, not by fold_case.
std::expected<ArrayPtr, std::string> regex_match(const Array& text, std::string_view pattern,
                                                 bool case_insensitive) {
  if (!input::pattern_fits(pattern)) {
    return std::unexpected(std::string(input::pattern_too_long));
  }
  RE2 re(re2::StringPiece(pattern.data(), pattern.size()), re_options(case_insensitive));
  if (!re.ok()) {
    return std::unexpected(re.error());
  }
  return match_all(text, re);
}

}  // namespace nebrix::columnar
