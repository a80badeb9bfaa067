#pragma once
// The policy validator's JSON reader: one value, objects with their members in byte order of
// the keys (the last of duplicate keys wins), failures described with their line and column.
// It never recurses while reading and refuses 128 or more levels of nesting.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace nebrix::iam_policy_service {

struct PolicyMember;

struct PolicyValue {
  enum class Kind : std::uint8_t { null, boolean, number, string, array, object };
  Kind kind = Kind::null;
  bool boolean = false;
  std::string text;  // a string's content, or a number as the writer prints it
  std::vector<PolicyValue> items;
  std::vector<PolicyMember> members;  // ascending byte order, unique

  bool is_object() const { return kind == Kind::object; }
  bool is_array() const { return kind == Kind::array; }
  bool is_string() const { return kind == Kind::string; }
  // The member named exactly `key`, or null.
  const PolicyValue* find(std::string_view key) const;
};

struct PolicyMember {
  std::string first;  // the key
  PolicyValue second;
};

struct ReadError {
  std::string description;  // such as "EOF while parsing an object"
  std::size_t line = 0;
  std::size_t column = 0;
};

inline constexpr int max_policy_depth = 128;

std::expected<PolicyValue, ReadError> read_policy_json(std::string_view text);

// The value written back as compact JSON: no white space, members in key order, only '"', '\'
// and control characters escaped.
std::string compact_json(const PolicyValue& value);

}  // namespace nebrix::iam_policy_service
