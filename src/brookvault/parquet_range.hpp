#pragma once
// Parquet files at an HTTP(S) address, read by range requests through one byte cache per open
// file. Every remote read (open, windows, cells, filters, exports, saves) builds its own reader
// over the file's cache, so fetched bytes are shared within the cache's budget.
//
// Threading: a reader and its cache may be used from any thread; the cache's mutex is held only
// to look up, store, evict and slice, never while a request is in flight. Error texts name the
// address without its query string (presigned signatures stay out of errors and logs).
#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "brookvault/remote_http.hpp"

namespace nebrix::parquet_service {

// The bytes of one fetched range, shared by the cache and every slice handed out.
using Buffer = std::shared_ptr<const std::string>;

// A view into a shared buffer; it keeps the buffer alive however the cache evicts.
struct Bytes {
  Buffer owner;
  std::string_view data;
};

// [start, end), end exclusive.
struct ByteRange {
  std::uint64_t start = 0;
  std::uint64_t end = 0;
};

inline constexpr std::uint64_t cache_budget = 201326592;  // 192 MiB
inline constexpr std::uint64_t merge_gap = 524288;        // ranges this close share a request
inline constexpr std::size_t max_in_flight = 12;

// What a read of a file that was replaced at its address says, on every read path.
inline constexpr std::string_view changed_at_source_text =
    "The file changed at its source since it was opened, so it must be opened again.";

// The version of the file a cache holds bytes of: its size and validator, as first answered.
struct Pin {
  std::uint64_t size = 0;
  remote_http::Validator validator;
};

struct ByteCache {
  struct Entry {
    std::uint64_t start = 0;
    std::uint64_t end = 0;
    Buffer bytes;
  };
  std::mutex mu;              // guards entries, held_bytes, downloaded_bytes, pin
  std::deque<Entry> entries;  // oldest first
  std::uint64_t held_bytes = 0;
  std::uint64_t downloaded_bytes = 0;  // only grows
  // Set by the first reader's answer; every later answer must be of the same version.
  std::optional<Pin> pin;
  // An answer was of another version: no read of this file goes on.
  std::atomic<bool> changed{false};
};

// The cache's downloaded-bytes counter.
std::uint64_t downloaded_so_far(ByteCache& cache);

// How long a range body may stop arriving before the read fails; tests shorten it.
struct RangeLimits {
  std::chrono::milliseconds stall{30000};
  std::chrono::milliseconds connect{30000};
};
RangeLimits& range_limits();

// One GET with Range "bytes=start-(end-1)", held to the `pinned` version (a 412, or an answer
// naming another validator, is changed_at_source_text). A success other than 200 answers the
// body, which must hold exactly the bytes asked for; 200 (the range was ignored), any other
// status, a short body, a stall and transport failures are errors.
std::expected<Buffer, std::string> fetch_one(const std::string& url, ByteRange range,
                                             const remote_http::Validator& pinned);

class HttpRangeReader {
 public:
  // Learns the size by HEAD, else by a GET of "bytes=0-0" and the total of its Content-Range.
  // The first reader of a cache pins the version that answer names; a later one whose answer
  // names another size or validator fails with changed_at_source_text, as does every read once
  // one answer was of another version.
  static std::expected<HttpRangeReader, std::string> open(std::string url,
                                                          std::shared_ptr<ByteCache> cache);

  std::uint64_t size() const { return size_; }
  const std::string& url() const { return url_; }
  const std::shared_ptr<ByteCache>& cache() const { return cache_; }
  // The bytes this reader fetched itself: the file's counter also counts every other reader of
  // it running at the same time.
  std::uint64_t downloaded() const;

  // Makes every range present in the cache: only missing ranges are fetched, ranges close
  // together share a request, at most 12 requests run at once. The first failure fails the call
  // and stores nothing of it.
  std::expected<void, std::string> ensure(const std::vector<ByteRange>& ranges);
  // The bytes of a range held whole by one cached entry.
  std::expected<Bytes, std::string> cached(ByteRange range);
  std::expected<Bytes, std::string> get_bytes(ByteRange range);
  // Each range's bytes in the order asked. The call keeps the buffers it found or fetched until it
  // has sliced them, so eviction by other readers meanwhile cannot lose them.
  std::expected<std::vector<Bytes>, std::string> get_byte_ranges(
      const std::vector<ByteRange>& ranges);

 private:
  HttpRangeReader(std::string url, std::shared_ptr<ByteCache> cache, std::uint64_t size,
                  remote_http::Validator validator)
      : url_(std::move(url)),
        cache_(std::move(cache)),
        size_(size),
        validator_(std::move(validator)) {}
  static std::expected<HttpRangeReader, std::string> pinned(std::string url,
                                                            std::shared_ptr<ByteCache> cache,
                                                            std::uint64_t size,
                                                            const http::ResponseHead& head);
  // ensure() that also answers the entries covering the ranges (pinned for the caller).
  std::expected<std::vector<ByteCache::Entry>, std::string> pin(
      const std::vector<ByteRange>& ranges);

  std::string url_;
  std::shared_ptr<ByteCache> cache_;  // shared with the open file and every reader of it
  std::uint64_t size_ = 0;
  remote_http::Validator validator_;  // the cache's pin
  std::uint64_t downloaded_ = 0;      // guarded by cache_->mu
};

}  // namespace nebrix::parquet_service
