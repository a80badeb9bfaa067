// The API client against the fixture API server (TLS, token and certificate authentication).
#include "platform/kube/client.hpp"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>
#include <sys/wait.h>

#include "kube_fixture.hpp"
#include "platform/kube/watcher.hpp"

namespace nebrix::kube {
namespace {

using namespace std::chrono_literals;
using nebrix::testing::KubeFixture;

// Builds the smallest Pod the tests need. The defaults put it in "default" on node-a, labelled
// app=web, with one container called "app", the last part of log keys such as "default/web-0/app".
Json pod(const std::string& name, const std::string& ns = "default",
         const std::string& node = "node-a") {
  return Json{{"kind", "Pod"},
              {"metadata", {{"name", name}, {"namespace", ns}, {"labels", {{"app", "web"}}}}},
              {"spec", {{"nodeName", node}, {"containers", Json::array({{{"name", "app"}}})}}},
              {"status", {{"phase", "Running"}}}};
}

// State handed to the fixture server at start. Tests below rely on its exact counts: five pods in
// "default" and one in "data", so adding a pod here changes the expected pages, list sizes and
// relist counts.
Json base_state() {
  Json objects = Json::array();
  objects.push_back({{"kind", "Node"}, {"metadata", {{"name", "node-a"}}}});
  objects.push_back({{"kind", "Namespace"}, {"metadata", {{"name", "default"}}}});
  for (int i = 0; i < 5; ++i) {
    objects.push_back(pod("web-" + std::to_string(i)));
  }
  // A pod in a second namespace makes a namespaced list (5 items) differ from a cluster-wide one
  // (6 items).
  objects.push_back(pod("db-0", "data"));
  // Tokens map to user names, and "forbidden" is keyed by the user name rather than the token:
  // tok-limited becomes "limited", who is refused secrets and nodes. Log keys are
  // namespace/pod/container.
  return Json{{"tokens", {{"tok-admin", "admin"}, {"tok-limited", "limited"}}},
              {"forbidden", {{"limited", {"secrets", "nodes"}}}},
              {"objects", objects},
              {"logs", {{"default/web-0/app", {"hello", "world"}}}}};
}

// Returns a fresh configuration by value, so a test can change one field of its copy and leave the
// rest valid. The fixture's CA has to be set because the system store does not contain it.
ClientConfig token_config(const KubeFixture& fx, const std::string& token = "tok-admin") {
  ClientConfig c;
  c.server = fx.server();
  c.ca_pem = fx.ca_pem();
  c.token = token;
  return c;
}

// Precondition: creation must succeed for this configuration, so tests of creation errors call
// Client::create directly. An unreachable server is still fine here, as that shows up at the first
// request. The function returns a value, which rules out ASSERT macros. The 5s also bounds an exec
// plug-in run during creation.
Client make(const ClientConfig& c) {
  auto client = Client::create(c, 5s);
  EXPECT_TRUE(client.has_value()) << client.error().message;
  return *client;
}

TEST(KubeClient, TypedGetsListsPagesAndWordsErrorStatuses) {
  KubeFixture fx(base_state());
  auto c = make(token_config(fx));
  auto version = c.get_json("/version");
  ASSERT_TRUE(version) << version.error().message;
  EXPECT_EQ((*version)["gitVersion"], "v1.35.0-fixture");

  // Pages of two across the five pods of "default".
  ListOptions lo;
  lo.limit = 2;
  std::vector<std::string> names;
  int pages = 0;
  auto coll = collection_path("v1", "pods", std::string("default"));
  EXPECT_EQ(coll, "/api/v1/namespaces/default/pods");
  // With a limit of 2, five pods arrive as 2, 2 and 1, hence three pages. An empty continue token
  // marks the last page, so it is tested after the page's items have been collected.
  while (true) {
    auto page = c.list(coll, lo);
    ASSERT_TRUE(page) << page.error().message;
    ++pages;
    for (const auto& p : page->items) {
      names.push_back(p["metadata"]["name"]);
    }
    if (page->continue_token.empty()) {
      break;
    }
    // The same options object is reused, so the limit stays in force while the token moves on.
    lo.continue_token = page->continue_token;
  }
  EXPECT_EQ(pages, 3);
  EXPECT_EQ(names, (std::vector<std::string>{"web-0", "web-1", "web-2", "web-3", "web-4"}));
  // Without a namespace the path covers the whole cluster: the five web pods plus db-0 from
  // "data".
  auto all = c.list(collection_path("v1", "pods", std::nullopt), {});
  ASSERT_TRUE(all);
  EXPECT_EQ(all->items.size(), 6u);

  struct Case {
    std::string token;
    std::string path;
    std::uint16_t status;
    std::string reason;
  };
  // Each case gets one step further than the one before: an unknown token fails authentication, a
  // known user fails authorization, and a permitted user asks for a node that does not exist.
  for (const auto& k :
       {Case{"bad", "/api/v1/nodes", 401, "Unauthorized"},
        Case{"tok-limited", "/api/v1/nodes", 403, "Forbidden"},
        Case{"tok-admin", path_of({"api", "v1", "nodes", "missing"}), 404, "NotFound"}}) {
    SCOPED_TRACE(k.token + " " + k.path);
    auto r = make(token_config(fx, k.token)).get_json(k.path);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, ErrorKind::api);
    EXPECT_EQ(r.error().status, k.status);
    EXPECT_EQ(r.error().reason, k.reason);
  }
  // The full sentence is compared here, since the loop above checks just kind, status and reason.
  auto forbidden = make(token_config(fx, "tok-limited")).get_json("/api/v1/nodes");
  EXPECT_EQ(forbidden.error().message,
            "nodes is forbidden: User \"limited\" cannot list resource \"nodes\" in API group \"\" "
            "at the cluster scope");
}

TEST(KubeClient, MetricsApiAnswersOrIsUnavailable) {
  auto st = base_state();
  // The usage entry shares name and namespace with the pod web-0 but has its own kind and
  // apiVersion, so the metrics path returns this one object and not the pods.
  st["objects"].push_back(
      {{"kind", "PodMetrics"},
       {"apiVersion", "metrics.k8s.io/v1beta1"},
       {"metadata", {{"name", "web-0"}, {"namespace", "default"}}},
       {"containers",
        Json::array({{{"name", "app"}, {"usage", {{"cpu", "5m"}, {"memory", "20Mi"}}}}})}});
  auto path = collection_path("metrics.k8s.io/v1beta1", "pods", std::string("default"));
  {
    KubeFixture fx(st);
    auto page = make(token_config(fx)).list(path, {});
    ASSERT_TRUE(page) << page.error().message;
    ASSERT_EQ(page->items.size(), 1u);
    EXPECT_EQ(page->items[0]["containers"][0]["usage"]["cpu"], "5m");
  }
  // Same state, including the PodMetrics object; the flag is the one difference, so the 503 comes
  // from the absent API and not from absent data.
  KubeFixture without(st, {}, {"--no-metrics"});
  auto r = make(token_config(without)).list(path, {});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().status, 503);
}

