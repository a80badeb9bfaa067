/*
 * Defines the guard that gives one command at a time the shared connection, and the option records
 * that the commands decode from the page. lock_conn is the way in: it returns a ConnGuard only for
 * an open connection that is not poisoned, and the guard's destructor cleans up after an exception
 * before the mutex is released. Each record pairs its members with JSON keys in json_fields and
 * has a json_name of its own.
 */
#pragma once
// IPC surface of the key-value entries and history runs, and the one lock every store command
// takes on the shared connection.
#include <exception>
#include <expected>
#include <mutex>
#include <string>

#include "brookvault/kv_store_service.hpp"
#include "command_table.hpp"

namespace nebrix::kv_store_commands {

// The locked connection. Dropping it releases the mutex. When an exception leaves the holder's
// scope, a transaction it left open is rolled back, so the next command finds the connection at
// rest; only a connection that stays inside a transaction after that poisons the state.
class ConnGuard {
 public:
  // Blocks until the current holder is done. The number of exceptions in flight is recorded so
  // that the destructor can tell a new one from those already under way.
  explicit ConnGuard(kv_store_service::KvDb& state)
      : state_(&state), lock_(state.mu), exceptions_(std::uncaught_exceptions()) {}
  // Needed to return the guard inside std::expected. The recorded count moves along, so the new
  // guard compares against the moment of locking and not of the move.
  ConnGuard(ConnGuard&& other) noexcept
      : state_(other.state_), lock_(std::move(other.lock_)), exceptions_(other.exceptions_) {
    // Without this the destructor of the moved-from guard could roll back a connection it no
    // longer has locked.
    other.state_ = nullptr;
  }
  // Assigning over a live guard would drop its lock without the cleanup in the destructor.
  ConnGuard& operator=(ConnGuard&&) = delete;
  ~ConnGuard() {
    // Greater-than, not merely non-zero: a guard created while another exception is unwinding
    // starts at 1 and, if all goes well, ends at 1, so nothing is rolled back; 2 means its own
    // scope failed. An error returned through std::expected does not raise the count. The body
    // runs before lock_ is destroyed, so the rollback still happens under the mutex.
    if (state_ && std::uncaught_exceptions() > exceptions_ && state_->db) {
      state_->db->rollback();
      // The rollback did not end the transaction, so the next command would run inside it. From
      // here on lock_conn refuses the connection.
      if (state_->db->in_transaction()) {
        state_->poisoned = true;
      }
    }
  }

  // The reference is for use only while the guard lives. Calling this on a moved-from guard
  // dereferences null.
  sqlite::Db& db() const { return *state_->db; }

 private:
  kv_store_service::KvDb* state_;
  // Declared after state_, so it is destroyed first among the two; both follow the destructor
  // body.
  std::unique_lock<std::mutex> lock_;
  int exceptions_;
};

// Waits for the connection. A poisoned state answers "Failed to acquire kv store lock: poisoned
// lock: another task failed inside" and releases the mutex again.
std::expected<ConnGuard, std::string> lock_conn(kv_store_service::KvDb& state);

// Option records, as the page sends them in `options` (also as arrays in this field order).
struct KvSetOptions {
  // Spelled with an underscore because `namespace` is a C++ keyword; the JSON key is "namespace".
  std::string name_space;
  std::string key;
  std::optional<std::string> account_id;
  std::optional<std::string> region;
  std::string value;
  // kv_set stores version 1 when this is absent.
  std::optional<std::int64_t> value_version;
  // Handed to the service as it is, so an absent expiry stays distinct from 0.
  std::optional<std::int64_t> expires_at;

  static constexpr std::string_view json_name = "KvSetOptions";
  // The order of these entries is part of the interface, since options may also arrive as an
  // array: moving one would assign values to the wrong members.
  static constexpr auto json_fields =
      std::make_tuple(json_io::field("namespace", &KvSetOptions::name_space),
                      json_io::field("key", &KvSetOptions::key),
                      json_io::field("account_id", &KvSetOptions::account_id),
                      json_io::field("region", &KvSetOptions::region),
                      json_io::field("value", &KvSetOptions::value),
                      json_io::field("value_version", &KvSetOptions::value_version),
                      json_io::field("expires_at", &KvSetOptions::expires_at));
};

// KvGetOptions and KvDeleteOptions share this shape.
struct KvScopeOptions {
  std::string name_space;
  std::string key;
  std::optional<std::string> account_id;
  std::optional<std::string> region;

  static constexpr std::string_view json_name = "KvGetOptions";
  static constexpr auto json_fields =
      std::make_tuple(json_io::field("namespace", &KvScopeOptions::name_space),
                      json_io::field("key", &KvScopeOptions::key),
                      json_io::field("account_id", &KvScopeOptions::account_id),
                      json_io::field("region", &KvScopeOptions::region));
};
using KvGetOptions = KvScopeOptions;
// Inherits members and json_fields, as pointers to base members also work on the derived type, and
// hides only json_name. It has to be a type of its own because an alias could not carry a
// different name.
struct KvDeleteOptions : KvScopeOptions {
  static constexpr std::string_view json_name = "KvDeleteOptions";
};

// Has no key, since it lists a whole namespace, optionally narrowed by account and region.
struct KvListOptions {
  std::string name_space;
  std::optional<std::string> account_id;
  std::optional<std::string> region;

  static constexpr std::string_view json_name = "KvListOptions";
  static constexpr auto json_fields =
      std::make_tuple(json_io::field("namespace", &KvListOptions::name_space),
                      json_io::field("account_id", &KvListOptions::account_id),
                      json_io::field("region", &KvListOptions::region));
};

// Offers no account or region, so a caller cannot limit the clearing to one of them.
struct KvClearNamespaceOptions {
  std::string name_space;

