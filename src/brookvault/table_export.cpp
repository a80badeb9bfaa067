/*
 * Renders a table of text cells as CSV, TSV, JSON or JSON Lines and registers the commands that
 * return, name or save the result. The two delimited formats share one line writer and the two
 * JSON formats share one list of row objects, so a change to either reaches both of its formats.
 * Rendering depends on its arguments alone and builds the whole text in memory. A save renders
 * from the table it is given and then hands the bytes to folder_file_helper.
 */
#include "table_export.hpp"

#include <cstdint>
#include <ctime>
#include <map>
#include <span>

#include "args.hpp"
#include "brookvault/folder_file_helper.hpp"
#include "command_table.hpp"

namespace nebrix::table_export {

namespace {

// The format's enum text doubles as the file extension, so changing that text also changes the
// suggested names.
std::string_view extension(TableFormat format) { return json_io::enum_text(format); }

// Each row is written with its own number of cells, neither padded nor cut to the headers: headers
// a, b and a row holding only x give "a,b" and then "x".
std::string delimited(const TableData& table, char delimiter) {
  std::string out;
  auto line = [&](const std::vector<std::string>& cells) {
    for (std::size_t i = 0; i < cells.size(); ++i) {
      if (i > 0) {
        out += delimiter;
      }
      out += escape_delimited(cells[i], delimiter);
    }
    out += '\n';
  };
  line(table.headers);
  for (const auto& row : table.rows) {
    line(row);
  }
  return out;
}

// Keys from headers: the n-th repeat of a title becomes "title (n)".
std::vector<std::string> object_keys(const std::vector<std::string>& headers) {
  std::map<std::string, int, std::less<>> seen;
  std::vector<std::string> keys;
  keys.reserve(headers.size());
  for (const auto& h : headers) {
    // A new title starts at 0 and is raised to 1, which keeps it bare; id, id, id become "id", "id
    // (2)", "id (3)".
    int n = ++seen[h];
    keys.push_back(n == 1 ? h : h + " (" + std::to_string(n) + ")");
  }
  return keys;
}

// nlohmann::json (not ordered_json) keeps object keys in byte order, which the JSON forms want.
std::vector<nlohmann::json> row_objects(const TableData& table) {
  auto keys = object_keys(table.headers);
  std::vector<nlohmann::json> out;
  out.reserve(table.rows.size());
  for (const auto& row : table.rows) {
    nlohmann::json obj = nlohmann::json::object();
    for (std::size_t i = 0; i < keys.size(); ++i) {
      // The loop runs over the keys, so a short row gets empty strings for its missing cells and
      // cells past the last header are left out.
      obj[keys[i]] = i < row.size() ? row[i] : std::string();
    }
    out.push_back(std::move(obj));
  }
  return out;
}

// Without this, dump throws on a cell that is not valid UTF-8; with it, the bad bytes become
// U+FFFD.
constexpr auto replace_invalid = nlohmann::json::error_handler_t::replace;

}  // namespace

std::string escape_delimited(std::string_view cell, char delimiter) {
  // front() and back() below need at least one character.
  if (cell.empty()) {
    return {};
  }
  // Only the delimiter in use forces quotes: a,b is quoted in CSV but stays bare in TSV.
  bool quote = cell.front() == ' ' || cell.back() == ' ' ||
               cell.find_first_of(std::string{delimiter, '"', '\n', '\r'}) != std::string::npos;
  if (!quote) {
    return std::string(cell);
  }
  // The cell say "hi" comes out as "say ""hi""".
  std::string out = "\"";
  for (char c : cell) {
    if (c == '"') {
      out += '"';
    }
    out += c;
  }
  out += '"';
  return out;
}

std::string format_table(const TableData& table, TableFormat format) {
  switch (format) {
    case TableFormat::csv:
      return delimited(table, ',');
    case TableFormat::tsv:
      return delimited(table, '\t');
    case TableFormat::json: {
      nlohmann::json arr = nlohmann::json::array();
      for (auto& obj : row_objects(table)) {
        arr.push_back(std::move(obj));
      }
      // A table without rows gives "[]" and a line break, where JSON Lines gives an empty text.
      return arr.dump(2, ' ', false, replace_invalid) + "\n";
    }
    case TableFormat::jsonl: {
      std::string out;
      for (const auto& obj : row_objects(table)) {
        // An indent of -1 selects the compact form, and line breaks inside cells are escaped, so
        // each row stays on one line.
        out += obj.dump(-1, ' ', false, replace_invalid);
        out += '\n';
      }
      return out;
    }
  }
  return {};
}

std::string suggested_file_name(std::string_view label, TableFormat format,
                                std::string_view stamp) {
  std::string name;
  name.reserve(label.size());
  for (std::size_t i = 0; i < label.size();) {
    // Where char is signed, bytes from 0x80 up would be negative and fail the length tests below.
    auto c = static_cast<unsigned char>(label[i]);
    bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                c == '-' || c == '_';
    name += keep ? static_cast<char>(c) : '-';
    // One dash per character, not per byte: skip the rest of a UTF-8 sequence.
    std::size_t len = 1;
    if (c >= 0xf0) {
      len = 4;
    } else if (c >= 0xe0) {
      len = 3;
    } else if (c >= 0xc0) {
      len = 2;
    }
    // A sequence cut off at the end of the label may carry i past the size, which simply ends the
    // loop.
    i += len;
  }
  // Dashes are trimmed at both ends but not merged inside: "(Café 2)" becomes "-Caf--2-" and then
  // "Caf--2".
  auto first = name.find_first_not_of('-');
  if (first == std::string::npos) {
    name = "table";
  } else {
    name = name.substr(first, name.find_last_not_of('-') - first + 1);
  }
  return name + "-" + std::string(stamp) + "." + std::string(extension(format));
}

namespace {

std::string local_stamp() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  // Fills this call's own struct, so calls running at once share no buffer.
  localtime_r(&now, &local);
  char buf[32];
  std::size_t n = std::strftime(buf, sizeof buf, "%Y%m%d-%H%M%S", &local);
  return std::string(buf, n);
}

}  // namespace

void register_commands(CommandTable& table) {
  table.add("table_export_formats", CommandKind::async, [](const Call& call) -> CommandResult {
    NEBRIX_TRY(data, args::required<TableData>(call, "data"));
    // The order must follow ExportBundle's fields: all four are strings, so a swapped pair would
    // still compile.
    ExportBundle bundle{format_table(data, TableFormat::csv), format_table(data, TableFormat::tsv),
                        format_table(data, TableFormat::json),
                        format_table(data, TableFormat::jsonl)};
    return reply(bundle);
  });
  table.add("table_export_file_name", CommandKind::async, [](const Call& call) -> CommandResult {
    NEBRIX_TRY(label, args::required<std::string>(call, "label"));
    NEBRIX_TRY(format, args::required<TableFormat>(call, "format"));
    return reply(suggested_file_name(label, format, local_stamp()));
  });
  table.add("table_export_save", CommandKind::async, [](const Call& call) -> CommandResult {
    NEBRIX_TRY(data, args::required<TableData>(call, "data"));
    NEBRIX_TRY(format, args::required<TableFormat>(call, "format"));
    NEBRIX_TRY(file_path, args::path(call, "filePath"));
    std::string text = format_table(data, format);
    // The span only views the buffer of text, which must therefore stay alive and unchanged until
    // the save returns.
    auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
    NEBRIX_TRY(written, folder_file_helper::save_file_to_disk(file_path, bytes));
    return reply(written);
  });
}

}  // namespace nebrix::table_export
