#include "brookvault/record_hold.hpp"

#include "brookvault/export_pipeline.hpp"

namespace nebrix::record_hold {

Hold::~Hold() { cover(0); }

bool Hold::cover(std::uint64_t bytes) {
  if (bytes <= held_) {
    const bool had = held_ > 0;
    // As the one it took for: what it took past the total leaves the past first.
    budget_.give(held_ - bytes, this);
    held_ = bytes;
    if (bytes == 0 && had) {
      // Holding nothing, it can no longer be the one past the total.
      budget_.turn_ended(this);
    }
    return true;
  }
  const auto always = [] { return true; };
  const auto stopped = [this] {
    return cancel_ != nullptr && cancel_->load(std::memory_order_relaxed);
  };
  if (!budget_.take(bytes - held_, this, always, stopped)) {
    return false;
  }
  held_ = bytes;
  return true;
}

}  // namespace nebrix::record_hold
