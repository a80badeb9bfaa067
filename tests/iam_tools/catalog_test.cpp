// The service-reference catalogue: decoding and its failures, lookups, the condition-key list,
// search ranks, pattern expansion, the wildcard matcher and ARN pattern matching.
#include <random>

#include "brookvault/iam_catalog_service.hpp"
#include "brookvault/iam_managed_policy_service.hpp"
#include "iam_tools_harness.hpp"

namespace nebrix::iam_catalog_service {
namespace {

using iam_tools_test::fixture_catalog;
using iam_tools_test::gzip;

// Flattens the returned rows into "prefix:Action" strings in result order, so a ranking can be
// checked with one vector comparison. It reads items and not total, so rows cut off by a limit do
// not appear.
std::vector<std::string> names_of(const SearchResult& r) {
  std::vector<std::string> out;
  for (const auto& row : r.items) {
    out.push_back(row.service + ":" + row.name);
  }
  return out;
}

TEST(IamCatalog, LookupsFoldCaseButDoNotTrim) {
  const auto& c = fixture_catalog();
  ASSERT_NE(c.service("S3"), nullptr);
  // Comparing the pointers shows that both spellings reach the same entry, not two entries that
  // look alike.
  EXPECT_EQ(c.service("S3"), c.service("s3"));
  // The leading space counts as part of the prefix, so nothing is found. A search query, by
  // contrast, is trimmed.
  EXPECT_EQ(c.service(" s3"), nullptr);
  // The pair holds the service and the action. Both give the catalogue's own spelling, not the
  // caller's.
  auto a = c.action("S3:getobject");
  ASSERT_TRUE(a);
  EXPECT_EQ(a->first->prefix, "s3");
  EXPECT_EQ(a->second->name, "GetObject");
  EXPECT_FALSE(c.action("s3:GetNothingAtAll"));
}

TEST(IamCatalog, ConditionKeysOnceGlobalsWinAndByteOrder) {
  const auto& c = fixture_catalog();
  // Walks the whole list instead of stopping at the first hit, because a second entry with the
  // same name is what it has to detect. An absent key fails the count and gives null.
  auto find = [&](std::string_view name) {
    int n = 0;
    const CatalogConditionKey* hit = nullptr;
    for (const auto& k : c.condition_keys) {
      if (k.name == name) {
        ++n;
        hit = &k;
      }
    }
    // This has to be EXPECT: ASSERT returns without a value, which a lambda that returns a pointer
    // cannot do.
    EXPECT_EQ(n, 1) << name;
    return hit;
  };
  // String in identitystore, ArrayOfString in the two later services.
  ASSERT_NE(find("identitystore:UserId"), nullptr);
  // One entry means the first service's types stand and are not merged with those of the later
  // services.
  EXPECT_EQ(find("identitystore:UserId")->types, std::vector<std::string>{"String"});
  EXPECT_EQ(find("aws:TagKeys")->types, std::vector<std::string>{"ArrayOfString"});
  // A global key keeps the types of the built-in table, even where a service in the catalogue
  // describes the same key.
  for (const auto& g : Catalog::global_condition_keys()) {
    ASSERT_NE(find(g.name), nullptr);
    EXPECT_EQ(find(g.name)->types, g.types);
  }
  // The strict comparison checks order and uniqueness together, since two equal neighbours would
  // fail it.
  for (std::size_t i = 1; i < c.condition_keys.size(); ++i) {
    EXPECT_LT(c.condition_keys[i - 1].name, c.condition_keys[i].name);
  }
  // Gives size() for an absent key, so a missing left-hand key in the comparison below fails it.
  auto pos = [&](std::string_view n) {
    for (std::size_t i = 0; i < c.condition_keys.size(); ++i) {
      if (c.condition_keys[i].name == n) {
        return i;
      }
    }
    return c.condition_keys.size();
  };
  // Byte order puts 'V' (0x56) before 'r' (0x72). An order that ignores case would place referer
  // first.
  EXPECT_LT(pos("aws:ViaAWSService"), pos("aws:referer"));
  auto globals = Catalog::global_condition_keys();
  // The count and both ends pin the built-in table. A change in its size also has to be made in
  // the iam_global_condition_keys check further down.
  ASSERT_EQ(globals.size(), 54U);
  EXPECT_EQ(globals.front().name, "aws:AssumedRoot");
  EXPECT_EQ(globals.front().types, std::vector<std::string>{"Bool"});
  EXPECT_EQ(globals.back().name, "saml:edupersonaffiliation");
  EXPECT_EQ(globals.back().types, std::vector<std::string>{"ArrayOfString"});
}

TEST(IamCatalog, LaterServiceWinsOnPrefixesThatDifferInCase) {
  std::string doc = R"({"meta":{"generatedAt":"x","source":"y","serviceCount":2,"actionCount":0,
    "resourceCount":0,"conditionKeyCount":0},"services":[
    {"prefix":"demo","version":"v1","actions":[],"resources":[],"conditionKeys":[]},
    {"prefix":"DEMO","version":"v2","actions":[],"resources":[],"conditionKeys":[]}]})";
  auto data = decode_catalog(gzip(doc));
  ASSERT_TRUE(data) << data.error();
  auto c = Catalog::from_data(std::move(*data));
  // Both records stay in the data. Only the lookup, which folds case, reduces them to one.
  EXPECT_EQ(c.data.services.size(), 2U);
  ASSERT_NE(c.service("demo"), nullptr);
  EXPECT_EQ(c.service("demo")->version, "v2");
}

