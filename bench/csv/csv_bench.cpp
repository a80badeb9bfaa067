// CSV viewer against DuckDB on the same generated file, in the same run: the record index (open
// without a sidecar) against count(*), two filters against the same WHERE counted by DuckDB,
// 512-row windows with and without the sidecar, peak RSS while opening at two file sizes, and an
// 8-thread memchr line-feed count as this machine's limit for one pass. Every time is the best of
// a few repetitions, ours and DuckDB's interleaved so both see the same page-cache state.
// Prints a Markdown report on stdout.
//
//   csv_bench <work folder> [GiB, default 1] [repetitions, default 3]
//   csv_bench --open-rss <file> <data folder> open|build|sidecar|cached
//       (child: prints "baseline_kib peak_kib blocks")
//   csv_bench --filters <work folder> [repetitions, default 10] [numeric|text, default both]
//       (the two filters alone on the file an earlier run made, each repetition's ms: for
//       comparing builds and for profiles, without DuckDB's share of the run)
//   csv_bench --exports <work folder> [repetitions, default 3]
//       (the exports alone against DuckDB's COPY of the same rows, on the 1 GiB file the whole
//       benchmark makes, made first when it is missing)
//   csv_bench --wide <work folder> [repetitions, default 3]
//       (rows of 256 Ki fields beside rows of 8: open, filters and exports a byte)
//   csv_bench --open <work folder> [repetitions, default 5]
//       (csv_open with no sidecar alone, each time beside DuckDB's count(*), on the 1 GiB file
//       the whole benchmark makes)
//   csv_bench --export-rss <work folder> [GiB, default 1] [only the cases whose name holds this]
//       (peak RSS of whole-file exports of generated files: short rows, 165-byte rows,
//       sixteen long records, eight records of 64 MiB as bench/csv/bridge-rss writes them, and
//       short JSON Lines; each export on a thread of its own, as the bridge runs it)
//   csv_bench --export-pace <work folder> [GiB of the long-record file, default 1]
//       (seven short-row exports at once, alone and beside exports of long records)
//   csv_bench --read-rss <work folder> [MiB a record, default 60]
//       (peak RSS of the open and of a quick search of files of 2, 5 and 10 long quoted records)
//   csv_bench --record-cut [MiB a field, default 8]
//       (the records of one long quoted field of doubled quotes, and of one unquoted field of
//       quotes between letters, cut by the text layer: ms and MiB/s, best of three)
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "../bench_util.hpp"
#include "app_state.hpp"
#include "brookvault/csv_commands.hpp"
#include "brookvault/csv_export.hpp"
#include "brookvault/csv_filter.hpp"
#include "brookvault/csv_index.hpp"
#include "brookvault/csv_service.hpp"
#include "brookvault/export_pipeline.hpp"
#include "brookvault/jsonl_commands.hpp"
#include "command_table.hpp"
#include "json_io.hpp"

namespace fs = std::filesystem;
namespace cf = nebrix::csv_filter;
namespace cx = nebrix::csv_export;
namespace cs = nebrix::csv_service;
using nebrix::Json;
using Clock = std::chrono::steady_clock;

