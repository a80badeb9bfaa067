#pragma once
// Staged edits of an open Parquet file and the save that rewrites it. Entered text is parsed
// into the column's own type when it is staged (a value that does not fit is refused with what
// to type instead); nothing touches the file until a save writes a complete new file beside the
// target and renames it into place.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "brookvault/parquet_service.hpp"
#include "json_io.hpp"
#include "platform/parquet/array.hpp"

namespace nebrix::parquet_edit {

struct StagedCell {
  std::optional<std::string> input;    // as entered; none for a null
  std::optional<std::string> display;  // grid text, cut at 200 characters; none for a null
  std::optional<std::string> full;     // the whole text; none for a null
  columnar::ArrayPtr array;            // one value of the column's type
  bool truncated = false;
  std::uint64_t share() const;  // its part of the overlay's byte estimate
};

struct EditedCell {
  std::uint64_t row = 0;
  std::uint64_t column = 0;
  std::optional<std::string> value;
  static constexpr auto json_fields = std::make_tuple(json_io::field("row", &EditedCell::row),
                                                      json_io::field("column", &EditedCell::column),
                                                      json_io::field("value", &EditedCell::value));
};

// Immutable once published; a change copies it (Part of the handle's copy-on-write slot).
struct EditOverlay {
  std::map<std::pair<std::uint64_t, std::uint64_t>, StagedCell> cells;  // (row, column)
  std::set<std::uint64_t> deleted;
  std::uint64_t bytes = 0;

  std::vector<std::uint64_t> rows() const;  // rows with a staged cell, ascending
  std::vector<EditedCell> edited_cells() const;
  std::vector<std::uint64_t> deleted_rows() const;
  bool empty() const { return cells.empty() && deleted.empty(); }
  const StagedCell* find(std::uint64_t row, std::uint64_t column) const;
};
using OverlayPtr = std::shared_ptr<const EditOverlay>;

struct CellEditor {
  std::uint64_t row = 0;
  std::uint64_t column = 0;
  std::string name;
  std::string dataType;
  std::string family;
  bool nullable = true;
  bool nested = false;
  std::optional<std::string> value;
  std::optional<std::string> original;
  bool staged = false;
  static constexpr auto json_fields = std::make_tuple(
      json_io::field("row", &CellEditor::row), json_io::field("column", &CellEditor::column),
      json_io::field("name", &CellEditor::name), json_io::field("dataType", &CellEditor::dataType),
      json_io::field("family", &CellEditor::family),
      json_io::field("nullable", &CellEditor::nullable),
      json_io::field("nested", &CellEditor::nested), json_io::field("value", &CellEditor::value),
      json_io::field("original", &CellEditor::original),
      json_io::field("staged", &CellEditor::staged));
};

struct RowEditor {
  std::uint64_t row = 0;
  std::vector<CellEditor> fields;
  std::string json;
  static constexpr auto json_fields = std::make_tuple(json_io::field("row", &RowEditor::row),
                                                      json_io::field("fields", &RowEditor::fields),
                                                      json_io::field("json", &RowEditor::json));
};

// Parses entered text (none: a null) into a value of the field's type.
std::expected<StagedCell, std::string> build_value(const columnar::Field& field,
                                                   const std::optional<std::string>& text);
// The whole display text of value 0 (none for a null).
std::optional<std::string> render_full(const columnar::Array& array);
// Value 0 of a nested array as pretty-printed JSON (none for a null).
std::expected<std::optional<std::string>, std::string> value_as_json(const columnar::Array& array);
std::expected<CellEditor, std::string> cell_editor(const columnar::Field& field, std::uint64_t row,
                                                   std::uint64_t column,
                                                   const std::optional<columnar::ArrayPtr>& stored,
                                                   const EditOverlay& overlay);
std::expected<RowEditor, std::string> row_editor(const columnar::Schema& schema, std::uint64_t row,
                                                 const std::optional<columnar::RecordBatch>& batch,
                                                 const EditOverlay& overlay);
// Staged values over a batch of every top-level column; rows[i] is the file row of batch row i.
std::expected<columnar::RecordBatch, std::string> apply_to_batch(
    const columnar::RecordBatch& batch, const std::vector<std::uint64_t>& rows,
    const EditOverlay& overlay);
// Staged texts over a grid window, in place.
void apply_to_window(parquet_service::RowWindow& window, const EditOverlay& overlay);

// ---- save ----

struct SaveRows {
  enum class Kind : std::uint8_t { all, updated, updated_and_deleted, range, rows };
  Kind kind = Kind::all;
  std::uint64_t start = 0;
  std::optional<std::uint64_t> end;
  std::vector<std::uint64_t> rows;  // sorted, distinct once decoded
  bool includes(std::uint64_t row, const std::set<std::uint64_t>& updated, bool deleted) const;
};

struct SaveReport {
  std::string path;
  std::uint64_t rows = 0;
  std::uint64_t cells = 0;
  std::uint64_t deleted = 0;
  std::uint64_t bytes = 0;
  std::uint64_t previousBytes = 0;
  std::uint32_t elapsedMs = 0;
  bool overwrote = false;
  static constexpr auto json_fields = std::make_tuple(
      json_io::field("path", &SaveReport::path), json_io::field("rows", &SaveReport::rows),
      json_io::field("cells", &SaveReport::cells), json_io::field("deleted", &SaveReport::deleted),
      json_io::field("bytes", &SaveReport::bytes),
      json_io::field("previousBytes", &SaveReport::previousBytes),
      json_io::field("elapsedMs", &SaveReport::elapsedMs),
      json_io::field("overwrote", &SaveReport::overwrote));
};

// Reported after each written batch: (rows written, the source's row count).
using SaveProgress = std::function<void(std::uint64_t, std::uint64_t)>;
// Free bytes of the volume holding a path; tests pass their own.
using SpaceProbe = std::function<std::optional<std::uint64_t>(const std::filesystem::path&)>;

inline constexpr std::string_view cancelled_text = "Save cancelled. The file on disk is unchanged.";

// The whole save, both roads: local sources reread their file, URL sources stream through the
// range reader. Blocking.
std::expected<SaveReport, std::string> save(const parquet_service::OpenFile& file,
                                            const EditOverlay& overlay,
                                            const std::filesystem::path& target,
                                            const SaveRows& selection,
                                            const std::atomic<bool>& cancel,
                                            const SaveProgress& progress, const SpaceProbe& space);

}  // namespace nebrix::parquet_edit

namespace nebrix::json_io {
template <>
struct Codec<parquet_edit::SaveRows> {
  static Result<parquet_edit::SaveRows> decode(const Json& j);
};
}  // namespace nebrix::json_io
