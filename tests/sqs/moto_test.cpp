// The SQS commands against moto: the inventory over seeded queues and a Lambda function, the
// message round trip, attribute changes, purge, tags, metrics, and one suite with moto checking
// signatures and policies (a user without lambda:ListEventSourceMappings).
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "brookvault/sqs_service.hpp"
#include "platform/aws/xml.hpp"
#include "sqs_harness.hpp"

namespace nebrix {
namespace {

namespace sqs = sqs_service;
using nlohmann::json;

// Made-up keys with no session token, used by every test on the shared server. The signed test at
// the end creates its own users instead.
const aws::Credentials kKeys{"AKIDSQSTEST", "sqs-test-secret", std::nullopt};

// One server and one seeding serve the whole suite, so a test must leave the seeded queues as it
// found them. A test that changes a queue makes its own with make_queue, as the round trip does
// with "flow".
class SqsMotoTest : public ::testing::Test {
 protected:
  // Runs once, before the first test of the suite. When moto is absent or does not start, moto_
  // stays null and SetUp turns that into a skip.
  static void SetUpTestSuite() {
    if (!test_peers::moto_available()) {
      return;
    }
    // release() gives up the smart pointer's ownership, so TearDownTestSuite has to delete the
    // server.
    moto_ = test_peers::MotoServer::start().release();
    if (moto_) {
      seeded_ = new json(sqs_test::seed(moto_->endpoint()));
    }
  }
  // Deleting null does nothing, so this also holds when the server never started. The pointers go
  // back to null because a repeated run in the same process may return early from SetUpTestSuite,
  // and SetUp would then test a dangling pointer.
  static void TearDownTestSuite() {
    delete seeded_;
    delete moto_;
    seeded_ = nullptr;
    moto_ = nullptr;
  }
  // A skip raised here keeps the test body from running, which is why client() and url() can
  // dereference moto_ and seeded_ without a check.
  void SetUp() override {
    if (!moto_) {
      GTEST_SKIP() << "moto is not available";
    }
  }
  static aws::Client client(const aws::Service& s) { return aws::Client(moto_->config(kKeys), s); }
  // The name must be one that the seeding reported. operator[] on a mutable JSON object adds a
  // null for an unknown key, and converting that null to a string throws.
  static std::string url(const std::string& name) { return (*seeded_)["urls"][name]; }
  // Uses EXPECT because ASSERT needs a function returning void. After a failure the caller goes on
  // with an empty URL, and its own next ASSERT stops the test.
  static std::string make_queue(const std::string& name) {
    auto r =
        client(aws::services::sqs).json("CreateQueue", "AmazonSQS", "1.0", {{"QueueName", name}});
    EXPECT_TRUE(r) << (r ? "" : aws::sdk_err(r.error()));
    return r ? (*r)["QueueUrl"].get<std::string>() : "";
  }
  static test_peers::MotoServer* moto_;
  static json* seeded_;
};
test_peers::MotoServer* SqsMotoTest::moto_ = nullptr;
json* SqsMotoTest::seeded_ = nullptr;

// The result points into qs, so it is good only while that vector lives unchanged. It is null when
// no queue has the name, and callers assert on that before reading through it.
const sqs::SqsQueue* find(const std::vector<sqs::SqsQueue>& qs, const std::string& name) {
  for (const auto& q : qs) {
    if (q.name == name) {
      return &q;
    }
  }
  return nullptr;
}

// Keeps the order of the findings, so front() is the finding listed first.
std::vector<std::string> codes(const sqs::SqsQueue& q) {
  std::vector<std::string> out;
  for (const auto& f : q.findings) {
    out.push_back(f.code);
  }
  return out;
}

TEST_F(SqsMotoTest, InventoryDecodesWhatMotoHolds) {
  auto inv = sqs::inventory(client(aws::services::sqs), client(aws::services::lambda));
  ASSERT_TRUE(inv) << inv.error();
  EXPECT_TRUE(inv->warnings.empty());
  const auto* orders = find(inv->queues, "orders");
  const auto* dlq = find(inv->queues, "orders-dlq");
  const auto* fifo = find(inv->queues, "events.fifo");
  const auto* kms = find(inv->queues, "kms");
  ASSERT_TRUE(orders && dlq && fifo && kms);
  // Pointers into one vector compare by position, so these three checks fix the listing order:
  // events.fifo, kms, orders, orders-dlq.
  EXPECT_LT(fifo, kms);
  EXPECT_LT(kms, orders);
  EXPECT_LT(orders, dlq);

  EXPECT_EQ(orders->arn, (*seeded_)["arns"]["orders"]);
  ASSERT_TRUE(orders->redrive);
  EXPECT_EQ(orders->redrive->dlqName, "orders-dlq");
  EXPECT_EQ(orders->redrive->maxReceiveCount, 3);
  ASSERT_EQ(orders->triggers.size(), 1u);
  EXPECT_EQ(orders->triggers[0].functionName, "worker");
  // The batch size belongs to the event source mapping and the timeout to the function's own
  // configuration, so both being right shows that the two were joined.
  EXPECT_EQ(orders->triggers[0].functionTimeout, 60);
  EXPECT_EQ(orders->triggers[0].batchSize, 5);
  ASSERT_EQ(orders->policyGrants.size(), 1u);
  EXPECT_TRUE(orders->policyGrants[0].public_);
  auto oc = codes(*orders);
  EXPECT_EQ(oc.front(), "visibility-lambda");  // 30 s against a 60 s function
  // Only the first code has a fixed place here. The other two are looked up anywhere in the list,
  // so another finding between them does not break the test.
  EXPECT_NE(std::find(oc.begin(), oc.end(), "public-policy"), oc.end());
  EXPECT_NE(std::find(oc.begin(), oc.end(), "max-receive-lambda"), oc.end());

  // The reverse of the redrive link above: orders names its dead-letter queue, and the inventory
  // writes the source's name back onto that queue.
  EXPECT_EQ(dlq->dlqSources, std::vector<std::string>{"orders"});
  EXPECT_GE(dlq->available, 2);
  EXPECT_EQ(codes(*dlq).front(), "dlq-backlog");

  EXPECT_TRUE(fifo->fifo);
  // The field is optional, so comparing with true also fails when the attribute was not decoded at
  // all.
  EXPECT_EQ(fifo->contentBasedDedup, true);
  // moto marks every queue SQS-managed; that wins over a KMS key, which is still reported.
  EXPECT_EQ(kms->encryption, "SSE-SQS");
  EXPECT_EQ(kms->kmsKeyId, "alias/app");
  EXPECT_EQ(kms->kmsReuseSeconds, 600);
  ASSERT_EQ(kms->triggers.size(), 1u);
  // A disabled mapping is still listed as a trigger, and it raises a finding of its own.
  EXPECT_EQ(kms->triggers[0].state, "Disabled");
  auto kc = codes(*kms);
  EXPECT_NE(std::find(kc.begin(), kc.end(), "trigger-disabled"), kc.end());
}

TEST_F(SqsMotoTest, TagsAndErrorsCarryTheOperationName) {
  auto tags = sqs::queue_tags(client(aws::services::sqs), url("orders"));
  ASSERT_TRUE(tags) << tags.error();
  std::vector<std::string> keys;
  for (const auto& t : *tags) {
    keys.push_back(t.key);
  }
  // The comparison covers order as well as content, so a change in how tags are sorted shows up
  // here.
  EXPECT_EQ(keys, (std::vector<std::string>{"Env", "env-old", "team"}));
  // A queue without tags gives an empty list, not an error.
  auto none = sqs::queue_tags(client(aws::services::sqs), url("kms"));
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());

