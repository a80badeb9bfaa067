/*
 * Stores, changes and looks up favourites in one SQLite table. Every operation prepares its
 * statement, binds values by number, steps it and returns either a value or an error text whose
 * prefix names the failing operation. Batch operations wrap one reused statement in a transaction,
 * while the three list queries build their SQL from shared pieces and hand it to a common runner.
 * Reads all go through one row mapper, so the column list, the mapper and the upsert's parameter
 * order must be changed together. Locking is left to the caller.
 */
#include "brookvault/favorites_service.hpp"

#include <utility>

namespace nebrix::favorites_service {

namespace {

// The column order is a contract with map_favorite_row, which reads by position. A new column
// belongs at the end, or the indexes there have to move with it.
constexpr std::string_view select_columns =
    "SELECT id, user_arn, account_id, region, type, resource_id, name, created_at, updated_at, "
    "note, labels, data_version, data FROM favorites";

// On a known id, created_at, note and labels are missing from the SET list on purpose of the
// result: the first creation time and the user's note survive a refresh of the other fields. ON
// CONFLICT (id) also requires a unique constraint on id, which the single-row lookups rely on too.
constexpr std::string_view upsert_sql =
    "INSERT INTO favorites (id, user_arn, account_id, region, type, resource_id, name, "
    "created_at, updated_at, note, labels, data_version, data) VALUES (?1, ?2, ?3, ?4, ?5, ?6, "
    "?7, ?8, ?9, ?10, ?11, ?12, ?13) ON CONFLICT (id) DO UPDATE SET user_arn = excluded.user_arn, "
    "account_id = excluded.account_id, region = excluded.region, type = excluded.type, "
    "resource_id = excluded.resource_id, name = excluded.name, updated_at = excluded.updated_at, "
    "data_version = excluded.data_version, data = excluded.data";

// A top-level field of `data`; a row whose data is not JSON holds none rather than failing the
// whole lookup (CASE evaluates lazily, AND need not).
std::string json_field(std::string_view path) {
  // The path is pasted into the SQL as it stands, so pass only fixed literals such as $.vpcId.
  // Values from callers go through bound parameters instead.
  return "CASE WHEN json_valid(data) THEN json_extract(data, '" + std::string(path) + "') END";
}

std::unexpected<std::string> fail(std::string_view prefix, const sqlite::Error& e) {
  return std::unexpected(std::string(prefix) + e.message);
}

// Parameter numbers follow the column list of upsert_sql. The loop covers the seven texts as 1 to
// 7, and the rest are numbered by hand from 8. Each later bind runs only if the one before
// succeeded, so the error returned is the first one.
sqlite::Result<void> bind_row(sqlite::Stmt& st, const FavoriteRow& r) {
  int i = 1;
  for (const std::string* text :
       {&r.id, &r.user_arn, &r.account_id, &r.region, &r.type, &r.resource_id, &r.name}) {
    if (auto b = st.bind(i++, *text); !b) {
      return b;
    }
  }
  sqlite::Result<void> b = st.bind(8, r.created_at);
  if (b) {
    b = st.bind(9, r.updated_at);
  }
  if (b) {
    b = st.bind(10, r.note);
  }
  if (b) {
    b = st.bind(11, r.labels);
  }
  if (b) {
    b = st.bind(12, r.data_version);
  }
  if (b) {
    b = st.bind(13, r.data);
  }
  return b;
}

// Texts of a list operation: preparing, binding and starting, reading rows.
struct ListTexts {
  std::string_view prepare;
  std::string_view run;
  std::string_view read;
};

// Appends the optional type and user filters, numbered on from `next`.
void add_filters(std::string& sql, std::vector<std::string>& params,
                 const std::optional<std::string>& type,
                 const std::optional<std::string>& user_arn) {
  // The placeholder number is the size of params after the push, which keeps text and values in
  // step. With a vpc id already in params, type becomes ?2 and user_arn ?3; without a type,
  // user_arn becomes ?2. The SQL passed in must already have a WHERE condition, since each filter
  // starts with AND.
  if (type) {
    params.push_back(*type);
    sql += " AND type = ?" + std::to_string(params.size());
  }
  if (user_arn && !user_arn->empty()) {
    params.push_back(*user_arn);
    sql += " AND user_arn = ?" + std::to_string(params.size());
  }
}

Result<std::vector<FavoriteRow>> run_list(sqlite::Db& db, const std::string& sql,
                                          const std::vector<std::string>& params,
                                          const ListTexts& texts) {
  auto st = db.prepare(sql);
  if (!st) {
    return fail(texts.prepare, st.error());
  }
  // SQLite numbers parameters from 1, hence i + 1 for the vector index.
  for (std::size_t i = 0; i < params.size(); ++i) {
    if (auto b = st->bind(static_cast<int>(i + 1), params[i]); !b) {
      return fail(texts.run, b.error());
    }
  }
  std::vector<FavoriteRow> out;
  bool first = true;
  for (;;) {
    auto row = st->step();
    if (!row) {
      // The first step runs the query; a failure there is a failed query, later ones bad rows.
      return fail(first ? texts.run : texts.read, row.error());
    }
    first = false;
    // A false step means the rows are used up. If that happens on the first step, the result is an
    // empty vector, not an error.
    if (!*row) {
      return out;
    }
    auto r = map_favorite_row(*st);
    if (!r) {
      return fail(texts.read, r.error());
    }
    out.push_back(std::move(*r));
  }
}

}  // namespace

// Expects a statement positioned on a row and built from select_columns. Column indexes start at
// 0, one below the matching parameter numbers in bind_row: data is column 12 here and parameter 13
// there.
sqlite::Result<FavoriteRow> map_favorite_row(const sqlite::Stmt& st) {
  FavoriteRow r;
  std::string* texts[] = {&r.id, &r.user_arn, &r.account_id, &r.region, &r.type, &r.resource_id};
  for (int i = 0; i < 6; ++i) {
    auto v = st.column_text(i);
    if (!v) {
      return std::unexpected(v.error());
    }
    *texts[i] = std::move(*v);
  }
  // Name is the one column read as optional, so a NULL in the table turns into an empty string.
  auto name = st.column_optional_text(6);
  if (!name) {
    return std::unexpected(name.error());
  }
  r.name = name->value_or("");
  auto created = st.column_int64(7);
  if (!created) {
    return std::unexpected(created.error());
  }
  auto updated = st.column_int64(8);
  if (!updated) {
    return std::unexpected(updated.error());
  }
  auto note = st.column_text(9);
  if (!note) {
    return std::unexpected(note.error());
  }
  auto labels = st.column_text(10);
  if (!labels) {
    return std::unexpected(labels.error());
  }
  auto version = st.column_int64(11);
  if (!version) {
    return std::unexpected(version.error());
  }
  auto data = st.column_text(12);
  if (!data) {
    return std::unexpected(data.error());
  }
  r.created_at = *created;
  r.updated_at = *updated;
  r.note = std::move(*note);
  r.labels = std::move(*labels);
  r.data_version = *version;
  r.data = std::move(*data);
  return r;
}

Result<void> upsert(sqlite::Db& db, const FavoriteRow& row) {
  constexpr std::string_view prefix = "Failed to upsert favorite: ";
  auto st = db.prepare(upsert_sql);
  if (!st) {
    return fail(prefix, st.error());
  }
  if (auto b = bind_row(*st, row); !b) {
    return fail(prefix, b.error());
  }
  if (auto r = st->run(); !r) {
    return fail(prefix, r.error());
  }
  return {};
}

// Commit is reached only after every row has gone in. Any earlier return leaves tx uncommitted as
// it goes out of scope, so callers must not count on the rows before the failing one.
Result<std::int64_t> upsert_many(sqlite::Db& db, const std::vector<FavoriteRow>& rows) {
  auto tx = sqlite::Transaction::begin(db);
  if (!tx) {
    return fail("Failed to begin favorites transaction: ", tx.error());
  }
  auto st = db.prepare(upsert_sql);
  if (!st) {
    return fail("Failed to prepare favorites upsert: ", st.error());
  }
  for (const auto& row : rows) {
    // SQLite rejects new bindings on a statement that has been stepped and not reset. Old bindings
    // survive a reset, but bind_row replaces all thirteen, so nothing carries over from the
    // previous row.
    st->reset();
    // Bind and run failures meet in one variable, so both are reported with the id of the row
    // concerned.
    sqlite::Result<std::int64_t> done = 0;
    if (auto b = bind_row(*st, row); !b) {
      done = std::unexpected(b.error());
    } else {
      done = st->run();
    }
    if (!done) {
      return fail("Failed to upsert favorite " + row.id + ": ", done.error());
    }
  }
  if (auto c = tx->commit(); !c) {
    return fail("Failed to commit favorites upsert: ", c.error());
  }
  // Counts the rows given, not distinct ids: two entries with the same id give 2 though one row is
  // stored.
  return static_cast<std::int64_t>(rows.size());
}

Result<bool> set_note(sqlite::Db& db, const std::string& id, const std::string& note,
                      const std::string& labels) {
  constexpr std::string_view prefix = "Failed to update favorite note: ";
  // Numbered placeholders let id be bound first although it stands last in the text. The statement
  // leaves updated_at alone, so editing a note doesn't count as an update of the favourite.
  auto st = db.prepare("UPDATE favorites SET note = ?2, labels = ?3 WHERE id = ?1");
  if (!st) {
    return fail(prefix, st.error());
  }
  sqlite::Result<void> b = st->bind(1, id);
  if (b) {
    b = st->bind(2, note);
  }
  if (b) {
    b = st->bind(3, labels);
  }
  if (!b) {
    return fail(prefix, b.error());
  }
  auto n = st->run();
  if (!n) {
    return fail(prefix, n.error());
  }
  // SQLite counts a matched row as changed even when the new values equal the old, so saving the
  // same note again still gives true; false means no row has this id.
  return *n > 0;
}

Result<bool> remove(sqlite::Db& db, const std::string& id) {
  constexpr std::string_view prefix = "Failed to delete favorite: ";
  auto st = db.prepare("DELETE FROM favorites WHERE id = ?1");
  if (!st) {
    return fail(prefix, st.error());
  }
  if (auto b = st->bind(1, id); !b) {
    return fail(prefix, b.error());
  }
  auto n = st->run();
  if (!n) {
    return fail(prefix, n.error());
  }
  return *n > 0;
}

// Works like upsert_many: one statement reset for each id, one transaction, and a failure at any
// id ends the call before the commit.
Result<std::int64_t> delete_many(sqlite::Db& db, const std::vector<std::string>& ids) {
  auto tx = sqlite::Transaction::begin(db);
  if (!tx) {
    return fail("Failed to begin favorites transaction: ", tx.error());
  }
  auto st = db.prepare("DELETE FROM favorites WHERE id = ?1");
  if (!st) {
    return fail("Failed to prepare favorites delete: ", st.error());
  }
  std::int64_t total = 0;
  for (const auto& id : ids) {
    st->reset();
    sqlite::Result<std::int64_t> n = 0;
    if (auto b = st->bind(1, id); !b) {
      n = std::unexpected(b.error());
    } else {
      n = st->run();
    }
    if (!n) {
      return fail("Failed to delete favorite " + id + ": ", n.error());
    }
    // Adds up rows really removed. For ids a, a, b with both stored, the steps give 1, 0 and 1, so
    // the total is 2, not 3.
    total += *n;
  }
  if (auto c = tx->commit(); !c) {
    return fail("Failed to commit favorites delete: ", c.error());
  }
  return total;
}

Result<std::optional<FavoriteRow>> get_by_id(sqlite::Db& db, const std::string& id) {
  constexpr std::string_view prefix = "Failed to get favorite: ";
  auto st = db.prepare(std::string(select_columns) + " WHERE id = ?1");
  if (!st) {
    return fail(prefix, st.error());
  }
  if (auto b = st->bind(1, id); !b) {
    return fail(prefix, b.error());
  }
  auto row = st->step();
  if (!row) {
    return fail(prefix, row.error());
  }
  // No row is a successful answer with an empty optional, which lets callers tell a missing
  // favourite from a failed query. One step is enough because id is unique.
  if (!*row) {
    return std::optional<FavoriteRow>{};
  }
  auto r = map_favorite_row(*st);
  if (!r) {
    return fail(prefix, r.error());
  }
  return std::optional<FavoriteRow>{std::move(*r)};
}

Result<bool> exists(sqlite::Db& db, const std::string& id) {
  constexpr std::string_view prefix = "Failed to check favorite exists: ";
  auto st = db.prepare("SELECT COUNT(*) FROM favorites WHERE id = ?1");
  if (!st) {
    return fail(prefix, st.error());
  }
  if (auto b = st->bind(1, id); !b) {
    return fail(prefix, b.error());
  }
  auto row = st->step();
  if (!row) {
    return fail(prefix, row.error());
  }
  // COUNT(*) without GROUP BY yields exactly one row, even for an empty table, so the step's flag
  // needs no check before reading.
  auto n = st->column_int64(0);
  if (!n) {
    return fail(prefix, n.error());
  }
  return *n > 0;
}

Result<std::vector<FavoriteRow>> list(sqlite::Db& db, const std::optional<std::string>& type,
                                      const std::optional<std::string>& user_arn) {
  // The condition that is always true gives add_filters a WHERE to append to. With both filters
  // the text ends in WHERE 1 = 1 AND type = ?1 AND user_arn = ?2.
  std::string sql = std::string(select_columns) + " WHERE 1 = 1";
  std::vector<std::string> params;
  add_filters(sql, params, type, user_arn);
  // Newest first; rows with equal created_at come in no fixed order. It has to follow the filters,
  // since a condition can't come after ORDER BY.
  sql += " ORDER BY created_at DESC";
  return run_list(db, sql, params,
                  {"Failed to prepare favorites list: ", "Failed to list favorites: ",
                   "Failed to read favorite row: "});
}

Result<std::vector<FavoriteRow>> list_by_vpc(sqlite::Db& db, const std::string& vpc_id,
                                             const std::optional<std::string>& type,
                                             const std::optional<std::string>& user_arn) {
  // A row without the key, or with invalid JSON, yields NULL here. NULL = ?1 is not true, so such
  // rows drop out without an error.
  std::string sql = std::string(select_columns) + " WHERE " + json_field("$.vpcId") + " = ?1";
  std::vector<std::string> params{vpc_id};
  add_filters(sql, params, type, user_arn);
  sql += " ORDER BY created_at DESC";
  return run_list(db, sql, params,
                  {"Failed to prepare favorites-by-vpc query: ",
                   "Failed to list favorites by vpc: ", "Failed to read favorite row: "});
}

Result<std::vector<FavoriteRow>> list_by_hosted_zone(sqlite::Db& db, const std::string& zone_id,
                                                     const std::optional<std::string>& user_arn) {
  std::string sql = std::string(select_columns) +
                    " WHERE type IN ('Route53Zone', 'Route53Record') AND " +
                    json_field("$.hostedZoneId") + " = ?1";
  // The zone id takes ?1, so a user filter added below becomes ?2.
  std::vector<std::string> params{zone_id};
  // The type is already limited by the IN list above, hence nullopt in its place.
  add_filters(sql, params, std::nullopt, user_arn);
  sql += " ORDER BY created_at DESC";
  return run_list(db, sql, params,
                  {"Failed to prepare favorites-by-zone query: ",
                   "Failed to list favorites by zone: ", "Failed to read favorite row: "});
}

}  // namespace nebrix::favorites_service
