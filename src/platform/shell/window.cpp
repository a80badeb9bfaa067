#include <expected>

#include "platform/shell/host.hpp"

namespace nebrix::shell {

int run_window(const Dispatcher& d, AppState& s, const SetupHook& setup) {
  return run_bridge(d, s, setup, 0);
}

bool window_available() { return false; }

}  // namespace nebrix::shell
