/*
 * Tests the key-value store and its run history at three levels: opening and versioning the
 * database file, the thin SQLite wrapper, and the kv_* commands. The opening tests prepare or
 * inspect the file through separate raw connections, so they see what was really committed. The
 * command tests share a fixture that holds an open database in the application state; they call
 * commands with JSON options, and go to the service functions directly where a chosen time is
 * needed. Entries and runs are addressed by namespace, key, account and region, and much of the
 * checking is that nothing outside that scope is touched.
 */
#include <limits>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include "brookvault/kv_store_commands.hpp"
#include "brookvault/kv_store_service.hpp"
#include "test_support.hpp"

namespace nebrix {
namespace {

namespace svc = kv_store_service;
using test::err;
using test::invoke;
using test::ok;

// Reads one integer or text answer through a raw connection of its own.
std::string query_text(const std::filesystem::path& db, const std::string& sql) {
  // Being a separate connection, it sees committed data and not what another connection still
  // holds in a transaction. A statement that fails or yields no row gives an empty string, while
  // an SQL NULL gives "NULL", so the two can be told apart.
  sqlite3* h = nullptr;
  EXPECT_EQ(sqlite3_open(db.c_str(), &h), SQLITE_OK);
  std::string out;
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(h, sql.c_str(), -1, &st, nullptr) == SQLITE_OK &&
      sqlite3_step(st) == SQLITE_ROW) {
    // SQLite converts an integer to text here, which is why callers compare with "1". The pointer
    // belongs to the statement, so the text is copied before the statement is finalized.
    const auto* t = sqlite3_column_text(st, 0);
    out = t ? reinterpret_cast<const char*>(t) : "NULL";
  }
  // The statement has to go first: sqlite3_close refuses to close a connection that still has one.
  // Finalizing null, after a failed prepare, does nothing.
  sqlite3_finalize(st);
  sqlite3_close(h);
  return out;
}

// Puts a file into a given state before the service opens it. The fatal assertion leaves just this
// function, so the calling test goes on after a failed open.
void raw_exec(const std::filesystem::path& db, const std::string& sql) {
  sqlite3* h = nullptr;
  ASSERT_EQ(sqlite3_open(db.c_str(), &h), SQLITE_OK);
  char* msg = nullptr;
  int rc = sqlite3_exec(h, sql.c_str(), nullptr, nullptr, &msg);
  EXPECT_EQ(rc, SQLITE_OK) << (msg ? msg : "");
  sqlite3_free(msg);
  sqlite3_close(h);
}

// The part of the refusal that follows the version number; the test puts the path and the version
// found in front of it.
const std::string foreign_tail =
    " but this build expects 1. It was made by a pre-release build: quit the app and delete it "
    "(with its -wal and -shm files) to start fresh.";

TEST(KvStoreOpen, FreshFileGetsSchemaVersionAndWal) {
  test::TempDir dir;
  auto path = dir.path() / "nebrix.db";
  {
    // The inner block closes this connection before the file is examined.
    auto db = svc::init_kv_store(path);
    ASSERT_TRUE(db) << db.error();
  }
  EXPECT_EQ(query_text(path, "PRAGMA user_version"), "1");
  // WAL mode is recorded in the database file, so a new connection reports it too.
  EXPECT_EQ(query_text(path, "PRAGMA journal_mode"), "wal");
  // The inner query sorts the names, as group_concat promises no order of its own, and leaves out
  // SQLite's internal tables.
  EXPECT_EQ(query_text(path,
                       "SELECT group_concat(name, ',') FROM (SELECT name FROM sqlite_master WHERE "
                       "type = 'table' AND name NOT LIKE 'sqlite_%' ORDER BY name)"),
            "favorites,kv_history,kv_store");
  EXPECT_EQ(query_text(path,
                       "SELECT group_concat(name, ',') FROM (SELECT name FROM sqlite_master WHERE "
                       "type = 'index' AND name LIKE 'idx_%' ORDER BY name)"),
            "idx_fav_account,idx_fav_type_region,idx_fav_type_resource,"
            "idx_hist_ns_key_acct_region_time,idx_kv_expires,idx_kv_ns_acct_region");
}

TEST(KvStoreOpen, ReopeningKeepsRowsAndRunsNoSchemaStatements) {
  test::TempDir dir;
  auto path = dir.path() / "nebrix.db";
  {
    auto db = svc::init_kv_store(path);
    ASSERT_TRUE(db) << db.error();
    // The scope's four strings are namespace, key, account and region; an empty string stands for
    // no account or no region.
    ASSERT_TRUE(svc::set(**db, {"ns", "k", "", ""}, "v1", 1, std::nullopt));
    ASSERT_TRUE(svc::append(**db, {"ns", "k", "", ""}, "", "run", 1));
  }
  // Holds the SQL text of the whole schema. Comparing it after the second open shows that no table
  // or index was added or altered.
  auto before = query_text(path, "SELECT group_concat(sql, ';') FROM sqlite_master");
  auto db = svc::init_kv_store(path);
  ASSERT_TRUE(db) << db.error();
  // The first star unwraps the result of the call, the second the optional value, which would be
  // empty for an absent key.
  EXPECT_EQ(**svc::get(**db, {"ns", "k", "", ""}), "v1");
  EXPECT_EQ(svc::history_list(**db, {"ns", "k", "", ""}, std::nullopt)->size(), 1u);
  EXPECT_EQ(query_text(path, "SELECT group_concat(sql, ';') FROM sqlite_master"), before);
}

TEST(KvStoreOpen, ForeignFilesAreRefusedUntouchedButSwitchedToWal) {
  struct Case {
    const char* name;
    const char* setup;
    const char* version;
  };
  // Version 0 is also what SQLite reports for a new file, so in the second case it is the existing
  // table that makes the file foreign. The other two have no tables and are refused for their
  // number alone.
  for (const auto& c : {Case{"version 2", "PRAGMA user_version = 2;", "2"},
                        Case{"version 0 with a table", "CREATE TABLE notes (x TEXT);", "0"},
                        Case{"negative version", "PRAGMA user_version = -7;", "-7"}}) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    auto path = dir.path() / "nebrix.db";
    raw_exec(path, c.setup);
    auto tables = query_text(path, "SELECT COUNT(*) FROM sqlite_master");
    auto db = svc::init_kv_store(path);
    ASSERT_FALSE(db);
    EXPECT_EQ(db.error(), path.string() + " has schema version " + c.version + foreign_tail);
    EXPECT_EQ(query_text(path, "SELECT COUNT(*) FROM sqlite_master"), tables);
    // The journal mode is switched before the version is checked, so this one change stays in a
    // file that is refused.
    EXPECT_EQ(query_text(path, "PRAGMA journal_mode"), "wal");
  }
}

