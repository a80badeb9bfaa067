/*
 * Probes a remote file over HTTP, reads its start or a byte range, and keeps downloads on disk so
 * that an interrupted one can go on. A probe learns size, range support and etag; fetch_head then
 * reads the first bytes under a deadline, and fetch_range streams further bytes and hands them to
 * the caller's on_piece in whole units. The file helpers name, create, extend and cut the local
 * copy. Time limits come from one shared object, limits(), and network and write failures come
 * back as text.
 */
#include "brookvault/remote_fetch.hpp"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <system_error>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "brookvault/http_error.hpp"
#include "brookvault/remote_http.hpp"
#include "private_files.hpp"

namespace nebrix::remote_fetch {

namespace fs = std::filesystem;

namespace {

// fetch_range gathers this much, 4 MiB, before it looks for a unit to hand on, so the caller gets
// few large pieces and not one per network chunk.
constexpr std::size_t flush_bytes = 4194304;

// Takes the error number as an argument because a close in between may overwrite errno.
std::string sys_error(int err) { return std::error_code(err, std::generic_category()).message(); }

// Writes all of `bytes`; 0, or the errno of the failed write.
int write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t w = ::write(fd, bytes.data(), bytes.size());
    if (w < 0) {
      // A signal interrupted the call before anything was written, so the same bytes are tried
      // again.
      if (errno == EINTR) {
        continue;
      }
      return errno;
    }
    // write may take fewer bytes than offered; the loop goes on with the rest.
    bytes.remove_prefix(static_cast<std::size_t>(w));
  }
  return 0;
}

using remote_http::client_failure;
using remote_http::iequals;

// Text for a request that got no response. A message from client_failure wins; otherwise the error
// is described with the URL, or follows the caller's prefix when there is one.
std::string unsent(const http::Error& e, const std::string& url, std::string_view prefix) {
  if (auto text = client_failure(e)) {
    return *text;
  }
  if (prefix.empty()) {
    return http_error::describe(e, url);
  }
  return std::string(prefix) + http::to_string(e);
}

// The viewers' stall watch at the shared limit.
class StallGuard : public remote_http::StallGuard {
 public:
  // The limit is read when a guard is made, so a changed limit applies from the next request on.
  StallGuard() : remote_http::StallGuard(limits().stall) {}
};

// A failure while the body was being read.
std::string read_failure(const http::Error& e, const StallGuard& guard, bool answered,
                         const std::string& url, std::string_view unsent_prefix) {
  // The order matters: the guard's own reasons come first, since a transfer it ended would
  // otherwise read as a plain network error.
  if (guard.too_slow()) {
    return guard.text();
  }
  if (e.stalled || guard.stalled()) {
    return stall_text();
  }
  if (!answered) {
    return unsent(e, url, unsent_prefix);
  }
  return "Network error: " + http::to_string(e);
}

// Used when a 206 answer has no readable content-range or one that starts at the wrong byte.
constexpr const char* another_part = "The server sent another part of the file than was asked for.";

constexpr const char* longer_than_announced =
    "The server sent more than the size it announced for this file, so what arrived cannot be "
    "trusted as the whole file. Open it again.";

// 64-bit FNV-1a: xor first, then multiply, with unsigned overflow wrapping as the hash needs.
// Bytes are taken as unsigned char so that those above 127 are not sign-extended. File names in
// the cache depend on the result, so a change here would make earlier downloads unfindable.
std::uint64_t fnv1a64(std::string_view s) {
  std::uint64_t h = 0xcbf29ce484222325ull;
  for (unsigned char c : s) {
    h ^= c;
    h *= 0x100000001b3ull;
  }
  return h;
}

}  // namespace

// Hands out a mutable reference, so a change made through it holds for the whole process.
Limits& limits() {
  static Limits l;
  return l;
}

// The steady clock keeps the deadline in place when the system time is changed.
std::chrono::steady_clock::time_point open_deadline() {
  return std::chrono::steady_clock::now() + limits().open_deadline;
}

std::string stall_text() { return remote_http::stall_text(limits().stall); }

