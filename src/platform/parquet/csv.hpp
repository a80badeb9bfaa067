#pragma once
// Batches as CSV text: one line per row ("\n" after each), fields separated by `delimiter`, a
// field quoted (quotes doubled) when it holds the delimiter, a quote, CR or LF, or starts or ends
// with a blank. Values are their default display text; nulls are empty fields; lists, structs and
// maps are written as their JSON text.
#include <string>

#include "platform/parquet/array.hpp"

namespace nebrix::columnar {

struct CsvOptions {
  char delimiter = ',';
  char quote = '"';
};

// The header line of `schema`'s field names.
void write_csv_header(const Schema& schema, std::string& out, const CsvOptions& options = {});
void write_csv_rows(const RecordBatch& batch, std::string& out, const CsvOptions& options = {});

}  // namespace nebrix::columnar
