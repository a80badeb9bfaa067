/*
 * Launches helper servers as child processes and waits until they accept connections.
 * PeerProcess::start forks the command with pipes on its standard input and output, reads the port
 * it prints, then probes that port until it answers or the deadline passes. The object owns the
 * process group and the write end of the child's input, and its destructor gives both up.
 * MotoServer wraps such a process, and hands out client settings aimed at its endpoint and,
 * through make_checked_user, credentials for calls whose signatures are checked.
 */
#include "peers/moto.hpp"

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/aws/xml.hpp"

extern char** environ;

namespace nebrix::test_peers {

namespace {

// One connection attempt to loopback: it succeeds only once something listens on the port, and the
// connection is closed again without sending anything.
bool port_answers(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    return false;
  }
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  ::close(fd);
  return ok;
}

// Reads the child's first line ("PORT <n>") within the deadline.
std::optional<int> read_port(int fd, std::chrono::steady_clock::time_point deadline) {
  std::string line;
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd p{fd, POLLIN, 0};
    // Waiting in slices of 200 ms lets the loop look at the deadline again even when the child
    // prints nothing. A timeout and an interrupted poll both just try again.
    if (::poll(&p, 1, 200) <= 0) {
      continue;
    }
    char c = 0;
    // After poll reports data, reading a single byte cannot block, whereas waiting for a full line
    // could outlast the deadline.
    auto n = ::read(fd, &c, 1);
    if (n <= 0) {
      return std::nullopt;  // the child ended before it listened
    }
    // Other lines printed before the port, such as warnings, are dropped. "PORT 5000" gives 5000,
    // read from offset 5.
    if (c == '\n') {
      if (line.starts_with("PORT ")) {
        return std::atoi(line.c_str() + 5);
      }
      line.clear();
      continue;
    }
    line.push_back(c);
  }
  return std::nullopt;
}

}  // namespace

