#pragma once
// Text helpers the IAM catalogues and tools share: the embedded gzip documents, Unicode
// lower-casing, and white-space trimming.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace nebrix::iam_text {

// The first gzip member of `bytes` inflated and checked as UTF-8. Errors are the decoder's text,
// or "stream did not contain valid UTF-8".
std::expected<std::string, std::string> gunzip_utf8(std::span<const std::uint8_t> bytes);

// `text` through encoding::fold_case: the full Unicode lower-casing of every name the IAM
// catalogues and tools compare without regard to case.
std::string lower(std::string_view text);
// ASCII letters only; every other byte kept.
std::string ascii_lower(std::string_view text);
// `text` without leading and trailing Unicode white space.
std::string_view trim(std::string_view text);

// The JSON string literal of `text`, quotes included: only '"', '\\' and control characters are
// escaped (\b \f \n \r \t, others as \u00xx).
std::string json_quote(std::string_view text);

// The code points of valid UTF-8 `text`.
std::vector<char32_t> code_points(std::string_view text);

}  // namespace nebrix::iam_text
