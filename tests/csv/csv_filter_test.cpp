// The parallel filter: predicate rules, the byte prefilter and match counts against DuckDB.
#include "brookvault/csv_filter.hpp"

#include <algorithm>
#include <new>
#include <numeric>
#include <random>
#include <stdexcept>

#include <gtest/gtest.h>

#include "csv_harness.hpp"
#include "peers/eventually.hpp"
#include "platform/runtime/thread_guard.hpp"

using nebrix::Json;
using nebrix::csv_test::Harness;
namespace cf = nebrix::csv_filter;

namespace {

// A spec that does not decode is recorded as a failure but does not stop the test: the caller goes
// on with a default-made spec. When a row count fails further down, look for this message first.
cf::FilterSpec spec_of(const Json& j) {
  auto s = nebrix::json_io::decode<cf::FilterSpec>(j);
  EXPECT_TRUE(s.has_value()) << (s ? "" : s.error());
  return s ? *s : cf::FilterSpec{};
}

// The tests' shortest way to one predicate: it is decoded from JSON on every call, so the decoder
// is exercised too. The counters belong to the caller and are added to, so a test that checks an
// exact count passes new ones for each call.
bool eval(const std::vector<std::string>& cells, const Json& pred, cf::Counters& c) {
  auto p = nebrix::json_io::decode<cf::Predicate>(pred);
  EXPECT_TRUE(p.has_value()) << (p ? "" : p.error());
  return cf::eval_predicate(cells, *p, c);
}

// The records of a file by the plain walk: the whole text through utf8_lossy, cut one by one.
std::vector<std::string> plain_records(const std::string& bytes, char delimiter, char quote) {
  namespace cs = nebrix::csv_service;
  // Each record becomes a string of its own, because `text`, which the iterator walks, ends with
  // this function. Callers also overwrite single records afterwards to play in edits.
  std::vector<std::string> records;
  const std::string text = cs::utf8_lossy(bytes);
  cs::RecordIter it(text, delimiter, quote);
  while (auto r = it.next()) {
    records.emplace_back(*r);
  }
  return records;
}

// The rows a spec matches by the plain walk over `records` (the first is the header): every
// field unquoted, each test by eval_predicate.
std::vector<std::uint64_t> plain_matches(const std::vector<std::string>& records,
                                         const nebrix::csv_service::OpenFile& file,
                                         const cf::FilterSpec& spec, cf::Counters& counters) {
  namespace cs = nebrix::csv_service;
  // The literals come from the filter's own function rather than from a second version here. That
  // makes skipped_by_prefilter comparable with the count of a real run; which literals are right
  // is settled separately in PrefilterLiterals.
  auto pre = cf::prefilter_literals(spec);
  std::vector<std::uint64_t> rows;
  // Record 0 is the header, so data row n is record n + 1: the loop starts at 1 and reports rec -
  // 1.
  for (std::size_t rec = 1; rec < records.size(); ++rec) {
    const std::string& t = records[rec];
    // A ragged-only spec looks at nothing but the field count against the header's columns.
    // Predicates and quick search are passed over, and neither counter moves.
    if (spec.raggedOnly) {
      if (cs::field_spans(t, file.delimiter, file.quote).size() != file.columns.size()) {
        rows.push_back(rec - 1);
      }
      continue;
    }
    if (pre) {
      // The search is over the raw record, quotes and all, in any column. A hit therefore only
      // means the row may match: for the literal x42 a record with x42 in the wrong column passes
      // here and is turned down by the predicate below.
      bool ok = std::all_of(pre->required.begin(), pre->required.end(),
                            [&](const std::string& l) { return t.find(l) != std::string::npos; });
      // Required literals must all be present, while of the alternatives one is enough. An empty
      // list of alternatives asks for nothing and must not be handed to any_of, which is false for
      // an empty range.
      if (ok && !pre->alternatives.empty()) {
        ok = std::any_of(pre->alternatives.begin(), pre->alternatives.end(),
                         [&](const std::string& l) { return t.find(l) != std::string::npos; });
      }
      // A skipped record is counted and its cells are left unread, so it adds no type mismatch. A
      // run has to skip the same records, or both of its counters drift from these.
      if (!ok) {
        ++counters.skipped_by_prefilter;
        continue;
      }
    }
    auto cells = cs::fields_of(t, file.delimiter, file.quote);
    // One loop serves both ways of combining. The result starts as true for all and false for any,
    // and the first predicate that disagrees flips it and ends the loop. With all and the answers
    // true, false, true the second one decides; the third is not evaluated, so a mismatch it would
    // have counted is not counted.
    bool pred = spec.combine == cf::Combine::all;
    for (const auto& p : spec.predicates) {
      if (cf::eval_predicate(cells, p, counters) != pred) {
        pred = !pred;
        break;
      }
    }
    // Without predicates the start value for any would be false and no row would match. An empty
    // list has to let the row through, so that a quick search can stand alone under either way of
    // combining.
    pred = pred || spec.predicates.empty();
    // The quick search narrows what the predicates let through, even when they are combined with
    // any. An empty search text counts as no search.
    if (pred && spec.quickSearch && !spec.quickSearch->text.empty()) {
      const auto& qs = *spec.quickSearch;
      bool any = false;
      for (std::size_t c = 0; c < cells.size() && !any; ++c) {
        // An empty column list means every column. The loop runs over the cells the row has, so a
        // listed column past the end of a short row cannot match.
        bool listed = qs.columns.empty() ||
                      std::find(qs.columns.begin(), qs.columns.end(), c) != qs.columns.end();
        any = listed && cf::text_match(cells[c], cf::TextOp::contains, qs.text, qs.caseSensitive);
      }
      pred = any;
    }
    if (pred) {
      rows.push_back(rec - 1);
    }
  }
  return rows;
}

// `count` cells of 1 to `longest` bytes from `alphabet`.
void add_random_cells(std::vector<std::string>& cells, std::uint64_t seed,
                      const std::string& alphabet, int count, std::size_t longest) {
  // A fixed seed and plain remainders give the same cells on every platform: the standard fixes
  // the output of mt19937_64, while that of its distributions is left to the library. A failing
  // cell can thus be met again.
  std::mt19937_64 rng(seed);
  for (int i = 0; i < count; ++i) {
    std::string c;
    // The length is 1 plus a remainder below `longest`, so it runs from 1 to `longest` and no cell
    // is empty. Callers that want an empty cell list it by hand.
    for (std::size_t k = 1 + rng() % longest; k > 0; --k) {
      c += alphabet[rng() % alphabet.size()];
    }
    cells.push_back(c);
  }
}

// A copy of an open file as a filter run takes it.
nebrix::csv_service::OpenFile snapshot_of(Harness& h, const std::string& id) {
  // The lock covers both the lookup and the copy, since commands work on the same table of open
  // files. An unknown id makes at() throw. Tests may then change the copy's edits without touching
  // the open file.
  std::lock_guard lock(h.state().csv_files.mu);
  return nebrix::csv_service::snapshot(h.state().csv_files.files.at(id));
}

// The set's own order of iteration is kept, not sorted. It has to be ascending for the comparison
// with plain_matches, which walks the records from first to last.
std::vector<std::uint64_t> rows_of(const nebrix::csv_service::MatchSet& m) {
  std::vector<std::uint64_t> rows;
  for (auto r : m) {
    rows.push_back(r);
  }
  return rows;
}

// One predicate and no quick search is the shape of the lone numeric compare, which has a reading
// path of its own in the filter. Adding a second predicate here would take the edge tests off that
// path.
Json compare_spec(int col, const char* op, const std::string& v) {
  return {{"combine", "all"},
          {"predicates", {{{"kind", "compare"}, {"column", col}, {"op", op}, {"value", v}}}}};
}

}  // namespace

