// The bridge's door when serving a request throws: that request is refused, the door and the
// requests after it go on.
#include "platform/shell/detail/door.hpp"

#include <atomic>
#include <new>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "bridge_client.hpp"

namespace nebrix::testing {
namespace {

namespace sd = shell::detail;

// Everything the peer sends until it closes (or 120 s pass).
std::string whole_answer(const std::string& port, const std::string& path) {
  const int fd = raw_connect(port);
  if (fd < 0) {
    return "connect failed";
  }
  const std::string request = "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  timeval tv{120, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  std::string got;
  char buf[4096];
  for (ssize_t n = 0; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;) {
    got.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return got;
}

// A door on a port of its own whose serve() throws for the paths that name an exception. The
// door runs until the test process ends, so what it refers to lives as long.
const std::string& throwing_door() {
  static const std::string port = [] {
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&addr), len) != 0 ||
        ::listen(listener, 16) != 0 ||
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
      return std::string("0");
    }
    static const sd::DoorHandlers handlers{
        [](const shell::http_text::RequestHead&) { return sd::Verdict{0, {}, true}; },
        [](int fd, const shell::http_text::RequestHead& head, std::string&) -> bool {
          if (head.target == "/bad_alloc") {
            throw std::bad_alloc();
          }
          if (head.target == "/thread") {
            throw std::system_error(
                std::make_error_code(std::errc::resource_unavailable_try_again));
          }
          const std::string ok = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";
          ::send(fd, ok.data(), ok.size(), MSG_NOSIGNAL);
          return false;
        },
        [](int status, std::string_view text) {
          return "HTTP/1.1 " + std::to_string(status) +
                 " Refused\r\nContent-Length: " + std::to_string(text.size()) + "\r\n\r\n" +
                 std::string(text);
        }};
    std::thread([listener] { sd::run_door(listener, sd::DoorLimits{}, handlers); }).detach();
    return std::to_string(ntohs(addr.sin_port));
  }();
  return port;
}

TEST(BridgeDoor, AServeThatRunsOutOfMemoryRefusesThatCallAloneWithASentence_Issue63) {
  const std::string& port = throwing_door();
  ASSERT_NE(port, "0");
  for (const char* path : {"/bad_alloc", "/thread", "/bad_alloc"}) {
    SCOPED_TRACE(path);
    const std::string refused = whole_answer(port, path);
    EXPECT_TRUE(refused.starts_with("HTTP/1.1 503")) << refused;
    EXPECT_NE(refused.find("not enough memory"), std::string::npos) << refused;
    EXPECT_EQ(refused.find("bad_alloc"), std::string::npos) << refused;
    // The door still serves the next request.
    const std::string served = whole_answer(port, "/fine");
    EXPECT_TRUE(served.starts_with("HTTP/1.1 200")) << served;
    EXPECT_TRUE(served.ends_with("ok")) << served;
  }
}

}  // namespace
}  // namespace nebrix::testing
