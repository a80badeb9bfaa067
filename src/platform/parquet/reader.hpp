#pragma once
// Reading a Parquet file: the footer (and page index) once, then record batches restricted to
// chosen row groups, top-level columns and rows, reusing the parsed footer.
//
// Errors: `not_parquet` from `read_metadata` (no magic, bad footer, encrypted, external chunk
// paths); `corrupt`, `unsupported` (LZO) or `io` from batches. Every length and count read from
// the file is checked against the bytes that hold it before anything is allocated.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "platform/parquet/array.hpp"
#include "platform/parquet/byte_source.hpp"
#include "platform/parquet/compute.hpp"
#include "platform/parquet/error.hpp"
#include "platform/parquet/metadata.hpp"
#include "platform/parquet/schema.hpp"

namespace nebrix::parquet {

struct MetadataOptions {
  bool load_page_index = true;  // read offset and column indexes when the file has them
};

// The footer, the schema descriptor and the columnar schema of one file, shared read-only.
struct ParsedFile {
  FileMetaDataPtr meta;
  SchemaDescriptorPtr descriptor;
  columnar::SchemaPtr schema;
};

std::expected<ParsedFile, Error> read_metadata(ByteSource& source,
                                               const MetadataOptions& options = {});
// The footer alone from its Thrift bytes (tests, and files whose tail is already in hand).
std::expected<FileMetaData, Error> parse_footer(std::string_view thrift_bytes);

// Runs of rows to skip and to select, over the rows of the chosen row groups one after the
// other. Rows past the last run are skipped.
struct RowSelector {
  std::uint64_t count = 0;
  bool skip = false;
};
using RowSelection = std::vector<RowSelector>;

struct ReadOptions {
  std::optional<std::vector<std::size_t>> row_groups{};  // ascending; all when absent
  std::optional<std::vector<std::size_t>> roots{};       // top-level fields; all when absent
  std::optional<RowSelection> selection{};               // wins over offset/limit
  std::uint64_t offset = 0;                              // rows to pass over first
  std::optional<std::uint64_t> limit{};                  // rows at most
  std::size_t batch_size = 8192;
  // Use the offset index (when loaded) to read only the pages holding selected rows.
  bool use_page_index = true;
  // Bytes the pages, levels and values of one row group's read may take at once (0: no bound).
  // A page that would pass it fails the read (kind unsupported, naming the column) before it
  // is decompressed.
  std::uint64_t memory_budget = 0;
  // Told, before a page is decompressed, the most the read may then hold at once (what it holds
  // and the page's share), so a caller can take that from a budget of its own first. Called from
  // the decoding threads, possibly at once.
  std::function<void(std::uint64_t)> reserve{};
  // Threads that decode the columns of one row group side by side (the calling one among them);
  // one when the source does not take reads from several threads.
  std::size_t decode_threads = 1;
};

// One pass over a file; batches never span row groups. Not thread-safe; one per thread (its own
// decoding threads end within each call).
class Reader {
 public:
  // Checks row groups and roots against the file (kind invalid). The source must outlive it.
  static std::expected<Reader, Error> make(ByteSource& source, ParsedFile file,
                                           ReadOptions options);

  // The next batch (at most `batch_size` rows, never empty), or nothing at the end.
  std::expected<std::optional<columnar::RecordBatch>, Error> next();

  // The projected schema the batches carry.
  const columnar::SchemaPtr& schema() const { return projected_; }
  // Compressed bytes of the pages read so far (headers included).
  std::uint64_t bytes_read() const { return bytes_read_; }

 private:
  Reader() = default;
  std::expected<void, Error> load_group();