TEST(CsvFilter, CompareTextAndEmptyRules) {
  struct Case {
    std::string cell;
    Json pred;
    bool want;
    std::uint64_t mismatches;
  };
  auto cmp = [](const char* op, const char* v) {
    return Json{{"kind", "compare"}, {"column", 0}, {"op", op}, {"value", v}};
  };
  // The value decides how a cell is read. Against 10 the cell 9 is less as a number, though as
  // text it would sort after it, and a cell that is no number is a counted mismatch rather than a
  // plain miss. Against TRUE, yes is a boolean and 1 is not. Blanks are trimmed from the cell but
  // not from the value: "abc " equals "abc", while "abc" does not equal " abc".
  for (const auto& c : std::vector<Case>{
           {" 9 ", cmp("lt", "10"), true, 0},
           {"x", cmp("lt", "10"), false, 1},
           {"", cmp("lt", "10"), false, 1},
           {"yes", cmp("eq", "TRUE"), true, 0},
           {"1", cmp("eq", "TRUE"), false, 1},
           {"abc ", cmp("eq", "abc"), true, 0},
           {"abc", cmp("eq", " abc"), false, 0},
           {"5", cmp("eq", "5.0"), true, 0},
           {"b", cmp("gt", "a"), true, 0},
           {"CAFÉ", {{"kind", "text"}, {"column", 0}, {"op", "contains"}, {"value", "é"}}, true, 0},
           {"CAFÉ",
            {{"kind", "text"},
             {"column", 0},
             {"op", "contains"},
             {"value", "é"},
             {"caseSensitive", true}},
            false,
            0},
           {"  ", {{"kind", "isEmpty"}, {"column", 0}, {"negated", false}}, true, 0}}) {
    SCOPED_TRACE(c.cell + " " + c.pred.dump());
    // New counters for each case, so that the expected number is that of one evaluation and not a
    // running total.
    cf::Counters counters;
    EXPECT_EQ(eval({c.cell}, c.pred, counters), c.want);
    EXPECT_EQ(counters.type_mismatches, c.mismatches);
  }
  cf::Counters counters;
  // A column the row does not have reads as empty for isEmpty, yet a compare on it is false. This
  // is how the missing fields of a short row behave.
  EXPECT_TRUE(eval({"a"}, {{"kind", "isEmpty"}, {"column", 3}, {"negated", false}}, counters));
  EXPECT_FALSE(
      eval({"a"}, {{"kind", "compare"}, {"column", 3}, {"op", "eq"}, {"value", "a"}}, counters));
}

TEST(CsvFilter, PrefilterLiterals) {
  auto lits = [](const Json& j) { return cf::prefilter_literals(spec_of(j)); };
  auto text = [](const char* v, bool cs) {
    return Json{
        {"kind", "text"}, {"column", 0}, {"op", "contains"}, {"value", v}, {"caseSensitive", cs}};
  };
  auto eq = [](const char* v) {
    return Json{{"kind", "compare"}, {"column", 1}, {"op", "eq"}, {"value", v}};
  };
  // Under all, each literal must be somewhere in a matching record, so both are required. x42 is
  // neither number nor boolean, so it compares as text and its bytes can be searched for.
  auto all = lits({{"combine", "all"}, {"predicates", {text("abc", true), eq("x42")}}});
  ASSERT_TRUE(all);
  EXPECT_EQ(all->required, (std::vector<std::string>{"abc", "x42"}));
  // Under any, a matching row needs only one of the literals, so they become alternatives.
  auto any = lits({{"combine", "any"}, {"predicates", {text("abc", true), eq("zz")}}});
  ASSERT_TRUE(any);
  EXPECT_EQ(any->alternatives, (std::vector<std::string>{"abc", "zz"}));
  // The second text ignores case and so has no fixed bytes to look for. A row could match through
  // it alone, which means that skipping by "abc" would lose rows: under any, one predicate without
  // a literal rules out the whole prefilter.
  EXPECT_FALSE(lits({{"combine", "any"}, {"predicates", {text("abc", true), text("d", false)}}}));
  // In a quoted cell the file writes a"b as a""b. A search of the raw bytes for the value as typed
  // would miss such a row, so a value with a quote gives no literal.
  EXPECT_FALSE(lits({{"combine", "all"}, {"predicates", {text("a\"b", true)}}}));
  // A value that compares as a number or a boolean gives no byte literal: 5 equals 5.0.
  for (const char* v : {"5.0", "TRUE", "1e3", "-7"}) {
    SCOPED_TRACE(v);
    EXPECT_FALSE(lits({{"combine", "all"}, {"predicates", {eq(v)}}}));
  }
  // A ragged-only run ignores its predicates. A literal taken from one of them would hide ragged
  // rows that lack an x.
  EXPECT_FALSE(lits({{"combine", "all"}, {"raggedOnly", true}, {"predicates", {eq("x")}}}));
}

TEST(CsvFilter, SpecDecodingIsStrictWhereItMustBe) {
  using nebrix::json_io::decode;
  // `combine` is the one field a spec cannot do without; the others fall back to defaults.
  EXPECT_TRUE(decode<cf::FilterSpec>(Json{{"combine", "all"}}));
  EXPECT_EQ(decode<cf::FilterSpec>(Json{{"predicates", Json::array()}}).error(),
            "missing field `combine`");
  EXPECT_FALSE(decode<cf::FilterSpec>(Json{{"combine", "ALL"}}));
  // The variant name may also come as an object with that name as its single key and null as its
  // value. The plain string form is case-sensitive, as the line above shows.
  EXPECT_TRUE(decode<cf::FilterSpec>(Json{{"combine", {{"any", nullptr}}}}));
  // Leaving raggedOnly out is fine but null is not, while the optional quickSearch takes null as
  // absent.
  EXPECT_FALSE(decode<cf::FilterSpec>(Json{{"combine", "all"}, {"raggedOnly", nullptr}}));
  EXPECT_TRUE(decode<cf::FilterSpec>(Json{{"combine", "all"}, {"quickSearch", nullptr}}));
  // `negated` has no default, and a column must be a JSON integer: 2.0 in the next check is
  // refused although its value is whole.
  EXPECT_FALSE(decode<cf::Predicate>(Json{{"kind", "isEmpty"}, {"column", 1}}));
  EXPECT_FALSE(decode<cf::Predicate>(
      Json{{"kind", "compare"}, {"column", 2.0}, {"op", "eq"}, {"value", "x"}}));
  // A predicate also decodes from an array: the kind first, then its fields in order.
  EXPECT_TRUE(decode<cf::Predicate>(Json::array({"compare", 2, "eq", "x"})));
  EXPECT_EQ(decode<cf::Predicate>(Json{{"kind", "nope"}}).error(),
            "unknown variant `nope`, expected one of `compare`, `text`, `isEmpty`");
}

