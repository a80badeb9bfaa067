#pragma once
// Page compression codecs. Decompression writes at most the size the page header states (and
// never more than `max_page_bytes`): a page that expands further, or less far, is refused, not
// truncated. Whole pages, page prefixes and page streams of one codec decode through one decoder,
// so a page reads alike (or fails with the same sentence) whichever way it is read.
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

// Answers exactly the bytes asked for, the next ones of a page; valid until the next call.
using PagePull = std::function<std::expected<std::string_view, Error>(std::uint64_t)>;

// The decoder behind `decompress` (for the codecs that stream), `PagePrefix` and `PageStream`.
class PageInflow;

// The start of one page's data, decompressed only as far as asked, its compressed bytes taken a
// piece at a time from `pull`. Uncompressed and ZSTD pages only (`streams`).
class PagePrefix {
 public:
  using Pull = PagePull;
  static bool streams(Codec codec);
  PagePrefix(Codec codec, std::uint64_t compressed_size, std::size_t uncompressed_size, Pull pull);
  ~PagePrefix();
  PagePrefix(const PagePrefix&) = delete;
  PagePrefix& operator=(const PagePrefix&) = delete;

  std::size_t total() const { return total_; }
  // The first min(n, total) bytes of the data, valid until the next call.
  std::expected<std::string_view, Error> upto(std::size_t n);
  // Decompresses the rest of the page through a small buffer, never holding it, and fails
  // where the data does not end at its stated size (or its frames do not end with it).
  std::expected<void, Error> finish();

 private:
  std::size_t total_;
  std::unique_ptr<PageInflow> flow_;
  std::string out_{};
  std::size_t have_ = 0;
};

// One page's data decompressed a piece at a time into a buffer that keeps only the bytes not yet
// consumed, so a page is never held whole; the same codecs and `pull` as `PagePrefix`.
class PageStream {
 public:
  PageStream(Codec codec, std::uint64_t compressed_size, std::size_t uncompressed_size,
             PagePrefix::Pull pull, std::size_t piece);
  ~PageStream();
  PageStream(const PageStream&) = delete;
  PageStream& operator=(const PageStream&) = delete;

  // Bytes of the data not consumed yet.
  std::size_t left() const { return total_ - consumed_; }
  // At least min(n, left()) bytes from the first one not consumed (more when they are at hand),
  // valid until the next call.
  std::expected<std::string_view, Error> peek(std::size_t n);
  // Lets go of the first `n` bytes peeked (at most what the last peek answered).
  void consume(std::size_t n);
  // Lets go of the rest of the data as `PagePrefix::finish` does.
  std::expected<void, Error> finish();

 private:
  std::size_t total_;
  std::size_t piece_;
  std::unique_ptr<PageInflow> flow_;
  std::string out_{};
  std::size_t pos_ = 0;   // first byte of out_ not consumed
  std::size_t have_ = 0;  // end of the bytes held in out_
  std::size_t consumed_ = 0;
};

}  // namespace nebrix::parquet::detail
