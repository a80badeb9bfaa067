#pragma once
// Shared pieces of the Parquet codec tests: a per-test folder, the Node peers (DuckDB as the
// oracle, hyparquet and hyparquet-writer), and whole-file reads with our reader.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <unistd.h>

#include "../peers/command_output.hpp"
#include "platform/parquet/format.hpp"
#include "platform/parquet/json.hpp"
#include "platform/parquet/reader.hpp"

namespace nebrix::parquet_test {

using Json = nlohmann::json;

class TempDir {
 public:
  TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "nebrix-parquet-XXXXXX").string();
    path_ = ::mkdtemp(tmpl.data());
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path file(const std::string& name) const { return path_ / name; }
  std::filesystem::path write(const std::string& name, const std::string& text) const {
    std::ofstream(path_ / name, std::ios::binary) << text;
    return path_ / name;
  }

 private:
  std::filesystem::path path_;
};

inline std::string peers_dir() { return NEBRIX_NODE_PEERS; }

inline bool peers_installed() {
  return std::filesystem::exists(peers_dir() + "/node_modules/@duckdb/node-api") &&
         std::filesystem::exists(peers_dir() + "/node_modules/hyparquet");
}

// Runs a Node script of the peers folder; stdout and stderr together.
inline std::string run_node(const std::string& args) {
  return test_peers::command_output("node " + args + " 2>&1").out;
}

// DuckDB's rows for `sql` (the last statement's), as JSON objects.
inline Json duckdb(const TempDir& dir, const std::string& sql) {
  auto q = dir.write("query.sql", sql);
  std::string out = run_node(peers_dir() + "/duckdb_query.mjs " + q.string());
  auto j = Json::parse(out, nullptr, false);
  EXPECT_TRUE(j.is_array()) << out;
  return j.is_array() ? j : Json::array();
}

// The peer script for hyparquet: "read", "meta" or "write".
inline Json hyparquet(const std::string& verb, const std::string& a, const std::string& b = "") {
  std::string out = run_node(peers_dir() + "/parquet_peer.mjs " + verb + " " + a + " " + b);
  auto j = Json::parse(out, nullptr, false);
  EXPECT_FALSE(j.is_discarded()) << out;
  return j;
}

#define NEBRIX_NEED_PEERS()                                                   \
  if (!::nebrix::parquet_test::peers_installed()) {                           \
    FAIL() << "Node peers missing: run scripts/bootstrap (tests/peers/node)"; \
  }

// The whole file (or the options' part of it) as one batch per row group, with our reader.
inline std::expected<std::vector<columnar::RecordBatch>, parquet::Error> read_batches(
    const std::filesystem::path& path, parquet::ReadOptions options = {}) {
  auto src = parquet::FileSource::open(path);
  if (!src) {
    return std::unexpected(src.error());
  }
  auto file = parquet::read_metadata(**src);
  if (!file) {
    return std::unexpected(file.error());
  }
  auto reader = parquet::Reader::make(**src, *file, std::move(options));
  if (!reader) {
    return std::unexpected(reader.error());
  }
  std::vector<columnar::RecordBatch> out;
  for (;;) {
    auto b = reader->next();
    if (!b) {
      return std::unexpected(b.error());
    }
    if (!*b) {
      return out;
    }
    out.push_back(std::move(**b));
  }
}

// Every value of every column as JSON rows (objects by field name), in file order.
inline Json read_rows(const std::filesystem::path& path, parquet::ReadOptions options = {}) {
  auto batches = read_batches(path, std::move(options));
  EXPECT_TRUE(batches.has_value()) << (batches ? "" : batches.error().message);
  Json rows = Json::array();
  if (!batches) {
    return rows;
  }
  for (const auto& b : *batches) {
    for (std::int64_t r = 0; r < b.num_rows; ++r) {
      rows.push_back(Json::parse(columnar::dump_json(columnar::row_to_json(b, r))));
    }
  }
  return rows;
}

// Display texts of one column, in file order (null for a null value).
inline Json read_texts(const std::filesystem::path& path, std::size_t column) {
  auto batches = read_batches(path);
  EXPECT_TRUE(batches.has_value()) << (batches ? "" : batches.error().message);
  Json out = Json::array();
  if (!batches) {
    return out;
  }
  for (const auto& b : *batches) {
    for (std::int64_t r = 0; r < b.num_rows; ++r) {
      auto t = columnar::format_value(*b.columns.at(column), r);
      out.push_back(t ? Json(*t) : Json());
    }
  }
  return out;
}

}  // namespace nebrix::parquet_test
