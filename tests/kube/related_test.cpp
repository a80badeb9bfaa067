// Related objects of a workload, their lookups and the preview card, against the fixture server.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "brookvault/k8s_related_service.hpp"
#include "brookvault/k8s_resources.hpp"
#include "kube_fixture.hpp"

namespace nebrix::k8s_related_service {
namespace {

using namespace std::chrono_literals;
using nebrix::testing::KubeFixture;

// Holds the reference shapes that need care. "regcred" is both a pull secret and a projected
// volume source, and "app-config" is an optional volume and a required envFrom, so both must
// merge. The pull secret with an empty name must vanish, and the quote inside the key of "db" must
// be escaped in the usage text.
Json pod_spec() {
  return Json::parse(R"({
    "serviceAccountName": "default", "priorityClassName": "high",
    "imagePullSecrets": [{"name": "regcred"}, {"name": ""}],
    "volumes": [
      {"name": "cfg", "configMap": {"name": "app-config", "optional": true}},
      {"name": "tls", "secret": {"secretName": "tls-cert"}},
      {"name": "data", "persistentVolumeClaim": {"claimName": "data-pvc"}},
      {"name": "proj", "projected": {"sources": [{"secret": {"name": "regcred"}}]}}],
    "containers": [{"name": "app",
      "envFrom": [{"configMapRef": {"name": "app-config"}}],
      "env": [{"name": "PASS", "valueFrom": {"secretKeyRef": {"name": "db", "key": "pass\"word"}}},
              {"name": "PLAIN", "value": "x"}]}]})");
}

// The cluster that the fixture server plays. data-pvc and the Secret "db" are referenced by the
// pod spec but left out here, so their lookups must report them as not existing.
Json state() {
  // One label set serves the Deployment's selector, its template, the pod, the Service and the
  // disruption budget; changing it in one place only would break the matches the tests expect.
  auto labels = Json{{"app", "web"}};
  Json deploy = {{"kind", "Deployment"},
                 {"metadata", {{"name", "web"}, {"namespace", "shop"}}},
                 {"spec",
                  {{"replicas", 3},
                   {"selector", {{"matchLabels", labels}}},
                   {"template", {{"metadata", {{"labels", labels}}}, {"spec", pod_spec()}}}}},
                 {"status", {{"readyReplicas", 2}}}};
  // The Node owner is here to be filtered out, while the ReplicaSet owner must be listed.
  Json pod = {{"kind", "Pod"},
              {"metadata",
               {{"name", "web-1"},
                {"namespace", "shop"},
                {"labels", labels},
                {"ownerReferences", Json::array({{{"kind", "ReplicaSet"}, {"name", "web-rs"}},
                                                 {{"kind", "Node"}, {"name", "n1"}}})}}},
              {"spec", {{"containers", Json::array({{{"name", "c"}}})}}}};
  // The extra fields are merged into the base object, so a caller can add spec, data or status
  // without repeating the name and namespace.
  auto obj = [](const char* kind, const char* name, Json extra = Json::object()) {
    Json o = {{"kind", kind}, {"metadata", {{"name", name}, {"namespace", "shop"}}}};
    o.merge_patch(extra);
    return o;
  };
  // Two Services must not be reported: "other" selects a different app, and "all" has an empty
  // selector, which selects no pods. The Ingress reaches web-svc through both its default backend
  // and the /api path, yet must appear once. Token "limited" may read neither Services nor
  // Secrets, which drives the forbidden cases.
  return Json{
      {"tokens", {{"tok", "admin"}, {"limited", "limited"}}},
      {"forbidden", {{"limited", {"services", "secrets"}}}},
      {"objects",
       Json::array({
           deploy,
           pod,
           obj("ReplicaSet", "web-rs", {{"spec", {{"replicas", 1}}}}),
           obj("ConfigMap", "app-config", {{"data", {{"a", "1"}}}}),
           obj("Secret", "tls-cert",
               {{"type", "kubernetes.io/tls"},
                {"data", {{"tls.crt", "eHk="}, {"tls.key", "eHk="}}}}),
           obj("Secret", "regcred", {{"data", {{"b", "eHk="}}}, {"stringData", {{"c", "z"}}}}),
           obj("ServiceAccount", "default"),
           obj("Service", "web-svc",
               {{"spec",
                 {{"selector", labels},
                  {"type", "NodePort"},
                  {"ports", Json::array({{{"port", 80}}, {{"port", 53}, {"protocol", "UDP"}}})}}}}),
           obj("Service", "other", {{"spec", {{"selector", {{"app", "db"}}}}}}),
           obj("Service", "all", {{"spec", {{"selector", Json::object()}}}}),
           obj("Ingress", "web-ing",
               {{"spec",
                 {{"defaultBackend", {{"service", {{"name", "web-svc"}}}}},
                  {"rules",
                   Json::array(
                       {{{"host", "shop.example"},
                         {"http",
                          {{"paths",
                            Json::array(
                                {{{"path", "/"}, {"backend", {{"service", {{"name", "other"}}}}}},
                                 {{"path", "/api"},
                                  {"backend", {{"service", {{"name", "web-svc"}}}}}}})}}}}})}}}}),
           obj("HorizontalPodAutoscaler", "web-hpa",
               {{"spec",
                 {{"scaleTargetRef", {{"kind", "Deployment"}, {"name", "web"}}},
                  {"minReplicas", 2},
                  {"maxReplicas", 10}}},
                {"status", {{"currentReplicas", 3}, {"desiredReplicas", 4}}}}),
           obj("PodDisruptionBudget", "web-pdb",
               {{"spec", {{"selector", {{"matchLabels", labels}}}}},
                {"status", {{"disruptionsAllowed", 1}}}}),
           Json{{"kind", "PriorityClass"}, {"metadata", {{"name", "high"}}}, {"value", 1000}},
       })}};
}

// Takes the address and the CA straight from the running fixture, so no kubeconfig is involved and
// the token alone decides which user the server sees.
Client make_client(const KubeFixture& fx, const std::string& token) {
  kube::ClientConfig c;
  c.server = fx.server();
  c.ca_pem = fx.ca_pem();
  c.token = token;
  return *kube::Client::create(c, 1s);
}

TEST(Related, DeploymentReferencesAreMergedCheckedAndSummarised) {
  KubeFixture fx(state());
  auto r = workload_related(make_client(fx, "tok"), WorkloadKind::deployment, "shop", "web");
  ASSERT_TRUE(r) << r.error();
  std::vector<std::string> rows;
  // Each object becomes one line of text, so a single comparison covers order, merging, existence
  // and summary. `exists` has three states, and "?" would mark one that was not checked.
  for (const auto& o : *r) {
    rows.push_back(
        o.relation + " " + o.kind + "/" + o.name + " [" +
        fmt::format("{}", fmt::join(o.usages, "; ")) + "] opt=" + (o.optional ? "1" : "0") +
        " exists=" + (o.exists ? (*o.exists ? "1" : "0") : "?") + " " + o.summary.value_or("-"));
  }
  // Uses come first, in the order identity, priority class, pull secrets, volumes, containers; a
  // merged object stays where it was first mentioned, so regcred precedes the volumes although one
  // of them names it too. app-config is optional only as a volume, so the merged row says opt=0.
  // regcred has no type and shows Opaque, and its 2 keys are one from data plus one from
  // stringData. A port without a protocol reads as TCP.
  EXPECT_EQ(rows, (std::vector<std::string>{
                      "uses ServiceAccount/default [pod identity] opt=0 exists=1 -",
                      "uses PriorityClass/high [priority class] opt=0 exists=1 value 1000",
                      "uses Secret/regcred [image pull secret; volume \"proj\" (projected)] opt=0 "
                      "exists=1 Opaque \u00b7 2 keys",
                      "uses ConfigMap/app-config [volume \"cfg\"; container \"app\" envFrom] opt=0 "
                      "exists=1 1 key",
                      "uses Secret/tls-cert [volume \"tls\"] opt=0 exists=1 kubernetes.io/tls "
                      "\u00b7 2 keys",
                      "uses PersistentVolumeClaim/data-pvc [volume \"data\"] opt=0 exists=0 -",
                      "uses Secret/db [container \"app\" env PASS \u2192 key \"pass\\\"word\"] "
                      "opt=0 exists=0 -",
                      "usedBy Service/web-svc [selects these pods] opt=0 exists=1 NodePort \u00b7 "
                      "80/TCP, 53/UDP",
                      "usedBy Ingress/web-ing [routes to web-svc] opt=0 exists=1 shop.example",
                      "usedBy HorizontalPodAutoscaler/web-hpa [scales 2\u201310] opt=0 exists=1 3 "
                      "now, 4 desired",
                      "usedBy PodDisruptionBudget/web-pdb [covers these pods] opt=0 exists=1 1 "
                      "disruption(s) allowed",
                  }));
  // A PriorityClass belongs to no namespace, so the workload's "shop" must not be copied to it.
  // The uid is built from relation, kind and name.
  EXPECT_EQ((*r)[1].namespace_, "");
  EXPECT_EQ((*r)[1].uid, "uses/PriorityClass/high");
  // Row 5 is data-pvc, which does not exist: absence is a valid answer, not a failed lookup, and
  // an absent object has no age.
  auto j = json_io::encode((*r)[5]);
  EXPECT_EQ(j["lookupError"], nullptr);
  EXPECT_EQ(j["ageSeconds"], nullptr);
}

TEST(Related, PodsListOwnersAndForbiddenFamiliesDropOut) {
  KubeFixture fx(state());
  // With this token, listing Services fails. The call as a whole must still succeed and leave out
  // just what depends on that list.
  auto r = workload_related(make_client(fx, "limited"), WorkloadKind::pod, "shop", "web-1");
  ASSERT_TRUE(r) << r.error();
  ASSERT_FALSE(r->empty());
  // The owner comes before what the pod uses or is used by.
  EXPECT_EQ((*r)[0].relation, "ownedBy");
  EXPECT_EQ((*r)[0].kind, "ReplicaSet");
  EXPECT_EQ((*r)[0].usages, std::vector<std::string>{"owns this object"});
  // The ReplicaSet asks for 1 replica and has no status, so its missing ready count reads as 0.
  EXPECT_EQ((*r)[0].summary, "0/1 ready");
  for (const auto& o : *r) {
    EXPECT_NE(o.kind, "Service");  // listing Services is forbidden: no Service, no Ingress
    EXPECT_NE(o.kind, "Ingress");
    // The pod's ownerReferences do name a Node, so this checks a filter and not just missing data.
    EXPECT_NE(o.kind, "Node");
  }
  // A missing workload fails the whole call, whereas a missing related object is only marked as
  // absent.
  auto missing = workload_related(make_client(fx, "tok"), WorkloadKind::cron_job, "shop", "nope");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().starts_with("404 Not Found - ")) << missing.error();
  // A forbidden lookup is "not checked" with the sentence; a deleted one is "not found".
  auto limited = make_client(fx, "limited");
  // The Secret exists, but this user may not read it. Reporting it as not found would tell the
  // user something untrue about the cluster.
  auto forbidden = lookup(limited, "Secret", "shop", "regcred");
  EXPECT_EQ(forbidden.status, LookupStatus::not_checked);
  EXPECT_TRUE(forbidden.error->starts_with("403 Forbidden - "));
  EXPECT_EQ(lookup(limited, "ConfigMap", "shop", "gone").status, LookupStatus::not_found);
  // The pod exists in the fixture, so the refusal comes from its kind and not from the server.
  EXPECT_EQ(lookup(limited, "Pod", "shop", "web-1").error, "unsupported kind");
}

