/*
 * Reads byte ranges of a file over HTTP through a cache that several readers can share. Opening a
 * reader learns the file's size and version, and the first reader to open stores both as the
 * cache's pin; later readers and range requests are compared with it. Reads go through `pin`,
 * which takes covered ranges from the cache, joins and downloads the rest in parallel without
 * holding the lock, then stores the results. Once a change at the source sets the cache's
 * `changed` flag, nothing here clears it, and further opens on that cache are refused.
 */
#include "brookvault/parquet_range.hpp"

#include <algorithm>
#include <atomic>
#include <limits>
#include <optional>
#include <thread>
#include <utility>

#include "brookvault/http_error.hpp"
#include "brookvault/remote_http.hpp"
#include "platform/http/client.hpp"
#include "platform/http/url.hpp"
#include "platform/runtime/bounded.hpp"
#include "platform/runtime/thread_guard.hpp"

namespace nebrix::parquet_service {

namespace {

bool covers(const ByteCache::Entry& e, ByteRange r) { return e.start <= r.start && e.end >= r.end; }

// The end is exclusive in `ByteRange` but inclusive in the text, so 0..10 reads "bytes 0-9".
std::string span_text(ByteRange r) {
  return "bytes " + std::to_string(r.start) + "-" + std::to_string(r.end - 1);
}

// Only a single entry that holds the whole range counts: a range spanning two adjacent entries is
// a miss. The pointer goes into the deque, so callers keep the cache's lock until they have copied
// from it.
const ByteCache::Entry* find_cover(const std::deque<ByteCache::Entry>& entries, ByteRange r) {
  for (const auto& e : entries) {
    if (covers(e, r)) {
      return &e;
    }
  }
  return nullptr;
}

// Offsets are taken relative to the entry: 120..150 from an entry starting at 100 gives positions
// 20 to 50, 30 bytes. The result carries the entry's buffer along with the view, so the bytes
// outlive the entry's eviction.
Bytes slice(const ByteCache::Entry& e, ByteRange r) {
  const std::string& all = *e.bytes;
  std::size_t from = std::min<std::uint64_t>(r.start - e.start, all.size());
  std::size_t to = std::min<std::uint64_t>(r.end - e.start, all.size());
  return Bytes{e.bytes, std::string_view(all).substr(from, to - from)};
}

// Sorts the ranges and joins those that overlap, touch or lie at most `merge_gap` apart, trading
// some unneeded bytes for fewer requests. 0..10 and 10..20 become 0..20. Each input range ends up
// wholly inside one output range, which `get_byte_ranges` relies on.
std::vector<ByteRange> merged(std::vector<ByteRange> ranges) {
  std::sort(ranges.begin(), ranges.end(), [](ByteRange a, ByteRange b) {
    return a.start != b.start ? a.start < b.start : a.end < b.end;
  });
  std::vector<ByteRange> out;
  constexpr auto top = std::numeric_limits<std::uint64_t>::max();
  for (ByteRange r : ranges) {
    if (!out.empty()) {
      // Clamped to the largest value, since adding the gap to an end near it would wrap around and
      // stop later ranges from joining.
      std::uint64_t reach = out.back().end > top - merge_gap ? top : out.back().end + merge_gap;
      if (r.start <= reach) {
        // The maximum matters when the next range lies inside the last one: 0..100 followed by
        // 20..30 must stay 0..100.
        out.back().end = std::max(out.back().end, r.end);
        continue;
      }
    }
    out.push_back(r);
  }
  return out;
}

// The size from a HEAD answer, when it gives one worth trusting, with that answer.
std::optional<std::pair<std::uint64_t, http::ResponseHead>> head_size(const std::string& url) {
  http::Request head;
  head.method = "HEAD";
  head.url = url;
  head.connect_timeout = range_limits().connect;
  head.stall_timeout = range_limits().stall;
  // A HEAD has no body to wait for: one dripping its header lines gives up, and the probe below
  // answers instead.
  head.total_timeout = range_limits().stall;
  auto r = http::perform(head);
  if (!r || r->status < 200 || r->status > 299) {
    return std::nullopt;
  }
  auto len = remote_http::text_header(*r, "content-length");
  auto n = len ? remote_http::parse_u64(*len) : std::nullopt;
  // A missing, unparsable or zero length counts as no answer, which makes `open` go on to its
  // one-byte probe.
  if (!n || *n == 0) {
    return std::nullopt;
  }
  return std::pair{*n, static_cast<http::ResponseHead>(*r)};
}

std::string trimmed(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) {
    s.remove_prefix(1);
  }
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) {
    s.remove_suffix(1);
  }
  return std::string(s);
}

}  // namespace

