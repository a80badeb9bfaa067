#include "brookvault/parquet_filter.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <thread>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <roaring/roaring.hh>

#include "brookvault/csv_json.hpp"
#include "brookvault/in_order.hpp"
#include "brookvault/parquet_service.hpp"
#include "platform/parquet/compute.hpp"
#include "platform/runtime/thread_guard.hpp"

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

std::expected<table_filter::TextKernel, std::string> make_test(TextOp op, const std::string& value,
                                                               bool case_sensitive) {
  return table_filter::TextKernel::make(op, value, case_sensitive, table_filter::Fold::ilike);
}

// A mask over a column's text form: strings as stored, other types as their display text.
// Null texts give null slots (the caller turns them into false).
std::expected<columnar::ArrayPtr, std::string> text_mask(const columnar::Array& column,
                                                         const table_filter::TextKernel& test) {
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
  // An ILIKE kernel always runs on the columnar matcher.
  return test.columnar()->mask(*plain);
}

std::expected<columnar::ArrayPtr, std::string> text_match(const columnar::Array& column, TextOp op,
                                                          const std::string& value,
                                                          bool case_sensitive) {
  auto m = make_test(op, value, case_sensitive);
  if (!m) {
    return std::unexpected(m.error());
  }
  return text_mask(column, *m);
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

// A top-level leaf that does not repeat: the only column whose null count counts null rows (a
// list's or a structure's leaves count null items and null fields).
std::optional<std::size_t> flat_leaf_named(const ps::OpenFile& file, const std::string& name) {
  auto leaf = leaf_named(file, name);
  if (!leaf || file.parsed.descriptor->leaves[*leaf].max_rep > 0) {
    return std::nullopt;
  }
  return leaf;
}

// Whether a NaN passes `op value` in the filter's order (NaN above every number, equal to
// itself): bounds may leave NaN out, as writers are told to, so they cannot rule such a test out.
bool nan_may_pass(const columnar::Array& value, CompareOp op) {
  if (!columnar::is_floating(value.type.id) || value.length < 1 || value.is_null(0)) {
    return false;
  }
  return std::isnan(value.floats[0]) || op == CompareOp::gt || op == CompareOp::gte ||
         op == CompareOp::neq;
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
  if (!v || nan_may_pass(**v, p.compare_op)) {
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
  const auto leaf = flat_leaf_named(file, file.parsed.schema->fields[p.column].name);
  if (!leaf) {
    return keep;
  }
  for (std::size_t g = 0; g < groups.size(); ++g) {
    if (*leaf >= groups[g].columns.size()) {
      continue;
    }
    const auto& m = groups[g].columns[*leaf].meta_data;
    if (!m || !m->statistics || !m->statistics->null_count) {
      continue;
    }
    const std::uint64_t nulls = non_negative(*m->statistics->null_count);
    keep[g] = p.negated ? nulls < non_negative(groups[g].num_rows) : nulls > 0;
  }
  return keep;
}

// One flag per row group: true when the footer statistics prove every row passes `p` (an
// integer compare whose bounds both pass, without nulls; a null test the null count settles).
std::vector<bool> passes_all(const ps::OpenFile& file, const Predicate& p) {
  const std::size_t groups = file.num_row_groups();
  std::vector<bool> all(groups, false);
  if (p.column >= file.num_roots() || p.kind == Predicate::Kind::text) {
    return all;
  }
  auto leaf = flat_leaf_named(file, file.parsed.schema->fields[p.column].name);
  if (!leaf) {
    return all;
  }
  const auto& meta = file.meta().row_groups;
  auto nulls_of = [&](std::size_t g) -> std::optional<std::uint64_t> {
    if (*leaf >= meta[g].columns.size()) {
      return std::nullopt;
    }
    const auto& m = meta[g].columns[*leaf].meta_data;
    if (!m || !m->statistics || !m->statistics->null_count) {
      return std::nullopt;
    }
    return non_negative(*m->statistics->null_count);
  };
  if (p.kind == Predicate::Kind::is_null) {
    for (std::size_t g = 0; g < groups; ++g) {
      if (auto n = nulls_of(g)) {
        all[g] = p.negated ? *n == 0 : *n == non_negative(meta[g].num_rows);
      }
    }
    return all;
  }
  auto ext = parquet::row_group_extremes(file.parsed, *leaf);
  if (!ext || !ext->mins || !ext->maxs || !columnar::is_int_backed(ext->mins->type.id)) {
    return all;
  }
  auto v = cast_scalar(p.value, ext->mins->type);
  if (!v) {
    return all;
  }
  for (std::size_t g = 0; g < groups; ++g) {
    const auto i = static_cast<std::int64_t>(g);
    if (i >= ext->mins->length || i >= ext->maxs->length || ext->mins->is_null(i) ||
        ext->maxs->is_null(i) || nulls_of(g) != std::optional<std::uint64_t>(0)) {
      continue;
    }
    auto lo = columnar::compare_values(*ext->mins, i, **v, 0);
    auto hi = columnar::compare_values(*ext->maxs, i, **v, 0);
    if (!lo || !hi) {
      continue;
    }
    switch (p.compare_op) {
      case CompareOp::eq:
        all[g] = *lo == 0 && *hi == 0;
        break;
      case CompareOp::neq:
        all[g] = *lo > 0 || *hi < 0;
        break;
      case CompareOp::lt:
        all[g] = *hi < 0;
        break;
      case CompareOp::lte:
        all[g] = *hi <= 0;
        break;
      case CompareOp::gt:
        all[g] = *lo > 0;
        break;
      case CompareOp::gte:
        all[g] = *lo >= 0;
        break;
    }
  }
  return all;
}

// One flag per row group: true when the statistics prove every row matches the whole filter, so
// it is taken without reading. Never with a quick search, which no statistics settle.
std::vector<bool> all_match(const ps::OpenFile& file, const FilterSpec& spec) {
  const std::size_t groups = file.num_row_groups();
  const bool all = spec.combine == Combine::all;
  std::vector<bool> out(groups, false);
  if ((spec.quickSearch && !spec.quickSearch->text.empty()) || spec.predicates.empty()) {
    return out;
  }
  std::fill(out.begin(), out.end(), all);
  bool any_read = false;
  for (const auto& p : spec.predicates) {
    if (p.column >= file.num_roots()) {
      continue;  // the scan leaves it out as well
    }
    any_read = true;
    const auto passes = passes_all(file, p);
    for (std::size_t g = 0; g < groups; ++g) {
      out[g] = all ? out[g] && passes[g] : out[g] || passes[g];
    }
  }
  return any_read ? out : std::vector<bool>(groups, false);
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

namespace {

// One test of a scan: a predicate, or the quick search on one of its columns.
struct Term {
  const Predicate* predicate = nullptr;  // null: the quick search
  std::uint64_t column = 0;
  std::optional<table_filter::TextKernel> matcher{};  // text tests, built once per scan
  std::string exact{};  // a case-sensitive contains of this text (not empty): a byte search
};

// The terms of a filter and how their columns are read: columns of dictionary-encodable text
// are read as codes and tested once per distinct value, the rest through the reader.
struct Plan {
  std::vector<Term> terms{};
  Combine combine = Combine::all;
  bool any_predicate = false;
  bool any_quick = false;
  std::vector<std::uint64_t> coded{};
  std::vector<std::uint64_t> decoded{};  // ascending, as the reader's batches hold them
};

std::expected<Plan, std::string> make_plan(const ps::OpenFile& file, const FilterSpec& spec,
                                           const std::vector<std::uint64_t>& scan) {
  Plan plan;
  plan.combine = spec.combine;
  const std::uint64_t count = file.num_roots();
  for (const auto& p : spec.predicates) {
    if (p.column >= count) {
      continue;
    }
    Term t{&p, p.column};
    if (p.kind == Predicate::Kind::text) {
      auto m = make_test(p.text_op, p.value, p.caseSensitive);
      if (!m) {
        return std::unexpected(m.error());
      }
      t.matcher = std::move(*m);
      if (p.text_op == TextOp::contains && p.caseSensitive) {
        t.exact = p.value;
      }
    }
    plan.terms.push_back(std::move(t));
    plan.any_predicate = true;
  }
  if (spec.quickSearch && !spec.quickSearch->text.empty()) {
    const auto& q = *spec.quickSearch;
    auto m = make_test(TextOp::contains, q.text, q.caseSensitive);
    if (!m) {
      return std::unexpected(m.error());
    }
    for (auto c : q.columns.empty() ? scan : q.columns) {
      if (position_of(scan, c)) {
        plan.terms.push_back(Term{nullptr, c, *m, q.caseSensitive ? q.text : std::string()});
        plan.any_quick = true;
      }
    }
  }
  for (const auto& t : plan.terms) {
    auto& into = parquet::codable_column(file.parsed, t.column) ? plan.coded : plan.decoded;
    into.push_back(t.column);
  }
  for (auto* v : {&plan.coded, &plan.decoded}) {
    std::sort(v->begin(), v->end());
    v->erase(std::unique(v->begin(), v->end()), v->end());
  }
  return plan;
}

// Row flags of one row group, folded term by term: the predicates by the filter's combine, the
// quick-search columns by any.
struct GroupMask {
  std::vector<std::uint8_t> predicates;
  std::vector<std::uint8_t> quick;

  GroupMask(std::size_t rows, Combine combine)
      : predicates(rows, combine == Combine::all ? 1 : 0), quick(rows, 0) {}

  // `rows` flags as new, keeping the memory.
  void reset(std::size_t rows, Combine combine) {
    predicates.assign(rows, combine == Combine::all ? 1 : 0);
    quick.assign(rows, 0);
  }

  // Once every term is folded: one flag per row, the predicates' and the quick search's joined
  // (either counts as passed when the filter has none of it).
  const std::uint8_t* matches(bool by_predicates, bool by_quick) {
    if (!by_predicates) {
      if (by_quick) {
        return quick.data();
      }
      std::fill(predicates.begin(), predicates.end(), std::uint8_t{1});
    } else if (by_quick) {
      for (std::size_t i = 0; i < predicates.size(); ++i) {
        predicates[i] &= quick[i];
      }
    }
    return predicates.data();
  }

  // `fold` over one flag per row (0 or 1) from row `at` on, in loops the compiler can widen.
  void fold_flags(const Term& t, Combine combine, std::size_t at, const std::uint8_t* flags,
                  std::size_t n) {
    std::uint8_t* into = (t.predicate == nullptr ? quick.data() : predicates.data()) + at;
    if (t.predicate != nullptr && combine == Combine::all) {
      for (std::size_t i = 0; i < n; ++i) {
        into[i] &= flags[i];
      }
    } else {
      for (std::size_t i = 0; i < n; ++i) {
        into[i] |= flags[i];
      }
    }
  }

  void fold(const Term& t, Combine combine, std::size_t at, std::size_t n, auto&& flag) {
    if (t.predicate == nullptr) {
      for (std::size_t i = 0; i < n; ++i) {
        quick[at + i] |= flag(i) ? 1 : 0;
      }
    } else if (combine == Combine::all) {
      for (std::size_t i = 0; i < n; ++i) {
        predicates[at + i] &= flag(i) ? 1 : 0;
      }
    } else {
      for (std::size_t i = 0; i < n; ++i) {
        predicates[at + i] |= flag(i) ? 1 : 0;
      }
    }
  }
};

std::expected<columnar::ArrayPtr, std::string> term_mask(const Term& t,
                                                         const columnar::Array& col) {
  if (t.matcher) {
    return text_mask(col, *t.matcher);
  }
  return predicate_mask(*t.predicate, col);
}

std::vector<std::uint8_t> flags_of(const columnar::Array& mask) {
  const auto filled = columnar::fill_null(mask);
  std::vector<std::uint8_t> out(static_cast<std::size_t>(filled->length));
  for (std::size_t i = 0; i < out.size(); ++i) {
    out[i] = filled->ints[i] != 0 ? 1 : 0;
  }
  return out;
}

// The terms on one coded column: each tests the column's distinct values once, and rows take
// the result of their value.
std::expected<void, std::string> fold_coded(const Plan& plan, const parquet::CodedColumn& col,
                                            std::uint64_t column, GroupMask& into) {
  const std::size_t rows = col.codes.size();
  const auto* codes = col.codes.data();
  for (const auto& t : plan.terms) {
    if (t.column != column) {
      continue;
    }
    if (t.predicate != nullptr && t.predicate->kind == Predicate::Kind::is_null) {
      const bool negated = t.predicate->negated;
      into.fold(t, plan.combine, 0, rows,
                [&](std::size_t i) { return table_filter::missing_test(codes[i] < 0, negated); });
      continue;
    }
    std::vector<std::uint8_t> hits;
    if (t.matcher) {
      // The values are text without nulls: one flag each, without a mask in between.
      const auto& values = *col.values;
      hits.resize(static_cast<std::size_t>(values.length));
      std::string scratch;
      for (std::int64_t v = 0; v < values.length; ++v) {
        hits[static_cast<std::size_t>(v)] = (*t.matcher)(values.value_bytes(v), scratch) ? 1 : 0;
      }
    } else {
      auto mask = term_mask(t, *col.values);
      if (!mask) {
        return std::unexpected(mask.error());
      }
      hits = flags_of(**mask);
    }
    into.fold(t, plan.combine, 0, rows, [&](std::size_t i) {
      return codes[i] >= 0 && hits[static_cast<std::size_t>(codes[i])] != 0;
    });
  }
  return {};
}

// The rows of group `g` the page index leaves possible when every predicate must pass; nothing
// when it cannot rule out any.
std::optional<parquet::RowRuns> page_candidates(const ps::OpenFile& file, const Plan& plan,
                                                std::size_t g) {
  if (plan.combine != Combine::all) {
    return std::nullopt;
  }
  std::optional<parquet::RowRuns> runs;
  for (const auto& t : plan.terms) {
    const Predicate* p = t.predicate;
    auto leaf = p == nullptr || p->kind == Predicate::Kind::text
                    ? std::nullopt
                    : leaf_named(file, file.parsed.schema->fields[p->column].name);
    if (!leaf) {
      continue;
    }
    parquet::PageTest test;
    if (p->kind == Predicate::Kind::is_null) {
      test.kind = p->negated ? parquet::PageTest::Kind::not_null : parquet::PageTest::Kind::is_null;
    } else if (auto v = cast_scalar(p->value, file.parsed.schema->fields[p->column].type)) {
      test.op = kernel_op(p->compare_op);
      test.value = *v;
    } else {
      continue;
    }
    if (auto possible = parquet::possible_rows(file.parsed, g, *leaf, test)) {
      runs = runs ? parquet::intersect_runs(*runs, *possible) : std::move(*possible);
    }
  }
  return runs;
}

// A term answered from a column's PLAIN bytes as they stream, without building arrays: a null
// test, an integer compare, a text test on Utf8. One flag per row of the group.
struct PlainTerm {
  enum class Kind : std::uint8_t { is_null, compare, text_find, text_each };
  const Term* term = nullptr;
  Kind kind = Kind::is_null;
  bool negated = false;
  CompareOp op = CompareOp::eq;
  std::int64_t value = 0;
  std::vector<std::uint8_t> hits{};   // one flag per row of the piece at hand
  std::vector<std::uint8_t> table{};  // a dictionary column: one flag per entry
  std::uint8_t on_null = 0;           // and the flag of a null row
};

std::uint32_t le32(const char* p) {
  std::uint32_t v = 0;
  std::memcpy(&v, p, 4);
  return v;
}

// Flags of one piece of fixed-width values: `test` on each value, false for a null. The width
// is a constant, so the loop over a piece without nulls widens.
template <std::size_t Width, typename Test>
void fixed_flags(const parquet::PlainPiece& p, std::uint8_t* out, Test test) {
  // Held apart from `p`: a store through `out` could change it, so its fields would be loaded
  // again for every row.
  const char* v = p.values.data();
  const std::size_t rows = p.rows;
  const std::uint8_t* present = p.present;
  if (present == nullptr) {
    for (std::size_t i = 0; i < rows; ++i) {
      out[i] = test(v + i * Width) ? 1 : 0;
    }
    return;
  }
  for (std::size_t i = 0; i < rows; ++i) {
    if (present[i] != 0) {
      out[i] = test(v) ? 1 : 0;
      v += Width;
    } else {
      out[i] = 0;
    }
  }
}

// An integer compare of one piece, the operator chosen once outside the loop.
template <typename T, std::size_t Width, typename Load>
void compare_flags(const parquet::PlainPiece& p, std::uint8_t* out, CompareOp op, T value,
                   Load load) {
  auto with = [&](auto cmp) {
    fixed_flags<Width>(p, out, [&](const char* v) { return cmp(load(v), value); });
  };
  switch (op) {
    case CompareOp::eq:
      return with(std::equal_to<T>{});
    case CompareOp::neq:
      return with(std::not_equal_to<T>{});
    case CompareOp::lt:
      return with(std::less<T>{});
    case CompareOp::lte:
      return with(std::less_equal<T>{});
    case CompareOp::gt:
      return with(std::greater<T>{});
    case CompareOp::gte:
      return with(std::greater_equal<T>{});
  }
}

// Integer loads of PLAIN values: 64 bits as they are, 32 bits signed, and the low 32 bits
// unsigned (an unsigned logical type stored in either width).
template <typename T, std::size_t Bytes>
T load_plain(const char* v) {
  using Stored =
      std::conditional_t<Bytes == 8, T,
                         std::conditional_t<std::is_signed_v<T>, std::int32_t, std::uint32_t>>;
  Stored x = 0;
  std::memcpy(&x, v, sizeof x);
  return static_cast<T>(x);
}

// The values of one piece of BYTE_ARRAY values, in row order, with their row in the piece.
template <typename Each>
void each_text(const parquet::PlainPiece& p, Each each) {
  const char* v = p.values.data();
  for (std::size_t i = 0; i < p.rows; ++i) {
    if (p.present != nullptr && p.present[i] == 0) {
      continue;
    }
    const std::size_t len = le32(v);
    each(i, v + 4, len);
    v += 4 + len;
  }
}

// The first `needle` in [from, end), or `end`. Candidates are the 16-byte blocks whose first and
// last needle bytes both line up, so text that repeats the first byte (a common prefix in every
// value) costs no more than text that does not.
const char* find_bytes(const char* from, const char* end, std::string_view needle) {
  const std::size_t k = needle.size();
  const auto n = static_cast<std::size_t>(end - from);
  if (k == 0 || n < k) {
    return k == 0 ? from : end;
  }
  std::size_t i = 0;
#if defined(__SSE2__)
  if (k >= 2) {
    const __m128i first = _mm_set1_epi8(needle.front());
    const __m128i last = _mm_set1_epi8(needle.back());
    for (; i + k - 1 + 16 <= n; i += 16) {
      const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + i));
      const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + i + k - 1));
      auto bits = static_cast<unsigned>(
          _mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(a, first), _mm_cmpeq_epi8(b, last))));
      while (bits != 0) {
        const auto at = static_cast<std::size_t>(__builtin_ctz(bits));
        if (std::memcmp(from + i + at + 1, needle.data() + 1, k - 2) == 0) {
          return from + i + at;
        }
        bits &= bits - 1;
      }
    }
  }
