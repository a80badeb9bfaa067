// The twelve access, storage and configuration commands against the fixture API server, with
// objects made by kubectl; the reveal gate and the path rule.
#include <array>
#include <cstdio>
#include <set>

#include <gtest/gtest.h>
#include <sys/wait.h>

#include "app_state.hpp"
#include "brookvault/k8s_access_commands.hpp"
#include "brookvault/k8s_client.hpp"
#include "brookvault/k8s_config_commands.hpp"
#include "brookvault/k8s_storage_commands.hpp"
#include "kube_fixture.hpp"
#include "logging.hpp"
#include "platform/encoding/base64.hpp"
#include "test_support.hpp"

namespace nebrix {
namespace {

using nebrix::testing::KubeFixture;

// Runs cmd through the shell and puts its standard output and error together in out, replacing
// what was there. Returns the exit code, or -1 when the process did not end by a normal exit, for
// example on a signal.
int run(const std::string& cmd, std::string& out) {
  FILE* p = popen((cmd + " 2>&1").c_str(), "r");
  std::array<char, 4096> buf{};
  out.clear();
  // fread gives 0 at the end of the output, which ends the loop. Appending exactly n bytes keeps
  // embedded zero bytes and leaves out stale bytes of an earlier, longer read.
  while (auto n = fread(buf.data(), 1, buf.size(), p)) {
    out.append(buf.data(), n);
  }
  // pclose returns a wait status and not the exit code, so it has to be unpacked. WEXITSTATUS
  // means something only after WIFEXITED holds.
  int st = pclose(p);
  return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

// The kubeconfig kubectl uses for discovery while it makes objects.
std::string discovery_kubeconfig;

// An object as `kubectl create ... --dry-run=client -o json` makes it (nothing is sent).
Json made(const std::string& args, const Json& patch = Json::object()) {
  // args goes into the shell line unquoted, so the shell splits it into words and handles its
  // quotes and patterns. discovery_kubeconfig must be set before the first call.
  std::string out;
  // The check is an EXPECT because ASSERT macros need a function that returns void, and this one
  // returns the object.
  EXPECT_EQ(run("KUBECONFIG='" + discovery_kubeconfig + "' kubectl create " + args +
                    " --dry-run=client -o json",
                out),
            0)
      << args << out;
  // With exceptions off, unreadable text gives a discarded value that the next check reports along
  // with the output. run() merges the error stream in, so even a warning printed by kubectl would
  // make this parse fail.
  auto obj = Json::parse(out, nullptr, false);
  EXPECT_TRUE(obj.is_object()) << out;
  // A dry run can print creationTimestamp as null because no server has set it. Erasing by key
  // does nothing when the field is absent.
  obj["metadata"].erase("creationTimestamp");
  // A merge patch joins objects key by key but replaces arrays whole. The subjects patch of
  // read-ci below therefore drops the subject kubectl wrote and leaves the two bare ones.
  obj.merge_patch(patch);
  return obj;
}

// These texts are planted in the Secret db below, and the reveal test searches answers and log for
// them. Each has to be distinctive enough not to turn up by chance.
const std::string marker_text = "MARKER-plain-7f3a";
// The length is 11 ASCII characters plus two bytes, 13 in all. 0xff and 0xfe cannot occur in
// UTF-8, so this value has to be treated as binary.
const std::string marker_binary = std::string("MARKER-bin-\xff\xfe", 13);
const std::string marker_string_data = "MARKER-stringdata-91c2";

// Builds the whole cluster content that the tests of this suite read. Names, counts and order are
// relied on by many expectations below, so a new object can change list positions and binding
// counts there.
Json objects() {
  auto sa = [](const char* name, const char* ns, Json patch = Json::object()) {
    return made(std::string("serviceaccount ") + name + " -n " + ns, patch);
  };
  // The names builder and reader exist in both ci and team-a, so a lookup that ignored the
  // namespace would give wrong counts or rows. Kinds that need a status or a detailed spec are
  // written out as JSON instead of being made by kubectl.
  Json list = Json::array({
      sa("builder", "ci",
         {{"metadata",
           {{"annotations",
             {{"eks.amazonaws.com/role-arn", "arn:aws:iam::111122223333:role/builder"}}}}},
          {"automountServiceAccountToken", false},
          {"secrets", Json::array({{{"name", "builder-token"}}})}}),
      sa("plain", "ci"),
      sa("builder", "team-a"),
      made("role reader --verb=get,list --resource=pods -n team-a"),
      made("role reader --verb=get --resource=configmaps -n ci"),
      made("clusterrole agg --aggregation-rule=rbac.example.com/aggregate=true",
           {{"metadata", {{"labels", {{"kubernetes.io/bootstrapping", "rbac-defaults"}}}}}}),
      made("clusterrole everything --verb=* --resource=*.*"),
      made("rolebinding read-ci --role=reader --serviceaccount=ci:builder -n ci",
           {{"subjects", Json::array({{{"kind", "ServiceAccount"}, {"name", "builder"}},
                                      {{"kind", "ServiceAccount"}, {"name", "builder"}}})}}),
      made("clusterrolebinding admins --clusterrole=cluster-admin --serviceaccount=ci:builder "
           "--group=system:authenticated"),
      made("clusterrolebinding view-ci --clusterrole=agg --group=system:serviceaccounts:ci"),
      made("secret generic db -n ci --from-literal=text=" + marker_text,
           {{"stringData", {{"extra", marker_string_data}}}}),
      made("configmap app -n ci --from-literal=PORT=8080 --from-literal=app.json={\"a\":1}",
           {{"binaryData", {{"blob", encoding::base64_encode(std::string("\x00\x01", 2))}}}}),
      made("quota q -n ci --hard=limits.cpu=4,limits.memory=8Gi,pods=20",
           {{"status",
             {{"hard", {{"limits.cpu", "4"}, {"limits.memory", "8Gi"}, {"pods", "20"}}},
              {"used", {{"limits.cpu", "1500m"}, {"limits.memory", "1Gi"}}}}}}),
      made("pdb web -n ci --selector=app=web --min-available=2", {{"status",
                                                                   {{"expectedPods", 3},
                                                                    {"disruptionsAllowed", 0},
                                                                    {"currentHealthy", 2},
                                                                    {"desiredHealthy", 2}}}}),
      Json::parse(R"({"kind":"LimitRange","metadata":{"name":"limits","namespace":"ci"},
        "spec":{"limits":[{"type":"Container","max":{"cpu":"2"},"default":{"cpu":"1"}}]}})"),
      Json::parse(R"({"kind":"PersistentVolumeClaim","metadata":{"name":"data","namespace":"ci"},
        "spec":{"accessModes":["ReadWriteOnce"],"storageClassName":"gp3","volumeName":"pv-nfs",
                "resources":{"requests":{"storage":"8Gi"}}},
        "status":{"phase":"Bound","capacity":{"storage":"10Gi"},
                  "accessModes":["ReadWriteOnce","ReadOnlyMany"],
                  "conditions":[{"type":"A","status":"True"},{"type":"B","status":"False"},
                                {"type":"C","status":"True"}]}})"),
      Json::parse(R"({"kind":"PersistentVolume","metadata":{"name":"pv-nfs"},
        "spec":{"capacity":{"storage":"10Gi"},"accessModes":["ReadWriteMany"],
                "nfs":{"server":"10.0.0.2","path":"/exports"},"mountOptions":["hard","nfsvers=4.1"],
                "claimRef":{"namespace":"ci","name":"data"}},"status":{"phase":"Bound"}})"),
      Json::parse(R"({"kind":"PersistentVolume","metadata":{"name":"pv-csi"},
        "spec":{"csi":{"driver":"ebs.csi.aws.com","volumeHandle":"vol-1","fsType":"ext4"}}})"),
      Json::parse(R"({"kind":"StorageClass","metadata":{"name":"gp3",
        "annotations":{"storageclass.kubernetes.io/is-default-class":"TRUE"}},
        "provisioner":"ebs.csi.aws.com","parameters":{"type":"gp3","encrypted":"true"}})"),
      Json::parse(R"({"kind":"StorageClass","metadata":{"name":"old",
        "annotations":{"storageclass.beta.kubernetes.io/is-default-class":"true"}},
        "provisioner":"kubernetes.io/aws-ebs","reclaimPolicy":"Retain",
        "allowVolumeExpansion":true})"),
      Json::parse(R"({"kind":"Event","metadata":{"name":"e1","namespace":"ci"},
        "involvedObject":{"kind":"Secret","name":"db","uid":"uid-secrets-ci-db"},
        "reason":"Mounted","message":"mounted","lastTimestamp":"2024-01-01T00:00:00Z"})"),
      Json::parse(R"({"kind":"Event","metadata":{"name":"e2","namespace":"default"},
        "involvedObject":{"kind":"PersistentVolume","name":"pv-nfs"},"type":"Warning",
        "reason":"Slow","message":"slow","lastTimestamp":"2024-01-02T00:00:00Z"})"),
  });
  // Index 10 is the Secret db, counted from 0 in the array above; an item put in before it shifts
  // this index. Values under data are base64, and bin is added after text, so a list that shows
  // bin first has ordered the keys.
  list[10]["data"]["bin"] = encoding::base64_encode(marker_binary);
  return list;
}

