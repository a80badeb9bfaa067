// Search over a session's buffer and the export renderings, re-read (JSON Lines by DuckDB).
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>
#include <re2/re2.h>

#include "brookvault/k8s_logs_parse.hpp"
#include "brookvault/k8s_logs_search.hpp"
#include "platform/encoding/case_fold.hpp"
#include "python_oracle.hpp"

namespace nebrix::k8s_logs_service {
namespace {

std::unique_ptr<LogBuffer> filled_buffer(const std::vector<std::string>& raw) {
  auto b = std::make_unique<LogBuffer>(1000);
  std::uint64_t seq = 0;
  std::vector<LogLine> ls;
  for (const auto& r : raw) {
    ls.push_back(parse_log_line("web-1", "app", r));
  }
  commit_batch_silent(*b, seq, std::move(ls));
  return b;
}

std::vector<std::string> messages(const LogSearchResult& r) {
  std::vector<std::string> out;
  for (const auto& l : r.lines) {
    out.emplace_back(l->message());
  }
  return out;
}

LogSearchQuery q(std::string pattern) {
  LogSearchQuery x;
  x.session_id = "s";
  x.pattern = std::move(pattern);
  return x;
}

TEST(LogSearch, CaseRegexAndPaging) {
  auto bp = filled_buffer({
      "2024-05-01T10:00:00Z connection refused",
      "2024-05-01T10:00:01Z Connection REFUSED again",
      "2024-05-01T10:00:02Z all good",
      "2024-05-01T10:00:03Z ÉCHEC de connexion",
      "2024-05-01T10:00:04Z refused-3",
      "2024-05-01T10:00:05Z refused-4",
  });
  const auto& b = *bp;
  auto r = search_buffer(b, q("REFUSED"));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->total_matches, 4u);
  EXPECT_FALSE(r->truncated);
  EXPECT_EQ(r->searched, 6u);

  auto cs = q("REFUSED");
  cs.case_sensitive = true;
  EXPECT_EQ(messages(*search_buffer(b, cs)),
            (std::vector<std::string>{"Connection REFUSED again"}));

  // ASCII needles fold case while comparing; repeats and overlaps still match.
  for (const auto& [pattern, want] :
       {std::pair{"ED AG", 1u}, std::pair{"d", 6u}, std::pair{"refused-", 2u},
        std::pair{"goodx", 0u}, std::pair{"ALL GOOD", 1u}}) {
    SCOPED_TRACE(pattern);
    EXPECT_EQ(search_buffer(b, q(pattern))->total_matches, want);
  }
  // Full Unicode lower case on both sides.
  EXPECT_EQ(search_buffer(b, q("échec"))->total_matches, 1u);
  EXPECT_EQ(search_buffer(b, q("ÉCHEC"))->total_matches, 1u);

  auto page = q("refused");
  page.offset = 2;
  auto p = search_buffer(b, page);
  EXPECT_EQ(messages(*p), (std::vector<std::string>{"refused-3", "refused-4"}));
  EXPECT_EQ(p->total_matches, 4u);
  EXPECT_TRUE(p->truncated);
  auto lim = q("refused");
  lim.limit = 2;
  EXPECT_TRUE(search_buffer(b, lim)->truncated);
  lim.limit = 4;
  EXPECT_FALSE(search_buffer(b, lim)->truncated);

  auto re = q(R"(^refused-\d$)");
  re.regex = true;
  EXPECT_EQ(search_buffer(b, re)->total_matches, 2u);
  auto rei = q("CONNECTION (refused|REFUSED)");
  rei.regex = true;
  EXPECT_EQ(search_buffer(b, rei)->total_matches, 2u);

