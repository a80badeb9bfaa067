// The shared kernels where the formats differ or a shortcut must give the full rule's answer.
#include <bit>
#include <charconv>
#include <cmath>
#include <random>
#include <string>

#include <gtest/gtest.h>

#include "brookvault/table_filter.hpp"

namespace nebrix {
namespace {

namespace tf = table_filter;

// The full rule: from_chars on the digits, the sign put back.
double reference(const std::string& s) {
  // from_chars accepts a leading '-' but no '+', so either sign is cut off and the minus applied
  // at the end; negating 0.0 gives -0.0. The string must not be empty, because front() is called
  // on it.
  std::string_view body = s;
  const bool neg = body.front() == '-';
  if (body.front() == '-' || body.front() == '+') {
    body.remove_prefix(1);
  }
  double v = 0;
  std::from_chars(body.data(), body.data() + body.size(), v);
  return neg ? -v : v;
}

TEST(TableFilterKernels, PlainDecimalsReadBitForBitAsFromChars) {
  std::mt19937_64 rng(5);
  for (int n = 0; n < 200000; ++n) {
    std::string s = rng() % 3 == 0 ? "-" : (rng() % 5 == 0 ? "+" : "");
    // Up to 17 integer and 20 fraction digits give numbers of up to 37 digits, far past the 2^53
    // below which doubles hold integers exactly. Short and long inputs are both drawn, and the
    // fixed seed repeats them on each run.
    const int int_digits = static_cast<int>(rng() % 18);
    const int frac_digits = static_cast<int>(rng() % 21);
    for (int k = 0; k < int_digits; ++k) {
      s += static_cast<char>('0' + rng() % 10);
    }
    // With no integer digits a point and at least one fraction digit are added, so a string
    // without digits is never generated.
    if (frac_digits > 0 || int_digits == 0) {
      s += '.';
      for (int k = 0; k < std::max(frac_digits, 1); ++k) {
        s += static_cast<char>('0' + rng() % 10);
      }
    }
    auto got = tf::parse_number(s);
    ASSERT_TRUE(got) << s;
    // Comparing bits tells -0.0 from 0.0, which == would not.
    ASSERT_EQ(std::bit_cast<std::uint64_t>(*got), std::bit_cast<std::uint64_t>(reference(s))) << s;
  }
}

TEST(TableFilterKernels, NumberSyntaxAndRange) {
  const double inf = HUGE_VAL;
  // 9007199254740993 is 2^53 + 1, halfway between two doubles; the tie goes to the even one, 2^53.
  for (const auto& [text, want] :
       {std::pair{"5.", 5.0}, std::pair{".5", 0.5}, std::pair{"-0", -0.0}, std::pair{"1e400", inf},
        std::pair{"-1e400", -inf}, std::pair{"1e-400", 0.0}, std::pair{"InFinity", inf},
        std::pair{"9007199254740993", 9007199254740992.0},
        std::pair{"12345678901234567890123", 1.2345678901234568e22}}) {
    SCOPED_TRACE(text);
    auto got = tf::parse_number(text);
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, want);
    EXPECT_EQ(std::signbit(*got), std::signbit(want));
  }
  EXPECT_TRUE(std::isnan(*tf::parse_number("nan")));
  // The last entry is a digit outside ASCII (U+0661).
  for (const char* bad : {"", ".", "1e", "+-5", "0x10", "1_000", "5 ", "e5", "١"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(tf::parse_number(bad));
  }
}

// What each format's parameters change: how a boolean is spelt, how case folds.
TEST(TableFilterKernels, FormatParametersDecideBooleansAndFolding) {
  // An optional equals true or false only when it holds that value, so an empty one fails these
  // comparisons.
  EXPECT_EQ(tf::CompareValue::read("TRUE", "TRUE", tf::BoolWords::any_case).boolean, true);
  EXPECT_FALSE(tf::CompareValue::read("TRUE", "TRUE", tf::BoolWords::exact).boolean);
  EXPECT_EQ(tf::CompareValue::read(" false ", "false", tf::BoolWords::exact).boolean, false);
  EXPECT_EQ(tf::CompareValue::read(" 7 ", "7", tf::BoolWords::exact).text, " 7 ");
  std::string scratch;
  for (auto fold : {tf::Fold::lower, tf::Fold::ilike}) {
    auto k = tf::TextKernel::make(tf::TextOp::contains, "ÉCO", false, fold);
    ASSERT_TRUE(k);
    EXPECT_TRUE((*k)("une école", scratch));
    auto re = tf::TextKernel::make(tf::TextOp::regex, "^é", false, fold);
    ASSERT_TRUE(re);
    EXPECT_TRUE((*re)("École", scratch));
  }
  EXPECT_EQ(tf::TextKernel::make(tf::TextOp::regex, "(", true, tf::Fold::lower).error(),
            "Invalid regular expression: missing ): (");
}

}  // namespace
}  // namespace nebrix
