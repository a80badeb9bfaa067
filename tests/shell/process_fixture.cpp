/*
 * Runs a program as a child process for the shell tests, with its stdout on a pipe and its stderr
 * in a file inside a fresh temporary folder. The constructor forks and executes, read_line and
 * wait_exit poll with a deadline, and the destructor kills what still runs and deletes the folder.
 */
#include "process_fixture.hpp"

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace nebrix::testing {

std::string make_temp_dir() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "nebrix-shell-XXXXXX").string();
  if (!::mkdtemp(tmpl.data())) {
    std::abort();
  }
  return tmpl;
}

Child::Child(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env) {
  int fds[2];
  // Both ends close on exec, so no stray copy leaks into the program; the copy dup2 makes as
  // stdout doesn't carry the flag and survives.
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    std::abort();
  }
  err_path_ = make_temp_dir() + "/stderr.txt";
  std::map<std::string, std::string> all;
  for (char** e = environ; *e; ++e) {
    std::string kv = *e;
    auto eq = kv.find('=');
    all[kv.substr(0, eq)] = eq == std::string::npos ? "" : kv.substr(eq + 1);
  }
  // Applied after the inherited variables, so the caller's value wins for a repeated name.
  for (const auto& [k, v] : env) {
    all[k] = v;
  }
  std::vector<std::string> env_text;
  for (const auto& [k, v] : all) {
    env_text.push_back(k + "=" + v);
  }
  // These pointers refer into env_text, which must not grow or change from here on.
  std::vector<char*> envp;
  for (auto& s : env_text) {
    envp.push_back(s.data());
  }
  envp.push_back(nullptr);
  std::vector<std::string> args = argv;
  std::vector<char*> argp;
  for (auto& s : args) {
    argp.push_back(s.data());
  }
  argp.push_back(nullptr);
  // Taken before the fork: a parent that dies before prctl takes effect sends no death signal, and
  // the child notices by comparing ids.
  const pid_t parent = ::getpid();
  pid_ = ::fork();
  if (pid_ == 0) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent) {
      ::_exit(127);
    }
    ::dup2(fds[1], 1);
    int err = ::open(err_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(err, 2);
    ::execve(argp[0], argp.data(), envp.data());
    ::_exit(127);
  }
  ::close(fds[1]);
  out_fd_ = fds[0];
}

Child::~Child() {
  // Once reaped, the pid may belong to another process, so it is signalled only while exited_ is
  // false.
  if (pid_ > 0 && !exited_) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  if (out_fd_ >= 0) {
    ::close(out_fd_);
  }
  std::error_code ec;
  std::filesystem::remove_all(std::filesystem::path(err_path_).parent_path(), ec);
}

std::optional<std::string> Child::read_line(int timeout_ms) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    // One read may bring several lines. After "a\nb\n" this call returns "a", and the next returns
    // "b" from the buffer without polling.
    if (auto nl = buf_.find('\n'); nl != std::string::npos) {
      std::string line = buf_.substr(0, nl);
      buf_.erase(0, nl + 1);
      return line;
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                    deadline - std::chrono::steady_clock::now())
                    .count();
    if (left <= 0) {
      return std::nullopt;
    }
    pollfd p{out_fd_, POLLIN, 0};
    // A timeout or an interrupted poll goes back to the deadline check.
    if (::poll(&p, 1, static_cast<int>(left)) <= 0) {
      continue;
    }
    char chunk[4096];
    ssize_t n = ::read(out_fd_, chunk, sizeof chunk);
    if (n <= 0) {
      return std::nullopt;
    }
    buf_.append(chunk, static_cast<std::size_t>(n));
  }
}

int Child::wait_exit(int timeout_ms) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (std::chrono::steady_clock::now() < deadline) {
    int status = 0;
    pid_t r = ::waitpid(pid_, &status, WNOHANG);
    if (r == pid_) {
      exited_ = true;
      // Death by signal follows the shell convention: SIGKILL, number 9, gives 137. A timeout
      // gives -1.
      return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return -1;
}

std::string Child::stderr_text() const {
  std::ifstream in(err_path_);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

}  // namespace nebrix::testing
