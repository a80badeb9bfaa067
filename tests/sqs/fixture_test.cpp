// What moto cannot show: paged and failing listings, bounded fan-out, batch splitting with
// per-entry and whole-batch failures, the receive loop's clock, and message move tasks.
#include <chrono>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "brookvault/sqs_service.hpp"
#include "peers/http_fixture.hpp"
#include "sqs_harness.hpp"

namespace nebrix {
namespace {

namespace sqs = sqs_service;
using nlohmann::json;

// One fixture server serves the whole suite, and each test loads its own scenario with set().
// Loading a scenario also clears the recorded requests, which the tests rely on when they count
// calls or read entry 0 after a reset.
class SqsFixtureTest : public ::testing::Test {
 protected:
  // release() hands ownership to the static pointer, which TearDownTestSuite deletes. A null
  // pointer means the server did not start.
  static void SetUpTestSuite() { fixture_ = sqs_test::start_fixture().release(); }
  static void TearDownTestSuite() {
    delete fixture_;
    fixture_ = nullptr;
  }
  void SetUp() override {
    if (!fixture_) {
      // A skip in SetUp also keeps the test body from running, so the bodies can use fixture_
      // without a check.
      GTEST_SKIP() << "the SQS fixture server did not start";
    }
  }
  aws::Client sqs_client() const { return fixture_->client(aws::services::sqs); }
  aws::Client lambda_client() const { return fixture_->client(aws::services::lambda); }
  static test_peers::ScenarioFixture* fixture_;
};
test_peers::ScenarioFixture* SqsFixtureTest::fixture_ = nullptr;

// url(i) and arn(i) name the same queue; the scenarios depend on that pairing to link a queue's
// attributes to its Lambda triggers.
std::string url(int i) { return "https://sqs.us-east-1.amazonaws.com/111/q" + std::to_string(i); }
std::string arn(int i) { return "arn:aws:sqs:us-east-1:111:q" + std::to_string(i); }

TEST_F(SqsFixtureTest, InventoryPagesBoundsItsFanOutAndKeepsPartialFailures) {
  json pages = json::array();
  json attributes = json::object();
  for (int p = 0; p < 3; ++p) {
    json page = json::array();
    for (int i = 0; i < 15; ++i) {
      // Numbers the queues 0 to 44 across three pages of 15: page 2, entry 14 is queue 44.
      int n = p * 15 + i;
      page.push_back(url(n));
      attributes[url(n)] = {{"QueueArn", arn(n)}, {"VisibilityTimeout", "30"}};
    }
    pages.push_back(page);
  }
  json mappings_a = json::array();
  json mappings_b = json::array();
  json timeouts = json::object();
  // Twenty functions over two mapping pages are dealt to queues 0, 1 and 2 by f % 3. Queue 0 gets
  // f0, f3, ..., f18, which is seven triggers, and the repeated f0 below makes eight.
  for (int f = 0; f < 20; ++f) {
    std::string fn = "arn:aws:lambda:us-east-1:111:function:f" + std::to_string(f);
    (f < 10 ? mappings_a : mappings_b)
        .push_back({{"UUID", "u" + std::to_string(f)},
                    {"FunctionArn", fn},
                    {"EventSourceArn", arn(f % 3)},
                    {"State", "Enabled"},
                    {"BatchSize", 10}});
    // f4 has no configured timeout, and since 4 % 3 is 1 it is checked among the triggers of queue
    // 1.
    if (f != 4) {
      timeouts[fn] = 60;
    }
  }
  // The same function again, and a stream source that is not a queue.
  mappings_b.push_back(
      {{"FunctionArn", "arn:aws:lambda:us-east-1:111:function:f0"}, {"EventSourceArn", arn(0)}});
  mappings_b.push_back({{"FunctionArn", "arn:aws:lambda:us-east-1:111:function:f0"},
                        {"EventSourceArn", "arn:aws:kinesis:us-east-1:111:stream/s"}});
  // Queue 7 alone fails its attribute call. The delays hold calls open long enough to overlap;
  // without them the in-flight counts below could stay at one even with parallel calls.
  fixture_->set({{"queue_pages", pages},
                 {"attributes", attributes},
                 {"mapping_pages", {mappings_a, mappings_b}},
                 {"timeouts", timeouts},
                 {"fail",
                  {{"GetQueueAttributes",
                    {{"code", "QueueDoesNotExist"},
                     {"query_code", "AWS.SimpleQueueService.NonExistentQueue"},
                     {"message", "gone"},
                     {"match", {{"QueueUrl", url(7)}}}}}}},
                 {"delay", {{"GetQueueAttributes", 0.05}, {"GetFunctionConfiguration", 0.05}}}});
  auto inv = sqs::inventory(sqs_client(), lambda_client());
  ASSERT_TRUE(inv) << inv.error();
  // A single failing queue is reported on its own entry, so it neither adds a warning nor shrinks
  // the list of 45.
  EXPECT_TRUE(inv->warnings.empty());
  EXPECT_EQ(inv->queues.size(), 45u);
  EXPECT_EQ(fixture_->requests("ListQueues").size(), 3u);
  EXPECT_EQ(fixture_->requests("ListQueues")[0]["MaxResults"], 1000);
  // 45 queues and 20 functions exceed the limits of 16 and 8, so the caps are really put to the
  // test; the lower bound of 2 shows that the calls do run in parallel.
  EXPECT_LE(fixture_->max_in_flight("GetQueueAttributes"), 16);
  EXPECT_GE(fixture_->max_in_flight("GetQueueAttributes"), 2);
  EXPECT_LE(fixture_->max_in_flight("GetFunctionConfiguration"), 8);
  auto lookups = fixture_->requests("GetFunctionConfiguration");
  EXPECT_EQ(lookups.size(), 20u);  // one per distinct function
  // Twenty requests alone could hide one function asked twice and another left out; twenty
  // different names rule that out.
  std::set<std::string> asked;
  for (const auto& l : lookups) {
    asked.insert(l["FunctionName"].get<std::string>());
  }
  EXPECT_EQ(asked.size(), 20u);

  int failed = 0;
  for (const auto& q : inv->queues) {
    if (q.error) {
      ++failed;
      // The query-protocol code is the one shown, not the shorter "QueueDoesNotExist" that the
      // scenario also supplies.
      EXPECT_EQ(*q.error, "GetQueueAttributes: AWS.SimpleQueueService.NonExistentQueue: gone");
      EXPECT_EQ(q.arn, "");
      EXPECT_EQ(q.visibilityTimeout, 0);
      EXPECT_TRUE(q.findings.empty());
    }
    if (q.arn == arn(0)) {
      // f0, f3, ..., f18 and f0 again from the second page, in listing order.
      ASSERT_EQ(q.triggers.size(), 8u);
      EXPECT_EQ(q.triggers.back().functionName, "f0");
      EXPECT_EQ(q.triggers.back().functionTimeout, 60);
      // The repeated mapping was given no UUID, which reads as empty text. Its timeout is known
      // all the same, because the one lookup of f0 serves both triggers.
      EXPECT_EQ(q.triggers.back().uuid, "");
    }
    if (q.arn == arn(1)) {
      // Without this flag the test would pass even if f4 were missing from the list and the
      // timeout check never ran.
      bool saw_f4 = false;
      for (const auto& t : q.triggers) {
        if (t.functionName == "f4") {
          saw_f4 = true;
          EXPECT_EQ(t.functionTimeout, std::nullopt);
        }
      }
      EXPECT_TRUE(saw_f4);
    }
  }
  EXPECT_EQ(failed, 1);
}

TEST_F(SqsFixtureTest, FailingPagesFailTheListingOrWarnAboutTriggers) {
  // "call": 2 makes the second request fail. For the trigger listing that costs only the trigger
  // information: both queues still come back, with one warning.
  fixture_->set(
      {{"queue_pages", {{url(1)}, {url(2)}}},
       {"attributes", {{url(1), {{"QueueArn", arn(1)}}}, {url(2), {{"QueueArn", arn(2)}}}}},
       {"mapping_pages", {json::array(), json::array()}},
       {"fail",
        {{"ListEventSourceMappings",
          {{"code", "AccessDeniedException"}, {"status", 403}, {"call", 2}}}}}});
  auto inv = sqs::inventory(sqs_client(), lambda_client());
  ASSERT_TRUE(inv) << inv.error();
  ASSERT_EQ(inv->warnings.size(), 1u);
  // rfind with start 0 equal to 0 means "begins with"; the text inside the bracket is left open.
  EXPECT_EQ(
      inv->warnings[0].rfind("Lambda triggers unknown (needs lambda:ListEventSourceMappings): "
                             "ListEventSourceMappings: AccessDeniedException (",
                             0),
      0u)
      << inv->warnings[0];
  EXPECT_EQ(inv->queues.size(), 2u);
  EXPECT_TRUE(fixture_->requests("GetFunctionConfiguration").empty());

  fixture_->set(
      {{"queue_pages", {{url(1)}, {url(2)}}},
       {"fail", {{"ListQueues", {{"code", "AccessDenied"}, {"message", "no"}, {"call", 2}}}}}});
  auto failed = sqs::inventory(sqs_client(), lambda_client());
  // A failed page of the queue listing fails the whole inventory, since a partial list would look
  // complete. Even the queue from the first page is not asked for its attributes.
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "ListQueues: AccessDenied: no");
  EXPECT_TRUE(fixture_->requests("GetQueueAttributes").empty());
}

TEST_F(SqsFixtureTest, BatchesOfTenReportEveryMessage) {
  std::vector<sqs::MessageRef> refs;
  for (int i = 0; i < 25; ++i) {
    refs.push_back({"m" + std::to_string(i), "rh" + std::to_string(i)});
  }
  // Entry e3 fails in each batch that is answered, and the second batch fails as a whole. Of 25
  // messages that hits 3 and 23 through e3, and 10 to 19 through the batch.
  fixture_->set(
      {{"batch_failed", {{"e3", {{"Code", "ReceiptHandleIsInvalid"}}}}},
       {"fail",
        {{"DeleteMessageBatch",
          {{"code", "InternalError"}, {"message", "boom"}, {"status", 400}, {"call", 2}}}}}});
  auto results = sqs::delete_messages(sqs_client(), url(1), refs);
  ASSERT_EQ(results.size(), 25u);
  auto sent = fixture_->requests("DeleteMessageBatch");
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[0]["Entries"].size(), 10u);
  EXPECT_EQ(sent[2]["Entries"].size(), 5u);
  // Entry ids start again at e0 in each batch, so e4 of the third batch is message 20 + 4 = 24, as
  // its receipt handle confirms.
  EXPECT_EQ(sent[2]["Entries"][4]["Id"], "e4");
  EXPECT_EQ(sent[2]["Entries"][4]["ReceiptHandle"], "rh24");
  // The failed entry carries a code but no message, and the separator still follows the code.
  EXPECT_EQ(results[3].error, "ReceiptHandleIsInvalid: ");
  EXPECT_FALSE(results[3].ok);
  EXPECT_TRUE(results[0].ok);
  // When the whole request fails, each of its ten messages gets the request's error, so the
  // results still match the input one to one.
  for (int i = 10; i < 20; ++i) {
    EXPECT_FALSE(results[i].ok);
    EXPECT_EQ(results[i].error, "DeleteMessageBatch: InternalError: boom");
  }
  EXPECT_EQ(results[23].id, "m23");
  EXPECT_FALSE(results[23].ok);  // e3 of the third batch
  EXPECT_TRUE(results[24].ok);

