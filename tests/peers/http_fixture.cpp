/*
 * Accepts loopback connections, parses HTTP/1.1 requests and answers them from a table of routes,
 * over plain sockets or OpenSSL. An acceptor thread starts one worker per connection; the worker
 * loops through reading a request, logging it and answering it until one of these steps says the
 * connection must end. Routes and log share one mutex, and a worker copies its route out before
 * acting on it, so slow answers never hold up a configuration change. Sockets are non-blocking and
 * waits are cut into short polls that check a stop flag. Teardown relies on this: set the flag,
 * join the acceptor, then join the workers.
 */
#include "http_fixture.hpp"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <charconv>
#include <cstdio>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

namespace nebrix::test_peers {
namespace {

// Upper bound on one poll, so a blocked thread sees the stop flag within about this many
// milliseconds.
constexpr int poll_ms = 20;
// Checked before each read while the blank line is still missing, so the buffer can pass this
// limit by up to one 16384-byte read.
constexpr std::size_t max_head = std::size_t{64} * 1024;

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    // tolower is undefined for negative values, which a plain char above 0x7f may be; hence the
    // cast to unsigned char first.
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return out;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) {
    s.remove_prefix(1);
  }
  // The back also loses '\r', the front does not: a stray carriage return can only trail a header
  // value.
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) {
    s.remove_suffix(1);
  }
  return s;
}

std::string_view reason(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 204:
      return "No Content";
    case 206:
      return "Partial Content";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 304:
      return "Not Modified";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 410:
      return "Gone";
    case 412:
      return "Precondition Failed";
    case 416:
      return "Range Not Satisfiable";
    case 429:
      return "Too Many Requests";
    case 431:
      return "Request Header Fields Too Large";
    case 500:
      return "Internal Server Error";
    case 503:
      return "Service Unavailable";
    default:
      // Codes without an entry, such as the 405 that dripping() uses, still get a valid status
      // line; clients go by the number.
      return "Status";
  }
}

// Accepts plain decimal digits filling the whole string. "12x", "-1", " 5", an empty string and a
// value beyond 64 bits all give nothing, so callers need no further checks.
std::optional<std::uint64_t> number(std::string_view s) {
  std::uint64_t n = 0;
  if (s.empty()) {
    return std::nullopt;
  }
  auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
  if (ec != std::errc{} || ptr != s.data() + s.size()) {
    return std::nullopt;
  }
  return n;
}

// Whether `value` (an If-Match / If-None-Match list) names `etag` or is "*".
bool etag_listed(std::string_view value, std::string_view etag) {
  value = trim(value);
  if (value == "*") {
    return true;
  }
  while (!value.empty()) {
    auto comma = value.find(',');
    std::string_view item = trim(value.substr(0, comma));
    // Weak and strong tags compare alike here: W/"x" in the list matches the etag "x".
    if (item.starts_with("W/")) {
      item.remove_prefix(2);
    }
    if (item == etag) {
      return true;
    }
    if (comma == std::string_view::npos) {
      break;
    }
    value.remove_prefix(comma + 1);
  }
  return false;
}

