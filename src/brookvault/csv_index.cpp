/*
 * Finds where the records of a CSV file begin by scanning for quotes and line feeds, and keeps
 * sparse checkpoints of record number and byte offset that readers can seek by. build() scans byte
 * ranges of the file apart from each other, each under both guesses about whether it starts inside
 * quotes, then walks the results in file order to pick the right guess and add up the counts.
 * extend() scans just the appended bytes, whose starting state is known. The index is stored as a
 * JSON sidecar: emit_sidecar() streams it out, SidecarReader takes it back event by event, and
 * load_cached() accepts it if it is consistent and still fits the data file.
 */
#include "brookvault/csv_index.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <exception>
#include <fstream>
#include <iterator>
#include <memory>
#include <set>
#include <sstream>
#include <system_error>
#include <thread>

#include <emmintrin.h>
#include <fcntl.h>
#include <nlohmann/json.hpp>
#include <sys/stat.h>
#include <unistd.h>

#include "brookvault/csv_service.hpp"
#include "brookvault/sidecar_prune.hpp"
#include "brookvault/table_scan.hpp"
#include "platform/input/regular_file.hpp"
#include "private_files.hpp"

namespace nebrix::csv_index {

namespace fs = std::filesystem;

namespace {

// A checkpoint is taken at the first record end that is 512 records or 256 KiB past the last one,
// whichever comes first. Each range counts from its own start, so 512 is no upper limit for the
// gap between two checkpoints on either side of a range border.
constexpr std::uint64_t checkpoint_records = 512;
constexpr std::uint64_t checkpoint_bytes = 256ull * 1024;

using table_scan::ms_since;
using table_scan::sys_text;

// Owns one file descriptor.
struct Fd {
  int fd = -1;
  explicit Fd(int f) : fd(f) {}
  // A copy would close the same descriptor twice, the second time perhaps after the number had
  // gone to another file.
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd >= 0) {
      ::close(fd);
    }
  }
};

// A signal can interrupt the read before any byte arrives; that is retried and not reported as an
// error. The result may still be short or 0 at the end of the file.
ssize_t read_retry(int fd, void* buf, std::size_t n) {
  for (;;) {
    ssize_t r = ::read(fd, buf, n);
    if (r < 0 && errno == EINTR) {
      continue;
    }
    return r;
  }
}

// Ends a record at offset p, unless the line feed stands inside quotes and so is field data. The
// next record starts at p + 1.
inline void on_line_feed(ParityScan& s, std::uint64_t p, bool starts_at_record) {
  if (s.in_quote) {
    return;
  }
  // In a range that starts in mid-record, the length of the first record to end is unknown here,
  // because its start lies in an earlier range. It is left out, and build() works it out from
  // first_end.
  if (starts_at_record || s.started) {
    std::uint64_t len = p > s.record_start ? p - s.record_start : 0;
    s.max_record_bytes = std::max(s.max_record_bytes, len);
  }
  std::uint64_t q = p + 1;
  if (!s.started) {
    s.first_end = q;
  }
  s.started = true;
  ++s.records;
  // The pair names the record that starts next. When the 512th record ends with a line feed at p,
  // the checkpoint is (512, p + 1): records count from 0, so 512 is the number of the one that
  // follows.
  if (s.records - s.last_checkpoint_records >= checkpoint_records ||
      q - s.last_checkpoint_offset >= checkpoint_bytes) {
    s.checkpoints.emplace_back(s.records, q);
    s.last_checkpoint_records = s.records;
    s.last_checkpoint_offset = q;
  }
  s.record_start = q;
}

// A quote closes an open field wherever it stands, but opens one only at a field start or right
// after another quote. In "a""b" the second quote closes, the third follows a quote and opens
// again, and the last closes, so a doubled quote needs no look ahead. In 5" pipe the quote is
// mid-field and changes nothing.
inline void on_quote(ParityScan& s, bool mid_field) {
  if (s.in_quote) {
    s.in_quote = false;
  } else if (!mid_field) {
    s.in_quote = true;
  }
}

}  // namespace

