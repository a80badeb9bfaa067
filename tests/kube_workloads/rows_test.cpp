// The pure row builders, formatters, ingress resolution, access URLs and the flow graph.
#include <gtest/gtest.h>

#include "brookvault/k8s_network_flow_service.hpp"
#include "brookvault/k8s_network_service.hpp"
#include "brookvault/k8s_workloads_service.hpp"

namespace nebrix {
namespace {

namespace ws = k8s_workloads_service;
namespace ns_ = k8s_network_service;
namespace fs = k8s_network_flow_service;

// Init containers are looked at before the app containers: while one is unfinished or failed, the
// text starts with "Init:". Deletion overrides the phase, so a Succeeded pod with a
// deletionTimestamp reads Terminating, except when the reason is NodeLost, which gives Unknown.
TEST(WorkloadRows, PodStatusFollowsTheCliConventions) {
  struct Case {
    const char* pod;
    const char* want;
  };
  // Among several waiting containers the first listed wins, so A beats B. One finished init
  // container of three gives Init:1/3, and the waiting reason PodInitializing is treated as plain
  // progress, not as an error. Signal 9 is preferred to exit code 1, but signal 0 counts as no
  // signal. A Completed container beside a ready running one gives Running only with a true Ready
  // condition, and "true" in lower case is accepted; without the condition it is NotReady.
  for (const auto& c : std::vector<Case>{
           {R"({"status":{"phase":"Running","containerStatuses":[
                {"state":{"waiting":{"reason":"CrashLoopBackOff"}}}]}})",
            "CrashLoopBackOff"},
           {R"({"status":{"phase":"Running","containerStatuses":[
                {"state":{"waiting":{"reason":"A"}}},{"state":{"waiting":{"reason":"B"}}}]}})",
            "A"},
           {R"({"spec":{"initContainers":[{},{},{}]},"status":{"phase":"Pending",
                "initContainerStatuses":[{"state":{"terminated":{"exitCode":0}}},
                {"state":{"running":{}}}]}})",
            "Init:1/3"},
           {R"({"spec":{"initContainers":[{},{},{}]},"status":{"initContainerStatuses":[
                {"state":{"terminated":{"exitCode":0}}},
                {"state":{"waiting":{"reason":"PodInitializing"}}}]}})",
            "Init:1/3"},
           {R"({"status":{"initContainerStatuses":[
                {"state":{"waiting":{"reason":"ImagePullBackOff"}}}]}})",
            "Init:ImagePullBackOff"},
           {R"({"status":{"initContainerStatuses":[
                {"state":{"terminated":{"exitCode":1,"signal":9}}}]}})",
            "Init:Signal:9"},
           {R"({"status":{"initContainerStatuses":[
                {"state":{"terminated":{"exitCode":1,"signal":0}}}]}})",
            "Init:ExitCode:1"},
           {R"({"status":{"initContainerStatuses":[{}]}})", "Init:0/1"},
           {R"({"status":{"phase":"Running","containerStatuses":[
                {"state":{"terminated":{"exitCode":137}}}]}})",
            "ExitCode:137"},
           {R"({"status":{"phase":"Running","containerStatuses":[
                {"state":{"terminated":{"reason":"Completed","exitCode":0}}},
                {"ready":true,"state":{"running":{}}}],
                "conditions":[{"type":"Ready","status":"true"}]}})",
            "Running"},
           {R"({"status":{"phase":"Running","containerStatuses":[
                {"state":{"terminated":{"reason":"Completed","exitCode":0}}},
                {"ready":true,"state":{"running":{}}}]}})",
            "NotReady"},
           {R"({"metadata":{"deletionTimestamp":"2024-01-01T00:00:00Z"},
                "status":{"phase":"Succeeded"}})",
            "Terminating"},
           {R"({"metadata":{"deletionTimestamp":"2024-01-01T00:00:00Z"},
                "status":{"reason":"NodeLost"}})",
            "Unknown"},
           {R"({"spec":{}})", "Unknown"},
       }) {
    SCOPED_TRACE(c.pod);
    // The pods are deliberately sparse, so missing spec, status or state must be tolerated; a pod
    // without any status reads Unknown.
    EXPECT_EQ(ws::pod_display_status(Json::parse(c.pod)), c.want);
  }
}

