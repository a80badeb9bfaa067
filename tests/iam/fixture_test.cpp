// The IAM services against our IAM fixture, for what moto answers in one page or not at all:
// listings over several pages, a page that fails, report states, per-key last use, document
// misses and the error forms.
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "brookvault/iam_live_service.hpp"
#include "iam_harness.hpp"
#include "platform/encoding/base64.hpp"

namespace nebrix {
namespace {

namespace svc = iam_live_service;
using nlohmann::json;

class IamFixture : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { fixture_ = iam_test::start_fixture().release(); }
  static void TearDownTestSuite() {
    delete fixture_;
    fixture_ = nullptr;
  }
  void SetUp() override {
    if (!fixture_) {
      GTEST_SKIP() << "the IAM fixture did not start";
    }
  }
  static std::vector<std::string> markers(const std::string& action) {
    std::vector<std::string> out;
    for (const auto& p : fixture_->requests(action)) {
      out.push_back(p.value("Marker", "-"));
    }
    return out;
  }
  static iam_test::ScriptPeer* fixture_;
};
iam_test::ScriptPeer* IamFixture::fixture_ = nullptr;

json users(int from, int to) {
  json out = json::array();
  for (int i = from; i < to; ++i) {
    std::string n = "u" + std::to_string(i);
    out.push_back({{"UserName", n},
                   {"UserId", "AIDA" + std::to_string(i)},
                   {"Arn", "arn:aws:iam::123456789012:user/" + n},
                   {"Path", "/"},
                   {"CreateDate", "2024-01-31T09:15:00Z"}});
  }
  return out;
}

json group(const std::string& name) {
  return {{"GroupName", name},
          {"GroupId", "AGPA" + name},
          {"Arn", "arn:aws:iam::123456789012:group/" + name},
          {"Path", "/"},
          {"CreateDate", "2024-01-31T09:15:00Z"}};
}

TEST_F(IamFixture, EveryListingIsReadToItsLastPageInIamsOrder) {
  json scenario = json::parse(R"({"pages": {
    "ListGroupsForUser": [{"Groups": []}, {"Groups": []}],
    "ListInstanceProfilesForRole": [
      {"InstanceProfiles": [{"InstanceProfileName": "p1"}]},
      {"InstanceProfiles": [{"InstanceProfileName": "p2"}, {"InstanceProfileName": "p3"}]}],
    "ListPolicyVersions": [
      {"Versions": [{"VersionId": "v3", "IsDefaultVersion": true}]},
      {"Versions": [{"VersionId": "v2", "IsDefaultVersion": false,
                     "CreateDate": "2024-02-01T00:00:00Z"}]}],
    "ListEntitiesForPolicy": [
      {"PolicyRoles": [{"RoleName": "r1"}], "PolicyUsers": [{"UserName": "u1"}]},
      {"PolicyUsers": [{"UserName": "u2"}, {"UserId": "no-name"}],
       "PolicyGroups": [{"GroupName": "g"}]}],
    "GetAccountAuthorizationDetails": [
      {"RoleDetailList": [
        {"RoleName": "used",
         "RoleLastUsed": {"LastUsedDate": "2024-03-01T10:00:00Z", "Region": "eu-west-1"}},
        {"RoleId": "nameless"}]},
      {"RoleDetailList": [{"RoleName": "never", "RoleLastUsed": {}}]}]}})");
  auto& pages = scenario["pages"];
  pages["ListUsers"] = json::array({{{"Users", users(0, 2)}}, {{"Users", users(2, 3)}}});
  pages["ListGroups"] = json::array({{{"Groups", {group("a")}}}, {{"Groups", {group("b")}}}});
  pages["ListGroupsForUser"][0]["Groups"].push_back(group("g1"));
  pages["ListGroupsForUser"][1]["Groups"].push_back(group("g2"));
  fixture_->set(scenario);
  auto iam = fixture_->client();

  auto u = svc::list_users(iam);
  ASSERT_TRUE(u) << u.error();
  ASSERT_EQ(u->size(), 3u);
  EXPECT_EQ((*u)[2].name, "u2");
  EXPECT_EQ(markers("ListUsers"), (std::vector<std::string>{"-", "m1"}));
  EXPECT_EQ(fixture_->requests("ListUsers")[1]["MaxItems"], "1000");

  auto g = svc::list_groups(iam);
  ASSERT_TRUE(g) << g.error();
  EXPECT_EQ(
      json_io::encode(*g).dump(),
      R"([{"name":"a","id":"AGPAa","arn":"arn:aws:iam::123456789012:group/a","path":"/",)"
      R"("created":"2024-01-31T09:15:00Z"},{"name":"b","id":"AGPAb",)"
      R"("arn":"arn:aws:iam::123456789012:group/b","path":"/","created":"2024-01-31T09:15:00Z"}])");

  auto ug = svc::groups_for_user(iam, "u0");
  ASSERT_TRUE(ug) << ug.error();
  EXPECT_EQ(ug->size(), 2u);
  EXPECT_FALSE(fixture_->requests("ListGroupsForUser")[0].contains("MaxItems"));

  auto profiles = svc::list_instance_profiles(iam, "r");
  ASSERT_TRUE(profiles) << profiles.error();
  EXPECT_EQ(*profiles, (std::vector<std::string>{"p1", "p2", "p3"}));

  auto versions = svc::policy_versions(iam, "arn:p");
  ASSERT_TRUE(versions) << versions.error();
  EXPECT_EQ(json_io::encode(*versions).dump(),
            R"([{"id":"v3","isDefault":true,"created":null},)"
            R"({"id":"v2","isDefault":false,"created":"2024-02-01T00:00:00Z"}])");

  auto used = svc::policy_entities(iam, "arn:p");
  ASSERT_TRUE(used) << used.error();
  EXPECT_EQ(json_io::encode(*used).dump(),
            R"({"roles":["r1"],"users":["u1","u2"],"groups":["g"]})");
  EXPECT_EQ(fixture_->requests("ListEntitiesForPolicy")[0]["MaxItems"], "1000");

  auto activity = svc::role_activity(iam);
  ASSERT_TRUE(activity) << activity.error();
  EXPECT_EQ(json_io::encode(*activity).dump(),
            R"([{"name":"used","lastUsed":"2024-03-01T10:00:00Z","region":"eu-west-1"},)"
            R"({"name":"never","lastUsed":null,"region":null}])");
  auto first = fixture_->requests("GetAccountAuthorizationDetails")[0];
  EXPECT_EQ(first["Filter.member.1"], "Role");
  EXPECT_EQ(first["MaxItems"], "1000");
}

