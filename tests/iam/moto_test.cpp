// The IAM browser against moto: accounts seeded through moto's own IAM API, every command checked
// against what moto holds; one suite with moto's signature checking turned on after seeding, and
// one behind a counting proxy for the principal-policy fetches.
#include <algorithm>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "brookvault/iam_live_service.hpp"
#include "brookvault/iam_role_service.hpp"
#include "iam_harness.hpp"
#include "platform/aws/xml.hpp"

namespace nebrix {
namespace {

namespace svc = iam_live_service;
using iam_test::Commands;

// Account number used in every ARN these tests build. ARNs that moto makes itself, such as a
// role's, are compared with it too, so it has to be the account moto works under.
const std::string account = "123456789012";
const std::string version = "2010-05-08";

std::string policy_arn(const std::string& name) {
  return "arn:aws:iam::" + account + ":policy/" + name;
}

// The action is pasted between JSON quotes unescaped, so callers pass plain text such as
// s3:GetObject. The result has no spaces or line breaks, which lets tests compare a stored
// document with pretty_json of the same call.
std::string allow(const std::string& action) {
  return R"({"Version":"2012-10-17","Statement":[{"Effect":"Allow","Action":")" + action +
         R"(","Resource":"*"}]})";
}

// The principal goes in as raw JSON, not as a string, so the caller supplies a complete value, for
// example an object with a Service key.
std::string trust(const std::string& principal) {
  return R"({"Version":"2012-10-17","Statement":[{"Effect":"Allow","Principal":)" + principal +
         R"(,"Action":"sts:AssumeRole"}]})";
}

// One set-up call; fails the test when moto refuses it.
pugi::xml_document seed(const aws::Client& iam, std::string_view action,
                        const aws::QueryParams& p = {}) {
  // A refusal is recorded without stopping the seeding. The caller then gets an empty document, so
  // values read from it afterwards are missing and later steps may fail as well; the first
  // reported action is the one to look at.
  auto doc = iam.query(action, version, p);
  EXPECT_TRUE(doc) << action << ": " << (doc ? "" : aws::sdk_err(doc.error()));
  return doc ? std::move(*doc) : pugi::xml_document{};
}

