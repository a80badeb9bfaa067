#pragma once
// A thin RAII wrapper over one SQLite connection.
struct sqlite3;

namespace nebrix::sqlite {

class Db {
 public:
  Db() = default;
  explicit Db(sqlite3* handle) : handle_(handle) {}
  ~Db();
  Db(const Db&) = delete;
  Db& operator=(const Db&) = delete;

  sqlite3* handle() const { return handle_; }

 private:
  sqlite3* handle_ = nullptr;
};

}  // namespace nebrix::sqlite
