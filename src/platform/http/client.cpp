/*
 * Performs one HTTP or HTTPS transfer per call on the calling thread through libcurl, gathering
 * the body in memory or handing it to the caller's handlers piece by piece. perform() and
 * perform_stream() each fill a Transfer and pass it to run(), which checks the request, leases
 * curl handles, sets the options and drives the transfer to its end. The header and body callbacks
 * write into that same Transfer, and run() reads its flags afterwards to tell a handler's stop, a
 * cancel and a stall from a failure of curl's own.
 */
#include "platform/http/client.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <exception>
#include <memory>
#include <mutex>
#include <system_error>

#include <curl/curl.h>

#include "platform/http/url.hpp"

namespace nebrix::http {
namespace {

using Clock = std::chrono::steady_clock;

struct CurlEasyDelete {
  void operator()(CURL* h) const noexcept { curl_easy_cleanup(h); }
};
using CurlEasy = std::unique_ptr<CURL, CurlEasyDelete>;

struct CurlSlistDelete {
  void operator()(curl_slist* l) const noexcept { curl_slist_free_all(l); }
};
using CurlSlist = std::unique_ptr<curl_slist, CurlSlistDelete>;

void global_init() {
  // curl's global set-up must come before its other calls, so run() comes here first. Threads that
  // race wait until the first one has finished.
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// DNS answers and TLS sessions shared by every thread's handle. Created once and never freed:
// thread-local handles that point at it may outlive static destruction order.
class Share {
 public:
  Share() : handle_(curl_share_init()) {
    curl_share_setopt(handle_, CURLSHOPT_LOCKFUNC, &Share::lock);
    curl_share_setopt(handle_, CURLSHOPT_UNLOCKFUNC, &Share::unlock);
    // curl keeps this address for the lock callbacks, so a Share must not move once built.
    curl_share_setopt(handle_, CURLSHOPT_USERDATA, this);
    curl_share_setopt(handle_, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    curl_share_setopt(handle_, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
  }
  CURLSH* handle() const { return handle_; }

 private:
  // The access argument is ignored: readers take the same exclusive mutex as writers.
  static void lock(CURL*, curl_lock_data data, curl_lock_access, void* self) {
    static_cast<Share*>(self)->mutexes_.at(static_cast<std::size_t>(data)).lock();
  }
  static void unlock(CURL*, curl_lock_data data, void* self) {
    static_cast<Share*>(self)->mutexes_.at(static_cast<std::size_t>(data)).unlock();
  }
  CURLSH* handle_;
  std::array<std::mutex, CURL_LOCK_DATA_LAST> mutexes_;  // one per kind of shared data
};

Share& shared() {
  static Share* share = new Share();  // deliberately leaked, see Share
  return *share;
}

struct CurlMultiDelete {
  void operator()(CURLM* m) const noexcept { curl_multi_cleanup(m); }
};
using CurlMulti = std::unique_ptr<CURLM, CurlMultiDelete>;

// Each thread keeps one multi handle (its connection cache) and one easy handle, so a thread's
// requests to one host reuse connections. A request made from inside another request's callback
// on the same thread gets handles of its own. The multi interface lets a stop request wake the
// transfer at once instead of at curl's next progress tick.
struct ThreadHandles {
  CurlMulti multi;  // declared first: the easy handle goes before it
  CurlEasy easy;
  // Set while a lease holds the pair. A nested request on this thread sees it and leaves the pair
  // alone.
  bool busy = false;
};
thread_local ThreadHandles thread_handles;

// Hands run() a pair of handles for one transfer: the thread's cached pair when it is free,
// otherwise a new pair freed with the lease. The two pointers are set together or not at all, so
// testing easy() for null is enough.
class HandleLease {
 public:
  HandleLease() {
    ThreadHandles& mine = thread_handles;
    if (!mine.busy) {
      if (!mine.multi) {
        mine.multi.reset(curl_multi_init());
      }
      if (!mine.easy) {
        mine.easy.reset(curl_easy_init());
      }
      if (mine.multi && mine.easy) {
        mine.busy = true;
        leased_ = true;
        multi_ = mine.multi.get();
        easy_ = mine.easy.get();
      }
      // Reached with null pointers when a handle could not be created. A half that was created
      // stays cached, so the next lease tries just the missing one.
      return;
    }
    own_multi_.reset(curl_multi_init());
    own_easy_.reset(curl_easy_init());
    if (own_multi_ && own_easy_) {
      multi_ = own_multi_.get();
      easy_ = own_easy_.get();
    }
  }
  ~HandleLease() {
    // Handles made for this lease alone need no reset, since their owners free them right after.
    if (leased_) {
      // Drop the options that point into the finished call; the connections stay cached.
      curl_easy_reset(easy_);
      thread_handles.busy = false;
    }
  }
  HandleLease(const HandleLease&) = delete;
  HandleLease& operator=(const HandleLease&) = delete;
  CURLM* multi() const { return multi_; }
  CURL* easy() const { return easy_; }

 private:
  CurlMulti own_multi_;  // before own_easy_: destroyed after it
  CurlEasy own_easy_;
  CURLM* multi_ = nullptr;
  CURL* easy_ = nullptr;
  bool leased_ = false;
};

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return out;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) {
    s.remove_prefix(1);
  }
  // Line ends are cut at the back only, where curl leaves them on header lines.
  while (!s.empty() &&
         (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) {
    s.remove_suffix(1);
  }
  return s;
}

// Method and header names are copied into the request as they stand, so a space, colon or line
// break in one would change the message's structure. An empty name fails too.
bool is_token(std::string_view s) {
  if (s.empty()) {
    return false;
  }
  for (char ch : s) {
    auto c = static_cast<unsigned char>(ch);
    if (std::isalnum(c) == 0 &&
        std::string_view("!#$%&'*+-.^_`|~").find(ch) == std::string_view::npos) {
      return false;
    }
  }
  return true;
}

bool has_line_break(std::string_view s) {
  // A line break would end the header early and begin another. NUL counts as well, because the
  // line reaches curl as a C string and would be cut there.
  return s.find_first_of("\r\n") != std::string_view::npos ||
         s.find('\0') != std::string_view::npos;
}

// `url` goes into the text as given, so callers pass it already redacted. `status` and `reason`
// matter for ErrorKind::status alone.
std::string description_for(ErrorKind kind, std::string_view url, int status,
                            std::string_view reason) {
  std::string u(url);
  switch (kind) {
    case ErrorKind::build:
      return "could not build request for " + u;
    case ErrorKind::send:
      return "error sending request for " + u;
    case ErrorKind::redirect:
      return "error following redirect for " + u;
    case ErrorKind::status: {
      std::string text = "HTTP status " + std::to_string(status);
      if (!reason.empty()) {
        text += ' ';
        text += reason;
      }
      return text + " for " + u;
    }
    case ErrorKind::body:
      return "error reading response body from " + u;
    case ErrorKind::decode:
      return "error decoding response body from " + u;
    case ErrorKind::upgrade:
      return "error upgrading connection for " + u;
  }
  return "request failed for " + u;
}

Error make_error(ErrorKind kind, std::string_view raw_url) {
  Error e;
  e.kind = kind;
  e.url = redact(raw_url);
  e.description = description_for(kind, e.url, 0, {});
  return e;
}

Error build_error(std::string_view raw_url, std::string cause) {
  Error e = make_error(ErrorKind::build, raw_url);
  // The 0 stands where transfer_error() puts an operating system error number.
  e.causes.push_back({std::move(cause), 0});
  return e;
}

// Everything the callbacks of one transfer share.
struct Transfer {
  const Request* request = nullptr;
  const StreamHandlers* handlers = nullptr;  // streaming; null for a blocking call
  std::string* body = nullptr;               // blocking: the body goes here
  std::stop_token stop;
  CURL* easy = nullptr;

  ResponseHead head;
  bool head_delivered = false;
  bool response_started = false;  // some status line arrived
  // Stays set when a later status line replaces the head, so transfer_error() can tell a refused
  // redirect target from a bad first URL.
  bool saw_redirect = false;      // a 3xx status line arrived
  bool stopped = false;           // a handler returned false
  std::exception_ptr thrown;      // a handler threw: rethrown once curl is out of the way
  bool stalled = false;
  bool cancelled = false;
  std::uint64_t body_bytes = 0;
  // Starts at construction; stalled_now() keeps moving it forward until the connection stands, so
  // slow connecting does not use up the stall limit.
  Clock::time_point last_activity = Clock::now();
  curl_off_t last_upload = 0;
};

// curl passes the header blocks of interim answers, followed redirects and the final answer to the
// same callback. Each status line therefore starts a fresh head, and what remains at the end
// belongs to the last block. A line without a three-digit code leaves the fresh head's status
// untouched.
void parse_status_line(Transfer& t, std::string_view line) {
  // "HTTP/1.1 206 Partial Content" or "HTTP/2 200"
  t.head = ResponseHead{};
  t.response_started = true;
  auto sp = line.find(' ');
  if (sp == std::string_view::npos) {
    return;
  }
  std::string_view rest = line.substr(sp + 1);
  if (rest.size() < 3 || !std::all_of(rest.begin(), rest.begin() + 3, [](char c) {
        return std::isdigit(static_cast<unsigned char>(c)) != 0;
      })) {
    return;
  }
  int code = (rest[0] - '0') * 100 + (rest[1] - '0') * 10 + (rest[2] - '0');
  t.head.status = code;
  std::string_view phrase = rest.size() > 3 ? trim(rest.substr(3)) : std::string_view{};
  std::string_view standard = reason_phrase(code);
  // The table's phrase wins over the server's, so "HTTP/2 404", which carries none, still gets
  // "Not Found". The server's wording is kept for codes the table lacks, as in "HTTP/1.1 299
  // Custom".
  t.head.reason = standard.empty() ? std::string(phrase) : std::string(standard);
  if (code >= 300 && code < 400) {
    t.saw_redirect = true;
  }
}

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  std::size_t n = size * count;
  // curl does not terminate the data with NUL, so it must be read by length.
  std::string_view line(data, n);
  t.last_activity = Clock::now();
  try {
    // Tested before the colon search, because a reason phrase may itself hold a colon.
    if (line.starts_with("HTTP/")) {
      parse_status_line(t, trim(line));
      return n;
    }
    auto colon = line.find(':');
    if (colon != std::string_view::npos) {
      // Splits at the first colon, so a Location value keeps its own. ResponseHead::header()
      // relies on the names being lower-case.
      t.head.headers.emplace_back(lower(trim(line.substr(0, colon))),
                                  std::string(trim(line.substr(colon + 1))));
    }
    // Anything else is the blank line that ends a block, or a folded line.
    return n;
  } catch (...) {
    t.thrown = std::current_exception();
    // Any count other than n makes curl give up the transfer; run() then rethrows what was kept.
    return 0;
  }
}

bool deliver_head(Transfer& t) {
  // Set before the handler runs, so a handler that refuses the head is not called a second time by
  // run().
  t.head_delivered = true;
  if (t.handlers != nullptr && t.handlers->on_head && !t.handlers->on_head(t.head)) {
    t.stopped = true;
    return false;
  }
  return true;
}

// Exceptions must not cross curl's C frames: they are kept and rethrown by run().
std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  std::size_t n = size * count;
  t.last_activity = Clock::now();
  try {
    // The head waits for the first body bytes because curl does not pass on the body of a redirect
    // it follows; bytes arriving here mean the current head is the final one.
    if (!t.head_delivered && !deliver_head(t)) {
      return 0;
    }
    if (n == 0) {
      // Nothing was offered, so 0 tells curl that everything was taken.
      return 0;
    }
    // Counted before the handler sees the chunk, so body_bytes includes a chunk the handler then
    // refuses.
    t.body_bytes += n;
    if (t.handlers != nullptr) {
      // Without an on_chunk handler the body is read and counted, but dropped.
      if (t.handlers->on_chunk && !t.handlers->on_chunk(std::string_view(data, n))) {
        t.stopped = true;
        return 0;  // makes curl end the transfer with CURLE_WRITE_ERROR
      }
    } else if (t.body != nullptr) {
      t.body->append(data, n);
    }
    return n;
  } catch (...) {
    t.thrown = std::current_exception();
    return 0;
  }
}

// Codes that mean the TLS session was not set up; transfer_error() reports them as failures to
// connect.
bool is_tls_connect_failure(CURLcode rc) {
  switch (rc) {
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_CIPHER:
    case CURLE_USE_SSL_FAILED:
      return true;
    default:
      return false;
  }
}

// Codes that stem from the request or the local set-up, such as a malformed URL or a certificate
// file that cannot be read, rather than from the server's answer.
bool is_build_failure(CURLcode rc) {
  switch (rc) {
    case CURLE_URL_MALFORMAT:
    case CURLE_BAD_FUNCTION_ARGUMENT:
    case CURLE_NOT_BUILT_IN:
    case CURLE_UNKNOWN_OPTION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_FUNCTION_NOT_FOUND:
      return true;
    default:
      return false;
  }
}

// First guesses the kind from how far the transfer got, then lets particular curl codes override
// it. A connection reset before any status line is a send error; the same reset after a 200 is a
// body error. Must run while the lease still holds the easy handle, whose times and errno it
// reads.
Error transfer_error(CURLcode rc, const Transfer& t, const char* errbuf) {
  const Request& req = *t.request;
  // A 3xx with a Location that curl was following is not the response: the failure belongs to
  // the request after it.
  bool following = req.follow_redirects && t.head.status >= 300 && t.head.status < 400 &&
                   t.head.header("location").has_value();
  bool later = t.response_started && !following;
  ErrorKind kind = later ? ErrorKind::body : ErrorKind::send;
  Error e;
  // Connected means the TCP connection and, for https, the TLS handshake are both done.
  curl_off_t connect_us = 0;
  curl_off_t tls_us = 0;
  const char* scheme = nullptr;
  curl_easy_getinfo(t.easy, CURLINFO_CONNECT_TIME_T, &connect_us);
  curl_easy_getinfo(t.easy, CURLINFO_APPCONNECT_TIME_T, &tls_us);
  curl_easy_getinfo(t.easy, CURLINFO_SCHEME, &scheme);
  bool tls = scheme != nullptr && lower(scheme) == "https";
  // For https, a connect time of 20000 with a TLS time of 0 means the handshake was still going
  // on, so a time-out at that point counts as connecting.
  bool connected = connect_us > 0 && (!tls || tls_us > 0);

  std::vector<Cause> causes;
  if (rc == CURLE_COULDNT_RESOLVE_HOST || rc == CURLE_COULDNT_RESOLVE_PROXY) {
    kind = ErrorKind::send;
    e.connecting = true;
    causes.push_back({"dns error", 0});
  } else if (rc == CURLE_COULDNT_CONNECT || is_tls_connect_failure(rc)) {
    kind = ErrorKind::send;
    e.connecting = true;
  } else if (rc == CURLE_OPERATION_TIMEDOUT) {
    e.timed_out = true;
    e.connecting = !connected;
  } else if (rc == CURLE_ABORTED_BY_CALLBACK && (t.stalled || t.cancelled)) {
    // drive() returns this code for its own two reasons to give up. A stall also sets timed_out,
    // so a caller that tests just that flag catches both kinds of time-out.
    e.stalled = t.stalled;
    e.timed_out = t.stalled;
    e.cancelled = t.cancelled;
  } else if (rc == CURLE_UNSUPPORTED_PROTOCOL) {
    // configure() allows http and https alone. Once a 3xx has been seen the refused scheme is
    // taken to be the redirect's, otherwise the request's own.
    kind = t.saw_redirect ? ErrorKind::redirect : ErrorKind::build;
  } else if (rc == CURLE_TOO_MANY_REDIRECTS) {
    kind = ErrorKind::redirect;
  } else if (rc == CURLE_BAD_CONTENT_ENCODING) {
    kind = ErrorKind::decode;
  } else if (rc == CURLE_PARTIAL_FILE) {
    // The connection closed before the announced length arrived, so the answer had begun.
    kind = ErrorKind::body;
  } else if (is_build_failure(rc)) {
    kind = ErrorKind::build;
  }

  // These two get their own wording, because curl's text for the code would speak of a callback.
  if (e.cancelled) {
    causes.push_back({"cancelled", 0});
  } else if (e.stalled) {
    causes.push_back(
        {"stalled: nothing arrived for " + std::to_string(req.stall_timeout.count()) + " ms", 0});
  } else {
    // For lookups and refused connections curl's own buffer repeats the host, which the
    // description already names; its short text keeps host names out of the causes.
    bool plain = rc == CURLE_COULDNT_RESOLVE_HOST || rc == CURLE_COULDNT_RESOLVE_PROXY ||
                 rc == CURLE_COULDNT_CONNECT || errbuf == nullptr || errbuf[0] == '\0';
    std::string text = plain ? std::string(curl_easy_strerror(rc)) : std::string(errbuf);
    // curl's message may quote a URL, so it is scrubbed before it joins the causes.
    causes.push_back({scrub_urls(trim(text)), 0});
  }
  long os_errno = 0;
  curl_easy_getinfo(t.easy, CURLINFO_OS_ERRNO, &os_errno);
  // After a cancel or a stall, the handle's errno would not be the reason the transfer ended.
  // Otherwise a refused connection on Linux adds "Connection refused (os error 111)".
  if (os_errno != 0 && !e.cancelled && !e.stalled) {
    int code = static_cast<int>(os_errno);
    causes.push_back(
        {std::generic_category().message(code) + " (os error " + std::to_string(code) + ")", code});
  }

  e.kind = kind;
  e.url = redact(req.url);
  e.description = description_for(kind, e.url, 0, {});
  e.causes = std::move(causes);
  return e;
}

// Host names for the server-name override: the URL's host is swapped for the name to verify and
// curl is told to connect to the original address.
struct Target {
  std::string url;
  // In curl's form "host:port:connect-host:connect-port", or empty when no override is asked for.
  std::string connect_to;
};

std::expected<Target, Error> resolve_target(const Request& req) {
  Target target{req.url, {}};
  // Without an override the URL goes to curl exactly as the caller wrote it.
  if (req.tls.server_name.empty()) {
    return target;
  }
  auto parts = split_url(req.url);
  if (!parts) {
    return std::unexpected(build_error(req.url, "the URL has no host"));
  }
  // A colon or slash in the name would shift the parts of both the rebuilt URL and the
  // colon-separated connect_to entry.
  bool name_ok = std::all_of(req.tls.server_name.begin(), req.tls.server_name.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '-' || c == '.';
  });
  if (!name_ok) {
    return std::unexpected(build_error(req.url, "the TLS server name is not a host name"));
  }
  std::string port = parts->port;
  if (port.empty()) {
    // Both strings need a port in writing, so the scheme's usual one is filled in.
    port = lower(parts->scheme) == "http" ? "80" : "443";
  }
  std::string rebuilt = parts->scheme + "://";
  if (!parts->user_info.empty()) {
    rebuilt += parts->user_info + "@";
  }
  rebuilt += req.tls.server_name + ":" + port + parts->path;
  if (parts->has_query) {
    rebuilt += "?" + parts->query;
  }
  target.url = std::move(rebuilt);
  std::string host = parts->host;
  target.connect_to = req.tls.server_name + ":" + port + ":" + host + ":" + port;
  return target;
}

bool append(CurlSlist& list, const char* line) {
  curl_slist* head = curl_slist_append(list.get(), line);
  if (head == nullptr) {
    // curl leaves the old list as it was on failure, and `list` still owns it.
    return false;
  }
  if (!list) {
    list.reset(head);  // otherwise `head` is the list we own, now one longer
  }
  return true;
}

// Sets every option of `req` on a freshly reset handle. Returns the header list, which must live
// until the transfer ends.
std::expected<CurlSlist, Error> configure(CURL* h, const Request& req, const Target& target,
                                          Transfer& t, char* errbuf, CurlSlist& connect_to) {
  // Checked here because the method may go to curl as a custom request word, which curl sends as
  // it is.
  if (!is_token(req.method)) {
    return std::unexpected(build_error(req.url, "the method is not a valid HTTP token"));
  }
  CurlSlist headers;
  bool has_content_type = false;
  for (const auto& [name, value] : req.headers) {
    if (!is_token(name) || has_line_break(value)) {
      // The message leaves out the value, and the name too when the name itself is at fault.
      return std::unexpected(
          build_error(req.url, "header " + (is_token(name) ? name : std::string("name")) +
                                   " holds a character that is not allowed"));
    }
    if (lower(name) == "content-type") {
      has_content_type = true;
    }
    // curl drops "Name:" with nothing after it; "Name;" sends an empty value.
    std::string line = name;
    if (value.empty()) {
      line += ';';
    } else {
      line += ": ";
      line += value;
    }
    if (!append(headers, line.c_str())) {
      return std::unexpected(build_error(req.url, "out of memory"));
    }
  }
  // POST, PUT and PATCH count even with an empty body, so that they go out with a length of zero.
  bool sends_body =
      !req.body.empty() || req.method == "POST" || req.method == "PUT" || req.method == "PATCH";
  // No 100-continue round trip for larger bodies, and no form content type curl would claim.
  if (!append(headers, "Expect:") ||
      (sends_body && !has_content_type && !append(headers, "Content-Type:"))) {
    return std::unexpected(build_error(req.url, "out of memory"));
  }

  // curl writes here during the transfer, so the buffer has to outlive it; run() owns it.
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
  // Keeps curl from using signals for its time-outs, which would not suit a process with several
  // threads.
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_SHARE, shared().handle());
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  if (curl_easy_setopt(h, CURLOPT_URL, target.url.c_str()) != CURLE_OK) {
    return std::unexpected(build_error(req.url, "the URL is too long"));
  }
  if (!target.connect_to.empty()) {
    // curl keeps the pointer without copying the list, so the list is handed to run() through the
    // parameter to live as long as the transfer.
    connect_to.reset(curl_slist_append(nullptr, target.connect_to.c_str()));
    curl_easy_setopt(h, CURLOPT_CONNECT_TO, connect_to.get());
  }
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, req.follow_redirects ? 1L : 0L);
  curl_easy_setopt(h, CURLOPT_MAXREDIRS, static_cast<long>(req.max_redirects));
  // Zero means different things on these two lines: curl's built-in limit for connecting, but no
  // limit at all for the whole transfer.
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(req.connect_timeout.count()));
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(req.total_timeout.count()));
  curl_easy_setopt(h, CURLOPT_TCP_KEEPALIVE, 1L);

  if (req.method == "HEAD") {
    // Naming HEAD as a custom request would change just the word sent, and curl would go on
    // waiting for a body that does not come.
    curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
  } else if (req.method == "GET" && req.body.empty()) {
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  } else {
    if (sends_body) {
      // The explicit size lets a body hold NUL bytes, since curl would otherwise measure it as a C
      // string. The next option stores the pointer without copying, so req.body must stay
      // unchanged until the transfer ends.
      curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(req.body.size()));
      curl_easy_setopt(h, CURLOPT_POSTFIELDS, req.body.data());
    }
    if (req.method != "POST") {
      // Replaces just the request word. PUT with a body is sent as curl's POST under another name,
      // and DELETE without one as its GET.
      curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, req.method.c_str());
    }
  }
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());

  std::string range;
  if (req.range) {
    // Both ends are inclusive: 100 and 199 give "100-199" for 100 bytes, and no last byte gives
    // "100-".
    range = std::to_string(req.range->first) + "-";
    if (req.range->last) {
      if (*req.range->last < req.range->first) {
        return std::unexpected(build_error(req.url, "the byte range ends before it starts"));
      }
      range += std::to_string(*req.range->last);
    }
    curl_easy_setopt(h, CURLOPT_RANGE, range.c_str());  // copied by curl
  }
  if (req.decompress) {
    // curl decodes before on_body() is called, so body_bytes counts decoded bytes. A body it
    // cannot decode ends as ErrorKind::decode.
    curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "");
  }

  const TlsOptions& tls = req.tls;
  // Certificates given as text take precedence over ca_file when both are set.
  if (!tls.ca_pem.empty()) {
    // curl copies the data, so neither this local struct nor the text has to outlive the call. The
    // cast is there because curl_blob has no const pointer.
    curl_blob blob{const_cast<char*>(tls.ca_pem.data()), tls.ca_pem.size(), CURL_BLOB_COPY};
    curl_easy_setopt(h, CURLOPT_CAINFO_BLOB, &blob);
    // Clears the default file and directory, so that the given certificates are the only ones
    // accepted as roots.
    curl_easy_setopt(h, CURLOPT_CAINFO, nullptr);
    curl_easy_setopt(h, CURLOPT_CAPATH, nullptr);
  } else if (!tls.ca_file.empty()) {
    curl_easy_setopt(h, CURLOPT_CAINFO, tls.ca_file.c_str());
    curl_easy_setopt(h, CURLOPT_CAPATH, nullptr);
  }
  if (!tls.client_cert_pem.empty()) {
    curl_blob blob{const_cast<char*>(tls.client_cert_pem.data()), tls.client_cert_pem.size(),
                   CURL_BLOB_COPY};
    curl_easy_setopt(h, CURLOPT_SSLCERT_BLOB, &blob);
    curl_easy_setopt(h, CURLOPT_SSLCERTTYPE, "PEM");
  }
  if (!tls.client_key_pem.empty()) {
    curl_blob blob{const_cast<char*>(tls.client_key_pem.data()), tls.client_key_pem.size(),
                   CURL_BLOB_COPY};
    curl_easy_setopt(h, CURLOPT_SSLKEY_BLOB, &blob);
    curl_easy_setopt(h, CURLOPT_SSLKEYTYPE, "PEM");
  }
  if (tls.insecure_skip_verify) {
    // The two checks are separate: the first covers the certificate chain, the second the host
    // name in it.
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 0L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 0L);
  }
  // When no proxy is set here, curl still follows the usual proxy environment variables.
  if (!req.proxy.empty()) {
    curl_easy_setopt(h, CURLOPT_PROXY, req.proxy.c_str());
  }

  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &on_header);
  // Both callbacks receive this address, so the Transfer must stay where it is until drive()
  // returns.
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &on_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &t);
  // Returning moves the ownership but not the list nodes, so the pointer curl already holds stays
  // valid.
  return headers;
}

