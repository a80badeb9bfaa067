// Connection specifications, kubeconfig contexts, error wording, exec plug-in helpers, EKS
// tokens, client building against the fixture server and the client cache.
#include "brookvault/k8s_client.hpp"

#include <atomic>
#include <cstdio>
#include <fstream>
#include <latch>
#include <thread>

#include <gtest/gtest.h>
#include <sys/wait.h>

#include "kube_fixture.hpp"

namespace nebrix::k8s_client {
namespace {

using namespace std::chrono_literals;
using nebrix::testing::KubeFixture;

ConnectionSpec spec_of(const std::string& json) {
  auto r = json_io::decode<ConnectionSpec>(Json::parse(json));
  EXPECT_TRUE(r.has_value()) << (r ? "" : r.error());
  return r ? *r : ConnectionSpec{};
}

struct Lines {
  std::mutex mu;
  std::vector<std::string> lines;  // "level|step|message"
  ConnLogSink sink() {
    return [this](const std::string& level, const std::string& step, std::string message) {
      std::lock_guard lock(mu);
      lines.push_back(level + "|" + step + "|" + message);
    };
  }
  bool has(const std::string& line) {
    std::lock_guard lock(mu);
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  }
  std::string all() {
    std::lock_guard lock(mu);
    std::string out;
    for (const auto& l : lines) {
      out += l + "\n";
    }
    return out;
  }
};

TEST(ConnectionSpec, DecodesBothKindsAndRejectsBadShapes) {
  auto current = spec_of(R"({"kind":"kubeconfig"})");
  EXPECT_EQ(current.cache_key(), "kubeconfig:<current>");
  EXPECT_EQ(current.label(), "kubeconfig context '<current>'");
  auto prod = spec_of(R"({"kind":"kubeconfig","context":"prod","path":null,"cluster":"x"})");
  EXPECT_EQ(prod.cache_key(), "kubeconfig:prod");
  auto with_path = spec_of(R"({"kind":"kubeconfig","context":"prod","path":"/k/c"})");
  EXPECT_EQ(with_path.cache_key(), "kubeconfig:prod#/k/c");
  EXPECT_EQ(with_path.label(), "kubeconfig context 'prod' (/k/c)");

  for (const auto& [json, want] : {
           std::pair{R"({"context":"x"})", "missing field `kind`"},
           std::pair{R"({"kind":"gke"})", "unknown variant `gke`, expected `kubeconfig` or `eks`"},
           std::pair{R"({"kind":"eks","endpoint":"https://e","region":"r","clusterName":"c",
                      "accessKeyId":"a","secretAccessKey":"s"})",
                     "missing field `caData`"},
           std::pair{R"({"kind":"kubeconfig","context":5})",
                     "invalid type: integer `5`, expected a string"},
       }) {
    SCOPED_TRACE(json);
    auto r = json_io::decode<ConnectionSpec>(Json::parse(json));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), want);
  }
}

TEST(ConnectionSpec, EksKeysChangeWithTheSecretButNeverContainIt) {
  const std::string base =
      R"("kind":"eks","endpoint":"https://e.example","caData":"Q0E=","region":"eu-west-1",
         "clusterName":"demo","accessKeyId":"AKIAEXAMPLE")";
  auto a = spec_of("{" + base + R"(,"secretAccessKey":"s1"})");
  auto a_null = spec_of("{" + base + R"(,"secretAccessKey":"s1","sessionToken":null})");
  auto other_ca = spec_of("{" + base + R"(,"secretAccessKey":"s1","caData":"Qg=="})");
  auto b = spec_of("{" + base + R"(,"secretAccessKey":"s2"})");
  auto t = spec_of("{" + base + R"(,"secretAccessKey":"s1","sessionToken":"tok"})");
  EXPECT_EQ(a.cache_key(), a_null.cache_key());
  EXPECT_EQ(a.cache_key(), other_ca.cache_key());
  EXPECT_NE(a.cache_key(), b.cache_key());
  EXPECT_NE(a.cache_key(), t.cache_key());
  EXPECT_TRUE(a.cache_key().starts_with("eks:eu-west-1:demo:https://e.example:AKIAEXAMPLE#"));
  EXPECT_EQ(a.cache_key().find("s1"), std::string::npos);
  EXPECT_EQ(a.label(), "EKS cluster 'demo' (eu-west-1)");
}

class Contexts : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() / ("kube-ctx-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir_ / ".kube");
    ::setenv("HOME", dir_.c_str(), 1);
    ::unsetenv("KUBECONFIG");
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::string write(const std::string& name, const std::string& text) {
    auto p = dir_ / name;
    std::ofstream(p) << text;
    return p.string();
  }
  std::filesystem::path dir_;
};

