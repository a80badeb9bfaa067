#pragma once
// CSV files at an HTTP(S) address: the probe, the preview download of the first 8 MiB cut at
// the last whole record, reuse of an earlier download, and the helpers the prefetch appends with.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "brookvault/remote_fetch.hpp"

namespace nebrix::csv_remote {

using RemoteInfo = remote_fetch::RemoteInfo;

// What opening a URL hands to the open command.
struct RemoteOpen {
  std::filesystem::path path;  // the stream download
  std::optional<std::uint64_t> remote_total;
  bool preview = false;
  bool range_ignored = false;
  std::optional<std::string> etag;               // of the first probe
  std::optional<std::pair<char, char>> dialect;  // sniffed delimiter and quote, fresh downloads
};

// The folder of stream downloads: "stratodesk-csv" in the user's private cache folder (see
// private_files::cache_dir), never a shared temporary folder.
std::expected<std::filesystem::path, std::string> download_dir();
// The stream download of `url` in download_dir() (a bare name when there is none: nothing is
// read or written then).
std::filesystem::path temp_path(std::string_view url);
using Resumed = remote_fetch::Resumed;
// Only a server that serves ranges can complete a reused preview, so without range support the
// copy is left alone and not reused.
std::optional<Resumed> resume(std::string_view url, bool accepts_ranges,
                              std::optional<std::uint64_t> total);
std::optional<std::size_t> last_record_end(std::string_view bytes, char delimiter, char quote);
std::string_view trim_to_last_record(std::string_view bytes, char delimiter, char quote);
std::expected<void, std::string> truncate_to_index(const std::filesystem::path& path,
                                                   std::uint64_t n);
// Appends and syncs; the file must exist.
std::expected<std::uint64_t, std::string> append(const std::filesystem::path& path,
                                                 std::string_view bytes);

using Limits = remote_fetch::Limits;
Limits& limits();

std::expected<RemoteInfo, std::string> probe(const std::string& url);
// Algorithm of opening a URL: probe, resume or download the preview.
std::expected<RemoteOpen, std::string> open_url(const std::string& url);

// The rest of a preview by one range request from `offset`. `on_piece` gets record-aligned
// pieces (the last one may end without a line feed) and answers an error to stop; `stop` is
// polled between pieces. True when the body was read to its end, false when stopped.
struct PrefetchSink {
  std::function<std::expected<void, std::string>(std::string_view)> on_piece;
  const std::atomic<bool>* stop = nullptr;
};
// `etag` (the tag the downloaded bytes belong to) goes out as If-Match, so bytes of another
// version are refused instead of appended; `total` is where the body must end.
std::expected<bool, std::string> fetch_rest(const std::string& url, std::uint64_t offset,
                                            char delimiter, char quote,
                                            const std::optional<std::string>& etag,
                                            std::optional<std::uint64_t> total,
                                            const PrefetchSink& sink);

}  // namespace nebrix::csv_remote
