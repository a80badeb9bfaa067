/*
 * Carries EC2 data from AWS answers to records the page can show. A command starts from
 * Ec2Credentials and a region, gets a client from make_client and passes it to a listing or
 * action; the optimizer call needs a client for another service. EC2 elements arrive as pugi XML
 * nodes and optimizer advice as JSON, and the builders on each side turn one element into one
 * record. Each record has its own json_fields table, which fixes the keys the page sees. Failures
 * come back as the error side of std::expected, so callers must check before taking the value.
 */
#pragma once
// EC2 instances for the EC2 screen: the client configuration every EC2-family command shares,
// the flat records the page reads, and the listings, actions and optimizer advice behind them.
//
// Every AWS failure becomes one sentence through `sdk_err`: "Op: Code: message", "Op: Code", or
// "Op: description" when the service gave no code. Records keep every key; absent values are
// null. Calls block; any thread may make them.
#include <array>
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include <nlohmann/json.hpp>
#include <pugixml.hpp>

#include "json_io.hpp"
#include "platform/aws/client.hpp"
#include "platform/aws/error.hpp"

namespace nebrix::ec2_live_service {

// The EC2 Query API takes a version with each request, and that version settles which elements an
// answer can hold. After changing it, recheck the builders that read the XML.
inline constexpr std::string_view ec2_api_version = "2016-11-15";
// Views a string literal, so it stays valid for the whole run and can be passed around without a
// copy.
inline constexpr std::string_view provider_name = "ec2-explorer-credentials";

// The `credentials` argument of every EC2, EBS and SQS command; also read as an array of its
// fields in order. Lives for one command: never stored, logged or sent back.
struct Ec2Credentials {
  std::string access_key_id;
  std::string secret_access_key;
  // Temporary AWS keys are rejected without the token issued with them, while long-lived keys have
  // none, so null is a normal value here.
  std::optional<std::string> session_token;

  static constexpr std::string_view json_name = "Ec2Credentials";
  // The order is part of the input format, because the array form matches values by position: id,
  // secret, token. Swapping the first two entries would still compile, since both are strings, but
  // would use the secret as the key id.
  static constexpr auto json_fields =
      std::tuple{json_io::field("access_key_id", &Ec2Credentials::access_key_id),
                 json_io::field("secret_access_key", &Ec2Credentials::secret_access_key),
                 json_io::field("session_token", &Ec2Credentials::session_token)};
};

// The EC2-family configuration for these keys and region, from the process-wide cache. The
// region is passed on as given; bad keys or regions fail at the first call.
aws::Config sdk_config(const Ec2Credentials& credentials, const std::string& region);
// An EC2 client over `sdk_config`.
aws::Client make_client(const Ec2Credentials& credentials, const std::string& region);

// The sentence for a failed call of operation `operation`.
std::string sdk_err(std::string_view operation, const aws::Error& error);

// An AWS date-time ("2024-05-01T12:30:00.000Z", any offset) as RFC 3339 UTC with the fraction
// only when it is not zero (microseconds, trailing zeros dropped); nothing when unreadable or
// outside the years 0 to 9999.
std::optional<std::string> time_text(std::string_view aws_time);
// The same time as microseconds since the epoch.
std::optional<std::int64_t> time_micros(std::string_view aws_time);
// The same for a time in Unix seconds (JSON protocols).
std::optional<std::string> time_text_from_epoch(double seconds);

struct Tag {
  std::string key;
  // AWS allows a tag with an empty value, so "" is a real value and not a sign that the tag is
  // missing.
  std::string value;

  // Pairs each JSON key with a pointer to its member. The table is static, so it adds nothing to
  // an object and the struct stays an aggregate. A new member also needs an entry here; the
  // compiler does not notice when one is left out.
  static constexpr auto json_fields =
      std::tuple{json_io::field("key", &Tag::key), json_io::field("value", &Tag::value)};
};
// The tags of an EC2 resource element (its tagSet), in AWS order.
std::vector<Tag> tags_of(pugi::xml_node resource);

// Used both on the instance row and on each network interface. EC2 attaches groups to interfaces,
// so an instance with two interfaces can show different groups in the two places.
struct SecurityGroupRef {
  std::string id;
  std::string name;

