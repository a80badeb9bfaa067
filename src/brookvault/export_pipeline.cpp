#include "brookvault/export_pipeline.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <new>
#include <string_view>
#include <thread>

#include <malloc.h>

#include "brookvault/table_files.hpp"
#include "platform/runtime/thread_guard.hpp"

namespace nebrix::export_pipeline {

std::string failure_text(std::exception_ptr e) {
  try {
    std::rethrow_exception(std::move(e));
  } catch (const std::bad_alloc&) {
    return std::string(no_memory_text);
  } catch (const std::exception& x) {
    return std::string("Could not write the export: ") + x.what();
  } catch (...) {
    return "Could not write the export: a worker failed.";
  }
}

// ---- Budget ----

bool Budget::take(std::uint64_t bytes, const void* owner, const std::function<bool()>& turn,
                  const std::function<bool()>& stopped) {
  if (bytes == 0) {
    return true;
  }
  std::unique_lock lock(mu_);
  bool past = false;
  bool waited = false;
  // Looked at again now and then, not only when woken: a cancel that stops a taker is a flag its
  // setter raises without waking the budget.
  while (!fits(bytes, owner, turn, stopped, past)) {
    if (!waited) {
      waited = true;
      ++waiting_;
    }
    cv_.wait_for(lock, std::chrono::milliseconds(50));
  }
  if (waited) {
    --waiting_;
  }
  if (stopped()) {
    return false;
  }
  held_ += bytes;
  peak_ = std::max(peak_, held_);
  if (past) {
    past_owner_ = owner;
    past_bytes_ += bytes;
    largest_past_ = std::max(largest_past_, past_bytes_);
  }
  return true;
}

bool Budget::fits(std::uint64_t bytes, const void* owner, const std::function<bool()>& turn,
                  const std::function<bool()>& stopped, bool& past) const {
  if (stopped()) {
    return true;
  }
  // The one past the total goes on past it: what it takes is never the others' room.
  if (past_owner_ != nullptr && past_owner_ == owner && turn()) {
    past = true;
    return true;
  }
  // held_ - past_bytes_: what the others share.
  const std::uint64_t shared = held_ - past_bytes_;
  if (shared + bytes <= total_) {
    return true;
  }
  if (!turn()) {
    return false;
  }
  if (past_owner_ == nullptr) {
    past = true;
    return true;
  }
  // Another export's piece is past the total: this export's next piece may go past it by the
  // head room, or it would wait for that long record while its own pieces made ahead hold the
  // total.
  return shared + bytes <= total_ + head_room();
}

void Budget::end_past() {
  past_owner_ = nullptr;
  past_bytes_ = 0;
}

void Budget::give(std::uint64_t bytes, const void* owner) {
  if (bytes == 0) {
    return;
  }
  {
    const std::scoped_lock lock(mu_);
    held_ -= std::min(held_, bytes);
    // What the one past gives back leaves its share past the total first: the others' share
    // never grows by it.
    if (owner != nullptr && owner == past_owner_) {
      past_bytes_ -= std::min(past_bytes_, bytes);
    }
    past_bytes_ = std::min(past_bytes_, held_);
    if (held_ <= total_ || past_bytes_ == 0) {
      end_past();
    }
  }
  cv_.notify_all();
}

void Budget::turn_ended(const void* owner) {
  {
    const std::scoped_lock lock(mu_);
    if (past_owner_ != owner) {
      return;
    }
    end_past();
  }
  cv_.notify_all();
}

void Budget::wake() {
  // Taken and left, so that a waiter between its look and its sleep cannot miss the change.
  {
    const std::scoped_lock lock(mu_);
  }
  cv_.notify_all();
}

std::uint64_t Budget::held() const {
  const std::scoped_lock lock(mu_);
  return held_;
}

bool Budget::within(const void* owner) const {
  const std::scoped_lock lock(mu_);
  return (owner == past_owner_ ? held_ : held_ - past_bytes_) <= total_;
}

std::uint64_t Budget::peak() const {
  const std::scoped_lock lock(mu_);
  return peak_;
}

std::uint64_t Budget::waiting() const {
  const std::scoped_lock lock(mu_);
  return waiting_;
}

std::uint64_t Budget::largest_past() const {
  const std::scoped_lock lock(mu_);
  return largest_past_;
}

Budget& shared_budget() {
  static Budget budget(budget_bytes);
  return budget;
}

namespace {

// The one place an export hands freed memory back: after a long chunk was let go.
void long_buffers_freed() { malloc_trim(0); }

}  // namespace

// ---- worker slots ----

namespace {
std::atomic<unsigned> running_workers{0};
}  // namespace

unsigned worker_slots() {
  static const unsigned slots = std::max(2u, runtime::core_count());
  return slots;
}

unsigned workers_running() { return running_workers.load(); }

namespace detail {
bool take_slot() {
  unsigned n = running_workers.load();
  do {
    if (n >= worker_slots()) {
      return false;
    }
  } while (!running_workers.compare_exchange_weak(n, n + 1));
  return true;
}

void give_slot() { running_workers.fetch_sub(1); }

namespace {
// `e`'s sentence, or `spare` (made before the run) when there is no memory left to word it.
std::string failure_or(std::exception_ptr e, std::string& spare) noexcept {
  try {
    return failure_text(std::move(e));
  } catch (...) {
    return std::move(spare);
  }
}

// No worker thread: one piece at a time, each chunk written as soon as it is handed over.
std::expected<bool, std::string> run_inline(
    Line& line, const std::atomic<bool>& cancel, Account& account,
    const std::function<InlinePiece(std::size_t, Sink&)>& next) {
  line.set_inline();
  for (std::size_t piece = 0;; ++piece) {
    if (cancel.load(std::memory_order_relaxed)) {
      return true;
    }
    Sink sink(line, piece, account);
    InlinePiece made = next(piece, sink);
    if (!made) {
      return false;
    }
    if (line.inline_error()) {
      return std::unexpected(std::move(*line.inline_error()));
    }
    if (!*made) {
      return std::unexpected(std::move(made->error()));
    }
    at(Stage::finish, piece);
    sink.finish();
    if (line.inline_error()) {
      return std::unexpected(std::move(*line.inline_error()));
    }
    if (cancel.load(std::memory_order_relaxed)) {
      return true;
    }
  }
}
}  // namespace

std::expected<bool, std::string> run_line(
    Line& line, unsigned workers, const std::atomic<bool>& cancel, Account& first,
    const std::function<void(unsigned)>& work,
    const std::function<InlinePiece(std::size_t, Sink&)>& next) {
  // Made before anything can fail, so that answering a failed allocation allocates nothing.
  std::string spare(no_memory_text);
  {
    // Stops and joins the workers on every way out of this block, a throw included.
    struct Pool {
      Line& line;
      std::vector<runtime::Thread> threads;
      ~Pool() {
        line.stop();
        threads.clear();
      }
    } pool{line, {}};
    if (workers > 1) {
      try {
        pool.threads.reserve(workers);
        for (unsigned t = 0; t < workers; ++t) {
          WorkerSlot held = WorkerSlot::take();
          if (!held) {
            break;  // every slot is taken: those started share the pieces
          }
          at(Stage::thread_start, t);
          // The slot goes with the body: back as the thread ends, or at once if it never starts.
          auto started = runtime::start_thread(
              "export", runtime::failed_sentence, [&work, t, held = std::move(held)] { work(t); },
              [&line](const char* sentence) noexcept { line.fail_sentence(sentence); });
          if (!started) {
            break;  // fewer threads than asked for: those started share the pieces
          }
          pool.threads.push_back(std::move(*started));
        }
      } catch (...) {  // NOLINT(bugprone-empty-catch): handled by going on with fewer threads
        // A start that threw (the slot went back with its holder): those started share the
        // pieces, or the calling thread does them all.
      }
    }
    if (!pool.threads.empty()) {
      try {
        return line.drain();
      } catch (...) {
        return std::unexpected(failure_or(std::current_exception(), spare));
      }
    }
  }
  try {
    return run_inline(line, cancel, first, next);
  } catch (...) {
    return std::unexpected(failure_or(std::current_exception(), spare));
  }
}
}  // namespace detail

// ---- Sink ----

Sink::~Sink() { line_.budget().give(std::exchange(chunk_.charge, 0), &account_); }

bool Sink::charge_text() {
  const std::uint64_t cap = chunk_.text.capacity();
  if (cap <= chunk_.charge) {
    return true;
  }
  if (!line_.take_budget(cap - chunk_.charge, &account_, piece_)) {
    return false;
  }
  chunk_.charge = cap;
  return true;
}

bool Sink::spill() {
  if (!charge_text()) {
    return false;
  }
  return chunk_.text.size() < line_.bounds().chunk_bytes || hand_over();
}

bool Sink::hand_over() {
  if (line_.inline_mode()) {
    handed_ = handed_ || !chunk_.text.empty() || chunk_.rows > 0;
    const bool ok = line_.write_now(chunk_);
    line_.budget().give(std::exchange(chunk_.charge, 0), &account_);
    chunk_ = Chunk();
    return ok;
  }
  if (chunk_.text.empty() && chunk_.rows == 0) {
    return true;
  }
  if (!charge_text()) {
    return false;
  }
  handed_ = true;
  return line_.give(piece_, std::exchange(chunk_, Chunk()), false, &account_);
}

bool Sink::stopping() const {
  return (!line_.inline_mode() && line_.stopped()) || (!handed_ && line_.cancelled());
}

void Sink::drop() {
  chunk_.text.clear();
  chunk_.rows = 0;
}

bool Sink::wait_turn() {
  if (line_.inline_mode()) {
    return !line_.inline_error();
  }
  return line_.wait_turn(piece_);
}

bool Sink::wait_written() {
  if (!hand_over()) {
    return false;
  }
  if (line_.inline_mode()) {
    return !line_.inline_error();  // handed over is written
  }
  return line_.wait_written(piece_);
}

bool Sink::cover(std::uint64_t bytes) {
  if (bytes > account_.held) {
    if (!line_.take_budget(bytes - account_.held, &account_, piece_)) {
      return false;
    }
  } else {
    line_.budget().give(account_.held - bytes, &account_);
  }
  account_.held = bytes;
  return true;
}

bool Sink::may_keep() const { return line_.budget().within(&account_); }

bool Sink::make_room(std::size_t bytes) {
  if (bytes > chunk_.charge) {
    if (!line_.take_budget(bytes - chunk_.charge, &account_, piece_)) {
      return false;
    }
    chunk_.charge = bytes;
  }
  chunk_.text.reserve(bytes);
  return charge_text();
}

void Sink::finish() {
  if (line_.inline_mode()) {
    if (!chunk_.text.empty() || chunk_.rows > 0) {
      (void)line_.write_now(chunk_);
    }
    line_.budget().give(std::exchange(chunk_.charge, 0), &account_);
    chunk_ = Chunk();
    line_.budget().turn_ended(&account_);
    return;
  }
  if (!charge_text()) {
    return;  // stopped: nothing more is written
  }
  line_.give(piece_, std::exchange(chunk_, Chunk()), true, &account_);
}

// ---- Line ----

Line::~Line() { give_back_unwritten(); }

void Line::give_back_unwritten() {
  // A run that stopped with chunks unwritten (a cancel, a failed write): they go back as their
  // maker's, so that the one past the total leaves its share past it.
  for (auto& s : slots_) {
    for (auto& c : s.chunks) {
      budget_.give(std::exchange(c.charge, 0), s.owner);
    }
    s.chunks.clear();
  }
}

bool Line::take(const std::function<bool()>& cut, std::size_t& piece) {
  std::unique_lock lock(mu_);
  cv_.wait(lock, [&] { return stopped_ || cut_all_ || next_ < head_ + std::size_t{2} * workers_; });
  if (stopped_ || cut_all_) {
    return false;
  }
  bool more = false;
  try {
    more = cut();
  } catch (...) {
    cut_error_ = failure_text(std::current_exception());
  }
  if (!more) {
    cut_all_ = true;
    cv_.notify_all();
    return false;
  }
  // The slot first: a throw here leaves the line as it was.
  slots_.emplace_back();
  piece = next_++;
  return true;
}

bool Line::give(std::size_t piece, Chunk chunk, bool last, const void* owner) {
  std::unique_lock lock(mu_);
  if (stopped_) {
    lock.unlock();
    budget_.give(chunk.charge, owner);
    return false;
  }
  Slot& s = slots_[piece - head_];
  if (!chunk.text.empty() || chunk.rows > 0) {
    s.chunks.push_back(std::move(chunk));
  } else {
    budget_.give(std::exchange(chunk.charge, 0), owner);
  }
  s.done = last;
  s.owner = owner;
  cv_.notify_all();
  return true;
}

void Line::fail(std::size_t piece, std::string error) {
  const std::scoped_lock lock(mu_);
  if (piece >= head_ && piece < next_) {
    Slot& s = slots_[piece - head_];
    s.error = std::move(error);
    s.done = true;
  }
  cv_.notify_all();
}

void Line::fail_uncut(std::string error) {
  const std::scoped_lock lock(mu_);
  if (!cut_error_) {
    cut_error_ = std::move(error);
  }
  cut_all_ = true;
  cv_.notify_all();
}

void Line::fail_thrown(std::optional<std::size_t> piece, std::exception_ptr e) noexcept {
  std::string text;
  try {
    text = failure_text(std::move(e));
  } catch (...) {
    const std::scoped_lock lock(mu_);
    text.swap(spare_no_memory_);
  }
  if (piece) {
    fail(*piece, std::move(text));
  } else {
    fail_uncut(std::move(text));
  }
}

void Line::fail_sentence(const char* sentence) noexcept {
  std::string text;
  try {
    text = sentence;
  } catch (...) {
    const std::scoped_lock lock(mu_);
    text.swap(spare_no_memory_);
  }
  fail_uncut(std::move(text));
}

bool Line::wait_turn(std::size_t piece) {
  std::unique_lock lock(mu_);
  cv_.wait(lock, [&] { return stopped_ || piece == head_; });
  return !stopped_;
}

bool Line::wait_written(std::size_t piece) {
  std::unique_lock lock(mu_);
  cv_.wait(lock, [&] {
    return stopped_ || (piece == head_ && !writing_ && slots_.front().chunks.empty());
  });
  return !stopped_;
}

bool Line::take_budget(std::uint64_t bytes, const void* owner, std::size_t piece) {
  return budget_.take(
      bytes, owner, [this, piece] { return inline_ || head_.load() == piece; },
      // With no worker thread the run was stopped before the calling thread took it over. A
      // cancel is no stop here: the writer ends the run between pieces, and a piece it began
      // must be made to its end.
      [this] { return stopped_.load() && !inline_; });
}

void Line::stop() {
  {
    const std::scoped_lock lock(mu_);
    stopped_ = true;
  }
  cv_.notify_all();
  budget_.wake();
}

std::expected<bool, std::string> Line::drain() {
  // What a chunk holds of the budget goes back once it is written, or on a throw.
  struct Written {
    Budget& budget;
    std::uint64_t charge = 0;
    const void* owner = nullptr;
    ~Written() { budget.give(charge, owner); }
  };
  // Whether some of the head piece is written: a cancel then waits for the piece's end, so what
  // stays is whole pieces, each checked against the index to its last byte.
  bool begun = false;
  for (;;) {
    Chunk chunk;
    const void* maker = nullptr;
    {
      std::unique_lock lock(mu_);
      for (;;) {
        if (!begun && cancel_.load(std::memory_order_relaxed)) {
          return true;
        }
        if (slots_.empty()) {
          if (cut_all_) {
            if (cut_error_) {
              return std::unexpected(*cut_error_);
            }
            return false;
          }
        } else {
          Slot& front = slots_.front();
          if (!front.chunks.empty()) {
            chunk = std::move(front.chunks.front());
            front.chunks.pop_front();
            maker = front.owner;
            begun = true;
            writing_ = true;
            break;
          }
          if (front.error) {
            return std::unexpected(*front.error);
          }
          if (front.done) {
            // Written whole: its maker's turn ends only now, with its chunks given back, and
            // before the head moves. Its maker may make the next piece too: once that one is the
            // head it may go past the total, and a turn ended after that would end the new
            // piece's past, counting what it holds past the total against the others' share.
            budget_.turn_ended(front.owner);
            slots_.pop_front();
            ++head_;
            begun = false;
            at(Stage::head_moved, head_);
            cv_.notify_all();
            budget_.wake();
            continue;
          }
        }
        // Woken by a worker, or to look at the cancel flag again.
        cv_.wait_for(lock, std::chrono::milliseconds(50));
      }
    }
    {
      const Written written{budget_, std::exchange(chunk.charge, 0), maker};
      cv_.notify_all();
      if (auto w = write_(chunk); !w) {
        return std::unexpected(w.error());
      }
    }
    if (chunk.text.capacity() >= long_buffer_bytes) {
      chunk = Chunk();
      long_buffers_freed();
    }
    {
      const std::scoped_lock lock(mu_);
      writing_ = false;
    }
    cv_.notify_all();
  }
}

bool Line::write_now(Chunk& chunk) {
  // A cancel is looked at between pieces only (see run()), as in drain().
  if (inline_error_) {
    return false;
  }
  try {
    if (auto w = write_(chunk); !w) {
      inline_error_ = w.error();
      return false;
    }
  } catch (...) {
    inline_error_ = failure_text(std::current_exception());
    return false;
  }
  return true;
}

// ---- Selection ----

Selection Selection::range(std::uint64_t lo, std::uint64_t hi) {
  Selection s;
  s.kind_ = Kind::range;
  s.lo_ = lo;
  s.hi_ = std::max(lo, hi);
  return s;
}

Selection Selection::of_set(const Roaring64Map& set, std::uint64_t lo, std::uint64_t hi,
                            std::uint64_t offset) {
  Selection s = range(lo, hi);
  s.kind_ = Kind::set;
  s.set_ = &set;
  s.offset_ = offset;
  return s;
}

Selection Selection::listed(std::vector<std::uint64_t> sorted) {
  Selection s;
  s.kind_ = Kind::list;
  s.list_ = std::move(sorted);
  s.lo_ = 0;
  s.hi_ = s.list_.empty() ? 0 : s.list_.back() + 1;
  return s;
}

Selection& Selection::without(const std::unordered_set<std::uint64_t>& deleted) {
  if (kind_ != Kind::list && !deleted.empty()) {
    deleted_ = &deleted;
  }
  return *this;
}

bool Selection::contains(std::uint64_t n) const {
  if (n < lo_ || n >= hi_ || (deleted_ != nullptr && deleted_->contains(n))) {
    return false;
  }
  switch (kind_) {
    case Kind::range:
      return true;
    case Kind::set:
      return n >= offset_ && set_->contains(n - offset_);
    case Kind::list:
      return std::binary_search(list_.begin(), list_.end(), n);
  }
  return false;
}

std::optional<std::uint64_t> Selection::first_from(std::uint64_t from) const {
  std::optional<std::uint64_t> found;
  each(from, hi_, [&](std::uint64_t n) {
    found = n;
    return false;
  });
  return found;
}

std::uint64_t Selection::count() const {
  std::uint64_t n = 0;
  switch (kind_) {
    case Kind::range:
      n = hi_ - lo_;
      break;
    case Kind::set:
      if (hi_ > lo_) {
        const std::uint64_t a = lo_ - std::min(lo_, offset_);
        const std::uint64_t b = hi_ - std::min(hi_, offset_);
        n = (b == 0 ? 0 : set_->rank(b - 1)) - (a == 0 ? 0 : set_->rank(a - 1));
      }
      break;
    case Kind::list:
      return list_.size();
  }
  if (deleted_ != nullptr) {
    for (const std::uint64_t d : *deleted_) {
      if (d >= lo_ && d < hi_ &&
          (kind_ == Kind::range || (d >= offset_ && set_->contains(d - offset_)))) {
        --n;
      }
    }
  }
  return n;
}

// ---- ReadCheck ----

bool ReadCheck::read_into_digest(std::uint64_t from, std::uint64_t to) {
  if (buf_.empty()) {
    buf_.resize(std::size_t{256} << 10);
  }
  // false when unreadable, or when the file ends before its index does
  return table_scan::read_span(fd_, from, to, buf_, [this](const char* data, std::size_t n) {
    walk_.feed(pieces_, data, n);
  });
}

void ReadCheck::start(std::uint64_t pos) {
  auto it = std::upper_bound(pieces_.begin(), pieces_.end(), pos,
                             [](std::uint64_t p, const table_scan::Piece& x) { return p < x.end; });
  if (it == pieces_.end()) {
    walk_.fail();  // bytes past the indexed end
    return;
  }
  walk_.start_at(pieces_, static_cast<std::size_t>(it - pieces_.begin()));
  open_ = true;
  if (!read_into_digest(walk_.position(), pos)) {
    walk_.fail();
  }
}

void ReadCheck::feed(std::uint64_t pos, const char* data, std::size_t n) {
  if (walk_.differs() || n == 0) {
    return;
  }
  if (open_ && pos != walk_.position()) {
    close();
  }
  if (!open_) {
    start(pos);
  }
  walk_.feed(pieces_, data, n);
}

void ReadCheck::close() {
  const std::size_t piece = walk_.next();
  if (open_ && !walk_.differs() && piece < pieces_.size()) {
    const std::uint64_t begin = piece == 0 ? 0 : pieces_[piece - 1].end;
    // A run that ended on a piece's end left nothing open.
    if (walk_.position() > begin && !read_into_digest(walk_.position(), pieces_[piece].end)) {
      walk_.fail();
    }
  }
  open_ = false;
}

bool ReadCheck::finish() {
  close();
  return !walk_.differs();
}

}  // namespace nebrix::export_pipeline

