#include "brookvault/jsonl_service.hpp"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <new>
#include <system_error>

#include <emmintrin.h>
#include <simdjson.h>
#include <unistd.h>

#include "brookvault/json_text.hpp"
#include "brookvault/jsonl_file.hpp"

namespace nebrix::jsonl_service {

namespace fs = std::filesystem;
namespace od = simdjson::ondemand;
using jsonl_index::LineIndex;

static_assert(line_padding >= simdjson::SIMDJSON_PADDING);

namespace {

// One parser per thread: filter workers and the async tasks each keep their own.
struct Parsing {
  od::parser parser;
  std::string buf;
};
Parsing& parsing() {
  thread_local Parsing p;
  return p;
}

// Gives back the buffers a huge line grew, when the parse that used them ends: a worker thread
// would otherwise keep them for the rest of the run.
struct ParsingRelease {
  Parsing& p;
  explicit ParsingRelease(Parsing& parsing) : p(parsing) {}
  ParsingRelease(const ParsingRelease&) = delete;
  ParsingRelease& operator=(const ParsingRelease&) = delete;
  ~ParsingRelease() {
    if (p.buf.capacity() > (std::size_t{16} << 20) ||
        p.parser.capacity() > (std::size_t{16} << 20)) {
      p.buf = std::string();
      p.parser = od::parser();
    }
  }
};

// Whether the parser took the text. A parser that could not get its buffers throws: taken for a
// line that is not JSON, the line would be dropped or miscounted without a word.
bool iterated(simdjson::simdjson_result<od::document>&& r, od::document& doc) {
  const auto err = std::move(r).get(doc);
  if (err == simdjson::MEMALLOC) {
    throw std::bad_alloc();
  }
  return err == simdjson::SUCCESS;
}

bool literal_ok(std::string_view raw) {
  switch (raw.empty() ? '\0' : raw[0]) {
    case 't':
      return raw == "true";
    case 'f':
      return raw == "false";
    case 'n':
      return raw == "null";
    default:
      return true;
  }
}

// A key's text: the bytes between its quotes, found back from its value's first byte, with no
// copy into the parser's string buffer unless it holds an escape, decoded into `scratch` as
// strings are (the parser refuses a lone surrogate, which JSON allows).
bool key_text(od::field& f, std::string& scratch, std::string_view& key) {
  const char* from = reinterpret_cast<const char*>(f.key().raw());
  const char* to = f.value().raw_json_token().data();
  while (to > from && to[-1] != '"') {
    --to;
  }
  if (to == from) {
    return false;
  }
  key = std::string_view(from, static_cast<std::size_t>(to - 1 - from));
  if (key.find('\\') == std::string_view::npos) {
    return true;
  }
  if (!json_text::unescape(key, scratch)) {
    return false;
  }
  key = scratch;
  return true;
}

// A member's value as written (in the padded copy), read past; false on a fault.
bool value_raw(od::value& v, std::string_view& raw) {
  od::json_type t;
  if (v.type().get(t)) {
    return false;
  }
  if (t == od::json_type::object) {
    od::object o;
    return !v.get_object().get(o) && !o.raw_json().get(raw);
  }
  if (t == od::json_type::array) {
    od::array a;
    return !v.get_array().get(a) && !a.raw_json().get(raw);
  }
  raw = trim_blank(v.raw_json_token());
  return literal_ok(raw);
}

// The members of an On-Demand object, views mapped from the padded copy back into `text`.
bool collect(od::object& obj, std::string_view text, const char* base, Members& out) {
  auto map = [&](std::string_view raw) {
    return text.substr(static_cast<std::size_t>(raw.data() - base), raw.size());
  };
  for (auto item : obj) {
    od::field f;
    if (std::move(item).get(f)) {
      return false;
    }
    std::string scratch;
    std::string_view key;
    if (!key_text(f, scratch, key)) {
      return false;
    }
    std::string k(key);
    std::string_view raw;
    if (!value_raw(f.value(), raw)) {
      return false;
    }
    out.items.emplace_back(std::move(k), trim_blank(map(raw)));
  }
  return true;
}

}  // namespace

// ---- value model ------------------------------------------------------------------------------

std::string_view family_of(std::string_view raw) {
  std::string_view t = trim_blank(raw);
  if (t.empty()) {
    return "string";
  }
  char c = t[0];
  if (c == '-' || (c >= '0' && c <= '9')) {
    const bool fraction =
        std::any_of(t.begin(), t.end(), [](char d) { return d == '.' || d == 'e' || d == 'E'; });
    return fraction ? "float" : "integer";
  }
  if (c == '[' || c == '{') {
    return "nested";
  }
  if (c == 't' || c == 'f') {
    return "boolean";
  }
  if (c == 'n') {
    return "null";
  }
  return "string";
}

namespace {

// Whether the inside of a string is plain ASCII with nothing to decode: no quote, backslash,
// control byte or byte above 0x7F. Tested sixteen bytes a step, since an export asks it of every
// cell; such text is its own value, with no UTF-8 check needed.
bool plain_ascii(std::string_view inner) {
  const char* p = inner.data();
  const char* const e = p + inner.size();
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i slash = _mm_set1_epi8('\\');
  const __m128i space = _mm_set1_epi8(0x20);
  for (; e - p >= 16; p += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    // Bytes above 0x7F are below 0x20 as signed bytes.
    const __m128i hit = _mm_or_si128(
        _mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, slash)), _mm_cmplt_epi8(v, space));
    if (_mm_movemask_epi8(hit) != 0) {
      return false;
    }
  }
  for (; p < e; ++p) {
    const auto c = static_cast<unsigned char>(*p);
    if (c == '"' || c == '\\' || c < 0x20 || c >= 0x80) {
      return false;
    }
  }
  return true;
}

