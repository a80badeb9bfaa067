// Network commands against the fixture API server: lists, the Gateway API probe, the overview,
// detail, raw objects and the flow with its stop for whole large clusters.
#include <gtest/gtest.h>

#include "support.hpp"

namespace nebrix {
namespace {

using test_kube::connection;
using test_kube::obj;
using test_kube::ok;
using test_kube::run;
using testing::KubeFixture;

// The object declares v1 even in the v1beta1 case below, where detail is still expected to report
// v1beta1. Its single listener is what the rows render as "http:80/HTTP", made from name, port and
// protocol.
Json gateway(const char* ns, const char* name) {
  return obj("Gateway", ns, name,
             {{"apiVersion", "gateway.networking.k8s.io/v1"},
              {"spec",
               {{"gatewayClassName", "eg"},
                {"listeners", {{{"name", "http"}, {"port", 80}, {"protocol", "HTTP"}}}}}},
              {"status", {{"conditions", {{{"type", "Programmed"}, {"status", "True"}}}}}}});
}

// With no selector given, spec.selector is an empty object rather than a missing key. Port 80 and
// targetPort 8080 differ, so the two can be told apart.
Json service(const char* ns, const char* name, Json selector = Json::object()) {
  return obj(
      "Service", ns, name,
      {{"spec", {{"selector", selector}, {"ports", {{{"port", 80}, {"targetPort", 8080}}}}}}});
}

// Each case starts its own fixture, so a probe result of one mode can't leak into the next. A null
// pointer in the table means that the case expects nothing for that field.
TEST(NetworkCommands, GatewayProbeByVersionAndRefusal) {
  struct Case {
    const char* mode;
    bool available;
    const char* version;
    const char* reason_start;
    const char* reason_end;
  };
  for (const auto& c : std::vector<Case>{
           {"v1beta1", true, "v1beta1", nullptr, nullptr},
           {"absent", false, nullptr,
            "The Gateway API (gateway.networking.k8s.io) is not installed",
            "Last response: 404 Not Found"},
           {"forbidden", false, nullptr, "Not allowed to read Gateways on this cluster. 403",
            nullptr},
       }) {
    SCOPED_TRACE(c.mode);
    Json objects = Json::array();
    // In absent mode the fixture holds no Gateway at all, so that case checks only the
    // availability answer.
    if (std::string(c.mode) != "absent") {
      objects.push_back(gateway("edge", "main"));
    }
    KubeFixture fx(Json{{"tokens", {{"tok", "admin"}}}, {"objects", objects}}, {},
                   {"--gateway", c.mode});
    AppState state;
    auto conn = connection(fx);
    // A cluster without usable Gateways still answers with a result, not an error: ok() must pass
    // in all three modes, and the refusal is carried in "availability". The kind goes in as
    // "gateway" and comes back as "gateways".
    auto r = ok(run(state, "k8s_network_list",
                    {{"connection", conn}, {"kind", "gateway"}, {"namespace", ""}}));
    EXPECT_EQ(r["rows"]["kind"], "gateways");
    EXPECT_EQ(r["availability"]["available"], c.available);
    // Both arms are Json so that a null pointer turns into JSON null and is never read as a C
    // string.
    EXPECT_EQ(r["availability"]["version"], c.version ? Json(c.version) : Json(nullptr));
    if (c.available) {
      EXPECT_EQ(r["rows"]["items"][0]["listeners"], Json{"http:80/HTTP"});
      auto d = ok(run(
          state, "k8s_network_detail",
          {{"connection", conn}, {"kind", "gateway"}, {"namespace", "edge"}, {"name", "main"}}));
      EXPECT_EQ(d["extra"]["API Version"], "gateway.networking.k8s.io/v1beta1");
      EXPECT_EQ(d["ports"][0], (Json{{"label", "listener"}, {"value", "http:80/HTTP"}}));
      auto raw = ok(run(
          state, "k8s_network_raw",
          {{"connection", conn}, {"kind", "gateway"}, {"namespace", "edge"}, {"name", "main"}}));
      EXPECT_EQ(Json::parse(raw.get<std::string>())["metadata"]["name"], "main");
    } else {
      auto reason = r["availability"]["unavailableReason"].get<std::string>();
      EXPECT_TRUE(reason.starts_with(c.reason_start)) << reason;
      // In spite of its name, reason_end is looked for anywhere in the text, so more words may
      // follow it.
      if (c.reason_end) {
        EXPECT_NE(reason.find(c.reason_end), std::string::npos) << reason;
      }
    }
    // A 403 has to end the probe: trying the older version after a refusal would show up as a
    // v1beta1 path in the request log. Element 2 of a logged request is its path.
    if (std::string(c.mode) == "forbidden") {
      for (const auto& req : fx.control("requests")) {
        EXPECT_EQ(req[2].get<std::string>().find("v1beta1"), std::string::npos);
      }
    }
  }
}

// The probe's reason must still quote a 404 in this mode, so an answer already received isn't
// replaced by a bare message. Only the fragment is checked, which leaves the words around it free.
TEST(NetworkCommands, SlowV1KeepsTheLastResponse) {
  KubeFixture fx(Json{{"tokens", {{"tok", "admin"}}}}, {}, {"--gateway", "slow-v1"});
  AppState state;
  auto r = ok(run(state, "k8s_network_list",
                  {{"connection", connection(fx)}, {"kind", "gateway"}, {"namespace", "a"}}));
  auto reason = r["availability"]["unavailableReason"].get<std::string>();
  EXPECT_NE(reason.find("Last response: 404"), std::string::npos) << reason;
}

TEST(NetworkCommands, ListsOverviewAndDetail) {
  // The service-name label is what ties the slice to the Service web. The endpoint states "ready"
  // but not "serving", which the detail check further down relies on.
  auto slice = obj("EndpointSlice", "shop", "web-abc",
                   {{"addressType", "IPv4"},
                    {"metadata", {{"labels", {{"kubernetes.io/service-name", "web"}}}}},
                    {"endpoints",
                     {{{"addresses", {"10.0.0.1"}},
                       {"conditions", {{"ready", true}}},
                       {"targetRef", {{"kind", "Pod"}, {"name", "web-1"}}}}}},
                    {"ports", {{{"name", "http"}, {"port", 8080}}}}});
  // Two users share one set of objects: "tok" may read everything used here, while "lim" is
  // refused networkpolicies only. This lets one fixture show both the full and the refused answer.
  KubeFixture fx(
      Json{{"tokens", {{"tok", "admin"}, {"lim", "limited"}}},
           {"forbidden", {{"limited", {"networkpolicies"}}}},
           {"objects",
            {service("shop", "web", {{"app", "web"}}), service("shop", "api", {{"app", "api"}}),
             service("other", "web"), service("shop", "plain"), slice,
             obj("NetworkPolicy", "shop", "deny", {{"spec", {{"policyTypes", {"Ingress"}}}}}),
             obj("Ingress", "shop", "web-ing",
                 {{"spec",
                   {{"rules",
                     {{{"host", "shop.example"},
                       {"http",
                        {{"paths",
                          {{{"path", "/"},
                            {"pathType", "Prefix"},
                            {"backend",
                             {{"service",
                               {{"name", "web"}, {"port", {{"number", 80}}}}}}}}}}}}}}}}}})}}});
  AppState state;
  auto conn = connection(fx);
  auto svcs = ok(run(state, "k8s_network_list",
                     {{"connection", conn}, {"kind", "service"}, {"namespace", ""}}));
  EXPECT_TRUE(svcs["availability"].is_null());
  std::vector<std::string> order;
  for (const auto& r : svcs["rows"]["items"]) {
    order.push_back(r["namespace"].get<std::string>() + "/" + r["name"].get<std::string>());
  }
  // Rows sort by name first and by namespace second: other/web stands between shop/plain and
  // shop/web, which a sort by namespace first would not give.
  EXPECT_EQ(order, (std::vector<std::string>{"shop/api", "shop/plain", "other/web", "shop/web"}));
  auto over = ok(run(state, "k8s_network_overview", {{"connection", conn}, {"namespace", "shop"}}));
  // Three Services live in shop, and other/web is left out. Only web has a slice, so the ready
  // count of 2 means that one Service without any slice is counted as well.
  EXPECT_EQ(over["counts"][0], (Json{{"kind", "service"},
                                     {"total", 3},
                                     {"ready", 2},
                                     {"readyLabel", "with ready endpoints"}}));
  // Gateways have no ready figure here, and null keeps that apart from a count of 0.
  EXPECT_EQ(over["counts"][4],
            (Json{{"kind", "gateway"}, {"total", 0}, {"ready", nullptr}, {"readyLabel", nullptr}}));

  // A refused policy list: the list fails with the RBAC sentence, the overview counts 0.
  auto kc = fx.write_kubeconfig("- name: lim\n  user:\n    token: lim\n", {{"fx", "lim"}}, "fx",
                                "kc-lim");
  // This connection uses its own kubeconfig file, so the admin one behind conn stays as it was for
  // the checks that follow.
  Json lim = {{"kind", "kubeconfig"}, {"path", kc.string()}};
  auto refused = run(state, "k8s_network_list",
                     {{"connection", lim}, {"kind", "networkPolicy"}, {"namespace", "shop"}});
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().starts_with("403 Forbidden")) << refused.error();
  auto lim_over =
      ok(run(state, "k8s_network_overview", {{"connection", lim}, {"namespace", "shop"}}));
  // The entry stays in its place with a total of 0, so positions in "counts" remain fixed for
  // callers that index by kind.
  EXPECT_EQ(lim_over["counts"][3]["total"], 0);
  EXPECT_EQ(lim_over["counts"].size(), 5u);

