/*
 * Lists ZIP, 7z and TAR archives held whole in memory, measures gzip data, and unpacks a gzip
 * stream or one ZIP entry up to a byte cap. Both ZIP functions start from read_directory, which
 * parses the central directory, and then use data_start to find and check an entry's data through
 * its local header. Unencrypted ZIP data goes to the capped decoders for its method, while
 * libarchive handles 7z, TAR and encrypted ZIP entries. Failures come back as text; zip_entry also
 * answers the bare words PASSWORD_REQUIRED and INVALID_PASSWORD in place of a sentence.
 */
#include "brookvault/s3_archive.hpp"

#include <algorithm>
#include <cstring>
#include <ctime>
#include <memory>

#include <archive.h>
#include <archive_entry.h>
#include <bzlib.h>
#include <fmt/format.h>
#include <zlib.h>
#include <zstd.h>

#include "platform/encoding/utf8.hpp"

namespace nebrix::s3_archive {

namespace {

// ---- text ----

// Valid UTF-8 stays; every invalid sequence becomes U+FFFD (JSON answers must be UTF-8).
std::string utf8_lossy(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  std::size_t i = 0;
  while (i < s.size()) {
    auto c = static_cast<unsigned char>(s[i]);
    std::size_t n = 0;
    std::uint32_t cp = 0;
    if (c < 0x80) {
      out += static_cast<char>(c);
      ++i;
      continue;
    }
    // 0xC0 and 0xC1 could only start overlong forms, and bytes above 0xF4 only code points past
    // 0x10FFFF, so they land in the last branch together with stray continuation bytes.
    if (c >= 0xC2 && c <= 0xDF) {
      n = 1;
      cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
      n = 2;
      cp = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      n = 3;
      cp = c & 0x07;
    } else {
      encoding::append_utf8(out, 0xFFFD);
      ++i;
      continue;
    }
    bool ok = true;
    std::size_t j = 1;
    for (; ok && j <= n; ++j) {
      if (i + j >= s.size()) {
        ok = false;
        break;
      }
      auto d = static_cast<unsigned char>(s[i + j]);
      if ((d & 0xC0) != 0x80) {
        ok = false;
        break;
      }
      cp = (cp << 6) | (d & 0x3F);
    }
    // Well-formed bit patterns can still be invalid: E0 80 80 decodes to 0, which is overlong, and
    // ED A0 80 decodes to the surrogate 0xD800. Two-byte forms need no range test, because the
    // lead byte already starts at 0xC2.
    if (ok && ((n == 2 && cp < 0x800) || (n == 3 && (cp < 0x10000 || cp > 0x10FFFF)) ||
               (cp >= 0xD800 && cp <= 0xDFFF))) {
      ok = false;
    }
    if (!ok) {
      encoding::append_utf8(out, 0xFFFD);
      // Only the lead byte is given up and the next byte is examined afresh. In C3 41 the letter A
      // therefore survives after one U+FFFD, while ED A0 80 turns into three of them.
      ++i;
      continue;
    }
    out.append(s.substr(i, n + 1));
    i += n + 1;
  }
  return out;
}

// Code page 437, the upper half.
constexpr std::uint16_t cp437_high[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF,
    0x00EE, 0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA,
    0x00F1, 0x00D1, 0x00AA, 0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557,
    0x255D, 0x255C, 0x255B, 0x2510, 0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559,
    0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4, 0x03A6, 0x0398, 0x03A9, 0x03B4,
    0x221E, 0x03C6, 0x03B5, 0x2229, 0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0};

// Each of the 256 byte values has a mapping, so this cannot fail and the result is valid UTF-8.
// Byte 0x82, for example, takes index 2 of the table and becomes U+00E9.
std::string from_cp437(std::string_view s) {
  std::string out;
  for (unsigned char c : s) {
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else {
      encoding::append_utf8(out, cp437_high[c - 0x80]);
    }
  }
  return out;
}

// Formats seconds since 1970 as UTC. The accepted range runs from 0001-01-01 00:00:00 to
// 9999-12-31 23:59:59, and a time outside it gives an empty string instead of an error.
std::string utc_text(std::int64_t secs) {
  // Years beyond four digits cannot be written in the pattern.
  if (secs < -62135596800LL || secs > 253402300799LL) {
    return {};
  }
  auto t = static_cast<std::time_t>(secs);
  std::tm tm{};
  if (!gmtime_r(&t, &tm)) {
    return {};
  }
  return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}", tm.tm_year + 1900, tm.tm_mon + 1,
                     tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
}

// ---- ZIP central directory ----

std::uint16_t u16(std::string_view b, std::size_t at) {
  // Little-endian, and without a bounds check: the caller must already have shown, by fits() or a
  // size test, that the bytes exist. The same holds for u32 and u64, which are built on this.
  return static_cast<std::uint16_t>(static_cast<unsigned char>(b[at]) |
                                    (static_cast<unsigned char>(b[at + 1]) << 8));
}
std::uint32_t u32(std::string_view b, std::size_t at) {
  // The upper half is widened before the shift, because a 16-bit value promoted to int could be
  // shifted into the sign bit.
  return static_cast<std::uint32_t>(u16(b, at)) |
         (static_cast<std::uint32_t>(u16(b, at + 2)) << 16);
}
std::uint64_t u64(std::string_view b, std::size_t at) {
  return static_cast<std::uint64_t>(u32(b, at)) |
         (static_cast<std::uint64_t>(u32(b, at + 4)) << 32);
}
bool fits(std::string_view b, std::uint64_t at, std::uint64_t n) {
  // Adding `at` and `n` could wrap around: 10 plus 2^64 - 5 gives 5 and would seem to fit. The
  // first test keeps the subtraction from going below zero.
  return at <= b.size() && n <= b.size() - at;
}

// One central directory record. Sizes and offset are 64 bits wide because a ZIP64 extra block can
// replace the 32-bit values.
struct ZipRecord {
  std::string name;
  // Bit 0 marks an encrypted entry, bit 11 a name stored as UTF-8.
  std::uint16_t flags = 0;
  std::uint16_t method = 0;
  std::uint16_t dos_time = 0;
  std::uint16_t dos_date = 0;
  std::uint64_t compressed = 0;
  std::uint64_t size = 0;
  // Where the local header starts, not the data; data_start gets from one to the other.
  std::uint64_t offset = 0;
};

std::string invalid(std::string_view why) { return "invalid Zip archive: " + std::string(why); }

// Finds the end record, follows it to the central directory and reads the records in directory
// order. One bad record fails the whole call, so callers never see a partial list.
std::expected<std::vector<ZipRecord>, std::string> read_directory(std::string_view b) {
  // 22 bytes is an end record without a comment. The test also keeps the subtractions of 22 below
  // from wrapping.
  if (b.size() < 22) {
    return std::unexpected(invalid("Invalid zip header"));
  }
  std::size_t eocd = std::string_view::npos;
  // A comment of up to 65535 bytes may follow the end record, so only the last 65557 bytes can
  // hold its start. In an archive of 100000 bytes the search goes from 99978 down to 34443.
  std::size_t lowest = b.size() > 22 + 65535 ? b.size() - 22 - 65535 : 0;
  // The index is lowered right after the comparison, so the body sees size - 22 first and can
  // still reach 0 without the unsigned value wrapping. Searching from the back makes the last
  // signature win.
  for (std::size_t i = b.size() - 22 + 1; i-- > lowest;) {
    if (u32(b, i) == 0x06054b50) {
      eocd = i;
      break;
    }
  }
  if (eocd == std::string_view::npos) {
    return std::unexpected(invalid("Could not find central directory end"));
  }
  std::uint64_t count = u16(b, eocd + 10);
  std::uint64_t cd_size = u32(b, eocd + 12);
  std::uint64_t cd_offset = u32(b, eocd + 16);
  // A ZIP64 archive has a 20-byte locator directly before the end record. The offset at its byte 8
  // leads to a larger end record, whose count, size and offset then replace all three 32-bit or
  // 16-bit values read above.
  if (eocd >= 20 && u32(b, eocd - 20) == 0x07064b50) {
    std::uint64_t z64 = u64(b, eocd - 20 + 8);
    if (!fits(b, z64, 56) || u32(b, static_cast<std::size_t>(z64)) != 0x06064b50) {
      return std::unexpected(invalid("Could not find ZIP64 central directory end"));
    }
    auto at = static_cast<std::size_t>(z64);
    count = u64(b, at + 32);
    cd_size = u64(b, at + 40);
    cd_offset = u64(b, at + 48);
  }
  if (!fits(b, cd_offset, cd_size)) {
    return std::unexpected(invalid("Central directory lies outside the archive"));
  }
  // Each record takes at least 46 bytes, which bounds what a forged count can allocate.
  if (count > cd_size / 46 + 1) {
    return std::unexpected(invalid("Central directory holds fewer entries than announced"));
  }
  std::vector<ZipRecord> out;
  out.reserve(static_cast<std::size_t>(count));
  auto at = static_cast<std::size_t>(cd_offset);
  for (std::uint64_t i = 0; i < count; ++i) {
    if (!fits(b, at, 46) || u32(b, at) != 0x02014b50) {
      return std::unexpected(invalid("Invalid central directory header"));
    }
    ZipRecord r;
    r.flags = u16(b, at + 8);
    r.method = u16(b, at + 10);
    r.dos_time = u16(b, at + 12);
    r.dos_date = u16(b, at + 14);
    r.compressed = u32(b, at + 20);
    r.size = u32(b, at + 24);
    std::size_t name_len = u16(b, at + 28);
    std::size_t extra_len = u16(b, at + 30);
    std::size_t comment_len = u16(b, at + 32);
    r.offset = u32(b, at + 42);
    // The three lengths are 16-bit values, so their sum cannot overflow. This one test covers both
    // substr calls below and the step to the next record.
    if (!fits(b, at + 46, name_len + extra_len + comment_len)) {
      return std::unexpected(invalid("Central directory entry runs past the archive"));
    }
    auto raw_name = b.substr(at + 46, name_len);
    // Without the UTF-8 bit the name is read as code page 437. list_zip reports this decoded form
    // and zip_entry compares against it, so an entry has to be asked for by its listed name.
    r.name = (r.flags & 0x0800) != 0 ? utf8_lossy(raw_name) : from_cp437(raw_name);
    auto extra = b.substr(at + 46 + name_len, extra_len);
    // The extra field is a chain of blocks, each with a 2-byte id, a 2-byte length and its data. A
    // block that claims more than is left ends the walk but not the archive: the values found so
    // far stay.
    for (std::size_t e = 0; e + 4 <= extra.size();) {
      std::uint16_t id = u16(extra, e);
      std::size_t len = u16(extra, e + 2);
      if (e + 4 + len > extra.size()) {
        break;
      }
      if (id == 0x0001) {
        std::size_t p = e + 4;
        // A ZIP64 block holds only those values whose 32-bit field is filled with 0xFFFFFFFF, one
        // after another. When only the offset is filled, the first 8 bytes are the offset. A block
        // that is too short leaves the 32-bit value in place.
        auto take = [&](std::uint64_t& field) {
          if (field == 0xFFFFFFFFu && p + 8 <= e + 4 + len) {
            field = u64(extra, p);
            p += 8;
          }
        };
        // The order of these three calls is the order of the values in the block; swapping them
        // would assign sizes and offset to the wrong fields.
        take(r.size);
        take(r.compressed);
        take(r.offset);
      }
      e += 4 + len;
    }
    out.push_back(std::move(r));
    at += 46 + name_len + extra_len + comment_len;
  }
  return out;
}

// Where the entry's data starts, from its local header.
std::expected<std::uint64_t, std::string> data_start(std::string_view b, const ZipRecord& r) {
  if (!fits(b, r.offset, 30) || u32(b, static_cast<std::size_t>(r.offset)) != 0x04034b50) {
    return std::unexpected(invalid("Invalid local file header"));
  }
  auto at = static_cast<std::size_t>(r.offset);
  // The local header carries its own name and extra lengths, and the extra part may differ from
  // the central one, so they are read again here. An offset of 100 with a name of 5 and an extra
  // field of 28 bytes gives 163.
  std::uint64_t start = r.offset + 30 + u16(b, at + 26) + u16(b, at + 28);
  // The size tested is the central one, since a local header may hold 0 when the sizes follow the
  // data. After this test the caller can cut the data out of the buffer without another check.
  if (!fits(b, start, r.compressed)) {
    return std::unexpected(invalid("Entry data runs past the archive"));
  }
  return start;
}

// Unpacks the bit fields of the DOS date and time, where seconds count in steps of two. Date
// 0x5821 with time 0x6C50 gives 2024-01-01 13:34:32. Nothing is validated, so a date of 0 prints
// as 1980-00-00.
std::string dos_text(const ZipRecord& r) {
  return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}", (r.dos_date >> 9) + 1980,
                     (r.dos_date >> 5) & 0x0F, r.dos_date & 0x1F, r.dos_time >> 11,
                     (r.dos_time >> 5) & 0x3F, (r.dos_time & 0x1F) * 2);
}