template <class Text>
std::optional<std::string_view> render_view_into(std::string_view raw, Text& scratch) {
  std::string_view t = trim_blank(raw);
  if (t.empty()) {
    return std::string_view();
  }
  if (t == "null") {
    return std::nullopt;
  }
  if (t[0] == '"') {
    // Nothing to decode: the text between the quotes, once it is known to be valid UTF-8.
    if (t.size() >= 2 && t.back() == '"') {
      std::string_view inner = t.substr(1, t.size() - 2);
      if (plain_ascii(inner)) {
        return inner;
      }
      if (simdjson::validate_utf8(inner.data(), inner.size())) {
        if (std::none_of(inner.begin(), inner.end(), [](char c) {
              return c == '"' || c == '\\' || static_cast<unsigned char>(c) < 0x20;
            })) {
          return inner;
        }
        // Escapes decoded here cost a fraction of a parse (exports decode one per cell).
        if (json_text::unescape(inner, scratch)) {
          return std::string_view(scratch);
        }
      }
    }
  }
  return t;
}

}  // namespace

std::optional<std::string_view> render_view(std::string_view raw, std::string& scratch) {
  return render_view_into(raw, scratch);
}

std::optional<std::string_view> render_view(std::string_view raw, mapped_memory::String& scratch) {
  return render_view_into(raw, scratch);
}

std::optional<std::string> render_value(std::string_view raw) {
  std::string scratch;
  auto shown = render_view(raw, scratch);
  return shown ? std::optional<std::string>(*shown) : std::nullopt;
}

std::optional<std::string_view> Members::find(std::string_view key) const {
  for (auto it = items.rbegin(); it != items.rend(); ++it) {
    if (it->first == key) {
      return it->second;
    }
  }
  return std::nullopt;
}

namespace {

std::optional<Members> parse_members(std::string_view text, bool padded) {
  std::string_view t = trim_blank(text);
  if (t.empty() || t[0] != '{' || !json_text::is_one_value(text)) {
    return std::nullopt;
  }
  auto& p = parsing();
  const ParsingRelease release{p};
  const char* base = text.data();
  std::size_t allocated = text.size() + simdjson::SIMDJSON_PADDING;
  if (!padded) {
    p.buf.assign(text);
    p.buf.append(simdjson::SIMDJSON_PADDING, '\0');
    base = p.buf.data();
    allocated = p.buf.size();
  }
  od::document doc;
  if (!iterated(p.parser.iterate(base, text.size(), allocated), doc)) {
    return std::nullopt;
  }
  od::object obj;
  if (doc.get_object().get(obj)) {
    return std::nullopt;
  }
  Members m;
  if (!collect(obj, text, base, m)) {
    return std::nullopt;
  }
  // Anything after the object's closing brace makes the line something else.
  const char* loc = nullptr;
  if (!doc.current_location().get(loc)) {
    return std::nullopt;
  }
  return m;
}

}  // namespace

std::optional<Members> parse_object(std::string_view text) { return parse_members(text, false); }

namespace {

// A node with more children than this finds them by hash.
constexpr std::size_t few_children = 8;

// The views point where `top`'s do.
std::optional<std::string_view> raw_view(const Members& top, const std::vector<std::string>& path) {
  if (path.empty()) {
    return std::nullopt;
  }
  auto cur = top.find(path[0]);
  for (std::size_t i = 1; cur && i < path.size(); ++i) {
    auto inner = parse_object(*cur);
    if (!inner) {
      return std::nullopt;
    }
    cur = inner->find(path[i]);
  }
  return cur;
}

}  // namespace

std::optional<std::string> raw_in(const Members& top, const std::vector<std::string>& path) {
  auto v = raw_view(top, path);
  return v ? std::optional<std::string>(*v) : std::nullopt;
}

std::optional<std::string> raw_at(std::string_view line, const std::vector<std::string>& path) {
  auto m = parse_object(line);
  if (!m) {
    return std::nullopt;
  }
  return raw_in(*m, path);
}

PathLookup::PathLookup(const std::vector<const std::vector<std::string>*>& paths) {
  nodes_.emplace_back();
  for (const auto* path : paths) {
    paths_.push_back(*path);
    if (path->empty()) {
      continue;  // never present, as in raw_in
    }
    const auto at = static_cast<std::uint32_t>(paths_.size() - 1);
    std::uint32_t node = 0;
    for (const auto& key : *path) {
      if (const std::uint32_t kid = child(node, key); kid != 0) {
        node = kid;
      } else {
        auto next = static_cast<std::uint32_t>(nodes_.size());
        auto& n = nodes_[node];
        n.children.emplace_back(key, next);
        if (!n.by_key.empty()) {
          n.by_key.emplace(key, static_cast<std::uint32_t>(n.children.size() - 1));
        } else if (n.children.size() > few_children) {
          for (std::size_t i = 0; i < n.children.size(); ++i) {
            n.by_key.emplace(n.children[i].first, static_cast<std::uint32_t>(i));
          }
        }
        nodes_.emplace_back();
        node = next;
      }
      nodes_[node].below.push_back(at);
    }
    nodes_[node].ends.push_back(at);
  }
}

std::uint32_t PathLookup::child(std::uint32_t node, std::string_view key) const {
  std::size_t next = 0;
  return child(node, key, next);
}

std::uint32_t PathLookup::child(std::uint32_t node, std::string_view key, std::size_t& next) const {
  const Node& n = nodes_[node];
  if (next < n.children.size() && n.children[next].first == key) {
    return n.children[next++].second;
  }
  std::size_t at = 0;
  if (!n.by_key.empty()) {
    auto hit = n.by_key.find(key);
    if (hit == n.by_key.end()) {
      return 0;
    }
    at = hit->second;
  } else {
    while (at < n.children.size() && n.children[at].first != key) {
      ++at;
    }
    if (at == n.children.size()) {
      return 0;
    }
  }
  next = at + 1;
  return n.children[at].second;
}

void PathLookup::clear(std::uint32_t node,
                       std::vector<std::optional<std::string_view>>& out) const {
  for (auto e : nodes_[node].below) {
    out[e].reset();
  }
}

