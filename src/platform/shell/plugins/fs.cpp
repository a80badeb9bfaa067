// The file-system plug-in: path-based reads and writes of the page, limited to the scope of the
// permission set (and the paths the user picked in a dialog this run).
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "brookvault/staged_file.hpp"
#include "json_io.hpp"
#include "platform/shell/plugins.hpp"

namespace nebrix::shell::plugins {

namespace {

namespace fs = std::filesystem;

std::string prefix(const PluginCall& c) { return "plugin:fs|" + std::string(c.call) + ": "; }

std::expected<std::string, std::string> text_arg(const PluginCall& c, const char* key) {
  auto it = c.args.find(key);
  if (it == c.args.end() || !it->is_string()) {
    return std::unexpected(prefix(c) + "missing text argument `" + key + "`");
  }
  return it->get<std::string>();
}

// `path` with its symbolic links resolved, the last component included: weakly_canonical leaves
// a dangling link at the end as it is (its target does not exist yet), and a write through it
// would create that target wherever the link points.
fs::path resolve_links(fs::path path) {
  for (int hops = 0; hops < 40; ++hops) {
    std::error_code ec;
    fs::path resolved = fs::weakly_canonical(path, ec);
    if (ec) {
      return path.lexically_normal();
    }
    if (!fs::is_symlink(fs::symlink_status(resolved, ec))) {
      return resolved;
    }
    fs::path target = fs::read_symlink(resolved, ec);
    if (ec) {
      return resolved;
    }
    path = target.is_absolute() ? target : resolved.parent_path() / target;
  }
  return path.lexically_normal();  // a loop: opening it fails with ELOOP
}

// A path argument: `name` as given (absolute, `~` expanded, the links of its folders resolved,
// its last component kept), and `resolved`, every link resolved.
struct ScopedPath {
  fs::path name;
  fs::path resolved;
};

// Argument `key`, if the scope holds it: `resolved` for what is read, written or truncated
// (where it lands), `name` itself when `entry` (a name removed or renamed, a link itself).
std::expected<ScopedPath, std::string> scoped(const PluginCall& c, const FsScope& scope,
                                              const char* key, bool entry = false) {
  auto raw = text_arg(c, key);
  if (!raw) {
    return std::unexpected(raw.error());
  }
  std::string text = *raw;
  if (json_io::holds_nul(text)) {
    return std::unexpected(prefix(c) + std::string(json_io::nul_in_path));
  }
  if (text.starts_with("file://")) {
    text.erase(0, 7);
  }
  if (text == "~" || text.starts_with("~/")) {
    const char* home = std::getenv("HOME");  // NOLINT(concurrency-mt-unsafe)
    text = std::string(home ? home : "") + text.substr(1);
  }
  fs::path path(text);
  if (!path.is_absolute()) {
    return std::unexpected(prefix(c) + "the path must be absolute: " + *raw);
  }
  path = path.lexically_normal();
  if (!path.has_filename() && path.has_relative_path()) {
    path = path.parent_path();  // a trailing slash
  }
  ScopedPath out;
  out.name = path.has_relative_path() ? resolve_links(path.parent_path()) / path.filename() : path;
  // Resolving symlinks first keeps a link inside the scope from reaching outside it.
  out.resolved = resolve_links(path);
  if (!scope.contains(entry ? out.name : out.resolved)) {
    return std::unexpected(prefix(c) + "the path " + path.string() +
                           " is outside the file system scope of this window");
  }
  return out;
}

// The absolute, symlink-resolved path of argument `key`, if the scope holds it.
std::expected<fs::path, std::string> scoped_path(const PluginCall& c, const FsScope& scope,
                                                 const char* key) {
  auto p = scoped(c, scope, key);
  if (!p) {
    return std::unexpected(p.error());
  }
  return p->resolved;
}

std::string os_error(const PluginCall& c, const fs::path& p, const std::error_code& ec) {
  return prefix(c) + p.string() + ": " + ec.message();
}

// Bytes from `contents`/`data`: a text, or an array of numbers 0-255.
std::expected<std::string, std::string> bytes_arg(const PluginCall& c) {
  auto it = c.args.find("contents");
  if (it == c.args.end()) {
    it = c.args.find("data");
  }
  if (it == c.args.end()) {
    return std::unexpected(prefix(c) + "missing argument `contents`");
  }
  if (it->is_string()) {
    return it->get<std::string>();
  }
  if (!it->is_array()) {
    return std::unexpected(prefix(c) + "`contents` must be a text or an array of bytes");
  }
  std::string out;
  out.reserve(it->size());
  for (const auto& b : *it) {
    if (!b.is_number_unsigned() || b.get<unsigned>() > 255) {
      return std::unexpected(prefix(c) + "`contents` must be a text or an array of bytes");
    }
    out += static_cast<char>(b.get<unsigned>());
  }
  return out;
}

bool option(const PluginCall& c, const char* key) {
  auto o = c.args.find("options");
  if (o == c.args.end() || !o->is_object()) {
    return false;
  }
  auto v = o->find(key);
  return v != o->end() && v->is_boolean() && v->get<bool>();
}

std::expected<std::string, std::string> read_all(const PluginCall& c, const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) {
    return std::unexpected(os_error(c, p, std::error_code(errno, std::generic_category())));
  }
  std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) {
    return std::unexpected(prefix(c) + p.string() + ": read failed");
  }
  return data;
}