TEST(WorkloadRows, RowsKeepEveryKeyInOrderWithNulls) {
  // The clock is passed in, exactly one hour after the pod's creation time, which makes ageSeconds
  // a fixed 3600.
  auto now = std::chrono::sys_days{std::chrono::year{2024} / 1 / 1} + std::chrono::hours(1);
  auto pod = ws::pod_to_row(
      Json::parse(R"({"metadata":{"name":"p","creationTimestamp":"2024-01-01T00:00:00Z"},
        "spec":{"containers":[{"name":"a"},{"name":"b"}]}})"),
      now);
  // Comparing the dumped text pins the key order and the presence of null keys, which a comparison
  // field by field could miss. The 2 in "0/2" comes from the containers in spec, as the pod has no
  // status.
  EXPECT_EQ(json_io::encode(pod).dump(),
            R"({"name":"p","namespace":"","uid":"","ageSeconds":3600,"cpuMilli":null,)"
            R"("memBytes":null,"ready":"0/2","status":"Unknown","restarts":0,"lastRestart":null,)"
            R"("lastRestartReason":null,"node":null,"podIp":null,"containers":["a","b"]})");
  // Two terminations in the same second: the first listed (init before app) wins.
  auto summary = ws::pod_restart_summary(Json::parse(R"({"status":{
      "initContainerStatuses":[{"restartCount":1,"lastState":{"terminated":
        {"finishedAt":"2024-01-01T00:00:05.5Z","reason":"Init"}}}],
      "containerStatuses":[{"restartCount":2,"lastState":{"terminated":
        {"finishedAt":"2024-01-01T00:00:05Z","reason":"App"}}}]}})"));
  // Restarts add up over init and app containers: 1 + 2 = 3.
  EXPECT_EQ(summary.restarts, 3);
  EXPECT_EQ(summary.last_restart_reason, "Init");
  // The time is handed on as the text it came in, fraction included, and isn't formatted again.
  EXPECT_EQ(summary.last_restart, "2024-01-01T00:00:05.5Z");

  // Missing replicas count as 0 wanted, so nothing is outstanding and the row isn't progressing.
  // With 3 wanted and no status at all, it is.
  auto d = ws::deployment_to_row(Json::parse(R"({"metadata":{"name":"d"},"spec":{}})"), now);
  EXPECT_EQ(d.ready, "0/0");
  EXPECT_FALSE(d.progressing);
  EXPECT_TRUE(ws::deployment_to_row(Json::parse(R"({"spec":{"replicas":3}})"), now).progressing);

  struct JobCase {
    const char* job;
    const char* completions;
    const char* status;
  };
  // Without spec.completions the goal is unknown and shown as "?", so two successes alone don't
  // make the job Complete; with a goal of 2 they do, even with no condition set. Failed is
  // reported although Complete is true as well. FailureTarget isn't final: a job with one active
  // pod still reads Running.
  for (const auto& c : std::vector<JobCase>{
           {R"({"status":{"succeeded":2}})", "2/?", "Pending"},
           {R"({"spec":{"completions":2},"status":{"succeeded":2}})", "2/2", "Complete"},
           {R"({"status":{"conditions":[{"type":"Failed","status":"True"},
                {"type":"Complete","status":"True"}]}})",
            "0/?", "Failed"},
           {R"({"status":{"active":1,"conditions":[{"type":"FailureTarget","status":"True"}]}})",
            "0/?", "Running"},
       }) {
    SCOPED_TRACE(c.job);
    auto row = ws::job_to_row(Json::parse(c.job), now);
    EXPECT_EQ(row.completions, c.completions);
    EXPECT_EQ(row.status, c.status);
  }
  // A finished job needs no clock, since its two timestamps give 60 seconds.
  EXPECT_EQ(ws::job_duration_seconds(Json::parse(R"({"startTime":"2024-01-01T00:00:00Z",
      "completionTime":"2024-01-01T00:01:00Z"})")),
            60);
  // The start lies after now, and the duration is held at 0 instead of going negative.
  EXPECT_EQ(ws::job_duration_seconds(Json::parse(R"({"startTime":"2099-01-01T00:00:00Z"})"), now),
            0);

  // A value that is present but unusable as CPU, such as "1Ki", gives 0, while spaces around a
  // number are ignored. Fractions of a milli-unit round up from the half: "2.5m" becomes 3.
  for (const auto& [text, want] : std::vector<std::pair<std::string, std::optional<std::int64_t>>>{
           {"250m", 250}, {"1.5", 1500}, {" 2 ", 2000}, {"", 0}, {"1Ki", 0}, {"2.5m", 3}}) {
    SCOPED_TRACE(text);
    EXPECT_EQ(ws::quantity_milli(Json{{"cpu", text}}, "cpu"), want);
  }
  // A missing key gives no value at all, which callers can tell from an amount of 0.
  EXPECT_EQ(ws::quantity_milli(Json::object(), "cpu"), std::nullopt);
  // Usage may be given in nano or micro units. 123456789n is 123.46 milli and gives 123, 12345n is
  // about 0.01 and gives 0, and 1500000n is 1.5 and rounds to 2. Suffixes and notations outside
  // the accepted set, such as "2k" or hexadecimal, give 0 and raise no error.
  for (const auto& [text, want] :
       std::vector<std::pair<std::string, std::int64_t>>{{"250m", 250},
                                                         {"1", 1000},
                                                         {"1.5", 1500},
                                                         {"500000u", 500},
                                                         {"123456789n", 123},
                                                         {"12345n", 0},
                                                         {"2k", 0},
                                                         {"1500000n", 2},
                                                         {"", 0},
                                                         {"0x10", 0}}) {
    SCOPED_TRACE(text);
    EXPECT_EQ(ws::cpu_usage_milli(text), want);
  }
}

