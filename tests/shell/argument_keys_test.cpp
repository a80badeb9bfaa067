// A key given twice in a call's arguments, through the bridge of the built binary: refused by
// argument with the JSON reader's words, at every depth, before any request leaves.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "bridge_client.hpp"
#include "peers/http_fixture.hpp"

namespace nebrix::testing {
namespace {

TEST(ArgumentKeys, AKeyGivenTwiceIsRefusedBeforeAnyRequestLeaves) {
  test_peers::HttpFixture aws;
  aws.route("*", {.body = "", .status = 403});
  Bridge bridge(NEBRIX_BIN, {{"AWS_ENDPOINT_URL", aws.url()}});
  ASSERT_FALSE(bridge.token().empty()) << bridge.line();

  const std::string a = R"({"access_key_id":"A","secret_access_key":"s"})";
  const std::string q = R"("region":"us-east-1","url":"http://127.0.0.1:9/q")";
  struct Case {
    const char* command;
    std::string body;
    const char* key;
    const char* field;
  };
  const Case cases[] = {
      // Inside a record.
      {"iam_live_list_groups",
       R"({"credentials":{"access_key_id":"A","access_key_id":"B","secret_access_key":"s"}})",
       "credentials", "access_key_id"},
      // Spelled differently, the same key.
      {"iam_live_list_groups",
       R"({"credentials":{"access_key_id":"A","access\u005fkey_id":"B","secret_access_key":"s"}})",
       "credentials", "access_key_id"},
      // The argument itself.
      {"iam_live_list_groups", R"({"credentials":)" + a + R"(,"credentials":)" + a + "}",
       "credentials", "credentials"},
      {"sqs_queue_counts", R"({"credentials":)" + a + "," + q + R"(,"region":"eu-west-1"})",
       "region", "region"},
      {"sqs_queue_counts",
       R"({"credentials":{"access_key_id":"A","secret_access_key":"s","secret_access_key":"t"},)" +
           q + "}",
       "credentials", "secret_access_key"},
      // A record inside an array, after a sound one.
      {"sqs_delete_messages",
       R"({"credentials":)" + a + "," + q +
           R"(,"messages":[{"messageId":"m1","receiptHandle":"r1"},)"
           R"({"messageId":"m2","receiptHandle":"r2","receiptHandle":"r3"}]})",
       "messages", "receiptHandle"},
      // Deeper than a record: a value inside the array of one.
      {"sqs_delete_messages",
       R"({"credentials":)" + a + "," + q +
           R"(,"messages":[{"messageId":"m1","receiptHandle":"r1","extra":{"x":1,"x":2}}]})",
       "messages", "x"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    auto answer = bridge.ipc(c.command, c.body);
    EXPECT_EQ(answer.status, 400);
    EXPECT_EQ(answer.body, std::string("\"invalid args `") + c.key + "` for command `" + c.command +
                               "`: duplicate field `" + c.field + "`\"");
  }
  EXPECT_TRUE(aws.requests().empty()) << aws.requests().front().target;

  // The same call without the repetition does go out, signed with the one key given.
  bridge.ipc("iam_live_list_groups", R"({"credentials":)" + a + "}");
  auto sent = aws.requests();
  ASSERT_FALSE(sent.empty());
  EXPECT_NE(sent.front().header("authorization").value_or("").find("Credential=A/"),
            std::string::npos);
}

}  // namespace
}  // namespace nebrix::testing
