// The four Helm commands against the fixture API server, with releases stored as Helm stores
// them: in Secrets (Base64 of Helm's Base64 of the gzip) and in ConfigMaps, several revisions,
// broken and hostile payloads, and Secrets forbidden while ConfigMaps stay readable.
#include <string>

#include <gtest/gtest.h>

#include "app_state.hpp"
#include "brookvault/k8s_helm_commands.hpp"
#include "gzip.hpp"
#include "kube_fixture.hpp"
#include "platform/encoding/base64.hpp"
#include "test_support.hpp"

namespace nebrix {
namespace {

using nebrix::testing::KubeFixture;

// Runs the Helm commands end to end and checks the JSON or the error text that comes back. One API
// server is filled with releases before the first test; call() adds a connection naming a
// kubeconfig context to the arguments and invokes the command, and ok() and err() unwrap the two
// outcomes. The context picks the user: fx has no restriction, cm is denied Secrets. Tests share
// the server's contents, so the exact uid and namespace lists in the first test hold only while
// the namespaces added by later tests, blank and bomb, are not there yet.
std::string gzip(std::string_view data) { return test::gzip(data, 9); }

// Three documents in two notations: a block Secret with a quoted kind, a Secret written as one
// JSON line, and a Deployment. Redaction has to catch both Secrets, while the resource count sees
// just the two block documents, so a change here shifts both expectations.
const char* secret_manifest =
    "---\n# Source: web/templates/secret.yaml\napiVersion: v1\nkind: 'Secret'\nmetadata:\n"
    "  name: web-creds\nstringData:\n  password: hunter2-plain\n---\n"
    R"({"apiVersion":"v1","kind":"Secret","metadata":{"name":"web-json"},)"
    R"("data":{"token":"dG9wLXNlY3JldA=="}})"
    "\n---\napiVersion: apps/v1\nkind: Deployment\nmetadata:\n  name: web\n";

// The version drives other fields: revision 3 gets the description "rev 3", last_deployed
// 2024-01-03 and config replicas 3 over the chart's default of 1. The day is built with a literal
// 0 in front, so version must stay within 1 to 9.
Json release(const std::string& name, const std::string& ns, int version, const std::string& status,
             const std::string& chart_version) {
  return {{"name", name},
          {"namespace", ns},
          {"version", version},
          {"info",
           {{"status", status},
            {"description", "rev " + std::to_string(version)},
            {"last_deployed", "2024-01-0" + std::to_string(version) + "T00:00:00Z"}}},
          {"chart",
           {{"metadata", {{"name", "web"}, {"version", chart_version}, {"appVersion", "1.0"}}},
            {"values", {{"replicas", 1}}}}},
          {"config", {{"replicas", version}}},
          {"manifest", secret_manifest}};
}

// The label-selected Secret of one revision, its data made here rather than by the fixture.
Json secret_of(const std::string& ns, const std::string& name, int version,
               const std::string& payload) {
  // The payload comes in with Helm's own Base64 already applied; the encoding below adds the
  // second layer, the one a Secret's data field carries. The labels repeat name and version and
  // fix the status to failed, which gives a listing something to show when the payload cannot be
  // decoded.
  return {{"apiVersion", "v1"},
          {"kind", "Secret"},
          {"metadata",
           {{"name", "sh.helm.release.v1." + name + ".v" + std::to_string(version)},
            {"namespace", ns},
            {"labels",
             {{"owner", "helm"},
              {"name", name},
              {"status", "failed"},
              {"version", std::to_string(version)}}}}},
          {"data", {{"release", encoding::base64_encode(payload)}}}};
}

// The server and the kubeconfig path are static and last for the whole suite, while gtest builds a
// new object per test, so the command table and the AppState start fresh each time.
class Helm : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Token tok signs in as admin and token cm as cmonly; the forbidden entry denies cmonly the
    // secrets resource. The kubeconfig below carries the same two tokens.
    fx_ = new KubeFixture(nlohmann::json{{"tokens", {{"tok", "admin"}, {"cm", "cmonly"}}},
                                         {"forbidden", {{"cmonly", {"secrets"}}}}});
    kubeconfig_ = fx_->write_kubeconfig(
        "- name: admin\n  user:\n    token: tok\n- name: cmonly\n  user:\n    token: cm\n",
        {{"fx", "admin"}, {"cm", "cmonly"}}, "fx");
    auto store = [](Json rel, const char* storage) {
      fx_->control("helm_release", {{"release", std::move(rel)}, {"storage", storage}});
    };
    // Three stored revisions give shop/web a revisionCount of 3 with revision 3 as the latest. The
    // web in edge shares the name but not the namespace, so it has to count as a release of its
    // own.
    store(release("web", "shop", 1, "superseded", "1.0.0"), "secret");
    store(release("web", "shop", 2, "superseded", "1.1.0"), "secret");
    store(release("web", "shop", 3, "deployed", "1.2.0"), "secret");
    store(release("web", "edge", 1, "deployed", "2.0.0"), "configMap");
    store(release("api", "edge", 1, "pending-upgrade", "0.1.0"), "configMap");
    // The two payloads fail at different stages: notjson is a whole gzip stream around cut-off
    // JSON, while truncated keeps the first 40 bytes of a good stream and fails while inflating.
    // The cut is made before the Base64 step, so the encoding itself stays valid.
    fx_->control(
        "apply",
        Json::array(
            {secret_of("broken", "notjson", 1, encoding::base64_encode(gzip("{\"name\":"))),
             secret_of("broken", "truncated", 2,
                       encoding::base64_encode(
                           gzip(release("x", "broken", 2, "", "1").dump()).substr(0, 40)))}));
  }
  static void TearDownTestSuite() {
    delete fx_;
    fx_ = nullptr;
  }
  void SetUp() override {
    ::setenv("SHELL", "/bin/true", 1);
    k8s_helm_commands::register_commands(table_);
  }
  CommandResult call(const std::string& name, Json args, const char* context = "fx") {
    // args is a by-value copy, so adding the connection does not touch the caller's object.
    args["connection"] = {
        {"kind", "kubeconfig"}, {"path", kubeconfig_.string()}, {"context", context}};
    return test::invoke(table_, state_, name, args);
  }
  Json ok(const std::string& name, Json args, const char* context = "fx") {
    return test::ok(call(name, std::move(args), context));
  }
  std::string err(const std::string& name, Json args, const char* context = "fx") {
    return test::err(call(name, std::move(args), context));
  }