// The account of the unchecked suites: roles (one service-linked, one with a boundary, tags and
// two instance profiles), users with keys and an MFA device, groups, a local policy with three
// versions, inline policies and attachments.
void seed_account(const aws::Client& iam) {
  // CreatePolicy stores this document as version v1 and makes it the default. The two calls after
  // it add v2 and v3 in that order, and the tests name those numbers, so the order matters.
  seed(iam, "CreatePolicy",
       aws::QueryParams()
           .set("PolicyName", "app-policy")
           .set("PolicyDocument", allow("s3:GetObject"))
           .set("Description", "app access"));
  seed(iam, "CreatePolicyVersion",
       aws::QueryParams()
           .set("PolicyArn", policy_arn("app-policy"))
           .set("PolicyDocument", allow("s3:ListBucket")));
  // SetAsDefault moves the default from v1 to v3, while v2 never becomes the default. A reader
  // that assumed the first version was current would return s3:GetObject instead of s3:PutObject.
  seed(iam, "CreatePolicyVersion",
       aws::QueryParams()
           .set("PolicyArn", policy_arn("app-policy"))
           .set("PolicyDocument", allow("s3:PutObject"))
           .set("SetAsDefault", "true"));
  // This policy serves purely as a permissions boundary and the next one is attached to nothing.
  // Both are there so that a listing limited to attached policies has something to leave out.
  seed(iam, "CreatePolicy",
       aws::QueryParams().set("PolicyName", "boundary").set("PolicyDocument", allow("*")));
  seed(iam, "CreatePolicy",
       aws::QueryParams().set("PolicyName", "unused").set("PolicyDocument", allow("ec2:*")));

  // The path, not the role name, is what the service-linked flag is derived from; records_test.cpp
  // checks that rule by itself with several paths.
  seed(iam, "CreateRole",
       aws::QueryParams()
           .set("RoleName", "AWSServiceRoleForTest")
           .set("Path", "/aws-service-role/test.amazonaws.com/")
           .set("AssumeRolePolicyDocument", trust(R"({"Service":"test.amazonaws.com"})")));
  // The trust document names Service before AWS on purpose, since the list test expects the
  // entities back with AWS first. The boundary ARN refers to the policy created above, so that
  // call has to come earlier.
  seed(iam, "CreateRole",
       aws::QueryParams()
           .set("RoleName", "app-role")
           .set("Description", "the app")
           .set("MaxSessionDuration", "7200")
           .set("PermissionsBoundary", policy_arn("boundary"))
           .set("AssumeRolePolicyDocument",
                trust(R"({"Service":"ec2.amazonaws.com","AWS":"arn:aws:iam::)" + account +
                      R"(:root"})"))
           .set("Tags.member.1.Key", "team")
           .set("Tags.member.1.Value", "core"));
  // Two profiles for one role show that the detail view returns a list and not just the first
  // match.
  for (const auto* profile : {"app-profile-1", "app-profile-2"}) {
    seed(iam, "CreateInstanceProfile", aws::QueryParams().set("InstanceProfileName", profile));
    seed(iam, "AddRoleToInstanceProfile",
         aws::QueryParams().set("InstanceProfileName", profile).set("RoleName", "app-role"));
  }
  seed(iam, "AttachRolePolicy",
       aws::QueryParams().set("RoleName", "app-role").set("PolicyArn", policy_arn("app-policy")));
  seed(iam, "PutRolePolicy",
       aws::QueryParams()
           .set("RoleName", "app-role")
           .set("PolicyName", "role-inline")
           .set("PolicyDocument", allow("sqs:*")));

  // devs receives a member, a managed policy and an inline one, while ops stays bare apart from
  // its path. The group tests use ops for the empty results.
  seed(iam, "CreateGroup", aws::QueryParams().set("GroupName", "devs"));
  seed(iam, "CreateGroup", aws::QueryParams().set("GroupName", "ops").set("Path", "/ops/"));
  seed(iam, "AttachGroupPolicy",
       aws::QueryParams().set("GroupName", "devs").set("PolicyArn", policy_arn("app-policy")));
  seed(iam, "PutGroupPolicy",
       aws::QueryParams()
           .set("GroupName", "devs")
           .set("PolicyName", "group-inline")
           .set("PolicyDocument", allow("logs:*")));

  // The tag value is deliberately empty: the user detail must give it back as an empty string and
  // not as null or a dropped tag.
  seed(iam, "CreateUser",
       aws::QueryParams()
           .set("UserName", "alice")
           .set("Tags.member.1.Key", "owner")
           .set("Tags.member.1.Value", ""));
  // bob gets no group, key, device or policy, so his detail view exercises the empty form of each
  // part.
  seed(iam, "CreateUser", aws::QueryParams().set("UserName", "bob").set("Path", "/people/"));
  seed(iam, "AddUserToGroup", aws::QueryParams().set("GroupName", "devs").set("UserName", "alice"));
  seed(iam, "CreateAccessKey", aws::QueryParams().set("UserName", "alice"));
  // The response is kept because moto generates the key id, and the status update that follows
  // needs it. Alice ends up with one active and one inactive key: her detail lists two, the
  // credential report counts one.
  auto second = seed(iam, "CreateAccessKey", aws::QueryParams().set("UserName", "alice"));
  seed(iam, "UpdateAccessKey",
       aws::QueryParams()
           .set("UserName", "alice")
           .set("AccessKeyId",
                aws::xml::text_or_empty(second.document_element(),
                                        "CreateAccessKeyResult/AccessKey/AccessKeyId"))
           .set("Status", "Inactive"));
  // Creating the device does not tie it to a user. The serial number from this response is passed
  // to EnableMFADevice, which assigns the device to alice and so makes it appear among her
  // devices.
  auto mfa = seed(iam, "CreateVirtualMFADevice",
                  aws::QueryParams().set("VirtualMFADeviceName", "alice-phone"));
  seed(iam, "EnableMFADevice",
       aws::QueryParams()
           .set("UserName", "alice")
           .set("SerialNumber", aws::xml::text_or_empty(
                                    mfa.document_element(),
                                    "CreateVirtualMFADeviceResult/VirtualMFADevice/SerialNumber"))
           .set("AuthenticationCode1", "123456")
           .set("AuthenticationCode2", "654321"));
  // Third attachment of app-policy, after the role and the group. The policy list expects an
  // attachment count of 3, so adding or removing one here means changing that number as well.
  seed(iam, "AttachUserPolicy",
       aws::QueryParams().set("UserName", "alice").set("PolicyArn", policy_arn("app-policy")));
  seed(iam, "PutUserPolicy",
       aws::QueryParams()
           .set("UserName", "alice")
           .set("PolicyName", "user-inline")
           .set("PolicyDocument", allow("dynamodb:*")));
}

// Made-up keys that belong to no user in moto. They work in this suite because its set-up never
// turns signature checking on.
const Json moto_keys = {{"access_key_id", "AKIDMOTOIAM"}, {"secret_access_key", "moto-secret"}};

