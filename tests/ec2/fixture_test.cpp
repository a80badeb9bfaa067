// What moto lacks, against our fixture server: Compute Optimizer, image references and usage
// reports, deregistration with snapshot results, running modifications over several pages,
// the snapshot waiter's failures, the batch cap and whole-batch failures.
#include <algorithm>
#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "brookvault/ebs_service.hpp"
#include "brookvault/ec2_live_service.hpp"
#include "ec2_harness.hpp"

namespace nebrix {
namespace {

namespace live = ec2_live_service;
namespace ebs = ebs_service;
using nlohmann::json;
using namespace std::chrono_literals;

// Holds one fixture server for the whole suite. A test scripts it with set(), calls the service
// through client(), then reads back what was sent with requests() or max_in_flight(). Since the
// server is shared, a test must call set() before it relies on what the server answers or on
// request counts.
class Ec2FixtureTest : public ::testing::Test {
 protected:
  // release() hands the server over to the raw static pointer, so TearDownTestSuite has to delete
  // it. If the start gave no server, the pointer stays null and SetUp reports that in place of a
  // crash in the test body.
  static void SetUpTestSuite() { fixture_ = ec2_test::Ec2Fixture::start().release(); }
  static void TearDownTestSuite() {
    delete fixture_;
    fixture_ = nullptr;
  }
  // A fatal failure in SetUp keeps googletest from running the test body, so the bodies use
  // fixture_ without checking it.
  void SetUp() override { ASSERT_NE(fixture_, nullptr) << "the EC2 fixture did not start"; }

  // Shared by the tests of this suite. The request counts below rely on set() replacing the
  // scenario and clearing the request log: two rounds of the actions test send StopInstances, and
  // each expects to find exactly one request.
  static ec2_test::Ec2Fixture* fixture_;
};
ec2_test::Ec2Fixture* Ec2FixtureTest::fixture_ = nullptr;

// Builds one recommendation as the fixture serves it. The look-back is a double and the same for
// all entries, so only the ARN and the finding tell them apart.
json rec(const std::string& arn, const std::string& finding) {
  return {{"instanceArn", arn}, {"finding", finding}, {"lookBackPeriodInDays", 14.0}};
}

TEST_F(Ec2FixtureTest, OptimizerPagesToTheEndAndLaterRecommendationsWin) {
  // Four entries at two per page make two pages. i-1 stands on both, so the test sees which of its
  // findings is kept, and the findings come in several spellings to show that they are brought to
  // one form.
  fixture_->set({{"page_size", 2},
                 {"recommendations",
                  {rec("arn:aws:ec2:us-east-1:1:instance/i-1", "Overprovisioned"),
                   rec("arn:aws:ec2:us-east-1:1:instance/i-2", "OPTIMIZED"),
                   rec("arn:aws:ec2:us-east-1:1:instance/i-1", "UNDER_PROVISIONED"),
                   rec("i-plain", "NotOptimized")}}});
  auto advice = live::optimizer_recommendations(fixture_->client(aws::services::compute_optimizer));
  ASSERT_TRUE(advice) << advice.error();
  // Four recommendations give three keys, because both i-1 entries fall on the same one. The key
  // is the part of the ARN after the slash; i-plain has no slash and is used whole.
  ASSERT_EQ(advice->size(), 3u);
  // The second page said UNDER_PROVISIONED and the first Overprovisioned: the later entry replaces
  // the earlier one, and its upper-case spelling is turned into the form used for display.
  EXPECT_EQ(advice->at("i-1").finding, "Underprovisioned");
  EXPECT_EQ(advice->at("i-2").finding, "Optimized");
  EXPECT_EQ(advice->at("i-plain").lookbackDays, 14.0);
  auto calls = fixture_->requests("GetEC2InstanceRecommendations");
  ASSERT_EQ(calls.size(), 2u);
  // This service speaks JSON, so the limit is compared as a number; the EC2 query parameters
  // further down are compared as strings. The client asks for 1000, yet the fixture cuts its pages
  // at 2, so following the token is what brings in the rest.
  EXPECT_EQ(calls[0]["maxResults"], 1000);
  EXPECT_FALSE(calls[0].contains("nextToken"));
  // The token comes from the first answer and must be passed on unchanged. The first request must
  // have no such key at all, which the line above checks.
  EXPECT_EQ(calls[1]["nextToken"], "2");

  fixture_->set({{"recommendations", json::array()}});
  auto empty = live::optimizer_recommendations(fixture_->client(aws::services::compute_optimizer));
  ASSERT_TRUE(empty);
  // No recommendations is a success with an empty object, not null and not an error.
  EXPECT_EQ(json_io::encode(*empty).dump(), "{}");

  fixture_->set(
      {{"fail",
        {{"GetEC2InstanceRecommendations",
          {{"code", "OptInRequiredException"}, {"message", "The account is not opted in."}}}}}});
  auto refused =
      live::optimizer_recommendations(fixture_->client(aws::services::compute_optimizer));
  // A refusal comes back as the error value, worded as operation, code and message joined by a
  // colon and a space.
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(),
            "GetEC2InstanceRecommendations: OptInRequiredException: The account is not opted in.");
}

// The operation is made to fail in each round, so one run checks both the wording of the refusal
// and the parameters that were sent, with no instances to set up.
TEST_F(Ec2FixtureTest, ActionsSendOneRequestAndRefusalsNameTheOperation) {
  struct Case {
    live::InstanceAction action;
    std::vector<std::string> ids;
    std::string op;
    const char* hibernate;  // the flag's value, or nullptr when it must not be sent
  };
  // stop and hibernate share StopInstances and differ in the flag alone, so stop must send an
  // explicit false. start is given an empty id list on purpose: the request still goes out, with
  // no InstanceId parameter.
  const Case cases[] = {
      {live::InstanceAction::stop, {"i-2", "i-1", "i-2"}, "StopInstances", "false"},
      {live::InstanceAction::hibernate, {"i-1"}, "StopInstances", "true"},
      {live::InstanceAction::start, {}, "StartInstances", nullptr},
      {live::InstanceAction::reboot, {"i-1", "i-2"}, "RebootInstances", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.op);
    // Scripting the failure again in each round also clears the log. Without that, the hibernate
    // round would find the stop round's request as well and the count of one would not hold.
    fixture_->set({{"fail", {{c.op, {{"code", "IncorrectInstanceState"}, {"message", "no"}}}}}});
    auto r = live::instance_action(fixture_->client(), c.ids, c.action);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), c.op + ": IncorrectInstanceState: no");
    auto sent = fixture_->requests(c.op);
    ASSERT_EQ(sent.size(), 1u);  // one request, ids as given, duplicates kept
    // Query lists count from 1, so index 0 is sent as InstanceId.1. The stop case gives
    // InstanceId.1=i-2, InstanceId.2=i-1 and InstanceId.3=i-2.
    for (std::size_t i = 0; i < c.ids.size(); ++i) {
      EXPECT_EQ(sent[0]["InstanceId." + std::to_string(i + 1)], c.ids[i]);
    }
    // Proves that the list ends there: InstanceId.4 must be absent in the stop case, and
    // InstanceId.1 in the start case with no ids.
    EXPECT_FALSE(sent[0].contains("InstanceId." + std::to_string(c.ids.size() + 1)));
    if (c.hibernate) {
      EXPECT_EQ(sent[0]["Hibernate"], c.hibernate);
    } else {
      EXPECT_FALSE(sent[0].contains("Hibernate"));
    }
  }
}

