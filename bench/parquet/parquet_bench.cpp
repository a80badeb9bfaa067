// Parquet viewer against DuckDB on the same file written by DuckDB and on our export of it (with
// a page index), in the same run: 512-row windows at the start, middle and end (time and
// compressed bytes read), a numeric compare the footer statistics prune and a text contains that
// reads every row group, against DuckDB's count(*) ... WHERE at one thread and at all, the same
// two filters on a file of two row groups (fewer than the cores), and the compare's matches
// exported to CSV and Parquet and the whole file to Parquet against COPY (SELECT ...) TO, each
// export's own peak resident memory. Best of a few repetitions, ours and DuckDB's interleaved. Then
// `parquet_open` of files of 16,000 to 100,000 columns (one row, written by our writer), which must
// grow linearly with the column count; and a narrow id range on DuckDB's file and on our export of
// it, whose page index rules out pages. Prints a Markdown report on stdout.
//
//   parquet_bench <work folder> [GiB, default 1] [repetitions, default 3] [exports | whole |
//   filters]
// With `exports`, only the exports (the compare runs once for their matches); with `whole`, only
// the whole file's, so its peak is not raised by what earlier exports left to the allocator; with
// `filters`, only the two filter tables (DuckDB's files and our exports of them).
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <sys/resource.h>

#include "bench_util.hpp"
#include "brookvault/parquet_export.hpp"
#include "brookvault/parquet_filter.hpp"
#include "brookvault/parquet_service.hpp"
#include "platform/parquet/writer.hpp"

namespace {

using namespace nebrix::bench;
namespace ps = nebrix::parquet_service;
namespace pf = nebrix::parquet_filter;
namespace px = nebrix::parquet_export;
using nebrix::Json;

std::uint64_t peak_rss_kib() { return status_kib("VmHWM:"); }

// CPU seconds this process (every thread) has used, user and system.
double cpu_seconds() {
  rusage u{};
  ::getrusage(RUSAGE_SELF, &u);
  auto s = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
  return s(u.ru_utime) + s(u.ru_stime);
}

// Starts the high-water mark again from what is resident now, so a peak is one step's own.
void reset_peak_rss() { std::ofstream("/proc/self/clear_refs") << "5"; }

pf::FilterSpec spec_of(const char* json) {
  auto s = nebrix::json_io::decode<pf::FilterSpec>(Json::parse(json));
  if (!s) {
    fail(s.error());
  }
  return *s;
}

std::string ratio(double theirs, double ours) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.2f", ours > 0 ? theirs / ours : 0.0);
  return buf;
}

// A file of `columns` INT32 columns and one row.
void write_wide(const fs::path& file, std::size_t columns) {
  namespace col = nebrix::columnar;
  auto schema = std::make_shared<col::Schema>();
  col::RecordBatch batch;
  batch.num_rows = 1;
  for (std::size_t c = 0; c < columns; ++c) {
    schema->fields.push_back(
        col::Field{"c" + std::to_string(c), col::make_type(col::TypeId::int32), false, {}});
    col::Array a;
    a.type = col::make_type(col::TypeId::int32);
    a.length = 1;
    a.ints = {static_cast<std::int64_t>(c)};
    batch.columns.push_back(std::make_shared<const col::Array>(std::move(a)));
  }
  batch.schema = schema;
  nebrix::parquet::StringSink sink;
  auto w = nebrix::parquet::Writer::open(sink, schema, {});
  if (!w || !(*w)->write(batch) || !(*w)->finish()) {
    fail("cannot write the wide file");
  }
  std::ofstream(file, std::ios::binary) << sink.out;
}

// Our Parquet export of every row of `f` at `to` (made once, kept for later runs).
void export_all(const ps::OpenFile& f, const fs::path& to) {
  if (fs::exists(to)) {
    return;
  }
  px::ExportOptions o;
  o.format = px::ExportFormat::parquet;
  o.path = to.string();
  std::atomic<bool> cancel{false};
  if (auto w = px::export_file(f, o, nullptr, cancel, [](auto, auto) {}); !w) {
    fail(w.error());
  }
}

