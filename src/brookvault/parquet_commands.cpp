/*
 * Carries out the commands on open Parquet files: a handler reads its arguments, copies the file's
 * Handle out of ParquetState by id and works on that copy. Copies share the cancel flags, the
 * match set and the staged edits with the entry through pointers, while the file pointer,
 * generation and read ticket are each copy's own. Reads for windows, cells, editors and filters
 * begin with readable() and are checked by done_reading() before their result is used. A save over
 * the source puts a newly opened file in the entry and raises its generation, which disowns row
 * numbers found on the old one.
 */
#include "brookvault/parquet_commands.hpp"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <utility>

#include "app_state.hpp"
#include "args.hpp"
#include "brookvault/csv_edit.hpp"
#include "brookvault/file_commands.hpp"
#include "brookvault/parquet_export.hpp"
#include "brookvault/staged_file.hpp"
#include "brookvault/table_files.hpp"
#include "brookvault/table_save.hpp"

namespace nebrix::parquet_commands {

namespace fs = std::filesystem;
namespace ps = parquet_service;
namespace pf = parquet_filter;
namespace pe = parquet_edit;
namespace px = parquet_export;

namespace {

using file_commands::Clock;
using file_commands::fail;
using file_commands::message;
using file_commands::task;
using file_commands::Throttle;

constexpr std::string_view read_only_text =
    "This file was opened over the network and is read-only. Export it, then open the local copy "
    "to edit.";

ParquetState& files(const Call& call) { return call.state.parquet_files; }

// Installs `set`, found on the file `h` holds, as the match set of `id`: only while that file is
// still the entry's (a save may have replaced it) and, when `owner` is given, while it is still
// the entry's filter flag. Answers whether the file was replaced.
bool store_matches(ParquetState& state, const std::string& id, const Handle& h,
                   std::shared_ptr<const pf::MatchSet> set, const table_files::Flag* owner) {
  bool replaced = false;
  state.if_open(id, [&](Handle& e) {
    replaced = e.generation != h.generation;
    if (!replaced && (owner == nullptr || e.filter_cancel == *owner)) {
      // The set and its generation are written under one lock because current_matches compares the
      // generation and takes the set under that same lock; a reader must never see one without the
      // other.
      std::lock_guard lock(e.matches->mu);
      e.matches->set = std::move(set);
      e.matches->generation = h.generation;
    }
  });
  // False does not prove that the set was stored: it is also the answer when `owner` is no longer
  // the entry's flag, and then the set was dropped.
  return replaced;
}

// The handle of `id` for a read of its rows: refused once its local file no longer holds the
// bytes it was read from. The copy carries the stamp the read begins under, for done_reading.
std::expected<Handle, std::string> readable(ParquetState& state, const std::string& id) {
  auto h = handle(state, id);
  if (!h) {
    return h;
  }
  auto ticket = ps::begin_read(*h->file);
  if (!ticket) {
    return std::unexpected(ticket.error());
  }
  // The stamp goes into this copy only, so reads that overlap on one file each check against the
  // moment they began.
  h->ticket = *ticket;
  return h;
}

// After the read's last byte: whether everything it read is still the file's.
std::expected<void, std::string> done_reading(const Handle& h) {
  return ps::end_read(*h.file, h.ticket);
}

// ---- open and close ----

CommandResult parquet_open(const Call& call) {
  NEBRIX_TRY(source, args::required<ps::Source>(call, "source"));
  const auto t0 = Clock::now();
  if (!source.is_url()) {
    // A save stopped by a crash or SIGKILL left its temporary beside the file.
    staged_file::remove_stale_of(source.location);
  }
  auto opened = task("Open task failed: ", [&] {
    return source.is_url() ? ps::open_url(source.location) : ps::open_local(source.location);
  });
  if (!opened) {
    return std::unexpected(opened.error());
  }
  const std::string id = ps::new_file_id();
  // Shared and const, so that a read which copied the handle keeps this OpenFile alive after a
  // save has put another in the entry.
  auto file = std::make_shared<const ps::OpenFile>(std::move(*opened));
  // Worked out before the handle is filled, since `file` is moved into it below. Only a file that
  // opened gets this far, so a failed open leaves no entry.
  ps::FileInfo info = ps::file_info(id, *file, ps::ms_since(t0));
  Handle h;
  h.file = std::move(file);
  files(call).insert(id, std::move(h));
  return Reply{info.to_json()};
}

CommandResult parquet_close(const Call& call) {
  NEBRIX_TRY(id, args::required<std::string>(call, "id"));
  auto& state = files(call);
  // Running filters and exports work on their own handle copies, so removing the entry would not
  // stop them. Their flags are raised first, while the entry can still be reached by its id.
  state.if_open(id, [](Handle& h) {
    h.filter_cancel->store(true);
    h.export_cancel->store(true);
  });
  state.close(id);
  return reply_null();
}

// ---- windows, cells, statistics ----

CommandResult parquet_read_window(const Call& call) {
  NEBRIX_TRY(id, args::required<std::string>(call, "id"));
  NEBRIX_TRY(start, args::required<std::uint64_t>(call, "start"));
  NEBRIX_TRY(limit, args::required<std::uint32_t>(call, "limit"));
  NEBRIX_TRY(columns, args::required<std::vector<std::uint64_t>>(call, "columns"));
  NEBRIX_TRY(h, readable(files(call), id));
  if (auto bad = ps::check_roots(*h.file, columns)) {
    return std::unexpected(*bad);
  }
  // Holding this pointer keeps the window on one match set even if a filter stores or clears
  // another during the read.
  auto matches = current_matches(h);
  auto window = task("Read task failed: ", [&]() -> std::expected<ps::RowWindow, std::string> {
    if (!matches) {
      return ps::read_window(*h.file, start, limit, columns);
    }
    const auto& all = matches->rows;
    const std::uint64_t n = all.size();
    // With a filter set, `start` counts positions among the matches and not rows of the file. Both
    // ends are clamped: with 10 matches, start 8 and limit 5 give positions 8 and 9, while start
    // 12 gives lo = hi = 10 and an empty window.
    const std::uint64_t lo = std::min(n, start);
    const std::uint64_t hi = std::min(n, lo + limit);
    std::vector<std::uint64_t> rows(all.begin() + static_cast<std::ptrdiff_t>(lo),
                                    all.begin() + static_cast<std::ptrdiff_t>(hi));
    return ps::read_rows(*h.file, start, rows, columns);
  });
  // Checked before the read's own error: on a file that changed underneath, a read may fail in
  // some odd way, and the change is the reason worth telling.
  if (auto same = done_reading(h); !same) {
    return std::unexpected(same.error());
  }
  if (!window) {
    return std::unexpected(window.error());
  }
  // The overlay is fetched only now, so edits staged while the rows were being read show in this
  // window too.
  pe::apply_to_window(*window, *current_edits(h));
  return reply(*window);
}

CommandResult parquet_get_cell(const Call& call) {
  NEBRIX_TRY(id, args::required<std::string>(call, "id"));
  NEBRIX_TRY(row, args::required<std::uint64_t>(call, "row"));
  NEBRIX_TRY(column, args::required<std::uint64_t>(call, "column"));
  NEBRIX_TRY(h, readable(files(call), id));
  auto edits = current_edits(h);
  // A staged value is answered without reading the file, so there is no done_reading() on this
  // path; one that has no `full` text is answered as null.
  if (const auto* staged = edits->find(row, column)) {
    return Reply{staged->full ? Json(*staged->full) : Json(nullptr)};
  }
  auto cell = task("Read task failed: ", [&] { return ps::read_cell_array(*h.file, row, column); });
  if (auto same = done_reading(h); !same) {
    return std::unexpected(same.error());
  }
  if (!cell) {
    return std::unexpected(cell.error());
  }
  std::optional<std::string> text;
  // The star opens the expected, and the test asks whether a value is inside; without one `text`
  // stays empty and the answer is null.
  if (*cell) {
    text = ps::render_one(***cell);
  }
  // The value goes before its text is made the answer, and the text moves into it: a long value
  // is held at most twice at once.
  cell->reset();
  return Reply{text ? Json(std::move(*text)) : Json(nullptr)};
}

CommandResult parquet_column_stats(const Call& call) {
  NEBRIX_TRY(id, args::required<std::string>(call, "id"));
  NEBRIX_TRY(h, handle(files(call), id));
  auto stats = task("Stats task failed: ", [&] {
    return std::expected<std::vector<ps::ColumnStat>, std::string>(ps::column_stats(*h.file));
  });
  if (!stats) {
    return std::unexpected(stats.error());
  }
  return reply(*stats);
}

CommandResult parquet_row_group_stats(const Call& call) {
  NEBRIX_TRY(id, args::required<std::string>(call, "id"));
  NEBRIX_TRY(leaf, args::required<std::uint64_t>(call, "leafIndex"));
  NEBRIX_TRY(h, handle(files(call), id));
  return reply(ps::row_group_stats(*h.file, leaf));
}

// ---- filters ----

CommandResult parquet_filter_preview(const Call& call) {
  NEBRIX_TRY(id, args::required<std::string>(call, "id"));
  NEBRIX_TRY(spec, args::required<pf::FilterSpec>(call, "spec"));
  NEBRIX_TRY(h, handle(files(call), id));
  return reply(pf::preview(*h.file, spec));
}

Json done_message(const pf::MatchSet& set, std::uint64_t rows_total, std::uint32_t elapsed) {
  Json m = message("done");
  m["matches"] = set.rows.size();
  m["rowsScanned"] = set.rows_scanned;
  m["rowsTotal"] = rows_total;
  m["rowGroupsSkipped"] = set.row_groups_skipped;
  m["rowGroupsTotal"] = set.row_groups_total;
  m["truncated"] = set.truncated;
  m["elapsedMs"] = elapsed;
  return m;
}

// Runs a filter to its end within the call. The return value says little: progress, the final
// figures, a cancel or a failure found during the run go through the channel, and the rows found
// are left in the entry's match set for later windows and exports.
CommandResult parquet_filter_start(const Call& call) {
  NEBRIX_TRY(id, args::required<std::string>(call, "id"));
  NEBRIX_TRY(spec, args::required<pf::FilterSpec>(call, "spec"));
  NEBRIX_TRY(channel, args::channel(call, "onEvent"));
  NEBRIX_TRY(h, readable(files(call), id));
  // Stays valid for the whole run, even if a save swaps the entry's file, because `h` holds its
  // own share of it.
  const ps::OpenFile& file = *h.file;
  if (pf::is_empty(spec)) {
    // A run still going keeps scanning, but no longer owns the slot it would store into.
    files(call).if_open(id, [](Handle& e) { e.filter_cancel = table_files::new_flag(); });
    {
      // The flag was swapped first on purpose. In the other order a run just finishing could store
      // its set between the two steps, and the cleared filter would come back. `h.matches` is
      // shared with the entry, so this clears it for everyone.
      std::lock_guard lock(h.matches->mu);
      h.matches->set.reset();
    }
    pf::MatchSet none;
    none.row_groups_total = file.num_row_groups();
    channel.send(done_message(none, file.num_rows(), 0));
    return reply_null();
  }
  // Stop any earlier run, and give this one a flag of its own.
  h.filter_cancel->store(true);
  // Lowering the old flag again instead would let the earlier run go on if it had not looked at it
  // yet. With a new flag the old one stays raised.
  auto cancel = table_files::new_flag();
  files(call).if_open(id, [&](Handle& e) { e.filter_cancel = cancel; });
  // Supplies the totals that progress is measured against: the rows and row groups the run is
  // expected to scan.
  const pf::FilterPreview plan = pf::preview(file, spec);
  const auto t0 = Clock::now();
  Throttle throttle;
  auto report = [&](std::uint64_t scanned, std::uint64_t matches, std::uint64_t groups) {
    Json m = message("progress");
    m["rowsScanned"] = scanned;
    m["rowsToScan"] = plan.rowsToScan;
    m["matches"] = matches;
    m["rowGroupsDone"] = groups;
    m["rowGroupsToScan"] = plan.rowGroupsKept;
    channel.send(m);
  };
  // Reports from the scan pass the throttle here, while the opening one below calls `report`
  // directly and so cannot be held back.
  auto progress = [&](std::uint64_t scanned, std::uint64_t matches, std::uint64_t groups) {
    if (throttle.due()) {
      report(scanned, matches, groups);
    }
  };
  // The run shows at once with what it will scan, before the first throttled report.
  report(0, 0, 0);
  auto run =
      task("Filter task failed: ", [&] { return pf::run_filter(file, spec, *cancel, progress); });
  // Matches of bytes the file no longer holds would number rows of another file; a run that
  // failed on such a file fails for that reason.
  if (auto same = done_reading(h); !same) {
    // A raised generation means that a save made here replaced the file, which has a wording of
    // its own; otherwise the reason found by done_reading goes out as it is.
    bool replaced = false;
    files(call).if_open(id, [&](const Handle& e) { replaced = e.generation != h.generation; });
    channel.send(
        file_commands::failed(replaced ? std::string(table_files::renumbered_text) : same.error()));
    return reply_null();
  }
  if (!run) {
    // A read that failed because a save replaced the file under it fails for that reason.
    bool replaced = false;
    files(call).if_open(id, [&](const Handle& e) { replaced = e.generation != h.generation; });
    if (replaced) {
      channel.send(file_commands::failed(std::string(table_files::renumbered_text)));
      return reply_null();
    }
    return fail(channel, run.error(), "Filter task failed: ");
  }
  // Read once, so that the choices below agree with each other even if a cancel arrives between
  // them.
  const bool stopped = cancel->load();
  auto set = std::make_shared<const pf::MatchSet>(std::move(*run));
  // A run that a later start or a clear stopped must not put its set over theirs: it is stored
  // only while its flag is still the file's current one (a cancel keeps the flag), and only
  // over the file it ran on.
  const bool replaced = store_matches(files(call), id, h, set, &cancel);
  // A stopped run on a replaced file skips this and ends as "cancelled" below, with the count it
  // had reached.
  if (replaced && !stopped) {
    channel.send(file_commands::failed(std::string(table_files::renumbered_text)));
    return reply_null();
  }
  if (stopped) {
    Json m = message("cancelled");
    m["matches"] = set->rows.size();
    channel.send(m);
  } else {
    channel.send(done_message(*set, file.num_rows(), ps::ms_since(t0)));
  }
  return reply_null();
}

CommandResult parquet_filter_status(const Call& call) {
  NEBRIX_TRY(id, args::required<std::string>(call, "id"));
  NEBRIX_TRY(h, handle(files(call), id));
  pf::FilterStatus s;
  // Null means that no filter is set. A set with no rows is still a filter, so active with 0
  // matches tells that nothing matched.
  if (auto set = current_matches(h)) {
    s.active = true;
    s.matches = set->rows.size();
    s.truncated = set->truncated;
    s.rowsScanned = set->rows_scanned;
    s.rowGroupsSkipped = set->row_groups_skipped;
    s.rowGroupsTotal = set->row_groups_total;
  } else {
    s.rowGroupsTotal = h.file->num_row_groups();
  }
  return reply(s);
}

CommandResult parquet_filter_rows(const Call& call) {
  NEBRIX_TRY(id, args::required<std::string>(call, "id"));
  NEBRIX_TRY(rows, args::required<std::vector<std::uint64_t>>(call, "rows"));
  NEBRIX_TRY(h, handle(files(call), id));
  const std::uint64_t n = h.file->num_rows();
  // Brings the given rows to the form a window slices: in range, ascending, each once. In a file
  // of 5 rows, {4, 2, 9, 2} loses the 9, sorts to {2, 2, 4} and ends as {2, 4}. unique merges
  // neighbours only, so it needs the sort before it.
  std::erase_if(rows, [&](std::uint64_t r) { return r >= n; });
  std::sort(rows.begin(), rows.end());
  rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
  auto set = std::make_shared<pf::MatchSet>();
  set->rows = std::move(rows);
  set->row_groups_total = h.file->num_row_groups();
  // Taken now because the set is moved away in the next step.
  const std::size_t count = set->rows.size();
  // With no owner given, the set is stored whichever filter flag is current; only a changed
  // generation turns it down.
  if (store_matches(files(call), id, h, std::move(set), nullptr)) {
    return std::unexpected(std::string(
        "This file was read again meanwhile, so those row numbers are of its old rows."));
  }
  return Reply{Json(count)};
}

// The flag stored in the map now (a start may have replaced the one a copy holds).
std::shared_ptr<std::atomic<bool>> current_filter_flag(const Call& call, const std::string& id,
                                                       const Handle& h) {
  // The copy's flag is the fallback: if the entry is gone by now and the callback does not run,
  // the caller still has a flag to raise.
  table_files::Flag flag = h.filter_cancel;
  files(call).if_open(id, [&](const Handle& e) { flag = e.filter_cancel; });
  return flag;
}

CommandResult parquet_filter_cancel(const Call& call) {
  NEBRIX_TRY(id, args::required<std::string>(call, "id"));
  NEBRIX_TRY(h, handle(files(call), id));
  current_filter_flag(call, id, h)->store(true);
  return reply_null();
}

CommandResult parquet_filter_clear(const Call& call) {
  NEBRIX_TRY(id, args::required<std::string>(call, "id"));
  NEBRIX_TRY(h, handle(files(call), id));
  // The stopped run loses its claim on the slot: its flag is no longer the current one.
  files(call).if_open(id, [](Handle& e) {
    // Raised before it is replaced: afterwards the entry no longer leads to the old flag, and the
    // run would scan on to its end.
    e.filter_cancel->store(true);
    e.filter_cancel = table_files::new_flag();
  });
  // Reset after the flag swap, so that a run finishing in between finds itself disowned and cannot
  // put its set back.
  std::lock_guard lock(h.matches->mu);
  h.matches->set.reset();
  return reply_null();
}

// ---- exports ----

CommandResult parquet_export(const Call& call) {
  NEBRIX_TRY(id, args::required<std::string>(call, "id"));
  NEBRIX_TRY(options, args::required<px::ExportOptions>(call, "options"));
  NEBRIX_TRY(channel, args::channel(call, "onEvent"));
  // Unpacked by hand because the refusal is reworded for an export before it is returned.
  auto read = readable(files(call), id);
  if (!read) {
    return std::unexpected(table_files::as_export_refusal(read.error()));
  }
  Handle h = std::move(*read);
  // Kept for the whole export: export_file and total_rows get a bare pointer to its rows, or null
  // when no filter is set.
  auto matches = current_matches(h);
  // The same flag serves one export after another. Left raised by an earlier cancel, it would stop
  // this one at its start.
  h.export_cancel->store(false);
  const auto t0 = Clock::now();
  Throttle throttle;
  auto progress = [&](std::uint64_t written, std::uint64_t total) {
    if (!throttle.due()) {
      return;
    }
    Json m = message("progress");
    m["rowsWritten"] = written;
    m["rowsTotal"] = total;
    channel.send(m);
  };
  auto out = task("Export task failed: ", [&] {
    return px::export_file(*h.file, options, matches ? &matches->rows : nullptr, *h.export_cancel,
                           progress);
  });
  if (!out) {
    return fail(channel, out.error(), "Export task failed: ");
  }
  // "cancelled" only for an export the cancel cut short: one that came after the last unit left
  // the whole export at the name.
  if (h.export_cancel->load() &&
      *out < px::total_rows(*h.file, options, matches ? &matches->rows : nullptr)) {
    // With 1000 rows due, a raised flag and 400 written end here; a raised flag and all 1000
    // written go on to "done".
    Json m = message("cancelled");
    m["rowsWritten"] = *out;
    channel.send(m);
    return reply_null();
  }
  Json done = message("done");
  done["rowsWritten"] = *out;
  done["bytes"] = px::output_size(options.path);
  done["path"] = options.path;
  done["elapsedMs"] = ps::ms_since(t0);
  channel.send(done);
  return reply_null();
}

CommandResult parquet_export_cancel(const Call& call) {
  NEBRIX_TRY(id, args::required<std::string>(call, "id"));
  NEBRIX_TRY(h, handle(files(call), id));
  h.export_cancel->store(true);
  return reply_null();
}

CommandResult parquet_suggest_filename(const Call& call) {
  NEBRIX_TRY(id, args::required<std::string>(call, "id"));
  NEBRIX_TRY(format, args::required<px::ExportFormat>(call, "format"));
  NEBRIX_TRY(matches_only, args::required<bool>(call, "matchesOnly"));
  (void)matches_only;  // the name does not reflect it
  NEBRIX_TRY(h, handle(files(call), id));
  return Reply{Json(px::suggest_filename(h.file->source, format))};
}

// ---- edits ----

std::optional<std::string> row_past_end(const ps::OpenFile& file, std::uint64_t row,
                                        bool long_text) {
  if (row < file.num_rows()) {
    return std::nullopt;
  }
  // Rows count from 0, so a file of 10 rows takes 0 to 9. Row 10 gives "Row 10 is past the end of
  // this file (10 rows)." in the long form, and the same without the count in the short one.
  std::string text = "Row " + std::to_string(row) + " is past the end of this file";
  return long_text ? text + " (" + std::to_string(file.num_rows()) + " rows)." : text + ".";
}

CommandResult parquet_set_cell(const Call& call) {
  NEBRIX_TRY(id, args::required<std::string>(call, "id"));
  NEBRIX_TRY(row, args::required<std::uint64_t>(call, "row"));
  NEBRIX_TRY(column, args::required<std::uint64_t>(call, "column"));
  NEBRIX_TRY(value, args::optional<std::string>(call, "value"));
  NEBRIX_TRY(h, handle(files(call), id));
  if (h.file->source.is_url()) {
    return std::unexpected(std::string(read_only_text));
  }
  if (auto past = row_past_end(*h.file, row, true)) {
    return std::unexpected(*past);
  }
  NEBRIX_TRY(field, field_at(*h.file, column));
  // Built before the overlay is touched, so a value that the column cannot take leaves any earlier
  // edit of the cell staged.
  NEBRIX_TRY(cell, pe::build_value(field, value));
  // Copies the display text now, since `cell` is moved into the overlay below.
  pe::EditedCell reply_cell{row, column, cell.display};
  edit_overlay(h, [&](pe::EditOverlay& o) {
    auto key = std::pair{row, column};
    if (auto it = o.cells.find(key); it != o.cells.end()) {
      // The old edit's share comes off before the new one's goes on, so `bytes` counts a cell
      // once: 100 with an old share of 30 and a new one of 50 becomes 70, then 120. The min keeps
      // the unsigned count from wrapping below zero.
      o.bytes -= std::min(o.bytes, it->second.share());
      o.cells.erase(it);
    }
    // share() is asked before the move that follows, while the cell still holds its value.
    o.bytes += cell.share();
    o.cells.emplace(key, std::move(cell));
    return 0;
  });
  return reply(reply_cell);
}

CommandResult parquet_revert_cell(const Call& call) {
  NEBRIX_TRY(id, args::required<std::string>(call, "id"));
  NEBRIX_TRY(row, args::required<std::uint64_t>(call, "row"));
  NEBRIX_TRY(column, args::required<std::uint64_t>(call, "column"));
  NEBRIX_TRY(h, handle(files(call), id));
  edit_overlay(h, [&](pe::EditOverlay& o) {
    auto it = o.cells.find({row, column});
    if (it == o.cells.end()) {
      // Reverting a cell that has no edit is no error: nothing changes and the caller gets the
      // current status.
      return false;
    }
    o.bytes -= std::min(o.bytes, it->second.share());
    o.cells.erase(it);
    return true;
  });
  return reply(edit_status(h));
}

CommandResult parquet_toggle_delete_row(const Call& call) {
  NEBRIX_TRY(id, args::required<std::string>(call, "id"));
  NEBRIX_TRY(row, args::required<std::uint64_t>(call, "row"));
  NEBRIX_TRY(h, handle(files(call), id));
  if (h.file->source.is_url()) {
    return std::unexpected(std::string(read_only_text));
  }
  if (auto past = row_past_end(*h.file, row, false)) {
    return std::unexpected(*past);
  }
  // The answer is the row's new state: true when it is now marked as deleted, false when an
  // earlier mark was taken off. Two calls in a row leave the overlay as it was.
  bool now = edit_overlay(h, [&](pe::EditOverlay& o) {
    if (o.deleted.erase(row) > 0) {
      return false;
    }
    o.deleted.insert(row);
    return true;
  });
  return Reply{Json(now)};
}

void clear_all(const Handle& h) {
  edit_overlay(h, [](pe::EditOverlay& o) {
    // A fresh overlay drops cells, deletions and the byte count together, so the count cannot be
    // left out of step.
    o = pe::EditOverlay{};
    return 0;
  });
}

CommandResult parquet_discard_edits(const Call& call) {
  NEBRIX_TRY(id, args::required<std::string>(call, "id"));
  NEBRIX_TRY(h, handle(files(call), id));
  clear_all(h);
  return reply(edit_status(h));
}

CommandResult parquet_edit_status(const Call& call) {
  NEBRIX_TRY(id, args::required<std::string>(call, "id"));
  NEBRIX_TRY(h, handle(files(call), id));
  return reply(edit_status(h));
}

CommandResult parquet_edited_cells(const Call& call) {
  NEBRIX_TRY(id, args::required<std::string>(call, "id"));
  NEBRIX_TRY(h, handle(files(call), id));
  return reply(current_edits(h)->edited_cells());
}

CommandResult parquet_deleted_rows(const Call& call) {
  NEBRIX_TRY(id, args::required<std::string>(call, "id"));
  NEBRIX_TRY(h, handle(files(call), id));
  return Reply{Json(current_edits(h)->deleted_rows())};
}

CommandResult parquet_cell_editor(const Call& call) {
  NEBRIX_TRY(id, args::required<std::string>(call, "id"));
  NEBRIX_TRY(row, args::required<std::uint64_t>(call, "row"));
  NEBRIX_TRY(column, args::required<std::uint64_t>(call, "column"));
  NEBRIX_TRY(h, readable(files(call), id));
  // Checks the column before any bytes are read, so a number past the last column gets its own
  // message.
  NEBRIX_TRY(field, field_at(*h.file, column));
  auto stored =
      task("Read task failed: ", [&] { return ps::read_cell_array(*h.file, row, column); });
  if (auto same = done_reading(h); !same) {
    return std::unexpected(same.error());
  }
  if (!stored) {
    return std::unexpected(stored.error());
  }
  // Unlike in parquet_get_cell, the stored value is read even when an edit is staged, because the
  // editor is built from both.
  auto editor = pe::cell_editor(field, row, column, *stored, *current_edits(h));
  if (!editor) {
    return std::unexpected(editor.error());
  }
  return reply(*editor);
}

CommandResult parquet_row_editor(const Call& call) {
  NEBRIX_TRY(id, args::required<std::string>(call, "id"));
  NEBRIX_TRY(row, args::required<std::uint64_t>(call, "row"));
  NEBRIX_TRY(h, readable(files(call), id));
  auto batch = task("Read task failed: ", [&] { return ps::read_row_batch(*h.file, row); });
  if (auto same = done_reading(h); !same) {
    return std::unexpected(same.error());
  }
  if (!batch) {
    return std::unexpected(batch.error());
  }
  auto editor = pe::row_editor(*h.file->parsed.schema, row, *batch, *current_edits(h));
  if (!editor) {
    return std::unexpected(editor.error());
  }
  return reply(*editor);
}

// ---- saves ----

CommandResult parquet_save(const Call& call) {
  NEBRIX_TRY(id, args::required<std::string>(call, "id"));
  NEBRIX_TRY(dest, args::path<std::optional<std::string>>(call, "dest"));
  NEBRIX_TRY(rows, args::optional<pe::SaveRows>(call, "rows"));
  NEBRIX_TRY(channel, args::channel(call, "onEvent"));
  auto opened = readable(files(call), id);
  if (!opened) {
    return std::unexpected(table_save::as_save_refusal(std::move(opened.error())));
  }
  Handle h = std::move(*opened);
  const pe::SaveRows selection = rows.value_or(pe::SaveRows{});
  // What is staged at this moment is what gets written. The same snapshot later tells which edits
  // an overwrite has put into the file, so it must be kept until then.
  const pe::OverlayPtr snapshot = current_edits(h);
  h.save_cancel->store(false);
  const ps::OpenFile& file = *h.file;
  fs::path target;
  if (selection.kind == pe::SaveRows::Kind::all) {
    // Without staged edits a save of all rows is refused even when a destination is given; a
    // subset of the rows needs no edits.
    if (snapshot->empty()) {
      return std::unexpected(std::string("There is nothing to save."));
    }
    // A given destination wins over the source and may name the source itself; without one, a
    // local file is written back in place.
    if (dest) {
      target = *dest;
    } else if (!file.source.is_url()) {
      target = file.source.location;
    } else {
      return std::unexpected(std::string(
          "This file was opened over the network and cannot be written back. Use Save As to write "
          "the edited copy to a local file."));
    }
  } else {
    // Compared with same_file and not as text, because two different paths can name one file. A
    // subset has no default target either, so a missing destination is refused along with this
    // case.
    const bool onto_source =
        dest && !file.source.is_url() && table_files::same_file(*dest, file.source.location);
    if (!dest || onto_source) {
      return std::unexpected(std::string(
          "Saving a subset of the rows cannot overwrite the original — every row left out would "
          "be lost. Choose a new file to write it to."));
    }
    target = *dest;
  }
  Throttle throttle;
  auto progress = [&](std::uint64_t written, std::uint64_t total) {
    if (!throttle.due()) {
      return;
    }
    Json m = message("progress");
    m["rows"] = written;
    m["total"] = total;
    channel.send(m);
  };
  auto report = task("Save task failed: ", [&] {
    return pe::save(file, *snapshot, target, selection, *h.save_cancel, progress,
                    csv_edit::available_space);
  });
  if (!report) {
    return fail(channel, report.error(), "Save task failed: ");
  }
  // A save to another file skips all of this: the entry stays on its source with its edits still
  // staged.
  if (report->overwrote) {
    // The file now holds the edits it saved; edits staged during the save stay staged. Its
    // footer describes the old bytes, so the entry is opened again on the new file.
    edit_overlay(h, [&](pe::EditOverlay& o) {
      for (const auto& [key, cell] : snapshot->cells) {
        auto it = o.cells.find(key);
        // An edit is dropped only while it still holds the array that was saved. A cell staged
        // again with another array during the save stays, and so does its share of `bytes`.
        if (it != o.cells.end() && it->second.array == cell.array) {
          o.bytes -= std::min(o.bytes, it->second.share());
          o.cells.erase(it);
        }
      }
      for (auto r : snapshot->deleted) {
        o.deleted.erase(r);
      }
      return 0;
    });
    // Opened before the entry is touched, so that the callback below has only to swap a pointer
    // and not to wait for the file.
    auto reopened =
        task("Open task failed: ", [&] { return ps::open_local(file.source.location); });
    // The old footer no longer describes the file: no read goes through it again.
    if (file.watch) {
      file.watch->forget();
    }
    // Row numbers of the old file, set or still being found, fit it alone: even when it cannot
    // be opened again, none lands on the new one.
    files(call).if_open(id, [&](Handle& e) {
      // If opening fails, the old OpenFile stays in the entry, but its watch was told to forget it
      // just above. The save still ends with "done", since the new bytes are already in place.
      if (reopened) {
        e.file = std::make_shared<const ps::OpenFile>(std::move(*reopened));
      }
      // Turns away sets still being found: a filter that began at generation 3 finds 4 in the
      // entry, and store_matches drops its rows. The reset below removes the set already stored.
      ++e.generation;
      std::lock_guard mlock(e.matches->mu);
      e.matches->set.reset();
    });
  }
  Json done = message("done");
  done["report"] = json_io::encode(*report);
  channel.send(done);
  return reply_null();
}

CommandResult parquet_save_cancel(const Call& call) {
  NEBRIX_TRY(id, args::required<std::string>(call, "id"));
  NEBRIX_TRY(h, handle(files(call), id));
  h.save_cancel->store(true);
  return reply_null();
}

}  // namespace

std::expected<Handle, std::string> handle(ParquetState& state, const std::string& id) {
  return state.copy(id, "No open Parquet file with id '" + id + "'");
}

std::shared_ptr<const parquet_filter::MatchSet> current_matches(const Handle& h) {
  std::lock_guard lock(h.matches->mu);
  // A set belongs to the generation it was found on: one stored for 3 is not given to a handle at
  // 4, which then reads as if no filter were set. The returned pointer keeps the rows alive after
  // the lock is released.
  if (h.matches->generation != h.generation) {
    return nullptr;
  }
  return h.matches->set;
}

parquet_edit::OverlayPtr current_edits(const Handle& h) {
  // The lock covers only the copying of the pointer; callers read the overlay after it is
  // released. An overlay once handed out must therefore not be changed in place, which the
  // snapshot in parquet_save also relies on.
  std::lock_guard lock(h.edits->mu);
  return h.edits->overlay;
}

std::expected<columnar::Field, std::string> field_at(const parquet_service::OpenFile& file,
                                                     std::uint64_t column) {
  // Guards the index into `fields` below: with 3 root columns, 0 to 2 are accepted and 3 is
  // answered with an error.
  if (column >= file.num_roots()) {
    return std::unexpected("This file has no column " + std::to_string(column) + ".");
  }
  return file.parsed.schema->fields[column];
}

EditStatus edit_status(const Handle& h) {
  // The edit figures all come from this one overlay; fetching it again for each could mix the
  // counts of two different states.
  auto o = current_edits(h);
  EditStatus s;
  s.cells = o->cells.size();
  s.rows = o->rows().size();
  s.deleted = o->deleted.size();
  s.bytes = o->bytes;
  s.readOnly = h.file->source.is_url();
  return s;
}

void register_commands(CommandTable& table) {
  const std::pair<const char*, Handler> commands[] = {
      {"parquet_open", parquet_open},
      {"parquet_close", parquet_close},
      {"parquet_read_window", parquet_read_window},
      {"parquet_get_cell", parquet_get_cell},
      {"parquet_column_stats", parquet_column_stats},
      {"parquet_row_group_stats", parquet_row_group_stats},
      {"parquet_filter_preview", parquet_filter_preview},
      {"parquet_filter_start", parquet_filter_start},
      {"parquet_filter_status", parquet_filter_status},
      {"parquet_filter_rows", parquet_filter_rows},
      {"parquet_filter_cancel", parquet_filter_cancel},
      {"parquet_filter_clear", parquet_filter_clear},
      {"parquet_export", parquet_export},
      {"parquet_export_cancel", parquet_export_cancel},
      {"parquet_suggest_filename", parquet_suggest_filename},
      {"parquet_set_cell", parquet_set_cell},
      {"parquet_revert_cell", parquet_revert_cell},
      {"parquet_toggle_delete_row", parquet_toggle_delete_row},
      {"parquet_discard_edits", parquet_discard_edits},
      {"parquet_edit_status", parquet_edit_status},
      {"parquet_edited_cells", parquet_edited_cells},
      {"parquet_deleted_rows", parquet_deleted_rows},
      {"parquet_cell_editor", parquet_cell_editor},
      {"parquet_row_editor", parquet_row_editor},
      {"parquet_save", parquet_save},
      {"parquet_save_cancel", parquet_save_cancel},
  };
  // A handler can be called by name only once it has a row in the table above; all of them are
  // registered as async.
  for (const auto& [name, handler] : commands) {
    table.add(name, CommandKind::async, handler);
  }
}

}  // namespace nebrix::parquet_commands