// One "bytes=a-b", "bytes=a-" or "bytes=-n" range; nothing for anything else (served whole).
struct Span {
  // Both ends are inclusive offsets, so the length is last - first + 1. They carry no meaning when
  // satisfiable is false.
  std::uint64_t first = 0;
  std::uint64_t last = 0;
  bool satisfiable = true;
};
// Three outcomes: nothing means ignore the header, an unsatisfiable span means 416, anything else
// is clamped to the body. For size 10, "bytes=2-4" gives 2..4, "bytes=5-100" gives 5..9, and
// "bytes=10-" is unsatisfiable.
std::optional<Span> parse_range(std::string_view value, std::uint64_t size) {
  value = trim(value);
  if (!value.starts_with("bytes=") || value.find(',') != std::string_view::npos) {
    return std::nullopt;
  }
  value.remove_prefix(6);
  auto dash = value.find('-');
  if (dash == std::string_view::npos) {
    return std::nullopt;
  }
  std::string_view a = value.substr(0, dash);
  std::string_view b = value.substr(dash + 1);
  // Suffix form, the last n bytes. With size 10, "bytes=-3" gives 7..9 and "bytes=-20" is cut to
  // the whole 0..9.
  if (a.empty()) {
    auto n = number(b);
    if (!n) {
      return std::nullopt;
    }
    if (*n == 0 || size == 0) {
      return Span{0, 0, false};
    }
    std::uint64_t len = std::min(*n, size);
    return Span{size - len, size - 1, true};
  }
  auto first = number(a);
  if (!first) {
    return std::nullopt;
  }
  // The guard keeps size - 1 from wrapping round on an empty body; any first offset is then
  // refused below.
  std::uint64_t last = size == 0 ? 0 : size - 1;
  if (!b.empty()) {
    auto l = number(b);
    // A backwards range is malformed rather than unsatisfiable, so this comes before the size
    // check: "bytes=20-5" on 10 bytes is ignored, not answered with 416.
    if (!l || *l < *first) {
      return std::nullopt;
    }
    last = std::min(*l, last);
  }
  if (*first >= size) {
    return Span{0, 0, false};
  }
  return Span{*first, last, true};
}

}  // namespace

std::optional<std::string> RecordedRequest::header(std::string_view name) const {
  // Stored names were lower-cased by read_request, so lowering the key is enough for a case-blind
  // match. With repeated headers the first one wins.
  std::string key = lower(name);
  for (const auto& [k, v] : headers) {
    if (k == key) {
      return v;
    }
  }
  return std::nullopt;
}

// Without a '?' find gives npos, and substr then returns the whole target.
std::string RecordedRequest::path() const { return target.substr(0, target.find('?')); }

std::optional<std::string> RecordedRequest::query(std::string_view name) const {
  auto q = target.find('?');
  if (q == std::string::npos) {
    return std::nullopt;
  }
  auto decode = [](std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
      char c = text[i];
      if (c == '+') {
        // A '%' not followed by two hex digits is kept as it stands, so decoding never fails.
        out.push_back(' ');
      } else if (c == '%' && i + 2 < text.size() &&
                 std::isxdigit(static_cast<unsigned char>(text[i + 1])) != 0 &&
                 std::isxdigit(static_cast<unsigned char>(text[i + 2])) != 0) {
        out.push_back(
            static_cast<char>(std::stoi(std::string(text.substr(i + 1, 2)), nullptr, 16)));
        i += 2;
      } else {
        out.push_back(c);
      }
    }
    return out;
  };
  std::string_view rest = std::string_view(target).substr(q + 1);
  while (!rest.empty()) {
    auto amp = rest.find('&');
    std::string_view pair = rest.substr(0, amp);
    auto eq = pair.find('=');
    // Pairs are split before decoding, so an encoded "%26" or "%3D" stays part of a name or value
    // instead of acting as a separator.
    if (decode(pair.substr(0, eq)) == name) {
      // "?flag" yields an empty string, which callers can tell from the nullopt of an absent
      // parameter.
      return eq == std::string_view::npos ? std::string() : decode(pair.substr(eq + 1));
    }
    if (amp == std::string_view::npos) {
      break;
    }
    rest.remove_prefix(amp + 1);
  }
  return std::nullopt;
}

// 64-bit FNV-1a over the bytes, printed as 16 hex digits inside the double quotes an entity tag
// needs. The result depends on the content alone, so tests can work out the expected tag
// themselves.
std::string HttpFixture::etag_of(std::string_view body) {
  std::uint64_t h = 14695981039346656037ULL;
  for (char c : body) {
    h ^= static_cast<unsigned char>(c);
    h *= 1099511628211ULL;
  }
  char buf[24];
  std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(h));
  return "\"" + std::string(buf) + "\"";
}