// Writes all of `data` to `fd`; answers errno or 0.
int put_all(int fd, std::string_view data) {
  std::size_t done = 0;
  while (done < data.size()) {
    const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      return n < 0 ? errno : EIO;
    }
    done += static_cast<std::size_t>(n);
  }
  return 0;
}

// Every write goes through the door every writer of a user's file takes (staged_file): the
// name's links are followed to the regular file they name, anything else is refused with the
// door's sentence, and the replaced file keeps its access. An append writes at the end of that
// file; any other write stages the whole file, so that a failed write leaves the old one whole.
std::expected<void, std::string> write_all(const PluginCall& c, const fs::path& p,
                                           const std::string& data, bool append) {
  auto fail = [&](const std::string& why) {
    return std::unexpected(prefix(c) + p.string() + ": " + why);
  };
  auto fail_errno = [&](int err) {
    return fail(std::error_code(err, std::generic_category()).message());
  };
  if (append) {
    auto fd = staged_file::open_for_append(p, prefix(c), prefix(c) + p.string() + ": ");
    if (!fd) {
      return std::unexpected(fd.error());
    }
    int err = put_all(*fd, data);
    if (err == 0 && ::fsync(*fd) != 0) {
      err = errno;
    }
    if (::close(*fd) != 0 && err == 0) {
      err = errno;
    }
    return err != 0 ? fail_errno(err) : std::expected<void, std::string>{};
  }
  auto staged = staged_file::StagedFile::for_export(p, prefix(c), prefix(c) + p.string() + ": ");
  if (!staged) {
    return std::unexpected(staged.error());
  }
  if (const int err = put_all(staged->fd(), data); err != 0) {
    return fail_errno(err);
  }
  if (auto synced = staged->sync(); !synced) {
    return fail(synced.error());
  }
  if (auto done = staged->commit_created(p); !done) {
    return fail(done.error());
  }
  return {};
}

