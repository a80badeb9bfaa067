#include "brookvault/http_error.hpp"

#include <cerrno>
#include <chrono>
#include <string>

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "peers/http_fixture.hpp"
#include "platform/http/client.hpp"

namespace http = nebrix::http;
namespace http_error = nebrix::http_error;
using nebrix::test_peers::HttpFixture;
using nebrix::test_peers::Route;
using namespace std::chrono_literals;

namespace {

int refused_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  return ntohs(addr.sin_port);
}

http::Error failure(http::ErrorKind kind, std::string description) {
  http::Error e;
  e.kind = kind;
  e.description = std::move(description);
  return e;
}

}  // namespace

TEST(HttpErrorWording, HostIsCutFromTheUrl) {
  for (const auto& [url, host] : {
           std::pair{"https://example.com:8443/a/b?x=1#f", "example.com:8443"},
           std::pair{"https://user:pw@host.example/path", "host.example"},
           std::pair{"http://a@b@c.example/", "c.example"},
           std::pair{"https://", "that host"},
           std::pair{"", "that host"},
           std::pair{"example.org/path?q", "example.org"},
           std::pair{"host?only", "host"},
           std::pair{"http://proxy.example://inner", "proxy.example"},
           std::pair{"http:///path", "that host"},
       }) {
    SCOPED_TRACE(url);
    EXPECT_EQ(http_error::host_of(url), host);
  }
}

TEST(HttpErrorWording, EachKindGetsItsSentenceInOrder) {
  const std::string url = "https://api.example.com:8443/v1/items?token=abc";
  const std::string d = "error sending request for https://api.example.com:8443/v1/items";

  http::Error timed = failure(http::ErrorKind::send, d);
  timed.timed_out = true;
  timed.connecting = true;  // a connect time-out is still a time-out
  timed.causes = {{"dns error", 0}};

  http::Error os_timeout = failure(http::ErrorKind::body, d);
  os_timeout.causes = {{"recv failure", 0}, {"Connection timed out (os error 110)", ETIMEDOUT}};

  http::Error dns = failure(http::ErrorKind::send, d);
  dns.connecting = true;
  dns.causes = {{"client error", 0}, {"DNS error: failed to look up", 0}};

  http::Error refused = failure(http::ErrorKind::send, d);
  refused.connecting = true;
  refused.causes = {{"Connection refused (os error 111)", ECONNREFUSED}};

  struct Case {
    const char* name;
    http::Error error;
    std::string want;
  };
  const Case cases[] = {
      {"time-out", timed,
       "Timed out waiting for api.example.com:8443. The host may be slow or unreachable \u2014 "
       "check your connection and try again. (" +
           d + ")"},
      {"os time-out in the chain", os_timeout,
       "Timed out waiting for api.example.com:8443. The host may be slow or unreachable \u2014 "
       "check your connection and try again. (" +
           d + ")"},
      {"name resolution", dns,
       "Could not find api.example.com:8443. Either there is no network connection, or that host "
       "name does not resolve \u2014 check both. (" +
           d + ")"},
      {"refused", refused,
       "Could not connect to api.example.com:8443. The host refused the connection, or there is "
       "no route to it. (" +
           d + ")"},
      {"sending", failure(http::ErrorKind::send, d), "That URL could not be requested: " + d},
      {"decode", failure(http::ErrorKind::decode, "error decoding response body"),
       "The response from api.example.com:8443 could not be read: error decoding response body"},
      {"build", failure(http::ErrorKind::build, "could not build request"),
       "Request to api.example.com:8443 failed: could not build request"},
      {"redirect", failure(http::ErrorKind::redirect, "too many redirects"),
       "Request to api.example.com:8443 failed: too many redirects"},
      {"status", failure(http::ErrorKind::status, "HTTP status 500"),
       "Request to api.example.com:8443 failed: HTTP status 500"},
      {"body", failure(http::ErrorKind::body, "cut short"),
       "Request to api.example.com:8443 failed: cut short"},
      {"upgrade", failure(http::ErrorKind::upgrade, "no upgrade"),
       "Request to api.example.com:8443 failed: no upgrade"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(http_error::describe(c.error, url), c.want);
  }
}

TEST(HttpErrorWording, AddressHoldingDnsDoesNotLookLikeALookupFailure) {
  const std::string url = "http://dns.internal:53/q";
  http::Error refused = failure(http::ErrorKind::send, "error sending request for " + url);
  refused.url = url;
  refused.connecting = true;
  refused.causes = {{"Couldn't connect to server", 0}};
  EXPECT_EQ(http_error::describe(refused, url),
            "Could not connect to dns.internal:53. The host refused the connection, or there is "
            "no route to it. (error sending request for http://dns.internal:53/q)");
}

TEST(HttpErrorWording, RealFailuresFromTheClient) {
  HttpFixture server;
  server.route("/", Route{.never_answer = true});

  const std::string refused_port_text = std::to_string(refused_port());
  const std::string refused_url = "http://127.0.0.1:" + refused_port_text + "/a";
  const std::string silent_url = server.url("/");
  const std::string missing_url = "https://dns-test.invalid/a";

  http::Request silent;
  silent.url = silent_url;
  silent.total_timeout = 300ms;

  struct Case {
    std::string url;
    http::Request request;
    std::string prefix;
  };
  http::Request refused;
  refused.url = refused_url;
  http::Request missing;
  missing.url = missing_url;
  const Case cases[] = {
      {refused_url, refused,
       "Could not connect to 127.0.0.1:" + refused_port_text +
           ". The host refused the connection, or there is no route to it. (error sending request "
           "for " +
           refused_url + ")"},
      {missing_url, missing,
       "Could not find dns-test.invalid. Either there is no network connection, or that host name "
       "does not resolve \u2014 check both. (error sending request for " +
           missing_url + ")"},
      {silent_url, silent,
       "Timed out waiting for 127.0.0.1:" + std::to_string(server.port()) +
           ". The host may be slow or unreachable \u2014 check your connection and try again. "
           "(error sending request for " +
           silent_url + ")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    auto r = http::perform(c.request);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(http_error::describe(r.error(), c.url), c.prefix) << http::to_string(r.error());
  }
}

TEST(HttpErrorWording, PresignedLinkShowsNoSecrets) {
  const std::string url = "https://AKIDEXAMPLE:pw@127.0.0.1:" + std::to_string(refused_port()) +
                          "/bucket/data.csv?X-Amz-Credential=AKIDEXAMPLE%2F20260101&X-Amz-"
                          "Signature=0123abcd";
  http::Request req;
  req.url = url;
  auto r = http::perform(req);
  ASSERT_FALSE(r.has_value());
  std::string sentence = http_error::describe(r.error(), url);
  EXPECT_NE(sentence.find("/bucket/data.csv"), std::string::npos) << sentence;
  for (const char* secret : {"AKIDEXAMPLE", "pw@", "0123abcd", "X-Amz", "?"}) {
    SCOPED_TRACE(secret);
    EXPECT_EQ(sentence.find(secret), std::string::npos) << sentence;
  }

  // Also when the error was made by hand with the raw address in its description.
  http::Error raw = failure(http::ErrorKind::body, "body failed for " + url);
  std::string scrubbed = http_error::describe(raw, url);
  EXPECT_EQ(scrubbed.find("0123abcd"), std::string::npos) << scrubbed;
  EXPECT_EQ(scrubbed.find("pw@"), std::string::npos) << scrubbed;
}
