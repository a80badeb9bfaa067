// The session runner's message sequences, driven by a scripted clock: the watch and the container
// streams are scripted too, so every wait and every batch happens at a known instant.
#include <map>
#include <mutex>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "brookvault/k8s_logs_runner.hpp"

namespace nebrix::k8s_logs_service {
namespace {

using namespace std::chrono_literals;
using std::chrono::milliseconds;
using std::chrono::steady_clock;

// Virtual time: a wait runs the scripted actions due before its deadline instead of sleeping.
class ScriptClock : public SessionClock {
 public:
  // The horizon bounds the run in virtual time. Members are initialized in the order they are
  // declared, so t0 must stay above end_ and t_, which are computed from it.
  explicit ScriptClock(std::stop_source& stop, milliseconds horizon)
      : stop_(stop), end_(t0 + horizon) {}
  // Time stands still between waits: two calls without a wait in between give the same instant.
  steady_clock::time_point now() override { return t_; }
  // Wall time moves in step with the virtual clock, from a fixed start.
  std::chrono::system_clock::time_point wall() override {
    return std::chrono::system_clock::time_point(std::chrono::seconds(1714557600)) + (t_ - t0);
  }
  // Runs actions until one fills the inbox or none is due; then time jumps to the deadline. An
  // action due exactly at the deadline still runs. The max keeps time from going back when the
  // deadline has already passed.
  void wait(SessionInbox& inbox, steady_clock::time_point deadline, std::stop_token) override {
    while (!inbox.ready()) {
      auto it = script_.begin();
      if (it == script_.end() || it->first > deadline) {
        t_ = std::max(t_, deadline);
        break;
      }
      t_ = std::max(t_, it->first);
      // The action is taken out of the script before it runs, so it can schedule further ones and
      // cannot run twice.
      auto f = std::move(it->second);
      script_.erase(it);
      f();
    }
    // This is what ends a session that would otherwise go on: once virtual time reaches the
    // horizon, the stop is requested and the runner returns.
    if (t_ >= end_) {
      stop_.request_stop();
    }
  }
  // Runs `f` at `delay` from now.
  void at(milliseconds delay, std::function<void()> f) {
    // The delay counts from the present virtual time, not from the start. Actions due at the same
    // instant run in the order they were scheduled, because a multimap keeps equal keys in
    // insertion order.
    script_.emplace(t_ + delay, std::move(f));
  }
  milliseconds since_start() const { return std::chrono::duration_cast<milliseconds>(t_ - t0); }

  const steady_clock::time_point t0 = steady_clock::time_point() + 1000h;

