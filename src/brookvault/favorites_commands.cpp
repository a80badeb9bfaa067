/*
 * Connects IPC command names to the favourites service. A call goes through one shared wrapper
 * that parses its options, takes the connection lock, runs a short body and turns the service
 * result into a reply or an error. Rows sent by callers are first completed by to_row, so absent
 * optional fields have their defaults before they reach SQL. No state is held here between calls.
 */
#include "brookvault/favorites_commands.hpp"

#include <type_traits>

#include "app_state.hpp"
#include "args.hpp"
#include "brookvault/kv_store_commands.hpp"

namespace nebrix::favorites_commands {

namespace {

namespace svc = favorites_service;

// Options has to be named at the call, while Body is deduced from the lambda. The handler captures
// the body by value because it is used long after this function has returned.
template <class Options, class Body>
Handler store_command(Body body) {
  return [body](const Call& call) -> CommandResult {
    NEBRIX_TRY(options, args::required<Options>(call, "options"));
    // Parsing comes first, so decoding a large batch doesn't hold up other users of the
    // connection. conn stays in scope until the body returns, which keeps a whole multi-row
    // transaction under one lock.
    NEBRIX_TRY(conn, kv_store_commands::lock_conn(call.state.kv_db));
    return body(conn.db(), options);
  };
}

// Only a failed service call becomes an error. A false or an empty optional is still a success, so
// an unknown id gives a normal reply.
template <class T>
CommandResult answer(const svc::Result<T>& r) {
  if (!r) {
    return std::unexpected(r.error());
  }
  // if constexpr discards the other branch for Result<void>, where there is no value to hand to
  // reply.
  if constexpr (std::is_void_v<T>) {
    return reply_null();
  } else {
    return reply(*r);
  }
}

}  // namespace

svc::FavoriteRow to_row(const FavUpsertOptions& o) {
  svc::FavoriteRow r;
  r.id = o.id;
  r.user_arn = o.user_arn;
  r.account_id = o.account_id;
  r.region = o.region.value_or("");
  r.type = o.type;
  r.resource_id = o.resource_id;
  r.name = o.name.value_or("");
  r.created_at = o.created_at;
  r.updated_at = o.updated_at;
  // The options carry neither note nor labels. These defaults matter only on a first insert,
  // because the conflict clause of the upsert leaves both columns as stored.
  r.note = "";
  r.labels = "[]";
  r.data_version = o.data_version.value_or(1);
  r.data = o.data;
  return r;
}

void register_commands(CommandTable& table) {
  table.add("fav_upsert", CommandKind::async,
            store_command<FavUpsertOptions>([](sqlite::Db& db, const FavUpsertOptions& o) {
              return answer(svc::upsert(db, to_row(o)));
            }));
  table.add("fav_upsert_many", CommandKind::async,
            store_command<FavUpsertManyOptions>([](sqlite::Db& db, const FavUpsertManyOptions& o) {
              // Order is kept: if an id occurs twice in a batch, the later entry overwrites the
              // earlier one, except for created_at.
              std::vector<svc::FavoriteRow> rows;
              rows.reserve(o.rows.size());
              for (const auto& r : o.rows) {
                rows.push_back(to_row(r));
              }
              return answer(svc::upsert_many(db, rows));
            }));
  table.add("fav_set_note", CommandKind::async,
            store_command<FavSetNoteOptions>([](sqlite::Db& db, const FavSetNoteOptions& o) {
              return answer(svc::set_note(db, o.id, o.note, o.labels));
            }));
  table.add("fav_delete", CommandKind::async,
            store_command<FavIdOptions>([](sqlite::Db& db, const FavIdOptions& o) {
              return answer(svc::remove(db, o.id));
            }));
  table.add("fav_delete_many", CommandKind::async,
            store_command<FavDeleteManyOptions>([](sqlite::Db& db, const FavDeleteManyOptions& o) {
              return answer(svc::delete_many(db, o.ids));
            }));
  table.add("fav_get_by_id", CommandKind::async,
            store_command<FavIdOptions>([](sqlite::Db& db, const FavIdOptions& o) {
              return answer(svc::get_by_id(db, o.id));
            }));
  table.add("fav_exists", CommandKind::async,
            store_command<FavIdOptions>([](sqlite::Db& db, const FavIdOptions& o) {
              return answer(svc::exists(db, o.id));
            }));
  table.add("fav_list", CommandKind::async,
            store_command<FavListOptions>([](sqlite::Db& db, const FavListOptions& o) {
              return answer(svc::list(db, o.type, o.user_arn));
            }));
  table.add("fav_list_by_vpc", CommandKind::async,
            store_command<FavListByVpcOptions>([](sqlite::Db& db, const FavListByVpcOptions& o) {
              return answer(svc::list_by_vpc(db, o.vpc_id, o.type, o.user_arn));
            }));
  table.add("fav_list_by_zone", CommandKind::async,
            store_command<FavListByZoneOptions>([](sqlite::Db& db, const FavListByZoneOptions& o) {
              return answer(svc::list_by_hosted_zone(db, o.hosted_zone_id, o.user_arn));
            }));
}

}  // namespace nebrix::favorites_commands