TEST(KvStoreOpen, CurrentVersionWithoutTablesFailsAtThePurge) {
  test::TempDir dir;
  auto path = dir.path() / "nebrix.db";
  // A matching version is accepted without looking for the tables, so the first statement that
  // needs one, the startup purge, reports the problem.
  raw_exec(path, "PRAGMA user_version = 1;");
  auto db = svc::init_kv_store(path);
  ASSERT_FALSE(db);
  EXPECT_EQ(db.error(), "Failed to purge expired kv entries: no such table: kv_store");
}

TEST(KvStoreOpen, PathWithNulIsRefused) {
  // The explicit length of 11 keeps the NUL and what follows it. Built from the literal alone, the
  // string would end at "/tmp/a" and name an ordinary path.
  auto db = svc::init_kv_store(std::filesystem::path(std::string("/tmp/a\0b.db", 11)));
  ASSERT_FALSE(db);
  EXPECT_TRUE(db.error().starts_with("Failed to open kv store database: ")) << db.error();
}

TEST(KvStoreOpen, UnopenableFileIsReported) {
  test::TempDir dir;
  // SQLite creates a missing file but not a missing folder.
  auto db = svc::init_kv_store(dir.path() / "missing-folder" / "nebrix.db");
  ASSERT_FALSE(db);
  EXPECT_EQ(db.error(), "Failed to open kv store database: unable to open database file");
}

