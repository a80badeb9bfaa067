#include "brookvault/csv_export.hpp"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <filesystem>
#include <mutex>
#include <system_error>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "brookvault/csv_json.hpp"
#include "brookvault/csv_service.hpp"
#include "brookvault/staged_file.hpp"
#include "brookvault/table_files.hpp"
#include "brookvault/table_scan.hpp"
#include "json_io.hpp"
#include "platform/input/regular_file.hpp"

namespace nebrix::csv_export {

namespace fs = std::filesystem;
namespace cs = csv_service;

namespace {

std::string sys_error(int err) { return std::error_code(err, std::generic_category()).message(); }

bool is_json_number(std::string_view s) {
  std::size_t i = 0;
  if (i < s.size() && s[i] == '-') {
    ++i;
  }
  if (i >= s.size()) {
    return false;
  }
  if (s[i] == '0') {
    ++i;
  } else if (s[i] >= '1' && s[i] <= '9') {
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
      ++i;
    }
  } else {
    return false;
  }
  if (i < s.size() && s[i] == '.') {
    ++i;
    std::size_t d = i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
      ++i;
    }
    if (i == d) {
      return false;
    }
  }
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
      ++i;
    }
    std::size_t d = i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
      ++i;
    }
    if (i == d) {
      return false;
    }
  }
  return i == s.size();
}

void append_json_string(std::string& out, std::string_view s) { json_io::append_quoted(out, s); }

// The JSON Lines value of a cell that is there, appended; json_value's rule.
void append_json_value(std::string& out, std::string_view field) {
  std::string_view t = cs::trim_ws(field);
  if (t.empty()) {
    out += "null";
    return;
  }
  auto kind = cs::classify(t);
  // The number's text as written: no parse and reprint, so "-0" and "1.50" stay as they are.
  if ((kind == "integer" || kind == "float") && is_json_number(t)) {
    out += t;
  } else if (cs::iequals_ascii(t, "true")) {
    out += "true";
  } else if (cs::iequals_ascii(t, "false")) {
    out += "false";
  } else {
    append_json_string(out, field);
  }
}

// Whether two paths name one file (also when the target does not exist yet).
bool same_file(const fs::path& a, const fs::path& b) {
  std::error_code ec;
  if (fs::exists(a, ec) && fs::exists(b, ec)) {
    return fs::equivalent(a, b, ec);
  }
  auto ca = fs::weakly_canonical(a, ec);
  auto cb = fs::weakly_canonical(b, ec);
  return ca == cb;
}

// The export's file: written beside the target (staged_file::StagedFile::for_export) and put in
// its place by sync_and_close, or by close for a stopped export, which keeps what it wrote.
// Dropped or abandoned, it leaves the target as it was.
class Target {
 public:
  Target(const Target&) = delete;
  Target& operator=(const Target&) = delete;
  Target(Target&& other) noexcept = default;
  Target& operator=(Target&&) = delete;
  ~Target() = default;

  // The error is the sentence for the page: the refusal of a target that is not a regular file,
  // or the system's reason after "Could not write the export: ".
  static std::expected<Target, std::string> open(const std::string& path) {
    auto staged = staged_file::StagedFile::for_export(path, "Could not write the export: ");
    if (!staged) {
      return std::unexpected(staged.error());
    }
    return Target(path, std::move(*staged));
  }

  int fd() const { return staged_.fd(); }
  // Always: what is written is the staged regular file.
  bool regular() const { return true; }

  bool write_all(std::string_view s, std::string& err) const {
    while (!s.empty()) {
      ssize_t w = ::write(staged_.fd(), s.data(), s.size());
      if (w < 0) {
        if (errno == EINTR) {
          continue;
        }
        err = sys_error(errno);
        return false;
      }
      s.remove_prefix(static_cast<std::size_t>(w));
    }
    return true;
  }

  // On the disk and in place of the target; the error is the system's reason.
  bool sync_and_close(std::string& err) {
    auto synced = staged_.sync();
    if (!synced) {
      staged_.discard();
      err = synced.error();
      return false;
    }
    if (auto placed = staged_.commit_created(path_); !placed) {
      err = placed.error();
      return false;
    }
    return true;
  }

  // A failed export leaves none of its rows behind, and the target as it was.
  void abandon(const std::string& /*path*/) { staged_.discard(); }

