/*
 * Computes AWS Signature Version 4 for requests signed by header and for presigned URLs. `sign`
 * and `presign_detailed` first bring the request into its final shape, then hand it to `compute`,
 * which builds the canonical request, hashes it into the string to sign and signs that with a key
 * derived from the secret, date, region and service. Whatever is to be covered by the signature
 * must therefore be on the request before `compute` runs, and the signature itself is added last.
 * The date and scope must be the same in every step.
 */
#include "platform/aws/sigv4.hpp"

#include <algorithm>
#include <array>
#include <ctime>
#include <map>
#include <string_view>

#include "platform/aws/detail/crypto.hpp"

namespace nebrix::aws::sigv4 {

namespace {

using detail::as_view;
using detail::hmac_sha256;

bool unreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_' || c == '.' || c == '~';
}

std::string lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

// Trims and collapses runs of white space to one blank, as the canonical header value wants.
std::string trim_all(std::string_view v) {
  std::string out;
  bool pending = false;
  for (unsigned char c : v) {
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f') {
      // A blank is only remembered here and written before the next visible byte. Leading blanks
      // are not remembered and trailing ones are never written, so "  a   b " gives "a b".
      pending = !out.empty();
      continue;
    }
    if (pending) {
      out.push_back(' ');
      pending = false;
    }
    out.push_back(static_cast<char>(c));
  }
  return out;
}

// Expects a lower-case name, since the comparison is exact. `compute` leaves these headers out of
// both the canonical headers and the signed list.
bool never_signed(std::string_view lname) {
  static constexpr std::array<std::string_view, 12> skip = {"authorization",
                                                            "connection",
                                                            "expect",
                                                            "keep-alive",
                                                            "proxy-authenticate",
                                                            "proxy-authorization",
                                                            "te",
                                                            "trailer",
                                                            "transfer-encoding",
                                                            "upgrade",
                                                            "user-agent",
                                                            "x-amzn-trace-id"};
  return std::find(skip.begin(), skip.end(), lname) != skip.end();
}

// RFC 3986 dot-segment removal; AWS also wants empty segments dropped.
std::string normalize_path(std::string_view path) {
  if (path.empty()) {
    return "/";
  }
  std::vector<std::string_view> out;
  std::size_t start = 0;
  // The bound includes `path.size()` so that the part after the last slash is visited too.
  // "/a/./b//../c/" keeps a, drops ".", adds b, skips the empty segment, removes b for "..", adds
  // c and ends as "/a/c/".
  while (start <= path.size()) {
    auto end = path.find('/', start);
    if (end == std::string_view::npos) {
      end = path.size();
    }
    auto seg = path.substr(start, end - start);
    if (seg == "..") {
      // A ".." at the root has nothing to remove and is ignored.
      if (!out.empty()) {
        out.pop_back();
      }
    } else if (!seg.empty() && seg != ".") {
      out.push_back(seg);
    }
    start = end + 1;
  }
  std::string result = path.front() == '/' ? "/" : "";
  for (std::size_t i = 0; i < out.size(); ++i) {
    if (i > 0) {
      result += '/';
    }
    result += out[i];
  }
  // The trailing slash is restored only when a segment remains; otherwise "/" would turn into
  // "//".
  if (path.back() == '/' && !out.empty()) {
    result += '/';
  }
  return result;
}

std::string canonical_query(const Pairs& query) {
  std::vector<std::pair<std::string, std::string>> enc;
  enc.reserve(query.size());
  for (const auto& [k, v] : query) {
    enc.emplace_back(uri_encode(k), uri_encode(v));
  }
  // Sorting follows encoding because the canonical order is that of the encoded bytes: '{' sorts
  // after 'A' when raw, but before it as "%7B". Pairs with equal names are ordered by value.
  std::sort(enc.begin(), enc.end());
  std::string out;
  for (const auto& [k, v] : enc) {
    if (!out.empty()) {
      out += '&';
    }
    out += k;
    out += '=';
    out += v;
  }
  return out;
}

