// The EC2 and EBS services against moto: resources made through moto's own EC2 API in set-up,
// every answer checked against what moto holds. Each test works in a region of its own.
#include <algorithm>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app_state.hpp"
#include "brookvault/ebs_commands.hpp"
#include "brookvault/ebs_service.hpp"
#include "brookvault/ec2_live_commands.hpp"
#include "brookvault/ec2_live_service.hpp"
#include "command_table.hpp"
#include "ec2_harness.hpp"

namespace nebrix {
namespace {

namespace live = ec2_live_service;
namespace ebs = ebs_service;
using ec2_test::call;

// Made-up keys: moto takes them as they are while signature checking is off, as it is for this
// suite. Ec2MotoSigned covers the case with checking on.
const aws::Credentials moto_keys{"AKIDMOTOEC2", "moto-secret", std::nullopt};

// Runs the services against one moto server that the suite shares. moto keeps EC2 resources apart
// by region, so exact counts hold as long as no two tests use the same region.
class Ec2Moto : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Without moto the pointer stays null and SetUp skips the tests, so a machine lacking it does
    // not report failures.
    if (test_peers::moto_available()) {
      moto_ = test_peers::MotoServer::start().release();
    }
  }
  static void TearDownTestSuite() {
    delete moto_;
    moto_ = nullptr;
  }
  void SetUp() override {
    if (!moto_) {
      GTEST_SKIP() << "moto is not available";
    }
  }
  // The region is the test's own choice and goes into the client's configuration, so set-up calls
  // and the service under test see the same resources.
  static aws::Client ec2(const std::string& region) {
    return aws::Client(moto_->config(moto_keys, region), aws::services::ec2);
  }
  static pugi::xml_node first_item(const pugi::xml_document& doc, std::string_view set) {
    return aws::xml::at(doc.document_element(), std::string(set) + "/item");
  }

  static test_peers::MotoServer* moto_;
};
test_peers::MotoServer* Ec2Moto::moto_ = nullptr;

TEST_F(Ec2Moto, InstancesArePagedToTheEndAndRowsMatchMoto) {
  auto c = ec2("eu-west-3");
  auto image = ec2_test::any_image(c);
  std::vector<std::string> ids;
  for (int i = 0; i < 5; ++i) {
    // Only the first instance gets a name, so the lookup of the web row further down also shows
    // that names are matched to the right instance.
    ids.push_back(ec2_test::run_instance(c, image, i == 0 ? "web" : ""));
  }
  live::Paging small;
  small.instances = 2;  // five reservations over three pages
  auto rows = live::list_instances(c, small);
  ASSERT_TRUE(rows) << rows.error();
  // Compared as sets, since the rows are sorted by launch time and not by the order in which they
  // were started.
  std::set<std::string> got;
  for (const auto& r : *rows) {
    got.insert(r.instanceId);
  }
  EXPECT_EQ(got, std::set<std::string>(ids.begin(), ids.end()));
  // Newest first. The times are ISO text in UTC, so comparing them as text compares them in time,
  // and equal times are allowed because the instances start close together.
  for (std::size_t i = 1; i < rows->size(); ++i) {
    EXPECT_GE(*(*rows)[i - 1].launchTime, *(*rows)[i].launchTime);
  }
  // Looked up by id because instances started at nearly the same time have no dependable place in
  // the list.
  auto web = std::find_if(rows->begin(), rows->end(),
                          [&](const live::InstanceRow& r) { return r.instanceId == ids[0]; });
  ASSERT_NE(web, rows->end());
  EXPECT_EQ(web->name, "web");
  EXPECT_EQ(web->state, "running");
  EXPECT_EQ(web->instanceType, "t3.micro");
  EXPECT_EQ(web->imageId, image);
  EXPECT_EQ(web->platform, "Linux/UNIX");
  EXPECT_EQ(web->lifecycle, "on-demand");
  EXPECT_EQ(web->imdsTokens, "optional");
  EXPECT_EQ(web->imdsHopLimit, 1);
  EXPECT_EQ(web->availabilityZone, "eu-west-3a");
  ASSERT_FALSE(web->blockDevices.empty());
  EXPECT_TRUE(web->blockDevices[0].volumeId);
  EXPECT_TRUE(web->launchTime->ends_with("Z"));

  // The default page sizes must give the same five rows as the small pages did.
  auto unpaged = live::list_instances(c);
  ASSERT_TRUE(unpaged);
  EXPECT_EQ(unpaged->size(), 5u);
}

