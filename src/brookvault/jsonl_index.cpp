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
#include <simdjson.h>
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
using table_scan::ms_since;

constexpr std::uint64_t block_lines = 512;
constexpr std::uint64_t block_bytes = 262144;
constexpr std::uint64_t sidecar_limit = 64ull << 20;

}  // namespace

unsigned default_workers(std::uint64_t size) { return table_scan::default_workers(size); }

std::expected<ChunkScan, std::string> scan_chunk(const fs::path& path, std::uint64_t start,
                                                 std::uint64_t end, bool starts_line,
                                                 ScanProgress& progress,
                                                 table_scan::PieceFeeder* into) {
  auto fd = jsonl_file::open_read(path);
  if (!fd) {
    return std::unexpected(fd.error());
  }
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
  std::uint64_t covered = start;  // just past the last byte read
  table_scan::PieceFeeder own(start);
  table_scan::PieceFeeder& digests = into != nullptr ? *into : own;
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
  auto scan_block = [&](const unsigned char* data, std::size_t n, std::uint64_t pos) {
    const auto* b = reinterpret_cast<const char*>(data);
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
    covered = pos + n;
  };
  auto read =
      table_scan::each_block(fd->get(), start, end, progress,
                             [&](const unsigned char* data, std::size_t n, std::uint64_t pos) {
                               table_scan::scan_and_digest(data, n, pos, digests, scan_block);
                             });
  if (!read) {
    return std::unexpected(read.error());
  }
  if (into == nullptr) {
    out.pieces = digests.finish();
  }
  out.lines = i;
  out.tail = covered > line_start ? covered - line_start : 0;
  return out;
}

Result build(const fs::path& path, ScanProgress& progress, unsigned workers) {
  const auto t0 = Clock::now();
  auto sized = table_scan::size_of(path);
  if (!sized) {
    return std::unexpected(sized.error());
  }
  const std::uint64_t size = *sized;
  LineIndex idx;
  const auto identity = table_scan::identity_of(path);
  idx.mtime_ms = identity.mtime_ms;
  idx.inode = identity.inode;
  idx.ctime_ns = identity.ctime_ns;
  if (size == 0) {
    return idx;
  }
  auto scans = table_scan::scan_ranges<ChunkScan>(
      size, workers, [&](std::uint64_t start, std::uint64_t end) {
        return scan_chunk(path, start, end, start == 0, progress);
      });
  if (!scans) {
    return std::unexpected(scans.error());
  }
  std::uint64_t before = 0;
  for (const ChunkScan& s : *scans) {
    for (auto [line, off] : s.checkpoints) {
      idx.blocks.push_back({off, before + line});
    }
    for (auto line : s.suspects) {
      if (idx.suspect_lines.size() < max_kept_suspects) {
        idx.suspect_lines.push_back(before + line);
      }
    }
    idx.suspect_total += s.suspect_count;
    idx.max_line_bytes = std::max(idx.max_line_bytes, s.max_line_bytes);
    before += s.lines;
    idx.pieces.insert(idx.pieces.end(), s.pieces.begin(), s.pieces.end());
  }
  idx.num_lines = before + (scans->back().tail > 0 ? 1 : 0);
  table_scan::tidy_checkpoints(idx.blocks, &Block::first_line, idx.num_lines);
  idx.file_size = size;
  idx.scan_ms = ms_since(t0);
  return idx;
}

namespace {

// The counts and checkpoints of a scan of [from, size), which begins at the index's last line.
void add_lines(LineIndex& index, std::uint64_t from, std::uint64_t size, const ChunkScan& scan) {
  const std::uint64_t n = index.num_lines;
  table_scan::append_checkpoints(index.blocks, &Block::first_line, from, n, scan.checkpoints);
  for (auto line : scan.suspects) {
    if (index.suspect_lines.size() < max_kept_suspects) {
      index.suspect_lines.push_back(n + line);
    }
  }
  index.suspect_total += scan.suspect_count;
  index.max_line_bytes = std::max(index.max_line_bytes, scan.max_line_bytes);
  index.num_lines = n + scan.lines + (scan.tail > 0 ? 1 : 0);
  index.file_size = size;
  table_scan::trim_checkpoints(index.blocks, &Block::first_line, index.num_lines);
}

}  // namespace