// ---- decoders, all stopping at the cap ----

std::expected<std::string, std::string> inflate_capped(std::string_view in, std::uint64_t cap,
                                                       int window_bits, bool members) {
  // window_bits chooses the framing: -15 is raw deflate, 16 + 15 a gzip wrapper. Reaching the cap
  // counts as success, and whatever follows it is neither decoded nor checked; a cap of 0 gives an
  // empty string.
  z_stream z{};
  if (inflateInit2(&z, window_bits) != Z_OK) {
    return std::unexpected(std::string("cannot start the decoder"));
  }
  std::unique_ptr<z_stream, decltype(&inflateEnd)> guard(&z, &inflateEnd);
  std::string out;
  char buf[65536];
  std::size_t pos = 0;
  while (out.size() < cap) {
    if (z.avail_in == 0 && pos < in.size()) {
      // avail_in is narrower than size_t on 64-bit platforms, so the input goes in as slices of at
      // most 1 GiB; 2.5 GiB take three.
      auto n = std::min<std::size_t>(in.size() - pos, 1U << 30);
      z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data() + pos));
      z.avail_in = static_cast<uInt>(n);
      pos += n;
    }
    // Offers no more room than the cap leaves, so the output never passes it: with a cap of 100000
    // and a full first buffer, the second round gets 34464 bytes.
    auto room = std::min<std::uint64_t>(sizeof buf, cap - out.size());
    z.next_out = reinterpret_cast<Bytef*>(buf);
    z.avail_out = static_cast<uInt>(room);
    int rc = inflate(&z, Z_NO_FLUSH);
    out.append(buf, room - z.avail_out);
    if (rc == Z_STREAM_END) {
      // A gzip file may consist of several members. The reset keeps the unread input and goes on
      // with the next header, so any bytes left over are taken as another member and must decode
      // as one unless the cap comes first.
      if (members && (z.avail_in > 0 || pos < in.size())) {
        inflateReset(&z);
        continue;
      }
      break;
    }
    // Z_BUF_ERROR only says that this call made no progress. It means a cut stream once all input
    // is used, which an empty input meets on the first round.
    if (rc == Z_BUF_ERROR && z.avail_in == 0 && pos >= in.size()) {
      return std::unexpected(std::string("unexpected end of file"));
    }
    if (rc != Z_OK && rc != Z_BUF_ERROR) {
      return std::unexpected(std::string(z.msg ? z.msg : "corrupt deflate stream"));
    }
  }
  return out;
}

