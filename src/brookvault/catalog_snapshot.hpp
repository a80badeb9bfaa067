#pragma once
// What the RDS and managed-service snapshots share: inflating and reading one embedded gzip
// JSON document into its record type, and the trimmed, ASCII case-blind name comparison.
#include <algorithm>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json_io.hpp"

namespace nebrix::catalog_snapshot {

// The inflated, UTF-8 checked and parsed document, or "<label> is not valid gzip: …" /
// "<label> is not valid JSON: …".
std::expected<Json, std::string> inflate_json(std::string_view compressed, std::string_view label);

template <class T>
std::expected<T, std::string> decode(std::string_view compressed, std::string_view label) {
  auto doc = inflate_json(compressed, label);
  if (!doc) {
    return std::unexpected(doc.error());
  }
  auto v = json_io::decode<T>(*doc);
  if (!v) {
    return std::unexpected(std::string(label) + " is not valid JSON: " + v.error());
  }
  return std::move(*v);
}

// `wanted` trimmed of white space at both ends, then equal to `name` with A–Z folded.
bool same_name(std::string_view name, std::string_view wanted);

// A text filter that counts as given: present and non-empty.
inline const std::string* given(const std::optional<std::string>& v) {
  return v && !v->empty() ? &*v : nullptr;
}

inline bool contains(const std::vector<std::string>& list, const std::string& value) {
  return std::find(list.begin(), list.end(), value) != list.end();
}

// A search's region when the snapshot knows it; an unknown one filters nothing.
inline const std::string* known_region(const std::optional<std::string>& region,
                                       const std::vector<std::string>& regions) {
  const std::string* r = given(region);
  return r && contains(regions, *r) ? r : nullptr;
}

}  // namespace nebrix::catalog_snapshot
