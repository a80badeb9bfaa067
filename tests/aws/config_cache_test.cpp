#include <atomic>
#include <future>
#include <latch>
#include <thread>

#include <gtest/gtest.h>

#include "brookvault/aws_config_cache.hpp"

namespace nebrix::aws_config_cache {
namespace {

TEST(AwsConfigCache, FingerprintIsTheDigestOfTheFourFieldsEachEndedByAZeroByte) {
  EXPECT_EQ(fingerprint("AKID", "secret", std::string("tok"), "us-east-1"),
            "18ff7ca7009a731fb0594a4f55c7c3e75963b18aac385e4a32c323e4b534ff55");
  EXPECT_EQ(fingerprint("AKID", "secret", std::nullopt, "us-east-1"),
            "561ac543634071fac73b318fea859c579c213b1ba05e1bf8831a7b7465352f59");
  EXPECT_EQ(fingerprint("AKID", "secret", std::string(), "us-east-1"),
            fingerprint("AKID", "secret", std::nullopt, "us-east-1"));
  // The zero bytes keep field boundaries apart.
  EXPECT_NE(fingerprint("AKIDs", "ecret", std::nullopt, "us-east-1"),
            fingerprint("AKID", "secret", std::nullopt, "us-east-1"));
}

TEST(AwsConfigCache, LeastRecentlyReadOrWrittenEntryIsEvictedFirst) {
  Lru<int> lru(64);
  for (int i = 0; i < 64; ++i) {
    lru.insert("k" + std::to_string(i), i);
  }
  EXPECT_EQ(lru.get("k0"), 0);  // refreshes the first
  lru.insert("k64", 64);
  EXPECT_EQ(lru.size(), 64u);
  EXPECT_TRUE(lru.contains("k0"));
  EXPECT_FALSE(lru.contains("k1"));
  // Replacing a present key refreshes it and evicts nothing.
  lru.insert("k2", 200);
  EXPECT_EQ(lru.size(), 64u);
  EXPECT_EQ(lru.get("k2"), 200);
  lru.insert("k65", 65);
  EXPECT_FALSE(lru.contains("k3"));
  EXPECT_TRUE(lru.contains("k2"));
  // A miss still advances the tick.
  auto before = lru.tick();
  EXPECT_EQ(lru.get("absent"), std::nullopt);
  EXPECT_EQ(lru.tick(), before + 1);
}

TEST(AwsConfigCache, ProviderNameIsNotPartOfTheKeyButRegionIs) {
  auto a = cached_sdk_config("AKIDPROV", "s", std::nullopt, "us-east-1", "iam-viewer-credentials");
  auto b =
      cached_sdk_config("AKIDPROV", "s", std::string(), "us-east-1", "cost-explorer-credentials");
  EXPECT_EQ(b.provider_name, "iam-viewer-credentials");
  EXPECT_EQ(b.region, "us-east-1");
  EXPECT_EQ(a.transport, b.transport);
  auto c =
      cached_sdk_config("AKIDPROV", "s", std::nullopt, "eu-west-1", "acm-explorer-credentials");
  EXPECT_EQ(c.provider_name, "acm-explorer-credentials");
  EXPECT_EQ(c.region, "eu-west-1");
  EXPECT_EQ(c.transport, shared_http_client());  // one pool for all
  std::lock_guard lock(cache().mu);
  EXPECT_TRUE(cache().lru.contains(fingerprint("AKIDPROV", "s", std::nullopt, "us-east-1")));
  EXPECT_TRUE(cache().lru.contains(fingerprint("AKIDPROV", "s", std::nullopt, "eu-west-1")));
}

TEST(AwsConfigCache, ConcurrentRequestsLeaveOneEntryAndBuildWithoutTheLock) {
  ConfigCache local;
  std::atomic<int> builds{0};
  constexpr int n = 8;
  std::latch go(n);
  std::vector<aws::Config> got(n);
  {
    std::vector<std::jthread> threads;
    for (int i = 0; i < n; ++i) {
      threads.emplace_back([&, i] {
        go.arrive_and_wait();
        got[i] = cached_config(local, "same-key", [&] {
          ++builds;
          aws::Config c;
          c.region = "us-east-1";
          c.provider_name = "ec2-explorer-credentials";
          return c;
        });
      });
    }
  }
  EXPECT_GE(builds.load(), 1);
  EXPECT_EQ(local.lru.size(), 1u);
  for (const auto& c : got) {
    EXPECT_EQ(c.provider_name, "ec2-explorer-credentials");
  }
  // Once cached, no more builds.
  int before = builds.load();
  cached_config(local, "same-key", [&] {
    ++builds;
    return aws::Config{};
  });
  EXPECT_EQ(builds.load(), before);

  // The builder runs without the lock: another thread can take it meanwhile.
  bool free_while_building = false;
  cached_config(local, "other-key", [&] {
    auto probe = std::async(std::launch::async, [&] { std::lock_guard lock(local.mu); });
    free_while_building = probe.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
    return aws::Config{};
  });
  EXPECT_TRUE(free_while_building);
  EXPECT_EQ(local.lru.size(), 2u);
}

}  // namespace
}  // namespace nebrix::aws_config_cache
