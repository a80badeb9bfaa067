/*
 * Turns bytes into Base64 text and back. The public encoders share one template and differ in
 * alphabet and padding. The strict decoder checks the whole text before it decodes, so a failure
 * carries a kind and an offset that describe() can put into words. The lenient decoder first drops
 * white space and trailing '=' and then streams bits, giving just a yes or no.
 */
#include "platform/encoding/base64.hpp"

#include <cstdio>

namespace nebrix::encoding {
namespace {

constexpr std::string_view standard =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::string_view url_safe =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

// Knows the standard alphabet alone, so both decoders refuse '-' and '_'. An '=' gives -1 as well,
// which the lenient decoder relies on.
int sextet(char c) {
  if (c >= 'A' && c <= 'Z') {
    return c - 'A';
  }
  if (c >= 'a' && c <= 'z') {
    return c - 'a' + 26;
  }
  if (c >= '0' && c <= '9') {
    return c - '0' + 52;
  }
  if (c == '+') {
    return 62;
  }
  if (c == '/') {
    return 63;
  }
  return -1;
}

template <class Byte>
std::string encode(std::span<const Byte> bytes, std::string_view table, bool pad) {
  std::string out;
  // Rounds up to whole groups of four: 4 bytes give (4 + 2) / 3 * 4 = 8 symbols.
  out.reserve((bytes.size() + 2) / 3 * 4);
  auto at = [&](std::size_t i) {
    // Without the step through unsigned char, a negative char would sign-extend and spill into its
    // neighbours' bits.
    return static_cast<unsigned>(static_cast<unsigned char>(bytes[i]));
  };
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    unsigned v = (at(i) << 16) | (at(i + 1) << 8) | at(i + 2);
    out += table[(v >> 18) & 63];
    out += table[(v >> 12) & 63];
    out += table[(v >> 6) & 63];
    out += table[v & 63];
  }
  if (std::size_t rest = bytes.size() - i; rest > 0) {
    // The missing bytes count as zero bits. The single byte 0x4D gives symbols 19 and 16, so "TQ"
    // and then "==" when padded.
    unsigned v = at(i) << 16;
    if (rest == 2) {
      v |= at(i + 1) << 8;
    }
    out += table[(v >> 18) & 63];
    out += table[(v >> 12) & 63];
    if (rest == 2) {
      out += table[(v >> 6) & 63];
    }
    if (pad) {
      out += rest == 2 ? "=" : "==";
    }
  }
  return out;
}

std::string char_text(unsigned char u) {
  if (u >= 0x21 && u < 0x7f) {
    return std::string("'") + static_cast<char>(u) + "'";
  }
  char buf[8];
  std::snprintf(buf, sizeof buf, "0x%02x", u);
  return buf;
}

}  // namespace

std::string base64_encode(std::string_view bytes) {
  return encode(std::span<const char>(bytes.data(), bytes.size()), standard, true);
}

std::string base64_encode(std::span<const std::uint8_t> bytes) {
  return encode(bytes, standard, true);
}

std::string base64url_encode(std::string_view bytes) {
  return encode(std::span<const char>(bytes.data(), bytes.size()), url_safe, false);
}

