// Resident memory of exports in turn on one open Parquet file, as the page starts them
// (`parquet_export`, each on a thread of its own as a server's worker runs it): per export the
// high-water mark and what stays resident after it, both over the process after the open. The
// file (written once by DuckDB into the work folder): a 38-digit decimal and two dictionary
// text columns, 500,000 rows a row group.
//
//   parquet_export_memory <work folder> [rows, default 6000000] [formats, default csv,csv,json]
#include <cstdint>
#include <cstdio>
#include <exception>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench_util.hpp"
#include "brookvault/parquet_commands.hpp"

namespace {

using namespace nebrix::bench;

std::string generate_sql(std::uint64_t rows, const fs::path& to) {
  return "COPY (SELECT (i * 1000003 + 12345678901234567890123456789012345)::DECIMAL(38, 0) AS "
         "amount, 'region_' || (i % 23) AS region, 'status_' || (i * 7 % 5) AS status FROM "
         "range(" +
         std::to_string(rows) + ") t(i)) TO " + sql_text(to.string()) +
         " (FORMAT PARQUET, COMPRESSION ZSTD, ROW_GROUP_SIZE 500000)";
}

double mib(std::uint64_t kib) { return static_cast<double>(kib) / 1024; }

int run(int argc, char** argv) {
  nebrix::bench::program = "parquet_export_memory";
  if (argc < 2) {
    fail("usage: parquet_export_memory <work folder> [rows] [formats]");
  }
  const fs::path work = argv[1];
  const std::uint64_t rows = argc > 2 ? std::stoull(argv[2]) : 6'000'000;
  std::vector<std::string> formats;
  {
    std::stringstream list(argc > 3 ? argv[3] : "csv,csv,json");
    for (std::string f; std::getline(list, f, ',');) {
      formats.push_back(f);
    }
  }
  fs::create_directories(work);
  const fs::path file = work / ("export-memory-" + std::to_string(rows) + ".parquet");
  if (!fs::exists(file)) {
    duckdb(work, {generate_sql(rows, file)});
  }
  CommandHost host(work / "data", nebrix::parquet_commands::register_commands);
  // Each call on a thread of its own, as the server's workers take them.
  auto call = [&](std::string_view name, const Json& args) {
    Json out;
    std::thread([&] { out = host.call(name, args); }).join();
    return out;
  };
  const Json opened = call("parquet_open", {{"source", {{"kind", "local"}, {"path", file}}}});
  const std::uint64_t base = status_kib("VmRSS:");
  std::cout << fs::file_size(file) << " bytes, " << opened["numRows"] << " rows, "
            << opened["numRowGroups"] << " row groups; resident after the open " << mib(base)
            << " MiB\n\n| export | format | ms | peak over the open MiB | after over the open MiB "
               "|\n|---|---|---|---|---|\n";
  int k = 0;
  for (const auto& format : formats) {
    ++k;
    const fs::path out = work / ("export-memory-out." + format);
    std::ofstream("/proc/self/clear_refs") << "5";
    const auto t0 = Clock::now();
    call("parquet_export", {{"id", opened["id"]},
                            {"options", {{"format", format}, {"path", out}}},
                            {"onEvent", "__CHANNEL__:1"}});
    const double ms = ms_since(t0);
    const std::uint64_t peak = status_kib("VmHWM:");
    const std::uint64_t after = status_kib("VmRSS:");
    std::cout << "| " << k << " | " << format << " | " << static_cast<std::uint64_t>(ms) << " | "
              << static_cast<std::int64_t>(mib(peak) - mib(base)) << " | "
              << static_cast<std::int64_t>(mib(after) - mib(base)) << " |\n";
    fs::remove(out);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return run(argc, argv);
  } catch (const std::exception& e) {
    std::fputs(e.what(), stderr);
    return 1;
  }
}