// Takes back the unterminated last record, which num_records counts, so that it can be scanned
// again once more bytes have arrived. For a file holding a, a line feed and b, num_records goes
// from 2 to 1 and file_size from 3 to 2; the returned 2 is where b starts. A checkpoint at the
// dropped record goes too, since it would name a record the index no longer has.
std::optional<std::uint64_t> RecordIndex::drop_trailing_partial() {
  if (trailing_bytes == 0 || num_records == 0) {
    return std::nullopt;
  }
  --num_records;
  file_size = file_size > trailing_bytes ? file_size - trailing_bytes : 0;
  trailing_bytes = 0;
  std::erase_if(blocks, [&](const Block& b) { return b.first_record >= num_records; });
  return file_size;
}

unsigned default_workers(std::uint64_t size) { return table_scan::default_workers(size); }

// Scans the bytes from start up to end under two guesses at once: `outside` takes the range to
// begin outside quotes, `inside` within them. The caller picks one when it knows how the range
// before ended. With `into` set the digests go to that feeder and the result's pieces stay empty.
std::expected<ChunkScan, std::string> scan_chunk(const fs::path& path, std::uint64_t start,
                                                 std::uint64_t end, bool starts_at_record,
                                                 std::uint8_t delimiter, std::uint8_t quote,
                                                 ScanProgress& progress,
                                                 table_scan::PieceFeeder* into) {
  auto opened = input::open_regular(path);
  if (!opened) {
    return std::unexpected("Cannot open file: " + opened.error().text);
  }
  Fd f(opened->handle.release());
  int prev = -1;  // the byte before the current one; -1 for none
  // Whether a quote in the first position can open a field depends on the byte before it, which
  // belongs to the range before. If it cannot be read, prev stays -1 and the position counts as a
  // field start.
  if (start > 0) {
    if (::lseek(f.fd, static_cast<off_t>(start - 1), SEEK_SET) < 0) {
      return std::unexpected("Cannot seek: " + sys_text(errno));
    }
    unsigned char b = 0;
    if (read_retry(f.fd, &b, 1) == 1) {
      prev = b;
    }
  }
  ChunkScan out;
  out.inside.in_quote = true;
  for (ParityScan* s : {&out.outside, &out.inside}) {
    s->record_start = start;
    s->last_checkpoint_offset = start;
  }
  // The first checkpoint of the file is record 0 at offset 0, which plausible() demands of a
  // non-empty index. The outside guess alone gets it, as a file cannot begin inside quotes.
  if (start == 0) {
    out.outside.checkpoints.emplace_back(0, 0);
  }
  std::uint64_t inside_max = 0;   // the inside parity's longest record before convergence
  std::uint64_t outside_max = 0;  // the same for the outside parity
  table_scan::PieceFeeder own(start);
  // extend() can pass a feeder that already covers the earlier bytes, so digesting goes on from
  // there; otherwise a new one begins at start.
  table_scan::PieceFeeder& digests = into != nullptr ? *into : own;
  const __m128i vq = _mm_set1_epi8(static_cast<char>(quote));
  const __m128i vlf = _mm_set1_epi8('\n');
  auto scan_block = [&](const unsigned char* data, std::size_t n, std::uint64_t pos) {
    auto handle = [&](std::size_t i) {
      unsigned char c = data[i];
      if (c == '\n') {
        on_line_feed(out.outside, pos + i, starts_at_record);
        if (!out.converged) {
          on_line_feed(out.inside, pos + i, starts_at_record);
          // Both guesses outside quotes at the same line feed means the same state and the same
          // record start, so they agree on all later bytes and one scan serves both. A range
          // starting with x" and a line feed meets at once: the quote is mid-field for outside,
          // which ignores it, and closes inside. With ," and a line feed outside opens while
          // inside closes, and they stay apart.
          if (!out.outside.in_quote && !out.inside.in_quote) {
            out.converged = true;
            // Both guesses have handled this line feed already, so outside's checkpoints from this
            // position on are shared, while the earlier ones hold for the outside guess alone.
            out.outside_from = out.outside.checkpoints.size();
            out.outside_records_then = out.outside.records;
            out.inside_records_then = out.inside.records;
            inside_max = out.inside.max_record_bytes;
            outside_max = out.outside.max_record_bytes;
            // Restarting from 0 makes the later maximum cover the shared records alone. Without
            // it, a long false record seen by the outside guess before the meeting would leak into
            // the inside result.
            out.outside.max_record_bytes = 0;
          }
        }
      } else {
        // At the start of a block the byte before is the last one of the previous block, carried
        // in prev.
        int before = i > 0 ? data[i - 1] : prev;
        bool mid = before >= 0 && before != delimiter && before != '\n' && before != '\r' &&
                   before != quote;
        on_quote(out.outside, mid);
        if (!out.converged) {
          on_quote(out.inside, mid);
        }
      }
    };
    std::size_t i = 0;
    // Compares 16 bytes at a time and handles the hits alone, as most bytes are neither a quote
    // nor a line feed.
    for (; i + 16 <= n; i += 16) {
      __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i));
      auto mask = static_cast<unsigned>(
          _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(v, vq), _mm_cmpeq_epi8(v, vlf))));
      while (mask != 0) {
        handle(i + static_cast<std::size_t>(__builtin_ctz(mask)));
        // Clears the lowest set bit, so hits are handled in byte order; the quote state depends on
        // that order.
        mask &= mask - 1;
      }
    }
    // The last bytes, fewer than 16, are tested one by one so that no load reads past the block.
    for (; i < n; ++i) {
      if (data[i] == quote || data[i] == '\n') {
        handle(i);
      }
    }
    prev = data[n - 1];
  };
  auto read = table_scan::each_block(
      f.fd, start, end, progress, [&](const unsigned char* data, std::size_t n, std::uint64_t pos) {
        table_scan::scan_and_digest(data, n, pos, digests, scan_block);
      });
  if (!read) {
    return std::unexpected(read.error());
  }
  if (into == nullptr) {
    out.pieces = digests.finish();
  }
  // The inside guess stopped being updated at the meeting, so its totals are completed here. With
  // 3 inside and 10 outside records then and 25 outside at the end, inside has 3 + (25 - 10) = 18.
  // Its checkpoint list is not completed; build() adds the shared ones itself.
  if (out.converged) {
    // From the meeting point on the outside parity's records are the inside one's too.
    ParityScan& in = out.inside;
    const ParityScan& o = out.outside;
    std::uint64_t after = o.max_record_bytes;
    out.outside.max_record_bytes = std::max(outside_max, after);
    in.max_record_bytes = std::max(inside_max, after);
    in.records = out.inside_records_then + (o.records - out.outside_records_then);
    in.in_quote = o.in_quote;
    in.record_start = o.record_start;
  }
  for (ParityScan* s : {&out.outside, &out.inside}) {
    s->trailing_bytes = end > s->record_start ? end - s->record_start : 0;
  }
  return out;
}

