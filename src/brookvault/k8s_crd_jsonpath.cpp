// The printer-column JSONPath subset and cell rendering of k8s_crd_service.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

#include <nlohmann/json.hpp>

#include "brookvault/k8s_crd_service.hpp"
#include "platform/kube/client.hpp"

namespace nebrix::k8s_crd_service {
namespace {

bool space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && space(s.front())) {
    s.remove_prefix(1);
  }
  while (!s.empty() && space(s.back())) {
    s.remove_suffix(1);
  }
  return s;
}

// The whole UTF-8 character at `i`, for messages that name it.
std::string char_at(std::string_view s, std::size_t i) {
  auto lead = static_cast<unsigned char>(s[i]);
  std::size_t len = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
  return std::string(s.substr(i, len));
}

Segment field_segment(std::string name) {
  Segment s;
  s.name = std::move(name);
  return s;
}

Segment wildcard_segment() {
  Segment s;
  s.kind = Segment::Kind::wildcard;
  return s;
}

std::optional<std::size_t> closing_bracket(std::string_view s, std::size_t from) {
  char quote = 0;
  int depth = 0;
  for (std::size_t i = from; i < s.size(); ++i) {
    char c = s[i];
    if (quote != 0) {
      if (c == '\\') {
        ++i;
      } else if (c == quote) {
        quote = 0;
      }
      continue;
    }
    if (c == '\'' || c == '"') {
      quote = c;
    } else if (c == '(') {
      ++depth;
    } else if (c == ')') {
      --depth;
    } else if (c == ']' && depth < 1) {
      return i;
    }
  }
  return std::nullopt;
}

std::optional<double> parse_double(std::string_view s) {
  if (!s.empty() && s.front() == '+') {
    s.remove_prefix(1);
    if (!s.empty() && s.front() == '-') {
      return std::nullopt;
    }
  }
  if (s.empty()) {
    return std::nullopt;
  }
  double v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size()) {
    return std::nullopt;
  }
  return v;
}

std::expected<Segment, std::string> filter_segment(std::string_view expr) {
  Segment seg;
  seg.kind = Segment::Kind::filter;
  std::string_view left = expr;
  std::optional<std::string_view> right;
  if (auto eq = expr.find("=="); eq != std::string_view::npos) {
    left = expr.substr(0, eq);
    right = expr.substr(eq + 2);
  } else if (auto ne = expr.find("!="); ne != std::string_view::npos) {
    left = expr.substr(0, ne);
    right = expr.substr(ne + 2);
    seg.negated = true;
  }
  left = trim(left);
  if (left.empty() || left.front() != '@') {
    return std::unexpected("filter must start with @: " + std::string(expr));
  }
  auto sub = parse_json_path(left.substr(1));
  if (!sub) {
    return std::unexpected(sub.error());
  }
  for (auto& s : *sub) {
    if (s.kind != Segment::Kind::field) {
      return std::unexpected("unsupported filter path: " + std::string(left));
    }
    seg.path.push_back(std::move(s.name));
  }
  if (right) {
    auto r = trim(*right);
    if (auto text = unquote(r)) {
      seg.literal = FilterLiteral{*text};
    } else if (r == "true" || r == "false") {
      seg.literal = FilterLiteral{r == "true"};
    } else if (auto n = parse_double(r)) {
      seg.literal = FilterLiteral{*n};
    } else {
      return std::unexpected("unsupported filter literal: " + std::string(r));
    }
  }
  return seg;
}

std::expected<Segment, std::string> selector_segment(std::string_view sel) {
  Segment seg;
  if (sel == "*") {
    seg.kind = Segment::Kind::wildcard;
    return seg;
  }
  if (auto text = unquote(sel)) {
    seg.name = std::move(*text);
    return seg;
  }
  if (!sel.empty() && sel.front() == '?') {
    auto rest = trim(sel.substr(1));
    if (rest.size() < 2 || rest.front() != '(' || rest.back() != ')') {
      return std::unexpected("malformed filter [" + std::string(sel) + "]");
    }
    return filter_segment(trim(rest.substr(1, rest.size() - 2)));
  }
  if (sel.find(':') != std::string_view::npos) {
    return std::unexpected("slices are not supported");
  }
  if (auto i = parse_signed_decimal(sel)) {
    seg.kind = Segment::Kind::index;
    seg.index = *i;
    return seg;
  }
  return std::unexpected("unsupported selector [" + std::string(sel) + "]");
}

