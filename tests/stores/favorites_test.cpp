/*
 * Runs the fav_* commands through the command table against a real database file in a temporary
 * folder, so that argument decoding, storage and answers are tested together. The fixture opens
 * the database, moves it into the state and registers the commands; tests then pass JSON options
 * and compare the answer or the error text. Googletest builds a new fixture for each test, so no
 * rows carry over. Timestamps are small numbers chosen by the tests, which makes the newest-first
 * order predictable.
 */
#include <gtest/gtest.h>

#include "brookvault/favorites_commands.hpp"
#include "brookvault/kv_store_service.hpp"
#include "test_support.hpp"

namespace nebrix {
namespace {

using test::err;
using test::invoke;
using test::ok;

class Favorites : public ::testing::Test {
 protected:
  void SetUp() override {
    auto db = kv_store_service::init_kv_store(dir_.path() / "nebrix.db");
    // A fatal failure in SetUp keeps googletest from running the test body, so the tests may rely
    // on an open database.
    ASSERT_TRUE(db) << db.error();
    state_.kv_db.db = std::move(*db);
    favorites_commands::register_commands(table_);
  }
  // Wraps the options under the "options" key, where the commands look for their record. A JSON
  // array passes through too, for options given by position.
  CommandResult call(std::string_view name, Json options) {
    return invoke(table_, state_, name, Json{{"options", std::move(options)}});
  }
  // Leaves out region, name, note, labels and data_version, so a saved row shows the defaults for
  // them. Both timestamps get the same value until a test changes one.
  static Json row(const std::string& id, const std::string& type, std::int64_t created,
                  const std::string& data = "{}", const std::string& user = "arn:u1") {
    return {{"id", id},
            {"user_arn", user},
            {"account_id", "111"},
            {"type", type},
            {"resource_id", "r-" + id},
            {"created_at", created},
            {"updated_at", created},
            {"data", data}};
  }
  // Keeps the order of the answer, so comparing the result checks the sorting as well as the
  // selection.
  std::vector<std::string> ids(const CommandResult& r) {
    std::vector<std::string> out;
    for (const auto& f : ok(r)) {
      out.push_back(f["id"]);
    }
    return out;
  }

