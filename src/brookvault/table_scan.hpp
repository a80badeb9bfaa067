#pragma once
// The parallel scan the text-table indexes (CSV records, JSON Lines lines) share: a file cut into
// byte ranges, one worker each, every range read in 1 MiB buffers with progress and cancel; the
// pieces their filters are cut into, taken by the workers one by one; and the sidecar file the
// finished index is cached in, written private and whole or not at all; and the digests of the
// bytes an index was read from, taken in the same pass. Each index keeps its own record rules,
// checkpoint lists and merge.
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <exception>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "brookvault/content_digest.hpp"
#include "platform/runtime/thread_guard.hpp"

namespace nebrix::table_scan {

// Shared by every worker of one scan.
struct ScanProgress {
  std::atomic<std::uint64_t> bytes_scanned{0};
  std::atomic<bool> cancel{false};
};

inline constexpr std::size_t buffer_bytes = std::size_t{1} << 20;

std::string sys_text(int err);
std::uint64_t ms_since(std::chrono::steady_clock::time_point t0);

// Worker count for a file of `size` bytes: 1 below 8 MiB, else the cores, at most 8.
unsigned default_workers(std::uint64_t size);

// The file's size; "Cannot stat file: " and the cause on failure.
std::expected<std::uint64_t, std::string> size_of(const std::filesystem::path& path);
// Modification time in Unix milliseconds, 0 when unknown or before 1970.
std::uint64_t mtime_ms_of(const std::filesystem::path& path);

// Bytes [start, end) of `fd` (or up to its end), one buffer at a time: `block(data, n, pos)`
// sees `n` bytes read from offset `pos`. Stops with "cancelled" once the progress asks it to.
template <class Block>
std::expected<void, std::string> each_block(int fd, std::uint64_t start, std::uint64_t end,
                                            ScanProgress& progress, Block&& block) {
  if (::lseek(fd, static_cast<off_t>(start), SEEK_SET) < 0) {
    return std::unexpected("Cannot seek: " + sys_text(errno));
  }
#ifdef POSIX_FADV_SEQUENTIAL
  ::posix_fadvise(fd, static_cast<off_t>(start), static_cast<off_t>(end - start),
                  POSIX_FADV_SEQUENTIAL);
#endif
  auto buf = std::make_unique<unsigned char[]>(buffer_bytes);
  std::uint64_t pos = start;
  while (pos < end) {
    if (progress.cancel.load(std::memory_order_relaxed)) {
      return std::unexpected(std::string("cancelled"));
    }
    const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(end - pos, buffer_bytes));
    ssize_t got = 0;
    do {
      got = ::read(fd, buf.get(), want);
    } while (got < 0 && errno == EINTR);
    if (got < 0) {
      return std::unexpected("Read failed: " + sys_text(errno));
    }
    if (got == 0) {
      break;
    }
    const auto n = static_cast<std::size_t>(got);
    block(static_cast<const unsigned char*>(buf.get()), n, pos);
    progress.bytes_scanned.fetch_add(n, std::memory_order_relaxed);
    pos += n;
  }
  return {};
}

// ---- content digests ----
// The bytes an index was read from, as digests of consecutive pieces: cut at every multiple of
// digest_piece_bytes and at the ends of the ranges the scan was split into. A later look at the
// file re-reads it piece by piece and stops at the first difference; appended bytes only add
// pieces.

inline constexpr std::uint64_t digest_piece_bytes = std::uint64_t{1} << 20;

// The digest of the bytes before `end`, from the end of the piece before it.
struct Piece {
  std::uint64_t end = 0;
  std::uint64_t digest = 0;
  bool operator==(const Piece&) const = default;
};

// Digests bytes fed in file order from `start` into pieces.
class PieceFeeder {
 public:
  explicit PieceFeeder(std::uint64_t start) : pos_(start), cut_(start), start_(start) {}
  void feed(const void* data, std::size_t n);
  // The pieces fed so far, the last one cut where feeding stopped.
  std::vector<Piece> finish();
  // Just past the last byte fed.
  std::uint64_t position() const { return pos_; }
  // Makes `pieces` (the digests of the bytes before where this feeder began) end with what was
  // fed, the open piece cut where feeding stopped, and goes on feeding: a file that grows keeps
  // the pieces a whole read would give it, without reading any of its bytes twice.
  void seal(std::vector<Piece>& pieces);

