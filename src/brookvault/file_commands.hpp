#pragma once
// The command frame the data-file viewers share: the open-file lookup under the map's lock,
// blocking steps that turn an escaping exception into a failure, progress on a clock, and the
// command shapes the text-table viewers (CSV, JSON Lines) have in common: close, the cancel
// flags, the filter run and its match set, export, prefetch facts and the downloaded copy.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <expected>
#include <filesystem>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include "args.hpp"
#include "brookvault/table_files.hpp"
#include "command_table.hpp"
#include "json_io.hpp"
#include "platform/runtime/channel.hpp"
#include "platform/runtime/thread_guard.hpp"

namespace nebrix::file_commands {

using JsonResult = std::expected<Json, std::string>;
using Clock = std::chrono::steady_clock;

inline std::uint64_t ms_since(Clock::time_point t0) {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count());
}

// A blocking step; an escaping exception is the task failing abnormally.
template <class F>
auto task(std::string_view prefix, F&& f) -> decltype(f()) {
  try {
    return f();
  } catch (const std::bad_alloc&) {
    return std::unexpected(std::string(prefix) +
                           "there was not enough memory for it. Close other work, then try again.");
  } catch (const std::exception& e) {
    return std::unexpected(std::string(prefix) + e.what());
  }
}

inline Json message(std::string_view type) {
  Json m = Json::object();
  m["type"] = type;
  return m;
}

inline Json failed(const std::string& text) {
  Json m = message("failed");
  m["message"] = text;
  return m;
}

inline CommandResult answer(JsonResult r) {
  if (!r) {
    return std::unexpected(std::move(r.error()));
  }
  return Reply{std::move(*r)};
}

template <class T>
JsonResult encoded(std::expected<T, std::string> r) {
  if (!r) {
    return std::unexpected(std::move(r.error()));
  }
  return json_io::encode(*r);
}

// A run's failure as the answer, and on the channel too unless the task failed abnormally
// (`task_prefix`), which the answer alone reports.
inline CommandResult fail(const runtime::Channel& channel, std::string error,
                          std::string_view task_prefix) {
  if (!error.starts_with(task_prefix)) {
    channel.send(failed(error));
  }
  return std::unexpected(std::move(error));
}

// At most one message per 100 ms, the clock starting with the run.
class Throttle {
 public:
  bool due() {
    auto now = Clock::now();
    if (now - last_ < std::chrono::milliseconds(100)) {
      return false;
    }
    last_ = now;
    return true;
  }

 private:
  Clock::time_point last_ = Clock::now();
};

// Calls `tick` on a thread of its own every 100 ms until stopped (or destroyed); a run's
// progress reaches the page without the run itself ever waiting on the channel.
class Ticker {
 public:
  // A ticker whose thread does not start, or whose tick throws, only stops ticking: the run it
  // shows goes on.
  template <class F>
  explicit Ticker(F tick) {
    auto started = runtime::start_thread(
        "ticker", runtime::failed_sentence,
        [this, tick = std::move(tick)] {
          std::unique_lock lock(mu_);
          while (!cv_.wait_for(lock, std::chrono::milliseconds(100), [&] { return done_; })) {
            tick();
          }
        },
        [](const char*) noexcept {});
    if (started) {
      thread_ = std::move(*started);
    }
  }
  Ticker(const Ticker&) = delete;
  Ticker& operator=(const Ticker&) = delete;
  Ticker(Ticker&&) = delete;
  Ticker& operator=(Ticker&&) = delete;
  ~Ticker() { stop(); }
  void stop() {
    {
      std::lock_guard lock(mu_);
      done_ = true;
    }
    cv_.notify_all();
    if (thread_.joinable()) {
      thread_.join();
    }
  }

 private:
  std::mutex mu_;  // guards done_
  std::condition_variable cv_;
  bool done_ = false;
  runtime::Thread thread_;  // last: it starts once the members it waits on exist
};