namespace {

struct SslCtxDelete {
  void operator()(SSL_CTX* c) const noexcept { SSL_CTX_free(c); }
};
struct BioDelete {
  void operator()(BIO* b) const noexcept { BIO_free(b); }
};

// One accepted connection: a non-blocking socket, with TLS on top when the server has it.
struct Conn {
  // Conn has no destructor: serve() frees ssl and closes fd on its way out.
  int fd = -1;
  SSL* ssl = nullptr;
  std::string client_cn;
};

// Throws on failure, and the smart pointers then release the context and BIOs. The memory BIOs
// read straight from the strings in `tls`, which outlive them here.
std::unique_ptr<SSL_CTX, SslCtxDelete> make_server_ctx(const TlsServerOptions& tls) {
  std::unique_ptr<SSL_CTX, SslCtxDelete> ctx(SSL_CTX_new(TLS_server_method()));
  auto fail = [](const char* what) {
    throw std::runtime_error(std::string("http fixture: ") + what);
  };
  if (!ctx) {
    fail("no TLS context");
  }
  std::unique_ptr<BIO, BioDelete> cert_bio(
      BIO_new_mem_buf(tls.cert_pem.data(), static_cast<int>(tls.cert_pem.size())));
  X509* cert = PEM_read_bio_X509(cert_bio.get(), nullptr, nullptr, nullptr);
  if (cert == nullptr || SSL_CTX_use_certificate(ctx.get(), cert) != 1) {
    X509_free(cert);
    fail("bad server certificate");
  }
  // The context holds its own reference by now, so ours is dropped; the key below is handled the
  // same way.
  X509_free(cert);
  std::unique_ptr<BIO, BioDelete> key_bio(
      BIO_new_mem_buf(tls.key_pem.data(), static_cast<int>(tls.key_pem.size())));
  EVP_PKEY* key = PEM_read_bio_PrivateKey(key_bio.get(), nullptr, nullptr, nullptr);
  if (key == nullptr || SSL_CTX_use_PrivateKey(ctx.get(), key) != 1) {
    EVP_PKEY_free(key);
    fail("bad server key");
  }
  EVP_PKEY_free(key);
  // Client certificates are dealt with only inside this block, so require_client_cert has no
  // effect without a CA list.
  if (!tls.client_ca_pem.empty()) {
    std::unique_ptr<BIO, BioDelete> ca_bio(
        BIO_new_mem_buf(tls.client_ca_pem.data(), static_cast<int>(tls.client_ca_pem.size())));
    X509_STORE* store = SSL_CTX_get_cert_store(ctx.get());
    while (X509* ca = PEM_read_bio_X509(ca_bio.get(), nullptr, nullptr, nullptr)) {
      X509_STORE_add_cert(store, ca);
      X509_free(ca);
    }
    // SSL_get_error also looks at the thread's error queue, so a leftover entry could make a later
    // TLS call on this thread look failed.
    ERR_clear_error();  // the end of the PEM list reads as an error
    // SSL_VERIFY_PEER alone asks for a certificate but lets a client without one through; one that
    // fails verification ends the handshake in either mode.
    int mode = SSL_VERIFY_PEER | (tls.require_client_cert ? SSL_VERIFY_FAIL_IF_NO_PEER_CERT : 0);
    SSL_CTX_set_verify(ctx.get(), mode, nullptr);
  }
  return ctx;
}

}  // namespace

// State shared by the acceptor, the workers and the test's own threads. The atomics are read
// without a lock, and tls, listen_fd and port are set before the acceptor starts and not changed
// while threads run.
struct HttpFixture::Impl {
  std::unique_ptr<SSL_CTX, SslCtxDelete> tls;  // null: plain HTTP
  int listen_fd = -1;
  std::uint16_t port = 0;
  std::atomic<bool> stopping{false};
  std::atomic<std::size_t> accepted{0};

  mutable std::mutex mu;  // guards routes, log
  std::map<std::string, Route, std::less<>> routes;
  std::vector<RecordedRequest> log;

  std::mutex threads_mu;  // guards workers
  // A thread whose connection has ended stays here until the destructor clears the vector.
  std::vector<std::jthread> workers;
  std::jthread acceptor;

  // Waits until `fd` is ready for `events`; false once the server stops or on a socket error.
  bool wait(int fd, short events) const {
    while (!stopping.load()) {
      pollfd p{fd, events, 0};
      int r = ::poll(&p, 1, poll_ms);
      // A hang-up or socket error on fd also counts as ready; the read, write or accept that
      // follows finds out which it was.
      if (r > 0) {
        return true;
      }
      if (r < 0 && errno != EINTR) {
        return false;
      }
    }
    return false;
  }

