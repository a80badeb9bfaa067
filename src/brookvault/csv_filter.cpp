#include "brookvault/csv_filter.hpp"

#include <charconv>
#include <clocale>
#include <cmath>
#include <cstring>
#include <cwctype>
#include <exception>
#include <limits>
#include <thread>

#include <locale.h>

#include "brookvault/csv_json.hpp"
#include "brookvault/csv_service.hpp"

namespace nebrix::csv_filter {

namespace cs = csv_service;

namespace {

locale_t unicode_locale() {
  static locale_t loc = [] {
    locale_t l = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
    return l;
  }();
  return loc;
}

void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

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

// A 64-bit float in decimal syntax (sign, digits, fraction, exponent) or inf/infinity/nan.
std::optional<double> parse_number(std::string_view s) {
  std::string_view body = s;
  bool neg = false;
  if (!body.empty() && (body[0] == '+' || body[0] == '-')) {
    neg = body[0] == '-';
    body.remove_prefix(1);
  }
  if (csv_service::iequals_ascii(body, "inf") || csv_service::iequals_ascii(body, "infinity")) {
    return neg ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
  }
  if (csv_service::iequals_ascii(body, "nan")) {
    return std::numeric_limits<double>::quiet_NaN();
  }
  std::size_t i = 0;
  std::size_t int_digits = 0;
  while (i < body.size() && is_dig(body[i])) {
    ++i;
    ++int_digits;
  }
  std::size_t frac_digits = 0;
  if (i < body.size() && body[i] == '.') {
    ++i;
    while (i < body.size() && is_dig(body[i])) {
      ++i;
      ++frac_digits;
    }
  }
  if (int_digits + frac_digits == 0) {
    return std::nullopt;
  }
  if (i < body.size() && (body[i] == 'e' || body[i] == 'E')) {
    ++i;
    if (i < body.size() && (body[i] == '+' || body[i] == '-')) {
      ++i;
    }
    std::size_t e = i;
    while (i < body.size() && is_dig(body[i])) {
      ++i;
    }
    if (i == e) {
      return std::nullopt;
    }
  }
  if (i != body.size()) {
    return std::nullopt;
  }
  double v = 0;
  auto res = std::from_chars(body.data(), body.data() + body.size(), v);
  if (res.ec == std::errc::result_out_of_range) {
    // Too small underflows to 0, too large overflows to infinity.
    auto e = body.find_first_of("eE");
    bool tiny = e != std::string_view::npos && e + 1 < body.size() && body[e + 1] == '-';
    v = tiny ? 0.0 : std::numeric_limits<double>::infinity();
  } else if (res.ec != std::errc()) {
    return std::nullopt;
  }
  return neg ? -v : v;
}

template <class T>
bool apply_op(CompareOp op, const T& a, const T& b) {
  switch (op) {
    case CompareOp::eq:
      return a == b;
    case CompareOp::neq:
      return a != b;
    case CompareOp::lt:
      return a < b;
    case CompareOp::lte:
      return a <= b;
    case CompareOp::gt:
      return a > b;
    case CompareOp::gte:
      return a >= b;
  }
  return false;
}

// An "eq" value that compares as a number or a boolean can equal cells with other bytes.
bool compares_by_bytes(std::string_view value) {
  std::string_view t = cs::trim_ws(value);
  if (parse_number(t)) {
    return false;
  }
  return !(csv_service::iequals_ascii(t, "true") || csv_service::iequals_ascii(t, "false"));
}

std::optional<std::string> predicate_literal(const Predicate& p) {
  bool eligible = (p.kind == Predicate::Kind::compare && p.compare_op == CompareOp::eq &&
                   compares_by_bytes(p.value)) ||
                  (p.kind == Predicate::Kind::text && p.caseSensitive);
  if (eligible && usable_literal(p.value)) {
    return p.value;
  }
  return std::nullopt;
}

}  // namespace

std::string lower(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  locale_t loc = unicode_locale();
  std::size_t i = 0;
  while (i < text.size()) {
    auto b = static_cast<unsigned char>(text[i]);
    if (b < 0x80) {
      out += (b >= 'A' && b <= 'Z') ? static_cast<char>(b - 'A' + 'a') : static_cast<char>(b);
      ++i;
      continue;
    }
    std::size_t n = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
    if (i + n > text.size() || n == 1) {
      out += text[i];
      ++i;
      continue;
    }
    char32_t c = b & (n == 2 ? 0x1F : n == 3 ? 0x0F : 0x07);
    for (std::size_t k = 1; k < n; ++k) {
      c = (c << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    }
    char32_t l = loc ? static_cast<char32_t>(::towlower_l(static_cast<wint_t>(c), loc)) : c;
    append_utf8(out, l);
    i += n;
  }
  return out;
}

bool text_match(std::string_view text, TextOp op, std::string_view needle, bool case_sensitive) {
  if (!case_sensitive) {
    std::string t = lower(text);
    std::string n = lower(needle);
    return text_match(t, op, n, true);
  }
  switch (op) {
    case TextOp::contains:
      return contains_bytes(text, needle);
    case TextOp::equals:
      return text == needle;
    case TextOp::starts_with:
      return text.starts_with(needle);
    case TextOp::ends_with:
      return text.ends_with(needle);
  }
  return false;
}

bool eval_predicate(const std::vector<std::string>& cells, const Predicate& p, Counters& counters) {
  if (p.column >= cells.size()) {
    if (p.kind == Predicate::Kind::is_empty) {
      return !p.negated;
    }
    return false;
  }
  const std::string& cell = cells[p.column];
  switch (p.kind) {
    case Predicate::Kind::is_empty: {
      bool empty = cs::trim_ws(cell).empty();
      return p.negated ? !empty : empty;
    }
    case Predicate::Kind::text:
      return text_match(cell, p.text_op, p.value, p.caseSensitive);
    case Predicate::Kind::compare: {
      std::string_view c = cs::trim_ws(cell);
      std::string_view v = cs::trim_ws(p.value);
      if (auto num = parse_number(v)) {
        auto kind = cs::classify(c);
        std::optional<double> cn;
        if (kind == "integer" || kind == "float") {
          cn = parse_number(c);
        }
        if (!cn || std::isnan(*cn) || std::isnan(*num)) {
          ++counters.type_mismatches;
          return false;
        }
        return apply_op(p.compare_op, *cn, *num);
      }
      if (csv_service::iequals_ascii(v, "true") || csv_service::iequals_ascii(v, "false")) {
        if (cs::classify(c) != "boolean") {
          ++counters.type_mismatches;
          return false;
        }
        bool cb = csv_service::iequals_ascii(c, "true") || csv_service::iequals_ascii(c, "yes");
        bool vb = csv_service::iequals_ascii(v, "true");
        return apply_op(p.compare_op, cb, vb);
      }
      return apply_op(p.compare_op, c, std::string_view(p.value));
    }
  }
  return false;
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

bool row_matches(std::string_view t, const cs::OpenFile& file, const FilterSpec& spec,
                 const std::optional<Prefilter>& pre, Counters& counters) {
  if (spec.raggedOnly) {
    ++counters.parsed;
    return cs::field_spans(t, file.delimiter, file.quote).size() != file.columns.size();
  }
  if (pre) {
    bool ok = true;
    for (const auto& lit : pre->required) {
      if (!contains_bytes(t, lit)) {
        ok = false;
        break;
      }
    }
    if (ok && !pre->alternatives.empty()) {
      ok = false;
      for (const auto& lit : pre->alternatives) {
        if (contains_bytes(t, lit)) {
          ok = true;
          break;
        }
      }
    }
    if (!ok) {
      ++counters.skipped_by_prefilter;
      return false;
    }
  }
  // Only the cells a test reads are unquoted; the others stay empty but keep the count.
  // Reused per worker thread: most rows are short and allocation would dominate.
  thread_local std::vector<cs::Span> spans;
  thread_local std::vector<std::string> cells;
  cs::field_spans_into(t, file.delimiter, file.quote, spans);
  cells.resize(spans.size());
  const std::size_t upto = std::min(spans.size(), needed_cells(spec));
  for (std::size_t c = 0; c < spans.size(); ++c) {
    std::string_view raw = t.substr(spans[c].first, spans[c].second - spans[c].first);
    if (c >= upto) {
      cells[c].clear();
    } else if (raw.empty() || raw[0] != file.quote) {
      cells[c].assign(raw);
    } else {
      cells[c] = cs::unquote(raw, file.quote);
    }
  }
  ++counters.parsed;
  bool pred = true;
  if (!spec.predicates.empty()) {
    if (spec.combine == Combine::all) {
      for (const auto& p : spec.predicates) {
        if (!eval_predicate(cells, p, counters)) {
          pred = false;
          break;
        }
      }
    } else {
      pred = false;
      for (const auto& p : spec.predicates) {
        if (eval_predicate(cells, p, counters)) {
          pred = true;
          break;
        }
      }
    }
  }
  if (!pred) {
    return false;
  }
  if (spec.quickSearch && !spec.quickSearch->text.empty()) {
    const auto& qs = *spec.quickSearch;
    auto hit = [&](std::size_t c) {
      return text_match(cells[c], TextOp::contains, qs.text, qs.caseSensitive);
    };
    bool any = false;
    if (qs.columns.empty()) {
      for (std::size_t c = 0; c < cells.size() && !any; ++c) {
        any = hit(c);
      }
    } else {
      for (auto c : qs.columns) {
        if (c < cells.size() && hit(static_cast<std::size_t>(c))) {
          any = true;
          break;
        }
      }
    }
    return any;
  }
  return true;
}

std::size_t block_for(const std::vector<csv_index::Block>& blocks, std::uint64_t record) {
  auto it = std::upper_bound(
      blocks.begin(), blocks.end(), record,
      [](std::uint64_t r, const csv_index::Block& b) { return r < b.first_record; });
  return it == blocks.begin() ? 0 : static_cast<std::size_t>(it - blocks.begin()) - 1;
}

}  // namespace

std::expected<WorkerResult, std::string> scan_range(const cs::OpenFile& file,
                                                    const FilterSpec& spec,
                                                    const std::optional<Prefilter>& prefilter,
                                                    std::uint64_t first_row, std::uint64_t end_row,
                                                    FilterProgress& progress) {
  WorkerResult out;
  const std::uint64_t h = file.header_offset();
  const auto& blocks = file.index.blocks;
  std::uint64_t avg =
      file.index.num_records == 0 ? 0 : file.index.file_size / file.index.num_records;
  std::uint64_t batch = std::max<std::uint64_t>(64, (4ull << 20) / std::max<std::uint64_t>(avg, 1));
  std::uint64_t row = first_row;
  std::uint64_t reported_scanned = 0;
  std::uint64_t reported_matches = 0;
  while (row < end_row && !progress.cancel.load(std::memory_order_relaxed)) {
    std::uint64_t n = std::min(end_row - row, batch);
    std::uint64_t r = row + h;
    std::uint64_t start = 0;
    std::uint64_t end = file.index.file_size;
    std::uint64_t rec = 0;
    if (!blocks.empty()) {
      std::size_t b = block_for(blocks, r);
      start = blocks[b].byte_offset;
      rec = blocks[b].first_record;
      std::size_t e = block_for(blocks, r + n);
      end = e + 1 < blocks.size() ? blocks[e + 1].byte_offset : file.index.file_size;
      end = std::max(end, start);
    }
    auto text = cs::read_range(file.path, start, end);
    if (!text) {
      return std::unexpected(text.error());
    }
    cs::RecordIter it(*text, file.delimiter, file.quote);
    std::optional<std::uint64_t> last;
    for (;; ++rec) {
      auto record = it.next();
      if (!record) {
        break;
      }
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
      std::string_view t = *record;
      if (!file.edits.replaced.empty()) {
        if (auto e = file.edits.replaced.find(rec); e != file.edits.replaced.end()) {
          t = e->second;
        }
      }
      ++out.scanned;
      if (row_matches(t, file, spec, prefilter, out.counters)) {
        out.rows.push_back(this_row);
      }
    }
    progress.rows_scanned.fetch_add(out.scanned - reported_scanned, std::memory_order_relaxed);
    progress.matches.fetch_add(out.rows.size() - reported_matches, std::memory_order_relaxed);
    reported_scanned = out.scanned;
    reported_matches = out.rows.size();
    if (!last || *last + 1 <= row) {
      break;
    }
    row = *last + 1;
  }
  return out;
}

std::expected<ScanOutcome, std::string> run(const cs::OpenFile& file, const FilterSpec& spec,
                                            FilterProgress& progress, unsigned workers) {
  ScanOutcome out;
  const std::uint64_t rows = file.data_rows();
  if (rows == 0) {
    return out;
  }
  auto pre = prefilter_literals(spec);
  unsigned n = workers;
  if (n == 0) {
    n = file.index.file_size < (8ull << 20) ? 1 : std::thread::hardware_concurrency();
    n = n == 0 ? 1 : std::min(n, 8u);
  }
  std::uint64_t step = (rows + n - 1) / n;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> ranges;
  for (std::uint64_t s = 0; s < rows; s += step) {
    ranges.emplace_back(s, std::min(rows, s + step));
  }
  std::vector<std::expected<WorkerResult, std::string>> results(
      ranges.size(), std::unexpected(std::string("filter worker failed")));
  {
    std::vector<std::jthread> threads;
    for (std::size_t i = 0; i < ranges.size(); ++i) {
      threads.emplace_back([&, i] {
        try {
          results[i] = scan_range(file, spec, pre, ranges[i].first, ranges[i].second, progress);
        } catch (const std::exception& e) {
          results[i] = std::unexpected(std::string("filter worker failed: ") + e.what());
        }
      });
    }
  }
  for (auto& r : results) {
    if (!r) {
      return std::unexpected(r.error());
    }
  }
  for (auto& r : results) {
    if (!r->rows.empty()) {
      out.matches.addMany(r->rows.size(), r->rows.data());
    }
    out.rows_scanned += r->scanned;
    out.counters.parsed += r->counters.parsed;
    out.counters.skipped_by_prefilter += r->counters.skipped_by_prefilter;
    out.counters.type_mismatches += r->counters.type_mismatches;
  }
  out.matches.runOptimize();
  out.cancelled = progress.cancel.load();
  return out;
}

}  // namespace nebrix::csv_filter

namespace nebrix::json_io {

using csv_json::FieldReader;
using namespace csv_filter;

namespace {

Result<std::uint64_t> decode_column(const Json& j) { return decode<std::uint64_t>(j); }

}  // namespace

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
  Predicate p;
  std::string kind;
  if (j.is_object()) {
    auto k = j.find("kind");
    if (k == j.end()) {
      return std::unexpected("missing field `kind`");
    }
    if (!k->is_string()) {
      return std::unexpected(invalid_type(*k, "variant identifier"));
    }
    kind = k->get<std::string>();
  } else if (j.is_array() && !j.empty() && j[0].is_string()) {
    kind = j[0].get<std::string>();
  } else {
    return std::unexpected(invalid_type(j, "internally tagged enum Predicate"));
  }
  // The array form carries the tag first; the variant's fields follow.
  Json rest = j;
  if (j.is_array()) {
    rest = Json::array();
    for (std::size_t i = 1; i < j.size(); ++i) {
      rest.push_back(j[i]);
    }
  }
  std::string err;
  auto compare_op = [](const Json& v) { return csv_json::decode_enum<CompareOp>(v); };
  auto text_op = [](const Json& v) { return csv_json::decode_enum<TextOp>(v); };
  if (kind == "compare") {
    p.kind = Predicate::Kind::compare;
    FieldReader r(rest, "variant Predicate::Compare", 3);
    if (!r.shape_ok(err) || !r.read(0, "column", true, false, p.column, err, decode_column) ||
        !r.read(1, "op", true, false, p.compare_op, err, compare_op) ||
        !r.read(2, "value", true, false, p.value, err)) {
      return std::unexpected(err);
    }
  } else if (kind == "text") {
    p.kind = Predicate::Kind::text;
    FieldReader r(rest, "variant Predicate::Text", 4);
    if (!r.shape_ok(err) || !r.read(0, "column", true, false, p.column, err, decode_column) ||
        !r.read(1, "op", true, false, p.text_op, err, text_op) ||
        !r.read(2, "value", true, false, p.value, err) ||
        !r.read(3, "caseSensitive", false, false, p.caseSensitive, err)) {
      return std::unexpected(err);
    }
  } else if (kind == "isEmpty") {
    p.kind = Predicate::Kind::is_empty;
    FieldReader r(rest, "variant Predicate::IsEmpty", 2);
    if (!r.shape_ok(err) || !r.read(0, "column", true, false, p.column, err, decode_column) ||
        !r.read(1, "negated", true, false, p.negated, err)) {
      return std::unexpected(err);
    }
  } else {
    return std::unexpected(unknown_variant(kind, {"compare", "text", "isEmpty"}));
  }
  return p;
}

Result<FilterSpec> Codec<FilterSpec>::decode(const Json& j) {
  FilterSpec s;
  std::string err;
  FieldReader r(j, "FilterSpec", 4);
  auto combine = [](const Json& v) { return csv_json::decode_enum<Combine>(v); };
  if (!r.shape_ok(err) || !r.read(0, "predicates", false, false, s.predicates, err) ||
      !r.read(1, "combine", true, false, s.combine, err, combine) ||
      !r.read(2, "quickSearch", false, true, s.quickSearch, err) ||
      !r.read(3, "raggedOnly", false, false, s.raggedOnly, err)) {
    return std::unexpected(err);
  }
  return s;
}

}  // namespace nebrix::json_io
