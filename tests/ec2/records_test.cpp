// Record builders and text rules that need no peer: time text, console output, findings,
// stop times, usage classification, managers, gp3 settings, instance rows and optimizer records.
#include <string>
#include <utility>

#include <gtest/gtest.h>
#include <pugixml.hpp>

#include "app_state.hpp"
#include "args.hpp"
#include "brookvault/ebs_service.hpp"
#include "brookvault/ec2_live_service.hpp"
#include "platform/aws/endpoints.hpp"

namespace nebrix {
namespace {

namespace live = ec2_live_service;
namespace ebs = ebs_service;

TEST(Ec2TimeText, WritesUtcWithTheFractionOnlyWhenPresent) {
  const std::pair<const char*, const char*> cases[] = {
      {"2024-05-01T12:30:00.000Z", "2024-05-01T12:30:00Z"},
      {"2024-05-01T12:30:00Z", "2024-05-01T12:30:00Z"},
      {"2024-05-01T12:30:00.120Z", "2024-05-01T12:30:00.12Z"},
      {"2024-05-01T12:30:00.123456789Z", "2024-05-01T12:30:00.123456Z"},
      {"2024-05-01T01:30:00.5+02:00", "2024-04-30T23:30:00.5Z"},
      {"2024-12-31T23:30:00-01:00", "2025-01-01T00:30:00Z"},
  };
  for (const auto& [in, want] : cases) {
    SCOPED_TRACE(in);
    EXPECT_EQ(live::time_text(in), std::optional<std::string>(want));
  }
  for (const char* bad : {"", "yesterday", "2024-05-01", "2024-13-01T00:00:00Z",
                          "2024-05-01T12:30:00", "2024-05-01T12:30:00.Z"}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(live::time_text(bad), std::nullopt);
  }
  EXPECT_EQ(live::time_text_from_epoch(1714566600.25), "2024-05-01T12:30:00.25Z");
  EXPECT_EQ(live::time_text_from_epoch(253402300800.0), std::nullopt);  // year 10000
}

TEST(Ec2ConsoleOutput, TrimsDecodesStrictBase64AndReplacesBadUtf8) {
  const std::pair<std::string, std::string> cases[] = {
      {"aGVsbG8gd29ybGQ=", "hello world"},
      {"  \t aGVsbG8gd29ybGQ=\r\n", "hello world"},
      {"\xe2\x80\x83YWI=\xe3\x80\x80", "ab"},  // Unicode blanks around it
      {"aGVsbG8g\nd29ybGQ=", ""},              // a line break inside
      {"aGVsbG8gd29ybGQ", ""},                 // padding missing
      {"YR==", ""},                            // non-canonical padding bits
      {"", ""},
      {"YYFi",
       "a\xef\xbf\xbd"
       "b"},                     // 0x81 is no UTF-8 start
      {"4oI=", "\xef\xbf\xbd"},  // a truncated 3-byte sequence is one U+FFFD
  };
  for (const auto& [in, want] : cases) {
    SCOPED_TRACE(in);
    EXPECT_EQ(live::decode_console_output(in), want);
  }
}

TEST(Ec2Findings, NormaliseSpellingsAndPassOthersThrough) {
  const std::pair<const char*, const char*> cases[] = {
      {"OVER_PROVISIONED", "Overprovisioned"},
      {"over-provisioned", "Overprovisioned"},
      {"UNDER_PROVISIONED", "Underprovisioned"},
      {"NOT_OPTIMIZED", "NotOptimized"},
      {"Optimized", "Optimized"},
      {"", ""},
      {"Unknown Value", "Unknown Value"},
      {"Optimisé", "Optimisé"},
  };
  for (const auto& [in, want] : cases) {
    SCOPED_TRACE(in);
    EXPECT_EQ(live::normalize_finding(in), want);
  }
}

TEST(EbsStopTime, ReadsTheLastParenthesisedGmtTime) {
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"User initiated (2024-03-05 14:02:11 GMT)", "2024-03-05T14:02:11Z"},
      {"x (x) (2024-01-02 10:00:00 GMT)", "2024-01-02T10:00:00Z"},
      {"(2024-01-02 10:00:00 GMT) by (user)", std::nullopt},
      {"User initiated (2024-1-2 10:00:00 GMT)", std::nullopt},
      {"User initiated (2024-03-05 14:02:11 UTC)", std::nullopt},
      {"User initiated", std::nullopt},
      {"(2024-03-0514:02:11 GMT)", std::nullopt},
  };
  for (const auto& [in, want] : cases) {
    SCOPED_TRACE(in);
    EXPECT_EQ(ebs::stop_time(in), want);
  }
}

