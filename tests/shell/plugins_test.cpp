#include "platform/shell/plugins.hpp"

#include <gtest/gtest.h>

namespace nebrix::shell::plugins {
namespace {

TEST(PermissionSet, GrantsOnlyTheListedCalls) {
  struct Case {
    const char* plugin;
    const char* call;
    bool ok;
  };
  for (const auto& c :
       {Case{"log", "log", true}, Case{"fs", "read_text_file", true}, Case{"fs", "remove", true},
        Case{"fs", "mkdir", false}, Case{"http", "fetch", true}, Case{"http", "fetch_send", true},
        Case{"opener", "open_url", true}, Case{"opener", "open_path", false},
        Case{"process", "restart", true}, Case{"updater", "download_and_install", true},
        Case{"dialog", "save", true}, Case{"window", "set_title", true},
        Case{"window", "close", false}, Case{"window", "set_size", false},
        Case{"shell", "execute", false}, Case{"", "", false}, Case{"LOG", "log", false}}) {
    SCOPED_TRACE(std::string(c.plugin) + "|" + c.call);
    EXPECT_EQ(allowed(c.plugin, c.call), c.ok);
  }
}

TEST(PluginRegistry, ChecksThePermissionSetBeforeAnyHandlerRuns) {
  Registry registry;
  int ran = 0;
  registry.add("fs", "mkdir", [&](const PluginCall&) -> CommandResult {
    ++ran;
    return Reply{Json(true)};
  });
  auto refused = registry.invoke("fs", "mkdir", Json::object());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(),
            "plugin:fs|mkdir not allowed: the permission set of this window does not grant it");
  EXPECT_EQ(ran, 0);
  auto missing = registry.invoke("event", "listen", Json::object());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "plugin:event|listen is not available in this build");
}

}  // namespace
}  // namespace nebrix::shell::plugins
