#include "folder_file_helper.hpp"

#include <cerrno>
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

// Writes the bytes through the door every writer of a user's file takes (staged_file): a link
// is followed to the file it names, what is no regular file or may not be written is refused
// with the door's sentence, a replaced file keeps its access, a new one gets what a file created
// there gets, and a failed write leaves the old file whole. The error is the whole message.
std::expected<void, std::string> write_user_file(const std::string& path,
                                                 std::span<const std::uint8_t> data) {
  const std::string lead = "Failed to write file '" + path + "': ";
  auto staged = staged_file::StagedFile::for_export(path, "Could not save the file: ", lead);
  if (!staged) {
    return std::unexpected(staged.error());
  }
  if (auto wrote = write_all(staged->fd(), data); !wrote) {
    return std::unexpected(lead + errno_text(wrote.error()));
  }
  if (auto synced = staged->sync(); !synced) {
    return std::unexpected(lead + synced.error());
  }
  if (auto put = staged->commit_created(path); !put) {
    return std::unexpected(lead + put.error());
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
  if (auto wrote = write_user_file(resolved, data); !wrote) {
    print_line(wrote.error());
    return std::unexpected(wrote.error());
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