std::string signing_key_signature(const Credentials& credentials, const Scope& scope,
                                  std::string_view date, std::string_view string_to_sign) {
  // Each digest is the binary key of the next HMAC, and only the last one is turned into hex. The
  // order date, region, service, terminator is fixed by the scheme, and `date` must be the eight
  // digits that also appear in the credential scope.
  auto k_date = hmac_sha256("AWS4" + credentials.secret_access_key, date);
  auto k_region = hmac_sha256(as_view(k_date), scope.region);
  auto k_service = hmac_sha256(as_view(k_region), scope.service);
  auto k_signing = hmac_sha256(as_view(k_service), "aws4_request");
  return detail::hex(hmac_sha256(as_view(k_signing), string_to_sign));
}

// Gives for example "20261218/us-east-1/ec2/aws4_request". The same text goes into the string to
// sign and into the credential shown to the service, so both must come from here.
std::string credential_scope(const Scope& scope, std::string_view date) {
  return std::string(date) + "/" + scope.region + "/" + scope.service + "/aws4_request";
}

}  // namespace

std::string uri_encode(std::string_view raw, bool keep_slash) {
  static constexpr char digits[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(raw.size());
  // Works on bytes, so a UTF-8 'é' becomes "%C3%A9".
  for (unsigned char c : raw) {
    if (unreserved(c) || (keep_slash && c == '/')) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(digits[c >> 4]);
      out.push_back(digits[c & 0xf]);
    }
  }
  return out;
}

// Keeps the given order, unlike `canonical_query`, which sorts.
std::string encode_query(const Pairs& query) {
  std::string out;
  for (const auto& [k, v] : query) {
    if (!out.empty()) {
      out += '&';
    }
    out += uri_encode(k);
    out += '=';
    out += uri_encode(v);
  }
  return out;
}

std::string amz_date(std::chrono::system_clock::time_point t) {
  std::time_t secs = std::chrono::system_clock::to_time_t(t);
  std::tm tm{};
  // The time must be UTC, as the trailing 'Z' says. For a four-digit year the text has 16
  // characters plus the terminator, which fits the buffer, and its first eight are the date that
  // the signing code cuts out.
  gmtime_r(&secs, &tm);
  char buf[20];
  std::strftime(buf, sizeof buf, "%Y%m%dT%H%M%SZ", &tm);
  return buf;
}

Signature compute(const HttpRequest& request, const Credentials& credentials, const Scope& scope,
                  std::string_view date_time, std::string_view payload_hash, bool s3) {
  // Canonical headers: lower-case names, sorted; repeated names joined with ','.
  std::map<std::string, std::string> headers;
  for (const auto& [name, value] : request.headers) {
    auto lname = lower(name);
    if (never_signed(lname)) {
      continue;
    }
    // The map provides the sorting. Headers "X-A: 1" and "x-a: 2" meet under "x-a" and become
    // "1,2" in request order.
    auto [it, fresh] = headers.emplace(lname, trim_all(value));
    if (!fresh) {
      it->second += ',';
      it->second += trim_all(value);
    }
  }
  // The host is part of the signature even when the request carries no such header of its own.
  if (!headers.contains("host")) {
    headers.emplace("host", request.host_header());
  }
  std::string canonical_headers;
  std::string signed_headers;
  for (const auto& [name, value] : headers) {
    canonical_headers += name;
    canonical_headers += ':';
    canonical_headers += value;
    canonical_headers += '\n';
    if (!signed_headers.empty()) {
      signed_headers += ';';
    }
    signed_headers += name;
  }

  // A wire path "/a%20b" stays as it is for S3 and becomes "/a%2520b" for other services.
  std::string uri = s3 ? (request.path.empty() ? "/" : request.path)
                       : uri_encode(normalize_path(request.path), true);
  // Other services sign the wire path encoded a second time; S3 signs it as sent.
  Signature out;
  // `canonical_headers` already ends with a line break, so the one added after it produces the
  // blank line the format requires.
  out.canonical_request = request.method + "\n" + uri + "\n" + canonical_query(request.query) +
                          "\n" + canonical_headers + "\n" + signed_headers + "\n" +
                          std::string(payload_hash);
  std::string date(date_time.substr(0, 8));
  out.string_to_sign = "AWS4-HMAC-SHA256\n" + std::string(date_time) + "\n" +
                       credential_scope(scope, date) + "\n" +
                       detail::sha256_hex(out.canonical_request);
  out.signed_headers = std::move(signed_headers);
  out.signature = signing_key_signature(credentials, scope, date, out.string_to_sign);
  return out;
}