// The entry for p1 has a measured CPU of 0, so the test can tell a real zero from missing usage.
// The metrics also hold p2, which is never handed in as a pod of the row.
TEST(WorkloadRows, UsageAttachesOnlyToMatchedPods) {
  ws::PodMetrics m{true, std::nullopt, {{"a", "p1", 0, 10, {}}, {"a", "p2", 5, 20, {}}}};
  auto p1 = Json::parse(R"({"metadata":{"name":"p1","namespace":"a"}})");
  auto other = Json::parse(R"({"metadata":{"name":"zz","namespace":"a"}})");
  ws::RowBase row;
  // No metrics entry matches this pod, so the row must stay null; a 0 would claim that the pod had
  // been measured as idle.
  ws::attach_usage(row, m, {&other});
  EXPECT_EQ(row.cpu_milli, std::nullopt);
  ws::attach_usage(row, m, {&p1});
  EXPECT_EQ(row.cpu_milli, 0);
  // Only p1's 10 bytes are attached. A sum over all the metrics would give 30.
  EXPECT_EQ(row.mem_bytes, 10);
  ws::RowBase off;
  // With metrics that hold no usage, a pod that matched before leaves the row null too.
  ws::attach_usage(off, ws::PodMetrics{}, {&p1});
  EXPECT_EQ(off.mem_bytes, std::nullopt);
}