// Runs `op` on the open file `id` of `state` (a mutex `mu`, a map `files` and the set `poisoned`
// of ids) with the lock held. "State lock poisoned" when an earlier operation on this file failed
// abnormally under the lock (closing it clears that); "That file is no longer open" for an
// unknown id. An exception marks only the file `op` was given: nothing else was in its reach.
template <class State, class F>
auto with_file(State& state, const std::string& id, F&& op)
    -> decltype(op(std::declval<typename decltype(State::files)::mapped_type&>())) {
  std::lock_guard lock(state.mu);
  if (state.poisoned.contains(id)) {
    return std::unexpected(std::string("State lock poisoned"));
  }
  auto it = state.files.find(id);
  if (it == state.files.end()) {
    return std::unexpected(std::string("That file is no longer open"));
  }
  try {
    return op(it->second);
  } catch (...) {
    state.poisoned.insert(id);
    throw;
  }
}

// Runs `op` on the open file `id` like with_file(), once its index is known to number the file
// on disk: settled first (its stamp taken, and a new stamp over the same bytes adopted, outside
// the lock), then refused with table_files::changed_on_disk_text if the file changed. Every read
// through an open file's index comes this way, so all of them answer or refuse alike.
template <class File, class F>
auto with_current_file(table_files::Registry<File>& state, const std::string& id, F&& op)
    -> decltype(op(std::declval<File&>())) {
  const auto seen = table_files::settle(state, id);
  return with_file(state, id, [&](File& f) -> decltype(op(f)) {
    if (auto ok = table_files::stamp_current(f, seen); !ok) {
      return std::unexpected(ok.error());
    }
    return op(f);
  });
}

// The end of an export run: "failed" (unless the task itself failed), "cancelled" or "done" on
// the channel, and the command's answer.
template <class Outcome>
CommandResult report_export(const runtime::Channel& channel,
                            const std::expected<Outcome, std::string>& outcome,
                            const std::string& path, Clock::time_point t0) {
  if (!outcome) {
    return fail(channel, outcome.error(), "Export task failed: ");
  }
  if (outcome->cancelled) {
    Json m = message("cancelled");
    m["rowsWritten"] = outcome->rows_written;
    channel.send(m);
    return reply_null();
  }
  Json done = message("done");
  done["rowsWritten"] = outcome->rows_written;
  done["bytes"] = outcome->bytes_written;
  done["path"] = path;
  done["elapsedMs"] = ms_since(t0);
  done["fastPath"] = outcome->fast_path;
  channel.send(done);
  return reply_null();
}

// ---- command shapes of the text-table viewers ----
// `Files` is the viewer's `Registry<File>& files(const Call&)`.

template <auto Files>
CommandResult close_file(const Call& call) {
  NEBRIX_TRY(id, args::required<std::string>(call, "id"));
  Files(call).close(id);
  return reply_null();
}

// Raises one of the file's shared flags (a cancel or stop); the run that holds it ends soon.
template <auto Files, auto Flag>
CommandResult set_flag(const Call& call) {
  NEBRIX_TRY(id, args::required<std::string>(call, "id"));
  return answer(with_file(Files(call), id, [&](auto& f) -> JsonResult {
    (f.*Flag)->store(true);
    return Json(nullptr);
  }));
}

// Reads by the viewer's reader: a window of rows (`start`, `limit`, `columns`), one cell (`row`,
// `column`), one row's whole text (`row`). `View(file, ...)` takes what the read needs under the
// map's lock; `Read(view)` reads without it, so that a long record, or a wait for room in the
// budget, keeps no other file's work (a cancel, another window) waiting.
template <class State, class MakeView, class ReadView>
CommandResult read_outside(State& state, const std::string& id, MakeView&& make, ReadView&& read) {
  auto view = with_current_file(
      state, id,
      [&](const auto& f) -> std::expected<decltype(make(f)), std::string> { return make(f); });
  if (!view) {
    return std::unexpected(view.error());
  }
  if constexpr (std::is_same_v<decltype(read(*view)), JsonResult>) {
    return answer(read(*view));
  } else {
    return answer(encoded(read(*view)));
  }
}

