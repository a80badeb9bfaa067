#pragma once
// Starts a program as a child (it dies with the test process), reads its standard output by
// lines and stops it at the end.
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <sys/types.h>

namespace nebrix::testing {

class Child {
 public:
  // Runs `argv` with the given environment additions and a private HOME/XDG folder set.
  Child(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env);
  ~Child();
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  // The next output line, or nothing after `timeout_ms` or at end of output.
  std::optional<std::string> read_line(int timeout_ms);
  // Waits for the exit status (after the output closes); -1 on time-out.
  int wait_exit(int timeout_ms);
  // Everything the child wrote on standard error so far (after it exited).
  std::string stderr_text() const;
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  int out_fd_ = -1;
  std::string err_path_;
  std::string buf_;
  bool exited_ = false;
};

// A fresh empty folder under the system temporary folder.
std::string make_temp_dir();

}  // namespace nebrix::testing