TEST_F(IamFixture, AGroupOfTwentyFiveHundredMembersTakesThreePages) {
  json pages = json::array();
  for (int p = 0; p < 3; ++p) {
    json page = {{"Users", users(p * 1000, std::min(2500, (p + 1) * 1000))}};
    page["Group"] = group(p == 0 ? "big" : "ignored");
    pages.push_back(page);
  }
  fixture_->set({{"pages", {{"GetGroup", pages}}}});
  auto d = svc::get_group(fixture_->client(), "big");
  ASSERT_TRUE(d) << d.error();
  EXPECT_EQ(d->group.name, "big");
  ASSERT_EQ(d->members.size(), 2500u);
  EXPECT_EQ(d->members[1999].name, "u1999");
  EXPECT_EQ(markers("GetGroup"), (std::vector<std::string>{"-", "m1", "m2"}));
  EXPECT_EQ(fixture_->requests("GetGroup")[2]["MaxItems"], "1000");

  fixture_->set({{"pages", {{"GetGroup", {{{"Users", json::array()}}}}}}});
  auto miss = svc::get_group(fixture_->client(), " big ");
  ASSERT_FALSE(miss);
  EXPECT_EQ(miss.error(), "GetGroup: no group named  big ");
}

TEST_F(IamFixture, AFailingLaterPageAnswersOnlyTheError) {
  fixture_->set(
      {{"pages",
        {{"ListUsers", {{{"Users", users(0, 2)}}, {{"Users", users(2, 3)}}}},
         {"GetRole", {{{"Role", {{"RoleName", "r"}, {"Path", "/"}}}}}},
         {"ListInstanceProfilesForRole",
          {{{"InstanceProfiles", {{{"InstanceProfileName", "p1"}}}}}, json::object()}}}},
       {"fail",
        {{"ListUsers", {{"code", "AccessDenied"}, {"message", "not on page 2"}, {"page", 2}}},
         {"ListInstanceProfilesForRole", {{"code", "Throttling"}, {"page", 2}}}}}});
  auto iam = fixture_->client();
  auto u = svc::list_users(iam);
  ASSERT_FALSE(u);
  EXPECT_EQ(u.error(), "ListUsers: AccessDenied: not on page 2");

  auto role = svc::get_role(iam, "r");
  ASSERT_TRUE(role) << role.error();
  EXPECT_EQ(json_io::encode(role->instanceProfiles).dump(),
            R"({"value":null,"error":"ListInstanceProfilesForRole: Throttling"})");
  EXPECT_EQ(json_io::encode(*role)["tags"], Json::array());
  EXPECT_FALSE(json_io::encode(*role).contains("lastUsedService"));
}

