// Endpoints, protocol encoders and decoders, retries and pagination, over a scripted transport.
#include <deque>
#include <mutex>

#include <gtest/gtest.h>

#include "platform/aws/client.hpp"
#include "platform/aws/endpoints.hpp"
#include "platform/aws/error.hpp"
#include "platform/aws/protocol.hpp"
#include "platform/aws/xml.hpp"

namespace nebrix::aws {
namespace {

// Checks the AWS layer without a network: endpoint, encoding and error functions are called
// directly, while client calls go through a transport that hands back queued answers and records
// each request. A fixture joins the two ends, since its config carries that transport, an
// environment built from a map and a sleep hook that notes the delay instead of waiting. A client
// test therefore queues its answers first, makes the call, then reads the recorded requests and
// waits. The remaining tests follow page tokens, look up XML paths and decode credentials records.
EnvLookup env_of(std::map<std::string, std::string> vars) {
  // The closure owns the map, so the lookup does not depend on the caller's copy. An unset name
  // gives nullopt, which keeps it apart from a variable set to an empty string.
  return [vars = std::move(vars)](std::string_view name) -> std::optional<std::string> {
    auto it = vars.find(std::string(name));
    if (it == vars.end()) {
      return std::nullopt;
    }
    return it->second;
  };
}

// Host and signing region are separate results. IAM asked for in eu-west-1 has no region in its
// host and signs for us-east-1, cost_explorer has the fixed us-east-1 in both, and sts follows the
// caller. The cn-north-1 row also shows the host suffix changing.
TEST(Endpoints, GlobalAndRegionalServicesByRegion) {
  struct Case {
    const Service* service;
    const char* region;
    const char* host;
    const char* signing_region;
  };
  for (const auto& c :
       {Case{&services::iam, "eu-west-1", "iam.amazonaws.com", "us-east-1"},
        Case{&services::route53, "ap-south-1", "route53.amazonaws.com", "us-east-1"},
        Case{&services::cost_explorer, "eu-west-2", "ce.us-east-1.amazonaws.com", "us-east-1"},
        Case{&services::sts, "eu-west-1", "sts.eu-west-1.amazonaws.com", "eu-west-1"},
        Case{&services::ec2, "cn-north-1", "ec2.cn-north-1.amazonaws.com.cn", "cn-north-1"},
        Case{&services::cloudwatch, "us-west-2", "monitoring.us-west-2.amazonaws.com", "us-west-2"},
        Case{&services::sso, "eu-central-1", "portal.sso.eu-central-1.amazonaws.com",
             "eu-central-1"}}) {
    SCOPED_TRACE(c.host);
    auto e = resolve(*c.service, c.region, env_of({}));
    ASSERT_TRUE(e) << e.error();
    EXPECT_EQ(e->scheme, "https");
    EXPECT_EQ(e->host, c.host);
    EXPECT_EQ(e->signing_region, c.signing_region);
    EXPECT_FALSE(e->overridden);
  }
}

// The variable's suffix is not the host prefix in capitals: route53 gives ROUTE_53. With both
// variables set, S3 takes its own, while sts has none of its own here and falls back to
// AWS_ENDPOINT_URL.
TEST(Endpoints, ServiceOverrideWinsOverTheGenericOne) {
  EXPECT_EQ(override_variable(services::cost_explorer), "AWS_ENDPOINT_URL_COST_EXPLORER");
  EXPECT_EQ(override_variable(services::compute_optimizer), "AWS_ENDPOINT_URL_COMPUTE_OPTIMIZER");
  EXPECT_EQ(override_variable(services::route53), "AWS_ENDPOINT_URL_ROUTE_53");
  auto env = env_of({{"AWS_ENDPOINT_URL", "http://127.0.0.1:5000"},
                     {"AWS_ENDPOINT_URL_S3", "http://[::1]:9000/base/"}});
  auto s3 = resolve(services::s3, "eu-west-1", env);
  ASSERT_TRUE(s3);
  // The brackets around an IPv6 address are URL syntax and are dropped from the host; the trailing
  // slash goes too, so /base/ becomes /base.
  EXPECT_EQ(s3->host, "::1");
  EXPECT_EQ(s3->port, 9000);
  EXPECT_EQ(s3->base_path, "/base");
  EXPECT_TRUE(s3->overridden);
  auto sts = resolve(services::sts, "eu-west-1", env);
  ASSERT_TRUE(sts);
  EXPECT_EQ(sts->host, "127.0.0.1");
  EXPECT_EQ(sts->signing_region, "eu-west-1");
  // A global service keeps signing for its own region behind an override.
  EXPECT_EQ(resolve(services::iam, "eu-west-1", env)->signing_region, "us-east-1");
}

// The region becomes part of the host name, so a slash or # would end the host early and turn the
// rest into a path or fragment. Such regions, an empty one and one with a space give an error that
// quotes the value.
TEST(Endpoints, BadOverridesAndRegionsThatWouldChangeTheHostAreRefused) {
  auto bad = resolve(services::ec2, "us-east-1", env_of({{"AWS_ENDPOINT_URL_EC2", "ftp://x"}}));
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "Invalid endpoint URL in AWS_ENDPOINT_URL_EC2: unsupported scheme ftp");
  for (const char* region : {"evil.com/", "us-east-1.attacker.net#", "", "us east"}) {
    SCOPED_TRACE(region);
    auto e = resolve(services::ec2, region, env_of({}));
    ASSERT_FALSE(e);
    EXPECT_EQ(e.error(), "invalid region \"" + std::string(region) + "\"");
  }
  EXPECT_FALSE(parse_endpoint_url("http://user:pw@host"));
  EXPECT_FALSE(parse_endpoint_url("http://host:99999"));
}

// Numbering starts at 1. The ec2 style puts the index straight after the name (InstanceId.1), the
// query style inserts member first (AttributeNames.member.1). Filters count across calls while
// their values restart, so the second filter's first value is Filter.2.Value.1. Parameters follow
// Action and Version in the order they were added.
TEST(Protocol, QueryListsMapsAndFiltersFlatten) {
  QueryParams p;
  p.list("InstanceId", {"i-1", "i-2"}, QueryParams::Lists::ec2)
      .list("AttributeNames", {"All"}, QueryParams::Lists::query)
      .map("Attributes", {{"DelaySeconds", "5"}}, "Name", "Value")
      .filter("tag:Name", {"web", "api"})
      .filter("instance-state-name", {"running"});
  EXPECT_EQ(query_body("DescribeInstances", "2016-11-15", p),
            "Action=DescribeInstances&Version=2016-11-15&InstanceId.1=i-1&InstanceId.2=i-2&"
            "AttributeNames.member.1=All&Attributes.entry.1.Name=DelaySeconds&"
            "Attributes.entry.1.Value=5&Filter.1.Name=tag%3AName&Filter.1.Value.1=web&"
            "Filter.1.Value.2=api&Filter.2.Name=instance-state-name&Filter.2.Value.1=running");
  // Caller text never adds a parameter of its own.
  EXPECT_EQ(query_body("A", "1", QueryParams().set("UserName", "x&Action=DeleteUser +~")),
            "Action=A&Version=1&UserName=x%26Action%3DDeleteUser+%2B~");
  // Each segment is escaped on its own, so a slash inside one becomes %2F and cannot split it. A
  // space is %20 in a path but + in a form body.
  EXPECT_EQ(rest_path({"clusters", "a/../b", "node groups"}), "/clusters/a%2F..%2Fb/node%20groups");
}

// parse_error has to find the same three fields in different places. The ec2 row nests Error in
// Errors and spells RequestID, the query row uses RequestId, and the s3 row has Error as the root
// and its ID in a header. JSON types are trimmed: the text up to # is cut from __type, and the
// text from the colon on is cut from x-amzn-errortype.
TEST(Protocol, ErrorBodiesOfEveryProtocolGiveCodeMessageAndRequestId) {
  struct Case {
    const char* name;
    HttpResponse response;
    ErrorFormat format;
    const char* code;
    const char* message;
    const char* request_id;
  };
  std::vector<Case> cases = {
      {"ec2",
       {400,
        {},
        "<Response><Errors><Error><Code>InvalidInstanceID.NotFound</Code><Message>The instance ID "
        "'i-1' does not exist</Message></Error></Errors><RequestID>r-1</RequestID></Response>"},
       ErrorFormat::xml,
       "InvalidInstanceID.NotFound",
       "The instance ID 'i-1' does not exist",
       "r-1"},
      {"query",
       {403,
        {},
        "<ErrorResponse "
        "xmlns=\"https://sts.amazonaws.com/doc/2011-06-15/\"><Error><Type>Sender</"
        "Type><Code>SignatureDoesNotMatch</Code><Message>bad "
        "sig</Message></Error><RequestId>r-2</RequestId></ErrorResponse>"},
       ErrorFormat::xml,
       "SignatureDoesNotMatch",
       "bad sig",
       "r-2"},
      {"s3",
       {404,
        {{"x-amz-request-id", "r-3"}},
        "<?xml version=\"1.0\"?><Error><Code>NoSuchKey</Code><Message>The specified key does not "
        "exist.</Message></Error>"},
       ErrorFormat::xml,
       "NoSuchKey",
       "The specified key does not exist.",
       "r-3"},
      {"json",
       {400,
        {{"x-amzn-requestid", "r-4"}},
        R"({"__type":"com.amazonaws.ce#DataUnavailableException","Message":"no data"})"},
       ErrorFormat::json,
       "DataUnavailableException",
       "no data",
       "r-4"},
      {"rest-json header",
       {404,
        {{"x-amzn-errortype", "ResourceNotFoundException:http://internal.amazon.com/"}},
        R"({"message":"No cluster found"})"},
       ErrorFormat::json,
       "ResourceNotFoundException",
       "No cluster found",
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto e = parse_error("Op", c.response, c.format);
    EXPECT_EQ(e.code, c.code);
    EXPECT_EQ(e.message, c.message);
    EXPECT_EQ(e.request_id, c.request_id);
    EXPECT_EQ(e.status, c.response.status);
    EXPECT_EQ(sdk_err(e), std::string("Op: ") + c.code + ": " + c.message);
  }
  // A JSON service's front door may answer in XML, and the reverse.
  auto front_door = parse_error("ListFunctions",
                                {403,
                                 {},
                                 "<ErrorResponse><Errors><Error><Code>SignatureDoesNotMatch</"
                                 "Code><Message>m</Message></Error></Errors></ErrorResponse>"},
                                ErrorFormat::json);
  // The format passed in does not bind the parser: json was asked for, yet the code inside the XML
  // is found.
  EXPECT_EQ(sdk_err(front_door), "ListFunctions: SignatureDoesNotMatch: m");
  // No code: the status and the start of the body, never more than 300 bytes of it.
  auto bare = parse_error("HeadObject", {404, {}, ""}, ErrorFormat::xml);
  EXPECT_EQ(sdk_err(bare), "HeadObject: HTTP status 404 Not Found");
  auto html = parse_error("ListUsers", {502, {}, std::string(400, 'x')}, ErrorFormat::xml);
  EXPECT_EQ(html.description, "HTTP status 502 Bad Gateway: " + std::string(300, 'x') + "...");
  Error only_code{"DescribeVolumes", "UnauthorizedOperation", "", 403, "", ""};
  // An empty message drops its separator too, so the text does not end in a colon.
  EXPECT_EQ(sdk_err(only_code), "DescribeVolumes: UnauthorizedOperation");
}

// Answers scripted responses in order and keeps what it was sent.
class ScriptedTransport final : public Transport {
 public:
  // One entry is used up per attempt, front first, and an entry may be a transport error instead
  // of a response. The queue must not be empty when send runs, so a test queues an entry for each
  // attempt it expects.
  std::deque<std::expected<HttpResponse, TransportError>> answers;
  std::vector<HttpRequest> sent;
  std::expected<HttpResponse, TransportError> send(const HttpRequest& request) override {
    std::lock_guard lock(mu_);
    sent.push_back(request);
    auto a = answers.front();
    answers.pop_front();
    return a;
  }

 private:
  std::mutex mu_;
};

// The transport is held by shared pointer, so the config and the test refer to the same queue and
// record. The sleep hook keeps a pointer to this fixture, which must therefore outlive the clients
// made from its config.
struct Fixture {
  std::shared_ptr<ScriptedTransport> transport = std::make_shared<ScriptedTransport>();
  std::vector<std::chrono::milliseconds> waits;
  Config config(std::map<std::string, std::string> env = {}) {
    Config c;
    c.region = "us-east-1";
    c.credentials = {"AKID", "secret", std::nullopt};
    c.transport = transport;
    c.env = env_of(std::move(env));
    c.retry.sleep = [this](std::chrono::milliseconds d) { waits.push_back(d); };
    return c;
  }
};

// The first failure is a 400, so its retry hangs on the code RequestLimitExceeded and not on the
// status; the second has no HTTP answer at all. Three answers mean two waits between attempts.
TEST(Client, ThrottlingAnd5xxAreRetriedWithBoundedJitteredBackoff) {
  Fixture f;
  f.transport->answers = {
      HttpResponse{
          400,
          {},
          "<Response><Errors><Error><Code>RequestLimitExceeded</Code></Error></Errors></Response>"},
      std::unexpected(TransportError{"connection reset", false}),
      HttpResponse{
          200, {}, "<DescribeInstancesResponse><reservationSet/></DescribeInstancesResponse>"}};
  Client ec2(f.config(), services::ec2);
  auto doc = ec2.query("DescribeInstances", "2016-11-15");
  ASSERT_TRUE(doc) << sdk_err(doc.error());
  EXPECT_STREQ(doc->document_element().name(), "DescribeInstancesResponse");
  ASSERT_EQ(f.transport->sent.size(), 3u);
  ASSERT_EQ(f.waits.size(), 2u);
  // The ceiling doubles from 100 to 200 ms. Jitter makes the exact delay vary, so the upper bound
  // is what can be checked.
  EXPECT_LE(f.waits[0].count(), 100);
  EXPECT_LE(f.waits[1].count(), 200);
  // Each attempt is signed on its own; the form body and the target are as sent.
  const auto& req = f.transport->sent.back();
  EXPECT_EQ(req.method, "POST");
  EXPECT_EQ(req.url(), "https://ec2.us-east-1.amazonaws.com/");
  EXPECT_EQ(req.body, "Action=DescribeInstances&Version=2016-11-15");
  EXPECT_NE(req.header("authorization"), nullptr);

  Fixture g;
  // Three 503 answers use up the attempts, and the caller then gets the parsed service error, not
  // a note about retries.
  for (int i = 0; i < 3; ++i) {
    g.transport->answers.push_back(HttpResponse{
        503, {}, "<Error><Code>ServiceUnavailable</Code><Message>busy</Message></Error>"});
  }
  auto failed = Client(g.config(), services::iam).query("ListUsers", "2010-05-08");
  ASSERT_FALSE(failed);
  EXPECT_EQ(g.transport->sent.size(), 3u);  // the first try and two more
  EXPECT_EQ(sdk_err(failed.error()), "ListUsers: ServiceUnavailable: busy");
}

TEST(Client, ClientErrorsAndTransportFailuresAreWordedOnce) {
  Fixture f;
  f.transport->answers = {
      HttpResponse{403,
                   {},
                   "<Response><Errors><Error><Code>UnauthorizedOperation</Code><Message>You are "
                   "not authorized</Message></Error></Errors></Response>"}};
  // A 403 with this code is final: one answer is queued and one request is recorded.
  auto denied = Client(f.config(), services::ec2).query("DescribeVolumes", "2016-11-15");
  ASSERT_FALSE(denied);
  EXPECT_EQ(f.transport->sent.size(), 1u);
  EXPECT_EQ(sdk_err(denied.error()),
            "DescribeVolumes: UnauthorizedOperation: You are not authorized");

  Fixture g;
  for (int i = 0; i < 3; ++i) {
    g.transport->answers.push_back(std::unexpected(
        TransportError{"could not connect to 127.0.0.1:1: Connection refused", false}));
  }
  auto down = Client(g.config(), services::sts).query("GetCallerIdentity", "2011-06-15");
  ASSERT_FALSE(down);
  // Status 0 stands for no HTTP answer. Three failed attempts still give a single message,
  // prefixed once with the operation.
  EXPECT_EQ(down.error().status, 0);
  EXPECT_EQ(sdk_err(down.error()),
            "GetCallerIdentity: could not connect to 127.0.0.1:1: Connection refused");

  // The client is built without complaint, and the bad region surfaces as the error of the call
  // before the transport is touched, so no answer is queued.
  Fixture h;
  Config bad_region = h.config();
  bad_region.region = "us-east-1/../../evil";
  auto refused = Client(bad_region, services::ec2).query("DescribeInstances", "2016-11-15");
  ASSERT_FALSE(refused);
  EXPECT_TRUE(h.transport->sent.empty());
  EXPECT_EQ(sdk_err(refused.error()), "DescribeInstances: invalid region \"us-east-1/../../evil\"");
}

TEST(Client, JsonProtocolSendsTargetAndReadsTypedErrors) {
  Fixture f;
  f.transport->answers = {
      HttpResponse{200, {}, R"({"ResultsByTime":[]})"},
      HttpResponse{
          400,
          {},
          R"({"__type":"com.amazon.coral.validate#ValidationException","message":"bad date"})"}};
  Client ce(f.config(), services::cost_explorer);
  auto ok =
      ce.json("GetCostAndUsage", "AWSInsightsIndexService", "1.1", {{"Granularity", "MONTHLY"}});
  ASSERT_TRUE(ok);
  EXPECT_TRUE((*ok)["ResultsByTime"].is_array());
  // This refers into the sent vector, so it must not be used after the next call, whose push_back
  // can reallocate the storage.
  const auto& req = f.transport->sent[0];
  EXPECT_EQ(*req.header("x-amz-target"), "AWSInsightsIndexService.GetCostAndUsage");
  EXPECT_EQ(*req.header("content-type"), "application/x-amz-json-1.1");
  EXPECT_EQ(req.host, "ce.us-east-1.amazonaws.com");
  auto bad = ce.json("GetCostAndUsage", "AWSInsightsIndexService", "1.1", nlohmann::json::object());
  ASSERT_FALSE(bad);
  EXPECT_EQ(sdk_err(bad.error()), "GetCostAndUsage: ValidationException: bad date");
}

// A bucket normally becomes the first label of the host. A dotted name would add labels that a
// wildcard TLS certificate does not cover, and an overridden endpoint may be a bare IP address, so
// both put the bucket in the path. Slashes in a key stay separators, but the ? in dir/x?y becomes
// %3F, or it would start the query.
TEST(Client, S3AddressingIsVirtualHostedUnlessOverriddenOrUnfitForAHostName) {
  struct Case {
    std::map<std::string, std::string> env;
    const char* bucket;
    const char* key;
    const char* url;
  };
  for (const auto& c :
       {Case{{},
             "my-bucket",
             "a b/c+d.txt",
             "https://my-bucket.s3.eu-west-1.amazonaws.com/a%20b/c%2Bd.txt"},
        Case{{}, "dotted.bucket", "k", "https://s3.eu-west-1.amazonaws.com/dotted.bucket/k"},
        Case{{{"AWS_ENDPOINT_URL", "http://127.0.0.1:4566"}},
             "my-bucket",
             "dir/x?y",
             "http://127.0.0.1:4566/my-bucket/dir/x%3Fy"},
        Case{{{"AWS_ENDPOINT_URL", "http://127.0.0.1:4566"}},
             "my-bucket",
             "",
             "http://127.0.0.1:4566/my-bucket"}}) {
    SCOPED_TRACE(c.url);
    Fixture f;
    Config config = f.config(c.env);
    config.region = "eu-west-1";
    config.clock = [] { return std::chrono::system_clock::from_time_t(1'800'000'000); };
    Client s3(config, services::s3);
    RestRequest r;
    r.bucket = c.bucket;
    // An empty key addresses the bucket itself, and the URL then ends at the bucket name without a
    // slash.
    r.key = c.key;
    auto signed_req = s3.sign("GetObject", r);
    ASSERT_TRUE(signed_req);
    EXPECT_EQ(signed_req->url(), c.url);
    EXPECT_NE(signed_req->header("x-amz-content-sha256"), nullptr);
    // presign puts the signature data in the query instead of headers, so the link begins with the
    // same URL as the signed request and carries the 300 seconds as X-Amz-Expires=300.
    auto link = s3.presign("GetObject", r, std::chrono::seconds(300));
    ASSERT_TRUE(link);
    EXPECT_TRUE(link->starts_with(std::string(c.url) + "?X-Amz-Algorithm=AWS4-HMAC-SHA256&"))
        << *link;
    EXPECT_NE(link->find("&X-Amz-Expires=300&"), std::string::npos);
  }
}

// S3 can begin a copy with status 200 and report the failure in the body, so the status alone does
// not decide success. The client sees the Error root of the first answer, retries on InternalError
// and returns the second answer.
TEST(Client, S3ErrorInsideA200AnswerIsAnError) {
  Fixture f;
  f.transport->answers = {
      HttpResponse{200,
                   {},
                   "<?xml version=\"1.0\"?>\n<Error><Code>InternalError</Code><Message>copy "
                   "failed</Message></Error>"},
      HttpResponse{200, {}, "<CopyObjectResult><ETag>\"e\"</ETag></CopyObjectResult>"}};
  Client s3(f.config(), services::s3);
  RestRequest r;
  r.method = "PUT";
  r.bucket = "b";
  r.key = "dst";
  r.headers.emplace_back("x-amz-copy-source", "b/src");
  auto copied = s3.rest("CopyObject", r, ErrorFormat::xml);
  ASSERT_TRUE(copied);  // the InternalError was retried
  EXPECT_EQ(f.transport->sent.size(), 2u);
  EXPECT_NE(copied->body.find("CopyObjectResult"), std::string::npos);
}

// The first call gets no token and each later call gets the one returned before it. Tokens a, a
// stop after two calls: the second was sent a and got a back, which would otherwise loop. An empty
// token ends the run like a missing one.
TEST(Pagination, FollowsTokensToTheEndAndStopsOnEmptyOrRepeatedOnes) {
  for (const auto& [tokens, want_calls] :
       {std::pair{std::vector<std::optional<std::string>>{"a", "b", std::nullopt}, 3},
        std::pair{std::vector<std::optional<std::string>>{"a", ""}, 2},
        std::pair{std::vector<std::optional<std::string>>{"a", "a"}, 2}}) {
    std::vector<std::optional<std::string>> seen;
    std::size_t i = 0;
    auto done = paginate([&](const std::optional<std::string>& token)
                             -> std::expected<std::optional<std::string>, Error> {
      seen.push_back(token);
      return tokens[i++];
    });
    ASSERT_TRUE(done);
    EXPECT_EQ(static_cast<int>(seen.size()), want_calls);
    EXPECT_EQ(seen[0], std::nullopt);
    EXPECT_EQ(seen[1], std::optional<std::string>("a"));
  }
  int calls = 0;
  // The second page fails, which ends the paging, and the callback's own error comes out
  // unchanged.
  auto failed = paginate(
      [&](const std::optional<std::string>&) -> std::expected<std::optional<std::string>, Error> {
        if (++calls == 2) {
          return std::unexpected(Error{"ListQueues", "AccessDenied", "no", 403, "", ""});
        }
        return std::optional<std::string>("next");
      });
  ASSERT_FALSE(failed);
  EXPECT_EQ(sdk_err(failed.error()), "ListQueues: AccessDenied: no");
}

// items looks at the direct children of the named container. The text holds three item elements,
// yet the root gives 1 reservation and that reservation gives 2 instances, so nested lists do not
// mix.
TEST(Xml, PathsItemsAndMissingElements) {
  pugi::xml_document doc;
  doc.load_string(
      "<R><reservationSet><item><instancesSet><item><instanceId>i-1</instanceId></item>"
      "<item><instanceId>i-2</instanceId></item></instancesSet></item></reservationSet></R>");
  auto root = doc.document_element();
  auto reservations = xml::items(root, "reservationSet", "item");
  ASSERT_EQ(reservations.size(), 1u);
  auto instances = xml::items(reservations[0], "instancesSet", "item");
  ASSERT_EQ(instances.size(), 2u);
  EXPECT_EQ(xml::text(instances[1], "instanceId"), "i-2");
  // A missing element is nullopt from text and an empty string from text_or_empty, also when the
  // path runs through several levels.
  EXPECT_EQ(xml::text(root, "nextToken"), std::nullopt);
  EXPECT_EQ(xml::text_or_empty(root, "reservationSet/item/missing"), "");
}

}  // namespace
}  // namespace nebrix::aws

namespace nebrix::aws {
namespace {

// An object is read by key: the unknown x is ignored and a null session_token counts as none. An
// array is read by position, access key ID, secret, then token, and the token may be left off.
TEST(CredentialsRecord, ReadsObjectsAndArraysAndNamesTheMissingField) {
  auto full = json_io::decode<Credentials>(
      Json::parse(R"({"access_key_id":"A","secret_access_key":"S","session_token":null,"x":1})"));
  ASSERT_TRUE(full);
  EXPECT_EQ(full->token(), nullptr);
  auto array = json_io::decode<Credentials>(Json::parse(R"(["A","S","T"])"));
  ASSERT_TRUE(array);
  EXPECT_EQ(*array->token(), "T");
  EXPECT_TRUE(json_io::decode<Credentials>(Json::parse(R"(["A","S"])")));
  auto camel =
      json_io::decode<Credentials>(Json::parse(R"({"accessKeyId":"A","secretAccessKey":"S"})"));
  ASSERT_FALSE(camel);
  // Keys are matched as spelled, so accessKeyId does not count; of the two fields then missing,
  // the access key ID is the one named.
  EXPECT_EQ(camel.error(), "missing field `access_key_id`");
}

}  // namespace
}  // namespace nebrix::aws