// Member values of an object in ascending byte order of their keys, or an array's elements.
std::vector<const Json*> children(const Json& v) {
  std::vector<const Json*> out;
  if (v.is_array()) {
    for (const auto& e : v) {
      out.push_back(&e);
    }
  } else if (v.is_object()) {
    std::vector<std::pair<std::string_view, const Json*>> members;
    for (auto it = v.begin(); it != v.end(); ++it) {
      members.emplace_back(it.key(), &it.value());
    }
    std::stable_sort(members.begin(), members.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    for (const auto& m : members) {
      out.push_back(m.second);
    }
  }
  return out;
}

bool passes(const Segment& f, const Json& candidate) {
  const Json* cur = &candidate;
  for (const auto& name : f.path) {
    if (!cur->is_object() || !cur->contains(name)) {
      cur = nullptr;
      break;
    }
    cur = &(*cur)[name];
  }
  if (!f.literal) {
    return cur != nullptr && !cur->is_null();
  }
  if (cur == nullptr) {
    return f.negated;
  }
  return literal_matches(*cur, *f.literal) != f.negated;
}

std::vector<const Json*> step(const Segment& seg, const std::vector<const Json*>& current) {
  std::vector<const Json*> next;
  for (const Json* v : current) {
    switch (seg.kind) {
      case Segment::Kind::field:
        if (v->is_object()) {
          if (auto it = v->find(seg.name); it != v->end()) {
            next.push_back(&*it);
          }
        }
        break;
      case Segment::Kind::index:
        if (v->is_array()) {
          auto size = static_cast<std::int64_t>(v->size());
          std::int64_t i = seg.index < 0 ? seg.index + size : seg.index;
          if (i >= 0 && i < size) {
            next.push_back(&(*v)[static_cast<std::size_t>(i)]);
          }
        }
        break;
      case Segment::Kind::wildcard:
        for (const Json* c : children(*v)) {
          next.push_back(c);
        }
        break;
      case Segment::Kind::filter:
        for (const Json* c : children(*v)) {
          if (passes(seg, *c)) {
            next.push_back(c);
          }
        }
        break;
    }
  }
  return next;
}

std::optional<std::int64_t> integer_value(const Json& v) {
  constexpr auto max = std::numeric_limits<std::int64_t>::max();
  constexpr auto min = std::numeric_limits<std::int64_t>::min();
  if (v.is_number_unsigned()) {
    auto u = v.get<std::uint64_t>();
    return u > static_cast<std::uint64_t>(max) ? max : static_cast<std::int64_t>(u);
  }
  if (v.is_number_integer()) {
    return v.get<std::int64_t>();
  }
  if (v.is_number_float()) {
    double d = v.get<double>();
    if (!std::isfinite(d) || std::trunc(d) != d) {
      return std::nullopt;
    }
    if (d >= 9.223372036854775807e18) {
      return max;
    }
    if (d <= -9.223372036854775808e18) {
      return min;
    }
    return static_cast<std::int64_t>(d);
  }
  return std::nullopt;
}

}  // namespace

PrinterColumn printer_column(const Json& entry) {
  PrinterColumn c;
  auto text = [&](const char* key) {
    auto it = entry.find(key);
    return it != entry.end() && it->is_string() ? std::optional(it->get<std::string>())
                                                : std::nullopt;
  };
  if (!entry.is_object()) {
    return c;
  }
  c.name = text("name").value_or("");
  c.column_type = text("type").value_or("");
  c.format = text("format");
  c.description = text("description");
  if (auto it = entry.find("priority"); it != entry.end() && it->is_number_integer()) {
    auto p = it->get<std::int64_t>();
    c.priority = static_cast<std::int32_t>(std::clamp<std::int64_t>(
        p, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()));
  }
  c.json_path = text("jsonPath").value_or("");
  return c;
}