  // Extending a real URL keeps the host and account right, so the queue name is the only thing
  // wrong with the request.
  std::string missing = url("orders") + "-missing";
  auto counts = sqs::queue_counts(client(aws::services::sqs), missing);
  ASSERT_FALSE(counts);
  EXPECT_EQ(counts.error(),
            "GetQueueAttributes: AWS.SimpleQueueService.NonExistentQueue: The specified queue "
            "does not exist.");
  auto gone = sqs::purge(client(aws::services::sqs), missing);
  ASSERT_FALSE(gone);
  // rfind with position 0 can match only at the start, so this is a prefix test. The wording after
  // the code is left open.
  EXPECT_EQ(gone.error().rfind("PurgeQueue: AWS.SimpleQueueService.NonExistentQueue", 0), 0u)
      << gone.error();
}

TEST_F(SqsMotoTest, MessagesRoundTripThroughReceiveVisibilityDeleteAndPurge) {
  std::string q = make_queue("flow");
  auto c = client(aws::services::sqs);
  // The attributes go out as b, A, a and are expected back as A, a, b, which the index checks
  // below rely on.
  auto sent = sqs::send(c, q, "first", std::nullopt, std::nullopt, std::nullopt,
                        {{"b", "String", "two"}, {"A", "Binary", "AAEC"}, {"a", "Number", "1.50"}});
  ASSERT_TRUE(sent) << sent.error();
  EXPECT_FALSE(sent->messageId.empty());
  EXPECT_EQ(sent->sequenceNumber, std::nullopt);
  ASSERT_TRUE(sqs::send(c, q, "second", 0, std::nullopt, std::nullopt, {}));
  ASSERT_TRUE(sqs::send(c, q, "third", std::nullopt, std::nullopt, std::nullopt, {}));

  // Takes all three messages in one call and hides them for 30 seconds. The steps below need that
  // window to stay open while they use the receipt handles.
  auto got = sqs::receive(c, q, 10, 2, 30);
  ASSERT_TRUE(got) << got.error();
  ASSERT_EQ(got->size(), 3u);
  // Messages may arrive in any order from a standard queue, so the one with attributes is found by
  // its body. The pointer refers into got, which must stay alive and unchanged.
  const sqs::SqsMessage* first = nullptr;
  for (const auto& m : *got) {
    EXPECT_EQ(m.visibilitySeconds, 30);
    EXPECT_TRUE(m.sentTimestamp);
    EXPECT_EQ(m.receiveCount, 1);
    if (m.body == "first") {
      first = &m;
    }
  }
  ASSERT_TRUE(first);
  ASSERT_EQ(first->attributes.size(), 3u);
  EXPECT_EQ(first->attributes[0].name, "A");
  EXPECT_EQ(first->attributes[0].value, "AAEC");
  // A Number attribute keeps its text: "1.50" must not come back as 1.5.
  EXPECT_EQ(first->attributes[1].value, "1.50");
  EXPECT_EQ(first->md5OfBody, std::optional<std::string>("8b04d5e3775d298e78455efc5ca404d5"));

  auto counts = sqs::queue_counts(c, q);
  ASSERT_TRUE(counts);
  EXPECT_EQ(counts->inFlight, 3);

  // Changing visibility and deleting both work on the receipt handle from this receive, not on the
  // message id alone.
  std::vector<sqs::MessageRef> refs;
  for (const auto& m : *got) {
    refs.push_back({m.messageId, m.receiptHandle});
  }
  // A timeout of 0 returns the first message to the queue at once. With the other two deleted, the
  // counts go from 3 in flight to 1 available and 0 in flight.
  auto back = sqs::change_visibility(c, q, {refs[0]}, 0);
  ASSERT_EQ(back.size(), 1u);
  EXPECT_TRUE(back[0].ok) << back[0].error.value_or("");
  auto deleted = sqs::delete_messages(c, q, {refs[1], refs[2]});
  ASSERT_EQ(deleted.size(), 2u);
  EXPECT_TRUE(deleted[0].ok && deleted[1].ok);
  counts = sqs::queue_counts(c, q);
  ASSERT_TRUE(counts);
  EXPECT_EQ(counts->available, 1);
  EXPECT_EQ(counts->inFlight, 0);

  // A real short poll: visibility 0 answers at once and leaves the message visible.
  auto peek = sqs::receive(c, q, 5, 60, 0);
  ASSERT_TRUE(peek) << peek.error();
  EXPECT_LE(peek->size(), 1u);

  ASSERT_TRUE(sqs::set_attributes(c, q, {{"VisibilityTimeout", "60"}}));
  // Reads the attribute back with a plain client call, so the check does not lean on the service's
  // own decoding.
  auto attrs = c.json("GetQueueAttributes", "AmazonSQS", "1.0",
                      {{"QueueUrl", q}, {"AttributeNames", {"VisibilityTimeout"}}});
  ASSERT_TRUE(attrs);
  EXPECT_EQ((*attrs)["Attributes"]["VisibilityTimeout"], "60");

  EXPECT_TRUE(sqs::purge(c, q));
  counts = sqs::queue_counts(c, q);
  ASSERT_TRUE(counts);
  EXPECT_EQ(counts->available, 0);
}

TEST_F(SqsMotoTest, MetricsReadTheSeededSeriesOldestFirst) {
  auto series = sqs::metrics(client(aws::services::cloudwatch), "orders", 1);
  ASSERT_TRUE(series) << series.error();
  ASSERT_EQ(series->size(), 8u);
  // The ids follow the position, m0 to m7, so a caller can match a series by either.
  for (std::size_t i = 0; i < 8; ++i) {
    EXPECT_EQ((*series)[i].id, "m" + std::to_string(i));
  }
  EXPECT_EQ((*series)[3].metric, "ApproximateAgeOfOldestMessage");
  // Each point is a pair of time and value. The first two times must rise, and the last point
  // holds the newest value.
  const auto& points = (*series)[3].points;
  ASSERT_GE(points.size(), 2u);
  EXPECT_LT(points[0][0].get<std::int64_t>(), points[1][0].get<std::int64_t>());
  EXPECT_EQ(points.back()[1], 42.0);
  // A metric without data still keeps its place, with an empty list of points, so the later
  // indexes do not shift.
  EXPECT_TRUE((*series)[4].points.empty());

  // A queue without data is left out of the result instead of appearing with null or 0. An empty
  // list of names gives an empty object.
  auto ages = sqs::oldest_ages(client(aws::services::cloudwatch), {"orders", "no-such-queue"});
  ASSERT_TRUE(ages) << ages.error();
  EXPECT_EQ(ages->dump(), R"({"orders":42.0})");
  auto empty = sqs::oldest_ages(client(aws::services::cloudwatch), {});
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->dump(), "{}");
}

