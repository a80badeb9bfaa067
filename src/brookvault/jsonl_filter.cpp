#include "brookvault/jsonl_filter.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <thread>

#include <emmintrin.h>

#include "brookvault/csv_json.hpp"
#include "brookvault/filter_spec_reader.hpp"
#include "brookvault/json_text.hpp"
#include "brookvault/table_scan.hpp"
#include "platform/runtime/thread_guard.hpp"

namespace nebrix::jsonl_filter {

namespace js = jsonl_service;

namespace {

// A literal the line must hold byte for byte, once its \u escapes are decoded (matches()): only
// when no writer could have spelt the value otherwise. Numbers have many spellings (42, 42.0,
// 4.2e1), JSON writers may write quotes, backslashes, slashes and control characters as two-byte
// escapes, and text beyond ASCII is left to the parse.
bool literal_safe(std::string_view v) {
  for (unsigned char c : v) {
    if (c == '"' || c == '\\' || c == '/' || c < 0x20 || c >= 0x7F) {
      return false;
    }
  }
  return true;
}

std::optional<std::string> literal_of(const Predicate& p) {
  if (p.value.empty() || !literal_safe(p.value)) {
    return std::nullopt;
  }
  if (p.kind == Predicate::Kind::compare && p.compare_op == CompareOp::eq &&
      !table_filter::parse_number(js::trim_blank(p.value))) {
    return p.value;
  }
  if (p.kind == Predicate::Kind::text && p.caseSensitive && p.text_op != TextOp::regex) {
    return p.value;
  }
  return std::nullopt;
}

// Sixteen places at a time are tested for the literal's first and last bytes together, so that
// few are compared in full: a search for the first byte alone stops at every common letter.
bool literal_in(std::string_view line, std::string_view lit) {
  const std::size_t n = lit.size();
  if (n < 2 || line.size() < n) {
    return line.find(lit) != std::string_view::npos;
  }
  const __m128i first = _mm_set1_epi8(lit[0]);
  const __m128i last = _mm_set1_epi8(lit[n - 1]);
  const char* s = line.data();
  const std::size_t starts = line.size() - n + 1;  // the places a match may start
  std::size_t i = 0;
  for (; i + 16 <= starts; i += 16) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i + n - 1));
    auto m = static_cast<unsigned>(
        _mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(a, first), _mm_cmpeq_epi8(b, last))));
    for (; m != 0; m &= m - 1) {
      const auto k = static_cast<std::size_t>(__builtin_ctz(m));
      if (std::memcmp(s + i + k + 1, lit.data() + 1, n - 2) == 0) {
        return true;
      }
    }
  }
  return line.substr(i).find(lit) != std::string_view::npos;
}

}  // namespace

bool is_empty_spec(const FilterSpec& spec) {
  return spec.predicates.empty() && !(spec.quickSearch && !spec.quickSearch->text.empty()) &&
         !spec.badLinesOnly;
}

std::optional<Prefilter> prefilter_literals(const FilterSpec& spec) {
  if (spec.badLinesOnly) {
    return std::nullopt;
  }
  std::optional<std::string> quick;
  if (spec.quickSearch && !spec.quickSearch->text.empty() && spec.quickSearch->caseSensitive &&
      literal_safe(spec.quickSearch->text)) {
    quick = spec.quickSearch->text;
  }
  Prefilter pf;
  if (spec.combine == Combine::all) {
    for (const auto& p : spec.predicates) {
      if (auto lit = literal_of(p)) {
        pf.all.push_back(std::move(*lit));
      }
    }
    if (quick) {
      pf.all.push_back(*quick);
    }
    if (pf.all.empty()) {
      return std::nullopt;
    }
    return pf;
  }
  bool every = !spec.predicates.empty();
  for (const auto& p : spec.predicates) {
    auto lit = literal_of(p);
    if (!lit) {
      every = false;
      break;
    }
    pf.any.push_back(std::move(*lit));
  }
  if (!every) {
    pf.any.clear();
    if (!quick) {
      return std::nullopt;
    }
  }
  if (quick) {
    pf.all.push_back(*quick);
  }
  return pf;
}

