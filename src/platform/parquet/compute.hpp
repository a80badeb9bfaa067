#pragma once
// Kernels over arrays: strict text-to-type casts, lenient casts to text, ordering, comparisons
// against a scalar, null masks, boolean logic, LIKE/ILIKE and regular expressions (RE2, linear
// time), and `TextMatcher` for one text test run value by value. A mask is a Boolean array
// with one slot per row; a comparison or match on a null slot gives a null slot, which
// `fill_null` turns into false.
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/parquet/array.hpp"

namespace re2 {
class RE2;
}

namespace nebrix::columnar {

// Strict conversion of text to one value of `type` (the inverse of the default display):
// "true"/"false" (any case); integers in decimal within the type's range; floats (also "NaN",
// "inf", "-inf"); decimals within precision and scale ("12.5" for Decimal128(5, 2)); dates
// "2024-01-31"; times "12:30:00[.fff]"; timestamps "2024-01-31T12:30:00[.fff][Z|+hh:mm]" (or a
// blank for "T", or the date alone); durations as an integer count; text as it is; binary as
// hex; lists, structs and maps as JSON text. Errors are short reasons ("not an integer").
std::expected<void, std::string> append_text(ArrayBuilder& builder, const DataType& type,
                                             std::string_view text);
std::expected<ArrayPtr, std::string> cast_text(const DataType& type, std::string_view text);

// Lenient conversion to Utf8: each slot's display text; values without one become null.
ArrayPtr to_text(const Array& array);

// Order of two non-null slots of the same type: numbers numerically (NaN last), texts and
// binaries byte-wise, decimals, dates and times by value, booleans false first. Nothing for
// types without an order (lists, structs, maps).
std::optional<int> compare_values(const Array& a, std::int64_t i, const Array& b, std::int64_t j);
bool orderable(const DataType& type);

enum class CompareOp { eq, neq, lt, lte, gt, gte };
// Each slot against slot 0 of `scalar` (the same type). Fails for unorderable or mixed types.
std::expected<ArrayPtr, std::string> compare_scalar(const Array& array, CompareOp op,
                                                    const Array& scalar);

ArrayPtr is_null(const Array& array);
ArrayPtr is_not_null(const Array& array);
// Element-wise on masks of equal length; a null on either side gives null.
// NOLINTBEGIN(readability-identifier-naming): "and", "or" and "not" are keywords
std::expected<ArrayPtr, std::string> and_(const Array& a, const Array& b);
std::expected<ArrayPtr, std::string> or_(const Array& a, const Array& b);
std::expected<ArrayPtr, std::string> not_(const Array& a);
// NOLINTEND(readability-identifier-naming)
// The mask with nulls as false.
ArrayPtr fill_null(const Array& mask, bool value = false);
ArrayPtr all_true(std::int64_t length);

// SQL LIKE on a Utf8 array: "%" any run, "_" one character, "\" escapes the next character.
// `case_insensitive` is ILIKE: both sides folded by encoding::fold_case, then compared as LIKE.
std::expected<ArrayPtr, std::string> like(const Array& text, std::string_view pattern,
                                          bool case_insensitive);
// A match anywhere in each text. Errors: the pattern's compile error.
std::expected<ArrayPtr, std::string> regex_match(const Array& text, std::string_view pattern,
                                                 bool case_insensitive);

// One text test built once and run on single values, with the results of `like` (the value
// taken literally) and `regex_match`: literal tests are byte searches (memmem), and ASCII text
// against an ASCII value compares case-insensitively byte by byte; the rest goes through RE2.
// Safe to share between threads.
enum class TextTest { contains, equals, starts_with, ends_with, regex };
class TextMatcher {
 public:
  // Errors: the regular expression's compile error, or input::pattern_too_long when a value
  // that is compiled (a regex, or any case-insensitive test) is past input::max_pattern_bytes.
  static std::expected<TextMatcher, std::string> make(TextTest test, std::string_view value,
                                                      bool case_insensitive);
  bool operator()(std::string_view text) const;
  // A mask over a Utf8 array; null slots give null slots.
  std::expected<ArrayPtr, std::string> mask(const Array& text) const;

 private:
  TextTest test_ = TextTest::contains;
  bool case_insensitive_ = false;
  std::string needle_;  // case-insensitive: ASCII-lowered, and only when it is ASCII
  bool ascii_ = false;
  std::shared_ptr<const re2::RE2> re_;  // regex, and case-insensitive tests off the ASCII path
};

}  // namespace nebrix::columnar
