#include "brookvault/csv_remote.hpp"

#include <cerrno>
#include <charconv>
#include <cstring>
#include <system_error>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "brookvault/csv_index.hpp"
#include "brookvault/csv_service.hpp"
#include "brookvault/http_error.hpp"
#include "brookvault/remote_http.hpp"
#include "platform/http/client.hpp"
#include "private_files.hpp"

namespace nebrix::csv_remote {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t preview_bytes = 8388608;
constexpr std::size_t flush_bytes = 4194304;

std::string sys_error(int err) { return std::error_code(err, std::generic_category()).message(); }

using remote_http::client_failure;
using remote_http::iequals;
using remote_http::parse_u64;
using remote_http::status_text;
using remote_http::text_header;

std::string stall_text() { return remote_http::stall_text(limits().stall); }

// Stalls are judged against the viewers' shared limit.
class StallGuard : public remote_http::StallGuard {
 public:
  StallGuard() : remote_http::StallGuard(limits().stall) {}
};

std::string ended_early(std::uint64_t got, std::uint64_t want) {
  return "The download ended early — only " + std::to_string(got) + " of " + std::to_string(want) +
         " bytes arrived. Try again.";
}

}  // namespace

Limits& limits() {
  static Limits l;
  return l;
}

std::expected<fs::path, std::string> download_dir() {
  auto cache = private_files::cache_dir();
  if (!cache) {
    return std::unexpected(cache.error());
  }
  return *cache / "stratodesk-csv";
}

fs::path temp_path(std::string_view url) {
  char name[40];
  std::snprintf(name, sizeof name, "%016llx-stream.csv",
                static_cast<unsigned long long>(csv_index::fnv1a64(url)));
  return download_dir().value_or(fs::path()) / name;
}

std::optional<Resumed> resume(std::string_view url, bool accepts_ranges,
                              std::optional<std::uint64_t> total) {
  if (!total || !accepts_ranges || !download_dir()) {
    return std::nullopt;
  }
  fs::path p = temp_path(url);
  std::error_code ec;
  auto len = fs::file_size(p, ec);
  if (ec || len == 0) {
    return std::nullopt;
  }
  if (len > *total) {
    fs::remove(p, ec);
    return std::nullopt;
  }
  return Resumed{p, len, len == *total};
}

std::optional<std::size_t> last_record_end(std::string_view b, char delimiter, char quote) {
  bool inside = false;
  std::optional<std::size_t> end;
  for (std::size_t i = 0; i < b.size(); ++i) {
    char c = b[i];
    if (c == quote) {
      if (inside) {
        inside = false;
      } else if (i == 0) {
        inside = true;
      } else {
        char p = b[i - 1];
        inside = p == delimiter || p == '\n' || p == '\r' || p == quote;
      }
    } else if (c == '\n' && !inside) {
      end = i + 1;
    }
  }
  return end;
}

std::string_view trim_to_last_record(std::string_view bytes, char delimiter, char quote) {
  auto end = last_record_end(bytes, delimiter, quote);
  return end ? bytes.substr(0, *end) : bytes;
}

std::expected<void, std::string> truncate_to_index(const fs::path& path, std::uint64_t n) {
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0 || static_cast<std::uint64_t>(st.st_size) <= n) {
    return {};
  }
  int fd = ::open(path.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    return std::unexpected("Could not discard an incomplete tail: " + sys_error(errno));
  }
  int rc = ::ftruncate(fd, static_cast<off_t>(n));
  int err = errno;
  ::close(fd);
  if (rc != 0) {
    return std::unexpected("Could not discard an incomplete tail: " + sys_error(err));
  }
  return {};
}

std::expected<std::uint64_t, std::string> append(const fs::path& path, std::string_view bytes) {
  int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    return std::unexpected("Cannot append to the download: " + sys_error(errno));
  }
  std::string_view rest = bytes;
  while (!rest.empty()) {
    ssize_t w = ::write(fd, rest.data(), rest.size());
    if (w < 0) {
      if (errno == EINTR) {
        continue;
      }
      int err = errno;
      ::close(fd);
      return std::unexpected("Cannot append to the download: " + sys_error(err));
    }
    rest.remove_prefix(static_cast<std::size_t>(w));
  }
  if (::fsync(fd) != 0) {
    int err = errno;
    ::close(fd);
    return std::unexpected("Sync failed: " + sys_error(err));
  }
  ::close(fd);
  return bytes.size();
}

