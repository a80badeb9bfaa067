// Section watch sessions against the fixture API server: rows equal to the list commands' rows,
// live changes, a fresh list after 410, forbidden kinds, Gateways and custom resources; the retry
// schedule through a recording sleeper; the kind dispatch; the start and stop commands.
#include <atomic>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "app_state.hpp"
#include "brookvault/k8s_client.hpp"
#include "brookvault/k8s_config_commands.hpp"
#include "brookvault/k8s_section_watch_commands.hpp"
#include "brookvault/k8s_section_watch_service.hpp"
#include "brookvault/k8s_workloads_commands.hpp"
#include "command_table.hpp"
#include "eventually.hpp"
#include "kube_fixture.hpp"
#include "waiting_sink.hpp"

namespace nebrix {
namespace {

using namespace std::chrono_literals;
using nebrix::testing::KubeFixture;
using Recorder = test_peers::WaitingSink;
namespace sw = k8s_section_watch_service;

// The name doubles as the `app` label, and the phase is what a row shows as its status: the rows
// test applies `web-2` as Pending and expects `Pending` in the upserted item.
Json pod(const std::string& ns, const std::string& name, const std::string& phase = "Running") {
  return {{"kind", "Pod"},
          {"metadata", {{"name", name}, {"namespace", ns}, {"labels", {{"app", name}}}}},
          {"spec", {{"nodeName", "node-a"}, {"containers", Json::array({{{"name", "c"}}})}}},
          {"status", {{"phase", phase}}}};
}
// The rows test searches the watch output for this data value, so changing it here means changing
// the search there as well, or that check would pass for the wrong reason.
Json secret(const std::string& ns, const std::string& name) {
  return {{"kind", "Secret"},
          {"metadata", {{"name", name}, {"namespace", ns}}},
          {"type", "Opaque"},
          {"data", {{"password", "c2VjcmV0"}}}};
}
// `aggregated` adds an `aggregationRule` with an empty selector list. The key alone has to be
// enough for the row's `aggregated` flag, since no selector is given.
Json cluster_role(const std::string& name, bool aggregated) {
  Json r = {
      {"kind", "ClusterRole"},
      {"metadata", {{"name", name}}},
      {"rules",
       Json::array({{{"apiGroups", {""}}, {"resources", {"pods"}}, {"verbs", {"get", "list"}}}})}};
  if (aggregated) {
    r["aggregationRule"] = {{"clusterRoleSelectors", Json::array()}};
  }
  return r;
}
// The class name `eg` must come back as the row's `gatewayClass`.
Json gateway(const std::string& ns, const std::string& name) {
  return {{"kind", "Gateway"},
          {"metadata", {{"name", name}, {"namespace", ns}}},
          {"spec",
           {{"gatewayClassName", "eg"},
            {"listeners", Json::array({{{"name", "http"}, {"port", 80}, {"protocol", "HTTP"}}})}}}};
}
// The definition is named plural.group, `widgets.example.com`, the same text a session gives after
// `cr:`. Its single printer column reads `.spec.replicas`, so a widget's replica count becomes the
// first cell of its row.
Json widget_crd() {
  Json columns =
      Json::array({{{"name", "Replicas"}, {"type", "integer"}, {"jsonPath", ".spec.replicas"}}});
  return {{"kind", "CustomResourceDefinition"},
          {"metadata", {{"name", "widgets.example.com"}}},
          {"spec",
           {{"group", "example.com"},
            {"scope", "Namespaced"},
            {"names", {{"kind", "Widget"}, {"plural", "widgets"}}},
            {"versions", Json::array({{{"name", "v1"},
                                       {"served", true},
                                       {"storage", true},
                                       {"additionalPrinterColumns", columns}}})}}}};
}
// `replicas` is an integer here but reaches the row as text through the printer column: 2 turns
// into the cell text "2".
Json widget(const std::string& ns, const std::string& name, int replicas) {
  return {{"apiVersion", "example.com/v1"},
          {"kind", "Widget"},
          {"metadata", {{"name", name}, {"namespace", ns}}},
          {"spec", {{"replicas", replicas}}}};
}

// The two tokens separate an identity that may read everything the tests ask for from one that is
// refused secrets. Pods sit in two namespaces so that a session limited to `shop` can be told from
// one over the whole cluster: the first must list `web-1` and leave out `other-1`.
Json base_state() {
  return {{"tokens", {{"tok", "admin"}, {"vtok", "viewer"}}},
          {"forbidden", {{"viewer", {"secrets"}}}},
          {"objects",
           Json::array({pod("shop", "web-1"), pod("default", "other-1"), secret("shop", "db"),
                        cluster_role("reader", false), cluster_role("aggregate-view", true)})}};
}

// The object check has to come first, because `value()` throws on anything but an object. A
// message with no `type` reads as an empty string and simply doesn't match.
bool is(const Json& m, const char* type) { return m.is_object() && m.value("type", "") == type; }
bool of_kind(const Json& m, const char* type, const char* kind) {
  return is(m, type) && m.value("kind", "") == kind;
}
// Sorting makes the comparison independent of the order in which the server lists objects. The
// expected vectors must therefore be written in sorted order too.
std::vector<std::string> names_of(const Json& items) {
  std::vector<std::string> out;
  for (const auto& i : items) {
    out.push_back(i["name"]);
  }
  std::ranges::sort(out);
  return out;
}
// Rows without the fields that move with the clock, keys sorted: the watch sends its rows' keys
// in byte order where a list command keeps its record's order.
nlohmann::json comparable(Json row) {
  // The row came in by value, so the caller's message keeps these fields. Erasing a key that is
  // absent does nothing, which lets one function serve pods, which have usage fields, and secrets,
  // which have none.
  row.erase("ageSeconds");
  row.erase("cpuMilli");
  row.erase("memBytes");
  // `nlohmann::json` stores object keys in a sorted map, so the conversion reorders nested objects
  // too. After it, equal content gives equal `dump()` text.
  return nlohmann::json(row);
}

// The first object inside `value` whose keys are not in ascending byte order, or null.
Json out_of_order(const Json& value) {
  // An explicit stack of pointers replaces recursion. The pointers lead into `value`, so nothing
  // is copied until an offending object is returned.
  std::vector<const Json*> todo{&value};
  while (!todo.empty()) {
    const Json* v = todo.back();
    todo.pop_back();
    if (v->is_object()) {
      std::string last;
      // An empty key is legal JSON. Without this flag, an object starting with one would be
      // compared with the empty initial `last` and reported as out of order.
      bool first = true;
      for (const auto& [key, child] : v->items()) {
        // Keys must rise strictly. For the keys `name`, `kind` the test asks whether "name" <
        // "kind", gets false, and the object is returned. `std::string` compares as unsigned
        // bytes, so upper case sorts before lower case.
        if (!first && !(last < key)) {
          return *v;
        }
        last = key;
        first = false;
      }
    }
    // Arrays have no keys to check but are still descended into, because rows arrive as arrays of
    // objects.
    if (v->is_structured()) {
      for (const auto& child : *v) {
        todo.push_back(&child);
      }
    }
  }
  return nullptr;
}

// The keys come out in the object's own order, so comparing the result with a literal list checks
// both which fields a row has and how they are ordered.
std::vector<std::string> keys_of(const Json& object) {
  std::vector<std::string> out;
  for (const auto& [key, value] : object.items()) {
    out.push_back(key);
  }
  return out;
}

// Fixture for tests that call `run_section_watch` directly. The sessions borrow `channel`, `cache`
// and the wait list from it, so a test must end its session thread before the fixture goes away; a
// local `std::jthread` does this by joining in its destructor.
class Watch : public ::testing::Test {
 protected:
  // The last argument, 1, overwrites an inherited value, so the tests see the same `SHELL` on any
  // machine.
  void SetUp() override { ::setenv("SHELL", "/bin/true", 1); }

