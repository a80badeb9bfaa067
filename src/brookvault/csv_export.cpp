#include "brookvault/csv_export.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "brookvault/csv_json.hpp"
#include "brookvault/csv_service.hpp"
#include "brookvault/staged_file.hpp"
#include "json_io.hpp"

namespace nebrix::csv_export {

namespace fs = std::filesystem;
namespace cs = csv_service;

namespace {

std::string sys_error(int err) { return std::error_code(err, std::generic_category()).message(); }

bool is_json_number(std::string_view s) {
  std::size_t i = 0;
  if (i < s.size() && s[i] == '-') {
    ++i;
  }
  if (i >= s.size()) {
    return false;
  }
  if (s[i] == '0') {
    ++i;
  } else if (s[i] >= '1' && s[i] <= '9') {
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
      ++i;
    }
  } else {
    return false;
  }
  if (i < s.size() && s[i] == '.') {
    ++i;
    std::size_t d = i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
      ++i;
    }
    if (i == d) {
      return false;
    }
  }
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
      ++i;
    }
    std::size_t d = i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
      ++i;
    }
    if (i == d) {
      return false;
    }
  }
  return i == s.size();
}

void append_json_string(std::string& out, std::string_view s) { json_io::append_quoted(out, s); }

// Whether two paths name one file (also when the target does not exist yet).
bool same_file(const fs::path& a, const fs::path& b) {
  std::error_code ec;
  if (fs::exists(a, ec) && fs::exists(b, ec)) {
    return fs::equivalent(a, b, ec);
  }
  auto ca = fs::weakly_canonical(a, ec);
  auto cb = fs::weakly_canonical(b, ec);
  return ca == cb;
}

class Out {
 public:
  explicit Out(int fd) : fd_(fd) { buf_.reserve(1 << 20); }
  bool write(std::string_view s, std::string& err) {
    if (buf_.size() + s.size() > (1u << 20) && !flush(err)) {
      return false;
    }
    buf_.append(s);
    return true;
  }
  bool flush(std::string& err) {
    std::string_view s = buf_;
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
    buf_.clear();
    return true;
  }

 private:
  int fd_;
  std::string buf_;
};

// The export's file, created or truncated, blocking once open; the error is the system's reason.
std::expected<int, std::string> open_target(const std::string& path) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NONBLOCK, 0666);
  if (fd < 0) {
    return std::unexpected(sys_error(errno));
  }
  if (int fl = ::fcntl(fd, F_GETFL); fl >= 0) {
    (void)::fcntl(fd, F_SETFL, fl & ~O_NONBLOCK);
  }
  // The old mode goes before the old bytes: a target it cannot be taken from keeps its content.
  if (auto plain = staged_file::drop_special_bits(fd); !plain) {
    ::close(fd);
    return std::unexpected(plain.error());
  }
  struct stat st{};
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && ::ftruncate(fd, 0) != 0) {
    const int e = errno;
    ::close(fd);
    return std::unexpected(sys_error(e));
  }
  return fd;
}

// Copies the file at `from` into a new or truncated `to`; answers the bytes copied.
std::expected<std::uint64_t, std::string> copy_into(const fs::path& from, const std::string& to) {
  int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) {
    return std::unexpected(sys_error(errno));
  }
  auto target = open_target(to);
  if (!target) {
    ::close(in);
    return std::unexpected(target.error());
  }
  const int fd = *target;
  std::string buf(std::size_t{1} << 20, '\0');
  std::uint64_t copied = 0;
  std::string err;
  for (;;) {
    ssize_t r = ::read(in, buf.data(), buf.size());
    if (r < 0 && errno == EINTR) {
      continue;
    }
    if (r < 0) {
      err = sys_error(errno);
      break;
    }
    if (r == 0) {
      break;
    }
    std::string_view piece(buf.data(), static_cast<std::size_t>(r));
    while (!piece.empty()) {
      ssize_t w = ::write(fd, piece.data(), piece.size());
      if (w < 0 && errno == EINTR) {
        continue;
      }
      if (w < 0) {
        err = sys_error(errno);
        break;
      }
      piece.remove_prefix(static_cast<std::size_t>(w));
    }
    if (!err.empty()) {
      break;
    }
    copied += static_cast<std::uint64_t>(r);
  }
  ::close(in);
  if (::close(fd) != 0 && err.empty()) {
    err = sys_error(errno);
  }
  if (!err.empty()) {
    return std::unexpected(err);
  }
  return copied;
}

}  // namespace

