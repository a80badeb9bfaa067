// Filters: match counts per predicate kind against DuckDB, the prefilter never ruling out a true
// match, one worker against eight, and the run's messages, cancel and match set.
#include "brookvault/jsonl_filter.hpp"

#include <algorithm>
#include <random>
#include <string>

#include <gtest/gtest.h>

#include "../peers/python_oracle.hpp"
#include "brookvault/jsonl_index.hpp"
#include "jsonl_harness.hpp"

namespace nebrix {
namespace {

using jsonl_test::column;
using jsonl_test::Harness;
namespace jf = jsonl_filter;

// Runs a filter to its end and gives its "done" message.
Json run_filter(Harness& h, const Json& id, const Json& spec) {
  // The channel has to exist before the start, since its reference travels in the call as
  // "onEvent" and the run reports through it.
  auto [ref, ch] = h.channel();
  h.ok("jsonl_filter_start", {{"id", id}, {"spec", spec}, {"onEvent", ref}});
  auto msgs = h.messages(ch);
  EXPECT_FALSE(msgs.empty());
  // With no message at all, back() would be undefined, so a null Json is returned. The check above
  // has already recorded the failure, and the caller's own comparisons then fail without a crash.
  return msgs.empty() ? Json() : msgs.back();
}

// Writes 4000 lines from a fixed seed, so every run tests the same bytes. Each line has a nested
// m.n, a text s and sometimes a t, mixed so that every predicate kind has lines that pass and
// lines that fail.
std::string mixed_file() {
  std::mt19937 rng(11);
  // The fourth word is already in its JSON spelling: the file holds q\"uote and a reader gets
  // q"uote. The two spellings of école differ only in case, beyond ASCII, for the case-insensitive
  // test.
  const char* words[] = {"alpha", "Beta", "gamma/delta", "q\\\"uote", "Straße", "ÉCOLE", "école"};
  std::string text;
  for (int i = 0; i < 4000; ++i) {
    std::string n;
    // The number 42 can turn up as 42 or 4.2e1, which must both count as equal to it. The string
    // "42" and null must not, though the first looks the same once its quotes are gone.
    switch (rng() % 5) {
      case 0:
        n = std::to_string(rng() % 100);
        break;
      case 1:
        n = std::to_string(rng() % 100) + ".5";
        break;
      case 2:
        n = "4.2e1";
        break;
      case 3:
        n = "\"42\"";
        break;
      default:
        n = "null";
    }
    text += "{\"id\":" + std::to_string(i) + ",\"m\":{\"n\":" + n + "},\"s\":\"" +
            words[rng() % 7] + "\"";
    // About a third of the lines have no t, a third have null and a third have true. Absent and
    // null must both pass isNull, and only true fails it.
    if (rng() % 3) {
      text += ",\"t\":" + std::string(rng() % 2 ? "null" : "true");
    }
    text += "}\n";
  }
  return text;
}

// Each case pairs a predicate with the SQL that should mean the same, and compares only the number
// of matches. The file is opened once and filtered again for each case.
TEST(JsonlFilter, MatchCountsAgreeWithDuckDb) {
  Harness h;
  auto p = h.dir().write("mixed.jsonl", mixed_file());
  auto info = h.open_local(p);
  const auto n = column(info, "m.n");
  const auto s = column(info, "s");
  const auto t = column(info, "t");
  const std::string from =
      "FROM read_json_objects('" + p.string() + "', format='newline_delimited') WHERE ";
  // The type test comes first in meaning: a cast alone could let the string "42" through as a
  // number, while the filter counts it as a mismatch.
  const std::string num = "json_type(json, '$.m.n') IN ('UBIGINT', 'BIGINT', 'DOUBLE')";
  const std::string str = "json_type(json, '$.s') = 'VARCHAR'";
  struct Case {
    Json predicate;
    std::string where;
  };
  // The combined filters below pick from this list by position, so a new case belongs at the end.
  // In the "lt" case the order is that of bytes: alpha, Beta and Straße come before "b", while É
  // and é, whose first byte is above ASCII, come after it.
  const std::vector<Case> cases = {
      {{{"kind", "compare"}, {"column", n}, {"op", "gte"}, {"value", "42"}},
       num + " AND json_extract(json, '$.m.n')::DOUBLE >= 42"},
      {{{"kind", "compare"}, {"column", n}, {"op", "eq"}, {"value", "42"}},
       num + " AND json_extract(json, '$.m.n')::DOUBLE = 42"},
      {{{"kind", "compare"}, {"column", s}, {"op", "eq"}, {"value", "gamma/delta"}},
       str + " AND json_extract_string(json, '$.s') = 'gamma/delta'"},
      {{{"kind", "compare"}, {"column", s}, {"op", "lt"}, {"value", "b"}},
       str + " AND json_extract_string(json, '$.s') < 'b'"},
      {{{"kind", "text"},
        {"column", s},
        {"op", "contains"},
        {"value", "\"u"},
        {"caseSensitive", true}},
       str + " AND contains(json_extract_string(json, '$.s'), '\"u')"},
      {{{"kind", "text"},
        {"column", s},
        {"op", "equals"},
        {"value", "école"},
        {"caseSensitive", false}},
       str + " AND lower(json_extract_string(json, '$.s')) = 'école'"},
      {{{"kind", "text"},
        {"column", s},
        {"op", "startsWith"},
        {"value", "Str"},
        {"caseSensitive", true}},
       str + " AND starts_with(json_extract_string(json, '$.s'), 'Str')"},
      {{{"kind", "isNull"}, {"column", t}, {"negated", false}},
       "(json_extract(json, '$.t') IS NULL OR json_type(json, '$.t') = 'NULL')"},
  };
  for (const auto& c : cases) {
    NEBRIX_NEED_DUCKDB(rows, h.dir(), "SELECT count(*)::INTEGER AS n " + from + c.where);
    auto done =
        run_filter(h, info["id"], {{"predicates", Json::array({c.predicate})}, {"combine", "all"}});
    EXPECT_EQ(done["type"], "done");
    EXPECT_EQ(done["matches"], rows[0]["n"].get<std::int64_t>()) << c.predicate.dump();
    // The scan count is that of the whole file, however few lines match.
    EXPECT_EQ(done["linesScanned"], 4000);
  }
  // Several paths in one filter, each line read once for all of them.
  const std::vector<std::pair<std::vector<std::size_t>, std::string>> combined = {
      {{0, 3, 7}, "all"}, {{1, 4, 7}, "any"}, {{0, 1, 5}, "any"}, {{7, 6, 0}, "all"}};
  // For example, {0, 3, 7} with "all" asks for m.n >= 42, s < "b" and t null or absent on the same
  // line.
  for (const auto& [picks, combine] : combined) {
    Json preds = Json::array();
    std::string where;
    // The predicates and the SQL grow in step. Each case's SQL gets its own parentheses, so the
    // ANDs inside it stay together when the cases are joined by OR.
    for (auto k : picks) {
      preds.push_back(cases[k].predicate);
      where += (where.empty() ? "(" : combine == "all" ? " AND (" : " OR (") + cases[k].where + ")";
    }
    NEBRIX_NEED_DUCKDB(rows, h.dir(), "SELECT count(*)::INTEGER AS n " + from + where);
    auto done = run_filter(h, info["id"], {{"predicates", preds}, {"combine", combine}});
    EXPECT_EQ(done["matches"], rows[0]["n"].get<std::int64_t>()) << preds.dump();
  }
  // A mismatch is counted for each JSON string "42" and each null met by a number.
  auto done = run_filter(h, info["id"],
                         {{"predicates", Json::array({cases[0].predicate})}, {"combine", "all"}});
  EXPECT_GT(done["typeMismatches"].get<int>(), 0);
}

// The prefilter searches a line's raw bytes before any parse, so a literal it asks for must be
// there in every spelling of a matching value. Where that can't be promised it must give no
// literal, which costs time but loses no match.
TEST(JsonlFilter, PrefilterNeverRulesOutATrueMatch) {
  auto spec_of = [](jf::Predicate p) {
    jf::FilterSpec s;
    s.predicates.push_back(std::move(p));
    return s;
  };
  // Everything but the value stays at the Predicate's defaults. The checks below count on these
  // being an "eq" compare on column 0.
  auto cmp = [](std::string v) {
    jf::Predicate p;
    p.value = std::move(v);
    return p;
  };
  // Numbers have many spellings and writers escape quotes, slashes and non-ASCII text.
  for (const char* v : {"42", " 42 ", "1e2", "a\"b", "a/b", "é"}) {
    EXPECT_FALSE(jf::prefilter_literals(spec_of(cmp(v)))) << v;
  }
  // Plain ASCII letters that don't read as a number can be searched for as they stand.
  EXPECT_EQ(jf::prefilter_literals(spec_of(cmp("abc")))->all, std::vector<std::string>{"abc"});
  // One column built by hand lets line_matches run on single strings, with no file opened.
  std::vector<jsonl_service::JsonlColumn> cols(1);
  cols[0].name = "x";
  cols[0].path = {"x"};
  jf::Counters c;
  auto spec = spec_of(cmp("100"));
  auto pf = jf::prefilter_literals(spec);
  // The line holds 1e2 and not the bytes 100. A search for the literal "100" would drop it, though
  // the values are equal.
  EXPECT_TRUE(jf::line_matches("{\"x\":1e2}", spec, pf, cols, c));
  spec = spec_of(cmp("a/b"));
  // The same for text: the raw line has a\/b, which decodes to a/b.
  EXPECT_TRUE(jf::line_matches("{\"x\":\"a\\/b\"}", spec, jf::prefilter_literals(spec), cols, c));

  // The raw search finds a literal at every place and of every length, and not a near miss
  // (the same first and last bytes).
  {
    jf::Predicate has;
    has.kind = jf::Predicate::Kind::text;
    has.caseSensitive = true;
    // The literal repeats abc, so length 4 gives "abca" and length 20 ends in "ab". Trying every
    // length with every start from 0 to 40 moves the match across whatever widths the search reads
    // at a time.
    for (std::size_t len = 1; len <= 20; ++len) {
      std::string lit;
      for (std::size_t k = 0; k < len; ++k) {
        lit += static_cast<char>('a' + k % 3);
      }
      has.value = lit;
      auto s = spec_of(has);
      auto literal = jf::prefilter_literals(s);
      ASSERT_TRUE(literal);
      for (std::size_t at = 0; at <= 40; ++at) {
        // The padding is the literal's own first byte, so the search meets many false starts
        // before the real one.
        const std::string pad(at, 'a');
        EXPECT_TRUE(jf::line_matches("{\"x\":\"" + pad + lit + "\"}", s, literal, cols, c))
            << len << " at " << at;
        // A changed middle byte needs at least three: "abc" becomes "azc". With two, index 1 is
        // the last byte, and with one the padding itself would hold the literal "a".
        if (len > 2) {
          std::string near = lit;
          near[len / 2] = 'z';
          EXPECT_FALSE(
              jf::line_matches("{\"x\":\"" + pad + near + pad + "\"}", s, literal, cols, c))
              << len << " at " << at;
        }
      }
    }
  }

  // combine "any" with a compare "gt" has no prefilter; a case-sensitive quick search alone is.
  jf::FilterSpec any;
  // Under "any" a line may pass by the "gt" alone, and that compare has no literal. Asking for the
  // text's "x" would then rule out true matches, so the whole filter goes without.
  any.combine = jf::Combine::any;
  jf::Predicate text;
  text.kind = jf::Predicate::Kind::text;
  text.caseSensitive = true;
  text.value = "x";
  jf::Predicate gt = cmp("3");
  gt.compare_op = jf::CompareOp::gt;
  any.predicates = {text, gt};
  EXPECT_FALSE(jf::prefilter_literals(any));
  // The quick search must hold in addition to the predicates, whatever joins those. Its literal
  // can therefore be required of every line, while the "any" list stays empty because of the "gt".
  any.quickSearch = jf::QuickSearch{"q", {}, true};
  auto quick = jf::prefilter_literals(any);
  ASSERT_TRUE(quick);
  EXPECT_EQ(quick->all, std::vector<std::string>{"q"});
  EXPECT_TRUE(quick->any.empty());
}

// JSON may spell any character as \uXXXX (Go's encoder writes <, > and & so): the prefilter
// searches such a line as decoded, so text tests, eq compares and the quick search find what
// Python's json decodes.
TEST(JsonlFilter, EscapedTextIsSearchedAsDecoded_Issue47) {
  const std::vector<std::string> lines = {
      R"({"id":0,"msg":"a \u003c b"})",
      R"({"id":1,"msg":"a < b"})",
      R"({"id":2,"msg":"\u0041BC"})",
      R"({"id":3,"msg":"\\u0041 \\u003c"})",
      R"({"id":4,"msg":"\ud83d\ude00 \u0026 x"})",
      R"({"id":5,"msg":"\ud800 \u003E"})",
      R"({"id":6,"msg":"\u0074rue"})",
      R"({"id":7,"msg":"A \u12 <"})",
      R"({"id":8,"m\u0073g":"key \u003c"})",
  };
  // Each id equals its line's number from 0, which lets the ids from Python be compared directly
  // with the window's rowIndices.
  std::string text;
  for (const auto& l : lines) {
    text += l + "\n";
  }
  Harness h;
  auto info = h.open_local(h.dir().write("go.jsonl", text));
  const Json id = info["id"];
  const auto msg = column(info, "msg");
  struct Case {
    std::string op;  // a text op, "eq" for a compare, "quick" for the quick search
    std::string value;
  };
  const std::vector<Case> cases = {
      {"contains", "<"},
      {"contains", "A"},
      {"eq", "ABC"},
      {"eq", "a < b"},
      {"contains", "u003c"},
      {"equals", "true"},
      {"quick", "&"},
      {"quick", "<"},
      {"endsWith", ">"},
      {"startsWith", "\xf0\x9f\x98\x80"},
      {"contains", "\xef\xbf\xbd"},
      {"contains", "\\u"},
  };
  // Python gets the same lines and cases as the filter. Its script sends each text through UTF-16
  // with "replace", because json.loads keeps half a surrogate pair as it is, while the filter is
  // expected to show the replacement character.
  Json input = {{"lines", lines}, {"cases", Json::array()}};
  for (const auto& c : cases) {
    input["cases"].push_back({c.op, c.value});
  }
  // The ids of the lines whose msg, as Python decodes it, passes each case's test.
  auto want = test_peers::python_json(h.dir().path(), R"(import json, sys
spec = json.load(open(sys.argv[1]))
tests = {'contains': lambda s, v: v in s, 'equals': lambda s, v: s == v,
         'startsWith': lambda s, v: s.startswith(v), 'endsWith': lambda s, v: s.endswith(v),
         'eq': lambda s, v: s == v, 'quick': lambda s, v: v in s}
out = []
for op, value in spec['cases']:
    ids = []
    for line in spec['lines']:
        try:
            v = json.loads(line)
        except ValueError:
            continue
        s = v.get('msg')
        if isinstance(s, str):
            s = s.encode('utf-16', 'surrogatepass').decode('utf-16', 'replace')
            if tests[op](s, value):
                ids.append(v['id'])
    out.append(ids)
print(json.dumps(out))
)",
                                      input.dump());
  // The answers are matched to the cases by position, so a short list must stop the test here.
  ASSERT_TRUE(want && want->size() == cases.size()) << "python3 is needed as the oracle";
  // The issue's own lines, as Python reads them.
  EXPECT_EQ((*want)[0], Json::parse("[0,1,8]"));
  EXPECT_EQ((*want)[1], Json::parse("[2]"));
  for (std::size_t k = 0; k < cases.size(); ++k) {
    const auto& c = cases[k];
    SCOPED_TRACE(c.op + " " + c.value);
    // A quick search goes in without any predicates, the other cases with exactly one.
    Json spec = {{"combine", "all"}};
    if (c.op == "quick") {
      spec["quickSearch"] = {{"text", c.value}, {"caseSensitive", true}};
    } else if (c.op == "eq") {
      spec["predicates"] = {
          {{"kind", "compare"}, {"column", msg}, {"op", "eq"}, {"value", c.value}}};
    } else {
      spec["predicates"] = {{{"kind", "text"},
                             {"column", msg},
                             {"op", c.op},
                             {"value", c.value},
                             {"caseSensitive", true}}};
    }
    // Each run replaces the match set of the case before, so the window below shows this case's
    // lines. The limit of 100 is well over the nine lines.
    run_filter(h, id, spec);
    EXPECT_EQ(h.window(id, 0, 100, {msg})["rowIndices"], (*want)[k]);
  }
  // Under "any" each term's literal may be the one spelt as an escape.
  auto any = run_filter(h, id,
                        {{"combine", "any"},
                         {"predicates",
                          {{{"kind", "text"},
                            {"column", msg},
                            {"op", "contains"},
                            {"value", "<"},
                            {"caseSensitive", true}},
                           {{"kind", "text"},
                            {"column", msg},
                            {"op", "contains"},
                            {"value", "A"},
                            {"caseSensitive", true}}}}});
  EXPECT_EQ(any["matches"], 4);
  EXPECT_EQ(h.window(id, 0, 100, {msg})["rowIndices"], Json::parse("[0,1,2,8]"));
}

// Calls the line and predicate tests directly, without a file or a run.
TEST(JsonlFilter, BadLinesAndValueRules) {
  std::vector<jsonl_service::JsonlColumn> cols(1);
  cols[0].name = "x";
  cols[0].path = {"x"};
  jf::FilterSpec bad;
  bad.badLinesOnly = true;
  jf::Counters c;
  // Bad means not one whole JSON value: blank lines, text after the value and a cut-off object. A
  // number or an array is valid JSON, so it isn't bad even though it has no columns.
  const std::vector<std::pair<std::string, bool>> lines = {
      {"", true},       {"  ", true},         {"{\"x\":1} stray", true}, {"42", false},
      {"[1,2]", false}, {"{\"x\":1}", false}, {"{\"x\":", true}};
  for (const auto& [line, want] : lines) {
    EXPECT_EQ(jf::line_matches(line, bad, std::nullopt, cols, c), want) << line;
  }
  jf::Predicate p;
  p.compare_op = jf::CompareOp::gte;
  p.value = "42";
  // Numbers compare by value and not by spelling, so 4.2e1 passes >= 42. The string "42" is of
  // another type and fails.
  const std::vector<std::pair<std::string, bool>> cells = {
      {"42", true}, {"42.0", true}, {"4.2e1", true}, {"41.9", false}, {"\"42\"", false}};
  for (const auto& [cell, want] : cells) {
    EXPECT_EQ(jf::eval_predicate("{\"x\":" + cell + "}", p, cols, c), want) << cell;
  }
  // Needs counters of its own, since the string "42" above may already have been counted in the
  // shared ones.
  jf::Counters mism;
  // NaN isn't taken as a number here, so a cell holding the number 1 counts as a mismatch and not
  // just as a failed compare.
  p.value = "NaN";
  EXPECT_FALSE(jf::eval_predicate("{\"x\":1}", p, cols, mism));
  EXPECT_FALSE(jf::eval_predicate("{\"y\":1}", p, cols, mism));  // absent: no mismatch
  EXPECT_EQ(mism.type_mismatches, 1u);
  // Booleans are ordered with false before true, so only true is greater than false.
  p.compare_op = jf::CompareOp::gt;
  p.value = "false";
  EXPECT_TRUE(jf::eval_predicate("{\"x\":true}", p, cols, c));
  EXPECT_FALSE(jf::eval_predicate("{\"x\":false}", p, cols, c));
}

// The result must depend on the lines alone, not on how the file is cut up or which worker
// finishes first.
TEST(JsonlFilter, OneWorkerAndEightAgree) {
  Harness h;
  std::mt19937 rng(3);
  std::string text;
  for (int i = 0; i < 20000; ++i) {
    // About one line in 50 is not JSON, which gives the bad-lines filter something to find. The
    // mixed line endings below check that a carriage return doesn't become part of the line's
    // JSON.
    if (rng() % 50 == 0) {
      text += "not json\n";
      continue;
    }
    text += "{\"a\":" + std::to_string(rng() % 1000) + ",\"b\":\"w" + std::to_string(rng() % 30) +
            "\"}" + (rng() % 4 == 0 ? "\r\n" : "\n");
  }
  auto p = h.dir().write("r.jsonl", text);
  auto info = h.open_local(p);
  // The open file is taken from the app's state so that jf::run can be called with a chosen number
  // of workers and piece size, which the command doesn't take here.
  auto* file = &h.state().jsonl_files.files.at(info["id"]);
  // With too few blocks the eight workers would have little to share and the comparison would
  // prove little. At 512 lines a block, 20000 lines give about 40.
  ASSERT_GT(file->index.blocks.size(), 10u);
  std::vector<jf::FilterSpec> specs(3);
  specs[0].badLinesOnly = true;
  // The fields are given by position, so a change to Predicate's order changes these too. The
  // number after the kind is the column: 1 is b and 0 is a. The text operator in the compare below
  // only fills its place.
  specs[1].predicates.push_back(
      {jf::Predicate::Kind::text, 1, jf::CompareOp::eq, jf::TextOp::equals, "w7", true, false});
  specs[2].predicates.push_back({jf::Predicate::Kind::compare, 0, jf::CompareOp::lt,
                                 jf::TextOp::contains, "300", false, false});
  specs[2].combine = jf::Combine::any;
  // With one predicate "any" and "all" mean the same, so this spec asks for a < 300 and a "w1"
  // somewhere, which w1 and w10 to w19 all have.
  specs[2].quickSearch = jf::QuickSearch{"w1", {}, false};
  for (const auto& spec : specs) {
    jf::FilterProgress p1;
    auto one = jf::run(*file, spec, p1, 1);
    ASSERT_TRUE(one);
    EXPECT_EQ(one->lines_scanned, 20000u);
    // Two empty sets would agree as well, so the filter must find something for the comparison to
    // mean anything.
    EXPECT_GT(one->matches.cardinality(), 0u);
    // Pieces of one byte are one checkpoint's lines each: many per worker, out of order among
    // the workers.
    for (std::uint64_t piece : {table_scan::piece_bytes, std::uint64_t{1}}) {
      jf::FilterProgress p8;
      auto eight = jf::run(*file, spec, p8, 8, piece);
      ASSERT_TRUE(eight);
      EXPECT_EQ(one->matches, eight->matches) << "pieces of " << piece;
      EXPECT_EQ(eight->lines_scanned, 20000u);
      // The live progress must end at the same totals as the result, with no worker's last lines
      // left unreported.
      EXPECT_EQ(p8.lines_scanned.load(), 20000u);
      EXPECT_EQ(p8.matches.load(), one->matches.cardinality());
      // The counters must add up the same as well: each line is parsed or skipped for its own
      // content, never for the piece it fell in.
      EXPECT_EQ(eight->counters.parsed, one->counters.parsed);
      EXPECT_EQ(eight->counters.skipped_by_prefilter, one->counters.skipped_by_prefilter);
      EXPECT_EQ(eight->counters.type_mismatches, one->counters.type_mismatches);
    }
  }
}

// Follows one file's match set through a run, its removal, a set given by row numbers and a clear,
// with the window showing what is stored after each.
TEST(JsonlFilter, RunsSetTheMatchSetThatWindowsShow) {
  Harness h;
  std::string text;
  for (int i = 0; i < 12; ++i) {
    text += "{\"i\":" + std::to_string(i) + "}\n";
  }
  auto info = h.open_local(h.dir().write("s.jsonl", text));
  auto id = info["id"];
  auto preview =
      h.ok("jsonl_filter_preview",
           {{"id", id},
            {"spec",
             {{"predicates", {{{"kind", "compare"}, {"column", 0}, {"op", "gt"}, {"value", "8"}}}},
              {"combine", "all"}}}});
  // The preview names the fields the filter has to read. A "gt" has no literal to search for, so
  // it can't be prefiltered.
  EXPECT_EQ(preview["scanFields"], Json::parse(R"(["i"])"));
  EXPECT_EQ(preview["prefilterable"], false);
  EXPECT_EQ(preview["linesTotal"], 12);
  auto done = run_filter(
      h, id,
      {{"predicates", {{{"kind", "compare"}, {"column", 0}, {"op", "gt"}, {"value", "8"}}}},
       {"combine", "all"}});
  EXPECT_EQ(done["matches"], 3);
  // The start counts matches and not lines. The set is 9, 10 and 11, so start 1 skips 9, and the
  // limit of 5 ends with the set.
  auto w = h.window(id, 1, 5, {0});
  EXPECT_EQ(w["rowIndices"], Json::parse("[10,11]"));
  EXPECT_EQ(w["columns"][0]["values"], Json::parse(R"(["10","11"])"));

  // A spec asking for nothing removes the set.
  auto none = run_filter(h, id, {{"combine", "any"}});
  // All 12 lines count as matches, but no set is kept: null rowIndices mean that the window shows
  // the file itself.
  EXPECT_EQ(none["matches"], 12);
  EXPECT_TRUE(h.window(id, 0, 1, {0})["rowIndices"].is_null());
  // The repeated 5 counts once and the row past the end is dropped, which leaves 2. The window
  // then gives them in line order, not in the order sent.
  EXPECT_EQ(h.ok("jsonl_filter_rows", {{"id", id}, {"rows", {5, 5, 2, 1000000}}}), 2);
  EXPECT_EQ(h.window(id, 0, 5, {0})["rowIndices"], Json::parse("[2,5]"));
  EXPECT_TRUE(h.ok("jsonl_filter_clear", {{"id", "jsonl-0"}}).is_null());
  // A spec must say how its predicates combine, even with none given, and the error names the
  // missing field.
  EXPECT_TRUE(
      h.err("jsonl_filter_preview", {{"id", id}, {"spec", Json::object()}}).find("combine") !=
      std::string::npos);
}

// A match set is a list of line numbers, so it is only right for the lines it was made from. A
// save that changes them must drop it.
TEST(JsonlFilter, ASaveDropsTheSetAndTheNextRunIsWhatTheExportWrites_Issue41) {
  Harness h;
  std::string text;
  for (int i = 0; i < 30; ++i) {
    text +=
        "{\"i\":" + std::to_string(i) + ",\"city\":\"" + (i % 3 == 1 ? "Oslo" : "Lima") + "\"}\n";
  }
  auto p = h.dir().write("c.jsonl", text);
  auto id = h.open_local(p)["id"];
  const Json oslo = {{"combine", "all"}, {"quickSearch", {{"text", "Oslo"}}}};
  ASSERT_EQ(run_filter(h, id, oslo)["matches"], 10);
  // Another flatten depth reads the same lines: the set stands.
  h.ok("jsonl_set_flatten_depth", {{"id", id}, {"depth", 3}});
  EXPECT_EQ(h.window(id, 0, 100, {0})["rowIndices"].size(), 10u);

  h.ok("jsonl_set_line", {{"id", id}, {"row", 2}, {"text", "{\"i\":2,\"city\":\"Oslo\"}"}});
  h.ok("jsonl_toggle_delete_line", {{"id", id}, {"line", 0}});
  auto [ref, ch] = h.channel();
  h.ok("jsonl_save", {{"id", id}, {"onEvent", ref}});
  ASSERT_EQ(h.messages(ch).back()["type"], "done");
  EXPECT_TRUE(h.window(id, 0, 1, {0})["rowIndices"].is_null());

  // The ten from before and the edited line; the deleted one was a Lima.
  ASSERT_EQ(run_filter(h, id, oslo)["matches"], 11);
  auto target = h.dir().path() / "oslo.jsonl";
  auto [eref, ech] = h.channel();
  h.ok("jsonl_export",
       {{"id", id},
        {"options", {{"format", "jsonl"}, {"path", target.string()}, {"matchesOnly", true}}},
        {"onEvent", eref}});
  auto done = h.messages(ech).back();
  ASSERT_EQ(done["type"], "done") << done.dump();
  EXPECT_EQ(done["rowsWritten"], 11);
  std::string written = csv_test::slurp(target);
  // Every exported row ends in a newline, the last one too, so the newlines count the rows.
  EXPECT_EQ(std::count(written.begin(), written.end(), '\n'), 11);
  EXPECT_EQ(written.find("Lima"), std::string::npos) << written;
}

TEST(JsonlFilter, CancelStopsTheRunAndKeepsTheEarlierSet) {
  Harness h;
  std::string text;
  // The file is large so that the run is likely to be still going when the cancel comes after 30
  // ms.
  for (int i = 0; i < 400000; ++i) {
    text += "{\"i\":" + std::to_string(i) + ",\"pad\":\"" + std::string(40, 'p') + "\"}\n";
  }
  auto info = h.open_local(h.dir().write("big.jsonl", text));
  auto id = info["id"];
  // Leaves a known set behind, to tell whether the cancelled run touched it.
  h.ok("jsonl_filter_rows", {{"id", id}, {"rows", {1, 2}}});
  auto [ref, ch] = h.channel();
  // The cancel has to come from a second thread, as this one goes on to make the start call.
  std::thread canceller([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    h.ok("jsonl_filter_cancel", {{"id", id}});
  });
  h.ok("jsonl_filter_start",
       {{"id", id},
        {"spec",
         {{"predicates", {{{"kind", "compare"}, {"column", 0}, {"op", "gte"}, {"value", "0"}}}},
          {"combine", "all"}}},
        {"onEvent", ref}});
  // Joined before anything else can end the test: the thread uses h and id by reference, and
  // destroying a thread that can still be joined ends the program.
  canceller.join();
  auto msgs = h.messages(ch);
  ASSERT_FALSE(msgs.empty());
  if (msgs.back()["type"] == "cancelled") {
    // The filter matches every line, so partial results stored by mistake would show up here in
    // place of rows 1 and 2.
    EXPECT_EQ(h.window(id, 0, 5, {0})["rowIndices"], Json::parse("[1,2]"));
  } else {
    // A machine fast enough to finish first: the run's own set is stored.
    EXPECT_EQ(msgs.back()["type"], "done");
  }
}

}  // namespace
}  // namespace nebrix
