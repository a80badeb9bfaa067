#include "platform/runtime/memory_reserve.hpp"

#include <new>

#include <gtest/gtest.h>

namespace rt = nebrix::runtime;

// The first failed allocation gives the reserve back and still fails; the reserve is taken again
// afterwards, and a second failure with none held fails the same way.
TEST(MemoryReserve, AFailedAllocationGivesTheReserveBackAndStillFails_Issue68) {
  const std::new_handler before = std::get_new_handler();
  rt::keep_memory_reserve();
  EXPECT_EQ(std::get_new_handler(), &rt::detail::out_of_memory);
  ASSERT_TRUE(rt::memory_reserve_held());

  EXPECT_THROW(rt::detail::out_of_memory(), std::bad_alloc);
  EXPECT_FALSE(rt::memory_reserve_held());
  EXPECT_THROW(rt::detail::out_of_memory(), std::bad_alloc);
  EXPECT_FALSE(rt::memory_reserve_held());

  rt::refill_memory_reserve();
  EXPECT_TRUE(rt::memory_reserve_held());
  rt::refill_memory_reserve();
  EXPECT_TRUE(rt::memory_reserve_held());
  std::set_new_handler(before);
}
