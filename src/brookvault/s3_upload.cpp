/*
 * Runs multipart uploads as sessions kept in a shared map under the upload id that S3 hands out. A
 * session starts in begin, gathers one record for each accepted part in upload_part, and leaves
 * the map in finish or abort, whichever comes first. The map's mutex guards both the map and the
 * part lists inside it, and it is never held while a request is running. After begin, a call acts
 * only on a session begun by the connection it names.
 */
#include "brookvault/s3_upload.hpp"

#include <algorithm>
#include <charconv>
#include <mutex>

#include "brookvault/s3_service.hpp"
#include "logging.hpp"
#include "platform/aws/xml.hpp"

namespace nebrix::s3_upload {

namespace {

auto log() { return logging::logger("nebrix::s3_upload"); }

aws::RestRequest on_key(std::string method, const std::string& bucket, const std::string& key) {
  aws::RestRequest r;
  r.method = std::move(method);
  r.bucket = bucket;
  r.key = key;
  return r;
}

// Sends the request only and leaves the session map alone; both callers have already taken the
// session out. The error goes back unworded, because finish merely logs it while abort reports it
// to the user.
std::expected<void, aws::Error> send_abort(const s3_service::S3Service& service,
                                           const UploadSession& s) {
  auto r = on_key("DELETE", s.bucket, s.key);
  r.query.emplace_back("uploadId", s.upload_id);
  auto resp = service.client.rest("AbortMultipartUpload", r, aws::ErrorFormat::xml);
  if (!resp) {
    return std::unexpected(std::move(resp).error());
  }
  return {};
}

}  // namespace

std::optional<std::int32_t> parse_part_number(std::string_view text) {
  // from_chars reads a minus but not a plus, so the plus is removed by hand. The second test
  // refuses "+-3", which would otherwise read as -3.
  if (!text.empty() && text.front() == '+') {
    text.remove_prefix(1);
    if (!text.empty() && text.front() == '-') {
      return std::nullopt;
    }
  }
  if (text.empty() || text == "-") {
    return std::nullopt;
  }
  std::int32_t v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  // The number must fill the whole text: "7a" stops early and "2147483648" is out of range, and
  // both give nothing.
  if (ec != std::errc() || end != text.data() + text.size()) {
    return std::nullopt;
  }
  return v;
}

std::expected<BeginUploadResult, std::string> begin(
    const s3_service::S3Service& service, S3UploadState& uploads, const std::string& connection,
    const std::string& bucket, const std::string& key, const std::string& content_type) {
  log()->info("Beginning multipart upload of {} to {}", key, bucket);
  auto r = on_key("POST", bucket, key);
  // The bare "uploads" query is what makes this POST start a multipart upload.
  r.query.emplace_back("uploads", "");
  r.headers.emplace_back("Content-Type", content_type);
  auto resp = service.client.rest("CreateMultipartUpload", r, aws::ErrorFormat::xml);
  if (!resp) {
    return std::unexpected("Could not start the upload: " +
                           s3_service::short_wording(resp.error()));
  }
  pugi::xml_document doc;
  std::optional<std::string> id;
  // A body that is not XML leaves the id unset, so it ends in the same error as a missing or empty
  // id.
  if (doc.load_buffer(resp->body.data(), resp->body.size())) {
    id = aws::xml::text(doc.child("InitiateMultipartUploadResult"), "UploadId");
  }
  if (!id || id->empty()) {
    return std::unexpected(std::string("S3 did not return an upload id"));
  }
  {
    std::lock_guard lock(uploads.mu);
    // The session is stored only after S3 has given an id, so a failed start leaves nothing in the
    // map.
    uploads.items.insert_or_assign(
        *id, std::make_shared<UploadSession>(UploadSession{bucket, key, *id, connection, {}}));
  }
  // The upload id doubles as the session name for later calls. The part size is 8 MiB, so a file
  // of 20 MiB goes up as parts of 8, 8 and 4 MiB.
  return BeginUploadResult{*id, part_size};
}

std::expected<void, std::string> upload_part(const s3_service::S3Service& service,
                                             S3UploadState& uploads, const std::string& connection,
                                             const std::string& session, std::int32_t number,
                                             const std::string& body) {
  // Holds copies of the target, so that the request can run without the lock and several parts can
  // be under way at once.
  UploadSession target;
  {
    std::lock_guard lock(uploads.mu);
    auto it = uploads.items.find(session);
    if (it == uploads.items.end()) {
      return std::unexpected(std::string(no_session));
    }
    if (it->second->connection != connection) {
      return std::unexpected(std::string("That upload belongs to another connection."));
    }
    target.bucket = it->second->bucket;
    target.key = it->second->key;
    target.upload_id = it->second->upload_id;
  }
  auto r = on_key("PUT", target.bucket, target.key);
  r.query.emplace_back("partNumber", std::to_string(number));
  r.query.emplace_back("uploadId", target.upload_id);
  r.body = body;
  auto resp = service.client.rest("UploadPart", r, aws::ErrorFormat::xml);
  if (!resp) {
    return std::unexpected("Part " + std::to_string(number) +
                           " failed: " + s3_service::short_wording(resp.error()));
  }
  CompletedPart part;
  // Without an ETag the field stays empty, and finish leaves the element out for this part.
  if (const auto* etag = resp->header("etag")) {
    part.etag = *etag;
  }
  part.part_number = number;
  std::lock_guard lock(uploads.mu);
  // Looked up again because finish or abort may have removed the session during the request. Such
  // a part is reported as failed although S3 accepted it.
  auto it = uploads.items.find(session);
  if (it == uploads.items.end()) {
    return std::unexpected(std::string(no_session));
  }
  it->second->parts.push_back(std::move(part));
  return {};
}

std::expected<void, std::string> finish(const s3_service::S3Service& service,
                                        S3UploadState& uploads, const std::string& connection,
                                        const std::string& session) {
  std::shared_ptr<UploadSession> s;
  {
    std::lock_guard lock(uploads.mu);
    auto it = uploads.items.find(session);
    if (it == uploads.items.end()) {
      return std::unexpected(std::string(no_session));
    }
    if (it->second->connection != connection) {
      return std::unexpected(std::string("That upload belongs to another connection."));
    }
    s = it->second;
    // Removing the session under the lock gives this call sole use of it: a second finish finds
    // nothing, and a late upload_part cannot append to the list. That is why the parts can be
    // sorted and read below without the lock.
    uploads.items.erase(it);
  }
  // S3 requires ascending part numbers, while the list is in order of completion: parts recorded
  // as 2, 1, 3 are sent as 1, 2, 3.
  std::stable_sort(s->parts.begin(), s->parts.end(),
                   [](const auto& a, const auto& b) { return a.part_number < b.part_number; });
  std::string body = "<CompleteMultipartUpload xmlns=\"http://s3.amazonaws.com/doc/2006-03-01/\">";
  for (const auto& p : s->parts) {
    body += "<Part>";
    if (p.etag) {
      // ETags normally arrive with their double quotes, so the text is escaped before it goes into
      // the XML.
      body += "<ETag>" + s3_service::xml_escape(*p.etag) + "</ETag>";
    }
    body += "<PartNumber>" + std::to_string(p.part_number) + "</PartNumber></Part>";
  }
  body += "</CompleteMultipartUpload>";
  auto r = on_key("POST", s->bucket, s->key);
  r.query.emplace_back("uploadId", s->upload_id);
  r.headers.emplace_back("Content-Type", "application/xml");
  r.body = std::move(body);
  auto resp = service.client.rest("CompleteMultipartUpload", r, aws::ErrorFormat::xml);
  if (!resp) {
    // The session is gone, so nothing could finish or abandon this upload later: abandon it now
    // rather than leave billed parts behind.
    auto aborted = send_abort(service, *s);
    if (!aborted) {
      log()->warn("Could not abandon the upload of {} after a failed completion", s->key);
    }
    return std::unexpected("Could not finish the upload: " +
                           s3_service::short_wording(resp.error()));
  }
  log()->info("Finished multipart upload of {}", s->key);
  return {};
}

std::expected<void, std::string> abort(const s3_service::S3Service& service, S3UploadState& uploads,
                                       const std::string& connection, const std::string& session) {
  std::shared_ptr<UploadSession> s;
  {
    std::lock_guard lock(uploads.mu);
    auto it = uploads.items.find(session);
    // An unknown session and one of another connection both count as success without a request, so
    // abandoning twice, or after finish, does no harm.
    if (it == uploads.items.end() || it->second->connection != connection) {
      return {};
    }
    s = it->second;
    // Taken out before the request, as in finish, so a part still in flight can no longer be
    // recorded.
    uploads.items.erase(it);
  }
  auto done = send_abort(service, *s);
  if (!done) {
    return std::unexpected("Could not abandon the upload cleanly: " +
                           s3_service::short_wording(done.error()));
  }
  return {};
}

}  // namespace nebrix::s3_upload
