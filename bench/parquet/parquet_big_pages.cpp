// Windows and cells over a small file of two PLAIN ZSTD text pages of 292 MiB each
// (`tests/peers/two_page_file.hpp`, written into the work folder), against a filter of every row
// of the same file in the same run: per read the fastest time and the high-water mark of
// resident memory (`VmHWM`, reset before each read) over what was resident before it.
//
//   parquet_big_pages <work folder> [repetitions, default 3]
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "bench_util.hpp"
#include "brookvault/parquet_commands.hpp"
#include "peers/two_page_file.hpp"

namespace {

using namespace nebrix::bench;
namespace tp = nebrix::test_peers;

struct Read {
  std::string what;
  Json args;  // a window, a cell or a filter
  const char* command;
};

}  // namespace

int main(int argc, char** argv) {
  nebrix::bench::program = "parquet_big_pages";
  if (argc < 2) {
    fail("usage: parquet_big_pages <work folder> [repetitions]");
  }
  const fs::path work = argv[1];
  const int reps = argc > 2 ? std::max(1, std::stoi(argv[2])) : 3;
  fs::create_directories(work);
  const fs::path file = work / "two-pages.parquet";
  if (!fs::exists(file)) {
    const std::string bytes = tp::two_page_file();
    if (bytes.empty()) {
      fail("the file could not be written");
    }
    std::ofstream(file, std::ios::binary) << bytes;
  }
  CommandHost host(work / "data", nebrix::parquet_commands::register_commands);
  const Json opened = host.call("parquet_open", {{"source", {{"kind", "local"}, {"path", file}}}});
  const std::string id = opened["id"];
  const std::uint64_t rows = tp::two_page_rows;
  auto window = [&](std::uint64_t start, std::uint32_t limit) {
    return Json{{"id", id}, {"start", start}, {"limit", limit}, {"columns", {0}}};
  };
  auto cell = [&](std::uint64_t row) { return Json{{"id", id}, {"row", row}, {"column", 0}}; };
  const std::vector<Read> reads = {
      {"window of 32 at the start", window(0, 32), "parquet_read_window"},
      {"window of 32 across the pages", window(rows - 16, 32), "parquet_read_window"},
      {"window of 32 inside the second page", window(rows + rows / 2, 32), "parquet_read_window"},
      {"window of 32 at the end", window(2 * rows - 32, 32), "parquet_read_window"},
      {"cell, first row", cell(0), "parquet_get_cell"},
      {"cell, last row of the first page", cell(rows - 1), "parquet_get_cell"},
      {"cell, last row", cell(2 * rows - 1), "parquet_get_cell"},
      {"filter of every row (text contains)",
       Json{{"id", id},
            {"spec", Json::parse(R"({"predicates":[{"kind":"text","column":0,"op":"contains",)"
                                 R"("value":"0007:","caseSensitive":true}]})")},
            {"onEvent", "__CHANNEL__:1"}},
       "parquet_filter_start"},
  };
  std::printf("%llu bytes, %llu rows in two pages of %llu\n\n",
              static_cast<unsigned long long>(fs::file_size(file)),
              static_cast<unsigned long long>(2 * rows), static_cast<unsigned long long>(rows));
  std::printf("| read | fastest ms | peak over before MiB |\n|---|---|---|\n");
  for (const auto& r : reads) {
    Best best;
    std::uint64_t peak = 0;
    for (int k = 0; k < reps; ++k) {
      const std::uint64_t before = status_kib("VmRSS:");
      std::ofstream("/proc/self/clear_refs") << "5";
      const auto t0 = Clock::now();
      host.call(r.command, r.args);
      best.add(ms_since(t0));
      const std::uint64_t hwm = status_kib("VmHWM:");
      peak = std::max(peak, hwm > before ? hwm - before : 0);
    }
    std::printf("| %s | %.1f | %.1f |\n", r.what.c_str(), best.ms,
                static_cast<double>(peak) / 1024);
  }
  return 0;
}
