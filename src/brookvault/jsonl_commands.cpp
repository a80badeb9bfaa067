#include "brookvault/jsonl_commands.hpp"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <ctime>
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

namespace nebrix::jsonl_commands {

namespace fs = std::filesystem;
namespace js = jsonl_service;
namespace ji = jsonl_index;

namespace {

using file_commands::answer;
using file_commands::Clock;
using file_commands::JsonResult;
using file_commands::message;
using file_commands::ms_since;
using file_commands::task;

std::string new_file_id() {
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                std::chrono::system_clock::now().time_since_epoch())
                .count();
  char hex[40];
  std::snprintf(hex, sizeof hex, "jsonl-%llx", static_cast<unsigned long long>(ns < 0 ? 0 : ns));
  return hex;
}

template <class T>
JsonResult encoded(std::expected<T, std::string> r) {
  if (!r) {
    return std::unexpected(std::move(r.error()));
  }
  return json_io::encode(*r);
}

js::JsonlState& files(const Call& call) { return call.state.jsonl_files; }

std::uint64_t clamp_depth(std::uint64_t d) { return std::clamp<std::uint64_t>(d, 1, 6); }

struct Indexed {
  ji::LineIndex index;
  bool cached = false;
};

// Sidecar when one is accepted, else a fresh scan that is stored.
std::expected<Indexed, std::string> load_or_build(const fs::path& folder, const fs::path& path) {
  if (auto cached = ji::load_cached(folder, path)) {
    return Indexed{std::move(*cached), true};
  }
  ji::ScanProgress progress;
  auto built = ji::build(path, progress);
  if (!built) {
    return std::unexpected(built.error());
  }
  ji::store_cached(folder, path, *built);
  return Indexed{std::move(*built), false};
}

std::expected<std::string, std::string> read_head(const fs::path& path, std::size_t n) {
  auto fd = jsonl_file::open_read(path);
  if (!fd) {
    return std::unexpected(fd.error());
  }
  return jsonl_file::read_range(fd->get(), 0, n);
}

// ---- open and close ---------------------------------------------------------------------------

CommandResult jsonl_open(const Call& call) {
  const auto t0 = Clock::now();
  NEBRIX_TRY(source, args::required<js::Source>(call, "source"));
  NEBRIX_TRY(depth_arg, args::optional<std::uint64_t>(call, "flattenDepth"));
  NEBRIX_TRY(full_arg, args::optional<bool>(call, "full"));
  js::OpenFile file;
  file.source = source;
  file.flatten_depth = clamp_depth(depth_arg.value_or(2));
  std::optional<std::string> etag;
  if (source.is_url()) {
    if (auto refused = remote_fetch::refuse_scheme(source.location)) {
      return std::unexpected(*refused);
    }
    NEBRIX_TRY(remote, jsonl_remote::open_url(source.location, full_arg.value_or(false)));
    file.path = remote.path;
    file.remote_total = remote.remote_total;
    file.preview = remote.preview;
    file.range_ignored = remote.range_ignored;
    file.read_only = true;
    etag = remote.etag;
  } else {
    file.path = source.location;
    // A save stopped by a crash or SIGKILL left its temporary beside the file.
    staged_file::remove_stale(file.path.parent_path(), file.path.filename().string());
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
  auto indexed = task("Index task failed: ", [&] { return load_or_build(folder, file.path); });
  if (!indexed) {
    return std::unexpected(indexed.error());
  }
  file.index = std::move(indexed->index);
  if (etag) {
    if (!file.index.remote_etag) {
      file.index.remote_etag = etag;
      ji::store_cached(folder, file.path, file.index);
    } else {
      file.remote_changed = *file.index.remote_etag != *etag;
    }
  }
  if (file.preview && file.remote_total && file.index.file_size >= *file.remote_total) {
    file.preview = false;
  }
  auto inferred = task("Schema task failed: ", [&] {
    return js::infer_columns(file.path, file.index, file.flatten_depth, file.edits);
  });
  if (!inferred) {
    return std::unexpected(inferred.error());
  }
  file.columns = std::move(inferred->columns);
  file.sampled_lines = inferred->sampled;
  const std::string id = new_file_id();
  auto info = js::file_info(id, file, indexed->cached, static_cast<std::uint32_t>(ms_since(t0)));
  auto& st_map = files(call);
  std::lock_guard lock(st_map.mu);
  st_map.files.insert_or_assign(id, std::move(file));
  return reply(info);
}

CommandResult jsonl_close(const Call& call) {
  NEBRIX_TRY(id, args::required<std::string>(call, "id"));
  auto& st = files(call);
  std::lock_guard lock(st.mu);
  st.files.erase(id);
  st.poisoned.erase(id);
  return reply_null();
}

CommandResult jsonl_set_flatten_depth(const Call& call) {
  NEBRIX_TRY(id, args::required<std::string>(call, "id"));
  NEBRIX_TRY(depth_arg, args::required<std::uint64_t>(call, "depth"));
  const std::uint64_t depth = clamp_depth(depth_arg);
  const auto t0 = Clock::now();
  struct Inputs {
    fs::path path;
    ji::LineIndex index;
    js::EditOverlay edits;
  };
  auto inputs =
      with_file(files(call), id, [&](js::OpenFile& f) -> std::expected<Inputs, std::string> {
        return Inputs{f.path, f.index, f.edits};
      });
  if (!inputs) {
    return std::unexpected(inputs.error());
  }
  auto inferred = task("Schema task failed: ", [&] {
    return js::infer_columns(inputs->path, inputs->index, depth, inputs->edits);
  });
  if (!inferred) {
    return std::unexpected(inferred.error());
  }
  return answer(with_file(files(call), id, [&](js::OpenFile& f) -> JsonResult {
    f.columns = std::move(inferred->columns);
    f.flatten_depth = depth;
    f.sampled_lines = inferred->sampled;
    return json_io::encode(js::file_info(id, f, true, static_cast<std::uint32_t>(ms_since(t0))));
  }));
}

CommandResult jsonl_probe(const Call& call) {
  NEBRIX_TRY(path_text, args::required<std::string>(call, "path"));
  const fs::path path = path_text;
  ProbeResult out;
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0) {
    return reply(out);
  }
  out.exists = true;
  out.fileSize = static_cast<std::uint64_t>(st.st_size);
  out.large = out.fileSize > 5368709120ull;
  if (auto head = read_head(path, 64)) {
    out.compressed = head->size() >= 2 && static_cast<unsigned char>((*head)[0]) == 0x1F &&
                     static_cast<unsigned char>((*head)[1]) == 0x8B;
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
  out.indexed = ji::load_cached(cache_dir(call.state), path).has_value();
  return reply(out);
}

// ---- reads ------------------------------------------------------------------------------------

CommandResult jsonl_read_window(const Call& call) {
  NEBRIX_TRY(id, args::required<std::string>(call, "id"));
  NEBRIX_TRY(start, args::required<std::uint64_t>(call, "start"));
  NEBRIX_TRY(limit, args::required<std::uint32_t>(call, "limit"));
  NEBRIX_TRY(columns, args::required<std::vector<std::uint64_t>>(call, "columns"));
  return answer(with_file(files(call), id, [&](js::OpenFile& f) -> JsonResult {
    return encoded(js::read_window(f, start, limit, columns));
  }));
}

CommandResult jsonl_get_cell(const Call& call) {
  NEBRIX_TRY(id, args::required<std::string>(call, "id"));
  NEBRIX_TRY(row, args::required<std::uint64_t>(call, "row"));
  NEBRIX_TRY(column, args::required<std::uint64_t>(call, "column"));
  return answer(with_file(files(call), id, [&](js::OpenFile& f) -> JsonResult {
    return encoded(js::read_cell(f, row, column));
  }));
}

CommandResult jsonl_get_line(const Call& call) {
  NEBRIX_TRY(id, args::required<std::string>(call, "id"));
  NEBRIX_TRY(row, args::required<std::uint64_t>(call, "row"));
  return answer(with_file(files(call), id, [&](js::OpenFile& f) -> JsonResult {
    return encoded(js::read_line_text(js::source_of(f), row));
  }));
}

// ---- filters ----------------------------------------------------------------------------------

CommandResult jsonl_filter_preview(const Call& call) {
  NEBRIX_TRY(id, args::required<std::string>(call, "id"));
  NEBRIX_TRY(spec, args::required<jsonl_filter::FilterSpec>(call, "spec"));
  return answer(with_file(files(call), id, [&](js::OpenFile& f) -> JsonResult {
    return json_io::encode(jsonl_filter::preview(f, spec));
  }));
}

CommandResult jsonl_filter_start(const Call& call) {
  const auto t0 = Clock::now();
  NEBRIX_TRY(id, args::required<std::string>(call, "id"));
  NEBRIX_TRY(spec, args::required<jsonl_filter::FilterSpec>(call, "spec"));
  NEBRIX_TRY(channel, args::channel(call, "onEvent"));
  auto& st = files(call);
  std::shared_ptr<std::atomic<bool>> cancel_flag;
  auto snap = with_file(st, id, [&](js::OpenFile& f) -> std::expected<js::OpenFile, std::string> {
    f.filter_cancel->store(false);
    cancel_flag = f.filter_cancel;
    return js::snapshot(f);
  });
  if (!snap) {
    return std::unexpected(snap.error());
  }
  const std::uint64_t lines = snap->index.num_lines;
  if (jsonl_filter::is_empty_spec(spec)) {
    std::lock_guard lock(st.mu);
    if (auto it = st.files.find(id); it != st.files.end()) {
      it->second.matches.reset();
    }
    Json done = message("done");
    done["matches"] = lines;
    for (const char* k : {"linesScanned", "linesParsed", "linesSkippedByPrefilter",
                          "typeMismatches", "elapsedMs"}) {
      done[k] = 0;
    }
    channel.send(done);
    return reply_null();
  }
  jsonl_filter::FilterProgress progress;
  std::mutex mu;
  std::condition_variable cv;
  std::jthread reporter([&] {
    std::unique_lock lock(mu);
    for (;;) {
      if (cv.wait_for(lock, std::chrono::milliseconds(100), [&] { return progress.done.load(); })) {
        return;
      }
      progress.cancel.store(cancel_flag->load());
      Json m = message("progress");
      m["linesScanned"] = progress.lines_scanned.load();
      m["linesTotal"] = lines;
      m["matches"] = progress.matches.load();
      channel.send(m);
    }
  });
  auto outcome =
      task("Filter task failed: ", [&] { return jsonl_filter::run(*snap, spec, progress); });
  {
    std::lock_guard lock(mu);
    progress.done.store(true);
  }
  cv.notify_all();
  reporter.join();
  if (!outcome) {
    if (!outcome.error().starts_with("Filter task failed: ")) {
      Json m = message("failed");
      m["message"] = outcome.error();
      channel.send(m);
    }
    return std::unexpected(outcome.error());
  }
  if (outcome->cancelled) {
    Json m = message("cancelled");
    m["matches"] = outcome->matches.cardinality();
    channel.send(m);
    return reply_null();
  }
  std::lock_guard lock(st.mu);
  const std::uint64_t count = outcome->matches.cardinality();
  if (auto it = st.files.find(id); it != st.files.end()) {
    it->second.matches = std::move(outcome->matches);
  }
  Json done = message("done");
  done["matches"] = count;
  done["linesScanned"] = outcome->lines_scanned;
  done["linesParsed"] = outcome->counters.parsed;
  done["linesSkippedByPrefilter"] = outcome->counters.skipped_by_prefilter;
  done["typeMismatches"] = outcome->counters.type_mismatches;
  done["elapsedMs"] = ms_since(t0);
  channel.send(done);
  return reply_null();
}

CommandResult jsonl_filter_clear(const Call& call) {
  NEBRIX_TRY(id, args::required<std::string>(call, "id"));
  auto& st = files(call);
  std::lock_guard lock(st.mu);
  if (auto it = st.files.find(id); it != st.files.end()) {
    it->second.matches.reset();
  }
  return reply_null();
}

CommandResult jsonl_filter_rows(const Call& call) {
  NEBRIX_TRY(id, args::required<std::string>(call, "id"));
  NEBRIX_TRY(rows, args::required<std::vector<std::uint64_t>>(call, "rows"));
  return answer(with_file(files(call), id, [&](js::OpenFile& f) -> JsonResult {
    Roaring64Map set;
    for (auto r : rows) {
      if (r < f.index.num_lines) {
        set.add(r);
      }
    }
    const std::uint64_t n = set.cardinality();
    f.matches = std::move(set);
    return Json(n);
  }));
}

// ---- edits ------------------------------------------------------------------------------------

constexpr const char* read_only_text =
    "This file is read-only. Save a local copy before editing it.";

EditStatus status_of(const js::OpenFile& f) {
  EditStatus s;
  s.editedLines = f.edits.replaced.size();
  s.deletedLines = f.edits.deleted.size();
  s.bytes = f.edits.bytes;
  s.full = f.edits.full();
  return s;
}

// Edits are refused on a read-only file and while a save rewrites the file.
std::expected<void, std::string> editable(const js::OpenFile& f, std::uint64_t line) {
  if (f.read_only) {
    return std::unexpected(std::string(read_only_text));
  }
  if (f.saving->load()) {
    return std::unexpected(std::string("This file is being saved. Try again when the save ends."));
  }
  if (line >= f.index.num_lines) {
    return std::unexpected("There is no line " + std::to_string(line) + " in this file.");
  }
  return {};
}

CommandResult jsonl_set_line(const Call& call) {
  NEBRIX_TRY(id, args::required<std::string>(call, "id"));
  NEBRIX_TRY(row, args::required<std::uint64_t>(call, "row"));
  NEBRIX_TRY(text, args::required<std::string>(call, "text"));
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
    return json_io::encode(status_of(f));
  }));
}

