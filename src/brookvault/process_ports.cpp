/*
 * Finds which processes hold listening TCP and UDP sockets, and describes the host, from /proc,
 * /etc and a few system calls. Each port query starts with a fresh scan(), which reads the
 * kernel's socket tables, indexes the sockets by inode, then walks the processes' open descriptors
 * and joins the two on that inode. The queries filter or reshape that result; get_system_info() is
 * separate and uses its own small readers. No state is kept between calls, so two calls may see
 * different sockets. Failures travel as text in std::expected up to the handlers that
 * register_commands() adds.
 */
#include "process_ports.hpp"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <system_error>
#include <unordered_map>

#include <arpa/inet.h>
#include <dirent.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <sys/utsname.h>
#include <unistd.h>

#include "args.hpp"
#include "command_table.hpp"

namespace nebrix::process_ports {

namespace {

// std::error_code hands back an owned string, where strerror may share one buffer between threads.
std::string errno_text(int err) { return std::error_code(err, std::generic_category()).message(); }

// One row of a socket table. The inode ties it to a process: a descriptor's link in /proc names
// the same number. `protocol` points at a string literal, so nothing owns it.
struct Socket {
  std::uint64_t inode = 0;
  std::string address;  // as shown: "1.2.3.4:80", "[::1]:80"
  std::uint16_t port = 0;
  const char* protocol = "TCP";
};

// Keeps the numeric port beside what callers receive, so filters need not parse it back out of the
// address text.
struct Listener {
  ListenerInfo info;
  std::uint16_t port = 0;
};

// The whole text must be hex digits that fit 32 bits: "1F90" gives 8080, while "", "1F9G" and
// "100000000" give nothing.
std::optional<std::uint32_t> hex32(std::string_view text) {
  std::uint32_t v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v, 16);
  if (ec != std::errc() || end != text.data() + text.size()) {
    return std::nullopt;
  }
  return v;
}

// "0100007F:1F90" (IPv4) or 32 hex digits and a port (IPv6). The kernel prints each 32-bit word
// of the address in host byte order, so the parsed words go back into memory as they are.
std::optional<std::pair<std::string, std::uint16_t>> parse_endpoint(std::string_view text,
                                                                    bool v6) {
  auto colon = text.find(':');
  if (colon == std::string_view::npos) {
    return std::nullopt;
  }
  auto addr = text.substr(0, colon);
  // Unlike the address, the port is printed as a plain number: "1F90" is 8080 with no byte swap.
  auto port = hex32(text.substr(colon + 1));
  // hex32 accepts up to 32 bits, so the range is checked before the casts below could drop high
  // bits.
  if (!port || *port > 0xffff) {
    return std::nullopt;
  }
  char buf[INET6_ADDRSTRLEN] = {};
  if (!v6) {
    // The length is checked first because a shorter run of digits would still parse, but as
    // another address.
    auto word = addr.size() == 8 ? hex32(addr) : std::nullopt;
    if (!word) {
      return std::nullopt;
    }
    in_addr a{};
    a.s_addr = *word;
    inet_ntop(AF_INET, &a, buf, sizeof buf);
    return std::pair{std::string(buf) + ":" + std::to_string(*port),
                     static_cast<std::uint16_t>(*port)};
  }
  if (addr.size() != 32) {
    return std::nullopt;
  }
  in6_addr a{};
  // Four words of eight digits each. For ::1 on a little-endian machine the last word reads
  // "01000000" and lands in memory as 00 00 00 01.
  for (int i = 0; i < 4; ++i) {
    auto word = hex32(addr.substr(static_cast<std::size_t>(i) * 8, 8));
    if (!word) {
      return std::nullopt;
    }
    std::memcpy(reinterpret_cast<unsigned char*>(&a) + static_cast<std::ptrdiff_t>(i) * 4, &*word,
                4);
  }
  inet_ntop(AF_INET6, &a, buf, sizeof buf);
  // The brackets keep the port's colon apart from those of the address.
  return std::pair{"[" + std::string(buf) + "]:" + std::to_string(*port),
                   static_cast<std::uint16_t>(*port)};
}

// Listening sockets of one /proc/net table. A missing IPv6 table (IPv6 off) is empty.
std::expected<void, std::string> read_table(const char* path, bool v6, bool udp,
                                            std::vector<Socket>& out) {
  std::ifstream in(path);
  if (!in) {
    // Saved at once, since building the message may itself change errno.
    int err = errno;
    if (v6 && err == ENOENT) {
      return {};
    }
    return std::unexpected(std::string("cannot read ") + path + ": " + errno_text(err));
  }
  std::string line;
  std::getline(in, line);  // column titles
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    // Columns are found by position, so the unused ones must be read too. Pairs such as
    // tx_queue:rx_queue contain no space and count as one field, which makes the inode the tenth.
    // A shorter row is skipped.
    std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
    if (!(fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >>
          timeout >> inode)) {
      continue;
    }
    if (udp) {
      // An unconnected UDP socket (state CLOSE, no peer port) is the UDP form of listening.
      auto peer = parse_endpoint(remote, v6);
      if (state != "07" || !peer || peer->second != 0) {
        continue;
      }
    } else if (state != "0A") {
      // 0A is TCP's LISTEN state; connected sockets share the table and are dropped here.
      continue;
    }
    auto endpoint = parse_endpoint(local, v6);
    std::uint64_t node = 0;
    auto [end, ec] = std::from_chars(inode.data(), inode.data() + inode.size(), node);
    // Inode 0 means no socket file is attached, so no descriptor could match the row.
    if (!endpoint || ec != std::errc() || node == 0) {
      continue;
    }
    out.push_back({node, endpoint->first, endpoint->second, udp ? "UDP" : "TCP"});
  }
  return {};
}