TEST_F(Ec2FixtureTest, ModificationsAreReadToTheLastPage) {
  // Three modifications at two per page put vol-3 on the second page. vol-2 has no progress, to
  // see what is shown when the answer leaves it out.
  fixture_->set(
      {{"page_size", 2},
       {"modifications",
        {{{"volumeId", "vol-1"},
          {"modificationState", "optimizing"},
          {"targetVolumeType", "gp3"},
          {"progress", 42}},
         {{"volumeId", "vol-2"}, {"modificationState", "modifying"}, {"targetVolumeType", "io2"}},
         {{"volumeId", "vol-3"},
          {"modificationState", "modifying"},
          {"targetVolumeType", "gp3"},
          {"progress", 7}}}}});
  auto mods = ebs::modifications(fixture_->client());
  ASSERT_TRUE(mods) << mods.error();
  // The text joins state, target type and percentage, and a missing progress counts as 0, as for
  // vol-2. vol-3 is present only if the second page was read.
  EXPECT_EQ(json_io::encode(*mods).dump(),
            "{\"vol-1\":\"optimizing \u2192 gp3 (42%)\",\"vol-2\":\"modifying \u2192 io2 (0%)\","
            "\"vol-3\":\"modifying \u2192 gp3 (7%)\"}");
  auto calls = fixture_->requests("DescribeVolumesModifications");
  ASSERT_EQ(calls.size(), 2u);
  // The filter limits the answer to modifications still running, so finished ones are left out by
  // the service and need no sorting out here.
  EXPECT_EQ(calls[0]["Filter.1.Name"], "modification-state");
  EXPECT_EQ(calls[0]["Filter.1.Value.1"], "modifying");
  EXPECT_EQ(calls[0]["Filter.1.Value.2"], "optimizing");
  // No page size is asked for in this call; the two pages come from the fixture's own page_size.
  EXPECT_FALSE(calls[0].contains("MaxResults"));
}

