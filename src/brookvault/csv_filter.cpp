#include "brookvault/csv_filter.hpp"

#include <atomic>
#include <cmath>
#include <cstring>
#include <exception>
#include <limits>
#include <memory>
#include <thread>

#include <fcntl.h>
#include <immintrin.h>
#include <unistd.h>

#include "brookvault/csv_json.hpp"
#include "brookvault/csv_service.hpp"
#include "brookvault/export_pipeline.hpp"
#include "brookvault/filter_spec_reader.hpp"
#include "brookvault/record_hold.hpp"
#include "brookvault/table_scan.hpp"
#include "platform/input/regular_file.hpp"
#include "platform/runtime/thread_guard.hpp"

namespace nebrix::csv_filter {

namespace cs = csv_service;

namespace {

bool contains_bytes(std::string_view hay, std::string_view needle) {
  if (needle.empty()) {
    return true;
  }
  return ::memmem(hay.data(), hay.size(), needle.data(), needle.size()) != nullptr;
}

bool usable_literal(std::string_view s) {
  return !s.empty() && s.find_first_of("\n\r\"") == std::string_view::npos;
}

bool is_dig(char c) { return c >= '0' && c <= '9'; }

// An "eq" value that compares as a number or a boolean can equal cells with other bytes.
bool compares_by_bytes(std::string_view value) {
  std::string_view t = cs::trim_ws(value);
  if (table_filter::parse_number(t)) {
    return false;
  }
  return !(csv_service::iequals_ascii(t, "true") || csv_service::iequals_ascii(t, "false"));
}

std::optional<std::string> predicate_literal(const Predicate& p) {
  bool eligible =
      (p.kind == Predicate::Kind::compare && p.compare_op == CompareOp::eq &&
       compares_by_bytes(p.value)) ||
      (p.kind == Predicate::Kind::text && p.caseSensitive && p.text_op != TextOp::regex);
  if (eligible && usable_literal(p.value)) {
    return p.value;
  }
  return std::nullopt;
}

enum class Quick : std::uint8_t { number, not_number, undecided };

// The common plain decimal cell ("-12", "3.25") read without classify and from_chars, giving
// what they would: a mantissa below 2^53 over a power of ten up to 1e22 is exact in a double,
// so one division rounds correctly. Anything else is left to the full rules.
Quick quick_number(std::string_view c, double& out) {
  static constexpr double pow10[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                     1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                     1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
  std::size_t i = 0;
  const std::size_t n = c.size();
  bool neg = false;
  if (i < n && (c[i] == '+' || c[i] == '-')) {
    neg = c[i] == '-';
    ++i;
  }
  const std::size_t ds = i;
  std::uint64_t m = 0;
  while (i < n && is_dig(c[i]) && i - ds < 19) {
    m = m * 10 + static_cast<std::uint64_t>(c[i] - '0');
    ++i;
  }
  const std::size_t int_digits = i - ds;
  if (int_digits == 0 || (i < n && is_dig(c[i]))) {
    return Quick::undecided;
  }
  if (int_digits > 1 && c[ds] == '0') {
    // A leading zero ("007", "00.5") makes the cell text, not a number.
    return Quick::not_number;
  }
  std::size_t frac = 0;
  if (i < n && c[i] == '.') {
    ++i;
    while (i < n && is_dig(c[i]) && int_digits + frac < 19) {
      m = m * 10 + static_cast<std::uint64_t>(c[i] - '0');
      ++i;
      ++frac;
    }
  }
  if (i != n || m > (1ull << 53)) {
    return Quick::undecided;
  }
  double v = static_cast<double>(m) / pow10[frac];
  out = neg ? -v : v;
  return Quick::number;
}

// A numeric compare against a fixed value for the common short cell (up to eight bytes after an
// optional sign: digits and at most one point, no leading zero except before the point), tested
// on its bytes in a padded buffer without reading its value. quick_number reads such a cell as
// m / 10^f (negated after a minus), which rounds monotonically in m: for each sign and point
// position the m that match are one range (all but one, for neq), found once by search. Among
// cells of one length with the point in one place the bytes sort as m does, so the range is
// kept as bytes.
class ShortCompare {
 public:
  ShortCompare() = default;
  ShortCompare(CompareOp op, double value) {
    for (int neg = 0; neg < 2; ++neg) {
      for (unsigned n = 1; n <= 8; ++n) {
        for (unsigned at = 1; at <= n; ++at) {
          const unsigned digits = at == n ? n : n - 1;
          const unsigned frac = at == n ? 0 : n - 1 - at;
          if (digits == 0) {
            continue;
          }
          const MRange m = range_for(op, value, neg != 0, frac, pow10_int(digits) - 1);
          Range& out = ranges_[neg][n][at];
          out.outside = m.outside;
          if (m.lo > m.hi) {
            continue;  // empty: lo 1, hi 0
          }
          out.lo = key_of(static_cast<std::uint64_t>(m.lo), digits, at, n);
          out.hi = key_of(static_cast<std::uint64_t>(m.hi), digits, at, n);
        }
      }
    }
  }

  // Sets `match` and gives true for a cell of that form; false for any other.
  [[gnu::always_inline]] bool test(const char* c, std::size_t n, bool& match) const {
    bool neg = false;
    if (n > 0 && (c[0] == '-' || c[0] == '+')) {
      neg = c[0] == '-';
      ++c;
      --n;
    }
    if (n == 0 || n > 8 || (c[0] == '0' && n > 1 && c[1] != '.')) {
      return false;
    }
    constexpr std::uint64_t ones = 0x0101010101010101ull;
    const std::uint64_t live = ~std::uint64_t{0} >> (64 - 8 * n);
    std::uint64_t w;
    std::memcpy(&w, c, 8);
    w &= live;
    // The first point (a zero byte of w ^ "........" is exact below any other).
    const std::uint64_t x = w ^ (ones * '.');
    const std::uint64_t dots = (x - ones) & ~x & (ones * 0x80) & live;
    unsigned at = static_cast<unsigned>(n);
    std::uint64_t digits = w;
    if (dots != 0) {
      at = static_cast<unsigned>(__builtin_ctzll(dots)) / 8;
      digits += std::uint64_t{'0' - '.'} << (8 * at);  // the point read as a digit
    }
    // Each byte 0x30 to 0x39: its high nibble 3, and still 3 after adding 6.
    const std::uint64_t zeros = (ones * '0') & live;
    const std::uint64_t hi = (ones * 0xF0) & live;
    if (at == 0 || (digits & hi) != zeros || ((digits + ones * 0x06) & hi) != zeros) {
      return false;
    }
    const Range& r = ranges_[neg ? 1 : 0][n][at];
    const std::uint64_t key = __builtin_bswap64(w) >> (64 - 8 * n);
    match = ((key >= r.lo) & (key <= r.hi)) != r.outside;
    return true;
  }

 private:
  struct Range {
    std::uint64_t lo = 1;  // matches [lo, hi], or everything else with `outside`
    std::uint64_t hi = 0;
    bool outside = false;
  };
  struct MRange {  // of m
    std::int64_t lo;
    std::int64_t hi;
    bool outside;
  };

  static std::int64_t pow10_int(unsigned k) {
    std::int64_t p = 1;
    while (k-- > 0) {
      p *= 10;
    }
    return p;
  }
  // The bytes of m with `digits` digits (leading zeros) and a point before digit `at` (none
  // where at == n), as a big-endian number.
  static std::uint64_t key_of(std::uint64_t m, unsigned digits, unsigned at, unsigned n) {
    char text[8];
    for (unsigned i = digits; i-- > 0;) {
      text[i] = static_cast<char>('0' + m % 10);
      m /= 10;
    }
    std::uint64_t key = 0;
    for (unsigned i = 0, d = 0; i < n; ++i) {
      const char ch = i == at && at != n ? '.' : text[d++];
      key = (key << 8) | static_cast<unsigned char>(ch);
    }
    return key;
  }
  // The first m in [0, max_m] where `at_least(m / 10^f)` holds (it holds from some m on), else
  // max_m + 1.
  template <class Pred>
  static std::int64_t first(unsigned f, std::int64_t max_m, Pred at_least) {
    static constexpr double pow10[] = {1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7};
    std::int64_t lo = 0;
    std::int64_t hi = max_m + 1;
    while (lo < hi) {
      const std::int64_t mid = lo + (hi - lo) / 2;
      if (at_least(static_cast<double>(mid) / pow10[f])) {
        hi = mid;
      } else {
        lo = mid + 1;
      }
    }
    return lo;
  }
  static MRange range_for(CompareOp op, double value, bool neg, unsigned f, std::int64_t max_m) {
    // A negative cell is -r: -r op v is r (op mirrored) -v.
    const double w = neg ? -value : value;
    if (neg) {
      switch (op) {
        case CompareOp::lt:
          op = CompareOp::gt;
          break;
        case CompareOp::lte:
          op = CompareOp::gte;
          break;
        case CompareOp::gt:
          op = CompareOp::lt;
          break;
        case CompareOp::gte:
          op = CompareOp::lte;
          break;
        default:
          break;
      }
    }
    const std::int64_t ge = first(f, max_m, [&](double r) { return r >= w; });
    const std::int64_t gt = first(f, max_m, [&](double r) { return r > w; });
    switch (op) {
      case CompareOp::eq:
        return {ge, gt - 1, false};
      case CompareOp::neq:
        return {ge, gt - 1, true};
      case CompareOp::lt:
        return {0, ge - 1, false};
      case CompareOp::lte:
        return {0, gt - 1, false};
      case CompareOp::gt:
        return {gt, max_m, false};
      case CompareOp::gte:
        return {ge, max_m, false};
    }
    return {1, 0, false};
  }

  Range ranges_[2][9][9];
};

// A predicate with its value read once, not once per row.
struct Prepared {
  const Predicate* p = nullptr;
  table_filter::CompareValue value;              // compare tests
  std::optional<table_filter::TextKernel> text;  // text tests
};

std::expected<Prepared, std::string> prepare(const Predicate& p) {
  Prepared out;
  out.p = &p;
  if (p.kind == Predicate::Kind::compare) {
    out.value = table_filter::CompareValue::read(p.value, cs::trim_ws(p.value),
                                                 table_filter::BoolWords::any_case);
  } else if (p.kind == Predicate::Kind::text) {
    auto k = table_filter::TextKernel::make(p.text_op, p.value, p.caseSensitive,
                                            table_filter::Fold::lower);
    if (!k) {
      return std::unexpected(k.error());
    }
    out.text = std::move(*k);
  }
  return out;
}

// trim_ws, without its call for the common cell that starts and ends in a visible ASCII byte.
std::string_view trimmed(std::string_view s) {
  if (!s.empty()) {
    auto f = static_cast<unsigned char>(s.front());
    auto b = static_cast<unsigned char>(s.back());
    if (f > 0x20 && f < 0x80 && b > 0x20 && b < 0x80) {
      return s;
    }
  }
  return cs::trim_ws(s);
}

// A trimmed cell as a compare reads it: a number or a boolean only where classify says the cell
// is one ("007" is text), text always.
struct CompareCell {
  std::string_view c;
  std::optional<double> number() const {
    double quick = 0;
    Quick q = quick_number(c, quick);
    if (q == Quick::number) {
      return quick;
    }
    if (q == Quick::undecided) {
      auto kind = cs::classify(c);
      if (kind == "integer" || kind == "float") {
        return table_filter::parse_number(c);
      }
    }
    return std::nullopt;
  }
  std::optional<bool> boolean() const {
    if (cs::classify(c) != "boolean") {
      return std::nullopt;
    }
    return csv_service::iequals_ascii(c, "true") || csv_service::iequals_ascii(c, "yes");
  }
  std::optional<std::string_view> text() const { return c; }
};

// `cell` is null where the row has no such column. `scratch` holds lower-cased text.
bool eval_cell(const std::string_view* cell, const Prepared& pp, Counters& counters,
               std::string& scratch) {
  const Predicate& p = *pp.p;
  switch (p.kind) {
    case Predicate::Kind::is_empty:
      return table_filter::missing_test(cell == nullptr || trimmed(*cell).empty(), p.negated);
    case Predicate::Kind::text:
      return cell != nullptr && (*pp.text)(*cell, scratch);
    case Predicate::Kind::compare: {
      if (cell == nullptr) {
        return false;
      }
      auto r = table_filter::compare(pp.value, p.compare_op, CompareCell{trimmed(*cell)});
      if (r == table_filter::Outcome::mismatch) {
        ++counters.type_mismatches;
      }
      return r == table_filter::Outcome::yes;
    }
  }
  return false;
}

}  // namespace

bool eval_predicate(const std::vector<std::string>& cells, const Predicate& p, Counters& counters) {
  auto pp = prepare(p);
  if (!pp) {
    return false;
  }
  std::string scratch;
  if (p.column >= cells.size()) {
    return eval_cell(nullptr, *pp, counters, scratch);
  }
  std::string_view cell = cells[p.column];
  return eval_cell(&cell, *pp, counters, scratch);
}

bool is_empty_spec(const FilterSpec& spec) {
  return spec.predicates.empty() && (!spec.quickSearch || spec.quickSearch->text.empty()) &&
         !spec.raggedOnly;
}

std::optional<Prefilter> prefilter_literals(const FilterSpec& spec) {
  if (spec.raggedOnly) {
    return std::nullopt;
  }
  std::optional<std::string> quick;
  if (spec.quickSearch && spec.quickSearch->caseSensitive &&
      usable_literal(spec.quickSearch->text)) {
    quick = spec.quickSearch->text;
  }
  Prefilter out;
  if (spec.combine == Combine::all || spec.predicates.empty()) {
    for (const auto& p : spec.predicates) {
      if (auto lit = predicate_literal(p)) {
        out.required.push_back(*lit);
      }
    }
    if (quick) {
      out.required.push_back(*quick);
    }
  } else {
    std::vector<std::string> alts;
    bool every = true;
    for (const auto& p : spec.predicates) {
      auto lit = predicate_literal(p);
      if (!lit) {
        every = false;
        break;
      }
      alts.push_back(*lit);
    }
    if (quick) {
      out.required.push_back(*quick);
    }
    if (every) {
      out.alternatives = std::move(alts);
    }
  }
  if (out.required.empty() && out.alternatives.empty()) {
    return std::nullopt;
  }
  return out;
}

FilterPreview preview(const cs::OpenFile& file, const FilterSpec& spec) {
  FilterPreview out;
  auto pre = prefilter_literals(spec);
  if (spec.raggedOnly) {
    out.notes.push_back(
        "Every row has to be split to count its fields, so this reads the whole file.");
  } else if (!pre) {
    out.notes.push_back(
        "This filter cannot be narrowed by a byte search, so every row is split and checked.");
  } else {
    out.notes.push_back(
        "The text being matched is searched for in the raw bytes first, so most rows are ruled "
        "out without being split.");
  }
  for (const auto& p : spec.predicates) {
    if (p.kind == Predicate::Kind::compare) {
      out.notes.push_back(
          "A row whose value cannot be read as the kind of value being compared is a non-match, "
          "and is counted as skipped rather than guessed at.");
      break;
    }
  }
  auto push = [&](std::string_view name) {
    if (out.scanFields.empty() || out.scanFields.back() != name) {
      out.scanFields.emplace_back(name);
    }
  };
  for (const auto& p : spec.predicates) {
    if (p.column < file.columns.size()) {
      push(file.columns.name(p.column));
    }
  }
  if (spec.quickSearch && !spec.quickSearch->text.empty()) {
    if (spec.quickSearch->columns.empty()) {
      push("(every column)");
    } else {
      for (auto c : spec.quickSearch->columns) {
        if (c < file.columns.size()) {
          push(file.columns.name(c));
        }
      }
    }
  }
  out.rowsTotal = file.data_rows();
  out.bytesTotal = file.index.file_size;
  out.prefilterable = pre.has_value();
  return out;
}

namespace {

// How many leading cells the tests of `spec` can read.
std::size_t needed_cells(const FilterSpec& spec) {
  if (spec.quickSearch && !spec.quickSearch->text.empty() && spec.quickSearch->columns.empty()) {
    return std::numeric_limits<std::size_t>::max();
  }
  std::size_t n = 0;
  for (const auto& p : spec.predicates) {
    n = std::max<std::size_t>(n, static_cast<std::size_t>(p.column) + 1);
  }
  if (spec.quickSearch && !spec.quickSearch->text.empty()) {
    for (auto c : spec.quickSearch->columns) {
      n = std::max<std::size_t>(n, static_cast<std::size_t>(c) + 1);
    }
  }
  return n;
}

// Bytes read past a batch's end so vector loads never leave the buffer.
constexpr std::size_t pad_bytes = 64;

// Bit i of the result is the XOR of bits 0..i of `bits` (a shift-XOR ladder).
inline std::uint64_t prefix_xor(std::uint64_t bits) {
  bits ^= bits << 1;
  bits ^= bits << 2;
  bits ^= bits << 4;
  bits ^= bits << 8;
  bits ^= bits << 16;
  bits ^= bits << 32;
  return bits;
}

// Bits [from, 64).
inline std::uint64_t bits_from(unsigned from) { return from >= 64 ? 0 : ~std::uint64_t{0} << from; }

// What the cut needs of one 64-byte block: its line feeds and delimiters outside quotes and its
// bytes above 0x7F.
struct BlockBits {
  std::uint64_t ends = 0;
  std::uint64_t seps = 0;
  std::uint64_t high = 0;
};

// The quote state carried from block to block.
struct QuoteState {
  bool in_quote = false;
  std::uint64_t opener_before = 1;  // the byte before the block lets a quote open
};

// The inside mask of a block quote by quote, for a block the XOR gets wrong.
inline std::uint64_t walk_quotes(std::uint64_t q, std::uint64_t can_open, bool in_quote) {
  std::uint64_t inside = 0;
  unsigned from = 0;  // where the open stretch started
  while (q != 0) {
    const auto p = static_cast<unsigned>(__builtin_ctzll(q));
    q &= q - 1;
    if (in_quote) {
      inside |= bits_from(from) & ~bits_from(p);
      in_quote = false;
    } else if ((can_open >> p) & 1) {
      in_quote = true;
      from = p;
    }
  }
  if (in_quote) {
    inside |= bits_from(from);
  }
  return inside;
}

// A quote opens a quoted stretch only after a delimiter, line feed, CR or quote (or at the
// start); inside one, every quote closes it. Taking every quote as a toggle (a prefix XOR, given
// as `toggles`) gives the same stretches unless a quote that cannot open lands where the XOR
// says it does (a quote in the middle of a bare cell, `ab"c`); such a block is walked quote by
// quote instead. `opener`: the quotes, delimiters, line feeds and CRs.
[[gnu::always_inline]] inline BlockBits settle(std::uint64_t q, std::uint64_t dl, std::uint64_t lf,
                                               std::uint64_t opener, std::uint64_t high,
                                               std::uint64_t toggles, QuoteState& st) {
  const std::uint64_t can_open = (opener << 1) | st.opener_before;
  st.opener_before = opener >> 63;
  // State after each byte: 1 inside quotes.
  std::uint64_t inside = toggles ^ (st.in_quote ? ~std::uint64_t{0} : 0);
  if ((q & ~can_open & inside) != 0) [[unlikely]] {
    inside = walk_quotes(q, can_open, st.in_quote);
  }
  st.in_quote = (inside >> 63) != 0;
  return {lf & ~inside, dl & ~inside, high};
}

// Classifies `blocks` blocks of 64 bytes from `d`, one instruction set each.
using ClassifyFn = void (*)(const char* d, std::size_t blocks, char delimiter, char quote,
                            QuoteState& st, BlockBits* out);

void classify_sse2(const char* d, std::size_t blocks, char delimiter, char quote, QuoteState& st,
                   BlockBits* out) {
  const __m128i vq = _mm_set1_epi8(quote);
  const __m128i vd = _mm_set1_epi8(delimiter);
  const __m128i vlf = _mm_set1_epi8('\n');
  const __m128i vcr = _mm_set1_epi8('\r');
  for (std::size_t k = 0; k < blocks; ++k, d += 64) {
    std::uint64_t q = 0, dl = 0, lf = 0, opener = 0, high = 0;
    for (unsigned i = 0; i < 4; ++i) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d + std::size_t{16} * i));
      const __m128i eq = _mm_cmpeq_epi8(v, vq);
      const __m128i ed = _mm_cmpeq_epi8(v, vd);
      const __m128i el = _mm_cmpeq_epi8(v, vlf);
      const __m128i eo =
          _mm_or_si128(_mm_or_si128(eq, ed), _mm_or_si128(el, _mm_cmpeq_epi8(v, vcr)));
      const unsigned shift = 16 * i;
      q |= std::uint64_t{static_cast<std::uint16_t>(_mm_movemask_epi8(eq))} << shift;
      dl |= std::uint64_t{static_cast<std::uint16_t>(_mm_movemask_epi8(ed))} << shift;
      lf |= std::uint64_t{static_cast<std::uint16_t>(_mm_movemask_epi8(el))} << shift;
      opener |= std::uint64_t{static_cast<std::uint16_t>(_mm_movemask_epi8(eo))} << shift;
      high |= std::uint64_t{static_cast<std::uint16_t>(_mm_movemask_epi8(v))} << shift;
    }
    out[k] = settle(q, dl, lf, opener, high, prefix_xor(q), st);
  }
}