std::expected<std::string, std::string> bunzip_capped(std::string_view in, std::uint64_t cap) {
  bz_stream z{};
  if (BZ2_bzDecompressInit(&z, 0, 0) != BZ_OK) {
    return std::unexpected(std::string("cannot start the decoder"));
  }
  std::unique_ptr<bz_stream, decltype(&BZ2_bzDecompressEnd)> guard(&z, &BZ2_bzDecompressEnd);
  std::string out;
  char buf[65536];
  std::size_t pos = 0;
  while (out.size() < cap) {
    if (z.avail_in == 0 && pos < in.size()) {
      auto n = std::min<std::size_t>(in.size() - pos, 1U << 30);
      z.next_in = const_cast<char*>(in.data() + pos);
      z.avail_in = static_cast<unsigned>(n);
      pos += n;
    }
    auto room = std::min<std::uint64_t>(sizeof buf, cap - out.size());
    z.next_out = buf;
    z.avail_out = static_cast<unsigned>(room);
    int rc = BZ2_bzDecompress(&z);
    out.append(buf, room - z.avail_out);
    // Decoding ends with the first bzip2 stream; input after it is not looked at.
    if (rc == BZ_STREAM_END) {
      break;
    }
    if (rc != BZ_OK) {
      return std::unexpected(fmt::format("bzip2 data error ({})", rc));
    }
    // The library answers BZ_OK even when it has nothing to work on, so without this test a cut
    // stream would loop forever. A full buffer is let through, because the decoder may still hold
    // output.
    if (z.avail_in == 0 && pos >= in.size() && z.avail_out != 0) {
      return std::unexpected(std::string("unexpected end of bzip2 data"));
    }
  }
  return out;
}