  static constexpr auto json_fields = std::tuple{json_io::field("id", &SecurityGroupRef::id),
                                                 json_io::field("name", &SecurityGroupRef::name)};
};

// Tells how a volume is attached, not what it is: size, type and encryption are in Volume, matched
// by volumeId through volumes().
struct BlockDevice {
  std::string deviceName;
  std::optional<std::string> volumeId;
  std::optional<std::string> status;
  // Has three states: false means the volume outlives the instance, while null means the setting
  // is not known. Do not show null as false.
  std::optional<bool> deleteOnTermination;
  std::optional<std::string> attachTime;

  static constexpr auto json_fields =
      std::tuple{json_io::field("deviceName", &BlockDevice::deviceName),
                 json_io::field("volumeId", &BlockDevice::volumeId),
                 json_io::field("status", &BlockDevice::status),
                 json_io::field("deleteOnTermination", &BlockDevice::deleteOnTermination),
                 json_io::field("attachTime", &BlockDevice::attachTime)};
};

struct NetworkInterface {
  std::string id;
  std::optional<std::string> description;
  std::optional<std::string> subnetId;
  std::optional<std::string> privateIp;
  // An EC2 interface can have secondary private addresses, for which the single privateIp has no
  // room. With no addresses this is an empty list, not null.
  std::vector<std::string> privateIps;
  std::optional<std::string> publicIp;
  std::optional<std::string> publicDns;
  std::vector<std::string> ipv6;
  std::optional<std::string> mac;
  std::optional<std::string> status;
  std::optional<std::string> interfaceType;
  std::vector<SecurityGroupRef> securityGroups;
  // EC2 numbers the primary interface 0, so test whether a value is present, not whether it is
  // non-zero.
  std::optional<std::int32_t> deviceIndex;