// One shared instance, handed out by reference: a changed limit applies to requests built
// afterwards.
RangeLimits& range_limits() {
  static RangeLimits limits;
  return limits;
}

std::uint64_t downloaded_so_far(ByteCache& cache) {
  std::lock_guard lock(cache.mu);
  return cache.downloaded_bytes;
}

// Downloads one range and returns it only if exactly `want` bytes arrived from the pinned version.
// The range must not be empty, as `range.end - 1` is sent as the last byte; `pin` drops empty
// ranges beforehand.
std::expected<Buffer, std::string> fetch_one(const std::string& url, ByteRange range,
                                             const remote_http::Validator& pinned) {
  const std::string where = http::redact(url);
  const std::uint64_t want = range.end - range.start;
  http::Request get;
  get.url = url;
  get.range = http::ByteRange{range.start, range.end - 1};
  get.connect_timeout = range_limits().connect;
  get.stall_timeout = range_limits().stall;
  remote_http::add_preconditions(get, pinned);
  bool other_version = false;
  // Held by shared pointer from the start so that the finished body becomes the `Buffer` without a
  // copy.
  auto body = std::make_shared<std::string>();
  // Never reserve more than the server can be asked for in one go.
  body->reserve(static_cast<std::size_t>(std::min<std::uint64_t>(want, 64U << 20U)));
  std::optional<http::ResponseHead> head;
  bool too_long = false;
  remote_http::StallGuard guard(range_limits().stall);
  http::StreamHandlers handlers;
  handlers.on_head = [&](const http::ResponseHead& h) {
    guard.touch();
    head = h;
    // A server that ignores the precondition still names the version it answers with.
    other_version = h.status == 412 ||
                    (h.status >= 200 && h.status <= 299 && !remote_http::same_version(pinned, h));
    // A 200 means the whole file is coming, so it is turned down at the head, before its body is
    // downloaded.
    return !other_version && h.status >= 200 && h.status <= 299 && h.status != 200;
  };
  handlers.on_chunk = [&](std::string_view chunk) {
    guard.add(chunk.size());
    // Checked before appending, so the body never grows past the requested length however much the
    // server sends.
    if (body->size() + chunk.size() > want) {
      too_long = true;
      return false;
    }
    body->append(chunk);
    return true;
  };
  auto r = http::perform_stream(get, handlers, guard.token());
  // Tested before the transfer's own result, because `pin` recognises a changed source by
  // comparing the error with exactly this text.
  if (other_version) {
    return std::unexpected(std::string(changed_at_source_text));
  }
  if (!r) {
    if (guard.too_slow()) {
      return std::unexpected("Range body read failed: " + guard.text());
    }
    if (r.error().stalled || guard.stalled()) {
      return std::unexpected("Range body read failed: " +
                             remote_http::stall_text(range_limits().stall));
    }
    if (auto text = remote_http::client_failure(r.error())) {
      return std::unexpected(*text);
    }
    // Without a head the request itself failed; with one, the failure came while reading the body.
    if (!head) {
      return std::unexpected("Range request failed: " + http::to_string(r.error()));
    }
    return std::unexpected("Range body read failed: " + http::to_string(r.error()));
  }
  const http::ResponseHead& h = head ? *head : r->head;
  if (h.status == 200) {
    return std::unexpected("Server ignored the Range header (returned 200, not 206). " + where +
                           " cannot be read incrementally.");
  }
  if (h.status < 200 || h.status > 299) {
    return std::unexpected("Range request failed with HTTP " + remote_http::status_text(h));
  }
  if (auto cr = remote_http::text_header(h, "content-range")) {
    auto got = http::parse_content_range(*cr);
    // A missing or unparsable header is let through, and only the start is compared here; the
    // length is checked against the received bytes below.
    if (got && got->first != range.start) {
      return std::unexpected("Range body read failed: the server answered " + *cr + " for " +
                             span_text(range) + ".");
    }
  }
  // A short answer stored as whole would serve wrong bytes later; refuse it instead.
  if (too_long || body->size() != want) {
    return std::unexpected("Range body read failed: the server sent " +
                           (too_long ? std::string("more") : std::to_string(body->size())) +
                           " of " + std::to_string(want) + " bytes for " + span_text(range) + ".");
  }
  return Buffer(std::move(body));
}