std::expected<std::string, std::string> unzstd_capped(std::string_view in, std::uint64_t cap) {
  std::unique_ptr<ZSTD_DStream, decltype(&ZSTD_freeDStream)> z(ZSTD_createDStream(),
                                                               &ZSTD_freeDStream);
  if (!z) {
    return std::unexpected(std::string("cannot start the decoder"));
  }
  ZSTD_initDStream(z.get());
  ZSTD_inBuffer src{in.data(), in.size(), 0};
  std::string out;
  char buf[65536];
  while (out.size() < cap) {
    auto room = std::min<std::uint64_t>(sizeof buf, cap - out.size());
    ZSTD_outBuffer dst{buf, static_cast<std::size_t>(room), 0};
    auto rc = ZSTD_decompressStream(z.get(), &dst, &src);
    if (ZSTD_isError(rc)) {
      return std::unexpected(std::string(ZSTD_getErrorName(rc)));
    }
    out.append(buf, dst.pos);
    // 0 means that the frame is complete and fully written out; other values that are not errors
    // only hint at how much input is wanted next.
    if (rc == 0) {
      break;
    }
    // With the input used up and room left in the buffer, nothing more can come. If the buffer is
    // full, another round may still bring bytes held back by the decoder.
    if (src.pos == src.size && dst.pos < dst.size) {
      return std::unexpected(std::string("unexpected end of zstd data"));
    }
  }
  return out;
}

