// The allow-lists of the page's web calls and of the opener, and the AWS endpoint overrides.
#include <cstdlib>
#include <map>

#include <gtest/gtest.h>

#include "peers/http_fixture.hpp"
#include "platform/shell/http_policy.hpp"
#include "platform/shell/plugins.hpp"

namespace nebrix::shell::http_policy {
namespace {

TEST(HttpAllowList, HttpsToDottedHostsAndPlainHttpToTheLocalHostOnly) {
  struct Case {
    const char* url;
    bool ok;
  };
  for (const auto& c : {
           Case{"https://sts.amazonaws.com/", true},
           Case{"https://api.ipify.org?format=json", true},
           Case{"https://10.0.0.1:8443/x", true},
           Case{"HTTPS://Example.COM/", true},
           Case{"http://localhost:5173/x", true},
           Case{"http://127.0.0.1:9000/", true},
           Case{"http://127.0.0.1/", true},
           Case{"https://intranet/", false},
           Case{"https://.example/", false},
           Case{"http://example.com/", false},
           Case{"http://169.254.169.254/latest/meta-data", false},
           Case{"http://localhost.evil.example/", false},
           Case{"http://127.0.0.2/", false},
           Case{"https://user:pw@example.com/", false},
           Case{"ftp://example.com/", false},
           Case{"file:///etc/passwd", false},
           Case{"not a url", false},
       }) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(check_url(c.url).has_value(), c.ok);
  }
  // The message repeats the address without its query, so "secret=1" doesn't reach whoever reads
  // or logs the error.
  EXPECT_EQ(check_url("http://example.com/a?secret=1").error(),
            "The URL http://example.com/a is not allowed: only HTTPS addresses and plain HTTP to "
            "the local host");
}

TEST(AwsEndpoints, ServiceVariablesFollowTheHostsService) {
  // The variable can't be built by upper-casing the first label: "api.pricing" gives PRICING,
  // "access-analyzer" loses its hyphen and "route53" gains an underscore. The China suffix
  // "amazonaws.com.cn" counts as AWS too.
  for (const auto& [host, variable] : {
           std::pair{"sts.amazonaws.com", "AWS_ENDPOINT_URL_STS"},
           std::pair{"ec2.eu-west-1.amazonaws.com", "AWS_ENDPOINT_URL_EC2"},
           std::pair{"access-analyzer.us-east-1.amazonaws.com", "AWS_ENDPOINT_URL_ACCESSANALYZER"},
           std::pair{"route53.amazonaws.com", "AWS_ENDPOINT_URL_ROUTE_53"},
           std::pair{"api.pricing.us-east-1.amazonaws.com", "AWS_ENDPOINT_URL_PRICING"},
           std::pair{"iam.amazonaws.com", "AWS_ENDPOINT_URL_IAM"},
           std::pair{"ec2.cn-north-1.amazonaws.com.cn", "AWS_ENDPOINT_URL_EC2"},
       }) {
    SCOPED_TRACE(host);
    EXPECT_EQ(aws_service_variable(host), variable);
  }
  // The bare domain names no service, and in the last entry the AWS name is only a prefix of
  // another domain.
  for (const char* other : {"example.com", "amazonaws.com", "amazonaws.com.evil.example"}) {
    SCOPED_TRACE(other);
    EXPECT_EQ(aws_service_variable(other), std::nullopt);
  }
}

TEST(AwsEndpoints, OverridesRedirectTheRequestAndKeepTheSignedHost) {
  const std::map<std::string, std::string> vars = {
      {"AWS_ENDPOINT_URL", "http://127.0.0.1:5000"},
      {"AWS_ENDPOINT_URL_EC2", "http://127.0.0.1:6000/base/"},
  };
  // Passing the lookup in as a function lets the test choose the variables without touching the
  // process environment.
  auto env = [&](const std::string& name) -> std::optional<std::string> {
    auto it = vars.find(name);
    return it == vars.end() ? std::nullopt : std::optional(it->second);
  };
  // No STS variable is in the map, so the general one applies. Scheme, host and port are replaced,
  // path and query stay, and the original host is handed back for the Host header.
  auto sts = route("https://sts.amazonaws.com/?Action=GetCallerIdentity&Version=2011-06-15", env);
  EXPECT_EQ(sts.url, "http://127.0.0.1:5000/?Action=GetCallerIdentity&Version=2011-06-15");
  EXPECT_EQ(sts.host_header, "sts.amazonaws.com");
  // The service variable wins over the general one. Its base path is kept and the slashes are
  // merged: "/base/" and "/path" give "/base/path".
  auto ec2 = route("https://ec2.us-east-1.amazonaws.com/path", env);
  EXPECT_EQ(ec2.url, "http://127.0.0.1:6000/base/path");
  EXPECT_EQ(ec2.host_header, "ec2.us-east-1.amazonaws.com");
  // The general override is set here as well, but this host isn't an AWS one, so the address stays
  // as it was and no Host header is forced.
  auto other = route("https://api.ipify.org/?format=json", env);
  EXPECT_EQ(other.url, "https://api.ipify.org/?format=json");
  EXPECT_EQ(other.host_header, std::nullopt);
  auto none = route("https://sts.amazonaws.com/", [](const std::string&) { return std::nullopt; });
  EXPECT_EQ(none.url, "https://sts.amazonaws.com/");
  EXPECT_EQ(none.host_header, std::nullopt);
}

}  // namespace
}  // namespace nebrix::shell::http_policy

