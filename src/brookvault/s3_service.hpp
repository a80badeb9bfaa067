#pragma once
// Named S3 connections and the bucket and object operations that run on one.
//
// A connection is one S3 client built from the keys the page sends to `s3_connect`; it is kept
// in memory only (never written or logged) until it is replaced or dropped. Every operation here
// answers nothing, a value or one user sentence.
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "json_io.hpp"
#include "platform/aws/client.hpp"
#include "platform/runtime/locked.hpp"

namespace nebrix::s3_service {

struct S3Credentials {
  std::string access_key_id;
  std::string secret_access_key;
  std::string region;
  std::optional<std::string> session_token;

  static constexpr std::string_view json_name = "S3Credentials";
  static constexpr auto json_fields =
      std::tuple{json_io::field("access_key_id", &S3Credentials::access_key_id),
                 json_io::field("secret_access_key", &S3Credentials::secret_access_key),
                 json_io::field("region", &S3Credentials::region),
                 json_io::field("session_token", &S3Credentials::session_token)};
};

struct S3Bucket {
  std::string name;
  std::optional<std::string> creation_date;
  static constexpr auto json_fields =
      std::tuple{json_io::field("name", &S3Bucket::name),
                 json_io::field("creation_date", &S3Bucket::creation_date)};
};

struct S3ObjectInfo {
  std::string key;
  std::optional<std::int64_t> size;
  std::optional<std::string> last_modified;
  std::optional<std::string> storage_class;
  bool is_folder = false;
  static constexpr auto json_fields = std::tuple{
      json_io::field("key", &S3ObjectInfo::key), json_io::field("size", &S3ObjectInfo::size),
      json_io::field("last_modified", &S3ObjectInfo::last_modified),
      json_io::field("storage_class", &S3ObjectInfo::storage_class),
      json_io::field("is_folder", &S3ObjectInfo::is_folder)};
};

struct S3ListObjectsResult {
  std::vector<S3ObjectInfo> objects;
  std::optional<std::string> next_continuation_token;
  static constexpr auto json_fields = std::tuple{
      json_io::field("objects", &S3ListObjectsResult::objects),
      json_io::field("next_continuation_token", &S3ListObjectsResult::next_continuation_token)};
};

struct S3ObjectVersion {
  std::string key;
  std::string version_id;
  bool is_latest = false;
  bool is_delete_marker = false;
  std::optional<std::int64_t> size;
  std::optional<std::string> last_modified;
  std::optional<std::string> storage_class;
  std::optional<std::string> etag;
  static constexpr auto json_fields =
      std::tuple{json_io::field("key", &S3ObjectVersion::key),
                 json_io::field("version_id", &S3ObjectVersion::version_id),
                 json_io::field("is_latest", &S3ObjectVersion::is_latest),
                 json_io::field("is_delete_marker", &S3ObjectVersion::is_delete_marker),
                 json_io::field("size", &S3ObjectVersion::size),
                 json_io::field("last_modified", &S3ObjectVersion::last_modified),
                 json_io::field("storage_class", &S3ObjectVersion::storage_class),
                 json_io::field("etag", &S3ObjectVersion::etag)};
};

// The whole body of an object read into memory.
struct DownloadedObject {
  std::string bytes;
  std::string content_type;
  std::uint64_t size = 0;
};

// One live connection. Never changed after it is made; commands share it with the registry.
struct S3Service {
  aws::Client client;
  std::string region;
  S3Credentials credentials;

  // Builds the client (static keys, provider "s3-credentials"); makes no request.
  static std::shared_ptr<S3Service> make(const S3Credentials& credentials);

  std::expected<std::vector<S3Bucket>, std::string> list_buckets() const;
  std::expected<S3ListObjectsResult, std::string> list_objects(
      const std::string& bucket, const std::optional<std::string>& prefix,
      std::optional<std::int32_t> max_keys,
      const std::optional<std::string>& continuation_token) const;
  std::expected<std::string, std::string> presigned_url(const std::string& bucket,
                                                        const std::string& key,
                                                        std::uint64_t expires_in_secs) const;

  std::expected<void, std::string> delete_object(const std::string& bucket,
                                                 const std::string& key) const;
  // Per-key refusals inside a successful answer are failures too.
  std::expected<void, std::string> delete_objects(const std::string& bucket,
                                                  std::vector<std::string> keys) const;
  std::expected<void, std::string> create_folder(const std::string& bucket,
                                                 const std::string& folder_key) const;
  // Refuses the empty prefix (it would address the whole bucket).
  std::expected<std::uint64_t, std::string> delete_folder(const std::string& bucket,
                                                          const std::string& prefix) const;

  std::expected<void, std::string> copy_object(const std::string& bucket,
                                               const std::string& source_key,
                                               const std::string& dest_key) const;
  // Deletes the source only after its copy succeeded.
  std::expected<void, std::string> move_object(const std::string& bucket,
                                               const std::string& source_key,
                                               const std::string& dest_key) const;

  std::expected<std::string, std::string> bucket_versioning(const std::string& bucket) const;
  std::expected<std::vector<S3ObjectVersion>, std::string> list_object_versions(
      const std::string& bucket, const std::string& key) const;
  std::expected<void, std::string> restore_object_version(const std::string& bucket,
                                                          const std::string& key,
                                                          const std::string& version_id) const;
  std::expected<void, std::string> delete_object_version(const std::string& bucket,
                                                         const std::string& key,
                                                         const std::string& version_id) const;

  // GetObject of the current version, whole body in memory (archive listings).
  std::expected<DownloadedObject, std::string> download_object(const std::string& bucket,
                                                               const std::string& key) const;
};

// Managed state: connection name to the live S3 service (shared by the registry and running calls).
using S3State = runtime::LockedMap<std::shared_ptr<S3Service>>;

inline constexpr std::string_view not_connected = "Not connected to S3. Please connect first.";

// Absent, null and "" all name the connection "default".
std::string connection_name(const std::optional<std::string>& conn);
std::expected<std::shared_ptr<S3Service>, std::string> service_of(
    S3State& state, const std::optional<std::string>& conn);
void insert(S3State& state, const std::string& name, std::shared_ptr<S3Service> service);
bool remove(S3State& state, const std::string& name);
bool contains(S3State& state, const std::string& name);

// The three wordings of a failed call: the kind alone ("service error", "dispatch failure"...),
// the detailed text ("Code: message", or the kind with its causes and a diagnostic), and the
// detailed text with the service code for callers that branch on it.
std::string short_wording(const aws::Error& e);
std::string describe_sdk_error(const aws::Error& e);
std::pair<std::optional<std::string>, std::string> service_message(const aws::Error& e);
// The kind, causes and diagnostic for every kind of failure (the statistics use it).
std::string full_description(const aws::Error& e);

// S3 times ("2024-01-05T10:11:12.000Z") as RFC 3339 UTC with the fraction only when there is one;
// nothing when the text is not such a time.
std::optional<std::string> rfc3339(std::string_view s3_time);
// Whether one rfc3339() text is an earlier time than another (the fraction is optional).
bool time_before(std::string_view a, std::string_view b);
// The CopySource text: bucket, "/", the key with control, non-ASCII, "%", "+", "?" and "#"
// bytes percent-encoded so that S3 reads back exactly this key.
std::string copy_source(std::string_view bucket, std::string_view key);
// Version ids go unencoded after "?versionId=": only the characters S3 uses are accepted.
bool valid_version_id(std::string_view version_id);

// Text for an XML element of a request body; line breaks and tabs as character references so
// keys keep them exactly.
std::string xml_escape(std::string_view text);

}  // namespace nebrix::s3_service