// False on anything the walk cannot read as parse_object would; the caller then reads the line
// the slow way, which decides what the fault means for each path.
template <class Object, class Document>
bool PathLookup::walk(Object& obj, std::uint32_t node, Document& doc, std::string_view text,
                      const char* base, std::vector<std::optional<std::string_view>>& out,
                      Stopper& stopper) const {
  std::size_t next = 0;  // where the next key is looked for first (see child())
  for (auto item : obj) {
    od::field f;
    if (stopper.tick() || std::move(item).get(f)) {
      return false;
    }
    std::string scratch;
    std::string_view key;
    if (!key_text(f, scratch, key)) {
      return false;
    }
    const std::uint32_t kid = child(node, key, next);
    if (kid != 0) {
      clear(kid, out);  // a later duplicate wins, as in Members::find
    }
    od::json_type t;
    std::string_view raw;
    if (kid != 0 && !nodes_[kid].children.empty() && !f.value().type().get(t) &&
        t == od::json_type::object) {
      // Walked in place: the span, when a path stops here, runs from its brace to the token
      // after its last one.
      const char* open = f.value().raw_json_token().data();
      od::object o;
      if (f.value().get_object().get(o) || !walk(o, kid, doc, text, base, out, stopper)) {
        return false;
      }
      if (nodes_[kid].ends.empty()) {
        continue;
      }
      const char* after = nullptr;
      if (doc.current_location().get(after)) {
        return false;
      }
      raw = std::string_view(open, static_cast<std::size_t>(after - open));
    } else if (!value_raw(f.value(), raw)) {
      return false;
    }
    if (kid != 0) {
      const std::string_view mapped =
          trim_blank(text.substr(static_cast<std::size_t>(raw.data() - base), raw.size()));
      for (auto e : nodes_[kid].ends) {
        out[e] = mapped;
      }
    }
  }
  return true;
}

// A line read byte by byte by JSON's grammar, strictly, with the paths' values taken on the way:
// cheaper than the parser's structural pass and walk for the short lines of most files. It gives
// up (and the parser decides) on anything but plain valid JSON: a key with an escape, a nesting
// deeper than a few levels, a byte that is not UTF-8, any fault. On the lines it reads its values
// are the walk's.
class PathLookup::Strict {
 public:
  Strict(const PathLookup& lookup, std::string_view line,
         std::vector<std::optional<std::string_view>>& out, Stopper& stopper)
      : lookup_(lookup),
        p_(line.data()),
        e_(line.data() + line.size()),
        out_(out),
        stopper_(stopper) {}

  // The line is one object, nothing but blanks around it.
  bool read_object() {
    blanks();
    if (p_ >= e_ || *p_ != '{' || !object(0, 0)) {
      return false;
    }
    blanks();
    return p_ == e_;
  }

 private:
  static constexpr std::uint32_t none = static_cast<std::uint32_t>(-1);
  static constexpr int max_depth = 32;

  void blanks() {
    while (p_ < e_ && (*p_ == ' ' || *p_ == '\t' || *p_ == '\n' || *p_ == '\r')) {
      ++p_;
    }
  }
  static bool digit(char c) { return c >= '0' && c <= '9'; }
  void digits() {
    while (p_ < e_ && digit(*p_)) {
      ++p_;
    }
  }

  // At a quote; past the closing one. `escaped` tells whether a backslash was met.
  bool string(bool& escaped) {
    ++p_;
    const __m128i quote = _mm_set1_epi8('"');
    const __m128i slash = _mm_set1_epi8('\\');
    const __m128i space = _mm_set1_epi8(0x20);
    for (;;) {
      // Sixteen plain bytes at a time; a control byte or one above 0x7F (below 0x20 as signed)
      // stops the run too.
      while (e_ - p_ >= 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p_));
        const auto m = static_cast<unsigned>(_mm_movemask_epi8(
            _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, slash)),
                         _mm_cmplt_epi8(v, space))));
        if (m != 0) {
          p_ += __builtin_ctz(m);
          break;
        }
        p_ += 16;
      }
      if (p_ >= e_) {
        return false;
      }
      const auto c = static_cast<unsigned char>(*p_);
      if (c == '"') {
        ++p_;
        return true;
      }
      if (c >= 0x80) {
        if (!utf8_char()) {
          return false;
        }
        continue;
      }
      if (c < 0x20) {
        return false;
      }
      if (c != '\\') {
        ++p_;
        continue;
      }
      escaped = true;
      if (e_ - p_ < 2) {
        return false;
      }
      switch (p_[1]) {
        case '"':
        case '\\':
        case '/':
        case 'b':
        case 'f':
        case 'n':
        case 'r':
        case 't':
          p_ += 2;
          break;
        case 'u':
          if (e_ - p_ < 6 || !std::all_of(
                                 p_ + 2, p_ + 6,
                                 [](char h) {
                                   return digit(h) || (h >= 'a' && h <= 'f') ||
                                          (h >= 'A' && h <= 'F');
                                 })) {
            return false;
          }
          p_ += 6;
          break;
        default:
          return false;
      }
    }
  }

  // At a byte above 0x7F: past the one UTF-8 character it begins, false when it begins none.
  bool utf8_char() {
    const std::size_t n =
        json_io::utf8_sequence(std::string_view(p_, static_cast<std::size_t>(e_ - p_)));
    p_ += n;
    return n != 0;
  }

  bool number() {
    if (*p_ == '-') {
      ++p_;
    }
    if (p_ >= e_ || !digit(*p_)) {
      return false;
    }
    if (*p_ == '0') {
      ++p_;
    } else {
      digits();
    }
    if (p_ < e_ && *p_ == '.') {
      ++p_;
      if (p_ >= e_ || !digit(*p_)) {
        return false;
      }
      digits();
    }
    if (p_ < e_ && (*p_ == 'e' || *p_ == 'E')) {
      ++p_;
      if (p_ < e_ && (*p_ == '+' || *p_ == '-')) {
        ++p_;
      }
      if (p_ >= e_ || !digit(*p_)) {
        return false;
      }
      digits();
    }
    return true;
  }

  bool word(std::string_view w) {
    if (static_cast<std::size_t>(e_ - p_) < w.size() || std::memcmp(p_, w.data(), w.size()) != 0) {
      return false;
    }
    p_ += w.size();
    return true;
  }

  bool value(int depth) {
    if (p_ >= e_) {
      return false;
    }
    bool escaped = false;
    switch (*p_) {
      case '{':
        return object(none, depth + 1);
      case '[':
        return array(depth + 1);
      case '"':
        return string(escaped);
      case 't':
        return word("true");
      case 'f':
        return word("false");
      case 'n':
        return word("null");
      default:
        return number();
    }
  }

  bool array(int depth) {
    if (depth > max_depth) {
      return false;
    }
    ++p_;
    blanks();
    if (p_ < e_ && *p_ == ']') {
      ++p_;
      return true;
    }
    for (bool done = false; !done;) {
      if (!value(depth) || !separator(']', done)) {
        return false;
      }
    }
    return true;
  }

  // After a member or an element: past a comma (more follow) or past `close` (`done`).
  bool separator(char close, bool& done) {
    blanks();
    if (p_ >= e_) {
      return false;
    }
    if (*p_ == close) {
      ++p_;
      done = true;
      return true;
    }
    if (*p_ != ',') {
      return false;
    }
    ++p_;
    blanks();
    return true;
  }

  // At a brace; `node` is where the object sits among the paths (none: on no path).
  bool object(std::uint32_t node, int depth) {
    if (depth > max_depth) {
      return false;
    }
    ++p_;
    blanks();
    if (p_ < e_ && *p_ == '}') {
      ++p_;
      return true;
    }
    std::size_t next = 0;  // where the next key is looked for first (see child())
    for (;;) {
      if (stopper_.tick() || p_ >= e_ || *p_ != '"') {
        return false;
      }
      const char* key_from = p_ + 1;
      bool escaped = false;
      if (!string(escaped) || escaped) {
        return false;
      }
      const std::string_view key(key_from, static_cast<std::size_t>(p_ - 1 - key_from));
      blanks();
      if (p_ >= e_ || *p_ != ':') {
        return false;
      }
      ++p_;
      blanks();
      std::uint32_t kid = none;
      if (node != none) {
        if (const std::uint32_t hit = lookup_.child(node, key, next); hit != 0) {
          kid = hit;
          lookup_.clear(kid, out_);  // a later duplicate wins
        }
      }
      const char* from = p_;
      if (kid != none && !lookup_.nodes_[kid].children.empty() && p_ < e_ && *p_ == '{') {
        if (!object(kid, depth + 1)) {
          return false;
        }
      } else if (!value(depth)) {
        return false;
      }
      if (kid != none) {
        const std::string_view raw(from, static_cast<std::size_t>(p_ - from));
        for (auto at : lookup_.nodes_[kid].ends) {
          out_[at] = raw;
        }
      }
      bool done = false;
      if (!separator('}', done)) {
        return false;
      }
      if (done) {
        return true;
      }
    }
  }

  const PathLookup& lookup_;
  const char* p_;
  const char* e_;
  std::vector<std::optional<std::string_view>>& out_;
  Stopper& stopper_;
};

