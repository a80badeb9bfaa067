#pragma once
// Page compression codecs. Decompression writes at most the size the page header states (and
// never more than `max_page_bytes`): a page that expands further is refused, not truncated.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/parquet/error.hpp"
#include "platform/parquet/metadata.hpp"

namespace nebrix::parquet::detail {

inline constexpr std::size_t max_page_bytes = std::size_t{512} << 20;

std::expected<std::string, Error> decompress(Codec codec, std::string_view input,
                                             std::size_t uncompressed_size);
std::expected<std::string, Error> compress(Codec codec, std::optional<int> level,
                                           std::string_view input);

// The start of one page's data, decompressed only as far as asked, its compressed bytes taken a
// piece at a time from `pull` (which answers exactly the bytes asked for, the next ones of the
// page). Uncompressed and ZSTD pages only (`streams`).
class PagePrefix {
 public:
  using Pull = std::function<std::expected<std::string_view, Error>(std::uint64_t)>;
  static bool streams(Codec codec);
  PagePrefix(Codec codec, std::uint64_t compressed_size, std::size_t uncompressed_size, Pull pull);
  ~PagePrefix();
  PagePrefix(const PagePrefix&) = delete;
  PagePrefix& operator=(const PagePrefix&) = delete;

  std::size_t total() const { return total_; }
  // The first min(n, total) bytes of the data, valid until the next call.
  std::expected<std::string_view, Error> upto(std::size_t n);

 private:
  struct Stream;
  Codec codec_;
  std::uint64_t compressed_;
  std::uint64_t compressed_left_;
  std::size_t total_;
  Pull pull_;
  std::unique_ptr<Stream> stream_;
  std::string in_{};
  std::size_t in_pos_ = 0;
  std::string out_{};
  std::size_t have_ = 0;
};

}  // namespace nebrix::parquet::detail
