// Log sessions through their commands against the fixture API server, each stream cross-checked
// with kubectl logs on the same server.
#include <array>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>
#include <sys/wait.h>

#include "app_state.hpp"
#include "brookvault/k8s_logs_commands.hpp"
#include "brookvault/k8s_logs_registry.hpp"
#include "brookvault/k8s_logs_streams.hpp"
#include "command_table.hpp"
#include "eventually.hpp"
#include "kube_fixture.hpp"
#include "reply_json.hpp"
#include "waiting_sink.hpp"

namespace nebrix {
namespace {

using namespace std::chrono_literals;
using nebrix::testing::KubeFixture;

using Recorder = test_peers::WaitingSink;

// Both containers report as started and running with no restarts, and the init container has no
// status and no log lines in `state()`. The label `app=web` is what the deployment's selector and
// the label-selector test match, so any pod built here joins both.
Json pod(const std::string& name, const std::string& ns = "default") {
  return {{"kind", "Pod"},
          {"metadata", {{"name", name}, {"namespace", ns}, {"labels", {{"app", "web"}}}}},
          {"spec",
           {{"containers", Json::array({{{"name", "app"}}, {{"name", "side"}}})},
            {"initContainers", Json::array({{{"name", "init"}}})}}},
          {"status",
           {{"phase", "Running"},
            {"containerStatuses", Json::array({{{"name", "app"},
                                                {"restartCount", 0},
                                                {"started", true},
                                                {"state", {{"running", Json::object()}}}},
                                               {{"name", "side"},
                                                {"restartCount", 0},
                                                {"started", true},
                                                {"state", {{"running", Json::object()}}}}})}}}};
}

// Log keys read `namespace/pod/container`. Two pods with two containers and five lines each give
// the 20 history lines that the first test counts, so changing a loop bound here shifts its totals
// and seq numbers.
Json state() {
  Json logs = Json::object();
  for (const char* p : {"web-a", "web-b"}) {
    for (const char* c : {"app", "side"}) {
      Json lines = Json::array();
      for (int i = 0; i < 5; ++i) {
        lines.push_back(std::string(p) + " " + c + " level=info n=" + std::to_string(i));
      }
      logs[std::string("default/") + p + "/" + c] = lines;
    }
  }
  Json deploy = {{"kind", "Deployment"},
                 {"metadata", {{"name", "web"}, {"namespace", "default"}}},
                 {"spec", {{"selector", {{"matchLabels", {{"app", "web"}}}}}}},
                 {"status", {{"replicas", 2}, {"readyReplicas", 2}}}};
  // `tok-nologs` is forbidden only `pods/log`: its user can find pods but gets 403 on opening a
  // stream. A token that is not in this table is answered with 401.
  return {{"tokens", {{"tok", "admin"}, {"tok-nologs", "nologs"}}},
          {"forbidden", {{"nologs", Json::array({"pods/log"})}}},
          {"objects", Json::array({pod("web-a"), pod("web-b"), deploy})},
          {"logs", logs}};
}

// `value()` throws on anything but an object, so the type check comes first; `wait_for` predicates
// can then be given any JSON.
bool is(const Json& m, const char* type) { return m.is_object() && m.value("type", "") == type; }
bool status_is(const Json& m, const char* state) {
  return is(m, "status") && m.value("state", "") == state;
}

using testing::run_kubectl;

// Each test gets its own server, command table, app state and recorder. Commands run through their
// registered handlers, as the page would call them, and the events they cause are read back from
// `rec_`.
class LogSessions : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("SHELL", "/bin/true", 1);
    k8s_logs_commands::register_commands(table_);
    k8s_logs_commands::register_session_commands(table_);
    // Three contexts, one per user, with `fx` as the default. The `nobody` token is deliberately
    // absent from the server's token table.
    kc_ = fx_.write_kubeconfig(
        "- name: admin\n  user:\n    token: tok\n- name: nologs\n  user:\n    token: tok-nologs\n"
        "- name: nobody\n  user:\n    token: wrong\n",
        {{"fx", "admin"}, {"fx-nologs", "nologs"}, {"fx-nobody", "nobody"}}, "fx");
  }
  // Uses `call` and drops the result, since a test rarely starts all three ids and a refusal here
  // must not fail it. A session started under another id would not be stopped by this loop.
  void TearDown() override {
    for (const auto& id : {"s1", "s2", "s3"}) {
      call("k8s_logs_stop", {{"sessionId", id}});
    }
  }
  Json connection(const std::string& context = "fx") {
    return {{"kind", "kubeconfig"}, {"context", context}, {"path", kc_.string()}};
  }
  // The name must be one registered in `SetUp`, because the lookup result is dereferenced at once.
  // Sharing `state_` and `rec_` between calls is what lets one command find the session another
  // started.
  CommandResult call(const std::string& name, const Json& args) {
    static const Headers headers;
    Call c{name, args, nullptr, headers, state_, rec_};
    return table_.find(name)->handler(c);
  }
  // EXPECT rather than ASSERT, as gtest's ASSERT macros need a function returning void. After a
  // failure the caller gets a null value and the test runs on, so its later checks may fail too.
  Json ok(const std::string& name, const Json& args) {
    auto r = call(name, args);
    EXPECT_TRUE(r.has_value()) << name << ": " << (r ? "" : r.error());
    return r ? testing::reply_json(*r) : Json();
  }
  // An unexpected success gives an empty string, so the caller's comparison with the error text
  // fails as well.
  std::string fails(const std::string& name, const Json& args) {
    auto r = call(name, args);
    EXPECT_FALSE(r.has_value()) << name;
    return r ? "" : r.error();
  }
  // Returns once the command has accepted the session; history, stream states and connection
  // failures come later as events on `channel`. The attach key follows from the id: `s1` gives
  // `k-s1`.
  Json start(const std::string& id, const Json& selector, const Json& extra = Json::object(),
             const std::string& context = "fx", int channel = 1) {
    Json o = {{"sessionId", id},
              {"attachKey", "k-" + id},
              {"connection", connection(context)},
              {"namespace", "default"},
              {"selector", selector}};
    // Applied after the defaults, so an extra key replaces one of the same name.
    for (const auto& [k, v] : extra.items()) {
      o[k] = v;
    }
    return ok("k8s_logs_start",
              {{"options", o}, {"onEvent", "__CHANNEL__:" + std::to_string(channel)}});
  }

