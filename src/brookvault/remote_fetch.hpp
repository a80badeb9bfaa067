#pragma once
// The pieces the data-file viewers share for files at an HTTP(S) address: the probe of size and
// range support, the stall rule, the private download folder, the head download and range reads
// that hand over whole units (records, lines) only. Errors are user sentences; none of them
// carries the query string of an address.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "brookvault/remote_http.hpp"
#include "platform/http/client.hpp"

namespace nebrix::remote_fetch {

struct RemoteInfo {
  std::optional<std::uint64_t> total_size;
  std::optional<std::string> etag;
  bool accepts_ranges = false;
};

// How long the downloads wait for the next piece of a body, and how long an open may take to
// fetch the start of a file, probes included (what arrived by then is shown as a preview); tests
// shorten them. The rate floor is remote_http::rate_floor().
struct Limits {
  std::chrono::milliseconds stall{30000};
  std::chrono::milliseconds probe_timeout{20000};
  std::chrono::milliseconds open_deadline{120000};
};
Limits& limits();
// When an open that starts now must have answered.
std::chrono::steady_clock::time_point open_deadline();

std::string stall_text();
// "Too little of the file arrived within N seconds to show any of it — ..."
std::string deadline_text();
using remote_http::parse_u64;
using remote_http::status_text;
using remote_http::text_header;
std::string ended_early(std::uint64_t got, std::uint64_t want);

// "Only http and https addresses can be opened." for any other scheme.
std::optional<std::string> refuse_scheme(std::string_view url);

// HEAD, then a one-byte GET when HEAD gives no usable length; each of them ends by `deadline`
// when one is given (deadline_text when the GET did not answer by then).
std::expected<RemoteInfo, std::string> probe(
    const std::string& url,
    std::optional<std::chrono::steady_clock::time_point> deadline = std::nullopt);

// `folder` in the user's private cache folder (see private_files::cache_dir), never a shared
// temporary folder, where another user could plant a link or read presigned data.
std::expected<std::filesystem::path, std::string> download_dir(std::string_view folder);
// Creates download_dir(folder) and its parent, both 0700.
std::expected<std::filesystem::path, std::string> make_download_dir(std::string_view folder);
// "<16 hex digits of FNV-1a of url>-<suffix>" in download_dir(folder) (a bare name when there
// is none: nothing is read or written then).
std::filesystem::path stream_path(std::string_view folder, std::string_view url,
                                  std::string_view suffix);

struct Resumed {
  std::filesystem::path path;
  std::uint64_t length = 0;
  bool complete = false;
};
// An earlier head download of `path` that still fits the remote size; one longer than it is
// deleted. Only a host that serves ranges can complete a reused head, so without range support
// the copy is left alone and not reused.
std::optional<Resumed> resume(const std::filesystem::path& path, bool accepts_ranges,
                              std::optional<std::uint64_t> total);

std::expected<void, std::string> truncate_to_index(const std::filesystem::path& path,
                                                   std::uint64_t n);
// Appends and syncs; the file must exist.
std::expected<std::uint64_t, std::string> append(const std::filesystem::path& path,
                                                 std::string_view bytes);
// Writes `bytes` beside `path` and renames it into place, so an earlier download is never left
// half-overwritten. Failures read `write_failed` + the cause.
std::expected<void, std::string> write_new(const std::filesystem::path& path,
                                           std::string_view bytes, std::string_view write_failed);

// The first `max` bytes (or fewer, when the body ends first) of `url` by a range request.
struct Head {
  std::string bytes;
  bool ranged = false;  // answered 206
  bool full = false;    // `max` bytes arrived (the body may go on)
  bool cut = false;     // the deadline ended the body first
  // The file's size: the announced one, unless the body went past it (then the bytes that came
  // when the body ended, or unknown while it goes on).
  std::optional<std::uint64_t> total;
};
// `unsent_prefix` words a request that got no answer; empty uses http_error::describe. A body
// that stops before the size the server announced (`total`) is an error, and so is a 206 for a
// range that does not start at byte 0. At `deadline` the read ends: with the bytes that arrived
// (`cut`), or deadline_text when none did.
std::expected<Head, std::string> fetch_head(const std::string& url, std::size_t max,
                                            std::optional<std::uint64_t> total,
                                            std::string_view unsent_prefix,
                                            std::chrono::steady_clock::time_point deadline);

// A range read from `offset` (to `last` inclusive, or open-ended) handed over in whole units.
struct RangeRead {
  std::string url;
  std::uint64_t offset = 0;
  std::optional<std::uint64_t> last;
  // The tag the downloaded bytes belong to goes out as If-Match, so bytes of another version
  // are refused (412) instead of appended.
  std::optional<std::string> etag;
  std::optional<std::uint64_t> total;  // where the body must end
  // The end of the last whole unit in `bytes`, if any.
  std::function<std::optional<std::size_t>(std::string_view bytes)> unit_end;
  std::string ignored_ranges;  // the sentence for a 2xx that is not 206 (above offset 0)
  bool whole_at_zero = true;   // a 200 at offset 0 is the whole file
  std::string unsent_prefix;   // empty: http_error::describe
  // Gets the pieces; answers an error to stop. `stop` is polled between pieces.
  std::function<std::expected<void, std::string>(std::string_view)> on_piece;
  const std::atomic<bool>* stop = nullptr;
};
struct RangeResult {
  bool completed = false;      // the body was read to its end (false: stopped)
  std::uint64_t received = 0;  // body bytes that arrived, handed over or not
  std::uint64_t written = 0;   // bytes handed to on_piece
};
// A bounded read that got every byte it asked for, short of the known end, keeps only whole
// units (a piece without any unit end is kept whole when nothing was handed over yet).
std::expected<RangeResult, std::string> fetch_range(const RangeRead& read);

}  // namespace nebrix::remote_fetch
