// Growing a remote JSON Lines file: `jsonl_extend` (one 8 MiB range) and `jsonl_prefetch` (the
// rest in one open-ended range, appended and indexed as it arrives). Only one growth step runs
// per file: both claim the file's running flag. Network waits never hold the map's lock.
#include <atomic>
#include <chrono>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "app_state.hpp"
#include "args.hpp"
#include "brookvault/jsonl_commands.hpp"
#include "brookvault/jsonl_index.hpp"
#include "brookvault/jsonl_remote.hpp"
#include "brookvault/prefetch_loop.hpp"

namespace nebrix::jsonl_commands {

namespace fs = std::filesystem;
namespace js = jsonl_service;
namespace ji = jsonl_index;

namespace {

using file_commands::Clock;
using file_commands::task;

js::JsonlState& files(const Call& call) { return call.state.jsonl_files; }

CommandResult info_of(const Call& call, const std::string& id, bool cached, Clock::time_point t0) {
  auto elapsed = static_cast<std::uint32_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count());
  auto info = with_file(files(call), id, [&](js::OpenFile& f) -> std::expected<Json, std::string> {
    return json_io::encode(js::file_info(id, f, cached, elapsed));
  });
  if (!info) {
    return std::unexpected(info.error());
  }
  return Reply{std::move(*info)};
}

struct Growth {
  bool run = false;
  std::string url;
  fs::path path;
  // Only the index's end: a step copies nothing that grows with the file.
  ji::IndexEnd end;
  std::optional<std::string> etag;
  std::uint64_t depth = 2;
  std::optional<std::uint64_t> total;
  std::shared_ptr<std::atomic<bool>> running;
};

inline constexpr const char* reindexed_text =
    "The file was indexed again while it grew, so this part was not added. Ask for more again.";

// The extension after the claim; the file stays as it was on failure. The new lines are scanned
// and sampled outside the map's lock, and only added to the file's index under it, so that a
// step costs what it adds and windows read meanwhile see the index as it was.
std::expected<void, std::string> extend_step(const Call& call, const std::string& id, Growth& g) {
  const std::uint64_t covered = g.end.file_size;
  if (g.total && covered >= *g.total) {
    return with_file(files(call), id, [&](js::OpenFile& f) -> std::expected<void, std::string> {
      f.preview = false;
      return {};
    });
  }
  if (auto cut = remote_fetch::truncate_to_index(g.path, covered); !cut) {
    return std::unexpected(cut.error());
  }
  NEBRIX_TRY(more, jsonl_remote::fetch_more(g.url, g.path, covered, jsonl_remote::chunk_bytes,
                                            g.etag, g.total));
  NEBRIX_TRY(appended, task("Index task failed: ",
                            [&] { return ji::scan_appended(std::move(g.end), g.path); }));
  // A downloaded copy is read-only: the appended lines have no edits.
  const js::EditOverlay no_edits;
  NEBRIX_TRY(inferred, task("Schema task failed: ", [&] {
               return js::infer_columns(g.path, ji::part_of(appended), g.depth, no_edits,
                                        appended.end.num_lines);
             }));
  const auto grown = table_files::stamp_of(g.path);
  const fs::path folder = cache_dir(call.state);
  std::optional<ji::LineIndex> finished;
  auto taken = with_file(files(call), id, [&](js::OpenFile& f) -> std::expected<void, std::string> {
    if (!ji::take_appended(f.index, std::move(appended))) {
      return std::unexpected(std::string(reindexed_text));
    }
    f.columns = js::merge_columns(f.columns, f.sampled_lines, inferred);
    f.sampled_lines += inferred.sampled;
    f.numbering.stamp = grown;
    f.preview = !more.end_reached && more.appended > 0;
    // A reopen of a preview indexes its download again; the sidecar is of the whole file only.
    if (!f.preview) {
      finished = f.index;
    }
    return {};
  });
  if (!taken) {
    return taken;
  }
  if (finished) {
    ji::store_cached(folder, g.path, *finished);
  }
  return {};
}

}  // namespace

CommandResult jsonl_extend(const Call& call) {
  const auto t0 = Clock::now();
  NEBRIX_TRY(id, args::required<std::string>(call, "id"));
  auto growth =
      with_file(files(call), id, [&](js::OpenFile& f) -> std::expected<Growth, std::string> {
        if (!f.source.is_url()) {
          return std::unexpected(std::string("Only remote files are fetched incrementally."));
        }
        Growth g;
        if (!f.preview || !table_files::claim(f.prefetch_running)) {
          return g;
        }
        g.run = true;
        g.url = f.source.location;
        g.path = f.path;
        g.end = ji::end_of(f.index);
        g.etag = f.index.remote_etag;
        g.depth = f.flatten_depth;
        g.total = f.remote_total;
        g.running = f.prefetch_running;
        return g;
      });
  if (!growth) {
    return std::unexpected(growth.error());
  }
  if (!growth->run) {
    // Nothing to fetch, or another growth step runs: the facts as they stand.
    return info_of(call, id, true, Clock::now());
  }
  {
    table_files::Release release(growth->running);
    if (auto step = extend_step(call, id, *growth); !step) {
      return std::unexpected(step.error());
    }
  }
  return info_of(call, id, false, t0);
}

CommandResult jsonl_prefetch(const Call& call) {
  NEBRIX_TRY(id, args::required<std::string>(call, "id"));
  auto& st = files(call);
  auto start = with_file(st, id, [&](js::OpenFile& f) {
    return std::expected<decltype(prefetch_loop::claim(f)), std::string>(prefetch_loop::claim(f));
  });
  if (!start) {
    return std::unexpected(start.error());
  }
  if (!start->run) {
    return reply_null();
  }
  struct Hooks {
    const fs::path& folder;
    static std::expected<bool, std::string> fetch(remote_fetch::RangeRead read) {
      return jsonl_remote::fetch_rest(std::move(read));
    }
    static std::expected<void, std::string> extend(js::OpenFile& f, std::uint64_t from,
                                                   table_scan::PieceFeeder& digests) {
      return ji::extend(f.index, f.path, from, &digests);
    }
    void store(const fs::path& path, const ji::LineIndex& index) const {
      ji::store_cached(folder, path, index);
    }
    void finish(js::OpenFile& f) const { ji::store_cached(folder, f.path, f.index); }
    static void after() {}
  };
  const fs::path folder = cache_dir(call.state);
  Hooks hooks{folder};
  // Failures reach the page through jsonl_prefetch_status.
  (void)prefetch_loop::run(st, id, *start, hooks);
  return reply_null();
}

}  // namespace nebrix::jsonl_commands
