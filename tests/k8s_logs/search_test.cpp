// Search over a session's buffer and the export renderings, re-read (JSON Lines by DuckDB).
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "brookvault/k8s_logs_parse.hpp"
#include "brookvault/k8s_logs_search.hpp"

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
