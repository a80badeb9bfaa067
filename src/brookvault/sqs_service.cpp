/*
 * Talks to SQS, Lambda and CloudWatch through clients the caller passes in, and turns their JSON
 * and XML answers into plain records. An inventory lists queue URLs and Lambda event source
 * mappings side by side, reads the queues' attributes in parallel, then links dead-letter queues
 * to their sources, attaches triggers and derives findings, in that order. Message and queue
 * operations go out as single requests, polling rounds or batches. Failures come back as text
 * naming the operation, except that batch operations report them per message and the inventory
 * keeps a queue it could not read as a record with an error. Nothing is held between calls.
 */
#include "brookvault/sqs_service.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <limits>
#include <mutex>
#include <set>
#include <thread>
#include <utility>

#include "brookvault/csv_filter.hpp"
#include "brookvault/ec2_live_service.hpp"
#include "brookvault/unicode_text.hpp"
#include "platform/aws/protocol.hpp"
#include "platform/aws/xml.hpp"
#include "platform/encoding/base64.hpp"
#include "platform/input/json_depth.hpp"
#include "platform/runtime/bounded.hpp"
#include "platform/runtime/thread_guard.hpp"

namespace nebrix::sqs_service {

namespace {

using nlohmann::json;

// Goes with the operation name into each SQS request; the AWS JSON protocol names a call as, for
// example, AmazonSQS.ListQueues.
constexpr std::string_view sqs_target = "AmazonSQS";
// The CloudWatch Query protocol wants the API version alongside the action, so get_metric_data
// passes it with each page it asks for.
constexpr std::string_view cloudwatch_version = "2010-08-01";

// An optional sign and at least one ASCII digit, within the signed 64-bit range.
std::optional<std::int64_t> parse_i64(std::string_view s) {
  // std::from_chars takes a leading minus but not a plus, so the plus is removed by hand. The
  // second sign check is needed because "+-5" would otherwise be left as "-5" and parse.
  if (!s.empty() && s.front() == '+') {
    s.remove_prefix(1);
    if (!s.empty() && (s.front() == '-' || s.front() == '+')) {
      return std::nullopt;
    }
  }
  if (s.empty() || s == "-") {
    return std::nullopt;
  }
  std::int64_t v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // The whole text has to be consumed: "12abc" stops at the "a" and gives nullopt, and
  // 9223372036854775808, one past the largest value, fails with an out-of-range code.
  if (ec != std::errc() || p != s.data() + s.size()) {
    return std::nullopt;
  }
  return v;
}

// Outside text as JSON within the shared depth limit; a discarded value when it is not.
json parse_outside(std::string_view text) {
  // A discarded value is not an object, so member() finds nothing in it. Callers can therefore
  // look up fields without testing the parse first, and see unreadable text as a document with no
  // fields.
  auto doc = input::parse_json(text);
  return doc ? std::move(*doc) : json(json::value_t::discarded);
}

// The pointer reaches into j and is good only while j lives unchanged. Anything but an object
// gives null, so a lookup on a string, an array or a JSON null needs no type check by the caller.
const json* member(const json& j, std::string_view key) {
  if (!j.is_object()) {
    return nullptr;
  }
  auto it = j.find(key);
  return it == j.end() ? nullptr : &*it;
}

// Absent, null and wrongly typed members all give nullopt. A number is not turned into text.
std::optional<std::string> json_string(const json& j, std::string_view key) {
  const json* v = member(j, key);
  if (v && v->is_string()) {
    return v->get<std::string>();
  }
  return std::nullopt;
}

// For record fields that are plain strings: here a missing member and an empty one become the same
// thing, so use json_string where the difference matters.
std::string json_string_or_empty(const json& j, std::string_view key) {
  return json_string(j, key).value_or("");
}

// Reads at 64 bits and then checks the range, so 3000000000 gives nullopt instead of a wrapped
// number. A float such as 10.0 is refused here, whereas json_i64 accepts it.
std::optional<std::int32_t> json_i32(const json& j, std::string_view key) {
  const json* v = member(j, key);
  if (v && v->is_number_integer()) {
    auto x = v->get<std::int64_t>();
    if (x >= std::numeric_limits<std::int32_t>::min() &&
        x <= std::numeric_limits<std::int32_t>::max()) {
      return static_cast<std::int32_t>(x);
    }
  }
  return std::nullopt;
}

// Takes integers as they are and rounds finite floats to the nearest whole number, halves away
// from zero: 2.5 gives 3.
std::optional<std::int64_t> json_i64(const json& j, std::string_view key) {
  const json* v = member(j, key);
  // An unsigned value above INT64_MAX has to be refused before the signed read, which would turn
  // it into a negative number.
  if (v && v->is_number_integer() &&
      !(v->is_number_unsigned() &&
        v->get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX))) {
    return v->get<std::int64_t>();
  }
  if (v && v->is_number_float() && std::isfinite(v->get<double>())) {
    return static_cast<std::int64_t>(std::llround(v->get<double>()));
  }
  return std::nullopt;
}

// Accepts the null that member() returns for a missing field and gives an empty map for it.
// Members that are not strings are dropped, not converted.
Attributes string_map(const json* j) {
  Attributes out;
  if (j && j->is_object()) {
    for (const auto& [k, v] : j->items()) {
      if (v.is_string()) {
        out[k] = v.get<std::string>();
      }
    }
  }
  return out;
}

// Folds only A to Z and compares other bytes exactly, so the result does not depend on the locale.
// condition_values needs it because IAM condition key names are case-insensitive.
bool ascii_iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) {
    return false;
  }
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto x = static_cast<unsigned char>(a[i]);
    auto y = static_cast<unsigned char>(b[i]);
    if (x >= 'A' && x <= 'Z') {
      x = static_cast<unsigned char>(x - 'A' + 'a');
    }
    if (y >= 'A' && y <= 'Z') {
      y = static_cast<unsigned char>(y - 'A' + 'a');
    }
    if (x != y) {
      return false;
    }
  }
  return true;
}

// Builds text such as "(response error; code AccessDenied; HTTP status 403; request id abc)",
// leaving out parts that are empty or zero. The order of the tests matters: a timeout or an
// unbuilt request is named as such before status 0 is read as a dispatch failure.
std::string debug_form(const aws::Error& e) {
  std::string kind = e.timed_out     ? "timed out"
                     : e.unbuilt     ? "request not built"
                     : e.status == 0 ? "dispatch failure"
                                     : "response error";
  std::string out = "(" + kind;
  if (!e.code.empty()) {
    out += "; code " + e.code;
  }
  if (e.status != 0) {
    out += "; HTTP status " + std::to_string(e.status);
  }
  if (!e.request_id.empty()) {
    out += "; request id " + e.request_id;
  }
  return out + ")";
}

// has_message tells a message that was sent empty from one that was not sent, which an empty
// string alone cannot. A non-empty message counts even when the flag is unset.
bool carries_message(const aws::Error& e) { return e.has_message || !e.message.empty(); }

// A service error's code, then ": " and its message whenever the answer carried one, empty too.
std::string coded_text(const aws::Error& e) {
  return carries_message(e) ? e.code + ": " + e.message : e.code;
}

// The error's own text: the transport's description with its causes, else a service error's
// code and message.
std::string own_text(const aws::Error& e) {
  if (!e.description.empty()) {
    return e.description;
  }
  if (!e.code.empty()) {
    return coded_text(e);
  }
  // Reached with neither a description nor a code to show. In description_form the debug form that
  // follows can still add the HTTP status and request id.
  return "service error";
}

// The error's own text, then the debug form.
std::string description_form(const aws::Error& e) { return own_text(e) + " " + debug_form(e); }

// The single way to SQS for the functions below, which keeps the target and the JSON protocol
// version the same across operations. Callers add the operation name to an error themselves
// through sdk_err.
std::expected<json, aws::Error> call(const aws::Client& sqs, std::string_view op,
                                     const json& body) {
  return sqs.json(op, sqs_target, "1.0", body);
}

// Times before the epoch become 0, so a receive time is never negative.
std::int64_t epoch_ms(std::chrono::system_clock::time_point t) {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
  return ms < 0 ? 0 : ms;
}

// An empty clock means the system clock, so a caller that does not need a fixed time can pass a
// default WallClock.
std::chrono::system_clock::time_point wall_now(const WallClock& clock) {
  return clock ? clock() : std::chrono::system_clock::now();
}

// Cuts to whole seconds, so 12:00:00.900 is sent as 12:00:00. A time that cannot be put into text
// gives an empty string instead of an error.
std::string iso_time(std::chrono::system_clock::time_point t) {
  auto secs = std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count();
  return ec2_live_service::time_text_from_epoch(static_cast<double>(secs)).value_or("");
}