// Ties a new reader to the version the cache holds. The first caller sets the pin; a later one
// must match both size and validator, otherwise the cache is marked as changed for every reader
// sharing it.
std::expected<HttpRangeReader, std::string> HttpRangeReader::pinned(
    std::string url, std::shared_ptr<ByteCache> cache, std::uint64_t size,
    const http::ResponseHead& head) {
  remote_http::Validator validator;
  {
    std::lock_guard lock(cache->mu);
    if (!cache->pin) {
      cache->pin = Pin{size, remote_http::validator_of(head)};
    } else if (cache->pin->size != size ||
               !remote_http::same_version(cache->pin->validator, head)) {
      cache->changed.store(true);
    }
    validator = cache->pin->validator;
  }
  // Read whether or not this call found the mismatch, since another reader may have set the flag
  // earlier.
  if (cache->changed.load()) {
    return std::unexpected(std::string(changed_at_source_text));
  }
  return HttpRangeReader(std::move(url), std::move(cache), size, std::move(validator));
}

// Asks by HEAD first and, if that gives no usable size, requests the single byte 0 and takes the
// size from the head of that answer.
std::expected<HttpRangeReader, std::string> HttpRangeReader::open(
    std::string url, std::shared_ptr<ByteCache> cache) {
  if (cache->changed.load()) {
    return std::unexpected(std::string(changed_at_source_text));
  }
  if (auto sized = head_size(url)) {
    return pinned(std::move(url), std::move(cache), sized->first, sized->second);
  }
  const std::string where = http::redact(url);
  http::Request get;
  get.url = url;
  get.range = http::ByteRange{0, 0};
  get.connect_timeout = range_limits().connect;
  get.stall_timeout = range_limits().stall;
  std::optional<http::ResponseHead> seen;
  remote_http::StallGuard guard(range_limits().stall);
  http::StreamHandlers handlers;
  handlers.on_head = [&](const http::ResponseHead& h) {
    seen = h;
    return false;  // the probe's body is not read
  };
  auto r = http::perform_stream(get, handlers, guard.token());
  // An error after the head has arrived is ignored, because the handler ends the transfer itself
  // and the head is all that is needed.
  if (!r && !seen) {
    if (auto text = remote_http::client_failure(r.error())) {
      return std::unexpected(*text);
    }
    if (r.error().stalled || guard.stalled()) {
      return std::unexpected("Cannot read " + where + ": " +
                             remote_http::stall_text(range_limits().stall));
    }
    return std::unexpected(http_error::describe(r.error(), url));
  }
  const http::ResponseHead& h = seen ? *seen : r->head;
  if (h.status < 200 || h.status > 299) {
    return std::unexpected("Cannot read " + where + ": HTTP " + remote_http::status_text(h));
  }
  std::optional<std::uint64_t> size;
  if (auto cr = remote_http::text_header(h, "content-range")) {
    // The total follows the last slash: "bytes 0-0/1234" gives 1234. A value without a slash is
    // parsed whole.
    auto slash = cr->rfind('/');
    std::string total =
        trimmed(slash == std::string::npos ? std::string_view(*cr)
                                           : std::string_view(*cr).substr(slash + 1));
    size = remote_http::parse_u64(total);
  }
  if (!size) {
    return std::unexpected(where + " does not report a size and does not support range requests");
  }
  return pinned(std::move(url), std::move(cache), *size, h);
}

// This reader's own count, guarded by the cache's lock because `pin` updates it there;
// `downloaded_so_far` gives the cache's total.
std::uint64_t HttpRangeReader::downloaded() const {
  std::lock_guard lock(cache_->mu);
  return downloaded_;
}