 private:
  std::uint64_t pos_;
  std::uint64_t cut_;    // where the open piece began
  std::uint64_t start_;  // what seal() replaces from: the first byte fed since the last seal
  content_digest::Digest digest_;
  std::vector<Piece> pieces_;
};

// A feeder that goes on from the end of `pieces`, the digests of `path`'s bytes [0, size): the
// last piece, unless it ends on a piece boundary, is read again and must match. "Read failed: "
// and the cause, or changed_text when the bytes are no longer the ones digested.
std::expected<PieceFeeder, std::string> resume(const std::vector<Piece>& pieces,
                                               const std::filesystem::path& path,
                                               std::uint64_t size, std::string_view changed_text);

// Bytes fed in file order, checked against `pieces` as each piece ends. It holds no pieces, so
// that whatever owns them can be copied or moved with it.
class PieceWalk {
 public:
  // Goes on from the start of piece `i`.
  void start_at(const std::vector<Piece>& pieces, std::size_t i);
  void feed(const std::vector<Piece>& pieces, const void* data, std::size_t n);
  // Once a piece's digest differed or a byte fell past the last piece; feeding then stops.
  bool differs() const { return differs_; }
  void fail() { differs_ = true; }
  std::size_t next() const { return next_; }
  std::uint64_t position() const { return pos_; }

 private:
  std::size_t next_ = 0;  // the piece being fed
  std::uint64_t pos_ = 0;
  bool differs_ = false;
  content_digest::Digest digest_;
};

// Bytes fed in file order from 0, checked against the pieces an index holds, cut where they are
// cut: whether a read saw exactly the bytes the index was taken from.
class PieceCheck {
 public:
  explicit PieceCheck(std::vector<Piece> expect) : expect_(std::move(expect)) {}
  void feed(const void* data, std::size_t n) { walk_.feed(expect_, data, n); }
  // Whether exactly the bytes [0, size) were fed and every piece matched.
  bool matched(std::uint64_t size) const;
  const std::vector<Piece>& pieces() const { return expect_; }

 private:
  std::vector<Piece> expect_;
  PieceWalk walk_;
};

// What read_exact answers when the file ends before the bytes asked for.
inline constexpr int ended_early = -1;

// Bytes [from, from + n) of `fd` into `to` (EINTR retried): 0, the errno of a failed read, or
// ended_early. Every read of a file at an offset goes through here.
inline int read_exact(int fd, std::uint64_t from, char* to, std::size_t n) {
  std::size_t got = 0;
  while (got < n) {
    const ssize_t r = ::pread(fd, to + got, n - got, static_cast<off_t>(from + got));
    if (r < 0 && errno == EINTR) {
      continue;
    }
    if (r < 0) {
      return errno;
    }
    if (r == 0) {
      return ended_early;
    }
    got += static_cast<std::size_t>(r);
  }
  return 0;
}

// Reads [from, to) of `fd` into `feed(data, n)` through `buf`; false on a read error or an end
// before `to`.
template <class Feed>
bool read_span(int fd, std::uint64_t from, std::uint64_t to, std::vector<char>& buf, Feed&& feed) {
  std::uint64_t pos = from;
  while (pos < to) {
    const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(to - pos, buf.size()));
    if (read_exact(fd, pos, buf.data(), want) != 0) {
      return false;
    }
    feed(buf.data(), want);
    pos += want;
  }
  return true;
}

// Bytes a scan hands to its block function and to the digest at a time: small enough that the
// digest reads them from the core's own cache, right after the scan did.
inline constexpr std::size_t digest_slice_bytes = std::size_t{128} << 10;

// `block(data, n, pos)` over [data, data + n) read from offset `pos`, in slices of at most
// digest_slice_bytes, each digested right after it was scanned: the open's one read serves both.
template <class Block>
void scan_and_digest(const unsigned char* data, std::size_t n, std::uint64_t pos,
                     PieceFeeder& digests, Block&& block) {
  for (std::size_t at = 0; at < n; at += digest_slice_bytes) {
    const std::size_t len = std::min(digest_slice_bytes, n - at);
    block(data + at, len, pos + at);
    digests.feed(data + at, len);
  }
}

// Whether `path` holds exactly `size` bytes whose pieces have the digests `pieces` (which must
// cover [0, size) without a gap): false at the first difference, or when it cannot be read.
bool same_bytes(const std::filesystem::path& path, const std::vector<Piece>& pieces,
                std::uint64_t size);