  static constexpr auto json_fields =
      std::tuple{json_io::field("id", &NetworkInterface::id),
                 json_io::field("description", &NetworkInterface::description),
                 json_io::field("subnetId", &NetworkInterface::subnetId),
                 json_io::field("privateIp", &NetworkInterface::privateIp),
                 json_io::field("privateIps", &NetworkInterface::privateIps),
                 json_io::field("publicIp", &NetworkInterface::publicIp),
                 json_io::field("publicDns", &NetworkInterface::publicDns),
                 json_io::field("ipv6", &NetworkInterface::ipv6),
                 json_io::field("mac", &NetworkInterface::mac),
                 json_io::field("status", &NetworkInterface::status),
                 json_io::field("interfaceType", &NetworkInterface::interfaceType),
                 json_io::field("securityGroups", &NetworkInterface::securityGroups),
                 json_io::field("deviceIndex", &NetworkInterface::deviceIndex)};
};

// The plain string members cannot be null, so row_of must give them some text, if only "", even
// when AWS leaves the element out. Turning one into an optional changes what the page can receive.
struct InstanceRow {
  std::string instanceId;
  // EC2 instances have no name field of their own; by convention the name is the value of the tag
  // whose key is "Name". An instance without that tag still needs a string here.
  std::string name;
  std::string state;
  std::optional<std::string> stateReason;
  std::optional<std::string> stateTransitionReason;
  std::string instanceType;
  std::optional<std::string> availabilityZone;
  std::optional<std::string> tenancy;
  std::optional<std::string> privateIp;
  // Null is ordinary: an instance in a private subnet usually has no public address, and an
  // automatically assigned one is given up when the instance stops.
  std::optional<std::string> publicIp;
  std::optional<std::string> privateDns;
  std::optional<std::string> publicDns;
  // Room for one address only; the full lists are in the ipv6 member of each network interface.
  std::optional<std::string> ipv6;
  std::optional<std::string> vpcId;
  std::optional<std::string> subnetId;
  std::optional<std::string> keyName;
  std::optional<std::string> imageId;
  std::string platform;
  std::optional<std::string> architecture;
  // The listing is sorted by this time, newest first. EC2 renews it when a stopped instance is
  // started again, so it is not a creation date, and an old instance can move to the top.
  std::optional<std::string> launchTime;
  // EC2 sends no lifecycle element for an on-demand instance, so the text for that case has to
  // come from row_of and not from AWS.
  std::string lifecycle;
  std::optional<std::string> iamInstanceProfile;
  std::vector<SecurityGroupRef> securityGroups;
  std::vector<Tag> tags;
  std::optional<std::string> rootDeviceName;
  std::optional<std::string> rootDeviceType;
  std::vector<BlockDevice> blockDevices;
  std::vector<NetworkInterface> networkInterfaces;
  std::optional<std::string> imdsTokens;
  // A limit of 1 keeps metadata answers from crossing a further network hop, which is why a
  // container on a bridge network can fail to get them at 1 and succeed at 2.
  std::optional<std::int32_t> imdsHopLimit;
  std::optional<std::string> imdsEndpoint;
  std::optional<std::string> imdsTags;
  std::optional<std::string> monitoring;
  std::optional<bool> ebsOptimized;
  std::optional<bool> enaSupport;
  std::optional<std::string> hypervisor;
  std::optional<std::string> virtualizationType;
  std::optional<std::string> bootMode;
  // Multiply by threadsPerCore for the vCPU count: 4 cores with 2 threads each give 8. Either
  // factor can be null, and then the product is unknown.
  std::optional<std::int32_t> cpuCores;
  std::optional<std::int32_t> threadsPerCore;
  std::optional<bool> hibernation;
  std::optional<bool> nitroEnclave;
  // False is a deliberate setting on instances that forward traffic for others, such as a NAT
  // instance; null only means not known.
  std::optional<bool> sourceDestCheck;
  std::optional<std::string> spotRequestId;
  std::optional<std::string> capacityReservationId;

  // Many members share the type optional string, so an entry pointing at the wrong one, say key
  // "publicIp" with the privateIp member, compiles and puts wrong data under the key.
  static constexpr auto json_fields =
      std::tuple{json_io::field("instanceId", &InstanceRow::instanceId),
                 json_io::field("name", &InstanceRow::name),
                 json_io::field("state", &InstanceRow::state),
                 json_io::field("stateReason", &InstanceRow::stateReason),
                 json_io::field("stateTransitionReason", &InstanceRow::stateTransitionReason),
                 json_io::field("instanceType", &InstanceRow::instanceType),
                 json_io::field("availabilityZone", &InstanceRow::availabilityZone),
                 json_io::field("tenancy", &InstanceRow::tenancy),
                 json_io::field("privateIp", &InstanceRow::privateIp),
                 json_io::field("publicIp", &InstanceRow::publicIp),
                 json_io::field("privateDns", &InstanceRow::privateDns),
                 json_io::field("publicDns", &InstanceRow::publicDns),
                 json_io::field("ipv6", &InstanceRow::ipv6),
                 json_io::field("vpcId", &InstanceRow::vpcId),
                 json_io::field("subnetId", &InstanceRow::subnetId),
                 json_io::field("keyName", &InstanceRow::keyName),
                 json_io::field("imageId", &InstanceRow::imageId),
                 json_io::field("platform", &InstanceRow::platform),
                 json_io::field("architecture", &InstanceRow::architecture),
                 json_io::field("launchTime", &InstanceRow::launchTime),
                 json_io::field("lifecycle", &InstanceRow::lifecycle),
                 json_io::field("iamInstanceProfile", &InstanceRow::iamInstanceProfile),
                 json_io::field("securityGroups", &InstanceRow::securityGroups),
                 json_io::field("tags", &InstanceRow::tags),
                 json_io::field("rootDeviceName", &InstanceRow::rootDeviceName),
                 json_io::field("rootDeviceType", &InstanceRow::rootDeviceType),
                 json_io::field("blockDevices", &InstanceRow::blockDevices),
                 json_io::field("networkInterfaces", &InstanceRow::networkInterfaces),
                 json_io::field("imdsTokens", &InstanceRow::imdsTokens),
                 json_io::field("imdsHopLimit", &InstanceRow::imdsHopLimit),
                 json_io::field("imdsEndpoint", &InstanceRow::imdsEndpoint),
                 json_io::field("imdsTags", &InstanceRow::imdsTags),
                 json_io::field("monitoring", &InstanceRow::monitoring),
                 json_io::field("ebsOptimized", &InstanceRow::ebsOptimized),
                 json_io::field("enaSupport", &InstanceRow::enaSupport),
                 json_io::field("hypervisor", &InstanceRow::hypervisor),
                 json_io::field("virtualizationType", &InstanceRow::virtualizationType),
                 json_io::field("bootMode", &InstanceRow::bootMode),
                 json_io::field("cpuCores", &InstanceRow::cpuCores),
                 json_io::field("threadsPerCore", &InstanceRow::threadsPerCore),
                 json_io::field("hibernation", &InstanceRow::hibernation),
                 json_io::field("nitroEnclave", &InstanceRow::nitroEnclave),
                 json_io::field("sourceDestCheck", &InstanceRow::sourceDestCheck),
                 json_io::field("spotRequestId", &InstanceRow::spotRequestId),
                 json_io::field("capacityReservationId", &InstanceRow::capacityReservationId)};
};

// notBefore and notAfter bound the event's time window. Either can be null, which leaves that end
// open.
struct StatusEvent {
  std::string code;
  std::optional<std::string> description;
  std::optional<std::string> notBefore;
  std::optional<std::string> notAfter;

