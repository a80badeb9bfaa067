#pragma once
// Decoding one leaf column chunk (or the pages of it a row range needs) into level streams and
// dense values, and turning physical values into the leaf's columnar array.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <string_view>
#include <vector>

#include "platform/parquet/array.hpp"
#include "platform/parquet/byte_source.hpp"
#include "platform/parquet/detail/encoding.hpp"
#include "platform/parquet/error.hpp"
#include "platform/parquet/reader.hpp"

namespace nebrix::parquet::detail {

// Most level entries one page may state; more is refused as corrupt before allocating.
inline constexpr std::int64_t max_page_values = std::int64_t{1} << 24;
// Most level entries one column chunk may hold in memory.
inline constexpr std::int64_t max_chunk_values = std::int64_t{1} << 27;

// What one read may hold of decoded pages, levels and values, shared by the leaves it reads
// (from several threads when they decode side by side).
struct ReadBudget {
  std::uint64_t limit = 0;  // 0: no limit
  std::atomic<std::uint64_t> held = 0;
  std::function<void(std::uint64_t)> reserve{};  // `ReadOptions::reserve`
};

struct LeafStream {
  // Empty when every entry holds a value: the leaf's max definition level is 0, or each page
  // read was one run at it.
  Levels def{};
  Levels rep{};                 // empty when its max repetition level is 0
  columnar::ArrayPtr values{};  // dense, the leaf's columnar type, no nulls
  std::size_t entries = 0;
  // Runs of decoded pages: each starts at a row start, with the row group row, the entry and
  // the value it starts at. Pages passed over lie between them.
  struct Segment {
    std::int64_t row = 0;
    std::size_t entry = 0;
    std::int64_t value = 0;
  };
  std::vector<Segment> segments{};
};

// The byte ranges a read of the rows in `runs` of one chunk takes, and for each the row its first
// data page starts at (-1 for the bytes before the first data page). With a usable offset index
// only the pages holding rows of the runs; otherwise the whole chunk.
struct ChunkRanges {
  std::vector<Range> ranges{};
  std::vector<std::int64_t> first_rows{};
};
std::expected<ChunkRanges, Error> leaf_ranges(const ParsedFile& file, std::size_t group,
                                              std::size_t leaf, const RowRuns& runs,
                                              bool use_index);

// The offset index of a chunk when it is usable for row ranges: pages in order, inside the
// chunk, the first at row 0.
const OffsetIndex* usable_index(const ParsedFile& file, std::size_t group, std::size_t leaf);

// The rows in `runs` of one chunk. A leaf that does not repeat skips the pages holding none of
// them undecoded. With a budget, a page that would pass it is refused before it is decompressed.
std::expected<LeafStream, Error> read_leaf(ByteSource& source, const ParsedFile& file,
                                           std::size_t group, std::size_t leaf, const RowRuns& runs,
                                           bool use_index, std::uint64_t& bytes_read,
                                           ReadBudget* budget = nullptr);

// A whole chunk of one leaf with its dictionary pages left as indices: `values` holds each
// dictionary entry and each plain-encoded value once, `codes` one index into it per value
// present (entries whose definition level is below the maximum have none).
// With `runs` (a leaf that does not repeat) only the pages holding their rows are decoded, and
// `first_row` is the row of the first entry.
struct CodedLeaf {
  Levels def{};  // empty when every entry holds a value, as in `LeafStream`
  std::vector<std::int32_t> codes{};
  columnar::ArrayPtr values{};
  std::size_t entries = 0;
  std::int64_t first_row = 0;
};
std::expected<CodedLeaf, Error> read_leaf_coded(ByteSource& source, const ParsedFile& file,
                                                std::size_t group, std::size_t leaf,
                                                std::uint64_t& bytes_read,
                                                ReadBudget* budget = nullptr,
                                                const RowRuns* runs = nullptr);

// `stream_plain_column` for one leaf.
std::expected<bool, Error> stream_plain_leaf(ByteSource& source, const ParsedFile& file,
                                             std::size_t group, std::size_t leaf,
                                             std::uint64_t& bytes_read, const PlainSink& sink,
                                             std::size_t piece);

// `stream_coded_column` for one leaf.
std::expected<bool, Error> stream_coded_leaf(ByteSource& source, const ParsedFile& file,
                                             std::size_t group, std::size_t leaf,
                                             std::uint64_t& bytes_read, const CodedSink& sink);

// Physical values as an array of the leaf's columnar type.
std::expected<columnar::ArrayPtr, Error> to_columnar(const LeafColumn& leaf, PhysicalValues values);

}  // namespace nebrix::parquet::detail
