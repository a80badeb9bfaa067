/*
 * Runs the built binary in a private temporary home and posts commands to it over HTTP. The
 * constructor fills the environment, starts the process and reads its output until a line gives
 * the port and token; call() puts both into each request. From then on a background thread
 * consumes the output until the destructor stops it. The free functions read a process's memory
 * figures and build sanitizer options for the session's environment.
 */
#include "bridge_session.hpp"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <vector>

#include <curl/curl.h>

namespace nebrix::testing {
namespace {

// libcurl may deliver a body in several pieces, so each is appended; returning less than the full
// count would make it abort the transfer.
size_t collect(char* data, size_t size, size_t n, void* out) {
  static_cast<std::string*>(out)->append(data, size * n);
  return size * n;
}

}  // namespace

long status_kib(pid_t pid, const std::string& field) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    // The colon makes the whole field name match. For "VmRSS:   2048 kB", stol skips the blanks,
    // stops at the unit and gives 2048.
    if (line.starts_with(field + ":")) {
      return std::stol(line.substr(field.size() + 1));
    }
  }
  return -1;
}

std::map<std::string, std::string> small_quarantine() {
  const char* inherited = std::getenv("ASAN_OPTIONS");  // NOLINT(concurrency-mt-unsafe)
  // Inherited options go first because the sanitizer lets a later setting of the same option win.
  return {{"ASAN_OPTIONS", (inherited ? std::string(inherited) + ":" : std::string()) +
                               "quarantine_size_mb=8:thread_local_quarantine_size_kb=256"}};
}

BridgeSession::BridgeSession(const std::map<std::string, std::string>& extra_env)
    : home_(make_temp_dir()) {
  std::filesystem::create_directories(home_ + "/config");
  std::filesystem::create_directories(home_ + "/data");
  // Every cloud address is a closed local port, so no call waits on the network.
  std::map<std::string, std::string> env{
      {"HOME", home_},
      {"XDG_DATA_HOME", home_ + "/data"},
      {"XDG_CONFIG_HOME", home_ + "/config"},
      {"TMPDIR", home_},
      {"SHELL", "/bin/sh"},
      {"KUBECONFIG", home_ + "/no-kubeconfig"},
      {"AWS_ENDPOINT_URL", "http://127.0.0.1:9"},
      {"AWS_EC2_METADATA_DISABLED", "true"},
      {"NO_PROXY", "*"},
  };
  // Applied after the defaults, so a caller's value replaces one with the same key.
  for (const auto& [key, value] : extra_env) {
    env[key] = value;
  }
  // The working folder is the private home too: a relative path lands there.
  child_ = std::make_unique<Child>(
      std::vector<std::string>{"/bin/sh", "-c", "cd \"$HOME\" && exec \"$0\" --serve", NEBRIX_BIN},
      env);
  static const std::regex shape(R"(.*http://127\.0\.0\.1:([0-9]+)/#token=([0-9a-f]{64}).*)");
  // At most four lines are tried, each with its own 60 s wait. Without a match port_ stays empty,
  // which started() reports as false.
  for (int i = 0; i < 4; ++i) {
    auto line = child_->read_line(60'000);
    if (!line) {
      break;
    }
    std::smatch m;
    if (std::regex_match(*line, m, shape)) {
      port_ = m[1];
      token_ = m[2];
      break;
    }
  }
  // Started only after the loop above, so two readers never compete for the output. The 200 ms
  // wait bounds how late stop_ is noticed.
  drain_ = std::thread([this] {
    while (!stop_.load()) {
      (void)child_->read_line(200);
    }
  });
}

BridgeSession::~BridgeSession() {
  // The thread reads through child_, so it must be joined before child_ is reset.
  stop_.store(true);
  if (drain_.joinable()) {
    drain_.join();
  }
  child_.reset();
  std::error_code ec;
  std::filesystem::remove_all(home_, ec);
}

BridgeAnswer BridgeSession::call(const std::string& name, const std::string& body,
                                 long timeout_seconds) const {
  BridgeAnswer a;
  CURL* h = curl_easy_init();
  curl_slist* headers = nullptr;
  const std::string auth = "Authorization: Bearer " + token_;
  headers = curl_slist_append(headers, auth.c_str());
  headers = curl_slist_append(headers, "Content-Type: application/json");
  const std::string url = "http://127.0.0.1:" + port_ + "/ipc/" + name;
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &a.body);
  curl_easy_setopt(h, CURLOPT_TIMEOUT, timeout_seconds);
  curl_easy_setopt(h, CURLOPT_NOPROXY, "*");
  // libcurl keeps only this pointer, so body must live until the transfer ends; the explicit size
  // lets it contain NUL bytes.
  curl_easy_setopt(h, CURLOPT_POSTFIELDS, body.data());
  curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  CURLcode rc = curl_easy_perform(h);
  if (rc == CURLE_OK) {
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &a.status);
  } else {
    a.timed_out = rc == CURLE_OPERATION_TIMEDOUT;
  }
  curl_slist_free_all(headers);
  curl_easy_cleanup(h);
  return a;
}

std::string BridgeSession::text_of(const BridgeAnswer& a) const {
  return std::to_string(a.status) + (a.timed_out ? " (timed out) " : " ") + a.body;
}

}  // namespace nebrix::testing
