/*
 * Reads objects from S3 either whole into memory or streamed to a file, and looks up the region of
 * a bucket. The in-memory reads go through the client's own request call, while the download and
 * the region lookup sign a request and send it over HTTP themselves, because they need the
 * response head or a refused answer in hand. A download runs through two handlers that share local
 * state: the head handler decides between error document and file, and the chunk handler feeds
 * whichever was chosen. After the stream ends, the order is fixed: failures first, then the length
 * check, then flush and sync, then the move into place.
 */
#include "brookvault/s3_transfer.hpp"

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <system_error>

#include <fcntl.h>
#include <unistd.h>

#include "brookvault/staged_file.hpp"
#include "logging.hpp"
#include "platform/aws/http_transport.hpp"
#include "platform/http/client.hpp"

namespace nebrix::s3_transfer {

namespace {

auto log() { return logging::logger("nebrix::s3_transfer"); }

// Leaves the method at the default of RestRequest; bucket_region, which needs another one, sets it
// itself.
aws::RestRequest get_request(const std::string& bucket, const std::string& key) {
  aws::RestRequest r;
  r.bucket = bucket;
  r.key = key;
  return r;
}

// Error 2 on Linux, for example, reads "No such file or directory (os error 2)".
std::string os_error(int err) {
  return std::system_category().message(err) + " (os error " + std::to_string(err) + ")";
}

// The download's file: staged beside the destination through the door every export takes (a
// private temporary, never through a planted link, listed for the signal cleanup and the sweep)
// and put in place whole, with the replaced file's owner, bits, access list and attributes.
// Removed when it goes out of scope unless put in place; nothing exists before the object's
// head arrived, so a refused request leaves nothing on disk.
class PartFile {
 public:
  // The error is the whole sentence: "Failed to create <path>: " and the system's reason, or the
  // refusal of what stands at `path` (a folder, a device).
  std::optional<std::string> open(const std::string& path) {
    auto staged = staged_file::StagedFile::for_export(
        path, "Could not write the download: ", "Failed to create " + path + ": ");
    if (!staged) {
      return staged.error();
    }
    staged_.emplace(std::move(*staged));
    // As in finish and put_in_place, an empty optional means success and a value is the error
    // text.
    return std::nullopt;
  }
  // Stays true from a successful open onward, which lets download_to_path tell a failure before
  // the file existed from one in the middle of the body.
  bool is_open() const { return staged_.has_value(); }
  // Writes through an 8 KiB buffer; answers errno or 0.
  int write(std::string_view data) {
    // Data that still fits is only copied, so an error of the disk may surface on a later write or
    // in finish. With 8000 bytes held, a chunk of 192 fits exactly, while one of 500 makes the
    // 8000 go out first and is then buffered itself.
    if (buf_.size() + data.size() <= 8192) {
      buf_.append(data);
      return 0;
    }
    if (int e = flush(); e != 0) {
      return e;
    }
    if (data.size() <= 8192) {
      buf_.append(data);
      return 0;
    }
    // A chunk larger than the buffer goes straight to the file. The flush above must come first,
    // or these bytes would land ahead of older ones.
    return write_all(data);
  }
  // Flushes the buffer and syncs the file; the error is the system's reason.
  std::optional<std::string> finish() {
    // Up to 8192 bytes may still sit in memory here, and the sync covers only what has reached the
    // descriptor.
    if (int e = flush(); e != 0) {
      return os_error(e);
    }
    if (auto synced = staged_->sync(); !synced) {
      return synced.error();
    }
    return std::nullopt;
  }
  // Call it after finish: it commits what the file holds and does not look at the buffer.
  std::optional<std::string> put_in_place(const std::string& path) {
    if (auto done = staged_->commit_created(path); !done) {
      return done.error();
    }
    return std::nullopt;
  }

 private:
  int flush() {
    int e = write_all(buf_);
    buf_.clear();
    return e;
  }
  int write_all(std::string_view data) {
    // One write may take only part of the data: if 5000 of 8192 bytes are accepted, the loop goes
    // round with the remaining 3192. A call interrupted by a signal is repeated with nothing
    // removed.
    while (!data.empty()) {
      auto n = ::write(staged_->fd(), data.data(), data.size());
      if (n < 0) {
        if (errno == EINTR) {
          continue;
        }
        return errno;
      }
      data.remove_prefix(static_cast<std::size_t>(n));
    }
    return 0;
  }