// Whether the stall limit has passed. Time spent connecting is the connect time-out's, and a
// body still going up counts as activity.
bool stalled_now(Transfer& t, Clock::time_point now) {
  auto stall = t.request->stall_timeout;
  // A limit of zero or less turns the stall check off.
  if (stall.count() <= 0) {
    return false;
  }
  curl_off_t connect_us = 0;
  curl_off_t uploaded = 0;
  curl_easy_getinfo(t.easy, CURLINFO_CONNECT_TIME_T, &connect_us);
  curl_easy_getinfo(t.easy, CURLINFO_SIZE_UPLOAD_T, &uploaded);
  // Compared with the last reading rather than with zero: an upload stuck at 65536 bytes refreshes
  // the clock once and then counts as idle.
  if (connect_us == 0 || uploaded != t.last_upload) {
    t.last_upload = uploaded;
    t.last_activity = now;
    return false;
  }
  return now - t.last_activity >= stall;
}

// Runs the transfer to its end on the multi handle, waking for the stop token and the stall
// limit. Returns curl's result, or CURLE_ABORTED_BY_CALLBACK with `cancelled`/`stalled` set.
CURLcode drive(CURLM* multi, Transfer& t) {
  if (curl_multi_add_handle(multi, t.easy) != CURLM_OK) {
    return CURLE_FAILED_INIT;
  }
  CURLcode rc = CURLE_OK;
  {
    // curl_multi_wakeup() may be called from another thread, unlike the other multi calls here.
    // The inner scope ends the callback's registration, waiting for one that is running, before
    // the handle is used further. If a stop was already requested, the callback runs at once and
    // the first poll returns early.
    std::stop_callback wake(t.stop, [multi] { curl_multi_wakeup(multi); });
    for (;;) {
      int running = 0;
      if (curl_multi_perform(multi, &running) != CURLM_OK) {
        rc = CURLE_FAILED_INIT;
        break;
      }
      bool done = false;
      int queued = 0;
      while (CURLMsg* msg = curl_multi_info_read(multi, &queued)) {
        if (msg->msg == CURLMSG_DONE && msg->easy_handle == t.easy) {
          // Copied out here because the message does not survive the handle's removal below.
          rc = msg->data.result;
          done = true;
        }
      }
      if (done) {
        break;
      }
      // Comes after the result queue, so a transfer that finished in this same round keeps its own
      // result.
      if (t.stop.stop_requested()) {
        t.cancelled = true;
        rc = CURLE_ABORTED_BY_CALLBACK;
        break;
      }
      auto now = Clock::now();
      if (stalled_now(t, now)) {
        t.stalled = true;
        rc = CURLE_ABORTED_BY_CALLBACK;
        break;
      }
      // The longest sleep between two checks; a stall limit can shorten it but not lengthen it.
      int wait_ms = 1000;
      if (t.request->stall_timeout.count() > 0) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            t.last_activity + t.request->stall_timeout - now);
        // With a limit of 500 ms and the last activity 200 ms ago, 300 ms are left and the wait is
        // 301. The extra millisecond makes up for the cast rounding down, so that the wake-up does
        // not come just short of the limit.
        wait_ms = static_cast<int>(std::clamp<std::int64_t>(left.count() + 1, 1, wait_ms));
      }
      // Returns early for socket activity, curl's own timers or the stop callback's wake-up.
      curl_multi_poll(multi, nullptr, 0, wait_ms, nullptr);
    }
  }
  // The breaks above all lead here. The easy handle has to leave the multi handle before the lease
  // resets it or another transfer adds it, and removing an unfinished transfer ends it.
  curl_multi_remove_handle(multi, t.easy);
  return rc;
}

