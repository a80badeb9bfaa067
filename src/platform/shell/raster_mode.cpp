#include "raster_mode.hpp"

#include <cstdlib>
#include <string_view>
#include <system_error>

namespace nebrix::shell {

namespace {

constexpr const char* cpu_rendering_variable = "WEBKIT_SKIA_ENABLE_CPU_RENDERING";

bool has_entry_starting(const std::filesystem::path& dir, std::string_view prefix) {
  std::error_code ec;
  for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->path().filename().native().starts_with(prefix)) {
      return true;
    }
  }
  return false;
}

}  // namespace

bool software_gl_only(const std::filesystem::path& dev_dir, const char* always_software) {
  if (always_software != nullptr) {
    const std::string_view asked = always_software;
    if (!asked.empty() && asked != "0") {
      return true;
    }
  }
  // Mesa's hardware drivers open a DRM render node; the proprietary driver its own devices.
  return !has_entry_starting(dev_dir / "dri", "renderD") && !has_entry_starting(dev_dir, "nvidia");
}

void choose_raster_mode() {
  // NOLINTBEGIN(concurrency-mt-unsafe): start-up, before any other thread exists
  if (std::getenv(cpu_rendering_variable) != nullptr) {
    return;
  }
  if (software_gl_only("/dev", std::getenv("LIBGL_ALWAYS_SOFTWARE"))) {
    ::setenv(cpu_rendering_variable, "1", 0);
  }
  // NOLINTEND(concurrency-mt-unsafe)
}

}  // namespace nebrix::shell
