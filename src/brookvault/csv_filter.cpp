#include "brookvault/csv_filter.hpp"

#include <cmath>
#include <cstring>
#include <exception>
#include <limits>
#include <memory>
#include <system_error>
#include <thread>

#include <emmintrin.h>
#include <fcntl.h>
#include <unistd.h>

#include "brookvault/csv_json.hpp"
#include "brookvault/csv_service.hpp"
#include "brookvault/filter_spec_reader.hpp"
#include "brookvault/table_scan.hpp"
#include "platform/input/regular_file.hpp"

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
  auto push = [&](const std::string& name) {
    if (out.scanFields.empty() || out.scanFields.back() != name) {
      out.scanFields.push_back(name);
    }
  };
  for (const auto& p : spec.predicates) {
    if (p.column < file.columns.size()) {
      push(file.columns[p.column].name);
    }
  }
  if (spec.quickSearch && !spec.quickSearch->text.empty()) {
    if (spec.quickSearch->columns.empty()) {
      push("(every column)");
    } else {
      for (auto c : spec.quickSearch->columns) {
        if (c < file.columns.size()) {
          push(file.columns[c].name);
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
constexpr std::size_t pad_bytes = 16;

// Records of a padded buffer, cut as RecordIter cuts them, sixteen bytes at a time: only quotes
// and line feeds stop the scan. Also tells whether a record holds a byte above 0x7F, the only
// records UTF-8 has to be checked in.
class Cutter {
 public:
  Cutter(const char* data, std::size_t size, char delimiter, char quote)
      : d_(data),
        n_(size),
        delimiter_(delimiter),
        quote_(quote),
        vq_(_mm_set1_epi8(quote)),
        vlf_(_mm_set1_epi8('\n')) {
    if (n_ > 0) {
      load();
    }
  }

  // The next record [begin, end), end before any CR that precedes its line feed.
  bool next(std::size_t& begin, std::size_t& end, bool& non_ascii) {
    if (pos_ >= n_) {
      return false;
    }
    begin = pos_;
    bool in_quote = false;
    for (;;) {
      while (events_ == 0) {
        if (high_ != 0) {
          last_high_ = blk_ + 31 - static_cast<std::size_t>(__builtin_clz(high_));
        }
        blk_ += 16;
        if (blk_ >= n_) {
          end = n_;
          non_ascii = last_high_ != npos && last_high_ >= begin;
          finish(begin, end);
          pos_ = n_;
          return true;
        }
        load();
      }
      std::size_t p = blk_ + static_cast<std::size_t>(__builtin_ctz(events_));
      events_ &= events_ - 1;
      if (d_[p] == quote_) {
        if (in_quote) {
          in_quote = false;
        } else {
          int before = p > 0 ? static_cast<unsigned char>(d_[p - 1]) : -1;
          if (before < 0 || before == static_cast<unsigned char>(delimiter_) || before == '\n' ||
              before == '\r' || before == static_cast<unsigned char>(quote_)) {
            in_quote = true;
          }
        }
      } else if (!in_quote) {
        std::size_t lo = begin > blk_ ? begin - blk_ : 0;
        unsigned in_record = ((1u << (p - blk_)) - 1) & ~((1u << lo) - 1);
        non_ascii = (last_high_ != npos && last_high_ >= begin) || (high_ & in_record) != 0;
        end = p;
        finish(begin, end);
        pos_ = p + 1;
        return true;
      }
    }
  }

 private:
  static constexpr std::size_t npos = static_cast<std::size_t>(-1);

  void load() {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d_ + blk_));
    events_ = static_cast<unsigned>(
        _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(v, vq_), _mm_cmpeq_epi8(v, vlf_))));
    high_ = static_cast<unsigned>(_mm_movemask_epi8(v));
    if (n_ - blk_ < 16) {
      unsigned live = (1u << (n_ - blk_)) - 1;
      events_ &= live;
      high_ &= live;
    }
  }
  void finish(std::size_t begin, std::size_t& end) const {
    if (end > begin && d_[end - 1] == '\r') {
      --end;
    }
  }

  const char* d_;
  std::size_t n_;
  char delimiter_;
  char quote_;
  __m128i vq_;
  __m128i vlf_;
  std::size_t pos_ = 0;
  std::size_t blk_ = 0;
  unsigned events_ = 0;
  unsigned high_ = 0;
  std::size_t last_high_ = npos;  // the last byte above 0x7F before blk_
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
    }
  }

  // Why the tests cannot run; empty when they can.
  const std::string& error() const { return error_; }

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
  const cs::OpenFile& file_;
  const FilterSpec& spec_;
  std::vector<Prepared> prepared_;
  std::size_t upto_ = 0;
  std::vector<bool> read_;              // cells past its end are read
  const QuickSearch* quick_ = nullptr;  // the quick search, when it has text
  std::optional<table_filter::TextKernel> quick_test_;
  bool number_only_ = false;  // the one test is a numeric compare
  std::string error_;         // a test that cannot be built
  std::vector<cs::Span> spans_;
  std::vector<std::string_view> cells_;
  std::vector<std::string> decoded_;
  std::string scratch_;
};

