#pragma once
// A small HTTP/1.1 (optionally HTTPS) server on 127.0.0.1 for tests. It listens on a free port from
// construction, serves each connection on its own thread and stops (closing every connection) in
// its destructor. Configuration may change while it runs; each request sees the routes of the
// moment it arrives.
//
//   HttpFixture server;
//   server.set_body("/data.csv", "a,b\n1,2\n");          // Range, ETag, If-Range, If-Match
//   server.route("/slow", {.body = big, .stall_after = 1024});
//   server.route("/watch", {.stream = [](auto& write) { write("{\"type\":\"ADDED\"}\n"); }});
//   auto url = server.url("/data.csv");
#include <chrono>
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
  std::string client_cn{};  // CN of the verified client certificate (TLS), empty when none
  std::optional<std::string> header(std::string_view name) const;
  std::string path() const;  // the target without its query
  // The first value of query parameter `name`, percent-decoded ("+" reads as a blank).
  std::optional<std::string> query(std::string_view name) const;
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
  // When set, produces the body over time (watches, followed logs): each write goes out at once
  // as one chunk of a chunked body. `write` returns false once the client has gone or the
  // server is stopping (write("") sends nothing and just asks); the body ends when the function
  // returns, which it must do soon after a false. Runs on the connection's
  // thread; `status`, `content_type` and `headers` still apply.
  std::function<void(const std::function<bool(std::string_view)>& write)> stream{};
  // Set: the stream's bytes go out unchunked under "Content-Length: <this>" (also on HEAD); the
  // connection closes when the stream ends short of it.
  std::optional<std::uint64_t> stream_length{};
};

// A body that never ends: `first` once, then piece(0), piece(1)... one every `every`, until the
// client goes. With `length` the server claims a file of that size (HEAD with Accept-Ranges, 206
// with Content-Range and Content-Length for a range, unchunked); without, HEAD is refused and
// every GET gets a chunked 200 of unknown size.
Route dripping(std::string first, std::function<std::string(std::uint64_t)> piece,
               std::chrono::milliseconds every, std::optional<std::uint64_t> length);

// Serving HTTPS. Certificates come from make_test_pki (test_pki.hpp) or any PEM pair.
struct TlsServerOptions {
  std::string cert_pem{};
  std::string key_pem{};
  std::string client_ca_pem{};  // set: ask for client certificates signed by these CAs
  bool require_client_cert = false;
};

class HttpFixture {
 public:
  HttpFixture();
  // Throws std::runtime_error when the certificate or key cannot be loaded.
  explicit HttpFixture(const TlsServerOptions& tls);
  ~HttpFixture();
  HttpFixture(const HttpFixture&) = delete;
  HttpFixture& operator=(const HttpFixture&) = delete;

  std::uint16_t port() const;
  // "http://127.0.0.1:<port>" (https with TLS) followed by `path_and_query`.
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