CommandResult jsonl_set_cell(const Call& call) {
  NEBRIX_TRY(id, args::required<std::string>(call, "id"));
  NEBRIX_TRY(row, args::required<std::uint64_t>(call, "row"));
  NEBRIX_TRY(column, args::required<std::uint64_t>(call, "column"));
  NEBRIX_TRY(value, args::required<std::string>(call, "value"));
  return answer(with_file(files(call), id, [&](js::OpenFile& f) -> JsonResult {
    if (auto ok = editable(f, row); !ok) {
      return std::unexpected(ok.error());
    }
    if (column >= f.columns.size()) {
      return std::unexpected("This file has no column " + std::to_string(column) + ".");
    }
    const auto& path = f.columns[column].path;
    if (path.empty()) {
      return std::unexpected(std::string("That column has no path to write to."));
    }
    auto text = js::read_line_text(js::source_of(f), row);
    if (!text) {
      return std::unexpected(text.error());
    }
    if (!*text) {
      return std::unexpected("Line " + std::to_string(row) + " could not be read.");
    }
    nlohmann::json line;
    try {
      line = nlohmann::json::parse(**text);
    } catch (const nlohmann::json::exception& e) {
      return std::unexpected(
          "This line is not valid JSON, so one field cannot be replaced in it: " +
          jsonl_edit::parser_message(e));
    }
    if (auto set = jsonl_edit::set_at_path(line, path, value); !set) {
      return std::unexpected(set.error());
    }
    std::string out;
    try {
      out = line.dump();
    } catch (const nlohmann::json::exception& e) {
      return std::unexpected("Could not write that line back: " + jsonl_edit::parser_message(e));
    }
    auto valid = jsonl_edit::validate_line(out);
    if (!valid) {
      return std::unexpected(valid.error());
    }
    if (auto stored = f.edits.set(row, std::move(*valid)); !stored) {
      return std::unexpected(stored.error());
    }
    return json_io::encode(status_of(f));
  }));
}

