#include "platform/http/client.hpp"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "peers/http_fixture.hpp"

namespace http = nebrix::http;
using nebrix::test_peers::HttpFixture;
using nebrix::test_peers::Route;
using namespace std::chrono_literals;

namespace {

std::string sample(std::size_t n) {
  std::string s;
  s.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    s.push_back(static_cast<char>('a' + (i * 7 + i / 26) % 26));
  }
  return s;
}

// A port on 127.0.0.1 that nothing listens on: bound, then closed.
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

http::Request get(std::string url) {
  http::Request r;
  r.url = std::move(url);
  r.total_timeout = 20s;
  return r;
}

bool any_cause(const http::Error& e, std::string_view text) {
  for (const auto& c : e.causes) {
    if (c.description.find(text) != std::string::npos) {
      return true;
    }
  }
  return false;
}

}  // namespace

TEST(HttpClient, GetReturnsStatusLowerCasedHeadersAndBody) {
  HttpFixture server;
  server.route(
      "/doc",
      Route{.body = "hello", .content_type = "text/plain", .headers = {{"X-Custom-Thing", "Yes"}}});
  auto r = http::perform(get(server.url("/doc?x=1&name=a%2Fb+c&flag")));
  ASSERT_TRUE(r.has_value()) << http::to_string(r.error());
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->reason, "OK");
  EXPECT_EQ(r->body, "hello");
  EXPECT_EQ(r->header("content-type"), "text/plain");
  EXPECT_EQ(r->header("X-Custom-Thing"), "Yes");
  EXPECT_EQ(r->header("etag"), HttpFixture::etag_of("hello"));
  EXPECT_FALSE(r->header("missing").has_value());
  const auto log = server.requests();
  const auto& seen = log.at(0);
  EXPECT_EQ(seen.target, "/doc?x=1&name=a%2Fb+c&flag");
  EXPECT_EQ(seen.path(), "/doc");
  EXPECT_EQ(seen.query("x"), "1");
  EXPECT_EQ(seen.query("name"), "a/b c");
  EXPECT_EQ(seen.query("flag"), "");
  EXPECT_FALSE(seen.query("none").has_value());
}

TEST(HttpClient, StatusesAreResponsesNotErrors) {
  HttpFixture server;
  server.route("/gone", Route{.body = "{\"message\":\"gone\"}", .status = 410});
  auto r = http::perform(get(server.url("/gone")));
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->status, 410);
  EXPECT_EQ(r->reason, "Gone");
  EXPECT_EQ(r->body, "{\"message\":\"gone\"}");

  auto e = http::status_error(*r, server.url("/gone?sig=secret"));
  EXPECT_EQ(e.kind, http::ErrorKind::status);
  EXPECT_EQ(e.status, 410);
  EXPECT_EQ(e.description, "HTTP status 410 Gone for " + server.url("/gone"));
}

TEST(HttpClient, SendsMethodHeadersAndBodyAsGiven) {
  HttpFixture server;
  server.route("*", Route{.body = "ok"});
  http::Request req = get(server.url("/put"));
  req.method = "PUT";
  req.body = std::string("line1\nline2\0end", 15);
  req.headers = {{"Authorization", "Bearer t0ken"}, {"X-Empty", ""}};
  ASSERT_TRUE(http::perform(req).has_value());

  http::Request post = get(server.url("/post"));
  post.method = "POST";
  post.body = "{}";
  post.headers = {{"Content-Type", "application/json"}};
  ASSERT_TRUE(http::perform(post).has_value());

  http::Request del = get(server.url("/del"));
  del.method = "DELETE";
  ASSERT_TRUE(http::perform(del).has_value());

  auto log = server.requests();
  ASSERT_EQ(log.size(), 3u);
  EXPECT_EQ(log[0].method, "PUT");
  EXPECT_EQ(log[0].body, std::string("line1\nline2\0end", 15));
  EXPECT_EQ(log[0].header("authorization"), "Bearer t0ken");
  EXPECT_EQ(log[0].header("x-empty"), "");
  // No form content type or 100-continue that the caller did not ask for.
  EXPECT_FALSE(log[0].header("content-type").has_value());
  EXPECT_FALSE(log[0].header("expect").has_value());
  EXPECT_EQ(log[1].method, "POST");
  EXPECT_EQ(log[1].header("content-type"), "application/json");
  EXPECT_EQ(log[1].body, "{}");
  EXPECT_EQ(log[2].method, "DELETE");
  EXPECT_EQ(log[2].body, "");
}