  // Declared first, so it is destroyed last: the server is still up while the app state and the
  // recorder go away.
  KubeFixture fx_{state()};
  std::filesystem::path kc_;
  CommandTable table_;
  AppState state_;
  std::shared_ptr<Recorder> rec_ = std::make_shared<Recorder>();
};

// The kind is in lower case because the variants are matched by exact spelling; `Deployment` is
// refused further down.
const Json workload = {{"kind", "workload"}, {"workloadKind", "deployment"}, {"name", "web"}};

TEST_F(LogSessions, WorkloadHistoryThenLiveThenDetachAndAttach) {
  start("s1", workload);
  auto lines = rec_->wait_for([](const Json& m) { return is(m, "lines"); });
  ASSERT_TRUE(lines.is_object()) << Json(rec_->all()).dump(1);
  // All four containers' history comes merged in one batch: 2 pods x 2 containers x 5 lines.
  EXPECT_EQ(lines["lines"].size(), 20u);
  EXPECT_EQ(lines["total"], 20);
  // Equal neighbours are allowed, since lines from different containers can share a millisecond.
  for (std::size_t i = 1; i < lines["lines"].size(); ++i) {
    EXPECT_LE(lines["lines"][i - 1]["tsMillis"], lines["lines"][i]["tsMillis"]);
  }
  EXPECT_EQ(lines["lines"][0]["format"], "logfmt");
  EXPECT_EQ(lines["lines"][0]["level"], "info");
  ASSERT_TRUE(rec_->wait_for([](const Json& m) {
                    return status_is(m, "attached") && m["message"] == "History loaded";
                  })
                  .is_object());
  auto streams =
      rec_->wait_for([](const Json& m) { return is(m, "streams") && m["streams"].size() == 4; });
  EXPECT_TRUE(streams.is_object()) << Json(rec_->all()).dump(1);

  // Live lines arrive in a batch.
  fx_.control("log", {{"key", "default/web-b/app"}, {"lines", {"live one", "live two"}}});
  // Total 22 is reached with the second live line. Had the two come in separate batches, this
  // event would start with "live two" and the message check would fail.
  auto live = rec_->wait_for([](const Json& m) { return is(m, "lines") && m["total"] == 22; });
  ASSERT_TRUE(live.is_object()) << Json(rec_->all()).dump(1);
  EXPECT_EQ(live["lines"][0]["message"], "live one");
  EXPECT_EQ(live["lines"][0]["seq"], 20);

  auto running = ok("k8s_logs_running", {{"sessionId", "s1"}});
  EXPECT_EQ(running.dump(),
            R"({"attachKey":"k-s1","sinceSeconds":null,"retained":22,"attached":true})");

  // Detached: the buffer keeps growing, the channel hears nothing.
  ok("k8s_logs_detach", {{"sessionId", "s1"}});
  // Cleared after the detach, so that nothing sent before it can be taken for an event that leaked
  // through afterwards.
  rec_->clear();
  fx_.control("log", {{"key", "default/web-a/side"}, {"lines", {"while away"}}});
  // No event announces the line while detached, so the count is polled. Only once it reaches 23
  // does the empty recorder prove that the line was held but not sent.
  test_peers::eventually(
      [&] { return ok("k8s_logs_stats", {{"sessionId", "s1"}})["total"] == 23; });
  EXPECT_EQ(ok("k8s_logs_stats", {{"sessionId", "s1"}}).dump(),
            R"({"retained":23,"dropped":0,"total":23})");
  EXPECT_FALSE(ok("k8s_logs_running", {{"sessionId", "s1"}})["attached"].get<bool>());
  EXPECT_TRUE(rec_->all().empty()) << Json(rec_->all()).dump(1);

  // The page pages by seq, then attaches and hears only new batches.
  auto older =
      ok("k8s_logs_window", {{"query", {{"sessionId", "s1"}, {"beforeSeq", 5}, {"limit", 3}}}});
  EXPECT_EQ(older["lines"].size(), 3u);
  EXPECT_EQ(older["lines"][0]["seq"], 2);
  EXPECT_FALSE(older["atOldest"].get<bool>());
  auto newer = ok("k8s_logs_window", {{"query", {{"sessionId", "s1"}, {"afterSeq", 20}}}});
  // `afterSeq` is exclusive too: 21 and 22 are left.
  EXPECT_EQ(newer["lines"].size(), 2u);
  EXPECT_EQ(newer["lines"][1]["message"], "while away");
  EXPECT_TRUE(newer["atNewest"].get<bool>());
  EXPECT_EQ(ok("k8s_logs_attach", {{"sessionId", "s1"}, {"onEvent", "__CHANNEL__:9"}}), true);
  fx_.control("log", {{"key", "default/web-a/app"}, {"lines", {"back again"}}});
  // The recorder has been empty since the detach, so the first batch found is the one after
  // attaching. Its single line shows that "while away" was not replayed, and its channel is the
  // new one, 9, not the 1 given at start.
  auto after = rec_->wait_for([](const Json& m) { return is(m, "lines"); });
  ASSERT_TRUE(after.is_object());
  EXPECT_EQ(rec_->channel_of(after), 9u);
  EXPECT_EQ(after["lines"].size(), 1u);

  // Search and export over what the session holds.
  auto found = ok("k8s_logs_search", {{"query", {{"sessionId", "s1"}, {"pattern", "LIVE"}}}});
  // Matches "live one" and "live two": without a case flag the search ignores case.
  EXPECT_EQ(found["totalMatches"], 2);
  auto file = fx_.dir() / "sub" / "export.log";
  EXPECT_EQ(ok("k8s_logs_export", {{"sessionId", "s1"},
                                   {"filePath", file.string()},
                                   {"jsonLines", false},
                                   {"sinceMillis", nullptr},
                                   {"untilMillis", nullptr}}),
            file.string());
  std::ifstream in(file);
  std::string first;
  std::getline(in, first);
  // The export writes timestamp, `pod/container`, then the message. The pod name shows twice
  // because the fixture's own message begins with "web-a app".
  EXPECT_TRUE(first.starts_with(lines["lines"][0]["ts"].get<std::string>() +
                                " web-a/app web-a app level=info n=0"))
      << first;

  ok("k8s_logs_stop", {{"sessionId", "s1"}});
  // A stopped session is answered in three ways: stats fails, attach returns false and running
  // returns null.
  EXPECT_EQ(fails("k8s_logs_stats", {{"sessionId", "s1"}}), "No log session 's1' is running");
  EXPECT_EQ(ok("k8s_logs_attach", {{"sessionId", "s1"}, {"onEvent", "__CHANNEL__:3"}}), false);
  EXPECT_TRUE(ok("k8s_logs_running", {{"sessionId", "s1"}}).is_null());
}