CommandResult jsonl_revert_line(const Call& call) {
  NEBRIX_TRY(id, args::required<std::string>(call, "id"));
  NEBRIX_TRY(row, args::required<std::uint64_t>(call, "row"));
  return answer(with_file(files(call), id, [&](js::OpenFile& f) -> JsonResult {
    if (auto it = f.edits.replaced.find(row); it != f.edits.replaced.end()) {
      f.edits.bytes -= std::min<std::uint64_t>(f.edits.bytes, it->second.size());
      f.edits.replaced.erase(it);
    }
    return json_io::encode(status_of(f));
  }));
}

CommandResult jsonl_discard_edits(const Call& call) {
  NEBRIX_TRY(id, args::required<std::string>(call, "id"));
  return answer(with_file(files(call), id, [&](js::OpenFile& f) -> JsonResult {
    f.edits.clear();
    return json_io::encode(status_of(f));
  }));
}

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
  NEBRIX_TRY(id, args::required<std::string>(call, "id"));
  NEBRIX_TRY(line, args::required<std::uint64_t>(call, "line"));
  return answer(with_file(files(call), id, [&](js::OpenFile& f) -> JsonResult {
    if (auto ok = editable(f, line); !ok) {
      return std::unexpected(ok.error());
    }
    if (f.edits.deleted.erase(line) > 0) {
      return Json(false);
    }
    f.edits.deleted.insert(line);
    return Json(true);
  }));
}

