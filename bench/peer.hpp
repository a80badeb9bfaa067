#pragma once
// What the benchmarks share: running a peer process and reading its output, DuckDB (the Node
// peer) running statements in one instance with their times, and small text helpers.
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "json_io.hpp"

extern char** environ;

namespace nebrix::bench {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

inline std::string program_name() {
  std::error_code ec;
  return fs::read_symlink("/proc/self/exe", ec).filename().string();
}

[[noreturn]] inline void fail(const std::string& why) {
  std::cerr << program_name() << ": " << why << "\n";
  std::exit(1);
}

inline double ms_since(Clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

// Runs argv (no shell, so paths need no quoting) and gives its standard output.
inline std::string run_capture(const std::vector<std::string>& argv) {
  int fds[2];
  if (::pipe(fds) != 0) {
    fail("pipe failed");
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  std::vector<char*> args;
  for (const auto& a : argv) {
    args.push_back(const_cast<char*>(a.c_str()));
  }
  args.push_back(nullptr);
  pid_t pid = 0;
  int rc = ::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[1]);
  if (rc != 0) {
    ::close(fds[0]);
    fail("cannot start " + argv[0] + ": " + std::strerror(rc));
  }
  std::string out;
  char buf[65536];
  ssize_t n;
  while ((n = ::read(fds[0], buf, sizeof buf)) > 0) {
    out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    fail(argv[0] + " failed");
  }
  return out;
}

// One DuckDB instance runs the statements in order; each entry holds its ms and rows.
inline Json duckdb(const fs::path& work, const std::vector<std::string>& statements) {
  auto sql = work / "bench.sql";
  {
    std::ofstream out(sql);
    for (const auto& s : statements) {
      out << s << "\n";
    }
  }
  auto text = run_capture({"node", std::string(NEBRIX_NODE_PEERS) + "/duckdb_timed.mjs", sql});
  auto j = Json::parse(text, nullptr, false);
  if (j.is_discarded() || !j.is_array() || j.size() != statements.size()) {
    fail("DuckDB gave no usable answer");
  }
  return j;
}

inline std::string sql_text(const std::string& s) {
  std::string out = "'";
  for (char c : s) {
    out += c;
    if (c == '\'') {
      out += '\'';
    }
  }
  return out + "'";
}

inline std::uint64_t count_of(const Json& entry) {
  const auto& n = entry["rows"].at(0).at("n");
  return n.is_string() ? std::stoull(n.get<std::string>()) : n.get<std::uint64_t>();
}

}  // namespace nebrix::bench