TEST(SharedHelpers, EventSelectorsAndRawPathsReachTheServerAsBuilt) {
  KubeFixture fx(state());
  auto client = make_client(fx, "tok");
  // With a uid the selector uses the uid alone, so events of an earlier object with the same name
  // do not match.
  ASSERT_TRUE(
      k8s_resources::events_for_object(client, "shop", "Deployment", "web", std::string("u-1")));
  // An empty uid counts as none and falls back to name and kind; an empty namespace leads to the
  // collection across all namespaces.
  ASSERT_TRUE(k8s_resources::events_for_object(client, "", "Deployment", "web", std::string("")));
  // The two trailing slashes must collapse into one before the name is appended, otherwise the
  // request path would hold empty segments.
  auto raw =
      k8s_resources::fetch_raw_at(client, "/apis/apps/v1/namespaces/shop/deployments//", "web");
  ASSERT_TRUE(raw) << raw.error();
  EXPECT_EQ(Json::parse(*raw)["metadata"]["name"], "web");
  // The server records requests in arrival order, so the indexes below follow the calls above. In
  // each record, entry 2 is the path and entry 3 the query, still percent-encoded.
  auto requests = fx.control("requests");
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0][2], "/api/v1/namespaces/shop/events");
  EXPECT_EQ(requests[0][3], "fieldSelector=involvedObject.uid%3Du-1");
  EXPECT_EQ(requests[1][2], "/api/v1/events");
  EXPECT_EQ(requests[1][3],
            "fieldSelector=involvedObject.name%3Dweb%2CinvolvedObject.kind%3DDeployment");
  EXPECT_EQ(requests[2][2], "/apis/apps/v1/namespaces/shop/deployments/web");
  // A blank namespace is not an empty one: it is encoded as %20. Treating it as empty would
  // silently widen the request to the whole cluster.
  auto blank = k8s_resources::scoped_api(client, "v1", "pods", " ");
  EXPECT_EQ(blank.collection(), "/api/v1/namespaces/%20/pods");
  EXPECT_EQ(k8s_resources::scoped_api(client, "v1", "pods", "").collection(), "/api/v1/pods");
}

