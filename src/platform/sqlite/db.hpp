#pragma once
// A thin RAII wrapper over one SQLite connection: open, batches, prepared statements with
// numbered parameters, and deferred transactions that roll back unless committed.
//
// Errors carry SQLite's extended result code and its own message text. Not thread-safe: the
// owner serializes every use of one connection (the connection is opened without SQLite's mutex).
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

struct sqlite3;
struct sqlite3_stmt;

namespace nebrix::sqlite {

struct Error {
  int code = 0;         // SQLite's extended result code; 0 for errors raised by this wrapper
  std::string message;  // the database's own text ("no such table: kv_store")
};

template <class T>
using Result = std::expected<T, Error>;

struct DbDelete {
  void operator()(sqlite3* h) const noexcept;
};
struct StmtDelete {
  void operator()(sqlite3_stmt* h) const noexcept;
};

class Stmt;

class Db {
 public:
  // Opens read-write, creating the file when missing, URI names allowed, without SQLite's own
  // mutex; extended result codes on and the given busy timeout.
  static Result<std::unique_ptr<Db>> open(std::string_view path, int busy_timeout_ms);

  explicit Db(sqlite3* handle) : handle_(handle) {}
  Db(const Db&) = delete;
  Db& operator=(const Db&) = delete;

  // Runs a batch of statements; rows they answer are ignored.
  Result<void> exec(const std::string& sql);
  // Prepares one statement (the text must be one statement).
  Result<Stmt> prepare(std::string_view sql);

  std::int64_t changes() const;
  std::int64_t last_insert_rowid() const;
  bool in_transaction() const;  // false in autocommit mode
  // Rolls back an open transaction, if any. For failure paths: its own failure is not reported
  // (SQLite then rolls back when the connection closes).
  void rollback() noexcept;
  sqlite3* handle() const { return handle_.get(); }

 private:
  std::unique_ptr<sqlite3, DbDelete> handle_;
};

// The SQLite storage class of one column value.
enum class ColumnType : std::uint8_t { integer, real, text, blob, null };

class Stmt {
 public:
  explicit Stmt(sqlite3_stmt* handle) : handle_(handle) {}

  // Parameters are numbered from 1 (?1, ?2, ...).
  Result<void> bind(int index, std::string_view text);
  Result<void> bind(int index, std::int64_t value);
  Result<void> bind(int index, std::optional<std::int64_t> value);  // nullopt binds NULL
  Result<void> bind_null(int index);

  // One step: true when a row is ready, false when the statement is done.
  Result<bool> step();
  // Steps to the end, ignoring rows; answers the rows the statement changed.
  Result<std::int64_t> run();
  // Makes the statement ready to run again; bindings are cleared.
  void reset();

  // Columns of the current row, numbered from 0. A value stored under another type fails with
  // "Invalid column type <Type> at index: <i>, name: <name>".
  ColumnType column_type(int index) const;
  Result<std::string> column_text(int index) const;
  Result<std::optional<std::string>> column_optional_text(int index) const;
  Result<std::int64_t> column_int64(int index) const;
  Result<std::optional<std::int64_t>> column_optional_int64(int index) const;

 private:
  Error error_for(int rc) const;
  Error type_error(int index) const;
  std::unique_ptr<sqlite3_stmt, StmtDelete> handle_;
};

// A deferred transaction: rolled back when dropped unless `commit` succeeded.
class Transaction {
 public:
  static Result<Transaction> begin(Db& db);
  Transaction(Transaction&& other) noexcept : db_(other.db_) { other.db_ = nullptr; }
  Transaction& operator=(Transaction&&) = delete;
  ~Transaction();

  Result<void> commit();

 private:
  explicit Transaction(Db& db) : db_(&db) {}
  Db* db_;  // null once committed or moved from
};

}  // namespace nebrix::sqlite
