#pragma once
// Text helpers of the role renderer. For now only the JSON layout that the IAM browser shares.
#include <expected>
#include <string>
#include <string_view>

namespace nebrix::iam_role_service {

// `text` laid out with two blanks per level, one member or element per line and ": " after each
// key. Nothing is reordered or rewritten: member order, duplicate members, number spellings and
// string escapes stay as written; an empty object or array stays "{}" or "[]". Fails with
// "Invalid JSON: <problem> at line L column C" unless `text` is exactly one JSON value with only
// white space around it. Pure; any thread.
std::expected<std::string, std::string> pretty_json(std::string_view text);

}  // namespace nebrix::iam_role_service