// ---- libarchive ----

struct ArchiveFree {
  // Runs on every return path, error returns included. The handle reads the caller's bytes in
  // place, so it must not outlive them.
  void operator()(archive* a) const noexcept { archive_read_free(a); }
};
using Archive = std::unique_ptr<archive, ArchiveFree>;

// The message belongs to the handle, so it is copied, and this has to be called before the handle
// is freed.
std::string error_of(archive* a) {
  const char* s = archive_error_string(a);
  return s ? std::string(s) : std::string("unknown archive error");
}

// Turns a libarchive header into a listing entry. A size that is unset or negative becomes 0, and
// a modification time of 0 counts as unset, so `modified` is left alone.
S3ArchiveEntry entry_of(archive_entry* e, bool with_time) {
  S3ArchiveEntry out;
  // The UTF-8 form is null when the name cannot be converted. The raw bytes then stand in, and
  // utf8_lossy makes either form fit for JSON.
  const char* name = archive_entry_pathname_utf8(e);
  if (!name) {
    name = archive_entry_pathname(e);
  }
  out.name = name ? utf8_lossy(name) : std::string();
  out.size = archive_entry_size_is_set(e) && archive_entry_size(e) > 0
                 ? static_cast<std::uint64_t>(archive_entry_size(e))
                 : 0;
  out.is_dir = archive_entry_filetype(e) == AE_IFDIR;
  if (with_time && archive_entry_mtime_is_set(e) && archive_entry_mtime(e) != 0) {
    out.modified = utc_text(archive_entry_mtime(e));
  }
  return out;
}

}  // namespace