[[gnu::target("avx2,pclmul")]] void classify_avx2(const char* d, std::size_t blocks, char delimiter,
                                                  char quote, QuoteState& st, BlockBits* out) {
  const __m256i vq = _mm256_set1_epi8(quote);
  const __m256i vd = _mm256_set1_epi8(delimiter);
  const __m256i vlf = _mm256_set1_epi8('\n');
  const __m256i vcr = _mm256_set1_epi8('\r');
  const __m128i ones = _mm_set1_epi8(-1);
  for (std::size_t k = 0; k < blocks; ++k, d += 64) {
    std::uint64_t q = 0, dl = 0, lf = 0, opener = 0, high = 0;
    for (unsigned i = 0; i < 2; ++i) {
      const __m256i v =
          _mm256_loadu_si256(reinterpret_cast<const __m256i*>(d + std::size_t{32} * i));
      const __m256i eq = _mm256_cmpeq_epi8(v, vq);
      const __m256i ed = _mm256_cmpeq_epi8(v, vd);
      const __m256i el = _mm256_cmpeq_epi8(v, vlf);
      const __m256i eo =
          _mm256_or_si256(_mm256_or_si256(eq, ed), _mm256_or_si256(el, _mm256_cmpeq_epi8(v, vcr)));
      const unsigned shift = 32 * i;
      q |= std::uint64_t{static_cast<std::uint32_t>(_mm256_movemask_epi8(eq))} << shift;
      dl |= std::uint64_t{static_cast<std::uint32_t>(_mm256_movemask_epi8(ed))} << shift;
      lf |= std::uint64_t{static_cast<std::uint32_t>(_mm256_movemask_epi8(el))} << shift;
      opener |= std::uint64_t{static_cast<std::uint32_t>(_mm256_movemask_epi8(eo))} << shift;
      high |= std::uint64_t{static_cast<std::uint32_t>(_mm256_movemask_epi8(v))} << shift;
    }
    const auto toggles = static_cast<std::uint64_t>(_mm_cvtsi128_si64(
        _mm_clmulepi64_si128(_mm_cvtsi64_si128(static_cast<long long>(q)), ones, 0)));
    out[k] = settle(q, dl, lf, opener, high, toggles, st);
  }
}

