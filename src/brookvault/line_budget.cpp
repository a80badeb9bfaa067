#include "brookvault/line_budget.hpp"

#include <algorithm>
#include <chrono>

namespace nebrix::line_budget {

std::uint64_t charge_of(std::uint64_t line_bytes, Parse parse) {
  // The line, a padded copy or decoded text of it, and the parser's arrays: 4 bytes of
  // structural indexes per byte, plus 8 of tape for the whole tree. Rounded up for the row or
  // the mended text a reader may make of the line beside them.
  const std::uint64_t per_byte = parse == Parse::on_demand ? 8 : 16;
  return line_bytes * per_byte + (std::uint64_t{64} << 10);
}

void Grant::reset() {
  if (budget_ != nullptr) {
    budget_->give_back(bytes_, ahead_);
    budget_ = nullptr;
    bytes_ = 0;
    ahead_ = false;
  }
}

Grant Budget::take(std::uint64_t bytes, const std::atomic<bool>* stop) {
  std::unique_lock lock(mu_);
  // First come, first served: a long line waiting for the others to give back is not starved by
  // shorter ones that would still fit.
  const std::uint64_t ticket = next_ticket_++;
  bool waited = false;
  while (!(ticket == serving_ && (held_ == 0 || held_ + bytes <= total_))) {
    if (stop != nullptr && stop->load(std::memory_order_relaxed)) {
      if (waited) {
        --waiting_;
      }
      abandoned_.insert(ticket);
      skip_abandoned();
      lock.unlock();
      freed_.notify_all();  // the next in line may be served now
      return Grant();
    }
    if (!waited) {
      waited = true;
      ++waiting_;
    }
    freed_.wait_for(lock, std::chrono::milliseconds(50));
  }
  if (waited) {
    --waiting_;
  }
  ++serving_;
  skip_abandoned();
  held_ += bytes;
  peak_ = std::max(peak_, held_);
  lock.unlock();
  freed_.notify_all();  // the next in line may fit too
  return Grant(this, bytes, false);
}

Grant Budget::try_ahead(std::uint64_t bytes) {
  const std::scoped_lock lock(mu_);
  if (bytes > ahead_total_ - ahead_held_) {
    return Grant();
  }
  ahead_held_ += bytes;
  ahead_peak_ = std::max(ahead_peak_, ahead_held_);
  return Grant(this, bytes, true);
}

void Budget::skip_abandoned() {
  while (abandoned_.erase(serving_) > 0) {
    ++serving_;
  }
}

void Budget::give_back(std::uint64_t bytes, bool ahead) {
  {
    const std::scoped_lock lock(mu_);
    if (ahead) {
      ahead_held_ -= bytes;
      return;  // no take() waits for this share
    }
    held_ -= bytes;
  }
  freed_.notify_all();
}

std::uint64_t Budget::held() const {
  const std::scoped_lock lock(mu_);
  return held_;
}

std::uint64_t Budget::ahead_peak() const {
  const std::scoped_lock lock(mu_);
  return ahead_peak_;
}

std::uint64_t Budget::waiting() const {
  const std::scoped_lock lock(mu_);
  return waiting_;
}

std::uint64_t Budget::peak() const {
  const std::scoped_lock lock(mu_);
  return peak_;
}

Budget& shared() {
  static Budget budget(shared_bytes);
  return budget;
}

}  // namespace nebrix::line_budget
