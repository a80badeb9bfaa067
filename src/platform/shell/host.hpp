#pragma once
// The two ways the page reaches the back end: the native window and the loopback browser bridge.
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>

namespace nebrix {
class Dispatcher;
struct AppState;
}  // namespace nebrix

namespace nebrix::shell {

// Called once before the first page call is delivered; an error stops the program.
using SetupHook = std::function<std::expected<void, std::string>()>;

// Serves the page, commands, plug-ins and channels on 127.0.0.1:port (0: any free port) and
// prints the address line. Returns the process exit status.
int run_bridge(const Dispatcher& dispatcher, AppState& state, const SetupHook& setup,
               std::uint16_t port);

// Test options of the window: once the page has loaded, call one command through the IPC
// scheme (its answer is printed as "probe: <status> <body>"), save a PNG of the window and
// quit.
struct WindowCheck {
  std::string screenshot_path;
  std::string probe_command;  // empty: no call
  std::string probe_args = "{}";
};

struct WindowOptions {
  std::optional<WindowCheck> check;
  // `--automation`: WebKit's automation session may drive the window (WebDriver reaches the
  // process through the inspector address it sets in the environment). Off otherwise.
  bool automation = false;
};

// Opens the main window on the embedded page and runs the GTK loop until it closes. Returns the
// process exit status.
int run_window(const Dispatcher& dispatcher, AppState& state, const SetupHook& setup,
               const WindowOptions& options = {});

// Whether a native window can be opened here (a display is set and GTK initialises).
bool window_available();

}  // namespace nebrix::shell
