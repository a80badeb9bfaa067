#pragma once
// Values as JSON, and one JSON record read against a schema. JSON numbers for booleans,
// integers and finite floats (non-finite floats as null, a zero with its sign); strings for text,
// decimals, dates, times, timestamps and durations (their display text) and binary (hex); arrays
// for lists; objects for structs (field order kept) and maps (key display text to value).
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/parquet/array.hpp"

namespace nebrix::columnar {

using OrderedJson = nlohmann::ordered_json;

OrderedJson to_json(const Array& array, std::int64_t i);
// One row as an object of the batch's columns.
OrderedJson row_to_json(const RecordBatch& batch, std::int64_t row);
// Every row as one JSON object per line ("\n" after each). Invalid UTF-8 is replaced.
void write_json_lines(const RecordBatch& batch, std::string& out);
// JSON text of a value, invalid UTF-8 replaced (never throws).
std::string dump_json(const OrderedJson& value);

// Appends one JSON value to a builder of `field`'s type (the rules of `read_json_record`).
std::expected<void, std::string> append_json(ArrayBuilder& builder, const Field& field,
                                             const nlohmann::json& value);

// One object (one line of text) as a one-row batch of `schema`: members by field name, missing
// and null members null (refused for a non-null field), extra members ignored. Values are cast
// strictly (a string where a number is asked is refused, "12" for Int32 accepted only as text
// fields cast from it). Errors are sentences naming the field.
std::expected<RecordBatch, std::string> read_json_record(std::string_view text,
                                                         const SchemaPtr& schema);

}  // namespace nebrix::columnar