TEST(HttpClient, RefusesHeadersAndMethodsThatCouldInjectLines) {
  HttpFixture server;
  struct Case {
    const char* method;
    const char* name;
    const char* value;
  };
  for (const auto& c : {Case{"GET", "X-A", "v\r\nX-Injected: 1"}, Case{"GET", "X A", "v"},
                        Case{"GET", "X-B", "v\n"}, Case{"GET\r\nX", "X-C", "v"}}) {
    SCOPED_TRACE(c.value);
    http::Request req = get(server.url("/"));
    req.method = c.method;
    req.headers = {{c.name, c.value}};
    auto r = http::perform(req);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind, http::ErrorKind::build);
  }
  EXPECT_TRUE(server.requests().empty());
}

TEST(HttpClient, RangeReadsHonourRangeIfRangeAndIfMatch) {
  HttpFixture server;
  const std::string body = sample(1000);
  server.set_body("/f", body);
  const std::string etag = HttpFixture::etag_of(body);

  struct Case {
    const char* name;
    http::ByteRange range;
    int status;
    std::string want;
    const char* content_range;
  };
  for (const auto& c : {
           Case{"closed", {10, 19}, 206, body.substr(10, 10), "bytes 10-19/1000"},
           Case{"open end", {990, std::nullopt}, 206, body.substr(990), "bytes 990-999/1000"},
           Case{"past end clipped", {995, 5000}, 206, body.substr(995), "bytes 995-999/1000"},
           Case{"beyond end", {1000, std::nullopt}, 416, "", "bytes */1000"},
       }) {
    SCOPED_TRACE(c.name);
    http::Request req = get(server.url("/f"));
    req.range = c.range;
    auto r = http::perform(req);
    ASSERT_TRUE(r.has_value()) << http::to_string(r.error());
    EXPECT_EQ(r->status, c.status);
    EXPECT_EQ(r->body, c.want);
    EXPECT_EQ(r->header("content-range"), c.content_range);
  }
  EXPECT_EQ(server.requests().at(0).header("range"), "bytes=10-19");

  // After the body changes, a range tied to the old ETag gets the whole new body (If-Range)
  // or is refused (If-Match).
  server.set_body("/f", body + "more");
  http::Request if_range = get(server.url("/f"));
  if_range.range = http::ByteRange{500, std::nullopt};
  if_range.headers = {{"If-Range", etag}};
  auto whole = http::perform(if_range);
  ASSERT_TRUE(whole.has_value());
  EXPECT_EQ(whole->status, 200);
  EXPECT_EQ(whole->body, body + "more");
  EXPECT_NE(whole->header("etag"), etag);

  http::Request if_match = get(server.url("/f"));
  if_match.range = http::ByteRange{500, std::nullopt};
  if_match.headers = {{"If-Match", etag}};
  auto refused = http::perform(if_match);
  ASSERT_TRUE(refused.has_value());
  EXPECT_EQ(refused->status, 412);

  http::Request bad = get(server.url("/f"));
  bad.range = http::ByteRange{20, 10};
  auto b = http::perform(bad);
  ASSERT_FALSE(b.has_value());
  EXPECT_EQ(b.error().kind, http::ErrorKind::build);
}

TEST(HttpClient, ServerThatIgnoresRangesAnswersWholeBody) {
  HttpFixture server;
  server.route("/f", Route{.body = "0123456789", .ignore_ranges = true});
  http::Request req = get(server.url("/f"));
  req.range = http::ByteRange{4, std::nullopt};
  auto r = http::perform(req);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->body, "0123456789");
  EXPECT_FALSE(r->header("content-range").has_value());
}

