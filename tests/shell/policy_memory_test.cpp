// The policy validator on a large policy, called again and again in one bridge process: the
// answer stays whole and the process's high-water mark stops rising after the first calls.
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "bridge_client.hpp"

namespace nebrix::testing {
namespace {

// VmHWM of `pid` in KiB, 0 when unreadable.
long high_water_kib(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with("VmHWM:")) {
      return std::stol(line.substr(6));
    }
  }
  return 0;
}

TEST(PolicyValidator, RepeatedLargeValidationsDoNotRaiseTheHighWaterMark) {
  // The sanitizer's quarantine would hold every freed byte for a while; keep it small so what
  // is measured is what the process keeps.
  const char* inherited = std::getenv("ASAN_OPTIONS");  // NOLINT(concurrency-mt-unsafe)
  std::string asan = inherited ? std::string(inherited) + ":" : "";
  Bridge bridge(NEBRIX_BIN, {{"ASAN_OPTIONS", asan + "quarantine_size_mb=8"}});
  ASSERT_FALSE(bridge.token().empty()) << bridge.line();

  constexpr int statements = 8000;
  nlohmann::json policy = {{"Version", "2012-10-17"}, {"Statement", nlohmann::json::array()}};
  for (int i = 0; i < statements; ++i) {
    policy["Statement"].push_back({{"Effect", "Allow"}, {"Action", "s3:*"}, {"Resource", "*"}});
  }
  const std::string body =
      nlohmann::json{{"text", policy.dump()}, {"policyType", "identity"}}.dump();
  ASSERT_GT(body.size(), 256u << 10);

  const pid_t pid = bridge.child().pid();
  std::vector<long> marks{high_water_kib(pid)};
  for (int call = 0; call < 6; ++call) {
    auto answer = bridge.ipc("iam_validate_policy", body);
    ASSERT_EQ(answer.status, 200) << answer.body.substr(0, 300);
    auto report = nlohmann::json::parse(answer.body);
    EXPECT_EQ(report["statementCount"], statements);
    // One finding per statement (permissions management on every resource), and the size one.
    EXPECT_EQ(report["findings"].size(), statements + 1U);
    marks.push_back(high_water_kib(pid));
  }
  ASSERT_GT(marks.front(), 0);
  const long first_call = marks[1] - marks[0];
  const long last_three = marks[6] - marks[3];
  // A process that kept each call's memory would add about a call's worth every time.
  EXPECT_LT(last_three, first_call / 2 + 16 * 1024)
      << "high-water marks in KiB: " << nlohmann::json(marks).dump();
}

}  // namespace
}  // namespace nebrix::testing
