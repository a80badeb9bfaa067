// Our layer against moto with signature checking on: STS, IAM and S3 calls are accepted with the
// right key and refused with a wrong one.
#include <gtest/gtest.h>
#include <signal.h>

#include "peers/moto.hpp"
#include "platform/aws/client.hpp"
#include "platform/aws/xml.hpp"
#include "platform/http/client.hpp"

namespace nebrix::aws {
namespace {

// Sends calls to moto servers started by the tests themselves and checks how correctly and wrongly
// signed requests are answered. The fixture skips when moto cannot be imported; otherwise it
// starts a server that checks signatures and makes a user, whose credentials the tests copy and
// alter to provoke a refusal. Presigned links and REST-JSON calls use servers started without that
// checking, in plain tests that repeat the skip. Dropping the server object stops its process, so
// the handle has to live as long as the calls.
constexpr std::string_view sts_version = "2011-06-15";

// gtest builds a new fixture object for each test, so each has its own server and user, and
// buckets or instances left by one are not seen by another.
class MotoChecked : public ::testing::Test {
 protected:
  // A skip or a failed ASSERT here keeps the test body from running, so the tests may use moto_
  // and user_ unchecked. The user is made last because that needs the running server.
  void SetUp() override {
    if (!test_peers::moto_available()) {
      GTEST_SKIP() << "python3 cannot import moto";
    }
    moto_ = test_peers::MotoServer::start({.auth_after = 3});
    ASSERT_TRUE(moto_) << "moto did not start";
    auto user = moto_->make_checked_user();
    ASSERT_TRUE(user) << sdk_err(user.error());
    user_ = *user;
  }

  // Asks STS who signed the call, with a new client for the given credentials. A refusal is passed
  // on as it is, so tests can read its code and status; an answer without the Arn element gives an
  // empty string, not an error.
  std::expected<std::string, Error> caller_arn(const Credentials& c) {
    Client sts(moto_->config(c), services::sts);
    auto doc = sts.query("GetCallerIdentity", sts_version);
    if (!doc) {
      return std::unexpected(doc.error());
    }
    return xml::text_or_empty(doc->document_element(), "GetCallerIdentityResult/Arn");
  }

  // The result argument names the wrapper element, such as AssumeRoleResult. Elements not found
  // become empty strings, and session_token is set even then, so callers have to test for empty
  // fields.
  static Credentials temporary(const pugi::xml_document& doc, std::string_view result) {
    auto c = xml::at(doc.document_element(), std::string(result) + "/Credentials");
    return {xml::text_or_empty(c, "AccessKeyId"), xml::text_or_empty(c, "SecretAccessKey"),
            xml::text_or_empty(c, "SessionToken")};
  }

