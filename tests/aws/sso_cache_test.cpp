// The SSO token cache reader and the portal commands, against our portal fixture.
#include "brookvault/sso_cache.hpp"

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "app_state.hpp"
#include "peers/python_oracle.hpp"
#include "peers/sso_fixture.hpp"

namespace nebrix::sso_cache {
namespace {

namespace fs = std::filesystem;

class TempDir {
 public:
  TempDir() {
    std::string tmpl = (fs::temp_directory_path() / "nebrix-sso-XXXXXX").string();
    path_ = ::mkdtemp(tmpl.data());
  }
  ~TempDir() { fs::remove_all(path_); }
  const fs::path& path() const { return path_; }
  fs::path write(const std::string& name, const std::string& text, std::int64_t mtime = 0) const {
    auto p = path_ / name;
    std::ofstream(p, std::ios::binary) << text;
    if (mtime) {
      fs::last_write_time(p, fs::file_time_type::clock::from_sys(
                                 std::chrono::sys_seconds(std::chrono::seconds(mtime))));
    }
    return p;
  }

 private:
  fs::path path_;
};

std::string token_file(const std::string& region, const std::string& token = "tok-123") {
  return R"({"startUrl":"https://d-1.awsapps.com/start","region":")" + region +
         R"(","accessToken":")" + token + R"(","expiresAt":"2026-12-18T20:00:00Z","clientId":"x"})";
}

TEST(SsoCacheList, CountsBadTokenFilesIgnoresOthersAndSortsNewestFirst) {
  TempDir dir;
  dir.write("b-old.json", token_file("eu-west-1"), 1'700'000'000);
  dir.write("a-new.json", token_file("us-east-1"), 1'800'000'000);
  dir.write("c-same.json", token_file("us-east-2"), 1'800'000'000);
  dir.write("no-token.json", R"({"startUrl":"https://x","accessToken":""})");
  dir.write("broken.json", "{not json");
  dir.write("wrong-type.json", R"({"accessToken":5})");
  dir.write("latin1.json", "{\"accessToken\":\"\xe9\"}");
  dir.write("notes.txt", "hello");
  dir.write("UPPER.JSON", token_file("us-east-1"));
  fs::create_directory(dir.path() / "folder.json");

  auto listing = list_dir(dir.path());
  ASSERT_TRUE(listing) << listing.error();
  EXPECT_EQ(listing->dir, dir.path().string());
  EXPECT_EQ(listing->skipped, 5u);
  ASSERT_EQ(listing->files.size(), 3u);
  EXPECT_EQ(listing->files[0].fileName, "a-new.json");
  EXPECT_EQ(listing->files[1].fileName, "c-same.json");
  EXPECT_EQ(listing->files[2].fileName, "b-old.json");
  EXPECT_EQ(listing->files[0].modifiedMs, 1'800'000'000'000);
  EXPECT_EQ(listing->files[0].path, (dir.path() / "a-new.json").string());
  // The token never appears in a listing.
  auto j = json_io::encode(*listing);
  EXPECT_EQ(j.dump().find("tok-123"), std::string::npos);
  EXPECT_EQ(
      j["files"][0].dump(),
      R"({"path":")" + (dir.path() / "a-new.json").string() +
          R"(","fileName":"a-new.json","modifiedMs":1800000000000,"startUrl":"https://d-1.awsapps.com/start","region":"us-east-1","expiresAt":"2026-12-18T20:00:00Z"})");

  TempDir empty;
  auto none = list_dir(empty.path());
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->files.empty());
  EXPECT_EQ(none->skipped, 0u);
  auto missing = list_dir(empty.path() / "nope");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(),
            "Cannot read " + (empty.path() / "nope").string() + ": No such file or directory");
}

