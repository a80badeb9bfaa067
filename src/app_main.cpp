// Start-up: prepare the process, build the managed state and the command table, then hand the
// page to the native window or the loopback browser bridge.
#include "app_main.hpp"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <expected>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include <curl/curl.h>
#include <openssl/ssl.h>

#include "app_config.hpp"
#include "app_state.hpp"
#include "brookvault/staged_file.hpp"
#include "dispatcher.hpp"
#include "platform/runtime/memory_reserve.hpp"
#include "platform/runtime/pool.hpp"
#include "platform/runtime/thread_guard.hpp"
#include "platform/shell/host.hpp"
#include "platform/shell/plugins.hpp"
#include "platform/shell/raster_mode.hpp"
#include "startup.hpp"

namespace {

struct Options {
  bool serve = false;
  std::uint16_t port = 0;
  std::optional<nebrix::shell::WindowCheck> check;  // test options of the window
  bool automation = false;                          // WebDriver may drive the window
};

std::expected<Options, std::string> parse_options(int argc, char** argv) {
  Options out;
  for (int i = 1; i < argc; ++i) {
    std::string_view a = argv[i];
    if (a == "--serve") {
      out.serve = true;
    } else if (a == "--automation") {
      out.automation = true;
    } else if (a == "--port" && i + 1 < argc) {
      char* end = nullptr;
      long v = std::strtol(argv[++i], &end, 10);
      if (*end != '\0' || v < 0 || v > 65535) {
        return std::unexpected("invalid port: " + std::string(argv[i]));
      }
      out.port = static_cast<std::uint16_t>(v);
    } else if (a == "--screenshot" && i + 1 < argc) {
      if (!out.check) {
        out.check.emplace();
      }
      out.check->screenshot_path = argv[++i];
    } else if (a == "--probe" && i + 2 < argc) {
      if (!out.check) {
        out.check.emplace();
      }
      out.check->probe_command = argv[++i];
      out.check->probe_args = argv[++i];
    } else {
      return std::unexpected("unknown option: " + std::string(a));
    }
  }
  if (out.check && out.check->screenshot_path.empty()) {
    return std::unexpected(std::string("--probe needs --screenshot PATH"));
  }
  if (out.automation && out.serve) {
    return std::unexpected(std::string("--automation drives the window, not the bridge"));
  }
  return out;
}

// The context (configuration, permission tables, asset index) is built on a thread with an
// 8 MiB stack, as the shell's generated context needs more than a default thread gives.
bool build_context_on_big_stack() {
  bool ok = false;
  auto body = [&ok] { ok = nebrix::startup::build_context(); };
  if (const char* failed =
          nebrix::runtime::run_on_stack("app-context", std::size_t{8} << 20, body)) {
    std::fprintf(stderr, "nebrix: could not build the application context: %s\n", failed);
    std::_Exit(101);
  }
  return ok;
}

}  // namespace

namespace nebrix {

namespace {
int run_app(int argc, char** argv, const std::function<void(CommandTable&)>& extra_commands) {
  nebrix::shell::plugins::remember_command_line(argc, argv);
  auto options = parse_options(argc, argv);
  if (!options) {
    std::fprintf(stderr, "nebrix: %s\nusage: nebrix [--serve [--port N] | --automation]\n",
                 options.error().c_str());
    return 2;
  }

  // 1. TLS for every client in the process, before the first connection.
  OPENSSL_init_ssl(0, nullptr);
  curl_global_init(CURL_GLOBAL_DEFAULT);
  // WebKit reads its raster mode from the environment, which is set while there is one thread.
  if (!options->serve) {
    nebrix::shell::choose_raster_mode();
  }
  // 2. Environment for a program started from the desktop: the login shell takes half a second
  // or more, so it is read beside the window; child programs wait for it.
  if (auto read = nebrix::startup::start_environment_read(); !read) {
    std::fprintf(stderr, "nebrix: could not start: %s\n", read.error());
    return 1;
  }
  // Temporaries of saves and exports in flight go when the process is told to end.
  nebrix::staged_file::install_signal_cleanup();
  // 3.
  std::fputs("Stratodesk is running in release mode\n", stdout);
  std::fflush(stdout);

  // 4-7. Managed state and the command table.
  nebrix::AppState state;
  std::optional<nebrix::runtime::Pool> pool;
  try {
    pool.emplace(std::max(16u, 2 * nebrix::runtime::core_count()));
  } catch (const nebrix::runtime::Pool::StartFailed& e) {
    std::fprintf(stderr, "nebrix: could not start: %s\n", e.what());
    return 1;
  }
  nebrix::Dispatcher dispatcher(state, *pool, extra_commands);

  // 8.
  if (!build_context_on_big_stack()) {
    std::fputs("The generated application context failed during creation\n", stderr);
    return 101;
  }

  auto setup = [&state]() { return nebrix::startup::setup_hook(state); };
  // 9.
  int status = 0;
  if (options->check || options->automation) {
    status = nebrix::shell::run_window(
        dispatcher, state, setup, {.check = options->check, .automation = options->automation});
  } else if (options->serve || !nebrix::shell::window_available()) {
    status = nebrix::shell::run_bridge(dispatcher, state, setup, options->port);
  } else {
    status = nebrix::shell::run_window(dispatcher, state, setup);
  }
  std::fflush(stdout);
  // Sessions and background work end with the process; nothing is flushed at exit.
  std::_Exit(status);
}
}  // namespace

int app_main(int argc, char** argv, const std::function<void(CommandTable&)>& extra_commands) {
  runtime::keep_memory_reserve();
  // What start-up could not get (a thread, memory) is said in a sentence, not an abort.
  try {
    return run_app(argc, argv, extra_commands);
  } catch (const std::bad_alloc&) {
    std::fprintf(stderr, "nebrix: could not start: %s\n", runtime::no_memory_sentence);
  } catch (const std::system_error&) {
    std::fprintf(stderr, "nebrix: could not start: %s\n", runtime::no_thread_sentence);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "nebrix: could not start: %s\n", e.what());
  }
  return 1;
}

}  // namespace nebrix
