/*
 * Turns a kubeconfig context or a set of EKS credentials into a connected Kubernetes client and
 * caches such clients for reuse. For a kubeconfig the environment is completed first (login-shell
 * import, then CLI directories on PATH); after that the file is read, its exec plug-ins are
 * normalized, the context's plug-in gets a trial run and the client is built. For EKS the CA
 * bundle is decoded and a bearer token is signed locally, with no plug-in. Callers use
 * acquire_client or acquire_streaming_client, which look in ClientRegistry under cache_key and let
 * one caller per key build while others wait. Errors travel as text in std::expected, and progress
 * goes to the log and the caller's sink. The environment steps run once per process and change the
 * process-wide environ.
 */
#include "brookvault/k8s_client.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>
#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include <fcntl.h>
#include <fmt/format.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/sha.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "logging.hpp"
#include "platform/encoding/base64.hpp"
#include "platform/http/url.hpp"
#include "platform/input/json_depth.hpp"
#include "platform/kube/process.hpp"

// Replaced as a whole by set_env and handed to execve by run_login_shell, so a login shell starts
// with whatever earlier set_env calls put there.
extern char** environ;  // NOLINT(readability-identifier-naming)

namespace nebrix::k8s_client {
namespace {

// A login shell normally answers within a second; a stuck profile script must not hold the
// credential plug-ins that wait for it.
std::atomic<std::chrono::milliseconds::rep> login_shell_limit_ms{5000};

// Only these names are taken from the login shell; the rest of its environment is dropped. PATH is
// merged entry by entry, the others are copied whole and only when the process lacks them. The
// proxy names appear in both cases because environment names are case-sensitive. The array's order
// is also the order of the names in the "Imported from" line.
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

// Keeps unset apart from empty: a variable set to nothing gives an engaged optional holding "", a
// missing one gives nullopt. The login-shell import depends on this, since an empty value counts
// there as set.
std::optional<std::string> get_env(const char* name) {
  const char* v = std::getenv(name);  // NOLINT(concurrency-mt-unsafe): start-up thread only
  if (!v) {
    return std::nullopt;
  }
  return std::string(v);
}

// The import runs while other threads read the environment (the window is up by then), and
// glibc's setenv may free the table a reader is walking. So the entry goes into a copy of the
// table that replaces it in one store; tables and texts are kept for the process's life (a few).
void set_env(const char* name, const std::string& value) {
  static std::mutex mu;  // guards texts, tables; one writer at a time
  // Never destroyed: code run at exit still reads the environment.
  static auto& texts = *new std::deque<std::string>;                 // NOLINT
  static auto& tables = *new std::vector<std::unique_ptr<char*[]>>;  // NOLINT
  // Held from the reading of environ to the store at the end. Two writers working from the same
  // old table would otherwise each publish a copy that lacks the other's change.
  std::lock_guard lock(mu);
  char** old = environ;
  std::size_t count = 0;
  while (old && old[count]) {
    ++count;
  }
  // The texts need a container that does not move its elements. A deque leaves existing strings in
  // place on emplace_back; a vector would relocate them when it grows, and short strings keep
  // their characters inside the string object, so entries in published tables would dangle.
  char* text = texts.emplace_back(std::string(name) + "=" + value).data();
  // Two extra slots cover the worst case, a new name plus the closing null. With 30 entries the
  // table has 32 slots: a new name uses all of them, a replaced one uses 31.
  auto& table = tables.emplace_back(std::make_unique<char*[]>(count + 2));
  // Includes the '=', so that setting PATH does not match an entry such as PATH_EXTRA=1.
  const std::string_view prefix(text, std::strlen(name) + 1);
  std::size_t out = 0;
  bool replaced = false;
  for (std::size_t i = 0; i < count; ++i) {
    // The new text takes over the slot of the first match, which keeps the order of the table.
    // Entries that are not replaced are shared with the old table by pointer, not copied.
    if (!replaced && std::string_view(old[i]).starts_with(prefix)) {
      table[out++] = text;
      replaced = true;
    } else {
      table[out++] = old[i];
    }
  }
  if (!replaced) {
    table[out++] = text;
  }
  table[out] = nullptr;
  // Has to stay the last step: the table is complete, closing null included, before the pointer to
  // it becomes visible. A reader that already loaded the old pointer goes on walking the old
  // table, which is not freed.
  __atomic_store_n(&environ, table.get(), __ATOMIC_RELEASE);
}

// Empty entries are kept: "/a::/b" gives "/a", "" and "/b", and a PATH set to "" gives one empty
// entry. Only an unset PATH gives an empty list. For any PATH that is set, join_path therefore
// restores the same text.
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

// Refuses a directory with ':' in its name, because PATH has no escape for it and the entry would
// be read back as two. Callers then leave PATH as it was.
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

// Compares with same_path_entry, so "/usr/local/bin/" counts as present when the list holds
// "/usr/local/bin".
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
    // min is the smallest code point that needs this many bytes; a lower result is an overlong
    // form and is rejected below. C0 80, for instance, gives 0, which is under 0x80. len stays 0
    // for a stray continuation byte and for F8 to FF, which cannot start a sequence.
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
    // The mask leaves the payload bits of the lead byte: 0x1F for two bytes, 0x0F for three, 0x07
    // for four. E2 82 AC thus runs through 0x2 and 0x82 to 0x20AC.
    std::uint32_t cp = len > 0 ? (c & (0x7F >> len)) : 0;
    // Number of input bytes that one replacement character stands for: the lead byte and the
    // continuation bytes accepted before the sequence broke off. E2 82 41 gives one U+FFFD for the
    // first two bytes, and 0x41 is then read afresh as 'A'.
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
    // Overlong forms, surrogates and values above U+10FFFF have well-formed continuation bytes, so
    // they show only once the code point is assembled. valid goes back to 1 and the remaining
    // bytes then fail one by one: ED A0 80, which is U+D800, becomes three replacement characters.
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

// wait_status is the raw number from waitpid, not an exit code; take it apart with WIFEXITED and
// its relatives, as exit_text does.
struct ShellRun {
  std::string stdout_bytes;
  int wait_status = 0;
};

// Setting the variable to -1 makes a second call harmless. close_all can thus run over pipes that
// are partly closed already without hitting a descriptor number that another thread has been given
// in the meantime.
void close_fd(int& fd) {
  if (fd >= 0) {
    ::close(fd);
    fd = -1;
  }
}

// Reads what is available without blocking; false once the pipe reached end of file.
bool drain(int fd, std::string* sink) {
  std::array<char, 8192> buf{};
  // Bounded, so that a shell that writes without pause cannot keep us past the deadline.
  for (int round = 0; round < 64; ++round) {
    auto n = ::read(fd, buf.data(), buf.size());
    if (n > 0) {
      // A null sink still empties the pipe. If nobody read stderr, a shell that writes a lot there
      // would fill the pipe and block before it could exit.
      if (sink) {
        sink->append(buf.data(), static_cast<std::size_t>(n));
      }
      continue;
    }
    if (n == 0) {
      return false;
    }
    // EAGAIN means empty for now and EINTR an interrupted read; both leave the pipe open for
    // another round. Any other error is treated like end of file, so the caller stops reading.
    return errno == EAGAIN || errno == EINTR;
  }
  // After 64 rounds of 8192 bytes, 512 KiB in one call, more may still be waiting, so the pipe is
  // reported as open.
  return true;
}

// Runs `shell -l -c "env -0"` in its own process group with stdin on /dev/null. Fails with the
// operating system's text (or the time-out) when it cannot be started or waited for.
std::expected<ShellRun, std::string> run_login_shell(const std::string& shell,
                                                     std::chrono::milliseconds limit) {
  // One pipe collects stdout, one drains stderr, and exec_pipe carries the child's errno if execve
  // fails. All are close-on-exec, so a successful execve closes the child's end of exec_pipe and
  // the parent reads end of file. The -1 marks a pipe that was not opened, which close_fd skips.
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
    // Taken before close_all, since a close may overwrite errno.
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
  // execve wants pointers to non-const char, hence the named local strings instead of literals.
  // The closing null ends the argument list.
  std::array<char*, 5> argv = {a0.data(), a1.data(), a2.data(), a3.data(), nullptr};

  pid_t pid = ::fork();
  if (pid < 0) {
    std::string why = std::strerror(errno);  // NOLINT(concurrency-mt-unsafe)
    ::close(devnull);
    close_all();
    return std::unexpected(why);
  }
  // dup2 clears close-on-exec on the copies, so of the descriptors set up here only 0, 1 and 2
  // reach the shell. _exit is used because a plain exit would run the parent's exit handlers and
  // flush its copied stdio buffers in the child.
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
  // The parent has to drop its write ends before it reads. With its own copy of exec_pipe[1] still
  // open, the read below would not see end of file after a successful exec and would wait for
  // good.
  close_fd(out_pipe[1]);
  close_fd(err_pipe[1]);
  close_fd(exec_pipe[1]);

  int exec_errno = 0;
  auto n = ::read(exec_pipe[0], &exec_errno, sizeof exec_errno);
  close_fd(exec_pipe[0]);
  // A full int means that execve failed and the child is on its way out, so it is reaped here and
  // its errno becomes the error text. A read of 0 bytes means that the shell is running.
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
  // Steady clock, so that a change of the system time neither shortens nor stretches the limit.
  // The time starts once the shell is known to run.
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (true) {
    int status = 0;
    // The exit of the shell ends the loop, not end of file on its pipes. WNOHANG keeps the call
    // from blocking, so the pipes go on being emptied and the deadline is checked in each round.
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
    // Tested after waitpid, so a shell that has already finished counts as done even past the
    // limit. The negative pid in kill addresses the process group, which takes in programs started
    // by a profile script as long as they stayed in it. The blocking waitpid afterwards leaves no
    // zombie.
    if (now >= deadline) {
      ::kill(-pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
      close_all();
      return std::unexpected(
          fmt::format("timed out after {} ms (process group killed)",
                      std::chrono::duration_cast<std::chrono::milliseconds>(limit).count()));
    }
    // Only open pipes are polled. One at end of file would report a hang-up at once each time and
    // turn the loop into a busy spin. With both closed, count is 0 and poll merely sleeps.
    std::array<pollfd, 2> fds{};
    nfds_t count = 0;
    if (out_open) {
      fds[count++] = {out_pipe[0], POLLIN, 0};
    }
    if (err_open) {
      fds[count++] = {err_pipe[0], POLLIN, 0};
    }
    // now is before the deadline at this point, so left cannot be negative; a negative time-out
    // would make poll wait without limit. With less than a millisecond left it is 0 and poll
    // returns at once.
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

// Exit code 3 reads "exit status: 3", death by SIGKILL "signal: 9 (SIGKILL)". sigabbrev_np returns
// the name without its SIG and null for a number it does not know, which gets the shorter form.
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

// Splits at NUL bytes, as values may contain newlines. Each piece is cut at its first '=', so
// "A=b=c" gives A the value "b=c"; a piece without '=' is skipped. The last piece counts even
// without a closing NUL, and a repeated name keeps its last value.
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

// Listed by precedence, highest first; prepend_existing_dirs keeps that order on PATH. The home
// entries are left out when HOME is unset or empty, because an empty base would produce relative
// paths such as "bin".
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

// Works on the text alone: the disk is not touched, and neither symlinks nor "." and ".." are
// resolved. "/usr//local/bin/" equals "/usr/local/bin"; "/usr/local" and "/usr/local/bin" differ,
// since one runs out of components first.
bool same_path_entry(std::string_view a, std::string_view b) {
  // Component by component: repeated and trailing separators do not matter.
  std::filesystem::path pa(a);
  std::filesystem::path pb(b);
  auto ia = pa.begin();
  auto ib = pb.begin();
  // A trailing separator shows up as an empty last component when a path is iterated. Skipping it
  // on both sides before each comparison lets "/a/" end together with "/a".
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

// Each outcome, failures included, comes back as one readable line, so a caller can tell them
// apart only by the text. The process environment is changed only after the shell has exited with
// 0 and its output held at least one variable.
std::vector<std::string> import_login_shell_env_uncached(std::chrono::milliseconds limit) {
  std::string shell = "/bin/zsh";
  // A SHELL value that is not valid UTF-8 is passed over and /bin/zsh stays; the value also goes
  // into the messages below.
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
      // New directories go to the end, so whatever the process already finds keeps its precedence.
      // With PATH=/usr/bin:/bin and a shell PATH of /opt/x:/usr/bin/ the result is
      // /usr/bin:/bin:/opt/x, recorded as "PATH (+1 dir(s))". As dirs grows inside the loop, a
      // directory repeated in the shell's PATH is added once.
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

// Only the first import_login_shell_env call reads this value, and its result is kept, so the
// limit has to be set before that call. import_login_shell_env_uncached takes its own limit and
// does not look here.
void set_login_shell_limit(std::chrono::milliseconds limit) {
  login_shell_limit_ms = limit.count();
}

// The static makes the import run once per process; callers that arrive during that run wait for
// it, as C++ guarantees for local statics. Later calls get the same lines, which describe that one
// import and not the current environment.
std::vector<std::string> import_login_shell_env() {
  static const std::vector<std::string> lines = [] {
    auto out = import_login_shell_env_uncached(std::chrono::milliseconds(login_shell_limit_ms));
    auto log = logging::logger("nebrix::k8s_client");
    for (const auto& line : out) {
      log->info("[env] {}", line);
    }
    return out;
  }();
  return lines;
}

// Walks the list backwards and inserts each hit at the front, which leaves the candidates in their
// listed order at the head of PATH. Candidates A and B before /bin end as A:B:/bin, while
// outcome.prepended reads B, A. A directory that is already on PATH keeps its place and is not
// moved forward.
CliPathOutcome prepend_existing_dirs(const std::vector<std::filesystem::path>& candidates) {
  auto dirs = split_path(get_env("PATH"));
  CliPathOutcome outcome;
  for (auto it = candidates.rbegin(); it != candidates.rend(); ++it) {
    // With an error_code, is_directory reports a missing or unreadable candidate as false instead
    // of throwing, and the loop goes on.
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
  // changed is set only once PATH really was replaced. When join_path refuses, prepended still
  // lists the directories while changed stays false, so callers have to test changed.
  if (auto joined = join_path(dirs)) {
    set_env("PATH", *joined);
    outcome.changed = true;
  }
  return outcome;
}

CliPathOutcome ensure_cli_path_for_exec_uncached() {
  return prepend_existing_dirs(cli_candidates());
}

// Runs once per process. A CLI directory created later is not noticed until the next start.
CliPathOutcome ensure_cli_path_for_exec() {
  static const CliPathOutcome outcome = ensure_cli_path_for_exec_uncached();
  return outcome;
}

// The shell import has to come first: directories it adds to PATH are then found by
// ensure_cli_path_for_exec and not added a second time. lines is this caller's own copy, so the
// extra line does not reach the cached result.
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

namespace nebrix::k8s_client {
namespace {

constexpr std::string_view log_target = "nebrix::k8s_client";

// Touches only A to Z whatever the locale, so the bytes of UTF-8 text pass through unchanged.
std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (auto& c : out) {
    if (c >= 'A' && c <= 'Z') {
      c = static_cast<char>(c - 'A' + 'a');
    }
  }
  return out;
}

// The npos test is needed for blank text: substr throws when its start lies past the end.
std::string trim_ws(std::string_view s) {
  auto b = s.find_first_not_of(" \t\r\n\f\v");
  if (b == std::string_view::npos) {
    return {};
  }
  auto e = s.find_last_not_of(" \t\r\n\f\v");
  return std::string(s.substr(b, e - b + 1));
}

// Rust-style debug form of an optional name: Some("x") or None.
std::string debug_optional(const std::optional<std::string>& v) {
  if (!v) {
    return "None";
  }
  std::string out = "Some(\"";
  for (char c : *v) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        out += c;
    }
  }
  return out + "\")";
}

// Cut to 240 bytes so that a long PATH does not flood the connection log; the start and the end
// stay readable.
std::string path_or_unset() {
  const char* p = std::getenv("PATH");  // NOLINT(concurrency-mt-unsafe)
  return p ? truncate_middle(p, 240) : std::string("<unset>");
}

// Strict standard Base64, its faults worded as the cluster tools word them.
std::expected<std::string, std::string> b64_decode_strict(std::string_view in) {
  using Kind = encoding::Base64Error::Kind;
  auto d = encoding::base64_decode_strict(in, encoding::MisplacedPad::at_pad);
  if (d) {
    return std::move(*d);
  }
  const auto& e = d.error();
  // int{} makes the messages show the byte as a number, 10 for a newline, and not as a raw
  // character. invalid_last_character leaves the switch and is worded by the final return, which
  // gives the function a result on each path.
  switch (e.kind) {
    case Kind::invalid_character:
      return std::unexpected(fmt::format("Invalid symbol {}, offset {}.", int{e.byte}, e.offset));
    case Kind::invalid_padding:
      return std::unexpected(fmt::format("Invalid byte {}, offset {}.", int{e.byte}, e.offset));
    case Kind::invalid_length:
      return std::unexpected(std::string("Invalid input length."));
    case Kind::invalid_last_character:
      break;
  }
  return std::unexpected(fmt::format("Invalid last symbol {}, offset {}.", int{e.byte}, e.offset));
}

// Gives the offset at which the first bad sequence starts, not that of the offending byte inside
// it. For "ab" followed by E2 28 A1 the answer is 2, though the byte at 3 is the one that does not
// fit.
std::optional<std::size_t> invalid_utf8_at(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    auto c = static_cast<unsigned char>(s[i]);
    std::size_t len = c < 0x80             ? 1
                      : (c & 0xE0) == 0xC0 ? 2
                      : (c & 0xF0) == 0xE0 ? 3
                      : (c & 0xF8) == 0xF0 ? 4
                                           : 0;
    if (len == 0 || i + len > s.size()) {
      return i;
    }
    for (std::size_t k = 1; k < len; ++k) {
      if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) {
        return i;
      }
    }
    // The checks above look only at the bit patterns. Overlong forms, surrogates and values above
    // U+10FFFF pass them, but lossy_utf8 replaces such a sequence, so a difference from the input
    // reveals it.
    if (lossy_utf8(s.substr(i, len)) != s.substr(i, len)) {
      return i;
    }
    i += len;
  }
  return std::nullopt;
}

// Wraps each certificate body at 64 characters, the usual PEM line length, with a shorter last
// line: 136 characters of Base64 become lines of 64, 64 and 8. The input is DER as
// decode_ca_bundle returns it, so the result holds certificates and nothing else that stood in the
// bundle.
std::string der_to_pem(const std::vector<std::string>& ders) {
  std::string out;
  for (const auto& der : ders) {
    auto b = encoding::base64_encode(der);
    out += "-----BEGIN CERTIFICATE-----\n";
    for (std::size_t i = 0; i < b.size(); i += 64) {
      out += b.substr(i, 64);
      out += '\n';
    }
    out += "-----END CERTIFICATE-----\n";
  }
  return out;
}

}  // namespace

// ---- Connection specifications ---------------------------------------------------------------

std::string ConnectionSpec::cache_key() const {
  // Context "dev" with path /tmp/kc gives "kubeconfig:dev#/tmp/kc". With no context the key holds
  // "<current>" and is the same whichever context the file marks as current.
  if (const auto* k = std::get_if<KubeconfigSpec>(&v)) {
    std::string key = "kubeconfig:" + k->context.value_or("<current>");
    if (k->path) {
      key += "#" + *k->path;
    }
    return key;
  }
  const auto& e = std::get<EksSpec>(v);
  // The NUL bytes keep the parts apart: secret "ab" with token "c" and secret "a" with token "bc"
  // give different hashes. Only the first 16 hex digits of the hash enter the key, so the secret
  // stays out of it while changed credentials still lead to a new client.
  std::string secret = e.secret_access_key;
  secret += '\0';
  secret += e.session_token.value_or("");
  secret += '\0';
  return "eks:" + e.region + ":" + e.cluster_name + ":" + e.endpoint + ":" + e.access_key_id + "#" +
         sha256_hex(secret).substr(0, 16);
}

std::string ConnectionSpec::label() const {
  if (const auto* k = std::get_if<KubeconfigSpec>(&v)) {
    std::string out = "kubeconfig context '" + k->context.value_or("<current>") + "'";
    if (k->path) {
      out += " (" + *k->path + ")";
    }
    return out;
  }
  // Meant for messages: unlike cache_key it holds neither the access key id nor the hash.
  const auto& e = std::get<EksSpec>(v);
  return "EKS cluster '" + e.cluster_name + "' (" + e.region + ")";
}

// ---- Connection log --------------------------------------------------------------------------

void conn_log(const ConnLogSink& sink, std::string_view level, std::string_view step,
              std::string_view message) {
  // Any level other than "warn" and "error" is logged as info, but the sink receives the word as
  // it was given. An empty sink is allowed and only skips the callback.
  auto log = logging::logger(log_target);
  if (level == "warn") {
    log->warn("[{}] {}", step, message);
  } else if (level == "error") {
    log->error("[{}] {}", step, message);
  } else {
    log->info("[{}] {}", step, message);
  }
  if (sink) {
    sink(std::string(level), std::string(step), std::string(message));
  }
}

// conn_log writes to this module's logger before it calls the sink, so a line passing through both
// is logged twice. Under the second target, anything that is neither a warning nor an error drops
// to debug. The target is moved into the lambda, so the sink does not depend on the caller's
// string.
ConnLogSink log_only_sink(std::string target) {
  return [target = std::move(target)](const std::string& level, const std::string& step,
                                      std::string message) {
    auto log = logging::logger(target);
    if (level == "warn") {
      log->warn("[{}] {}", step, message);
    } else if (level == "error") {
      log->error("[{}] {}", step, message);
    } else {
      log->debug("[{}] {}", step, message);
    }
  };
}

// ---- Kubeconfig contexts ---------------------------------------------------------------------

std::expected<kube::Kubeconfig, std::string> read_kubeconfig(
    const std::optional<std::string>& path) {
  // A given path is the only file read and is named in the error; without one, the choice of file
  // is left to kube::load_default_kubeconfig.
  if (path) {
    auto kc = kube::load_kubeconfig_file(*path);
    if (!kc) {
      return std::unexpected("Failed to read kubeconfig " + *path + ": " + kc.error());
    }
    return kc;
  }
  auto kc = kube::load_default_kubeconfig();
  if (!kc) {
    return std::unexpected("Failed to read kubeconfig: " + kc.error());
  }
  return kc;
}

std::expected<KubeContextList, std::string> list_kube_contexts(
    const std::optional<std::string>& path) {
  auto kc = read_kubeconfig(path);
  if (!kc) {
    return std::unexpected(kc.error());
  }
  // source is text for display, worked out here and not reported by the loader, so its order of
  // cases has to follow the loader's lookup. A KUBECONFIG of nothing but blanks is passed over.
  // When it lists several files, the whole value is shown.
  KubeContextList out;
  if (path) {
    out.source = *path;
  } else if (auto env = get_env("KUBECONFIG"); env && !trim_ws(*env).empty()) {
    out.source = *env;
  } else if (auto home = get_env("HOME"); home && !home->empty()) {
    out.source = (std::filesystem::path(*home) / ".kube" / "config").string();
  } else {
    out.source = "~/.kube/config";
  }
  for (const auto& c : kc->contexts) {
    KubeContextInfo info;
    info.name = c.name;
    // A context without a body is still listed, with its name alone, so the user sees each entry
    // of the file.
    if (c.body) {
      info.cluster = c.body->cluster;
      info.user = c.body->user.value_or("");
      info.namespace_ = c.body->namespace_;
    }
    out.contexts.push_back(std::move(info));
  }
  out.current_context = kc->current_context;
  return out;
}

// ---- Error wording ---------------------------------------------------------------------------

namespace {

// The resource a request path names: /api/v1/..., /apis/<group>/<version>/..., optionally
// namespaces/<ns>/, then the plural, a name and a subresource.
struct Asked {
  std::string group;  // empty for the core group
  std::string version;
  std::string resource;  // "pods", "rolebindings.rbac.authorization.k8s.io", "pods/log"
  std::string plural;
  std::string name;
  std::optional<std::string> ns;
};

// Reads the decoded segments by position. /apis/apps/v1/namespaces/web/deployments/api/scale gives
// group "apps", version "v1", ns "web", plural "deployments", name "api" and resource
// "deployments.apps/scale". A path that does not fit gives nullopt, and callers fall back to their
// general wording.
std::optional<Asked> asked_of(std::string_view path) {
  std::vector<std::string> seg;
  std::size_t start = 0;
  while (start <= path.size()) {
    auto end = path.find('/', start);
    if (end == std::string_view::npos) {
      end = path.size();
    }
    // Empty segments from a leading, doubled or trailing slash are dropped. The path is split
    // before it is decoded, so an encoded slash inside a name does not start a new segment; a
    // segment that cannot be decoded is kept raw.
    if (end > start) {
      const auto raw = path.substr(start, end - start);
      seg.push_back(http::percent_decode(raw).value_or(std::string(raw)));
    }
    start = end + 1;
  }
  Asked a;
  std::size_t i = 0;
  if (seg.size() >= 3 && seg[0] == "api") {
    a.version = seg[1];
    i = 2;
  } else if (seg.size() >= 4 && seg[0] == "apis") {
    a.group = seg[1];
    a.version = seg[2];
    i = 3;
  } else {
    return std::nullopt;
  }
  // Takes the pair as a scope only when something follows it. /api/v1/namespaces/web has just two
  // segments after the version, so it is read as the resource "namespaces" with the name "web" at
  // cluster scope.
  if (seg.size() - i >= 3 && seg[i] == "namespaces") {
    a.ns = seg[i + 1];
    i += 2;
  }
  const std::size_t rest = seg.size() - i;
  if (rest < 1 || rest > 3) {
    return std::nullopt;  // a proxy path or some other shape: nothing simple to name
  }
  a.plural = seg[i];
  a.name = rest >= 2 ? seg[i + 1] : "";
  a.resource = a.plural + (a.group.empty() ? "" : "." + a.group);
  if (rest == 3) {
    a.resource += "/" + seg[i + 2];
  }
  return a;
}

std::string scope_of(const Asked& a) {
  return a.ns ? " in namespace \"" + *a.ns + "\"" : " at cluster scope";
}

// Gives, for example, pods "db-0" in namespace "web", or nodes at cluster scope when there is
// neither a name nor a namespace.
std::string what_of(const Asked& a) {
  return a.resource + (a.name.empty() ? "" : " \"" + a.name + "\"") + scope_of(a);
}

// The viewer's sentence is about listing and watching nodes and pods cluster-wide; any other
// request names what it asked for.
std::string forbidden_text(const kube::Error& error) {
  auto a = asked_of(error.path);
  // A path that asked_of cannot read gets the viewer's sentence as well, since there is nothing
  // more exact to name.
  if (!a || (a->group.empty() && (a->plural == "nodes" || a->plural == "pods") && !a->ns &&
             a->name.empty())) {
    return "403 Forbidden - authentication succeeded but this identity lacks RBAC "
           "permission to list/watch nodes and pods at cluster scope. The viewer needs "
           "get/list/watch on Nodes and Pods. Server said: " +
           error.message;
  }
  // The verb is inferred: a named object reads as "get", otherwise the watch flag decides between
  // "watch" and "list".
  std::string verb = !a->name.empty() ? "get" : error.watch ? "watch" : "list";
  return "403 Forbidden - authentication succeeded but this identity lacks RBAC permission to " +
         verb + " " + what_of(*a) + ". Server said: " + error.message;
}

// Only a core resource is "unexpected" to be missing; a group's resource may simply not be
// installed.
std::string not_found_text(const kube::Error& error) {
  auto a = asked_of(error.path);
  if (!a || a->group.empty()) {
    return "404 Not Found - unexpected for a core resource. Server said: " + error.message;
  }
  // With a name the object itself is reported as missing; without one the whole resource type is,
  // because a list of a served type would succeed even with no objects in it.
  if (!a->name.empty()) {
    return "404 Not Found - " + what_of(*a) + " was not found. Server said: " + error.message;
  }
  return "404 Not Found - the API server does not serve " + a->plural + " in " + a->group + "/" +
         a->version + ". Server said: " + error.message;
}

}  // namespace

// Statuses 401, 403 and 404 get wording of their own, any other shows its number with the server's
// message. The texts contain "401 Unauthorized" and "403 Forbidden", phrases that
// should_invalidate_client searches for, so the two functions have to be changed together.
std::string describe_kube_error(const kube::Error& error) {
  switch (error.kind) {
    case kube::ErrorKind::api:
      switch (error.status) {
        case 401:
          return "401 Unauthorized - the cluster rejected the credentials. The token was produced "
                 "but is not accepted (expired, or the IAM identity is not mapped in this "
                 "cluster). Server said: " +
                 error.message;
        case 403:
          return forbidden_text(error);
        case 404:
          return not_found_text(error);
        default:
          return "HTTP " + std::to_string(error.status) + " from the API server: " + error.message;
      }
    case kube::ErrorKind::transport:
      return "Transport error reaching the API server: " + error.message +
             ". Check that the endpoint is reachable from this machine (VPN, private endpoint, "
             "proxy).";
    case kube::ErrorKind::other:
      break;
  }
  return error.message;
}

// ---- Exec credential plug-ins ----------------------------------------------------------------

std::optional<std::string> resolve_command_on_path(const std::string& command) {
  std::error_code ec;
  // A command with a slash is taken as a path and not searched on PATH, as a shell does.
  // symlink_status looks at the link itself, so a link counts as present even when its target is
  // gone.
  if (command.find('/') != std::string::npos) {
    if (std::filesystem::exists(std::filesystem::symlink_status(command, ec))) {
      return command;
    }
    return std::nullopt;
  }
  auto path = get_env("PATH");
  if (!path) {
    return std::nullopt;
  }
  for (const auto& dir : split_path(path)) {
    // The first hit in PATH order wins. is_regular_file follows symlinks, so a linked tool is
    // found, while a directory of that name is not taken. An empty PATH entry gives the bare
    // command, which is looked up in the current directory.
    auto cand = (std::filesystem::path(dir) / command).string();
    if (std::filesystem::is_regular_file(cand, ec)) {
      return cand;
    }
  }
  return std::nullopt;
}

// Edits kc in place and covers the plug-ins of all users, not just that of the chosen context. It
// has to run before exec_config_for_context and kube::config_for_context read kc, or they would
// work with the bare command name and the old interactive mode.
ExecNormalization normalize_exec_auth(kube::Kubeconfig& kc) {
  ExecNormalization out;
  for (auto& u : kc.users) {
    if (!u.body || !u.body->exec) {
      continue;
    }
    auto& e = *u.body->exec;
    // Counts only the entries it changes, so a second pass over the same kubeconfig reports 0.
    if (e.interactive_mode.value_or("") != "Never") {
      e.interactive_mode = "Never";
      ++out.forced;
    }
    if (!e.command) {
      continue;
    }
    // A copy, because the note needs the command as it stood before e.command is replaced by the
    // resolved path.
    const std::string c = *e.command;
    if (std::filesystem::path(c).is_absolute()) {
      out.notes.push_back(c + " (user " + u.name + "): already absolute");
    } else if (auto p = resolve_command_on_path(c)) {
      e.command = lossy_utf8(*p);
      out.notes.push_back(c + " -> " + *e.command + " (user " + u.name + ")");
    } else {
      // Not an error yet: the user may belong to a context that is not in use. build_kubeconfig
      // keeps the list and adds it to a later failure.
      out.missing.push_back(c + " (user " + u.name + ")");
    }
  }
  return out;
}

std::string diagnose_missing_exec(const std::vector<std::string>& missing) {
  auto path = get_env("PATH");
  return "Kubeconfig exec plugin command not found on PATH: " +
         fmt::format("{}", fmt::join(missing, ", ")) +
         ". Terminal kubectl works because your shell PATH includes Homebrew "
         "(`/opt/homebrew/bin`), but a macOS .app often does not. Current PATH=" +
         path.value_or("<unset>") +
         " . Fix: use AWS EKS mode in this app (no CLI needed), or ensure `aws` is installed "
         "under /opt/homebrew/bin or /usr/local/bin.";
}

// Writes a command for the log without its argument values. Words before the first option are
// shown; after it, each word that is not an option is masked, as it may be a value. The arguments
// eks get-token --region eu-west-1 --role=x become "eks get-token --region <…> --role=<…>".
std::string command_line_by_name(const std::string& command, const std::vector<std::string>& args) {
  std::string out = command;
  bool seen_option = false;
  for (const auto& a : args) {
    out += ' ';
    if (a.starts_with("-")) {
      seen_option = true;
      auto eq = a.find('=');
      out += eq == std::string::npos ? a : a.substr(0, eq) + "=<…>";
    } else if (seen_option) {
      out += "<…>";
    } else {
      out += a;  // leading subcommands such as "eks get-token"
    }
  }
  return out;
}

namespace {

// Returns names only, so values stay out of the log. Entries without both a name and a value are
// skipped, just as preflight_exec_plugin skips them, and the list therefore matches what the
// plug-in is given.
std::vector<std::string> env_names(const kube::ExecConfig& e) {
  std::vector<std::string> out;
  for (const auto& entry : e.env) {
    auto n = entry.find("name");
    if (n != entry.end() && entry.count("value")) {
      out.push_back(n->second);
    }
  }
  return out;
}

}  // namespace

// Follows context, then user, then exec section, and turns the first broken link into its own text
// instead of an error, as the result is just a log line. A context that is passed in wins over
// current-context.
std::string describe_context_exec(const kube::Kubeconfig& kc,
                                  const std::optional<std::string>& context) {
  auto name = context ? context : kc.current_context;
  if (!name) {
    return "no context selected";
  }
  const auto* ctx = kc.context(*name);
  if (!ctx) {
    return "context '" + *name + "' not found in kubeconfig";
  }
  if (!ctx->body) {
    return "context '" + *name + "' has empty body";
  }
  std::string u = ctx->body->user.value_or("<none>");
  const std::string& k = ctx->body->cluster;
  const auto* user = kc.user(u);
  if (!user) {
    return "context '" + *name + "' -> user '" + u + "' (not found), cluster '" + k + "'";
  }
  std::string d;
  if (user->body && user->body->exec) {
    const auto& e = *user->body->exec;
    d = "exec: " + command_line_by_name(e.command.value_or("<missing command>"), e.args);
    if (e.args.empty()) {
      d += " ";
    }
    auto names = env_names(e);
    if (!names.empty()) {
      d += " (env: " + fmt::format("{}", fmt::join(names, ", ")) + ")";
    }
  } else {
    d = "no exec plugin (token/cert auth)";
  }
  return "context '" + *name + "' -> cluster '" + k + "' / user '" + u + "' \u2014 " + d;
}

// Follows the same links as describe_context_exec, but gives nullopt at the first one missing. The
// result is a copy: changes made to kc afterwards do not reach it.
std::optional<kube::ExecConfig> exec_config_for_context(const kube::Kubeconfig& kc,
                                                        const std::optional<std::string>& context) {
  auto name = context ? context : kc.current_context;
  if (!name) {
    return std::nullopt;
  }
  const auto* ctx = kc.context(*name);
  if (!ctx || !ctx->body || !ctx->body->user) {
    return std::nullopt;
  }
  const auto* user = kc.user(*ctx->body->user);
  if (!user || !user->body || !user->body->exec) {
    return std::nullopt;
  }
  return user->body->exec;
}

// Limits the length in bytes, not characters. For 240 the two ends get 118 bytes each, (240 - 3) /
// 2, and with the dots the result is at most 239 long. For 4 or less only "..." is left.
std::string truncate_middle(std::string_view text, std::size_t max) {
  if (text.size() <= max) {
    return std::string(text);
  }
  std::size_t k = max < 3 ? 0 : max - 3;
  std::size_t h = k / 2;
  auto is_cont = [&](std::size_t i) {
    return i < text.size() && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80;
  };
  std::size_t head = h;
  // Both cuts move off UTF-8 continuation bytes, the head to the left and the tail to the right.
  // Neither end can grow that way, so the limit still holds and no character is split.
  while (head > 0 && is_cont(head)) {
    --head;
  }
  std::size_t tail_start = text.size() - h;
  while (tail_start < text.size() && is_cont(tail_start)) {
    ++tail_start;
  }
  return std::string(text.substr(0, head)) + "..." + std::string(text.substr(tail_start));
}

// Picks the largest unit that gives at least 1 and drops trailing zeros: 1500000 ns reads "1.5ms",
// exactly two seconds read "2s".
std::string duration_text(std::chrono::nanoseconds d) {
  auto ns = d.count();
  auto fmt_unit = [](long long v, long long div, const char* unit) {
    long long whole = v / div;
    long long frac = v % div;
    std::string out = std::to_string(whole);
    if (frac != 0) {
      // digits is the number of zeros in div and pads the fraction. 1050000 ns leaves 50000 of a
      // million; padded to "050000" it ends as "1.05ms", while unpadded it would read "1.5ms".
      int digits = 0;
      for (long long x = div; x > 1; x /= 10) {
        ++digits;
      }
      std::string f = fmt::format("{:0{}}", frac, digits);
      while (!f.empty() && f.back() == '0') {
        f.pop_back();
      }
      out += "." + f;
    }
    return out + unit;
  };
  if (ns >= 1000000000LL) {
    return fmt_unit(ns, 1000000000LL, "s");
  }
  if (ns >= 1000000LL) {
    return fmt_unit(ns, 1000000LL, "ms");
  }
  if (ns >= 1000LL) {
    return fmt_unit(ns, 1000LL, "\u00b5s");
  }
  return std::to_string(ns) + "ns";
}

// The first match wins, so the order is part of the logic. The expiry tests stand before the loose
// one for "profile" together with "not"; after it, an expired session whose message also has these
// two words would be reported as a profile that does not exist.
std::string hint_for_exec_stderr(std::string_view stderr_text) {
  auto s = ascii_lower(stderr_text);
  auto has = [&](std::string_view x) { return s.find(x) != std::string::npos; };
  if (has("sso") && (has("expired") || has("does not exist") || has("invalid"))) {
    return "Hint: the AWS SSO session for this profile has expired. Run `aws sso login --profile "
           "<profile>` in a terminal, then press Start again.";
  }
  if (has("expiredtoken") || has("security token included in the request is expired")) {
    return "Hint: the AWS credentials for this profile have expired. Refresh them (`aws sso "
           "login` or a new session) and press Start again.";
  }
  if (has("could not be found") || (has("profile") && has("not"))) {
    return "Hint: the AWS profile named in this kubeconfig entry does not exist in "
           "~/.aws/config. Check the `env: AWS_PROFILE` value for this context.";
  }
  if (has("command not found") || has("no such file")) {
    return "Hint: the plugin binary is not reachable from the app. Install the AWS CLI in "
           "/opt/homebrew/bin or /usr/local/bin, or use AWS EKS mode which needs no CLI.";
  }
  if (has("unable to locate credentials") || has("nocredentialserror")) {
    return "Hint: the AWS CLI found no credentials for this profile. Confirm `aws sts "
           "get-caller-identity --profile <profile>` works in a terminal.";
  }
  return "Hint: run the exact command shown above in a terminal to reproduce the failure "
         "directly.";
}

// Runs the plug-in once to catch its own error output. The outcome goes to the sink only and
// nothing is returned, so a failed preflight does not stop build_kubeconfig. Of the credential,
// just its size and expiry are reported.
void preflight_exec_plugin(const kube::ExecConfig& exec, const ConnLogSink& sink,
                           std::chrono::milliseconds limit) {
  const std::string c = exec.command.value_or("");
  conn_log(sink, "info", "exec", "Preflight: running `" + command_line_by_name(c, exec.args) + "`");
  std::vector<std::pair<std::string, std::string>> env;
  for (const auto& entry : exec.env) {
    auto n = entry.find("name");
    auto v = entry.find("value");
    if (n != entry.end() && v != entry.end()) {
      env.emplace_back(n->second, v->second);
    }
  }
  if (!env.empty()) {
    conn_log(
        sink, "info", "exec",
        "Preflight env from kubeconfig: " + fmt::format("{}", fmt::join(env_names(exec), ", ")));
  }
  // The exec credential protocol passes the plug-in its request in KUBERNETES_EXEC_INFO, with the
  // API version the kubeconfig declares. interactive is false in line with the mode
  // normalize_exec_auth sets. It joins env after the test above, which asks only about entries
  // from the kubeconfig.
  Json info = Json::object();
  info["apiVersion"] = exec.api_version ? Json(*exec.api_version) : Json(nullptr);
  info["kind"] = "ExecCredential";
  info["spec"] = Json{{"interactive", false}};
  env.emplace_back("KUBERNETES_EXEC_INFO", info.dump());
  if (exec.api_version && exec.api_version->find("v1alpha1") != std::string::npos) {
    conn_log(sink, "warn", "exec",
             "Exec plugin declares apiVersion '" + *exec.api_version +
                 "'. client.authentication.k8s.io/v1alpha1 was removed in Kubernetes 1.24 and is "
                 "rejected by current kubectl and AWS CLI - re-run `aws eks update-kubeconfig` "
                 "for this cluster to regenerate it as v1beta1.");
  }
  // env is the kubeconfig's list plus the request. An error here means that the process did not
  // start or did not finish in time; a plug-in that ran and failed is dealt with below by its wait
  // status.
  auto run = kube::run_process(c, exec.args, env, limit);
  if (!run) {
    if (run.error().kind == kube::ProcessErrorKind::timed_out) {
      conn_log(sink, "error", "exec",
               "Preflight: `" + c + "` did not finish within " +
                   std::to_string(limit.count() / 1000) +
                   "s - it is most likely waiting for input (expired AWS SSO session or an MFA "
                   "prompt). Run `aws sso login` in a terminal, or use AWS EKS mode which needs "
                   "no CLI.");
    } else {
      conn_log(sink, "error", "exec",
               "Preflight: could not start `" + c + "`: " + run.error().message);
    }
    return;
  }
  auto e = duration_text(run->elapsed);
  auto s = trim_ws(lossy_utf8(run->err));
  // The log line gets stderr cut to 800 bytes, while the hint is chosen from the whole text, so a
  // telling phrase in the cut-out middle still counts.
  if (!kube::exited_ok(run->wait_status)) {
    conn_log(sink, "error", "exec",
             "Preflight FAILED after " + e + " - `" + c + "` exited with " +
                 kube::exit_status_text(run->wait_status) +
                 ". stderr: " + (s.empty() ? std::string("<empty>") : truncate_middle(s, 800)));
    conn_log(sink, "info", "exec", hint_for_exec_stderr(s));
    return;
  }
  std::string x;
  // Output that is not JSON, or nested past the limit, only leaves the expiry out of the line.
  auto j = input::depth_exceeded_at(run->out) ? Json() : Json::parse(run->out, nullptr, false);
  // A failed parse gives a discarded value and over-deep output a null one; is_object is false for
  // both. Each level is checked before the next is read, so odd output cannot throw here.
  if (j.is_object() && j.contains("status") && j["status"].is_object() &&
      j["status"].contains("expirationTimestamp") &&
      j["status"]["expirationTimestamp"].is_string()) {
    x = ", expires " + j["status"]["expirationTimestamp"].get<std::string>();
  }
  conn_log(sink, "info", "exec",
           "Preflight OK in " + e + " - credential received (" + std::to_string(run->out.size()) +
               " bytes)" + x);
  // A plug-in may succeed and still print warnings, which are passed on even though the run was
  // fine.
  if (!s.empty()) {
    conn_log(sink, "warn", "exec", "Preflight stderr: " + truncate_middle(s, 500));
  }
}

// ---- EKS -------------------------------------------------------------------------------------

std::string aws_uri_encode(std::string_view text) { return kube::encode_component(text); }

// Gives 64 lower-case hex digits; the AWS signature format expects lower case.
std::string sha256_hex(std::string_view bytes) {
  std::array<unsigned char, SHA256_DIGEST_LENGTH> d{};
  SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), d.data());
  std::string out;
  for (auto b : d) {
    out += fmt::format("{:02x}", b);
  }
  return out;
}

// Returns the raw 32 bytes and not hex, because mint_eks_token uses each result as the key of the
// next call. The bytes may include NUL, hence the string built with an explicit length.
std::string hmac_sha256(std::string_view key, std::string_view message) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> d{};
  unsigned int len = 0;
  HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
       reinterpret_cast<const unsigned char*>(message.data()), message.size(), d.data(), &len);
  return std::string(reinterpret_cast<const char*>(d.data()), len);
}

