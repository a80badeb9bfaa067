#include "brookvault/parquet_watch.hpp"

#include <algorithm>
#include <utility>

#include "brookvault/content_digest.hpp"
#include "platform/parquet/byte_source.hpp"

namespace nebrix::parquet_watch {

namespace {

using table_files::FileStamp;

std::unexpected<std::string> changed() {
  return std::unexpected(std::string(table_files::changed_on_disk_text));
}

}  // namespace

ContentWatch::ContentWatch(std::string path, std::optional<FileStamp> stamp)
    : path_(std::move(path)), stamp_(stamp) {}

void ContentWatch::note(std::uint64_t offset, std::string_view bytes) {
  const std::uint64_t digest = content_digest::of(bytes);
  std::lock_guard lock(ranges_mu_);
  if (unsure_) {
    return;
  }
  auto [it, fresh] = ranges_.try_emplace({offset, bytes.size()}, digest);
  if (!fresh && it->second != digest) {
    unsure_ = true;
  } else if (fresh && ranges_.size() > max_ranges) {
    unsure_ = true;
    ranges_.clear();
  }
}

bool ContentWatch::ranges_match(
    const std::map<std::pair<std::uint64_t, std::uint64_t>, std::uint64_t>& ranges) {
  auto src = parquet::FileSource::open(path_);
  if (!src) {
    return false;
  }
  constexpr std::uint64_t piece = std::uint64_t{1} << 20;
  content_digest::Digest digest;
  for (const auto& [range, want] : ranges) {
    const auto [offset, length] = range;
    digest.reset();
    for (std::uint64_t done = 0; done < length;) {
      const std::uint64_t n = std::min(piece, length - done);
      auto bytes = (*src)->read_at(offset + done, n);
      if (!bytes) {
        return false;
      }
      digest.update(*bytes);
      done += n;
    }
    if (digest.value() != want) {
      return false;
    }
  }
  return true;
}

std::expected<FileStamp, std::string> ContentWatch::settle(std::optional<FileStamp> since) {
  if (changed_) {
    return changed();
  }
  // Taken before the ranges are read again: a write after it moves the stamp once more, so the
  // next check sees it.
  const auto now = table_files::stamp_of(path_);
  if (now && stamp_ && *now == *stamp_ && (!since || *since == *now)) {
    return *now;
  }
  // A size of its own puts the footer elsewhere: another file, whatever the old offsets hold.
  if (!now || !stamp_ || now->size != stamp_->size) {
    changed_ = true;
    return changed();
  }
  std::map<std::pair<std::uint64_t, std::uint64_t>, std::uint64_t> ranges;
  {
    std::lock_guard lock(ranges_mu_);
    if (unsure_) {
      changed_ = true;
      return changed();
    }
    ranges = ranges_;
  }
  if (!ranges_match(ranges)) {
    changed_ = true;
    return changed();
  }
  stamp_ = now;
  return *now;
}

std::expected<FileStamp, std::string> ContentWatch::current() {
  std::lock_guard lock(check_mu_);
  return settle(std::nullopt);
}

std::expected<void, std::string> ContentWatch::still(const FileStamp& start) {
  std::lock_guard lock(check_mu_);
  // With the stamp moved since `start`, another read's check may have taken the new stamp
  // before this read had noted all it read: its ranges are compared again here.
  auto now = settle(start);
  if (!now) {
    return std::unexpected(now.error());
  }
  return {};
}

void ContentWatch::forget() {
  std::lock_guard lock(check_mu_);
  changed_ = true;
}

}  // namespace nebrix::parquet_watch