TEST_F(Ec2Moto, StoppedInstanceStatusesActionsVolumesAndConsole) {
  auto c = ec2("ap-south-1");
  auto image = ec2_test::any_image(c);
  auto a = ec2_test::run_instance(c, image, "a");
  auto b = ec2_test::run_instance(c, image, "b");

  // The ids are passed as b, a to show that the result follows the order of the request.
  // RebootInstances returns no state changes, so the rows come from the ids, with running on both
  // sides.
  auto reboot = live::instance_action(c, {b, a}, live::InstanceAction::reboot);
  ASSERT_TRUE(reboot) << reboot.error();
  EXPECT_EQ(json_io::encode(*reboot).dump(),
            R"([{"instanceId":")" + b + R"(","previous":"running","current":"running"},)" +
                R"({"instanceId":")" + a + R"(","previous":"running","current":"running"}])");

  auto stop = live::instance_action(c, {a}, live::InstanceAction::stop);
  ASSERT_TRUE(stop) << stop.error();
  ASSERT_EQ(stop->size(), 1u);
  EXPECT_EQ((*stop)[0].instanceId, a);
  EXPECT_EQ((*stop)[0].previous, "running");

  // This listing is used twice: here for the stopped instance and further down for the volume of
  // b, which is not touched in between.
  auto rows = live::list_instances(c);
  ASSERT_TRUE(rows);
  for (const auto& r : *rows) {
    if (r.instanceId == a) {
      EXPECT_EQ(r.state, "stopped");
      EXPECT_TRUE(r.stateTransitionReason);
      // A stopped instance has no public address, so the fields must be unset and not empty text.
      EXPECT_FALSE(r.publicDns);
      EXPECT_FALSE(r.publicIp);
    }
  }

  auto statuses = live::instance_statuses(c);
  ASSERT_TRUE(statuses) << statuses.error();
  ASSERT_EQ(statuses->size(), 2u);  // stopped ones included
  for (const auto& s : *statuses) {
    EXPECT_TRUE(s.events.empty());
    if (s.instanceId == a) {
      // The checks do not apply to an instance that is not running, and the row says so
      // explicitly.
      EXPECT_EQ(s.systemStatus, "not-applicable");
    }
  }

  auto start = live::instance_action(c, {a}, live::InstanceAction::start);
  ASSERT_TRUE(start) << start.error();
  // The previous state comes from moto and confirms that the earlier stop took effect.
  EXPECT_EQ((*start)[0].previous, "stopped");

  auto row = std::find_if(rows->begin(), rows->end(),
                          [&](const live::InstanceRow& r) { return r.instanceId == b; });
  ASSERT_NE(row, rows->end());
  // The volume comes from the instance's own device list, so the id is known to exist and to be
  // attached.
  auto vol_id = *row->blockDevices[0].volumeId;
  auto vols = live::volumes(c, {vol_id});
  ASSERT_TRUE(vols) << vols.error();
  ASSERT_EQ(vols->size(), 1u);
  EXPECT_EQ((*vols)[0].volumeId, vol_id);
  EXPECT_EQ((*vols)[0].state, "in-use");
  EXPECT_TRUE((*vols)[0].sizeGib);
  // An empty list must be answered without asking: DescribeVolumes with no ids would return all
  // volumes in the region.
  auto none = live::volumes(c, {});
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
  // A single unknown id makes the call fail. Only the start of the text is checked, since the rest
  // is moto's wording.
  auto missing = live::volumes(c, {"vol-00000000000000000"});
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().starts_with("DescribeVolumes: InvalidVolume.NotFound: "))
      << missing.error();

  auto console = live::console_output(c, b);
  ASSERT_TRUE(console) << console.error();
  EXPECT_TRUE(console->starts_with("Linux version")) << *console;
  auto no_console = live::console_output(c, "i-00000000000000000");
  ASSERT_FALSE(no_console);
  EXPECT_TRUE(no_console.error().starts_with("GetConsoleOutput: ")) << no_console.error();
}

