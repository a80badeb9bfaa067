/*
 * Turns text typed into a cell of a Parquet file into a staged one-row array, lays staged values
 * over batches and windows read from the file, and writes the result as a new file. build_value
 * checks and converts the text, and the overlay keeps the result under its row and column.
 * cell_editor, row_editor and apply_to_window show the overlay on top of stored values, while save
 * streams the source through a Rewriter that uses the same apply_to_batch as row_editor. Rows are
 * numbered by their position in the source file throughout, so batches must arrive in file order
 * during a save. The source is never altered in place: output goes to a staged file that replaces
 * the target only after the source is found unchanged.
 */
#include "brookvault/parquet_edit.hpp"

#include <algorithm>
#include <cerrno>
#include <system_error>

#include <fcntl.h>
#include <nlohmann/json.hpp>
#include <sys/stat.h>
#include <unistd.h>

#include "brookvault/csv_edit.hpp"
#include "brookvault/staged_file.hpp"
#include "brookvault/table_files.hpp"
#include "brookvault/table_save.hpp"
#include "platform/parquet/compute.hpp"
#include "platform/parquet/format.hpp"
#include "platform/parquet/json.hpp"
#include "platform/parquet/writer.hpp"

namespace nebrix::parquet_edit {

namespace fs = std::filesystem;
namespace ps = parquet_service;
using columnar::TypeId;

namespace {

std::string type_name(const columnar::DataType& t) { return columnar::display(t); }

// An empty result means the type is not numeric. validate_json relies on that to leave types such
// as timestamps unchecked, so that the later conversion judges them.
std::string family_of(const columnar::DataType& t) {
  if (columnar::is_integer(t.id)) {
    return "integer";
  }
  if (columnar::is_floating(t.id)) {
    return "float";
  }
  if (t.id == TypeId::decimal128 || t.id == TypeId::decimal256) {
    return "decimal";
  }
  return "";
}

// For most types the converter's own reason is dropped in favour of the expected entry format.
// Only decimals and the types without a case of their own include `why` in the message.
std::string hint_for(const columnar::DataType& t, const std::string& text, const std::string& name,
                     const std::string& why) {
  const std::string head =
      "'" + text + "' is not a valid " + type_name(t) + " for column '" + name + "'. ";
  switch (t.id) {
    case TypeId::boolean:
      return head + "Enter true or false.";
    case TypeId::int8:
    case TypeId::int16:
    case TypeId::int32:
    case TypeId::int64:
    case TypeId::uint8:
    case TypeId::uint16:
    case TypeId::uint32:
    case TypeId::uint64:
      return head + "Enter a whole number within the column's range, with no separators.";
    case TypeId::float16:
    case TypeId::float32:
    case TypeId::float64:
      return head + "Enter a decimal number, for example 12.5 or -3e4.";
    case TypeId::timestamp:
      return head + "Enter a timestamp as YYYY-MM-DD HH:MM:SS, optionally with a zone offset.";
    case TypeId::date32:
      return head + "Enter a date as YYYY-MM-DD.";
    case TypeId::time32:
    case TypeId::time64:
      return head + "Enter a time as HH:MM:SS.";
    case TypeId::decimal128:
    case TypeId::decimal256:
      return head + "This column stores " + std::to_string(t.scale) +
             " decimal place(s); a value needing more would be rounded, so it is refused rather "
             "than quietly changed. (" +
             why + ")";
    default:
      return "'" + text + "' cannot be stored in column '" + name + "' (" + type_name(t) +
             "): " + why;
  }
}

// Names only the kinds that can reach it: validate_json has already let nulls, numbers and strings
// through, so what is neither a boolean nor an array is taken as an object.
std::string kind_of(const nlohmann::json& j) {
  if (j.is_boolean()) {
    return "true/false";
  }
  if (j.is_array()) {
    return "an array";
  }
  return "an object";
}

}  // namespace

// Walks the value and the type together and appends each mismatch to `problems` instead of
// stopping at the first, so one attempt reports them all. `path` grows on the way down: the third
// element of a list column `tags` is reported as `tags[2]`, and a struct member as `addr.city`.
void validate_json(const columnar::DataType& type, const nlohmann::json& j, const std::string& path,
                   std::vector<std::string>& problems) {
  // Depth is bounded by the type, which the file's schema depth check bounds.
  if (j.is_null()) {
    // Null is accepted at any depth, whatever the type. Whether the column itself may be null is
    // decided in build_value after the conversion.
    return;
  }
  switch (type.id) {
    case TypeId::boolean:
      if (!j.is_boolean()) {
        problems.push_back(path + ": expected true or false.");
      }
      return;
    case TypeId::utf8:
      if (!j.is_string()) {
        problems.push_back(path + ": expected a quoted string.");
      }
      return;
    case TypeId::list:
      if (!j.is_array()) {
        problems.push_back(path + ": expected an array for " + type_name(type) + ".");
        // The elements can't be visited once the outer shape is wrong, so this branch ends here,
        // while siblings of this value are still checked by the caller's loop.
        return;
      }
      for (std::size_t i = 0; i < j.size(); ++i) {
        validate_json(type.children.at(0).type, j[i], path + "[" + std::to_string(i) + "]",
                      problems);
      }
      return;
    case TypeId::struct_: {
      if (!j.is_object()) {
        problems.push_back(path + ": expected an object for " + type_name(type) + ".");
        return;
      }
      // nlohmann::json keeps keys in ascending byte order.
      for (const auto& [key, value] : j.items()) {
        auto f = std::find_if(type.children.begin(), type.children.end(),
                              [&](const columnar::Field& c) { return c.name == key; });
        // An unknown key is reported with the struct's real field names, and the loop goes on to
        // the remaining keys. A field that is left out of the object is not reported here.
        if (f == type.children.end()) {
          std::string names;
          for (const auto& c : type.children) {
            names += (names.empty() ? "" : ", ") + c.name;
          }
          problems.push_back(path + "." + key + ": no such field. This struct has: " + names + ".");
          continue;
        }
        validate_json(f->type, value, path + "." + key, problems);
      }
      return;
    }
    case TypeId::map: {
      if (!j.is_object()) {
        problems.push_back(path + ": expected an object for " + type_name(type) + ".");
        return;
      }
      // A map's single child is its entry type, whose children are the key and then the value.
      // Only values are checked, against child 1; the keys are JSON strings here and are not
      // compared with the key type.
      const auto& entry = type.children.at(0).type;
      if (entry.children.size() >= 2) {
        for (const auto& [key, value] : j.items()) {
          validate_json(entry.children[1].type, value, path + "." + key, problems);
        }
      }
      return;
    }
    default:
      // A number may also be given as a quoted string, so both 12 and "12" pass for an integer.
      // This checks only the JSON kind; range and precision are left to the conversion in
      // build_value.
      if (!family_of(type).empty() && !j.is_number() && !j.is_string()) {
        problems.push_back(path + ": expected a number, got " + kind_of(j) + ".");
      }
      return;
  }
}

// Counts the array and the typed text; the rendered `display` and `full` strings are not part of
// the sum.
std::uint64_t StagedCell::share() const {
  return (array ? columnar::memory_size(*array) : 0) + (input ? input->size() : 0);
}

// Drops repeats by comparing with the last row only, which works because all cells of a row are
// next to each other in `cells`. Keys (3,0), (3,2) and (7,1) give 3 and 7. Rows that are only
// deleted do not appear.
std::vector<std::uint64_t> EditOverlay::rows() const {
  std::vector<std::uint64_t> out;
  for (const auto& [key, cell] : cells) {
    if (out.empty() || out.back() != key.first) {
      out.push_back(key.first);
    }
  }
  return out;
}

std::vector<EditedCell> EditOverlay::edited_cells() const {
  std::vector<EditedCell> out;
  for (const auto& [key, cell] : cells) {
    out.push_back({key.first, key.second, cell.display});
  }
  return out;
}

std::vector<std::uint64_t> EditOverlay::deleted_rows() const {
  return {deleted.begin(), deleted.end()};
}

// Returns null when the cell has no staged value, which differs from a cell staged as null: that
// one returns an entry. The pointer leads into the overlay, so the overlay must outlive its use.
const StagedCell* EditOverlay::find(std::uint64_t row, std::uint64_t column) const {
  auto it = cells.find({row, column});
  return it == cells.end() ? nullptr : &it->second;
}

std::optional<std::string> render_full(const columnar::Array& array) {
  return ps::render_one(array);
}

// Has three outcomes: JSON text, no text for a null or an empty array, and an error when the
// rendering throws. Bytes that are not valid UTF-8 are replaced in the output, where the default
// handler would throw.
std::expected<std::optional<std::string>, std::string> value_as_json(const columnar::Array& array) {
  if (array.length < 1 || array.is_null(0)) {
    return std::nullopt;
  }
  try {
    auto j = columnar::to_json(array, 0);
    if (j.is_null()) {
      return std::nullopt;
    }
    return j.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
  } catch (const std::exception& e) {
    return std::unexpected(std::string("Cannot render that value as JSON: ") + e.what());
  }
}

// No text means null, which is refused for a required column. Nested types are parsed as JSON and
// all others go through cast_text, but both paths must end in an array of exactly one row, since
// apply_to_batch puts it in place of exactly one stored row.
std::expected<StagedCell, std::string> build_value(const columnar::Field& field,
                                                   const std::optional<std::string>& text) {
  StagedCell cell;
  cell.input = text;
  if (!text) {
    if (!field.nullable) {
      return std::unexpected("Column '" + field.name + "' is required and cannot be set to null.");
    }
    cell.array = columnar::make_null_array(field.type, 1);
    return cell;
  }
  if (columnar::is_nested(field.type.id)) {
    std::string_view t = *text;
    while (!t.empty() && std::isspace(static_cast<unsigned char>(t.front())) != 0) {
      t.remove_prefix(1);
    }
    while (!t.empty() && std::isspace(static_cast<unsigned char>(t.back())) != 0) {
      t.remove_suffix(1);
    }
    nlohmann::json parsed;
    try {
      parsed = nlohmann::json::parse(t);
    } catch (const std::exception& e) {
      return std::unexpected(std::string("That is not valid JSON: ") + e.what());
    }
    std::vector<std::string> problems;
    // Checked before the conversion so that the message can name the path of each wrong value,
    // with the problems joined one to a line.
    validate_json(field.type, parsed, field.name, problems);
    if (!problems.empty()) {
      std::string all;
      for (const auto& p : problems) {
        all += (all.empty() ? "" : "\n") + p;
      }
      return std::unexpected(all);
    }
    auto schema = std::make_shared<columnar::Schema>();
    // The value is read as the only column of a one-row record: `[1,2]` becomes `{"c":[1,2]}`. The
    // fixed name keeps the real column name out of the built JSON, where it would need escaping.
    // The column is nullable here even if the real one is not, so that a null reaches the check
    // below and gets a message with the real name.
    schema->fields.push_back(columnar::Field{"c", field.type, true, {}});
    auto batch = columnar::read_json_record("{\"c\":" + parsed.dump() + "}", schema);
    if (!batch) {
      return std::unexpected("Cannot read that value as " + type_name(field.type) + ": " +
                             batch.error());
    }
    if (batch->num_rows == 0 || batch->columns.empty()) {
      return std::unexpected(std::string("That value produced no rows."));
    }
    cell.array = batch->columns.front();
  } else {
    auto v = columnar::cast_text(field.type, *text);
    if (!v) {
      return std::unexpected(hint_for(field.type, *text, field.name, v.error()));
    }
    cell.array = *v;
  }
  if (cell.array->length != 1) {
    return std::unexpected(std::string("That value produced more than one row."));
  }
  // Text can also convert to null, for example the JSON literal null in a nested column, so the
  // required-column rule is applied again to the result. An accepted null returns before
  // formatting and leaves `display` unset.
  if (cell.array->is_null(0)) {
    if (!field.nullable) {
      return std::unexpected("Column '" + field.name +
                             "' is required, and that value read as null.");
    }
    return cell;
  }
  // Formats the staged value with the function used for columns, which may cut long text. The full
  // text is rendered separately only if the cut happened; otherwise `full` and `display` are the
  // same.
  auto [values, cut] = ps::format_column(*cell.array, 0, 1);
  cell.display = values.front();
  cell.truncated = !cut.empty();
  cell.full = cell.truncated ? render_full(*cell.array) : cell.display;
  return cell;
}

// `original` is what the file holds and `value` is what the editor starts with. When nothing is
// staged they are equal; with no `stored` array, `original` stays unset.
std::expected<CellEditor, std::string> cell_editor(const columnar::Field& field, std::uint64_t row,
                                                   std::uint64_t column,
                                                   const std::optional<columnar::ArrayPtr>& stored,
                                                   const EditOverlay& overlay) {
  CellEditor e;
  e.row = row;
  e.column = column;
  e.name = field.name;
  e.dataType = type_name(field.type);
  e.family = parquet::columnar_family(field.type);
  e.nullable = field.nullable;
  e.nested = columnar::is_nested(field.type.id);
  if (stored && *stored) {
    // A nested value is shown as JSON because build_value parses JSON for these types, so the text
    // shown can be edited and staged again.
    if (e.nested) {
      auto j = value_as_json(**stored);
      if (!j) {
        return std::unexpected(j.error());
      }
      e.original = *j;
    } else {
      e.original = render_full(**stored);
    }
  }
  if (const auto* staged = overlay.find(row, column)) {
    // The text as typed is given back, not its formatted form. A cell staged as null has no input,
    // so `staged` is what tells it from a cell whose stored value is null.
    e.staged = true;
    e.value = staged->input;
  } else {
    e.value = e.original;
  }
  return e;
}

// `batch` holds the wanted row as its row 0, while `row` is that row's number in the file, under
// which the overlay is searched. The fields keep stored and staged values apart; the JSON shows
// the row with its edits applied. One field that fails to render fails the whole row.
std::expected<RowEditor, std::string> row_editor(const columnar::Schema& schema, std::uint64_t row,
                                                 const std::optional<columnar::RecordBatch>& batch,
                                                 const EditOverlay& overlay) {
  RowEditor out;
  out.row = row;
  for (std::size_t i = 0; i < schema.fields.size(); ++i) {
    std::optional<columnar::ArrayPtr> stored;
    // A schema field beyond the batch's columns gets no stored value, but it still gets an editor.
    if (batch && i < batch->columns.size()) {
      stored = columnar::slice(*batch->columns[i], 0, 1);
    }
    auto e = cell_editor(schema.fields[i], row, i, stored, overlay);
    if (!e) {
      return std::unexpected(e.error());
    }
    out.fields.push_back(std::move(*e));
  }
  if (!batch) {
    out.json = "{}";
    return out;
  }
  auto edited = apply_to_batch(*batch, {row}, overlay);
  if (!edited) {
    return std::unexpected(edited.error());
  }
  try {
    // A sorted map: members in ascending byte order of their names, nulls kept as null.
    nlohmann::json obj = nlohmann::json::object();
    for (std::size_t i = 0; i < edited->columns.size() && i < schema.fields.size(); ++i) {
      const auto& col = *edited->columns[i];
      // Goes through text because columnar::to_json does not yield the sorted JSON type used for
      // `obj`. Parsing the dump again also sorts the members of nested objects.
      obj[schema.fields[i].name] =
          col.is_null(0) ? nlohmann::json(nullptr)
                         : nlohmann::json::parse(columnar::dump_json(columnar::to_json(col, 0)));
    }
    out.json = obj.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
  } catch (const std::exception& e) {
    return std::unexpected(std::string("Cannot render this row as JSON: ") + e.what());
  }
  return out;
}

// `rows[i]` is the file row of batch row i, and the batch's column k is looked up as file column
// k. The batch must therefore carry the file's columns in schema order without gaps; a narrowed
// selection would take edits from the wrong columns. The input batch is not changed, and columns
// without edits are passed on as they are.
std::expected<columnar::RecordBatch, std::string> apply_to_batch(
    const columnar::RecordBatch& batch, const std::vector<std::uint64_t>& rows,
    const EditOverlay& overlay) {
  if (overlay.cells.empty()) {
    return batch;
  }
  columnar::RecordBatch out = batch;
  for (std::size_t k = 0; k < batch.columns.size(); ++k) {
    const auto& col = batch.columns[k];
    std::vector<std::pair<std::int64_t, const StagedCell*>> hits;
    for (std::size_t i = 0; i < rows.size() && static_cast<std::int64_t>(i) < col->length; ++i) {
      if (const auto* c = overlay.find(rows[i], k)) {
        hits.emplace_back(static_cast<std::int64_t>(i), c);
      }
    }
    if (hits.empty()) {
      continue;
    }
    // Rebuilds the column from untouched slices with staged cells between them, keeping its
    // length. With 5 rows and edits at 1 and 3, the pieces are rows 0 to 0, the cell, rows 2 to 2,
    // the cell and rows 4 to 4. The hits were gathered in ascending order, which `cursor` depends
    // on.
    std::vector<columnar::ArrayPtr> pieces;
    std::int64_t cursor = 0;
    for (const auto& [i, cell] : hits) {
      // The pieces are joined into one column, so a staged array must have exactly the column's
      // type; nothing is converted at this point.
      if (!(cell->array->type == col->type)) {
        return std::unexpected("That value is a " + type_name(cell->array->type) +
                               " and this column is a " + type_name(col->type) +
                               ": the types differ");
      }
      if (i > cursor) {
        pieces.push_back(columnar::slice(*col, cursor, i - cursor));
      }
      pieces.push_back(cell->array);
      cursor = i + 1;
    }
    if (cursor < col->length) {
      pieces.push_back(columnar::slice(*col, cursor, col->length - cursor));
    }
    // A single piece means the column had one row and that row was replaced, as happens for
    // row_editor, so there is nothing to join.
    out.columns[k] = pieces.size() == 1 ? pieces.front() : columnar::concat(pieces);
  }
  return out;
}

// Edits the already formatted strings, not arrays. Unlike apply_to_batch it handles a window with
// only some columns, by mapping each position through `columnIndices`, and with scattered rows, by
// mapping through `rowIndices`. Without row indices, position 3 of a window starting at 100 is
// file row 103.
void apply_to_window(ps::RowWindow& window, const EditOverlay& overlay) {
  if (overlay.cells.empty() || window.columns.empty()) {
    return;
  }
  for (std::size_t i = 0; i < window.columns.size(); ++i) {
    const std::uint64_t column = i < window.columnIndices.size() ? window.columnIndices[i] : i;
    auto& col = window.columns[i];
    for (std::size_t j = 0; j < col.values.size(); ++j) {
      std::uint64_t row = window.start + j;
      if (window.rowIndices) {
        if (j >= window.rowIndices->size()) {
          continue;
        }
        row = (*window.rowIndices)[j];
      }
      const auto* cell = overlay.find(row, column);
      if (!cell) {
        continue;
      }
      col.values[j] = cell->display;
      const auto pos = static_cast<std::uint32_t>(j);
      // The old mark belonged to the stored value, so it is removed first. It is added again only
      // if the staged text is itself cut, and the position is then listed once.
      std::erase(col.truncated, pos);
      if (cell->truncated) {
        col.truncated.push_back(pos);
      }
    }
  }
}

// ---- save ----

bool SaveRows::includes(std::uint64_t row, const std::set<std::uint64_t>& updated,
                        bool deleted) const {
  switch (kind) {
    case Kind::all:
      return true;
    case Kind::updated:
      return updated.contains(row);
    case Kind::updated_and_deleted:
      return updated.contains(row) || deleted;
    case Kind::range:
      // Both ends are included, and a missing end runs to the last row: start 2 and end 4 take
      // rows 2, 3 and 4. A start above the end takes no row.
      return start <= row && (!end || row <= *end);
    case Kind::rows:
      // Requires `rows` in ascending order, which the decoder at the end of the file establishes
      // by sorting.
      return std::binary_search(rows.begin(), rows.end(), row);
  }
  return false;
}

namespace {

// The length is given because the text begins with a NUL byte; built from a plain C string the
// view would be empty. The leading NUL keeps the marker apart from readable error messages, so
// save can tell a cancel from a failure by comparing strings.
constexpr std::string_view cancel_marker("\0cancelled", 10);

// Makes the new file resemble the source: the codec of each column comes from the first row group,
// with that codec's default level. Column 0 also sets the codec for columns without an entry of
// their own. A source without row groups leaves the writer's compression and group size at their
// defaults.
parquet::WriterProperties source_settings(const ps::OpenFile& file) {
  parquet::WriterProperties props;
  const auto& meta = file.meta();
  if (!meta.row_groups.empty()) {
    const auto& leaves = file.parsed.descriptor->leaves;
    const auto& first = meta.row_groups.front().columns;
    for (std::size_t i = 0; i < first.size(); ++i) {
      if (!first[i].meta_data) {
        continue;
      }
      parquet::CodecChoice choice{first[i].meta_data->codec,
                                  parquet::default_level(first[i].meta_data->codec)};
      if (i == 0) {
        props.compression = choice;
      }
      if (i < leaves.size()) {
        props.column_compression[leaves[i].dotted_path()] = choice;
      }
    }
  }
  std::uint64_t cap = 0;
  for (const auto& rg : meta.row_groups) {
    // The largest source group becomes the limit: groups of 1000, 1000 and 500 rows give 1000. A
    // negative count is taken as 0, because cast to unsigned it would become a huge limit.
    cap =
        std::max<std::uint64_t>(cap, rg.num_rows < 0 ? 0 : static_cast<std::uint64_t>(rg.num_rows));
  }
  if (cap > 0) {
    props.max_row_group_rows = cap;
  }
  props.key_value_metadata = meta.key_value_metadata;
  return props;
}

// Keeps the rows the selection takes, with staged values laid over them, and writes them.
class Rewriter {
 public:
  // Keeps references to the selection and the overlay, so both must outlive the rewriter. The rows
  // with staged cells are collected once, as `includes` needs them for each row. `open` must
  // succeed before `write` or `finish` is called, since it creates the writer.
  Rewriter(const SaveRows& selection, const EditOverlay& overlay)
      : selection_(selection), overlay_(overlay) {
    for (auto r : overlay.rows()) {
      updated_.insert(r);
    }
  }

