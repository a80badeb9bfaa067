/*
 * Answers the page's commands on CSV files: opening, reading, editing, filtering, saving,
 * exporting and downloading the rest of a remote preview. csv_open finds the dialect, indexes the
 * records and stores the file under an id, by which the later commands look it up. Slow work runs
 * on a copy or view taken through with_file, and its result is installed in a second visit, once
 * the file is seen to be still the one it was made from. Callers count data rows while the edit
 * overlay is keyed by record number, the two being header_offset() apart. The saving flag, the
 * prefetch flags and the numbering's generation keep overlapping commands from spoiling each
 * other's work.
 */
#include "brookvault/csv_commands.hpp"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <exception>
#include <system_error>

#include <fcntl.h>
#include <unistd.h>

#include "app_state.hpp"
#include "args.hpp"
#include "brookvault/csv_edit.hpp"
#include "brookvault/csv_export.hpp"
#include "brookvault/csv_filter.hpp"
#include "brookvault/csv_index.hpp"
#include "brookvault/csv_remote.hpp"
#include "brookvault/prefetch_loop.hpp"
#include "brookvault/staged_file.hpp"
#include "brookvault/table_save.hpp"
#include "dispatcher.hpp"
#include "logging.hpp"
#include "platform/input/regular_file.hpp"

