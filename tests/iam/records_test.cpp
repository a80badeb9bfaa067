// The IAM browser's pure parts: the JSON layout (with Node's JSON as the oracle), document
// decoding, trust-policy principals, summaries, dates, the credential report parser and the
// argument errors the commands give before any IAM call.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <pugixml.hpp>

#include "brookvault/iam_live_service.hpp"
#include "brookvault/iam_role_service.hpp"
#include "iam_harness.hpp"

namespace nebrix {
namespace {

namespace svc = iam_live_service;
using iam_role_service::pretty_json;

// Covers the layout itself: two spaces per level, one member or element per line, and empty
// containers left as a closed pair.
TEST(PrettyJson, LaysOutOneMemberPerLineAndKeepsEmptyContainersShut) {
  auto out = pretty_json(R"({"a":[1,2],"b":{}})");
  ASSERT_TRUE(out) << out.error();
  EXPECT_EQ(*out, "{\n  \"a\": [\n    1,\n    2\n  ],\n  \"b\": {}\n}");

  // Whitespace in the input carries no meaning, not even inside empty braces, so this must give
  // exactly the text above. Feeding the output back in must change nothing, or a document would
  // shift each time it was laid out.
  auto spaced = pretty_json(" {\"a\" : [ 1 ,\n 2 ] , \"b\" : {  \n } } ");
  ASSERT_TRUE(spaced);
  EXPECT_EQ(*spaced, *out);
  EXPECT_EQ(pretty_json(*out).value(), *out);  // already laid out: the same layout

  auto kept = pretty_json(R"({"n":1.50,"s":"\u0041,:{}[]\"x"})");
  ASSERT_TRUE(kept);
  EXPECT_EQ(*kept, "{\n  \"n\": 1.50,\n  \"s\": \"\\u0041,:{}[]\\\"x\"\n}");
}

TEST(PrettyJson, RefusesAnythingButOneValueNamingWhere) {
  for (const auto& [text, problem] :
       {std::pair{"{} {}", "trailing characters at line 1 column 4"},
        std::pair{"{\"a\":1}\n x", "trailing characters at line 2 column 2"},
        std::pair{"", " at line 1 column 1"}, std::pair{"[1,]", " at line 1 column 4"}}) {
    SCOPED_TRACE(text);
    auto out = pretty_json(text);
    ASSERT_FALSE(out);
    EXPECT_TRUE(out.error().starts_with("Invalid JSON: ")) << out.error();
    EXPECT_TRUE(out.error().ends_with(problem)) << out.error();
  }
}

// Runs Node over {"cases": [[input, output or null], ...]} and answers, per case, whether Node
// reads the input, and whether the output holds the same value.
nlohmann::json node_verdicts(const nlohmann::json& cases) {
  // The process id in the name keeps test binaries running at the same time from overwriting each
  // other's files.
  auto dir =
      std::filesystem::temp_directory_path() / ("nebrix-iam-node-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  // Each stream is a temporary that is closed at the end of its statement, so both files are
  // complete on disk before Node is started.
  std::ofstream(dir / "cases.json") << cases.dump();
  // The script compares values after JSON.stringify, so 1.50 and 1.5 count as the same and
  // spelling has to be checked separately. Input that Node cannot parse gets a verdict without a
  // "same" field.
  std::ofstream(dir / "check.js") << R"(
const cases = JSON.parse(require("fs").readFileSync(process.argv[2], "utf8"));
const out = cases.map(([input, output]) => {
  let value;
  try { value = JSON.parse(input); } catch { return { valid: false }; }
  const same = output !== null && JSON.stringify(JSON.parse(output)) === JSON.stringify(value);
  return { valid: true, same };
});
process.stdout.write(JSON.stringify(out));
)";
  std::string cmd = "node " + (dir / "check.js").string() + " " + (dir / "cases.json").string();
  std::string got;
  if (FILE* p = ::popen(cmd.c_str(), "r")) {
    char buf[4096];
    std::size_t n = 0;
    // Reads until the end of the output, since the reply may be longer than one buffer or arrive
    // in pieces.
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) {
      got.append(buf, n);
    }
    ::pclose(p);
  }
  std::filesystem::remove_all(dir);
  // Exceptions are turned off, so empty or broken output, for instance when Node is not installed,
  // becomes a discarded value. That is not an array, and the caller reports it as Node not
  // answering.
  return nlohmann::json::parse(got, nullptr, false);
}

