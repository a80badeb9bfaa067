#pragma once
// The local database "nebrix.db": key-value entries with expiry and append-only history runs.
//
// Every operation takes the open connection first and must be called with KvDb::mu held (through
// kv_store_commands::lock_conn). Failures are one sentence: a fixed prefix and the database's
// own error text.
#include <cstdint>
#include <exception>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "json_io.hpp"
#include "platform/sqlite/db.hpp"

namespace nebrix::kv_store_service {

// Managed state: the one SQLite connection, opened by the setup hook.
struct KvDb {
  std::mutex mu;          // guards db and poisoned
  bool poisoned = false;  // a holder of mu left by an exception inside a transaction that stuck
  std::unique_ptr<sqlite::Db> db;
};

inline constexpr std::int64_t schema_version = 1;

// Epoch milliseconds from the system clock; 0 before the epoch.
std::int64_t now_ms();

// Opens (creating when missing) the database at `path`, sets WAL and synchronous NORMAL, checks
// or creates the schema and purges entries expired at `now`. Leaves nothing open on failure.
std::expected<std::unique_ptr<sqlite::Db>, std::string> init_kv_store(
    const std::filesystem::path& path, std::int64_t now = now_ms());

// The version check and, for a fresh file, the schema (tables, indexes and user_version in one
// transaction). `display_path` names the file in the refusal sentence.
std::expected<void, std::string> open_schema(sqlite::Db& db, const std::string& display_path);

// One entry as kv_list answers it (the namespace is not repeated).
struct KvEntry {
  std::string key;
  std::string account_id;
  std::string region;
  std::string value;
  std::int64_t value_version = 1;
  std::int64_t created_at = 0;
  std::int64_t updated_at = 0;
  std::optional<std::int64_t> expires_at;

  static constexpr std::string_view json_name = "KvEntry";
  static constexpr auto json_fields = std::make_tuple(
      json_io::field("key", &KvEntry::key), json_io::field("account_id", &KvEntry::account_id),
      json_io::field("region", &KvEntry::region), json_io::field("value", &KvEntry::value),
      json_io::field("value_version", &KvEntry::value_version),
      json_io::field("created_at", &KvEntry::created_at),
      json_io::field("updated_at", &KvEntry::updated_at),
      json_io::field("expires_at", &KvEntry::expires_at));
};

// One history run, newest first in lists.
struct HistoryEntry {
  std::int64_t id = 0;
  std::string value;
  std::int64_t value_version = 1;
  std::int64_t created_at = 0;
  std::string user_arn;
  std::string label;
  bool pinned = false;

  static constexpr std::string_view json_name = "HistoryEntry";
  static constexpr auto json_fields = std::make_tuple(
      json_io::field("id", &HistoryEntry::id), json_io::field("value", &HistoryEntry::value),
      json_io::field("value_version", &HistoryEntry::value_version),
      json_io::field("created_at", &HistoryEntry::created_at),
      json_io::field("user_arn", &HistoryEntry::user_arn),
      json_io::field("label", &HistoryEntry::label),
      json_io::field("pinned", &HistoryEntry::pinned));
};

// The four-part scope of an entry or a run; "" means none for account and region.
struct Scope {
  std::string name_space;
  std::string key;
  std::string account_id;
  std::string region;
};

template <class T>
using Result = std::expected<T, std::string>;

// Key-value entries. An entry is visible while expires_at is NULL or later than now.
Result<void> set(sqlite::Db& db, const Scope& scope, const std::string& value,
                 std::int64_t value_version, std::optional<std::int64_t> expires_at,
                 std::int64_t now = now_ms());
Result<std::optional<std::string>> get(sqlite::Db& db, const Scope& scope,
                                       std::int64_t now = now_ms());
Result<void> remove(sqlite::Db& db, const Scope& scope);
// Unfiltered by account or region when those are nullopt; "" filters for "none".
Result<std::vector<KvEntry>> list_namespace(sqlite::Db& db, const std::string& name_space,
                                            const std::optional<std::string>& account_id,
                                            const std::optional<std::string>& region,
                                            std::int64_t now = now_ms());
Result<void> clear_namespace(sqlite::Db& db, const std::string& name_space);

// History runs. Answers the new run's id.
Result<std::int64_t> append(sqlite::Db& db, const Scope& scope, const std::string& user_arn,
                            const std::string& value, std::int64_t value_version,
                            std::int64_t now = now_ms());
// Newest first (created_at, then id); the limit goes to the database unchanged (negative: all).
Result<std::vector<HistoryEntry>> history_list(sqlite::Db& db, const Scope& scope,
                                               std::optional<std::int64_t> limit);
// Runs with from <= created_at <= to, newest first; limit 1000 when absent.
Result<std::vector<HistoryEntry>> history_range(sqlite::Db& db, const Scope& scope,
                                                std::int64_t from, std::int64_t to,
                                                std::optional<std::int64_t> limit);
// Deletes unpinned runs created strictly before `before` (all of them when absent).
Result<std::int64_t> history_clear(sqlite::Db& db, const Scope& scope,
                                   std::optional<std::int64_t> before);
Result<bool> history_delete(sqlite::Db& db, const Scope& scope, std::int64_t id);
Result<bool> history_set_meta(sqlite::Db& db, const Scope& scope, std::int64_t id,
                              const std::string& label, bool pinned);

}  // namespace nebrix::kv_store_service