#endif
  auto* at = static_cast<const char*>(::memmem(from + i, n - i, needle.data(), k));
  return at == nullptr ? end : at;
}

// Which values of one piece hold `needle`: one search over the piece's bytes, and only around a
// hit a walk over the values to place it in the value it starts in (a hit that runs past its
// value's end does not count).
void find_flags(const parquet::PlainPiece& p, std::string_view needle, std::uint8_t* out) {
  std::fill(out, out + p.rows, std::uint8_t{0});
  const char* v = p.values.data();
  const char* end = v + p.values.size();
  const char* hit = find_bytes(v, end, needle);
  for (std::size_t row = 0; row < p.rows && hit != end; ++row) {
    if (p.present != nullptr && p.present[row] == 0) {
      continue;
    }
    const char* text = v + 4;
    const char* text_end = text + le32(v);
    v = text_end;
    if (hit < text) {
      // A hit that starts in the length: this value may still hold one.
      hit = find_bytes(text, end, needle);
    }
    if (hit >= text_end) {
      continue;
    }
    if (hit + needle.size() <= text_end) {
      out[row] = 1;
    }
    hit = find_bytes(text_end, end, needle);
  }
}

// The column's terms answered a piece at a time from its PLAIN bytes: nothing when some term
// cannot be (a compare of another type, a text test off Utf8).
std::optional<std::vector<PlainTerm>> plain_terms(const ps::OpenFile& file, const Plan& plan,
                                                  std::uint64_t column) {
  const auto& field = file.parsed.schema->fields[column];
  auto leaf = leaf_named(file, field.name);
  if (!leaf) {
    return std::nullopt;
  }
  const auto physical = file.parsed.descriptor->leaves[*leaf].physical;
  const auto id = field.type.id;
  std::vector<PlainTerm> out;
  for (const auto& t : plan.terms) {
    if (t.column != column) {
      continue;
    }
    PlainTerm pt;
    pt.term = &t;
    if (t.matcher) {
      if (physical != parquet::PhysicalType::byte_array || id != columnar::TypeId::utf8) {
        return std::nullopt;
      }
      pt.kind = t.exact.empty() ? PlainTerm::Kind::text_each : PlainTerm::Kind::text_find;
    } else if (t.predicate->kind == Predicate::Kind::is_null) {
      pt.negated = t.predicate->negated;
    } else if (t.predicate->kind == Predicate::Kind::compare) {
      if ((physical != parquet::PhysicalType::int32 && physical != parquet::PhysicalType::int64) ||
          !columnar::is_int_backed(id) || id == columnar::TypeId::boolean) {
        return std::nullopt;
      }
      auto v = cast_scalar(t.predicate->value, field.type);
      if (!v) {
        return std::nullopt;
      }
      pt.kind = PlainTerm::Kind::compare;
      pt.op = t.predicate->compare_op;
      pt.value = (*v)->ints[0];
    } else {
      return std::nullopt;
    }
    out.push_back(std::move(pt));
  }
  return out;
}

