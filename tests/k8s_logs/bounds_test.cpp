// Hostile logs against the fixture API server: a line far past the cap, lines whose text passes
// the byte budget. Each case runs in a child process of its own (this binary again, with a small
// sanitizer quarantine), which asserts the answers and its own peak memory.
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "app_state.hpp"
#include "brookvault/k8s_logs_buffer.hpp"
#include "brookvault/k8s_logs_commands.hpp"
#include "brookvault/k8s_logs_registry.hpp"
#include "brookvault/k8s_logs_streams.hpp"
#include "command_table.hpp"
#include "kube_fixture.hpp"
#include "reply_json.hpp"

namespace nebrix {
namespace {

using namespace std::chrono_literals;
using k8s_logs_service::cut_marker;
using testing::KubeFixture;

constexpr const char* case_variable = "NEBRIX_LOG_BOUNDS_CASE";

long status_kib(const char* key) {
  std::ifstream f("/proc/self/status");
  for (std::string l; std::getline(f, l);) {
    if (l.rfind(key, 0) == 0) {
      return std::stol(l.substr(std::string(key).size()));
    }
  }
  return 0;
}

// Keeps nothing but the count of sessions that have attached: the messages themselves would
// measure the sink.
class CountingSink : public runtime::ChannelSink {
 public:
  void deliver(std::uint64_t, std::string message_json) override {
    if (message_json.find(R"("state":"attached")") != std::string::npos) {
      std::lock_guard l(mu_);
      ++attached_;
      cv_.notify_all();
    }
  }
  bool wait_attached(int n) {
    std::unique_lock l(mu_);
    return cv_.wait_for(l, 120s, [&] { return attached_ >= n; });
  }