std::expected<RemoteInfo, std::string> probe(const std::string& url) {
  http::Request head;
  head.method = "HEAD";
  head.url = url;
  head.total_timeout = limits().probe_timeout;
  if (auto r = http::perform(head); r && r->status >= 200 && r->status <= 299) {
    if (auto len = text_header(*r, "content-length")) {
      if (auto n = parse_u64(*len)) {
        RemoteInfo info;
        info.total_size = n;
        auto ranges = text_header(*r, "accept-ranges");
        info.accepts_ranges = ranges && iequals(*ranges, "bytes");
        info.etag = text_header(*r, "etag");
        return info;
      }
    }
  }
  http::Request get;
  get.url = url;
  get.total_timeout = limits().probe_timeout;
  get.range = http::ByteRange{0, 0};
  std::optional<http::ResponseHead> seen;
  http::StreamHandlers handlers;
  handlers.on_head = [&](const http::ResponseHead& h) {
    seen = h;
    return false;  // the body is not read
  };
  auto r = http::perform_stream(get, handlers);
  if (!r && !seen) {
    if (auto text = client_failure(r.error())) {
      return std::unexpected(*text);
    }
    return std::unexpected(http_error::describe(r.error(), url));
  }
  const http::ResponseHead& h = seen ? *seen : r->head;
  if (h.status < 200 || h.status > 299) {
    return std::unexpected("That URL returned " + status_text(h) +
                           " — check the address, and that any signature has not expired.");
  }
  RemoteInfo info;
  if (auto cr = text_header(h, "content-range")) {
    auto slash = cr->rfind('/');
    if (slash != std::string::npos) {
      info.total_size = parse_u64(std::string_view(*cr).substr(slash + 1));
    }
  }
  if (!info.total_size) {
    if (auto len = text_header(h, "content-length")) {
      info.total_size = parse_u64(*len);
    }
  }
  info.accepts_ranges = h.status == 206;
  info.etag = text_header(h, "etag");
  return info;
}

std::expected<RemoteOpen, std::string> open_url(const std::string& url) {
  RemoteOpen out;
  auto first = probe(url);
  if (first) {
    out.etag = first->etag;
    if (auto resumed = resume(url, first->accepts_ranges, first->total_size)) {
      out.path = resumed->path;
      out.remote_total = first->total_size;
      out.preview = !resumed->complete;
      out.range_ignored = false;
      return out;
    }
  }
  auto second = probe(url);
  if (!second) {
    return std::unexpected(second.error());
  }
  out.remote_total = second->total_size;
  // A private folder of the user's cache: in a shared temporary folder another user could plant
  // a link where the download goes, or a ready file in its place, or read presigned data.
  auto dir = download_dir();
  for (const fs::path& level :
       dir ? std::vector{dir->parent_path(), *dir} : std::vector<fs::path>{}) {
    if (auto made = private_files::ensure_dir(level); !made) {
      dir = std::unexpected(made.error());
      break;
    }
  }
  if (!dir) {
    return std::unexpected("Cannot create the download directory: " + dir.error());
  }
  fs::path path = temp_path(url);
  http::Request get;
  get.url = url;
  get.range = http::ByteRange{0, preview_bytes - 1};
  get.stall_timeout = limits().stall;
  std::string buffer;
  std::optional<http::ResponseHead> head;
  bool full = false;
  StallGuard guard;
  http::StreamHandlers handlers;
  handlers.on_head = [&](const http::ResponseHead& h) {
    guard.touch();
    head = h;
    return h.status >= 200 && h.status <= 299;
  };
  handlers.on_chunk = [&](std::string_view chunk) {
    guard.touch();
    buffer.append(chunk);
    if (buffer.size() >= preview_bytes) {
      buffer.resize(preview_bytes);
      full = true;
      return false;
    }
    return true;
  };
  auto r = http::perform_stream(get, handlers, guard.token());
  if (!r) {
    if (r.error().stalled || guard.stalled()) {
      return std::unexpected(stall_text());
    }
    if (auto text = client_failure(r.error())) {
      return std::unexpected(*text);
    }
    if (!head) {
      return std::unexpected(http_error::describe(r.error(), url));
    }
    return std::unexpected("Network error: " + http::to_string(r.error()));
  }
  if (head && (head->status < 200 || head->status > 299)) {
    return std::unexpected("That URL returned " + status_text(*head) + ".");
  }
  const bool ranged = head && head->status == 206;
  if (!full && out.remote_total) {
    // A body that stops before the size the server announced is a broken download.
    std::uint64_t want =
        ranged ? std::min<std::uint64_t>(*out.remote_total, preview_bytes) : *out.remote_total;
    if (buffer.size() < want) {
      return std::unexpected(ended_early(buffer.size(), want));
    }
  }
  auto dialect = csv_service::sniff_dialect(
      csv_service::utf8_lossy(std::string_view(buffer).substr(0, 262144)));
  std::string_view keep = buffer;
  if (!(out.remote_total && buffer.size() >= *out.remote_total)) {
    keep = trim_to_last_record(buffer, dialect.delimiter, dialect.quote);
  }
  // Written beside its final name and renamed, so an earlier download is never left
  // half-overwritten.
  fs::path tmp = path;
  tmp += ".part";
  ::unlink(tmp.c_str());  // left by a run that stopped mid-write
  auto created = private_files::create(tmp);
  if (!created) {
    return std::unexpected("Cannot write the download: " + created.error());
  }
  const int fd = *created;
  std::string_view rest = keep;
  while (!rest.empty()) {
    ssize_t w = ::write(fd, rest.data(), rest.size());
    if (w < 0) {
      if (errno == EINTR) {
        continue;
      }
      int err = errno;
      ::close(fd);
      ::unlink(tmp.c_str());
      return std::unexpected("Cannot write the download: " + sys_error(err));
    }
    rest.remove_prefix(static_cast<std::size_t>(w));
  }
  if (::fsync(fd) != 0) {
    int err = errno;
    ::close(fd);
    ::unlink(tmp.c_str());
    return std::unexpected("Sync failed: " + sys_error(err));
  }
  ::close(fd);
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    int err = errno;
    ::unlink(tmp.c_str());
    return std::unexpected("Cannot write the download: " + sys_error(err));
  }
  out.path = path;
  out.preview = out.remote_total ? *out.remote_total > keep.size() : (!ranged || full);
  out.range_ignored = !ranged || !second->accepts_ranges;
  out.dialect = std::pair{dialect.delimiter, dialect.quote};
  return out;
}