// moto checks signatures and IAM policies after the first three calls.
TEST(SqsMotoSigned, AUserWithoutTheLambdaListingGetsTheWarningAndNoTriggers) {
  if (!test_peers::moto_available()) {
    GTEST_SKIP() << "moto is not available";
  }
  auto moto = test_peers::MotoServer::start({.auth_after = 3});
  ASSERT_TRUE(moto);
  auto admin = moto->make_checked_user();
  ASSERT_TRUE(admin) << aws::sdk_err(admin.error());
  // The server checks signatures by now, so the seeding gets the admin's key id and secret, joined
  // by a space.
  sqs_test::seed(moto->endpoint(), admin->access_key_id + " " + admin->secret_access_key);

  aws::Client iam(moto->config(*admin), aws::services::iam);
  const std::string v = "2010-05-08";
  ASSERT_TRUE(iam.query("CreateUser", v, aws::QueryParams().set("UserName", "queues-only")));
  auto key = iam.query("CreateAccessKey", v, aws::QueryParams().set("UserName", "queues-only"));
  ASSERT_TRUE(key);
  // root is read from the document held in key, so key has to outlive it.
  auto root = key->document_element();
  aws::Credentials limited{
      aws::xml::text_or_empty(root, "CreateAccessKeyResult/AccessKey/AccessKeyId"),
      aws::xml::text_or_empty(root, "CreateAccessKeyResult/AccessKey/SecretAccessKey"),
      std::nullopt};
  // Grants SQS actions and nothing else, so this user has no right to list Lambda's event source
  // mappings.
  ASSERT_TRUE(iam.query(
      "PutUserPolicy", v,
      aws::QueryParams()
          .set("UserName", "queues-only")
          .set("PolicyName", "sqs")
          .set(
              "PolicyDocument",
              R"({"Version":"2012-10-17","Statement":[{"Effect":"Allow","Action":"sqs:*","Resource":"*"}]})")));

  // moto checks SQS's JSON signatures and the user's policy; it cannot check Lambda's REST-JSON
  // signatures (it refuses every one), so there the Lambda side fails for any caller and only
  // the limited user's queue side shows the policy at work.
  auto full = sqs::inventory(aws::Client(moto->config(*admin), aws::services::sqs),
                             aws::Client(moto->config(*admin), aws::services::lambda));
  // A failing Lambda side must not fail the inventory: the queues and their redrive settings still
  // arrive.
  ASSERT_TRUE(full) << full.error();
  ASSERT_TRUE(find(full->queues, "orders"));
  EXPECT_TRUE(find(full->queues, "orders")->redrive);

  auto partial = sqs::inventory(aws::Client(moto->config(limited), aws::services::sqs),
                                aws::Client(moto->config(limited), aws::services::lambda));
  ASSERT_TRUE(partial) << partial.error();
  // One warning for the whole listing, not one for each queue. Its start names the missing
  // permission, then the operation that failed.
  ASSERT_EQ(partial->warnings.size(), 1u);
  EXPECT_EQ(
      partial->warnings[0].rfind("Lambda triggers unknown (needs lambda:ListEventSourceMappings): "
                                 "ListEventSourceMappings: ",
                                 0),
      0u)
      << partial->warnings[0];
  ASSERT_TRUE(find(partial->queues, "orders"));
  EXPECT_TRUE(find(partial->queues, "orders")->triggers.empty());

  // Keeps the valid key id and changes only the secret, so the signature is what gets refused. The
  // error must name the operation and must not contain the secret.
  aws::Credentials wrong = limited;
  wrong.secret_access_key = "not-the-secret";
  auto refused = sqs::list_queue_urls(aws::Client(moto->config(wrong), aws::services::sqs));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().rfind("ListQueues: ", 0), 0u);
  EXPECT_EQ(refused.error().find("not-the-secret"), std::string::npos);
}

}  // namespace
}  // namespace nebrix
