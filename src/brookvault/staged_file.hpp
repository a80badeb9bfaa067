#pragma once
// A file written beside its target under a hidden temporary name and renamed over the target
// only when complete, so a failed or stopped write never leaves a half-written target. The
// temporary file is created private (0600, O_EXCL|O_NOFOLLOW: never through a planted link or
// over a planted file) and removed again unless it was put in place.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>

namespace nebrix::staged_file {

class StagedFile {
 public:
  // The temporary is csv_edit::temp_path(target). The error is the system's reason.
  static std::expected<StagedFile, std::string> create(const std::filesystem::path& target);
  StagedFile(StagedFile&& other) noexcept;
  StagedFile& operator=(StagedFile&&) = delete;
  StagedFile(const StagedFile&) = delete;
  StagedFile& operator=(const StagedFile&) = delete;
  ~StagedFile();

  int fd() const { return fd_; }
  const std::filesystem::path& path() const { return tmp_; }
  // Flushes data and metadata to the disk; answers the file's size.
  std::expected<std::uint64_t, std::string> sync();
  // Renames the temporary over `target`. With `keep_mode_of_target` an existing target's
  // permission bits carry over; otherwise the file stays 0600. On failure the temporary goes.
  std::expected<void, std::string> commit(const std::filesystem::path& target,
                                          bool keep_mode_of_target);
  // Closes and removes the temporary (errors ignored: it may already be gone).
  void discard();

 private:
  StagedFile(std::filesystem::path tmp, int fd) : tmp_(std::move(tmp)), fd_(fd) {}
  std::filesystem::path tmp_;
  int fd_ = -1;
  bool done_ = false;
};

}  // namespace nebrix::staged_file