ps::OpenFile open_or_fail(const fs::path& path) {
  auto o = ps::open_local(path.string());
  if (!o) {
    fail(o.error());
  }
  return std::move(*o);
}

std::string generate_sql(std::uint64_t rows, const fs::path& to) {
  return "COPY (SELECT i AS id, 'name_' || (i * 7919 % 1000003) AS name, "
         "(i % 100000) * 0.01 AS amount, TIMESTAMP '2024-01-01' + to_seconds(i) AS ts, "
         "{'a': i % 7, 'b': md5(i::VARCHAR)} AS s, 'tag_' || (i * 7919 % 50021) AS tag "
         "FROM range(" +
         std::to_string(rows) + ") t(i)) TO " + sql_text(to.string()) +
         " (FORMAT PARQUET, COMPRESSION ZSTD, ROW_GROUP_SIZE 1048576)";
}

// The compressed bytes of the pages holding rows [start, start + len) of every column, and the
// bytes before each chunk's first data page (its dictionary), from the offset index; 0 without.
std::uint64_t pages_needed(const ps::OpenFile& f, std::uint64_t start, std::uint64_t len) {
  const auto& meta = f.meta();
  if (!meta.page_index) {
    return 0;
  }
  std::uint64_t sum = 0;
  for (std::size_t g = 0; g < f.num_row_groups(); ++g) {
    const std::uint64_t base = f.row_group_starts[g];
    const std::uint64_t end = f.row_group_starts[g + 1];
    if (end <= start || base >= start + len) {
      continue;
    }
    for (std::size_t leaf = 0; leaf < meta.row_groups[g].columns.size(); ++leaf) {
      const auto& md = *meta.row_groups[g].columns[leaf].meta_data;
      const auto& pages = meta.page_index->offset[g][leaf]->page_locations;
      const std::int64_t first =
          md.dictionary_page_offset ? *md.dictionary_page_offset : md.data_page_offset;
      sum += static_cast<std::uint64_t>(pages[0].offset - first);
      for (std::size_t p = 0; p < pages.size(); ++p) {
        const std::uint64_t lo = base + static_cast<std::uint64_t>(pages[p].first_row_index);
        const std::uint64_t hi =
            p + 1 < pages.size() ? base + static_cast<std::uint64_t>(pages[p + 1].first_row_index)
                                 : end;
        if (lo < start + len && hi > start) {
          sum += static_cast<std::uint64_t>(pages[p].compressed_page_size);
        }
      }
    }
  }
  return sum;
}

struct Filter {
  const char* label;
  std::string spec;
  std::string where;
};

// The filters of a file of `n` rows: an id compare the statistics prune to the last row group,
// and text contains that read every row group, on PLAIN and on dictionary pages.
std::vector<Filter> filters_of(std::uint64_t n) {
  const std::string threshold = std::to_string(n - n / 50);
  return {
      {"id > 98%",
       R"({"predicates":[{"kind":"compare","column":0,"op":"gt","value":")" + threshold + R"("}]})",
       "id > " + threshold},
      {"name contains",
       R"({"predicates":[{"kind":"text","column":1,"op":"contains","value":"name_12345","caseSensitive":true}]})",
       "name LIKE '%name_12345%'"},
      // About 50,000 distinct values a row group: DuckDB writes them as a dictionary.
      {"tag contains",
       R"({"predicates":[{"kind":"text","column":5,"op":"contains","value":"tag_1234","caseSensitive":true}]})",
       "tag LIKE '%tag_1234%'"},
  };
}

