#include "platform/shell/detail/door.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <list>
#include <mutex>
#include <new>
#include <optional>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include "platform/runtime/thread_guard.hpp"

namespace nebrix::shell::detail {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t max_drained_bytes = std::size_t{1} << 20;
constexpr std::chrono::milliseconds drain_time{2000};
constexpr std::string_view no_memory_text =
    "There was not enough memory to serve this call. Close other work, then try again.";

// A connection the door holds: waiting for its next head, or refused and draining.
struct Waiting {
  int fd = -1;  // -1 once closed or handed to a worker
  std::string buf;
  Clock::time_point deadline;
  std::uint64_t order = 0;  // accept order: the oldest untrusted one makes room first
  bool trusted = false;     // it has shown the token before
  bool started = false;     // a byte of the current head has arrived
  bool draining = false;    // refused: the answer went out, later bytes are dropped
  std::size_t drained = 0;
};

struct Worker {
  std::atomic<bool> done{false};
  bool trusted = false;
  runtime::Thread thread;
};

// Connections that workers hand back for their next request; `wake` tells the door.
class Returns {
 public:
  Returns() : wake_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}
  ~Returns() { ::close(wake_); }
  Returns(const Returns&) = delete;
  Returns& operator=(const Returns&) = delete;

  int wake_fd() const { return wake_; }
  // False when there was no memory to take it back: the caller closes it.
  bool push(int fd, std::string buf, bool trusted) {
    try {
      std::lock_guard lock(mu_);
      items_.push_back({fd, std::move(buf), trusted});
    } catch (const std::bad_alloc&) {
      return false;
    }
    const std::uint64_t one = 1;
    (void)!::write(wake_, &one, sizeof one);
    return true;
  }
  struct Item {
    int fd;
    std::string buf;
    bool trusted;
  };
  std::vector<Item> take() {
    std::uint64_t n = 0;
    (void)!::read(wake_, &n, sizeof n);
    std::lock_guard lock(mu_);
    return std::exchange(items_, {});
  }

 private:
  int wake_;
  std::mutex mu_;  // guards items_
  std::vector<Item> items_;
};

class Door {
 public:
  Door(int listener, const DoorLimits& limits, const DoorHandlers& handlers)
      : listener_(listener), limits_(limits), handlers_(handlers) {}

  [[noreturn]] void run();

 private:
  void accept_new(Clock::time_point now);
  void add(int fd, std::string buf, bool trusted, Clock::time_point now);
  void read_from(Waiting& w, Clock::time_point now);
  void try_head(Waiting& w, Clock::time_point now);
  void refuse(Waiting& w, int status, std::string_view text, Clock::time_point now);
  void hand_off(Waiting& w, http_text::RequestHead head, bool trusted, Clock::time_point now);
  void serve_one(int fd, const http_text::RequestHead& head, std::string& buf, bool keep_trust);
  bool send_refusal(int fd, int status, std::string_view text) const;
  bool evict_one();
  static void close_waiting(Waiting& w) {
    ::close(w.fd);
    w.fd = -1;
  }

  const int listener_;
  const DoorLimits limits_;
  const DoorHandlers& handlers_;
  std::vector<Waiting> waiting_;
  std::list<Worker> workers_;
  std::size_t untrusted_busy_ = 0;
  std::uint64_t next_order_ = 0;
  Returns returns_;
};

void Door::add(int fd, std::string buf, bool trusted, Clock::time_point now) {
  Waiting w;
  w.fd = fd;
  w.buf = std::move(buf);
  w.order = next_order_++;
  w.trusted = trusted;
  w.started = !w.buf.empty();
  w.deadline = now + (trusted && !w.started ? limits_.idle_deadline : limits_.head_deadline);
  waiting_.push_back(std::move(w));
  // Bytes that came with the last request may already hold the next head.
  if (waiting_.back().started) {
    try_head(waiting_.back(), now);
  }
}

bool Door::evict_one() {
  Waiting* oldest = nullptr;
  for (auto& w : waiting_) {
    if (w.fd < 0) {
      continue;
    }
    // Draining connections first, then untrusted ones, then the page's idle ones.
    auto rank = [](const Waiting& x) { return x.draining ? 0 : (x.trusted ? 2 : 1); };
    if (!oldest || rank(w) < rank(*oldest) ||
        (rank(w) == rank(*oldest) && w.order < oldest->order)) {
      oldest = &w;
    }
  }
  if (!oldest) {
    return false;
  }
  close_waiting(*oldest);
  return true;
}

