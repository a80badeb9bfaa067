#pragma once
// Whether a local Parquet file is still the one an open handle read. The handle reads at the
// offsets its footer gave, so it answers only while those bytes are the file's. A moved stamp
// alone (touch, chmod, a new link, an extended attribute) does not say the bytes moved: the watch
// keeps a digest of every range the handle has read (footer, page index, pages), and when the
// stamp moved it reads those ranges again. Equal, the handle's answers so far are the file's
// answers now, and the new stamp is taken; ranges it never read are read fresh later under the
// same footer. Different, or past what it can vouch for, the file is changed for good.
//
// Threading: any thread. Noting a read takes a short lock; a check that reads the file again
// holds only this watch's own lock, never the open-file map's.
#include <cstdint>
#include <expected>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "brookvault/table_files.hpp"

namespace nebrix::parquet_watch {

class ContentWatch {
 public:
  // `stamp`: the file as it was before its first byte was read (nothing: it could not be read).
  ContentWatch(std::string path, std::optional<table_files::FileStamp> stamp);
  ContentWatch(const ContentWatch&) = delete;
  ContentWatch& operator=(const ContentWatch&) = delete;

  // The digest of `bytes`, read at `offset`.
  void note(std::uint64_t offset, std::string_view bytes);

  // The stamp a read starts under: the file's now, when every byte read so far is still its
  // own; else changed_on_disk_text.
  std::expected<table_files::FileStamp, std::string> current();
  // After a read's last byte: every byte it read (and every byte read before) is still the
  // file's, whatever moved since `start`.
  std::expected<void, std::string> still(const table_files::FileStamp& start);
  // No read goes through this handle again.
  void forget();

  // Past this many distinct ranges the watch no longer vouches for the bytes: a moved stamp then
  // refuses, as without a watch.
  static constexpr std::size_t max_ranges = std::size_t{1} << 18;

 private:
  // The file's stamp when the ranges read so far are still its bytes (taking it), else the
  // refusal. They are read again whenever the stamp is not the one taken, or not `since`. Call
  // with check_mu_ held.
  std::expected<table_files::FileStamp, std::string> settle(
      std::optional<table_files::FileStamp> since);
  bool ranges_match(const std::map<std::pair<std::uint64_t, std::uint64_t>, std::uint64_t>& ranges);

  const std::string path_;
  std::mutex check_mu_;  // guards stamp_, changed_; one check at a time
  std::optional<table_files::FileStamp> stamp_;
  bool changed_ = false;
  std::mutex ranges_mu_;  // guards ranges_, unsure_
  // (offset, length) to the digest of the bytes read there.
  std::map<std::pair<std::uint64_t, std::uint64_t>, std::uint64_t> ranges_;
  // A range read twice gave two digests (the file changed between), or there were too many.
  bool unsure_ = false;
};

}  // namespace nebrix::parquet_watch
