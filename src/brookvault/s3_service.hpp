#pragma once
// Named S3 connections.
#include <memory>

#include "platform/runtime/locked.hpp"

namespace nebrix::s3_service {

struct S3Service;

// Managed state: connection name to the live S3 service (shared by the registry and running calls).
using S3State = runtime::LockedMap<std::shared_ptr<S3Service>>;

}  // namespace nebrix::s3_service
