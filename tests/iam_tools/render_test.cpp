// The role renderer: trust policies per kind, the role checks, and the four texts read back by
// real readers (bash -n and shellcheck, the yaml package, Terraform's HCL reader) with hostile
// values coming back unchanged.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "../peers/command_output.hpp"
#include "brookvault/iam_role_service.hpp"
#include "iam_tools_harness.hpp"

namespace nebrix::iam_role_service {
namespace {

namespace fs = std::filesystem;

// Reports a decoding failure and carries on with a default spec, since a function that returns a
// value cannot use ASSERT.
RoleSpec spec_from(const Json& j) {
  auto s = json_io::decode<RoleSpec>(j);
  EXPECT_TRUE(s.has_value()) << (s ? "" : s.error());
  return s ? *s : RoleSpec{};
}

Json trust_json(const TrustSpec& t) {
  auto text = trust_policy(t);
  EXPECT_TRUE(text.has_value()) << (text ? "" : text.error());
  return text ? Json::parse(*text) : Json();
}

// A failing command gives "exit N: " and its output, so a comparison with the expected text fails
// and shows the reason.
std::string run(const std::string& cmd) {
  auto [out, rc] = test_peers::command_output(cmd);
  return rc == 0 ? out : "exit " + std::to_string(rc) + ": " + out;
}

// Owns a temporary directory and removes it with its contents at the end of the scope. Copying is
// disabled because the first copy to be destroyed would delete the directory under the other.
class Scratch {
 public:
  Scratch() {
    std::string t = (fs::temp_directory_path() / "iam-render-XXXXXX").string();
    // mkdtemp replaces the X characters in place, so it needs a writable buffer.
    dir_ = ::mkdtemp(t.data());
  }
  ~Scratch() { fs::remove_all(dir_); }
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;
  std::string write(const std::string& name, const std::string& text) const {
    fs::path p = fs::path(dir_) / name;
    // The unnamed stream closes at the end of this statement, so the file is complete before
    // another process opens it.
    std::ofstream(p, std::ios::binary) << text;
    return p.string();
  }