// Match counts of the same filters as DuckDB WHERE clauses, one worker and several.
TEST(CsvFilter, MatchCountsAgreeWithDuckDb) {
  Harness h;
  // The seed is fixed, so DuckDB and the filter see the same 20000 rows on every run and a
  // differing count can be reproduced.
  std::mt19937_64 rng(7);
  std::string bytes = "id,name,amount\n";
  // The names cover what the two readers could take differently: a space, a comma inside quotes,
  // doubled quotes and an empty field. The empty one is NULL to DuckDB but an empty text to the
  // filter, hence the coalesce in the clauses.
  const char* names[] = {"apple", "Banana", "cherry pie", "\"date, dried\"", "\"elder\"\"berry\"",
                         ""};
  for (int i = 0; i < 20000; ++i) {
    // About one amount in nine is not a number; the others run from -500 to 1499, so the limits
    // 700 and -400 used below both have rows on either side.
    std::string amount =
        rng() % 9 == 0 ? "n/a" : std::to_string(static_cast<int>(rng() % 2000) - 500);
    bytes += std::to_string(i) + "," + names[rng() % 6] + "," + amount + "\n";
  }
  auto path = h.dir().write("f.csv", bytes);
  auto info = h.open_local(path);
  auto id = info["id"];
  struct Case {
    Json spec;
    std::string where;
  };
  // A text predicate ignores case unless told otherwise, so its clause lowers the name, and the
  // case-sensitive ones leave it as it is. try_cast turns n/a into NULL, which no comparison
  // selects, just as the filter does not match a cell that is not a number.
  std::vector<Case> cases = {
      {{{"combine", "all"},
        {"predicates", {{{"kind", "text"}, {"column", 1}, {"op", "contains"}, {"value", "an"}}}}},
       "contains(lower(coalesce(name,'')), 'an')"},
      {{{"combine", "all"},
        {"predicates", {{{"kind", "compare"}, {"column", 2}, {"op", "gt"}, {"value", "700"}}}}},
       "try_cast(amount as double) > 700"},
      {{{"combine", "any"},
        {"predicates",
         {{{"kind", "compare"}, {"column", 2}, {"op", "lte"}, {"value", "-400"}},
          {{"kind", "text"},
           {"column", 1},
           {"op", "equals"},
           {"value", "apple"},
           {"caseSensitive", true}}}}},
       "try_cast(amount as double) <= -400 or name = 'apple'"},
      {{{"combine", "all"}, {"quickSearch", {{"text", "berry"}, {"caseSensitive", true}}}},
       "contains(coalesce(name,''), 'berry') or contains(id, 'berry') or "
       "contains(coalesce(amount,''), 'berry')"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.where);
    NEBRIX_NEED_DUCKDB(want, h.dir(),
                       "select count(*) as n from read_csv('" + path.string() +
                           "', header=true, all_varchar=true, quote='\"', escape='\"') where " +
                           c.where);
    // A new channel for each case, so the messages read back belong to this run alone.
    auto [ch, chid] = h.channel();
    // The command answers null: the counts arrive on the channel, with the closing message last.
    EXPECT_EQ(h.ok("csv_filter_start", {{"id", id}, {"spec", c.spec}, {"onEvent", ch}}), nullptr);
    auto msgs = h.messages(chid);
    ASSERT_FALSE(msgs.empty());
    EXPECT_EQ(msgs.back()["type"], "done");
    // The query result holds the count as a string, so the filter's number is turned into text for
    // the comparison.
    EXPECT_EQ(std::to_string(msgs.back()["matches"].get<std::uint64_t>()),
              want[0]["n"].get<std::string>());
    // The same run split over several workers finds the same rows.
    auto copy = snapshot_of(h, id);
    cf::FilterProgress progress;
    auto many = cf::run(copy, spec_of(c.spec), progress, 8);
    ASSERT_TRUE(many.has_value());
    EXPECT_EQ(many->matches.cardinality(), msgs.back()["matches"].get<std::uint64_t>());
    // The snapshot was taken after the command had ended, so it carries the matches that run left
    // on the open file. Comparing the sets finds a swapped row that equal counts would hide.
    EXPECT_EQ(many->matches, *copy.matches);
  }
  // A window now pages through the matches only.
  auto w = h.ok("csv_read_window", {{"id", id}, {"start", 0}, {"limit", 3}, {"columns", {1}}});
  // rowIndices is present only while a filter is in place. After the clear below it is null, which
  // tells the caller that the window is over all rows.
  EXPECT_EQ(w["rowIndices"].size(), 3u);
  h.ok("csv_filter_clear", {{"id", id}});
  auto all = h.ok("csv_read_window", {{"id", id}, {"start", 0}, {"limit", 3}, {"columns", {1}}});
  EXPECT_EQ(all["rowIndices"], nullptr);
}

