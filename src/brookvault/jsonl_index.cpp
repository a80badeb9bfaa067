#include "brookvault/jsonl_index.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <system_error>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "brookvault/csv_service.hpp"
#include "brookvault/jsonl_file.hpp"
#include "brookvault/sidecar_prune.hpp"
#include "json_io.hpp"

namespace nebrix::jsonl_index {

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t buffer_bytes = std::size_t{1} << 20;
constexpr std::uint64_t block_lines = 512;
constexpr std::uint64_t block_bytes = 262144;
constexpr std::uint64_t sidecar_limit = 64ull << 20;

std::uint64_t ms_since(Clock::time_point t0) {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count());
}

std::string sys_text(int err) { return std::error_code(err, std::generic_category()).message(); }

}  // namespace

unsigned default_workers(std::uint64_t size) {
  if (size < (8ull << 20)) {
    return 1;
  }
  unsigned n = std::thread::hardware_concurrency();
  return n == 0 ? 1 : std::min(n, 8u);
}

std::expected<ChunkScan, std::string> scan_chunk(const fs::path& path, std::uint64_t start,
                                                 std::uint64_t end, bool starts_line,
                                                 ScanProgress& progress) {
  auto fd = jsonl_file::open_read(path);
  if (!fd) {
    return std::unexpected(fd.error());
  }
  if (::lseek(fd->get(), static_cast<off_t>(start), SEEK_SET) < 0) {
    return std::unexpected("Cannot seek: " + sys_text(errno));
  }
  auto buf = std::make_unique<char[]>(buffer_bytes);
  ChunkScan out;
  if (start == 0) {
    out.checkpoints.emplace_back(0, 0);
  }
  std::uint64_t i = 0;
  std::uint64_t line_start = start;
  bool known = starts_line;
  bool first_byte_pending = starts_line;  // the line's first byte is the next byte read
  char first = 0;
  std::uint64_t cp_line = 0;
  std::uint64_t cp_off = start;
  std::uint64_t pos = start;
  auto end_line = [&](std::uint64_t n) {
    if (known) {
      out.max_line_bytes = std::max(out.max_line_bytes, n - line_start);
      if (n == line_start || first != '{') {
        ++out.suspect_count;
        if (out.suspects.size() < max_kept_suspects) {
          out.suspects.push_back(i);
        }
      }
    }
    ++i;
    line_start = n + 1;
    known = true;
    if (i - cp_line >= block_lines || line_start - cp_off >= block_bytes) {
      out.checkpoints.emplace_back(i, line_start);
      cp_line = i;
      cp_off = line_start;
    }
  };
  while (pos < end) {
    if (progress.cancel.load(std::memory_order_relaxed)) {
      return std::unexpected(std::string("cancelled"));
    }
    auto want = static_cast<std::size_t>(std::min<std::uint64_t>(buffer_bytes, end - pos));
    ssize_t r;
    do {
      r = ::read(fd->get(), buf.get(), want);
    } while (r < 0 && errno == EINTR);
    if (r < 0) {
      return std::unexpected("Read failed: " + sys_text(errno));
    }
    if (r == 0) {
      break;
    }
    const char* b = buf.get();
    const auto n = static_cast<std::size_t>(r);
    std::size_t at = 0;
    if (first_byte_pending) {
      first = b[0];
      first_byte_pending = false;
    }
    // glibc's memchr is the vector search (16 to 64 bytes a step).
    while (at < n) {
      const void* hit = std::memchr(b + at, '\n', n - at);
      if (!hit) {
        break;
      }
      auto k = static_cast<std::size_t>(static_cast<const char*>(hit) - b);
      const auto a = static_cast<std::uint64_t>(k) + pos;
      // A line that starts with the newline is empty: its "first byte" is the newline itself.
      if (known && a == line_start) {
        first = '\n';
      }
      end_line(a);
      at = k + 1;
      if (at < n) {
        first = b[at];
      } else {
        first_byte_pending = true;
      }
    }
    pos += n;
    progress.bytes_scanned.fetch_add(n, std::memory_order_relaxed);
  }
  out.lines = i;
  out.tail = pos > line_start ? pos - line_start : 0;
  return out;
}

