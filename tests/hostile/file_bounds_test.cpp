// Hostile files against the built binary: a window over huge JSON Lines lines holds one line at a
// time, and a save the process is told to end in the middle of leaves no temporary behind. The
// open, filters and exports over huge lines with many workers, in a child process of their own.
#include <atomic>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sys/wait.h>
#include <unistd.h>

#include "bridge_session.hpp"
#include "brookvault/jsonl_export.hpp"
#include "brookvault/jsonl_filter.hpp"
#include "brookvault/jsonl_index.hpp"
#include "brookvault/jsonl_service.hpp"
#include "brookvault/line_budget.hpp"

namespace nebrix::testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

json ok(const BridgeSession& b, const std::string& name, const json& args, long timeout = 120) {
  auto a = b.call(name, args.dump(), timeout);
  EXPECT_EQ(a.status, 200) << name << ": " << b.text_of(a);
  return a.status == 200 ? json::parse(a.body) : json();
}

TEST(FileBounds, AWindowOverHugeLinesHoldsOneLineAtATime) {
  BridgeSession b;
  ASSERT_TRUE(b.started()) << b.stderr_text();
  // 40 lines of 63 MiB each, holes on disk: an object start, then NUL bytes, then a line feed.
  constexpr long line_bytes = 63L << 20;
  constexpr int lines = 40;
  const fs::path path = fs::path(b.home()) / "sparse.jsonl";
  {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    const std::string first = "{\"a\":\"small\"}\n";
    ASSERT_EQ(::write(fd, first.data(), first.size()), static_cast<ssize_t>(first.size()));
    off_t at = static_cast<off_t>(first.size());
    for (int i = 0; i < lines; ++i) {
      ASSERT_EQ(::pwrite(fd, "{\"a\":\"", 6, at), 6);
      ASSERT_EQ(::pwrite(fd, "\n", 1, at + line_bytes - 1), 1);
      at += line_bytes;
    }
    ::close(fd);
  }
  // Indexing reads all 2.5 GiB; a busy machine may take minutes.
  auto info = ok(b, "jsonl_open", {{"source", {{"kind", "local"}, {"path", path.string()}}}}, 300);
  ASSERT_EQ(info["numLines"], lines + 1);
  // The peak from here on: the window's alone.
  {
    std::ofstream("/proc/" + std::to_string(b.pid()) + "/clear_refs") << "5";
  }
  const long before = status_kib(b.pid(), "VmRSS");
  auto w =
      ok(b, "jsonl_read_window",
         {{"id", info["id"]}, {"start", 0}, {"limit", 100}, {"columns", json::array({0})}}, 300);
  const long peak = status_kib(b.pid(), "VmHWM");
  ::testing::Test::RecordProperty("window_peak_kib", std::to_string(peak - before));
  ASSERT_EQ(w["len"], lines + 1);
  EXPECT_EQ(w["columns"][0]["values"][0], "small");
  std::vector<int> bad;
  for (int i = 1; i <= lines; ++i) {
    bad.push_back(i);
  }
  EXPECT_EQ(w["badRows"], json(bad));
  // Every line whole at once would be 2.5 GiB; one at a time (its text, the parser's padded
  // copy, what the sanitizer keeps of freed blocks) stays far below.
  EXPECT_LT(peak - before, 1024L * 1024) << "peak " << peak << " KiB, before " << before << " KiB";
}

// 40 runs of 4,095 short objects, each run ended by a line of 63 MiB on holes: an object start,
// NUL bytes, a line feed. The long lines are bad lines, read and parsed all the same.
void write_sparse_runs(const fs::path& path, int runs, long long_bytes) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ASSERT_GE(fd, 0);
  off_t at = 0;
  int id = 0;
  for (int r = 0; r < runs; ++r) {
    std::string run;
    for (int i = 0; i < 4095; ++i) {
      run += "{\"id\":" + std::to_string(id++) + ",\"k\":\"x\"}\n";
    }
    const std::string opening = "{\"id\":-1,\"pad\":\"";
    run += opening;
    ASSERT_EQ(::pwrite(fd, run.data(), run.size(), at), static_cast<ssize_t>(run.size()));
    at += static_cast<off_t>(run.size() - opening.size()) + long_bytes;
    ASSERT_EQ(::pwrite(fd, "\n", 1, at - 1), 1);
  }
  ::close(fd);
}

// Runs `body` in a forked child, which answers one line of JSON through a pipe; the child's
// peak resident set above what it held when it started is its "peak_kib".
json in_child(const std::function<json()>& body) {
  int pipe_fds[2];
  if (::pipe(pipe_fds) != 0) {
    return json();
  }
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(pipe_fds[0]);
    {
      std::ofstream("/proc/self/clear_refs") << "5";
    }
    const long before = status_kib(::getpid(), "VmHWM");
    json out = body();
    out["peak_kib"] = status_kib(::getpid(), "VmHWM") - before;
    const std::string text = out.dump() + "\n";
    (void)!::write(pipe_fds[1], text.data(), text.size());
    ::_exit(0);
  }
  ::close(pipe_fds[1]);
  std::string text;
  char buf[4096];
  for (ssize_t n = 0; (n = ::read(pipe_fds[0], buf, sizeof buf)) > 0;) {
    text.append(buf, static_cast<std::size_t>(n));
  }
  ::close(pipe_fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child status " << status;
  return json::parse(text, nullptr, false);
}

