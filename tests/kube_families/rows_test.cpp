// The pure row builders and helpers of the access, storage and configuration families.
#include <gtest/gtest.h>

#include "brookvault/k8s_access_service.hpp"
#include "brookvault/k8s_config_service.hpp"
#include "brookvault/k8s_storage_service.hpp"

namespace nebrix {
namespace {

using namespace std::chrono_literals;
using Strings = std::vector<std::string>;

// A fixed time, 10:00 UTC on 1 May 2024, passed to the row builders in place of the clock, so that
// ages do not depend on when the tests run.
const auto now = std::chrono::sys_days{std::chrono::year{2024} / 5 / 1} + 10h;

// wildcard says that a "*" occurs among the verbs or resources; full is stricter and needs verb,
// resource and group "*" in one and the same rule.
TEST(RuleSummary, VerbsResourcesAndFlags) {
  struct Case {
    const char* rules;
    Strings verbs;
    Strings resources;
    bool wildcard;
    bool full;
  };
  for (const auto& c : std::vector<Case>{
           {R"([{"verbs":["list","get","*"],"resources":["pods"],"apiGroups":[""]}])",
            {"*", "get", "list"},
            {"pods"},
            true,
            false},
           {R"([{"verbs":["get"],"resources":["deployments"],"apiGroups":["","apps"]}])",
            {"get"},
            {"deployments", "deployments.apps"},
            false,
            false},
           {R"([{"verbs":["*"],"resources":["*"],"apiGroups":["*"]}])", {"*"}, {"*"}, true, true},
           {R"([{"verbs":["*"],"resources":["pods"]},
                {"verbs":["get"],"resources":["*"],"apiGroups":["*"]}])",
            {"*", "get"},
            {"*", "pods"},
            true,
            false},
           {R"([{"verbs":["get*"],"resources":["pods/*"]}])", {"get*"}, {"pods/*"}, false, false},
           {"null", {}, {}, false, false},
       }) {
    // Adds the case's input to any failure inside the loop, since all cases share the same lines.
    SCOPED_TRACE(c.rules);
    auto s = k8s_access_service::summarize_rules(Json::parse(c.rules));
    EXPECT_EQ(s.verbs, c.verbs);
    EXPECT_EQ(s.resources, c.resources);
    EXPECT_EQ(s.wildcard, c.wildcard);
    EXPECT_EQ(s.full_access, c.full);
  }
}

TEST(BroadSubjects, RankPicksTheBroadestFirstOfEqualRank) {
  struct Case {
    const char* subjects;
    std::optional<std::string> want;
  };
  // In the first case system:anonymous wins although it is listed last, so rank goes before
  // position. Two namespace groups have equal rank, and the earlier one, b, is kept without
  // sorting. system:mastersx shows that the fixed names must match whole, while
  // system:serviceaccounts: works as a prefix.
  for (
      const auto& c : std::vector<Case>{
          {R"([{"kind":"Group","name":"system:masters"},{"kind":"Group","name":"system:authenticated"},
                {"kind":"User","name":"system:anonymous"}])",
           "system:anonymous"},
          {R"([{"kind":"Group","name":"system:serviceaccounts:ci"}])", "system:serviceaccounts:ci"},
          {R"([{"kind":"Group","name":"system:serviceaccounts:b"},
                {"kind":"Group","name":"system:serviceaccounts:a"}])",
           "system:serviceaccounts:b"},
          {R"([{"kind":"Group","name":"system:mastersx"},{"kind":"User","name":"alice"}])",
           std::nullopt},
          {"[]", std::nullopt},
      }) {
    SCOPED_TRACE(c.subjects);
    EXPECT_EQ(k8s_access_service::wide_subject(Json::parse(c.subjects)), c.want);
  }
  EXPECT_EQ(k8s_access_service::wide_severity("system:unauthenticated"), 1);
  // Matching is case-sensitive, and a name that is not broad has no severity at all, not a zero.
  EXPECT_EQ(k8s_access_service::wide_severity("System:masters"), std::nullopt);
}

TEST(AccessRows, BindingsCountSubjectsAndMarks) {
  // The creation time lies after now, the role annotation is empty, and one of the secrets has no
  // name; each takes its own path in the expected row.
  auto sa = Json::parse(R"({"kind":"ServiceAccount","metadata":{"name":"builder","namespace":"ci",
      "creationTimestamp":"2030-01-01T00:00:00Z",
      "annotations":{"eks.amazonaws.com/role-arn":""}},"secrets":[{"name":"a"},{}]})");
  auto row = k8s_access_service::service_account_to_row(sa, now);
  // An age below zero is cut to 0, the empty annotation becomes null, and the nameless secret
  // still counts. automount is null because the object does not set it. bindingCount stays null
  // because this builder has no bindings to count.
  EXPECT_EQ(json_io::encode(row).dump(),
            R"({"name":"builder","namespace":"ci","uid":"","ageSeconds":0,"secretCount":2,)"
            R"("imagePullSecretCount":0,"automount":null,"iamRoleArn":null,"bindingCount":null})");

  Json subject = {{"kind", "ServiceAccount"}, {"name", "builder"}};
  Json with_ns = {{"kind", "ServiceAccount"}, {"name", "builder"}, {"namespace", "ci"}};
  // The first argument holds subjects by the namespace of their role binding, the second those of
  // cluster role bindings. The User named builder must not count for the account of the same name.
  auto counts = k8s_access_service::count_service_account_bindings(
      {{"ci", {subject, subject, Json{{"kind", "User"}, {"name", "builder"}}}}},
      {{with_ns, subject}});
  // Two bare subjects in ci plus the full one from the cluster binding make 3.
  EXPECT_EQ((counts[{"ci", "builder"}]), 3);
  EXPECT_EQ((counts[{"", "builder"}]), 1) << "a cluster binding's bare subject names no account";

  // Metadata, name, role reference, subjects and namespace are separate arguments; the namespace
  // fills in for subjects that have none.
  auto binding = k8s_access_service::binding_row(
      Json::parse(
          R"({"name":"b","namespace":"ci","labels":{"kubernetes.io/bootstrapping":"rbac-defaults"}})"),
      "b", Json{{"kind", "Role"}, {"name", "cluster-admin"}},
      Json::array({subject, Json{{"kind", "Group"}, {"name", "system:masters"}}}), "ci", now);
  EXPECT_EQ(binding.subjects, (Strings{"ServiceAccount ci/builder", "Group system:masters"}));
  // The mark goes by the name of the role: this reference has kind Role and still gets it.
  EXPECT_TRUE(binding.binds_cluster_admin);
  EXPECT_EQ(binding.wide_subject, "system:masters");
  EXPECT_TRUE(binding.built_in);
  // With no namespace to fill in, the label is the bare name without a leading slash.
  EXPECT_EQ(k8s_access_service::format_subject(subject, ""), "ServiceAccount builder");

  using k8s_access_service::AccessKind;
  // A cluster role matches whatever the binding's namespace is, here x. A Role matches only
  // bindings in its own namespace: a with a holds, a with b does not.
  EXPECT_TRUE(k8s_access_service::binding_grants_role("ClusterRole/reader", "x",
                                                      AccessKind::cluster_role, "", "reader"));
  EXPECT_TRUE(
      k8s_access_service::binding_grants_role("Role/reader", "a", AccessKind::role, "a", "reader"));
  EXPECT_FALSE(
      k8s_access_service::binding_grants_role("Role/reader", "a", AccessKind::role, "b", "reader"));
  // A cluster role binding, which has no namespace, cannot grant a Role. An absent namespace must
  // not be taken as equal to an empty one.
  EXPECT_FALSE(k8s_access_service::binding_grants_role("Role/reader", std::nullopt,
                                                       AccessKind::role, "", "reader"));
}

TEST(StorageRows, SourcesModesDefaultsAndClaims) {
  using k8s_storage_service::volume_source;
  // When a spec has two sources, csi is taken before nfs. A known type without a readable source,
  // such as iscsi here, keeps its type with an empty text, and a type outside the builder's list
  // gives "unknown".
  for (const auto& [spec, type, source] :
       std::vector<std::tuple<const char*, const char*, const char*>>{
           {R"({"csi":{"driver":"ebs.csi.aws.com"},"nfs":{"server":"s","path":"/p"}})", "csi",
            "ebs.csi.aws.com"},
           {R"({"nfs":{"server":"10.0.0.2","path":"/exports"}})", "nfs", "10.0.0.2:/exports"},
           {R"({"hostPath":{"path":"/data"}})", "hostPath", "/data"},
           {R"({"awsElasticBlockStore":{"volumeID":"vol-1"}})", "awsElasticBlockStore", "vol-1"},
           {R"({"iscsi":{"targetPortal":"x"}})", "iscsi", ""},
           {R"({"cephfs":{}})", "unknown", ""},
       }) {
    SCOPED_TRACE(spec);
    EXPECT_EQ(volume_source(Json::parse(spec)),
              (std::pair<std::string, std::string>{type, source}));
  }
  // Known modes are shortened in their given order, and an unknown one passes through unchanged
  // instead of being dropped.
  for (const auto& [modes, want] : std::vector<std::pair<const char*, const char*>>{
           {R"(["ReadWriteOnce","ReadOnlyMany"])", "RWO,ROX"},
           {R"(["ReadWriteMany","ReadWriteOncePod","Other"])", "RWX,RWOP,Other"},
           {"[]", ""}}) {
    EXPECT_EQ(k8s_storage_service::short_access_modes(Json::parse(modes)), want);
  }
  using k8s_storage_service::is_default_storage_class;
  const std::string ga = "storageclass.kubernetes.io/is-default-class";
  const std::string beta = "storageclass.beta.kubernetes.io/is-default-class";
  // The GA annotation decides as soon as it is present, so "false" there overrides a beta "true".
  // Case is ignored, but spaces are not trimmed and "yes" does not count.
  for (const auto& [annotations, want] :
       std::vector<std::pair<Json, bool>>{{{{ga, "TRUE"}}, true},
                                          {{{ga, "false"}, {beta, "true"}}, false},
                                          {{{beta, "True"}}, true},
                                          {{{ga, " true"}}, false},
                                          {{{ga, "yes"}}, false},
                                          {Json::object(), false}}) {
    SCOPED_TRACE(annotations.dump());
    EXPECT_EQ(is_default_storage_class(Json{{"annotations", annotations}}), want);
  }
  // An empty namespace leaves no leading slash, and a reference without a name gives an empty
  // label even though its namespace is set.
  EXPECT_EQ(k8s_storage_service::claim_ref_label(
                Json::parse(R"({"claimRef":{"name":"d","namespace":""}})")),
            "d");
  EXPECT_EQ(k8s_storage_service::claim_ref_label(Json::parse(R"({"claimRef":{"namespace":"x"}})")),
            "");

  // A claim that is not bound yet: generateName stands in for the name, and capacity falls back to
  // the requested 8Gi. Access modes have no such fallback, so the mode in the spec is not shown.
  auto pending =
      k8s_storage_service::pvc_to_row(Json::parse(R"({"metadata":{"generateName":"data-"},
      "spec":{"accessModes":["ReadWriteOnce"],"resources":{"requests":{"storage":"8Gi"}}},
      "status":{"accessModes":[]}})"),
                                      now);
  EXPECT_EQ(json_io::encode(pending).dump(),
            R"({"name":"data-","namespace":"","uid":"","ageSeconds":0,"status":"Unknown",)"
            R"("volume":"","capacity":"8Gi","accessModes":"","storageClass":"",)"
            R"("volumeMode":"Filesystem"})");
}

// CPU is measured in thousandths, memory and storage in bytes, and other resources as plain
// counts. An empty result means the text is not a usable amount, which is different from 0.
TEST(QuotaValues, ParseAsTheSpecSays) {
  using k8s_config_service::parse_quota_value;
  struct Case {
    const char* resource;
    const char* text;
    std::optional<double> want;
  };
  // "250m" and "0.25" CPU both give 250, and 1Gi gives 1024 * 1024 * 1024 bytes. Counts take "1e2"
  // as 100 but refuse the suffix in "1k", and blank text counts as 0. Negative and infinite
  // amounts are refused.
  for (const auto& c : std::vector<Case>{{"limits.cpu", "250m", 250},
                                         {"requests.cpu", "0.25", 250},
                                         {"CPU", "1", 1000},
                                         {"cpu", "0", 0},
                                         {"cpu", "abc", std::nullopt},
                                         {"cpu", "-1", std::nullopt},
                                         {"requests.memory", "1Gi", 1073741824},
                                         {"memory", "0", 0},
                                         {"requests.ephemeral-storage", "1k", 1000},
                                         {"pods", "10", 10},
                                         {"count/secrets", "1k", std::nullopt},
                                         {"pods", "1e2", 100},
                                         {"pods", "inf", std::nullopt},
                                         {"services", "   ", 0}}) {
    SCOPED_TRACE(std::string(c.resource) + " " + c.text);
    // Exact comparison of doubles holds here, as the expected values are whole numbers that a
    // double stores without rounding.
    EXPECT_EQ(parse_quota_value(c.resource, c.text), c.want);
  }
}

TEST(ConfigRows, QuotaSummaryPercentAndBudgets) {
  // The hard limits are given in the order pods, memory, CPU, and the summary still begins with
  // limits.cpu: the entries are sorted by name.
  auto quota = k8s_config_service::resource_quota_to_row(Json::parse(R"({"metadata":{"name":"q"},
      "spec":{"scopes":["NotTerminating"]},
      "status":{"hard":{"pods":"20","limits.memory":"8Gi","limits.cpu":"4"},
                "used":{"limits.cpu":"1500m","limits.memory":"1Gi"}}})"),
                                                         now);
  EXPECT_EQ(quota.count, 3);
  EXPECT_EQ(quota.summary, "limits.cpu 1500m/4, limits.memory 1Gi/8Gi, +1 more");
  // 1500 of 4000 thousandths is 37.5 percent, which rounds to 38.
  EXPECT_EQ(quota.max_percent_used, 38);
  EXPECT_EQ(quota.scopes, Strings{"NotTerminating"});
  // Without a status the limits are taken from the spec and usage counts as 0. A limit of 0 has no
  // percentage, so the 0 comes from cpu alone.
  auto unstarted = k8s_config_service::resource_quota_to_row(
      Json::parse(R"({"spec":{"hard":{"pods":"0","cpu":"2"}}})"), now);
  EXPECT_EQ(unstarted.summary, "cpu 0/2, pods 0/0");
  EXPECT_EQ(unstarted.max_percent_used, 0);
  auto zeros = k8s_config_service::resource_quota_to_row(
      Json::parse(R"({"status":{"hard":{"pods":"0"}}})"), now);
  // With nothing but a zero limit, there is no percentage to give. The result is empty, not 0, and
  // no division by zero takes place.
  EXPECT_EQ(zeros.max_percent_used, std::nullopt);

  struct Budget {
    const char* json;
    bool blocking;
  };
  // Blocking needs both expected pods and zero allowed disruptions. A budget that covers no pods,
  // or has no status yet, is not reported.
  for (const auto& b :
       std::vector<Budget>{{R"({"status":{"expectedPods":3,"disruptionsAllowed":0}})", true},
                           {R"({"status":{"expectedPods":0,"disruptionsAllowed":0}})", false},
                           {R"({"spec":{"minAvailable":2}})", false}}) {
    EXPECT_EQ(k8s_config_service::pdb_to_row(Json::parse(b.json), now).blocking, b.blocking)
        << b.json;
  }
  // A percentage is kept as text, and the bound that is not set stays empty instead of turning
  // into "0".
  auto pdb = k8s_config_service::pdb_to_row(Json::parse(R"({"spec":{"minAvailable":"50%"}})"), now);
  EXPECT_EQ(pdb.min_available, "50%");
  EXPECT_EQ(pdb.max_unavailable, std::nullopt);

  auto cm = k8s_config_service::config_map_to_row(
      Json::parse(R"({"data":{"b":"1","a":"2"},"binaryData":{"c":"AA=="}})"), now);
  // Keys are sorted, binary keys are kept apart, and count covers both: 2 and 1 make 3.
  EXPECT_EQ(cm.keys, (Strings{"a", "b"}));
  EXPECT_EQ(cm.binary_keys, Strings{"c"});
  EXPECT_EQ(cm.count, 3);
  auto lr = k8s_config_service::limit_range_to_row(Json::parse(R"({"spec":{"limits":[
      {"type":"Container","max":{"cpu":"2"},"default":{"memory":"1Gi","cpu":"1"}},
      {"type":"Container","min":{"cpu":"100m"}}]}})"),
                                                   now);
  // There is one type per entry, so Container appears twice, while the resources of all entries
  // and bounds are merged and sorted without duplicates.
  EXPECT_EQ(lr.limit_types, (Strings{"Container", "Container"}));
  EXPECT_EQ(lr.resources, (Strings{"cpu", "memory"}));
}

TEST(SecretRedaction, ValuesHiddenKeysKeptAndNonJsonRefused_Issue18) {
  using k8s_config_service::redact_secret_data;
  // Values under data and stringData are replaced whatever their type, so the number 5 goes too.
  // The key names remain, and fields outside these two, like b, are untouched.
  auto out = redact_secret_data(
      R"({"kind":"Secret","stringData":{"p":"plain"},"data":{"k":"c2VjcmV0","j":5},"b":1})");
  ASSERT_TRUE(out) << out.error();
  // The expected text also fixes the key order, which is sorted at both levels and differs from
  // the input.
  EXPECT_EQ(*out, R"({"b":1,"data":{"j":"<redacted — use Reveal>","k":"<redacted — use Reveal>"},)"
                  R"("kind":"Secret","stringData":{"p":"<redacted — use Reveal>"}})");
  // A null data field holds no values and stays null. A field of an unexpected shape, like the
  // array below, is replaced whole, since it has no keys to keep.
  EXPECT_EQ(*redact_secret_data(R"({"data":null})"), R"({"data":null})");
  EXPECT_EQ(*redact_secret_data(R"({"data":["c2VjcmV0"]})"),
            R"({"data":"<redacted — use Reveal>"})");
  // Text that does not parse cannot be redacted by field, so it is refused instead of passed on.
  // The error must not quote the input either, because the value would then leave through the
  // message.
  for (const char* bad : {"not json c2VjcmV0", R"({"data":{"k":"c2VjcmV0"})", ""}) {
    auto r = redact_secret_data(bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error().find("c2VjcmV0"), std::string::npos);
  }
}

TEST(ObjectNames, RulesPerKindAndForNamespaces_Issue18) {
  // The two kinds stand for the two name rules: a Secret follows the strict lower-case form, while
  // an RBAC name may hold almost anything that still fits in one path segment.
  const auto& secret = k8s_config_service::kind_path(k8s_config_service::ConfigKind::secret);
  const auto& role = k8s_access_service::kind_path(k8s_access_service::AccessKind::cluster_role);
  struct Case {
    const char* name;
    bool secret_ok;
    bool role_ok;
  };
  // The colon, the comma, capitals and a leading dash separate the two rules. A slash, a percent
  // sign, ".." and the empty name are refused under both.
  for (const auto& c : std::vector<Case>{{"db-creds", true, true},
                                         {"a.b-c", true, true},
                                         {"system:controller:x", false, true},
                                         {"x,involvedObject.kind=Secret", false, true},
                                         {"../secrets/x", false, false},
                                         {"a/b", false, false},
                                         {"%2e%2e", false, false},
                                         {"..", false, false},
                                         {"Caps", false, true},
                                         {"-a", false, true},
                                         {"", false, false}}) {
    SCOPED_TRACE(c.name);
    // name_problem returns a message when the name is refused and nothing when it is accepted,
    // hence the negation.
    EXPECT_EQ(!k8s_access_paths::name_problem(secret, c.name), c.secret_ok);
    EXPECT_EQ(!k8s_access_paths::name_problem(role, c.name), c.role_ok);
  }
  EXPECT_EQ(*k8s_access_paths::name_problem(secret, "a/b"),
            "Invalid name \"a/b\": a Secret name must be lower-case letters, digits, \"-\" and "
            "\".\", begin and end with a letter or digit, and be at most 253 characters.");
  EXPECT_EQ(*k8s_access_paths::name_problem(role, "a/b"),
            "Invalid name \"a/b\": a ClusterRole name may not be \".\" or \"..\", or contain "
            "\"/\" or \"%\".");
  for (const char* ns : {"team-a", "a1"}) {
    EXPECT_FALSE(k8s_access_paths::namespace_problem(ns)) << ns;
  }
  // The last value is 64 characters long, one above the limit of 63 for a namespace. The empty
  // string is refused here too, although list commands take it to mean all namespaces, so that
  // case has to be told apart before this check.
  for (const auto& ns : std::vector<std::string>{"../secrets/x", "a/b", "%2e%2e", "x,y=z", "A", "",
                                                 std::string(64, 'a')}) {
    EXPECT_TRUE(k8s_access_paths::namespace_problem(ns)) << ns;
  }
}

}  // namespace
}  // namespace nebrix