TEST_F(Ec2FixtureTest, InventoryReportsFailedSecondaryListingsAsWarnings) {
  // The fixture serves volumes and snapshots only: images and instances fail.
  fixture_->set({{"page_size", 2},
                 {"volumes",
                  {{{"volumeId", "vol-1"}, {"size", 8}},
                   {{"volumeId", "vol-2"}, {"status", "available"}},
                   {{"volumeId", "vol-3"}, {"status", "in-use"}}}}});
  // Volumes and snapshots answer, images and instances do not. The inventory still succeeds,
  // because the failed listings only add detail to the rows.
  auto inv = ebs::inventory(fixture_->client());
  ASSERT_TRUE(inv) << inv.error();
  auto pages = fixture_->requests("DescribeVolumes");
  ASSERT_EQ(pages.size(), 2u);
  // Three volumes at two per page need a second request, which must carry the token of the first
  // answer. The 500 is what the client asks for, not what the fixture grants.
  EXPECT_EQ(pages[0]["MaxResults"], "500");
  EXPECT_EQ(pages[1]["NextToken"], "2");
  // One warning for each failed listing, images before instances. Each repeats the service's error
  // and adds in brackets which part of the inventory can no longer be relied on, so the wording is
  // part of what is checked.
  ASSERT_EQ(inv->warnings.size(), 2u);
  EXPECT_EQ(inv->warnings[0],
            "DescribeImages: InvalidAction: DescribeImages is not served here (snapshots used by "
            "AMIs may show as orphaned)");
  EXPECT_EQ(inv->warnings[1],
            "DescribeInstances: InvalidAction: DescribeInstances is not served here (instance "
            "names and stopped state unknown)");
  ASSERT_EQ(inv->volumes.size(), 3u);
  EXPECT_EQ(inv->volumes[0].sizeGib, 8);
  EXPECT_EQ(inv->volumes[0].usage, "other");  // no state
  // The state available is enough for unattached. The other two volumes fall back to other: one
  // has no state, and one is in use but lists no attachment to judge it by.
  EXPECT_EQ(inv->volumes[1].usage, "unattached");
  EXPECT_EQ(inv->volumes[2].usage, "other");  // in use without attachments

  // Two listings fail here so that the choice of error can be seen: the one for volumes is
  // reported, not the one for snapshots. Neither failure has a message, so the text ends after the
  // code.
  fixture_->set({{"fail",
                  {{"DescribeVolumes", {{"code", "UnauthorizedOperation"}}},
                   {"DescribeSnapshots", {{"code", "AuthFailure"}}}}}});
  auto failed = ebs::inventory(fixture_->client());
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "DescribeVolumes: UnauthorizedOperation");
  // All four listings ran although the first failed.
  EXPECT_EQ(fixture_->requests("DescribeSnapshots").size(), 1u);
  // These counts cover the second inventory alone, since set() cleared the log before it.
  EXPECT_EQ(fixture_->requests("DescribeImages").size(), 1u);
  EXPECT_EQ(fixture_->requests("DescribeInstances").size(), 1u);
}

TEST_F(Ec2FixtureTest, DeregistrationReportsSnapshotsLeftBehind) {
  // The four images cover the outcomes of one batch: all snapshots deleted, some left behind, the
  // deregistration itself refused, and no snapshot results at all. The ids list under fail limits
  // the refusal to ami-gone.
  fixture_->set(
      {{"deregister_results",
        {{"ami-all",
          {{{"snapshotId", "snap-1"}, {"returnCode", "success"}},
           {{"snapshotId", "snap-2"}, {"returnCode", "success"}},
           {{"snapshotId", "snap-3"}, {"returnCode", "success"}}}},
         {"ami-some",
          {{{"snapshotId", "snap-a"}, {"returnCode", "success"}},
           {{"snapshotId", "snap-0c1"}, {"returnCode", "skipped"}},
           {{"snapshotId", "snap-b"}}}},
         {"ami-none", json::array()}}},
       {"fail",
        {{"DeregisterImage",
          {{"code", "InvalidAMIID.Unavailable"}, {"message", "gone"}, {"ids", {"ami-gone"}}}}}}});
  auto out = ebs::deregister_images(fixture_->client(),
                                    {"ami-all", "ami-some", "ami-gone", "ami-none"}, true);
  // Comparing the encoded text pins the key names, their order and the nulls as well as the
  // values. For ami-some, snap-a and snap-b count as deleted, as snap-b has no return code to say
  // otherwise, while snap-0c1 was skipped. That makes the item not ok although the AMI itself is
  // gone, and created still tells how many snapshots were deleted.
  EXPECT_EQ(json_io::encode(out).dump(),
            R"j([{"id":"ami-all","ok":true,"error":null,"created":"3 snapshot(s) deleted"},)j"
            R"j({"id":"ami-some","ok":false,"error":"AMI deregistered; snapshots not deleted: )j"
            R"j(snap-0c1 (skipped)","created":"2 snapshot(s) deleted"},)j"
            R"j({"id":"ami-gone","ok":false,"error":"DeregisterImage: InvalidAMIID.Unavailable: )j"
            R"j(gone","created":null},)j"
            R"j({"id":"ami-none","ok":true,"error":null,"created":"0 snapshot(s) deleted"}])j");
  // Checked on each request because the batch sends one per image, and the choice to delete
  // snapshots must reach them all.
  for (const auto& p : fixture_->requests("DeregisterImage")) {
    EXPECT_EQ(p["DeleteAssociatedSnapshots"], "true");
  }
  // An empty scenario drops the scripted failure and snapshot results, so the call below meets a
  // plain success.
  fixture_->set(json::object());
  auto kept = ebs::deregister_images(fixture_->client(), {"ami-all"}, false);
  // When the snapshots are to be kept, created is null. That differs from ami-none above, where
  // deletion was asked for and the count came out as 0.
  EXPECT_EQ(json_io::encode(kept).dump(),
            R"([{"id":"ami-all","ok":true,"error":null,"created":null}])");
  // The flag is sent as an explicit false, so keeping the snapshots does not depend on the
  // service's default.
  EXPECT_EQ(fixture_->requests("DeregisterImage")[0]["DeleteAssociatedSnapshots"], "false");
}

// A clock that moves only when the waiter sleeps, and the sleeps it was asked for.
struct FakeTime {
  // Guards both fields below. A batch waits for several volumes at once, so the two callbacks can
  // run on different threads at the same time.
  std::mutex mu;
  // Starts at the clock's epoch. Only differences between readings matter to a time limit, so the
  // starting point is free.
  std::chrono::steady_clock::time_point now{};
  std::vector<std::chrono::milliseconds> sleeps;

