#pragma once
// Writing a Parquet file from record batches: dictionary or PLAIN values, RLE levels, data pages
// v1, per-column codec and level, row groups capped by rows, chunk statistics (min/max by the
// type's order, null counts), a column index (page bounds) and an offset index, and the footer with
// key-value metadata. A file with zero rows is valid. `finish` may be called at any point (a
// cancelled export) and leaves a complete file.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/parquet/array.hpp"
#include "platform/parquet/error.hpp"
#include "platform/parquet/metadata.hpp"

namespace nebrix::parquet {

// Where the writer's bytes go. Writes are sequential.
class ByteSink {
 public:
  virtual ~ByteSink() = default;
  virtual std::expected<void, Error> write(std::string_view bytes) = 0;
};

// Writes to a file descriptor the caller opened and closes (the caller syncs and renames).
class FdSink final : public ByteSink {
 public:
  explicit FdSink(int fd) : fd_(fd) {}
  std::expected<void, Error> write(std::string_view bytes) override;

 private:
  int fd_;
};

class StringSink final : public ByteSink {
 public:
  std::expected<void, Error> write(std::string_view bytes) override {
    out.append(bytes);
    return {};
  }
  std::string out;
};

struct CodecChoice {
  Codec codec = Codec::uncompressed;
  std::optional<int> level{};  // GZIP, BROTLI, ZSTD; their default when absent
};

struct WriterProperties {
  CodecChoice compression{};
  // By dotted leaf path ("s.a", "tags.list.element"): overrides `compression`.
  std::map<std::string, CodecChoice> column_compression{};
  std::uint64_t max_row_group_rows = std::uint64_t{1} << 20;
  // A page ends at the first row start past either: encoded values (dictionary indices at
  // their bit width) or rows, so a window of rows reads little.
  std::size_t data_page_bytes = std::size_t{1} << 20;
  std::int64_t data_page_rows = 20000;
  // Strings and numbers go through a dictionary of at most this many PLAIN bytes per column
  // chunk; the pages from the row where it would grow past that are PLAIN.
  bool dictionary = true;
  std::size_t dictionary_page_bytes = std::size_t{1} << 20;
  std::vector<KeyValue> key_value_metadata{};
  std::string created_by = "nebrix";
  bool write_statistics = true;
  bool write_offset_index = true;
  // Per page min/max (text and binary cut to 64 bytes, still bounding the values) and null
  // counts. A chunk whose pages hold a NaN, or whose type has no order, gets none.
  bool write_column_index = true;
};

// Level a codec takes when none is asked for, as readers report it: GZIP 6, BROTLI 1, ZSTD 1.
std::optional<int> default_level(Codec codec);

// One row group encoded apart from any file: its column chunks, written one after another, every
// offset counted from the start of the first until a writer appends it. Kept apart, so making
// the group copies no chunk.
struct EncodedRowGroup {
  std::vector<columnar::PoolString> chunks;  // one per leaf
  RowGroup group;
  std::vector<OffsetIndex> offset_indexes;  // one per leaf
  std::vector<std::optional<ColumnIndex>> column_indexes;
};

// Builds one row group of a writer's file from batches, on any thread: it holds the writer's
// schema and properties, not the writer, so several may work side by side while the writer
// appends what they made in the order it chooses. It puts every row it is given into its one
// group (no row cap).
class RowGroupEncoder {
 public:
  struct Impl;
  explicit RowGroupEncoder(std::unique_ptr<Impl> impl);
  RowGroupEncoder(RowGroupEncoder&&) noexcept;
  RowGroupEncoder& operator=(RowGroupEncoder&&) noexcept;
  ~RowGroupEncoder();

  // Appends rows, the top-level columns on up to `threads` threads.
  std::expected<void, Error> write(const columnar::RecordBatch& batch, std::size_t threads = 1);
  // Appends values of one top-level field alone; calls for distinct fields may run side by side.
  // `take` fails unless every field then holds the same number of rows.
  std::expected<void, Error> write_field(std::size_t field, const columnar::Array& values);
  // The same, and the encoder may keep `values` until the field's chunks are encoded instead of
  // copying them: slots without a null anywhere above them that the physical type stores as the
  // array does (integers, floating point, text and binary, decimals of the physical width).
  std::expected<void, Error> write_field(std::size_t field, const columnar::ArrayPtr& values);
  // Encodes one field's column chunks now and lets go of its values, so a group built field by
  // field holds one field's values at a time beside the pages made so far. The field takes no
  // more values until `take`; calls for distinct fields may run side by side.
  std::expected<void, Error> end_field(std::size_t field);
  // The rows so far as a row group (nothing when there are none), its column chunks encoded on
  // up to `threads` threads; the encoder is empty afterwards.
  std::expected<std::optional<EncodedRowGroup>, Error> take(std::size_t threads = 1);
  // The most rows any field holds.
  std::uint64_t rows() const;

 private:
  std::unique_ptr<Impl> impl_;
};

class Writer {
 public:
  // `schema` gives the columns. `parquet_schema`, when given, is the element list to write
  // (the source's, so physical types, legacy lists and annotations stay as they were); it must
  // describe the same columns. Without it the standard mapping of the columnar types is used.
  static std::expected<std::unique_ptr<Writer>, Error> open(
      ByteSink& sink, columnar::SchemaPtr schema, WriterProperties properties,
      std::optional<std::vector<SchemaElement>> parquet_schema = std::nullopt);
  ~Writer();
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;

  // Appends rows; columns must match the schema's types (kind invalid otherwise).
  std::expected<void, Error> write(const columnar::RecordBatch& batch);
  // An encoder for row groups of this file; it may outlive the writer.
  RowGroupEncoder encoder() const;
  // Writes a row group one of this writer's encoders made, after the rows written so far (an
  // open row group is ended first).
  std::expected<void, Error> append(EncodedRowGroup group);
  // Writes the open row group, the page index and the footer. Call once; later writes fail.
  std::expected<void, Error> finish();

  std::uint64_t rows_written() const;
  std::uint64_t bytes_written() const;

  struct State;
  struct Shape;

 private:
  explicit Writer(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

// The source's element list cut to the chosen top-level fields (in the order given), so an
// export of some columns keeps their physical and logical types. Fields past the end are skipped.
std::vector<SchemaElement> project_elements(const FileMetaData& meta,
                                            const std::vector<std::size_t>& roots);

// The element list the writer uses for a columnar schema (root first).
std::expected<std::vector<SchemaElement>, Error> to_parquet_schema(const columnar::Schema& schema);

}  // namespace nebrix::parquet
