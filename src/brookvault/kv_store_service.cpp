#include "brookvault/kv_store_service.hpp"

#include <chrono>
#include <limits>
#include <utility>

namespace nebrix::kv_store_service {

namespace {

// Tables and indexes of schema version 1, in the order they are created.
constexpr const char* schema_ddl = R"sql(
CREATE TABLE kv_store (
  namespace TEXT NOT NULL,
  key TEXT NOT NULL,
  account_id TEXT NOT NULL DEFAULT '',
  region TEXT NOT NULL DEFAULT '',
  value TEXT NOT NULL,
  value_version INTEGER NOT NULL DEFAULT 1,
  created_at INTEGER NOT NULL,
  updated_at INTEGER NOT NULL,
  expires_at INTEGER,
  PRIMARY KEY (namespace, key, account_id, region)
) WITHOUT ROWID;
CREATE INDEX idx_kv_ns_acct_region ON kv_store (namespace, account_id, region);
CREATE INDEX idx_kv_expires ON kv_store (expires_at) WHERE expires_at IS NOT NULL;
CREATE TABLE kv_history (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  namespace TEXT NOT NULL,
  key TEXT NOT NULL,
  account_id TEXT NOT NULL DEFAULT '',
  region TEXT NOT NULL DEFAULT '',
  user_arn TEXT NOT NULL DEFAULT '',
  value TEXT NOT NULL,
  value_version INTEGER NOT NULL DEFAULT 1,
  label TEXT NOT NULL DEFAULT '',
  pinned INTEGER NOT NULL DEFAULT 0,
  created_at INTEGER NOT NULL
);
CREATE INDEX idx_hist_ns_key_acct_region_time
  ON kv_history (namespace, key, account_id, region, created_at);
CREATE TABLE favorites (
  id TEXT PRIMARY KEY,
  user_arn TEXT NOT NULL,
  account_id TEXT NOT NULL,
  region TEXT NOT NULL DEFAULT '',
  type TEXT NOT NULL,
  resource_id TEXT NOT NULL,
  name TEXT NOT NULL DEFAULT '',
  created_at INTEGER NOT NULL,
  updated_at INTEGER NOT NULL,
  note TEXT NOT NULL DEFAULT '',
  labels TEXT NOT NULL DEFAULT '[]',
  data_version INTEGER NOT NULL DEFAULT 1,
  data TEXT NOT NULL
);
CREATE INDEX idx_fav_type_region ON favorites (type, region);
CREATE INDEX idx_fav_account ON favorites (account_id);
CREATE INDEX idx_fav_type_resource ON favorites (type, resource_id);
)sql";

std::unexpected<std::string> fail(std::string_view prefix, const sqlite::Error& e) {
  return std::unexpected(std::string(prefix) + e.message);
}

// Binds the four scope columns to ?first .. ?first+3.
sqlite::Result<void> bind_scope(sqlite::Stmt& st, int first, const Scope& s) {
  for (const auto& [i, text] : {std::pair<int, const std::string*>{0, &s.name_space},
                                {1, &s.key},
                                {2, &s.account_id},
                                {3, &s.region}}) {
    auto r = st.bind(first + i, *text);
    if (!r) {
      return r;
    }
  }
  return {};
}

sqlite::Result<HistoryEntry> map_history_row(const sqlite::Stmt& st) {
  HistoryEntry e;
  auto id = st.column_int64(0);
  if (!id) {
    return std::unexpected(id.error());
  }
  auto value = st.column_text(1);
  if (!value) {
    return std::unexpected(value.error());
  }
  auto version = st.column_int64(2);
  if (!version) {
    return std::unexpected(version.error());
  }
  auto created = st.column_int64(3);
  if (!created) {
    return std::unexpected(created.error());
  }
  auto user = st.column_text(4);
  if (!user) {
    return std::unexpected(user.error());
  }
  auto label = st.column_text(5);
  if (!label) {
    return std::unexpected(label.error());
  }
  auto pinned = st.column_int64(6);
  if (!pinned) {
    return std::unexpected(pinned.error());
  }
  e.id = *id;
  e.value = std::move(*value);
  e.value_version = *version;
  e.created_at = *created;
  e.user_arn = std::move(*user);
  e.label = std::move(*label);
  e.pinned = *pinned != 0;
  return e;
}

constexpr std::string_view history_columns =
    "SELECT id, value, value_version, created_at, user_arn, label, pinned FROM kv_history "
    "WHERE namespace = ?1 AND key = ?2 AND account_id = ?3 AND region = ?4";

// Steps a history select to its end; a bad row fails the whole list.
Result<std::vector<HistoryEntry>> read_history(sqlite::Stmt& st) {
  std::vector<HistoryEntry> out;
  for (;;) {
    auto row = st.step();
    if (!row) {
      return fail("Failed to read history row: ", row.error());
    }
    if (!*row) {
      return out;
    }
    auto e = map_history_row(st);
    if (!e) {
      return fail("Failed to read history row: ", e.error());
    }
    out.push_back(std::move(*e));
  }
}

}  // namespace