bool PathLookup::read(std::string_view line,
                      std::vector<std::optional<std::string_view>>& out) const {
  Stopper none;
  return read_from(line, false, out, none);
}

bool PathLookup::read_in_place(std::string_view line,
                               std::vector<std::optional<std::string_view>>& out) const {
  Stopper none;
  return read_from(line, true, out, none);
}

bool PathLookup::read_in_place(std::string_view line,
                               std::vector<std::optional<std::string_view>>& out, const Stop& stop,
                               bool& stopped) const {
  Stopper stopper{.stop = &stop};
  const bool read = read_from(line, true, out, stopper);
  stopped = stopper.stopped;
  return read;
}

bool PathLookup::read_from(std::string_view line, bool padded,
                           std::vector<std::optional<std::string_view>>& out,
                           Stopper& stopper) const {
  out.assign(paths_.size(), std::nullopt);
  std::string_view t = trim_blank(line);
  if (t.empty() || t[0] != '{') {
    return false;
  }
  {
    Strict strict(*this, line, out, stopper);
    if (strict.read_object()) {
      return true;
    }
    out.assign(paths_.size(), std::nullopt);
    if (stopper.stopped) {
      return false;
    }
  }
  // The strict read gives up on some lines that are JSON (an escaped key, deep nesting) and the
  // parser below skips what no path needs unchecked: whether the line is JSON is decided here, as
  // for every other reader of lines.
  if (!json_text::is_one_value(line)) {
    return false;
  }
  {
    auto& p = parsing();
    const ParsingRelease release{p};
    const char* base = line.data();
    if (!padded) {
      p.buf.assign(line);
      p.buf.append(simdjson::SIMDJSON_PADDING, '\0');
      base = p.buf.data();
    }
    od::document doc;
    if (!iterated(p.parser.iterate(base, line.size(), line.size() + simdjson::SIMDJSON_PADDING),
                  doc)) {
      return false;
    }
    od::object obj;
    if (doc.get_object().get(obj)) {
      return false;
    }
    if (walk(obj, 0, doc, line, base, out, stopper)) {
      // Anything after the object's closing brace makes the line something else.
      const char* loc = nullptr;
      if (!doc.current_location().get(loc)) {
        out.assign(paths_.size(), std::nullopt);
        return false;
      }
      return true;
    }
    if (stopper.stopped) {
      out.assign(paths_.size(), std::nullopt);
      return false;
    }
  }
  auto m = parse_object(line);
  out.assign(paths_.size(), std::nullopt);
  if (!m) {
    return false;
  }
  walk_members(*m, 0, out);
  return true;
}

void PathLookup::walk_members(const Members& m, std::uint32_t node,
                              std::vector<std::optional<std::string_view>>& out) const {
  std::size_t next = 0;  // where the next key is looked for first (see child())
  for (const auto& [key, raw] : m.items) {
    const std::uint32_t kid = child(node, key, next);
    if (kid == 0) {
      continue;
    }
    clear(kid, out);  // a later duplicate wins, as in Members::find
    if (!nodes_[kid].children.empty()) {
      if (auto inner = parse_object(raw)) {
        walk_members(*inner, kid, out);
      }
    }
    for (auto e : nodes_[kid].ends) {
      out[e] = raw;
    }
  }
}

// ---- columns ----------------------------------------------------------------------------------

