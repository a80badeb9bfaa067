// The node viewer session against the fixture server, its retry policy with the waits taken
// through a test sleeper, and the viewer and cluster-access commands.
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "app_state.hpp"
#include "brookvault/k8s_client.hpp"
#include "brookvault/k8s_viewer_commands.hpp"
#include "brookvault/k8s_viewer_service.hpp"
#include "command_table.hpp"
#include "kube_fixture.hpp"
#include "waiting_sink.hpp"

namespace nebrix {
namespace {

using namespace std::chrono_literals;
using nebrix::testing::KubeFixture;

using Recorder = test_peers::WaitingSink;

// A cluster-scoped object, hence no namespace. The single Ready condition and the allocatable
// figures are fixed, so tests that compare counts only have to vary the name.
Json node(const std::string& name) {
  return {{"kind", "Node"},
          {"metadata", {{"name", name}}},
          {"status",
           {{"conditions", Json::array({{{"type", "Ready"}, {"status", "True"}}})},
            {"allocatable", {{"cpu", "4"}, {"pods", "110"}}}}}};
}
// The nodeName ties the pod to a node, and the one container's 250m request is the figure the node
// summary adds up. A node carrying one such pod reports cpuRequestedMilli 250, and one carrying
// two would report 500.
Json pod(const std::string& name, const std::string& on) {
  return {{"kind", "Pod"},
          {"metadata", {{"name", name}, {"namespace", "default"}}},
          {"spec",
           {{"nodeName", on},
            {"containers",
             Json::array({{{"name", "c"}, {"resources", {{"requests", {{"cpu", "250m"}}}}}}})}}},
          {"status", {{"phase", "Running"}}}};
}

// The starting cluster for the tests: one node with one pod on it. Only the token "tok" is listed,
// so a kubeconfig carrying another token is answered with 401.
Json state() {
  return {{"tokens", {{"tok", "admin"}}},
          {"objects", Json::array({node("node-a"), pod("web-1", "node-a")})},
          {"logs", Json::object()}};
}

// The object check has to come first because value() throws on JSON that is not an object. A
// message with no type compares as the empty string and does not match.
bool is(const Json& m, const char* type) { return m.is_object() && m.value("type", "") == type; }

// Tests here drive run_session directly, either on a jthread or on the test's own thread. A
// jthread declared in a test body is stopped and joined before these members go away, so the
// session can use them by reference.
class ViewerSession : public ::testing::Test {
 protected:
  void SetUp() override { ::setenv("SHELL", "/bin/true", 1); }