TEST(NetworkRows, FormattersAndRows) {
  // A target port equal to the port is left out, and a missing protocol reads as TCP.
  EXPECT_EQ(ns_::format_service_port(Json::parse(R"({"port":80,"targetPort":80})")), "80/TCP");
  EXPECT_EQ(
      ns_::format_service_port(Json::parse(R"({"port":80,"targetPort":"metrics","name":"web"})")),
      "80/TCP \u2192 metrics (web)");
  // A node port goes between the port and the protocol, as kubectl prints it.
  EXPECT_EQ(ns_::format_service_port(Json::parse(R"({"port":80,"nodePort":30080})")),
            "80:30080/TCP");
  // Pairs come out by key, so the same selector gives the same text.
  EXPECT_EQ(ns_::format_selector(Json{{"tier", "front"}, {"app", "web"}}), "app=web,tier=front");
  EXPECT_EQ(ns_::format_selector(Json::object()), "all pods in namespace");
  // A range appears only with an endPort, and an entry without a port covers all ports of its
  // protocol, shown as "*".
  EXPECT_EQ(ns_::format_np_ports(Json::parse(
                R"([{"port":8080},{"port":30000,"endPort":32767},{"protocol":"UDP"}])")),
            "8080/TCP, 30000-32767/TCP, */UDP");
  // Parts of one peer are joined with "and". A podSelector that is present but empty selects all
  // pods, so it must still be shown; only a peer with no part at all is "anywhere".
  EXPECT_EQ(ns_::format_peer(Json::parse(
                R"({"podSelector":{},"ipBlock":{"cidr":"10.0.0.0/8","except":["10.1.0.0/16"]}})")),
            "pods[all pods in namespace] and ipBlock 10.0.0.0/8 except 10.1.0.0/16");
  EXPECT_EQ(ns_::format_peer(Json::object()), "anywhere");

  auto svc = ns_::service_to_row(Json::parse(R"({"spec":{"type":"ExternalName",
      "externalName":"db.example","externalIPs":["1.2.3.4"]}})"));
  // For an ExternalName Service the name wins over the externalIPs given with it.
  EXPECT_EQ(svc.external_address, "db.example");
  // A LoadBalancer without an address in its status is waiting for one, and the flag lets that be
  // told from a Service that never gets one.
  auto lb = ns_::service_to_row(Json::parse(R"({"spec":{"type":"LoadBalancer"}})"));
  EXPECT_TRUE(lb.pending_load_balancer);
  auto lb2 = ns_::service_to_row(Json::parse(R"({"spec":{"type":"LoadBalancer"},"status":
      {"loadBalancer":{"ingress":[{"hostname":"h","ip":"1.1.1.1"},{"ip":"2.2.2.2"}]}}})"));
  EXPECT_EQ(lb2.external_address, "h, 2.2.2.2");
  // A cluster IP of "None" marks a headless Service. The type defaults to ClusterIP, and the age
  // is 0 when no creation time is known.
  EXPECT_EQ(
      json_io::encode(ns_::service_to_row(Json::parse(R"({"spec":{"clusterIP":"None"}})"))).dump(),
      R"({"name":"","namespace":"","uid":"","ageSeconds":0,"serviceType":"ClusterIP",)"
      R"("clusterIp":"None","externalAddress":null,"ports":[],"selector":{},)"
      R"("headless":true,"pendingLoadBalancer":false})");

  // Host "a" occurs in two rules and the backend s:8080 in two paths. Hosts and backends are
  // listed once each, but the path count keeps all 3. A port number is preferred to a port name,
  // so "x" doesn't appear.
  auto ing = ns_::ingress_to_row(Json::parse(R"({"spec":{"rules":[
      {"host":"a","http":{"paths":[{"backend":{"service":{"name":"s","port":{"number":8080,
        "name":"x"}}}},{"backend":{"service":{"name":"s","port":{"number":8080}}}}]}},
      {"host":"a","http":{"paths":[{"backend":{"service":{"name":"t"}}}]}}]}})"));
  EXPECT_EQ(ing.hosts, std::vector<std::string>{"a"});
  EXPECT_EQ(ing.path_count, 3);
  EXPECT_EQ(ing.backends, (std::vector<std::string>{"s:8080", "t"}));
  auto def = ns_::ingress_to_row(Json::parse(R"({"spec":{"defaultBackend":{"service":
      {"name":"d"}}}})"));
  // A default backend counts as one path but isn't listed among the backends.
  EXPECT_EQ(def.path_count, 1);
  EXPECT_TRUE(def.backends.empty());

  // Ten endpoints, of which only the first says that it isn't ready. The others have no
  // conditions, and an unstated condition counts as ready, which gives 9.
  Json slice = {{"addressType", "IPv4"}, {"endpoints", Json::array()}};
  for (int i = 0; i < 10; ++i) {
    Json e = {{"addresses", {"10.0.0." + std::to_string(i)}}};
    if (i == 0) {
      e["conditions"] = {{"ready", false}};
    }
    slice["endpoints"].push_back(e);
  }
  auto sr = ns_::endpoint_slice_to_row(slice);
  EXPECT_EQ(sr.endpoint_count, 10);
  EXPECT_EQ(sr.ready_count, 9);
  // The row carries at most 6 addresses here, while endpoint_count keeps the full 10, so the size
  // of the list mustn't be used as the count.
  EXPECT_EQ(sr.addresses.size(), 6u);

  // Without policyTypes, Ingress is implied and Egress is added because egress rules exist. No
  // ingress rule is present, so the policy counts as deny-all even though its egress rule is open.
  auto np = ns_::network_policy_to_row(Json::parse(R"({"spec":{"egress":[{}]}})"));
  EXPECT_EQ(np.policy_types, (std::vector<std::string>{"Ingress", "Egress"}));
  EXPECT_TRUE(np.deny_all);
  // A policyTypes list that is present but empty is taken as given: Ingress isn't implied and
  // nothing is denied.
  EXPECT_FALSE(ns_::network_policy_to_row(Json::parse(R"({"spec":{"policyTypes":[]}})")).deny_all);

  auto gw = ns_::gateway_row(Json::parse(R"({"spec":{"listeners":[{"name":"edge","port":443,
      "protocol":"TLS","hostname":"h.example"}]},"status":{"conditions":[{"type":"Programmed",
      "status":"False"}],"listeners":[{"attachedRoutes":2.0},{"attachedRoutes":3}]}})"));
  EXPECT_EQ(gw.listeners, std::vector<std::string>{"edge:443/TLS h.example"});
  // Conditions have three states: Programmed is stated as False, while Accepted isn't stated and
  // stays without a value.
  EXPECT_EQ(gw.programmed, false);
  EXPECT_EQ(gw.accepted, std::nullopt);
  // The listeners report 2.0 and 3, and the expected figure is 3, not their sum of 5.
  EXPECT_EQ(gw.attached_routes, 3);
}