// The API server is shared by the whole suite, while the command table and the application state
// are new for each test, as GoogleTest builds a fresh object of this class per test. Changes a
// test applies to the server stay visible to tests that run after it.
class Families : public ::testing::Test {
 protected:
  // Order matters here: the server must run before a kubeconfig can point at it, and the
  // kubeconfig path must be stored before objects() runs kubectl.
  static void SetUpTestSuite() {
    // Maps tokens to users and users to the kinds they may not list. no-rb is refused role
    // bindings only, no-bindings both binding kinds, and admin has no entry.
    Json state = {
        {"tokens", {{"tok", "admin"}, {"rb", "no-rb"}, {"nob", "no-bindings"}}},
        {"forbidden",
         {{"no-rb", {"rolebindings"}}, {"no-bindings", {"rolebindings", "clusterrolebindings"}}}}};
    fx_ = new KubeFixture(state);
    // One file holds three contexts that differ in their user, so a test changes its rights just
    // by naming another context. The default is fx, the admin.
    kubeconfig_ = fx_->write_kubeconfig(
        "- name: admin\n  user:\n    token: tok\n- name: rb\n  user:\n    token: rb\n"
        "- name: nob\n  user:\n    token: nob\n",
        {{"fx", "admin"}, {"fx-rb", "rb"}, {"fx-nob", "nob"}}, "fx");
    discovery_kubeconfig = kubeconfig_.string();
    fx_->control("apply", objects());
  }
  // The suite owns the server through a raw pointer, so it is deleted here, once, after the last
  // test. Clearing the pointer keeps a stale address from being used.
  static void TearDownTestSuite() {
    delete fx_;
    fx_ = nullptr;
  }
  // Registers all three command families in one table, so call() can reach a command of any family
  // by its name.
  void SetUp() override {
    ::setenv("SHELL", "/bin/true", 1);
    k8s_access_commands::register_commands(table_);
    k8s_storage_commands::register_commands(table_);
    k8s_config_commands::register_commands(table_);
  }
  // The connection argument the commands expect. The context chosen here decides which token is
  // sent and therefore which lists are forbidden.
  Json conn(const char* context = "fx") const {
    return {{"kind", "kubeconfig"}, {"path", kubeconfig_.string()}, {"context", context}};
  }
  // Runs a command by name through the table. args is taken by value, so the connection is added
  // to a copy and a caller can use the same Json for several calls.
  CommandResult call(const std::string& name, Json args, const char* context = "fx") {
    args["connection"] = conn(context);
    return test::invoke(table_, state_, name, args);
  }
  // For calls that must succeed: hands back the JSON answer. call() is the one to use when either
  // outcome is acceptable.
  Json ok(const std::string& name, Json args, const char* context = "fx") {
    return test::ok(call(name, std::move(args), context));
  }
  // For calls that must fail: hands back the error text. It has no context parameter and runs as
  // the admin, so the errors it sees do not come from the forbidden lists.
  std::string err(const std::string& name, Json args) {
    return test::err(call(name, std::move(args)));
  }
  // Turns rows into "namespace/name" in list order, so one comparison checks both content and
  // sorting. Cluster-wide rows carry an empty namespace and come out as "/pv-csi"; a null
  // namespace would throw in get.
  static std::vector<std::string> names(const Json& items) {
    std::vector<std::string> out;
    for (const auto& i : items) {
      out.push_back(i["namespace"].get<std::string>() + "/" + i["name"].get<std::string>());
    }
    return out;
  }

