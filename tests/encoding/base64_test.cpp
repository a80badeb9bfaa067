#include "platform/encoding/base64.hpp"

#include <optional>
#include <string>

#include <gtest/gtest.h>

namespace enc = nebrix::encoding;

namespace {

// RFC 4648 section 10, both ways, and the URL-safe alphabet without padding.
TEST(Base64, Rfc4648VectorsRoundTrip) {
  struct Case {
    std::string plain, standard, url;
  };
  const Case cases[] = {
      {"", "", ""},
      {"f", "Zg==", "Zg"},
      {"fo", "Zm8=", "Zm8"},
      {"foo", "Zm9v", "Zm9v"},
      {"foob", "Zm9vYg==", "Zm9vYg"},
      {"fooba", "Zm9vYmE=", "Zm9vYmE"},
      {"foobar", "Zm9vYmFy", "Zm9vYmFy"},
      {std::string("\xfb\xff\xbf", 3), "+/+/", "-_-_"},
      {std::string("\0\x01\xfe", 3), "AAH+", "AAH-"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(enc::base64_encode(c.plain), c.standard) << c.standard;
    EXPECT_EQ(enc::base64url_encode(c.plain), c.url) << c.standard;
    auto strict = enc::base64_decode_strict(c.standard);
    ASSERT_TRUE(strict) << c.standard << ": " << enc::describe(strict.error());
    EXPECT_EQ(*strict, c.plain);
    for (auto padding : {enc::Padding::required, enc::Padding::optional, enc::Padding::ignored}) {
      EXPECT_EQ(enc::base64_decode_lenient(c.standard, padding), c.plain) << c.standard;
    }
  }
}

TEST(Base64, StrictRefusalsNameTheFaultAndWhere) {
  using Kind = enc::Base64Error::Kind;
  using Pad = enc::MisplacedPad;
  struct Case {
    const char* text;
    Pad report;
    Kind kind;
    std::size_t offset;
    const char* message;
  };
  const Case cases[] = {
      {"Zm9v!", Pad::at_next_symbol, Kind::invalid_character, 4,
       "invalid character '!' at offset 4"},
      {"Zm 9v", Pad::at_next_symbol, Kind::invalid_character, 2,
       "invalid character 0x20 at offset 2"},
      {"Zm9vY", Pad::at_next_symbol, Kind::invalid_length, 5,
       "invalid length 5: not a multiple of 4"},
      {"Zg=A", Pad::at_next_symbol, Kind::invalid_padding, 2, "invalid padding at offset 2"},
      {"Zg===", Pad::at_next_symbol, Kind::invalid_length, 5,
       "invalid length 5: not a multiple of 4"},
      {"Zm9v====", Pad::at_next_symbol, Kind::invalid_padding, 4, "invalid padding at offset 4"},
      {"Zh==", Pad::at_next_symbol, Kind::invalid_last_character, 1,
       "invalid last character 'h' at offset 1: its unused bits are not zero"},
      {"Zm9=", Pad::at_next_symbol, Kind::invalid_last_character, 2,
       "invalid last character '9' at offset 2: its unused bits are not zero"},
      // Reported later or sooner, by the caller's choice.
      {"Zg=!", Pad::at_next_symbol, Kind::invalid_character, 3,
       "invalid character '!' at offset 3"},
      {"Zg=!", Pad::at_pad, Kind::invalid_padding, 2, "invalid padding at offset 2"},
      {"Zg===", Pad::at_pad, Kind::invalid_padding, 2, "invalid padding at offset 2"},
      {"Zg==", Pad::at_pad, Kind::invalid_length, 0, nullptr},  // accepted: see below
  };
  for (const auto& c : cases) {
    auto d = enc::base64_decode_strict(c.text, c.report);
    if (c.message == nullptr) {
      EXPECT_EQ(d, std::string("f")) << c.text;
      continue;
    }
    ASSERT_FALSE(d) << c.text;
    EXPECT_EQ(d.error().kind, c.kind) << c.text;
    EXPECT_EQ(d.error().offset, c.offset) << c.text;
    EXPECT_EQ(enc::describe(d.error()), c.message) << c.text;
  }
}

TEST(Base64, LenientAcceptanceDependsOnThePaddingRule) {
  using P = enc::Padding;
  struct Case {
    const char* text;
    std::optional<std::string> required, optional, ignored;
  };
  const std::optional<std::string> no;
  const Case cases[] = {
      {"Zm9v\r\nYmFy", "foobar", "foobar", "foobar"},
      {" Zm 9v\tYg = = ", "foob", "foob", "foob"},
      {"Zm9vYg", no, "foob", "foob"},
      {"Zm9vYmE", no, "fooba", "fooba"},
      {"Zh==", "f", "f", "f"},  // non-canonical final bits are let through
      {"Zm9vY", no, no, "foo"},
      {"Zg=", no, no, "f"},
      {"Zg===", no, no, "f"},
      {"Zg=A", no, no, no},
      {"Zm9v!", no, no, no},
      {"Zm9v-_", no, no, no},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(enc::base64_decode_lenient(c.text, P::required), c.required) << c.text;
    EXPECT_EQ(enc::base64_decode_lenient(c.text, P::optional), c.optional) << c.text;
    EXPECT_EQ(enc::base64_decode_lenient(c.text, P::ignored), c.ignored) << c.text;
  }
  // Only the listed characters count as white space.
  EXPECT_EQ(enc::base64_decode_lenient("Zm9v\fYmFy", P::optional), std::nullopt);
  EXPECT_EQ(enc::base64_decode_lenient("Zm9v\fYmFy", P::optional, " \f"), "foobar");
}

}  // namespace