// Ranges are scanned without knowing how they begin; the merge below goes through them in file
// order, so each one's quote state and record count rest on those before it. An empty file gives
// an index with no records and no blocks.
Result build(const fs::path& path, std::uint8_t delimiter, std::uint8_t quote,
             ScanProgress& progress, unsigned workers) {
  auto t0 = std::chrono::steady_clock::now();
  auto sized = table_scan::size_of(path);
  if (!sized) {
    return std::unexpected(sized.error());
  }
  const std::uint64_t size = *sized;
  RecordIndex idx;
  idx.delimiter = delimiter;
  idx.quote = quote;
  // Taken before the scan: if the file changes while it is being read, the index keeps the old
  // identity and load_cached() will later refuse it.
  const auto identity = table_scan::identity_of(path);
  idx.mtime_ms = identity.mtime_ms;
  idx.inode = identity.inode;
  idx.ctime_ns = identity.ctime_ns;
  if (size == 0) {
    idx.scan_ms = ms_since(t0);
    return idx;
  }
  auto scanned = table_scan::scan_ranges<ChunkScan>(
      size, workers, [&](std::uint64_t start, std::uint64_t end) {
        return scan_chunk(path, start, end, start == 0, delimiter, quote, progress);
      });
  if (!scanned) {
    return std::unexpected(scanned.error());
  }
  std::vector<ChunkScan>& results = *scanned;
  bool in_quote = false;
  std::uint64_t total = 0;
  std::uint64_t last_end = 0;  // offset just after the last record end seen so far
  // The parity each range is read with follows from the ranges before it.
  {
    // A dry run of the merge that just counts checkpoints, so the vector is allocated once. Its
    // choice of guess must follow the same rule as the loop below.
    std::size_t count = 0;
    bool q = false;
    for (const ChunkScan& c : results) {
      count += q ? c.inside.checkpoints.size() +
                       (c.converged ? c.outside.checkpoints.size() - c.outside_from : 0)
                 : c.outside.checkpoints.size();
      q = q ? c.inside.in_quote : c.outside.in_quote;
    }
    idx.blocks.reserve(count + 1);
  }
  for (std::size_t i = 0; i < results.size(); ++i) {
    ChunkScan& c = results[i];
    const ParityScan& s = in_quote ? c.inside : c.outside;
    for (const auto& [count, offset] : s.checkpoints) {
      // A range counts its records from 0; total, the records that ended in earlier ranges, turns
      // that into a number in the whole file.
      idx.blocks.push_back(Block{offset, count + total});
    }
    // The shared checkpoints carry outside counts and have to be renumbered. With total 1000, 3
    // inside and 10 outside records at the meeting, an outside count of 522 becomes 1000 + 3 +
    // (522 - 10) = 1515.
    if (in_quote && c.converged) {
      for (std::size_t k = c.outside_from; k < c.outside.checkpoints.size(); ++k) {
        const auto& [count, offset] = c.outside.checkpoints[k];
        idx.blocks.push_back(
            Block{offset, total + c.inside_records_then + (count - c.outside_records_then)});
      }
    }
    idx.max_record_bytes = std::max(idx.max_record_bytes, s.max_record_bytes);
    // A range in which no record ended leaves last_end alone, so a record may span several ranges.
    // With last_end 100 and first_end 351, the line feed is at 350 and the record has 250 bytes.
    if (s.started) {
      if (i > 0) {
        // The record that ends first in this range began in an earlier one.
        std::uint64_t len = s.first_end - 1 > last_end ? s.first_end - 1 - last_end : 0;
        idx.max_record_bytes = std::max(idx.max_record_bytes, len);
      }
      last_end = s.record_start;
    }
    total += s.records;
    in_quote = s.in_quote;
    idx.pieces.insert(idx.pieces.end(), c.pieces.begin(), c.pieces.end());
    // Merged: this range's lists are no longer needed while the rest are merged.
    std::vector<std::pair<std::uint64_t, std::uint64_t>>().swap(c.outside.checkpoints);
    std::vector<std::pair<std::uint64_t, std::uint64_t>>().swap(c.inside.checkpoints);
  }
  // Trailing bytes follow the real last record end, which may lie in an earlier range.
  idx.trailing_bytes = size - last_end;
  // A last record without a line feed still counts as a record. Its length is held in
  // trailing_bytes and does not enter max_record_bytes.
  if (idx.trailing_bytes > 0) {
    ++total;
  }
  idx.num_records = total;
  idx.file_size = size;
  // A line feed that ends the file may have left a checkpoint whose first_record equals
  // num_records, which plausible() refuses. This needs the final count, so it comes after the
  // trailing record is added.
  table_scan::tidy_checkpoints(idx.blocks, &Block::first_record, idx.num_records);
  idx.scan_ms = ms_since(t0);
  return idx;
}