std::int64_t now_ms() {
  auto since = std::chrono::system_clock::now().time_since_epoch();
  if (since.count() < 0) {
    return 0;
  }
  return std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
}

std::expected<void, std::string> open_schema(sqlite::Db& db, const std::string& display_path) {
  std::int64_t version = 0;
  {
    auto st = db.prepare("PRAGMA user_version");
    if (!st) {
      return fail("Failed to read schema version: ", st.error());
    }
    auto row = st->step();
    if (!row) {
      return fail("Failed to read schema version: ", row.error());
    }
    if (!*row) {
      return std::unexpected(std::string("Failed to read schema version: no row answered"));
    }
    auto v = st->column_int64(0);
    if (!v) {
      return fail("Failed to read schema version: ", v.error());
    }
    version = *v;
  }
  std::int64_t tables = 0;
  {
    auto st = db.prepare("SELECT COUNT(*) FROM sqlite_master WHERE type = 'table'");
    if (!st) {
      return fail("Failed to inspect database: ", st.error());
    }
    auto row = st->step();
    if (!row) {
      return fail("Failed to inspect database: ", row.error());
    }
    auto n = st->column_int64(0);
    if (!n) {
      return fail("Failed to inspect database: ", n.error());
    }
    tables = *n;
  }
  if (version == schema_version) {
    return {};
  }
  if (version != 0 || tables != 0) {
    return std::unexpected(display_path + " has schema version " + std::to_string(version) +
                           " but this build expects " + std::to_string(schema_version) +
                           ". It was made by a pre-release build: quit the app and delete it "
                           "(with its -wal and -shm files) to start fresh.");
  }
  // user_version is set inside the schema's transaction: a failure between the two must not
  // leave tables at version 0, which every later start would refuse.
  auto rollback = [&db] { db.rollback(); };
  if (auto r = db.exec(std::string("BEGIN;") + schema_ddl); !r) {
    rollback();
    return fail("Failed to create database schema: ", r.error());
  }
  if (auto r = db.exec("PRAGMA user_version = " + std::to_string(schema_version) + ";"); !r) {
    rollback();
    return fail("Failed to set schema version: ", r.error());
  }
  if (auto r = db.exec("COMMIT;"); !r) {
    rollback();
    return fail("Failed to create database schema: ", r.error());
  }
  return {};
}

std::expected<std::unique_ptr<sqlite::Db>, std::string> init_kv_store(
    const std::filesystem::path& path, std::int64_t now) {
  auto db = sqlite::Db::open(path.native(), 5000);
  if (!db) {
    return fail("Failed to open kv store database: ", db.error());
  }
  if (auto r = (*db)->exec("PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;"); !r) {
    return fail("Failed to set kv store pragmas: ", r.error());
  }
  if (auto r = open_schema(**db, path.string()); !r) {
    return std::unexpected(r.error());
  }
  auto st =
      (*db)->prepare("DELETE FROM kv_store WHERE expires_at IS NOT NULL AND expires_at <= ?1");
  if (!st) {
    return fail("Failed to purge expired kv entries: ", st.error());
  }
  if (auto b = st->bind(1, now); !b) {
    return fail("Failed to purge expired kv entries: ", b.error());
  }
  if (auto r = st->run(); !r) {
    return fail("Failed to purge expired kv entries: ", r.error());
  }
  return std::move(*db);
}

Result<void> set(sqlite::Db& db, const Scope& scope, const std::string& value,
                 std::int64_t value_version, std::optional<std::int64_t> expires_at,
                 std::int64_t now) {
  constexpr std::string_view prefix = "Failed to set kv entry: ";
  auto st = db.prepare(
      "INSERT INTO kv_store (namespace, key, account_id, region, value, value_version, "
      "created_at, updated_at, expires_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?7, ?8) "
      "ON CONFLICT (namespace, key, account_id, region) DO UPDATE SET value = excluded.value, "
      "value_version = excluded.value_version, updated_at = excluded.updated_at, "
      "expires_at = excluded.expires_at");
  if (!st) {
    return fail(prefix, st.error());
  }
  sqlite::Result<void> b = bind_scope(*st, 1, scope);
  if (b) {
    b = st->bind(5, value);
  }
  if (b) {
    b = st->bind(6, value_version);
  }
  if (b) {
    b = st->bind(7, now);
  }
  if (b) {
    b = st->bind(8, expires_at);
  }
  if (!b) {
    return fail(prefix, b.error());
  }
  if (auto r = st->run(); !r) {
    return fail(prefix, r.error());
  }
  return {};
}