std::expected<S3ListArchiveResult, std::string> list_zip(std::string_view bytes,
                                                         std::uint64_t max_entries,
                                                         std::uint64_t max_bytes) {
  auto dir = read_directory(bytes);
  if (!dir) {
    return std::unexpected("Failed to open ZIP archive: " + dir.error());
  }
  S3ListArchiveResult out;
  out.total_entries = dir->size();
  auto limit = std::min<std::uint64_t>(max_entries, dir->size());
  std::uint64_t listed = 0;
  bool stopped = false;
  for (std::uint64_t i = 0; i < limit; ++i) {
    const auto& r = (*dir)[static_cast<std::size_t>(i)];
    // Checks the local header of each entry it reaches, so one damaged entry within the limit
    // fails the whole listing. Entries past max_entries are not checked.
    auto start = data_start(bytes, r);
    if (!start) {
      return std::unexpected(fmt::format("Failed to read ZIP entry {}: {}", i, start.error()));
    }
    // Tested before the entry is added, so the one that crosses the limit is still listed. With
    // max_bytes 100 and sizes 60, 60 and 10, two entries come back and the third stops the loop.
    if (listed > max_bytes) {
      out.truncated = true;
      stopped = true;
      break;
    }
    // A trailing slash of either kind is what marks a folder here.
    out.entries.push_back({r.name, r.size, r.compressed, dos_text(r),
                           r.name.ends_with('/') || r.name.ends_with('\\'), (r.flags & 1) != 0});
    listed += r.size;
  }
  // A stop by bytes has already set `truncated`; assigning again would clear it whenever the entry
  // count is within max_entries.
  if (!stopped) {
    out.truncated = dir->size() > max_entries;
  }
  return out;
}

std::expected<S3ListArchiveResult, std::string> list_7z(std::string_view bytes,
                                                        std::uint64_t max_entries) {
  Archive a(archive_read_new());
  archive_read_support_format_7zip(a.get());
  if (archive_read_open_memory(a.get(), bytes.data(), bytes.size()) != ARCHIVE_OK) {
    return std::unexpected("Failed to open 7z archive: " + error_of(a.get()));
  }
  // The reader walks the file list, where 7z stores folders and empty files first; the listing
  // shows the entries of the packed blocks first and those without data after them, so each
  // kind is kept apart (never more than the limit of either) and joined at the end.
  S3ListArchiveResult out;
  std::vector<S3ArchiveEntry> packed;
  std::vector<S3ArchiveEntry> empty;
  bool first = true;
  while (true) {
    archive_entry* e = nullptr;
    int rc = archive_read_next_header(a.get(), &e);
    if (rc == ARCHIVE_EOF) {
      break;
    }
    // libarchive's codes fall with severity: ARCHIVE_FAILED and ARCHIVE_FATAL lie below
    // ARCHIVE_WARN. A warning still leaves a usable header, so only the lower codes end the
    // listing.
    if (rc < ARCHIVE_WARN) {
      return std::unexpected(
          (first ? "Failed to open 7z archive: " : "Failed to read 7z entries: ") +
          error_of(a.get()));
    }
    first = false;
    // Counted before the limit is applied, and the loop always runs to the last header, so this is
    // the number of entries in the archive, not in the answer.
    ++out.total_entries;
    auto entry = entry_of(e, false);
    // The reader marks folders with a trailing slash that the archive does not store.
    if (entry.is_dir && entry.name.size() > 1 && entry.name.back() == '/') {
      entry.name.pop_back();
    }
    // 7z stores every folder and zero-length file without a data stream.
    auto& kind = entry.is_dir || entry.size == 0 ? empty : packed;
    if (kind.size() < max_entries) {
      kind.push_back(std::move(entry));
    }
  }
  // Example: with max_entries 3, two packed and four empty entries, `empty` has kept three. The
  // answer holds both packed entries and the first empty one, and 6 against 3 sets `truncated`.
  out.entries = std::move(packed);
  for (auto& entry : empty) {
    if (out.entries.size() >= max_entries) {
      break;
    }
    out.entries.push_back(std::move(entry));
  }
  out.truncated = out.total_entries > out.entries.size();
  return out;
}