TEST(CsvFilter, EmptySpecRaggedRowsEditsAndPreview) {
  Harness h;
  // Data rows by number: 0 is "1,2", 1 is "3", 2 is "4,5,6" and 3 is "7,8". The header has two
  // columns, so rows 1 and 2 are ragged.
  auto id = h.open_local(h.dir().write("r.csv", "a,b\n1,2\n3\n4,5,6\n7,8\n"))["id"];
  auto run = [&](const Json& spec) {
    auto [ch, chid] = h.channel();
    h.ok("csv_filter_start", {{"id", id}, {"spec", spec}, {"onEvent", ch}});
    return h.messages(chid).back();
  };
  // A spec that asks for nothing matches all four rows without reading the file, so every work
  // counter and the elapsed time are exactly zero and the whole message can be compared.
  auto done = run({{"combine", "all"}});
  EXPECT_EQ(done, Json::parse(R"({"type":"done","matches":4,"rowsScanned":0,"rowsParsed":0,
    "rowsSkippedByPrefilter":0,"typeMismatches":0,"elapsedMs":0})"));
  // No first cell equals "none", so the two matches show that the predicate is passed over and
  // only the field count decides.
  auto ragged = run(
      {{"combine", "all"},
       {"raggedOnly", true},
       {"predicates", {{{"kind", "text"}, {"column", 0}, {"op", "equals"}, {"value", "none"}}}}});
  EXPECT_EQ(ragged["matches"], 2);
  // A run tests the edited text, and a 5.0 literal does not hide a cell of 5.
  h.ok("csv_set_record", {{"id", id}, {"row", 3}, {"text", "5,x"}});
  auto five =
      run({{"combine", "all"},
           {"predicates", {{{"kind", "compare"}, {"column", 0}, {"op", "eq"}, {"value", "5.0"}}}}});
  // Only the edited row 3 has 5 in its first column. Nothing is skipped, because 5.0 compares as a
  // number and gives no literal; skipping by the bytes 5.0 would have lost this row.
  EXPECT_EQ(five["matches"], 1);
  EXPECT_EQ(five["rowsSkippedByPrefilter"], 0);
  auto skip =
      run({{"combine", "all"},
           {"predicates", {{{"kind", "compare"}, {"column", 1}, {"op", "eq"}, {"value", "x"}}}}});
  EXPECT_EQ(skip["matches"], 1);
  // Here x is a usable literal: rows 0 to 2 do not contain it and are skipped, and the edited row
  // 3 is the one that is read and matches.
  EXPECT_EQ(skip["rowsSkippedByPrefilter"], 3);
  auto preview = h.ok("csv_filter_preview",
                      {{"id", id},
                       {"spec",
                        {{"combine", "all"},
                         {"predicates",
                          {{{"kind", "compare"}, {"column", 1}, {"op", "eq"}, {"value", "x"}},
                           {{"kind", "compare"}, {"column", 1}, {"op", "eq"}, {"value", "y"}}}},
                         {"quickSearch", {{"text", "q"}}}}}});
  // Both predicates read column b, which is named once. The quick search lists no columns and so
  // reads every one.
  EXPECT_EQ(preview["scanFields"], Json({"b", "(every column)"}));
  EXPECT_EQ(preview["prefilterable"], true);
  EXPECT_EQ(preview["notes"].size(), 2u);
  // The file has rows 0 to 3. Both 5s and the huge number are out of range and dropped, which
  // leaves row 2 and the answer 1.
  EXPECT_EQ(h.ok("csv_filter_rows", {{"id", id}, {"rows", {5, 5, 2, 1000000000000ull}}}), 1);
  // Clearing the filter of an unknown id is no error, so a clear that arrives late does no harm.
  EXPECT_EQ(h.ok("csv_filter_clear", {{"id", "nope"}}), nullptr);
}

TEST(CsvFilter, CancelStopsARunAndKeepsTheOldMatches) {
  Harness h;
  // Large enough that the run outlasts two progress ticks (the cancel is passed on at a tick).
  std::string bytes = "a,b,c\n";
  // 64 MiB of rows without the searched word, so the run has to go through the whole file unless
  // it is cancelled.
  while (bytes.size() < (64u << 20)) {
    bytes += "some text here,More Text,12345\n";
  }
  auto id = h.open_local(h.dir().write("big.csv", bytes))["id"];
  // Gives the file a set of matches before the run, so that the end of the test can tell kept
  // matches from replaced or cleared ones.
  h.ok("csv_filter_rows", {{"id", id}, {"rows", {1, 2}}});
  auto [ch, chid] = h.channel();
  // A cancel sent before the start is forgotten by it.
  h.ok("csv_filter_cancel", {{"id", id}});
  // The start command returns only when its run has ended, so it needs a thread of its own for the
  // cancel to come in between. The thread uses the harness by reference and is joined before the
  // messages are read for good.
  std::thread run([&, ch = ch] {
    h.ok("csv_filter_start",
         {{"id", id},
          {"spec",
           {{"combine", "all"},
            {"predicates",
             {{{"kind", "text"}, {"column", 1}, {"op", "contains"}, {"value", "nothing"}}}}}},
          {"onEvent", ch}});
  });
  // The first message proves that the run has begun. Cancelling earlier could come before the
  // start, which forgets such a cancel, and the run would then go on to its end.
  ASSERT_TRUE(nebrix::test_peers::eventually([&] { return !h.messages(chid).empty(); }))
      << "no progress";
  EXPECT_EQ(h.messages(chid).front()["type"], "progress");
  h.ok("csv_filter_cancel", {{"id", id}});
  run.join();
  auto msgs = h.messages(chid);
  EXPECT_EQ(msgs.back()["type"], "cancelled");
  // Everything before the closing message is progress, so neither a done nor a second cancelled
  // slips in. Writing i + 1 < size keeps the unsigned bound from wrapping when there are no
  // messages.
  for (std::size_t i = 0; i + 1 < msgs.size(); ++i) {
    EXPECT_EQ(msgs[i]["type"], "progress");
  }
  auto w = h.ok("csv_read_window", {{"id", id}, {"start", 0}, {"limit", 5}, {"columns", {0}}});
  // A cancelled run leaves the matches set before it in place, not the partial result it had
  // gathered.
  EXPECT_EQ(w["rowIndices"], Json({1, 2}));
}

// Numeric comparisons read a cell as classify and a correctly rounded decimal parse say,
// whatever shortcut the filter takes for plain decimals.
TEST(CsvFilter, NumericCellsCompareAsTheirExactValue) {
  namespace cs = nebrix::csv_service;
  // Cells at the limits of a double. 9007199254740993 is 2^53 + 1, which a double cannot hold: it
  // rounds to 9007199254740992 and must equal that value. The long 0.1000… cell rounds to the same
  // double as 0.1. 1e400 overflows, and 1e-400 underflows to zero.
  std::vector<std::string> cells = {"0",
                                    "-0",
                                    "+5",
                                    "5.",
                                    "007",
                                    "00.5",
                                    "0.5",
                                    ".5",
                                    "1e3",
                                    "1e400",
                                    "1e-400",
                                    "inf",
                                    "nan",
                                    " 42 ",
                                    "12a",
                                    "1.5.3",
                                    "9007199254740993",
                                    "9007199254740992",
                                    "1234567890123456789",
                                    "12345678901234567890",
                                    "0.1000000000000000055511151231257827",
                                    "3.14159265358979323846",
                                    "123456789.123456789",
                                    "0.30000000000000004",
                                    "-1.25",
                                    ""};
  // The alphabet is the characters of a decimal number plus a blank, so many cells are nearly
  // numbers: two points, a sign in the middle, an exponent without digits.
  add_random_cells(cells, 11, "0123456789.-+e 0", 4000, 24);
  const std::vector<std::string> values = {
      "0", "5", "0.5", "9007199254740992", "0.1", "-1.25", "123456789.123456789", "1e300"};
  for (const auto& cell : cells) {
    auto t = cs::trim_ws(cell);
    auto kind = cs::classify(t);
    bool numeric = kind == "integer" || kind == "float";
    // strtod needs a terminated string, so the trimmed text is copied first. It is asked only once
    // classify has called the cell a number, because strtod also accepts things like a leading
    // number in "12a".
    double cv = numeric ? std::strtod(std::string(t).c_str(), nullptr) : 0;
    for (const auto& v : values) {
      double vv = std::strtod(v.c_str(), nullptr);
      for (const auto& [op, want] :
           std::vector<std::pair<const char*, bool>>{{"eq", numeric && cv == vv},
                                                     {"lt", numeric && cv < vv},
                                                     {"gt", numeric && cv > vv}}) {
        cf::Counters c;
        bool got = eval({cell}, {{"kind", "compare"}, {"column", 0}, {"op", op}, {"value", v}}, c);
        // ASSERT stops at the first wrong cell. There are 4026 cells, 8 values and 3 ops, close to
        // a hundred thousand checks, and one broken rule would otherwise flood the output.
        ASSERT_EQ(got, want) << "cell '" << cell << "' " << op << " " << v;
        // A cell that is no number counts one mismatch whatever the op, and that includes the
        // empty cell.
        ASSERT_EQ(c.type_mismatches, numeric ? 0u : 1u) << "cell '" << cell << "'";
      }
    }
  }
}