namespace {

using namespace nebrix::bench;

// The CSV commands over one application state whose data folder is `data_dir`.
struct Host : CommandHost {
  explicit Host(const fs::path& data_dir)
      : CommandHost(data_dir, nebrix::csv_commands::register_commands) {}
  std::string open(const fs::path& file) {
    return call("csv_open", {{"source", {{"kind", "local"}, {"path", file.string()}}}})["id"];
  }
  cs::OpenFile snapshot(const std::string& id) {
    auto snap = nebrix::csv_commands::with_file(
        state.csv_files, id, [](cs::OpenFile& f) -> std::expected<cs::OpenFile, std::string> {
          return cs::snapshot(f);
        });
    if (!snap) {
      fail(snap.error());
    }
    return *snap;
  }
};

// Child mode: the peak resident set of one step of an open without a sidecar ("build": the index
// scan alone; "sidecar": the scan and writing its sidecar; "open": the whole csv_open; "cached":
// csv_open from the sidecar an earlier "open" left in the data folder), and the baseline before it.
int open_rss(const fs::path& file, const fs::path& data_dir, std::string_view what) {
  if (what != "cached") {
    fs::remove_all(data_dir);
  }
  Host host(data_dir);
  auto baseline = status_kib("VmHWM:");
  std::size_t blocks = 0;
  if (what == "open" || what == "cached") {
    auto id = host.open(file);
    blocks = host.snapshot(id).index.blocks.size();
  } else {
    nebrix::csv_index::ScanProgress progress;
    auto idx = nebrix::csv_index::build(file, ',', '"', progress);
    if (!idx) {
      fail("index: " + idx.error());
    }
    blocks = idx->blocks.size();
    if (what == "sidecar") {
      const fs::path cache = data_dir / "sidecars";
      nebrix::csv_index::store_cached(cache, file, *idx);
      if (!fs::exists(nebrix::csv_index::sidecar_path(cache, file))) {
        fail("no sidecar written");
      }
    }
  }
  auto peak = status_kib("VmHWM:");
  std::printf("%llu %llu %llu\n", static_cast<unsigned long long>(baseline),
              static_cast<unsigned long long>(peak), static_cast<unsigned long long>(blocks));
  return 0;
}

// A CSV of about `bytes` bytes: integer, short text, decimal, boolean, and a note that is quoted
// (a comma in every row; every tenth row also a line break and doubled quotes).
void generate(const fs::path& work, const fs::path& data, std::uint64_t bytes) {
  const std::uint64_t rows = bytes / 50 + 1;
  std::cerr << "generating " << data << " (" << rows << " rows) with DuckDB...\n";
  const std::string tmp = data.string() + ".part";
  duckdb(work, {"COPY (SELECT i AS id, 'name_' || (i % 1000) AS name, (i * 7) % 100000 / 100.0 AS "
                "amount, i % 3 = 0 AS flag, CASE WHEN i % 10 = 0 THEN 'two lines, \"quoted\"' || "
                "chr(10) || 'second line ' || i ELSE 'note, with comma ' || (i % 977) END AS note "
                "FROM range(" +
                std::to_string(rows) + ") t(i)) TO " + sql_text(tmp) + " (FORMAT csv, HEADER)"});
  fs::rename(tmp, data);
}

fs::path ensure_file(const fs::path& work, const std::string& name, std::uint64_t bytes) {
  return nebrix::bench::ensure_file(work, name, bytes, generate);
}

cf::FilterSpec contains_filter() {
  cf::FilterSpec spec;
  spec.predicates.push_back({.kind = cf::Predicate::Kind::text,
                             .column = 1,
                             .text_op = cf::TextOp::contains,
                             .value = "name_42",
                             .caseSensitive = true});
  return spec;
}

cf::FilterSpec compare_filter() {
  cf::FilterSpec spec;
  spec.predicates.push_back({.kind = cf::Predicate::Kind::compare,
                             .column = 2,
                             .compare_op = cf::CompareOp::gt,
                             .value = "900.5"});
  return spec;
}

// User and system time of the whole process so far.
double cpu_ms() {
  rusage u{};
  ::getrusage(RUSAGE_SELF, &u);
  auto ms = [](const timeval& t) { return double(t.tv_sec) * 1e3 + double(t.tv_usec) / 1e3; };
  return ms(u.ru_utime) + ms(u.ru_stime);
}

// Filter-only mode: both filters `reps` times on bench.csv, each time printed.
void sync_file(const fs::path& p);

// A file of `records` records of short numbers, `fields` a record, no header line.
fs::path numbers_file(const fs::path& work, const std::string& name, std::uint64_t records,
                      std::uint64_t fields) {
  return lines_file(work, name, records, [fields](std::uint64_t r, std::string& line) {
    line.clear();
    for (std::uint64_t i = 0; i < fields; ++i) {
      if (i > 0) {
        line += ',';
      }
      line += std::to_string((r * 7 + i * 13) % 1000);
    }
    line += '\n';
  });
}

// Rows of 256 Ki fields beside rows of 8 of the same fields, the same bytes in all: csv_open
// with no sidecar, a numeric filter on the second column, a quick search of every column that
// matches nothing, and exports of every column to JSON Lines and of every column named to CSV;
// nanoseconds a byte, best of `reps`. DuckDB's count(*) of a smaller pair of such files in the
// same run (it takes seconds a wide record).
int wide_rows(const fs::path& work, int reps) {
  fs::create_directories(work);
  constexpr std::uint64_t wide = std::uint64_t{256} << 10;
  const fs::path wide_file = numbers_file(work, "wide.csv", 64, wide);
  const fs::path narrow_file = numbers_file(work, "narrow.csv", 64 * wide / 8, 8);
  const fs::path duck_wide = numbers_file(work, "wide-duck.csv", 2, wide);
  const fs::path duck_narrow = numbers_file(work, "narrow-duck.csv", 2 * wide / 8, 8);
  Host host(work / "data-wide");
  const fs::path sidecars = nebrix::csv_commands::cache_dir(host.state);
  const fs::path out = work / "wide-export.out";
  const char* steps[] = {"csv_open, no sidecar", "numeric gt on column 2",
                         "quick search of every column", "export to JSON Lines",
                         "export of every column named, to CSV"};
  constexpr std::size_t n_steps = std::size(steps);
  WideShape shapes[] = {{wide_file, duck_wide, std::vector<Best>(n_steps), {}},
                        {narrow_file, duck_narrow, std::vector<Best>(n_steps), {}}};
  const std::string load_before = first_line("/proc/loadavg");
  for (int rep = 0; rep < reps; ++rep) {
    std::cerr << "wide rows, repetition " << rep + 1 << " of " << reps << "\n";
    for (auto& sh : shapes) {
      fs::remove_all(sidecars);
      auto t = Clock::now();
      const Json info = host.call(
          "csv_open",
          {{"source", {{"kind", "local"}, {"path", sh.file.string()}}}, {"hasHeader", false}});
      sh.ms[0].add(ms_since(t));
      const std::string id = info["id"];
      const cs::OpenFile file = host.snapshot(id);
      cf::FilterSpec gt;
      gt.predicates.push_back({.kind = cf::Predicate::Kind::compare,
                               .column = 1,
                               .compare_op = cf::CompareOp::gt,
                               .value = "500"});
      cf::FilterSpec quick;
      quick.quickSearch = cf::QuickSearch{.text = "nowhere", .columns = {}, .caseSensitive = true};
      int k = 1;
      for (const auto* spec : {&gt, &quick}) {
        cf::FilterProgress progress;
        t = Clock::now();
        auto r = cf::run(file, *spec, progress);
        sh.ms[k++].add(ms_since(t));
        if (!r) {
          fail("filter: " + r.error());
        }
      }
      cx::ExportOptions jsonl;
      jsonl.format = cx::ExportFormat::jsonl;
      jsonl.path = out.string();
      cx::ExportOptions named;
      named.format = cx::ExportFormat::csv;
      named.path = out.string();
      for (std::uint64_t c = 0; c < file.columns.size(); ++c) {
        named.columns.push_back(c);
      }
      for (const auto* o : {&jsonl, &named}) {
        std::atomic<bool> cancel{false};
        t = Clock::now();
        auto r = cx::run(file, *o, cancel, nebrix::runtime::Channel());
        if (!r) {
          fail(std::string("export: ") + r.error());
        }
        sync_file(out);
        sh.ms[k++].add(ms_since(t));
        fs::remove(out);
      }
      host.call("csv_close", {{"id", id}});
    }
    const auto duck = duckdb(work, {"SET threads=8",
                                    "SELECT count(*) AS n FROM read_csv(" +
                                        sql_text(duck_wide.string()) + ", header=false)",
                                    "SELECT count(*) AS n FROM read_csv(" +
                                        sql_text(duck_narrow.string()) + ", header=false)"});
    shapes[0].duck.add(duck[1]["ms"].get<double>());
    shapes[1].duck.add(duck[2]["ms"].get<double>());
  }
  std::printf(
      "Wide rows: %.1f MiB each (%s), best of %d; load average %s at the start, %s at the "
      "end.\n\n| step | 256 Ki fields: ms | ns/byte | 8 fields: ms | ns/byte | wide / narrow | "
      "aim |\n|---|---|---|---|---|---|---|\n",
      double(fs::file_size(wide_file)) / double(1 << 20), "64 records against 2 Mi rows", reps,
      load_before.substr(0, 14).c_str(), first_line("/proc/loadavg").substr(0, 14).c_str());
  const bool met = print_wide_rows({std::begin(steps), std::end(steps)}, shapes[0], shapes[1],
                                   "csv_open", "wide rows");
  return met ? 0 : 1;
}

// Only csv_open with no sidecar of the file the whole benchmark makes (made first when it is
// missing), each repetition beside DuckDB's count(*) of it: for comparing builds in turns.
int open_only(const fs::path& work, int reps) {
  fs::create_directories(work);
  const fs::path data = ensure_file(work, "bench.csv", std::uint64_t{1} << 30);
  Host host(work / "data-open");
  const fs::path sidecars = nebrix::csv_commands::cache_dir(host.state);
  const std::string src =
      "read_csv(" + sql_text(data.string()) + ", header=true, delim=',', quote='\"', escape='\"')";
  Best open_ms, duck_ms;
  double worst = 0;
  std::printf("load average %s; csv_open ms (indexMs) / DuckDB count(*) ms:",
              first_line("/proc/loadavg").substr(0, 14).c_str());
  for (int rep = 0; rep < reps; ++rep) {
    fs::remove_all(sidecars);
    const auto t = Clock::now();
    const Json info =
        host.call("csv_open", {{"source", {{"kind", "local"}, {"path", data.string()}}}});
    const double ms = ms_since(t);
    open_ms.add(ms);
    host.call("csv_close", {{"id", info["id"]}});
    const auto duck = duckdb(work, {"SET threads=8", "SELECT count(*) AS n FROM " + src});
    const double d = duck[1]["ms"].get<double>();
    duck_ms.add(d);
    worst = rep == 0 ? d / ms : std::min(worst, d / ms);
    std::printf(" %.0f (%llu) / %.0f = %.2fx;", ms,
                static_cast<unsigned long long>(info.value("indexMs", std::uint64_t{0})), d,
                d / ms);
    std::fflush(stdout);
  }
  std::printf("\nbest %.0f ms / %.0f ms = %.2fx, worst ratio %.2fx; load average %s\n", open_ms.ms,
              duck_ms.ms, duck_ms.ms / open_ms.ms, worst,
              first_line("/proc/loadavg").substr(0, 14).c_str());
  return 0;
}

int filters_only(const fs::path& work, int reps, std::string_view only) {
  const fs::path data = work / "bench.csv";
  if (!fs::exists(data)) {
    fail("no " + data.string() + ": run the whole benchmark once first");
  }
  Host host(work / "data-filters");
  auto file = host.snapshot(host.open(data));
  const struct {
    const char* name;
    cf::FilterSpec spec;
  } filters[] = {{"numeric gt", compare_filter()}, {"text contains", contains_filter()}};
  for (const auto& f : filters) {
    if (!only.empty() && !std::string_view(f.name).starts_with(only)) {
      continue;
    }
    Best best, best_cpu;
    std::uint64_t n = 0;
    std::printf("%s, wall / CPU ms:", f.name);
    for (int rep = 0; rep < reps; ++rep) {
      cf::FilterProgress progress;
      const double cpu0 = cpu_ms();
      auto t = Clock::now();
      auto r = cf::run(file, f.spec, progress);
      const double ms = ms_since(t);
      const double cpu = cpu_ms() - cpu0;
      if (!r) {
        fail("filter: " + r.error());
      }
      best.add(ms);
      best_cpu.add(cpu);
      n = r->matches.cardinality();
      std::printf(" %.0f/%.0f", ms, cpu);
      std::fflush(stdout);
    }
    std::printf("; best %.0f ms, CPU %.0f ms, %llu matches\n", best.ms, best_cpu.ms,
                static_cast<unsigned long long>(n));
  }
  return 0;
}

// The file's bytes on the disk, as an export ends with them.
void sync_file(const fs::path& p) {
  int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0 || ::fsync(fd) != 0) {
    fail("cannot sync " + p.string());
  }
  ::close(fd);
}