CommandResult jsonl_save(const Call& call) {
  const auto t0 = Clock::now();
  NEBRIX_TRY(id, args::required<std::string>(call, "id"));
  NEBRIX_TRY(channel, args::channel(call, "onEvent"));
  auto& st = files(call);
  std::shared_ptr<std::atomic<bool>> saving;
  auto snap = with_file(st, id, [&](js::OpenFile& f) -> std::expected<js::OpenFile, std::string> {
    // One save per file at a time; edits wait for it (they check the same flag).
    bool idle = false;
    if (!f.saving->compare_exchange_strong(idle, true)) {
      return std::unexpected(std::string("This file is already being saved."));
    }
    saving = f.saving;
    js::OpenFile copy;
    copy.source = f.source;
    copy.path = f.path;
    copy.index = f.index;
    copy.flatten_depth = f.flatten_depth;
    copy.read_only = f.read_only;
    copy.edits = f.edits;
    return copy;
  });
  if (!snap) {
    return std::unexpected(snap.error());
  }
  struct Release {
    std::shared_ptr<std::atomic<bool>> flag;
    ~Release() { flag->store(false); }
  } release{saving};
  const fs::path folder = cache_dir(call.state);
  struct Saved {
    jsonl_edit::SaveOutcome outcome;
    ji::LineIndex index;
    js::Inferred inferred;
  };
  auto result = task("Save task failed: ", [&]() -> std::expected<Saved, std::string> {
    auto outcome = jsonl_edit::save(*snap, channel);
    if (!outcome) {
      return std::unexpected(outcome.error());
    }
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
    if (!result.error().starts_with("Save task failed: ")) {
      Json m = message("failed");
      m["message"] = result.error();
      channel.send(m);
    }
    return std::unexpected(result.error());
  }
  std::lock_guard lock(st.mu);
  if (auto it = st.files.find(id); it != st.files.end()) {
    it->second.index = std::move(result->index);
    it->second.columns = std::move(result->inferred.columns);
    it->second.sampled_lines = result->inferred.sampled;
    it->second.edits.clear();
    it->second.matches.reset();
  }
  Json done = message("done");
  done["linesWritten"] = result->outcome.lines_written;
  done["bytes"] = result->outcome.bytes_written;
  done["elapsedMs"] = ms_since(t0);
  channel.send(done);
  return reply_null();
}

CommandResult jsonl_export(const Call& call) {
  const auto t0 = Clock::now();
  NEBRIX_TRY(id, args::required<std::string>(call, "id"));
  NEBRIX_TRY(options, args::required<csv_export::ExportOptions>(call, "options"));
  NEBRIX_TRY(channel, args::channel(call, "onEvent"));
  std::shared_ptr<std::atomic<bool>> cancel;
  auto snap =
      with_file(files(call), id, [&](js::OpenFile& f) -> std::expected<js::OpenFile, std::string> {
        f.export_cancel->store(false);
        cancel = f.export_cancel;
        return js::snapshot(f);
      });
  if (!snap) {
    return std::unexpected(snap.error());
  }
  auto outcome = task("Export task failed: ",
                      [&] { return jsonl_export::run(*snap, options, *cancel, channel); });
  return file_commands::report_export(channel, outcome, options.path, t0);
}

// ---- flags and status -------------------------------------------------------------------------

template <std::shared_ptr<std::atomic<bool>> js::OpenFile::* Flag>
CommandResult set_flag(const Call& call) {
  NEBRIX_TRY(id, args::required<std::string>(call, "id"));
  return answer(with_file(files(call), id, [&](js::OpenFile& f) -> JsonResult {
    (f.*Flag)->store(true);
    return Json(nullptr);
  }));
}

CommandResult jsonl_prefetch_status(const Call& call) {
  NEBRIX_TRY(id, args::required<std::string>(call, "id"));
  return answer(with_file(files(call), id, [&](js::OpenFile& f) -> JsonResult {
    PrefetchStatus s;
    s.running = f.prefetch_running->load();
    s.bytesFetched = f.index.file_size;
    s.bytesTotal = f.remote_total;
    s.numLines = f.index.num_lines;
    s.preview = f.preview;
    {
      std::lock_guard lock(f.prefetch_error->mu);
      s.error = f.prefetch_error->text;
    }
    s.stopping = s.running && f.prefetch_stop->load();
    return json_io::encode(s);
  }));
}

CommandResult jsonl_edit_status(const Call& call) {
  NEBRIX_TRY(id, args::required<std::string>(call, "id"));
  return answer(with_file(files(call), id, [&](js::OpenFile& f) -> JsonResult {
    return json_io::encode(status_of(f));
  }));
}

CommandResult jsonl_suggest_filename(const Call& call) {
  NEBRIX_TRY(id, args::required<std::string>(call, "id"));
  NEBRIX_TRY(format, args::required<csv_export::ExportFormat>(call, "format"));
  NEBRIX_TRY(matches_only, args::required<bool>(call, "matchesOnly"));
  return answer(with_file(files(call), id, [&](js::OpenFile& f) -> JsonResult {
    std::string stem = fs::path(f.source.name()).stem().string();
    if (stem.empty()) {
      stem = "export";
    }
    stem = csv_service::utf8_lossy(stem);
    std::time_t now = std::time(nullptr);
    std::tm local{};
    ::localtime_r(&now, &local);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
    return Json(stem + (matches_only ? "-filtered" : "") + "-" + stamp + "." +
                (format == csv_export::ExportFormat::csv ? "csv" : "jsonl"));
  }));
}

}  // namespace