  // Time bounds are inclusive; `searched` still counts every held line.
  auto tb = q("");
  tb.since_millis = 1714557601000;
  tb.until_millis = 1714557603000;
  auto t = search_buffer(b, tb);
  EXPECT_EQ(t->total_matches, 3u);
  EXPECT_EQ(t->searched, 6u);
}

// The answer is written as text; it reads as the result's JSON value, and a line that is not
// valid UTF-8 is sent with U+FFFD in place (as its window is) instead of failing the search.
TEST(LogSearch, AnswerTextIsTheResultsJsonValueWritten) {
  auto bp = filled_buffer({"2024-05-01T10:00:00Z hit \"quoted\"\ttab\x01",
                           "{\"level\":\"error\",\"msg\":\"hit caf\xc3\xa9\"}", "miss",
                           "hit \xff bad byte"});
  for (const auto& [pattern, limit] :
       {std::pair{"hit", 10u}, std::pair{"hit", 1u}, std::pair{"nothing", 10u}}) {
    SCOPED_TRACE(pattern);
    auto query = q(pattern);
    query.limit = limit;
    auto r = search_buffer(*bp, query);
    ASSERT_TRUE(r);
    Json value = Json::object();
    value["totalMatches"] = r->total_matches;
    value["lines"] = lines_json(r->lines);
    value["truncated"] = r->truncated;
    value["searched"] = r->searched;
    const std::string text = value.dump(-1, ' ', false, Json::error_handler_t::replace);
    EXPECT_EQ(search_text(*r), text);
    EXPECT_TRUE(Json::accept(search_text(*r)));
  }
}

TEST(LogSearch, BadExpressionsAreRefused) {
  auto bp = filled_buffer({"2024-05-01T10:00:00Z x"});
  const auto& b = *bp;
  auto bad = q("(");
  bad.regex = true;
  auto r = search_buffer(b, bad);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().rfind("Invalid regular expression: ", 0), 0u) << r.error();
  // Past the 1 MiB compiled-size limit.
  auto big = q("(((a{100}){100}){100})");
  big.regex = true;
  auto rb = search_buffer(b, big);
  ASSERT_FALSE(rb);
  EXPECT_EQ(rb.error().rfind("Invalid regular expression: ", 0), 0u) << rb.error();
  // Measured before RE2 parses it: at the limit it is compiled and matches, past it refused.
  auto at_limit = q("x$|" + std::string(64 * 1024 - 3, 'q'));
  at_limit.regex = true;
  auto found = search_buffer(b, at_limit);
  ASSERT_TRUE(found) << found.error();
  EXPECT_EQ(found->total_matches, 1u);
  at_limit.pattern += 'q';
  auto over = search_buffer(b, at_limit);
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error(), "Invalid regular expression: pattern is longer than the 64 KiB allowed");
}

// The plain per-line reading of a query: RE2 on each message, or a find in the message and the
// pattern both lower-cased in full. The fast paths must give exactly what this gives.
std::vector<std::string> plain_search(const LogBuffer& b, const LogSearchQuery& query) {
  RE2::Options o;
  o.set_case_sensitive(query.case_sensitive);
  o.set_log_errors(false);
  RE2 re(query.pattern, o);
  const auto needle = query.case_sensitive ? query.pattern : encoding::fold_case(query.pattern);
  std::vector<std::string> out;
  for (const auto& l : b.lines()) {
    const std::string msg(l->message());
    bool hit = false;
    if (query.regex) {
      hit = RE2::PartialMatch(msg, re);
    } else if (query.case_sensitive) {
      hit = msg.find(needle) != std::string::npos;
    } else {
      hit = encoding::fold_case(msg).find(needle) != std::string::npos;
    }
    if (hit) {
      out.push_back(msg);
    }
  }
  return out;
}

