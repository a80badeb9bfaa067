#pragma once
// Test peers started as child processes: moto's server, and the generic launcher the fixture
// servers share. Each listens on 127.0.0.1 on a free port, and stops with its owner: the
// destructor kills the process group, and the child also exits when its stdin closes (the test
// process ended) or the thread that started it ends. Start peers from the test's own thread.
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/aws/client.hpp"
#include "platform/aws/credentials.hpp"
#include "platform/aws/endpoints.hpp"

namespace nebrix::test_peers {

// A child process that prints "PORT <n>" on its first line once it listens.
class PeerProcess {
 public:
  // Starts `argv` (argv[0] searched on PATH) with `env` added to this process's environment.
  // Nothing when it cannot be started or does not report a port within `wait_seconds`.
  static std::unique_ptr<PeerProcess> start(const std::vector<std::string>& argv,
                                            const std::map<std::string, std::string>& env,
                                            int wait_seconds = 90);
  ~PeerProcess();
  PeerProcess(const PeerProcess&) = delete;
  PeerProcess& operator=(const PeerProcess&) = delete;

  int port() const { return port_; }
  int pid() const { return pid_; }
  // "http://127.0.0.1:<port>".
  std::string endpoint() const;

 private:
  PeerProcess(int pid, int stdin_fd, int port) : pid_(pid), stdin_fd_(stdin_fd), port_(port) {}
  int pid_;
  int stdin_fd_;
  int port_;
};

// True when python3 can import moto (the moto tests skip otherwise).
bool moto_available();

struct MotoOptions {
  // Check signatures after this many unauthenticated calls (INITIAL_NO_AUTH_ACTION_COUNT).
  std::optional<int> auth_after;
};

class MotoServer {
 public:
  static std::unique_ptr<MotoServer> start(const MotoOptions& options = {});

  std::string endpoint() const { return process_->endpoint(); }
  int pid() const { return process_->pid(); }
  // Answers AWS_ENDPOINT_URL with this server for every service and nothing else.
  aws::EnvLookup env() const;
  // A configuration for `credentials` aimed at this server.
  aws::Config config(const aws::Credentials& credentials,
                     const std::string& region = "us-east-1") const;

  // With signature checking on (auth_after = 3): makes an IAM user, its access key and an
  // inline allow-all policy with the three free calls, and answers the key. Later calls are
  // checked against it.
  std::expected<aws::Credentials, aws::Error> make_checked_user(
      const std::string& user_name = "nebrix-test") const;

 private:
  explicit MotoServer(std::unique_ptr<PeerProcess> p) : process_(std::move(p)) {}
  std::unique_ptr<PeerProcess> process_;
};

}  // namespace nebrix::test_peers
