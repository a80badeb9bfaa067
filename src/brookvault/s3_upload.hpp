#pragma once
// Multipart upload sessions.
#include <memory>

#include "platform/runtime/locked.hpp"

namespace nebrix::s3_upload {

struct UploadSession;

// Managed state: upload id to its session.
using S3UploadState = runtime::LockedMap<std::shared_ptr<UploadSession>>;

}  // namespace nebrix::s3_upload
