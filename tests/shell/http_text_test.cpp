/*
 * Pins the request-text helpers with literal input: parsing a head, reading a length, decoding
 * percent escapes, picking a query parameter and comparing in constant time. The tests share no
 * state and need no socket. Bad heads and lengths are expected back as an empty result, not as an
 * exception.
 */
#include "platform/shell/detail/http_text.hpp"

#include <gtest/gtest.h>

namespace nebrix::shell::http_text {
namespace {

TEST(HttpText, ParsesARequestHeadWithLowerCaseNamesAndTrimmedValues) {
  auto head = parse_head(
      "POST /ipc/kv_get?x=1 HTTP/1.1\r\nHost: 127.0.0.1:8080\r\nX-Part-Number:  7 \r\n"
      "Content-Length: 2");
  ASSERT_TRUE(head) << head.error();
  EXPECT_EQ(head->method, "POST");
  EXPECT_EQ(head->target, "/ipc/kv_get?x=1");
  EXPECT_EQ(head->minor_version, 1);
  // Stored names are lower case and the lookup compares exactly, so asking with the sender's own
  // spelling finds nothing.
  ASSERT_NE(head->header("x-part-number"), nullptr);
  EXPECT_EQ(*head->header("x-part-number"), "7");
  EXPECT_EQ(head->header("X-Part-Number"), nullptr);
}

TEST(HttpText, RefusesAmbiguousOrMalformedHeads) {
  for (const char* bad : {
           "GET / HTTP/1.1\r\nHost: a\r\nHost: b",
           "POST / HTTP/1.1\r\nContent-Length: 1\r\ncontent-length: 2",
           "GET / HTTP/1.1\r\nAuthorization: a\r\nauthorization: b",
           "GET / HTTP/1.1\r\nX: a\r\n folded",
           "GET / HTTP/1.1\r\nBad Name: x",
           "GET / HTTP/1.1\r\n: x",
           "GET / HTTP/2",
           "GET  / HTTP/1.1",
           "GET http://x/ HTTP/1.1",
           "G(T / HTTP/1.1",
       }) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(parse_head(bad));
  }
}

TEST(HttpText, LengthsAreDigitsOnly) {
  EXPECT_EQ(parse_length("0"), 0u);
  EXPECT_EQ(parse_length("1048576"), 1048576u);
  // The nineteen nines would still fit an unsigned 64-bit integer, so that entry pins a tighter
  // bound than the type's own.
  for (const char* bad : {"", "-1", "1 ", "0x10", "1e3", "9999999999999999999"}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(parse_length(bad), std::nullopt);
  }
}

TEST(HttpText, DecodesPercentEscapesAndQueryParameters) {
  // A plus sign stays a plus, and an escape without two hex digits passes through unchanged.
  for (const auto& [raw, want] :
       {std::pair{"kv_get%20", "kv_get "}, std::pair{"a%2Fb", "a/b"}, std::pair{"a+b", "a+b"},
        std::pair{"50%", "50%"}, std::pair{"%zz", "%zz"}, std::pair{"%4", "%4"}}) {
    SCOPED_TRACE(raw);
    EXPECT_EQ(percent_decode(raw), want);
  }
  // The parameter name has to match whole, so "tokens" doesn't answer for "token"; %63 decodes to
  // "c".
  EXPECT_EQ(query_param("/channels?a=1&token=ab%63", "token"), "abc");
  EXPECT_EQ(query_param("/channels?tokens=x", "token"), std::nullopt);
  EXPECT_EQ(query_param("/channels", "token"), std::nullopt);
  EXPECT_EQ(path_of("/channels?token=x"), "/channels");
}

TEST(HttpText, ConstantTimeCompareNeedsEqualLengthAndBytes) {
  EXPECT_TRUE(constant_time_equal("abc", "abc"));
  EXPECT_FALSE(constant_time_equal("abc", "abd"));
  EXPECT_FALSE(constant_time_equal("abc", "abcd"));
  EXPECT_FALSE(constant_time_equal("", "a"));
}

}  // namespace
}  // namespace nebrix::shell::http_text