// empty_detail fixes kind, namespace and name, and fill_detail then reads the object according to
// that kind. The two are called in this order for each detail.
TEST(NetworkDetail, FactsPerKind) {
  auto d = ns_::empty_detail(ns_::NetworkKind::network_policy, "n", "p");
  ns_::fill_detail(d, Json::parse(R"({"spec":{"policyTypes":["Ingress","Egress"],
      "podSelector":{"matchLabels":{"app":"web"}}}})"));
  // One rule per policy type, in the order of policyTypes. The assertion stops the test before the
  // indexing below could run past the end.
  ASSERT_EQ(d.rules.size(), 2u);
  EXPECT_EQ(d.rules[0].value, "denies all inbound traffic");
  EXPECT_EQ(d.rules[1].value, "denies all outbound traffic");
  EXPECT_EQ(d.extra["Policy Types"], "Ingress, Egress");
  EXPECT_EQ(d.selector, "app=web");

  auto ing = ns_::empty_detail(ns_::NetworkKind::ingress, "n", "i");
  ns_::fill_detail(ing, Json::parse(R"({"spec":{"tls":[{}],"rules":[{"http":{"paths":[
      {"backend":{"service":{"name":"s","port":{"name":"http"}}}}]}}],
      "defaultBackend":{"resource":{"kind":"Bucket","name":"b"}}}})"));
  // One path comes from the rule and one from the default backend, which goes last. A rule without
  // host and path reads as "*" and "/", and the port name is used because no number is given. A
  // backend that is a resource, not a Service, is shown only as "(resource)".
  ASSERT_EQ(ing.paths.size(), 2u);
  EXPECT_EQ(ing.paths[0].host, "*");
  EXPECT_EQ(ing.paths[0].path, "/");
  EXPECT_EQ(ing.paths[0].backend, "s:http");
  EXPECT_EQ(ing.paths[1].backend, "(resource)");
  // The TLS entry names neither hosts nor a secret, so the host part before the arrow is blank.
  EXPECT_EQ(ing.rules[0].value, " \u2192 secret (none)");

  auto svc = ns_::empty_detail(ns_::NetworkKind::service, "n", "s");
  ns_::fill_detail(svc, Json::parse(R"({"spec":{"clusterIP":"10.0.0.1","ipFamilies":["IPv4"],
      "sessionAffinity":"None","selector":{},"ports":[{"name":"tls","port":443,
      "targetPort":8443}]}})"));
  // The facts are encoded to JSON first so that the test sees the keys in the order a client
  // receives them.
  Json extra = json_io::encode(svc.extra);
  std::vector<std::string> keys;
  for (auto it = extra.begin(); it != extra.end(); ++it) {
    keys.push_back(it.key());
  }
  // The keys come out alphabetically, and "Type" is present although the spec leaves it out.
  EXPECT_EQ(keys,
            (std::vector<std::string>{"Cluster IP", "IP Families", "Session Affinity", "Type"}));
  EXPECT_EQ(svc.ports[0].label, "tls");
  EXPECT_EQ(svc.ports[0].value, "443/TCP \u2192 8443 (tls)");
  // In the detail an empty selector gives no value, unlike format_selector, which would answer
  // "all pods in namespace".
  EXPECT_EQ(svc.selector, std::nullopt);
}

