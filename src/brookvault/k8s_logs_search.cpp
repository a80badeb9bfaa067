#include "brookvault/k8s_logs_search.hpp"

#include <array>
#include <memory>
#include <optional>

#include <locale.h>
#include <re2/re2.h>
#include <wctype.h>

namespace nebrix::k8s_logs_service {
namespace {

struct LocaleDelete {
  void operator()(locale_t l) const noexcept { freelocale(l); }
};

// The UTF-8 character table, made once; null when the system has no C.UTF-8.
locale_t utf8_locale() {
  static const std::unique_ptr<std::remove_pointer_t<locale_t>, LocaleDelete> loc(
      newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr)));
  return loc.get();
}

constexpr std::array<char, 256> lower_table() {
  std::array<char, 256> t{};
  for (int i = 0; i < 256; ++i) {
    t[static_cast<std::size_t>(i)] = static_cast<char>((i >= 'A' && i <= 'Z') ? i - 'A' + 'a' : i);
  }
  return t;
}
constexpr auto lower = lower_table();

void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xc0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3f)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xe0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3f)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3f)));
  } else {
    out.push_back(static_cast<char>(0xf0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3f)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3f)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3f)));
  }
}

// Lower-cases `text` into `out`; the ASCII table does all of it unless a byte is above 0x7f.
void lower_into(std::string_view text, std::string& out) {
  out.resize(text.size());
  bool ascii = true;
  for (std::size_t i = 0; i < text.size(); ++i) {
    auto b = static_cast<unsigned char>(text[i]);
    ascii = ascii && b < 0x80;
    out[i] = lower[b];
  }
  if (ascii) {
    return;
  }
  out.clear();
  locale_t loc = utf8_locale();
  std::size_t i = 0;
  while (i < text.size()) {
    auto b = static_cast<unsigned char>(text[i]);
    std::size_t n = b < 0x80 ? 1 : b < 0xe0 ? 2 : b < 0xf0 ? 3 : 4;
    if (n > text.size() - i || (b >= 0x80 && b < 0xc0)) {
      out.push_back(text[i]);  // not a lead byte: kept as it is
      ++i;
      continue;
    }
    char32_t c = n == 1 ? b : n == 2 ? (b & 0x1f) : n == 3 ? (b & 0x0f) : (b & 0x07);
    for (std::size_t k = 1; k < n; ++k) {
      c = (c << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3f);
    }
    if (c == 0x130) {
      out.append("i\xcc\x87");  // the one full mapping that grows: dotted capital I
    } else if (loc != nullptr) {
      append_utf8(out, static_cast<char32_t>(towlower_l(static_cast<wint_t>(c), loc)));
    } else {
      out.append(text.substr(i, n));
    }
    i += n;
  }
}

bool ascii(std::string_view s) {
  for (char c : s) {
    if (static_cast<unsigned char>(c) >= 0x80) {
      return false;
    }
  }
  return true;
}

// Horspool search of an ASCII needle (already lower case) in ASCII text, folding case as it
// compares, so no lower-case copy of the text is made.
class FoldedSearch {
 public:
  explicit FoldedSearch(std::string needle) : needle_(std::move(needle)) {
    skip_.fill(needle_.size());
    for (std::size_t i = 0; i + 1 < needle_.size(); ++i) {
      const auto c = static_cast<unsigned char>(needle_[i]);
      skip_[c] = needle_.size() - 1 - i;
      if (c >= 'a' && c <= 'z') {
        skip_[c - 'a' + 'A'] = needle_.size() - 1 - i;
      }
    }
  }
  bool in(std::string_view text) const {
    const std::size_t n = needle_.size();
    if (n == 0) {
      return true;
    }
    std::size_t i = 0;
    while (i + n <= text.size()) {
      std::size_t k = n;
      while (k > 0 && lower[static_cast<unsigned char>(text[i + k - 1])] == needle_[k - 1]) {
        --k;
      }
      if (k == 0) {
        return true;
      }
      i += skip_[static_cast<unsigned char>(text[i + n - 1])];
    }
    return false;
  }

 private:
  std::string needle_;
  std::array<std::size_t, 256> skip_{};
};

bool in_range(const StoredLine& l, std::optional<std::int64_t> since,
              std::optional<std::int64_t> until) {
  auto ms = l.ts_millis();
  return !(since && ms < *since) && !(until && ms > *until);
}

}  // namespace

Json search_json(const LogSearchResult& r) {
  Json j = Json::object();
  j["totalMatches"] = r.total_matches;
  j["lines"] = lines_json(r.lines);
  j["truncated"] = r.truncated;
  j["searched"] = r.searched;
  return j;
}

std::string unicode_lower(std::string_view text) {
  std::string out;
  lower_into(text, out);
  return out;
}

std::expected<LogSearchResult, std::string> search_buffer(const LogBuffer& buffer,
                                                          const LogSearchQuery& query) {
  std::unique_ptr<RE2> re;
  std::string needle;
  std::optional<FoldedSearch> folded;
  if (query.regex) {
    RE2::Options o;
    o.set_case_sensitive(query.case_sensitive);
    o.set_max_mem(1 << 20);
    o.set_log_errors(false);
    re = std::make_unique<RE2>(query.pattern, o);
    if (!re->ok()) {
      return std::unexpected("Invalid regular expression: " + re->error());
    }
  } else {
    needle = query.case_sensitive ? query.pattern : unicode_lower(query.pattern);
    if (!query.case_sensitive && ascii(needle)) {
      folded.emplace(needle);
    }
  }
  const std::uint64_t limit = query.limit.value_or(1000);
  const std::uint64_t offset = query.offset.value_or(0);
  LogSearchResult r;
  std::string lowered;
  for (const auto& line : buffer.lines()) {
    if (!in_range(*line, query.since_millis, query.until_millis)) {
      continue;
    }
    auto msg = line->message();
    bool hit = false;
    if (re) {
      hit = RE2::PartialMatch(re2::StringPiece(msg.data(), msg.size()), *re);
    } else if (query.case_sensitive) {
      hit = msg.find(needle) != std::string_view::npos;
    } else if (folded && ascii(msg)) {
      hit = folded->in(msg);
    } else {
      lower_into(msg, lowered);
      hit = lowered.find(needle) != std::string::npos;
    }
    if (!hit) {
      continue;
    }
    ++r.total_matches;
    if (r.total_matches > offset && r.lines.size() < limit) {
      r.lines.push_back(line);
    }
  }
  r.truncated = r.lines.size() < r.total_matches;
  r.searched = buffer.retained();
  return r;
}

std::string render_buffer(const LogBuffer& buffer, bool json_lines,
                          std::optional<std::int64_t> since_millis,
                          std::optional<std::int64_t> until_millis) {
  std::string out;
  out.reserve(buffer.lines().size() * 128);
  for (const auto& line : buffer.lines()) {
    if (!in_range(*line, since_millis, until_millis)) {
      continue;
    }
    if (json_lines) {
      out += line_json(*line).dump(-1, ' ', false, Json::error_handler_t::replace);
    } else {
      out.append(line->ts()).append(1, ' ').append(line->pod()).append(1, '/');
      out.append(line->container()).append(1, ' ').append(line->message());
    }
    out.push_back('\n');
  }
  return out;
}

}  // namespace nebrix::k8s_logs_service