void Door::accept_new(Clock::time_point now) {
  for (int i = 0; i < 64; ++i) {
    int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0) {
      if (errno == EMFILE || errno == ENFILE) {
        // Out of descriptors: drop a waiting connection, or give the workers a moment.
        if (!evict_one()) {
          std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
      }
      return;
    }
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    std::size_t open = 0;
    for (const auto& w : waiting_) {
      open += w.fd >= 0 ? 1 : 0;
    }
    if (open >= limits_.max_waiting) {
      evict_one();
    }
    add(fd, {}, false, now);
  }
}

void Door::refuse(Waiting& w, int status, std::string_view text, Clock::time_point now) {
  (void)send_refusal(w.fd, status, text);
  ::shutdown(w.fd, SHUT_WR);
  w.draining = true;
  w.buf.clear();
  w.buf.shrink_to_fit();
  w.deadline = now + drain_time;
}

void Door::hand_off(Waiting& w, http_text::RequestHead head, bool trusted, Clock::time_point now) {
  // A thread the system will not start (no room for its stack) or a failed allocation refuses
  // this one request; the door and every other request go on.
  try {
    auto& worker = workers_.emplace_back();
    worker.trusted = trusted;
    auto started = runtime::start_thread(
        "bridge-call", runtime::failed_sentence,
        [this, &worker, fd = w.fd, head = std::move(head), buf = std::move(w.buf),
         keep_trust = trusted || w.trusted]() mutable {
          // Reaped by the door on every way out of the call.
          struct Done {
            std::atomic<bool>& done;
            explicit Done(std::atomic<bool>& d) : done(d) {}
            Done(const Done&) = delete;
            Done& operator=(const Done&) = delete;
            ~Done() { done = true; }
          } done{worker.done};
          serve_one(fd, head, buf, keep_trust);
        },
        [](const char*) noexcept {});
    if (!started) {
      workers_.pop_back();
      refuse(w, 503, no_memory_text, now);
      return;
    }
    worker.thread = std::move(*started);
    untrusted_busy_ += trusted ? 0 : 1;
    w.fd = -1;
  } catch (const std::exception&) {
    refuse(w, 503, no_memory_text, now);
  }
}

void Door::serve_one(int fd, const http_text::RequestHead& head, std::string& buf,
                     bool keep_trust) {
  bool served = false;
  try {
    served = handlers_.serve(fd, head, buf);
  } catch (const std::bad_alloc&) {
    // Whatever of an answer went out, the connection carries no further request.
    (void)send_refusal(fd, 503, no_memory_text);
  } catch (const std::system_error&) {
    (void)send_refusal(fd, 503, no_memory_text);  // a thread or lock the system would not give
  } catch (const std::exception&) {
    (void)send_refusal(fd, 500, "Internal error in the bridge");
  }
  if (served && returns_.push(fd, std::move(buf), keep_trust)) {
    return;
  }
  linger_close(fd);
  ::close(fd);
}

bool Door::send_refusal(int fd, int status, std::string_view text) const {
  try {
    const std::string answer = handlers_.refusal(status, text);
    // A refusal is small and the socket's buffer empty: one send that does not wait.
    return ::send(fd, answer.data(), answer.size(), MSG_DONTWAIT | MSG_NOSIGNAL) >= 0;
  } catch (const std::bad_alloc&) {
    return false;  // no memory even for the answer: the closed connection says it
  }
}

void Door::try_head(Waiting& w, Clock::time_point now) {
  const std::size_t cap = w.trusted ? limits_.max_trusted_head : limits_.max_untrusted_head;
  const std::size_t end = w.buf.find("\r\n\r\n");
  if (end == std::string::npos ? w.buf.size() > cap : end > cap) {
    refuse(w, 431, "request head too large", now);
    return;
  }
  if (end == std::string::npos) {
    return;
  }
  auto head = http_text::parse_head(std::string_view(w.buf).substr(0, end));
  w.buf.erase(0, end + 4);
  if (!head) {
    refuse(w, 400, head.error(), now);
    return;
  }
  Verdict v = handlers_.judge(*head);
  if (v.status != 0) {
    refuse(w, v.status, v.text, now);
    return;
  }
  if (workers_.size() >= limits_.max_busy ||
      (!v.trusted && untrusted_busy_ >= limits_.max_untrusted_busy)) {
    refuse(w, 503, "too many connections", now);
    return;
  }
  hand_off(w, std::move(*head), v.trusted, now);
}