TEST(HttpClient, ParsesContentRange) {
  auto r = http::parse_content_range("bytes 0-99/1000");
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->first, 0u);
  EXPECT_EQ(r->last, 99u);
  EXPECT_EQ(r->total, 1000u);
  auto unknown = http::parse_content_range("bytes 5-9/*");
  ASSERT_TRUE(unknown.has_value());
  EXPECT_FALSE(unknown->total.has_value());
  for (const char* bad :
       {"", "bytes */1000", "bytes 9-5/10", "bytes 0-10/10", "items 0-1/2", "bytes 0-x/5"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(http::parse_content_range(bad).has_value());
  }
}

TEST(HttpClient, StreamDeliversHeadThenPiecesAndAHandlerCanStopIt) {
  HttpFixture server;
  const std::string body = sample(256 * 1024);
  server.route("/big", Route{.body = body, .chunked = true});

  std::string got;
  int heads = 0;
  http::StreamHandlers all{.on_head =
                               [&](const http::ResponseHead& h) {
                                 ++heads;
                                 EXPECT_EQ(h.status, 200);
                                 EXPECT_TRUE(got.empty());
                                 return true;
                               },
                           .on_chunk =
                               [&](std::string_view piece) {
                                 got.append(piece);
                                 return true;
                               }};
  auto full = http::perform_stream(get(server.url("/big")), all);
  ASSERT_TRUE(full.has_value()) << http::to_string(full.error());
  EXPECT_EQ(heads, 1);
  EXPECT_EQ(got, body);
  EXPECT_EQ(full->body_bytes, body.size());
  EXPECT_FALSE(full->stopped);

  std::size_t seen = 0;
  http::StreamHandlers first_only{.on_head = nullptr, .on_chunk = [&](std::string_view piece) {
                                    seen += piece.size();
                                    return false;
                                  }};
  auto stopped = http::perform_stream(get(server.url("/big")), first_only);
  ASSERT_TRUE(stopped.has_value()) << http::to_string(stopped.error());
  EXPECT_TRUE(stopped->stopped);
  EXPECT_EQ(stopped->head.status, 200);
  EXPECT_LT(seen, body.size());

  // Refusing at the head reads no body at all.
  bool chunk_called = false;
  http::StreamHandlers refuse_head{.on_head = [](const http::ResponseHead&) { return false; },
                                   .on_chunk =
                                       [&](std::string_view) {
                                         chunk_called = true;
                                         return true;
                                       }};
  auto refused = http::perform_stream(get(server.url("/big")), refuse_head);
  ASSERT_TRUE(refused.has_value());
  EXPECT_TRUE(refused->stopped);
  EXPECT_FALSE(chunk_called);
}

TEST(HttpClient, StreamWithoutBodyStillDeliversHead) {
  HttpFixture server;
  server.route("/h", Route{.body = "12345"});
  http::Request req = get(server.url("/h"));
  req.method = "HEAD";
  int status = 0;
  auto r = http::perform_stream(req, {.on_head =
                                          [&](const http::ResponseHead& h) {
                                            status = h.status;
                                            return true;
                                          },
                                      .on_chunk = nullptr});
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(status, 200);
  EXPECT_EQ(r->head.header("content-length"), "5");
  EXPECT_EQ(r->body_bytes, 0u);
}

TEST(HttpClient, StopTokenAbortsAStreamWaitingForData) {
  HttpFixture server;
  server.route("/watch", Route{.body = sample(100000), .stall_after = 10});
  std::stop_source source;
  std::atomic<std::size_t> seen = 0;
  // Stops once the stream has gone quiet after its first bytes, however long they took.
  std::jthread stopper([&] {
    while (seen.load() < 10) {
      std::this_thread::sleep_for(5ms);
    }
    std::this_thread::sleep_for(100ms);
    source.request_stop();
  });
  http::Request req = get(server.url("/watch"));
  req.total_timeout = 0ms;  // a watch has no total limit
  auto r = http::perform_stream(req,
                                {.on_head = nullptr,
                                 .on_chunk =
                                     [&](std::string_view piece) {
                                       seen += piece.size();
                                       return true;
                                     }},
                                source.get_token());
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().cancelled);
  EXPECT_FALSE(r.error().timed_out);
  EXPECT_EQ(r.error().kind, http::ErrorKind::body);
  EXPECT_EQ(seen, 10u);

  std::stop_source already;
  already.request_stop();
  auto early = http::perform(get(server.url("/watch")), already.get_token());
  ASSERT_FALSE(early.has_value());
  EXPECT_TRUE(early.error().cancelled);
}

