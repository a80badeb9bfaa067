#pragma once
// The one pipeline of the streamed text-table exports (CSV and JSON Lines, to either format):
// pieces of the work are cut in order, made into output by a few workers and written in order on
// the calling thread. What the workers of every export in the process hold (what they read, what
// they make, what waits to be written) is taken from one byte budget before it grows; a worker
// that meets something larger than a piece makes it only once its piece is the next to be
// written, and gives back what it grew before it takes its next piece. Every way out (a thread
// that did not start, a throw in a worker, the cutter or the writer, a stop) stops and joins the
// workers before run() returns.
//
// Also here: the selection an export writes, walked without a list, and the check of the bytes
// a pass read against its index's digests.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "brookvault/content_digest.hpp"
#include "brookvault/stage_hold.hpp"
#include "brookvault/staged_file.hpp"
#include "brookvault/table_files.hpp"
#include "brookvault/table_save.hpp"
#include "brookvault/table_scan.hpp"
#include "platform/runtime/channel.hpp"
#include "platform/runtime/thread_guard.hpp"
#include "roaring/roaring64map.hh"

namespace nebrix::export_pipeline {

// What an export that ran out of memory answers: it fails alone, the process goes on.
inline constexpr std::string_view no_memory_text =
    "Could not write the export: there was not enough memory for it. Close other work or export "
    "fewer rows at once, then try again.";

// Output of one piece, or part of it, handed to the writer; `charge` is what it holds of the
// budget until it is written.
struct Chunk {
  std::string text;
  std::uint64_t rows = 0;
  std::uint64_t charge = 0;
};

// The bytes the exports of a process hold at once. Every export takes from it before its buffers
// grow and gives back as they shrink or are written. A request that does not fit waits, except
// one from the piece its export writes next: that piece never waits for output that waits for
// it, so when nothing else is past the total it goes past it alone. What that one piece holds past
// the total keeps no other request waiting: the others still share the total among themselves, so
// a long record slows only its own export. While it is past, the piece another export writes next
// may go past the total by head_room(): that export's pieces made ahead may hold the whole total,
// and its next piece would otherwise wait for the long record. So an export always moves, a
// record larger than the whole budget still goes, and what is held stays under the total, the
// head room and what one piece holds past the total (largest_past()). Any thread may call.
class Budget {
 public:
  explicit Budget(std::uint64_t total) : total_(total) {}
  Budget(const Budget&) = delete;
  Budget& operator=(const Budget&) = delete;

  // Adds `bytes` to what `owner` (one worker) holds once they fit; `turn()` answers whether the
  // owner's piece is the next to be written. False, taking nothing, once `stopped()`, which a
  // waiter asks again at least every 50 ms, so a cancel flag needs no wake(). Both are asked
  // under the budget's lock and must take no lock.
  bool take(std::uint64_t bytes, const void* owner, const std::function<bool()>& turn,
            const std::function<bool()>& stopped);
  // Gives back what `owner` took (none: a taker that never goes past the total).
  void give(std::uint64_t bytes, const void* owner = nullptr);
  // `owner`'s piece is written, and what it made given back, or `owner` goes away: a piece whose
  // turn comes now may go past the total. Every owner that may have gone past calls it before it
  // is freed, so that no later owner at its address inherits the past. Call it before the next
  // piece's turn comes: if `owner` makes that piece too, it may go past as soon as its turn
  // comes, and a later call would end that past while its bytes are held, counting them against
  // the others' share (what is held would then exceed the bound above).
  void turn_ended(const void* owner);
  // Makes waiters look again: a piece's turn came, or a run stopped.
  void wake();

  std::uint64_t total() const { return total_; }
  // What the next piece of an export may take past the total while another's is past it.
  std::uint64_t head_room() const { return total_ / 4; }
  std::uint64_t held() const;
  // Whether the share `owner` counts in is within the total: the others' share, or for the one
  // past the total, all that is held.
  bool within(const void* owner) const;
  // The most held at once since the budget was made.
  std::uint64_t peak() const;
  // The most one piece held past the total at once.
  std::uint64_t largest_past() const;
  // Takers waiting for room now.
  std::uint64_t waiting() const;

