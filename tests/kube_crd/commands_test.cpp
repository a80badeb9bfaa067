// The eight custom-resource commands against the fixture API server; printer cells against
// kubectl's custom columns over the same objects.
#include <array>
#include <cstdio>
#include <sstream>

#include <gtest/gtest.h>
#include <sys/wait.h>

#include "app_state.hpp"
#include "brookvault/k8s_crd_commands.hpp"
#include "brookvault/k8s_crd_service.hpp"
#include "kube_fixture.hpp"
#include "test_support.hpp"

namespace nebrix {
namespace {

using nebrix::testing::KubeFixture;

// Runs a shell command and returns its exit status, or -1 if it did not exit normally, for
// instance when a signal ended it. Error output is merged into out, so a failing command leaves
// its message there.
int run(const std::string& cmd, std::string& out) {
  FILE* p = popen((cmd + " 2>&1").c_str(), "r");
  std::array<char, 4096> buf{};
  out.clear();
  // A read of zero bytes ends the loop, at the end of the output. The pipe is drained before
  // pclose, which waits for the command; a command blocked on a full pipe could not finish.
  while (auto n = fread(buf.data(), 1, buf.size(), p)) {
    out.append(buf.data(), n);
  }
  int st = pclose(p);
  return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

// The filter uses double quotes because the kubectl test puts this path inside a single-quoted
// shell argument.
const char* ready_path = R"(.status.conditions[?(@.type=="Ready")].status)";

// The versions differ on purpose: v1beta1 is served but has neither columns nor schema, v1 is
// served and stored and has both, and v2 has a schema but is not served. The tests rely on these
// differences, so a change here shifts several expected counts.
Json widgets_crd() {
  // Six columns are declared. Age points at the creation timestamp, so resource lists and printer
  // values show five, while the CRD detail shows all six.
  Json columns = Json::array({
      {{"name", "Replicas"}, {"type", "integer"}, {"jsonPath", ".spec.replicas"}},
      {{"name", "Image"}, {"type", "string"}, {"jsonPath", ".spec.images[0]"}},
      {{"name", "Tag"}, {"type", "string"}, {"jsonPath", ".spec.tags[*]"}},
      {{"name", "Ready"}, {"type", "string"}, {"jsonPath", ready_path}},
      {{"name", "Paused"}, {"type", "boolean"}, {"jsonPath", ".spec.paused"}, {"priority", 1}},
      {{"name", "Age"}, {"type", "date"}, {"jsonPath", ".metadata.creationTimestamp"}},
  });
  // Flattening this gives three fields, in the order spec, spec.images, spec.replicas. The root
  // apiVersion is left out.
  Json schema = Json::parse(R"({"type":"object","properties":{
    "apiVersion":{"type":"string"},"spec":{"type":"object","properties":{
      "replicas":{"type":"integer","description":"how many"},
      "images":{"type":"array","items":{"type":"string"}}}}}})");
  return {
      {"kind", "CustomResourceDefinition"},
      {"apiVersion", "apiextensions.k8s.io/v1"},
      {"metadata", {{"name", "widgets.example.com"}}},
      {"spec",
       {{"group", "example.com"},
        {"scope", "Namespaced"},
        {"names", {{"kind", "Widget"}, {"plural", "widgets"}, {"listKind", "WidgetList"}}},
        {"versions", Json::array({{{"name", "v1beta1"}, {"served", true}, {"storage", false}},
                                  {{"name", "v1"},
                                   {"served", true},
                                   {"storage", true},
                                   {"additionalPrinterColumns", columns},
                                   {"schema", {{"openAPIV3Schema", schema}}}},
                                  {{"name", "v2"},
                                   {"served", false},
                                   {"storage", false},
                                   {"deprecated", true},
                                   {"schema", {{"openAPIV3Schema", schema}}}}})}}},
      {"status", {{"conditions", Json::array({{{"type", "Established"}, {"status", "True"}}})}}}};
}

// The group is whatever follows the first dot of the name, so gadgets.example.com gives
// example.com. There is a single version, served and stored, and no status.
Json simple_crd(const std::string& name, const std::string& plural, const std::string& kind,
                const std::string& scope, const std::string& version) {
  return {
      {"kind", "CustomResourceDefinition"},
      {"metadata", {{"name", name}}},
      {"spec",
       {{"group", name.substr(name.find('.') + 1)},
        {"scope", scope},
        {"names", {{"kind", kind}, {"plural", plural}}},
        {"versions", Json::array({{{"name", version}, {"served", true}, {"storage", true}}})}}}};
}

// Builds a widget whose first image and tag derive from its name: web gets web:1 and t-web. It
// sets no spec.paused, which leaves the Paused cell empty. Synced stands before Ready, so a lookup
// by position instead of by type would read the wrong status.
Json widget(const std::string& ns, const std::string& name, int replicas, const char* ready) {
  return {{"apiVersion", "example.com/v1"},
          {"kind", "Widget"},
          {"metadata", {{"name", name}, {"namespace", ns}}},
          {"spec",
           {{"replicas", replicas},
            {"images", Json::array({name + ":1", "sidecar:2"})},
            {"tags", Json::array({"t-" + name})}}},
          {"status",
           {{"conditions", Json::array({{{"type", "Synced"}, {"status", "True"}},
                                        {{"type", "Ready"}, {"status", ready}}})}}}};
}

// The fixture server and its kubeconfig are static and shared by all tests in the suite, so
// whatever a test changes on the server stays for the next one. The command table and the state
// are new for each test.
class Crds : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    fx_ = new KubeFixture(nlohmann::json{{"tokens", {{"tok", "admin"}}}});
    kubeconfig_ =
        fx_->write_kubeconfig("- name: admin\n  user:\n    token: tok\n", {{"fx", "admin"}}, "fx");
    fx_->control(
        "apply",
        Json::array({widgets_crd(),
                     simple_crd("gadgets.example.com", "gadgets", "Gadget", "Cluster", "v1alpha1"),
                     simple_crd("Zoos.example.org", "zoos", "Zoo", "Namespaced", "v1")}));
    // The widgets are applied as web, api, db, which is not the order the list tests expect back.
    Json objects = Json::array({widget("b", "web", 3, "True"), widget("a", "api", 1, "False"),
                                widget("a", "db", 2, "Unknown")});
    objects.push_back({{"apiVersion", "example.com/v1alpha1"},
                       {"kind", "Gadget"},
                       {"metadata", {{"name", "g1"}}}});
    // The event names its object by kind, name and uid, so it can be found either way. Its
    // namespace is given in its own metadata, not in involvedObject.
    objects.push_back(Json::parse(R"({"kind":"Event","metadata":{"name":"e1","namespace":"a"},
      "involvedObject":{"kind":"Widget","name":"api","uid":"uid-widgets-a-api"},
      "reason":"Scaled","message":"scaled","lastTimestamp":"2024-01-01T00:00:00Z"})"));
    fx_->control("apply", objects);
  }
  static void TearDownTestSuite() {
    delete fx_;
    fx_ = nullptr;
  }
  void SetUp() override {
    ::setenv("SHELL", "/bin/true", 1);
    k8s_crd_commands::register_commands(table_);
  }
  // Takes args by value and adds the connection to the copy, so tests pass only what is specific
  // to the command. A connection key in args would be overwritten.
  CommandResult call(const std::string& name, Json args) {
    args["connection"] = {
        {"kind", "kubeconfig"}, {"path", kubeconfig_.string()}, {"context", "fx"}};
    return test::invoke(table_, state_, name, args);
  }
  Json ok(const std::string& name, Json args) { return test::ok(call(name, std::move(args))); }
  std::string err(const std::string& name, Json args) {
    return test::err(call(name, std::move(args)));
  }
  // Gives the expected values from kubectl with the same kubeconfig. Error output is part of the
  // returned text, so a warning from kubectl would also break a comparison. The check is an EXPECT
  // because a fatal gtest assertion cannot be used in a function that returns a value.
  std::string kubectl(const std::string& args) {
    std::string out;
    EXPECT_EQ(run("KUBECONFIG='" + kubeconfig_.string() + "' kubectl " + args, out), 0)
        << args << out;
    return out;
  }

  static KubeFixture* fx_;
  static std::filesystem::path kubeconfig_;
  CommandTable table_;
  AppState state_;
};
// Static members that are not inline need a definition outside the class. The pointer stays null
// until SetUpTestSuite runs.
KubeFixture* Crds::fx_ = nullptr;
std::filesystem::path Crds::kubeconfig_;

