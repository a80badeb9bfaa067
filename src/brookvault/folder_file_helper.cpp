#include "folder_file_helper.hpp"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <vector>

#include <fcntl.h>
#include <fmt/format.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include "args.hpp"
#include "brookvault/access_copy.hpp"
#include "brookvault/staged_file.hpp"
#include "command_table.hpp"
#include "logging.hpp"

namespace nebrix::folder_file_helper {

namespace fs = std::filesystem;

namespace {

// The progress lines go to the console on purpose: they are how a save is followed from a
// terminal. One write per line keeps lines of parallel saves whole.
// A path from the page may hold line breaks: escaped, it stays on its own line.
void print_line(std::string_view line) {
  std::string out = logging::escape_controls(line);
  out += '\n';
  std::fwrite(out.data(), 1, out.size(), stdout);
  std::fflush(stdout);
}

std::string errno_text(int err) { return std::error_code(err, std::generic_category()).message(); }

std::optional<std::string> home_dir() {
  // The environment is settled at start-up, before any command runs.
  if (const char* home = std::getenv("HOME"); home && *home) {  // NOLINT(concurrency-mt-unsafe)
    return std::string(home);
  }
  std::vector<char> buf(16384);
  passwd pw{};
  passwd* found = nullptr;
  if (getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found && pw.pw_dir &&
      *pw.pw_dir) {
    return std::string(pw.pw_dir);
  }
  return std::nullopt;
}

// The folder a file path lives in, or nothing for a root or an empty path. An empty result means
// the working folder.
std::optional<fs::path> parent_of(const fs::path& p) {
  if (p.empty() || !p.has_relative_path()) {
    return std::nullopt;
  }
  std::string text = p.native();
  while (text.size() > 1 && text.back() == '/') {
    text.pop_back();
  }
  return fs::path(text).parent_path();
}

std::expected<void, int> write_all(int fd, std::span<const std::uint8_t> data) {
  std::size_t done = 0;
  while (done < data.size()) {
    ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0) {
      if (errno == EINTR) {
        continue;
      }
      return std::unexpected(errno);
    }
    done += static_cast<std::size_t>(n);
  }
  return {};
}

// Creates or truncates `path` and writes into it: the plain form, used where a swap cannot be
// made (devices, pipes, a folder we may not create files in).
std::expected<void, int> write_in_place(const std::string& path,
                                        std::span<const std::uint8_t> data) {
  // Non-blocking open: a FIFO nobody reads answers ENXIO at once instead of holding a worker
  // forever. The writes themselves block as usual.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NONBLOCK, 0666);
  if (fd < 0) {
    return std::unexpected(errno);
  }
  if (int fl = ::fcntl(fd, F_GETFL); fl >= 0) {
    (void)::fcntl(fd, F_SETFL, fl & ~O_NONBLOCK);
  }
  auto wrote = write_all(fd, data);
  int close_rc = ::close(fd);
  if (!wrote) {
    return wrote;
  }
  if (close_rc != 0) {
    return std::unexpected(errno);
  }
  return {};
}

std::string temp_name() {
  static std::atomic<std::uint64_t> counter{0};
  auto tick = std::chrono::steady_clock::now().time_since_epoch().count();
  return fmt::format(".nebrix-save-{:x}-{:x}-{:x}.tmp", static_cast<unsigned>(getpid()),
                     static_cast<std::uint64_t>(tick), counter.fetch_add(1));
}

// Writes the bytes into a temporary file beside the target and renames it over the target, so a
// reader never sees half a file and a failed write keeps the old content.
std::expected<void, int> write_replacing(const std::string& path,
                                         std::span<const std::uint8_t> data) {
  struct stat target_st{};
  bool exists = ::stat(path.c_str(), &target_st) == 0;
  // Devices and pipes are written, not replaced; a file we may not write keeps refusing us (a
  // rename would get round its permissions); hard-linked files keep sharing their content.
  if (exists && (!S_ISREG(target_st.st_mode) || ::access(path.c_str(), W_OK) != 0 ||
                 target_st.st_nlink > 1)) {
    return write_in_place(path, data);
  }
  fs::path target = path;
  struct stat link_st{};
  if (::lstat(path.c_str(), &link_st) == 0 && S_ISLNK(link_st.st_mode)) {
    if (!exists) {
      return write_in_place(path, data);  // a dangling link: creating through it is the old way
    }
    std::error_code ec;
    target = fs::canonical(path, ec);  // replace the file the link names, keep the link
    if (ec) {
      return write_in_place(path, data);
    }
  }
  fs::path dir = target.parent_path();
  int fd = -1;
  std::string tmp;
  for (int attempt = 0; attempt < 8 && fd < 0; ++attempt) {
    tmp = (dir.empty() ? fs::path(temp_name()) : dir / temp_name()).native();
    // Private until it takes the access it ends with: opened now, it could be read later.
    fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0 && errno != EEXIST) {
      break;
    }
  }
  if (fd < 0) {
    return write_in_place(path, data);
  }
  if (exists) {
    // The replaced file's owner (where we may set it), bits, access list and attributes; where
    // they cannot all come along, writing in place keeps them.
    const int original = ::open(target.c_str(), O_PATH | O_CLOEXEC);
    const bool kept = original >= 0 && staged_file::take_owner_and_mode(fd, original).has_value();
    if (original >= 0) {
      ::close(original);
    }
    if (!kept) {
      ::close(fd);
      ::unlink(tmp.c_str());
      return write_in_place(path, data);
    }
  } else if (auto created = access_copy::take_created_access(fd, dir); !created) {
    ::close(fd);
    ::unlink(tmp.c_str());
    return write_in_place(path, data);
  }
  auto wrote = write_all(fd, data);
  int err = wrote ? 0 : wrote.error();
  if (err == 0 && ::fsync(fd) != 0) {
    err = errno;
  }
  if (::close(fd) != 0 && err == 0) {
    err = errno;
  }
  if (err == 0 && ::rename(tmp.c_str(), target.c_str()) != 0) {
    err = errno;
  }
  if (err != 0) {
    ::unlink(tmp.c_str());
    return std::unexpected(err);
  }
  return {};
}

}  // namespace