void Door::read_from(Waiting& w, Clock::time_point now) {
  char chunk[16 * 1024];
  const std::size_t cap = w.trusted ? limits_.max_trusted_head : limits_.max_untrusted_head;
  for (;;) {
    ssize_t n = ::recv(w.fd, chunk, sizeof chunk, 0);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      break;
    }
    if (n <= 0) {
      close_waiting(w);
      return;
    }
    if (w.draining) {
      w.drained += static_cast<std::size_t>(n);
      if (w.drained > max_drained_bytes) {
        close_waiting(w);
        return;
      }
      continue;
    }
    if (!w.started) {
      // An idle kept-alive connection starts a head: from now on the head deadline holds.
      w.started = true;
      w.deadline = std::min(w.deadline, now + limits_.head_deadline);
    }
    w.buf.append(chunk, static_cast<std::size_t>(n));
    if (w.buf.size() > cap) {
      break;  // try_head refuses it
    }
  }
  try_head(w, now);
}

void Door::run() {
  std::vector<pollfd> fds;
  for (;;) {
    for (auto it = workers_.begin(); it != workers_.end();) {
      if (it->done.load()) {
        untrusted_busy_ -= it->trusted ? 0 : 1;
        it = workers_.erase(it);  // joins the finished thread
      } else {
        ++it;
      }
    }
    auto now = Clock::now();
    for (auto& r : returns_.take()) {
      add(r.fd, std::move(r.buf), r.trusted, now);
    }
    std::erase_if(waiting_, [](const Waiting& w) { return w.fd < 0; });

    fds.clear();
    fds.push_back({listener_, POLLIN, 0});
    fds.push_back({returns_.wake_fd(), POLLIN, 0});
    auto next = now + std::chrono::seconds(1);
    for (const auto& w : waiting_) {
      fds.push_back({w.fd, POLLIN, 0});
      next = std::min(next, w.deadline);
    }
    const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(next - now).count();
    if (::poll(fds.data(), fds.size(), static_cast<int>(std::max<long long>(wait, 0) + 1)) < 0 &&
        errno != EINTR) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      continue;
    }
    now = Clock::now();
    // waiting_ only grows below (accepts append), so indexes up to the polled count stay valid.
    const std::size_t polled = fds.size() - 2;
    for (std::size_t i = 0; i < polled; ++i) {
      Waiting& w = waiting_[i];
      if (w.fd >= 0 && fds[i + 2].revents != 0) {
        read_from(w, now);
      }
      if (w.fd >= 0 && now >= w.deadline) {
        if (w.draining || (w.trusted && !w.started)) {
          close_waiting(w);  // done draining, or the page's idle connection ran out
        } else {
          refuse(w, 408, "the request head did not arrive in time", now);
        }
      }
    }
    if ((fds[0].revents & POLLIN) != 0) {
      accept_new(now);
    }
  }
}

bool wait_readable(int fd, int timeout_ms) {
  pollfd p{fd, POLLIN, 0};
  for (;;) {
    int rc = ::poll(&p, 1, timeout_ms);
    if (rc < 0 && errno == EINTR) {
      continue;
    }
    return rc > 0;
  }
}

}  // namespace

void linger_close(int fd) {
  ::shutdown(fd, SHUT_WR);
  char sink[16 * 1024];
  for (int i = 0; i < 64 && wait_readable(fd, 500); ++i) {
    if (::recv(fd, sink, sizeof sink, 0) <= 0) {
      break;
    }
  }
}

void run_door(int listener, const DoorLimits& limits, const DoorHandlers& handlers) {
  // Accepts are drained in a loop that must stop, not wait, once none is left.
  ::fcntl(listener, F_SETFL, ::fcntl(listener, F_GETFL) | O_NONBLOCK);
  Door door(listener, limits, handlers);
  door.run();
}

}  // namespace nebrix::shell::detail