std::string deadline_text() {
  // Milliseconds are cut to whole seconds, with 1 as the least: 15500 reads as 15, and 400 as 1.
  return "Too little of the file arrived within " +
         std::to_string(std::max<std::int64_t>(1, limits().open_deadline.count() / 1000)) +
         " seconds to show any of it — the server is too slow. Try again later.";
}

std::string ended_early(std::uint64_t got, std::uint64_t want) {
  return "The download ended early — only " + std::to_string(got) + " of " + std::to_string(want) +
         " bytes arrived. Try again.";
}

std::optional<std::string> refuse_scheme(std::string_view url) {
  // Without a colon, find gives npos and the whole text counts as the scheme, so "example" is
  // refused. Lowering the case below lets "HTTPS:" through.
  std::string scheme(url.substr(0, url.find(':')));
  for (char& c : scheme) {
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  if (scheme != "http" && scheme != "https") {
    return "Only http and https addresses can be opened.";
  }
  return std::nullopt;
}

// Asks with HEAD first and accepts that answer only if it is a 2xx with a readable length.
// Otherwise a GET for a single byte is sent and only its headers are used.
std::expected<RemoteInfo, std::string> probe(
    const std::string& url, std::optional<std::chrono::steady_clock::time_point> deadline) {
  // The probe's own limit, cut to what is left before the deadline.
  auto budget = [&]() -> std::optional<std::chrono::milliseconds> {
    if (!deadline) {
      return limits().probe_timeout;
    }
    // The cast drops fractions, so less than one millisecond left counts as none.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        *deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      return std::nullopt;
    }
    return std::min(limits().probe_timeout, left);
  };
  auto head_time = budget();
  if (!head_time) {
    return std::unexpected(deadline_text());
  }
  http::Request head;
  head.method = "HEAD";
  head.url = url;
  head.total_timeout = *head_time;
  // A failed or refused HEAD is not reported, because some servers answer only GET.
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
  // Worked out again, since the HEAD may have used up much of the time: with 10 seconds allowed
  // but 3 left, the GET gets 3.
  auto get_time = budget();
  if (!get_time) {
    return std::unexpected(deadline_text());
  }
  http::Request get;
  get.url = url;
  get.total_timeout = *get_time;
  get.range = http::ByteRange{0, 0};
  std::optional<http::ResponseHead> seen;
  http::StreamHandlers handlers;
  handlers.on_head = [&](const http::ResponseHead& h) {
    seen = h;
    return false;  // the body is not read
  };
  auto r = http::perform_stream(get, handlers);
  // Once a head has been seen the probe has what it needs, so a later transfer error is ignored.
  if (!r && !seen) {
    if (deadline && std::chrono::steady_clock::now() >= *deadline) {
      return std::unexpected(deadline_text());
    }
    return std::unexpected(unsent(r.error(), url, ""));
  }
  const http::ResponseHead& h = seen ? *seen : r->head;
  if (h.status < 200 || h.status > 299) {
    return std::unexpected("That URL returned " + status_text(h) +
                           " — check the address, and that any signature has not expired.");
  }
  RemoteInfo info;
  // The full size follows the slash: "bytes 0-0/12345" gives 12345.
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
  // Judged by the status itself: a 206 shows that the server did serve a range, whatever its
  // headers say.
  info.accepts_ranges = h.status == 206;
  info.etag = text_header(h, "etag");
  return info;
}

// Only names the directory; make_download_dir creates it.
std::expected<fs::path, std::string> download_dir(std::string_view folder) {
  auto cache = private_files::cache_dir();
  if (!cache) {
    return std::unexpected(cache.error());
  }
  return *cache / folder;
}

std::expected<fs::path, std::string> make_download_dir(std::string_view folder) {
  auto dir = download_dir(folder);
  if (!dir) {
    return dir;
  }
  // The cache directory comes first, because the folder is created inside it.
  for (const fs::path& level : {dir->parent_path(), *dir}) {
    if (auto made = private_files::ensure_dir(level); !made) {
      return std::unexpected(made.error());
    }
  }
  return dir;
}

// The name depends only on the URL and suffix, so a later run finds the earlier download again. 16
// hex digits and the terminator fit in the buffer.
fs::path stream_path(std::string_view folder, std::string_view url, std::string_view suffix) {
  char hex[20];
  std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(fnv1a64(url)));
  // Without a cache directory the result is a bare file name with no parent, which resume takes as
  // nothing to continue.
  return download_dir(folder).value_or(fs::path()) / (std::string(hex) + "-" + std::string(suffix));
}

