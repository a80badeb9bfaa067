/*
 * Declares the plain records and free functions that carry queue data from the AWS clients to
 * JSON. For the inventory, queue_from_attributes makes a record from one URL and its attribute
 * map, lambda_triggers supplies triggers keyed by queue ARN, and finish_inventory takes both to
 * fill in what depends on more than one queue. Message actions work on receipt handles that an
 * earlier receive handed out, and cancel_redrive likewise needs the handle of a task already
 * started. Calls that give one answer return std::expected with readable error text, while the
 * batch actions report success or failure message by message.
 */
#pragma once
// SQS queues of one account and region for the SQS screen: the inventory (queues, their decoded
// policies, dead-letter links, Lambda triggers and findings), message peek and actions, counts
// and tags, attribute changes, purge, dead-letter move tasks and CloudWatch series.
//
// Nothing is kept between calls; every function takes the clients it uses. Calls block; any
// thread may make them. Records keep every key in order and write absent values as null.
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include <nlohmann/json.hpp>

#include "json_io.hpp"
#include "platform/aws/client.hpp"
#include "platform/aws/error.hpp"

namespace nebrix::sqs_service {

using Attributes = std::map<std::string, std::string>;

// The sentence for a failed SQS call: "Op: Code: message", "Op: Code", or without a code
// "Op: description (kind, status, request id)". The parenthesised part names only what went
// wrong, never a header, key, token or signature.
std::string sdk_err(std::string_view operation, const aws::Error& error);
// The inventory's Lambda listing: "ListEventSourceMappings: Code: message" only when both are
// present, else the description form.
std::string lambda_listing_err(const aws::Error& error);
// A signed 64-bit decimal attribute (Unicode blanks trimmed, one optional sign); nothing when
// absent or unreadable.
std::optional<std::int64_t> num(const Attributes& attributes, std::string_view name);

// Where a queue sends messages that keep failing. SQS accepts receive limits from 1 to 1000, so
// the default of 0 can't be mistaken for a configured limit.
struct Redrive {
  std::string dlqArn;
  std::string dlqName;
  std::int64_t maxReceiveCount = 0;

  // Binds each JSON key to its member. The table has to follow the data members, because a static
  // member's initializer can only name members already declared. A new member also needs an entry
  // here to get a key.
  static constexpr auto json_fields = std::tuple{
      json_io::field("dlqArn", &Redrive::dlqArn), json_io::field("dlqName", &Redrive::dlqName),
      json_io::field("maxReceiveCount", &Redrive::maxReceiveCount)};
};

// The opposite side of Redrive: set on a dead-letter queue, it says which source queues may use
// it. In SQS the source list goes with the byQueue permission; allowAll and denyAll take no list.
struct RedriveAllow {
  std::string permission;
  std::vector<std::string> sourceArns;

  static constexpr auto json_fields =
      std::tuple{json_io::field("permission", &RedriveAllow::permission),
                 json_io::field("sourceArns", &RedriveAllow::sourceArns)};
};

// One policy statement in flat form. Of its conditions only source ARNs and source accounts have a
// field, so a statement narrowed in another way, for example by IP range, doesn't show that
// restriction here.
struct PolicyGrant {
  // Optional because IAM doesn't require a statement to carry a Sid.
  std::optional<std::string> sid;
  std::string effect;
  std::vector<std::string> principals;
  std::vector<std::string> actions;
  std::vector<std::string> sourceArns;
  std::vector<std::string> sourceAccounts;
  // The trailing underscore is there because "public" is a C++ keyword; the JSON key is written
  // without it.
  bool public_ = false;