TEST(FileBounds, HugeLinesOnManyWorkersStayWithinTheLineBudget_Issue42) {
  const fs::path dir = fs::temp_directory_path() / ("nebrix-huge-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const fs::path path = dir / "sparse.jsonl";
  constexpr int runs = 40;
  write_sparse_runs(path, runs, 63L << 20);
  constexpr unsigned workers = 64;  // more than this machine's cores
  auto got = in_child([&] {
    json out;
    jsonl_service::OpenFile file;
    file.path = path;
    jsonl_index::ScanProgress scan;
    auto index = jsonl_index::build(path, scan, workers);
    if (!index) {
      return json{{"error", index.error()}};
    }
    file.index = std::move(*index);
    auto inferred = jsonl_service::infer_columns(path, file.index, 2, file.edits);
    if (!inferred) {
      return json{{"error", inferred.error()}};
    }
    file.columns = std::move(inferred->columns);
    out["lines"] = file.index.num_lines;
    for (const auto& c : file.columns) {
      out["columns"].push_back(c.name);
    }
    // Every line parsed (no literal to search for), then only the bad lines.
    jsonl_filter::FilterSpec numeric;
    numeric.predicates.push_back({});
    numeric.predicates[0].kind = jsonl_filter::PredicateKind::compare;
    numeric.predicates[0].column = 0;
    numeric.predicates[0].compare_op = jsonl_filter::CompareOp::gte;
    numeric.predicates[0].value = "0";
    jsonl_filter::FilterSpec bad;
    bad.badLinesOnly = true;
    for (const auto& [name, spec] : {std::pair{"numeric", &numeric}, std::pair{"bad", &bad}}) {
      jsonl_filter::FilterProgress progress;
      auto r = jsonl_filter::run(file, *spec, progress, workers);
      if (!r) {
        return json{{"error", r.error()}};
      }
      out[name] = r->matches.cardinality();
      if (std::string_view(name) == "numeric") {
        file.matches = std::move(r->matches);
      }
    }
    // Every line, so that each batch of the export meets a long one.
    jsonl_export::ExportOptions options;
    options.format = jsonl_export::ExportFormat::csv;
    options.header = true;
    options.path = (dir / "all.csv").string();
    const std::atomic<bool> cancel{false};
    auto exported = jsonl_export::run(file, options, cancel, runtime::Channel{}, workers);
    if (!exported) {
      return json{{"error", exported.error()}};
    }
    out["exported"] = exported->rows_written;
    out["budget_peak"] = line_budget::shared().peak();
    return out;
  });
  ASSERT_FALSE(got.is_discarded());
  ASSERT_FALSE(got.contains("error")) << got["error"];
  const std::uint64_t short_lines = runs * 4095;
  EXPECT_EQ(got["lines"], runs * 4096);
  EXPECT_EQ(got["columns"], json({"id", "k"}));
  EXPECT_EQ(got["numeric"], short_lines);
  EXPECT_EQ(got["bad"], runs);
  EXPECT_EQ(got["exported"], short_lines);
  std::ifstream csv(dir / "all.csv");
  std::string line;
  std::vector<std::string> seen;
  std::uint64_t rows = 0;
  while (std::getline(csv, line)) {
    if (rows < 3) {
      seen.push_back(line);
    }
    ++rows;
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"id,k", "0,x", "1,x"}));
  EXPECT_EQ(rows, short_lines + 1);
  // A long line's charge is past the whole budget, so each went alone.
  EXPECT_LE(got["budget_peak"].get<std::uint64_t>(),
            std::max(line_budget::shared_bytes,
                     line_budget::charge_of(63L << 20, line_budget::Parse::whole_tree)));
  ::testing::Test::RecordProperty("peak_kib", std::to_string(got["peak_kib"].get<long>()));
  // 64 workers with a line each would hold 4 GiB and more; the budget keeps it to one line, its
  // copy and parse, and what the sanitizer keeps of freed blocks.
  EXPECT_LT(got["peak_kib"].get<long>(), 512L * 1024) << got.dump();
  fs::remove_all(dir);
}

TEST(FileBounds, SigtermDuringASaveLeavesNoTemporary) {
  BridgeSession b;
  ASSERT_TRUE(b.started()) << b.stderr_text();
  const fs::path dir = fs::path(b.home()) / "work";
  fs::create_directories(dir);
  const fs::path path = dir / "big.csv";
  {
    std::ofstream out(path, std::ios::binary);
    std::string block;
    for (int i = 0; i < 4096; ++i) {
      block += "row" + std::to_string(i) + ",some text that makes the file long enough,42\n";
    }
    out << "h1,h2,h3\n";
    while (out.tellp() < (64L << 20)) {
      out << block;
    }
  }
  const auto size = fs::file_size(path);
  auto info = ok(b, "csv_open", {{"source", {{"kind", "local"}, {"path", path.string()}}}});
  ok(b, "csv_set_cell", {{"id", info["id"]}, {"row", 0}, {"column", 0}, {"value", "edited"}});
  // The save runs in its own call; the test waits until its temporary shows, then ends the
  // process.
  std::thread save([&] {
    (void)b.call("csv_save", json({{"id", info["id"]}, {"onEvent", "__CHANNEL__:1"}}).dump(), 300);
  });
  auto temporary = [&] {
    for (const auto& e : fs::directory_iterator(dir)) {
      if (e.path().filename().string().starts_with(".big.csv.tmp-")) {
        return true;
      }
    }
    return false;
  };
  bool seen = false;
  for (int i = 0; i < 600000 && !seen; ++i) {
    seen = temporary();
  }
  ASSERT_TRUE(seen) << "the save never wrote a temporary";
  ASSERT_EQ(::kill(b.pid(), SIGTERM), 0);
  EXPECT_EQ(b.wait_exit(60000), 128 + SIGTERM);
  save.join();
  EXPECT_FALSE(temporary());
  EXPECT_EQ(fs::file_size(path), size);
}

}  // namespace
}  // namespace nebrix::testing
