#include "brookvault/parquet_filter.hpp"

#include <algorithm>

#include "brookvault/csv_json.hpp"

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
