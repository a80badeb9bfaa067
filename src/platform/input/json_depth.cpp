#include "platform/input/json_depth.hpp"

#include <memory>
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

// Builds an ordered value from the parser's events in time linear in the text. The library's
// own builders find each key by a linear search of its object (and its callback builder rescans
// the parent after every nested value), so one object of n keys cost n² there. Here a member is
// appended, and a key is looked up in a hash set of the object's member indexes once the object
// has a few members. A key given twice keeps its first place and takes the last value, as the
// library's builders do. Strings are moved out of the lexer rather than copied.
class OrderedBuilder {
 public:
  using J = nlohmann::ordered_json;

  explicit OrderedBuilder(RepeatedKeys* repeated) : repeated_(repeated) {}

  bool null() { return put(J(nullptr)); }
  bool boolean(bool v) { return put(J(v)); }
  bool number_integer(J::number_integer_t v) { return put(J(v)); }
  bool number_unsigned(J::number_unsigned_t v) { return put(J(v)); }
  bool number_float(J::number_float_t v, const J::string_t& /*text*/) { return put(J(v)); }
  bool string(J::string_t& v) { return put(J(std::move(v))); }
  bool binary(J::binary_t& v) { return put(J::binary(v)); }

  bool start_object(std::size_t /*elements*/) {
    J* made = place(J(J::value_t::object));
    open_.push_back(Open{made, {}});
    return true;
  }
  bool key(J::string_t& k) {
    Open& top = open_.back();
    auto& members = members_of(*top.value);
    if (open_.size() == 1 && repeated_) {
      member_ = k;
    }
    members.emplace_back(std::move(k), J());
    const std::size_t added = members.size() - 1;
    std::optional<std::size_t> before = find_earlier(top, added);
    if (before) {
      if (repeated_) {
        repeated_->try_emplace(member_, members.back().first);
      }
      members.pop_back();
      slot_ = &members[*before].second;
    } else {
      slot_ = &members.back().second;
    }
    return true;
  }
  bool end_object() {
    open_.pop_back();
    return true;
  }
  bool start_array(std::size_t /*elements*/) {
    J* made = place(J(J::value_t::array));
    open_.push_back(Open{made, {}});
    return true;
  }
  bool end_array() {
    open_.pop_back();
    return true;
  }
  bool parse_error(std::size_t /*position*/, const std::string& /*last_token*/,
                   const nlohmann::detail::exception& e) {
    error_ = e.what();
    return false;
  }

  const std::string& error() const { return error_; }
  J take() { return std::move(root_); }

 private:
  using Members = std::vector<std::pair<const std::string, J>>;

  // Hashes and compares member indexes by their keys.
  struct KeyHash {
    const Members* members;
    std::size_t operator()(std::size_t i) const {
      return std::hash<std::string_view>{}((*members)[i].first);
    }
  };
  struct KeyEqual {
    const Members* members;
    bool operator()(std::size_t a, std::size_t b) const {
      return (*members)[a].first == (*members)[b].first;
    }
  };
  using KeyIndex = std::unordered_set<std::size_t, KeyHash, KeyEqual>;

  struct Open {
    J* value;
    std::unique_ptr<KeyIndex> keys;  // made once the object has `scan_limit` members
  };

  // Up to this many members a new key is compared with each earlier one.
  static constexpr std::size_t scan_limit = 16;

  // The ordered map is a vector of its members; appending to it skips its linear search.
  static Members& members_of(J& object) { return object.get_ref<J::object_t&>(); }

  // The index of an earlier member with the key of member `added`.
  static std::optional<std::size_t> find_earlier(Open& top, std::size_t added) {
    const Members& members = members_of(*top.value);
    if (!top.keys) {
      for (std::size_t i = 0; i < added; ++i) {
        if (members[i].first == members[added].first) {
          return i;
        }
      }
      if (members.size() < scan_limit) {
        return std::nullopt;
      }
      top.keys = std::make_unique<KeyIndex>(2 * scan_limit, KeyHash{&members}, KeyEqual{&members});
      for (std::size_t i = 0; i <= added; ++i) {
        top.keys->insert(i);
      }
      return std::nullopt;
    }
    auto [at, inserted] = top.keys->insert(added);
    if (inserted) {
      return std::nullopt;
    }
    return *at;
  }

  // Stores a value where the next one goes; returns it in place. A parent's members never move
  // while a child is open: only the innermost open value grows.
  J* place(J&& v) {
    if (open_.empty()) {
      root_ = std::move(v);
      return &root_;
    }
    J& parent = *open_.back().value;
    if (parent.is_array()) {
      auto& items = parent.get_ref<J::array_t&>();
      items.push_back(std::move(v));
      return &items.back();
    }
    *slot_ = std::move(v);
    return slot_;
  }
  bool put(J&& v) {
    place(std::move(v));
    return true;
  }

  RepeatedKeys* repeated_;
  J root_;
  std::vector<Open> open_;  // innermost last; the depth pre-scan bounds it
  J* slot_ = nullptr;       // the member the next value of the innermost object fills
  std::string member_;      // the top-level member being read
  std::string error_;
};

std::expected<nlohmann::ordered_json, std::string> parse_ordered(std::string_view text,
                                                                 RepeatedKeys* repeated) {
  if (auto at = depth_exceeded_at(text)) {
    return std::unexpected(too_deep_text(*at));
  }
  // Repetitions are noted apart and handed over only when the whole text parsed.
  RepeatedKeys found;
  OrderedBuilder builder(repeated ? &found : nullptr);
  bool ok = false;
  try {
    ok = nlohmann::ordered_json::sax_parse(text, &builder);
  } catch (const nlohmann::ordered_json::exception& e) {
    return std::unexpected(without_tag(e.what()));
  }
  if (!ok) {
    return std::unexpected(without_tag(builder.error()));
  }
  if (repeated) {
    repeated->merge(found);
  }
  return builder.take();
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
  return parse_ordered(text, nullptr);
}

std::expected<nlohmann::ordered_json, std::string> parse_ordered_json(std::string_view text,
                                                                      RepeatedKeys& repeated) {
  return parse_ordered(text, &repeated);
}

bool exceeds_depth(const nlohmann::json& value, std::size_t limit) {
  return deeper_than(value, limit);
}

bool exceeds_depth(const nlohmann::ordered_json& value, std::size_t limit) {
  return deeper_than(value, limit);
}

}  // namespace nebrix::input