namespace nebrix::csv_commands {

namespace fs = std::filesystem;
namespace cs = csv_service;
namespace ci = csv_index;

namespace {

using file_commands::answer;
using file_commands::Clock;
using file_commands::encoded;
using file_commands::JsonResult;
using file_commands::message;
using file_commands::ms_since;
using file_commands::task;

// 256 KiB. csv_open and csv_probe read the same length, so for one local file both sniff the same
// bytes and come to the same dialect.
constexpr std::size_t head_bytes = 262144;

cs::CsvState& files(const Call& call) { return call.state.csv_files; }
std::uint64_t data_rows(const cs::OpenFile& f) { return f.data_rows(); }

// Absent and empty both mean "not given", so that the sniffed or current character stays. Of a
// longer text only the first byte counts: ";;" gives ';'.
std::optional<char> first_byte(const std::optional<std::string>& s) {
  if (!s || s->empty()) {
    return std::nullopt;
  }
  return (*s)[0];
}

// An index holds for one delimiter and quote only, since they decide where records end; both
// therefore go into the lookup as well as into the scan. The shared helper gets the three steps as
// callbacks: look up, build, store.
auto load_or_build(const fs::path& folder, const fs::path& path, char delimiter, char quote) {
  auto d = static_cast<std::uint8_t>(delimiter);
  auto q = static_cast<std::uint8_t>(quote);
  return file_commands::load_or_build(
      [&] { return ci::load_cached(folder, path, d, q); },
      [&] {
        ci::ScanProgress progress;
        return ci::build(path, d, q, progress);
      },
      [&](const ci::RecordIndex& built) { ci::store_cached(folder, path, built); });
}

// ---- open and close ---------------------------------------------------------------------------

CommandResult csv_open(const Call& call) {
  // Nothing is registered until the very end: a failure at any step below returns its message and
  // leaves no half-opened file in the state.
  const auto t0 = Clock::now();
  NEBRIX_TRY(source, args::required<cs::Source>(call, "source"));
  NEBRIX_TRY(delimiter_arg, args::optional<std::string>(call, "delimiter"));
  NEBRIX_TRY(quote_arg, args::optional<std::string>(call, "quote"));
  NEBRIX_TRY(header_arg, args::optional<bool>(call, "hasHeader"));

  cs::OpenFile file;
  file.source = source;
  std::optional<std::string> etag;
  std::optional<std::pair<char, char>> fresh_dialect;
  if (source.is_url()) {
    // Refused before open_url is called, so that a scheme which is not accepted causes no request.
    if (auto refused = remote_fetch::refuse_scheme(source.location)) {
      return std::unexpected(*refused);
    }
    auto remote = csv_remote::open_url(source.location);
    if (!remote) {
      return std::unexpected(remote.error());
    }
    // From here on the downloaded copy is handled like a local file; only source still holds the
    // URL.
    file.path = remote->path;
    file.remote_total = remote->remote_total;
    file.preview = remote->preview;
    file.range_ignored = remote->range_ignored;
    file.read_only = true;
    etag = remote->etag;
    fresh_dialect = remote->dialect;
  } else {
    file.path = source.location;
    // A save stopped by a crash or SIGKILL left its temporary beside the file.
    staged_file::remove_stale_of(file.path);
  }
  std::error_code ec;
  // With an error_code the check does not throw: a path that cannot be looked at counts as
  // missing.
  if (!fs::exists(file.path, ec)) {
    return std::unexpected("That file does not exist.");
  }
  NEBRIX_TRY(head, read_head(file.path, head_bytes));
  // The first two bytes decide: 1F 8B opens a gzip stream, FF FE and FE FF are the little-endian
  // and big-endian UTF-16 byte order marks. This comes before sniffing and indexing, which look
  // for single-byte delimiters and would find meaningless rows. A head of fewer than two bytes can
  // hold none of these marks and goes on.
  if (head.size() >= 2) {
    auto b0 = static_cast<unsigned char>(head[0]);
    auto b1 = static_cast<unsigned char>(head[1]);
    if (b0 == 0x1F && b1 == 0x8B) {
      return std::unexpected(
          "This file is gzipped. Compression removes the byte offsets this tool seeks by — "
          "decompress it first, then open it.");
    }
    if ((b0 == 0xFF && b1 == 0xFE) || (b0 == 0xFE && b1 == 0xFF)) {
      return std::unexpected(
          "This file is UTF-16. Save it as UTF-8 and open it again — most spreadsheets offer that "
          "as \"CSV UTF-8\".");
    }
  }
  // Each later source overrides the one before: the sniffed dialect, then the one that came with
  // the download, then the caller's arguments. A sniffed ';' with "," passed as delimiter ends as
  // ','. All of this must be settled before indexing, because another delimiter or quote needs
  // another index.
  auto dialect = cs::sniff_dialect(head_text(head));
  if (fresh_dialect) {
    dialect.delimiter = fresh_dialect->first;
    dialect.quote = fresh_dialect->second;
  }
  if (auto d = first_byte(delimiter_arg)) {
    dialect.delimiter = *d;
  }
  if (auto q = first_byte(quote_arg)) {
    dialect.quote = *q;
  }
  if (header_arg) {
    dialect.has_header = *header_arg;
  }
  file.delimiter = dialect.delimiter;
  file.quote = dialect.quote;
  file.has_header = dialect.has_header;

  const fs::path folder = cache_dir(call.state);
  // Taken before the read: a change while it runs shows as another file at the next look.
  file.numbering.stamp = table_files::stamp_of(file.path);
  auto indexed = task("Index task failed: ",
                      [&] { return load_or_build(folder, file.path, file.delimiter, file.quote); });
  if (!indexed) {
    return std::unexpected(indexed.error());
  }
  file.index = std::move(indexed->index);
  file_commands::note_etag(
      file, etag, [&](const cs::OpenFile& f) { ci::store_cached(folder, f.path, f.index); });
  // A preview stops wherever the download stopped, often in the middle of a record. The partial
  // record is dropped from the index, the copy on disk is cut to match, and the pieces are sealed
  // again for the shorter file. The stamp is taken a second time because the cut itself changed
  // the file; the earlier one would make the next look see a different file.
  if (file.preview) {
    if (auto cut = file.index.drop_trailing_partial()) {
      auto t = csv_remote::truncate_to_index(file.path, *cut);
      if (!t) {
        return std::unexpected(t.error());
      }
      if (auto sealed = table_scan::reseal(file.index.pieces, file.path, *cut); !sealed) {
        return std::unexpected(sealed.error());
      }
      file.numbering.stamp = table_files::stamp_of(file.path);
    }
    // Once the indexed size equals the remote total there is nothing left to fetch. An unknown
    // total leaves the file a preview.
    if (file.remote_total && *file.remote_total == file.index.file_size) {
      file.preview = false;
    }
  }
  auto inferred = task("Schema task failed: ", [&] { return cs::infer_columns(file); });
  if (!inferred) {
    return std::unexpected(inferred.error());
  }
  file.columns = std::move(inferred->columns);
  file.sampled_rows = inferred->sampled;
  file.ragged_sampled = inferred->ragged;

  const std::string id = table_files::clock_id("");
  // Made before the insert, because the file is moved into the state there and can no longer be
  // read from here.
  auto info = cs::file_info_text(id, file, indexed->cached,
                                 static_cast<std::uint32_t>(ms_since(t0)), &nebrix::serialize);
  if (!info) {
    return std::unexpected(info.error());
  }
  files(call).insert(id, std::move(file));
  return Reply{JsonText{std::move(*info)}};
}

// ---- reads ------------------------------------------------------------------------------------

CommandResult csv_get_row(const Call& call) {
  NEBRIX_TRY(id, args::required<std::string>(call, "id"));
  NEBRIX_TRY(row, args::required<std::uint64_t>(call, "row"));
  // The view is taken from the open file, and the record is then read through the view. The view
  // carries the file it was made from, so the fields are split with the delimiter and quote that
  // belong to its index even if the dialect changes in between. A row that is not there is
  // answered with null, not with an error.
  return file_commands::read_outside(
      files(call), id, [&](const cs::OpenFile& f) { return cs::row_view(f, row); },
      [](const cs::RowView& v) -> JsonResult {
        auto rec = cs::read_record_of(v);
        if (!rec) {
          return std::unexpected(rec.error());
        }
        if (!*rec) {
          return Json(nullptr);
        }
        const cs::OpenFile& f = v.records->file;
        return json_io::encode(cs::fields_of(**rec, f.delimiter, f.quote));
      });
}

// ---- probe and dialect ------------------------------------------------------------------------

CommandResult csv_probe(const Call& call) {
  // A path that cannot be sized or read is not an error here: the answer simply keeps its defaults
  // for whatever could not be found out. csv_open is the command that refuses such files.
  NEBRIX_TRY(path_text, args::path(call, "path"));
  ProbeResult out;
  fs::path path(path_text);
  std::error_code ec;
  auto size = fs::file_size(path, ec);
  if (ec) {
    if (fs::exists(path, ec)) {
      out.exists = true;  // metadata readable, but not a regular file
    } else {
      return reply(out);
    }
    // On failure file_size returns the largest value its type holds, which would count as large
    // below.
    size = 0;
  }
  out.exists = true;
  out.fileSize = size;
  // The limit is 5 · 2^30 bytes, and a file of exactly that size does not count as large.
  out.large = size > 5368709120ull;
  // An unreadable file becomes an empty head, so that the size checks below skip the byte tests.
  auto head = read_head(path, head_bytes).value_or(std::string());
  if (head.size() >= 2) {
    auto b0 = static_cast<unsigned char>(head[0]);
    auto b1 = static_cast<unsigned char>(head[1]);
    out.compressed = b0 == 0x1F && b1 == 0x8B;
    out.utf16 = (b0 == 0xFF && b1 == 0xFE) || (b0 == 0xFE && b1 == 0xFF);
  }
  // UTF-16 is left out because its own bytes would fail the test and the file would be reported
  // under two faults. A head of fewer than five bytes is not tested.
  if (head.size() >= 5 && !out.utf16) {
    // Only the head's last character may be cut; a fixed number of bytes left out could itself
    // split one.
    std::string_view tested(head);
    if (tested.starts_with("\xEF\xBB\xBF")) {
      tested.remove_prefix(3);
    }
    out.invalidUtf8 = !cs::is_utf8_but_cut_end(tested);
  }
  auto d = cs::sniff_dialect(head_text(head));
  // Asks for the sniffed dialect, the one csv_open would use for this path when it is given no
  // delimiter or quote.
  out.indexed = ci::load_cached(cache_dir(call.state), path, static_cast<std::uint8_t>(d.delimiter),
                                static_cast<std::uint8_t>(d.quote))
                    .has_value();
  out.delimiter = cs::byte_char(d.delimiter);
  out.hasHeader = d.has_header;
  return reply(out);
}

// Answered at two points of csv_set_dialect: before the rows are found again, and at the install
// for an edit that arrived meanwhile.
constexpr std::string_view dialect_under_edits_text =
    "Save or discard your unsaved edits before changing the delimiter — the rows have to be "
    "found again, and an edit could land on the wrong one.";

// Works in three phases: copy the facts that matter into Seen, find the rows and infer the columns
// on copies, then install everything in one visit after checking again for a save, another reading
// and new edits. Until that last visit the open file keeps its old dialect, so a failure on the
// way leaves its settings as they were.
CommandResult csv_set_dialect(const Call& call) {
  const auto t0 = Clock::now();
  NEBRIX_TRY(id, args::required<std::string>(call, "id"));
  NEBRIX_TRY(delimiter_arg, args::optional<std::string>(call, "delimiter"));
  NEBRIX_TRY(quote_arg, args::optional<std::string>(call, "quote"));
  NEBRIX_TRY(header_arg, args::optional<bool>(call, "hasHeader"));
  auto& st = files(call);
  // A save installs the index and columns of the dialect it began with: a new one set meanwhile
  // would be overwritten, or would number the save's rows by another delimiter.
  if (auto ok = table_save::not_saving(st, id); !ok) {
    return std::unexpected(ok.error());
  }
  // A touch since the file was read is no reason to read it again (or to refuse its edits).
  table_files::settle(st, id);
  struct Seen {
    fs::path path;
    bool has_header;
    char delimiter;
    char quote;
    bool has_edits;
    bool preview;
    bool prefetching;
    table_files::Numbering numbering;
  };
  auto seen = with_file(st, id, [&](cs::OpenFile& f) -> std::expected<Seen, std::string> {
    // Looked at again in the same visit that copies the facts, since a save may have begun after
    // the first check.
    if (auto ok = table_save::not_saving(f); !ok) {
      return std::unexpected(ok.error());
    }
    // Deletion marks are record numbers too: a new delimiter can move them onto other rows.
    return Seen{f.path,
                f.has_header,
                f.delimiter,
                f.quote,
                !f.edits.empty(),
                f.preview,
                f.prefetch_running->load(std::memory_order_acquire),
                f.numbering};
  });
  if (!seen) {
    return std::unexpected(seen.error());
  }
  char delimiter = first_byte(delimiter_arg).value_or(seen->delimiter);
  char quote = first_byte(quote_arg).value_or(seen->quote);
  bool has_header = header_arg.value_or(seen->has_header);
  // The header setting does not count as a change here, because it leaves the records where they
  // are. It only moves the row numbers: record 1 is row 1 without a header and row 0 with one.
  // Edits are keyed by record, so they stay on their text and need not be refused.
  bool changed = delimiter != seen->delimiter || quote != seen->quote;
  if (changed && seen->has_edits) {
    return std::unexpected(std::string(dialect_under_edits_text));
  }
  // The download is asked to stop, but this call is refused all the same; the caller tries again
  // once the loop has ended. Of the errors from setting the flag only a poisoned lock is passed
  // on, any other gives way to the refusal.
  if (changed && seen->prefetching) {
    auto stop = with_file(st, id, [&](cs::OpenFile& f) -> JsonResult {
      f.prefetch_stop->store(true);
      return Json(nullptr);
    });
    if (!stop && stop.error() == "State lock poisoned") {
      return std::unexpected(stop.error());
    }
    return std::unexpected(
        "The rest of this file is still being read. Stop that first, then change the delimiter — "
        "the two disagree about where rows end, so they cannot run at once.");
  }
  // The current index serves the same dialect only while the file is the one it was read from;
  // a file replaced, cut or rewritten since is read again, past its sidecar. A running prefetch
  // grows the download itself, and its index with it.
  const bool reread = !changed && !seen->prefetching && !seen->numbering.unchanged(seen->path);
  if (reread && seen->has_edits) {
    return std::unexpected(std::string(table_files::changed_under_edits_text));
  }
  const fs::path folder = cache_dir(call.state);
  ci::RecordIndex index;
  // Stays the stamp of the current reading unless the file is read again below; the install hands
  // it to the numbering.
  std::optional<table_files::FileStamp> stamp = seen->numbering.stamp;
  if (changed || reread) {
    stamp = table_files::stamp_of(seen->path);
    auto built = task("Index task failed: ", [&]() -> std::expected<ci::RecordIndex, std::string> {
      // A new dialect may already have a stored index from an earlier open, so the cache is asked
      // first. A reread must not ask it, since the stored index may describe the bytes before the
      // change.
      if (changed) {
        auto got = load_or_build(folder, seen->path, delimiter, quote);
        if (!got) {
          return std::unexpected(got.error());
        }
        return std::move(got->index);
      }
      // Removed before the scan, so that a failed scan leaves no index of the earlier content
      // behind.
      ci::invalidate(folder, seen->path);
      ci::ScanProgress progress;
      auto fresh = ci::build(seen->path, static_cast<std::uint8_t>(delimiter),
                             static_cast<std::uint8_t>(quote), progress);
      if (fresh) {
        ci::store_cached(folder, seen->path, *fresh);
      }
      return fresh;
    });
    if (!built) {
      return std::unexpected(built.error());
    }
    index = std::move(*built);
    // Another delimiter or quote can put the end of the last whole record somewhere else, so a
    // preview is trimmed again for the new index, with the same steps as in csv_open.
    if (seen->preview) {
      if (auto cut = index.drop_trailing_partial()) {
        auto t = csv_remote::truncate_to_index(seen->path, *cut);
        if (!t) {
          return std::unexpected(t.error());
        }
        if (auto sealed = table_scan::reseal(index.pieces, seen->path, *cut); !sealed) {
          return std::unexpected(sealed.error());
        }
        stamp = table_files::stamp_of(seen->path);
      }
    }
  } else {
    // Only the header setting differs, or nothing does: the records stand, and a copy of the
    // current index is enough.
    auto copy = with_file(
        st, id,
        [&](cs::OpenFile& f) -> std::expected<ci::RecordIndex, std::string> { return f.index; });
    if (!copy) {
      return std::unexpected(copy.error());
    }
    index = std::move(*copy);
  }
  auto snap = with_file(st, id, [&](cs::OpenFile& f) -> std::expected<cs::OpenFile, std::string> {
    auto s = cs::snapshot(f);
    // Copied, not moved: the index itself is still needed for the install below.
    s.index = index;
    s.delimiter = delimiter;
    s.quote = quote;
    s.has_header = has_header;
    return s;
  });
  if (!snap) {
    return std::unexpected(snap.error());
  }
  auto inferred = task("Schema task failed: ", [&] { return cs::infer_columns(*snap); });
  if (!inferred) {
    return std::unexpected(inferred.error());
  }
  table_save::at(table_save::Stage::dialect_built);
  // The checks and all the assignments share one visit to the file, so no other command can see
  // the new delimiter beside the old index.
  return answer(with_file(st, id, [&](cs::OpenFile& f) -> JsonResult {
    // A save that began while the rows were found keeps its own dialect.
    if (auto ok = table_save::not_saving(f); !ok) {
      return std::unexpected(ok.error());
    }
    // Another call read the file again meanwhile: this index may be of the file before it.
    if (f.numbering.generation != seen->numbering.generation) {
      return std::unexpected(
          std::string("This file was read again while its rows were being found. Try again."));
    }
    // An edit that came while the rows were found again was made on the old ones: the new
    // numbering would put it on another row (an edit does not move the generation).
    if ((changed || reread) && !f.edits.empty()) {
      return std::unexpected(
          std::string(changed ? dialect_under_edits_text : table_files::changed_under_edits_text));
    }
    // The match set holds row numbers: it stays right only while the file, the records and the
    // header setting are the ones it was found on.
    const bool same_rows =
        !reread && f.delimiter == delimiter && f.quote == quote && f.has_header == has_header;
    f.has_header = has_header;
    f.delimiter = delimiter;
    f.quote = quote;
    f.index = std::move(index);
    f.columns = std::move(inferred->columns);
    f.sampled_rows = inferred->sampled;
    f.ragged_sampled = inferred->ragged;
    // A change of the header setting alone comes here too. The file and its stamp are the same,
    // but each row number has moved by one, so the matches and the numbering may not stay.
    if (!same_rows) {
      f.matches.reset();
      f.numbering.renumber(stamp);
    }
    // The flag that says "from the cache" in csv_open means here that the current index was kept.
    // A new dialect reports false even when its index came from a sidecar.
    return json_io::encode(
        cs::file_info(id, f, !changed && !reread, static_cast<std::uint32_t>(ms_since(t0))));
  }));
}

// ---- edits ------------------------------------------------------------------------------------

struct EditStatus {
  std::uint64_t editedRows = 0;
  std::uint64_t deletedRows = 0;
  std::uint64_t bytes = 0;
  bool full = false;
  static constexpr auto json_fields = std::make_tuple(
      json_io::field("editedRows", &EditStatus::editedRows),
      json_io::field("deletedRows", &EditStatus::deletedRows),
      json_io::field("bytes", &EditStatus::bytes), json_io::field("full", &EditStatus::full));
};

// The values are matched to EditStatus by position, so the order here and the order of its fields
// must change together.
Json status_of(const cs::EditOverlay& e) {
  return json_io::encode(EditStatus{e.replaced.size(), e.deleted.size(), e.bytes, e.full()});
}
Json file_status(const cs::OpenFile& f) { return status_of(f.edits); }

std::string no_row(std::uint64_t row) {
  return "There is no row " + std::to_string(row) + " in this file.";
}

std::string no_column(std::uint64_t column) {
  return "There is no column " + std::to_string(column) + " in this file.";
}

// Changes one field by replacing its whole record in the overlay; the file on disk stays as it is
// until csv_save. The record is read between two visits to the file, and store_edit gets the base
// taken in the first so that it can refuse an edit whose file or numbering has moved on.
CommandResult csv_set_cell(const Call& call) {
  NEBRIX_TRY(id, args::required<std::string>(call, "id"));
  NEBRIX_TRY(row, args::required<std::uint64_t>(call, "row"));
  NEBRIX_TRY(column, args::required<std::uint64_t>(call, "column"));
  NEBRIX_TRY(value, args::required<std::string>(call, "value"));
  // Taken together in one visit, so that the view, the dialect, the header offset and the base all
  // describe the same state of the file.
  struct Read {
    cs::RowView view;
    char delimiter;
    char quote;
    std::uint64_t total;
    std::uint64_t h;
    table_save::EditBase base;
  };
  auto& st = files(call);
  auto read =
      table_save::read_for_edit(st, id, [&](cs::OpenFile& f) -> std::expected<Read, std::string> {
        return Read{cs::row_view(f, row),
                    f.delimiter,
                    f.quote,
                    f.data_rows(),
                    f.header_offset(),
                    table_save::base_of(f, row + f.header_offset())};
      });
  if (!read) {
    return std::unexpected(read.error());
  }
  if (row >= read->total) {
    return std::unexpected(no_row(row));
  }
  // Read without the lock: a long record, or a wait for room in the budget, holds up no other
  // file. The edit is made on the record as read (through an old index, another row's text); it
  // is stored only while the file is still the one read and its rows are numbered as they were.
  auto rec = cs::read_record_of(read->view);
  if (!rec) {
    return std::unexpected(rec.error());
  }
  if (!*rec) {
    return std::unexpected("Row " + std::to_string(row) + " could not be read.");
  }
  // A column past the record's fields is reached by appending empty ones, one delimiter each:
  // a column whose padding alone would not fit the whole edit overlay names no column this file
  // can have, and is refused before the text is sized by it.
  const std::string& record = rec->value();
  // Columns count from zero. Setting column 4 of "a,b" to "x" gives "a,b,,,x": the record has 2
  // fields, and columns 2 and 3 are filled with empty ones. The first half of the condition also
  // keeps the unsigned subtraction from wrapping.
  const std::uint64_t fields = cs::field_spans(record, read->delimiter, read->quote).size();
  if (column >= fields && column - fields >= cs::EditOverlay::max_bytes) {
    return std::unexpected(no_column(column));
  }
  std::string text = cs::replace_field(record, column, value, read->delimiter, read->quote);
  // The rebuilt record is checked as a whole before it may enter the overlay, since a save writes
  // the overlay's text into the file.
  NEBRIX_TRY(checked, csv_edit::validate_record(text, read->delimiter, read->quote));
  table_save::at(table_save::Stage::cell_read);
  // Built from the header offset read with the view, not from the current one, so that it matches
  // the record the base was taken for.
  const std::uint64_t key = row + read->h;
  return answer(table_save::store_edit(st, id, key, read->base, [&](cs::OpenFile& f) -> JsonResult {
    auto set = f.edits.set(key, std::move(checked));
    if (!set) {
      return std::unexpected(set.error());
    }
    // Marked only after the text was accepted: a refused edit leaves no column behind for
    // csv_edited_rows to list.
    f.edits.mark_column(key, column);
    return status_of(f.edits);
  }));
}

// The caller brings the whole record, so nothing is read from disk, and the checks and the store
// fit into one visit. That is why, unlike csv_set_cell, no base has to be compared.
CommandResult csv_set_record(const Call& call) {
  NEBRIX_TRY(id, args::required<std::string>(call, "id"));
  NEBRIX_TRY(row, args::required<std::uint64_t>(call, "row"));
  NEBRIX_TRY(text, args::required<std::string>(call, "text"));
  return answer(with_file(files(call), id, [&](cs::OpenFile& f) -> JsonResult {
    if (auto ok = table_save::editable(f); !ok) {
      return std::unexpected(ok.error());
    }
    if (row >= f.data_rows()) {
      return std::unexpected(no_row(row));
    }
    // Checked with the file's current delimiter and quote, in the same visit that stores the text,
    // so the dialect cannot change between the two.
    auto checked = csv_edit::validate_record(text, f.delimiter, f.quote);
    if (!checked) {
      return std::unexpected(checked.error());
    }
    auto set = f.edits.set(row + f.header_offset(), std::move(*checked));
    if (!set) {
      return std::unexpected(set.error());
    }
    return status_of(f.edits);
  }));
}

CommandResult csv_revert_row(const Call& call) {
  NEBRIX_TRY(id, args::required<std::string>(call, "id"));
  NEBRIX_TRY(row, args::required<std::uint64_t>(call, "row"));
  return answer(with_file(files(call), id, [&](cs::OpenFile& f) -> JsonResult {
    // A running save writes from its own snapshot and clears the overlay at the end. A revert made
    // in between would look done while the edited text still reached the disk.
    if (auto ok = table_save::not_saving(f); !ok) {
      return std::unexpected(ok.error());
    }
    f.edits.revert(row + f.header_offset());
    return status_of(f.edits);
  }));
}

CommandResult csv_discard_edits(const Call& call) {
  NEBRIX_TRY(id, args::required<std::string>(call, "id"));
  return answer(with_file(files(call), id, [&](cs::OpenFile& f) -> JsonResult {
    // Refused during a save for the same reason as a revert: the edits are already on their way
    // into the file.
    if (auto ok = table_save::not_saving(f); !ok) {
      return std::unexpected(ok.error());
    }
    f.edits.clear();
    return status_of(f.edits);
  }));
}

CommandResult csv_edited_rows(const Call& call) {
  NEBRIX_TRY(id, args::required<std::string>(call, "id"));
  return answer(with_file(files(call), id, [&](cs::OpenFile& f) -> JsonResult {
    std::vector<EditedRow> rows;
    const auto h = f.header_offset();
    // The overlay holds record numbers and the page wants data rows, so the header offset is taken
    // off each one.
    for (const auto& [rec, text] : f.edits.replaced) {
      // Record 0 can be in the overlay although it is now the header: it was edited while the
      // header setting was off. It is no data row, and 0 - 1 would wrap to the largest 64-bit
      // number.
      if (rec < h) {
        continue;
      }
      EditedRow r;
      r.row = rec - h;
      // A record with no marked cells is listed with an empty column list.
      if (auto it = f.edits.edited_columns.find(rec); it != f.edits.edited_columns.end()) {
        r.columns.assign(it->second.begin(), it->second.end());
      }
      rows.push_back(std::move(r));
    }
    // Sorted, so that the page gets the rows in file order whatever order the overlay keeps them
    // in.
    std::sort(rows.begin(), rows.end(),
              [](const EditedRow& a, const EditedRow& b) { return a.row < b.row; });
    return json_io::encode(rows);
  }));
}

CommandResult csv_deleted_rows(const Call& call) {
  NEBRIX_TRY(id, args::required<std::string>(call, "id"));
  return answer(with_file(files(call), id, [&](cs::OpenFile& f) -> JsonResult {
    std::vector<std::uint64_t> rows;
    const auto h = f.header_offset();
    for (auto rec : f.edits.deleted_rows()) {
      // The same rule as for edited rows: a mark on what is now the header is passed over, and the
      // subtraction cannot wrap.
      if (rec >= h) {
        rows.push_back(rec - h);
      }
    }
    return json_io::encode(rows);
  }));
}

// The toggling itself is shared; the callback turns a data row into its overlay key or refuses it.
// With a header, row 0 gives key 1. The row is checked against data_rows() first, so no mark can
// land past the end of the file.
CommandResult csv_toggle_delete_row(const Call& call) {
  return file_commands::toggle_delete(
      call, files(call), "row",
      [](const cs::OpenFile& f, std::uint64_t row) -> std::expected<std::uint64_t, std::string> {
        if (auto ok = table_save::editable(f); !ok) {
          return std::unexpected(ok.error());
        }
        if (row >= f.data_rows()) {
          return std::unexpected(no_row(row));
        }
        return row + f.header_offset();
      });
}

// ---- filter -----------------------------------------------------------------------------------

CommandResult csv_filter_preview(const Call& call) {
  NEBRIX_TRY(id, args::required<std::string>(call, "id"));
  NEBRIX_TRY(spec, args::required<csv_filter::FilterSpec>(call, "spec"));
  return answer(with_file(files(call), id, [&](cs::OpenFile& f) -> JsonResult {
    return json_io::encode(csv_filter::preview(f, spec));
  }));
}

struct CsvFilter {
  using Progress = csv_filter::FilterProgress;
  using Spec = csv_filter::FilterSpec;
  // The shared filter run takes what is particular to CSV from this struct: the wording of its
  // figures, the counts and the scan itself.
  static constexpr file_commands::FilterWords words{"rowsScanned", "rowsTotal", "rowsParsed",
                                                    "rowsSkippedByPrefilter"};
  static constexpr bool late_cancel = true;
  static std::uint64_t total(const cs::OpenFile& f) { return f.data_rows(); }
  // Read from the live counter while the scan may still be running; scanned_of takes the final
  // figure from the outcome instead.
  static std::uint64_t scanned(const Progress& p) { return p.rows_scanned.load(); }
  static std::uint64_t scanned_of(const csv_filter::ScanOutcome& o) { return o.rows_scanned; }
  static bool is_empty(const Spec& spec) { return csv_filter::is_empty_spec(spec); }
  static auto run(const cs::OpenFile& f, const Spec& spec, Progress& p) {
    return csv_filter::run(f, spec, p);
  }
};

CommandResult csv_filter_start(const Call& call) {
  return file_commands::run_filter<CsvFilter>(call, files(call));
}

// ---- save and export --------------------------------------------------------------------------

CommandResult csv_save(const Call& call) {
  // Runs in a fixed order: claim the file and copy it, write the copy with its edits over the
  // original, index the new file, then swap index, dialect and overlay in one visit. The result
  // goes out as a "done" message on the channel, and the reply itself is null.
  const auto t0 = Clock::now();
  NEBRIX_TRY(id, args::required<std::string>(call, "id"));
  NEBRIX_TRY(channel, args::channel(call, "onEvent"));
  auto& st = files(call);
  // An early answer only; the claim below is what decides between two saves that start together.
  if (auto ok = table_save::no_save_running(st, id); !ok) {
    return std::unexpected(ok.error());
  }
  table_files::Flag saving;
  auto snap = file_commands::with_current_file(
      st, id, [&](cs::OpenFile& f) -> std::expected<cs::OpenFile, std::string> {
        // A save copies the untouched rows through the index: never another file's bytes.
        // One save per file at a time; edits and new dialects are refused while it runs (they
        // check the same flag).
        if (!table_files::claim(f.saving)) {
          return std::unexpected(std::string(table_save::already_saving_text));
        }
        // Kept outside the file entry, so that the flag can be released at the end of this command
        // without looking the file up again.
        saving = f.saving;
        return cs::snapshot(f);
      });
  if (!snap) {
    return std::unexpected(table_save::as_save_refusal(snap.error()));
  }
  // Held until the new index and the cleared overlay are in place.
  table_files::Release release(saving);
  const fs::path folder = cache_dir(call.state);
  std::atomic<bool> cancel{false};  // no command reaches it: a save is not cancellable
  struct Saved {
    csv_edit::SaveOutcome outcome;
    ci::RecordIndex index;
  };
  // Tells the failure path on which side of the replacement the work stopped, which the error text
  // alone does not.
  bool replaced = false;
  std::optional<table_files::FileStamp> stamp;
  auto step = task("Save task failed: ", [&]() -> std::expected<Saved, std::string> {
    auto saved = csv_edit::save(*snap, cancel, channel);
    if (!saved) {
      return std::unexpected(saved.error());
    }
    // Set before anything else that can fail, so that an error from the indexing below is not
    // mistaken for a save that never reached the disk.
    replaced = true;
    table_save::at(table_save::Stage::after_replace);
    stamp = table_files::stamp_of(snap->path);
    // The stored index describes the old bytes. It goes before the scan, so that a failed scan
    // cannot leave it beside the new file.
    ci::invalidate(folder, snap->path);
    ci::ScanProgress progress;
    auto index = ci::build(snap->path, static_cast<std::uint8_t>(snap->delimiter),
                           static_cast<std::uint8_t>(snap->quote), progress);
    if (!index) {
      return std::unexpected(index.error());
    }
    ci::store_cached(folder, snap->path, *index);
    return Saved{*saved, std::move(*index)};
  });
  // A failure before the replacement leaves the overlay alone, so the user still has the edits and
  // can save again. After it the edits are in the file, and only the means of reading it by row
  // are missing.
  if (!step) {
    if (replaced) {
      // The file on disk already holds the edits: the old overlay must never be applied again.
      st.if_open(id, [&](cs::OpenFile& f) {
        f.edits.clear();
        f.matches.reset();
        // The old index no longer numbers this file: it never matches its stamp again.
        f.numbering.renumber(std::nullopt);
      });
    }
    return file_commands::fail(channel, step.error(), "Save task failed: ");
  }
  // The open file still has its old index and overlay at this point. The copy gets the new index
  // and no edits, so that the columns are inferred from what is now on disk.
  auto fresh = with_file(st, id, [&](cs::OpenFile& f) -> std::expected<cs::OpenFile, std::string> {
    auto s = cs::snapshot(f);
    s.index = step->index;
    s.delimiter = snap->delimiter;
    s.quote = snap->quote;
    s.edits.clear();
    return s;
  });
  if (!fresh) {
    return std::unexpected(fresh.error());
  }
  // A failure here does not fail the save, whose bytes are already written: the earlier columns
  // stay and "done" is still sent.
  auto inferred = task("Schema task failed: ", [&] { return cs::infer_columns(*fresh); });
  // The new index and the empty overlay must arrive together. With the new index and the old
  // overlay, a record marked as deleted would hide the one that moved into its place: if record 5
  // was deleted and saved, the former record 6 is now number 5.
  st.if_open(id, [&](cs::OpenFile& f) {
    f.index = std::move(step->index);
    // The new index was cut with the dialect the save wrote.
    f.delimiter = snap->delimiter;
    f.quote = snap->quote;
    f.numbering.renumber(stamp);
    if (inferred) {
      f.columns = std::move(inferred->columns);
      f.sampled_rows = inferred->sampled;
      f.ragged_sampled = inferred->ragged;
    }
    f.edits.clear();
    f.matches.reset();
  });
  // Sent after the install, so that a page which reads again on hearing it gets the saved rows.
  Json done = message("done");
  done["rowsWritten"] = step->outcome.records_written;
  done["bytes"] = step->outcome.bytes_written;
  done["elapsedMs"] = ms_since(t0);
  channel.send(done);
  return reply_null();
}

CommandResult csv_suggest_filename(const Call& call) {
  NEBRIX_TRY(id, args::required<std::string>(call, "id"));
  NEBRIX_TRY(format, args::required<csv_export::ExportFormat>(call, "format"));
  NEBRIX_TRY(matches_only, args::required<bool>(call, "matchesOnly"));
  return answer(with_file(files(call), id, [&](cs::OpenFile& f) -> JsonResult {
    std::string name = f.source.name();
    // Only the last extension goes: "sales.north.csv" gives "sales.north", and a name without a
    // dot is kept whole.
    auto dot = name.rfind('.');
    std::string stem = dot == std::string::npos ? name : name.substr(0, dot);
    return Json(table_files::stamped_name(
        stem, matches_only, format == csv_export::ExportFormat::csv ? "csv" : "jsonl"));
  }));
}

// ---- prefetch ---------------------------------------------------------------------------------

struct PrefetchStatus {
  bool running = false;
  std::uint64_t bytesFetched = 0;
  std::optional<std::uint64_t> bytesTotal;
  std::uint64_t numRows = 0;
  bool preview = false;
  std::optional<std::string> error;
  bool stopping = false;
  bool indexCached = false;
  static constexpr auto json_fields =
      std::make_tuple(json_io::field("running", &PrefetchStatus::running),
                      json_io::field("bytesFetched", &PrefetchStatus::bytesFetched),
                      json_io::field("bytesTotal", &PrefetchStatus::bytesTotal),
                      json_io::field("numRows", &PrefetchStatus::numRows),
                      json_io::field("preview", &PrefetchStatus::preview),
                      json_io::field("error", &PrefetchStatus::error),
                      json_io::field("stopping", &PrefetchStatus::stopping),
                      json_io::field("indexCached", &PrefetchStatus::indexCached));
};

CommandResult csv_prefetch_status(const Call& call) {
  NEBRIX_TRY(id, args::required<std::string>(call, "id"));
  const fs::path folder = cache_dir(call.state);
  return answer(with_file(files(call), id, [&](cs::OpenFile& f) -> JsonResult {
    PrefetchStatus s;
    file_commands::prefetch_facts(s, f);
    // Follows the index, so the number grows as the download's new bytes are indexed.
    s.numRows = f.data_rows();
    std::error_code ec;
    // Says only that a sidecar file exists, not that it still fits the file; finding that out
    // would mean loading it.
    s.indexCached = fs::exists(ci::sidecar_path(folder, f.path), ec);
    return json_io::encode(s);
  }));
}

void forget_index(const Call& call, const fs::path& path) {
  ci::invalidate(cache_dir(call.state), path);
}

// Shares its name with the namespace used in its body. That works because a name before "::" is
// looked up among namespaces and types only, so prefetch_loop::claim is not taken for this
// function.
std::expected<void, std::string> prefetch_loop(const Call& call, const std::string& id);

// The reply comes when the download has ended, not when it starts; csv_prefetch_status shows the
// progress meanwhile. An error is returned only when the file could not be reached at the start,
// and later failures are logged and shown by the status.
CommandResult csv_prefetch(const Call& call) {
  NEBRIX_TRY(id, args::required<std::string>(call, "id"));
  auto r = prefetch_loop(call, id);
  if (!r) {
    return std::unexpected(r.error());
  }
  return reply_null();
}

// Downloads the rest of a preview; its own failures go to the file's error slot.
std::expected<void, std::string> prefetch_loop(const Call& call, const std::string& id) {
  auto& st = files(call);
  char delimiter = ',';
  char quote = '"';
  // The dialect is read in the same visit that claims the run. While the run lasts csv_set_dialect
  // refuses another delimiter or quote, so these copies stay right for all the bytes still to
  // come.
  auto start = with_file(st, id, [&](cs::OpenFile& f) {
    delimiter = f.delimiter;
    quote = f.quote;
    return std::expected<decltype(prefetch_loop::claim(f)), std::string>(prefetch_loop::claim(f));
  });
  if (!start) {
    return std::unexpected(start.error());
  }
  // Having nothing to run is a success for the caller, not an error.
  if (!start->run) {
    return {};
  }
  const fs::path folder = cache_dir(call.state);
  // The CSV half of the shared download loop, which decides when each step is called. It holds
  // references to this function's locals and arguments, which is sound because the loop has
  // returned before they go.
  struct Hooks {
    char delimiter;
    char quote;
    const fs::path& folder;
    cs::CsvState& st;
    const std::string& id;
    std::optional<cs::OpenFile> done;
    std::expected<bool, std::string> fetch(const remote_fetch::RangeRead& read) const {
      csv_remote::PrefetchSink sink{read.on_piece, read.stop};
      return csv_remote::fetch_rest(read.url, read.offset, delimiter, quote, read.etag, read.total,
                                    sink);
    }
    static std::expected<void, std::string> extend(cs::OpenFile& f, std::uint64_t from,
                                                   table_scan::PieceFeeder& digests) {
      // Indexes only what was added from the given offset on, so a long download does not scan its
      // beginning again with every piece.
      return ci::extend(f.index, f.path, from, &digests);
    }
    void store(const fs::path& path, const ci::RecordIndex& index) const {
      ci::store_cached(folder, path, index);
    }
    void finish(cs::OpenFile& f) {
      ci::store_cached(folder, f.path, f.index);
      // The copy is taken while the file is at hand, so that after() can infer columns from it
      // without holding up other commands. after() dereferences it and must therefore not run
      // before finish().
      done = cs::snapshot(f);
    }
    // The whole file is here: its columns are inferred again from it.
    void after() {
      auto inferred = task("Schema task failed: ", [&] { return cs::infer_columns(*done); });
      // The columns inferred from the preview stay in use when the new inference fails.
      if (!inferred) {
        return;
      }
      st.if_open(id, [&](cs::OpenFile& f) {
        // New columns are taken only when their number is unchanged. If the preview showed 12 and
        // the whole file suggests 13, the 12 already handed to the page stay, so its column
        // positions keep their meaning. The sample counts are updated in both cases.
        if (inferred->columns.size() == f.columns.size()) {
          f.columns = std::move(inferred->columns);
        }
        f.sampled_rows = inferred->sampled;
        f.ragged_sampled = inferred->ragged;
      });
    }
  } hooks{delimiter, quote, folder, st, id, std::nullopt};
  if (auto failure = prefetch_loop::run(st, id, *start, hooks)) {
    logging::logger("nebrix::csv_commands")->warn("prefetch ended: {}", *failure);
  }
  return {};
}

}  // namespace

// Storing, loading and dropping an index must all name the same folder, so the commands here get
// it from this function. Without a data folder the indexes go under the system's temporary one,
// where they may be cleared at any time and are then built again.
fs::path cache_dir(const AppState& state) {
  if (state.paths.data_dir.empty()) {
    return fs::temp_directory_path() / "csv-index";
  }
  return state.paths.data_dir / "csv-index";
}

// A file shorter than n gives just what it has, so callers check the length before they look at
// single bytes.
std::expected<std::string, std::string> read_head(const fs::path& path, std::size_t n) {
  // A FIFO or device would block the worker or never end: only regular files are read.
  auto head = input::read_regular_head(path, n);
  if (!head) {
    return std::unexpected(std::move(head.error().text));
  }
  return std::move(*head);
}

// The byte order mark goes, so that it does not become part of the first field when the dialect is
// sniffed. The head may end in the middle of a character, which is why the decoding has to be the
// lossy one.
std::string head_text(std::string_view head) {
  if (head.size() >= 3 && head.starts_with("\xEF\xBB\xBF")) {
    head.remove_prefix(3);
  }
  return cs::utf8_lossy(head);
}

void register_commands(CommandTable& table) {
  // Entries with template arguments are handlers shared with other table files, given CSV's way to
  // the open files and its own read steps; the rest are the functions above. A new command has to
  // be listed here to be reachable.
  const std::pair<const char*, Handler> commands[] = {
      {"csv_open", csv_open},
      {"csv_close", file_commands::close_file<files>},
      {"csv_read_window", file_commands::read_window<files, cs::window_view, cs::read_window_of>},
      {"csv_get_cell", file_commands::read_cell<files, cs::cell_view, cs::read_cell_of>},
      {"csv_get_record", file_commands::read_row<files, cs::row_view, cs::read_record_of>},
      {"csv_get_row", csv_get_row},
      {"csv_probe", csv_probe},
      {"csv_set_dialect", csv_set_dialect},
      {"csv_set_cell", csv_set_cell},
      {"csv_set_record", csv_set_record},
      {"csv_revert_row", csv_revert_row},
      {"csv_discard_edits", csv_discard_edits},
      {"csv_edit_status", file_commands::edit_status<files, file_status>},
      {"csv_edited_rows", csv_edited_rows},
      {"csv_deleted_rows", csv_deleted_rows},
      {"csv_toggle_delete_row", csv_toggle_delete_row},
      {"csv_filter_preview", csv_filter_preview},
      {"csv_filter_start", csv_filter_start},
      {"csv_filter_cancel", file_commands::set_flag<files, &cs::OpenFile::filter_cancel>},
      {"csv_filter_clear", file_commands::filter_clear<files>},
      {"csv_filter_rows", file_commands::filter_rows<files, data_rows>},
      {"csv_save", csv_save},
      {"csv_export", file_commands::export_file<files, csv_export::ExportOptions, csv_export::run>},
      {"csv_export_cancel", file_commands::set_flag<files, &cs::OpenFile::export_cancel>},
      {"csv_suggest_filename", csv_suggest_filename},
      {"csv_prefetch", csv_prefetch},
      {"csv_prefetch_status", csv_prefetch_status},
      {"csv_prefetch_cancel", file_commands::set_flag<files, &cs::OpenFile::prefetch_stop>},
      {"csv_reset_cache", file_commands::reset_cache<files, forget_index>},
  };
  for (const auto& [name, handler] : commands) {
    table.add(name, CommandKind::async, handler);
  }
}

}  // namespace nebrix::csv_commands