// Regions that start with "cn-" belong to a separate AWS partition with its own domain: cn-north-1
// gives sts.cn-north-1.amazonaws.com.cn.
std::string sts_host(const std::string& region) {
  return "sts." + region + (region.starts_with("cn-") ? ".amazonaws.com.cn" : ".amazonaws.com");
}

// Works without any network access. The token is a presigned STS GetCallerIdentity URL, which the
// cluster's side calls to learn who signed it. Wrong credentials therefore still produce a token
// and show up only when the API server rejects it.
std::string mint_eks_token(const std::string& access_key_id, const std::string& secret_access_key,
                           const std::optional<std::string>& session_token,
                           const std::string& region, const std::string& cluster_name,
                           std::chrono::system_clock::time_point now) {
  std::time_t t = std::chrono::system_clock::to_time_t(now);
  std::tm tm{};
  // The signature calls for UTC. Both texts come from the one tm, so the day in the scope and the
  // full timestamp cannot fall on different sides of midnight.
  gmtime_r(&t, &tm);
  std::array<char, 32> dbuf{};
  std::array<char, 32> abuf{};
  std::strftime(dbuf.data(), dbuf.size(), "%Y%m%d", &tm);
  std::strftime(abuf.data(), abuf.size(), "%Y%m%dT%H%M%SZ", &tm);
  std::string d = dbuf.data();
  std::string a = abuf.data();
  std::string host = sts_host(region);
  // Day, region and service have to agree in three places: this scope inside X-Amz-Credential, the
  // text to sign, and the chain of keys k1 to k4. A mismatch makes STS reject the signature.
  std::string scope = d + "/" + region + "/sts/aws4_request";
  std::vector<std::pair<std::string, std::string>> params = {
      {"Action", "GetCallerIdentity"},
      {"Version", "2011-06-15"},
      {"X-Amz-Algorithm", "AWS4-HMAC-SHA256"},
      {"X-Amz-Credential", access_key_id + "/" + scope},
      {"X-Amz-Date", a},
      {"X-Amz-Expires", "60"},
      {"X-Amz-SignedHeaders", "host;x-k8s-aws-id"},
  };
  if (session_token) {
    params.emplace_back("X-Amz-Security-Token", *session_token);
  }
  // Encoded before sorting, because the signature format orders parameters by their encoded form.
  // The same string q then serves for the signature and for the URL, which keeps the two
  // identical.
  for (auto& [k, v] : params) {
    k = aws_uri_encode(k);
    v = aws_uri_encode(v);
  }
  std::sort(params.begin(), params.end());
  std::string q;
  for (const auto& [k, v] : params) {
    q += (q.empty() ? "" : "&") + k + "=" + v;
  }
  // The layout is fixed byte by byte, the blank line after the headers included. The cluster name
  // is signed as the header x-k8s-aws-id but is not part of the URL, so whoever calls the URL has
  // to supply the same name; this ties the token to one cluster.
  std::string canonical = "GET\n/\n" + q + "\nhost:" + host + "\nx-k8s-aws-id:" + cluster_name +
                          "\n\nhost;x-k8s-aws-id\n" + sha256_hex("");
  std::string to_sign = "AWS4-HMAC-SHA256\n" + a + "\n" + scope + "\n" + sha256_hex(canonical);
  // Each step narrows the key to day, region, service and purpose in turn, and the last key signs
  // the text. The order is set by the format and cannot be changed.
  auto k1 = hmac_sha256("AWS4" + secret_access_key, d);
  auto k2 = hmac_sha256(k1, region);
  auto k3 = hmac_sha256(k2, "sts");
  auto k4 = hmac_sha256(k3, "aws4_request");
  std::string sig;
  for (unsigned char b : hmac_sha256(k4, to_sign)) {
    sig += fmt::format("{:02x}", b);
  }
  // The signature covers q, so it cannot be one of the sorted parameters and is appended
  // afterwards.
  std::string url = "https://" + host + "/?" + q + "&X-Amz-Signature=" + sig;
  return "k8s-aws-v1." + encoding::base64url_encode(url);
}