std::string json_value(const std::optional<std::string>& field) {
  if (!field) {
    return "null";
  }
  std::string_view t = cs::trim_ws(*field);
  if (t.empty()) {
    return "null";
  }
  auto kind = cs::classify(t);
  if ((kind == "integer" || kind == "float") && is_json_number(t)) {
    return std::string(t);
  }
  if (csv_service::iequals_ascii(t, "true")) {
    return "true";
  }
  if (csv_service::iequals_ascii(t, "false")) {
    return "false";
  }
  std::string out;
  append_json_string(out, *field);
  return out;
}

std::vector<std::uint64_t> selected_rows(const cs::OpenFile& file, const ExportOptions& o) {
  const std::uint64_t total = file.data_rows();
  std::vector<std::uint64_t> rows;
  if (o.rows) {
    for (auto r : *o.rows) {
      if (r < total) {
        rows.push_back(r);
      }
    }
    std::sort(rows.begin(), rows.end());
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    return rows;
  }
  const bool by_matches = o.matchesOnly && file.matches.has_value();
  const std::uint64_t n = by_matches ? file.matches->cardinality() : total;
  std::uint64_t start = o.rowStart ? std::min(*o.rowStart, n) : 0;
  std::uint64_t end = n;
  if (o.rowEnd) {
    std::uint64_t e =
        *o.rowEnd == std::numeric_limits<std::uint64_t>::max() ? *o.rowEnd : *o.rowEnd + 1;
    end = std::min(e, n);
  }
  if (start >= end) {
    return rows;
  }
  rows.reserve(end - start);
  if (by_matches) {
    for (std::uint64_t p = start; p < end; ++p) {
      std::uint64_t r = 0;
      if (file.matches->select(p, &r)) {
        rows.push_back(r);
      }
    }
  } else {
    for (std::uint64_t p = start; p < end; ++p) {
      rows.push_back(p);
    }
  }
  if (!file.edits.deleted.empty()) {
    const std::uint64_t h = file.header_offset();
    std::erase_if(rows, [&](std::uint64_t r) { return file.edits.deleted.contains(r + h); });
  }
  return rows;
}