  // Empty until open succeeds. The methods that reach the file dereference it without a check, so
  // open has to succeed before any of them runs.
  std::optional<staged_file::StagedFile> staged_;
  std::string buf_;
};

}  // namespace

std::expected<std::shared_ptr<const s3_service::S3Service>, std::string> client_of(
    s3_service::S3State& state, const std::optional<std::string>& conn) {
  auto s = s3_service::service_of(state, conn);
  if (!s) {
    return std::unexpected(s.error());
  }
  // The pointer is handed on as one to const, so callers share the connection but cannot alter it.
  return std::shared_ptr<const s3_service::S3Service>(std::move(*s));
}

std::expected<std::string, std::string> whole_object(const aws::Client& client,
                                                     const std::string& bucket,
                                                     const std::string& key) {
  return object_bytes(client, bucket, key, std::nullopt, std::nullopt);
}

std::expected<std::string, std::string> object_bytes(const aws::Client& client,
                                                     const std::string& bucket,
                                                     const std::string& key,
                                                     const std::optional<std::string>& version_id,
                                                     std::optional<std::uint64_t> max_bytes) {
  auto r = get_request(bucket, key);
  // An empty version id counts as none, which reads the current version.
  if (version_id && !version_id->empty()) {
    r.query.emplace_back("versionId", *version_id);
  }
  // Range ends are inclusive, so a limit of 100 becomes "bytes=0-99". The test for zero also keeps
  // the unsigned subtraction from wrapping round.
  if (max_bytes && *max_bytes > 0) {
    r.headers.emplace_back("Range", "bytes=0-" + std::to_string(*max_bytes - 1));
  }
  auto resp = client.rest("GetObject", r, aws::ErrorFormat::xml);
  if (!resp) {
    return std::unexpected("Failed to download object: " +
                           s3_service::describe_sdk_error(resp.error()));
  }
  return std::move(resp->body);
}

std::expected<DownloadResult, std::string> download_to_path(
    const aws::Client& client, const std::string& bucket, const std::string& key,
    const std::string& path, const std::optional<std::string>& version_id,
    const runtime::Channel& progress) {
  log()->info("Streaming s3://{}/{} to {}", bucket, key, path);
  auto r = get_request(bucket, key);
  if (version_id && !version_id->empty()) {
    r.query.emplace_back("versionId", *version_id);
  }
  auto signed_req = client.sign("GetObject", r);
  if (!signed_req) {
    return std::unexpected("Failed to download object: " +
                           s3_service::describe_sdk_error(signed_req.error()));
  }
  auto req = aws::to_http(*signed_req);
  // A large object may take long: bound silence, not the whole transfer.
  req.total_timeout = std::chrono::milliseconds(0);
  // A transfer may run for hours as long as data keeps coming; 60 seconds without any ends it.
  req.stall_timeout = std::chrono::seconds(60);

  auto send = [&](std::uint64_t received, std::optional<std::uint64_t> total) {
    // A page that stopped listening drops the message; the download goes on.
    if (progress.valid()) {
      progress.send(json_io::encode(DownloadProgress{received, total}));
    }
  };

  PartFile part;
  std::optional<std::uint64_t> total;
  std::string content_type = "application/octet-stream";
  std::optional<std::string> failure;  // a local failure that stopped the transfer
  bool refused = false;
  aws::HttpResponse error_response;
  std::uint64_t received = 0;
  std::uint64_t last_report = 0;

  http::StreamHandlers handlers;
  handlers.on_head = [&](const http::ResponseHead& head) {
    if (head.status < 200 || head.status >= 300) {
      // From here on the chunks belong to the error document, and the destination is never opened.
      refused = true;
      error_response.status = head.status;
      for (const auto& [k, v] : head.headers) {
        error_response.headers.emplace_back(k, v);
      }
      return true;  // read the error document
    }
    if (auto len = head.header("content-length")) {
      std::uint64_t v = 0;
      auto [end, ec] = std::from_chars(len->data(), len->data() + len->size(), v);
      // The whole header text must be a number. Otherwise the total stays unknown, progress
      // carries none and the length check at the end is skipped.
      if (ec == std::errc() && end == len->data() + len->size()) {
        total = v;
      }
    }
    if (auto ct = head.header("content-type")) {
      content_type = std::string(*ct);
    }
    // The file is opened only once a successful head is in. Returning false stops the transfer,
    // with the reason kept in the failure variable.
    if (auto e = part.open(path)) {
      failure = std::move(*e);
      return false;
    }
    send(0, total);
    return true;
  };
  handlers.on_chunk = [&](std::string_view chunk) {
    if (refused) {
      // The size is tested before appending, so the text can pass 65536 bytes by at most one
      // chunk. Later chunks are read and dropped.
      if (error_response.body.size() < 65536) {
        error_response.body.append(chunk);
      }
      return true;
    }
    if (int e = part.write(chunk); e != 0) {
      failure = "Failed to write to disk: " + os_error(e);
      return false;
    }
    received += chunk.size();
    // Measured from the last report, not in fixed steps: with chunks of 200000 bytes the reports
    // come at 600000 and 1200000.
    if (received - last_report >= 524288) {
      last_report = received;
      send(received, total);
    }
    return true;
  };

  auto result = http::perform_stream(req, handlers);
  // Checked before the result, so that a disk error is reported as itself and not as a broken
  // transfer.
  if (failure) {
    return std::unexpected(*failure);
  }
  // Covers a refusal by S3 and a connection that failed before any file was opened. Both are
  // worded as a failed request, whereas a break after that point is a failed read.
  if (refused || (!result && !part.is_open())) {
    aws::Error e;
    if (refused) {
      e = aws::parse_error("GetObject", error_response, aws::ErrorFormat::xml);
    } else {
      e.operation = "GetObject";
      e.description = http::to_string(result.error());
      e.timed_out = result.error().timed_out;
    }
    return std::unexpected("Failed to download object: " + s3_service::describe_sdk_error(e));
  }
  if (!result) {
    return std::unexpected("Failed while reading the object: " + http::to_string(result.error()));
  }
  // A body that ends early must not replace the destination: 900 bytes of an announced 1000 fail
  // here, and the staged file is removed when the part goes out of scope.
  if (total && received != *total) {
    return std::unexpected("Failed while reading the object: received " + std::to_string(received) +
                           " bytes of " + std::to_string(*total));
  }
  // Data is on disk before the file takes its final name, so that name does not come to stand for
  // unsynced content.
  if (auto e = part.finish()) {
    return std::unexpected("Failed to write to disk: " + *e);
  }
  // Repeats the total even if the last chunk just reported it. The file is not in place yet; only
  // the returned result says so.
  send(received, total);
  if (auto e = part.put_in_place(path)) {
    return std::unexpected("Failed to move the download into place: " + *e);
  }
  return DownloadResult{path, received, content_type};
}

std::expected<std::string, std::string> bucket_region(const aws::Client& client,
                                                      const std::string& bucket) {
  aws::RestRequest r;
  r.method = "HEAD";
  r.bucket = bucket;
  auto fail = [&](const aws::Error& e) {
    return std::unexpected("Could not find the region of " + bucket + ": " +
                           s3_service::describe_sdk_error(e));
  };
  auto signed_req = client.sign("HeadBucket", r);
  if (!signed_req) {
    return fail(signed_req.error());
  }
  // Sent directly so that a refused answer still arrives with its headers: S3 names the region
  // even when it redirects or denies the request.
  auto resp = http::perform(aws::to_http(*signed_req));
  if (!resp) {
    aws::Error e;
    e.operation = "HeadBucket";
    e.description = http::to_string(resp.error());
    e.timed_out = resp.error().timed_out;
    return fail(e);
  }
  // Looked at before the status, since the header is as good on a refusal as on a success.
  auto header = resp->header("x-amz-bucket-region");
  if (header && !header->empty()) {
    return std::string(*header);
  }
  // A success without the header falls back on the region the client was configured with, and
  // fails only if that is empty too.
  if (resp->status >= 200 && resp->status < 300) {
    if (!client.config().region.empty()) {
      return client.config().region;
    }
    return std::unexpected("S3 did not report a region for " + bucket + ".");
  }
  aws::HttpResponse raw;
  raw.status = resp->status;
  raw.body = resp->body;
  return fail(aws::parse_error("HeadBucket", raw, aws::ErrorFormat::xml));
}

}  // namespace nebrix::s3_transfer
