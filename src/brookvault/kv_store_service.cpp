/*
 * Stores key-value entries and history runs in SQLite, passing each failure on as one string: a
 * fixed prefix plus the database's text. A query travels through statement(), which prepares it
 * and binds its arguments by position, then through run() for writes or read_rows() and
 * read_columns() for lists. Because binding and reading both go by position, the order of
 * arguments and destinations must match the placeholders and columns in the SQL text.
 * init_kv_store comes first, since the other operations expect the tables that open_schema
 * creates. Expired entries stay in the table until a later open purges them, so reads filter them
 * out by the caller's clock.
 */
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

// The result converts to a failed Result of whatever value type the caller returns, so one helper
// serves them all.
std::unexpected<std::string> fail(std::string_view prefix, const sqlite::Error& e) {
  return std::unexpected(std::string(prefix) + e.message);
}

// Binds one value to ?i and moves i past it. A Scope takes four places; an absent optional text
// takes none, so a query that leaves its filter out numbers the rest on.
sqlite::Result<void> bind_one(sqlite::Stmt& st, int& i, const Scope& s) {
  // The SQL must name the scope in this same order, on four consecutive placeholders. They start
  // wherever i stands: ?1 to ?4 when the scope comes first, ?2 to ?5 when an id precedes it.
  for (const std::string* text : {&s.name_space, &s.key, &s.account_id, &s.region}) {
    if (auto r = st.bind(i++, *text); !r) {
      return r;
    }
  }
  return {};
}
sqlite::Result<void> bind_one(sqlite::Stmt& st, int& i, const std::optional<std::string>& text) {
  return text ? st.bind(i++, *text) : sqlite::Result<void>{};
}
sqlite::Result<void> bind_one(sqlite::Stmt& st, int& i, const std::string& text) {
  return st.bind(i++, text);
}
sqlite::Result<void> bind_one(sqlite::Stmt& st, int& i, std::int64_t value) {
  return st.bind(i++, value);
}
// Unlike an absent text, an absent integer still uses up its place: it is a column value, such as
// expires_at, and not a filter left out of the SQL.
sqlite::Result<void> bind_one(sqlite::Stmt& st, int& i, std::optional<std::int64_t> value) {
  return st.bind(i++, value);
}

// Prepares `sql` and binds `args` to ?1 onwards, in order. The two prefixes start the failure
// sentence of each stage.
template <class... A>
Result<sqlite::Stmt> statement(sqlite::Db& db, std::string_view sql, std::string_view prepare_fail,
                               std::string_view bind_fail, const A&... args) {
  auto st = db.prepare(sql);
  if (!st) {
    return fail(prepare_fail, st.error());
  }
  // With an empty pack, as single_int passes, the fold below expands to nothing and i is never
  // read.
  [[maybe_unused]] int i = 1;
  // Starts out as success. The fold runs left to right and stops calling bind_one after the first
  // failure, so b ends up holding that first error.
  sqlite::Result<void> b;
  ((b = b ? bind_one(*st, i, args) : b), ...);
  if (!b) {
    return fail(bind_fail, b.error());
  }
  // The explicit move is needed because *st is part of a local and would not be moved by a plain
  // return.
  return std::move(*st);
}

// Runs a statement that answers no rows; its value is the count of rows changed.
template <class... A>
Result<std::int64_t> run(sqlite::Db& db, std::string_view prefix, std::string_view sql,
                         const A&... args) {
  // Both stages get the same prefix, so only the database's own text tells a prepare failure from
  // a bind failure.
  auto st = statement(db, sql, prefix, prefix, args...);
  if (!st) {
    return std::unexpected(std::move(st.error()));
  }
  auto n = st->run();
  if (!n) {
    return fail(prefix, n.error());
  }
  return *n;
}

// What a caller keeps of run's count: nothing, or whether any row changed.
Result<void> done(Result<std::int64_t> r) {
  if (!r) {
    return std::unexpected(std::move(r.error()));
  }
  return {};
}
// Zero changed rows is an answer, not an error: false means that no row matched the statement's
// conditions.
Result<bool> changed_any(Result<std::int64_t> r) {
  if (!r) {
    return std::unexpected(std::move(r.error()));
  }
  return *r > 0;
}