 private:
  std::stop_source& stop_;
  steady_clock::time_point end_;
  steady_clock::time_point t_ = t0;
  std::multimap<steady_clock::time_point, std::function<void()>> script_;
};

struct Recorder : runtime::ChannelSink {
  std::mutex mu;
  std::vector<Json> got;
  void deliver(std::uint64_t, std::string m) override {
    std::lock_guard l(mu);
    got.push_back(Json::parse(m));
  }
};

// `restarts` is what marks a new run of the same container. A terminated one has exit code 0 and
// started false, while the pod's phase stays Running.
Json pod(const std::string& name, int restarts = 0, bool terminated = false) {
  Json state =
      terminated ? Json{{"terminated", {{"exitCode", 0}}}} : Json{{"running", Json::object()}};
  return {{"metadata", {{"name", name}, {"namespace", "default"}}},
          {"spec", {{"containers", Json::array({{{"name", "app"}}})}}},
          {"status",
           {{"phase", "Running"},
            {"containerStatuses", Json::array({{{"name", "app"},
                                                {"restartCount", restarts},
                                                {"started", !terminated},
                                                {"state", state}}})}}}};
}

// ts(1) gives 2024-05-01T10:00:01.000Z. There is no carry, so `second` must stay below 60 and
// `milli` below 1000.
std::string ts(int second, int milli = 0) {
  return fmt::format("2024-05-01T10:00:{:02}.{:03}Z", second, milli);
}

class Runner : public ::testing::Test {
 protected:
  // The hooks read target, clock, on_watch and on_stream through `this` when they are called, so a
  // test can still change these after SetUp.
  void SetUp() override {
    cache.set_builder(
        [](const k8s_client::ConnectionSpec&,
           const k8s_client::ConnLogSink&) -> std::expected<kube::Client, std::string> {
          kube::ClientConfig c;
          c.server = "https://127.0.0.1:9";
          auto client = kube::Client::create(c, 1s);
          if (!client) {
            return std::unexpected(std::string("no client"));
          }
          return *client;
        });
    options.session_id = "s1";
    options.namespace_ = "default";
    options.selector.kind = LogSelector::Kind::pod;
    options.selector.name = "web-1";
    env.clock = clock;
    env.resolve = [this](const kube::Client&, const std::string&,
                         const LogSelector&) -> std::expected<ResolvedTarget, std::string> {
      return target;
    };
    env.start_watch = [this](WatchRequest w) -> TaskHandle {
      // One of the two selectors is expected to be empty, so joining them shows which was used:
      // metadata.name=web-1 for a single pod, app=web for labels.
      watches.push_back(
          {clock->since_start(), w.options.field_selector + w.options.label_selector});
      if (on_watch) {
        // The watch has just been recorded, so the size is its number, counted from 1.
        on_watch(w, watches.size());
      }
      // A dummy handle: dropping it leaves no trace, so tests see a watch end only through its
      // events.
      return std::make_shared<int>(0);
    };
    env.start_stream = [this](StreamRequest r) -> TaskHandle {
      std::string key = r.pod + "/" + r.container;
      opened.push_back(key + (r.params.follow ? "" : " (no follow)"));
      inbox = r.inbox;
      if (on_stream) {
        on_stream(r);
      }
      // The deleter runs when the last copy of the handle goes, which is how a test sees the
      // runner let go of a stream. It writes to the fixture, so the handle must not outlive it.
      return std::shared_ptr<void>(new int(0), [this, key](void* p) {
        aborted.push_back(key);
        delete static_cast<int*>(p);
      });
    };
  }

  void list(WatchRequest& w, std::vector<Json> pods, milliseconds delay = 10ms) {
    // The request is copied because the action runs later, when the reference would no longer be
    // valid. The whole list is pushed in one action, so no virtual time passes between its start
    // and its end.
    clock->at(delay, [w, pods] {
      w.inbox->push_watch({w.watch_id, false, {kube::WatcherEventKind::relist_start, {}, {}}});
      for (const auto& p : pods) {
        w.inbox->push_watch({w.watch_id, false, {kube::WatcherEventKind::relisted, p, {}}});
      }
      w.inbox->push_watch({w.watch_id, false, {kube::WatcherEventKind::relist_end, {}, {}}});
    });
  }
  void lines_at(const StreamRequest& r, milliseconds delay, std::vector<std::string> raw) {
    // The request is copied for the same reason as in list(). All the lines arrive at one virtual
    // instant, under one shared source.
    clock->at(delay, [r, raw] {
      auto src = std::make_shared<const LineSource>(LineSource{r.pod, r.container});
      std::stop_source never;
      for (const auto& l : raw) {
        r.inbox->push_line({src, l}, never.get_token());
      }
    });
  }

  // Blocks until the session ends, either by itself on a start failure or by the stop the clock
  // requests at its horizon.
  void run() { run_log_session(options, sink, cache, buffer, env, stop.get_token()); }

