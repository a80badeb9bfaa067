/*
 * Starts the bridge binary as a child process and talks to it in two ways: whole HTTP exchanges
 * through libcurl, and hand-written bytes over a loopback socket. The Bridge constructor parses
 * port and token from the child's second output line; ipc and plugin build their URL and bearer
 * header from those two and pass them to request. raw_exchange needs just the port and chains
 * raw_connect with read_status_line.
 */
#include "bridge_client.hpp"

#include <filesystem>
#include <regex>

#include <arpa/inet.h>
#include <curl/curl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace nebrix::testing {

namespace {

// Serves both the body and the header callback. Returning the full byte count tells libcurl the
// chunk was taken; any other count would abort the transfer.
size_t collect(char* data, size_t size, size_t n, void* out) {
  static_cast<std::string*>(out)->append(data, size * n);
  return size * n;
}

}  // namespace

// The match is case-sensitive, and stol stops at the line end, so "X-Nebrix-Event-Id: 42\r\n"
// gives 42.
long Answer::event_id() const {
  const std::string name = "X-Nebrix-Event-Id: ";
  auto at = head.find(name);
  return at == std::string::npos ? -1 : std::stol(head.substr(at + name.size()));
}

// A failed transfer is reported by status staying 0; body and head may then hold whatever arrived
// before the failure.
Answer request(const std::string& url, const std::string* body,
               const std::vector<std::string>& headers, const char* method) {
  Answer a;
  CURL* h = curl_easy_init();
  curl_slist* list = nullptr;
  for (const auto& x : headers) {
    list = curl_slist_append(list, x.c_str());
  }
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, list);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &a.body);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, collect);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &a.head);
  curl_easy_setopt(h, CURLOPT_TIMEOUT, 60L);
  // Keeps proxy settings from the environment from diverting calls meant for the loopback address.
  curl_easy_setopt(h, CURLOPT_NOPROXY, "*");
  if (body) {
    // libcurl keeps this pointer without copying, so the string must outlive the perform call. The
    // explicit size lets a body contain zero bytes.
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, body->data());
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE, static_cast<long>(body->size()));
  }
  if (method) {
    curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, method);
  }
  if (curl_easy_perform(h) == CURLE_OK) {
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &a.status);
    char* type = nullptr;
    curl_easy_getinfo(h, CURLINFO_CONTENT_TYPE, &type);
    // The pointer belongs to the handle and is null without a Content-Type header, hence the copy
    // before cleanup.
    a.content_type = type ? type : "";
  }
  curl_slist_free_all(list);
  curl_easy_cleanup(h);
  return a;
}

Bridge::Bridge(const char* binary, std::map<std::string, std::string> env)
    : home_(make_temp_dir()) {
  // try_emplace leaves a value the caller passed in place, so a test can override each of these.
  env.try_emplace("HOME", home_);
  env.try_emplace("XDG_DATA_HOME", home_ + "/data");
  env.try_emplace("XDG_CONFIG_HOME", home_ + "/config");
  env.try_emplace("SHELL", "/bin/sh");
  child_ = std::make_unique<Child>(std::vector<std::string>{binary, "--serve"}, env);
  first_line_ = child_->read_line(60'000).value_or("");
  line_ = child_->read_line(60'000).value_or("");
  static const std::regex shape(
      R"(Stratodesk browser bridge: http://127\.0\.0\.1:([0-9]+)/#token=([0-9a-f]{64}))");
  std::smatch m;
  // The whole line must match; otherwise port and token stay empty, which tests check through
  // token().
  if (std::regex_match(line_, m, shape)) {
    port_ = m[1];
    token_ = m[2];
  }
}

Bridge::~Bridge() {
  // Members are destroyed after this body, so without the explicit reset the home would be deleted
  // while the Child still exists.
  child_.reset();
  std::filesystem::remove_all(home_);
}

Answer Bridge::ipc(const std::string& name, const std::string& json,
                   std::vector<std::string> extra) const {
  extra.push_back("Authorization: Bearer " + token_);
  extra.push_back("Content-Type: application/json");
  return request(base() + "/ipc/" + name, &json, extra);
}

Answer Bridge::plugin(const std::string& name, const std::string& call,
                      const std::string& json) const {
  return request(base() + "/plugin/" + name + "/" + call, &json,
                 {"Authorization: Bearer " + token_, "Content-Type: application/json"});
}

int raw_connect(const std::string& port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<std::uint16_t>(std::stoi(port)));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

std::string read_status_line(int fd, int timeout_s) {
  std::string got;
  char buf[4096];
  timeval tv{timeout_s, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  // The status line may arrive in pieces. The timeout applies to each recv, and a close, timeout
  // or error ends the loop.
  while (got.find("\r\n") == std::string::npos) {
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) {
      break;
    }
    got.append(buf, static_cast<std::size_t>(n));
  }
  // Without a line end, find yields npos and everything received so far is returned.
  return got.substr(0, got.find("\r\n"));
}

std::string raw_exchange(const std::string& port, const std::string& bytes) {
  int fd = raw_connect(port);
  if (fd < 0) {
    return "connect failed";
  }
  ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
  std::string status = read_status_line(fd);
  ::close(fd);
  return status;
}

}  // namespace nebrix::testing