// The scan over whole batches (record cutting, prefilter over the batch, cells read in place,
// UTF-8 checked only where a test reads) finds exactly the rows a plain walk finds: the whole
// file through utf8_lossy, records one by one, every field unquoted.
TEST(CsvFilter, BatchScanAgreesWithARecordByRecordWalk) {
  Harness h;
  std::mt19937_64 rng(3);
  // The cells mix good and broken UTF-8: C3 A9 is é and C3 89 is É, FF is never valid, E2 82 lacks
  // its third byte, and EF BF BD is the replacement character U+FFFD itself. Quoted cells hold
  // commas, line feeds and doubled quotes, and in mid"quote the quote is an ordinary character.
  const std::vector<std::string> texts = {"apple",
                                          "Apple pie",
                                          "\"quoted, comma\"",
                                          "\"line\nbreak\"",
                                          "\"say \"\"hi\"\"\"",
                                          "mid\"quote",
                                          "caf\xC3\xA9",
                                          "CAF\xC3\x89",
                                          "bad\xFF byte",
                                          "cut\xE2\x82",
                                          "\xEF\xBF\xBD",
                                          "\xFF\xFE",
                                          "",
                                          " ",
                                          "x42",
                                          "\"x42\"",
                                          "\xC3\xA9t\xC3\xA9"};
  // 99.5 followed by the byte FF must not be read as 99.5, and the quoted 42 must still compare as
  // a number once its quotes are off.
  const std::vector<std::string> numbers = {
      "12",     " 7 ", "-0",      "5.0", "007", "1e3", "n/a", "3.25", "9007199254740993",
      "\"42\"", "",    "99.5\xFF"};
  // The larger file takes several batches per worker.
  for (int total : {3000, 300000}) {
    SCOPED_TRACE(total);
    std::string bytes = "id,name,amount,note\r\n";
    for (int i = 0; i < total; ++i) {
      std::string row = std::to_string(i) + "," + texts[rng() % texts.size()] + "," +
                        numbers[rng() % numbers.size()];
      if (rng() % 13 != 0) {  // some rows are ragged
        row += "," + texts[rng() % texts.size()];
      }
      bytes += row + (rng() % 4 == 0 ? "\r\n" : "\n");
    }
    // The file ends without a line feed, so its last record is closed by the end of the bytes
    // alone.
    bytes += "last,x42,1,no line feed";
    auto path = h.dir().write("scan-" + std::to_string(total) + ".csv", bytes);
    auto id = h.open_local(path)["id"].get<std::string>();
    auto file = snapshot_of(h, id);
    // Guards the fixture itself: with too few index blocks the workers would have next to nothing
    // to divide, and the test would pass without trying the seams.
    ASSERT_GT(file.index.blocks.size(), 3u);
    // The keys are record numbers with the header as 0, so these are data rows 4 and 8. "short" is
    // a single field and makes its row ragged. The edits are on the copy only; the same texts are
    // laid over the plain records below.
    file.edits.replaced[5] = "edited,x42,50,Apple";
    file.edits.replaced[9] = "short";

    std::vector<std::string> records = plain_records(bytes, file.delimiter, file.quote);
    // Rows are compared by number, so the index and the plain walk must first agree on how many
    // records there are.
    ASSERT_EQ(records.size(), file.index.num_records);
    for (const auto& [rec, t] : file.edits.replaced) {
      records[rec] = t;
    }

    auto text_pred = [](int col, const char* op, const std::string& v, bool cs) {
      return Json{
          {"kind", "text"}, {"column", col}, {"op", op}, {"value", v}, {"caseSensitive", cs}};
    };
    auto cmp = [](int col, const char* op, const char* v) {
      return Json{{"kind", "compare"}, {"column", col}, {"op", op}, {"value", v}};
    };
    // The order matters: the loop below picks entries 0, 8 and 9 by position for the larger file,
    // so a new spec belongs after them. Some specs match only on the unquoted cell, like the
    // ending "hi" with its quotes, which the file writes doubled. The column 1000000000000 is in
    // no row and does not fit 32 bits; its cell reads as empty, so the negated isEmpty is false.
    const std::vector<Json> specs = {
        {{"combine", "all"}, {"predicates", {text_pred(1, "contains", "pie", true)}}},
        {{"combine", "all"}, {"predicates", {text_pred(1, "contains", "apple", false)}}},
        {{"combine", "all"}, {"predicates", {text_pred(1, "equals", "caf\xC3\xA9", false)}}},
        {{"combine", "all"}, {"predicates", {text_pred(3, "contains", "\xEF\xBF\xBD", true)}}},
        {{"combine", "all"}, {"predicates", {text_pred(1, "contains", "\xEF\xBF\xBD", false)}}},
        {{"combine", "all"}, {"predicates", {cmp(1, "lt", "\xF0\x9F\x98\x80")}}},
        {{"combine", "all"}, {"predicates", {text_pred(1, "startsWith", "line\n", true)}}},
        {{"combine", "all"}, {"predicates", {text_pred(1, "endsWith", "\"hi\"", true)}}},
        {{"combine", "all"}, {"predicates", {cmp(1, "eq", "x42"), cmp(2, "gt", "3")}}},
        {{"combine", "any"}, {"predicates", {cmp(1, "eq", "x42"), cmp(3, "eq", "apple")}}},
        {{"combine", "any"}, {"predicates", {cmp(2, "lte", "5"), cmp(1, "gt", "b")}}},
        {{"combine", "all"}, {"predicates", {cmp(2, "eq", "42"), cmp(2, "neq", "-0")}}},
        {{"combine", "all"},
         {"predicates", {{{"kind", "isEmpty"}, {"column", 3}, {"negated", false}}}}},
        {{"combine", "any"},
         {"predicates",
          {cmp(1, "eq", "apple"),
           {{"kind", "isEmpty"}, {"column", 1000000000000ull}, {"negated", true}}}}},
        {{"combine", "all"}, {"quickSearch", {{"text", "x42"}, {"caseSensitive", true}}}},
        {{"combine", "all"}, {"quickSearch", {{"text", "\xC3\xA9"}}}},
        {{"combine", "all"},
         {"predicates", {cmp(2, "gte", "7")}},
         {"quickSearch", {{"text", "apple"}, {"columns", {3}}}}},
        {{"combine", "all"}, {"raggedOnly", true}},
    };
    for (std::size_t k = 0; k < specs.size(); ++k) {
      // The larger file runs the prefiltered specs only: the batch seams are what it adds.
      if (total > 3000 && k != 0 && k != 8 && k != 9) {
        continue;
      }
      const Json& j = specs[k];
      SCOPED_TRACE(j.dump());
      auto spec = spec_of(j);
      cf::Counters want_counters;
      // Worked out once per spec: the expected rows and counters must not depend on the piece size
      // or on the number of workers.
      auto want = plain_matches(records, file, spec, want_counters);
      // A piece of one byte is one checkpoint's rows: the workers take many pieces each, out of
      // order among themselves.
      for (std::uint64_t piece : {nebrix::table_scan::piece_bytes, std::uint64_t{1}}) {
        // One worker gives the run in order, and the others divide the blocks unevenly. The larger
        // file gets fewer extra workers, yet still more than one.
        for (unsigned workers :
             total > 3000 ? std::vector<unsigned>{1, 2, 7} : std::vector<unsigned>{1, 3, 8}) {
          cf::FilterProgress progress;
          auto got = cf::run(file, spec, progress, workers, piece);
          ASSERT_TRUE(got.has_value()) << got.error();
          EXPECT_EQ(rows_of(got->matches), want) << workers << " workers, pieces of " << piece;
          // All data rows count as scanned, those skipped by the prefilter included; the header
          // does not. The live progress has to end on the same totals as the result.
          EXPECT_EQ(got->rows_scanned, records.size() - 1);
          EXPECT_EQ(progress.rows_scanned.load(), records.size() - 1);
          EXPECT_EQ(progress.matches.load(), want.size());
          EXPECT_EQ(got->counters.skipped_by_prefilter, want_counters.skipped_by_prefilter);
          EXPECT_EQ(got->counters.type_mismatches, want_counters.type_mismatches);
        }
      }
    }
  }
}