  std::expected<void, std::string> open(parquet::ByteSink& sink, const ps::OpenFile& file) {
    auto w =
        parquet::Writer::open(sink, file.parsed.schema, source_settings(file), file.meta().schema);
    if (!w) {
      return std::unexpected("Cannot start writing Parquet: " + w.error().message);
    }
    writer_ = std::move(*w);
    return {};
  }

  std::expected<void, std::string> write(const columnar::RecordBatch& batch) {
    std::vector<std::uint64_t> rows(static_cast<std::size_t>(batch.num_rows));
    for (auto& r : rows) {
      // Numbers rows by counting the ones received, so it must be given each batch of the file, in
      // order and from the first row. Skipping a batch would move all later edits to the wrong
      // rows.
      r = next_row_++;
    }
    auto edited = apply_to_batch(batch, rows, overlay_);
    if (!edited) {
      return std::unexpected(edited.error());
    }
    std::vector<std::int64_t> keep;
    for (std::size_t i = 0; i < rows.size(); ++i) {
      const bool deleted = overlay_.deleted.contains(rows[i]);
      // Deletion outranks the other kinds: a deleted row is written only for updated_and_deleted,
      // and even `all` or a range that covers it leaves it out.
      const bool take = deleted ? selection_.kind == SaveRows::Kind::updated_and_deleted
                                : selection_.includes(rows[i], updated_, false);
      if (take) {
        keep.push_back(static_cast<std::int64_t>(i));
      }
    }
    if (keep.empty()) {
      return {};
    }
    columnar::RecordBatch out = *edited;
    // Edits are applied before this step, while positions still match `rows`; `take` then closes
    // the gaps. The row count must be set along with the columns, and if no row was dropped both
    // are already right.
    if (keep.size() != rows.size()) {
      for (auto& c : out.columns) {
        c = columnar::take(*c, keep);
      }
      out.num_rows = static_cast<std::int64_t>(keep.size());
    }
    if (auto w = writer_->write(out); !w) {
      return std::unexpected("Write failed: " + w.error().message);
    }
    written_ += keep.size();
    return {};
  }

