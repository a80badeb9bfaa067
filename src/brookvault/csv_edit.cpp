#include "brookvault/csv_edit.hpp"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <system_error>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include "brookvault/staged_file.hpp"

namespace nebrix::csv_edit {

namespace fs = std::filesystem;

namespace {

std::string sys_error(int err) { return std::error_code(err, std::generic_category()).message(); }

// /proc/mounts escapes blanks and a few other bytes as \ooo.
std::string unescape_mount(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\\' && i + 3 < s.size()) {
      int v = 0;
      bool ok = true;
      for (std::size_t k = 1; k <= 3; ++k) {
        char c = s[i + k];
        if (c < '0' || c > '7') {
          ok = false;
          break;
        }
        v = v * 8 + (c - '0');
      }
      if (ok) {
        out += static_cast<char>(v);
        i += 3;
        continue;
      }
    }
    out += s[i];
  }
  return out;
}

// Whether `prefix` is a leading part of `path`, compared component by component.
bool covers(const fs::path& prefix, const fs::path& path) {
  auto p = path.begin();
  for (auto it = prefix.begin(); it != prefix.end(); ++it) {
    if (it->empty()) {
      continue;
    }
    if (p == path.end() || *p != *it) {
      return false;
    }
    ++p;
  }
  return true;
}

}  // namespace

std::optional<std::uint64_t> available_space(const fs::path& path) {
  std::error_code ec;
  fs::path abs = fs::weakly_canonical(fs::absolute(path, ec), ec);
  if (ec) {
    abs = path;
  }
  std::ifstream in("/proc/self/mounts");
  std::string line;
  std::optional<std::uint64_t> best;
  std::size_t best_len = 0;
  bool found = false;
  while (std::getline(in, line)) {
    auto a = line.find(' ');
    if (a == std::string::npos) {
      continue;
    }
    auto b = line.find(' ', a + 1);
    std::string mount = unescape_mount(line.substr(a + 1, b - a - 1));
    if (!covers(mount, abs)) {
      continue;
    }
    if (found && mount.size() < best_len) {
      continue;
    }
    struct statvfs sv{};
    if (::statvfs(mount.c_str(), &sv) != 0) {
      continue;
    }
    found = true;
    best_len = mount.size();
    best = static_cast<std::uint64_t>(sv.f_bavail) * sv.f_frsize;
  }
  return best;
}

fs::path temp_path(const fs::path& target) { return staged_file::temp_path(target); }

std::expected<std::string, std::string> validate_record(std::string_view text, char delimiter,
                                                        char quote) {
  csv_service::RecordIter it(text, delimiter, quote);
  auto first = it.next();
  if (!first) {
    return std::string();
  }
  if (it.next()) {
    return std::unexpected(
        "This value contains a line break outside a quoted field, which would split it into two "
        "rows. Put the value in quotes, or remove the break.");
  }
  return std::string(*first);
}

namespace {

// Buffered reader handing out whole records (line feed included) under the quote rule.
class RecordReader {
 public:
  RecordReader(int fd, char delimiter, char quote) : fd_(fd), d_(delimiter), q_(quote) {
    buf_.resize(1 << 20);
  }

  // Next record into `out`; false at the end. Errors set `err`.
  bool next(std::string& out, std::string& err) {
    out.clear();
    bool in_quote = false;
    for (;;) {
      if (pos_ == len_) {
        ssize_t r;
        do {
          r = ::read(fd_, buf_.data(), buf_.size());
        } while (r < 0 && errno == EINTR);
        if (r < 0) {
          err = "Read failed: " + sys_error(errno);
          return false;
        }
        if (r == 0) {
          return !out.empty();
        }
        pos_ = 0;
        len_ = static_cast<std::size_t>(r);
      }
      while (pos_ < len_) {
        char c = buf_[pos_++];
        if (c == q_) {
          if (in_quote) {
            in_quote = false;
          } else if (out.empty()) {
            in_quote = true;
          } else {
            char b = out.back();
            if (b == d_ || b == '\n' || b == '\r' || b == q_) {
              in_quote = true;
            }
          }
        }
        out += c;
        if (c == '\n' && !in_quote) {
          return true;
        }
      }
    }
  }

 private:
  int fd_;
  char d_;
  char q_;
  std::vector<char> buf_;
  std::size_t pos_ = 0;
  std::size_t len_ = 0;
};

class Writer {
 public:
  explicit Writer(int fd) : fd_(fd) { buf_.reserve(1 << 20); }
  bool write(std::string_view s, std::string& err) {
    if (buf_.size() + s.size() > (1u << 20)) {
      if (!flush(err)) {
        return false;
      }
    }
    if (s.size() >= (1u << 20)) {
      return write_all(s, err);
    }
    buf_.append(s);
    return true;
  }
  bool flush(std::string& err) {
    if (!write_all(buf_, err)) {
      return false;
    }
    buf_.clear();
    return true;
  }

