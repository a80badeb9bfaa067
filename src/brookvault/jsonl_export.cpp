#include "brookvault/jsonl_export.hpp"

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <limits>
#include <optional>

#include <emmintrin.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "brookvault/allocator_policy.hpp"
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

constexpr std::uint64_t progress_rows = 5000;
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
  const std::string refused(table_files::export_refused_text);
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
  workers = workers == 0 ? jsonl_filter::default_workers(file.index.file_size) : workers;
  table_save::Writer w(fd);
  writeback.emplace(fd, 0);
  // Writes one chunk on this thread and reports progress at each multiple of progress_rows.
  auto write = [&](export_pipeline::Chunk& c) -> std::expected<void, std::string> {
    if (!w.put(c.text)) {
      return std::unexpected("Write failed: " + w.error_text());
    }
    const std::uint64_t before = out.rows_written;
    out.rows_written += c.rows;
    out.bytes_written += c.text.size();
    writeback->written(out.bytes_written);
    for (std::uint64_t at = (before / progress_rows + 1) * progress_rows; at <= out.rows_written;
         at += progress_rows) {
      channel.send(Json{{"type", "progress"}, {"rowsWritten", at}, {"rowsTotal", lines_total}});
    }
    export_pipeline::at(export_pipeline::Stage::written, out.bytes_written);
    return {};
  };
  const bool whole_file = options.format == ExportFormat::jsonl && options.columns.empty() &&
                          !options.matchesOnly && file.edits.replaced.empty() &&
                          file.edits.deleted.empty() && lines_total == file.index.num_lines;
  std::expected<bool, std::string> ran = false;
  if (whole_file) {
    // The export would reproduce the file: its bytes are copied, blank and bad lines included,
    // checked against the index's digests as they pass.
    auto copied = export_pipeline::copy_checked(in->get(), file.index.pieces, file.index.file_size,
                                                workers, table_scan::piece_bytes, write);
    if (!copied) {
      ran = std::unexpected(copied.error());
    } else {
      out.rows_written = lines_total;
      out.fast_path = true;
    }
  } else {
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
    if (csv && options.header) {
      std::string head;
      for (std::size_t i = 0; i < cols.size(); ++i) {
        head += (i == 0 ? "" : ",") + csv_field(cols[i].first);
      }
      head += "\n";
      if (!w.put(head)) {
        discard();
        return std::unexpected("Write failed: " + w.error_text());
      }
      out.bytes_written += head.size();
    }
    // One worker's reader, its check and its reused storage.
    struct Scratch {
      std::optional<js::LineReader> reader;
      std::optional<export_pipeline::ReadCheck> check;
      std::vector<std::optional<std::string_view>> raws;
      std::string scratch;
    };
    std::vector<Scratch> scratch(std::max(1u, workers));
    // Appends the line's row and answers true, or nothing for a line that is not one object.
    // `t` is a LineReader's view, parsed where it lies.
    auto add_row = [&](std::string_view t, Scratch& s, std::string& to) {
      if (!lookup.read_in_place(t, s.raws)) {
        return false;
      }
      if (!csv && options.columns.empty()) {
        to += js::trim_blank(t);
      } else if (!csv) {
        to += '{';
        bool first = true;
        for (std::size_t k = 0; k < cols.size(); ++k) {
          if (const auto& raw = s.raws[k]) {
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
          auto shown = s.raws[k] ? js::render_view(*s.raws[k], s.scratch) : std::nullopt;
          if (shown) {
            append_csv_field(to, *shown);
          }
        }
      }
      to += '\n';
      return true;
    };
    const auto& blocks = file.index.blocks;
    const std::uint64_t size = file.index.file_size;
    auto block_of = [&](std::uint64_t line) {
      return table_scan::checkpoint_of(blocks, &jsonl_index::Block::first_line, line);
    };
    auto offset_of = [&](std::size_t b) {
      return b < blocks.size() ? blocks[b].byte_offset : size;
    };
    // Pieces in line order, each from a selected line to the checkpoint about a piece of bytes
    // past its own.
    std::uint64_t cursor = 0;
    auto cut = [&]() -> std::optional<Piece> {
      auto first = sel.first_from(cursor);
      if (!first || *first >= file.index.num_lines) {
        return std::nullopt;
      }
      std::uint64_t last = file.index.num_lines - 1;
      if (!blocks.empty()) {
        const std::uint64_t from = offset_of(block_of(*first));
        auto it = std::lower_bound(
            blocks.begin(), blocks.end(), from + table_scan::piece_bytes,
            [](const jsonl_index::Block& b, std::uint64_t off) { return b.byte_offset < off; });
        if (it != blocks.end() && it->first_line > *first) {
          last = it->first_line - 1;
        }
      }
      cursor = last + 1;
      return Piece{*first, last};
    };
    auto make = [&](const Piece& p, unsigned wk,
                    export_pipeline::Sink& sink) -> std::expected<void, std::string> {
      Scratch& s = scratch[wk];
      if (!s.reader) {
        s.reader.emplace(js::source_of(file));
        s.check.emplace(file.index.pieces, in->get());
        s.reader->on_read([&s](std::uint64_t pos, const char* data, std::size_t n) {
          s.check->feed(pos, data, n);
        });
      }
      // A long line is read only on the writer's turn: were it read ahead, the budget it holds
      // could keep the next line to write waiting for ever.
      s.reader->before_long_line([&sink] { return sink.wait_turn(); });
      bool running = true;
      bool cut_short = false;
      // Selected lines [a, b] read in one run of the reader.
      auto read_run = [&](std::uint64_t a, std::uint64_t b) -> std::expected<void, std::string> {
        auto r = s.reader->run(a, b, [&](std::uint64_t line, std::optional<std::string_view> text) {
          // A line too long to read is left out, as a read of it alone gives nothing.
          if (text && sel.contains(line)) {
            // Judged untrimmed, as every reader judges it: a form feed around it makes it bad.
            if (add_row(*text, s, sink.text())) {
              sink.add_row();
            }
            running = sink.spill();
          }
          return running;
        });
        if (!r) {
          return std::unexpected(r.error());
        }
        if (running && r->next <= b) {
          // Lines the file no longer reaches: an edit stands in for one; any other was cut under
          // the export.
          sel.each(r->next, b + 1, [&](std::uint64_t line) {
            if (auto edit = s.reader->edited(line)) {
              if (add_row(*edit, s, sink.text())) {
                sink.add_row();
              }
            } else {
              cut_short = true;
            }
            return true;
          });
        }
        return {};
      };
      std::optional<std::uint64_t> run_first;
      std::uint64_t run_last = 0;
      // The checkpoint block of run_last, and the first line past it.
      std::size_t run_block = 0;
      std::uint64_t past_block = 0;
      auto enter = [&](std::uint64_t line) {
        run_block = blocks.empty() ? 0 : block_of(line);
        past_block = run_block + 1 < blocks.size() ? blocks[run_block + 1].first_line
                                                   : std::numeric_limits<std::uint64_t>::max();
      };
      std::expected<void, std::string> failed;
      sel.each(p.first, p.last + 1, [&](std::uint64_t line) {
        if (run_first && line >= past_block) {
          const std::uint64_t gap_from = offset_of(run_block + 1);
          enter(line);
          if (offset_of(run_block) > gap_from + merge_gap) {
            failed = read_run(*run_first, run_last);
            run_first.reset();
            if (!failed || !running) {
              return false;
            }
          }
        }
        if (!run_first) {
          run_first = line;
          enter(line);
        }
        run_last = line;
        return true;
      });
      if (failed && running && run_first) {
        failed = read_run(*run_first, run_last);
      }
      if (!failed) {
        return failed;
      }
      if (!running) {
        return {};
      }
      // A long value's decoded text goes back before the next piece.
      if (s.scratch.capacity() > table_scan::piece_bytes) {
        const std::size_t freed = s.scratch.capacity();
        std::string().swap(s.scratch);
        allocator_policy::released(freed);
      }
      if (!s.check->finish() || cut_short) {
        return std::unexpected(refused);
      }
      return {};
    };
    ran = export_pipeline::run<Piece>(workers, cancel, export_pipeline::Bounds{}, cut, make, write);
  }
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