TEST(KvStoreOpen, StartupPurgesEntriesExpiredAtNowOnly) {
  test::TempDir dir;
  auto path = dir.path() / "nebrix.db";
  const std::int64_t now = 1'700'000'000'000;
  {
    // Opened as if ten milliseconds before `now`. The second argument is the time the startup
    // purge works with.
    auto db = svc::init_kv_store(path, now - 10);
    ASSERT_TRUE(db) << db.error();
    // The last argument is the time of writing and the one before it the expiry. This entry
    // expires exactly at `now` and must go, while the next one, a single millisecond later, must
    // stay: an entry counts as expired once its expiry is not after the current time.
    ASSERT_TRUE(svc::set(**db, {"ns", "at-now", "", ""}, "x", 1, now, now - 10));
    ASSERT_TRUE(svc::set(**db, {"ns", "later", "", ""}, "x", 1, now + 1, now - 10));
    ASSERT_TRUE(svc::set(**db, {"ns", "never", "", ""}, "x", 1, std::nullopt, now - 10));
    // A run under the same key as the purged entry. The count of 1 at the end shows that the purge
    // leaves the history alone.
    ASSERT_TRUE(svc::append(**db, {"ns", "at-now", "", ""}, "", "run", 1, 0));
  }
  auto db = svc::init_kv_store(path, now);
  ASSERT_TRUE(db) << db.error();
  EXPECT_EQ(query_text(path,
                       "SELECT group_concat(key, ',') FROM (SELECT key FROM kv_store "
                       "ORDER BY key)"),
            "later,never");
  EXPECT_EQ(query_text(path, "SELECT COUNT(*) FROM kv_history"), "1");
}

// The schema and its version commit together: a failure in between leaves a fresh file that the
// next start accepts, not tables at version 0 that every start would refuse.
int deny_user_version_write(void*, int action, const char* a, const char* b, const char*,
                            const char*) {
  if (action == SQLITE_PRAGMA && a && std::string_view(a) == "user_version" && b) {
    return SQLITE_DENY;
  }
  return SQLITE_OK;
}

TEST(KvStoreOpen, FailedVersionWriteRollsTheSchemaBack) {
  test::TempDir dir;
  auto path = dir.path() / "nebrix.db";
  {
    // Opened through the wrapper and not by init_kv_store, because the authorizer has to be in
    // place after opening and before open_schema runs.
    auto db = sqlite::Db::open(path.native(), 5000);
    ASSERT_TRUE(db);
    sqlite3_set_authorizer((*db)->handle(), deny_user_version_write, nullptr);
    auto r = svc::open_schema(**db, path.string());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "Failed to set schema version: not authorized");
  }
  // Zero objects means that the tables created before the denied write were rolled back with it.
  EXPECT_EQ(query_text(path, "SELECT COUNT(*) FROM sqlite_master"), "0");
  // The authorizer belonged to the earlier connection, so this open can write the version and
  // finish the setup.
  auto db = svc::init_kv_store(path);
  ASSERT_TRUE(db) << db.error();
  EXPECT_EQ(query_text(path, "PRAGMA user_version"), "1");
}

TEST(KvStoreOpen, FailedSchemaBatchLeavesNoTable) {
  test::TempDir dir;
  auto path = dir.path() / "nebrix.db";
  // A view is not counted as a table, so the file looks fresh, but its name blocks the batch.
  raw_exec(path, "CREATE VIEW kv_history AS SELECT 1;");
  auto db = svc::init_kv_store(path);
  ASSERT_FALSE(db);
  EXPECT_EQ(db.error(), "Failed to create database schema: view kv_history already exists");
  // Whatever the batch had created before it met the view must be gone again, and the version must
  // still be 0.
  EXPECT_EQ(query_text(path, "SELECT COUNT(*) FROM sqlite_master WHERE type = 'table'"), "0");
  EXPECT_EQ(query_text(path, "PRAGMA user_version"), "0");
}

