#pragma once
// Open JSON Lines files.
#include <memory>

#include "platform/runtime/locked.hpp"

namespace nebrix::jsonl_service {

struct OpenFile;

// Managed state: file id to the open file.
using JsonlState = runtime::LockedMap<std::shared_ptr<OpenFile>>;

}  // namespace nebrix::jsonl_service