TEST(HttpClient, StallLimitEndsASilentBody) {
  HttpFixture server;
  server.route("/slow", Route{.body = sample(5000), .stall_after = 100});
  http::Request req = get(server.url("/slow"));
  req.total_timeout = 0ms;
  req.stall_timeout = 300ms;
  auto r = http::perform(req);
  ASSERT_FALSE(r.has_value());
  const auto& e = r.error();
  EXPECT_EQ(e.kind, http::ErrorKind::body);
  EXPECT_TRUE(e.stalled);
  EXPECT_TRUE(e.timed_out);
  EXPECT_FALSE(e.connecting);
  EXPECT_EQ(http::to_string(e), "error reading response body from " + server.url("/slow") +
                                    ": stalled: nothing arrived for 300 ms");
}

TEST(HttpClient, BodyCutShortIsABodyError) {
  HttpFixture server;
  for (bool chunked : {false, true}) {
    SCOPED_TRACE(chunked);
    server.route("/cut", Route{.body = sample(10000), .close_after = 1000, .chunked = chunked});
    std::size_t seen = 0;
    auto r = http::perform_stream(get(server.url("/cut")),
                                  {.on_head = nullptr, .on_chunk = [&](std::string_view p) {
                                     seen += p.size();
                                     return true;
                                   }});
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind, http::ErrorKind::body);
    EXPECT_FALSE(r.error().timed_out);
    EXPECT_FALSE(r.error().connecting);
    EXPECT_LE(seen, 1000u);
  }
  auto blocking = http::perform(get(server.url("/cut")));
  ASSERT_FALSE(blocking.has_value());
  EXPECT_EQ(blocking.error().kind, http::ErrorKind::body);
}

TEST(HttpClient, ServerThatNeverAnswersTimesOutAfterConnecting) {
  HttpFixture server;
  server.route("/", Route{.never_answer = true});
  http::Request req = get(server.url("/"));
  // Long enough that the connection is surely made first, whatever the machine's load.
  req.total_timeout = 2s;
  auto r = http::perform(req);
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().timed_out);
  EXPECT_FALSE(r.error().connecting);
  EXPECT_FALSE(r.error().stalled);
  EXPECT_EQ(r.error().kind, http::ErrorKind::send);
}

TEST(HttpClient, ConnectFailuresAreMarkedConnecting) {
  auto refused = http::perform(get("http://127.0.0.1:" + std::to_string(refused_port()) + "/x"));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind, http::ErrorKind::send);
  EXPECT_TRUE(refused.error().connecting);
  EXPECT_FALSE(refused.error().timed_out);
  bool os_refused = false;
  for (const auto& c : refused.error().causes) {
    os_refused = os_refused || c.os_error == ECONNREFUSED;
  }
  EXPECT_TRUE(os_refused) << http::to_string(refused.error());

  auto unknown = http::perform(get("http://no-such-host.invalid/x"));
  ASSERT_FALSE(unknown.has_value());
  EXPECT_EQ(unknown.error().kind, http::ErrorKind::send);
  EXPECT_TRUE(unknown.error().connecting);
  EXPECT_TRUE(any_cause(unknown.error(), "dns error")) << http::to_string(unknown.error());
}

TEST(HttpClient, ErrorsNeverCarryUserInfoOrQuery) {
  const std::string url = "http://AKIDEXAMPLE:s3cr3t@127.0.0.1:" + std::to_string(refused_port()) +
                          "/bucket/key?X-Amz-Signature=deadbeef&X-Amz-Credential=AKID";
  auto r = http::perform(get(url));
  ASSERT_FALSE(r.has_value());
  std::string text = http::to_string(r.error());
  for (const char* secret : {"s3cr3t", "AKIDEXAMPLE", "deadbeef", "X-Amz", "?"}) {
    SCOPED_TRACE(secret);
    EXPECT_EQ(text.find(secret), std::string::npos) << text;
  }
  EXPECT_EQ(r.error().url.find("/bucket/key"), r.error().url.size() - 11);
}

