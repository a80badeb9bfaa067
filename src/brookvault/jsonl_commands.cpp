/*
 * Answers the JSONL commands: opening and indexing a file, filtering, editing, saving and naming
 * exports. An opened file lives in the shared state under its id as a js::OpenFile, which holds
 * the line index, the inferred columns, the overlay of unsaved edits and the numbering that tells
 * one reading of the file from the next. Slow commands copy what they need, work on the copy and
 * then install the result. Edits stay in the overlay until jsonl_save writes them, and a running
 * save refuses edits and depth changes through the file's saving flag.
 */
#include "brookvault/jsonl_commands.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <exception>

#include <sys/stat.h>

#include "app_state.hpp"
#include "args.hpp"
#include "brookvault/csv_export.hpp"
#include "brookvault/jsonl_edit.hpp"
#include "brookvault/jsonl_export.hpp"
#include "brookvault/jsonl_file.hpp"
#include "brookvault/jsonl_filter.hpp"
#include "brookvault/jsonl_index.hpp"
#include "brookvault/jsonl_remote.hpp"
#include "brookvault/staged_file.hpp"
#include "brookvault/table_save.hpp"

namespace nebrix::jsonl_commands {

namespace fs = std::filesystem;
namespace js = jsonl_service;
namespace ji = jsonl_index;

namespace {

using file_commands::answer;
using file_commands::Clock;
using file_commands::encoded;
using file_commands::JsonResult;
using file_commands::message;
using file_commands::ms_since;
using file_commands::task;

js::JsonlState& files(const Call& call) { return call.state.jsonl_files; }
std::uint64_t num_lines(const js::OpenFile& f) { return f.index.num_lines; }

// Out-of-range depths are moved to the nearest bound, not refused: 0 becomes 1 and 9 becomes 6.
std::uint64_t clamp_depth(std::uint64_t d) { return std::clamp<std::uint64_t>(d, 1, 6); }

// Gives the shared helper the three JSONL steps: look in the cache, scan the file, store a fresh
// index. The caller gets the index together with whether it came from the cache.
auto load_or_build(const fs::path& folder, const fs::path& path) {
  return file_commands::load_or_build(
      [&] { return ji::load_cached(folder, path); },
      [&] {
        ji::ScanProgress progress;
        return ji::build(path, progress);
      },
      [&](const ji::LineIndex& built) { ji::store_cached(folder, path, built); });
}

// A file shorter than `n` can give fewer bytes, so callers check the size before they index into
// the result.
std::expected<std::string, std::string> read_head(const fs::path& path, std::size_t n) {
  auto fd = jsonl_file::open_read(path);
  if (!fd) {
    return std::unexpected(fd.error());
  }
  return jsonl_file::read_range(fd->get(), 0, n);
}

// ---- open and close ---------------------------------------------------------------------------

CommandResult jsonl_open(const Call& call) {
  // The file is put together in a local OpenFile and enters the shared state at the very end, so a
  // failure at any step before that leaves no half-opened entry behind.
  const auto t0 = Clock::now();
  NEBRIX_TRY(source, args::required<js::Source>(call, "source"));
  NEBRIX_TRY(depth_arg, args::optional<std::uint64_t>(call, "flattenDepth"));
  NEBRIX_TRY(full_arg, args::optional<bool>(call, "full"));
  js::OpenFile file;
  file.source = source;
  // A call without flattenDepth gets depth 2.
  file.flatten_depth = clamp_depth(depth_arg.value_or(2));
  std::optional<std::string> etag;
  if (source.is_url()) {
    // The scheme is checked before anything is fetched.
    if (auto refused = remote_fetch::refuse_scheme(source.location)) {
      return std::unexpected(*refused);
    }
    NEBRIX_TRY(remote, jsonl_remote::open_url(source.location, full_arg.value_or(false)));
    file.path = remote.path;
    file.remote_total = remote.remote_total;
    file.preview = remote.preview;
    file.range_ignored = remote.range_ignored;
    // What was opened is a fetched copy at remote.path, not the source itself, so edits to it are
    // refused.
    file.read_only = true;
    etag = remote.etag;
  } else {
    file.path = source.location;
    // A save stopped by a crash or SIGKILL left its temporary beside the file.
    staged_file::remove_stale_of(file.path);
  }
  struct stat st{};
  if (::stat(file.path.c_str(), &st) != 0) {
    return std::unexpected("No such file: " + source.location);
  }
  if (!S_ISREG(st.st_mode)) {
    // A FIFO or device would block the scan forever.
    return std::unexpected(std::string("Cannot open file: not a regular file"));
  }
  const fs::path folder = cache_dir(call.state);
  // Taken before the read: a change while it runs shows as another file at the next look.
  file.numbering.stamp = table_files::stamp_of(file.path);
  auto indexed = task("Index task failed: ", [&] { return load_or_build(folder, file.path); });
  if (!indexed) {
    return std::unexpected(indexed.error());
  }
  file.index = std::move(indexed->index);
  // The callback stores f.index, so the index must already have been moved into `file` by now.
  file_commands::note_etag(
      file, etag, [&](const js::OpenFile& f) { ji::store_cached(folder, f.path, f.index); });
  // A preview that turns out to hold the whole remote file is an ordinary file: with a remote
  // total of 1000 bytes and 1000 bytes indexed, the mark is dropped.
  if (file.preview && file.remote_total && file.index.file_size >= *file.remote_total) {
    file.preview = false;
  }
  // No edit has been made yet, so the overlay passed here is empty and the columns come from the
  // file's own lines.
  auto inferred = task("Schema task failed: ", [&] {
    return js::infer_columns(file.path, file.index, file.flatten_depth, file.edits);
  });
  if (!inferred) {
    return std::unexpected(inferred.error());
  }
  file.columns = std::move(inferred->columns);
  file.sampled_lines = inferred->sampled;
  const std::string id = table_files::clock_id("jsonl-");
  // The answer is made before `file` is moved into the state; after the move its fields could no
  // longer be read.
  auto info = js::file_info(id, file, indexed->cached, static_cast<std::uint32_t>(ms_since(t0)));
  files(call).insert(id, std::move(file));
  return reply(info);
}

// Works in three steps: copy the inputs inside with_file, find the columns on the copy, then go
// back in and install them. The file can change hands between the steps, so the last one checks
// again for a save and for a new numbering generation.
CommandResult jsonl_set_flatten_depth(const Call& call) {
  NEBRIX_TRY(id, args::required<std::string>(call, "id"));
  NEBRIX_TRY(depth_arg, args::required<std::uint64_t>(call, "depth"));
  const std::uint64_t depth = clamp_depth(depth_arg);
  const auto t0 = Clock::now();
  // A save installs the columns it inferred at the depth it began with: a depth set meanwhile
  // would be kept beside columns of the old one.
  if (auto ok = table_save::not_saving(files(call), id); !ok) {
    return std::unexpected(ok.error());
  }
  // A touch since the file was read is no reason to read it again (or to refuse its edits).
  table_files::settle(files(call), id);
  // Owned copies, since the entry in the state may be changed or closed while the columns are
  // being found.
  struct Inputs {
    fs::path path;
    ji::LineIndex index;
    js::EditOverlay edits;
    table_files::Numbering numbering;
    bool growing;
  };
  auto inputs =
      with_file(files(call), id, [&](js::OpenFile& f) -> std::expected<Inputs, std::string> {
        if (auto ok = table_save::not_saving(f); !ok) {
          return std::unexpected(ok.error());
        }
        return Inputs{f.path, f.index, f.edits, f.numbering,
                      f.prefetch_running->load(std::memory_order_acquire)};
      });
  if (!inputs) {
    return std::unexpected(inputs.error());
  }
  // The columns are read through the index: a file changed since it was indexed is indexed
  // again first, never read through the old line offsets (a download that a growth step is
  // extending changes with its index).
  const bool reread = !inputs->growing && !inputs->numbering.unchanged(inputs->path);
  // Edits are keyed by line number. After a change on disk the same number may mean another line,
  // so a file with edits is not indexed again here.
  if (reread && !inputs->edits.empty()) {
    return std::unexpected(std::string(table_files::changed_under_edits_text));
  }
  std::optional<table_files::FileStamp> stamp = inputs->numbering.stamp;
  if (reread) {
    const fs::path folder = cache_dir(call.state);
    // Taken before the scan, as in jsonl_open, so that a change during the scan does not pass for
    // the indexed state.
    stamp = table_files::stamp_of(inputs->path);
    auto built = task("Index task failed: ", [&] {
      // The cached index goes first, so that a failed build does not leave the one of the older
      // bytes to be loaded later.
      ji::invalidate(folder, inputs->path);
      ji::ScanProgress progress;
      auto fresh = ji::build(inputs->path, progress);
      if (fresh) {
        ji::store_cached(folder, inputs->path, *fresh);
      }
      return fresh;
    });
    if (!built) {
      return std::unexpected(built.error());
    }
    inputs->index = std::move(*built);
  }
  auto inferred = task("Schema task failed: ", [&] {
    return js::infer_columns(inputs->path, inputs->index, depth, inputs->edits);
  });
  if (!inferred) {
    return std::unexpected(inferred.error());
  }
  return answer(with_file(files(call), id, [&](js::OpenFile& f) -> JsonResult {
    // A save that began while the columns were found keeps its own depth.
    if (auto ok = table_save::not_saving(f); !ok) {
      return std::unexpected(ok.error());
    }
    // Another call read the file again meanwhile: these columns may be of the file before it.
    if (f.numbering.generation != inputs->numbering.generation) {
      return std::unexpected(
          std::string("This file was read again while its columns were being found. Try again."));
    }
    // A new index means new line numbers, so filter matches found under the old ones are dropped.
    // When the index was kept, the matches stay: the depth changes the columns, not the lines.
    if (reread) {
      f.index = std::move(inputs->index);
      f.matches.reset();
      f.numbering.renumber(stamp);
    }
    f.columns = std::move(inferred->columns);
    f.flatten_depth = depth;
    f.sampled_lines = inferred->sampled;
    // The cached flag is true here when the index already held was used again, and false after a
    // new scan.
    return json_io::encode(js::file_info(id, f, !reread, static_cast<std::uint32_t>(ms_since(t0))));
  }));
}

CommandResult jsonl_probe(const Call& call) {
  NEBRIX_TRY(path_text, args::required<std::string>(call, "path"));
  const fs::path path = path_text;
  ProbeResult out;
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0) {
    // A missing file is an answer, not an error: the result goes back with its defaults and
    // `exists` not set.
    return reply(out);
  }
  out.exists = true;
  out.fileSize = static_cast<std::uint64_t>(st.st_size);
  // The limit is 5 GiB (5 * 1024^3 bytes), and a file of exactly that size is not yet large.
  out.large = out.fileSize > 5368709120ull;
  // A head that cannot be read is no failure either; `compressed` and `leading` then keep their
  // defaults. 1F 8B are the two bytes a gzip stream starts with.
  if (auto head = read_head(path, 64)) {
    out.compressed = head->size() >= 2 && static_cast<unsigned char>((*head)[0]) == 0x1F &&
                     static_cast<unsigned char>((*head)[1]) == 0x8B;
    // Finds the first byte that is neither a blank nor part of a UTF-8 byte order mark. EF BB BF
    // 0A 7B gives "{", and a head of nothing but skipped bytes leaves `leading` as it was.
    for (char c : *head) {
      auto u = static_cast<unsigned char>(c);
      if (c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r' || u == 0xEF || u == 0xBB ||
          u == 0xBF) {
        continue;
      }
      out.leading = csv_service::byte_char(c);
      break;
    }
  }
  // Looks in the cache alone; a probe never starts a scan.
  out.indexed = ji::load_cached(cache_dir(call.state), path).has_value();
  return reply(out);
}

// ---- filters ----------------------------------------------------------------------------------

CommandResult jsonl_filter_preview(const Call& call) {
  NEBRIX_TRY(id, args::required<std::string>(call, "id"));
  NEBRIX_TRY(spec, args::required<jsonl_filter::FilterSpec>(call, "spec"));
  return answer(with_file(files(call), id, [&](js::OpenFile& f) -> JsonResult {
    return json_io::encode(jsonl_filter::preview(f, spec));
  }));
}

// The JSONL side of file_commands::run_filter: the template takes its types, its counts and the
// scan itself from these static members. The counts are all in lines, so `total` and `scanned` can
// be set against each other.
struct JsonlFilter {
  using Progress = jsonl_filter::FilterProgress;
  using Spec = jsonl_filter::FilterSpec;
  static constexpr file_commands::FilterWords words{"linesScanned", "linesTotal", "linesParsed",
                                                    "linesSkippedByPrefilter"};
  static constexpr bool late_cancel = false;
  static std::uint64_t total(const js::OpenFile& f) { return f.index.num_lines; }
  static std::uint64_t scanned(const Progress& p) { return p.lines_scanned.load(); }
  static std::uint64_t scanned_of(const jsonl_filter::ScanOutcome& o) { return o.lines_scanned; }
  static bool is_empty(const Spec& spec) { return jsonl_filter::is_empty_spec(spec); }
  static auto run(const js::OpenFile& f, const Spec& spec, Progress& p) {
    return jsonl_filter::run(f, spec, p);
  }
};

CommandResult jsonl_filter_start(const Call& call) {
  return file_commands::run_filter<JsonlFilter>(call, files(call));
}

// ---- edits ------------------------------------------------------------------------------------

Json status_of(const js::OpenFile& f) {
  // The one form of the edit status: the commands that change the overlay answer with it, and
  // jsonl_edit_status is bound to it too, so all of them report the same fields.
  EditStatus s;
  s.editedLines = f.edits.replaced.size();
  s.deletedLines = f.edits.deleted.size();
  s.bytes = f.edits.bytes;
  s.full = f.edits.full();
  return json_io::encode(s);
}

// Edits are refused on a read-only file and while a save rewrites the file.
std::expected<void, std::string> editable(const js::OpenFile& f, std::uint64_t line) {
  if (auto ok = table_save::editable(f); !ok) {
    return ok;
  }
  // Lines count from 0: a file of 10 lines takes 0 to 9, and 10 is refused.
  if (line >= f.index.num_lines) {
    return std::unexpected("There is no line " + std::to_string(line) + " in this file.");
  }
  return {};
}

CommandResult jsonl_set_line(const Call& call) {
  NEBRIX_TRY(id, args::required<std::string>(call, "id"));
  NEBRIX_TRY(row, args::required<std::uint64_t>(call, "row"));
  NEBRIX_TRY(text, args::required<std::string>(call, "text"));
  // Done before the file is looked up, as it needs only the text. What is stored later is the
  // value validate_line returned, not the text as it arrived.
  auto valid = jsonl_edit::validate_line(text);
  if (!valid) {
    return std::unexpected(valid.error());
  }
  return answer(with_file(files(call), id, [&](js::OpenFile& f) -> JsonResult {
    if (auto ok = editable(f, row); !ok) {
      return std::unexpected(ok.error());
    }
    if (auto set = f.edits.set(row, std::move(*valid)); !set) {
      return std::unexpected(set.error());
    }
    return status_of(f);
  }));
}

// Replaces one field by rewriting its whole line. The line's position and the column's path are
// copied inside read_for_edit, the line is read and changed outside it, and store_edit puts the
// result in the overlay.
CommandResult jsonl_set_cell(const Call& call) {
  NEBRIX_TRY(id, args::required<std::string>(call, "id"));
  NEBRIX_TRY(row, args::required<std::uint64_t>(call, "row"));
  NEBRIX_TRY(column, args::required<std::uint64_t>(call, "column"));
  NEBRIX_TRY(value, args::required<std::string>(call, "value"));
  struct Read {
    jsonl_edit::LineCopy line;
    std::vector<std::string> path;
    table_save::EditBase base;
  };
  auto& st = files(call);
  auto read =
      table_save::read_for_edit(st, id, [&](js::OpenFile& f) -> std::expected<Read, std::string> {
        if (auto ok = editable(f, row); !ok) {
          return std::unexpected(ok.error());
        }
        if (column >= f.columns.size()) {
          return std::unexpected("This file has no column " + std::to_string(column) + ".");
        }
        // The path says where in the line's JSON the value goes, so a column without one has no
        // place to write to.
        if (f.columns[column].path.empty()) {
          return std::unexpected(std::string("That column has no path to write to."));
        }
        // The base is taken in the same step as the line copy, so both describe one state of the
        // file; store_edit gets the base to compare against.
        return Read{jsonl_edit::line_copy(f, row), f.columns[column].path,
                    table_save::base_of(f, row)};
      });
  if (!read) {
    return std::unexpected(read.error());
  }
  // Read without the lock: a long line on a slow disk holds up no other file. The edit is made
  // on the line as read; it is stored only while the file is still the one read and its lines
  // are numbered as they were.
  auto text = jsonl_edit::read_line(read->line, row);
  if (!text) {
    return std::unexpected(text.error());
  }
  // The read itself went well but gave no line, which is told apart from the read error above.
  if (!*text) {
    return std::unexpected("Line " + std::to_string(row) + " could not be read.");
  }
  // nlohmann::json keeps members sorted by key and dump() adds no blanks, so the rest of the line
  // changes its layout too: {"b": 1, "a": 2} is written back as {"a":2,"b":1}.
  nlohmann::json line;
  try {
    line = nlohmann::json::parse(**text);
  } catch (const nlohmann::json::exception& e) {
    return std::unexpected("This line is not valid JSON, so one field cannot be replaced in it: " +
                           jsonl_edit::parser_message(e));
  }
  if (auto set = jsonl_edit::set_at_path(line, read->path, value); !set) {
    return std::unexpected(set.error());
  }
  std::string out;
  // dump() throws when a string is not valid UTF-8, so it needs a handler of its own besides the
  // one around the parse.
  try {
    out = line.dump();
  } catch (const nlohmann::json::exception& e) {
    return std::unexpected("Could not write that line back: " + jsonl_edit::parser_message(e));
  }
  // The rewritten line passes the same check as a line typed in whole through jsonl_set_line.
  auto valid = jsonl_edit::validate_line(out);
  if (!valid) {
    return std::unexpected(valid.error());
  }
  table_save::at(table_save::Stage::cell_read);
  return answer(table_save::store_edit(st, id, row, read->base, [&](js::OpenFile& f) -> JsonResult {
    if (auto stored = f.edits.set(row, std::move(*valid)); !stored) {
      return std::unexpected(stored.error());
    }
    return status_of(f);
  }));
}

CommandResult jsonl_revert_line(const Call& call) {
  NEBRIX_TRY(id, args::required<std::string>(call, "id"));
  NEBRIX_TRY(row, args::required<std::uint64_t>(call, "row"));
  return answer(with_file(files(call), id, [&](js::OpenFile& f) -> JsonResult {
    // A save writes from its own copy of the edits and clears the overlay when it is done. A
    // revert in between would seem to work while the edit still reached the file, so it is
    // refused.
    if (auto ok = table_save::not_saving(f); !ok) {
      return std::unexpected(ok.error());
    }
    // The row is not compared with the number of lines here, unlike in the commands that add an
    // edit.
    f.edits.drop(row);
    return status_of(f);
  }));
}

CommandResult jsonl_discard_edits(const Call& call) {
  NEBRIX_TRY(id, args::required<std::string>(call, "id"));
  return answer(with_file(files(call), id, [&](js::OpenFile& f) -> JsonResult {
    // Refused during a save for the same reason as a single revert: the save's copy would still be
    // written.
    if (auto ok = table_save::not_saving(f); !ok) {
      return std::unexpected(ok.error());
    }
    f.edits.clear();
    return status_of(f);
  }));
}

// One entry of the jsonl_edited_lines answer, such as {"line":3,"columns":[0,2]}.
struct EditedLine {
  std::uint64_t line = 0;
  std::vector<std::uint64_t> columns;
  static constexpr auto json_fields = std::make_tuple(
      json_io::field("line", &EditedLine::line), json_io::field("columns", &EditedLine::columns));
};

CommandResult jsonl_edited_lines(const Call& call) {
  NEBRIX_TRY(id, args::required<std::string>(call, "id"));
  return answer(with_file(files(call), id, [&](js::OpenFile& f) -> JsonResult {
    std::vector<std::uint64_t> lines;
    lines.reserve(f.edits.replaced.size());
    for (const auto& [line, text] : f.edits.replaced) {
      lines.push_back(line);
    }
    // Puts the lines in ascending order whatever order `replaced` is walked in. Lines that are
    // only deleted are not among them; jsonl_deleted_lines lists those.
    std::sort(lines.begin(), lines.end());
    std::vector<EditedLine> out;
    out.reserve(lines.size());
    for (auto line : lines) {
      out.push_back({line, jsonl_edit::changed_columns(f, line)});
    }
    return json_io::encode(out);
  }));
}

CommandResult jsonl_deleted_lines(const Call& call) {
  NEBRIX_TRY(id, args::required<std::string>(call, "id"));
  return answer(with_file(files(call), id, [&](js::OpenFile& f) -> JsonResult {
    return json_io::encode(f.edits.deleted_lines());
  }));
}

CommandResult jsonl_toggle_delete_line(const Call& call) {
  // The callback turns the "line" argument into the line to toggle. For JSONL that is the same
  // number, once the file is known to take edits and to have that line.
  return file_commands::toggle_delete(
      call, files(call), "line",
      [](const js::OpenFile& f, std::uint64_t line) -> std::expected<std::uint64_t, std::string> {
        if (auto ok = editable(f, line); !ok) {
          return std::unexpected(ok.error());
        }
        return line;
      });
}

// Claims the file, writes a snapshot with its edits, then indexes the new bytes and infers the
// columns again before installing both. A failure before the file is replaced keeps the edits in
// the overlay; a failure after it clears them.
CommandResult jsonl_save(const Call& call) {
  const auto t0 = Clock::now();
  NEBRIX_TRY(id, args::required<std::string>(call, "id"));
  NEBRIX_TRY(channel, args::channel(call, "onEvent"));
  auto& st = files(call);
  // An early answer for the common case. Two calls can both get past it, and the claim below then
  // lets just one of them go on.
  if (auto ok = table_save::no_save_running(st, id); !ok) {
    return std::unexpected(ok.error());
  }
  table_files::Flag saving;
  auto snap = file_commands::with_current_file(
      st, id, [&](js::OpenFile& f) -> std::expected<js::OpenFile, std::string> {
        // A save copies the untouched lines through the index: never another file's bytes.
        // One save per file at a time; edits and depth changes are refused while it runs (they
        // check the same flag).
        if (!table_files::claim(f.saving)) {
          return std::unexpected(std::string(table_save::already_saving_text));
        }
        saving = f.saving;
        // Copies the fields that the write and the steps after it read. Columns, matches and
        // cancel flags are left out, so a new field that jsonl_edit::save comes to need must be
        // added here as well.
        js::OpenFile copy;
        copy.source = f.source;
        copy.path = f.path;
        copy.index = f.index;
        copy.numbering = f.numbering;
        copy.flatten_depth = f.flatten_depth;
        copy.read_only = f.read_only;
        copy.edits = f.edits;
        return copy;
      });
  if (!snap) {
    return std::unexpected(table_save::as_save_refusal(snap.error()));
  }
  // Made only once the claim has succeeded, so that a refused save cannot give up the claim of the
  // one that is running. From here on the early returns release the flag too.
  table_files::Release release(saving);
  const fs::path folder = cache_dir(call.state);
  struct Saved {
    jsonl_edit::SaveOutcome outcome;
    ji::LineIndex index;
    js::Inferred inferred;
  };
  // Tells the failure path whether the file on disk is already the new one. It is set right after
  // the write succeeds, before any later step can fail.
  bool replaced = false;
  std::optional<table_files::FileStamp> stamp;
  auto result = task("Save task failed: ", [&]() -> std::expected<Saved, std::string> {
    auto outcome = jsonl_edit::save(*snap, channel);
    if (!outcome) {
      return std::unexpected(outcome.error());
    }
    replaced = true;
    table_save::at(table_save::Stage::after_replace);
    // Taken after the replacement, so that it describes the new file, and before the scan, so that
    // a change during the scan can be noticed.
    stamp = table_files::stamp_of(snap->path);
    ji::invalidate(folder, snap->path);
    ji::ScanProgress progress;
    auto index = ji::build(snap->path, progress);
    if (!index) {
      return std::unexpected(index.error());
    }
    ji::store_cached(folder, snap->path, *index);
    auto inferred = js::infer_columns(snap->path, *index, snap->flatten_depth, js::EditOverlay{});
    if (!inferred) {
      return std::unexpected(inferred.error());
    }
    return Saved{*outcome, std::move(*index), std::move(*inferred)};
  });
  if (!result) {
    if (replaced) {
      // The lines were numbered again on disk: no filter of the old ones may land, and the file
      // already holds the edits, which must never be applied (or asked to be discarded) again.
      st.if_open(id, [](js::OpenFile& f) {
        f.edits.clear();
        f.matches.reset();
        // No stamp is given, since f.index still describes the file as it was before the
        // replacement.
        f.numbering.renumber(std::nullopt);
      });
    }
    return file_commands::fail(channel, result.error(), "Save task failed: ");
  }
  // The file may have been closed during the save. Nothing is installed then, but the write still
  // counts and "done" is sent all the same.
  st.if_open(id, [&](js::OpenFile& f) {
    f.index = std::move(result->index);
    f.numbering.renumber(stamp);
    // The columns were inferred at the depth the save began with.
    f.flatten_depth = snap->flatten_depth;
    f.columns = std::move(result->inferred.columns);
    f.sampled_lines = result->inferred.sampled;
    f.edits.clear();
    f.matches.reset();
  });
  Json done = message("done");
  done["linesWritten"] = result->outcome.lines_written;
  done["bytes"] = result->outcome.bytes_written;
  done["elapsedMs"] = ms_since(t0);
  // Sent after the new index and columns are in place, so a window read in answer to "done" uses
  // the new line numbers. The counts travel in this message, and the command itself replies with
  // null.
  channel.send(done);
  return reply_null();
}

// ---- flags and status -------------------------------------------------------------------------

CommandResult jsonl_prefetch_status(const Call& call) {
  NEBRIX_TRY(id, args::required<std::string>(call, "id"));
  return answer(with_file(files(call), id, [&](js::OpenFile& f) -> JsonResult {
    // Filled inside one with_file call, so the line count and the prefetch facts belong to the
    // same moment.
    PrefetchStatus s;
    file_commands::prefetch_facts(s, f);
    s.numLines = f.index.num_lines;
    return json_io::encode(s);
  }));
}

// Fixes the argument types, so that the exporter can be passed to file_commands::export_file as a
// template argument.
auto export_run(const js::OpenFile& f, const csv_export::ExportOptions& options,
                const std::atomic<bool>& cancel, const runtime::Channel& channel) {
  return jsonl_export::run(f, options, cancel, channel);
}

// Lets file_commands::reset_cache drop a JSONL index without knowing where the cache folder is.
void forget_index(const Call& call, const fs::path& path) {
  ji::invalidate(cache_dir(call.state), path);
}

CommandResult jsonl_suggest_filename(const Call& call) {
  NEBRIX_TRY(id, args::required<std::string>(call, "id"));
  NEBRIX_TRY(format, args::required<csv_export::ExportFormat>(call, "format"));
  NEBRIX_TRY(matches_only, args::required<bool>(call, "matchesOnly"));
  return answer(with_file(files(call), id, [&](js::OpenFile& f) -> JsonResult {
    // Only the last extension goes: "a.jsonl" gives "a", but "a.jsonl.gz" gives "a.jsonl". A name
    // without a last part, such as one ending in a slash, becomes "export".
    std::string stem = fs::path(f.source.name()).stem().string();
    if (stem.empty()) {
      stem = "export";
    }
    // A file name need not be UTF-8 but a JSON string must be, hence the lossy conversion. Formats
    // other than csv get the "jsonl" ending.
    return Json(
        table_files::stamped_name(csv_service::utf8_lossy(stem), matches_only,
                                  format == csv_export::ExportFormat::csv ? "csv" : "jsonl"));
  }));
}

}  // namespace

