// Queue records, policy decoding, findings, the inventory's finishing and message records: pure
// rules with no peer.
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "brookvault/sqs_service.hpp"
#include "platform/aws/error.hpp"

namespace nebrix {
namespace {

namespace sqs = sqs_service;
using sqs::Attributes;

// The rule for numeric attributes: surrounding blanks are dropped, including the no-break space
// and the ideographic space, then one optional sign and decimal digits must fill the rest. The
// largest 64-bit value passes, and one more gives nothing instead of wrapping round.
TEST(SqsNum, ReadsSignedDecimalsAndNothingElse) {
  const std::pair<std::string, std::optional<std::int64_t>> cases[] = {
      {" +42 ", 42},
      {"-7", -7},
      {"\u00a0 12\u3000", 12},
      {"-", std::nullopt},
      {"+", std::nullopt},
      {"", std::nullopt},
      {"4.0", std::nullopt},
      {"1e3", std::nullopt},
      {"9223372036854775807", INT64_MAX},
      {"9223372036854775808", std::nullopt},
      {"+-1", std::nullopt},
      {"0x10", std::nullopt},
  };
  for (const auto& [text, want] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(sqs::num({{"N", text}}, "N"), want);
  }
  // A missing attribute reads the same as an unreadable one, so callers need just one fallback.
  EXPECT_EQ(sqs::num({}, "N"), std::nullopt);
}

// An error with a service code is worded as operation, code, message. One without a code uses its
// description and adds the kind of failure in brackets.
TEST(SqsErrors, NameTheOperationAndNeverTheCommand) {
  aws::Error coded;
  coded.code = "AWS.SimpleQueueService.PurgeQueueInProgress";
  coded.message = "Only one PurgeQueue operation on q is allowed every 60 seconds.";
  coded.status = 403;
  EXPECT_EQ(sqs::sdk_err("PurgeQueue", coded),
            "PurgeQueue: AWS.SimpleQueueService.PurgeQueueInProgress: Only one PurgeQueue "
            "operation on q is allowed every 60 seconds.");
  // With no message the text ends after the code, leaving no dangling colon.
  coded.message.clear();
  EXPECT_EQ(sqs::sdk_err("PurgeQueue", coded),
            "PurgeQueue: AWS.SimpleQueueService.PurgeQueueInProgress");
  // A code without a message: the Lambda listing words it by description instead.
  coded.code = "AccessDeniedException";
  coded.request_id = "req-1";
  EXPECT_EQ(sqs::lambda_listing_err(coded),
            "ListEventSourceMappings: AccessDeniedException (response error; code "
            "AccessDeniedException; HTTP status 403; request id req-1)");

  // No code is set, as when the request never reached the service. The same description then ends
  // in "dispatch failure" or "timed out", depending on timed_out alone.
  aws::Error wire;
  wire.description = "Could not connect: Connection refused";
  EXPECT_EQ(sqs::sdk_err("ListQueues", wire),
            "ListQueues: Could not connect: Connection refused (dispatch failure)");
  wire.timed_out = true;
  EXPECT_EQ(sqs::sdk_err("ReceiveMessage", wire),
            "ReceiveMessage: Could not connect: Connection refused (timed out)");
}

TEST(SqsNames, UrlsAndArnsSplitAsTheScreenExpects) {
  EXPECT_EQ(sqs::name_from_url("https://sqs.us-east-1.amazonaws.com/123/orders"), "orders");
  // Trailing slashes are dropped before the last segment is taken. Text without a slash is
  // returned whole.
  EXPECT_EQ(sqs::name_from_url("https://h/123/orders//"), "orders");
  EXPECT_EQ(sqs::name_from_url("plain"), "plain");
  EXPECT_EQ(sqs::name_from_url(""), "");

  // The first five colons split the ARN and the rest stays together, so the resource here is
  // "dlq:extra". Another service's ARN, or one that stops at the account, gives nothing.
  auto parts = sqs::split_arn("arn:aws:sqs:eu-west-1:111122223333:dlq:extra");
  ASSERT_TRUE(parts);
  EXPECT_EQ(parts->region, "eu-west-1");
  EXPECT_EQ(parts->account, "111122223333");
  EXPECT_EQ(parts->resource, "dlq:extra");
  EXPECT_FALSE(sqs::split_arn("arn:aws:sns:eu-west-1:1:topic"));
  EXPECT_FALSE(sqs::split_arn("arn:aws:sqs:eu-west-1:1"));

  // Takes what follows the first ":function:" and stops at the next one, so an alias such as
  // ":live" stays while a second marker cuts the name to "a". Text without the marker comes back
  // as it is.
  EXPECT_EQ(sqs::function_name("arn:aws:lambda:us-east-1:1:function:worker:live"), "worker:live");
  EXPECT_EQ(sqs::function_name("arn:aws:lambda:us-east-1:1:function:a:function:b"), "a");
  EXPECT_EQ(sqs::function_name("worker"), "worker");
}

TEST(SqsQueueRecord, DecodesSettingsWithTheirDefaults) {
  // With no attributes at all, only the ".fifo" ending can mark the queue as FIFO, and the
  // settings fall back to defaults: 30 s visibility and 345600 s, or 4 days, of retention.
  auto empty = sqs::queue_from_attributes("https://h/1/.fifo", {});
  EXPECT_TRUE(empty.fifo);  // five bytes, name alone
  EXPECT_EQ(empty.arn, "");
  EXPECT_EQ(empty.visibilityTimeout, 30);
  EXPECT_EQ(empty.retentionSeconds, 345600);
  EXPECT_EQ(empty.maxMessageSize, 262144);
  EXPECT_EQ(empty.encryption, "Disabled");
  EXPECT_TRUE(empty.policyGrants.empty());
  // An unknown creation time is written as null, not as 0, which would read as 1970.
  EXPECT_EQ(json_io::encode(empty)["created"], nullptr);

  // Mixes good, padded and broken values in one record to show that a bad attribute falls back
  // alone and leaves its neighbours intact.
  Attributes a = {
      {"QueueArn", "arn:aws:sqs:us-east-1:1:jobs"},
      {"FifoQueue", "true"},
      {"CreatedTimestamp", "1700000000"},
      {"VisibilityTimeout", " 45 "},
      {"MessageRetentionPeriod", "abc"},
      {"SqsManagedSseEnabled", "true"},
      {"KmsMasterKeyId", "alias/x"},
      {"ContentBasedDeduplication", "false"},
      {"DeduplicationScope", ""},
      {"RedrivePolicy",
       R"({"deadLetterTargetArn":"arn:aws:sqs:us-east-1:1:dlq","maxReceiveCount":"7"})"},
      {"RedriveAllowPolicy", R"({"redrivePermission":"byQueue","sourceQueueArns":"arn:x"})"},
      {"Policy", "not json"}};
  auto q = sqs::queue_from_attributes("https://h/1/jobs", a);
  // The name "jobs" has no ".fifo" ending, so here the attribute alone decides.
  EXPECT_TRUE(q.fifo);
  // SQS reports seconds and the record holds milliseconds: 1700000000 becomes 1700000000000.
  EXPECT_EQ(q.created, 1700000000000);
  EXPECT_EQ(q.visibilityTimeout, 45);
  // "abc" is no number, so retention takes the default that a missing attribute gets.
  EXPECT_EQ(q.retentionSeconds, 345600);
  // SQS-managed encryption wins over a KMS key when both are set, but the key is still recorded.
  EXPECT_EQ(q.encryption, "SSE-SQS");
  EXPECT_EQ(q.kmsKeyId, "alias/x");
  EXPECT_EQ(q.contentBasedDedup, false);
  // An empty scope is kept as an empty string, unlike an empty KMS key id, which counts as unset
  // further down.
  EXPECT_EQ(q.dedupScope, "");
  ASSERT_TRUE(q.redrive);
  EXPECT_EQ(q.redrive->dlqName, "dlq");
  // The count is accepted as a JSON string as well as a number.
  EXPECT_EQ(q.redrive->maxReceiveCount, 7);
  ASSERT_TRUE(q.redriveAllow);
  // A lone string is read as a list of one ARN.
  EXPECT_EQ(q.redriveAllow->sourceArns, std::vector<std::string>{"arn:x"});
  // The policy text is kept even when it cannot be parsed, so it can still be shown. It just
  // yields no grants.
  EXPECT_EQ(q.policy, "not json");
  EXPECT_TRUE(q.policyGrants.empty());

  // Here nullopt means the queue has no redrive at all, while 0 means it has a target but no
  // usable whole count. An empty target or broken JSON removes the redrive; a target that is not
  // an ARN keeps it.
  const std::pair<const char*, std::optional<std::int64_t>> receive_counts[] = {
      {R"({"deadLetterTargetArn":"arn:aws:sqs:r:1:d","maxReceiveCount":2.5})", 0},
      {R"({"deadLetterTargetArn":"arn:aws:sqs:r:1:d"})", 0},
      {R"({"deadLetterTargetArn":"","maxReceiveCount":3})", std::nullopt},
      {R"({"deadLetterTargetArn":"not-an-arn","maxReceiveCount":3})", 3},
      {"{", std::nullopt},
  };
  for (const auto& [policy, want] : receive_counts) {
    SCOPED_TRACE(policy);
    auto r = sqs::queue_from_attributes("u/q", {{"RedrivePolicy", policy}}).redrive;
    EXPECT_EQ(r ? std::optional<std::int64_t>(r->maxReceiveCount) : std::nullopt, want);
  }
  auto odd = sqs::queue_from_attributes(
      "u/q", {{"RedrivePolicy", R"({"deadLetterTargetArn":"not-an-arn"})"}});
  // A target that cannot be split as an ARN serves as its own name.
  EXPECT_EQ(odd.redrive->dlqName, "not-an-arn");
  auto kms = sqs::queue_from_attributes("u/q", {{"KmsMasterKeyId", ""}});
  EXPECT_EQ(kms.encryption, "Disabled");
  EXPECT_EQ(kms.kmsKeyId, std::nullopt);
}

TEST(SqsPolicy, GrantsFlattenPrincipalsAndTellPublicStatements) {
  // The five statements differ in what makes them public: a wildcard among several principals, an
  // empty condition, a condition on the source, a lower-case effect, and an entry that is not an
  // object.
  auto grants = sqs::parse_policy_grants(nlohmann::json::parse(R"({"Statement":[
    {"Sid":"s1","Effect":"Allow","Principal":{"Service":"sns.amazonaws.com","AWS":"*"},"Action":"sqs:SendMessage"},
    {"Effect":"Allow","Principal":"*","Condition":{}},
    {"Effect":"Allow","Principal":"*","Condition":{"ArnLike":{"AWS:SOURCEARN":"arn:a"},
      "StringEquals":{"aws:SourceArn":["arn:b",5],"aws:SourceAccount":"111"}}},
    {"Effect":"allow","Principal":"*"},
    7
  ]})"));
  ASSERT_EQ(grants.size(), 5u);
  // nlohmann::json keeps object keys sorted, so the AWS entry comes before the Service entry
  // although the text has them the other way round.
  EXPECT_EQ(grants[0].principals, (std::vector<std::string>{"*", "sns.amazonaws.com"}));
  EXPECT_EQ(grants[0].sid, "s1");
  EXPECT_TRUE(grants[0].public_);
  // An empty Condition restricts nothing, so the statement still counts as public.
  EXPECT_TRUE(grants[1].public_);
  EXPECT_FALSE(grants[2].public_);
  // Condition keys match whatever their case, the ARNs are gathered across operators, and the
  // number 5 is dropped because it is not a string.
  EXPECT_EQ(grants[2].sourceArns, (std::vector<std::string>{"arn:a", "arn:b"}));
  EXPECT_EQ(grants[2].sourceAccounts, std::vector<std::string>{"111"});
  // The effect is compared exactly, so "allow" does not make a public grant.
  EXPECT_FALSE(grants[3].public_);
  // An entry that is not an object still produces a grant, so indexes match the statements. Its
  // effect defaults to "Allow", but without principals it is not public.
  EXPECT_EQ(grants[4].effect, "Allow");
  EXPECT_FALSE(grants[4].public_);
  EXPECT_EQ(
      json_io::encode(grants[4]).dump(),
      R"({"sid":null,"effect":"Allow","principals":[],"actions":[],"sourceArns":[],"sourceAccounts":[],"public":false})");