// Runs one transfer; on success `t` holds the head (delivered) and the outcome flags.
std::expected<void, Error> run(const Request& req, Transfer& t) {
  global_init();
  // Asked before anything is leased, so a request cancelled in advance causes no network traffic.
  if (t.stop.stop_requested()) {
    Error e = make_error(ErrorKind::send, req.url);
    e.cancelled = true;
    e.causes.push_back({"cancelled", 0});
    return std::unexpected(std::move(e));
  }
  auto target = resolve_target(req);
  if (!target) {
    return std::unexpected(target.error());
  }
  // Held until run() returns, because transfer_error() still questions the easy handle.
  HandleLease lease;
  CURL* h = lease.easy();
  if (h == nullptr) {
    Error e = build_error(req.url, "could not create a transfer handle");
    e.no_handle = true;
    return std::unexpected(std::move(e));
  }
  t.request = &req;
  t.easy = h;
  // Starts zeroed, so an empty text means curl wrote no details and transfer_error() falls back to
  // its general wording.
  std::array<char, CURL_ERROR_SIZE> errbuf{};
  CurlSlist connect_to;
  auto headers = configure(h, req, *target, t, errbuf.data(), connect_to);
  if (!headers) {
    return std::unexpected(headers.error());
  }
  CURLcode rc = drive(lease.multi(), t);
  // Goes before the look at `rc`, which would show just a write error. By now the easy handle is
  // off the multi handle, and the lease tidies up while the exception passes.
  if (t.thrown) {
    std::rethrow_exception(t.thrown);
  }
  // A handler that returned false ended the transfer on purpose, so this is a success with
  // `stopped` set. Without that flag a write error stays an error.
  if (rc == CURLE_WRITE_ERROR && t.stopped) {
    rc = CURLE_OK;
  }
  if (rc != CURLE_OK) {
    return std::unexpected(transfer_error(rc, t, errbuf.data()));
  }
  // Answers without a body, such as a 204 or the reply to HEAD, do not reach on_body() with data.
  // A refusal here has nothing left to end, but is still recorded in `stopped`.
  if (!t.head_delivered) {
    deliver_head(t);
  }
  return {};
}

}  // namespace

