#include "platform/input/json_depth.hpp"

#include <unordered_set>
#include <utility>
#include <vector>

namespace nebrix::input {
namespace {

std::string without_tag(std::string what) {
  if (auto pos = what.find("] "); what.starts_with("[json.exception") && pos != std::string::npos) {
    what = what.substr(pos + 2);
  }
  return what;
}

template <class J>
std::expected<J, std::string> parse_bounded(std::string_view text) {
  if (auto at = depth_exceeded_at(text)) {
    return std::unexpected(too_deep_text(*at));
  }
  try {
    return J::parse(text);
  } catch (const typename J::exception& e) {
    return std::unexpected(without_tag(e.what()));
  }
}

template <class J>
bool deeper_than(const J& value, std::size_t limit) {
  std::vector<std::pair<const J*, std::size_t>> todo{{&value, 1}};
  while (!todo.empty()) {
    auto [v, level] = todo.back();
    todo.pop_back();
    if (!v->is_structured()) {
      continue;
    }
    if (level > limit) {
      return true;
    }
    for (const auto& child : *v) {
      if (child.is_structured()) {
        todo.emplace_back(&child, level + 1);
      }
    }
  }
  return false;
}

}  // namespace

std::optional<std::size_t> depth_exceeded_at(std::string_view text, std::size_t limit) {
  std::size_t level = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (c == '\\') {
        ++i;  // the escaped byte cannot end the string
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    switch (c) {
      case '"':
        in_string = true;
        break;
      case '[':
      case '{':
        if (++level > limit) {
          return i;
        }
        break;
      case ']':
      case '}':
        if (level > 0) {
          --level;
        }
        break;
      default:
        break;
    }
  }
  return std::nullopt;
}

std::string too_deep_text(std::size_t offset, std::size_t limit) {
  return "nested more than " + std::to_string(limit) + " levels deep (at byte " +
         std::to_string(offset) + ")";
}

std::expected<nlohmann::json, std::string> parse_json(std::string_view text) {
  return parse_bounded<nlohmann::json>(text);
}

std::expected<nlohmann::ordered_json, std::string> parse_ordered_json(std::string_view text) {
  return parse_bounded<nlohmann::ordered_json>(text);
}

std::expected<nlohmann::ordered_json, std::string> parse_ordered_json(std::string_view text,
                                                                      RepeatedKeys& repeated) {
  using J = nlohmann::ordered_json;
  if (auto at = depth_exceeded_at(text)) {
    return std::unexpected(too_deep_text(*at));
  }
  // The keys seen so far in each open object, innermost last; the depth pre-scan bounds the
  // stack, the text bounds the sets.
  std::vector<std::unordered_set<std::string>> open;
  std::string member;
  auto note = [&](int depth, J::parse_event_t event, J& parsed) {
    switch (event) {
      case J::parse_event_t::object_start:
        open.emplace_back();
        break;
      case J::parse_event_t::object_end:
        if (!open.empty()) {
          open.pop_back();
        }
        break;
      case J::parse_event_t::key: {
        const auto& key = parsed.get_ref<const std::string&>();
        if (depth == 1) {
          member = key;
        }
        if (!open.empty() && !open.back().insert(key).second) {
          repeated.try_emplace(member, key);
        }
        break;
      }
      default:
        break;
    }
    return true;
  };
  try {
    return J::parse(text, note);
  } catch (const J::exception& e) {
    return std::unexpected(without_tag(e.what()));
  }
}

bool exceeds_depth(const nlohmann::json& value, std::size_t limit) {
  return deeper_than(value, limit);
}

bool exceeds_depth(const nlohmann::ordered_json& value, std::size_t limit) {
  return deeper_than(value, limit);
}

}  // namespace nebrix::input
