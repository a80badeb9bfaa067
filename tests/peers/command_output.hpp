#pragma once
// A shell command run to its end for a test: what it printed on stdout, and its status.
#include <cstdio>
#include <string>

namespace nebrix::test_peers {

struct CommandOutput {
  std::string out;
  // pclose's status: 0 for a clean exit, -1 when the shell could not be started.
  int status = -1;
};

inline CommandOutput command_output(const std::string& cmd) {
  CommandOutput r;
  if (FILE* p = ::popen(cmd.c_str(), "r")) {
    char buf[65536];
    std::size_t n = 0;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) {
      r.out.append(buf, n);
    }
    r.status = ::pclose(p);
  }
  return r;
}

}  // namespace nebrix::test_peers