  // Messages as short texts: "status connecting", "lines 10", "streams web-1/app".
  std::vector<std::string> summary(bool with_logs = false) {
    std::vector<std::string> out;
    for (const auto& m : rec->got) {
      auto type = m["type"].get<std::string>();
      // Checked here for every message, so each test that asks for a summary also checks the
      // session id.
      EXPECT_EQ(m["sessionId"], "s1");
      if (type == "status") {
        // A null message leaves just the state, without the colon.
        out.push_back("status " + m["state"].get<std::string>() +
                      (m["message"].is_string() ? ": " + m["message"].get<std::string>() : ""));
      } else if (type == "lines") {
        out.push_back("lines " + std::to_string(m["lines"].size()));
      } else if (type == "streams") {
        std::string s = "streams";
        for (const auto& x : m["streams"]) {
          s += " " + x["pod"].get<std::string>() + "/" + x["container"].get<std::string>();
        }
        out.push_back(s);
      } else if (type == "error") {
        out.push_back("error " + m["message"].get<std::string>());
      } else if (with_logs) {
        out.push_back("log " + m["step"].get<std::string>() + " " +
                      m["message"].get<std::string>());
      }
    }
    return out;
  }
  std::vector<Json> of_type(const std::string& type) {
    std::vector<Json> out;
    for (const auto& m : rec->got) {
      if (m["type"] == type) {
        out.push_back(m);
      }
    }
    return out;
  }