// One table row per filter and file: ours against DuckDB's count at one thread and at all.
void measure_filters(const fs::path& work,
                     const std::vector<std::pair<std::string, const ps::OpenFile*>>& files,
                     const fs::path* paths, int reps, std::shared_ptr<const pf::MatchSet>* kept) {
  std::cout << "\n| filter | file | row groups | ours ms | DuckDB 1 thread ms | DuckDB all ms | "
               "ratio (all) | matches |\n|---|---|---|---|---|---|---|---|\n";
  for (std::size_t k = 0; k < files.size(); ++k) {
    const auto& [name, f] = files[k];
    for (const auto& flt : filters_of(f->num_rows())) {
      const auto spec = spec_of(flt.spec.c_str());
      double ours = 1e300;
      double one = 1e300;
      double all = 1e300;
      std::uint64_t matches = 0;
      std::uint64_t theirs = 0;
      for (int r = 0; r < reps; ++r) {
        std::atomic<bool> cancel{false};
        auto t0 = Clock::now();
        auto set = pf::run_filter(*f, spec, cancel, [](auto, auto, auto) {});
        ours = std::min(ours, ms_since(t0));
        if (!set) {
          fail(set.error());
        }
        matches = set->rows.size();
        if (kept != nullptr && !*kept) {
          *kept = std::make_shared<const pf::MatchSet>(std::move(*set));
        }
        const std::string q = "SELECT count(*) AS n FROM read_parquet(" +
                              sql_text(paths[k].string()) + ") WHERE " + flt.where;
        auto d = duckdb(work, {"SET threads=1", q, "RESET threads", q});
        one = std::min(one, d[1]["ms"].get<double>());
        all = std::min(all, d[3]["ms"].get<double>());
        theirs = count_of(d[3]);
      }
      if (theirs != matches) {
        fail(std::string(flt.label) + " on " + name + ": " + std::to_string(matches) +
             " matches, DuckDB " + std::to_string(theirs));
      }
      std::cout << "| " << flt.label << " | " << name << " | " << f->num_row_groups() << " | "
                << ours << " | " << one << " | " << all << " | " << ratio(all, ours) << " | "
                << matches << " |\n";
    }
  }
}

// The id filter's matches to CSV and to Parquet, then the whole file to Parquet.
void measure_exports(const fs::path& work, const ps::OpenFile& f, const fs::path& file,
                     const std::shared_ptr<const pf::MatchSet>& kept, int reps, bool whole_only) {
  const std::vector<Filter> filters = filters_of(f.num_rows());
  struct Export {
    const char* label;
    px::ExportFormat format;
    bool matches;
    fs::path ours;
    fs::path theirs;
  };
  const Export exports[] = {
      {"id matches to csv", px::ExportFormat::csv, true, work / "ours.csv", work / "theirs.csv"},
      {"id matches to parquet", px::ExportFormat::parquet, true, work / "ours.parquet",
       work / "theirs.parquet"},
      {"whole file to parquet", px::ExportFormat::parquet, false, work / "ours-all.parquet",
       work / "theirs-all.parquet"},
  };
  std::cout
      << "\n| export | ours ms | DuckDB COPY ms | ratio | peak RSS MiB | resident at its start MiB "
         "| ours CPU s |\n|---|---|---|---|---|---|---|\n";
  for (const auto& e : exports) {
    if (whole_only && e.matches) {
      continue;
    }
    px::ExportOptions o;
    o.format = e.format;
    o.path = e.ours.string();
    o.matchesOnly = e.matches;
    double ours = 1e300;
    double theirs = 1e300;
    double cpu = 1e300;  // the least any repetition used: a load-independent measure of the work
    std::uint64_t peak = 0;
    std::uint64_t resident = 0;  // at the start of the export holding the peak
    for (int r = 0; r < reps; ++r) {
      std::atomic<bool> cancel{false};
      reset_peak_rss();
      const std::uint64_t at_start = status_kib("VmRSS:");
      const double cpu0 = cpu_seconds();
      auto t0 = Clock::now();
      auto w = px::export_file(f, o, e.matches ? &kept->rows : nullptr, cancel, [](auto, auto) {});
      ours = std::min(ours, ms_since(t0));
      cpu = std::min(cpu, cpu_seconds() - cpu0);
      if (const std::uint64_t p = peak_rss_kib(); p > peak) {
        peak = p;
        resident = at_start;
      }
      if (!w) {
        fail(w.error());
      }
      auto d = duckdb(work, {"COPY (SELECT * FROM read_parquet(" + sql_text(file.string()) + ")" +
                             (e.matches ? " WHERE " + filters[0].where : std::string()) + ") TO " +
                             sql_text(e.theirs.string()) + " (FORMAT " +
                             (e.format == px::ExportFormat::csv ? "CSV" : "PARQUET") + ")"});
      theirs = std::min(theirs, d[0]["ms"].get<double>());
    }
    std::cout << "| " << e.label << " | " << ours << " | " << theirs << " | " << ratio(theirs, ours)
              << " | " << peak / 1024 << " | " << resident / 1024 << " | " << cpu << " |\n";
  }
}

