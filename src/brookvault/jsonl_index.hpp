#pragma once
// Sparse line index of a JSON Lines file: checkpoints (byte offset, line number) after every 512
// lines or 256 KiB, found by a parallel scan for line feeds, plus the on-disk sidecar cache.
// Pure logic over a path; knows nothing of open files. Errors are user sentences.
#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "brookvault/table_scan.hpp"

namespace nebrix::jsonl_index {

struct Block {
  std::uint64_t byte_offset = 0;
  std::uint64_t first_line = 0;
  bool operator==(const Block&) const = default;
};

struct LineIndex {
  std::uint32_t version = 2;
  std::uint64_t file_size = 0;
  // The file a sidecar is trusted for: its identity when it was read, with file_size.
  std::uint64_t mtime_ms = 0;
  std::uint64_t inode = 0;
  std::uint64_t ctime_ns = 0;
  std::vector<Block> blocks;
  std::uint64_t num_lines = 0;
  std::vector<std::uint64_t> suspect_lines;
  std::uint64_t suspect_total = 0;
  std::uint64_t max_line_bytes = 0;
  std::uint64_t scan_ms = 0;
  std::optional<std::string> remote_etag;
  // Digests of the bytes [0, file_size) the lines were found in.
  std::vector<table_scan::Piece> pieces;
};

inline constexpr std::size_t max_kept_suspects = 1000;

// Shared by every worker of one scan.
using ScanProgress = table_scan::ScanProgress;

struct ChunkScan {
  std::vector<std::pair<std::uint64_t, std::uint64_t>> checkpoints;  // (line in range, offset)
  std::vector<std::uint64_t> suspects;                               // lines in range
  std::uint64_t lines = 0;
  std::uint64_t suspect_count = 0;
  std::uint64_t max_line_bytes = 0;
  std::uint64_t tail = 0;
  std::vector<table_scan::Piece> pieces;  // of the bytes read
};

using Result = std::expected<LineIndex, std::string>;

// Worker count for a file of `size` bytes: 1 below 8 MiB, else the cores, at most 8.
unsigned default_workers(std::uint64_t size);

// `digests`, when given, is fed the bytes read (going on with its open piece) and `pieces` stays
// empty.
std::expected<ChunkScan, std::string> scan_chunk(const std::filesystem::path& path,
                                                 std::uint64_t start, std::uint64_t end,
                                                 bool starts_line, ScanProgress& progress,
                                                 table_scan::PieceFeeder* digests = nullptr);

// Scans the whole file. `workers` 0 picks default_workers().
Result build(const std::filesystem::path& path, ScanProgress& progress, unsigned workers = 0);

// Extends `index` over bytes appended from `from` (a line start) to the file's end. The digests
// are taken in the same read by `digests` when given (a feeder at `from` that goes on from the
// index's pieces: table_scan::resume()), else the last piece is read again.
std::expected<void, std::string> extend(LineIndex& index, const std::filesystem::path& path,
                                        std::uint64_t from,
                                        table_scan::PieceFeeder* digests = nullptr);

// The same growth in two halves, so that the scan needs no index at hand (and so no lock):
// the end of the index it goes on from (its counts, and its digests back to the last piece on
// the digest grid: small whatever the file's size), the scan of the bytes past it, and adding
// what it found to the index.
struct IndexEnd {
  std::uint64_t file_size = 0;
  std::uint64_t num_lines = 0;
  std::vector<table_scan::Piece> pieces;
};
IndexEnd end_of(const LineIndex& index);

struct Appended {
  IndexEnd end;
  std::uint64_t size = 0;  // the file's, after; end.file_size when nothing was appended
  ChunkScan scan;
  std::vector<table_scan::Piece> pieces;  // in place of end.pieces
  table_scan::Identity identity;
  std::uint64_t scan_ms = 0;
};
// Scans the bytes of `path` past `end` (a line start); they are digested as they are read, and
// the pieces of `end` after the grid read again.
std::expected<Appended, std::string> scan_appended(IndexEnd end, const std::filesystem::path& path);
// An index of the appended lines alone, under their numbers in the whole file: enough to read
// them (blocks, counts, file_size, max_line_bytes), not to store.
LineIndex part_of(const Appended& a);
// Adds `a` to `index`. False, the index unchanged, when it no longer ends where `a` began.
bool take_appended(LineIndex& index, Appended a);

// Modification time in Unix milliseconds, 0 when unknown or before 1970.
std::uint64_t mtime_ms_of(const std::filesystem::path& path);

std::filesystem::path sidecar_path(const std::filesystem::path& folder,
                                   const std::filesystem::path& data_path);

std::string to_sidecar_json(const LineIndex& index);
// The strict reader: nothing on any refusal, including blocks that do not describe a file of
// `file_size` bytes and `num_lines` lines (unsorted, not starting at 0/0, out of range) and
// pieces that do not cover it.
std::optional<LineIndex> from_sidecar_json(std::string_view text);

std::optional<LineIndex> load_cached(const std::filesystem::path& folder,
                                     const std::filesystem::path& data_path);
// Writes the sidecar through a temporary name and prunes the folder to 64 MiB. Never fails.
void store_cached(const std::filesystem::path& folder, const std::filesystem::path& data_path,
                  const LineIndex& index);
void invalidate(const std::filesystem::path& folder, const std::filesystem::path& data_path);
// Deletes the oldest "jsonl-*.idx" sidecars until they hold at most `limit` bytes.
void prune(const std::filesystem::path& folder, std::uint64_t limit = 64ull << 20);

}  // namespace nebrix::jsonl_index
