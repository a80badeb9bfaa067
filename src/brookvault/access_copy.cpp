#include "brookvault/access_copy.hpp"

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <optional>
#include <system_error>
#include <vector>

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace nebrix::access_copy {

namespace {

std::string sys_text(int err) { return std::error_code(err, std::generic_category()).message(); }

// The creation mask, read without setting it: umask(2) can only swap it, and a swap would hand
// files other threads create meanwhile a mask of its own. Unreadable, it counts as private.
mode_t creation_mask() {
  constexpr mode_t fallback = 077;
  std::FILE* f = std::fopen("/proc/self/status", "re");
  if (f == nullptr) {
    return fallback;
  }
  mode_t mask = fallback;
  char line[256];
  constexpr std::string_view key = "Umask:";
  while (std::fgets(line, sizeof line, f) != nullptr) {
    std::string_view text(line);
    if (!text.starts_with(key)) {
      continue;
    }
    text.remove_prefix(key.size());
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) {
      text.remove_prefix(1);
    }
    unsigned value = 0;
    if (auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, 8);
        ec == std::errc() && end != text.data()) {
      mask = static_cast<mode_t>(value & 0777);
    }
    break;
  }
  std::fclose(f);
  return mask;
}

// Gives `fd` the owner and group of the file `target` describes, as far as the process may: only
// a privileged one may give a file away, and only to a group it belongs to otherwise. Before the
// mode is set, since a change of owner may clear setuid and setgid bits.
std::expected<void, std::string> take_owner(int fd, const struct stat& target) {
  struct stat own{};
  if (::fstat(fd, &own) != 0) {
    return std::unexpected(sys_text(errno));
  }
  if (own.st_uid == target.st_uid && own.st_gid == target.st_gid) {
    return {};
  }
  if (::fchown(fd, target.st_uid, target.st_gid) == 0) {
    return {};
  }
  if (errno != EPERM) {
    return std::unexpected(sys_text(errno));
  }
  if (own.st_gid != target.st_gid && ::fchown(fd, static_cast<uid_t>(-1), target.st_gid) != 0 &&
      errno != EPERM) {
    return std::unexpected(sys_text(errno));
  }
  return {};
}

constexpr const char* acl_name = "system.posix_acl_access";
constexpr const char* default_acl_name = "system.posix_acl_default";

bool unsupported(int err) { return err == ENOTSUP || err == EOPNOTSUPP; }

// Reads what `call` answers when handed a buffer, sized first by a call without one (the kernel
// bounds both: 64 KiB a list, 64 KiB a value); the errno on failure.
template <class Call>
std::expected<std::string, int> read_sized(Call&& call) {
  for (int attempt = 0; attempt < 4; ++attempt) {
    const ssize_t size = call(nullptr, 0);
    if (size < 0) {
      return std::unexpected(errno);
    }
    std::string buf(static_cast<std::size_t>(size), '\0');
    if (size == 0) {
      return buf;
    }
    const ssize_t n = call(buf.data(), buf.size());
    if (n >= 0) {
      buf.resize(static_cast<std::size_t>(n));
      return buf;
    }
    if (errno != ERANGE) {  // ERANGE: it grew between the two calls
      return std::unexpected(errno);
    }
  }
  return std::unexpected(ERANGE);
}

// The extended attributes of the file open at one descriptor, read through it. The f*xattr calls
// refuse an O_PATH descriptor on some kernels; its /proc/self/fd entry names the same open file.
class AttrSource {
 public:
  explicit AttrSource(int fd) : fd_(fd), proc_("/proc/self/fd/" + std::to_string(fd)) {}
  std::expected<std::string, int> names() const {
    return read_sized([&](char* buf, std::size_t n) {
      const ssize_t r = ::flistxattr(fd_, buf, n);
      return r < 0 && errno == EBADF ? ::listxattr(proc_.c_str(), buf, n) : r;
    });
  }
  std::expected<std::string, int> value(const char* name) const {
    return read_sized([&](char* buf, std::size_t n) {
      const ssize_t r = ::fgetxattr(fd_, name, buf, n);
      return r < 0 && errno == EBADF ? ::getxattr(proc_.c_str(), name, buf, n) : r;
    });
  }

 private:
  int fd_;
  std::string proc_;
};