 private:
  void end_past();
  // Whether `bytes` may be taken now (mu_ held); sets `past` when they go past the total.
  bool fits(std::uint64_t bytes, const void* owner, const std::function<bool()>& turn,
            const std::function<bool()>& stopped, bool& past) const;
  const std::uint64_t total_;
  mutable std::mutex mu_;  // guards held_, peak_, past_owner_, past_bytes_, largest_past_, waiting_
  std::condition_variable cv_;
  std::uint64_t held_ = 0;
  std::uint64_t peak_ = 0;
  // The one let past the total, until what it took past is given back or its piece is written.
  const void* past_owner_ = nullptr;
  // What past_owner_ took past the total and still holds: not counted against the others.
  std::uint64_t past_bytes_ = 0;
  std::uint64_t largest_past_ = 0;
  std::uint64_t waiting_ = 0;
};

// What every export of the process may hold at once.
inline constexpr std::uint64_t budget_bytes = std::uint64_t{48} << 20;
// The process's budget of budget_bytes.
Budget& shared_budget();

// From this size a buffer let go is a long record's: glibc keeps freed blocks under its mapping
// threshold (which rises to 32 MiB as such blocks pass) in the arena they came from, so the
// pages of what a long record grew are handed back once it is let go (all arenas are walked:
// never after ordinary pieces). No allocator setting of the process changes for it.
inline constexpr std::size_t long_buffer_bytes = std::size_t{8} << 20;

// Worker threads all exports of the process run at once. Each thread has its own stack and may
// get an allocator arena of its own, so the address space the exports take is bounded by this,
// not by how many exports run at once; a run that finds every slot taken starts fewer threads
// (none: the calling thread does it all).
unsigned worker_slots();
// Worker threads running now, in every export.
unsigned workers_running();

// The budget a run takes from (none: the process's), and the size at which a worker hands its
// output over.
struct Bounds {
  Budget* budget = nullptr;
  std::size_t chunk_bytes = std::size_t{1} << 20;
};

// What one worker's own buffers hold of the budget, across the pieces it makes.
struct Account {
  std::uint64_t held = 0;
};

// Points an export passes where a test may hold it, with a number: a worker thread about to be
// started (its index; a throw there stands for a thread the system would not start), a piece
// about to be made (its number, on the thread that makes it), a piece made and about to be handed
// over whole (its number; a throw there stands for an allocation that fails), a chunk written
// (the bytes written so far, on the writer's thread).
// `fields`: a wide row's maker looks whether to stop, at that many fields or columns.
// `head_moved`: a piece was written whole and the next one (its number) is the head, on the
// writer's thread with the run's lock held.
enum class Stage : std::uint8_t { thread_start, piece, finish, written, fields, head_moved };
using Holds = stage_hold::Holds<Stage, 6, std::uint64_t>;
using Hold = Holds::Hold;
inline void at(Stage stage, std::uint64_t n) { Holds::at(stage, n); }

class Line;

// What the maker of one piece writes into. Only its own worker uses it.
class Sink {
 public:
  Sink(Line& line, std::size_t piece, Account& account)
      : line_(line), piece_(piece), account_(account) {}
  Sink(const Sink&) = delete;
  Sink& operator=(const Sink&) = delete;
  ~Sink();
  std::size_t piece() const { return piece_; }
  std::string& text() { return chunk_.text; }
  void add_row() { ++chunk_.rows; }
  // Takes what the text grew to from the budget, and hands the output over once it has reached
  // the chunk size; false when the run stops.
  bool spill();
  // Hands over what was made so far; false when the run stops (make nothing more then).
  bool hand_over();
  // Waits until this piece is the next to be written, before reading or making something
  // larger than a piece; false when the run stops.
  bool wait_turn();
  // On this piece's turn: hands over what was made and waits until the writer has written it
  // and let it go, so that a long row is never made while the one before it is still held.
  // False when the run stops.
  bool wait_written();
  // Sets what this worker's own buffers (the text excluded) hold of the budget to `bytes`,
  // waiting for room when that is more; call it before they grow and after they shrink. False,
  // with nothing more taken, when the run stops.
  bool cover(std::uint64_t bytes);
  // Whether this worker's share of the budget is within its total, so that it may keep its
  // buffers for its next piece; past it, they go back, or what went past would stay taken.
  bool may_keep() const;
  // Reserves the text for `bytes` in all, taken from the budget first; false when the run stops.
  bool make_room(std::size_t bytes);
  // The piece is made: what is left goes over, and the writer moves past it.
  void finish();
  // Whether the maker may stop in the middle of the piece: the run stopped, or it was cancelled
  // while nothing of the piece was handed over (so the writer writes none of it). Cheap; a wide
  // row's maker looks at it every few thousand fields, so that a cancel is answered within one
  // row of millions of them.
  bool stopping() const;
  // Drops what was made of the piece and not handed over (after stopping()), so that none of
  // it is written.
  void drop();

