/*
 * Starts a child program, collects its stdout and stderr through pipes, and returns them with the
 * raw wait status. Each call of run_process first waits at the shared gate, then builds argv, envp
 * and the program path, forks, and alternates between polling the pipes and asking waitpid whether
 * the child is done. A third pipe carries the child's errno back if execve fails, so that failure
 * is reported as a start error. A non-zero exit or a death by signal still counts as a result,
 * which the caller judges with exited_ok and exit_status_text.
 */
#include "platform/kube/process.hpp"

#include <array>
#include <cerrno>
#include <cstring>
#include <map>

#include <fcntl.h>
#include <fmt/format.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;  // NOLINT(readability-identifier-naming)

namespace nebrix::kube {
namespace {

std::string os_error(int e) {
  std::error_code ec(e, std::generic_category());
  return ec.message();
}

// Owns one descriptor. Copying is deleted so that two owners cannot close the same number, and
// reset stores -1 so that the destructor does nothing after an early close.
struct Fd {
  int fd = -1;
  Fd() = default;
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { reset(); }
  void reset() {
    if (fd >= 0) {
      ::close(fd);
      fd = -1;
    }
  }
};

bool make_pipe(Fd& r, Fd& w) {
  int p[2];
  if (::pipe2(p, O_CLOEXEC) != 0) {
    return false;
  }
  r.fd = p[0];
  w.fd = p[1];
  return true;
}

// Non-blocking read of what is there; false at end of file.
bool drain(int fd, std::string& sink) {
  std::array<char, 16384> buf{};
  // Bounded, so that a child that writes without pause cannot keep us past the deadline.
  for (int round = 0; round < 64; ++round) {
    auto n = ::read(fd, buf.data(), buf.size());
    if (n > 0) {
      sink.append(buf.data(), static_cast<std::size_t>(n));
      continue;
    }
    if (n == 0) {
      return false;
    }
    // The descriptor is non-blocking, so EAGAIN means empty for now, and after EINTR the caller
    // simply tries again later. Any other error ends the stream as end of file does.
    return errno == EAGAIN || errno == EINTR;
  }
  // All 64 rounds of 16384 bytes (1 MiB) found data, so the stream still counts as open.
  return true;
}

}  // namespace

void EnvironmentGate::close() {
  std::lock_guard lock(mu_);
  open_ = false;
}

void EnvironmentGate::open() {
  {
    std::lock_guard lock(mu_);
    open_ = true;
  }
  cv_.notify_all();
}

void EnvironmentGate::wait() {
  std::unique_lock lock(mu_);
  ++waiting_;
  // The predicate lets callers straight through while the gate is open and sends spurious wake-ups
  // back to sleep.
  cv_.wait(lock, [this] { return open_; });
  --waiting_;
}

std::size_t EnvironmentGate::waiting() const {
  std::lock_guard lock(mu_);
  return waiting_;
}

EnvironmentGate& environment_gate() {
  static EnvironmentGate gate;
  return gate;
}

bool exited_ok(int wait_status) { return WIFEXITED(wait_status) && WEXITSTATUS(wait_status) == 0; }

std::string exit_status_text(int wait_status) {
  if (WIFEXITED(wait_status)) {
    return fmt::format("exit status: {}", WEXITSTATUS(wait_status));
  }
  if (WIFSIGNALED(wait_status)) {
    int sig = WTERMSIG(wait_status);
    // sigabbrev_np gives the name without its prefix, so 15 becomes "signal: 15 (SIGTERM)"; it
    // returns null for a number it does not know.
    if (const char* abbrev = ::sigabbrev_np(sig)) {
      return fmt::format("signal: {} (SIG{})", sig, abbrev);
    }
    return fmt::format("signal: {}", sig);
  }
  return fmt::format("wait status: {}", wait_status);
}

std::expected<ProcessResult, ProcessError> run_process(
    const std::string& program, const std::vector<std::string>& args,
    const std::vector<std::pair<std::string, std::string>>& env, std::chrono::milliseconds limit) {
  environment_gate().wait();
  // Everything the child needs is built before fork: only async-signal-safe calls after it.
  std::vector<std::string> argv_s;
  argv_s.push_back(program);
  argv_s.insert(argv_s.end(), args.begin(), args.end());
  // These pointers refer into argv_s, which must not change from here until execve.
  std::vector<char*> argv;
  for (auto& a : argv_s) {
    argv.push_back(a.data());
  }
  argv.push_back(nullptr);

  // Keyed by name, so a value from env replaces the inherited one instead of adding a second entry
  // for the same variable.
  std::map<std::string, std::string> env_map;
  for (char** e = environ; e && *e; ++e) {
    std::string_view kv(*e);
    auto eq = kv.find('=');
    if (eq != std::string_view::npos) {
      env_map[std::string(kv.substr(0, eq))] = std::string(kv.substr(eq + 1));
    }
  }
  for (const auto& [k, v] : env) {
    env_map[k] = v;
  }
  std::vector<std::string> env_s;
  for (const auto& [k, v] : env_map) {
    env_s.push_back(k + "=" + v);
  }
  std::vector<char*> envp;
  for (auto& e : env_s) {
    envp.push_back(e.data());
  }
  envp.push_back(nullptr);

  // Resolve on the child's PATH here, since execvpe consults the parent's.
  std::string path_to_run = program;
  if (program.find('/') == std::string::npos) {
    std::string path = env_map.count("PATH") ? env_map["PATH"] : "";
    std::size_t start = 0;
    path_to_run.clear();
    // The comparison includes the size so that a trailing colon still yields its empty entry: with
    // "/bin:" the second pass starts at 5, the length, and tries "./" plus the program.
    while (start <= path.size()) {
      auto pos = path.find(':', start);
      auto dir = path.substr(start, pos == std::string::npos ? std::string::npos : pos - start);
      std::string cand = (dir.empty() ? std::string(".") : dir) + "/" + program;
      if (::access(cand.c_str(), X_OK) == 0) {
        path_to_run = cand;
        break;
      }
      if (pos == std::string::npos) {
        break;
      }
      start = pos + 1;
    }
    if (path_to_run.empty()) {
      return std::unexpected(ProcessError{ProcessErrorKind::start, os_error(ENOENT)});
    }
  }

  Fd out_r, out_w, err_r, err_w, exec_r, exec_w;
  if (!make_pipe(out_r, out_w) || !make_pipe(err_r, err_w) || !make_pipe(exec_r, exec_w)) {
    return std::unexpected(ProcessError{ProcessErrorKind::start, os_error(errno)});
  }
  int devnull = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (devnull < 0) {
    return std::unexpected(ProcessError{ProcessErrorKind::start, os_error(errno)});
  }
  // The limit counts from here, so time spent waiting at the gate is not charged to the child.
  auto started = std::chrono::steady_clock::now();
  pid_t pid = ::fork();
  if (pid < 0) {
    // Saved first, because close may overwrite errno.
    int e = errno;
    ::close(devnull);
    return std::unexpected(ProcessError{ProcessErrorKind::start, os_error(e)});
  }
  // Parent and child both call setpgid, so the group exists whichever runs first; the kill of -pid
  // on expiry relies on it.
  if (pid == 0) {
    ::setpgid(0, 0);
    ::dup2(devnull, STDIN_FILENO);
    ::dup2(out_w.fd, STDOUT_FILENO);
    ::dup2(err_w.fd, STDERR_FILENO);
    ::execve(path_to_run.c_str(), argv.data(), envp.data());
    int e = errno;
    (void)!::write(exec_w.fd, &e, sizeof e);
    ::_exit(127);
  }
  ::setpgid(pid, pid);
  ::close(devnull);
  // The parent has to give up its write ends, or it would never see end of file; the read of
  // exec_r below would then block forever.
  out_w.reset();
  err_w.reset();
  exec_w.reset();
  int exec_errno = 0;
  // A successful execve closes the child's close-on-exec copy of exec_w and the read returns 0. A
  // whole int arrives only when execve failed.
  if (::read(exec_r.fd, &exec_errno, sizeof exec_errno) ==
      static_cast<ssize_t>(sizeof exec_errno)) {
    ::waitpid(pid, nullptr, 0);
    return std::unexpected(ProcessError{ProcessErrorKind::start, os_error(exec_errno)});
  }

  ::fcntl(out_r.fd, F_SETFL, O_NONBLOCK);
  ::fcntl(err_r.fd, F_SETFL, O_NONBLOCK);
  ProcessResult res;
  bool out_open = true;
  bool err_open = true;
  auto deadline = started + limit;
  while (true) {
    int st = 0;
    // Asked before the deadline is checked, so a child that has already finished is reported as
    // finished even if time is up.
    pid_t done = ::waitpid(pid, &st, WNOHANG);
    if (done == pid) {
      // Picks up what was written since the last poll. It does not wait for end of file, since a
      // process the child left behind may still hold the write ends.
      drain(out_r.fd, res.out);
      drain(err_r.fd, res.err);
      res.wait_status = st;
      res.elapsed = std::chrono::steady_clock::now() - started;
      return res;
    }
    auto now = std::chrono::steady_clock::now();
    if (now >= deadline) {
      ::kill(-pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
      return std::unexpected(ProcessError{ProcessErrorKind::timed_out, "timed out"});
    }
    std::array<pollfd, 2> fds{};
    nfds_t n = 0;
    if (out_open) {
      fds[n++] = {out_r.fd, POLLIN, 0};
    }
    if (err_open) {
      fds[n++] = {err_r.fd, POLLIN, 0};
    }
    // The exit itself does not wake poll, hence the cap of 20 ms between waitpid calls. Once both
    // streams are closed n is 0 and poll serves as a plain sleep.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count();
    ::poll(fds.data(), n, static_cast<int>(std::min<long long>(left, 20)));
    if (out_open) {
      out_open = drain(out_r.fd, res.out);
    }
    if (err_open) {
      err_open = drain(err_r.fd, res.err);
    }
  }
}

}  // namespace nebrix::kube