TEST(HttpClient, RedirectsFollowHttpOnly) {
  HttpFixture server;
  HttpFixture silent;
  silent.route("*", Route{.never_answer = true});
  server.route("/to-silent", Route{.redirect_to = silent.url("/")});
  server.route("/final", Route{.body = "arrived"});
  server.route("/hop", Route{.redirect_to = "/final"});
  server.route("/ftp", Route{.redirect_to = "ftp://127.0.0.1/etc/passwd"});
  server.route("/file", Route{.redirect_to = "file:///etc/passwd"});
  server.route("/loop", Route{.redirect_to = "/loop"});

  auto ok = http::perform(get(server.url("/hop")));
  ASSERT_TRUE(ok.has_value());
  EXPECT_EQ(ok->status, 200);
  EXPECT_EQ(ok->body, "arrived");

  for (const char* path : {"/ftp", "/file"}) {
    SCOPED_TRACE(path);
    auto r = http::perform(get(server.url(path)));
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind, http::ErrorKind::redirect) << http::to_string(r.error());
  }

  http::Request loop = get(server.url("/loop"));
  loop.max_redirects = 3;
  auto l = http::perform(loop);
  ASSERT_FALSE(l.has_value());
  EXPECT_EQ(l.error().kind, http::ErrorKind::redirect);

  // A time-out at the redirect's target is the next request's, not a body failure.
  http::Request hop_to_silent = get(server.url("/to-silent"));
  hop_to_silent.total_timeout = 2s;  // the first hop answers well within it
  auto timed = http::perform(hop_to_silent);
  ASSERT_FALSE(timed.has_value());
  EXPECT_TRUE(timed.error().timed_out);
  EXPECT_EQ(timed.error().kind, http::ErrorKind::send);

  http::Request no_follow = get(server.url("/hop"));
  no_follow.follow_redirects = false;
  auto n = http::perform(no_follow);
  ASSERT_TRUE(n.has_value());
  EXPECT_EQ(n->status, 302);
  EXPECT_EQ(n->header("location"), "/final");
}

TEST(HttpClient, OnlyHttpAndHttpsCanBeRequested) {
  HttpFixture server;
  for (const std::string& url :
       {std::string("file:///etc/passwd"), std::string("ftp://127.0.0.1/"),
        std::string("gopher://127.0.0.1/"), std::string(""), std::string("not a url"),
        server.url("/a\r\nX-Injected: 1"), server.url("/a b")}) {
    SCOPED_TRACE(url);
    auto r = http::perform(get(url));
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind, http::ErrorKind::build) << http::to_string(r.error());
  }
  EXPECT_TRUE(server.requests().empty());
}

TEST(HttpClient, UndecodableCompressedBodyIsADecodeError) {
  HttpFixture server;
  server.route("/z",
               Route{.body = "this is not gzip at all", .headers = {{"Content-Encoding", "gzip"}}});
  http::Request req = get(server.url("/z"));
  req.decompress = true;
  auto r = http::perform(req);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind, http::ErrorKind::decode) << http::to_string(r.error());
}

TEST(HttpClient, SequentialRequestsOnOneThreadReuseTheConnection) {
  HttpFixture server;
  server.route("*", Route{.body = "x"});
  for (int i = 0; i < 5; ++i) {
    ASSERT_TRUE(http::perform(get(server.url("/n"))).has_value());
  }
  EXPECT_EQ(server.connections(), 1u);
}

TEST(HttpClient, RequestFromInsideACallbackUsesItsOwnHandle) {
  HttpFixture server;
  server.route("/outer", Route{.body = sample(1000)});
  server.route("/inner", Route{.body = "inner"});
  std::string inner_body;
  auto r = http::perform_stream(get(server.url("/outer")),
                                {.on_head =
                                     [&](const http::ResponseHead&) {
                                       auto inner = http::perform(get(server.url("/inner")));
                                       if (inner) {
                                         inner_body = inner->body;
                                       }
                                       return true;
                                     },
                                 .on_chunk = nullptr});
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(inner_body, "inner");
  EXPECT_EQ(r->body_bytes, 1000u);
}