TEST_F(Crds, PrinterCellsMatchKubectlCustomColumns) {
  // The empty namespace lists all namespaces, the counterpart of -A in the kubectl call below.
  auto list = ok("k8s_crd_resources", {{"crd", "widgets.example.com"}, {"namespace", ""}});
  // The column list is built from the paths the command itself returned, so kubectl evaluates
  // exactly the same expressions. Namespace and name come first, as in the want vector below.
  std::string spec = "NS:.metadata.namespace,NAME:.metadata.name";
  for (const auto& c : list["columns"]) {
    spec += "," + c["name"].get<std::string>() + ":" + c["jsonPath"].get<std::string>();
  }
  // Single quotes keep the shell away from the brackets, question mark and double quotes in the
  // Ready path. No column path may therefore contain a single quote.
  std::istringstream table(kubectl("get widgets -A --no-headers -o 'custom-columns=" + spec + "'"));
  std::string line;
  std::size_t row = 0;
  while (std::getline(table, line)) {
    std::istringstream words(line);
    std::vector<std::string> got;
    // Splitting on whitespace works only while no cell contains a space. Each widget has a single
    // tag, so the separator between several matches does not matter either.
    for (std::string w; words >> w;) {
      got.push_back(w);
    }
    // Stops the test if kubectl prints more rows than the command returned, before the next line
    // indexes past the end.
    ASSERT_LT(row, list["items"].size()) << line;
    const auto& item = list["items"][row++];
    std::vector<std::string> want{item["namespace"], item["name"]};
    for (const auto& cell : item["cells"]) {
      want.push_back(cell["text"].is_null() ? "<none>" : cell["text"].get<std::string>());
    }
    EXPECT_EQ(got, want) << line;
  }
  // Without this count the test would pass on empty kubectl output, because the loop would compare
  // nothing.
  EXPECT_EQ(row, 3U);
}