TEST(IamCatalog, DecodeFailuresAreWordedAndKept) {
  std::string good_meta = R"("meta":{"generatedAt":"x","source":"y","serviceCount":0,
    "actionCount":0,"resourceCount":0,"conditionKeyCount":0})";
  struct Case {
    std::vector<std::uint8_t> bytes;
    std::string starts;
    std::string contains;
  };
  // The byte 0xff never occurs in UTF-8. The compression itself is valid here, so the failure
  // comes after unpacking, yet it carries the gzip wording.
  std::vector<std::uint8_t> bad_utf8 = gzip("{\"a\":\"\xff\"}");
  // The cases go one stage deeper each time: not gzip, not text, no meta, an action without its
  // accessLevel, and text left over after a complete document.
  std::vector<Case> cases{
      {{'n', 'o', 't'}, "IAM catalog is not valid gzip: ", ""},
      {bad_utf8, "IAM catalog is not valid gzip: stream did not contain valid UTF-8", ""},
      {gzip(R"({"services":[]})"), "IAM catalog is not valid JSON: ", "meta"},
      {gzip("{" + good_meta + R"(,"services":[{"prefix":"a","version":"v","actions":[{"name":"X",
        "resources":[],"conditionKeys":[]}],"resources":[],"conditionKeys":[]}]})"),
       "IAM catalog is not valid JSON: ", "accessLevel"},
      {gzip("{" + good_meta + R"(,"services":[]} x)"), "IAM catalog is not valid JSON: ", "line 2"},
  };
  for (const auto& c : cases) {
    auto r = decode_catalog(c.bytes);
    // Stops the test here on an unexpected success, because error() has a meaning only for a
    // failed result.
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().starts_with(c.starts)) << r.error();
    EXPECT_NE(r.error().find(c.contains), std::string::npos) << r.error();
  }
  // A failed cell answers the same text every time without decoding again.
  static std::vector<std::uint8_t> missing_meta = gzip(R"({"services":[]})");
  // The bytes are static, so the lambda can name them without a capture and the span it returns
  // stays valid for as long as the cell may ask for it.
  CatalogCell cell([] { return std::span<const std::uint8_t>(missing_meta); });
  std::string first = cell.get().error();
  EXPECT_TRUE(first.starts_with("IAM catalog is not valid JSON: "));
  EXPECT_EQ(cell.get().error(), first);
  // Two get() calls and one decode show that the failure itself is stored.
  EXPECT_EQ(cell.decode_count(), 1);
}

