#include "brookvault/k8s_client.hpp"

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <expected>
#include <map>
#include <optional>

#include <fcntl.h>
#include <fmt/format.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "logging.hpp"

extern char** environ;  // NOLINT(readability-identifier-naming)

namespace nebrix::k8s_client {
namespace {

// A login shell normally answers within a second; a stuck profile script must not stall start-up.
constexpr std::chrono::milliseconds login_shell_limit{5000};

constexpr std::array<const char*, 20> import_names = {
    "PATH",
    "AWS_PROFILE",
    "AWS_DEFAULT_PROFILE",
    "AWS_REGION",
    "AWS_DEFAULT_REGION",
    "AWS_CONFIG_FILE",
    "AWS_SHARED_CREDENTIALS_FILE",
    "AWS_SDK_LOAD_CONFIG",
    "AWS_CA_BUNDLE",
    "AWS_STS_REGIONAL_ENDPOINTS",
    "AWS_EC2_METADATA_DISABLED",
    "KUBECONFIG",
    "HTTP_PROXY",
    "HTTPS_PROXY",
    "NO_PROXY",
    "http_proxy",
    "https_proxy",
    "no_proxy",
    "SSL_CERT_FILE",
    "SSL_CERT_DIR",
};

std::optional<std::string> get_env(const char* name) {
  const char* v = std::getenv(name);  // NOLINT(concurrency-mt-unsafe): start-up thread only
  if (!v) {
    return std::nullopt;
  }
  return std::string(v);
}

void set_env(const char* name, const std::string& value) {
  ::setenv(name, value.c_str(), 1);  // NOLINT(concurrency-mt-unsafe): start-up thread only
}

std::vector<std::string> split_path(const std::optional<std::string>& path) {
  std::vector<std::string> out;
  if (!path) {
    return out;
  }
  std::size_t start = 0;
  while (true) {
    auto pos = path->find(':', start);
    out.push_back(path->substr(start, pos == std::string::npos ? std::string::npos : pos - start));
    if (pos == std::string::npos) {
      break;
    }
    start = pos + 1;
  }
  return out;
}

std::optional<std::string> join_path(const std::vector<std::string>& dirs) {
  std::string out;
  for (std::size_t i = 0; i < dirs.size(); ++i) {
    if (dirs[i].find(':') != std::string::npos) {
      return std::nullopt;
    }
    if (i > 0) {
      out += ':';
    }
    out += dirs[i];
  }
  return out;
}

bool contains_dir(const std::vector<std::string>& dirs, std::string_view dir) {
  for (const auto& d : dirs) {
    if (same_path_entry(d, dir)) {
      return true;
    }
  }
  return false;
}

// Replaces invalid UTF-8 sequences with U+FFFD.
std::string lossy_utf8(std::string_view in) {
  std::string out;
  out.reserve(in.size());
  std::size_t i = 0;
  while (i < in.size()) {
    auto c = static_cast<unsigned char>(in[i]);
    std::size_t len = 0;
    std::uint32_t min = 0;
    if (c < 0x80) {
      out += static_cast<char>(c);
      ++i;
      continue;
    }
    if ((c & 0xE0) == 0xC0) {
      len = 2;
      min = 0x80;
    } else if ((c & 0xF0) == 0xE0) {
      len = 3;
      min = 0x800;
    } else if ((c & 0xF8) == 0xF0) {
      len = 4;
      min = 0x10000;
    }
    bool ok = len > 0 && i + len <= in.size();
    std::uint32_t cp = len > 0 ? (c & (0x7F >> len)) : 0;
    std::size_t valid = 1;
    for (std::size_t k = 1; ok && k < len; ++k) {
      auto cc = static_cast<unsigned char>(in[i + k]);
      if ((cc & 0xC0) != 0x80) {
        ok = false;
        break;
      }
      cp = (cp << 6) | (cc & 0x3F);
      valid = k + 1;
    }
    if (ok && (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))) {
      ok = false;
      valid = 1;
    }
    if (ok) {
      out.append(in.substr(i, len));
      i += len;
    } else {
      out += "\xEF\xBF\xBD";
      i += std::max<std::size_t>(1, valid);
    }
  }
  return out;
}

struct ShellRun {
  std::string stdout_bytes;
  int wait_status = 0;
};

void close_fd(int& fd) {
  if (fd >= 0) {
    ::close(fd);
    fd = -1;
  }
}

// Reads what is available without blocking; false once the pipe reached end of file.
bool drain(int fd, std::string* sink) {
  std::array<char, 8192> buf{};
  while (true) {
    auto n = ::read(fd, buf.data(), buf.size());
    if (n > 0) {
      if (sink) {
        sink->append(buf.data(), static_cast<std::size_t>(n));
      }
      continue;
    }
    if (n == 0) {
      return false;
    }
    return errno == EAGAIN || errno == EINTR;
  }
}

// Runs `shell -l -c "env -0"` in its own process group with stdin on /dev/null. Fails with the
// operating system's text (or the time-out) when it cannot be started or waited for.
std::expected<ShellRun, std::string> run_login_shell(const std::string& shell,
                                                     std::chrono::milliseconds limit) {
  int out_pipe[2] = {-1, -1};
  int err_pipe[2] = {-1, -1};
  int exec_pipe[2] = {-1, -1};
  auto close_all = [&] {
    for (int* p : {out_pipe, err_pipe, exec_pipe}) {
      close_fd(p[0]);
      close_fd(p[1]);
    }
  };
  if (::pipe2(out_pipe, O_CLOEXEC) != 0 || ::pipe2(err_pipe, O_CLOEXEC) != 0 ||
      ::pipe2(exec_pipe, O_CLOEXEC) != 0) {
    std::string why = std::strerror(errno);  // NOLINT(concurrency-mt-unsafe)
    close_all();
    return std::unexpected(why);
  }
  int devnull = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (devnull < 0) {
    std::string why = std::strerror(errno);  // NOLINT(concurrency-mt-unsafe)
    close_all();
    return std::unexpected(why);
  }
  // Everything the child touches is prepared before fork: only async-signal-safe calls after.
  std::string a0 = shell;
  std::string a1 = "-l";
  std::string a2 = "-c";
  std::string a3 = "env -0";
  std::array<char*, 5> argv = {a0.data(), a1.data(), a2.data(), a3.data(), nullptr};

  pid_t pid = ::fork();
  if (pid < 0) {
    std::string why = std::strerror(errno);  // NOLINT(concurrency-mt-unsafe)
    ::close(devnull);
    close_all();
    return std::unexpected(why);
  }
  if (pid == 0) {
    ::setpgid(0, 0);
    ::dup2(devnull, STDIN_FILENO);
    ::dup2(out_pipe[1], STDOUT_FILENO);
    ::dup2(err_pipe[1], STDERR_FILENO);
    ::execve(shell.c_str(), argv.data(), environ);
    int e = errno;
    (void)!::write(exec_pipe[1], &e, sizeof e);
    ::_exit(127);
  }
  ::setpgid(pid, pid);  // also from the parent, so the group exists before any kill
  ::close(devnull);
  close_fd(out_pipe[1]);
  close_fd(err_pipe[1]);
  close_fd(exec_pipe[1]);

  int exec_errno = 0;
  auto n = ::read(exec_pipe[0], &exec_errno, sizeof exec_errno);
  close_fd(exec_pipe[0]);
  if (n == static_cast<ssize_t>(sizeof exec_errno)) {
    ::waitpid(pid, nullptr, 0);
    close_all();
    return std::unexpected(std::string(std::strerror(exec_errno)));  // NOLINT
  }

  ::fcntl(out_pipe[0], F_SETFL, O_NONBLOCK);
  ::fcntl(err_pipe[0], F_SETFL, O_NONBLOCK);
  ShellRun run;
  bool out_open = true;
  bool err_open = true;
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (true) {
    int status = 0;
    pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid) {
      // Everything the shell wrote is in the pipe now; a background child that keeps the pipe
      // open must not hold us up.
      if (out_open) {
        drain(out_pipe[0], &run.stdout_bytes);
      }
      run.wait_status = status;
      break;
    }
    if (done < 0 && errno != EINTR) {
      std::string why = std::strerror(errno);  // NOLINT(concurrency-mt-unsafe)
      ::kill(-pid, SIGKILL);
      close_all();
      return std::unexpected(why);
    }
    auto now = std::chrono::steady_clock::now();
    if (now >= deadline) {
      ::kill(-pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
      close_all();
      return std::unexpected(
          fmt::format("timed out after {} ms (process group killed)",
                      std::chrono::duration_cast<std::chrono::milliseconds>(limit).count()));
    }
    std::array<pollfd, 2> fds{};
    nfds_t count = 0;
    if (out_open) {
      fds[count++] = {out_pipe[0], POLLIN, 0};
    }
    if (err_open) {
      fds[count++] = {err_pipe[0], POLLIN, 0};
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count();
    // Wake now and then even with both pipes closed, to notice the exit.
    int wait_ms = static_cast<int>(std::min<long long>(left, 20));
    ::poll(fds.data(), count, wait_ms);
    if (out_open) {
      out_open = drain(out_pipe[0], &run.stdout_bytes);
    }
    if (err_open) {
      err_open = drain(err_pipe[0], nullptr);  // never shown
    }
  }
  close_all();
  return run;
}

std::string exit_text(int status) {
  if (WIFEXITED(status)) {
    return fmt::format("exit status: {}", WEXITSTATUS(status));
  }
  if (WIFSIGNALED(status)) {
    int sig = WTERMSIG(status);
    const char* abbrev = ::sigabbrev_np(sig);
    if (abbrev) {
      return fmt::format("signal: {} (SIG{})", sig, abbrev);
    }
    return fmt::format("signal: {}", sig);
  }
  return fmt::format("wait status: {}", status);
}

std::map<std::string, std::string> parse_env0(const std::string& bytes) {
  std::map<std::string, std::string> out;
  std::size_t start = 0;
  while (start < bytes.size()) {
    auto end = bytes.find('\0', start);
    if (end == std::string::npos) {
      end = bytes.size();
    }
    std::string piece = lossy_utf8(std::string_view(bytes).substr(start, end - start));
    start = end + 1;
    if (piece.empty()) {
      continue;
    }
    auto eq = piece.find('=');
    if (eq == std::string::npos) {
      continue;
    }
    out[piece.substr(0, eq)] = piece.substr(eq + 1);
  }
  return out;
}

std::vector<std::filesystem::path> cli_candidates() {
  std::vector<std::filesystem::path> out = {"/opt/homebrew/bin", "/opt/homebrew/sbin",
                                            "/usr/local/bin", "/usr/local/sbin"};
  if (auto home = get_env("HOME"); home && !home->empty()) {
    std::filesystem::path h(*home);
    out.push_back(h / ".local/bin");
    out.push_back(h / "bin");
    out.push_back(h / ".asdf/shims");
  }
  return out;
}

}  // namespace

bool same_path_entry(std::string_view a, std::string_view b) {
  // Component by component: repeated and trailing separators do not matter.
  std::filesystem::path pa(a);
  std::filesystem::path pb(b);
  auto ia = pa.begin();
  auto ib = pb.begin();
  auto skip_empty = [](std::filesystem::path::iterator& it, const std::filesystem::path& p) {
    while (it != p.end() && it->empty()) {
      ++it;
    }
  };
  while (true) {
    skip_empty(ia, pa);
    skip_empty(ib, pb);
    if (ia == pa.end() || ib == pb.end()) {
      return ia == pa.end() && ib == pb.end();
    }
    if (*ia != *ib) {
      return false;
    }
    ++ia;
    ++ib;
  }
}

std::vector<std::string> import_login_shell_env_uncached(std::chrono::milliseconds limit) {
  std::string shell = "/bin/zsh";
  if (auto s = get_env("SHELL"); s && lossy_utf8(*s) == *s) {
    shell = *s;
  }
  auto run = run_login_shell(shell, limit);
  if (!run) {
    return {"Could not run login shell '" + shell + "': " + run.error()};
  }
  if (!WIFEXITED(run->wait_status) || WEXITSTATUS(run->wait_status) != 0) {
    return {"Login shell '" + shell + "' exited with " + exit_text(run->wait_status) +
            " - keeping current environment"};
  }
  auto vars = parse_env0(run->stdout_bytes);
  if (vars.empty()) {
    return {"Login shell '" + shell + "' returned no environment"};
  }
  std::vector<std::string> records;
  for (const char* name : import_names) {
    auto it = vars.find(name);
    if (it == vars.end()) {
      continue;
    }
    if (std::string_view(name) == "PATH") {
      auto dirs = split_path(get_env("PATH"));
      std::size_t added = 0;
      for (const auto& dir : split_path(it->second)) {
        if (!contains_dir(dirs, dir)) {
          dirs.push_back(dir);
          ++added;
        }
      }
      if (added == 0) {
        continue;
      }
      if (auto joined = join_path(dirs)) {
        set_env("PATH", *joined);
        records.push_back(fmt::format("PATH (+{} dir(s))", added));
      }
      continue;
    }
    if (get_env(name)) {
      continue;  // set, even to "", is never overwritten
    }
    set_env(name, it->second);
    records.emplace_back(name);
  }
  if (records.empty()) {
    return {"Login shell '" + shell + "' environment read; nothing new to import"};
  }
  return {"Imported from login shell '" + shell +
          "': " + fmt::format("{}", fmt::join(records, ", "))};
}

std::vector<std::string> import_login_shell_env() {
  static const std::vector<std::string> lines = [] {
    auto out = import_login_shell_env_uncached(login_shell_limit);
    auto log = logging::logger("nebrix::k8s_client");
    for (const auto& line : out) {
      log->info("[env] {}", line);
    }
    return out;
  }();
  return lines;
}

CliPathOutcome prepend_existing_dirs(const std::vector<std::filesystem::path>& candidates) {
  auto dirs = split_path(get_env("PATH"));
  CliPathOutcome outcome;
  for (auto it = candidates.rbegin(); it != candidates.rend(); ++it) {
    std::error_code ec;
    if (!std::filesystem::is_directory(*it, ec)) {
      continue;
    }
    std::string text = it->string();
    if (contains_dir(dirs, text)) {
      continue;
    }
    outcome.prepended.push_back(text);
    dirs.insert(dirs.begin(), text);
  }
  if (outcome.prepended.empty()) {
    return outcome;
  }
  if (auto joined = join_path(dirs)) {
    set_env("PATH", *joined);
    outcome.changed = true;
  }
  return outcome;
}

CliPathOutcome ensure_cli_path_for_exec_uncached() {
  return prepend_existing_dirs(cli_candidates());
}

CliPathOutcome ensure_cli_path_for_exec() {
  static const CliPathOutcome outcome = ensure_cli_path_for_exec_uncached();
  return outcome;
}

std::vector<std::string> prepare_process_env() {
  auto lines = import_login_shell_env();
  auto path = ensure_cli_path_for_exec();
  if (path.changed) {
    lines.push_back("Prepended CLI dirs for GUI apps: " +
                    fmt::format("{}", fmt::join(path.prepended, ", ")));
  }
  return lines;
}

}  // namespace nebrix::k8s_client
