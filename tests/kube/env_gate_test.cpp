// Start-up reads the login shell's environment on a thread; a credential plug-in started
// meanwhile must wait for it, or it would run without the user's PATH and settings.
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "brookvault/k8s_client.hpp"
#include "kube_fixture.hpp"
#include "platform/kube/client.hpp"
#include "platform/kube/process.hpp"
#include "startup.hpp"

namespace nebrix::kube {
namespace {

using namespace std::chrono_literals;
using nebrix::testing::KubeFixture;

TEST(EnvironmentGate, CredentialPluginWaitsForTheLoginShellEnvironment) {
  KubeFixture fx(Json{{"tokens", {{"tok-admin", "admin"}}}, {"objects", Json::array()}});
  const auto go = fx.dir() / "go";
  const auto ran = fx.dir() / "plugin-ran";
  // The login shell answers only once the test lets it, long after the plug-in was asked for.
  auto shell = fx.script("login-shell", "while [ ! -e '" + go.string() +
                                            "' ]; do sleep 0.05; done\n"
                                            "printf 'AWS_PROFILE=from-login\\0'");
  // The plug-in succeeds only with the variable the login shell supplies.
  auto plugin = fx.script(
      "token-plugin",
      "touch '" + ran.string() + "'\ntest \"$AWS_PROFILE\" = from-login || exit 7\n" +
          "printf '%s' '{\"apiVersion\":\"client.authentication.k8s.io/v1beta1\",\"kind\":"
          "\"ExecCredential\",\"status\":{\"token\":\"tok-admin\"}}'");
  ::unsetenv("AWS_PROFILE");
  ::setenv("SHELL", shell.c_str(), 1);
  k8s_client::set_login_shell_limit(10min);  // the test, not the limit, ends the wait
  startup::start_environment_read();

  ClientConfig c;
  c.server = fx.server();
  c.ca_pem = fx.ca_pem();
  c.exec =
      ExecConfig{plugin.string(), {}, {}, "client.authentication.k8s.io/v1beta1", "Never", false};
  std::atomic<bool> finished = false;
  std::expected<Json, Error> answer = std::unexpected(Error{});
  std::thread caller([&] {
    auto client = Client::create(c, 30s);
    answer = client ? client->get_json("/version") : std::unexpected(client.error());
    finished = true;
  });
  while (environment_gate().waiting() == 0 && !finished) {
    std::this_thread::sleep_for(5ms);
  }
  EXPECT_FALSE(finished) << "the plug-in ran before the environment was read";
  EXPECT_FALSE(std::filesystem::exists(ran));
  std::ofstream(go).put('\n');
  caller.join();
  ASSERT_TRUE(answer) << answer.error().message;
  EXPECT_TRUE(std::filesystem::exists(ran));
  EXPECT_STREQ(std::getenv("AWS_PROFILE"), "from-login");  // NOLINT(concurrency-mt-unsafe)
}

}  // namespace
}  // namespace nebrix::kube