// Whether `pieces` are the digests of exactly [0, size): what a whole read fed piece by piece
// gives, compared with an index's.
bool covers(const std::vector<Piece>& pieces, std::uint64_t size);

// Makes `pieces` the digests of `path`'s bytes [0, to): those wholly before the last grid cut
// the old ones and `to` share are kept, the rest read again (a cut, or bytes appended).
std::expected<void, std::string> reseal(std::vector<Piece>& pieces,
                                        const std::filesystem::path& path, std::uint64_t to);

// What a sidecar is trusted by besides its size: the file's modification time, inode and status
// change time, taken before the scan it caches.
struct Identity {
  std::uint64_t mtime_ms = 0;
  std::uint64_t inode = 0;
  std::uint64_t ctime_ns = 0;
  bool operator==(const Identity&) const = default;
};
// Zeros when the file cannot be read.
Identity identity_of(const std::filesystem::path& path);

// An index grown over the bytes appended to its file, in three steps, so that a failure leaves
// it as it was, its counts and its digests still of the same bytes. Before the scan from
// `start`: the feeder of its digests, where it has one, must be there.
std::expected<void, std::string> digests_at(const PieceFeeder* digests, std::uint64_t start);
// After the scan, before any change: with a feeder, it must have been fed to `size` ("Read
// failed: the file ended early") and the answer is empty; without, `pieces` read again to `size`.
std::expected<std::vector<Piece>, std::string> appended_pieces(const PieceFeeder* digests,
                                                               std::vector<Piece> pieces,
                                                               const std::filesystem::path& path,
                                                               std::uint64_t size);
// Once the index took the scan's counts: its digests, and the identity of the file they are of.
template <class Index>
void took_appended(Index& index, PieceFeeder* digests, std::vector<Piece> pieces,
                   const std::filesystem::path& path) {
  if (digests != nullptr) {
    digests->seal(index.pieces);
  } else {
    index.pieces = std::move(pieces);
  }
  const Identity identity = identity_of(path);
  index.mtime_ms = identity.mtime_ms;
  index.inode = identity.inode;
  index.ctime_ns = identity.ctime_ns;
}

// What a scan range that threw answers (one that ran out of memory answers
// runtime::no_memory_sentence).
inline constexpr const char* scan_failed = "scan thread panicked";

// Cuts [0, size) into `workers` ranges of equal length (0 picks default_workers) and runs
// `scan(start, end)` on each, one thread a range. The results come in range order, or the error
// of the first range that failed; an exception is that range failing.
template <class Scan, class F>
std::expected<std::vector<Scan>, std::string> scan_ranges(std::uint64_t size, unsigned workers,
                                                          F&& scan) {
  const unsigned n = workers == 0 ? default_workers(size) : workers;
  const std::uint64_t step = (size + n - 1) / n;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> ranges;
  for (std::uint64_t s = 0; s < size; s += step) {
    ranges.emplace_back(s, std::min(size, s + step));
  }
  std::vector<std::optional<std::expected<Scan, std::string>>> results(ranges.size());
  // Per range, the sentence of a throw: ready-made, so a range that ran out of memory fails
  // without allocating again.
  std::vector<const char*> thrown(ranges.size(), nullptr);
  {
    std::vector<runtime::Thread> threads;
    threads.reserve(ranges.size());
    std::vector<std::size_t> here;  // ranges no thread started for: scanned on this one
    here.reserve(ranges.size());
    for (std::size_t i = 0; i < ranges.size(); ++i) {
      auto body = [&, i] { results[i].emplace(scan(ranges[i].first, ranges[i].second)); };
      auto started = runtime::start_thread("table-scan", scan_failed, body,
                                           [&thrown, i](const char* f) noexcept { thrown[i] = f; });
      if (started) {
        threads.push_back(std::move(*started));
      } else {
        here.push_back(i);
      }
    }
    for (const std::size_t i : here) {
      thrown[i] = runtime::run_here("table-scan", scan_failed, [&] {
        results[i].emplace(scan(ranges[i].first, ranges[i].second));
      });
    }
  }
  for (const char* f : thrown) {
    if (f != nullptr) {
      return std::unexpected(std::string(f));
    }
  }
  std::vector<Scan> out;
  out.reserve(results.size());
  for (auto& r : results) {
    if (!*r) {
      return std::unexpected(std::move(r->error()));
    }
    out.push_back(std::move(**r));
  }
  return out;
}

// ---- pieces ----
// A filter's work cut into many small pieces that idle workers take one after another: a worker
// the system holds back delays only the piece it holds, not a fixed share of the file.

