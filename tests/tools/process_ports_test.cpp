/*
 * Opens real sockets in the test process and checks that the commands from the table find them by
 * process id, process name and port. The kernel picks the ports, so each test reads back the one
 * it got and searches the machine-wide listing for its own entry, as other processes may be
 * listening too. Expected names and paths are read from /proc, which ties these tests to Linux.
 * The remaining tests check the system description and whether each command is registered as sync
 * or async.
 */
#include "brookvault/process_ports.hpp"

#include <algorithm>
#include <fstream>
#include <optional>
#include <string>

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "command_call.hpp"

namespace nebrix {
namespace {

using testing::err;
using testing::ok;

// A socket bound to loopback on a free port, closed at the end of the test.
class LoopbackSocket {
 public:
  // A constructor cannot report failure by a return value, so any failed step leaves fd_ at -1 and
  // port_ at 0. Callers test ok() before using the port.
  LoopbackSocket(int family, int type) {
    fd_ = ::socket(family, type, 0);
    if (fd_ < 0) {
      return;
    }
    // Large enough for either family and zeroed, so the port stays 0 and bind picks a free one.
    sockaddr_storage addr{};
    socklen_t len = 0;
    if (family == AF_INET) {
      auto* a = reinterpret_cast<sockaddr_in*>(&addr);
      a->sin_family = AF_INET;
      a->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      len = sizeof(sockaddr_in);
    } else {
      auto* a = reinterpret_cast<sockaddr_in6*>(&addr);
      a->sin6_family = AF_INET6;
      a->sin6_addr = in6addr_loopback;
      len = sizeof(sockaddr_in6);
    }
    // The order matters: bind chooses the port, listen applies to stream sockets only, and
    // getsockname then overwrites addr with the address really in use.
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&addr), len) != 0 ||
        (type == SOCK_STREAM && ::listen(fd_, 4) != 0) ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
      ::close(fd_);
      // Marks the socket as failed and keeps the destructor from closing the same descriptor
      // number again.
      fd_ = -1;
      return;
    }
    // The port is stored in network byte order; the bytes 0x1F 0x90, for example, become 8080.
    port_ = ntohs(family == AF_INET ? reinterpret_cast<sockaddr_in*>(&addr)->sin_port
                                    : reinterpret_cast<sockaddr_in6*>(&addr)->sin6_port);
  }
  ~LoopbackSocket() {
    if (fd_ >= 0) {
      ::close(fd_);
    }
  }
  // A copy would close the same descriptor twice.
  LoopbackSocket(const LoopbackSocket&) = delete;
  LoopbackSocket& operator=(const LoopbackSocket&) = delete;
  bool ok() const { return fd_ >= 0; }
  int fd() const { return fd_; }
  std::uint16_t port() const { return port_; }

 private:
  int fd_ = -1;
  std::uint16_t port_ = 0;
};

// The kernel keeps at most 15 characters of the name, so a program called process_ports_test reads
// as "process_ports_t". getline drops the trailing newline.
std::string own_name() {
  std::ifstream in("/proc/self/comm");
  std::string name;
  std::getline(in, name);
  return name;
}

// Returns a copy of the first entry that matches the address text, the protocol and this process's
// id, or nullopt if there is none.
std::optional<Json> listener(const Json& all, const std::string& socket, const char* protocol) {
  for (const auto& l : all) {
    if (l["socket"] == socket && l["protocol"] == protocol &&
        l["pid"] == static_cast<std::uint32_t>(::getpid())) {
      return l;
    }
  }
  return std::nullopt;
}

bool has_port(const Json& ports, std::uint16_t port) {
  return std::find(ports.begin(), ports.end(), Json(port)) != ports.end();
}

TEST(ProcessPorts, OwnTcpListenerIsFoundByEveryQuery) {
  LoopbackSocket server(AF_INET, SOCK_STREAM);
  ASSERT_TRUE(server.ok());
  const auto pid = static_cast<std::uint32_t>(::getpid());
  const std::string socket = "127.0.0.1:" + std::to_string(server.port());

  Json all = ok("get_all_listeners", Json::object());
  auto mine = listener(all, socket, "TCP");
  ASSERT_TRUE(mine.has_value()) << all.dump();
  std::vector<std::string> keys;
  for (const auto& [k, v] : mine->items()) {
    keys.push_back(k);
  }
  // Items come out in the order the object holds them, so this fixes the order of the keys as well
  // as their names.
  EXPECT_EQ(keys, (std::vector<std::string>{"pid", "process_name", "socket", "protocol",
                                            "executable_path", "working_directory"}));
  EXPECT_EQ((*mine)["process_name"], own_name());
  EXPECT_EQ((*mine)["executable_path"], std::filesystem::read_symlink("/proc/self/exe").string());
  EXPECT_EQ((*mine)["working_directory"], std::filesystem::current_path().string());

  EXPECT_TRUE(has_port(ok("get_ports_by_pid", {{"pid", pid}}), server.port()));
  EXPECT_TRUE(
      has_port(ok("get_ports_by_process_name", {{"processName", own_name()}}), server.port()));
  Json processes = ok("get_processes_by_port", {{"port", server.port()}});
  // Comparing the whole array also rules out a duplicate entry for this process.
  EXPECT_EQ(processes, Json::array({"PID: " + std::to_string(pid) + " - " + own_name()}));
}

