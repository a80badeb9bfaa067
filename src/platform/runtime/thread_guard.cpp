/*
 * Turns what a thread's body throws into a fixed sentence, logs it and hands it to the starter's
 * callback; raise() turns such a sentence back into an exception on the thread that joins. Bodies
 * and callbacks come as plain function pointers with a context, so the header's templates share
 * this one guard.
 */
#include "platform/runtime/thread_guard.hpp"

#include <cstdio>
#include <cstring>
#include <new>
#include <system_error>

#include <pthread.h>

#include "platform/runtime/memory_reserve.hpp"

namespace nebrix::runtime {

namespace {

// One line on stderr, written without allocating: the guard speaks when memory has run out.
void note(const char* name, const char* what) noexcept {
  std::fprintf(stderr, "nebrix: thread %s: %s\n", name, what);  // NOLINT(cert-err33-c)
}

}  // namespace

unsigned core_count() noexcept {
  // The library answers 0 when it cannot tell.
  const unsigned n = std::thread::hardware_concurrency();
  return n == 0 ? 1 : n;
}

void raise(const char* sentence) {
  // Compared by text, so the match does not depend on which array the pointer came from.
  if (std::strcmp(sentence, no_memory_sentence) == 0) {
    throw std::bad_alloc();
  }
  throw Failed(sentence);
}

void raise_first(std::initializer_list<const char*> sentences) {
  for (const char* s : sentences) {
    if (s != nullptr) {
      raise(s);
    }
  }
}

namespace detail {

void name_thread(const char* name) noexcept {
  char buf[16] = {};  // the kernel keeps 15 characters
  // Copies at most 15 characters, leaving the zeroed last byte as terminator; Linux refuses a
  // longer name outright.
  std::strncpy(buf, name, sizeof buf - 1);
  (void)pthread_setname_np(pthread_self(), buf);
}

void run_guarded(const char* name, const char* sentence, Body body, void* body_ctx, Fail fail,
                 void* fail_ctx, std::stop_token stop) noexcept {
  const char* failure = nullptr;
  try {
    body(body_ctx, stop);
  } catch (const std::bad_alloc&) {
    // The body has unwound by now, so memory it freed may let the reserve be mapped again.
    refill_memory_reserve();
    failure = no_memory_sentence;
  } catch (...) {
    failure = sentence;
  }
  if (failure != nullptr) {
    note(name, failure);
    fail(fail_ctx, failure);
  }
}

const char* start_failed(const char* name) noexcept {
  const char* failure = nullptr;
  try {
    // Rethrows the exception being handled to sort it by type, so call this only from inside a
    // catch block; elsewhere it would terminate the process.
    throw;
  } catch (const std::bad_alloc&) {
    failure = no_memory_sentence;
  } catch (...) {
    failure = no_thread_sentence;  // std::system_error, or what a body's copy threw
  }
  note(name, failure);
  return failure;
}

const char* run_on_stack(const char* name, std::size_t stack_bytes, void (*body)(void*),
                         void* ctx) noexcept {
  struct Run {
    const char* name;
    void (*body)(void*);
    void* ctx;
    // Written on the new thread and read here only after the join, which also keeps this stack
    // frame alive while the thread uses it.
    const char* failure = nullptr;
  } run{name, body, ctx};
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) {
    note(name, no_thread_sentence);
    return no_thread_sentence;
  }
  (void)pthread_attr_setstacksize(&attr, stack_bytes);
  pthread_t thread{};
  const int rc = pthread_create(
      &thread, &attr,
      [](void* arg) -> void* {
        auto& r = *static_cast<Run*>(arg);
        name_thread(r.name);
        run_guarded(
            r.name, failed_sentence,
            [](void* c, std::stop_token&) {
              auto& rr = *static_cast<Run*>(c);
              rr.body(rr.ctx);
            },
            &r, [](void* c, const char* s) noexcept { static_cast<Run*>(c)->failure = s; }, &r, {});
        return nullptr;
      },
      &run);
  (void)pthread_attr_destroy(&attr);
  // No thread exists in this case, so there is nothing to join.
  if (rc != 0) {
    note(name, no_thread_sentence);
    return no_thread_sentence;
  }
  (void)pthread_join(thread, nullptr);
  return run.failure;
}

}  // namespace detail

}  // namespace nebrix::runtime
