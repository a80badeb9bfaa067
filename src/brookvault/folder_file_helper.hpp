#pragma once
// Small file-system services for the page and other modules: save bytes, create a folder, ask
// whether a path exists, read a path's facts. Every path may start with "~/" (the user's home).
// The two writing operations print progress lines on standard output, as the console of the
// program has always shown them.
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace nebrix {
class CommandTable;
}

namespace nebrix::folder_file_helper {

// A path with a leading "~/" joined onto the home folder; any other path unchanged (a lone "~"
// and "~name/..." included). Fails with "Could not determine home directory".
std::expected<std::string, std::string> resolve_path(std::string_view path);

// Writes `data` to `path` (creating missing parent folders, replacing an existing file) and
// answers the resolved path. A replaced file is swapped in whole, so a failed write leaves the
// old content. Errors are the sentences the page shows. Safe from any thread.
std::expected<std::string, std::string> save_file_to_disk(std::string_view path,
                                                          std::span<const std::uint8_t> data);

// Creates the folder and its missing ancestors; an existing folder is success.
std::expected<std::string, std::string> create_directory(std::string_view path);

// Whether the path's metadata can be read (symbolic links followed).
std::expected<bool, std::string> check_file_exists(std::string_view path);

// The facts `get_file_info` answers; only `exists` is set when the metadata cannot be read.
struct FileFacts {
  bool exists = false;
  bool is_dir = false;
  bool is_file = false;
  std::uint64_t modified = 0;  // whole Unix seconds; 0 before 1970
  std::uint64_t size = 0;
};
std::expected<FileFacts, std::string> get_file_info(std::string_view path);

// save_file_to_disk, create_directory, check_file_exists, get_file_info (all async).
void register_commands(CommandTable& table);

}  // namespace nebrix::folder_file_helper