  // Static because SetUpTestSuite runs before any object of the class exists.
  static KubeFixture* fx_;
  static std::filesystem::path kubeconfig_;
  CommandTable table_;
  AppState state_;
};
KubeFixture* Families::fx_ = nullptr;
std::filesystem::path Families::kubeconfig_;

// Checks the fixture itself with the real kubectl, apart from the commands under test. When this
// fails, failures in the other tests may come from the server and not from the commands.
TEST_F(Families, KubectlReadsTheKindsBackFromTheFixture) {
  std::string out;
  std::string kc = "KUBECONFIG='" + kubeconfig_.string() + "' kubectl ";
  for (const char* what :
       {"get roles -A", "get clusterroles", "get rolebindings -A", "get clusterrolebindings",
        "get serviceaccounts -n ci", "get persistentvolumes", "get persistentvolumeclaims -A",
        "get storageclasses", "get secrets -A", "get configmaps -n ci", "get limitranges -A",
        "get resourcequotas -A", "get poddisruptionbudgets -A"}) {
    // ASSERT stops the test at the first kind that cannot be read, and the message carries
    // kubectl's own output.
    ASSERT_EQ(run(kc + what + " -o name", out), 0) << what << out;
    EXPECT_FALSE(out.empty()) << what;
  }
  ASSERT_EQ(run(kc + "get clusterrole everything -o json", out), 0) << out;
  EXPECT_EQ(Json::parse(out)["rules"][0]["verbs"], Json::array({"*"}));
  // The refusal is per kind: the same user fails on role bindings here and lists cluster role
  // bindings two steps later. The degraded answers in the later test depend on this difference.
  EXPECT_NE(run(kc + "--context fx-rb get rolebindings -A", out), 0);
  EXPECT_NE(out.find("Forbidden"), std::string::npos) << out;
  EXPECT_EQ(run(kc + "--context fx-rb get clusterrolebindings -o name", out), 0) << out;
}