  std::unique_ptr<test_peers::MotoServer> moto_;
  Credentials user_;
};

TEST_F(MotoChecked, CallerIdentityAcceptsTheRightSecretAndRefusesAWrongOne) {
  auto arn = caller_arn(user_);
  ASSERT_TRUE(arn) << sdk_err(arn.error());
  EXPECT_TRUE(arn->ends_with(":user/nebrix-test")) << *arn;

  // The access key ID stays the same, so the refusal is about the signature and not about an
  // unknown user.
  Credentials wrong = user_;
  wrong.secret_access_key += "x";
  auto refused = caller_arn(wrong);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code, "SignatureDoesNotMatch");
  EXPECT_EQ(refused.error().status, 403);
  EXPECT_TRUE(sdk_err(refused.error()).starts_with("GetCallerIdentity: SignatureDoesNotMatch: "))
      << sdk_err(refused.error());
}

TEST_F(MotoChecked, SessionTokenAndAssumedRoleCredentialsSignLaterCalls) {
  Client sts(moto_->config(user_), services::sts);
  auto session =
      sts.query("GetSessionToken", sts_version, QueryParams().set("DurationSeconds", "900"));
  ASSERT_TRUE(session) << sdk_err(session.error());
  // moto hands session-token keys out but does not accept them back; assumed-role keys it does.
  auto temp = temporary(*session, "GetSessionTokenResult");
  EXPECT_FALSE(temp.access_key_id.empty());
  EXPECT_FALSE(temp.secret_access_key.empty());
  EXPECT_FALSE(temp.session_token->empty());

  Client iam(moto_->config(user_), services::iam);
  // AssumeRole needs the ARN of an existing role, so one is created first, with a policy that lets
  // any AWS principal assume it.
  auto role = iam.query(
      "CreateRole", "2010-05-08",
      QueryParams()
          .set("RoleName", "reader")
          .set(
              "AssumeRolePolicyDocument",
              R"({"Version":"2012-10-17","Statement":[{"Effect":"Allow","Principal":{"AWS":"*"},"Action":"sts:AssumeRole"}]})"));
  ASSERT_TRUE(role) << sdk_err(role.error());
  auto role_arn = xml::text_or_empty(role->document_element(), "CreateRoleResult/Role/Arn");
  // The session name has a space and a plus, sent as s+1%2B2 in the form body, and the signature
  // has to cover that encoded form.
  auto assumed = sts.query("AssumeRole", sts_version,
                           QueryParams().set("RoleArn", role_arn).set("RoleSessionName", "s 1+2"));
  ASSERT_TRUE(assumed) << sdk_err(assumed.error());
  auto role_creds = temporary(*assumed, "AssumeRoleResult");
  auto arn = caller_arn(role_creds);
  ASSERT_TRUE(arn) << sdk_err(arn.error());
  // The ARN now names the role in place of the user, which shows that the temporary keys signed
  // the call.
  EXPECT_NE(arn->find(":assumed-role/reader/"), std::string::npos) << *arn;
  // The token is signed: a changed one is refused.
  role_creds.session_token = *role_creds.session_token + "x";
  auto refused = caller_arn(role_creds);
  ASSERT_FALSE(refused);
  EXPECT_FALSE(refused.error().code.empty());
}

// moto rebuilds S3 canonical requests from a re-quoted URL, so keys with + ! * ' ( ) & = or
// non-ASCII, and listings with query parameters, fail there even for botocore; the signing
// vectors cover those forms.
TEST_F(MotoChecked, S3ObjectsRoundTripAndPresignedLinksWork) {
  Client s3(moto_->config(user_), services::s3);
  RestRequest create;
  create.method = "PUT";
  create.bucket = "nebrix-bucket";
  ASSERT_TRUE(s3.rest("CreateBucket", create, ErrorFormat::xml));
  // The slash stays a separator in the URL while the space is escaped as %20, and the path signed
  // has to match the path sent.
  const std::string key = "dir/a b~c.txt";
  RestRequest put;
  put.method = "PUT";
  put.bucket = "nebrix-bucket";
  put.key = key;
  put.body = "hello";
  put.headers.emplace_back("Content-Type", "text/plain");
  auto stored = s3.rest("PutObject", put, ErrorFormat::xml);
  ASSERT_TRUE(stored) << sdk_err(stored.error());

  RestRequest get;
  get.bucket = "nebrix-bucket";
  get.key = key;
  auto read = s3.rest("GetObject", get, ErrorFormat::xml);
  ASSERT_TRUE(read) << sdk_err(read.error());
  EXPECT_EQ(read->body, "hello");

  Credentials wrong = user_;
  wrong.secret_access_key = "not-the-secret";
  auto refused =
      Client(moto_->config(wrong), services::s3).rest("GetObject", get, ErrorFormat::xml);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code, "SignatureDoesNotMatch");
  // The credentials are right and just the key differs: NoSuchKey shows that the signature was
  // accepted and the lookup failed.
  RestRequest missing = get;
  missing.key = "nope";
  auto absent = s3.rest("GetObject", missing, ErrorFormat::xml);
  ASSERT_FALSE(absent);
  EXPECT_EQ(absent.error().code, "NoSuchKey");
}

TEST_F(MotoChecked, Ec2QueryAndJsonCallsAreSignedForTheirServices) {
  Client ec2(moto_->config(user_, "eu-west-1"), services::ec2);
  // The region starts with one default VPC in moto, so the filter has one match without any setup.
  auto vpcs = ec2.query("DescribeVpcs", "2016-11-15", QueryParams().filter("is-default", {"true"}));
  ASSERT_TRUE(vpcs) << sdk_err(vpcs.error());
  EXPECT_EQ(xml::items(vpcs->document_element(), "vpcSet", "item").size(), 1u);

  Client acm(moto_->config(user_, "eu-west-1"), services::acm);
  auto certs = acm.json("ListCertificates", "CertificateManager", "1.1", nlohmann::json::object());
  ASSERT_TRUE(certs) << sdk_err(certs.error());
  EXPECT_TRUE((*certs)["CertificateSummaryList"].is_array());

  Credentials wrong = user_;
  wrong.secret_access_key += "!";
  auto refused =
      Client(moto_->config(wrong, "eu-west-1"), services::ec2).query("DescribeVpcs", "2016-11-15");
  ASSERT_FALSE(refused);
  // EC2 reports a bad signature under its own name, AuthFailure, where STS and S3 say
  // SignatureDoesNotMatch; either is accepted.
  EXPECT_TRUE(refused.error().code == "AuthFailure" ||
              refused.error().code == "SignatureDoesNotMatch")
      << sdk_err(refused.error());
}

