#pragma once
// JSON text read by its grammar alone, without a tree: the one answer to whether a text is JSON,
// and the decoding of string escapes. Every number the grammar allows is JSON, whatever its size
// (1e400, integers past 64 bits), and so is a lone surrogate escape ("\ud800"); decoded, a lone
// surrogate becomes U+FFFD, since UTF-8 cannot hold it. Pure functions, safe on any thread.
#include <cstddef>
#include <string>
#include <string_view>

#include "brookvault/mapped_memory.hpp"

namespace nebrix::json_text {

// The deepest nesting of arrays and objects a text may have (the parsers' own limit).
inline constexpr std::size_t max_depth = 1024;

// Exactly one JSON value with nothing but JSON's blanks (space, tab, line feed, carriage return)
// around it, its strings valid UTF-8 and its escapes well-formed.
bool is_one_value(std::string_view text);

// The inside of a JSON string (between its quotes; valid UTF-8) with its escapes decoded into
// `to`. False when it is not the inside of a valid string (a bare quote or control byte, a bad
// escape); `to` is then unspecified.
bool unescape(std::string_view inner, std::string& to);
// The same into text of its own mapping when long (a long value's decoded text).
bool unescape(std::string_view inner, mapped_memory::String& to);

// `text` with every \uXXXX escape decoded as unescape decodes it and every other byte (other
// escapes included) as written. False when `text` holds no such escape (`to` is then untouched,
// or unspecified when the text held a malformed one).
bool decode_u_escapes(std::string_view text, std::string& to);

}  // namespace nebrix::json_text
