#pragma once
// Helpers for the CSV tests: a per-test temporary folder and small file writers.
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <string_view>

#include <sys/stat.h>
#include <unistd.h>

namespace nebrix::csv_test {

// A fresh folder removed at the end of the test.
class TempDir {
 public:
  TempDir() {
    std::random_device rd;
    path_ = std::filesystem::temp_directory_path() /
            ("nebrix-csv-test-" + std::to_string(::getpid()) + "-" + std::to_string(rd()));
    std::filesystem::create_directories(path_);
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path write(const std::string& name, std::string_view bytes) const {
    auto p = path_ / name;
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return p;
  }

 private:
  std::filesystem::path path_;
};

inline std::string slurp(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// A file whose size, as stat gives it, is more than a read of it gives (a kernel attribute file):
// a file that ends early on every read. Empty when this machine has none.
inline std::filesystem::path short_read_file() {
  for (const char* p : {"/sys/kernel/mm/transparent_hugepage/enabled", "/sys/power/state",
                        "/sys/kernel/profiling", "/sys/kernel/mm/transparent_hugepage/defrag"}) {
    struct stat st{};
    if (::stat(p, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0) {
      continue;
    }
    std::ifstream in(p, std::ios::binary);
    const std::string got{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (!got.empty() && got.size() < static_cast<std::size_t>(st.st_size)) {
      return p;
    }
  }
  return {};
}

}  // namespace nebrix::csv_test