namespace {

// A raw JSON value as a compare reads it: numbers and booleans by their JSON type, text only
// for strings (decoded).
struct CompareCell {
  std::string_view family;
  std::string_view cell;  // trimmed
  std::string decoded{};
  std::optional<double> number() const {
    if (family != "integer" && family != "float") {
      return std::nullopt;
    }
    return table_filter::parse_number(cell);
  }
  std::optional<bool> boolean() const {
    if (family != "boolean") {
      return std::nullopt;
    }
    return cell == "true";
  }
  std::optional<std::string_view> text() {
    if (family != "string") {
      return std::nullopt;
    }
    decoded = js::render_value(cell).value_or(std::string(cell));
    return decoded;
  }
};

// `i` is the predicate's place in the spec and so in the plan.
// What a test of one line's values writes: a decoded value and its lower-cased text.
struct Scratch {
  std::string shown;
  std::string fold;
};

// Lets go of a long value's text once its line is answered: a worker's buffers, kept from line to
// line, would otherwise keep the longest value they met for as long as the thread lives, so that
// a filter's memory grew with each long line a new worker met.
struct LetGoLong {
  Scratch& s;
  explicit LetGoLong(Scratch& scratch) : s(scratch) {}
  LetGoLong(const LetGoLong&) = delete;
  LetGoLong& operator=(const LetGoLong&) = delete;
  ~LetGoLong() {
    constexpr std::size_t long_text = std::size_t{1} << 20;
    for (std::string* t : {&s.shown, &s.fold}) {
      if (t->capacity() > long_text) {
        std::string().swap(*t);
      }
    }
  }
};

bool eval_raw(std::optional<std::string_view> raw, const Predicate& p, const LinePlan& plan,
              std::size_t i, Counters& counters, Scratch& scratch) {
  switch (p.kind) {
    case Predicate::Kind::is_null:
      return table_filter::missing_test(!raw || js::trim_blank(*raw) == "null", p.negated);
    case Predicate::Kind::text: {
      if (!raw) {
        return false;
      }
      // A plain value is tested where it lies; only an escaped one is decoded.
      auto shown = js::render_view(*raw, scratch.shown);
      return shown && (*plan.texts[i])(*shown, scratch.fold);
    }
    case Predicate::Kind::compare:
      break;
  }
  if (!raw) {
    return false;
  }
  const std::string_view cell = js::trim_blank(*raw);
  if (const auto& want = plan.values[i].number) {
    // Only a JSON number compares with a number, read from its text as written.
    const char c = cell.empty() ? '\0' : cell[0];
    std::optional<double> have;
    if (c == '-' || (c >= '0' && c <= '9')) {
      have = table_filter::parse_number(cell);
    }
    if (!have || std::isnan(*have) || std::isnan(*want)) {
      ++counters.type_mismatches;
      return false;
    }
    return table_filter::compare(p.compare_op, *have, *want);
  }
  auto r =
      table_filter::compare(plan.values[i], p.compare_op, CompareCell{js::family_of(cell), cell});
  if (r == table_filter::Outcome::mismatch) {
    ++counters.type_mismatches;
  }
  return r == table_filter::Outcome::yes;
}

}  // namespace

bool eval_predicate(std::string_view line, const Predicate& p,
                    const std::vector<js::JsonlColumn>& columns, Counters& counters) {
  if (p.column >= columns.size()) {
    return false;
  }
  FilterSpec one;
  one.predicates = {p};
  const LinePlan plan(one, columns);
  if (!plan.error.empty()) {
    return false;
  }
  auto raw = js::raw_at(line, columns[p.column].path);
  Scratch scratch;
  return eval_raw(raw ? std::optional<std::string_view>(*raw) : std::nullopt, one.predicates[0],
                  plan, 0, counters, scratch);
}