// A copy onto `to` takes the same door as a write: `to` is replaced whole, keeping its access.
std::expected<void, std::string> copy_all(const PluginCall& c, const fs::path& from,
                                          const fs::path& to) {
  auto fail = [&](const fs::path& p, int err) {
    return std::unexpected(os_error(c, p, std::error_code(err, std::generic_category())));
  };
  const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (in < 0) {
    return fail(from, errno);
  }
  struct stat st{};
  if (::fstat(in, &st) != 0 || !S_ISREG(st.st_mode)) {
    const int err = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
    ::close(in);
    return fail(from, err);
  }
  auto staged = staged_file::StagedFile::for_export(to, prefix(c), prefix(c) + to.string() + ": ");
  if (!staged) {
    ::close(in);
    return std::unexpected(staged.error());
  }
  std::string buf(std::size_t{1} << 16, '\0');
  int read_err = 0;
  int write_err = 0;
  while (read_err == 0 && write_err == 0) {
    const ssize_t n = ::read(in, buf.data(), buf.size());
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      read_err = n < 0 ? errno : 0;
      break;
    }
    write_err = put_all(staged->fd(), std::string_view(buf.data(), static_cast<std::size_t>(n)));
  }
  ::close(in);
  if (read_err != 0) {
    return fail(from, read_err);
  }
  if (write_err != 0) {
    return fail(to, write_err);
  }
  if (auto synced = staged->sync(); !synced) {
    return std::unexpected(prefix(c) + to.string() + ": " + synced.error());
  }
  if (auto done = staged->commit_created(to); !done) {
    return std::unexpected(prefix(c) + to.string() + ": " + done.error());
  }
  return {};
}

Json file_info(const fs::path& p, bool follow, std::error_code& ec) {
  auto st = follow ? fs::status(p, ec) : fs::symlink_status(p, ec);
  if (ec) {
    return nullptr;
  }
  Json out;
  out["isFile"] = fs::is_regular_file(st);
  out["isDirectory"] = fs::is_directory(st);
  out["isSymlink"] = fs::is_symlink(st);
  std::uintmax_t size = fs::is_regular_file(st) ? fs::file_size(p, ec) : 0;
  out["size"] = ec ? 0 : size;
  ec.clear();
  auto mtime = fs::last_write_time(p, ec);
  if (!ec) {
    auto sys = std::chrono::file_clock::to_sys(mtime);
    out["mtime"] =
        std::chrono::duration_cast<std::chrono::milliseconds>(sys.time_since_epoch()).count();
  } else {
    out["mtime"] = nullptr;
    ec.clear();
  }
  out["readonly"] = (st.permissions() & fs::perms::owner_write) == fs::perms::none;
  out["mode"] = static_cast<unsigned>(st.permissions());
  return out;
}

}  // namespace