  static constexpr auto json_fields =
      std::tuple{json_io::field("sid", &PolicyGrant::sid),
                 json_io::field("effect", &PolicyGrant::effect),
                 json_io::field("principals", &PolicyGrant::principals),
                 json_io::field("actions", &PolicyGrant::actions),
                 json_io::field("sourceArns", &PolicyGrant::sourceArns),
                 json_io::field("sourceAccounts", &PolicyGrant::sourceAccounts),
                 json_io::field("public", &PolicyGrant::public_)};
};

// One event source mapping between a queue and a function. Most of it comes with the mapping
// itself, but functionTimeout is a setting of the function and takes a separate lookup, so it can
// be absent while the rest is filled.
struct LambdaTrigger {
  std::string uuid;
  std::string functionArn;
  std::string functionName;
  std::string state;
  std::optional<std::int32_t> batchSize;
  std::optional<std::int32_t> batchingWindowSeconds;
  // When true, the function can name the failed messages of a batch and only those return to the
  // queue. When false, one error returns the whole batch, including messages already processed.
  bool reportBatchItemFailures = false;
  // Absent means that the mapping sets no cap of its own, which differs from a cap of zero; Lambda
  // accepts no value below 2.
  std::optional<std::int32_t> maxConcurrency;
  std::optional<std::int32_t> functionTimeout;
  // Tells only that a filter exists, not its pattern. It matters because Lambda deletes messages
  // that don't match the filter from the queue without invoking the function.
  bool hasFilter = false;
  std::optional<std::string> lastProcessingResult;

  static constexpr auto json_fields =
      std::tuple{json_io::field("uuid", &LambdaTrigger::uuid),
                 json_io::field("functionArn", &LambdaTrigger::functionArn),
                 json_io::field("functionName", &LambdaTrigger::functionName),
                 json_io::field("state", &LambdaTrigger::state),
                 json_io::field("batchSize", &LambdaTrigger::batchSize),
                 json_io::field("batchingWindowSeconds", &LambdaTrigger::batchingWindowSeconds),
                 json_io::field("reportBatchItemFailures", &LambdaTrigger::reportBatchItemFailures),
                 json_io::field("maxConcurrency", &LambdaTrigger::maxConcurrency),
                 json_io::field("functionTimeout", &LambdaTrigger::functionTimeout),
                 json_io::field("hasFilter", &LambdaTrigger::hasFilter),
                 json_io::field("lastProcessingResult", &LambdaTrigger::lastProcessingResult)};
};

// Severity and code are plain strings, so the compiler won't catch a misspelled one; keep them
// consistent with whatever reads the JSON.
struct Finding {
  std::string severity;
  std::string code;
  std::string message;

  static constexpr auto json_fields = std::tuple{json_io::field("severity", &Finding::severity),
                                                 json_io::field("code", &Finding::code),
                                                 json_io::field("message", &Finding::message)};
};

// One queue with everything known about it. Many numbers have defaults, so a record whose
// attributes were not read still shows a 30 second timeout and zero messages; look at error before
// relying on them.
struct SqsQueue {
  std::string name;
  std::string url;
  std::string arn;
  bool fifo = false;
  std::optional<std::int64_t> created;
  std::optional<std::int64_t> lastModified;
  // SQS reports this and the next two counts as approximations, so they can lag behind recent
  // sends, receives and deletes.
  std::int64_t available = 0;
  std::int64_t inFlight = 0;
  std::int64_t delayed = 0;
  std::int64_t visibilityTimeout = 30;
  // Four days, 4 x 86400 seconds, which is the SQS default.
  std::int64_t retentionSeconds = 345600;
  std::int64_t delaySeconds = 0;
  std::int64_t receiveWaitSeconds = 0;
  // 256 KiB, 256 x 1024 bytes.
  std::int64_t maxMessageSize = 262144;
  std::string encryption = "Disabled";
  std::optional<std::string> kmsKeyId;
  std::optional<std::int64_t> kmsReuseSeconds;
  // Three states: SQS has this attribute only on FIFO queues, so absent means "does not apply" and
  // not "off".
  std::optional<bool> contentBasedDedup;
  std::optional<std::string> dedupScope;
  std::optional<std::string> fifoThroughputLimit;
  std::optional<Redrive> redrive;
  std::optional<RedriveAllow> redriveAllow;
  // The reverse of redrive, and not an attribute of this queue. If orders names orders-dlq as its
  // dead-letter queue, the entry for orders belongs here on orders-dlq, so it can only be worked
  // out once all records are at hand.
  std::vector<std::string> dlqSources;
  std::optional<std::string> policy;
  std::vector<PolicyGrant> policyGrants;
  std::vector<LambdaTrigger> triggers;
  std::vector<Finding> findings;
  std::optional<std::string> error;

