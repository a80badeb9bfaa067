#pragma once
// Reads of object bytes: ranged reads and decompressed previews in memory, streamed downloads to
// a file, and the bucket region lookup.
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <tuple>

#include "brookvault/s3_service.hpp"
#include "json_io.hpp"
#include "platform/aws/client.hpp"
#include "platform/runtime/channel.hpp"

namespace nebrix::s3_transfer {

struct DownloadProgress {
  std::uint64_t receivedBytes = 0;
  std::optional<std::uint64_t> totalBytes;
  static constexpr auto json_fields =
      std::tuple{json_io::field("receivedBytes", &DownloadProgress::receivedBytes),
                 json_io::field("totalBytes", &DownloadProgress::totalBytes)};
};

struct DownloadResult {
  std::string path;
  std::uint64_t size = 0;
  std::string contentType;
  static constexpr auto json_fields = std::tuple{
      json_io::field("path", &DownloadResult::path), json_io::field("size", &DownloadResult::size),
      json_io::field("contentType", &DownloadResult::contentType)};
};

// The connection's S3 client, shared with the registry.
std::expected<std::shared_ptr<const s3_service::S3Service>, std::string> client_of(
    s3_service::S3State& state, const std::optional<std::string>& conn);

// GetObject of the current version, whole body in memory.
std::expected<std::string, std::string> whole_object(const aws::Client& client,
                                                     const std::string& bucket,
                                                     const std::string& key);

// The first `max_bytes` bytes (all when none or 0) of the object or one of its versions.
std::expected<std::string, std::string> object_bytes(const aws::Client& client,
                                                     const std::string& bucket,
                                                     const std::string& key,
                                                     const std::optional<std::string>& version_id,
                                                     std::optional<std::uint64_t> max_bytes);

// Streams the object to "<path>.part" with progress on `progress` (first, every 512 KiB, last),
// checks the length against ContentLength, syncs and renames into place. A failed transfer
// leaves no part file and never touches `path`.
std::expected<DownloadResult, std::string> download_to_path(
    const aws::Client& client, const std::string& bucket, const std::string& key,
    const std::string& path, const std::optional<std::string>& version_id,
    const runtime::Channel& progress);

// The bucket's region from HeadBucket's answer (also a refused one), else the client's region.
std::expected<std::string, std::string> bucket_region(const aws::Client& client,
                                                      const std::string& bucket);

}  // namespace nebrix::s3_transfer