LinePlan::LinePlan(const FilterSpec& spec, const std::vector<js::JsonlColumn>& columns) {
  std::vector<const std::vector<std::string>*> paths;
  std::vector<std::size_t> slot_of(columns.size(), none);
  auto slot = [&](std::uint64_t c) {
    if (c >= columns.size()) {
      return none;
    }
    if (slot_of[c] == none) {
      slot_of[c] = paths.size();
      paths.push_back(&columns[c].path);
    }
    return slot_of[c];
  };
  for (const auto& p : spec.predicates) {
    predicate_slots.push_back(slot(p.column));
    values.push_back(p.kind == Predicate::Kind::compare
                         ? table_filter::CompareValue::read(p.value, js::trim_blank(p.value),
                                                            table_filter::BoolWords::exact)
                         : table_filter::CompareValue{});
    texts.emplace_back();
    if (p.kind == Predicate::Kind::text) {
      auto k = table_filter::TextKernel::make(p.text_op, p.value, p.caseSensitive,
                                              table_filter::Fold::lower);
      if (k) {
        texts.back() = std::move(*k);
      } else if (error.empty()) {
        error = k.error();
      }
    }
  }
  if (spec.quickSearch && !spec.quickSearch->text.empty()) {
    // A contains test never fails to build.
    quick =
        *table_filter::TextKernel::make(TextOp::contains, spec.quickSearch->text,
                                        spec.quickSearch->caseSensitive, table_filter::Fold::lower);
    if (spec.quickSearch->columns.empty()) {
      for (std::uint64_t c = 0; c < columns.size(); ++c) {
        quick_slots.push_back(slot(c));
      }
    } else {
      for (auto c : spec.quickSearch->columns) {
        if (c < columns.size()) {
          quick_slots.push_back(slot(c));
        }
      }
    }
  }
  lookup.emplace(paths);
}

bool line_matches(std::string_view line, const FilterSpec& spec,
                  const std::optional<Prefilter>& prefilter,
                  const std::vector<js::JsonlColumn>& columns, Counters& counters) {
  return line_matches(line, spec, prefilter, LinePlan(spec, columns), counters);
}

namespace {

// `padded`: the line is a LineReader's view, parsed where it lies.
bool matches(std::string_view line, bool padded, const FilterSpec& spec,
             const std::optional<Prefilter>& prefilter, const LinePlan& plan, Counters& counters) {
  if (spec.badLinesOnly) {
    ++counters.parsed;
    return !json_text::is_one_value(line);
  }
  if (prefilter) {
    auto holds = [&](std::string_view text) {
      return std::all_of(prefilter->all.begin(), prefilter->all.end(),
                         [&](const std::string& l) { return literal_in(text, l); }) &&
             (prefilter->any.empty() ||
              std::any_of(prefilter->any.begin(), prefilter->any.end(),
                          [&](const std::string& l) { return literal_in(text, l); }));
    };
    bool pass = holds(line);
    if (!pass) {
      // A writer may spell any character as \uXXXX (Go's encoder writes < as \u003c): such a
      // line is searched again as decoded.
      thread_local std::string decoded;
      if (json_text::decode_u_escapes(line, decoded)) {
        pass = holds(decoded);
        if (decoded.capacity() > (std::size_t{1} << 20)) {
          std::string().swap(decoded);
        }
      }
    }
    if (!pass) {
      ++counters.skipped_by_prefilter;
      return false;
    }
  }
  ++counters.parsed;
  const bool quick = spec.quickSearch && !spec.quickSearch->text.empty();
  if (spec.predicates.empty() && !quick) {
    return true;
  }
  // One read of the line answers every path the filter needs.
  thread_local std::vector<std::optional<std::string_view>> raws;
  thread_local Scratch scratch;
  const LetGoLong let_go(scratch);
  const bool object =
      padded ? plan.lookup->read_in_place(line, raws) : plan.lookup->read(line, raws);
  auto raw_of = [&](std::size_t slot) {
    return slot == LinePlan::none ? std::optional<std::string_view>() : raws[slot];
  };
  bool pred = spec.combine == Combine::all;
  for (std::size_t i = 0; i < spec.predicates.size(); ++i) {
    const std::size_t slot = plan.predicate_slots[i];
    bool r = slot != LinePlan::none &&
             eval_raw(raw_of(slot), spec.predicates[i], plan, i, counters, scratch);
    if (spec.combine == Combine::all && !r) {
      pred = false;
      break;
    }
    if (spec.combine == Combine::any && r) {
      pred = true;
      break;
    }
  }
  if (spec.predicates.empty()) {
    pred = true;
  }
  if (!pred) {
    return false;
  }
  if (!quick) {
    return true;
  }
  if (!object) {
    return false;
  }
  return std::any_of(plan.quick_slots.begin(), plan.quick_slots.end(), [&](std::size_t slot) {
    auto raw = raw_of(slot);
    if (!raw) {
      return false;
    }
    auto shown = js::render_view(*raw, scratch.shown);
    return shown && (*plan.quick)(*shown, scratch.fold);
  });
}

}  // namespace