  auto d = ok(run(state, "k8s_network_detail",
                  {{"connection", conn},
                   {"kind", "endpointSlice"},
                   {"namespace", "shop"},
                   {"name", "web-abc"}}));
  EXPECT_EQ(d["extra"]["Service"], "web");
  EXPECT_EQ(d["endpoints"][0]["target"], "Pod/web-1");
  // An unstated condition is passed on as null, not guessed from "ready".
  EXPECT_TRUE(d["endpoints"][0]["serving"].is_null());
  auto np = ok(run(
      state, "k8s_network_detail",
      {{"connection", conn}, {"kind", "networkPolicy"}, {"namespace", "shop"}, {"name", "deny"}}));
  // The policy names Ingress but lists no ingress rule, which in Kubernetes lets nothing in.
  EXPECT_EQ(np["rules"][0]["value"], "denies all inbound traffic");
  // Joined unescaped to /namespaces/shop/services/, this name would climb two levels and land on
  // other/web, which does exist in the fixture. The 404 therefore shows that the dots were not
  // followed.
  auto hostile = run(state, "k8s_network_detail",
                     {{"connection", conn},
                      {"kind", "service"},
                      {"namespace", "shop"},
                      {"name", "../../other/services/web"}});
  ASSERT_FALSE(hostile);
  EXPECT_TRUE(hostile.error().starts_with("404")) << hostile.error();