  static KubeFixture* fx_;
  static std::filesystem::path kubeconfig_;
  CommandTable table_;
  AppState state_;
};
KubeFixture* Helm::fx_ = nullptr;
std::filesystem::path Helm::kubeconfig_;

TEST_F(Helm, ListsTheLatestRevisionOfEachReleaseFromSecretsAndConfigMaps) {
  auto list = ok("k8s_helm_list", {{"namespace", ""}});
  std::vector<std::string> uids;
  for (const auto& r : list["items"]) {
    uids.push_back(r["uid"]);
  }
  // The order is by namespace, then name, and the checks below index into it: 0 is broken/notjson,
  // 2 is edge/api and 4 is shop/web.
  EXPECT_EQ(uids, (std::vector<std::string>{"broken/notjson", "broken/truncated", "edge/api",
                                            "edge/web", "shop/web"}));
  const auto& web = list["items"][4];
  EXPECT_EQ(web["revision"], 3);
  EXPECT_EQ(web["revisionCount"], 3);
  EXPECT_EQ(web["chart"], "web-1.2.0");
  EXPECT_EQ(web["status"], "deployed");
  EXPECT_EQ(web["needsAttention"], false);
  EXPECT_EQ(web["resourceCount"], 2);  // the line scanner does not read the JSON document
  EXPECT_EQ(web["storage"], "secret");
  EXPECT_EQ(web["updated"], "2024-01-03T00:00:00Z");
  EXPECT_EQ(list["items"][2]["storage"], "configMap");
  // The status is pending-upgrade, which needs attention; deployed above does not.
  EXPECT_EQ(list["items"][2]["needsAttention"], true);

  const auto& broken = list["items"][0];
  EXPECT_EQ(broken["description"], "Release payload could not be decoded");
  EXPECT_EQ(broken["status"], "failed");  // from the label
  EXPECT_EQ(broken["chart"], "");
  // Without a decoded release there is no manifest to count and no deploy time to measure from, so
  // both numbers fall back to 0.
  EXPECT_EQ(broken["resourceCount"], 0);
  EXPECT_EQ(broken["ageSeconds"], 0);
  EXPECT_EQ(list["degradedReason"],
            "2 releases could not be decoded and are shown with partial data.");

  // The degraded reason covers just the namespace asked for: the two undecodable releases live in
  // broken, so a listing of shop carries null.
  auto shop = ok("k8s_helm_list", {{"namespace", "shop"}});
  ASSERT_EQ(shop["items"].size(), 1U);
  EXPECT_TRUE(shop["degradedReason"].is_null());
  auto none = ok("k8s_helm_list", {{"namespace", "nothing-here"}});
  EXPECT_EQ(none, Json({{"items", Json::array()}, {"degradedReason", nullptr}}));

  // Namespaces come back sorted and without duplicates: edge holds two releases but appears once,
  // and broken appears although neither of its payloads decodes.
  EXPECT_EQ(ok("k8s_helm_namespaces", Json::object()), Json({"broken", "edge", "shop"}));
  // A namespace with path characters must end in an error rather than a listing; the wording is
  // left open.
  EXPECT_NE(err("k8s_helm_list", {{"namespace", "../secrets"}}), "");
}