TEST_F(Families, AccessListsCountBindingsAndMarkRoles) {
  // An empty namespace asks for all namespaces, which is why rows from both ci and team-a come
  // back.
  auto sa = ok("k8s_access_list", {{"kind", "serviceAccount"}, {"namespace", ""}});
  EXPECT_TRUE(sa["degradedReason"].is_null());
  ASSERT_EQ(sa["rows"]["kind"], "serviceAccounts");
  const auto& rows = sa["rows"]["items"];
  // Rows are ordered by name first and namespace second: both builders come before plain, and ci
  // before team-a.
  EXPECT_EQ(names(rows), (std::vector<std::string>{"ci/builder", "team-a/builder", "ci/plain"}));
  // The two subjects in read-ci have no namespace and count for the binding's own, ci, giving 2;
  // admins names ci:builder in full and adds 1. Duplicates are counted, not merged.
  EXPECT_EQ(rows[0]["bindingCount"], 3) << rows.dump();  // twice in read-ci, once in admins
  EXPECT_EQ(rows[0]["iamRoleArn"], "arn:aws:iam::111122223333:role/builder");
  EXPECT_EQ(rows[0]["automount"], false);
  // Zero means the bindings were read and none names this account. A null count is kept for the
  // case where they could not be read.
  EXPECT_EQ(rows[1]["bindingCount"], 0);

  // A cluster kind ignores the namespace in the call: team-a filters nothing out, and the rows
  // show an empty namespace.
  auto cr = ok("k8s_access_list", {{"kind", "clusterRole"}, {"namespace", "team-a"}});
  ASSERT_EQ(cr["rows"]["kind"], "clusterRoles");
  // Returns a copy of the first row with the name, or a null Json when there is none. Reading a
  // bool out of that null throws, so an absent row still fails the test.
  auto by_name = [](const Json& items, const std::string& name) {
    for (const auto& i : items) {
      if (i["name"] == name) {
        return i;
      }
    }
    return Json();
  };
  auto everything = by_name(cr["rows"]["items"], "everything");
  EXPECT_TRUE(everything["fullAccess"].get<bool>()) << everything.dump();
  EXPECT_EQ(everything["namespace"], "");
  // The aggregation rule sets aggregated, and the bootstrapping label patched onto agg sets
  // builtIn. The name of the role plays no part in either.
  auto agg = by_name(cr["rows"]["items"], "agg");
  EXPECT_TRUE(agg["aggregated"].get<bool>());
  EXPECT_TRUE(agg["builtIn"].get<bool>());

  auto crb = ok("k8s_access_list", {{"kind", "clusterRoleBinding"}, {"namespace", ""}});
  auto admins = by_name(crb["rows"]["items"], "admins");
  EXPECT_TRUE(admins["bindsClusterAdmin"].get<bool>());
  EXPECT_EQ(admins["wideSubject"], "system:authenticated");
  // The rows keep the order of the object, and kubectl writes groups before service accounts
  // whatever the order of its flags. That is why the group comes first here.
  EXPECT_EQ(admins["subjects"],
            Json::array({"Group system:authenticated", "ServiceAccount ci/builder"}));
  auto roles = ok("k8s_access_list", {{"kind", "role"}, {"namespace", "team-a"}});
  EXPECT_EQ(names(roles["rows"]["items"]), std::vector<std::string>{"team-a/reader"});
}

TEST_F(Families, ForbiddenBindingListsDegradeTheAccountListAndDetail) {
  // The context fx-rb may list accounts and cluster role bindings but not role bindings. The
  // command still succeeds and gives its reason in degradedReason instead of failing as a whole.
  auto one = ok("k8s_access_list", {{"kind", "serviceAccount"}, {"namespace", "ci"}}, "fx-rb");
  const std::string sentence = "Bindings could not be listed, so the Bindings column is blank. ";
  auto reason = one["degradedReason"].get<std::string>();
  EXPECT_TRUE(reason.starts_with(sentence + "403 Forbidden")) << reason;
  // The count is blank even though one of the two binding lists was readable. A partial count
  // would mislead: builder would show 1 from admins instead of 3.
  for (const auto& row : one["rows"]["items"]) {
    EXPECT_TRUE(row["bindingCount"].is_null());
  }
  // With both lists refused, the reason has to mention both kinds, so one failure does not hide
  // the other.
  auto both = ok("k8s_access_list", {{"kind", "serviceAccount"}, {"namespace", "ci"}}, "fx-nob");
  auto both_reason = both["degradedReason"].get<std::string>();
  EXPECT_NE(both_reason.find("rolebindings"), std::string::npos);
  EXPECT_NE(both_reason.find("clusterrolebindings"), std::string::npos) << both_reason;

  // The detail view treats the same refusal differently from the list: it reports the error and
  // still shows the bindings it could read.
  auto d = ok("k8s_access_detail",
              {{"kind", "serviceAccount"}, {"namespace", "ci"}, {"name", "builder"}}, "fx-rb");
  EXPECT_TRUE(d["bindingsError"].get<std::string>().starts_with("403 Forbidden")) << d.dump();
  ASSERT_EQ(d["bindings"].size(), 1u) << "the cluster role bindings still list";
  EXPECT_EQ(d["bindings"][0]["name"], "admins");
  // A cluster role binding has a null namespace here, while cluster-wide rows in the lists use an
  // empty string.
  EXPECT_TRUE(d["bindings"][0]["namespace"].is_null());
}