  static constexpr auto json_fields =
      std::tuple{json_io::field("name", &SqsQueue::name),
                 json_io::field("url", &SqsQueue::url),
                 json_io::field("arn", &SqsQueue::arn),
                 json_io::field("fifo", &SqsQueue::fifo),
                 json_io::field("created", &SqsQueue::created),
                 json_io::field("lastModified", &SqsQueue::lastModified),
                 json_io::field("available", &SqsQueue::available),
                 json_io::field("inFlight", &SqsQueue::inFlight),
                 json_io::field("delayed", &SqsQueue::delayed),
                 json_io::field("visibilityTimeout", &SqsQueue::visibilityTimeout),
                 json_io::field("retentionSeconds", &SqsQueue::retentionSeconds),
                 json_io::field("delaySeconds", &SqsQueue::delaySeconds),
                 json_io::field("receiveWaitSeconds", &SqsQueue::receiveWaitSeconds),
                 json_io::field("maxMessageSize", &SqsQueue::maxMessageSize),
                 json_io::field("encryption", &SqsQueue::encryption),
                 json_io::field("kmsKeyId", &SqsQueue::kmsKeyId),
                 json_io::field("kmsReuseSeconds", &SqsQueue::kmsReuseSeconds),
                 json_io::field("contentBasedDedup", &SqsQueue::contentBasedDedup),
                 json_io::field("dedupScope", &SqsQueue::dedupScope),
                 json_io::field("fifoThroughputLimit", &SqsQueue::fifoThroughputLimit),
                 json_io::field("redrive", &SqsQueue::redrive),
                 json_io::field("redriveAllow", &SqsQueue::redriveAllow),
                 json_io::field("dlqSources", &SqsQueue::dlqSources),
                 json_io::field("policy", &SqsQueue::policy),
                 json_io::field("policyGrants", &SqsQueue::policyGrants),
                 json_io::field("triggers", &SqsQueue::triggers),
                 json_io::field("findings", &SqsQueue::findings),
                 json_io::field("error", &SqsQueue::error)};
};

// Warnings travel beside the queues, so a result can be a success and still be incomplete; show
// them together.
struct SqsInventory {
  std::vector<SqsQueue> queues;
  std::vector<std::string> warnings;

  static constexpr auto json_fields =
      std::tuple{json_io::field("queues", &SqsInventory::queues),
                 json_io::field("warnings", &SqsInventory::warnings)};
};

// Queue ARN to that queue's triggers, in listing order.
using TriggerMap = std::map<std::string, std::vector<LambdaTrigger>>;

// --- records and policies (pure) ---

// The last path segment after dropping trailing slashes.
std::string name_from_url(std::string_view url);
// For arn:aws:sqs:eu-west-1:111122223333:orders the parts are eu-west-1, 111122223333 and orders.
// The partition has no field, so the full ARN can't be rebuilt from these parts alone.
struct ArnParts {
  std::string region;
  std::string account;
  std::string resource;
};
// A six-part ARN whose service is "sqs"; nothing otherwise.
std::optional<ArnParts> split_arn(std::string_view arn);
// A string as one item, the string items of an array, else nothing.
std::vector<std::string> strings(const nlohmann::json* value);
// The values of `key` (ASCII case ignored) under every operator block of a condition.
std::vector<std::string> condition_values(const nlohmann::json* condition, std::string_view key);
// Expects JSON that is already parsed. IAM allows fields such as Action to be a lone string or an
// array, the two shapes that strings() reduces to one list.
std::vector<PolicyGrant> parse_policy_grants(const nlohmann::json& policy);
// Sees a single queue and has no error channel. Triggers, dead-letter sources and findings need
// other inputs and are left to finish_inventory.
SqsQueue queue_from_attributes(std::string_view url, const Attributes& attributes);
// The function name of a Lambda ARN (qualifier kept).
std::string function_name(std::string_view function_arn);

// --- findings (pure) ---
std::string human_seconds(std::int64_t seconds);
Finding finding(std::string_view severity, std::string_view code, std::string message);
// The map lets a rule look beyond the queue itself, for example at the record behind
// redrive->dlqArn. An ARN missing from the map means only that no such record was gathered.
std::vector<Finding> queue_findings(const SqsQueue& queue,
                                    const std::map<std::string, SqsQueue>& by_arn);
// Dead-letter sources, triggers, findings and the name order, over records in any order.
std::vector<SqsQueue> finish_inventory(std::vector<SqsQueue> queues, const TriggerMap& triggers);

// --- inventory ---
struct InventoryLimits {
  // Attributes take one request per queue, since SQS has no batch read. With 100 queues and 16 at
  // a time that is about 7 rounds instead of 100 calls in sequence.
  std::size_t queue_reads_in_flight = 16;
  // Applies to the per-function reads behind the triggers. Raising it makes throttling likelier,
  // as Lambda's API request quotas are shared by the whole account in a region.
  std::size_t function_lookups_in_flight = 8;
};
// ListQueues returns a continuation token only when MaxResults is set; without it the answer stops
// at 1,000 queues.
std::expected<std::vector<std::string>, std::string> list_queue_urls(const aws::Client& sqs);
// The trigger map, or the Lambda listing's failure text.
std::expected<TriggerMap, std::string> lambda_triggers(const aws::Client& lambda,
                                                       const InventoryLimits& limits = {});
// Trouble can surface at three levels: the error string when there is no inventory at all,
// warnings beside a usable one, and error on a single queue. Callers need to handle each of them.
std::expected<SqsInventory, std::string> inventory(const aws::Client& sqs,
                                                   const aws::Client& lambda,
                                                   const InventoryLimits& limits = {});

// --- messages ---
struct MessageAttr {
  std::string name;
  // SQS types are String, Number or Binary, optionally with a custom label after a dot, such as
  // Number.int.
  std::string dataType;
  std::string value;