// Adds the records from start to the end of the file. start must be the beginning of a record, and
// index.num_records the number of records before it; a partial last record has to be taken back
// first with drop_trailing_partial(), or it would be counted twice. A start at or past the end of
// the file changes nothing and succeeds.
std::expected<void, std::string> extend(RecordIndex& index, const fs::path& path,
                                        std::uint64_t start, table_scan::PieceFeeder* digests) {
  auto t0 = std::chrono::steady_clock::now();
  auto sized = table_scan::size_of(path);
  if (!sized) {
    return std::unexpected(sized.error());
  }
  const std::uint64_t size = *sized;
  if (start >= size) {
    return {};
  }
  if (auto at = table_scan::digests_at(digests, start); !at) {
    return at;
  }
  ScanProgress progress;
  auto scan = scan_chunk(path, start, size, true, index.delimiter, index.quote, progress, digests);
  if (!scan) {
    return std::unexpected(scan.error());
  }
  // Every check before the first change (see table_scan::appended_pieces).
  auto pieces = table_scan::appended_pieces(digests, index.pieces, path, size);
  if (!pieces) {
    return std::unexpected(pieces.error());
  }
  // start is a record start and so lies outside quotes, which makes the outside guess the right
  // one.
  const ParityScan& s = scan->outside;
  // The new checkpoints count from 0 at start, so this needs num_records as it was before the
  // addition below.
  table_scan::append_checkpoints(index.blocks, &Block::first_record, start, index.num_records,
                                 s.checkpoints);
  index.max_record_bytes = std::max(index.max_record_bytes, s.max_record_bytes);
  index.num_records += s.records + (s.trailing_bytes > 0 ? 1 : 0);
  index.trailing_bytes = s.trailing_bytes;
  // The size measured before the scan, which is also where the scan stopped. Bytes appended since
  // then are left for the next call.
  index.file_size = size;
  table_scan::took_appended(index, digests, std::move(*pieces), path);
  index.scan_ms += ms_since(t0);
  table_scan::trim_checkpoints(index.blocks, &Block::first_record, index.num_records);
  return {};
}