void register_fs(Registry& registry, const Environment& env) {
  auto scope = env.scope;
  auto add = [&](const char* call, auto body) {
    registry.add("fs", call, [scope, body](const PluginCall& c) -> CommandResult {
      if (!scope) {
        return std::unexpected(prefix(c) + "no file system scope");
      }
      return body(c, *scope);
    });
  };

  add("exists", [](const PluginCall& c, const FsScope& s) -> CommandResult {
    auto p = scoped_path(c, s, "path");
    if (!p) {
      return std::unexpected(p.error());
    }
    std::error_code ec;
    return Reply{Json(fs::exists(*p, ec))};
  });
  for (const char* call : {"stat", "lstat"}) {
    const bool follow = std::string_view(call) == "stat";
    add(call, [follow](const PluginCall& c, const FsScope& s) -> CommandResult {
      auto p = scoped_path(c, s, "path");
      if (!p) {
        return std::unexpected(p.error());
      }
      std::error_code ec;
      Json info = file_info(*p, follow, ec);
      if (ec) {
        return std::unexpected(os_error(c, *p, ec));
      }
      return Reply{std::move(info)};
    });
  }
  add("read_file", [](const PluginCall& c, const FsScope& s) -> CommandResult {
    auto p = scoped_path(c, s, "path");
    if (!p) {
      return std::unexpected(p.error());
    }
    auto data = read_all(c, *p);
    if (!data) {
      return std::unexpected(data.error());
    }
    return Bytes{std::vector<std::uint8_t>(data->begin(), data->end())};
  });
  add("read_text_file", [](const PluginCall& c, const FsScope& s) -> CommandResult {
    auto p = scoped_path(c, s, "path");
    if (!p) {
      return std::unexpected(p.error());
    }
    auto data = read_all(c, *p);
    if (!data) {
      return std::unexpected(data.error());
    }
    return Reply{Json(std::move(*data))};
  });
  add("read_dir", [](const PluginCall& c, const FsScope& s) -> CommandResult {
    auto p = scoped_path(c, s, "path");
    if (!p) {
      return std::unexpected(p.error());
    }
    std::error_code ec;
    Json out = Json::array();
    for (auto it = fs::directory_iterator(*p, ec); !ec && it != fs::directory_iterator();
         it.increment(ec)) {
      std::error_code e2;
      out.push_back({{"name", it->path().filename().string()},
                     {"isDirectory", it->is_directory(e2)},
                     {"isFile", it->is_regular_file(e2)},
                     {"isSymlink", it->is_symlink(e2)}});
    }
    if (ec) {
      return std::unexpected(os_error(c, *p, ec));
    }
    return Reply{std::move(out)};
  });
  for (const char* call : {"write_file", "write_text_file"}) {
    add(call, [](const PluginCall& c, const FsScope& s) -> CommandResult {
      auto p = scoped(c, s, "path");
      if (!p) {
        return std::unexpected(p.error());
      }
      auto data = bytes_arg(c);
      if (!data) {
        return std::unexpected(data.error());
      }
      // The door follows the name's links itself, and refuses one that names nothing.
      auto ok = write_all(c, p->name, *data, option(c, "append"));
      if (!ok) {
        return std::unexpected(ok.error());
      }
      return Reply{Json(nullptr)};
    });
  }
  add("copy_file", [](const PluginCall& c, const FsScope& s) -> CommandResult {
    auto from = scoped_path(c, s, "fromPath");
    auto to = from ? scoped(c, s, "toPath") : std::expected<ScopedPath, std::string>();
    if (!from || !to) {
      return std::unexpected(!from ? from.error() : to.error());
    }
    auto copied = copy_all(c, *from, to->name);
    if (!copied) {
      return std::unexpected(copied.error());
    }
    return Reply{Json(nullptr)};
  });
  add("rename", [](const PluginCall& c, const FsScope& s) -> CommandResult {
    // Names, not what they lead to: a link is renamed itself.
    auto from = scoped(c, s, "oldPath", true);
    auto to = from ? scoped(c, s, "newPath", true) : from;
    if (!to) {
      return std::unexpected(to.error());
    }
    if (auto moved = staged_file::rename_entry(from->name, to->name); !moved) {
      return std::unexpected(prefix(c) + from->name.string() + ": " + moved.error());
    }
    return Reply{Json(nullptr)};
  });
  add("remove", [](const PluginCall& c, const FsScope& s) -> CommandResult {
    // The name, not what it leads to: a link is removed itself.
    auto p = scoped(c, s, "path", true);
    if (!p) {
      return std::unexpected(p.error());
    }
    if (auto removed = staged_file::remove_entry(p->name, option(c, "recursive")); !removed) {
      return std::unexpected(prefix(c) + p->name.string() + ": " + removed.error());
    }
    return Reply{Json(nullptr)};
  });
  add("truncate", [](const PluginCall& c, const FsScope& s) -> CommandResult {
    auto p = scoped(c, s, "path");
    if (!p) {
      return std::unexpected(p.error());
    }
    std::uint64_t len = 0;
    if (auto l = c.args.find("len"); l != c.args.end() && l->is_number_unsigned()) {
      len = l->get<std::uint64_t>();
    }
    // Judged and cut through one descriptor, by the same rules as a write.
    if (auto cut = staged_file::truncate_user_file(p->name, len, prefix(c),
                                                   prefix(c) + p->name.string() + ": ");
        !cut) {
      return std::unexpected(cut.error());
    }
    return Reply{Json(nullptr)};
  });
}

}  // namespace nebrix::shell::plugins