// Builds a Service fact in namespace "a" unless told otherwise. Its first_port of 80 is the port
// that shows up in target labels where the Ingress backend brings none.
fs::SvcFact svc(const char* name, fs::Map labels = {}, const char* ns = "a") {
  fs::SvcFact f;
  f.name = name;
  f.namespace_ = ns;
  f.service_type = "ClusterIP";
  f.first_port = "80";
  f.labels = std::move(labels);
  return f;
}

TEST(FlowResolution, IngressTargetsTryFourWays) {
  fs::IngFact ing;
  ing.name = "shop-ingress";
  ing.namespace_ = "a";
  // The backend names a Service that isn't among those handed in, and the Ingress has no labels,
  // so the search must go on to compare names.
  ing.backends = {{"missing", "/", "", "*"}};
  // Way 3: the name without "-ingress".
  auto t = fs::ingress_targets(ing, {svc("shop"), svc("other")});
  ASSERT_EQ(t.size(), 1u);
  EXPECT_EQ(t[0].service, "shop");
  EXPECT_EQ(t[0].label, "/ :80");
  // Way 4: similar names, ties refuse.
  fs::IngFact fuzzy;
  // This name resembles no Service, so only the backend's own name can lead to a match.
  fuzzy.name = "zzzzzz";
  fuzzy.namespace_ = "a";
  fuzzy.backends = {{"web-svc", "/x", "8080", "*"}};
  t = fs::ingress_targets(fuzzy, {svc("web"), svc("api")});
  ASSERT_EQ(t.size(), 1u);
  EXPECT_EQ(t[0].service, "web");
  // The port of the backend is used here, not the Service's first port of 80.
  EXPECT_EQ(t[0].label, "/x :8080");
  // "apx" is one letter away from both "api" and "app". With no clear winner the answer is empty,
  // as a guessed edge would mislead.
  fuzzy.backends = {{"apx", "/", "", "*"}};
  EXPECT_TRUE(fs::ingress_targets(fuzzy, {svc("api"), svc("app")}).empty());
  // Way 2: the first instance key present on each side.
  fs::IngFact inst;
  inst.name = "x";
  inst.namespace_ = "a";
  inst.labels = {{"app.kubernetes.io/instance", "shop"}};
  // The label keys may differ between the two sides as long as the values agree: "one" says "shop"
  // under "app" and still matches. "three" has the same value but lives in namespace "b", so two
  // targets remain.
  t = fs::ingress_targets(
      inst, {svc("one", {{"app", "shop"}}), svc("two", {{"app.kubernetes.io/instance", "shop"}}),
             svc("three", {{"app", "shop"}}, "b")});
  EXPECT_EQ(t.size(), 2u);
  // Case is folded and the suffixes are cut in a fixed order: "-ingress" and then "-svc" go. In
  // the second name "-svc" goes, but the "-service" then left at the end stays.
  EXPECT_EQ(fs::normalize_name("Shop-SVC-ingress"), "shop");
  EXPECT_EQ(fs::normalize_name("web-service-svc"), "web-service");
}