// All tests of this fixture share one server and one seeded account, and they only read from it. A
// test that created or deleted something would change the counts the others expect, depending on
// the order they run in.
class IamMoto : public ::testing::Test {
 protected:
  // Runs once before the first test. When moto is missing or does not start, moto_ stays null and
  // SetUp skips each test instead of failing it. The endpoint variable is set because the commands
  // receive credentials but no endpoint; it is what directs them to moto.
  static void SetUpTestSuite() {
    if (!test_peers::moto_available()) {
      return;
    }
    // Ownership passes from the smart pointer to the static raw pointer, and TearDownTestSuite
    // deletes it. If start gave back nothing, release yields null.
    moto_ = test_peers::MotoServer::start().release();
    if (moto_) {
      seed_account(iam());
      ::setenv("AWS_ENDPOINT_URL", moto_->endpoint().c_str(), 1);
    }
  }
  // The variable is process-wide, so it is removed before the server goes; otherwise later suites
  // in the same binary would be sent to an endpoint that no longer answers. Deleting a null moto_
  // does nothing, so a skipped suite ends here normally too.
  static void TearDownTestSuite() {
    ::unsetenv("AWS_ENDPOINT_URL");
    delete moto_;
    moto_ = nullptr;
  }
  void SetUp() override {
    if (!moto_) {
      GTEST_SKIP() << "moto is not available";
    }
  }
  // Direct client that does not depend on the environment variable, which is why seeding can run
  // before it is set. It dereferences moto_, so it may be called only once the server has started.
  static aws::Client iam() { return iam_test::client_at(moto_->endpoint()); }
  // Runs a command that is expected to succeed. args is a copy, so adding the credentials leaves
  // the caller's object alone. On an error the test is marked failed and a null value is returned;
  // tests that expect an error call commands_.run themselves.
  Json ok(const std::string& command, Json args) {
    args["credentials"] = moto_keys;
    auto r = commands_.run(command, args);
    EXPECT_TRUE(r) << command << ": " << (r ? "" : r.error());
    return r ? Commands::json_of(r) : Json();
  }
  // Finds an item by its name field so that the checks do not depend on the order of the listing.
  // When nothing matches, the whole list is printed with the failure.
  static Json by_name(const Json& list, const std::string& name) {
    for (const auto& item : list) {
      if (item["name"] == name) {
        return item;
      }
    }
    ADD_FAILURE() << name << " not in " << list.dump();
    return Json();
  }

  static test_peers::MotoServer* moto_;
  Commands commands_;
};
test_peers::MotoServer* IamMoto::moto_ = nullptr;

// Covers the four list commands against the seed. Sizes are asserted before items are looked up,
// so an extra or missing entry shows up as a count and not as a confusing field mismatch.
TEST_F(IamMoto, ListsHoldEverySeededItemWithItsRecord) {
  auto roles = ok("iam_live_list_roles", Json::object());
  ASSERT_EQ(roles.size(), 2u);
  auto linked = by_name(roles, "AWSServiceRoleForTest");
  EXPECT_EQ(linked["serviceLinked"], true);
  EXPECT_EQ(linked["trustedEntities"],
            Json::parse(R"([{"kind":"Service","value":"test.amazonaws.com"}])"));
  auto app = by_name(roles, "app-role");
  EXPECT_EQ(app["serviceLinked"], false);
  EXPECT_EQ(app["description"], "the app");
  EXPECT_EQ(app["maxSessionDuration"], 7200);
  EXPECT_EQ(app["arn"], "arn:aws:iam::" + account + ":role/app-role");
  EXPECT_TRUE(app["created"].get<std::string>().ends_with("Z"));
  // AWS comes before Service although the seeded document has them the other way round: entities
  // follow the order of their keys, not the order of the text.
  EXPECT_EQ(app["trustedEntities"],
            Json::parse(R"([{"kind":"AWS","value":"arn:aws:iam::)" + account +
                        R"(:root"},{"kind":"Service","value":"ec2.amazonaws.com"}])"));
  EXPECT_TRUE(
      app["trustPolicy"].get<std::string>().starts_with("{\n  \"Version\": \"2012-10-17\""));
  // Collects the field names in iteration order, so the comparison fixes the order of the fields
  // as well as the set. Adding, renaming or moving a field of the role record has to be mirrored
  // here.
  std::vector<std::string> keys;
  for (const auto& [k, v] : app.items()) {
    keys.push_back(k);
  }
  EXPECT_EQ(keys, (std::vector<std::string>{"name", "id", "arn", "path", "created", "description",
                                            "maxSessionDuration", "trustPolicy", "trustedEntities",
                                            "serviceLinked"}));

  auto users = ok("iam_live_list_users", Json::object());
  ASSERT_EQ(users.size(), 2u);
  EXPECT_EQ(by_name(users, "bob")["path"], "/people/");
  // alice has no login password, and a missing date is expected as null, not as an empty string.
  EXPECT_EQ(by_name(users, "alice")["passwordLastUsed"], nullptr);

  auto groups = ok("iam_live_list_groups", Json::object());
  ASSERT_EQ(groups.size(), 2u);
  EXPECT_EQ(by_name(groups, "ops")["path"], "/ops/");

  // Three local policies were seeded: app-policy, boundary and unused. With onlyAttached set,
  // app-policy alone is left.
  auto local = ok("iam_live_list_policies", {{"scope", "local"}, {"onlyAttached", false}});
  ASSERT_EQ(local.size(), 3u);
  auto policy = by_name(local, "app-policy");
  EXPECT_EQ(policy["defaultVersionId"], "v3");
  EXPECT_EQ(policy["attachmentCount"], 3);
  EXPECT_EQ(policy["awsManaged"], false);
  EXPECT_EQ(policy["attachable"], true);
  auto attached = ok("iam_live_list_policies", {{"scope", "local"}, {"onlyAttached", true}});
  EXPECT_EQ(attached.size(), 1u);  // moto counts attachments, not boundaries
  EXPECT_EQ(ok("iam_live_list_policies", {{"scope", "aws"}, {"onlyAttached", false}}),
            Json::array());  // moto's server loads no AWS managed policies
}