std::expected<S3ListArchiveResult, std::string> list_tar(std::string_view bytes, bool gzipped,
                                                         std::uint64_t max_entries) {
  Archive a(archive_read_new());
  archive_read_support_format_tar(a.get());
  archive_read_support_format_gnutar(a.get());
  // An object of no bytes is an archive without entries, not a damaged one.
  archive_read_support_format_empty(a.get());
  if (gzipped) {
    archive_read_support_filter_gzip(a.get());
  }
  if (!a) {
    return std::unexpected(std::string("Failed to read tar entries: cannot start the reader"));
  }
  // The reader recognises the format while opening, so bytes that are no TAR stream fail here:
  // that is a bad first header.
  if (archive_read_open_memory(a.get(), bytes.data(), bytes.size()) != ARCHIVE_OK) {
    return std::unexpected("Bad entry: " + error_of(a.get()));
  }
  S3ListArchiveResult out;
  while (true) {
    archive_entry* e = nullptr;
    int rc = archive_read_next_header(a.get(), &e);
    if (rc == ARCHIVE_EOF) {
      break;
    }
    if (rc < ARCHIVE_WARN) {
      return std::unexpected("Bad entry: " + error_of(a.get()));
    }
    ++out.total_entries;
    // Past the limit the headers are still read, only to be counted. An archive with exactly
    // max_entries entries never gets here with a full list, so it is not marked as truncated.
    if (out.entries.size() >= max_entries) {
      out.truncated = true;
      continue;
    }
    out.entries.push_back(entry_of(e, true));
  }
  return out;
}

// Decodes the data and throws the output away, because the length stored in a gzip trailer is only
// 32 bits wide. Memory stays at one buffer, but the time grows with the unpacked size. Counting
// ends with the first member, whereas gunzip_capped continues through later ones.
std::expected<std::uint64_t, std::string> gzip_size(std::string_view bytes) {
  z_stream z{};
  if (inflateInit2(&z, 16 + 15) != Z_OK) {
    return std::unexpected(std::string("cannot start the decoder"));
  }
  std::unique_ptr<z_stream, decltype(&inflateEnd)> guard(&z, &inflateEnd);
  std::uint64_t total = 0;
  char buf[65536];
  std::size_t pos = 0;
  while (true) {
    if (z.avail_in == 0 && pos < bytes.size()) {
      auto n = std::min<std::size_t>(bytes.size() - pos, 1U << 30);
      z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data() + pos));
      z.avail_in = static_cast<uInt>(n);
      pos += n;
    }
    z.next_out = reinterpret_cast<Bytef*>(buf);
    z.avail_out = sizeof buf;
    int rc = inflate(&z, Z_NO_FLUSH);
    total += sizeof buf - z.avail_out;
    if (rc == Z_STREAM_END) {
      return total;
    }
    if (rc == Z_BUF_ERROR && z.avail_in == 0 && pos >= bytes.size()) {
      return std::unexpected(std::string("unexpected end of file"));
    }
    if (rc != Z_OK && rc != Z_BUF_ERROR) {
      return std::unexpected(std::string(z.msg ? z.msg : "corrupt gzip stream"));
    }
  }
}

// A result of exactly `cap` bytes may have been cut; nothing else tells the caller so.
std::expected<std::string, std::string> gunzip_capped(std::string_view bytes, std::uint64_t cap) {
  return inflate_capped(bytes, cap, 16 + 15, true);
}