  static constexpr auto json_fields =
      std::tuple{json_io::field("code", &StatusEvent::code),
                 json_io::field("description", &StatusEvent::description),
                 json_io::field("notBefore", &StatusEvent::notBefore),
                 json_io::field("notAfter", &StatusEvent::notAfter)};
};

// Kept apart from InstanceRow and joined to it by instanceId. By default EC2 reports status for
// running instances only, so a row may have no matching status.
struct InstanceStatus {
  std::string instanceId;
  std::optional<std::string> systemStatus;
  std::optional<std::string> instanceStatus;
  // EC2 runs this check only on some instance types, so null does not mean a failed check.
  std::optional<std::string> ebsStatus;
  std::vector<StatusEvent> events;

  static constexpr auto json_fields =
      std::tuple{json_io::field("instanceId", &InstanceStatus::instanceId),
                 json_io::field("systemStatus", &InstanceStatus::systemStatus),
                 json_io::field("instanceStatus", &InstanceStatus::instanceStatus),
                 json_io::field("ebsStatus", &InstanceStatus::ebsStatus),
                 json_io::field("events", &InstanceStatus::events)};
};

struct Volume {
  std::string volumeId;
  // Counted in units of 2^30 bytes: 100 here is 107,374,182,400 bytes, or about 107 GB in decimal
  // units.
  std::optional<std::int32_t> sizeGib;
  std::optional<std::string> volumeType;
  std::optional<std::int32_t> iops;
  // Depends on the volume type: EBS has a throughput setting for gp3 but not for gp2 or io2. Null
  // therefore means not applicable or not reported, and should not be shown as 0.
  std::optional<std::int32_t> throughput;
  std::optional<bool> encrypted;
  std::optional<std::string> kmsKeyId;
  std::optional<std::string> state;
  std::optional<std::string> snapshotId;
  std::optional<std::string> createTime;