// The flags of the column's terms over one row group from its pages as they stream (PLAIN, or a
// dictionary's indices and any PLAIN pages after it): each piece's flags go into the terms'
// `hits`, then `fold(first row, rows)` takes them. False when its pages are of another encoding
// (the terms are then read the usual way, and what `fold` took is to be dropped), nothing once
// `cancel` is set.
std::expected<std::optional<bool>, std::string> stream_terms(
    const ps::OpenFile& file, parquet::ByteSource& source, std::size_t g, std::uint64_t column,
    std::size_t rows, std::vector<PlainTerm>& terms, const std::atomic<bool>& cancel,
    const std::function<void(std::size_t, std::size_t)>& fold) {
  const auto& field = file.parsed.schema->fields[column];
  const auto leaf = *leaf_named(file, field.name);
  const auto physical = file.parsed.descriptor->leaves[leaf].physical;
  const std::size_t width = physical == parquet::PhysicalType::int32 ? 4 : 8;
  const auto id = field.type.id;
  const bool as_u32 = id == columnar::TypeId::uint8 || id == columnar::TypeId::uint16 ||
                      id == columnar::TypeId::uint32;
  std::size_t covered = 0;
  std::string scratch;
  std::optional<std::string> failed;
  auto flags_of_piece = [&](PlainTerm& t, const parquet::PlainPiece& p, std::uint8_t* out) {
    switch (t.kind) {
      case PlainTerm::Kind::is_null:
        for (std::size_t i = 0; i < p.rows; ++i) {
          const bool null = p.present != nullptr && p.present[i] == 0;
          out[i] = table_filter::missing_test(null, t.negated) ? 1 : 0;
        }
        break;
      case PlainTerm::Kind::compare: {
        const auto u32 = [](const char* v) {
          return static_cast<std::int64_t>(load_plain<std::uint32_t, 4>(v));
        };
        const auto s64 = [](const char* v) { return load_plain<std::int64_t, 8>(v); };
        const auto s32 = [](const char* v) { return load_plain<std::int64_t, 4>(v); };
        if (id == columnar::TypeId::uint64) {
          compare_flags<std::uint64_t, 8>(
              p, out, t.op, static_cast<std::uint64_t>(t.value),
              [](const char* v) { return load_plain<std::uint64_t, 8>(v); });
        } else if (width == 8) {
          if (as_u32) {
            compare_flags<std::int64_t, 8>(p, out, t.op, t.value, u32);
          } else {
            compare_flags<std::int64_t, 8>(p, out, t.op, t.value, s64);
          }
        } else if (as_u32) {
          compare_flags<std::int64_t, 4>(p, out, t.op, t.value, u32);
        } else {
          compare_flags<std::int64_t, 4>(p, out, t.op, t.value, s32);
        }
        break;
      }
      case PlainTerm::Kind::text_find:
        find_flags(p, t.term->exact, out);
        break;
      case PlainTerm::Kind::text_each:
        std::fill(out, out + p.rows, std::uint8_t{0});  // nulls
        each_text(p, [&](std::size_t row, const char* text, std::size_t len) {
          out[row] = (*t.term->matcher)(std::string_view(text, len), scratch) ? 1 : 0;
        });
        break;
    }
  };
  auto take = [&](std::int64_t first_row, std::size_t n) {
    if (first_row < 0 || static_cast<std::size_t>(first_row) != covered || n > rows - covered) {
      failed = "Scan failed: a column holds more rows than its row group";
      return false;
    }
    for (auto& t : terms) {
      if (t.hits.size() < n) {
        t.hits.resize(n);
      }
    }
    return true;
  };
  auto done_piece = [&](std::size_t n) {
    fold(covered, n);
    covered += n;
    return !cancel.load();
  };
  auto sink = [&](const parquet::PlainPiece& p) {
    if (!take(p.first_row, p.rows)) {
      return false;
    }
    for (auto& t : terms) {
      flags_of_piece(t, p, t.hits.data());
    }
    return done_piece(p.rows);
  };
  std::uint64_t bytes_read = 0;
  auto streamed = parquet::stream_plain_column(source, file.parsed, g, column, bytes_read, sink);
  if (!streamed) {
    return std::unexpected("Scan failed: " + streamed.error().message);
  }
  if (!*streamed && covered == 0 && !failed && !cancel.load()) {
    // A dictionary column: each term tests each entry once into a table, and the rows take
    // their entry's flag from it. When no entry can pass any term, its pages are not read.
    parquet::CodedSink coded;
    coded.plain = sink;
    coded.dictionary = [&](const parquet::PlainPiece& d, bool& skip) {
      skip = true;
      for (auto& t : terms) {
        t.table.resize(d.rows);
        if (t.kind == PlainTerm::Kind::is_null) {
          t.on_null = table_filter::missing_test(true, t.negated) ? 1 : 0;
          std::fill(t.table.begin(), t.table.end(),
                    table_filter::missing_test(false, t.negated) ? 1 : 0);
        } else {
          t.on_null = 0;
          flags_of_piece(t, d, t.table.data());
        }
        skip = skip && t.on_null == 0 &&
               std::find(t.table.begin(), t.table.end(), std::uint8_t{1}) == t.table.end();
      }
      return true;
    };
    coded.indices = [&](const parquet::IndexPiece& p) {
      if (!take(p.first_row, p.rows)) {
        return false;
      }
      for (auto& t : terms) {
        p.map(t.table.data(), t.on_null, t.hits.data());
      }
      return done_piece(p.rows);
    };
    streamed = parquet::stream_coded_column(source, file.parsed, g, column, bytes_read, coded);
    if (!streamed) {
      return std::unexpected("Scan failed: " + streamed.error().message);
    }
  }
  if (failed) {
    return std::unexpected(*failed);
  }
  if (cancel.load()) {
    return std::optional<bool>();
  }
  if (*streamed && covered != rows) {
    return std::unexpected(
        std::string("Scan failed: a column holds fewer rows than its row group"));
  }
  return std::optional(*streamed);
}

