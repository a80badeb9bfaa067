#pragma once
// The default display of values, as the grid, statistics and editors show them:
// booleans "true"/"false"; integers in decimal; floats in their shortest round-trip form ("NaN",
// "inf", "-inf"); decimals as the unscaled integer with the point set by the scale; strings as
// stored; binary as lowercase hex; dates "2024-01-31"; times "12:30:00" with ".123", ".123456"
// or ".123456789" only when the fraction is not zero; timestamps "2024-01-31T12:30:00" and, with
// a zone, RFC 3339 ("...+00:00"); durations "90s", "1500ms"; lists "[1, 2]"; structs
// "{a: 1, b: x}"; maps "{k: v}"; a null inside a list, struct or map as empty text.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "platform/parquet/array.hpp"

namespace nebrix::columnar {

class ValueFormatter {
 public:
  // Fails (with a sentence) only for a type it cannot display; every type of this model displays.
  static std::expected<ValueFormatter, std::string> make(const Array& array);
  // Slot `i` as text; a null slot gives "". A value with no text (a date past the calendar)
  // gives "ERROR: " and the reason.
  std::string format(std::int64_t i) const;

 private:
  explicit ValueFormatter(const Array* a) : a_(a) {}
  const Array* a_;
};

// One slot with the default formatter; nothing for a null slot.
std::optional<std::string> format_value(const Array& array, std::int64_t i);

// Days since 1970-01-01 as "YYYY-MM-DD"; fails past year +-262143.
std::expected<std::string, std::string> format_date(std::int64_t days);
// A decimal's big-endian two's-complement bytes with `scale`.
std::string format_decimal(std::string_view be, std::int32_t scale);
// Shortest round-trip text of a float of the given width (16, 32 or 64 bits).
std::string format_float(double v, TypeId id);

}  // namespace nebrix::columnar