TEST_F(MotoChecked, Ec2PagesAreFollowedToTheEnd) {
  Client ec2(moto_->config(user_, "eu-west-1"), services::ec2);
  for (int i = 0; i < 5; ++i) {
    auto made = ec2.query("RunInstances", "2016-11-15",
                          QueryParams()
                              .set("ImageId", "ami-12c6146b")
                              .set("InstanceType", "t3.micro")
                              .set("MinCount", "1")
                              .set("MaxCount", "1"));
    ASSERT_TRUE(made) << sdk_err(made.error());
  }
  std::vector<std::string> ids;
  int pages = 0;
  auto done = paginate([&](const std::optional<std::string>& token)
                           -> std::expected<std::optional<std::string>, Error> {
    QueryParams p;
    // Five instances at two a page come as 2, 2 and 1, hence the three pages expected below.
    p.set("MaxResults", "2");
    if (token) {
      p.set("NextToken", *token);
    }
    auto doc = ec2.query("DescribeInstances", "2016-11-15", p);
    if (!doc) {
      return std::unexpected(doc.error());
    }
    ++pages;
    for (auto reservation : xml::items(doc->document_element(), "reservationSet", "item")) {
      for (auto instance : xml::items(reservation, "instancesSet", "item")) {
        ids.push_back(xml::text_or_empty(instance, "instanceId"));
      }
    }
    // The last page has no nextToken, so text gives nullopt and paginate stops.
    return xml::text(doc->document_element(), "nextToken");
  });
  ASSERT_TRUE(done) << sdk_err(done.error());
  EXPECT_EQ(ids.size(), 5u);
  EXPECT_EQ(pages, 3);
}

TEST(MotoLauncher, StopsItsProcessGroupWhenDropped) {
  if (!test_peers::moto_available()) {
    GTEST_SKIP() << "python3 cannot import moto";
  }
  auto moto = test_peers::MotoServer::start();
  ASSERT_TRUE(moto);
  int pid = moto->pid();
  // Signal 0 delivers nothing and just tests whether the process exists. After the reset the same
  // call must fail, which also needs the child to have been reaped, as a zombie still counts as
  // existing.
  ASSERT_EQ(::kill(pid, 0), 0);
  moto.reset();
  EXPECT_EQ(::kill(pid, 0), -1);
}

// moto checks no presigned query signatures (with checking on it cannot read them at all), so
// this shows the link's form and path-style addressing; the vectors show the signature.
TEST(MotoUnchecked, PresignedS3LinksFetchTheObject) {
  if (!test_peers::moto_available()) {
    GTEST_SKIP() << "python3 cannot import moto";
  }
  auto moto = test_peers::MotoServer::start();
  ASSERT_TRUE(moto);
  // A session token is given so that the link must carry X-Amz-Security-Token.
  Client s3(moto->config({"AKIDEXAMPLE", "secret", std::string("session")}), services::s3);
  RestRequest create;
  create.method = "PUT";
  create.bucket = "links";
  ASSERT_TRUE(s3.rest("CreateBucket", create, ErrorFormat::xml));
  RestRequest put = create;
  // The space and the plus need different escapes, %20 and %2B, and the link check below spells
  // both out.
  put.key = "reports/q4 summary+final.csv";
  put.body = "a,b\n1,2\n";
  ASSERT_TRUE(s3.rest("PutObject", put, ErrorFormat::xml));
  RestRequest get;
  get.bucket = "links";
  get.key = put.key;
  get.query = {{"response-content-type", "text/csv"}};
  auto link = s3.presign("GetObject", get, std::chrono::seconds(60));
  ASSERT_TRUE(link);
  EXPECT_TRUE(link->starts_with(moto->endpoint() + "/links/reports/q4%20summary%2Bfinal.csv?"));
  EXPECT_NE(link->find("&X-Amz-Security-Token=session&"), std::string::npos);
  // Fetched by a plain HTTP request without signing headers: the link alone has to be enough.
  http::Request fetch;
  fetch.url = *link;
  auto fetched = http::perform(fetch);
  ASSERT_TRUE(fetched) << http::to_string(fetched.error());
  EXPECT_EQ(fetched->status, 200);
  EXPECT_EQ(fetched->body, "a,b\n1,2\n");
}

// moto refuses every REST-JSON signature (botocore's too) with checking on, so REST-JSON meets
// it unchecked: paths, answers and typed errors.
TEST(MotoUnchecked, RestJsonCallsAndTheirErrors) {
  if (!test_peers::moto_available()) {
    GTEST_SKIP() << "python3 cannot import moto";
  }
  auto moto = test_peers::MotoServer::start();
  ASSERT_TRUE(moto);
  // Signatures are not checked here, so made-up keys will do.
  Client lambda(moto->config({"AKIDEXAMPLE", "secret", std::nullopt}, "eu-west-1"),
                services::lambda);
  RestRequest list;
  list.path = "/2015-03-31/functions/";
  auto functions = lambda.rest("ListFunctions", list, ErrorFormat::json);
  ASSERT_TRUE(functions) << sdk_err(functions.error());
  EXPECT_NE(functions->body.find("\"Functions\""), std::string::npos);

  Client eks(moto->config({"AKIDEXAMPLE", "secret", std::nullopt}, "eu-west-1"), services::eks);
  RestRequest describe;
  // The space makes rest_path escape the segment, giving /clusters/missing%20cluster. The cluster
  // was not created, so the 404 and its typed code are the expected result.
  describe.path = rest_path({"clusters", "missing cluster"});
  auto missing = eks.rest("DescribeCluster", describe, ErrorFormat::json);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().status, 404);
  EXPECT_EQ(missing.error().code, "ResourceNotFoundException") << sdk_err(missing.error());
}

}  // namespace
}  // namespace nebrix::aws