  fixture_->set(json::object());
  // An empty list sends no request at all, since SQS refuses an empty batch.
  EXPECT_TRUE(sqs::change_visibility(sqs_client(), url(1), {}, 5).empty());
  EXPECT_TRUE(fixture_->requests("ChangeMessageVisibilityBatch").empty());
  // Out-of-range visibility is clamped rather than refused: -1 becomes 0, and 50000 becomes 43200
  // s, the 12 hours SQS allows.
  for (const auto& [given, sent_as] : {std::pair{-1, 0}, std::pair{50000, 43200}}) {
    fixture_->set(json::object());
    auto r = sqs::change_visibility(sqs_client(), url(1), {refs[0]}, given);
    ASSERT_EQ(r.size(), 1u);
    EXPECT_TRUE(r[0].ok);
    EXPECT_EQ(
        fixture_->requests("ChangeMessageVisibilityBatch")[0]["Entries"][0]["VisibilityTimeout"],
        sent_as);
  }
}

TEST_F(SqsFixtureTest, ReceiveStopsAtItsDeadlineAndKeepsTheFirstCopy) {
  using namespace std::chrono;
  // A clock that moves one step forward at each read, so the receive loop's timing is exact and no
  // real time passes. The time sits behind a shared_ptr so that copies of the clock function go on
  // from the same value.
  auto ticking = [](seconds step) {
    auto t = std::make_shared<steady_clock::time_point>();
    return sqs::ReceiveClock{[t, step] { return *t += step; }, {}};
  };
  auto msg = [](const std::string& id) {
    // The attributes are deliberately out of order. The result must be sorted with capitals first
    // ("A", "a", "b"), and the number must keep its text "1.50".
    return json{{"MessageId", id},
                {"ReceiptHandle", "rh-" + id},
                {"Body", "b"},
                {"MessageAttributes",
                 {{"b", {{"DataType", "String"}, {"StringValue", "2"}}},
                  {"A", {{"DataType", "Binary"}, {"BinaryValue", "AAE="}}},
                  {"a", {{"DataType", "Number"}, {"StringValue", "1.50"}}}}}};
  };
  // Visibility 0: one short poll whatever the duration.
  fixture_->set({{"receive_pages", {{msg("x")}}}});
  // The requested count of 0 is raised to 1 and the 600 s duration is ignored: with visibility 0 a
  // received message is visible again at once, and a longer loop could keep fetching it.
  auto once = sqs::receive(sqs_client(), url(1), 0, 600, 0, ticking(seconds(1)));
  ASSERT_TRUE(once) << once.error();
  auto sent = fixture_->requests("ReceiveMessage");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0]["WaitTimeSeconds"], 0);
  EXPECT_EQ(sent[0]["MaxNumberOfMessages"], 1);
  EXPECT_EQ(sent[0]["VisibilityTimeout"], 0);
  EXPECT_EQ(sent[0]["MessageSystemAttributeNames"], json::array({"All"}));
  ASSERT_EQ(once->size(), 1u);
  const auto& attrs = (*once)[0].attributes;
  ASSERT_EQ(attrs.size(), 3u);
  EXPECT_EQ(attrs[0].name, "A");
  EXPECT_EQ(attrs[0].value, "AAE=");
  EXPECT_EQ(attrs[1].name, "a");
  EXPECT_EQ(attrs[1].value, "1.50");

  // Duration 30 with visibility 10: the deadline is 9 s after the start; each clock read moves
  // 3 s, so two passes wait 6 s and then 0 s. Duplicates keep the first copy.
  fixture_->set({{"receive_pages", {{msg("a"), msg("a")}, {msg("a"), msg("b")}}}});
  // 50 messages are wanted, but a single request asks for 10, the most SQS returns at a time.
  auto two = sqs::receive(sqs_client(), url(1), 50, 30, 10, ticking(seconds(3)));
  ASSERT_TRUE(two) << two.error();
  sent = fixture_->requests("ReceiveMessage");
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0]["WaitTimeSeconds"], 6);
  EXPECT_EQ(sent[0]["MaxNumberOfMessages"], 10);
  EXPECT_EQ(sent[1]["WaitTimeSeconds"], 0);
  // Four deliveries hold three copies of "a" and one "b", so two messages remain.
  ASSERT_EQ(two->size(), 2u);
  EXPECT_EQ((*two)[0].receiptHandle, "rh-a");
  EXPECT_EQ((*two)[1].messageId, "b");
  EXPECT_EQ((*two)[1].visibilitySeconds, 10);

  // A failure in a later pass answers only the error.
  fixture_->set(
      {{"receive_pages", {{msg("a")}, {msg("b")}}},
       {"fail",
        {{"ReceiveMessage", {{"code", "OverLimit"}, {"message", "too many"}, {"call", 3}}}}}});
  // The first two polls bring "a" and "b" before the third one fails; the caller gets the error
  // and not the messages gathered so far.
  auto failed = sqs::receive(sqs_client(), url(1), 100, 120, 43200, ticking(seconds(1)));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "ReceiveMessage: OverLimit: too many");
}

