/*
 * Checks the command table for the expected names and kinds, then pushes store requests through a
 * dispatcher backed by eight threads and a single database. The concurrent test ties each request
 * to its own promise, waits for the answers, and only then lists the history to compare it with
 * the ids handed out.
 */
#include <future>
#include <set>

#include <gtest/gtest.h>

#include "app_state.hpp"
#include "brookvault/kv_store_service.hpp"
#include "dispatcher.hpp"
#include "test_support.hpp"

namespace nebrix {
namespace {

// The command road knows every store command under its exact name and kind.
TEST(StoreCommands, AllAreRegisteredWithTheDispatcher) {
  CommandTable table;
  register_all(table);
  for (const char* name : {"kv_set",
                           "kv_get",
                           "kv_delete",
                           "kv_list",
                           "kv_clear_namespace",
                           "kv_append",
                           "kv_history_list",
                           "kv_history_range",
                           "kv_history_clear",
                           "kv_history_delete",
                           "kv_history_set_meta",
                           "fav_upsert",
                           "fav_upsert_many",
                           "fav_set_note",
                           "fav_delete",
                           "fav_delete_many",
                           "fav_get_by_id",
                           "fav_exists",
                           "fav_list",
                           "fav_list_by_vpc",
                           "fav_list_by_zone"}) {
    const Command* c = table.find(name);
    ASSERT_NE(c, nullptr) << name;
    EXPECT_EQ(c->kind, CommandKind::async) << name;
  }
  for (const char* name :
       {"secure_encrypt", "secure_decrypt", "secure_store_status", "generate_encryption_key",
        "encrypt_text", "decrypt_text", "verify_encryption_key"}) {
    const Command* c = table.find(name);
    ASSERT_NE(c, nullptr) << name;
    EXPECT_EQ(c->kind, CommandKind::sync) << name;
  }
}

// Store commands arriving on many pool threads at once are serialized by the one connection lock.
TEST(StoreCommands, ConcurrentCallsThroughTheDispatcherAreSerialized) {
  test::TempDir dir;
  AppState state;
  auto db = kv_store_service::init_kv_store(dir.path() / "nebrix.db");
  ASSERT_TRUE(db) << db.error();
  // The connection has to be in the state before the first dispatch, because the commands reach
  // the database through it.
  state.kv_db.db = std::move(*db);
  runtime::Pool pool(8);
  Dispatcher dispatcher(state, pool);

  constexpr int n = 200;
  // Sized once and never grown, so the references held by the callbacks stay valid while pool
  // threads fill their own slots.
  std::vector<std::promise<CommandResult>> answers(n);
  for (int i = 0; i < n; ++i) {
    IpcRequest request;
    // Even numbers set and odd numbers append, all on the same key: 100 of each.
    request.name = i % 2 ? "kv_append" : "kv_set";
    request.args = {{"options", {{"namespace", "ns"}, {"key", "k"}, {"value", std::to_string(i)}}}};
    ASSERT_TRUE(dispatcher.dispatch(std::move(request), [&answers, i](CommandResult r) {
      answers[i].set_value(std::move(r));
    }));
  }
  // A set drops duplicates, so a repeated id would show up as a size below 100.
  std::set<std::int64_t> ids;
  for (int i = 0; i < n; ++i) {
    auto r = answers[i].get_future().get();
    ASSERT_TRUE(r) << r.error();
    if (i % 2) {
      ids.insert(std::get<Json>(*r).get<std::int64_t>());
    }
  }
  ASSERT_EQ(ids.size(), n / 2u);
  // 100 distinct integers whose ends lie 99 apart must be consecutive, for example 1 to 100.
  EXPECT_EQ(*ids.rbegin() - *ids.begin(), n / 2 - 1);  // no gaps, no repeats

  std::promise<CommandResult> listed;
  IpcRequest list;
  list.name = "kv_history_list";
  // With limit -1 the listing must return all 100 appended rows.
  list.args = {{"options", {{"namespace", "ns"}, {"key", "k"}, {"limit", -1}}}};
  dispatcher.dispatch(std::move(list), [&](CommandResult r) { listed.set_value(std::move(r)); });
  auto r = listed.get_future().get();
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(std::get<Json>(*r).size(), n / 2u);
}

}  // namespace
}  // namespace nebrix
