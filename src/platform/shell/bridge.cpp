#include "platform/shell/bridge.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <future>
#include <list>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/rand.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "app_state.hpp"
#include "dispatcher.hpp"
#include "logging.hpp"
#include "platform/shell/assets.hpp"
#include "platform/shell/detail/answer.hpp"
#include "platform/shell/detail/door.hpp"
#include "platform/shell/detail/http_text.hpp"
#include "platform/shell/detail/ipc_routes.hpp"
#include "platform/shell/detail/route.hpp"
#include "platform/shell/host.hpp"
#include "platform/shell/plugins.hpp"

namespace nebrix::shell {

namespace bridge {

struct EventHub::Stream {
  Queue queue;
  std::uint64_t ready_id = 0;
};

std::uint64_t EventHub::ready_id(const Stream& stream) { return stream.ready_id; }

namespace {

// The id and channel of a framed event ("id: <n>\ndata: {\"id\":<channel>,...").
std::pair<std::uint64_t, std::uint64_t> ids_of(const std::string& event) {
  auto number_at = [&](std::size_t at) {
    std::uint64_t v = 0;
    while (at < event.size() && event[at] >= '0' && event[at] <= '9') {
      v = v * 10 + static_cast<std::uint64_t>(event[at++] - '0');
    }
    return v;
  };
  const std::uint64_t id = event.starts_with("id: ") ? number_at(4) : 0;
  const auto at = event.find("data: {\"id\":");
  return {id, at == std::string::npos ? 0 : number_at(at + 13)};
}

}  // namespace

void EventHub::push(Queue& queue, Event event) {
  while (!queue.events.empty() &&
         (queue.events.size() >= max_buffered_ || queue.bytes + event.text.size() > max_bytes_)) {
    auto& old = queue.events.front();
    auto& newest = queue.lost[old.channel];
    newest = std::max(newest, old.id);
    queue.bytes -= old.text.size();
    queue.events.pop_front();
    if (!dropped_warned_) {
      dropped_warned_ = true;
      logging::logger("nebrix::shell::bridge")
          ->warn("channel buffer full; the oldest channel messages are being dropped");
    }
  }
  queue.bytes += event.text.size();
  queue.events.push_back(std::move(event));
}

void EventHub::append(Queue& to, Queue& from) {
  for (const auto& [channel, id] : from.lost) {
    auto& newest = to.lost[channel];
    newest = std::max(newest, id);
  }
  from.lost.clear();
}

void EventHub::deliver(std::uint64_t channel_id, std::string message_json) {
  const std::string body =
      "data: {\"id\":" + std::to_string(channel_id) + ",\"message\":" + message_json + "}\n\n";
  {
    std::lock_guard lock(mu_);
    const std::uint64_t id = next_id_++;
    Event event{channel_id, id, "id: " + std::to_string(id) + "\n" + body};
    if (streams_.empty()) {
      push(pending_, std::move(event));
    } else {
      for (std::size_t i = 0; i + 1 < streams_.size(); ++i) {
        push(streams_[i]->queue, event);
      }
      push(streams_.back()->queue, std::move(event));
    }
  }
  cv_.notify_all();
}

std::shared_ptr<EventHub::Stream> EventHub::subscribe(bool resuming) {
  auto stream = std::make_shared<Stream>();
  std::lock_guard lock(mu_);
  if (resuming) {
    stream->queue = std::move(pending_);
  } else if (!pending_.events.empty()) {
    logging::logger("nebrix::shell::bridge")
        ->info("dropped {} channel messages of an earlier page", pending_.events.size());
  }
  pending_ = Queue{};
  stream->ready_id = next_id_ - 1;
  streams_.push_back(stream);
  return stream;
}

void EventHub::unsubscribe(const std::shared_ptr<Stream>& stream) noexcept {
  std::lock_guard lock(mu_);
  std::erase(streams_, stream);
  // What the stream had not written yet waits for the next one.
  if (streams_.empty()) {
    try {
      append(pending_, stream->queue);
      for (auto& e : stream->queue.events) {
        push(pending_, std::move(e));
      }
    } catch (...) {  // NOLINT(bugprone-empty-catch): no memory to keep them; the stream is off
    }
  }
  stream->queue = Queue{};
}

void EventHub::give_back(Stream& stream, std::vector<std::string> events) {
  std::lock_guard lock(mu_);
  Queue back;
  for (auto& text : events) {
    auto [id, channel] = ids_of(text);
    push(back, Event{channel, id, std::move(text)});
  }
  append(back, stream.queue);
  for (auto& e : stream.queue.events) {
    push(back, std::move(e));
  }
  stream.queue = std::move(back);
}

std::uint64_t EventHub::last_id() {
  std::lock_guard lock(mu_);
  return next_id_ - 1;
}

std::vector<std::string> EventHub::next(Stream& stream, int timeout_ms) {
  std::unique_lock lock(mu_);
  auto& q = stream.queue;
  cv_.wait_for(lock, std::chrono::milliseconds(timeout_ms),
               [&] { return !q.events.empty() || !q.lost.empty(); });
  std::vector<std::string> out;
  out.reserve(q.lost.size() + q.events.size());
  // Each marker carries the id of its channel's newest lost message, so ids stay in order.
  std::vector<std::pair<std::uint64_t, std::uint64_t>> markers;
  for (const auto& [channel, id] : q.lost) {
    markers.emplace_back(id, channel);
  }
  std::sort(markers.begin(), markers.end());
  for (const auto& [id, channel] : markers) {
    out.push_back("id: " + std::to_string(id) + "\ndata: {\"id\":" + std::to_string(channel) +
                  ",\"dropped\":true}\n\n");
  }
  for (auto& e : q.events) {
    out.push_back(std::move(e.text));
  }
  q = Queue{};
  return out;
}

std::string make_token() {
  unsigned char raw[32];
  if (RAND_bytes(raw, sizeof raw) != 1) {
    return {};
  }
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : raw) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

namespace {
std::mutex resume_mu;  // guards resume_text
std::string resume_text;
}  // namespace

void set_resume(std::uint16_t port, const std::string& token) {
  std::lock_guard lock(resume_mu);
  resume_text = std::to_string(port) + ":" + token;
}

std::string resume() {
  std::lock_guard lock(resume_mu);
  return resume_text;
}

bool host_allowed(std::string_view host, std::uint16_t port) {
  const std::string h = http_text::to_lower(host);
  const std::string p = ":" + std::to_string(port);
  return h == "127.0.0.1" + p || h == "localhost" + p;
}

bool origin_allowed(const std::string* origin, std::uint16_t port) {
  if (!origin) {
    return true;
  }
  const std::string o = http_text::to_lower(*origin);
  const std::string p = ":" + std::to_string(port);
  return o == "http://127.0.0.1" + p || o == "http://localhost" + p;
}

}  // namespace bridge

namespace {

constexpr int io_timeout_ms = 30'000;  // within one request body or response
constexpr int keep_alive_ms = 15'000;  // comment lines on an idle event stream

using detail::json_error;
using Response = detail::Answer;

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) {
      ::close(fd_);
    }
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

bool wait_for(int fd, short events, int timeout_ms) {
  pollfd p{fd, events, 0};
  for (;;) {
    int rc = ::poll(&p, 1, timeout_ms);
    if (rc < 0 && errno == EINTR) {
      continue;
    }
    return rc > 0 && (p.revents & (events | POLLHUP | POLLERR)) != 0;
  }
}

// Whether the client has closed its side (an event stream never sends anything after its
// request, so readable means closed or misbehaving).
bool peer_closed(int fd) {
  pollfd p{fd, static_cast<short>(POLLIN | POLLRDHUP), 0};
  if (::poll(&p, 1, 0) <= 0) {
    return false;
  }
  if ((p.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0) {
    return true;
  }
  char c;
  return ::recv(fd, &c, 1, MSG_PEEK) <= 0;  // NOLINT(clang-analyzer-unix.BlockInCriticalSection)
}

bool send_all(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (!wait_for(fd, POLLOUT, io_timeout_ms)) {
        return false;
      }
      continue;
    }
    if (n <= 0) {
      return false;
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// The status line and headers of an answer.
std::string head_of(const Response& r, bool keep_alive, std::string_view extra_headers) {
  std::string out = "HTTP/1.1 " + std::to_string(r.status) + " " +
                    std::string(http_text::reason_phrase(r.status)) + "\r\n";
  out += "Content-Type: " + r.content_type + "\r\n";
  out += extra_headers;
  out += "Content-Length: " + std::to_string(r.body.size()) + "\r\n";
  out += "Cache-Control: " + r.cache_control + "\r\nX-Content-Type-Options: nosniff\r\n";
  out += "Referrer-Policy: no-referrer\r\n";
  out += keep_alive ? "Connection: keep-alive\r\n\r\n" : "Connection: close\r\n\r\n";
  return out;
}

bool send_response(int fd, const Response& r, bool keep_alive, bool head_only = false,
                   std::string_view extra_headers = {}) {
  std::string out = head_of(r, keep_alive, extra_headers);
  if (!head_only && r.body.size() < std::size_t{64} * 1024) {
    out += r.body;
    return send_all(fd, out);
  }
  return send_all(fd, out) && (head_only || send_all(fd, r.body));
}

// Reads from the socket into `body`, never past `length` bytes, so the next request's bytes
// stay in the socket; false on close, error or time-out.
bool read_body(int fd, std::string& body, std::size_t length, int timeout_ms) {
  if (!wait_for(fd, POLLIN, timeout_ms)) {
    return false;
  }
  const std::size_t have = body.size();
  const std::size_t want = std::min(length - have, std::size_t{1} << 20);
  body.resize(have + want);
  for (;;) {
    ssize_t n = ::recv(fd, body.data() + have, want, 0);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    body.resize(have + static_cast<std::size_t>(std::max<ssize_t>(n, 0)));
    return n > 0;
  }
}

class Server {
 public:
  Server(const Dispatcher& dispatcher, const plugins::Registry& registry, std::string token,
         std::uint16_t port)
      : dispatcher_(dispatcher),
        registry_(registry),
        token_(std::move(token)),
        port_(port),
        hub_(std::make_shared<bridge::EventHub>()) {}

  // Judges a request on its head alone, before any body byte is read: Host, Origin, method,
  // token, body framing and size.
  detail::Verdict judge(const http_text::RequestHead& head) const;
  // Reads the body of an admitted request from `buf` and the socket, and answers it; true
  // keeps the connection open.
  bool serve(int fd, const http_text::RequestHead& head, std::string& buf);

 private:
  // Answers one request; false when the connection must close after it.
  bool handle(int fd, const http_text::RequestHead& head, std::string body);
  bool authorized(const http_text::RequestHead& head) const;
  Response call_command(const http_text::RequestHead& head, std::string name,
                        std::string body) const;
  Response call_plugin(const route::Route& to, const std::string& body) const;
  void stream_events(int fd, bool resuming);

  const Dispatcher& dispatcher_;
  const plugins::Registry& registry_;
  const std::string token_;
  const std::uint16_t port_;
  std::shared_ptr<bridge::EventHub> hub_;  // shared with every Channel handed to a body
};

bool Server::authorized(const http_text::RequestHead& head) const {
  const std::string* auth = head.header("authorization");
  constexpr std::string_view bearer = "Bearer ";
  if (!auth || auth->size() <= bearer.size() || auth->compare(0, bearer.size(), bearer) != 0) {
    return false;
  }
  return http_text::constant_time_equal(std::string_view(*auth).substr(bearer.size()), token_);
}

bool is_octet_stream(const http_text::RequestHead& head) {
  const std::string* type = head.header("content-type");
  return type && route::is_raw_body(*type);
}

Response Server::call_command(const http_text::RequestHead& head, std::string name,
                              std::string body) const {
  IpcRequest request;
  request.name = std::move(name);
  if (is_octet_stream(head)) {
    request.body = std::move(body);
  } else {
    auto args = route::parse_args(body, &request.repeated);
    if (!args) {
      return json_error(400, args.error());
    }
    request.args = std::move(*args);
    // The text is not needed once parsed; the body may run for long.
    body.clear();
    body.shrink_to_fit();
  }
  for (const auto& [key, value] : head.headers) {
    if (key != "authorization" && key != "cookie") {
      request.headers[key] = value;
    }
  }
  request.sink = hub_;
  const std::string command = request.name;
  std::promise<CommandResult> answer;
  auto answered = answer.get_future();
  // The responder may run on a worker after this thread has moved on; the promise outlives it
  // because the future is waited for below.
  bool handled = dispatcher_.dispatch(
      std::move(request), [&answer](CommandResult result) { answer.set_value(std::move(result)); });
  if (!handled) {
    return json_error(400, not_found(command));
  }
  return detail::answer_of(answered.get());
}

Response Server::call_plugin(const route::Route& to, const std::string& body) const {
  auto args = route::parse_args(body);
  if (!args) {
    return json_error(400, args.error());
  }
  return detail::answer_of(registry_.invoke(to.name, to.call, *args, hub_));
}

void Server::stream_events(int fd, bool resuming) {
  std::string head =
      "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nCache-Control: no-store\r\n"
      "X-Content-Type-Options: nosniff\r\nConnection: keep-alive\r\n\r\n";
  auto stream = hub_->subscribe(resuming);
  // Off the hub on every way out, a throw included: a dead stream must not take later events.
  struct Subscribed {
    bridge::EventHub& hub;
    const std::shared_ptr<bridge::EventHub::Stream>& stream;
    Subscribed(bridge::EventHub& h, const std::shared_ptr<bridge::EventHub::Stream>& s)
        : hub(h), stream(s) {}
    Subscribed(const Subscribed&) = delete;
    Subscribed& operator=(const Subscribed&) = delete;
    ~Subscribed() { hub.unsubscribe(stream); }
  } subscribed{*hub_, stream};
  bool ok = send_all(
      fd, head + "event: ready\nid: " + std::to_string(bridge::EventHub::ready_id(*stream)) +
              "\ndata: {}\n\n");
  auto last_write = std::chrono::steady_clock::now();
  while (ok) {
    // Short waits, so a page that went away is noticed (and its stream dropped) within a second.
    auto events = hub_->next(*stream, 1000);
    if (events.empty()) {
      if (peer_closed(fd)) {
        break;
      }
      if (std::chrono::steady_clock::now() - last_write >=
          std::chrono::milliseconds(keep_alive_ms)) {
        ok = send_all(fd, ": keep-alive\n\n");
        last_write = std::chrono::steady_clock::now();
      }
      continue;
    }
    std::string batch;
    for (const auto& e : events) {
      batch += e;
    }
    ok = !peer_closed(fd) && send_all(fd, batch);
    last_write = std::chrono::steady_clock::now();
    if (!ok) {
      // Not known to have arrived: keep them for the next stream, in order, ahead of newer ones.
      hub_->give_back(*stream, std::move(events));
    }
  }
}

bool Server::handle(int fd, const http_text::RequestHead& head, std::string body) {
  const bool keep_alive = [&] {
    const std::string* c = head.header("connection");
    std::string v = c ? http_text::to_lower(*c) : std::string();
    if (head.minor_version == 0) {
      return v == "keep-alive";
    }
    return v != "close";
  }();
  // judge() has checked Host, Origin, method and token already.
  const std::string_view path = http_text::path_of(head.target);
  const auto to = route::parse(path);

  if (to && to->kind == route::Kind::channels) {
    stream_events(fd, head.header("last-event-id") != nullptr);
    return false;
  }

  if (!to || to->kind == route::Kind::command || to->kind == route::Kind::plugin) {
    Response r = !to                                ? json_error(400, to.error())
                 : to->kind == route::Kind::command ? call_command(head, to->name, std::move(body))
                                                    : call_plugin(*to, body);
    // The answer and the call's channel messages travel on different connections, so the
    // answer may arrive first: it names the last message sent before it, and the page keeps the
    // call's channels open until its stream has delivered that far.
    const std::string event_id =
        std::string(ipc_routes::event_id_header) + ": " + std::to_string(hub_->last_id()) + "\r\n";
    return send_response(fd, r, keep_alive, false, event_id) && keep_alive;
  }

  auto asset = assets::lookup(head.target);
  if (!asset) {
    return send_response(fd, json_error(500, asset.error()), keep_alive) && keep_alive;
  }
  Response r{200, asset->content_type, std::move(asset->body),
             assets::cache_control_for(asset->path)};
  return send_response(fd, r, keep_alive, head.method == "HEAD") && keep_alive;
}

detail::Verdict Server::judge(const http_text::RequestHead& head) const {
  const std::string* host = head.header("host");
  if (!host || !bridge::host_allowed(*host, port_) ||
      !bridge::origin_allowed(head.header("origin"), port_)) {
    return {403, "this address only answers its own page"};
  }
  // The one route definition both doors share decides what is the page's API.
  const auto to = route::parse(http_text::path_of(head.target));
  const bool channels = to && to->kind == route::Kind::channels;
  const bool api = !to || to->kind != route::Kind::other;
  if (api ? head.method != (channels ? "GET" : "POST")
          : head.method != "GET" && head.method != "HEAD") {
    return {405, "method not allowed"};
  }
  // The page's own files need no token: it arrives in the address fragment.
  bool trusted = false;
  if (api) {
    // An EventSource cannot send a header: the stream takes the token as a query parameter.
    auto query_token =
        channels ? http_text::query_param(head.target, "token") : std::optional<std::string>();
    trusted = query_token ? http_text::constant_time_equal(*query_token, token_) : authorized(head);
    if (!trusted) {
      return {401, "missing or wrong bridge token"};
    }
  }
  if (head.header("transfer-encoding")) {
    return {411, "request bodies need a Content-Length"};
  }
  if (const std::string* cl = head.header("content-length")) {
    auto n = http_text::parse_length(*cl);
    if (!n) {
      return {400, "invalid Content-Length"};
    }
    if (*n > route::max_body_bytes) {
      return {413, std::string(route::body_too_large)};
    }
  }
  return {0, {}, trusted};
}

bool Server::serve(int fd, const http_text::RequestHead& head, std::string& buf) {
  std::size_t length = 0;
  if (const std::string* cl = head.header("content-length")) {
    length = http_text::parse_length(*cl).value_or(0);  // judge() refused anything else
  }
  // The body is read into a string of its own size: growing the connection's buffer would
  // leave it holding up to twice the body for as long as the connection lives.
  std::string body;
  if (buf.size() >= length) {
    body = buf.substr(0, length);
    buf.erase(0, length);
  } else {
    body.reserve(length);
    body.append(buf);
    buf.clear();
    while (body.size() < length) {
      if (!read_body(fd, body, length, io_timeout_ms)) {
        return false;
      }
    }
  }
  return handle(fd, head, std::move(body));
}

}  // namespace

int run_bridge(const Dispatcher& dispatcher, AppState& state, const SetupHook& setup,
               std::uint16_t port) {
  if (auto ok = setup(); !ok) {
    std::fprintf(stderr, "%s\n", ok.error().c_str());
    return 101;
  }
  std::signal(SIGPIPE, SIG_IGN);
  // After a restart the page keeps its address and token: the old process left them here.
  std::string token;
  if (const char* resume = std::getenv(bridge::resume_variable)) {  // NOLINT(concurrency-mt-unsafe)
    std::string_view r(resume);
    auto colon = r.find(':');
    auto p = http_text::parse_length(r.substr(0, colon));
    if (colon != std::string_view::npos && p && *p <= 65535 && r.size() - colon - 1 == 64 &&
        r.substr(colon + 1).find_first_not_of("0123456789abcdef") == std::string_view::npos) {
      port = static_cast<std::uint16_t>(*p);
      token = std::string(r.substr(colon + 1));
    }
    ::unsetenv(bridge::resume_variable);  // NOLINT(concurrency-mt-unsafe): start-up, one thread
  }
  if (token.empty()) {
    token = bridge::make_token();
  }
  if (token.empty()) {
    std::fputs("Failed to start the browser bridge: no secure random source\n", stderr);
    return 101;
  }
  Fd listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (listener.get() < 0) {
    std::fprintf(stderr, "Failed to start the browser bridge: %s\n",
                 std::strerror(errno));  // NOLINT(concurrency-mt-unsafe): start-up, one thread
    return 101;
  }
  int one = 1;
  ::setsockopt(listener.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(listener.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(listener.get(), 128) != 0) {
    std::fprintf(stderr, "Failed to start the browser bridge on 127.0.0.1:%u: %s\n",
                 static_cast<unsigned>(port),
                 std::strerror(errno));  // NOLINT(concurrency-mt-unsafe): start-up, one thread
    return 101;
  }
  socklen_t len = sizeof addr;
  ::getsockname(listener.get(), reinterpret_cast<sockaddr*>(&addr), &len);
  const std::uint16_t bound = ntohs(addr.sin_port);

  bridge::set_resume(bound, token);
  plugins::Registry registry;
  plugins::register_all(registry, plugins::make_environment(plugins::Transport::bridge, state));
  Server server(dispatcher, registry, token, bound);

  std::printf("Stratodesk browser bridge: http://127.0.0.1:%u/#token=%s\n",
              static_cast<unsigned>(bound), token.c_str());
  std::fflush(stdout);

  detail::DoorHandlers handlers{
      [&server](const http_text::RequestHead& head) { return server.judge(head); },
      [&server](int fd, const http_text::RequestHead& head, std::string& buf) {
        return server.serve(fd, head, buf);
      },
      [](int status, std::string_view text) {
        Response r = json_error(status, text);
        return head_of(r, false, {}) + r.body;
      }};
  detail::run_door(listener.get(), detail::DoorLimits{}, handlers);
}

}  // namespace nebrix::shell