  // A stopped export keeps what it wrote; a failure to put it in place is not its answer.
  void close() {
    if (staged_.fd() >= 0) {
      std::string ignored;
      (void)sync_and_close(ignored);
    }
  }

 private:
  Target(std::string path, staged_file::StagedFile staged)
      : path_(std::move(path)), staged_(std::move(staged)) {}
  std::string path_;
  staged_file::StagedFile staged_;
};

// Output gathered up to 1 MiB before it goes to the target; a larger piece goes at once.
class Out {
 public:
  explicit Out(const Target& target) : target_(target) { buf_.reserve(buffer_bytes); }
  bool write(std::string_view s, std::string& err) {
    if (buf_.size() + s.size() > buffer_bytes && !flush(err)) {
      return false;
    }
    if (s.size() >= buffer_bytes) {
      return target_.write_all(s, err);
    }
    buf_.append(s);
    return true;
  }
  bool flush(std::string& err) {
    if (!target_.write_all(buf_, err)) {
      return false;
    }
    buf_.clear();
    return true;
  }

 private:
  static constexpr std::size_t buffer_bytes = std::size_t{1} << 20;
  const Target& target_;
  std::string buf_;
};

// Copies the first `size` bytes of `from` (what the index covers) into `to`; answers the bytes
// copied. A source that ends sooner changed under the copy.
std::expected<std::uint64_t, std::string> copy_into(const fs::path& from, std::uint64_t size,
                                                    const Target& to) {
  int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) {
    return std::unexpected("Could not write the export: " + sys_error(errno));
  }
  std::string buf(std::size_t{1} << 20, '\0');
  std::uint64_t copied = 0;
  std::string err;
  while (copied < size) {
    const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(size - copied, buf.size()));
    ssize_t r = ::read(in, buf.data(), want);
    if (r < 0 && errno == EINTR) {
      continue;
    }
    if (r < 0) {
      err = "Could not write the export: " + sys_error(errno);
      break;
    }
    if (r == 0) {
      err = table_files::changed_on_disk_text;
      break;
    }
    if (!to.write_all(std::string_view(buf.data(), static_cast<std::size_t>(r)), err)) {
      err = "Could not write the export: " + err;
      break;
    }
    copied += static_cast<std::uint64_t>(r);
  }
  ::close(in);
  if (!err.empty()) {
    return std::unexpected(err);
  }
  return copied;
}

// ---- the one pass over the file ----
// The wanted records are read in index order. The index's checkpoints cut the file into blocks;
// a record is parsed from the start of its block, exactly as a read of that record alone parses
// it. Pieces of about table_scan::piece_bytes of blocks that hold wanted records are made into
// output by a few workers, each piece read with one large read per stretch of such blocks, and
// written in order; stretches with no wanted record are skipped.

// Blocks closer than this are read as one stretch: reading past them costs less than a read more.
constexpr std::uint64_t merge_gap = std::uint64_t{64} << 10;
constexpr std::uint64_t progress_rows = 5000;

// The checkpoints of the snapshot's index as blocks: [begin, end) and the first record's number.
class Blocks {
 public:
  explicit Blocks(const csv_index::RecordIndex& index) : index_(index) {}
  std::size_t count() const { return std::max<std::size_t>(1, index_.blocks.size()); }
  std::uint64_t begin(std::size_t b) const {
    return index_.blocks.empty() ? 0 : index_.blocks[b].byte_offset;
  }
  std::uint64_t end(std::size_t b) const {
    const std::uint64_t e =
        b + 1 < index_.blocks.size() ? index_.blocks[b + 1].byte_offset : index_.file_size;
    return std::max(e, begin(b));
  }
  std::uint64_t first(std::size_t b) const {
    return index_.blocks.empty() ? 0 : index_.blocks[b].first_record;
  }
  // The block holding `record`, searched forward from block `from` (at or before it).
  std::size_t of(std::uint64_t record, std::size_t from) const {
    while (from + 1 < index_.blocks.size() && index_.blocks[from + 1].first_record <= record) {
      ++from;
    }
    return from;
  }

 private:
  const csv_index::RecordIndex& index_;
};

// Records [row_from, row_to) of the export, all in blocks from `block` on.
struct Piece {
  std::size_t block = 0;
  std::size_t row_from = 0;
  std::size_t row_to = 0;
};

