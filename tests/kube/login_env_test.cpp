/*
 * Runs the login-shell environment import against small scripts that stand in for the user's
 * shell, and checks its one report line together with what lands in the process environment. Each
 * test writes a script, which also becomes $SHELL, calls the import with a time limit, then reads
 * variables back through `env_or`. The environment belongs to the whole process, so the fixture
 * clears the variables under test before each case. The last tests cover the helpers that put tool
 * folders on PATH and compare PATH entries.
 */
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "brookvault/k8s_client.hpp"

namespace nebrix::k8s_client {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A temp folder holding fake login shells; removed with the test.
class LoginEnv : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test name together keep test processes that run side by side, and
    // tests within one process, out of each other's folders.
    dir_ = fs::temp_directory_path() /
           ("kube-env-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir_);
    // A value inherited from the developer's machine or left by an earlier test would count as
    // already set, and the import would skip it.
    for (const char* name :
         {"AWS_PROFILE", "AWS_REGION", "KUBECONFIG", "HTTPS_PROXY", "SSL_CERT_DIR", "NO_PROXY"}) {
      ::unsetenv(name);
    }
  }
  void TearDown() override { fs::remove_all(dir_); }

  // A shell script named `name` whose body is `body`; returns its path and makes it $SHELL.
  std::string shell(const std::string& name, const std::string& body) {
    auto p = dir_ / name;
    // The unnamed stream closes at the end of this statement, so the script is complete and no
    // longer open for writing when it is run.
    std::ofstream(p) << "#!/bin/sh\n" << body << "\n";
    fs::permissions(p, fs::perms::owner_all);
    ::setenv("SHELL", p.c_str(), 1);
    return p.string();
  }

  fs::path dir_;
};

// Keeps unset apart from empty: an empty variable comes back as "", and the fallback appears only
// when the variable does not exist.
std::string env_or(const char* name, const char* fallback) {
  const char* v = std::getenv(name);
  return v ? v : fallback;
}

TEST_F(LoginEnv, ImportsMissingVariablesAndMergesPath) {
  ::setenv("AWS_PROFILE", "default", 1);
  ::setenv("KUBECONFIG", "", 1);
  ::setenv("PATH", "/usr/bin:/bin", 1);
  // NUL-ended entries, a value with '=' and a newline, a piece without '=', a later duplicate.
  auto sh = shell("zsh", R"(test "$1 $2 $3" = "-l -c env -0" || exit 3
printf 'PATH=/usr/bin:/opt/homebrew/bin:/usr/bin/\0AWS_PROFILE=prod\0KUBECONFIG=/k\0'
printf 'AWS_REGION=eu-west-1\0junk\0\0HTTPS_PROXY=http://p:1/?a=b\nc\0AWS_REGION=us-east-2\0'
printf 'UNLISTED=x\0')");
  // The script exits with 3 unless it is called as `-l`, `-c`, `env -0`, so a change in how the
  // shell is invoked fails here too.
  auto lines = import_login_shell_env_uncached(60s);
  ASSERT_EQ(lines.size(), 1u);
  // Only /opt/homebrew/bin is new: /usr/bin is already on PATH and /usr/bin/ is the same entry,
  // hence +1. AWS_PROFILE and KUBECONFIG are not named because both were already set.
  EXPECT_EQ(lines[0],
            "Imported from login shell '" + sh + "': PATH (+1 dir(s)), AWS_REGION, HTTPS_PROXY");
  EXPECT_EQ(env_or("PATH", "?"), "/usr/bin:/bin:/opt/homebrew/bin");
  EXPECT_EQ(env_or("AWS_PROFILE", "?"), "default");
  // An empty value counts as set, so the shell's /k does not replace it.
  EXPECT_EQ(env_or("KUBECONFIG", "?"), "");
  // Of two entries with the same name, the later one wins.
  EXPECT_EQ(env_or("AWS_REGION", "?"), "us-east-2");
  EXPECT_EQ(env_or("HTTPS_PROXY", "?"), "http://p:1/?a=b\nc");
  EXPECT_EQ(env_or("UNLISTED", "?"), "?");
}

TEST_F(LoginEnv, ReportsEachOutcomeWithoutTouchingTheEnvironment) {
  ::setenv("PATH", "/usr/bin:/bin", 1);
  ::setenv("AWS_PROFILE", "default", 1);
  struct Case {
    const char* body;
    const char* want_after_shell;
  };
  // The first case prints a variable and then fails, so its output must be dropped. In the last,
  // /bin/ equals the /bin entry already on PATH and AWS_PROFILE is already set, which leaves
  // nothing to import.
  for (const auto& c : {
           Case{"printf 'AWS_REGION=x\\0'; exit 1",
                "' exited with exit status: 1 - keeping current environment"},
           Case{"kill -TERM $$",
                "' exited with signal: 15 (SIGTERM) - keeping current environment"},
           Case{"exit 0", "' returned no environment"},
           Case{"printf 'PATH=/bin/\\0AWS_PROFILE=prod\\0'",
                "' environment read; nothing new to import"},
       }) {
    SCOPED_TRACE(c.body);
    auto sh = shell("bash", c.body);
    auto lines = import_login_shell_env_uncached(60s);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "Login shell '" + sh + c.want_after_shell);
    EXPECT_EQ(env_or("AWS_REGION", "unset"), "unset");
    EXPECT_EQ(env_or("PATH", "?"), "/usr/bin:/bin");
  }
}

