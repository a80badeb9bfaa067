#pragma once
// Signature Version 4: Authorization headers and presigned URLs.
//
// Nothing here logs. Keys, tokens, signing keys, signatures, canonical requests and Authorization
// values stay in the values returned to the caller.
#include <chrono>
#include <string>
#include <string_view>
#include <utility>

#include "platform/aws/credentials.hpp"
#include "platform/aws/transport.hpp"

namespace nebrix::aws::sigv4 {

inline constexpr std::string_view unsigned_payload = "UNSIGNED-PAYLOAD";

struct Scope {
  std::string region;
  std::string service;  // signing name: "ec2", "s3", "sts"...
};

struct Options {
  // S3 rules: the wire path is signed as it stands (no second encoding, no dot-segment removal)
  // and the payload hash travels in x-amz-content-sha256.
  bool s3 = false;
  // Overrides the payload hash (for example `unsigned_payload`); empty: SHA-256 of the body.
  std::string payload_hash;
};

// Percent-encodes every byte but A-Z a-z 0-9 - _ . ~ (and '/' when `keep_slash`), upper-case hex.
std::string uri_encode(std::string_view raw, bool keep_slash = false);
// A decoded path ("/my bucket/a+b.txt") in wire form; '/' stays.
inline std::string encode_path(std::string_view raw) { return uri_encode(raw, true); }
// The query in wire form, pairs in the order given.
std::string encode_query(const Pairs& query);

// "20261218T120000Z".
std::string amz_date(std::chrono::system_clock::time_point t);

struct Signature {
  std::string canonical_request;
  std::string string_to_sign;
  std::string signed_headers;
  std::string signature;
};

// The signature of `request` as it stands (headers included, Host derived). For tests and for
// the two forms below.
Signature compute(const HttpRequest& request, const Credentials& credentials, const Scope& scope,
                  std::string_view amz_date, std::string_view payload_hash, bool s3);

// Adds X-Amz-Date, X-Amz-Security-Token (with a token), X-Amz-Content-SHA256 (S3) and
// Authorization to `request`, replacing earlier ones. Answers what was signed.
Signature sign(HttpRequest& request, const Credentials& credentials, const Scope& scope,
               std::chrono::system_clock::time_point now, const Options& options = {});

// The presigned URL of `request`: its query, then X-Amz-Algorithm, -Credential, -Date, -Expires,
// -SignedHeaders, -Security-Token (with a token) and -Signature. Headers left on `request` (such
// as x-k8s-aws-id) are signed and must be sent by whoever uses the URL.
struct Presigned {
  std::string url;
  Signature signature;
};
Presigned presign_detailed(HttpRequest request, const Credentials& credentials, const Scope& scope,
                           std::chrono::system_clock::time_point now, std::chrono::seconds expires,
                           const Options& options = {});
inline std::string presign(HttpRequest request, const Credentials& credentials, const Scope& scope,
                           std::chrono::system_clock::time_point now, std::chrono::seconds expires,
                           const Options& options = {}) {
  return presign_detailed(std::move(request), credentials, scope, now, expires, options).url;
}

}  // namespace nebrix::aws::sigv4