Result<std::optional<std::string>> get(sqlite::Db& db, const Scope& scope, std::int64_t now) {
  constexpr std::string_view prefix = "Failed to get kv entry: ";
  auto st = db.prepare(
      "SELECT value FROM kv_store WHERE namespace = ?1 AND key = ?2 AND account_id = ?3 AND "
      "region = ?4 AND (expires_at IS NULL OR expires_at > ?5)");
  if (!st) {
    return fail(prefix, st.error());
  }
  sqlite::Result<void> b = bind_scope(*st, 1, scope);
  if (b) {
    b = st->bind(5, now);
  }
  if (!b) {
    return fail(prefix, b.error());
  }
  auto row = st->step();
  if (!row) {
    return fail(prefix, row.error());
  }
  if (!*row) {
    return std::optional<std::string>{};
  }
  auto v = st->column_text(0);
  if (!v) {
    return fail(prefix, v.error());
  }
  return std::optional<std::string>{std::move(*v)};
}

Result<void> remove(sqlite::Db& db, const Scope& scope) {
  constexpr std::string_view prefix = "Failed to delete kv entry: ";
  auto st = db.prepare(
      "DELETE FROM kv_store WHERE namespace = ?1 AND key = ?2 AND account_id = ?3 AND region = ?4");
  if (!st) {
    return fail(prefix, st.error());
  }
  if (auto b = bind_scope(*st, 1, scope); !b) {
    return fail(prefix, b.error());
  }
  if (auto r = st->run(); !r) {
    return fail(prefix, r.error());
  }
  return {};
}

Result<std::vector<KvEntry>> list_namespace(sqlite::Db& db, const std::string& name_space,
                                            const std::optional<std::string>& account_id,
                                            const std::optional<std::string>& region,
                                            std::int64_t now) {
  std::string sql =
      "SELECT key, account_id, region, value, value_version, created_at, updated_at, expires_at "
      "FROM kv_store WHERE namespace = ?1 AND (expires_at IS NULL OR expires_at > ?2)";
  int next = 3;
  if (account_id) {
    sql += " AND account_id = ?" + std::to_string(next++);
  }
  if (region) {
    sql += " AND region = ?" + std::to_string(next++);
  }
  auto st = db.prepare(sql);
  if (!st) {
    return fail("Failed to prepare kv list query: ", st.error());
  }
  sqlite::Result<void> b = st->bind(1, name_space);
  if (b) {
    b = st->bind(2, now);
  }
  int n = 3;
  if (b && account_id) {
    b = st->bind(n++, *account_id);
  }
  if (b && region) {
    b = st->bind(n++, *region);
  }
  if (!b) {
    return fail("Failed to list kv entries: ", b.error());
  }
  std::vector<KvEntry> out;
  for (;;) {
    auto row = st->step();
    if (!row) {
      return fail("Failed to read kv row: ", row.error());
    }
    if (!*row) {
      return out;
    }
    KvEntry e;
    auto key = st->column_text(0);
    auto acct = st->column_text(1);
    auto reg = st->column_text(2);
    auto value = st->column_text(3);
    auto version = st->column_int64(4);
    auto created = st->column_int64(5);
    auto updated = st->column_int64(6);
    auto expires = st->column_optional_int64(7);
    for (const sqlite::Error* err :
         {key ? nullptr : &key.error(), acct ? nullptr : &acct.error(),
          reg ? nullptr : &reg.error(), value ? nullptr : &value.error(),
          version ? nullptr : &version.error(), created ? nullptr : &created.error(),
          updated ? nullptr : &updated.error(), expires ? nullptr : &expires.error()}) {
      if (err) {
        return fail("Failed to read kv row: ", *err);
      }
    }
    e.key = std::move(*key);
    e.account_id = std::move(*acct);
    e.region = std::move(*reg);
    e.value = std::move(*value);
    e.value_version = *version;
    e.created_at = *created;
    e.updated_at = *updated;
    e.expires_at = *expires;
    out.push_back(std::move(e));
  }
}

Result<void> clear_namespace(sqlite::Db& db, const std::string& name_space) {
  constexpr std::string_view prefix = "Failed to clear kv namespace: ";
  auto st = db.prepare("DELETE FROM kv_store WHERE namespace = ?1");
  if (!st) {
    return fail(prefix, st.error());
  }
  if (auto b = st->bind(1, name_space); !b) {
    return fail(prefix, b.error());
  }
  if (auto r = st->run(); !r) {
    return fail(prefix, r.error());
  }
  return {};
}