TEST(EbsClassify, VolumeUsageFollowsStateAndAttachedInstances) {
  ebs::InstanceFacts early{"a", "stopped", "User initiated (2024-01-02 10:00:00 GMT)"};
  ebs::InstanceFacts late{"b", "stopped", "User initiated (2024-03-01 08:00:00 GMT)"};
  ebs::InstanceFacts no_time{"c", "stopped", "User initiated"};
  ebs::InstanceFacts running{"d", "running", ""};
  ebs::InstanceFacts stopping{"e", "stopping", ""};
  using R = std::pair<std::string, std::optional<std::string>>;
  EXPECT_EQ(ebs::classify_volume("available", {}), R("unattached", std::nullopt));
  EXPECT_EQ(ebs::classify_volume("in-use", {&early, &late}),
            R("stopped-instance", "2024-03-01T08:00:00Z"));
  EXPECT_EQ(ebs::classify_volume("in-use", {&no_time}), R("stopped-instance", std::nullopt));
  EXPECT_EQ(ebs::classify_volume("in-use", {&early, &running}), R("in-use", std::nullopt));
  EXPECT_EQ(ebs::classify_volume("in-use", {&early, &stopping}), R("in-use", std::nullopt));
  EXPECT_EQ(ebs::classify_volume("in-use", {nullptr}), R("in-use", std::nullopt));
  EXPECT_EQ(ebs::classify_volume("in-use", {}), R("other", std::nullopt));
  EXPECT_EQ(ebs::classify_volume("creating", {}), R("other", std::nullopt));
}

TEST(EbsManagedBy, TagsAndDescriptionsNameTheManager) {
  using T = std::vector<ebs::Tag>;
  EXPECT_EQ(ebs::managed_by("Created by DLM policy", T{{"aws:backup:source-resource", "x"}}),
            "AWS Backup");
  EXPECT_EQ(ebs::managed_by("This snapshot is created by the AWS Backup service", {}),
            "AWS Backup");
  EXPECT_EQ(ebs::managed_by("", T{{"aws:dlm:lifecycle-policy-id", "p"}}), "Data Lifecycle Manager");
  EXPECT_EQ(ebs::managed_by("Created by DLM policy", {}), "Data Lifecycle Manager");
  EXPECT_EQ(ebs::managed_by("Created by CreateImage(i-1) for ami-1", {}), "CreateImage");
  EXPECT_EQ(ebs::managed_by("Copied for DestinationAmi ami-2", {}), "CreateImage");
  EXPECT_EQ(ebs::managed_by("created by dlm", T{{"Name", "aws:backup:"}}), std::nullopt);
}

TEST(EbsGp3, IopsAndThroughputFollowTheSize) {
  const std::tuple<int, int, int> cases[] = {
      {0, 3000, 125},     {1, 3000, 125},     {100, 3000, 125},   {170, 3000, 125},
      {171, 3000, 250},   {1000, 3000, 250},  {1001, 3003, 250},  {2000, 6000, 250},
      {5333, 15999, 250}, {5334, 16000, 250}, {16384, 16000, 250}};
  for (const auto& [size, iops, throughput] : cases) {
    SCOPED_TRACE(size);
    EXPECT_EQ(ebs::gp3_settings(size), std::make_pair(iops, throughput));
  }
}

TEST(EbsModifications, TextNamesStateTargetAndProgress) {
  pugi::xml_document doc;
  ASSERT_TRUE(doc.load_string(
      "<r><item><volumeId>vol-1</volumeId><modificationState>optimizing</modificationState>"
      "<targetVolumeType>gp3</targetVolumeType><progress>42</progress></item>"
      "<item><volumeId>vol-2</volumeId><modificationState>modifying</modificationState>"
      "<targetVolumeType>io2</targetVolumeType></item>"
      "<item><volumeId>vol-1</volumeId><modificationState>optimizing</modificationState>"
      "<targetVolumeType>gp3</targetVolumeType><progress>45</progress></item></r>"));
  std::vector<pugi::xml_node> items(doc.child("r").children("item").begin(),
                                    doc.child("r").children("item").end());
  auto m = ebs::modification_map(items);
  EXPECT_EQ(m.size(), 2u);
  EXPECT_EQ(m["vol-1"], "optimizing \u2192 gp3 (45%)");
  EXPECT_EQ(m["vol-2"], "modifying \u2192 io2 (0%)");
}