TEST_F(Crds, ListsDefinitionsAndResourcesInOrder) {
  auto defs = ok("k8s_crd_list", Json::object());
  EXPECT_EQ(defs["kind"], "definitions");
  std::vector<std::string> names;
  for (const auto& d : defs["items"]) {
    names.push_back(d["name"]);
  }
  // Names are compared by character code, so the capital Z sorts before the lower-case names.
  EXPECT_EQ(names, (std::vector<std::string>{"Zoos.example.org", "gadgets.example.com",
                                             "widgets.example.com"}));
  const auto& w = defs["items"][2];
  EXPECT_EQ(w["versions"], Json::array({"v1", "v1beta1"}));
  EXPECT_EQ(w["preferredVersion"], "v1");
  EXPECT_EQ(w["storageVersion"], "v1");
  EXPECT_EQ(w["status"], "Established");

  auto all = ok("k8s_crd_resources", {{"crd", "widgets.example.com"}, {"namespace", ""}});
  EXPECT_EQ(all["kind"], "resources");
  EXPECT_EQ(all["version"], "v1");
  EXPECT_EQ(all["namespaced"], true);
  ASSERT_EQ(all["items"].size(), 3U);
  EXPECT_EQ(all["items"][0]["name"], "api");
  EXPECT_EQ(all["items"][1]["name"], "db");
  EXPECT_EQ(all["items"][2]["name"], "web");
  EXPECT_EQ(all["columns"].size(), 5U);  // the creation-timestamp column is dropped
  // An integer cell carries both the text to show and a number; api has one replica.
  EXPECT_EQ(all["items"][0]["cells"][0], Json({{"text", "1"}, {"number", 1.0}}));
  EXPECT_EQ(all["items"][0]["status"], "Not Ready");

  // Asking for v1beta1 reads the same widgets through a version that declares no columns, so the
  // column list is empty. The namespace leaves only web.
  auto in_b = ok("k8s_crd_resources",
                 {{"crd", "widgets.example.com"}, {"version", "v1beta1"}, {"namespace", "b"}});
  ASSERT_EQ(in_b["items"].size(), 1U);
  EXPECT_EQ(in_b["version"], "v1beta1");
  EXPECT_TRUE(in_b["columns"].empty());

  // Gadget is cluster-scoped, so the namespace x is ignored and the row has an empty one.
  auto cluster = ok("k8s_crd_resources", {{"crd", "gadgets.example.com"}, {"namespace", "x"}});
  ASSERT_EQ(cluster["items"].size(), 1U);
  EXPECT_EQ(cluster["items"][0]["namespace"], "");
  EXPECT_EQ(cluster["namespaced"], false);
}

