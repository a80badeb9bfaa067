/*
 * Reads JSON text into a tree of PolicyValue and writes such a tree back without white space.
 * Reader walks the text once and builds containers on its own stack; the first error ends the read
 * with a description and a position. Each object is sorted by key and stripped of duplicates as it
 * closes, which the binary search in find relies on and which makes compact_json emit the keys of
 * a tree read here in byte order. Numbers are kept as normalised text, so writing them is a plain
 * copy.
 */
#include "brookvault/iam_policy_json.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>

#include "brookvault/iam_text.hpp"
#include "platform/encoding/utf8.hpp"

namespace nebrix::iam_policy_service {

namespace {

using Kind = PolicyValue::Kind;

// A float in its shortest round-trip form, spelled "1.0", "1e20", "1e-7".
std::string float_text(double d) {
  char buf[64];
  // Without a format argument to_chars picks the shorter of fixed and scientific notation, and its
  // exponent has a sign and at least two digits. The code below turns "1e+20" into "1e20" and
  // "1e-07" into "1e-7".
  auto res = std::to_chars(buf, buf + sizeof buf, d);
  std::string s(buf, res.ptr);
  std::size_t e = s.find('e');
  if (e != std::string::npos) {
    std::string mant = s.substr(0, e);
    std::string exp = s.substr(e + 1);
    bool neg = !exp.empty() && exp[0] == '-';
    if (!exp.empty() && (exp[0] == '+' || exp[0] == '-')) {
      exp.erase(0, 1);
    }
    while (exp.size() > 1 && exp[0] == '0') {
      exp.erase(0, 1);
    }
    return mant + "e" + (neg ? "-" : "") + exp;
  }
  // A whole value such as "1" becomes "1.0", so reading the output again takes the float path and
  // not the integer one. Text with an exponent has already returned above.
  if (s.find('.') == std::string::npos) {
    s += ".0";
  }
  return s;
}

void finish_object(PolicyValue& v) {
  auto& m = v.members;
  // The sort must be stable: equal keys then stay in reading order and the last of each run is the
  // newest. Members b:1, a:2, b:3 sort to a:2, b:1, b:3 and end as a:2, b:3.
  std::stable_sort(m.begin(), m.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  // Of equal keys the last one read wins.
  std::vector<PolicyMember> out;
  out.reserve(m.size());
  for (std::size_t i = 0; i < m.size(); ++i) {
    if (i + 1 < m.size() && m[i + 1].first == m[i].first) {
      continue;
    }
    out.push_back(std::move(m[i]));
  }
  m = std::move(out);
}

// Holds only a view of the text, which must outlive run(). pos_ is the index of the next unread
// byte and only moves forward, so a Reader serves for one run.
class Reader {
 public:
  explicit Reader(std::string_view text) : s_(text) {}

  // The outer loop reads one value or opens one container; the inner loop hands a finished value
  // to its parent and closes each container that ends there. For {"a":[1]} the object and the
  // array are pushed, 1 goes into the array, ']' makes the array the finished value, it is stored
  // under "a", and '}' leaves the object as the result once the stack is empty.
  std::expected<PolicyValue, ReadError> run() {
    struct Frame {
      PolicyValue value;
      std::string key;  // for objects: the key whose value is being read
    };
    std::vector<Frame> stack;
    PolicyValue done;
    bool have_done = false;
    // Reads values; containers push a frame, scalars are placed into the top frame.
    while (true) {
      // Expect a value.
      skip_ws();
      if (at_end()) {
        return fail("EOF while parsing a value", s_.size());
      }
      char c = s_[pos_];
      PolicyValue scalar;
      if (c == '{' || c == '[') {
        // A container is refused when it would bring the number of open ones up to
        // max_policy_depth, so at most one fewer can nest. Scalars don't count towards the depth.
        if (static_cast<int>(stack.size()) + 1 >= max_policy_depth) {
          return fail("recursion limit exceeded", pos_ + 1);
        }
        ++pos_;
        Frame f;
        f.value.kind = c == '{' ? Kind::object : Kind::array;
        stack.push_back(std::move(f));
        // Empty container or first key.
        skip_ws();
        if (c == '{') {
          if (at_end()) {
            return fail("EOF while parsing an object", s_.size());
          }
          if (s_[pos_] == '}') {
            ++pos_;
            // An empty object is finished at once and falls through to the placing loop like a
            // scalar. It needs no finish_object, having nothing to sort.
            scalar = std::move(stack.back().value);
            stack.pop_back();
          } else {
            auto k = read_key();
            if (!k) {
              return std::unexpected(k.error());
            }
            stack.back().key = std::move(*k);
            continue;
          }
        } else {
          if (at_end()) {
            return fail("EOF while parsing a list", s_.size());
          }
          if (s_[pos_] == ']') {
            ++pos_;
            scalar = std::move(stack.back().value);
            stack.pop_back();
          } else {
            // The first item is not consumed here; the next turn of the outer loop reads it. An
            // item that starts with ',' therefore fails there as "expected value".
            continue;
          }
        }
      } else {
        auto v = read_scalar();
        if (!v) {
          return std::unexpected(v.error());
        }
        scalar = std::move(*v);
      }
      // Place the finished value, closing containers as long as they end.
      while (true) {
        if (stack.empty()) {
          done = std::move(scalar);
          have_done = true;
          break;
        }
        // This reference stays valid through the loop body because nothing is pushed in the inner
        // loop. The value has to be moved out of it before pop_back destroys the frame.
        Frame& top = stack.back();
        bool is_obj = top.value.kind == Kind::object;
        if (is_obj) {
          top.value.members.push_back(PolicyMember{std::move(top.key), std::move(scalar)});
        } else {
          top.value.items.push_back(std::move(scalar));
        }
        skip_ws();
        if (at_end()) {
          return fail(is_obj ? "EOF while parsing an object" : "EOF while parsing a list",
                      s_.size());
        }
        char d = s_[pos_];
        if (d == ',') {
          ++pos_;
          skip_ws();
          if (at_end()) {
            return fail("EOF while parsing a value", s_.size());
          }
          // A closing bracket straight after a comma is caught here to give its own message.
          // Otherwise [1,] would be reported as "expected value" by the next read.
          if (s_[pos_] == (is_obj ? '}' : ']')) {
            return fail("trailing comma", pos_ + 1);
          }
          if (is_obj) {
            auto k = read_key();
            if (!k) {
              return std::unexpected(k.error());
            }
            top.key = std::move(*k);
          }
          break;  // read the next value
        }
        if (d == (is_obj ? '}' : ']')) {
          ++pos_;
          // The closed container becomes the finished value, and the next turn places it in its
          // own parent, so "]]}" is unwound without leaving this loop.
          scalar = std::move(top.value);
          if (is_obj) {
            finish_object(scalar);
          }
          stack.pop_back();
          continue;
        }
        return fail(is_obj ? "expected `,` or `}`" : "expected `,` or `]`", pos_ + 1);
      }
      // True only when a value finished with no container open; after a comma the flag is still
      // false and the outer loop reads the next value.
      if (have_done) {
        break;
      }
    }
    skip_ws();
    if (!at_end()) {
      return fail("trailing characters", pos_ + 1);
    }
    return done;
  }

 private:
  std::string_view s_;
  std::size_t pos_ = 0;

  bool at_end() const { return pos_ >= s_.size(); }
  void skip_ws() {
    while (pos_ < s_.size() &&
           (s_[pos_] == ' ' || s_[pos_] == '\t' || s_[pos_] == '\n' || s_[pos_] == '\r')) {
      ++pos_;
    }
  }

  // `consumed` is how many bytes were read when reading stopped.
  std::unexpected<ReadError> fail(std::string description, std::size_t consumed) const {
    consumed = std::min(consumed, s_.size());
    std::size_t line = 1;
    std::size_t line_start = 0;
    for (std::size_t i = 0; i < consumed; ++i) {
      if (s_[i] == '\n') {
        ++line;
        line_start = i + 1;
      }
    }
    return std::unexpected(ReadError{std::move(description), line, consumed - line_start});
  }

  // After '{' or ',' inside an object, white space skipped: a key and its ':'.
  std::expected<std::string, ReadError> read_key() {
    skip_ws();
    if (at_end()) {
      return fail("EOF while parsing an object", s_.size());
    }
    if (s_[pos_] != '"') {
      return fail("key must be a string", pos_ + 1);
    }
    auto k = read_string();
    if (!k) {
      return std::unexpected(k.error());
    }
    skip_ws();
    if (at_end()) {
      return fail("EOF while parsing an object", s_.size());
    }
    if (s_[pos_] != ':') {
      return fail("expected `:`", pos_ + 1);
    }
    // Stops just past the colon; the outer loop of run() skips the white space before the value.
    ++pos_;
    return k;
  }

  std::expected<PolicyValue, ReadError> read_scalar() {
    // Needs at least one unread byte, which run() has checked.
    char c = s_[pos_];
    PolicyValue v;
    if (c == '"') {
      auto str = read_string();
      if (!str) {
        return std::unexpected(str.error());
      }
      v.kind = Kind::string;
      v.text = std::move(*str);
      return v;
    }
    // Compares byte by byte so that the error points at the first wrong one: "trux" fails at its
    // fourth byte, while "tru" at the end of the text is an EOF error. What follows the word is
    // left to the caller, so "truex" fails there.
    auto word = [&](std::string_view w) -> std::expected<void, ReadError> {
      for (std::size_t i = 0; i < w.size(); ++i) {
        if (pos_ + i >= s_.size()) {
          return fail("EOF while parsing a value", s_.size());
        }
        if (s_[pos_ + i] != w[i]) {
          return fail("expected ident", pos_ + i + 1);
        }
      }
      pos_ += w.size();
      return {};
    };
    if (c == 't' || c == 'f' || c == 'n') {
      std::string_view w = c == 't' ? "true" : c == 'f' ? "false" : "null";
      auto ok = word(w);
      if (!ok) {
        return std::unexpected(ok.error());
      }
      v.kind = c == 'n' ? Kind::null : Kind::boolean;
      v.boolean = c == 't';
      return v;
    }
    if (c == '-' || (c >= '0' && c <= '9')) {
      return read_number();
    }
    return fail("expected value", pos_ + 1);
  }

  // Checks the JSON number grammar by hand first and converts afterwards, because strtod alone
  // would accept forms such as "1." that JSON forbids.
  std::expected<PolicyValue, ReadError> read_number() {
    std::size_t start = pos_;
    auto digit = [&](std::size_t i) { return i < s_.size() && s_[i] >= '0' && s_[i] <= '9'; };
    bool neg = s_[pos_] == '-';
    if (neg) {
      ++pos_;
      if (at_end()) {
        return fail("EOF while parsing a value", s_.size());
      }
      if (!digit(pos_)) {
        return fail("invalid number", pos_ + 1);
      }
    }
    // A leading zero must stand alone in the integer part, so "0.5" passes and "01" is refused.
    // The checks above guarantee a byte to read here, even after '-'.
    if (s_[pos_] == '0') {
      ++pos_;
      if (digit(pos_)) {
        return fail("invalid number", pos_ + 1);
      }
    } else {
      while (digit(pos_)) {
        ++pos_;
      }
    }
    bool is_float = false;
    if (pos_ < s_.size() && s_[pos_] == '.') {
      is_float = true;
      ++pos_;
      if (at_end()) {
        return fail("EOF while parsing a value", s_.size());
      }
      if (!digit(pos_)) {
        return fail("invalid number", pos_ + 1);
      }
      while (digit(pos_)) {
        ++pos_;
      }
    }
    if (pos_ < s_.size() && (s_[pos_] == 'e' || s_[pos_] == 'E')) {
      is_float = true;
      ++pos_;
      if (pos_ < s_.size() && (s_[pos_] == '+' || s_[pos_] == '-')) {
        ++pos_;
      }
      if (at_end()) {
        return fail("EOF while parsing a value", s_.size());
      }
      if (!digit(pos_)) {
        return fail("invalid number", pos_ + 1);
      }
      while (digit(pos_)) {
        ++pos_;
      }
    }
    std::string_view t = s_.substr(start, pos_ - start);
    PolicyValue v;
    v.kind = Kind::number;
    // Integers stay exact when they fit: negative ones in int64, the others in uint64.
    // 18446744073709551615 keeps all its digits, whereas one more overflows from_chars and falls
    // through to the double below.
    if (!is_float) {
      if (neg) {
        std::int64_t i = 0;
        auto r = std::from_chars(t.data(), t.data() + t.size(), i);
        if (r.ec == std::errc{}) {
          v.text = std::to_string(i);
          return v;
        }
      } else {
        std::uint64_t u = 0;
        auto r = std::from_chars(t.data(), t.data() + t.size(), u);
        if (r.ec == std::errc{}) {
          v.text = std::to_string(u);
          return v;
        }
      }
    }
    // strtod needs a terminating null, which a view into the text doesn't have, hence the copy.
    std::string owned(t);
    double d = std::strtod(owned.c_str(), nullptr);
    // Overflow gives infinity, so "1e400" is refused; a number too small for a double is still
    // finite and passes.
    if (!std::isfinite(d)) {
      return fail("number out of range", pos_);
    }
    v.text = float_text(d);
    return v;
  }

  static int hex(char c) {
    if (c >= '0' && c <= '9') {
      return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
      return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
      return c - 'A' + 10;
    }
    return -1;
  }

  // At "\u": reads four hex digits after it.
  std::expected<unsigned, ReadError> read_hex4() {
    // Four digits give at most 0xFFFF, so the sum can't overflow. On success pos_ is just past the
    // fourth digit.
    unsigned n = 0;
    for (int i = 0; i < 4; ++i) {
      if (at_end()) {
        return fail("EOF while parsing a string", s_.size());
      }
      int h = hex(s_[pos_]);
      if (h < 0) {
        return fail("invalid escape", pos_ + 1);
      }
      n = n * 16 + static_cast<unsigned>(h);
      ++pos_;
    }
    return n;
  }

  // At the opening quote.
  std::expected<std::string, ReadError> read_string() {
    ++pos_;
    std::string out;
    while (true) {
      if (at_end()) {
        return fail("EOF while parsing a string", s_.size());
      }
      auto c = static_cast<unsigned char>(s_[pos_]);
      if (c == '"') {
        ++pos_;
        return out;
      }
      if (c < 0x20) {
        return fail("control character (\\u0000-\\u001F) found while parsing a string", pos_ + 1);
      }
      if (c >= 0x80) {
        // The lead byte gives the length of the UTF-8 sequence. Continuation bytes, and 0xC0 and
        // 0xC1, which could only start overlong forms, give 0 and are refused. The length is
        // compared with the end of the text before the loop below looks at the following bytes.
        std::size_t n = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 ? 2 : 0;
        bool ok = n != 0 && c < 0xF5 && pos_ + n <= s_.size();
        for (std::size_t k = 1; ok && k < n; ++k) {
          ok = (static_cast<unsigned char>(s_[pos_ + k]) & 0xC0) == 0x80;
        }
        // Lead and continuation bytes can look right and still encode something forbidden. After
        // E0 a second byte below A0 is overlong, and after ED one from A0 up is a surrogate. After
        // F0 one below 90 is overlong, and after F4 one from 90 up lies beyond U+10FFFF.
        if (ok && n == 3) {
          auto c1 = static_cast<unsigned char>(s_[pos_ + 1]);
          ok = !(c == 0xE0 && c1 < 0xA0) && !(c == 0xED && c1 >= 0xA0);
        } else if (ok && n == 4) {
          auto c1 = static_cast<unsigned char>(s_[pos_ + 1]);
          ok = !(c == 0xF0 && c1 < 0x90) && !(c == 0xF4 && c1 >= 0x90);
        }
        if (!ok) {
          return fail("invalid unicode code point", pos_ + 1);
        }
        out.append(s_.substr(pos_, n));
        pos_ += n;
        continue;
      }
      if (c != '\\') {
        out += static_cast<char>(c);
        ++pos_;
        continue;
      }
      ++pos_;
      if (at_end()) {
        return fail("EOF while parsing a string", s_.size());
      }
      // The escape letter is consumed here, so the default case reports pos_ and not pos_ + 1.
      char e = s_[pos_++];
      switch (e) {
        case '"':
        case '\\':
        case '/':
          out += e;
          break;
        case 'b':
          out += '\b';
          break;
        case 'f':
          out += '\f';
          break;
        case 'n':
          out += '\n';
          break;
        case 'r':
          out += '\r';
          break;
        case 't':
          out += '\t';
          break;
        case 'u': {
          auto n = read_hex4();
          if (!n) {
            return std::unexpected(n.error());
          }
          unsigned cp = *n;
          // Surrogates are accepted only as a high and low pair, so append_utf8 never receives one
          // by itself.
          if (cp >= 0xDC00 && cp <= 0xDFFF) {
            return fail("lone leading surrogate in hex escape", pos_);
          }
          if (cp >= 0xD800 && cp <= 0xDBFF) {
            if (pos_ + 1 >= s_.size() || s_[pos_] != '\\' || s_[pos_ + 1] != 'u') {
              if (pos_ >= s_.size()) {
                return fail("EOF while parsing a string", s_.size());
              }
              return fail("unexpected end of hex escape", pos_ + 1);
            }
            pos_ += 2;
            auto low = read_hex4();
            if (!low) {
              return std::unexpected(low.error());
            }
            if (*low < 0xDC00 || *low > 0xDFFF) {
              return fail("lone leading surrogate in hex escape", pos_);
            }
            cp = 0x10000 + ((cp - 0xD800) << 10) + (*low - 0xDC00);
          }
          encoding::append_utf8(out, static_cast<char32_t>(cp));
          break;
        }
        default:
          return fail("invalid escape", pos_);
      }
    }
  }
};

void write_string(std::string& out, const std::string& s) { out += iam_text::json_quote(s); }

}  // namespace

// Correct only while members are sorted by key, as the reader leaves them. The result points into
// members, so changing that vector can invalidate it; a missing key gives nullptr.
const PolicyValue* PolicyValue::find(std::string_view key) const {
  auto it = std::lower_bound(members.begin(), members.end(), key,
                             [](const auto& m, std::string_view k) { return m.first < k; });
  return it != members.end() && it->first == key ? &it->second : nullptr;
}

std::expected<PolicyValue, ReadError> read_policy_json(std::string_view text) {
  return Reader(text).run();
}

std::string compact_json(const PolicyValue& value) {
  // Iterative: an explicit stack of (container, next child index).
  std::string out;
  struct Step {
    const PolicyValue* v;
    std::size_t next;
  };
  std::vector<Step> stack;
  // A scalar is written whole, whereas a container only gets its opening bracket and a Step, and
  // the loop below writes its children and closing bracket. Steps point into the tree, so it must
  // not change meanwhile.
  auto open = [&](const PolicyValue& v) {
    switch (v.kind) {
      case Kind::null:
        out += "null";
        break;
      case Kind::boolean:
        out += v.boolean ? "true" : "false";
        break;
      case Kind::number:
        out += v.text;
        break;
      case Kind::string:
        write_string(out, v.text);
        break;
      case Kind::array:
        out += '[';
        stack.push_back({&v, 0});
        break;
      case Kind::object:
        out += '{';
        stack.push_back({&v, 0});
        break;
    }
  };
  open(value);
  while (!stack.empty()) {
    Step& top = stack.back();
    const PolicyValue& v = *top.v;
    bool obj = v.kind == Kind::object;
    std::size_t n = obj ? v.members.size() : v.items.size();
    if (top.next == n) {
      out += obj ? '}' : ']';
      stack.pop_back();
      continue;
    }
    // The index is advanced before open is called, because open may push and reallocate the stack,
    // after which top dangles. v stays usable since it refers to the tree and not to the stack.
    std::size_t i = top.next++;
    // The comma goes before each child but the first, so empty containers come out as [] and {}
    // and no comma trails.
    if (i > 0) {
      out += ',';
    }
    if (obj) {
      write_string(out, v.members[i].first);
      out += ':';
      open(v.members[i].second);
    } else {
      open(v.items[i]);
    }
  }
  return out;
}

}  // namespace nebrix::iam_policy_service