namespace nebrix::export_pipeline {

std::function<std::expected<void, std::string>(Chunk&)> chunk_writer(
    table_save::Writer& out, staged_file::EarlyWriteback& writeback,
    const runtime::Channel& channel, std::uint64_t rows_total, Tally& tally) {
  return [&out, &writeback, &channel, rows_total,
          &tally](Chunk& c) -> std::expected<void, std::string> {
    if (!out.put(c.text)) {
      return std::unexpected("Write failed: " + out.error_text());
    }
    const std::uint64_t before = tally.rows;
    tally.rows += c.rows;
    tally.bytes += c.text.size();
    writeback.written(tally.bytes);
    for (std::uint64_t n = (before / progress_rows + 1) * progress_rows; n <= tally.rows;
         n += progress_rows) {
      channel.send(Json{{"type", "progress"}, {"rowsWritten", n}, {"rowsTotal", rows_total}});
    }
    at(Stage::written, tally.bytes);
    return {};
  };
}

std::expected<void, std::string> copy_checked(
    int fd, const std::vector<table_scan::Piece>& pieces, std::uint64_t size, unsigned workers,
    std::uint64_t piece_bytes, std::function<std::expected<void, std::string>(Chunk&)> write) {
  const std::string refused(table_files::export_refused_text);
  if (!table_scan::covers(pieces, size)) {
    return std::unexpected(refused);
  }
  struct Range {
    std::uint64_t begin = 0;
    std::uint64_t end = 0;
  };
  std::size_t next = 0;
  std::uint64_t at = 0;
  std::vector<std::optional<ReadCheck>> checks(std::max(1u, workers));
  const std::atomic<bool> never{false};
  auto ran = run<Range>(
      workers, never, Bounds{},
      [&]() -> std::optional<Range> {
        if (at >= size || next >= pieces.size()) {
          return std::nullopt;
        }
        const std::uint64_t begin = at;
        while (next + 1 < pieces.size() && pieces[next].end < begin + piece_bytes) {
          ++next;
        }
        at = pieces[next++].end;
        return Range{begin, at};
      },
      [&](const Range& r, unsigned w, Sink& sink) -> std::expected<void, std::string> {
        auto& check = checks[w];
        if (!check) {
          check.emplace(pieces, fd);
        }
        if (!sink.make_room(static_cast<std::size_t>(r.end - r.begin))) {
          return {};
        }
        std::string& text = sink.text();
        text.resize(static_cast<std::size_t>(r.end - r.begin));
        if (const int err = table_scan::read_exact(fd, r.begin, text.data(), text.size());
            err != 0) {
          return std::unexpected(err == table_scan::ended_early
                                     ? refused
                                     : "Could not write the export: " + table_scan::sys_text(err));
        }
        check->feed(r.begin, text.data(), text.size());
        if (!check->finish()) {
          return std::unexpected(refused);
        }
        return {};
      },
      std::move(write));
  if (!ran) {
    return std::unexpected(ran.error());
  }
  return {};
}

}  // namespace nebrix::export_pipeline