// The cut 64 bytes at a time (quote state carried from block to block, the cell a lone numeric
// compare reads found in the same pass) and the reads a window at a time (the record a window
// ends inside carried to the next) find what the plain walk finds, wherever a quote, a doubled
// quote, a quoted line feed or a CR falls against a block or a window.
TEST(CsvFilter, CutAgreesWithThePlainWalkAtBlockAndWindowEdges) {
  Harness h;
  struct Fixture {
    std::string name;
    std::string bytes;
    int amount;  // the column the numeric tests read
  };
  std::vector<Fixture> fixtures;
  // Amounts set around the values of the specs below: 900.5 is the limit itself and 900.51 just
  // above it, and 950 also appears quoted and as +950.0, which are equal to it as numbers. Others
  // are long, padded with blanks, empty or no number.
  const std::vector<std::string> amounts = {
      "900.5", "900.51", "-3",  "12",       "0.07",      "n/a",       "\"950\"", "",
      "1e3",   " 901 ",  "007", "99999999", "123456789", "1234567.8", "950",     "+950.0"};
  {
    // Each row's filler moves what follows one byte on, so every piece lands on every offset of
    // a block; the amount is the last column, some rows end in CR LF.
    std::string b = "id,filler,note,amount\n";
    // The filler grows from 0 to 69 bytes, more than one block of 64, and 140 rows go through it
    // twice.
    for (int k = 0; k < 140; ++k) {
      b += std::to_string(k) + "," + std::string(static_cast<std::size_t>(k % 70), 'x') + ",";
      // The second note is a cell holding one quote, and the last is an empty quoted cell. The
      // third has a CR LF inside quotes, which does not end the record.
      const char* notes[] = {"\"a,\"\"b\"\"\nc\"", "\"\"\"\"", "\"x\r\ny\"", "plain", "\"\""};
      b += notes[k % 5];
      b += "," + amounts[static_cast<std::size_t>(k) % amounts.size()] +
           (k % 3 == 0 ? "\r\n" : "\n");
    }
    fixtures.push_back({"straddling quotes", b, 3});
  }
  {
    // The amount before a quoted note; quotes that cannot open (mid-cell), one after a CR, one
    // after a doubled quote in a bare cell. A quoted ",950," read as bare would give a number.
    std::string b = "id,text,amount,note\n";
    // Two of these look alike and cut differently. "q,950,r" opens with a quote, so it is one
    // field. In ab"c,950,d" the quote comes mid-cell and opens nothing, so the commas do cut and
    // 950 lands in the amount column of a row with too many fields.
    const std::vector<std::string> texts = {
        "ab\"c",   "x\"",         "\"a\"b", "a\"\"b", "\r\"x,950,y\"",
        "\"q\"\"", "\"q,950,r\"", "plain",  "\"\"",   "ab\"c,950,d\""};
    // 7 and 16 share no factor, so stepping by 7 still visits each of the 16 amounts, but paired
    // with other texts than a step of 1 would give.
    for (int k = 0; k < 120; ++k) {
      b += std::to_string(k) + std::string(static_cast<std::size_t>(k % 64), ' ') + "," +
           texts[static_cast<std::size_t>(k) % texts.size()] + "," +
           amounts[static_cast<std::size_t>(k * 7) % amounts.size()] + ",\"n,\n\"\"o\"\"\"\n";
    }
    fixtures.push_back({"mid-cell quotes", b, 2});
  }
  // Rows that end before the amount, an empty amount after a last comma, a wholly empty line, and
  // one field too many after a good amount. A column missing from one row must not be filled from
  // the next.
  fixtures.push_back({"missing columns",
                      "a,b,c\n1\n2,x\n3,x,\n4,x,950\n\n5,x,\"6\"\n6,x,950,extra\n7,\"x\ny\"\n", 2});
  // The quote opened in the second row is never closed, so what looks like the rows after it stays
  // inside that cell, and the 950 there is not an amount.
  fixtures.push_back(
      {"unterminated quote", "a,b,c\n1,x,950\n2,\"never closed,950\n3,x,950\n4,x,1\n", 2});
  fixtures.push_back({"trailing CR, no line feed", "a,b\r\n1,950\r\n2,901\r\n3,950\r", 1});
  // The amount is the first cell here, so it starts right where the record before it ended. One
  // row is a lone 12, and the last 950 ends with the file.
  fixtures.push_back(
      {"first column", "a,b\n950,x\n\"950\",x\n\"9,5\",1\n\"a\nb\",2\n12\n-950.5,\"y\"\n950", 0});
  // Broken bytes stand before the amount. In caf followed by C3 and a comma, the lead byte has no
  // second byte; the comma must still cut the field.
  fixtures.push_back(
      {"non-ASCII", "a,b,c\n1,caf\xC3\xA9,950\n2,\xFF,950\n3,caf\xC3,901\n4,\xC3\xA9,950", 2});
  {
    // Records far longer than the smaller windows.
    std::string b = "id,note,amount\n";
    // The notes grow from 60 to 500 pieces. Quotes inside are doubled, so the cell stays open to
    // its closing quote, and small windows have to carry one record over many reads.
    for (int k = 0; k < 12; ++k) {
      std::string note = "\"";
      for (int i = 0; i < 60 + 40 * k; ++i) {
        note += i % 17 == 0 ? "\n" : i % 13 == 0 ? "\"\"" : i % 11 == 0 ? "," : "z";
      }
      b += std::to_string(k) + "," + note + "\"," + amounts[static_cast<std::size_t>(k)] + "\n";
    }
    fixtures.push_back({"long records", b, 2});
  }

  // Every instruction set the cut can classify with on this CPU, the widest again afterwards.
  struct Widest {
    ~Widest() { cf::use_cut_isa(cf::cut_isas().back()); }
  } widest;
  for (const auto& fx : fixtures) {
    SCOPED_TRACE(fx.name);
    auto path = h.dir().write("edges.csv", fx.bytes);
    auto id = h.open_local(path)["id"].get<std::string>();
    auto file = snapshot_of(h, id);
    // The runs need only the copy and the bytes on disk. Closing here lets the next fixture write
    // the same path anew, which must not happen before the runs of this one are over.
    h.ok("csv_close", {{"id", id}});
    // Delimiter and quote are read from the opened file, not set by the test. Were another pair
    // chosen, the fixtures would be cut in other places and would no longer test the edges they
    // were built for.
    ASSERT_EQ(file.delimiter, ',');
    ASSERT_EQ(file.quote, '"');
    auto records = plain_records(fx.bytes, file.delimiter, file.quote);
    ASSERT_EQ(records.size(), file.index.num_records);
    // The first four are lone numeric compares, whose cell is found during the cut. The text and
    // ragged specs run over the same bytes by the other ways of reading.
    const std::vector<Json> specs = {
        compare_spec(fx.amount, "gt", "900.5"),
        compare_spec(fx.amount, "eq", "950"),
        compare_spec(fx.amount, "neq", "12"),
        compare_spec(fx.amount, "lte", "-3"),
        {{"combine", "all"},
         {"predicates",
          {{{"kind", "text"},
            {"column", fx.amount},
            {"op", "contains"},
            {"value", "95"},
            {"caseSensitive", true}}}}},
        {{"combine", "all"},
         {"predicates",
          {{{"kind", "text"}, {"column", fx.amount}, {"op", "endsWith"}, {"value", "50"}}}}},
        {{"combine", "all"}, {"raggedOnly", true}},
    };
    for (const auto& j : specs) {
      SCOPED_TRACE(j.dump());
      auto spec = spec_of(j);
      cf::Counters want_counters;
      auto want = plain_matches(records, file, spec, want_counters);
      for (cf::CutIsa isa : cf::cut_isas()) {
        cf::use_cut_isa(isa);
        // A window of 1 byte ends inside every record longer than that; 63, 64 and 65 fall just
        // before, on and just after a block's edge. read_window is the size a normal run uses.
        for (std::size_t window : {std::size_t{1}, std::size_t{7}, std::size_t{63}, std::size_t{64},
                                   std::size_t{65}, std::size_t{200}, cf::read_window}) {
          SCOPED_TRACE("instruction set " + std::to_string(static_cast<int>(isa)) + ", window " +
                       std::to_string(window));
          for (unsigned workers : {1u, 3u}) {
            cf::FilterProgress progress;
            // Pieces of one byte split the file as finely as the index allows, so the starts of
            // pieces are tested along with the edges of windows.
            auto got = cf::run(file, spec, progress, workers, 1, window);
            ASSERT_TRUE(got.has_value()) << got.error();
            EXPECT_EQ(rows_of(got->matches), want) << workers << " workers";
            EXPECT_EQ(got->rows_scanned, records.size() - 1);
            EXPECT_EQ(got->counters.skipped_by_prefilter, want_counters.skipped_by_prefilter);
            EXPECT_EQ(got->counters.type_mismatches, want_counters.type_mismatches);
          }
        }
      }
    }
  }
}

