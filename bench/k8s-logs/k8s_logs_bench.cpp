// Log sessions against kubectl on the same fixture API server, in the same run: history load,
// live throughput and lag, memory with a million lines held and after stop, search against GNU
// grep on the text export of the same lines, 20,000-line windows, and the longest wait for the
// session map while 20 sessions start and stop. Prints a Markdown report on stdout.
//
//   k8s_logs_bench [pods, default 50] [history lines per container, default 8000]
//                  [live seconds, default 30] [live lines per second, default 50000]
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <malloc.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "app_state.hpp"
#include "brookvault/k8s_logs_buffer.hpp"
#include "brookvault/k8s_logs_commands.hpp"
#include "brookvault/k8s_logs_parse.hpp"
#include "brookvault/k8s_logs_registry.hpp"
#include "command_table.hpp"
#include "kube_fixture.hpp"

namespace {

using namespace nebrix;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Elapsed wall time from a steady_clock point, so a change to the system clock during the run
// cannot bend a duration. Lag is the exception and uses now_millis instead, because it is compared
// with timestamps carried in the log lines.
double ms_since(Clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

// Scans /proc/self/status for the resident set. A line such as "VmRSS:   204800 kB" is cut after
// its six-character key, and stol skips the blanks and stops at " kB", giving 204800. Returns 0 if
// no such line is found.
long rss_kib() {
  std::ifstream f("/proc/self/status");
  for (std::string l; std::getline(f, l);) {
    if (l.rfind("VmRSS:", 0) == 0) {
      return std::stol(l.substr(6));
    }
  }
  return 0;
}

// Wall-clock milliseconds since the epoch, the same scale as a line's tsMillis, so the two can be
// subtracted to get a lag.
std::int64_t now_millis() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Counts lines messages and the lag from each line's time to its arrival.
class Sink : public runtime::ChannelSink {
 public:
  void deliver(std::uint64_t, std::string message_json) override {
    // Parsed before the lock is taken, so a large message does not hold up the main thread while
    // it reads the counters.
    auto m = Json::parse(message_json);
    // mu guards every field below. The main thread takes it too when it resets or reads them
    // between phases.
    std::lock_guard l(mu);
    const auto type = m.value("type", "");
    if (type == "lines") {
      // One arrival time serves the whole message: lines that come in the same batch differ in lag
      // only by their own timestamps.
      const auto now = now_millis();
      for (const auto& line : m["lines"]) {
        ++lines;
        // Off during the history load, whose lines are old by design and would swamp the live
        // figures. It is switched on before session s2 starts.
        if (measure_lag) {
          lags.push_back(now - line["tsMillis"].get<std::int64_t>());
        }
      }
    } else if (type == "status" && m["state"] == "attached") {
      // Stays true until the main thread clears it, so a second session's wait needs a reset
      // first.
      attached = true;
    }
    cv.notify_all();
  }
  std::mutex mu;
  std::condition_variable cv;
  std::uint64_t lines = 0;
  bool attached = false;
  bool measure_lag = false;
  std::vector<std::int64_t> lags;
};

struct Lag {
  double p50 = 0, p99 = 0, max = 0;
};
// Takes the samples by value because sorting reorders them; the caller's vector stays as it was.
// An empty input gives all zeros instead of reading past the end.
Lag lag_of(std::vector<std::int64_t> v) {
  Lag r;
  if (v.empty()) {
    return r;
  }
  std::sort(v.begin(), v.end());
  // Integer indexes into the sorted list. With 200 samples p50 is v[100] and p99 is v[198]; with
  // one sample both are v[0], so the index stays in range for any non-empty list.
  r.p50 = static_cast<double>(v[v.size() / 2]);
  r.p99 = static_cast<double>(v[v.size() * 99 / 100]);
  r.max = static_cast<double>(v.back());
  return r;
}

// Calls the commands in-process through the same table and handler signature, with one AppState
// for all sessions and one Sink for all their messages. Sessions started through it therefore
// share the line counter, which is why one is stopped before the next is measured.
class Harness {
 public:
  explicit Harness(std::shared_ptr<Sink> sink) : sink_(std::move(sink)) {
    k8s_logs_commands::register_commands(table_);
    k8s_logs_commands::register_session_commands(table_);
  }
  // The answer as the bridge sends it: JSON text.
  std::string text(const std::string& name, const Json& args) {
    static const Headers headers;
    Call c{name, args, nullptr, headers, state_, sink_};
    // Every name used must have been registered by the constructor, as the result of find is
    // dereferenced directly. A handler that returns an error ends the whole benchmark with status
    // 1, so no report is printed from a half-failed run.
    auto r = table_.find(name)->handler(c);
    if (!r) {
      std::cerr << name << ": " << r.error() << "\n";
      std::exit(1);
    }
    // A handler may answer with ready JSON text or with a Json value. Ready text is moved out
    // without a copy, and only a Json value pays for dump, so timings through this method include
    // serialisation either way.
    if (auto* text = std::get_if<JsonText>(&*r)) {
      return std::move(text->text);
    }
    return std::get<Json>(*r).dump();
  }
  // Parses the answer as well, so anything timed around ok includes that parse. The window
  // measurement calls text instead to leave it out.
  Json ok(const std::string& name, const Json& args) { return Json::parse(text(name, args)); }
  AppState& state() { return state_; }

 private:
  std::shared_ptr<Sink> sink_;
  CommandTable table_;
  AppState state_;
};

// Gives the command's exit code, or -1 when the shell was ended by a signal or could not be run.
int sh(const std::string& cmd) {
  int st = std::system(cmd.c_str());
  return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

// Collects standard output only and ignores the exit status. That suits grep -c, which prints 0
// but exits with 1 when nothing matches.
std::string capture(const std::string& cmd) {
  std::string out;
  if (FILE* p = ::popen(cmd.c_str(), "r")) {
    char buf[4096];
    std::size_t n = 0;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) {
      out.append(buf, n);
    }
    ::pclose(p);
  }
  return out;
}

// kubectl logs -f for `seconds`: lines read and their lag (the timestamp after the prefix).
// kubectl runs as our own child (exec'd by sh, so the pid is kubectl's) and is ended by its pid.
std::pair<std::uint64_t, Lag> kubectl_follow(const std::string& kubectl, int seconds) {
  int fds[2];
  if (::pipe(fds) != 0) {
    return {};
  }
  pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(fds[1], 1);
    ::close(fds[0]);
    ::close(fds[1]);
    // --since=1s keeps old history out of the count, so what is read is close to the live stream
    // alone.
    std::string cmd = kubectl + " -f --since=1s 2>/dev/null";
    // The 13 characters of " kubectl logs" are replaced so that sh execs kubectl in place. Without
    // exec, pid could belong to the shell, and the SIGTERM would end the shell while kubectl kept
    // the pipe open and the read loop waiting.
    cmd.replace(cmd.find(" kubectl logs"), 13, " exec kubectl logs");
    ::execl("/bin/sh", "sh", "-c", cmd.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(fds[1]);
  // The parent has closed its copy of the write end by now. If it had not, fgets would never see
  // end of file after kubectl exits.
  FILE* p = ::fdopen(fds[0], "r");
  std::vector<std::int64_t> lags;
  std::uint64_t n = 0;
  // The read loop blocks in fgets, so a second thread ends kubectl after the given time. Its exit
  // closes the pipe, and that ends the loop.
  std::thread stopper([pid, seconds] {
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    ::kill(pid, SIGTERM);
  });
  char buf[8192];
  while (std::fgets(buf, sizeof buf, p) != nullptr) {
    ++n;
    std::string_view l(buf);
    // With --prefix and --timestamps a line looks like "[pod/bench-00/app] 2024-01-01T00:00:00.5Z
    // text". The split after "] " leaves the timestamp first, and the next blank ends it. Lines
    // without the prefix, or with a time that does not parse, count in n but give no lag sample.
    auto sp = l.find("] ");
    if (sp != std::string_view::npos) {
      auto rest = l.substr(sp + 2);
      auto ts = rest.substr(0, rest.find(' '));
      if (auto ns = k8s_logs_service::parse_rfc3339_nanos(ts)) {
        // The division binds first: nanoseconds become milliseconds, then are taken from the
        // current wall time.
        lags.push_back(now_millis() - *ns / 1'000'000);
      }
    }
  }
  // Joined before waitpid on purpose. Until the child is reaped its pid cannot be reused, so the
  // stopper's kill cannot reach another process.
  stopper.join();
  std::fclose(p);
  int st = 0;
  ::waitpid(pid, &st, 0);
  return {n, lag_of(std::move(lags))};
}

}  // namespace

// Runs the phases in a fixed order on one fixture: history load, search and windows on session s1,
// its stop and memory release, live streaming with s2 and then kubectl, and last the session map
// probe. Later phases rely on earlier sessions being stopped, and the table is printed only once
// every figure is in.
int main(int argc, char** argv) {
  const int pods = argc > 1 ? std::atoi(argv[1]) : 50;
  const int history = argc > 2 ? std::atoi(argv[2]) : 8000;
  const int live_seconds = argc > 3 ? std::atoi(argv[3]) : 30;
  const double rate = argc > 4 ? std::atof(argv[4]) : 50000;
  // Must equal the number of container names in the loop below, since the stream count and the
  // expected line total are computed from it.
  const int containers = 3;
  const int streams = pods * containers;
  ::setenv("SHELL", "/bin/true", 1);

  Json objects = Json::array();
  std::vector<std::string> keys;
  // Names run bench-00, bench-01 and so on. The map probe at the end selects bench-00 by name, so
  // at least one pod has to exist.
  for (int i = 0; i < pods; ++i) {
    std::string name = fmt::format("bench-{:02}", i);
    Json cs = Json::array();
    Json st = Json::array();
    for (const char* c : {"app", "side", "proxy"}) {
      cs.push_back({{"name", c}});
      st.push_back({{"name", c},
                    {"restartCount", 0},
                    {"started", true},
                    {"state", {{"running", Json::object()}}}});
      // Keys have the form namespace/pod/container, such as "default/bench-00/app". They tell the
      // fixture which streams to fill, so they have to match the pod objects built here.
      keys.push_back("default/" + name + "/" + c);
    }
    objects.push_back(
        {{"kind", "Pod"},
         {"metadata", {{"name", name}, {"namespace", "default"}, {"labels", {{"app", "bench"}}}}},
         {"spec", {{"containers", cs}}},
         {"status", {{"phase", "Running"}, {"containerStatuses", st}}}});
  }
  testing::KubeFixture fx({{"tokens", {{"tok", "admin"}}}, {"objects", objects}}, {},
                          {"--lifetime", "1800"});
  auto kc =
      fx.write_kubeconfig("- name: admin\n  user:\n    token: tok\n", {{"fx", "admin"}}, "fx");
  // kubectl refuses to follow more than five streams at once by default, so the limit is raised to
  // the number of containers.
  const std::string kubectl = fmt::format(
      "KUBECONFIG='{}' kubectl logs -l app=bench --all-containers --prefix "
      "--timestamps --max-log-requests={}",
      kc.string(), streams);
  // Live lines run long enough for a session's history phase (at most 15 s) to end first.
  auto synth = [&](double delay) {
    fx.control("synth", {{"keys", keys},
                         {"history", history},
                         {"rate", rate / streams},
                         {"duration", live_seconds + 25},
                         {"live_delay", delay}});
  };
  synth(36000);  // history only, for now
  const double total_lines = static_cast<double>(history) * streams;

  std::cout << fmt::format(
      "# Log sessions against kubectl\n\n{} containers ({} pods x 3), {} "
      "history lines, then {} lines/s for {} s.\n\n",
      streams, pods, static_cast<long>(total_lines), rate, live_seconds);

  // History: kubectl without -f, to /dev/null.
  auto t0 = Clock::now();
  sh(kubectl + " >/dev/null 2>&1");
  const double kubectl_history = ms_since(t0);

  // The test keeps its own shared reference to the sink, so it can wait on it and read it while
  // the harness hands the same object to every session.
  auto sink = std::make_shared<Sink>();
  Harness h(sink);
  // Baseline taken after the harness exists and before any session starts, so the later
  // differences count what the session adds.
  const long rss_start = rss_kib();
  Json conn = {{"kind", "kubeconfig"}, {"context", "fx"}, {"path", kc.string()}};
  // Builds the default options, then lets extra overwrite or add keys. The probe sessions, for
  // example, replace the label selector with a single pod and add tailLines.
  auto start = [&](const std::string& id, const Json& extra) {
    Json o = {{"sessionId", id},
              {"connection", conn},
              {"namespace", "default"},
              {"selector", {{"kind", "labels"}, {"selector", "app=bench"}}}};
    for (const auto& [k, v] : extra.items()) {
      o[k] = v;
    }
    h.ok("k8s_logs_start", {{"options", o}, {"onEvent", "__CHANNEL__:1"}});
  };
  t0 = Clock::now();
  start("s1", Json::object());
  {
    std::unique_lock l(sink->mu);
    // wait_for releases mu while it sleeps, which lets deliver in to set attached.
    sink->cv.wait_for(l, 600s, [&] { return sink->attached; });
  }
  const double ours_history_loaded = ms_since(t0);
  std::uint64_t total = 0;
  // Being attached does not mean that every line is in. With the defaults there are 8,000 x 150 =
  // 1,200,000 lines, while the history phase ends at 1,000,000, so the session's total is polled
  // until the rest has been committed. The limit of ten minutes counts from the same t0.
  while (ms_since(t0) < 600'000) {
    total = h.ok("k8s_logs_stats", {{"sessionId", "s1"}})["total"].get<std::uint64_t>();
    if (static_cast<double>(total) >= total_lines) {
      break;
    }
    std::this_thread::sleep_for(20ms);
  }
  const double ours_history_all = ms_since(t0);
  const auto stats = h.ok("k8s_logs_stats", {{"sessionId", "s1"}});
  // Read while s1 still holds its lines; this is the figure for memory per held line.
  const long rss_held = rss_kib();

  // Search against grep on the text export of the same lines.
  auto dir = fx.dir();
  auto text = (dir / "export.log").string();
  h.ok("k8s_logs_export", {{"sessionId", "s1"},
                           {"filePath", text},
                           {"jsonLines", false},
                           {"sinceMillis", nullptr},
                           {"untilMillis", nullptr}});
  // Size of the same lines as plain text, the yardstick for the memory row.
  const auto text_bytes = std::filesystem::file_size(text);
  struct SearchCase {
    const char* name;
    std::string pattern;
    bool regex;
    bool case_sensitive;
    std::string grep;
  };
  // Each row pairs a query with the grep command that should count the same lines. In the regular
  // expression the closing blank matters: item=4123 followed by a blank matches, while item=41234
  // does not.
  std::vector<SearchCase> searches = {
      {"substring, case-sensitive", "slow call", false, true, "grep -c -F 'slow call'"},
      {"substring, case-insensitive", "SLOW CALL", false, false, "grep -c -F -i 'SLOW CALL'"},
      {"regular expression", R"(item=4[0-9]{3} )", true, true, "grep -c -E 'item=4[0-9]{3} '"},
  };
  std::string search_rows;
  for (const auto& s : searches) {
    // The best of three rounds is kept, which drops one-off delays such as a cold cache. Starting
    // at 1e18 lets the first round always replace it.
    double best = 1e18;
    std::uint64_t matches = 0;
    for (int r = 0; r < 3; ++r) {
      auto t = Clock::now();
      auto res = h.ok("k8s_logs_search", {{"query",
                                           {{"sessionId", "s1"},
                                            {"pattern", s.pattern},
                                            {"regex", s.regex},
                                            {"caseSensitive", s.case_sensitive},
                                            {"limit", 1000}}}});
      best = std::min(best, ms_since(t));
      matches = res["totalMatches"].get<std::uint64_t>();
    }
    double grep_best = 1e18;
    std::string grep_count;
    for (int r = 0; r < 3; ++r) {
      auto t = Clock::now();
      // The locale is fixed because grep's speed and case folding depend on it.
      grep_count = capture("LC_ALL=C.UTF-8 " + s.grep + " '" + text + "'");
      grep_best = std::min(grep_best, ms_since(t));
    }
    // grep's count ends in a newline, which is cut off so the table row stays on one line. Both
    // match counts are printed side by side, so a difference between the two searches shows up in
    // the report.
    search_rows +=
        fmt::format("| {} | {:.0f} ms | {:.0f} ms | {:.2f} | {} / {} |\n", s.name, best, grep_best,
                    best / grep_best, matches, grep_count.substr(0, grep_count.find('\n')));
  }

  // Windows of 20,000 lines at the start, the middle and the end.
  auto first =
      h.ok("k8s_logs_window", {{"query", {{"sessionId", "s1"}, {"beforeSeq", 0}, {"limit", 1}}}});
  const auto retained = stats["retained"].get<std::uint64_t>();
  const auto newest = stats["total"].get<std::uint64_t>() - 1;
  // Sequence numbers start at 0, so the newest is total - 1. If 1,200,000 lines were seen and
  // 1,000,000 are retained, newest is 1,199,999 and oldest is 200,000; the start window then asks
  // for lines before 220,000.
  const auto oldest = newest + 1 - retained;
  std::vector<std::pair<const char*, Json>> windows = {
      {"start", {{"sessionId", "s1"}, {"beforeSeq", oldest + 20'000}, {"limit", 20'000}}},
      {"middle", {{"sessionId", "s1"}, {"afterSeq", oldest + retained / 2}, {"limit", 20'000}}},
      {"end", {{"sessionId", "s1"}, {"limit", 20'000}}},
  };
  std::string window_cells;
  // More rounds (NEBRIX_BENCH_WINDOW_ROUNDS) for a profile of the windows alone.
  const char* rounds_env = std::getenv("NEBRIX_BENCH_WINDOW_ROUNDS");
  // A value that is not a number reads as 0 and is raised to 1, so the loop below always runs and
  // best is always set.
  const int rounds = rounds_env != nullptr ? std::max(1, std::atoi(rounds_env)) : 5;
  if (rounds_env != nullptr) {
    // Goes to stderr so the Markdown on stdout stays intact.
    std::cerr << "windows: " << rounds << " rounds from here" << std::endl;
  }
  for (const auto& [name, q] : windows) {
    double best = 1e18;
    for (int r = 0; r < rounds; ++r) {
      auto t = Clock::now();
      // Only this call is timed. The parse in the first round comes after best has been updated.
      auto text = h.text("k8s_logs_window", {{"query", q}});
      best = std::min(best, ms_since(t));
      if (r == 0) {
        auto page = Json::parse(text);
        // Checks that the time is for a full window. A short one is reported on stderr but does
        // not stop the run, as happens with fewer than 20,000 lines in all.
        if (page["lines"].size() != 20'000) {
          std::cerr << "window " << name << " holds " << page["lines"].size() << " lines\n";
        }
      }
    }
    window_cells += fmt::format("{}{:.1f}", window_cells.empty() ? "" : " / ", best);
  }
  (void)first;

  // Stop: the buffer goes to the reclaim thread.
  const auto freed_before = k8s_logs_service::reclaim::counts().freed;
  h.ok("k8s_logs_stop", {{"sessionId", "s1"}});
  // Waits up to 500 x 10 ms, five seconds, for the freed counter to move.
  for (int i = 0; i < 500 && k8s_logs_service::reclaim::counts().freed == freed_before; ++i) {
    std::this_thread::sleep_for(10ms);
  }
  std::this_thread::sleep_for(200ms);
  const long rss_stopped = rss_kib();
  // Freed memory can stay in the allocator's own lists. Reading the resident size before and after
  // malloc_trim shows how much of the remainder was only that.
  malloc_trim(0);
  const long rss_trimmed = rss_kib();

  // Live: ours, then kubectl -f, each for the live seconds on freshly generated lines.
  synth(1.0);
  {
    // Clears what s1 left behind. With attached still true, the wait for s2 would return at once.
    std::lock_guard l(sink->mu);
    sink->lines = 0;
    sink->attached = false;
    sink->measure_lag = true;
  }
  start("s2", {{"sinceSeconds", 1}});
  {
    std::unique_lock l(sink->mu);
    sink->cv.wait_for(l, 30s, [&] { return sink->attached; });
  }
  std::this_thread::sleep_for(1s);
  std::uint64_t before = 0;
  {
    // Everything up to here is warm-up. Its line count is remembered for subtraction and its lag
    // samples are thrown away, so only the steady stream is measured.
    std::lock_guard l(sink->mu);
    before = sink->lines;
    sink->lags.clear();
  }
  auto live0 = Clock::now();
  std::this_thread::sleep_for(std::chrono::seconds(live_seconds));
  double ours_live_rate = 0;
  Lag ours_lag;
  {
    std::lock_guard l(sink->mu);
    // Divides by the time that really passed and not by live_seconds, since the sleep and the lock
    // can both overrun.
    ours_live_rate = static_cast<double>(sink->lines - before) / (ms_since(live0) / 1000.0);
    ours_lag = lag_of(sink->lags);
  }
  // Stopped before kubectl's turn so the two never compete for the fixture or the processor.
  h.ok("k8s_logs_stop", {{"sessionId", "s2"}});
  synth(1.0);
  auto k0 = Clock::now();
  auto [klines, klag] = kubectl_follow(kubectl, live_seconds);
  const double kubectl_live_rate = static_cast<double>(klines) / (ms_since(k0) / 1000.0);

  // The longest wait for the session map while 20 sessions start and stop.
  std::atomic<bool> probing{true};
  double longest_wait_us = 0;
  // Takes and releases the map's mutex about every 50 microseconds and keeps the longest time that
  // took. longest_wait_us needs no lock: only this thread writes it, and main reads it after the
  // join.
  std::thread probe([&] {
    while (probing) {
      auto t = Clock::now();
      {
        std::lock_guard l(h.state().log_sessions.mu);
      }
      longest_wait_us = std::max(
          longest_wait_us, std::chrono::duration<double, std::micro>(Clock::now() - t).count());
      std::this_thread::sleep_for(50us);
    }
  });
  // The ids m0 to m19 are used again in each round, which works because all twenty are stopped
  // before the next round starts.
  for (int round = 0; round < 3; ++round) {
    for (int i = 0; i < 20; ++i) {
      start(fmt::format("m{}", i),
            {{"selector", {{"kind", "pod"}, {"name", "bench-00"}}}, {"tailLines", 10}});
    }
    std::this_thread::sleep_for(500ms);
    for (int i = 0; i < 20; ++i) {
      h.ok("k8s_logs_stop", {{"sessionId", fmt::format("m{}", i)}});
    }
  }
  probing = false;
  probe.join();

  const double held_kib = static_cast<double>(rss_held - rss_start);
  std::cout << "| measure | ours | kubectl / grep | ratio (ours / peer) |\n|---|---|---|---|\n";
  std::cout << fmt::format(
      "| history load, start to \"History loaded\" (the phase ends at {} lines) | {:.0f} ms | "
      "{:.0f} ms | {:.2f} |\n",
      std::min<double>(total_lines, 1'000'000), ours_history_loaded, kubectl_history,
      ours_history_loaded / kubectl_history);
  std::cout << fmt::format(
      "| all {:.0f} history lines committed | {:.0f} ms | {:.0f} ms | {:.2f} |\n", total_lines,
      ours_history_all, kubectl_history, ours_history_all / kubectl_history);
  // Throughput is better when higher, so this ratio is turned round to keep a value below 1 in our
  // favour: 40,000 lines/s for kubectl against our 50,000 gives 0.80.
  std::cout << fmt::format(
      "| live throughput | {:.0f} lines/s | {:.0f} lines/s | {:.2f} (peer / "
      "ours) |\n",
      ours_live_rate, kubectl_live_rate, kubectl_live_rate / ours_live_rate);
  std::cout << fmt::format(
      "| lag, line time to arrival, p50 / p99 / max | {:.0f} / {:.0f} / "
      "{:.0f} ms | {:.0f} / {:.0f} / {:.0f} ms | |\n",
      ours_lag.p50, ours_lag.p99, ours_lag.max, klag.p50, klag.p99, klag.max);
  // Worked example: 204,800 KiB held for 1,000,000 lines is 200 MiB, or about 210 bytes a line.
  // The last column compares the same bytes with the exported text.
  std::cout << fmt::format(
      "| resident memory for {} held lines | {:.0f} MiB ({:.0f} bytes/line) "
      "| text {:.0f} MiB ({:.0f} bytes/line) | {:.2f} |\n",
      retained, held_kib / 1024, held_kib * 1024 / retained,
      static_cast<double>(text_bytes) / 1048576, static_cast<double>(text_bytes) / retained,
      held_kib * 1024 / static_cast<double>(text_bytes));
  std::cout << fmt::format(
      "| resident memory after stop and reclaim (then malloc_trim) | {:.0f} / "
      "{:.0f} MiB above start | | |\n",
      static_cast<double>(rss_stopped - rss_start) / 1024,
      static_cast<double>(rss_trimmed - rss_start) / 1024);
  std::cout << fmt::format(
      "| 20,000-line window as the JSON text the page reads, start / middle / end | {} ms | | "
      "|\n",
      window_cells);
  std::cout << fmt::format(
      "| longest wait for the session map, 20 sessions started and stopped "
      "3 times | {:.0f} us | | |\n\n",
      longest_wait_us);
  std::cout << "| search over the held lines | ours | grep -c | ratio | matches (ours / grep) "
               "|\n|---|---|---|---|---|\n"
            << search_rows;
  return 0;
}
