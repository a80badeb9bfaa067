/*
 * Fetches a JSON Lines file over HTTP in steps that leave a local copy ending at a line boundary
 * wherever one can be found. open_url first tries to reuse an earlier head download, and otherwise
 * probes again and fetches either the head or the whole body. fetch_more and fetch_rest then carry
 * on from an offset, with last_line_end telling fetch_range where a piece may stop. No state is
 * kept here between calls: the caller hands back the path, offset, etag and total.
 */
#include "brookvault/jsonl_remote.hpp"

#include <cerrno>
#include <string>
#include <system_error>

#include <unistd.h>

#include "command_table.hpp"
#include "private_files.hpp"

namespace nebrix::jsonl_remote {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view folder = "stratodesk-jsonl";

std::string sys_error(int err) { return std::error_code(err, std::generic_category()).message(); }

// Streams the whole body into a private file beside `path`, renamed into place when complete.
std::expected<void, std::string> download_whole(const std::string& url, const fs::path& path,
                                                std::optional<std::uint64_t> total) {
  // += adds to the file name itself, so the partial file shares the target's directory and the
  // rename below stays within one file system.
  fs::path tmp = path;
  tmp += ".part";
  ::unlink(tmp.c_str());  // left by a run that stopped mid-write
  auto created = private_files::create(tmp);
  if (!created) {
    return std::unexpected("Cannot write the download: " + created.error());
  }
  const int fd = *created;
  remote_fetch::RangeRead read;
  read.url = url;
  read.total = total;
  // Any run of bytes counts as complete here, since a whole-body copy has no need to stop at a
  // line feed.
  read.unit_end = [](std::string_view bytes) { return std::optional<std::size_t>(bytes.size()); };
  read.unsent_prefix = "Download failed: ";
  read.on_piece = [fd](std::string_view piece) -> std::expected<void, std::string> {
    while (!piece.empty()) {
      // write may take fewer bytes than asked, so only what it took is dropped before the next
      // round.
      ssize_t w = ::write(fd, piece.data(), piece.size());
      if (w < 0) {
        if (errno == EINTR) {
          continue;
        }
        return std::unexpected("Cannot write the download: " + sys_error(errno));
      }
      piece.remove_prefix(static_cast<std::size_t>(w));
    }
    return {};
  };
  auto got = remote_fetch::fetch_range(read);
  // Errors are collected instead of returned, so that the descriptor is closed and the partial
  // file removed on each path below.
  std::optional<std::string> failure;
  if (!got) {
    failure = got.error();
  } else if (::fsync(fd) != 0) {
    failure = "Sync failed: " + sys_error(errno);
  }
  ::close(fd);
  // Renamed only after a successful fsync: `path` never names a body that is incomplete or not yet
  // synced.
  if (!failure && ::rename(tmp.c_str(), path.c_str()) != 0) {
    failure = "Cannot write the download: " + sys_error(errno);
  }
  if (failure) {
    ::unlink(tmp.c_str());
    return std::unexpected(*failure);
  }
  return {};
}

}  // namespace

fs::path temp_path(std::string_view url, bool stream) {
  return remote_fetch::stream_path(folder, url, stream ? "stream.jsonl" : "full.jsonl");
}

std::optional<remote_fetch::Resumed> resume(std::string_view url, bool accepts_ranges,
                                            std::optional<std::uint64_t> total) {
  return remote_fetch::resume(temp_path(url, true), accepts_ranges, total);
}

// With "ab\ncd" the feed is at 2 and the result is 3, which is both the length to keep and the
// offset to go on from.
std::optional<std::size_t> last_line_end(std::string_view bytes) {
  auto at = bytes.rfind('\n');
  if (at == std::string_view::npos) {
    return std::nullopt;
  }
  return at + 1;
}