  // Waits for what a TLS call asked for; false when it failed for good.
  bool retry(const Conn& c, int result) const {
    // Must directly follow the failed TLS call on the same thread, because the verdict depends on
    // that call's state. The direction comes from OpenSSL, not from the caller: a write may have
    // to wait for input, and a read for output.
    switch (SSL_get_error(c.ssl, result)) {
      case SSL_ERROR_WANT_READ:
        return wait(c.fd, POLLIN);
      case SSL_ERROR_WANT_WRITE:
        return wait(c.fd, POLLOUT);
      default:
        return false;
    }
  }

  // Reads what is there (waiting for something); 0 once the peer closed, on error or on stop.
  std::size_t read_some(Conn& c, char* buf, std::size_t n) const {
    for (;;) {
      if (c.ssl != nullptr) {
        // One TLS record can hold more than the caller's buffer takes. The rest sits decrypted
        // inside the SSL object, where poll cannot see it, so waiting then could hang on data that
        // has already arrived.
        if (SSL_pending(c.ssl) == 0 && !wait(c.fd, POLLIN)) {
          return 0;
        }
        int r = SSL_read(c.ssl, buf, static_cast<int>(n));
        if (r > 0) {
          return static_cast<std::size_t>(r);
        }
        if (!retry(c, r)) {
          return 0;
        }
        continue;
      }
      if (!wait(c.fd, POLLIN)) {
        return 0;
      }
      ssize_t r = ::recv(c.fd, buf, n, 0);
      if (r > 0) {
        return static_cast<std::size_t>(r);
      }
      // Zero is an orderly close by the peer. EINTR and EAGAIN only mean there is nothing yet, so
      // the loop waits again.
      if (r == 0 || (errno != EINTR && errno != EAGAIN)) {
        return 0;
      }
    }
  }