// Exports of the numeric filter's matches and of a row range, to CSV and JSON Lines, against
// DuckDB's COPY of the same rows in the same run. Ours is timed to its end with the target
// synced to the disk (the bench syncs it again: free once the export did). Rows written must
// agree with COPY's count. Prints a Markdown table; false when a count disagrees.
bool exports(Host& host, const fs::path& data, const fs::path& work, int reps) {
  const std::string id = host.open(data);
  cs::OpenFile all = host.snapshot(id);
  cf::FilterProgress progress;
  auto filtered = cf::run(all, compare_filter(), progress);
  if (!filtered) {
    fail("filter: " + filtered.error());
  }
  cs::OpenFile matched = all;
  matched.matches = std::move(filtered->matches);
  const std::uint64_t range_rows = 2000000;
  const std::string src =
      "read_csv(" + sql_text(data.string()) + ", header=true, delim=',', quote='\"', escape='\"')";
  const fs::path ours = work / "export-ours.out";
  const fs::path theirs = work / "export-duck.out";
  const std::string to = " TO " + sql_text(theirs.string());
  struct Case {
    const char* what;
    const cs::OpenFile* file;
    cx::ExportOptions options;
    std::string copy;
  };
  auto options = [&](cx::ExportFormat format, bool matches) {
    cx::ExportOptions o;
    o.format = format;
    o.path = ours.string();
    o.header = format == cx::ExportFormat::csv;
    o.matchesOnly = matches;
    if (!matches) {
      o.rowStart = 0;
      o.rowEnd = range_rows - 1;
    }
    return o;
  };
  auto columns = options(cx::ExportFormat::csv, true);
  columns.columns = {4, 2};
  const std::string where = " WHERE amount > 900.5";
  const std::string limit = " LIMIT " + std::to_string(range_rows);
  std::vector<Case> cases = {
      {"numeric gt matches to CSV", &matched, options(cx::ExportFormat::csv, true),
       "COPY (SELECT * FROM " + src + where + ")" + to + " (FORMAT csv, HEADER)"},
      {"numeric gt matches, columns 4 and 2, to CSV", &matched, columns,
       "COPY (SELECT note, amount FROM " + src + where + ")" + to + " (FORMAT csv, HEADER)"},
      {"numeric gt matches to JSON Lines", &matched, options(cx::ExportFormat::jsonl, true),
       "COPY (SELECT * FROM " + src + where + ")" + to + " (FORMAT json)"},
      {"first 2,000,000 rows to CSV", &all, options(cx::ExportFormat::csv, false),
       "COPY (SELECT * FROM " + src + limit + ")" + to + " (FORMAT csv, HEADER)"},
      {"first 2,000,000 rows to JSON Lines", &all, options(cx::ExportFormat::jsonl, false),
       "COPY (SELECT * FROM " + src + limit + ")" + to + " (FORMAT json)"},
  };
  const std::string load_before = first_line("/proc/loadavg");
  std::vector<std::string> sql = {"SET threads=8"};
  for (const auto& c : cases) {
    sql.push_back(c.copy);
  }
  std::vector<Best> ours_ms(cases.size()), duck_ms(cases.size());
  std::vector<std::uint64_t> ours_rows(cases.size()), duck_rows(cases.size());
  // Peak resident memory of this process while each export runs, above what it held before.
  std::vector<double> held_mib(cases.size());
  for (int rep = 0; rep < reps; ++rep) {
    std::cerr << "exports, repetition " << rep + 1 << " of " << reps << "\n";
    for (std::size_t i = 0; i < cases.size(); ++i) {
      std::atomic<bool> cancel{false};
      const auto rss_before = status_kib("VmRSS:");
      std::ofstream("/proc/self/clear_refs") << "5";
      auto t = Clock::now();
      auto r = cx::run(*cases[i].file, cases[i].options, cancel, nebrix::runtime::Channel());
      if (!r) {
        fail(std::string(cases[i].what) + ": " + r.error());
      }
      sync_file(ours);
      ours_ms[i].add(ms_since(t));
      held_mib[i] =
          std::max(held_mib[i], (double(status_kib("VmHWM:")) - double(rss_before)) / 1024);
      ours_rows[i] = r->rows_written;
      fs::remove(ours);
    }
    auto duck = duckdb(work, sql);
    for (std::size_t i = 0; i < cases.size(); ++i) {
      duck_ms[i].add(duck[i + 1]["ms"].get<double>());
      const auto& n = duck[i + 1]["rows"].at(0).at("Count");
      duck_rows[i] = n.is_string() ? std::stoull(n.get<std::string>()) : n.get<std::uint64_t>();
    }
    fs::remove(theirs);
  }
  host.call("csv_close", {{"id", id}});
  std::printf("\nExports: best of %d; load average %s at the start, %s at the end.\n", reps,
              load_before.substr(0, 14).c_str(), first_line("/proc/loadavg").substr(0, 14).c_str());
  std::printf(
      "\n| export, synced | ours | DuckDB COPY | ours faster by | aim | | peak RSS above the start "
      "|\n");
  std::printf("|---|---|---|---|---|---|---|\n");
  bool agree = true;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const double ratio = duck_ms[i].ms / ours_ms[i].ms;
    std::printf("| %s (%llu rows%s) | %.0f ms | %.0f ms | %.2fx | >= 1x | %s | %.0f MiB |\n",
                cases[i].what, static_cast<unsigned long long>(ours_rows[i]),
                ours_rows[i] == duck_rows[i] ? "" : ", **DuckDB wrote another count**",
                ours_ms[i].ms, duck_ms[i].ms, ratio, aim(ratio >= 1), held_mib[i]);
    agree = agree && ours_rows[i] == duck_rows[i];
  }
  return agree;
}