constexpr const char* instance_xml = R"(<item>
  <instanceId>i-1</instanceId><imageId>ami-1</imageId>
  <instanceState><code>80</code><name>stopped</name></instanceState>
  <privateDnsName></privateDnsName><dnsName></dnsName><reason></reason>
  <keyName></keyName><instanceType>t3.micro</instanceType>
  <launchTime>2024-05-01T12:30:00.000Z</launchTime>
  <placement><availabilityZone>us-east-1a</availabilityZone><tenancy>default</tenancy></placement>
  <bootMode>uefi-preferred</bootMode>
  <tagSet><item><key>name</key><value>a</value></item><item><key>Name</key><value>b</value></item>
    <item><key>Name</key><value>c</value></item><item><key>empty</key></item></tagSet>
  <blockDeviceMapping><item><deviceName>/dev/sdb</deviceName></item>
    <item><deviceName>/dev/xvda</deviceName><ebs><volumeId>vol-1</volumeId><status>attached</status>
    <attachTime>2024-05-01T12:30:01.500Z</attachTime><deleteOnTermination>true</deleteOnTermination></ebs></item>
  </blockDeviceMapping>
  <networkInterfaceSet><item><networkInterfaceId>eni-1</networkInterfaceId><description></description>
    <privateIpAddressesSet><item><privateIpAddress>10.0.0.1</privateIpAddress></item><item><primary>false</primary></item>
    <item><privateIpAddress>10.0.0.2</privateIpAddress></item></privateIpAddressesSet>
    <association><publicIp>1.2.3.4</publicIp><publicDnsName></publicDnsName></association>
    <attachment><deviceIndex>0</deviceIndex></attachment></item></networkInterfaceSet>
</item>)";

TEST(Ec2RowOf, FillsEveryKeyWithTheDocumentedDefaults) {
  pugi::xml_document doc;
  ASSERT_TRUE(doc.load_string(instance_xml));
  auto row = live::row_of(doc.child("item"));
  auto j = json_io::encode(row);
  EXPECT_EQ(j.size(), 45u);
  EXPECT_EQ(j.begin().key(), "instanceId");
  EXPECT_EQ(j["name"], "b");
  EXPECT_EQ(j["state"], "stopped");
  EXPECT_TRUE(j["privateDns"].is_null());
  EXPECT_TRUE(j["publicDns"].is_null());
  EXPECT_TRUE(j["stateTransitionReason"].is_null());
  EXPECT_EQ(j["keyName"], "");  // only the named fields turn empty into null
  EXPECT_EQ(j["platform"], "Linux/UNIX");
  EXPECT_EQ(j["lifecycle"], "on-demand");
  EXPECT_EQ(j["bootMode"], "uefi-preferred");
  EXPECT_EQ(j["launchTime"], "2024-05-01T12:30:00Z");
  EXPECT_TRUE(j["imdsTokens"].is_null());
  EXPECT_TRUE(j["imdsHopLimit"].is_null());
  EXPECT_TRUE(j["cpuCores"].is_null());
  EXPECT_EQ(j["tags"][3].dump(), R"({"key":"empty","value":""})");
  EXPECT_EQ(j["blockDevices"][0].dump(),
            R"({"deviceName":"/dev/sdb","volumeId":null,"status":null,)"
            R"("deleteOnTermination":null,"attachTime":null})");
  EXPECT_EQ(j["blockDevices"][1]["attachTime"], "2024-05-01T12:30:01.5Z");
  const auto& eni = j["networkInterfaces"][0];
  EXPECT_TRUE(eni["description"].is_null());
  EXPECT_TRUE(eni["publicDns"].is_null());
  EXPECT_EQ(eni["publicIp"], "1.2.3.4");
  EXPECT_EQ(eni["privateIps"].dump(), R"(["10.0.0.1","10.0.0.2"])");
  EXPECT_EQ(eni["deviceIndex"], 0);
}