std::expected<bool, std::string> fetch_rest(const std::string& url, std::uint64_t offset,
                                            char delimiter, char quote,
                                            const std::optional<std::string>& etag,
                                            std::optional<std::uint64_t> total,
                                            const PrefetchSink& sink) {
  http::Request get;
  get.url = url;
  get.range = http::ByteRange{offset, std::nullopt};
  get.stall_timeout = limits().stall;
  if (etag) {
    get.headers.emplace_back("If-Match", *etag);
  }
  std::string buffer;
  buffer.reserve(preview_bytes);
  std::optional<http::ResponseHead> head;
  std::optional<std::string> refused;
  std::optional<std::string> piece_error;
  bool stopped = false;
  std::uint64_t received = 0;
  std::uint64_t written = 0;
  StallGuard guard;
  auto flush = [&](std::size_t n) {
    if (n == 0) {
      return true;
    }
    auto r = sink.on_piece(std::string_view(buffer).substr(0, n));
    if (!r) {
      piece_error = r.error();
      return false;
    }
    written += n;
    buffer.erase(0, n);
    return true;
  };
  http::StreamHandlers handlers;
  handlers.on_head = [&](const http::ResponseHead& h) {
    guard.touch();
    head = h;
    if (h.status == 412) {
      refused =
          "The file changed on the server since this copy was downloaded. Discard the downloaded "
          "copy and open the file again.";
      return false;
    }
    if (h.status < 200 || h.status > 299) {
      refused = "That URL returned " + status_text(h) + ".";
      return false;
    }
    if (offset > 0 && h.status != 206) {
      refused =
          "This host ignores range requests, so the rest of the file cannot be read "
          "incrementally.";
      return false;
    }
    if (h.status == 206) {
      auto cr = h.header("content-range");
      auto range = cr ? http::parse_content_range(*cr) : std::nullopt;
      if (!range || range->first != offset) {
        refused = "The server sent another part of the file than was asked for.";
        return false;
      }
    }
    return true;
  };
  handlers.on_chunk = [&](std::string_view chunk) {
    buffer.append(chunk);
    received += chunk.size();
    if (buffer.size() >= flush_bytes) {
      if (auto end = last_record_end(buffer, delimiter, quote)) {
        if (!flush(*end)) {
          return false;
        }
      }
    }
    // Appends may take a while; the wait for the next piece starts after them.
    guard.touch();
    if (sink.stop && sink.stop->load()) {
      stopped = true;
      return false;
    }
    return true;
  };
  auto r = http::perform_stream(get, handlers, guard.token());
  if (refused) {
    return std::unexpected(*refused);
  }
  if (piece_error) {
    return std::unexpected(*piece_error);
  }
  if (stopped) {
    return false;
  }
  if (!r) {
    if (r.error().stalled || guard.stalled()) {
      return std::unexpected(stall_text());
    }
    if (auto text = client_failure(r.error())) {
      return std::unexpected(*text);
    }
    if (!head) {
      return std::unexpected("Could not read the rest of the file: " + http::to_string(r.error()));
    }
    return std::unexpected("Network error: " + http::to_string(r.error()));
  }
  if (total && offset + received < *total) {
    // Keep the whole records that arrived; the cut tail is fetched again by the next run.
    if (auto end = last_record_end(buffer, delimiter, quote); end && !flush(*end)) {
      return std::unexpected(*piece_error);
    }
    return std::unexpected(ended_early(offset + received, *total));
  }
  if (!flush(buffer.size())) {
    return std::unexpected(*piece_error);
  }
  return true;
}

}  // namespace nebrix::csv_remote
