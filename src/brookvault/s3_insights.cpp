/*
 * Reads two kinds of facts about S3 buckets: configuration and listing details from S3's XML
 * answers, and daily size and object counts from CloudWatch. For the CloudWatch side,
 * storage_history first asks which storage types have metrics, turns these into queries with ids,
 * fetches the points and uses the ids to fold them back into days per bucket. bucket_metrics runs
 * that once per region in parallel and keeps the newest day, while bucket_capacity runs it for one
 * bucket and keeps the whole series. Days travel as YYYY-MM-DD strings, so the sorted maps are
 * also in date order, and the code that takes the last entry as the newest depends on this.
 * Failures come back as text that in most cases starts with the name of the failed operation.
 */
#include "brookvault/s3_insights.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <ctime>
#include <deque>
#include <functional>
#include <mutex>
#include <set>
#include <tuple>

#include <fmt/format.h>

#include "brookvault/ec2_live_service.hpp"
#include "platform/aws/xml.hpp"
#include "platform/input/json_depth.hpp"
#include "platform/runtime/thread_guard.hpp"

namespace nebrix::s3_insights {

namespace {

// Accepts a number only if it takes up the whole text: "30" gives 30, but "30 days" stops after
// two characters and gives null. "3000000000" parses as long long yet exceeds INT32_MAX, so it is
// null too. Empty or larger input makes stoll throw, which the catch also turns into null.
std::optional<std::int32_t> to_i32(const std::optional<std::string>& t) {
  if (!t) {
    return std::nullopt;
  }
  try {
    std::size_t used = 0;
    long long v = std::stoll(*t, &used);
    if (used != t->size() || v < INT32_MIN || v > INT32_MAX) {
      return std::nullopt;
    }
    return static_cast<std::int32_t>(v);
  } catch (...) {
    return std::nullopt;
  }
}

// Same whole-text rule as to_i32 but with the 64-bit range, since object sizes such as 5368709120
// do not fit in 32 bits.
std::optional<std::int64_t> to_i64(const std::optional<std::string>& t) {
  if (!t) {
    return std::nullopt;
  }
  try {
    std::size_t used = 0;
    long long v = std::stoll(*t, &used);
    if (used != t->size()) {
      return std::nullopt;
    }
    return v;
  } catch (...) {
    return std::nullopt;
  }
}

std::optional<std::string> date_of(pugi::xml_node n, std::string_view path) {
  auto t = aws::xml::text(n, path);
  return t ? s3_service::rfc3339(*t) : std::nullopt;
}

// Tests that the element exists, whatever its content, so callers can tell an absent element from
// one that holds no usable number.
bool has(pugi::xml_node n, std::string_view path) { return !aws::xml::at(n, path).empty(); }

// The rule as received, one field a line, nested elements indented below their parent.
void dump(pugi::xml_node n, int depth, std::string& out) {
  std::string pad(static_cast<std::size_t>(depth) * 4, ' ');
  // The shared nesting limit: deeper, a hostile answer only grows the text with its depth squared.
  if (static_cast<std::size_t>(depth) >= input::max_json_depth) {
    // One line stands in for the whole subtree, and returning here ends the recursion.
    out += pad + n.name() + ": (nested too deep),\n";
    return;
  }
  // Only element children count, so a node holding just text is a leaf: a Days element with 30
  // prints as Days: "30", on a single line.
  bool leaf = true;
  for (auto c : n.children()) {
    if (c.type() == pugi::node_element) {
      leaf = false;
    }
  }
  if (leaf) {
    out += pad + n.name() + ": \"" + n.text().get() + "\",\n";
    return;
  }
  out += pad + n.name() + " {\n";
  for (auto c : n.children()) {
    if (c.type() == pugi::node_element) {
      dump(c, depth + 1, out);
    }
  }
  out += pad + "},\n";
}

LifecycleRuleInfo rule_of(pugi::xml_node rule) {
  LifecycleRuleInfo r;
  r.id = aws::xml::text(rule, "ID");
  r.status = aws::xml::text_or_empty(rule, "Status");
  auto filter = rule.child("Filter");
  auto both = filter.child("And");
  // The prefix can sit in three places, tried in this order: directly in Filter, inside
  // Filter/And, then on the rule itself, as older configurations have it.
  if (auto p = aws::xml::text(filter, "Prefix")) {
    r.prefix = p;
  } else if (auto ap = aws::xml::text(both, "Prefix")) {
    r.prefix = ap;
  } else {
    r.prefix = aws::xml::text(rule, "Prefix");
  }
  // A lone tag sits directly in Filter, while several conditions are wrapped in And; both forms
  // end up in the same list.
  if (auto tag = filter.child("Tag")) {
    r.tags.push_back({aws::xml::text_or_empty(tag, "Key"), aws::xml::text_or_empty(tag, "Value")});
  }
  for (auto tag : both.children("Tag")) {
    r.tags.push_back({aws::xml::text_or_empty(tag, "Key"), aws::xml::text_or_empty(tag, "Value")});
  }
  // The choice goes by presence, not by value: if Filter has the element but its text is no
  // number, the result is null and And is not consulted.
  r.objectSizeGreaterThan = has(filter, "ObjectSizeGreaterThan")
                                ? to_i64(aws::xml::text(filter, "ObjectSizeGreaterThan"))
                                : to_i64(aws::xml::text(both, "ObjectSizeGreaterThan"));
  r.objectSizeLessThan = has(filter, "ObjectSizeLessThan")
                             ? to_i64(aws::xml::text(filter, "ObjectSizeLessThan"))
                             : to_i64(aws::xml::text(both, "ObjectSizeLessThan"));
  for (auto t : rule.children("Transition")) {
    r.transitions.push_back(
        {to_i32(aws::xml::text(t, "Days")), date_of(t, "Date"), aws::xml::text(t, "StorageClass")});
  }
  auto exp = rule.child("Expiration");
  r.expirationDays = to_i32(aws::xml::text(exp, "Days"));
  r.expirationDate = date_of(exp, "Date");
  // Stays unset when the element is absent, which keeps "not stated" apart from an explicit false.
  if (auto m = aws::xml::text(exp, "ExpiredObjectDeleteMarker")) {
    r.expiredObjectDeleteMarker = *m == "true";
  }
  for (auto t : rule.children("NoncurrentVersionTransition")) {
    r.noncurrentTransitions.push_back({to_i32(aws::xml::text(t, "NoncurrentDays")),
                                       to_i32(aws::xml::text(t, "NewerNoncurrentVersions")),
                                       aws::xml::text(t, "StorageClass")});
  }
  auto nexp = rule.child("NoncurrentVersionExpiration");
  r.noncurrentExpirationDays = to_i32(aws::xml::text(nexp, "NoncurrentDays"));
  r.noncurrentNewerVersions = to_i32(aws::xml::text(nexp, "NewerNoncurrentVersions"));
  r.abortIncompleteUploadDays =
      to_i32(aws::xml::text(rule, "AbortIncompleteMultipartUpload/DaysAfterInitiation"));
  // dump ends each line with a newline, so the last one is taken off to leave raw without an empty
  // final line.
  dump(rule, 0, r.raw);
  if (!r.raw.empty() && r.raw.back() == '\n') {
    r.raw.pop_back();
  }
  return r;
}

// Shapes a body that could not be parsed like a service error, so callers have one error path for
// both. The status is 200 because the request itself succeeded.
aws::Error unreadable(std::string_view op, const std::string& why) {
  aws::Error e;
  e.operation = std::string(op);
  e.status = 200;
  e.description = "unreadable answer: " + why;
  return e;
}

// ---- CloudWatch ----

aws::Client cloudwatch_in(const s3_service::S3Credentials& keys, const std::string& region) {
  // Repacks the S3 keys, session token included, into the identity type that the shared SDK
  // configuration takes.
  ec2_live_service::Ec2Credentials identity{keys.access_key_id, keys.secret_access_key,
                                            keys.session_token};
  return aws::Client(ec2_live_service::sdk_config(identity, region), aws::services::cloudwatch);
}

// Formats in UTC and drops fractions of a second: 1700000000 seconds gives 2023-11-14T22:13:20Z.
std::string iso(std::chrono::system_clock::time_point t) {
  auto secs = std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count();
  auto tt = static_cast<std::time_t>(secs);
  std::tm tm{};
  // The reentrant form matters because bucket_metrics runs several histories at once, and plain
  // gmtime shares one static result.
  gmtime_r(&tt, &tm);
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}Z", tm.tm_year + 1900, tm.tm_mon + 1,
                     tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
}

// Inverse of iso: 2023-11-14T22:13:20Z gives 1700000000. All six fields must be read or the result
// is null; text after the seconds is not looked at.
std::optional<std::int64_t> epoch_of(std::string_view t) {
  int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
  std::string text(t);
  if (std::sscanf(text.c_str(), "%d-%d-%dT%d:%d:%d", &y, &mo, &d, &h, &mi, &s) != 6) {
    return std::nullopt;
  }
  std::tm tm{};
  tm.tm_year = y - 1900;
  tm.tm_mon = mo - 1;
  tm.tm_mday = d;
  tm.tm_hour = h;
  tm.tm_min = mi;
  tm.tm_sec = s;
  // timegm reads the fields as UTC; mktime would apply the local time zone and could move a point
  // to the neighbouring day.
  return static_cast<std::int64_t>(timegm(&tm));
}

using Pair = std::pair<std::string, std::string>;

// Collects the (bucket, storage type) pairs that have a size metric. The request names no bucket,
// so the answer covers the region and is narrowed to the wanted names here.
std::expected<std::vector<Pair>, std::string> storage_types(const aws::Client& cw,
                                                            const std::set<std::string>& wanted) {
  std::vector<Pair> out;
  auto done = aws::paginate([&](const std::optional<std::string>& token)
                                -> std::expected<std::optional<std::string>, aws::Error> {
    aws::QueryParams p;
    p.set("Namespace", "AWS/S3");
    p.set("MetricName", "BucketSizeBytes");
    if (token) {
      p.set("NextToken", *token);
    }
    auto doc = cw.query("ListMetrics", "2010-08-01", p);
    if (!doc) {
      return std::unexpected(std::move(doc).error());
    }
    auto result = aws::xml::find_first(*doc, "ListMetricsResult");
    for (auto m : aws::xml::items(result, "Metrics", "member")) {
      std::optional<std::string> bucket;
      std::optional<std::string> type;
      // The first dimension of each name wins, even when its value is missing; the metric is then
      // skipped because bucket or type stays null.
      bool seen_bucket = false;
      bool seen_type = false;
      for (auto d : aws::xml::items(m, "Dimensions", "member")) {
        auto name = aws::xml::text_or_empty(d, "Name");
        if (name == "BucketName" && !seen_bucket) {
          seen_bucket = true;
          bucket = aws::xml::text(d, "Value");
        } else if (name == "StorageType" && !seen_type) {
          seen_type = true;
          type = aws::xml::text(d, "Value");
        }
      }
      // A metric listed twice would count its bytes twice.
      if (bucket && type && wanted.contains(*bucket) &&
          std::find(out.begin(), out.end(), Pair{*bucket, *type}) == out.end()) {
        out.emplace_back(*bucket, *type);
      }
    }
    // The token returned here is what the callback receives for the next page; without one the
    // listing is complete.
    return aws::xml::text(result, "NextToken");
  });
  if (!done) {
    return std::unexpected("ListMetrics: " + s3_service::full_description(done.error()));
  }
  return out;
}

// One CloudWatch query. The id links the returned series to its bucket, and a null type marks an
// object count, which is asked for across all storage types.
struct Target {
  std::string id;
  std::string bucket;
  std::optional<std::string> type;
  std::string metric;
};

using Points = std::map<std::string, std::map<std::string, double>>;

// Returns query id to day to value. A failure in one batch or page discards the points already
// gathered and returns the error.
std::expected<Points, std::string> daily_points(const aws::Client& cw,
                                                const std::vector<Target>& queries,
                                                std::uint64_t days) {
  auto end = std::chrono::system_clock::now();
  // The cap is applied before multiplying, so a huge day count cannot overflow. Two extra days
  // widen the window: days = 3 gives 259200 + 172800 = 432000 seconds, or five days back.
  auto span = std::min<std::uint64_t>(days, 455) * 86400 + 172800;
  auto start = end - std::chrono::seconds(static_cast<std::int64_t>(span));
  Points out;
  // GetMetricData takes at most 500 queries per request, so 1200 queries go out as 0-499, 500-999
  // and 1000-1199.
  for (std::size_t at = 0; at < queries.size(); at += 500) {
    auto stop = std::min(queries.size(), at + 500);
    auto done = aws::paginate([&](const std::optional<std::string>& token)
                                  -> std::expected<std::optional<std::string>, aws::Error> {
      aws::QueryParams p;
      for (std::size_t i = at; i < stop; ++i) {
        const auto& q = queries[i];
        // Member numbers restart at 1 in each request: query 500 is member.1 of the second batch.
        auto base = "MetricDataQueries.member." + std::to_string(i - at + 1);
        p.set(base + ".Id", q.id);
        p.set(base + ".MetricStat.Metric.Namespace", "AWS/S3");
        p.set(base + ".MetricStat.Metric.MetricName", q.metric);
        p.set(base + ".MetricStat.Metric.Dimensions.member.1.Name", "BucketName");
        p.set(base + ".MetricStat.Metric.Dimensions.member.1.Value", q.bucket);
        p.set(base + ".MetricStat.Metric.Dimensions.member.2.Name", "StorageType");
        p.set(base + ".MetricStat.Metric.Dimensions.member.2.Value",
              q.type ? *q.type : std::string("AllStorageTypes"));
        p.set(base + ".MetricStat.Period", "86400");
        p.set(base + ".MetricStat.Stat", "Average");
        p.set(base + ".ReturnData", "true");
      }
      // The window is fixed once before the loops, so all batches and pages ask for the same
      // period.
      p.set("StartTime", iso(start));
      p.set("EndTime", iso(end));
      if (token) {
        p.set("NextToken", *token);
      }
      auto doc = cw.query("GetMetricData", "2010-08-01", p);
      if (!doc) {
        return std::unexpected(std::move(doc).error());
      }
      auto result = aws::xml::find_first(*doc, "GetMetricDataResult");
      for (auto r : aws::xml::items(result, "MetricDataResults", "member")) {
        // Looked up by id, so points for one query that are spread over several pages land in the
        // same map. The entry is created even if no points follow.
        auto& series = out[aws::xml::text_or_empty(r, "Id")];
        auto stamps = aws::xml::items(r, "Timestamps", "member");
        auto values = aws::xml::items(r, "Values", "member");
        // Timestamps and values are two parallel lists matched by position; the shorter one sets
        // the limit.
        for (std::size_t k = 0; k < std::min(stamps.size(), values.size()); ++k) {
          auto secs = epoch_of(stamps[k].text().get());
          if (!secs) {
            continue;
          }
          auto day = day_of(*secs);
          if (!day) {
            continue;
          }
          // An element without text becomes NaN instead of 0, so missing data is not shown as an
          // empty bucket. A second point on the same day replaces the first.
          series[*day] = values[k].text().as_double(std::nan(""));
        }
      }
      return aws::xml::text(result, "NextToken");
    });
    if (!done) {
      return std::unexpected("GetMetricData: " + s3_service::full_description(done.error()));
    }
  }
  return out;
}

// Turns NaN and infinity into null, so the totals handed out are either real numbers or absent.
std::optional<double> finite(std::optional<double> v) {
  return v && std::isfinite(*v) ? v : std::nullopt;
}

}  // namespace