TEST(SsoCacheList, ExpiryIsNormalisedToUtcOrNull) {
  for (const auto& [raw, want] : {std::pair<std::string, std::optional<std::string>>{
                                      "2019-11-14T04:05:45UTC", "2019-11-14T04:05:45Z"},
                                  {"2024-01-01T00:00:00+01:00", "2023-12-31T23:00:00Z"},
                                  {"  2024-05-01T12:00:00.5+02:00 ", "2024-05-01T10:00:00Z"},
                                  {"2024-02-29T23:59:59-00:30", "2024-03-01T00:29:59Z"},
                                  {"2023-02-29T00:00:00Z", std::nullopt},
                                  {"tomorrow", std::nullopt},
                                  {"UTC", std::nullopt},
                                  {"2024-05-01T10:00:00", std::nullopt}}) {
    SCOPED_TRACE(raw);
    EXPECT_EQ(normalize_expires_at(raw), want);
  }
}

TEST(SsoSession, RegionIsChosenTrimmedAndChecked) {
  TempDir dir;
  struct Case {
    std::string file_region;  // "-" for no region key
    std::optional<std::string> override_region;
    std::string want;  // region, or the error text
    bool ok;
  };
  std::string r32(32, 'a'), r33(33, 'a');
  std::vector<Case> cases = {
      {"eu-west-1", std::nullopt, "eu-west-1", true},
      {" eu-west-1 ", std::nullopt, "eu-west-1", true},
      {"EU-WEST-1", std::nullopt, "\"EU-WEST-1\" is not a valid AWS region", false},
      {"EU-WEST-1", "eu-west-1", "eu-west-1", true},
      {"eu-west-1", "   ", "eu-west-1", true},
      {"-", std::nullopt, "us-east-1", true},
      {"", std::nullopt, "\"\" is not a valid AWS region", false},
      {r32, std::nullopt, r32, true},
      {r33, std::nullopt, "\"" + r33 + "\" is not a valid AWS region", false},
      {"us-east-1", "evil.example.com/", "\"evil.example.com/\" is not a valid AWS region", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file_region + " / " + c.override_region.value_or("none"));
    std::string text = c.file_region == "-"
                           ? R"({"accessToken":"t"})"
                           : R"({"accessToken":"t","region":")" + c.file_region + R"("})";
    auto p = dir.write("s.json", text);
    auto s = load_session(p.string(), c.override_region);
    if (c.ok) {
      ASSERT_TRUE(s) << s.error();
      EXPECT_EQ(s->region, c.want);
      EXPECT_EQ(s->access_token, "t");
    } else {
      ASSERT_FALSE(s);
      EXPECT_EQ(s.error(), c.want);
    }
  }
}

TEST(SsoSession, UnreadableBrokenAndTokenlessFilesAreWorded) {
  TempDir dir;
  auto missing = (dir.path() / "gone.json").string();
  EXPECT_EQ(load_session(missing, std::nullopt).error(),
            "Cannot read " + missing + ": No such file or directory");
  auto broken = dir.write("broken.json", "[1,").string();
  EXPECT_TRUE(
      load_session(broken, std::nullopt).error().starts_with(broken + " is not valid JSON: "));
  auto typed = dir.write("typed.json", R"({"accessToken":5})").string();
  EXPECT_EQ(load_session(typed, std::nullopt).error(),
            typed + " is not valid JSON: invalid type: integer `5`, expected a string");
  auto scalar = dir.write("scalar.json", "42").string();
  EXPECT_EQ(
      load_session(scalar, std::nullopt).error(),
      scalar + " is not valid JSON: invalid type: integer `42`, expected struct CacheFileBody");
  auto tokenless = dir.write("t.json", R"({"accessToken":null,"region":"eu-west-1"})").string();
  EXPECT_EQ(load_session(tokenless, std::nullopt).error(),
            tokenless + " has no accessToken. Pick a token file, or run `aws sso login`.");
  auto blank = dir.write("b.json", R"({"accessToken":"  "})").string();
  EXPECT_EQ(load_session(blank, std::nullopt)->access_token, "  ");  // kept as stored
}