TEST(FlowResolution, AccessUrlsUndoTheRewrite) {
  fs::IngFact ing;
  ing.name = "i";
  ing.namespace_ = "a";
  // The path is a regular expression whose second group is all that reaches the container. To call
  // /healthz from outside, the fixed part /api has to be put back in front, which gives
  // /api/healthz. The scheme is https because the host is listed in tls_hosts.
  ing.backends = {{"web", "/api(/|$)(.*)", "8080", "h.example"}};
  ing.tls_hosts = {"h.example"};
  ing.annotations = {{"nginx.ingress.kubernetes.io/rewrite-target", "/$2"}};
  auto v = fs::accesses_matching({ing}, "a", {"web"}, "/healthz");
  ASSERT_EQ(v.size(), 1u);
  EXPECT_EQ(v[0].url, "https://h.example/api/healthz");
  EXPECT_EQ(v[0].rewrite, "/$2");
  EXPECT_EQ(v[0].backend, "web:8080");
  // Without a probe path only the fixed part of the expression is left, with the groups cut off.
  EXPECT_EQ(fs::accesses_matching({ing}, "a", {"web"}, std::nullopt)[0].url,
            "https://h.example/api");
  fs::IngFact root;
  root.name = "r";
  root.namespace_ = "a";
  // The rule's host is a wildcard, so the URL takes the load balancer's address, with http as
  // there are no TLS hosts.
  root.address = "lb.example";
  root.backends = {{"web", "/", "", "*"}};
  root.annotations = {{"nginx.ingress.kubernetes.io/app-root", "/app"}};
  // The app-root prefix is removed from the probe path: /app/health is reached as /health.
  EXPECT_EQ(fs::accesses_matching({root}, "a", {"web"}, "/app/health")[0].url,
            "http://lb.example/health");
  // The probe /status doesn't begin with the rewrite's fixed part /shop, so there is nothing to
  // undo and it is appended as it is.
  root.annotations = {{"nginx.ingress.kubernetes.io/rewrite-target", "/shop/$1"}};
  EXPECT_EQ(fs::accesses_matching({root}, "a", {"web"}, "/status")[0].url,
            "http://lb.example/status");
}

