// One read of a Parquet file repeated, for profiles and back-to-back pairs: the id, name or tag
// filter of `parquet_bench`, or its middle or end window. Prints the fastest, median and slowest
// time. With `command`, a filter runs as the page starts it (`parquet_filter_start`, its answer
// sent on a channel), so the time includes the preview, the stored set and the answer. With
// `pause=MS` the driver sleeps that long between repetitions, as the benchmark does while DuckDB
// runs, so each one starts with cold caches and an idle core.
//
//   parquet_repeat <file> <repetitions> <id | name | tag | middle | end> [command] [pause=MS]
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "bench_util.hpp"
#include "brookvault/parquet_commands.hpp"
#include "brookvault/parquet_filter.hpp"
#include "brookvault/parquet_service.hpp"

namespace {

using namespace nebrix::bench;
namespace ps = nebrix::parquet_service;
namespace pf = nebrix::parquet_filter;

std::string spec_text(const std::string& what, std::uint64_t n) {
  if (what == "id") {
    return R"({"predicates":[{"kind":"compare","column":0,"op":"gt","value":")" +
           std::to_string(n - n / 50) + R"("}]})";
  }
  if (what == "none") {
    // Inside every row group's bounds, but no dictionary entry holds it: every coded page is
    // passed over.
    return R"({"predicates":[{"kind":"text","column":5,"op":"equals","value":"tag_1234z","caseSensitive":true}]})";
  }
  if (what == "tag") {
    return R"({"predicates":[{"kind":"text","column":5,"op":"contains","value":"tag_1234","caseSensitive":true}]})";
  }
  return R"({"predicates":[{"kind":"text","column":1,"op":"contains","value":"name_12345","caseSensitive":true}]})";
}

}  // namespace

int main(int argc, char** argv) {
  nebrix::bench::program = "parquet_repeat";
  if (argc < 4) {
    fail(
        "usage: parquet_repeat <file> <repetitions> <id | name | tag | none | middle | end> "
        "[command] "
        "[pause=MS]");
  }
  auto f = ps::open_local(argv[1]);
  if (!f) {
    fail(f.error());
  }
  const int reps = std::max(1, std::stoi(argv[2]));
  const std::string what = argv[3];
  const std::uint64_t n = f->num_rows();
  const bool window = what == "middle" || what == "end";
  auto spec = nebrix::json_io::decode<pf::FilterSpec>(nebrix::Json::parse(spec_text(what, n)));
  if (!spec) {
    fail(spec.error());
  }
  bool command = false;
  int pause_ms = 0;
  for (int a = 4; a < argc; ++a) {
    const std::string_view arg = argv[a];
    if (arg == "command") {
      command = true;
    } else if (arg.starts_with("pause=")) {
      pause_ms = std::stoi(std::string(arg.substr(6)));
    }
  }
  CommandHost host(fs::temp_directory_path(), nebrix::parquet_commands::register_commands);
  std::string id;
  if (command) {
    id = host.call("parquet_open", {{"source", {{"kind", "local"}, {"path", argv[1]}}}})["id"];
  }
  std::vector<double> times;
  std::uint64_t result = 0;  // matches, or the window's bytes read
  for (int r = 0; r < reps; ++r) {
    auto t0 = Clock::now();
    if (command && !window) {
      host.call("parquet_filter_start", {{"id", id},
                                         {"spec", nebrix::Json::parse(spec_text(what, n))},
                                         {"onEvent", "__CHANNEL__:1"}});
      result = host.call("parquet_filter_status", {{"id", id}})["matches"];
    } else if (window) {
      auto w = ps::read_window(*f, what == "middle" ? n / 2 : n - 512, 512, {});
      if (!w) {
        fail(w.error());
      }
      result = w->bytesRead;
    } else {
      std::atomic<bool> cancel{false};
      auto set = pf::run_filter(*f, *spec, cancel, [](auto, auto, auto) {});
      if (!set) {
        fail(set.error());
      }
      result = set->rows.size();
    }
    times.push_back(ms_since(t0));
    std::this_thread::sleep_for(std::chrono::milliseconds(pause_ms));
  }
  std::sort(times.begin(), times.end());
  std::printf("%s: %zu runs, fastest %.2f ms, median %.2f, slowest %.2f; %s %llu\n", what.c_str(),
              times.size(), times.front(), times[times.size() / 2], times.back(),
              window ? "bytes read" : "matches", static_cast<unsigned long long>(result));
  return 0;
}