// Lets unique_ptr close the stream on every early `continue` and `return` in scan().
struct DirClose {
  void operator()(DIR* d) const noexcept { closedir(d); }
};
using Dir = std::unique_ptr<DIR, DirClose>;

std::optional<std::string> read_link(const std::string& path) {
  std::string buf(4096, '\0');
  // readlink writes no terminator and returns the length, so the buffer is cut to that count
  // below.
  ssize_t n = ::readlink(path.c_str(), buf.data(), buf.size());
  if (n < 0) {
    return std::nullopt;
  }
  buf.resize(static_cast<std::size_t>(n));
  return buf;
}

// Gives an empty name when the process ended before its file could be read; scan() still lists the
// entry.
std::string read_comm(const std::string& proc_dir) {
  std::ifstream in(proc_dir + "/comm");
  std::string name;
  std::getline(in, name);
  return name;
}

// Tells process directories from the other entries of /proc: "1234" passes, "self" and "12a" do
// not.
std::optional<std::uint32_t> pid_of(const char* name) {
  std::uint32_t pid = 0;
  auto len = std::strlen(name);
  auto [end, ec] = std::from_chars(name, name + len, pid);
  if (ec != std::errc() || end != name + len || pid == 0) {
    return std::nullopt;
  }
  return pid;
}

