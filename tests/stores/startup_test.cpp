/*
 * Runs the setup hook twice over one data folder: first where no database exists, then on the same
 * file after its schema version was raised to 2. The second run must fail with the full sentence
 * and leave the state without a database. Both XDG variables have to point into the temp folder
 * before the first hook call, since the paths checked here are built under them.
 */
#include "startup.hpp"

#include <cstdlib>

#include <gtest/gtest.h>

#include "app_config.hpp"
#include "brookvault/kv_store_service.hpp"
#include "test_support.hpp"

namespace nebrix {
namespace {

// The setup hook opens the database in the data folder, or stops with the store's sentence.
TEST(StoreStartup, SetupHookOpensTheDatabaseOrStopsWithItsReason) {
  test::TempDir dir;
  ::setenv("XDG_DATA_HOME", (dir.path() / "data").c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (dir.path() / "config").c_str(), 1);
  auto db_path = dir.path() / "data" / app_config::identifier / "nebrix.db";
  {
    AppState state;
    auto r = startup::setup_hook(state);
    ASSERT_TRUE(r) << r.error();
    ASSERT_NE(state.kv_db.db, nullptr);
    EXPECT_TRUE(std::filesystem::exists(db_path));
    EXPECT_EQ(state.paths.config_dir, dir.path() / "config" / app_config::identifier);
  }
  {
    auto db = sqlite::Db::open(db_path.native(), 5000);
    ASSERT_TRUE(db);
    ASSERT_TRUE((*db)->exec("PRAGMA user_version = 2;"));
  }
  // A new state, so the null check at the end shows what the failed hook left behind.
  AppState state;
  auto r = startup::setup_hook(state);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Failed to initialize kv store database: " + db_path.string() +
                           " has schema version 2 but this build expects 1. It was made by a "
                           "pre-release build: quit the app and delete it (with its -wal and "
                           "-shm files) to start fresh.");
  EXPECT_EQ(state.kv_db.db, nullptr);
  ::unsetenv("XDG_DATA_HOME");
  ::unsetenv("XDG_CONFIG_HOME");
}

}  // namespace
}  // namespace nebrix