// Bytes a piece of a filter holds, about: a few milliseconds of one core.
inline constexpr std::uint64_t piece_bytes = std::uint64_t{2} << 20;

// Hands out pieces [0, count) to the workers of one run, each once, in ascending order.
class PieceCounter {
 public:
  PieceCounter(std::size_t count, const std::atomic<bool>& cancel)
      : count_(count), cancel_(cancel) {}
  // The next piece, or none once all are taken, the run is cancelled or a piece failed.
  std::optional<std::size_t> take() {
    if (cancel_.load(std::memory_order_relaxed) || failed_.load(std::memory_order_relaxed)) {
      return std::nullopt;
    }
    const std::size_t i = next_.fetch_add(1, std::memory_order_relaxed);
    if (i >= count_) {
      return std::nullopt;
    }
    return i;
  }
  void fail() { failed_.store(true, std::memory_order_relaxed); }

 private:
  std::size_t count_;
  const std::atomic<bool>& cancel_;
  std::atomic<std::size_t> next_{0};
  std::atomic<bool> failed_{false};
};

// Runs `work(out, take)` on each of `workers` threads (at most `count`; one runs on the caller's
// thread): `take()` gives the next piece for the worker to do, so each worker sees its pieces in
// ascending order and can fill its own `Result out` in order. A worker that returns an error has
// failed at the last piece it took, and the others take no more. Answers every worker's result,
// or the error of the lowest piece that failed (so the same as a scan in order would give); an
// exception is its piece failing with `panic`.
template <class Result, class Work>
std::expected<std::vector<Result>, std::string> run_pieces(std::size_t count, unsigned workers,
                                                           const std::atomic<bool>& cancel,
                                                           std::string_view panic, Work&& work) {
  const auto n = static_cast<std::size_t>(std::max(1u, workers));
  const std::size_t threads = std::max<std::size_t>(1, std::min(n, count));
  PieceCounter counter(count, cancel);
  std::vector<Result> results(threads);
  // Per thread: whether it failed, at which piece, and why (`fixed` when no text could be made).
  struct Failure {
    bool failed = false;
    std::size_t piece = 0;
    const char* fixed = nullptr;
    std::string error;
  };
  std::vector<Failure> failures(threads);
  auto one = [&](std::size_t t) {
    std::size_t last = 0;
    bool any = false;
    auto take = [&]() -> std::optional<std::size_t> {
      auto i = counter.take();
      if (i) {
        last = *i;
        any = true;
      }
      return i;
    };
    Failure& f = failures[t];
    try {
      auto r = work(results[t], take);
      if (!r) {
        f.error = std::move(r.error());
        f.failed = true;
      }
    } catch (const std::bad_alloc&) {
      f.fixed = runtime::no_memory_sentence;
      f.failed = true;
    } catch (const std::exception& e) {
      f.failed = true;
      try {
        f.error = std::string(panic) + ": " + e.what();
      } catch (...) {
        f.fixed = runtime::no_memory_sentence;
      }
    } catch (...) {
      f.failed = true;
      try {
        f.error = std::string(panic);
      } catch (...) {
        f.fixed = runtime::no_memory_sentence;
      }
    }
    if (f.failed) {
      // A worker that failed before its first piece (its set-up) fails like the first piece.
      f.piece = any ? last : 0;
      counter.fail();
    }
  };
  if (threads == 1) {
    one(0);
  } else {
    std::vector<runtime::Thread> pool;
    pool.reserve(threads - 1);
    for (std::size_t t = 1; t < threads; ++t) {
      // `one` catches all its body throws; the guard only keeps the thread's own set-up safe.
      auto started = runtime::start_thread(
          "table-pieces", runtime::failed_sentence, [&one, t] { one(t); },
          [](const char*) noexcept {});
      if (!started) {
        break;  // fewer threads than asked for: those started and this one share the pieces
      }
      pool.push_back(std::move(*started));
    }
    one(0);
  }
  const Failure* first = nullptr;
  for (const auto& f : failures) {
    if (f.failed && (first == nullptr || f.piece < first->piece)) {
      first = &f;
    }
  }
  if (first != nullptr) {
    return std::unexpected(first->fixed != nullptr ? std::string(first->fixed) : first->error);
  }
  return results;
}

// ---- checkpoints ----
// An index's checkpoints are `Block{byte_offset, first number}` in ascending order, `First` the
// member naming the number (first_record, first_line).