std::optional<std::string> day_of(std::int64_t secs) {
  // Rounds towards the past for negative times as well: -1 gives day -1, 1969-12-31, where plain
  // division would give day 0.
  auto days = secs >= 0 ? secs / 86400 : -((-secs + 86399) / 86400);
  // Civil date from days since 1970-01-01.
  std::int64_t z = days + 719468;
  // Works in eras of 400 years, or 146097 days, counted from 1 March of year 0. For 1700000000
  // seconds, days is 19675 and z 739143, so era is 5, doe 8658, yoe 23 and y 2023.
  std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  std::int64_t doe = z - era * 146097;
  std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  std::int64_t y = yoe + era * 400;
  std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // Months count from March, which puts the leap day at the end of the year. Continuing the
  // example, doy 258 gives mp 8, d 14 and m 11: 2023-11-14.
  std::int64_t mp = (5 * doy + 2) / 153;
  std::int64_t d = doy - (153 * mp + 2) / 5 + 1;
  std::int64_t m = mp < 10 ? mp + 3 : mp - 9;
  // January and February belong to the March-based year before, so the calendar year is one
  // higher.
  if (m <= 2) {
    ++y;
  }
  // Four digits are all the format has room for, and a fixed width is what makes text order equal
  // date order.
  if (y < 0 || y > 9999) {
    return std::nullopt;
  }
  return fmt::format("{:04}-{:02}-{:02}", y, m, d);
}