TEST_F(LogSessions, RestartsAndDeletionsAreFollowed) {
  // The blanks around the selector must not keep it from matching. Limiting containers to `app`
  // leaves one stream per pod, which the stream count after the deletion relies on.
  start("s1", {{"kind", "labels"}, {"selector", " app=web "}}, {{"containers", {"app"}}});
  ASSERT_TRUE(rec_->wait_for([](const Json& m) { return status_is(m, "attached"); }).is_object());
  fx_.control("restart", {{"pod", "web-a"}, {"container", "app"}});
  fx_.control("log", {{"key", "default/web-a/app"}, {"lines", {"after restart"}}});
  auto fresh = rec_->wait_for(
      [](const Json& m) { return is(m, "lines") && m["lines"][0]["message"] == "after restart"; });
  ASSERT_TRUE(fresh.is_object()) << Json(rec_->all()).dump(1);
  // The previous instance can still be read.
  std::string out;
  ASSERT_EQ(run_kubectl(kc_.string(), "logs web-a -c app --previous", out), 0) << out;
  // 25 is the length of the first line with its newline: the old instance still starts at n=0.
  EXPECT_EQ(out.substr(0, 25), "web-a app level=info n=0\n");

  // Cleared before the deletion, so the stream list found next was sent after this point.
  rec_->clear();
  fx_.control("delete", {{"kind", "Pod"}, {"namespace", "default"}, {"name", "web-b"}});
  auto streams = rec_->wait_for([](const Json& m) {
    if (!is(m, "streams")) {
      return false;
    }
    for (const auto& s : m["streams"]) {
      if (s["pod"] == "web-b") {
        return false;
      }
    }
    // An empty list gets here too; the size check below rules that out by asking for web-a's
    // stream.
    return true;
  });
  ASSERT_TRUE(streams.is_object()) << Json(rec_->all()).dump(1);
  EXPECT_EQ(streams["streams"].size(), 1u);

  // A dropped watch resumes by itself: a new pod is still picked up.
  fx_.control("drop_watches");
  auto c = pod("web-c");
  // The new pod carries `app=web` from `pod()`, so the selector takes it in without a new start.
  fx_.control("apply", c);
  fx_.control("log", {{"key", "default/web-c/app"}, {"lines", {"hello from c"}}});
  auto from_c = rec_->wait_for(
      [](const Json& m) { return is(m, "lines") && m["lines"][0]["pod"] == "web-c"; });
  EXPECT_TRUE(from_c.is_object()) << Json(rec_->all()).dump(1);
}