// Goes through microseconds. Plain division would round toward zero and put -1 µs at 0 ms; the
// negative branch computes -((1 + 999) / 1000) and gives -1.
std::optional<std::int64_t> parse_iso_ms(std::string_view s) {
  auto micros = ec2_live_service::time_micros(s);
  if (!micros) {
    return std::nullopt;
  }
  // Floor, so a time before the epoch keeps its millisecond.
  return *micros >= 0 ? *micros / 1000 : -((-*micros + 999) / 1000);
}

// Messages of one batch request, one result per message in order.
std::vector<ActionResult> run_batches(const aws::Client& sqs, std::string_view op,
                                      const std::string& url,
                                      const std::vector<MessageRef>& messages,
                                      std::optional<std::int32_t> visibility) {
  std::vector<ActionResult> out;
  out.reserve(messages.size());
  // SQS takes at most 10 entries in a batch request, so 23 messages go out as 10, 10 and 3.
  for (std::size_t first = 0; first < messages.size(); first += 10) {
    std::size_t n = std::min<std::size_t>(10, messages.size() - first);
    json entries = json::array();
    for (std::size_t i = 0; i < n; ++i) {
      // Entry ids have to be unique only within one request, so they restart at e0 for each batch:
      // the message at index 13 is e3 of the second batch. The same text is rebuilt below to match
      // failures to messages.
      json e = {{"Id", "e" + std::to_string(i)},
                {"ReceiptHandle", messages[first + i].receiptHandle}};
      // Set for ChangeMessageVisibilityBatch only; delete_messages passes nullopt, as a delete
      // entry has no such field.
      if (visibility) {
        e["VisibilityTimeout"] = *visibility;
      }
      entries.push_back(std::move(e));
    }
    auto answer = call(sqs, op, {{"QueueUrl", url}, {"Entries", std::move(entries)}});
    if (!answer) {
      // A request that fails as a whole gives each of its messages the same error, and the loop
      // goes on. Earlier batches have already taken effect, so giving up here would lose their
      // results.
      std::string text = sdk_err(op, answer.error());
      for (std::size_t i = 0; i < n; ++i) {
        out.push_back({messages[first + i].messageId, false, text});
      }
      continue;
    }
    std::map<std::string, std::string> failed;
    // SQS can answer a batch with success and still refuse single entries, which it lists under
    // Failed. A missing or empty list means that no entry was refused.
    if (const json* list = member(*answer, "Failed"); list && list->is_array()) {
      for (const auto& f : *list) {
        failed.emplace(json_string_or_empty(f, "Id"),
                       json_string_or_empty(f, "Code") + ": " + json_string_or_empty(f, "Message"));
      }
    }
    // Walks the messages and not the answer, so results keep the caller's order whatever order SQS
    // lists entries in. An entry not named in Failed counts as done.
    for (std::size_t i = 0; i < n; ++i) {
      auto it = failed.find("e" + std::to_string(i));
      if (it == failed.end()) {
        out.push_back({messages[first + i].messageId, true, std::nullopt});
      } else {
        out.push_back({messages[first + i].messageId, false, it->second});
      }
    }
  }
  return out;
}

// Words a strict decoding error for the person who typed the value. The text itself is needed only
// for a length error, where its size picks the wording.
std::string base64_reason(std::string_view text, const encoding::Base64Error& e) {
  using Kind = encoding::Base64Error::Kind;
  switch (e.kind) {
    case Kind::invalid_character:
      return "Invalid byte " + std::to_string(e.byte) + ", offset " + std::to_string(e.offset) +
             ".";
    case Kind::invalid_last_character:
      return "Invalid last symbol " + std::to_string(e.byte) + ", offset " +
             std::to_string(e.offset) + ".";
    case Kind::invalid_length:
      // Four Base64 characters carry three bytes. One character left over holds just 6 bits, too
      // few for a byte, so five characters such as "QUJDR" can never be made valid by adding
      // padding.
      if (text.size() % 4 == 1) {
        return "Encoded text cannot have a 6-bit remainder.";
      }
      return "Invalid padding";
    case Kind::invalid_padding:
      return "Invalid padding";
  }
  return "Invalid padding";
}

// GetMetricData pages to the end; each result's (timestamp ms, value) pairs by id.
std::expected<std::map<std::string, std::vector<std::pair<std::int64_t, std::optional<double>>>>,
              aws::Error>
get_metric_data(const aws::Client& cloudwatch, const std::vector<MetricQuery>& queries,
                std::chrono::system_clock::time_point start,
                std::chrono::system_clock::time_point end) {
  // Filled across pages by the callback below. If a later page fails, the points gathered so far
  // are dropped and the error is returned.
  std::map<std::string, std::vector<std::pair<std::int64_t, std::optional<double>>>> out;
  // The callback runs once per page and returns the token for the next one. The full set of
  // queries is built again each time, because a NextToken continues a request and does not replace
  // its parameters.
  auto done = aws::paginate([&](const std::optional<std::string>& token)
                                -> std::expected<std::optional<std::string>, aws::Error> {
    aws::QueryParams p;
    for (std::size_t i = 0; i < queries.size(); ++i) {
      const auto& q = queries[i];
      // Query protocol lists count from 1, so the first query's fields start with
      // MetricDataQueries.member.1.
      std::string m = "MetricDataQueries.member." + std::to_string(i + 1) + ".";
      p.set(m + "Id", q.id);
      p.set(m + "MetricStat.Metric.Namespace", "AWS/SQS");
      p.set(m + "MetricStat.Metric.MetricName", q.metric_name);
      p.set(m + "MetricStat.Metric.Dimensions.member.1.Name", "QueueName");
      p.set(m + "MetricStat.Metric.Dimensions.member.1.Value", q.queue_name);
      p.set(m + "MetricStat.Period", std::to_string(q.period));
      p.set(m + "MetricStat.Stat", q.stat);
      p.set(m + "ReturnData", "true");
    }
    p.set("StartTime", iso_time(start));
    p.set("EndTime", iso_time(end));
    if (token) {
      p.set("NextToken", *token);
    }
    auto doc = cloudwatch.query("GetMetricData", cloudwatch_version, p);
    if (!doc) {
      return std::unexpected(doc.error());
    }
    auto result = aws::xml::find_first(*doc, "GetMetricDataResult");
    for (auto r : aws::xml::items(result, "MetricDataResults", "member")) {
      // Creates the entry if needed, so a metric split over pages keeps adding to one list. A
      // result without points still leaves an empty list under its id, which is why oldest_ages
      // tests for empty as well as for missing.
      auto& list = out[aws::xml::text_or_empty(r, "Id")];
      auto stamps = aws::xml::items(r, "Timestamps", "member");
      auto values = aws::xml::items(r, "Values", "member");
      // Timestamps and Values are parallel lists matched by position; stopping at the shorter one
      // keeps the index inside both.
      for (std::size_t i = 0; i < std::min(stamps.size(), values.size()); ++i) {
        auto ms = parse_iso_ms(stamps[i].child_value());
        // Without a time the value has no place in the series, so the pair is dropped.
        if (!ms) {
          continue;
        }
        std::optional<double> v;
        std::string_view text = values[i].child_value();
        double x = 0;
        auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), x);
        // Text that is not wholly a finite number leaves v empty. The point itself stays, and
        // metrics later shows it as null at its time.
        if (ec == std::errc() && ptr == text.data() + text.size() && std::isfinite(x)) {
          v = x;
        }
        list.emplace_back(*ms, v);
      }
    }
    return aws::xml::text(result, "NextToken");
  });
  if (!done) {
    return std::unexpected(done.error());
  }
  return out;
}

// The CloudWatch reads word their failures without the SQS debug form.
std::string metric_err(const aws::Error& e) {
  // Puts the code and message ahead of a transport description when both exist. A code that came
  // without a message goes to own_text, which prefers the description if there is one.
  if (!e.code.empty() && carries_message(e)) {
    return "GetMetricData: " + coded_text(e);
  }
  return "GetMetricData: " + own_text(e);
}

}  // namespace

// --- wording and numbers ---

std::string sdk_err(std::string_view operation, const aws::Error& error) {
  // A service error with a code reads like "ListQueues: AccessDenied: not allowed". Without a code
  // there is little to go by, so the description and the debug form are both given.
  if (!error.code.empty()) {
    return std::string(operation) + ": " + coded_text(error);
  }
  return std::string(operation) + ": " + description_form(error);
}

