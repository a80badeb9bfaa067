#include "platform/http/url.hpp"

#include <string>
#include <utility>

#include <gtest/gtest.h>

namespace http = nebrix::http;

TEST(HttpUrl, PercentEncodeKeepsOnlyUnreservedBytes) {
  struct Case {
    const char* raw;
    bool keep_slash;
    const char* want;
  };
  for (const auto& c :
       {Case{"a-b_c.d~e", false, "a-b_c.d~e"}, Case{"a b", false, "a%20b"},
        Case{"a+b=c&d", false, "a%2Bb%3Dc%26d"}, Case{"/x/y", false, "%2Fx%2Fy"},
        Case{"/x/y z", true, "/x/y%20z"}, Case{"\xC3\xA9", false, "%C3%A9"}, Case{"", false, ""}}) {
    SCOPED_TRACE(c.raw);
    EXPECT_EQ(http::percent_encode(c.raw, c.keep_slash), c.want);
  }
}

TEST(HttpUrl, PercentDecodeUndoesEncodingAndRejectsBrokenEscapes) {
  EXPECT_EQ(http::percent_decode("a%20b%2Fc+d"), "a b/c+d");
  EXPECT_EQ(http::percent_decode(http::percent_encode("k=v&\xFF/")), "k=v&\xFF/");
  for (const char* bad : {"%", "%2", "%zz", "abc%4"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(http::percent_decode(bad).has_value());
  }
}

TEST(HttpUrl, SplitUrlFindsEveryPiece) {
  auto p = http::split_url("https://user:pw@Example.com:8443/a/b%20c?x=1&y=2#frag");
  ASSERT_TRUE(p.has_value());
  EXPECT_EQ(p->scheme, "https");
  EXPECT_EQ(p->user_info, "user:pw");
  EXPECT_EQ(p->host, "Example.com");
  EXPECT_EQ(p->port, "8443");
  EXPECT_EQ(p->path, "/a/b%20c");
  EXPECT_EQ(p->query, "x=1&y=2");
  EXPECT_TRUE(p->has_query);
  EXPECT_EQ(p->fragment, "frag");

  auto v6 = http::split_url("http://[::1]:9000?only=query");
  ASSERT_TRUE(v6.has_value());
  EXPECT_EQ(v6->host, "[::1]");
  EXPECT_EQ(v6->port, "9000");
  EXPECT_EQ(v6->path, "");
  EXPECT_EQ(v6->query, "only=query");

  auto bare = http::split_url("http://host");
  ASSERT_TRUE(bare.has_value());
  EXPECT_EQ(bare->host, "host");
  EXPECT_FALSE(bare->has_query);

  for (const char* bad :
       {"", "host/path", "://host", "http://", "http://:80/", "http://h:8x/", "http://[::1/"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(http::split_url(bad).has_value());
  }
}

TEST(HttpUrl, RedactDropsUserInfoQueryAndFragment) {
  for (const auto& [raw, want] : {
           std::pair{"https://AKIA:secret@bucket.s3.amazonaws.com/key.csv?X-Amz-Signature=abc",
                     "https://bucket.s3.amazonaws.com/key.csv"},
           std::pair{"http://127.0.0.1:9000/a?b#c", "http://127.0.0.1:9000/a"},
           std::pair{"http://h/p#frag?notquery", "http://h/p"},
           std::pair{"https://host", "https://host"},
           std::pair{"user:pw@host/path?token=1", "host/path"},
           std::pair{"not a url?secret", "not a url"},
           std::pair{"", ""},
       }) {
    SCOPED_TRACE(raw);
    EXPECT_EQ(http::redact(raw), want);
  }
}

TEST(HttpUrl, ScrubUrlsRedactsEveryEmbeddedAddress) {
  EXPECT_EQ(http::scrub_urls("Issue another request to 'https://u:p@h/x?sig=1' now"),
            "Issue another request to 'https://h/x' now");
  EXPECT_EQ(http::scrub_urls("a http://h/?q=1 and ftp://x@y/z?w b"), "a http://h/ and ftp://y/z b");
  EXPECT_EQ(http::scrub_urls("no address here"), "no address here");
}