TEST(PrettyJson, NodeReadsTheSameValueBackAndAgreesOnWhatIsJson) {
  // The first ten texts are valid JSON and the last five are not. Checks further down refer to
  // entries 0, 1 and 2 by index, so new texts belong after those.
  const std::vector<std::string> texts = {
      R"({"a":1,"a":2})",
      R"({"n":1.50,"e":1e3,"neg":-0.0e-2})",
      R"({"s":"\u00e9\/\\\"\n","k\u0041":"v"})",
      "{ \n\t }",
      "[ \r\n ]",
      R"({"a":[ ],"b":{ "c" : [ { } ] }})",
      R"("just a string, with {braces} and: colons")",
      "  42  ",
      "true",
      R"([null,false,[[[]]],{"x":{"y":[1,{"z":"é"}]}}])",
      "{} {}",
      R"({"a":1} trailing)",
      "",
      "[1,]",
      R"({"a" 1})",
  };
  nlohmann::json cases = nlohmann::json::array();
  std::vector<bool> ours;
  for (const auto& t : texts) {
    auto out = pretty_json(t);
    ours.push_back(out.has_value());
    // Each case is a two-element array of the input and our output, with null where pretty_json
    // refused it; the script tests for that null before parsing the output.
    cases.push_back({t, out ? nlohmann::json(*out) : nlohmann::json(nullptr)});
  }
  auto verdicts = node_verdicts(cases);
  ASSERT_TRUE(verdicts.is_array()) << "node did not answer";
  ASSERT_EQ(verdicts.size(), texts.size());
  for (std::size_t i = 0; i < texts.size(); ++i) {
    SCOPED_TRACE(texts[i]);
    // Agreement is required in both directions: accepting what Node rejects fails just as refusing
    // what Node reads does.
    EXPECT_EQ(verdicts[i]["valid"].get<bool>(), ours[i]);
    if (ours[i]) {
      EXPECT_TRUE(verdicts[i]["same"].get<bool>());
    }
  }
  // Spellings survive the layout even where the value would not show them.
  EXPECT_NE(pretty_json(texts[1])->find("1.50"), std::string::npos);
  EXPECT_NE(pretty_json(texts[1])->find("1e3"), std::string::npos);
  EXPECT_NE(pretty_json(texts[2])->find(R"("\u00e9\/\\\"\n")"), std::string::npos);
  // JavaScript keeps only the last of two equal keys, so the comparison above would not notice a
  // lost one. The layout must show both.
  EXPECT_EQ(*pretty_json(texts[0]), "{\n  \"a\": 1,\n  \"a\": 2\n}");
}

// Stored policy documents are percent-encoded. Text that is JSON after decoding is laid out, and
// anything else is returned decoded, never as an error.
TEST(DecodeDocument, PercentDecodesThenLaysOutJsonAndKeepsOtherText) {
  EXPECT_EQ(
      svc::decode_document("%7B%22Version%22%3A%222012-10-17%22%2C%22Statement%22%3A%5B%5D%7D"),
      "{\n  \"Version\": \"2012-10-17\",\n  \"Statement\": []\n}");
  // A plus sign stays a plus, as this is not form encoding. Incomplete or non-hexadecimal escapes
  // are left as they stand. A lone %e9 is not valid UTF-8 and becomes the replacement character,
  // while %C3%A9 is a proper two-byte letter. The last entry decodes to unfinished JSON and so
  // keeps its plain text.
  for (const auto& [stored, want] :
       {std::pair{"a+b%20c", "a+b c"}, std::pair{"50%", "50%"}, std::pair{"%zz%4", "%zz%4"},
        std::pair{"%e9t%C3%A9", "\xEF\xBF\xBDt\xC3\xA9"},
        std::pair{"%7B%22a%22%3A1", "{\"a\":1"}}) {
    SCOPED_TRACE(stored);
    EXPECT_EQ(svc::decode_document(stored), want);
  }
}

TEST(IamRecords, AwsManagedArnIsTheAccountFieldAws) {
  // What counts is the fifth field between colons. "arn:aws:iam::aws" has it even without a policy
  // part, "arn:aws:iam:" ends after an empty fourth field, and the comparison is case-sensitive.
  // The partition in the second field may vary.
  for (const auto& [arn, want] :
       {std::pair{"arn:aws:iam::aws:policy/ReadOnlyAccess", true},
        std::pair{"arn:aws-cn:iam::aws:policy/service-role/X", true},
        std::pair{"arn:aws:iam::123456789012:policy/mine", false},
        std::pair{"arn:aws:iam::aws", true}, std::pair{"arn:aws:iam:", false}, std::pair{"", false},
        std::pair{"arn:aws:iam::AWS:policy/x", false}}) {
    SCOPED_TRACE(arn);
    EXPECT_EQ(svc::is_aws_managed_arn(arn), want);
  }
}

