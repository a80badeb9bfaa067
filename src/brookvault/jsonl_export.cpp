#include "brookvault/jsonl_export.hpp"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <mutex>
#include <system_error>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "brookvault/jsonl_file.hpp"
#include "brookvault/jsonl_filter.hpp"
#include "brookvault/staged_file.hpp"
#include "brookvault/table_files.hpp"
#include "brookvault/table_scan.hpp"

namespace nebrix::jsonl_export {

namespace fs = std::filesystem;
namespace js = jsonl_service;

namespace {

std::string sys_text(int err) { return std::error_code(err, std::generic_category()).message(); }

// The same file as the one read, by device and inode (a link or another spelling included).
bool same_file(const fs::path& a, const fs::path& b) {
  struct stat sa{};
  struct stat sb{};
  return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
         sa.st_ino == sb.st_ino;
}

constexpr std::size_t batch_lines = 4096;
constexpr std::size_t piece_bytes = std::size_t{256} << 10;
constexpr std::size_t held_bytes = std::size_t{1} << 20;
constexpr std::uint64_t progress_rows = 5000;

}  // namespace

namespace {

// Quoted only when it holds a delimiter, a quote or a line break.
void append_csv_field(std::string& to, std::string_view text) {
  if (text.find_first_of(",\"\n\r") == std::string_view::npos) {
    to += text;
    return;
  }
  to += '"';
  for (char c : text) {
    to += c;
    if (c == '"') {
      to += '"';
    }
  }
  to += '"';
}

}  // namespace

std::string csv_field(std::string_view text) {
  std::string out;
  append_csv_field(out, text);
  return out;
}

std::vector<std::uint64_t> selected_lines(const js::OpenFile& file, const ExportOptions& options) {
  std::vector<std::uint64_t> out;
  const std::uint64_t n = file.index.num_lines;
  if (options.rows) {
    for (auto r : *options.rows) {
      if (r < n) {
        out.push_back(r);
      }
    }
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
  }
  const bool matched = options.matchesOnly && file.matches;
  const std::uint64_t total = matched ? file.matches->cardinality() : n;
  const std::uint64_t first = std::min(options.rowStart.value_or(0), total);
  const std::uint64_t end = options.rowEnd ? std::min(*options.rowEnd + 1, total) : total;
  // Most exports have nothing deleted: no lookup per line then.
  const bool any_deleted = !file.edits.deleted.empty();
  out.reserve(end > first ? end - first : 0);
  if (!matched) {
    for (std::uint64_t line = first; line < end; ++line) {
      if (!any_deleted || !file.edits.deleted.contains(line)) {
        out.push_back(line);
      }
    }
    return out;
  }
  // One select for the first match, then the set's own order: a select per match would cost
  // a walk of the set each.
  std::uint64_t line = 0;
  if (first >= end || !file.matches->select(first, &line)) {
    return out;
  }
  auto it = file.matches->begin();
  it.move(line);
  for (std::uint64_t p = first; p < end; ++p, ++it) {
    if (!any_deleted || !file.edits.deleted.contains(*it)) {
      out.push_back(*it);
    }
  }
  return out;
}

std::expected<ExportOutcome, std::string> run(const js::OpenFile& file,
                                              const ExportOptions& options,
                                              const std::atomic<bool>& cancel,
                                              const runtime::Channel& channel, unsigned workers) {
  const fs::path target = options.path;
  // Writing onto the file being read would destroy it mid-read.
  if (same_file(target, file.path) ||
      (!file.source.is_url() && same_file(target, file.source.location))) {
    return std::unexpected(std::string(
        "Could not write the export: that is the file being viewed. Choose another name."));
  }
  auto staged = staged_file::StagedFile::for_export(target, "Could not write the export: ");
  if (!staged) {
    return std::unexpected(staged.error());
  }
  const int fd = staged->fd();
  const auto lines = selected_lines(file, options);
  ExportOutcome out;
  // Stopped before the file is closed: its thread must never touch a closed (or reused) fd.
  std::optional<staged_file::EarlyWriteback> writeback;
  auto discard = [&] {
    writeback.reset();
    staged->discard();
  };
  std::string buf;
  buf.reserve(std::size_t{1} << 20);
  int write_err = 0;
  auto write_all = [&](std::string_view s) {
    while (!s.empty()) {
      ssize_t w = ::write(fd, s.data(), s.size());
      if (w < 0) {
        if (errno == EINTR) {
          continue;
        }
        write_err = errno;
        return false;
      }
      s.remove_prefix(static_cast<std::size_t>(w));
    }
    return true;
  };
  auto flush = [&]() {
    if (!write_all(buf)) {
      return false;
    }
    buf.clear();
    return true;
  };
  const bool whole_file = options.format == ExportFormat::jsonl && options.columns.empty() &&
                          !options.matchesOnly && file.edits.replaced.empty() &&
                          file.edits.deleted.empty() && lines.size() == file.index.num_lines;
  if (whole_file) {
    // The export would reproduce the file: its bytes are copied, blank and bad lines included.
    auto in = jsonl_file::open_read(file.path);
    if (!in) {
      discard();
      return std::unexpected("Could not write the export: " + in.error());
    }
    // Exactly the indexed bytes, checked as they pass: a file cut, grown or rewritten under the
    // copy is never written as if it were the one read.
    table_scan::PieceCheck check(file.index.pieces);
    std::uint64_t left = file.index.file_size;
    while (left > 0) {
      if (cancel.load(std::memory_order_relaxed)) {
        discard();
        out.cancelled = true;
        return out;
      }
      buf.resize(static_cast<std::size_t>(std::min<std::uint64_t>(left, std::size_t{1} << 20)));
      ssize_t r = ::read(in->get(), buf.data(), buf.size());
      if (r < 0 && errno == EINTR) {
        continue;
      }
      if (r < 0) {
        int e = errno;
        discard();
        return std::unexpected("Could not write the export: " + sys_text(e));
      }
      buf.resize(static_cast<std::size_t>(r));
      if (r == 0) {
        break;
      }
      check.feed(buf.data(), buf.size());
      left -= buf.size();
      if (!write_all(buf)) {
        discard();
        return std::unexpected("Could not write the export: " + sys_text(write_err));
      }
      out.bytes_written += buf.size();
    }
    if (!check.matched(file.index.file_size)) {
      discard();
      return std::unexpected(std::string(table_files::changed_on_disk_text));
    }
    buf.clear();
    out.rows_written = lines.size();
    out.fast_path = true;
  }
  std::vector<std::pair<std::string, const std::vector<std::string>*>> cols;
  if (options.columns.empty()) {
    for (const auto& c : file.columns) {
      cols.emplace_back(c.name, &c.path);
    }
  } else {
    for (auto i : options.columns) {
      if (i < file.columns.size()) {
        cols.emplace_back(file.columns[i].name, &file.columns[i].path);
      }
    }
  }
  std::vector<const std::vector<std::string>*> col_paths;
  std::vector<std::string> keys;  // "name": for a JSON Lines row
  for (const auto& c : cols) {
    col_paths.push_back(c.second);
    keys.push_back(Json(c.first).dump() + ":");
  }
  // One read of each line answers every column.
  const js::PathLookup lookup(col_paths);
  const bool csv = options.format == ExportFormat::csv;
  if (csv && options.header && !whole_file) {
    std::string head;
    for (std::size_t i = 0; i < cols.size(); ++i) {
      head += (i == 0 ? "" : ",") + csv_field(cols[i].first);
    }
    buf += head + "\n";
    out.bytes_written += head.size() + 1;
  }
  // Appends the line's row and answers true, or nothing for a line that is not one object.
  // `t` is a LineReader's view, parsed where it lies.
  auto add_row = [&](std::string_view t, std::vector<std::optional<std::string_view>>& raws,
                     std::string& scratch, std::string& to) {
    if (!lookup.read_in_place(t, raws)) {
      return false;
    }
    if (!csv && options.columns.empty()) {
      to += js::trim_blank(t);
    } else if (!csv) {
      to += '{';
      bool first = true;
      for (std::size_t k = 0; k < cols.size(); ++k) {
        if (const auto& raw = raws[k]) {
          if (!first) {
            to += ',';
          }
          to += keys[k];
          to += js::trim_blank(*raw);
          first = false;
        }
      }
      to += '}';
    } else {
      for (std::size_t k = 0; k < cols.size(); ++k) {
        if (k > 0) {
          to += ',';
        }
        auto shown = raws[k] ? js::render_view(*raws[k], scratch) : std::nullopt;
        if (shown) {
          append_csv_field(to, *shown);
        }
      }
    }
    to += '\n';
    return true;
  };
  if (!whole_file && !flush()) {
    discard();
    return std::unexpected("Write failed: " + sys_text(write_err));
  }
  writeback.emplace(fd, out.bytes_written);
  const std::size_t batches = whole_file ? 0 : (lines.size() + batch_lines - 1) / batch_lines;
  workers = static_cast<unsigned>(std::min<std::size_t>(
      batches, workers == 0 ? jsonl_filter::default_workers(file.index.file_size) : workers));
  // Workers make the rows of whole batches of lines; this thread writes them in batch order. A
  // batch's rows wait in pieces of about piece_bytes, at most held_bytes of them per batch, and a
  // batch starts only while fewer than twice the workers are unwritten, so what is held stays
  // bounded by the workers, not by the file.
  struct Piece {
    std::string text;
    std::uint64_t rows = 0;
  };
  struct Batch {
    std::deque<Piece> pieces;
    std::size_t held = 0;
    bool done = false;
    std::optional<std::string> error;
  };
  std::vector<Batch> state(batches);
  std::mutex mu;  // guards state, next, head, stop
  std::condition_variable cv;
  std::size_t next = 0;
  std::size_t head = 0;
  bool stop = false;
  // A line the index has that the file no longer reaches: it was cut under the export.
  std::atomic<bool> cut_short{false};
  auto make_rows = [&](std::size_t& k) {
    std::vector<std::optional<std::string_view>> raws;
    std::string scratch;
    js::LineReader reader(js::source_of(file));
    // A long line's row waits in its batch until the writer reaches it; were it made ahead of
    // its turn, the budget it holds could keep the head batch's long line waiting for ever.
    reader.before_long_line([&] {
      std::unique_lock lock(mu);
      cv.wait(lock, [&] { return stop || head == k; });
      return !stop;
    });
    for (;;) {
      {
        std::unique_lock lock(mu);
        cv.wait(lock,
                [&] { return stop || next >= batches || next < head + std::size_t{2} * workers; });
        if (stop || next >= batches) {
          return;
        }
        k = next++;
      }
      const auto from = lines.begin() + static_cast<std::ptrdiff_t>(k * batch_lines);
      const std::vector<std::uint64_t> batch(
          from, lines.begin() +
                    static_cast<std::ptrdiff_t>(std::min(lines.size(), (k + 1) * batch_lines)));
      Piece piece;
      bool stopped = false;
      auto hand_over = [&](bool last) {
        std::unique_lock lock(mu);
        auto& b = state[k];
        b.held += piece.text.size();
        b.pieces.push_back(std::move(piece));
        b.done = last;
        cv.notify_all();
        cv.wait(lock, [&] { return stop || b.held <= held_bytes; });
        stopped = stop;
        piece = Piece();
      };
      // One line at a time: a batch of huge lines is never held whole.
      auto read = js::each_line_view(
          reader, batch, [&](std::size_t, std::optional<std::string_view> text, bool too_long) {
            if (stopped) {
              return;
            }
            if (!text) {
              if (!too_long) {
                cut_short.store(true, std::memory_order_relaxed);
              }
              return;
            }
            // Judged untrimmed, as every reader judges it: a form feed around it makes it bad.
            if (add_row(std::string_view(*text), raws, scratch, piece.text)) {
              ++piece.rows;
            }
            if (piece.text.size() >= piece_bytes) {
              hand_over(false);
            }
          });
      if (!read) {
        const std::scoped_lock lock(mu);
        state[k].error = read.error();
        state[k].done = true;
        cv.notify_all();
        return;
      }
      hand_over(true);
      if (stopped) {
        return;
      }
    }
  };
  auto work = [&] {
    std::size_t k = batches;
    try {
      make_rows(k);
    } catch (...) {
      const std::scoped_lock lock(mu);
      if (k < batches) {
        state[k].error = "Could not write the export: a worker failed.";
        state[k].done = true;
      }
      cv.notify_all();
    }
  };
  std::vector<std::jthread> pool;
  for (unsigned i = 0; i < workers; ++i) {
    pool.emplace_back(work);
  }
  auto halt = [&] {
    {
      const std::scoped_lock lock(mu);
      stop = true;
    }
    cv.notify_all();
    pool.clear();
  };
  while (head < batches) {
    Piece piece;
    {
      std::unique_lock lock(mu);
      auto& b = state[head];
      while (b.pieces.empty() && !b.done && !cancel.load(std::memory_order_relaxed)) {
        cv.wait_for(lock, std::chrono::milliseconds(50));
      }
      if (b.pieces.empty() && b.error) {
        std::string e = *b.error;
        lock.unlock();
        halt();
        discard();
        return std::unexpected(e);
      }
      if (!b.pieces.empty()) {
        piece = std::move(b.pieces.front());
        b.pieces.pop_front();
        b.held -= piece.text.size();
      } else if (b.done) {
        ++head;
      }
      cv.notify_all();
    }
    if (cancel.load(std::memory_order_relaxed)) {
      halt();
      discard();
      out.cancelled = true;
      return out;
    }
    if (!write_all(piece.text)) {
      halt();
      discard();
      return std::unexpected("Write failed: " + sys_text(write_err));
    }
    const std::uint64_t before = out.rows_written;
    out.rows_written += piece.rows;
    out.bytes_written += piece.text.size();
    writeback->written(out.bytes_written);
    // One message at each multiple of progress_rows, however many rows a piece brings.
    for (std::uint64_t at = (before / progress_rows + 1) * progress_rows; at <= out.rows_written;
         at += progress_rows) {
      channel.send(Json{{"type", "progress"}, {"rowsWritten", at}, {"rowsTotal", lines.size()}});
    }
  }
  pool.clear();
  if (!flush()) {
    discard();
    return std::unexpected("Flush failed: " + sys_text(write_err));
  }
  // After the last read: rows of a file cut, or changed, under the export are not the file's.
  if (cut_short.load()) {
    discard();
    return std::unexpected(std::string(table_files::changed_on_disk_text));
  }
  if (auto current = table_files::index_current(file); !current) {
    discard();
    return std::unexpected(current.error());
  }
  // The target appears whole or not at all, with the mode a file created there gets.
  writeback.reset();
  if (auto synced = staged->sync(); !synced) {
    discard();
    return std::unexpected("Flush failed: " + synced.error());
  }
  if (auto placed = staged->commit_created(target); !placed) {
    return std::unexpected("Could not write the export: " + placed.error());
  }
  return out;
}

}  // namespace nebrix::jsonl_export
