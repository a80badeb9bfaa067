#pragma once
// Sparse record index of a CSV file: checkpoints (byte offset, record number) at record starts,
// found by one parallel pass that follows both quote parities, plus the on-disk sidecar cache.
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

namespace nebrix::csv_index {

struct Block {
  std::uint64_t byte_offset = 0;
  std::uint64_t first_record = 0;
  bool operator==(const Block&) const = default;
};

struct RecordIndex {
  std::uint32_t version = 2;
  std::uint64_t file_size = 0;
  // The file a sidecar is trusted for: its identity when it was read, with file_size.
  std::uint64_t mtime_ms = 0;
  std::uint64_t inode = 0;
  std::uint64_t ctime_ns = 0;
  std::uint8_t delimiter = ',';
  std::uint8_t quote = '"';
  std::vector<Block> blocks;
  std::uint64_t num_records = 0;
  std::uint64_t max_record_bytes = 0;
  std::uint64_t trailing_bytes = 0;
  std::uint64_t scan_ms = 0;
  std::optional<std::string> remote_etag;
  // Digests of the bytes [0, file_size) the records were found in.
  std::vector<table_scan::Piece> pieces;

  // Forgets a trailing partial record; gives the offset where it began (the new file size). The
  // caller cuts the file there and reseals the pieces.
  std::optional<std::uint64_t> drop_trailing_partial();
};

// Shared by every worker of one scan.
using ScanProgress = table_scan::ScanProgress;

// One quote parity of one scanned range.
struct ParityScan {
  std::vector<std::pair<std::uint64_t, std::uint64_t>> checkpoints;  // (records in range, offset)
  std::uint64_t records = 0;
  std::uint64_t last_checkpoint_records = 0;
  std::uint64_t last_checkpoint_offset = 0;
  std::uint64_t record_start = 0;
  std::uint64_t max_record_bytes = 0;
  std::uint64_t trailing_bytes = 0;
  bool started = false;
  bool in_quote = false;
  // Offset just after the first record end in the range; lets the merge measure a record that
  // spans ranges, so the index does not depend on the worker count.
  std::uint64_t first_end = 0;
};

struct ChunkScan {
  ParityScan outside;
  ParityScan inside;
  // Once both parities end a record at the same line feed they cut the rest alike, so the
  // inside one stops keeping checkpoints: its list goes on as the outside one's from
  // `outside_from` on, renumbered by the record counts both had there.
  bool converged = false;
  std::size_t outside_from = 0;
  std::uint64_t outside_records_then = 0;
  std::uint64_t inside_records_then = 0;
  std::vector<table_scan::Piece> pieces;  // of the bytes read
};

using Result = std::expected<RecordIndex, std::string>;

// Worker count for a file of `size` bytes: 1 below 8 MiB, else the cores, at most 8.
unsigned default_workers(std::uint64_t size);

// `digests`, when given, is fed the bytes read (going on with its open piece) and `pieces` stays
// empty.
std::expected<ChunkScan, std::string> scan_chunk(const std::filesystem::path& path,
                                                 std::uint64_t start, std::uint64_t end,
                                                 bool starts_at_record, std::uint8_t delimiter,
                                                 std::uint8_t quote, ScanProgress& progress,
                                                 table_scan::PieceFeeder* digests = nullptr);

// Scans the whole file. `workers` 0 picks default_workers().
Result build(const std::filesystem::path& path, std::uint8_t delimiter, std::uint8_t quote,
             ScanProgress& progress, unsigned workers = 0);

// Extends `index` over bytes appended from `start` (a record start outside quotes) to the end.
// The digests are taken in the same read by `digests` when given (a feeder at `start` that goes
// on from the index's pieces: table_scan::resume()), else the last piece is read again.
std::expected<void, std::string> extend(RecordIndex& index, const std::filesystem::path& path,
                                        std::uint64_t start,
                                        table_scan::PieceFeeder* digests = nullptr);

// Modification time in Unix milliseconds, 0 when unknown or before 1970.
std::uint64_t mtime_ms_of(const std::filesystem::path& path);

std::uint64_t fnv1a64(std::string_view bytes);
std::filesystem::path sidecar_path(const std::filesystem::path& folder,
                                   const std::filesystem::path& data_path);

// Compact JSON sidecar text, and its strict reader (nothing on any refusal).
std::string to_sidecar_json(const RecordIndex& index);
std::optional<RecordIndex> from_sidecar_json(std::string_view text);

// A valid cached index for this file and dialect, else nothing. Refreshes a used sidecar's time.
std::optional<RecordIndex> load_cached(const std::filesystem::path& folder,
                                       const std::filesystem::path& data_path,
                                       std::uint8_t delimiter, std::uint8_t quote);
// Writes the sidecar (streamed through a temporary, then renamed) and prunes the folder to
// 64 MiB. Never fails.
void store_cached(const std::filesystem::path& folder, const std::filesystem::path& data_path,
                  const RecordIndex& index);
void invalidate(const std::filesystem::path& folder, const std::filesystem::path& data_path);
// Deletes the oldest .idx files until the folder holds at most `limit` bytes of them.
void prune(const std::filesystem::path& folder, std::uint64_t limit = 64ull << 20);

}  // namespace nebrix::csv_index