// Encodes the result to text so that one string comparison covers order, field names and values.
std::string entities(std::string_view policy) {
  return json_io::encode(svc::trusted_entities(policy)).dump();
}

TEST(IamRecords, TrustedEntitiesComeFromAllowStatementsInKeyOrderOnce) {
  // A single statement may be given as an object instead of an array, and a bare "*" principal
  // becomes an entry whose kind and value are both "*".
  EXPECT_EQ(entities(R"({"Statement":{"Effect":"Allow","Principal":"*"}})"),
            R"([{"kind":"*","value":"*"}])");
  // The repeated arn:a and the second ec2.amazonaws.com appear once, and the number 7 is passed
  // over. Deny does not count, nor does "allow" in lower case. The Federated object and the string
  // statement contribute nothing. What remains is one AWS entry and two Service entries.
  EXPECT_EQ(entities(R"({"Statement":[
        {"Effect":"Allow","Principal":{"Service":"ec2.amazonaws.com","AWS":["arn:a","arn:a",7]}},
        {"Effect":"Deny","Principal":{"AWS":"arn:deny"}},
        {"Effect":"allow","Principal":{"AWS":"arn:lower"}},
        {"Effect":"Allow","Principal":{"Service":["ec2.amazonaws.com","lambda.amazonaws.com"],
                                       "Federated":{"x":1}}},
        "not a statement"]})"),
            R"([{"kind":"AWS","value":"arn:a"},{"kind":"Service","value":"ec2.amazonaws.com"},)"
            R"({"kind":"Service","value":"lambda.amazonaws.com"}])");
  // Unreadable JSON, or JSON of another shape, gives an empty list and not an error, so one odd
  // trust policy cannot spoil a role listing.
  for (const auto* none : {"", "{\"Statement\":", "[]", R"({"Statement":"x"})", R"({"a":1})"}) {
    SCOPED_TRACE(none);
    EXPECT_EQ(entities(none), "[]");
  }
}

pugi::xml_document xml_of(const std::string& text) {
  pugi::xml_document doc;
  EXPECT_TRUE(doc.load_string(text.c_str()));
  return doc;
}

TEST(IamRecords, RoleSummaryDecodesTrustAndMarksServiceLinkedPaths) {
  auto doc = xml_of(
      "<Role><RoleName>r</RoleName><RoleId>AROA1</RoleId><Arn>arn:aws:iam::1:role/r</Arn>"
      "<Path>/aws-service-role/</Path><CreateDate>2024-01-31T09:15:00Z</CreateDate>"
      "<Description></Description><MaxSessionDuration>3600</MaxSessionDuration>"
      "<AssumeRolePolicyDocument>%7B%22Statement%22%3A%5B%7B%22Effect%22%3A%22Allow%22%2C"
      "%22Principal%22%3A%7B%22Service%22%3A%22ec2.amazonaws.com%22%7D%7D%5D%7D"
      "</AssumeRolePolicyDocument></Role>");
  // Compared as one string, so field order and types count too: the duration is a number, the
  // empty Description element turns into null, and the trust policy is decoded and laid out before
  // it is stored.
  EXPECT_EQ(
      json_io::encode(svc::role_summary(doc.child("Role"))).dump(),
      R"({"name":"r","id":"AROA1","arn":"arn:aws:iam::1:role/r","path":"/aws-service-role/",)"
      R"("created":"2024-01-31T09:15:00Z","description":null,"maxSessionDuration":3600,)"
      R"("trustPolicy":"{\n  \"Statement\": [\n    {\n      \"Effect\": \"Allow\",\n      )"
      R"(\"Principal\": {\n        \"Service\": \"ec2.amazonaws.com\"\n      }\n    }\n  ]\n}",)"
      R"("trustedEntities":[{"kind":"Service","value":"ec2.amazonaws.com"}],)"
      R"("serviceLinked":true})");
  // The prefix must include its closing slash: "/aws-service-role" on its own does not match, and
  // neither does "/service-role/". These roles also lack a trust document, which gives an empty
  // text and no entities, and a duration, which is left unset.
  for (const auto& [path, linked] :
       {std::pair{"/aws-service-role/x/", true}, std::pair{"/aws-service-role", false},
        std::pair{"/service-role/", false}}) {
    SCOPED_TRACE(path);
    auto bare = xml_of(std::string("<Role><Path>") + path + "</Path></Role>");
    auto r = svc::role_summary(bare.child("Role"));
    EXPECT_EQ(r.serviceLinked, linked);
    EXPECT_EQ(r.trustPolicy, "");
    EXPECT_TRUE(r.trustedEntities.empty());
    EXPECT_FALSE(r.maxSessionDuration);
  }
}