TEST_F(Contexts, KubeconfigListMergesInOrderAndNamesItsSource) {
  auto a = write("a", R"(
clusters: [{name: c1, cluster: {server: "https://a"}}]
users: [{name: u1, user: {token: x}}]
contexts:
- {name: one, context: {cluster: c1, user: u1, namespace: team}}
- {name: bare}
current-context: missing
)");
  auto b = write("b", R"(
contexts:
- {name: one, context: {cluster: other}}
- {name: two, context: {cluster: c1}}
current-context: two
)");
  ::setenv("KUBECONFIG", (a + ":" + b).c_str(), 1);
  auto list = list_kube_contexts(std::nullopt);
  ASSERT_TRUE(list) << list.error();
  EXPECT_EQ(list->source, a + ":" + b);
  EXPECT_EQ(list->current_context, "missing");
  auto j = json_io::encode(*list);
  EXPECT_EQ(j["contexts"].dump(),
            R"([{"name":"one","cluster":"c1","user":"u1","namespace":"team"},)"
            R"({"name":"bare","cluster":"","user":"","namespace":null},)"
            R"({"name":"two","cluster":"c1","user":"","namespace":null}])");

  ::setenv("KUBECONFIG", "   ", 1);
  write(".kube/config", "contexts: [{name: home, context: {cluster: c}}]\n");
  auto home = list_kube_contexts(std::nullopt);
  ASSERT_TRUE(home) << home.error();
  EXPECT_EQ(home->source, (dir_ / ".kube" / "config").string());
  EXPECT_EQ(home->current_context, std::nullopt);

  auto missing = list_kube_contexts((dir_ / "nope").string());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "Failed to read kubeconfig " + (dir_ / "nope").string() +
                                 ": No such file or directory");
  write("broken", "contexts: [unclosed\n");
  auto broken = list_kube_contexts((dir_ / "broken").string());
  ASSERT_FALSE(broken);
  EXPECT_TRUE(
      broken.error().starts_with("Failed to read kubeconfig " + (dir_ / "broken").string() + ": "));
}

TEST(KubeErrors, WordingByKind) {
  using kube::Error;
  using kube::ErrorKind;
  struct Case {
    Error e;
    std::string want;
  };
  for (const auto& c : {
           Case{{ErrorKind::api, 401, "Unauthorized", "Unauthorized"},
                "401 Unauthorized - the cluster rejected the credentials. The token was produced "
                "but is not accepted (expired, or the IAM identity is not mapped in this "
                "cluster). Server said: Unauthorized"},
           Case{{ErrorKind::api, 403, "Forbidden", "configmaps is forbidden"},
                "403 Forbidden - authentication succeeded but this identity lacks RBAC "
                "permission to list/watch nodes and pods at cluster scope. The viewer needs "
                "get/list/watch on Nodes and Pods. Server said: configmaps is forbidden"},
           Case{{ErrorKind::api, 404, "NotFound", ""},
                "404 Not Found - unexpected for a core resource. Server said: "},
           Case{{ErrorKind::api, 409, "Conflict", "the object has been modified"},
                "HTTP 409 from the API server: the object has been modified"},
           Case{{ErrorKind::transport, 0, "", "Failed to connect to 127.0.0.1 port 1"},
                "Transport error reaching the API server: Failed to connect to 127.0.0.1 port 1. "
                "Check that the endpoint is reachable from this machine (VPN, private endpoint, "
                "proxy)."},
           Case{{ErrorKind::other, 0, "", "Error deserializing response: x"},
                "Error deserializing response: x"},
       }) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(describe_kube_error(c.e), c.want);
  }
  for (const auto& [text, want] : {std::pair{"HTTP 14015 x", true}, std::pair{"UnAuthorized", true},
                                   std::pair{"403 FORBIDDEN", true}, std::pair{"forbidden", false},
                                   std::pair{"403  forbidden", false}, std::pair{"", false}}) {
    SCOPED_TRACE(text);
    EXPECT_EQ(should_invalidate_client(text), want);
  }
}

