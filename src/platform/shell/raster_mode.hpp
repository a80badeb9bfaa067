#pragma once
// How the window's web process rasterises: WebKit draws with Skia through GL when it has a GL
// context, and with Skia on the CPU otherwise.
#include <filesystem>

namespace nebrix::shell {

// Whether GL here can only be a software rasteriser: no GPU render node under `dev_dir`, no
// vendor GPU device, or software GL asked for. `dev_dir` is /dev outside tests.
bool software_gl_only(const std::filesystem::path& dev_dir, const char* always_software);

// Called before WebKit starts its processes, while the program has one thread. Where GL would
// be a software rasteriser, WebKit is told to raster on the CPU: through emulated GL each new
// kind of drawing first compiles a shader, which held a tool's first frames back by hundreds of
// milliseconds. A choice already in the environment is left as it is.
void choose_raster_mode();

}  // namespace nebrix::shell