// Moves a column's value into its destination. On failure the destination keeps what it held
// before.
template <class V>
sqlite::Result<void> take(sqlite::Result<V> v, V& out) {
  if (!v) {
    return std::unexpected(v.error());
  }
  out = std::move(*v);
  return {};
}
// The type of the destination picks the overload. A column that may be NULL, such as expires_at,
// therefore needs an optional field to be read into.
sqlite::Result<void> read_one(const sqlite::Stmt& st, int i, std::string& out) {
  return take(st.column_text(i), out);
}
sqlite::Result<void> read_one(const sqlite::Stmt& st, int i, std::int64_t& out) {
  return take(st.column_int64(i), out);
}
sqlite::Result<void> read_one(const sqlite::Stmt& st, int i, std::optional<std::int64_t>& out) {
  return take(st.column_optional_int64(i), out);
}
sqlite::Result<void> read_one(const sqlite::Stmt& st, int i, bool& out) {
  // Any nonzero integer reads as true. If the read fails, n is still 0, so out becomes false while
  // the error is returned.
  std::int64_t n = 0;
  auto r = read_one(st, i, n);
  out = n != 0;
  return r;
}

// Reads the row's columns, from 0 in order, into `out`; the first bad column fails the row.
template <class... T>
sqlite::Result<void> read_columns(const sqlite::Stmt& st, T&... out) {
  // Moves on only when a column is really read, and the fold goes left to right, so the
  // destinations must be listed in the order of the SELECT's columns.
  int i = 0;
  sqlite::Result<void> r;
  ((r = r ? read_one(st, i++, out) : r), ...);
  return r;
}

// Steps a select to its end, `map` turning each row into an item; a bad row fails the whole list.
template <class T, class Map>
Result<std::vector<T>> read_rows(sqlite::Stmt& st, std::string_view prefix, Map map) {
  std::vector<T> out;
  for (;;) {
    // The answer has two levels: a failed result is a database error, while a successful false
    // means that there are no more rows.
    auto row = st.step();
    if (!row) {
      return fail(prefix, row.error());
    }
    if (!*row) {
      return out;
    }
    // A fresh item for each row keeps fields of the previous row from leaking into this one. map
    // has to fill it before the next step moves the statement on.
    T item;
    if (auto r = map(item); !r) {
      return fail(prefix, r.error());
    }
    out.push_back(std::move(item));
  }
}

// A query answering one integer in one row.
Result<std::int64_t> single_int(sqlite::Db& db, std::string_view sql, std::string_view prefix) {
  auto st = statement(db, sql, prefix, prefix);
  if (!st) {
    return std::unexpected(std::move(st.error()));
  }
  auto row = st->step();
  if (!row) {
    return fail(prefix, row.error());
  }
  if (!*row) {
    // The database reported no error here, so the sentence is completed with a fixed text instead.
    return std::unexpected(std::string(prefix) + "no row answered");
  }
  std::int64_t n = 0;
  if (auto r = read_columns(*st, n); !r) {
    return fail(prefix, r.error());
  }
  return n;
}

// Shared by both history queries. The scope takes ?1 to ?4, so whatever a caller appends starts at
// ?5, and the column order here must stay in step with the reads in read_history.
constexpr std::string_view history_columns =
    "SELECT id, value, value_version, created_at, user_arn, label, pinned FROM kv_history "
    "WHERE namespace = ?1 AND key = ?2 AND account_id = ?3 AND region = ?4";

// Takes the whole Result so that callers can pass statement() straight in; a prepare or bind error
// goes through with its own prefix. The lambda may hold st by reference because the parameter
// outlives the read_rows call.
Result<std::vector<HistoryEntry>> read_history(Result<sqlite::Stmt> st) {
  if (!st) {
    return std::unexpected(std::move(st.error()));
  }
  return read_rows<HistoryEntry>(*st, "Failed to read history row: ", [&st](HistoryEntry& e) {
    return read_columns(*st, e.id, e.value, e.value_version, e.created_at, e.user_arn, e.label,
                        e.pinned);
  });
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
  auto version = single_int(db, "PRAGMA user_version", "Failed to read schema version: ");
  if (!version) {
    return std::unexpected(std::move(version.error()));
  }
  // SQLite reports user_version 0 for a new file as well as for one whose version was never set.
  // The table count tells the two apart.
  auto tables = single_int(db, "SELECT COUNT(*) FROM sqlite_master WHERE type = 'table'",
                           "Failed to inspect database: ");
  if (!tables) {
    return std::unexpected(std::move(tables.error()));
  }
  if (*version == schema_version) {
    return {};
  }
  // Only version 0 with no tables goes on to creation. Version 0 with two tables is refused, and
  // so is version 2, whatever it contains.
  if (*version != 0 || *tables != 0) {
    return std::unexpected(display_path + " has schema version " + std::to_string(*version) +
                           " but this build expects " + std::to_string(schema_version) +
                           ". It was made by a pre-release build: quit the app and delete it "
                           "(with its -wal and -shm files) to start fresh.");
  }
  // user_version is set inside the schema's transaction: a failure between the two must not
  // leave tables at version 0, which every later start would refuse.
  auto rollback = [&db] { db.rollback(); };
  // BEGIN travels with the DDL, so a failure partway leaves a transaction open, and the rollback
  // undoes the tables already created.
  if (auto r = db.exec(std::string("BEGIN;") + schema_ddl); !r) {
    rollback();
    return fail("Failed to create database schema: ", r.error());
  }
  if (auto r = db.exec("PRAGMA user_version = " + std::to_string(schema_version) + ";"); !r) {
    rollback();
    return fail("Failed to set schema version: ", r.error());
  }
  // A COMMIT that fails, for example on a busy database, can leave the transaction open, so this
  // path rolls back as well.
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
  // This has to run before open_schema begins its transaction, as SQLite cannot change the journal
  // mode inside one. WAL is remembered in the file, but synchronous belongs to the connection and
  // must be set at each open.
  if (auto r = (*db)->exec("PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;"); !r) {
    return fail("Failed to set kv store pragmas: ", r.error());
  }
  if (auto r = open_schema(**db, path.string()); !r) {
    return std::unexpected(r.error());
  }
  // Runs after the schema step because the table must exist. The test is the exact opposite of the
  // one in get: an entry with expires_at 1000 is hidden and purgeable at now = 1000, and still
  // visible at 999.
  if (auto r = run(**db, "Failed to purge expired kv entries: ",
                   "DELETE FROM kv_store WHERE expires_at IS NOT NULL AND expires_at <= ?1", now);
      !r) {
    return std::unexpected(std::move(r.error()));
  }
  return std::move(*db);
}