TEST(ProcessPorts, ConnectedSocketsAreNotListenersButUnboundUdpAndIpv6Are) {
  LoopbackSocket server(AF_INET, SOCK_STREAM);
  LoopbackSocket udp(AF_INET, SOCK_DGRAM);
  ASSERT_TRUE(server.ok() && udp.ok());
  int client = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  to.sin_port = htons(server.port());
  // The kernel completes the handshake for a listening socket by itself, so connect returns before
  // accept is called.
  ASSERT_EQ(::connect(client, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
  // Receives the local port that connect chose for the client. This process owns that socket too,
  // yet its port must not be listed.
  sockaddr_in local{};
  socklen_t len = sizeof local;
  ::getsockname(client, reinterpret_cast<sockaddr*>(&local), &len);
  int accepted = ::accept(server.fd(), nullptr, nullptr);

  Json ports = ok("get_ports_by_pid", {{"pid", ::getpid()}});
  EXPECT_TRUE(has_port(ports, server.port()));
  EXPECT_TRUE(has_port(ports, udp.port()));
  EXPECT_FALSE(has_port(ports, ntohs(local.sin_port))) << ports.dump();
  // The accepted connection shares the listener's port but is not listed a second time.
  EXPECT_EQ(std::count(ports.begin(), ports.end(), Json(server.port())), 1);
  Json all = ok("get_all_listeners", Json::object());
  EXPECT_TRUE(listener(all, "127.0.0.1:" + std::to_string(udp.port()), "UDP").has_value());

  LoopbackSocket v6(AF_INET6, SOCK_STREAM);
  // A machine without IPv6 loopback skips this part instead of failing.
  if (v6.ok()) {
    all = ok("get_all_listeners", Json::object());
    EXPECT_TRUE(listener(all, "[::1]:" + std::to_string(v6.port()), "TCP").has_value())
        << all.dump();
  }
  ::close(accepted);
  ::close(client);
}

TEST(ProcessPorts, UnknownOwnersAnswerEmptyListsAndBadArgumentsAreRefused) {
  EXPECT_EQ(ok("get_ports_by_process_name", {{"processName", "no-such-process-name"}}),
            Json::array());
  // This is the largest 32-bit value, far above any process id Linux hands out, so it is a valid
  // argument with no owner.
  EXPECT_EQ(ok("get_ports_by_pid", {{"pid", 4294967295u}}), Json::array());
  // Ports end at 65535, so 70000 is refused as an argument instead of answering an empty list.
  EXPECT_EQ(err("get_processes_by_port", {{"port", 70000}}),
            "invalid args `port` for command `get_processes_by_port`: invalid value: integer "
            "`70000`, expected u16");
  EXPECT_EQ(err("get_ports_by_pid", Json::object()),
            "invalid args `pid` for command `get_ports_by_pid`: command get_ports_by_pid missing "
            "required key pid");
}

TEST(ProcessPorts, SystemInfoDescribesThisMachine) {
  Json info = ok("get_system_info", Json::object());
  std::vector<std::string> keys;
  for (const auto& [k, v] : info.items()) {
    keys.push_back(k);
  }
  EXPECT_EQ(keys, (std::vector<std::string>{"os_name", "os_version", "kernel_version", "host_name",
                                            "local_host_name", "cpu_name", "cpu_cores",
                                            "total_memory", "used_memory", "ip_addresses"}));
  // Zero-filled and passed one byte short, so the name stays terminated even if gethostname cuts
  // it.
  char host[256] = {};
  ::gethostname(host, sizeof host - 1);
  EXPECT_EQ(info["host_name"], host);
  EXPECT_FALSE(info["os_name"].get<std::string>().empty());
  EXPECT_FALSE(info["kernel_version"].get<std::string>().empty());
  EXPECT_GE(info["cpu_cores"].get<std::uint64_t>(), 1u);
  // The bound is 67108864 bytes. It also catches a wrong unit: 8 GiB given in KiB would be 8388608
  // and fail.
  EXPECT_GT(info["total_memory"].get<std::uint64_t>(), 64u << 20);
  EXPECT_LE(info["used_memory"].get<std::uint64_t>(), info["total_memory"].get<std::uint64_t>());
  // The key must be present, but its value may be null.
  EXPECT_TRUE(info["local_host_name"].is_null() || info["local_host_name"].is_string());
  const auto& ips = info["ip_addresses"];
  EXPECT_NE(std::find(ips.begin(), ips.end(), Json("127.0.0.1")), ips.end()) << ips.dump();
}

TEST(ProcessPorts, TheSystemCommandsRunInline) {
  // Only the registered kind is read; no handler runs.
  for (const char* name : {"get_all_listeners", "get_ports_by_pid", "get_ports_by_process_name",
                           "get_processes_by_port", "get_system_info", "decode_p12_keystore"}) {
    SCOPED_TRACE(name);
    const Command* c = testing::table().find(name);
    // find answers null for an unknown name, so this must stop the test before c is dereferenced.
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->kind, CommandKind::sync);
  }
  for (const char* name :
       {"save_file_to_disk", "create_directory", "check_file_exists", "get_file_info",
        "table_export_formats", "table_export_file_name", "table_export_save"}) {
    SCOPED_TRACE(name);
    const Command* c = testing::table().find(name);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->kind, CommandKind::async);
  }
}

}  // namespace
}  // namespace nebrix
