#pragma once
// The command frame the data-file viewers share: the open-file lookup under the map's lock,
// blocking steps that turn an escaping exception into a failure, and the end of an export as
// channel messages and an answer.
#include <chrono>
#include <cstdint>
#include <exception>
#include <expected>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

#include "command_table.hpp"
#include "json_io.hpp"
#include "platform/runtime/channel.hpp"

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

// The end of an export run: "failed" (unless the task itself failed), "cancelled" or "done" on
// the channel, and the command's answer.
template <class Outcome>
CommandResult report_export(const runtime::Channel& channel,
                            const std::expected<Outcome, std::string>& outcome,
                            const std::string& path, Clock::time_point t0) {
  if (!outcome) {
    if (!outcome.error().starts_with("Export task failed: ")) {
      channel.send(failed(outcome.error()));
    }
    return std::unexpected(outcome.error());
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

}  // namespace nebrix::file_commands