std::uint64_t mtime_ms_of(const fs::path& path) { return table_scan::mtime_ms_of(path); }

std::uint64_t fnv1a64(std::string_view bytes) { return table_scan::fnv1a64(bytes); }

// The delimiter and quote are not passed in, so a data file has one sidecar whatever they are.
// load_cached() compares them, and storing an index made with others replaces the earlier one.
fs::path sidecar_path(const fs::path& folder, const fs::path& data_path) {
  return table_scan::sidecar_path(folder, data_path, "csv-");
}

namespace {

// The sidecar text in pieces of at most about 64 KiB, so a big index never has to be held as
// text: the compact, key-ordered JSON of {version, file_size, mtime_ms, inode, ctime_ns,
// delimiter, quote, blocks: [{byte_offset, first_record}], pieces: [end, digest, ...],
// num_records, max_record_bytes, trailing_bytes, scan_ms, remote_etag}. Throws nlohmann's
// type_error for an ETag that is not UTF-8.
void emit_sidecar(const RecordIndex& index, const table_scan::SidecarText::Put& put) {
  table_scan::SidecarText out(put);
  out.field("{\"version\":", index.version);
  out.field(",\"file_size\":", index.file_size);
  out.field(",\"mtime_ms\":", index.mtime_ms);
  out.field(",\"inode\":", index.inode);
  out.field(",\"ctime_ns\":", index.ctime_ns);
  out.field(",\"delimiter\":", index.delimiter);
  out.field(",\"quote\":", index.quote);
  out.blocks(index.blocks, &Block::first_record, "first_record");
  out.pieces(index.pieces);
  out.field(",\"num_records\":", index.num_records);
  out.field(",\"max_record_bytes\":", index.max_record_bytes);
  out.field(",\"trailing_bytes\":", index.trailing_bytes);
  out.field(",\"scan_ms\":", index.scan_ms);
  out.finish(index.remote_etag);
}

}  // namespace

// Holds the whole text in memory, unlike store_cached(), which streams it.
std::string to_sidecar_json(const RecordIndex& index) {
  std::string text;
  emit_sidecar(index, [&](std::string_view piece) { text += piece; });
  return text;
}

namespace {

// Reads a sidecar event by event into a RecordIndex, never holding the document: refuses a
// repeated key in any object, a required number that is not a non-negative integer in range,
// a block that is not an object with both numbers, and anything but null or text as the ETag.
// Unknown keys, and unknown keys inside blocks, are skipped whatever they hold.
class SidecarReader : public nlohmann::json_sax<nlohmann::json> {
 public:
  RecordIndex index;

  // Whether every required field was seen.
  bool complete() const {
    // trailing_bytes and remote_etag are optional and keep their defaults when absent. A pieces
    // list of odd length ends with piece_half_ set and is refused.
    const unsigned required = bit(Key::version) | bit(Key::file_size) | bit(Key::mtime_ms) |
                              bit(Key::inode) | bit(Key::ctime_ns) | bit(Key::delimiter) |
                              bit(Key::quote) | bit(Key::num_records) | bit(Key::max_record_bytes) |
                              bit(Key::scan_ms) | bit(Key::blocks) | bit(Key::pieces);
    return (seen_ & required) == required && !piece_half_;
  }

  bool null() override { return scalar(Kind::null, 0); }
  bool boolean(bool) override { return scalar(Kind::other, 0); }
  // The parser reports negative integers here and integers too large for 64 bits as floats, so
  // both are refused wherever a number is required.
  bool number_integer(number_integer_t) override { return scalar(Kind::other, 0); }
  bool number_unsigned(number_unsigned_t v) override { return scalar(Kind::unsigned_number, v); }
  bool number_float(number_float_t, const string_t&) override { return scalar(Kind::other, 0); }
  bool string(string_t& s) override {
    if (in(Frame::top) && key_ == Key::remote_etag) {
      index.remote_etag = s;
      return true;
    }
    return scalar(Kind::other, 0);
  }
  bool binary(binary_t&) override { return scalar(Kind::other, 0); }