// Outside the node viewer's own requests the 403 and 404 sentences name what was asked for.
TEST(KubeErrors, ForbiddenAndMissingNameTheResourceAsked) {
  using kube::Error;
  using kube::ErrorKind;
  const std::string viewer_403 =
      "403 Forbidden - authentication succeeded but this identity lacks RBAC permission to "
      "list/watch nodes and pods at cluster scope. The viewer needs get/list/watch on Nodes and "
      "Pods. Server said: M";
  const std::string core_404 = "404 Not Found - unexpected for a core resource. Server said: M";
  struct Case {
    int status;
    std::string path;
    bool watch;
    std::string want;
  };
  const Case cases[] = {
      {403, "/api/v1/nodes", false, viewer_403},
      {403, "/api/v1/pods", true, viewer_403},
      {403, "/version", false, viewer_403},
      {403, "/apis/rbac.authorization.k8s.io/v1/namespaces/shop/rolebindings", false,
       "403 Forbidden - authentication succeeded but this identity lacks RBAC permission to list "
       "rolebindings.rbac.authorization.k8s.io in namespace \"shop\". Server said: M"},
      {403, "/api/v1/namespaces/shop/configmaps", true,
       "403 Forbidden - authentication succeeded but this identity lacks RBAC permission to watch "
       "configmaps in namespace \"shop\". Server said: M"},
      {403, "/api/v1/namespaces/shop/pods", false,
       "403 Forbidden - authentication succeeded but this identity lacks RBAC permission to list "
       "pods in namespace \"shop\". Server said: M"},
      {403, "/api/v1/namespaces/shop/pods/web%2D1/log", false,
       "403 Forbidden - authentication succeeded but this identity lacks RBAC permission to get "
       "pods/log \"web-1\" in namespace \"shop\". Server said: M"},
      {403, "/apis/storage.k8s.io/v1/storageclasses", false,
       "403 Forbidden - authentication succeeded but this identity lacks RBAC permission to list "
       "storageclasses.storage.k8s.io at cluster scope. Server said: M"},
      {404, "/api/v1/nodes/node-a%2Fstatus", false, core_404},
      {404, "/api/v1/namespaces/shop/services/web", false, core_404},
      {404, "/healthz", false, core_404},
      {404, "/apis/apiextensions.k8s.io/v1/customresourcedefinitions/nope.example.com", false,
       "404 Not Found - customresourcedefinitions.apiextensions.k8s.io \"nope.example.com\" at "
       "cluster scope was not found. Server said: M"},
      {404, "/apis/example.com/v1/namespaces/shop/widgets", false,
       "404 Not Found - the API server does not serve widgets in example.com/v1. Server said: M"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    Error e{ErrorKind::api, static_cast<std::uint16_t>(c.status), "", "M"};
    e.path = c.path;
    e.watch = c.watch;
    EXPECT_EQ(describe_kube_error(e), c.want);
  }
}

TEST(ExecHelpers, TextRules) {
  EXPECT_EQ(truncate_middle("abcdefghij", 9), "abc...hij");
  EXPECT_EQ(truncate_middle("abc", 3), "abc");
  EXPECT_EQ(truncate_middle("ab\u00e9def\u00e9gh", 9), "ab...gh") << "never split a character";
  EXPECT_EQ(duration_text(1500ms), "1.5s");
  EXPECT_EQ(duration_text(std::chrono::microseconds(850250)), "850.25ms");
  EXPECT_EQ(duration_text(2s), "2s");
  EXPECT_EQ(
      command_line_by_name("aws", {"eks", "get-token", "--cluster-name", "demo", "--token=s3cr3t"}),
      "aws eks get-token --cluster-name <…> --token=<…>");
  struct Case {
    const char* stderr_text;
    const char* hint_start;
  };
  for (const auto& c : {
           Case{"Error loading SSO Token: Token for my-sso does not exist", "Hint: the AWS SSO"},
           Case{"An error occurred (ExpiredToken)", "Hint: the AWS credentials"},
           Case{"The config profile (dev) could not be found", "Hint: the AWS profile"},
           Case{"sh: kubelogin: command not found", "Hint: the plugin binary"},
           Case{"Unable to locate credentials", "Hint: the AWS CLI found no"},
           Case{"boom", "Hint: run the exact command"},
       }) {
    SCOPED_TRACE(c.stderr_text);
    EXPECT_TRUE(hint_for_exec_stderr(c.stderr_text).starts_with(c.hint_start));
  }
}

TEST(ExecHelpers, NormalisationDescriptionAndDiagnosis) {
  auto dir = std::filesystem::temp_directory_path() / ("kube-exec-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir / "bin");
  std::ofstream(dir / "bin" / "aws") << "#!/bin/sh\n";
  // Later tests in this process run real programs: give PATH back when this one ends.
  struct RestorePath {
    std::string saved = std::getenv("PATH") ? std::getenv("PATH") : "";
    ~RestorePath() { ::setenv("PATH", saved.c_str(), 1); }
  } restore_path;
  ::setenv("PATH", (dir / "bin").c_str(), 1);
  auto kc = kube::parse_kubeconfig(R"(
users:
- name: arn-user
  user:
    exec: {command: aws, args: [eks, get-token, --cluster-name, demo], interactiveMode: IfAvailable,
           env: [{name: AWS_PROFILE, value: prod}, {name: ONLY_NAME}]}
- name: dev
  user: {exec: {command: kubelogin}}
- name: abs
  user: {exec: {command: /usr/bin/true, interactiveMode: Never}}
- name: plain
  user: {token: t}
contexts:
- {name: eks, context: {cluster: c, user: arn-user}}
- {name: tok, context: {cluster: c, user: plain}}
- {name: ghost, context: {cluster: c, user: nobody}}
- {name: empty}
)",
                                   dir);
  ASSERT_TRUE(kc) << kc.error();
  auto norm = normalize_exec_auth(*kc);
  EXPECT_EQ(norm.forced, 2u);
  EXPECT_EQ(norm.notes, (std::vector<std::string>{
                            "aws -> " + (dir / "bin" / "aws").string() + " (user arn-user)",
                            "/usr/bin/true (user abs): already absolute"}));
  EXPECT_EQ(norm.missing, (std::vector<std::string>{"kubelogin (user dev)"}));
  EXPECT_EQ(kc->user("arn-user")->body->exec->interactive_mode, "Never");
  EXPECT_TRUE(diagnose_missing_exec(norm.missing)
                  .starts_with("Kubeconfig exec plugin command not found on PATH: kubelogin (user "
                               "dev). Terminal kubectl works"));
  EXPECT_EQ(describe_context_exec(*kc, std::string("eks")),
            "context 'eks' -> cluster 'c' / user 'arn-user' \u2014 exec: " +
                (dir / "bin" / "aws").string() +
                " eks get-token --cluster-name <…> (env: AWS_PROFILE)");
  EXPECT_EQ(describe_context_exec(*kc, std::string("tok")),
            "context 'tok' -> cluster 'c' / user 'plain' \u2014 no exec plugin (token/cert auth)");
  EXPECT_EQ(describe_context_exec(*kc, std::string("ghost")),
            "context 'ghost' -> user 'nobody' (not found), cluster 'c'");
  EXPECT_EQ(describe_context_exec(*kc, std::string("empty")), "context 'empty' has empty body");
  EXPECT_EQ(describe_context_exec(*kc, std::string("x")), "context 'x' not found in kubeconfig");
  EXPECT_EQ(describe_context_exec(*kc, std::nullopt), "no context selected");
  EXPECT_TRUE(exec_config_for_context(*kc, std::string("eks")));
  EXPECT_FALSE(exec_config_for_context(*kc, std::string("tok")));
  std::filesystem::remove_all(dir);
}

TEST(ExecHelpers, PreflightReportsEachOutcomeWithoutSecretValues) {
  auto dir = std::filesystem::temp_directory_path() / ("kube-pre-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  auto script = [&](const std::string& name, const std::string& body) {
    auto p = dir / name;
    std::ofstream(p) << "#!/bin/sh\n" << body << "\n";
    std::filesystem::permissions(p, std::filesystem::perms::owner_all);
    return p.string();
  };
  kube::ExecConfig ok;
  ok.command = script("ok", R"(test "$SECRET_ENV" = hunter2 || exit 4
case "$KUBERNETES_EXEC_INFO" in *'"interactive":false'*) ;; *) exit 5 ;; esac
printf '{"status":{"expirationTimestamp":"2030-01-01T00:00:00Z","token":"abc"}}')");
  ok.args = {"--token", "hunter3"};
  ok.env = {{{"name", "SECRET_ENV"}, {"value", "hunter2"}}};
  ok.api_version = "client.authentication.k8s.io/v1alpha1";
  Lines lines;
  preflight_exec_plugin(ok, lines.sink(), 5s);
  auto all = lines.all();
  EXPECT_EQ(all.find("hunter"), std::string::npos) << all;
  EXPECT_TRUE(lines.has("info|exec|Preflight: running `" + *ok.command + " --token <…>`")) << all;
  EXPECT_TRUE(lines.has("info|exec|Preflight env from kubeconfig: SECRET_ENV")) << all;
  EXPECT_NE(all.find("warn|exec|Exec plugin declares apiVersion "
                     "'client.authentication.k8s.io/v1alpha1'."),
            std::string::npos);
  EXPECT_NE(all.find(" - credential received (71 bytes), expires 2030-01-01T00:00:00Z"),
            std::string::npos)
      << all;

  Lines failed;
  kube::ExecConfig bad;
  bad.command = script("bad",
                       "echo 'Error loading SSO Token: Token for my-sso does not exist' >&2\n"
                       "exit 255");
  preflight_exec_plugin(bad, failed.sink(), 5s);
  auto f = failed.all();
  EXPECT_NE(f.find("` exited with exit status: 255. stderr: Error loading SSO Token: Token for "
                   "my-sso does not exist\n"),
            std::string::npos)
      << f;
  EXPECT_NE(f.find("info|exec|Hint: the AWS SSO session"), std::string::npos) << f;

  Lines hung;
  kube::ExecConfig hang;
  hang.command = script("hang", "exec sleep 30");
  auto started = std::chrono::steady_clock::now();
  preflight_exec_plugin(hang, hung.sink(), 500ms);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
  EXPECT_NE(hung.all().find("error|exec|Preflight: `" + *hang.command +
                            "` did not finish within 0s - it is most likely waiting for input"),
            std::string::npos)
      << hung.all();

  Lines missing;
  kube::ExecConfig gone;
  gone.command = (dir / "gone").string();
  preflight_exec_plugin(gone, missing.sink(), 1s);
  EXPECT_TRUE(missing.has("error|exec|Preflight: could not start `" + *gone.command +
                          "`: No such file or directory"))
      << missing.all();
  std::filesystem::remove_all(dir);
}