// Every listening socket matched to the processes holding it (one entry per process and socket).
// Processes we may not examine are passed over.
std::expected<std::vector<Listener>, std::string> scan() {
  // The tables are read before the processes, so a socket opened in between has no entry in the
  // index and is ignored.
  std::vector<Socket> sockets;
  const struct {
    const char* path;
    bool v6;
    bool udp;
  } tables[] = {{"/proc/net/tcp", false, false},
                {"/proc/net/tcp6", true, false},
                {"/proc/net/udp", false, true},
                {"/proc/net/udp6", true, true}};
  for (const auto& t : tables) {
    if (auto r = read_table(t.path, t.v6, t.udp, sockets); !r) {
      return std::unexpected(r.error());
    }
  }
  // Maps an inode to positions in `sockets`, which no longer grows from here on.
  std::unordered_map<std::uint64_t, std::vector<std::size_t>> by_inode;
  for (std::size_t i = 0; i < sockets.size(); ++i) {
    by_inode[sockets[i].inode].push_back(i);
  }

  Dir proc(::opendir("/proc"));
  if (!proc) {
    return std::unexpected(std::string("cannot read /proc: ") + errno_text(errno));
  }
  std::vector<Listener> out;
  // readdir is only unsafe when threads share one stream; each stream here is this call's own.
  while (dirent* entry = ::readdir(proc.get())) {  // NOLINT(concurrency-mt-unsafe)
    auto pid = pid_of(entry->d_name);
    if (!pid || by_inode.empty()) {
      continue;
    }
    std::string proc_dir = std::string("/proc/") + entry->d_name;
    Dir fds(::opendir((proc_dir + "/fd").c_str()));
    if (!fds) {
      // Also reached when the process ended after its directory was listed.
      continue;
    }
    // A set, so a socket duplicated onto several descriptors of one process counts once. Processes
    // that share a socket, as after a fork, each get their own entry.
    std::set<std::size_t> held;
    while (dirent* fd = ::readdir(fds.get())) {  // NOLINT(concurrency-mt-unsafe)
      if (fd->d_name[0] == '.') {
        continue;
      }
      auto target = read_link(proc_dir + "/fd/" + fd->d_name);
      if (!target || !target->starts_with("socket:[") || !target->ends_with("]")) {
        continue;
      }
      std::uint64_t node = 0;
      // "socket:[" is 8 characters long: in "socket:[48213]" the range runs from the 4 up to the
      // closing bracket, leaving "48213".
      const char* first = target->data() + 8;
      const char* last = target->data() + target->size() - 1;
      if (std::from_chars(first, last, node).ec != std::errc()) {
        continue;
      }
      if (auto it = by_inode.find(node); it != by_inode.end()) {
        held.insert(it->second.begin(), it->second.end());
      }
    }
    if (held.empty()) {
      continue;
    }
    // Read only for processes that hold a listening socket, which spares three lookups for the
    // rest. An unreadable exe or cwd link leaves that field empty and the entry is kept.
    std::string name = read_comm(proc_dir);
    auto exe = read_link(proc_dir + "/exe");
    auto cwd = read_link(proc_dir + "/cwd");
    for (auto i : held) {
      out.push_back(
          {{*pid, name, sockets[i].address, sockets[i].protocol, exe, cwd}, sockets[i].port});
    }
  }
  return out;
}

// Exact and case-sensitive, against either name: with the executable "/usr/sbin/nginx", "nginx"
// matches and "ngin" does not.
bool name_matches(const Listener& l, std::string_view name) {
  if (l.info.process_name == name) {
    return true;
  }
  // The kernel cuts command names to 15 bytes; the executable's file name is whole.
  if (l.info.executable_path) {
    std::string_view exe = *l.info.executable_path;
    if (auto slash = exe.rfind('/'); slash != std::string_view::npos) {
      exe.remove_prefix(slash + 1);
    }
    return exe == name;
  }
  return false;
}

std::vector<std::uint16_t> distinct_ports(const std::vector<Listener>& listeners, auto&& keep) {
  std::set<std::uint16_t> ports;
  for (const auto& l : listeners) {
    if (keep(l)) {
      ports.insert(l.port);
    }
  }
  return {ports.begin(), ports.end()};
}

std::string trim(std::string_view s) {
  auto first = s.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) {
    return {};
  }
  return std::string(s.substr(first, s.find_last_not_of(" \t\r\n") - first + 1));
}

// One value of an os-release file, unquoted.
std::string os_release_value(std::string_view raw) {
  std::string v = trim(raw);
  // Two characters at least, or a lone quote would serve as both the opening and the closing one.
  if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front()) {
    std::string out;
    for (std::size_t i = 1; i + 1 < v.size(); ++i) {
      // Backslash escapes count only inside double quotes: "a\"b" in the file becomes a"b, while
      // single-quoted text keeps its backslashes. The bound stops an escape from consuming the
      // closing quote.
      if (v.front() == '"' && v[i] == '\\' && i + 2 < v.size()) {
        ++i;
      }
      out += v[i];
    }
    return out;
  }
  return v;
}

std::map<std::string, std::string> read_os_release() {
  std::map<std::string, std::string> out;
  for (const char* path : {"/etc/os-release", "/usr/lib/os-release"}) {
    std::ifstream in(path);
    if (!in) {
      continue;
    }
    std::string line;
    while (std::getline(in, line)) {
      auto eq = line.find('=');
      if (line.empty() || line[0] == '#' || eq == std::string::npos) {
        continue;
      }
      out[trim(line.substr(0, eq))] = os_release_value(std::string_view(line).substr(eq + 1));
    }
    // The first file that opens wins; the two are not merged.
    break;
  }
  return out;
}