TEST(KubeClient, CraftedNamesStayOneSegment) {
  KubeFixture fx(base_state());
  auto c = make(token_config(fx));
  // Without encoding this would climb to the node list.
  auto r = c.get_json(path_of({"api", "v1", "namespaces", "default", "pods", "../../nodes"}));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().status, 404);
  EXPECT_EQ(r.error().message, "pods \"../../nodes\" not found");
  // Unencoded, the ampersand would split this into the selector app=web and a limit of 1, and a
  // web pod would come back. Kept as one value, it asks for a label value that no pod has, so the
  // list is empty.
  auto q = c.list(collection_path("v1", "pods", std::string("default")),
                  ListOptions{"app=web&limit=1", "", std::nullopt, "", ""});
  ASSERT_TRUE(q);
  EXPECT_TRUE(q->items.empty()) << "the selector must arrive as one value";
  // The server records its requests. In each record index 3 holds the raw query, still
  // percent-encoded, and index 0 the authenticated user. The unset list options must leave no
  // trace in the query.
  auto reqs = fx.control("requests");
  std::string last_query = reqs.back()[3];
  EXPECT_EQ(last_query, "labelSelector=app%3Dweb%26limit%3D1");
  // Space, slash and equals sign are escaped, the tilde is left as it is, and é becomes two
  // escapes because its UTF-8 form is the two bytes C3 A9.
  EXPECT_EQ(encode_component("a b/c=d~é"), "a%20b%2Fc%3Dd~%C3%A9");
}