[[gnu::target("avx512f,avx512bw,pclmul")]] void classify_avx512(const char* d, std::size_t blocks,
                                                                char delimiter, char quote,
                                                                QuoteState& st, BlockBits* out) {
  const __m512i vq = _mm512_set1_epi8(quote);
  const __m512i vd = _mm512_set1_epi8(delimiter);
  const __m512i vlf = _mm512_set1_epi8('\n');
  const __m512i vcr = _mm512_set1_epi8('\r');
  const __m128i ones = _mm_set1_epi8(-1);
  for (std::size_t k = 0; k < blocks; ++k, d += 64) {
    const __m512i v = _mm512_loadu_si512(d);
    const std::uint64_t q = _mm512_cmpeq_epi8_mask(v, vq);
    const std::uint64_t dl = _mm512_cmpeq_epi8_mask(v, vd);
    const std::uint64_t lf = _mm512_cmpeq_epi8_mask(v, vlf);
    const std::uint64_t opener = q | dl | lf | _mm512_cmpeq_epi8_mask(v, vcr);
    const std::uint64_t high = _mm512_movepi8_mask(v);
    const auto toggles = static_cast<std::uint64_t>(_mm_cvtsi128_si64(
        _mm_clmulepi64_si128(_mm_cvtsi64_si128(static_cast<long long>(q)), ones, 0)));
    out[k] = settle(q, dl, lf, opener, high, toggles, st);
  }
}