std::expected<std::shared_ptr<const s3_service::S3Service>, std::string> s3_client_of(
    s3_service::S3State& state, const std::optional<std::string>& conn) {
  auto s = s3_service::service_of(state, conn);
  if (!s) {
    return std::unexpected(s.error());
  }
  return std::shared_ptr<const s3_service::S3Service>(std::move(*s));
}

// Returns a copy made while the lock is held, so the caller can go on using the keys without the
// lock even if the connection is changed or removed.
std::expected<s3_service::S3Credentials, std::string> credentials_of(
    s3_service::S3State& state, const std::optional<std::string>& conn) {
  auto name = s3_service::connection_name(conn);
  std::lock_guard lock(state.mu);
  auto it = state.items.find(name);
  if (it == state.items.end()) {
    return std::unexpected(std::string(s3_service::not_connected));
  }
  return it->second->credentials;
}

// Has three outcomes: null when the bucket has no lifecycle configuration, a list (possibly empty)
// when it has one, and an error for anything else.
std::expected<std::optional<std::vector<LifecycleRuleInfo>>, std::string> bucket_lifecycle(
    const aws::Client& client, const std::string& bucket) {
  aws::RestRequest r;
  r.bucket = bucket;
  r.query.emplace_back("lifecycle", "");
  auto resp = client.rest("GetBucketLifecycleConfiguration", r, aws::ErrorFormat::xml);
  // A failed request and an unreadable body both end up in err, so the code below formats them in
  // one place.
  std::optional<aws::Error> err;
  pugi::xml_document doc;
  if (!resp) {
    err = resp.error();
  } else if (auto parsed = doc.load_buffer(resp->body.data(), resp->body.size()); !parsed) {
    err = unreadable("GetBucketLifecycleConfiguration", parsed.description());
  }
  if (err) {
    auto [code, text] = s3_service::service_message(*err);
    // S3 reports a bucket without lifecycle rules as an error with this code; here that is a
    // normal answer.
    if (code && *code == "NoSuchLifecycleConfiguration") {
      return std::optional<std::vector<LifecycleRuleInfo>>{};
    }
    return std::unexpected("GetBucketLifecycleConfiguration: " + text);
  }
  std::vector<LifecycleRuleInfo> out;
  for (auto rule : doc.document_element().children("Rule")) {
    out.push_back(rule_of(rule));
  }
  return std::optional<std::vector<LifecycleRuleInfo>>{std::move(out)};
}