TEST(SqliteWrapper, EmptyViewBindsEmptyTextNotNull) {
  test::TempDir dir;
  auto db = sqlite::Db::open((dir.path() / "t.db").native(), 5000);
  ASSERT_TRUE(db);
  ASSERT_TRUE((*db)->exec("CREATE TABLE t (x TEXT NOT NULL);"));
  auto st = (*db)->prepare("INSERT INTO t (x) VALUES (?1)");
  ASSERT_TRUE(st);
  // A default string_view has a null data pointer, and SQLite binds a null text pointer as NULL.
  // The NOT NULL column would refuse that, so the insert succeeds only if the wrapper passes real
  // empty text.
  ASSERT_TRUE(st->bind(1, std::string_view()));
  auto done = st->run();
  ASSERT_TRUE(done) << done.error().message;
  auto q = (*db)->prepare("SELECT x FROM t");
  ASSERT_TRUE(q && *q->step());
  EXPECT_EQ(*q->column_text(0), "");
  // SQLite itself would convert the empty text to 0. The wrapper checks the column type first and
  // answers with an error.
  EXPECT_EQ(q->column_int64(0).error().message, "Invalid column type Text at index: 0, name: x");
}

// Commands against a database in a temp folder.
class KvCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    auto db = svc::init_kv_store(dir_.path() / "nebrix.db");
    ASSERT_TRUE(db) << db.error();
    state_.kv_db.db = std::move(*db);
    kv_store_commands::register_commands(table_);
  }
  CommandResult call(std::string_view name, Json options) {
    return invoke(table_, state_, name, Json{{"options", std::move(options)}});
  }
  // Gives tests the connection for direct service calls, where they can choose the times. It is
  // valid once SetUp has filled state_.
  sqlite::Db& db() { return *state_.kv_db.db; }

  test::TempDir dir_;
  AppState state_;
  CommandTable table_;
};

TEST_F(KvCommands, SecondSetReplacesValueButKeepsFirstWriteTime) {
  svc::Scope s{"ns", "k", "111", "eu-west-1"};
  // After the value come its version, the expiry and the time of writing: this entry is written at
  // 1000 and expires at 5000.
  ASSERT_TRUE(svc::set(db(), s, "one", 1, 5000, 1000));
  ASSERT_TRUE(svc::set(db(), s, "two", 3, std::nullopt, 2000));
  auto rows = svc::list_namespace(db(), "ns", std::nullopt, std::nullopt, 2000);
  ASSERT_TRUE(rows);
  ASSERT_EQ(rows->size(), 1u);
  // created_at stays at 1000 from the first write, and the rest comes from the second. That
  // includes the expiry: writing without one clears the earlier 5000.
  EXPECT_EQ(json_io::encode((*rows)[0]),
            Json::parse(R"({"key":"k","account_id":"111","region":"eu-west-1","value":"two",
                 "value_version":3,"created_at":1000,"updated_at":2000,"expires_at":null})"));
  EXPECT_EQ(json_io::encode((*rows)[0]).dump().find("namespace"), std::string::npos);
}

TEST_F(KvCommands, ExpiredEntryIsStoredButNotReturned) {
  // An expiry of 1 is long past, but the write is still accepted and answers null like any other.
  ASSERT_TRUE(
      ok(call("kv_set", {{"namespace", "ns"}, {"key", "k"}, {"value", "v"}, {"expires_at", 1}}))
          .is_null());
  EXPECT_TRUE(ok(call("kv_get", {{"namespace", "ns"}, {"key", "k"}})).is_null());
  EXPECT_EQ(ok(call("kv_list", {{"namespace", "ns"}})), Json::array());
  // Overwriting the invisible row keeps its first write time.
  ASSERT_TRUE(svc::set(db(), {"ns", "k", "", ""}, "w", 1, std::nullopt, 99));
  auto rows = svc::list_namespace(db(), "ns", std::nullopt, std::nullopt);
  ASSERT_EQ(rows->size(), 1u);
  // The first write took the real clock, so a created_at of 99 would mean that the hidden row had
  // been replaced by a new one.
  EXPECT_NE((*rows)[0].created_at, 99);
  EXPECT_EQ(ok(call("kv_get", {{"namespace", "ns"}, {"key", "k"}})), "w");
}

