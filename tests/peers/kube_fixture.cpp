/*
 * Runs a Python API server as a child process for tests, with certificates, state and helper files
 * in a temporary directory of its own. The constructor prepares the files and start() launches the
 * server and waits for it to publish its port; kubeconfigs and control calls then point at that
 * running server. stop() and start() can be paired to restart it on the same directory, and the
 * destructor removes everything.
 */
#include "kube_fixture.hpp"

#include <array>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/kube/client.hpp"

#ifndef NEBRIX_PEERS_DIR
#error "NEBRIX_PEERS_DIR must name tests/peers"
#endif

namespace nebrix::testing {
namespace {

// A file that cannot be opened reads as an empty string, not as an error.
std::string read_all(const std::filesystem::path& p) {
  std::ifstream in(p);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Built before a fork: the child of a process with other threads may not allocate.
std::vector<char*> exec_argv(const std::vector<std::string>& argv) {
  std::vector<char*> a;
  for (const auto& s : argv) {
    // The pointers borrow from argv, which must stay alive and unchanged until exec. The
    // const_cast is only for execvp's signature; it does not write to the strings.
    a.push_back(const_cast<char*>(s.c_str()));
  }
  a.push_back(nullptr);
  return a;
}

// Waits for the program and returns its exit code, 127 when it could not be started, or -1 when a
// signal ended it.
int run(const std::vector<std::string>& argv) {
  const std::vector<char*> a = exec_argv(argv);
  pid_t pid = fork();
  if (pid == 0) {
    execvp(a[0], a.data());
    // _exit skips exit handlers and stdio flushing, which would otherwise repeat the parent's
    // buffered output from the child.
    _exit(127);
  }
  int st = 0;
  waitpid(pid, &st, 0);
  return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

}  // namespace

KubeFixture::KubeFixture(const nlohmann::json& state, std::vector<std::string> client_cns,
                         std::vector<std::string> extra_args)
    : extra_args_(std::move(extra_args)) {
  // Process id plus counter keeps fixtures apart, both within one test program and between
  // programs running side by side.
  static int counter = 0;
  dir_ = std::filesystem::temp_directory_path() /
         ("kube-fixture-" + std::to_string(getpid()) + "-" + std::to_string(counter++));
  // A dead process with the same id may have left a directory behind.
  std::filesystem::remove_all(dir_);
  std::filesystem::create_directories(dir_);
  std::vector<std::string> argv = {"sh", std::string(NEBRIX_PEERS_DIR) + "/kube_fixture_certs.sh",
                                   dir_.string()};
  argv.insert(argv.end(), client_cns.begin(), client_cns.end());
  if (run(argv) != 0) {
    throw std::runtime_error("could not make fixture certificates");
  }
  // The temporary stream closes at the end of this statement, so the file is complete before
  // start() passes it to the server.
  std::ofstream(dir_ / "state.json") << state.dump();
  start();
}

KubeFixture::~KubeFixture() {
  // The server goes first so that it is not running while its files are deleted. The error_code
  // overload keeps a failed removal from throwing out of the destructor.
  stop();
  std::error_code ec;
  std::filesystem::remove_all(dir_, ec);
}

std::string KubeFixture::ca_pem() const { return read_all(dir_ / "ca.crt"); }
// Only builds the path; whether a certificate exists for this name is not checked.
std::filesystem::path KubeFixture::client_cert(const std::string& cn) const {
  return dir_ / ("client-" + cn + ".crt");
}
std::filesystem::path KubeFixture::client_key(const std::string& cn) const {
  return dir_ / ("client-" + cn + ".key");
}

void KubeFixture::start() {
  auto port_file = dir_ / "port";
  // The file's appearance is the ready signal, so one left from an earlier start would end the
  // wait below too soon, with an old port.
  std::filesystem::remove(port_file);
  // The parent check ends the server with the test; the lifetime only backs it up, and must
  // outlast a slow test (CTest stops one at 900 s).
  std::vector<std::string> argv = {
      "python3",         std::string(NEBRIX_PEERS_DIR) + "/kube_fixture.py",
      "--port",          std::to_string(port_),
      "--port-file",     port_file.string(),
      "--cert",          (dir_ / "server.crt").string(),
      "--key",           (dir_ / "server.key").string(),
      "--client-ca",     (dir_ / "ca.crt").string(),
      "--state",         (dir_ / "state.json").string(),
      "--control-token", "ctl",
      "--lifetime",      "3600"};
  argv.insert(argv.end(), extra_args_.begin(), extra_args_.end());
  // Built after the last argument is added, since growing the vector could move the strings it
  // points to.
  const std::vector<char*> a = exec_argv(argv);
  pid_ = fork();
  if (pid_ == 0) {
    execvp(a[0], a.data());
    _exit(127);
  }
  // Generous: on a busy machine a Python start can take many seconds.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(90);
  while (!std::filesystem::exists(port_file)) {
    if (std::chrono::steady_clock::now() > deadline) {
      throw std::runtime_error("kube fixture did not start");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // Kept in port_, so a later start() asks for the same port and addresses handed out earlier stay
  // valid.
  port_ = std::stoi(read_all(port_file));
}

void KubeFixture::stop() {
  if (pid_ > 0) {
    // SIGKILL cannot be caught or delayed, so the wait that reaps the child is short. Resetting
    // pid_ makes a second stop() do nothing.
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }
}

// users_yaml is pasted in unchanged, so it must be ready-indented list items ending in a newline:
// "contexts:" follows directly. Each pair in `contexts` is a context name and its user; an empty
// `current` leaves current-context out.
std::filesystem::path KubeFixture::write_kubeconfig(
    const std::string& users_yaml, const std::vector<std::pair<std::string, std::string>>& contexts,
    const std::string& current, const std::string& file) const {
  std::ostringstream y;
  y << "apiVersion: v1\nkind: Config\nclusters:\n- name: fx\n  cluster:\n    server: " << server()
    << "\n    certificate-authority: " << (dir_ / "ca.crt").string() << "\nusers:\n"
    << users_yaml << "contexts:\n";
  for (const auto& [ctx, user] : contexts) {
    y << "- name: " << ctx << "\n  context:\n    cluster: fx\n    user: " << user << "\n";
  }
  if (!current.empty()) {
    y << "current-context: " << current << "\n";
  }
  auto p = dir_ / file;
  std::ofstream(p) << y.str();
  return p;
}

// Sends the operation as a GET with the JSON in a "body" query parameter, left out when body is
// null. Failures to create the client or complete the call become exceptions.
nlohmann::json KubeFixture::control(const std::string& op, const nlohmann::json& body) const {
  kube::ClientConfig cfg;
  cfg.server = server();
  cfg.ca_pem = ca_pem();
  // Must equal the --control-token value that start() passes.
  cfg.headers = {{"X-Fixture-Token", "ctl"}};
  auto c = kube::Client::create(cfg, std::chrono::milliseconds(0));
  if (!c) {
    throw std::runtime_error(c.error().message);
  }
  kube::Query q;
  if (!body.is_null()) {
    q.emplace_back("body", body.dump());
  }
  auto r = c->get_json("/fixture/" + op, q);
  if (!r) {
    throw std::runtime_error("fixture control " + op + " failed: " + r.error().message);
  }
  return *r;
}

std::filesystem::path KubeFixture::script(const std::string& name, const std::string& body) const {
  auto p = dir_ / name;
  // Closed at the end of the statement, because Linux refuses to execute a file that is still open
  // for writing.
  std::ofstream(p) << "#!/bin/sh\n" << body << "\n";
  std::filesystem::permissions(p, std::filesystem::perms::owner_all);
  return p;
}

// args goes through the shell, so it may hold several words and needs shell quoting. Error output
// is merged into out; the result is the exit code, or -1 when the shell did not exit normally.
int run_kubectl(const std::string& kubeconfig, const std::string& args, std::string& out) {
  std::string cmd = "KUBECONFIG='" + kubeconfig + "' kubectl " + args + " 2>&1";
  FILE* p = popen(cmd.c_str(), "r");
  std::array<char, 4096> buf{};
  out.clear();
  // Drained to the end before pclose, so the command cannot block on a full pipe while we wait for
  // it.
  while (auto n = fread(buf.data(), 1, buf.size(), p)) {
    out.append(buf.data(), n);
  }
  int st = pclose(p);
  return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

}  // namespace nebrix::testing