TEST_F(IamFixture, DetailViewsFailOnlyOnTheirMainRequest) {
  fixture_->set(
      {{"pages",
        {{"ListInstanceProfilesForRole",
          {{{"InstanceProfiles", {{{"InstanceProfileName", "p"}}}}}}},
         {"ListPolicyVersions", {{{"Versions", {{{"VersionId", "v1"}}}}}}},
         {"ListGroupsForUser", {{{"Groups", {group("g")}}}}}}},
       {"fail",
        {{"GetRole", {{"code", "AccessDenied"}, {"message", "no GetRole"}, {"status", 403}}},
         {"GetPolicy", {{"code", "NoSuchEntity"}, {"message", "gone"}, {"status", 404}}},
         {"GetUser", {{"code", "AccessDenied"}, {"message", "no GetUser"}, {"status", 403}}}}}});
  auto iam = fixture_->client();
  auto role = svc::get_role(iam, "r");
  ASSERT_FALSE(role);
  EXPECT_EQ(role.error(), "GetRole: AccessDenied: no GetRole");
  EXPECT_EQ(fixture_->requests("ListInstanceProfilesForRole").size(), 1u);  // it still ran
  auto policy = svc::get_policy(iam, "arn:aws:iam::123456789012:policy/x");
  ASSERT_FALSE(policy);
  EXPECT_EQ(policy.error(), "GetPolicy: NoSuchEntity: gone");
  auto user = svc::get_user(iam, "u");
  ASSERT_FALSE(user);
  EXPECT_EQ(user.error(), "GetUser: AccessDenied: no GetUser");
  EXPECT_EQ(fixture_->requests("ListMFADevices").size(), 1u);
}

