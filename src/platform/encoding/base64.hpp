#pragma once
// Base64 (RFC 4648) for every caller: standard and URL-safe encoding, a strict decoder that says
// what is wrong and where, and a lenient one for hand-edited or wrapped text.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace nebrix::encoding {

// Standard alphabet with padding.
std::string base64_encode(std::string_view bytes);
std::string base64_encode(std::span<const std::uint8_t> bytes);
// URL-safe alphabet ('-' and '_'), no padding.
std::string base64url_encode(std::string_view bytes);

struct Base64Error {
  enum class Kind {
    invalid_character,       // `byte` at `offset` is not in the alphabet
    invalid_padding,         // an '=' at `offset` that does not end the text
    invalid_length,          // `offset` is the text's length, not a multiple of 4
    invalid_last_character,  // the final symbol at `offset` carries non-zero unused bits
  };
  Kind kind;
  std::size_t offset;
  unsigned char byte;
};

// When a misplaced '=' is reported: once a later symbol proves it misplaced (so a foreign
// character after it is named first), or as soon as it is seen.
enum class MisplacedPad { at_next_symbol, at_pad };

// Strict standard Base64: padding as required, nothing but the alphabet, canonical final bits.
std::expected<std::string, Base64Error> base64_decode_strict(
    std::string_view text, MisplacedPad report = MisplacedPad::at_next_symbol);

// "invalid character '!' at offset 3", "invalid length 5: not a multiple of 4", ...
std::string describe(const Base64Error& error);

// What the lenient decoder asks of the trailing '=' run.
enum class Padding {
  required,  // the text (without white space) is whole groups of 4, at most two '='
  optional,  // at most two '=', and when present they complete the last group
  ignored,   // any number of '=' and any length; leftover bits are dropped
};

// Standard alphabet, `whitespace` characters skipped anywhere, non-canonical final bits accepted;
// an '=' before the last symbol or a foreign character fails.
std::optional<std::string> base64_decode_lenient(std::string_view text, Padding padding,
                                                 std::string_view whitespace = " \t\n\r");

}  // namespace nebrix::encoding
