#include "brookvault/k8s_logs_search.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <thread>

#include <emmintrin.h>
#include <re2/filtered_re2.h>
#include <re2/re2.h>

#include "platform/encoding/case_fold.hpp"
#include "platform/input/pattern_size.hpp"
#include "platform/runtime/thread_guard.hpp"

namespace nebrix::k8s_logs_service {
namespace {

constexpr std::array<char, 256> lower_table() {
  std::array<char, 256> t{};
  for (int i = 0; i < 256; ++i) {
    t[static_cast<std::size_t>(i)] = static_cast<char>((i >= 'A' && i <= 'Z') ? i - 'A' + 'a' : i);
  }
  return t;
}
constexpr auto lower = lower_table();

// Whether every byte is below 0x80, sixteen at a time.
bool ascii(std::string_view s) {
  const char* p = s.data();
  std::size_t n = s.size();
  __m128i any = _mm_setzero_si128();
  for (; n >= 16; p += 16, n -= 16) {
    any = _mm_or_si128(any, _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
  }
  if (_mm_movemask_epi8(any) != 0) {
    return false;
  }
  for (; n > 0; ++p, --n) {
    if (static_cast<unsigned char>(*p) >= 0x80) {
      return false;
    }
  }
  return true;
}

char upper_ascii(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

// Substring search, optionally folding ASCII case (the needle is then lower case already).
// Candidates are the positions where the needle's first and last bytes both appear, found
// sixteen positions at a time; only those are compared in full, so no copy of the text is made.
class Finder {
 public:
  Finder(std::string needle, bool fold) : needle_(std::move(needle)), fold_(fold) {}

  bool in(std::string_view text) const {
    const std::size_t n = needle_.size();
    if (n == 0) {
      return true;
    }
    if (text.size() < n) {
      return false;
    }
    const char first = needle_.front();
    const char last = needle_.back();
    const char first_up = fold_ ? upper_ascii(first) : first;
    const char last_up = fold_ ? upper_ascii(last) : last;
    const __m128i f_lo = _mm_set1_epi8(first);
    const __m128i f_up = _mm_set1_epi8(first_up);
    const __m128i l_lo = _mm_set1_epi8(last);
    const __m128i l_up = _mm_set1_epi8(last_up);
    const char* p = text.data();
    const std::size_t positions = text.size() - n + 1;
    std::size_t i = 0;
    for (; i + 16 <= positions; i += 16) {
      const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
      const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i + n - 1));
      const __m128i hit =
          _mm_and_si128(_mm_or_si128(_mm_cmpeq_epi8(a, f_lo), _mm_cmpeq_epi8(a, f_up)),
                        _mm_or_si128(_mm_cmpeq_epi8(b, l_lo), _mm_cmpeq_epi8(b, l_up)));
      auto mask = static_cast<unsigned>(_mm_movemask_epi8(hit));
      while (mask != 0) {
        if (equal_at(p + i + static_cast<std::size_t>(__builtin_ctz(mask)))) {
          return true;
        }
        mask &= mask - 1;
      }
    }
    for (; i < positions; ++i) {
      const char a = p[i];
      const char b = p[i + n - 1];
      if ((a == first || a == first_up) && (b == last || b == last_up) && equal_at(p + i)) {
        return true;
      }
    }
    return false;
  }

 private:
  bool equal_at(const char* at) const {
    const std::size_t n = needle_.size();
    if (!fold_) {
      return std::memcmp(at, needle_.data(), n) == 0;
    }
    for (std::size_t k = 0; k < n; ++k) {
      if (lower[static_cast<unsigned char>(at[k])] != needle_[k]) {
        return false;
      }
    }
    return true;
  }

  std::string needle_;
  bool fold_;
};

// Literal texts one of which every match of an expression contains, from RE2's prefilter: the
// atoms, or the prefix all of them share when there are many. Only valid on ASCII text: the
// prefilter lower-cases with its own Unicode rules, which a byte search cannot follow.
std::vector<Finder> required_literals(const std::string& pattern, const RE2::Options& options) {
  constexpr std::size_t max_atoms = 4;
  constexpr std::size_t min_len = 3;
  re2::FilteredRE2 filter(static_cast<int>(min_len));
  int id = 0;
  if (filter.Add(pattern, options, &id) != RE2::NoError) {
    return {};
  }
  std::vector<std::string> atoms;
  filter.Compile(&atoms);
  std::vector<int> passing;
  filter.AllPotentials({}, &passing);
  // An expression that can pass with no atom found has no literal to look for first.
  if (atoms.empty() || !passing.empty()) {
    return {};
  }
  for (auto& a : atoms) {
    for (char& c : a) {
      c = lower[static_cast<unsigned char>(c)];
    }
  }
  std::vector<Finder> out;
  if (atoms.size() <= max_atoms) {
    for (auto& a : atoms) {
      out.emplace_back(std::move(a), true);
    }
    return out;
  }
  std::string_view common = atoms.front();
  for (const auto& a : atoms) {
    std::size_t k = 0;
    while (k < common.size() && k < a.size() && common[k] == a[k]) {
      ++k;
    }
    common = common.substr(0, k);
  }
  if (common.size() >= min_len) {
    out.emplace_back(std::string(common), true);
  }
  return out;
}

// One piece of a search: its match count and the positions of its first matches.
struct Part {
  std::uint64_t matches = 0;
  std::vector<std::size_t> kept;
};

// Sized so a worker's start-up stays a small part of its scan.
constexpr std::size_t lines_per_worker = 65'536;
constexpr std::size_t max_workers = 8;
// Workers take pieces of this many lines in turn, so one that starts late or loses its core
// on a busy machine leaves its share to the others instead of holding up the answer.
constexpr std::size_t lines_per_piece = 16'384;
constexpr std::size_t prefetch_distance = 8;

bool in_range(const StoredLine& l, std::optional<std::int64_t> since,
              std::optional<std::int64_t> until) {
  auto ms = l.ts_millis();
  return !(since && ms < *since) && !(until && ms > *until);
}

}  // namespace

std::string search_text(const LogSearchResult& r) {
  std::string out = "{\"totalMatches\":" + std::to_string(r.total_matches) + ",\"lines\":";
  append_lines_text(out, r.lines);
  out += ",\"truncated\":";
  out += r.truncated ? "true" : "false";
  out += ",\"searched\":" + std::to_string(r.searched) + "}";
  return out;
}

std::expected<LogSearchResult, std::string> search_buffer(const LogBuffer& buffer,
                                                          const LogSearchQuery& query) {
  std::unique_ptr<RE2> re;
  std::vector<Finder> literals;
  std::string needle;
  std::optional<Finder> finder;
  if (query.regex) {
    if (!input::pattern_fits(query.pattern)) {
      return std::unexpected("Invalid regular expression: " + std::string(input::pattern_too_long));
    }
    RE2::Options o;
    o.set_case_sensitive(query.case_sensitive);
    o.set_max_mem(1 << 20);
    o.set_log_errors(false);
    re = std::make_unique<RE2>(query.pattern, o);
    if (!re->ok()) {
      return std::unexpected("Invalid regular expression: " + re->error());
    }
    literals = required_literals(query.pattern, o);
  } else if (query.case_sensitive) {
    finder.emplace(query.pattern, false);
  } else {
    needle = encoding::fold_case(query.pattern);
    if (ascii(needle)) {
      finder.emplace(needle, true);
    }
  }
  auto matches = [&](std::string_view msg, std::string& lowered) {
    if (re) {
      if (!literals.empty() && ascii(msg) &&
          std::none_of(literals.begin(), literals.end(),
                       [&](const Finder& f) { return f.in(msg); })) {
        return false;
      }
      return RE2::PartialMatch(re2::StringPiece(msg.data(), msg.size()), *re);
    }
    if (finder && (query.case_sensitive || ascii(msg))) {
      return finder->in(msg);
    }
    // Non-ASCII text under case folding: the full Unicode lower case of the line.
    encoding::fold_case_into(msg, lowered);
    return lowered.find(needle) != std::string::npos;
  };
  const std::uint64_t limit = query.limit.value_or(1000);
  const std::uint64_t offset = query.offset.value_or(0);
  const auto& lines = buffer.lines();
  // No part needs more than its first offset + limit matches.
  const std::uint64_t keep = offset > UINT64_MAX - limit ? UINT64_MAX : offset + limit;
  const bool timed = query.since_millis || query.until_millis;
  auto scan = [&](std::size_t from, std::size_t to, Part& part, std::string& lowered) {
    auto it = lines.begin() + static_cast<std::ptrdiff_t>(from);
    const auto end = lines.begin() + static_cast<std::ptrdiff_t>(to);
    auto ahead = it;
    for (std::size_t k = 0; k < prefetch_distance && ahead != end; ++k) {
      ++ahead;
    }
    for (std::size_t i = from; it != end; ++it, ++i) {
      // Held lines are scattered over the heap: fetch the next ones while this one is tested.
      if (ahead != end) {
        const char* next = reinterpret_cast<const char*>(ahead->get());
        __builtin_prefetch(next);
        __builtin_prefetch(next + 64);
        ++ahead;
      }
      const StoredLine& line = **it;
      if (timed && !in_range(line, query.since_millis, query.until_millis)) {
        continue;
      }
      if (!matches(line.message(), lowered)) {
        continue;
      }
      if (part.kept.size() < keep) {
        part.kept.push_back(i);
      }
      ++part.matches;
    }
  };
  const std::size_t n = lines.size();
  std::size_t workers = std::min<std::size_t>(max_workers, n / lines_per_worker);
  workers =
      std::max<std::size_t>(1, std::min<std::size_t>(workers, std::max(1u, runtime::core_count())));
  const std::size_t pieces = workers == 1 ? 1 : (n + lines_per_piece - 1) / lines_per_piece;
  std::vector<Part> parts(pieces);
  if (workers == 1) {
    std::string lowered;
    scan(0, n, parts[0], lowered);
  } else {
    std::atomic<std::size_t> next{0};
    std::atomic<bool> stop{false};
    std::vector<std::exception_ptr> failed(workers);
    const std::function<void(std::size_t)> work = [&](std::size_t w) noexcept {
      try {
        std::string lowered;
        for (std::size_t p = next.fetch_add(1); p < pieces && !stop.load(std::memory_order_relaxed);
             p = next.fetch_add(1)) {
          scan(p * lines_per_piece, std::min(n, (p + 1) * lines_per_piece), parts[p], lowered);
        }
      } catch (...) {
        failed[w] = std::current_exception();
        stop = true;
      }
    };
    helpers::run(workers - 1, work);
    for (const auto& e : failed) {
      if (e) {
        std::rethrow_exception(e);
      }
    }
  }
  // The parts in buffer order give the matches in buffer order.
  LogSearchResult r;
  for (const auto& part : parts) {
    for (std::size_t k = 0; k < part.kept.size() && r.lines.size() < limit; ++k) {
      if (r.total_matches + k >= offset) {
        r.lines.push_back(lines[part.kept[k]]);
      }
    }
    r.total_matches += part.matches;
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