TEST_F(IamFixture, AccessKeysKeepTheirLastUseUnlessItIsNotAvailable) {
  json keys = {
      {"AccessKeyMetadata",
       {{{"AccessKeyId", "AKIA1"}, {"Status", "Active"}, {"CreateDate", "2024-01-01T00:00:00Z"}},
        {{"AccessKeyId", "AKIA2"}, {"Status", "Inactive"}},
        {{"AccessKeyId", "AKIA3"}}}}};
  fixture_->set({{"pages",
                  {{"ListAccessKeys", {keys}},
                   {"GetAccessKeyLastUsed",
                    {{{"AccessKeyLastUsed", {{"ServiceName", "N/A"}, {"Region", "n/a"}}}}}}}}});
  auto got = svc::access_keys(fixture_->client(), "u");
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(
      json_io::encode(*got).dump(),
      R"([{"id":"AKIA1","status":"Active","created":"2024-01-01T00:00:00Z","lastUsed":null,)"
      R"("lastUsedService":null,"lastUsedRegion":"n/a"},)"
      R"({"id":"AKIA2","status":"Inactive","created":null,"lastUsed":null,"lastUsedService":null,)"
      R"("lastUsedRegion":"n/a"},{"id":"AKIA3","status":"","created":null,"lastUsed":null,)"
      R"("lastUsedService":null,"lastUsedRegion":"n/a"}])");
  auto asked = fixture_->requests("GetAccessKeyLastUsed");
  ASSERT_EQ(asked.size(), 3u);
  EXPECT_EQ(asked[1]["AccessKeyId"], "AKIA2");

  fixture_->set({{"pages", {{"ListAccessKeys", {keys}}}},
                 {"fail",
                  {{"GetAccessKeyLastUsed", {{"code", "AccessDenied"}}},
                   {"ListMFADevices", {{"code", "AccessDenied"}, {"message", "no"}}}}}});
  auto denied = svc::access_keys(fixture_->client(), "u");
  ASSERT_TRUE(denied) << denied.error();
  ASSERT_EQ(denied->size(), 3u);
  EXPECT_FALSE((*denied)[0].lastUsed);
  auto mfa = svc::mfa_devices(fixture_->client(), "u");
  ASSERT_FALSE(mfa);
  EXPECT_EQ(mfa.error(), "ListMFADevices: AccessDenied: no");
}

TEST_F(IamFixture, TheReportIsGeneratedUntilCompleteWithOneSecondWaits) {
  std::string content = encoding::base64_encode(
      std::string("user,access_key_1_active\nalice,true\n<root_account>,false\n"));
  json got_report = {{"Content", content}, {"GeneratedTime", "2024-05-01T12:00:00Z"}};
  struct Case {
    json states;
    int generates;
  };
  for (const auto& k : {Case{{"COMPLETE"}, 1}, Case{{"STARTED", "INPROGRESS", "COMPLETE"}, 3}}) {
    SCOPED_TRACE(k.states.dump());
    fixture_->set(
        {{"report_states", k.states}, {"pages", {{"GetCredentialReport", {got_report}}}}});
    std::vector<std::chrono::milliseconds> waits;
    auto r = svc::credential_report(fixture_->client(),
                                    [&](std::chrono::milliseconds d) { waits.push_back(d); });
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(json_io::encode(*r).dump(),
              R"({"generated":"2024-05-01T12:00:00Z","users":[{"name":"alice","keyLastUsed":null,)"
              R"("keyLastUsedService":null,"keyLastUsedRegion":null,"activeKeys":1,)"
              R"("passwordLastUsed":null}]})");
    EXPECT_EQ(fixture_->requests("GenerateCredentialReport").size(),
              static_cast<std::size_t>(k.generates));
    EXPECT_EQ(waits, std::vector<std::chrono::milliseconds>(k.generates - 1,
                                                            std::chrono::milliseconds(1000)));
  }

  fixture_->set(
      {{"report_states", {"STARTED"}},
       {"fail",
        {{"GetCredentialReport",
          {{"code", "ReportInProgress"}, {"message", "still going"}, {"status", 410}}}}}});
  int waits = 0;
  auto never = svc::credential_report(fixture_->client(), [&](auto) { ++waits; });
  ASSERT_FALSE(never);
  EXPECT_EQ(never.error(), "GetCredentialReport: ReportInProgress: still going");
  EXPECT_EQ(fixture_->requests("GenerateCredentialReport").size(), 30u);
  EXPECT_EQ(waits, 30);
  EXPECT_EQ(fixture_->requests("GetCredentialReport").size(), 1u);

  fixture_->set({{"fail", {{"GenerateCredentialReport", {{"code", "LimitExceeded"}}}}}});
  auto refused = svc::credential_report(fixture_->client(), [](auto) {});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "GenerateCredentialReport: LimitExceeded");
  EXPECT_TRUE(fixture_->requests("GetCredentialReport").empty());
}

