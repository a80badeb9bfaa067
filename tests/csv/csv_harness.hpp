#pragma once
// Drives the CSV commands the way the page does (named JSON arguments, channels) against a
// per-test data folder, and runs DuckDB as the oracle through the Node peer.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "app_state.hpp"
#include "brookvault/csv_commands.hpp"
#include "command_table.hpp"
#include "csv_test_util.hpp"
#include "peers/recording_sink.hpp"
#include "peers/reply_json.hpp"

namespace nebrix::csv_test {

using test_peers::RecordingSink;

// Drives one viewer's commands: `register_commands` adds them, `open_command` opens a source.
class FileHarness {
 public:
  FileHarness(void (*register_commands)(CommandTable&), std::string open_command)
      : sink_(std::make_shared<RecordingSink>()), open_command_(std::move(open_command)) {
    state_.paths.data_dir = dir_.path() / "data";
    register_commands(table_);
  }

  const TempDir& dir() const { return dir_; }
  AppState& state() { return state_; }

  CommandResult call(std::string_view name, const Json& args) {
    const Command* c = table_.find(name);
    if (!c) {
      return std::unexpected("no command " + std::string(name));
    }
    Headers headers;
    Call call{name, args, nullptr, headers, state_, sink_};
    return c->handler(call);
  }
  // The answer of a call that must succeed.
  Json ok(std::string_view name, const Json& args) {
    auto r = call(name, args);
    EXPECT_TRUE(r.has_value()) << name << ": " << (r ? "" : r.error());
    if (!r) {
      return Json();
    }
    return testing::reply_json(std::move(*r));
  }
  // The error text of a call that must fail.
  std::string err(std::string_view name, const Json& args) {
    auto r = call(name, args);
    EXPECT_FALSE(r.has_value()) << name << " succeeded";
    return r ? std::string() : r.error();
  }
  // A fresh channel reference and its id.
  std::pair<std::string, std::uint64_t> channel() {
    auto id = ++next_channel_;
    return {"__CHANNEL__:" + std::to_string(id), id};
  }
  std::vector<Json> messages(std::uint64_t id) { return sink_->messages(id); }
  RecordingSink& sink() { return *sink_; }

  Json open_local(const std::filesystem::path& p, Json extra = Json::object()) {
    Json args = {{"source", {{"kind", "local"}, {"path", p.string()}}}};
    for (auto& [k, v] : extra.items()) {
      args[k] = v;
    }
    return ok(open_command_, args);
  }

 private:
  TempDir dir_;
  AppState state_;
  CommandTable table_;
  std::shared_ptr<RecordingSink> sink_;
  std::string open_command_;
  std::uint64_t next_channel_ = 0;
};

class Harness : public FileHarness {
 public:
  Harness() : FileHarness(csv_commands::register_commands, "csv_open") {}
};

// Runs `command` with `args` and a fresh channel to its end; answers the channel's last message.
template <class H>
Json run_to_end(H& h, std::string_view command, Json args) {
  auto [ref, ch] = h.channel();
  args["onEvent"] = ref;
  h.ok(command, args);
  auto msgs = h.messages(ch);
  EXPECT_FALSE(msgs.empty()) << command;
  return msgs.empty() ? Json() : msgs.back();
}

// Runs `command` (a filter start) with `args` on a thread of its own, held at its first
// "progress" message (sent once it took its snapshot of the file) while `between` runs; answers
// the run's last message.
template <class H, class F>
Json held_run(H& h, std::string_view command, Json args, F&& between) {
  auto [ref, ch] = h.channel();
  args["onEvent"] = ref;
  h.sink().hold("progress");
  std::thread run([&h, command, &args] { h.call(command, args); });
  h.sink().wait_held();
  between();
  h.sink().release();
  run.join();
  auto msgs = h.messages(ch);
  return msgs.empty() ? Json() : msgs.back();
}

// Runs `window` (a call that must wait for room in a full budget) on a thread of its own until
// `waiting()` counts it, then `others` on another: they must end within a minute while the
// window still waits. Then `release()` gives the room back; answers the window's result.
template <class Window, class Waiting, class Others, class Release>
CommandResult while_window_waits(Window&& window, Waiting&& waiting, Others&& others,
                                 Release&& release) {
  std::atomic<bool> window_done{false};
  CommandResult result;
  std::jthread waiting_window([&] {
    result = window();
    window_done = true;
  });
  while (waiting() == 0) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  std::mutex mu;
  std::condition_variable cv;
  bool others_done = false;
  std::jthread others_thread([&] {
    others();
    const std::scoped_lock lock(mu);
    others_done = true;
    cv.notify_all();
  });
  {
    std::unique_lock lock(mu);
    EXPECT_TRUE(cv.wait_for(lock, std::chrono::seconds(60), [&] { return others_done; }))
        << "a read or a cancel waited behind the window";
  }
  EXPECT_FALSE(window_done.load()) << "the window did not wait for room";
  EXPECT_EQ(waiting(), 1u);
  release();
  others_thread.join();
  waiting_window.join();
  return result;
}

// DuckDB's answer to `sql` as rows of JSON objects; nothing when the peer is not installed.
inline std::optional<Json> duckdb(const TempDir& dir, const std::string& sql) {
  const std::string peers = NEBRIX_NODE_PEERS;
  if (!std::filesystem::exists(peers + "/node_modules/@duckdb/node-api")) {
    return std::nullopt;
  }
  auto q = dir.write("query.sql", sql);
  std::string cmd = "node " + peers + "/duckdb_query.mjs " + q.string() + " 2>&1";
  std::string out;
  if (FILE* p = ::popen(cmd.c_str(), "r")) {
    char buf[65536];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) {
      out.append(buf, n);
    }
    ::pclose(p);
  }
  auto j = Json::parse(out, nullptr, false);
  EXPECT_TRUE(j.is_array()) << out;
  if (!j.is_array()) {
    return Json::array();
  }
  return j;
}

#define NEBRIX_NEED_DUCKDB(var, dir, sql)                                      \
  auto var##_opt = ::nebrix::csv_test::duckdb(dir, sql);                       \
  if (!var##_opt) {                                                            \
    FAIL() << "DuckDB peer missing: run scripts/bootstrap (tests/peers/node)"; \
  }                                                                            \
  const Json& var = *var##_opt

}  // namespace nebrix::csv_test