bool is_creation_timestamp_column(const PrinterColumn& column) {
  auto p = trim(column.json_path);
  while (!p.empty() && p.front() == '{') {
    p.remove_prefix(1);
  }
  while (!p.empty() && p.back() == '}') {
    p.remove_suffix(1);
  }
  while (!p.empty() && p.front() == '$') {
    p.remove_prefix(1);
  }
  return p == ".metadata.creationTimestamp";
}

std::pair<std::string, std::size_t> read_ident(std::string_view text, std::size_t start) {
  std::string out;
  std::size_t i = start;
  while (i < text.size() && text[i] != '.' && text[i] != '[') {
    if (text[i] == '\\' && i + 1 < text.size()) {
      out += text[i + 1];
      i += 2;
      continue;
    }
    out += text[i];
    ++i;
  }
  return {out, i};
}

std::optional<std::string> unquote(std::string_view text) {
  auto t = trim(text);
  if (t.size() < 2 || (t.front() != '\'' && t.front() != '"') || t.back() != t.front()) {
    return std::nullopt;
  }
  char q = t.front();
  auto inner = t.substr(1, t.size() - 2);
  std::string out;
  for (std::size_t i = 0; i < inner.size(); ++i) {
    if (inner[i] == '\\' && i + 1 < inner.size() && inner[i + 1] == q) {
      out += q;
      ++i;
    } else {
      out += inner[i];
    }
  }
  return out;
}

std::expected<std::vector<Segment>, std::string> parse_json_path(std::string_view path) {
  auto s = trim(path);
  if (s.size() >= 2 && s.front() == '{' && s.back() == '}') {
    s = trim(s.substr(1, s.size() - 2));
  }
  if (!s.empty() && s.front() == '$') {
    s.remove_prefix(1);
  }
  std::vector<Segment> out;
  if (s.empty()) {
    return out;
  }
  std::size_t i = 0;
  if (s[0] != '.' && s[0] != '[') {
    auto [id, stop] = read_ident(s, 0);
    out.push_back(field_segment(std::move(id)));
    i = stop;
  }
  while (i < s.size()) {
    char c = s[i];
    if (c == '.') {
      if (i + 1 == s.size()) {
        break;
      }
      if (s[i + 1] == '*') {
        out.push_back(wildcard_segment());
        i += 2;
      } else if (s[i + 1] == '.') {
        return std::unexpected("recursive descent (..) is not supported");
      } else {
        auto [id, stop] = read_ident(s, i + 1);
        if (id.empty()) {
          return std::unexpected("empty field name in " + std::string(path));
        }
        out.push_back(field_segment(std::move(id)));
        i = stop;
      }
    } else if (c == '[') {
      auto close = closing_bracket(s, i + 1);
      if (!close) {
        return std::unexpected("unclosed '[' in " + std::string(path));
      }
      auto seg = selector_segment(trim(s.substr(i + 1, *close - i - 1)));
      if (!seg) {
        return std::unexpected(seg.error());
      }
      out.push_back(std::move(*seg));
      i = *close + 1;
    } else {
      return std::unexpected("unexpected '" + char_at(s, i) + "' in " + std::string(path));
    }
  }
  return out;
}

bool literal_matches(const Json& value, const FilterLiteral& literal) {
  if (value.is_string()) {
    const auto& s = value.get_ref<const std::string&>();
    if (const auto* t = std::get_if<std::string>(&literal.value)) {
      return s == *t;
    }
    if (const auto* n = std::get_if<double>(&literal.value)) {
      auto parsed = parse_double(s);
      return parsed && *parsed == *n;
    }
    return false;
  }
  if (value.is_number()) {
    if (const auto* t = std::get_if<std::string>(&literal.value)) {
      return value.dump() == *t;
    }
    if (const auto* n = std::get_if<double>(&literal.value)) {
      return value.get<double>() == *n;
    }
    return false;
  }
  if (value.is_boolean()) {
    const auto* b = std::get_if<bool>(&literal.value);
    return b != nullptr && *b == value.get<bool>();
  }
  return false;
}