std::string lambda_listing_err(const aws::Error& error) {
  // Stricter than sdk_err: a code that came without a message takes the longer form, so the HTTP
  // status and request id are shown beside it.
  if (!error.code.empty() && carries_message(error)) {
    return "ListEventSourceMappings: " + coded_text(error);
  }
  return "ListEventSourceMappings: " + description_form(error);
}

// SQS sends attribute values as text. Missing and unreadable both give nullopt, and the caller
// picks the default, as in value_or(30); " 30 " is trimmed and gives 30.
std::optional<std::int64_t> num(const Attributes& attributes, std::string_view name) {
  auto it = attributes.find(std::string(name));
  if (it == attributes.end()) {
    return std::nullopt;
  }
  return parse_i64(unicode_text::trim(it->second));
}

// --- records ---

std::string name_from_url(std::string_view url) {
  // Trailing slashes go first, or the last segment would be empty: "1234/orders/" gives "orders".
  // Text without any slash is returned whole.
  while (!url.empty() && url.back() == '/') {
    url.remove_suffix(1);
  }
  auto slash = url.rfind('/');
  return std::string(slash == std::string_view::npos ? url : url.substr(slash + 1));
}

// Cuts at the first five colons only and keeps the rest as the resource:
// arn:aws:sqs:us-east-1:1234:orders gives region us-east-1, account 1234 and resource orders.
// Another service, or fewer than five colons, gives nullopt.
std::optional<ArnParts> split_arn(std::string_view arn) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (parts.size() < 5) {
    auto colon = arn.find(':', start);
    if (colon == std::string_view::npos) {
      break;
    }
    parts.push_back(arn.substr(start, colon - start));
    start = colon + 1;
  }
  if (parts.size() != 5 || parts[2] != "sqs") {
    return std::nullopt;
  }
  return ArnParts{std::string(parts[3]), std::string(parts[4]), std::string(arn.substr(start))};
}

// Policy documents may write a list of one as a bare string, so "a" and ["a"] both give one entry.
// Null gives an empty list, and array items that are not strings are skipped.
std::vector<std::string> strings(const json* value) {
  std::vector<std::string> out;
  if (!value) {
    return out;
  }
  if (value->is_string()) {
    out.push_back(value->get<std::string>());
  } else if (value->is_array()) {
    for (const auto& v : *value) {
      if (v.is_string()) {
        out.push_back(v.get<std::string>());
      }
    }
  }
  return out;
}

// A condition nests operator, then key, then values. Matches are collected from each operator
// block into one list and the operator's name is not kept: aws:SourceArn under ArnLike and again
// under StringEquals gives both sets of values, ArnLike's first.
std::vector<std::string> condition_values(const json* condition, std::string_view key) {
  std::vector<std::string> out;
  if (!condition || !condition->is_object()) {
    return out;
  }
  // nlohmann::json objects iterate in ascending byte order of their names.
  for (const auto& [op, block] : condition->items()) {
    if (!block.is_object()) {
      continue;
    }
    for (const auto& [name, value] : block.items()) {
      if (!ascii_iequals(name, key)) {
        continue;
      }
      auto values = strings(&value);
      out.insert(out.end(), values.begin(), values.end());
    }
  }
  return out;
}

// Reduces an access policy to one grant per statement, in document order. A policy whose Statement
// is missing, or is neither an object nor an array, gives no grants.
std::vector<PolicyGrant> parse_policy_grants(const json& policy) {
  std::vector<PolicyGrant> out;
  const json* statement = member(policy, "Statement");
  // Holds pointers into policy, which outlives this call. It lets the single-object form and the
  // array form of Statement share the loop below.
  std::vector<const json*> items;
  if (statement && statement->is_array()) {
    for (const auto& s : *statement) {
      items.push_back(&s);
    }
  } else if (statement && statement->is_object()) {
    items.push_back(statement);
  }
  for (const json* s : items) {
    PolicyGrant g;
    // The starting value for a statement that names no effect. An array entry that is not an
    // object is still pushed with just this set, so grants stay in step with the statements.
    g.effect = "Allow";
    if (!s->is_object()) {
      out.push_back(std::move(g));
      continue;
    }
    // Principal is either a bare string, usually "*", or an object from kind to identifiers. The
    // kind is dropped, so "*" and an object giving "*" for AWS both put "*" in the list, which the
    // public test below relies on.
    if (const json* p = member(*s, "Principal")) {
      if (p->is_string()) {
        g.principals.push_back(p->get<std::string>());
      } else if (p->is_object()) {
        for (const auto& [kind, value] : p->items()) {
          auto values = strings(&value);
          g.principals.insert(g.principals.end(), values.begin(), values.end());
        }
      }
    }
    if (auto e = json_string(*s, "Effect")) {
      g.effect = *e;
    }
    g.sid = json_string(*s, "Sid");
    g.actions = strings(member(*s, "Action"));
    const json* condition = member(*s, "Condition");
    g.sourceArns = condition_values(condition, "aws:SourceArn");
    g.sourceAccounts = condition_values(condition, "aws:SourceAccount");
    // An empty condition object restricts nothing, so it counts the same as no condition.
    bool unconditioned = !condition || !condition->is_object() || condition->empty();
    // Needs all three: effect Allow, a principal that is exactly "*", and no condition. A
    // statement open to "*" but limited by aws:SourceArn is therefore not marked public.
    // queue_findings raises public-policy from this flag.
    g.public_ = g.effect == "Allow" && unconditioned &&
                std::find(g.principals.begin(), g.principals.end(), "*") != g.principals.end();
    out.push_back(std::move(g));
  }
  return out;
}

// Builds a record from the URL and the attribute texts, with no request of its own. Optional parts
// stay unset when their attribute is missing or unreadable, and one bad attribute does not stop
// the others from being read.
SqsQueue queue_from_attributes(std::string_view url, const Attributes& a) {
  SqsQueue q;
  q.name = name_from_url(url);
  q.url = std::string(url);
  auto text = [&](std::string_view key) -> const std::string* {
    auto it = a.find(std::string(key));
    return it == a.end() ? nullptr : &it->second;
  };
  // SQS requires FIFO queue names to end in .fifo, so the name settles the question even when the
  // attributes are empty. The FifoQueue attribute is looked at only when the suffix is absent.
  bool name_fifo = q.name.size() > 4 && q.name.ends_with(".fifo");
  if (name_fifo) {
    q.fifo = true;
  } else {
    const auto* f = text("FifoQueue");
    q.fifo = f && *f == "true";
  }
  // With no attributes at all the defaults below are not applied, since they would look like
  // values read from the queue.
  if (a.empty()) {
    return q;
  }
  if (const auto* arn = text("QueueArn")) {
    q.arn = *arn;
  }
  if (auto v = num(a, "CreatedTimestamp")) {
    // SQS gives these two times in seconds and the record holds milliseconds: 1700000000 becomes
    // 1700000000000.
    q.created = *v * 1000;
  }
  if (auto v = num(a, "LastModifiedTimestamp")) {
    q.lastModified = *v * 1000;
  }
  q.available = num(a, "ApproximateNumberOfMessages").value_or(0);
  q.inFlight = num(a, "ApproximateNumberOfMessagesNotVisible").value_or(0);
  q.delayed = num(a, "ApproximateNumberOfMessagesDelayed").value_or(0);
  // The fallbacks here and below are the SQS defaults: 30 s visibility, 345600 s (4 days)
  // retention, no delay, short polling and 262144 bytes (256 KiB).
  q.visibilityTimeout = num(a, "VisibilityTimeout").value_or(30);
  q.retentionSeconds = num(a, "MessageRetentionPeriod").value_or(345600);
  q.delaySeconds = num(a, "DelaySeconds").value_or(0);
  q.receiveWaitSeconds = num(a, "ReceiveMessageWaitTimeSeconds").value_or(0);
  q.maxMessageSize = num(a, "MaximumMessageSize").value_or(262144);
  const auto* sse = text("SqsManagedSseEnabled");
  const auto* kms = text("KmsMasterKeyId");
  // The managed setting is tested first, so it decides the label even if a key id is present. With
  // neither, the field keeps the value SqsQueue starts with.
  if (sse && *sse == "true") {
    q.encryption = "SSE-SQS";
  } else if (kms && !kms->empty()) {
    q.encryption = "SSE-KMS";
  }
  // Kept apart from the label above, so a key id is recorded even when encryption reads SSE-SQS.
  if (kms && !kms->empty()) {
    q.kmsKeyId = *kms;
  }
  q.kmsReuseSeconds = num(a, "KmsDataKeyReusePeriodSeconds");
  if (const auto* v = text("ContentBasedDeduplication")) {
    q.contentBasedDedup = *v == "true";
  }
  if (const auto* v = text("DeduplicationScope")) {
    q.dedupScope = *v;
  }
  if (const auto* v = text("FifoThroughputLimit")) {
    q.fifoThroughputLimit = *v;
  }
  // The attribute's value is itself a JSON document in text, so it needs a parse of its own.
  // Without a readable, non-empty target the queue is treated as having no dead-letter queue.
  if (const auto* v = text("RedrivePolicy")) {
    auto doc = parse_outside(*v);
    auto target = doc.is_discarded() ? std::nullopt : json_string(doc, "deadLetterTargetArn");
    if (target && !target->empty()) {
      Redrive r;
      r.dlqArn = *target;
      auto parts = split_arn(*target);
      // A target that does not split as an SQS ARN is shown whole, so the name is not left blank.
      r.dlqName = parts ? parts->resource : *target;
      // The count may be written as a number or as text, and 5 and "5" both give 5. Text that is
      // no number gives 0.
      if (const json* c = member(doc, "maxReceiveCount")) {
        if (c->is_number_integer() &&
            !(c->is_number_unsigned() && c->get<std::uint64_t>() > INT64_MAX)) {
          r.maxReceiveCount = c->get<std::int64_t>();
        } else if (c->is_string()) {
          r.maxReceiveCount =
              parse_i64(unicode_text::trim(c->get_ref<const std::string&>())).value_or(0);
        }
      }
      q.redrive = std::move(r);
    }
  }
  if (const auto* v = text("RedriveAllowPolicy")) {
    auto doc = parse_outside(*v);
    auto permission = doc.is_discarded() ? std::nullopt : json_string(doc, "redrivePermission");
    // The source list may be empty: SQS uses it only with the byQueue permission, and
    // queue_findings looks at it only in that case.
    if (permission) {
      q.redriveAllow = RedriveAllow{*permission, strings(member(doc, "sourceQueueArns"))};
    }
  }
  if (const auto* v = text("Policy")) {
    // The text is kept even when it does not parse, so it can still be shown; grants are filled
    // only from a readable document.
    if (!v->empty()) {
      q.policy = *v;
    }
    auto doc = parse_outside(*v);
    if (!doc.is_discarded()) {
      q.policyGrants = parse_policy_grants(doc);
    }
  }
  return q;
}

