/*
 * Identifies files on disk by stat and by content, makes ids and display names, and keeps the
 * account of unsaved edits. A content check counts only if the file's stamp stood still around the
 * read, so both read-back functions take a stamp again after reading. TextOverlay's byte total is
 * maintained by put, drop and clear; changing the replaced texts directly would make full() answer
 * wrongly. Nothing here takes a registry lock.
 */
#include "brookvault/table_files.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>

#include <sys/stat.h>

#include "platform/http/url.hpp"

namespace nebrix::table_files {

std::string clock_id(std::string_view prefix) {
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                std::chrono::system_clock::now().time_since_epoch())
                .count();
  char hex[24];
  // A clock set before 1970 counts as 0, since a negative value would turn into a huge unsigned
  // one.
  std::snprintf(hex, sizeof hex, "%llx", static_cast<unsigned long long>(ns < 0 ? 0 : ns));
  return std::string(prefix) + hex;
}

std::string stamped_name(const std::string& stem, bool matches_only, std::string_view extension) {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  ::localtime_r(&now, &local);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
  return stem + (matches_only ? "-filtered" : "") + "-" + stamp + "." + std::string(extension);
}

std::optional<FileStamp> stamp_of(const std::filesystem::path& path) {
  struct stat st{};
  // stat follows links, so the stamp is that of the file a link leads to, and pointing the link
  // elsewhere shows as a change.
  if (::stat(path.c_str(), &st) != 0) {
    return std::nullopt;
  }
  auto ns = [](const timespec& t) {
    // Widened before multiplying to keep the product in 64 bits: 2 s and 5 ns give 2000000005.
    return static_cast<std::int64_t>(t.tv_sec) * 1000000000 + static_cast<std::int64_t>(t.tv_nsec);
  };
  return FileStamp{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino),
                   static_cast<std::uint64_t>(st.st_size), ns(st.st_mtim), ns(st.st_ctim)};
}

bool same_file(const std::filesystem::path& a, const std::filesystem::path& b) {
  struct stat sa{};
  struct stat sb{};
  // Inode numbers are unique only within one device, so both must match. A path that cannot be
  // read gives false, as a target not yet created does.
  return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
         sa.st_ino == sb.st_ino;
}

std::optional<FileStamp> same_bytes_stamp(const std::filesystem::path& path,
                                          const std::vector<table_scan::Piece>& pieces,
                                          std::uint64_t size) {
  auto before = stamp_of(path);
  // The size is compared first because it costs no read of the content.
  if (!before || before->size != size || !table_scan::same_bytes(path, pieces, size)) {
    return std::nullopt;
  }
  // A file gone by now yields no stamp, which also differs from before.
  if (stamp_of(path) != before) {
    return std::nullopt;
  }
  return before;
}

namespace {

std::atomic<std::uint64_t> read_back_count{0};

}  // namespace

// Relaxed order is enough: the number guards no other data.
std::uint64_t read_backs() { return read_back_count.load(std::memory_order_relaxed); }

ReadBack read_back(const std::filesystem::path& path, const std::vector<table_scan::Piece>& pieces,
                   std::uint64_t size, const FileStamp& at) {
  read_back_count.fetch_add(1, std::memory_order_relaxed);
  // Another size under `at` is another file at once; bytes read while the stamp moved prove
  // nothing about either stamp.
  const bool same = at.size == size && table_scan::same_bytes(path, pieces, size);
  // Checked after the read and ahead of its result, so a moved stamp outweighs even matching
  // bytes.
  if (stamp_of(path) != at) {
    return ReadBack::moved;
  }
  return same ? ReadBack::same : ReadBack::refuted;
}

std::expected<void, std::string> TextOverlay::put(std::uint64_t key, std::string text,
                                                  std::string_view unit) {
  auto it = replaced.find(key);
  if (it == replaced.end()) {
    // Capacity limits new keys only; a record already edited can be edited again when the overlay
    // is full.
    if (full()) {
      return std::unexpected("Unsaved edits are at capacity (" + std::to_string(max_records) + " " +
                             std::string(unit) + " / " + std::to_string(max_bytes >> 20) +
                             " MB). Save your changes to continue editing.");
    }
    bytes += text.size();
    replaced.emplace(key, std::move(text));
    return {};
  }
  // The old size must be taken off before the text is overwritten: a total of 10 with an old text
  // of 4 and a new one of 6 becomes 12. The min keeps the unsigned total from wrapping below zero.
  bytes -= std::min<std::uint64_t>(bytes, it->second.size());
  bytes += text.size();
  it->second = std::move(text);
  return {};
}

// A deletion mark on the same key stays.
void TextOverlay::drop(std::uint64_t key) {
  if (auto it = replaced.find(key); it != replaced.end()) {
    bytes -= std::min<std::uint64_t>(bytes, it->second.size());
    replaced.erase(it);
  }
}

void TextOverlay::clear() {
  replaced.clear();
  deleted.clear();
  bytes = 0;
}

std::vector<std::uint64_t> TextOverlay::sorted_deleted() const {
  // The set has no order of its own, so a copy is sorted and the marks stay untouched.
  std::vector<std::uint64_t> out(deleted.begin(), deleted.end());
  std::sort(out.begin(), out.end());
  return out;
}

std::string last_piece(std::string_view location, bool is_url) {
  if (is_url) {
    // Only for URLs, since ? and # may be part of a file name; "data/t.csv?sig=x/y" gives "t.csv"
    // rather than "y".
    location = location.substr(0, location.find_first_of("?#"));
  }
  if (auto slash = location.find_last_of("/\\"); slash != std::string_view::npos) {
    // A location ending in a slash leaves an empty name.
    location.remove_prefix(slash + 1);
  }
  return std::string(location);
}

std::string shown_location(std::string_view location, bool is_url) {
  return is_url ? http::redact(location) : std::string(location);
}

}  // namespace nebrix::table_files
