// The release detail: manifest scanning, values, hooks and the redaction of Secret documents,
// however they are written.
#include <chrono>
#include <string>

#include <gtest/gtest.h>

#include "brookvault/k8s_helm_service.hpp"
#include "platform/kube/client.hpp"

namespace nebrix {
namespace {

using namespace k8s_helm_service;

// Checks the pure functions behind the release detail without a server: redact_manifest,
// split_yaml_documents, parse_manifest_resources, merge_values and finally build_detail, whose
// result reflects redaction, resource scanning and value merging together. Inputs are literal YAML
// or JSON, so a failing case can be read in place. The redaction tests pull in two directions:
// Secret values must vanish however the document is written, yet text without a Secret must come
// back byte for byte. The last test covers timestamps beyond the clock's range.
const std::string hidden = std::string(redacted_placeholder);

TEST(HelmRedaction, SecretsHideEveryValueHoweverTheKindIsWritten) {
  struct Case {
    const char* label;
    std::string doc;
  };
  // Each document is a Secret that a plain search for the line "kind: Secret" or for a block-style
  // data key could miss or mishandle. The escape \x53 is the letter S, so that kind reads Secret
  // only after YAML unescaping. With the commented separator the splitter sees one chunk, leaving
  // a Secret behind a ConfigMap. The last two cannot be handled by a normal parse, one for an
  // unclosed bracket and one for 200 levels of nesting, and must still lose their values.
  const std::vector<Case> cases{
      {"plain", "apiVersion: v1\nkind: Secret\ndata:\n  pw: c2VjcmV0LTE=\n"},
      {"double quotes", "kind: \"Secret\"\nstringData:\n  pw: secret-1\n"},
      {"single quotes", "kind: 'Secret'\nstringData:\n  pw: secret-1\n"},
      {"trailing comment", "kind: Secret # the database password\nstringData:\n  pw: secret-1\n"},
      {"extra blanks", "kind:    Secret   \nstringData:\n  pw: secret-1\n"},
      {"escaped in quotes", "kind: \"\\x53ecret\"\nstringData:\n  pw: secret-1\n"},
      {"json", R"({"apiVersion":"v1","kind":"Secret","stringData":{"pw":"secret-1"}})"
               "\n"},
      {"flow", "{kind: Secret, stringData: {pw: secret-1}}\n"},
      {"quoted data key", "kind: Secret\n\"stringData\":\n  pw: secret-1\n"},
      {"block value", "kind: Secret\nstringData:\n  pw: |\n    secret-1\n    more\n"},
      {"list of secrets",
       "apiVersion: v1\nkind: List\nitems:\n- kind: Secret\n  stringData:\n    pw: secret-1\n"},
      {"behind a commented separator",
       "kind: ConfigMap\n--- # not a split line\nkind: Secret\nstringData:\n  pw: secret-1\n"},
      {"does not parse", "kind: Secret\nstringData:\n  pw: [secret-1\n"},
      {"nested past the bound", "kind: Secret\nstringData:\n  pw: " + std::string(200, '[') +
                                    "secret-1" + std::string(200, ']') + "\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // A harmless ConfigMap goes first in each case, to show that redaction of one document leaves
    // its neighbour intact.
    auto manifest =
        "---\n# Source: app/templates/cm.yaml\nkind: ConfigMap\ndata:\n  a: keep-me\n"
        "---\n" +
        c.doc;
    auto r = redact_manifest(manifest);
    EXPECT_TRUE(r.redacted);
    // The value is searched for in both spellings used by the cases, as plain text and as Base64
    // without its padding. Their absence alone would also hold for a dropped document, so the
    // placeholder is required as well.
    EXPECT_EQ(r.manifest.find("secret-1"), std::string::npos) << r.manifest;
    EXPECT_EQ(r.manifest.find("c2VjcmV0LTE"), std::string::npos) << r.manifest;
    EXPECT_NE(r.manifest.find(hidden), std::string::npos) << r.manifest;
    // The other document comes back as it was, with one separator and none before it.
    EXPECT_TRUE(r.manifest.starts_with(
        "# Source: app/templates/cm.yaml\nkind: ConfigMap\ndata:\n  a: keep-me\n---\n"))
        << r.manifest;
  }
}

TEST(HelmRedaction, BlockSecretsKeepTheirLayoutAndKeys) {
  auto doc =
      "apiVersion: v1\nkind: Secret\nmetadata:\n  name: db\ntype: Opaque\ndata:\n  user: YQ==\n"
      "  # a comment inside\n  pw: Yg==\nstringData:\n  cert: |\n    -----BEGIN-----\n    x\n"
      "inline: {}\n";
  auto r = redact_manifest(doc);
  EXPECT_TRUE(r.redacted);
  // Keys and indentation stay while values go. The two-line cert block collapses into one
  // placeholder, the comment inside data disappears, and the unindented inline key ends the
  // stringData section, so its value is kept.
  EXPECT_EQ(r.manifest,
            "apiVersion: v1\nkind: Secret\nmetadata:\n  name: db\ntype: Opaque\n"
            "data:\n  user: " +
                hidden + "\n  pw: " + hidden + "\nstringData:\n  cert: " + hidden +
                "\ninline: {}\n");
  // A data line with an inline value loses it.
  EXPECT_EQ(redact_manifest("kind: Secret\ndata: {a: b}\n").manifest,
            "kind: Secret\ndata: " + hidden + "\n");
}

TEST(HelmRedaction, ManifestsWithoutSecretsComeBackUnchanged) {
  // The first text has a leading separator, a CRLF and empty documents, which splitting and
  // joining again would normalise; with nothing to redact, the input itself must be returned. The
  // last kind merely begins with Secret, so a prefix match would be wrong.
  for (std::string m : {
           std::string("---\nkind: ConfigMap\r\ndata:\n  a: b\n---\n---\n"),
           // Only indented: a ConfigMap that carries a Secret's text as data.
           std::string("kind: ConfigMap\ndata:\n  x.yaml: |\n    kind: Secret\n    data: {}\n"),
           std::string("kind: SecretProviderClass\nspec:\n  parameters: {}\n"),
       }) {
    auto r = redact_manifest(m);
    EXPECT_FALSE(r.redacted) << m;
    EXPECT_EQ(r.manifest, m);
  }
}

TEST(HelmManifest, SplitsDocumentsAndFindsResources) {
  // A separator is --- at column 0 followed by nothing but blanks. The variants with a comment or
  // an indent stay in the text, the CRLF becomes LF, the blank document is dropped, and b: 2 gains
  // a final newline.
  EXPECT_EQ(split_yaml_documents("---\na: 1\r\n--- # not a separator\n  ---\n---   \n\n---\nb: 2"),
            (std::vector<std::string>{"a: 1\n--- # not a separator\n  ---\n", "b: 2\n"}));
  // Outer blanks are trimmed and one matching pair of quotes is removed. An unclosed quote, or a
  // lone one that cannot be its own partner, stays, and so does a trailing comment.
  for (const auto& [in, want] :
       {std::pair{" \"web\" ", "web"}, std::pair{"'web'", "web"}, std::pair{"\"web", "\"web"},
        std::pair{"web # c", "web # c"}, std::pair{"\"", "\""}}) {
    EXPECT_EQ(unquote(in), want) << in;
  }
  auto manifest =
      "---\n# Source: app/templates/deploy.yaml\napiVersion: apps/v1\nkind: Deployment\n"
      "metadata:\n  name: web\n  labels:\n    name: other\n  name: second\nspec: {}\n"
      "---\n## Source: app/templates/svc.yaml\napiVersion: v1\nkind: \"Service\"\nmetadata:\n"
      "  name: 'svc'\n  namespace: edge\n---\n# only a comment\n---\nmetadata:\n  name: nokind\n"
      "---\nkind: Job\nmetadata:\n  name: migrate\n  annotations:\n    helm.sh/hook-weight: "
      "\"1\"\n";
  // Five documents give three resources: the one with just a comment and the one without a kind
  // are skipped. The second argument is the namespace for resources that name none.
  auto got = parse_manifest_resources(manifest, "shop");
  ASSERT_EQ(got.size(), 3U);
  // The first name directly under metadata wins; the deeper one under labels (other) and the
  // repeated key (second) are ignored.
  EXPECT_EQ(got[0].name, "web");
  EXPECT_EQ(got[0].ns, "shop");
  EXPECT_EQ(got[0].api_version, "apps/v1");
  EXPECT_EQ(got[0].source, "app/templates/deploy.yaml");
  EXPECT_FALSE(got[0].is_hook);
  EXPECT_EQ(got[1].kind, "Service");
  EXPECT_EQ(got[1].name, "svc");
  EXPECT_EQ(got[1].ns, "edge");
  // The source comment is recognised with two hash signs as well as one.
  EXPECT_EQ(got[1].source, "app/templates/svc.yaml");
  EXPECT_EQ(got[2].kind, "Job");
  // The hook-weight annotation alone is enough to mark a resource as a hook.
  EXPECT_TRUE(got[2].is_hook);
}

TEST(HelmValues, MergeFollowsHelmsRule) {
  auto defaults = Json::parse(R"({"a":{"b":1,"c":2},"list":[1,2],"z":true})");
  auto config = Json::parse(R"({"list":[9],"a":{"d":3,"c":null}})");
  // Objects merge key by key, so a keeps b and gains d; the null removes c; a list is replaced
  // whole, giving [9] rather than a merge with [1,2].
  EXPECT_EQ(merge_values(defaults, config),
            Json::parse(R"({"a":{"b":1,"d":3},"list":[9],"z":true})"));
  // A null config is not an empty one: the result is null and the defaults are lost.
  EXPECT_EQ(merge_values(defaults, Json()), Json());
  // Keys print in byte order whatever order they were merged in.
  auto merged = merge_values(Json::parse(R"({"b":1})"), Json::parse(R"({"a":{}})"));
  EXPECT_EQ(values_json(&merged), "{\n  \"a\": {},\n  \"b\": 1\n}");
  EXPECT_EQ(values_json(nullptr), "{}");
}

TEST(HelmDetail, BuildsEveryPartOfTheRelease) {
  auto release = Json::parse(R"({
    "name": "web", "version": 4,
    "info": {"status": "deployed", "description": "Upgrade complete",
             "first_deployed": "0001-01-01T00:00:00Z", "last_deployed": "2024-01-01T00:00:00Z",
             "notes": "Visit http://web"},
    "chart": {"metadata": {"name": "nginx", "version": "15.2.0", "appVersion": "1.27",
                           "deprecated": true, "sources": ["https://src", 3],
                           "dependencies": [{"name": "redis", "alias": "cache"},
                                            {"name": "pg", "enabled": false},
                                            {"name": "x", "enabled": "false"}, 7]},
              "values": {"replicas": 1, "image": {"tag": "a"}}},
    "config": {"image": {"tag": "b"}},
    "manifest": "kind: Secret\nmetadata:\n  name: creds\nstringData:\n  pw: hunter2\n",
    "hooks": [{"name": "migrate", "kind": "Job", "path": "app/templates/job.yaml",
               "events": ["pre-upgrade"], "weight": "5",
               "last_run": {"phase": "Succeeded", "started_at": "2024-01-01T00:00:00Z",
                            "completed_at": "0001-01-01T00:00:00Z"}},
              {"name": "kindless"}]
  })");
  // The release JSON carries no namespace, so shop comes from the argument. The final false asks
  // for redaction.
  auto d = build_detail(release, "shop", StorageKind::config_map, 4, false);
  EXPECT_EQ(d.ns, "shop");
  EXPECT_EQ(d.revision, 4);
  EXPECT_EQ(d.chart_name, "nginx");
  EXPECT_TRUE(d.chart_deprecated);
  // The number 3 among the sources is not a string and is skipped.
  EXPECT_EQ(d.chart_sources, std::vector<std::string>{"https://src"});
  // All four entries are kept, even the bare 7, which becomes a dependency with an empty name.
  // Only the boolean false disables one: a missing flag and the string "false" both read as
  // enabled.
  ASSERT_EQ(d.dependencies.size(), 4U);
  EXPECT_TRUE(d.dependencies[0].enabled);
  EXPECT_FALSE(d.dependencies[1].enabled);
  EXPECT_TRUE(d.dependencies[2].enabled);
  EXPECT_EQ(d.dependencies[3].name, "");
  // Year 1 is Go's zero time, meaning never set, so it becomes an absent value instead of a date.
  EXPECT_FALSE(d.first_deployed);
  EXPECT_EQ(d.last_deployed, "2024-01-01T00:00:00Z");
  EXPECT_GT(d.age_seconds, 0);
  EXPECT_TRUE(d.manifest_redacted);
  EXPECT_EQ(d.manifest.find("hunter2"), std::string::npos);
  ASSERT_EQ(d.resources.size(), 2U);  // the Secret, then the hook that has a kind
  EXPECT_EQ(d.resources[0].name, "creds");
  EXPECT_EQ(d.resources[1].source, "app/templates/job.yaml");
  EXPECT_TRUE(d.resources[1].is_hook);
  // The kindless hook is still listed among the hooks, although it was left out of the resources
  // above.
  ASSERT_EQ(d.hooks.size(), 2U);
  // The weight is stored as the string "5" and converted to a number.
  EXPECT_EQ(d.hooks[0].weight, 5);
  EXPECT_EQ(d.hooks[0].last_run_started, "2024-01-01T00:00:00Z");
  EXPECT_FALSE(d.hooks[0].last_run_completed);
  EXPECT_TRUE(d.has_user_values);
  EXPECT_EQ(Json::parse(d.computed_values), Json::parse(R"({"image":{"tag":"b"},"replicas":1})"));
  EXPECT_EQ(Json::parse(d.user_values), Json::parse(R"({"image":{"tag":"b"}})"));

  auto shown = build_detail(release, "shop", StorageKind::secret, 4, true);
  EXPECT_FALSE(shown.manifest_redacted);
  EXPECT_EQ(shown.manifest, release["manifest"].get<std::string>());

  // An empty config object counts as no user values, and missing parts fall back to {} or 0
  // instead of failing.
  auto bare = build_detail(Json::parse(R"({"config":{}})"), "ns", StorageKind::secret, 1, false);
  EXPECT_FALSE(bare.has_user_values);
  EXPECT_EQ(bare.default_values, "{}");
  EXPECT_EQ(bare.user_values, "{}");
  EXPECT_FALSE(bare.last_deployed);
  EXPECT_EQ(bare.age_seconds, 0);
  auto null_config = build_detail(Json::parse(R"({"config":null,"chart":{"values":{"a":1}}})"),
                                  "ns", StorageKind::secret, 1, false);
  EXPECT_FALSE(null_config.has_user_values);
  // The chart default a is not shown here: this is merge_values returning null for a null config.
  EXPECT_EQ(null_config.computed_values, "null");
}

// Times outside the nanosecond clock (1677 to 2262) are pinned to its ends rather than wrapped.
TEST(HelmTimes, FarDatesDoNotWrap_Issue19) {
  using Clock = std::chrono::system_clock;
  EXPECT_EQ(kube::parse_rfc3339("2300-01-01T00:00:00Z"), Clock::time_point::max());
  EXPECT_EQ(kube::parse_rfc3339("9999-12-31T23:59:59.999999999Z"), Clock::time_point::max());
  // The offset makes this one hour earlier in UTC, still far below the clock's lower end.
  EXPECT_EQ(kube::parse_rfc3339("1000-01-01T00:00:00+01:00"), Clock::time_point::min());
  EXPECT_EQ(seconds_since_rfc3339("2300-01-01T00:00:00Z"), 0);
  // The date is pinned to 1677, about 9.22 billion seconds before 1970, so the age exceeds nine
  // billion. That span up to today no longer fits in 64 bits of nanoseconds, so the subtraction
  // has to use a coarser unit.
  EXPECT_GT(seconds_since_rfc3339("1500-01-01T00:00:00Z"), std::int64_t{9'000'000'000});
  // Inside the range nothing changes.
  auto t = kube::parse_rfc3339("2262-01-01T00:00:00.5Z");
  ASSERT_TRUE(t);
  EXPECT_LT(*t, Clock::time_point::max());
}

}  // namespace
}  // namespace nebrix
