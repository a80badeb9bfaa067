/*
 * Checks and applies edits to single JSON Lines records, then streams the file back out with those
 * edits in place. The edits live in the open file's overlay: replacement texts and deletions, both
 * keyed by the zero-based line number in the file on disk. Reading one line takes two steps:
 * line_copy gathers what the read needs, then read_line works from that copy alone. Saving walks
 * the file from its first line and consults the overlay for each, so line numbers must keep
 * following the file even where lines are dropped.
 */
#include "brookvault/jsonl_edit.hpp"

#include <algorithm>

namespace nebrix::jsonl_edit {

namespace js = jsonl_service;
using nlohmann::json;

namespace {

std::string joined(const std::vector<std::string>& path) {
  std::string out;
  for (std::size_t i = 0; i < path.size(); ++i) {
    out += (i == 0 ? "" : ".") + path[i];
  }
  return out;
}

}  // namespace

// Cuts at the first "] " only, so brackets later in the message survive:
// "[json.exception.parse_error.101] parse error" becomes "parse error". Text without the tag comes
// back unchanged.
std::string parser_message(const std::exception& e) {
  std::string what = e.what();
  if (auto pos = what.find("] "); what.starts_with("[json.exception") && pos != std::string::npos) {
    what = what.substr(pos + 2);
  }
  return what;
}

std::expected<std::string, std::string> validate_line(std::string_view text) {
  std::string_view t = js::trim_blank(text);
  if (t.empty()) {
    return std::unexpected(std::string("A line cannot be empty. Delete the row instead."));
  }
  // Tested before parsing because JSON allows line breaks between tokens: the parser would accept
  // a pretty-printed object, which would then be saved as several lines.
  if (t.find_first_of("\r\n") != std::string_view::npos) {
    return std::unexpected(std::string(
        "This value spans multiple lines. A JSONL record must be a single line — minify it "
        "before saving."));
  }
  try {
    json parsed = json::parse(t);
    (void)parsed;
  } catch (const json::exception& e) {
    return std::unexpected("Not valid JSON: " + parser_message(e));
  }
  if (t[0] != '{') {
    return std::unexpected(std::string("A JSONL record must be a JSON object."));
  }
  // The trimmed text itself is returned, not a dump of the parsed value, so key order and the
  // spelling of numbers stay as typed.
  return std::string(t);
}

// `path` must not be empty, since its last element names the field. Missing objects along the way
// are created. A refusal leaves `line` untouched: once one step is missing, the steps after it are
// new too and cannot fail.
std::expected<void, std::string> set_at_path(json& line, const std::vector<std::string>& path,
                                             std::string_view text) {
  const std::string whole = joined(path);
  json* cur = &line;
  if (!cur->is_object()) {
    return std::unexpected("`" + whole + "` does not live in an object on this line.");
  }
  for (std::size_t i = 0; i + 1 < path.size(); ++i) {
    if (!cur->contains(path[i])) {
      (*cur)[path[i]] = json::object();
    }
    json& next = (*cur)[path[i]];
    if (!next.is_object()) {
      return std::unexpected("`" + path[i] + "` is not an object on this line, so `" + whole +
                             "` cannot be set inside it.");
    }
    cur = &next;
  }
  const std::string& last = path.back();
  const std::string_view t = js::trim_blank(text);
  // The default is a string of the text as typed, blanks included. It stands for a new field and
  // for one that is not null, boolean or number, so "42" typed over a string remains a string.
  json value = std::string(text);
  if (auto it = cur->find(last); it != cur->end()) {
    if (it->is_null()) {
      value = t.empty() || t == "null" ? json(nullptr) : json(std::string(text));
    } else if (it->is_boolean()) {
      value = t == "true" ? json(true) : t == "false" ? json(false) : json(std::string(t));
    } else if (it->is_number()) {
      // Parsing without exceptions yields a discarded value for bad input. "3.5" over 3 stores a
      // number; "true" or "abc" over 3 stores a string.
      json n = json::parse(t, nullptr, false);
      value = !n.is_discarded() && n.is_number() ? n : json(std::string(text));
    }
  }
  (*cur)[last] = std::move(value);
  return {};
}

std::vector<std::uint64_t> changed_columns(const js::OpenFile& file, std::uint64_t line) {
  auto it = file.edits.replaced.find(line);
  if (it == file.edits.replaced.end()) {
    return {};
  }
  // An empty overlay makes the read return the text on disk rather than the pending replacement.
  js::EditOverlay none;
  auto original = js::read_line_text({file.path, file.index, none}, line);
  if (!original) {
    return {};
  }
  const std::optional<std::string>& text = *original;
  if (!text) {
    return {};
  }
  // Every column looked up in one read of each line: a search of a line's members for each
  // column would cost a wide line its width for every column.
  std::vector<const std::vector<std::string>*> paths;
  paths.reserve(file.columns.size());
  for (const auto& c : file.columns) {
    paths.push_back(&c.path);
  }
  const js::PathLookup lookup(paths);
  std::vector<std::optional<std::string_view>> before;
  std::vector<std::optional<std::string_view>> after;
  if (!lookup.read(*text, before) || !lookup.read(it->second, after)) {
    return {};
  }
  std::vector<std::uint64_t> out;
  for (std::size_t i = 0; i < file.columns.size(); ++i) {
    auto ra = before[i] ? js::render_value(*before[i]) : std::nullopt;
    auto rb = after[i] ? js::render_value(*after[i]) : std::nullopt;
    // Rendered values are compared, so a column that is absent and one that renders to nothing
    // count as equal.
    if (ra != rb) {
      out.push_back(file.columns[i].index);
    }
  }
  return out;
}

LineCopy line_copy(const js::OpenFile& file, std::uint64_t line) {
  LineCopy c;
  c.path = file.path;
  // A replaced line needs no index, so the copy holds only its text. A pending deletion is not
  // carried over.
  if (auto it = file.edits.replaced.find(line); it != file.edits.replaced.end()) {
    c.edits.replaced.emplace(line, it->second);
    return c;
  }
  const auto& idx = file.index;
  c.index.file_size = idx.file_size;
  c.index.num_lines = idx.num_lines;
  c.index.max_line_bytes = idx.max_line_bytes;
  if (!idx.blocks.empty()) {
    const std::size_t b =
        table_scan::checkpoint_of(idx.blocks, &jsonl_index::Block::first_line, line);
    // Takes the line's block and the one after it, if there is one. With 10 blocks, a line in
    // block 4 copies blocks 4 and 5, and a line in block 9 copies block 9 alone.
    const std::size_t e = std::min(b + 2, idx.blocks.size());
    c.index.blocks.assign(idx.blocks.begin() + static_cast<std::ptrdiff_t>(b),
                          idx.blocks.begin() + static_cast<std::ptrdiff_t>(e));
  }
  return c;
}

std::expected<std::optional<std::string>, std::string> read_line(const LineCopy& copy,
                                                                 std::uint64_t line) {
  // Must come first: a copy made for a replaced line has no index blocks to read by. `line` must
  // be the one the copy was made for.
  if (auto it = copy.edits.replaced.find(line); it != copy.edits.replaced.end()) {
    return it->second;
  }
  return js::read_line_text(js::LineSource{copy.path, copy.index, copy.edits}, line);
}

}  // namespace nebrix::jsonl_edit