template <auto Files, auto View, auto Read>
CommandResult read_window(const Call& call) {
  NEBRIX_TRY(id, args::required<std::string>(call, "id"));
  NEBRIX_TRY(start, args::required<std::uint64_t>(call, "start"));
  NEBRIX_TRY(limit, args::required<std::uint32_t>(call, "limit"));
  NEBRIX_TRY(columns, args::required<std::vector<std::uint64_t>>(call, "columns"));
  return read_outside(
      Files(call), id, [&](const auto& f) { return View(f, start, limit, columns); },
      [](const auto& v) { return Read(v); });
}

template <auto Files, auto View, auto Read>
CommandResult read_cell(const Call& call) {
  NEBRIX_TRY(id, args::required<std::string>(call, "id"));
  NEBRIX_TRY(row, args::required<std::uint64_t>(call, "row"));
  NEBRIX_TRY(column, args::required<std::uint64_t>(call, "column"));
  return read_outside(
      Files(call), id, [&](const auto& f) { return View(f, row, column); },
      [](const auto& v) { return Read(v); });
}

template <auto Files, auto View, auto Read>
CommandResult read_row(const Call& call) {
  NEBRIX_TRY(id, args::required<std::string>(call, "id"));
  NEBRIX_TRY(row, args::required<std::uint64_t>(call, "row"));
  return read_outside(
      Files(call), id, [&](const auto& f) { return View(f, row); },
      [](const auto& v) { return Read(v); });
}

// The edit overlay's status (`Status(file)`), after `Change(file)` when one is given.
template <auto Files, auto Status, auto Change = nullptr>
CommandResult edit_status(const Call& call) {
  NEBRIX_TRY(id, args::required<std::string>(call, "id"));
  return answer(with_file(Files(call), id, [&](auto& f) -> JsonResult {
    if constexpr (!std::is_same_v<decltype(Change), std::nullptr_t>) {
      Change(f);
    }
    return Status(f);
  }));
}

// Marks or unmarks the row named by the argument `arg` as deleted; answers whether it is marked
// now. `key(file, row)` is the overlay's number for it, or the sentence refusing the edit.
template <class File, class Key>
CommandResult toggle_delete(const Call& call, table_files::Registry<File>& st, const char* arg,
                            Key&& key) {
  NEBRIX_TRY(id, args::required<std::string>(call, "id"));
  NEBRIX_TRY(row, args::required<std::uint64_t>(call, arg));
  return answer(with_file(st, id, [&](File& f) -> JsonResult {
    auto k = key(f, row);
    if (!k) {
      return std::unexpected(k.error());
    }
    if (f.edits.deleted.erase(*k) > 0) {
      return Json(false);
    }
    f.edits.deleted.insert(*k);
    return Json(true);
  }));
}

template <auto Files>
CommandResult filter_clear(const Call& call) {
  NEBRIX_TRY(id, args::required<std::string>(call, "id"));
  Files(call).if_open(id, [](auto& f) { f.matches.reset(); });
  return reply_null();
}

// The match set of the listed rows below `Total(file)`; answers how many it holds.
template <auto Files, auto Total>
CommandResult filter_rows(const Call& call) {
  NEBRIX_TRY(id, args::required<std::string>(call, "id"));
  NEBRIX_TRY(rows, args::required<std::vector<std::uint64_t>>(call, "rows"));
  return answer(with_file(Files(call), id, [&](auto& f) -> JsonResult {
    typename std::remove_reference_t<decltype(f.matches)>::value_type set;
    const std::uint64_t total = Total(f);
    for (auto r : rows) {
      if (r < total) {
        set.add(r);
      }
    }
    const std::uint64_t count = set.cardinality();
    f.matches = std::move(set);
    return Json(count);
  }));
}

// The count names of a viewer's filter messages ("rowsScanned" or "linesScanned", ...).
struct FilterWords {
  std::string_view scanned;
  std::string_view total;
  std::string_view parsed;
  std::string_view skipped;
};

