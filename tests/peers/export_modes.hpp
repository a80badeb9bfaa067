#pragma once
// The mode an export leaves on its file, the same rule for every viewer.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <string>
#include <utility>

#include <gtest/gtest.h>
#include <sys/stat.h>

namespace nebrix::testing {

// Exports into `dir` in each of `formats` under umask 022 and then 077: a new file must get the
// mode any new file gets there, and an existing file must keep its own read, write and execute
// bits but never its setuid, setgid or sticky bit. `export_to` runs one export to a path and
// checks that it ended. The process's umask is put back afterwards.
inline void expect_export_modes(
    const std::filesystem::path& dir, std::initializer_list<const char*> formats,
    const std::function<void(const std::filesystem::path&, const char*)>& export_to) {
  auto mode_of = [](const std::filesystem::path& p) -> mode_t {
    struct stat st{};
    return ::stat(p.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
  };
  auto octal = [](mode_t m) {
    char text[16];
    std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(m));
    return std::string(text);
  };
  const auto old_mask = ::umask(022);
  for (const auto& [mask, want] :
       {std::pair<mode_t, mode_t>{022, 0644}, std::pair<mode_t, mode_t>{077, 0600}}) {
    ::umask(mask);
    for (const char* format : formats) {
      SCOPED_TRACE(std::string(format) + " under " + std::to_string(mask));
      const auto fresh = dir / (std::string("new-") + format + std::to_string(mask));
      export_to(fresh, format);
      EXPECT_EQ(mode_of(fresh), want);
      for (const auto& [before, after] :
           {std::pair<mode_t, mode_t>{0640, 0640}, std::pair<mode_t, mode_t>{04755, 0755},
            std::pair<mode_t, mode_t>{02750, 0750}, std::pair<mode_t, mode_t>{01644, 0644},
            std::pair<mode_t, mode_t>{07777, 0777}}) {
        SCOPED_TRACE("existing " + octal(before));
        const auto kept =
            dir / (std::string("old-") + format + std::to_string(mask) + "-" + octal(before));
        std::ofstream(kept) << "x";
        EXPECT_EQ(::chmod(kept.c_str(), before), 0);
        EXPECT_EQ(mode_of(kept), before);
        export_to(kept, format);
        EXPECT_EQ(mode_of(kept), after);
      }
    }
  }
  ::umask(old_mask);
}

}  // namespace nebrix::testing