bool line_matches(std::string_view line, const FilterSpec& spec,
                  const std::optional<Prefilter>& prefilter, const LinePlan& plan,
                  Counters& counters) {
  return matches(line, false, spec, prefilter, plan, counters);
}

FilterPreview preview(const js::OpenFile& file, const FilterSpec& spec) {
  FilterPreview out;
  out.linesTotal = file.index.num_lines;
  out.bytesTotal = file.index.file_size;
  auto pf = prefilter_literals(spec);
  out.prefilterable = pf.has_value();
  if (spec.badLinesOnly) {
    out.notes.emplace_back(
        "Every line has to be parsed to know whether it is valid, so this reads the whole file.");
  } else if (!pf) {
    out.notes.emplace_back(
        "This filter has no literal text to search for, so every line has to be parsed. Adding "
        "an 'is' or 'contains' term makes it much faster.");
  } else {
    out.notes.emplace_back(
        "The filter's text is searched in the raw bytes first, so most lines are ruled out "
        "without being parsed.");
  }
  if (file.preview) {
    out.notes.emplace_back("This file is a preview, so only the fetched prefix is searched.");
  }
  for (const auto& p : spec.predicates) {
    if (p.column < file.columns.size()) {
      out.scanFields.push_back(file.columns[p.column].name);
    }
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

namespace {

// One worker's scan of its pieces: the plan and the line reader, kept from piece to piece.
class RangeScan {
 public:
  RangeScan(const js::OpenFile& file, const FilterSpec& spec,
            const std::optional<Prefilter>& prefilter)
      : spec_(spec),
        prefilter_(prefilter),
        plan_(spec, file.columns),
        reader_(js::source_of(file), spec.badLinesOnly ? line_budget::Parse::whole_tree
                                                       : line_budget::Parse::on_demand) {
    const auto& idx = file.index;
    avg_ = std::max<std::uint64_t>(idx.num_lines == 0 ? 0 : idx.file_size / idx.num_lines, 1);
  }

  // Why the tests cannot run; empty when they can.
  const std::string& error() const { return plan_.error; }

  // Lines [start, end), after any lines `out` already holds.
  std::expected<void, std::string> scan(std::uint64_t start, std::uint64_t end, WorkerResult& out,
                                        FilterProgress& progress) {
    reader_.stop_waiting_on(&progress.cancel);
    std::uint64_t cur = start;
    while (cur < end) {
      if (progress.cancel.load(std::memory_order_relaxed)) {
        break;
      }
      const std::uint64_t k = std::min(std::max<std::uint64_t>(4194304 / avg_, 64), end - cur);
      std::uint64_t scanned = 0;
      std::uint64_t found = 0;
      auto take = [&](std::uint64_t line, std::optional<std::string_view> text) {
        bool matched = false;
        if (!text) {
          // Past the per-line bound: a bad line, never parsed.
          ++out.counters.parsed;
          matched = spec_.badLinesOnly;
        } else {
          matched = matches(*text, true, spec_, prefilter_, plan_, out.counters);
        }
        if (matched) {
          out.lines.add(line);
          ++found;
        }
        ++scanned;
        return true;
      };
      auto read = reader_.run(cur, cur + k - 1, take);
      if (!read) {
        return std::unexpected(read.error());
      }
      // Where the file ended early, only edited lines are left; the first other one ends the
      // scan.
      std::uint64_t reached = read->next;
      while (reached < cur + k) {
        auto edit = reader_.edited(reached);
        if (!edit) {
          break;
        }
        take(reached, edit);
        ++reached;
      }
      out.scanned += scanned;
      if (reached <= cur) {
        break;
      }
      progress.lines_scanned.fetch_add(scanned, std::memory_order_relaxed);
      progress.matches.fetch_add(found, std::memory_order_relaxed);
      cur = reached;
    }
    return {};
  }

 private:
  const FilterSpec& spec_;
  const std::optional<Prefilter>& prefilter_;
  const LinePlan plan_;
  js::LineReader reader_;
  std::uint64_t avg_ = 1;  // bytes per line
};

}  // namespace

std::expected<WorkerResult, std::string> scan_range(const js::OpenFile& file,
                                                    const FilterSpec& spec,
                                                    const std::optional<Prefilter>& prefilter,
                                                    std::uint64_t start, std::uint64_t end,
                                                    FilterProgress& progress) {
  WorkerResult out;
  RangeScan scan(file, spec, prefilter);
  if (!scan.error().empty()) {
    return std::unexpected(scan.error());
  }
  if (auto r = scan.scan(start, end, out, progress); !r) {
    return std::unexpected(r.error());
  }
  return out;
}

std::expected<ScanOutcome, std::string> run(const js::OpenFile& file, const FilterSpec& spec,
                                            FilterProgress& progress, unsigned workers,
                                            std::uint64_t piece_bytes) {
  ScanOutcome out;
  const std::uint64_t n = file.index.num_lines;
  if (n == 0) {
    return out;
  }
  auto pf = prefilter_literals(spec);
  auto starts = table_scan::piece_starts(file.index.blocks, &jsonl_index::Block::first_line,
                                         file.index.file_size, 0, n, piece_bytes);
  auto results = table_scan::run_pieces<WorkerResult>(
      starts.size(), workers == 0 ? default_workers(file.index.file_size) : workers,
      progress.cancel, "scan thread panicked", [&](WorkerResult& result, auto& take) {
        RangeScan scan(file, spec, pf);
        if (!scan.error().empty()) {
          return std::expected<void, std::string>(std::unexpected(scan.error()));
        }
        while (auto i = take()) {
          const std::uint64_t to = *i + 1 < starts.size() ? starts[*i + 1] : n;
          if (auto r = scan.scan(starts[*i], to, result, progress); !r) {
            return r;
          }
        }
        return std::expected<void, std::string>();
      });
  if (!results) {
    return std::unexpected(results.error());
  }
  for (auto& r : *results) {
    // Each worker's lines ascend; the workers' pieces interleave, which the union sorts out.
    out.matches |= r.lines;
    r.lines = csv_service::MatchSet();
    out.lines_scanned += r.scanned;
    out.counters.parsed += r.counters.parsed;
    out.counters.skipped_by_prefilter += r.counters.skipped_by_prefilter;
    out.counters.type_mismatches += r.counters.type_mismatches;
  }
  out.cancelled = progress.cancel.load();
  return out;
}

}  // namespace nebrix::jsonl_filter

namespace nebrix::json_io {

using namespace jsonl_filter;
using csv_json::FieldReader;

Result<Predicate> Codec<Predicate>::decode(const Json& j) {
  return filter_spec_reader::read_predicate<Predicate>(j, {"isNull", "variant Predicate::IsNull"},
                                                       Predicate::Kind::is_null);
}

Result<FilterSpec> Codec<FilterSpec>::decode(const Json& j) {
  return filter_spec_reader::read_spec<FilterSpec>(j, "badLinesOnly", &FilterSpec::badLinesOnly);
}

}  // namespace nebrix::json_io