// Keeps a version or alias after the name: an ARN ending in :function:resize:live gives
// "resize:live". Text without the marker is returned whole, and a second marker ends the name.
std::string function_name(std::string_view arn) {
  constexpr std::string_view marker = ":function:";
  auto at = arn.find(marker);
  if (at == std::string_view::npos) {
    return std::string(arn);
  }
  auto rest = arn.substr(at + marker.size());
  auto next = rest.find(marker);
  return std::string(next == std::string_view::npos ? rest : rest.substr(0, next));
}

// --- findings ---

std::string human_seconds(std::int64_t n) {
  // Picks the largest unit that divides evenly, so no remainder is hidden: 345600 gives "4 d",
  // 129600 gives "36 h", 5400 gives "90 min" and 90 gives "90 s".
  if (n >= 86400 && n % 86400 == 0) {
    return std::to_string(n / 86400) + " d";
  }
  if (n >= 3600 && n % 3600 == 0) {
    return std::to_string(n / 3600) + " h";
  }
  // The n < 60 test is there for 0, which divides evenly by 60 and would otherwise read "0 min";
  // it gives "0 s".
  if (n < 60 || n % 60 != 0) {
    return std::to_string(n) + " s";
  }
  return std::to_string(n / 60) + " min";
}

// The severity should be high, warn or info: the ranking in queue_findings puts any other text
// level with info.
Finding finding(std::string_view severity, std::string_view code, std::string message) {
  return {std::string(severity), std::string(code), std::move(message)};
}

// Judges one queue from its record and from the others in by_arn, with no request. dlqSources and
// triggers have to be filled in first, as finish_inventory does, or dead-letter queues and
// triggered queues are taken for plain ones.
std::vector<Finding> queue_findings(const SqsQueue& q,
                                    const std::map<std::string, SqsQueue>& by_arn) {
  std::vector<Finding> out;
  // A queue whose attributes could not be read holds zeros in place of its settings, and findings
  // drawn from those would be false.
  if (q.error) {
    return out;
  }
  const std::int64_t total = q.available + q.inFlight + q.delayed;
  // SQS does not mark a queue as a dead-letter queue. It counts as one here when another queue in
  // the same listing names it as its target.
  const bool is_dlq = !q.dlqSources.empty();
  const bool triggered = !q.triggers.empty();
  auto join = [](const std::vector<std::string>& v) {
    std::string s;
    for (std::size_t i = 0; i < v.size(); ++i) {
      s += (i ? ", " : "") + v[i];
    }
    return s;
  };

  if (is_dlq && total > 0) {
    out.push_back(finding("high", "dlq-backlog",
                          std::to_string(total) +
                              " message(s) in this dead-letter queue: they failed processing in " +
                              join(q.dlqSources) + ". Inspect, then redrive or delete them."));
  }
  // A dead-letter queue is not asked to have one of its own. With a trigger the same gap rates
  // warn instead of info, because each retry also invokes the function.
  if (!is_dlq && !q.redrive) {
    if (triggered) {
      out.push_back(finding(
          "warn", "no-dlq",
          "No dead-letter queue: a message the Lambda trigger keeps failing on is retried until "
          "it expires (" +
              human_seconds(q.retentionSeconds) + " retention), invoking the function each time."));
    } else {
      out.push_back(finding("info", "no-dlq",
                            "No dead-letter queue: a message no consumer can process is "
                            "redelivered until it expires (" +
                                human_seconds(q.retentionSeconds) + " retention)."));
    }
  }
  if (q.redrive) {
    const auto& r = *q.redrive;
    auto d = by_arn.find(r.dlqArn);
    if (d == by_arn.end()) {
      auto mine = split_arn(q.arn);
      auto theirs = split_arn(r.dlqArn);
      // A target in another region or account would not be in the map either, so absence is
      // reported only when both ARNs can be read and agree on region and account.
      if (mine && theirs && mine->region == theirs->region && mine->account == theirs->account) {
        out.push_back(finding("high", "dlq-missing",
                              "The dead-letter queue " + r.dlqName +
                                  " does not exist: messages over the receive limit cannot be "
                                  "moved."));
      }
    } else {
      const SqsQueue& dlq = d->second;
      // No redrive allow policy means that SQS accepts any source, so there is nothing to test.
      // With byQueue this queue's own ARN has to be in the list.
      if (dlq.redriveAllow) {
        const auto& allow = *dlq.redriveAllow;
        bool listed = std::find(allow.sourceArns.begin(), allow.sourceArns.end(), q.arn) !=
                      allow.sourceArns.end();
        if (allow.permission == "denyAll" || (allow.permission == "byQueue" && !listed)) {
          out.push_back(finding(
              "high", "dlq-not-allowed",
              dlq.name + "'s redrive allow policy does not accept this queue as a source."));
        }
      }
      // Equal retention counts too: with 4 days on both, a message moved on day 3 has one day left
      // in the dead-letter queue. FIFO queues are left out because SQS resets the enqueue time
      // when it moves their messages.
      if (!q.fifo && dlq.retentionSeconds <= q.retentionSeconds) {
        out.push_back(finding(
            "warn", "dlq-retention",
            "DLQ retention (" + human_seconds(dlq.retentionSeconds) +
                ") is not longer than this queue's (" + human_seconds(q.retentionSeconds) +
                "). A moved message keeps its original enqueue time, so it can expire in the DLQ "
                "soon after arriving. Make the DLQ's retention longer."));
      }
    }
    // Tested before the Lambda case, so a triggered queue with a count of 1 gets this finding
    // alone and not both.
    if (r.maxReceiveCount == 1) {
      out.push_back(finding("warn", "max-receive-1",
                            "maxReceiveCount is 1: one failed attempt, or a single receive here "
                            "that is not deleted, moves the message to the DLQ."));
    } else if (r.maxReceiveCount < 5 && triggered) {
      out.push_back(finding("warn", "max-receive-lambda",
                            "maxReceiveCount is " + std::to_string(r.maxReceiveCount) +
                                " with a Lambda trigger. AWS recommends at least 5 so throttled "
                                "batches are not sent to the DLQ."));
    }
  }
  for (const auto& t : q.triggers) {
    // The timeout is empty when the function's configuration could not be read, and there is then
    // nothing to compare with.
    if (!t.functionTimeout) {
      continue;
    }
    // Widened to 64 bits, which lets it be compared with the queue's value and multiplied by 6
    // below without overflow.
    std::int64_t timeout = *t.functionTimeout;
    // With a 30 s function timeout, 20 s of visibility is high, 60 s is a warn because it is under
    // 6 × 30 = 180, and 180 s raises nothing.
    if (q.visibilityTimeout < timeout) {
      out.push_back(finding("high", "visibility-lambda",
                            "Visibility timeout (" + human_seconds(q.visibilityTimeout) +
                                ") is shorter than " + t.functionName + "'s timeout (" +
                                human_seconds(timeout) +
                                "): messages reappear while the function still runs and are "
                                "processed twice."));
    } else if (q.visibilityTimeout < 6 * timeout) {
      out.push_back(finding("warn", "visibility-lambda",
                            "Visibility timeout (" + human_seconds(q.visibilityTimeout) +
                                ") is under 6 × " + t.functionName + "'s timeout (" +
                                human_seconds(6 * timeout) +
                                "), the AWS recommendation that leaves room for retries when the "
                                "function is throttled."));
    }
  }
  for (const auto& t : q.triggers) {
    if (t.state == "Disabled") {
      out.push_back(
          finding("warn", "trigger-disabled",
                  "Lambda trigger " + t.functionName + " is disabled: messages accumulate."));
    }
  }
  for (const auto& t : q.triggers) {
    // A batch of one cannot fail in part, so size 1 is left out. An unknown size is taken as more
    // than one and shown as 10, the Lambda default for SQS.
    if (!t.reportBatchItemFailures && (!t.batchSize || *t.batchSize > 1)) {
      out.push_back(finding("info", "no-partial-batch",
                            t.functionName +
                                " does not report batch item failures: one failing message makes "
                                "the whole batch of " +
                                std::to_string(t.batchSize.value_or(10)) + " retry."));
    }
  }
  // Starts 20,000 below the quota named in the text, so it shows before receives begin to fail.
  if (q.inFlight >= 100000) {
    out.push_back(finding("warn", "in-flight-limit",
                          std::to_string(q.inFlight) +
                              " messages in flight: near the ~120,000 quota, beyond which "
                              "ReceiveMessage fails with OverLimit."));
  }
  if (std::any_of(q.policyGrants.begin(), q.policyGrants.end(),
                  [](const PolicyGrant& g) { return g.public_; })) {
    out.push_back(finding("high", "public-policy",
                          "The access policy allows anyone (Principal *) with no condition."));
  }
  if (q.encryption == "Disabled") {
    out.push_back(finding("warn", "unencrypted", "Server-side encryption is off."));
  }
  // 604799 is one second under 7 days, so a dead-letter queue that keeps messages exactly 7 days
  // is not flagged.
  if (is_dlq && q.retentionSeconds <= 604799) {
    out.push_back(finding("info", "dlq-short-retention",
                          "Dead-letter queue keeps messages " + human_seconds(q.retentionSeconds) +
                              " only: up to 14 days leaves time to investigate."));
  }
  // An empty queue without triggers is left out, as nothing suggests that a consumer is polling
  // it.
  if (!is_dlq && q.receiveWaitSeconds == 0 && (total > 0 || triggered)) {
    out.push_back(finding("info", "short-polling",
                          "Receive wait time is 0 (short polling): consumers that use the queue "
                          "default get more empty, billed receives."));
  }
  auto rank = [](const Finding& f) {
    return f.severity == "high" ? 0 : f.severity == "warn" ? 1 : 2;
  };
  // A stable sort keeps findings of equal severity in the order the checks above ran.
  std::stable_sort(out.begin(), out.end(),
                   [&](const Finding& a, const Finding& b) { return rank(a) < rank(b); });
  return out;
}

