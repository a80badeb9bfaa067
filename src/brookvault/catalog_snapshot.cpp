/*
 * Unpacks an embedded snapshot into JSON and compares names as a user may have typed them.
 * Inflating, the UTF-8 check and parsing run in that order, and the first failure is returned with
 * the snapshot's label in front.
 */
#include "brookvault/catalog_snapshot.hpp"

#include <cstdint>

#include "brookvault/csv_service.hpp"
#include "brookvault/s3_archive.hpp"

namespace nebrix::catalog_snapshot {

namespace {

// A generous bound on an inflated snapshot (each is well under 1 MB).
constexpr std::uint64_t inflated_cap = 64ULL << 20;

// The range from '\t' to '\r' also takes in line feed, vertical tab and form feed.
bool is_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

char fold(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

std::expected<Json, std::string> inflate_json(std::string_view compressed, std::string_view label) {
  auto text = s3_archive::gunzip_capped(compressed, inflated_cap);
  if (!text) {
    return std::unexpected(std::string(label) + " is not valid gzip: " + text.error());
  }
  if (!csv_service::is_valid_utf8(*text)) {
    return std::unexpected(std::string(label) +
                           " is not valid gzip: stream did not contain valid UTF-8");
  }
  try {
    return Json::parse(*text);
  } catch (const Json::exception& e) {
    return std::unexpected(std::string(label) + " is not valid JSON: " + e.what());
  }
}

bool same_name(std::string_view name, std::string_view wanted) {
  while (!wanted.empty() && is_space(wanted.front())) {
    wanted.remove_prefix(1);
  }
  while (!wanted.empty() && is_space(wanted.back())) {
    wanted.remove_suffix(1);
  }
  // Folding never changes a length, so unequal sizes settle it, and the loop may index both texts
  // by one counter. " MySQL " is trimmed to five characters and then matches "mysql".
  if (name.size() != wanted.size()) {
    return false;
  }
  for (std::size_t i = 0; i < name.size(); ++i) {
    if (fold(name[i]) != fold(wanted[i])) {
      return false;
    }
  }
  return true;
}

}  // namespace nebrix::catalog_snapshot
