#include "brookvault/staged_file.hpp"

#include <cerrno>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "brookvault/csv_edit.hpp"

namespace nebrix::staged_file {

namespace {
std::string sys_text(int err) { return std::error_code(err, std::generic_category()).message(); }
}  // namespace

std::expected<StagedFile, std::string> StagedFile::create(const std::filesystem::path& target) {
  auto tmp = csv_edit::temp_path(target);
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    return std::unexpected(sys_text(errno));
  }
  return StagedFile(std::move(tmp), fd);
}

StagedFile::StagedFile(StagedFile&& other) noexcept
    : tmp_(std::move(other.tmp_)), fd_(other.fd_), done_(other.done_) {
  other.fd_ = -1;
  other.done_ = true;
}

StagedFile::~StagedFile() { discard(); }

std::expected<std::uint64_t, std::string> StagedFile::sync() {
  if (::fsync(fd_) != 0) {
    return std::unexpected(sys_text(errno));
  }
  struct stat st{};
  return ::fstat(fd_, &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
}

std::expected<void, std::string> StagedFile::commit(const std::filesystem::path& target,
                                                    bool keep_mode_of_target) {
  struct stat st{};
  if (keep_mode_of_target && ::stat(target.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
    if (::fchmod(fd_, st.st_mode & 07777) != 0) {
      int e = errno;
      discard();
      return std::unexpected(sys_text(e));
    }
  }
  if (::close(fd_) != 0) {
    int e = errno;
    fd_ = -1;
    discard();
    return std::unexpected(sys_text(e));
  }
  fd_ = -1;
  if (::rename(tmp_.c_str(), target.c_str()) != 0) {
    int e = errno;
    discard();
    return std::unexpected(sys_text(e));
  }
  done_ = true;
  return {};
}

void StagedFile::discard() {
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
  if (!done_) {
    ::unlink(tmp_.c_str());
    done_ = true;
  }
}

}  // namespace nebrix::staged_file