// Which attributes a file that replaces another takes from it. Those that decide who may read
// and write it must come along; the security and trusted classes, which only a privileged process
// may set, where they can; file capabilities are a privilege, never handed on, and the other
// system names are the file system's own (a default ACL is a folder's).
enum class Keep { must, may, never };
Keep keep_rule(std::string_view name) {
  if (name == acl_name || name.starts_with("user.")) {
    return Keep::must;
  }
  if (name == "security.capability") {
    return Keep::never;
  }
  if (name.starts_with("security.") || name.starts_with("trusted.")) {
    return Keep::may;
  }
  return Keep::never;
}

std::string not_kept(std::string_view name, int err) {
  if (name == acl_name) {
    return "the access list (ACL) of the file it replaces could not be copied: " + sys_text(err);
  }
  return fmt::format("the extended attribute {} of the file it replaces could not be copied: {}",
                     name, sys_text(err));
}

struct Attr {
  std::string name;
  std::string value;
};

// The attributes of the file open at `fd` that a file replacing it takes; none on a file system
// without them.
std::expected<std::vector<Attr>, std::string> attributes_to_keep(int fd) {
  const AttrSource source(fd);
  auto names = source.names();
  if (!names) {
    if (unsupported(names.error())) {
      return std::vector<Attr>{};
    }
    return std::unexpected("the extended attributes of the file it replaces could not be read: " +
                           sys_text(names.error()));
  }
  std::vector<Attr> out;
  std::string_view list = *names;
  while (!list.empty()) {
    const auto end = list.find('\0');
    const std::string name(list.substr(0, end));
    list.remove_prefix(end == std::string_view::npos ? list.size() : end + 1);
    const Keep rule = keep_rule(name);
    if (name.empty() || rule == Keep::never) {
      continue;
    }
    auto value = source.value(name.c_str());
    if (value) {
      out.push_back({name, std::move(*value)});
    } else if (rule == Keep::must && value.error() != ENODATA) {  // ENODATA: removed meanwhile
      return std::unexpected(not_kept(name, value.error()));
    }
  }
  return out;
}

// Gives `fd` the attributes `attrs` but the access list, before its mode: a user attribute needs
// the right to write the file, which the replaced file's bits may not give.
std::expected<void, std::string> put_attributes(int fd, const std::vector<Attr>& attrs) {
  for (const auto& a : attrs) {
    if (a.name != acl_name &&
        ::fsetxattr(fd, a.name.c_str(), a.value.data(), a.value.size(), 0) != 0 &&
        keep_rule(a.name) == Keep::must) {
      return std::unexpected(not_kept(a.name, errno));
    }
  }
  return {};
}

// The access list among `attrs`, if any.
std::optional<std::string> acl_among(const std::vector<Attr>& attrs) {
  for (const auto& a : attrs) {
    if (a.name == acl_name) {
      return a.value;
    }
  }
  return std::nullopt;
}

// Gives `fd` the access list `acl`, or none, where the folder's default put one on the new file
// and the replaced file had none. Setting a list sets the read, write and execute bits from it.
std::expected<void, std::string> put_acl(int fd, const std::optional<std::string>& acl) {
  if (acl) {
    if (::fsetxattr(fd, acl_name, acl->data(), acl->size(), 0) != 0) {
      return std::unexpected(not_kept(acl_name, errno));
    }
    return {};
  }
  if (::fremovexattr(fd, acl_name) != 0 && errno != ENODATA && !unsupported(errno)) {
    return std::unexpected(not_kept(acl_name, errno));
  }
  return {};
}

// Tags of the entries of an access list as the kernel gives it: a 4-byte version (2), then per
// entry a 2-byte tag, 2-byte permissions and a 4-byte id, little-endian.
constexpr unsigned acl_user_obj = 0x01;
constexpr unsigned acl_group_obj = 0x04;
constexpr unsigned acl_mask = 0x10;
constexpr unsigned acl_other = 0x20;
constexpr std::size_t acl_header = 4;
constexpr std::size_t acl_entry = 8;

unsigned load16(const std::string& b, std::size_t at) {
  return static_cast<unsigned char>(b[at]) |
         (static_cast<unsigned>(static_cast<unsigned char>(b[at + 1])) << 8);
}