bool cpu_has(CutIsa isa) {
  __builtin_cpu_init();
  switch (isa) {
    case CutIsa::sse2:
      return true;
    case CutIsa::avx2:
      return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("pclmul");
    case CutIsa::avx512:
      return __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("pclmul");
  }
  return false;
}

ClassifyFn classify_for(CutIsa isa) {
  switch (isa) {
    case CutIsa::avx512:
      return classify_avx512;
    case CutIsa::avx2:
      return classify_avx2;
    case CutIsa::sse2:
      break;
  }
  return classify_sse2;
}

// The widest instruction set this CPU has.
std::atomic<ClassifyFn> classify_fn{classify_for(cut_isas().back())};

void classify_blocks(const char* d, std::size_t blocks, char delimiter, char quote, QuoteState& st,
                     BlockBits* out) {
  classify_fn.load(std::memory_order_relaxed)(d, blocks, delimiter, quote, st, out);
}

// Records of a padded buffer, cut as RecordIter cuts them, 64 bytes at a time, and optionally
// the span one column's cell has in each, as spans_upto gives it: the blocks are classified a
// few at a time (while their bytes are still in the core's first cache), then their line feeds
// and delimiters outside quotes walked.
class Cutter {
 public:
  static constexpr std::size_t npos = static_cast<std::size_t>(-1);
  static constexpr std::size_t chunk_blocks = 8;  // blocks classified at a time

  // The records a chunk of blocks ends, in order: record i is [begin, end), end before any CR
  // that precedes its line feed; cell_begin is npos where it has no cell `column`.
  struct Records {
    static constexpr std::size_t capacity = 64 * chunk_blocks + 1;
    std::size_t count = 0;
    std::size_t begin[capacity];
    std::size_t end[capacity];
    std::size_t cell_begin[capacity];
    std::size_t cell_end[capacity];
    bool non_ascii[capacity];  // a byte above 0x7F before the record's line feed
  };

  // `column` npos: no cell is looked for. With `final` false the bytes stop inside the file: a
  // record the buffer does not end is not given.
  Cutter(const char* data, std::size_t size, char delimiter, char quote, std::size_t column,
         bool final)
      : d_(data), n_(size), delimiter_(delimiter), quote_(quote), column_(column), final_(final) {}

  // Calls on(const Records&) for the records of each chunk in order until it gives false; gives
  // where the bytes not given as records start (the size where the cut went to the end).
  template <class On>
  [[gnu::always_inline]] std::size_t run(On&& on) {
    BlockBits bits[chunk_blocks];
    QuoteState st;
    Records& out = records_;
    const bool cells = column_ != npos;
    std::size_t rec = 0;   // the current record's start
    std::size_t seps = 0;  // its delimiters outside quotes so far, counted up to column_ + 1
    std::size_t cell_b = column_ == 0 ? 0 : npos;
    std::size_t cell_e = npos;
    std::int64_t last_high = -1;  // the last byte above 0x7F before the block
    auto push = [&](std::size_t end, bool non_ascii) {
      const std::size_t i = out.count++;
      if (end > rec && d_[end - 1] == '\r') {
        --end;
      }
      out.begin[i] = rec;
      out.end[i] = end;
      out.non_ascii[i] = non_ascii;
      out.cell_begin[i] = cell_b;
      out.cell_end[i] = cell_e != npos ? cell_e : end;
    };
    for (std::size_t b0 = 0; b0 < n_; b0 += 64 * chunk_blocks) {
      const std::size_t blocks = std::min(chunk_blocks, (n_ - b0 + 63) / 64);
      classify_blocks(d_ + b0, blocks, delimiter_, quote_, st, bits);
      if (const std::size_t tail = (n_ - b0) % 64; b0 + 64 * blocks > n_ && tail != 0) {
        const std::uint64_t live = (std::uint64_t{1} << tail) - 1;
        BlockBits& last = bits[blocks - 1];
        last.ends &= live;
        last.seps &= live;
        last.high &= live;
      }
      out.count = 0;
      for (std::size_t k = 0; k < blocks; ++k) {
        const std::size_t b = b0 + 64 * k;
        const std::uint64_t high = bits[k].high;
        std::uint64_t ends = bits[k].ends;
        std::uint64_t sp = cells && seps <= column_ ? bits[k].seps : 0;
        for (;;) {
          const std::uint64_t m = ends | sp;
          if (m == 0) {
            break;
          }
          const auto p = static_cast<unsigned>(__builtin_ctzll(m));
          const std::uint64_t bit = std::uint64_t{1} << p;
          if ((ends & bit) == 0) {
            sp ^= bit;
            ++seps;
            if (seps == column_) {
              cell_b = b + p + 1;
            } else if (seps == column_ + 1) {
              cell_e = b + p;
              sp = 0;
            }
            continue;
          }
          ends ^= bit;
          const std::uint64_t before = high & (bit - 1);
          const std::int64_t lh =
              before != 0 ? static_cast<std::int64_t>(b + 63 - __builtin_clzll(before)) : last_high;
          push(b + p, lh >= static_cast<std::int64_t>(rec));
          rec = b + p + 1;
          seps = 0;
          cell_b = column_ == 0 ? rec : npos;
          cell_e = npos;
          sp = cells ? bits[k].seps & bits_from(p + 1) : 0;
        }
        if (high != 0) {
          last_high = static_cast<std::int64_t>(b + 63 - __builtin_clzll(high));
        }
      }
      if (out.count > 0 && !on(static_cast<const Records&>(out))) {
        return rec;
      }
    }
    if (rec >= n_ || !final_) {
      return rec;
    }
    out.count = 0;
    push(n_, last_high >= static_cast<std::int64_t>(rec));
    on(static_cast<const Records&>(out));
    return n_;
  }

 private:
  const char* d_;
  std::size_t n_;
  char delimiter_;
  char quote_;
  std::size_t column_;
  bool final_;
  Records records_;
};