// 512-row windows at the start, middle and end of DuckDB's file and of our export.
void measure_windows(const ps::OpenFile& f, const ps::OpenFile& ours_file, int reps) {
  const std::uint64_t n = f.num_rows();
  std::cout << "\n| window (512 rows) | DuckDB's file ms | bytes read | our export ms | bytes read "
               "| pages it needs |\n|---|---|---|---|---|---|\n";
  for (const auto& [label, start] : {std::pair{"start", std::uint64_t{0}},
                                     std::pair{"middle", n / 2}, std::pair{"end", n - 512}}) {
    std::cout << "| " << label;
    for (const ps::OpenFile* of : {&f, &ours_file}) {
      double best = 1e300;
      std::uint64_t bytes = 0;
      for (int r = 0; r < reps; ++r) {
        auto t0 = Clock::now();
        auto w = ps::read_window(*of, start, 512, {});
        best = std::min(best, ms_since(t0));
        if (!w) {
          fail(w.error());
        }
        bytes = w->bytesRead;
      }
      std::cout << " | " << best << " | " << bytes;
    }
    std::cout << " | " << pages_needed(ours_file, start, 512) << " |\n";
  }
}

// The filters on a file of two row groups (fewer than the cores): on our export the filter splits
// them at page starts into parts scanned side by side.
void measure_two_groups(const fs::path& work, int reps) {
  const std::uint64_t two_rows = std::uint64_t{2} << 20;
  const fs::path two = work / "two-groups-tag.parquet";
  if (!fs::exists(two)) {
    duckdb(work, {generate_sql(two_rows, two)});
  }
  const ps::OpenFile two_f = open_or_fail(two);
  const fs::path two_paged = work / "two-groups-tag-ours.parquet";
  export_all(two_f, two_paged);
  const ps::OpenFile two_ours = open_or_fail(two_paged);
  const fs::path two_paths[] = {two, two_paged};
  measure_filters(work, {{"DuckDB's", &two_f}, {"our export", &two_ours}}, two_paths, reps,
                  nullptr);
}

}  // namespace

