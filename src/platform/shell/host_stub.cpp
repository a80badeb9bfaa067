/*
 * Runs the setup hook and returns at once, with 0 or with 101 and the error on standard error; no
 * page is served.
 */
#include <cstdio>
#include <expected>

#include "platform/shell/host.hpp"

namespace nebrix::shell {

int run_bridge(const Dispatcher&, AppState&, const SetupHook& setup, std::uint16_t) {
  if (auto ok = setup(); !ok) {
    std::fprintf(stderr, "%s\n", ok.error().c_str());
    return 101;
  }
  return 0;
}

int run_window(const Dispatcher& d, AppState& s, const SetupHook& setup) {
  return run_bridge(d, s, setup, 0);
}

bool window_available() { return false; }

}  // namespace nebrix::shell
