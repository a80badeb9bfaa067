// The one case folding of the table files' case-insensitive tests.
#include "platform/encoding/case_fold.hpp"

#include <string>

#include <gtest/gtest.h>

namespace nebrix {
namespace {

TEST(CaseFold, MapsEachScalarToItsSmallLetter) {
  for (const auto& [text, want] : {
           std::pair{"MiXeD 09_", "mixed 09_"},
           std::pair{"ŁÓDŹ ŃŻ ĽUBICA ŽIŽKA", "łódź ńż ľubica žižka"},
           std::pair{"Ÿ ÀÉ Ω Ж", "ÿ àé ω ж"},
           // Small letters and letters without a small form stay as they are.
           std::pair{"ſ ς µ ß ĸ", "ſ ς µ ß ĸ"},
           std::pair{"\xf0\x90\x90\x80", "\xf0\x90\x90\xa8"},  // Deseret, four bytes
       }) {
    SCOPED_TRACE(text);
    EXPECT_EQ(encoding::fold_case(text), want);
  }
}

// Bytes that form no scalar are kept, never read as a character their bits suggest.
TEST(CaseFold, KeepsIllFormedBytes) {
  for (const std::string& text : {
           std::string("\xc3"
                       "a"),                 // a lead byte before ASCII
           std::string("\xc0\x81"),          // an overlong 'A'
           std::string("\xed\xa0\x80"),      // a surrogate
           std::string("\xf4\x90\x80\x80"),  // past U+10FFFF
           std::string("\x80\xbf"),          // continuation bytes alone
           std::string("\xc3", 1),           // cut at the end
       }) {
    SCOPED_TRACE(testing::PrintToString(text));
    EXPECT_EQ(encoding::fold_case("X" + text + "\xc3\x80"), "x" + text + "\xc3\xa0");
  }
}

}  // namespace
}  // namespace nebrix