// A filter run over a snapshot of the file, with progress at its start and every 100 ms, and the
// match set stored on the entry when it ends, unless the rows were numbered again meanwhile
// ("failed" with table_files::renumbered_text, the set dropped). `Viewer` gives: Progress, Spec,
// `words`, `late_cancel` (a cancel that comes after the run ended still counts), total(file),
// scanned(progress), scanned_of(outcome), is_empty(spec) and run(file, spec, progress).
template <class Viewer, class File>
CommandResult run_filter(const Call& call, table_files::Registry<File>& st) {
  const auto t0 = Clock::now();
  NEBRIX_TRY(id, args::required<std::string>(call, "id"));
  NEBRIX_TRY(spec, args::required<typename Viewer::Spec>(call, "spec"));
  NEBRIX_TRY(channel, args::channel(call, "onEvent"));
  const FilterWords& w = Viewer::words;
  table_files::Flag cancel_flag;
  auto snap = with_current_file(st, id, [&](File& f) -> std::expected<File, std::string> {
    f.filter_cancel->store(false);
    cancel_flag = f.filter_cancel;
    return snapshot(f);
  });
  if (!snap) {
    return std::unexpected(snap.error());
  }
  const std::uint64_t total = Viewer::total(*snap);
  if (Viewer::is_empty(spec)) {
    st.if_open(id, [](File& f) { f.matches.reset(); });
    Json done = message("done");
    done["matches"] = total;
    for (std::string_view k : {w.scanned, w.parsed, w.skipped}) {
      done[std::string(k)] = 0;
    }
    done["typeMismatches"] = 0;
    done["elapsedMs"] = 0;
    channel.send(done);
    return reply_null();
  }
  const std::uint64_t generation = snap->numbering.generation;
  typename Viewer::Progress progress;
  std::expected<typename decltype(Viewer::run(*snap, spec, progress))::value_type, std::string>
      outcome;
  auto report = [&] {
    Json m = message("progress");
    m[std::string(w.scanned)] = Viewer::scanned(progress);
    m[std::string(w.total)] = total;
    m["matches"] = progress.matches.load();
    channel.send(m);
  };
  // The run shows at once with its total, before the first tick.
  report();
  {
    Ticker reporter([&] {
      progress.cancel.store(cancel_flag->load());
      report();
    });
    outcome = task("Filter task failed: ", [&] { return Viewer::run(*snap, spec, progress); });
  }
  auto renumbered = [&] {
    std::lock_guard lock(st.mu);
    auto it = st.files.find(id);
    return it != st.files.end() && it->second.numbering.generation != generation;
  };
  if (!outcome) {
    // A read that failed because the file was read again under it fails for that reason.
    if (renumbered()) {
      channel.send(failed(std::string(table_files::renumbered_text)));
      return reply_null();
    }
    return fail(channel, outcome.error(), "Filter task failed: ");
  }
  if (outcome->cancelled || (Viewer::late_cancel && cancel_flag->load())) {
    Json m = message("cancelled");
    m["matches"] = outcome->matches.cardinality();
    channel.send(m);
    return reply_null();
  }
  const std::uint64_t count = outcome->matches.cardinality();
  bool dropped = false;
  std::optional<std::expected<void, std::string>> stale;
  // A touch while it ran left the bytes it read alone: only changed bytes fail it.
  const auto seen = table_files::settle(st, id);
  {
    std::lock_guard lock(st.mu);
    if (auto it = st.files.find(id); it != st.files.end()) {
      // Row numbers of a snapshot whose rows were numbered again would point at other rows.
      dropped = it->second.numbering.generation != generation;
      // A file changed on disk while its rows were read gave rows of two files.
      stale = dropped ? std::nullopt : std::optional(table_files::stamp_current(it->second, seen));
      if (!dropped && *stale) {
        it->second.matches = std::move(outcome->matches);
      }
    }
  }
  if (dropped) {
    channel.send(failed(std::string(table_files::renumbered_text)));
    return reply_null();
  }
  if (stale && !*stale) {
    channel.send(failed(stale->error()));
    return reply_null();
  }
  Json done = message("done");
  done["matches"] = count;
  done[std::string(w.scanned)] = Viewer::scanned_of(*outcome);
  done[std::string(w.parsed)] = outcome->counters.parsed;
  done[std::string(w.skipped)] = outcome->counters.skipped_by_prefilter;
  done["typeMismatches"] = outcome->counters.type_mismatches;
  done["elapsedMs"] = ms_since(t0);
  channel.send(done);
  return reply_null();
}