TEST(KubeClient, ClientCertificatesAuthenticateAndOnlyTheGivenCaIsTrusted) {
  KubeFixture fx(base_state(), {"alice"});
  // No token is set, so the client certificate is the sole identity this configuration offers.
  ClientConfig c;
  c.server = fx.server();
  c.ca_pem = fx.ca_pem();
  std::ifstream cert(fx.client_cert("alice"));
  std::ifstream key(fx.client_key("alice"));
  c.client_cert_pem.assign(std::istreambuf_iterator<char>(cert), {});
  c.client_key_pem.assign(std::istreambuf_iterator<char>(key), {});
  auto ok = make(c).get_json("/api/v1/namespaces/default/pods/web-0");
  ASSERT_TRUE(ok) << ok.error().message;
  EXPECT_EQ((*ok)["metadata"]["name"], "web-0");

  // The system store does not know the fixture CA; another CA does not either.
  auto no_ca = token_config(fx);
  // An empty CA field falls back to the system store. The handshake then fails before any HTTP
  // response exists, which is why the error kind is transport and not api.
  no_ca.ca_pem.clear();
  auto r = make(no_ca).get_json("/version");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, ErrorKind::transport);

  // Copied from the configuration that has just failed, so the CA is still empty and the flag
  // alone accounts for the success.
  auto insecure = no_ca;
  insecure.insecure_skip_tls_verify = true;
  EXPECT_TRUE(make(insecure).get_json("/version"));

  // tls-server-name picks the name the certificate is checked against.
  auto named = token_config(fx);
  // The connection still goes to the fixture's address; this changes just the name looked for in
  // the certificate. The second name, with the right CA still in place, must therefore fail on the
  // name check.
  named.tls_server_name = "kube.fixture.test";
  EXPECT_TRUE(make(named).get_json("/version"));
  named.tls_server_name = "other.test";
  auto wrong = make(named).get_json("/version");
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().kind, ErrorKind::transport);
}

TEST(KubeClient, RefusedConnectionsAreTransportErrors) {
  ClientConfig c;
  // The test expects nothing to listen on port 1 of the loopback address, so the connection is
  // refused at once.
  c.server = "https://127.0.0.1:1";
  auto r = make(c).get_json("/version");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, ErrorKind::transport);
  // Leaving out the first letter lets both "Connect" and "connect" match.
  EXPECT_NE(r.error().message.find("onnect"), std::string::npos) << r.error().message;
  ClientConfig not_url;
  not_url.server = "not a url";
  auto bad = Client::create(not_url, 1s);
  ASSERT_FALSE(bad);
  // rfind with position 0 tests for a prefix, which leaves the parser's own wording after the
  // colon free to vary.
  EXPECT_EQ(bad.error().message.rfind("invalid server URL 'not a url': ", 0), 0u);
}

// Returns a shell command that prints an ExecCredential. The JSON sits in single quotes and is
// passed through '%s', so the shell and printf leave it alone; token and expiry must therefore
// contain no quotes. An empty expiry drops the expirationTimestamp field altogether.
std::string exec_credential(const std::string& token, const std::string& expiry) {
  return "printf '%s' '{\"apiVersion\":\"client.authentication.k8s.io/v1beta1\",\"kind\":"
         "\"ExecCredential\",\"status\":{\"token\":\"" +
         token + "\"" + (expiry.empty() ? "" : ",\"expirationTimestamp\":\"" + expiry + "\"") +
         "}}'";
}

TEST(KubeClient, ExecPluginsAreRunWithExecInfoAndCachedUntilExpiry) {
  KubeFixture fx(base_state());
  auto runs = fx.dir() / "runs";
  auto info = fx.dir() / "info";
  // The script leaves one line per run in "runs" and a copy of the exec info in "info". It exits
  // with 9 unless PROFILE arrives, so a working token also proves that the configured environment
  // was passed on.
  auto plugin =
      fx.script("token-plugin", "echo run >> '" + runs.string() +
                                    "'\nprintf '%s' \"$KUBERNETES_EXEC_INFO\" > '" + info.string() +
                                    "'\ntest \"$PROFILE\" = prod || exit 9\n" +
                                    exec_credential("tok-admin", "2099-01-01T00:00:00Z"));
  ClientConfig c;
  c.server = fx.server();
  c.ca_pem = fx.ca_pem();
  c.exec = ExecConfig{plugin.string(),
                      {"--cluster", "fx"},
                      {{{"name", "PROFILE"}, {"value", "prod"}}},
                      "client.authentication.k8s.io/v1beta1",
                      "Never",
                      true};
  auto client = make(c);
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(client.get_json("/version"));
  }
  // Reopens the file on each call, so it counts the runs up to that moment.
  auto count_runs = [&] {
    std::ifstream in(runs);
    int n = 0;
    for (std::string line; std::getline(in, line);) {
      ++n;
    }
    return n;
  };
  // One run serves creation and all three requests, because the credential is valid until 2099.
  EXPECT_EQ(count_runs(), 1);
  std::ifstream info_in(info);
  auto exec_info = Json::parse(info_in);
  EXPECT_EQ(exec_info["kind"], "ExecCredential");
  EXPECT_EQ(exec_info["spec"]["interactive"], false);
  EXPECT_EQ(exec_info["spec"]["cluster"]["server"], fx.server());

  // An already expired credential is asked for again on every request.
  auto expired =
      fx.script("expired-plugin", "echo run >> '" + runs.string() + "'\n" +
                                      exec_credential("tok-admin", "2000-01-01T00:00:00Z"));
  // The rest of the exec configuration is kept. PROFILE can go because this script does not test
  // it.
  c.exec->command = expired.string();
  c.exec->env.clear();
  auto again = make(c);
  ASSERT_TRUE(again.get_json("/version"));
  // One run from the first client, one while creating the second, and one more for its request,
  // since the credential dated 2000 cannot be reused: 1 + 1 + 1 = 3.
  EXPECT_EQ(count_runs(), 3);
}