std::expected<std::string, Base64Error> base64_decode_strict(std::string_view text,
                                                             MisplacedPad report) {
  using Kind = Base64Error::Kind;
  auto fail = [&](Kind kind, std::size_t at) {
    return std::unexpected(Base64Error{
        kind, at, at < text.size() ? static_cast<unsigned char>(text[at]) : std::uint8_t{0}});
  };
  // Characters first, so that a foreign character is named even in a text of the wrong length.
  std::size_t pad = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '=') {
      // True for the last character, or for the first of a closing "==".
      bool ends_text = i + 1 == text.size() || (i + 2 == text.size() && text[i + 1] == '=');
      if (report == MisplacedPad::at_pad && pad == 0 && !ends_text) {
        return fail(Kind::invalid_padding, i);
      }
      ++pad;
      continue;
    }
    if (sextet(c) < 0) {
      return fail(Kind::invalid_character, i);
    }
    if (pad > 0) {
      // All the '=' seen so far stand right before i, so this is the first of them: "A=BC" reports
      // offset 1.
      return fail(Kind::invalid_padding, i - pad);
    }
  }
  if (text.size() % 4 != 0) {
    return fail(Kind::invalid_length, text.size());
  }
  if (pad > 2) {
    return fail(Kind::invalid_padding, text.size() - pad);
  }
  std::string out;
  out.reserve(text.size() / 4 * 3);
  for (std::size_t i = 0; i < text.size(); i += 4) {
    // Padding can only shorten the last group; the earlier checks refused it elsewhere.
    std::size_t here = i + 4 == text.size() ? pad : 0;
    unsigned v = 0;
    for (std::size_t j = 0; j < 4; ++j) {
      v = (v << 6) | (j < 4 - here ? static_cast<unsigned>(sextet(text[i + j])) : 0u);
    }
    // Bits the padding drops must be zero.
    if ((here == 1 && (v & 0xff) != 0) || (here == 2 && (v & 0xffff) != 0)) {
      // Points at the last real symbol. In "TR==" the R is 17, whose low four bits are not all
      // zero, so offset 0 + 3 - 2 = 1 is reported.
      return fail(Kind::invalid_last_character, i + 3 - here);
    }
    out += static_cast<char>(v >> 16);
    if (here < 2) {
      out += static_cast<char>(v >> 8);
    }
    if (here < 1) {
      out += static_cast<char>(v);
    }
  }
  return out;
}

std::string describe(const Base64Error& error) {
  auto at = std::to_string(error.offset);
  switch (error.kind) {
    case Base64Error::Kind::invalid_character:
      return "invalid character " + char_text(error.byte) + " at offset " + at;
    case Base64Error::Kind::invalid_padding:
      return "invalid padding at offset " + at;
    case Base64Error::Kind::invalid_length:
      return "invalid length " + at + ": not a multiple of 4";
    case Base64Error::Kind::invalid_last_character:
      return "invalid last character " + char_text(error.byte) + " at offset " + at +
             ": its unused bits are not zero";
  }
  return "invalid Base64";
}

std::optional<std::string> base64_decode_lenient(std::string_view text, Padding padding,
                                                 std::string_view whitespace) {
  std::string clean;
  clean.reserve(text.size());
  for (char c : text) {
    if (whitespace.find(c) == std::string_view::npos) {
      clean += c;
    }
  }
  std::size_t body = clean.size();
  while (body > 0 && clean[body - 1] == '=') {
    --body;
  }
  std::size_t pad = clean.size() - body;
  bool whole = clean.size() % 4 == 0;
  switch (padding) {
    case Padding::required:
      if (pad > 2 || !whole) {
        return std::nullopt;
      }
      break;
    case Padding::optional:
      // A lone symbol in the last group holds 6 bits, too few for a byte. "TQ" and "TQ==" pass,
      // "TQ=" does not.
      if (pad > 2 || body % 4 == 1 || (pad > 0 && !whole)) {
        return std::nullopt;
      }
      break;
    case Padding::ignored:
      break;
  }
  std::string out;
  out.reserve(body * 3 / 4);
  std::uint32_t acc = 0;
  int bits = 0;
  for (std::size_t i = 0; i < body; ++i) {
    int v = sextet(clean[i]);  // an '=' here is misplaced padding
    if (v < 0) {
      return std::nullopt;
    }
    // Older bits run off the top harmlessly, because only the lowest `bits` bits are still to be
    // written.
    acc = (acc << 6) | static_cast<std::uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((acc >> bits) & 0xff);
    }
  }
  // Up to 6 leftover bits are dropped, so with Padding::ignored a single symbol decodes to an
  // empty string.
  return out;
}

}  // namespace nebrix::encoding
