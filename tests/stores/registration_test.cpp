#include <gtest/gtest.h>

#include "dispatcher.hpp"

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

}  // namespace
}  // namespace nebrix
