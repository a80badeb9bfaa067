#pragma once
// The background download of the rest of a remote file that the CSV and JSON Lines viewers
// share: claiming the file's growth flag, one open-ended range read appended and indexed piece
// by piece, a sidecar store every 64 MiB, and the outcome in the file's error slot. The loop
// runs on the command's own task; the map's lock is held only to extend the index.
#include <atomic>
#include <cstdint>
#include <exception>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "brookvault/file_commands.hpp"
#include "brookvault/remote_fetch.hpp"
#include "brookvault/table_scan.hpp"

namespace nebrix::prefetch_loop {

inline constexpr std::uint64_t sidecar_interval = 64ull << 20;

// Why a download does not go on: the bytes already downloaded are no longer the ones indexed.
inline constexpr std::string_view changed_copy_text =
    "The downloaded copy changed on disk since it was read, so it is not extended. Discard it "
    "and open the file again.";

// What the loop copies from the open file when it claims it.
template <class Slot>
struct Start {
  bool run = false;
  std::string url;
  std::filesystem::path path;
  std::uint64_t covered = 0;
  std::optional<std::string> etag;
  std::optional<std::uint64_t> total;
  std::vector<table_scan::Piece> pieces;  // the index's digests of [0, covered)
  std::shared_ptr<std::atomic<bool>> stop;
  std::shared_ptr<std::atomic<bool>> running;
  std::shared_ptr<Slot> error;
};

// Claims the growth step of a remote preview (with the map's lock held); `run` stays false when
// the file is local, complete, or another growth step runs.
template <class File>
auto claim(File& f) -> Start<typename decltype(f.prefetch_error)::element_type> {
  Start<typename decltype(f.prefetch_error)::element_type> s;
  bool expected = false;
  if (!f.source.is_url() || !f.preview ||
      !f.prefetch_running->compare_exchange_strong(expected, true, std::memory_order_acq_rel)) {
    return s;
  }
  f.prefetch_stop->store(false, std::memory_order_relaxed);
  {
    std::lock_guard slot(f.prefetch_error->mu);
    f.prefetch_error->text.reset();
  }
  s.run = true;
  s.url = f.source.location;
  s.path = f.path;
  s.covered = f.index.file_size;
  s.etag = f.index.remote_etag;
  s.total = f.remote_total;
  s.pieces = f.index.pieces;
  s.stop = f.prefetch_stop;
  s.running = f.prefetch_running;
  s.error = f.prefetch_error;
  return s;
}

// Runs the download of a claimed file `id` of `state`. `hooks` gives:
//   fetch(RangeRead) -> expected<bool>: the viewer's range read (whole records or lines);
//   extend(File&, from, PieceFeeder&) -> expected<void>: the index over the bytes appended from
//     `from`, digested by the feeder in the same read;
//   store(path, index): a sidecar store; finish(File&): the end of the body, under the lock;
//   after(): once the body was read to its end, outside the lock.
// Failures land in the file's error slot, and are answered too; the growth flag is cleared on
// every path.
template <class State, class Slot, class Hooks>
std::optional<std::string> run(State& state, const std::string& id, const Start<Slot>& start,
                               Hooks& hooks) {
  using File = typename decltype(State::files)::mapped_type;
  std::uint64_t covered = start.covered;
  std::uint64_t mark = covered + sidecar_interval;
  auto body = [&]() -> std::expected<void, std::string> {
    if (auto cut = remote_fetch::truncate_to_index(start.path, covered); !cut) {
      return std::unexpected(cut.error());
    }
    // The open last piece is read once here, outside the map's lock; each extension under it
    // then reads only the bytes it appended.
    auto digests = table_scan::resume(start.pieces, start.path, covered, changed_copy_text);
    if (!digests) {
      return std::unexpected(digests.error());
    }
    remote_fetch::RangeRead read;
    read.url = start.url;
    read.offset = covered;
    read.etag = start.etag;
    read.total = start.total;
    read.stop = start.stop.get();
    read.on_piece = [&](std::string_view piece) -> std::expected<void, std::string> {
      auto appended = file_commands::task("Write task failed: ",
                                          [&] { return remote_fetch::append(start.path, piece); });
      if (!appended) {
        return std::unexpected(appended.error());
      }
      const std::uint64_t from = covered;
      covered += *appended;
      // Taken outside the map's lock: only this loop writes the download.
      const auto grown = table_files::stamp_of(start.path);
      std::optional<decltype(File::index)> copy;
      auto extended =
          file_commands::with_file(state, id, [&](File& f) -> std::expected<void, std::string> {
            if (auto e = hooks.extend(f, from, *digests); !e) {
              return std::unexpected(e.error());
            }
            // The rows keep their numbers; the index is now of the grown download.
            f.numbering.stamp = grown;
            if (covered >= mark) {
              mark = covered + sidecar_interval;
              copy = f.index;
            }
            return {};
          });
      if (!extended) {
        return std::unexpected(extended.error());
      }
      if (copy) {
        hooks.store(start.path, *copy);
      }
      return {};
    };
    auto completed = hooks.fetch(std::move(read));
    if (!completed) {
      return std::unexpected(completed.error());
    }
    if (!*completed) {
      return {};  // stopped
    }
    auto finished =
        file_commands::with_file(state, id, [&](File& f) -> std::expected<void, std::string> {
          f.preview = false;
          hooks.finish(f);
          return {};
        });
    if (!finished) {
      return finished;
    }
    hooks.after();
    return {};
  };
  std::expected<void, std::string> outcome;
  try {
    outcome = body();
  } catch (const std::exception& e) {
    outcome = std::unexpected(std::string("Write task failed: ") + e.what());
  }
  {
    std::lock_guard slot(start.error->mu);
    start.error->text = outcome ? std::nullopt : std::optional<std::string>(outcome.error());
  }
  start.running->store(false, std::memory_order_release);
  return outcome ? std::nullopt : std::optional<std::string>(outcome.error());
}

}  // namespace nebrix::prefetch_loop