  // Returns true only when every byte was handed over; empty data succeeds without touching the
  // socket. TLS writes first and waits only if OpenSSL asks, while a plain socket is polled before
  // each send.
  bool send_all(Conn& c, std::string_view data) const {
    while (!data.empty()) {
      if (c.ssl != nullptr) {
        int r = SSL_write(c.ssl, data.data(), static_cast<int>(data.size()));
        if (r > 0) {
          data.remove_prefix(static_cast<std::size_t>(r));
        } else if (!retry(c, r)) {
          // When retry succeeds, the loop repeats SSL_write with the same pointer and length, as
          // OpenSSL expects after an unfinished write.
          return false;
        }
        continue;
      }
      if (!wait(c.fd, POLLOUT)) {
        return false;
      }
      // MSG_NOSIGNAL turns a write to a closed connection into an error return instead of SIGPIPE.
      ssize_t n = ::send(c.fd, data.data(), data.size(), MSG_NOSIGNAL);
      if (n < 0) {
        if (errno == EINTR || errno == EAGAIN) {
          continue;
        }
        return false;
      }
      data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }

  bool send_chunk(Conn& c, std::string_view part) const {
    if (part.empty()) {
      return true;  // an empty chunk would end the body
    }
    char size_line[32];
    // Chunk sizes are hexadecimal: 4096 bytes go out under the line "1000".
    std::snprintf(size_line, sizeof size_line, "%zx\r\n", part.size());
    return send_all(c, size_line) && send_all(c, part) && send_all(c, "\r\n");
  }

  // Holds the connection open, sending nothing, until the peer closes or the server stops.
  void linger(Conn& c) const {
    char sink[4096];
    // What arrives is thrown away, so requests sent during the silence never reach the log.
    while (read_some(c, sink, sizeof sink) > 0) {
    }
  }

  // A failure may leave c.ssl set; serve() frees it in both cases.
  bool handshake(Conn& c) const {
    c.ssl = SSL_new(tls.get());
    if (c.ssl == nullptr || SSL_set_fd(c.ssl, c.fd) != 1) {
      return false;
    }
    for (;;) {
      int r = SSL_accept(c.ssl);
      if (r == 1) {
        break;
      }
      if (!retry(c, r)) {
        return false;
      }
    }
    if (X509* peer = SSL_get1_peer_certificate(c.ssl)) {
      char cn[256] = {};
      // The verify result is also X509_V_OK when no certificate came at all, so it says something
      // only inside this branch. The name is recorded for verified peers alone.
      if (SSL_get_verify_result(c.ssl) == X509_V_OK &&
          X509_NAME_get_text_by_NID(X509_get_subject_name(peer), NID_commonName, cn, sizeof cn) >
              0) {
        c.client_cn = cn;
      }
      // SSL_get1_peer_certificate hands out a reference that the caller must release.
      X509_free(peer);
    }
    return true;
  }

  // Reads one request (bytes left over stay in `buf`). False on close or garbage.
  bool read_request(Conn& c, std::string& buf, RecordedRequest& req) const {
    std::size_t end = std::string::npos;
    char chunk[16384];
    // The buffer is searched before reading, because the previous read may already have brought in
    // this whole request.
    while ((end = buf.find("\r\n\r\n")) == std::string::npos) {
      if (buf.size() > max_head) {
        return false;
      }
      std::size_t n = read_some(c, chunk, sizeof chunk);
      if (n == 0) {
        return false;
      }
      buf.append(chunk, n);
    }
    // head and the views cut from it point into buf, so everything kept must be copied out before
    // the erase below.
    std::string_view head(buf.data(), end);
    auto line_end = head.find("\r\n");
    std::string_view request_line = head.substr(0, line_end);
    auto sp1 = request_line.find(' ');
    // The target is what lies between the first and last space: "GET /a HTTP/1.1" gives "GET" and
    // "/a". A line with fewer than two spaces is refused; the version itself is not looked at.
    auto sp2 = request_line.rfind(' ');
    if (sp1 == std::string_view::npos || sp2 == sp1) {
      return false;
    }
    req.method = request_line.substr(0, sp1);
    req.target = request_line.substr(sp1 + 1, sp2 - sp1 - 1);
    req.client_cn = c.client_cn;
    std::string_view rest =
        line_end == std::string_view::npos ? std::string_view{} : head.substr(line_end + 2);
    while (!rest.empty()) {
      auto eol = rest.find("\r\n");
      std::string_view line = rest.substr(0, eol);
      auto colon = line.find(':');
      // Lines without a colon are skipped. Repeated headers are all kept, in the order sent.
      if (colon != std::string_view::npos) {
        req.headers.emplace_back(lower(trim(line.substr(0, colon))),
                                 std::string(trim(line.substr(colon + 1))));
      }
      if (eol == std::string_view::npos) {
        break;
      }
      rest.remove_prefix(eol + 2);
    }
    // The 4 is the length of the blank-line terminator; buf now starts at the body.
    buf.erase(0, end + 4);
    // Without a Content-Length the body counts as empty, and what follows is read as the next
    // request.
    std::size_t length = 0;
    if (auto cl = req.header("content-length")) {
      auto n = number(*cl);
      if (!n) {
        return false;
      }
      length = *n;
    }
    while (buf.size() < length) {
      std::size_t n = read_some(c, chunk, sizeof chunk);
      if (n == 0) {
        return false;
      }
      buf.append(chunk, n);
    }
    req.body = buf.substr(0, length);
    // Bytes beyond the body belong to the next request and wait in buf for the next call.
    buf.erase(0, length);
    return true;
  }

  // Tries the exact path, then "*". The route is returned by value so that handlers and streams
  // run without the lock, and a concurrent route() or set_body() cannot alter an answer under way.
  std::optional<Route> find_route(const RecordedRequest& req) const {
    std::string path = req.path();
    std::lock_guard lock(mu);
    auto it = routes.find(path);
    if (it == routes.end()) {
      it = routes.find("*");
    }
    if (it == routes.end()) {
      return std::nullopt;
    }
    return it->second;
  }

  // Answers one request; false when the connection must end.
  bool answer(Conn& c, const RecordedRequest& req) {
    auto found = find_route(req);
    Route r = found ? *found : Route{.body = "not found", .status = 404};
    if (r.handler) {
      // The handler's result replaces the route completely and is not asked again: a handler set
      // on the returned route is not called.
      r = r.handler(req);
    }
    // Checked after the handler, so a handler can choose silence for one request and answer the
    // next.
    if (r.never_answer) {
      linger(c);
      return false;
    }
    int status = 200;
    std::string body = r.body;
    std::vector<std::pair<std::string, std::string>> headers;
    // Hashed from the full body before any range is cut, so a 206 and a 200 for the same content
    // carry the same tag.
    std::string etag = r.etag.empty() ? HttpFixture::etag_of(r.body) : r.etag;
    if (!r.redirect_to.empty()) {
      status = 302;
      body.clear();
      headers.emplace_back("Location", r.redirect_to);
    } else if (r.status != 0 || r.stream) {
      // A fixed status, or a body made on the fly: no validators or ranges to judge.
      status = r.status != 0 ? r.status : 200;
      headers.emplace_back("Content-Type", r.content_type);
    } else {
      headers.emplace_back("Content-Type", r.content_type);
      headers.emplace_back("ETag", etag);
      if (!r.ignore_ranges) {
        headers.emplace_back("Accept-Ranges", "bytes");
      }
      auto if_match = req.header("if-match");
      auto if_none = req.header("if-none-match");
      auto range = req.header("range");
      auto if_range = req.header("if-range");
      // The order of these checks matters: a failed If-Match beats If-None-Match, and both beat
      // Range.
      if (if_match && !etag_listed(*if_match, etag)) {
        status = 412;
        body.clear();
      } else if (if_none && etag_listed(*if_none, etag)) {
        status = 304;
        body.clear();
      } else if (range && !r.ignore_ranges && (!if_range || trim(*if_range) == etag)) {
        if (auto span = parse_range(*range, r.body.size())) {
          if (!span->satisfiable) {
            status = 416;
            headers.emplace_back("Content-Range", "bytes */" + std::to_string(r.body.size()));
            body.clear();
          } else {
            status = 206;
            headers.emplace_back("Content-Range", "bytes " + std::to_string(span->first) + "-" +
                                                      std::to_string(span->last) + "/" +
                                                      std::to_string(r.body.size()));
            // "bytes=2-4" on a 10-byte body sends three bytes under "bytes 2-4/10".
            body = r.body.substr(span->first, span->last - span->first + 1);
          }
        }
      }
    }
    for (const auto& h : r.headers) {
      // Extra headers are appended, not merged: one that repeats a name from above goes out twice.
      headers.push_back(h);
    }
    bool head_only = req.method == "HEAD" || status == 304;
    // A stream without a declared length has to be chunked, since nothing else would tell the
    // client where the body ends.
    r.chunked = r.chunked || (static_cast<bool>(r.stream) && !r.stream_length);
    std::string out =
        "HTTP/1.1 " + std::to_string(status) + " " + std::string(reason(status)) + "\r\n";
    for (const auto& [k, v] : headers) {
      out += k + ": " + v + "\r\n";
    }
    if (r.chunked && !head_only) {
      out += "Transfer-Encoding: chunked\r\n\r\n";
    } else {
      // For HEAD, body is still filled here, so the length is the one a GET would announce
      // although no body follows.
      out += "Content-Length: " + std::to_string(r.stream_length ? *r.stream_length : body.size()) +
             "\r\n\r\n";
    }
    if (!send_all(c, out)) {
      return false;
    }
    if (head_only) {
      return true;
    }
    if (r.stream) {
      bool open = true;
      std::uint64_t sent = 0;
      r.stream([&](std::string_view piece) {
        // With a stream_length of 10 and 8 bytes sent, a piece of 5 is cut to 2.
        if (!r.chunked) {
          // Never past the length announced: what follows would read as the next answer.
          piece = piece.substr(0, static_cast<std::size_t>(std::min<std::uint64_t>(
                                      piece.size(), *r.stream_length - sent)));
        }
        // Once open is false it stays false, so a stream function that keeps writing after a
        // failure sends nothing more. An empty piece sends nothing and just reports the state.
        open = open && !stopping.load() && (r.chunked ? send_chunk(c, piece) : send_all(c, piece));
        sent += piece.size();
        return open && (r.chunked || sent < *r.stream_length);
      });
      if (!r.chunked) {
        // After a short stream the client still expects bytes, and a further answer would be taken
        // for them, so the connection has to close.
        return open && sent == *r.stream_length;
      }
      return open && send_all(c, "0\r\n\r\n");
    }

    // Counted on the body actually sent, after any range cut: a 3-byte 206 with stall_after 1024
    // goes out complete and does not stall.
    std::size_t limit = body.size();
    if (r.stall_after) {
      limit = std::min(limit, *r.stall_after);
    }
    if (r.close_after) {
      limit = std::min(limit, *r.close_after);
    }
    std::string_view payload(body.data(), limit);
    if (r.chunked) {
      // Small chunks so a reader sees several pieces.
      constexpr std::size_t piece = 4096;
      // A body of 10000 bytes goes out as chunks of 4096, 4096 and 1808.
      for (std::size_t pos = 0; pos < payload.size(); pos += piece) {
        std::string_view part = payload.substr(pos, piece);
        if (!send_chunk(c, part)) {
          return false;
        }
      }
    } else if (!send_all(c, payload)) {
      return false;
    }
    if (limit < body.size()) {
      // The smaller limit decides, and closing wins a tie: stall_after 100 with close_after 50
      // sends 50 bytes and closes. For a chunked body the final chunk is left out either way, so
      // the client sees it as unfinished.
      if (r.close_after && (!r.stall_after || *r.close_after <= *r.stall_after)) {
        return false;  // the caller closes: the body is cut short
      }
      linger(c);
      return false;
    }
    if (r.chunked && !send_all(c, "0\r\n\r\n")) {
      return false;
    }
    // HTTP/1.1 connections persist by default, so only an explicit "close" ends one here.
    auto connection = req.header("connection");
    return !(connection && lower(*connection) == "close");
  }

  // Thread body for one connection; it owns fd from here on. The signal mask belongs to this
  // thread alone, so SIGPIPE handling elsewhere in the process stays as it was.
  void serve(int fd) {
    // OpenSSL writes without MSG_NOSIGNAL: a client that hung up must not kill the test.
    sigset_t pipe_only;
    sigemptyset(&pipe_only);
    sigaddset(&pipe_only, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_only, nullptr);
    Conn c{fd, nullptr, {}};
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    if (!tls || handshake(c)) {
      // Lives across requests because read_request leaves early bytes of the next one in it.
      std::string buf;
      while (!stopping.load()) {
        RecordedRequest req;
        if (!read_request(c, buf, req)) {
          break;
        }
        {
          std::lock_guard lock(mu);
          // Logged before answering, so a test can see a request whose answer stalls, streams or
          // never comes.
          log.push_back(req);
        }
        if (!answer(c, req)) {
          break;
        }
      }
    }
    if (c.ssl != nullptr) {
      // SSL_free leaves the socket open, as SSL_set_fd does not hand over ownership; it is closed
      // separately below.
      SSL_free(c.ssl);  // no close_notify: a cut-short body must look cut short
    }
    ::shutdown(fd, SHUT_RDWR);
    ::close(fd);
  }

  void accept_loop() {
    while (wait(listen_fd, POLLIN)) {
      int fd = ::accept(listen_fd, nullptr, nullptr);
      if (fd < 0) {
        continue;
      }
      // Heads, chunk sizes and chunk data are separate small writes. Without TCP_NODELAY the
      // kernel could hold one back until the previous one is acknowledged.
      int one = 1;
      ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      // Counted before the worker starts, so a logged request always belongs to a connection
      // already counted.
      accepted.fetch_add(1);
      std::lock_guard lock(threads_mu);
      workers.emplace_back([this, fd] { serve(fd); });
    }
  }
};

HttpFixture::HttpFixture() : HttpFixture(TlsServerOptions{}) {}

HttpFixture::HttpFixture(const TlsServerOptions& tls) : impl_(std::make_unique<Impl>()) {
  // The certificate alone switches TLS on; default options therefore give plain HTTP.
  if (!tls.cert_pem.empty()) {
    impl_->tls = make_server_ctx(tls);
  }
  // SOCK_CLOEXEC keeps programs started by the test from inheriting the listening socket and
  // holding the port. Until impl_ takes it over, fd is closed by hand on failure.
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    throw std::runtime_error("http fixture: socket failed");
  }
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the kernel pick a free one; getsockname below reads back which.
  addr.sin_port = 0;
  socklen_t len = sizeof addr;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 64) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    ::close(fd);
    throw std::runtime_error("http fixture: cannot listen on 127.0.0.1");
  }
  impl_->listen_fd = fd;
  impl_->port = ntohs(addr.sin_port);
  // Started last, since accept_loop uses listen_fd at once. It captures the Impl pointer, not the
  // fixture.
  impl_->acceptor = std::jthread([impl = impl_.get()] { impl->accept_loop(); });
}