std::optional<std::string_view> ResponseHead::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (key.size() == name.size() &&
        std::equal(key.begin(), key.end(), name.begin(), [](char a, char b) {
          // Lowers the asked-for name only, as on_header() stored the keys lowered. With repeated
          // headers the first one wins, and the view returned lasts no longer than this head.
          return a == std::tolower(static_cast<unsigned char>(b));
        })) {
      return std::string_view(value);
    }
  }
  return std::nullopt;
}

std::string_view to_string(ErrorKind kind) {
  switch (kind) {
    case ErrorKind::build:
      return "build";
    case ErrorKind::send:
      return "send";
    case ErrorKind::redirect:
      return "redirect";
    case ErrorKind::status:
      return "status";
    case ErrorKind::body:
      return "body";
    case ErrorKind::decode:
      return "decode";
    case ErrorKind::upgrade:
      return "upgrade";
  }
  return "unknown";
}

// Joins the description and its causes from the outside in, as in "error sending request for U:
// cancelled".
std::string to_string(const Error& error) {
  std::string out = error.description;
  for (const auto& cause : error.causes) {
    out += ": ";
    out += cause.description;
  }
  return out;
}

// perform() and perform_stream() hand back 4xx and 5xx answers as successes; a caller that wants
// them treated as failures builds the error with this.
Error status_error(const ResponseHead& head, std::string_view url) {
  Error e;
  e.kind = ErrorKind::status;
  e.status = head.status;
  e.url = redact(url);
  e.description = description_for(ErrorKind::status, e.url, head.status, head.reason);
  return e;
}