// A URL needs a host that can really be called. Of the four backends only h.example is one by
// itself, so a single URL remains until the Ingress gets an address.
TEST(FlowResolution, NoAccessUrlForAWildcardHostWithoutAnAddress) {
  fs::IngFact ing;
  ing.name = "i";
  ing.namespace_ = "a";
  ing.backends = {{"web", "/", "80", "*"},
                  {"web", "/any", "80", ""},
                  {"web", "/sub", "80", "*.example.com"},
                  {"web", "/named", "80", "h.example"}};
  auto v = fs::accesses_matching({ing}, "a", {"web"}, std::nullopt);
  ASSERT_EQ(v.size(), 1u);
  EXPECT_EQ(v[0].url, "http://h.example/named");
  // A TLS entry affects the scheme only; it can't supply the missing host.
  ing.tls_hosts = {"*.example.com"};
  EXPECT_EQ(fs::accesses_matching({ing}, "a", {"web"}, std::nullopt).size(), 1u);
  ing.address = "";
  EXPECT_EQ(fs::accesses_matching({ing}, "a", {"web"}, std::nullopt).size(), 1u);
  ing.address = "lb.example";
  v = fs::accesses_matching({ing}, "a", {"web"}, std::nullopt);
  // The address stands in for the first two hosts but not for *.example.com, since a bare address
  // wouldn't match that rule. So 3 URLs come from 4 backends.
  ASSERT_EQ(v.size(), 3u);
  EXPECT_EQ(v[0].url, "https://lb.example/");
  EXPECT_EQ(v[1].url, "https://lb.example/any");
  // h.example isn't covered by the TLS entry *.example.com and stays on http.
  EXPECT_EQ(v[2].url, "http://h.example/named");
}

TEST(FlowGraph, LanesGroupsAndFilters) {
  fs::FlowFacts f;
  f.services = {svc("web"), svc("lonely")};
  f.services[0].selector = {{"app", "web"}};
  fs::IngFact ing;
  ing.name = "web-ing";
  ing.namespace_ = "a";
  ing.backends = {{"web", "/", "80", "*"}};
  ing.hosts = {"*"};
  f.ingresses = {ing};
  // The slice links pods to the Service by namespace and name. Pods in the graph come from its
  // endpoints, so no separate pod list is handed in.
  f.slices = {{"a", "web", {}}};
  for (int i = 0; i < 3; ++i) {
    f.slices[0].endpoints.push_back({"web-" + std::to_string(i), true});
  }
  auto g = fs::build_flow(f, std::nullopt, {});
  std::vector<std::string> ids;
  for (const auto& n : g.nodes) {
    ids.push_back(n.id + "@" + n.lane);
  }
  // Everything reached from the Ingress shares the northSouth lane, in the order of the path
  // traffic takes. "lonely" has neither an Ingress nor endpoints and goes to the isolated lane,
  // after the others.
  EXPECT_EQ(ids, (std::vector<std::string>{"internet@northSouth", "ingress/a/web-ing@northSouth",
                                           "service/a/web@northSouth", "pod/a/web-0@northSouth",
                                           "pod/a/web-1@northSouth", "pod/a/web-2@northSouth",
                                           "service/a/lonely@isolated"}));
  EXPECT_EQ(g.edges[1].label, "/ :80");
  // Six pods become one group.
  for (int i = 3; i < 6; ++i) {
    // The added endpoints aren't ready, so the group's total of 6 and its ready figure of 3
    // differ. Three pods were drawn singly above; where grouping starts between 3 and 6 isn't
    // fixed by this test.
    f.slices[0].endpoints.push_back({"web-" + std::to_string(i), false});
  }
  // The Service filter is trimmed before it is compared, so "  web " still finds web.
  g = fs::build_flow(f, std::string("  web "), {"handed in"});
  bool group = false;
  for (const auto& n : g.nodes) {
    if (n.kind == "podGroup") {
      group = true;
      EXPECT_EQ(n.name, "6 pods");
      EXPECT_EQ(n.subtitle, "3 ready");
    }
    EXPECT_NE(n.name, "lonely");
  }
  // The checks inside the loop pass when no group exists, so the flag is needed to prove that one
  // was drawn.
  EXPECT_TRUE(group);
  EXPECT_EQ(g.warnings, std::vector<std::string>{"handed in"});
  // An unknown Service name gives an empty graph, not an error.
  EXPECT_TRUE(fs::build_flow(f, std::string("nope"), {}).nodes.empty());
  auto j = fs::flow_json(g);
  // Unset optional keys are left out of the graph's JSON, unlike the rows, which write them as
  // null.
  EXPECT_FALSE(j["edges"][0].contains("layoutOnly"));
  EXPECT_FALSE(j["nodes"][0].contains("warning"));
}

}  // namespace
}  // namespace nebrix