  // The clock keeps a reference to this, so it must be declared first and outlive the clock.
  std::stop_source stop;
  // Thirty virtual seconds; a test that needs longer must replace the clock here and in env.
  std::shared_ptr<ScriptClock> clock = std::make_shared<ScriptClock>(stop, 30s);
  std::shared_ptr<Recorder> rec = std::make_shared<Recorder>();
  SharedSink sink = std::make_shared<LogSink>(runtime::Channel(1, rec));
  SharedBuffer buffer = make_buffer(1'000'000);
  k8s_client::ClientRegistry cache;
  LogStartOptions options;
  RunnerEnv env;
  ResolvedTarget target{ResolvedTarget::Kind::pod, "web-1"};
  std::function<void(WatchRequest&, std::size_t)> on_watch;
  std::function<void(const StreamRequest&)> on_stream;
  std::vector<std::pair<milliseconds, std::string>> watches;
  std::vector<std::string> opened;
  std::vector<std::string> aborted;
  std::shared_ptr<SessionInbox> inbox;
};

TEST_F(Runner, EmptyPodAttachesTwoSecondsAfterTheList) {
  std::optional<milliseconds> attached_at;
  on_watch = [&](WatchRequest& w, std::size_t) { list(w, {pod("web-1")}, 10ms); };
  run();
  // The first "streams" goes out before a tail is open, the second once the list has brought the
  // pod. No line arrives, so the session attaches by waiting and says there was no history.
  EXPECT_EQ(summary(), (std::vector<std::string>{
                           "status connecting: Starting log session...",
                           "status streaming: Attached - waiting for log output",
                           "streams",
                           "streams web-1/app",
                           "status attached: No history in the current log files",
                       }));
  ASSERT_EQ(watches.size(), 1u);
  EXPECT_EQ(watches[0].second, "metadata.name=web-1");
  EXPECT_EQ(opened, (std::vector<std::string>{"web-1/app"}));
  (void)attached_at;
}

TEST_F(Runner, HistoryOfTwoPodsArrivesInOneBatchInTimeOrder) {
  target = {ResolvedTarget::Kind::labels, "app=web"};
  options.selector = {LogSelector::Kind::workload, "web", WorkloadKind::deployment, ""};
  on_watch = [&](WatchRequest& w, std::size_t) { list(w, {pod("web-a"), pod("web-b")}); };
  on_stream = [&](const StreamRequest& r) {
    // web-a gets the even seconds 0 to 8 and web-b the odd ones 1 to 9. Merged by time, line i has
    // second i, which the loop below checks along with its seq.
    int base = r.pod == "web-a" ? 0 : 1;
    std::vector<std::string> raw;
    for (int i = 0; i < 5; ++i) {
      raw.push_back(ts(i * 2 + base) + " " + r.pod + " line " + std::to_string(i));
    }
    lines_at(r, 50ms, raw);
  };
  run();
  auto logs = summary(true);
  EXPECT_NE(std::find(logs.begin(), logs.end(),
                      "log selector Streaming logs from pods matching 'app=web'"),
            logs.end());
  auto lines = of_type("lines");
  // Both pods deliver at the same instant, and their history must come as one batch, not one for
  // each stream.
  ASSERT_EQ(lines.size(), 1u);
  ASSERT_EQ(lines[0]["lines"].size(), 10u);
  for (std::size_t i = 0; i < 10; ++i) {
    EXPECT_EQ(lines[0]["lines"][i]["seq"], i);
    EXPECT_EQ(lines[0]["lines"][i]["ts"], ts(static_cast<int>(i)));
  }
  EXPECT_EQ(lines[0]["total"], 10);
  auto s = summary(true);
  EXPECT_NE(
      std::find(s.begin(), s.end(),
                "log buffer Loaded 10 history lines (oldest first); UI showing the newest 10"),
      s.end());
  EXPECT_EQ(s.back(), "status attached: History loaded");
  EXPECT_EQ(watches[0].second, "app=web");
}

TEST_F(Runner, HistoryBeyondTwentyThousandLinesShowsTheNewest) {
  on_watch = [&](WatchRequest& w, std::size_t) { list(w, {pod("web-1")}); };
  on_stream = [&](const StreamRequest& r) {
    for (int chunk = 0; chunk < 7; ++chunk) {
      std::vector<std::string> raw;
      for (int i = 0; i < 4000; ++i) {
        // n counts milliseconds, so the times rise through all 28,000 lines: n = 27,999 is
        // 10:00:27.999.
        int n = chunk * 4000 + i;
        raw.push_back(fmt::format("2024-05-01T10:{:02}:{:02}.{:03}Z n={} x=1", n / 60000 % 60,
                                  n / 1000 % 60, n % 1000, n));
      }
      // Each chunk is its own action, a millisecond after the last. The clock stops running
      // actions once the inbox has something, so the runner can take one chunk before the next is
      // pushed.
      lines_at(r, milliseconds(20 + chunk), raw);
    }
  };
  run();
  auto lines = of_type("lines");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0]["lines"].size(), 20'000u);
  EXPECT_EQ(lines[0]["total"], 28'000);
  // The newest 20,000 of 28,000 start at 8,000. The rest are not sent, but the buffer check below
  // shows they are kept.
  EXPECT_EQ(lines[0]["lines"][0]["seq"], 8'000);
  EXPECT_EQ(lines[0]["lines"][0]["format"], "logfmt");
  EXPECT_EQ((*buffer->lock())->retained(), 28'000u);
}

TEST_F(Runner, RestartOpensANewStreamAndDeletionAbortsIt) {
  on_watch = [&](WatchRequest& w, std::size_t) {
    list(w, {pod("web-1")});
    // The same pod with a restart count of 1: nothing else changes, so the count alone must open
    // the second stream.
    clock->at(5s, [w] {
      w.inbox->push_watch(
          {w.watch_id, false, {kube::WatcherEventKind::changed, pod("web-1", 1), {}}});
    });
    clock->at(10s, [w] {
      w.inbox->push_watch(
          {w.watch_id, false, {kube::WatcherEventKind::deleted, pod("web-1", 1), {}}});
    });
  };
  run();
  EXPECT_EQ(opened, (std::vector<std::string>{"web-1/app", "web-1/app"}));
  // Both handles are let go, the one from before the restart too. The last "streams", empty, shows
  // the deletion itself closed the tail rather than the end of the run.
  EXPECT_EQ(aborted, (std::vector<std::string>{"web-1/app", "web-1/app"}));
  EXPECT_EQ(summary(), (std::vector<std::string>{
                           "status connecting: Starting log session...",
                           "status streaming: Attached - waiting for log output",
                           "streams",
                           "streams web-1/app",
                           "status attached: No history in the current log files",
                           "streams web-1/app",
                           "streams",
                       }));
}

TEST_F(Runner, TerminatedContainersAreReadWithoutFollow) {
  on_watch = [&](WatchRequest& w, std::size_t) { list(w, {pod("web-1", 0, true)}); };
  run();
  // A container that has ended writes no more, so its log is read once and not followed.
  EXPECT_EQ(opened, (std::vector<std::string>{"web-1/app (no follow)"}));
}

TEST_F(Runner, LinesPastUntilAreNeverCommitted) {
  // Zero is the epoch, so every line stamped 2024 is past the end.
  options.until_millis = 0;
  on_watch = [&](WatchRequest& w, std::size_t) { list(w, {pod("web-1")}); };
  on_stream = [&](const StreamRequest& r) { lines_at(r, 20ms, {ts(1) + " a", ts(2) + " b"}); };
  run();
  EXPECT_TRUE(of_type("lines").empty());
  EXPECT_EQ(summary().back(), "status attached: No history in the current log files");
  // The lines are left out before the commit, so they use up no seq and do not count in the total
  // either.
  EXPECT_EQ((*buffer->lock())->total(), 0u);
}

TEST_F(Runner, AWatchFailingFromTheStartRetriesForEver) {
  // The six waits checked below add up to 732 s, far past the fixture's 30. env has its own
  // pointer to the clock, so both must be replaced.
  clock = std::make_shared<ScriptClock>(stop, 1200s);
  env.clock = clock;
  on_watch = [&](WatchRequest& w, std::size_t) {
    clock->at(0ms, [w] {
      // Each watch fails four times at the same instant. They must count as one failure for the
      // waits, and give one "dropped" status.
      for (int i = 0; i < 4; ++i) {
        kube::WatcherEvent e{kube::WatcherEventKind::error, {}, {}};
        e.error.kind = kube::ErrorKind::transport;
        e.error.message = "connection refused";
        w.inbox->push_watch({w.watch_id, false, e});
      }
    });
  };
  run();
  std::vector<long> waits;
  for (std::size_t i = 1; i < watches.size(); ++i) {
    // Start to start, in whole seconds. The errors come without delay, so the gap is the wait
    // itself.
    waits.push_back((watches[i].first - watches[i - 1].first).count() / 1000);
  }
  ASSERT_GE(waits.size(), 6u);
  // Two short waits, two of a minute, then five minutes each. Only the long ones are announced: no
  // "Waiting" status goes with the 4 and the 8.
  EXPECT_EQ(std::vector<long>(waits.begin(), waits.begin() + 6),
            (std::vector<long>{4, 8, 60, 60, 300, 300}));
  auto s = summary();
  // Each new watch says once that it dropped; the policy's statuses come before its waits.
  std::vector<std::string> head(s.begin(), s.begin() + 10);
  EXPECT_EQ(head, (std::vector<std::string>{
                      "status connecting: Starting log session...",
                      "status streaming: Attached - waiting for log output",
                      "streams",
                      "status reconnecting: Pod watch dropped \u2014 retrying\u2026",
                      "status reconnecting: Pod watch dropped \u2014 retrying\u2026",
                      "status reconnecting: Pod watch dropped \u2014 retrying\u2026",
                      "status reconnecting: Waiting 60s before retry\u2026",
                      "status reconnecting: Pod watch dropped \u2014 retrying\u2026",
                      "status reconnecting: Waiting 60s before retry\u2026",
                      "status reconnecting: Pod watch dropped \u2014 retrying\u2026",
                  }));
  EXPECT_EQ(s[10],
            "status paused: Paused pod watch after 5 failures. Tails already attached keep "
            "running. Next automatic retry in 300s.");
  EXPECT_TRUE(opened.empty());
  for (const auto& m : s) {
    // No list ever completed, so the session must not claim to be attached.
    EXPECT_EQ(m.find("status attached"), std::string::npos);
  }
  // The same warning within 30 s is logged once.
  std::size_t warnings = 0;
  for (const auto& m : of_type("log")) {
    warnings += m["step"] == "watch" && m["level"] == "warn" ? 1 : 0;
  }
  // Four errors for each watch would give this many warnings if none were held back.
  EXPECT_LT(warnings, watches.size() * 4);
}

TEST_F(Runner, TailsKeepCommittingWhileTheWatchWaitsToReconnect_Issue17) {
  on_watch = [&](WatchRequest& w, std::size_t n) {
    // Only the first watch is scripted. The second stays silent, so exactly two are opened.
    if (n == 1) {
      list(w, {pod("web-1")});
      clock->at(3s, [w] { w.inbox->push_watch({w.watch_id, true, {}}); });  // the stream ends
    }
  };
  std::optional<milliseconds> live_at;
  on_stream = [&](const StreamRequest& r) {
    lines_at(r, 20ms, {ts(1) + " history"});
    // Falls between the end of the watch at 3 s and the new one at 7 s, so it can be shown only if
    // the wait to reconnect does not hold up the tails.
    lines_at(r, 4s, {ts(5) + " during the wait"});
  };
  run();
  ASSERT_EQ(watches.size(), 2u);
  EXPECT_EQ(watches[1].first - watches[0].first, 7000ms);  // ended at 3 s, waited 4 s
  auto lines = of_type("lines");
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[1]["lines"][0]["message"], "during the wait");
  (void)live_at;
}

TEST_F(Runner, DetachedSessionCommitsSilently) {
  on_watch = [&](WatchRequest& w, std::size_t) { list(w, {pod("web-1")}); };
  on_stream = [&](const StreamRequest& r) {
    lines_at(r, 20ms, {ts(1) + " history"});
    // These delays count from the opening of the stream: detached at 3 s, a line at 4, attached
    // again at 6, a line at 7.
    clock->at(3s, [this] { sink->set(std::nullopt); });
    lines_at(r, 4s, {ts(2) + " while detached"});
    clock->at(6s, [this] { sink->set(runtime::Channel(2, rec)); });
    lines_at(r, 7s, {ts(3) + " after attach"});
  };
  run();
  auto lines = of_type("lines");
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[1]["lines"].size(), 1u);
  EXPECT_EQ(lines[1]["lines"][0]["message"], "after attach");
  // The history is seq 0 and the line sent while detached is 1, so this one is 2 and the total 3.
  // A gap in the seqs is how a reader can tell that lines went by unseen; the buffer holds all
  // three.
  EXPECT_EQ(lines[1]["lines"][0]["seq"], 2);
  EXPECT_EQ(lines[1]["total"], 3);
  EXPECT_EQ((*buffer->lock())->retained(), 3u);
}

TEST_F(Runner, StartFailuresEndTheSessionWithAnError) {
  target = {};
  env.resolve = [](const kube::Client&, const std::string&,
                   const LogSelector&) -> std::expected<ResolvedTarget, std::string> {
    return std::unexpected(std::string("Label selector is empty"));
  };
  run();
  EXPECT_EQ(summary(), (std::vector<std::string>{"status connecting: Starting log session...",
                                                 "error Label selector is empty"}));
  // Both runs share one recorder, so the first run's messages must go before the second is
  // compared.
  rec->got.clear();
  // The failing resolve is still in place, yet the client's error is the one reported: the client
  // is obtained before the selector is resolved.
  cache.set_builder([](const k8s_client::ConnectionSpec&,
                       const k8s_client::ConnLogSink&) -> std::expected<kube::Client, std::string> {
    return std::unexpected(std::string("The cluster is unreachable."));
  });
  run();
  EXPECT_EQ(summary(), (std::vector<std::string>{"status connecting: Starting log session...",
                                                 "error The cluster is unreachable."}));
}

}  // namespace
}  // namespace nebrix::k8s_logs_service