// Numbers [from, total) cut at checkpoints into pieces of at least `bytes` each (the last may be
// smaller) in a file of `size` bytes: the first number of each piece, ascending, from `from`.
// Without checkpoints past `from` the whole range is one piece.
template <class Block, class First>
std::vector<std::uint64_t> piece_starts(const std::vector<Block>& blocks, First first,
                                        std::uint64_t size, std::uint64_t from, std::uint64_t total,
                                        std::uint64_t bytes) {
  std::vector<std::uint64_t> out;
  if (from >= total) {
    return out;
  }
  out.push_back(from);
  std::uint64_t at = 0;  // where the current piece's bytes begin
  for (const Block& b : blocks) {
    const std::uint64_t number = b.*first;
    if (number <= from) {
      at = b.byte_offset;
      continue;
    }
    if (number >= total || b.byte_offset >= size) {
      break;
    }
    if (b.byte_offset - std::min(at, b.byte_offset) >= bytes) {
      out.push_back(number);
      at = b.byte_offset;
    }
  }
  return out;
}

// The checkpoint at or before `number`.
template <class Block, class First>
std::size_t checkpoint_of(const std::vector<Block>& blocks, First first, std::uint64_t number) {
  auto it = std::upper_bound(blocks.begin(), blocks.end(), number,
                             [&](std::uint64_t n, const Block& b) { return n < b.*first; });
  return it == blocks.begin() ? 0 : static_cast<std::size_t>(it - blocks.begin()) - 1;
}

// The checkpoints a view of ascending `numbers` needs: the one at or before the first number
// through the one after the last, so every span a reader cuts between them is the same as in
// the whole index. Empty when either is empty.
template <class Block, class First>
std::vector<Block> checkpoints_for(const std::vector<Block>& blocks, First first,
                                   const std::vector<std::uint64_t>& numbers) {
  if (numbers.empty() || blocks.empty()) {
    return {};
  }
  const std::size_t b = checkpoint_of(blocks, first, numbers.front());
  const std::size_t e = checkpoint_of(blocks, first, numbers.back());
  return {blocks.begin() + static_cast<std::ptrdiff_t>(b),
          blocks.begin() + static_cast<std::ptrdiff_t>(std::min(e + 2, blocks.size()))};
}

// The entries of `by_number` whose keys are among `numbers`.
template <class Map>
Map subset_of(const Map& by_number, const std::vector<std::uint64_t>& numbers) {
  Map out;
  if (by_number.empty()) {
    return out;
  }
  for (const std::uint64_t n : numbers) {
    if (auto it = by_number.find(n); it != by_number.end()) {
      out.insert(*it);
    }
  }
  return out;
}

// The bytes [begin, end) that hold numbers [from, to] of a file of `size` bytes, and the number
// at `begin`.
struct Span {
  std::uint64_t begin = 0;
  std::uint64_t end = 0;
  std::uint64_t number = 0;
};
template <class Block, class First>
Span span_of(const std::vector<Block>& blocks, First first, std::uint64_t size, std::uint64_t from,
             std::uint64_t to) {
  Span s{0, size, 0};
  if (blocks.empty()) {
    return s;
  }
  const std::size_t b = checkpoint_of(blocks, first, from);
  // The checkpoint after the one holding `to` ends it.
  const std::size_t e = checkpoint_of(blocks, first, to);
  s.begin = blocks[b].byte_offset;
  s.number = blocks[b].*first;
  if (e + 1 < blocks.size()) {
    s.end = blocks[e + 1].byte_offset;
  }
  s.end = std::max(s.end, s.begin);
  return s;
}

// Calls `run(i, j)` for each run numbers[i..j] of consecutive values in ascending `numbers`.
template <class F>
auto each_run(const std::vector<std::uint64_t>& numbers, F&& run) -> decltype(run(0, 0)) {
  std::size_t i = 0;
  while (i < numbers.size()) {
    std::size_t j = i;
    while (j + 1 < numbers.size() && numbers[j + 1] == numbers[j] + 1) {
      ++j;
    }
    if (auto r = run(i, j); !r) {
      return r;
    }
    i = j + 1;
  }
  return {};
}