// Refusals take three routes. A forbidden stream is a `log` event, a rejected login is an `error`
// event, and in both the start command itself succeeds; malformed arguments fail the command
// directly.
TEST_F(LogSessions, RefusalsReachThePage) {
  start("s1", {{"kind", "pod"}, {"name", "web-a"}}, Json::object(), "fx-nologs");
  auto denied = rec_->wait_for([](const Json& m) {
    return is(m, "log") && m["step"] == "stream" &&
           m["message"].get<std::string>().starts_with("Could not open logs for web-a/app: 403");
  });
  EXPECT_TRUE(denied.is_object()) << Json(rec_->all()).dump(1);
  rec_->clear();
  start("s2", workload, Json::object(), "fx-nobody");
  auto err = rec_->wait_for([](const Json& m) { return is(m, "error"); });
  ASSERT_TRUE(err.is_object()) << Json(rec_->all()).dump(1);
  EXPECT_EQ(err["message"].get<std::string>().rfind("401 Unauthorized", 0), 0u) << err.dump();

  // The missing field is the one inside the labels selector, not `options.selector`, which is
  // present.
  EXPECT_EQ(fails("k8s_logs_start", {{"options",
                                      {{"sessionId", "x"},
                                       {"connection", connection()},
                                       {"namespace", "default"},
                                       {"selector", {{"kind", "labels"}}}}},
                                     {"onEvent", "__CHANNEL__:1"}}),
            "invalid args `options` for command `k8s_logs_start`: missing field `selector`");
  EXPECT_EQ(
      fails("k8s_logs_resolve_workload_pods",
            {{"connection", connection()},
             {"namespace", "default"},
             {"selector", {{"kind", "workload"}, {"workloadKind", "Deployment"}, {"name", "w"}}}}),
      "invalid args `selector` for command `k8s_logs_resolve_workload_pods`: unknown variant "
      "`Deployment`, expected one of `deployment`, `statefulSet`, `daemonSet`, `replicaSet`, "
      "`job`, `cronJob`");
}

