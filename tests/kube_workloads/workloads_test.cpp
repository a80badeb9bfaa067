// Workload commands against the fixture API server, with objects made and read back by kubectl.
#include <algorithm>
#include <array>
#include <cstdio>

#include <gtest/gtest.h>

#include "brookvault/k8s_workloads_service.hpp"
#include "support.hpp"

namespace nebrix {
namespace {

using test_kube::connection;
using test_kube::obj;
using test_kube::ok;
using test_kube::run;
using testing::KubeFixture;

// Runs kubectl against the fixture; answers its standard output.
std::string kubectl(const KubeFixture& fx, const std::string& args) {
  // The file must exist already: connection(fx), called with its default file name, writes it.
  auto kc = fx.dir() / "kubeconfig";
  // The arguments go through the shell unescaped, so callers quote what it would expand, such as
  // the stars of a cron schedule. Error output is mixed in, which lets a failing check print it.
  std::string cmd = "KUBECONFIG='" + kc.string() + "' kubectl " + args + " 2>&1";
  std::string out;
  FILE* p = popen(cmd.c_str(), "r");
  if (p == nullptr) {
    return out;
  }
  std::array<char, 4096> buf{};
  // A count of 0 ends the loop, at the end of the output or on a read error. The buffer has no
  // terminating null, so exactly n bytes are appended.
  while (auto n = fread(buf.data(), 1, buf.size(), p)) {
    out.append(buf.data(), n);
  }
  pclose(p);
  return out;
}

// The CPU limit of 500m and the memory limit of 100Mi are the base of the usage percentages in the
// overview. The pod is Running with its one container ready, so it counts as ready.
Json running_pod(const char* name, const char* ns, Json labels, int restarts = 0) {
  auto p = obj("Pod", ns, name,
               {{"metadata", {{"labels", labels}}},
                {"spec",
                 {{"nodeName", "node-a"},
                  {"containers",
                   {{{"name", "app"},
                     {"image", "nginx:1"},
                     {"resources", {{"limits", {{"cpu", "500m"}, {"memory", "100Mi"}}}}}}}}}},
                {"status",
                 {{"phase", "Running"},
                  {"podIP", "10.0.0.9"},
                  {"containerStatuses",
                   {{{"name", "app"},
                     {"ready", true},
                     {"restartCount", restarts},
                     {"state", {{"running", Json::object()}}}}}}}}});
  return p;
}

// The usage is matched to a pod by namespace and name, so both must equal those given to
// running_pod.
Json pod_metrics(const char* name, const char* ns, const char* cpu, const char* mem) {
  return obj("PodMetrics", ns, name,
             {{"containers", {{{"name", "app"}, {"usage", {{"cpu", cpu}, {"memory", mem}}}}}}});
}

class Workloads : public ::testing::Test {
 protected:
  // Remembered metrics failures outlive a single AppState. Without this reset, a failure from one
  // test could answer a call in the next without reaching its fixture.
  void SetUp() override { k8s_workloads_service::reset_metrics_failure_cache(); }
};

TEST_F(Workloads, KubectlMadeObjectsListAndDetailWithUsage) {
  KubeFixture fx(Json{{"tokens", {{"tok", "admin"}}}});
  auto conn = connection(fx);
  // Objects as kubectl itself writes them, then stored in the fixture.
  auto deploy = Json::parse(kubectl(
      fx, "create deployment web --image=nginx:1 --replicas=2 -n shop --dry-run=client -o json"));
  // The namespace is set here explicitly, so the object is stored under shop whether or not the
  // dry run printed it.
  deploy["metadata"]["namespace"] = "shop";
  // No controller runs behind the fixture, so the replica counts have to be written by hand for
  // the row to read 2/2.
  deploy["status"] = {{"readyReplicas", 2}, {"updatedReplicas", 2}, {"availableReplicas", 2}};
  auto cron =
      Json::parse(kubectl(fx,
                          "create cronjob nightly --image=busybox --schedule='0 3 * * *' -n shop "
                          "--dry-run=client -o json"));
  cron["metadata"]["namespace"] = "shop";
  // The pods are stored with web-2 before web-1, so that sorting is visible in the answers. db-1
  // gets no PodMetrics, which makes it the case of a pod without usage.
  fx.control("apply", Json::array({deploy, cron, running_pod("web-2", "shop", {{"app", "web"}}),
                                   running_pod("web-1", "shop", {{"app", "web"}}, 5),
                                   running_pod("db-1", "other", {{"app", "db"}}),
                                   pod_metrics("web-1", "shop", "350m", "10Mi"),
                                   pod_metrics("web-2", "shop", "100m", "20Mi")}));

  AppState state;
  auto list = ok(run(state, "k8s_workloads_list",
                     {{"connection", conn}, {"kind", "deployment"}, {"namespace", "shop"}}));
  EXPECT_EQ(list["rows"]["kind"], "deployments");
  ASSERT_EQ(list["rows"]["items"].size(), 1u);
  EXPECT_EQ(list["rows"]["items"][0]["ready"], "2/2");
  // A Deployment's usage is the sum over its pods: 350m + 100m = 450.
  EXPECT_EQ(list["rows"]["items"][0]["cpuMilli"], 450);
  EXPECT_EQ(list["metricsAvailable"], true);

  auto pods = ok(
      run(state, "k8s_workloads_list", {{"connection", conn}, {"kind", "pod"}, {"namespace", ""}}));
  std::vector<std::string> names;
  for (const auto& r : pods["rows"]["items"]) {
    names.push_back(r["name"]);
  }
  EXPECT_EQ(names, (std::vector<std::string>{"db-1", "web-1", "web-2"}));
  // The first row is db-1, which was never measured, so its CPU is null and not 0.
  EXPECT_TRUE(pods["rows"]["items"][0]["cpuMilli"].is_null());

  auto all_deploys = ok(run(state, "k8s_workloads_list",
                            {{"connection", conn}, {"kind", "deployment"}, {"namespace", ""}}));
  // Across all namespaces the Deployments are still listed, but usage is withheld and the reason
  // says what to do. The text is compared exactly, the run of spaces included.
  EXPECT_EQ(all_deploys["metricsUnavailableReason"],
            "CPU and memory need every pod in the cluster to roll up onto this kind \u2014      "
            "pick one namespace to load usage, or use the Pods list.");

  auto detail = ok(
      run(state, "k8s_workload_detail",
          {{"connection", conn}, {"kind", "deployment"}, {"namespace", "shop"}, {"name", "web"}}));
  EXPECT_EQ(detail["selector"], "app=web");
  // Two pods carry app=web; db-1 is in another namespace and has another label.
  EXPECT_EQ(detail["pods"].size(), 2u);
  // kubectl writes "strategy: {}": a declared strategy without a type.
  EXPECT_EQ(detail["strategy"], Json{"RollingUpdate"});
  // The key is missing altogether, not null, when there is no access to report.
  EXPECT_FALSE(detail.contains("ingressAccess"));
  auto cj = ok(
      run(state, "k8s_workload_detail",
          {{"connection", conn}, {"kind", "cronJob"}, {"namespace", "shop"}, {"name", "nightly"}}));
  EXPECT_EQ(cj["extra"]["Schedule"], "0 3 * * *");
  EXPECT_EQ(cj["extra"]["Active Jobs"], "0");
  // A CronJob has no pod selector of its own, so the field is null, while the job count is a plain
  // "0".
  EXPECT_TRUE(cj["selector"].is_null());

  auto overview =
      ok(run(state, "k8s_workloads_overview",
             {{"connection", conn}, {"namespace", "shop"}, {"usageThresholdPercent", 70}}));
  EXPECT_EQ(overview["counts"][0], (Json{{"kind", "pod"}, {"total", 2}, {"ready", 2}}));
  // All seven kinds are reported, although only three of them have objects in shop.
  EXPECT_EQ(overview["counts"].size(), 7u);
  // The threshold is inclusive: web-1 uses 350m of its 500m limit, exactly 70 percent, and is
  // listed. web-2 is at 20 percent for both CPU and memory and isn't.
  ASSERT_EQ(overview["abnormalUsage"].size(), 1u);
  EXPECT_EQ(overview["abnormalUsage"][0]["pod"], "web-1");
  EXPECT_EQ(overview["abnormalUsage"][0]["cpuPercentOfLimit"], 70);

  // kubectl reads the same objects back from the fixture.
  EXPECT_NE(kubectl(fx, "get deployments -n shop").find("web"), std::string::npos);
  // This shows that kubectl itself accepts the fixture's metrics answers, so the usage checks
  // above rest on a realistic format.
  auto top = kubectl(fx, "top pods -n shop");
  EXPECT_NE(top.find("web-1"), std::string::npos) << top;
  EXPECT_NE(top.find("350m"), std::string::npos) << top;
}

TEST_F(Workloads, ArgumentsAndHostileNames) {
  // The Secret is there to be found: if a crafted name reached it, the calls below would succeed
  // instead of answering 404.
  KubeFixture fx(Json{{"tokens", {{"tok", "admin"}}},
                      {"objects", {obj("Secret", "shop", "x", {{"data", {{"k", "djE="}}}})}}});
  auto conn = connection(fx);
  AppState state;
  // A null namespace is refused while the arguments are read, and the message names the argument
  // at fault.
  auto null_ns = run(state, "k8s_workloads_list",
                     {{"connection", conn}, {"kind", "pod"}, {"namespace", nullptr}});
  ASSERT_FALSE(null_ns);
  EXPECT_TRUE(null_ns.error().starts_with("invalid args `namespace`")) << null_ns.error();
  auto bad_kind = run(state, "k8s_workloads_list",
                      {{"connection", conn}, {"kind", "secret"}, {"namespace", ""}});
  ASSERT_FALSE(bad_kind);
  EXPECT_NE(bad_kind.error().find("unknown variant `secret`"), std::string::npos);
  // The threshold must be a whole number; 85.5 is refused, not rounded.
  auto frac = run(state, "k8s_workloads_overview",
                  {{"connection", conn}, {"namespace", ""}, {"usageThresholdPercent", 85.5}});
  ASSERT_FALSE(frac);

  // A name or namespace with slashes stays one path segment: it can never reach the Secret.
  for (const auto& [ns, name] : {std::pair{"shop", "../secrets/x"},
                                 std::pair{"shop/secrets/x", "y"}, std::pair{"..", "shop"}}) {
    // Unescaped, the first name would turn /pods/../secrets/x into the path of the Secret, and the
    // second case carries the same path inside the namespace.
    SCOPED_TRACE(name);
    // Both commands are tried because each has to keep the name in one segment.
    for (const char* cmd : {"k8s_workload_raw", "k8s_workload_detail"}) {
      auto r = run(state, cmd,
                   {{"connection", conn}, {"kind", "pod"}, {"namespace", ns}, {"name", name}});
      ASSERT_FALSE(r);
      EXPECT_TRUE(r.error().starts_with("404")) << r.error();
    }
  }
  auto requests = fx.control("requests");
  // The 404 shows only that nothing came back. The request log shows in addition that no path with
  // a separate secrets segment was ever asked for.
  for (const auto& r : requests) {
    EXPECT_EQ(r[2].get<std::string>().find("/secrets/"), std::string::npos) << r.dump();
  }
}

TEST_F(Workloads, MetricsFailuresAreRememberedPerCluster) {
  // The broken cluster answers metrics requests with 404, the good one serves real usage. Both
  // share one AppState below, so nothing but the cluster itself can keep their results apart.
  KubeFixture broken(Json{{"tokens", {{"tok", "admin"}}}}, {}, {"--metrics", "404"});
  KubeFixture good(Json{
      {"tokens", {{"tok", "admin"}}},
      {"objects", {running_pod("p", "a", {{"app", "x"}}), pod_metrics("p", "a", "5m", "1Ki")}}});
  auto broken_conn = connection(broken, "kc-broken");
  auto good_conn = connection(good, "kc-good");
  AppState state;
  // Counts the metrics requests that actually reached a fixture, which is how an answer from
  // memory is told from a fresh one.
  auto metrics_calls = [](const KubeFixture& fx) {
    int n = 0;
    for (const auto& r : fx.control("requests")) {
      n += r[2].get<std::string>().starts_with("/apis/metrics.k8s.io") ? 1 : 0;
    }
    return n;
  };
  auto args = [](const Json& c) { return Json{{"connection", c}, {"namespace", "a"}}; };
  auto first = ok(run(state, "k8s_pod_metrics", args(broken_conn)));
  EXPECT_EQ(first["available"], false);
  EXPECT_EQ(first["unavailableReason"],
            "The Kubernetes Metrics API (metrics.k8s.io) is not available on this cluster. "
            "Install metrics-server to see CPU and memory usage - on minikube, `minikube addons "
            "enable metrics-server`.");
  auto again = ok(run(state, "k8s_pod_metrics", args(broken_conn)));
  EXPECT_EQ(again, first);
  // The second answer equals the first, yet the server saw a single request: the failure was
  // remembered, reason included.
  EXPECT_EQ(metrics_calls(broken), 1);
  // The other cluster asking the same path still gets its usage.
  auto other = ok(run(state, "k8s_pod_metrics", args(good_conn)));
  EXPECT_EQ(other["available"], true);
  EXPECT_EQ(other["pods"][0]["cpuMilli"], 5);
  // "1Ki" is a binary quantity, 1 x 1024 bytes.
  EXPECT_EQ(other["pods"][0]["memBytes"], 1024);
  // ... and its success forgets every remembered failure.
  ok(run(state, "k8s_pod_metrics", args(broken_conn)));
  // The two requests are the first call and the one just made; the repeated call in between never
  // left the process.
  EXPECT_EQ(metrics_calls(broken), 2);
}

TEST_F(Workloads, MetricsReasonsByAnswer) {
  struct Case {
    const char* mode;
    const char* starts;
  };
  for (const auto& c : std::vector<Case>{
           {"403", "Not allowed to read metrics.k8s.io on this cluster. 403"},
           {"503", "The Metrics API is registered but not serving (503)."},
           {"slow", "The Kubernetes Metrics API did not respond within 4s. This usually means"}}) {
    SCOPED_TRACE(c.mode);
    // SetUp runs once for the whole test, not once per case, so the memory is cleared here to make
    // each mode ask its own server.
    k8s_workloads_service::reset_metrics_failure_cache();
    KubeFixture fx(Json{{"tokens", {{"tok", "admin"}}}}, {}, {"--metrics", c.mode});
    AppState state;
    auto r = ok(run(state, "k8s_pod_metrics", {{"connection", connection(fx)}, {"namespace", ""}}));
    EXPECT_EQ(r["available"], false);
    // Only the start is compared, which leaves the rest of the message free to carry details of
    // the answer.
    EXPECT_TRUE(r["unavailableReason"].get<std::string>().starts_with(c.starts))
        << r["unavailableReason"];
  }
}

TEST_F(Workloads, RevisionsAndEvents) {
  // A null rev leaves the revision annotation out entirely, which is a different case from a
  // revision that isn't a number. The owner is wrapped in a list, as ownerReferences requires.
  auto rs = [](const char* name, const char* rev, int replicas, Json owner) {
    Json a = Json::object();
    if (rev) {
      a["deployment.kubernetes.io/revision"] = rev;
    }
    return obj("ReplicaSet", "shop", name,
               {{"metadata", {{"annotations", a}, {"ownerReferences", {owner}}}},
                {"spec", {{"replicas", replicas}}}});
  };
  Json by_uid = {{"kind", "Deployment"}, {"name", "web"}, {"uid", "uid-deployments-shop-web"}};
  // web-10 uses this owner with an outdated uid and is still expected in the result, so a match on
  // the owner's kind and name is enough.
  Json by_name = {{"kind", "Deployment"}, {"name", "web"}, {"uid", "stale"}};
  // api-1 lies in the same namespace but belongs to another Deployment, so it must not be listed.
  Json foreign = {{"kind", "Deployment"}, {"name", "api"}, {"uid", "other"}};
  KubeFixture fx(Json{
      {"tokens", {{"tok", "admin"}}},
      {"objects",
       {obj("Deployment", "shop", "web", {{"spec", {{"replicas", 1}}}}),
        rs("web-3", "3", 0, by_uid), rs("web-10", "10", 2, by_name), rs("web-x", "x", 0, by_uid),
        rs("web-a", nullptr, 0, by_uid), rs("api-1", "1", 1, foreign),
        obj("Event", "shop", "e1",
            {{"type", "Warning"},
             {"reason", "BackOff"},
             {"involvedObject", {{"kind", "StatefulSet"}, {"name", "db"}}}}),
        obj("Event", "shop", "e2",
            {{"reason", "Comma"}, {"involvedObject", {{"kind", "StatefulSet"}, {"name", "a,b"}}}}),
        obj("Event", "shop", "e3",
            {{"reason", "Plain"},
             {"involvedObject", {{"kind", "StatefulSet"}, {"name", "a"}}}})}}});
  AppState state;
  auto conn = connection(fx);
  auto revs = ok(run(state, "k8s_workload_revisions",
                     {{"connection", conn}, {"namespace", "shop"}, {"name", "web"}}));
  std::vector<std::string> order;
  for (const auto& r : revs) {
    order.push_back(r["name"]);
  }
  // Revisions without a usable number come first, then the numbers from high to low. The
  // comparison is numeric: as text, "3" would stand before "10".
  EXPECT_EQ(order, (std::vector<std::string>{"web-a", "web-x", "web-10", "web-3"}));
  // The text of a revision is kept even when it can't be read as a number; only revisionNumber is
  // null then.
  EXPECT_EQ(revs[1]["revision"], "x");
  EXPECT_TRUE(revs[1]["revisionNumber"].is_null());
  // web-10 is the one ReplicaSet of web that still wants replicas, 2 of them, which makes it
  // active.
  EXPECT_EQ(revs[2]["active"], true);
  auto events = ok(run(state, "k8s_workload_events",
                       {{"connection", conn},
                        {"kind", "statefulSet"},
                        {"namespace", "shop"},
                        {"name", "db"},
                        {"uid", nullptr}}));
  // With no uid given, events are matched by kind and name, and the events of the other two
  // StatefulSets stay out.
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0]["reason"], "BackOff");
  // A comma in the name stays inside the one selector value.
  auto comma = ok(run(state, "k8s_workload_events",
                      {{"connection", conn},
                       {"kind", "statefulSet"},
                       {"namespace", "shop"},
                       {"name", "a,b"},
                       {"uid", nullptr}}));
  ASSERT_EQ(comma.size(), 1u);
  // Field selectors are separated by commas, so a name cut at the comma would ask for "a" and
  // bring back "Plain".
  EXPECT_EQ(comma[0]["reason"], "Comma");
  // A Deployment that doesn't exist is an error, which keeps it apart from one that has no
  // revisions.
  auto missing = run(state, "k8s_workload_revisions",
                     {{"connection", conn}, {"namespace", "shop"}, {"name", "nope"}});
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().starts_with("404")) << missing.error();
}

}  // namespace
}  // namespace nebrix