std::expected<void, std::string> extend(LineIndex& index, const fs::path& path, std::uint64_t from,
                                        table_scan::PieceFeeder* digests) {
  const auto t0 = Clock::now();
  auto sized = table_scan::size_of(path);
  if (!sized) {
    return std::unexpected(sized.error());
  }
  const std::uint64_t size = *sized;
  if (size <= from) {
    return {};
  }
  if (auto at = table_scan::digests_at(digests, from); !at) {
    return at;
  }
  ScanProgress progress;
  auto scan = scan_chunk(path, from, size, true, progress, digests);
  if (!scan) {
    return std::unexpected(scan.error());
  }
  // Every check before the first change (see table_scan::appended_pieces).
  auto pieces = table_scan::appended_pieces(digests, index.pieces, path, size);
  if (!pieces) {
    return std::unexpected(pieces.error());
  }
  add_lines(index, from, size, *scan);
  table_scan::took_appended(index, digests, std::move(*pieces), path);
  index.scan_ms += ms_since(t0);
  return {};
}

IndexEnd end_of(const LineIndex& index) {
  IndexEnd end;
  end.file_size = index.file_size;
  end.num_lines = index.num_lines;
  // From the last piece that ends on the digest grid: the pieces after it are read again.
  std::size_t i = index.pieces.size();
  while (i > 0 && index.pieces[i - 1].end % table_scan::digest_piece_bytes != 0) {
    --i;
  }
  const std::size_t from = i > 0 ? i - 1 : 0;
  end.pieces.assign(index.pieces.begin() + static_cast<std::ptrdiff_t>(from), index.pieces.end());
  return end;
}

std::expected<Appended, std::string> scan_appended(IndexEnd end, const fs::path& path) {
  const auto t0 = Clock::now();
  auto sized = table_scan::size_of(path);
  if (!sized) {
    return std::unexpected(sized.error());
  }
  Appended a;
  a.size = std::max(*sized, end.file_size);
  if (*sized > end.file_size) {
    ScanProgress progress;
    auto scan = scan_chunk(path, end.file_size, a.size, true, progress);
    if (!scan) {
      return std::unexpected(scan.error());
    }
    auto pieces = table_scan::appended_pieces(nullptr, end.pieces, path, a.size);
    if (!pieces) {
      return std::unexpected(pieces.error());
    }
    a.scan = std::move(*scan);
    a.pieces = std::move(*pieces);
    a.identity = table_scan::identity_of(path);
  }
  a.end = std::move(end);
  a.scan_ms = ms_since(t0);
  return a;
}

LineIndex part_of(const Appended& a) {
  LineIndex part;
  add_lines(part, a.end.file_size, a.size, a.scan);
  // The numbers go on from the index's: the part's lines are read by the same numbers.
  part.num_lines += a.end.num_lines;
  for (auto& b : part.blocks) {
    b.first_line += a.end.num_lines;
  }
  part.suspect_lines.clear();
  return part;
}

bool take_appended(LineIndex& index, Appended a) {
  const auto& tail = a.end.pieces;
  if (index.file_size != a.end.file_size || index.num_lines != a.end.num_lines ||
      index.pieces.size() < tail.size() ||
      !std::equal(tail.begin(), tail.end(),
                  index.pieces.end() - static_cast<std::ptrdiff_t>(tail.size()))) {
    return false;
  }
  if (a.size == a.end.file_size) {
    return true;
  }
  add_lines(index, a.end.file_size, a.size, a.scan);
  index.pieces.resize(index.pieces.size() - tail.size());
  index.pieces.insert(index.pieces.end(), a.pieces.begin(), a.pieces.end());
  index.mtime_ms = a.identity.mtime_ms;
  index.inode = a.identity.inode;
  index.ctime_ns = a.identity.ctime_ns;
  index.scan_ms += a.scan_ms;
  return true;
}

std::uint64_t mtime_ms_of(const fs::path& path) { return table_scan::mtime_ms_of(path); }

fs::path sidecar_path(const fs::path& folder, const fs::path& data_path) {
  return table_scan::sidecar_path(folder, data_path, "jsonl-");
}

namespace {

// The sidecar text in pieces, so that it is never held whole on its way to the disk.
void emit_sidecar(const LineIndex& index, const table_scan::SidecarText::Put& put) {
  table_scan::SidecarText out(put);
  out.field("{\"version\":", index.version);
  out.field(",\"file_size\":", index.file_size);
  out.field(",\"mtime_ms\":", index.mtime_ms);
  out.field(",\"inode\":", index.inode);
  out.field(",\"ctime_ns\":", index.ctime_ns);
  out.blocks(index.blocks, &Block::first_line, "first_line");
  out.pieces(index.pieces);
  out.field(",\"num_lines\":", index.num_lines);
  out.numbers("suspect_lines", index.suspect_lines);
  out.field(",\"suspect_total\":", index.suspect_total);
  out.field(",\"max_line_bytes\":", index.max_line_bytes);
  out.field(",\"scan_ms\":", index.scan_ms);
  out.finish(index.remote_etag);
}

}  // namespace

std::string to_sidecar_json(const LineIndex& index) {
  std::string text;
  text.reserve(256 + index.blocks.size() * 40 + index.suspect_lines.size() * 8);
  emit_sidecar(index, [&](std::string_view piece) { text += piece; });
  return text;
}