TEST(KubeClient, ExecPluginFailuresAreWordedAndHangingPluginsAreKilled) {
  KubeFixture fx(base_state());
  auto marker = fx.dir() / "still-running";
  struct Case {
    std::string name;
    std::string body;
    std::string want_prefix;
  };
  // The "fail" case expects the exit status and the plug-in's stderr in the message. The "hang"
  // script starts a background child that would create the marker after 2s, then replaces itself
  // with a long sleep, so killing that one process would not stop the child.
  for (const auto& k : {
           Case{"fail", "echo 'token for my-sso does not exist' >&2; exit 3",
                "auth exec: exec plugin `" + (fx.dir() / "fail").string() +
                    "` failed with exit status: 3: token for my-sso does not exist"},
           Case{"garbage", "echo not-json", "auth exec: exec plugin `"},
           Case{"hang", "(sleep 2; touch '" + marker.string() + "') & exec sleep 30",
                "auth exec: exec plugin `" + (fx.dir() / "hang").string() +
                    "` did not finish within 1s"},
       }) {
    SCOPED_TRACE(k.name);
    ClientConfig c;
    c.server = fx.server();
    c.ca_pem = fx.ca_pem();
    c.exec =
        ExecConfig{fx.script(k.name, k.body).string(), {}, {}, std::nullopt, std::nullopt, false};
    // Only the hanging plug-in meets the short limit; the others must fail for their own reason.
    auto r = Client::create(c, k.name == "hang" ? 1s : 60s);
    // The plug-in runs during creation, so its failure is returned here, before any request is
    // made.
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message.rfind(k.want_prefix, 0), 0u) << r.error().message;
    EXPECT_EQ(r.error().timed_out, k.name == "hang");
  }
  // The hanging plug-in was cut off about 1s after its start. Another 2.5s goes well past the 2s
  // at which a surviving child would have created the marker.
  std::this_thread::sleep_for(2500ms);
  EXPECT_FALSE(std::filesystem::exists(marker)) << "the plug-in's child outlived the time limit";
}

TEST(KubeClient, ExecPluginsCanSupplyClientCertificates) {
  KubeFixture fx(base_state(), {"bob"});
  // istreambuf_iterator needs an lvalue stream; dereferencing the temporary pointer gives one that
  // lives until the end of the statement. Holding the PEM as a Json string lets dump() escape its
  // line breaks.
  auto cert = Json(std::string(
      std::istreambuf_iterator<char>(*std::make_unique<std::ifstream>(fx.client_cert("bob"))), {}));
  auto key = Json(std::string(
      std::istreambuf_iterator<char>(*std::make_unique<std::ifstream>(fx.client_key("bob"))), {}));
  Json cred = {{"apiVersion", "client.authentication.k8s.io/v1"},
               {"kind", "ExecCredential"},
               {"status", {{"clientCertificateData", cert}, {"clientKeyData", key}}}};
  // The temporary stream is closed at the end of this statement, so the file is complete before
  // the plug-in prints it.
  std::ofstream(fx.dir() / "cred.json") << cred.dump();
  ClientConfig c;
  c.server = fx.server();
  c.ca_pem = fx.ca_pem();
  c.exec = ExecConfig{
      fx.script("cert-plugin", "cat '" + (fx.dir() / "cred.json").string() + "'").string(),
      {},
      {},
      "client.authentication.k8s.io/v1",
      std::nullopt,
      false};
  auto r = make(c).get_json("/api/v1/namespaces/default/pods/web-1");
  ASSERT_TRUE(r) << r.error().message;
  auto reqs = fx.control("requests");
  // The recorded user shows that the request was authenticated as the certificate's owner.
  EXPECT_EQ(reqs.back()[0], "bob");
}