TEST_F(KvCommands, AbsentAndEmptyAccountNameTheSameEntry) {
  // The null account is stored as an empty one, so the two reads below, with "" and with no
  // account at all, find this entry. The write for "123" makes a second entry beside it.
  ok(call("kv_set",
          {{"namespace", "ns"}, {"key", "k"}, {"account_id", nullptr}, {"value", "none"}}));
  ok(call("kv_set", {{"namespace", "ns"}, {"key", "k"}, {"account_id", "123"}, {"value", "acct"}}));
  EXPECT_EQ(ok(call("kv_get", {{"namespace", "ns"}, {"key", "k"}, {"account_id", ""}})), "none");
  EXPECT_EQ(ok(call("kv_get", {{"namespace", "ns"}, {"key", "k"}})), "none");
  EXPECT_EQ(ok(call("kv_get", {{"namespace", "ns"}, {"key", "k"}, {"account_id", "123"}})), "acct");
  EXPECT_TRUE(ok(call("kv_get", {{"namespace", "ns"}, {"key", "k"}, {"region", "x"}})).is_null());
}

TEST_F(KvCommands, ListFiltersOnlyByTheGivenScopeParts) {
  for (const auto& [acct, region] :
       {std::pair{"", ""}, std::pair{"1", ""}, std::pair{"1", "r"}, std::pair{"2", "r"}}) {
    // Each key spells out its own account and region, as in "1/r", so the keys in a result show at
    // once which scopes matched.
    ASSERT_TRUE(svc::set(db(), {"ns", std::string(acct) + "/" + region, acct, region}, "v", 1,
                         std::nullopt));
  }
  ASSERT_TRUE(svc::set(db(), {"other", "x", "", ""}, "v", 1, std::nullopt));
  auto keys = [&](Json options) {
    std::vector<std::string> out;
    for (const auto& e : ok(call("kv_list", std::move(options)))) {
      out.push_back(e["key"]);
    }
    // Sorted so that the checks do not depend on the order in which kv_list answers.
    std::sort(out.begin(), out.end());
    return out;
  };
  using V = std::vector<std::string>;
  EXPECT_EQ(keys({{"namespace", "ns"}}), (V{"/", "1/", "1/r", "2/r"}));
  // An empty string is a filter here: it asks for entries without an account. Leaving the field
  // out, as in the line before, asks for every account.
  EXPECT_EQ(keys({{"namespace", "ns"}, {"account_id", ""}}), (V{"/"}));
  EXPECT_EQ(keys({{"namespace", "ns"}, {"region", "r"}}), (V{"1/r", "2/r"}));
  EXPECT_EQ(keys({{"namespace", "ns"}, {"account_id", "1"}, {"region", "r"}}), (V{"1/r"}));
  // By position the fields are namespace, account and region, and null leaves the region open.
  EXPECT_EQ(keys(Json::array({"ns", "2", nullptr})), (V{"2/r"}));
}

TEST_F(KvCommands, DeleteAndClearAnswerNullAndRemoveExpiredRowsToo) {
  // With an expiry of 1 this entry is already expired by the real clock, yet the delete has to
  // remove it.
  ASSERT_TRUE(svc::set(db(), {"ns", "a", "", ""}, "v", 1, 1));
  ASSERT_TRUE(svc::set(db(), {"ns", "b", "9", "r"}, "v", 1, std::nullopt));
  ASSERT_TRUE(svc::set(db(), {"keep", "b", "", ""}, "v", 1, std::nullopt));
  EXPECT_TRUE(ok(call("kv_delete", {{"namespace", "ns"}, {"key", "missing"}})).is_null());
  EXPECT_TRUE(ok(call("kv_delete", {{"namespace", "ns"}, {"key", "a"}})).is_null());
  // Listing as of time 0 makes expired entries visible too. If "a" had merely been hidden, the
  // count would be 2.
  EXPECT_EQ(svc::list_namespace(db(), "ns", std::nullopt, std::nullopt, 0)->size(), 1u);
  EXPECT_TRUE(ok(call("kv_clear_namespace", {{"namespace", "ns"}})).is_null());
  EXPECT_TRUE(ok(call("kv_clear_namespace", {{"namespace", "empty"}})).is_null());
  EXPECT_TRUE(svc::list_namespace(db(), "ns", std::nullopt, std::nullopt, 0)->empty());
  EXPECT_EQ(ok(call("kv_get", {{"namespace", "keep"}, {"key", "b"}})), "v");
}