#include <cerrno>
#include <cstring>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "brookvault/jsonl_file.hpp"
#include "brookvault/table_save.hpp"

namespace nebrix::jsonl_edit {

namespace {

std::string sys_text(int err) { return std::error_code(err, std::generic_category()).message(); }

}  // namespace

std::expected<SaveOutcome, std::string> save(const js::OpenFile& file,
                                             const runtime::Channel& channel,
                                             const csv_edit::SpaceProbe& space) {
  auto opened = table_save::begin(file, space);
  if (!opened) {
    return std::unexpected(opened.error());
  }
  table_save::Rewrite& rw = *opened;
  table_save::Writer& w = rw.out();
  SaveOutcome done;
  const std::uint64_t total = file.index.num_lines;
  std::string buf(std::size_t{1} << 20, '\0');
  std::string line;
  std::uint64_t number = 0;
  auto emit = [&](bool terminated) -> bool {
    const std::uint64_t n = number++;
    if (file.edits.deleted.contains(n)) {
      return true;
    }
    std::string_view ending;
    if (terminated) {
      // A replacement carries no line ending, so it takes over the one of the line it replaces:
      // "\r\n" if the byte before the final "\n" is "\r", otherwise "\n".
      ending = line.size() >= 2 && line[line.size() - 2] == '\r' ? "\r\n" : "\n";
    }
    bool ok = true;
    std::uint64_t bytes = 0;
    if (auto it = file.edits.replaced.find(n); it != file.edits.replaced.end()) {
      ok = w.put(it->second) && w.put(ending);
      bytes = it->second.size() + ending.size();
    } else {
      ok = w.put(line);
      bytes = line.size();
    }
    done.bytes_written += bytes;
    if (++done.lines_written % 5000 == 0) {
      channel.send(
          Json{{"type", "progress"}, {"linesWritten", done.lines_written}, {"linesTotal", total}});
    }
    return ok;
  };
  for (;;) {
    ssize_t r = rw.read(buf.data(), buf.size());
    if (r < 0) {
      return std::unexpected("Read failed: " + sys_text(errno));
    }
    if (r == 0) {
      break;
    }
    std::string_view rest(buf.data(), static_cast<std::size_t>(r));
    while (!rest.empty()) {
      auto nl = rest.find('\n');
      if (nl == std::string_view::npos) {
        // No line end left in this buffer: the partial line is kept and the next read continues
        // it, so a line may span any number of reads.
        line.append(rest);
        break;
      }
      line.append(rest.substr(0, nl + 1));
      rest.remove_prefix(nl + 1);
      if (!emit(true)) {
        return std::unexpected("Write failed: " + w.error_text());
      }
      line.clear();
    }
  }
  // A last line without a newline is still written, and its replacement gets none either. When the
  // file ends in a newline, `line` is empty here and no extra line is emitted.
  if (!line.empty() && !emit(false)) {
    return std::unexpected("Write failed: " + w.error_text());
  }
  // Reached only once every line is written; a failed read or write returns earlier, without
  // committing.
  if (auto placed = rw.commit(); !placed) {
    return std::unexpected(placed.error());
  }
  return done;
}

}  // namespace nebrix::jsonl_edit
