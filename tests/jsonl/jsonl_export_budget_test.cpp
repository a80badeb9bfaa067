// JSON Lines exports under both of their budgets at once: the export budget their rows and text
// take from, and the line budget their long lines take from.
#include <atomic>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "brookvault/export_pipeline.hpp"
#include "brookvault/jsonl_export.hpp"
#include "brookvault/line_budget.hpp"
#include "jsonl_harness.hpp"

namespace nebrix {
namespace {

namespace fs = std::filesystem;
using jsonl_test::Harness;

std::string slurp(const fs::path& f) {
  std::ifstream in(f, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Short lines with a long one (past a reader's block, up to 1.5 MiB) every few dozen, in two
// files exported at once, each by four workers, with an export budget far smaller than a long
// line takes. A worker that holds a long line waits for the export budget; one that waits for a
// long line must then hold none of it, or the two could wait for each other for ever. With the
// small line budget every long line waits for its turn; with the larger one, lines are read ahead
// of their turn by workers that then wait for the export budget while the worker whose turn it
// is reads its own. Each export writes what the same export writes alone, and both budgets are
// whole again after.
TEST(JsonlExportBudgets, TwoExportsOfLongLinesUnderBothBudgetsMadeSmallFinish_Issue63) {
  Harness h;
  std::mt19937 rng(63);
  std::string ids[2];
  for (int f = 0; f < 2; ++f) {
    std::string text;
    for (int i = 0; i < 1500; ++i) {
      const bool long_line = rng() % 30 == 0;
      const std::size_t n = long_line ? (300 << 10) + rng() % (1200 << 10) : rng() % 200;
      text += "{\"id\":" + std::to_string(i) + ",\"s\":\"" +
              std::string(n, static_cast<char>('a' + f)) + "\",\"q\":\"say \\\"" +
              std::to_string(i % 7) + "\\\"\"}\n";
    }
    auto info = h.open_local(h.dir().write("long" + std::to_string(f) + ".jsonl", text));
    ids[f] = info["id"];
  }
  const std::atomic<bool> cancel{false};
  struct Case {
    jsonl_export::ExportFormat format;
    std::vector<std::uint64_t> columns;
  };
  const Case cases[2] = {{jsonl_export::ExportFormat::csv, {2, 1, 0}},
                         {jsonl_export::ExportFormat::jsonl, {1, 2}}};
  auto options_of = [&](int f, const std::string& name) {
    jsonl_export::ExportOptions o;
    o.format = cases[f].format;
    o.columns = cases[f].columns;
    o.header = true;
    o.path = (h.dir().path() / name).string();
    return o;
  };
  std::string alone[2];
  for (int f = 0; f < 2; ++f) {
    const auto& file = h.state().jsonl_files.files.at(ids[f]);
    auto r = jsonl_export::run(file, options_of(f, "alone" + std::to_string(f)), cancel,
                               runtime::Channel{}, 1);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->rows_written, 1500u);
    alone[f] = slurp(h.dir().path() / ("alone" + std::to_string(f)));
  }
  for (const std::uint64_t line_bytes : {std::uint64_t{1} << 20, std::uint64_t{64} << 20}) {
    SCOPED_TRACE(line_bytes);
    export_pipeline::Budget budget(std::uint64_t{64} << 10);
    line_budget::Budget lines(line_bytes);
    std::expected<jsonl_export::ExportOutcome, std::string> ran[2];
    {
      std::vector<std::jthread> runs;
      for (int f = 0; f < 2; ++f) {
        runs.emplace_back([&, f] {
          const auto& file = h.state().jsonl_files.files.at(ids[f]);
          ran[f] = jsonl_export::run_tuned(
              file, options_of(f, "together" + std::to_string(f)), cancel, runtime::Channel{},
              jsonl_export::Tuning{.workers = 4, .budget = &budget, .lines = &lines});
        });
      }
    }
    for (int f = 0; f < 2; ++f) {
      ASSERT_TRUE(ran[f]) << ran[f].error();
      EXPECT_EQ(ran[f]->rows_written, 1500u);
      EXPECT_TRUE(slurp(h.dir().path() / ("together" + std::to_string(f))) == alone[f]) << f;
    }
    EXPECT_EQ(budget.held(), 0u);
    EXPECT_EQ(lines.held(), 0u);
    EXPECT_GT(budget.largest_past(), 0u);
    if (line_bytes == std::uint64_t{1} << 20) {
      // No long line fits the share read ahead: each went through the line budget on its turn.
      EXPECT_GT(lines.peak(), lines.held());
      EXPECT_EQ(lines.ahead_peak(), 0u);
    } else {
      EXPECT_GT(lines.ahead_peak(), 0u);
    }
  }
}

}  // namespace
}  // namespace nebrix