TEST_F(LogSessions, PickersAndResolution) {
  // A label selector of blanks counts as none, so both pods are listed.
  auto pods = ok("k8s_logs_list_pods",
                 {{"connection", connection()}, {"namespace", "default"}, {"labelSelector", "  "}});
  ASSERT_EQ(pods.size(), 2u);
  EXPECT_EQ(
      pods[0].dump(),
      R"({"name":"web-a","namespace":"default","phase":"Running","containers":["app","side"],"initContainers":["init"]})");
  // An empty namespace still finds the deployment in `default`.
  auto workloads = ok("k8s_logs_list_workloads", {{"connection", connection()}, {"namespace", ""}});
  EXPECT_EQ(workloads.dump(),
            R"([{"kind":"deployment","name":"web","namespace":"default","ready":"2/2"}])");
  auto resolved =
      ok("k8s_logs_resolve_workload_pods",
         {{"connection", connection()}, {"namespace", "default"}, {"selector", workload}});
  EXPECT_EQ(resolved.size(), 2u);
  auto one =
      ok("k8s_logs_resolve_workload_pods", {{"connection", connection()},
                                            {"namespace", "default"},
                                            {"selector", {{"kind", "pod"}, {"name", "web-b"}}}});
  ASSERT_EQ(one.size(), 1u);
  EXPECT_EQ(one[0]["name"], "web-b");
  // Only the start of the error is compared, so the server's wording after the status may vary.
  EXPECT_EQ(
      fails("k8s_logs_resolve_workload_pods",
            {{"connection", connection()},
             {"namespace", "default"},
             {"selector", {{"kind", "workload"}, {"workloadKind", "statefulSet"}, {"name", "db"}}}})
          .rfind("404 Not Found", 0),
      0u);
}