std::vector<Piece> cut_pieces(const Blocks& blocks, const std::vector<std::uint64_t>& records,
                              std::uint64_t piece_bytes) {
  std::vector<Piece> pieces;
  std::size_t b = 0;
  std::size_t i = 0;
  while (i < records.size()) {
    b = blocks.of(records[i], b);
    Piece p{b, i, i};
    std::uint64_t bytes = 0;
    std::size_t last = b;
    bytes += blocks.end(b) - blocks.begin(b);
    ++i;
    while (i < records.size()) {
      b = blocks.of(records[i], b);
      if (b != last) {
        if (bytes >= piece_bytes) {
          break;
        }
        bytes += blocks.end(b) - blocks.begin(b);
        last = b;
      }
      ++i;
    }
    p.row_to = i;
    pieces.push_back(p);
  }
  return pieces;
}

// A piece made into output.
struct Made {
  std::string text;
  std::uint64_t rows = 0;
  std::optional<std::string> error;
  bool ready = false;
};

// What one export needs to make rows, shared read-only by its workers.
struct Maker {
  const cs::OpenFile& file;
  const ExportOptions& options;
  const std::vector<std::uint64_t>& records;
  const std::vector<std::size_t>& cols;
  const std::vector<std::string>& keys;
  const Blocks& blocks;
  int source = -1;

  // One worker's reused storage.
  struct Scratch {
    std::string bytes;
    std::string lossy;
    std::vector<cs::Span> spans;
    std::string field;
  };

  void row(std::string_view rec, Scratch& s, std::string& out) const {
    const char d = file.delimiter;
    const char q = file.quote;
    if (options.format == ExportFormat::csv && options.columns.empty()) {
      out += rec;
      out += '\n';
      return;
    }
    cs::field_spans_into(rec, d, q, s.spans);
    const bool csv = options.format == ExportFormat::csv;
    if (!csv) {
      out += '{';
    }
    for (std::size_t i = 0; i < cols.size(); ++i) {
      if (i > 0) {
        out += csv ? d : ',';
      }
      if (!csv) {
        out += keys[i];
        out += ':';
      }
      if (cols[i] >= s.spans.size()) {
        if (!csv) {
          out += "null";
        }
        continue;
      }
      const auto [b, e] = s.spans[cols[i]];
      cs::unquote_into(rec.substr(b, e - b), q, s.field);
      if (csv) {
        cs::append_quoted_field(out, s.field, d, q);
      } else {
        append_json_value(out, s.field);
      }
    }
    if (!csv) {
      out += '}';
    }
    out += '\n';
  }

  // The wanted records [k, m) of block `b`, whose text is `text`.
  void block(std::string_view text, std::size_t b, std::size_t k, std::size_t m, Scratch& s,
             Made& made) const {
    cs::RecordIter it(text, file.delimiter, file.quote);
    std::uint64_t counter = blocks.first(b);
    bool more = true;
    const auto& replaced = file.edits.replaced;
    for (; k < m; ++k) {
      const std::uint64_t want = records[k];
      std::optional<std::string_view> rec;
      while (more) {
        auto r = it.next();
        if (!r) {
          more = false;
          break;
        }
        if (counter++ == want) {
          rec = r;
          break;
        }
      }
      if (!replaced.empty()) {
        if (auto e = replaced.find(want); e != replaced.end()) {
          rec = e->second;
        }
      }
      // A record the block does not hold is left out, as a read of it alone finds nothing.
      if (rec) {
        row(*rec, s, made.text);
        ++made.rows;
      }
    }
  }

  // Bytes [begin, end) of the source into `to`; a source that ends sooner changed under the
  // export.
  std::expected<void, std::string> read(std::uint64_t begin, std::uint64_t end,
                                        std::string& to) const {
    to.resize(static_cast<std::size_t>(end - begin));
    std::size_t got = 0;
    while (got < to.size()) {
      ssize_t r =
          ::pread(source, to.data() + got, to.size() - got, static_cast<off_t>(begin + got));
      if (r < 0) {
        if (errno == EINTR) {
          continue;
        }
        const int err = errno;
        return std::unexpected((err == EINVAL ? "Cannot seek: " : "Read failed: ") +
                               sys_error(err));
      }
      if (r == 0) {
        return std::unexpected(std::string(table_files::changed_on_disk_text));
      }
      got += static_cast<std::size_t>(r);
    }
    return {};
  }