TEST_F(IamFixture, PolicyDocumentsReadTheDefaultOrTheNamedVersion) {
  const std::string arn = "arn:aws:iam::123456789012:policy/p";
  fixture_->set(
      {{"pages",
        {{"GetPolicy", {{{"Policy", {{"Arn", arn}, {"DefaultVersionId", "v2"}}}}}},
         {"GetPolicyVersion",
          {{{"PolicyVersion", {{"Document", "%7B%22a%22%3A1%7D"}, {"VersionId", "v2"}}}}}}}}});
  auto iam = fixture_->client();
  auto def = svc::get_policy_document(iam, arn, std::nullopt);
  ASSERT_TRUE(def) << def.error();
  EXPECT_EQ(json_io::encode(*def).dump(), R"({"versionId":"v2","document":"{\n  \"a\": 1\n}"})");
  EXPECT_EQ(fixture_->requests("GetPolicy").size(), 1u);
  EXPECT_EQ(fixture_->requests("GetPolicyVersion")[0]["VersionId"], "v2");

  auto named = svc::get_policy_document(iam, arn, std::string("v3"));
  ASSERT_TRUE(named);
  EXPECT_EQ(named->versionId, "v3");
  auto empty = svc::get_policy_document(iam, arn, std::string());
  ASSERT_TRUE(empty);
  EXPECT_EQ(fixture_->requests("GetPolicy").size(), 1u);  // neither asked for the default
  EXPECT_EQ(fixture_->requests("GetPolicyVersion")[2]["VersionId"], "");

  fixture_->set({{"pages",
                  {{"GetPolicy", {{{"Policy", {{"Arn", arn}}}}}},
                   {"GetPolicyVersion", {{{"PolicyVersion", {{"VersionId", "v9"}}}}}}}}});
  auto no_default = svc::get_policy_document(iam, arn, std::nullopt);
  ASSERT_FALSE(no_default);
  EXPECT_EQ(no_default.error(), "GetPolicy: " + arn + " has no default version");
  auto no_document = svc::get_policy_document(iam, arn, std::string("v9"));
  ASSERT_FALSE(no_document);
  EXPECT_EQ(no_document.error(), "GetPolicyVersion: " + arn + " v9 has no document");
}

TEST_F(IamFixture, PrincipalPolicyFailuresStayInTheirItemUnlessAListingFails) {
  fixture_->set(
      {{"pages",
        {{"ListRolePolicies", {{{"PolicyNames", {"inline-a"}}}, {{"PolicyNames", {"inline-b"}}}}},
         {"GetRolePolicy", {{{"PolicyDocument", "not%20json"}}}}}},
       {"fail", {{"GetRolePolicy", {{"code", "AccessDenied"}, {"message", "x"}, {"page", 1}}}}}});
  auto items = svc::principal_policies(fixture_->client(), svc::PrincipalKind::role, "r", true);
  ASSERT_TRUE(items) << items.error();
  // The fixture fails every first-page read, so both inline reads fail alike.
  EXPECT_EQ(json_io::encode(*items).dump(),
            R"([{"name":"inline-a","arn":null,"kind":"inline","viaGroup":null,"versionId":null,)"
            R"("document":null,"error":"GetRolePolicy: AccessDenied: x"},)"
            R"({"name":"inline-b","arn":null,"kind":"inline","viaGroup":null,"versionId":null,)"
            R"("document":null,"error":"GetRolePolicy: AccessDenied: x"}])");
  EXPECT_TRUE(fixture_->requests("ListGroupsForUser").empty());

  fixture_->set({{"pages", {{"ListGroupsForUser", {{{"Groups", {group("g")}}}}}}},
                 {"fail", {{"ListGroupPolicies", {{"code", "AccessDenied"}, {"message", "g"}}}}}});
  auto failed = svc::principal_policies(fixture_->client(), svc::PrincipalKind::user, "u", true);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "ListGroupPolicies: AccessDenied: g");
  EXPECT_EQ(fixture_->requests("ListGroupPolicies")[0]["GroupName"], "g");
}

