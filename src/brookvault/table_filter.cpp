/*
 * Turns the value of a filter into a form that is prepared once and then tested against many
 * cells. Compare values go through parse_number first, then the boolean words, and otherwise stay
 * text. Text tests are built by TextKernel::make, which settles whether a columnar matcher or a
 * plain byte test does the work; the call operator follows that choice for each text. Nothing here
 * trims, so callers cut a format's blanks beforehand.
 */
#include "brookvault/table_filter.hpp"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <limits>
#include <system_error>

#include "platform/encoding/case_fold.hpp"

namespace nebrix::table_filter {

namespace {

bool is_dig(char c) { return c >= '0' && c <= '9'; }

// Folds only `a`, so `lower_b` must already be lower case. Bytes outside A-Z compare as they are,
// whatever the locale.
bool iequals_ascii(std::string_view a, std::string_view lower_b) {
  return a.size() == lower_b.size() &&
         std::equal(a.begin(), a.end(), lower_b.begin(), [](char x, char y) {
           return (x >= 'A' && x <= 'Z' ? static_cast<char>(x - 'A' + 'a') : x) == y;
         });
}

bool byte_test(std::string_view text, TextOp op, std::string_view needle) {
  switch (op) {
    case TextOp::contains:
      // An empty needle is contained in every text, even an empty view whose data pointer is null,
      // where memmem's result could not tell a match from none.
      return needle.empty() ||
             ::memmem(text.data(), text.size(), needle.data(), needle.size()) != nullptr;
    case TextOp::equals:
      return text == needle;
    case TextOp::starts_with:
      return text.starts_with(needle);
    case TextOp::ends_with:
      return text.ends_with(needle);
    // Not reached through a TextKernel: make() gives every regex a matcher, which the call
    // operator tries first.
    case TextOp::regex:
      break;
  }
  return false;
}

columnar::TextTest columnar_test(TextOp op) {
  switch (op) {
    case TextOp::contains:
      return columnar::TextTest::contains;
    case TextOp::equals:
      return columnar::TextTest::equals;
    case TextOp::starts_with:
      return columnar::TextTest::starts_with;
    case TextOp::ends_with:
      return columnar::TextTest::ends_with;
    case TextOp::regex:
      return columnar::TextTest::regex;
  }
  return columnar::TextTest::contains;
}

}  // namespace

std::optional<double> parse_number(std::string_view s) {
  std::string_view body = s;
  bool neg = false;
  // The sign is taken off here and put back on each numeric result, because from_chars accepts no
  // leading '+'. A second sign, as in "+-5", then fails for want of digits.
  if (!body.empty() && (body[0] == '+' || body[0] == '-')) {
    neg = body[0] == '-';
    body.remove_prefix(1);
  }
  if (iequals_ascii(body, "inf") || iequals_ascii(body, "infinity")) {
    return neg ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
  }
  if (iequals_ascii(body, "nan")) {
    return std::numeric_limits<double>::quiet_NaN();
  }
  std::size_t i = 0;
  std::size_t int_digits = 0;
  std::uint64_t mantissa = 0;  // of the first 19 digits
  while (i < body.size() && is_dig(body[i])) {
    // Nineteen digits always fit in 64 bits, twenty may not. Later digits are still counted, so
    // the short path below can tell that the mantissa is incomplete.
    if (int_digits < 19) {
      mantissa = mantissa * 10 + static_cast<std::uint64_t>(body[i] - '0');
    }
    ++i;
    ++int_digits;
  }
  std::size_t frac_digits = 0;
  if (i < body.size() && body[i] == '.') {
    ++i;
    while (i < body.size() && is_dig(body[i])) {
      if (int_digits + frac_digits < 19) {
        mantissa = mantissa * 10 + static_cast<std::uint64_t>(body[i] - '0');
      }
      ++i;
      ++frac_digits;
    }
  }
  // One digit on either side of the point is enough: "5." and ".5" pass, while "", "-" and "." do
  // not.
  if (int_digits + frac_digits == 0) {
    return std::nullopt;
  }
  // The common plain decimal ("-12", "3.25"): a mantissa up to 2^53 over a power of ten up to
  // 1e22 is exact in a double, so one division rounds as from_chars would.
  static constexpr double pow10[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                     1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                     1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
  // Reaching the end here means no exponent follows. The limit of 19 digits also keeps frac_digits
  // inside the table. "3.25" gives mantissa 325 and two fraction digits, so 325 / 100.
  if (i == body.size() && int_digits + frac_digits <= 19 && mantissa <= (1ull << 53)) {
    const double v = static_cast<double>(mantissa) / pow10[frac_digits];
    return neg ? -v : v;
  }
  if (i < body.size() && (body[i] == 'e' || body[i] == 'E')) {
    ++i;
    if (i < body.size() && (body[i] == '+' || body[i] == '-')) {
      ++i;
    }
    std::size_t e = i;
    while (i < body.size() && is_dig(body[i])) {
      ++i;
    }
    // An exponent needs a digit. from_chars would read "1e+" as 1 and stop before the 'e'.
    if (i == e) {
      return std::nullopt;
    }
  }
  if (i != body.size()) {
    return std::nullopt;
  }
  double v = 0;
  // How far from_chars read need not be checked: the scan above has already matched the whole
  // body.
  auto res = std::from_chars(body.data(), body.data() + body.size(), v);
  if (res.ec == std::errc::result_out_of_range) {
    // from_chars leaves the value alone here: too small underflows to 0, too large to infinity.
    auto e = body.find_first_of("eE");
    bool tiny = e != std::string_view::npos && e + 1 < body.size() && body[e + 1] == '-';
    v = tiny ? 0.0 : std::numeric_limits<double>::infinity();
  } else if (res.ec != std::errc()) {
    return std::nullopt;
  }
  return neg ? -v : v;
}

CompareValue CompareValue::read(std::string_view value, std::string_view trimmed, BoolWords words) {
  CompareValue out;
  out.text = std::string(value);
  out.number = parse_number(trimmed);
  // A number wins over the other readings. "nan" counts as one too, so compare() then answers
  // mismatch for every cell.
  if (out.number) {
    return out;
  }
  if (words == BoolWords::any_case) {
    if (iequals_ascii(trimmed, "true") || iequals_ascii(trimmed, "false")) {
      out.boolean = iequals_ascii(trimmed, "true");
    }
  } else if (trimmed == "true" || trimmed == "false") {
    // With exact words "TRUE" sets no boolean and is compared as text, in its untrimmed form.
    out.boolean = trimmed == "true";
  }
  return out;
}

std::string lower(std::string_view text) { return encoding::fold_case(text); }

std::expected<TextKernel, std::string> TextKernel::make(TextOp op, std::string_view value,
                                                        bool case_sensitive, Fold fold) {
  TextKernel k;
  k.op_ = op;
  // A regex takes this path under either Fold, since byte_test cannot run one.
  if (op == TextOp::regex || fold == Fold::ilike) {
    auto m = columnar::TextMatcher::make(columnar_test(op), value, !case_sensitive);
    if (!m) {
      return std::unexpected(
          (op == TextOp::regex ? "Invalid regular expression: " : "Text match failed: ") +
          m.error());
    }
    k.matcher_ = std::move(*m);
    return k;
  }
  k.lower_ = !case_sensitive;
  // The needle is folded once here and each text at test time; both sides must go through the same
  // folding or equal words would differ.
  k.needle_ = case_sensitive ? std::string(value) : lower(value);
  return k;
}

// The kernel itself is not changed by a test; the only thing written is the caller's `scratch`,
// and only on the folding path.
bool TextKernel::operator()(std::string_view text, std::string& scratch) const {
  if (matcher_) {
    return (*matcher_)(text);
  }
  if (!lower_) {
    return byte_test(text, op_, needle_);
  }
  encoding::fold_case_into(text, scratch);
  return byte_test(scratch, op_, needle_);
}

bool text_match(std::string_view text, TextOp op, std::string_view needle, bool case_sensitive) {
  // Builds a kernel for a single test, so a regex is compiled on every call; a loop over many
  // texts should keep one TextKernel instead.
  auto k = TextKernel::make(op, needle, case_sensitive, Fold::lower);
  std::string scratch;
  return k && (*k)(text, scratch);
}

}  // namespace nebrix::table_filter