  k8s_viewer_service::StartOptions options(const std::filesystem::path& kubeconfig,
                                           const std::string& selector = "") {
    k8s_viewer_service::StartOptions o;
    o.session_id = "s1";
    o.connection.v = k8s_client::KubeconfigSpec{std::nullopt, kubeconfig.string()};
    o.node_selector = selector;
    return o;
  }
  // Shortens only the session's tick and watch backoff. The retry waits go through env.sleep
  // instead, which is why the tests that check them replace that function and never see 50 ms in
  // their lists.
  k8s_viewer_service::SessionEnv fast_env() {
    auto env = k8s_viewer_service::default_env();
    env.tick = 50ms;
    env.watch_backoff = 50ms;
    return env;
  }
  // Must stay above channel, whose initializer copies this pointer; members are initialized in
  // declaration order.
  std::shared_ptr<Recorder> rec = std::make_shared<Recorder>();
  runtime::Channel channel{7, rec};
  k8s_client::ClientRegistry cache;
};

TEST_F(ViewerSession, FollowsNodeAndPodChanges) {
  KubeFixture fx(state());
  auto kc =
      fx.write_kubeconfig("- name: admin\n  user:\n    token: tok\n", {{"fx", "admin"}}, "fx");
  // Declared after the fixture server and the kubeconfig path, so it is destroyed first. An ASSERT
  // that returns early therefore still requests stop and joins while everything the lambda
  // captured by reference is alive.
  std::jthread session([&](std::stop_token st) {
    // The selector is two spaces rather than empty, to show that a blank one counts as no
    // selector; the log check near the end of the test depends on it.
    k8s_viewer_service::run_session(options(kc, "  "), channel, cache, fast_env(), st);
  });
  auto first = rec->wait_for([](const Json& m) { return is(m, "snapshot"); });
  ASSERT_TRUE(first.is_object()) << Json(rec->all()).dump(1);
  EXPECT_EQ(first["revision"], 1);
  EXPECT_EQ(first["sessionId"], "s1");
  EXPECT_EQ(first["nodes"][0]["name"], "node-a");
  EXPECT_EQ(first["nodes"][0]["cpuRequestedMilli"], 250);

  fx.control("apply", Json::array({node("node-b"), pod("web-2", "node-b")}));
  // Both counts are needed: the node and the pod may arrive in separate snapshots, so one with two
  // nodes but a single pod has to be passed over.
  auto grown = rec->wait_for([](const Json& m) {
    return is(m, "snapshot") && m["summary"]["nodeCount"] == 2 && m["summary"]["podsUsed"] == 2;
  });
  ASSERT_TRUE(grown.is_object()) << Json(rec->all()).dump(1);
  // Only growth is checked, since the number of snapshots sent in between depends on timing.
  EXPECT_GT(grown["revision"].get<int>(), 1);
  fx.control("delete", {{"kind", "Pod"}, {"namespace", "default"}, {"name", "web-1"}});
  ASSERT_TRUE(rec->wait_for([](const Json& m) {
                   return is(m, "snapshot") && m["summary"]["totalPods"] == 1;
                 })
                  .is_object());
  session.request_stop();
  // Joining before the messages are read means the list is final, so the exact comparisons below
  // cannot race with the session.
  session.join();

  auto msgs = rec->all();
  std::vector<std::string> statuses;
  bool blank_selector_logged = false;
  for (const auto& m : msgs) {
    if (is(m, "status")) {
      statuses.push_back(m["state"]);
    }
    if (is(m, "log") && m["message"] == "Watching all nodes (no label selector)") {
      blank_selector_logged = true;
    }
  }
  // An exact match: no status is repeated while changes stream in, and none is sent when the
  // session is stopped.
  EXPECT_EQ(statuses, (std::vector<std::string>{"connecting", "watching"}));
  EXPECT_TRUE(blank_selector_logged);
  // Revisions grow by one per snapshot, and a quiet tick sends nothing.
  int last = 0;
  for (const auto& m : msgs) {
    if (is(m, "snapshot")) {
      // With last starting at 0 the first snapshot must be revision 1. A sequence of 1, 2, 4 would
      // fail at the third snapshot, where 3 is expected.
      EXPECT_EQ(m["revision"].get<int>(), last + 1);
      last = m["revision"];
    }
  }
}

TEST_F(ViewerSession, RetriesUnderThePolicyWhileTheServerIsAwayAndRecovers) {
  KubeFixture fx(state());
  auto kc =
      fx.write_kubeconfig("- name: admin\n  user:\n    token: tok\n", {{"fx", "admin"}}, "fx");
  // Guards waits and release, which the session thread and the test thread share.
  std::mutex mu;
  // The _any variant is required because only it has a wait overload that takes a stop_token.
  std::condition_variable_any cv;
  std::vector<std::chrono::milliseconds> waits;
  bool release = false;
  auto env = fast_env();
  // Stands in for the real sleep. It records the requested wait and returns at once, so minutes of
  // backoff pass immediately, except that the fifth call blocks. The result tells the session
  // whether to go on: false once stop is requested.
  env.sleep = [&](std::chrono::milliseconds d, std::stop_token st) {
    std::unique_lock lock(mu);
    waits.push_back(d);
    cv.notify_all();
    // Equality, not >=, so that only the fifth wait holds the session; later ones pass straight
    // through after the release.
    if (waits.size() == 5) {
      // Passing the stop token lets a stop request end this wait too. Without it, a failed ASSERT
      // would leave the jthread destructor joining a thread that never wakes.
      cv.wait(lock, st, [&] { return release; });
    }
    return !st.stop_requested();
  };
  std::jthread session([&](std::stop_token st) {
    k8s_viewer_service::run_session(options(kc), channel, cache, env, st);
  });
  ASSERT_TRUE(rec->wait_for([](const Json& m) { return is(m, "snapshot"); }).is_object());
  // The server goes away only after a first snapshot, because a session that has never connected
  // follows other rules: it reports "error" and starts with waits of 4 s and 8 s.
  fx.stop();
  {
    std::unique_lock lock(mu);
    // The session is parked in its fifth wait once this succeeds, so the list holds exactly five
    // entries when it is compared. The 60 s is a real-time limit, not one of the recorded waits.
    ASSERT_TRUE(cv.wait_for(lock, 60s, [&] { return waits.size() >= 5; }));
    // Restarts after stream errors keep the 2 s backoff; probe failures then back off to 60 s
    // ("reconnecting") and 300 s ("paused").
    EXPECT_EQ(waits, (std::vector<std::chrono::milliseconds>{2s, 2s, 60s, 60s, 300s}));
  }
  EXPECT_TRUE(rec->wait_for([](const Json& m) {
                   return is(m, "status") && m["state"] == "reconnecting" &&
                          m["message"] ==
                              "Watch dropped \u2014 retrying on the same connection\u2026";
                 })
                  .is_object());
  EXPECT_TRUE(rec->wait_for([](const Json& m) {
                   return is(m, "status") && m["state"] == "reconnecting" &&
                          m["message"] == "Waiting 60s before retry\u2026";
                 })
                  .is_object());
  EXPECT_TRUE(rec->wait_for([](const Json& m) {
                   return is(m, "status") && m["state"] == "paused" &&
                          m["message"].get<std::string>().starts_with(
                              "Paused after 5 failed attempts. Last known cluster state is kept.");
                 })
                  .is_object());
  // Once connected, probe failures arrive as "reconnecting", never as "error".
  for (const auto& m : rec->all()) {
    EXPECT_FALSE(is(m, "error")) << m.dump();
  }
  // Done while the session is still parked, so no new message is lost and the snapshot awaited
  // below cannot be one from before the outage.
  rec->clear();
  // The server must be up before the release, or the next attempt would fail and add another wait.
  fx.start();
  {
    std::lock_guard lock(mu);
    // Set under the mutex so the sleeper cannot check the flag and then miss the notification.
    release = true;
    cv.notify_all();
  }
  auto back = rec->wait_for([](const Json& m) { return is(m, "snapshot"); }, 20s);
  ASSERT_TRUE(back.is_object()) << Json(rec->all()).dump(1);
  // The revision counter carries on across the reconnect instead of starting again at 1.
  EXPECT_GT(back["revision"].get<int>(), 1);
  EXPECT_TRUE(rec->wait_for([](const Json& m) {
                   return is(m, "log") &&
                          m["message"].get<std::string>().starts_with("API access confirmed");
                 })
                  .is_object());
  session.request_stop();
}

TEST_F(ViewerSession, RefreshesItsClientOnScheduleWithoutCountingAFailure) {
  KubeFixture fx(state());
  auto kc =
      fx.write_kubeconfig("- name: admin\n  user:\n    token: tok\n", {{"fx", "admin"}}, "fx");
  auto env = fast_env();
  env.refresh_every = 1s;
  // Needs no mutex, unlike in the retry test: only the session thread writes it, and the test
  // reads it after the join.
  std::vector<std::chrono::milliseconds> waits;
  env.sleep = [&](std::chrono::milliseconds d, std::stop_token st) {
    waits.push_back(d);
    return !st.stop_requested();
  };
  std::jthread session([&](std::stop_token st) {
    k8s_viewer_service::run_session(options(kc), channel, cache, env, st);
  });
  auto is_refresh = [](const Json& m) {
    return is(m, "log") &&
           m["message"] == "Refreshing client credentials (token / kubeconfig exec)...";
  };
  ASSERT_TRUE(rec->wait_for(is_refresh).is_object());
  // The session connects again at once and keeps streaming from the same model.
  ASSERT_TRUE(rec->wait_for([](const Json& m) {
                   return is(m, "log") && m["message"].get<std::string>().starts_with(
                                              "Reusing existing connection to ");
                 })
                  .is_object());
  session.request_stop();
  session.join();
  EXPECT_TRUE(waits.empty()) << "a refresh is not a failure";
}

TEST_F(ViewerSession, EndsAfterTheTwelfthFailedAttempt) {
  // The process id keeps test processes running at the same time from sharing, and deleting, one
  // directory.
  auto dir = std::filesystem::temp_directory_path() / ("viewer-dead-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  // The stream is a temporary, so the file is flushed and closed at the end of this statement,
  // before the session reads it. The server address relies on nothing listening on loopback port
  // 1.
  std::ofstream(dir / "kc") << "clusters: [{name: c, cluster: {server: 'https://127.0.0.1:1'}}]\n"
                               "users: [{name: u, user: {token: t}}]\n"
                               "contexts: [{name: x, context: {cluster: c, user: u}}]\n"
                               "current-context: x\n";
  std::vector<std::chrono::milliseconds> waits;
  auto env = fast_env();
  env.sleep = [&](std::chrono::milliseconds d, std::stop_token) {
    waits.push_back(d);
    return true;
  };
  // Runs on the test's own thread with an empty stop token, which can never request a stop, so the
  // call returns only because the session gives up by itself.
  k8s_viewer_service::run_session(options(dir / "kc"), channel, cache, env, {});
  std::filesystem::remove_all(dir);
  std::vector<std::chrono::milliseconds> want = {4s, 8s, 60s, 60s};
  // Four waits plus seven make eleven, one between each pair of the twelve attempts. No wait
  // follows the last attempt, since the session ends there.
  want.insert(want.end(), 7, 300s);
  EXPECT_EQ(waits, want);
  auto msgs = rec->all();
  ASSERT_FALSE(msgs.empty());
  EXPECT_EQ(msgs.back()["type"], "status");
  EXPECT_EQ(msgs.back()["state"], "paused");
  EXPECT_EQ(msgs.back()["message"],
            "Stopped after 12 failed attempts. The last known cluster state is still shown. Use "
            "Retry now once the network or VPN is back.");
  int errors = 0;
  for (const auto& m : msgs) {
    if (is(m, "error")) {
      ++errors;
      EXPECT_TRUE(
          m["message"].get<std::string>().starts_with("Transport error reaching the API server: "))
          << m.dump();
    }
  }
  // Every attempt reports an error because the session never connected; after a first connection
  // the same kind of failure arrives as "reconnecting".
  EXPECT_EQ(errors, 12);
}

TEST_F(ViewerSession, AuthenticationFailuresEvictTheCachedClient) {
  KubeFixture fx(state());
  auto kc =
      fx.write_kubeconfig("- name: admin\n  user:\n    token: wrong\n", {{"fx", "admin"}}, "fx");
  int waits = 0;
  auto env = fast_env();
  // The first call returns true and the second false, so the session makes exactly two attempts
  // before it ends.
  env.sleep = [&](std::chrono::milliseconds, std::stop_token) { return ++waits < 2; };
  k8s_viewer_service::run_session(options(kc), channel, cache, env, {});
  int built = 0;
  for (const auto& m : rec->all()) {
    if (is(m, "log") && m["message"] == "Kubernetes client ready") {
      ++built;
    }
    if (is(m, "error")) {
      EXPECT_TRUE(m["message"].get<std::string>().starts_with("401 Unauthorized - "));
    }
  }
  // A client reused from the cache would leave this count at 1.
  EXPECT_EQ(built, 2) << "each attempt after a 401 builds a new client";
}

// ---- Commands ----------------------------------------------------------------------------------

class Commands : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("SHELL", "/bin/true", 1);
    k8s_client::register_commands(table_);
    k8s_viewer_commands::register_commands(table_);
  }
  // Calls the handler directly. The result of find is dereferenced unchecked, so name must be a
  // registered command. Calls within a test share state_, which is how a stop can reach a session
  // begun by an earlier start.
  CommandResult call(const std::string& name, const Json& args) {
    static const Headers headers;
    Call c{name, args, nullptr, headers, state_, rec_};
    return table_.find(name)->handler(c);
  }
  // A failed command is recorded as a test failure and yields null. Null is also a valid answer
  // from some commands, so it is the EXPECT in here, not the caller's comparison, that tells the
  // two apart. A result that is not Json makes std::get throw.
  Json ok(const std::string& name, const Json& args) {
    auto r = call(name, args);
    EXPECT_TRUE(r.has_value()) << name << ": " << (r ? "" : r.error());
    return r ? std::get<Json>(*r) : Json();
  }
  CommandTable table_;
  AppState state_;
  std::shared_ptr<Recorder> rec_ = std::make_shared<Recorder>();
};

TEST_F(Commands, ClusterVersionRawNodeEventsAndEviction) {
  auto st = state();
  st["objects"].push_back(
      Json::parse(R"({"kind":"Event","metadata":{"name":"e1","namespace":"default"},
      "involvedObject":{"kind":"Node","name":"node-a"},"reason":"Rebooted","type":"Warning",
      "lastTimestamp":"2024-01-01T00:00:00Z"})"));
  st["objects"].push_back(
      Json::parse(R"({"kind":"Event","metadata":{"name":"e2","namespace":"kube-system"},
      "involvedObject":{"kind":"Node","name":"node-a"},"reason":"Ready",
      "lastTimestamp":"2024-06-01T00:00:00Z"})"));
  st["objects"].push_back(
      Json::parse(R"({"kind":"Event","metadata":{"name":"e3","namespace":"default"},
      "involvedObject":{"kind":"Pod","name":"node-a"},"reason":"Other"})"));
  // The plus sign is there to be dropped: "34+" must come back as the number 34, even though
  // gitVersion still says 1.35.
  KubeFixture fx(st, {}, {"--minor", "34+"});
  auto kc =
      fx.write_kubeconfig("- name: admin\n  user:\n    token: tok\n", {{"fx", "admin"}}, "fx");
  Json conn = {{"kind", "kubeconfig"}, {"path", kc.string()}, {"cluster", "ignored"}};
  EXPECT_EQ(ok("k8s_cluster_version", {{"connection", conn}}).dump(),
            R"({"gitVersion":"v1.35.0-fixture","major":1,"minor":34,"supportsKyaml":false})");
  auto raw = ok("k8s_node_raw", {{"connection", conn}, {"name", "node-a"}});
  // The command returns the object as JSON text inside a string, so it has to be parsed once more.
  EXPECT_EQ(Json::parse(raw.get<std::string>())["metadata"]["name"], "node-a");
  // The slash must reach the server as part of the name. If it split the path, the request would
  // address the node's status instead of failing with the whole name quoted in the message.
  auto missing = call("k8s_node_raw", {{"connection", conn}, {"name", "node-a/status"}});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(),
            "404 Not Found - unexpected for a core resource. Server said: nodes \"node-a/status\" "
            "not found");
  auto events = ok("k8s_node_events", {{"connection", conn}, {"name", "node-a"}, {"uid", "x"}});
  // Events e1 and e2 match although they sit in different namespaces and carry no uid. Event e3
  // has the right name but concerns a Pod, so it is left out.
  ASSERT_EQ(events.size(), 2u);
  // Newest first: e2 from June precedes e1 from January, the reverse of the order in which they
  // were added.
  EXPECT_EQ(events[0]["reason"], "Ready");
  EXPECT_EQ(events[1]["reason"], "Rebooted");
  EXPECT_EQ(ok("k8s_client_evict", {{"connection", conn}}), Json(true));
  // The first eviction removed the client that the earlier commands had cached, so the second
  // finds nothing and answers false.
  EXPECT_EQ(ok("k8s_client_evict", {{"connection", conn}}), Json(false));
  auto bad = call("k8s_node_raw", {{"connection", {{"kind", "gke"}}}, {"name", "x"}});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(),
            "invalid args `connection` for command `k8s_node_raw`: unknown variant `gke`, expected "
            "`kubeconfig` or `eks`");
  EXPECT_EQ(ok("k8s_render_kyaml", {{"raw", R"({"a":1})"}, {"includeManagedFields", false}}),
            Json("---\n{\n  a: 1,\n}\n"));
  auto contexts = ok("k8s_list_kube_contexts", {{"path", kc.string()}});
  EXPECT_EQ(contexts["currentContext"], "fx");
  EXPECT_EQ(contexts["source"], kc.string());
}