TEST(SsoPortal, ErrorSentencesByStatus) {
  std::string long_text(1000, 'e');
  std::string accented;
  for (int i = 0; i < 400; ++i) {
    accented += "\xc3\xa9";
  }
  struct Case {
    int status;
    std::string body;
    std::string want;
  };
  for (const auto& c : std::vector<Case>{
           {401, R"({"message":"Session token not found or invalid"})",
            "The SSO access token is expired or invalid \u2014 run `aws sso login` and pick the "
            "new "
            "cache file. (Session token not found or invalid)"},
           {403, R"({"Message":"No access"})", "Access denied by the SSO portal. (No access)"},
           {403, R"({"message":"lower","Message":"upper"})",
            "Access denied by the SSO portal. (lower)"},
           {500, long_text, "SSO portal returned 500. " + long_text.substr(0, 300)},
           {502, R"({"message":5,"Message":"ignored"})",
            R"(SSO portal returned 502. {"message":5,"Message":"ignored"})"},
           {429, accented, "SSO portal returned 429. " + accented.substr(0, 600)},
       }) {
    SCOPED_TRACE(c.status);
    EXPECT_EQ(portal_error(c.status, c.body), c.want);
  }
}

TEST(SsoPortal, RoleCredentialExpiryIsWholeSecondsUtc) {
  for (const auto& [ms, want] : {std::pair<std::int64_t, std::string>{0, "1970-01-01T00:00:00Z"},
                                 {1714557600123, "2024-05-01T10:00:00Z"},
                                 {-1, "1969-12-31T23:59:59Z"},
                                 {-86'400'000, "1969-12-31T00:00:00Z"},
                                 {std::numeric_limits<std::int64_t>::max(), ""},
                                 {std::numeric_limits<std::int64_t>::min(), ""}}) {
    SCOPED_TRACE(ms);
    EXPECT_EQ(rfc3339_from_millis(ms), want);
  }
}

// The portal commands through the command table, with the fixture as the SSO endpoint.
class SsoCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("AWS_ENDPOINT_URL_SSO", portal_.endpoint().c_str(), 1);
    register_commands(table_);
    cache_file_ = dir_.write("session.json", token_file("eu-west-1", "test-access-token")).string();
  }
  void TearDown() override { ::unsetenv("AWS_ENDPOINT_URL_SSO"); }

  CommandResult run(const std::string& name, const Json& args) {
    const Command* command = table_.find(name);
    EXPECT_NE(command, nullptr) << name;
    Headers headers;
    Call call{name, args, nullptr, headers, state_, nullptr};
    return command->handler(call);
  }
  static const Json& json_of(const CommandResult& r) { return std::get<Json>(*r); }

  test_peers::SsoPortalFixture portal_;
  TempDir dir_;
  CommandTable table_;
  AppState state_;
  std::string cache_file_;
};

TEST_F(SsoCommands, AccountsArePagedToTheEndAndSortedByNameThenId) {
  portal_.set_page_size(2);
  portal_.set_accounts({{{"accountId", "555"}, {"accountName", "beta"}, {"emailAddress", "b@x"}},
                        {{"accountId", "444"}, {"accountName", "Alpha"}},
                        {{"accountId", "333"}},
                        {{"accountId", "222"}, {"accountName", "beta"}},
                        {{"accountId", "111"}, {"accountName", "\u00c9mile"}},
                        {{"accountId", "666"}, {"accountName", "\u00e9a"}}});
  auto r = run("sso_list_accounts", {{"cacheFile", cache_file_}, {"region", nullptr}});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(json_of(r).dump(), R"([{"accountId":"333","accountName":null,"emailAddress":null},)"
                               R"({"accountId":"444","accountName":"Alpha","emailAddress":null},)"
                               R"({"accountId":"222","accountName":"beta","emailAddress":null},)"
                               R"({"accountId":"555","accountName":"beta","emailAddress":"b@x"},)"
                               R"({"accountId":"666","accountName":"éa","emailAddress":null},)"
                               R"({"accountId":"111","accountName":"Émile","emailAddress":null}])");
  auto seen = portal_.requests();
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0].target, "/assignment/accounts?max_result=100");
  EXPECT_EQ(seen[1].target, "/assignment/accounts?max_result=100&next_token=page-2");
  EXPECT_EQ(seen[2].target, "/assignment/accounts?max_result=100&next_token=page-4");
  EXPECT_EQ(seen[0].header("x-amz-sso_bearer_token"), "test-access-token");
}