 private:
  bool charge_text();
  Line& line_;
  std::size_t piece_;
  Account& account_;
  Chunk chunk_;
  bool handed_ = false;  // some of the piece was handed over
};

// How often a wide row's maker looks at Sink::stopping(): every this many fields.
inline constexpr std::size_t stop_every = 4096;
// At field `i` of a row: whether to stop making it (see Sink::stopping()).
inline bool stop_at(std::size_t i, const Sink& sink);

// The run's shared state; see run().
class Line {
 public:
  Line(unsigned workers, Bounds bounds, const std::atomic<bool>& cancel,
       std::function<std::expected<void, std::string>(Chunk&)> write)
      : workers_(workers),
        bounds_(bounds),
        budget_(bounds.budget != nullptr ? *bounds.budget : shared_budget()),
        cancel_(cancel),
        write_(std::move(write)) {}
  Line(const Line&) = delete;
  Line& operator=(const Line&) = delete;
  // Gives back what unwritten chunks hold.
  ~Line();
  // Gives back what unwritten chunks hold, as their makers'; call it with no worker left, while
  // the makers' accounts are still there.
  void give_back_unwritten();

  // Worker side: the next piece to make, cut by `cut` under the lock (false: none left), once
  // fewer than two per worker are unwritten. False when there is nothing more to make.
  bool take(const std::function<bool()>& cut, std::size_t& piece);
  // Hands `chunk` of `piece`, made by `owner`, to the writer; false when the run stopped.
  bool give(std::size_t piece, Chunk chunk, bool last, const void* owner);
  void fail(std::size_t piece, std::string error);
  // A worker failed with no piece of its own: the run fails once what was cut before is written.
  void fail_uncut(std::string error);
  // A worker's throw, working on `piece` (none: between pieces), ends the run. Never throws: with
  // no memory left even for the sentence, the one made when the run began is used.
  void fail_thrown(std::optional<std::size_t> piece, std::exception_ptr e) noexcept;
  // The same for a thread's guard, which hands over its sentence.
  void fail_sentence(const char* sentence) noexcept;
  bool wait_turn(std::size_t piece);
  // Waits until the head piece `piece` has nothing handed over left to write; false when the
  // run stopped.
  bool wait_written(std::size_t piece);
  // Takes `bytes` of the budget for `owner`, working on `piece`; false when the run stopped.
  bool take_budget(std::uint64_t bytes, const void* owner, std::size_t piece);
  Budget& budget() { return budget_; }
  const Bounds& bounds() const { return bounds_; }

  // Writer side: writes every piece in order; answers whether it was cancelled (between pieces:
  // a piece begun is written to its end), or the first error (a piece's, the cutter's or the
  // writer's).
  std::expected<bool, std::string> drain();
  void stop();
  // With no worker thread: the calling thread cuts, makes and writes.
  bool inline_mode() const { return inline_; }
  bool stopped() const { return stopped_.load(); }
  bool cancelled() const { return cancel_.load(std::memory_order_relaxed); }
  void set_inline() { inline_ = true; }
  bool write_now(Chunk& chunk);
  std::optional<std::string>& inline_error() { return inline_error_; }

