#pragma once
// Open Parquet files.
#include <memory>

#include "platform/runtime/locked.hpp"

namespace nebrix::parquet_commands {

struct Handle;

// Managed state: file id to its open handle.
using ParquetState = runtime::LockedMap<std::shared_ptr<Handle>>;

}  // namespace nebrix::parquet_commands
