#pragma once
// How the process's allocator holds the buffers of long records. glibc raises its threshold for
// mapping a block on its own each time such a block is freed, so that after one long record
// the next ones come from the worker threads' arenas, and an arena keeps what is freed in it.
// A fixed threshold keeps every record-sized buffer mapped on its own, given back when freed;
// what was freed below it is handed back after a worker let go of a long record's buffers.
#include <cstddef>

namespace nebrix::allocator_policy {

// From this size a block is mapped on its own. Above the chunks short rows are made in (under
// 2 MiB), which stay in the arenas and cost no system call; the read buffer of a piece may be
// mapped, but a worker keeps it from piece to piece.
inline constexpr std::size_t mapped_from = std::size_t{2} << 20;

// Sets the fixed thresholds; once, at process start, before any thread. The product's start-up
// and the benchmarks call it, so that they measure the same allocator.
void apply();

// Whether letting go of `bytes` of buffers at once is worth handing the arenas' free pages
// back: only what a long record grew, rare beside short rows.
constexpr bool worth_trimming(std::size_t bytes) { return bytes >= mapped_from / 2; }

// A worker let go of `bytes` of its buffers: hands the free pages of every arena back when
// worth_trimming(bytes).
void released(std::size_t bytes);

}  // namespace nebrix::allocator_policy