std::expected<std::string, std::string> zip_entry(std::string_view bytes, std::string_view entry,
                                                  const std::optional<std::string>& password,
                                                  std::uint64_t cap) {
  auto dir = read_directory(bytes);
  if (!dir) {
    return std::unexpected("Failed to open ZIP archive: " + dir.error());
  }
  auto fail = [&](std::string_view why) {
    return std::unexpected("Failed to read " + std::string(entry) + ": " + std::string(why));
  };
  // When several records share a name, the first one in directory order is taken.
  auto it = std::find_if(dir->begin(), dir->end(), [&](const auto& r) { return r.name == entry; });
  if (it == dir->end()) {
    return fail("specified file not found in archive");
  }
  const ZipRecord& r = *it;
  auto start = data_start(bytes, r);
  if (!start) {
    return fail(start.error());
  }
  // An empty password counts as none. For an entry that is not encrypted a password is ignored.
  bool has_password = password && !password->empty();
  if ((r.flags & 1) == 0) {
    auto data =
        bytes.substr(static_cast<std::size_t>(*start), static_cast<std::size_t>(r.compressed));
    std::expected<std::string, std::string> out;
    // The ZIP method numbers: 0 is stored, 8 deflate, 12 bzip2 and 93 zstd.
    switch (r.method) {
      case 0:
        out = std::string(
            data.substr(0, static_cast<std::size_t>(std::min<std::uint64_t>(cap, data.size()))));
        break;
      case 8:
        // ZIP stores deflate data without a zlib or gzip header, hence the negative window size;
        // `false` ends at the first stream.
        out = inflate_capped(data, cap, -15, false);
        break;
      case 12:
        out = bunzip_capped(data, cap);
        break;
      case 93:
        out = unzstd_capped(data, cap);
        break;
      default:
        return fail("unsupported Zip archive: Compression method not supported");
    }
    if (!out) {
      return fail(out.error());
    }
    return out;
  }
  if (!has_password) {
    return std::unexpected(std::string("PASSWORD_REQUIRED"));
  }
  // Encrypted entries (traditional and AES) go through libarchive, which iterates in local-header
  // order: find the entry by its rank there.
  std::vector<std::uint64_t> offsets;
  offsets.reserve(dir->size());
  for (const auto& d : *dir) {
    offsets.push_back(d.offset);
  }
  std::sort(offsets.begin(), offsets.end());
  // With offsets 0, 500 and 200 in directory order, the entry at 500 is second there but has rank
  // 2 after sorting, so it is the third one libarchive reaches.
  auto rank = static_cast<std::size_t>(std::lower_bound(offsets.begin(), offsets.end(), r.offset) -
                                       offsets.begin());
  Archive a(archive_read_new());
  archive_read_support_format_zip_seekable(a.get());
  archive_read_add_passphrase(a.get(), password->c_str());
  if (archive_read_open_memory(a.get(), bytes.data(), bytes.size()) != ARCHIVE_OK) {
    return std::unexpected("Failed to open ZIP archive: " + error_of(a.get()));
  }
  archive_entry* e = nullptr;
  // Reads rank + 1 headers, which leaves the reader on the wanted entry, ready for
  // archive_read_data. The entries before it are passed over without asking for their data.
  for (std::size_t i = 0; i <= rank; ++i) {
    int rc = archive_read_next_header(a.get(), &e);
    if (rc == ARCHIVE_EOF) {
      return fail("specified file not found in archive");
    }
    if (rc < ARCHIVE_WARN) {
      return fail(error_of(a.get()));
    }
  }
  std::string out;
  char buf[65536];
  while (out.size() < cap) {
    auto room = std::min<std::uint64_t>(sizeof buf, cap - out.size());
    auto n = archive_read_data(a.get(), buf, static_cast<std::size_t>(room));
    // A wrong password shows up only when data is read, not at the header. Every failed read gets
    // this answer, whatever its cause.
    if (n < 0) {
      return std::unexpected(std::string("INVALID_PASSWORD"));
    }
    if (n == 0) {
      break;
    }
    out.append(buf, static_cast<std::size_t>(n));
  }
  return out;
}

}  // namespace nebrix::s3_archive
