#include "brookvault/jsonl_export.hpp"

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "brookvault/csv_edit.hpp"
#include "brookvault/jsonl_file.hpp"
#include "brookvault/staged_file.hpp"

namespace nebrix::jsonl_export {

namespace fs = std::filesystem;
namespace js = jsonl_service;

namespace {

std::string sys_text(int err) { return std::error_code(err, std::generic_category()).message(); }

std::string_view trim(std::string_view s) {
  const char* ws = " \t\r\n\f\v";
  auto b = s.find_first_not_of(ws);
  if (b == std::string_view::npos) {
    return {};
  }
  return s.substr(b, s.find_last_not_of(ws) - b + 1);
}

// The same file as the one read, by device and inode (a link or another spelling included).
bool same_file(const fs::path& a, const fs::path& b) {
  struct stat sa{};
  struct stat sb{};
  return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
         sa.st_ino == sb.st_ino;
}

constexpr std::size_t batch_lines = 4096;

}  // namespace

std::string csv_field(std::string_view text) {
  if (text.find_first_of(",\"\n\r") == std::string_view::npos) {
    return std::string(text);
  }
  std::string out = "\"";
  for (char c : text) {
    out += c;
    if (c == '"') {
      out += '"';
    }
  }
  out += '"';
  return out;
}

std::vector<std::uint64_t> selected_lines(const js::OpenFile& file, const ExportOptions& options) {
  std::vector<std::uint64_t> out;
  const std::uint64_t n = file.index.num_lines;
  if (options.rows) {
    for (auto r : *options.rows) {
      if (r < n) {
        out.push_back(r);
      }
    }
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
  }
  const bool matched = options.matchesOnly && file.matches;
  const std::uint64_t total = matched ? file.matches->cardinality() : n;
  const std::uint64_t first = std::min(options.rowStart.value_or(0), total);
  const std::uint64_t end = options.rowEnd ? std::min(*options.rowEnd + 1, total) : total;
  for (std::uint64_t p = first; p < end; ++p) {
    std::uint64_t line = p;
    if (matched && !file.matches->select(p, &line)) {
      continue;
    }
    if (!file.edits.deleted.contains(line)) {
      out.push_back(line);
    }
  }
  return out;
}

std::expected<ExportOutcome, std::string> run(const js::OpenFile& file,
                                              const ExportOptions& options,
                                              const std::atomic<bool>& cancel,
                                              const runtime::Channel& channel) {
  const fs::path target = options.path;
  // Writing onto the file being read would destroy it mid-read.
  if (same_file(target, file.path) ||
      (!file.source.is_url() && same_file(target, file.source.location))) {
    return std::unexpected(std::string(
        "Could not write the export: that is the file being viewed. Choose another name."));
  }
  const auto lines = selected_lines(file, options);
  ExportOutcome out;
  staged_file::remove_stale(target.parent_path());
  const fs::path tmp = csv_edit::temp_path(target);
  const staged_file::Live live(tmp);
  jsonl_file::Fd fd(
      ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (fd.get() < 0) {
    return std::unexpected("Could not write the export: " + sys_text(errno));
  }
  staged_file::Live::hold(fd.get());
  auto discard = [&] {
    fd.reset();
    std::error_code ec;
    fs::remove(tmp, ec);
  };
  std::string buf;
  buf.reserve(std::size_t{1} << 20);
  int write_err = 0;
  auto write_all = [&](std::string_view s) {
    while (!s.empty()) {
      ssize_t w = ::write(fd.get(), s.data(), s.size());
      if (w < 0) {
        if (errno == EINTR) {
          continue;
        }
        write_err = errno;
        return false;
      }
      s.remove_prefix(static_cast<std::size_t>(w));
    }
    return true;
  };
  auto flush = [&]() {
    if (!write_all(buf)) {
      return false;
    }
    buf.clear();
    return true;
  };
  const bool whole_file = options.format == ExportFormat::jsonl && options.columns.empty() &&
                          !options.matchesOnly && file.edits.replaced.empty() &&
                          file.edits.deleted.empty() && lines.size() == file.index.num_lines;
  if (whole_file) {
    // The export would reproduce the file: its bytes are copied, blank and bad lines included.
    auto in = jsonl_file::open_read(file.path);
    if (!in) {
      discard();
      return std::unexpected("Could not write the export: " + in.error());
    }
    for (;;) {
      if (cancel.load(std::memory_order_relaxed)) {
        discard();
        out.cancelled = true;
        return out;
      }
      buf.resize(std::size_t{1} << 20);
      ssize_t r = ::read(in->get(), buf.data(), buf.size());
      if (r < 0 && errno == EINTR) {
        continue;
      }
      if (r < 0) {
        int e = errno;
        discard();
        return std::unexpected("Could not write the export: " + sys_text(e));
      }
      buf.resize(static_cast<std::size_t>(r));
      if (r == 0) {
        break;
      }
      if (!write_all(buf)) {
        discard();
        return std::unexpected("Could not write the export: " + sys_text(write_err));
      }
      out.bytes_written += buf.size();
    }
    buf.clear();
    out.rows_written = lines.size();
    out.fast_path = true;
  }
  std::vector<std::pair<std::string, const std::vector<std::string>*>> cols;
  if (options.columns.empty()) {
    for (const auto& c : file.columns) {
      cols.emplace_back(c.name, &c.path);
    }
  } else {
    for (auto i : options.columns) {
      if (i < file.columns.size()) {
        cols.emplace_back(file.columns[i].name, &file.columns[i].path);
      }
    }
  }
  std::vector<const std::vector<std::string>*> col_paths;
  for (const auto& c : cols) {
    col_paths.push_back(c.second);
  }
  // One read of each line answers every column.
  const js::PathLookup lookup(col_paths);
  std::vector<std::optional<std::string_view>> raws;
  const bool csv = options.format == ExportFormat::csv;
  if (csv && options.header && !whole_file) {
    std::string head;
    for (std::size_t i = 0; i < cols.size(); ++i) {
      head += (i == 0 ? "" : ",") + csv_field(cols[i].first);
    }
    buf += head + "\n";
    out.bytes_written += head.size() + 1;
  }
  for (std::size_t at = 0; !whole_file && at < lines.size(); at += batch_lines) {
    std::vector<std::uint64_t> batch(
        lines.begin() + static_cast<std::ptrdiff_t>(at),
        lines.begin() + static_cast<std::ptrdiff_t>(std::min(lines.size(), at + batch_lines)));
    // One line at a time: a batch of huge lines is never held whole.
    bool cancelled = false;
    bool write_failed = false;
    auto read =
        js::each_line(js::source_of(file), batch, [&](std::size_t, std::string* text, bool) {
          if (cancelled || write_failed) {
            return;
          }
          if (cancel.load(std::memory_order_relaxed)) {
            cancelled = true;
            return;
          }
          if (!text) {
            return;
          }
          std::string_view t = trim(*text);
          if (!lookup.read(t, raws)) {
            return;
          }
          std::string row;
          if (!csv && options.columns.empty()) {
            row = t;
          } else if (!csv) {
            row = "{";
            bool first = true;
            for (std::size_t k = 0; k < cols.size(); ++k) {
              if (const auto& raw = raws[k]) {
                row += (first ? "" : ",") + Json(cols[k].first).dump() + ":" +
                       std::string(trim(*raw));
                first = false;
              }
            }
            row += "}";
          } else {
            for (std::size_t k = 0; k < cols.size(); ++k) {
              if (k > 0) {
                row += ',';
              }
              auto shown = raws[k] ? js::render_value(*raws[k]) : std::nullopt;
              if (shown) {
                row += csv_field(*shown);
              }
            }
          }
          buf += row;
          buf += '\n';
          if (buf.size() >= (std::size_t{1} << 20) && !flush()) {
            write_failed = true;
            return;
          }
          ++out.rows_written;
          out.bytes_written += row.size() + 1;
          if (out.rows_written % 5000 == 0) {
            channel.send(Json{{"type", "progress"},
                              {"rowsWritten", out.rows_written},
                              {"rowsTotal", lines.size()}});
          }
        });
    if (!read) {
      discard();
      return std::unexpected(read.error());
    }
    if (cancelled) {
      discard();
      out.cancelled = true;
      return out;
    }
    if (write_failed) {
      discard();
      return std::unexpected("Write failed: " + sys_text(write_err));
    }
  }
  if (!flush()) {
    discard();
    return std::unexpected("Flush failed: " + sys_text(write_err));
  }
  // The target appears whole or not at all, private like every file this program makes.
  if (::fsync(fd.get()) != 0) {
    int e = errno;
    discard();
    return std::unexpected("Flush failed: " + sys_text(e));
  }
  fd.reset();
  std::error_code ec;
  fs::rename(tmp, target, ec);
  if (ec) {
    fs::remove(tmp, ec);
    return std::unexpected("Could not write the export: " + ec.message());
  }
  return out;
}

}  // namespace nebrix::jsonl_export
