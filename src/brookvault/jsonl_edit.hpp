#pragma once
// Line edits of an open JSON Lines file: the check that a replacement is one JSON object on one
// line, setting one field along a dotted path, and which columns an edit changed.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "brookvault/jsonl_service.hpp"

namespace nebrix::jsonl_edit {

// The trimmed text to store, or the sentence that refuses it.
std::expected<std::string, std::string> validate_line(std::string_view text);

// Sets the value at `path` inside `line` (objects kept sorted by key), typed after the value it
// replaces.
std::expected<void, std::string> set_at_path(nlohmann::json& line,
                                             const std::vector<std::string>& path,
                                             std::string_view text);

// The positions of the columns whose shown value the edit of `line` changed, ascending.
std::vector<std::uint64_t> changed_columns(const jsonl_service::OpenFile& file, std::uint64_t line);

// The library's message without its "[json.exception...] " tag.
std::string parser_message(const std::exception& e);

// What reading one line of an open file needs, copied out of it so that the read runs without
// the registry's lock: the path, the index cut down to the checkpoint span that holds the line,
// and the line's pending replacement, if any.
struct LineCopy {
  std::filesystem::path path;
  jsonl_index::LineIndex index;
  jsonl_service::EditOverlay edits;
};
LineCopy line_copy(const jsonl_service::OpenFile& file, std::uint64_t line);
// The line's text, its edit applied: none when it is absent.
std::expected<std::optional<std::string>, std::string> read_line(const LineCopy& copy,
                                                                 std::uint64_t line);

}  // namespace nebrix::jsonl_edit

#include <functional>
#include <optional>

#include "brookvault/csv_edit.hpp"
#include "platform/runtime/channel.hpp"

namespace nebrix::jsonl_edit {

struct SaveOutcome {
  std::uint64_t lines_written = 0;
  std::uint64_t bytes_written = 0;
};

// Rewrites the copy's file with its overlay through a private temporary beside it, keeping the
// file's permission bits. Sends "progress" every 5000 lines.
std::expected<SaveOutcome, std::string> save(
    const jsonl_service::OpenFile& file, const runtime::Channel& channel,
    const csv_edit::SpaceProbe& space = csv_edit::available_space);

}  // namespace nebrix::jsonl_edit