  Made make(const Piece& p, Scratch& s) const {
    Made made;
    std::size_t i = p.row_from;
    std::size_t b = p.block;
    while (i < p.row_to) {
      b = blocks.of(records[i], b);
      // The stretch read at once: blocks [b, e] with rows [i, j).
      std::size_t e = b;
      std::size_t j = i + 1;
      while (j < p.row_to) {
        const std::size_t bj = blocks.of(records[j], e);
        if (bj != e && blocks.begin(bj) - std::min(blocks.begin(bj), blocks.end(e)) > merge_gap) {
          break;
        }
        e = bj;
        ++j;
      }
      const std::uint64_t base = blocks.begin(b);
      if (auto r = read(base, blocks.end(e), s.bytes); !r) {
        made.error = r.error();
        return made;
      }
      const bool valid = cs::is_valid_utf8(s.bytes);
      std::size_t k = i;
      std::size_t bk = b;
      while (k < j) {
        bk = blocks.of(records[k], bk);
        std::size_t m = k + 1;
        while (m < j && (bk + 1 >= blocks.count() || records[m] < blocks.first(bk + 1))) {
          ++m;
        }
        std::string_view text(s.bytes.data() + (blocks.begin(bk) - base),
                              static_cast<std::size_t>(blocks.end(bk) - blocks.begin(bk)));
        // Lossy per block, as a read of one block gives it.
        if (!valid) {
          s.lossy = cs::utf8_lossy(text);
          text = s.lossy;
        }
        block(text, bk, k, m, s, made);
        k = m;
      }
      i = j;
    }
    return made;
  }
};

}  // namespace

std::string json_value(const std::optional<std::string>& field) {
  std::string out;
  if (!field) {
    out = "null";
  } else {
    append_json_value(out, *field);
  }
  return out;
}

std::vector<std::uint64_t> selected_rows(const cs::OpenFile& file, const ExportOptions& o) {
  const std::uint64_t total = file.data_rows();
  std::vector<std::uint64_t> rows;
  if (o.rows) {
    for (auto r : *o.rows) {
      if (r < total) {
        rows.push_back(r);
      }
    }
    std::sort(rows.begin(), rows.end());
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    return rows;
  }
  const bool by_matches = o.matchesOnly && file.matches.has_value();
  const std::uint64_t n = by_matches ? file.matches->cardinality() : total;
  std::uint64_t start = o.rowStart ? std::min(*o.rowStart, n) : 0;
  std::uint64_t end = n;
  if (o.rowEnd) {
    std::uint64_t e =
        *o.rowEnd == std::numeric_limits<std::uint64_t>::max() ? *o.rowEnd : *o.rowEnd + 1;
    end = std::min(e, n);
  }
  if (start >= end) {
    return rows;
  }
  rows.reserve(end - start);
  if (by_matches) {
    // One select for the first match, then the set's own order: a select per match would walk
    // the set each time.
    std::uint64_t first = 0;
    if (file.matches->select(start, &first)) {
      auto it = file.matches->begin();
      it.move(first);
      for (std::uint64_t p = start; p < end && it != file.matches->end(); ++p, ++it) {
        rows.push_back(*it);
      }
    }
  } else {
    for (std::uint64_t p = start; p < end; ++p) {
      rows.push_back(p);
    }
  }
  if (!file.edits.deleted.empty()) {
    const std::uint64_t h = file.header_offset();
    std::erase_if(rows, [&](std::uint64_t r) { return file.edits.deleted.contains(r + h); });
  }
  return rows;
}

std::expected<ExportOutcome, std::string> run(const cs::OpenFile& file, const ExportOptions& o,
                                              const std::atomic<bool>& cancel,
                                              const runtime::Channel& channel) {
  return run_tuned(file, o, cancel, channel, Tuning{});
}