// Names sort by their lower-cased bytes as Python's str.lower() gives them: a word-final capital
// sigma sorts with the final small sigma, the dotted capital I after every plain i word.
TEST_F(SsoCommands, AccountsSortAsPythonsLowerCasing_Issue51) {
  const std::vector<std::string> names = {"οδοσ", "ΟΔΟΣ", "οδος", "ia", "İx", "iz", "ΣΑ", "σα"};
  std::vector<nlohmann::json> accounts;
  for (std::size_t i = 0; i < names.size(); ++i) {
    accounts.push_back({{"accountId", std::to_string(100 + i)}, {"accountName", names[i]}});
  }
  portal_.set_accounts(accounts);
  auto want = test_peers::python_json(dir_.path(), R"(import json, sys
a = json.load(open(sys.argv[1]))
a.sort(key=lambda x: (x['accountName'].lower().encode(), x['accountId'].encode()))
print(json.dumps([x['accountId'] for x in a]))
)",
                                      nlohmann::json(accounts).dump());
  ASSERT_TRUE(want.has_value()) << "python3 is needed as the oracle";
  auto r = run("sso_list_accounts", {{"cacheFile", cache_file_}});
  ASSERT_TRUE(r) << r.error();
  Json ids = Json::array();
  for (const auto& a : json_of(r)) {
    ids.push_back(a["accountId"]);
  }
  EXPECT_EQ(ids, *want);
}

TEST_F(SsoCommands, RolesKeepThePortalOrderForEqualNamesAndEmptyTokensEndTheListing) {
  portal_.set_page_size(10);
  portal_.set_roles("123", {{{"roleName", "ReadOnly"}, {"accountId", "123"}},
                            {{"roleName", "admin"}, {"accountId", "123"}},
                            {{"roleName", "readonly"}, {"accountId", "123"}}});
  auto r = run("sso_list_account_roles",
               {{"cacheFile", cache_file_}, {"accountId", "123"}, {"region", "  "}});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(json_of(r).dump(),
            R"([{"roleName":"admin","accountId":"123"},{"roleName":"ReadOnly","accountId":"123"},)"
            R"({"roleName":"readonly","accountId":"123"}])");
  EXPECT_EQ(portal_.requests().back().target, "/assignment/roles?account_id=123&max_result=100");

  // A page without a list still has its token followed; an empty token ends it.
  test_peers::Route first;
  int calls = 0;
  first.handler = [&calls](const test_peers::RecordedRequest&) {
    test_peers::Route page;
    page.status = 200;
    page.body = ++calls == 1 ? R"({"nextToken":"more"})"
                             : R"({"accountList":[{"accountId":"9"}],"nextToken":""})";
    return page;
  };
  portal_.override_path("/assignment/accounts", first);
  auto accounts = run("sso_list_accounts", {{"cacheFile", cache_file_}});
  ASSERT_TRUE(accounts) << accounts.error();
  EXPECT_EQ(json_of(accounts).size(), 1u);
  EXPECT_EQ(calls, 2);
}

TEST_F(SsoCommands, RoleCredentialsAreConvertedForThePage) {
  portal_.set_roles("123", {{{"roleName", "dev ops+1"}, {"accountId", "123"}}});
  auto r = run("sso_get_role_credentials",
               {{"cacheFile", cache_file_}, {"accountId", "123"}, {"roleName", "dev ops+1"}});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(json_of(r).dump(),
            R"({"accessKeyId":"ASIAFIXTURE","secretAccessKey":"fixture-secret",)"
            R"("sessionToken":"fixture-session-token","expiration":"2024-05-01T10:00:00Z"})");
  EXPECT_EQ(portal_.requests().back().target,
            "/federation/credentials?account_id=123&role_name=dev+ops%2B1");

  portal_.set_role_credentials({{"accessKeyId", "a"}, {"secretAccessKey", "b"}, {"expiration", 1}});
  auto partial = run("sso_get_role_credentials",
                     {{"cacheFile", cache_file_}, {"accountId", "123"}, {"roleName", "dev ops+1"}});
  ASSERT_FALSE(partial);
  EXPECT_EQ(partial.error(), "Unexpected SSO portal response: missing field `sessionToken`");
}

