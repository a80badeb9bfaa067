#pragma once
// The SQS tests' peers: our fixture server for what moto lacks, and moto seeded by boto3.
#include <cstdio>
#include <memory>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "peers/moto.hpp"
#include "peers/scenario_fixture.hpp"

namespace nebrix::sqs_test {

inline std::unique_ptr<test_peers::ScenarioFixture> start_fixture() {
  auto p = test_peers::PeerProcess::start({"python3", NEBRIX_SQS_FIXTURE}, {});
  return p ? std::make_unique<test_peers::ScenarioFixture>(std::move(p), "body") : nullptr;
}

// Seeds moto through boto3 (queues, messages, a Lambda function with its mappings, metric data)
// and answers what it made: {"urls": {name: url}, "arns": {name: arn}, "functionArn": ...}.
inline nlohmann::json seed(const std::string& endpoint, const std::string& extra = "") {
  std::string cmd = "python3 '" NEBRIX_SQS_SEED "' '" + endpoint + "' " + extra;
  std::string out;
  if (FILE* f = popen(cmd.c_str(), "r")) {
    char buf[4096];
    std::size_t n = 0;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) {
      out.append(buf, n);
    }
    EXPECT_EQ(pclose(f), 0) << out;
  }
  auto j = nlohmann::json::parse(out, nullptr, false);
  EXPECT_FALSE(j.is_discarded()) << out;
  return j;
}

}  // namespace nebrix::sqs_test
