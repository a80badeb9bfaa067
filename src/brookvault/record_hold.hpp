#pragma once
// What one reader of a table file (an open's sample, a window, a filter worker) holds of the
// process's export budget for the buffers a long record makes it grow. A reader never waits for
// output that waits for it, so a request that does not fit may go past the total alone, as an
// export's next piece does: a record larger than the whole budget is still read, one at a time
// past the total. Only the thread that owns the hold uses it.
#include <atomic>
#include <cstdint>

namespace nebrix::export_pipeline {
class Budget;
Budget& shared_budget();
}  // namespace nebrix::export_pipeline

namespace nebrix::record_hold {

class Hold {
 public:
  // `cancel`, when given, ends a wait for room.
  explicit Hold(export_pipeline::Budget& budget = export_pipeline::shared_budget(),
                const std::atomic<bool>* cancel = nullptr)
      : budget_(budget), cancel_(cancel) {}
  Hold(const Hold&) = delete;
  Hold& operator=(const Hold&) = delete;
  ~Hold();

  // Sets what this reader holds to `bytes`: waits for room when that is more, gives back at
  // once when it is less. False, with nothing more taken, when cancelled while waiting.
  bool cover(std::uint64_t bytes);
  std::uint64_t held() const { return held_; }

 private:
  export_pipeline::Budget& budget_;
  const std::atomic<bool>* cancel_;
  std::uint64_t held_ = 0;
};

}  // namespace nebrix::record_hold