TEST_F(LoginEnv, AShellThatCannotStartIsNamedWithTheSystemsReason) {
  ::setenv("SHELL", (dir_ / "missing-shell").c_str(), 1);
  auto lines = import_login_shell_env_uncached(60s);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], "Could not run login shell '" + (dir_ / "missing-shell").string() +
                          "': No such file or directory");
}

TEST_F(LoginEnv, UnsetShellFallsBackToZsh) {
  ::unsetenv("SHELL");
  auto lines = import_login_shell_env_uncached(60s);
  ASSERT_EQ(lines.size(), 1u);
  // The machine may or may not have /bin/zsh, so any of the report wordings passes as long as it
  // names that path.
  EXPECT_TRUE(lines[0].find("login shell '/bin/zsh'") != std::string::npos ||
              lines[0].find("Login shell '/bin/zsh'") != std::string::npos)
      << lines[0];
}

TEST_F(LoginEnv, AHangingShellIsKilledWithItsChildrenAndNothingIsImported) {
  // The background child creates this file after 10 seconds, so its existence later proves that
  // the child survived.
  auto marker = dir_ / "grandchild-alive";
  // The shell starts a background child in its group, prints part of an environment, then hangs.
  auto sh = shell("zsh", "(sleep 10; touch '" + marker.string() +
                             "') &\nprintf 'AWS_REGION=x\\0'\nexec sleep 30");
  auto started = std::chrono::steady_clock::now();
  auto lines = import_login_shell_env_uncached(300ms);
  auto took = std::chrono::steady_clock::now() - started;
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], "Could not run login shell '" + sh +
                          "': timed out after 300 ms (process group killed)");
  EXPECT_LT(took, 10s);  // it did not wait for the background child
  EXPECT_EQ(env_or("AWS_REGION", "unset"), "unset");
  // Waits past the child's 10 seconds; checking earlier would pass even if the child were still
  // alive.
  std::this_thread::sleep_for(10500ms);
  EXPECT_FALSE(fs::exists(marker)) << "the background child outlived the kill";
}

TEST_F(LoginEnv, ABackgroundChildHoldingTheOutputDoesNotDelayAnExitedShell) {
  // Waiting for the child would end in the time-out, not in an import.
  auto sh = shell("zsh", "sleep 300 &\nprintf 'AWS_REGION=eu-north-1\\0'");
  // The child keeps the output pipe open for 300 seconds, well past the 60 second limit, so
  // reading until end of file could not succeed here.
  auto lines = import_login_shell_env_uncached(60s);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], "Imported from login shell '" + sh + "': AWS_REGION");
}

TEST_F(LoginEnv, ExistingToolFoldersArePrependedInCandidateOrder) {
  fs::create_directories(dir_ / "homebrew");
  fs::create_directories(dir_ / "local");
  fs::create_directories(dir_ / "present");
  ::setenv("PATH", ("/usr/bin:" + (dir_ / "present").string() + "/").c_str(), 1);
  // "nope" does not exist and "present" is already on PATH with a trailing slash, so both are left
  // out.
  auto out =
      prepend_existing_dirs({dir_ / "homebrew", dir_ / "nope", dir_ / "local", dir_ / "present"});
  EXPECT_TRUE(out.changed);
  // The report runs in reverse of the candidates, local before homebrew, while PATH itself keeps
  // the candidate order with homebrew first.
  EXPECT_EQ(out.prepended,
            (std::vector<std::string>{(dir_ / "local").string(), (dir_ / "homebrew").string()}));
  EXPECT_EQ(env_or("PATH", "?"), (dir_ / "homebrew").string() + ":" + (dir_ / "local").string() +
                                     ":/usr/bin:" + (dir_ / "present").string() + "/");

  auto none = prepend_existing_dirs({dir_ / "nope"});
  EXPECT_FALSE(none.changed);
  EXPECT_TRUE(none.prepended.empty());
}

TEST(PathEntries, CompareComponentByComponent) {
  EXPECT_TRUE(same_path_entry("/usr/local/bin", "/usr/local/bin/"));
  EXPECT_TRUE(same_path_entry("/usr//local/bin", "/usr/local/bin"));
  // A shared text prefix is not enough: "bi" and "bin" are different components, and a parent
  // folder does not equal its child.
  EXPECT_FALSE(same_path_entry("/usr/local/bin", "/usr/local/bi"));
  EXPECT_FALSE(same_path_entry("/usr/local", "/usr/local/bin"));
}

}  // namespace
}  // namespace nebrix::k8s_client