// A file cut short after it was indexed: the scan ends where the bytes do (the record cut there
// is the last), and the pieces past the end hold no rows; it does not wait for bytes to come.
TEST(CsvFilter, AFileCutShortWhileOpenEndsTheScanWhereItsBytesEnd) {
  Harness h;
  std::string bytes = "id,note,amount\n";
  for (int i = 0; i < 30000; ++i) {
    bytes += std::to_string(i) + ",\"n, " + std::to_string(i % 97) + "\n\"," +
             std::to_string(i % 1000) + ".5\n";
  }
  auto path = h.dir().write("cut.csv", bytes);
  auto id = h.open_local(path)["id"].get<std::string>();
  auto file = snapshot_of(h, id);
  ASSERT_GT(file.index.blocks.size(), 3u);
  // In the middle of a record's amount.
  const std::size_t cut = bytes.find(".5\n", bytes.size() * 3 / 5) + 1;
  // Cut after the snapshot, so the copy's index still promises all 30001 records while the file
  // holds fewer.
  std::filesystem::resize_file(path, cut);
  auto records = plain_records(bytes.substr(0, cut), file.delimiter, file.quote);
  auto spec = spec_of(compare_spec(2, "gt", "500"));
  cf::Counters want_counters;
  auto want = plain_matches(records, file, spec, want_counters);
  for (std::size_t window : {std::size_t{100}, cf::read_window}) {
    cf::FilterProgress progress;
    auto got = cf::run(file, spec, progress, 3, 1, window);
    ASSERT_TRUE(got.has_value()) << got.error();
    EXPECT_EQ(rows_of(got->matches), want);
    // The count comes from the bytes that are left, not from the index, so rows that are gone are
    // not reported as scanned.
    EXPECT_EQ(got->rows_scanned, records.size() - 1);
  }
}

// A lone numeric compare reads short plain cells by their bytes: every op against values that
// are exact, inexact, negative, zero, huge or beyond any short cell agrees with the general path.
TEST(CsvFilter, ShortNumericCellsCompareAsTheGeneralPathDoes) {
  Harness h;
  // Pairs that a reading by bytes could confuse: 900.5 and 900.50 are equal while 900.4999 and
  // 900.5001 lie on either side; -0 equals 0; lone signs and a lone point are no numbers. Eight
  // nines and the nine digits of 100000000 are next to each other in value but not in length.
  std::vector<std::string> cells = {
      "0",        "-0",       "+0",        "0.0",       "-0.0",      "900.5",      "900.50",
      "900.4999", "900.5001", "-900.5",    "0.1",       "0.10",      ".1",         "1.",
      "-1.25",    "-1.250",   "99999999",  "100000000", "9999999.9", "0.000001",   "0.0000001",
      "00.5",     "007",      "12345.678", "-1234567",  "+7",        "-",          "+",
      ".",        "1.2.3",    "1e3",       "-.5",       "5e-8",      "0.30000000", "-7"};
  // With bytes just past the digits (':' to '?') and just before them ('/').
  add_random_cells(cells, 5, "0123456789.-+ 00119.:;?/", 6000, 10);
  // A file of one column with one cell per line. No cell holds a line feed or a quote, so there is
  // one record per cell plus the header, which the check on the record count confirms.
  std::string bytes = "v\n";
  for (const auto& c : cells) {
    bytes += c + "\n";
  }
  auto path = h.dir().write("short.csv", bytes);
  auto id = h.open_local(path)["id"].get<std::string>();
  auto file = snapshot_of(h, id);
  auto records = plain_records(bytes, file.delimiter, file.quote);
  ASSERT_EQ(records.size(), cells.size() + 1);
  // 0.30000000000000004 is a different double from 0.3, so the cell 0.30000000 must come out as
  // less, not equal. 1e300 and -1e300 lie beyond all the short cells, which puts every numeric one
  // on the same side.
  for (const char* v : {"900.5", "0", "-0", "0.1", "-1.25", "99999999", "12345.678", "1e300",
                        "-1e300", "-7", "5e-8", "0.30000000000000004", "inf"}) {
    for (const char* op : {"eq", "neq", "lt", "lte", "gt", "gte"}) {
      SCOPED_TRACE(std::string(op) + " " + v);
      auto spec = spec_of(compare_spec(0, op, v));
      cf::Counters want_counters;
      auto want = plain_matches(records, file, spec, want_counters);
      cf::FilterProgress progress;
      auto got = cf::run(file, spec, progress, 1);
      ASSERT_TRUE(got.has_value()) << got.error();
      EXPECT_EQ(rows_of(got->matches), want);
      EXPECT_EQ(got->counters.type_mismatches, want_counters.type_mismatches);
    }
  }
}