void walk(std::string_view object_text, std::vector<std::string>& stack, std::uint64_t level,
          std::uint64_t depth, StatMap& stats, std::uint64_t& counter, WalkOrder& order) {
  // The members' views point into `object_text`, not into the parser's buffer, so they stay
  // valid while the recursion reuses the parser. A nested object lies inside the line, which is
  // padded, so it is parsed where it lies too: a long line is never copied.
  auto m = parse_members(object_text, true);
  if (!m) {
    return;
  }
  std::string name;
  for (const auto& [key, raw] : m->items) {
    stack.push_back(key);
    std::string_view v = trim_blank(raw);
    if (!v.empty() && level + 1 < depth && v[0] == '{') {
      walk(v, stack, level + 1, depth, stats, counter, order);
    } else {
      // One buffer for every member's name, and a kind copied only when first seen: a wide line
      // allocates per new column, not per key.
      name.clear();
      for (std::size_t i = 0; i < stack.size(); ++i) {
        if (i > 0) {
          name += '.';
        }
        name += stack[i];
      }
      PathStat* stat = nullptr;
      auto& seen = order.seen;
      if (order.at < seen.size() && seen[order.at].first == name) {
        stat = seen[order.at].second;
      } else {
        auto it = stats.find(name);
        if (it == stats.end()) {
          it = stats.try_emplace(name).first;
          it->second.first_seen = counter++;
        }
        stat = &it->second;  // stays where it is as the map grows
        if (order.at < seen.size()) {
          seen[order.at] = {name, stat};
        } else {
          seen.emplace_back(name, stat);
        }
      }
      ++order.at;
      stat->present += 1;
      const std::string_view kind = family_of(v);
      if (std::find(stat->kinds.begin(), stat->kinds.end(), kind) == stat->kinds.end()) {
        stat->kinds.emplace_back(kind);
      }
    }
    stack.pop_back();
  }
}

namespace {

std::vector<std::string> split_dots(const std::string& name) {
  std::vector<std::string> out;
  std::size_t b = 0;
  while (true) {
    auto e = name.find('.', b);
    out.push_back(name.substr(b, e == std::string::npos ? std::string::npos : e - b));
    if (e == std::string::npos) {
      return out;
    }
    b = e + 1;
  }
}

}  // namespace

namespace {

// dataType and family from observedTypes, which it sorts.
void describe_types(JsonlColumn& c) {
  std::sort(c.observedTypes.begin(), c.observedTypes.end());
  c.dataType.clear();
  std::size_t non_null = 0;
  std::string only;
  for (const auto& k : c.observedTypes) {
    if (!c.dataType.empty()) {
      c.dataType += " | ";
    }
    c.dataType += k;
    if (k != "null") {
      ++non_null;
      only = k;
    }
  }
  c.family = non_null == 0 ? "null" : non_null == 1 ? only : "mixed";
}

}  // namespace

std::expected<Inferred, std::string> infer_columns(const fs::path& path, const LineIndex& index,
                                                   std::uint64_t depth, const EditOverlay& edits,
                                                   std::uint64_t first) {
  if (index.num_lines <= first) {
    return Inferred{};
  }
  const std::uint64_t n = index.num_lines - first;
  // The bytes from the checkpoint at or before `first`: the whole file when it is 0.
  auto at = std::upper_bound(
      index.blocks.begin(), index.blocks.end(), first,
      [](std::uint64_t line, const jsonl_index::Block& b) { return line < b.first_line; });
  const std::uint64_t begin = at == index.blocks.begin() ? 0 : std::prev(at)->byte_offset;
  const std::uint64_t s = index.file_size - std::min(begin, index.file_size);
  std::uint64_t budget = UINT64_MAX;
  if (n <= s) {
    const std::uint64_t avg = s / n;
    budget = std::max<std::uint64_t>(25165824 / std::max<std::uint64_t>(avg, 1), 24);
  }
  const std::uint64_t h = std::min({n, budget, std::uint64_t{200}});
  std::vector<std::uint64_t> lines;
  lines.reserve(1000);
  for (std::uint64_t i = 0; i < h; ++i) {
    lines.push_back(first + i);
  }
  if (n > h && budget > h) {
    const std::uint64_t r = std::min(n - h, budget - h);
    const std::uint64_t k = std::min<std::uint64_t>(r, 800);
    const std::uint64_t stride = std::max<std::uint64_t>((n - h) / k, 1);
    for (std::uint64_t j = 0, line = h; j < k && line < n; ++j, line += stride) {
      lines.push_back(first + line);
    }
  }
  std::sort(lines.begin(), lines.end());
  lines.erase(std::unique(lines.begin(), lines.end()), lines.end());
  StatMap stats;
  std::uint64_t counter = 0;
  std::uint64_t sampled = 0;
  std::vector<std::string> stack;
  WalkOrder walked;
  // Each line is walked as it is read: the sample of a file of long lines is never held whole.
  LineReader reader(LineSource{path, index, edits});
  auto read =
      each_line_view(reader, lines, [&](std::size_t, std::optional<std::string_view> text, bool) {
        if (!text || trim_blank(*text).empty()) {
          return;
        }
        ++sampled;
        walked.at = 0;
        walk(*text, stack, 0, depth, stats, counter, walked);
      });
  if (!read) {
    return std::unexpected(read.error());
  }
  std::vector<std::pair<const std::string*, const PathStat*>> order;
  order.reserve(stats.size());
  for (const auto& [name, st] : stats) {
    order.emplace_back(&name, &st);
  }
  std::sort(order.begin(), order.end(), [](const auto& a, const auto& b) {
    return a.second->first_seen < b.second->first_seen;
  });
  Inferred out;
  out.sampled = sampled;
  for (std::size_t i = 0; i < order.size(); ++i) {
    const auto& [name, st] = order[i];
    JsonlColumn c;
    c.index = i;
    c.name = *name;
    c.path = split_dots(*name);
    c.observedTypes = st->kinds;
    describe_types(c);
    c.present = st->present;
    c.sampled = sampled;
    out.columns.push_back(std::move(c));
  }
  return out;
}

