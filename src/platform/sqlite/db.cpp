#include "platform/sqlite/db.hpp"

#include <utility>

#include <sqlite3.h>

namespace nebrix::sqlite {

void DbDelete::operator()(sqlite3* h) const noexcept { sqlite3_close_v2(h); }
void StmtDelete::operator()(sqlite3_stmt* h) const noexcept { sqlite3_finalize(h); }

namespace {

Error db_error(sqlite3* db, int rc) {
  const char* msg = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
  return Error{rc, msg ? msg : sqlite3_errstr(rc)};
}

}  // namespace

Result<std::unique_ptr<Db>> Db::open(std::string_view path, int busy_timeout_ms) {
  if (path.find('\0') != std::string_view::npos) {
    return std::unexpected(Error{0, "file name contains a NUL character"});
  }
  std::string name(path);
  sqlite3* raw = nullptr;
  int rc = sqlite3_open_v2(
      name.c_str(), &raw,
      SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX, nullptr);
  // The handle exists even on most failures and must be closed.
  auto db = std::make_unique<Db>(raw);
  if (rc != SQLITE_OK) {
    return std::unexpected(db_error(raw, rc));
  }
  sqlite3_extended_result_codes(raw, 1);
  sqlite3_busy_timeout(raw, busy_timeout_ms);
  return db;
}

Result<void> Db::exec(const std::string& sql) {
  char* err = nullptr;
  int rc = sqlite3_exec(handle(), sql.c_str(), nullptr, nullptr, &err);
  if (rc != SQLITE_OK) {
    Error e{sqlite3_extended_errcode(handle()), err ? err : sqlite3_errmsg(handle())};
    sqlite3_free(err);
    return std::unexpected(std::move(e));
  }
  return {};
}

Result<Stmt> Db::prepare(std::string_view sql) {
  sqlite3_stmt* raw = nullptr;
  int rc = sqlite3_prepare_v2(handle(), sql.data(), static_cast<int>(sql.size()), &raw, nullptr);
  if (rc != SQLITE_OK) {
    sqlite3_finalize(raw);
    return std::unexpected(db_error(handle(), rc));
  }
  if (!raw) {
    return std::unexpected(Error{0, "the query text holds no statement"});
  }
  return Stmt(raw);
}

std::int64_t Db::changes() const { return sqlite3_changes64(handle()); }
std::int64_t Db::last_insert_rowid() const { return sqlite3_last_insert_rowid(handle()); }
bool Db::in_transaction() const { return sqlite3_get_autocommit(handle()) == 0; }

void Db::rollback() noexcept {
  if (in_transaction()) {
    sqlite3_exec(handle(), "ROLLBACK", nullptr, nullptr, nullptr);
  }
}

Error Stmt::error_for(int rc) const { return db_error(sqlite3_db_handle(handle_.get()), rc); }

Result<void> Stmt::bind(int index, std::string_view text) {
  // A null pointer would bind SQL NULL; an empty text must stay the empty text.
  const char* data = text.data() ? text.data() : "";
  int rc =
      sqlite3_bind_text64(handle_.get(), index, data, text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
  if (rc != SQLITE_OK) {
    return std::unexpected(error_for(rc));
  }
  return {};
}

Result<void> Stmt::bind(int index, std::int64_t value) {
  int rc = sqlite3_bind_int64(handle_.get(), index, value);
  if (rc != SQLITE_OK) {
    return std::unexpected(error_for(rc));
  }
  return {};
}

Result<void> Stmt::bind(int index, std::optional<std::int64_t> value) {
  return value ? bind(index, *value) : bind_null(index);
}

Result<void> Stmt::bind_null(int index) {
  int rc = sqlite3_bind_null(handle_.get(), index);
  if (rc != SQLITE_OK) {
    return std::unexpected(error_for(rc));
  }
  return {};
}

Result<bool> Stmt::step() {
  int rc = sqlite3_step(handle_.get());
  if (rc == SQLITE_ROW) {
    return true;
  }
  if (rc == SQLITE_DONE) {
    return false;
  }
  return std::unexpected(error_for(rc));
}

Result<std::int64_t> Stmt::run() {
  for (;;) {
    auto more = step();
    if (!more) {
      return std::unexpected(more.error());
    }
    if (!*more) {
      return sqlite3_changes64(sqlite3_db_handle(handle_.get()));
    }
  }
}

void Stmt::reset() {
  sqlite3_reset(handle_.get());
  sqlite3_clear_bindings(handle_.get());
}

ColumnType Stmt::column_type(int index) const {
  switch (sqlite3_column_type(handle_.get(), index)) {
    case SQLITE_INTEGER:
      return ColumnType::integer;
    case SQLITE_FLOAT:
      return ColumnType::real;
    case SQLITE_TEXT:
      return ColumnType::text;
    case SQLITE_BLOB:
      return ColumnType::blob;
    default:
      return ColumnType::null;
  }
}

Error Stmt::type_error(int index) const {
  static constexpr const char* names[] = {"Integer", "Real", "Text", "Blob", "Null"};
  const char* name = sqlite3_column_name(handle_.get(), index);
  return Error{0, std::string("Invalid column type ") +
                      names[static_cast<int>(column_type(index))] +
                      " at index: " + std::to_string(index) + ", name: " + (name ? name : "")};
}

Result<std::string> Stmt::column_text(int index) const {
  if (column_type(index) != ColumnType::text) {
    return std::unexpected(type_error(index));
  }
  const auto* p = sqlite3_column_text(handle_.get(), index);
  int n = sqlite3_column_bytes(handle_.get(), index);
  return std::string(reinterpret_cast<const char*>(p), static_cast<std::size_t>(n));
}

Result<std::optional<std::string>> Stmt::column_optional_text(int index) const {
  if (column_type(index) == ColumnType::null) {
    return std::optional<std::string>{};
  }
  auto v = column_text(index);
  if (!v) {
    return std::unexpected(v.error());
  }
  return std::optional<std::string>{std::move(*v)};
}

Result<std::int64_t> Stmt::column_int64(int index) const {
  if (column_type(index) != ColumnType::integer) {
    return std::unexpected(type_error(index));
  }
  return sqlite3_column_int64(handle_.get(), index);
}

Result<std::optional<std::int64_t>> Stmt::column_optional_int64(int index) const {
  if (column_type(index) == ColumnType::null) {
    return std::optional<std::int64_t>{};
  }
  auto v = column_int64(index);
  if (!v) {
    return std::unexpected(v.error());
  }
  return std::optional<std::int64_t>{*v};
}

Result<Transaction> Transaction::begin(Db& db) {
  auto r = db.exec("BEGIN DEFERRED");
  if (!r) {
    return std::unexpected(r.error());
  }
  return Transaction(db);
}

Transaction::~Transaction() {
  if (db_) {
    db_->rollback();
  }
}

Result<void> Transaction::commit() {
  auto r = db_->exec("COMMIT");
  if (!r) {
    return r;  // the destructor rolls back what is left open
  }
  db_ = nullptr;
  return {};
}

}  // namespace nebrix::sqlite