// First offset at or after `from` where `lit` (not empty) starts, else `size`: candidates share
// the literal's first and last byte, sixteen positions at a time.
std::size_t find_literal(const char* d, std::size_t size, std::size_t from, std::string_view lit) {
  const std::size_t len = lit.size();
  if (from >= size || len > size - from) {
    return size;
  }
  if (len == 1) {
    const void* hit = std::memchr(d + from, lit[0], size - from);
    return hit ? static_cast<std::size_t>(static_cast<const char*>(hit) - d) : size;
  }
  const __m128i first = _mm_set1_epi8(lit[0]);
  const __m128i last = _mm_set1_epi8(lit[len - 1]);
  std::size_t i = from;
  for (; i + len - 1 + 16 <= size; i += 16) {
    __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d + i));
    __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d + i + len - 1));
    auto m = static_cast<unsigned>(
        _mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(a, first), _mm_cmpeq_epi8(b, last))));
    while (m != 0) {
      std::size_t at = i + static_cast<std::size_t>(__builtin_ctz(m));
      if (std::memcmp(d + at + 1, lit.data() + 1, len - 2) == 0) {
        return at;
      }
      m &= m - 1;
    }
  }
  const void* hit = ::memmem(d + i, size - i, lit.data(), len);
  return hit ? static_cast<std::size_t>(static_cast<const char*>(hit) - d) : size;
}

// Where each prefilter literal next occurs in the batch, searched once per occurrence rather
// than once per record. Records come in ascending order.
class LiteralHits {
 public:
  explicit LiteralHits(const Prefilter& pre) : pre_(&pre) {
    required_.assign(pre.required.size(), unknown);
    alternatives_.assign(pre.alternatives.size(), unknown);
  }
  void reset(const char* data, std::size_t size) {
    d_ = data;
    n_ = size;
    std::fill(required_.begin(), required_.end(), unknown);
    std::fill(alternatives_.begin(), alternatives_.end(), unknown);
  }
  // Whether record [begin, end) of the batch passes, as contains_bytes on it would say.
  bool passes(std::size_t begin, std::size_t end) {
    for (std::size_t k = 0; k < required_.size(); ++k) {
      if (!holds(required_[k], pre_->required[k], begin, end)) {
        return false;
      }
    }
    if (alternatives_.empty()) {
      return true;
    }
    for (std::size_t k = 0; k < alternatives_.size(); ++k) {
      if (holds(alternatives_[k], pre_->alternatives[k], begin, end)) {
        return true;
      }
    }
    return false;
  }

 private:
  static constexpr std::size_t unknown = static_cast<std::size_t>(-1);
  bool holds(std::size_t& next, const std::string& lit, std::size_t begin, std::size_t end) {
    if (next == unknown || next < begin) {
      next = find_literal(d_, n_, begin, lit);
    }
    // The first occurrence from `begin` on: if it does not end inside, no later one does.
    return next <= end && lit.size() <= end - next;
  }

  const Prefilter* pre_;
  const char* d_ = nullptr;
  std::size_t n_ = 0;
  std::vector<std::size_t> required_;
  std::vector<std::size_t> alternatives_;
};

bool passes_prefilter(std::string_view t, const Prefilter& pre) {
  for (const auto& lit : pre.required) {
    if (!contains_bytes(t, lit)) {
      return false;
    }
  }
  if (pre.alternatives.empty()) {
    return true;
  }
  for (const auto& lit : pre.alternatives) {
    if (contains_bytes(t, lit)) {
      return true;
    }
  }
  return false;
}

// Field count of a record, as field_spans would give it.
std::size_t count_fields(std::string_view record, char delimiter, char quote) {
  if (record.empty()) {
    return 1;
  }
  std::size_t n = 1;
  bool in_quote = record[0] == quote;
  for (std::size_t i = 1; i < record.size(); ++i) {
    char c = record[i];
    if (c == quote) {
      if (in_quote) {
        in_quote = false;
      } else {
        auto before = static_cast<unsigned char>(record[i - 1]);
        in_quote = before == static_cast<unsigned char>(delimiter) || before == '\n' ||
                   before == '\r' || before == static_cast<unsigned char>(quote);
      }
    } else if (c == delimiter && !in_quote) {
      ++n;
    }
  }
  if (record[0] == delimiter && record[0] != quote) {
    ++n;
  }
  return n;
}

// The first `limit` field spans of a record, as field_spans gives them; a record with more
// fields reports `limit`. Only delimiters and quotes stop the scan, sixteen bytes at a time.
void spans_upto(std::string_view record, char delimiter, char quote, std::size_t limit,
                std::vector<cs::Span>& spans) {
  spans.clear();
  if (record.empty()) {
    spans.emplace_back(0, 0);
    return;
  }
  const char* d = record.data();
  const std::size_t n = record.size();
  bool in_quote = false;
  std::size_t start = 0;
  if (d[0] == quote) {
    in_quote = true;
  } else if (d[0] == delimiter) {
    spans.emplace_back(0, 0);
    start = 1;
    if (spans.size() >= limit) {
      return;
    }
  }
  // Gives true once `limit` spans are out.
  auto event = [&](std::size_t i) {
    if (d[i] == quote) {
      if (in_quote) {
        in_quote = false;
      } else {
        auto before = static_cast<unsigned char>(d[i - 1]);
        in_quote = before == static_cast<unsigned char>(delimiter) || before == '\n' ||
                   before == '\r' || before == static_cast<unsigned char>(quote);
      }
      return false;
    }
    if (in_quote) {
      return false;
    }
    spans.emplace_back(start, i);
    start = i + 1;
    return spans.size() >= limit;
  };
  const __m128i vd = _mm_set1_epi8(delimiter);
  const __m128i vq = _mm_set1_epi8(quote);
  std::size_t base = 0;
  for (; base + 16 <= n; base += 16) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d + base));
    auto m = static_cast<unsigned>(
        _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(v, vd), _mm_cmpeq_epi8(v, vq))));
    if (base == 0) {
      m &= ~1u;
    }
    while (m != 0) {
      if (event(base + static_cast<std::size_t>(__builtin_ctz(m)))) {
        return;
      }
      m &= m - 1;
    }
  }
  for (std::size_t i = std::max<std::size_t>(base, 1); i < n; ++i) {
    if ((d[i] == quote || d[i] == delimiter) && event(i)) {
      return;
    }
  }
  spans.emplace_back(start, n);
}

// One worker's view of a run: prepared tests and storage reused row to row.
class RowTester {
 public:
  RowTester(const cs::OpenFile& file, const FilterSpec& spec) : file_(file), spec_(spec) {
    for (const auto& p : spec.predicates) {
      auto pp = prepare(p);
      if (!pp) {
        error_ = pp.error();
        return;
      }
      prepared_.push_back(std::move(*pp));
    }
    upto_ = std::max<std::size_t>(needed_cells(spec), 1);
    if (spec.quickSearch && !spec.quickSearch->text.empty()) {
      quick_ = &*spec.quickSearch;
      // A contains test never fails to build.
      quick_test_ = *table_filter::TextKernel::make(
          TextOp::contains, quick_->text, quick_->caseSensitive, table_filter::Fold::lower);
    }
    if (upto_ != std::numeric_limits<std::size_t>::max()) {
      // A test may name a column far beyond any row: cells past the map are simply read.
      read_.assign(std::min<std::size_t>(upto_, 4096), false);
      auto mark = [&](std::uint64_t c) {
        if (c < read_.size()) {
          read_[static_cast<std::size_t>(c)] = true;
        }
      };
      for (const auto& p : spec.predicates) {
        mark(p.column);
      }
      if (quick_ != nullptr) {
        for (auto c : quick_->columns) {
          mark(c);
        }
      }
    }
    // One numeric compare alone, the common filter: a plain decimal cell is read and compared
    // in place; any other cell takes the general path below.
    if (!spec.raggedOnly && quick_ == nullptr && prepared_.size() == 1 &&
        prepared_[0].p->kind == Predicate::Kind::compare && prepared_[0].value.number &&
        !std::isnan(*prepared_[0].value.number)) {
      number_only_ = true;
      short_ = ShortCompare(prepared_[0].p->compare_op, *prepared_[0].value.number);
    }
  }

  // Why the tests cannot run; empty when they can.
  const std::string& error() const { return error_; }