TEST(Related, MergeAndSelectorRules) {
  // Entries merge by kind and name. The ConfigMap is optional in one place and required in
  // another, so the result is required with both usages kept. The Secret is optional in both
  // places and stays optional, and its repeated usage "x" is listed once.
  auto merged =
      merge({PodRef{"ConfigMap", "c", "volume \"v\"", "uses", true},
             PodRef{"ConfigMap", "c", "container \"a\" envFrom", "uses", false},
             PodRef{"Secret", "s", "x", "uses", true}, PodRef{"Secret", "s", "x", "uses", true}},
            "ns");
  ASSERT_EQ(merged.size(), 2u);
  EXPECT_FALSE(merged[0].optional);
  EXPECT_EQ(merged[0].usages.size(), 2u);
  EXPECT_TRUE(merged[1].optional);
  EXPECT_EQ(merged[1].usages, std::vector<std::string>{"x"});
  // An empty selector matches nothing here, so a Service without one is not linked to every pod.
  // Extra labels on the pod do no harm, and values are compared case-sensitively.
  EXPECT_FALSE(selector_matches({}, {{"a", "b"}}));
  EXPECT_TRUE(selector_matches({{"a", "b"}}, {{"a", "b"}, {"c", "d"}}));
  EXPECT_FALSE(selector_matches({{"a", "B"}}, {{"a", "b"}}));
}