// Counts what a plain listing does not show: old versions, delete markers and unfinished uploads.
// It reads one page of at most 1000 entries per listing, so when a truncated flag is set the
// matching counts are lower bounds.
std::expected<HiddenStorage, std::string> prefix_hidden_storage(const aws::Client& client,
                                                                const std::string& bucket,
                                                                const std::string& prefix) {
  HiddenStorage out;
  auto listing = [&](std::string_view op, std::string_view sub,
                     std::string_view max_name) -> std::expected<pugi::xml_document, std::string> {
    aws::RestRequest r;
    r.bucket = bucket;
    r.query.emplace_back(std::string(sub), "");
    r.query.emplace_back("prefix", prefix);
    r.query.emplace_back(std::string(max_name), "1000");
    auto resp = client.rest(op, r, aws::ErrorFormat::xml);
    std::optional<aws::Error> err;
    pugi::xml_document doc;
    if (!resp) {
      err = resp.error();
    } else if (auto parsed = doc.load_buffer(resp->body.data(), resp->body.size()); !parsed) {
      err = unreadable(op, parsed.description());
    }
    if (err) {
      return std::unexpected(std::string(op) + ": " + s3_service::service_message(*err).second);
    }
    return doc;
  };
  auto versions = listing("ListObjectVersions", "versions", "max-keys");
  if (!versions) {
    return std::unexpected(versions.error());
  }
  // The node handles point into the document held by versions, which has to stay alive until the
  // loops below are done.
  auto vroot = versions->child("ListVersionsResult");
  for (auto v : vroot.children("Version")) {
    // Only an explicit "false" counts as noncurrent. An entry with an unreadable size still adds
    // to the count, with 0 bytes.
    if (aws::xml::text(v, "IsLatest") == std::optional<std::string>("false")) {
      ++out.noncurrentVersions;
      out.noncurrentBytes += static_cast<double>(to_i64(aws::xml::text(v, "Size")).value_or(0));
    }
  }
  for (auto m : vroot.children("DeleteMarker")) {
    ++out.deleteMarkers;
    // A marker that is the latest version makes its key look deleted, while its older versions
    // still take up space.
    if (aws::xml::text(m, "IsLatest") == std::optional<std::string>("true")) {
      ++out.latestDeleteMarkers;
    }
  }
  out.versionsTruncated = aws::xml::text_or_empty(vroot, "IsTruncated") == "true";
  auto uploads = listing("ListMultipartUploads", "uploads", "max-uploads");
  if (!uploads) {
    return std::unexpected(uploads.error());
  }
  auto uroot = uploads->child("ListMultipartUploadsResult");
  for ([[maybe_unused]] auto u : uroot.children("Upload")) {
    ++out.incompleteUploads;
  }
  out.uploadsTruncated = aws::xml::text_or_empty(uroot, "IsTruncated") == "true";
  return out;
}

