/*
 * Serves exact byte ranges from a local file through pread or from a string in memory, with the
 * same bounds check and error for both. FileSource::open hands the new source the descriptor and
 * the file's size at that moment, and the destructor closes the descriptor.
 */
#include "platform/parquet/byte_source.hpp"

#include <cerrno>
#include <cstring>
#include <system_error>

#include <fcntl.h>
#include <unistd.h>

#include "platform/input/regular_file.hpp"

namespace nebrix::parquet {
namespace {

Error sys_error(int err) { return make_error(ErrorKind::io, std::system_category().message(err)); }

}  // namespace

std::expected<std::unique_ptr<FileSource>, Error> FileSource::open(
    const std::filesystem::path& path) {
  auto file = input::open_regular(path);
  if (!file) {
    return std::unexpected(make_error(ErrorKind::io, file.error().text));
  }
  return std::unique_ptr<FileSource>(new FileSource(file->handle.release(), file->size));
}

FileSource::~FileSource() {
  if (fd_ >= 0) {
    ::close(fd_);
  }
}

std::expected<std::string, Error> FileSource::read_at(std::uint64_t offset, std::uint64_t length) {
  // Subtracting keeps the check from wrapping: with size 100, offset 90 and length 2^64 - 1,
  // offset + length would wrap to 89 and pass.
  if (offset > size_ || length > size_ - offset) {
    return std::unexpected(make_error(ErrorKind::corrupt, "a read runs past the end of the file"));
  }
  std::string out(length, '\0');
  std::size_t done = 0;
  while (done < length) {
    // pread may return fewer bytes than asked, so the loop goes on from done. It leaves the
    // descriptor's position alone, so threads can read side by side.
    ssize_t n = ::pread(fd_, out.data() + done, length - done, static_cast<off_t>(offset + done));
    if (n < 0) {
      if (errno == EINTR) {
        continue;
      }
      return std::unexpected(sys_error(errno));
    }
    if (n == 0) {
      return std::unexpected(make_error(ErrorKind::io, "the file got shorter while it was read"));
    }
    done += static_cast<std::size_t>(n);
  }
  return out;
}

std::expected<std::string, Error> MemorySource::read_at(std::uint64_t offset,
                                                        std::uint64_t length) {
  if (offset > bytes_.size() || length > bytes_.size() - offset) {
    return std::unexpected(make_error(ErrorKind::corrupt, "a read runs past the end of the file"));
  }
  return bytes_.substr(offset, length);
}

}  // namespace nebrix::parquet
