/*
 * Rewrites a CSV file with its overlay of edits applied, streaming it record by record so that
 * only one record and one read buffer are held here. save() opens the rewrite, pulls whole records
 * out of it through RecordReader, drops or replaces them by number, and hands the rest to the
 * rewrite's writer. The commit comes last, after the reader has ended without an error. The
 * free-space lookup, save()'s default probe, and the check of a single edited record stand apart
 * from that loop.
 */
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
#include "brookvault/table_save.hpp"

namespace nebrix::csv_edit {

namespace fs = std::filesystem;

namespace {

std::string sys_error(int err) { return std::error_code(err, std::generic_category()).message(); }

// /proc/mounts escapes blanks and a few other bytes as \ooo.
std::string unescape_mount(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    // Three characters must follow the backslash: "\040" gives 0*64 + 4*8 + 0 = 32, a blank.
    // Anything else is copied as it stands, backslash included.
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
    // A trailing slash yields an empty last component, which would match nothing. Whole components
    // are compared, so "/mnt/a" does not cover "/mnt/ab".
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
  // Links are resolved first, since a link may lead to another volume than its own path suggests.
  // The tail of the path need not exist yet.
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
    // Equal length passes: where one point is mounted twice, the later line wins.
    if (found && mount.size() < best_len) {
      continue;
    }
    struct statvfs sv{};
    if (::statvfs(mount.c_str(), &sv) != 0) {
      continue;
    }
    found = true;
    best_len = mount.size();
    // Blocks open to unprivileged users, counted in fragments of f_frsize bytes; widened before
    // the product.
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
  RecordReader(table_save::Rewrite& in, char delimiter, char quote)
      : in_(in), d_(delimiter), q_(quote) {
    buf_.resize(1 << 20);
  }

  // Next record into `out`; false at the end. Errors set `err`.
  bool next(std::string& out, std::string& err) {
    out.clear();
    bool in_quote = false;
    for (;;) {
      // `out` and `in_quote` outlive a refill, so a record may span any number of reads.
      if (pos_ == len_) {
        ssize_t r = in_.read(buf_.data(), buf_.size());
        if (r < 0) {
          err = "Read failed: " + sys_error(errno);
          return false;
        }
        if (r == 0) {
          // A last record without a line feed still counts; the call after it finds `out` empty
          // and ends.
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
            // A quote opens only at the start of a field or right after another quote. In "a""b"
            // the second quote closes and the third reopens, so a doubled quote leaves the state
            // as it was; the one in 5" changes nothing.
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
  table_save::Rewrite& in_;
  char d_;
  char q_;
  std::vector<char> buf_;
  std::size_t pos_ = 0;
  std::size_t len_ = 0;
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
  auto opened = table_save::begin(file, space);
  if (!opened) {
    return std::unexpected(opened.error());
  }
  table_save::Rewrite& rw = *opened;
  SaveOutcome outcome;
  RecordReader reader(rw, file.delimiter, file.quote);
  table_save::Writer& writer = rw.out();
  std::string record;
  record.reserve(8192);
  std::string err;
  // Numbers the records as they lie in the source, deleted ones included, because the overlay is
  // keyed that way.
  std::uint64_t n = 0;
  for (;; ++n) {
    if (!reader.next(record, err)) {
      // next() returns false both at the end and on a failed read; only `err` tells them apart.
      if (!err.empty()) {
        return std::unexpected(err);
      }
      break;
    }
    if (cancel.load()) {
      outcome.cancelled = true;
      return outcome;  // the temporary goes with `rw`
    }
    // Checked before replacements, so a record both deleted and replaced is dropped.
    if (file.edits.deleted.contains(n)) {
      ++outcome.records_deleted;
      continue;
    }
    std::string_view piece = record;
    std::string replaced;
    if (auto it = file.edits.replaced.find(n); it != file.edits.replaced.end()) {
      replaced = it->second;
      // The replacement takes over the old record's ending: "a,b\r\n" replaced by "c,d" is written
      // as "c,d\r\n", and a last record without one stays without.
      if (record.ends_with("\r\n")) {
        replaced += "\r\n";
      } else if (record.ends_with("\n")) {
        replaced += "\n";
      }
      piece = replaced;
    }
    if (!writer.put(piece)) {
      return std::unexpected("Write failed: " + writer.error_text());
    }
    outcome.bytes_written += piece.size();
    ++outcome.records_written;
    if (outcome.records_written % 5000 == 0) {
      // The total is the index's record count, before deletions, so the written count can end
      // below it.
      send_progress(channel, outcome.records_written, file.index.num_records);
    }
  }
  if (auto placed = rw.commit(); !placed) {
    return std::unexpected(placed.error());
  }
  return outcome;
}

}  // namespace nebrix::csv_edit