Signature sign(HttpRequest& request, const Credentials& credentials, const Scope& scope,
               std::chrono::system_clock::time_point now, const Options& options) {
  auto date_time = amz_date(now);
  request.remove_header("authorization");
  request.set_header("X-Amz-Date", date_time);
  // An earlier token is removed even when the credentials have none, so signing again with other
  // credentials does not sign a stale one.
  request.remove_header("x-amz-security-token");
  if (const auto* token = credentials.token()) {
    request.set_header("X-Amz-Security-Token", *token);
  }
  std::string payload =
      options.payload_hash.empty() ? detail::sha256_hex(request.body) : options.payload_hash;
  if (options.s3) {
    // Set before `compute`, so the header is itself among the signed ones.
    request.set_header("X-Amz-Content-SHA256", payload);
  } else if (const auto* given = request.header("x-amz-content-sha256")) {
    // A hash header already on the request overrides the computed hash and the option, which keeps
    // the signed payload hash equal to the header sent.
    payload = *given;
  }
  auto sig = compute(request, credentials, scope, date_time, payload, options.s3);
  // Added after signing, since it contains the result. Changing a signed header, the query, the
  // path or the body afterwards invalidates the signature.
  request.set_header("Authorization", "AWS4-HMAC-SHA256 Credential=" + credentials.access_key_id +
                                          "/" + credential_scope(scope, date_time.substr(0, 8)) +
                                          ", SignedHeaders=" + sig.signed_headers +
                                          ", Signature=" + sig.signature);
  return sig;
}

// Takes the request by value, so the caller's copy keeps its headers and query.
Presigned presign_detailed(HttpRequest request, const Credentials& credentials, const Scope& scope,
                           std::chrono::system_clock::time_point now, std::chrono::seconds expires,
                           const Options& options) {
  auto date_time = amz_date(now);
  request.remove_header("authorization");
  request.remove_header("x-amz-date");
  request.remove_header("x-amz-security-token");
  // Drops parameters of an earlier presigning, which would otherwise appear twice. The match is
  // case-sensitive.
  std::erase_if(request.query, [](const auto& kv) { return kv.first.starts_with("X-Amz-"); });
  // This first pass serves only to get the header names; its signature is discarded, so the empty
  // payload hash does not matter. The names are needed now because X-Amz-SignedHeaders is part of
  // the query that the second pass signs.
  auto signed_headers =
      compute(request, credentials, scope, date_time, "", options.s3).signed_headers;
  request.query.emplace_back("X-Amz-Algorithm", "AWS4-HMAC-SHA256");
  request.query.emplace_back(
      "X-Amz-Credential",
      credentials.access_key_id + "/" + credential_scope(scope, date_time.substr(0, 8)));
  request.query.emplace_back("X-Amz-Date", date_time);
  request.query.emplace_back("X-Amz-Expires", std::to_string(expires.count()));
  request.query.emplace_back("X-Amz-SignedHeaders", signed_headers);
  if (const auto* token = credentials.token()) {
    request.query.emplace_back("X-Amz-Security-Token", *token);
  }
  // An explicit hash comes first; without one, S3 URLs leave the body unsigned and other services
  // sign the hash of the body held in `request`.
  std::string payload = !options.payload_hash.empty() ? options.payload_hash
                        : options.s3                  ? std::string(unsigned_payload)
                                                      : detail::sha256_hex(request.body);
  auto sig = compute(request, credentials, scope, date_time, payload, options.s3);
  // The signature cannot cover itself, so it is appended to the finished URL. The query already
  // has parameters by then, which is why '&' fits.
  auto url = request.url() + "&X-Amz-Signature=" + sig.signature;
  return {std::move(url), std::move(sig)};
}

}  // namespace nebrix::aws::sigv4