std::string json_value_text(const Json& value) {
  if (value.is_null()) {
    return "";
  }
  if (value.is_string()) {
    return value.get<std::string>();
  }
  if (value.is_boolean()) {
    return value.get<bool>() ? "true" : "false";
  }
  try {
    if (value.is_structured()) {
      // nlohmann::json keeps object members in byte order of their keys.
      return nlohmann::json(value).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    }
    return value.dump();
  } catch (const nlohmann::json::exception&) {
    return "";
  }
}

std::optional<std::int64_t> parse_signed_decimal(std::string_view s) {
  if (!s.empty() && s.front() == '+') {
    s.remove_prefix(1);
  }
  std::string_view digits = s;
  if (!digits.empty() && digits.front() == '-') {
    digits.remove_prefix(1);
  }
  if (digits.empty() ||
      !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  std::int64_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size()) {
    return std::nullopt;
  }
  return v;
}

bool past_clock_range(std::string_view text) {
  // The clock's nanosecond time points end in 2262; a later valid time is simply in the future.
  if (text.size() < 4 ||
      !std::all_of(text.begin(), text.begin() + 4, [](char c) { return c >= '0' && c <= '9'; })) {
    return false;
  }
  return std::stoi(std::string(text.substr(0, 4))) >= 2262;
}

std::optional<double> seconds_ago(std::string_view text, std::int64_t now) {
  auto trimmed = trim(text);
  if (past_clock_range(trimmed)) {
    // Still required to be a well-formed time: check it with the year moved into range.
    std::string probe(trimmed);
    probe.replace(0, 4, "2000");
    return kube::parse_rfc3339(probe) ? std::optional(0.0) : std::nullopt;
  }
  auto t = kube::parse_rfc3339(trimmed);
  if (!t) {
    return std::nullopt;
  }
  auto secs = std::chrono::floor<std::chrono::seconds>(t->time_since_epoch()).count();
  return static_cast<double>(std::max<std::int64_t>(0, now - secs));
}

PrinterCell printer_cell(const PrinterColumn& column, const Json& object, std::int64_t now) {
  auto segments = parse_json_path(column.json_path);
  if (!segments) {
    return {};
  }
  std::vector<const Json*> values{&object};
  for (const auto& seg : *segments) {
    values = step(seg, values);
  }
  std::erase_if(values, [](const Json* v) { return v->is_null(); });
  if (values.empty()) {
    return {};
  }
  if (values.size() > 1) {
    std::string text;
    for (std::size_t i = 0; i < values.size(); ++i) {
      text += (i == 0 ? "" : " ") + json_value_text(*values[i]);
    }
    return {text, std::nullopt};
  }
  const Json& v = *values.front();
  const auto& type = column.column_type;
  if (type == "date") {
    if (!v.is_string()) {
      return {};
    }
    auto ago = seconds_ago(v.get<std::string>(), now);
    return ago ? PrinterCell{v.get<std::string>(), ago} : PrinterCell{};
  }
  if (type == "number") {
    return v.is_number() ? PrinterCell{v.dump(), v.get<double>()} : PrinterCell{};
  }
  if (type == "integer") {
    auto i = integer_value(v);
    return i ? PrinterCell{std::to_string(*i), static_cast<double>(*i)} : PrinterCell{};
  }
  if (type == "boolean") {
    return v.is_boolean() ? PrinterCell{v.get<bool>() ? "true" : "false", std::nullopt}
                          : PrinterCell{};
  }
  return {json_value_text(v), std::nullopt};
}

}  // namespace nebrix::k8s_crd_service