// Reads one container stream the way a session does and returns its raw lines.
std::vector<std::string> read_stream(const KubeFixture& fx, const std::filesystem::path& kc,
                                     const std::string& pod, const k8s_logs_service::LogParams& p) {
  k8s_client::ClientRegistry cache;
  k8s_client::ConnectionSpec spec;
  spec.v = k8s_client::KubeconfigSpec{std::string("fx"), kc.string()};
  auto client = k8s_client::acquire_client(cache, spec, [](auto&&...) {});
  EXPECT_TRUE(client) << (client ? "" : client.error());
  auto inbox = std::make_shared<k8s_logs_service::SessionInbox>();
  k8s_logs_service::StreamRequest r{*client, "default",        pod,  p.container, p,
                                    inbox,   [](auto&&...) {}, false};
  // Nothing ever asks for a stop, so the call ends only when the stream does. Callers pass `follow
  // = false` for that reason.
  std::stop_source never;
  k8s_logs_service::stream_container(r, never.get_token());
  std::vector<std::string> out;
  // Read after `stream_container` has returned, when the finished stream has put its lines in the
  // inbox.
  for (auto& l : inbox->take_lines()) {
    out.push_back(l.text);
  }
  (void)fx;
  return out;
}

// `getline` drops the newline, and a final one adds no empty entry: "a\nb\n" gives a and b. Empty
// text gives an empty list.
std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) {
    out.push_back(l);
  }
  return out;
}

TEST_F(LogSessions, StreamsMatchKubectlForTheSameParameters) {
  // The restart comes before the new lines, so `side` has two instances to tell apart: the
  // previous one with the five original lines and the current one with the three below.
  fx_.control("restart", {{"pod", "web-a"}, {"container", "side"}});
  fx_.control("log",
              {{"key", "default/web-a/side"},
               {"lines", {"new 1", "new 2", "new 3"}},
               {"ts", {"2024-05-01T10:00:00Z", "2024-05-01T10:00:01.5Z", "2024-05-01T10:00:02Z"}}});
  struct Case {
    std::string container;
    std::string kubectl;
    k8s_logs_service::LogParams params;
  };
  auto p = [](std::string c) {
    k8s_logs_service::LogParams x;
    x.container = std::move(c);
    x.follow = false;
    return x;
  };
  std::vector<Case> cases;
  cases.push_back({"app", "", p("app")});
  auto tail = p("app");
  tail.tail_lines = 2;
  cases.push_back({"app", "--tail=2", tail});
  auto prev = p("side");
  prev.previous = true;
  cases.push_back({"side", "--previous", prev});
  // Of the three timestamps set above, 10:00:01.5 and 10:00:02 lie after this bound and 10:00:00
  // before it.
  auto since = p("side");
  since.since_time = "2024-05-01T10:00:01Z";
  cases.push_back({"side", "--since-time=2024-05-01T10:00:01Z", since});
  auto recent = p("app");
  // The same span as kubectl's `--since=1h`, in seconds.
  recent.since_seconds = 3600;
  cases.push_back({"app", "--since=1h", recent});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kubectl);
    std::string out;
    ASSERT_EQ(run_kubectl(kc_.string(),
                          "logs web-a -c " + c.container + " --timestamps " + c.kubectl, out),
              0)
        << out;
    // kubectl runs with `--timestamps` because the stream's raw lines carry theirs; text and order
    // must both agree.
    EXPECT_EQ(read_stream(fx_, kc_, "web-a", c.params), split_lines(out));
  }
  // A crafted pod name stays one path segment.
  k8s_logs_service::LogParams x = p("app");
  // The returned lines do not matter here, only the path the server recorded. Unescaped, the
  // slashes would split the name into several segments and the `?` would end the path.
  read_stream(fx_, kc_, "../web-a/log?x=", x);
  auto reqs = fx_.control("requests");
  bool seen = false;
  for (const auto& r : reqs) {
    seen = seen ||
           r[2].get<std::string>() == "/api/v1/namespaces/default/pods/..%2Fweb-a%2Flog%3Fx%3D/log";
  }
  EXPECT_TRUE(seen) << reqs.dump();
}

}  // namespace
}  // namespace nebrix