TEST(Eks, TokensAreSigV4PresignedUrlsThatBotocoreAgreesWith) {
  EXPECT_EQ(aws_uri_encode("a b/c=d~"), "a%20b%2Fc%3Dd~");
  EXPECT_EQ(aws_uri_encode("\u00e9"), "%C3%A9");
  auto at = std::chrono::sys_days{std::chrono::year{2030} / 1 / 1} + 12h;
  auto token = mint_eks_token("AKIDEXAMPLE", "wJalrXUtnFEMI/K7MDENG+bPxRfiCYEXAMPLEKEY",
                              std::string("tok/en+x"), "eu-west-1", "demo", at);
  ASSERT_TRUE(token.starts_with("k8s-aws-v1."));
  auto body = token.substr(11);
  EXPECT_EQ(body.find_first_of("=+/"), std::string::npos);
  EXPECT_EQ(token, mint_eks_token("AKIDEXAMPLE", "wJalrXUtnFEMI/K7MDENG+bPxRfiCYEXAMPLEKEY",
                                  std::string("tok/en+x"), "eu-west-1", "demo", at + 900ms));
  EXPECT_NE(token, mint_eks_token("AKIDEXAMPLE", "wJalrXUtnFEMI/K7MDENG+bPxRfiCYEXAMPLEKEY",
                                  std::string("tok/en+x"), "eu-west-1", "demo", at + 1s));
  // botocore signs the same request; its URL must equal ours.
  std::string py = R"(
import base64, datetime, sys
from unittest import mock
from botocore.auth import SigV4QueryAuth
from botocore.awsrequest import AWSRequest
from botocore.credentials import Credentials
fixed = datetime.datetime(2030, 1, 1, 12, 0, 0)
class FakeDT(datetime.datetime):
    @classmethod
    def utcnow(cls): return fixed
    @classmethod
    def now(cls, tz=None): return fixed.replace(tzinfo=tz) if tz else fixed
with mock.patch('botocore.auth.datetime.datetime', FakeDT):
    req = AWSRequest(method='GET', url='https://sts.eu-west-1.amazonaws.com/?Action=GetCallerIdentity&Version=2011-06-15', headers={'x-k8s-aws-id': 'demo'})
    SigV4QueryAuth(Credentials('AKIDEXAMPLE', 'wJalrXUtnFEMI/K7MDENG+bPxRfiCYEXAMPLEKEY', 'tok/en+x'), 'sts', 'eu-west-1', expires=60).add_auth(req)
    print(req.url, end='')
)";
  auto pyfile = std::filesystem::temp_directory_path() / ("eks-sign-" + std::to_string(getpid()));
  std::ofstream(pyfile) << py;
  FILE* p = popen(("python3 " + pyfile.string() + " 2>&1").c_str(), "r");
  std::string botocore_url;
  std::array<char, 4096> buf{};
  while (auto n = fread(buf.data(), 1, buf.size(), p)) {
    botocore_url.append(buf.data(), n);
  }
  int st = pclose(p);
  std::filesystem::remove(pyfile);
  if (!WIFEXITED(st) || WEXITSTATUS(st) != 0) {
    GTEST_SKIP() << "botocore not usable: " << botocore_url;
  }
  std::string padded = body;
  while (padded.size() % 4) {
    padded += '=';
  }
  for (auto& c : padded) {
    c = c == '-' ? '+' : c == '_' ? '/' : c;
  }
  auto url = kube::base64_decode(padded);
  ASSERT_TRUE(url);
  auto sig = [](const std::string& u) { return u.substr(u.find("X-Amz-Signature=")); };
  EXPECT_EQ(sig(*url), sig(botocore_url)) << *url << "\n" << botocore_url;
  EXPECT_NE(url->find("X-Amz-Expires=60&X-Amz-Security-Token=tok%2Fen%2Bx&X-Amz-SignedHeaders="
                      "host%3Bx-k8s-aws-id&X-Amz-Signature="),
            std::string::npos)
      << *url;
}

