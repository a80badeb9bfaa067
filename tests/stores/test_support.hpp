#pragma once
// Shared helpers of the stores' tests: a temp folder per test and a way to call commands.
#include <atomic>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>
#include <unistd.h>

#include "app_state.hpp"
#include "command_table.hpp"

namespace nebrix::test {

// A fresh folder under the system temp dir, removed with its contents afterwards.
class TempDir {
 public:
  TempDir() {
    static std::atomic<int> n{0};
    path_ = std::filesystem::temp_directory_path() /
            ("nebrix-stores-" + std::to_string(::getpid()) + "-" + std::to_string(n++));
    std::filesystem::remove_all(path_);
    std::filesystem::create_directories(path_);
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ec);
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Runs one command's body inline, as the dispatcher would on its thread.
inline CommandResult invoke(const CommandTable& table, AppState& state, std::string_view name,
                            const Json& args) {
  static const Headers no_headers;
  const Command* c = table.find(name);
  EXPECT_NE(c, nullptr) << name;
  if (!c) {
    return std::unexpected(std::string("no command"));
  }
  Call call{name, args, nullptr, no_headers, state, nullptr};
  return c->handler(call);
}

// The JSON answer of a command that must succeed.
inline Json ok(const CommandResult& r) {
  EXPECT_TRUE(r.has_value()) << (r ? "" : r.error());
  if (!r) {
    return Json();
  }
  return std::get<Json>(*r);
}

inline std::string err(const CommandResult& r) {
  EXPECT_FALSE(r.has_value());
  return r ? std::string() : r.error();
}

}  // namespace nebrix::test