// Two layers of Base64: the outer one holds PEM text, and each body inside it holds DER. The
// result is the DER bytes of each certificate in the order of the bundle. One bad body fails the
// whole bundle, and so does a bundle without any certificate.
std::expected<std::vector<std::string>, std::string> decode_ca_bundle(const std::string& ca_data) {
  auto raw = b64_decode_strict(trim_ws(ca_data));
  if (!raw) {
    return std::unexpected("Failed to base64-decode cluster CA: " + raw.error());
  }
  if (auto bad = invalid_utf8_at(*raw)) {
    return std::unexpected("Cluster CA is not valid UTF-8 PEM: invalid utf-8 sequence at byte " +
                           std::to_string(*bad));
  }
  std::vector<std::string> certs;
  std::string buffer;
  bool inside = false;
  std::size_t start = 0;
  // A bundle that ends in a newline takes one more round with an empty line, as start then equals
  // the size, which substr accepts. The loop ends when no further newline is found.
  while (start <= raw->size()) {
    auto nl = raw->find('\n', start);
    std::string line = trim_ws(std::string_view(*raw).substr(
        start, nl == std::string::npos ? std::string::npos : nl - start));
    // Looks for the words anywhere in the line, so the number of dashes does not matter. A second
    // BEGIN before an END starts over and drops the half-read body.
    if (line.find("BEGIN CERTIFICATE") != std::string::npos) {
      buffer.clear();
      inside = true;
    } else if (line.find("END CERTIFICATE") != std::string::npos) {
      // An END without a BEGIN is ignored, as is any text between certificates. A body that is not
      // closed by the end of the bundle is not returned.
      if (inside) {
        auto der = b64_decode_strict(trim_ws(buffer));
        if (!der) {
          return std::unexpected("Failed to decode CA certificate body: " + der.error());
        }
        certs.push_back(std::move(*der));
      }
      inside = false;
    } else if (inside) {
      // Lines were trimmed above, so carriage returns and indentation do not reach the strict
      // decoder, which gets the body as one unbroken string.
      buffer += line;
    }
    if (nl == std::string::npos) {
      break;
    }
    start = nl + 1;
  }
  if (certs.empty()) {
    return std::unexpected(std::string("Cluster CA bundle contained no certificates"));
  }
  return certs;
}

