/*
 * Keeps a registry of named S3 connections and carries out bucket and object operations through
 * each connection's REST client. An operation builds a RestRequest, sends it, parses the XML
 * answer where it needs one, and turns an aws::Error into a short text for the caller. The
 * registry is guarded by the mutex in S3State, and lookups hand out shared pointers, so a request
 * runs without holding the lock. Composite operations reuse the simple ones: delete_folder feeds
 * delete_objects page by page, and move_object is a copy followed by a delete. Times are
 * normalised by rfc3339 before time_before compares them.
 */
#include "brookvault/s3_service.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>

#include <fmt/format.h>
#include <openssl/evp.h>
#include <pugixml.hpp>

#include "logging.hpp"
#include "platform/aws/xml.hpp"

namespace nebrix::s3_service {

namespace {

auto log() { return logging::logger("nebrix::s3_service"); }

constexpr std::string_view s3_ns = "http://s3.amazonaws.com/doc/2006-03-01/";

// Builds the error for an answer that arrived but could not be parsed. A status of 0 becomes 200,
// because short_wording takes 0 to mean that no answer came and would report a dispatch failure
// instead of a response error.
aws::Error unreadable(std::string_view operation, int status, std::string_view what) {
  aws::Error e;
  e.operation = std::string(operation);
  e.status = status == 0 ? 200 : status;
  e.description = "unreadable answer: " + std::string(what);
  return e;
}

// load_buffer parses a private copy of the body, so the returned document stays valid after the
// response is gone.
std::expected<pugi::xml_document, aws::Error> parse_xml(std::string_view operation,
                                                        const aws::HttpResponse& r) {
  pugi::xml_document doc;
  auto parsed = doc.load_buffer(r.body.data(), r.body.size());
  if (!parsed) {
    return std::unexpected(unreadable(operation, r.status, parsed.description()));
  }
  return doc;
}

// Accepts a number only if it fills the whole text: "12x" stops after 2 of 3 characters and yields
// nothing. Empty, non-numeric and out-of-range texts make stoll throw, which also ends as nothing,
// so a bad Size never fails a whole listing.
std::optional<std::int64_t> to_i64(const std::optional<std::string>& t) {
  if (!t) {
    return std::nullopt;
  }
  try {
    std::size_t used = 0;
    auto v = std::stoll(*t, &used);
    if (used != t->size()) {
      return std::nullopt;
    }
    return v;
  } catch (...) {
    return std::nullopt;
  }
}

// A missing element and a time that rfc3339 rejects both give nothing, so callers cannot tell the
// two apart.
std::optional<std::string> time_of(pugi::xml_node n, std::string_view path) {
  auto t = aws::xml::text(n, path);
  return t ? rfc3339(*t) : std::nullopt;
}

// S3 sends an ETag with its quotes as part of the value; this removes them at both ends and leaves
// inner ones alone. A text made only of quotes becomes empty.
std::string strip_quotes(std::string s) {
  while (!s.empty() && s.front() == '"') {
    s.erase(s.begin());
  }
  while (!s.empty() && s.back() == '"') {
    s.pop_back();
  }
  return s;
}

// With the key left out, the request addresses the bucket itself, as listings and multi-object
// deletes need.
aws::RestRequest on_bucket(std::string method, const std::string& bucket, std::string key = {}) {
  aws::RestRequest r;
  r.method = std::move(method);
  r.bucket = bucket;
  r.key = std::move(key);
  return r;
}

// Declared early because delete_objects calls it, while the body stands in the second anonymous
// namespace near the end.
std::string content_md5(std::string_view body);

}  // namespace

// An absent name and an empty one both mean "default", so the two forms reach the same registry
// entry.
std::string connection_name(const std::optional<std::string>& conn) {
  return conn && !conn->empty() ? *conn : std::string("default");
}

// The shared pointer is copied while the lock is held. A caller can therefore finish its request
// even if another thread removes or replaces the connection meanwhile.
std::expected<std::shared_ptr<S3Service>, std::string> service_of(
    S3State& state, const std::optional<std::string>& conn) {
  auto name = connection_name(conn);
  std::lock_guard lock(state.mu);
  auto it = state.items.find(name);
  if (it == state.items.end()) {
    return std::unexpected(std::string(not_connected));
  }
  return it->second;
}

// Replaces an existing connection of the same name. Callers that already hold the old service keep
// using it until they let go. The name is used as given, so pass it through connection_name first
// if it may be empty.
void insert(S3State& state, const std::string& name, std::shared_ptr<S3Service> service) {
  std::lock_guard lock(state.mu);
  state.items.insert_or_assign(name, std::move(service));
}

// Returns false when no connection had that name, so removing twice does no harm.
bool remove(S3State& state, const std::string& name) {
  std::lock_guard lock(state.mu);
  return state.items.erase(name) > 0;
}

// The answer holds only while the lock does. To use the connection, call service_of and test its
// result instead of asking here first.
bool contains(S3State& state, const std::string& name) {
  std::lock_guard lock(state.mu);
  return state.items.contains(name);
}

// ---- wording ----

std::string short_wording(const aws::Error& e) {
  // The order of tests matters: a status shows that an answer arrived, so it is judged before the
  // flags for unsent or timed-out requests. A 503 gives "service error", an unreadable 200 gives
  // "response error", and status 0 falls through to the last three. bucket_versioning compares
  // these texts literally, so a changed wording must be changed there too.
  if (e.is_service_error() || e.status >= 300) {
    return "service error";
  }
  if (e.status != 0) {
    return "response error";
  }
  if (e.unbuilt) {
    return "failed to construct request";
  }
  if (e.timed_out) {
    return "request has timed out";
  }
  return "dispatch failure";
}

namespace {

// The doubled braces are fmt's escape for literal ones; the output reads Error { kind: "...", ...
// }.
std::string diagnostic(const aws::Error& e) {
  std::string kind = short_wording(e);
  return fmt::format(
      "Error {{ kind: \"{}\", operation: \"{}\", status: {}, code: \"{}\", message: \"{}\", "
      "request_id: \"{}\", description: \"{}\" }}",
      kind, e.operation, e.status, e.code, e.message, e.request_id, e.description);
}

std::string chain(const aws::Error& e) {
  std::string out = short_wording(e);
  if (!e.description.empty()) {
    out += ": " + e.description;
  }
  return out;
}

}  // namespace

// Service errors give the code and message, such as "NoSuchKey: The specified key does not
// exist.", or the code alone if the message is empty. An answer of 300 or above that is not a
// service error has only a generic text. The long form with diagnostics is left for failures where
// S3 gave no usable reason.
std::string describe_sdk_error(const aws::Error& e) {
  if (e.is_service_error()) {
    return e.message.empty() ? e.code : e.code + ": " + e.message;
  }
  if (e.status >= 300) {
    return "unhandled error";
  }
  return chain(e) + " (" + diagnostic(e) + ")";
}

// The first part is set only for errors that S3 itself named, so callers can branch on the code
// without parsing the text.
std::pair<std::optional<std::string>, std::string> service_message(const aws::Error& e) {
  if (e.is_service_error()) {
    return {e.code, describe_sdk_error(e)};
  }
  return {std::nullopt, describe_sdk_error(e)};
}

// Differs from describe_sdk_error in that it starts with the short wording and appends the
// diagnostic in every case, service errors included.
std::string full_description(const aws::Error& e) {
  std::string out = short_wording(e);
  if (e.is_service_error()) {
    out += ": " + (e.message.empty() ? e.code : e.code + ": " + e.message);
  } else if (!e.description.empty()) {
    out += ": " + e.description;
  }
  return out + " (" + diagnostic(e) + ")";
}

// ---- texts ----

std::optional<std::string> rfc3339(std::string_view t) {
  // Twenty characters is the shortest accepted form, as in "2024-05-01T12:00:00Z". Checking the
  // length first makes the fixed positions below valid to index.
  int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
  if (t.size() < 20 || t[4] != '-' || t[7] != '-' || (t[10] != 'T' && t[10] != 't') ||
      t[13] != ':' || t[16] != ':') {
    return std::nullopt;
  }
  // Reads exactly n digits and refuses signs and blanks, which the standard number parsers would
  // let through.
  auto digits = [&](std::size_t at, std::size_t n, int& out) {
    out = 0;
    for (std::size_t i = at; i < at + n; ++i) {
      if (t[i] < '0' || t[i] > '9') {
        return false;
      }
      out = out * 10 + (t[i] - '0');
    }
    return true;
  };
  if (!digits(0, 4, y) || !digits(5, 2, mo) || !digits(8, 2, d) || !digits(11, 2, h) ||
      !digits(14, 2, mi) || !digits(17, 2, s)) {
    return std::nullopt;
  }
  // Position 19 follows the seconds and holds either the dot of a fraction or the closing Z.
  std::size_t i = 19;
  std::string frac;
  if (i < t.size() && t[i] == '.') {
    ++i;
    while (i < t.size() && t[i] >= '0' && t[i] <= '9') {
      // Digits after the sixth are read but dropped, not rounded: ".1234567" becomes ".123456".
      if (frac.size() < 6) {
        frac += t[i];
      }
      ++i;
    }
  }
  // Exactly one character may remain, and it must be Z. A numeric offset such as "+00:00" is
  // refused, so each accepted time is in UTC.
  if (i + 1 != t.size() || (t[i] != 'Z' && t[i] != 'z')) {
    return std::nullopt;
  }
  // Second 60 is let through because RFC 3339 allows it for leap seconds.
  if (mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 || s > 60) {
    return std::nullopt;
  }
  // Dropping trailing zeros gives equal times one spelling: ".500" becomes ".5", and ".000"
  // vanishes together with its dot.
  while (!frac.empty() && frac.back() == '0') {
    frac.pop_back();
  }
  auto out = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", y, mo, d, h, mi, s);
  if (!frac.empty()) {
    out += "." + frac;
  }
  return out + "Z";
}

bool time_before(std::string_view a, std::string_view b) {
  // "…12Z" and "…12.5Z" differ in length: compare the seconds, then the fraction padded to six
  // digits, so that byte order of the texts never puts an older time first.
  auto split = [](std::string_view t) {
    auto secs = t.substr(0, std::min<std::size_t>(19, t.size()));
    std::string frac;
    // Expects the form rfc3339 produces. For "2024-05-01T12:00:12.5Z", 22 characters long, the
    // fraction is substr(20, 1), or "5", padded to "500000". The size test keeps the subtraction
    // of 21 from wrapping around.
    if (t.size() > 20 && t[19] == '.') {
      frac = std::string(t.substr(20, t.size() - 21));
    }
    frac.resize(std::max<std::size_t>(frac.size(), 6), '0');
    return std::pair{std::string(secs), frac};
  };
  // Pairs compare the seconds first and the fraction only on a tie. Equal times give false both
  // ways, as a sort comparison requires.
  return split(a) < split(b);
}

// Builds the value of the x-amz-copy-source header, which S3 URL-decodes. Escaping '%' and '+'
// keeps them from being decoded into something else, and escaping '?' keeps it from starting the
// version suffix; slashes stay. A key "q?1+2" becomes "q%3F1%2B2".
std::string copy_source(std::string_view bucket, std::string_view key) {
  std::string out(bucket);
  out += '/';
  // The loop variable is unsigned so that UTF-8 bytes from 0x80 up meet the c >= 0x7f test and
  // print as two hex digits; as signed values they would be negative.
  for (unsigned char c : key) {
    if (c < 0x20 || c >= 0x7f || c == '%' || c == '+' || c == '?' || c == '#') {
      out += fmt::format("%{:02X}", c);
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

// restore_object_version puts the id into a header unescaped, so only characters that need no
// escaping there are allowed. The id "null", which S3 gives to objects stored without versioning,
// passes as plain letters.
bool valid_version_id(std::string_view v) {
  if (v.empty() || v.size() > 1024) {
    return false;
  }
  return std::all_of(v.begin(), v.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
           c == '_' || c == '-' || c == '+' || c == '/' || c == '=';
  });
}

// ---- the service ----

std::shared_ptr<S3Service> S3Service::make(const S3Credentials& credentials) {
  // Only the region is logged; the keys stay out of the log.
  log()->info("Creating S3 service with region: {}", credentials.region);
  aws::Config config;
  config.region = credentials.region;
  config.credentials.access_key_id = credentials.access_key_id;
  config.credentials.secret_access_key = credentials.secret_access_key;
  config.credentials.session_token = credentials.session_token;
  config.provider_name = "s3-credentials";
  config.transport = aws::default_transport();
  // The config is moved into the client here, so the region and keys kept beside it are taken from
  // the argument.
  return std::make_shared<S3Service>(S3Service{aws::Client(std::move(config), aws::services::s3),
                                               credentials.region, credentials});
}

std::expected<std::vector<S3Bucket>, std::string> S3Service::list_buckets() const {
  log()->info("Listing S3 buckets");
  std::vector<S3Bucket> out;
  // Each call of the callback reads one page, appends its buckets to out and returns the token for
  // the next page, or nothing when the answer has none.
  auto done = aws::paginate([&](const std::optional<std::string>& token)
                                -> std::expected<std::optional<std::string>, aws::Error> {
    aws::RestRequest r;
    // Asking for a page size is what makes S3 split a long bucket list into pages with tokens.
    r.query.emplace_back("max-buckets", "1000");
    if (token) {
      r.query.emplace_back("continuation-token", *token);
    }
    auto resp = client.rest("ListBuckets", r, aws::ErrorFormat::xml);
    if (!resp) {
      return std::unexpected(std::move(resp).error());
    }
    auto doc = parse_xml("ListBuckets", *resp);
    if (!doc) {
      return std::unexpected(std::move(doc).error());
    }
    auto root = doc->child("ListAllMyBucketsResult");
    for (auto b : aws::xml::items(root, "Buckets", "Bucket")) {
      out.push_back({aws::xml::text_or_empty(b, "Name"), time_of(b, "CreationDate")});
    }
    return aws::xml::text(root, "ContinuationToken");
  });
  // A failure on a later page discards the buckets already gathered, so the caller gets a full
  // list or an error, not a part that looks complete.
  if (!done) {
    return std::unexpected("Failed to list buckets: " + short_wording(done.error()));
  }
  return out;
}

// Reads a single page. The caller passes next_continuation_token back in, with the same prefix, to
// get the next one.
std::expected<S3ListObjectsResult, std::string> S3Service::list_objects(
    const std::string& bucket, const std::optional<std::string>& prefix,
    std::optional<std::int32_t> max_keys,
    const std::optional<std::string>& continuation_token) const {
  log()->info("Listing objects in bucket {} with prefix {}", bucket,
              prefix ? fmt::format("Some(\"{}\")", *prefix) : std::string("None"));
  auto r = on_bucket("GET", bucket);
  r.query.emplace_back("list-type", "2");
  // The delimiter makes S3 fold deeper keys into folders: under the prefix "a/", the key
  // "a/b/c.txt" comes back only as the common prefix "a/b/".
  r.query.emplace_back("delimiter", "/");
  if (prefix) {
    r.query.emplace_back("prefix", *prefix);
  }
  if (max_keys) {
    r.query.emplace_back("max-keys", std::to_string(*max_keys));
  }
  if (continuation_token) {
    r.query.emplace_back("continuation-token", *continuation_token);
  }
  auto fail = [](const aws::Error& e) { return "Failed to list objects: " + short_wording(e); };
  auto resp = client.rest("ListObjectsV2", r, aws::ErrorFormat::xml);
  if (!resp) {
    return std::unexpected(fail(resp.error()));
  }
  auto doc = parse_xml("ListObjectsV2", *resp);
  if (!doc) {
    return std::unexpected(fail(doc.error()));
  }
  auto root = doc->child("ListBucketResult");
  S3ListObjectsResult out;
  // Folders go into the result before the files of the same page and carry no size, time or
  // storage class.
  for (auto p : root.children("CommonPrefixes")) {
    if (auto pre = aws::xml::text(p, "Prefix")) {
      out.objects.push_back({*pre, std::nullopt, std::nullopt, std::nullopt, true});
    }
  }
  for (auto c : root.children("Contents")) {
    auto key = aws::xml::text(c, "Key");
    if (!key) {
      continue;
    }
    // Hides placeholders: the markers create_folder writes end in '/', and names ending in ".keep"
    // are treated alike. A page can thus hold fewer entries than max_keys, or none, and still have
    // a successor, so go by the token and not by the count.
    if (key->ends_with('/') || (key->size() >= 5 && key->ends_with(".keep"))) {
      continue;
    }
    out.objects.push_back({*key, to_i64(aws::xml::text(c, "Size")), time_of(c, "LastModified"),
                           aws::xml::text(c, "StorageClass"), false});
  }
  out.next_continuation_token = aws::xml::text(root, "NextContinuationToken");
  return out;
}

std::expected<std::string, std::string> S3Service::presigned_url(
    const std::string& bucket, const std::string& key, std::uint64_t expires_in_secs) const {
  log()->info("Generating presigned URL for {} in bucket {} (expires in {}s)", key, bucket,
              expires_in_secs);
  // 604800 seconds is 7 * 24 * 3600, the longest life a Signature Version 4 URL may have. Testing
  // it first also makes the later cast to a signed type lossless.
  if (expires_in_secs > 604800) {
    return std::unexpected(std::string(
        "Failed to create presigning config: `expires_in` must be no longer than one week"));
  }
  auto url = client.presign("GetObject", on_bucket("GET", bucket, key),
                            std::chrono::seconds(static_cast<std::int64_t>(expires_in_secs)));
  if (!url) {
    return std::unexpected("Failed to generate presigned URL: " + short_wording(url.error()));
  }
  return *url;
}

// S3 also reports success for a key that does not exist, so a good result does not prove that the
// object was there. In a versioned bucket this adds a delete marker and keeps the older versions.
std::expected<void, std::string> S3Service::delete_object(const std::string& bucket,
                                                          const std::string& key) const {
  log()->info("Deleting object {} from bucket {}", key, bucket);
  auto resp = client.rest("DeleteObject", on_bucket("DELETE", bucket, key), aws::ErrorFormat::xml);
  if (!resp) {
    return std::unexpected("Failed to delete object: " + short_wording(resp.error()));
  }
  return {};
}

// Works through the keys in order and stops at the first batch that fails. Batches before it stay
// deleted, so an error does not mean that nothing was removed. An empty list sends no request and
// succeeds.
std::expected<void, std::string> S3Service::delete_objects(const std::string& bucket,
                                                           std::vector<std::string> keys) const {
  log()->info("Deleting {} objects from bucket {}", keys.size(), bucket);
  // S3 takes at most 1000 keys per request: 2500 keys go out as 0-999, 1000-1999 and 2000-2499.
  for (std::size_t start = 0; start < keys.size(); start += 1000) {
    auto end = std::min(keys.size(), start + 1000);
    std::string body = "<Delete xmlns=\"" + std::string(s3_ns) + "\">";
    for (auto i = start; i < end; ++i) {
      body += "<Object><Key>" + xml_escape(keys[i]) + "</Key></Object>";
    }
    body += "</Delete>";
    auto r = on_bucket("POST", bucket);
    r.query.emplace_back("delete", "");
    r.headers.emplace_back("Content-Type", "application/xml");
    // The digest has to be taken from the finished body, and before the next line moves that body
    // away.
    r.headers.emplace_back("Content-MD5", content_md5(body));
    r.body = std::move(body);
    auto resp = client.rest("DeleteObjects", r, aws::ErrorFormat::xml);
    if (!resp) {
      return std::unexpected("Failed to delete objects: " + short_wording(resp.error()));
    }
    auto doc = parse_xml("DeleteObjects", *resp);
    if (!doc) {
      return std::unexpected("Failed to delete objects: " + short_wording(doc.error()));
    }
    // Keys S3 refused inside an accepted request were not deleted: say which.
    auto errors = aws::xml::items(*doc, "DeleteResult", "Error");
    if (!errors.empty()) {
      std::string list;
      // Names at most ten refused keys to keep the message short; with twelve, ten are listed,
      // followed by ", ...". The totals in the message count this batch, not the whole call.
      for (std::size_t i = 0; i < errors.size() && i < 10; ++i) {
        if (i > 0) {
          list += ", ";
        }
        list += aws::xml::text_or_empty(errors[i], "Key") + " (" +
                aws::xml::text_or_empty(errors[i], "Code") + ")";
      }
      if (errors.size() > 10) {
        list += ", ...";
      }
      return std::unexpected(fmt::format("Failed to delete objects: S3 refused {} of {} keys: {}",
                                         errors.size(), end - start, list));
    }
  }
  return {};
}

std::expected<void, std::string> S3Service::create_folder(const std::string& bucket,
                                                          const std::string& folder_key) const {
  log()->info("Creating folder {} in bucket {}", folder_key, bucket);
  // S3 has no folders, so an object whose key ends in '/' stands in for one. "docs" and "docs/"
  // both give "docs/", which list_objects then shows as a common prefix of the parent.
  std::string marker =
      !folder_key.empty() && folder_key.back() == '/' ? folder_key : folder_key + "/";
  auto r = on_bucket("PUT", bucket, marker);
  auto resp = client.rest("PutObject", r, aws::ErrorFormat::xml);
  if (!resp) {
    return std::unexpected("Failed to create folder: " + short_wording(resp.error()));
  }
  return {};
}

std::expected<std::uint64_t, std::string> S3Service::delete_folder(
    const std::string& bucket, const std::string& prefix) const {
  log()->info("Deleting folder {} from bucket {}", prefix, bucket);
  // An empty prefix matches each key in the bucket, so it is refused before any request is made.
  if (prefix.empty()) {
    return std::unexpected(
        std::string("Failed to delete folder: an empty prefix would delete every object in the "
                    "bucket"));
  }
  // Counts keys whose batch succeeded. It is returned only when all pages are done; an error part
  // way gives the text without the count.
  std::uint64_t count = 0;
  std::optional<std::string> token;
  while (true) {
    auto r = on_bucket("GET", bucket);
    r.query.emplace_back("list-type", "2");
    // No delimiter is sent, so keys at any depth are included. S3 compares prefixes as plain text:
    // "photos" also matches "photos2/a.jpg", so the caller should pass "photos/" to stay inside
    // one folder.
    r.query.emplace_back("prefix", prefix);
    if (token) {
      r.query.emplace_back("continuation-token", *token);
    }
    auto fail = [](const aws::Error& e) {
      return "Failed to list objects for deletion: " + short_wording(e);
    };
    auto resp = client.rest("ListObjectsV2", r, aws::ErrorFormat::xml);
    if (!resp) {
      return std::unexpected(fail(resp.error()));
    }
    auto doc = parse_xml("ListObjectsV2", *resp);
    if (!doc) {
      return std::unexpected(fail(doc.error()));
    }
    auto root = doc->child("ListBucketResult");
    std::vector<std::string> keys;
    for (auto c : root.children("Contents")) {
      if (auto k = aws::xml::text(c, "Key")) {
        keys.push_back(*k);
      }
    }
    if (!keys.empty()) {
      // The size is saved first because the next line moves the vector away.
      auto n = keys.size();
      auto done = delete_objects(bucket, std::move(keys));
      if (!done) {
        return std::unexpected(done.error());
      }
      count += n;
    }
    token = aws::xml::text(root, "NextContinuationToken");
    if (!token) {
      break;
    }
  }
  return count;
}

// The request has no body: the source travels in a header and S3 copies the data itself, so
// nothing is downloaded.
std::expected<void, std::string> S3Service::copy_object(const std::string& bucket,
                                                        const std::string& source_key,
                                                        const std::string& dest_key) const {
  log()->info("Copying object {} to {} in bucket {}", source_key, dest_key, bucket);
  auto r = on_bucket("PUT", bucket, dest_key);
  r.headers.emplace_back("x-amz-copy-source", copy_source(bucket, source_key));
  auto resp = client.rest("CopyObject", r, aws::ErrorFormat::xml);
  if (!resp) {
    const auto& e = resp.error();
    // Transport failures carry no S3 code or message, so both parts have a fallback text.
    return std::unexpected("Failed to copy object: " + (e.code.empty() ? "Unknown" : e.code) +
                           " - " + (e.message.empty() ? "No error message available" : e.message));
  }
  return {};
}

std::expected<void, std::string> S3Service::move_object(const std::string& bucket,
                                                        const std::string& source_key,
                                                        const std::string& dest_key) const {
  log()->info("Moving object {} to {} in bucket {}", source_key, dest_key, bucket);
  auto copied = copy_object(bucket, source_key, dest_key);
  if (!copied) {
    return copied;
  }
  // The copy goes first so that an error from it leaves the source untouched. If this delete
  // fails, the object exists under both keys and the caller gets the delete's error.
  return delete_object(bucket, source_key);
}

// Separates three outcomes: a status text from S3, "Unknown" when S3 answered but the setting
// could not be read, and an error only when S3 could not be reached. A bucket that denies access
// therefore gives "Unknown", not a failure.
std::expected<std::string, std::string> S3Service::bucket_versioning(
    const std::string& bucket) const {
  auto r = on_bucket("GET", bucket);
  r.query.emplace_back("versioning", "");
  auto resp = client.rest("GetBucketVersioning", r, aws::ErrorFormat::xml);
  std::optional<aws::Error> err;
  std::optional<std::string> status;
  if (!resp) {
    err = resp.error();
  } else if (auto doc = parse_xml("GetBucketVersioning", *resp); !doc) {
    err = doc.error();
  } else {
    // S3 answers <VersioningConfiguration>; some peers name the root after the operation.
    status = aws::xml::text(doc->document_element(), "Status");
    // S3 leaves Status out for a bucket on which versioning was never configured, so absence is a
    // valid answer and not a parse error.
    return status ? *status : std::string("NotEnabled");
  }
  auto kind = short_wording(*err);
  // These two texts come from short_wording and stand for requests that got no answer, which a
  // retry may cure.
  if (kind == "dispatch failure" || kind == "request has timed out") {
    log()->warn("Could not reach S3 for the versioning of {}: {}", bucket, kind);
    return std::unexpected("network error reading the versioning of " + bucket + ": " +
                           describe_sdk_error(*err));
  }
  log()->warn("Could not read versioning for {}: {}", bucket, kind);
  return std::string("Unknown");
}

std::expected<std::vector<S3ObjectVersion>, std::string> S3Service::list_object_versions(
    const std::string& bucket, const std::string& key) const {
  log()->info("Listing versions of {} in {}", key, bucket);
  auto r = on_bucket("GET", bucket);
  r.query.emplace_back("versions", "");
  r.query.emplace_back("prefix", key);
  auto fail = [](const aws::Error& e) { return "Failed to list versions: " + short_wording(e); };
  auto resp = client.rest("ListObjectVersions", r, aws::ErrorFormat::xml);
  if (!resp) {
    return std::unexpected(fail(resp.error()));
  }
  auto doc = parse_xml("ListObjectVersions", *resp);
  if (!doc) {
    return std::unexpected(fail(doc.error()));
  }
  auto root = doc->child("ListVersionsResult");
  std::vector<S3ObjectVersion> out;
  // Versions and delete markers are sibling elements with different names, so they are gathered in
  // two passes; the sort below merges them into one timeline.
  for (const char* kind : {"Version", "DeleteMarker"}) {
    bool marker = std::string_view(kind) == "DeleteMarker";
    for (auto v : root.children(kind)) {
      auto k = aws::xml::text(v, "Key");
      // The request can filter only by prefix, so asking for "a.txt" also returns "a.txt.bak"; the
      // exact comparison drops such neighbours.
      if (!k || *k != key) {
        continue;
      }
      S3ObjectVersion e;
      e.key = *k;
      e.version_id = aws::xml::text_or_empty(v, "VersionId");
      e.is_latest = aws::xml::text_or_empty(v, "IsLatest") == "true";
      e.is_delete_marker = marker;
      e.last_modified = time_of(v, "LastModified");
      // A delete marker has no content, so its size, storage class and ETag stay unset.
      if (!marker) {
        e.size = to_i64(aws::xml::text(v, "Size"));
        e.storage_class = aws::xml::text(v, "StorageClass");
        if (auto tag = aws::xml::text(v, "ETag")) {
          e.etag = strip_quotes(*tag);
        }
      }
      out.push_back(std::move(e));
    }
  }
  // Newest first, hence the swapped arguments to time_before. Entries without a time go last, and
  // the stable sort keeps ties in the order they were gathered.
  std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) {
    if (a.last_modified && b.last_modified) {
      return time_before(*b.last_modified, *a.last_modified);
    }
    return a.last_modified.has_value() && !b.last_modified.has_value();
  });
  return out;
}

std::expected<void, std::string> S3Service::restore_object_version(
    const std::string& bucket, const std::string& key, const std::string& version_id) const {
  // Checked up front because the id is appended to the header as it stands.
  if (!valid_version_id(version_id)) {
    return std::unexpected(std::string("Failed to restore that version: invalid version id"));
  }
  auto r = on_bucket("PUT", bucket, key);
  // Copying an old version onto its own key makes it the newest version, and the old one stays in
  // the history. The suffix is added after copy_source has run, because that function would escape
  // its '?'.
  r.headers.emplace_back("x-amz-copy-source",
                         copy_source(bucket, key) + "?versionId=" + version_id);
  auto resp = client.rest("CopyObject", r, aws::ErrorFormat::xml);
  if (!resp) {
    return std::unexpected("Failed to restore that version: " + short_wording(resp.error()));
  }
  log()->info("Restored version {} of {}", version_id, key);
  return {};
}

std::expected<void, std::string> S3Service::delete_object_version(
    const std::string& bucket, const std::string& key, const std::string& version_id) const {
  auto r = on_bucket("DELETE", bucket, key);
  // Naming a version removes that version for good instead of adding a delete marker. If the
  // version is itself the latest delete marker, the object becomes visible again.
  r.query.emplace_back("versionId", version_id);
  auto resp = client.rest("DeleteObject", r, aws::ErrorFormat::xml);
  if (!resp) {
    return std::unexpected("Failed to delete that version: " + short_wording(resp.error()));
  }
  return {};
}

// Holds the whole object in memory, so the size of the object bounds what can sensibly be fetched
// this way.
std::expected<DownloadedObject, std::string> S3Service::download_object(
    const std::string& bucket, const std::string& key) const {
  log()->info("Downloading object {} from bucket {}", key, bucket);
  auto resp = client.rest("GetObject", on_bucket("GET", bucket, key), aws::ErrorFormat::xml);
  if (!resp) {
    return std::unexpected("Failed to download object: " + short_wording(resp.error()));
  }
  DownloadedObject out;
  const auto* ct = resp->header("content-type");
  out.content_type = ct ? *ct : std::string("application/octet-stream");
  out.bytes = std::move(resp->body);
  // Taken from the moved-to bytes, since resp->body no longer holds the content after the move.
  out.size = out.bytes.size();
  return out;
}

namespace {

// DeleteObjects requires a body digest; Base64 of its MD5.
std::string content_md5(std::string_view body) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(body.data(), body.size(), md, &len, EVP_md5(), nullptr);
  // Base64 turns each started group of 3 bytes into 4 characters, and EVP_EncodeBlock also writes
  // a closing zero byte, hence the + 1. For MD5's 16 bytes this is 4 * 6 + 1 = 25.
  std::string out(4 * ((len + 2) / 3) + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), md, static_cast<int>(len));
  // EVP_EncodeBlock returns the length without the zero byte, 24 here, so the resize cuts that
  // byte off before the text goes into the header.
  out.resize(static_cast<std::size_t>(n));
  return out;
}

}  // namespace
// Works character by character, so an '&' it writes is never escaped again: "a&b" gives "a&amp;b".
// UTF-8 bytes pass through unchanged.
std::string xml_escape(std::string_view s) {
  std::string out;
  for (char c : s) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&apos;";
        break;
      // A raw carriage return would be turned into a line feed by an XML parser, and the key would
      // then name another object; a character reference keeps it exact.
      case '\r':
        out += "&#13;";
        break;
      case '\n':
        out += "&#10;";
        break;
      case '\t':
        out += "&#9;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

}  // namespace nebrix::s3_service