// One piece of a scan: rows [begin, end) of row group `group`.
struct Part {
  std::size_t group = 0;
  std::size_t begin = 0;
  std::size_t end = 0;
  bool whole = true;  // the whole row group
  bool all = false;   // every row matches by the statistics: nothing to read
};

std::uint64_t word_at(const std::uint8_t* p) {
  std::uint64_t w = 0;
  std::memcpy(&w, p, 8);
  return w;
}

// The matches of one part as they are found: long runs (a compare on a sorted column) go in as
// ranges, the rest in bulk.
class MatchList {
 public:
  // Adds `first + i` for every i in [lo, hi) whose flag is set; flags are 0 or 1, looked at
  // eight at a time where they all agree.
  void add(const std::uint8_t* flags, std::size_t lo, std::size_t hi, std::size_t first) {
    constexpr std::uint64_t ones = 0x0101010101010101;
    for (std::size_t i = lo; i < hi;) {
      while (i + 8 <= hi && word_at(flags + i) == 0) {
        i += 8;
      }
      while (i < hi && flags[i] == 0) {
        ++i;
      }
      if (i == hi) {
        break;
      }
      std::size_t j = i + 1;
      while (j + 8 <= hi && word_at(flags + j) == ones) {
        j += 8;
      }
      while (j < hi && flags[j] != 0) {
        ++j;
      }
      if (j - i >= 64) {
        rows_.addRange(first + i, first + j);
      } else {
        for (std::size_t k = i; k < j; ++k) {
          found_.push_back(static_cast<std::uint32_t>(first + k));
        }
        if (found_.size() >= 4096) {
          flush();
        }
      }
      i = j;
    }
  }

