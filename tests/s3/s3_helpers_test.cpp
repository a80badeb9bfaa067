// What needs no moto: copy sources, times, part numbers, version ids, days, the three failure
// wordings, refusals inside a DeleteObjects answer (scripted), and a download cut short (our HTTP
// fixture).
#include <gtest/gtest.h>

#include "brookvault/s3_insights.hpp"
#include "brookvault/s3_service.hpp"
#include "brookvault/s3_transfer.hpp"
#include "brookvault/s3_upload.hpp"
#include "peers/http_fixture.hpp"
#include "s3_harness.hpp"

namespace nebrix {
namespace {

// A plus could be read back as a blank, "?" would begin the query and "%" an escape, so these are
// encoded, while a blank, "&" and "=" stay as they are. Bytes outside ASCII are encoded one at a
// time: the two bytes C3 A9 become %C3%A9. Slashes are never merged, so "/lead" keeps its own
// slash after the one that follows the bucket.
TEST(S3CopySource, EncodesOnlyWhatWouldChangeTheKeyS3Reads) {
  for (const auto& [key, want] :
       std::vector<std::pair<std::string, std::string>>{{"my file.txt", "b/my file.txt"},
                                                        {"a+b?c#d%e", "b/a%2Bb%3Fc%23d%25e"},
                                                        {"caf\xC3\xA9", "b/caf%C3%A9"},
                                                        {"tab\there", "b/tab%09here"},
                                                        {"a//b", "b/a//b"},
                                                        {"/lead", "b//lead"},
                                                        {"x&y=z-_.", "b/x&y=z-_."}}) {
    SCOPED_TRACE(key);
    EXPECT_EQ(s3_service::copy_source("b", key), want);
  }
}

// Trailing zeros go, so .120 becomes .12 and .000 disappears with its point. A seventh digit is
// cut and not rounded: .1234567 gives .123456, where rounding would give .123457. Month 13 has the
// right shape but still gives nothing.
TEST(S3Times, KeepAFractionOnlyWhenThereIsOne) {
  for (const auto& [raw, want] : std::vector<std::pair<std::string, std::optional<std::string>>>{
           {"2024-01-05T10:11:12.000Z", "2024-01-05T10:11:12Z"},
           {"2024-01-05T10:11:12Z", "2024-01-05T10:11:12Z"},
           {"2024-01-05T10:11:12.120Z", "2024-01-05T10:11:12.12Z"},
           {"2024-01-05T10:11:12.1234567Z", "2024-01-05T10:11:12.123456Z"},
           {"yesterday", std::nullopt},
           {"2024-13-05T10:11:12Z", std::nullopt}}) {
    SCOPED_TRACE(raw);
    EXPECT_EQ(s3_service::rfc3339(raw), want);
  }
  // Newest-first version order: a whole second is earlier than the same second and a fraction,
  // although its text sorts after it byte by byte.
  for (const auto& [a, b, before] : std::vector<std::tuple<std::string, std::string, bool>>{
           {"2024-01-05T10:11:12Z", "2024-01-05T10:11:12.5Z", true},
           {"2024-01-05T10:11:12.5Z", "2024-01-05T10:11:12Z", false},
           {"2024-01-05T10:11:12.12Z", "2024-01-05T10:11:12.5Z", true},
           {"2024-01-05T10:11:12.9Z", "2024-01-05T10:11:13Z", true},
           {"2024-01-05T10:11:12Z", "2024-01-05T10:11:12Z", false}}) {
    SCOPED_TRACE(a + " / " + b);
    // Comparing the text would fail because "." sorts before "Z". Equal times are not before each
    // other, which a sort needs from its ordering.
    EXPECT_EQ(s3_service::time_before(a, b), before);
  }
}

// The whole text must be one number: a trailing blank, a lone sign or two signs give nothing, and
// 2147483648 is one past the largest value. Zero and -3 are read like any other number, so this
// parser does not enforce a range of part numbers.
TEST(S3UploadPartNumber, ReadsSigned32BitDecimalsOnly) {
  for (const auto& [text, want] :
       std::vector<std::pair<std::string, std::optional<int>>>{{"7", 7},
                                                               {"+7", 7},
                                                               {"-3", -3},
                                                               {"0", 0},
                                                               {"2147483647", 2147483647},
                                                               {"2147483648", std::nullopt},
                                                               {"7 ", std::nullopt},
                                                               {"", std::nullopt},
                                                               {"seven", std::nullopt},
                                                               {"+-1", std::nullopt},
                                                               {"+", std::nullopt}}) {
    SCOPED_TRACE(text);
    EXPECT_EQ(s3_upload::parse_part_number(text), want);
  }
}

// The id becomes part of the copy source's query, where "&" would start another parameter and "#"
// or "%" would change how the rest is read. "/", "+" and "=" occur in the accepted ids and must
// stay allowed.
TEST(S3VersionIds, RefuseWhatWouldAddToTheCopySource) {
  EXPECT_TRUE(s3_service::valid_version_id("3/L4kqtJlcpXroDTDmJ+rmSpXd3dIbrHY+MTRCxf3vjVBH40="));
  EXPECT_TRUE(s3_service::valid_version_id("3HL4kqCxf3vjVBH40Nrjfkd"));
  for (std::string bad : {"", "a&versionId=b", "a#b", "a b", "a%20", "a\nb"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(s3_service::valid_version_id(bad));
  }
}

// 86399 is the last second of the first day. -1 must round down to the day before, since division
// towards zero would put it on 1970-01-01. 253402300800 is the first second of the year 10000,
// which no longer fits a four-digit year and gives nothing.
TEST(S3Days, AreUtcCalendarDays) {
  EXPECT_EQ(s3_insights::day_of(0), "1970-01-01");
  EXPECT_EQ(s3_insights::day_of(86399), "1970-01-01");
  EXPECT_EQ(s3_insights::day_of(86400), "1970-01-02");
  EXPECT_EQ(s3_insights::day_of(-1), "1969-12-31");
  EXPECT_EQ(s3_insights::day_of(1709164800), "2024-02-29");
  EXPECT_EQ(s3_insights::day_of(253402300800LL), std::nullopt);
}

TEST(S3Wording, ShortDetailedAndCodedFormsOfEachKind) {
  aws::Error service;
  service.code = "AccessDenied";
  service.message = "Access Denied";
  service.status = 403;
  aws::Error no_code;
  no_code.status = 404;
  aws::Error network;
  network.description = "send failed: dns error";
  // A copy of the network failure, so only the flag can account for the different wording.
  aws::Error timeout = network;
  timeout.timed_out = true;
  aws::Error unbuilt;
  unbuilt.unbuilt = true;
  unbuilt.description = "invalid region \"x y\"";
  aws::Error unreadable;
  // A status alone does not make a service error: this 200 with an unreadable body is worded as a
  // response error, while the bare 404 above counts as a service error.
  unreadable.status = 200;
  unreadable.description = "unreadable answer";

  EXPECT_EQ(s3_service::short_wording(service), "service error");
  EXPECT_EQ(s3_service::short_wording(no_code), "service error");
  EXPECT_EQ(s3_service::short_wording(network), "dispatch failure");
  EXPECT_EQ(s3_service::short_wording(timeout), "request has timed out");
  EXPECT_EQ(s3_service::short_wording(unbuilt), "failed to construct request");
  EXPECT_EQ(s3_service::short_wording(unreadable), "response error");

  EXPECT_EQ(s3_service::describe_sdk_error(service), "AccessDenied: Access Denied");
  // Without a message the code stands alone, with no colon after it. The checks of service further
  // down use this shortened error too.
  service.message.clear();
  EXPECT_EQ(s3_service::describe_sdk_error(service), "AccessDenied");
  EXPECT_EQ(s3_service::describe_sdk_error(no_code), "unhandled error");
  // Only the start and the closing bracket are compared; the detail between the brackets is left
  // open.
  auto detailed = s3_service::describe_sdk_error(network);
  EXPECT_TRUE(detailed.starts_with("dispatch failure: send failed: dns error (")) << detailed;
  EXPECT_TRUE(detailed.ends_with(")")) << detailed;

  // A failure that never got an answer has no code, and its text is the same detailed wording as
  // above.
  auto [code, text] = s3_service::service_message(network);
  EXPECT_FALSE(code.has_value());
  EXPECT_EQ(text, detailed);
  auto [code2, text2] = s3_service::service_message(service);
  EXPECT_EQ(code2, "AccessDenied");
  EXPECT_EQ(text2, "AccessDenied");

  auto full = s3_service::full_description(service);
  EXPECT_TRUE(full.starts_with("service error: AccessDenied (")) << full;
}

}  // namespace
}  // namespace nebrix

namespace nebrix {
namespace {

// moto never refuses single keys inside DeleteObjects, so a scripted answer shows that refusals
// are reported rather than counted as deletions.
class OneAnswer : public aws::Transport {
 public:
  // Answers each request with status 200 and the same body, and keeps a copy of the request so
  // that a test can count and inspect what was sent.
  explicit OneAnswer(std::string body) : body_(std::move(body)) {}
  std::expected<aws::HttpResponse, aws::TransportError> send(const aws::HttpRequest& r) override {
    requests.push_back(r);
    return aws::HttpResponse{200, {}, body_};
  }
  std::vector<aws::HttpRequest> requests;