  // Both callbacks capture this, so the FakeTime must outlive the call that uses the options; the
  // tests declare it before that call.
  ebs::WaiterOptions options() {
    ebs::WaiterOptions o;
    // Returns at once and moves the clock on by the time asked for, so a wait of 3600 s passes
    // without real delay. Recording and advancing happen under one lock, which keeps the clock
    // equal to the sum of the sleeps.
    o.sleep = [this](std::chrono::milliseconds d) {
      std::lock_guard lock(mu);
      sleeps.push_back(d);
      now += d;
    };
    o.now = [this] {
      std::lock_guard lock(mu);
      return now;
    };
    return o;
  }
};

// Deleting with a backup first must stop before DeleteVolume when the snapshot does not complete.
// Three ways of not completing are tried, and each must leave its own reason in the item's error.
TEST_F(Ec2FixtureTest, VolumesAreKeptUnlessTheirBackupCompleted) {
  struct Case {
    const char* name;
    json scenario;
    std::string reason;
  };
  // The states are served poll by poll, and the last one holds from then on: a lone pending
  // therefore never completes and runs into the limit. In the third case the poll itself is
  // refused, and the reason does not repeat the service's code.
  const Case cases[] = {
      {"error state", {{"new_snapshot_states", {"pending", "pending", "error"}}}, "waiting failed"},
      {"never completes", {{"new_snapshot_states", {"pending"}}}, "exceeded max wait time (3600s)"},
      {"poll fails",
       {{"new_snapshot_states", {"pending"}},
        {"fail", {{"DescribeSnapshots", {{"code", "RequestLimitExceeded"}}}}}},
       "operation failed while waiting"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The table is const, so each round adds the shared snapshot id and the named volume to a
    // copy.
    auto scenario = c.scenario;
    scenario["new_snapshot_id"] = "snap-backup";
    scenario["volumes"] = {{{"volumeId", "vol-db"}, {"tags", {{"Name", "db-data"}}}}};
    fixture_->set(scenario);
    // A new clock per case keeps the recorded sleeps apart; sleeps left over from the previous
    // case would spoil the checks at the end of the round.
    FakeTime clock;
    ebs::BatchOptions o;
    o.waiter = clock.options();
    auto out = ebs::delete_volumes(fixture_->client(), {"vol-db"}, true, o);
    ASSERT_EQ(out.size(), 1u);
    // created still names the snapshot although the item failed: the backup was started and stays
    // in the account, so the caller has to learn its id.
    EXPECT_EQ(json_io::encode(out[0]).dump(),
              Json({{"id", "vol-db"},
                    {"ok", false},
                    {"error", "Snapshot snap-backup did not complete: " + c.reason},
                    {"created", "snap-backup"}})
                  .dump());
    // The rule this test is for: without a completed backup the delete request is not even sent.
    EXPECT_TRUE(fixture_->requests("DeleteVolume").empty());
    auto created = fixture_->requests("CreateSnapshot");
    ASSERT_EQ(created.size(), 1u);
    EXPECT_EQ(created[0]["Description"], "Backup of vol-db before deletion");
    EXPECT_EQ(created[0]["TagSpecification.1.ResourceType"], "snapshot");
    // The tag takes the volume's Name, db-data, and adds the suffix, so the lookup of the volume
    // must come before the snapshot is made.
    EXPECT_EQ(created[0]["TagSpecification.1.Tag.1.Value"], "db-data (backup)");
    // Checks the sleeps between polls against the bounds of 15 s and 120 s. A case that ended
    // without sleeping leaves nothing to check here.
    for (std::size_t i = 0; i < clock.sleeps.size(); ++i) {
      if (i + 1 < clock.sleeps.size()) {
        EXPECT_GE(clock.sleeps[i], 15s);  // only the last one is cut to the limit
      }
      EXPECT_LE(clock.sleeps[i], 120s);
    }
  }
}

TEST_F(Ec2FixtureTest, WaiterBacksOffWithinItsBoundsUntilTheLimit) {
  // The snapshot stays pending for good, so nothing but the time limit can end this wait.
  fixture_->set({{"snapshot_states", {{"snap-slow", {"pending"}}}}});
  FakeTime clock;
  auto waited = ebs::wait_snapshot_completed(fixture_->client(), "snap-slow", clock.options());
  ASSERT_FALSE(waited);
  EXPECT_EQ(waited.error(), "exceeded max wait time (3600s)");
  // The limits follow from the bounds: 3600 s in sleeps of 15 s makes 240, and in sleeps of 120 s
  // makes 30. More than 30 means that some sleeps were shorter than the maximum, so the waiter did
  // not begin at its longest pause.
  ASSERT_GT(clock.sleeps.size(), 30u);
  EXPECT_LE(clock.sleeps.size(), 240u);
  std::chrono::milliseconds total{0};
  for (std::size_t i = 0; i < clock.sleeps.size(); ++i) {
    total += clock.sleeps[i];
    if (i + 1 < clock.sleeps.size()) {
      EXPECT_GE(clock.sleeps[i], 15s);
    }
    EXPECT_LE(clock.sleeps[i], 120s);
  }
  EXPECT_EQ(total, 3600s);  // the last sleep ends exactly at the limit
  // One poll comes before the first sleep and one after each sleep, including the last, so a
  // snapshot that completes right at the limit would still be noticed.
  EXPECT_EQ(fixture_->requests("DescribeSnapshots").size(), clock.sleeps.size() + 1);
  EXPECT_EQ(fixture_->requests("DescribeSnapshots")[0]["SnapshotId.1"], "snap-slow");

  // Three polls find pending, pending and completed. The waiter sleeps between polls but not after
  // the last one, which gives two sleeps.
  fixture_->set({{"snapshot_states", {{"snap-ok", {"pending", "pending", "completed"}}}}});
  // A clock of its own, because the first one already holds the sleeps of the slow wait.
  FakeTime quick;
  EXPECT_TRUE(ebs::wait_snapshot_completed(fixture_->client(), "snap-ok", quick.options()));
  EXPECT_EQ(quick.sleeps.size(), 2u);
}

TEST_F(Ec2FixtureTest, BackupsWithoutAnIdOrNameStillNeverDeleteTheWrongThing) {
  // An answer without a snapshot id: nothing to wait on, so nothing is deleted.
  fixture_->set({{"new_snapshot_id", ""}});
  // No options are passed, so a wait here would use the waiter's default clock. The empty
  // DescribeSnapshots log below shows that the wait was not entered.
  auto out = ebs::delete_volumes(fixture_->client(), {"vol-x"}, true);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_FALSE(out[0].ok);
  // Nothing usable was created, so the field stays unset and no caller is offered an id to look
  // for.
  EXPECT_FALSE(out[0].created);
  EXPECT_TRUE(fixture_->requests("DescribeSnapshots").empty());
  EXPECT_TRUE(fixture_->requests("DeleteVolume").empty());

  // The label lookup failing falls back to the volume id and shows nowhere.
  fixture_->set({{"fail", {{"DescribeVolumes", {{"code", "UnauthorizedOperation"}}}}}});
  FakeTime clock;
  ebs::BatchOptions o;
  o.waiter = clock.options();
  // No snapshot states are scripted, and the backup then counts as completed, so the deletion goes
  // through to the end.
  auto fell_back = ebs::delete_volumes(fixture_->client(), {"vol-y"}, true, o);
  ASSERT_EQ(fell_back.size(), 1u);
  EXPECT_TRUE(fell_back[0].ok) << fell_back[0].error.value_or("");
  EXPECT_TRUE(fell_back[0].created);
  // With no Name to be had, the volume id takes its place in the label. The failed lookup costs
  // the readable name and does not stop the backup or the deletion.
  EXPECT_EQ(fixture_->requests("CreateSnapshot")[0]["TagSpecification.1.Tag.1.Value"],
            "vol-y (backup)");
  EXPECT_EQ(fixture_->requests("DeleteVolume")[0]["VolumeId"], "vol-y");
}

TEST_F(Ec2FixtureTest, BatchesCapRequestsInFlightAndKeepOrderAndPerItemFailures) {
  std::vector<std::string> ids;
  json delays = json::object();
  // The same delay for each id holds the requests open long enough to overlap; without it they
  // could finish so fast that the peak in flight said nothing. One at a time, 20 deletions would
  // need 3 s; eight at a time need about 0.45 s.
  for (int i = 0; i < 20; ++i) {
    ids.push_back("snap-" + std::to_string(i));
    delays[ids.back()] = 0.15;
  }
  // Only snap-3 fails, in the middle of the batch, to show that neither the items before it nor
  // those after it are affected.
  fixture_->set({{"delay", {{"DeleteSnapshot", delays}}},
                 {"fail",
                  {{"DeleteSnapshot",
                    {{"code", "InvalidSnapshot.InUse"},
                     {"message", "in use by ami-1"},
                     {"ids", {"snap-3"}}}}}}});
  auto out = ebs::delete_snapshots(fixture_->client(), ids);
  ASSERT_EQ(out.size(), ids.size());
  // Results stand at the index of their request, although the requests run side by side and may
  // finish in another order. Deletions make nothing, so created stays unset.
  for (std::size_t i = 0; i < ids.size(); ++i) {
    EXPECT_EQ(out[i].id, ids[i]);
    EXPECT_EQ(out[i].ok, ids[i] != "snap-3");
    EXPECT_FALSE(out[i].created);
  }
  EXPECT_EQ(out[3].error, "DeleteSnapshot: InvalidSnapshot.InUse: in use by ami-1");
  int peak = fixture_->max_in_flight("DeleteSnapshot");
  // At most 8 requests may be open together. The check after it keeps the cap from being met by
  // simply sending them one by one.
  EXPECT_LE(peak, 8);
  EXPECT_GT(peak, 1);  // still concurrent
}

TEST_F(Ec2FixtureTest, BackupWaitsRunTogetherBeyondTheBatchCap) {
  // Each volume waits for its own backup at once, so a batch lasts about its slowest snapshot.
  std::vector<std::string> ids;
  // Twelve is more than the cap of 8, so a peak above 8 is possible only if the waits are not held
  // to it.
  for (int i = 0; i < 12; ++i) {
    ids.push_back("vol-" + std::to_string(i));
  }
  // The fixture gives the same id to every snapshot it makes, so one delay entry slows the polls
  // of all twelve volumes and makes them overlap.
  fixture_->set({{"new_snapshot_id", "snap-shared"},
                 {"delay", {{"DescribeSnapshots", {{"snap-shared", 0.3}}}}}});
  FakeTime clock;
  ebs::BatchOptions o;
  o.waiter = clock.options();
  auto out = ebs::delete_volumes(fixture_->client(), ids, true, o);
  ASSERT_EQ(out.size(), ids.size());
  for (std::size_t i = 0; i < ids.size(); ++i) {
    EXPECT_EQ(out[i].id, ids[i]);
    EXPECT_TRUE(out[i].ok) << out[i].error.value_or("");
    EXPECT_EQ(out[i].created, "snap-shared");
  }
  // More than 8 polls at once shows that a waiting volume does not occupy one of the batch's 8
  // places. Creating the snapshots stays within them, as the next line checks.
  EXPECT_GT(fixture_->max_in_flight("DescribeSnapshots"), 8);
  EXPECT_LE(fixture_->max_in_flight("CreateSnapshot"), 8);
  // Each volume gets its own delete request, although they share a snapshot id in this scenario.
  EXPECT_EQ(fixture_->requests("DeleteVolume").size(), ids.size());
}

TEST_F(Ec2FixtureTest, Gp3MigrationSizesEachVolumeFromOneLookup) {
  // The three sizes hit the lower limit, the range between and the upper limit. vol-unlisted is
  // asked for below but left out here on purpose.
  fixture_->set({{"volumes",
                  {{{"volumeId", "vol-small"}, {"size", 100}},
                   {{"volumeId", "vol-big"}, {"size", 2000}},
                   {{"volumeId", "vol-huge"}, {"size", 6000}}}}});
  auto out =
      ebs::modify_to_gp3(fixture_->client(), {"vol-big", "vol-small", "vol-unlisted", "vol-huge"});
  ASSERT_EQ(out.size(), 4u);
  EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](const ebs::ActionResult& r) { return r.ok; }));
  // One lookup serves the whole batch; the sizes are not asked for volume by volume.
  EXPECT_EQ(fixture_->requests("DescribeVolumes").size(), 1u);
  auto mods = fixture_->requests("ModifyVolume");
  ASSERT_EQ(mods.size(), 4u);
  // Keyed by volume id because the modify requests run side by side and may be logged in another
  // order than asked.
  std::map<std::string, std::pair<std::string, std::string>> sent;
  for (const auto& m : mods) {
    EXPECT_EQ(m["VolumeType"], "gp3");
    sent[m["VolumeId"]] = {m["Iops"], m["Throughput"]};
  }
  // The IOPS figures fit 3 per GiB held between 3000 and 16000: 100 GiB gives 300 and is raised to
  // 3000, 2000 GiB gives 6000, and 6000 GiB gives 18000 and is cut to 16000. The throughput is 125
  // for the small volume and 250 for the two large ones.
  EXPECT_EQ(sent["vol-small"], std::make_pair(std::string("3000"), std::string("125")));
  EXPECT_EQ(sent["vol-big"], std::make_pair(std::string("6000"), std::string("250")));
  EXPECT_EQ(sent["vol-huge"], std::make_pair(std::string("16000"), std::string("250")));
  // A volume the lookup did not return has no known size and gets the lowest figures, and its
  // request is still sent.
  EXPECT_EQ(sent["vol-unlisted"], std::make_pair(std::string("3000"), std::string("125")));

  fixture_->set(
      {{"fail", {{"DescribeVolumes", {{"code", "UnauthorizedOperation"}, {"message", "no"}}}}}});
  // Without the lookup no size is known, so the whole batch fails: each id gets its own result
  // with the same error, and no volume is modified.
  auto refused = ebs::modify_to_gp3(fixture_->client(), {"vol-a", "vol-b"});
  ASSERT_EQ(refused.size(), 2u);
  for (const auto& r : refused) {
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, "DescribeVolumes: UnauthorizedOperation: no");
  }
  EXPECT_TRUE(fixture_->requests("ModifyVolume").empty());
  fixture_->set(json::object());
  // An empty batch returns before the lookup. DescribeVolumes without ids would otherwise ask for
  // all volumes in the region.
  EXPECT_TRUE(ebs::modify_to_gp3(fixture_->client(), {}).empty());
  EXPECT_TRUE(fixture_->requests("DescribeVolumes").empty());
}