TEST_F(SqsFixtureTest, MoveTasksPassTheirFieldsThrough) {
  fixture_->set({{"task_handle", "th-1"},
                 {"moved", 12},
                 {"move_tasks",
                  {{{"TaskHandle", "th-1"},
                    {"Status", "RUNNING"},
                    {"SourceArn", arn(1)},
                    {"ApproximateNumberOfMessagesMoved", 3},
                    {"ApproximateNumberOfMessagesToMove", 9},
                    {"MaxNumberOfMessagesPerSecond", 5},
                    {"StartedTimestamp", 1700000000123LL}},
                   json::object()}}});
  // A missing destination and an empty one mean the same: the field is left out of the request, as
  // the first two recorded starts show.
  for (const auto& dest : {std::optional<std::string>{}, std::optional<std::string>{""}}) {
    auto handle = sqs::start_redrive(sqs_client(), arn(1), dest, std::nullopt);
    ASSERT_TRUE(handle);
    EXPECT_EQ(*handle, "th-1");
  }
  EXPECT_TRUE(sqs::start_redrive(sqs_client(), arn(1), arn(2), -5));
  auto starts = fixture_->requests("StartMessageMoveTask");
  ASSERT_EQ(starts.size(), 3u);
  EXPECT_FALSE(starts[0].contains("DestinationArn"));
  EXPECT_FALSE(starts[1].contains("DestinationArn"));
  EXPECT_FALSE(starts[1].contains("MaxNumberOfMessagesPerSecond"));
  EXPECT_EQ(starts[2]["DestinationArn"], arn(2));
  // The rate goes out exactly as given, even when negative; unlike the visibility time-out, it is
  // not clamped here.
  EXPECT_EQ(starts[2]["MaxNumberOfMessagesPerSecond"], -5);

  auto tasks = sqs::redrive_tasks(sqs_client(), arn(1));
  ASSERT_TRUE(tasks);
  ASSERT_EQ(tasks->size(), 2u);
  EXPECT_EQ(fixture_->requests("ListMessageMoveTasks")[0]["MaxResults"], 10);
  // Comparing the encoded text pins the field names, their order and the nulls that the page
  // receives. The start time is in milliseconds and needs more than 32 bits.
  EXPECT_EQ(
      json_io::encode((*tasks)[0]).dump(),
      R"({"taskHandle":"th-1","status":"RUNNING","sourceArn":")" + arn(1) +
          R"(","destinationArn":null,"maxPerSecond":5,"moved":3,"toMove":9,"failureReason":null,"started":1700000000123})");
  // The second task came back as an empty object: the optional fields turn into null, while status
  // and source become empty text and the moved count and start time become 0.
  EXPECT_EQ(
      json_io::encode((*tasks)[1]).dump(),
      R"({"taskHandle":null,"status":"","sourceArn":"","destinationArn":null,"maxPerSecond":null,"moved":0,"toMove":null,"failureReason":null,"started":0})");
  // The value is the number of messages already moved when the task was cancelled.
  EXPECT_EQ(sqs::cancel_redrive(sqs_client(), "th-1"), 12);

  fixture_->set({{"fail",
                  {{"CancelMessageMoveTask",
                    {{"code", "ResourceNotFoundException"}, {"message", "finished"}}}}}});
  EXPECT_EQ(sqs::cancel_redrive(sqs_client(), "th-1").error(),
            "CancelMessageMoveTask: ResourceNotFoundException: finished");
}