std::expected<ExportOutcome, std::string> run(const cs::OpenFile& file, const ExportOptions& o,
                                              const std::atomic<bool>& cancel,
                                              const runtime::Channel& channel) {
  // Writing over the file being read would destroy it while it is read.
  if (same_file(o.path, file.path)) {
    return std::unexpected(
        "Could not write the export: the target is the file being exported. Choose another file "
        "name.");
  }
  if (auto plain = staged_file::refuse_non_regular(o.path); !plain) {
    return std::unexpected(plain.error());
  }
  // Saves and exports that a crash or SIGKILL stopped left their temporaries in this folder.
  const fs::path target(o.path);
  staged_file::remove_stale(target.parent_path(), target.filename().string());
  auto rows = selected_rows(file, o);
  ExportOutcome out;
  const std::uint64_t total = file.data_rows();
  if (o.format == ExportFormat::csv && file.edits.empty() && o.columns.empty() && !o.matchesOnly &&
      o.header == file.has_header && rows.size() == total) {
    // Opened as the written export below is (not copied with the source's mode), so that both
    // get the mode a new file gets in that folder.
    auto copied = copy_into(file.path, o.path);
    if (!copied) {
      return std::unexpected("Could not write the export: " + copied.error());
    }
    out.rows_written = rows.size();
    out.bytes_written = *copied;
    out.fast_path = true;
    return out;
  }
  // Non-blocking open: a FIFO nobody reads answers at once instead of holding the worker.
  auto target_fd = open_target(o.path);
  if (!target_fd) {
    return std::unexpected("Could not write the export: " + target_fd.error());
  }
  const int fd = *target_fd;
  Out w(fd);
  std::string err;
  auto finish = [&](bool cancelled) -> std::expected<ExportOutcome, std::string> {
    bool ok = w.flush(err);
    ::close(fd);
    if (!ok && !cancelled) {
      return std::unexpected("Flush failed: " + err);
    }
    out.cancelled = cancelled;
    return out;
  };
  std::vector<std::size_t> cols;
  if (o.columns.empty()) {
    for (std::size_t c = 0; c < file.columns.size(); ++c) {
      cols.push_back(c);
    }
  } else {
    for (auto c : o.columns) {
      if (c < file.columns.size()) {
        cols.push_back(static_cast<std::size_t>(c));
      }
    }
  }
  std::vector<std::string> keys;
  for (auto c : cols) {
    std::string k;
    append_json_string(k, file.columns[c].name);
    keys.push_back(std::move(k));
  }
  const std::string delim(1, file.delimiter);
  if (o.format == ExportFormat::csv && o.header) {
    std::string line;
    for (std::size_t i = 0; i < cols.size(); ++i) {
      if (i > 0) {
        line += delim;
      }
      line += cs::quote_field(file.columns[cols[i]].name, file.delimiter, file.quote);
    }
    line += '\n';
    if (!w.write(line, err)) {
      ::close(fd);
      return std::unexpected("Write failed: " + err);
    }
    out.bytes_written += line.size();
  }
  std::string line;
  for (auto row : rows) {
    if (cancel.load()) {
      return finish(true);
    }
    auto rec = cs::read_record_text(file, row);
    if (!rec) {
      ::close(fd);
      return std::unexpected(rec.error());
    }
    if (!*rec) {
      continue;
    }
    line.clear();
    if (o.format == ExportFormat::csv && o.columns.empty()) {
      line = **rec;
    } else {
      auto fields = cs::fields_of(**rec, file.delimiter, file.quote);
      if (o.format == ExportFormat::csv) {
        for (std::size_t i = 0; i < cols.size(); ++i) {
          if (i > 0) {
            line += delim;
          }
          if (cols[i] < fields.size()) {
            line += cs::quote_field(fields[cols[i]], file.delimiter, file.quote);
          }
        }
      } else {
        line += '{';
        for (std::size_t i = 0; i < cols.size(); ++i) {
          if (i > 0) {
            line += ',';
          }
          line += keys[i];
          line += ':';
          line += json_value(cols[i] < fields.size() ? std::optional<std::string>(fields[cols[i]])
                                                     : std::nullopt);
        }
        line += '}';
      }
    }
    line += '\n';
    if (!w.write(line, err)) {
      ::close(fd);
      return std::unexpected("Write failed: " + err);
    }
    out.bytes_written += line.size();
    ++out.rows_written;
    if (out.rows_written % 5000 == 0) {
      Json m = Json::object();
      m["type"] = "progress";
      m["rowsWritten"] = out.rows_written;
      m["rowsTotal"] = rows.size();
      channel.send(m);
    }
  }
  return finish(false);
}

}  // namespace nebrix::csv_export

namespace nebrix::json_io {

Result<csv_export::ExportOptions> Codec<csv_export::ExportOptions>::decode(const Json& j) {
  csv_export::ExportOptions o;
  std::string err;
  csv_json::FieldReader r(j, "ExportOptions", 8);
  auto format = [](const Json& v) { return csv_json::decode_enum<csv_export::ExportFormat>(v); };
  if (!r.shape_ok(err) || !r.read(0, "format", true, false, o.format, err, format) ||
      !r.read(1, "path", true, false, o.path, err) ||
      !r.read(2, "columns", false, true, o.columns, err) ||
      !r.read(3, "matchesOnly", false, true, o.matchesOnly, err) ||
      !r.read(4, "header", false, true, o.header, err) ||
      !r.read(5, "rowStart", false, true, o.rowStart, err) ||
      !r.read(6, "rowEnd", false, true, o.rowEnd, err) ||
      !r.read(7, "rows", false, true, o.rows, err)) {
    return std::unexpected(err);
  }
  if (holds_nul(o.path)) {
    return std::unexpected(std::string(nul_in_path));
  }
  return o;
}

}  // namespace nebrix::json_io
