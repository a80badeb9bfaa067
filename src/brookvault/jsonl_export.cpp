#include "brookvault/jsonl_export.hpp"

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <limits>
#include <optional>

#include <emmintrin.h>
#include <fcntl.h>
#include <unistd.h>

#include "brookvault/export_copy.hpp"
#include "brookvault/export_pipeline.hpp"
#include "brookvault/jsonl_file.hpp"
#include "brookvault/jsonl_filter.hpp"
#include "brookvault/staged_file.hpp"
#include "brookvault/table_files.hpp"
#include "brookvault/table_save.hpp"
#include "brookvault/table_scan.hpp"

namespace nebrix::jsonl_export {

namespace fs = std::filesystem;
namespace js = jsonl_service;
using export_pipeline::Selection;

namespace {

// Selected lines closer than this are read in one run: reading past the lines between costs less
// than a read more.
constexpr std::uint64_t merge_gap = std::uint64_t{64} << 10;

// Whether a field holds a delimiter, a quote or a line break. The library's find_first_of looks
// each byte up in the set with a call of its own, which was a tenth of an export's time; this
// tests sixteen bytes a step.
bool needs_quotes(std::string_view text) {
  const char* p = text.data();
  const char* const e = p + text.size();
  const __m128i comma = _mm_set1_epi8(',');
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i lf = _mm_set1_epi8('\n');
  const __m128i cr = _mm_set1_epi8('\r');
  for (; e - p >= 16; p += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i hit =
        _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, comma), _mm_cmpeq_epi8(v, quote)),
                     _mm_or_si128(_mm_cmpeq_epi8(v, lf), _mm_cmpeq_epi8(v, cr)));
    if (_mm_movemask_epi8(hit) != 0) {
      return true;
    }
  }
  for (; p < e; ++p) {
    if (*p == ',' || *p == '"' || *p == '\n' || *p == '\r') {
      return true;
    }
  }
  return false;
}

// Quoted only when it holds a delimiter, a quote or a line break; a quote inside is doubled.
void append_csv_field(std::string& to, std::string_view text) {
  if (!needs_quotes(text)) {
    to += text;
    return;
  }
  to += '"';
  for (;;) {
    const auto q = text.find('"');
    if (q == std::string_view::npos) {
      to += text;
      break;
    }
    to.append(text.substr(0, q + 1));
    to += '"';
    text.remove_prefix(q + 1);
  }
  to += '"';
}

// The lines an export writes.
Selection selection(const js::OpenFile& file, const ExportOptions& options) {
  const std::uint64_t n = file.index.num_lines;
  if (options.rows) {
    std::vector<std::uint64_t> out;
    for (auto r : *options.rows) {
      if (r < n) {
        out.push_back(r);
      }
    }
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return Selection::listed(std::move(out));
  }
  const bool matched = options.matchesOnly && file.matches;
  const std::uint64_t total = matched ? file.matches->cardinality() : n;
  const std::uint64_t first = std::min(options.rowStart.value_or(0), total);
  std::uint64_t end = total;
  if (options.rowEnd) {
    // The last line named, however large the number.
    end =
        std::min(*options.rowEnd == std::numeric_limits<std::uint64_t>::max() ? *options.rowEnd
                                                                              : *options.rowEnd + 1,
                 total);
  }
  if (first >= end) {
    return Selection::range(0, 0);
  }
  Selection sel = Selection::range(first, end);
  if (matched) {
    std::uint64_t lo = 0;
    std::uint64_t hi = 0;
    if (!file.matches->select(first, &lo) || !file.matches->select(end - 1, &hi)) {
      return Selection::range(0, 0);
    }
    sel = Selection::of_set(*file.matches, lo, hi + 1, 0);
  }
  sel.without(file.edits.deleted);
  return sel;
}

// Lines [first, last] of the file, holding about a piece of its bytes.
struct Piece {
  std::uint64_t first = 0;
  std::uint64_t last = 0;
};

