#pragma once
// Peers of the EC2 tests: our fixture server for what moto lacks, and small helpers that build
// resources through moto's own EC2 API.
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "brookvault/ebs_service.hpp"
#include "brookvault/ec2_live_service.hpp"
#include "peers/moto.hpp"
#include "platform/aws/client.hpp"
#include "platform/aws/endpoints.hpp"
#include "platform/aws/xml.hpp"
#include "platform/http/client.hpp"

namespace nebrix::ec2_test {

inline constexpr std::string_view api = "2016-11-15";

class Ec2Fixture {
 public:
  static std::unique_ptr<Ec2Fixture> start() {
    auto p = test_peers::PeerProcess::start({"python3", NEBRIX_EC2_FIXTURE}, {});
    if (!p) {
      return nullptr;
    }
    return std::unique_ptr<Ec2Fixture>(new Ec2Fixture(std::move(p)));
  }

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

  int max_in_flight(const std::string& action) const {
    auto l = log();
    return l["max_in_flight"].value(action, 0);
  }

  aws::Client client(const aws::Service& service = aws::services::ec2) const {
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
  explicit Ec2Fixture(std::unique_ptr<test_peers::PeerProcess> p) : process_(std::move(p)) {}
  std::unique_ptr<test_peers::PeerProcess> process_;
};

// One EC2 call in set-up; fails the test when moto refuses it.
inline pugi::xml_document call(const aws::Client& ec2, std::string_view action,
                               const aws::QueryParams& p) {
  auto doc = ec2.query(action, api, p);
  EXPECT_TRUE(doc) << action << ": " << (doc ? "" : aws::sdk_err(doc.error()));
  return doc ? std::move(*doc) : pugi::xml_document{};
}

inline std::string any_image(const aws::Client& ec2) {
  aws::QueryParams p;
  p.list("Owner", {"amazon"}, aws::QueryParams::Lists::ec2);
  auto doc = call(ec2, "DescribeImages", p);
  return aws::xml::text_or_empty(doc.document_element(), "imagesSet/item/imageId");
}

// Runs one instance (one reservation) named `name`; its id.
inline std::string run_instance(const aws::Client& ec2, const std::string& image,
                                const std::string& name) {
  aws::QueryParams p;
  p.set("ImageId", image).set("MinCount", "1").set("MaxCount", "1");
  p.set("InstanceType", "t3.micro");
  if (!name.empty()) {
    p.set("TagSpecification.1.ResourceType", "instance");
    p.set("TagSpecification.1.Tag.1.Key", "Name");
    p.set("TagSpecification.1.Tag.1.Value", name);
  }
  auto doc = call(ec2, "RunInstances", p);
  return aws::xml::text_or_empty(doc.document_element(), "instancesSet/item/instanceId");
}

inline std::string create_volume(const aws::Client& ec2, const std::string& zone, int size,
                                 const std::string& name = "") {
  aws::QueryParams p;
  p.set("AvailabilityZone", zone).set("Size", std::to_string(size));
  if (!name.empty()) {
    p.set("TagSpecification.1.ResourceType", "volume");
    p.set("TagSpecification.1.Tag.1.Key", "Name");
    p.set("TagSpecification.1.Tag.1.Value", name);
  }
  auto doc = call(ec2, "CreateVolume", p);
  return aws::xml::text_or_empty(doc.document_element(), "volumeId");
}

inline std::string snapshot_of(const aws::Client& ec2, const std::string& volume,
                               const std::string& description = "") {
  aws::QueryParams p;
  p.set("VolumeId", volume);
  if (!description.empty()) {
    p.set("Description", description);
  }
  auto doc = call(ec2, "CreateSnapshot", p);
  return aws::xml::text_or_empty(doc.document_element(), "snapshotId");
}

}  // namespace nebrix::ec2_test
