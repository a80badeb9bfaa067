#pragma once
// Folders and files only their owner can reach: the data, config and cache folders and what the
// process writes in them for itself (database, sidecars, downloads). Folders are 0700, files
// 0600; nothing is created through a symbolic link or over an existing name.
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace nebrix::private_files {

// This application's folder under the XDG base `var` ("XDG_DATA_HOME"), or under
// $HOME/`fallback` when the variable is unset or not absolute. Fails when HOME is unset too.
std::expected<std::filesystem::path, std::string> app_dir(const char* var,
                                                          std::string_view fallback);

// The private cache folder, $XDG_CACHE_HOME/<identifier> (default ~/.cache/<identifier>).
std::expected<std::filesystem::path, std::string> cache_dir();

// Creates `dir` (missing parents with the usual mode) as a 0700 folder, or tightens an existing
// one to 0700. A link to a folder is followed; a non-folder, or a folder of another user, is
// refused. The error is the system's reason ("Not a directory", "owned by another user").
std::expected<void, std::string> ensure_dir(const std::filesystem::path& dir);

// A new file at `path` for writing: 0600, created with O_EXCL|O_NOFOLLOW, so neither a planted
// link nor a planted file is ever written. Answers the open descriptor (the caller closes it);
// the error is the system's reason.
std::expected<int, std::string> create(const std::filesystem::path& path);

// Makes an existing file at `path` 0600 without following a link (a missing one is fine); for
// files another library creates beside ours, such as a database's journal.
std::expected<void, std::string> tighten(const std::filesystem::path& path);

// Like `tighten`, but creates the file (empty, 0600) when it is missing, so a library that
// opens it afterwards keeps, and copies, its owner-only mode.
std::expected<void, std::string> prepare(const std::filesystem::path& path);

}  // namespace nebrix::private_files