TEST_F(KvCommands, OptionRecordsAreReadStrictly) {
  struct Case {
    const char* command;
    Json options;
    const char* want;
  };
  // The rows cover a missing field, a fraction and a string where an integer belongs, null for a
  // required string, and a number for a boolean. Nothing is converted on the way: "5" is not taken
  // as 5, nor 1 as true.
  for (const auto& c : {
           Case{"kv_set",
                {{"namespace", "ns"}, {"value", "v"}},
                "invalid args `options` for command `kv_set`: missing field `key`"},
           Case{"kv_set",
                {{"namespace", "ns"}, {"key", "k"}, {"value", "v"}, {"value_version", 1.5}},
                "invalid args `options` for command `kv_set`: invalid type: floating point `1.5`, "
                "expected i64"},
           Case{"kv_set",
                {{"namespace", "ns"}, {"key", "k"}, {"value", "v"}, {"expires_at", "5"}},
                "invalid args `options` for command `kv_set`: invalid type: string \"5\", "
                "expected i64"},
           Case{"kv_get",
                {{"namespace", nullptr}, {"key", "k"}},
                "invalid args `options` for command `kv_get`: invalid type: null, expected a "
                "string"},
           Case{"kv_history_set_meta",
                {{"namespace", "ns"}, {"key", "k"}, {"id", 1}, {"pinned", true}},
                "invalid args `options` for command `kv_history_set_meta`: missing field `label`"},
           Case{"kv_history_set_meta",
                {{"namespace", "ns"}, {"key", "k"}, {"id", 1}, {"label", ""}, {"pinned", 1}},
                "invalid args `options` for command `kv_history_set_meta`: invalid type: integer "
                "`1`, expected a boolean"},
       }) {
    SCOPED_TRACE(c.options.dump());
    EXPECT_EQ(err(call(c.command, c.options)), c.want);
  }
  // Here the options record itself is absent, which gives a different message from a missing field
  // inside it.
  EXPECT_EQ(err(invoke(table_, state_, "kv_get", Json::object())),
            "invalid args `options` for command `kv_get`: command kv_get missing required key "
            "options");
  // Unknown fields are ignored; arrays carry the fields in order.
  ok(call("kv_set", {{"namespace", "ns"}, {"key", "k"}, {"value", "v"}, {"colour", "red"}}));
  // The positions are namespace, key, account, region, value, value version and expiry. Null
  // stands for an optional field that is not given.
  ok(call("kv_set", Json::array({"ns", "k2", nullptr, nullptr, "arr", 2, nullptr})));
  EXPECT_EQ(ok(call("kv_get", Json::array({"ns", "k2", nullptr, nullptr}))), "arr");
}

TEST_F(KvCommands, AnExceptionUnderTheLockLeavesTheStoreUsable) {
  ok(call("kv_set", {{"namespace", "ns"}, {"key", "k"}, {"value", "before"}}));
  // Thrown outside a transaction, and thrown half-way through one: the open transaction is
  // rolled back and the next command works.
  for (bool in_transaction : {false, true}) {
    SCOPED_TRACE(in_transaction);
    try {
      // The guard holds the lock for this scope. The throw below destroys it before the handler is
      // entered, so its cleanup has finished when the checks run.
      auto guard = kv_store_commands::lock_conn(state_.kv_db);
      ASSERT_TRUE(guard);
      if (in_transaction) {
        // Begun by hand and never committed. If the guard did not roll it back, the value "half"
        // would still be visible to the read at the end, as that uses the same connection.
        ASSERT_TRUE(guard->db().exec("BEGIN"));
        ASSERT_TRUE(svc::set(guard->db(), {"ns", "k", "", ""}, "half", 1, std::nullopt));
      }
      throw std::runtime_error("boom");
    } catch (const std::runtime_error&) {
    }
    EXPECT_FALSE(state_.kv_db.poisoned);
    EXPECT_FALSE(state_.kv_db.db->in_transaction());
    EXPECT_EQ(ok(call("kv_get", {{"namespace", "ns"}, {"key", "k"}})), "before");
  }
}

TEST_F(KvCommands, PoisonedLockFailsEveryStoreCommand) {
  // A connection that could not be brought back to rest keeps the Parts' refusal.
  state_.kv_db.poisoned = true;
  const std::string want =
      "Failed to acquire kv store lock: poisoned lock: another task failed inside";
  EXPECT_EQ(err(call("kv_get", {{"namespace", "ns"}, {"key", "k"}})), want);
  EXPECT_EQ(err(call("kv_append", {{"namespace", "ns"}, {"key", "k"}, {"value", "v"}})), want);
  // The failed lock was released again.
  EXPECT_TRUE(state_.kv_db.mu.try_lock());
  // The try_lock above took the mutex, so it has to be given back before the fixture is torn down.
  state_.kv_db.mu.unlock();
}