std::expected<ExportOutcome, std::string> run_tuned(const cs::OpenFile& file,
                                                    const ExportOptions& o,
                                                    const std::atomic<bool>& cancel,
                                                    const runtime::Channel& channel,
                                                    Tuning tuning) {
  // Writing over the file being read would destroy it while it is read.
  if (same_file(o.path, file.path)) {
    return std::unexpected(
        "Could not write the export: the target is the file being exported. Choose another file "
        "name.");
  }
  auto rows = selected_rows(file, o);
  ExportOutcome out;
  const std::uint64_t total = file.data_rows();
  if (o.format == ExportFormat::csv && file.edits.empty() && o.columns.empty() && !o.matchesOnly &&
      o.header == file.has_header && rows.size() == total) {
    // Opened as the written export below is (not copied with the source's mode), so that both
    // get the mode a new file gets in that folder.
    auto to = Target::open(o.path);
    if (!to) {
      return std::unexpected(to.error());
    }
    auto copied = copy_into(file.path, file.index.file_size, *to);
    // The copy is the file's only while the file is still the one indexed.
    if (copied) {
      if (auto ok = table_files::index_current(file); !ok) {
        copied = std::unexpected(ok.error());
      }
    }
    std::string err;
    if (copied && !to->sync_and_close(err)) {
      copied = std::unexpected("Could not write the export: " + err);
    }
    if (!copied) {
      to->abandon(o.path);
      return std::unexpected(copied.error());
    }
    out.rows_written = rows.size();
    out.bytes_written = *copied;
    out.fast_path = true;
    return out;
  }
  std::vector<std::size_t> cols;
  if (o.columns.empty()) {
    for (std::size_t c = 0; c < file.columns.size(); ++c) {
      cols.push_back(c);
    }
  } else {
    for (auto c : o.columns) {
      if (c < file.columns.size()) {
        cols.push_back(static_cast<std::size_t>(c));
      }
    }
  }
  std::vector<std::string> keys;
  for (auto c : cols) {
    std::string k;
    append_json_string(k, file.columns[c].name);
    keys.push_back(std::move(k));
  }
  std::vector<std::uint64_t> records;
  records.reserve(rows.size());
  for (auto r : rows) {
    records.push_back(r + file.header_offset());
  }
  const Blocks blocks(file.index);
  const auto pieces = cut_pieces(
      blocks, records, tuning.piece_bytes == 0 ? table_scan::piece_bytes : tuning.piece_bytes);
  input::FileHandle source;
  if (!pieces.empty()) {
    auto opened = input::open_regular(file.path);
    if (!opened) {
      return std::unexpected("Cannot open file: " + opened.error().text);
    }
    source = std::move(opened->handle);
  }
  auto to = Target::open(o.path);
  if (!to) {
    return std::unexpected(to.error());
  }
  Out w(*to);
  std::string err;
  if (o.format == ExportFormat::csv && o.header) {
    std::string line;
    for (std::size_t i = 0; i < cols.size(); ++i) {
      if (i > 0) {
        line += file.delimiter;
      }
      cs::append_quoted_field(line, file.columns[cols[i]].name, file.delimiter, file.quote);
    }
    line += '\n';
    if (!w.write(line, err)) {
      to->abandon(o.path);
      return std::unexpected("Write failed: " + err);
    }
    out.bytes_written += line.size();
  }
  const Maker maker{file, o, records, cols, keys, blocks, source.get()};

  // Workers make pieces ahead of the writer (this thread), at most two each unwritten, so what
  // is held stays bounded by the workers, not by the file.
  const auto workers = static_cast<unsigned>(std::min<std::size_t>(
      pieces.size(),
      tuning.workers == 0 ? table_scan::default_workers(file.index.file_size) : tuning.workers));
  const std::size_t ahead = std::size_t{2} * std::max(1u, workers);
  std::vector<Made> made(pieces.size());
  std::mutex mu;  // guards made, next, head, stop
  std::condition_variable cv;
  std::size_t next = 0;
  std::size_t head = 0;
  bool stop = false;
  auto make = [&](std::size_t k, Maker::Scratch& s) {
    try {
      return maker.make(pieces[k], s);
    } catch (const std::exception& e) {
      Made m;
      m.error = std::string("Could not write the export: ") + e.what();
      return m;
    }
  };
  auto work = [&] {
    Maker::Scratch s;
    for (;;) {
      std::size_t k = 0;
      {
        std::unique_lock lock(mu);
        cv.wait(lock, [&] { return stop || next >= pieces.size() || next < head + ahead; });
        if (stop || next >= pieces.size()) {
          return;
        }
        k = next++;
      }
      Made m = make(k, s);
      m.ready = true;
      {
        const std::scoped_lock lock(mu);
        made[k] = std::move(m);
      }
      cv.notify_all();
    }
  };
  std::vector<std::jthread> pool;
  if (workers > 1) {
    for (unsigned t = 0; t < workers; ++t) {
      try {
        pool.emplace_back(work);
      } catch (const std::system_error&) {
        break;  // fewer threads than asked for: those started share the pieces
      }
    }
  }
  // Stops and joins the workers on every way out, an exception included.
  auto halt = [&] {
    {
      const std::scoped_lock lock(mu);
      stop = true;
    }
    cv.notify_all();
    pool.clear();
  };
  struct Halt {
    decltype(halt)& h;
    ~Halt() { h(); }
  } halt_on_exit{halt};
  Maker::Scratch own;
  std::optional<staged_file::EarlyWriteback> writeback;
  if (to->regular()) {
    writeback.emplace(to->fd(), 0);
  }
  // A stopped export keeps the rows it wrote; a flush that fails then is not its answer.
  auto stopped = [&] {
    halt();
    writeback.reset();
    (void)w.flush(err);
    to->close();
    out.cancelled = true;
    return std::expected<ExportOutcome, std::string>(out);
  };
  auto failed = [&](std::string why) {
    halt();
    writeback.reset();
    to->abandon(o.path);
    return std::expected<ExportOutcome, std::string>(std::unexpected(std::move(why)));
  };
  if (cancel.load()) {
    return stopped();
  }
  while (head < pieces.size()) {
    Made m;
    if (pool.empty()) {
      m = make(head, own);
      ++head;
    } else {
      std::unique_lock lock(mu);
      while (!made[head].ready && !cancel.load()) {
        cv.wait_for(lock, std::chrono::milliseconds(50));
      }
      if (!made[head].ready) {
        lock.unlock();
        return stopped();
      }
      m = std::move(made[head]);
      ++head;
      lock.unlock();
      cv.notify_all();
    }
    if (cancel.load()) {
      return stopped();
    }
    if (m.error) {
      return failed(std::move(*m.error));
    }
    if (!w.write(m.text, err)) {
      return failed("Write failed: " + err);
    }
    const std::uint64_t before = out.rows_written;
    out.rows_written += m.rows;
    out.bytes_written += m.text.size();
    if (writeback) {
      writeback->written(out.bytes_written);
    }
    // One message at each multiple of progress_rows, however many rows a piece brings.
    for (std::uint64_t at = (before / progress_rows + 1) * progress_rows; at <= out.rows_written;
         at += progress_rows) {
      Json msg = Json::object();
      msg["type"] = "progress";
      msg["rowsWritten"] = at;
      msg["rowsTotal"] = rows.size();
      channel.send(msg);
    }
  }
  halt();
  // Every read is done: the rows are the file's only while the file is still the one indexed.
  if (auto ok = table_files::index_current(file); !ok) {
    return failed(ok.error());
  }
  if (!w.flush(err)) {
    return failed("Flush failed: " + err);
  }
  writeback.reset();
  if (!to->sync_and_close(err)) {
    return failed("Flush failed: " + err);
  }
  return out;
}

}  // namespace nebrix::csv_export

namespace nebrix::json_io {

Result<csv_export::ExportOptions> Codec<csv_export::ExportOptions>::decode(const Json& j) {
  csv_export::ExportOptions o;
  std::string err;
  csv_json::FieldReader r(j, "ExportOptions", 8);
  auto format = [](const Json& v) { return csv_json::decode_enum<csv_export::ExportFormat>(v); };
  if (!r.shape_ok(err) || !r.read(0, "format", true, false, o.format, err, format) ||
      !r.read(1, "path", true, false, o.path, err) ||
      !r.read(2, "columns", false, true, o.columns, err) ||
      !r.read(3, "matchesOnly", false, true, o.matchesOnly, err) ||
      !r.read(4, "header", false, true, o.header, err) ||
      !r.read(5, "rowStart", false, true, o.rowStart, err) ||
      !r.read(6, "rowEnd", false, true, o.rowEnd, err) ||
      !r.read(7, "rows", false, true, o.rows, err)) {
    return std::unexpected(err);
  }
  if (holds_nul(o.path)) {
    return std::unexpected(std::string(nul_in_path));
  }
  return o;
}

}  // namespace nebrix::json_io
