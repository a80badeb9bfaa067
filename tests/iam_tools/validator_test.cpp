// The policy validator on the fixture catalogue: the reader's messages, document, statement and
// condition findings with their paths, and texts of any depth or length.
#include <random>

#include "../peers/reply_json.hpp"
#include "brookvault/iam_policy_service.hpp"
#include "iam_tools_harness.hpp"

namespace nebrix::iam_policy_service {
namespace {

using iam_tools_test::fixture_catalog;

// Checks run against the fixture catalogue, so the expected service prefixes, action names and
// resource types further down hold for that fixture. A changed fixture can change expected texts
// without any change in the validator.
ValidationReport check(std::string_view text, PolicyType type = PolicyType::identity) {
  return validate_policy(fixture_catalog(), text, type);
}

// Joins the findings in report order as code@path with one space between them. A finding on the
// whole document has an empty path and reads "NOT_AN_OBJECT@"; a report without findings gives "".
// Since the tables compare the entire string, they pin the order of findings as well as their
// presence, and an extra finding fails the case.
std::string codes(const ValidationReport& r) {
  std::string out;
  for (const auto& f : r.findings) {
    out += (out.empty() ? "" : " ") + f.code + "@" + f.path;
  }
  return out;
}

// Gives the message of the first finding with this code, or "" when there is none, so comparing
// with a non-empty text also proves that the finding exists.
std::string message_of(const ValidationReport& r, std::string_view code) {
  for (const auto& f : r.findings) {
    if (f.code == code) {
      return f.message;
    }
  }
  return "";
}

// A statement in an identity document.
std::string doc(const std::string& statement) {
  // The argument is pasted in unescaped and unparsed, so a caller may pass a bare string to get a
  // malformed statement, or several statements joined by commas. The first one is reported under
  // /Statement/0.
  return R"({"Version":"2012-10-17","Statement":[)" + statement + "]}";
}

TEST(IamPolicyReader, DescribesEachKindOfBadJson) {
  struct Case {
    std::string text;
    std::string message;
  };
  std::vector<Case> cases{
      {"{", "EOF while parsing an object at line 1 column 1"},
      {"[", "EOF while parsing a list at line 1 column 1"},
      {"[1", "EOF while parsing a list at line 1 column 2"},
      {"\"ab", "EOF while parsing a string at line 1 column 3"},
      {"{\"a\":", "EOF while parsing a value at line 1 column 5"},
      {"{\"a\" 1}", "expected `:` at line 1 column 6"},
      {"[1 2]", "expected `,` or `]` at line 1 column 4"},
      {"{\"a\":1 \"b\"}", "expected `,` or `}` at line 1 column 8"},
      {"tru", "EOF while parsing a value at line 1 column 3"},
      {"trux", "expected ident at line 1 column 4"},
      {"x", "expected value at line 1 column 1"},
      {"\"\\x\"", "invalid escape at line 1 column 3"},
      {"01", "invalid number at line 1 column 2"},
      {"1e999", "number out of range at line 1 column 5"},
      {"\"a\tb\"",
       "control character (\\u0000-\\u001F) found while parsing a string at line 1 "
       "column 3"},
      {"{1:2}", "key must be a string at line 1 column 2"},
      {"\"\\ud800\\u0041\"", "lone leading surrogate in hex escape at line 1 column 13"},
      {"\"\\ud800x\"", "unexpected end of hex escape at line 1 column 8"},
      {"[1,]", "trailing comma at line 1 column 4"},
      {"{}\n x", "trailing characters at line 2 column 2"},
  };
  // A syntax error ends the validation: there is exactly one finding, on the whole document, with
  // its position in fields as well as in the message. Size and statement count stay 0 because no
  // parsed value exists to measure.
  for (const auto& c : cases) {
    auto r = check(c.text);
    ASSERT_EQ(r.findings.size(), 1U) << c.text;
    const auto& f = r.findings[0];
    EXPECT_EQ(f.code, "JSON_SYNTAX");
    EXPECT_EQ(f.path, "");
    EXPECT_EQ(f.message, "Invalid JSON: " + c.message) << c.text;
    EXPECT_TRUE(f.line && f.column);
    EXPECT_EQ(r.size, 0U);
    EXPECT_EQ(r.statementCount, 0U);
  }
}

TEST(IamPolicyReader, DepthLimitAndLongTexts) {
  // Gives depth opening brackets followed by as many closing ones, so the text is balanced and
  // only its depth can make it fail.
  auto nested = [](int depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  // The boundary lies between these two: 127 levels parse and the complaint is merely that an
  // array is no object, while 128 levels are refused by the reader. The message is compared by its
  // prefix alone, which leaves the reported position open.
  EXPECT_EQ(codes(check(nested(127))), "NOT_AN_OBJECT@");
  auto deep = check(nested(128));
  ASSERT_EQ(deep.findings.size(), 1U);
  EXPECT_TRUE(deep.findings[0].message.starts_with("Invalid JSON: recursion limit exceeded"));
  // Far past the limit, and unbalanced, still one finding and no crash.
  EXPECT_EQ(check(std::string(1 << 20, '[')).findings.size(), 1U);
  EXPECT_EQ(check(std::string(1 << 20, '{')).findings[0].code, "JSON_SYNTAX");
  // A long flat document parses and its size is counted.
  std::string many = "[";
  for (int i = 0; i < 100000; ++i) {
    // The std::string around the second literal is needed, because two character pointers cannot
    // be added. Each entry takes 14 bytes plus a comma, so 100000 of them make about 1.5 million
    // bytes, well over the size asserted below.
    many += (i ? "," : "") + std::string("\"s3:GetObject\"");
  }
  many += "]";
  auto big = check(doc(R"({"Effect":"Allow","Action":)" + many + R"(,"Resource":"*"})"));
  EXPECT_GT(big.size, 1000000U);
  // The size finding is added after those of the statements, so it is looked up with back(); the
  // repeated action may put other findings in front of it.
  EXPECT_EQ(big.findings.back().code, "POLICY_SIZE_EXCEEDED");
}

TEST(IamPolicyReader, RandomTextsNeverCrash) {
  // The fixed seed makes a failure repeatable. Taking the remainder of rng() keeps the texts the
  // same across standard libraries, since the output of mt19937 is specified and that of the
  // library's distributions is not.
  std::mt19937 rng(11);
  const std::string alphabet = "{}[]\",:\\ u0123456789aeflnrstux-+.*?$\n";
  for (int i = 0; i < 3000; ++i) {
    std::string t;
    // Lengths run from 0 to 79. A length of 0 still satisfies the assertion below, as an empty
    // text is reported as EMPTY_POLICY. The alphabet has no capital letters, so element names such
    // as Statement cannot appear in plain spelling.
    std::size_t n = rng() % 80;
    for (std::size_t k = 0; k < n; ++k) {
      t += alphabet[rng() % alphabet.size()];
    }
    for (auto type : {PolicyType::identity, PolicyType::trust}) {
      auto r = check(t, type);
      EXPECT_FALSE(r.findings.empty()) << t;
    }
  }
  // Mutations of a valid policy reach the statement checks.
  std::string base = doc(
      R"({"Sid":"A","Effect":"Allow","Action":["s3:Get*","iam:PassRole"],"Resource":["arn:aws:s3:::b/*","*"],"Condition":{"StringEquals":{"aws:SourceIp":["1.2.3.4"]}}})");
  for (int i = 0; i < 3000; ++i) {
    std::string t = base;
    // Up to three bytes are overwritten in place, so the length stays the same and much of the
    // structure survives. Positions may coincide, and a change can leave the policy well formed or
    // break its JSON. No particular result can be expected, so the report is dropped and only a
    // clean return counts.
    for (int k = 0; k < 3; ++k) {
      t[rng() % t.size()] = alphabet[rng() % alphabet.size()];
    }
    (void)check(t, PolicyType::resource);
  }
}

TEST(IamPolicyDocument, Findings) {
  struct Case {
    std::string text;
    PolicyType type;
    std::string codes;
  };
  const std::string allow_all = R"({"Effect":"Allow","Action":"*","Resource":"*"})";
  // Unknown elements are reported first, in byte order of their names and not in text order:
  // Alpha, Versoin, Zeta, then alpha, as capitals sort before small letters. Version, Id and
  // Statement follow. Paths are JSON pointers, so in the key a/b~c the tilde becomes ~0 and the
  // slash ~1, giving /a~1b~0c. A missing element has no node of its own, so its finding points at
  // the parent, here the document.
  std::vector<Case> cases{
      {"", PolicyType::trust, "EMPTY_POLICY@"},
      {" \n\t ", PolicyType::identity, "EMPTY_POLICY@"},
      {"[]", PolicyType::identity, "NOT_AN_OBJECT@"},
      {R"({"Version":"2012-10-17","Statement":[]})", PolicyType::identity,
       "EMPTY_STATEMENT@/Statement"},
      {R"({"Statement":{"Effect":"Deny","Action":"s3:GetObject","Resource":"*"}})",
       PolicyType::identity, "MISSING_VERSION@"},
      {R"({"Version":"2012-10-17","statement":[]})", PolicyType::identity,
       "UNKNOWN_ELEMENT@/statement MISSING_STATEMENT@"},
      {R"({"Versoin":"2012-10-17","Zeta":1,"Alpha":1,"alpha":1,"Statement":[]})",
       PolicyType::identity,
       "UNKNOWN_ELEMENT@/Alpha UNKNOWN_ELEMENT@/Versoin UNKNOWN_ELEMENT@/Zeta "
       "UNKNOWN_ELEMENT@/alpha MISSING_VERSION@ EMPTY_STATEMENT@/Statement"},
      {R"({"Version":"2008-10-17","Statement":[]})", PolicyType::identity,
       "OLD_VERSION@/Version EMPTY_STATEMENT@/Statement"},
      {R"({"Version":2012,"Id":5,"Statement":"x"})", PolicyType::identity,
       "INVALID_VERSION@/Version INVALID_ID@/Id INVALID_STATEMENT@/Statement"},
      {R"({"Version":"2012-10-18","a/b~c":1,"Statement":[]})", PolicyType::identity,
       "UNKNOWN_ELEMENT@/a~1b~0c INVALID_VERSION@/Version EMPTY_STATEMENT@/Statement"},
      {doc("\"x\""), PolicyType::identity, "INVALID_STATEMENT@/Statement/0"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(codes(check(c.text, c.type)), c.codes) << c.text;
  }
  // The limit depends on the policy type alone and is filled in even when there is no text to
  // measure.
  auto empty = check("", PolicyType::trust);
  EXPECT_EQ(empty.sizeLimit, 2048U);
  // Text that parses is measured even if it is not an object, unlike text with a syntax error,
  // whose size is 0.
  EXPECT_EQ(check("[]").size, 2U);
  // Statement may be a single object instead of an array, and it then counts as one statement.
  auto one = check(R"({"Statement":{"Effect":"Deny","Action":"s3:GetObject","Resource":"*"}})");
  EXPECT_EQ(one.statementCount, 1U);
  // A suggestion appears for a difference in case or for a near spelling such as Versoin. Vers is
  // too far from any known name, so its message ends after the name.
  EXPECT_EQ(message_of(check(R"({"statement":1})"), "UNKNOWN_ELEMENT"),
            "Unknown element \"statement\". Did you mean \"Statement\"?");
  EXPECT_EQ(message_of(check(R"({"Versoin":1})"), "UNKNOWN_ELEMENT"),
            "Unknown element \"Versoin\". Did you mean \"Version\"?");
  EXPECT_EQ(message_of(check(R"({"Vers":1})"), "UNKNOWN_ELEMENT"), "Unknown element \"Vers\".");
  (void)allow_all;
}

TEST(IamPolicyDocument, SizeLimitIsCompactBytes) {
  // Pad the Sid so that the compact form lands exactly on the limit, then one byte over.
  auto sized = [](std::size_t target, const std::string& ws) {
    std::string head =
        R"({"Statement":{"Action":"s3:GetObject","Effect":"Deny","Resource":"*","Sid":")";
    std::string tail = "\"},\"Version\":\"2012-10-17\"}";
    std::string sid(target - head.size() - tail.size(), 'a');
    std::string text = head + sid + tail;
    // White space and a duplicate key in the text do not count.
    text.insert(1, ws + "\"Version\" : \"x\" ," + ws);
    return text;
  };
  // A size equal to the limit is still accepted; the finding starts one byte above it.
  auto at = check(sized(6144, "\n  "), PolicyType::identity);
  EXPECT_EQ(at.size, 6144U);
  EXPECT_EQ(codes(at), "");
  auto over = check(sized(6145, "\n  "), PolicyType::identity);
  ASSERT_EQ(codes(over), "POLICY_SIZE_EXCEEDED@");
  // For an identity policy the excess is only a warning, and the message names both the managed
  // and the inline limit. For an scp, checked below, it is an error with a shorter message.
  EXPECT_EQ(over.findings[0].severity, Severity::warning);
  EXPECT_EQ(over.findings[0].message,
            "The policy is 6145 characters (excluding whitespace), over the 6144 limit. Managed "
            "policies are limited to 6,144 characters; inline role policies share a 10,240 "
            "character total.");
  auto scp = check(sized(5121, " "), PolicyType::scp);
  EXPECT_EQ(scp.findings.back().severity, Severity::error);
  EXPECT_EQ(scp.findings.back().message,
            "The policy is 5121 characters (excluding whitespace), over the 5120 limit.");
}

TEST(IamPolicyStatement, Findings) {
  struct Case {
    std::string statement;
    PolicyType type;
    std::string codes;
  };
  // All cases hold one statement, so their paths share this prefix. A finding on a missing element
  // uses the prefix itself, as there is no element to point at.
  const std::string s = "/Statement/0";
  // Paths carry an index only when the element is an array: /Resource for a single string,
  // /Resource/4 for a list. Resources are gone through twice, first for their form and then for a
  // match with the actions, which is why /Resource/6 is followed by /Resource/1. An entry can
  // appear in both passes, as arn:aws:s3 does. PUBLIC_ACCESS points at Principal as a whole, even
  // when the star is one entry of its AWS list.
  std::vector<Case> cases{
      {R"({"Effect":"allow","NotAction":"s3:GetObject","Resource":"*"})", PolicyType::identity,
       "INVALID_EFFECT@" + s + "/Effect"},
      {R"({"Effect":true,"Action":"s3:GetObject","Resource":"*"})", PolicyType::identity,
       "INVALID_EFFECT@" + s + "/Effect"},
      {R"({"Sid":"Stmt-1","Effect":"Deny","Action":"s3:GetObject","Resource":"*"})",
       PolicyType::identity, "INVALID_SID@" + s + "/Sid"},
      {R"({"Sid":"Stmt-1","Effect":"Deny","Principal":{"AWS":"123456789012"},"Action":"s3:GetObject","Resource":"*"})",
       PolicyType::resource, ""},
      {R"({"Effect":"Allow","Principal":"*","Action":"s3:GetObject","Resource":"arn:aws:s3:::b/*"})",
       PolicyType::resource, "PUBLIC_ACCESS@" + s + "/Principal"},
      {R"({"Effect":"Allow","Principal":"*","Action":"s3:GetObject","Resource":"arn:aws:s3:::b/*","Condition":{}})",
       PolicyType::resource, ""},
      {R"({"Effect":"Allow","Principal":{"AWS":["123456789012","*"]},"Action":"s3:GetObject","Resource":"arn:aws:s3:::b/*"})",
       PolicyType::resource, "PUBLIC_ACCESS@" + s + "/Principal"},
      {R"({"Effect":"Allow","NotPrincipal":"*","Action":"s3:GetObject","Resource":"arn:aws:s3:::b/*"})",
       PolicyType::resource, "ALLOW_WITH_NOT_PRINCIPAL@" + s + "/NotPrincipal"},
      {R"({"Effect":"Allow","Principal":{"Service":"*"},"Action":"sts:AssumeRole"})",
       PolicyType::trust, "INVALID_SERVICE_PRINCIPAL@" + s + "/Principal/Service"},
      {R"({"Effect":"Allow","Principal":{"aws":"x"},"Action":"sts:AssumeRole"})", PolicyType::trust,
       "UNKNOWN_ELEMENT@" + s + "/Principal/aws"},
      {R"({"Effect":"Deny","Principal":{"AWS":["123456789012","arn:aws:iam::123456789012:root","1234"]},"Action":"s3:GetObject","Resource":"*"})",
       PolicyType::resource, "INVALID_PRINCIPAL@" + s + "/Principal/AWS/2"},
      {R"({"Effect":"Deny","Principal":"me","Action":"s3:GetObject","Resource":"*"})",
       PolicyType::identity,
       "PRINCIPAL_NOT_ALLOWED@" + s + "/Principal INVALID_PRINCIPAL@" + s + "/Principal"},
      {R"({"Effect":"Deny","Action":"s3:GetObject","Resource":"*"})", PolicyType::resource,
       "MISSING_PRINCIPAL@" + s},
      {R"({"Effect":"Deny","Action":["s3:GetObject","S3:getobject"],"Resource":"*"})",
       PolicyType::identity, "DUPLICATE_ACTION@" + s + "/Action/1"},
      {R"({"Effect":"Deny","Action":["s3",":GetObject","s3:","s3:Zzz*","nosuch:Get*"],"Resource":"*"})",
       PolicyType::identity,
       "INVALID_ACTION@" + s + "/Action/0 INVALID_ACTION@" + s + "/Action/1 INVALID_ACTION@" + s +
           "/Action/2 WILDCARD_MATCHES_NOTHING@" + s + "/Action/3 UNKNOWN_SERVICE@" + s +
           "/Action/4"},
      {R"({"Effect":"Allow","Principal":{"Service":"ec2.amazonaws.com"},"Action":["s3:GetObject","sts:*","*","sts:AssumeRoleWithWebIdentity"]})",
       PolicyType::trust, "UNEXPECTED_TRUST_ACTION@" + s + "/Action/0"},
      {R"({"Effect":"Deny","Action":"s3:GetObject","Resource":["bucket","arn:aws:s3","arn:aws-eusc:s3:::b/*","arn:${aws:partition}:s3:::b/*","arn:awz:s3:::b/*","arn:aws:iam::12345:role/x","arn:aws:nosuch:::x"]})",
       PolicyType::identity,
       "INVALID_ARN@" + s + "/Resource/0 INVALID_ARN@" + s + "/Resource/1 UNKNOWN_PARTITION@" + s +
           "/Resource/4 INVALID_ARN_ACCOUNT@" + s + "/Resource/5 UNKNOWN_ARN_SERVICE@" + s +
           "/Resource/6 RESOURCE_MATCHES_NO_ACTION@" + s +
           "/Resource/1 RESOURCE_MATCHES_NO_ACTION@" + s +
           "/Resource/5 RESOURCE_MATCHES_NO_ACTION@" + s + "/Resource/6"},
      {R"({"Effect":"Allow","Action":"s3:GetObject","Resource":"arn:aws:s3:::bucket"})",
       PolicyType::identity,
       "RESOURCE_MATCHES_NO_ACTION@" + s + "/Resource ACTION_HAS_NO_MATCHING_RESOURCE@" + s +
           "/Action"},
      {R"({"Effect":"Allow","Action":"s3:GetObject","Resource":"arn:aws:s3:::bucket/*"})",
       PolicyType::identity, ""},
      {R"({"Effect":"Allow","Action":"s3:ListAllMyBuckets","Resource":"arn:aws:s3:::bucket"})",
       PolicyType::identity,
       "RESOURCE_MATCHES_NO_ACTION@" + s + "/Resource ACTION_REQUIRES_WILDCARD_RESOURCE@" + s +
           "/Action"},
      {R"({"Effect":"Allow","Action":"s3:ListAllMyBuckets","Resource":"*"})", PolicyType::identity,
       ""},
      {R"({"Effect":"Allow","Action":"s3:Get*","Resource":"arn:aws:s3:::bucket/x"})",
       PolicyType::identity, ""},
      {R"({"Effect":"Allow","Action":"*","NotResource":"*"})", PolicyType::identity,
       "ALLOW_WITH_NOT_RESOURCE@" + s + "/NotResource"},
      {R"({"Effect":"Allow","Action":"*","Resource":"*"})", PolicyType::identity,
       "FULL_ADMIN_ACCESS@" + s + "/Action"},
      {R"({"Effect":"Allow","Action":"*","Resource":"*"})", PolicyType::trust,
       "MISSING_PRINCIPAL@" + s + " TRUST_POLICY_HAS_RESOURCE@" + s + "/Resource"},
      {R"({"Effect":"Allow","Action":"*"})", PolicyType::scp,
       "MISSING_RESOURCE@" + s + " FULL_ADMIN_ACCESS@" + s + "/Action"},
      {R"({"Effect":"Deny","Action":"s3:GetObject"})", PolicyType::identity,
       "MISSING_RESOURCE@" + s},
      {R"({"Effect":"Allow","Action":"iam:*","Resource":"*"})", PolicyType::identity,
       "PASS_ROLE_WITH_WILDCARD_RESOURCE@" + s +
           "/Action PERMISSIONS_MANAGEMENT_ON_ALL_RESOURCES@" + s + "/Action"},
      {R"({"Effect":"Allow","Action":"iam:*","Resource":"*","Condition":{}})", PolicyType::identity,
       "PASS_ROLE_WITH_WILDCARD_RESOURCE@" + s + "/Action"},
      {R"({"Effect":"Allow","Actions":"s3:GetObject","Action":[],"Resource":1})",
       PolicyType::identity,
       "UNKNOWN_ELEMENT@" + s + "/Actions EMPTY_ELEMENT@" + s + "/Action INVALID_TYPE@" + s +
           "/Resource"},
      {R"({})", PolicyType::identity,
       "MISSING_EFFECT@" + s + " MISSING_ACTION@" + s + " MISSING_RESOURCE@" + s},
  };
  // Several rows differ in one detail to show what decides a finding. An empty Condition object is
  // enough to silence PUBLIC_ACCESS and PERMISSIONS_MANAGEMENT_ON_ALL_RESOURCES, but not
  // PASS_ROLE_WITH_WILDCARD_RESOURCE. The Sid Stmt-1 is refused in an identity policy and accepted
  // in a resource policy. Actions are compared without regard to case, so S3:getobject duplicates
  // s3:GetObject.
  for (const auto& c : cases) {
    EXPECT_EQ(codes(check(doc(c.statement), c.type)), c.codes) << c.statement;
  }
}

TEST(IamPolicyStatement, Messages) {
  auto msg = [](const std::string& st, std::string_view code,
                PolicyType type = PolicyType::identity) {
    return message_of(check(doc(st), type), code);
  };
  // A value that differs from the allowed ones only in case gets its own wording that quotes it. A
  // value of another type, as in the next check, gets the general message.
  EXPECT_EQ(msg(R"({"Effect":"allow","Action":"s3:GetObject","Resource":"*"})", "INVALID_EFFECT"),
            "\"Effect\" is case-sensitive: use \"Allow\" or \"Deny\", not \"allow\".");
  EXPECT_EQ(msg(R"({"Effect":true,"Action":"s3:GetObject","Resource":"*"})", "INVALID_EFFECT"),
            "\"Effect\" must be \"Allow\" or \"Deny\".");
  EXPECT_EQ(msg(R"({"Effect":"Deny","Action":"s33:GetObject","Resource":"*"})", "UNKNOWN_SERVICE"),
            "Unknown service prefix \"s33\". Did you mean \"s3\"?");
  EXPECT_EQ(msg(R"({"Effect":"Deny","Action":"s3:GetObjet","Resource":"*"})", "UNKNOWN_ACTION"),
            "\"s3:GetObjet\" is not an action of service s3. Did you mean \"s3:GetObject\"?");
  // The brackets list the resource types the action applies to. A bucket ARN without an object
  // part is neither of them, so the statement could never take effect.
  EXPECT_EQ(msg(R"({"Effect":"Allow","Action":"s3:GetObject","Resource":"arn:aws:s3:::bucket"})",
                "ACTION_HAS_NO_MATCHING_RESOURCE"),
            "No resource in this statement matches s3:GetObject (it applies to: "
            "accesspointobject, object).");
  EXPECT_EQ(msg(R"({"Effect":"Deny","Principal":"*","Action":"s3:GetObject","Resource":"*"})",
                "PRINCIPAL_NOT_ALLOWED"),
            "Identity-based policies cannot contain \"Principal\"; the principal is whoever the "
            "policy is attached to.");
  EXPECT_EQ(msg(R"({"Effect":"Allow","Principal":"*","Action":"sts:AssumeRole"})", "PUBLIC_ACCESS",
                PolicyType::trust),
            "Anyone in any AWS account can assume this role: the principal is \"*\" and there is "
            "no condition.");
  auto pm = msg(R"({"Effect":"Allow","Action":"iam:*","Resource":"*"})",
                "PERMISSIONS_MANAGEMENT_ON_ALL_RESOURCES");
  // The message names at most five actions and counts the remainder: 5 named and 2 more make the 7
  // at its start. The total comes from expanding iam:* against the fixture catalogue, so adding
  // such an action there changes this text.
  EXPECT_EQ(pm,
            "7 permissions-management action(s) are allowed on all resources: "
            "iam:AttachRolePolicy, iam:CreatePolicy, iam:CreatePolicyVersion, "
            "iam:DeleteRolePolicy, iam:DetachRolePolicy and 2 more. These can change who has "
            "access to what.");
  auto two = check(
      R"({"Version":"2012-10-17","Statement":[{"Sid":"A","Effect":"Deny","Action":"s3:GetObject","Resource":"*"},{"Sid":"A","Effect":"Deny","Action":"s3:GetObject","Resource":"*"},{"Sid":"","Effect":"Deny","Action":"s3:GetObject","Resource":"*"},{"Sid":"","Effect":"Deny","Action":"s3:GetObject","Resource":"*"}]})");
  // Only the second use of a Sid is reported, at the later statement. Empty Sids are not compared
  // with each other, so the last two statements bring no finding, though both are counted.
  EXPECT_EQ(codes(two), "DUPLICATE_SID@/Statement/1/Sid");
  EXPECT_EQ(two.statementCount, 4U);
}

TEST(IamPolicyCondition, Findings) {
  struct Case {
    std::string effect;
    std::string action;
    std::string condition;
    std::string codes;
  };
  const std::string c = "/Statement/0/Condition";
  std::vector<Case> cases{
      {"Allow", "s3:GetObject", R"("x")", "INVALID_CONDITION@" + c},
      {"Allow", "s3:GetObject",
       R"({"StringEqualsIgnoreCaseIfExists":{"aws:username":"a"},"ForAnyValue:StringLike":{"aws:TagKeys":"a"},"ForAllValues:ArnLikeIfExists":{"aws:TagKeys":"a"}})",
       ""},
      {"Deny", "s3:GetObject", R"({"stringequals":{"aws:username":"a"}})",
       "UNKNOWN_CONDITION_OPERATOR@" + c + "/stringequals"},
      {"Deny", "s3:GetObject", R"({"NullIfExists":{"aws:username":"maybe"}})",
       "INVALID_CONDITION_OPERATOR@" + c + "/NullIfExists INVALID_CONDITION_VALUE@" + c +
           "/NullIfExists/aws:username"},
      {"Deny", "s3:GetObject", R"({"StringEquals":"x"})",
       "INVALID_CONDITION@" + c + "/StringEquals"},
      {"Allow", "s3:GetObject", R"({"ForAllValues:StringEquals":{"aws:TagKeys":"a"}})",
       "FOR_ALL_VALUES_WITH_ALLOW@" + c + "/ForAllValues:StringEquals/aws:TagKeys"},
      {"Allow", "s3:GetObject",
       R"({"ForAllValues:StringEquals":{"aws:TagKeys":"a"},"Null":{"AWS:tagkeys":"FALSE"}})", ""},
      {"Allow", "s3:GetObject",
       R"({"ForAllValues:StringEquals":{"aws:TagKeys":"a"},"Null":{"aws:TagKeys":false}})", ""},
      {"Deny", "s3:GetObject", R"({"ForAllValues:StringEquals":{"aws:TagKeys":"a"}})", ""},
      {"Allow", "s3:GetObject", R"({"ForAllValues:StringEqualsIfExists":{"aws:TagKeys":"a"}})", ""},
      {"Deny", "s3:GetObject",
       R"({"StringEquals":{"SourceIp":"a","aws:Nope":"a","zz:Key":"a","a.b:c":"a","aws:RequestTag/Env":"a","aws:RequestTag/":"a"}})",
       "INVALID_CONDITION_KEY@" + c + "/StringEquals/SourceIp UNKNOWN_CONDITION_KEY@" + c +
           "/StringEquals/aws:Nope UNKNOWN_CONDITION_KEY@" + c +
           "/StringEquals/aws:RequestTag~1 UNKNOWN_CONDITION_KEY@" + c + "/StringEquals/zz:Key"},
      {"Deny", "s3:GetObject",
       R"({"IpAddress":{"aws:SourceIp":["10.0.0.0/8","10.0.0.0/33","fe80::/64","::1","10.0.0"]}})",
       "INVALID_CONDITION_VALUE@" + c + "/IpAddress/aws:SourceIp/1 INVALID_CONDITION_VALUE@" + c +
           "/IpAddress/aws:SourceIp/4"},
      {"Deny", "s3:ListBucket", R"({"NumericLessThan":{"s3:max-keys":["ten",10]}})",
       "INVALID_CONDITION_VALUE@" + c + "/NumericLessThan/s3:max-keys/0"},
      {"Deny", "s3:GetObject",
       R"({"DateGreaterThan":{"aws:CurrentTime":["2024-01-01T00:00:00Z",1700000000,"01/01/2024"]}})",
       "INVALID_CONDITION_VALUE@" + c + "/DateGreaterThan/aws:CurrentTime/2"},
      {"Deny", "s3:GetObject", R"({"Bool":{"aws:SecureTransport":["TRUE","yes"]}})",
       "INVALID_CONDITION_VALUE@" + c + "/Bool/aws:SecureTransport/1"},
      {"Deny", "s3:GetObject", R"({"StringEquals":{"aws:SourceIp":"1.2.3.4"}})",
       "CONDITION_TYPE_MISMATCH@" + c + "/StringEquals/aws:SourceIp"},
      {"Deny", "s3:GetObject",
       R"({"StringEquals":{"aws:TagKeys":"a"},"ForAnyValue:StringEquals":{"aws:username":"a"},"Null":{"aws:TagKeys":"true"}})",
       "SET_OPERATOR_ON_SINGLE_VALUED_KEY@" + c + "/ForAnyValue:StringEquals/aws:username " +
           "MISSING_SET_OPERATOR@" + c + "/StringEquals/aws:TagKeys"},
      {"Deny", "s3:GetObject", R"({"StringEquals":{"ec2:InstanceType":"t3.micro"}})",
       "CONDITION_KEY_NOT_SUPPORTED@" + c + "/StringEquals/ec2:InstanceType"},
      {"Deny", "*", R"({"StringEquals":{"ec2:InstanceType":"t3.micro"}})", ""},
      {"Deny", "s3:GetObject", R"({"StringEquals":{"aws:username":[1,true,null]}})",
       "INVALID_CONDITION_VALUE@" + c + "/StringEquals/aws:username/2"},
  };
  for (const auto& k : cases) {
    // The condition is inserted as raw JSON, which lets a case supply a bare string where an
    // object belongs. Resource is a star throughout, so resource matching adds no findings to the
    // expected ones.
    std::string st = R"({"Effect":")" + k.effect + R"(","Action":")" + k.action +
                     R"(","Resource":"*","Condition":)" + k.condition + "}";
    EXPECT_EQ(codes(check(doc(st))), k.codes) << k.condition;
  }
  auto msg = [](const std::string& condition, std::string_view code) {
    return message_of(
        check(doc(R"({"Effect":"Deny","Action":"s3:GetObject","Resource":"*","Condition":)" +
                  condition + "}")),
        code);
  };
  // The three escaped bytes are the UTF-8 form of the right arrow. The space after them also ends
  // the last escape, which would otherwise take in any hex digit that followed.
  EXPECT_EQ(msg(R"("x")", "INVALID_CONDITION"),
            "\"Condition\" must be an object of operator \xe2\x86\x92 { key: value }.");
  // A suggestion needs a known operator that differs only in case. The checks below mark its
  // bounds: a set prefix such as ForAnyValue: prevents it, and so does a misspelt suffix. Trailing
  // IfExists suffixes are removed first, even two in a row, so the suggestion is the bare
  // StringEquals.
  EXPECT_EQ(msg(R"({"stringequals":{}})", "UNKNOWN_CONDITION_OPERATOR"),
            "Unknown condition operator \"stringequals\". Operators are case-sensitive: "
            "\"StringEquals\".");
  EXPECT_EQ(msg(R"({"ForAnyValue:stringequals":{}})", "UNKNOWN_CONDITION_OPERATOR"),
            "Unknown condition operator \"ForAnyValue:stringequals\".");
  EXPECT_EQ(msg(R"({"StringEqualsIfExist":{}})", "UNKNOWN_CONDITION_OPERATOR"),
            "Unknown condition operator \"StringEqualsIfExist\".");
  EXPECT_EQ(msg(R"({"StringequalsIfExistsIfExists":{}})", "UNKNOWN_CONDITION_OPERATOR"),
            "Unknown condition operator \"StringequalsIfExistsIfExists\". Operators are "
            "case-sensitive: \"StringEquals\".");
  EXPECT_EQ(msg(R"({"StringEquals":"x"})", "INVALID_CONDITION"),
            "\"StringEquals\" must map condition keys to values.");
  EXPECT_EQ(msg(R"({"IpAddress":{"aws:SourceIp":"10.0.0"}})", "INVALID_CONDITION_VALUE"),
            "\"10.0.0\" is not an IP address or CIDR block.");
  // An unknown service prefix shares its code with an unknown key of a known service, so only the
  // message tells them apart.
  EXPECT_EQ(msg(R"({"StringEquals":{"zz:Key":"a"}})", "UNKNOWN_CONDITION_KEY"),
            "\"zz:Key\" uses unknown service prefix \"zz\".");
  EXPECT_EQ(msg(R"({"StringEquals":{"aws:SourceIp":"a"}})", "CONDITION_TYPE_MISMATCH"),
            "\"aws:SourceIp\" is of type IPAddress, which does not suit the StringEquals "
            "operator.");
}

TEST(IamPolicyCommand, ValidatesThroughTheCommand) {
  iam_tools_test::Commands cmds;
  // Invalid policy text is an ordinary answer for the command: the call succeeds and the problem
  // is in the findings.
  auto r = cmds.ok("iam_validate_policy", {{"text", "{"}, {"policyType", "trust"}});
  EXPECT_EQ(r["sizeLimit"], 2048);
  EXPECT_EQ(r.begin().key(), "findings");
  EXPECT_EQ(r["findings"][0]["code"], "JSON_SYNTAX");
  EXPECT_EQ(r["findings"][0]["line"], 1);
  auto ok = cmds.ok("iam_validate_policy",
                    {{"text", doc(R"({"Effect":"Deny","Action":"s3:GetObject","Resource":"*"})")},
                     {"policyType", "identity"}});
  // Without findings the answer still holds an empty array, so a reader can loop over it without
  // testing for null.
  EXPECT_EQ(ok["findings"], Json::array());
  EXPECT_TRUE(ok["statementCount"] == 1);
  // Policy type names are matched exactly. Identity with a capital makes the call fail instead of
  // falling back to a default type.
  EXPECT_FALSE(cmds.run("iam_validate_policy", {{"text", "{}"}, {"policyType", "Identity"}}));
}

// A large policy's answer is written out inside the body, so that its memory is given back on
// the worker: the page must still get exactly the text the report's value would have given.
TEST(IamPolicyCommand, ALargePolicyAnswersTheReportsOwnText_Issue47) {
  std::string statements;
  for (int i = 0; i < 2500; ++i) {
    statements += (i == 0 ? "" : ",");
    // The Sid holds a non-ASCII letter and escaped quotes, so a writer that encodes or escapes
    // differently produces other bytes. The unknown element Actoin and the action ec2:Nope ensure
    // findings in every statement.
    statements += R"({"Sid":"Zoë \"q\" )" + std::to_string(i) +
                  R"(","Effect":"Allow","Actoin":"s3:GetObject",)"
                  R"("Action":["s3:GetObject","ec2:Nope"],"Resource":"*"})";
  }
  const std::string text = doc(statements);
  // Each statement takes about 118 bytes, so 2500 of them come to roughly 296000, above the 262144
  // required here. Shortening the statement or the loop could stop the test at this line.
  ASSERT_GT(text.size(), std::size_t{256} << 10);
  const auto& catalog = iam_catalog_service::CATALOG.get();
  ASSERT_TRUE(catalog.has_value()) << catalog.error();
  // The expected text is the plain route: encode the report as a JSON value, then dump it. Both
  // sides need the same catalogue, as the texts are compared byte for byte.
  const std::string want =
      json_io::encode(validate_policy(*catalog, text, PolicyType::identity)).dump();

  iam_tools_test::Commands cmds;
  // The raw reply is needed here, because its kind is part of the check: it must hold JsonText,
  // already written out, and not a JSON value. The null assertion has to come before the text is
  // read, since get_if returns null for any other alternative.
  auto r = cmds.run("iam_validate_policy", {{"text", text}, {"policyType", "identity"}});
  ASSERT_TRUE(r.has_value()) << r.error();
  const auto* written = std::get_if<JsonText>(&*r);
  ASSERT_NE(written, nullptr);
  EXPECT_EQ(written->text, want);
  // Each statement brings its own findings, so a fault of the writer would show in the middle.
  EXPECT_GT(nebrix::testing::reply_json(*r)["findings"].size(), 2500U);
}

}  // namespace
}  // namespace nebrix::iam_policy_service