  bool start_object(std::size_t) override {
    Frame f = Frame::other;
    if (frames_.empty()) {
      f = Frame::top;
    } else if (in(Frame::blocks)) {
      f = Frame::block;
      block_ = Block{};
      block_seen_ = 0;
    } else if (!container_allowed()) {
      return false;
    }
    push(f);
    return true;
  }
  bool key(string_t& k) override {
    auto& keys = keys_[frames_.size() - 1];
    // Returning false from an event stops the parse, and read_sidecar() then yields nothing.
    if (!keys.insert(k).second) {
      return false;
    }
    key_ = Key::unknown;
    if (in(Frame::top)) {
      key_ = top_key(k);
    } else if (in(Frame::block)) {
      key_ = k == "byte_offset"    ? Key::byte_offset
             : k == "first_record" ? Key::first_record
                                   : Key::unknown;
    }
    return true;
  }
  bool end_object() override {
    if (in(Frame::block)) {
      // Bit 1 stands for byte_offset and bit 2 for first_record, so 3 means both were given.
      if (block_seen_ != 3) {
        return false;
      }
      index.blocks.push_back(block_);
    }
    pop();
    return true;
  }
  bool start_array(std::size_t) override {
    if (frames_.empty()) {
      return false;
    }
    if (in(Frame::top) && key_ == Key::blocks) {
      // Marked when the list opens, so an empty one counts as present; plausible() decides whether
      // it may be empty.
      seen_ |= bit(Key::blocks);
      push(Frame::blocks);
      return true;
    }
    if (in(Frame::top) && key_ == Key::pieces) {
      seen_ |= bit(Key::pieces);
      push(Frame::pieces);
      return true;
    }
    if (in(Frame::blocks) || in(Frame::pieces) || !container_allowed()) {
      return false;
    }
    push(Frame::other);
    return true;
  }
  bool end_array() override {
    pop();
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    return false;
  }

 private:
  enum class Frame : std::uint8_t { top, blocks, block, pieces, other };
  enum class Kind : std::uint8_t { null, unsigned_number, other };
  enum class Key : std::uint8_t {
    version,
    file_size,
    mtime_ms,
    inode,
    ctime_ns,
    delimiter,
    quote,
    num_records,
    max_record_bytes,
    scan_ms,
    trailing_bytes,
    remote_etag,
    blocks,
    pieces,
    byte_offset,
    first_record,
    unknown
  };
  // One bit per Key in an unsigned, which leaves room for 32 of them.
  static constexpr unsigned bit(Key k) { return 1u << static_cast<unsigned>(k); }

  static Key top_key(const std::string& k) {
    static const std::pair<std::string_view, Key> names[] = {
        {"version", Key::version},
        {"file_size", Key::file_size},
        {"mtime_ms", Key::mtime_ms},
        {"inode", Key::inode},
        {"ctime_ns", Key::ctime_ns},
        {"delimiter", Key::delimiter},
        {"quote", Key::quote},
        {"num_records", Key::num_records},
        {"max_record_bytes", Key::max_record_bytes},
        {"scan_ms", Key::scan_ms},
        {"trailing_bytes", Key::trailing_bytes},
        {"remote_etag", Key::remote_etag},
        {"blocks", Key::blocks},
        {"pieces", Key::pieces}};
    for (const auto& [name, key] : names) {
      if (k == name) {
        return key;
      }
    }
    return Key::unknown;
  }

  bool in(Frame f) const { return !frames_.empty() && frames_.back() == f; }
  // A container may stand only where its value is skipped.
  bool container_allowed() const {
    return in(Frame::other) || ((in(Frame::top) || in(Frame::block)) && key_ == Key::unknown);
  }
  void push(Frame f) {
    frames_.push_back(f);
    // Key sets are kept by depth and not removed by pop(), so the many blocks reuse one slot. The
    // set must be cleared on each push, or the second block's byte_offset would look like a
    // repeated key.
    if (keys_.size() < frames_.size()) {
      keys_.emplace_back();
    }
    keys_[frames_.size() - 1].clear();
  }
  void pop() { frames_.pop_back(); }

  // Refuses a value that does not fit the field instead of cutting it: for an 8-bit T, 300 fails
  // and does not become 44.
  template <class T>
  static bool store(std::uint64_t v, T& out) {
    if (v > std::numeric_limits<T>::max()) {
      return false;
    }
    out = static_cast<T>(v);
    return true;
  }