namespace nebrix {
namespace {

// More than two pages of pods: every list request asks for 500 and carries the server's
// `continue`, the rows come whole and in order, and kubectl's own paging asks the same.
TEST_F(Workloads, ListsPageByFiveHundredAsKubectlDoes) {
  // 1234 pods make pages of 500, 500 and 234, so there is a page that both follows and precedes
  // another.
  constexpr int pods = 1234;
  Json objects = Json::array();
  for (int i = 0; i < pods; ++i) {
    char name[16];
    // The zero padding makes the order by name equal to the order by number, so the first and last
    // row can be checked by index.
    std::snprintf(name, sizeof name, "p-%04d", i);
    objects.push_back(running_pod(name, "big", {{"app", "web"}}));
  }
  // The selector matches the label of every pod above, so usage for this one Deployment needs the
  // complete pod list.
  objects.push_back(obj("Deployment", "big", "web",
                        {{"spec", {{"selector", {{"matchLabels", {{"app", "web"}}}}}}}}));
  KubeFixture fx(Json{{"tokens", {{"tok", "admin"}}}, {"objects", objects}});
  auto conn = connection(fx);
  AppState state;

  // The list requests of /pods since `from`, as {limit, continue} pairs.
  auto pod_lists = [&](std::size_t from) {
    std::vector<std::pair<std::string, bool>> out;
    // The log covers the whole life of the fixture, so `from` skips what earlier steps requested.
    auto requests = fx.control("requests");
    for (std::size_t i = from; i < requests.size(); ++i) {
      const auto& r = requests[i];
      // The path must match exactly, which leaves out requests for a single pod, and watches are
      // skipped because they aren't pages of a list.
      if (r[2] != "/api/v1/namespaces/big/pods" ||
          r[3].get<std::string>().find("watch") != std::string::npos) {
        continue;
      }
      const auto q = r[3].get<std::string>();
      auto at = q.find("limit=");
      // Skips the 6 characters of "limit=" and reads up to the next "&": in "limit=500&continue=c"
      // that is 9 - 0 - 6 = 3 characters, "500". With no "&" the length becomes very large and
      // substr stops at the end of the text.
      out.emplace_back(at == std::string::npos ? "" : q.substr(at + 6, q.find('&', at) - at - 6),
                       q.find("continue=") != std::string::npos);
    }
    return out;
  };
  // Only the first request has no continue token, since the server hands one out with each page
  // that has more behind it.
  const std::vector<std::pair<std::string, bool>> three_pages = {
      {"500", false}, {"500", true}, {"500", true}};

  struct Case {
    const char* kind;
    std::size_t rows;
  };
  for (const auto& c : {Case{"pod", pods}, Case{"deployment", 1}}) {
    SCOPED_TRACE(c.kind);
    // Taken right before the command, so that only its own requests are counted.
    const auto before = fx.control("requests").size();
    auto r = ok(run(state, "k8s_workloads_list",
                    {{"connection", conn}, {"kind", c.kind}, {"namespace", "big"}}));
    const auto& items = r["rows"]["items"];
    // The assertion comes before the indexing below, which would otherwise run past a list that is
    // too short.
    ASSERT_EQ(items.size(), c.rows);
    if (c.rows == pods) {
      EXPECT_EQ(items[0]["name"], "p-0000");
      EXPECT_EQ(items[pods - 1]["name"], "p-1233");
    } else {
      // Usage needs the Deployment's pods: they are listed in pages too.
      EXPECT_EQ(items[0]["name"], "web");
      ASSERT_TRUE(r["metricsAvailable"].get<bool>()) << r.dump();
    }
    // The same three requests are expected for both kinds, so the Deployment's pods are listed
    // once and not again for each use.
    EXPECT_EQ(pod_lists(before), three_pages);
  }

  const auto before = fx.control("requests").size();
  auto names = kubectl(fx, "get pods -n big -o name");
  // "-o name" prints one line per pod, so the newlines count the pods. On failure only the first
  // 300 characters are shown, enough for an error message without over a thousand names.
  EXPECT_EQ(std::count(names.begin(), names.end(), '\n'), pods) << names.substr(0, 300);
  EXPECT_EQ(pod_lists(before), three_pages);
}

}  // namespace
}  // namespace nebrix
