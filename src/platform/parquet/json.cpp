/*
 * Converts between columnar arrays and JSON in both directions. Writing goes from
 * `write_json_lines` through `row_to_json` to the recursive `to_json`, with `dump_json` making the
 * text. Reading goes from `read_json_record` through one fresh builder per schema field to the
 * recursive `append_json`, which handles booleans and nested types itself and passes other scalars
 * as text to `append_text`. Both directions let the array's type or the schema, not the JSON,
 * decide how a value is treated.
 */
#include "platform/parquet/json.hpp"

#include <cmath>
#include <utility>

#include "platform/input/json_depth.hpp"
#include "platform/parquet/compute.hpp"
#include "platform/parquet/format.hpp"

namespace nebrix::columnar {

OrderedJson to_json(const Array& a, std::int64_t i) {
  if (a.is_null(i)) {
    return nullptr;
  }
  auto k = static_cast<std::size_t>(i);
  const auto& t = a.type;
  switch (t.id) {
    case TypeId::null:
      return nullptr;
    case TypeId::boolean:
      return a.ints[k] != 0;
    case TypeId::uint64:
      // The slot is signed; without the cast, values from 2^63 on would be written as negative
      // numbers.
      return static_cast<std::uint64_t>(a.ints[k]);
    case TypeId::int8:
    case TypeId::int16:
    case TypeId::int32:
    case TypeId::int64:
    case TypeId::uint8:
    case TypeId::uint16:
    case TypeId::uint32:
      return a.ints[k];
    case TypeId::float16:
    case TypeId::float32:
    case TypeId::float64: {
      double v = a.floats[k];
      // JSON has no number for NaN or the infinities.
      if (!std::isfinite(v)) {
        return nullptr;
      }
      // A zero keeps its sign: the shortest text "-0" would read back as the integer 0.
      if (t.id != TypeId::float64 && v != 0) {
        // The shortest text of the narrow float, so 0.1f writes as 0.1.
        return OrderedJson::parse(format_float(v, t.id));
      }
      return v;
    }
    case TypeId::list: {
      OrderedJson arr = OrderedJson::array();
      for (auto j = a.offsets[k]; j < a.offsets[k + 1]; ++j) {
        arr.push_back(to_json(*a.children[0], j));
      }
      return arr;
    }
    case TypeId::struct_: {
      OrderedJson obj = OrderedJson::object();
      for (std::size_t c = 0; c < a.children.size(); ++c) {
        // Assigning by name means that with two fields of one name the later value wins, in the
        // place of the first.
        obj[t.children[c].name] = to_json(*a.children[c], i);
      }
      return obj;
    }
    case TypeId::map: {
      OrderedJson obj = OrderedJson::object();
      const Array& entries = *a.children[0];
      for (auto j = a.offsets[k]; j < a.offsets[k + 1]; ++j) {
        auto key = format_value(*entries.children[0], j);
        // JSON member names are strings, so an integer key 7 becomes "7". A null key becomes "",
        // and of entries with equal key text the last value stays.
        obj[key.value_or("")] = to_json(*entries.children[1], j);
      }
      return obj;
    }
    default:
      // Null slots have returned above, so the fallback covers just the optional's empty case.
      return format_value(a, i).value_or("");
  }
}

OrderedJson row_to_json(const RecordBatch& batch, std::int64_t row) {
  OrderedJson obj = OrderedJson::object();
  for (std::size_t c = 0; c < batch.columns.size(); ++c) {
    // Columns are matched to schema fields by position, so both must have the same order and
    // count.
    obj[batch.schema->fields[c].name] = to_json(*batch.columns[c], row);
  }
  return obj;
}

std::string dump_json(const OrderedJson& value) {
  // Indent -1 keeps the value on one line, which the line-per-row output depends on. Stored
  // strings are raw bytes, and the library's default handler would throw on invalid UTF-8.
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

void write_json_lines(const RecordBatch& batch, std::string& out) {
  for (std::int64_t r = 0; r < batch.num_rows; ++r) {
    out += dump_json(row_to_json(batch, r));
    out.push_back('\n');
  }
}

// Adds one slot to `b`, recursing for nested values. On an error the builder may hold an open list
// or children of unequal length, so the caller must discard it, as `read_json_record` does by
// returning at once.
std::expected<void, std::string> append_json(ArrayBuilder& b, const Field& f,
                                             const nlohmann::json& v) {
  const auto& t = f.type;
  if (v.is_null()) {
    // Members missing from an object arrive here as JSON null too, so this one test enforces both
    // rules.
    if (!f.nullable) {
      return std::unexpected("field " + f.name + " may not be null");
    }
    b.append_null();
    return {};
  }
  switch (t.id) {
    case TypeId::boolean:
      if (!v.is_boolean()) {
        return std::unexpected("field " + f.name + " needs true or false");
      }
      b.append_int(v.get<bool>() ? 1 : 0);
      return {};
    case TypeId::list: {
      if (!v.is_array()) {
        return std::unexpected("field " + f.name + " needs a list");
      }
      b.begin_list();
      for (const auto& item : v) {
        auto ok = append_json(b.child(0), t.children[0], item);
        if (!ok) {
          return ok;
        }
      }
      b.end_list();
      return {};
    }
    case TypeId::struct_: {
      if (!v.is_object()) {
        return std::unexpected("field " + f.name + " needs an object");
      }
      for (std::size_t c = 0; c < t.children.size(); ++c) {
        auto it = v.find(t.children[c].name);
        // Looks up by schema field, so members the schema does not name are passed over, and each
        // child gets exactly one slot, which keeps the children in step with the struct.
        auto ok = append_json(b.child(c), t.children[c], it == v.end() ? nlohmann::json() : *it);
        if (!ok) {
          return ok;
        }
      }
      b.append_struct(true);
      return {};
    }
    case TypeId::map: {
      if (!v.is_object()) {
        return std::unexpected("field " + f.name + " needs an object");
      }
      const auto& kv = t.children[0].type.children;
      ArrayBuilder& entries = b.child(0);
      // A map is built as a list whose items are key and value pairs. Keys are read from text,
      // since JSON names are strings, and cast to the key type; the struct slot is added once its
      // key and value are both in.
      b.begin_list();
      for (const auto& [key, value] : v.items()) {
        auto ok = append_text(entries.child(0), kv[0].type, key);
        if (!ok) {
          return std::unexpected("field " + f.name + ": " + ok.error());
        }
        ok = append_json(entries.child(1), kv[1], value);
        if (!ok) {
          return ok;
        }
        entries.append_struct(true);
      }
      b.end_list();
      return {};
    }
    default:
      break;
  }
  std::string text;
  if (v.is_string()) {
    // Numbers must come as JSON numbers, so "12" is refused for an integer or float. Decimals,
    // dates and the other text-shaped types take a string.
    if (is_integer(t.id) || is_floating(t.id)) {
      return std::unexpected("field " + f.name + " needs a number");
    }
    text = v.get<std::string>();
  } else if (v.is_number()) {
    // Decimals accept both forms: the number 1.5 and the string "1.5" reach `append_text` as the
    // same text.
    if (!is_integer(t.id) && !is_floating(t.id) && t.id != TypeId::decimal128 &&
        t.id != TypeId::decimal256) {
      return std::unexpected("field " + f.name + " needs a string");
    }
    text = v.dump();
  } else {
    // Reached by a boolean, list or object given for a type that is none of these.
    return std::unexpected("field " + f.name + " has a value of the wrong kind");
  }
  auto ok = append_text(b, t, text);
  if (!ok) {
    return std::unexpected("field " + f.name + ": " + ok.error());
  }
  return {};
}

std::expected<RecordBatch, std::string> read_json_record(std::string_view text,
                                                         const SchemaPtr& schema) {
  auto parsed = input::parse_json(text);
  if (!parsed) {
    return std::unexpected(parsed.error());
  }
  if (!parsed->is_object()) {
    return std::unexpected("the row must be a JSON object");
  }
  RecordBatch out;
  out.schema = schema;
  out.num_rows = 1;
  // Walks the schema, not the record, so columns come out in schema order however the members are
  // ordered, each one slot long to match `num_rows`.
  for (const auto& f : schema->fields) {
    ArrayBuilder b(f.type);
    auto it = parsed->find(f.name);
    auto ok = append_json(b, f, it == parsed->end() ? nlohmann::json() : *it);
    if (!ok) {
      return std::unexpected(ok.error());
    }
    out.columns.push_back(b.finish());
  }
  return out;
}

}  // namespace nebrix::columnar