// Returns entries that together cover every non-empty range, cached ones first and then downloads
// in completion order, so callers must search them rather than index by request. The copies keep
// their buffers alive even if the cache evicts them meanwhile.
std::expected<std::vector<ByteCache::Entry>, std::string> HttpRangeReader::pin(
    const std::vector<ByteRange>& ranges) {
  std::vector<ByteCache::Entry> pinned;
  std::vector<ByteRange> missing;
  {
    std::lock_guard lock(cache_->mu);
    for (ByteRange r : ranges) {
      if (r.start >= r.end) {
        continue;
      }
      if (const auto* e = find_cover(cache_->entries, r)) {
        pinned.push_back(*e);
      } else {
        missing.push_back(r);
      }
    }
  }
  if (missing.empty()) {
    return pinned;
  }
  std::vector<ByteRange> todo = merged(std::move(missing));
  std::vector<std::optional<std::expected<Buffer, std::string>>> results(todo.size());
  std::vector<std::size_t> finished;  // completion order
  std::mutex finished_mu;             // guards finished
  // Workers claim indices from this counter, so each range is fetched once and each slot of
  // `results` has one writer; only `finished` needs a mutex.
  std::atomic<std::size_t> next{0};
  std::atomic<bool> failed{false};
  auto work = [&] {
    for (;;) {
      std::size_t i = next.fetch_add(1);
      // After a failure no new download starts, though running ones complete. Ranges not attempted
      // leave their `results` slot empty.
      if (i >= todo.size() || failed.load()) {
        return;
      }
      auto got = fetch_one(url_, todo[i], validator_);
      if (!got) {
        failed.store(true);
      }
      results[i] = std::move(got);
      std::lock_guard lock(finished_mu);
      finished.push_back(i);
    }
  };
  if (todo.size() == 1) {
    work();
  } else {
    const std::size_t n = std::min(todo.size(), max_in_flight);
    runtime::run_bounded(n, n, [&](std::size_t) { work(); });
  }
  // Walks `finished` and not `results`, whose unattempted slots must not be dereferenced. The
  // failure that completed first is reported, and nothing is stored in the cache.
  for (std::size_t i : finished) {
    if (!*results[i]) {
      if (results[i]->error() == changed_at_source_text) {
        cache_->changed.store(true);
      }
      return std::unexpected(results[i]->error());
    }
  }
  std::lock_guard lock(cache_->mu);
  for (std::size_t i : finished) {
    const Buffer& buf = **results[i];
    ByteCache::Entry e{todo[i].start, todo[i].end, buf};
    cache_->held_bytes += buf->size();
    cache_->downloaded_bytes += buf->size();
    downloaded_ += buf->size();
    cache_->entries.push_back(e);
    pinned.push_back(std::move(e));
    // Evicts the oldest entries first until the budget holds. A download larger than the whole
    // budget evicts everything including itself, and then lives on only through `pinned`.
    while (cache_->held_bytes > cache_budget && !cache_->entries.empty()) {
      cache_->held_bytes -= cache_->entries.front().bytes->size();
      cache_->entries.pop_front();
    }
  }
  return pinned;
}

// Drops the pinned copies on return, so the ranges stay available only as long as the cache keeps
// them.
std::expected<void, std::string> HttpRangeReader::ensure(const std::vector<ByteRange>& ranges) {
  auto pinned = pin(ranges);
  if (!pinned) {
    return std::unexpected(pinned.error());
  }
  return {};
}

// Never goes to the network: a range that was not fetched, or has been evicted since, is an error.
std::expected<Bytes, std::string> HttpRangeReader::cached(ByteRange range) {
  if (range.start >= range.end) {
    return Bytes{};
  }
  std::lock_guard lock(cache_->mu);
  if (const auto* e = find_cover(cache_->entries, range)) {
    return slice(*e, range);
  }
  return std::unexpected("range " + std::to_string(range.start) + ".." + std::to_string(range.end) +
                         " missing after fetch");
}

std::expected<Bytes, std::string> HttpRangeReader::get_bytes(ByteRange range) {
  auto all = get_byte_ranges({range});
  if (!all) {
    return std::unexpected(all.error());
  }
  return std::move(all->front());
}

// Answers in the order of `ranges`, one result each, with empty `Bytes` for an empty range.
std::expected<std::vector<Bytes>, std::string> HttpRangeReader::get_byte_ranges(
    const std::vector<ByteRange>& ranges) {
  auto pinned = pin(ranges);
  if (!pinned) {
    return std::unexpected(pinned.error());
  }
  std::vector<Bytes> out;
  out.reserve(ranges.size());
  for (ByteRange r : ranges) {
    if (r.start >= r.end) {
      out.push_back(Bytes{});
      continue;
    }
    // Searches the pinned entries and not the cache, where a large request may already have
    // evicted its own first ranges.
    auto it = std::find_if(pinned->begin(), pinned->end(),
                           [&](const ByteCache::Entry& e) { return covers(e, r); });
    if (it == pinned->end()) {
      return std::unexpected("range " + std::to_string(r.start) + ".." + std::to_string(r.end) +
                             " missing after fetch");
    }
    out.push_back(slice(*it, r));
  }
  return out;
}

}  // namespace nebrix::parquet_service