 private:
  std::string body_;
};

TEST(S3DeleteObjects, KeysRefusedInsideAnAcceptedAnswerAreFailures) {
  auto transport = std::make_shared<OneAnswer>(
      "<DeleteResult><Deleted><Key>a</Key></Deleted><Error><Key>b</Key><Code>AccessDenied</Code>"
      "<Message>Access Denied</Message></Error></DeleteResult>");
  aws::Config config;
  config.region = "us-east-1";
  config.credentials = {"AKID", "secret", std::nullopt};
  config.transport = transport;
  // Every variable reads as unset, so an endpoint set in the real environment cannot affect the
  // client.
  config.env = [](std::string_view) -> std::optional<std::string> { return std::nullopt; };
  s3_service::S3Service service{aws::Client(config, aws::services::s3), "us-east-1", {}};
  // The scripted answer deletes a and refuses b, which gives "1 of 2" although the status is 200.
  auto r = service.delete_objects("bucket", {"a", "b"});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Failed to delete objects: S3 refused 1 of 2 keys: b (AccessDenied)");
  ASSERT_EQ(transport->requests.size(), 1U);
  // S3 wants a checksum of the body on this request.
  EXPECT_NE(transport->requests[0].header("Content-MD5"), nullptr);
  EXPECT_NE(transport->requests[0].body.find("<Key>a</Key>"), std::string::npos);

  // An empty prefix would match every key in the bucket.
  auto folder = service.delete_folder("bucket", "");
  ASSERT_FALSE(folder);
  EXPECT_EQ(transport->requests.size(), 1U);  // refused before any request
}

}  // namespace
}  // namespace nebrix

namespace nebrix {
namespace {

// A body cut short by the server: the download fails and leaves no file at all.
TEST(S3Download, ABodyCutShortLeavesNoFile) {
  test_peers::HttpFixture server;
  test_peers::Route cut;
  cut.body = std::string(100000, 'c');
  // The connection closes halfway through the 100000 bytes, after the download has begun to
  // receive data.
  cut.close_after = 50000;
  server.route("/bkt/cut", cut);
  server.set_body("/bkt/whole", "whole body");
  aws::Config config;
  config.region = "us-east-1";
  config.credentials = {"AKID", "secret", std::nullopt};
  auto endpoint = server.url("");
  // Only the S3 endpoint is answered and all else reads as unset. The endpoint is captured by
  // value, so the hook does not depend on this scope.
  config.env = [endpoint](std::string_view name) -> std::optional<std::string> {
    if (name == "AWS_ENDPOINT_URL_S3") {
      return endpoint;
    }
    return std::nullopt;
  };
  aws::Client client(config, aws::services::s3);
  s3_test::TempDir dir;
  auto target = (dir.path() / "out.bin").string();
  auto r = s3_transfer::download_to_path(client, "bkt", "cut", target, std::nullopt, {});
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("Failed while reading the object: ")) << r.error();
  EXPECT_FALSE(std::filesystem::exists(target));
  // No partial data may stay under the part name either.
  EXPECT_FALSE(std::filesystem::exists(target + ".part"));