TEST(HttpClient, ThreadsRunRequestsInParallel) {
  HttpFixture server;
  server.route("*", Route{.body = sample(4096)});
  std::atomic<int> ok{0};
  {
    std::vector<std::jthread> threads;
    for (int t = 0; t < 8; ++t) {
      threads.emplace_back([&] {
        for (int i = 0; i < 10; ++i) {
          auto r = http::perform(get(server.url("/p")));
          if (r && r->body.size() == 4096) {
            ++ok;
          }
        }
      });
    }
  }
  EXPECT_EQ(ok.load(), 80);
}

TEST(HttpClient, HandlerExceptionEndsTheTransferAndPropagates) {
  HttpFixture server;
  server.route("*", Route{.body = sample(100000), .chunked = true});
  http::StreamHandlers throwing{.on_head = nullptr, .on_chunk = [](std::string_view) -> bool {
                                  throw std::runtime_error("disk full");
                                }};
  EXPECT_THROW(
      {
        auto r = http::perform_stream(get(server.url("/a")), throwing);
        (void)r;
      },
      std::runtime_error);
  // The thread's handle is free again.
  auto next = http::perform(get(server.url("/b")));
  ASSERT_TRUE(next.has_value());
  EXPECT_EQ(next->body.size(), 100000u);
}

TEST(HttpClient, AuthorizationIsNotForwardedToAnotherHostOnRedirect) {
  HttpFixture origin;
  HttpFixture elsewhere;
  elsewhere.route("*", Route{.body = "landed"});
  origin.route("/same", Route{.redirect_to = "/final"});
  origin.route("/final", Route{.body = "here"});
  origin.route("/away", Route{.redirect_to = elsewhere.url("/x")});

  for (const char* path : {"/same", "/away"}) {
    http::Request req = get(origin.url(path));
    req.headers = {{"Authorization", "Bearer secret-token"}};
    ASSERT_TRUE(http::perform(req).has_value());
  }
  EXPECT_EQ(origin.requests().back().header("authorization"), "Bearer secret-token");
  ASSERT_EQ(elsewhere.requests().size(), 1u);
  EXPECT_FALSE(elsewhere.requests()[0].header("authorization").has_value());
}

TEST(HttpClient, StreamSeesPiecesAsTheServerWritesThem) {
  HttpFixture server;
  server.route("/watch", Route{.content_type = "application/json",
                               .stream = [&](const std::function<bool(std::string_view)>& write) {
                                 for (int i = 0; i < 1000; ++i) {
                                   if (!write("{\"n\":" + std::to_string(i) + "}\n")) {
                                     return;
                                   }
                                   std::this_thread::sleep_for(5ms);
                                 }
                               }});
  std::string got;
  http::Request req = get(server.url("/watch"));
  req.total_timeout = 0ms;
  auto r = http::perform_stream(req, {.on_head = nullptr, .on_chunk = [&](std::string_view p) {
                                        got.append(p);
                                        return got.find("{\"n\":2}\n") == std::string::npos;
                                      }});
  ASSERT_TRUE(r.has_value()) << http::to_string(r.error());
  EXPECT_TRUE(r->stopped);
  EXPECT_EQ(got, "{\"n\":0}\n{\"n\":1}\n{\"n\":2}\n");
  EXPECT_EQ(r->head.header("transfer-encoding"), "chunked");
}

TEST(HttpClient, ProxyReceivesTheAbsoluteTarget) {
  HttpFixture proxy;
  proxy.route("*", Route{.body = "via proxy"});
  http::Request req = get("http://upstream.invalid:8080/data?k=v");
  req.proxy = proxy.url("");
  auto r = http::perform(req);
  ASSERT_TRUE(r.has_value()) << http::to_string(r.error());
  EXPECT_EQ(r->body, "via proxy");
  EXPECT_EQ(proxy.requests().at(0).target, "http://upstream.invalid:8080/data?k=v");
}