std::string b64(const std::string& s) {
  static constexpr char t[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::size_t i = 0;
  for (; i + 2 < s.size(); i += 3) {
    unsigned v = (static_cast<unsigned char>(s[i]) << 16) |
                 (static_cast<unsigned char>(s[i + 1]) << 8) | static_cast<unsigned char>(s[i + 2]);
    out += {t[v >> 18], t[(v >> 12) & 63], t[(v >> 6) & 63], t[v & 63]};
  }
  if (i + 1 == s.size()) {
    unsigned v = static_cast<unsigned char>(s[i]) << 16;
    out += {t[v >> 18], t[(v >> 12) & 63], '=', '='};
  } else if (i + 2 == s.size()) {
    unsigned v =
        (static_cast<unsigned char>(s[i]) << 16) | (static_cast<unsigned char>(s[i + 1]) << 8);
    out += {t[v >> 18], t[(v >> 12) & 63], t[(v >> 6) & 63], '='};
  }
  return out;
}

TEST(Eks, CaBundlesDecodeBlockByBlock) {
  std::string pem =
      "junk\r\n-----BEGIN CERTIFICATE-----\r\nQUJD\r\nREVG\r\n-----END CERTIFICATE-----"
      "\r\n-----BEGIN CERTIFICATE-----\r\nWFla\r\n-----END CERTIFICATE-----\r\n";
  auto certs = decode_ca_bundle("  " + b64(pem) + "\n");
  ASSERT_TRUE(certs) << certs.error();
  EXPECT_EQ(*certs, (std::vector<std::string>{"ABCDEF", "XYZ"}));
  auto none = decode_ca_bundle(b64("just text"));
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), "Cluster CA bundle contained no certificates");
  auto stray = decode_ca_bundle("QU!D");
  ASSERT_FALSE(stray);
  EXPECT_TRUE(stray.error().starts_with("Failed to base64-decode cluster CA: ")) << stray.error();
  auto damaged =
      decode_ca_bundle(b64("-----BEGIN CERTIFICATE-----\nQU*D\n-----END CERTIFICATE-----\n"));
  ASSERT_FALSE(damaged);
  EXPECT_TRUE(damaged.error().starts_with("Failed to decode CA certificate body: "))
      << damaged.error();
  auto latin = decode_ca_bundle(b64("\xff\xfe"));
  ASSERT_FALSE(latin);
  EXPECT_TRUE(latin.error().starts_with("Cluster CA is not valid UTF-8 PEM: ")) << latin.error();
}

