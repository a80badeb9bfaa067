/*
 * Opens regular files behind a self-closing descriptor and reads byte ranges from them, with
 * system errors returned as text. read_range moves the descriptor's own offset, so concurrent
 * calls on one descriptor would disturb each other.
 */
#include "brookvault/jsonl_file.hpp"

#include <cerrno>
#include <cstdint>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace nebrix::jsonl_file {

namespace {
std::string sys_text(int err) { return std::error_code(err, std::generic_category()).message(); }
}  // namespace

void Fd::reset() {
  if (fd_ >= 0) {
    ::close(fd_);
    // Keeps a later reset or the destructor from closing this number again, when it may already
    // belong to another file.
    fd_ = -1;
  }
}

std::expected<Fd, std::string> open_read(const std::filesystem::path& path) {
  // Non-blocking so that opening a FIFO returns at once; cleared again for the reads.
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (fd.get() < 0) {
    return std::unexpected("Cannot open file: " + sys_text(errno));
  }
  struct stat st{};
  if (::fstat(fd.get(), &st) != 0) {
    return std::unexpected("Cannot open file: " + sys_text(errno));
  }
  if (!S_ISREG(st.st_mode)) {
    return std::unexpected(std::string("Cannot open file: not a regular file"));
  }
  int flags = ::fcntl(fd.get(), F_GETFL);
  if (flags >= 0) {
    ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK);
  }
  return fd;
}

std::expected<std::string, std::string> read_range(int fd, std::uint64_t start, std::uint64_t end) {
  if (::lseek(fd, static_cast<off_t>(start), SEEK_SET) < 0) {
    return std::unexpected("Cannot seek: " + sys_text(errno));
  }
  std::string out;
  // When end is not past start the size is 0; the unsigned subtraction would otherwise wrap to a
  // huge one.
  out.resize(static_cast<std::size_t>(end > start ? end - start : 0));
  std::size_t got = 0;
  while (got < out.size()) {
    ssize_t r = ::read(fd, out.data() + got, out.size() - got);
    if (r < 0) {
      if (errno == EINTR) {
        continue;
      }
      return std::unexpected("Read failed: " + sys_text(errno));
    }
    if (r == 0) {
      break;
    }
    got += static_cast<std::size_t>(r);
  }
  // Cuts the unfilled tail when the file ends early: [10, 30) of a 25-byte file returns 15 bytes,
  // not 20.
  out.resize(got);
  return out;
}

}  // namespace nebrix::jsonl_file