namespace {

// A whole number from 0 up; a fraction, a sign or a text is not one.
std::optional<std::uint64_t> u64(simdjson::dom::element e) {
  if (e.type() == simdjson::dom::element_type::UINT64) {
    return e.get_uint64().value_unsafe();
  }
  if (e.type() == simdjson::dom::element_type::INT64) {
    const std::int64_t n = e.get_int64().value_unsafe();
    if (n >= 0) {
      return static_cast<std::uint64_t>(n);
    }
  }
  return std::nullopt;
}

// Blocks that a reader can seek by: first at 0/0, offsets and lines strictly rising, every
// block inside the file and below the line count.
bool blocks_valid(const LineIndex& idx) {
  if (idx.file_size == 0) {
    return idx.blocks.empty() && idx.num_lines == 0 && idx.pieces.empty();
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
         idx.suspect_lines.size() <= max_kept_suspects &&
         table_scan::covers(idx.pieces, idx.file_size);
}

}  // namespace

std::optional<LineIndex> from_sidecar_json(std::string_view text) {
  // A tree parser over the whole text: a sidecar has a pair of numbers per checkpoint, and a
  // reader that builds a general JSON value per number took longer than scanning the file again.
  namespace dom = simdjson::dom;
  dom::parser parser;
  dom::object top;
  if (parser.parse(text.data(), text.size()).get(top) != simdjson::SUCCESS) {
    return std::nullopt;
  }
  LineIndex idx;
  std::array<bool, 12> have{};
  // A key given twice at the top level is refused, as a reader keeping either would be a guess.
  std::vector<std::string_view> top_keys;
  for (auto [key, v] : top) {
    if (std::find(top_keys.begin(), top_keys.end(), key) != top_keys.end()) {
      return std::nullopt;
    }
    top_keys.push_back(key);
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
    } else if (key == "inode") {
      ok = scalar(9, idx.inode);
    } else if (key == "ctime_ns") {
      ok = scalar(10, idx.ctime_ns);
    } else if (key == "pieces") {
      // [end, digest, end, digest, ...]
      dom::array a;
      ok = v.get(a) == simdjson::SUCCESS && a.size() % 2 == 0;
      idx.pieces.reserve(ok ? a.size() / 2 : 0);
      for (auto it = a.begin(); ok && it != a.end(); ++it) {
        auto end = u64(*it);
        auto digest = u64(*++it);
        ok = end && digest;
        if (ok) {
          idx.pieces.push_back(table_scan::Piece{*end, *digest});
        }
      }
      have[11] = ok;
    } else if (key == "blocks") {
      dom::array a;
      ok = v.get(a) == simdjson::SUCCESS;
      idx.blocks.reserve(ok ? a.size() : 0);
      for (auto it = a.begin(); ok && it != a.end(); ++it) {
        dom::object b;
        if ((*it).get(b) != simdjson::SUCCESS) {
          ok = false;
          break;
        }
        // Each member read where it is; the last of a key given twice counts.
        std::optional<std::uint64_t> off;
        std::optional<std::uint64_t> line;
        bool off_seen = false;
        bool line_seen = false;
        for (auto [k, n] : b) {
          if (k == "byte_offset") {
            off = u64(n);
            off_seen = true;
          } else if (k == "first_line") {
            line = u64(n);
            line_seen = true;
          }
        }
        ok = off_seen && line_seen && off && line;
        if (ok) {
          idx.blocks.push_back({*off, *line});
        }
      }
      have[3] = ok;
    } else if (key == "num_lines") {
      ok = scalar(4, idx.num_lines);
    } else if (key == "suspect_lines") {
      dom::array a;
      ok = v.get(a) == simdjson::SUCCESS;
      for (auto it = a.begin(); ok && it != a.end(); ++it) {
        auto n = u64(*it);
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
      std::string_view etag;
      if (v.get(etag) == simdjson::SUCCESS) {
        idx.remote_etag = std::string(etag);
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
  // Size and times alone would trust a same-size rewrite whose time was put back (cp -p,
  // rsync -t, touch -r): the inode and the status change time, which no caller sets back,
  // must match too.
  if (!idx || idx->version != 2 || idx->file_size != static_cast<std::uint64_t>(st.st_size) ||
      table_scan::Identity{idx->mtime_ms, idx->inode, idx->ctime_ns} !=
          table_scan::identity_of(data_path)) {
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
  if (!private_folder(folder)) {
    return;
  }
  // An ETag that is not UTF-8 leaves no sidecar: the index is built next time.
  if (table_scan::write_sidecar(sidecar_path(folder, data_path),
                                [&](const auto& put) { emit_sidecar(index, put); })) {
    prune(folder);
  }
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