std::optional<Resumed> resume(const fs::path& path, bool accepts_ranges,
                              std::optional<std::uint64_t> total) {
  // Without ranges the rest cannot be asked for, and without a size there is no telling whether
  // the copy is complete.
  if (!accepts_ranges || !total || path.parent_path().empty()) {
    return std::nullopt;
  }
  std::error_code ec;
  auto len = fs::file_size(path, ec);
  if (ec || len == 0) {
    return std::nullopt;
  }
  // A copy longer than the remote file cannot be its beginning, so it is deleted and the download
  // starts over.
  if (len > *total) {
    fs::remove(path, ec);
    return std::nullopt;
  }
  // The last value says whether the copy is complete: 100 of 250 bytes is to be continued, 250 of
  // 250 is done.
  return Resumed{path, len, len == *total};
}

// Cuts the file to its first `n` bytes. A file that is missing or already that short is left
// alone, and that counts as success.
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
  // Saved before close, which may overwrite errno.
  int err = errno;
  ::close(fd);
  if (rc != 0) {
    return std::unexpected("Could not discard an incomplete tail: " + sys_error(err));
  }
  return {};
}

// Opens without O_CREAT, so the file must exist already. A failed write can leave part of `bytes`
// at the end of the file.
std::expected<std::uint64_t, std::string> append(const fs::path& path, std::string_view bytes) {
  int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    return std::unexpected("Cannot append to the download: " + sys_error(errno));
  }
  if (int err = write_all(fd, bytes); err != 0) {
    ::close(fd);
    return std::unexpected("Cannot append to the download: " + sys_error(err));
  }
  // Synced before success is reported, so that the returned count stands for bytes that were
  // flushed to disk.
  if (::fsync(fd) != 0) {
    int err = errno;
    ::close(fd);
    return std::unexpected("Sync failed: " + sys_error(err));
  }
  ::close(fd);
  return bytes.size();
}

// Writes a neighbouring ".part" file and renames it into place, so `path` holds either its former
// content or all of `bytes`, not something in between.
std::expected<void, std::string> write_new(const fs::path& path, std::string_view bytes,
                                           std::string_view write_failed) {
  const std::string failed(write_failed);
  fs::path tmp = path;
  tmp += ".part";
  ::unlink(tmp.c_str());  // left by a run that stopped mid-write
  auto created = private_files::create(tmp);
  if (!created) {
    return std::unexpected(failed + created.error());
  }
  const int fd = *created;
  auto fail = [&](std::string text) -> std::expected<void, std::string> {
    ::close(fd);
    ::unlink(tmp.c_str());
    return std::unexpected(std::move(text));
  };
  if (int err = write_all(fd, bytes); err != 0) {
    return fail(failed + sys_error(err));
  }
  if (::fsync(fd) != 0) {
    // The message is built before fail runs, so errno is read before the close in there can change
    // it.
    return fail("Sync failed: " + sys_error(errno));
  }
  ::close(fd);
  // `fail` cannot be used from here on, because the descriptor is already closed and would be
  // closed twice.
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    int err = errno;
    ::unlink(tmp.c_str());
    return std::unexpected(failed + sys_error(err));
  }
  return {};
}