// Finds a result by image id, because the results arrive in completion order and an index would
// say nothing. The reference points into the given vector and is valid as long as that is.
const ebs::ReportStart& start_of(const std::vector<ebs::ReportStart>& all, const std::string& id) {
  auto it = std::find_if(all.begin(), all.end(),
                         [&](const ebs::ReportStart& r) { return r.imageId == id; });
  EXPECT_NE(it, all.end()) << id;
  return *it;
}

TEST_F(Ec2FixtureTest, UsageReportsLookUpReferencesInGroupsAndStartReportsForSharedImages) {
  // Eleven ids are one more than a group of 10, so the reference lookup has to be split and ami-11
  // is left in a group of its own.
  std::vector<std::string> ids;
  for (int i = 1; i <= 11; ++i) {
    ids.push_back("ami-" + std::to_string(i));
  }
  // Each image plays one part. ami-1 has two references, read one per page, and is public. ami-2
  // is shared with an account and an organization. ami-3 and ami-4 are shared but refused a new
  // report, and only ami-3 has reports already. The permissions of ami-5 cannot be read, ami-6 to
  // ami-10 are private, and the reference lookup of ami-11 fails.
  fixture_->set({{"page_sizes", {{"DescribeImageReferences", 1}}},
                 {"image_references",
                  {{"ami-1",
                    {{{"resourceType", "ec2:Instance"}, {"arn", "arn:i-1"}},
                     {{"resourceType", "ec2:LaunchTemplate"}, {"arn", "arn:lt-1"}}}},
                   {"ami-11", {{{"resourceType", "ec2:Instance"}, {"arn", "arn:i-11"}}}}}},
                 {"launch_permissions",
                  {{"ami-1", {{{"group", "all"}}}},
                   {"ami-2",
                    {{{"userId", "111122223333"}},
                     {{"organizationArn", "arn:aws:organizations::1:organization/o-1"}}}},
                   {"ami-3", {{{"userId", "444455556666"}}}},
                   {"ami-4", {{{"userId", "777788889999"}}}}}},
                 {"reports",
                  {{{"reportId", "amiur-old"},
                    {"imageId", "ami-3"},
                    {"state", "pending"},
                    {"creationTime", "2025-01-01T00:00:00.000Z"}},
                   {{"reportId", "amiur-new"},
                    {"imageId", "ami-3"},
                    {"state", "pending"},
                    {"creationTime", "2025-01-02T00:00:00.000Z"}},
                   {{"reportId", "amiur-done"},
                    {"imageId", "ami-3"},
                    {"state", "available"},
                    {"creationTime", "2025-01-03T00:00:00.000Z"}}}},
                 {"fail",
                  {{"DescribeImageReferences", {{"code", "InternalError"}, {"ids", {"ami-11"}}}},
                   {"DescribeImageAttribute",
                    {{"code", "AuthFailure"}, {"message", "denied"}, {"ids", {"ami-5"}}}},
                   {"CreateImageUsageReport",
                    {{"code", "ResourceLimitExceeded"},
                     {"message", "a report is in progress"},
                     {"ids", {"ami-3", "ami-4"}}}}}}});
  auto out = ebs::start_usage_reports(fixture_->client(), ids);
  ASSERT_EQ(out.size(), 11u);

  auto lookups = fixture_->requests("DescribeImageReferences");
  std::vector<std::string> first_ids;
  for (const auto& l : lookups) {
    EXPECT_EQ(l["IncludeAllResourceTypes"], "true");
    // Requests with a token are later pages of a group already seen, so the ones without it count
    // the groups. The ids are sorted afterwards, since the groups may be asked for in either
    // order.
    if (!l.contains("NextToken")) {
      first_ids.push_back(l["ImageId.1"]);
    }
  }
  std::sort(first_ids.begin(), first_ids.end());
  EXPECT_EQ(first_ids, (std::vector<std::string>{"ami-1", "ami-11"}));  // groups of 10 and 1

  const auto& one = start_of(out, "ami-1");
  ASSERT_TRUE(one.references);
  EXPECT_EQ(json_io::encode(*one.references).dump(),
            R"([{"resourceType":"ec2:Instance","arn":"arn:i-1"},)"
            R"({"resourceType":"ec2:LaunchTemplate","arn":"arn:lt-1"}])");  // over two pages
  // Public sharing shows as the group name all, in the same list that holds account ids and
  // organization ARNs.
  EXPECT_EQ(one.sharedWith, std::vector<std::string>{"all"});
  ASSERT_TRUE(one.reportId);
  EXPECT_FALSE(one.error);

  const auto& two = start_of(out, "ami-2");
  EXPECT_EQ(two.sharedWith, (std::vector<std::string>{
                                "111122223333", "arn:aws:organizations::1:organization/o-1"}));
  const auto& three = start_of(out, "ami-3");
  // The refusal means a report is already in progress, so a pending one is looked up and returned
  // with no error. amiur-done is newer but available, not pending, so it is passed over.
  EXPECT_EQ(three.reportId, "amiur-new");  // the newest pending one is reused
  EXPECT_FALSE(three.error);
  const auto& four = start_of(out, "ami-4");
  // The same refusal with no pending report to fall back on: the id stays unset and the service's
  // error is shown.
  EXPECT_FALSE(four.reportId);
  EXPECT_EQ(four.error, "CreateImageUsageReport: ResourceLimitExceeded: a report is in progress");
  const auto& five = start_of(out, "ami-5");
  // When the permissions cannot be read, it is unknown whether the image is shared. The error is
  // reported, and no report is asked for, as the count of creates below confirms.
  EXPECT_EQ(five.error, "DescribeImageAttribute: AuthFailure: denied");
  EXPECT_TRUE(five.sharedWith.empty());
  const auto& six = start_of(out, "ami-6");
  // A private image: the lookup worked and found nothing, so references is an empty array. null is
  // kept for a lookup that failed, as for ami-11.
  EXPECT_EQ(json_io::encode(six).dump(),
            R"({"imageId":"ami-6","references":[],"referencesError":null,"sharedWith":[],)"
            R"("reportId":null,"error":null})");
  const auto& eleven = start_of(out, "ami-11");
  // A failed reference lookup has its own error field, apart from the one for reports, so a reader
  // can tell unknown from unused.
  EXPECT_FALSE(eleven.references);
  EXPECT_EQ(eleven.referencesError, "DescribeImageReferences: InternalError");

  auto creates = fixture_->requests("CreateImageUsageReport");
  ASSERT_EQ(creates.size(), 4u);  // ami-1, -2, -3, -4: the shared ones only
  for (const auto& c : creates) {
    // Both resource types must be asked for by name in each request.
    EXPECT_EQ(c["ResourceType.1.ResourceType"], "ec2:Instance");
    EXPECT_EQ(c["ResourceType.2.ResourceType"], "ec2:LaunchTemplate");
  }
  EXPECT_TRUE(ebs::start_usage_reports(fixture_->client(), {}).empty());
}