std::expected<Response, Error> perform(const Request& request, std::stop_token stop) {
  Response response;
  Transfer t;
  // The body is written straight into `response` during the transfer. On failure, whatever had
  // arrived is dropped with it.
  t.body = &response.body;
  t.stop = std::move(stop);
  auto done = run(request, t);
  if (!done) {
    return std::unexpected(std::move(done.error()));
  }
  // Assigns the head part alone, leaving the body already collected in place.
  static_cast<ResponseHead&>(response) = std::move(t.head);
  return response;
}

std::expected<StreamResult, Error> perform_stream(const Request& request,
                                                  const StreamHandlers& handlers,
                                                  std::stop_token stop) {
  Transfer t;
  // Borrowed for the length of the call. The handlers run on this thread, inside the transfer, and
  // an exception from one comes out of this function.
  t.handlers = &handlers;
  t.stop = std::move(stop);
  auto done = run(request, t);
  if (!done) {
    return std::unexpected(std::move(done.error()));
  }
  StreamResult result;
  result.head = std::move(t.head);
  result.body_bytes = t.body_bytes;
  result.stopped = t.stopped;
  return result;
}

std::optional<ContentRange> parse_content_range(std::string_view value) {
  value = trim(value);
  if (!value.starts_with("bytes ")) {
    return std::nullopt;
  }
  value.remove_prefix(6);
  auto dash = value.find('-');
  auto slash = value.find('/');
  if (dash == std::string_view::npos || slash == std::string_view::npos || dash > slash) {
    return std::nullopt;
  }
  auto number = [](std::string_view s) -> std::optional<std::uint64_t> {
    std::uint64_t n = 0;
    if (s.empty()) {
      return std::nullopt;
    }
    auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
    // The whole piece must be digits: "12x" stops early, and a number too large for 64 bits sets
    // the error code.
    if (ec != std::errc{} || ptr != s.data() + s.size()) {
      return std::nullopt;
    }
    return n;
  };
  auto first = number(value.substr(0, dash));
  auto last = number(value.substr(dash + 1, slash - dash - 1));
  if (!first || !last || *last < *first) {
    return std::nullopt;
  }
  ContentRange range{*first, *last, std::nullopt};
  std::string_view total = value.substr(slash + 1);
  // A "*" means the server does not know the full size, and `total` stays empty.
  if (total != "*") {
    auto n = number(total);
    // `last` is an index, so the total must be at least one more: 499 goes with a total of 500 but
    // not with 499.
    if (!n || *n <= *last) {
      return std::nullopt;
    }
    range.total = n;
  }
  return range;
}