 private:
  struct Slot {
    std::deque<Chunk> chunks;
    const void* owner = nullptr;  // the worker that made it
    bool done = false;
    std::optional<std::string> error;
  };
  unsigned workers_;
  Bounds bounds_;
  Budget& budget_;
  const std::atomic<bool>& cancel_;
  std::function<std::expected<void, std::string>(Chunk&)> write_;
  bool inline_ = false;
  std::optional<std::string> inline_error_;
  std::string spare_no_memory_{no_memory_text};  // guarded by mu_
  std::mutex mu_;  // guards slots_, next_, writing_, cut_all_, cut_error_, and the writes of head_,
                   // stopped_
  std::condition_variable cv_;
  std::deque<Slot> slots_;  // pieces [head_, next_)
  // Read without the lock by the budget's waiters.
  std::atomic<std::size_t> head_ = 0;
  std::atomic<bool> stopped_ = false;
  std::size_t next_ = 0;
  bool writing_ = false;  // the writer holds a chunk of the head piece
  bool cut_all_ = false;
  std::optional<std::string> cut_error_;
};

// Past `fields` fields of a row: whether to stop making it.
inline bool stop_now(std::uint64_t fields, const Sink& sink) {
  at(Stage::fields, fields);
  return sink.stopping();
}
inline bool stop_at(std::size_t i, const Sink& sink) {
  return i % stop_every == stop_every - 1 && stop_now(i + 1, sink);
}

// A sentence for an exception that ended a piece or the writer.
std::string failure_text(std::exception_ptr e);

namespace detail {
bool take_slot();
void give_slot();
}  // namespace detail

// One of the process's worker slots (see worker_slots()), held by every export worker and helper
// thread: given back as whatever holds it goes, the thread's end, or its body destroyed unrun
// when the thread did not start.
class WorkerSlot {
 public:
  // A slot, or an empty holder when every slot is taken.
  static WorkerSlot take() { return WorkerSlot(detail::take_slot()); }
  WorkerSlot(WorkerSlot&& o) noexcept : held_(std::exchange(o.held_, false)) {}
  WorkerSlot& operator=(WorkerSlot&&) = delete;
  WorkerSlot(const WorkerSlot&) = delete;
  WorkerSlot& operator=(const WorkerSlot&) = delete;
  ~WorkerSlot() {
    if (held_) {
      detail::give_slot();
    }
  }
  explicit operator bool() const { return held_; }

