#include "brookvault/parquet_filter.hpp"

#include <algorithm>
#include <memory>

#include "brookvault/csv_json.hpp"
#include "brookvault/parquet_service.hpp"
#include "platform/parquet/compute.hpp"

namespace nebrix::parquet_filter {

bool is_empty(const FilterSpec& spec) {
  return spec.predicates.empty() && (!spec.quickSearch || spec.quickSearch->text.empty());
}

std::vector<std::uint64_t> FilterSpec::scan_columns(std::uint64_t count) const {
  std::vector<std::uint64_t> out;
  if (is_empty(*this)) {
    return out;
  }
  for (const auto& p : predicates) {
    out.push_back(p.column);
  }
  if (quickSearch && !quickSearch->text.empty()) {
    if (quickSearch->columns.empty()) {
      for (std::uint64_t i = 0; i < count; ++i) {
        out.push_back(i);
      }
    } else {
      out.insert(out.end(), quickSearch->columns.begin(), quickSearch->columns.end());
    }
  }
  std::erase_if(out, [&](std::uint64_t c) { return c >= count; });
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

namespace {

namespace ps = parquet_service;

std::uint64_t non_negative(std::int64_t v) { return v < 0 ? 0 : static_cast<std::uint64_t>(v); }

std::string not_valid(const std::string& value, const columnar::DataType& type) {
  return "'" + value + "' is not a valid " + columnar::display(type) + " value";
}

// The compare value read as the column's type, once per batch.
std::expected<columnar::ArrayPtr, std::string> cast_scalar(const std::string& value,
                                                           const columnar::DataType& type) {
  auto v = columnar::cast_text(type, value);
  if (!v || (*v)->length != 1 || (*v)->is_null(0)) {
    return std::unexpected(not_valid(value, type));
  }
  return *v;
}

columnar::CompareOp kernel_op(CompareOp op) {
  switch (op) {
    case CompareOp::eq:
      return columnar::CompareOp::eq;
    case CompareOp::neq:
      return columnar::CompareOp::neq;
    case CompareOp::lt:
      return columnar::CompareOp::lt;
    case CompareOp::lte:
      return columnar::CompareOp::lte;
    case CompareOp::gt:
      return columnar::CompareOp::gt;
    case CompareOp::gte:
      return columnar::CompareOp::gte;
  }
  return columnar::CompareOp::eq;
}

// The value as a LIKE pattern that matches it literally: backslashes doubled first, then "%"
// and "_" escaped, so the escapes added for those are not doubled.
std::string like_escape(std::string_view value) {
  std::string out;
  for (char c : value) {
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '%' || c == '_') {
      out += '\\';
      out += c;
    } else {
      out += c;
    }
  }
  return out;
}

// A mask over a column's text form: strings as stored, other types as their display text.
// Null texts give null slots (the caller turns them into false).
std::expected<columnar::ArrayPtr, std::string> text_match(const columnar::Array& column, TextOp op,
                                                          const std::string& value,
                                                          bool case_sensitive) {
  columnar::ArrayPtr text;
  const columnar::Array* plain = &column;
  if (column.type.id != columnar::TypeId::utf8) {
    text = columnar::to_text(column);
    if (!text) {
      return std::unexpected(std::string("Cannot search this column as text: no text form for ") +
                             columnar::display(column.type));
    }
    plain = text.get();
  }
  if (op == TextOp::regex) {
    if (plain->type.id != columnar::TypeId::utf8) {
      return std::unexpected(std::string("Column is not text"));
    }
    auto m = columnar::regex_match(*plain, value, !case_sensitive);
    if (!m) {
      return std::unexpected("Invalid regular expression: " + m.error());
    }
    return *m;
  }
  const std::string escaped = like_escape(value);
  std::string pattern;
  switch (op) {
    case TextOp::contains:
      pattern = "%" + escaped + "%";
      break;
    case TextOp::equals:
      pattern = escaped;
      break;
    case TextOp::starts_with:
      pattern = escaped + "%";
      break;
    default:
      pattern = "%" + escaped;
      break;
  }
  auto m = columnar::like(*plain, pattern, !case_sensitive);
  if (!m) {
    return std::unexpected("Text match failed: " + m.error());
  }
  return *m;
}

std::expected<columnar::ArrayPtr, std::string> predicate_mask(const Predicate& p,
                                                              const columnar::Array& col) {
  switch (p.kind) {
    case Predicate::Kind::is_null: {
      if (!p.negated) {
        return columnar::is_null(col);
      }
      auto n = columnar::not_(*columnar::is_null(col));
      if (!n) {
        return std::unexpected("not failed: " + n.error());
      }
      return *n;
    }
    case Predicate::Kind::text:
      return text_match(col, p.text_op, p.value, p.caseSensitive);
    case Predicate::Kind::compare: {
      auto scalar = cast_scalar(p.value, col.type);
      if (!scalar) {
        return std::unexpected(scalar.error());
      }
      auto m = columnar::compare_scalar(col, kernel_op(p.compare_op), **scalar);
      if (!m) {
        return std::unexpected("Comparison failed: " + m.error());
      }
      return *m;
    }
  }
  return columnar::all_true(col.length);
}

// Joins `next` (nulls read as false) into `into`; the failure text starts with `what`.
std::expected<void, std::string> join(columnar::ArrayPtr& into, const columnar::Array& next,
                                      bool all, std::string_view what) {
  auto filled = columnar::fill_null(next);
  if (!into) {
    into = filled;
    return {};
  }
  auto j = all ? columnar::and_(*into, *filled) : columnar::or_(*into, *filled);
  if (!j) {
    return std::unexpected(std::string(what) + j.error());
  }
  into = *j;
  return {};
}

std::optional<std::size_t> position_of(const std::vector<std::uint64_t>& columns,
                                       std::uint64_t column) {
  auto it = std::find(columns.begin(), columns.end(), column);
  if (it == columns.end()) {
    return std::nullopt;
  }
  return static_cast<std::size_t>(it - columns.begin());
}

// The single top-level leaf of a field, found by its name.
std::optional<std::size_t> leaf_named(const ps::OpenFile& file, const std::string& name) {
  const auto& leaves = file.parsed.descriptor->leaves;
  std::optional<std::size_t> found;
  for (std::size_t i = 0; i < leaves.size(); ++i) {
    if (!leaves[i].path.empty() && leaves[i].path.front() == name) {
      if (found || leaves[i].path.size() != 1) {
        return std::nullopt;
      }
      found = i;
    }
  }
  return found;
}

std::vector<bool> compare_keep(const ps::OpenFile& file, const Predicate& p) {
  const std::size_t groups = file.num_row_groups();
  std::vector<bool> keep(groups, true);
  auto leaf = leaf_named(file, file.parsed.schema->fields[p.column].name);
  if (!leaf) {
    return keep;
  }
  auto ext = parquet::row_group_extremes(file.parsed, *leaf);
  if (!ext || !ext->mins || !ext->maxs) {
    return keep;
  }
  auto v = cast_scalar(p.value, ext->mins->type);
  if (!v) {
    return keep;
  }
  for (std::size_t g = 0; g < groups; ++g) {
    const auto i = static_cast<std::int64_t>(g);
    if (i >= ext->mins->length || i >= ext->maxs->length || ext->mins->is_null(i) ||
        ext->maxs->is_null(i)) {
      continue;
    }
    auto lo = columnar::compare_values(*ext->mins, i, **v, 0);  // min against v
    auto hi = columnar::compare_values(*ext->maxs, i, **v, 0);  // max against v
    if (!lo || !hi) {
      continue;
    }
    switch (p.compare_op) {
      case CompareOp::eq:
        keep[g] = *lo <= 0 && *hi >= 0;
        break;
      case CompareOp::neq:
        break;
      case CompareOp::lt:
        keep[g] = *lo < 0;
        break;
      case CompareOp::lte:
        keep[g] = *lo <= 0;
        break;
      case CompareOp::gt:
        keep[g] = *hi > 0;
        break;
      case CompareOp::gte:
        keep[g] = *hi >= 0;
        break;
    }
  }
  return keep;
}

std::vector<bool> null_keep(const ps::OpenFile& file, const Predicate& p) {
  const auto& groups = file.meta().row_groups;
  std::vector<bool> keep(groups.size(), true);
  const auto leaves = ps::leaf_indices_for_roots(file, {p.column});
  for (std::size_t g = 0; g < groups.size(); ++g) {
    std::uint64_t nulls = 0;
    bool known = true;
    for (std::size_t leaf : leaves) {
      if (leaf >= groups[g].columns.size()) {
        continue;
      }
      const auto& m = groups[g].columns[leaf].meta_data;
      if (!m || !m->statistics || !m->statistics->null_count) {
        known = false;
        break;
      }
      nulls += non_negative(*m->statistics->null_count);
    }
    if (known) {
      keep[g] = p.negated ? nulls < non_negative(groups[g].num_rows) : nulls > 0;
    }
  }
  return keep;
}

}  // namespace

std::vector<bool> prune_row_groups(const ps::OpenFile& file, const FilterSpec& spec) {
  std::optional<std::vector<bool>> result;
  for (const auto& p : spec.predicates) {
    if (p.column >= file.num_roots()) {
      continue;
    }
    std::vector<bool> keep = p.kind == Predicate::Kind::compare ? compare_keep(file, p)
                             : p.kind == Predicate::Kind::is_null
                                 ? null_keep(file, p)
                                 : std::vector<bool>(file.num_row_groups(), true);
    if (!result) {
      result = std::move(keep);
      continue;
    }
    const std::size_t n = std::min(result->size(), keep.size());
    for (std::size_t i = 0; i < n; ++i) {
      (*result)[i] =
          spec.combine == Combine::all ? ((*result)[i] && keep[i]) : ((*result)[i] || keep[i]);
    }
  }
  return result ? *result : std::vector<bool>(file.num_row_groups(), true);
}

FilterPreview preview(const ps::OpenFile& file, const FilterSpec& spec) {
  FilterPreview out;
  const auto keep = prune_row_groups(file, spec);
  const auto scan = spec.scan_columns(file.num_roots());
  const auto leaves = ps::leaf_indices_for_roots(file, scan);
  const auto& groups = file.meta().row_groups;
  out.rowGroupsTotal = groups.size();
  out.rowsTotal = file.num_rows();
  out.bytesTotal = file.file_size;
  for (std::size_t g = 0; g < groups.size(); ++g) {
    if (g < keep.size() && !keep[g]) {
      continue;
    }
    ++out.rowGroupsKept;
    out.rowsToScan += non_negative(groups[g].num_rows);
    for (std::size_t leaf : leaves) {
      if (leaf < groups[g].columns.size() && groups[g].columns[leaf].meta_data) {
        out.bytesToScan += non_negative(groups[g].columns[leaf].meta_data->total_compressed_size);
      }
    }
  }
  for (auto c : scan) {
    out.scanColumns.push_back(file.parsed.schema->fields[c].name);
  }
  const std::uint64_t ruled_out = out.rowGroupsTotal - out.rowGroupsKept;
  if (ruled_out > 0) {
    out.notes.push_back(std::to_string(ruled_out) + " of " + std::to_string(out.rowGroupsTotal) +
                        " row groups ruled out by footer statistics");
  }
  if (std::any_of(spec.predicates.begin(), spec.predicates.end(),
                  [](const Predicate& p) { return p.kind == Predicate::Kind::text; })) {
    out.notes.emplace_back("Text filters cannot be pruned from the footer");
  }
  if (spec.combine == Combine::any && spec.predicates.size() > 1) {
    out.notes.emplace_back("Matching any filter keeps every row group a branch could match");
  }
  if (spec.quickSearch && !spec.quickSearch->text.empty()) {
    out.notes.emplace_back("Quick search reads every selected column");
  }
  return out;
}

std::expected<std::vector<bool>, std::string> evaluate(const FilterSpec& spec,
                                                       const columnar::RecordBatch& batch,
                                                       const std::vector<std::uint64_t>& columns) {
  columnar::ArrayPtr result;
  for (const auto& p : spec.predicates) {
    auto at = position_of(columns, p.column);
    if (!at || *at >= batch.columns.size()) {
      continue;
    }
    auto mask = predicate_mask(p, *batch.columns[*at]);
    if (!mask) {
      return std::unexpected(mask.error());
    }
    if (auto j = join(result, **mask, spec.combine == Combine::all, "combine failed: "); !j) {
      return std::unexpected(j.error());
    }
  }
  if (spec.quickSearch && !spec.quickSearch->text.empty()) {
    std::vector<std::size_t> positions;
    if (spec.quickSearch->columns.empty()) {
      for (std::size_t i = 0; i < columns.size(); ++i) {
        positions.push_back(i);
      }
    } else {
      for (auto c : spec.quickSearch->columns) {
        if (auto at = position_of(columns, c)) {
          positions.push_back(*at);
        }
      }
    }
    columnar::ArrayPtr any;
    for (std::size_t at : positions) {
      if (at >= batch.columns.size()) {
        continue;
      }
      auto mask = text_match(*batch.columns[at], TextOp::contains, spec.quickSearch->text,
                             spec.quickSearch->caseSensitive);
      if (!mask) {
        return std::unexpected(mask.error());
      }
      if (auto j = join(any, **mask, false, "or failed: "); !j) {
        return std::unexpected(j.error());
      }
    }
    if (any) {
      if (auto j = join(result, *any, true, "and failed: "); !j) {
        return std::unexpected(j.error());
      }
    }
  }
  const auto rows = static_cast<std::size_t>(batch.num_rows);
  std::vector<bool> out(rows, result == nullptr);
  if (result) {
    const auto filled = columnar::fill_null(*result);
    const auto& m = *filled;
    for (std::size_t i = 0; i < rows && static_cast<std::int64_t>(i) < m.length; ++i) {
      out[i] = m.ints[i] != 0;
    }
  }
  return out;
}

std::expected<MatchSet, std::string> run_filter(const ps::OpenFile& file, const FilterSpec& spec,
                                                const std::atomic<bool>& cancel,
                                                const Progress& progress) {
  MatchSet out;
  const auto keep = prune_row_groups(file, spec);
  const auto scan = spec.scan_columns(file.num_roots());
  const std::size_t groups = file.num_row_groups();
  out.row_groups_total = groups;
  out.row_groups_skipped = static_cast<std::uint64_t>(std::count(keep.begin(), keep.end(), false));
  const std::uint64_t batch_rows =
      std::max<std::uint64_t>(1, std::min<std::uint64_t>(8192, file.num_rows()));
  std::uint64_t done = 0;
  for (std::size_t g = 0; g < groups && !out.truncated; ++g) {
    if (g < keep.size() && !keep[g]) {
      continue;
    }
    if (cancel.load()) {
      return out;
    }
    const std::uint64_t base = file.row_group_starts[g];
    const std::uint64_t count = file.row_group_starts[g + 1] - base;
    if (scan.empty()) {
      // Nothing to test (every predicate names a column the file lacks): every row matches.
      for (std::uint64_t r = 0; r < count; ++r) {
        if (out.rows.size() >= match_cap) {
          out.truncated = true;
          break;
        }
        out.rows.push_back(base + r);
      }
      out.rows_scanned += count;
      progress(out.rows_scanned, out.rows.size(), ++done);
      continue;
    }
    parquet::ReadOptions opts;
    opts.row_groups = std::vector<std::size_t>{g};
    opts.roots = std::vector<std::size_t>(scan.begin(), scan.end());
    opts.batch_size = static_cast<std::size_t>(batch_rows);
    std::uint64_t next = base;
    bool stopped = false;
    auto read = ps::for_each_batch(
        file, opts,
        [&](const columnar::RecordBatch& batch) -> std::expected<bool, std::string> {
          if (cancel.load()) {
            stopped = true;
            return false;
          }
          auto mask = evaluate(spec, batch, scan);
          if (!mask) {
            return std::unexpected(mask.error());
          }
          for (std::size_t i = 0; i < mask->size(); ++i) {
            if (!(*mask)[i]) {
              continue;
            }
            if (out.rows.size() >= match_cap) {
              out.truncated = true;
              break;
            }
            out.rows.push_back(next + i);
          }
          next += static_cast<std::uint64_t>(batch.num_rows);
          out.rows_scanned += static_cast<std::uint64_t>(batch.num_rows);
          progress(out.rows_scanned, out.rows.size(), done);
          return !out.truncated;
        },
        "Scan failed: ");
    if (!read) {
      return std::unexpected(read.error());
    }
    if (stopped) {
      return out;
    }
    ++done;
  }
  return out;
}

}  // namespace nebrix::parquet_filter