  bool scalar(Kind kind, std::uint64_t v) {
    if (frames_.empty()) {
      return false;  // the document must be an object
    }
    if (in(Frame::blocks)) {
      return false;
    }
    if (in(Frame::pieces)) {
      if (kind != Kind::unsigned_number) {
        return false;
      }
      // Pieces are a flat list of end, digest, end, digest; the first number of a pair adds a
      // piece and the second fills in its digest.
      if (piece_half_) {
        index.pieces.back().digest = v;
      } else {
        index.pieces.push_back(table_scan::Piece{v, 0});
      }
      piece_half_ = !piece_half_;
      return true;
    }
    if (in(Frame::block)) {
      if (key_ == Key::unknown) {
        return true;
      }
      if (kind != Kind::unsigned_number) {
        return false;
      }
      block_seen_ |= key_ == Key::byte_offset ? 1u : 2u;
      (key_ == Key::byte_offset ? block_.byte_offset : block_.first_record) = v;
      return true;
    }
    if (!in(Frame::top) || key_ == Key::unknown) {
      return true;
    }
    // Text for this key was taken in string(), so null is the one other value allowed, and it
    // leaves the default.
    if (key_ == Key::remote_etag) {
      return kind == Kind::null;
    }
    if (key_ == Key::blocks || key_ == Key::pieces || kind != Kind::unsigned_number) {
      return false;
    }
    seen_ |= bit(key_);
    switch (key_) {
      case Key::version:
        return store(v, index.version);
      case Key::file_size:
        return store(v, index.file_size);
      case Key::mtime_ms:
        return store(v, index.mtime_ms);
      case Key::inode:
        return store(v, index.inode);
      case Key::ctime_ns:
        return store(v, index.ctime_ns);
      case Key::delimiter:
        return store(v, index.delimiter);
      case Key::quote:
        return store(v, index.quote);
      case Key::num_records:
        return store(v, index.num_records);
      case Key::max_record_bytes:
        return store(v, index.max_record_bytes);
      case Key::scan_ms:
        return store(v, index.scan_ms);
      case Key::trailing_bytes:
        return store(v, index.trailing_bytes);
      default:
        return false;
    }
  }

  std::vector<Frame> frames_;
  std::vector<std::set<std::string>> keys_;  // per open object, by depth
  Key key_ = Key::unknown;
  unsigned seen_ = 0;
  Block block_;
  unsigned block_seen_ = 0;
  bool piece_half_ = false;  // a piece's end was read, its digest not yet
};

// Reads seek by these offsets: a damaged or foreign list must not be trusted.
bool plausible(const RecordIndex& idx) {
  if (idx.num_records == 0) {
    if (!idx.blocks.empty()) {
      return false;
    }
  } else {
    // Any record must have a checkpoint at or before it, so the first block has to be record 0 at
    // offset 0. The rest must rise strictly in both numbers and stay inside the file.
    if (idx.blocks.empty() || idx.blocks.front() != Block{0, 0}) {
      return false;
    }
    for (std::size_t i = 0; i < idx.blocks.size(); ++i) {
      const auto& b = idx.blocks[i];
      if (b.first_record >= idx.num_records || b.byte_offset >= idx.file_size) {
        return false;
      }
      if (i > 0 && (b.first_record <= idx.blocks[i - 1].first_record ||
                    b.byte_offset <= idx.blocks[i - 1].byte_offset)) {
        return false;
      }
    }
  }
  return idx.trailing_bytes <= idx.file_size && table_scan::covers(idx.pieces, idx.file_size);
}

// The bytes of a stdio stream read 64 KiB at a time, as the iterator pair the JSON reader
// takes: its own stream input reads one locked character per call.
class ChunkedFile {
 public:
  explicit ChunkedFile(std::FILE* f) : f_(f) { fill(); }
  bool failed() const { return failed_; }

  // A single-pass iterator: copies share the position held in ChunkedFile, so advancing one moves
  // them all. Two iterators compare equal when both are at the end or both are not, which is
  // enough for a loop up to end().
  class Iter {
   public:
    using iterator_category = std::input_iterator_tag;
    using value_type = char;
    using difference_type = std::ptrdiff_t;
    using pointer = const char*;
    using reference = const char&;
    Iter() = default;
    explicit Iter(ChunkedFile* src) : src_(src) {}
    reference operator*() const { return src_->buf_[src_->pos_]; }
    Iter& operator++() {
      if (++src_->pos_ >= src_->len_) {
        src_->fill();
      }
      return *this;
    }
    bool operator==(const Iter& o) const { return done() == o.done(); }