  ByteSource* source_ = nullptr;
  ParsedFile file_{};
  ReadOptions options_{};
  columnar::SchemaPtr projected_{};
  std::vector<std::size_t> groups_{};
  std::vector<std::size_t> roots_{};
  // Selection runs still to apply, as absolute [begin, end) rows of the concatenated groups.
  std::vector<std::pair<std::uint64_t, std::uint64_t>> wanted_{};
  std::size_t next_group_ = 0;
  std::uint64_t group_base_ = 0;  // first row of groups_[next_group_] in the concatenation
  std::optional<columnar::RecordBatch> pending_{};
  std::int64_t pending_pos_ = 0;
  std::uint64_t bytes_read_ = 0;
};

// Runs of rows [begin, end) of one row group, ascending and apart.
using RowRuns = std::vector<std::pair<std::int64_t, std::int64_t>>;
RowRuns intersect_runs(const RowRuns& a, const RowRuns& b);
RowRuns unite_runs(const RowRuns& a, const RowRuns& b);
// The runs as a selection of a read of their row group alone.
RowSelection to_selection(const RowRuns& runs);

// The pages of one leaf in one row group as the page index states them: bounds from the column
// index (as arrays of the leaf's columnar type, one slot per page, null for a page of nulls or a
// bound that does not convert), null counts (-1 where the index has none) and the rows of each
// page from the offset index. Nothing for a nested leaf, a leaf without both indexes, indexes
// that disagree with each other or the chunk, or an order the bounds may not follow (INT96;
// unsigned or text bounds of a file that states no column order).
struct PageExtremes {
  columnar::ArrayPtr mins;
  columnar::ArrayPtr maxs;
  std::vector<bool> null_pages;  // only nulls, whatever the bounds say
  std::vector<std::int64_t> null_counts;
  RowRuns rows;  // one per page
};
std::optional<PageExtremes> page_extremes(const ParsedFile& file, std::size_t group,
                                          std::size_t leaf);

// A test of one top-level leaf's values that page bounds can rule out: a comparison against one
// value of the leaf's columnar type (a null never matches), or a null test.
struct PageTest {
  enum class Kind { compare, is_null, not_null };
  Kind kind = Kind::compare;
  columnar::CompareOp op = columnar::CompareOp::eq;
  columnar::ArrayPtr value{};
};
// The rows of one row group whose pages may hold a match for `test`: every row of a page the
// bounds do not rule out. Nothing when the page index cannot tell (see `page_extremes`, or a
// value of another type): then every row may match. Floating-point bounds may leave NaNs out, so
// they rule out pages only for tests a NaN cannot pass.
std::optional<RowRuns> possible_rows(const ParsedFile& file, std::size_t group, std::size_t leaf,
                                     const PageTest& test);

// One top-level text column (a flat, non-repeated BYTE_ARRAY leaf read as Utf8) of one row
// group with its dictionary pages left as indices, so a test can run once per distinct value:
// `values` holds each dictionary entry and each plain-encoded value once, `codes` one index into
// it per row of the group, -1 for a null. Nothing when the column is not such a leaf. Holds less
// than a `Reader` batch of the column; `memory_budget` bounds it the same way (0: no bound).
// With `rows` [begin, end) only those rows of the group: `codes` holds one per row of them, and
// the pages wholly outside them are not read.
bool codable_column(const ParsedFile& file, std::size_t root);
struct CodedColumn {
  columnar::ArrayPtr values;
  std::vector<std::int32_t> codes;
};
std::expected<std::optional<CodedColumn>, Error> read_coded_column(
    ByteSource& source, const ParsedFile& file, std::size_t group, std::size_t root,
    std::uint64_t memory_budget, std::uint64_t& bytes_read,
    std::optional<std::pair<std::int64_t, std::int64_t>> rows = std::nullopt);

// One top-level primitive column (a flat, non-repeated leaf) of one row group read as its PLAIN
// bytes a piece at a time, decompressed into a buffer of about `piece` bytes, so neither the page
// nor its values are ever held whole: a test can run on the bytes as they come. Each piece holds
// whole values only (BYTE_ARRAY: a 4-byte length before each) and its rows, in row order.
// Answers false when the chunk is not all PLAIN data pages (a dictionary, another encoding,
// BIT_PACKED levels), when it is BOOLEAN, or when its codec does not stream (not ZSTD or none):
// then whatever `sink` was given is to be dropped. `sink` answers false to stop early.
struct PlainPiece {
  std::int64_t first_row = 0;             // row of the group of the piece's first row
  std::size_t rows = 0;                   // at least one
  const std::uint8_t* present = nullptr;  // one flag per row (0: null); nullptr: none is null
  std::size_t count = 0;                  // values in `values`: the rows not null
  std::string_view values{};
};
using PlainSink = std::function<bool(const PlainPiece&)>;
std::expected<bool, Error> stream_plain_column(ByteSource& source, const ParsedFile& file,
                                               std::size_t group, std::size_t root,
                                               std::uint64_t& bytes_read, const PlainSink& sink,
                                               std::size_t piece = std::size_t{256} << 10);

// The rows of one dictionary-encoded page: `present` as in `PlainPiece`, and for the rows not
// null their index into the chunk's dictionary, held as the page holds them (runs of one index,
// groups of packed indices), every index already checked against the dictionary.
struct IndexPiece {
  struct Run {
    std::uint32_t length = 0;
    std::uint32_t value = 0;   // a run of one index
    std::uint32_t packed = 0;  // otherwise the first of `length` in `unpacked`
    bool repeats = true;
  };
  std::int64_t first_row = 0;
  std::size_t rows = 0;
  const std::uint8_t* present = nullptr;
  std::size_t count = 0;  // rows not null
  bool skipped = false;   // passed over undecoded: no row of it matters (see `CodedSink`)
  std::span<const Run> runs{};
  std::span<const std::uint32_t> unpacked{};

  // out[i] = table[index of row i] for each row with a value, `null` for the others; a run of
  // one index is set in one step. A skipped piece sets every row to 0.
  void map(const std::uint8_t* table, std::uint8_t null, std::uint8_t* out) const;
};

// One top-level primitive column of one row group read page by page with its dictionary pages
// left as indices: each dictionary goes to `dictionary` as a PLAIN piece of its entries (none
// null); when it sets `skip`, the pages coded from it are passed over undecoded and arrive as
// skipped pieces. Pages that fell back to PLAIN arrive whole through `plain`. Each sink answers
// false to stop early. Answers false when the chunk holds no dictionary, holds pages of another
// encoding, is BOOLEAN or repeats: then whatever the sinks were given is to be dropped.
struct CodedSink {
  std::function<bool(const PlainPiece&, bool& skip)> dictionary;
  std::function<bool(const IndexPiece&)> indices;
  PlainSink plain;
};
std::expected<bool, Error> stream_coded_column(ByteSource& source, const ParsedFile& file,
                                               std::size_t group, std::size_t root,
                                               std::uint64_t& bytes_read, const CodedSink& sink);

// Statistics of one leaf over the row groups, as arrays of the leaf's columnar type (one slot
// per row group; null where a group has no usable value). Only top-level primitive leaves
// convert; nested leaves answer nothing. Deprecated min/max are used only for signed orders.
struct RowGroupExtremes {
  columnar::ArrayPtr mins;
  columnar::ArrayPtr maxs;
};
std::optional<RowGroupExtremes> row_group_extremes(const ParsedFile& file, std::size_t leaf);

// One statistics value (PLAIN bytes of the leaf's physical type) as a one-slot array of the
// leaf's columnar type, or nothing when it does not convert.
std::optional<columnar::ArrayPtr> decode_stat_value(const ParsedFile& file, std::size_t leaf,
                                                    std::string_view bytes);

}  // namespace nebrix::parquet
