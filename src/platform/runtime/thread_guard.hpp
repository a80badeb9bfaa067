#pragma once
// The one way the back end starts a thread. A started body runs under a guard that catches
// everything it throws and ends that one operation with a sentence made before the body ran, so
// saying it allocates nothing; the process goes on. A thread the system will not start fails
// its operation with a sentence too, and what the body held (a worker slot, budget) goes back as
// the body is destroyed unrun.
#include <cstddef>
#include <exception>
#include <expected>
#include <initializer_list>
#include <optional>
#include <stop_token>
#include <thread>
#include <type_traits>
#include <utility>

namespace nebrix::runtime {

// How others hold a thread: always one that start_thread() gave.
using Thread = std::jthread;

// What an operation answers when its body ran out of memory.
inline constexpr char no_memory_sentence[] =
    "There was not enough memory for this. Close other work, then try again.";
// What it answers when the system would not start its thread.
inline constexpr char no_thread_sentence[] =
    "The system would not start another thread for this. Close other work, then try again.";
// What a body that threw anything else answers unless its starter names a sentence of its own.
inline constexpr char failed_sentence[] = "This stopped: one of its workers failed.";

// The cores of the machine (at least 1).
unsigned core_count() noexcept;

// An operation's failure carried to the thread that answers for it; what() is the sentence.
class Failed : public std::exception {
 public:
  explicit Failed(const char* sentence) noexcept : sentence_(sentence) {}
  const char* what() const noexcept override { return sentence_; }

 private:
  const char* sentence_;
};

// Ends the calling operation with `sentence`: throws std::bad_alloc for no_memory_sentence (so it
// is answered as any failed allocation is), else Failed.
[[noreturn]] void raise(const char* sentence);
// raise() with the first of `sentences` that is set, if any: for the joins of work run beside.
void raise_first(std::initializer_list<const char*> sentences);

namespace detail {
using Body = void (*)(void* ctx, std::stop_token& stop);
using Fail = void (*)(void* ctx, const char* sentence) noexcept;
// Names the calling thread for logs and tools.
void name_thread(const char* name) noexcept;
// Runs body under the guard on the calling thread: a throw calls fail(sentence) once, with
// no_memory_sentence for an allocation that failed and `sentence` for anything else.
void run_guarded(const char* name, const char* sentence, Body body, void* body_ctx, Fail fail,
                 void* fail_ctx, std::stop_token stop) noexcept;
// The sentence for an exception that escaped a thread start, logged under `name`.
const char* start_failed(const char* name) noexcept;
const char* run_on_stack(const char* name, std::size_t stack_bytes, void (*body)(void*),
                         void* ctx) noexcept;
}  // namespace detail

// Starts `body` on its own thread, named `name` (up to 15 characters) in logs and tools. `body`
// takes a std::stop_token, or nothing. If it throws, `on_failure(sentence)` is called on that
// thread (it must not throw; it should not allocate), with no_memory_sentence for a failed
// allocation and `sentence` otherwise. If the thread does not start, the answer is the sentence
// and neither is called; `body` (and what it owns) is destroyed.
template <class F, class OnFailure>
std::expected<Thread, const char*> start_thread(const char* name, const char* sentence, F&& body,
                                                OnFailure&& on_failure) {
  using B = std::decay_t<F>;
  using O = std::decay_t<OnFailure>;
  static_assert(std::is_nothrow_invocable_v<O&, const char*>, "a failure callback is noexcept");
  try {
    return Thread([name, sentence, body = B(std::forward<F>(body)),
                   fail = O(std::forward<OnFailure>(on_failure))](std::stop_token stop) mutable {
      detail::name_thread(name);
      detail::run_guarded(
          name, sentence,
          [](void* ctx, std::stop_token& st) {
            auto& b = *static_cast<B*>(ctx);
            if constexpr (std::is_invocable_v<B&, std::stop_token>) {
              b(st);
            } else {
              (void)st;
              b();
            }
          },
          &body, [](void* ctx, const char* s) noexcept { (*static_cast<O*>(ctx))(s); }, &fail,
          std::move(stop));
    });
  } catch (...) {
    return std::unexpected(detail::start_failed(name));
  }
}

// Runs `body()` on the calling thread under the same guard; the sentence it ended with, or
// nullptr when it ended well.
template <class F>
const char* run_here(const char* name, const char* sentence, F&& body) noexcept {
  const char* failure = nullptr;
  detail::run_guarded(
      name, sentence,
      [](void* b, std::stop_token&) { (*static_cast<std::remove_reference_t<F>*>(b))(); }, &body,
      [](void* f, const char* s) noexcept { *static_cast<const char**>(f) = s; },
      static_cast<void*>(&failure), {});
  return failure;
}

// Work run beside the caller: on its own guarded thread, or, when none starts, on the caller's
// at once under the same guard. join() waits for it and answers the sentence it ended with
// (nullptr: it ended well). The destructor joins.
template <class F>
class Beside {
 public:
  Beside(const char* name, F body) : body_(std::move(body)) {
    auto started = start_thread(
        name, failed_sentence, [this] { body_(); },
        [this](const char* s) noexcept { failure_ = s; });
    if (started) {
      thread_ = std::move(*started);
      return;
    }
    failure_ = run_here(name, failed_sentence, body_);
  }
  Beside(const Beside&) = delete;
  Beside& operator=(const Beside&) = delete;
  Beside(Beside&&) = delete;
  Beside& operator=(Beside&&) = delete;
  ~Beside() = default;

  const char* join() noexcept {
    if (thread_.joinable()) {
      thread_.join();
    }
    return failure_;
  }

 private:
  F body_;
  const char* failure_ = nullptr;  // written by the thread before it ends
  Thread thread_;                  // last: joined before the rest goes
};

// A value made beside the caller, as Beside runs it: get() waits for it, and ends the calling
// operation as raise() does when the work failed.
template <class F>
class Later {
 public:
  using Value = std::invoke_result_t<F&>;
  Later(const char* name, F body) : body_(std::move(body)), side_(name, Make{this}) {}
  Later(const Later&) = delete;
  Later& operator=(const Later&) = delete;
  Later(Later&&) = delete;
  Later& operator=(Later&&) = delete;
  ~Later() = default;

  Value get() {
    raise_first({side_.join()});
    return std::move(*value_);
  }

 private:
  struct Make {
    Later* self;
    void operator()() { self->value_.emplace(self->body_()); }
  };
  F body_;
  std::optional<Value> value_;
  Beside<Make> side_;  // last: started once the rest is there, joined first
};

// Runs `body` to its end on a thread with `stack_bytes` of stack (for work that needs more than
// a default thread gives) and waits for it; the sentence if the thread did not start or the body
// threw, else nullptr.
template <class F>
const char* run_on_stack(const char* name, std::size_t stack_bytes, F& body) noexcept {
  return detail::run_on_stack(name, stack_bytes, [](void* c) { (*static_cast<F*>(c))(); }, &body);
}

}  // namespace nebrix::runtime
