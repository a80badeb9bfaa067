#pragma once
// Reading the filter specs of the data-file viewers from the page: a predicate is "compare",
// "text" or a viewer's own check for a missing value ("isEmpty" for CSV, "isNull" for JSON
// Lines), as a tagged object or as an array with the tag first; a spec is predicates, combine,
// quick search and the viewer's flag for bad rows or lines.
#include <cstdint>
#include <string>
#include <string_view>

#include "brookvault/csv_json.hpp"
#include "brookvault/table_filter.hpp"
#include "json_io.hpp"

namespace nebrix::filter_spec_reader {

struct NullCheck {
  std::string_view tag;      // "isEmpty"
  std::string_view variant;  // "variant Predicate::IsEmpty"
};

template <class P>
json_io::Result<P> read_predicate(const Json& j, const NullCheck& null_check,
                                  typename P::Kind null_kind) {
  using csv_json::FieldReader;
  using table_filter::CompareOp;
  using table_filter::TextOp;
  P p;
  std::string kind;
  if (j.is_object()) {
    auto k = j.find("kind");
    if (k == j.end()) {
      return std::unexpected("missing field `kind`");
    }
    if (!k->is_string()) {
      return std::unexpected(json_io::invalid_type(*k, "variant identifier"));
    }
    kind = k->template get<std::string>();
  } else if (j.is_array() && !j.empty() && j[0].is_string()) {
    kind = j[0].template get<std::string>();
  } else {
    return std::unexpected(json_io::invalid_type(j, "internally tagged enum Predicate"));
  }
  // The array form carries the tag first; the variant's fields follow.
  Json rest = j;
  if (j.is_array()) {
    rest = Json::array();
    for (std::size_t i = 1; i < j.size(); ++i) {
      rest.push_back(j[i]);
    }
  }
  std::string err;
  auto column = [](const Json& v) { return json_io::decode<std::uint64_t>(v); };
  auto compare_op = [](const Json& v) { return csv_json::decode_enum<CompareOp>(v); };
  auto text_op = [](const Json& v) { return csv_json::decode_enum<TextOp>(v); };
  if (kind == "compare") {
    p.kind = P::Kind::compare;
    FieldReader r(rest, "variant Predicate::Compare", 3);
    if (!r.shape_ok(err) || !r.read(0, "column", true, false, p.column, err, column) ||
        !r.read(1, "op", true, false, p.compare_op, err, compare_op) ||
        !r.read(2, "value", true, false, p.value, err)) {
      return std::unexpected(err);
    }
  } else if (kind == "text") {
    p.kind = P::Kind::text;
    FieldReader r(rest, "variant Predicate::Text", 4);
    if (!r.shape_ok(err) || !r.read(0, "column", true, false, p.column, err, column) ||
        !r.read(1, "op", true, false, p.text_op, err, text_op) ||
        !r.read(2, "value", true, false, p.value, err) ||
        !r.read(3, "caseSensitive", false, false, p.caseSensitive, err)) {
      return std::unexpected(err);
    }
  } else if (kind == null_check.tag) {
    p.kind = null_kind;
    FieldReader r(rest, null_check.variant, 2);
    if (!r.shape_ok(err) || !r.read(0, "column", true, false, p.column, err, column) ||
        !r.read(1, "negated", true, false, p.negated, err)) {
      return std::unexpected(err);
    }
  } else {
    return std::unexpected(json_io::unknown_variant(kind, {"compare", "text", null_check.tag}));
  }
  return p;
}

// `flag` names the spec's last field, read into `member`.
template <class S>
json_io::Result<S> read_spec(const Json& j, std::string_view flag, bool S::* member) {
  using table_filter::Combine;
  S s;
  std::string err;
  csv_json::FieldReader r(j, "FilterSpec", 4);
  auto combine = [](const Json& v) { return csv_json::decode_enum<Combine>(v); };
  if (!r.shape_ok(err) || !r.read(0, "predicates", false, false, s.predicates, err) ||
      !r.read(1, "combine", true, false, s.combine, err, combine) ||
      !r.read(2, "quickSearch", false, true, s.quickSearch, err) ||
      !r.read(3, flag, false, false, s.*member, err)) {
    return std::unexpected(err);
  }
  return s;
}

}  // namespace nebrix::filter_spec_reader