TEST(RelatedPreview, FactsDataAndRedaction) {
  // Builds the card straight from the given JSON with no server, so these cases cover formatting
  // and redaction alone. Secrets stay hidden unless `reveal` is passed as true.
  auto preview = [](const std::string& kind, const std::string& obj, bool reveal = false) {
    auto p = preview_of(RelatedPreviewRequest{kind, "n", "ns", reveal}, Json::parse(obj));
    EXPECT_TRUE(p) << (p ? "" : p.error());
    return json_io::encode(*p);
  };
  // The Keys fact counts data and stringData together, which gives 2, while the rows list only
  // data. The size is that of the decoded value: four base64 characters with one padding sign make
  // 2 bytes. It is shown even while the value is hidden.
  auto secret = preview("Secret", R"({"data":{"b":"eHk="},"stringData":{"c":"z"}})");
  EXPECT_EQ(secret["facts"].dump(), R"([["Type","Opaque"],["Keys","2"]])");
  EXPECT_EQ(secret["data"].dump(),
            R"([{"key":"b","value":"<redacted — use Reveal>","sizeBytes":2,"binary":false}])");
  EXPECT_EQ(secret["redacted"], true);
  // Revealing does not force bytes into text: a value that is not text is replaced by its size,
  // here 3 bytes from four unpadded base64 characters.
  auto revealed = preview("Secret", R"({"data":{"k":"/+7/"}})", true);
  EXPECT_EQ(revealed["data"][0]["value"], "<3 bytes of binary data>");
  EXPECT_EQ(revealed["data"][0]["binary"], true);
  EXPECT_EQ(revealed["redacted"], false);
  // Text and binary entries share one list sorted by key, so "a" from binaryData precedes "b" from
  // data. `immutable` set to false adds no fact.
  auto cm = preview("ConfigMap",
                    R"({"data":{"b":"xy"},"binaryData":{"a":"AAECAw=="},"immutable":false})");
  EXPECT_EQ(cm["data"].dump(),
            R"([{"key":"a","value":"<4 bytes of binary data>","sizeBytes":4,"binary":true},)"
            R"({"key":"b","value":"xy","sizeBytes":2,"binary":false}])");
  EXPECT_EQ(cm["facts"].dump(), R"([["Keys","2"]])");
  EXPECT_EQ(preview("Service", R"({"spec":{"ports":[{"port":80,"name":"web"}]}})")["facts"].dump(),
            R"x([["Type","ClusterIP"],["Ports","80/TCP (web)"]])x");
  // Without a spec there are no facts at all; the ClusterIP default applies only when a spec is
  // present but names no type.
  EXPECT_EQ(preview("Service", R"({})")["facts"].dump(), "[]");
  // A rule without a host shows as "*", a missing path adds nothing after the host, and a backend
  // that is not a service shows a dash instead of a name.
  EXPECT_EQ(preview("Ingress", R"({"spec":{"rules":[{"http":{"paths":[{"path":"/api",
      "backend":{"service":{"name":"web"}}},{"backend":{"resource":{"kind":"X"}}}]}},
      {"host":"h.example","http":{"paths":[{"backend":{"service":{"name":"w"}}}]}}]}})")["facts"]
                .dump(),
            R"([["*/api","→ web"],["*","→ —"],["h.example","→ w"]])");
  // A missing minReplicas reads as 1, the default Kubernetes applies.
  EXPECT_EQ(preview("HorizontalPodAutoscaler", R"({"spec":{"maxReplicas":5}})")["facts"][0].dump(),
            R"(["Range","1 – 5"])");
  // Labels are sorted by key here as well, and a missing status gives 0 ready rather than dropping
  // the fact.
  EXPECT_EQ(
      preview("Deployment",
              R"({"spec":{"replicas":3,"selector":{"matchLabels":{"b":"2","a":"1"}}}})")["facts"]
          .dump(),
      R"([["Replicas","0 ready / 3 desired"],["Selector","a=1, b=2"]])");
  EXPECT_EQ(preview("Job", R"({})")["facts"].dump(),
            R"([["Result","0 succeeded, 0 failed, 0 active"]])");
}