TEST_F(Crds, DetailsSchemaRawAndEvents) {
  auto d = ok("k8s_crd_detail", {{"name", "widgets.example.com"}});
  EXPECT_EQ(d["listKind"], "WidgetList");
  // The two served versions come first, so the unserved v2 is last although its name would rank
  // highest.
  EXPECT_EQ(d["versions"][0]["name"], "v1");
  EXPECT_EQ(d["versions"][2]["name"], "v2");
  EXPECT_EQ(d["versions"][0]["columns"].size(), 6U);

  // A null version is accepted and means the preferred one, here v1.
  auto s = ok("k8s_crd_schema", {{"name", "widgets.example.com"}, {"version", nullptr}});
  EXPECT_EQ(s["version"], "v1");
  ASSERT_EQ(s["fields"].size(), 3U);
  EXPECT_EQ(s["fields"][1]["path"], "spec.images");
  EXPECT_EQ(s["fields"][1]["fieldType"], "[]string");
  // The schema of an unserved version can still be read, since it comes from the CRD itself.
  // Listing resources in v2 is an error, as ErrorsAndRefusedPathSegments checks.
  EXPECT_EQ(
      ok("k8s_crd_schema", {{"name", "widgets.example.com"}, {"version", "v2"}})["fields"].size(),
      3U);
  // A version without a schema gives an empty field list and not an error.
  auto none = ok("k8s_crd_schema", {{"name", "widgets.example.com"}, {"version", "v1beta1"}});
  EXPECT_TRUE(none["fields"].empty());
  EXPECT_EQ(none["truncated"], false);

  auto r = ok("k8s_crd_resource_detail",
              {{"crd", "widgets.example.com"}, {"namespace", "a"}, {"name", "api"}});
  EXPECT_EQ(r["apiVersion"], "example.com/v1");
  // Paused is counted although api has no value for it; only the Age column is dropped.
  EXPECT_EQ(r["printerValues"].size(), 5U);
  EXPECT_EQ(r["conditions"].size(), 2U);
  EXPECT_EQ(r["spec"]["replicas"], 1);

  // Raw output must equal the answer kubectl prints, character for character, so parsing and
  // printing the JSON again would risk a mismatch in key order or spacing.
  EXPECT_EQ(ok("k8s_crd_raw", {{"name", "widgets.example.com"}}).get<std::string>(),
            kubectl("get --raw /apis/apiextensions.k8s.io/v1/customresourcedefinitions/"
                    "widgets.example.com"));
  EXPECT_EQ(ok("k8s_crd_resource_raw",
               {{"crd", "widgets.example.com"}, {"namespace", "b"}, {"name", "web"}})
                .get<std::string>(),
            kubectl("get --raw /apis/example.com/v1/namespaces/b/widgets/web"));

  // With a uid given the name plays no part: ignored matches no object, yet the event is found.
  auto by_uid = ok("k8s_crd_events", {{"apiKind", "Widget"},
                                      {"namespace", "a"},
                                      {"name", "ignored"},
                                      {"uid", "uid-widgets-a-api"}});
  ASSERT_EQ(by_uid.size(), 1U);
  EXPECT_EQ(by_uid[0]["reason"], "Scaled");
  // An empty uid falls back to kind and name, and an empty namespace still finds the event in
  // namespace a.
  auto by_name = ok("k8s_crd_events",
                    {{"apiKind", "Widget"}, {"namespace", ""}, {"name", "api"}, {"uid", ""}});
  EXPECT_EQ(by_name.size(), 1U);
}