// ---- Client building -------------------------------------------------------------------------

namespace {

// The failures of build_kubeconfig and build_eks go through here, so the sink has seen the text by
// the time the caller gets the error. The message is moved only after it was logged.
std::expected<Client, std::string> fail(const ConnLogSink& sink, std::string_view step,
                                        std::string message) {
  conn_log(sink, "error", step, message);
  return std::unexpected(std::move(message));
}

// The order of the steps carries meaning. The shell import comes before the file is read, as
// KUBECONFIG may come from the shell, and PATH is complete before commands are looked up. The exec
// entries are normalized before the preflight and the client use them.
std::expected<Client, std::string> build_kubeconfig(const KubeconfigSpec& spec,
                                                    const ConnLogSink& sink,
                                                    const BuildLimits& limits) {
  conn_log(sink, "info", "source",
           "Connecting via kubeconfig" + (spec.context ? " context '" + *spec.context + "'" : ""));
  conn_log(sink, "info", "path", "Initial PATH=" + path_or_unset());
  for (const auto& line : import_login_shell_env()) {
    conn_log(sink, "info", "env", line);
  }
  auto cli = ensure_cli_path_for_exec();
  if (cli.changed) {
    conn_log(
        sink, "info", "path",
        "Prepended CLI dirs for GUI apps: " + fmt::format("{}", fmt::join(cli.prepended, ", ")));
  } else {
    conn_log(sink, "info", "path", "PATH already includes common CLI dirs (or none exist on disk)");
  }
  conn_log(sink, "info", "path", "Effective PATH=" + path_or_unset());
  // For the log only: a missing `aws` does not end the build, since the context may use another
  // plug-in or none.
  if (auto aws = resolve_command_on_path("aws")) {
    conn_log(sink, "info", "exec", "Resolved `aws` -> " + *aws);
  } else {
    conn_log(sink, "warn", "exec",
             "`aws` not found on PATH \u2014 EKS kubeconfig exec plugins will fail. Install AWS "
             "CLI under /opt/homebrew/bin or use AWS EKS mode.");
  }
  conn_log(sink, "info", "kubeconfig",
           spec.path ? "Reading kubeconfig " + *spec.path + "..."
                     : std::string("Reading kubeconfig (~/.kube/config or $KUBECONFIG)..."));
  auto kc = read_kubeconfig(spec.path);
  if (!kc) {
    return fail(sink, "kubeconfig", kc.error());
  }
  conn_log(sink, "info", "kubeconfig",
           fmt::format("Loaded {} context(s), {} cluster(s), {} user(s); current-context={}",
                       kc->contexts.size(), kc->clusters.size(), kc->users.size(),
                       debug_optional(kc->current_context)));
  // Logged before normalize_exec_auth runs, so the line shows the command as the kubeconfig has
  // it; the notes that follow show what it was resolved to.
  conn_log(sink, "info", "kubeconfig", describe_context_exec(*kc, spec.context));
  auto norm = normalize_exec_auth(*kc);
  for (const auto& note : norm.notes) {
    conn_log(sink, "info", "exec", "Exec command: " + note);
  }
  if (norm.forced > 0) {
    conn_log(sink, "info", "exec",
             fmt::format("Forced interactiveMode=Never on {} exec plugin(s) so credential errors "
                         "are captured instead of discarded, and no plugin can block on a missing "
                         "terminal",
                         norm.forced));
  }
  std::optional<std::string> missing;
  // Commands can be missing for users that the chosen context does not touch, so this is a warning
  // at first. The text is kept and put before the underlying error if a later step fails.
  if (!norm.missing.empty()) {
    missing = diagnose_missing_exec(norm.missing);
    conn_log(sink, "warn", "exec", *missing);
  }
  auto exec = exec_config_for_context(*kc, spec.context);
  if (!exec) {
    conn_log(sink, "info", "exec", "Context uses no exec plugin (client certificate / token auth)");
  } else if (!exec->command) {
    conn_log(sink, "warn", "exec", "Context uses an exec plugin with no `command` set");
  } else {
    preflight_exec_plugin(*exec, sink, limits.preflight);
  }
  conn_log(sink, "info", "auth",
           "Building Kubernetes client (runs exec plugin / loads credentials)...");
  auto cfg = kube::config_for_context(*kc, spec.context);
  if (!cfg) {
    const auto& e = cfg.error();
    // Checked first because a command known to be missing explains more than the matching of words
    // in the error text below.
    if (missing) {
      return fail(sink, "auth", *missing + " Underlying error: " + e);
    }
    if (e.find("exec") != std::string::npos || e.find("No such file") != std::string::npos ||
        e.find("not found") != std::string::npos || e.find("AuthExec") != std::string::npos) {
      return fail(sink, "auth",
                  "Failed at kubeconfig auth / exec credential plugin. For EKS contexts the AWS "
                  "CLI must be discoverable, or use AWS EKS mode instead. Underlying error: " +
                      e);
    }
    return fail(sink, "auth", "Failed to load kubeconfig context: " + e);
  }
  // Logged before cfg is moved into the client; cfg must not be read after that.
  conn_log(sink, "info", "client", "API server URL=" + cfg->server);
  auto client = kube::Client::create(std::move(*cfg), limits.construction);
  if (!client) {
    const auto& e = client.error();
    if (e.timed_out) {
      return fail(sink, "client",
                  fmt::format("Timed out after {}s while building the Kubernetes client. The "
                              "credential plugin is most likely waiting for input that a windowed "
                              "app cannot provide. Refresh your credentials in a terminal (e.g. "
                              "`aws sso login`), or use AWS EKS mode.",
                              limits.construction.count() / 1000));
    }
    // An error that mentions exec points to the preflight lines, which hold the plug-in's own
    // output, and is tested before the list of missing commands.
    if (e.message.find("exec") != std::string::npos) {
      return fail(sink, "client",
                  "Credential plugin failed while building the client. See the `exec` preflight "
                  "lines above for the plugin's own error output. Underlying error: " +
                      e.message);
    }
    if (missing) {
      return fail(sink, "client", *missing + " Underlying error: " + e.message);
    }
    return fail(sink, "client", "Failed to build Kubernetes client: " + e.message);
  }
  conn_log(sink, "info", "client", "Kubernetes client ready");
  return std::move(*client);
}

std::expected<Client, std::string> build_eks(const EksSpec& spec, const ConnLogSink& sink) {
  conn_log(
      sink, "info", "source",
      "Connecting via AWS EKS (cluster='" + spec.cluster_name + "', region='" + spec.region + "')");
  conn_log(sink, "info", "endpoint", "API endpoint=" + spec.endpoint);
  // Serves the log line only, where an empty session token reads as "absent" like one that was not
  // given.
  bool has_token = spec.session_token && !spec.session_token->empty();
  conn_log(sink, "info", "creds",
           "Using access key " + spec.access_key_id.substr(0, 8) +
               "\u2026 (session token: " + (has_token ? "present" : "absent") + ")");
  conn_log(sink, "info", "ca", "Decoding cluster CA bundle...");
  // Decoded before the token is minted, so a broken CA bundle ends the build before any signing
  // takes place.
  auto certs = decode_ca_bundle(spec.ca_data);
  if (!certs) {
    return fail(sink, "ca", certs.error());
  }
  conn_log(sink, "info", "ca", fmt::format("CA bundle OK ({} certificate(s))", certs->size()));
  conn_log(sink, "info", "token",
           "Minting EKS bearer token (STS GetCallerIdentity presign, region=" + spec.region +
               ", cluster=" + spec.cluster_name + ")...");
  auto token = mint_eks_token(spec.access_key_id, spec.secret_access_key, spec.session_token,
                              spec.region, spec.cluster_name);
  // Twelve characters are the 11 of "k8s-aws-v1." and one of the payload, so the log shows the
  // kind of token without giving it away.
  conn_log(sink, "info", "token",
           fmt::format("Token minted (prefix={}, length={})", token.substr(0, 12), token.size()));
  if (auto problem = kube::server_url_problem(spec.endpoint)) {
    return fail(sink, "endpoint", "Invalid EKS endpoint '" + spec.endpoint + "': " + *problem);
  }
  kube::ClientConfig cfg;
  cfg.server = spec.endpoint;
  // Trailing slashes go, so that a request path starting with '/' does not produce a double one.
  // The size test leaves at least one character in place.
  while (cfg.server.size() > 1 && cfg.server.back() == '/') {
    cfg.server.pop_back();
  }
  cfg.ca_pem = der_to_pem(*certs);
  cfg.default_namespace = "default";
  std::string header = "Bearer " + token;
  // Control characters other than a tab are not allowed in an HTTP header value; a line break
  // would end the header early. The message leaves out the value, as it contains the token.
  for (unsigned char ch : header) {
    if ((ch < 32 && ch != '\t') || ch == 127) {
      return fail(sink, "token",
                  "Failed to build authorization header: failed to parse header value");
    }
  }
  cfg.token = token;
  conn_log(sink, "info", "client", "Building Kubernetes client with EKS CA + bearer token...");
  auto client = kube::Client::create(std::move(cfg), std::chrono::milliseconds(0));
  if (!client) {
    return fail(sink, "client", "Failed to build Kubernetes client: " + client.error().message);
  }
  conn_log(sink, "info", "client", "Kubernetes client ready");
  return std::move(*client);
}

}  // namespace