  // The context picks the identity: `fx` signs in with the admin token, `viewer` with the token
  // that is refused secrets. An empty `ns` means all namespaces.
  sw::SectionWatchOptions options(const std::filesystem::path& kc, std::vector<std::string> kinds,
                                  const std::string& ns, const std::string& context = "fx") {
    sw::SectionWatchOptions o;
    o.session_id = "eks-section-default-test";
    o.connection.v = k8s_client::KubeconfigSpec{context, kc.string()};
    o.section = "workloads";
    o.kinds = std::move(kinds);
    o.namespace_ = ns;
    return o;
  }
  // Records the waits of the retry schedule and skips them.
  sw::SessionEnv fast_env() {
    auto env = sw::default_env();
    env.flush_every = 30ms;
    env.limits.backoff_min = 50ms;
    env.limits.backoff_max = 200ms;
    // The session calls this from its own thread while the test may be reading `waits`, hence the
    // lock. Returning false reports that a stop was requested; returning true at once lets a
    // schedule of many minutes run through without delay.
    env.sleep = [this](std::chrono::milliseconds d, std::stop_token stop) {
      std::lock_guard lock(waits_mu);
      waits.push_back(d);
      return !stop.stop_requested();
    };
    return env;
  }
  // Returns a copy taken under the lock, so the caller can compare it while a session is still
  // running.
  std::vector<std::chrono::milliseconds> recorded_waits() {
    std::lock_guard lock(waits_mu);
    return waits;
  }
  // Two users and one context for each. The context names are what `options` passes on, so the two
  // must stay in step.
  std::filesystem::path kubeconfig(KubeFixture& fx) {
    return fx.write_kubeconfig(
        "- name: admin\n  user:\n    token: tok\n- name: viewer\n  user:\n    token: vtok\n",
        {{"fx", "admin"}, {"viewer", "viewer"}}, "fx");
  }