TEST_F(KvCommands, HistoryListsNewestFirstWithIdBreakingTies) {
  svc::Scope s{"billing-explorer", "billing-summary-run", "123", ""};
  // Two runs share the time 5000, and the one from 4000 is appended last, so it has the highest
  // id. The order b, a, c then proves that time decides first and the id only breaks ties; sorting
  // by id alone would put c in front.
  auto a = svc::append(db(), s, "arn:a", "\"first\"", 1, 5000);
  auto b = svc::append(db(), s, "", "\"second\"", 2, 5000);
  auto c = svc::append(db(), s, "", "\"older\"", 1, 4000);
  ASSERT_TRUE(a && b && c);
  EXPECT_GT(*b, *a);
  auto list = ok(call("kv_history_list",
                      {{"namespace", s.name_space}, {"key", s.key}, {"account_id", "123"}}));
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0]["id"], *b);
  EXPECT_EQ(list[1]["id"], *a);
  EXPECT_EQ(list[2]["id"], *c);
  // Checks the full shape of an entry, including the label and pinned defaults that append does
  // not take as arguments.
  EXPECT_EQ(list[1], (Json{{"id", *a},
                           {"value", "\"first\""},
                           {"value_version", 1},
                           {"created_at", 5000},
                           {"user_arn", "arn:a"},
                           {"label", ""},
                           {"pinned", false}}));
  auto count = [&](Json limit) {
    return ok(call("kv_history_list", {{"namespace", s.name_space},
                                       {"key", s.key},
                                       {"account_id", "123"},
                                       {"limit", limit}}))
        .size();
  };
  // A limit of 0 is honoured and gives an empty list, while a negative one means no limit, as it
  // does in SQLite's LIMIT.
  EXPECT_EQ(count(0), 0u);
  EXPECT_EQ(count(-1), 3u);
  EXPECT_EQ(count(2), 2u);
  // Another account's history is another scope.
  EXPECT_EQ(ok(call("kv_history_list", {{"namespace", s.name_space}, {"key", s.key}})).size(), 0u);
}

TEST_F(KvCommands, HistoryRangeIncludesBothEnds) {
  svc::Scope s{"ns", "k", "", ""};
  for (std::int64_t t : {100, 200, 300, 400}) {
    // The value repeats the time as text, so the results below can be read as times.
    ASSERT_TRUE(svc::append(db(), s, "", std::to_string(t), 1, t));
  }
  auto values = [&](std::int64_t from, std::int64_t to, Json limit) {
    std::vector<std::string> out;
    for (const auto& e : ok(call(
             "kv_history_range",
             {{"namespace", "ns"}, {"key", "k"}, {"from", from}, {"to", to}, {"limit", limit}}))) {
      out.push_back(e["value"]);
    }
    return out;
  };
  using V = std::vector<std::string>;
  EXPECT_EQ(values(200, 300, nullptr), (V{"300", "200"}));
  // A range whose start lies after its end is empty, not an error.
  EXPECT_EQ(values(300, 200, nullptr), V{});
  // The limit cuts after sorting, so what remains of four runs is the newest.
  EXPECT_EQ(values(0, 1000, 1), (V{"400"}));
  EXPECT_EQ(err(call("kv_history_range", {{"namespace", "ns"}, {"key", "k"}, {"from", 1}})),
            "invalid args `options` for command `kv_history_range`: missing field `to`");
}

