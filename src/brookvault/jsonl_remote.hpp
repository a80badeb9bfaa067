#pragma once
// JSON Lines files at an HTTP(S) address: the open's head (or whole-file) download into the
// stream download, one more chunk for an extension, and the rest of the file for a prefetch.
// Only whole lines are appended, except the last line of the file. Built on remote_fetch, which
// the CSV viewer shares.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "brookvault/remote_fetch.hpp"

namespace nebrix::jsonl_remote {

// Bytes of the open's head download and of one extension.
inline constexpr std::uint64_t chunk_bytes = 8388608;

// The "stream" (head) or "full" download of `url`; composes the path only.
std::filesystem::path temp_path(std::string_view url, bool stream);
// An earlier head download from a host that serves ranges, when it still fits `total`.
std::optional<remote_fetch::Resumed> resume(std::string_view url, bool accepts_ranges,
                                            std::optional<std::uint64_t> total);
// Just after the last line feed, if any.
std::optional<std::size_t> last_line_end(std::string_view bytes);

struct RemoteOpen {
  std::filesystem::path path;
  std::optional<std::uint64_t> remote_total;
  std::optional<std::string> etag;  // of the first probe
  bool preview = false;
  bool range_ignored = false;
};
// The remote step of opening a URL: reuse an earlier head download, else fetch the head (or,
// with `full`, the whole file).
std::expected<RemoteOpen, std::string> open_url(const std::string& url, bool full);

struct More {
  std::uint64_t appended = 0;
  bool end_reached = false;  // fewer than `max` bytes arrived
};
// One range of at most `max` bytes from `start`, whole lines appended to `path` (which must
// exist). `etag` and `total` are those of the bytes already downloaded.
std::expected<More, std::string> fetch_more(const std::string& url,
                                            const std::filesystem::path& path, std::uint64_t start,
                                            std::uint64_t max,
                                            const std::optional<std::string>& etag,
                                            std::optional<std::uint64_t> total);

// The rest of the file from `offset` by one open-ended range; see remote_fetch::fetch_range.
std::expected<bool, std::string> fetch_rest(remote_fetch::RangeRead read);

}  // namespace nebrix::jsonl_remote