std::size_t block_for(const std::vector<csv_index::Block>& blocks, std::uint64_t record) {
  auto it = std::upper_bound(
      blocks.begin(), blocks.end(), record,
      [](std::uint64_t r, const csv_index::Block& b) { return r < b.first_record; });
  return it == blocks.begin() ? 0 : static_cast<std::size_t>(it - blocks.begin()) - 1;
}

std::string sys_error(int err) { return std::error_code(err, std::generic_category()).message(); }

// A file read batch by batch into one reused, padded buffer, raw: UTF-8 is checked later, and
// only in the records a test reads.
class BatchReader {
 public:
  explicit BatchReader(const std::filesystem::path& path) {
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

  // Bytes [start, end), with the messages read_range gives.
  std::expected<std::string_view, std::string> read(std::uint64_t start, std::uint64_t end) {
    if (fd_ < 0) {
      return std::unexpected("Cannot open file: " + open_error_);
    }
    if (start >= end) {
      return std::string_view();
    }
    auto want = static_cast<std::size_t>(end - start);
    reserve(want);
    std::size_t got = 0;
    while (got < want) {
      ssize_t r = ::pread(fd_, buf_.get() + got, want - got, static_cast<off_t>(start + got));
      if (r < 0) {
        if (errno == EINTR) {
          continue;
        }
        int err = errno;
        if (err == EINVAL) {
          return std::unexpected("Cannot seek: " + sys_error(err));
        }
        return std::unexpected("Read failed: " + sys_error(err));
      }
      if (r == 0) {
        break;
      }
      got += static_cast<std::size_t>(r);
    }
    std::memset(buf_.get() + got, 0, pad_bytes);
    return std::string_view(buf_.get(), got);
  }

  // Replaces the buffer's text by `text` (padded like a read).
  std::string_view hold(const std::string& text) {
    reserve(text.size());
    std::memcpy(buf_.get(), text.data(), text.size());
    std::memset(buf_.get() + text.size(), 0, pad_bytes);
    return std::string_view(buf_.get(), text.size());
  }

 private:
  void reserve(std::size_t n) {
    if (n > capacity_ || !buf_) {
      buf_ = std::make_unique_for_overwrite<char[]>(n + pad_bytes);
      capacity_ = n;
    }
  }

  int fd_ = -1;
  std::string open_error_;
  std::unique_ptr<char[]> buf_;
  std::size_t capacity_ = 0;
};

// One worker's scan of its pieces: the tests, the prefilter's search and the read buffer, kept
// from piece to piece.
class RangeScan {
 public:
  RangeScan(const cs::OpenFile& file, const FilterSpec& spec,
            const std::optional<Prefilter>& prefilter)
      : file_(file), spec_(spec), prefilter_(prefilter), tester_(file, spec), reader_(file.path) {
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
    const auto& edits = file_.edits.replaced;
    const auto& prefilter = prefilter_;
    std::uint64_t row = first_row;
    std::uint64_t reported_scanned = out.scanned;
    std::uint64_t reported_matches = 0;
    std::uint64_t matched = 0;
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
      auto read = reader_.read(start, end);
      if (!read) {
        return std::unexpected(read.error());
      }
      std::string_view text = *read;
      if (lossy_batches_) {
        text = reader_.hold(cs::utf8_lossy(text));
      }
      if (hits_) {
        hits_->reset(text.data(), text.size());
      }
      Cutter cut(text.data(), text.size(), file_.delimiter, file_.quote);
      std::optional<std::uint64_t> last;
      std::size_t rb = 0;
      std::size_t re = 0;
      bool non_ascii = false;
      for (; cut.next(rb, re, non_ascii); ++rec) {
        if (rec < h) {
          continue;
        }
        std::uint64_t this_row = rec - h;
        if (this_row >= end_row) {
          break;
        }
        last = this_row;
        if (this_row < row) {
          continue;
        }
        // A batch can hold millions of short rows: look at the cancel flag within it too.
        if ((out.scanned & 4095) == 4095 && progress.cancel.load(std::memory_order_relaxed)) {
          break;
        }
        ++out.scanned;
        std::string_view t = text.substr(rb, re - rb);
        bool edited = false;
        if (!edits.empty()) {
          if (auto e = edits.find(rec); e != edits.end()) {
            t = e->second;
            edited = true;
          }
        }
        if (prefilter && !spec_.raggedOnly) {
          bool ok = edited ? passes_prefilter(t, *prefilter) : hits_->passes(rb, re);
          if (!ok) {
            ++out.counters.skipped_by_prefilter;
            continue;
          }
        }
        // The tests see the text as utf8_lossy gives it; only records with a high byte can
        // differ.
        if (!edited && non_ascii && !cs::is_valid_utf8(t)) {
          lossy_ = cs::utf8_lossy(t);
          t = lossy_;
        }
        if (tester_.matches(t, out.counters)) {
          out.rows.add(this_row);
          ++matched;
        }
      }
      progress.rows_scanned.fetch_add(out.scanned - reported_scanned, std::memory_order_relaxed);
      progress.matches.fetch_add(matched - reported_matches, std::memory_order_relaxed);
      reported_scanned = out.scanned;
      reported_matches = matched;
      if (!last || *last + 1 <= row) {
        break;
      }
      row = *last + 1;
    }
    return {};
  }

 private:
  const cs::OpenFile& file_;
  const FilterSpec& spec_;
  const std::optional<Prefilter>& prefilter_;
  RowTester tester_;
  BatchReader reader_;
  std::uint64_t batch_ = 0;  // rows read at a time
  bool lossy_batches_ = false;
  std::optional<LiteralHits> hits_;
  std::string lossy_;
};

}  // namespace

std::expected<WorkerResult, std::string> scan_range(const cs::OpenFile& file,
                                                    const FilterSpec& spec,
                                                    const std::optional<Prefilter>& prefilter,
                                                    std::uint64_t first_row, std::uint64_t end_row,
                                                    FilterProgress& progress) {
  WorkerResult out;
  RangeScan scan(file, spec, prefilter);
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
  const unsigned n = std::thread::hardware_concurrency();
  return n == 0 ? 1 : std::min(n, max_workers);
}

std::expected<ScanOutcome, std::string> run(const cs::OpenFile& file, const FilterSpec& spec,
                                            FilterProgress& progress, unsigned workers,
                                            std::uint64_t piece_bytes) {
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
        RangeScan scan(file, spec, pre);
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