TEST_F(SsoCommands, RefusedTokensAndPortalFailuresFailTheWholeCommand) {
  auto expired = dir_.write("expired.json", token_file("eu-west-1", "stale")).string();
  auto r401 = run("sso_list_accounts", {{"cacheFile", expired}});
  ASSERT_FALSE(r401);
  EXPECT_EQ(
      r401.error(),
      "The SSO access token is expired or invalid \u2014 run `aws sso login` and pick the new "
      "cache file. (Session token not found or invalid)");
  auto forbidden =
      dir_.write("forbidden.json", token_file("eu-west-1", "forbidden-token")).string();
  auto r403 = run("sso_list_account_roles", {{"cacheFile", forbidden}, {"accountId", "1"}});
  ASSERT_FALSE(r403);
  EXPECT_EQ(r403.error(),
            "Access denied by the SSO portal. (You are not authorized to perform this action)");

  // A failure on a later page loses the earlier ones.
  portal_.set_page_size(1);
  portal_.set_accounts({{{"accountId", "1"}}, {{"accountId", "2"}}});
  test_peers::Route boom;
  boom.handler = [](const test_peers::RecordedRequest& req) {
    test_peers::Route r;
    bool second = req.target.find("next_token") != std::string::npos;
    r.status = second ? 500 : 200;
    r.body =
        second ? std::string(1000, 'x') : R"({"accountList":[{"accountId":"1"}],"nextToken":"n"})";
    return r;
  };
  portal_.override_path("/assignment/accounts", boom);
  auto r500 = run("sso_list_accounts", {{"cacheFile", cache_file_}});
  ASSERT_FALSE(r500);
  EXPECT_EQ(r500.error(), "SSO portal returned 500. " + std::string(300, 'x'));

  test_peers::Route html;
  html.status = 200;
  html.body = "<html>";
  portal_.override_path("/assignment/roles", html);
  auto bad = run("sso_list_account_roles", {{"cacheFile", cache_file_}, {"accountId", "1"}});
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().starts_with("Unexpected SSO portal response: ")) << bad.error();
}

TEST_F(SsoCommands, UnreachablePortalIsWordedWithoutTheQuery) {
  ::setenv("AWS_ENDPOINT_URL_SSO", "http://127.0.0.1:1", 1);
  auto r = run("sso_list_accounts", {{"cacheFile", cache_file_}});
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("Could not connect to 127.0.0.1:1.")) << r.error();
  EXPECT_EQ(r.error().find("max_result"), std::string::npos) << r.error();
}

TEST_F(SsoCommands, CacheListAndTokenReading) {
  auto listed = run("sso_cache_list", {{"dir", dir_.path().string()}});
  ASSERT_TRUE(listed) << listed.error();
  EXPECT_EQ(json_of(listed)["files"].size(), 1u);
  EXPECT_EQ(json_of(listed)["files"][0]["fileName"], "session.json");

  // Blank dir means the home cache.
  TempDir home;
  fs::create_directories(home.path() / ".aws" / "sso" / "cache");
  const char* old_home = std::getenv("HOME");
  std::string saved = old_home ? old_home : "";
  ::setenv("HOME", home.path().c_str(), 1);
  auto defaulted = run("sso_cache_list", {{"dir", "  "}});
  ::setenv("HOME", saved.c_str(), 1);
  ASSERT_TRUE(defaulted) << defaulted.error();
  EXPECT_EQ(json_of(defaulted)["dir"], (home.path() / ".aws" / "sso" / "cache").string());

  auto token = run("sso_read_access_token", {{"cacheFile", cache_file_}});
  ASSERT_TRUE(token) << token.error();
  EXPECT_EQ(json_of(token), "test-access-token");
  auto bad_region = dir_.write("upper.json", token_file("EU-WEST-1")).string();
  auto refused = run("sso_read_access_token", {{"cacheFile", bad_region}});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "\"EU-WEST-1\" is not a valid AWS region");
  auto missing_arg = run("sso_read_access_token", Json::object());
  ASSERT_FALSE(missing_arg);
  EXPECT_NE(missing_arg.error().find("cacheFile"), std::string::npos);
}

}  // namespace
}  // namespace nebrix::sso_cache
