#include "platform/aws/sigv4.hpp"

#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace nebrix::aws {
namespace {

using nlohmann::json;

json read_json(const std::string& path) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  return json::parse(ss.str());
}

std::chrono::system_clock::time_point parse_amz_date(const std::string& s) {
  std::tm tm{};
  sscanf(s.c_str(), "%4d%2d%2dT%2d%2d%2dZ", &tm.tm_year, &tm.tm_mon, &tm.tm_mday, &tm.tm_hour,
         &tm.tm_min, &tm.tm_sec);
  tm.tm_year -= 1900;
  tm.tm_mon -= 1;
  return std::chrono::system_clock::from_time_t(timegm(&tm));
}

struct Outcome {
  std::string canonical_request;
  json headers;     // header signing: what sign() added
  std::string url;  // presigning
};

// Signs one vector of the fixture with our signer, as botocore_sign.py does with botocore's.
Outcome sign_vector(const json& doc, const json& v) {
  Credentials creds;
  creds.access_key_id = doc["credentials"]["access_key_id"];
  creds.secret_access_key = doc["credentials"]["secret_access_key"];
  if (v["with_token"].get<bool>()) {
    creds.session_token = doc["credentials"]["session_token"].get<std::string>();
  }
  HttpRequest req;
  req.method = v["method"];
  req.scheme = v["scheme"];
  req.host = v["host"];
  if (!v["port"].is_null()) {
    req.port = v["port"].get<int>();
  }
  req.path = sigv4::encode_path(v["path"].get<std::string>());
  for (const auto& q : v["query"]) {
    req.query.emplace_back(q[0], q[1]);
  }
  for (const auto& h : v["headers"]) {
    req.headers.emplace_back(h[0], h[1]);
  }
  req.body = v["body"];
  sigv4::Scope scope{v["region"], v["service"]};
  sigv4::Options options{.s3 = v["s3"].get<bool>(), .payload_hash = {}};
  auto now = parse_amz_date(doc["time"]);
  Outcome out;
  if (v.contains("presign_expires")) {
    auto p = sigv4::presign_detailed(
        req, creds, scope, now, std::chrono::seconds(v["presign_expires"].get<int>()), options);
    out.url = p.url;
    out.canonical_request = p.signature.canonical_request;
  } else {
    HttpRequest signed_req = req;
    out.canonical_request = sigv4::sign(signed_req, creds, scope, now, options).canonical_request;
    out.headers = json::object();
    for (const char* name :
         {"X-Amz-Date", "X-Amz-Security-Token", "X-Amz-Content-SHA256", "Authorization"}) {
      if (const auto* value = signed_req.header(name)) {
        out.headers[name] = *value;
      }
    }
  }
  return out;
}

void expect_agrees(const json& v, const Outcome& ours, const json& theirs) {
  SCOPED_TRACE(v["name"].get<std::string>());
  EXPECT_EQ(ours.canonical_request, theirs["canonical_request"].get<std::string>());
  if (theirs.contains("url")) {
    EXPECT_EQ(ours.url, theirs["url"].get<std::string>());
  } else {
    EXPECT_EQ(ours.headers, theirs["headers"]);
  }
}

TEST(Sigv4, AgreesWithTheStoredBotocoreSignatures) {
  auto doc = read_json(NEBRIX_SIGV4_FIXTURES "/vectors.json");
  ASSERT_FALSE(doc["vectors"].empty());
  for (const auto& v : doc["vectors"]) {
    expect_agrees(v, sign_vector(doc, v), v["expected"]);
  }
}

TEST(Sigv4, AgreesWithBotocoreRunLive) {
  if (std::system("python3 -c 'import botocore' >/dev/null 2>&1") != 0) {
    GTEST_SKIP() << "python3 cannot import botocore";
  }
  std::string cmd =
      "python3 " NEBRIX_SIGV4_FIXTURES "/botocore_sign.py " NEBRIX_SIGV4_FIXTURES "/vectors.json";
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(cmd.c_str(), "r"), pclose);
  ASSERT_TRUE(pipe);
  std::string text;
  char buf[4096];
  while (auto n = fread(buf, 1, sizeof buf, pipe.get())) {
    text.append(buf, n);
  }
  auto live = json::parse(text);
  auto doc = read_json(NEBRIX_SIGV4_FIXTURES "/vectors.json");
  for (const auto& v : doc["vectors"]) {
    ASSERT_TRUE(live.contains(v["name"])) << v["name"];
    expect_agrees(v, sign_vector(doc, v), live[v["name"].get<std::string>()]);
  }
}

TEST(Sigv4, EncodesEveryReservedByteSoNoTextAddsAParameterOrSegment) {
  for (const auto& [raw, want] :
       {std::pair{"a b", "a%20b"}, std::pair{"a+b", "a%2Bb"}, std::pair{"a&b=c", "a%26b%3Dc"},
        std::pair{"x/y", "x%2Fy"}, std::pair{"~-_.", "~-_."}, std::pair{"\xc3\xa9", "%C3%A9"},
        std::pair{"#?%", "%23%3F%25"}}) {
    SCOPED_TRACE(raw);
    EXPECT_EQ(sigv4::uri_encode(raw), want);
  }
  EXPECT_EQ(sigv4::encode_path("/a b/c+d"), "/a%20b/c%2Bd");
  EXPECT_EQ(sigv4::encode_query({{"Action", "X&Version=1"}, {"k", "v"}}),
            "Action=X%26Version%3D1&k=v");
}

TEST(Sigv4, ResigningReplacesTheEarlierDateTokenAndAuthorization) {
  Credentials creds{"AKID", "secret", std::string("tok")};
  HttpRequest req;
  req.host = "sts.us-east-1.amazonaws.com";
  auto t0 = std::chrono::system_clock::from_time_t(1'800'000'000);
  sigv4::sign(req, creds, {"us-east-1", "sts"}, t0);
  sigv4::sign(req, creds, {"us-east-1", "sts"}, t0 + std::chrono::seconds(5));
  int dates = 0, auths = 0, tokens = 0;
  for (const auto& [k, v] : req.headers) {
    dates += k == "X-Amz-Date";
    auths += k == "Authorization";
    tokens += k == "X-Amz-Security-Token";
  }
  EXPECT_EQ(dates, 1);
  EXPECT_EQ(auths, 1);
  EXPECT_EQ(tokens, 1);
  EXPECT_EQ(*req.header("x-amz-date"), sigv4::amz_date(t0 + std::chrono::seconds(5)));
  // An empty token is no token.
  HttpRequest plain;
  plain.host = "sts.us-east-1.amazonaws.com";
  sigv4::sign(plain, {"AKID", "secret", std::string()}, {"us-east-1", "sts"}, t0);
  EXPECT_EQ(plain.header("x-amz-security-token"), nullptr);
}

}  // namespace
}  // namespace nebrix::aws
