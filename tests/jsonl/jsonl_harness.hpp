#pragma once
// Drives the JSON Lines commands the way the page does (named JSON arguments, channels) against
// a per-test data folder; DuckDB is the oracle through the Node peer of the CSV tests.
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "../csv/csv_harness.hpp"
#include "app_state.hpp"
#include "brookvault/jsonl_commands.hpp"
#include "command_table.hpp"
#include "peers/recording_sink.hpp"

namespace nebrix::jsonl_test {

using csv_test::TempDir;

class Harness {
 public:
  Harness() : sink_(std::make_shared<test_peers::RecordingSink>()) {
    state_.paths.data_dir = dir_.path() / "data";
    jsonl_commands::register_commands(table_);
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
  Json ok(std::string_view name, const Json& args) {
    auto r = call(name, args);
    EXPECT_TRUE(r.has_value()) << name << ": " << (r ? "" : r.error());
    if (!r) {
      return Json();
    }
    return std::get<Json>(*r);
  }
  std::string err(std::string_view name, const Json& args) {
    auto r = call(name, args);
    EXPECT_FALSE(r.has_value()) << name << " succeeded";
    return r ? std::string() : r.error();
  }
  std::pair<std::string, std::uint64_t> channel() {
    auto id = ++next_channel_;
    return {"__CHANNEL__:" + std::to_string(id), id};
  }
  std::vector<Json> messages(std::uint64_t id) { return sink_->messages(id); }

  Json open_local(const std::filesystem::path& p, Json extra = Json::object()) {
    Json args = {{"source", {{"kind", "local"}, {"path", p.string()}}}};
    for (auto& [k, v] : extra.items()) {
      args[k] = v;
    }
    return ok("jsonl_open", args);
  }
  Json window(const std::string& id, std::uint64_t start, std::uint32_t limit, Json columns) {
    return ok("jsonl_read_window",
              {{"id", id}, {"start", start}, {"limit", limit}, {"columns", std::move(columns)}});
  }

 private:
  TempDir dir_;
  AppState state_;
  CommandTable table_;
  std::shared_ptr<test_peers::RecordingSink> sink_;
  std::uint64_t next_channel_ = 0;
};

}  // namespace nebrix::jsonl_test