HttpFixture::~HttpFixture() {
  // Must come first: the joins below return only because waiting threads see this flag.
  impl_->stopping.store(true);
  // Once the acceptor is joined, no new worker can be added while the vector is cleared.
  impl_->acceptor = {};  // joins
  {
    std::lock_guard lock(impl_->threads_mu);
    // Workers never take threads_mu, so joining under the lock cannot deadlock. A handler or
    // stream function still running delays this until it returns.
    impl_->workers.clear();  // joins each connection
  }
  ::close(impl_->listen_fd);
}

Route dripping(std::string first, std::function<std::string(std::uint64_t)> piece,
               std::chrono::milliseconds every, std::optional<std::uint64_t> length) {
  auto body = [first = std::move(first), piece = std::move(piece),
               every](const std::function<bool(std::string_view)>& write) {
    if (!write(first)) {
      return;
    }
    // The pause comes after each successful write, so a client that left or a stopping server is
    // noticed up to one interval late.
    for (std::uint64_t i = 0; write(piece(i)); ++i) {
      std::this_thread::sleep_for(every);
    }
  };
  Route out;
  // A handler rather than a fixed route, because the answer depends on the method and the Range
  // header.
  out.handler = [body, length](const RecordedRequest& req) {
    Route r;
    if (!length) {
      if (req.method == "HEAD") {
        r.status = 405;
        return r;
      }
      r.stream = body;
      return r;
    }
    r.headers.emplace_back("Accept-Ranges", "bytes");
    // The stream starts over with `first` for ranges too; only the status, announced size and
    // Content-Range differ.
    r.stream = body;
    r.stream_length = length;
    r.status = 200;
    auto range = req.header("range");
    // A malformed or unsatisfiable range falls back to 200 with the full length.
    auto span = range && req.method != "HEAD" ? parse_range(*range, *length) : std::nullopt;
    if (span && span->satisfiable) {
      r.status = 206;
      // With length 1000, "bytes=200-299" announces 100 bytes as "bytes 200-299/1000"; answer()
      // cuts the endless stream off there.
      r.stream_length = span->last - span->first + 1;
      r.headers.emplace_back("Content-Range", "bytes " + std::to_string(span->first) + "-" +
                                                  std::to_string(span->last) + "/" +
                                                  std::to_string(*length));
    }
    return r;
  };
  return out;
}

std::uint16_t HttpFixture::port() const { return impl_->port; }

std::string HttpFixture::url(std::string_view path_and_query) const {
  return std::string(impl_->tls ? "https" : "http") +
         "://127.0.0.1:" + std::to_string(impl_->port) + std::string(path_and_query);
}

void HttpFixture::route(const std::string& path, Route route) {
  std::lock_guard lock(impl_->mu);
  impl_->routes[path] = std::move(route);
}

void HttpFixture::set_body(const std::string& path, std::string body) {
  std::lock_guard lock(impl_->mu);
  // operator[] creates a default route for a new path; an existing one keeps its other fields,
  // including an explicitly set etag.
  impl_->routes[path].body = std::move(body);
}

std::vector<RecordedRequest> HttpFixture::requests() const {
  std::lock_guard lock(impl_->mu);
  // Copied under the lock, so the caller can inspect the result while workers keep logging.
  return impl_->log;
}

std::size_t HttpFixture::connections() const { return impl_->accepted.load(); }

}  // namespace nebrix::test_peers