Result build(const fs::path& path, ScanProgress& progress, unsigned workers) {
  const auto t0 = Clock::now();
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0) {
    return std::unexpected("Cannot stat file: " + sys_text(errno));
  }
  LineIndex idx;
  idx.mtime_ms = mtime_ms_of(path);
  const auto size = static_cast<std::uint64_t>(st.st_size);
  if (size == 0) {
    idx.mtime_ms = mtime_ms_of(path);
    return idx;
  }
  unsigned w = workers == 0 ? default_workers(size) : workers;
  const std::uint64_t span = (size + w - 1) / w;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> ranges;
  for (std::uint64_t s = 0; s < size; s += span) {
    ranges.emplace_back(s, std::min(size, s + span));
  }
  std::vector<std::expected<ChunkScan, std::string>> scans(ranges.size(),
                                                           std::unexpected(std::string()));
  {
    std::vector<std::jthread> threads;
    threads.reserve(ranges.size());
    for (std::size_t k = 0; k < ranges.size(); ++k) {
      threads.emplace_back([&, k] {
        scans[k] =
            scan_chunk(path, ranges[k].first, ranges[k].second, ranges[k].first == 0, progress);
      });
    }
  }
  for (auto& s : scans) {
    if (!s) {
      return std::unexpected(s.error());
    }
  }
  std::uint64_t before = 0;
  for (auto& s : scans) {
    for (auto [line, off] : s->checkpoints) {
      idx.blocks.push_back({off, before + line});
    }
    for (auto line : s->suspects) {
      if (idx.suspect_lines.size() < max_kept_suspects) {
        idx.suspect_lines.push_back(before + line);
      }
    }
    idx.suspect_total += s->suspect_count;
    idx.max_line_bytes = std::max(idx.max_line_bytes, s->max_line_bytes);
    before += s->lines;
  }
  idx.num_lines = before + (scans.back()->tail > 0 ? 1 : 0);
  std::stable_sort(idx.blocks.begin(), idx.blocks.end(),
                   [](const Block& a, const Block& b) { return a.first_line < b.first_line; });
  std::vector<Block> kept;
  kept.reserve(idx.blocks.size());
  for (const auto& b : idx.blocks) {
    if ((!kept.empty() && kept.back().first_line == b.first_line) ||
        b.first_line >= idx.num_lines) {
      continue;
    }
    kept.push_back(b);
  }
  if (kept.empty() || kept.front().first_line != 0) {
    kept.insert(kept.begin(), Block{0, 0});
  }
  idx.blocks = std::move(kept);
  idx.file_size = size;
  idx.scan_ms = ms_since(t0);
  return idx;
}

std::expected<void, std::string> extend(LineIndex& index, const fs::path& path,
                                        std::uint64_t from) {
  const auto t0 = Clock::now();
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0) {
    return std::unexpected("Cannot stat file: " + sys_text(errno));
  }
  const auto size = static_cast<std::uint64_t>(st.st_size);
  if (size <= from) {
    return {};
  }
  ScanProgress progress;
  auto scan = scan_chunk(path, from, size, true, progress);
  if (!scan) {
    return std::unexpected(scan.error());
  }
  const std::uint64_t n = index.num_lines;
  if (index.blocks.empty() || index.blocks.back().first_line < n) {
    index.blocks.push_back({from, n});
  }
  for (auto [line, off] : scan->checkpoints) {
    if (n + line > index.blocks.back().first_line) {
      index.blocks.push_back({off, n + line});
    }
  }
  for (auto line : scan->suspects) {
    if (index.suspect_lines.size() < max_kept_suspects) {
      index.suspect_lines.push_back(n + line);
    }
  }
  index.suspect_total += scan->suspect_count;
  index.max_line_bytes = std::max(index.max_line_bytes, scan->max_line_bytes);
  index.num_lines = n + scan->lines + (scan->tail > 0 ? 1 : 0);
  index.file_size = size;
  index.mtime_ms = mtime_ms_of(path);
  index.scan_ms += ms_since(t0);
  const std::uint64_t bound = std::max<std::uint64_t>(index.num_lines, 1);
  while (!index.blocks.empty() && index.blocks.back().first_line >= bound) {
    index.blocks.pop_back();
  }
  return {};
}

std::uint64_t mtime_ms_of(const fs::path& path) {
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0 || st.st_mtim.tv_sec < 0) {
    return 0;
  }
  return static_cast<std::uint64_t>(st.st_mtim.tv_sec) * 1000 +
         static_cast<std::uint64_t>(st.st_mtim.tv_nsec) / 1000000;
}

fs::path sidecar_path(const fs::path& folder, const fs::path& data_path) {
  std::string text = csv_service::utf8_lossy(data_path.native());
  std::uint64_t h = 0xcbf29ce484222325ull;
  for (unsigned char c : text) {
    h ^= c;
    h *= 0x100000001b3ull;
  }
  char name[40];
  std::snprintf(name, sizeof name, "jsonl-%016llx.idx", static_cast<unsigned long long>(h));
  return folder / name;
}

