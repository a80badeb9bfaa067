#pragma once
// Saving a text table's edits by rewriting its file (CSV, JSON Lines): the free-space check, the
// original read again while a private temporary beside it (staged_file: 0600, O_EXCL|O_NOFOLLOW)
// takes the new text through one buffer, then synced and renamed over the original, whose
// permission bits it keeps. A failed or stopped save leaves the original as it was. The rename
// happens only when what the save read was the file as indexed, byte for byte, and the file is
// still that one just before it: another writer's change is never replaced or mixed in.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "brookvault/jsonl_file.hpp"
#include "brookvault/staged_file.hpp"
#include "brookvault/table_files.hpp"
#include "brookvault/table_scan.hpp"

namespace nebrix::table_save {

// Where the free-space figure comes from; tests pass their own.
using SpaceProbe = std::function<std::optional<std::uint64_t>(const std::filesystem::path&)>;

// The sentence refusing a rewrite of a file of `size` bytes at `path` when its volume has less
// free than that and a margin; nothing when it fits or the figure is unknown.
std::optional<std::string> refuse_space(const std::filesystem::path& path, std::uint64_t size,
                                        const SpaceProbe& space);

// Writes to a descriptor through one 1 MiB buffer (a longer piece goes straight through); the
// first failure's errno sticks.
class Writer {
 public:
  explicit Writer(int fd) : fd_(fd) { buf_.reserve(cap); }
  bool put(std::string_view s);
  bool flush();
  // The system's reason for the failure.
  std::string error_text() const;

 private:
  static constexpr std::size_t cap = std::size_t{1} << 20;
  bool write_all(std::string_view s);
  int fd_;
  int err_ = 0;
  std::string buf_;
};

// One rewrite in flight: the original open for reading, the temporary for writing. Destroyed
// before commit, it removes the temporary.
class Rewrite {
 public:
  // `pieces` are the digests of the `size` bytes the save's edits were made on (its index's).
  // "Cannot read the file: " or "Cannot create a temp file: " and the cause on failure.
  static std::expected<Rewrite, std::string> open(const std::filesystem::path& path,
                                                  std::vector<table_scan::Piece> pieces,
                                                  std::uint64_t size);
  // The original's next bytes, in order, as read(2) gives them (EINTR retried): every byte a
  // save copies comes through here, so that the commit knows what it read.
  ssize_t read(char* buf, std::size_t n);
  Writer& out() { return writer_; }
  // Puts the new text in place of the original: table_files::changed_on_disk_text when the bytes
  // read were not the indexed file's or the file changed since, "Flush failed: ", "Sync failed: "
  // or "Could not replace the file: " and the cause on failure (the temporary is gone then).
  std::expected<void, std::string> commit();
  // Called at the commit, after the last read and before the checks; tests hold a save there.
  static inline std::function<void()> after_last_read;

 private:
  Rewrite(std::filesystem::path path, jsonl_file::Fd in, staged_file::StagedFile staged,
          std::vector<table_scan::Piece> pieces, std::uint64_t size,
          std::optional<table_files::FileStamp> opened)
      : path_(std::move(path)),
        in_(std::move(in)),
        staged_(std::move(staged)),
        writer_(staged_.fd()),
        size_(size),
        opened_(opened),
        check_(std::move(pieces)) {}
  std::filesystem::path path_;
  jsonl_file::Fd in_;
  staged_file::StagedFile staged_;
  Writer writer_;
  std::uint64_t size_;
  std::optional<table_files::FileStamp> opened_;  // the original's stamp before its first read
  table_scan::PieceCheck check_;                  // what was read, against the index
};

// The refusals every save of an edited text file makes first, then its rewrite opened.
template <class File>
std::expected<Rewrite, std::string> begin(const File& file, const SpaceProbe& space) {
  if (file.read_only) {
    return std::unexpected(
        std::string("This file is read-only. Save a local copy before editing it."));
  }
  if (file.edits.empty()) {
    return std::unexpected(std::string("There is nothing to save."));
  }
  if (auto refused = refuse_space(file.path, file.index.file_size, space)) {
    return std::unexpected(*refused);
  }
  return Rewrite::open(file.path, file.index.pieces, file.index.file_size);
}

}  // namespace nebrix::table_save