  // The column whose cell compare_in_place reads, where the tests are one numeric compare;
  // else npos.
  std::size_t in_place_column() const {
    return number_only_ ? static_cast<std::size_t>(prepared_.front().p->column)
                        : static_cast<std::size_t>(-1);
  }

  // The lone numeric compare on a raw cell of a padded buffer, where the cell is unquoted and a
  // plain decimal: sets `match` and gives true; else false, and the record takes matches().
  [[gnu::always_inline]] bool compare_in_place(const char* cell, std::size_t size,
                                               Counters& counters, bool& match) const {
    if (short_.test(cell, size, match)) {
      ++counters.parsed;
      return true;
    }
    return compare_other(cell, size, counters, match);
  }

  // A record that passed the prefilter.
  bool matches(std::string_view t, Counters& counters) {
    if (spec_.raggedOnly) {
      ++counters.parsed;
      return count_fields(t, file_.delimiter, file_.quote) != file_.columns.size();
    }
    spans_upto(t, file_.delimiter, file_.quote, upto_, spans_);
    const std::size_t n = spans_.size();
    if (number_only_) {
      const Prepared& pp = prepared_.front();
      const auto col = static_cast<std::size_t>(pp.p->column);
      if (col < n) {
        std::string_view raw = t.substr(spans_[col].first, spans_[col].second - spans_[col].first);
        double have = 0;
        if ((raw.empty() || raw[0] != file_.quote) &&
            quick_number(trimmed(raw), have) == Quick::number) {
          ++counters.parsed;
          return table_filter::compare(pp.p->compare_op, have, *pp.value.number);
        }
      }
    }
    if (cells_.size() < n) {
      cells_.resize(n);
      decoded_.resize(n);
    }
    // Only the cells a test reads are unquoted; the others stay empty but keep the count.
    for (std::size_t c = 0; c < n; ++c) {
      if (c < read_.size() && !read_[c]) {
        cells_[c] = {};
        continue;
      }
      std::string_view raw = t.substr(spans_[c].first, spans_[c].second - spans_[c].first);
      if (raw.empty() || raw[0] != file_.quote) {
        cells_[c] = raw;
      } else {
        cs::unquote_into(raw, file_.quote, decoded_[c]);
        cells_[c] = decoded_[c];
      }
    }
    ++counters.parsed;
    auto eval = [&](const Prepared& pp) {
      std::size_t col = static_cast<std::size_t>(pp.p->column);
      return eval_cell(col < n ? &cells_[col] : nullptr, pp, counters, scratch_);
    };
    if (!prepared_.empty()) {
      bool pred = spec_.combine == Combine::all;
      for (const auto& pp : prepared_) {
        if (eval(pp) != pred) {
          pred = !pred;
          break;
        }
      }
      if (!pred) {
        return false;
      }
    }
    if (quick_ == nullptr) {
      return true;
    }
    const QuickSearch& qs = *quick_;
    auto hit = [&](std::size_t c) { return (*quick_test_)(cells_[c], scratch_); };
    if (qs.columns.empty()) {
      for (std::size_t c = 0; c < n; ++c) {
        if (hit(c)) {
          return true;
        }
      }
      return false;
    }
    for (auto c : qs.columns) {
      if (c < n && hit(static_cast<std::size_t>(c))) {
        return true;
      }
    }
    return false;
  }

 private:
  // compare_in_place for any other cell: unquoted plain decimals as matches() reads them.
  [[gnu::noinline]] bool compare_other(const char* cell, std::size_t size, Counters& counters,
                                       bool& match) const {
    const std::string_view raw(cell, size);
    double have = 0;
    if ((!raw.empty() && raw[0] == file_.quote) ||
        quick_number(trimmed(raw), have) != Quick::number) {
      return false;
    }
    ++counters.parsed;
    const Prepared& pp = prepared_.front();
    match = table_filter::compare(pp.p->compare_op, have, *pp.value.number);
    return true;
  }

  const cs::OpenFile& file_;
  const FilterSpec& spec_;
  std::vector<Prepared> prepared_;
  std::size_t upto_ = 0;
  std::vector<bool> read_;              // cells past its end are read
  const QuickSearch* quick_ = nullptr;  // the quick search, when it has text
  std::optional<table_filter::TextKernel> quick_test_;
  bool number_only_ = false;  // the one test is a numeric compare
  ShortCompare short_;        // that compare, for short plain decimals
  std::string error_;         // a test that cannot be built
  std::vector<cs::Span> spans_;
  std::vector<std::string_view> cells_;
  std::vector<mapped_memory::String> decoded_;  // a long cell's is a mapping of its own
  std::string scratch_;

 public:
  // Lets go of what a long record's cells grew the tester's buffers to.
  void release() {
    std::vector<mapped_memory::String>(decoded_.size()).swap(decoded_);
    std::string().swap(scratch_);
  }
};

std::size_t block_for(const std::vector<csv_index::Block>& blocks, std::uint64_t record) {
  auto it = std::upper_bound(
      blocks.begin(), blocks.end(), record,
      [](std::uint64_t r, const csv_index::Block& b) { return r < b.first_record; });
  return it == blocks.begin() ? 0 : static_cast<std::size_t>(it - blocks.begin()) - 1;
}

// A file read batch by batch into one reused, padded buffer, raw: UTF-8 is checked later, and
// only in the records a test reads.
class BatchReader {
 public:
  // A buffer past cs::read_base_bytes is taken from `hold` first (with what the tests make of a
  // record in it, cs::span_charge).
  BatchReader(const std::filesystem::path& path, record_hold::Hold& hold) : hold_(hold) {
    auto opened = input::open_regular(path);
    if (opened) {
      fd_ = opened->handle.release();
    } else {
      open_error_ = std::move(opened.error().text);
    }
  }
  BatchReader(const BatchReader&) = delete;
  BatchReader& operator=(const BatchReader&) = delete;
  ~BatchReader() {
    if (fd_ >= 0) {
      ::close(fd_);
    }
  }

  // `kept` (bytes of the buffer itself) moved to the front, then up to `want` bytes from `start`
  // after them; fewer only where the file ends.
  std::expected<std::string_view, std::string> read_on(std::string_view kept, std::uint64_t start,
                                                       std::size_t want) {
    if (fd_ < 0) {
      return std::unexpected("Cannot open file: " + open_error_);
    }
    const std::size_t keep = kept.size();
    if (keep > 0 && kept.data() != buf_.get()) {
      std::memmove(buf_.get(), kept.data(), keep);
    }
    if (!reserve(keep + want, keep)) {
      return std::unexpected(std::string(stopped_text));
    }
    auto got = cs::read_upto(fd_, buf_.get() + keep, want, start);
    if (!got) {
      return std::unexpected(got.error());
    }
    std::memset(buf_.get() + keep + *got, 0, pad_bytes);
    return std::string_view(buf_.get(), keep + *got);
  }

  // Replaces the buffer's text by `text` (padded like a read).
  std::expected<std::string_view, std::string> hold(std::string_view text) {
    if (!reserve(text.size(), 0)) {
      return std::unexpected(std::string(stopped_text));
    }
    std::memcpy(buf_.get(), text.data(), text.size());
    std::memset(buf_.get() + text.size(), 0, pad_bytes);
    return std::string_view(buf_.get(), text.size());
  }

  // Back to no buffer once a long record's is past the base.
  void release() {
    if (capacity_ > cs::read_base_bytes) {
      buf_.reset();
      capacity_ = 0;
    }
  }

  static constexpr std::string_view stopped_text = "stopped";

 private:
  // Room for `n` bytes, the first `keep` kept; false when stopped waiting for the budget.
  bool reserve(std::size_t n, std::size_t keep) {
    if (n > capacity_ || !buf_) {
      if (n > cs::read_base_bytes && !hold_.cover(cs::span_charge(n))) {
        return false;
      }
      mapped_memory::Bytes grown(n + pad_bytes);
      if (keep > 0) {
        std::memcpy(grown.get(), buf_.get(), keep);
      }
      buf_ = std::move(grown);
      capacity_ = n;
    }
    return true;
  }