TEST_F(KvCommands, ClearKeepsPinnedRunsOtherScopesAndRunsAtBefore) {
  svc::Scope s{"ns", "k", "1", "r"};
  auto a = *svc::append(db(), s, "", "a", 1, 100);
  auto b = *svc::append(db(), s, "", "b", 1, 200);
  auto c = *svc::append(db(), s, "", "c", 1, 300);
  (void)a;
  // Pins the run from 300; the clears below must leave it in place.
  ASSERT_TRUE(*svc::history_set_meta(db(), s, c, "keep", true));
  // Each of these four scopes differs from `s` in exactly one part: account, region, key or
  // namespace. Their runs at 100 are older than every limit used here, so a clear that ignored one
  // part would remove one of them.
  for (const auto& other : {svc::Scope{"ns", "k", "2", "r"}, svc::Scope{"ns", "k", "1", ""},
                            svc::Scope{"ns", "k2", "1", "r"}, svc::Scope{"ns2", "k", "1", "r"}}) {
    ASSERT_TRUE(svc::append(db(), other, "", "x", 1, 100));
  }
  Json scope = {{"namespace", "ns"}, {"key", "k"}, {"account_id", "1"}, {"region", "r"}};
  Json with_before = scope;
  with_before["before"] = 200;
  // `before` is exclusive: the run at 100 goes and the one at exactly 200 stays. The next clear
  // has no limit and takes that one, leaving just the pinned run.
  EXPECT_EQ(ok(call("kv_history_clear", with_before)), 1);
  EXPECT_EQ(ok(call("kv_history_clear", scope)), 1);
  auto left = ok(call("kv_history_list", scope));
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0]["id"], c);
  EXPECT_EQ(left[0]["label"], "keep");
  EXPECT_EQ(left[0]["pinned"], true);
  EXPECT_EQ(ok(call("kv_history_clear", scope)), 0);
  // Five rows: the pinned run and the four in neighbouring scopes.
  EXPECT_EQ(std::stoi(query_text(dir_.path() / "nebrix.db", "SELECT COUNT(*) FROM kv_history")), 5);
  (void)b;
}

TEST_F(KvCommands, DeleteAndSetMetaMatchOnlyTheirScope) {
  svc::Scope s{"ns", "k", "1", ""};
  auto id = *svc::append(db(), s, "", "v", 1, 100);
  Json mine = {{"namespace", "ns"}, {"key", "k"}, {"account_id", "1"}, {"id", id}};
  Json other = {{"namespace", "ns"}, {"key", "k"}, {"account_id", "2"}, {"id", id}};
  // Takes its object by value, so `mine` and `other` stay without label and pinned and can be used
  // for the deletes as they are.
  auto meta = [](Json o, bool pinned) {
    o["label"] = "L";
    o["pinned"] = pinned;
    return o;
  };
  // The id is right but the account is not. An id alone is not enough to change or delete a run.
  EXPECT_EQ(ok(call("kv_history_set_meta", meta(other, true))), false);
  EXPECT_EQ(ok(call("kv_history_set_meta", meta(mine, true))), true);
  EXPECT_EQ(ok(call("kv_history_set_meta", meta(mine, true))), true);  // unchanged still matches
  EXPECT_EQ(ok(call("kv_history_delete", other)), false);
  EXPECT_EQ(ok(call("kv_history_delete", mine)), true);  // pinned runs are deleted too
  // The row went with the call before, so the same request now matches nothing and answers false,
  // not an error.
  EXPECT_EQ(ok(call("kv_history_delete", mine)), false);
}

TEST_F(KvCommands, AppendDefaultsAndNeverReusesIds) {
  Json o = {{"namespace", "ns"}, {"key", "k"}, {"value", "v"}};
  auto first = ok(call("kv_append", o)).get<std::int64_t>();
  auto second = ok(call("kv_append", o)).get<std::int64_t>();
  // Deletes the run with the highest id. A plain SQLite rowid is the largest one present plus one,
  // so it would hand this id out again; the third append has to get a fresh one.
  Json del = {{"namespace", "ns"}, {"key", "k"}, {"id", second}};
  ASSERT_EQ(ok(call("kv_history_delete", del)), true);
  auto third = ok(call("kv_append", o)).get<std::int64_t>();
  EXPECT_EQ(second, first + 1);
  EXPECT_EQ(third, second + 1);
  auto list = ok(call("kv_history_list", {{"namespace", "ns"}, {"key", "k"}}));
  // The list is newest first, so this is the third run. It was appended without user or version
  // and shows the defaults, an empty string and 1.
  EXPECT_EQ(list[0]["user_arn"], "");
  EXPECT_EQ(list[0]["value_version"], 1);
}

}  // namespace
}  // namespace nebrix