  // The same target works straight after the failure, so nothing left by the first attempt blocks
  // the second.
  auto ok = s3_transfer::download_to_path(client, "bkt", "whole", target, std::nullopt, {});
  ASSERT_TRUE(ok) << ok.error();
  EXPECT_EQ(ok->size, 10U);
  EXPECT_EQ(s3_test::read_file(target), "whole body");
}

}  // namespace
}  // namespace nebrix

namespace nebrix {
namespace {

// A rule nested 20000 deep (the XML parser walks it without recursion) once rendered its raw text
// recursively, indentation growing with depth; it stops at the shared nesting limit now.
TEST(S3Lifecycle, ARuleNestedPastTheLimitRendersABoundedRawText_Issue14) {
  std::string deep;
  for (int i = 0; i < 20000; ++i) {
    deep += "<And>";
  }
  deep += "x";
  for (int i = 0; i < 20000; ++i) {
    deep += "</And>";
  }
  auto transport = std::make_shared<OneAnswer>(
      "<LifecycleConfiguration><Rule><ID>r</ID><Status>Enabled</Status><Filter>" + deep +
      "</Filter></Rule></LifecycleConfiguration>");
  aws::Config config;
  config.region = "us-east-1";
  config.credentials = {"AKID", "secret", std::nullopt};
  config.transport = transport;
  config.env = [](std::string_view) -> std::optional<std::string> { return std::nullopt; };
  auto rules = s3_insights::bucket_lifecycle(aws::Client(config, aws::services::s3), "bucket");
  ASSERT_TRUE(rules) << rules.error();
  // The outer value tells whether the call worked, the inner one whether the bucket has a
  // configuration; both must hold before the list is read.
  ASSERT_TRUE(*rules);
  ASSERT_EQ((*rules)->size(), 1U);
  const std::string& raw = (**rules)[0].raw;
  EXPECT_TRUE(raw.starts_with("Rule {\n    ID: \"r\",\n")) << raw.substr(0, 80);
  EXPECT_NE(raw.find("And: (nested too deep),"), std::string::npos);
  // If each level added four blanks of indentation, 20000 opening lines alone would need about 4 *
  // 20000 * 20001 / 2 bytes, some 800 MB. One MiB leaves ample room for a text that stops at the
  // limit.
  EXPECT_LT(raw.size(), std::size_t{1} << 20);
}

}  // namespace
}  // namespace nebrix
