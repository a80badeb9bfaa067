#pragma once
// Open CSV files.
#include <memory>

#include "platform/runtime/locked.hpp"

namespace nebrix::csv_service {

struct OpenFile;

// Managed state: file id to the open file.
using CsvState = runtime::LockedMap<std::shared_ptr<OpenFile>>;

}  // namespace nebrix::csv_service