// limits applies to the kubeconfig way only; build_eks runs no plug-in and does not take it.
std::expected<Client, std::string> build_client(const ConnectionSpec& spec, const ConnLogSink& sink,
                                                const BuildLimits& limits) {
  if (const auto* k = std::get_if<KubeconfigSpec>(&spec.v)) {
    return build_kubeconfig(*k, sink, limits);
  }
  return build_eks(std::get<EksSpec>(spec.v), sink);
}

// ---- Client cache ----------------------------------------------------------------------------

ClientRegistry::ClientRegistry() : clock_([] { return std::chrono::steady_clock::now(); }) {}

// A new clock counts for later calls only; times already stored with clients stay as they are and
// are compared with the new clock's readings.
void ClientRegistry::set_clock(SteadyClock clock) {
  std::lock_guard lock(mu_);
  clock_ = std::move(clock);
}
void ClientRegistry::set_builder(Builder builder) {
  std::lock_guard lock(mu_);
  builder_ = std::move(builder);
}
void ClientRegistry::set_limits(BuildLimits limits) {
  std::lock_guard lock(mu_);
  limits_ = limits;
}

// The clock is copied under the lock and called outside it, so foreign code does not run while mu_
// is held. As this function takes mu_ itself, get_fresh and store call it before they lock.
std::chrono::steady_clock::time_point ClientRegistry::now() {
  SteadyClock c;
  {
    std::lock_guard lock(mu_);
    c = clock_;
  }
  return c();
}