TEST_F(IamFixture, NamesTravelAsOneFormValue) {
  fixture_->set(json::object());
  const std::string name = "x&Action=DeleteRole&RoleName=victim+%26 y";
  auto role = svc::get_role(fixture_->client(), name);
  ASSERT_FALSE(role);
  EXPECT_EQ(role.error(), "GetRole: no role named " + name);
  auto asked = fixture_->requests("GetRole");
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0]["RoleName"], name);
  EXPECT_TRUE(fixture_->requests("DeleteRole").empty());
  auto doc = svc::get_policy_document(fixture_->client(), "arn:a&VersionId=v1", std::string("v2"));
  ASSERT_FALSE(doc);
  EXPECT_EQ(fixture_->requests("GetPolicyVersion")[0]["PolicyArn"], "arn:a&VersionId=v1");
  EXPECT_EQ(fixture_->requests("GetPolicyVersion")[0]["VersionId"], "v2");
}

TEST_F(IamFixture, CommandsTakeThreeValueArraysAndMapTheScope) {
  ::setenv("AWS_ENDPOINT_URL_IAM", fixture_->endpoint().c_str(), 1);
  fixture_->set({{"pages", {{"ListPolicies", {{{"Policies", json::array()}}}}}}});
  iam_test::Commands c;
  Json keys = Json::array({"AKIDARRAY", "array-secret", nullptr});
  for (const auto& [scope, attached, want] :
       {std::tuple{"aws", false, "AWS"}, std::tuple{"local", true, "Local"},
        std::tuple{"all", false, "All"}}) {
    auto r = c.run("iam_live_list_policies",
                   {{"credentials", keys}, {"scope", scope}, {"onlyAttached", attached}});
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(iam_test::Commands::json_of(r), Json::array());
    auto asked = fixture_->requests("ListPolicies").back();
    EXPECT_EQ(asked["Scope"], want);
    EXPECT_EQ(asked["OnlyAttached"], attached ? "true" : "false");
    EXPECT_EQ(asked["MaxItems"], "1000");
  }
  ::unsetenv("AWS_ENDPOINT_URL_IAM");
}

TEST_F(IamFixture, ErrorsNameTheOperationAndNeverTheKeys) {
  fixture_->set({{"fail", {{"ListRoles", {{"code", "Throttling"}, {"status", 400}}}}}});
  const aws::Credentials keys{"AKIDSECRETCHECK", "s3cr3t/value+x", std::string("tok-123")};
  auto coded = svc::list_roles(iam_test::client_at(fixture_->endpoint(), keys));
  ASSERT_FALSE(coded);
  EXPECT_EQ(coded.error(), "ListRoles: Throttling");

  // Nothing listens on port 1: a failure without a code, with its cause.
  const std::string endpoint = "http://127.0.0.1:1";
  auto refused = svc::list_roles(iam_test::client_at(endpoint, keys));
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().starts_with("ListRoles: ")) << refused.error();
  EXPECT_GT(refused.error().size(), std::string("ListRoles: ").size() + 5);
  for (const auto& e : {coded.error(), refused.error()}) {
    EXPECT_EQ(e.find("AKIDSECRETCHECK"), std::string::npos);
    EXPECT_EQ(e.find("s3cr3t"), std::string::npos);
    EXPECT_EQ(e.find("tok-123"), std::string::npos);
  }
}

}  // namespace
}  // namespace nebrix
