#pragma once
// Drives the JSON Lines commands the way the page does (named JSON arguments, channels) against
// a per-test data folder; DuckDB is the oracle through the Node peer of the CSV tests.
#include <cstdint>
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

class Harness : public csv_test::FileHarness {
 public:
  Harness() : FileHarness(jsonl_commands::register_commands, "jsonl_open") {}

  Json window(const std::string& id, std::uint64_t start, std::uint32_t limit, Json columns) {
    return ok("jsonl_read_window",
              {{"id", id}, {"start", start}, {"limit", limit}, {"columns", std::move(columns)}});
  }
};

// Column index by name in an open file's answer.
inline std::uint64_t column(const Json& info, const std::string& name) {
  for (const auto& c : info["columns"]) {
    if (c["name"] == name) {
      return c["index"].get<std::uint64_t>();
    }
  }
  ADD_FAILURE() << "no column " << name;
  return 0;
}

}  // namespace nebrix::jsonl_test