Result<void> set(sqlite::Db& db, const Scope& scope, const std::string& value,
                 std::int64_t value_version, std::optional<std::int64_t> expires_at,
                 std::int64_t now) {
  // Nine columns use eight placeholders, as ?7 fills both created_at and updated_at. On a conflict
  // created_at is left out of the update: set at 100 and again at 250, the entry keeps created_at
  // 100 and gets updated_at 250. The expiry is replaced too, so setting without one makes an
  // expiring entry permanent.
  return done(run(db, "Failed to set kv entry: ",
                  "INSERT INTO kv_store (namespace, key, account_id, region, value, value_version, "
                  "created_at, updated_at, expires_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?7, ?8) "
                  "ON CONFLICT (namespace, key, account_id, region) DO UPDATE SET value = "
                  "excluded.value, value_version = excluded.value_version, updated_at = "
                  "excluded.updated_at, expires_at = excluded.expires_at",
                  scope, value, value_version, now, expires_at));
}

Result<std::optional<std::string>> get(sqlite::Db& db, const Scope& scope, std::int64_t now) {
  constexpr std::string_view prefix = "Failed to get kv entry: ";
  auto st = statement(db,
                      "SELECT value FROM kv_store WHERE namespace = ?1 AND key = ?2 AND "
                      "account_id = ?3 AND region = ?4 AND (expires_at IS NULL OR expires_at > ?5)",
                      prefix, prefix, scope, now);
  if (!st) {
    return std::unexpected(std::move(st.error()));
  }
  // One step is enough, since the four scope columns are the primary key and match at most one
  // row.
  auto row = st->step();
  if (!row) {
    return fail(prefix, row.error());
  }
  // A missing entry and an expired one both answer nullopt, which differs from a stored empty
  // string.
  if (!*row) {
    return std::optional<std::string>{};
  }
  std::string v;
  if (auto r = read_columns(*st, v); !r) {
    return fail(prefix, r.error());
  }
  return std::optional<std::string>{std::move(v)};
}

// Removing an entry that does not exist succeeds too, because done drops the row count.
Result<void> remove(sqlite::Db& db, const Scope& scope) {
  return done(run(db, "Failed to delete kv entry: ",
                  "DELETE FROM kv_store WHERE namespace = ?1 AND key = ?2 AND account_id = ?3 AND "
                  "region = ?4",
                  scope));
}

Result<std::vector<KvEntry>> list_namespace(sqlite::Db& db, const std::string& name_space,
                                            const std::optional<std::string>& account_id,
                                            const std::optional<std::string>& region,
                                            std::int64_t now) {
  std::string sql =
      "SELECT key, account_id, region, value, value_version, created_at, updated_at, expires_at "
      "FROM kv_store WHERE namespace = ?1 AND (expires_at IS NULL OR expires_at > ?2)";
  // The numbers here must agree with bind_one, which gives an absent text no place. With only a
  // region, the SQL gets "region = ?3" and the region binds to ?3; with both filters, account_id
  // is ?3 and region ?4.
  int next = 3;
  if (account_id) {
    sql += " AND account_id = ?" + std::to_string(next++);
  }
  if (region) {
    sql += " AND region = ?" + std::to_string(next++);
  }
  auto st = statement(db, sql, "Failed to prepare kv list query: ", "Failed to list kv entries: ",
                      name_space, now, account_id, region);
  if (!st) {
    return std::unexpected(std::move(st.error()));
  }
  return read_rows<KvEntry>(*st, "Failed to read kv row: ", [&st](KvEntry& e) {
    return read_columns(*st, e.key, e.account_id, e.region, e.value, e.value_version, e.created_at,
                        e.updated_at, e.expires_at);
  });
}