TEST_F(Ec2Moto, InventoryClassifiesVolumesSnapshotsAndImages) {
  const std::string region = "ca-central-1";
  auto c = ec2(region);
  auto image = ec2_test::any_image(c);
  // Two instances, one stopped later, and three kinds of volume give the inventory something for
  // each class: attached to a running instance, attached to a stopped one, and loose.
  auto running = ec2_test::run_instance(c, image, "runner");
  auto stopped = ec2_test::run_instance(c, image, "sleeper");
  auto loose = ec2_test::create_volume(c, region + "a", 50, "loose");
  auto on_stopped = ec2_test::create_volume(c, region + "a", 20);
  auto on_running = ec2_test::create_volume(c, region + "a", 30);
  call(c, "AttachVolume",
       aws::QueryParams()
           .set("VolumeId", on_stopped)
           .set("InstanceId", stopped)
           .set("Device", "/dev/sdf"));
  call(c, "AttachVolume",
       aws::QueryParams()
           .set("VolumeId", on_running)
           .set("InstanceId", running)
           .set("Device", "/dev/sdf"));
  // The volume stays attached when its instance stops. That is what separates stopped-instance
  // from unattached in the checks below.
  call(c, "StopInstances", aws::QueryParams().set("InstanceId.1", stopped));
  auto live_snap = ec2_test::snapshot_of(c, loose, "nightly");
  // The snapshot must be taken while its volume exists. Deleting the volume afterwards is what
  // makes the snapshot an orphan.
  auto gone = ec2_test::create_volume(c, region + "a", 10);
  auto orphan = ec2_test::snapshot_of(c, gone);
  call(c, "DeleteVolume", aws::QueryParams().set("VolumeId", gone));
  // CreateImage also makes a snapshot of the instance's volume, which gives the inventory a
  // snapshot that an image depends on.
  auto made =
      call(c, "CreateImage", aws::QueryParams().set("InstanceId", running).set("Name", "golden"));
  auto ami = aws::xml::text_or_empty(made.document_element(), "imageId");

  auto inv = ebs::inventory(c);
  ASSERT_TRUE(inv) << inv.error();
  // moto serves all the listings, so no part of the inventory is reported as incomplete.
  EXPECT_TRUE(inv->warnings.empty());
  // Finds a volume by id and returns a copy, so the tests can keep the result. An unknown id is
  // reported together with the id.
  auto vol = [&](const std::string& id) {
    auto it = std::find_if(inv->volumes.begin(), inv->volumes.end(),
                           [&](const ebs::EbsVolume& v) { return v.volumeId == id; });
    EXPECT_NE(it, inv->volumes.end()) << id;
    return *it;
  };
  auto snap = [&](const std::string& id) {
    auto it = std::find_if(inv->snapshots.begin(), inv->snapshots.end(),
                           [&](const ebs::EbsSnapshot& s) { return s.snapshotId == id; });
    EXPECT_NE(it, inv->snapshots.end()) << id;
    return *it;
  };
  EXPECT_EQ(vol(loose).usage, "unattached");
  EXPECT_EQ(vol(loose).name, "loose");
  // The count and the last time come from joining the snapshots to the volume, so they must agree
  // with the snapshot's own row.
  EXPECT_EQ(vol(loose).snapshotCount, 1u);
  EXPECT_EQ(vol(loose).lastSnapshotTime, snap(live_snap).startTime);
  // This volume was made by size and not from a snapshot, so it has no origin to name.
  EXPECT_FALSE(vol(loose).snapshotId);
  auto sleeping = vol(on_stopped);
  // The volume itself only knows the instance id; the instance's name and state are filled in from
  // the instance listing.
  EXPECT_EQ(sleeping.usage, "stopped-instance");
  ASSERT_EQ(sleeping.attachments.size(), 1u);
  EXPECT_EQ(sleeping.attachments[0].instanceName, "sleeper");
  EXPECT_EQ(sleeping.attachments[0].instanceState, "stopped");
  EXPECT_EQ(sleeping.attachments[0].device, "/dev/sdf");
  EXPECT_EQ(vol(on_running).usage, "in-use");

  auto l = snap(live_snap);
  EXPECT_EQ(l.usage, "live-volume");
  // The volume was found in the same inventory, which also supplies its name for the snapshot's
  // row.
  EXPECT_TRUE(l.volumeExists);
  EXPECT_EQ(l.volumeName, "loose");
  EXPECT_EQ(l.description, "nightly");
  EXPECT_EQ(l.storageTier, "standard");
  auto o = snap(orphan);
  // Its source volume is gone and no image uses it, which is what makes it an orphan.
  EXPECT_EQ(o.usage, "orphaned");
  EXPECT_FALSE(o.volumeExists);

  auto golden = std::find_if(inv->amis.begin(), inv->amis.end(),
                             [&](const ebs::EbsAmi& a) { return a.imageId == ami; });
  ASSERT_NE(golden, inv->amis.end());
  EXPECT_EQ(golden->name, "golden");
  ASSERT_FALSE(golden->blockDevices.empty());
  ASSERT_TRUE(golden->blockDevices[0].snapshotId);
  // Follows the image's device to its snapshot to check the link from both ends: the image names
  // the snapshot, and the snapshot lists the image.
  auto backing = snap(*golden->blockDevices[0].snapshotId);
  EXPECT_EQ(backing.usage, "ami");
  EXPECT_EQ(backing.managedBy, "CreateImage");
  ASSERT_FALSE(backing.amis.empty());
  EXPECT_EQ(backing.amis[0].imageId, ami);
  EXPECT_EQ(backing.amis[0].name, "golden");

  auto mods = ebs::modifications(c);
  // Nothing is being modified in this region, so only the success of the call is checked.
  ASSERT_TRUE(mods) << mods.error();
}