 private:
  std::mutex mu_;  // guards attached_
  std::condition_variable cv_;
  int attached_ = 0;
};

struct Case {
  const char* name;
  int lines;
  std::size_t bytes;  // per line, after the timestamp
  bool newline;       // after the last line
  bool cut;           // every line is past the cap
  int idle_sessions;  // other sessions sharing the budgets
  long peak_mib;      // bound on the growth of the child's VmHWM
};

// 20 MiB of slack covers the fixture client, the threads and the sanitizer's own tables. The
// window answer is JSON text, which this test also parses into a value beside it (the page
// does that in its own process): as much again as the 3 MiB of lines, and slack.
const Case cases[] = {
    {"huge_line_without_feed", 1, 200u << 20, false, true, 0, 20 + 4},
    {"long_lines_then_more", 3, 3u << 20, true, true, 0, 20 + 8 + 6},
    {"lines_just_under_the_cap", 3, (1u << 20) - 64, true, false, 0, 20 + 8 + 6},
    // With 16 sessions each keeps the 16 MiB floor; 96 MiB of 8 KiB lines pass it and the oldest
    // go. The peak: 2x the 16 MiB kept, 16 MiB waiting in the inbox, the catch-up message of at
    // most 16 MiB of text as JSON and as text, and the sanitizer's redzones: not the 96 MiB read.
    {"lines_past_the_byte_budget", 12'000, 8u << 10, true, false, 15, 160},
};

const Case* case_named(const std::string& name) {
  for (const auto& c : cases) {
    if (name == c.name) {
      return &c;
    }
  }
  return nullptr;
}

Json pod(const std::string& name) {
  return {{"kind", "Pod"},
          {"metadata", {{"name", name}, {"namespace", "default"}}},
          {"spec", {{"containers", Json::array({{{"name", "app"}}})}}},
          {"status",
           {{"phase", "Running"},
            {"containerStatuses", Json::array({{{"name", "app"},
                                                {"restartCount", 0},
                                                {"started", true},
                                                {"state", {{"running", Json::object()}}}}})}}}};
}

// The child's body: runs only when the parent names a case.
TEST(LogBoundsChild, Run) {
  const char* name = std::getenv(case_variable);
  if (name == nullptr) {
    GTEST_SKIP() << "run by LogBounds.HostileLogsStayWithinTheirBounds";
  }
  const Case* c = case_named(name);
  ASSERT_NE(c, nullptr);
  ::setenv("SHELL", "/bin/true", 1);
  KubeFixture fx(
      Json{{"tokens", {{"tok", "admin"}}}, {"objects", Json::array({pod("big"), pod("quiet")})}});
  fx.control("bulk", {{"key", "default/big/app"},
                      {"lines", c->lines},
                      {"bytes", c->bytes},
                      {"newline", c->newline}});
  auto kc =
      fx.write_kubeconfig("- name: admin\n  user:\n    token: tok\n", {{"fx", "admin"}}, "fx");
  CommandTable table;
  k8s_logs_commands::register_commands(table);
  k8s_logs_commands::register_session_commands(table);
  AppState state;
  auto sink = std::make_shared<CountingSink>();
  auto call = [&](const std::string& command, const Json& args) {
    static const Headers headers;
    Call one{command, args, nullptr, headers, state, sink};
    auto r = table.find(command)->handler(one);
    EXPECT_TRUE(r.has_value()) << command << ": " << (r ? "" : r.error());
    return r ? testing::reply_json(std::move(*r)) : Json();
  };
  for (int i = 0; i < c->idle_sessions; ++i) {
    call("k8s_logs_start",
         {{"options",
           {{"sessionId", "idle-" + std::to_string(i)},
            {"connection", {{"kind", "kubeconfig"}, {"context", "fx"}, {"path", kc.string()}}},
            {"namespace", "default"},
            {"selector", {{"kind", "pod"}, {"name", "quiet"}}}}},
          {"onEvent", "__CHANNEL__:2"}});
  }
  // The idle sessions' threads and clients are in place before the peak is taken.
  ASSERT_TRUE(sink->wait_attached(c->idle_sessions));
  const long base = status_kib("VmHWM:");
  const std::uint64_t budget = k8s_logs_service::byte_share(c->idle_sessions + 1);
  call("k8s_logs_start",
       {{"options",
         {{"sessionId", "s"},
          {"connection", {{"kind", "kubeconfig"}, {"context", "fx"}, {"path", kc.string()}}},
          {"namespace", "default"},
          {"selector", {{"kind", "pod"}, {"name", "big"}}},
          {"follow", false}}},
        {"onEvent", "__CHANNEL__:1"}});
  // Waits for the condition while lines keep arriving (a loaded machine streams slowly); only
  // a stream that stops short for two minutes ends the wait.
  Json stats;
  auto last_move = std::chrono::steady_clock::now();
  for (int seen = -1;;) {
    stats = call("k8s_logs_stats", {{"sessionId", "s"}});
    const int total = stats.value("total", 0);
    if (total == c->lines) {
      break;
    }
    if (total != seen) {
      seen = total;
      last_move = std::chrono::steady_clock::now();
    } else if (std::chrono::steady_clock::now() - last_move > 120s) {
      break;
    }
    std::this_thread::sleep_for(50ms);
  }
  ASSERT_EQ(stats["total"], c->lines) << stats.dump();

  auto page = call("k8s_logs_window", {{"query", {{"sessionId", "s"}, {"limit", 20'000}}}});
  ASSERT_FALSE(page["lines"].empty());
  const auto& newest = page["lines"].back();
  EXPECT_EQ(newest["seq"], c->lines - 1);
  const auto message = newest["message"].get<std::string>();
  const std::size_t ts_len = newest["ts"].get<std::string>().size() + 1;
  if (c->cut) {
    EXPECT_TRUE(message.ends_with(cut_marker)) << message.substr(message.size() - 40);
    EXPECT_EQ(message.size() + ts_len, k8s_logs_service::line_cap + cut_marker.size());
    EXPECT_EQ(message.find_first_not_of('x'), message.size() - cut_marker.size());
  } else {
    EXPECT_EQ(message, std::string(c->bytes, 'x'));
  }
  const auto retained = stats["retained"].get<std::uint64_t>();
  const std::uint64_t line_bytes =
      ts_len + (c->cut ? k8s_logs_service::line_cap + cut_marker.size() : c->bytes);
  EXPECT_LE(retained * line_bytes, budget);
  EXPECT_EQ(stats["dropped"].get<std::uint64_t>() + retained, c->lines);
  if (static_cast<std::uint64_t>(c->lines) * line_bytes > budget) {
    // Only a line's worth of the budget goes unused.
    EXPECT_GT((retained + 1) * line_bytes, budget);
  }

  // The export holds the lines as kept, marker and all.
  auto file = fx.dir() / "export.log";
  call("k8s_logs_export", {{"sessionId", "s"},
                           {"filePath", file.string()},
                           {"jsonLines", false},
                           {"sinceMillis", nullptr},
                           {"untilMillis", nullptr}});
  std::ifstream in(file, std::ios::binary);
  std::string last;
  for (std::string l; std::getline(in, l);) {
    last = std::move(l);
  }
  EXPECT_TRUE(last.ends_with(c->cut ? std::string(cut_marker) : std::string(c->bytes, 'x')));
  EXPECT_LE(std::filesystem::file_size(file), retained * (line_bytes + 16));

  const long grown_mib = (status_kib("VmHWM:") - base) / 1024;
  EXPECT_LE(grown_mib, c->peak_mib) << "VmHWM grew by " << grown_mib << " MiB";
  call("k8s_logs_stop", {{"sessionId", "s"}});
  for (int i = 0; i < c->idle_sessions; ++i) {
    call("k8s_logs_stop", {{"sessionId", "idle-" + std::to_string(i)}});
  }
}

// Runs this binary again on one case, with a quarantine small enough that freed memory does not
// count as held.
int run_child(const Case& c, std::string& out) {
  std::string asan = "quarantine_size_mb=1:thread_local_quarantine_size_kb=64";
  if (const char* given = std::getenv("ASAN_OPTIONS")) {
    asan = std::string(given) + ":" + asan;
  }
  const std::string log = ::testing::TempDir() + "log-bounds-" + c.name + ".txt";
  const std::string cmd = std::string("ASAN_OPTIONS='") + asan + "' " + case_variable + "=" +
                          c.name + " /proc/" + std::to_string(::getpid()) +
                          "/exe --gtest_filter=LogBoundsChild.Run > '" + log + "' 2>&1";
  const int st = std::system(cmd.c_str());
  std::ifstream f(log);
  out.assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
  return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

TEST(LogBounds, HostileLogsStayWithinTheirBounds) {
  for (const auto& c : cases) {
    std::string out;
    EXPECT_EQ(run_child(c, out), 0) << c.name << ":\n" << out;
  }
}

}  // namespace
}  // namespace nebrix