// Reads the same lists in pages of one and in a single go, and requires identical results. The
// proxy's log then proves that several requests were really made, which the results alone could
// not show.
TEST_F(IamMoto, ListingsThatMotoPagesComeBackWhole) {
  // Through the counting proxy, so the pages moto answered can be seen.
  auto proxy = iam_test::ScriptPeer::start({"python3", NEBRIX_COUNTING_PROXY, moto_->endpoint()},
                                           "/_proxy/log");
  ASSERT_TRUE(proxy);
  // One item per page is the smallest size, so the two seeded roles already need two requests.
  // Both fields are set to 1 so that neither route to a page size lets a larger page through.
  svc::Paging one{.max_items = 1, .default_page = 1};
  auto paged_roles = svc::list_roles(proxy->client(), one);
  auto roles = svc::list_roles(iam());
  ASSERT_TRUE(paged_roles && roles);
  EXPECT_EQ(json_io::encode(*paged_roles), json_io::encode(*roles));
  // The first request must carry no Marker and the second must carry one, which shows that the
  // second continues the first instead of starting over. Logged parameters are strings, hence "1".
  auto role_pages = proxy->requests("ListRoles");
  ASSERT_EQ(role_pages.size(), 2u);
  EXPECT_FALSE(role_pages[0].contains("Marker"));
  EXPECT_TRUE(role_pages[1].contains("Marker"));
  EXPECT_EQ(role_pages[1]["MaxItems"], "1");

  auto paged = svc::list_policies(proxy->client(), svc::PolicyScope::all, false, one);
  auto whole = svc::list_policies(iam(), svc::PolicyScope::all, false);
  ASSERT_TRUE(paged && whole);
  EXPECT_EQ(paged->size(), 3u);
  EXPECT_EQ(json_io::encode(*paged), json_io::encode(*whole));
  // moto marks the page with the last policy as truncated too, so an empty page follows.
  auto policy_pages = proxy->requests("ListPolicies");
  // A lower bound and not an exact count: three policies at one per page need at least three
  // requests, and the trailing empty page may add another.
  EXPECT_GE(policy_pages.size(), 3u);
  EXPECT_EQ(policy_pages.back()["Scope"], "All");

  // devs has one attached and one inline policy, so both listings have to be read and joined to
  // reach 2. The paging argument must also arrive at the per-principal calls, which the logged
  // MaxItems confirms.
  auto refs = svc::attached_and_inline(proxy->client(), svc::PrincipalKind::group, "devs", one);
  ASSERT_TRUE(refs) << refs.error();
  EXPECT_EQ(refs->size(), 2u);
  EXPECT_EQ(proxy->requests("ListAttachedGroupPolicies")[0]["MaxItems"], "1");
}

// Checks the optional parts of a role twice, once on a role that has them and once on one that
// does not. An absent boundary is null, while absent tags and profiles are empty arrays.
TEST_F(IamMoto, RoleDetailCarriesBoundaryTagsAndInstanceProfiles) {
  auto d = ok("iam_live_get_role", {{"name", "app-role"}});
  EXPECT_EQ(d["role"]["name"], "app-role");
  EXPECT_EQ(d["lastUsed"], nullptr);  // moto records no role use
  EXPECT_EQ(d["lastUsedRegion"], nullptr);
  EXPECT_EQ(d["permissionsBoundary"], policy_arn("boundary"));
  EXPECT_EQ(d["tags"], Json::parse(R"([{"key":"team","value":"core"}])"));
  // The profiles arrive in a wrapper of value and error, unlike the tags beside them, so this part
  // has a place for an error of its own inside a successful reply.
  EXPECT_EQ(d["instanceProfiles"],
            Json::parse(R"({"value":["app-profile-1","app-profile-2"],"error":null})"));
  auto linked = ok("iam_live_get_role", {{"name", "AWSServiceRoleForTest"}});
  EXPECT_EQ(linked["permissionsBoundary"], nullptr);
  EXPECT_EQ(linked["tags"], Json::array());
  EXPECT_EQ(linked["instanceProfiles"]["value"], Json::array());

  // Run without the ok helper, which would count the expected error as a failure. The message must
  // begin with the IAM operation and then the error code, so a reader can tell which call was
  // refused.
  Json args = {{"credentials", moto_keys}, {"name", "nobody"}};
  auto missing = commands_.run("iam_live_get_role", args);
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().starts_with("GetRole: NoSuchEntity: ")) << missing.error();
}