// ---- peak memory of whole-file exports ----

// Writes `bytes` (about) of lines made by `line(i, out)` to `data`, through one buffer.
void write_lines(const fs::path& data, std::uint64_t bytes,
                 const std::function<void(std::uint64_t, std::string&)>& line) {
  std::cerr << "generating " << data << "...\n";
  const fs::path tmp = data.string() + ".part";
  std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
  std::string buf;
  std::uint64_t written = 0;
  for (std::uint64_t i = 0; written < bytes; ++i) {
    line(i, buf);
    if (buf.size() >= (std::size_t{4} << 20)) {
      out.write(buf.data(), static_cast<std::streamsize>(buf.size()));
      written += buf.size();
      buf.clear();
    }
  }
  out.write(buf.data(), static_cast<std::streamsize>(buf.size()));
  out.close();
  fs::rename(tmp, data);
}

// Every row of four files exported through the command, as the page asks for it: peak resident
// memory above what the process held before the export (the file already open), and the time.
// Prints a Markdown table; false when a case grew by more than the aim.
bool export_rss(const fs::path& work, double gib, std::string_view only) {
  fs::create_directories(work);
  const auto bytes = static_cast<std::uint64_t>(gib * double(1ull << 30));
  const double scale = double(bytes) / double(1ull << 30);
  // About 19 bytes a row: 56 M rows in 1 GiB.
  const fs::path short_rows = nebrix::bench::ensure_file(
      work, "rss-short.csv", bytes, [](const fs::path&, const fs::path& d, std::uint64_t n) {
        write_lines(d, n, [](std::uint64_t i, std::string& o) {
          if (i == 0) {
            o += "id,k,v\n";
          }
          o += std::to_string(10000000 + i % 90000000) + ",ab," + std::to_string(i % 1000) + "\n";
        });
      });
  // About 165 bytes a row: 6.5 M rows in 1 GiB.
  const fs::path wide_rows = nebrix::bench::ensure_file(
      work, "rss-wide.csv", bytes, [](const fs::path&, const fs::path& d, std::uint64_t n) {
        write_lines(d, n, [](std::uint64_t i, std::string& o) {
          if (i == 0) {
            o += "id,name,note,amount,city\n";
          }
          o += std::to_string(i) + ",name_" + std::to_string(i % 1000) +
               ",\"a note, with a comma and \"\"quotes\"\" that runs on for a while to make the "
               "row long enough\"," +
               std::to_string(i % 100000) + ".25,Zurich Nord\n";
        });
      });
  // Sixteen records of 64 MiB each (at 1 GiB), quoted, with commas and line breaks inside.
  const std::uint64_t record = std::max<std::uint64_t>(bytes / 16, 1 << 20);
  const fs::path huge_rows = nebrix::bench::ensure_file(
      work, "rss-huge.csv", bytes, [record](const fs::path&, const fs::path& d, std::uint64_t n) {
        const std::string piece = "text, \"\"quoted\"\"\nand more;";
        write_lines(d, n, [&](std::uint64_t i, std::string& o) {
          if (i == 0) {
            o += "id,text,n\n";
          }
          o += std::to_string(i) + ",\"";
          for (std::uint64_t k = 0; k < record / piece.size(); ++k) {
            o += piece;
          }
          o += "\"," + std::to_string(i) + "\n";
        });
      });
  // Eight records of 64 MiB at any scale, as bench/csv/bridge-rss writes them: the same file
  // through the same command, to set beside the bridge's figure.
  const std::uint64_t eight_record = std::uint64_t{64} << 20;
  const fs::path eight_rows =
      nebrix::bench::ensure_file(work, "rss-eight.csv", 8 * eight_record,
                                 [&](const fs::path&, const fs::path& d, std::uint64_t) {
                                   std::ofstream o(d, std::ios::binary | std::ios::trunc);
                                   o << "id,text,n\n";
                                   const std::string piece = "text, \"\"quoted\"\"\nand more;";
                                   std::string body;
                                   for (std::uint64_t k = 0; k < eight_record / piece.size(); ++k) {
                                     body += piece;
                                   }
                                   for (int i = 0; i < 8; ++i) {
                                     o << i << ",\"" << body << "\"," << i << "\n";
                                   }
                                 });
  // 48 records alternating 4 MiB - 64 KiB and 4 MiB + 64 KiB (192 MiB at any scale): the ones
  // just under two pieces are read ahead by every worker, the ones just over on the writer's turn.
  const fs::path alternating = nebrix::bench::ensure_file(
      work, "rss-alternating.csv", std::uint64_t{190} << 20,
      [](const fs::path&, const fs::path& d, std::uint64_t) {
        std::ofstream o(d, std::ios::binary | std::ios::trunc);
        o << "id,text,n\n";
        const std::string piece = "text, \"\"quoted\"\"\nand more;";
        for (int i = 0; i < 48; ++i) {
          const std::uint64_t size = i % 2 == 0 ? (std::uint64_t{4} << 20) - (64 << 10)
                                                : (std::uint64_t{4} << 20) + (64 << 10);
          std::string rec = std::to_string(i) + ",\"";
          while (rec.size() + piece.size() < size) {
            rec += piece;
          }
          rec += "\"," + std::to_string(i) + "\n";
          o << rec;
        }
      });
  // About 20 bytes a line: 52 M lines in 1 GiB.
  const fs::path lines = nebrix::bench::ensure_file(
      work, "rss-lines.jsonl", bytes, [](const fs::path&, const fs::path& d, std::uint64_t n) {
        write_lines(d, n, [](std::uint64_t i, std::string& o) {
          o += "{\"i\":" + std::to_string(i % 10000000) + ",\"s\":\"ab\"}\n";
        });
      });
  Host csv(work / "data-rss");
  CommandHost jsonl(work / "data-rss-jsonl", nebrix::jsonl_commands::register_commands);
  const fs::path out = work / "rss-export.out";
  struct Case {
    const char* what;
    fs::path file;
    Json options;
    double largest_mib = 0;  // the largest record: the aim is 3 times it + 64 MiB, at most 200
    int at_once = 1;
  };
  const Json columns = {{"format", "csv"}, {"columns", {0, 2}}, {"header", true}};
  const Json to_jsonl = {{"format", "jsonl"}};
  const Json streamed = {{"format", "csv"}, {"columns", {0, 1, 2}}, {"header", true}};
  const double huge_mib = double(record) / double(1 << 20);
  const std::vector<Case> cases = {
      {"short rows, chosen columns", short_rows, columns},
      {"short rows, to JSON Lines", short_rows, to_jsonl},
      {"165-byte rows, chosen columns", wide_rows, columns},
      {"165-byte rows, to JSON Lines", wide_rows, to_jsonl},
      {"sixteen long records, chosen columns", huge_rows, columns, huge_mib},
      {"sixteen long records, to JSON Lines", huge_rows, to_jsonl, huge_mib},
      {"eight 64 MiB records, to JSON Lines", eight_rows, to_jsonl, 64},
      {"eight 64 MiB records, columns 2,0", eight_rows,
       Json{{"format", "csv"}, {"columns", {2, 0}}, {"header", true}}, 64},
      {"JSON Lines, short lines, to CSV", lines, Json{{"format", "csv"}, {"header", true}}},
      {"48 records of 4 MiB -/+ 64 KiB, to JSON Lines", alternating, to_jsonl, 4.07},
      {"48 records of 4 MiB -/+ 64 KiB, streamed CSV", alternating, streamed, 4.07},
      {"48 records of 4 MiB -/+ 64 KiB, 8 exports at once to JSON Lines", alternating, to_jsonl,
       4.07, 8},
  };
  std::printf("\nPeak RSS of whole-file exports (%.2f GiB files); load average %s.\n\n", scale,
              first_line("/proc/loadavg").substr(0, 14).c_str());
  std::printf("| file, export | output | time | peak RSS above the start | aim |\n");
  std::printf("|---|---|---|---|---|\n");
  bool met = true;
  std::uint64_t channel = 0;
  for (const auto& c : cases) {
    if (!only.empty() && std::string_view(c.what).find(only) == std::string_view::npos) {
      continue;
    }
    const bool is_jsonl = c.file.extension() == ".jsonl";
    CommandHost& host = is_jsonl ? jsonl : static_cast<CommandHost&>(csv);
    const std::string prefix = is_jsonl ? "jsonl_" : "csv_";
    Json open_args = {{"source", {{"kind", "local"}, {"path", c.file.string()}}}};
    const std::string id = host.call(prefix + "open", open_args)["id"];
    std::vector<Json> calls;
    for (int k = 0; k < c.at_once; ++k) {
      Json options = c.options;
      options["path"] = out.string() + std::to_string(k);
      calls.push_back({{"id", id},
                       {"options", options},
                       {"onEvent", "__CHANNEL__:" + std::to_string(++channel)}});
    }
    const auto rss_before = status_kib("VmRSS:");
    std::ofstream("/proc/self/clear_refs") << "5";
    const auto t = Clock::now();
    {
      // Every export through the one process budget, each on a thread of its own, as the
      // bridge runs each command on a thread of its pool.
      std::vector<std::jthread> runs;
      for (const auto& call : calls) {
        runs.emplace_back([&host, &prefix, &call] { host.call(prefix + "export", call); });
      }
    }
    const double ms = ms_since(t);
    const double grew = (double(status_kib("VmHWM:")) - double(rss_before)) / 1024;
    // Short rows: 128 MiB; long records: 3 times the largest and 64 MiB, and 200 MiB while none
    // is over 64 MiB.
    double limit = 128 * scale;
    if (c.largest_mib > 0) {
      limit = 3 * c.largest_mib + 64;
      if (c.largest_mib <= 64) {
        limit = std::min(limit, 200.0);
      }
    }
    const bool ok = grew < limit;
    met = met && ok;
    std::printf("| %s | %.0f MiB | %.0f ms | %.0f MiB | < %.0f MiB %s | %.0f MiB |\n", c.what,
                double(fs::file_size(out.string() + "0")) / double(1 << 20), ms, grew, limit,
                aim(ok), double(nebrix::export_pipeline::shared_budget().peak()) / (1 << 20));
    std::fflush(stdout);
    host.call(prefix + "close", {{"id", id}});
    for (int k = 0; k < c.at_once; ++k) {
      fs::remove(out.string() + std::to_string(k));
    }
  }
  return met;
}

