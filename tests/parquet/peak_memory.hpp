#pragma once
// Runs a piece of work in a forked child and answers what it said and how far its resident
// memory rose above what it held when the work began (the kernel's high-water mark, reset at
// the start), so one case's allocations cannot hide in another's.
#include <cstdint>
#include <fstream>
#include <functional>
#include <string>

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

namespace nebrix::parquet_test {

struct ChildRun {
  std::string said;
  std::uint64_t peak_growth = 0;  // bytes
};

inline std::uint64_t status_number(const char* key) {
  std::ifstream in("/proc/self/status");
  std::string line;
  const std::string want = std::string(key) + ":";
  while (std::getline(in, line)) {
    if (line.rfind(want, 0) == 0) {
      return std::stoull(line.substr(want.size()));
    }
  }
  return 0;
}

// The caller must have no other thread: a forked child inherits the locks other threads hold
// (the sanitizer's allocator among them) and can hang on one for good.
inline ChildRun run_in_child(const std::function<std::string()>& work) {
  if (const auto threads = status_number("Threads"); threads != 1) {
    ADD_FAILURE() << "run_in_child needs a process of one thread, not " << threads;
    return {};
  }
  int fds[2];
  if (::pipe(fds) != 0) {
    ADD_FAILURE() << "pipe failed";
    return {};
  }
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    {
      std::ofstream("/proc/self/clear_refs") << "5";
    }  // the high-water mark starts from now
    const std::uint64_t base = status_number("VmHWM");
    const std::string said = work();
    const std::uint64_t peak = status_number("VmHWM");
    const std::string out = std::to_string((peak > base ? peak - base : 0) * 1024) + "\n" + said;
    std::size_t at = 0;
    while (at < out.size()) {
      const auto n = ::write(fds[1], out.data() + at, out.size() - at);
      if (n <= 0) {
        break;
      }
      at += static_cast<std::size_t>(n);
    }
    ::_exit(0);
  }
  ::close(fds[1]);
  std::string got;
  char buf[4096];
  for (;;) {
    const auto n = ::read(fds[0], buf, sizeof buf);
    if (n <= 0) {
      break;
    }
    got.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the child ended with " << status;
  const auto nl = got.find('\n');
  if (nl == std::string::npos) {
    ADD_FAILURE() << "the child said nothing";
    return {};
  }
  return {got.substr(nl + 1), std::stoull(got.substr(0, nl))};
}

}  // namespace nebrix::parquet_test
