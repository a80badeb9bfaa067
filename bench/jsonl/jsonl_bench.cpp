// JSON Lines viewer against DuckDB's read_json on the same generated file, in the same run: the
// open with no sidecar against count(*), a prefiltered text contains and a numeric compare on a
// nested path against the same WHERE, the export of the matches to CSV against COPY ... TO,
// 512-line windows with and without the sidecar, and peak RSS while opening and filtering at two
// file sizes. Best of a few repetitions, ours and DuckDB's interleaved. Markdown on stdout.
//
//   jsonl_bench <work folder> [GiB, default 1] [repetitions, default 3]
//   jsonl_bench --short <work folder> [GiB, default 1] [runs, default 3]   (short records only:
//     every run's open, fresh and from the sidecar, and export of place.geo.lat > 45.5 to CSV)
//   jsonl_bench --wide <work folder> [repetitions, default 3]   (lines of 256 Ki keys beside
//     lines of 8: open, filter and exports a byte)
//   jsonl_bench --sidecar <file> <data folder> [runs]   (the sidecar's read alone, every run)
//   jsonl_bench --open-rss <file> <data folder> open   (child: "baseline_kib peak_kib blocks")
//   jsonl_bench --open-rss <file> <data folder> text   (the same with the text filter, to profile)
//   jsonl_bench --long <work folder>   (peak memory of each step on lines of 60 MiB, each step in
//     a fresh process: open, window, quick search, contains over 2 and 5 such lines)
//   jsonl_bench --long-step <file> <data folder> <step>   (child: "growth_kib" of one step)
//   jsonl_bench --grow <work folder> [MiB, default 320]   (a remote preview's growth step at the
//     start and the end of a long file, against the step before it cost what it adds)
#include <algorithm>
#include <string>

#include <simdjson.h>
#include <sys/resource.h>

#include "../bench_util.hpp"
#include "app_state.hpp"
#include "brookvault/jsonl_commands.hpp"
#include "brookvault/jsonl_index.hpp"
#include "brookvault/line_budget.hpp"
#include "command_table.hpp"

namespace fs = std::filesystem;
namespace js = nebrix::jsonl_service;
using namespace nebrix::bench;

