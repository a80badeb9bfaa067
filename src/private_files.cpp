#include "private_files.hpp"

#include <cerrno>
#include <cstdlib>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "app_config.hpp"

namespace nebrix::private_files {

namespace fs = std::filesystem;

namespace {

std::string reason(int err) {
  // O_NOFOLLOW answers ELOOP for a link at the last component.
  return err == ELOOP ? std::string("a symbolic link stands at that name")
                      : std::error_code(err, std::generic_category()).message();
}

std::expected<void, std::string> owner_only(int fd, mode_t want) {
  struct stat st{};
  if (::fstat(fd, &st) != 0) {
    return std::unexpected(reason(errno));
  }
  if (st.st_uid != ::geteuid()) {
    return std::unexpected(std::string("owned by another user"));
  }
  if ((st.st_mode & 0777) != want && ::fchmod(fd, want) != 0) {
    return std::unexpected(reason(errno));
  }
  return {};
}

}  // namespace

std::expected<fs::path, std::string> app_dir(const char* var, std::string_view fallback) {
  // The environment is settled at start-up, before any command runs.
  if (const char* v = std::getenv(var); v && *v == '/') {  // NOLINT(concurrency-mt-unsafe)
    return fs::path(v) / app_config::identifier;
  }
  const char* home = std::getenv("HOME");  // NOLINT(concurrency-mt-unsafe)
  if (!home || !*home) {
    return std::unexpected(std::string("could not find the home folder (HOME is not set)"));
  }
  return fs::path(home) / fallback / app_config::identifier;
}

std::expected<fs::path, std::string> cache_dir() { return app_dir("XDG_CACHE_HOME", ".cache"); }

std::expected<void, std::string> ensure_dir(const fs::path& dir) {
  std::error_code ec;
  if (dir.has_parent_path()) {
    fs::create_directories(dir.parent_path(), ec);
    if (ec) {
      return std::unexpected(ec.message());
    }
  }
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
    return std::unexpected(reason(errno));
  }
  // A link is followed (a user may keep the folder elsewhere), but its folder must be ours.
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    return std::unexpected(reason(errno));
  }
  auto made = owner_only(fd, 0700);
  ::close(fd);
  return made;
}

std::expected<int, std::string> create(const fs::path& path) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    return std::unexpected(reason(errno));
  }
  return fd;
}

std::expected<void, std::string> tighten(const fs::path& path) {
  // O_NONBLOCK: a FIFO planted at the name must not hang the open.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) {
      return {};
    }
    return std::unexpected(reason(errno));
  }
  struct stat st{};
  std::expected<void, std::string> made;
  if (::fstat(fd, &st) != 0) {
    made = std::unexpected(reason(errno));
  } else if (!S_ISREG(st.st_mode)) {
    made = std::unexpected(std::string("not a regular file"));
  } else {
    made = owner_only(fd, 0600);
  }
  ::close(fd);
  return made;
}

std::expected<void, std::string> prepare(const fs::path& path) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd >= 0) {
    ::close(fd);
    return {};
  }
  if (errno != EEXIST) {
    return std::unexpected(reason(errno));
  }
  return tighten(path);
}

}  // namespace nebrix::private_files