fs::path cache_dir(const AppState& state) {
  if (state.paths.data_dir.empty()) {
    return fs::temp_directory_path() / "jsonl-index";
  }
  return state.paths.data_dir / "jsonl-index";
}

void register_commands(CommandTable& table) {
  const std::pair<const char*, Handler> commands[] = {
      {"jsonl_open", jsonl_open},
      {"jsonl_close", jsonl_close},
      {"jsonl_set_flatten_depth", jsonl_set_flatten_depth},
      {"jsonl_probe", jsonl_probe},
      {"jsonl_read_window", jsonl_read_window},
      {"jsonl_get_cell", jsonl_get_cell},
      {"jsonl_get_line", jsonl_get_line},
      {"jsonl_filter_preview", jsonl_filter_preview},
      {"jsonl_filter_start", jsonl_filter_start},
      {"jsonl_filter_clear", jsonl_filter_clear},
      {"jsonl_filter_rows", jsonl_filter_rows},
      {"jsonl_filter_cancel", set_flag<&js::OpenFile::filter_cancel>},
      {"jsonl_export_cancel", set_flag<&js::OpenFile::export_cancel>},
      {"jsonl_prefetch_cancel", set_flag<&js::OpenFile::prefetch_stop>},
      {"jsonl_prefetch_status", jsonl_prefetch_status},
      {"jsonl_edit_status", jsonl_edit_status},
      {"jsonl_set_line", jsonl_set_line},
      {"jsonl_save", jsonl_save},
      {"jsonl_export", jsonl_export},
      {"jsonl_set_cell", jsonl_set_cell},
      {"jsonl_revert_line", jsonl_revert_line},
      {"jsonl_discard_edits", jsonl_discard_edits},
      {"jsonl_edited_lines", jsonl_edited_lines},
      {"jsonl_deleted_lines", jsonl_deleted_lines},
      {"jsonl_toggle_delete_line", jsonl_toggle_delete_line},
      {"jsonl_suggest_filename", jsonl_suggest_filename},
      {"jsonl_extend", jsonl_extend},
      {"jsonl_prefetch", jsonl_prefetch},
      {"jsonl_reset_cache", jsonl_reset_cache},
  };
  for (const auto& [name, handler] : commands) {
    table.add(name, CommandKind::async, handler);
  }
}

}  // namespace nebrix::jsonl_commands
