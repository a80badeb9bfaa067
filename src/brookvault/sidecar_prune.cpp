/*
 * Trims a folder in two passes: a scan collects and sums the matching files, then, if the sum
 * exceeds the limit, files are removed by age until the rest fits.
 */
#include "brookvault/sidecar_prune.hpp"

#include <algorithm>
#include <string>
#include <system_error>
#include <vector>

namespace nebrix::sidecar_prune {

namespace fs = std::filesystem;

void prune(const fs::path& folder, std::string_view prefix, std::uint64_t limit) {
  struct Entry {
    fs::file_time_type time;
    std::uint64_t size;
    fs::path path;
  };
  std::vector<Entry> entries;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) {
    return;
  }
  std::uint64_t total = 0;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) {
      break;
    }
    const fs::path& p = it->path();
    const std::string name = p.filename().string();
    if (!name.starts_with(prefix) || p.extension() != ".idx") {
      continue;
    }
    std::error_code e2;
    if (!it->is_regular_file(e2) || e2) {
      continue;
    }
    auto size = fs::file_size(p, e2);
    if (e2) {
      continue;
    }
    // A file whose time cannot be read still counts towards the total.
    auto time = fs::last_write_time(p, e2);
    if (e2) {
      time = fs::file_time_type{};
    }
    entries.push_back({time, size, p});
    total += size;
  }
  if (total <= limit) {
    return;
  }
  // Stable, so files with equal times keep the order of the scan.
  std::stable_sort(entries.begin(), entries.end(),
                   [](const Entry& a, const Entry& b) { return a.time < b.time; });
  for (const auto& e : entries) {
    if (total <= limit) {
      break;
    }
    std::error_code e3;
    // Only a confirmed removal lowers the total. With sizes 60, 50 and 40 and a limit of 100,
    // removing the first leaves 90 and ends the loop.
    if (fs::remove(e.path, e3) && !e3) {
      total = total > e.size ? total - e.size : 0;
    }
  }
}

}  // namespace nebrix::sidecar_prune