std::expected<std::string, std::string> resolve_path(std::string_view path) {
  if (json_io::holds_nul(path)) {
    return std::unexpected("Invalid path: " + std::string(json_io::nul_in_path));
  }
  if (!path.starts_with("~/")) {
    return std::string(path);
  }
  auto home = home_dir();
  if (!home) {
    return std::unexpected("Could not determine home directory");
  }
  return (fs::path(*home) / fs::path(std::string(path.substr(2)))).native();
}

std::expected<std::string, std::string> save_file_to_disk(std::string_view path,
                                                          std::span<const std::uint8_t> data) {
  NEBRIX_TRY(resolved, resolve_path(path));
  print_line("Attempting to save file: " + resolved);
  print_line(fmt::format("Data length: {} bytes", data.size()));
  if (auto parent = parent_of(fs::path(resolved))) {
    print_line("Creating parent directory: " + json_io::debug_quoted(parent->native()));
    if (!parent->empty()) {
      std::error_code ec;
      fs::create_directories(*parent, ec);
      if (ec) {
        std::string message = "Failed to create parent directory: " + ec.message();
        print_line(message);
        return std::unexpected(message);
      }
    }
  }
  if (auto wrote = write_replacing(resolved, data); !wrote) {
    std::string message = "Failed to write file '" + resolved + "': " + errno_text(wrote.error());
    print_line(message);
    return std::unexpected(message);
  }
  print_line("Successfully saved file: " + resolved);
  struct stat st{};
  if (::stat(resolved.c_str(), &st) != 0) {
    std::string message = "File was written but cannot be verified: " + errno_text(errno);
    print_line(message);
    return std::unexpected(message);
  }
  print_line(fmt::format("File verified: {} bytes", static_cast<std::uint64_t>(st.st_size)));
  return resolved;
}

std::expected<std::string, std::string> create_directory(std::string_view path) {
  NEBRIX_TRY(resolved, resolve_path(path));
  print_line("Creating directory: " + resolved);
  std::error_code ec;
  fs::create_directories(fs::path(resolved), ec);
  if (!ec && !fs::is_directory(fs::path(resolved), ec) && !ec) {
    ec = std::make_error_code(std::errc::file_exists);
  }
  if (ec) {
    std::string message = "Failed to create directory '" + resolved + "': " + ec.message();
    print_line(message);
    return std::unexpected(message);
  }
  print_line("Successfully created directory: " + resolved);
  return resolved;
}

std::expected<bool, std::string> check_file_exists(std::string_view path) {
  NEBRIX_TRY(resolved, resolve_path(path));
  struct stat st{};
  return ::stat(resolved.c_str(), &st) == 0;
}

std::expected<FileFacts, std::string> get_file_info(std::string_view path) {
  NEBRIX_TRY(resolved, resolve_path(path));
  struct stat st{};
  if (::stat(resolved.c_str(), &st) != 0) {
    return FileFacts{};
  }
  FileFacts facts;
  facts.exists = true;
  facts.is_dir = S_ISDIR(st.st_mode);
  facts.is_file = S_ISREG(st.st_mode);
  facts.modified = st.st_mtim.tv_sec > 0 ? static_cast<std::uint64_t>(st.st_mtim.tv_sec) : 0;
  facts.size = static_cast<std::uint64_t>(st.st_size);
  return facts;
}

namespace {

Json facts_json(const FileFacts& f) {
  Json out = Json::object();
  out["exists"] = f.exists;
  if (f.exists) {
    out["is_dir"] = f.is_dir;
    out["is_file"] = f.is_file;
    out["modified"] = f.modified;
    out["size"] = f.size;
  }
  return out;
}

template <class T>
CommandResult answer(std::expected<T, std::string> r) {
  if (!r) {
    return std::unexpected(std::move(r).error());
  }
  return Reply{Json(std::move(*r))};
}

}  // namespace

void register_commands(CommandTable& table) {
  table.add("save_file_to_disk", CommandKind::async, [](const Call& call) -> CommandResult {
    NEBRIX_TRY(file_path, args::path(call, "filePath"));
    NEBRIX_TRY(data, args::required<std::vector<std::uint8_t>>(call, "data"));
    return answer(save_file_to_disk(file_path, data));
  });
  table.add("create_directory", CommandKind::async, [](const Call& call) -> CommandResult {
    NEBRIX_TRY(path, args::path(call, "path"));
    return answer(create_directory(path));
  });
  table.add("check_file_exists", CommandKind::async, [](const Call& call) -> CommandResult {
    NEBRIX_TRY(file_path, args::path(call, "filePath"));
    return answer(check_file_exists(file_path));
  });
  table.add("get_file_info", CommandKind::async, [](const Call& call) -> CommandResult {
    NEBRIX_TRY(file_path, args::path(call, "filePath"));
    NEBRIX_TRY(facts, get_file_info(file_path));
    return Reply{facts_json(facts)};
  });
}

}  // namespace nebrix::folder_file_helper