// The columns a row holds, and how each is found in a line.
struct Columns {
  std::vector<std::pair<std::string, const std::vector<std::string>*>> cols;
  std::vector<std::string> keys;  // "name": for a JSON Lines row
  js::PathLookup lookup;

  static std::vector<std::pair<std::string, const std::vector<std::string>*>> chosen(
      const js::OpenFile& file, const ExportOptions& options) {
    std::vector<std::pair<std::string, const std::vector<std::string>*>> out;
    if (options.columns.empty()) {
      for (const auto& c : file.columns) {
        out.emplace_back(c.name, &c.path);
      }
    } else {
      for (auto i : options.columns) {
        if (i < file.columns.size()) {
          out.emplace_back(file.columns[i].name, &file.columns[i].path);
        }
      }
    }
    return out;
  }
  static std::vector<const std::vector<std::string>*> paths_of(
      const std::vector<std::pair<std::string, const std::vector<std::string>*>>& cols) {
    std::vector<const std::vector<std::string>*> out;
    for (const auto& c : cols) {
      out.push_back(c.second);
    }
    return out;
  }
  Columns(const js::OpenFile& file, const ExportOptions& options)
      : cols(chosen(file, options)), lookup(paths_of(cols)) {
    for (const auto& c : cols) {
      keys.push_back(Json(c.first).dump() + ":");
    }
  }
  std::string csv_header() const {
    std::string head;
    for (std::size_t i = 0; i < cols.size(); ++i) {
      head += (i == 0 ? "" : ",") + csv_field(cols[i].first);
    }
    head += "\n";
    return head;
  }
};

// Cuts the pieces in line order, each from a selected line to the checkpoint about a piece of
// bytes past its own.
class Cutter {
 public:
  Cutter(const js::OpenFile& file, const Selection& sel) : file_(file), sel_(sel) {}
  std::optional<Piece> next() {
    const auto& blocks = file_.index.blocks;
    auto first = sel_.first_from(cursor_);
    if (!first || *first >= file_.index.num_lines) {
      return std::nullopt;
    }
    std::uint64_t last = file_.index.num_lines - 1;
    if (!blocks.empty()) {
      const std::uint64_t from =
          blocks[table_scan::checkpoint_of(blocks, &jsonl_index::Block::first_line, *first)]
              .byte_offset;
      auto it = std::lower_bound(
          blocks.begin(), blocks.end(), from + table_scan::piece_bytes,
          [](const jsonl_index::Block& b, std::uint64_t off) { return b.byte_offset < off; });
      if (it != blocks.end() && it->first_line > *first) {
        last = it->first_line - 1;
      }
    }
    cursor_ = last + 1;
    return Piece{*first, last};
  }

 private:
  const js::OpenFile& file_;
  const Selection& sel_;
  std::uint64_t cursor_ = 0;
};

// Makes the rows of a piece, on any worker; what the workers share is read-only.
class Maker {
 public:
  Maker(const js::OpenFile& file, const ExportOptions& options, const Selection& sel,
        const Columns& columns, int source, line_budget::Budget* lines, unsigned workers)
      : file_(file),
        options_(options),
        sel_(sel),
        columns_(columns),
        source_(source),
        lines_(lines),
        scratch_(std::max(1u, workers)) {}