// The static host name, as configured (not the running one), or nothing.
std::optional<std::string> static_host_name() {
  std::ifstream in("/etc/hostname");
  std::string line;
  while (std::getline(in, line)) {
    auto name = trim(line);
    if (!name.empty() && name[0] != '#') {
      return name;
    }
  }
  return std::nullopt;
}

// "model name" returns at once, so the first processor speaks for all. Another key is only
// remembered, in case no "model name" follows; with neither, the result is empty.
std::string cpu_model() {
  std::ifstream in("/proc/cpuinfo");
  std::string line;
  std::string fallback;
  while (std::getline(in, line)) {
    auto colon = line.find(':');
    if (colon == std::string::npos) {
      continue;
    }
    auto key = trim(std::string_view(line).substr(0, colon));
    auto value = trim(std::string_view(line).substr(colon + 1));
    if (key == "model name" && !value.empty()) {
      return value;
    }
    // Some ARM and other kernels name the chip under another key.
    if (fallback.empty() && (key == "Hardware" || key == "cpu model" || key == "Model")) {
      fallback = value;
    }
  }
  return fallback;
}

std::map<std::string, std::uint64_t> read_meminfo() {
  std::map<std::string, std::uint64_t> out;
  std::ifstream in("/proc/meminfo");
  std::string key;
  std::uint64_t value = 0;
  std::string unit;
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    if (fields >> key >> value) {
      if (!key.empty() && key.back() == ':') {
        key.pop_back();
      }
      fields >> unit;
      // Sizes are stored in bytes: "MemTotal: 16384 kB" becomes MemTotal = 16777216. Values
      // without a unit are plain counts and stay as they are.
      out[key] = unit == "kB" ? value * 1024 : value;
      // Extraction at the end of a line leaves the string untouched, so without this a count with
      // no unit would inherit "kB" from the line before.
      unit.clear();
    }
  }
  return out;
}

// Loopback addresses are included, and a failed getifaddrs gives an empty list instead of an
// error.
std::vector<std::string> ip_addresses() {
  std::vector<std::string> out;
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) {
    return out;
  }
  for (ifaddrs* ifa = list; ifa; ifa = ifa->ifa_next) {
    // An interface with no address assigned is listed with a null pointer.
    if (!ifa->ifa_addr) {
      continue;
    }
    char buf[INET6_ADDRSTRLEN] = {};
    const void* addr = nullptr;
    int family = ifa->ifa_addr->sa_family;
    if (family == AF_INET) {
      addr = &reinterpret_cast<const sockaddr_in*>(ifa->ifa_addr)->sin_addr;
    } else if (family == AF_INET6) {
      addr = &reinterpret_cast<const sockaddr_in6*>(ifa->ifa_addr)->sin6_addr;
    } else {
      continue;
    }
    if (inet_ntop(family, addr, buf, sizeof buf) &&
        std::find(out.begin(), out.end(), buf) == out.end()) {
      out.emplace_back(buf);
    }
  }
  ::freeifaddrs(list);
  return out;
}

}  // namespace

std::expected<std::vector<ListenerInfo>, std::string> get_all_listeners() {
  auto found = scan();
  if (!found) {
    return std::unexpected("Failed to get listeners: " + found.error());
  }
  std::vector<ListenerInfo> out;
  out.reserve(found->size());
  for (auto& l : *found) {
    out.push_back(std::move(l.info));
  }
  return out;
}

// A process that holds no listening socket, or whose descriptors cannot be read, gives an empty
// list, not an error.
std::expected<std::vector<std::uint16_t>, std::string> get_ports_by_pid(std::uint32_t pid) {
  auto found = scan();
  if (!found) {
    return std::unexpected("Failed to get ports for PID " + std::to_string(pid) + ": " +
                           found.error());
  }
  return distinct_ports(*found, [&](const Listener& l) { return l.info.pid == pid; });
}