TEST_F(SqsFixtureTest, BinaryAttributesMustBeStrictBase64) {
  fixture_->set(json::object());
  // Each row breaks one rule: '!' is byte 33 at offset 2; five digits leave a lone 6-bit digit;
  // "AAA" lacks its '='; and in "AB==" the 'B' (byte 66) sets a bit beyond the single byte
  // encoded.
  const std::pair<const char*, const char*> bad[] = {
      {"AA!A", "Attribute bin: binary values must be base64 (Invalid byte 33, offset 2.)"},
      {"AAAAA",
       "Attribute bin: binary values must be base64 (Encoded text cannot have a 6-bit remainder.)"},
      {"AAA", "Attribute bin: binary values must be base64 (Invalid padding)"},
      {"AB==", "Attribute bin: binary values must be base64 (Invalid last symbol 66, offset 1.)"},
  };
  for (const auto& [value, want] : bad) {
    SCOPED_TRACE(value);
    auto r = sqs::send(sqs_client(), url(1), "x", std::nullopt, std::nullopt, std::nullopt,
                       {{"bin", "Binary.custom", value}});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), want);
  }
  // The values are checked before anything is sent, so a bad attribute costs no request.
  EXPECT_TRUE(fixture_->requests("SendMessage").empty());

  // Blanks around the Base64 are trimmed. The type "binary" in lower case does not trigger the
  // Base64 check, and the later "n" replaces the earlier one.
  auto ok = sqs::send(
      sqs_client(), url(1), "", 0, std::string(""), std::string("d1"),
      {{"bin", "Binary", " AAE=\n"}, {"n", "binary", "not base64"}, {"n", "String", "second"}});
  ASSERT_TRUE(ok) << ok.error();
  auto sent = fixture_->requests("SendMessage");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0]["MessageBody"], "");
  // A delay of 0 is a real value and is sent, while the empty group id is treated as not given and
  // left out.
  EXPECT_EQ(sent[0]["DelaySeconds"], 0);
  EXPECT_FALSE(sent[0].contains("MessageGroupId"));
  EXPECT_EQ(sent[0]["MessageDeduplicationId"], "d1");
  EXPECT_EQ(sent[0]["MessageAttributes"]["bin"]["BinaryValue"], "AAE=");
  EXPECT_EQ(sent[0]["MessageAttributes"]["n"],
            (json{{"DataType", "String"}, {"StringValue", "second"}}));
  // The reply held no sequence number, which must stay absent and not turn into empty text.
  EXPECT_EQ(ok->sequenceNumber, std::nullopt);
}