// Pins what each missing element turns into: empty text for the id and ARN, "/" for the path, 0
// for the counts, false for the flags, and null for the default version and the dates.
TEST(IamRecords, PolicySummaryDefaultsAbsentValues) {
  auto bare = xml_of("<Policy><PolicyName>p</PolicyName></Policy>");
  EXPECT_EQ(json_io::encode(svc::policy_summary(bare.child("Policy"))).dump(),
            R"({"name":"p","id":"","arn":"","path":"/","defaultVersionId":null,)"
            R"("attachmentCount":0,"boundaryUsageCount":0,"attachable":false,)"
            R"("awsManaged":false,"created":null,"updated":null})");
}

TEST(IamRecords, DatesAreRfc3339UtcOrNull) {
  // Fractions lose trailing zeros, so .500 becomes .5, and offsets are converted to UTC: 09:15 at
  // +02:00 is 07:15Z. Year 0 and unreadable text give no date; a null second member stands for
  // that.
  for (const auto& [in, want] :
       {std::pair<const char*, const char*>{"2024-01-31T09:15:00Z", "2024-01-31T09:15:00Z"},
        {"2024-01-31T09:15:00.500Z", "2024-01-31T09:15:00.5Z"},
        {"2024-01-31T09:15:00+02:00", "2024-01-31T07:15:00Z"},
        {"0000-06-01T00:00:00Z", nullptr},
        {"soon", nullptr}}) {
    SCOPED_TRACE(in);
    auto got = svc::fmt_date(std::string(in));
    if (want) {
      EXPECT_EQ(got, want);
    } else {
      EXPECT_FALSE(got);
    }
  }
  EXPECT_FALSE(svc::fmt_date(std::nullopt));
}

TEST(CredentialReport, ParsesUsersKeysAndPasswordColumnsByName) {
  // The columns are deliberately out of their usual order, so a parser that went by position would
  // fail. Line ends are mixed, one row is blank, and the last one is cut short without a line end.
  const std::string report =
      "arn,user,access_key_2_last_used_date,access_key_1_active,access_key_1_last_used_date,"
      "access_key_1_last_used_service,access_key_1_last_used_region,access_key_2_active,"
      "access_key_2_last_used_service,access_key_2_last_used_region,password_last_used\r\n"
      "a,<root_account>,N/A,true,N/A,N/A,N/A,false,N/A,N/A,2024-01-01T00:00:00+00:00\r\n"
      "a,later-key2, 2024-03-01T00:00:00+00:00 ,true,2024-02-01T00:00:00+00:00,s3,eu-west-1,"
      "TRUE,iam,N/A,no_information\r\n"
      "a,equal,2024-02-01T00:00:00+00:00,false,2024-02-01T00:00:00+00:00,s3,eu-west-1,true,"
      "sts,us-east-1,not_supported\n"
      "   \n"
      "a,N/A,N/A\n"
      "a,,N/A\n"
      "a,no-dates,N/A,true,N/A,s3,eu-west-1,true,iam,us-east-1,2024-05-05T05:05:05+00:00\n"
      "a,short";
  // The root row and rows whose user is blank or N/A are dropped. For later-key2 the later date
  // belongs to key 2, so its service is taken, and "TRUE" in capitals is not counted as active.
  // For equal the dates tie and key 1 wins. In no-dates, service and region stay null because no
  // date supports them. The short row gets nulls and a count of 0.
  EXPECT_EQ(
      json_io::encode(svc::parse_credential_report(report)).dump(),
      R"([{"name":"later-key2","keyLastUsed":"2024-03-01T00:00:00+00:00","keyLastUsedService":"iam",)"
      R"("keyLastUsedRegion":null,"activeKeys":1,"passwordLastUsed":null},)"
      R"({"name":"equal","keyLastUsed":"2024-02-01T00:00:00+00:00","keyLastUsedService":"s3",)"
      R"("keyLastUsedRegion":"eu-west-1","activeKeys":1,"passwordLastUsed":null},)"
      R"({"name":"no-dates","keyLastUsed":null,"keyLastUsedService":null,"keyLastUsedRegion":null,)"
      R"("activeKeys":2,"passwordLastUsed":"2024-05-05T05:05:05+00:00"},)"
      R"({"name":"short","keyLastUsed":null,"keyLastUsedService":null,"keyLastUsedRegion":null,)"
      R"("activeKeys":0,"passwordLastUsed":null}])");
  // Without a user column in the header no row can be named, so the result is empty, as it is for
  // an empty report.
  EXPECT_EQ(svc::parse_credential_report("arn,name\na,b\n").size(), 0u);
  EXPECT_EQ(svc::parse_credential_report("").size(), 0u);
}

