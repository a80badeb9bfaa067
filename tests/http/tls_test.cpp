#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>

#include <gtest/gtest.h>
#include <unistd.h>

#include "peers/http_fixture.hpp"
#include "peers/test_pki.hpp"
#include "platform/http/client.hpp"

namespace http = nebrix::http;
using nebrix::test_peers::HttpFixture;
using nebrix::test_peers::make_test_pki;
using nebrix::test_peers::Route;
using nebrix::test_peers::TestPki;
using nebrix::test_peers::TlsServerOptions;
using namespace std::chrono_literals;

namespace {

http::Request get(std::string url) {
  http::Request r;
  r.url = std::move(url);
  r.total_timeout = 20s;
  return r;
}

// A temporary file removed with the object.
class TempFile {
 public:
  explicit TempFile(const std::string& text) {
    char tmpl[] = "/tmp/nebrix-http-XXXXXX";
    int fd = ::mkstemp(tmpl);
    path_ = tmpl;
    ::close(fd);
    std::ofstream(path_) << text;
  }
  ~TempFile() { std::remove(path_.c_str()); }
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

}  // namespace

TEST(HttpTls, ServerIsVerifiedAgainstTheGivenCaOnly) {
  TestPki pki = make_test_pki();
  HttpFixture server(
      TlsServerOptions{.cert_pem = pki.server_cert_pem, .key_pem = pki.server_key_pem});
  server.route("*", Route{.body = "secure"});

  http::Request with_ca = get(server.url("/"));
  with_ca.tls.ca_pem = pki.ca_pem;
  auto ok = http::perform(with_ca);
  ASSERT_TRUE(ok.has_value()) << http::to_string(ok.error());
  EXPECT_EQ(ok->body, "secure");

  TempFile ca_file(pki.ca_pem);
  http::Request with_file = get(server.url("/"));
  with_file.tls.ca_file = ca_file.path();
  auto from_file = http::perform(with_file);
  ASSERT_TRUE(from_file.has_value()) << http::to_string(from_file.error());

  // The system store does not know the test CA, and another CA does not vouch for this server.
  http::Request system_store = get(server.url("/"));
  http::Request other_ca = get(server.url("/"));
  other_ca.tls.ca_pem = make_test_pki().ca_pem;
  for (const auto* req : {&system_store, &other_ca}) {
    auto r = http::perform(*req);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind, http::ErrorKind::send);
    EXPECT_TRUE(r.error().connecting) << http::to_string(r.error());
  }

  http::Request insecure = get(server.url("/"));
  insecure.tls.insecure_skip_verify = true;
  auto skipped = http::perform(insecure);
  ASSERT_TRUE(skipped.has_value()) << http::to_string(skipped.error());

  // Neither the unverified connection nor its TLS session may serve a verified request.
  auto after_insecure = http::perform(system_store);
  ASSERT_FALSE(after_insecure.has_value());
  EXPECT_TRUE(after_insecure.error().connecting);
}

TEST(HttpTls, ServerNameOverrideVerifiesThatName) {
  TestPki pki = make_test_pki({.server_names = {"api.cluster.test"}});
  HttpFixture server(
      TlsServerOptions{.cert_pem = pki.server_cert_pem, .key_pem = pki.server_key_pem});
  server.route("*", Route{.body = "named"});

  http::Request by_ip = get(server.url("/v1?x=1"));
  by_ip.tls.ca_pem = pki.ca_pem;
  auto mismatch = http::perform(by_ip);
  ASSERT_FALSE(mismatch.has_value());
  EXPECT_TRUE(mismatch.error().connecting);

  http::Request named = by_ip;
  named.tls.server_name = "api.cluster.test";
  auto ok = http::perform(named);
  ASSERT_TRUE(ok.has_value()) << http::to_string(ok.error());
  EXPECT_EQ(ok->body, "named");
  EXPECT_EQ(server.requests().back().target, "/v1?x=1");

  http::Request bad_name = by_ip;
  bad_name.tls.server_name = "evil.test/path";
  auto refused = http::perform(bad_name);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind, http::ErrorKind::build);
}

TEST(HttpTls, ClientCertificateFromPemData) {
  TestPki pki = make_test_pki({.client_cn = "alice", .client_orgs = {"system:masters"}});
  HttpFixture server(TlsServerOptions{.cert_pem = pki.server_cert_pem,
                                      .key_pem = pki.server_key_pem,
                                      .client_ca_pem = pki.ca_pem,
                                      .require_client_cert = true});
  server.route("*", Route{.body = "hello alice"});

  // A broken key first: a connection made with the good pair could otherwise be reused.
  http::Request broken = get(server.url("/api"));
  broken.tls.ca_pem = pki.ca_pem;
  broken.tls.client_cert_pem = pki.client_cert_pem;
  broken.tls.client_key_pem = "-----BEGIN PRIVATE KEY-----\nnot a key\n-----END PRIVATE KEY-----\n";
  auto bad = http::perform(broken);
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().kind, http::ErrorKind::build) << http::to_string(bad.error());
  http::Request req = get(server.url("/api"));
  req.tls.ca_pem = pki.ca_pem;
  req.tls.client_cert_pem = pki.client_cert_pem;
  req.tls.client_key_pem = pki.client_key_pem;
  auto ok = http::perform(req);
  ASSERT_TRUE(ok.has_value()) << http::to_string(ok.error());
  EXPECT_EQ(ok->body, "hello alice");
  EXPECT_EQ(server.requests().back().client_cn, "alice");

  http::Request without = get(server.url("/api"));
  without.tls.ca_pem = pki.ca_pem;
  EXPECT_FALSE(http::perform(without).has_value());
}

TEST(HttpTls, StreamsOverTlsAndStops) {
  TestPki pki = make_test_pki();
  HttpFixture server(
      TlsServerOptions{.cert_pem = pki.server_cert_pem, .key_pem = pki.server_key_pem});
  server.route("/watch", Route{.body = std::string(50000, 'w'), .stall_after = 100});
  std::stop_source stop;
  std::size_t seen = 0;
  http::Request req = get(server.url("/watch"));
  req.total_timeout = 0ms;
  req.tls.ca_pem = pki.ca_pem;
  auto r = http::perform_stream(req,
                                {.on_head = nullptr,
                                 .on_chunk =
                                     [&](std::string_view piece) {
                                       seen += piece.size();
                                       if (seen >= 100) {
                                         stop.request_stop();
                                       }
                                       return true;
                                     }},
                                stop.get_token());
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().cancelled);
  EXPECT_EQ(seen, 100u);
}

TEST(HttpTls, HandshakeThatNeverFinishesTimesOutWhileConnecting) {
  HttpFixture plain;  // reads the TLS hello as the start of a request and waits for more
  http::Request req = get("https://127.0.0.1:" + std::to_string(plain.port()) + "/");
  req.total_timeout = 300ms;
  auto r = http::perform(req);
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().timed_out);
  EXPECT_TRUE(r.error().connecting) << http::to_string(r.error());
  EXPECT_EQ(r.error().kind, http::ErrorKind::send);
}