// The pace of short-row exports beside exports of long records, through the same command on one
// process and its one budget: seven exports of about 1.8 M short rows (30 MiB) to JSON Lines at
// once, alone and then while two exports of 64 MiB records (at 1 GiB) run beside them. A long
// record must slow only its own export: the aim is 1.5 times the time alone at most.
bool export_pace(const fs::path& work, double gib) {
  fs::create_directories(work);
  const auto bytes = static_cast<std::uint64_t>(gib * double(1ull << 30));
  const fs::path short_rows = nebrix::bench::ensure_file(
      work, "pace-short.csv", std::uint64_t{30} << 20,
      [](const fs::path&, const fs::path& d, std::uint64_t n) {
        write_lines(d, n, [](std::uint64_t i, std::string& o) {
          if (i == 0) {
            o += "id,k,v\n";
          }
          o += std::to_string(10000000 + i % 90000000) + ",ab," + std::to_string(i % 1000) + "\n";
        });
      });
  const std::uint64_t record = std::max<std::uint64_t>(bytes / 16, 1 << 20);
  const fs::path huge_rows = nebrix::bench::ensure_file(
      work, "rss-huge.csv", bytes, [record](const fs::path&, const fs::path& d, std::uint64_t n) {
        const std::string piece = "text, \"\"quoted\"\"\nand more;";
        write_lines(d, n, [&](std::uint64_t i, std::string& o) {
          if (i == 0) {
            o += "id,text,n\n";
          }
          o += std::to_string(i) + ",\"";
          for (std::uint64_t k = 0; k < record / piece.size(); ++k) {
            o += piece;
          }
          o += "\"," + std::to_string(i) + "\n";
        });
      });
  Host csv(work / "data-pace");
  auto open = [&](const fs::path& f) -> std::string {
    return csv.call("csv_open", {{"source", {{"kind", "local"}, {"path", f.string()}}}})["id"];
  };
  const std::string short_id = open(short_rows);
  const std::string long_id = open(huge_rows);
  std::atomic<std::uint64_t> channel{0};
  auto export_call = [&](const std::string& id, const fs::path& out) {
    csv.call("csv_export", {{"id", id},
                            {"options", {{"format", "jsonl"}, {"path", out.string()}}},
                            {"onEvent", "__CHANNEL__:" + std::to_string(++channel)}});
  };
  // Seven short exports at once; the time until the last ends.
  auto shorts = [&] {
    const auto t = Clock::now();
    {
      std::vector<std::jthread> runs;
      for (int k = 0; k < 7; ++k) {
        runs.emplace_back(
            [&, k] { export_call(short_id, work / ("pace-out" + std::to_string(k))); });
      }
    }
    return ms_since(t);
  };
  double alone = 1e18;
  for (int r = 0; r < 3; ++r) {
    alone = std::min(alone, shorts());
  }
  double beside = 0;
  {
    std::atomic<bool> stop{false};
    std::vector<std::jthread> longs;
    for (int k = 0; k < 2; ++k) {
      longs.emplace_back([&, k] {
        while (!stop.load()) {
          export_call(long_id, work / ("pace-long" + std::to_string(k)));
        }
      });
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    for (int r = 0; r < 3; ++r) {
      beside = std::max(beside, shorts());
    }
    stop = true;
  }
  const double ratio = beside / alone;
  std::printf(
      "\nSeven exports of 1.8 M short rows to JSON Lines at once (load average %s):\n"
      "alone, best of 3: %.0f ms; beside two exports of %.0f MiB records, worst of 3: "
      "%.0f ms; %.2fx, aim <= 1.5x %s\n",
      first_line("/proc/loadavg").substr(0, 14).c_str(), alone, double(record) / double(1 << 20),
      beside, ratio, aim(ratio <= 1.5));
  for (const char* f : {"pace-long0", "pace-long1"}) {
    fs::remove(work / f);
  }
  for (int k = 0; k < 7; ++k) {
    fs::remove(work / ("pace-out" + std::to_string(k)));
  }
  return ratio <= 1.5;
}

// The open (through csv_open: index, sample, facts) and a quick search (the filter the command
// runs) of files of 2, 5 and 10 long quoted records: peak resident memory above what the process
// held before each, which should follow the record, not the file. Prints a Markdown table; false
// when a case grew by more than the aim.
bool read_rss(const fs::path& work, std::uint64_t record_mib) {
  fs::create_directories(work);
  const std::uint64_t record = record_mib << 20;
  Host host(work / "data-read-rss");
  std::printf(
      "\nPeak RSS of the open and a quick search, records of %llu MiB; load average %s.\n\n",
      static_cast<unsigned long long>(record_mib),
      first_line("/proc/loadavg").substr(0, 14).c_str());
  std::printf(
      "| records | file | open | quick search | aim | budget peak |\n|---|---|---|---|---|---|\n");
  bool met = true;
  for (int records : {2, 5, 10}) {
    const fs::path file = nebrix::bench::ensure_file(
        work, "read-rss-" + std::to_string(records) + ".csv", records * record,
        [&](const fs::path&, const fs::path& d, std::uint64_t) {
          const std::string piece = "text, \"\"quoted\"\"\nand more;";
          write_lines(d, records * record, [&](std::uint64_t i, std::string& o) {
            if (i == 0) {
              o += "id,text,n\n";
            }
            o += std::to_string(i) + ",\"";
            for (std::uint64_t k = 0; k < record / piece.size(); ++k) {
              o += piece;
            }
            o += "\"," + std::to_string(i) + "\n";
          });
        });
    fs::remove_all(work / "data-read-rss");
    auto grown_by = [](const std::function<void()>& step) {
      const auto before = status_kib("VmRSS:");
      std::ofstream("/proc/self/clear_refs") << "5";
      step();
      return (double(status_kib("VmHWM:")) - double(before)) / 1024;
    };
    std::string id;
    const double open_mib = grown_by([&] { id = host.open(file); });
    const cs::OpenFile snap = host.snapshot(id);
    cf::FilterSpec spec;
    spec.quickSearch =
        cf::QuickSearch{.text = "no such text", .columns = {}, .caseSensitive = false};
    std::uint64_t matches = 0;
    const double search_mib = grown_by([&] {
      cf::FilterProgress progress;
      auto r = cf::run(snap, spec, progress);
      if (!r) {
        fail("quick search: " + r.error());
      }
      matches = r->matches.cardinality();
    });
    host.call("csv_close", {{"id", id}});
    // The record read (doubled while it grows), the cells made of it, and 64 MiB.
    const double limit = 3.0 * double(record_mib) + 64;
    const bool ok = open_mib < limit && search_mib < limit && matches == 0;
    met = met && ok;
    std::printf("| %d | %.0f MiB | %.0f MiB | %.0f MiB | < %.0f MiB %s | %.0f MiB |\n", records,
                double(fs::file_size(file)) / double(1 << 20), open_mib, search_mib, limit, aim(ok),
                double(nebrix::export_pipeline::shared_budget().peak()) / (1 << 20));
    std::fflush(stdout);
  }
  return met;
}
// Each record must cost time linear in its length, however many quotes it holds.
int record_cut(std::size_t mib) {
  const std::size_t bytes = mib << 20;
  struct Shape {
    const char* name;
    std::string text;
  };
  std::vector<Shape> shapes = {{"quoted field of \"\"long\"\" repeats", "id,body\n1,\""},
                               {"unquoted field of x\" repeats", "id,body\n1,y"}};
  while (shapes[0].text.size() < bytes) {
    shapes[0].text += "\"\"long\"\"";
  }
  shapes[0].text += "\"\n";
  while (shapes[1].text.size() < bytes) {
    shapes[1].text += "x\"";
  }
  shapes[1].text += "\n";
  std::printf("| field | MiB | ms | MiB/s |\n|---|---|---|---|\n");
  for (const Shape& shape : shapes) {
    double best = std::numeric_limits<double>::max();
    for (int rep = 0; rep < 3; ++rep) {
      const auto t0 = nebrix::bench::Clock::now();
      cs::RecordIter it(shape.text, ',', '"');
      std::size_t records = 0;
      while (it.next()) {
        ++records;
      }
      best = std::min(best, nebrix::bench::ms_since(t0));
      if (records != 2) {
        fail("record cut: " + std::to_string(records) + " records, not 2");
      }
    }
    const double size_mib = double(shape.text.size()) / (1 << 20);
    std::printf("| %s | %.1f | %.1f | %.1f |\n", shape.name, size_mib, best,
                size_mib / (best / 1000));
    std::fflush(stdout);
  }
  return 0;
}
}  // namespace