  static constexpr auto json_fields = std::tuple{json_io::field("volumeId", &Volume::volumeId),
                                                 json_io::field("sizeGib", &Volume::sizeGib),
                                                 json_io::field("volumeType", &Volume::volumeType),
                                                 json_io::field("iops", &Volume::iops),
                                                 json_io::field("throughput", &Volume::throughput),
                                                 json_io::field("encrypted", &Volume::encrypted),
                                                 json_io::field("kmsKeyId", &Volume::kmsKeyId),
                                                 json_io::field("state", &Volume::state),
                                                 json_io::field("snapshotId", &Volume::snapshotId),
                                                 json_io::field("createTime", &Volume::createTime)};
};

// EC2 has no separate hibernate operation: it is a stop request with a hibernate flag, and it
// works only on instances set up for it at launch (see hibernation in InstanceRow).
enum class InstanceAction { start, stop, hibernate, reboot };
// The argument's value is ignored; its type picks this overload, and argument-dependent lookup
// finds it because it shares the enum's namespace. A new enumerator needs its own pair here, and
// the compiler does not ask for it.
constexpr auto json_enum(InstanceAction) {
  return std::array{std::pair{InstanceAction::start, std::string_view("start")},
                    std::pair{InstanceAction::stop, std::string_view("stop")},
                    std::pair{InstanceAction::hibernate, std::string_view("hibernate")},
                    std::pair{InstanceAction::reboot, std::string_view("reboot")}};
}

// EC2 answers a start or stop with the states before and after, but its reboot answer names no
// states; the optional members leave room for that.
struct StateChange {
  std::string instanceId;
  std::optional<std::string> previous;
  // The state when AWS took the request, often a passing one such as "stopping". List the
  // instances again to learn the final state.
  std::optional<std::string> current;

  static constexpr auto json_fields =
      std::tuple{json_io::field("instanceId", &StateChange::instanceId),
                 json_io::field("previous", &StateChange::previous),
                 json_io::field("current", &StateChange::current)};
};

// Serves for both measured and projected figures. JSON cannot write NaN or infinity, which is why
// value can be null.
struct Metric {
  std::string name;
  std::optional<std::string> statistic;
  std::optional<double> value;  // null only when not finite

  static constexpr auto json_fields = std::tuple{json_io::field("name", &Metric::name),
                                                 json_io::field("statistic", &Metric::statistic),
                                                 json_io::field("value", &Metric::value)};
};

struct RecommendationOption {
  // The only bare number in the records, so it needs an initializer: without one, a
  // default-initialized option would hold an indeterminate rank.
  std::int32_t rank = 0;
  std::string instanceType;
  // Higher means riskier, so 0 is the best result and must be kept apart from null.
  std::optional<double> performanceRisk;
  std::vector<Metric> projectedMetrics;
  // Means little without savingsCurrency; amounts may be added up only when their currencies
  // match.
  std::optional<double> monthlySavings;
  std::optional<std::string> savingsCurrency;
  std::optional<double> savingsPercent;
  std::optional<std::string> migrationEffort;
  std::vector<std::string> platformDifferences;

  static constexpr auto json_fields =
      std::tuple{json_io::field("rank", &RecommendationOption::rank),
                 json_io::field("instanceType", &RecommendationOption::instanceType),
                 json_io::field("performanceRisk", &RecommendationOption::performanceRisk),
                 json_io::field("projectedMetrics", &RecommendationOption::projectedMetrics),
                 json_io::field("monthlySavings", &RecommendationOption::monthlySavings),
                 json_io::field("savingsCurrency", &RecommendationOption::savingsCurrency),
                 json_io::field("savingsPercent", &RecommendationOption::savingsPercent),
                 json_io::field("migrationEffort", &RecommendationOption::migrationEffort),
                 json_io::field("platformDifferences", &RecommendationOption::platformDifferences)};
};

struct OptimizerRecommendation {
  std::string instanceId;
  // normalize_finding turns a spelling such as "OVER_PROVISIONED" into "Overprovisioned" but lets
  // unknown text through, so readers must cope with values beyond the four known ones.
  std::string finding;
  std::vector<std::string> reasons;
  std::optional<std::string> currentType;
  std::optional<double> lookbackDays;
  std::vector<Metric> metrics;
  std::vector<RecommendationOption> options;
  std::optional<std::string> lastRefresh;
  // Text and not a flag: Compute Optimizer writes "True" or "False", so a present value does not
  // by itself mean the instance is idle.
  std::optional<std::string> idle;