  static constexpr std::string_view json_name = "MessageAttr";
  static constexpr auto json_fields = std::tuple{json_io::field("name", &MessageAttr::name),
                                                 json_io::field("dataType", &MessageAttr::dataType),
                                                 json_io::field("value", &MessageAttr::value)};
};

struct SqsMessage {
  std::string messageId;
  // Belongs to one receive, not to the message. Receiving the message again yields a new handle,
  // so use the latest one for deletes and visibility changes.
  std::string receiptHandle;
  std::string body;
  std::optional<std::string> md5OfBody;
  // SQS reports send and first-receive times as epoch milliseconds, unlike queue creation times,
  // which it gives in seconds.
  std::optional<std::int64_t> sentTimestamp;
  std::optional<std::int64_t> firstReceiveTimestamp;
  // Starts at 1 because a message in hand has been received at least once.
  std::int64_t receiveCount = 1;
  std::optional<std::string> senderId;
  std::optional<std::string> groupId;
  std::optional<std::string> dedupId;
  std::optional<std::string> sequenceNumber;
  std::optional<std::string> dlqSourceArn;
  std::optional<std::string> traceHeader;
  std::vector<MessageAttr> attributes;
  // Together with visibilitySeconds this tells how long the message stays hidden from other
  // consumers, and so when its handle is due to go stale.
  std::int64_t receivedAt = 0;
  std::int32_t visibilitySeconds = 0;

  static constexpr auto json_fields =
      std::tuple{json_io::field("messageId", &SqsMessage::messageId),
                 json_io::field("receiptHandle", &SqsMessage::receiptHandle),
                 json_io::field("body", &SqsMessage::body),
                 json_io::field("md5OfBody", &SqsMessage::md5OfBody),
                 json_io::field("sentTimestamp", &SqsMessage::sentTimestamp),
                 json_io::field("firstReceiveTimestamp", &SqsMessage::firstReceiveTimestamp),
                 json_io::field("receiveCount", &SqsMessage::receiveCount),
                 json_io::field("senderId", &SqsMessage::senderId),
                 json_io::field("groupId", &SqsMessage::groupId),
                 json_io::field("dedupId", &SqsMessage::dedupId),
                 json_io::field("sequenceNumber", &SqsMessage::sequenceNumber),
                 json_io::field("dlqSourceArn", &SqsMessage::dlqSourceArn),
                 json_io::field("traceHeader", &SqsMessage::traceHeader),
                 json_io::field("attributes", &SqsMessage::attributes),
                 json_io::field("receivedAt", &SqsMessage::receivedAt),
                 json_io::field("visibilitySeconds", &SqsMessage::visibilitySeconds)};
};

// The receive time is passed in rather than read from a clock, which keeps the result dependent on
// the arguments alone.
SqsMessage message_from_parts(std::string message_id, std::string receipt_handle, std::string body,
                              std::optional<std::string> md5_of_body,
                              const Attributes& system_attributes,
                              std::vector<MessageAttr> attributes, std::int64_t received_at,
                              std::int32_t visibility_seconds);

// The clocks of the receive loop; tests replace them.
struct ReceiveClock {
  // Suited to measuring the run's duration, since it never jumps when the system time is adjusted.
  // The wall clock supplies real dates but can jump. A default-made ReceiveClock holds empty
  // functions, and calling one throws std::bad_function_call.
  std::function<std::chrono::steady_clock::time_point()> steady;
  std::function<std::chrono::system_clock::time_point()> wall;
};
// Looking at messages is not passive: each receive hides them for visibility_secs and raises their
// receive count. With maxReceiveCount 3, a message can be handed out three times before the next
// attempt moves it to the dead-letter queue. SQS returns at most 10 messages a call, so a max of
// 25 needs at least three. If the visibility is shorter than the run, the same message can come
// back within it.
std::expected<std::vector<SqsMessage>, std::string> receive(
    const aws::Client& sqs, const std::string& url, std::uint64_t max, std::uint64_t duration_secs,
    std::int32_t visibility_secs, const ReceiveClock& clock = {});

struct MessageRef {
  std::string messageId;
  std::string receiptHandle;

