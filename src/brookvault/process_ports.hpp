#pragma once
// Listening sockets and their processes, and facts about this machine, read from /proc and the
// C library. Each call does one bounded scan, so the commands run inline.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "json_io.hpp"

namespace nebrix {
class CommandTable;
}

namespace nebrix::process_ports {

// One listening socket and the process holding it. TCP sockets in LISTEN and UDP sockets bound
// without a peer count as listening.
struct ListenerInfo {
  std::uint32_t pid = 0;
  std::string process_name;
  std::string socket;    // "127.0.0.1:8080", "[::1]:8080"
  std::string protocol;  // "TCP" or "UDP"
  std::optional<std::string> executable_path;
  std::optional<std::string> working_directory;
  static constexpr std::string_view json_name = "ListenerInfo";
  static constexpr auto json_fields =
      std::make_tuple(json_io::field("pid", &ListenerInfo::pid),
                      json_io::field("process_name", &ListenerInfo::process_name),
                      json_io::field("socket", &ListenerInfo::socket),
                      json_io::field("protocol", &ListenerInfo::protocol),
                      json_io::field("executable_path", &ListenerInfo::executable_path),
                      json_io::field("working_directory", &ListenerInfo::working_directory));
};

struct SystemInfo {
  std::string os_name;
  std::string os_version;
  std::string kernel_version;
  std::string host_name;
  std::optional<std::string> local_host_name;
  std::string cpu_name;
  std::uint64_t cpu_cores = 0;
  std::uint64_t total_memory = 0;  // bytes
  std::uint64_t used_memory = 0;   // bytes: total less what is available
  std::vector<std::string> ip_addresses;
  static constexpr std::string_view json_name = "SystemInfo";
  static constexpr auto json_fields =
      std::make_tuple(json_io::field("os_name", &SystemInfo::os_name),
                      json_io::field("os_version", &SystemInfo::os_version),
                      json_io::field("kernel_version", &SystemInfo::kernel_version),
                      json_io::field("host_name", &SystemInfo::host_name),
                      json_io::field("local_host_name", &SystemInfo::local_host_name),
                      json_io::field("cpu_name", &SystemInfo::cpu_name),
                      json_io::field("cpu_cores", &SystemInfo::cpu_cores),
                      json_io::field("total_memory", &SystemInfo::total_memory),
                      json_io::field("used_memory", &SystemInfo::used_memory),
                      json_io::field("ip_addresses", &SystemInfo::ip_addresses));
};

// Every listening socket whose owner we may see. Errors: "Failed to get listeners: <cause>".
std::expected<std::vector<ListenerInfo>, std::string> get_all_listeners();
// Distinct ports, in no particular order.
std::expected<std::vector<std::uint16_t>, std::string> get_ports_by_pid(std::uint32_t pid);
std::expected<std::vector<std::uint16_t>, std::string> get_ports_by_process_name(
    std::string_view name);
// "PID: <pid> - <name>" per process listening on `port`.
std::expected<std::vector<std::string>, std::string> get_processes_by_port(std::uint16_t port);

std::expected<SystemInfo, std::string> get_system_info();

// The five commands above, all sync.
void register_commands(CommandTable& table);

}  // namespace nebrix::process_ports