 private:
  explicit WorkerSlot(bool held) : held_(held) {}
  bool held_;
};

namespace detail {
// What one piece the calling thread makes ended as, in inline mode: none when all are cut.
using InlinePiece = std::optional<std::expected<void, std::string>>;
// run()'s untyped half: starts up to `workers` threads, each taking a process-wide slot and
// running `work(w)`, and drains the line; with none started, calls `next(piece, sink)` for pieces
// 0, 1, … on the calling thread.
std::expected<bool, std::string> run_line(
    Line& line, unsigned workers, const std::atomic<bool>& cancel, Account& first,
    const std::function<void(unsigned)>& work,
    const std::function<InlinePiece(std::size_t, Sink&)>& next);
}  // namespace detail

// Runs an export: `cut()` gives the next piece's description (none: all are cut), called in
// order under the run's lock; `make(piece, worker, sink)` makes it on worker `worker` (an index
// below `workers` for per-worker state) into `sink`, calling sink.spill() as output grows;
// `write(chunk)` writes each chunk in order on the calling thread. Answers whether it was
// cancelled, or the first error. A cancel stops the run between pieces, so what was written is
// whole pieces, each made to its end (and so checked whole). With one worker, or when no thread
// starts, the calling thread does it all.
template <class Desc>
std::expected<bool, std::string> run(
    unsigned workers, const std::atomic<bool>& cancel, Bounds bounds,
    const std::function<std::optional<Desc>()>& cut,
    const std::function<std::expected<void, std::string>(const Desc&, unsigned, Sink&)>& make,
    std::function<std::expected<void, std::string>(Chunk&)> write) {
  workers = std::max(1u, workers);
  Line line(workers, bounds, cancel, std::move(write));
  std::vector<Account> accounts(workers);
  // What the workers' own buffers and their unwritten chunks still hold goes back when the run
  // ends, on every way out, and no account stays the one past the total once it is freed.
  struct Accounts {
    Line& line;
    std::vector<Account>& all;
    ~Accounts() {
      line.give_back_unwritten();
      for (auto& a : all) {
        line.budget().give(std::exchange(a.held, 0), &a);
        line.budget().turn_ended(&a);
      }
    }
  } give_back{line, accounts};
  auto make_one = [&](const Desc& d, unsigned w, Sink& sink) -> std::expected<void, std::string> {
    try {
      at(Stage::piece, sink.piece());
      return make(d, w, sink);
    } catch (...) {
      return std::unexpected(failure_text(std::current_exception()));
    }
  };
  auto work = [&](unsigned w) {
    std::optional<std::size_t> piece;
    // A throw anywhere here (an allocation in take() or finish() included) fails the export
    // with a sentence; it must not end the process.
    try {
      for (;;) {
        piece.reset();
        std::optional<Desc> d;
        std::size_t k = 0;
        if (!line.take(
                [&] {
                  d = cut();
                  return d.has_value();
                },
                k)) {
          return;
        }
        piece = k;
        Sink sink(line, k, accounts[w]);
        auto made = make_one(*d, w, sink);
        if (!made) {
          line.fail(k, std::move(made.error()));
        } else {
          at(Stage::finish, k);
          sink.finish();
        }
      }
    } catch (...) {
      line.fail_thrown(piece, std::current_exception());
    }
  };
  auto next = [&](std::size_t /*piece*/, Sink& sink) -> detail::InlinePiece {
    std::optional<Desc> d = cut();
    if (!d) {
      return std::nullopt;
    }
    return make_one(*d, 0, sink);
  };
  return detail::run_line(line, workers, cancel, accounts[0], work, next);
}

// ---- what an export writes ----

// Ascending numbers (records, lines) walked without a list: a range, the members of a match set
// within a range (shifted by `offset`: data rows to records), or a sorted list the page sent.
// Numbers marked deleted are left out of a range or a set, not out of a list (the page named
// them).
class Selection {
 public:
  static Selection range(std::uint64_t lo, std::uint64_t hi);
  static Selection of_set(const Roaring64Map& set, std::uint64_t lo, std::uint64_t hi,
                          std::uint64_t offset);
  static Selection listed(std::vector<std::uint64_t> sorted);
  // Leaves out `deleted` (which must outlive the selection).
  Selection& without(const std::unordered_set<std::uint64_t>& deleted);

  bool contains(std::uint64_t n) const;
  // The first selected number at or after `from`.
  std::optional<std::uint64_t> first_from(std::uint64_t from) const;
  // How many numbers are selected.
  std::uint64_t count() const;
  // `visit(n)` for each selected number in [from, to), ascending, until it answers false.
  template <class F>
  void each(std::uint64_t from, std::uint64_t to, F&& visit) const {
    from = std::max(from, lo_);
    to = std::min(to, hi_);
    if (from >= to) {
      return;
    }
    auto keep = [&](std::uint64_t n) { return deleted_ == nullptr || !deleted_->contains(n); };
    switch (kind_) {
      case Kind::range:
        for (std::uint64_t n = from; n < to; ++n) {
          if (keep(n) && !visit(n)) {
            return;
          }
        }
        return;
      case Kind::set: {
        auto it = set_->begin();
        if (!it.move(from - offset_)) {
          return;
        }
        for (const auto end = set_->end(); it != end; ++it) {
          const std::uint64_t n = *it + offset_;
          if (n >= to) {
            return;
          }
          if (keep(n) && !visit(n)) {
            return;
          }
        }
        return;
      }
      case Kind::list:
        for (auto it = std::lower_bound(list_.begin(), list_.end(), from);
             it != list_.end() && *it < to; ++it) {
          if (!visit(*it)) {
            return;
          }
        }
        return;
    }
  }

