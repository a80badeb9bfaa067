#pragma once
// Where the reader's bytes come from: a local file or anything that can serve byte ranges (an
// HTTP range reader over a cache). The reader asks `prefetch` first with every range a read will
// need, then `read_at` for each; a source that fetches remotely fetches them together there.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/parquet/error.hpp"

namespace nebrix::parquet {

struct Range {
  std::uint64_t offset = 0;
  std::uint64_t length = 0;
};

// Thread-safety: one reader uses one source from one thread at a time; sources shared between
// readers (a cache) must lock inside.
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  // The total size in bytes, known when the source is made.
  virtual std::uint64_t size() const = 0;
  // Exactly `length` bytes from `offset`; a range past the end is an error (kind io or corrupt).
  virtual std::expected<std::string, Error> read_at(std::uint64_t offset, std::uint64_t length) = 0;
  // A hint that these ranges will be read soon; a remote source fetches them in one go.
  virtual std::expected<void, Error> prefetch(const std::vector<Range>& /*ranges*/) { return {}; }
  // Whether `read_at` may be called from several threads at once (then a reader may decode the
  // columns of a row group side by side).
  virtual bool concurrent_reads() const { return false; }
};

// A local regular file read with pread; the file stays open while the source lives.
class FileSource final : public ByteSource {
 public:
  // Refuses what is not a regular file; errors carry the system's text.
  static std::expected<std::unique_ptr<FileSource>, Error> open(const std::filesystem::path& path);
  ~FileSource() override;
  FileSource(const FileSource&) = delete;
  FileSource& operator=(const FileSource&) = delete;

  std::uint64_t size() const override { return size_; }
  std::expected<std::string, Error> read_at(std::uint64_t offset, std::uint64_t length) override;
  bool concurrent_reads() const override { return true; }

 private:
  FileSource(int fd, std::uint64_t size) : fd_(fd), size_(size) {}
  int fd_ = -1;
  std::uint64_t size_ = 0;
};

// Bytes held in memory (tests, small files).
class MemorySource final : public ByteSource {
 public:
  explicit MemorySource(std::string bytes) : bytes_(std::move(bytes)) {}
  std::uint64_t size() const override { return bytes_.size(); }
  std::expected<std::string, Error> read_at(std::uint64_t offset, std::uint64_t length) override;
  bool concurrent_reads() const override { return true; }

 private:
  std::string bytes_;
};

}  // namespace nebrix::parquet