  record_hold::Hold& hold_;
  int fd_ = -1;
  std::string open_error_;
  // A mapping of its own once long, so that a long record's pages go back when it is let go
  // instead of staying in this worker's arena.
  mapped_memory::Bytes buf_;
  std::size_t capacity_ = 0;
};

// One worker's scan of its pieces: the tests, the prefilter's search and the read buffer, kept
// from piece to piece.
class RangeScan {
 public:
  RangeScan(const cs::OpenFile& file, const FilterSpec& spec,
            const std::optional<Prefilter>& prefilter, std::size_t window,
            const std::atomic<bool>& cancel)
      : file_(file),
        spec_(spec),
        prefilter_(prefilter),
        tester_(file, spec),
        hold_(export_pipeline::shared_budget(), &cancel),
        reader_(file.path, hold_),
        window_(std::max<std::size_t>(window, 1)) {
    const std::uint64_t avg =
        file.index.num_records == 0 ? 0 : file.index.file_size / file.index.num_records;
    batch_ = std::max<std::uint64_t>(64, (4ull << 20) / std::max<std::uint64_t>(avg, 1));
    // The prefilter runs on the raw bytes. That equals running it on the lossy text unless a
    // literal holds U+FFFD, which invalid bytes turn into: then the batch is converted first.
    if (prefilter) {
      hits_.emplace(*prefilter);
      auto has_replacement = [](const std::string& lit) {
        return lit.find("\xEF\xBF\xBD") != std::string::npos;
      };
      lossy_batches_ =
          std::any_of(prefilter->required.begin(), prefilter->required.end(), has_replacement) ||
          std::any_of(prefilter->alternatives.begin(), prefilter->alternatives.end(),
                      has_replacement);
    }
  }

  // Why the tests cannot run; empty when they can.
  const std::string& error() const { return tester_.error(); }

  // Rows [first_row, end_row), after any rows `out` already holds.
  std::expected<void, std::string> scan(std::uint64_t first_row, std::uint64_t end_row,
                                        WorkerResult& out, FilterProgress& progress) {
    const std::uint64_t h = file_.header_offset();
    const auto& blocks = file_.index.blocks;
    std::uint64_t row = first_row;
    reported_scanned_ = out.scanned;
    reported_matches_ = 0;
    matched_ = 0;
    while (row < end_row && !progress.cancel.load(std::memory_order_relaxed)) {
      std::uint64_t n = std::min(end_row - row, batch_);
      std::uint64_t r = row + h;
      std::uint64_t start = 0;
      std::uint64_t end = file_.index.file_size;
      std::uint64_t rec = 0;
      if (!blocks.empty()) {
        std::size_t b = block_for(blocks, r);
        start = blocks[b].byte_offset;
        rec = blocks[b].first_record;
        // Up to the checkpoint after the batch's last record, which ends the batch.
        std::size_t e = block_for(blocks, r + n - 1);
        end = e + 1 < blocks.size() ? blocks[e + 1].byte_offset : file_.index.file_size;
        end = std::max(end, start);
      }
      Batch batch{.row = row, .end_row = end_row, .rec = rec, .stop = false};
      {
        // A window at a time, which the core's cache holds while it is cut; the record the
        // window ends inside moves to the front of the next one.
        std::uint64_t at = start;
        std::string_view kept;
        pending_.clear();
        for (;;) {
          const auto want = static_cast<std::size_t>(
              std::min<std::uint64_t>(std::max(window_, kept.size()), end - at));
          auto read = reader_.read_on(kept, at, want);
          if (!read) {
            if (progress.cancel.load(std::memory_order_relaxed)) {
              break;
            }
            return std::unexpected(read.error());
          }
          const std::size_t got = read->size() - kept.size();
          at += got;
          const bool final = at >= end || got < want;
          std::string_view text = *read;
          if (lossy_batches_) {
            auto made = lossy_window(*read, kept.size(), final);
            if (!made) {
              break;  // stopped while waiting for room
            }
            text = *made;
          }
          std::size_t rest = cut(text, final, batch, out, progress);
          if (final || batch.stop) {
            break;
          }
          kept = text.substr(rest);
        }
      }
      if (hold_.held() > 0) {
        // A long record is behind: its buffers go, and what they held goes back.
        reader_.release();
        tester_.release();
        mapped_memory::String().swap(lossy_);
        mapped_memory::String().swap(pending_);
        hold_.cover(0);
      }
      progress.rows_scanned.fetch_add(out.scanned - reported_scanned_, std::memory_order_relaxed);
      progress.matches.fetch_add(matched_ - reported_matches_, std::memory_order_relaxed);
      reported_scanned_ = out.scanned;
      reported_matches_ = matched_;
      // On after the batch's last row; a batch that gave no row past `row` ends the range.
      if (batch.rec <= std::max(rec, h) || batch.rec - h <= row) {
        break;
      }
      row = batch.rec - h;
    }
    return {};
  }

 private:
  // Where a batch's cut has got to.
  struct Batch {
    std::uint64_t row = 0;      // its first row to test
    std::uint64_t end_row = 0;  // the range's end
    std::uint64_t rec = 0;      // the record the next one cut is
    bool stop = false;          // the range's end or a cancel was met
  };

  // The window `read` (its first `kept` bytes already lossy text, the rest raw) as lossy text, in
  // the reader's buffer. utf8_lossy has to see whole sequences, so raw bytes after the window's
  // last line feed wait for the next window (unless it is the batch's last); a line feed is
  // ASCII, so text cut there is converted alike. Nothing when stopped.
  std::optional<std::string_view> lossy_window(std::string_view read, std::size_t kept,
                                               bool final) {
    pending_.append(read.substr(kept));
    std::size_t upto = pending_.size();
    if (!final) {
      const auto lf = pending_.rfind('\n');
      upto = lf == std::string::npos ? 0 : lf + 1;
    }
    const std::uint64_t size = read.size() + pending_.size();
    // The text, its lossy part (each bad byte may become three) and what waits.
    if (size > cs::read_base_bytes && !hold_.cover(std::max(hold_.held(), 4 * size))) {
      return std::nullopt;
    }
    lossy_.assign(read.substr(0, kept));
    lossy_ += cs::utf8_lossy(std::string_view(pending_).substr(0, upto));
    pending_.erase(0, upto);
    auto held = reader_.hold(lossy_);
    if (!held) {
      return std::nullopt;
    }
    return *held;
  }

  // Tests the records of `text`; gives where the record the text ends inside starts (with
  // `final`, the text ends the batch and its size is given).
  std::size_t cut(std::string_view text, bool final, Batch& batch, WorkerResult& out,
                  FilterProgress& progress) {
    const std::uint64_t h = file_.header_offset();
    const std::uint64_t first_rec = batch.row + h;
    const std::uint64_t end_rec = batch.end_row + h;
    const bool no_edits = file_.edits.replaced.empty();
    // The prefilter on the raw bytes, before the record is looked at further.
    const bool raw_prefilter = no_edits && prefilter_ && !spec_.raggedOnly;
    if (hits_) {
      hits_->reset(text.data(), text.size());
    }
    const std::size_t column = tester_.in_place_column();
    Cutter cutter(text.data(), text.size(), file_.delimiter, file_.quote, column, final);
    return cutter.run([&](const Cutter::Records& rs) __attribute__((always_inline)) {
      const std::uint64_t rec0 = batch.rec;
      std::size_t from = 0;
      std::size_t to = rs.count;
      if (rec0 < first_rec) {
        from = static_cast<std::size_t>(std::min<std::uint64_t>(to, first_rec - rec0));
      }
      if (rec0 + to > end_rec) {
        to = static_cast<std::size_t>(std::max(end_rec, rec0) - rec0);
        batch.stop = true;
      }
      if (progress.cancel.load(std::memory_order_relaxed)) [[unlikely]] {
        batch.stop = true;
        return false;
      }
      batch.rec = rec0 + to;
      if (from < to) {
        out.scanned += to - from;
      }
      std::uint64_t found[Cutter::Records::capacity];  // the chunk's matching rows
      std::size_t nfound = 0;
      for (std::size_t i = from; i < to; ++i) {
        bool match = false;
        if (raw_prefilter) {
          if (!hits_->passes(rs.begin[i], rs.end[i])) {
            ++out.counters.skipped_by_prefilter;
            continue;
          }
          match = test_record(text, rs, i, rec0 + i, out.counters, true);
        } else if (!no_edits || rs.non_ascii[i] || rs.cell_begin[i] == Cutter::npos ||
                   !tester_.compare_in_place(text.data() + rs.cell_begin[i],
                                             rs.cell_end[i] - rs.cell_begin[i], out.counters,
                                             match)) {
          match = test_record(text, rs, i, rec0 + i, out.counters, false);
        }
        // Kept without a branch: whether a row matches is what the data says.
        found[nfound] = rec0 + i - h;
        nfound += match ? 1 : 0;
      }
      for (std::size_t k = 0; k < nfound; ++k) {
        out.rows.add(found[k]);
      }
      matched_ += nfound;
      return !batch.stop;
    });
  }