Result<std::int64_t> append(sqlite::Db& db, const Scope& scope, const std::string& user_arn,
                            const std::string& value, std::int64_t value_version,
                            std::int64_t now) {
  constexpr std::string_view prefix = "Failed to append history entry: ";
  auto st = db.prepare(
      "INSERT INTO kv_history (namespace, key, account_id, region, user_arn, value, "
      "value_version, created_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)");
  if (!st) {
    return fail(prefix, st.error());
  }
  sqlite::Result<void> b = bind_scope(*st, 1, scope);
  if (b) {
    b = st->bind(5, user_arn);
  }
  if (b) {
    b = st->bind(6, value);
  }
  if (b) {
    b = st->bind(7, value_version);
  }
  if (b) {
    b = st->bind(8, now);
  }
  if (!b) {
    return fail(prefix, b.error());
  }
  if (auto r = st->run(); !r) {
    return fail(prefix, r.error());
  }
  return db.last_insert_rowid();
}

Result<std::vector<HistoryEntry>> history_list(sqlite::Db& db, const Scope& scope,
                                               std::optional<std::int64_t> limit) {
  auto st =
      db.prepare(std::string(history_columns) + " ORDER BY created_at DESC, id DESC LIMIT ?5");
  if (!st) {
    return fail("Failed to prepare history query: ", st.error());
  }
  sqlite::Result<void> b = bind_scope(*st, 1, scope);
  if (b) {
    b = st->bind(5, limit.value_or(100));
  }
  if (!b) {
    return fail("Failed to list history entries: ", b.error());
  }
  return read_history(*st);
}

Result<std::vector<HistoryEntry>> history_range(sqlite::Db& db, const Scope& scope,
                                                std::int64_t from, std::int64_t to,
                                                std::optional<std::int64_t> limit) {
  auto st = db.prepare(std::string(history_columns) +
                       " AND created_at BETWEEN ?5 AND ?6 ORDER BY created_at DESC, id DESC "
                       "LIMIT ?7");
  if (!st) {
    return fail("Failed to prepare history range query: ", st.error());
  }
  sqlite::Result<void> b = bind_scope(*st, 1, scope);
  if (b) {
    b = st->bind(5, from);
  }
  if (b) {
    b = st->bind(6, to);
  }
  if (b) {
    b = st->bind(7, limit.value_or(1000));
  }
  if (!b) {
    return fail("Failed to list history entries: ", b.error());
  }
  return read_history(*st);
}

Result<std::int64_t> history_clear(sqlite::Db& db, const Scope& scope,
                                   std::optional<std::int64_t> before) {
  constexpr std::string_view prefix = "Failed to clear history: ";
  auto st = db.prepare(
      "DELETE FROM kv_history WHERE namespace = ?1 AND key = ?2 AND account_id = ?3 AND "
      "region = ?4 AND pinned = 0 AND created_at < ?5");
  if (!st) {
    return fail(prefix, st.error());
  }
  sqlite::Result<void> b = bind_scope(*st, 1, scope);
  if (b) {
    b = st->bind(5, before.value_or(std::numeric_limits<std::int64_t>::max()));
  }
  if (!b) {
    return fail(prefix, b.error());
  }
  auto n = st->run();
  if (!n) {
    return fail(prefix, n.error());
  }
  return *n;
}

Result<bool> history_delete(sqlite::Db& db, const Scope& scope, std::int64_t id) {
  constexpr std::string_view prefix = "Failed to delete history entry: ";
  auto st = db.prepare(
      "DELETE FROM kv_history WHERE id = ?1 AND namespace = ?2 AND key = ?3 AND "
      "account_id = ?4 AND region = ?5");
  if (!st) {
    return fail(prefix, st.error());
  }
  sqlite::Result<void> b = st->bind(1, id);
  if (b) {
    b = bind_scope(*st, 2, scope);
  }
  if (!b) {
    return fail(prefix, b.error());
  }
  auto n = st->run();
  if (!n) {
    return fail(prefix, n.error());
  }
  return *n > 0;
}

Result<bool> history_set_meta(sqlite::Db& db, const Scope& scope, std::int64_t id,
                              const std::string& label, bool pinned) {
  constexpr std::string_view prefix = "Failed to update history entry: ";
  auto st = db.prepare(
      "UPDATE kv_history SET label = ?6, pinned = ?7 WHERE id = ?1 AND namespace = ?2 AND "
      "key = ?3 AND account_id = ?4 AND region = ?5");
  if (!st) {
    return fail(prefix, st.error());
  }
  sqlite::Result<void> b = st->bind(1, id);
  if (b) {
    b = bind_scope(*st, 2, scope);
  }
  if (b) {
    b = st->bind(6, label);
  }
  if (b) {
    b = st->bind(7, static_cast<std::int64_t>(pinned ? 1 : 0));
  }
  if (!b) {
    return fail(prefix, b.error());
  }
  auto n = st->run();
  if (!n) {
    return fail(prefix, n.error());
  }
  return *n > 0;
}

}  // namespace nebrix::kv_store_service
