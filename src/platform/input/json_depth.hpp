#pragma once
// The one nesting limit for JSON that comes from outside: the page's arguments, cluster and AWS
// answers, plug-in output, cache files. Text is checked before it is parsed, so no recursive
// step (the library's copy, dump and compare, our renderers and walkers) ever meets a value
// deeper than `max_json_depth`. Code that walks such values may recurse; code that builds values
// some other way checks them with `exceeds_depth` first.
#include <cstddef>
#include <expected>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace nebrix::input {

// Levels of arrays and objects allowed: "[]" is one level, "[[]]" two.
inline constexpr std::size_t max_json_depth = 128;

// The byte offset of the bracket that opens level `limit` + 1, or nothing. Brackets inside
// strings do not count; text that is not JSON is scanned the same way and left to the parser.
std::optional<std::size_t> depth_exceeded_at(std::string_view text,
                                             std::size_t limit = max_json_depth);

// "nested more than 128 levels deep (at byte 128)".
std::string too_deep_text(std::size_t offset, std::size_t limit = max_json_depth);

// One JSON document within the depth limit. The error is the parser's reason without the
// library's "[json.exception...]" tag, or `too_deep_text`.
std::expected<nlohmann::json, std::string> parse_json(std::string_view text);
std::expected<nlohmann::ordered_json, std::string> parse_ordered_json(std::string_view text);

// Keys given more than once within one object, by the member of the top-level object they were
// found under: the first repeated key in that member's value, or the member's own key when it
// is the one repeated. The parsed value keeps only the last of each, so this is all that tells.
using RepeatedKeys = std::map<std::string, std::string, std::less<>>;

// `parse_ordered_json` that also fills `repeated`. One pass, a hash set per open object.
std::expected<nlohmann::ordered_json, std::string> parse_ordered_json(std::string_view text,
                                                                      RepeatedKeys& repeated);

// Whether a value already built nests deeper than `limit`; counted without recursion.
bool exceeds_depth(const nlohmann::json& value, std::size_t limit = max_json_depth);
bool exceeds_depth(const nlohmann::ordered_json& value, std::size_t limit = max_json_depth);

}  // namespace nebrix::input