  static constexpr std::string_view json_name = "MessageRef";
  static constexpr auto json_fields =
      std::tuple{json_io::field("messageId", &MessageRef::messageId),
                 json_io::field("receiptHandle", &MessageRef::receiptHandle)};
};

// The outcome for one message, needed because an SQS batch can succeed in part. ok starts as
// false, so an entry nobody filled in reads as a failure.
struct ActionResult {
  std::string id;
  bool ok = false;
  std::optional<std::string> error;

  static constexpr auto json_fields =
      std::tuple{json_io::field("id", &ActionResult::id), json_io::field("ok", &ActionResult::ok),
                 json_io::field("error", &ActionResult::error)};
};

struct SendResult {
  std::string messageId;
  // SQS assigns one only on FIFO queues.
  std::optional<std::string> sequenceNumber;

  static constexpr auto json_fields =
      std::tuple{json_io::field("messageId", &SendResult::messageId),
                 json_io::field("sequenceNumber", &SendResult::sequenceNumber)};
};

// Returns no overall error, so check every entry. SQS takes at most 10 entries per batch request;
// 25 messages make batches of 10, 10 and 5.
std::vector<ActionResult> delete_messages(const aws::Client& sqs, const std::string& url,
                                          const std::vector<MessageRef>& messages);
// The seconds count from the moment of the call and replace the time left. Zero makes a message
// visible again at once; SQS allows at most 43200, twelve hours.
std::vector<ActionResult> change_visibility(const aws::Client& sqs, const std::string& url,
                                            const std::vector<MessageRef>& messages,
                                            std::int32_t seconds);
// FIFO queues require a group id, refuse a per-message delay, and need a deduplication id unless
// content-based deduplication is on.
std::expected<SendResult, std::string> send(const aws::Client& sqs, const std::string& url,
                                            const std::string& body,
                                            std::optional<std::int32_t> delay_seconds,
                                            const std::optional<std::string>& group_id,
                                            const std::optional<std::string>& dedup_id,
                                            const std::vector<MessageAttr>& attributes);

// --- counts, tags, changes ---
struct QueueCounts {
  // The three counts don't overlap, so their sum approximates all messages in the queue.
  std::int64_t available = 0;
  std::int64_t inFlight = 0;
  std::int64_t delayed = 0;

  static constexpr auto json_fields =
      std::tuple{json_io::field("available", &QueueCounts::available),
                 json_io::field("inFlight", &QueueCounts::inFlight),
                 json_io::field("delayed", &QueueCounts::delayed)};
};

struct QueueTag {
  std::string key;
  std::string value;