TEST(LogSearch, FastPathsAgreeWithPlainSearch) {
  std::vector<std::string> raw;
  const std::vector<std::string> texts = {
      "connection refused",
      "Connection REFUSED again",
      "refused then a connection",
      "ÉCHEC de connexion refusée",
      std::string("\xe2\x84\xaa") + "ELVIN scale",   // the Kelvin sign lower-cases to an ASCII k
      "\xc4\xb0stanbul office",                      // dotted capital I: "i" and a combining dot
      std::string("cut \xe0") + "ab mid-character",  // a lead byte kept alone: "ab" stays text
      "item=4123 done",
      "item=412 short",
      "ITEM=4999 upper",
      "foo only",
      "bar only",
      "",
      "timeout after 30s",
  };
  for (const auto& t : texts) {
    raw.push_back("2024-05-01T10:00:00Z " + t);
  }
  // Needles at every offset of lines from 1 to 40 bytes, over the 16-byte block edges.
  for (std::size_t len = 1; len <= 40; ++len) {
    for (std::size_t at = 0; at + 3 <= len; at += 5) {
      std::string t(len, '.');
      t.replace(at, 3, at % 2 == 0 ? "KeY" : "key");
      raw.push_back("2024-05-01T10:00:01Z " + t);
    }
    raw.push_back("2024-05-01T10:00:02Z " + std::string(len, 'k'));
  }
  auto bp = filled_buffer(raw);
  const auto& b = *bp;

  struct Case {
    const char* pattern;
    bool regex;
    bool case_sensitive;
  };
  const std::vector<Case> cases = {
      {"refused", false, true},
      {"REFUSED", false, true},
      {"", false, true},
      {"KeY", false, true},
      {"kkkkkkkkkkkkkkkkkkkk", false, true},
      {"ÉCHEC", false, true},
      {"refused", false, false},
      {"KEY", false, false},
      {"k", false, false},  // matches the Kelvin sign line too
      {"kelvin", false, false},
      {"\xe2\x84\xaa", false, false},  // a non-ASCII needle that lower-cases to ASCII
      {"i\xcc\x87stanbul", false, false},
      {"istanbul", false, false},
      {"ab mid", false, false},  // found after the malformed byte, as case-sensitively
      {"échec", false, false},
      {"ÉCHEC DE", false, false},
      {"refusée", false, false},
      {R"(refused\s+again)", true, false},  // a literal, case folded
      {R"(^refused)", true, true},
      {R"(\d+s$)", true, true},               // no literal
      {R"(conn\w*\s+refused)", true, false},  // the literals match, the order does not
      {R"(foo|bar)", true, true},
      {R"(item=4[0-9]{3} )", true, true},  // many atoms, one shared prefix
      {R"(item=4[0-9]{3} )", true, false},
      {R"(kelvin)", true, false},  // folded by RE2 onto the Kelvin sign
      {R"(KEY\.+$)", true, true},
      {R"(k{20})", true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.pattern) + (c.regex ? " regex" : "") +
                 (c.case_sensitive ? " case-sensitive" : ""));
    auto query = q(c.pattern);
    query.regex = c.regex;
    query.case_sensitive = c.case_sensitive;
    query.limit = raw.size();
    auto r = search_buffer(b, query);
    ASSERT_TRUE(r) << r.error();
    const auto want = plain_search(b, query);
    EXPECT_EQ(messages(*r), want);
    EXPECT_EQ(r->total_matches, want.size());
  }
}

// The issue's table and its neighbours: a case-insensitive substring search finds what Python
// finds with str.lower() on the pattern and on each message (a word-final sigma, the dotted
// capital I that lower-cases to two characters).
TEST(LogSearch, CaseInsensitiveSubstringIsPythonsLower_Issue51) {
  const std::vector<std::string> texts = {"οδος",     "ΟΔΟΣ",     "istanbul",
                                          "i̇stanbul", "İSTANBUL", "ΣΟΦΟΣ ΟΔΟΣ."};
  const std::vector<std::string> patterns = {"ΟΔΟΣ",     "οδος", "Σ", "σ", "ς",
                                             "İSTANBUL", "ΟΣ.",  "İ", "I", "ΟΣ ΟΔ"};
  std::vector<std::string> raw;
  for (const auto& t : texts) {
    raw.push_back("2024-05-01T10:00:00Z " + t);
  }
  auto b = filled_buffer(raw);
  char tmpl[] = "/tmp/k8s-logs-search-XXXXXX";
  ASSERT_NE(::mkdtemp(tmpl), nullptr);
  auto want = test_peers::python_json(tmpl, R"(import json, sys
q = json.load(open(sys.argv[1]))
print(json.dumps([[t for t in q['texts'] if p.lower() in t.lower()] for p in q['patterns']]))
)",
                                      Json{{"texts", texts}, {"patterns", patterns}}.dump());
  std::filesystem::remove_all(tmpl);
  ASSERT_TRUE(want && want->size() == patterns.size()) << "python3 is needed as the oracle";
  for (std::size_t i = 0; i < patterns.size(); ++i) {
    SCOPED_TRACE(patterns[i]);
    auto query = q(patterns[i]);
    query.case_sensitive = false;
    auto r = search_buffer(*b, query);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(Json(messages(*r)), (*want)[i]);
  }
}