// The steps depend on each other: sources are collected from all queues before any is updated,
// links and triggers are filled in before by_arn is copied, and findings come last because they
// read both. Takes the queues by value and moves them out in name order.
std::vector<SqsQueue> finish_inventory(std::vector<SqsQueue> queues, const TriggerMap& triggers) {
  std::map<std::string, std::vector<std::string>> sources;
  for (const auto& q : queues) {
    if (q.redrive) {
      sources[q.redrive->dlqArn].push_back(q.name);
    }
  }
  for (auto& q : queues) {
    if (auto it = sources.find(q.arn); it != sources.end()) {
      q.dlqSources = it->second;
      // Records arrive in whatever order the parallel reads finished, so the names are sorted to
      // keep the findings' wording the same from run to run.
      std::sort(q.dlqSources.begin(), q.dlqSources.end());
    }
    if (auto it = triggers.find(q.arn); it != triggers.end()) {
      q.triggers = it->second;
    }
  }
  std::map<std::string, SqsQueue> by_arn;
  for (const auto& q : queues) {
    // These are copies, taken while findings are still empty, so the loop below can write to
    // queues without touching what it reads.
    by_arn.insert_or_assign(q.arn, q);
  }
  for (auto& q : queues) {
    q.findings = queue_findings(q, by_arn);
  }
  // Sorting pairs of lowercase name and index works out each key once and avoids moving whole
  // records about during the sort.
  std::vector<std::pair<std::string, std::size_t>> keys;
  keys.reserve(queues.size());
  for (std::size_t i = 0; i < queues.size(); ++i) {
    keys.emplace_back(csv_filter::lower(queues[i].name), i);
  }
  // Names that differ only in case have equal keys and stay in their incoming order.
  std::stable_sort(keys.begin(), keys.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<SqsQueue> out;
  out.reserve(queues.size());
  for (const auto& [key, i] : keys) {
    // Each index occurs once in keys, so no record is moved from twice; queues must not be read
    // after this loop.
    out.push_back(std::move(queues[i]));
  }
  return out;
}

// --- inventory ---

std::expected<std::vector<std::string>, std::string> list_queue_urls(const aws::Client& sqs) {
  std::vector<std::string> urls;
  auto done = aws::paginate([&](const std::optional<std::string>& token)
                                -> std::expected<std::optional<std::string>, aws::Error> {
    // SQS returns a NextToken only when MaxResults is set, so leaving it out would end the listing
    // after the first page. 1000 is the most it allows.
    json body = {{"MaxResults", 1000}};
    if (token) {
      body["NextToken"] = *token;
    }
    auto answer = call(sqs, "ListQueues", body);
    if (!answer) {
      return std::unexpected(answer.error());
    }
    auto page = strings(member(*answer, "QueueUrls"));
    urls.insert(urls.end(), page.begin(), page.end());
    // A missing token gives nullopt, which tells paginate that this was the last page.
    return json_string(*answer, "NextToken");
  });
  if (!done) {
    return std::unexpected(sdk_err("ListQueues", done.error()));
  }
  return urls;
}

// Works in two passes: it pages through the event source mappings, then looks up each function's
// timeout, which the mappings do not carry. A failed listing is an error, while a failed lookup
// only leaves that timeout empty.
std::expected<TriggerMap, std::string> lambda_triggers(const aws::Client& lambda,
                                                       const InventoryLimits& limits) {
  std::vector<std::pair<std::string, LambdaTrigger>> recorded;
  auto done = aws::paginate([&](const std::optional<std::string>& marker)
                                -> std::expected<std::optional<std::string>, aws::Error> {
    aws::RestRequest r;
    r.path = "/2015-03-31/event-source-mappings/";
    if (marker) {
      r.query.emplace_back("Marker", *marker);
    }
    auto answer = lambda.rest("ListEventSourceMappings", r, aws::ErrorFormat::json);
    if (!answer) {
      return std::unexpected(answer.error());
    }
    auto doc = parse_outside(answer->body);
    if (const json* list = member(doc, "EventSourceMappings"); list && list->is_array()) {
      for (const auto& m : *list) {
        auto source = json_string(m, "EventSourceArn");
        // Lambda lists mappings for other sources as well, such as Kinesis and DynamoDB streams.
        // Only SQS ARNs can match a queue later.
        if (!source || source->find(":sqs:") == std::string::npos) {
          continue;
        }
        LambdaTrigger t;
        t.uuid = json_string_or_empty(m, "UUID");
        t.functionArn = json_string_or_empty(m, "FunctionArn");
        t.functionName = function_name(t.functionArn);
        t.state = json_string_or_empty(m, "State");
        t.batchSize = json_i32(m, "BatchSize");
        t.batchingWindowSeconds = json_i32(m, "MaximumBatchingWindowInSeconds");
        auto types = strings(member(m, "FunctionResponseTypes"));
        // Absent when the mapping has no response types set, which gives an empty list and so
        // false.
        t.reportBatchItemFailures =
            std::find(types.begin(), types.end(), "ReportBatchItemFailures") != types.end();
        if (const json* scaling = member(m, "ScalingConfig")) {
          t.maxConcurrency = json_i32(*scaling, "MaximumConcurrency");
        }
        if (const json* criteria = member(m, "FilterCriteria")) {
          const json* filters = member(*criteria, "Filters");
          t.hasFilter = filters && filters->is_array() && !filters->empty();
        }
        t.lastProcessingResult = json_string(m, "LastProcessingResult");
        recorded.emplace_back(*source, std::move(t));
      }
    }
    return json_string(doc, "NextMarker");
  });
  if (!done) {
    return std::unexpected(lambda_listing_err(done.error()));
  }
  // A function may serve several queues, so its ARN is reduced to one entry here and looked up
  // once.
  std::set<std::string> distinct;
  for (const auto& [source, t] : recorded) {
    distinct.insert(t.functionArn);
  }
  std::vector<std::string> arns(distinct.begin(), distinct.end());
  // One slot per function, sized before the work starts. Each task writes only the slot of its own
  // index, so no lock is needed.
  std::vector<std::optional<std::int32_t>> timeouts(arns.size());
  runtime::run_bounded(arns.size(), limits.function_lookups_in_flight, [&](std::size_t i) {
    aws::RestRequest r;
    r.path = aws::rest_path({"2015-03-31", "functions", arns[i], "configuration"});
    auto answer = lambda.rest("GetFunctionConfiguration", r, aws::ErrorFormat::json);
    // A lookup that fails, for want of permission for instance, is passed over. The slot stays
    // empty and queue_findings skips the visibility checks for that trigger.
    if (answer) {
      timeouts[i] = json_i32(parse_outside(answer->body), "Timeout");
    }
  });
  std::map<std::string, std::int32_t> by_arn;
  for (std::size_t i = 0; i < arns.size(); ++i) {
    if (const auto& t = timeouts[i]; t.has_value()) {
      by_arn[arns[i]] = t.value();
    }
  }
  TriggerMap out;
  for (auto& [source, t] : recorded) {
    if (auto it = by_arn.find(t.functionArn); it != by_arn.end()) {
      t.functionTimeout = it->second;
    }
    // Keyed by the source ARN exactly as Lambda gave it, which finish_inventory then looks up by
    // the queue's own ARN. A queue's triggers keep the order in which they were listed.
    out[source].push_back(std::move(t));
  }
  return out;
}

// Only a failed queue listing makes the whole call fail. Missing trigger data becomes a warning,
// and a queue that cannot be read becomes a record with its error, so partial permissions still
// give a usable list.
std::expected<SqsInventory, std::string> inventory(const aws::Client& sqs,
                                                   const aws::Client& lambda,
                                                   const InventoryLimits& limits) {
  std::expected<TriggerMap, std::string> triggers = TriggerMap{};
  std::expected<std::vector<std::string>, std::string> urls;
  {
    // Lists the triggers on a second thread while this one lists the queues. That thread writes
    // only triggers and this one only urls, so they need no lock, but triggers must not be read
    // until the join below.
    runtime::Beside lambda_side("sqs-triggers",
                                [&] { triggers = lambda_triggers(lambda, limits); });
    urls = list_queue_urls(sqs);
    runtime::raise_first({lambda_side.join()});
  }
  if (!urls) {
    return std::unexpected(urls.error());
  }
  SqsInventory out;
  TriggerMap map;
  if (!triggers) {
    // The inventory goes on with an empty map, so the queues show no triggers. The warning is what
    // tells a reader that this means unknown and not none.
    out.warnings.push_back("Lambda triggers unknown (needs lambda:ListEventSourceMappings): " +
                           triggers.error());
  } else {
    map = std::move(*triggers);
  }
  std::vector<SqsQueue> records;
  std::mutex mu;  // guards records
  runtime::run_bounded(urls->size(), limits.queue_reads_in_flight, [&](std::size_t i) {
    const std::string& url = (*urls)[i];
    auto answer = call(sqs, "GetQueueAttributes",
                       {{"QueueUrl", url}, {"AttributeNames", json::array({"All"})}});
    SqsQueue q;
    if (answer) {
      q = queue_from_attributes(url, string_map(member(*answer, "Attributes")));
    } else {
      // The queue stays in the list under the name taken from its URL. The zeros stand for
      // settings that were not read, and queue_findings returns early on the error.
      q.name = name_from_url(url);
      q.url = url;
      q.visibilityTimeout = 0;
      q.retentionSeconds = 0;
      q.maxMessageSize = 0;
      q.error = sdk_err("GetQueueAttributes", answer.error());
    }
    // Taken after the request has finished, so tasks wait on each other only for the push and the
    // network reads still overlap. The order of records is the order of completion;
    // finish_inventory sorts them.
    std::lock_guard lock(mu);
    records.push_back(std::move(q));
  });
  out.queues = finish_inventory(std::move(records), map);
  return out;
}

// --- messages ---

SqsMessage message_from_parts(std::string message_id, std::string receipt_handle, std::string body,
                              std::optional<std::string> md5_of_body, const Attributes& a,
                              std::vector<MessageAttr> attributes, std::int64_t received_at,
                              std::int32_t visibility_seconds) {
  SqsMessage m;
  m.messageId = std::move(message_id);
  m.receiptHandle = std::move(receipt_handle);
  m.body = std::move(body);
  m.md5OfBody = std::move(md5_of_body);
  auto text = [&](std::string_view key) -> std::optional<std::string> {
    auto it = a.find(std::string(key));
    return it == a.end() ? std::nullopt : std::optional<std::string>(it->second);
  };
  // Uses parse_i64 directly, without the trimming that num does. The two times are already in
  // milliseconds as SQS sends them, unlike the queue timestamps.
  auto number = [&](std::string_view key) -> std::optional<std::int64_t> {
    auto t = text(key);
    return t ? parse_i64(*t) : std::nullopt;
  };
  m.sentTimestamp = number("SentTimestamp");
  m.firstReceiveTimestamp = number("ApproximateFirstReceiveTimestamp");
  // A message in hand has been received at least once, so a missing count is taken as 1.
  m.receiveCount = number("ApproximateReceiveCount").value_or(1);
  m.senderId = text("SenderId");
  m.groupId = text("MessageGroupId");
  m.dedupId = text("MessageDeduplicationId");
  m.sequenceNumber = text("SequenceNumber");
  m.dlqSourceArn = text("DeadLetterQueueSourceArn");
  m.traceHeader = text("AWSTraceHeader");
  m.attributes = std::move(attributes);
  // Together with the visibility seconds this tells roughly when the message can be delivered to
  // others again: received at 1000 ms with 30 s, that is 31000 ms.
  m.receivedAt = received_at;
  m.visibilitySeconds = visibility_seconds;
  return m;
}

// Polls until it has the wanted number of messages or its window ends, and may return fewer or
// none. Messages are not deleted; they stay hidden from other consumers for the visibility
// timeout.
std::expected<std::vector<SqsMessage>, std::string> receive(
    const aws::Client& sqs, const std::string& url, std::uint64_t max, std::uint64_t duration_secs,
    std::int32_t visibility_secs, const ReceiveClock& clock) {
  auto steady = [&] { return clock.steady ? clock.steady() : std::chrono::steady_clock::now(); };
  auto wall = [&] { return clock.wall ? clock.wall() : std::chrono::system_clock::now(); };
  // Limits come first: 1 to 100 messages, at most 120 s of polling, and 0 to 43200 s (12 hours) of
  // visibility, the SQS maximum.
  const std::uint64_t want = std::clamp<std::uint64_t>(max, 1, 100);
  const std::uint64_t duration = std::min<std::uint64_t>(duration_secs, 120);
  const std::int32_t visibility = std::clamp<std::int32_t>(visibility_secs, 0, 43200);
  const auto start = steady();
  // Polling ends at least a second before the first messages could reappear, or they would be back
  // in the queue while still being collected. Visibility 30 with duration 120 gives a window of 29
  // s; visibility 0 or 1 gives none.
  std::int64_t window =
      visibility < 2 ? 0
                     : std::min<std::int64_t>(visibility - 1, static_cast<std::int64_t>(duration));
  const auto deadline = start + std::chrono::seconds(window);

  std::vector<SqsMessage> out;
  std::set<std::string> seen;
  // The test comes at the end, so at least one request is made even when the window is zero.
  do {
    // SQS hands out at most 10 messages a request. Asking for no more than are still wanted keeps
    // surplus messages from being hidden for nothing; with 25 wanted and 20 held it asks for 5.
    auto wanted = std::min<std::uint64_t>(want - out.size(), 10);
    auto now = steady();
    auto remaining = now < deadline ? deadline - now : std::chrono::steady_clock::duration::zero();
    // 20 s is the longest wait SQS allows. The cast cuts downward, so 0.9 s left becomes a wait of
    // 0 and the request does not hold past the deadline.
    auto wait = std::min<std::int64_t>(
        std::chrono::duration_cast<std::chrono::seconds>(remaining).count(), 20);
    json body = {{"QueueUrl", url},
                 {"MaxNumberOfMessages", wanted},
                 {"WaitTimeSeconds", wait},
                 {"VisibilityTimeout", visibility},
                 {"MessageSystemAttributeNames", json::array({"All"})},
                 {"MessageAttributeNames", json::array({"All"})}};
    auto answer = call(sqs, "ReceiveMessage", body);
    if (!answer) {
      return std::unexpected(sdk_err("ReceiveMessage", answer.error()));
    }
    // Read once per answer, so messages that arrived together share one receive time.
    const std::int64_t received_at = epoch_ms(wall());
    if (const json* list = member(*answer, "Messages"); list && list->is_array()) {
      for (const auto& m : *list) {
        std::string id = json_string_or_empty(m, "MessageId");
        // SQS may deliver a message more than once, and a repeat must not count toward the wanted
        // number. The copy received first is the one kept.
        if (!seen.insert(id).second) {
          continue;
        }
        std::vector<MessageAttr> attrs;
        if (const json* ma = member(m, "MessageAttributes"); ma && ma->is_object()) {
          for (const auto& [name, v] : ma->items()) {
            MessageAttr attr{name, json_string_or_empty(v, "DataType"), {}};
            if (auto s = json_string(v, "StringValue")) {
              attr.value = *s;
            } else if (auto b = json_string(v, "BinaryValue")) {
              // The JSON protocol carries blobs as Base64 already; normalise to padded standard.
              auto bytes = encoding::base64_decode_lenient(*b, encoding::Padding::optional);
              // Text that does not decode is passed on as it came, so one odd attribute does not
              // lose the message.
              attr.value = bytes ? encoding::base64_encode(*bytes) : *b;
            }
            attrs.push_back(std::move(attr));
          }
        }
        std::sort(attrs.begin(), attrs.end(),
                  [](const MessageAttr& x, const MessageAttr& y) { return x.name < y.name; });
        out.push_back(message_from_parts(
            std::move(id), json_string_or_empty(m, "ReceiptHandle"),
            json_string_or_empty(m, "Body"), json_string(m, "MD5OfBody"),
            string_map(member(m, "Attributes")), std::move(attrs), received_at, visibility));
      }
    }
  } while (out.size() < want && steady() < deadline);
  return out;
}

// Needs the receipt handle from the latest receive, not just the message id, as SQS deletes by
// handle. The ids serve to label the results.
std::vector<ActionResult> delete_messages(const aws::Client& sqs, const std::string& url,
                                          const std::vector<MessageRef>& messages) {
  return run_batches(sqs, "DeleteMessageBatch", url, messages, std::nullopt);
}

// The new timeout counts from the moment of the call. Seconds are held to 0 to 43200, and 0 makes
// a message available again at once.
std::vector<ActionResult> change_visibility(const aws::Client& sqs, const std::string& url,
                                            const std::vector<MessageRef>& messages,
                                            std::int32_t seconds) {
  return run_batches(sqs, "ChangeMessageVisibilityBatch", url, messages,
                     std::clamp<std::int32_t>(seconds, 0, 43200));
}

// Checks and builds the whole request before sending, so an error in an attribute means that
// nothing was sent.
std::expected<SendResult, std::string> send(const aws::Client& sqs, const std::string& url,
                                            const std::string& body,
                                            std::optional<std::int32_t> delay_seconds,
                                            const std::optional<std::string>& group_id,
                                            const std::optional<std::string>& dedup_id,
                                            const std::vector<MessageAttr>& attributes) {
  json request = {{"QueueUrl", url}, {"MessageBody", body}};
  // Left out when not given, so that the queue's own delay applies; an explicit 0 is sent and
  // overrides it.
  if (delay_seconds) {
    request["DelaySeconds"] = *delay_seconds;
  }
  // An empty id counts as not given, here and for the deduplication id, because SQS refuses empty
  // values for both.
  if (group_id && !group_id->empty()) {
    request["MessageGroupId"] = *group_id;
  }
  if (dedup_id && !dedup_id->empty()) {
    request["MessageDeduplicationId"] = *dedup_id;
  }
  if (!attributes.empty()) {
    json attrs = json::object();
    for (const auto& a : attributes) {
      json v = {{"DataType", a.dataType}};
      // Custom labels count as well: "Binary.png" is binary data just like "Binary". Number types
      // take the other branch, as SQS carries numbers as text.
      if (a.dataType.size() >= 6 && a.dataType.starts_with("Binary")) {
        std::string_view text = unicode_text::trim(a.value);
        // Strict where receive is lenient: this value was entered by the caller, and a typing
        // error should be reported instead of being sent as different bytes.
        auto bytes = encoding::base64_decode_strict(text, encoding::MisplacedPad::at_pad);
        if (!bytes) {
          return std::unexpected("Attribute " + a.name + ": binary values must be base64 (" +
                                 base64_reason(text, bytes.error()) + ")");
        }
        v["BinaryValue"] = encoding::base64_encode(*bytes);
      } else {
        v["StringValue"] = a.value;
      }
      attrs[a.name] = std::move(v);
    }
    request["MessageAttributes"] = std::move(attrs);
  }
  auto answer = call(sqs, "SendMessage", request);
  if (!answer) {
    return std::unexpected(sdk_err("SendMessage", answer.error()));
  }
  // SQS gives a sequence number only for FIFO queues, so it stays optional.
  return SendResult{json_string_or_empty(*answer, "MessageId"),
                    json_string(*answer, "SequenceNumber")};
}

// --- counts, tags, changes ---

std::expected<QueueCounts, std::string> queue_counts(const aws::Client& sqs,
                                                     const std::string& url) {
  // Asks for just the three counts instead of All. SQS keeps them as approximations, so they can
  // lag behind a send or a delete, and a count missing from the answer reads as 0.
  auto answer = call(sqs, "GetQueueAttributes",
                     {{"QueueUrl", url},
                      {"AttributeNames", json::array({"ApproximateNumberOfMessages",
                                                      "ApproximateNumberOfMessagesNotVisible",
                                                      "ApproximateNumberOfMessagesDelayed"})}});
  if (!answer) {
    return std::unexpected(sdk_err("GetQueueAttributes", answer.error()));
  }
  auto a = string_map(member(*answer, "Attributes"));
  return QueueCounts{num(a, "ApproximateNumberOfMessages").value_or(0),
                     num(a, "ApproximateNumberOfMessagesNotVisible").value_or(0),
                     num(a, "ApproximateNumberOfMessagesDelayed").value_or(0)};
}

std::expected<std::vector<QueueTag>, std::string> queue_tags(const aws::Client& sqs,
                                                             const std::string& url) {
  // An answer without a Tags member gives an empty list and not an error, which is how an untagged
  // queue comes out.
  auto answer = call(sqs, "ListQueueTags", {{"QueueUrl", url}});
  if (!answer) {
    return std::unexpected(sdk_err("ListQueueTags", answer.error()));
  }
  std::vector<QueueTag> out;
  // string_map is ordered by the keys' bytes.
  for (auto& [k, v] : string_map(member(*answer, "Tags"))) {
    out.push_back({k, v});
  }
  return out;
}

// SQS changes only the attributes named here and leaves the rest alone. A change can take up to a
// minute to spread, so reading the queue straight afterwards may still show old values.
std::expected<void, std::string> set_attributes(const aws::Client& sqs, const std::string& url,
                                                const std::map<std::string, std::string>& attrs) {
  json map = json::object();
  for (const auto& [k, v] : attrs) {
    map[k] = v;
  }
  auto answer = call(sqs, "SetQueueAttributes", {{"QueueUrl", url}, {"Attributes", map}});
  if (!answer) {
    return std::unexpected(sdk_err("SetQueueAttributes", answer.error()));
  }
  return {};
}

// Deletes all messages in the queue and cannot be undone. SQS accepts one purge per queue every 60
// seconds and refuses a second with an error, which comes back as text.
std::expected<void, std::string> purge(const aws::Client& sqs, const std::string& url) {
  auto answer = call(sqs, "PurgeQueue", {{"QueueUrl", url}});
  if (!answer) {
    return std::unexpected(sdk_err("PurgeQueue", answer.error()));
  }
  return {};
}

// --- move tasks ---

std::expected<std::string, std::string> start_redrive(const aws::Client& sqs,
                                                      const std::string& source_arn,
                                                      const std::optional<std::string>& dest_arn,
                                                      std::optional<std::int32_t> max_per_second) {
  json body = {{"SourceArn", source_arn}};
  // Without a destination SQS moves the messages back to the queues they came from, so an empty
  // string is treated as not given.
  if (dest_arn && !dest_arn->empty()) {
    body["DestinationArn"] = *dest_arn;
  }
  // When it is left out, SQS chooses the rate itself.
  if (max_per_second) {
    body["MaxNumberOfMessagesPerSecond"] = *max_per_second;
  }
  auto answer = call(sqs, "StartMessageMoveTask", body);
  if (!answer) {
    return std::unexpected(sdk_err("StartMessageMoveTask", answer.error()));
  }
  // The handle is what cancel_redrive needs to stop the task.
  return json_string_or_empty(*answer, "TaskHandle");
}

// Returns how many messages had been moved by then. Those stay where they went; cancelling only
// stops the rest.
std::expected<std::int64_t, std::string> cancel_redrive(const aws::Client& sqs,
                                                        const std::string& task_handle) {
  auto answer = call(sqs, "CancelMessageMoveTask", {{"TaskHandle", task_handle}});
  if (!answer) {
    return std::unexpected(sdk_err("CancelMessageMoveTask", answer.error()));
  }
  return json_i64(*answer, "ApproximateNumberOfMessagesMoved").value_or(0);
}

std::expected<std::vector<MoveTask>, std::string> redrive_tasks(const aws::Client& sqs,
                                                                const std::string& source_arn) {
  // 10 is the most SQS returns here, so this gives the recent tasks of the source queue and not
  // its full history.
  auto answer = call(sqs, "ListMessageMoveTasks", {{"SourceArn", source_arn}, {"MaxResults", 10}});
  if (!answer) {
    return std::unexpected(sdk_err("ListMessageMoveTasks", answer.error()));
  }
  std::vector<MoveTask> out;
  if (const json* list = member(*answer, "Results"); list && list->is_array()) {
    for (const auto& r : *list) {
      MoveTask t;
      // SQS gives a handle only while a task is running, so it stays optional.
      t.taskHandle = json_string(r, "TaskHandle");
      t.status = json_string_or_empty(r, "Status");
      t.sourceArn = json_string_or_empty(r, "SourceArn");
      t.destinationArn = json_string(r, "DestinationArn");
      t.maxPerSecond = json_i32(r, "MaxNumberOfMessagesPerSecond");
      t.moved = json_i64(r, "ApproximateNumberOfMessagesMoved").value_or(0);
      // Left empty when absent, so an unknown total is not shown as 0, whereas the moved count
      // above falls back to 0.
      t.toMove = json_i64(r, "ApproximateNumberOfMessagesToMove");
      t.failureReason = json_string(r, "FailureReason");
      // StartedTimestamp is epoch milliseconds on the wire (a long, not a timestamp).
      t.started = json_i64(r, "StartedTimestamp").value_or(0);
      out.push_back(std::move(t));
    }
  }
  return out;
}

// --- CloudWatch ---

MetricQuery sqs_query(std::string id, std::string queue_name, std::string metric_name,
                      std::string stat, std::int32_t period) {
  // The id ties a result back to its query, so it has to be unique within a request; CloudWatch
  // also wants it to start with a lowercase letter.
  return {std::move(id), std::move(queue_name), std::move(metric_name), std::move(stat), period};
}

std::pair<std::int64_t, std::int32_t> metrics_window(std::int64_t hours) {
  std::int64_t h = std::clamp<std::int64_t>(hours, 1, 336);
  // Coarser steps for longer windows keep the series small: 3 hours at 60 s is 180 points, 24
  // hours at 300 s is 288, and the 336-hour limit (14 days) at 3600 s is 336.
  std::int32_t period = h < 4 ? 60 : h < 25 ? 300 : 3600;
  return {h, period};
}

std::expected<std::vector<MetricSeries>, std::string> metrics(const aws::Client& cloudwatch,
                                                              const std::string& queue_name,
                                                              std::int64_t hours,
                                                              const WallClock& clock) {
  // Levels such as queue depth and age use Maximum, since adding samples of a level means nothing;
  // events such as sends use Sum. The position in the table gives both the query id, m0 to m7, and
  // the order of the result.
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 8> table = {{
      {"ApproximateNumberOfMessagesVisible", "Maximum"},
      {"ApproximateNumberOfMessagesNotVisible", "Maximum"},
      {"ApproximateNumberOfMessagesDelayed", "Maximum"},
      {"ApproximateAgeOfOldestMessage", "Maximum"},
      {"NumberOfMessagesSent", "Sum"},
      {"NumberOfMessagesReceived", "Sum"},
      {"NumberOfMessagesDeleted", "Sum"},
      {"NumberOfEmptyReceives", "Sum"},
  }};
  auto [h, period] = metrics_window(hours);
  auto end = wall_now(clock);
  auto start = end - std::chrono::hours(h);
  std::vector<MetricQuery> queries;
  queries.reserve(table.size());
  for (std::size_t i = 0; i < table.size(); ++i) {
    queries.push_back(sqs_query("m" + std::to_string(i), queue_name, std::string(table[i].first),
                                std::string(table[i].second), period));
  }
  auto data = get_metric_data(cloudwatch, queries, start, end);
  if (!data) {
    return std::unexpected(metric_err(data.error()));
  }
  std::vector<MetricSeries> out;
  for (std::size_t i = 0; i < table.size(); ++i) {
    MetricSeries s{queries[i].id, std::string(table[i].first), std::string(table[i].second),
                   Json::array()};
    // A metric without data still gets its series, with an empty list of points, so the result has
    // one entry per row of the table.
    auto it = data->find(queries[i].id);
    if (it != data->end()) {
      auto points = it->second;
      // CloudWatch returns the newest points first unless asked otherwise, and pages are simply
      // appended, so the points are put into rising time order here.
      std::stable_sort(points.begin(), points.end(),
                       [](const auto& a, const auto& b) { return a.first < b.first; });
      for (const auto& [ms, v] : points) {
        s.points.push_back(Json::array({ms, v ? Json(*v) : Json(nullptr)}));
      }
    }
    out.push_back(std::move(s));
  }
  return out;
}

// Gives an object from queue name to the newest value in the last 30 minutes. A queue without data
// points is absent from it, while null means that the newest point had no readable value.
std::expected<Json, std::string> oldest_ages(const aws::Client& cloudwatch,
                                             const std::vector<std::string>& queue_names,
                                             const WallClock& clock) {
  Json out = Json::object();
  auto end = wall_now(clock);
  auto start = end - std::chrono::seconds(1800);
  // GetMetricData takes up to 500 queries a request, so 1200 names go out as 500, 500 and 200. An
  // error in any batch ends the call without a partial result.
  for (std::size_t first = 0; first < queue_names.size(); first += 500) {
    std::size_t n = std::min<std::size_t>(500, queue_names.size() - first);
    std::vector<MetricQuery> queries;
    queries.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
      // Ids restart at q0 for each batch, which works because data is fetched anew and read before
      // the next one. Index i leads back to the name at first + i.
      queries.push_back(sqs_query("q" + std::to_string(i), queue_names[first + i],
                                  "ApproximateAgeOfOldestMessage", "Maximum", 300));
    }
    auto data = get_metric_data(cloudwatch, queries, start, end);
    if (!data) {
      // Words the error with own_text, so a transport description comes ahead of a service code
      // here, unlike in metric_err.
      return std::unexpected("GetMetricData: " + own_text(data.error()));
    }
    for (std::size_t i = 0; i < n; ++i) {
      auto it = data->find(queries[i].id);
      if (it == data->end() || it->second.empty()) {
        continue;
      }
      // Searches for the latest time instead of trusting the order of the points. The pointer
      // reaches into data, which lives until the end of this batch.
      const std::pair<std::int64_t, std::optional<double>>* latest = &it->second.front();
      for (const auto& p : it->second) {
        if (p.first > latest->first) {
          latest = &p;
        }
      }
      out[queue_names[first + i]] = latest->second ? Json(*latest->second) : Json(nullptr);
    }
  }
  return out;
}

}  // namespace nebrix::sqs_service