 private:
  bool write_all(std::string_view s, std::string& err) {
    while (!s.empty()) {
      ssize_t w = ::write(fd_, s.data(), s.size());
      if (w < 0) {
        if (errno == EINTR) {
          continue;
        }
        err = sys_error(errno);
        return false;
      }
      s.remove_prefix(static_cast<std::size_t>(w));
    }
    return true;
  }
  int fd_;
  std::string buf_;
};

void send_progress(const runtime::Channel& ch, std::uint64_t written, std::uint64_t total) {
  Json m = Json::object();
  m["type"] = "progress";
  m["rowsWritten"] = written;
  m["rowsTotal"] = total;
  ch.send(m);
}

}  // namespace

std::expected<SaveOutcome, std::string> save(const csv_service::OpenFile& file,
                                             const std::atomic<bool>& cancel,
                                             const runtime::Channel& channel,
                                             const SpaceProbe& space) {
  if (file.read_only) {
    return std::unexpected("This file is read-only. Save a local copy before editing it.");
  }
  if (file.edits.empty()) {
    return std::unexpected("There is nothing to save.");
  }
  const std::uint64_t need = file.index.file_size + (16ull << 20);
  if (auto free = space(file.path); free && *free < need) {
    return std::unexpected(
        "Not enough free space to save. Writing this file needs about " +
        std::to_string(need >> 20) +
        " MB free (a temporary copy is written, then renamed over the original), but only " +
        std::to_string(*free >> 20) + " MB is available.");
  }
  fs::path tmp = temp_path(file.path);
  const staged_file::Live live(tmp);
  int in = ::open(file.path.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) {
    return std::unexpected("Cannot read the file: " + sys_error(errno));
  }
  struct stat st{};
  ::fstat(in, &st);
  // Never through a planted link or over a planted file; given the original's bits below.
  int out = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (out < 0) {
    int err = errno;
    ::close(in);
    return std::unexpected("Cannot create a temp file: " + sys_error(err));
  }
  staged_file::Live::hold(out);
  auto fail = [&](std::string message) -> std::expected<SaveOutcome, std::string> {
    ::close(in);
    ::close(out);
    ::unlink(tmp.c_str());
    return std::unexpected(std::move(message));
  };
  // The rewritten file replaces the original, so it keeps the original's permission bits.
  if (::fchmod(out, st.st_mode & 07777) != 0) {
    return fail("Cannot create a temp file: " + sys_error(errno));
  }
  SaveOutcome outcome;
  RecordReader reader(in, file.delimiter, file.quote);
  Writer writer(out);
  std::string record;
  record.reserve(8192);
  std::string err;
  std::uint64_t n = 0;
  for (;; ++n) {
    if (!reader.next(record, err)) {
      if (!err.empty()) {
        return fail(err);
      }
      break;
    }
    if (cancel.load()) {
      ::close(in);
      ::close(out);
      ::unlink(tmp.c_str());
      outcome.cancelled = true;
      return outcome;
    }
    if (file.edits.deleted.contains(n)) {
      ++outcome.records_deleted;
      continue;
    }
    std::string_view piece = record;
    std::string replaced;
    if (auto it = file.edits.replaced.find(n); it != file.edits.replaced.end()) {
      replaced = it->second;
      if (record.ends_with("\r\n")) {
        replaced += "\r\n";
      } else if (record.ends_with("\n")) {
        replaced += "\n";
      }
      piece = replaced;
    }
    if (!writer.write(piece, err)) {
      return fail("Write failed: " + err);
    }
    outcome.bytes_written += piece.size();
    ++outcome.records_written;
    if (outcome.records_written % 5000 == 0) {
      send_progress(channel, outcome.records_written, file.index.num_records);
    }
  }
  if (!writer.flush(err)) {
    return fail("Flush failed: " + err);
  }
  if (::fsync(out) != 0) {
    return fail("Sync failed: " + sys_error(errno));
  }
  ::close(in);
  if (::close(out) != 0) {
    int e = errno;
    ::unlink(tmp.c_str());
    return std::unexpected("Flush failed: " + sys_error(e));
  }
  if (::rename(tmp.c_str(), file.path.c_str()) != 0) {
    int e = errno;
    ::unlink(tmp.c_str());
    return std::unexpected("Could not replace the file: " + sys_error(e));
  }
  return outcome;
}

}  // namespace nebrix::csv_edit