namespace {

struct Host : CommandHost {
  explicit Host(const fs::path& data_dir)
      : CommandHost(data_dir, nebrix::jsonl_commands::register_commands) {}
  Json open(const fs::path& file) {
    return call("jsonl_open",
                {{"source", {{"kind", "local"}, {"path", file.string()}}}, {"flattenDepth", 3}});
  }
  std::uint64_t channels = 0;
  std::string channel() { return "__CHANNEL__:" + std::to_string(++channels); }
};

std::uint64_t column_of(const Json& info, std::string_view name) {
  for (const auto& c : info["columns"]) {
    if (c["name"] == name) {
      return c["index"].get<std::uint64_t>();
    }
  }
  fail("no column " + std::string(name));
}

Json text_spec(std::uint64_t column) {
  return {{"predicates",
           {{{"kind", "text"},
             {"column", column},
             {"op", "contains"},
             {"value", "name_42"},
             {"caseSensitive", true}}}},
          {"combine", "all"}};
}

Json compare_spec(std::uint64_t column) {
  return {
      {"predicates", {{{"kind", "compare"}, {"column", column}, {"op", "gt"}, {"value", "90.5"}}}},
      {"combine", "all"}};
}

// Child mode: the peak resident set of an open without a sidecar and one filter over the file
// (the numeric one, or with `text` the text search).
int open_rss(const fs::path& file, const fs::path& data_dir, bool text) {
  fs::remove_all(data_dir);
  Host host(data_dir);
  auto baseline = status_kib("VmHWM:");
  auto info = host.open(file);
  host.call("jsonl_filter_start", {{"id", info["id"]},
                                   {"spec", text ? text_spec(column_of(info, "name"))
                                                 : compare_spec(column_of(info, "place.geo.lat"))},
                                   {"onEvent", host.channel()}});
  auto peak = status_kib("VmHWM:");
  std::printf("%llu %llu %llu\n", static_cast<unsigned long long>(baseline),
              static_cast<unsigned long long>(peak),
              static_cast<unsigned long long>(info["numBlocks"].get<std::uint64_t>()));
  return 0;
}

// The resident peak is set back to what is resident now, so that the next peak is one step's.
void reset_peak() { std::ofstream("/proc/self/clear_refs") << "5"; }

// Child mode: the growth of the resident peak over one step after an open (or the open itself):
// "open", "window", "search" (a quick search of every column), "contains" (a text filter); or
// "export" (to CSV): its time and CPU time.
int long_step(const fs::path& file, const fs::path& data_dir, std::string_view step) {
  fs::remove_all(data_dir);
  Host host(data_dir);
  reset_peak();
  auto baseline = status_kib("VmRSS:");
  auto info = host.open(file);
  if (step != "open") {
    reset_peak();
    baseline = status_kib("VmRSS:");
    if (step == "export") {
      // The export's own time and CPU time, every thread, in place of the growth.
      auto cpu = [] {
        rusage u{};
        ::getrusage(RUSAGE_SELF, &u);
        auto ms = [](const timeval& v) { return double(v.tv_sec) * 1e3 + double(v.tv_usec) / 1e3; };
        return ms(u.ru_utime) + ms(u.ru_stime);
      };
      const double cpu0 = cpu();
      const auto t = Clock::now();
      host.call("jsonl_export",
                {{"id", info["id"]},
                 {"options",
                  {{"format", "csv"}, {"path", (data_dir / "out.csv").string()}, {"header", true}}},
                 {"onEvent", host.channel()}});
      std::printf("%.0f ms, CPU %.0f ms, line budget's peak %.0f MiB (read ahead %.0f MiB)\n",
                  ms_since(t), cpu() - cpu0,
                  double(nebrix::line_budget::shared().peak()) / double(1 << 20),
                  double(nebrix::line_budget::shared().ahead_peak()) / double(1 << 20));
      return 0;
    }
    if (step == "window") {
      Json all = Json::array();
      for (std::size_t c = 0; c < info["columns"].size(); ++c) {
        all.push_back(c);
      }
      host.call("jsonl_read_window",
                {{"id", info["id"]}, {"start", 0}, {"limit", 100}, {"columns", all}});
    } else {
      const Json spec =
          step == "search"
              ? Json{{"predicates", Json::array()},
                     {"combine", "all"},
                     {"quickSearch",
                      {{"text", "yZ"}, {"columns", Json::array()}, {"caseSensitive", false}}}}
              : Json{{"predicates",
                      {{{"kind", "text"},
                        {"column", column_of(info, "note")},
                        {"op", "contains"},
                        {"value", "yZ"},
                        {"caseSensitive", false}}}},
                     {"combine", "all"}};
      host.call("jsonl_filter_start",
                {{"id", info["id"]}, {"spec", spec}, {"onEvent", host.channel()}});
    }
  }
  const auto peak = status_kib("VmHWM:");
  std::printf("%llu\n", static_cast<unsigned long long>(peak > baseline ? peak - baseline : 0));
  return 0;
}

// `count` lines of about 60 MiB, each one long text value beside two short ones.
fs::path long_lines(const fs::path& work, std::uint64_t count) {
  return lines_file(work, "long-" + std::to_string(count) + ".jsonl", count,
                    [](std::uint64_t r, std::string& line) {
                      line = "{\"id\":" + std::to_string(r) + ",\"name\":\"n" + std::to_string(r) +
                             "\",\"note\":\"";
                      line.append(std::size_t{60} << 20, 'x');
                      line += "\"}\n";
                    });
}

// Each step in a fresh process of its own, best (least) of three: what one line of 60 MiB costs
// the open, a window and a quick search, and a contains filter over 1, 2 and 5 of them.
int long_lines_rss(const fs::path& work) {
  fs::create_directories(work);
  const fs::path data_dir = work / "data-long";
  auto child = [&](const fs::path& file, const char* step) {
    std::uint64_t best = std::numeric_limits<std::uint64_t>::max();
    for (int rep = 0; rep < 3; ++rep) {
      auto got = run_capture({fs::read_symlink("/proc/self/exe").string(), "--long-step",
                              file.string(), data_dir.string(), step});
      best = std::min<std::uint64_t>(best, std::stoull(got));
    }
    return double(best) / 1024.0;
  };
  std::printf(
      "Lines of 60 MiB: growth of the resident peak over each step, fresh process, least "
      "of 3.\n\n| step | 1 line | 2 lines | 5 lines |\n|---|---|---|---|\n");
  const fs::path files[] = {long_lines(work, 1), long_lines(work, 2), long_lines(work, 5)};
  for (const char* step : {"open", "window", "search", "contains"}) {
    std::printf("| %s | %.0f MiB | %.0f MiB | %.0f MiB |\n", step, child(files[0], step),
                child(files[1], step), child(files[2], step));
    std::fflush(stdout);
  }
  fs::remove_all(data_dir);
  return 0;
}

// About `bytes` of JSON Lines: objects nested three deep, strings with escapes and non-ASCII
// text, numbers, nulls, and a line of about 1 MiB every 200,000 lines.
void generate(const fs::path& work, const fs::path& data, std::uint64_t bytes) {
  const std::uint64_t rows = bytes / 150 + 1;
  std::cerr << "generating " << data << " (" << rows << " lines) with DuckDB...\n";
  const std::string tmp = data.string() + ".part";
  duckdb(work,
         {"COPY (SELECT i AS id, 'name_' || (i % 1000) AS name, {'city': CASE WHEN i % 7 = 0 THEN "
          "'Zürich \"Nord\"' ELSE 'Lima' END, 'geo': {'lat': (i % 18000) / 100.0, 'n': i % 1000}} "
          "AS place, CASE WHEN i % 5 = 0 THEN NULL ELSE (i * 7) % 100000 / 100.0 END AS amount, "
          "CASE WHEN i % 200000 = 1 THEN repeat('x', 1048576) ELSE 'line ' || i || chr(9) || "
          "'tab, é and \\ slash' END AS note FROM range(" +
          std::to_string(rows) + ") t(i)) TO " + sql_text(tmp) + " (FORMAT json)"});
  fs::rename(tmp, data);
}

// About `bytes` of short nested records and no long line, as most real files are.
void generate_short(const fs::path& work, const fs::path& data, std::uint64_t bytes) {
  const std::uint64_t rows = bytes / 190 + 1;
  std::cerr << "generating " << data << " (" << rows << " lines) with DuckDB...\n";
  const std::string tmp = data.string() + ".part";
  duckdb(work,
         {"COPY (SELECT i AS id, 'name_' || (i % 1000) AS name, {'city': CASE WHEN i % 7 = 0 THEN "
          "'Zürich \"Nord\"' ELSE 'Lima' END, 'geo': {'lat': (i % 18000) / 100.0, 'lon': (i % "
          "36000) / 100.0 - 180, 'n': i % 1000}} AS place, CASE WHEN i % 5 = 0 THEN NULL ELSE (i * "
          "7) % 100000 / 100.0 END AS amount, 'line ' || i || chr(9) || 'tab, é and \\ slash' AS "
          "note, 'tag-' || (i % 37) AS tag, i % 2 = 0 AS ok FROM range(" +
          std::to_string(rows) + ") t(i)) TO " + sql_text(tmp) + " (FORMAT json)"});
  fs::rename(tmp, data);
}

// User and system time of this process so far, every thread.
double cpu_ms() {
  rusage u{};
  ::getrusage(RUSAGE_SELF, &u);
  auto ms = [](const timeval& v) { return double(v.tv_sec) * 1e3 + double(v.tv_usec) / 1e3; };
  return ms(u.ru_utime) + ms(u.ru_stime);
}

// The sidecar's read alone (file to index) against building the index, each run.
int sidecar_read(const fs::path& file, const fs::path& folder, int runs) {
  nebrix::jsonl_index::ScanProgress progress;
  auto built = nebrix::jsonl_index::build(file, progress);
  if (!built) {
    fail("index: " + built.error());
  }
  fs::create_directories(folder.parent_path());
  nebrix::jsonl_index::store_cached(folder, file, *built);
  const auto side = nebrix::jsonl_index::sidecar_path(folder, file);
  std::printf(
      "Sidecar: %llu bytes, %zu checkpoints.\n\n| run | build | sidecar read |\n|---|---|---|\n",
      static_cast<unsigned long long>(fs::file_size(side)), built->blocks.size());
  for (int run = 0; run < runs; ++run) {
    auto t = Clock::now();
    auto again = nebrix::jsonl_index::build(file, progress);
    const double build_ms = ms_since(t);
    t = Clock::now();
    auto loaded = nebrix::jsonl_index::load_cached(folder, file);
    const double read_ms = ms_since(t);
    if (!again || !loaded || loaded->blocks != built->blocks || loaded->pieces != built->pieces) {
      fail("the sidecar read back another index");
    }
    std::printf("| %d | %.1f ms | %.1f ms |\n", run + 1, build_ms, read_ms);
  }
  return 0;
}

// Every run, not the best: the open as the page meets it (fresh, then from the sidecar) against
// count(*), and the export of place.geo.lat > 45.5 to CSV against COPY ... TO.
// `lines` lines of `keys` keys "k<i>" holding short numbers.
fs::path key_lines(const fs::path& work, const std::string& name, std::uint64_t lines,
                   std::uint64_t keys) {
  return lines_file(work, name, lines, [keys](std::uint64_t r, std::string& line) {
    line = "{";
    for (std::uint64_t i = 0; i < keys; ++i) {
      line += (i > 0 ? ",\"k" : "\"k") + std::to_string(i) +
              "\":" + std::to_string((r * 7 + i * 13) % 1000);
    }
    line += "}\n";
  });
}

// Lines of 256 Ki keys beside lines of 8 of the same keys, the same bytes in all: jsonl_open
// with no sidecar, a numeric filter on k1, exports of every column to CSV and of every column
// named to JSON Lines; nanoseconds a byte, best of `reps`. DuckDB's count(*) of a smaller pair
// of such files in the same run (it takes seconds a wide line).
int wide_lines(const fs::path& work, int reps) {
  fs::create_directories(work);
  constexpr std::uint64_t wide = std::uint64_t{256} << 10;
  const fs::path wide_file = key_lines(work, "wide.jsonl", 32, wide);
  const fs::path narrow_file = key_lines(work, "narrow.jsonl", 32 * wide / 8, 8);
  const fs::path duck_wide = key_lines(work, "wide-duck.jsonl", 2, wide);
  const fs::path duck_narrow = key_lines(work, "narrow-duck.jsonl", 2 * wide / 8, 8);
  const fs::path out = work / "wide-export.out";
  const char* steps[] = {"jsonl_open, no sidecar", "numeric gt on k1", "export to CSV",
                         "export of every column named, to JSON Lines"};
  constexpr std::size_t n_steps = std::size(steps);
  WideShape shapes[] = {{wide_file, duck_wide, std::vector<Best>(n_steps), {}},
                        {narrow_file, duck_narrow, std::vector<Best>(n_steps), {}}};
  const std::string load_before = first_line("/proc/loadavg");
  for (int rep = 0; rep < reps; ++rep) {
    std::cerr << "wide lines, repetition " << rep + 1 << " of " << reps << "\n";
    for (auto& sh : shapes) {
      fs::remove_all(work / "data-wide");
      Host host(work / "data-wide");
      auto t = Clock::now();
      const Json info = host.open(sh.file);
      sh.ms[0].add(ms_since(t));
      t = Clock::now();
      host.call("jsonl_filter_start", {{"id", info["id"]},
                                       {"spec",
                                        {{"predicates",
                                          {{{"kind", "compare"},
                                            {"column", column_of(info, "k1")},
                                            {"op", "gt"},
                                            {"value", "500"}}}},
                                         {"combine", "all"}}},
                                       {"onEvent", host.channel()}});
      sh.ms[1].add(ms_since(t));
      Json all = Json::array();
      for (std::size_t c = 0; c < info["columns"].size(); ++c) {
        all.push_back(c);
      }
      const Json exports[] = {{{"format", "csv"}, {"path", out.string()}, {"header", true}},
                              {{"format", "jsonl"}, {"path", out.string()}, {"columns", all}}};
      int k = 2;
      for (const auto& o : exports) {
        t = Clock::now();
        host.call("jsonl_export",
                  {{"id", info["id"]}, {"options", o}, {"onEvent", host.channel()}});
        sh.ms[k++].add(ms_since(t));
        fs::remove(out);
      }
      host.call("jsonl_close", {{"id", info["id"]}});
    }
    const auto duck =
        duckdb(work, {"SET threads=8",
                      "SELECT count(*) AS n FROM read_json(" + sql_text(duck_wide.string()) +
                          ", format='newline_delimited')",
                      "SELECT count(*) AS n FROM read_json(" + sql_text(duck_narrow.string()) +
                          ", format='newline_delimited')"});
    shapes[0].duck.add(duck[1]["ms"].get<double>());
    shapes[1].duck.add(duck[2]["ms"].get<double>());
  }
  std::printf(
      "Wide lines: %.1f MiB each (32 lines of 256 Ki keys against 1 Mi lines of 8), best of %d; "
      "load average %s at the start, %s at the end.\n\n| step | 256 Ki keys: ms | ns/byte | 8 "
      "keys: ms | ns/byte | wide / narrow | aim |\n|---|---|---|---|---|---|---|\n",
      double(fs::file_size(wide_file)) / double(1 << 20), reps, load_before.substr(0, 14).c_str(),
      first_line("/proc/loadavg").substr(0, 14).c_str());
  const bool met = print_wide_rows({std::begin(steps), std::end(steps)}, shapes[0], shapes[1],
                                   "jsonl_open", "wide lines");
  return met ? 0 : 1;
}

int short_records(const fs::path& work, double gib, int runs) {
  fs::create_directories(work);
  const auto want = static_cast<std::uint64_t>(gib * double(1ull << 30));
  const fs::path data = ensure_file(work, "short.jsonl", want, generate_short);
  const fs::path data_dir = work / "data-short";
  const fs::path csv_out = work / "short-matches.csv";
  const fs::path duck_out = work / "short-duck.csv";
  const std::string src = "read_json(" + sql_text(data.string()) + ", format='newline_delimited')";
  const std::vector<std::string> duck_sql = {
      "SET threads=8", "SELECT count(*) AS n FROM " + src,
      "COPY (SELECT * FROM " + src + " WHERE place.geo.lat > 45.5) TO " +
          sql_text(duck_out.string()) + " (FORMAT csv, HEADER)"};
  std::printf("File: %.2f GiB of short records. Load average %s at the start.\n\n",
              double(fs::file_size(data)) / double(1ull << 30),
              first_line("/proc/loadavg").substr(0, 14).c_str());
  std::printf(
      "| run | load | open fresh | open from the sidecar | count(*) | ratio fresh / sidecar | "
      "export of the matches to CSV (its CPU time) | COPY ... TO | ratio "
      "|\n|---|---|---|---|---|---|---|---|---|\n");
  // Both sides read the file from the page cache: a first open must not pay the disk alone.
  (void)newline_count(data, 8);
  bool met = true;
  for (int run = 0; run < runs; ++run) {
    fs::remove_all(data_dir);
    Host host(data_dir);
    const std::string load = first_line("/proc/loadavg").substr(0, 4);
    auto t = Clock::now();
    auto info = host.open(data);
    const double fresh = ms_since(t);
    host.call("jsonl_close", {{"id", info["id"]}});
    t = Clock::now();
    info = host.open(data);
    const double cached = ms_since(t);
    host.call("jsonl_filter_start", {{"id", info["id"]},
                                     {"spec",
                                      {{"predicates",
                                        {{{"kind", "compare"},
                                          {"column", column_of(info, "place.geo.lat")},
                                          {"op", "gt"},
                                          {"value", "45.5"}}}},
                                       {"combine", "all"}}},
                                     {"onEvent", host.channel()}});
    const double cpu_before = cpu_ms();
    t = Clock::now();
    host.call(
        "jsonl_export",
        {{"id", info["id"]},
         {"options",
          {{"format", "csv"}, {"path", csv_out.string()}, {"matchesOnly", true}, {"header", true}}},
         {"onEvent", host.channel()}});
    const double exported = ms_since(t);
    const double export_cpu = cpu_ms() - cpu_before;
    host.call("jsonl_close", {{"id", info["id"]}});
    auto duck = duckdb(work, duck_sql);
    const double count_ms = duck[1]["ms"].get<double>();
    const double copy_ms = duck[2]["ms"].get<double>();
    met = met && count_ms / fresh >= 4 && count_ms / cached >= 4 && copy_ms / exported >= 1.5;
    std::printf(
        "| %d | %s | %.0f ms | %.0f ms | %.0f ms | %.2fx / %.2fx | %.0f ms (%.0f ms) | %.0f ms | "
        "%.2fx |\n",
        run + 1, load.c_str(), fresh, cached, count_ms, count_ms / fresh, count_ms / cached,
        exported, export_cpu, copy_ms, copy_ms / exported);
    std::fflush(stdout);
  }
  std::printf("\nAims (open >= 4x both ways, export >= 1.5x, every run): %s.\n", aim(met));
  return met ? 0 : 1;
}

// The work of one growth step of a remote preview (the 8 MiB the step appended: its index, its
// sample, and adding both to the file's), at the start and the end of a long file, against the
// step as it was before (a copy of the whole index extended, a sample of the whole file, and the
// whole sidecar stored). No network: the bytes are appended from memory.
int growth_steps(const fs::path& work, std::uint64_t mib) {
  namespace ji = nebrix::jsonl_index;
  fs::create_directories(work);
  const fs::path path = work / "grow.jsonl";
  const std::uint64_t step = std::uint64_t{8} << 20;
  std::string chunk;
  std::uint64_t id = 0;
  auto next_chunk = [&] {
    chunk.clear();
    while (chunk.size() < step) {
      chunk += R"({"id":)" + std::to_string(id) + R"(,"name":"n)" + std::to_string(id % 977) +
               R"(","place":{"geo":{"lat":)" + std::to_string(id % 90) + R"(.5}},"note":"a\tb"})" +
               "\n";
      ++id;
    }
  };
  auto append = [&] {
    std::ofstream out(path, std::ios::binary | std::ios::app);
    out << chunk;
  };
  fs::remove(path);
  next_chunk();
  append();
  ji::ScanProgress progress;
  auto built = ji::build(path, progress);
  if (!built) {
    fail(built.error());
  }
  ji::LineIndex index = std::move(*built);
  const js::EditOverlay no_edits;
  auto first = js::infer_columns(path, index, 3, no_edits);
  if (!first) {
    fail(first.error());
  }
  std::vector<js::JsonlColumn> columns = first->columns;
  std::uint64_t sampled = first->sampled;
  const std::uint64_t steps = std::max<std::uint64_t>(mib / 8, 2) - 1;
  std::printf(
      "| step | file after | this step | the step before this change |\n|---|---|---|---|\n");
  for (std::uint64_t k = 1; k <= steps; ++k) {
    next_chunk();
    append();
    const bool shown = k <= 3 || k + 3 > steps;
    double before_ms = 0;
    if (shown) {
      const auto t0 = Clock::now();
      ji::LineIndex copy = index;
      if (auto e = ji::extend(copy, path, copy.file_size); !e) {
        fail(e.error());
      }
      auto whole = js::infer_columns(path, copy, 3, no_edits);
      if (!whole) {
        fail(whole.error());
      }
      ji::store_cached(work, path, copy);
      before_ms = ms_since(t0);
    }
    const auto t0 = Clock::now();
    auto a = ji::scan_appended(ji::end_of(index), path);
    if (!a) {
      fail(a.error());
    }
    auto part = js::infer_columns(path, ji::part_of(*a), 3, no_edits, a->end.num_lines);
    if (!part) {
      fail(part.error());
    }
    if (!ji::take_appended(index, std::move(*a))) {
      fail("the index moved");
    }
    columns = js::merge_columns(columns, sampled, *part);
    sampled += part->sampled;
    const double now_ms = ms_since(t0);
    if (shown) {
      std::printf("| %llu | %llu MiB | %.1f ms | %.1f ms |\n", static_cast<unsigned long long>(k),
                  static_cast<unsigned long long>(index.file_size >> 20), now_ms, before_ms);
      std::fflush(stdout);
    }
  }
  ji::ScanProgress again;
  auto whole = ji::build(path, again);
  if (!whole || whole->num_lines != index.num_lines) {
    fail("the grown index does not count the lines of one built at once");
  }
  fs::remove(path);
  ji::invalidate(work, path);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  program = "jsonl_bench";
  if (argc == 5 && std::string_view(argv[1]) == "--open-rss") {
    return open_rss(argv[2], argv[3], std::string_view(argv[4]) == "text");
  }
  if (argc == 5 && std::string_view(argv[1]) == "--long-step") {
    return long_step(argv[2], argv[3], argv[4]);
  }
  if (argc >= 3 && std::string_view(argv[1]) == "--long") {
    return long_lines_rss(argv[2]);
  }
  if (argc >= 4 && std::string_view(argv[1]) == "--sidecar") {
    return sidecar_read(argv[2], argv[3], argc > 4 ? std::max(1, std::stoi(argv[4])) : 5);
  }
  if (argc >= 3 && std::string_view(argv[1]) == "--grow") {
    return growth_steps(argv[2], argc > 3 ? std::stoull(argv[3]) : 320);
  }
  if (argc >= 3 && std::string_view(argv[1]) == "--wide") {
    return wide_lines(argv[2], argc > 3 ? std::max(1, std::stoi(argv[3])) : 3);
  }
  if (argc >= 3 && std::string_view(argv[1]) == "--short") {
    return short_records(argv[2], argc > 3 ? std::stod(argv[3]) : 1.0,
                         argc > 4 ? std::max(1, std::stoi(argv[4])) : 3);
  }
  if (argc < 2) {
    std::cerr << "usage: jsonl_bench <work folder> [GiB] [repetitions]\n";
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
  fs::create_directories(work);
  const std::string load_before = first_line("/proc/loadavg");
  const auto want = static_cast<std::uint64_t>(gib * double(1ull << 30));
  const fs::path data = ensure_file(work, "bench.jsonl", want, generate);
  const fs::path small = ensure_file(work, "bench-quarter.jsonl", want / 4, generate);
  const auto size = fs::file_size(data);

  const fs::path data_dir = work / "data";
  fs::remove_all(data_dir);
  Host host(data_dir);
  const fs::path sidecars = nebrix::jsonl_commands::cache_dir(host.state);
  const fs::path csv_out = work / "matches.csv";
  const fs::path duck_out = work / "duck-matches.csv";

  const std::string src = "read_json(" + sql_text(data.string()) +
                          ", format='newline_delimited', maximum_object_size=4194304)";
  const std::vector<std::string> duck_sql = {
      "SET threads=8", "SELECT count(*) AS n FROM " + src,
      "SELECT count(*) AS n FROM " + src + " WHERE contains(name, 'name_42')",
      "SELECT count(*) AS n FROM " + src + " WHERE place.geo.lat > 90.5",
      "COPY (SELECT * FROM " + src + " WHERE place.geo.lat > 90.5) TO " +
          sql_text(duck_out.string()) + " (FORMAT csv, HEADER)"};

  Best lf_ms, build_ms, open_cold_ms, open_sidecar_ms, contains_ms, compare_ms, export_ms;
  Best duck_count_ms, duck_contains_ms, duck_compare_ms, duck_export_ms;
  Best window_ms[2][3];
  std::uint64_t lines = 0, blocks = 0, contains_n = 0, compare_n = 0, exported = 0;
  std::uint64_t duck_lines = 0, duck_contains_n = 0, duck_compare_n = 0;

  auto windows = [&](const Json& info, Best(&out)[3]) {
    const std::uint64_t starts[3] = {0, lines / 2, lines - 512};
    const Json cols = {0, 1, 2, 3, 4};
    for (int i = 0; i < 3; ++i) {
      for (int k = 0; k < 5; ++k) {
        auto t = Clock::now();
        auto w = host.call(
            "jsonl_read_window",
            {{"id", info["id"]}, {"start", starts[i]}, {"limit", 512}, {"columns", cols}});
        out[i].add(ms_since(t));
        if (w["len"] != 512) {
          fail("a window came back short");
        }
      }
    }
  };
  // A filter run through the command; its match count from the file's match set.
  auto filter = [&](const Json& info, const Json& spec, Best& best) {
    auto t = Clock::now();
    host.call("jsonl_filter_start",
              {{"id", info["id"]}, {"spec", spec}, {"onEvent", host.channel()}});
    best.add(ms_since(t));
    auto all = host.call("jsonl_export", {{"id", info["id"]},
                                          {"options",
                                           {{"format", "jsonl"},
                                            {"path", (work / "count.jsonl").string()},
                                            {"columns", {0}},
                                            {"matchesOnly", true}}},
                                          {"onEvent", host.channel()}});
    (void)all;
    return static_cast<std::uint64_t>(
        std::count(std::istreambuf_iterator<char>(std::ifstream(work / "count.jsonl").rdbuf()),
                   std::istreambuf_iterator<char>(), '\n'));
  };

  for (int rep = 0; rep < reps; ++rep) {
    std::cerr << "repetition " << rep + 1 << " of " << reps << "\n";
    auto t = Clock::now();
    newline_count(data, 8);
    lf_ms.add(ms_since(t));

    nebrix::jsonl_index::ScanProgress progress;
    t = Clock::now();
    auto idx = nebrix::jsonl_index::build(data, progress);
    build_ms.add(ms_since(t));
    if (!idx) {
      fail("index: " + idx.error());
    }

    fs::remove_all(sidecars);
    t = Clock::now();
    auto info = host.open(data);
    open_cold_ms.add(ms_since(t));
    lines = info["numLines"].get<std::uint64_t>();
    blocks = info["numBlocks"].get<std::uint64_t>();
    windows(info, window_ms[0]);
    host.call("jsonl_close", {{"id", info["id"]}});
    t = Clock::now();
    info = host.open(data);
    open_sidecar_ms.add(ms_since(t));
    windows(info, window_ms[1]);

    contains_n = filter(info, text_spec(column_of(info, "name")), contains_ms);
    compare_n = filter(info, compare_spec(column_of(info, "place.geo.lat")), compare_ms);
    t = Clock::now();
    auto done = host.call(
        "jsonl_export",
        {{"id", info["id"]},
         {"options",
          {{"format", "csv"}, {"path", csv_out.string()}, {"matchesOnly", true}, {"header", true}}},
         {"onEvent", host.channel()}});
    (void)done;
    export_ms.add(ms_since(t));
    exported = static_cast<std::uint64_t>(
        std::count(std::istreambuf_iterator<char>(std::ifstream(csv_out).rdbuf()),
                   std::istreambuf_iterator<char>(), '\n'));
    host.call("jsonl_close", {{"id", info["id"]}});

    auto duck = duckdb(work, duck_sql);
    duck_count_ms.add(duck[1]["ms"].get<double>());
    duck_contains_ms.add(duck[2]["ms"].get<double>());
    duck_compare_ms.add(duck[3]["ms"].get<double>());
    duck_export_ms.add(duck[4]["ms"].get<double>());
    duck_lines = count_of(duck[1]);
    duck_contains_n = count_of(duck[2]);
    duck_compare_n = count_of(duck[3]);
  }
  const Rss rss_big = measure_rss(data, work, "open", 2);
  const Rss rss_small = measure_rss(small, work, "open", 2);
  const std::string load_after = first_line("/proc/loadavg");

  std::printf(
      "File: %.2f GiB, %llu lines, %llu checkpoints. Best of %d; %u cores; simdjson kernel %s; "
      "load average %s at the start, %s at the end.\n\n",
      double(size) / double(1ull << 30), static_cast<unsigned long long>(lines),
      static_cast<unsigned long long>(blocks), reps, std::thread::hardware_concurrency(),
      simdjson::get_active_implementation()->name().c_str(), load_before.substr(0, 14).c_str(),
      load_after.substr(0, 14).c_str());
  std::printf("| measure | ours | peer | ours faster by | aim | |\n|---|---|---|---|---|---|\n");
  auto row = [](const char* what, double ours, double peer, double aim_ratio) {
    std::printf("| %s | %.0f ms | %.0f ms | %.2fx | >= %.1fx | %s |\n", what, ours, peer,
                peer / ours, aim_ratio, aim(peer / ours >= aim_ratio));
  };
  row("jsonl_open, no sidecar (index, columns) vs DuckDB count(*)", open_cold_ms.ms,
      duck_count_ms.ms, 4);
  std::printf(
      "| line index (8 threads) vs 8-thread memchr line-feed count | %.0f ms | %.0f ms | %.2f "
      "times the limit | within 1.5x | %s |\n",
      build_ms.ms, lf_ms.ms, build_ms.ms / lf_ms.ms, aim(build_ms.ms <= 1.5 * lf_ms.ms));
  // A second open of a file, as the page's later opens are, reads the sidecar.
  row("jsonl_open from the sidecar vs DuckDB count(*)", open_sidecar_ms.ms, duck_count_ms.ms, 4);
  row(("text contains, prefiltered (" + std::to_string(contains_n) + " matches; DuckDB " +
       std::to_string(duck_contains_n) + ")")
          .c_str(),
      contains_ms.ms, duck_contains_ms.ms, 3);
  row(("nested numeric gt, every line parsed (" + std::to_string(compare_n) + " matches; DuckDB " +
       std::to_string(duck_compare_n) + ")")
          .c_str(),
      compare_ms.ms, duck_compare_ms.ms, 1.5);
  row(("export of the matches to CSV (" + std::to_string(exported - 1) + " rows) vs COPY ... TO")
          .c_str(),
      export_ms.ms, duck_export_ms.ms, 1.5);
  const char* how[2] = {"no sidecar (fresh index)", "from the sidecar"};
  for (int s = 0; s < 2; ++s) {
    double worst = 0;
    for (auto& w : window_ms[s]) {
      worst = std::max(worst, w.ms);
    }
    std::printf(
        "| 512-line window, 5 columns, start / middle / end, %s | %.2f / %.2f / %.2f ms | | | "
        "< 2 ms | %s |\n",
        how[s], window_ms[s][0].ms, window_ms[s][1].ms, window_ms[s][2].ms, aim(worst < 2));
  }
  const double growth_kib = double(rss_big.peak_kib) - double(rss_small.peak_kib);
  const double index_kib = double(rss_big.blocks - rss_small.blocks) * 16 / 1024;
  std::printf(
      "| peak RSS opening and filtering, quarter / whole file | %.1f / %.1f MiB | | | flat | %s "
      "|\n",
      double(rss_small.peak_kib) / 1024, double(rss_big.peak_kib) / 1024,
      aim(growth_kib <= index_kib + 1024));
  const bool agree =
      lines == duck_lines && contains_n == duck_contains_n && compare_n == duck_compare_n;
  if (!agree) {
    std::printf("\n**Counts disagree**: lines %llu vs DuckDB %llu.\n",
                static_cast<unsigned long long>(lines),
                static_cast<unsigned long long>(duck_lines));
    return 1;
  }
  std::printf("\nLine and match counts agree with DuckDB.\n");
  return 0;
}
