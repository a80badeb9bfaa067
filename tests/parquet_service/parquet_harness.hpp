#pragma once
// Drives the Parquet commands the way the page does (named JSON arguments, channels), with
// files written by DuckDB, which is also the oracle for counts and read-back exports.
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "app_state.hpp"
#include "brookvault/parquet_commands.hpp"
#include "command_table.hpp"
#include "csv/csv_harness.hpp"
#include "peers/recording_sink.hpp"

namespace nebrix::parquet_test {

using csv_test::TempDir;

class Harness {
 public:
  Harness() : sink_(std::make_shared<test_peers::RecordingSink>()) {
    state_.paths.data_dir = dir_.path() / "data";
    parquet_commands::register_commands(table_);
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
    return r ? std::get<Json>(*r) : Json();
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
  test_peers::RecordingSink& sink() { return *sink_; }

  Json open_local(const std::filesystem::path& p) {
    return ok("parquet_open", {{"source", {{"kind", "local"}, {"path", p.string()}}}});
  }
  Json open_url(const std::string& url) {
    return ok("parquet_open", {{"source", {{"kind", "url"}, {"url", url}}}});
  }
  // Runs a command with a fresh channel as `onEvent`; answers its last message.
  Json run(std::string_view name, Json args) {
    auto [ref, id] = channel();
    args["onEvent"] = ref;
    auto r = call(name, args);
    auto m = messages(id);
    EXPECT_FALSE(m.empty()) << name << (r ? "" : ": " + r.error());
    return m.empty() ? Json() : m.back();
  }

 private:
  TempDir dir_;
  AppState state_;
  CommandTable table_;
  std::shared_ptr<test_peers::RecordingSink> sink_;
  std::uint64_t next_channel_ = 0;
};

// What one read answered: its value, or the failure's text. Tests that read one file by every
// command compare these, so each command answers or refuses alike.
struct Answer {
  bool ok = false;
  std::string text;
};

// The cell at `row` of column 0, as JSON text.
inline Answer cell_answer(Harness& h, const std::string& id, int row) {
  auto cell = h.call("parquet_get_cell", {{"id", id}, {"row", row}, {"column", 0}});
  return cell ? Answer{true, std::get<Json>(*cell).dump()} : Answer{false, cell.error()};
}

// A filter of one predicate run to its end: its match count, or the message that ended it.
inline Answer filter_answer(Harness& h, const std::string& id, const Json& predicate) {
  Json done = h.run("parquet_filter_start",
                    {{"id", id}, {"spec", {{"predicates", Json::array({predicate})}}}});
  return done["type"] == "done" ? Answer{true, done["matches"].dump()}
                                : Answer{false, done.value("message", done.dump())};
}

// A CSV export to `out`: "done", or the message that ended it.
inline Answer export_answer(Harness& h, const std::string& id, const std::filesystem::path& out) {
  Json done =
      h.run("parquet_export", {{"id", id}, {"options", {{"format", "csv"}, {"path", out}}}});
  return done["type"] == "done" ? Answer{true, "done"}
                                : Answer{false, done.value("message", done.dump())};
}

// Runs a boto3 script against `endpoint` with an `s3` client ready; answers its output.
inline std::string boto(const TempDir& dir, const std::string& endpoint, const std::string& body) {
  auto script = dir.write("script.py",
                          "import boto3\n"
                          "s3 = boto3.client('s3', endpoint_url='" +
                              endpoint +
                              "', region_name='us-east-1', aws_access_key_id='testing', "
                              "aws_secret_access_key='testing-secret')\n" +
                              body + "\n");
  std::string out;
  if (FILE* p = ::popen(("python3 " + script.string() + " 2>&1").c_str(), "r")) {
    char buf[4096];
    std::size_t n = 0;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) {
      out.append(buf, n);
    }
    ::pclose(p);
  }
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) {
    out.pop_back();
  }
  return out;
}

// Runs DuckDB on `sql` (COPY ... TO a file, or a query); fails the test when the peer is missing.
inline Json duck(const TempDir& dir, const std::string& sql) {
  auto j = csv_test::duckdb(dir, sql);
  EXPECT_TRUE(j.has_value()) << "DuckDB peer missing: run scripts/bootstrap (tests/peers/node)";
  return j ? *j : Json::array();
}

// A file of `rows` rows in row groups of `group` rows: numbers, text with nulls, dates, a struct
// and a list column, written by DuckDB with `codec`.
inline std::filesystem::path sample(const TempDir& dir, const std::string& name, int rows,
                                    int group, const std::string& codec = "ZSTD") {
  auto p = dir.path() / name;
  duck(dir,
       "COPY (SELECT i::BIGINT AS id, CASE WHEN i % 7 = 0 THEN NULL ELSE 'Name_' || i END "
       "AS name, i * 0.5 AS amount, DATE '2024-01-01' + (i % 400)::INTEGER AS day, "
       "{'a': i % 5, 'b': 'x' || (i % 3)} AS s, [i, i + 1] AS tags FROM range(0, " +
           std::to_string(rows) + ") t(i) ORDER BY i) TO '" + p.string() +
           "' (FORMAT PARQUET, ROW_GROUP_SIZE " + std::to_string(group) + ", COMPRESSION " + codec +
           ")");
  return p;
}

}  // namespace nebrix::parquet_test