  auto flow = ok(run(state, "k8s_network_flow",
                     {{"connection", conn}, {"namespace", "shop"}, {"service", nullptr}}));
  std::vector<std::string> ids;
  for (const auto& n : flow["nodes"]) {
    ids.push_back(n["id"]);
  }
  // Node ids are kind/namespace/name. No Pod object is stored: pod/shop/web-1 comes from the
  // targetRef of the slice alone.
  EXPECT_EQ(ids,
            (std::vector<std::string>{"internet", "ingress/shop/web-ing", "service/shop/api",
                                      "service/shop/plain", "service/shop/web", "pod/shop/web-1"}));
  EXPECT_EQ(flow["warnings"], Json::array());
}

// The limit applies to Services and Ingresses added together: 50 + 31 = 81 stops, while 50 + 30 =
// 80 is still drawn.
TEST(NetworkCommands, FlowStopsAbove80ObjectsWithoutANamespace) {
  for (const auto& [ingresses, stops] : {std::pair{31, true}, std::pair{30, false}}) {
    SCOPED_TRACE(ingresses);
    Json objects = Json::array();
    for (int i = 0; i < 50; ++i) {
      // The objects are spread over three namespaces, none of which passes the limit alone, so the
      // sum has to be taken over the whole cluster.
      objects.push_back(service(i % 2 == 0 ? "n0" : "n1", ("svc-" + std::to_string(i)).c_str()));
    }
    for (int i = 0; i < ingresses; ++i) {
      objects.push_back(obj("Ingress", "n2", ("ing-" + std::to_string(i)).c_str()));
    }
    KubeFixture fx(Json{{"tokens", {{"tok", "admin"}}}, {"objects", objects}});
    AppState state;
    auto flow = ok(run(state, "k8s_network_flow",
                       {{"connection", connection(fx)}, {"namespace", ""}, {"service", nullptr}}));
    EXPECT_EQ(flow["requiresNamespaceFilter"], stops);
    if (stops) {
      EXPECT_TRUE(flow["nodes"].empty());
      EXPECT_EQ(flow["warnings"], Json{"This cluster has 50 Services and 31 Ingresses. Pick a "
                                       "namespace to draw the flow."});
      // The stop must come before the endpoint slices are fetched, since sparing a large cluster
      // that read is part of the rule.
      for (const auto& req : fx.control("requests")) {
        EXPECT_EQ(req[2].get<std::string>().find("endpointslices"), std::string::npos);
      }
    } else {
      // Each Service gives at least its own node; the bound leaves open what is drawn for
      // Ingresses that have no rules.
      EXPECT_GE(flow["nodes"].size(), 50u);
    }
  }
}

}  // namespace
}  // namespace nebrix