TEST(IamCatalog, SearchRanks) {
  const auto& c = fixture_catalog();
  // Empty filters match every action and no default limit applies, so total and the number of rows
  // agree.
  auto all = c.search({});
  std::uint64_t actions = 0;
  for (const auto& s : c.data.services) {
    actions += s.actions.size();
  }
  EXPECT_EQ(all.total, actions);
  EXPECT_EQ(all.items.size(), actions);
  // With no query there is no rank to sort by, so rows come by service and then by name.
  EXPECT_TRUE(std::is_sorted(all.items.begin(), all.items.end(), [](const auto& a, const auto& b) {
    return std::tie(a.service, a.name) < std::tie(b.service, b.name);
  }));

  // Prefix equal: every s3 action first in name order, then s3-object-lambda by containment.
  auto s3 = names_of(c.search({.query = "s3"}));
  // Guards front() and back(), which must not be called on an empty vector.
  ASSERT_GE(s3.size(), 10U);
  EXPECT_EQ(s3.front(), "s3:DeleteObject");
  EXPECT_EQ(s3.back(), "s3-object-lambda:GetObject");
  // The colon ends the prefix, so this gives exactly the s3 actions and leaves out
  // s3-object-lambda, which plain "s3" also finds.
  EXPECT_EQ(names_of(c.search({.query = "s3:"})).size(), c.service("s3")->actions.size());
  EXPECT_EQ(c.search({.query = ":"}).total, 0U);

  auto get_object = names_of(c.search({.query = "GetObject"}));
  // Exact names come first, in both services, and only then the names that merely begin with the
  // query. Four rows are enough to show the step from one rank to the next.
  std::vector<std::string> head(get_object.begin(), get_object.begin() + 4);
  EXPECT_EQ(head, (std::vector<std::string>{"s3:GetObject", "s3-object-lambda:GetObject",
                                            "s3:GetObjectAcl", "s3:GetObjectTagging"}));

  // With a colon the pattern covers prefix and action name, ignoring case, so "get*" finds names
  // that start with "Get".
  auto pattern = c.search({.query = "s3:get*"});
  for (const auto& row : pattern.items) {
    EXPECT_EQ(row.service, "s3");
    EXPECT_TRUE(row.name.starts_with("Get"));
  }
  EXPECT_EQ(pattern.total, 4U);
  // Without a colon the pattern is held against the action name alone. "s3*" therefore finds
  // nothing although the prefix exists, while "get*" reaches across services.
  EXPECT_EQ(c.search({.query = "s3*"}).total, 0U);
  EXPECT_GT(c.search({.query = "get*"}).total, pattern.total);

  // The query is trimmed and its case folded.
  EXPECT_EQ(names_of(c.search({.query = "  Get  "})), names_of(c.search({.query = "get"})));
  // The service filter folds case too. The three rows are GetObject, GetObjectAcl and
  // GetObjectTagging; the exact match in s3-object-lambda is filtered out.
  EXPECT_EQ(c.search({.query = "GetObject", .services = std::vector<std::string>{"S3"}}).total, 3U);
  // Unlike the query, entries of the service filter are not trimmed.
  EXPECT_EQ(c.search({.services = std::vector<std::string>{" s3"}}).total, 0U);
  auto perms = c.search({.accessLevels = std::vector<std::string>{"permissions management"}});
  // Without this, an empty result would let the loop below pass without checking anything.
  ASSERT_GT(perms.total, 0U);
  for (const auto& row : perms.items) {
    EXPECT_EQ(row.accessLevel, "Permissions management");
  }
  // Zero is a real limit and does not mean unlimited. total still counts the matches before the
  // cut.
  auto none = c.search({.limit = 0});
  EXPECT_EQ(none.total, actions);
  EXPECT_TRUE(none.items.empty());
  EXPECT_EQ(c.search({.limit = 100000}).items.size(), actions);
}

TEST(IamCatalog, ExpandPattern) {
  const auto& c = fixture_catalog();
  // The pattern is trimmed before it is expanded, and a lone star stands for the whole catalogue.
  auto every = c.expand_pattern("  *  ");
  EXPECT_EQ(every.size(), c.search({}).total);
  EXPECT_EQ(every.front().service, c.data.services.front().prefix);
  EXPECT_EQ(c.expand_pattern("*:*").size(), every.size());
  // A bare prefix is not widened to its actions, although a search for the same text lists them.
  EXPECT_TRUE(c.expand_pattern("s3").empty());
  // A pattern without wildcards still ignores case and gives the one action in its stored
  // spelling.
  auto one = c.expand_pattern("S3:GETOBJECT");
  ASSERT_EQ(one.size(), 1U);
  EXPECT_EQ(one[0].service, "s3");
  EXPECT_EQ(one[0].name, "GetObject");
}

