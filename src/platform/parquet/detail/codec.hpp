#pragma once
// Page compression codecs. Decompression writes at most the size the page header states (and
// never more than `max_page_bytes`): a page that expands further is refused, not truncated.
#include <cstddef>
#include <expected>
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

}  // namespace nebrix::parquet::detail
