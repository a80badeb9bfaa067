#pragma once
// The reader's decoding threads and the writer's encoding threads: one way to start them.
#include <atomic>
#include <cstddef>
#include <functional>

namespace nebrix::parquet::detail {

// Runs `work` on the calling thread and on up to `threads - 1` helper threads started through the
// thread guard; helpers take their buffers from the caller's pool. A helper that throws (runs out
// of memory) sets `stop`, which `work` asks so that the others end early, and once all are joined
// the call ends as raise() ends it with the helper's sentence; one that does not start leaves its
// share to the rest.
void run_with_helpers(std::size_t threads, const std::function<void()>& work,
                      std::atomic<bool>& stop);

}  // namespace nebrix::parquet::detail