  // A policy may hold a single statement without the array around it.
  auto single =
      sqs::parse_policy_grants(nlohmann::json::parse(R"({"Statement":{"Effect":"Deny"}})"));
  ASSERT_EQ(single.size(), 1u);
  EXPECT_EQ(single[0].effect, "Deny");
}

// Picks the largest unit that divides the value evenly and never rounds: 345600 is 4 × 86400, so
// "4 d", while 604799 is one second short of 7 days and stays in seconds.
TEST(SqsFindings, HumanSeconds) {
  const std::pair<std::int64_t, const char*> cases[] = {{345600, "4 d"}, {7200, "2 h"},
                                                        {90, "90 s"},    {300, "5 min"},
                                                        {0, "0 s"},      {604799, "604799 s"}};
  for (const auto& [n, want] : cases) {
    EXPECT_EQ(sqs::human_seconds(n), want);
  }
}

// Builds a queue whose defaults keep the encryption and short-polling rules quiet, so a test sees
// only the findings it asks for. emplace does not replace an existing key, so values passed in
// extra win over these defaults.
sqs::SqsQueue queue(const std::string& name, Attributes extra = {}) {
  extra.emplace("QueueArn", "arn:aws:sqs:us-east-1:111:" + name);
  extra.emplace("SqsManagedSseEnabled", "true");
  extra.emplace("ReceiveMessageWaitTimeSeconds", "20");
  return sqs::queue_from_attributes("https://h/111/" + name, extra);
}

// The defaults describe an enabled mapping with partial batch reports, which raises no trigger
// finding of its own. An empty timeout or batch stands for a value that is not known.
sqs::LambdaTrigger trigger(const std::string& fn, std::optional<std::int32_t> timeout,
                           std::optional<std::int32_t> batch = 10, bool partial = true) {
  sqs::LambdaTrigger t;
  t.functionName = fn;
  t.functionArn = "arn:aws:lambda:us-east-1:111:function:" + fn;
  t.state = "Enabled";
  t.functionTimeout = timeout;
  t.batchSize = batch;
  t.reportBatchItemFailures = partial;
  return t;
}

// Joins severity and code, as in "warn no-dlq", so one comparison checks both of them and the
// order.
std::vector<std::string> codes(const std::vector<sqs::Finding>& f) {
  std::vector<std::string> out;
  for (const auto& x : f) {
    out.push_back(x.severity + " " + x.code);
  }
  return out;
}

// Puts the ARN into the JSON without escaping, so it must not contain quotes or backslashes. The
// count is written as a number, not as a string.
std::string redrive_to(const std::string& dlq, int count) {
  return R"({"deadLetterTargetArn":")" + dlq + R"(","maxReceiveCount":)" + std::to_string(count) +
         "}";
}

TEST(SqsFindings, DeadLetterRulesAndTheirMessages) {
  // A backlog in a dead-letter queue fed by two queues, named in dlqSources order.
  auto dlq =
      queue("dlq", {{"ApproximateNumberOfMessages", "3"}, {"MessageRetentionPeriod", "1209600"}});
  auto a = queue("a", {{"RedrivePolicy", redrive_to(dlq.arn, 5)}});
  auto b = queue("b", {{"RedrivePolicy", redrive_to(dlq.arn, 1)}});
  // The queues go in as b, dlq, a and come out sorted by name, which places a at 0, b at 1 and dlq
  // at 2.
  auto done = sqs::finish_inventory({b, dlq, a}, {});
  ASSERT_EQ(done.size(), 3u);
  EXPECT_EQ(done[2].name, "dlq");
  EXPECT_EQ(done[2].dlqSources, (std::vector<std::string>{"a", "b"}));
  ASSERT_FALSE(done[2].findings.empty());
  EXPECT_EQ(done[2].findings[0].message,
            "3 message(s) in this dead-letter queue: they failed processing in a, b. Inspect, "
            "then redrive or delete them.");
  // A limit of 1 sends a message away after a single failed try, so b is warned about while a,
  // with 5, is not.
  EXPECT_EQ(codes(done[1].findings), std::vector<std::string>{"warn max-receive-1"});
  EXPECT_TRUE(done[0].findings.empty());

  std::map<std::string, sqs::SqsQueue> none;
  // The target shares the queue's region and account but is not among the known queues, so it
  // counts as missing. With account 999 the listing could not have shown it, so nothing is
  // claimed.
  auto missing = queue("m", {{"RedrivePolicy", redrive_to("arn:aws:sqs:us-east-1:111:gone", 5)}});
  EXPECT_EQ(codes(sqs::queue_findings(missing, none)),
            std::vector<std::string>{"high dlq-missing"});
  auto elsewhere = queue("m", {{"RedrivePolicy", redrive_to("arn:aws:sqs:us-east-1:999:gone", 5)}});
  EXPECT_TRUE(sqs::queue_findings(elsewhere, none).empty());

  // Redrive-allow and retention against the found dead-letter queue.
  const std::pair<const char*, bool> allows[] = {
      {R"({"redrivePermission":"allowAll"})", false},
      {R"({"redrivePermission":"denyAll"})", true},
      {R"({"redrivePermission":"byQueue","sourceQueueArns":["arn:aws:sqs:us-east-1:111:src"]})",
       false},
      {R"({"redrivePermission":"byQueue","sourceQueueArns":["arn:aws:sqs:us-east-1:111:other"]})",
       true},
  };
  for (const auto& [allow, flagged] : allows) {
    SCOPED_TRACE(allow);
    // The long retention keeps the retention rule silent, so the first finding can only come from
    // the redrive-allow policy.
    auto d = queue("d", {{"RedriveAllowPolicy", allow}, {"MessageRetentionPeriod", "1209600"}});
    auto src = queue("src", {{"RedrivePolicy", redrive_to(d.arn, 5)}});
    auto f = sqs::queue_findings(src, {{d.arn, d}});
    EXPECT_EQ(!f.empty() && f[0].code == "dlq-not-allowed", flagged);
  }
  // The source keeps the default 345600 s. A standard message keeps its original send time when it
  // moves, so a dead-letter queue with the same retention is flagged and one second more is
  // enough.
  for (const auto& [retention, flagged] : {std::pair{"345600", true}, std::pair{"345601", false}}) {
    auto d = queue("d", {{"MessageRetentionPeriod", retention}});
    auto src = queue("src", {{"RedrivePolicy", redrive_to(d.arn, 5)}});
    EXPECT_EQ(codes(sqs::queue_findings(src, {{d.arn, d}})).size(), flagged ? 1u : 0u);
  }
  auto d = queue("d", {{"MessageRetentionPeriod", "60"}});
  // The send time is reset when a FIFO message moves, so a FIFO source is exempt from the
  // retention rule even with 60 s on the target.
  auto fifo = queue("src.fifo", {{"RedrivePolicy", redrive_to(d.arn, 5)}});
  EXPECT_TRUE(sqs::queue_findings(fifo, {{d.arn, d}}).empty());

  auto short_dlq = queue("d", {{"MessageRetentionPeriod", "604799"}});
  // Filled by hand because finish_inventory, which normally links the sources, is not run here.
  // Without a source the queue would not count as a dead-letter queue.
  short_dlq.dlqSources = {"x"};
  EXPECT_EQ(sqs::queue_findings(short_dlq, none).back().message,
            "Dead-letter queue keeps messages 604799 s only: up to 14 days leaves time to "
            "investigate.");
}

TEST(SqsFindings, TriggersAndSortingBySeverity) {
  auto q = queue(
      "work",
      {{"VisibilityTimeout", "30"},
       {"SqsManagedSseEnabled", "false"},
       {"Policy",
        R"({"Statement":[{"Effect":"Allow","Principal":"*"},{"Effect":"Allow","Principal":"*"}]})"}});
  // 30 s of visibility is below the function's 60 s, so this is the high form of
  // visibility-lambda. The two public statements give one finding between them, and the high
  // findings come before the warnings.
  q.triggers = {trigger("fn", 60)};
  auto f = sqs::queue_findings(q, {});
  EXPECT_EQ(codes(f), (std::vector<std::string>{"high visibility-lambda", "high public-policy",
                                                "warn no-dlq", "warn unencrypted"}));
  EXPECT_EQ(f[0].message,
            "Visibility timeout (30 s) is shorter than fn's timeout (1 min): messages reappear "
            "while the function still runs and are processed twice.");

  // From the function's timeout up to six times that, the finding is only a warning: 300 s is
  // below 6 × 60 = 360 s, and 360 s itself passes. Findings of equal severity keep the order of
  // the rules, so no-dlq comes first here.
  const std::pair<const char*, std::vector<std::string>> visibility[] = {
      {"300", {"warn no-dlq", "warn visibility-lambda"}}, {"360", {"warn no-dlq"}}};
  for (const auto& [vis, want] : visibility) {
    auto v = queue("v", {{"VisibilityTimeout", vis}});
    v.triggers = {trigger("fn", 60)};
    EXPECT_EQ(codes(sqs::queue_findings(v, {})), want) << vis;
  }
  auto w = queue("w", {{"VisibilityTimeout", "300"}});
  w.triggers = {trigger("fn", 60)};
  // The message gives the advised value, 6 × 60 s, in readable form.
  EXPECT_NE(sqs::queue_findings(w, {})[1].message.find("(6 min)"), std::string::npos);

  auto batch = queue("b", {{"VisibilityTimeout", "1000"}});
  // A batch of one cannot drag other messages into a retry, so "one" gets no finding. An unknown
  // batch size counts as 10, so "none" does.
  batch.triggers = {trigger("one", 10, 1, false), trigger("none", 10, std::nullopt, false)};
  batch.triggers[1].state = "Disabled";
  auto bf = sqs::queue_findings(batch, {});
  EXPECT_EQ(codes(bf), (std::vector<std::string>{"warn no-dlq", "warn trigger-disabled",
                                                 "info no-partial-batch"}));
  EXPECT_EQ(bf[2].message,
            "none does not report batch item failures: one failing message makes the whole batch "
            "of 10 retry.");

  // The target in account 999 keeps dlq-missing quiet, and the long visibility does the same for
  // the timeout rule. A count of 0, meaning no usable number, is flagged just as 3 is.
  for (const auto& [count, want] :
       {std::pair{3, "warn max-receive-lambda"}, std::pair{0, "warn max-receive-lambda"}}) {
    auto m = queue("m", {{"RedrivePolicy", redrive_to("arn:aws:sqs:us-east-1:999:x", count)},
                         {"VisibilityTimeout", "1000"}});
    m.triggers = {trigger("fn", 10)};
    EXPECT_EQ(codes(sqs::queue_findings(m, {})), std::vector<std::string>{want});
  }

  auto busy = queue("busy", {{"ApproximateNumberOfMessagesNotVisible", "99999"}});
  // Without a trigger a missing dead-letter queue is only information; the queues with triggers
  // above get a warning for it.
  EXPECT_EQ(codes(sqs::queue_findings(busy, {})), std::vector<std::string>{"info no-dlq"});
  // Findings are worked out from the record's fields, so changing the field is enough. The limit
  // applies from 100000, and 99999 just misses it.
  busy.inFlight = 100000;
  EXPECT_EQ(codes(sqs::queue_findings(busy, {}))[0], "warn in-flight-limit");

  // Short polling is reported only when messages are waiting, so an idle queue stays quiet.
  auto polling = queue("p", {{"ReceiveMessageWaitTimeSeconds", "0"}});
  EXPECT_EQ(codes(sqs::queue_findings(polling, {})), std::vector<std::string>{"info no-dlq"});
  polling.available = 1;
  EXPECT_EQ(codes(sqs::queue_findings(polling, {})).back(), "info short-polling");

  // A record whose attributes could not be read gets no findings, since its defaults would raise
  // false ones. The same queue had four before the error was set.
  q.error = "GetQueueAttributes: AccessDenied";
  EXPECT_TRUE(sqs::queue_findings(q, {}).empty());
}

TEST(SqsInventoryFinish, SortsByLowerCasedNameAndLinksByExactArn) {
  auto alpha = queue("alpha");
  auto beta = queue("Beta");
  auto gamma = queue("gamma");
  // Both sources point at the ARN in account 111, so linking by name would confuse the two queues
  // called alpha.
  auto zeta = queue("Zeta", {{"RedrivePolicy", redrive_to(alpha.arn, 5)}});
  auto a2 = queue("alpha2", {{"RedrivePolicy", redrive_to(alpha.arn, 5)}});
  a2.name = "alpha";  // a second queue named alpha (another account) feeding the first
  a2.arn = "arn:aws:sqs:us-east-1:222:alpha";
  sqs::TriggerMap triggers;
  // Triggers are looked up by queue ARN and keep the order they have in the map's list.
  triggers[gamma.arn] = {trigger("f1", 1), trigger("f2", 1)};
  auto done = sqs::finish_inventory({gamma, zeta, beta, alpha, a2}, triggers);
  std::vector<std::string> names;
  for (const auto& q : done) {
    names.push_back(q.name);
  }
  EXPECT_EQ(names, (std::vector<std::string>{"alpha", "alpha", "Beta", "gamma", "Zeta"}));
  // Source names sort by plain bytes, which puts "Zeta" before "alpha", whereas the queue list
  // ignores case and puts Zeta last.
  EXPECT_EQ(done[0].dlqSources, (std::vector<std::string>{"Zeta", "alpha"}));
  ASSERT_EQ(done[3].triggers.size(), 2u);
  EXPECT_EQ(done[3].triggers[1].functionName, "f2");
}

// "12.5" is not a whole number, so the time becomes null instead of 12. A missing receive count
// reads as 1, since a message in hand has been received at least once.
TEST(SqsMessageRecord, ReadsSystemAttributesStrictly) {
  auto m = sqs::message_from_parts("id", "rh", "body", std::nullopt,
                                   {{"SentTimestamp", "12.5"},
                                    {"ApproximateFirstReceiveTimestamp", "1700000000000"},
                                    {"Unknown", "x"}},
                                   {}, 5, 30);
  auto j = json_io::encode(m);
  EXPECT_EQ(j["sentTimestamp"], nullptr);
  EXPECT_EQ(j["firstReceiveTimestamp"], 1700000000000);
  EXPECT_EQ(j["receiveCount"], 1);
  EXPECT_EQ(j["groupId"], nullptr);
  // No attributes gives an empty array, not null, so a reader can loop over it without a check.
  EXPECT_EQ(j["attributes"], nlohmann::ordered_json::array());
  std::vector<std::string> keys;
  for (const auto& [k, v] : j.items()) {
    keys.push_back(k);
  }
  EXPECT_EQ(keys.front(), "messageId");
  EXPECT_EQ(keys.back(), "visibilitySeconds");
  // The count catches a field added or lost, including an unknown system attribute that leaked
  // into the output.
  EXPECT_EQ(keys.size(), 16u);
}

// The hours are held between 1 and 336, which is 14 days, and the period grows with the window: 60
// s up to 3 hours, 300 s up to 24, 3600 s beyond. That keeps a series small: 3 hours give 180
// points, 24 give 288 and 336 give 336.
TEST(SqsMetrics, WindowPeriodsFollowTheHours) {
  const std::tuple<std::int64_t, std::int64_t, std::int32_t> cases[] = {
      {0, 1, 60},    {-3, 1, 60},    {3, 3, 60},       {4, 4, 300},
      {24, 24, 300}, {25, 25, 3600}, {1000, 336, 3600}};
  for (const auto& [in, hours, period] : cases) {
    EXPECT_EQ(sqs::metrics_window(in), std::make_pair(hours, period)) << in;
  }
}

}  // namespace
}  // namespace nebrix