TEST_F(Families, AccessDetailsShowFactsRulesSubjectsAndBindings) {
  auto sa = ok("k8s_access_detail",
               {{"kind", "serviceAccount"}, {"namespace", "ci"}, {"name", "builder"}});
  // The whole object is compared, so an added or dropped fact fails as well as a wrong value.
  EXPECT_EQ(sa["extra"], (Json{{"Automount Token", "false"},
                               {"IAM Role (IRSA)", "arn:aws:iam::111122223333:role/builder"}}));
  EXPECT_EQ(sa["secrets"], Json::array({"builder-token"}));
  // read-ci appears once although it names the account twice: this view lists bindings, while
  // bindingCount in the list counts subjects. Role bindings come before cluster role bindings.
  std::vector<std::string> bound;
  for (const auto& b : sa["bindings"]) {
    bound.push_back(b["kind"].get<std::string>() + "/" + b["name"].get<std::string>());
  }
  EXPECT_EQ(bound, (std::vector<std::string>{"RoleBinding/read-ci", "ClusterRoleBinding/admins"}));

  // The namespace x does not exist in the fixture. The call works because a cluster role is looked
  // up without it, and the answer shows an empty one.
  auto cr = ok("k8s_access_detail", {{"kind", "clusterRole"}, {"namespace", "x"}, {"name", "agg"}});
  EXPECT_EQ(cr["namespace"], "");
  EXPECT_EQ(cr["aggregation"], Json::array({"rbac.example.com/aggregate=true"}));
  EXPECT_EQ(cr["extra"]["Aggregated"], "yes — rules are generated from the selectors below");
  ASSERT_EQ(cr["bindings"].size(), 1u);
  EXPECT_EQ(cr["bindings"][0]["name"], "view-ci");

  auto role = ok("k8s_access_detail", {{"kind", "role"}, {"namespace", "ci"}, {"name", "reader"}});
  ASSERT_EQ(role["bindings"].size(), 1u) << "the reader of team-a is not bound";
  // The core API group is an empty string in the object and is shown as "core", so the reader does
  // not see a blank.
  EXPECT_EQ(role["rules"][0]["apiGroups"], Json::array({"core"}));

  auto rb =
      ok("k8s_access_detail", {{"kind", "roleBinding"}, {"namespace", "ci"}, {"name", "read-ci"}});
  EXPECT_EQ(rb["roleRef"], "Role/reader");
  // The stored subject has no namespace; the answer fills in that of the binding, the same rule
  // that made the count above come to 3.
  EXPECT_EQ(rb["subjects"][0]["namespace"], "ci");
  auto crb = ok("k8s_access_detail",
                {{"kind", "clusterRoleBinding"}, {"namespace", ""}, {"name", "admins"}});
  EXPECT_EQ(crb["extra"]["Grants"], "cluster-admin — unrestricted access to the cluster");
  EXPECT_EQ(crb["extra"]["Broad Subject"],
            "system:authenticated — this applies far more widely than a named user");
  // An object that does not exist gives the server's 404 as the error, not an empty detail.
  EXPECT_TRUE(err("k8s_access_detail", {{"kind", "role"}, {"namespace", "ci"}, {"name", "missing"}})
                  .starts_with("404"));
}