  std::expected<void, std::string> finish() {
    if (auto f = writer_->finish(); !f) {
      return std::unexpected("Cannot finish the Parquet footer: " + f.error().message);
    }
    return {};
  }

  std::uint64_t written() const { return written_; }

 private:
  const SaveRows& selection_;
  const EditOverlay& overlay_;
  std::set<std::uint64_t> updated_;
  std::unique_ptr<parquet::Writer> writer_;
  std::uint64_t next_row_ = 0;
  std::uint64_t written_ = 0;
};

// Gives 0 when the path cannot be examined, so a target that does not exist yet counts as 0
// previous bytes.
std::uint64_t size_of(const fs::path& p) {
  struct stat st{};
  return ::stat(p.c_str(), &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
}

}  // namespace

std::expected<SaveReport, std::string> save(const ps::OpenFile& file, const EditOverlay& overlay,
                                            const fs::path& target, const SaveRows& selection,
                                            const std::atomic<bool>& cancel,
                                            const SaveProgress& progress, const SpaceProbe& space) {
  // Saving all rows without edits would only copy the file, so it is refused. The other kinds can
  // pick a part of the file and go on even with an empty overlay.
  if (selection.kind == SaveRows::Kind::all && overlay.empty()) {
    return std::unexpected(std::string("There is nothing to save."));
  }
  const auto t0 = std::chrono::steady_clock::now();
  // Taken together with the previous size before anything is written, because after the rename the
  // target names the new file. A URL source is never a target on disk.
  const bool overwrote =
      !file.source.is_url() && table_files::same_file(target, file.source.location);
  const std::uint64_t previous = size_of(target);
  if (auto free = space(target)) {
    // Allows for an output as large as the source plus 32 MiB: a source of 100 MiB needs 132 MB in
    // the message. When the probe gives no figure, the check is skipped and the save goes ahead.
    const std::uint64_t need = file.file_size + 33554432ULL;
    if (*free < need) {
      const std::string middle = file.source.is_url()
                                     ? "Writing this file needs about "
                                     : "A Parquet save writes a complete new file beside the "
                                       "target and renames it into place, so it needs about ";
      return std::unexpected("Not enough free space to save. " + middle +
                             std::to_string(need / 1048576) + " MB free, but only " +
                             std::to_string(*free / 1048576) + " MB is available.");
    }
  }
  // The save reads the whole source: it begins under the stamp every byte is checked against.
  auto ticket = ps::begin_read(file);
  if (!ticket) {
    return std::unexpected(table_save::as_save_refusal(ticket.error()));
  }
  // Through the door: a link is followed to the file it names, which is saved beside itself
  // while the link stays; a new file gets what a file created there gets.
  auto staged = staged_file::StagedFile::for_export(
      target, "Could not save the file: ", "Cannot create the new file: ");
  if (!staged) {
    return std::unexpected(staged.error());
  }
  parquet::FdSink sink(staged->fd());
  Rewriter rewriter(selection, overlay);
  std::uint64_t rows_read = 0;
  // A lambda gathers the failures of opening, reading, writing and finishing in one result, so the
  // staged file is discarded in a single place below.
  auto outcome = [&]() -> std::expected<void, std::string> {
    if (auto o = rewriter.open(sink, file); !o) {
      return o;
    }
    const std::uint64_t total = file.num_rows();
    // At most 8192 rows a batch, fewer for a small file, and at least 1 so that an empty file does
    // not ask for batches of zero rows.
    const std::size_t batch_rows =
        static_cast<std::size_t>(std::max<std::uint64_t>(1, std::min<std::uint64_t>(8192, total)));
    // Reads one group at a time in file order, which the rewriter's row counter needs. The cancel
    // flag is looked at before each group and again for each batch, so a large group does not hold
    // up a cancel.
    for (std::size_t g = 0; g < file.num_row_groups(); ++g) {
      if (cancel.load()) {
        return std::unexpected(std::string(cancel_marker));
      }
      parquet::ReadOptions opts;
      opts.row_groups = std::vector<std::size_t>{g};
      opts.batch_size = batch_rows;
      auto read = ps::for_each_batch(
          file, opts, [&](const columnar::RecordBatch& b) -> std::expected<bool, std::string> {
            if (cancel.load()) {
              return std::unexpected(std::string(cancel_marker));
            }
            if (auto w = rewriter.write(b); !w) {
              return std::unexpected(w.error());
            }
            // Counts the rows read whether or not the selection keeps them, since the check after
            // the loop compares the source with its own footer. `written` can be much smaller.
            rows_read += static_cast<std::uint64_t>(b.num_rows);
            progress(rewriter.written(), total);
            return true;
          });
      if (!read) {
        std::string e = read.error();
        if (e.starts_with("Cannot open '")) {
          // 13 is the length of the prefix tested above, so the quoted path and the reason after
          // it are kept and only the verb changes.
          e = "Cannot read '" + e.substr(13);
        }
        return std::unexpected(e);
      }
      ps::at_stage(ps::Stage::save_row_group, g);
    }
    // A source that ended before the rows its footer counts would save a file cut short.
    if (rows_read != total) {
      return std::unexpected("Read failed: the file ended after " + std::to_string(rows_read) +
                             " of its " + std::to_string(total) + " rows.");
    }
    return rewriter.finish();
  }();
  if (!outcome) {
    staged->discard();
    // A cancel is answered first and does not depend on whether the source changed in the
    // meantime.
    if (outcome.error() == cancel_marker) {
      return std::unexpected(std::string(cancelled_text));
    }
    // A read that failed on a file changed under it fails for that reason.
    if (auto same = ps::end_read(file, *ticket); !same) {
      return std::unexpected(table_save::as_save_refusal(same.error()));
    }
    return std::unexpected(outcome.error());
  }
  // Syncing comes before the rename so that the target's name does not come to point at data still
  // waiting to be written out. It also yields the size put in the report.
  auto bytes = staged->sync();
  if (!bytes) {
    staged->discard();
    return std::unexpected("Sync failed: " + bytes.error());
  }
  // Last, just before the rename: a source that another writer changed while it was read gave
  // rows of two files, and one changed since would lose that writer's bytes.
  ps::at_stage(ps::Stage::save_commit, rewriter.written());
  if (auto same = ps::end_read(file, *ticket); !same) {
    staged->discard();
    return std::unexpected(table_save::as_save_refusal(same.error()));
  }
  if (auto placed = staged->commit_created(target); !placed) {
    return std::unexpected("Cannot replace the file: " + placed.error());
  }
  SaveReport r;
  r.path = target.string();
  // `rows` counts what was written, but `cells` and `deleted` count the whole overlay, including
  // edits on rows the selection left out.
  r.rows = rewriter.written();
  r.cells = overlay.cells.size();
  r.deleted = overlay.deleted.size();
  r.bytes = *bytes;
  r.previousBytes = previous;
  r.elapsedMs = ps::ms_since(t0);
  r.overwrote = overwrote;
  return r;
}

}  // namespace nebrix::parquet_edit

namespace nebrix::json_io {

// Reads an object whose `kind` picks the variant, and then only the members that variant uses. The
// error texts name the missing field or list the accepted kinds.
Result<parquet_edit::SaveRows> Codec<parquet_edit::SaveRows>::decode(const Json& j) {
  using parquet_edit::SaveRows;
  if (!j.is_object()) {
    return std::unexpected(invalid_type(j, "internally tagged enum SaveRows"));
  }
  auto k = j.find("kind");
  if (k == j.end()) {
    return std::unexpected("missing field `kind`");
  }
  if (!k->is_string()) {
    return std::unexpected(invalid_type(*k, "variant identifier"));
  }
  const std::string kind = k->get<std::string>();
  SaveRows s;
  if (kind == "all") {
    s.kind = SaveRows::Kind::all;
  } else if (kind == "updated") {
    s.kind = SaveRows::Kind::updated;
  } else if (kind == "updatedAndDeleted") {
    s.kind = SaveRows::Kind::updated_and_deleted;
  } else if (kind == "range") {
    s.kind = SaveRows::Kind::range;
    auto st = j.find("start");
    if (st == j.end()) {
      return std::unexpected("missing field `start`");
    }
    auto v = json_io::decode<std::uint64_t>(*st);
    if (!v) {
      return std::unexpected(v.error());
    }
    s.start = *v;
    // An absent `end` and an explicit null mean the same: the range has no upper limit.
    if (auto en = j.find("end"); en != j.end() && !en->is_null()) {
      auto e = json_io::decode<std::uint64_t>(*en);
      if (!e) {
        return std::unexpected(e.error());
      }
      s.end = *e;
    }
  } else if (kind == "rows") {
    s.kind = SaveRows::Kind::rows;
    auto rs = j.find("rows");
    if (rs == j.end()) {
      return std::unexpected("missing field `rows`");
    }
    auto v = json_io::decode<std::vector<std::uint64_t>>(*rs);
    if (!v) {
      return std::unexpected(v.error());
    }
    s.rows = std::move(*v);
    // SaveRows::includes searches this list by bisection, so it must be sorted whatever order it
    // arrived in. Repeats are dropped as well: 5, 2, 5 becomes 2, 5.
    std::sort(s.rows.begin(), s.rows.end());
    s.rows.erase(std::unique(s.rows.begin(), s.rows.end()), s.rows.end());
  } else {
    return std::unexpected(
        unknown_variant(kind, {"all", "updated", "updatedAndDeleted", "range", "rows"}));
  }
  return s;
}

}  // namespace nebrix::json_io