 private:
  enum class Kind : std::uint8_t { range, set, list };
  Kind kind_ = Kind::range;
  std::uint64_t lo_ = 0;
  std::uint64_t hi_ = 0;  // exclusive
  const Roaring64Map* set_ = nullptr;
  std::uint64_t offset_ = 0;
  std::vector<std::uint64_t> list_;
  const std::unordered_set<std::uint64_t>* deleted_ = nullptr;
};

// ---- what a pass read ----

// Checks the bytes a pass reads against its index's digests (`pieces`, which cover the file's
// indexed size), as they pass: fed runs of bytes in file order from any offset, it reads the
// rest of each digest piece a run covers only in part (before its start, after its end) from
// `fd`, so that every piece a byte was read from is checked whole. One worker's.
class ReadCheck {
 public:
  ReadCheck(const std::vector<table_scan::Piece>& pieces, int fd) : pieces_(pieces), fd_(fd) {}
  // Bytes [pos, pos + n) just read: they continue the run when `pos` is where it stopped, else
  // the run ends there and a new one starts.
  void feed(std::uint64_t pos, const char* data, std::size_t n);
  // Ends the run; whether every byte fed so far was the index's.
  bool finish();
  bool failed() const { return walk_.differs(); }

 private:
  void start(std::uint64_t pos);
  void close();
  bool read_into_digest(std::uint64_t from, std::uint64_t to);
  const std::vector<table_scan::Piece>& pieces_;
  int fd_;
  bool open_ = false;
  table_scan::PieceWalk walk_;  // its position is where the run goes on
  std::vector<char> buf_;
};

}  // namespace nebrix::export_pipeline

namespace nebrix::export_pipeline {

// The whole-file copy: the `size` indexed bytes of `fd` in pieces of about `piece_bytes`, cut at
// the digests' own cuts, read by `workers`, each checked against its digest, and handed to
// `write` in order. It runs to its end: a copy has no rows to stop between. Fails with
// table_files::export_refused_text when what was read is not the index's bytes.
std::expected<void, std::string> copy_checked(
    int fd, const std::vector<table_scan::Piece>& pieces, std::uint64_t size, unsigned workers,
    std::uint64_t piece_bytes, std::function<std::expected<void, std::string>(Chunk&)> write);

// A "progress" message goes to the page at each multiple of this many rows written.
inline constexpr std::uint64_t progress_rows = 5000;

// The rows and bytes a streamed export wrote so far.
struct Tally {
  std::uint64_t rows = 0;
  std::uint64_t bytes = 0;
};

// The `write` of run() for every streamed text export: each chunk through `out` ("Write failed:
// "), counted in `tally`, told to `writeback`, a "progress" message at each multiple of
// progress_rows however many rows a chunk brings, and Stage::written passed. All of it must
// outlive the run.
std::function<std::expected<void, std::string>(Chunk&)> chunk_writer(
    table_save::Writer& out, staged_file::EarlyWriteback& writeback,
    const runtime::Channel& channel, std::uint64_t rows_total, Tally& tally);

// The end of every streamed text export, run to its end or stopped: once no read is left, the
// rows are the file's only while it is still the one `file`'s index numbers (else
// table_files::export_refused_text); then what `out` buffers is written ("Flush failed: "), the
// staged file synced ("Flush failed: ") and moved to `target` (table_files::placing_failed_lead),
// so the rows written so far stand there whole. `writeback` is stopped before the file closes. On
// any failure the temporary goes and what was at `target` stays as it was.
template <class File>
std::expected<void, std::string> land(const File& file, table_save::Writer& out,
                                      std::optional<staged_file::EarlyWriteback>& writeback,
                                      staged_file::StagedFile& staged,
                                      const std::filesystem::path& target) {
  auto give_up = [&](std::string why) -> std::expected<void, std::string> {
    writeback.reset();
    staged.discard();
    return std::unexpected(std::move(why));
  };
  if (auto current = table_files::index_current(file); !current) {
    return give_up(std::string(table_files::export_refused_text));
  }
  if (!out.flush()) {
    return give_up("Flush failed: " + out.error_text());
  }
  writeback.reset();
  if (auto synced = staged.sync(); !synced) {
    return give_up("Flush failed: " + synced.error());
  }
  if (auto placed = staged.commit_created(target); !placed) {
    return std::unexpected(std::string(table_files::placing_failed_lead) + placed.error());
  }
  return {};
}

}  // namespace nebrix::export_pipeline