TEST_F(Families, StorageListsAndDetails) {
  // Volumes are not namespaced, so ci does not filter them, and pv-csi, which has no claim there,
  // is listed too.
  auto pv = ok("k8s_storage_list", {{"kind", "persistentVolume"}, {"namespace", "ci"}});
  ASSERT_EQ(pv["kind"], "persistentVolumes");
  EXPECT_EQ(names(pv["items"]), (std::vector<std::string>{"/pv-csi", "/pv-nfs"}));
  EXPECT_EQ(pv["items"][1]["volumeSource"], "10.0.0.2:/exports");
  EXPECT_EQ(pv["items"][1]["claim"], "ci/data");
  // pv-csi was written without a status, so its phase falls back to "Unknown" instead of an empty
  // cell.
  EXPECT_EQ(pv["items"][0]["status"], "Unknown");
  auto sc = ok("k8s_storage_list", {{"kind", "storageClass"}, {"namespace", ""}});
  EXPECT_TRUE(sc["items"][0]["isDefault"].get<bool>());  // gp3, GA mark "TRUE"
  EXPECT_TRUE(sc["items"][1]["isDefault"].get<bool>());  // old, beta mark
  EXPECT_EQ(sc["items"][1]["reclaimPolicy"], "Retain");

  auto claim = ok("k8s_storage_detail",
                  {{"kind", "persistentVolumeClaim"}, {"namespace", "ci"}, {"name", "data"}});
  // Access modes and capacity come from the status: the spec asks for ReadWriteOnce and 8Gi, the
  // bound claim reports two modes and 10Gi. Conditions keep just those with status True, so B is
  // left out. The spec sets no volume mode, and Filesystem is the default.
  EXPECT_EQ(claim["extra"], (Json{{"Access Modes", "RWO,ROX"},
                                  {"Capacity", "10Gi"},
                                  {"Conditions", "A, C"},
                                  {"Requested", "8Gi"},
                                  {"Status", "Bound"},
                                  {"Storage Class", "gp3"},
                                  {"Volume", "pv-nfs"},
                                  {"Volume Mode", "Filesystem"}}));
  // A namespaced kind without a namespace gets this message as its answer, since an empty
  // namespace has a meaning for lists but cannot name one object.
  EXPECT_EQ(err("k8s_storage_detail",
                {{"kind", "persistentVolumeClaim"}, {"namespace", ""}, {"name", "data"}}),
            "A PersistentVolumeClaim is namespaced — pick a namespace.");
  auto cls =
      ok("k8s_storage_detail", {{"kind", "storageClass"}, {"namespace", "ci"}, {"name", "gp3"}});
  EXPECT_EQ(cls["namespace"], "");
  EXPECT_EQ(cls["extra"]["Default"], "true");
  // The comparison is on text, so it fixes the key order too: encrypted comes before type, the
  // reverse of the order in objects().
  EXPECT_EQ(cls["parameters"].dump(), R"({"encrypted":"true","type":"gp3"})");
  auto csi = ok("k8s_storage_detail",
                {{"kind", "persistentVolume"}, {"namespace", ""}, {"name", "pv-csi"}});
  EXPECT_EQ(csi["extra"]["CSI Volume Handle"], "vol-1");
  // The event sits in default, although the call says ci. It has no uid on its involved object, so
  // it is matched by kind and name.
  auto events = ok("k8s_storage_events",
                   {{"kind", "persistentVolume"}, {"namespace", "ci"}, {"name", "pv-nfs"}});
  ASSERT_EQ(events.size(), 1u) << "a cluster kind's events come from every namespace";
  EXPECT_EQ(events[0]["level"], "Warning");
  // The argument takes the singular form of a kind, while the answers carry the plural, such as
  // persistentVolumes. A plural sent back as an argument is refused with the full list of accepted
  // words.
  EXPECT_EQ(test::err(call("k8s_storage_list", {{"kind", "storageClasses"}, {"namespace", ""}})),
            "invalid args `kind` for command `k8s_storage_list`: unknown variant `storageClasses`, "
            "expected one of `persistentVolumeClaim`, `persistentVolume`, `storageClass`");
}

TEST_F(Families, ConfigListsAndDetails) {
  auto secrets = ok("k8s_config_list", {{"kind", "secret"}, {"namespace", ""}});
  ASSERT_EQ(secrets["kind"], "secrets");
  // The keys come from data in name order. extra is stored under stringData and is not listed.
  EXPECT_EQ(secrets["items"][0]["keys"], Json::array({"bin", "text"}));
  auto quota = ok("k8s_config_list", {{"kind", "resourceQuota"}, {"namespace", "ci"}});
  // Two entries are written out and the rest become a count: limits.cpu and limits.memory are
  // shown, and pods is the "+1 more".
  EXPECT_EQ(quota["items"][0]["summary"], "limits.cpu 1500m/4, limits.memory 1Gi/8Gi, +1 more");
  // The highest share wins: 1500m of 4 CPUs is 37.5 percent, rounded to 38, and 1Gi of 8Gi is 12.5
  // percent.
  EXPECT_EQ(quota["items"][0]["maxPercentUsed"], 38);
  auto pdb = ok("k8s_config_list", {{"kind", "podDisruptionBudget"}, {"namespace", "ci"}});
  // Three pods are expected and no disruption is allowed, so the budget blocks. minAvailable is
  // the number 2 in the object and text in the row, since it may also be a percentage.
  EXPECT_TRUE(pdb["items"][0]["blocking"].get<bool>());
  EXPECT_EQ(pdb["items"][0]["minAvailable"], "2");

  auto cm = ok("k8s_config_detail", {{"kind", "configMap"}, {"namespace", "ci"}, {"name", "app"}});
  // The star marks binary entries, so one comparison checks keys, order and kind. binaryData
  // follows data.
  std::vector<std::string> keys;
  for (const auto& e : cm["data"]) {
    keys.push_back(e["key"].get<std::string>() + (e["binary"].get<bool>() ? "*" : ""));
  }
  EXPECT_EQ(keys, (std::vector<std::string>{"PORT", "app.json", "blob*"}));
  // The size is that of the decoded bytes, 2, and not of the base64 text, which is 4 characters
  // long.
  EXPECT_EQ(cm["data"][2]["sizeBytes"], 2);
  auto q = ok("k8s_config_detail", {{"kind", "resourceQuota"}, {"namespace", "ci"}, {"name", "q"}});
  // The quota's status has no used value for pods, so it counts as "0" and 0 percent. The
  // comparison on text also fixes the order of the fields.
  EXPECT_EQ(q["quotas"][2].dump(), R"({"resource":"pods","used":"0","hard":"20","percentUsed":0})");
  auto budget = ok("k8s_config_detail",
                   {{"kind", "podDisruptionBudget"}, {"namespace", "ci"}, {"name", "web"}});
  EXPECT_EQ(budget["extra"]["Selector"], "app=web");
  EXPECT_EQ(budget["extra"]["Disruptions Allowed"], "0");
  auto limits =
      ok("k8s_config_detail", {{"kind", "limitRange"}, {"namespace", "ci"}, {"name", "limits"}});
  // Bounds that the LimitRange does not set are present as null, so a reader of the answer finds
  // the same fields in each row.
  EXPECT_EQ(limits["limits"][0].dump(),
            R"({"limitType":"Container","resource":"cpu","max":"2","min":null,"default":"1",)"
            R"("defaultRequest":null,"maxLimitRequestRatio":null})");
  // A null uid is accepted, and the event is then found by kind and name, although its involved
  // object does carry a uid.
  auto events = ok("k8s_config_events",
                   {{"kind", "secret"}, {"namespace", "ci"}, {"name", "db"}, {"uid", nullptr}});
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0]["reason"], "Mounted");
}