Json fixture_state() {
  return Json{{"tokens", {{"tok-admin", "admin"}}},
              {"objects", Json::array({{{"kind", "Node"}, {"metadata", {{"name", "node-a"}}}}})}};
}

// The real login shell of this machine may take a minute; builds only need the import to run.
class BuildClient : public ::testing::Test {
 protected:
  void SetUp() override { ::setenv("SHELL", "/bin/true", 1); }
};

TEST_F(BuildClient, KubeconfigContextsNarrateEveryStep) {
  KubeFixture fx(fixture_state());
  auto kc = fx.write_kubeconfig("- name: admin\n  user:\n    token: tok-admin\n", {{"fx", "admin"}},
                                "fx");
  Lines lines;
  auto spec = spec_of(R"({"kind":"kubeconfig","path":")" + kc.string() + R"("})");
  auto client = build_client(spec, lines.sink());
  ASSERT_TRUE(client) << client.error() << "\n" << lines.all();
  EXPECT_TRUE(client->get_json("/api/v1/nodes/node-a"));
  EXPECT_TRUE(lines.has("info|source|Connecting via kubeconfig"));
  EXPECT_TRUE(
      lines.has("info|kubeconfig|Loaded 1 context(s), 1 cluster(s), 1 user(s); "
                "current-context=Some(\"fx\")"))
      << lines.all();
  EXPECT_TRUE(lines.has("info|exec|Context uses no exec plugin (client certificate / token auth)"));
  EXPECT_TRUE(lines.has("info|client|API server URL=" + fx.server()));
  EXPECT_TRUE(lines.has("info|client|Kubernetes client ready"));

  Lines bad;
  auto missing =
      spec_of(R"({"kind":"kubeconfig","context":"nope","path":")" + kc.string() + R"("})");
  auto r = build_client(missing, bad.sink());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(),
            "Failed at kubeconfig auth / exec credential plugin. For EKS contexts the AWS CLI must "
            "be discoverable, or use AWS EKS mode instead. Underlying error: context \"nope\" not "
            "found in kubeconfig");
  EXPECT_TRUE(bad.has("error|auth|" + r.error()));
  auto no_file =
      build_client(spec_of(R"({"kind":"kubeconfig","path":"/nonexistent/kc"})"), bad.sink());
  ASSERT_FALSE(no_file);
  EXPECT_EQ(no_file.error(),
            "Failed to read kubeconfig /nonexistent/kc: No such file or directory");
}