std::expected<StorageHistory, std::string> storage_history(const s3_service::S3Credentials& keys,
                                                           const std::string& region,
                                                           const std::vector<std::string>& names,
                                                           std::uint64_t days) {
  auto cw = cloudwatch_in(keys, region);
  std::set<std::string> wanted(names.begin(), names.end());
  auto pairs = storage_types(cw, wanted);
  if (!pairs) {
    return std::unexpected(pairs.error());
  }
  std::vector<Target> queries;
  queries.reserve(pairs->size() + names.size());
  // The letters s and c keep size and count ids apart, so index 0 of both lists gives s0 and c0
  // and neither series overwrites the other.
  for (std::size_t i = 0; i < pairs->size(); ++i) {
    queries.push_back(
        {"s" + std::to_string(i), (*pairs)[i].first, (*pairs)[i].second, "BucketSizeBytes"});
  }
  // Counts are requested for all names, even those for which no size metric was listed.
  for (std::size_t j = 0; j < names.size(); ++j) {
    queries.push_back({"c" + std::to_string(j), names[j], std::nullopt, "NumberOfObjects"});
  }
  auto points = daily_points(cw, queries, days);
  if (!points) {
    return std::unexpected(points.error());
  }
  std::map<std::string, std::map<std::string, CapacityDay>> by_bucket;
  for (const auto& q : queries) {
    auto it = points->find(q.id);
    if (it == points->end()) {
      continue;
    }
    // Creates the bucket's entry even when the series has no points, so a bucket can end up with
    // an empty list of days.
    auto& bucket_days = by_bucket[q.bucket];
    for (const auto& [day, value] : it->second) {
      auto& d = bucket_days[day];
      d.date = day;
      if (!q.type) {
        d.objectCount = value;
      } else {
        // Sizes are summed over storage types: 100 bytes in one type and 50 in another give 150,
        // while byType keeps both numbers. A NaN in one type makes the day's sum NaN, which finite
        // later turns into null instead of a total that is too small.
        d.storageBytes = d.storageBytes.value_or(0) + value;
        d.byType[*q.type] = value;
      }
    }
  }
  StorageHistory out;
  for (auto& [bucket, m] : by_bucket) {
    auto& list = out[bucket];
    // The map walks days in ascending order, so the list runs from oldest to newest.
    for (auto& [day, d] : m) {
      d.storageBytes = finite(d.storageBytes);
      d.objectCount = finite(d.objectCount);
      list.push_back(std::move(d));
    }
  }
  return out;
}