// The shared scheduler of the filters' pieces.
TEST(CsvFilter, PiecesAreTakenOnceEachAndInOrderPerWorker) {
  namespace ts = nebrix::table_scan;
  const std::atomic<bool> never{false};
  // Each worker has a vector of its own, so the callback needs no lock, and the vectors come back
  // together at the end. take() hands out the next piece number, or nothing once there is no more
  // to do.
  auto seen = ts::run_pieces<std::vector<std::size_t>>(
      5000, 8, never, "failed", [](std::vector<std::size_t>& mine, auto& take) {
        while (auto i = take()) {
          mine.push_back(*i);
        }
        return std::expected<void, std::string>();
      });
  ASSERT_TRUE(seen.has_value());
  std::vector<std::size_t> all;
  for (const auto& mine : *seen) {
    // Within one worker the numbers only go up. A scan relies on that to append its rows in file
    // order; between workers no order is promised.
    EXPECT_TRUE(std::is_sorted(mine.begin(), mine.end()));
    all.insert(all.end(), mine.begin(), mine.end());
  }
  std::sort(all.begin(), all.end());
  std::vector<std::size_t> want(5000);
  std::iota(want.begin(), want.end(), 0);
  // Equality with 0 to 4999 shows both things at once: a piece taken twice would appear as a
  // duplicate, and a lost one as a gap.
  EXPECT_EQ(all, want);

  // More workers than pieces, and no pieces at all.
  auto few = ts::run_pieces<int>(2, 8, never, "failed", [](int& n, auto& take) {
    while (take()) {
      ++n;
    }
    return std::expected<void, std::string>();
  });
  ASSERT_TRUE(few.has_value());
  // Eight workers are asked for, but two pieces yield at most two states. How the pieces are
  // shared is left open, so only their sum is checked.
  EXPECT_LE(few->size(), 2u);
  EXPECT_EQ(std::accumulate(few->begin(), few->end(), 0), 2);
  // With no pieces a worker that runs gets nothing at its first take, and the run is a success
  // rather than an error.
  auto none = ts::run_pieces<int>(0, 8, never, "failed", [](int&, auto& take) {
    EXPECT_FALSE(take().has_value());
    return std::expected<void, std::string>();
  });
  EXPECT_TRUE(none.has_value());
}

TEST(CsvFilter, PieceFailuresAndCancelStopTheRun) {
  namespace ts = nebrix::table_scan;
  using Done = std::expected<void, std::string>;
  const std::atomic<bool> never{false};
  // The same outcome is wanted from a single worker, from a few and from many.
  for (unsigned workers : {1u, 4u, 16u}) {
    SCOPED_TRACE(workers);
    // Whichever worker fails first, the error is the lowest failing piece's, as in a scan in
    // order.
    auto failed = ts::run_pieces<int>(4000, workers, never, "failed", [&](int&, auto& take) {
      while (auto i = take()) {
        // One worker meets 1200 first and does not get to 3000. With several, 3000 may fail while
        // 1200 is still being worked on, and the answer must nevertheless be that of 1200.
        if (*i == 3000 || *i == 1200) {
          return Done(std::unexpected("piece " + std::to_string(*i)));
        }
      }
      return Done();
    });
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error(), "piece 1200");

    // A throw is its piece failing.
    auto thrown = ts::run_pieces<int>(50, workers, never, "worker failed", [](int&, auto& take) {
      while (auto i = take()) {
        if (*i == 7) {
          throw std::runtime_error("boom");
        }
      }
      return Done();
    });
    ASSERT_FALSE(thrown.has_value());
    // The label given to run_pieces goes before the text of an exception only. An error that a
    // worker returns, like "piece 1200" above, is passed on as it is.
    EXPECT_EQ(thrown.error(), "worker failed: boom");

    // A worker that ran out of memory answers the ready-made sentence, not the allocator's name
    // (Issue68).
    auto no_memory = ts::run_pieces<int>(50, workers, never, "worker failed", [](int&, auto& take) {
      while (auto i = take()) {
        if (*i == 7) {
          throw std::bad_alloc();
        }
      }
      return Done();
    });
    ASSERT_FALSE(no_memory.has_value());
    // The sentence is the whole answer, without the label that other exceptions get.
    EXPECT_EQ(no_memory.error(), nebrix::runtime::no_memory_sentence);

    // A cancel mid-run: every piece before it is done, and a worker that has seen it takes no
    // other piece.
    std::atomic<bool> cancel{false};
    // All workers share these two counters, so they are atomic.
    std::atomic<std::size_t> done{0};
    std::atomic<std::size_t> after_cancel{0};
    auto cut = ts::run_pieces<int>(100000, workers, cancel, "failed", [&](int&, auto& take) {
      for (;;) {
        // The flag is read before the take. Read afterwards, a cancel set between the two would
        // mark a piece that was rightly taken, and the count below would fail by chance.
        const bool seen = cancel.load();
        auto i = take();
        if (!i) {
          break;
        }
        if (seen) {
          ++after_cancel;
        }
        // The cancel comes from inside a piece, so it falls in the middle of the run at a known
        // number. This piece is still finished and counted.
        if (*i == 500) {
          cancel = true;
        }
        ++done;
      }
      return Done();
    });
    // A cancelled run is no failure: it returns what its workers have, and the caller has to look
    // at the flag to know that it was cut short.
    ASSERT_TRUE(cut.has_value());
    // Pieces are given out in order, so 0 to 500 were all taken by the time of the cancel, and a
    // taken piece is finished: 501 at least. Other workers may have finished a few beyond that.
    EXPECT_GE(done.load(), 501u);
    EXPECT_LT(done.load(), 100000u);
    EXPECT_EQ(after_cancel.load(), 0u);
  }
}