  // A record the in-place compare did not settle: edits, the prefilter (unless `prefiltered`),
  // UTF-8 and every test.
  [[gnu::noinline]] bool test_record(std::string_view text, const Cutter::Records& rs,
                                     std::size_t i, std::uint64_t rec, Counters& counters,
                                     bool prefiltered) {
    const std::size_t begin = rs.begin[i];
    const std::size_t end = rs.end[i];
    std::string_view t = text.substr(begin, end - begin);
    bool edited = false;
    if (const auto& edits = file_.edits.replaced; !edits.empty()) {
      if (auto e = edits.find(rec); e != edits.end()) {
        t = e->second;
        edited = true;
      }
    }
    if (prefilter_ && !spec_.raggedOnly && !prefiltered) {
      bool ok = edited ? passes_prefilter(t, *prefilter_) : hits_->passes(begin, end);
      if (!ok) {
        ++counters.skipped_by_prefilter;
        return false;
      }
    }
    // The tests see the text as utf8_lossy gives it; only records with a high byte can differ.
    bool lossy = false;
    if (!edited && rs.non_ascii[i] && !cs::is_valid_utf8(t)) {
      cs::utf8_lossy_into(t, lossy_);
      t = lossy_;
      lossy = true;
    }
    bool match = false;
    if (!edited && !lossy && rs.cell_begin[i] != Cutter::npos &&
        tester_.compare_in_place(text.data() + rs.cell_begin[i], rs.cell_end[i] - rs.cell_begin[i],
                                 counters, match)) {
      return match;
    }
    return tester_.matches(t, counters);
  }

  const cs::OpenFile& file_;
  const FilterSpec& spec_;
  const std::optional<Prefilter>& prefilter_;
  RowTester tester_;
  record_hold::Hold hold_;
  BatchReader reader_;
  std::size_t window_;       // bytes read at a time
  std::uint64_t batch_ = 0;  // rows read at a time
  bool lossy_batches_ = false;
  std::optional<LiteralHits> hits_;
  mapped_memory::String lossy_;
  mapped_memory::String pending_;  // raw bytes of a lossy batch not yet converted
  std::uint64_t reported_scanned_ = 0;
  std::uint64_t reported_matches_ = 0;
  std::uint64_t matched_ = 0;
};

}  // namespace

std::vector<CutIsa> cut_isas() {
  std::vector<CutIsa> out;
  for (CutIsa isa : {CutIsa::sse2, CutIsa::avx2, CutIsa::avx512}) {
    if (cpu_has(isa)) {
      out.push_back(isa);
    }
  }
  return out;
}

void use_cut_isa(CutIsa isa) {
  classify_fn.store(classify_for(cpu_has(isa) ? isa : CutIsa::sse2), std::memory_order_relaxed);
}

std::expected<WorkerResult, std::string> scan_range(const cs::OpenFile& file,
                                                    const FilterSpec& spec,
                                                    const std::optional<Prefilter>& prefilter,
                                                    std::uint64_t first_row, std::uint64_t end_row,
                                                    FilterProgress& progress) {
  WorkerResult out;
  RangeScan scan(file, spec, prefilter, read_window, progress.cancel);
  if (!scan.error().empty()) {
    return std::unexpected(scan.error());
  }
  if (auto r = scan.scan(first_row, end_row, out, progress); !r) {
    return std::unexpected(r.error());
  }
  return out;
}

unsigned default_workers(std::uint64_t size) {
  if (size < (8ull << 20)) {
    return 1;
  }
  const unsigned n = runtime::core_count();
  return n == 0 ? 1 : std::min(n, max_workers);
}

std::expected<ScanOutcome, std::string> run(const cs::OpenFile& file, const FilterSpec& spec,
                                            FilterProgress& progress, unsigned workers,
                                            std::uint64_t piece_bytes, std::size_t window) {
  ScanOutcome out;
  const std::uint64_t rows = file.data_rows();
  if (rows == 0) {
    return out;
  }
  auto pre = prefilter_literals(spec);
  const std::uint64_t h = file.header_offset();
  auto starts = table_scan::piece_starts(file.index.blocks, &csv_index::Block::first_record,
                                         file.index.file_size, h, h + rows, piece_bytes);
  auto results = table_scan::run_pieces<WorkerResult>(
      starts.size(), workers == 0 ? default_workers(file.index.file_size) : workers,
      progress.cancel, "filter worker failed", [&](WorkerResult& result, auto& take) {
        RangeScan scan(file, spec, pre, window, progress.cancel);
        if (!scan.error().empty()) {
          return std::expected<void, std::string>(std::unexpected(scan.error()));
        }
        while (auto i = take()) {
          const std::uint64_t from = starts[*i] - h;
          const std::uint64_t to = *i + 1 < starts.size() ? starts[*i + 1] - h : rows;
          if (auto r = scan.scan(from, to, result, progress); !r) {
            return r;
          }
        }
        return std::expected<void, std::string>();
      });
  if (!results) {
    return std::unexpected(results.error());
  }
  for (auto& r : *results) {
    // Each worker's rows ascend; the workers' pieces interleave, which the union sorts out.
    out.matches |= r.rows;
    r.rows = cs::MatchSet();
    out.rows_scanned += r.scanned;
    out.counters.parsed += r.counters.parsed;
    out.counters.skipped_by_prefilter += r.counters.skipped_by_prefilter;
    out.counters.type_mismatches += r.counters.type_mismatches;
  }
  out.matches.runOptimize();
  out.cancelled = progress.cancel.load();
  return out;
}

}  // namespace nebrix::csv_filter

namespace nebrix::json_io {

using csv_json::FieldReader;
using namespace csv_filter;

Result<QuickSearch> Codec<QuickSearch>::decode(const Json& j) {
  QuickSearch q;
  std::string err;
  FieldReader r(j, "QuickSearch", 3);
  if (!r.shape_ok(err) || !r.read(0, "text", true, false, q.text, err) ||
      !r.read(1, "columns", false, false, q.columns, err) ||
      !r.read(2, "caseSensitive", false, false, q.caseSensitive, err)) {
    return std::unexpected(err);
  }
  return q;
}

Result<Predicate> Codec<Predicate>::decode(const Json& j) {
  return filter_spec_reader::read_predicate<Predicate>(j, {"isEmpty", "variant Predicate::IsEmpty"},
                                                       Predicate::Kind::is_empty);
}

Result<FilterSpec> Codec<FilterSpec>::decode(const Json& j) {
  return filter_spec_reader::read_spec<FilterSpec>(j, "raggedOnly", &FilterSpec::raggedOnly);
}

}  // namespace nebrix::json_io