BucketMetricsResult bucket_metrics(const s3_service::S3Credentials& keys,
                                   const std::vector<BucketRef>& buckets) {
  std::map<std::string, std::vector<std::string>> groups;
  for (const auto& b : buckets) {
    // CloudWatch keeps metrics per region, so buckets are grouped by theirs; a missing or empty
    // region falls back to that of the keys.
    auto region = b.region && !b.region->empty() ? *b.region : keys.region;
    groups[region].push_back(b.name);
  }
  using History = std::function<std::expected<StorageHistory, std::string>()>;
  // A deque with piecewise construction builds each entry in place and does not move it when more
  // are added.
  std::deque<std::pair<std::string, runtime::Later<History>>> running;
  for (const auto& [region, names] : groups) {
    running.emplace_back(std::piecewise_construct, std::forward_as_tuple(region),
                         std::forward_as_tuple("s3-metrics", History([&keys, region, names] {
                                                 return storage_history(keys, region, names, 3);
                                               })));
  }
  BucketMetricsResult out;
  std::map<std::string, BucketMetric> found;
  for (auto& [region, f] : running) {
    // Results are taken in region order, whichever finishes first. A failed region adds a note and
    // its buckets get empty metrics, while the others are still reported.
    auto h = f.get();
    if (!h) {
      out.notes.push_back("CloudWatch (" + region + "): " + h.error());
      continue;
    }
    for (const auto& [bucket, list] : *h) {
      if (list.empty()) {
        continue;
      }
      // The newest day on record, whose date goes out with the numbers because it may be a few
      // days old.
      const auto& last = list.back();
      found.insert_or_assign(bucket,
                             BucketMetric{bucket, last.storageBytes, last.objectCount, last.date});
    }
  }
  // Output follows the order of the request, and a bucket without data still gets an entry with
  // null values.
  for (const auto& b : buckets) {
    auto it = found.find(b.name);
    if (it == found.end()) {
      out.metrics.push_back({b.name, std::nullopt, std::nullopt, std::nullopt});
    } else {
      out.metrics.push_back(std::move(it->second));
      found.erase(it);
    }
  }
  return out;
}

// A bucket without data is not an error: it comes back with its region and an empty list of days.
std::expected<BucketCapacity, std::string> bucket_capacity(const s3_service::S3Credentials& keys,
                                                           const std::string& bucket,
                                                           const std::optional<std::string>& region,
                                                           std::uint64_t days) {
  auto where = region && !region->empty() ? *region : keys.region;
  auto h = storage_history(keys, where, {bucket}, days);
  if (!h) {
    return std::unexpected(h.error());
  }
  BucketCapacity out{bucket, where, {}};
  if (auto it = h->find(bucket); it != h->end()) {
    out.days = std::move(it->second);
  }
  return out;
}

}  // namespace nebrix::s3_insights