// Builder and limits are copied so that a build, which may take many seconds, does not hold mu_
// and block lookups for other clusters. Setters called in the meantime affect the next build. A
// builder that was set replaces build_client and is not passed the limits.
std::expected<Client, std::string> ClientRegistry::build(const ConnectionSpec& spec,
                                                         const ConnLogSink& sink) {
  Builder b;
  BuildLimits l;
  {
    std::lock_guard lock(mu_);
    b = builder_;
    l = limits_;
  }
  if (b) {
    return b(spec, sink);
  }
  return build_client(spec, sink, l);
}

std::optional<ClientRegistry::Fresh> ClientRegistry::get_fresh(const std::string& key,
                                                               std::chrono::seconds max_age) {
  auto t = now();
  std::lock_guard lock(mu_);
  auto it = clients_.find(key);
  if (it == clients_.end()) {
    return std::nullopt;
  }
  // An entry exactly max_age old is already stale: 600 s against a limit of 600 s gives nullopt.
  // The entry stays in the map, which lets acquire_client_no_older_than log that it is rebuilding;
  // store later overwrites it.
  auto age = t - it->second.stored_at;
  if (age >= max_age) {
    return std::nullopt;
  }
  return Fresh{it->second.client, std::chrono::duration_cast<std::chrono::seconds>(age)};
}