  Roaring take() {
    flush();
    return std::move(rows_);
  }

 private:
  void flush() {
    rows_.addMany(found_.size(), found_.data());
    found_.clear();
  }

  Roaring rows_;
  std::vector<std::uint32_t> found_;
};

// Which rows of one part of a row group match, as offsets from the group's first row; nothing
// once `cancel` is set. `threads` decode its columns side by side.
std::expected<std::optional<Roaring>, std::string> match_group(const ps::OpenFile& file,
                                                               parquet::ByteSource& source,
                                                               const Plan& plan, const Part& part,
                                                               std::size_t threads,
                                                               const std::atomic<bool>& cancel) {
  const std::size_t g = part.group;
  const std::uint64_t base = file.row_group_starts[g];
  const auto group_rows = static_cast<std::size_t>(file.row_group_starts[g + 1] - base);
  if (group_rows > std::numeric_limits<std::uint32_t>::max()) {
    return std::unexpected(std::string("Scan failed: a row group holds too many rows"));
  }
  const std::size_t part_first = part.begin;
  const std::size_t rows = part.end - part.begin;
  std::uint64_t bytes_read = 0;
  // Rows outside the runs cannot match; the decoded columns read only the runs' rows.
  auto runs = page_candidates(file, plan, g);
  if (!part.whole) {
    const parquet::RowRuns mine{
        {static_cast<std::int64_t>(part.begin), static_cast<std::int64_t>(part.end)}};
    runs = runs ? parquet::intersect_runs(*runs, mine) : mine;
  }
  if (runs && runs->empty()) {
    return Roaring{};
  }
  std::vector<std::uint64_t> coded = plan.coded;
  std::vector<std::uint64_t> decoded = plan.decoded;
  // Columns whose pages are PLAIN or dictionary-coded stream through their terms without
  // building arrays; only for a whole row group the page index leaves whole. When every term is
  // on one such column, each piece's matches are listed as it streams, without flags per row of
  // the group.
  const bool streams = part.whole && !runs;
  if (streams && coded.size() + decoded.size() == 1) {
    const std::uint64_t column = coded.empty() ? decoded.front() : coded.front();
    if (auto terms = plain_terms(file, plan, column)) {
      MatchList found;
      GroupMask piece(0, plan.combine);
      auto done = stream_terms(
          file, source, g, column, rows, *terms, cancel, [&](std::size_t first, std::size_t n) {
            if (terms->size() == 1 && !plan.any_quick) {
              // One predicate: its flags are the matches.
              found.add(terms->front().hits.data(), 0, n, first);
              return;
            }
            piece.reset(n, plan.combine);
            for (const auto& t : *terms) {
              piece.fold_flags(*t.term, plan.combine, 0, t.hits.data(), n);
            }
            found.add(piece.matches(plan.any_predicate, plan.any_quick), 0, n, first);
          });
      if (!done) {
        return std::unexpected(done.error());
      }
      if (!*done) {
        return std::nullopt;
      }
      if (**done) {
        return found.take();
      }
    }
  }
  GroupMask mask(rows, plan.combine);
  if (streams) {
    for (auto* list : {&coded, &decoded}) {
      for (auto it = list->begin(); it != list->end();) {
        auto terms = plain_terms(file, plan, *it);
        if (!terms) {
          ++it;
          continue;
        }
        // A column may turn out not to stream after some pieces: its flags join the mask only
        // once all of it has streamed.
        std::vector<std::vector<std::uint8_t>> flags(terms->size(),
                                                     std::vector<std::uint8_t>(rows));
        auto done = stream_terms(
            file, source, g, *it, rows, *terms, cancel, [&](std::size_t first, std::size_t n) {
              for (std::size_t k = 0; k < terms->size(); ++k) {
                std::memcpy(flags[k].data() + first, (*terms)[k].hits.data(), n);
              }
            });
        if (!done) {
          return std::unexpected(done.error());
        }
        if (!*done) {
          return std::nullopt;
        }
        if (!**done) {
          ++it;
          continue;
        }
        for (std::size_t k = 0; k < terms->size(); ++k) {
          mask.fold_flags(*(*terms)[k].term, plan.combine, 0, flags[k].data(), rows);
        }
        it = list->erase(it);
      }
    }
  }
  std::size_t run = 0;
  std::size_t in_run = 0;
  for (auto c : coded) {
    if (cancel.load()) {
      return std::nullopt;
    }
    auto col = parquet::read_coded_column(
        source, file.parsed, g, c, 0, bytes_read,
        part.whole ? std::nullopt
                   : std::optional(std::pair{static_cast<std::int64_t>(part.begin),
                                             static_cast<std::int64_t>(part.end)}));
    if (!col) {
      return std::unexpected("Scan failed: " + col.error().message);
    }
    if (!*col || (*col)->codes.size() != rows) {
      return std::unexpected(std::string("Scan failed: a text column does not fit its row group"));
    }
    if (auto ok = fold_coded(plan, **col, c, mask); !ok) {
      return std::unexpected(ok.error());
    }
  }
  if (!decoded.empty()) {
    parquet::ReadOptions opts;
    opts.row_groups = std::vector<std::size_t>{g};
    opts.roots = std::vector<std::size_t>(decoded.begin(), decoded.end());
    opts.batch_size = 8192;
    opts.decode_threads = threads;
    if (runs) {
      opts.selection = parquet::to_selection(*runs);
    }
    auto reader = parquet::Reader::make(source, file.parsed, opts);
    if (!reader) {
      return std::unexpected("Cannot build Parquet reader: " + reader.error().message);
    }
    std::size_t at = 0;
    for (;;) {
      if (cancel.load()) {
        return std::nullopt;
      }
      auto batch = reader->next();
      if (!batch) {
        return std::unexpected("Scan failed: " + batch.error().message);
      }
      if (!*batch) {
        break;
      }
      const auto n = static_cast<std::size_t>((*batch)->num_rows);
      if (at + n > rows) {
        return std::unexpected(std::string("Scan failed: a batch runs past its row group"));
      }
      // Where the batch's rows lie in the group: (first row, count) spans.
      std::vector<std::pair<std::size_t, std::size_t>> spans;
      for (std::size_t left = n; left > 0;) {
        if (!runs) {
          spans.emplace_back(at, n);
          break;
        }
        if (run >= runs->size()) {
          return std::unexpected(std::string("Scan failed: a batch runs past its row group"));
        }
        const auto [lo, hi] = (*runs)[run];
        const std::size_t k = std::min(left, static_cast<std::size_t>(hi - lo) - in_run);
        spans.emplace_back(static_cast<std::size_t>(lo) - part_first + in_run, k);
        left -= k;
        in_run += k;
        if (in_run == static_cast<std::size_t>(hi - lo)) {
          ++run;
          in_run = 0;
        }
      }
      for (const auto& t : plan.terms) {
        auto pos = position_of(decoded, t.column);
        if (!pos || *pos >= (*batch)->columns.size()) {
          continue;
        }
        auto m = term_mask(t, *(*batch)->columns[*pos]);
        if (!m) {
          return std::unexpected(m.error());
        }
        const auto hits = flags_of(**m);
        std::size_t done = 0;
        for (auto [first, len] : spans) {
          mask.fold(t, plan.combine, first, len,
                    [&](std::size_t i) { return done + i < hits.size() && hits[done + i] != 0; });
          done += len;
        }
      }
      at += n;
    }
  }
  MatchList found;
  const std::uint8_t* flags = mask.matches(plan.any_predicate, plan.any_quick);
  // Rows outside the runs were never read: they cannot match.
  if (runs) {
    for (auto [lo, hi] : *runs) {
      found.add(flags, static_cast<std::size_t>(lo) - part_first,
                std::min(static_cast<std::size_t>(hi) - part_first, rows), part_first);
    }
  } else {
    found.add(flags, 0, rows, part_first);
  }
  return found.take();
}

}  // namespace

