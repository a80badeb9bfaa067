#pragma once
// The updater's pieces that need no network: settings, manifest reading, version order and the
// atomic replacement of the installed file.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace nebrix::shell::updater {

// The update endpoint (manifest URL) and verification key (Base64 of a minisign public-key
// file). Build-time defaults; NEBRIX_UPDATE_ENDPOINT / NEBRIX_UPDATE_PUBKEY override them.
struct Settings {
  std::string endpoint;
  std::string public_key;
};
Settings settings();

struct Offer {
  std::string version;
  std::optional<std::string> notes;
  std::optional<std::string> date;
  std::string url;
  std::string signature;  // Base64 of the package's .minisig file
};

// The offered update, or nothing when the manifest's version is not newer than `current`.
// The manifest: {"version", "notes", "pub_date", "platforms": {"linux-x86_64": {"url",
// "signature"}}} (or "url" and "signature" at the top).
std::expected<std::optional<Offer>, std::string> read_manifest(std::string_view text,
                                                               std::string_view current);

bool is_newer(std::string_view candidate, std::string_view current);
std::string platform_key();

// Updates travel over HTTPS (plain HTTP only to the local host, for tests).
std::expected<void, std::string> check_address(std::string_view url);

// Writes `data` beside `target` through the door every export takes, syncs it and renames it over
// `target`: a replaced program keeps its owner, bits (never setuid or setgid), access list and
// attributes; a new file gets what a file created there gets.
std::expected<void, std::string> replace_file(const std::filesystem::path& target,
                                              const std::string& data);

}  // namespace nebrix::shell::updater
