#pragma once
// The test side of the browser bridge: a bridge process with a private home, HTTP calls to it
// through libcurl, and raw sockets for what a well-behaved client never sends.
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "process_fixture.hpp"

namespace nebrix::testing {

struct Answer {
  long status = 0;
  std::string content_type;
  std::string body;
  std::string head;  // the answer's header lines
  // The X-Nebrix-Event-Id header, -1 when absent.
  long event_id() const;
};

// One HTTP exchange; `body` null for none, `method` null for GET/POST as curl picks.
Answer request(const std::string& url, const std::string* body,
               const std::vector<std::string>& headers, const char* method = nullptr);

// A bridge process with a private data folder, its port and token parsed from its output.
class Bridge {
 public:
  explicit Bridge(const char* binary, std::map<std::string, std::string> env = {});
  ~Bridge();
  Bridge(const Bridge&) = delete;
  Bridge& operator=(const Bridge&) = delete;

  const std::string& first_line() const { return first_line_; }
  const std::string& line() const { return line_; }
  const std::string& token() const { return token_; }
  const std::string& home() const { return home_; }
  std::string base() const { return "http://127.0.0.1:" + port_; }
  std::string host() const { return "127.0.0.1:" + port_; }
  const std::string& port() const { return port_; }
  Child& child() { return *child_; }

  Answer ipc(const std::string& name, const std::string& json,
             std::vector<std::string> extra = {}) const;
  // A plug-in call, "/plugin/<name>/<call>".
  Answer plugin(const std::string& name, const std::string& call, const std::string& json) const;

 private:
  std::string home_;
  std::unique_ptr<Child> child_;
  std::string first_line_;
  std::string line_;
  std::string port_;
  std::string token_;
};

// A connected socket to 127.0.0.1:`port`, -1 when refused.
int raw_connect(const std::string& port);
// Reads until the status line is complete (or `timeout_s` passes) and returns it.
std::string read_status_line(int fd, int timeout_s = 120);
// Sends raw bytes on a fresh connection and returns the status line of the answer.
std::string raw_exchange(const std::string& port, const std::string& bytes);

}  // namespace nebrix::testing
