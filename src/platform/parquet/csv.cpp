/*
 * Appends a header line and row lines to a string the caller owns, never clearing it, so several
 * batches can follow one header. Non-null cells go through one quoting helper, nested values being
 * turned into JSON text first.
 */
#include "platform/parquet/csv.hpp"

#include "platform/parquet/format.hpp"
#include "platform/parquet/json.hpp"

namespace nebrix::columnar {
namespace {

// With the default options, a"b comes out as "a""b", while an empty text is written bare and so
// looks the same as a null.
void field(std::string_view text, std::string& out, const CsvOptions& o) {
  bool quote = !text.empty() && (text.front() == ' ' || text.back() == ' ');
  for (char c : text) {
    if (c == o.delimiter || c == o.quote || c == '\n' || c == '\r') {
      quote = true;
      break;
    }
  }
  if (!quote) {
    out.append(text);
    return;
  }
  out.push_back(o.quote);
  for (char c : text) {
    if (c == o.quote) {
      out.push_back(o.quote);
    }
    out.push_back(c);
  }
  out.push_back(o.quote);
}

}  // namespace

void write_csv_header(const Schema& schema, std::string& out, const CsvOptions& options) {
  for (std::size_t c = 0; c < schema.fields.size(); ++c) {
    if (c > 0) {
      out.push_back(options.delimiter);
    }
    field(schema.fields[c].name, out, options);
  }
  out.push_back('\n');
}

void write_csv_rows(const RecordBatch& batch, std::string& out, const CsvOptions& options) {
  for (std::int64_t r = 0; r < batch.num_rows; ++r) {
    for (std::size_t c = 0; c < batch.columns.size(); ++c) {
      if (c > 0) {
        out.push_back(options.delimiter);
      }
      const Array& a = *batch.columns[c];
      // The delimiter is already out, so a null still holds its column's place.
      if (a.is_null(r)) {
        continue;
      }
      if (is_nested(a.type.id)) {
        field(dump_json(to_json(a, r)), out, options);
      } else {
        field(format_value(a, r).value_or(""), out, options);
      }
    }
    out.push_back('\n');
  }
}

}  // namespace nebrix::columnar