TEST_F(BuildClient, ExecPluginFailuresAndTimeOutsGetTheirSentences) {
  KubeFixture fx(fixture_state());
  auto fail = fx.script("fail-plugin", "echo 'Unable to locate credentials' >&2; exit 1");
  auto hang = fx.script("hang-plugin", "exec sleep 30");
  auto kc = fx.write_kubeconfig(
      "- name: f\n  user:\n    exec:\n      apiVersion: client.authentication.k8s.io/v1beta1\n"
      "      command: " +
          fail.string() +
          "\n- name: h\n  user:\n    exec:\n"
          "      apiVersion: client.authentication.k8s.io/v1beta1\n      command: " +
          hang.string() + "\n",
      {{"f", "f"}, {"h", "h"}});
  BuildLimits limits{500ms, 1000ms};
  Lines lines;
  auto r = build_client(
      spec_of(R"({"kind":"kubeconfig","context":"f","path":")" + kc.string() + R"("})"),
      lines.sink(), limits);
  ASSERT_FALSE(r);
  EXPECT_TRUE(
      r.error().starts_with("Credential plugin failed while building the client. See the "
                            "`exec` preflight lines above for the plugin's own error "
                            "output. Underlying error: auth exec: exec plugin `"))
      << r.error();
  EXPECT_NE(lines.all().find("info|exec|Hint: the AWS CLI found no credentials"),
            std::string::npos);

  auto t = build_client(
      spec_of(R"({"kind":"kubeconfig","context":"h","path":")" + kc.string() + R"("})"),
      lines.sink(), limits);
  ASSERT_FALSE(t);
  EXPECT_TRUE(t.error().starts_with("Timed out after 1s while building the Kubernetes client."))
      << t.error();
}

TEST_F(BuildClient, EksTrustsOnlyTheClusterCaAndSendsTheMintedToken) {
  KubeFixture fx(fixture_state(), {}, {"--accept-eks"});
  auto eks = [&](const std::string& endpoint, const std::string& ca) {
    return spec_of(Json{{"kind", "eks"},
                        {"endpoint", endpoint},
                        {"caData", ca},
                        {"region", "eu-west-1"},
                        {"clusterName", "demo"},
                        {"accessKeyId", "AKIAIOSFODNN7EXAMPLE"},
                        {"secretAccessKey", "secret"},
                        {"sessionToken", ""}}
                       .dump());
  };
  Lines lines;
  auto client = build_client(eks(fx.server(), b64(fx.ca_pem())), lines.sink());
  ASSERT_TRUE(client) << client.error() << lines.all();
  auto v = client->get_json("/api/v1/nodes/node-a");
  ASSERT_TRUE(v) << v.error().message;
  EXPECT_EQ(fx.control("requests").back()[0], "eks-user");
  EXPECT_TRUE(lines.has("info|creds|Using access key AKIAIOSF\u2026 (session token: absent)"));
  EXPECT_TRUE(lines.has("info|ca|CA bundle OK (1 certificate(s))"));
  EXPECT_NE(lines.all().find("info|token|Token minted (prefix=k8s-aws-v1.a, length="),
            std::string::npos);
  EXPECT_EQ(lines.all().find("secret"), std::string::npos);

  // A CA of another cluster is not trusted, even though the system store is not involved.
  KubeFixture other(fixture_state());
  auto wrong = build_client(eks(fx.server(), b64(other.ca_pem())), lines.sink());
  ASSERT_TRUE(wrong);
  auto refused = wrong->get_json("/version");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, kube::ErrorKind::transport);

  Lines bad;
  auto r = build_client(eks("not a url", b64(fx.ca_pem())), bad.sink());
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("Invalid EKS endpoint 'not a url': ")) << r.error();
  EXPECT_TRUE(
      bad.has("info|token|Minting EKS bearer token (STS GetCallerIdentity presign, "
              "region=eu-west-1, cluster=demo)..."));
}

// ---- Cache -------------------------------------------------------------------------------------

Client offline_client() {
  kube::ClientConfig c;
  c.server = "https://127.0.0.1:1";
  return *kube::Client::create(c, 1s);
}

TEST(ClientCache, OneBuildPerKeyAndWaitersShareIt) {
  ClientRegistry cache;
  std::atomic<int> builds{0};
  std::latch release(1);
  cache.set_builder(
      [&](const ConnectionSpec&, const ConnLogSink&) -> std::expected<Client, std::string> {
        ++builds;
        release.wait();
        return offline_client();
      });
  auto spec = spec_of(R"({"kind":"kubeconfig","context":"a"})");
  Lines second;
  std::optional<std::expected<Client, std::string>> r1, r2;
  std::jthread t1([&] { r1 = acquire_client(cache, spec, nullptr); });
  while (builds == 0) {
    std::this_thread::sleep_for(5ms);
  }
  std::jthread t2([&] { r2 = acquire_client(cache, spec, second.sink()); });
  // A different key builds in parallel, not behind the first.
  auto other = spec_of(R"({"kind":"kubeconfig","context":"b"})");
  std::jthread t3([&] { (void)acquire_client(cache, other, nullptr); });
  while (builds < 2) {
    std::this_thread::sleep_for(5ms);
  }
  release.count_down();
  t1.join();
  t2.join();
  t3.join();
  EXPECT_EQ(builds, 2);
  ASSERT_TRUE(*r1);
  ASSERT_TRUE(*r2);
  EXPECT_EQ((*r1)->identity(), (*r2)->identity());
  EXPECT_TRUE(second.has(
      "info|client|Reusing existing connection to kubeconfig context 'a' (established 0s ago)"));
  EXPECT_TRUE(cache.remove(spec.cache_key()));
  EXPECT_FALSE(cache.remove(spec.cache_key()));
  EXPECT_FALSE(cache.has_builder(spec.cache_key()));
}