TEST(KubeWatcher, FollowsChangesBookmarksAndRelistsAfterACompaction) {
  KubeFixture fx(base_state(), {}, {"--bookmark-every", "0.3"});
  auto c = make(token_config(fx));
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::string> seen;  // kind:name
  // Blocks until either entry has been seen, or returns false after 60s. The default second
  // argument is harmless because every entry contains a colon and so cannot equal an empty string.
  auto wait_for = [&](const std::string& what, const std::string& or_what = "") {
    std::unique_lock lock(mu);
    return cv.wait_for(lock, 60s, [&] {
      return std::find(seen.begin(), seen.end(), what) != seen.end() ||
             std::find(seen.begin(), seen.end(), or_what) != seen.end();
    });
  };
  // Declared after the client, mutex, condition variable and vector it uses. If an assertion
  // returns early, the jthread is destroyed first, which requests a stop and joins while those
  // still exist.
  std::jthread t([&](std::stop_token st) {
    WatcherOptions wo;
    // Five pods at two per page need several requests, yet they must appear as one relist.
    wo.page_size = 2;
    run_watcher(
        c, collection_path("v1", "pods", std::string("default")), wo,
        [&](WatcherEvent&& ev) {
          // Events without an object get an empty name, which is why the waits below look for
          // "relist_end:" with nothing after the colon.
          std::string name = ev.object.is_object() ? ev.object["metadata"].value("name", "") : "";
          // Indexed by the numeric value of the event kind, so the order must match the
          // declaration of WatcherEventKind.
          static constexpr const char* kinds[] = {"relist_start", "relisted", "relist_end",
                                                  "changed",      "deleted",  "error"};
          std::lock_guard lock(mu);
          seen.push_back(std::string(kinds[static_cast<int>(ev.kind)]) + ":" + name);
          cv.notify_all();
          return true;
        },
        st);
  });
  ASSERT_TRUE(wait_for("relist_end:"));
  {
    // The watcher thread is still running and may append, so even reading needs the lock.
    std::lock_guard lock(mu);
    EXPECT_EQ(seen.front(), "relist_start:");
    EXPECT_EQ(std::count_if(seen.begin(), seen.end(),
                            [](const std::string& s) { return s.starts_with("relisted:"); }),
              5);
  }
  fx.control("apply", pod("web-9"));
  ASSERT_TRUE(wait_for("changed:web-9"));
  fx.control("delete", {{"kind", "Pod"}, {"namespace", "default"}, {"name", "web-1"}});
  ASSERT_TRUE(wait_for("deleted:web-1"));
  // Another namespace's change is not delivered.
  fx.control("apply", pod("db-1", "data"));
  std::this_thread::sleep_for(700ms);  // bookmarks move the resume point past the change
  fx.control("compact");
  {
    std::lock_guard lock(mu);
    // Earlier entries go, so the next wait can be met just by what arrives from here on.
    seen.clear();
  }
  fx.control("apply", pod("web-10"));
  // Both outcomes are correct: a watch that is still alive reports a change, while one that had to
  // list again reports the pod as relisted.
  ASSERT_TRUE(wait_for("changed:web-10", "relisted:web-10"));
  t.request_stop();
  t.join();
  std::lock_guard lock(mu);
  EXPECT_EQ(std::find(seen.begin(), seen.end(), "changed:db-1"), seen.end());
  for (const auto& s : seen) {
    EXPECT_FALSE(s.starts_with("error:")) << s;
  }
}

