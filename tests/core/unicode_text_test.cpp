#include "brookvault/unicode_text.hpp"

#include <string>
#include <string_view>

#include <gtest/gtest.h>

namespace nebrix::unicode_text {
namespace {

TEST(UnicodeText, TrimsEveryWhiteSpaceCharacterAndNothingElse) {
  struct Case {
    std::string_view in;
    std::string_view out;
  };
  const Case cases[] = {
      {" \t\r\n\v\fx\f", "x"},
      {"\xc2\xa0"
       "a b"
       "\xc2\x85",
       "a b"},  // NBSP, NEL
      {"\xe3\x80\x80"
       "\xe2\x80\x8a"
       "x"
       "\xe2\x80\xaf",
       "x"},  // ideographic, hair, narrow NBSP
      {"\xe2\x80\x8b"
       "x",
       "\xe2\x80\x8b"
       "x"},  // zero-width space is not one
      // Broken sequences whose bits would decode to U+00A0 or U+0085 stay.
      {"\xc2 x", "\xc2 x"},
      {"x\xc2", "x\xc2"},
      {"\xe2\x80", "\xe2\x80"},
      {"", ""},
      {" \xc2\xa0 ", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(trim(c.in), c.out) << std::string(c.in);
  }
}

TEST(UnicodeText, MeasuresAtBothEnds) {
  std::string_view s =
      "a\xe2\x80\xa8"
      "b";
  EXPECT_EQ(space_at(s, 1), 3U);
  EXPECT_EQ(space_before(s, 4), 3U);
  EXPECT_EQ(space_at(s, 0), 0U);
}

}  // namespace
}  // namespace nebrix::unicode_text