std::vector<JsonlColumn> merge_columns(const std::vector<JsonlColumn>& current,
                                       std::uint64_t current_sampled, const Inferred& fresh) {
  const std::uint64_t sampled = current_sampled + fresh.sampled;
  std::vector<JsonlColumn> out;
  out.reserve(current.size() + fresh.columns.size());
  std::unordered_map<std::string, std::size_t> at;
  at.reserve(current.size() + fresh.columns.size());
  for (const auto& c : current) {
    at.try_emplace(c.name, out.size());
    out.push_back(c);
    out.back().sampled = sampled;
  }
  for (const auto& c : fresh.columns) {
    auto [it, added] = at.try_emplace(c.name, out.size());
    if (added) {
      JsonlColumn m = c;
      m.index = out.size();
      m.sampled = sampled;
      out.push_back(std::move(m));
      continue;
    }
    JsonlColumn& m = out[it->second];
    m.present += c.present;
    bool grew = false;
    for (const auto& k : c.observedTypes) {
      if (std::find(m.observedTypes.begin(), m.observedTypes.end(), k) == m.observedTypes.end()) {
        m.observedTypes.push_back(k);
        grew = true;
      }
    }
    if (grew) {
      describe_types(m);
    }
  }
  return out;
}

// ---- edits ------------------------------------------------------------------------------------

// ---- reads ------------------------------------------------------------------------------------

bool LinesRead::is_too_long(std::size_t i) const {
  return std::binary_search(too_long.begin(), too_long.end(), i);
}

std::string_view LineReader::padded_copy(std::string_view text) {
  copy_.assign(text);
  copy_.append(line_padding, '\0');
  return std::string_view(copy_).substr(0, text.size());
}

std::optional<std::string_view> LineReader::edited(std::uint64_t line) {
  if (src_.edits.replaced.empty()) {
    return std::nullopt;
  }
  auto it = src_.edits.replaced.find(line);
  if (it == src_.edits.replaced.end()) {
    return std::nullopt;
  }
  return padded_copy(it->second);
}

void LineReader::grow(std::size_t cap, std::size_t keep) {
  // Zeroed, so that what a parse reads past a line is never uninitialised; a long line's is
  // mapped on its own, so that its pages go back as soon as the reader moves past it.
  mapped_memory::Bytes fresh(cap + line_padding);
  if (keep > 0) {
    std::memcpy(fresh.get(), buf_.get(), keep);
  }
  buf_ = std::move(fresh);
  cap_ = cap;
}

namespace {

// What a block holds at most unless one line is longer: small enough to stay in the core's cache
// between the read, the UTF-8 check and the parses.
constexpr std::size_t block_bytes = std::size_t{256} << 10;

}  // namespace

std::expected<std::size_t, std::string> LineReader::line_length(std::uint64_t pos,
                                                                std::uint64_t end,
                                                                std::size_t have) const {
  constexpr std::size_t probe_bytes = std::size_t{64} << 10;
  auto probe = std::make_unique<char[]>(probe_bytes);
  std::size_t len = have;
  while (pos < end && len <= max_line_bytes) {
    const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(end - pos, probe_bytes));
    const ssize_t got = ::pread(fd_->get(), probe.get(), want, static_cast<off_t>(pos));
    if (got < 0) {
      if (errno == EINTR) {
        continue;
      }
      return std::unexpected("Read failed: " +
                             std::error_code(errno, std::generic_category()).message());
    }
    if (got == 0) {
      break;
    }
    const auto n = static_cast<std::size_t>(got);
    if (const void* nl = std::memchr(probe.get(), '\n', n)) {
      return len + static_cast<std::size_t>(static_cast<const char*>(nl) - probe.get());
    }
    len += n;
    pos += n;
  }
  return std::min(len, max_line_bytes + 1);
}

