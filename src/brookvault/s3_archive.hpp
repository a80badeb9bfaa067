#pragma once
// Archives held in memory: ZIP, 7z and TAR tables of contents, gzip sizes, and reads of one
// gzip stream or ZIP entry. Every reader treats the bytes as untrusted: offsets and sizes are
// checked before use, and a damaged archive is an error text, never a crash.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "json_io.hpp"

namespace nebrix::s3_archive {

struct S3ArchiveEntry {
  std::string name;
  std::uint64_t size = 0;
  std::uint64_t compressed_size = 0;
  std::string modified;
  bool is_dir = false;
  bool encrypted = false;
  static constexpr auto json_fields =
      std::tuple{json_io::field("name", &S3ArchiveEntry::name),
                 json_io::field("size", &S3ArchiveEntry::size),
                 json_io::field("compressed_size", &S3ArchiveEntry::compressed_size),
                 json_io::field("modified", &S3ArchiveEntry::modified),
                 json_io::field("is_dir", &S3ArchiveEntry::is_dir),
                 json_io::field("encrypted", &S3ArchiveEntry::encrypted)};
};

struct S3ListArchiveResult {
  std::vector<S3ArchiveEntry> entries;
  bool truncated = false;
  std::uint64_t total_entries = 0;
  static constexpr auto json_fields =
      std::tuple{json_io::field("entries", &S3ListArchiveResult::entries),
                 json_io::field("truncated", &S3ListArchiveResult::truncated),
                 json_io::field("total_entries", &S3ListArchiveResult::total_entries)};
};

// ZIP: at most `max_entries`, stopping before an entry once the listed sizes exceed `max_bytes`.
std::expected<S3ListArchiveResult, std::string> list_zip(std::string_view bytes,
                                                         std::uint64_t max_entries,
                                                         std::uint64_t max_bytes);
std::expected<S3ListArchiveResult, std::string> list_7z(std::string_view bytes,
                                                        std::uint64_t max_entries);
// TAR, through a gzip decoder when `gzipped`; every header is read to count the total.
std::expected<S3ListArchiveResult, std::string> list_tar(std::string_view bytes, bool gzipped,
                                                         std::uint64_t max_entries);

// The decompressed size of the first gzip member.
std::expected<std::uint64_t, std::string> gzip_size(std::string_view bytes);
// At most `cap` decompressed bytes of every gzip member in turn. Errors are the decoder's text.
std::expected<std::string, std::string> gunzip_capped(std::string_view bytes, std::uint64_t cap);

// One ZIP entry by exact name, at most `cap` bytes. Errors are the whole answer texts:
// "PASSWORD_REQUIRED", "INVALID_PASSWORD", "Failed to open ZIP archive: ...",
// "Failed to read <entry>: ...".
std::expected<std::string, std::string> zip_entry(std::string_view bytes, std::string_view entry,
                                                  const std::optional<std::string>& password,
                                                  std::uint64_t cap);

}  // namespace nebrix::s3_archive