TEST(IamCatalog, GlobMatch) {
  struct Case {
    const char* pattern;
    const char* text;
    bool match;
  };
  // The pattern has to cover the whole text, so "s3:*Object" refuses the trailing "Acl". A star
  // may stand for nothing: "*a*a*a*" fits "aaa" with one letter for each a and four empty stars. A
  // question mark takes one character, not one byte, as the two-byte "é" shows, and case folding
  // reaches beyond ASCII, as with "Ä" and "ä".
  for (const auto& k : std::vector<Case>{{"*", "", true},
                                         {"", "", true},
                                         {"", "a", false},
                                         {"a*b", "ab", true},
                                         {"?", "", false},
                                         {"S3:Get?bject", "s3:getobject", true},
                                         {"s3:*Object", "s3:PutObjectAcl", false},
                                         {"*a*a*a*", "aaa", true},
                                         {"Ä?", "äb", true},
                                         {"?", "é", true}}) {
    EXPECT_EQ(glob_match(k.pattern, k.text), k.match) << k.pattern << " / " << k.text;
  }
}

TEST(IamArn, PatternsIntersect) {
  struct Case {
    const char* format;
    const char* resource;
    bool match;
  };
  // A placeholder stands for variable text, but the slash between the two is literal, so a bare
  // bucket ARN does not fit. BucketName cannot take in a slash either: in the cases below "a?c"
  // fits the bucket format and "a/c" does not.
  const char* object = "arn:${Partition}:s3:::${BucketName}/${ObjectName}";
  // Region and Account cannot take in a colon. The resource with the added "extra" segment
  // therefore has no way to line up with "instance/".
  const char* instance = "arn:${Partition}:ec2:${Region}:${Account}:instance/${InstanceId}";
  for (const auto& k : std::vector<Case>{
           {object, "arn:aws:s3:::my-bucket/*", true},
           {object, "arn:aws:s3:::my-bucket", false},
           {object, "*", true},
           {instance, "*", true},
           {object, "", false},
           {instance, "arn:aws:ec2:us-east-1:extra:123456789012:instance/i-1", false},
           {instance, "arn:aws:ec2:*:*:instance/i-1", true},
           {instance, "ARN:AWS:EC2:US-EAST-1:123456789012:INSTANCE/I-1", true},
           {object, "arn:aws:s3:::${aws:username}/home", true},
           {object, "arn:aws:s3:::b/${oops", true},
           {"arn:aws:logs:::group/*", "arn:aws:logs:::group/name", false},
           {"arn:aws:logs:::group/*", "arn:aws:logs:::group/?", true},
           {"arn:aws:logs:::group/*", "arn:aws:logs:::group/*", true},
           {"arn:${Partition}:s3:::${BucketName}", "arn:aws:s3:::a?c", true},
           {"arn:${Partition}:s3:::${BucketName}", "arn:aws:s3:::a/c", false},
           {"arn:aws:s3:::x", "arn:aws:s3:::x?", false},
       }) {
    EXPECT_EQ(arn_could_match(format_tokens(k.format), k.resource), k.match)
        << k.format << " / " << k.resource;
  }
  // Two empty token lists meet in the empty text.
  EXPECT_TRUE(arn_patterns_intersect({}, {}));
}

// Random and very long texts: answers without recursing, agrees with a brute-force check on
// short ones.
TEST(IamArn, FuzzedAgainstBruteForce) {
  // The fixed seed gives the same patterns on every run, so a failing pair can be reproduced.
  std::mt19937 rng(7);
  const std::string alphabet = "a:/*?";
  auto random_text = [&](std::size_t max) {
    std::string s;
    // The length runs from 0 to max inclusive, so empty patterns are tried as well.
    std::size_t n = rng() % (max + 1);
    for (std::size_t i = 0; i < n; ++i) {
      s += alphabet[rng() % alphabet.size()];
    }
    return s;
  };
  // Both as resource patterns; a common text over the alphabet "a:/" of length <= 6 exists
  // exactly when they intersect, for patterns this short.
  auto matches = [](const std::string& p, const std::string& t) { return glob_match(p, t); };
  for (int round = 0; round < 300; ++round) {
    std::string p = random_text(4);
    std::string q = random_text(4);
    bool brute = false;
    // Holds all texts of the current length, starting with the empty one, and each pass appends
    // each of three letters. Lengths 0 to 6 give 1 + 3 + 9 + ... + 729 = 1093 texts at most for a
    // pair.
    std::vector<std::string> texts{""};
    for (int len = 0; len < 7 && !brute; ++len) {
      std::vector<std::string> longer;
      for (const auto& t : texts) {
        // One concrete text that both patterns match proves that they intersect, so the search can
        // end there.
        if (matches(p, t) && matches(q, t)) {
          brute = true;
          break;
        }
        for (char ch : std::string("a:/")) {
          longer.push_back(t + ch);
        }
      }
      texts = std::move(longer);
    }
    // Both sides are read as resource patterns, so stars and question marks are wildcards in both,
    // as they are for glob_match.
    EXPECT_EQ(arn_patterns_intersect(resource_tokens(p), resource_tokens(q)), brute)
        << p << " / " << q;
  }
  // A matcher that made a nested call for each star could exhaust the stack at this length.
  std::string deep(200000, '*');
  EXPECT_TRUE(arn_could_match(format_tokens("arn:aws:s3:::x"), deep));
  // The texts already differ at the second character, 'r' against 'a', and there is no wildcard to
  // bridge it.
  std::string long_literal(3000, 'a');
  EXPECT_FALSE(arn_could_match(format_tokens("arn:aws:s3:::x"), long_literal + "b"));
}