std::expected<LineReader::Reached, std::string> LineReader::run(std::uint64_t first,
                                                                std::uint64_t last,
                                                                const Visit& visit) {
  Reached out{0, first};
  const LineIndex& idx = src_.index;
  if (first > last || first >= idx.num_lines) {
    return out;
  }
  const auto [begin, end, number] =
      table_scan::span_of(idx.blocks, &jsonl_index::Block::first_line, idx.file_size, first, last);
  if (end <= begin) {
    return out;
  }
  if (!fd_) {
    auto opened = jsonl_file::open_read(src_.path);
    if (!opened) {
      return std::unexpected(opened.error());
    }
    fd_ = std::move(*opened);
  }
  if (!buf_) {
    grow(block_bytes, 0);
  }
  char* buf = buf_.get();
  std::uint64_t line = number;
  std::uint64_t pos = begin;
  std::size_t have = 0;   // bytes in the buffer
  std::size_t at = 0;     // where the current line starts
  std::size_t scan = 0;   // where the search for its line feed resumes
  bool skipping = false;  // dropping the rest of a line past max_line_bytes
  bool stop = false;
  // The line [at, e) ends: handed over when wanted. `valid` tells that its bytes are UTF-8.
  auto finish = [&](std::size_t e, bool valid) {
    const bool too_long = skipping || e - at > max_line_bytes;
    skipping = false;
    if (line >= first) {
      std::optional<std::string_view> text = edited(line);
      if (!text && !too_long) {
        std::size_t n = e - at;
        while (n > 0 && buf[at + n - 1] == '\r') {
          --n;
        }
        text = std::string_view(buf + at, n);
        if (!valid && !csv_service::is_valid_utf8(*text)) {
          text = padded_copy(csv_service::utf8_lossy(*text));
        }
      }
      stop = !visit(line, text);
      out.next = line + 1;
    }
    ++line;
    stop = stop || line > last;
  };
  line_budget::Grant grant;  // held while the buffer is grown for a long line
  while (!stop && pos < end) {
    if (at > 0) {
      std::memmove(buf, buf + at, have - at);
      have -= at;
      scan -= at;
      at = 0;
    }
    if (grant && have <= block_bytes) {
      // Past the long line: the buffer shrinks before its bytes are given back.
      grow(block_bytes, have);
      buf = buf_.get();
      grant.reset();
    }
    if (have == cap_) {
      // One line fills the buffer: measured first, then read whole into a buffer of its size
      // once the budget has room, or dropped past the bound.
      std::size_t len = max_line_bytes + 1;
      if (!skipping) {
        auto measured = line_length(pos, end, have);
        if (!measured) {
          return std::unexpected(measured.error());
        }
        len = *measured;
      }
      if (len > max_line_bytes) {
        skipping = true;
        have = 0;
        scan = 0;
      } else {
        grant.reset();  // never two grants at once: a line that grew under us is taken anew
        const std::uint64_t charge = line_budget::charge_of(len, parse_);
        if (gate_) {
          // Read ahead of the gate while the share for that has room: such a grant keeps no
          // one waiting, whatever its holder then waits for.
          grant = lines_->try_ahead(charge);
        }
        if (!grant) {
          if (gate_ && !gate_()) {
            stop = true;
            break;
          }
          grant = lines_->take(charge, stop_);
        }
        if (!grant) {
          stop = true;
          break;
        }
        grow(len + 1, have);
        buf = buf_.get();
      }
    }
    const std::size_t want =
        static_cast<std::size_t>(std::min<std::uint64_t>(cap_ - have, end - pos));
    const ssize_t got = ::pread(fd_->get(), buf + have, want, static_cast<off_t>(pos));
    if (got < 0) {
      if (errno == EINTR) {
        continue;
      }
      return std::unexpected("Read failed: " +
                             std::error_code(errno, std::generic_category()).message());
    }
    if (got == 0) {
      break;  // the file ends before its index does
    }
    if (tap_) {
      tap_(pos, buf + have, static_cast<std::size_t>(got));
    }
    pos += static_cast<std::uint64_t>(got);
    out.bytes_read += static_cast<std::uint64_t>(got);
    have += static_cast<std::size_t>(got);
    // The complete lines read so far are checked at once; a line feed never splits a character.
    const void* tail = ::memrchr(buf + scan, '\n', have - scan);
    const bool valid =
        tail != nullptr &&
        simdjson::validate_utf8(
            buf + at, static_cast<std::size_t>(static_cast<const char*>(tail) - (buf + at)));
    while (!stop) {
      const void* nl = std::memchr(buf + scan, '\n', have - scan);
      if (nl == nullptr) {
        scan = have;
        break;
      }
      const auto e = static_cast<std::size_t>(static_cast<const char*>(nl) - buf);
      finish(e, valid);
      at = scan = e + 1;
    }
  }
  if (!stop && (have > at || skipping)) {
    // The last line has no line feed.
    std::memset(buf + have, 0, line_padding);
    finish(have, simdjson::validate_utf8(buf + at, have - at));
  }
  if (cap_ > block_bytes) {
    buf_.reset();
    cap_ = 0;
  }
  if (copy_.capacity() > 4 * block_bytes) {
    copy_ = std::string();
  }
  return out;
}

std::expected<std::uint64_t, std::string> each_line_view(LineReader& reader,
                                                         const std::vector<std::uint64_t>& numbers,
                                                         const ViewVisitor& visit) {
  std::uint64_t bytes_read = 0;
  // Every position is handed over once, in order; one that the file does not reach is absent
  // unless an edit replaces it.
  std::size_t next = 0;
  auto absent_up_to = [&](std::size_t at) {
    for (; next < at; ++next) {
      auto edit = reader.edited(numbers[next]);
      visit(next, edit, false);
    }
  };
  auto read = table_scan::each_run(
      numbers, [&](std::size_t i, std::size_t j) -> std::expected<void, std::string> {
        const std::uint64_t u = numbers[i];
        auto r = reader.run(u, numbers[j],
                            [&](std::uint64_t line, std::optional<std::string_view> text) {
                              const std::size_t at = i + static_cast<std::size_t>(line - u);
                              absent_up_to(at);
                              next = at + 1;
                              visit(at, text, !text);
                              return true;
                            });
        if (!r) {
          return std::unexpected(r.error());
        }
        bytes_read += r->bytes_read;
        return {};
      });
  if (!read) {
    return std::unexpected(read.error());
  }
  absent_up_to(numbers.size());
  return bytes_read;
}

std::expected<std::uint64_t, std::string> each_line(const LineSource& src,
                                                    const std::vector<std::uint64_t>& numbers,
                                                    const LineVisitor& visit) {
  LineReader reader(src);
  return each_line_view(reader, numbers,
                        [&](std::size_t at, std::optional<std::string_view> text, bool too_long) {
                          if (!text) {
                            visit(at, nullptr, too_long);
                            return;
                          }
                          std::string copy(*text);
                          visit(at, &copy, false);
                        });
}

std::expected<LinesRead, std::string> read_lines(const LineSource& src,
                                                 const std::vector<std::uint64_t>& numbers) {
  LinesRead out;
  out.lines.resize(numbers.size());
  auto read = each_line(src, numbers, [&](std::size_t at, std::string* text, bool too_long) {
    if (too_long) {
      out.too_long.push_back(at);
    } else if (text) {
      out.lines[at] = std::move(*text);
    }
  });
  if (!read) {
    return std::unexpected(read.error());
  }
  out.bytes_read = *read;
  return out;
}

std::expected<std::optional<std::string>, std::string> read_line_text(const LineSource& src,
                                                                      std::uint64_t line) {
  auto r = read_lines(src, {line});
  if (!r) {
    return std::unexpected(r.error());
  }
  if (r->is_too_long(0)) {
    return std::unexpected("Line " + std::to_string(line + 1) + " is longer than " +
                           std::to_string(max_line_bytes >> 20) +
                           " MiB and is not read into memory.");
  }
  return std::move(r->lines[0]);
}

namespace {

std::uint64_t row_count(const OpenFile& f) {
  return f.matches ? f.matches->cardinality() : f.index.num_lines;
}

// The bytes of the first `limit` characters (Unicode scalar values) of `s`, or none when it is
// no longer.
std::optional<std::size_t> cut_point(std::string_view s, std::size_t limit) {
  std::size_t chars = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) {
      if (chars == limit) {
        return i;
      }
      ++chars;
    }
  }
  return std::nullopt;
}

}  // namespace