int main(int argc, char** argv) {
  nebrix::bench::program = "parquet_bench";
  if (argc < 2) {
    fail("usage: parquet_bench <work folder> [GiB] [repetitions]");
  }
  const fs::path work = argv[1];
  const double gib = argc > 2 ? std::stod(argv[2]) : 1.0;
  const int reps = argc > 3 ? std::stoi(argv[3]) : 3;
  const std::string_view only = argc > 4 ? argv[4] : "";
  const bool exports_only = only == "exports" || only == "whole";
  fs::create_directories(work);
  // About 38 compressed bytes a row with these columns and ZSTD.
  const auto rows = static_cast<std::uint64_t>(gib * 1024 * 1024 * 1024 / 38);
  const fs::path file = work / ("data-tag-" + std::to_string(rows) + ".parquet");
  if (!fs::exists(file)) {
    duckdb(work, {generate_sql(rows, file)});
  }
  const ps::OpenFile f = open_or_fail(file);
  const std::uint64_t n = f.num_rows();
  if (exports_only) {
    std::atomic<bool> cancel{false};
    auto set =
        pf::run_filter(f, spec_of(filters_of(n)[0].spec.c_str()), cancel, [](auto, auto, auto) {});
    if (!set) {
      fail(set.error());
    }
    std::cout << fs::file_size(file) << " bytes, " << n << " rows, " << f.num_row_groups()
              << " row groups, best of " << reps << "\n";
    measure_exports(work, f, file, std::make_shared<const pf::MatchSet>(std::move(*set)), reps,
                    only == "whole");
    return 0;
  }
  // The same rows exported by our writer: its page index lets a window read only its pages and
  // a narrow range only the pages that may match.
  const fs::path paged = work / ("ours-" + std::to_string(rows) + ".parquet");
  export_all(f, paged);
  const ps::OpenFile ours_file = open_or_fail(paged);
  std::cout << "## Parquet files (`bench/parquet`)\n\n"
            << fs::file_size(file) << " bytes, " << n << " rows, " << f.num_row_groups()
            << " row groups (our export: " << fs::file_size(paged) << " bytes, "
            << ours_file.num_row_groups() << " row groups), best of " << reps << "\n";

  if (only != "filters") {
    measure_windows(f, ours_file, reps);
  }
  std::shared_ptr<const pf::MatchSet> kept;
  const fs::path paths[] = {file, paged};
  measure_filters(work, {{"DuckDB's", &f}, {"our export", &ours_file}}, paths, reps, &kept);
  measure_two_groups(work, reps);
  if (only == "filters") {
    return 0;
  }

  measure_exports(work, f, file, kept, reps, false);
  const std::string lo = std::to_string(n / 2 + 123);
  const std::string hi = std::to_string(n / 2 + 5123);
  const auto narrow =
      spec_of((R"({"predicates":[{"kind":"compare","column":0,"op":"gte","value":")" + lo +
               R"("},{"kind":"compare","column":0,"op":"lt","value":")" + hi + R"("}]})")
                  .c_str());
  std::cout << "\n| id in a 5,000-row range | ms | matches | window (middle) bytes read "
               "|\n|---|---|---|---|\n";
  for (const auto& [label, file_of] :
       {std::pair{"DuckDB's file", &f}, std::pair{"our export (page index)", &ours_file}}) {
    double best = 1e300;
    std::uint64_t matches = 0;
    for (int r = 0; r < reps; ++r) {
      std::atomic<bool> cancel{false};
      auto t0 = Clock::now();
      auto set = pf::run_filter(*file_of, narrow, cancel, [](auto, auto, auto) {});
      best = std::min(best, ms_since(t0));
      if (!set) {
        fail(set.error());
      }
      matches = set->rows.size();
    }
    if (matches != 5000) {
      fail(std::string(label) + ": " + std::to_string(matches) + " matches of a 5,000-row range");
    }
    auto w = ps::read_window(*file_of, n / 2, 512, {});
    if (!w) {
      fail(w.error());
    }
    std::cout << "| " << label << " | " << best << " | " << matches << " | " << w->bytesRead
              << " |\n";
  }

  std::cout << "\n| columns | parquet_open ms | per 1,000 columns |\n|---|---|---|\n";
  for (std::size_t columns : {16'000U, 32'000U, 100'000U}) {
    const fs::path wide = work / ("wide-" + std::to_string(columns) + ".parquet");
    if (!fs::exists(wide)) {
      write_wide(wide, columns);
    }
    double best = 1e300;
    for (int r = 0; r < reps; ++r) {
      auto t0 = Clock::now();
      auto o = ps::open_local(wide.string());
      if (!o) {
        fail(o.error());
      }
      auto info = ps::file_info("bench", *o, 0).to_json();
      best = std::min(best, ms_since(t0));
    }
    std::cout << "| " << columns << " | " << best << " | " << best * 1000 / columns << " |\n";
  }
  std::cout << "\nPeak resident memory: " << peak_rss_kib() / 1024 << " MiB\n";
  return 0;
}
