#pragma once
// The one HTTP(S) client of the back end: blocking requests, streamed bodies (downloads, watches,
// logs), range reads and typed errors. Only http and https are spoken, also on redirects.
//
// Threading: every function may be called from any thread; callbacks run on the calling thread
// while the call is in progress. Each thread keeps one reusable connection cache, and DNS answers
// and TLS sessions are shared process-wide, so repeated calls to one host reuse connections.
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace nebrix::http {

using Headers = std::vector<std::pair<std::string, std::string>>;

// Bytes `first` to `last` inclusive; an open end reads to the end of the resource.
struct ByteRange {
  std::uint64_t first = 0;
  std::optional<std::uint64_t> last{};
};

struct TlsOptions {
  std::string ca_pem{};   // trusted CAs as PEM text; when set, only these are trusted
  std::string ca_file{};  // trusted CAs from a PEM file; when set, only these are trusted
  std::string client_cert_pem{};
  std::string client_key_pem{};
  bool insecure_skip_verify = false;  // no peer or host-name check (the user asked for it)
  // Verify the server's certificate (and send SNI and Host) for this name instead of the URL's
  // host, still connecting to the URL's address.
  std::string server_name{};
};

struct Request {
  std::string method = "GET";
  std::string url{};
  Headers headers{};  // sent as given; names and values may not hold CR or LF
  std::string body{};
  std::chrono::milliseconds connect_timeout{30'000};
  std::chrono::milliseconds total_timeout{0};  // 0: none (watches, logs, long downloads)
  // Fail (`stalled`) when no byte goes up or comes back for this long once connected; 0: none.
  std::chrono::milliseconds stall_timeout{0};
  std::optional<ByteRange> range{};  // sends "Range: bytes=first-[last]"
  bool follow_redirects = true;
  int max_redirects = 10;
  // Ask for gzip/deflate/br/zstd and decode the body. Off by default: range offsets refer to the
  // stored bytes.
  bool decompress = false;
  TlsOptions tls{};
  // Proxy URL ("http://host:3128"); empty uses the usual environment variables.
  std::string proxy{};
};

// Status line and headers of the final response (after redirects).
struct ResponseHead {
  int status = 0;
  std::string reason{};  // the standard phrase of the status, else the server's own
  Headers headers{};     // names lower-cased, in arrival order
  // The first value of header `name` (compared without case), if present.
  std::optional<std::string_view> header(std::string_view name) const;
};

struct Response : ResponseHead {
  std::string body{};
};

enum class ErrorKind : std::uint8_t { build, send, redirect, status, body, decode, upgrade };
std::string_view to_string(ErrorKind kind);

struct Cause {
  std::string description{};
  int os_error = 0;  // errno value when the cause is an operating-system error
};

// A failed request, made where the client library reported it.
struct Error {
  ErrorKind kind = ErrorKind::send;
  bool timed_out = false;       // a time-out of ours (connect, total or stall) fired
  bool connecting = false;      // it failed before a connection (with TLS) was up
  bool stalled = false;         // the stall limit fired (timed_out is set too)
  bool cancelled = false;       // the stop token asked to abort
  bool no_handle = false;       // no transfer could be set up (kind build)
  int status = 0;               // kind status: the refused status
  std::string url{};            // redacted: no user information, query or fragment
  std::string description{};    // one line naming the kind and `url`
  std::vector<Cause> causes{};  // outermost first; URLs in them are redacted too
};

// "description: cause: cause", the client's display text of an error.
std::string to_string(const Error& error);

// A status failure for a response the caller refuses (kind status, with the code and reason).
Error status_error(const ResponseHead& head, std::string_view url);

// Sends the request and reads the whole body. Any status is a response; only transport
// failures are errors. The stop token aborts the transfer (error with `cancelled`).
std::expected<Response, Error> perform(const Request& request, std::stop_token stop = {});

// A handler that throws ends the transfer; the exception comes out of perform_stream.
struct StreamHandlers {
  // Called once, before the first body chunk (or at the end when there is no body). Returning
  // false stops the transfer.
  std::function<bool(const ResponseHead&)> on_head{};
  // Called for each piece of the body as it arrives. Returning false stops the transfer.
  std::function<bool(std::string_view chunk)> on_chunk{};
};

struct StreamResult {
  ResponseHead head;
  std::uint64_t body_bytes = 0;  // bytes handed to on_chunk
  bool stopped = false;          // a handler returned false
};

// Sends the request and hands the body over piece by piece. A handler's false is not an error
// (`stopped`); the stop token aborts with an error whose `cancelled` is set.
std::expected<StreamResult, Error> perform_stream(const Request& request,
                                                  const StreamHandlers& handlers,
                                                  std::stop_token stop = {});

// "bytes first-last/total" of a 206 answer; total is empty for "*".
struct ContentRange {
  std::uint64_t first = 0;
  std::uint64_t last = 0;
  std::optional<std::uint64_t> total{};
};
std::optional<ContentRange> parse_content_range(std::string_view value);

// The standard reason phrase of a status code, or "" for an unknown one.
std::string_view reason_phrase(int status);

}  // namespace nebrix::http