  std::expected<void, std::string> make(const Piece& p, unsigned wk, export_pipeline::Sink& sink) {
    Scratch& s = scratch_[wk];
    s.stopped = false;
    if (!s.reader) {
      s.reader.emplace(js::source_of(file_));
      if (lines_ != nullptr) {
        s.reader->take_lines_from(*lines_);
      }
      s.check.emplace(file_.index.pieces, source_);
      s.reader->on_read([&s](std::uint64_t pos, const char* data, std::size_t n) {
        s.check->feed(pos, data, n);
      });
    }
    // A long line is read ahead only with the line budget's share for that, which keeps no one
    // waiting; otherwise only on the writer's turn: were it read ahead with the shared budget,
    // what it holds could keep the next line to write waiting for ever. What was made before it
    // goes to the writer first, so that no worker waits for the line budget holding any of the
    // export budget: a worker that holds a line waits there only for bytes that are being
    // written.
    s.reader->before_long_line([&sink] { return sink.hand_over() && sink.wait_turn(); });
    Run run{.m = *this, .s = s, .sink = sink};
    std::expected<void, std::string> failed;
    sel_.each(p.first, p.last + 1, [&](std::uint64_t line) {
      failed = run.add(line);
      return failed.has_value() && run.running;
    });
    if (failed && run.running && run.first) {
      failed = run.flush();
    }
    if (!failed) {
      return failed;
    }
    if (!run.running) {
      return {};
    }
    // A long value's decoded text goes back before the next piece, and what a long line grew
    // (the reader's buffer, the parser's) went back as the reader moved past it.
    if (s.scratch.capacity() > table_scan::piece_bytes) {
      mapped_memory::String().swap(s.scratch);
    }
    if (!s.check->finish() || run.cut_short) {
      return std::unexpected(std::string(table_files::export_refused_text));
    }
    return {};
  }

 private:
  // One worker's reader, its check and its reused storage.
  struct Scratch {
    std::optional<js::LineReader> reader;
    std::optional<export_pipeline::ReadCheck> check;
    std::vector<std::optional<std::string_view>> raws;
    mapped_memory::String scratch;  // a long value's is mapped on its own
    bool stopped = false;           // a wide line's row was given up: the run stops
  };

  // Selected lines of one piece, gathered into runs read at once: lines closer than merge_gap
  // share a run.
  struct Run {
    Maker& m;
    Scratch& s;
    export_pipeline::Sink& sink;
    bool running = true;
    bool cut_short = false;
    std::optional<std::uint64_t> first{};
    std::uint64_t last = 0;
    // The checkpoint block of `last`, and the first line past it.
    std::size_t block = 0;
    std::uint64_t past_block = 0;

    void enter(std::uint64_t line) {
      const auto& blocks = m.file_.index.blocks;
      block = blocks.empty() ? 0 : m.block_of(line);
      past_block = block + 1 < blocks.size() ? blocks[block + 1].first_line
                                             : std::numeric_limits<std::uint64_t>::max();
    }
    std::expected<void, std::string> add(std::uint64_t line) {
      if (first && line >= past_block) {
        const std::uint64_t gap_from = m.offset_of(block + 1);
        enter(line);
        if (m.offset_of(block) > gap_from + merge_gap) {
          if (auto r = flush(); !r) {
            return r;
          }
          if (!running) {
            return {};
          }
        }
      }
      if (!first) {
        first = line;
        enter(line);
      }
      last = line;
      return {};
    }
    // Reads the run gathered so far.
    std::expected<void, std::string> flush() {
      const std::uint64_t a = *first;
      first.reset();
      return m.read_run(a, last, s, sink, running, cut_short);
    }
  };

  std::size_t block_of(std::uint64_t line) const {
    return table_scan::checkpoint_of(file_.index.blocks, &jsonl_index::Block::first_line, line);
  }
  std::uint64_t offset_of(std::size_t b) const {
    const auto& blocks = file_.index.blocks;
    return b < blocks.size() ? blocks[b].byte_offset : file_.index.file_size;
  }