// Compares a user with every part filled, a user with none, and the two groups. The status checks
// on the keys rely on their being listed in the order they were created: active first, inactive
// second.
TEST_F(IamMoto, UserAndGroupDetailsMatchTheSeed) {
  auto alice = ok("iam_live_get_user", {{"name", "alice"}});
  EXPECT_EQ(alice["user"]["name"], "alice");
  EXPECT_EQ(alice["permissionsBoundary"], nullptr);
  EXPECT_EQ(alice["tags"], Json::parse(R"([{"key":"owner","value":""}])"));
  ASSERT_EQ(alice["groups"]["value"].size(), 1u);
  EXPECT_EQ(alice["groups"]["value"][0]["name"], "devs");
  auto keys = alice["accessKeys"]["value"];
  ASSERT_EQ(keys.size(), 2u);
  EXPECT_EQ(keys[0]["status"], "Active");
  EXPECT_EQ(keys[1]["status"], "Inactive");
  EXPECT_TRUE(keys[0]["id"].get<std::string>().starts_with("AKIA"));
  // Nobody has signed a call with this key, so there is no last use to report. IamMotoSigned
  // covers the case where there is one.
  EXPECT_EQ(keys[0]["lastUsed"], nullptr);
  EXPECT_EQ(alice["accessKeys"]["error"], nullptr);
  ASSERT_EQ(alice["mfaDevices"]["value"].size(), 1u);
  EXPECT_EQ(alice["mfaDevices"]["value"][0]["serial"],
            "arn:aws:iam::" + account + ":mfa/alice-phone");
  // Only the type is checked, because the value is the moment the device was enabled during
  // seeding and differs from run to run.
  EXPECT_TRUE(alice["mfaDevices"]["value"][0]["enabled"].is_string());

  auto bob = ok("iam_live_get_user", {{"name", "bob"}});
  // An empty part is an empty array with a null error. That keeps "there are none" distinct from a
  // part that could not be read.
  for (const auto* part : {"groups", "accessKeys", "mfaDevices"}) {
    EXPECT_EQ(bob[part], Json::parse(R"({"value":[],"error":null})")) << part;
  }

  auto devs = ok("iam_live_get_group", {{"name", "devs"}});
  EXPECT_EQ(devs["group"]["name"], "devs");
  ASSERT_EQ(devs["members"].size(), 1u);
  EXPECT_EQ(devs["members"][0]["name"], "alice");
  EXPECT_EQ(ok("iam_live_get_group", {{"name", "ops"}})["members"], Json::array());
}

// Covers the policy detail, then the document command for the default version, a named version and
// one that does not exist.
TEST_F(IamMoto, PolicyDetailListsVersionsAndWhoUsesIt) {
  auto d = ok("iam_live_get_policy", {{"arn", policy_arn("app-policy")}});
  EXPECT_EQ(d["policy"]["name"], "app-policy");
  EXPECT_EQ(d["description"], "app access");
  EXPECT_EQ(d["tags"], Json::array());
  auto versions = d["versions"]["value"];
  ASSERT_EQ(versions.size(), 3u);
  // Counts the flags instead of looking at a fixed position, so the test holds whatever order the
  // versions come in but fails if none or several are marked as default.
  int defaults = 0;
  for (const auto& v : versions) {
    defaults += v["isDefault"].get<bool>() ? 1 : 0;
  }
  EXPECT_EQ(defaults, 1);
  EXPECT_EQ(d["usedBy"],
            Json::parse(R"({"value":{"roles":["app-role"],"users":["alice"],"groups":["devs"]},)"
                        R"("error":null})"));
  // With no attachments, value is still an object with its three lists, all empty, so a caller can
  // read each list without testing for it first. The description left out at creation comes back
  // as null.
  auto unused = ok("iam_live_get_policy", {{"arn", policy_arn("unused")}});
  EXPECT_EQ(unused["description"], nullptr);
  EXPECT_EQ(unused["usedBy"]["value"], Json::parse(R"({"roles":[],"users":[],"groups":[]})"));

  // A null versionId asks for the default version. The reply must name the version it chose, v3,
  // and hold the s3:PutObject document that was stored with it.
  auto def = ok("iam_live_get_policy_document",
                {{"arn", policy_arn("app-policy")}, {"versionId", nullptr}});
  EXPECT_EQ(def["versionId"], "v3");
  EXPECT_NE(def["document"].get<std::string>().find("\"Action\": \"s3:PutObject\""),
            std::string::npos);
  // An explicit version wins over the default: v1 still holds the first document. The expected
  // text is the seeded JSON put through pretty_json, so layout and content are compared together.
  auto v1 =
      ok("iam_live_get_policy_document", {{"arn", policy_arn("app-policy")}, {"versionId", "v1"}});
  EXPECT_EQ(v1["versionId"], "v1");
  EXPECT_EQ(v1["document"], *iam_role_service::pretty_json(allow("s3:GetObject")));
  // Versions stop at v3, so v9 is refused. The prefix names GetPolicyVersion, which shows that the
  // error comes from the version read.
  Json args = {{"credentials", moto_keys}, {"arn", policy_arn("app-policy")}, {"versionId", "v9"}};
  auto missing = commands_.run("iam_live_get_policy_document", args);
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().starts_with("GetPolicyVersion: ")) << missing.error();
}