TEST_F(Crds, ErrorsAndRefusedPathSegments) {
  const std::string w = "widgets.example.com";
  EXPECT_EQ(err("k8s_crd_resources", {{"crd", w}, {"version", "v9"}, {"namespace", ""}}),
            w + " has no version v9");
  EXPECT_EQ(err("k8s_crd_resources", {{"crd", w}, {"version", "v2"}, {"namespace", ""}}),
            w + " version v2 is not served");
  EXPECT_EQ(err("k8s_crd_schema", {{"name", w}, {"version", "v7"}}), w + " has no version v7");
  auto missing = err("k8s_crd_raw", {{"name", "nope.example.com"}});
  // Only the beginning is compared, because the rest of the sentence is the server's own text.
  EXPECT_TRUE(
      missing.starts_with("404 Not Found - customresourcedefinitions.apiextensions.k8s.io "
                          "\"nope.example.com\" at cluster scope was not found. Server "
                          "said: "))
      << missing;
  // The CRD is looked up before the object, so a missing CRD gives the same sentence from both
  // commands.
  EXPECT_EQ(
      err("k8s_crd_resource_raw", {{"crd", "nope.example.com"}, {"namespace", "a"}, {"name", "x"}}),
      err("k8s_crd_detail", {{"name", "nope.example.com"}}));
  // An argument of the wrong JSON type comes back as an ordinary command error.
  EXPECT_TRUE(err("k8s_crd_detail", {{"name", 5}}).find("invalid type") != std::string::npos);

  // Remembers how many requests the server has logged, so the loop below looks only at those made
  // for the refused names.
  auto before = fx_->control("requests").size();
  // Each value would change the request path if used as a segment: two dots climb a level, a slash
  // adds one, and an empty name would address the collection.
  for (const char* bad : {"..", "a/b", ".", ""}) {
    EXPECT_NE(err("k8s_crd_detail", {{"name", bad}}).find("name"), std::string::npos) << bad;
    EXPECT_NE(err("k8s_crd_resource_detail", {{"crd", w}, {"namespace", "a"}, {"name", bad}})
                  .find("name"),
              std::string::npos)
        << bad;
    EXPECT_NE(
        err("k8s_crd_resource_raw", {{"crd", w}, {"namespace", "a"}, {"name", bad}}).find("name"),
        std::string::npos)
        << bad;
  }
  EXPECT_NE(err("k8s_crd_resources", {{"crd", w}, {"namespace", "../x"}}).find("namespace"),
            std::string::npos);
  // Only the CRD reads before each refused object name reached the server.
  auto requests = fx_->control("requests");
  // A path containing /widgets/ would mean that an object read was sent. The CRD's own path ends
  // in widgets.example.com and does not match. The %2F check covers a slash sent in encoded form.
  for (std::size_t i = before; i < requests.size(); ++i) {
    auto path = requests[i][2].get<std::string>();
    EXPECT_EQ(path.find("/widgets/"), std::string::npos) << path;
    EXPECT_EQ(path.find("%2F"), std::string::npos) << path;
  }
  // Shows that the loop above had requests to look at; with none it would pass without checking
  // anything.
  EXPECT_GT(fx_->control("requests").size(), before);
}

TEST_F(Crds, SlowServerGivesTheTimeoutSentences) {
  // One second of patience against a delay of two makes each delayed read time out. The setting
  // belongs to the service and not to this fixture, so it outlasts the test unless it is set back.
  k8s_crd_service::set_read_timeout(std::chrono::seconds(1));
  fx_->control("delay", {{"plural", "widgets"}, {"seconds", 2}});
  EXPECT_EQ(err("k8s_crd_resources", {{"crd", "widgets.example.com"}, {"namespace", ""}}),
            "Timed out after 1s listing widgets.example.com \u2014 a conversion webhook may be "
            "unavailable");
  // The delay applies to one plural. The CRD read that comes first is still fast, so the timeout
  // falls on the object and the sentence names api.
  EXPECT_EQ(err("k8s_crd_resource_detail",
                {{"crd", "widgets.example.com"}, {"namespace", "a"}, {"name", "api"}}),
            "Timed out after 1s reading api");
  // The widgets delay is lifted before the CRD reads are slowed, so only one kind of read is slow
  // at a time.
  fx_->control("delay", {{"plural", "widgets"}, {"seconds", 0}});
  fx_->control("delay", {{"plural", "customresourcedefinitions"}, {"seconds", 2}});
  EXPECT_EQ(err("k8s_crd_list", Json::object()),
            "Timed out after 1s listing CustomResourceDefinitions");
  EXPECT_EQ(err("k8s_crd_detail", {{"name", "widgets.example.com"}}),
            "Timed out after 1s reading CustomResourceDefinition widgets.example.com");
  // The server and the timeout are shared with later tests, so both are reset. The checks above
  // are EXPECTs, which lets these lines run even after a mismatch.
  fx_->control("delay", {{"plural", "customresourcedefinitions"}, {"seconds", 0}});
  k8s_crd_service::set_read_timeout(std::chrono::seconds(20));
}

}  // namespace
}  // namespace nebrix