 private:
  std::string dir_;
};

TEST(IamTrustPolicy, Kinds) {
  // Entries are trimmed and blank ones dropped. A single survivor is written as a plain string,
  // not as an array.
  auto service = trust_json(ServiceTrust{{" ", "ec2.amazonaws.com ", ""}});
  EXPECT_EQ(service["Statement"][0]["Principal"]["Service"], "ec2.amazonaws.com");
  auto two = trust_json(ServiceTrust{{"a.amazonaws.com", "a.amazonaws.com"}});
  // Repeated services are kept, and two values make an array.
  EXPECT_EQ(two["Statement"][0]["Principal"]["Service"].size(), 2U);

  auto account =
      trust_json(AccountTrust{{"123456789012", "arn:aws:iam::1:role/x", "ARN:y"}, "  ", true});
  auto aws = account["Statement"][0]["Principal"]["AWS"];
  // A bare account ID becomes the root ARN of that account, while an entry that starts with "arn:"
  // passes unchanged. That check is case-sensitive, so "ARN:y" is treated as an account ID.
  EXPECT_EQ(aws[0], "arn:aws:iam::123456789012:root");
  EXPECT_EQ(aws[1], "arn:aws:iam::1:role/x");
  EXPECT_EQ(aws[2], "arn:aws:iam::ARN:y:root");
  // Comparing the whole object shows that the blank external ID adds no condition of its own.
  EXPECT_EQ(account["Statement"][0]["Condition"],
            (Json{{"Bool", {{"aws:MultiFactorAuthPresent", "true"}}}}));

  auto github = trust_json(GithubOidcTrust{"123456789012", "org/repo", "  "});
  auto gh = github["Statement"][0];
  EXPECT_EQ(gh["Action"], "sts:AssumeRoleWithWebIdentity");
  std::string sub = gh["Condition"]["StringLike"].begin().value();
  // A blank last member widens the subject to a star after the repository.
  EXPECT_EQ(sub, "repo:org/repo:*");

  auto pod = trust_json(EksPodIdentityTrust{});
  EXPECT_EQ(pod["Statement"][0]["Action"], Json::array({"sts:AssumeRole", "sts:TagSession"}));
  EXPECT_FALSE(pod["Statement"][0].contains("Condition"));

  auto irsa = trust_json(EksIrsaTrust{"1", " eu-west-1 ", "ABC", "default", "app"});
  std::string fed = irsa["Statement"][0]["Principal"]["Federated"];
  // The region is trimmed before it becomes part of the provider's host name.
  EXPECT_EQ(fed, "arn:aws:iam::1:oidc-provider/oidc.eks.eu-west-1.amazonaws.com/id/ABC");

  // Member order as written, although it is not byte order.
  auto text = trust_policy(SamlTrust{"1", "corp"});
  ASSERT_TRUE(text);
  // Searches the raw text, because the order of the members is what is being checked. Byte order
  // would give Action, Condition, Effect, Principal.
  auto at = [&](std::string_view k) { return text->find("\"" + std::string(k) + "\""); };
  EXPECT_LT(at("Effect"), at("Principal"));
  EXPECT_LT(at("Principal"), at("Action"));
  EXPECT_LT(at("Action"), at("Condition"));

  EXPECT_EQ(trust_policy(ServiceTrust{{" "}}).error(), "Choose at least one AWS service.");
  EXPECT_EQ(trust_policy(AccountTrust{{}, {}, false}).error(),
            "Enter at least one AWS account ID or principal ARN.");
  // A custom document only has to parse, so even an array is accepted.
  EXPECT_EQ(*trust_policy(CustomTrust{"[]"}), "[]");
  EXPECT_TRUE(trust_policy(CustomTrust{"[1,]"}).error().starts_with("Invalid JSON: "));

  auto bad_kind = json_io::decode<TrustSpec>(Json{{"kind", "nope"}});
  ASSERT_FALSE(bad_kind);
  // The error for an unknown kind names the kinds that are accepted.
  EXPECT_NE(bad_kind.error().find("`custom`"), std::string::npos) << bad_kind.error();
}

TEST(IamRenderRole, Checks) {
  Json base = {{"name", "my-app-role"},
               {"trust", {{"kind", "service"}, {"services", {"ec2.amazonaws.com"}}}}};
  auto plain = render_role(spec_from(base));
  EXPECT_TRUE(plain.issues.empty());
  // One role name yields two identifiers: MyAppRole as the CloudFormation logical ID and
  // my_app_role as the Terraform label.
  EXPECT_NE(plain.cloudformation.find("  MyAppRole:\n"), std::string::npos);
  EXPECT_TRUE(plain.terraform.starts_with("resource \"aws_iam_role\" \"my_app_role\" {\n"));
  EXPECT_TRUE(plain.cli.ends_with("--assume-role-policy-document file://trust-policy.json\n"));

  // Works on a copy of base and replaces whole top-level members, so no case affects the next.
  auto issues = [&](Json changes) {
    Json j = base;
    j.update(changes);
    return render_role(spec_from(j)).issues;
  };
  using V = std::vector<std::string>;
  EXPECT_EQ(issues({{"path", "/a//b/"}}).size(), 1U);
  // The two slashes count towards the length: 511 + 2 = 513 is one too many, and 510 + 2 = 512
  // just fits.
  EXPECT_EQ(issues({{"path", "/" + std::string(511, 'a') + "/"}}).size(), 1U);
  EXPECT_EQ(issues({{"path", "/" + std::string(510, 'a') + "/"}}), V{});
  // IAM allows 3600 to 43200 seconds. The upper end passes, and one second below the lower end
  // does not.
  EXPECT_EQ(issues({{"maxSessionDuration", 43200}}), V{});
  EXPECT_EQ(issues({{"maxSessionDuration", 3599}}).size(), 1U);
  std::string accented;
  // Builds 1000 characters in 2000 bytes. They pass, so the limit counts characters; one more
  // letter makes 1001 and is refused.
  for (int i = 0; i < 1000; ++i) {
    accented += "\xc3\xa9";
  }
  EXPECT_EQ(issues({{"description", accented}}), V{});
  EXPECT_EQ(issues({{"description", accented + "e"}}),
            V{"Description must be 1000 characters or fewer."});
  EXPECT_EQ(issues({{"permissionsBoundary", "   "}}), V{});
  // A blank boundary means none, but any other value is checked and quoted untrimmed, so the
  // leading space alone makes it fail.
  EXPECT_EQ(issues({{"permissionsBoundary", " arn:aws:iam::aws:policy/B"}}),
            V{"Permissions boundary \" arn:aws:iam::aws:policy/B\" is not a managed policy ARN."});
  Json arns = Json::array();
  for (int i = 0; i < 11; ++i) {
    arns.push_back("arn:aws:iam::aws:policy/P" + std::to_string(i));
  }
  EXPECT_EQ(
      issues({{"managedPolicyArns", arns}}),
      V{"11 managed policies attached; the default quota is 10 per role (adjustable to 20)."});
  // This is a JSON string, not an object: policy documents travel as text and are parsed by the
  // renderer.
  Json doc = R"({"Version":"2012-10-17","Statement":[]})";
  auto twice = issues({{"inlinePolicies",
                        {{{"name", "Admin"}, {"document", doc}},
                         {{"name", "admin"}, {"document", doc}},
                         {{"name", "Broken"}, {"document", "{"}}}}});
  ASSERT_EQ(twice.size(), 2U);
  // Names that differ only in case count as duplicates, and the later spelling is reported.
  EXPECT_EQ(twice[0], "Inline policy name \"admin\" is used twice.");
  EXPECT_TRUE(twice[1].starts_with("Inline policy \"Broken\": Invalid JSON: "));
  auto custom = render_role(
      spec_from(Json{{"name", "r"}, {"trust", {{"kind", "custom"}, {"document", "nope"}}}}));
  ASSERT_EQ(custom.issues.size(), 1U);
  EXPECT_TRUE(custom.issues[0].starts_with("Trust policy: Invalid JSON: "));
  // Rendering goes on after an unusable trust policy, with an empty object in its place, so the
  // other texts are still produced.
  EXPECT_EQ(custom.trustPolicy, "{}");
  EXPECT_EQ(Json::parse(custom.json)["AssumeRolePolicyDocument"], Json::object());
  // Records also arrive as arrays of their members.
  auto arr = json_io::decode<RoleSpec>(
      Json::array({"r", "/", "", 3600, nullptr, {{"kind", "eksPodIdentity"}}}));
  // Members are taken by position, and those after the trust policy may be left out.
  EXPECT_TRUE(arr.has_value());
}

TEST(IamRenderRole, Quoting) {
  // The shell has no escape inside single quotes, so the text closes the quote, adds an escaped
  // one and opens it again.
  EXPECT_EQ(shell_quote("it's"), "'it'\\''s'");
  EXPECT_EQ(yaml_quote("it's"), "'it''s'");
  // A line break moves the value to double quotes, where YAML understands the \n escape.
  EXPECT_EQ(yaml_quote("a\nb"), "\"a\\nb\"");
  // Doubling the first character of "${" and "%{" stops Terraform from reading them as templates.
  EXPECT_EQ(hcl_str("${var} %{if} \\ \n"), "\"$${var} %%{if} \\\\ \\n\"");
  EXPECT_EQ(json_str("\t\x01/"), "\"\\t\\u0001/\"");
  EXPECT_EQ(identifier("My Role.prod", false), "my_role_prod");
  EXPECT_EQ(identifier("My Role.prod", true), "MyRoleProd");
  // A leading digit is not allowed in an HCL identifier, so a prefix is added.
  EXPECT_EQ(identifier("2fast", false), "role_2fast");
  EXPECT_EQ(identifier("2fast", true), "Role2fast");
  // Letters outside ASCII are dropped. With nothing left, only the prefix remains.
  EXPECT_EQ(identifier("\xc3\xa9\xc3\xa9", false), "role_");
  EXPECT_EQ(identifier("myRole", true), "MyRole");
  // Empty lines are indented as well, and the final line break is dropped.
  EXPECT_EQ(indent("a\n\nb\n", 2), "  a\n  \n  b");
  EXPECT_FALSE(name_ok("", 64));
  EXPECT_FALSE(name_ok(std::string(65, 'a'), 64));
  EXPECT_FALSE(name_ok("a b", 64));
  EXPECT_TRUE(name_ok("a+=,.@_-", 64));
  auto p = pretty_json(R"({"a":[1,2],"b":{}})");
  ASSERT_TRUE(p);
  EXPECT_EQ(*p, "{\n  \"a\": [\n    1,\n    2\n  ],\n  \"b\": {}\n}");
}

// Values that break naive writers, read back by the real readers of each format.
TEST(IamRenderRole, TextsReadBackByTheirReaders) {
  const std::string peers = NEBRIX_NODE_PEERS;
  if (!fs::exists(peers + "/node_modules/yaml") ||
      !fs::exists(peers + "/node_modules/@cdktf/hcl2json")) {
    GTEST_SKIP() << "yaml or hcl2json not installed in tests/peers/node";
  }
  const std::string name = "x'y";
  // The lines EOT and JSON would close a here-document that used either word as its delimiter too
  // early.
  const std::string description = "say \"hi\" ${var} %{if}\nEOT\nJSON\n'quoted' \\ back\r\nend";
  const std::string tag_value = "v ${x} \"q\"\nEOT";
  const std::string policy_doc =
      R"({"Version":"2012-10-17","Statement":[{"Effect":"Allow","Action":"s3:GetObject","Resource":"arn:aws:s3:::b/${aws:username}/%{x}"}]})";
  Json j = {
      {"name", name},
      {"path", "/team's/"},
      {"description", description},
      {"permissionsBoundary", "arn:aws:iam::123456789012:policy/b'o\"und"},
      {"trust", {{"kind", "account"}, {"accountIds", {"123456789012"}}, {"externalId", "e'x${t}"}}},
      {"managedPolicyArns", {"arn:aws:iam::aws:policy/ReadOnlyAccess"}},
      {"inlinePolicies", {{{"name", "Inline One"}, {"document", policy_doc}}}},
      {"tags", {{{"key", "k\"ey"}, {"value", tag_value}}}}};
  auto r = render_role(spec_from(j));
  Scratch dir;

  // Shell: parses, passes shellcheck, and prints the values back through a stub aws command.
  std::string script = dir.write("create.sh", r.cli);
  // bash -n parses the script without running it. No output and exit code zero give the empty
  // string.
  EXPECT_EQ(run("bash -n " + script + " 2>&1"), "");
  if (std::system("command -v shellcheck >/dev/null 2>&1") == 0) {
    // Info-level notes only say that quoted "${" does not expand, which is the point.
    EXPECT_EQ(run("shellcheck -s bash -S warning " + script + " 2>&1"), "");
  }
  // Stands in for the real command and ends each argument with a NUL byte, so arguments that
  // contain line breaks can still be told apart.
  dir.write("aws", "#!/usr/bin/env bash\nfor a in \"$@\"; do printf '%s\\0' \"$a\"; done\n");
  std::string bin = script.substr(0, script.rfind('/'));
  run("chmod 700 " + bin + "/aws");
  // The scratch directory comes first in PATH, so the script finds the stub, and the files it
  // writes land there too.
  std::string argv = run("cd " + bin + " && PATH=" + bin + ":$PATH bash " + script);
  auto has_arg = [&](const std::string& v) {
    // A NUL on both sides means a whole argument has to match, not a part of one. The explicit
    // length is needed because a plain "\0" would make an empty string.
    return argv.find(std::string("\0", 1) + v + std::string("\0", 1)) != std::string::npos;
  };
  EXPECT_TRUE(has_arg(name));
  EXPECT_TRUE(has_arg(description));
  EXPECT_TRUE(has_arg("/team's/"));
  auto trust_file = Json::parse(run("cat " + bin + "/trust-policy.json"));
  EXPECT_EQ(trust_file, Json::parse(r.trustPolicy));
  // The file name is derived from the policy name "Inline One".
  auto policy_file = Json::parse(run("cat " + bin + "/policy-inline-one.json"));
  EXPECT_EQ(policy_file, Json::parse(policy_doc));

  // YAML and HCL.
  std::string input = dir.write(
      "in.json", Json{{"cloudformation", r.cloudformation}, {"terraform", r.terraform}}.dump());
  auto parsed = Json::parse(run("node " + peers + "/render_check.mjs < " + input));
  // If the reader rejected the text, its reply and the text itself are printed.
  ASSERT_TRUE(parsed.contains("cloudformation")) << parsed.dump() << "\n" << r.cloudformation;
  // The quote is dropped from "x'y" and each part is capitalised, which gives the logical ID XY.
  const auto& props = parsed["cloudformation"]["Resources"]["XY"]["Properties"];
  EXPECT_EQ(props["RoleName"], name);
  EXPECT_EQ(props["Description"], description);
  EXPECT_EQ(props["PermissionsBoundary"], "arn:aws:iam::123456789012:policy/b'o\"und");
  EXPECT_EQ(props["Tags"][0]["Value"], tag_value);
  EXPECT_EQ(props["AssumeRolePolicyDocument"], Json::parse(r.trustPolicy));
  EXPECT_EQ(props["Policies"][0]["PolicyDocument"], Json::parse(policy_doc));

  ASSERT_TRUE(parsed.contains("terraform")) << parsed.dump() << "\n" << r.terraform;
  // Terraform would turn "$${" and "%%{" back into the literal texts.
  auto evaluated = [](std::string s) {
    for (auto [from, to] : {std::pair{"$${", "${"}, std::pair{"%%{", "%{"}}) {
      // Three characters become two, and the step of two moves past the result, so "${" is not
      // examined again.
      for (std::size_t p = 0; (p = s.find(from, p)) != std::string::npos; p += 2) {
        s.replace(p, 3, to);
      }
    }
    return s;
  };
  // Blocks come back from the HCL reader as arrays, hence the index.
  const auto& role = parsed["terraform"]["resource"]["aws_iam_role"]["x_y"][0];
  EXPECT_EQ(evaluated(role["name"]), name);
  EXPECT_EQ(evaluated(role["description"]), description);
  EXPECT_EQ(evaluated(role["tags"]["k\"ey"]), tag_value);
  EXPECT_EQ(Json::parse(evaluated(role["assume_role_policy"])), Json::parse(r.trustPolicy));
  const auto& inline_policy =
      parsed["terraform"]["resource"]["aws_iam_role_policy"]["x_y_inline_one"][0];
  EXPECT_EQ(Json::parse(evaluated(inline_policy["policy"])), Json::parse(policy_doc));
}

TEST(IamRenderRole, Commands) {
  iam_tools_test::Commands cmds;
  auto t = cmds.ok("iam_render_trust_policy", {{"trust", {{"kind", "eksPodIdentity"}}}});
  EXPECT_TRUE(t.is_string());
  auto missing = cmds.run("iam_render_trust_policy", {{"trust", {{"kind", "service"}}}});
  ASSERT_FALSE(missing);
  // The error names the member that the chosen kind requires.
  EXPECT_NE(missing.error().find("services"), std::string::npos);
  auto role = cmds.ok("iam_render_role",
                      {{"spec", {{"name", "r"}, {"trust", {{"kind", "eksPodIdentity"}}}}}});
  // The reply keeps its declared member order, with trustPolicy ahead of the rendered texts.
  EXPECT_EQ(role.begin().key(), "trustPolicy");
  EXPECT_EQ(role["issues"], Json::array());
}

}  // namespace
}  // namespace nebrix::iam_role_service