std::expected<std::vector<std::uint16_t>, std::string> get_ports_by_process_name(
    std::string_view name) {
  auto found = scan();
  if (!found) {
    return std::unexpected("Failed to get ports for process '" + std::string(name) +
                           "': " + found.error());
  }
  return distinct_ports(*found, [&](const Listener& l) { return name_matches(l, name); });
}

std::expected<std::vector<std::string>, std::string> get_processes_by_port(std::uint16_t port) {
  auto found = scan();
  if (!found) {
    return std::unexpected("Failed to get processes for port " + std::to_string(port) + ": " +
                           found.error());
  }
  // Keyed by pid, so a process listening on the port over both IPv4 and IPv6, or TCP and UDP,
  // appears once, and the lines come out in pid order.
  std::map<std::uint32_t, std::string> processes;
  for (const auto& l : *found) {
    if (l.port == port) {
      processes.emplace(l.info.pid, l.info.process_name);
    }
  }
  std::vector<std::string> out;
  out.reserve(processes.size());
  for (const auto& [pid, name] : processes) {
    out.push_back("PID: " + std::to_string(pid) + " - " + name);
  }
  return out;
}

std::expected<SystemInfo, std::string> get_system_info() {
  utsname uts{};
  if (::uname(&uts) != 0) {
    return std::unexpected("Failed to get system info: " + errno_text(errno));
  }
  char host[256] = {};
  // One byte less than the buffer is offered, so the last zero stays as terminator even if the
  // name is cut.
  if (::gethostname(host, sizeof host - 1) != 0) {
    return std::unexpected("Failed to get host name: " + errno_text(errno));
  }
  SystemInfo info;
  auto release = read_os_release();
  info.os_name = release.contains("NAME") ? release["NAME"] : std::string(uts.sysname);
  // operator[] yields an empty string for an absent VERSION, so the version may be empty but is
  // never an error.
  info.os_version = release.contains("VERSION_ID") ? release["VERSION_ID"] : release["VERSION"];
  info.kernel_version = uts.release;
  info.host_name = host;
  info.local_host_name = static_host_name();
  info.cpu_name = cpu_model();
  long cores = ::sysconf(_SC_NPROCESSORS_ONLN);
  info.cpu_cores = cores > 0 ? static_cast<std::uint64_t>(cores) : 0;
  auto mem = read_meminfo();
  info.total_memory = mem["MemTotal"];
  // Kernels without MemAvailable get an estimate: with 200 free, 50 in buffers and 250 cached, 500
  // counts as available.
  std::uint64_t available = mem.contains("MemAvailable")
                                ? mem["MemAvailable"]
                                : mem["MemFree"] + mem["Buffers"] + mem["Cached"];
  // The comparison keeps the unsigned subtraction from wrapping when the total is missing and so
  // reads as 0.
  info.used_memory = info.total_memory > available ? info.total_memory - available : 0;
  info.ip_addresses = ip_addresses();
  return info;
}

namespace {

template <class T>
CommandResult answer(std::expected<T, std::string> r) {
  if (!r) {
    return std::unexpected(std::move(r).error());
  }
  return reply(*r);
}

}  // namespace

void register_commands(CommandTable& table) {
  table.add("get_all_listeners", CommandKind::sync,
            [](const Call&) -> CommandResult { return answer(get_all_listeners()); });
  table.add("get_ports_by_pid", CommandKind::sync, [](const Call& call) -> CommandResult {
    NEBRIX_TRY(pid, args::required<std::uint32_t>(call, "pid"));
    return answer(get_ports_by_pid(pid));
  });
  table.add("get_ports_by_process_name", CommandKind::sync, [](const Call& call) -> CommandResult {
    // Callers must use the key "processName", which differs from the C++ parameter's name.
    NEBRIX_TRY(name, args::required<std::string>(call, "processName"));
    return answer(get_ports_by_process_name(name));
  });
  table.add("get_processes_by_port", CommandKind::sync, [](const Call& call) -> CommandResult {
    NEBRIX_TRY(port, args::required<std::uint16_t>(call, "port"));
    return answer(get_processes_by_port(port));
  });
  table.add("get_system_info", CommandKind::sync,
            [](const Call&) -> CommandResult { return answer(get_system_info()); });
}

}  // namespace nebrix::process_ports
