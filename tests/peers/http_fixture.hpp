#pragma once
// A small HTTP/1.1 server on 127.0.0.1 for tests. It listens on a free port from construction,
// serves each connection on its own thread and stops (closing every connection) in its
// destructor. Configuration may change while it runs; each request sees the routes of the
// moment it arrives.
//
//   HttpFixture server;
//   server.set_body("/data.csv", "a,b\n1,2\n");          // Range, ETag, If-Range, If-Match
//   server.route("/slow", {.body = big, .stall_after = 1024});
//   auto url = server.url("/data.csv");
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace nebrix::test_peers {

// One request as the server read it. Header names are lower-case.
struct RecordedRequest {
  std::string method{};
  std::string target{};  // path and query as sent
  std::vector<std::pair<std::string, std::string>> headers{};
  std::string body{};
  std::optional<std::string> header(std::string_view name) const;
};

// How one path answers.
struct Route {
  std::string body{};
  int status = 0;      // 0: 200/206/304/412/416 by the request; otherwise always this
  std::string etag{};  // empty: derived from the body (changes whenever the body does)
  std::string content_type = "application/octet-stream";
  std::vector<std::pair<std::string, std::string>> headers{};  // extra response headers
  bool ignore_ranges = false;                // answer 200 with the whole body to every Range
  std::optional<std::size_t> stall_after{};  // send this many body bytes, then go silent
  std::optional<std::size_t> close_after{};  // send this many body bytes, then close (cut short)
  bool never_answer = false;                 // read the request, never send a byte
  std::string redirect_to{};                 // non-empty: 302 with this Location
  bool chunked = false;                      // send the body with chunked transfer coding
  // When set, decides the route per request (the other fields of this one are ignored).
  std::function<Route(const RecordedRequest&)> handler{};
};

class HttpFixture {
 public:
  HttpFixture();
  ~HttpFixture();
  HttpFixture(const HttpFixture&) = delete;
  HttpFixture& operator=(const HttpFixture&) = delete;

  std::uint16_t port() const;
  // "http://127.0.0.1:<port>" followed by `path_and_query`.
  std::string url(std::string_view path_and_query = "/") const;

  // Sets how `path` (without query) answers; "*" answers every path without a route of its
  // own. Paths with no route and no "*" get 404.
  void route(const std::string& path, Route route);
  // Replaces only the body of `path` (creating a plain route), so its ETag changes too.
  void set_body(const std::string& path, std::string body);

  // Every request read so far, in arrival order.
  std::vector<RecordedRequest> requests() const;
  // Connections accepted so far (tells reused connections from new ones).
  std::size_t connections() const;

  // The ETag the server sends for `body` when a route sets none.
  static std::string etag_of(std::string_view body);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace nebrix::test_peers