TEST(IamCommands, BadArgumentsFailBeforeAnyCall) {
  iam_test::Commands c;
  // Well-formed credentials for the cases whose mistake lies in another argument, so that the
  // credentials are not what gets reported.
  const Json keys = {{"access_key_id", "AKID"}, {"secret_access_key", "s"}};
  struct Case {
    const char* command;
    Json args;
    std::string error;
  };
  // Each case has a single mistake, so the expected message does not depend on the order in which
  // arguments are checked. Messages are compared in full: they name the argument and the command,
  // then the reason. Credentials given as an array need all three elements, and scope names are
  // case-sensitive, so "AWS" is unknown while "aws" is accepted.
  const std::vector<Case> cases = {
      {"iam_live_list_roles", Json::object(),
       "invalid args `credentials` for command `iam_live_list_roles`: command "
       "iam_live_list_roles missing required key credentials"},
      {"iam_live_list_roles",
       {{"credentials", {{"access_key_id", "AKID"}}}},
       "invalid args `credentials` for command `iam_live_list_roles`: missing field "
       "`secret_access_key`"},
      {"iam_live_list_users",
       {{"credentials", Json::array({"AKID", "s"})}},
       "invalid args `credentials` for command `iam_live_list_users`: invalid length 2, expected "
       "struct IamCredentials with 3 elements"},
      {"iam_live_list_groups",
       {{"credentials", "AKID"}},
       "invalid args `credentials` for command `iam_live_list_groups`: invalid type: string "
       "\"AKID\", expected struct IamCredentials"},
      {"iam_live_role_activity",
       {{"credentials", Json::array({"AKID", "s", 5})}},
       "invalid args `credentials` for command `iam_live_role_activity`: invalid type: integer "
       "`5`, expected a string"},
      {"iam_live_list_policies",
       {{"credentials", keys}, {"scope", "AWS"}, {"onlyAttached", false}},
       "invalid args `scope` for command `iam_live_list_policies`: unknown variant `AWS`, "
       "expected one of `local`, `aws`, `all`"},
      {"iam_live_list_policies",
       {{"credentials", keys}, {"scope", "aws"}, {"onlyAttached", "no"}},
       "invalid args `onlyAttached` for command `iam_live_list_policies`: invalid type: string "
       "\"no\", expected a boolean"},
      {"iam_live_principal_policies",
       {{"credentials", keys}, {"kind", "users"}, {"name", "a"}, {"includeGroups", true}},
       "invalid args `kind` for command `iam_live_principal_policies`: unknown variant `users`, "
       "expected one of `role`, `user`, `group`"},
      {"iam_live_principal_policies",
       {{"credentials", keys}, {"kind", "user"}, {"name", "a"}},
       "invalid args `includeGroups` for command `iam_live_principal_policies`: command "
       "iam_live_principal_policies missing required key includeGroups"},
      {"iam_live_get_role",
       {{"credentials", keys}, {"name", 3}},
       "invalid args `name` for command `iam_live_get_role`: invalid type: integer `3`, expected "
       "a string"},
      {"iam_live_get_policy_document",
       {{"credentials", keys}, {"arn", "arn:x"}, {"versionId", 2}},
       "invalid args `versionId` for command `iam_live_get_policy_document`: invalid type: "
       "integer `2`, expected a string"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.args.dump());
    auto r = c.run(k.command, k.args);
    // Stops here if the command succeeded, because there would be no error to read on the next
    // line.
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), k.error);
  }
}

}  // namespace
}  // namespace nebrix