TEST_F(Ec2Moto, BatchActionsReportEveryIdInRequestOrder) {
  const std::string region = "sa-east-1";
  auto c = ec2(region);
  auto named = ec2_test::create_volume(c, region + "a", 100, "db-data");
  auto plain = ec2_test::create_volume(c, region + "a", 200);

  // The last id does not exist. Its failure must stay with its own item and leave the two
  // snapshots before it untouched.
  auto snaps = ebs::create_snapshots(c, {named, plain, "vol-00000000000000000"});
  ASSERT_EQ(snaps.size(), 3u);
  EXPECT_TRUE(snaps[0].ok);
  EXPECT_TRUE(snaps[1].ok);
  EXPECT_FALSE(snaps[2].ok);
  EXPECT_TRUE(snaps[2].error->starts_with("CreateSnapshot: ")) << *snaps[2].error;
  EXPECT_FALSE(snaps[2].created);
  auto described = call(c, "DescribeSnapshots",
                        aws::QueryParams()
                            .set("SnapshotId.1", *snaps[0].created)
                            .set("SnapshotId.2", *snaps[1].created));
  // Compared as a set, because the described order need not be the order of creation.
  std::set<std::string> labels;
  for (auto s : aws::xml::items(described.document_element(), "snapshotSet", "item")) {
    labels.insert(ebs::name_of(live::tags_of(s)));
    EXPECT_TRUE(aws::xml::text_or_empty(s, "description").starts_with("Manual snapshot of vol-"));
  }
  // The volume without a Name tag is labelled with its id in place of a name.
  EXPECT_EQ(labels, (std::set<std::string>{"db-data (backup)", plain + " (backup)"}));

  // Asked for in the reverse order of creation, so that the results can be seen to follow the
  // request.
  auto gp3 = ebs::modify_to_gp3(c, {plain, named});
  ASSERT_EQ(gp3.size(), 2u);
  EXPECT_EQ(gp3[0].id, plain);
  EXPECT_TRUE(gp3[0].ok && gp3[1].ok);
  auto after = call(c, "DescribeVolumes", aws::QueryParams().set("VolumeId.1", plain));
  auto v = aws::xml::at(after.document_element(), "volumeSet/item");
  EXPECT_EQ(aws::xml::text_or_empty(v, "volumeType"), "gp3");
  // 200 GiB at 3 IOPS per GiB would be 600, which is below the lower limit, so 3000 is sent.
  EXPECT_EQ(aws::xml::text_or_empty(v, "iops"), "3000");

  ebs::BatchOptions fast;
  // The waiter must not really sleep between polls, or a snapshot found pending would hold up the
  // test.
  fast.waiter.sleep = [](std::chrono::milliseconds) {};
  auto deleted = ebs::delete_volumes(c, {named, plain}, true, fast);
  ASSERT_EQ(deleted.size(), 2u);
  for (const auto& r : deleted) {
    EXPECT_TRUE(r.ok) << r.error.value_or("");
    ASSERT_TRUE(r.created);
    // The backup is read back by the id in the result, which shows that created names the snapshot
    // made for this very volume.
    auto backup = call(c, "DescribeSnapshots", aws::QueryParams().set("SnapshotId.1", *r.created));
    EXPECT_EQ(aws::xml::text_or_empty(backup.document_element(), "snapshotSet/item/description"),
              "Backup of " + r.id + " before deletion");
  }
  // Asks through a filter and not by id, since an unknown id would be answered with an error,
  // while a filter that matches nothing gives an empty set.
  auto left =
      call(c, "DescribeVolumes",
           aws::QueryParams().set("Filter.1.Name", "volume-id").set("Filter.1.Value.1", named));
  EXPECT_TRUE(aws::xml::items(left.document_element(), "volumeSet", "item").empty());

  // The same id stands first and last with an unknown one between them. The requests run side by
  // side, so which of the two deletions succeeds is left open.
  auto twice =
      ebs::delete_snapshots(c, {*snaps[0].created, "snap-00000000000000000", *snaps[0].created});
  ASSERT_EQ(twice.size(), 3u);
  EXPECT_TRUE(twice[0].ok != twice[2].ok);  // the same id acted on twice: one of them finds it gone
  EXPECT_FALSE(twice[1].ok);
  EXPECT_TRUE(twice[1].error->starts_with("DeleteSnapshot: InvalidSnapshot.NotFound"))
      << *twice[1].error;
  EXPECT_FALSE(twice[1].created);

  // Without a backup first, the failure comes from DeleteVolume itself and no snapshot is
  // reported.
  auto without = ebs::delete_volumes(c, {"vol-00000000000000000"}, false);
  ASSERT_EQ(without.size(), 1u);
  EXPECT_FALSE(without[0].ok);
  EXPECT_FALSE(without[0].created);
  EXPECT_TRUE(without[0].error->starts_with("DeleteVolume: ")) << *without[0].error;
  EXPECT_TRUE(ebs::delete_snapshots(c, {}).empty());
}

