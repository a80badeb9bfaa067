#pragma once
// The bytes of long lines and their parses held at once by every reader of the process: a
// worker takes its share before it reads such a line and gives it back once the line and its
// parse are gone, so that how much is held does not grow with the number of workers. Lines that
// fit a reader's own block buffer never come here. Any thread may call.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <set>
#include <utility>

namespace nebrix::line_budget {

// What all long lines may hold at once in the shared budget, beside its share for lines read
// ahead of their turn (half as much again; see Budget::try_ahead).
inline constexpr std::uint64_t shared_bytes = std::uint64_t{256} << 20;

// How a line is parsed, which decides what its parse may take: the On-Demand parser's
// structural indexes are four bytes per byte of the line, the whole-tree parser adds a tape of
// eight; each also holds a padded copy or a decoded string of about the line's size.
enum class Parse : std::uint8_t { on_demand, whole_tree };

// What reading and parsing a line of `line_bytes` may take at most: the line, a copy, the parse.
std::uint64_t charge_of(std::uint64_t line_bytes, Parse parse);

class Budget;

// Bytes taken from a budget, given back when it goes.
class Grant {
 public:
  Grant() = default;
  Grant(Grant&& o) noexcept
      : budget_(std::exchange(o.budget_, nullptr)),
        bytes_(std::exchange(o.bytes_, 0)),
        ahead_(std::exchange(o.ahead_, false)) {}
  Grant& operator=(Grant&& o) noexcept {
    if (this != &o) {
      reset();
      budget_ = std::exchange(o.budget_, nullptr);
      bytes_ = std::exchange(o.bytes_, 0);
      ahead_ = std::exchange(o.ahead_, false);
    }
    return *this;
  }
  Grant(const Grant&) = delete;
  Grant& operator=(const Grant&) = delete;
  ~Grant() { reset(); }
  std::uint64_t bytes() const { return bytes_; }
  explicit operator bool() const { return budget_ != nullptr; }
  void reset();

 private:
  friend class Budget;
  Grant(Budget* budget, std::uint64_t bytes, bool ahead)
      : budget_(budget), bytes_(bytes), ahead_(ahead) {}
  Budget* budget_ = nullptr;
  std::uint64_t bytes_ = 0;
  bool ahead_ = false;  // taken from the share for lines read ahead
};

class Budget {
 public:
  explicit Budget(std::uint64_t total) : total_(total), ahead_total_(total / 2) {}
  Budget(const Budget&) = delete;
  Budget& operator=(const Budget&) = delete;

  // Waits, in the order asked, until `bytes` fit beside what is held. A request larger than the
  // whole budget waits until nothing else is held and then goes alone, so every line within the
  // per-line cap gets through. A thread must not take a second grant while it holds one. Once
  // `stop` (looked at again at least every 50 ms: a cancel flag needs no wake) is raised, the
  // wait ends with an empty grant, and those asked after it are served as if it was never asked.
  Grant take(std::uint64_t bytes, const std::atomic<bool>* stop = nullptr);
  // Takes `bytes` from a share of its own (half the total, beside it) at once, or nothing when
  // they do not fit now. It never waits and keeps no take() waiting, so one who holds such a
  // grant may wait for something else: an export's worker reads a long line ahead of its turn
  // with it and may then wait for the export's budget, while the worker whose turn it is reads
  // its own line with take() (see LineReader). So exports of long lines are made in parallel
  // as far as this share goes, and all that is held stays under the total and this share.
  Grant try_ahead(std::uint64_t bytes);

  std::uint64_t held() const;
  // The most held at once since the budget was made.
  std::uint64_t peak() const;
  // The most held at once of the share for lines read ahead.
  std::uint64_t ahead_peak() const;
  // Takers waiting for room now.
  std::uint64_t waiting() const;

 private:
  friend class Grant;
  void give_back(std::uint64_t bytes, bool ahead);
  // Moves serving_ past the tickets of those that stopped waiting.
  void skip_abandoned();
  const std::uint64_t total_;
  const std::uint64_t ahead_total_;
  // guards held_, peak_, next_ticket_, serving_, waiting_, abandoned_, ahead_held_, ahead_peak_
  mutable std::mutex mu_;
  std::condition_variable freed_;
  std::uint64_t held_ = 0;
  std::uint64_t ahead_held_ = 0;
  std::uint64_t ahead_peak_ = 0;
  std::uint64_t next_ticket_ = 0;
  std::uint64_t serving_ = 0;
  std::uint64_t peak_ = 0;
  std::uint64_t waiting_ = 0;
  std::set<std::uint64_t> abandoned_;  // tickets of those that stopped waiting, above serving_
};

// The process's budget of shared_bytes, shared by the open, the filters, the exports and the
// windows of every JSON Lines file.
Budget& shared();

}  // namespace nebrix::line_budget
