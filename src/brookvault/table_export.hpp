#pragma once
// Renders a table the page shows as CSV, TSV, JSON or JSON Lines, proposes a file name for it and
// saves it through folder_file_helper.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "json_io.hpp"

namespace nebrix {
class CommandTable;
}

namespace nebrix::table_export {

// The visible columns and rows, all cells as text. Rows may be shorter or longer than headers.
struct TableData {
  std::vector<std::string> headers;
  std::vector<std::vector<std::string>> rows;
  static constexpr std::string_view json_name = "TableData";
  static constexpr auto json_fields = std::make_tuple(
      json_io::field("headers", &TableData::headers), json_io::field("rows", &TableData::rows));
};

enum class TableFormat : std::uint8_t { csv, tsv, json, jsonl };
constexpr auto json_enum(TableFormat) {
  return std::array{std::pair{TableFormat::csv, std::string_view("csv")},
                    std::pair{TableFormat::tsv, std::string_view("tsv")},
                    std::pair{TableFormat::json, std::string_view("json")},
                    std::pair{TableFormat::jsonl, std::string_view("jsonl")}};
}

// The four renderings at once, for the clipboard.
struct ExportBundle {
  std::string csv;
  std::string tsv;
  std::string json;
  std::string jsonl;
  static constexpr std::string_view json_name = "ExportBundle";
  static constexpr auto json_fields = std::make_tuple(
      json_io::field("csv", &ExportBundle::csv), json_io::field("tsv", &ExportBundle::tsv),
      json_io::field("json", &ExportBundle::json), json_io::field("jsonl", &ExportBundle::jsonl));
};

// The whole table in `format`. Never fails.
std::string format_table(const TableData& table, TableFormat format);

// One cell as written in a delimited form: quoted (inner quotes doubled) when it holds the
// delimiter, a quote, a line break, or starts or ends with a space.
std::string escape_delimited(std::string_view cell, char delimiter);

// "<sanitised label>-<stamp>.<extension>"; a label with nothing usable becomes "table".
std::string suggested_file_name(std::string_view label, TableFormat format, std::string_view stamp);

// table_export_formats, table_export_file_name, table_export_save (all async).
void register_commands(CommandTable& table);

}  // namespace nebrix::table_export