std::string to_sidecar_json(const LineIndex& index) {
  std::string out;
  out.reserve(256 + index.blocks.size() * 40 + index.suspect_lines.size() * 8);
  auto num = [&](std::uint64_t v) {
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    out.append(buf, r.ptr);
  };
  auto field = [&](const char* key, std::uint64_t v) {
    out += key;
    num(v);
  };
  field("{\"version\":", index.version);
  field(",\"file_size\":", index.file_size);
  field(",\"mtime_ms\":", index.mtime_ms);
  out += ",\"blocks\":[";
  for (std::size_t i = 0; i < index.blocks.size(); ++i) {
    out += i == 0 ? "{\"byte_offset\":" : ",{\"byte_offset\":";
    num(index.blocks[i].byte_offset);
    out += ",\"first_line\":";
    num(index.blocks[i].first_line);
    out += '}';
  }
  out += ']';
  field(",\"num_lines\":", index.num_lines);
  out += ",\"suspect_lines\":[";
  for (std::size_t i = 0; i < index.suspect_lines.size(); ++i) {
    if (i > 0) {
      out += ',';
    }
    num(index.suspect_lines[i]);
  }
  out += ']';
  field(",\"suspect_total\":", index.suspect_total);
  field(",\"max_line_bytes\":", index.max_line_bytes);
  field(",\"scan_ms\":", index.scan_ms);
  out += ",\"remote_etag\":";
  out += index.remote_etag ? Json(*index.remote_etag).dump() : std::string("null");
  out += '}';
  return out;
}

namespace {

std::optional<std::uint64_t> u64(const Json& j) {
  if (!j.is_number_unsigned()) {
    if (j.is_number_integer() && j.get<std::int64_t>() >= 0) {
      return static_cast<std::uint64_t>(j.get<std::int64_t>());
    }
    return std::nullopt;
  }
  return j.get<std::uint64_t>();
}

// Blocks that a reader can seek by: first at 0/0, offsets and lines strictly rising, every
// block inside the file and below the line count.
bool blocks_valid(const LineIndex& idx) {
  if (idx.file_size == 0) {
    return idx.blocks.empty() && idx.num_lines == 0;
  }
  if (idx.blocks.empty() || idx.blocks.front() != Block{0, 0}) {
    return false;
  }
  for (std::size_t i = 1; i < idx.blocks.size(); ++i) {
    const auto& a = idx.blocks[i - 1];
    const auto& b = idx.blocks[i];
    if (b.first_line <= a.first_line || b.byte_offset <= a.byte_offset) {
      return false;
    }
  }
  const auto& last = idx.blocks.back();
  return last.byte_offset < idx.file_size && last.first_line < idx.num_lines &&
         idx.suspect_lines.size() <= max_kept_suspects;
}

}  // namespace