// Reads at most `max` bytes from the start of the file; `max` must be at least 1, since `max - 1`
// is the last byte asked for. In the result, `full` means the limit was reached and `cut` that the
// deadline ended the read; with neither, the body came to its end.
std::expected<Head, std::string> fetch_head(const std::string& url, std::size_t max,
                                            std::optional<std::uint64_t> total,
                                            std::string_view unsent_prefix,
                                            std::chrono::steady_clock::time_point deadline) {
  http::Request get;
  get.url = url;
  get.range = http::ByteRange{0, max - 1};
  get.stall_timeout = limits().stall;
  Head out;
  std::optional<http::ResponseHead> head;
  bool other_part = false;
  StallGuard guard;
  guard.end_by(deadline);
  http::StreamHandlers handlers;
  handlers.on_head = [&](const http::ResponseHead& h) {
    guard.touch();
    head = h;
    if (h.status == 206) {
      // Bytes from elsewhere in the file would pass for its start: its header, its first rows.
      auto cr = h.header("content-range");
      auto range = cr ? http::parse_content_range(*cr) : std::nullopt;
      other_part = !range || range->first != 0;
    }
    return h.status >= 200 && h.status <= 299 && !other_part;
  };
  handlers.on_chunk = [&](std::string_view chunk) {
    guard.add(chunk.size());
    out.bytes.append(chunk);
    // A server that ignores the range sends the whole file, and a chunk may overshoot, so the
    // limit is enforced here as well.
    if (out.bytes.size() >= max) {
      out.bytes.resize(max);
      out.full = true;
      return false;
    }
    return true;
  };
  auto r = http::perform_stream(get, handlers, guard.token());
  // Tested before the transfer result, so this precise reason is given and not a general one.
  if (other_part) {
    return std::unexpected(another_part);
  }
  if (!r && guard.overdue()) {
    if (!head || head->status < 200 || head->status > 299 || out.bytes.empty()) {
      return std::unexpected(deadline_text());
    }
    // What arrived in time is shown; the rest of the file stays to be fetched.
    out.cut = true;
  } else if (!r) {
    return std::unexpected(read_failure(r.error(), guard, head.has_value(), url, unsent_prefix));
  }
  if (head && (head->status < 200 || head->status > 299)) {
    return std::unexpected("That URL returned " + status_text(*head) + ".");
  }
  out.ranged = head && head->status == 206;
  out.total = total;
  // With 500 announced and a body that ended at 800, the total becomes 800; if the read stopped at
  // its limit or deadline instead, the total is unset.
  if (total && out.bytes.size() > *total) {
    // The body goes on past the size the server announced: the body is what counts, and while
    // it has not ended its size is not known.
    out.total = out.full || out.cut ? std::nullopt : std::optional<std::uint64_t>(out.bytes.size());
    return out;
  }
  if (!out.full && !out.cut && total) {
    // A body that stops before the size the server announced is a broken download.
    std::uint64_t want = out.ranged ? std::min<std::uint64_t>(*total, max) : *total;
    // With a total of 5000 and `max` 1000, a ranged answer that ends after 700 bytes is reported
    // as 700 of 1000.
    if (out.bytes.size() < want) {
      return std::unexpected(ended_early(out.bytes.size(), want));
    }
  }
  return out;
}