// Sorted by number, one checkpoint per number, none at or past `total`, and 0/0 first: what a
// merge of ranges scanned apart leaves.
template <class Block, class First>
void tidy_checkpoints(std::vector<Block>& blocks, First first, std::uint64_t total) {
  std::stable_sort(blocks.begin(), blocks.end(),
                   [&](const Block& a, const Block& b) { return a.*first < b.*first; });
  blocks.erase(std::unique(blocks.begin(), blocks.end(),
                           [&](const Block& a, const Block& b) { return a.*first == b.*first; }),
               blocks.end());
  std::erase_if(blocks, [&](const Block& b) { return b.*first >= total; });
  if (blocks.empty() || blocks.front().*first != 0) {
    Block zero{};
    blocks.insert(blocks.begin(), zero);
  }
}

// Appends the checkpoints (count in range, offset) of a scan of the bytes from `from`, which
// begin at number `before`: first one at `from` itself unless the list already has it.
template <class Block, class First>
void append_checkpoints(std::vector<Block>& blocks, First first, std::uint64_t from,
                        std::uint64_t before,
                        const std::vector<std::pair<std::uint64_t, std::uint64_t>>& checkpoints) {
  if (blocks.empty() || blocks.back().*first < before) {
    Block b{};
    b.byte_offset = from;
    b.*first = before;
    blocks.push_back(b);
  }
  for (const auto& [count, offset] : checkpoints) {
    if (before + count > blocks.back().*first) {
      Block b{};
      b.byte_offset = offset;
      b.*first = before + count;
      blocks.push_back(b);
    }
  }
}

// Drops trailing checkpoints at or past the last of `total` numbers (keeping 0/0 for none).
template <class Block, class First>
void trim_checkpoints(std::vector<Block>& blocks, First first, std::uint64_t total) {
  const std::uint64_t bound = std::max<std::uint64_t>(total, 1);
  while (!blocks.empty() && blocks.back().*first >= bound) {
    blocks.pop_back();
  }
}

// ---- sidecars ----

std::uint64_t fnv1a64(std::string_view bytes);
// "<folder>/<prefix><FNV-1a of the path as UTF-8, 16 hex digits>.idx".
std::filesystem::path sidecar_path(const std::filesystem::path& folder,
                                   const std::filesystem::path& data_path, std::string_view prefix);

// A sidecar's compact JSON handed to `put` in pieces of about 64 KiB, so that a big index is
// never held whole as text. Keys are written as given (`{"version":`, `,"file_size":`, ...).
class SidecarText {
 public:
  using Put = std::function<void(std::string_view)>;
  explicit SidecarText(Put put) : put_(std::move(put)) { out_.reserve(piece_bytes + 128); }

  void raw(std::string_view s) { out_ += s; }
  void num(std::uint64_t v);
  void field(std::string_view key, std::uint64_t v) {
    out_ += key;
    num(v);
  }
  // `,"<key>":[n,...]`.
  void numbers(std::string_view key, const std::vector<std::uint64_t>& values);
  // `,"pieces":[end,digest,...]`.
  void pieces(const std::vector<Piece>& pieces);
  // `,"blocks":[{"byte_offset":o,"<first_key>":n},...]`.
  template <class Block, class First>
  void blocks(const std::vector<Block>& blocks, First first, std::string_view first_key) {
    out_ += ",\"blocks\":[";
    for (std::size_t i = 0; i < blocks.size(); ++i) {
      out_ += i == 0 ? "{\"byte_offset\":" : ",{\"byte_offset\":";
      num(blocks[i].byte_offset);
      out_ += ",\"";
      out_ += first_key;
      out_ += "\":";
      num(blocks[i].*first);
      out_ += '}';
      spill();
    }
    out_ += ']';
  }
  // `,"remote_etag":` with the ETag (or null), the closing brace, and the last piece. Throws
  // nlohmann's type_error for an ETag that is not UTF-8.
  void finish(const std::optional<std::string>& etag);

 private:
  static constexpr std::size_t piece_bytes = std::size_t{64} << 10;
  void spill() {
    if (out_.size() >= piece_bytes) {
      put_(out_);
      out_.clear();
    }
  }
  Put put_;
  std::string out_;
};

// Hands the sidecar text to `put` in pieces; may throw (an ETag JSON cannot hold).
using Emit = std::function<void(const std::function<void(std::string_view)>& put)>;
// Writes the sidecar `side` (its folder already private) through a temporary beside it, created
// 0600 with O_EXCL|O_NOFOLLOW and renamed over it once whole. False, and nothing left behind,
// when it could not be written or `emit` threw.
bool write_sidecar(const std::filesystem::path& side, const Emit& emit);

}  // namespace nebrix::table_scan