std::optional<LineIndex> from_sidecar_json(std::string_view text) {
  // A key given twice at the top level is refused; the parser itself would keep the last.
  bool duplicate = false;
  std::vector<std::string> top_keys;
  Json::parser_callback_t watch = [&](int depth, Json::parse_event_t event, Json& parsed) {
    if (event == Json::parse_event_t::key && depth == 1) {
      auto k = parsed.get<std::string>();
      duplicate = duplicate || std::find(top_keys.begin(), top_keys.end(), k) != top_keys.end();
      top_keys.push_back(std::move(k));
    }
    return true;
  };
  Json j = Json::parse(text, watch, false);
  if (duplicate) {
    return std::nullopt;
  }
  if (!j.is_object()) {
    return std::nullopt;
  }
  LineIndex idx;
  std::array<bool, 9> have{};
  for (auto item = j.begin(); item != j.end(); ++item) {
    const std::string& key = item.key();
    const Json& v = item.value();
    auto scalar = [&](int slot, auto& dest) {
      auto n = u64(v);
      if (!n) {
        return false;
      }
      dest = static_cast<std::remove_reference_t<decltype(dest)>>(*n);
      have[slot] = true;
      return true;
    };
    bool ok = true;
    if (key == "version") {
      auto n = u64(v);
      ok = n && *n <= 0xFFFFFFFFull;
      if (ok) {
        idx.version = static_cast<std::uint32_t>(*n);
        have[0] = true;
      }
    } else if (key == "file_size") {
      ok = scalar(1, idx.file_size);
    } else if (key == "mtime_ms") {
      ok = scalar(2, idx.mtime_ms);
    } else if (key == "blocks") {
      ok = v.is_array();
      for (std::size_t i = 0; ok && i < v.size(); ++i) {
        const auto& b = v[i];
        if (!b.is_object() || b.size() < 2) {
          ok = false;
          break;
        }
        auto off = b.contains("byte_offset") ? u64(b["byte_offset"]) : std::nullopt;
        auto line = b.contains("first_line") ? u64(b["first_line"]) : std::nullopt;
        ok = off && line;
        if (ok) {
          idx.blocks.push_back({*off, *line});
        }
      }
      have[3] = ok;
    } else if (key == "num_lines") {
      ok = scalar(4, idx.num_lines);
    } else if (key == "suspect_lines") {
      ok = v.is_array();
      for (std::size_t i = 0; ok && i < v.size(); ++i) {
        auto n = u64(v[i]);
        ok = n.has_value();
        if (ok) {
          idx.suspect_lines.push_back(*n);
        }
      }
      have[5] = ok;
    } else if (key == "suspect_total") {
      ok = scalar(6, idx.suspect_total);
    } else if (key == "max_line_bytes") {
      ok = scalar(7, idx.max_line_bytes);
    } else if (key == "scan_ms") {
      ok = scalar(8, idx.scan_ms);
    } else if (key == "remote_etag") {
      if (v.is_string()) {
        idx.remote_etag = v.get<std::string>();
      } else {
        ok = v.is_null();
      }
    }
    if (!ok) {
      return std::nullopt;
    }
  }
  if (!std::all_of(have.begin(), have.end(), [](bool b) { return b; }) || !blocks_valid(idx)) {
    return std::nullopt;
  }
  return idx;
}

std::optional<LineIndex> load_cached(const fs::path& folder, const fs::path& data_path) {
  struct stat st{};
  if (::stat(data_path.c_str(), &st) != 0) {
    return std::nullopt;
  }
  const fs::path side = sidecar_path(folder, data_path);
  std::error_code ec;
  auto side_size = fs::file_size(side, ec);
  // A sidecar is a few bytes per 256 KiB of data; one past the folder's whole budget is junk.
  if (ec || side_size > sidecar_limit) {
    return std::nullopt;
  }
  std::string text;
  {
    std::ifstream in(side, std::ios::binary);
    if (!in) {
      return std::nullopt;
    }
    text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  auto idx = from_sidecar_json(text);
  if (!idx || idx->version != 1 || idx->file_size != static_cast<std::uint64_t>(st.st_size) ||
      idx->mtime_ms != mtime_ms_of(data_path)) {
    return std::nullopt;
  }
  // A renewed time keeps recently used sidecars through pruning.
  fs::last_write_time(side, fs::file_time_type::clock::now(), ec);
  return idx;
}

namespace {

// The sidecar folder, private to this user: 0700, ours, and not a link (the fallback lies in the
// shared temporary folder, where anyone could have made it first).
bool private_folder(const fs::path& folder) {
  std::error_code ec;
  fs::create_directories(folder.parent_path(), ec);
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
    return false;
  }
  struct stat st{};
  return ::lstat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid();
}

}  // namespace

void store_cached(const fs::path& folder, const fs::path& data_path, const LineIndex& index) {
  std::error_code ec;
  if (!private_folder(folder)) {
    return;
  }
  std::string text;
  try {
    text = to_sidecar_json(index);
  } catch (const Json::exception&) {
    return;  // an ETag that is not UTF-8: no sidecar, rebuilt next time
  }
  const fs::path side = sidecar_path(folder, data_path);
  fs::path tmp = side;
  tmp += ".tmp-" + std::to_string(::getpid()) + "-" +
         std::to_string(std::hash<std::thread::id>{}(std::this_thread::get_id()));
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    if (!out) {
      return;
    }
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    if (!out.flush()) {
      out.close();
      fs::remove(tmp, ec);
      return;
    }
  }
  fs::rename(tmp, side, ec);
  if (ec) {
    fs::remove(tmp, ec);
    return;
  }
  prune(folder);
}

void invalidate(const fs::path& folder, const fs::path& data_path) {
  std::error_code ec;
  fs::remove(sidecar_path(folder, data_path), ec);
}

void prune(const fs::path& folder, std::uint64_t limit) {
  // Only our own sidecars: the folder may be shared with other files.
  sidecar_prune::prune(folder, "jsonl-", limit);
}

}  // namespace nebrix::jsonl_index
