// Growing a remote JSON Lines file: `jsonl_extend` (one 8 MiB range) and `jsonl_prefetch` (the
// rest in one open-ended range, appended and indexed as it arrives). Only one growth step runs
// per file: both claim the file's running flag. Network waits never hold the map's lock.
#include <atomic>
#include <chrono>
#include <exception>
#include <memory>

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
  ji::LineIndex index;
  std::uint64_t depth = 2;
  js::EditOverlay edits;
  std::optional<std::uint64_t> total;
  std::shared_ptr<std::atomic<bool>> running;
};

// The extension after the claim; the file stays as it was on failure.
std::expected<void, std::string> extend_step(const Call& call, const std::string& id, Growth& g) {
  const std::uint64_t covered = g.index.file_size;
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
                                            g.index.remote_etag, g.total));
  if (auto extended =
          task("Index task failed: ", [&] { return ji::extend(g.index, g.path, covered); });
      !extended) {
    return std::unexpected(extended.error());
  }
  NEBRIX_TRY(inferred, task("Schema task failed: ",
                            [&] { return js::infer_columns(g.path, g.index, g.depth, g.edits); }));
  const fs::path folder = cache_dir(call.state);
  return with_file(files(call), id, [&](js::OpenFile& f) -> std::expected<void, std::string> {
    f.columns = js::merge_columns(f.columns, inferred.columns);
    f.sampled_lines = inferred.sampled;
    f.index = std::move(g.index);
    f.numbering.stamp = table_files::stamp_of(f.path);
    f.preview = !more.end_reached && more.appended > 0;
    ji::store_cached(folder, f.path, f.index);
    return {};
  });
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
        g.index = f.index;
        g.depth = f.flatten_depth;
        g.edits.replaced = f.edits.replaced;
        g.edits.bytes = f.edits.bytes;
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