  static constexpr auto json_fields =
      std::tuple{json_io::field("instanceId", &OptimizerRecommendation::instanceId),
                 json_io::field("finding", &OptimizerRecommendation::finding),
                 json_io::field("reasons", &OptimizerRecommendation::reasons),
                 json_io::field("currentType", &OptimizerRecommendation::currentType),
                 json_io::field("lookbackDays", &OptimizerRecommendation::lookbackDays),
                 json_io::field("metrics", &OptimizerRecommendation::metrics),
                 json_io::field("options", &OptimizerRecommendation::options),
                 json_io::field("lastRefresh", &OptimizerRecommendation::lastRefresh),
                 json_io::field("idle", &OptimizerRecommendation::idle)};
};

// Record builders: one AWS element in, one record out; they never fail.
InstanceRow row_of(pugi::xml_node instance);
// Missing elements are harmless to the XML builders: in pugixml, a child of an empty node is
// another empty node, and its text is empty. Nodes only point into their document, so it must stay
// alive during the call; the record owns its strings and can outlive it.
InstanceStatus status_of(pugi::xml_node status);
Volume volume_of(pugi::xml_node volume);
StateChange state_change_of(pugi::xml_node change);
// JSON is less forgiving than pugixml: nlohmann's const operator[] has undefined behaviour for a
// missing key, and value() throws on anything but an object. Keeping the rule that builders never
// fail takes a check before each read.
Metric metric_of(const nlohmann::json& metric);
RecommendationOption option_of(const nlohmann::json& option);
OptimizerRecommendation recommendation_of(const nlohmann::json& recommendation);

// Console output: trimmed, strict standard Base64, then UTF-8 with U+FFFD for bad sequences;
// "" when the Base64 is not valid.
std::string decode_console_output(std::string_view output);
// "Optimized", "NotOptimized", "Overprovisioned" or "Underprovisioned" for any spelling that
// differs only in case or punctuation; any other text unchanged.
std::string normalize_finding(std::string_view finding);

// Page sizes of the listings; tests make them small to walk several pages.
struct Paging {
  // 1000 is the largest page EC2 accepts here. A smaller size changes the number of requests, not
  // the result: 2500 instances need at least 3 requests at 1000 and at least 25 at 100.
  int instances = 1000;
  int statuses = 1000;
  int recommendations = 1000;
};

// Every instance of the region, newest launch first (stable; rows without a launch time last).
std::expected<std::vector<InstanceRow>, std::string> list_instances(const aws::Client& ec2,
                                                                    const Paging& paging = {});
// Promises no order, so match results by instanceId and not by position in list_instances. The
// caller gets either the vector or the error sentence, never both.
std::expected<std::vector<InstanceStatus>, std::string> instance_statuses(
    const aws::Client& ec2, const Paging& paging = {});
// The named volumes, in AWS order; [] without a request for no ids.
std::expected<std::vector<Volume>, std::string> volumes(const aws::Client& ec2,
                                                        const std::vector<std::string>& volume_ids);
// An empty success is ambiguous: the instance may have written nothing yet, or
// decode_console_output met invalid Base64. Its repair of bad UTF-8 matters later, since
// nlohmann's dump throws on invalid sequences by default.
std::expected<std::string, std::string> console_output(const aws::Client& ec2,
                                                       const std::string& instance_id);
// One request for all ids, in the given order.
std::expected<std::vector<StateChange>, std::string> instance_action(
    const aws::Client& ec2, const std::vector<std::string>& instance_ids, InstanceAction action);
// Advice keyed by instance id; a later recommendation for an id replaces an earlier one.
// `optimizer` is a Compute Optimizer client.
std::expected<std::map<std::string, OptimizerRecommendation>, std::string>
optimizer_recommendations(const aws::Client& optimizer, const Paging& paging = {});

}  // namespace nebrix::ec2_live_service
