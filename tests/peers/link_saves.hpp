#pragma once
// A save of a file opened through a link updates the file the link leads to, beside itself, and
// leaves the link in place, for a link in another folder, a relative link beside the file and a
// link to a link.
#include <algorithm>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "peers/export_targets.hpp"

namespace nebrix::testing {

// Opens the file at the path given, edits it and saves it: the error, or nothing when done.
using SaveThrough = std::function<std::optional<std::string>(const std::filesystem::path&)>;

// `write` makes each file; `save` edits and saves it. The reference is the same edit saved on a
// copy opened by its own name.
inline void expect_saves_through_links(
    const std::filesystem::path& dir, const std::string& ext,
    const std::function<void(const std::filesystem::path&)>& write, const SaveThrough& save) {
  namespace fs = std::filesystem;
  const fs::path reference = dir / ("reference." + ext);
  write(reference);
  ASSERT_EQ(save(reference).value_or("done"), "done");
  const std::string want = detail::slurp(reference);
  struct Case {
    const char* name;
    std::function<fs::path(const fs::path& real, const fs::path& links)> link;
  };
  const std::vector<Case> cases = {
      {"a link in another folder",
       [&](const fs::path& real, const fs::path& links) {
         fs::create_symlink(real, links / ("link." + ext));
         return links / ("link." + ext);
       }},
      {"a relative link beside the file",
       [&](const fs::path& real, const fs::path&) {
         fs::create_symlink(real.filename(), real.parent_path() / ("beside." + ext));
         return real.parent_path() / ("beside." + ext);
       }},
      {"a link to a link",
       [&](const fs::path& real, const fs::path& links) {
         fs::create_symlink(real, links / ("first." + ext));
         fs::create_symlink(links / ("first." + ext), links / ("second." + ext));
         return links / ("second." + ext);
       }},
  };
  auto names = [](const fs::path& folder) {
    auto all = detail::others(folder, {});
    std::sort(all.begin(), all.end());
    return all;
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path real_dir = dir / ("real" + std::to_string(n));
    const fs::path links = dir / ("links" + std::to_string(n++));
    fs::create_directories(real_dir);
    fs::create_directories(links);
    const fs::path real = real_dir / ("data." + ext);
    write(real);
    ASSERT_EQ(::chmod(real.c_str(), 0640), 0);
    const fs::path link = c.link(real, links);
    const auto real_before = names(real_dir);
    const auto links_before = names(links);
    const auto target_before = fs::read_symlink(link);
    struct stat old{};
    ASSERT_EQ(::stat(real.c_str(), &old), 0);

    EXPECT_EQ(save(link).value_or("done"), "done");
    EXPECT_TRUE(fs::is_symlink(link)) << "the link was replaced";
    EXPECT_EQ(fs::read_symlink(link), target_before);
    EXPECT_EQ(detail::slurp(real), want) << "the file the link leads to was not saved";
    struct stat now{};
    ASSERT_EQ(::stat(real.c_str(), &now), 0);
    EXPECT_NE(now.st_ino, old.st_ino) << "the file was not replaced whole";
    EXPECT_EQ(now.st_mode & 07777, 0640u);
    EXPECT_EQ(names(real_dir), real_before) << "a temporary was left";
    EXPECT_EQ(names(links), links_before) << "a temporary was left";
  }
}

}  // namespace nebrix::testing
