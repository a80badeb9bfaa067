#include "platform/input/regular_file.hpp"

#include <algorithm>
#include <cerrno>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace nebrix::input {
namespace {

FileError system_error(int err) {
  return FileError{err == ENOENT ? FileFailure::missing : FileFailure::system, err,
                   std::generic_category().message(err)};
}

// Folders keep the system's own words; everything else that is not a plain file shares one.
FileError not_regular(mode_t mode) {
  if (S_ISDIR(mode)) {
    return FileError{FileFailure::not_regular, EISDIR, std::generic_category().message(EISDIR)};
  }
  return FileError{FileFailure::not_regular, 0, "Not a regular file"};
}

std::string size_text(std::size_t bytes) {
  if (bytes >= (std::size_t{1} << 20) && bytes % (std::size_t{1} << 20) == 0) {
    return std::to_string(bytes >> 20) + " MiB";
  }
  if (bytes >= 1024 && bytes % 1024 == 0) {
    return std::to_string(bytes >> 10) + " KiB";
  }
  return std::to_string(bytes) + " bytes";
}

// Reads into `out` from `got` on until it is full or the file ends (after one read when `once`),
// then cuts it to what was read.
std::expected<void, FileError> read_into(int fd, std::string& out, std::size_t got, bool once) {
  while (got < out.size()) {
    ssize_t n = ::read(fd, out.data() + got, out.size() - got);
    if (n < 0) {
      if (errno == EINTR) {
        continue;
      }
      return std::unexpected(system_error(errno));
    }
    if (n == 0) {
      break;
    }
    got += static_cast<std::size_t>(n);
    if (once) {
      break;
    }
  }
  out.resize(got);
  return {};
}

FileError too_large(std::size_t max_bytes) {
  return FileError{FileFailure::too_large, 0, "File is larger than " + size_text(max_bytes)};
}

}  // namespace

FileHandle& FileHandle::operator=(FileHandle&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) {
      ::close(fd_);
    }
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

FileHandle::~FileHandle() {
  if (fd_ >= 0) {
    ::close(fd_);
  }
}

std::expected<OpenedFile, FileError> open_regular(const std::filesystem::path& path,
                                                  OpenOptions options) {
  // A look before opening keeps us from opening devices at all (some act on open).
  struct stat before{};
  int rc = options.follow_symlinks ? ::stat(path.c_str(), &before) : ::lstat(path.c_str(), &before);
  if (rc != 0) {
    return std::unexpected(system_error(errno));
  }
  if (S_ISLNK(before.st_mode)) {
    return std::unexpected(FileError{FileFailure::symlink, 0, "Is a symbolic link"});
  }
  if (!S_ISREG(before.st_mode)) {
    return std::unexpected(not_regular(before.st_mode));
  }
  int flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY;
  if (!options.follow_symlinks) {
    flags |= O_NOFOLLOW;
  }
  FileHandle fd(::open(path.c_str(), flags));
  if (fd.get() < 0) {
    if (errno == ELOOP && !options.follow_symlinks) {
      return std::unexpected(FileError{FileFailure::symlink, 0, "Is a symbolic link"});
    }
    return std::unexpected(system_error(errno));
  }
  // The path may have been swapped between the look and the open: judge what was opened.
  struct stat st{};
  if (::fstat(fd.get(), &st) != 0) {
    return std::unexpected(system_error(errno));
  }
  if (!S_ISREG(st.st_mode)) {
    return std::unexpected(not_regular(st.st_mode));
  }
  int fl = ::fcntl(fd.get(), F_GETFL);
  if (fl >= 0) {
    (void)::fcntl(fd.get(), F_SETFL, fl & ~O_NONBLOCK);
  }
  return OpenedFile{std::move(fd), static_cast<std::uint64_t>(st.st_size < 0 ? 0 : st.st_size),
                    static_cast<std::uint32_t>(st.st_mode)};
}

std::expected<std::string, FileError> read_regular(const std::filesystem::path& path,
                                                   std::size_t max_bytes, OpenOptions options) {
  auto file = open_regular(path, options);
  if (!file) {
    return std::unexpected(std::move(file.error()));
  }
  return read_opened(*file, max_bytes);
}

std::expected<std::string, FileError> read_opened(OpenedFile& file, std::size_t max_bytes) {
  if (file.size > max_bytes) {
    return std::unexpected(too_large(max_bytes));
  }
  // Room for one byte more than fstat saw tells a file that grew meanwhile; it may grow up to
  // the cap, never past it.
  std::string out;
  std::size_t want = static_cast<std::size_t>(file.size) + 1;
  for (std::size_t got = 0;; got = out.size()) {
    out.resize(want);
    auto read = read_into(file.handle.get(), out, got, false);
    if (!read) {
      return std::unexpected(std::move(read.error()));
    }
    if (out.size() > max_bytes) {
      return std::unexpected(too_large(max_bytes));
    }
    if (out.size() < want) {
      break;
    }
    want = std::min(max_bytes + 1, want * 2);
  }
  return out;
}

std::expected<std::string, FileError> read_regular_head(const std::filesystem::path& path,
                                                        std::size_t max_bytes) {
  auto file = open_regular(path);
  if (!file) {
    return std::unexpected(std::move(file.error()));
  }
  std::string out(max_bytes, '\0');
  auto read = read_into(file->handle.get(), out, 0, true);
  if (!read) {
    return std::unexpected(std::move(read.error()));
  }
  return out;
}

}  // namespace nebrix::input