std::unique_ptr<PeerProcess> PeerProcess::start(const std::vector<std::string>& argv,
                                                const std::map<std::string, std::string>& env,
                                                int wait_seconds) {
  int in_pipe[2];
  int out_pipe[2];
  if (::pipe2(in_pipe, O_CLOEXEC) != 0) {
    return nullptr;
  }
  if (::pipe2(out_pipe, O_CLOEXEC) != 0) {
    ::close(in_pipe[0]);
    ::close(in_pipe[1]);
    return nullptr;
  }
  // The environment and argument arrays are built before the fork, because the child of a process
  // with several threads should not allocate memory before it calls exec.
  std::vector<std::string> env_text;
  for (char** e = environ; *e; ++e) {
    std::string kv(*e);
    // An inherited variable that `env` also names is left out, so the child sees one value for it:
    // the one appended below.
    if (!env.contains(kv.substr(0, kv.find('=')))) {
      env_text.push_back(std::move(kv));
    }
  }
  for (const auto& [k, v] : env) {
    env_text.push_back(k + "=" + v);
  }
  // These pointers lead into the strings of env_text, so they are taken only once that vector has
  // stopped growing.
  std::vector<char*> envp;
  for (auto& s : env_text) {
    envp.push_back(s.data());
  }
  envp.push_back(nullptr);
  std::vector<std::string> args = argv;
  std::vector<char*> cargv;
  for (auto& a : args) {
    cargv.push_back(a.data());
  }
  cargv.push_back(nullptr);

  pid_t parent = ::getpid();
  pid_t pid = ::fork();
  if (pid < 0) {
    return nullptr;
  }
  if (pid == 0) {
    // Own process group, so the destructor can stop whatever the peer starts; die with the test.
    ::setpgid(0, 0);
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    // If the parent ended before prctl took effect, no death signal would ever arrive. A changed
    // parent id reveals that case, and the child exits by itself.
    if (::getppid() != parent) {
      ::_exit(127);
    }
    ::dup2(in_pipe[0], 0);
    ::dup2(out_pipe[1], 1);
    ::execvpe(cargv[0], cargv.data(), envp.data());
    ::_exit(127);
  }
  ::setpgid(pid, pid);
  ::close(in_pipe[0]);
  ::close(out_pipe[1]);
  // One deadline covers both steps, so time spent waiting for the port line is taken from the time
  // left for probing.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(wait_seconds);
  auto port = read_port(out_pipe[0], deadline);
  ::close(out_pipe[0]);
  std::unique_ptr<PeerProcess> peer(new PeerProcess(pid, in_pipe[1], port.value_or(0)));
  if (!port) {
    return nullptr;  // the destructor stops the child
  }
  while (!port_answers(*port)) {
    if (std::chrono::steady_clock::now() > deadline) {
      return nullptr;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return peer;
}

PeerProcess::~PeerProcess() {
  ::close(stdin_fd_);
  ::kill(-pid_, SIGTERM);
  // Gives the child about one second (50 waits of 20 ms) to end after SIGTERM, before the whole
  // group is killed and the child reaped.
  for (int i = 0; i < 50; ++i) {
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      ::kill(-pid_, SIGKILL);  // anything the peer left in its group
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ::kill(-pid_, SIGKILL);
  ::waitpid(pid_, nullptr, 0);
}

std::string PeerProcess::endpoint() const { return "http://127.0.0.1:" + std::to_string(port_); }

bool moto_available() {
  // The static runs the import check once per process, since starting Python is slow; later calls
  // reuse the answer.
  static const bool available =
      std::system("python3 -c 'import moto.moto_server.threaded_moto_server' >/dev/null 2>&1") == 0;
  return available;
}

std::unique_ptr<MotoServer> MotoServer::start(const MotoOptions& options) {
  std::map<std::string, std::string> env{{"PYTHONUNBUFFERED", "1"}};
  if (options.auth_after) {
    env["INITIAL_NO_AUTH_ACTION_COUNT"] = std::to_string(*options.auth_after);
  }
  auto p = PeerProcess::start({"python3", NEBRIX_PEERS_DIR "/moto_runner.py"}, env, 60);
  if (!p) {
    return nullptr;
  }
  return std::unique_ptr<MotoServer>(new MotoServer(std::move(p)));
}

aws::EnvLookup MotoServer::env() const {
  // The endpoint is captured by value, so the lookup stays usable after this MotoServer is gone.
  return [endpoint = endpoint()](std::string_view name) -> std::optional<std::string> {
    if (name == "AWS_ENDPOINT_URL") {
      return endpoint;
    }
    return std::nullopt;
  };
}

aws::Config MotoServer::config(const aws::Credentials& credentials,
                               const std::string& region) const {
  aws::Config c;
  c.region = region;
  c.credentials = credentials;
  c.provider_name = "moto-test";
  c.env = env();
  // A single attempt keeps the count of unauthenticated calls predictable: a retry would use up
  // one more of the free calls that make_checked_user relies on.
  c.retry.max_attempts = 1;
  return c;
}

std::expected<aws::Credentials, aws::Error> MotoServer::make_checked_user(
    const std::string& user_name) const {
  // These made-up credentials work only while calls are still unchecked, so the three requests
  // below must be the first ones the server gets.
  aws::Client iam(config({"AKIDBOOTSTRAP", "bootstrap-secret", std::nullopt}), aws::services::iam);
  const std::string version = "2010-05-08";
  auto user = iam.query("CreateUser", version, aws::QueryParams().set("UserName", user_name));
  if (!user) {
    return std::unexpected(user.error());
  }
  auto key = iam.query("CreateAccessKey", version, aws::QueryParams().set("UserName", user_name));
  if (!key) {
    return std::unexpected(key.error());
  }
  auto root = key->document_element();
  aws::Credentials out;
  out.access_key_id = aws::xml::text_or_empty(root, "CreateAccessKeyResult/AccessKey/AccessKeyId");
  out.secret_access_key =
      aws::xml::text_or_empty(root, "CreateAccessKeyResult/AccessKey/SecretAccessKey");
  // Must come before checking starts: the new user has no permissions until this policy is
  // attached, so its own later calls would be denied.
  auto policy = iam.query(
      "PutUserPolicy", version,
      aws::QueryParams()
          .set("UserName", user_name)
          .set("PolicyName", "allow-all")
          .set(
              "PolicyDocument",
              R"({"Version":"2012-10-17","Statement":[{"Effect":"Allow","Action":"*","Resource":"*"}]})"));
  if (!policy) {
    return std::unexpected(policy.error());
  }
  return out;
}

}  // namespace nebrix::test_peers