TEST(ClientCache, WaitersBehindAFailedBuildGetItsErrorInsteadOfBuildingAgain) {
  ClientRegistry cache;
  std::atomic<int> builds{0};
  std::latch release(1);
  cache.set_builder(
      [&](const ConnectionSpec&, const ConnLogSink&) -> std::expected<Client, std::string> {
        ++builds;
        release.wait();
        return std::unexpected(
            std::string("Timed out after 90s while building the Kubernetes client."));
      });
  auto spec = spec_of(R"({"kind":"kubeconfig","context":"slow"})");
  std::vector<std::optional<std::expected<Client, std::string>>> results(4);
  std::vector<std::jthread> threads;
  threads.emplace_back([&] { results[0] = acquire_client(cache, spec, nullptr); });
  while (builds == 0) {
    std::this_thread::sleep_for(5ms);
  }
  for (int i = 1; i < 4; ++i) {
    threads.emplace_back([&, i] { results[i] = acquire_client(cache, spec, nullptr); });
  }
  // Released once all four callers hold the key's builder lock (the map, four callers, this
  // look), so none of them arrives after the build has failed.
  while (cache.builder_for(spec.cache_key()).use_count() < 6) {
    std::this_thread::sleep_for(5ms);
  }
  release.count_down();
  threads.clear();
  EXPECT_EQ(builds, 1);
  for (const auto& r : results) {
    ASSERT_FALSE(*r);
    EXPECT_EQ(r->error(), "Timed out after 90s while building the Kubernetes client.");
  }
  // A caller arriving after the failure builds again.
  (void)acquire_client(cache, spec, nullptr);
  EXPECT_EQ(builds, 2);
}

TEST(ClientCache, MaximumAgesDependOnTheOperationAndTheKind) {
  ClientRegistry cache;
  auto now = std::chrono::steady_clock::now();
  cache.set_clock([&] { return now; });
  int builds = 0;
  bool fail_next = false;
  cache.set_builder(
      [&](const ConnectionSpec&, const ConnLogSink&) -> std::expected<Client, std::string> {
        ++builds;
        if (fail_next) {
          return std::unexpected(std::string("no"));
        }
        return offline_client();
      });
  auto eks = spec_of(R"({"kind":"eks","endpoint":"https://e","caData":"x","region":"r",
                         "clusterName":"c","accessKeyId":"a","secretAccessKey":"s"})");
  ASSERT_TRUE(acquire_client(cache, eks, nullptr));
  now += 200s;
  Lines lines;
  ASSERT_TRUE(acquire_client(cache, eks, lines.sink()));
  EXPECT_EQ(builds, 1);
  EXPECT_TRUE(
      lines.has("info|client|Reusing existing connection to EKS cluster 'c' (r) "
                "(established 200s ago)"));
  // A failed streaming rebuild keeps the stale entry, which interactive callers still take.
  fail_next = true;
  ASSERT_FALSE(acquire_streaming_client(cache, eks, lines.sink()));
  EXPECT_TRUE(
      lines.has("info|client|Cached connection to EKS cluster 'c' (r) is stale - "
                "rebuilding so credentials stay fresh"));
  ASSERT_TRUE(acquire_client(cache, eks, nullptr));
  EXPECT_EQ(builds, 2);
  fail_next = false;
  ASSERT_TRUE(acquire_streaming_client(cache, eks, nullptr));
  EXPECT_EQ(builds, 3);
  ASSERT_TRUE(acquire_client(cache, eks, nullptr));
  EXPECT_EQ(builds, 3);

  auto kube = spec_of(R"({"kind":"kubeconfig"})");
  ASSERT_TRUE(acquire_client(cache, kube, nullptr));
  now += 1800s;  // an age equal to the limit is stale
  ASSERT_TRUE(acquire_client(cache, kube, nullptr));
  EXPECT_EQ(builds, 5);
  invalidate_client(cache, kube);
  ASSERT_TRUE(acquire_client(cache, kube, nullptr));
  EXPECT_EQ(builds, 6);
}

}  // namespace
}  // namespace nebrix::k8s_client
