/*
 * Connects the page's key-value commands to the store service. Each handler follows one path:
 * decode `options`, take the connection lock, run a single service call, and turn its result into
 * a reply. The lock is held until the handler returns, so commands on the same connection run one
 * after another even though they are registered as async.
 */
#include "brookvault/kv_store_commands.hpp"

#include "app_state.hpp"
#include "args.hpp"

namespace nebrix::kv_store_commands {

// The guard is built first, so `poisoned` and `db` are read under the mutex. An error return
// destroys the guard and thereby frees the mutex.
std::expected<ConnGuard, std::string> lock_conn(kv_store_service::KvDb& state) {
  ConnGuard guard(state);
  if (state.poisoned) {
    return std::unexpected(
        std::string("Failed to acquire kv store lock: poisoned lock: another task failed inside"));
  }
  // ConnGuard::db() dereferences this pointer unchecked, so an unopened database has to be turned
  // away here.
  if (!state.db) {
    return std::unexpected(
        std::string("Failed to acquire kv store lock: the database is not open"));
  }
  return guard;
}

namespace {

namespace svc = kv_store_service;

// An absent account or region becomes "", so leaving one out and sending "" address the same
// entry.
template <class O>
svc::Scope scope_of(const O& o) {
  return {o.name_space, o.key, o.account_id.value_or(""), o.region.value_or("")};
}

// Reads `options`, locks the connection and runs one service call.
template <class Options, class Body>
Handler store_command(Body body) {
  // Options are decoded before locking, so malformed input never waits for the mutex. `conn`
  // outlives the body, which keeps the lock until the reply is built.
  return [body](const Call& call) -> CommandResult {
    NEBRIX_TRY(options, args::required<Options>(call, "options"));
    NEBRIX_TRY(conn, lock_conn(call.state.kv_db));
    return body(conn.db(), options);
  };
}

template <class T>
CommandResult answer(const svc::Result<T>& r) {
  if (!r) {
    return std::unexpected(r.error());
  }
  // The branch has to be `if constexpr`: for a void result, `*r` gives no value to pass to reply,
  // so the other branch would not compile.
  if constexpr (std::is_void_v<T>) {
    return reply_null();
  } else {
    return reply(*r);
  }
}

}  // namespace

void register_commands(CommandTable& table) {
  table.add("kv_set", CommandKind::async,
            store_command<KvSetOptions>([](sqlite::Db& db, const KvSetOptions& o) {
              return answer(
                  svc::set(db, scope_of(o), o.value, o.value_version.value_or(1), o.expires_at));
            }));
  table.add("kv_get", CommandKind::async,
            store_command<KvGetOptions>([](sqlite::Db& db, const KvGetOptions& o) {
              return answer(svc::get(db, scope_of(o)));
            }));
  table.add("kv_delete", CommandKind::async,
            store_command<KvDeleteOptions>([](sqlite::Db& db, const KvDeleteOptions& o) {
              return answer(svc::remove(db, scope_of(o)));
            }));
  table.add("kv_list", CommandKind::async,
            store_command<KvListOptions>([](sqlite::Db& db, const KvListOptions& o) {
              // Passes the optionals on unchanged instead of using scope_of, so the service can
              // tell an absent account or region from an empty one.
              return answer(svc::list_namespace(db, o.name_space, o.account_id, o.region));
            }));
  table.add(
      "kv_clear_namespace", CommandKind::async,
      store_command<KvClearNamespaceOptions>([](sqlite::Db& db, const KvClearNamespaceOptions& o) {
        return answer(svc::clear_namespace(db, o.name_space));
      }));
  table.add("kv_append", CommandKind::async,
            store_command<KvAppendOptions>([](sqlite::Db& db, const KvAppendOptions& o) {
              // Without a user_arn the entry is stored under "", and without a version under 1,
              // the same default as in kv_set.
              return answer(svc::append(db, scope_of(o), o.user_arn.value_or(""), o.value,
                                        o.value_version.value_or(1)));
            }));
  table.add("kv_history_list", CommandKind::async,
            store_command<KvHistoryListOptions>([](sqlite::Db& db, const KvHistoryListOptions& o) {
              return answer(svc::history_list(db, scope_of(o), o.limit));
            }));
  table.add(
      "kv_history_range", CommandKind::async,
      store_command<KvHistoryRangeOptions>([](sqlite::Db& db, const KvHistoryRangeOptions& o) {
        return answer(svc::history_range(db, scope_of(o), o.from, o.to, o.limit));
      }));
  table.add(
      "kv_history_clear", CommandKind::async,
      store_command<KvHistoryClearOptions>([](sqlite::Db& db, const KvHistoryClearOptions& o) {
        return answer(svc::history_clear(db, scope_of(o), o.before));
      }));
  table.add(
      "kv_history_delete", CommandKind::async,
      store_command<KvHistoryDeleteOptions>([](sqlite::Db& db, const KvHistoryDeleteOptions& o) {
        return answer(svc::history_delete(db, scope_of(o), o.id));
      }));
  table.add(
      "kv_history_set_meta", CommandKind::async,
      store_command<KvHistorySetMetaOptions>([](sqlite::Db& db, const KvHistorySetMetaOptions& o) {
        return answer(svc::history_set_meta(db, scope_of(o), o.id, o.label, o.pinned));
      }));
}

}  // namespace nebrix::kv_store_commands