int main(int argc, char** argv) {
  nebrix::bench::program = "csv_bench";
  if (argc == 5 && std::string_view(argv[1]) == "--open-rss") {
    return open_rss(argv[2], argv[3], argv[4]);
  }
  if (argc >= 3 && std::string_view(argv[1]) == "--wide") {
    return wide_rows(argv[2], argc > 3 ? std::max(1, std::atoi(argv[3])) : 3);
  }
  if (argc >= 3 && std::string_view(argv[1]) == "--open") {
    return open_only(argv[2], argc > 3 ? std::max(1, std::atoi(argv[3])) : 5);
  }
  if (argc >= 3 && std::string_view(argv[1]) == "--filters") {
    return filters_only(argv[2], argc > 3 ? std::max(1, std::atoi(argv[3])) : 10,
                        argc > 4 ? argv[4] : "");
  }
  if (argc >= 3 && std::string_view(argv[1]) == "--export-pace") {
    return export_pace(argv[2], argc > 3 ? std::stod(argv[3]) : 1.0) ? 0 : 1;
  }
  if (argc >= 3 && std::string_view(argv[1]) == "--export-rss") {
    return export_rss(argv[2], argc > 3 ? std::stod(argv[3]) : 1.0, argc > 4 ? argv[4] : "") ? 0
                                                                                             : 1;
  }
  if (argc >= 3 && std::string_view(argv[1]) == "--read-rss") {
    return read_rss(argv[2], argc > 3 ? std::stoull(argv[3]) : 60) ? 0 : 1;
  }
  if (argc >= 2 && std::string_view(argv[1]) == "--record-cut") {
    return record_cut(argc > 2 ? std::stoull(argv[2]) : 8);
  }
  if (argc >= 3 && std::string_view(argv[1]) == "--exports") {
    const fs::path work = argv[2];
    fs::create_directories(work);
    // The file the whole benchmark makes at its default size, made here when it is missing.
    const fs::path data = ensure_file(work, "bench.csv", std::uint64_t{1} << 30);
    Host host(work / "data-exports");
    return exports(host, data, work, argc > 3 ? std::max(1, std::atoi(argv[3])) : 3) ? 0 : 1;
  }
  if (argc < 2) {
    std::cerr << "usage: csv_bench <work folder> [GiB] [repetitions]\n";
    return 2;
  }
  const fs::path work = argv[1];
  double gib = 1.0;
  int reps = 3;
  try {
    gib = argc > 2 ? std::stod(argv[2]) : 1.0;
    reps = argc > 3 ? std::max(1, std::stoi(argv[3])) : 3;
  } catch (const std::exception&) {
    fail("the size in GiB and the repetitions must be numbers");
  }
  if (!(gib > 0)) {
    fail("the size in GiB must be above 0");
  }
  fs::create_directories(work);
  const std::string load_before = first_line("/proc/loadavg");
  const std::uint64_t mem_before = mem_available_mib();

  const auto want = static_cast<std::uint64_t>(gib * double(1ull << 30));
  const fs::path data = ensure_file(work, "bench.csv", want);
  const fs::path small = ensure_file(work, "bench-quarter.csv", want / 4);
  const auto size = fs::file_size(data);

  const fs::path data_dir = work / "data";
  fs::remove_all(data_dir);
  Host host(data_dir);
  const fs::path sidecars = nebrix::csv_commands::cache_dir(host.state);

  const std::string src =
      "read_csv(" + sql_text(data.string()) + ", header=true, delim=',', quote='\"', escape='\"')";
  const std::vector<std::string> duck_sql = {
      "SET threads=8", "SELECT count(*) AS n FROM " + src,
      "SELECT count(*) AS n FROM " + src + " WHERE contains(name, 'name_42')",
      "SELECT count(*) AS n FROM " + src + " WHERE amount > 900.5"};

  const cf::FilterSpec contains_spec = contains_filter();
  const cf::FilterSpec compare_spec = compare_filter();

  Best lf_ms, build_ms, open_cold_ms, open_sidecar_ms, contains_ms, compare_ms;
  Best duck_count_ms, duck_contains_ms, duck_compare_ms;
  Best window_ms[2][3];  // [no sidecar, sidecar][start, middle, end]
  std::uint64_t lf = 0, records = 0, rows = 0, blocks = 0, contains_n = 0, compare_n = 0;
  std::uint64_t duck_rows = 0, duck_contains_n = 0, duck_compare_n = 0;
  const std::vector<std::uint64_t> all_columns = {0, 1, 2, 3, 4};

  auto windows = [&](const std::string& id, Best(&out)[3]) {
    const std::uint64_t starts[3] = {0, rows / 2, rows - 512};
    for (int i = 0; i < 3; ++i) {
      for (int k = 0; k < 5; ++k) {
        auto t = Clock::now();
        auto w =
            host.call("csv_read_window",
                      {{"id", id}, {"start", starts[i]}, {"limit", 512}, {"columns", all_columns}});
        out[i].add(ms_since(t));
        if (w["len"] != 512) {
          fail("a window came back short");
        }
      }
    }
  };
  auto filter = [&](const cs::OpenFile& file, const cf::FilterSpec& spec, Best& best) {
    cf::FilterProgress progress;
    auto t = Clock::now();
    auto r = cf::run(file, spec, progress);
    best.add(ms_since(t));
    if (!r) {
      fail("filter: " + r.error());
    }
    return r->matches.cardinality();
  };

  for (int rep = 0; rep < reps; ++rep) {
    std::cerr << "repetition " << rep + 1 << " of " << reps << "\n";
    auto t = Clock::now();
    lf = newline_count(data, 8);
    lf_ms.add(ms_since(t));

    nebrix::csv_index::ScanProgress progress;
    t = Clock::now();
    auto idx = nebrix::csv_index::build(data, ',', '"', progress);
    build_ms.add(ms_since(t));
    if (!idx) {
      fail("index: " + idx.error());
    }
    records = idx->num_records;
    blocks = idx->blocks.size();

    // Open with no sidecar (index build, columns), then again from the sidecar it wrote.
    fs::remove_all(sidecars);
    t = Clock::now();
    auto id = host.open(data);
    open_cold_ms.add(ms_since(t));
    rows = host.snapshot(id).data_rows();
    windows(id, window_ms[0]);
    host.call("csv_close", {{"id", id}});
    t = Clock::now();
    id = host.open(data);
    open_sidecar_ms.add(ms_since(t));
    windows(id, window_ms[1]);

    auto file = host.snapshot(id);
    contains_n = filter(file, contains_spec, contains_ms);
    compare_n = filter(file, compare_spec, compare_ms);
    host.call("csv_close", {{"id", id}});

    auto duck = duckdb(work, duck_sql);
    duck_count_ms.add(duck[1]["ms"].get<double>());
    duck_contains_ms.add(duck[2]["ms"].get<double>());
    duck_compare_ms.add(duck[3]["ms"].get<double>());
    duck_rows = count_of(duck[1]);
    duck_contains_n = count_of(duck[2]);
    duck_compare_n = count_of(duck[3]);
  }

  const Rss rss_big = measure_rss(data, work, "open", 2);
  const Rss rss_small = measure_rss(small, work, "open", 2);
  const Rss build_big = measure_rss(data, work, "build", 2);
  const Rss build_small = measure_rss(small, work, "build", 2);
  const Rss sidecar_big = measure_rss(data, work, "sidecar", 2);
  const Rss sidecar_small = measure_rss(small, work, "sidecar", 2);
  const Rss cached_big = measure_rss(data, work, "cached", 2);
  const Rss cached_small = measure_rss(small, work, "cached", 2);
  const std::string load_after = first_line("/proc/loadavg");

  const bool counts_agree =
      rows == duck_rows && contains_n == duck_contains_n && compare_n == duck_compare_n;

  std::printf(
      "File: %.2f GiB, %llu data rows (%llu line feeds: every tenth row holds a quoted "
      "line break), %llu checkpoints. Best of %d; %u cores; load average %s at the start, "
      "%s at the end; %llu MiB memory available at the start.\n\n",
      double(size) / double(1ull << 30), static_cast<unsigned long long>(rows),
      static_cast<unsigned long long>(lf), static_cast<unsigned long long>(blocks), reps,
      std::thread::hardware_concurrency(), load_before.substr(0, 14).c_str(),
      load_after.substr(0, 14).c_str(), static_cast<unsigned long long>(mem_before));
  std::printf("| measure | ours | peer | ours faster by | aim | |\n|---|---|---|---|---|---|\n");
  std::printf(
      "| index build (8 threads) vs DuckDB count(*) (8 threads) | %.0f ms | %.0f ms | "
      "%.2fx | >= 4x | %s |\n",
      build_ms.ms, duck_count_ms.ms, duck_count_ms.ms / build_ms.ms,
      aim(duck_count_ms.ms / build_ms.ms >= 4));
  std::printf(
      "| csv_open, no sidecar (sniff, index, columns) vs DuckDB count(*) | %.0f ms | %.0f "
      "ms | %.2fx | >= 4x | %s |\n",
      open_cold_ms.ms, duck_count_ms.ms, duck_count_ms.ms / open_cold_ms.ms,
      aim(duck_count_ms.ms / open_cold_ms.ms >= 4));
  std::printf(
      "| index build vs 8-thread memchr line-feed count | %.0f ms | %.0f ms | %.2fx "
      "(%.2f times the limit) | within 3x | %s |\n",
      build_ms.ms, lf_ms.ms, lf_ms.ms / build_ms.ms, build_ms.ms / lf_ms.ms,
      aim(build_ms.ms <= 3 * lf_ms.ms));
  std::printf("| csv_open from the sidecar | %.0f ms | | | | |\n", open_sidecar_ms.ms);
  std::printf(
      "| text contains filter, prefiltered (%llu matches; DuckDB %llu) | %.0f ms | %.0f ms "
      "| %.2fx | >= 3x | %s |\n",
      static_cast<unsigned long long>(contains_n), static_cast<unsigned long long>(duck_contains_n),
      contains_ms.ms, duck_contains_ms.ms, duck_contains_ms.ms / contains_ms.ms,
      aim(duck_contains_ms.ms / contains_ms.ms >= 3));
  std::printf(
      "| numeric gt filter, every row split (%llu matches; DuckDB %llu) | %.0f ms | %.0f "
      "ms | %.2fx | >= 3x | %s |\n",
      static_cast<unsigned long long>(compare_n), static_cast<unsigned long long>(duck_compare_n),
      compare_ms.ms, duck_compare_ms.ms, duck_compare_ms.ms / compare_ms.ms,
      aim(duck_compare_ms.ms / compare_ms.ms >= 3));
  double worst_window = 0;
  const char* how[2] = {"no sidecar (fresh index)", "from the sidecar"};
  for (int s = 0; s < 2; ++s) {
    double worst = 0;
    for (auto& w : window_ms[s]) {
      worst = std::max(worst, w.ms);
    }
    worst_window = std::max(worst_window, worst);
    std::printf(
        "| 512-row window, 5 columns, start / middle / end, %s | %.2f / %.2f / %.2f ms | "
        "| | < 10 ms | %s |\n",
        how[s], window_ms[s][0].ms, window_ms[s][1].ms, window_ms[s][2].ms, aim(worst < 10));
  }
  const double growth_kib = double(rss_big.peak_kib) - double(rss_small.peak_kib);
  const double index_growth_kib = double(rss_big.blocks - rss_small.blocks) * 16 / 1024;
  const struct {
    const Rss* rss;
    double bytes;
    bool big;
  } sizes[] = {{&rss_small, double(fs::file_size(small)), false}, {&rss_big, double(size), true}};
  for (const auto& s : sizes) {
    std::printf(
        "| peak RSS while opening %.2f GiB (%llu checkpoints = %.0f KiB of index) | %.1f "
        "MiB (%.1f MiB before the open) | | | flat | %s |\n",
        s.bytes / double(1ull << 30), s.rss->blocks, double(s.rss->blocks) * 16 / 1024,
        double(s.rss->peak_kib) / 1024, double(s.rss->baseline_kib) / 1024,
        s.big ? aim(growth_kib <= index_growth_kib + 1024) : "");
  }
  std::printf(
      "\nPeak RSS grew by %.0f KiB from the smaller file to the larger; the index accounts "
      "for %.0f KiB of that (slack allowed: 1 MiB).\n",
      growth_kib, index_growth_kib);
  auto mib = [](const Rss& r) { return double(r.peak_kib) / 1024; };
  std::printf(
      "Peak RSS by step, smaller / larger file: index scan alone %.1f / %.1f MiB; scan and "
      "sidecar write %.1f / %.1f MiB; whole csv_open %.1f / %.1f MiB; csv_open from the "
      "sidecar %.1f / %.1f MiB.\n",
      mib(build_small), mib(build_big), mib(sidecar_small), mib(sidecar_big), mib(rss_small),
      mib(rss_big), mib(cached_small), mib(cached_big));
  if (!counts_agree || records != rows + 1) {
    std::printf("\n**Counts disagree**: rows %llu (index records %llu) vs DuckDB %llu.\n",
                static_cast<unsigned long long>(rows), static_cast<unsigned long long>(records),
                static_cast<unsigned long long>(duck_rows));
    return 1;
  }
  std::printf("\nRow and match counts agree with DuckDB. Worst window %.2f ms.\n", worst_window);
  return exports(host, data, work, reps) ? 0 : 1;
}