namespace nebrix::shell::plugins {
namespace {

TEST(HttpPlugin, FetchesThroughTheOverrideKeepingTheSignedHostAndRefusesOthers) {
  test_peers::HttpFixture server;
  server.route("*", {.body = "<ok/>", .content_type = "text/xml"});
  ::setenv("AWS_ENDPOINT_URL_STS", server.url("").c_str(), 1);
  Registry registry;
  register_http(registry, Environment{});

  // Headers travel as an array of name and value pairs, not as an object.
  const Json config = {
      {"clientConfig",
       {{"method", "POST"},
        {"url", "https://sts.amazonaws.com/?Action=GetCallerIdentity"},
        {"headers", Json::array({Json::array({"x-amz-date", "20261218T000000Z"})})},
        {"data", "Version=2011-06-15"}}}};
  // A fetch takes three calls: this one checks the address and returns an id, fetch_send yields
  // the status, and fetch_read_body hands over the bytes. The same id ties them together.
  auto rid = registry.invoke("http", "fetch", config);
  ASSERT_TRUE(rid) << rid.error();
  auto head = registry.invoke("http", "fetch_send", {{"rid", std::get<Json>(*rid)}});
  ASSERT_TRUE(head) << head.error();
  EXPECT_EQ(std::get<Json>(*head)["status"], 200);
  auto body = registry.invoke("http", "fetch_read_body", {{"rid", std::get<Json>(*rid)}});
  ASSERT_TRUE(body);
  // This reference points into the reply held by "body", which must stay alive while the bytes are
  // read.
  const auto& bytes = std::get<Bytes>(*body).data;
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "<ok/>");
  // Read once: the request is gone afterwards.
  EXPECT_FALSE(registry.invoke("http", "fetch_read_body", {{"rid", std::get<Json>(*rid)}}));

  auto seen = server.requests();
  // All the calls above add up to a single request on the wire.
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "POST");
  EXPECT_EQ(seen[0].target, "/?Action=GetCallerIdentity");
  // AWS signatures cover the Host header, so the local server must see the AWS name and not its
  // own address.
  EXPECT_EQ(seen[0].header("host"), "sts.amazonaws.com");
  EXPECT_EQ(seen[0].header("x-amz-date"), "20261218T000000Z");
  EXPECT_EQ(seen[0].body, "Version=2011-06-15");
  ::unsetenv("AWS_ENDPOINT_URL_STS");

  // The address is refused at the first call already, so no id is handed out for it.
  auto refused =
      registry.invoke("http", "fetch", {{"clientConfig", {{"url", "http://example.com/"}}}});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(),
            "The URL http://example.com/ is not allowed: only HTTPS addresses and plain HTTP to "
            "the local host");
  // An id that was never issued is an error, not a crash.
  EXPECT_FALSE(registry.invoke("http", "fetch_send", {{"rid", 999}}));
}

}  // namespace
}  // namespace nebrix::shell::plugins