TEST_F(SqsFixtureTest, AnEmptyServiceMessageKeepsItsSeparator) {
  // An empty message and a missing one are told apart: the first leaves "code: " with its
  // separator, the second ends at the code.
  const std::pair<json, const char*> cases[] = {
      {{{"code", "QueueDoesNotExist"}, {"message", ""}}, "GetQueueAttributes: QueueDoesNotExist: "},
      {{{"code", "QueueDoesNotExist"}}, "GetQueueAttributes: QueueDoesNotExist"},
      {{{"code", "QueueDoesNotExist"}, {"message", "gone"}},
       "GetQueueAttributes: QueueDoesNotExist: gone"},
  };
  for (const auto& [failure, want] : cases) {
    SCOPED_TRACE(failure.dump());
    fixture_->set({{"fail", {{"GetQueueAttributes", failure}}}});
    auto counts = sqs::queue_counts(sqs_client(), url(1));
    ASSERT_FALSE(counts);
    EXPECT_EQ(counts.error(), want);
  }
}

// CloudWatch speaks the query protocol, so a plain HTTP fixture stands in for it.
aws::Client cloudwatch_at(const std::string& endpoint) {
  aws::Config c;
  c.region = "us-east-1";
  c.credentials = {"AKIDFIXTURE", "fixture-secret", std::nullopt};
  c.provider_name = "fixture";
  // This lookup answers for the endpoint variable alone, which sends the client to the fixture and
  // reports other names as unset.
  c.env = [endpoint](std::string_view name) -> std::optional<std::string> {
    return name == "AWS_ENDPOINT_URL" ? std::optional<std::string>(endpoint) : std::nullopt;
  };
  // With a single attempt a failure comes back at once, without retries and their waiting time.
  c.retry.max_attempts = 1;
  return aws::Client(c, aws::services::cloudwatch);
}