// Streams one byte range and passes it on through on_piece. `received` counts the bytes taken in
// and `written` those on_piece accepted; the difference is what `buffer` still holds.
std::expected<RangeResult, std::string> fetch_range(const RangeRead& read) {
  http::Request get;
  get.url = read.url;
  get.range = http::ByteRange{read.offset, read.last};
  get.stall_timeout = limits().stall;
  if (read.etag) {
    // The server answers 412 if the file no longer has this etag, so parts of two versions are not
    // joined.
    get.headers.emplace_back("If-Match", *read.etag);
  }
  // Bytes asked for: up to `last`, never past the known end.
  std::optional<std::uint64_t> end;
  if (read.last) {
    // `last` is inclusive and `end` exclusive: a `last` of 99 gives 100, which a total of 80 then
    // lowers to 80.
    end = *read.last + 1;
  }
  if (read.total) {
    end = end ? std::min(*end, *read.total) : *read.total;
  }
  // Where the announced size alone ends the read: a body going past it contradicts it.
  const bool end_is_total = read.total && !(read.last && *read.last + 1 < *read.total);
  std::string buffer;
  std::optional<http::ResponseHead> head;
  std::optional<std::string> refused;
  std::optional<std::string> piece_error;
  bool stopped = false;
  RangeResult out;
  StallGuard guard;
  // Drops the first `n` bytes from the buffer only after on_piece has accepted them; a refusal is
  // kept in piece_error and ends the read.
  auto flush = [&](std::size_t n) {
    if (n == 0) {
      return true;
    }
    auto r = read.on_piece(std::string_view(buffer).substr(0, n));
    if (!r) {
      piece_error = r.error();
      return false;
    }
    out.written += n;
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
    // Any other 2xx carries the file from its first byte, which fits only a read that starts at 0
    // and whose caller allows it.
    if (h.status != 206 && (read.offset > 0 || !read.whole_at_zero)) {
      refused = read.ignored_ranges;
      return false;
    }
    if (h.status == 206) {
      auto cr = h.header("content-range");
      auto range = cr ? http::parse_content_range(*cr) : std::nullopt;
      // Bytes from another offset would be joined on at the wrong place.
      if (!range || range->first != read.offset) {
        refused = another_part;
        return false;
      }
    }
    return true;
  };
  handlers.on_chunk = [&](std::string_view chunk) {
    // With a total of 1000, a read with no `last`, or with 999, is refused when the body runs past
    // 1000. A read up to 499 is only trimmed, since the file does go on there.
    if (end_is_total && read.offset + out.received + chunk.size() > *end) {
      refused = longer_than_announced;
      return false;
    }
    if (end && read.offset + out.received + chunk.size() > *end) {
      // More than was asked for: the rest is not this range.
      chunk = chunk.substr(0, static_cast<std::size_t>(*end - read.offset - out.received));
    }
    buffer.append(chunk);
    out.received += chunk.size();
    guard.add(chunk.size());
    // The bytes after the last whole unit stay as the beginning of the next one. If the buffer
    // holds no whole unit yet, it keeps growing.
    if (buffer.size() >= flush_bytes) {
      if (auto unit = read.unit_end(buffer)) {
        if (!flush(*unit)) {
          return false;
        }
      }
    }
    // Appends may take a while; the wait for the next piece starts after them.
    guard.touch();
    // Looked at once per chunk, after the chunk has been counted and perhaps flushed.
    if (read.stop && read.stop->load()) {
      stopped = true;
      return false;
    }
    // Ends the transfer as soon as the last wanted byte is in, without waiting for the server to
    // close.
    return !(end && read.offset + out.received >= *end);
  };
  auto r = http::perform_stream(get, handlers, guard.token());
  // The reasons noted by the handlers come before the transfer's own result, because they say why
  // it was ended.
  if (refused) {
    return std::unexpected(*refused);
  }
  if (piece_error) {
    return std::unexpected(*piece_error);
  }
  // Returns without setting completed. Bytes still in the buffer count as received but not as
  // written.
  if (stopped) {
    return out;
  }
  // Pieces already accepted stay with the caller; what is left in the buffer is dropped.
  if (!r) {
    return std::unexpected(
        read_failure(r.error(), guard, head.has_value(), read.url, read.unsent_prefix));
  }
  const std::uint64_t reached = read.offset + out.received;
  // The body ended before its goal. From offset 100 with 300 bytes received it reached 400; with a
  // `last` of 599 and a total of 1000 the error says 400 of 600.
  if (read.total && reached < *read.total && !(read.last && reached == *read.last + 1)) {
    // Keep the whole units that arrived; the cut tail is fetched again by the next run.
    if (auto unit = read.unit_end(buffer); unit && !flush(*unit)) {
      return std::unexpected(*piece_error);
    }
    return std::unexpected(ended_early(reached, end.value_or(*read.total)));
  }
  // True when the read got to `last` but the file is longer or its size unknown. With a `last` of
  // 499, a total of 1000 gives true and 500 gives false; in the latter case the tail is flushed
  // even if it does not end a unit.
  const bool short_of_end =
      read.last && reached == *read.last + 1 && !(read.total && reached >= *read.total);
  std::size_t keep = buffer.size();
  if (short_of_end) {
    // Every byte asked for came, and the file goes on: only whole units, unless the read holds
    // none at all (a unit longer than the read is taken in pieces).
    auto unit = read.unit_end(buffer);
    // With earlier pieces written and no whole unit left, nothing more is flushed, and the
    // remainder is not counted in `written`.
    keep = unit ? *unit : (out.written == 0 ? buffer.size() : 0);
  }
  if (!flush(keep)) {
    return std::unexpected(*piece_error);
  }
  // Set even when a cut unit was held back, so progress has to be taken from `written`, not
  // `received`.
  out.completed = true;
  return out;
}

}  // namespace nebrix::remote_fetch