TEST_F(Commands, ViewerStartStreamsAndStopSilencesTheSession) {
  KubeFixture fx(state());
  auto kc =
      fx.write_kubeconfig("- name: admin\n  user:\n    token: tok\n", {{"fx", "admin"}}, "fx");
  Json options = {{"sessionId", "v1"},
                  {"connection", {{"kind", "kubeconfig"}, {"path", kc.string()}}},
                  {"nodeSelector", nullptr}};
  EXPECT_EQ(ok("k8s_viewer_start", {{"options", options}, {"onEvent", "__CHANNEL__:3"}}), Json());
  ASSERT_TRUE(rec_->wait_for([](const Json& m) { return is(m, "snapshot"); }).is_object());
  // Starting the same id again replaces the session; stopping it silences it at once.
  EXPECT_EQ(ok("k8s_viewer_start", {{"options", options}, {"onEvent", "__CHANNEL__:3"}}), Json());
  ASSERT_TRUE(
      rec_->wait_for([](const Json& m) { return is(m, "status") && m["state"] == "connecting"; })
          .is_object());
  EXPECT_EQ(ok("k8s_viewer_stop", {{"sessionId", "v1"}}), Json());
  // Counted right after the stop returns, so a message sent later by the old session would show up
  // as a difference.
  auto count = rec_->all().size();
  // Adding a node would bring a new snapshot from a session that was still watching, which gives
  // the silence check something to catch.
  fx.control("apply", node("node-z"));
  std::this_thread::sleep_for(1s);
  EXPECT_EQ(rec_->all().size(), count);
  // Stopping an id that was never started is not an error.
  EXPECT_EQ(ok("k8s_viewer_stop", {{"sessionId", "unknown"}}), Json());
  auto missing =
      call("k8s_viewer_start", {{"options", {{"sessionId", "x"}}}, {"onEvent", "__CHANNEL__:3"}});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(),
            "invalid args `options` for command `k8s_viewer_start`: missing field `connection`");
}

}  // namespace
}  // namespace nebrix
