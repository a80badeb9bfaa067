#pragma once
// The one way to open a file the back end only reads (a CSV file, a kubeconfig and the files it
// names, an SSO cache entry, the application key): without blocking, and only when it is a
// regular file. A FIFO, socket, device or directory is refused before any read, so no worker
// can wait forever on it and `/dev/zero` cannot fill memory; whole-file reads have a size cap.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <utility>

namespace nebrix::input {

// An open descriptor, closed when dropped.
class FileHandle {
 public:
  FileHandle() = default;
  explicit FileHandle(int fd) : fd_(fd) {}
  FileHandle(FileHandle&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  FileHandle& operator=(FileHandle&& other) noexcept;
  FileHandle(const FileHandle&) = delete;
  FileHandle& operator=(const FileHandle&) = delete;
  ~FileHandle();

  int get() const { return fd_; }
  // Gives up ownership: the caller closes the descriptor.
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_ = -1;
};

enum class FileFailure : std::uint8_t {
  missing,      // no such file (ENOENT)
  not_regular,  // a FIFO, socket, device ("Not a regular file") or directory ("Is a directory")
  symlink,      // a symbolic link where the caller asked for none
  too_large,    // larger than the caller's cap
  system,       // any other failure of open, stat or read
};

struct FileError {
  FileFailure kind = FileFailure::system;
  int code = 0;      // errno for missing and system
  std::string text;  // "No such file or directory", "Not a regular file", ...
};

struct OpenOptions {
  bool follow_symlinks = true;  // false: a link is refused (O_NOFOLLOW) with kind symlink
};

// The file open for reading, positioned at its start, with its size. Errors: the system's text,
// "Not a regular file", "Is a directory", "Is a symbolic link".
struct OpenedFile {
  FileHandle handle;
  std::uint64_t size = 0;
  std::uint32_t mode = 0;  // st_mode as fstat saw it
};
std::expected<OpenedFile, FileError> open_regular(const std::filesystem::path& path,
                                                  OpenOptions options = {});

// The whole file. A file larger than `max_bytes` is refused before its bytes are read: "File is
// larger than 16 MiB".
std::expected<std::string, FileError> read_regular(const std::filesystem::path& path,
                                                   std::size_t max_bytes, OpenOptions options = {});

// The rest of an opened file, refused like read_regular when it holds more than `max_bytes`.
std::expected<std::string, FileError> read_opened(OpenedFile& file, std::size_t max_bytes);

// Up to `max_bytes` from the start, in one read as a head probe wants it.
std::expected<std::string, FileError> read_regular_head(const std::filesystem::path& path,
                                                        std::size_t max_bytes);

// The cap of files read for configuration: kubeconfigs and the files they name, SSO cache
// entries.
inline constexpr std::size_t config_file_cap = std::size_t{16} << 20;

}  // namespace nebrix::input