// No secret value leaves through any command unless the call says reveal, not even in the log.
TEST_F(Families, RevealGateKeepsEverySecretValueBack_Issue18) {
  // Values can leak decoded or still in base64, so both forms are searched. The binary marker is
  // searched in base64 alone, because its last two bytes are not valid UTF-8 and dump() would
  // throw on them.
  std::vector<std::string> markers{
      marker_text, marker_string_data, encoding::base64_encode(marker_text),
      encoding::base64_encode(marker_binary), encoding::base64_encode(marker_string_data)};
  // The lowest level must be set before the calls, or a value written at trace or debug would go
  // unnoticed.
  logging::set_level(spdlog::level::trace);
  ::testing::internal::CaptureStderr();
  std::string answers;
  // Keeps the text of successes and failures alike, since an error message can carry a value just
  // as an answer can.
  auto take = [&](const CommandResult& r) { answers += r ? std::get<Json>(*r).dump() : r.error(); };
  const std::vector<std::pair<std::string, std::vector<std::string>>> families{
      {"access", {"serviceAccount", "role", "roleBinding", "clusterRole", "clusterRoleBinding"}},
      {"storage", {"persistentVolumeClaim", "persistentVolume", "storageClass"}},
      {"config", {"secret", "configMap", "limitRange", "resourceQuota", "podDisruptionBudget"}}};
  // Each of the 13 kinds gets 2 lists and 5 calls for each of 3 names, 17 calls, so 221 in all.
  // Many of the pairs do not exist, and their errors are part of what is searched.
  for (const auto& [family, kinds] : families) {
    for (const auto& kind : kinds) {
      for (const char* ns : {"", "ci"}) {
        take(call("k8s_" + family + "_list", {{"kind", kind}, {"namespace", ns}}));
      }
      for (const char* name : {"db", "builder", "data"}) {
        Json a = {{"kind", kind}, {"namespace", "ci"}, {"name", name}};
        take(call("k8s_" + family + "_detail", a));
        take(call("k8s_" + family + "_raw", a));
        take(call("k8s_" + family + "_events", a));
        // The calls before this leave reveal out and those after it say false. Both must hold the
        // values back.
        a["reveal"] = false;
        take(call("k8s_" + family + "_detail", a));
        take(call("k8s_" + family + "_raw", a));
      }
    }
  }
  // Flushing before the capture ends brings buffered lines into the text that is searched. The
  // level then goes to info, so later tests do not log at trace.
  logging::logger("nebrix::k8s_config_commands")->flush();
  std::string logged = ::testing::internal::GetCapturedStderr();
  logging::set_level(spdlog::level::info);
  for (const auto& m : markers) {
    EXPECT_EQ(answers.find(m), std::string::npos) << m;
    EXPECT_EQ(logged.find(m), std::string::npos) << m;
  }
  // Proof that the search above was not empty: had the calls for the Secret all failed, no marker
  // would be found either. These two texts show that it was read and its values were withheld.
  EXPECT_NE(answers.find("<redacted — use Reveal>"), std::string::npos);
  EXPECT_NE(answers.find("\"valuesWithheld\":true"), std::string::npos);

  // The opposite case: with reveal set, the same object must give its values, or the test would
  // also pass for commands that cannot show them at all.
  Json a = {{"kind", "secret"}, {"namespace", "ci"}, {"name", "db"}, {"reveal", true}};
  auto detail = ok("k8s_config_detail", a);
  EXPECT_EQ(detail["valuesWithheld"], false);
  EXPECT_EQ(detail["data"][0]["key"], "bin");
  EXPECT_TRUE(detail["data"][0]["binary"].get<bool>());
  // A binary value is flagged and left null even when revealed, as it cannot be shown as text. The
  // text entry comes back decoded.
  EXPECT_TRUE(detail["data"][0]["value"].is_null());
  EXPECT_EQ(detail["data"][1]["value"], marker_text);
  // The raw answer is a JSON string that holds the object's text, hence the second parse. It keeps
  // the stored form: data stays in base64, stringData stays plain.
  auto raw = Json::parse(ok("k8s_config_raw", a).get<std::string>());
  EXPECT_EQ(raw["data"]["text"], encoding::base64_encode(marker_text));
  EXPECT_EQ(raw["stringData"]["extra"], marker_string_data);
}