// Covers every account and region of the namespace, expired entries included, and leaves
// kv_history alone.
Result<void> clear_namespace(sqlite::Db& db, const std::string& name_space) {
  return done(run(db, "Failed to clear kv namespace: ", "DELETE FROM kv_store WHERE namespace = ?1",
                  name_space));
}

Result<std::int64_t> append(sqlite::Db& db, const Scope& scope, const std::string& user_arn,
                            const std::string& value, std::int64_t value_version,
                            std::int64_t now) {
  // label and pinned are not named, so a new run starts with the column defaults: no label and
  // unpinned.
  if (auto r = run(db, "Failed to append history entry: ",
                   "INSERT INTO kv_history (namespace, key, account_id, region, user_arn, value, "
                   "value_version, created_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)",
                   scope, user_arn, value, value_version, now);
      !r) {
    return std::unexpected(std::move(r.error()));
  }
  // The rowid is the run's id, as id is an INTEGER PRIMARY KEY. It is state of the connection, so
  // it must be read before another insert runs on it.
  return db.last_insert_rowid();
}

Result<std::vector<HistoryEntry>> history_list(sqlite::Db& db, const Scope& scope,
                                               std::optional<std::int64_t> limit) {
  // Sorting by id as well settles ties within one millisecond: of runs 7 and 8, both created at
  // 500, run 8 comes first. An absent limit means 100.
  return read_history(
      statement(db, std::string(history_columns) + " ORDER BY created_at DESC, id DESC LIMIT ?5",
                "Failed to prepare history query: ", "Failed to list history entries: ", scope,
                limit.value_or(100)));
}

Result<std::vector<HistoryEntry>> history_range(sqlite::Db& db, const Scope& scope,
                                                std::int64_t from, std::int64_t to,
                                                std::optional<std::int64_t> limit) {
  // The scope fills ?1 to ?4, from and to fill ?5 and ?6, and the limit ?7. Both bounds are
  // inclusive, and a from later than to matches nothing.
  return read_history(statement(
      db,
      std::string(history_columns) + " AND created_at BETWEEN ?5 AND ?6 ORDER BY created_at DESC, "
                                     "id DESC LIMIT ?7",
      "Failed to prepare history range query: ", "Failed to list history entries: ", scope, from,
      to, limit.value_or(1000)));
}

Result<std::int64_t> history_clear(sqlite::Db& db, const Scope& scope,
                                   std::optional<std::int64_t> before) {
  // An absent bound becomes the largest integer, so one statement serves both cases. The answer is
  // the number of runs deleted; pinned ones are neither deleted nor counted.
  return run(db, "Failed to clear history: ",
             "DELETE FROM kv_history WHERE namespace = ?1 AND key = ?2 AND account_id = ?3 AND "
             "region = ?4 AND pinned = 0 AND created_at < ?5",
             scope, before.value_or(std::numeric_limits<std::int64_t>::max()));
}

Result<bool> history_delete(sqlite::Db& db, const Scope& scope, std::int64_t id) {
  // The id alone identifies a row; the scope is checked as well, so an id belonging to another
  // scope deletes nothing and answers false. Unlike history_clear, this deletes a pinned run too.
  return changed_any(run(db, "Failed to delete history entry: ",
                         "DELETE FROM kv_history WHERE id = ?1 AND namespace = ?2 AND key = ?3 AND "
                         "account_id = ?4 AND region = ?5",
                         id, scope));
}

Result<bool> history_set_meta(sqlite::Db& db, const Scope& scope, std::int64_t id,
                              const std::string& label, bool pinned) {
  // Label and pin are written together, so a caller changing one must pass the current value of
  // the other. SQLite counts a matched row even if its values stay the same, so true means that
  // the run exists in this scope. The pin is stored as 1 or 0, which history_clear tests against
  // 0.
  return changed_any(
      run(db, "Failed to update history entry: ",
          "UPDATE kv_history SET label = ?6, pinned = ?7 WHERE id = ?1 AND namespace = ?2 AND "
          "key = ?3 AND account_id = ?4 AND region = ?5",
          id, scope, label, static_cast<std::int64_t>(pinned ? 1 : 0)));
}

}  // namespace nebrix::kv_store_service