TEST(RelatedPreview, FetchesTheObjectAndRefusesOtherKinds) {
  KubeFixture fx(state());
  auto client = make_client(fx, "tok");
  // The namespace in the request plays no part in finding a cluster-wide object, but it is handed
  // back unchanged in the answer.
  auto pc =
      related_preview(client, RelatedPreviewRequest{"PriorityClass", "high", "any", std::nullopt});
  ASSERT_TRUE(pc) << pc.error();
  EXPECT_EQ(pc->namespace_, "any");
  EXPECT_EQ(json_io::encode(pc->facts).dump(), R"([["Value","1000"]])");
  // Kinds are matched case-sensitively, so "configmap" is refused just like a kind that has no
  // preview.
  for (const auto& kind : {"Pod", "configmap"}) {
    auto r = related_preview(client, RelatedPreviewRequest{kind, "x", "shop", std::nullopt});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), std::string("no preview for kind '") + kind + "'");
  }
  // The single request belongs to the PriorityClass; both refusals happened before anything was
  // sent.
  auto requests = fx.control("requests");
  EXPECT_EQ(requests.size(), 1u) << "unsupported kinds make no request";
}

}  // namespace
}  // namespace nebrix::k8s_related_service

namespace nebrix::k8s_related_service {
namespace {

// Checks that excessive nesting ends in an ordinary error. Code that walks such a document
// recursively could otherwise exhaust the stack.
TEST(Related, AnObjectNestedPastTheLimitIsRefusedNotWalked_Issue14) {
  Json deep = Json::object();
  // Each pass wraps the previous object in one more level, so 300 passes end far beyond the limit
  // of 128.
  for (int i = 0; i < 300; ++i) {
    deep = Json{{"a", std::move(deep)}};
  }
  Json s = state();
  // The deep part sits under `extra`, a field that holds no references, so the limit has to apply
  // to the object as a whole and not just to the fields that are read.
  s["objects"].push_back({{"kind", "Deployment"},
                          {"metadata", {{"name", "deep"}, {"namespace", "shop"}}},
                          {"spec", {{"template", {{"spec", {{"extra", deep}}}}}}}});
  KubeFixture fx(s);
  auto r = workload_related(make_client(fx, "tok"), WorkloadKind::deployment, "shop", "deep");
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("nested more than 128 levels deep"), std::string::npos) << r.error();
}

}  // namespace
}  // namespace nebrix::k8s_related_service