namespace {

// What one worker found in one row group.
struct GroupDone {
  std::optional<std::string> error{};
  bool stopped = false;
  Roaring rows{};  // offsets from the row group's first row
};

GroupDone scan_group(const ps::OpenFile& file, const Plan& plan, const Part& part,
                     std::size_t threads, std::unique_ptr<parquet::ByteSource>& source,
                     const std::atomic<bool>& halt) {
  GroupDone out;
  if (part.all) {
    out.rows.addRange(part.begin, part.end);
    return out;
  }
  if (!source) {
    auto src = ps::open_source(file);
    if (!src) {
      out.error = src.error();
      return out;
    }
    source = std::move(*src);
  }
  auto m = match_group(file, *source, plan, part, threads, halt);
  if (!m) {
    out.error = m.error();
    return out;
  }
  if (!*m) {
    out.stopped = true;
    return out;
  }
  out.rows = std::move(**m);
  return out;
}

std::size_t core_count() { return std::max(1U, runtime::core_count()); }

// The parts of a scan, in row order: whole row groups when there are as many as cores, else
// each split at the page starts of the scan leaf with the most pages (from the offset index), so
// that the parts about fill the cores. Without an offset index a part decodes every page before
// its rows, so the groups stay whole (their columns decode side by side instead).
std::vector<Part> split_groups(const ps::OpenFile& file, const std::vector<std::size_t>& todo,
                               const std::vector<std::uint64_t>& scan,
                               const std::vector<bool>& certain) {
  std::vector<Part> parts;
  const std::size_t cores = core_count();
  const std::size_t per_group = todo.empty() ? 1 : (cores + todo.size() - 1) / todo.size();
  const auto leaves = ps::leaf_indices_for_roots(file, scan);
  const auto& meta = file.meta();
  // A part smaller than this costs more to set up than it saves.
  constexpr std::size_t least_rows = 16384;
  for (auto g : todo) {
    const std::size_t rows = file.row_group_starts[g + 1] - file.row_group_starts[g];
    if (certain[g]) {
      parts.push_back({g, 0, rows, true, true});
      continue;
    }
    std::vector<std::size_t> starts;
    if (per_group > 1 && meta.page_index && g < meta.page_index->offset.size()) {
      for (auto leaf : leaves) {
        const auto& oi = meta.page_index->offset[g];
        if (leaf >= oi.size() || !oi[leaf]) {
          starts.clear();
          break;
        }
        if (oi[leaf]->page_locations.size() > starts.size()) {
          starts.clear();
          for (const auto& p : oi[leaf]->page_locations) {
            starts.push_back(
                static_cast<std::size_t>(std::max<std::int64_t>(p.first_row_index, 0)));
          }
        }
      }
    }
    std::size_t at = 0;
    for (std::size_t k = 1; k < per_group && !starts.empty(); ++k) {
      // The first page start at or past this part's share of the rows.
      const std::size_t share = rows * k / per_group;
      auto it = std::lower_bound(starts.begin(), starts.end(), share);
      if (it == starts.end() || *it >= rows || *it < at + least_rows || rows - *it < least_rows) {
        continue;
      }
      parts.push_back({g, at, *it, false});
      at = *it;
    }
    parts.push_back({g, at, rows, at == 0});
  }
  return parts;
}

// Workers for a scan: as many as there are cores, fewer when there are fewer parts or when
// their decoded filter columns together would pass what one read may hold.
std::size_t worker_count(const ps::OpenFile& file, const std::vector<std::size_t>& todo,
                         const std::vector<std::uint64_t>& scan, std::size_t parts) {
  const auto leaves = ps::leaf_indices_for_roots(file, scan);
  const auto& groups = file.meta().row_groups;
  std::uint64_t largest = 1;
  for (auto g : todo) {
    std::uint64_t bytes = 0;
    for (auto leaf : leaves) {
      if (leaf < groups[g].columns.size() && groups[g].columns[leaf].meta_data) {
        bytes += non_negative(groups[g].columns[leaf].meta_data->total_uncompressed_size);
      }
    }
    largest = std::max(largest, bytes);
  }
  // Decoded values take about twice their page bytes (offsets and codes beside the bytes); a
  // part holds its share of them.
  const std::uint64_t share =
      std::max<std::uint64_t>(1, parts / std::max<std::size_t>(1, todo.size()));
  const std::uint64_t by_memory =
      std::max<std::uint64_t>(1, ps::read_memory_budget * share / (2 * largest));
  return static_cast<std::size_t>(std::max<std::uint64_t>(
      1, std::min({std::uint64_t{core_count()}, by_memory, std::uint64_t{parts}})));
}

}  // namespace