// Gives the same lock object to all callers of a key, created on first use. The shared_ptr keeps
// it alive for a caller that still holds it after the map entry is gone.
std::shared_ptr<ClientRegistry::BuilderLock> ClientRegistry::builder_for(const std::string& key) {
  std::lock_guard lock(mu_);
  auto& b = builders_[key];
  if (!b) {
    b = std::make_shared<BuilderLock>();
  }
  return b;
}

// Age counts from this call, after the build has finished, not from its start.
void ClientRegistry::store(const std::string& key, const Client& client) {
  auto t = now();
  std::lock_guard lock(mu_);
  clients_.insert_or_assign(key, Entry{client, t});
}

bool ClientRegistry::remove(const std::string& key) {
  std::lock_guard lock(mu_);
  bool existed = clients_.erase(key) > 0;
  // A count of 1 means that only the map holds the lock, and with mu_ taken builder_for cannot
  // hand out another. While a caller still holds it the entry stays; otherwise a newcomer would
  // get a second lock for the same key and build alongside the first.
  if (auto it = builders_.find(key); it != builders_.end() && it->second.use_count() == 1) {
    builders_.erase(it);
  }
  return existed;
}

// Drops just the client. The key's builder lock stays, with its generation count and last failure,
// unlike in remove.
void ClientRegistry::invalidate(const std::string& key) {
  std::lock_guard lock(mu_);
  clients_.erase(key);
}

