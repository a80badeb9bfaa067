/*
 * Sets up EC2 state for tests by two separate routes. The fixture type launches a Python process
 * and hands out clients bound to it, while the free functions take whatever client the caller
 * passes and send query-protocol requests through one shared call helper. Each builder returns an
 * id read from the XML reply, and those ids chain: an image id feeds an instance, a volume id
 * feeds a snapshot.
 */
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
#include "peers/scenario_fixture.hpp"
#include "platform/aws/client.hpp"
#include "platform/aws/endpoints.hpp"
#include "platform/aws/xml.hpp"
#include "platform/http/client.hpp"

namespace nebrix::ec2_test {

inline constexpr std::string_view api = "2016-11-15";

// Our EC2 and Compute Optimizer stand-in; its log names each request's form parameters.
struct Ec2Fixture : test_peers::ScenarioFixture {
  using ScenarioFixture::ScenarioFixture;
  // Null when the process did not start, so a caller must check the pointer before asking for a
  // client.
  static std::unique_ptr<Ec2Fixture> start() {
    auto p = test_peers::PeerProcess::start({"python3", NEBRIX_EC2_FIXTURE}, {});
    return p ? std::make_unique<Ec2Fixture>(std::move(p), "params") : nullptr;
  }
  aws::Client client(const aws::Service& service = aws::services::ec2) const {
    // The qualified name matters: this method hides the base one, and an unqualified call would
    // recurse forever.
    return ScenarioFixture::client(service);
  }
};

// One EC2 call in set-up; fails the test when moto refuses it.
inline pugi::xml_document call(const aws::Client& ec2, std::string_view action,
                               const aws::QueryParams& p) {
  auto doc = ec2.query(action, api, p);
  EXPECT_TRUE(doc) << action << ": " << (doc ? "" : aws::sdk_err(doc.error()));
  // EXPECT_TRUE records the failure but lets the test run on, so a refused call still needs a
  // value here: an empty document, whose document_element() is a null node.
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
  // Equal minimum and maximum make the request all or nothing, so a successful reply holds a
  // single instance to read the id from.
  p.set("ImageId", image).set("MinCount", "1").set("MaxCount", "1");
  p.set("InstanceType", "t3.micro");
  // An empty name sends no tag fields at all, leaving the instance without a Name tag rather than
  // with a blank one.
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
  // EC2 counts the size in GiB, so 8 is sent as "8" and asks for 8 GiB.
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
  // Returns on the first reply without polling the snapshot's state.
  auto doc = call(ec2, "CreateSnapshot", p);
  return aws::xml::text_or_empty(doc.document_element(), "snapshotId");
}

}  // namespace nebrix::ec2_test
