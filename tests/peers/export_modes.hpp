#pragma once
// The mode an export leaves on its file, the same rule for every viewer.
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
// mode any new file gets there, and an existing 0640 file must keep its own. `export_to` runs one
// export to a path and checks that it ended. The process's umask is put back afterwards.
inline void expect_export_modes(
    const std::filesystem::path& dir, std::initializer_list<const char*> formats,
    const std::function<void(const std::filesystem::path&, const char*)>& export_to) {
  auto mode_of = [](const std::filesystem::path& p) -> mode_t {
    struct stat st{};
    return ::stat(p.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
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
      const auto kept = dir / (std::string("old-") + format + std::to_string(mask));
      std::ofstream(kept) << "x";
      EXPECT_EQ(::chmod(kept.c_str(), 0640), 0);
      export_to(kept, format);
      EXPECT_EQ(mode_of(kept), 0640);
    }
  }
  ::umask(old_mask);
}

}  // namespace nebrix::testing