  // Appends the line's row and answers true, or nothing for a line that is not one object.
  // `t` is a LineReader's view, parsed where it lies. A wide line is given up when the run stops
  // (s.stopped), with nothing of its piece written.
  bool add_row(std::string_view t, Scratch& s, export_pipeline::Sink& sink) const {
    const auto& cols = columns_.cols;
    const js::PathLookup::Stop stop = [&](std::uint64_t keys) {
      return export_pipeline::stop_now(keys, sink);
    };
    auto given_up = [&] {
      s.stopped = true;
      sink.drop();
      return false;
    };
    if (!columns_.lookup.read_in_place(t, s.raws, stop, s.stopped)) {
      return s.stopped ? given_up() : false;
    }
    const bool csv = options_.format == ExportFormat::csv;
    // A long line's row goes into text sized for it first, taken from the budget: grown by
    // doubling, the old and the new text would be held at once, the new one uncounted. A value
    // decoded for CSV is no longer than its JSON, and its quotes at most double.
    if (t.size() > table_scan::piece_bytes) {
      std::size_t need = t.size() + 2;
      if (csv || !options_.columns.empty()) {
        need = 2;
        for (std::size_t k = 0; k < cols.size(); ++k) {
          const std::size_t raw = s.raws[k] ? s.raws[k]->size() : 0;
          need += 1 + (csv ? 2 * raw + 2 : columns_.keys[k].size() + raw);
        }
      }
      if (!sink.make_room(sink.text().size() + need)) {
        return false;  // stopped: nothing more is written
      }
    }
    std::string& to = sink.text();
    if (!csv && options_.columns.empty()) {
      to += js::trim_blank(t);
    } else if (!csv) {
      to += '{';
      bool first = true;
      for (std::size_t k = 0; k < cols.size(); ++k) {
        if (export_pipeline::stop_at(k, sink)) {
          return given_up();
        }
        if (const auto& raw = s.raws[k]) {
          if (!first) {
            to += ',';
          }
          to += columns_.keys[k];
          to += js::trim_blank(*raw);
          first = false;
        }
      }
      to += '}';
    } else {
      for (std::size_t k = 0; k < cols.size(); ++k) {
        if (export_pipeline::stop_at(k, sink)) {
          return given_up();
        }
        if (k > 0) {
          to += ',';
        }
        auto shown = s.raws[k] ? js::render_view(*s.raws[k], s.scratch) : std::nullopt;
        if (shown) {
          append_csv_field(to, *shown);
        }
      }
    }
    to += '\n';
    return true;
  }

  // Selected lines [a, b] read in one run of the reader.
  std::expected<void, std::string> read_run(std::uint64_t a, std::uint64_t b, Scratch& s,
                                            export_pipeline::Sink& sink, bool& running,
                                            bool& cut_short) const {
    auto r = s.reader->run(a, b, [&](std::uint64_t line, std::optional<std::string_view> text) {
      if (text && sel_.contains(line)) {
        // Judged untrimmed, as every reader judges it: a form feed around it makes it bad.
        if (add_row(*text, s, sink)) {
          sink.add_row();
        }
        running = !s.stopped && sink.spill();
      }
      return running;
    });
    if (!r) {
      return std::unexpected(r.error());
    }
    if (running && r->next <= b) {
      // Lines the file no longer reaches: an edit stands in for one; any other was cut under
      // the export.
      sel_.each(r->next, b + 1, [&](std::uint64_t line) {
        if (auto edit = s.reader->edited(line)) {
          if (add_row(*edit, s, sink)) {
            sink.add_row();
          }
        } else {
          cut_short = true;
        }
        running = !s.stopped;
        return running;
      });
    }
    return {};
  }

  const js::OpenFile& file_;
  const ExportOptions& options_;
  const Selection& sel_;
  const Columns& columns_;
  int source_;
  line_budget::Budget* lines_;
  std::vector<Scratch> scratch_;
};

}  // namespace

std::string csv_field(std::string_view text) {
  std::string out;
  append_csv_field(out, text);
  return out;
}

std::vector<std::uint64_t> selected_lines(const js::OpenFile& file, const ExportOptions& options) {
  std::vector<std::uint64_t> out;
  selection(file, options).each(0, std::numeric_limits<std::uint64_t>::max(), [&](std::uint64_t l) {
    out.push_back(l);
    return true;
  });
  return out;
}