std::expected<MatchSet, std::string> run_filter(const ps::OpenFile& file, const FilterSpec& spec,
                                                const std::atomic<bool>& cancel,
                                                const Progress& progress) {
  MatchSet out;
  const auto keep = prune_row_groups(file, spec);
  const auto scan = spec.scan_columns(file.num_roots());
  const std::size_t groups = file.num_row_groups();
  out.row_groups_total = groups;
  out.row_groups_skipped = static_cast<std::uint64_t>(std::count(keep.begin(), keep.end(), false));
  auto plan = make_plan(file, spec, scan);
  if (!plan) {
    return std::unexpected(plan.error());
  }
  std::vector<std::size_t> todo;
  for (std::size_t g = 0; g < groups; ++g) {
    if (g >= keep.size() || keep[g]) {
      todo.push_back(g);
    }
  }
  std::uint64_t done = 0;
  // Appends one group's matches in row order; false once the set is full.
  auto take = [&](std::size_t g, const Roaring* rows) {
    const std::uint64_t base = file.row_group_starts[g];
    const std::uint64_t count = file.row_group_starts[g + 1] - base;
    // Appends `n` rows, the i-th `row(i)`, as many as the set has room for.
    auto append = [&](std::uint64_t n, auto row) {
      const std::uint64_t k = std::min<std::uint64_t>(n, match_cap - out.rows.size());
      const std::size_t at = out.rows.size();
      out.rows.resize(at + static_cast<std::size_t>(k));
      std::uint64_t* to = out.rows.data() + at;
      for (std::size_t i = 0; i < k; ++i) {
        to[i] = row(i);
      }
      if (k < n) {
        out.truncated = true;
      }
      return k == n;
    };
    auto append_run = [&](std::uint64_t first, std::uint64_t n) {
      return append(n, [first](std::size_t i) { return first + i; });
    };
    const std::uint64_t matches = rows != nullptr ? rows->cardinality() : count;
    const std::size_t need =
        static_cast<std::size_t>(std::min<std::uint64_t>(out.rows.size() + matches, match_cap));
    if (out.rows.capacity() < need) {
      out.rows.reserve(std::max(need, 2 * out.rows.capacity()));
    }
    if (rows == nullptr) {
      append_run(base, count);
    } else if (matches > 0 && rows->maximum() - rows->minimum() + 1 == matches) {
      // One run of rows (a compare on a sorted column, a group taken whole).
      append_run(base + rows->minimum(), matches);
    } else {
      // In bulk: one value at a time through the iterator costs more than the scan.
      roaring_uint32_iterator_t it;
      roaring_init_iterator(&rows->roaring, &it);
      std::uint32_t buf[4096];
      for (;;) {
        const std::uint32_t n = roaring_read_uint32_iterator(&it, buf, 4096);
        if (n == 0 || !append(n, [&](std::size_t i) { return base + buf[i]; })) {
          break;
        }
      }
    }
    out.rows_scanned += count;
    progress(out.rows_scanned, out.rows.size(), ++done);
    return !out.truncated;
  };
  if (scan.empty()) {
    // Nothing to test (every predicate names a column the file lacks): every row matches.
    for (auto g : todo) {
      if (cancel.load() || !take(g, nullptr)) {
        break;
      }
    }
    return out;
  }

  // Row groups are scanned by a pool of workers, at most `window` ahead of the one merged
  // next, so only a bounded number of results waits; matches join the set in row order.
  const auto parts = split_groups(file, todo, scan, all_match(file, spec));
  const std::size_t workers = worker_count(file, todo, scan, parts.size());
  // Fewer parts than cores: each decodes its columns side by side with the cores left over.
  const std::size_t threads =
      std::max<std::size_t>(1, core_count() / std::max<std::size_t>(1, parts.size()));
  const std::size_t window = 2 * workers;
  // One worker would only hand its parts over: the calling thread scans them itself, and keeps
  // what it allocated warm for the next filter.
  using Workers = in_order::Pool<GroupDone, std::unique_ptr<parquet::ByteSource>>;
  std::optional<Workers> pool;
  std::unique_ptr<parquet::ByteSource> own_source;
  if (workers > 1) {
    pool.emplace(parts.size(), workers, window,
                 [&](std::size_t i, std::unique_ptr<parquet::ByteSource>& source,
                     const std::atomic<bool>& halt) {
                   return scan_group(file, *plan, parts[i], threads, source, halt);
                 });
  }
  Roaring group_rows;  // the matches of the parts of the group being merged
  for (std::size_t k = 0; k < parts.size(); ++k) {
    auto taken =
        pool ? pool->take(k, cancel)
             : std::optional(scan_group(file, *plan, parts[k], threads, own_source, cancel));
    if (!taken) {
      return out;
    }
    GroupDone& d = *taken;
    if (d.error) {
      return std::unexpected(*d.error);
    }
    if (d.stopped || cancel.load()) {
      break;
    }
    const bool first = k == 0 || parts[k - 1].group != parts[k].group;
    const bool last = k + 1 == parts.size() || parts[k + 1].group != parts[k].group;
    if (first && last) {
      if (!take(parts[k].group, &d.rows)) {
        break;
      }
      continue;
    }
    group_rows |= d.rows;
    if (last) {
      if (!take(parts[k].group, &group_rows)) {
        break;
      }
      group_rows = Roaring{};
    }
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
