#pragma once
// Multipart upload sessions: the page slices a file and sends each slice as a raw body; the
// session remembers where the upload goes, the connection that began it and the parts S3
// accepted.
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "brookvault/s3_service.hpp"
#include "json_io.hpp"
#include "platform/runtime/locked.hpp"

namespace nebrix::s3_upload {

inline constexpr std::uint64_t part_size = 8388608;

struct CompletedPart {
  std::optional<std::string> etag;
  std::int32_t part_number = 0;
};

struct UploadSession {
  std::string bucket;
  std::string key;
  std::string upload_id;
  std::string connection;  // the connection that began it; parts must name the same one
  std::vector<CompletedPart> parts;
};

// Managed state: upload id to its session.
using S3UploadState = runtime::LockedMap<std::shared_ptr<UploadSession>>;

struct BeginUploadResult {
  std::string session;
  std::uint64_t part_size = 0;
  static constexpr auto json_fields =
      std::tuple{json_io::field("session", &BeginUploadResult::session),
                 json_io::field("part_size", &BeginUploadResult::part_size)};
};

inline constexpr std::string_view no_session = "That upload is no longer in progress.";

// CreateMultipartUpload, then the session under its upload id.
std::expected<BeginUploadResult, std::string> begin(
    const s3_service::S3Service& service, S3UploadState& uploads, const std::string& connection,
    const std::string& bucket, const std::string& key, const std::string& content_type);
// UploadPart of `body`, recorded in the session when it succeeded.
std::expected<void, std::string> upload_part(const s3_service::S3Service& service,
                                             S3UploadState& uploads, const std::string& connection,
                                             const std::string& session, std::int32_t number,
                                             const std::string& body);
// CompleteMultipartUpload of the recorded parts; a refused completion abandons the upload.
std::expected<void, std::string> finish(const s3_service::S3Service& service,
                                        S3UploadState& uploads, const std::string& connection,
                                        const std::string& session);
// AbortMultipartUpload. Sessions of another connection stay as they are.
std::expected<void, std::string> abort(const s3_service::S3Service& service, S3UploadState& uploads,
                                       const std::string& connection, const std::string& session);

// "+7" and "-3" read; blanks, empty text, other characters and overflow do not.
std::optional<std::int32_t> parse_part_number(std::string_view text);

}  // namespace nebrix::s3_upload