// An export of a snapshot of the file, cancelled through the file's export flag. `Run` is the
// viewer's run(file, options, cancel, channel).
template <auto Files, class Options, auto Run>
CommandResult export_file(const Call& call) {
  const auto t0 = Clock::now();
  NEBRIX_TRY(id, args::required<std::string>(call, "id"));
  NEBRIX_TRY(options, args::required<Options>(call, "options"));
  NEBRIX_TRY(channel, args::channel(call, "onEvent"));
  table_files::Flag cancel;
  auto snap = with_current_file(
      Files(call), id,
      [&](auto& f) -> std::expected<std::remove_reference_t<decltype(f)>, std::string> {
        f.export_cancel->store(false);
        cancel = f.export_cancel;
        return snapshot(f);
      });
  if (!snap) {
    // Refused before it read anything: the export wrote nothing, and says so.
    return std::unexpected(table_files::as_export_refusal(snap.error()));
  }
  auto out = task("Export task failed: ", [&] { return Run(*snap, options, *cancel, channel); });
  return report_export(channel, out, options.path, t0);
}

// The download facts of a prefetch status record (the viewer adds its counts).
template <class Status, class File>
void prefetch_facts(Status& s, const File& f) {
  s.running = f.prefetch_running->load(std::memory_order_acquire);
  s.bytesFetched = f.index.file_size;
  s.bytesTotal = f.remote_total;
  s.preview = f.preview;
  {
    std::lock_guard slot(f.prefetch_error->mu);
    s.error = f.prefetch_error->text;
  }
  s.stopping = s.running && f.prefetch_stop->load();
}

// Stops the prefetch and discards the downloaded copy of a remote file; `Forget(call, path)`
// drops the viewer's sidecar of it.
template <auto Files, auto Forget>
CommandResult reset_cache(const Call& call) {
  NEBRIX_TRY(id, args::required<std::string>(call, "id"));
  auto path =
      with_file(Files(call), id, [&](auto& f) -> std::expected<std::filesystem::path, std::string> {
        f.prefetch_stop->store(true);
        if (!f.source.is_url()) {
          return std::unexpected(
              std::string("This is a local file — there is no downloaded copy to discard."));
        }
        return f.path;
      });
  if (!path) {
    return std::unexpected(path.error());
  }
  Forget(call, *path);
  std::error_code ec;
  std::filesystem::remove(*path, ec);
  if (ec) {
    return std::unexpected("Could not remove the downloaded copy: " + ec.message());
  }
  return reply_null();
}

// A sidecar index when one is accepted, else a fresh scan that is stored.
template <class Index>
struct Indexed {
  Index index;
  bool cached = false;
};
template <class Load, class Build, class Store>
auto load_or_build(Load&& load, Build&& build, Store&& store)
    -> std::expected<Indexed<typename decltype(build())::value_type>, std::string> {
  if (auto cached = load()) {
    return Indexed<typename decltype(build())::value_type>{std::move(*cached), true};
  }
  auto built = build();
  if (!built) {
    return std::unexpected(built.error());
  }
  store(*built);
  return Indexed<typename decltype(build())::value_type>{std::move(*built), false};
}

// A remote file's ETag against its index: kept (and stored) on a first open, else compared.
template <class File, class Store>
void note_etag(File& file, const std::optional<std::string>& etag, Store&& store) {
  if (!etag) {
    return;
  }
  if (!file.index.remote_etag) {
    file.index.remote_etag = etag;
    store(file);
  } else {
    file.remote_changed = *file.index.remote_etag != *etag;
  }
}

}  // namespace nebrix::file_commands