// An empty result marks an unlisted code, which sends parse_status_line() back to the server's own
// phrase. The views point at literals, so they stay valid for the life of the program.
std::string_view reason_phrase(int status) {
  switch (status) {
    case 100:
      return "Continue";
    case 101:
      return "Switching Protocols";
    case 200:
      return "OK";
    case 201:
      return "Created";
    case 202:
      return "Accepted";
    case 203:
      return "Non-Authoritative Information";
    case 204:
      return "No Content";
    case 205:
      return "Reset Content";
    case 206:
      return "Partial Content";
    case 207:
      return "Multi-Status";
    case 300:
      return "Multiple Choices";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 303:
      return "See Other";
    case 304:
      return "Not Modified";
    case 307:
      return "Temporary Redirect";
    case 308:
      return "Permanent Redirect";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 402:
      return "Payment Required";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 406:
      return "Not Acceptable";
    case 407:
      return "Proxy Authentication Required";
    case 408:
      return "Request Timeout";
    case 409:
      return "Conflict";
    case 410:
      return "Gone";
    case 411:
      return "Length Required";
    case 412:
      return "Precondition Failed";
    case 413:
      return "Payload Too Large";
    case 414:
      return "URI Too Long";
    case 415:
      return "Unsupported Media Type";
    case 416:
      return "Range Not Satisfiable";
    case 417:
      return "Expectation Failed";
    case 418:
      return "I'm a teapot";
    case 421:
      return "Misdirected Request";
    case 422:
      return "Unprocessable Entity";
    case 423:
      return "Locked";
    case 424:
      return "Failed Dependency";
    case 425:
      return "Too Early";
    case 426:
      return "Upgrade Required";
    case 428:
      return "Precondition Required";
    case 429:
      return "Too Many Requests";
    case 431:
      return "Request Header Fields Too Large";
    case 451:
      return "Unavailable For Legal Reasons";
    case 500:
      return "Internal Server Error";
    case 501:
      return "Not Implemented";
    case 502:
      return "Bad Gateway";
    case 503:
      return "Service Unavailable";
    case 504:
      return "Gateway Timeout";
    case 505:
      return "HTTP Version Not Supported";
    case 506:
      return "Variant Also Negotiates";
    case 507:
      return "Insufficient Storage";
    case 508:
      return "Loop Detected";
    case 510:
      return "Not Extended";
    case 511:
      return "Network Authentication Required";
    default:
      return "";
  }
}

}  // namespace nebrix::http