// Signature checking on: the commands reach moto through the command road, the configuration
// cache and the endpoint override, with keys moto knows; wrong keys are refused.
class Ec2MotoSigned : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!test_peers::moto_available()) {
      return;
    }
    // The server starts with checking held back for its first requests, since a user and its keys
    // have to be made before anything can be signed. So make_checked_user has to come straight
    // after the start.
    moto_ = test_peers::MotoServer::start({.auth_after = 3}).release();
    auto keys = moto_->make_checked_user("ec2-tester");
    // If no user could be made, keys_ stays null and SetUp skips the tests, even though the server
    // is running.
    if (keys) {
      keys_ = new aws::Credentials(*keys);
    }
    ::setenv("AWS_ENDPOINT_URL", moto_->endpoint().c_str(), 1);
  }
  // The endpoint override applies to the whole process, so it is removed here to keep later suites
  // from being sent to a server that is gone.
  static void TearDownTestSuite() {
    ::unsetenv("AWS_ENDPOINT_URL");
    delete keys_;
    delete moto_;
  }
  void SetUp() override {
    if (!moto_ || !keys_) {
      GTEST_SKIP() << "moto with signature checking is not available";
    }
    // googletest makes a new fixture object for each test, so table_ starts empty and the commands
    // must be registered each time.
    ec2_live_commands::register_commands(table_);
    ebs_commands::register_commands(table_);
  }
  // Calls a command by name through the table with the arguments as JSON, so decoding, credentials
  // and error wording are tested along with the service.
  CommandResult run(const std::string& name, const Json& args) {
    const Command* command = table_.find(name);
    EXPECT_NE(command, nullptr) << name;
    Headers headers;
    Call c{name, args, nullptr, headers, state_, nullptr};
    return command->handler(c);
  }
  // The result must be a success that holds JSON; std::get throws on another kind of content. The
  // tests therefore check the result before calling this.
  static const Json& json_of(const CommandResult& r) { return std::get<Json>(*r); }

  static test_peers::MotoServer* moto_;
  static aws::Credentials* keys_;
  CommandTable table_;
  // A member of the fixture, so the calls of one test share their state while the next test starts
  // with a new one.
  AppState state_;
};
test_peers::MotoServer* Ec2MotoSigned::moto_ = nullptr;
aws::Credentials* Ec2MotoSigned::keys_ = nullptr;