  static constexpr std::string_view json_name = "KvClearNamespaceOptions";
  static constexpr auto json_fields =
      std::make_tuple(json_io::field("namespace", &KvClearNamespaceOptions::name_space));
};

struct KvAppendOptions {
  std::string name_space;
  std::string key;
  std::optional<std::string> account_id;
  std::optional<std::string> region;
  // Not part of the scope: scope_of leaves it out, and kv_append passes it separately, as "" when
  // absent.
  std::optional<std::string> user_arn;
  std::string value;
  std::optional<std::int64_t> value_version;

  static constexpr std::string_view json_name = "KvAppendOptions";
  static constexpr auto json_fields =
      std::make_tuple(json_io::field("namespace", &KvAppendOptions::name_space),
                      json_io::field("key", &KvAppendOptions::key),
                      json_io::field("account_id", &KvAppendOptions::account_id),
                      json_io::field("region", &KvAppendOptions::region),
                      json_io::field("user_arn", &KvAppendOptions::user_arn),
                      json_io::field("value", &KvAppendOptions::value),
                      json_io::field("value_version", &KvAppendOptions::value_version));
};

struct KvHistoryListOptions {
  std::string name_space;
  std::string key;
  std::optional<std::string> account_id;
  std::optional<std::string> region;
  // Reaches the service still optional, so this layer sets no default limit.
  std::optional<std::int64_t> limit;

  static constexpr std::string_view json_name = "KvHistoryListOptions";
  static constexpr auto json_fields =
      std::make_tuple(json_io::field("namespace", &KvHistoryListOptions::name_space),
                      json_io::field("key", &KvHistoryListOptions::key),
                      json_io::field("account_id", &KvHistoryListOptions::account_id),
                      json_io::field("region", &KvHistoryListOptions::region),
                      json_io::field("limit", &KvHistoryListOptions::limit));
};

struct KvHistoryRangeOptions {
  std::string name_space;
  std::string key;
  std::optional<std::string> account_id;
  std::optional<std::string> region;
  // Both bounds are plain numbers, so unlike `limit` they cannot express "not given"; 0 is an
  // ordinary value.
  std::int64_t from = 0;
  std::int64_t to = 0;
  std::optional<std::int64_t> limit;

  static constexpr std::string_view json_name = "KvHistoryRangeOptions";
  static constexpr auto json_fields =
      std::make_tuple(json_io::field("namespace", &KvHistoryRangeOptions::name_space),
                      json_io::field("key", &KvHistoryRangeOptions::key),
                      json_io::field("account_id", &KvHistoryRangeOptions::account_id),
                      json_io::field("region", &KvHistoryRangeOptions::region),
                      json_io::field("from", &KvHistoryRangeOptions::from),
                      json_io::field("to", &KvHistoryRangeOptions::to),
                      json_io::field("limit", &KvHistoryRangeOptions::limit));
};

struct KvHistoryClearOptions {
  std::string name_space;
  std::string key;
  std::optional<std::string> account_id;
  std::optional<std::string> region;
  // Stays optional up to the service, so an absent bound is not confused with 0.
  std::optional<std::int64_t> before;

  static constexpr std::string_view json_name = "KvHistoryClearOptions";
  static constexpr auto json_fields =
      std::make_tuple(json_io::field("namespace", &KvHistoryClearOptions::name_space),
                      json_io::field("key", &KvHistoryClearOptions::key),
                      json_io::field("account_id", &KvHistoryClearOptions::account_id),
                      json_io::field("region", &KvHistoryClearOptions::region),
                      json_io::field("before", &KvHistoryClearOptions::before));
};

struct KvHistoryDeleteOptions {
  std::string name_space;
  std::string key;
  std::optional<std::string> account_id;
  std::optional<std::string> region;
  // Sent together with the full scope, so the service receives both the id and the key it should
  // belong to.
  std::int64_t id = 0;

  static constexpr std::string_view json_name = "KvHistoryDeleteOptions";
  static constexpr auto json_fields =
      std::make_tuple(json_io::field("namespace", &KvHistoryDeleteOptions::name_space),
                      json_io::field("key", &KvHistoryDeleteOptions::key),
                      json_io::field("account_id", &KvHistoryDeleteOptions::account_id),
                      json_io::field("region", &KvHistoryDeleteOptions::region),
                      json_io::field("id", &KvHistoryDeleteOptions::id));
};

struct KvHistorySetMetaOptions {
  std::string name_space;
  std::string key;
  std::optional<std::string> account_id;
  std::optional<std::string> region;
  std::int64_t id = 0;
  // Neither label nor pinned is optional, so the record cannot say "leave this one unchanged"; a
  // page that changes one should send the current value of the other too.
  std::string label;
  bool pinned = false;

  static constexpr std::string_view json_name = "KvHistorySetMetaOptions";
  static constexpr auto json_fields =
      std::make_tuple(json_io::field("namespace", &KvHistorySetMetaOptions::name_space),
                      json_io::field("key", &KvHistorySetMetaOptions::key),
                      json_io::field("account_id", &KvHistorySetMetaOptions::account_id),
                      json_io::field("region", &KvHistorySetMetaOptions::region),
                      json_io::field("id", &KvHistorySetMetaOptions::id),
                      json_io::field("label", &KvHistorySetMetaOptions::label),
                      json_io::field("pinned", &KvHistorySetMetaOptions::pinned));
};

// kv_set, kv_get, kv_delete, kv_list, kv_clear_namespace, kv_append, kv_history_list,
// kv_history_range, kv_history_clear, kv_history_delete, kv_history_set_meta (all async).
void register_commands(CommandTable& table);

}  // namespace nebrix::kv_store_commands