TEST(KubeWatcher, ACompactedResumePointRelists) {
  // With 100s between bookmarks, none is expected to move the resume point during the test, so it
  // stays behind the compaction.
  KubeFixture fx(base_state(), {}, {"--bookmark-every", "100"});
  auto c = make(token_config(fx));
  std::atomic<int> relists{0};
  std::atomic<int> listed{0};
  std::atomic<bool> saw_new{false};
  // The counters are atomics because the main thread polls them. Nothing stops this thread
  // explicitly; its destructor requests the stop and joins, before the atomics declared above it
  // are destroyed.
  std::jthread t([&](std::stop_token st) {
    run_watcher(
        c, collection_path("v1", "pods", std::nullopt), {},
        [&](WatcherEvent&& ev) {
          if (ev.kind == WatcherEventKind::relist_start) {
            ++relists;
          }
          if (ev.kind == WatcherEventKind::relist_end) {
            ++listed;
          }
          // Just a relisted "late" counts. Had the pod come through the watch as a change, the
          // flag would stay false and the test would fail.
          if (ev.kind == WatcherEventKind::relisted && ev.object["metadata"]["name"] == "late") {
            saw_new = true;
          }
          return true;
        },
        st);
  });
  // One deadline is shared by both polling loops, so together they wait at most about 60s.
  auto deadline = std::chrono::steady_clock::now() + 60s;
  // The first listing must have ended, so the watch resumes from its version, whatever the load.
  while (listed < 1 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(20ms);
  }
  // The watch's resource version is now older than the compaction: the server answers 410.
  fx.control("compact");
  fx.control("apply", pod("late"));
  while (!saw_new && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(20ms);
  }
  EXPECT_TRUE(saw_new);
  // One relist is the initial listing and the other follows the compaction. More are allowed, as a
  // further reconnect may list again.
  EXPECT_GE(relists.load(), 2);
}

TEST(KubeClient, FollowedPodLogsStreamUntilTheServerEndsThem) {
  KubeFixture fx(base_state());
  auto c = make(token_config(fx));
  std::string got;
  // The delay gives the follow time to open before the third line is pushed. "end" closes the
  // stream, without which the followed call would keep waiting.
  std::jthread pusher([&] {
    std::this_thread::sleep_for(300ms);
    fx.control("log", {{"key", "default/web-0/app"}, {"lines", {"third"}}, {"end", true}});
  });
  LogOptions lo;
  lo.follow = true;
  auto r = c.pod_logs("default", "web-0", lo,
                      [&](std::string_view d) {
                        // Data comes in chunks that need not match lines, so the pieces are joined
                        // and compared as a whole.
                        got.append(d);
                        return true;
                      },
                      {});
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(got, "hello\nworld\nthird\n");

  // A stop request ends a follow that the server would keep open.
  fx.control("log", {{"key", "default/web-2/app"}, {"lines", {"x"}}});
  std::stop_source stop;
  std::jthread stopper([&] {
    std::this_thread::sleep_for(300ms);
    stop.request_stop();
  });
  auto started = std::chrono::steady_clock::now();
  auto r2 =
      c.pod_logs("default", "web-2", lo, [](std::string_view) { return true; }, stop.get_token());
  // Being stopped by the caller counts as a normal end and not as an error.
  EXPECT_TRUE(r2);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 60s);
}

using testing::run_kubectl;

// Runs the real kubectl against the fixture, which checks that the server the other tests depend
// on behaves like a Kubernetes API for an independent client.
TEST(KubeFixtureServer, KubectlAcceptsItWithTheSameKubeconfig) {
  KubeFixture fx(base_state(), {"alice"});
  // Two users, one with a token and one with a certificate, each get a context. "fx" is the
  // current one, so commands without --context run as admin.
  auto kc = fx.write_kubeconfig(
      "- name: admin\n  user:\n    token: tok-admin\n- name: alice\n  user:\n"
      "    client-certificate: " +
          fx.client_cert("alice").string() +
          "\n    client-key: " + fx.client_key("alice").string() + "\n",
      {{"fx", "admin"}, {"fx-alice", "alice"}}, "fx");
  std::string out;
  ASSERT_EQ(run_kubectl(kc.string(), "get nodes", out), 0) << out;
  EXPECT_NE(out.find("node-a"), std::string::npos) << out;
  ASSERT_EQ(run_kubectl(kc.string(), "get pods -A", out), 0) << out;
  EXPECT_NE(out.find("data"), std::string::npos) << out;
  EXPECT_NE(out.find("web-4"), std::string::npos) << out;
  // Switches to the certificate user, and the exact comparison shows that nothing but the two log
  // lines is printed.
  ASSERT_EQ(run_kubectl(kc.string(), "--context fx-alice logs web-0", out), 0) << out;
  EXPECT_EQ(out, "hello\nworld\n");
  // The token on the command line replaces the admin's, so the server sees "limited", who may not
  // list nodes, and kubectl exits with a non-zero status.
  ASSERT_NE(run_kubectl(kc.string(), "--token tok-limited get nodes", out), 0);
  EXPECT_NE(out.find("Forbidden"), std::string::npos) << out;
}

}  // namespace
}  // namespace nebrix::kube