TEST_F(Ec2FixtureTest, UsageReportStartsAnswerInCompletionOrderWithBoundedConcurrency) {
  std::vector<std::string> ids;
  json delays = json::object();
  for (int i = 0; i < 12; ++i) {
    ids.push_back("ami-c" + std::to_string(i));
    // The first image asked for is by far the slowest. The other eleven finish within a few tenths
    // of a second even with one place taken up, so ami-c0 has to come last if results are added as
    // they complete.
    delays[ids.back()] = i == 0 ? 2.5 : 0.1;  // wide margin: the machine may be busy
  }
  fixture_->set({{"delay", {{"DescribeImageAttribute", delays}}}});
  auto out = ebs::start_usage_reports(fixture_->client(), ids);
  ASSERT_EQ(out.size(), 12u);
  EXPECT_EQ(out.back().imageId, "ami-c0");
  EXPECT_LE(fixture_->max_in_flight("DescribeImageAttribute"), 8);
  EXPECT_LE(fixture_->max_in_flight("DescribeImageReferences"), 4);
}

TEST_F(Ec2FixtureTest, PollingReadsReportsInGroupsAndEntriesOfAvailableOnes) {
  json reports = json::array();
  std::vector<std::string> ids;
  // 150 reports are more than one group of 100. Only the first is available, which limits the
  // reading of entries to a single report.
  for (int i = 0; i < 150; ++i) {
    ids.push_back("amiur-" + std::to_string(i));
    reports.push_back({{"reportId", ids.back()},
                       {"imageId", "ami-1"},
                       {"state", i == 0 ? "available" : "pending"},
                       {"creationTime", "2025-01-02T03:04:05.000Z"}});
  }
  // One item per page forces the client to follow tokens both for the reports and for the entries.
  // The entry of amiur-1 is a decoy: that report is pending, so its count of 9 must not show up.
  fixture_->set(
      {{"page_size", 1},
       {"reports", reports},
       {"report_entries",
        {{{"reportId", "amiur-0"},
          {"accountId", "111"},
          {"resourceType", "ec2:Instance"},
          {"usageCount", 3}},
         {{"reportId", "amiur-0"}, {"accountId", "222"}, {"resourceType", "ec2:LaunchTemplate"}},
         {{"reportId", "amiur-1"},
          {"accountId", "333"},
          {"resourceType", "ec2:Instance"},
          {"usageCount", 9}}}}});
  auto polled = ebs::poll_usage_reports(fixture_->client(), ids);
  ASSERT_TRUE(polled) << polled.error();
  ASSERT_EQ(polled->size(), 150u);
  // The time loses its milliseconds, and missing fields become null, apart from the usage count,
  // which becomes 0 as for account 222. Both entries are there although they came on separate
  // pages.
  EXPECT_EQ(json_io::encode((*polled)[0]).dump(),
            R"({"imageId":"ami-1","reportId":"amiur-0","state":"available","stateReason":null,)"
            R"("creationTime":"2025-01-02T03:04:05Z","expirationTime":null,"entries":[)"
            R"({"accountId":"111","resourceType":"ec2:Instance","usageCount":3},)"
            R"({"accountId":"222","resourceType":"ec2:LaunchTemplate","usageCount":0}]})");
  EXPECT_TRUE((*polled)[1].entries.empty());  // pending: entries not read
  // Later pages repeat the request with a token, so only requests without one mark a new group.
  // The groups must be asked for in order: the first holds ids 1 to 100, the second the remaining
  // 50, and the checks for 101 and 51 show that neither holds more.
  std::size_t firsts = 0;
  for (const auto& r : fixture_->requests("DescribeImageUsageReports")) {
    if (!r.contains("NextToken")) {
      ++firsts;
      EXPECT_TRUE(r.contains(firsts == 1 ? "ReportId.100" : "ReportId.50"));
      EXPECT_FALSE(r.contains(firsts == 1 ? "ReportId.101" : "ReportId.51"));
    }
  }
  EXPECT_EQ(firsts, 2u);
  auto entry_calls = fixture_->requests("DescribeImageUsageReportEntries");
  ASSERT_FALSE(entry_calls.empty());
  // The ids sent with the entry request are those of available reports, here amiur-0 alone.
  EXPECT_EQ(entry_calls[0]["ReportId.1"], "amiur-0");
  EXPECT_FALSE(entry_calls[0].contains("ReportId.2"));

  fixture_->set({{"fail", {{"DescribeImageUsageReports", {{"code", "UnauthorizedOperation"}}}}}});
  // Unlike the start of reports, where failures belong to single images, a refused poll fails as a
  // whole.
  auto refused = ebs::poll_usage_reports(fixture_->client(), {"amiur-x"});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "DescribeImageUsageReports: UnauthorizedOperation");
  auto none = ebs::poll_usage_reports(fixture_->client(), {});
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
  // The one request is the refused poll before it, so polling an empty list sent nothing.
  EXPECT_TRUE(fixture_->requests("DescribeImageUsageReports").size() == 1u);
}

}  // namespace
}  // namespace nebrix
