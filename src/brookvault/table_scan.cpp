#include "brookvault/table_scan.hpp"

#include <charconv>
#include <cstdio>
#include <memory>
#include <system_error>

#include <nlohmann/json.hpp>
#include <sys/stat.h>

#include "brookvault/csv_service.hpp"
#include "private_files.hpp"

namespace nebrix::table_scan {

namespace fs = std::filesystem;

std::string sys_text(int err) { return std::error_code(err, std::generic_category()).message(); }

std::uint64_t ms_since(std::chrono::steady_clock::time_point t0) {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0)
          .count());
}

unsigned default_workers(std::uint64_t size) {
  if (size < (8ull << 20)) {
    return 1;
  }
  unsigned n = std::thread::hardware_concurrency();
  return n == 0 ? 1 : std::min(n, 8u);
}

std::expected<std::uint64_t, std::string> size_of(const fs::path& path) {
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0) {
    return std::unexpected("Cannot stat file: " + sys_text(errno));
  }
  return static_cast<std::uint64_t>(st.st_size);
}

std::uint64_t mtime_ms_of(const fs::path& path) {
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0 || st.st_mtim.tv_sec < 0) {
    return 0;
  }
  return static_cast<std::uint64_t>(st.st_mtim.tv_sec) * 1000 +
         static_cast<std::uint64_t>(st.st_mtim.tv_nsec) / 1000000;
}

std::uint64_t fnv1a64(std::string_view bytes) {
  std::uint64_t h = 0xcbf29ce484222325ull;
  for (unsigned char c : bytes) {
    h ^= c;
    h *= 0x100000001b3ull;
  }
  return h;
}

fs::path sidecar_path(const fs::path& folder, const fs::path& data_path, std::string_view prefix) {
  char hash[24];
  std::snprintf(
      hash, sizeof hash, "%016llx",
      static_cast<unsigned long long>(fnv1a64(csv_service::utf8_lossy(data_path.native()))));
  return folder / (std::string(prefix) + hash + ".idx");
}

namespace {

struct FileClose {
  void operator()(std::FILE* f) const {
    if (f != nullptr) {
      std::fclose(f);
    }
  }
};

}  // namespace

void SidecarText::num(std::uint64_t v) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out_.append(buf, r.ptr);
}

void SidecarText::numbers(std::string_view key, const std::vector<std::uint64_t>& values) {
  out_ += ",\"";
  out_ += key;
  out_ += "\":[";
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i > 0) {
      out_ += ',';
    }
    num(values[i]);
    spill();
  }
  out_ += ']';
}

void SidecarText::finish(const std::optional<std::string>& etag) {
  out_ += ",\"remote_etag\":";
  out_ += etag ? nlohmann::json(*etag).dump() : std::string("null");
  out_ += '}';
  put_(out_);
  out_.clear();
}

bool write_sidecar(const fs::path& side, const Emit& emit) {
  std::error_code ec;
  // Through a temporary name, so a reader never sees half a sidecar.
  fs::path tmp = side;
  tmp += ".tmp-" + std::to_string(::getpid()) + "-" +
         std::to_string(std::hash<std::thread::id>{}(std::this_thread::get_id()));
  {
    auto fd = private_files::create(tmp);
    if (!fd) {
      return false;
    }
    std::unique_ptr<std::FILE, FileClose> out(::fdopen(*fd, "wb"));
    if (!out) {
      ::close(*fd);
      fs::remove(tmp, ec);
      return false;
    }
    bool written = true;
    try {
      emit([&](std::string_view piece) {
        written = written && std::fwrite(piece.data(), 1, piece.size(), out.get()) == piece.size();
      });
    } catch (const std::exception&) {
      written = false;
    }
    if (std::fclose(out.release()) != 0) {
      written = false;
    }
    if (!written) {
      fs::remove(tmp, ec);
      return false;
    }
  }
  fs::rename(tmp, side, ec);
  if (ec) {
    fs::remove(tmp, ec);
    return false;
  }
  return true;
}

}  // namespace nebrix::table_scan