  static constexpr auto json_fields =
      std::tuple{json_io::field("key", &QueueTag::key), json_io::field("value", &QueueTag::value)};
};

std::expected<QueueCounts, std::string> queue_counts(const aws::Client& sqs,
                                                     const std::string& url);
std::expected<std::vector<QueueTag>, std::string> queue_tags(const aws::Client& sqs,
                                                             const std::string& url);
// SQS takes every value as text, so numbers go in as decimal strings and a redrive policy as
// serialized JSON. Changes can take about a minute to spread, longer for retention, so an
// immediate reread may show old values.
std::expected<void, std::string> set_attributes(const aws::Client& sqs, const std::string& url,
                                                const std::map<std::string, std::string>& attrs);
// Can't be undone. Deletion may take up to 60 seconds, and SQS refuses a second purge of the same
// queue within that time.
std::expected<void, std::string> purge(const aws::Client& sqs, const std::string& url);

// --- dead-letter move tasks ---
struct MoveTask {
  // SQS gives a handle only for running tasks, so a finished task has none and can't be cancelled.
  std::optional<std::string> taskHandle;
  std::string status;
  std::string sourceArn;
  // Absent means that messages go back to the queues they originally came from.
  std::optional<std::string> destinationArn;
  std::optional<std::int32_t> maxPerSecond;
  std::int64_t moved = 0;
  // An approximate total taken when the task starts. With moved at 40 and this at 100 the task is
  // 40% done; handle absent and zero before dividing.
  std::optional<std::int64_t> toMove;
  std::optional<std::string> failureReason;
  std::int64_t started = 0;

  static constexpr auto json_fields =
      std::tuple{json_io::field("taskHandle", &MoveTask::taskHandle),
                 json_io::field("status", &MoveTask::status),
                 json_io::field("sourceArn", &MoveTask::sourceArn),
                 json_io::field("destinationArn", &MoveTask::destinationArn),
                 json_io::field("maxPerSecond", &MoveTask::maxPerSecond),
                 json_io::field("moved", &MoveTask::moved),
                 json_io::field("toMove", &MoveTask::toMove),
                 json_io::field("failureReason", &MoveTask::failureReason),
                 json_io::field("started", &MoveTask::started)};
};

// The source must be a dead-letter queue, and SQS allows one active move task per source. On
// success the string is the handle that cancel_redrive takes.
std::expected<std::string, std::string> start_redrive(const aws::Client& sqs,
                                                      const std::string& source_arn,
                                                      const std::optional<std::string>& dest_arn,
                                                      std::optional<std::int32_t> max_per_second);
// Yields the approximate number moved before the stop. Those messages stay at the destination;
// cancelling doesn't bring them back.
std::expected<std::int64_t, std::string> cancel_redrive(const aws::Client& sqs,
                                                        const std::string& task_handle);
// Takes the source queue's ARN, not its URL as the message calls do. SQS lists only the most
// recent tasks, so this isn't a full history.
std::expected<std::vector<MoveTask>, std::string> redrive_tasks(const aws::Client& sqs,
                                                                const std::string& source_arn);

// --- CloudWatch ---
struct MetricSeries {
  std::string id;
  std::string metric;
  std::string stat;
  // A null marks a period without data and keeps it distinct from a measured zero, as in [[60000,
  // 4], [120000, null]].
  Json points = Json::array();  // [[ms, value|null], ...], oldest first

  static constexpr auto json_fields = std::tuple{
      json_io::field("id", &MetricSeries::id), json_io::field("metric", &MetricSeries::metric),
      json_io::field("stat", &MetricSeries::stat), json_io::field("points", &MetricSeries::points)};
};

// One MetricDataQuery of the AWS/SQS namespace by queue name.
struct MetricQuery {
  // CloudWatch wants ids that are unique in the request, start with a lowercase letter and hold
  // only letters, digits and underscores. A queue name like Orders-dlq therefore can't serve as
  // one.
  std::string id;
  std::string queue_name;
  std::string metric_name;
  std::string stat;
  // In seconds. Three hours at 60 gives up to 180 points; a longer window needs a larger period to
  // keep the count down.
  std::int32_t period = 60;
};
// Four strings in a row: swapping two of them still compiles and merely yields a series without
// data or a rejected request, so check the order at each call.
MetricQuery sqs_query(std::string id, std::string queue_name, std::string metric_name,
                      std::string stat, std::int32_t period);
// Clamped hours and the period they take.
std::pair<std::int64_t, std::int32_t> metrics_window(std::int64_t hours);

using WallClock = std::function<std::chrono::system_clock::time_point()>;
std::expected<std::vector<MetricSeries>, std::string> metrics(const aws::Client& cloudwatch,
                                                              const std::string& queue_name,
                                                              std::int64_t hours,
                                                              const WallClock& clock = {});
// GetMetricData accepts up to 500 queries per request, so a longer list of names takes more than
// one.
std::expected<Json, std::string> oldest_ages(const aws::Client& cloudwatch,
                                             const std::vector<std::string>& queue_names,
                                             const WallClock& clock = {});

}  // namespace nebrix::sqs_service