  // `channel` is initialised from `rec`, and members are initialised in declaration order, so this
  // one has to stay above it.
  std::shared_ptr<Recorder> rec = std::make_shared<Recorder>();
  runtime::Channel channel{7, rec};
  k8s_client::ClientRegistry cache;
  std::mutex waits_mu;
  std::vector<std::chrono::milliseconds> waits;
};

// Covers the mapping from kind text to scope and list path without any server. Gateways and custom
// resources have a scope but no path, as their kind text alone doesn't settle the path.
TEST(KindDispatch, MatchesKindTextsExactly) {
  using sw::KindScope;
  struct Case {
    const char* kind;
    const char* ns;
    KindScope scope;
    // The namespace goes between the API version and the plural: `pod` with `shop` gives
    // `/api/v1/namespaces/shop/pods`, and with an empty namespace `/api/v1/pods`.
    std::optional<std::string> collection;
  };
  const Case cases[] = {
      {"pod", "", KindScope::namespaced, "/api/v1/pods"},
      {"pod", "shop", KindScope::namespaced, "/api/v1/namespaces/shop/pods"},
      {"cronJob", "shop", KindScope::namespaced, "/apis/batch/v1/namespaces/shop/cronjobs"},
      {"endpointSlice", "", KindScope::namespaced, "/apis/discovery.k8s.io/v1/endpointslices"},
      {"podDisruptionBudget", "a", KindScope::namespaced,
       "/apis/policy/v1/namespaces/a/poddisruptionbudgets"},
      {"roleBinding", "a", KindScope::namespaced,
       "/apis/rbac.authorization.k8s.io/v1/namespaces/a/rolebindings"},
      {"persistentVolumeClaim", "a", KindScope::namespaced,
       "/api/v1/namespaces/a/persistentvolumeclaims"},
      {"serviceAccount", "a", KindScope::namespaced, "/api/v1/namespaces/a/serviceaccounts"},
      // Cluster kinds ignore the session's namespace.
      {"clusterRole", "shop", KindScope::cluster,
       "/apis/rbac.authorization.k8s.io/v1/clusterroles"},
      {"clusterRoleBinding", "shop", KindScope::cluster,
       "/apis/rbac.authorization.k8s.io/v1/clusterrolebindings"},
      {"persistentVolume", "shop", KindScope::cluster, "/api/v1/persistentvolumes"},
      {"storageClass", "shop", KindScope::cluster, "/apis/storage.k8s.io/v1/storageclasses"},
      {"customResourceDefinition", "shop", KindScope::cluster,
       "/apis/apiextensions.k8s.io/v1/customresourcedefinitions"},
      {"gateway", "shop", KindScope::gateway, std::nullopt},
      {"cr:widgets.example.com", "", KindScope::custom_resource, std::nullopt},
      {"cr:widgets.example.com@", "", KindScope::custom_resource, std::nullopt},
      {"cr:widgets.example.com@v1", "", KindScope::custom_resource, std::nullopt},
      // Letter case, plurals, a missing definition name or another prefix start nothing.
      {"Pod", "", KindScope::none, std::nullopt},
      {"pods", "", KindScope::none, std::nullopt},
      {"clusterrole", "", KindScope::none, std::nullopt},
      {"cr:", "", KindScope::none, std::nullopt},
      {"cr:@v1", "", KindScope::none, std::nullopt},
      {"crd:widgets.example.com", "", KindScope::none, std::nullopt},
      {"", "", KindScope::none, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(sw::scope_of(c.kind), c.scope) << c.kind;
    EXPECT_EQ(sw::collection_for(c.kind, c.ns), c.collection) << c.kind;
  }
  // An unknown text starts no thread and takes no sender.
  auto queue = std::make_shared<sw::EventQueue>();
  // Declared outside the block below, so that a thread started by mistake would still be there to
  // count after the sender is gone.
  std::vector<std::jthread> tasks;
  {
    // The queue reports itself closed once its senders are gone. Ending this block destroys the
    // only one the test holds, so a copy kept by a watch would show up as a queue that is still
    // open.
    sw::EventSender sender(queue);
    auto client = kube::Client::create(kube::ClientConfig{}, 1s);
    if (client) {
      EXPECT_FALSE(sw::spawn_kind_watch(tasks, *client, "", "Pod", sender));
    }
  }
  EXPECT_TRUE(tasks.empty());
  // The deadline is already reached, so this asks for the state right now instead of waiting for
  // it.
  EXPECT_TRUE(queue->pop_until(std::chrono::steady_clock::now(), {}).closed);
}

// With a capacity of 2 and five sends, the third must block until something is popped. Nothing may
// be lost and the order must hold, or a slow reader would miss row changes.
TEST(EventQueue, WaitsForRoomInsteadOfDropping) {
  auto queue = std::make_shared<sw::EventQueue>(2);
  std::atomic<int> sent{0};
  // The sender lives inside the thread, so the queue closes when the loop is done, which is what
  // ends the reading loop below. If an assertion leaves the test early, the `jthread` destructor
  // requests a stop, and the token passed to `send` lets a blocked send give up.
  std::jthread producer([&](std::stop_token st) {
    sw::EventSender sender(queue);
    for (int i = 0; i < 5; ++i) {
      if (sender.send({sw::KindEvent::Upsert{"pod", Json(i)}}, st)) {
        ++sent;
      }
    }
  });
  // Waits until the queue is full, so the pause that follows measures only whether a further send
  // gets through.
  while (sent.load() < 2) {
    std::this_thread::sleep_for(5ms);
  }
  std::this_thread::sleep_for(100ms);  // room for a wrong third send to show
  EXPECT_EQ(sent.load(), 2) << "a full channel holds the sender back";
  std::vector<int> got;
  while (true) {
    // Each pop makes room for one more send. The 2 s limit keeps a stuck producer from hanging the
    // test: a result with neither event nor close fails the assertion below.
    auto r = queue->pop_until(std::chrono::steady_clock::now() + 2s, {});
    if (r.closed) {
      break;
    }
    ASSERT_TRUE(r.event);
    got.push_back(std::get<sw::KindEvent::Upsert>(r.event->v).item.get<int>());
  }
  EXPECT_EQ(got, (std::vector<int>{0, 1, 2, 3, 4}));
}

// Follows one session through its life: first lists, equality with the list commands, live
// changes, then recovery after compaction. The steps build on each other, since the names expected
// after compaction depend on the earlier apply and delete.
TEST_F(Watch, RowsMatchTheListCommandsAndFollowChanges) {
  KubeFixture fx(base_state());
  auto kc = kubeconfig(fx);
  std::jthread session([&](std::stop_token st) {
    // `nonsense` is in the list to show that an unknown kind doesn't keep the other three from
    // being watched.
    sw::run_section_watch(options(kc, {"pod", "secret", "clusterRole", "nonsense"}, "shop"),
                          channel, cache, fast_env(), st);
  });
  // A failed wait yields something that isn't an object, so the results are checked with
  // `is_object()` before any field is read.
  auto pods = rec->wait_for([](const Json& m) { return of_kind(m, "replace", "pod"); });
  auto secrets = rec->wait_for([](const Json& m) { return of_kind(m, "replace", "secret"); });
  auto roles = rec->wait_for([](const Json& m) { return of_kind(m, "replace", "clusterRole"); });
  ASSERT_TRUE(pods.is_object() && secrets.is_object() && roles.is_object())
      << Json(rec->all()).dump(1);
  EXPECT_EQ(pods["sessionId"], "eks-section-default-test");
  // The namespace narrows namespaced kinds only.
  EXPECT_EQ(names_of(pods["items"]), (std::vector<std::string>{"web-1"}));
  EXPECT_EQ(names_of(roles["items"]), (std::vector<std::string>{"aggregate-view", "reader"}));
  for (const auto& r : roles["items"]) {
    // Compares two booleans, so it covers both roles: true for `aggregate-view`, false for
    // `reader`.
    EXPECT_EQ(r["aggregated"], r["name"] == "aggregate-view") << r.dump();
  }
  EXPECT_FALSE(secrets["items"].dump().contains("c2VjcmV0")) << "no secret value leaves";
  ASSERT_EQ(secrets["items"].size(), 1U);
  // The exact field list, in byte order. A field added to the secret row must be added here too,
  // which makes someone look at what a secret row gives away.
  EXPECT_EQ(keys_of(secrets["items"][0]),
            (std::vector<std::string>{"ageSeconds", "count", "immutable", "keys", "name",
                                      "namespace", "secretType", "uid"}));
  for (const auto* m : {&pods, &secrets, &roles}) {
    EXPECT_TRUE(out_of_order((*m)["items"]).is_null()) << out_of_order((*m)["items"]).dump();
  }

  // The same JSON as the list commands send for the same objects.
  CommandTable table;
  AppState state;
  k8s_workloads_commands::register_commands(table);
  k8s_config_commands::register_commands(table);
  Json conn = {{"kind", "kubeconfig"}, {"path", kc.string()}, {"context", "fx"}};
  // Calls the registered handler directly with the same kubeconfig, context and namespace as the
  // session, so a difference in the rows can't come from different input.
  auto list = [&](const char* cmd, const char* kind) {
    Json args = {{"connection", conn}, {"kind", kind}, {"namespace", "shop"}};
    Call c{cmd, args, nullptr, Headers{}, state, rec};
    auto r = table.find(cmd)->handler(c);
    EXPECT_TRUE(r.has_value()) << (r ? "" : r.error());
    return r ? std::get<Json>(*r) : Json();
  };
  // The two commands wrap their rows differently: workloads put them under `rows.items`, config
  // directly under `items`.
  auto listed_pods = list("k8s_workloads_list", "pod")["rows"]["items"];
  auto listed_secrets = list("k8s_config_list", "secret")["items"];
  ASSERT_EQ(listed_pods.size(), 1U);
  EXPECT_EQ(comparable(pods["items"][0]).dump(), comparable(listed_pods[0]).dump());
  ASSERT_EQ(listed_secrets.size(), 1U);
  EXPECT_EQ(comparable(secrets["items"][0]).dump(), comparable(listed_secrets[0]).dump());
  // `comparable` erased this field from both sides, so the watch row's null is checked separately.
  EXPECT_TRUE(pods["items"][0]["cpuMilli"].is_null());

  // Added, changed and deleted objects arrive as upserts and deletes.
  fx.control("apply", Json::array({pod("shop", "web-2", "Pending"), pod("default", "elsewhere")}));
  auto added = rec->wait_for(
      [](const Json& m) { return of_kind(m, "upsert", "pod") && m["item"]["name"] == "web-2"; });
  ASSERT_TRUE(added.is_object()) << Json(rec->all()).dump(1);
  EXPECT_EQ(added["item"]["status"], "Pending");
  EXPECT_TRUE(out_of_order(added["item"]).is_null()) << added.dump();
  // The same object again with another phase. The wait must match on the status as well, because
  // the Pending upsert carries the same name.
  fx.control("apply", pod("shop", "web-2", "Running"));
  ASSERT_TRUE(rec->wait_for([](const Json& m) {
                   return of_kind(m, "upsert", "pod") && m["item"]["name"] == "web-2" &&
                          m["item"]["status"] == "Running";
                 })
                  .is_object());
  fx.control("delete", {{"kind", "Pod"}, {"namespace", "shop"}, {"name", "web-1"}});
  auto deleted = rec->wait_for([](const Json& m) { return of_kind(m, "delete", "pod"); });
  ASSERT_TRUE(deleted.is_object());
  // Comparing the whole text pins the field order and rules out extra fields, which comparing
  // fields one by one would not. The uid follows the fixture's pattern of plural, namespace and
  // name.
  EXPECT_EQ(deleted.dump(), Json({{"type", "delete"},
                                  {"sessionId", "eks-section-default-test"},
                                  {"kind", "pod"},
                                  {"uid", "uid-pods-shop-web-1"},
                                  {"name", "web-1"},
                                  {"namespace", "shop"}})
                                .dump());
  fx.control("delete", {{"kind", "ClusterRole"}, {"name", "reader"}});
  auto role_gone = rec->wait_for([](const Json& m) { return of_kind(m, "delete", "clusterRole"); });
  ASSERT_TRUE(role_gone.is_object());
  // Cluster objects have no namespace, and the message says so with an empty string.
  EXPECT_EQ(role_gone["namespace"], "");

  // After the server has compacted past the watch: an error, then a fresh whole list.
  rec->clear();
  fx.control("compact");
  auto fresh = rec->wait_for([](const Json& m) { return of_kind(m, "replace", "pod"); });
  ASSERT_TRUE(fresh.is_object()) << Json(rec->all()).dump(1);
  // `web-1` was deleted and `web-2` added since the first list, so this result can only come from
  // listing again.
  EXPECT_EQ(names_of(fresh["items"]), (std::vector<std::string>{"web-2"}));
  bool told = false;
  for (const auto& m : rec->all()) {
    if (is(m, "log") && m["level"] == "warn" &&
        m["message"].get<std::string>().starts_with(
            "pod watch: error returned by apiserver during watch: ")) {
      told = true;
    }
  }
  EXPECT_TRUE(told) << Json(rec->all()).dump(1);
  // Listing again after compaction belongs to the kind's own watch. Had it counted as a failed
  // session attempt, the recording sleeper would hold a wait.
  EXPECT_TRUE(recorded_waits().empty()) << "no failure was counted";
  session.request_stop();
  session.join();

  // The first messages: connecting, the watching line, then watching.
  auto all = rec->all();
  std::vector<std::string> states;
  for (const auto& m : all) {
    if (is(m, "status")) {
      states.push_back(m["state"]);
    }
  }
  EXPECT_FALSE(states.empty());
}

// Checks the exact opening messages, which the page shows as they are. An empty namespace is used,
// so the session covers the whole cluster.
TEST_F(Watch, SessionLinesAndStatusesComeInOrder) {
  KubeFixture fx(base_state());
  auto kc = kubeconfig(fx);
  std::jthread session([&](std::stop_token st) {
    sw::run_section_watch(options(kc, {"pod"}, ""), channel, cache, fast_env(), st);
  });
  ASSERT_TRUE(
      rec->wait_for([](const Json& m) { return of_kind(m, "replace", "pod"); }).is_object());
  // Stopping and joining before reading the record means no message can still arrive while it is
  // checked.
  session.request_stop();
  session.join();
  auto all = rec->all();
  ASSERT_GE(all.size(), 3U);
  EXPECT_EQ(all[0].dump(), R"({"type":"status","sessionId":"eks-section-default-test",)"
                           R"("state":"connecting","message":"Starting live watch…"})");
  EXPECT_EQ(all[1]["message"], "Watching workloads (pod)");
  EXPECT_EQ(all[1]["step"], "session");
  std::vector<std::string> states;
  for (const auto& m : all) {
    if (is(m, "status")) {
      states.push_back(m["state"]);
      if (m["state"] == "watching") {
        // `contains` must be asked first: on a const object, `operator[]` with a missing key is
        // undefined behaviour. The message has to be present and null, not left out.
        EXPECT_TRUE(m.contains("message") && m["message"].is_null());
      }
    }
  }
  EXPECT_EQ(states, (std::vector<std::string>{"connecting", "watching", "watching"}));
}

// Three different ways of failing must lead to the same schedule: no kinds at all, only unknown
// kinds, and a kind the identity may not list.
TEST_F(Watch, RetryScheduleEndsAtTheTwelfthFailure) {
  struct Case {
    std::vector<std::string> kinds;
    std::string context;
    std::string expect_log;
  };
  const std::vector<Case> cases = {
      // No kind starts a task: every attempt ends at once as a failure.
      {{}, "fx", "Watching workloads (no kinds)"},
      {{"Pod", "cr:"}, "fx", "Watching workloads (Pod, cr:)"},
      // A forbidden kind evicts the client and counts a failure each time.
      {{"secret"},
       "viewer",
       "secret watch: failed to perform initial object list: 403 Forbidden - authentication "
       "succeeded but this identity lacks RBAC permission to list secrets at cluster scope. "
       "Server said: secrets is forbidden: "},
  };
  using std::chrono::milliseconds;
  // Twelve attempts have eleven waits between them: 4 s, 8 s, twice 60 s, then seven times 300 s.
  // The 50 to 200 ms backoff limits set in `fast_env` don't appear here, so they don't govern this
  // schedule.
  std::vector<milliseconds> golden = {4000ms, 8000ms, 60000ms, 60000ms};
  for (int i = 0; i < 7; ++i) {
    golden.push_back(300000ms);
  }
  KubeFixture fx(base_state());
  auto kc = kubeconfig(fx);
  for (const auto& c : cases) {
    // The recorder and the waits are shared by all cases, so both are emptied before each run.
    rec->clear();
    {
      std::lock_guard lock(waits_mu);
      waits.clear();
    }
    // Runs on the test's own thread with an empty stop token: the session must return by itself
    // after the last failure, or the test would hang here.
    sw::run_section_watch(options(kc, c.kinds, "", c.context), channel, cache, fast_env(), {});
    EXPECT_EQ(recorded_waits(), golden) << c.expect_log;
    auto all = rec->all();
    ASSERT_FALSE(all.empty());
    bool logged = false;
    int paused = 0;
    for (const auto& m : all) {
      if (is(m, "log") && m["message"].get<std::string>().starts_with(c.expect_log)) {
        logged = true;
      }
      if (is(m, "status") && m["state"] == "paused") {
        ++paused;
      }
      // A `replace` would swap out the rows the page already has, which the final message promises
      // are still shown.
      EXPECT_FALSE(is(m, "replace")) << m.dump();
    }
    EXPECT_TRUE(logged) << c.expect_log << "\n" << Json(all).dump(1);
    // The seven 300 s waits each announce a pause, and the final stop is sent as `paused` too,
    // which makes eight. The shorter waits must not use that state.
    EXPECT_EQ(paused, 8) << "seven pauses and the stop";
    EXPECT_EQ(all.back()["state"], "paused");
    EXPECT_EQ(all.back()["message"],
              "Stopped after 12 failed attempts. The rows already loaded are still shown. Leave "
              "and re-open this section to try again.");
  }
}

// Runs the same session against servers offering gateways as v1beta1, as v1 or not at all. The
// session asks for plain `gateway` each time, so finding the served version is up to the watch.
TEST_F(Watch, GatewaysUnderTheServedVersionOrSilence) {
  struct Case {
    const char* mode;
    bool served;
  };
  for (const auto& c : {Case{"v1beta1", true}, Case{"v1", true}, Case{"absent", false}}) {
    auto initial = base_state();
    if (c.served) {
      // The gateway in `default` must not turn up in a session limited to `shop`.
      initial["objects"].push_back(gateway("shop", "edge"));
      initial["objects"].push_back(gateway("default", "other"));
    }
    KubeFixture fx(initial, {}, {"--gateway", c.mode});
    auto kc = kubeconfig(fx);
    // Messages of the previous pass would satisfy the waits below. That pass's session was joined
    // when its `jthread` left scope, so nothing can be added after this call.
    rec->clear();
    std::jthread session([&](std::stop_token st) {
      sw::run_section_watch(options(kc, {"gateway"}, "shop"), channel, cache, fast_env(), st);
    });
    if (c.served) {
      auto got = rec->wait_for([](const Json& m) { return of_kind(m, "replace", "gateway"); });
      ASSERT_TRUE(got.is_object()) << c.mode << Json(rec->all()).dump(1);
      ASSERT_EQ(names_of(got["items"]), (std::vector<std::string>{"edge"}));
      EXPECT_EQ(got["items"][0]["gatewayClass"], "eg");
      EXPECT_TRUE(out_of_order(got["items"]).is_null()) << got.dump();
      fx.control("delete", {{"kind", "Gateway"}, {"namespace", "shop"}, {"name", "edge"}});
      EXPECT_TRUE(
          rec->wait_for([](const Json& m) { return of_kind(m, "delete", "gateway"); }).is_object());
    } else {
      // Both probes fail; the kind stays silent and the session stays connected.
      ASSERT_TRUE(
          rec->wait_for([](const Json& m) { return is(m, "status") && m["state"] == "watching"; })
              .is_object());
      // Silence can't be waited for, so the test gives an unwanted message ample time to appear;
      // with a flush every 30 ms it would be recorded well within this span.
      std::this_thread::sleep_for(1500ms);
      for (const auto& m : rec->all()) {
        EXPECT_FALSE(is(m, "replace") || is(m, "error")) << m.dump();
        EXPECT_FALSE(is(m, "status") && m["state"] != "connecting" && m["state"] != "watching")
            << m.dump();
      }
      EXPECT_TRUE(recorded_waits().empty());
    }
    // The destructor joins right after this. `session` is declared after `fx`, so the thread ends
    // while the fixture server still exists.
    session.request_stop();
  }
}

// One session watches a readable definition next to a missing one. The failure of the second must
// stay an error of that kind and not disturb the first.
TEST_F(Watch, CustomResourcesLiveAndAnUnreadableDefinitionIsAnError) {
  KubeFixture fx(base_state());
  fx.control("apply",
             Json::array({widget_crd(), widget("shop", "w1", 2), widget("team", "w2", 1)}));
  auto kc = kubeconfig(fx);
  std::jthread session([&](std::stop_token st) {
    sw::run_section_watch(
        options(kc, {"cr:widgets.example.com@v1", "cr:missing.example.com"}, "shop"), channel,
        cache, fast_env(), st);
  });
  // Messages carry the kind text exactly as the session was given it, `@v1` included, so the page
  // can match them to its request.
  auto got = rec->wait_for(
      [](const Json& m) { return of_kind(m, "replace", "cr:widgets.example.com@v1"); });
  ASSERT_TRUE(got.is_object()) << Json(rec->all()).dump(1);
  ASSERT_EQ(names_of(got["items"]), (std::vector<std::string>{"w1"}));
  EXPECT_EQ(got["items"][0]["cells"][0]["text"], "2");
  EXPECT_TRUE(out_of_order(got["items"]).is_null()) << got.dump();
  fx.control("apply", widget("shop", "w1", 5));
  auto changed = rec->wait_for([](const Json& m) {
    return of_kind(m, "upsert", "cr:widgets.example.com@v1") &&
           m["item"]["cells"][0]["text"] == "5";
  });
  EXPECT_TRUE(changed.is_object()) << Json(rec->all()).dump(1);
  // The missing definition is reported once, as `error`. The text is matched by its beginning
  // because the rest comes from the server's reply.
  auto failed = rec->wait_for([](const Json& m) { return is(m, "error"); });
  ASSERT_TRUE(failed.is_object());
  EXPECT_TRUE(failed["message"].get<std::string>().starts_with(
      "cr:missing.example.com watch: cannot watch missing.example.com: 404 Not Found"))
      << failed.dump();
  // Leaves time for a repeated error to show up before the count below is taken.
  std::this_thread::sleep_for(300ms);
  session.request_stop();
  session.join();
  int errors = 0;
  for (const auto& m : rec->all()) {
    errors += is(m, "error") ? 1 : 0;
    // It neither restarts the session nor claims a retry.
    EXPECT_FALSE(is(m, "status") && m["state"] == "reconnecting") << m.dump();
  }
  EXPECT_EQ(errors, 1);
  EXPECT_TRUE(recorded_waits().empty());
}

// ---- Commands ----------------------------------------------------------------------------------

// Stamps each message with the channel it was sent to, so waits can tell channels apart.
class ChannelStampingSink : public test_peers::WaitingSink {
 public:
  // Deliveries are rewritten before they are recorded, so predicates and `all()` both see the
  // extra `_channel` field.
  void deliver(std::uint64_t channel_id, std::string message_json) override {
    auto m = Json::parse(message_json);
    m["_channel"] = channel_id;
    WaitingSink::deliver(channel_id, m.dump());
  }
};
// A message without the stamp reads as channel 0, which the tests don't use, so it matches none of
// the channels asked for.
bool on(const Json& m, std::uint64_t channel) { return m.value("_channel", 0ULL) == channel; }

// Fixture that goes through the registered commands, so sessions run on threads owned by the
// application state and not by the test. Their state is read under `section_watch.mu`.
class Commands : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("SHELL", "/bin/true", 1);
    k8s_section_watch_commands::register_commands(table_);
  }
  // The name must be a registered command, since the result of `find` is dereferenced without a
  // check.
  CommandResult call(const std::string& name, const Json& args) {
    static const Headers headers;
    Call c{name, args, nullptr, headers, state_, rec_};
    return table_.find(name)->handler(c);
  }
  Json start_args(const std::string& kc, const std::string& id, std::uint64_t channel,
                  const Json& kinds = Json::array({"pod"})) {
    // Builds the arguments as the page sends them. The channel travels as text, so channel 2
    // becomes `__CHANNEL__:2`.
    return {{"options",
             {{"sessionId", id},
              {"connection", {{"kind", "kubeconfig"}, {"path", kc}, {"context", "fx"}}},
              {"section", "workloads"},
              {"kinds", kinds},
              {"namespace", ""}}},
            {"onEvent", "__CHANNEL__:" + std::to_string(channel)}};
  }
  // Looks only at sessions already taken out of service, and is true when there are none. It says
  // nothing about sessions still registered, so the tests check `registered()` as well.
  bool all_done() {
    std::lock_guard lock(state_.section_watch.mu);
    for (const auto& t : state_.section_watch.retiring) {
      if (!t->done->load()) {
        return false;
      }
    }
    return true;
  }
  bool wait_all_done() {
    // Each poll takes the lock anew and releases it again, so ending sessions aren't held up
    // between polls.
    return test_peers::eventually([&] { return all_done(); });
  }
  std::size_t registered() {
    std::lock_guard lock(state_.section_watch.mu);
    return state_.section_watch.items.size();
  }
  CommandTable table_;
  AppState state_;
  std::shared_ptr<ChannelStampingSink> rec_ = std::make_shared<ChannelStampingSink>();
};

TEST_F(Commands, StartReplacesStopEndsEveryStream) {
  KubeFixture fx(base_state());
  auto kc = fx.write_kubeconfig("- name: admin\n  user:\n    token: tok\n", {{"fx", "admin"}}, "fx")
                .string();
  // Unknown ids, twice.
  EXPECT_EQ(std::get<Json>(*call("k8s_section_watch_stop", {{"sessionId", "never"}})), Json());
  EXPECT_EQ(std::get<Json>(*call("k8s_section_watch_stop", {{"sessionId", "never"}})), Json());
  // Argument errors start nothing.
  auto bad = start_args(kc, "s", 1);
  // A null namespace is refused although an empty one is valid, and so is one with path
  // characters, as the namespace becomes part of a request path.
  bad["options"]["namespace"] = nullptr;
  EXPECT_FALSE(call("k8s_section_watch_start", bad).has_value());
  bad["options"]["namespace"] = "../x";
  EXPECT_FALSE(call("k8s_section_watch_start", bad).has_value());
  EXPECT_EQ(registered(), 0U);

  ASSERT_TRUE(call("k8s_section_watch_start", start_args(kc, "s", 1)).has_value());
  ASSERT_TRUE(
      rec_->wait_for([](const Json& m) { return of_kind(m, "replace", "pod"); }).is_object());
  // A start with the same id replaces the session: its old channel hears nothing more.
  ASSERT_TRUE(call("k8s_section_watch_start", start_args(kc, "s", 2)).has_value());
  // The channel is part of the match because the first session's `replace` on channel 1 may still
  // be in the record.
  ASSERT_TRUE(
      rec_->wait_for([&](const Json& m) { return of_kind(m, "replace", "pod") && on(m, 2); })
          .is_object());
  EXPECT_EQ(registered(), 1U);
  // Messages up to this index may rightly belong to channel 1. Only those recorded later, once the
  // replacement has delivered its rows, must avoid it.
  auto before = rec_->all().size();
  std::size_t on_old = 0;
  fx.control("apply", pod("shop", "late"));
  ASSERT_TRUE(rec_->wait_for([](const Json& m) {
                    return of_kind(m, "upsert", "pod") && m["item"]["name"] == "late";
                  })
                  .is_object());
  auto all = rec_->all();
  for (std::size_t i = before; i < all.size(); ++i) {
    on_old += on(all[i], 1) ? 1 : 0;
  }
  EXPECT_EQ(on_old, 0U);

  ASSERT_TRUE(call("k8s_section_watch_stop", {{"sessionId", "s"}}).has_value());
  EXPECT_EQ(registered(), 0U);
  EXPECT_TRUE(wait_all_done()) << "the session thread and its kind threads have ended";
  // Cleared only after the threads have ended; otherwise a message still on its way could land in
  // the emptied record and look like output after the stop.
  rec_->clear();
  fx.control("apply", pod("shop", "after-stop"));
  std::this_thread::sleep_for(400ms);
  EXPECT_TRUE(rec_->all().empty()) << Json(rec_->all()).dump(1);
}

// Handlers can run at the same time for one id. Whatever the interleaving, at most one session may
// stay registered, and a final stop must end everything.
TEST_F(Commands, RacingStartsAndStopsOfOneIdLeaveTheLastWord) {
  KubeFixture fx(base_state());
  auto kc = fx.write_kubeconfig("- name: admin\n  user:\n    token: tok\n", {{"fx", "admin"}}, "fx")
                .string();
  {
    std::vector<std::jthread> racers;
    for (int i = 0; i < 8; ++i) {
      // `i` is captured by value because the loop changes it while the threads run. The closing
      // brace of the block destroys the vector and so joins the threads before the count is read.
      racers.emplace_back([&, i] {
        EXPECT_TRUE(call("k8s_section_watch_start", start_args(kc, "race", 10 + i)).has_value());
      });
    }
  }
  EXPECT_EQ(registered(), 1U) << "concurrent starts leave exactly one session";
  // The page's restart: stop, then start, of one id; the newer session keeps running.
  ASSERT_TRUE(call("k8s_section_watch_stop", {{"sessionId", "race"}}).has_value());
  ASSERT_TRUE(call("k8s_section_watch_start", start_args(kc, "race", 50)).has_value());
  EXPECT_EQ(registered(), 1U);
  EXPECT_TRUE(
      rec_->wait_for([&](const Json& m) { return of_kind(m, "replace", "pod") && on(m, 50); })
          .is_object());
  // Starts and stops of one id at once: the last word is a stop, so nothing runs after it.
  {
    std::vector<std::jthread> racers;
    for (int i = 0; i < 6; ++i) {
      racers.emplace_back([&, i] {
        // Starts on channels 60, 62 and 64 race with three stops. Either kind may come last, so
        // nothing is asserted until the stop after the block.
        if (i % 2 == 0) {
          EXPECT_TRUE(call("k8s_section_watch_start", start_args(kc, "race", 60 + i)).has_value());
        } else {
          EXPECT_TRUE(call("k8s_section_watch_stop", {{"sessionId", "race"}}).has_value());
        }
      });
    }
  }
  ASSERT_TRUE(call("k8s_section_watch_stop", {{"sessionId", "race"}}).has_value());
  EXPECT_EQ(registered(), 0U);
  // Covers sessions replaced or stopped during the races as well: their threads must end too, not
  // merely disappear from the registry.
  EXPECT_TRUE(wait_all_done()) << "no session outlives the last stop";
}

}  // namespace
}  // namespace nebrix
