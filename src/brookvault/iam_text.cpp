/*
 * Inflates gzip bytes into checked UTF-8 and provides the case, trimming, quoting and code point
 * helpers. Decoding rests on next_point, which checks nothing, so code_points and trim need valid
 * UTF-8 from their callers. valid_utf8 uses the same decoder, but looks at the lead and
 * continuation bytes before it calls it.
 */
#include "brookvault/iam_text.hpp"

#include <zlib.h>

#include "json_io.hpp"
#include "platform/encoding/case_fold.hpp"

namespace nebrix::iam_text {

namespace {

// Decodes one code point at `i`, advancing it; text is known valid UTF-8.
char32_t next_point(std::string_view s, std::size_t& i) {
  auto b = static_cast<unsigned char>(s[i]);
  // The lead byte gives the length, and its remaining bits start the value. E2 82 AC has n = 3 and
  // starts at 2, then becomes 0x82 and finally 0x20AC.
  std::size_t n = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
  char32_t cp = n == 1 ? b : n == 2 ? (b & 0x1F) : n == 3 ? (b & 0x0F) : (b & 0x07);
  for (std::size_t k = 1; k < n && i + k < s.size(); ++k) {
    cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
  }
  i += n;
  return cp;
}

}  // namespace

namespace {

bool valid_utf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    auto b = static_cast<unsigned char>(s[i]);
    std::size_t n = 0;
    char32_t min = 0;
    if (b < 0x80) {
      ++i;
      continue;
    }
    // C0 and C1 could only start overlong forms, and 80 to BF are continuation bytes, so none of
    // them may lead.
    if (b >= 0xC2 && b < 0xE0) {
      n = 2;
      min = 0x80;
    } else if (b >= 0xE0 && b < 0xF0) {
      n = 3;
      min = 0x800;
    } else if (b >= 0xF0 && b < 0xF5) {
      n = 4;
      min = 0x10000;
    } else {
      return false;
    }
    if (i + n > s.size()) {
      return false;
    }
    for (std::size_t k = 1; k < n; ++k) {
      if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) {
        return false;
      }
    }
    std::size_t j = i;
    char32_t cp = next_point(s, j);
    // Catches what the byte patterns let through: E0 80 80 decodes to 0, below the three-byte
    // minimum, ED A0 80 is the surrogate D800, and F4 90 80 80 is 0x110000.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
      return false;
    }
    i = j;
  }
  return true;
}

}  // namespace

std::expected<std::string, std::string> gunzip_utf8(std::span<const std::uint8_t> bytes) {
  z_stream z{};
  // Adding 16 to the window bits makes zlib accept a gzip wrapper and nothing else.
  if (inflateInit2(&z, 16 + MAX_WBITS) != Z_OK) {
    return std::unexpected(std::string("could not start the decoder"));
  }
  std::string out;
  std::string chunk(std::size_t{32} * 1024, '\0');
  z.next_in = const_cast<Bytef*>(bytes.data());  // zlib's API is not const-correct
  z.avail_in = static_cast<uInt>(bytes.size());
  int rc = Z_OK;
  // Each pass yields at most one chunk. Z_STREAM_END stops the loop at the end of the first
  // member, so bytes after it are not read.
  while (rc == Z_OK) {
    z.next_out = reinterpret_cast<Bytef*>(chunk.data());
    z.avail_out = static_cast<uInt>(chunk.size());
    rc = inflate(&z, Z_NO_FLUSH);
    out.append(chunk.data(), chunk.size() - z.avail_out);
    if (rc == Z_BUF_ERROR && z.avail_in == 0) {
      break;
    }
  }
  std::string msg = z.msg != nullptr ? z.msg : "";
  inflateEnd(&z);
  if (rc != Z_STREAM_END) {
    if (msg.empty()) {
      msg = rc == Z_BUF_ERROR ? "unexpected end of file" : "corrupt deflate stream";
    }
    return std::unexpected(msg);
  }
  if (!valid_utf8(out)) {
    return std::unexpected(std::string("stream did not contain valid UTF-8"));
  }
  return out;
}

std::string json_quote(std::string_view text) {
  std::string out;
  json_io::append_quoted(out, text);
  return out;
}

std::vector<char32_t> code_points(std::string_view text) {
  std::vector<char32_t> out;
  // A code point takes at least one byte, so the byte count is an upper bound.
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    out.push_back(next_point(text, i));
  }
  return out;
}

std::string lower(std::string_view text) { return encoding::fold_case(text); }

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') {
      c = static_cast<char>(c + 32);
    }
  }
  return out;
}

std::string_view trim(std::string_view text) {
  auto is_space = [](char32_t cp) {
    return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
           (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F ||
           cp == 0x205F || cp == 0x3000;
  };
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t j = start;
    if (!is_space(next_point(text, j))) {
      break;
    }
    start = j;
  }
  // The end moves past each character that is not white space, so inner blanks stay: " a b " gives
  // start 1 and end 4, hence "a b". Text of blanks alone gives an empty view.
  std::size_t end = start;
  std::size_t i = start;
  while (i < text.size()) {
    std::size_t j = i;
    if (!is_space(next_point(text, j))) {
      end = j;
    }
    i = j;
  }
  return text.substr(start, end - start);
}

}  // namespace nebrix::iam_text