LinesView lines_view(const OpenFile& file, std::vector<std::uint64_t> numbers,
                     const std::vector<std::uint64_t>& columns) {
  LinesView v;
  OpenFile& f = v.file;
  f.path = file.path;
  f.index.file_size = file.index.file_size;
  f.index.num_lines = file.index.num_lines;
  f.index.max_line_bytes = file.index.max_line_bytes;
  f.index.blocks =
      table_scan::checkpoints_for(file.index.blocks, &jsonl_index::Block::first_line, numbers);
  f.edits.replaced = table_scan::subset_of(file.edits.replaced, numbers);
  for (const std::uint64_t c : columns) {
    if (c < file.columns.size()) {
      f.columns.push_back(file.columns[c]);
    }
  }
  v.numbers = std::move(numbers);
  v.columns = columns;
  return v;
}

WindowView window_view(const OpenFile& file, std::uint64_t start, std::uint32_t limit,
                       const std::vector<std::uint64_t>& columns) {
  WindowView v;
  v.start = start;
  const std::uint64_t total = row_count(file);
  const std::uint64_t rows =
      std::min<std::uint64_t>(start < total ? total - start : 0, std::min(limit, max_window_rows));
  std::vector<std::uint64_t> lines;
  lines.reserve(rows);
  if (file.matches) {
    for (std::uint64_t p = start; p < start + rows; ++p) {
      std::uint64_t line = 0;
      if (file.matches->select(p, &line)) {
        lines.push_back(line);
      }
    }
  } else {
    for (std::uint64_t p = start; p < start + rows; ++p) {
      lines.push_back(p);
    }
  }
  if (file.matches) {
    v.row_indices = lines;
  }
  v.lines = lines_view(file, std::move(lines), columns);
  return v;
}

std::expected<RowWindow, std::string> read_window_of(const WindowView& view) {
  const auto t0 = std::chrono::steady_clock::now();
  const OpenFile& file = view.lines.file;
  RowWindow w;
  w.start = view.start;
  w.columnIndices = view.lines.columns;
  std::vector<const std::vector<std::string>*> paths;
  for (const auto& c : file.columns) {
    paths.push_back(&c.path);
    w.columns.emplace_back();
  }
  const PathLookup lookup(paths);
  std::vector<std::optional<std::string_view>> raws;
  std::string decoded;  // an escaped value's text, before it is cut
  // Each line is parsed where it lies and cut to its cells before the next one is read; a cell
  // copies only what it shows of its value.
  LineReader reader(source_of(file));
  auto read = each_line_view(
      reader, view.lines.numbers, [&](std::size_t i, std::optional<std::string_view> text, bool) {
        if (!text || !lookup.read_in_place(*text, raws)) {
          w.badRows.push_back(static_cast<std::uint32_t>(i));
          for (auto& c : w.columns) {
            c.values.emplace_back(std::nullopt);
          }
          return;
        }
        for (std::size_t k = 0; k < paths.size(); ++k) {
          auto shown = raws[k] ? render_view(*raws[k], decoded) : std::nullopt;
          if (!shown) {
            w.columns[k].values.emplace_back(std::nullopt);
            continue;
          }
          if (auto cut = cut_point(*shown, 200)) {
            w.columns[k].truncated.push_back(static_cast<std::uint32_t>(i));
            *shown = shown->substr(0, *cut);
          }
          w.columns[k].values.emplace_back(std::string(*shown));
        }
        if (decoded.capacity() > (std::size_t{1} << 20)) {
          std::string().swap(decoded);
        }
      });
  if (!read) {
    return std::unexpected(read.error());
  }
  w.len = static_cast<std::uint32_t>(view.lines.numbers.size());
  w.bytesRead = *read;
  w.bytesDownloaded = 0;
  w.rowIndices = view.row_indices;
  w.elapsedMs = static_cast<std::uint32_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0)
          .count());
  return w;
}

std::expected<RowWindow, std::string> read_window(const OpenFile& file, std::uint64_t start,
                                                  std::uint32_t limit,
                                                  const std::vector<std::uint64_t>& columns) {
  return read_window_of(window_view(file, start, limit, columns));
}

LineView line_view(const OpenFile& file, std::uint64_t line) {
  return {lines_view(file, {line}), 0};
}

LineView cell_view(const OpenFile& file, std::uint64_t line, std::uint64_t column) {
  return {lines_view(file, {line}, {column}), column};
}

std::expected<std::optional<std::string>, std::string> read_line_of(const LineView& view) {
  return read_line_text(source_of(view.lines.file), view.lines.numbers.front());
}

std::expected<std::optional<std::string>, std::string> read_cell_of(const LineView& view) {
  const OpenFile& file = view.lines.file;
  if (file.columns.empty()) {
    return std::unexpected("No column " + std::to_string(view.column));
  }
  auto text = read_line_of(view);
  if (!text) {
    return std::unexpected(text.error());
  }
  const std::optional<std::string>& line_text = *text;
  if (!line_text) {
    return std::optional<std::string>();
  }
  auto raw = raw_at(*line_text, file.columns.front().path);
  if (!raw) {
    return std::optional<std::string>();
  }
  return render_value(*raw);
}

std::expected<std::optional<std::string>, std::string> read_cell(const OpenFile& file,
                                                                 std::uint64_t line,
                                                                 std::uint64_t column) {
  return read_cell_of(cell_view(file, line, column));
}

// ---- file facts -------------------------------------------------------------------------------

FileInfo file_info(const std::string& id, const OpenFile& file, bool index_cached,
                   std::uint32_t elapsed_ms) {
  FileInfo fi;
  table_files::common_facts(fi, id, file, index_cached, elapsed_ms);
  fi.numLines = file.index.num_lines;
  fi.flattenDepth = file.flatten_depth;
  fi.sampledLines = file.sampled_lines;
  fi.suspectLines = file.index.suspect_lines;
  fi.suspectTotal = file.index.suspect_total;
  fi.avgLineBytes = fi.numLines == 0 ? 0 : fi.fileSize / fi.numLines;
  fi.maxLineBytes = file.index.max_line_bytes;
  fi.suggestedPageRows = csv_service::suggested_page_rows(fi.avgLineBytes);
  return fi;
}

}  // namespace nebrix::jsonl_service