// Without a message the element is left out entirely; an empty message still writes an empty
// element. The cases below need both forms.
std::string query_error(const std::string& code, const std::optional<std::string>& message) {
  return "<ErrorResponse><Error><Type>Sender</Type><Code>" + code + "</Code>" +
         (message ? "<Message>" + *message + "</Message>" : "") +
         "</Error><RequestId>r-1</RequestId></ErrorResponse>";
}

TEST(SqsMetricsErrors, GetMetricDataFailuresCarryNoSqsBracket) {
  test_peers::HttpFixture cloudwatch;
  const auto client = cloudwatch_at(cloudwatch.url());
  struct Case {
    int status;
    std::optional<std::string> message;
    const char* metrics;
    const char* oldest;
  };
  const Case cases[] = {
      {403, "no", "GetMetricData: AccessDenied: no", "GetMetricData: AccessDenied: no"},
      {403, "", "GetMetricData: AccessDenied: ", "GetMetricData: AccessDenied: "},
      {403, std::nullopt, "GetMetricData: AccessDenied", "GetMetricData: AccessDenied"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.metrics);
    cloudwatch.route("*", {.body = query_error("AccessDenied", c.message),
                           .status = c.status,
                           .content_type = "text/xml"});
    // Both callers of GetMetricData are checked against the same reply, so their error texts
    // cannot drift apart.
    auto series = sqs::metrics(client, "orders", 1);
    ASSERT_FALSE(series);
    EXPECT_EQ(series.error(), c.metrics);
    auto ages = sqs::oldest_ages(client, {"orders"});
    ASSERT_FALSE(ages);
    EXPECT_EQ(ages.error(), c.oldest);
  }

  // A refused connection: the transport's own text with its causes, and nothing after it.
  std::string closed;
  {
    // The fixture is gone at the end of this block, which leaves an address where nothing listens
    // any more.
    test_peers::HttpFixture gone;
    closed = gone.url();
  }
  const auto unreachable = cloudwatch_at(closed);
  // The wording of a refused connection depends on the system, so the expected text is taken from
  // a direct call to the same address.
  auto direct = unreachable.query("GetMetricData", "2010-08-01", {});
  ASSERT_FALSE(direct);
  // An empty description would make the expected text a bare prefix and the comparisons below
  // meaningless.
  ASSERT_FALSE(direct.error().description.empty());
  const std::string want = "GetMetricData: " + direct.error().description;
  auto series = sqs::metrics(unreachable, "orders", 1);
  ASSERT_FALSE(series);
  EXPECT_EQ(series.error(), want);
  auto ages = sqs::oldest_ages(unreachable, {"orders"});
  ASSERT_FALSE(ages);
  EXPECT_EQ(ages.error(), want);
  EXPECT_EQ(ages.error().find("dispatch failure"), std::string::npos);
}

}  // namespace
}  // namespace nebrix