namespace nebrix::json_io {

using csv_json::FieldReader;
using namespace parquet_filter;

namespace {

// Object members only: a filter always comes as an object from the page.
bool object_ok(const Json& j, std::string_view record, std::string& err) {
  if (j.is_object()) {
    return true;
  }
  err = invalid_type(j, "struct " + std::string(record));
  return false;
}

}  // namespace

Result<QuickSearch> Codec<QuickSearch>::decode(const Json& j) {
  QuickSearch q;
  std::string err;
  FieldReader r(j, "QuickSearch", 3);
  if (!object_ok(j, "QuickSearch", err) || !r.read(0, "text", true, false, q.text, err) ||
      !r.read(1, "columns", false, false, q.columns, err) ||
      !r.read(2, "caseSensitive", false, false, q.caseSensitive, err)) {
    return std::unexpected(err);
  }
  return q;
}

Result<Predicate> Codec<Predicate>::decode(const Json& j) {
  Predicate p;
  if (!j.is_object()) {
    return std::unexpected(invalid_type(j, "internally tagged enum Predicate"));
  }
  auto k = j.find("kind");
  if (k == j.end()) {
    return std::unexpected("missing field `kind`");
  }
  if (!k->is_string()) {
    return std::unexpected(invalid_type(*k, "variant identifier"));
  }
  const std::string kind = k->get<std::string>();
  std::string err;
  auto compare_op = [](const Json& v) { return json_io::decode<CompareOp>(v); };
  auto text_op = [](const Json& v) { return json_io::decode<TextOp>(v); };
  if (kind == "compare") {
    p.kind = Predicate::Kind::compare;
    FieldReader r(j, "variant Predicate::Compare", 3);
    if (!r.read(0, "column", true, false, p.column, err) ||
        !r.read(1, "op", true, false, p.compare_op, err, compare_op) ||
        !r.read(2, "value", true, false, p.value, err)) {
      return std::unexpected(err);
    }
  } else if (kind == "text") {
    p.kind = Predicate::Kind::text;
    FieldReader r(j, "variant Predicate::Text", 4);
    if (!r.read(0, "column", true, false, p.column, err) ||
        !r.read(1, "op", true, false, p.text_op, err, text_op) ||
        !r.read(2, "value", true, false, p.value, err) ||
        !r.read(3, "caseSensitive", false, false, p.caseSensitive, err)) {
      return std::unexpected(err);
    }
  } else if (kind == "isNull") {
    p.kind = Predicate::Kind::is_null;
    FieldReader r(j, "variant Predicate::IsNull", 2);
    if (!r.read(0, "column", true, false, p.column, err) ||
        !r.read(1, "negated", true, false, p.negated, err)) {
      return std::unexpected(err);
    }
  } else {
    return std::unexpected(unknown_variant(kind, {"compare", "text", "isNull"}));
  }
  return p;
}

Result<FilterSpec> Codec<FilterSpec>::decode(const Json& j) {
  FilterSpec s;
  std::string err;
  FieldReader r(j, "FilterSpec", 3);
  auto combine = [](const Json& v) { return json_io::decode<Combine>(v); };
  if (!object_ok(j, "FilterSpec", err) ||
      !r.read(0, "predicates", false, false, s.predicates, err) ||
      !r.read(1, "combine", false, false, s.combine, err, combine) ||
      !r.read(2, "quickSearch", false, true, s.quickSearch, err)) {
    return std::unexpected(err);
  }
  return s;
}

}  // namespace nebrix::json_io
