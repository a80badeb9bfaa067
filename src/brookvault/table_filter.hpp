#pragma once
// The predicate kernels of the table-file filters (CSV, JSON Lines, Parquet): the words of a
// filter spec, the text tests, compare values and the missing-value test. Each filter reads its
// own cells; where the formats differ (case folding, how a boolean or a blank is read) the kernel
// takes it as a parameter. Built kernels are immutable and safe to share between threads.
#include <array>
#include <cmath>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/parquet/compute.hpp"

namespace nebrix::table_filter {

enum class Combine : std::uint8_t { all, any };
enum class CompareOp : std::uint8_t { eq, neq, lt, lte, gt, gte };
enum class TextOp : std::uint8_t { contains, equals, starts_with, ends_with, regex };

constexpr auto json_enum(Combine) {
  return std::array{std::pair{Combine::all, std::string_view("all")},
                    std::pair{Combine::any, std::string_view("any")}};
}
constexpr auto json_enum(CompareOp) {
  using P = std::pair<CompareOp, std::string_view>;
  return std::array{P{CompareOp::eq, "eq"},   P{CompareOp::neq, "neq"}, P{CompareOp::lt, "lt"},
                    P{CompareOp::lte, "lte"}, P{CompareOp::gt, "gt"},   P{CompareOp::gte, "gte"}};
}
constexpr auto json_enum(TextOp) {
  using P = std::pair<TextOp, std::string_view>;
  return std::array{P{TextOp::contains, "contains"}, P{TextOp::equals, "equals"},
                    P{TextOp::starts_with, "startsWith"}, P{TextOp::ends_with, "endsWith"},
                    P{TextOp::regex, "regex"}};
}

// One column test; `K` names the kinds, whose third is the format's missing-value test.
template <class K>
struct Predicate {
  using Kind = K;
  Kind kind = Kind::compare;
  std::uint64_t column = 0;
  CompareOp compare_op = CompareOp::eq;
  TextOp text_op = TextOp::contains;
  std::string value;
  bool caseSensitive = false;
  bool negated = false;
};

template <class T>
bool compare(CompareOp op, const T& a, const T& b) {
  switch (op) {
    case CompareOp::eq:
      return a == b;
    case CompareOp::neq:
      return a != b;
    case CompareOp::lt:
      return a < b;
    case CompareOp::lte:
      return a <= b;
    case CompareOp::gt:
      return a > b;
    case CompareOp::gte:
      return a >= b;
  }
  return false;
}

// A 64-bit float in decimal syntax (sign, digits, fraction, exponent) or inf/infinity/nan, any
// case; too small reads as 0 and too large as infinity. Nothing for any other text.
std::optional<double> parse_number(std::string_view s);

// How a format spells a boolean compare value: CSV takes any case, JSON only `true`/`false`.
enum class BoolWords : std::uint8_t { any_case, exact };

// A compare value read once per filter: as a number, else a boolean, else its text.
struct CompareValue {
  std::optional<double> number;
  std::optional<bool> boolean;
  std::string text;  // as given, untrimmed
  // `trimmed` is `value` with the format's blanks cut.
  static CompareValue read(std::string_view value, std::string_view trimmed, BoolWords words);
};

enum class Outcome : std::uint8_t { no, yes, mismatch };

// `cell` answers number(), boolean() and text() as optionals: nothing is a cell that cannot be
// read as that kind, a type mismatch. Only the one the value needs is asked for.
template <class Cell>
Outcome compare(const CompareValue& want, CompareOp op, Cell&& cell) {
  auto yes = [](bool b) { return b ? Outcome::yes : Outcome::no; };
  if (want.number) {
    std::optional<double> have = cell.number();
    if (!have || std::isnan(*have) || std::isnan(*want.number)) {
      return Outcome::mismatch;
    }
    return yes(compare(op, *have, *want.number));
  }
  if (want.boolean) {
    std::optional<bool> have = cell.boolean();
    return have ? yes(compare(op, *have, *want.boolean)) : Outcome::mismatch;
  }
  std::optional<std::string_view> have = cell.text();
  return have ? yes(compare(op, *have, std::string_view(want.text))) : Outcome::mismatch;
}

// The missing-value test ("isEmpty" in CSV, "isNull" elsewhere): what counts as missing is the
// format's.
constexpr bool missing_test(bool missing, bool negated) { return missing != negated; }

// `text` through encoding::fold_case, the one folding of every case-insensitive text test.
std::string lower(std::string_view text);

// Where a case-insensitive test runs; both fold alike (encoding::fold_case). CSV and JSON Lines
// fold each text and test its bytes; Parquet runs the columnar matcher (its ILIKE), which also
// gives masks over whole arrays. Regular expressions always run on RE2, with its own case
// folding.
enum class Fold : std::uint8_t { lower, ilike };

class TextKernel {
 public:
  // Errors: "Invalid regular expression: ..." for a pattern RE2 rejects.
  static std::expected<TextKernel, std::string> make(TextOp op, std::string_view value,
                                                     bool case_sensitive, Fold fold);
  // `scratch` holds the lower-cased text; one per thread.
  bool operator()(std::string_view text, std::string& scratch) const;
  // The columnar matcher for masks over whole arrays: set for Fold::ilike and regex.
  const columnar::TextMatcher* columnar() const { return matcher_ ? &*matcher_ : nullptr; }

 private:
  TextOp op_ = TextOp::contains;
  bool lower_ = false;  // the text is lower-cased before a byte test
  std::string needle_;
  std::optional<columnar::TextMatcher> matcher_;
};

// One text test run once: the CSV and JSON Lines rules (Fold::lower); an invalid pattern never
// matches.
bool text_match(std::string_view text, TextOp op, std::string_view needle, bool case_sensitive);

}  // namespace nebrix::table_filter
