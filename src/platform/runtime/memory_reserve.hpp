#pragma once
// Room kept back for unwinding after a failed allocation. Tearing down a JSON tree allocates (the
// library flattens it onto a stack of its own inside a destructor that may not throw), so an
// operation that ran out of memory while it built one would end the process as it unwinds. The
// first allocation that fails gives the reserve back to the system and still fails, so the
// operation ends with its sentence and what it unwinds has room; the reserve is taken again once
// memory allows.
#include <cstddef>

namespace nebrix::runtime {

inline constexpr std::size_t memory_reserve_bytes = std::size_t{16} << 20;

// Keeps the reserve and answers failed allocations with it from now on. Called once at start-up.
void keep_memory_reserve() noexcept;
// Takes the reserve again if it was given back and the system has the room; never throws.
void refill_memory_reserve() noexcept;
// Whether the reserve is held now.
bool memory_reserve_held() noexcept;

namespace detail {
// What operator new calls when it finds no room.
[[noreturn]] void out_of_memory();
}  // namespace detail

}  // namespace nebrix::runtime
