#pragma once
// Opening data files for reading: a file descriptor that closes itself, refused unless the path
// is a regular file, so a FIFO or device never blocks a read forever.
#include <expected>
#include <filesystem>
#include <string>
#include <utility>

namespace nebrix::jsonl_file {

class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  Fd& operator=(Fd&& o) noexcept {
    if (this != &o) {
      reset();
      fd_ = std::exchange(o.fd_, -1);
    }
    return *this;
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { reset(); }
  int get() const { return fd_; }
  void reset();

 private:
  int fd_ = -1;
};

// "Cannot open file: " and the cause on failure.
std::expected<Fd, std::string> open_read(const std::filesystem::path& path);

// Reads bytes [start, end) or up to the file's end; "Cannot seek: " / "Read failed: " on failure.
std::expected<std::string, std::string> read_range(int fd, std::uint64_t start, std::uint64_t end);

}  // namespace nebrix::jsonl_file