TEST(IamCatalogCommands, EmbeddedCatalogueThroughCommands) {
  iam_tools_test::Commands cmds;
  auto meta = cmds.ok("iam_catalog_info");
  // Members keep their declared order in the reply. Sorted keys would put actionCount first.
  EXPECT_EQ(meta.begin().key(), "generatedAt");
  EXPECT_TRUE(meta["source"].get<std::string>().find("iam-data") != std::string::npos);
  auto services = cmds.ok("iam_list_services");
  // A lower bound, so the embedded data can grow without a change here. It also protects the index
  // that follows.
  ASSERT_GT(services.size(), 100U);
  EXPECT_EQ(services[0]["prefix"], "a2c");
  EXPECT_EQ(services[0].begin().key(), "prefix");
  EXPECT_EQ(cmds.ok("iam_get_service", {{"prefix", "S3"}})["prefix"], "s3");
  auto missing = cmds.run("iam_get_service", {{"prefix", "s3 "}});
  ASSERT_FALSE(missing);
  // The message quotes the prefix exactly as it was sent, which keeps the trailing space visible.
  EXPECT_EQ(missing.error(), "Unknown service prefix \"s3 \"");
  auto all = cmds.ok("iam_search_actions", {{"filters", Json::object()}});
  EXPECT_EQ(all["total"].get<std::size_t>(), all["items"].size());
  EXPECT_EQ(all["items"][0].begin().key(), "service");
  auto limited = cmds.ok("iam_search_actions", {{"filters", {{"query", "s3"}, {"limit", 40}}}});
  EXPECT_EQ(limited["items"].size(), 40U);
  // A limit must be a whole number of zero or more. Other values are refused, not clamped or
  // rounded. run() is used because ok() would record the refusal as a test failure.
  EXPECT_FALSE(cmds.run("iam_search_actions", {{"filters", {{"limit", -1}}}}));
  EXPECT_FALSE(cmds.run("iam_search_actions", {{"filters", {{"limit", 1.5}}}}));
  // A pattern that matches nothing is answered with an empty array, not with an error or null.
  EXPECT_EQ(cmds.ok("iam_expand_pattern", {{"pattern", "s3"}}), Json::array());
  EXPECT_EQ(cmds.ok("iam_global_condition_keys").size(), 54U);
}

// Lookups lower-case in full, as Python's str.lower() does: the dotted capital I becomes i and a
// combining dot, so "İAM" names no service (a letter-by-letter mapping made it iam).
TEST(IamCatalogCommands, LookupsLowerCaseInFull_Issue51) {
  iam_tools_test::Commands cmds;
  // The plain ASCII spelling resolves, so the failure below is due to the dotted letter alone.
  EXPECT_EQ(cmds.ok("iam_get_service", {{"prefix", "IAM"}})["prefix"], "iam");
  auto dotted = cmds.run("iam_get_service", {{"prefix", "İAM"}});
  ASSERT_FALSE(dotted);
  // The message repeats the caller's spelling, not the lower-cased form used for the lookup.
  EXPECT_EQ(dotted.error(), "Unknown service prefix \"İAM\"");
}