fs::path cache_dir(const AppState& state) {
  // Without a data folder the indexes go to the system's temporary folder. Storing, loading and
  // invalidating all ask this function, so they agree on the place.
  if (state.paths.data_dir.empty()) {
    return fs::temp_directory_path() / "jsonl-index";
  }
  return state.paths.data_dir / "jsonl-index";
}

void register_commands(CommandTable& table) {
  // Handlers written as templates take `files` as an argument, which points the shared code at the
  // JSONL files. The names are what callers send, so renaming one breaks its callers.
  const std::pair<const char*, Handler> commands[] = {
      {"jsonl_open", jsonl_open},
      {"jsonl_close", file_commands::close_file<files>},
      {"jsonl_set_flatten_depth", jsonl_set_flatten_depth},
      {"jsonl_probe", jsonl_probe},
      {"jsonl_read_window", file_commands::read_window<files, js::window_view, js::read_window_of>},
      {"jsonl_get_cell", file_commands::read_cell<files, js::cell_view, js::read_cell_of>},
      {"jsonl_get_line", file_commands::read_row<files, js::line_view, js::read_line_of>},
      {"jsonl_filter_preview", jsonl_filter_preview},
      {"jsonl_filter_start", jsonl_filter_start},
      {"jsonl_filter_clear", file_commands::filter_clear<files>},
      {"jsonl_filter_rows", file_commands::filter_rows<files, num_lines>},
      {"jsonl_filter_cancel", file_commands::set_flag<files, &js::OpenFile::filter_cancel>},
      {"jsonl_export_cancel", file_commands::set_flag<files, &js::OpenFile::export_cancel>},
      {"jsonl_prefetch_cancel", file_commands::set_flag<files, &js::OpenFile::prefetch_stop>},
      {"jsonl_prefetch_status", jsonl_prefetch_status},
      {"jsonl_edit_status", file_commands::edit_status<files, status_of>},
      {"jsonl_set_line", jsonl_set_line},
      {"jsonl_save", jsonl_save},
      {"jsonl_export", file_commands::export_file<files, csv_export::ExportOptions, export_run>},
      {"jsonl_set_cell", jsonl_set_cell},
      {"jsonl_revert_line", jsonl_revert_line},
      {"jsonl_discard_edits", jsonl_discard_edits},
      {"jsonl_edited_lines", jsonl_edited_lines},
      {"jsonl_deleted_lines", jsonl_deleted_lines},
      {"jsonl_toggle_delete_line", jsonl_toggle_delete_line},
      {"jsonl_suggest_filename", jsonl_suggest_filename},
      {"jsonl_extend", jsonl_extend},
      {"jsonl_prefetch", jsonl_prefetch},
      {"jsonl_reset_cache", file_commands::reset_cache<files, forget_index>},
  };
  for (const auto& [name, handler] : commands) {
    table.add(name, CommandKind::async, handler);
  }
}

}  // namespace nebrix::jsonl_commands