  // Members are destroyed in reverse order, so the database held by state_ goes before dir_. Keep
  // dir_ first.
  test::TempDir dir_;
  AppState state_;
  CommandTable table_;
};

using V = std::vector<std::string>;

TEST_F(Favorites, UpsertKeepsFirstTimeNoteAndLabelsButTakesNewDetails) {
  ASSERT_TRUE(ok(call("fav_upsert", row("a", "VPC", 100, R"({"vpcId":"vpc-1"})"))).is_null());
  auto fresh = ok(call("fav_get_by_id", {{"id", "a"}}));
  // Comparing the whole object pins the defaults for the fields that row() leaves out: empty
  // region, name and note, "[]" for labels and 1 for data_version.
  EXPECT_EQ(fresh, (Json{{"id", "a"},
                         {"user_arn", "arn:u1"},
                         {"account_id", "111"},
                         {"region", ""},
                         {"type", "VPC"},
                         {"resource_id", "r-a"},
                         {"name", ""},
                         {"created_at", 100},
                         {"updated_at", 100},
                         {"note", ""},
                         {"labels", "[]"},
                         {"data_version", 1},
                         {"data", R"({"vpcId":"vpc-1"})"}}));
  EXPECT_EQ(ok(call("fav_set_note", {{"id", "a"}, {"note", "prod"}, {"labels", R"(["x"])"}})),
            true);
  // The same id comes back with another user and other times. Of its values, created_at 900 must
  // lose against the stored 100, while updated_at 950 must win.
  Json again = row("a", "VPC", 900, R"({"vpcId":"vpc-2"})", "arn:u2");
  again["updated_at"] = 950;
  again["region"] = "eu-west-1";
  again["name"] = "main";
  again["data_version"] = 3;
  // Saved again through the batch command: a new row would reset note and labels, this one not.
  EXPECT_EQ(ok(call("fav_upsert_many", {{"rows", Json::array({again})}})), 1);
  auto saved = ok(call("fav_get_by_id", {{"id", "a"}}));
  EXPECT_EQ(saved["created_at"], 100);
  EXPECT_EQ(saved["note"], "prod");
  EXPECT_EQ(saved["labels"], R"(["x"])");
  EXPECT_EQ(saved["updated_at"], 950);
  EXPECT_EQ(saved["user_arn"], "arn:u2");
  EXPECT_EQ(saved["region"], "eu-west-1");
  EXPECT_EQ(saved["name"], "main");
  EXPECT_EQ(saved["data_version"], 3);
  EXPECT_EQ(saved["data"], R"({"vpcId":"vpc-2"})");
}

TEST_F(Favorites, BatchesCountWhatWasGivenOrDeleted) {
  EXPECT_EQ(ok(call("fav_upsert_many", {{"rows", Json::array()}})), 0);
  Json rows = Json::array({row("a", "EC2", 1), row("b", "EC2", 2), row("c", "EC2", 3)});
  EXPECT_EQ(ok(call("fav_upsert_many", {{"rows", rows}})), 3);
  EXPECT_EQ(ok(call("fav_upsert_many", {{"rows", rows}})), 3);  // unchanged rows still count
  // The count is of rows deleted, not of ids given: the first "a" removes its row, "nope" matches
  // nothing, and the second "a" finds the row already gone, so three ids give 1.
  EXPECT_EQ(ok(call("fav_delete_many", {{"ids", Json::array({"a", "nope", "a"})}})), 1);
  EXPECT_EQ(ok(call("fav_exists", {{"id", "a"}})), false);
  EXPECT_EQ(ok(call("fav_exists", {{"id", "b"}})), true);
}

TEST_F(Favorites, FailingRowRollsBackTheWholeBatch) {
  ASSERT_TRUE(ok(call("fav_upsert", row("kept", "EC2", 1))).is_null());
  // A trigger stands in for any row the database refuses.
  ASSERT_TRUE(state_.kv_db.db->exec(
      "CREATE TRIGGER refuse_bad BEFORE INSERT ON favorites WHEN NEW.id = 'bad' "
      "BEGIN SELECT RAISE(ABORT, 'refused by test'); END;"
      "CREATE TRIGGER refuse_delete BEFORE DELETE ON favorites WHEN OLD.id = 'kept2' "
      "BEGIN SELECT RAISE(ABORT, 'refused by test'); END;"));
  // The refused row stands in the middle: n1 has been inserted by then and has to vanish again,
  // and n2 must not be inserted after the failure.
  Json rows = Json::array({row("n1", "EC2", 2), row("bad", "EC2", 3), row("n2", "EC2", 4)});
  EXPECT_EQ(err(call("fav_upsert_many", {{"rows", rows}})),
            "Failed to upsert favorite bad: refused by test");
  EXPECT_EQ(ids(call("fav_list", Json::object())), (V{"kept"}));

  ASSERT_TRUE(ok(call("fav_upsert", row("kept2", "EC2", 5))).is_null());
  // "kept" comes first and its delete succeeds, so finding it in the list afterwards proves the
  // rollback. "kept2" was created at 5 and therefore leads the list.
  EXPECT_EQ(err(call("fav_delete_many", {{"ids", Json::array({"kept", "kept2"})}})),
            "Failed to delete favorite kept2: refused by test");
  EXPECT_EQ(ids(call("fav_list", Json::object())), (V{"kept2", "kept"}));
  // The connection is usable afterwards: no transaction was left open.
  EXPECT_EQ(ok(call("fav_upsert_many", {{"rows", Json::array({row("n3", "EC2", 6)})}})), 1);
}

TEST_F(Favorites, UnknownIdsAreNoFailure) {
  EXPECT_EQ(ok(call("fav_set_note", {{"id", "x"}, {"note", "n"}, {"labels", "[]"}})), false);
  EXPECT_EQ(ok(call("fav_delete", {{"id", "x"}})), false);
  EXPECT_TRUE(ok(call("fav_get_by_id", {{"id", "x"}})).is_null());
  EXPECT_EQ(ok(call("fav_exists", {{"id", "x"}})), false);
  ASSERT_TRUE(ok(call("fav_upsert", row("x", "EC2", 1))).is_null());
  // The same call answered false before the row existed, so the answer tells whether something was
  // deleted.
  EXPECT_EQ(ok(call("fav_delete", {{"id", "x"}})), true);
}

TEST_F(Favorites, ListFiltersByTypeAndUserNewestFirst) {
  // Saved in an order that differs from their times: "theirs" at 20 comes after "new" at 30. A
  // list in insertion order, forwards or backwards, would fail the first check.
  ok(call("fav_upsert", row("old", "EC2", 10, "{}", "arn:u1")));
  ok(call("fav_upsert", row("new", "EC2", 30, "{}", "arn:u1")));
  ok(call("fav_upsert", row("theirs", "EC2", 20, "{}", "arn:u2")));
  ok(call("fav_upsert", row("vpc", "VPC", 40, "{}", "arn:u1")));
  ok(call("fav_upsert", row("untyped", "", 50, "{}", "arn:u1")));
  EXPECT_EQ(ids(call("fav_list", Json::object())), (V{"untyped", "vpc", "new", "theirs", "old"}));
  EXPECT_EQ(ids(call("fav_list", {{"type", "EC2"}, {"user_arn", "arn:u1"}})), (V{"new", "old"}));
  // An empty type is a filter of its own and finds the row saved without a type.
  EXPECT_EQ(ids(call("fav_list", {{"type", ""}})), (V{"untyped"}));
  // An empty user, by contrast, means no filter: all five rows come back.
  EXPECT_EQ(ids(call("fav_list", {{"user_arn", ""}})).size(), 5u);
  // In an array the fields go by position, type first and then user. The null in the next call
  // switches the type filter off.
  EXPECT_EQ(ids(call("fav_list", Json::array({"EC2", "arn:u2"}))), (V{"theirs"}));
  EXPECT_EQ(ids(call("fav_list", Json::array({nullptr, "arn:u2"}))), (V{"theirs"}));
}

TEST_F(Favorites, LookupsInsideTheSavedDetails) {
  ok(call("fav_upsert", row("vpc", "VPC", 1, R"({"vpcId":"vpc-1"})")));
  ok(call("fav_upsert", row("subnet", "Subnet", 2, R"({"vpcId":"vpc-1","cidr":"10.0.0.0/24"})")));
  ok(call("fav_upsert", row("ec2", "EC2", 3, R"({"vpcId":"vpc-1"})", "arn:u2")));
  ok(call("fav_upsert", row("elsewhere", "EC2", 4, R"({"vpcId":"vpc-2"})")));
  // Here vpcId sits one level down, under "net". The lookup reads the top level, so this row must
  // not be found.
  ok(call("fav_upsert", row("nested", "EC2", 5, R"({"net":{"vpcId":"vpc-1"}})")));
  // The details are not JSON at all. The row has to be passed over without making the whole query
  // fail.
  ok(call("fav_upsert", row("not-json", "EC2", 6, "not json")));
  ok(call("fav_upsert", row("zone", "Route53Zone", 7, R"({"hostedZoneId":"Z1"})")));
  ok(call("fav_upsert", row("rec", "Route53Record", 8, R"({"hostedZoneId":"Z1"})")));
  ok(call("fav_upsert", row("other-zone", "Route53Record", 9, R"({"hostedZoneId":"Z2"})")));
  // Carries the same zone id as "zone" and "rec" but has another type, and the zone lookup must
  // leave it out.
  ok(call("fav_upsert", row("cert", "Certificate", 10, R"({"hostedZoneId":"Z1"})")));

  EXPECT_EQ(ids(call("fav_list_by_vpc", {{"vpc_id", "vpc-1"}})), (V{"ec2", "subnet", "vpc"}));
  EXPECT_EQ(ids(call("fav_list_by_vpc", {{"vpc_id", "vpc-1"}, {"type", "Subnet"}})), (V{"subnet"}));
  EXPECT_EQ(ids(call("fav_list_by_vpc", {{"vpc_id", "vpc-1"}, {"user_arn", "arn:u1"}})),
            (V{"subnet", "vpc"}));
  // The whole string, quotes included, is compared as one value. Pasted into the SQL text it would
  // end the literal early and match other rows.
  EXPECT_EQ(ids(call("fav_list_by_vpc", {{"vpc_id", "vpc-1' OR '1'='1"}})), V{});
  EXPECT_EQ(ids(call("fav_list_by_zone", {{"hosted_zone_id", "Z1"}})), (V{"rec", "zone"}));
  EXPECT_EQ(ids(call("fav_list_by_zone", {{"hosted_zone_id", "Z1"}, {"user_arn", "arn:u9"}})), V{});
}

TEST_F(Favorites, MalformedOptionsFailBeforeTheDatabase) {
  EXPECT_EQ(err(call("fav_get_by_id", Json::object())),
            "invalid args `options` for command `fav_get_by_id`: missing field `id`");
  Json bad = row("a", "EC2", 1);
  // A single field of the wrong type in one row is enough to refuse the whole batch while the
  // arguments are decoded.
  bad["created_at"] = 1.5;
  EXPECT_EQ(err(call("fav_upsert_many", {{"rows", Json::array({bad})}})),
            "invalid args `options` for command `fav_upsert_many`: invalid type: floating point "
            "`1.5`, expected i64");
  // The connection itself still works, so the error below comes from this flag alone.
  state_.kv_db.poisoned = true;
  EXPECT_EQ(err(call("fav_list", Json::object())),
            "Failed to acquire kv store lock: poisoned lock: another task failed inside");
}

}  // namespace
}  // namespace nebrix