TEST(IamManagedPolicies, SearchFindAndCommands) {
  using namespace iam_managed_policy_service;
  auto data = decode_managed(gzip(iam_tools_test::read_fixture("managed-policies.json")));
  ASSERT_TRUE(data) << data.error();
  auto names = [](const std::vector<ManagedPolicySummary>& v) {
    std::vector<std::string> out;
    for (const auto& s : v) {
      out.push_back(s.name);
    }
    return out;
  };
  // The exact name leads and the longer names follow in byte order: after "-A", 'W' (0x57) sorts
  // before 'm' (0x6d). Ignoring case would put Amplify ahead.
  auto admin = names(data->search("AdministratorAccess", false));
  EXPECT_EQ(admin, (std::vector<std::string>{"AdministratorAccess",
                                             "AdministratorAccess-AWSElasticBeanstalk",
                                             "AdministratorAccess-Amplify"}));
  // A blank query lists everything the flag allows, here all but the service-linked role policies.
  auto all = data->search("  ", false);
  for (const auto& s : all) {
    EXPECT_TRUE(s.attachable);
    EXPECT_NE(s.type, "Service-linked role policy");
  }
  EXPECT_TRUE(std::is_sorted(all.begin(), all.end(),
                             [](const auto& a, const auto& b) { return a.name < b.name; }));
  auto with_linked = data->search("", true);
  EXPECT_EQ(with_linked.size(), data->policies.size());
  EXPECT_GT(with_linked.size(), all.size());
  for (const auto& s : with_linked) {
    // attachable is false for service-linked role policies and true for the rest.
    EXPECT_EQ(s.attachable, s.type != "Service-linked role policy");
  }
  auto readonly = data->search("readonly", false);
  ASSERT_FALSE(readonly.empty());
  // A name that begins with the query ranks above one that only contains it, such as
  // AmazonS3ReadOnlyAccess.
  EXPECT_EQ(readonly[0].name, "ReadOnlyAccess");
  // A description hit comes after every name hit.
  auto access = names(data->search("database services", false));
  EXPECT_EQ(access, std::vector<std::string>{"DatabaseAdministrator"});
  // The word is not in the policy's name, so this hit comes from its description.
  auto buckets = names(data->search("buckets", false));
  EXPECT_EQ(buckets, std::vector<std::string>{"AmazonS3ReadOnlyAccess"});

  ASSERT_NE(data->find("readonlyaccess"), nullptr);
  // Names are looked up without regard to case, but an ARN has to be spelled exactly, as the next
  // checks show. Neither is trimmed.
  EXPECT_EQ(data->find("readonlyaccess")->name, "ReadOnlyAccess");
  EXPECT_NE(data->find("arn:aws:iam::aws:policy/ReadOnlyAccess"), nullptr);
  EXPECT_EQ(data->find("ARN:AWS:IAM::AWS:POLICY/ReadOnlyAccess"), nullptr);
  EXPECT_EQ(data->find("ReadOnlyAccess "), nullptr);

  // This text is well-formed but does not fit the record, and it gets the same wording as a syntax
  // error.
  auto bad = decode_managed(gzip(R"({"meta":{"generatedAt":"x","source":"y"},"policies":[]})"));
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().starts_with("Managed policy snapshot is not valid JSON: "));
  EXPECT_TRUE(decode_managed(std::vector<std::uint8_t>{1, 2, 3})
                  .error()
                  .starts_with("Managed policy snapshot is not valid gzip: "));

  iam_tools_test::Commands cmds;
  EXPECT_EQ(cmds.ok("iam_managed_policies_info").begin().key(), "generatedAt");
  // The argument is called arn but takes a policy name as well, in any case.
  auto p = cmds.ok("iam_get_managed_policy", {{"arn", "administratoraccess"}});
  EXPECT_EQ(p["arn"], "arn:aws:iam::aws:policy/AdministratorAccess");
  EXPECT_EQ(std::next(p.begin(), 2).key(), "path");
  auto unknown = cmds.run("iam_get_managed_policy", {{"arn", "Nope "}});
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error(), "Unknown AWS managed policy \"Nope \"");
  auto hits = cmds.ok("iam_search_managed_policies",
                      {{"query", "AdministratorAccess"}, {"includeServiceLinked", false}});
  EXPECT_EQ(hits[0]["name"], "AdministratorAccess");
  // A search hit is a summary with a fixed set of seven members.
  EXPECT_EQ(hits[0].size(), 7U);
}

}  // namespace
}  // namespace nebrix::iam_catalog_service