TEST(Ec2Optimizer, RecordsCarrySavingsRiskAndCanonicalFindings) {
  auto rec = live::recommendation_of(nlohmann::json::parse(R"({
    "instanceArn": "arn:aws:ec2:us-east-1:123:instance/i-0abc",
    "finding": "OVER_PROVISIONED", "findingReasonCodes": ["CPUOverprovisioned"],
    "currentInstanceType": "m5.large",
    "utilizationMetrics": [{"name": "Cpu", "statistic": "Maximum", "value": 12.5}],
    "lastRefreshTimestamp": 1714566600.0,
    "recommendationOptions": [
      {"rank": 1, "instanceType": "t3.large", "performanceRisk": 1.0,
       "savingsOpportunity": {"savingsOpportunityPercentage": 30,
         "estimatedMonthlySavings": {"currency": "USD", "value": 12.5}},
       "migrationEffort": "Low", "platformDifferences": ["Hypervisor"],
       "projectedUtilizationMetrics": [{"name": "Cpu", "statistic": "Maximum", "value": 40}]},
      {"rank": 2, "savingsOpportunity": {"savingsOpportunityPercentage": 5}},
      {"rank": 3, "savingsOpportunity": {"estimatedMonthlySavings": {"value": 2}}},
      {"rank": 4}],
    "idle": "False"})"));
  EXPECT_EQ(
      json_io::encode(rec).dump(),
      R"({"instanceId":"i-0abc","finding":"Overprovisioned","reasons":["CPUOverprovisioned"],)"
      R"("currentType":"m5.large","lookbackDays":0.0,)"
      R"("metrics":[{"name":"Cpu","statistic":"Maximum","value":12.5}],"options":[)"
      R"({"rank":1,"instanceType":"t3.large","performanceRisk":1.0,)"
      R"("projectedMetrics":[{"name":"Cpu","statistic":"Maximum","value":40.0}],)"
      R"("monthlySavings":12.5,"savingsCurrency":"USD","savingsPercent":30.0,)"
      R"("migrationEffort":"Low","platformDifferences":["Hypervisor"]},)"
      R"({"rank":2,"instanceType":"","performanceRisk":0.0,"projectedMetrics":[],)"
      R"("monthlySavings":null,"savingsCurrency":null,"savingsPercent":5.0,)"
      R"("migrationEffort":null,"platformDifferences":[]},)"
      R"({"rank":3,"instanceType":"","performanceRisk":0.0,"projectedMetrics":[],)"
      R"("monthlySavings":2.0,"savingsCurrency":null,"savingsPercent":null,)"
      R"("migrationEffort":null,"platformDifferences":[]},)"
      R"({"rank":4,"instanceType":"","performanceRisk":0.0,"projectedMetrics":[],)"
      R"("monthlySavings":null,"savingsCurrency":null,"savingsPercent":null,)"
      R"("migrationEffort":null,"platformDifferences":[]}],)"
      R"("lastRefresh":"2024-05-01T12:30:00Z","idle":"False"})");
  auto bare = live::recommendation_of(nlohmann::json::parse(R"({"instanceArn": "i-bare"})"));
  EXPECT_EQ(bare.instanceId, "i-bare");
  EXPECT_EQ(bare.finding, "");
  // A rank that does not fit 32 bits is read as 0, not converted out of range.
  for (const char* rank : {"1e20", "-1e20", "4294967296"}) {
    EXPECT_EQ(live::option_of(nlohmann::json::parse(std::string(R"({"rank": )") + rank + "}")).rank,
              0)
        << rank;
  }
  EXPECT_EQ(live::option_of(nlohmann::json::parse(R"({"rank": -3})")).rank, -3);
}

// The region goes on untrimmed and unchecked; the first call words what is wrong with it.
TEST(Ec2Config, RegionIsPassedOnAsGivenAndABadOneFailsTheFirstCall) {
  auto c = live::sdk_config({"AKIDREGIONCHECK", "secret", std::nullopt}, "us-east-1 ");
  EXPECT_EQ(c.region, "us-east-1 ");
  EXPECT_EQ(c.provider_name, "ec2-explorer-credentials");
  c.env = [](std::string_view) -> std::optional<std::string> { return std::nullopt; };
  c.retry.max_attempts = 1;
  auto rows = live::list_instances(aws::Client(c, aws::services::ec2));
  ASSERT_FALSE(rows);
  EXPECT_EQ(rows.error(), "DescribeInstances: invalid region \"us-east-1 \"");
}

TEST(Ec2Credentials, ReadAsObjectOrArrayAndRefuseThePagesCamelCase) {
  Headers headers;
  AppState state;
  auto read = [&](const Json& args) {
    Call call{"ec2_live_list_instances", args, nullptr, headers, state, nullptr};
    return args::required<live::Ec2Credentials>(call, "credentials");
  };
  auto arr = read({{"credentials", {"AKID", "secret", nullptr}}});
  ASSERT_TRUE(arr) << arr.error();
  EXPECT_EQ(arr->access_key_id, "AKID");
  EXPECT_FALSE(arr->session_token);
  auto obj = read(
      {{"credentials", {{"access_key_id", "AKID"}, {"secret_access_key", "s"}, {"extra", 1}}}});
  ASSERT_TRUE(obj) << obj.error();
  auto camel = read({{"credentials", {{"accessKeyId", "AKID"}, {"secretAccessKey", "s"}}}});
  ASSERT_FALSE(camel);
  EXPECT_EQ(camel.error(),
            "invalid args `credentials` for command `ec2_live_list_instances`: missing field "
            "`access_key_id`");
  auto action = [&](const Json& v) {
    Call call{"ec2_live_instance_action", Json{{"action", v}}, nullptr, headers, state, nullptr};
    return args::required<live::InstanceAction>(call, "action");
  };
  EXPECT_TRUE(action("hibernate"));
  auto bad = action("Stop");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(),
            "invalid args `action` for command `ec2_live_instance_action`: unknown variant "
            "`Stop`, expected one of `start`, `stop`, `hibernate`, `reboot`");
}

}  // namespace
}  // namespace nebrix