TEST_F(Helm, SecretsForbiddenStillShowsConfigMapReleases) {
  // The cm context loses the Secret-backed releases of shop and broken, and the 403 becomes the
  // degraded reason instead of failing the whole command.
  auto list = ok("k8s_helm_list", {{"namespace", ""}}, "cm");
  ASSERT_EQ(list["items"].size(), 2U);
  EXPECT_EQ(list["items"][0]["uid"], "edge/api");
  EXPECT_TRUE(list["degradedReason"].get<std::string>().starts_with("403 Forbidden"))
      << list["degradedReason"];
  // The release is found in its ConfigMap, so the Secret error is not reported.
  auto history = ok("k8s_helm_history", {{"namespace", "edge"}, {"name", "web"}}, "cm");
  EXPECT_EQ(history.size(), 1U);
  // Not found at all: the Secret error, not the not-found sentence.
  EXPECT_TRUE(err("k8s_helm_history", {{"namespace", "shop"}, {"name", "web"}}, "cm")
                  .starts_with("403 Forbidden"));
}

TEST_F(Helm, HistoryIsNewestFirstAndDetailRedactsUnlessRevealed) {
  auto history = ok("k8s_helm_history", {{"namespace", "shop"}, {"name", "web"}});
  ASSERT_EQ(history.size(), 3U);
  EXPECT_EQ(history[0]["revision"], 3);
  EXPECT_EQ(history[0]["isCurrent"], true);
  EXPECT_EQ(history[2]["revision"], 1);
  EXPECT_EQ(history[2]["isCurrent"], false);
  EXPECT_EQ(history[2]["chart"], "web-1.0.0");

  // With no revision argument the newest one, 3, is returned.
  auto latest =
      ok("k8s_helm_detail", {{"namespace", "shop"}, {"name", "web"}, {"revealSecrets", false}});
  EXPECT_EQ(latest["revision"], 3);
  EXPECT_EQ(latest["revisionCount"], 3);
  EXPECT_EQ(latest["manifestRedacted"], true);
  // The search runs over the whole reply, so a value leaking through a field other than the
  // manifest would be caught too.
  auto text = latest.dump();
  for (const char* value : {"hunter2-plain", "dG9wLXNlY3JldA", "top-secret"}) {
    EXPECT_EQ(text.find(value), std::string::npos) << value;
  }
  EXPECT_NE(latest["manifest"].get<std::string>().find("kind: Deployment"), std::string::npos);
  // The config of revision 3 overrides the chart's replicas of 1. The field holds JSON text, so it
  // is parsed before comparing and its layout does not matter.
  EXPECT_EQ(Json::parse(latest["computedValues"].get<std::string>()), Json({{"replicas", 3}}));

  auto older =
      ok("k8s_helm_detail",
         {{"namespace", "shop"}, {"name", "web"}, {"revision", 1}, {"revealSecrets", true}});
  EXPECT_EQ(older["revision"], 1);
  EXPECT_EQ(older["manifestRedacted"], false);
  // Revealing returns the stored text byte for byte, including the leading separator that
  // redaction would drop.
  EXPECT_EQ(older["manifest"], secret_manifest);

  EXPECT_EQ(
      err("k8s_helm_detail",
          {{"namespace", "shop"}, {"name", "web"}, {"revision", 9}, {"revealSecrets", false}}),
      "Release \"web\" has no revision 9.");
  // Release names are case-sensitive, so Web does not find web.
  EXPECT_EQ(
      err("k8s_helm_detail", {{"namespace", "shop"}, {"name", "Web"}, {"revealSecrets", false}}),
      "No Helm release named \"Web\" was found in namespace \"shop\".");
  // An empty namespace searches all of them, and the message then leaves out the namespace clause.
  EXPECT_EQ(err("k8s_helm_history", {{"namespace", ""}, {"name", "nope"}}),
            "No Helm release named \"nope\" was found.");
  EXPECT_TRUE(err("k8s_helm_detail",
                  {{"namespace", "broken"}, {"name", "truncated"}, {"revealSecrets", false}})
                  .starts_with("release payload is not valid gzip: "));
  // A storage Secret without its "release" entry is listed, and has nothing to decode.
  auto blank = secret_of("blank", "empty", 1, "");
  // Dropping the whole data object leaves the labels as the sole source of name and version.
  blank.erase("data");
  fx_->control("apply", Json::array({blank}));
  EXPECT_EQ(
      err("k8s_helm_detail", {{"namespace", "blank"}, {"name", "empty"}, {"revealSecrets", false}}),
      "release payload is empty");
  // Unlike the detail, the history survives a broken payload: status comes from the label, and a
  // lone revision counts as the current one.
  auto broken = ok("k8s_helm_history", {{"namespace", "broken"}, {"name", "notjson"}});
  ASSERT_EQ(broken.size(), 1U);
  EXPECT_EQ(broken[0]["status"], "failed");
  EXPECT_EQ(broken[0]["isCurrent"], true);
}

TEST_F(Helm, AGzipBombIsRefusedWithAClearError) {
  // 300 MiB of zeros deflate to about 300 KiB: past the inflate cap. The fixture makes it.
  fx_->control("helm_release",
               {{"release", {{"name", "boom"}, {"namespace", "bomb"}}}, {"zeros", 300 << 20}});
  EXPECT_EQ(
      err("k8s_helm_detail", {{"namespace", "bomb"}, {"name", "boom"}, {"revealSecrets", false}}),
      "release payload is not valid gzip: the release inflates past 256 MiB");
  // The same payload does not fail the listing; it is counted there as one undecodable release.
  auto list = ok("k8s_helm_list", {{"namespace", "bomb"}});
  EXPECT_EQ(list["degradedReason"],
            "1 release could not be decoded and are shown with partial data.");
}

}  // namespace
}  // namespace nebrix