std::expected<ExportOutcome, std::string> run(const js::OpenFile& file,
                                              const ExportOptions& options,
                                              const std::atomic<bool>& cancel,
                                              const runtime::Channel& channel, unsigned workers) {
  return run_tuned(file, options, cancel, channel, Tuning{.workers = workers});
}

std::expected<ExportOutcome, std::string> run_tuned(const js::OpenFile& file,
                                                    const ExportOptions& options,
                                                    const std::atomic<bool>& cancel,
                                                    const runtime::Channel& channel,
                                                    Tuning tuning) {
  const fs::path target = options.path;
  if (table_files::same_file(target, file.path) ||
      (!file.source.is_url() && table_files::same_file(target, file.source.location))) {
    return std::unexpected("Could not write the export: " +
                           std::string(table_files::onto_source_text));
  }
  auto staged = staged_file::StagedFile::for_export(target, "Could not write the export: ");
  if (!staged) {
    return std::unexpected(staged.error());
  }
  const Selection sel = selection(file, options);
  const std::uint64_t lines_total = sel.count();
  const int fd = staged->fd();
  ExportOutcome out;
  // Stopped before the file is closed: its thread must never touch a closed (or reused) fd.
  std::optional<staged_file::EarlyWriteback> writeback;
  auto discard = [&] {
    writeback.reset();
    staged->discard();
  };
  // Every read of the source is checked through this descriptor too: it reads the rest of the
  // digest pieces a pass covers only in part.
  auto in = jsonl_file::open_read(file.path);
  if (!in) {
    discard();
    return std::unexpected("Could not write the export: " + in.error());
  }
  const unsigned workers =
      tuning.workers == 0 ? jsonl_filter::default_workers(file.index.file_size) : tuning.workers;
  table_save::Writer w(fd);
  writeback.emplace(fd, 0);
  export_pipeline::Tally tally;
  const bool whole_file = options.format == ExportFormat::jsonl && options.columns.empty() &&
                          !options.matchesOnly && file.edits.replaced.empty() &&
                          file.edits.deleted.empty() && lines_total == file.index.num_lines;
  std::expected<bool, std::string> ran = false;
  if (whole_file) {
    // The export would reproduce the file: its bytes are copied, blank and bad lines included,
    // checked against the index's digests as they pass.
    auto copied = export_copy::copy_whole(in->get(), file.index.pieces, file.index.file_size,
                                          workers, table_scan::piece_bytes, w, *writeback, tally);
    if (!copied) {
      ran = std::unexpected(copied.error());
    } else {
      tally.rows = lines_total;
      out.fast_path = true;
    }
  } else {
    const Columns columns(file, options);
    if (options.format == ExportFormat::csv && options.header) {
      const std::string head = columns.csv_header();
      if (!w.put(head)) {
        discard();
        return std::unexpected("Write failed: " + w.error_text());
      }
      tally.bytes += head.size();
    }
    Maker maker(file, options, sel, columns, in->get(), tuning.lines, workers);
    Cutter cutter(file, sel);
    ran = export_pipeline::run<Piece>(
        workers, cancel, export_pipeline::Bounds{.budget = tuning.budget},
        [&] { return cutter.next(); },
        [&](const Piece& p, unsigned wk, export_pipeline::Sink& sink) {
          return maker.make(p, wk, sink);
        },
        export_pipeline::chunk_writer(w, *writeback, channel, lines_total, tally));
  }
  out.rows_written = tally.rows;
  out.bytes_written = tally.bytes;
  if (!ran) {
    discard();
    return std::unexpected(ran.error());
  }
  // Stopped or run to its end, the rows written so far are put at the target, whole.
  if (auto landed = export_pipeline::land(file, w, writeback, *staged, target); !landed) {
    return std::unexpected(landed.error());
  }
  out.cancelled = *ran;
  return out;
}

}  // namespace nebrix::jsonl_export