   private:
    bool done() const { return src_ == nullptr || src_->len_ == 0; }
    ChunkedFile* src_ = nullptr;
  };

  Iter begin() { return Iter(this); }
  static Iter end() { return Iter(); }

 private:
  void fill() {
    pos_ = 0;
    len_ = std::fread(buf_.data(), 1, buf_.size(), f_);
    // A read error ends the bytes just as the end of the file does, so the user of the iterators
    // has to ask failed() afterwards.
    if (len_ == 0 && std::ferror(f_)) {
      failed_ = true;
    }
  }

  std::FILE* f_;
  std::array<char, std::size_t{64} << 10> buf_{};
  std::size_t pos_ = 0;
  std::size_t len_ = 0;
  bool failed_ = false;
};

template <class... Input>
std::optional<RecordIndex> read_sidecar(Input&&... input) {
  SidecarReader reader;
  bool ok = false;
  try {
    ok = nlohmann::json::sax_parse(std::forward<Input>(input)..., &reader);
  } catch (const nlohmann::json::exception&) {
    ok = false;
  }
  if (!ok || !reader.complete() || !plausible(reader.index)) {
    return std::nullopt;
  }
  return std::move(reader.index);
}

// Owns one stdio stream.
struct FileClose {
  void operator()(std::FILE* f) const noexcept { std::fclose(f); }
};

}  // namespace

std::optional<RecordIndex> from_sidecar_json(std::string_view text) { return read_sidecar(text); }

std::optional<RecordIndex> load_cached(const fs::path& folder, const fs::path& data_path,
                                       std::uint8_t delimiter, std::uint8_t quote) {
  struct stat st{};
  if (::stat(data_path.c_str(), &st) != 0) {
    return std::nullopt;
  }
  fs::path side = sidecar_path(folder, data_path);
  std::optional<RecordIndex> idx;
  {
    // Parsed straight from the file: the text of a big index is never held whole.
    std::unique_ptr<std::FILE, FileClose> f(std::fopen(side.c_str(), "rb"));
    if (!f) {
      return std::nullopt;
    }
    // On the heap because the object holds its 64 KiB buffer inside itself.
    auto chunks = std::make_unique<ChunkedFile>(f.get());
    idx = read_sidecar(chunks->begin(), ChunkedFile::end());
    // An error after the closing brace would otherwise pass for a normal end of the file.
    if (chunks->failed()) {
      return std::nullopt;
    }
  }
  // Size and times alone would trust a same-size rewrite whose time was put back (cp -p,
  // rsync -t, touch -r): the inode and the status change time, which no caller sets back,
  // must match too.
  const auto identity = table_scan::identity_of(data_path);
  if (!idx || idx->version != 2 || idx->file_size != static_cast<std::uint64_t>(st.st_size) ||
      table_scan::Identity{idx->mtime_ms, idx->inode, idx->ctime_ns} != identity ||
      idx->delimiter != delimiter || idx->quote != quote) {
    return std::nullopt;
  }
  // A renewed time keeps recently used sidecars through pruning.
  std::error_code ec;
  // A failure here is ignored, as the index that was read is still good to return.
  fs::last_write_time(side, fs::file_time_type::clock::now(), ec);
  return idx;
}

void store_cached(const fs::path& folder, const fs::path& data_path, const RecordIndex& index) {
  // Sidecars name the user's files and hold their shape: owner-only, like the data folder.
  if (!private_files::ensure_dir(folder)) {
    return;
  }
  // An ETag that cannot be written as JSON leaves no sidecar: the index is built next time.
  if (table_scan::write_sidecar(sidecar_path(folder, data_path),
                                [&](const auto& put) { emit_sidecar(index, put); })) {
    prune(folder);
  }
}

// The error code overload keeps a missing sidecar or a failed removal from throwing.
void invalidate(const fs::path& folder, const fs::path& data_path) {
  std::error_code ec;
  fs::remove(sidecar_path(folder, data_path), ec);
}

void prune(const fs::path& folder, std::uint64_t limit) { sidecar_prune::prune(folder, "", limit); }

}  // namespace nebrix::csv_index