bool ClientRegistry::has_entry(const std::string& key) {
  std::lock_guard lock(mu_);
  return clients_.count(key) > 0;
}

bool ClientRegistry::has_builder(const std::string& key) {
  std::lock_guard lock(mu_);
  return builders_.count(key) > 0;
}

// Tries the cache, then queues on the key's permit, looks again and builds. The locks nest in one
// order: permit, then builder->mu, then the registry's own mu_ inside its methods. Taking them the
// other way round elsewhere could deadlock.
std::expected<Client, std::string> acquire_client_no_older_than(ClientRegistry& cache,
                                                                const ConnectionSpec& spec,
                                                                const ConnLogSink& sink,
                                                                std::chrono::seconds max_age) {
  auto key = spec.cache_key();
  auto reuse = [&](const ClientRegistry::Fresh& f) {
    conn_log(sink, "info", "client",
             fmt::format("Reusing existing connection to {} (established {}s ago)", spec.label(),
                         f.age.count()));
    return f.client;
  };
  if (auto f = cache.get_fresh(key, max_age)) {
    return reuse(*f);
  }
  auto builder = cache.builder_for(key);
  // Read before queueing on permit, so that a failure during the wait can be told from an older
  // one. If this is 4 and the build ahead fails as number 5, then 5 > 4 and its error is shared. A
  // caller who comes afterwards reads 5, finds 5 > 5 false and starts a build of its own.
  std::uint64_t seen_generation = 0;
  {
    std::lock_guard lock(builder->mu);
    seen_generation = builder->generation;
  }
  std::lock_guard permit(builder->permit);
  // Second look, since the holder of the permit may have stored a client while this caller waited.
  // Without it each queued caller would build again.
  if (auto f = cache.get_fresh(key, max_age)) {
    return reuse(*f);
  }
  {
    // A build that ran while this caller queued failed: share its outcome instead of starting
    // another credential plug-in run right away.
    std::lock_guard lock(builder->mu);
    if (builder->failure && builder->failure->first > seen_generation) {
      std::string error = builder->failure->second;
      conn_log(sink, "error", "client", error);
      return std::unexpected(error);
    }
  }
  if (cache.has_entry(key)) {
    conn_log(sink, "info", "client",
             "Cached connection to " + spec.label() +
                 " is stale - rebuilding so credentials stay fresh");
  }
  // Runs with permit held but not builder->mu, so newcomers can still read the generation and join
  // the queue while the build goes on.
  auto built = cache.build(spec, sink);
  std::lock_guard lock(builder->mu);
  // Counts finished builds, good and failed alike. It has to rise before failure is recorded,
  // because the comparison above needs a number greater than the one the waiting callers saw.
  ++builder->generation;
  if (!built) {
    builder->failure = std::pair{builder->generation, built.error()};
    return std::unexpected(built.error());
  }
  // A success clears the earlier failure. The client is stored before permit is released, so the
  // next caller in the queue finds it on its second look.
  builder->failure.reset();
  cache.store(key, *built);
  return built;
}

// The age limits are 10 minutes for EKS and 30 for a kubeconfig. build_eks puts one token, signed
// at build time, into the client, so an EKS client is of use only as long as that token is
// accepted.
std::expected<Client, std::string> acquire_client(ClientRegistry& cache, const ConnectionSpec& spec,
                                                  const ConnLogSink& sink) {
  return acquire_client_no_older_than(cache, spec, sink,
                                      std::chrono::seconds(spec.is_eks() ? 600 : 1800));
}

// Asks for a younger EKS client, 3 minutes at most, as a stream goes on using it after it was
// handed out. An entry 200 s old is reused by acquire_client but rebuilt here; the new client
// takes the same cache slot and serves both.
std::expected<Client, std::string> acquire_streaming_client(ClientRegistry& cache,
                                                            const ConnectionSpec& spec,
                                                            const ConnLogSink& sink) {
  return acquire_client_no_older_than(cache, spec, sink,
                                      std::chrono::seconds(spec.is_eks() ? 180 : 1800));
}

void invalidate_client(ClientRegistry& cache, const ConnectionSpec& spec) {
  cache.invalidate(spec.cache_key());
}

// Matches text, without regard to case: "401" or "unauthorized" anywhere is enough, while 403
// counts only when followed by "forbidden". A match that was not meant costs no more than one
// extra build.
bool should_invalidate_client(std::string_view error_text) {
  auto s = ascii_lower(error_text);
  return s.find("401") != std::string::npos || s.find("unauthorized") != std::string::npos ||
         s.find("403 forbidden") != std::string::npos;
}

}  // namespace nebrix::k8s_client

namespace nebrix::json_io {

// The "kind" field selects the variant, and the whole object then goes to that variant's own
// decoder. kind is checked for presence, type and value before anything else is read.
Result<k8s_client::ConnectionSpec> Codec<k8s_client::ConnectionSpec>::decode(const Json& j) {
  if (!j.is_object()) {
    return std::unexpected(invalid_type(j, "internally tagged enum ConnectionSpec"));
  }
  auto kind = j.find("kind");
  if (kind == j.end()) {
    return std::unexpected(std::string("missing field `kind`"));
  }
  if (!kind->is_string()) {
    return std::unexpected(invalid_type(*kind, "a variant identifier"));
  }
  // A reference into j, which is not changed here and outlives the call, so no copy is needed.
  const auto& k = kind->get_ref<const std::string&>();
  if (k == "kubeconfig") {
    auto v = json_io::decode<k8s_client::KubeconfigSpec>(j);
    if (!v) {
      return std::unexpected(v.error());
    }
    // System calls take a path as a C string and would stop at the NUL, opening another file than
    // the one named, so such a path is refused during decoding.
    if (v->path && json_io::holds_nul(*v->path)) {
      return std::unexpected(std::string(json_io::nul_in_path));
    }
    return k8s_client::ConnectionSpec{std::move(*v)};
  }
  if (k == "eks") {
    auto v = json_io::decode<k8s_client::EksSpec>(j);
    if (!v) {
      return std::unexpected(v.error());
    }
    return k8s_client::ConnectionSpec{std::move(*v)};
  }
  return std::unexpected(unknown_variant(k, {"kubeconfig", "eks"}));
}

}  // namespace nebrix::json_io

#include "app_state.hpp"
#include "args.hpp"
#include "command_table.hpp"

namespace nebrix::k8s_client {
namespace {

CommandResult list_contexts_command(const Call& call) {
  NEBRIX_TRY(path, args::path<std::optional<std::string>>(call, "path"));
  NEBRIX_TRY(list, list_kube_contexts(path));
  return reply(list);
}

// Uses remove and not invalidate, so the key's builder lock goes too when nobody holds it. The
// reply tells whether a client was cached. The connection must give the same cache_key as the one
// that was opened, credentials included for EKS.
CommandResult evict_command(const Call& call) {
  NEBRIX_TRY(connection, args::required<ConnectionSpec>(call, "connection"));
  return reply(call.state.k8s_clients.registry->remove(connection.cache_key()));
}

}  // namespace

// Callers reach the commands by these strings, so renaming one breaks them without a compile
// error.
void register_commands(CommandTable& table) {
  table.add("k8s_list_kube_contexts", CommandKind::async, list_contexts_command);
  table.add("k8s_client_evict", CommandKind::async, evict_command);
}

}  // namespace nebrix::k8s_client
