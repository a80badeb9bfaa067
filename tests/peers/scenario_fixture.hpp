#pragma once
// A fixture server of ours driven by a scenario: POST /_fixture/state replaces it (and clears
// the log), GET /_fixture/log answers {"requests": [{"action", <key>}], "max_in_flight"}.
// Clients made here reach it through AWS_ENDPOINT_URL with one attempt per call.
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "peers/moto.hpp"
#include "platform/aws/client.hpp"
#include "platform/aws/endpoints.hpp"
#include "platform/http/client.hpp"

namespace nebrix::test_peers {

class ScenarioFixture {
 public:
  // `request_key`: the log entries' member holding each request's parameters.
  ScenarioFixture(std::unique_ptr<PeerProcess> p, std::string request_key)
      : process_(std::move(p)), request_key_(std::move(request_key)) {}

  // Replaces the scenario and clears the request log.
  void set(const nlohmann::json& scenario) const {
    http::Request r;
    r.method = "POST";
    r.url = process_->endpoint() + "/_fixture/state";
    r.body = scenario.dump();
    auto answer = http::perform(r);
    ASSERT_TRUE(answer && answer->status == 200);
  }

  nlohmann::json log() const {
    http::Request r;
    r.url = process_->endpoint() + "/_fixture/log";
    auto answer = http::perform(r);
    EXPECT_TRUE(answer);
    return answer ? nlohmann::json::parse(answer->body) : nlohmann::json::object();
  }

  // The parameters of every logged request of `action`, in order.
  std::vector<nlohmann::json> requests(const std::string& action) const {
    std::vector<nlohmann::json> out;
    auto all = log();  // a range over a member of a temporary would dangle
    for (const auto& r : all["requests"]) {
      if (r["action"] == action) {
        out.push_back(r[request_key_]);
      }
    }
    return out;
  }

  int max_in_flight(const std::string& action) const {
    auto all = log();
    return all["max_in_flight"].value(action, 0);
  }

  std::string endpoint() const { return process_->endpoint(); }

  aws::Client client(const aws::Service& service) const {
    aws::Config c;
    c.region = "us-east-1";
    c.credentials = {"AKIDFIXTURE", "fixture-secret", std::nullopt};
    c.provider_name = "fixture";
    c.env = [endpoint = process_->endpoint()](std::string_view name) -> std::optional<std::string> {
      if (name == "AWS_ENDPOINT_URL") {
        return endpoint;
      }
      return std::nullopt;
    };
    c.retry.max_attempts = 1;
    return aws::Client(c, service);
  }

 private:
  std::unique_ptr<PeerProcess> process_;
  std::string request_key_;
};

}  // namespace nebrix::test_peers
