#pragma once
// The local database: key-value entries with expiry.
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>

#include "platform/sqlite/db.hpp"

namespace nebrix::kv_store_service {

// Managed state: the one SQLite connection, opened by the setup hook.
struct KvDb {
  std::mutex mu;  // guards db; held for exactly one service call
  std::unique_ptr<sqlite::Db> db;
};

// Opens (creating when missing) the database at `path` with the schema in place.
std::expected<std::unique_ptr<sqlite::Db>, std::string> init_kv_store(
    const std::filesystem::path& path);

}  // namespace nebrix::kv_store_service