TEST_F(Ec2MotoSigned, CommandsSignWithThePagesKeysAndWordRefusals) {
  // The credentials as an array of key id, secret and a null third element. The wrong keys further
  // down are passed as an object, so both forms go through the commands.
  Json creds = Json::array({keys_->access_key_id, keys_->secret_access_key, nullptr});
  // A direct client with the same keys sets up the instance, so the commands can be checked
  // against something they did not make themselves.
  aws::Client c(moto_->config(*keys_, "eu-north-1"), aws::services::ec2);
  auto id = ec2_test::run_instance(c, ec2_test::any_image(c), "signed");

  auto listed = run("ec2_live_list_instances", {{"credentials", creds}, {"region", "eu-north-1"}});
  ASSERT_TRUE(listed) << listed.error();
  ASSERT_EQ(json_of(listed).size(), 1u);
  EXPECT_EQ(json_of(listed)[0]["instanceId"], id);
  EXPECT_EQ(json_of(listed)[0]["name"], "signed");

  auto inv = run("ebs_inventory", {{"credentials", creds}, {"region", "eu-north-1"}});
  ASSERT_TRUE(inv) << inv.error();
  EXPECT_EQ(json_of(inv)["warnings"], Json::array());
  // The encoded object keeps its declared order; sorted keys would not put volumes ahead of
  // snapshots.
  EXPECT_EQ(json_of(inv).begin().key(), "volumes");

  auto action = run("ec2_live_instance_action", {{"credentials", creds},
                                                 {"region", "eu-north-1"},
                                                 {"instanceIds", {id}},
                                                 {"action", "stop"}});
  ASSERT_TRUE(action) << action.error();
  EXPECT_EQ(json_of(action)[0]["instanceId"], id);

  auto batch =
      run("ebs_delete_snapshots",
          {{"credentials", creds}, {"region", "eu-north-1"}, {"snapshotIds", Json::array()}});
  // An empty batch through the command is a success with an empty array, as it is in the service.
  ASSERT_TRUE(batch) << batch.error();
  EXPECT_EQ(json_of(batch), Json::array());

  // The key id is real and only the secret is wrong, so the refusal comes from the signature check
  // and not from an unknown user.
  Json wrong = {{"access_key_id", keys_->access_key_id}, {"secret_access_key", "not-the-secret"}};
  auto refused = run("ec2_live_list_instances", {{"credentials", wrong}, {"region", "eu-north-1"}});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(),
            "DescribeInstances: AuthFailure: AWS was not able to validate the provided access "
            "credentials");

  // The list command fails as a whole on the same keys, but a batch reports per item: the command
  // succeeds and the refusal sits in the row of vol-1.
  auto in_batch = run("ebs_delete_volumes", {{"credentials", wrong},
                                             {"region", "eu-north-1"},
                                             {"volumeIds", {"vol-1"}},
                                             {"snapshotFirst", false}});
  ASSERT_TRUE(in_batch) << in_batch.error();  // the failure belongs to the item
  EXPECT_EQ(json_of(in_batch)[0]["ok"], false);
  EXPECT_TRUE(json_of(in_batch)[0]["error"].get<std::string>().starts_with("DeleteVolume: "));

  // snapshotFirst has no default, so a caller must say whether a backup is wanted. Leaving it out
  // is refused while the arguments are decoded, which is why the error names the command and the
  // key and not an AWS operation.
  auto missing = run("ebs_delete_volumes",
                     {{"credentials", creds}, {"region", "eu-north-1"}, {"volumeIds", {"vol-1"}}});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(),
            "invalid args `snapshotFirst` for command `ebs_delete_volumes`: command "
            "ebs_delete_volumes missing required key snapshotFirst");
}

}  // namespace
}  // namespace nebrix