// Fixes the order of the combined list: the user's managed policies, the user's inline ones, then
// the same two kinds for the group. A policy that applies both directly and through a group is
// listed twice, since each entry records a different way of getting it.
TEST_F(IamMoto, PrincipalPoliciesCoverOwnAndGroupPoliciesInOrder) {
  auto items = ok("iam_live_principal_policies",
                  {{"kind", "user"}, {"name", "alice"}, {"includeGroups", true}});
  ASSERT_EQ(items.size(), 4u);
  // Folds each item into name/kind/group, with a dash where viaGroup is null, so that one vector
  // comparison covers order, kind and origin and prints readably when it fails.
  std::vector<std::string> shape;
  for (const auto& i : items) {
    shape.push_back(i["name"].get<std::string>() + "/" + i["kind"].get<std::string>() + "/" +
                    (i["viaGroup"].is_null() ? "-" : i["viaGroup"].get<std::string>()));
    EXPECT_EQ(i["error"], nullptr) << i.dump();
    EXPECT_TRUE(i["document"].is_string());
  }
  EXPECT_EQ(shape,
            (std::vector<std::string>{"app-policy/managed/-", "user-inline/inline/-",
                                      "app-policy/managed/devs", "group-inline/inline/devs"}));
  EXPECT_EQ(items[0]["versionId"], "v3");
  // Entries 0 and 2 are app-policy, held directly and through devs; both must carry the same
  // default-version document.
  EXPECT_EQ(items[0]["document"], items[2]["document"]);
  // Inline policies are embedded in their principal and have neither an ARN nor versions, so both
  // fields are null while the document is still filled in.
  EXPECT_EQ(items[1]["arn"], nullptr);
  EXPECT_EQ(items[1]["versionId"], nullptr);
  EXPECT_EQ(items[1]["document"], *iam_role_service::pretty_json(allow("dynamodb:*")));

  // Without groups, the two entries that came through devs disappear. For a role or a group the
  // flag is accepted but adds nothing, as the next two calls show.
  auto own = ok("iam_live_principal_policies",
                {{"kind", "user"}, {"name", "alice"}, {"includeGroups", false}});
  EXPECT_EQ(own.size(), 2u);
  auto role = ok("iam_live_principal_policies",
                 {{"kind", "role"}, {"name", "app-role"}, {"includeGroups", true}});
  ASSERT_EQ(role.size(), 2u);
  EXPECT_EQ(role[1]["name"], "role-inline");
  EXPECT_EQ(ok("iam_live_principal_policies",
               {{"kind", "group"}, {"name", "ops"}, {"includeGroups", true}}),
            Json::array());
}

// The report and the activity list cover the whole account, so entries are found by name. A role
// without any recorded use must still be listed, with null for the date and the region.
TEST_F(IamMoto, CredentialReportListsTheUsersButNotTheRoot) {
  auto report = ok("iam_live_credential_report", Json::object());
  EXPECT_TRUE(report["generated"].is_string());
  auto alice = by_name(report["users"], "alice");
  EXPECT_EQ(alice["activeKeys"], 1);  // the second key was made inactive
  EXPECT_EQ(alice["passwordLastUsed"], nullptr);
  EXPECT_EQ(by_name(report["users"], "bob")["activeKeys"], 0);
  auto activity = ok("iam_live_role_activity", Json::object());
  EXPECT_EQ(by_name(activity, "app-role"),
            Json::parse(R"({"name":"app-role","lastUsed":null,"region":null})"));
}

// Signature checking on after seeding: the page's own keys (a created user's, then an assumed
// role's) sign every call, and the key's use shows up in the report and the user detail.
class IamMotoSigned : public ::testing::Test {
 protected:
  // Order matters here: the user, the key, the role and their policies are created while moto
  // still accepts unchecked calls, and checking is turned on last. The other way round, the
  // seeding calls themselves would be subject to it.
  static void SetUpTestSuite() {
    if (!test_peers::moto_available()) {
      return;
    }
    moto_ = test_peers::MotoServer::start().release();
    if (!moto_) {
      return;
    }
    auto iam = iam_test::client_at(moto_->endpoint());
    seed(iam, "CreateUser", aws::QueryParams().set("UserName", "signer"));
    auto key = seed(iam, "CreateAccessKey", aws::QueryParams().set("UserName", "signer"));
    auto root = key.document_element();
    // The secret is returned only by CreateAccessKey, so both halves are taken from this response.
    // They are held through a pointer so that null can mean the suite is not usable.
    keys_ = new aws::Credentials{
        aws::xml::text_or_empty(root, "CreateAccessKeyResult/AccessKey/AccessKeyId"),
        aws::xml::text_or_empty(root, "CreateAccessKeyResult/AccessKey/SecretAccessKey"),
        std::nullopt};
    // Once checking is on, moto also evaluates policies, so a correctly signed call from a user
    // without permissions would still be denied.
    seed(iam, "PutUserPolicy",
         aws::QueryParams()
             .set("UserName", "signer")
             .set("PolicyName", "allow-all")
             .set("PolicyDocument", allow("*")));
    // The trust policy names the signer user, which is what entitles that user to assume the role
    // later. The role needs its own policy below, because an assumed session acts with the role's
    // permissions and not the user's.
    seed(iam, "CreateRole",
         aws::QueryParams()
             .set("RoleName", "assumable")
             .set("AssumeRolePolicyDocument",
                  trust(R"({"AWS":"arn:aws:iam::)" + account + R"(:user/signer"})")));
    seed(iam, "PutRolePolicy",
         aws::QueryParams()
             .set("RoleName", "assumable")
             .set("PolicyName", "allow-all")
             .set("PolicyDocument", allow("*")));
    // Control request to moto itself, not an IAM call. The body is the number of further calls
    // moto lets through unchecked, so with 0 the very next one has to be signed properly.
    http::Request r;
    r.method = "POST";
    r.url = moto_->endpoint() + "/moto-api/reset-auth";
    r.body = "0";
    auto reset = http::perform(r);
    // If the switch failed, calls would pass without their signatures being looked at and the test
    // would prove nothing. Dropping the keys makes SetUp skip the suite.
    if (!reset || reset->status != 200) {
      delete keys_;
      keys_ = nullptr;
    }
    ::setenv("AWS_ENDPOINT_URL", moto_->endpoint().c_str(), 1);
  }
  // Set-up can stop at several points, so either pointer may be null here; deleting null is
  // harmless, and both are reset afterwards.
  static void TearDownTestSuite() {
    ::unsetenv("AWS_ENDPOINT_URL");
    delete keys_;
    keys_ = nullptr;
    delete moto_;
    moto_ = nullptr;
  }
  void SetUp() override {
    if (!moto_ || !keys_) {
      GTEST_SKIP() << "moto with signature checking is not available";
    }
  }
  // Passes the credentials as a three-element array, where the other suite passes an object, so
  // both accepted forms are used against moto. The third element must be present even without a
  // session, as null; records_test.cpp shows a two-element array being refused.
  static Json creds(const aws::Credentials& k) {
    return Json::array({k.access_key_id, k.secret_access_key,
                        k.session_token ? Json(*k.session_token) : Json(nullptr)});
  }