// The access list a file created with `mode` gets from a folder's default list `def`: the owner,
// mask (the group's entry when there is no mask) and other entries cut to the mode's bits, as the
// kernel does; nothing when `def` is not a list.
std::optional<std::string> created_acl(std::string def, mode_t mode) {
  if (def.size() < acl_header || (def.size() - acl_header) % acl_entry != 0 ||
      load16(def, 0) != 2 || load16(def, 2) != 0) {
    return std::nullopt;
  }
  bool has_mask = false;
  for (std::size_t at = acl_header; at < def.size(); at += acl_entry) {
    has_mask = has_mask || load16(def, at) == acl_mask;
  }
  for (std::size_t at = acl_header; at < def.size(); at += acl_entry) {
    const unsigned tag = load16(def, at);
    unsigned allowed = 7;
    if (tag == acl_user_obj) {
      allowed = (mode >> 6) & 7;
    } else if (tag == acl_mask || (tag == acl_group_obj && !has_mask)) {
      allowed = (mode >> 3) & 7;
    } else if (tag == acl_other) {
      allowed = mode & 7;
    }
    def[at + 2] = static_cast<char>(static_cast<unsigned char>(def[at + 2]) & allowed);
  }
  return def;
}

// `acl` with its owning group's entry cut to `allowed`; unchanged when it is not a list.
std::string narrow_group_entry(std::string acl, unsigned allowed) {
  if (acl.size() < acl_header || (acl.size() - acl_header) % acl_entry != 0) {
    return acl;
  }
  for (std::size_t at = acl_header; at < acl.size(); at += acl_entry) {
    if (load16(acl, at) == acl_group_obj) {
      acl[at + 2] = static_cast<char>(static_cast<unsigned char>(acl[at + 2]) & allowed);
    }
  }
  return acl;
}

}  // namespace

std::expected<void, std::string> take_created_access(int fd, const std::filesystem::path& dir) {
  constexpr mode_t created = 0666;
  std::optional<std::string> acl;
  const int dfd = ::open(dir.empty() ? "." : dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    if (auto def = AttrSource(dfd).value(default_acl_name); def && !def->empty()) {
      acl = created_acl(std::move(*def), created);
    }
    ::close(dfd);
  }
  if (acl) {
    if (::fsetxattr(fd, acl_name, acl->data(), acl->size(), 0) != 0) {
      return std::unexpected("the folder's default access list (ACL) could not be applied: " +
                             sys_text(errno));
    }
    return {};
  }
  if (::fchmod(fd, created & ~creation_mask()) != 0) {
    return std::unexpected(sys_text(errno));
  }
  return {};
}

std::expected<void, std::string> take_access(int fd, int original, mode_t bits) {
  struct stat st{};
  if (::fstat(original, &st) != 0) {
    return std::unexpected(sys_text(errno));
  }
  auto attrs = attributes_to_keep(original);
  if (!attrs) {
    return std::unexpected(attrs.error());
  }
  // Until the list and the bits are set below, the temporary keeps the 0600 it was made with:
  // only its owner, who may change its bits anyway, can open it.
  if (auto owner = take_owner(fd, st); !owner) {
    return owner;
  }
  Holds::at(Stage::owner_taken, fd);
  struct stat own{};
  if (::fstat(fd, &own) != 0) {
    return std::unexpected(sys_text(errno));
  }
  if (auto put = put_attributes(fd, *attrs); !put) {
    return put;
  }
  Holds::at(Stage::attributes_taken, fd);
  mode_t mode = st.st_mode & bits;
  std::optional<std::string> acl = acl_among(*attrs);
  if (own.st_uid != st.st_uid || own.st_gid != st.st_gid) {
    // The privilege of a setuid or setgid program was the old owner's or group's to give.
    mode &= ~static_cast<mode_t>(S_ISUID | S_ISGID);
  }
  if (own.st_gid != st.st_gid) {
    // The group's bits now admit another group, whose members the old file treated as others
    // (or named in its list, which comes along): they get no more than others got.
    const mode_t other = mode & S_IRWXO;
    mode = (mode & ~static_cast<mode_t>(S_IRWXG)) | (mode & (other << 3));
    if (acl) {
      acl = narrow_group_entry(std::move(*acl), other);
    }
  }
  // The list before the bits: the bits alone, set first, would open the file for a moment to
  // the group the list shuts out, or to the users a folder's default named.
  if (auto put = put_acl(fd, acl); !put) {
    return put;
  }
  Holds::at(Stage::list_taken, fd);
  if (acl) {
    // The list set the read, write and execute bits; only the others come on top of them.
    struct stat now{};
    if (::fstat(fd, &now) != 0) {
      return std::unexpected(sys_text(errno));
    }
    mode = (now.st_mode & 0777) | (mode & 07000);
  }
  if (::fchmod(fd, mode) != 0) {
    return std::unexpected(sys_text(errno));
  }
  Holds::at(Stage::bits_taken, fd);
  return {};
}

std::expected<void, std::string> take_owner_and_mode(int fd, int original) {
  return take_access(fd, original, 07777);
}

}  // namespace nebrix::access_copy
