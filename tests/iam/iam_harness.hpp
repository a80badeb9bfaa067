#pragma once
// Peers of the IAM tests: the IAM fixture and the counting proxy (both scripts that report their
// port), a client aimed at any endpoint, and the command table run the way the dispatcher runs it.
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app_state.hpp"
#include "brookvault/iam_live_commands.hpp"
#include "command_table.hpp"
#include "peers/moto.hpp"
#include "platform/aws/client.hpp"
#include "platform/aws/endpoints.hpp"
#include "platform/http/client.hpp"

namespace nebrix::iam_test {

// A client for `endpoint` with one attempt per call.
inline aws::Client client_at(const std::string& endpoint,
                             const aws::Credentials& keys = {"AKIDIAMTEST", "iam-secret", {}}) {
  aws::Config c;
  c.region = "us-east-1";
  c.credentials = keys;
  c.provider_name = "iam-test";
  c.env = [endpoint](std::string_view name) -> std::optional<std::string> {
    if (name == "AWS_ENDPOINT_URL") {
      return endpoint;
    }
    return std::nullopt;
  };
  c.retry.max_attempts = 1;
  return aws::Client(c, aws::services::iam);
}

// A script peer with a JSON log at `log_path`.
class ScriptPeer {
 public:
  static std::unique_ptr<ScriptPeer> start(std::vector<std::string> argv, std::string log_path) {
    auto p = test_peers::PeerProcess::start(argv, {{"PYTHONUNBUFFERED", "1"}});
    if (!p) {
      return nullptr;
    }
    return std::unique_ptr<ScriptPeer>(new ScriptPeer(std::move(p), std::move(log_path)));
  }

  std::string endpoint() const { return process_->endpoint(); }
  aws::Client client() const { return client_at(endpoint()); }

  // Replaces the IAM fixture's scenario and clears its log.
  void set(const nlohmann::json& scenario) const {
    http::Request r;
    r.method = "POST";
    r.url = endpoint() + "/_fixture/state";
    r.body = scenario.dump();
    auto answer = http::perform(r);
    ASSERT_TRUE(answer && answer->status == 200);
  }

  nlohmann::json log() const {
    http::Request r;
    r.url = endpoint() + log_path_;
    auto answer = http::perform(r);
    EXPECT_TRUE(answer);
    return answer ? nlohmann::json::parse(answer->body) : nlohmann::json::object();
  }

  // The params of every logged request of `action`, in order.
  std::vector<nlohmann::json> requests(const std::string& action) const {
    std::vector<nlohmann::json> out;
    auto all = log();
    for (const auto& r : all["requests"]) {
      if (r["action"] == action) {
        out.push_back(r["params"]);
      }
    }
    return out;
  }

 private:
  ScriptPeer(std::unique_ptr<test_peers::PeerProcess> p, std::string log_path)
      : process_(std::move(p)), log_path_(std::move(log_path)) {}
  std::unique_ptr<test_peers::PeerProcess> process_;
  std::string log_path_;
};

inline std::unique_ptr<ScriptPeer> start_fixture() {
  return ScriptPeer::start({"python3", NEBRIX_IAM_FIXTURE}, "/_fixture/log");
}

// The IAM commands, called as the dispatcher calls them.
class Commands {
 public:
  Commands() { iam_live_commands::register_commands(table_); }
  CommandResult run(const std::string& name, const Json& args) {
    const Command* command = table_.find(name);
    EXPECT_NE(command, nullptr) << name;
    Headers headers;
    Call c{name, args, nullptr, headers, state_, nullptr};
    return command->handler(c);
  }
  static const Json& json_of(const CommandResult& r) { return std::get<Json>(*r); }

 private:
  CommandTable table_;
  AppState state_;
};

}  // namespace nebrix::iam_test