std::expected<RemoteOpen, std::string> open_url(const std::string& url, bool full) {
  RemoteOpen out;
  // One deadline covers both probes and the head fetch, so the second probe gets no fresh time.
  // download_whole is not given it.
  const auto deadline = remote_fetch::open_deadline();
  auto first = remote_fetch::probe(url, deadline);
  // A failed first probe is not reported: the second one decides, and etag then stays empty.
  if (first) {
    out.etag = first->etag;
    if (auto resumed = resume(url, first->accepts_ranges, first->total_size)) {
      out.path = resumed->path;
      out.remote_total = first->total_size;
      out.preview = !resumed->complete;
      return out;
    }
  }
  NEBRIX_TRY(second, remote_fetch::probe(url, deadline));
  out.remote_total = second.total_size;
  if (auto dir = remote_fetch::make_download_dir(folder); !dir) {
    return std::unexpected("Cannot create the download directory: " + dir.error());
  }
  const fs::path path = temp_path(url, !full);
  if (full) {
    if (auto got = download_whole(url, path, out.remote_total); !got) {
      return std::unexpected(got.error());
    }
    out.path = path;
    return out;
  }
  NEBRIX_TRY(head, remote_fetch::fetch_head(url, chunk_bytes, out.remote_total,
                                            "Download failed: ", deadline));
  out.remote_total = head.total;
  std::string_view keep = head.bytes;
  // Time ran out before one whole line arrived, so there is nothing to show.
  if (head.cut && !last_line_end(keep)) {
    return std::unexpected(remote_fetch::deadline_text());
  }
  // The unfinished last line is dropped, unless the head already holds the whole file, whose last
  // line may lack a line feed.
  if (auto end = last_line_end(keep);
      end && !(out.remote_total && keep.size() >= *out.remote_total)) {
    keep = keep.substr(0, *end);
  }
  if (auto w = remote_fetch::write_new(path, keep, "Cannot write the preview: "); !w) {
    return std::unexpected(w.error());
  }
  out.path = path;
  out.range_ignored = !head.ranged || !second.accepts_ranges;
  // Compared with the bytes kept, not received: of 100 bytes with 90 kept, the other 10 are still
  // to come.
  out.preview =
      out.remote_total ? *out.remote_total > keep.size() : (head.full || head.cut || !head.ranged);
  return out;
}

std::expected<More, std::string> fetch_more(const std::string& url, const fs::path& path,
                                            std::uint64_t start, std::uint64_t max,
                                            const std::optional<std::string>& etag,
                                            std::optional<std::uint64_t> total) {
  remote_fetch::RangeRead read;
  read.url = url;
  read.offset = start;
  // The last byte is inclusive: start 100 and max 50 ask for 100 to 149. `start` must equal the
  // local file's size, since pieces are appended; extend_step truncates the file to that first.
  read.last = start + max - 1;
  read.etag = etag;
  read.total = total;
  read.unit_end = last_line_end;
  read.ignored_ranges =
      "This host ignores range requests, so more of the file cannot be fetched incrementally. "
      "Download it and open the local file instead.";
  read.whole_at_zero = false;
  read.on_piece = [&path](std::string_view piece) -> std::expected<void, std::string> {
    auto r = remote_fetch::append(path, piece);
    if (!r) {
      return std::unexpected(r.error());
    }
    return {};
  };
  NEBRIX_TRY(got, remote_fetch::fetch_range(read));
  // Judged by bytes received, because dropping an unfinished line makes `written` smaller in
  // mid-file too. A remainder of exactly `max` bytes gives false; extend_step's check against the
  // total settles that on its next call.
  return More{got.written, got.received < max};
}

// Sets only what is particular to lines; address, offset and on_piece stay as the caller filled
// them in.
std::expected<bool, std::string> fetch_rest(remote_fetch::RangeRead read) {
  read.unit_end = last_line_end;
  read.ignored_ranges =
      "This host ignores range requests, so the rest of the file cannot be read incrementally.";
  read.unsent_prefix = "Could not read the rest of the file: ";
  NEBRIX_TRY(got, remote_fetch::fetch_range(read));
  return got.completed;
}

}  // namespace nebrix::jsonl_remote
