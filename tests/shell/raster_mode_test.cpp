/*
 * Builds a throwaway device folder for each row of a table and checks that software_gl_only
 * answers from the nodes found there and the override text, so the result does not depend on the
 * machine's own /dev.
 */
#include "platform/shell/raster_mode.hpp"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

namespace fs = std::filesystem;

struct Case {
  const char* name;
  std::vector<std::string> devices;  // paths under the fake /dev
  // Null means that nothing was asked for; the rows keep it apart from an empty string and from
  // "0".
  const char* always_software;
  bool software;
};

TEST(RasterMode, SoftwareGlOnlyWithoutARenderNodeOrVendorDevice) {
  const Case cases[] = {
      {"no GPU device at all", {}, nullptr, true},
      {"a display card but no render node", {"dri/card0"}, nullptr, true},
      {"a render node", {"dri/card0", "dri/renderD128"}, nullptr, false},
      {"the vendor driver's device", {"nvidia0", "nvidiactl"}, nullptr, false},
      {"software GL asked for beside a render node", {"dri/renderD128"}, "1", true},
      {"software GL turned off", {"dri/renderD128"}, "0", false},
      {"an empty request is no request", {"dri/renderD128"}, "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    char pattern[] = "/tmp/raster-dev-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    const fs::path dev = pattern;
    for (const auto& d : c.devices) {
      fs::create_directories((dev / d).parent_path());
      // Plain one-byte files stand in for device nodes, which an ordinary user cannot create.
      std::ofstream(dev / d).put('\0');
    }
    EXPECT_EQ(nebrix::shell::software_gl_only(dev, c.always_software), c.software);
    fs::remove_all(dev);
  }
}

}  // namespace
