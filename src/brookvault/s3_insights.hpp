/*
 * Declares plain records for storage figures, lifecycle rules and hidden storage, together with
 * the calls that fill them. A caller first turns a connection name into a shared service with
 * s3_client_of or into copied keys with credentials_of. The lifecycle and hidden-storage calls
 * then take an aws::Client, while the metric and capacity calls take the bare keys. Each record
 * lists its members in a json_fields tuple that pairs a JSON key with a member pointer, so a
 * member added to a struct has to be entered there as well.
 */
#pragma once
// What a bucket holds beyond its listing: daily storage figures from CloudWatch, lifecycle rules
// and the hidden storage (old versions, delete markers, unfinished uploads) under a prefix.
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "brookvault/s3_service.hpp"
#include "json_io.hpp"
#include "platform/aws/client.hpp"

namespace nebrix::s3_insights {

// Names a bucket for bucket_metrics. The region may be absent, so code that reads it has to handle
// a bucket whose region is not known yet. This is the one record here that also declares a
// json_name.
struct BucketRef {
  std::string name;
  std::optional<std::string> region;
  static constexpr std::string_view json_name = "BucketRef";
  static constexpr auto json_fields = std::tuple{json_io::field("name", &BucketRef::name),
                                                 json_io::field("region", &BucketRef::region)};
};

// One bucket's figures. Each figure is optional on its own, so a missing value stays distinct from
// a real 0: an empty bucket can report 0 bytes, while a bucket without data reports nothing.
struct BucketMetric {
  std::string bucket;
  // A double holds whole byte counts exactly up to 2^53, about 9 PB; beyond that the last digits
  // are rounded.
  std::optional<double> storageBytes;
  std::optional<double> objectCount;
  std::optional<std::string> asOf;
  static constexpr auto json_fields =
      std::tuple{json_io::field("bucket", &BucketMetric::bucket),
                 json_io::field("storageBytes", &BucketMetric::storageBytes),
                 json_io::field("objectCount", &BucketMetric::objectCount),
                 json_io::field("asOf", &BucketMetric::asOf)};
};

// Carries figures and free-text notes side by side, so one answer can hold both the buckets that
// have numbers and remarks about the request.
struct BucketMetricsResult {
  std::vector<BucketMetric> metrics;
  std::vector<std::string> notes;
  static constexpr auto json_fields =
      std::tuple{json_io::field("metrics", &BucketMetricsResult::metrics),
                 json_io::field("notes", &BucketMetricsResult::notes)};
};

// One day of a bucket's history. As in BucketMetric, an unset figure means no value for that day
// and must not be read as 0.
struct CapacityDay {
  std::string date;
  std::optional<double> storageBytes;
  std::optional<double> objectCount;
  // Figures keyed by a type name. The map is ordered, so iterating it gives the names in the same
  // sorted order for each day.
  std::map<std::string, double> byType;
  static constexpr auto json_fields =
      std::tuple{json_io::field("date", &CapacityDay::date),
                 json_io::field("storageBytes", &CapacityDay::storageBytes),
                 json_io::field("objectCount", &CapacityDay::objectCount),
                 json_io::field("byType", &CapacityDay::byType)};
};

// Unlike BucketRef, the region here is a plain string: a result has to name one even when
// bucket_capacity was called without it.
struct BucketCapacity {
  std::string bucket;
  std::string region;
  std::vector<CapacityDay> days;
  static constexpr auto json_fields = std::tuple{json_io::field("bucket", &BucketCapacity::bucket),
                                                 json_io::field("region", &BucketCapacity::region),
                                                 json_io::field("days", &BucketCapacity::days)};
};

// S3 states the moment of a transition either as an age in days or as a fixed date, so a reader
// should test both members instead of assuming that days is set.
struct LifecycleTransition {
  std::optional<std::int32_t> days;
  std::optional<std::string> date;
  std::optional<std::string> storageClass;
  static constexpr auto json_fields =
      std::tuple{json_io::field("days", &LifecycleTransition::days),
                 json_io::field("date", &LifecycleTransition::date),
                 json_io::field("storageClass", &LifecycleTransition::storageClass)};
};

// The counterpart of LifecycleTransition for versions that are no longer current. It has no date
// member, because S3 counts these transitions from the day a version became noncurrent.
struct NoncurrentTransition {
  std::optional<std::int32_t> noncurrentDays;
  std::optional<std::int32_t> newerNoncurrentVersions;
  std::optional<std::string> storageClass;
  static constexpr auto json_fields = std::tuple{
      json_io::field("noncurrentDays", &NoncurrentTransition::noncurrentDays),
      json_io::field("newerNoncurrentVersions", &NoncurrentTransition::newerNoncurrentVersions),
      json_io::field("storageClass", &NoncurrentTransition::storageClass)};
};

// A flattened lifecycle rule: filter, current-version actions, noncurrent-version actions and
// upload cleanup sit next to each other. Unset optionals and empty vectors mean that the rule does
// not state that part, so an absent expirationDays is not the same as an expiry after 0 days.
struct LifecycleRuleInfo {
  std::optional<std::string> id;
  std::string status;
  std::optional<std::string> prefix;
  // Each inner vector is one tag. The type does not fix its length, so check the size before
  // indexing into it.
  std::vector<std::vector<std::string>> tags;
  // The two size bounds are 64-bit because they count bytes; 32 bits would end near 2 GB, far
  // below the largest S3 objects.
  std::optional<std::int64_t> objectSizeGreaterThan;
  std::optional<std::int64_t> objectSizeLessThan;
  std::vector<LifecycleTransition> transitions;
  std::optional<std::int32_t> expirationDays;
  std::optional<std::string> expirationDate;
  std::optional<bool> expiredObjectDeleteMarker;
  std::vector<NoncurrentTransition> noncurrentTransitions;
  std::optional<std::int32_t> noncurrentExpirationDays;
  std::optional<std::int32_t> noncurrentNewerVersions;
  std::optional<std::int32_t> abortIncompleteUploadDays;
  std::string raw;
  static constexpr auto json_fields = std::tuple{
      json_io::field("id", &LifecycleRuleInfo::id),
      json_io::field("status", &LifecycleRuleInfo::status),
      json_io::field("prefix", &LifecycleRuleInfo::prefix),
      json_io::field("tags", &LifecycleRuleInfo::tags),
      json_io::field("objectSizeGreaterThan", &LifecycleRuleInfo::objectSizeGreaterThan),
      json_io::field("objectSizeLessThan", &LifecycleRuleInfo::objectSizeLessThan),
      json_io::field("transitions", &LifecycleRuleInfo::transitions),
      json_io::field("expirationDays", &LifecycleRuleInfo::expirationDays),
      json_io::field("expirationDate", &LifecycleRuleInfo::expirationDate),
      json_io::field("expiredObjectDeleteMarker", &LifecycleRuleInfo::expiredObjectDeleteMarker),
      json_io::field("noncurrentTransitions", &LifecycleRuleInfo::noncurrentTransitions),
      json_io::field("noncurrentExpirationDays", &LifecycleRuleInfo::noncurrentExpirationDays),
      json_io::field("noncurrentNewerVersions", &LifecycleRuleInfo::noncurrentNewerVersions),
      json_io::field("abortIncompleteUploadDays", &LifecycleRuleInfo::abortIncompleteUploadDays),
      json_io::field("raw", &LifecycleRuleInfo::raw)};
};

// Running totals that start at zero, so a prefix with nothing hidden yields a valid all-zero
// record. The two truncated flags are separate because versions and unfinished uploads are counted
// separately; when one is set, read the matching counts as lower bounds.
struct HiddenStorage {
  std::uint64_t noncurrentVersions = 0;
  double noncurrentBytes = 0;
  std::uint64_t latestDeleteMarkers = 0;
  std::uint64_t deleteMarkers = 0;
  bool versionsTruncated = false;
  std::uint64_t incompleteUploads = 0;
  bool uploadsTruncated = false;
  static constexpr auto json_fields =
      std::tuple{json_io::field("noncurrentVersions", &HiddenStorage::noncurrentVersions),
                 json_io::field("noncurrentBytes", &HiddenStorage::noncurrentBytes),
                 json_io::field("latestDeleteMarkers", &HiddenStorage::latestDeleteMarkers),
                 json_io::field("deleteMarkers", &HiddenStorage::deleteMarkers),
                 json_io::field("versionsTruncated", &HiddenStorage::versionsTruncated),
                 json_io::field("incompleteUploads", &HiddenStorage::incompleteUploads),
                 json_io::field("uploadsTruncated", &HiddenStorage::uploadsTruncated)};
};

// The S3 client of a connection (shared with the registry).
std::expected<std::shared_ptr<const s3_service::S3Service>, std::string> s3_client_of(
    s3_service::S3State& state, const std::optional<std::string>& conn);
// The stored keys and region of a connection, copied under the registry's lock.
std::expected<s3_service::S3Credentials, std::string> credentials_of(
    s3_service::S3State& state, const std::optional<std::string>& conn);

// Null when the bucket has no lifecycle configuration.
std::expected<std::optional<std::vector<LifecycleRuleInfo>>, std::string> bucket_lifecycle(
    const aws::Client& client, const std::string& bucket);
// Counts below a prefix through an existing client and returns either a whole HiddenStorage or an
// error text, never both.
std::expected<HiddenStorage, std::string> prefix_hidden_storage(const aws::Client& client,
                                                                const std::string& bucket,
                                                                const std::string& prefix);

// Day-by-day figures per bucket name for one region.
using StorageHistory = std::map<std::string, std::vector<CapacityDay>>;
// Takes many bucket names but a single region, so buckets from several regions have to be grouped
// by region first. Look names up with find: operator[] would add an empty history for a name that
// is not there.
std::expected<StorageHistory, std::string> storage_history(const s3_service::S3Credentials& keys,
                                                           const std::string& region,
                                                           const std::vector<std::string>& names,
                                                           std::uint64_t days);
// Returns its result directly instead of std::expected, so there is no error branch to test; look
// in notes for text that goes with the figures.
BucketMetricsResult bucket_metrics(const s3_service::S3Credentials& keys,
                                   const std::vector<BucketRef>& buckets);
// The single-bucket form: the region is optional here, and a failure is returned as text, unlike
// in bucket_metrics.
std::expected<BucketCapacity, std::string> bucket_capacity(const s3_service::S3Credentials& keys,
                                                           const std::string& bucket,
                                                           const std::optional<std::string>& region,
                                                           std::uint64_t days);

// "YYYY-MM-DD" of a Unix time in UTC; nothing outside the four-digit years.
std::optional<std::string> day_of(std::int64_t secs);

}  // namespace nebrix::s3_insights