// Hostile names and namespaces reach the server as one encoded segment or value, or not at all.
TEST_F(Families, PathRuleKeepsNamesInOneSegment_Issue18) {
  // Plants a Secret and an event that the calls below must not reach. Both stay on the shared
  // server after this test.
  fx_->control("apply", Json::parse(R"([{"kind":"Secret","metadata":{"name":"x","namespace":"ci"},
      "data":{"k":"TUFSS0VSLXBhdGg="}},
      {"kind":"Event","metadata":{"name":"leak","namespace":"ci"},
       "involvedObject":{"kind":"Secret","name":"x"},"reason":"SecretEvent"}])"));
  // The server records requests for the whole suite, so the count taken here marks where this
  // test's own begin.
  auto before = fx_->control("requests").size();
  // Each value would change a request if it were pasted in as it is. "../secrets/x" after a
  // configmaps path leads to the Secret x, "a/b" adds a segment, "%2e%2e" is an encoded "..", and
  // the comma adds a second condition to a field selector.
  const std::vector<std::string> hostile{"../secrets/x", "a/b", "%2e%2e",
                                         "x,involvedObject.kind=Secret"};
  std::string answers;
  for (const auto& h : hostile) {
    for (const auto& [cmd, kind] : std::vector<std::pair<std::string, std::string>>{
             {"k8s_config_raw", "configMap"},
             {"k8s_config_detail", "configMap"},
             {"k8s_config_events", "configMap"},
             {"k8s_access_raw", "clusterRole"},
             {"k8s_access_events", "clusterRole"},
             {"k8s_access_raw", "serviceAccount"},
             {"k8s_storage_raw", "persistentVolumeClaim"},
             {"k8s_storage_events", "storageClass"}}) {
      // Each value is tried once as the name in ci and once as the namespace of an object named x:
      // 4 values, 8 commands and 2 places make 64 calls.
      for (const auto& [ns, name] :
           {std::pair{std::string("ci"), h}, std::pair{h, std::string("x")}}) {
        auto r = call(cmd, {{"kind", kind}, {"namespace", ns}, {"name", name}});
        answers += r ? std::get<Json>(*r).dump() : r.error();
      }
    }
    // A list has no name to check, so this covers the namespace by itself. ConfigMap is a
    // namespaced kind, and the call has to fail instead of ignoring the value.
    auto list = call("k8s_config_list", {{"kind", "configMap"}, {"namespace", h}});
    EXPECT_FALSE(list) << h;
  }
  EXPECT_EQ(answers.find("TUFSS0VSLXBhdGg="), std::string::npos);
  EXPECT_EQ(answers.find("SecretEvent"), std::string::npos);
  EXPECT_NE(answers.find("Invalid name \"../secrets/x\""), std::string::npos);
  auto requests = fx_->control("requests");
  std::set<std::string> sent;
  // Entries 2 and 3 of a recorded request are its path and its query. A set is enough:
  // clusterroles/x is asked for once per hostile namespace and appears as one entry.
  for (std::size_t i = before; i < requests.size(); ++i) {
    auto path = requests[i][2].get<std::string>();
    auto query = requests[i][3].get<std::string>();
    EXPECT_EQ(path.find("/secrets"), std::string::npos) << path;
    EXPECT_EQ(path.find(".."), std::string::npos) << path;
    sent.insert(path + (query.empty() ? "" : "?" + query));
  }
  // Only the valid RBAC name went out, as one path segment and as one selector value; cluster
  // kinds leave the hostile namespaces out of their requests.
  const std::string events = "/api/v1/events?fieldSelector=involvedObject.name%3Dx";
  // In a path, the comma and the equals sign become %2C and %3D. In a selector value they first
  // get a backslash, hence %5C%2C, while the comma that separates two conditions is encoded
  // without one. StorageClass names follow the stricter rule, so just x went out for that kind.
  EXPECT_EQ(
      sent,
      (std::set<std::string>{
          "/apis/rbac.authorization.k8s.io/v1/clusterroles/x",
          "/apis/rbac.authorization.k8s.io/v1/clusterroles/"
          "x%2CinvolvedObject.kind%3DSecret",
          events + "%2CinvolvedObject.kind%3DClusterRole",
          events + "%2CinvolvedObject.kind%3DStorageClass",
          events + "%5C%2CinvolvedObject.kind%5C%3DSecret%2CinvolvedObject.kind%3DClusterRole"}));
}

}  // namespace
}  // namespace nebrix