  static test_peers::MotoServer* moto_;
  static aws::Credentials* keys_;
  Commands commands_;
};
test_peers::MotoServer* IamMotoSigned::moto_ = nullptr;
aws::Credentials* IamMotoSigned::keys_ = nullptr;

// One long test because its steps build on each other: the signed calls in the first half are what
// give the key a last use for the report and the user detail to show in the second half.
TEST_F(IamMotoSigned, TheUsersKeyAndAnAssumedRoleSignAndLeaveTheirTraces) {
  auto users = commands_.run("iam_live_list_users", {{"credentials", creds(*keys_)}});
  ASSERT_TRUE(users) << users.error();
  // The suite creates a single user and a single role, so taking element 0 here and in the role
  // list below is unambiguous.
  EXPECT_EQ(Commands::json_of(users)[0]["name"], "signer");

  // The role is assumed through a plain STS client signed with the user's key; the commands under
  // test only receive the temporary credentials that result.
  aws::Client sts(moto_->config(*keys_), aws::services::sts);
  auto assumed = sts.query("AssumeRole", "2011-06-15",
                           aws::QueryParams()
                               .set("RoleArn", "arn:aws:iam::" + account + ":role/assumable")
                               .set("RoleSessionName", "browser"));
  ASSERT_TRUE(assumed) << (assumed ? "" : aws::sdk_err(assumed.error()));
  auto c = aws::xml::at(assumed->document_element(), "AssumeRoleResult/Credentials");
  // Temporary keys are valid only together with their session token. If the commands lost the
  // token on the way, the two role calls below would be refused.
  aws::Credentials session{aws::xml::text_or_empty(c, "AccessKeyId"),
                           aws::xml::text_or_empty(c, "SecretAccessKey"),
                           aws::xml::text_or_empty(c, "SessionToken")};
  auto roles = commands_.run("iam_live_list_roles", {{"credentials", creds(session)}});
  ASSERT_TRUE(roles) << roles.error();
  EXPECT_EQ(Commands::json_of(roles)[0]["name"], "assumable");
  auto role =
      commands_.run("iam_live_get_role", {{"credentials", creds(session)}, {"name", "assumable"}});
  ASSERT_TRUE(role) << role.error();
  EXPECT_EQ(Commands::json_of(role)["instanceProfiles"]["error"], nullptr);

  auto report = commands_.run("iam_live_credential_report", {{"credentials", creds(*keys_)}});
  ASSERT_TRUE(report) << report.error();
  auto signer = Commands::json_of(report)["users"][0];
  EXPECT_EQ(signer["name"], "signer");
  EXPECT_EQ(signer["activeKeys"], 1);
  // Asserted as a string before anything else, since the exact time is not predictable. It depends
  // on the signed calls made above.
  ASSERT_TRUE(signer["keyLastUsed"].is_string()) << signer.dump();
  EXPECT_EQ(signer["keyLastUsedService"], nullptr);  // moto's report writes "not_supported"

  auto detail =
      commands_.run("iam_live_get_user", {{"credentials", creds(*keys_)}, {"name", "signer"}});
  ASSERT_TRUE(detail) << detail.error();
  // Unlike the report, the user detail gives the service and the region of the last use, so these
  // can be compared with exact values.
  auto key = Commands::json_of(detail)["accessKeys"]["value"][0];
  EXPECT_EQ(key["id"], keys_->access_key_id);
  ASSERT_TRUE(key["lastUsed"].is_string()) << key.dump();
  EXPECT_TRUE(key["lastUsed"].get<std::string>().ends_with("Z"));
  EXPECT_EQ(key["lastUsedService"], "iam");
  EXPECT_EQ(key["lastUsedRegion"], "us-east-1");

  // Changes a copy, so keys_ stays valid. The key id is still known to moto and only the secret
  // differs, which makes this a signature mismatch and not an unknown key.
  aws::Credentials wrong = *keys_;
  wrong.secret_access_key = "not-the-secret";
  auto refused = commands_.run("iam_live_list_roles", {{"credentials", creds(wrong)}});
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().starts_with("ListRoles: SignatureDoesNotMatch")) << refused.error();
  // Neither the secret that was sent nor the real one may turn up in an error text, because such
  // texts are shown to the user.
  EXPECT_EQ(refused.error().find("not-the-secret"), std::string::npos);
  EXPECT_EQ(refused.error().find(keys_->secret_access_key), std::string::npos);
}