// Large buffers are searched in parts at once; pages that cross the parts' edges come out in
// buffer order, as one pass gives them.
TEST(LogSearch, PartedSearchKeepsOrderAndPages) {
  constexpr std::size_t n = 200'000;
  LogBuffer b(n);
  std::uint64_t seq = 0;
  std::vector<LogLine> ls;
  ls.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    ls.push_back(parse_log_line(
        "web-1", "app",
        "2024-05-01T10:00:00Z line " + std::to_string(i) + (i % 7 == 0 ? " Hit" : "")));
  }
  commit_batch_silent(b, seq, std::move(ls));
  auto all = q("hit");
  const auto want = plain_search(b, all);
  ASSERT_EQ(want.size(), (n + 6) / 7);
  for (const auto& [offset, limit] :
       std::vector<std::pair<std::uint64_t, std::uint64_t>>{{0, 1000},
                                                            {9'500, 50},
                                                            {9'000, 5'000},
                                                            {19'040, 20},
                                                            {0, n},
                                                            {want.size() - 3, 10},
                                                            {want.size() + 1, 10},
                                                            {UINT64_MAX, 10}}) {
    SCOPED_TRACE(std::to_string(offset) + "+" + std::to_string(limit));
    auto page = all;
    page.offset = offset;
    page.limit = limit;
    auto r = search_buffer(b, page);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->total_matches, want.size());
    const auto from = std::min<std::uint64_t>(offset, want.size());
    const auto to = std::min<std::uint64_t>(want.size(), from + limit);
    EXPECT_EQ(messages(*r), std::vector<std::string>(want.begin() + static_cast<long>(from),
                                                     want.begin() + static_cast<long>(to)));
  }
}

std::string run(const std::string& cmd) {
  std::string out;
  if (FILE* p = ::popen(cmd.c_str(), "r")) {
    char buf[4096];
    std::size_t n = 0;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) {
      out.append(buf, n);
    }
    ::pclose(p);
  }
  return out;
}

TEST(LogExport, TextAndJsonLinesReadBack) {
  auto bp = filled_buffer({
      "2024-05-01T10:00:00Z {\"level\":\"error\",\"msg\":\"boom \\\"q\\\"\"}",
      "2024-05-01T10:00:01Z level=info msg=ok",
      "2024-05-01T10:00:02Z tab\there and ünïcode",
  });
  const auto& b = *bp;
  EXPECT_EQ(render_buffer(b, false, std::nullopt, std::nullopt),
            "2024-05-01T10:00:00Z web-1/app {\"level\":\"error\",\"msg\":\"boom \\\"q\\\"\"}\n"
            "2024-05-01T10:00:01Z web-1/app level=info msg=ok\n"
            "2024-05-01T10:00:02Z web-1/app tab\there and ünïcode\n");
  EXPECT_EQ(render_buffer(b, false, 1714557601000, 1714557601000),
            "2024-05-01T10:00:01Z web-1/app level=info msg=ok\n");
  EXPECT_EQ(render_buffer(b, true, 1714557603000, std::nullopt), "");

  auto dir =
      std::filesystem::temp_directory_path() / ("k8s-logs-export-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  auto file = dir / "out.jsonl";
  std::ofstream(file, std::ios::binary) << render_buffer(b, true, std::nullopt, std::nullopt);
  std::string peers = NEBRIX_NODE_PEERS;
  ASSERT_TRUE(std::filesystem::exists(peers + "/node_modules/@duckdb/node-api"))
      << "DuckDB peer missing: run scripts/bootstrap";
  std::ofstream(dir / "q.sql")
      << "select seq, ts, tsMillis, pod, container, level, format, message "
         "from read_json('"
      << file.string() << "', format='newline_delimited') order by seq";
  auto out = run("node " + peers + "/duckdb_query.mjs " + (dir / "q.sql").string() + " 2>&1");
  auto rows = Json::parse(out, nullptr, false);
  ASSERT_TRUE(rows.is_array()) << out;
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0]["message"], "{\"level\":\"error\",\"msg\":\"boom \\\"q\\\"\"}");
  EXPECT_EQ(rows[0]["level"], "error");
  EXPECT_EQ(rows[0]["format"], "json");
  EXPECT_EQ(rows[1]["format"], "logfmt");
  EXPECT_EQ(rows[2]["message"], "tab\there and ünïcode");
  EXPECT_EQ(rows[2]["tsMillis"].dump(), "\"1714557602000\"") << rows[2].dump();
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace nebrix::k8s_logs_service