// moto behind a proxy that counts and delays the document reads.
TEST(IamMotoProxy, EachDistinctPolicyIsReadOnceWithAtMostFourReadsInFlight) {
  if (!test_peers::moto_available()) {
    GTEST_SKIP() << "moto is not available";
  }
  // Has its own server, held by a local smart pointer, so its users and policies stay out of the
  // shared fixture's counts. The service function is given a client directly, so the environment
  // variable is not needed.
  auto moto = test_peers::MotoServer::start();
  ASSERT_TRUE(moto);
  auto iam = iam_test::client_at(moto->endpoint());
  seed(iam, "CreateUser", aws::QueryParams().set("UserName", "many"));
  seed(iam, "CreateGroup", aws::QueryParams().set("GroupName", "crew"));
  seed(iam, "AddUserToGroup", aws::QueryParams().set("GroupName", "crew").set("UserName", "many"));
  // All six policies are attached to the user, and those with an even number, p0, p2 and p4, to
  // the group as well. These three are the duplicates that must not be fetched twice.
  for (int i = 0; i < 6; ++i) {
    std::string name = "p" + std::to_string(i);
    seed(iam, "CreatePolicy",
         aws::QueryParams().set("PolicyName", name).set("PolicyDocument", allow("s3:*")));
    seed(iam, "AttachUserPolicy",
         aws::QueryParams().set("UserName", "many").set("PolicyArn", policy_arn(name)));
    if (i % 2 == 0) {
      seed(iam, "AttachGroupPolicy",
           aws::QueryParams().set("GroupName", "crew").set("PolicyArn", policy_arn(name)));
    }
  }
  for (int i = 0; i < 5; ++i) {
    seed(iam, "PutUserPolicy",
         aws::QueryParams()
             .set("UserName", "many")
             .set("PolicyName", "inline-" + std::to_string(i))
             .set("PolicyDocument", allow("sqs:*")));
  }
  // The proxy's delay keeps requests open long enough to overlap. Without it, quick replies could
  // finish one after another and the lower bound at the end would not be dependable.
  auto proxy = iam_test::ScriptPeer::start(
      {"python3", NEBRIX_COUNTING_PROXY, moto->endpoint(), "0.15"}, "/_proxy/log");
  ASSERT_TRUE(proxy);
  auto items = svc::principal_policies(proxy->client(), svc::PrincipalKind::user, "many", true);
  ASSERT_TRUE(items) << items.error();
  // Six managed and five inline policies of the user plus three through the group make 14 entries.
  // The duplicates are saved on fetching, not removed from the result.
  ASSERT_EQ(items->size(), 6u + 5u + 3u);
  for (std::size_t i = 0; i < 6; ++i) {
    EXPECT_EQ((*items)[i].name, "p" + std::to_string(i));  // listing order, whatever ended first
    EXPECT_EQ((*items)[i].versionId, "v1");
  }
  // Index 11 is the first entry after the user's own 6 + 5, so it is p0 again through crew. Its
  // document must equal that of entry 0 even though it was fetched once.
  EXPECT_EQ((*items)[11].viaGroup, "crew");
  EXPECT_EQ((*items)[11].document, (*items)[0].document);

  // Counts reads per ARN, so a policy read twice is seen even when the total happens to look
  // right. A document takes two calls: GetPolicy finds the default version and GetPolicyVersion
  // reads it.
  std::map<std::string, int> policy_reads;
  std::map<std::string, int> version_reads;
  for (const auto& p : proxy->requests("GetPolicy")) {
    ++policy_reads[p["PolicyArn"].get<std::string>()];
  }
  for (const auto& p : proxy->requests("GetPolicyVersion")) {
    ++version_reads[p["PolicyArn"].get<std::string>()];
  }
  EXPECT_EQ(policy_reads.size(), 6u);
  EXPECT_EQ(version_reads.size(), 6u);
  for (const auto& [arn, n] : policy_reads) {
    EXPECT_EQ(n, 1) << arn;
    // Indexing the map with an ARN it lacks yields 0, so a policy whose version was never read
    // fails this comparison too.
    EXPECT_EQ(version_reads[arn], 1) << arn;
  }
  EXPECT_EQ(proxy->requests("GetUserPolicy").size(), 5u);
  // The highest number of requests the proxy had open at one time. The upper limit guards the cap
  // of four; the lower one fails if the reads were made strictly one after another.
  int most = proxy->log()["max_in_flight"].get<int>();
  EXPECT_LE(most, 4);
  EXPECT_GE(most, 2);  // the reads did overlap
}

}  // namespace
}  // namespace nebrix
