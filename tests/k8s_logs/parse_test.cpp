// Log line parsing: the timestamp split, the body's format and its level, by the table of cases
// a real cluster produces.
#include <gtest/gtest.h>

#include "brookvault/k8s_logs_parse.hpp"
#include "python_oracle.hpp"

namespace nebrix::k8s_logs_service {
namespace {

using namespace std::chrono_literals;

// The tests put `body` behind a fixed valid timestamp, so `format` and `level` are judged on the
// text after it alone.
struct Case {
  std::string body;
  LogFormat format;
  LogLevel level;
};

TEST(LogLineParsing, FormatAndLevelOfBodies) {
  // The keys are tried in turn. An unknown word or a null passes to the next key, so "foo" gives
  // way to severity, but a number settles it even when it names no level, as -1 does. JSON keys
  // must match in case and sit at the top level, while logfmt takes LEVEL. A lone key=value is
  // plain. In plain text the level is looked for among the first words: the third counts, the
  // seventh does not.
  const std::vector<Case> cases = {
      {R"({"level":"WARN","msg":"x"})", LogFormat::json, LogLevel::warn},
      {R"({"level":30})", LogFormat::json, LogLevel::info},
      {R"({"level":-1,"severity":"error"})", LogFormat::json, LogLevel::unknown},
      {R"({"level":30.0})", LogFormat::json, LogLevel::unknown},
      {R"({"level":1e2})", LogFormat::json, LogLevel::unknown},
      {R"({"level":99999999999999999999})", LogFormat::json, LogLevel::unknown},
      {R"({"level":55})", LogFormat::json, LogLevel::error},
      {R"({"level":"foo","severity":"error"})", LogFormat::json, LogLevel::error},
      {R"({"level":null,"lvl":"debug"})", LogFormat::json, LogLevel::debug},
      {R"({"Level":"error"})", LogFormat::json, LogLevel::unknown},
      {R"({"a":{"level":"error"}})", LogFormat::json, LogLevel::unknown},
      {R"(["level","error"])", LogFormat::plain, LogLevel::unknown},
      {"{not json}", LogFormat::plain, LogLevel::unknown},
      {"level=info msg=started", LogFormat::logfmt, LogLevel::info},
      {"msg=started", LogFormat::plain, LogLevel::unknown},
      {"a=1,b=2", LogFormat::logfmt, LogLevel::unknown},
      {"LEVEL=Warning x=1", LogFormat::logfmt, LogLevel::warn},
      {"=x a=1 b=2", LogFormat::plain, LogLevel::unknown},
      {"ts=1 level=bogus lvl=error", LogFormat::logfmt, LogLevel::error},
      {"log.level=error a=1", LogFormat::logfmt, LogLevel::unknown},
      {"Server started, ERROR count 0", LogFormat::plain, LogLevel::error},
      {"no error found", LogFormat::plain, LogLevel::error},
      {"a b c d e f error", LogFormat::plain, LogLevel::unknown},
      {"[WARN] disk almost full", LogFormat::plain, LogLevel::warn},
      {"\xe3\x80\x80{\"level\":\"debug\"}\xc2\xa0", LogFormat::json, LogLevel::debug},
      {"", LogFormat::plain, LogLevel::unknown},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    // The space stays even when the body is empty, and it is what makes the timestamp usable. The
    // message is then the empty string.
    auto l = parse_log_line("p", "c", "2024-05-01T10:00:00.5Z " + c.body);
    EXPECT_EQ(l.format, c.format);
    EXPECT_EQ(l.level, c.level);
    // The message keeps every byte of the body, including the wide and no-break spaces around one
    // JSON case that its format check looks past.
    EXPECT_EQ(l.message(), c.body);
  }
}

// Whether a body is JSON is the grammar's answer, as Python's json gives it: numbers past a
// double's range or past 64 bits, lone surrogates and escaped keys included.
TEST(LogLineParsing, EveryJsonObjectIsJsonWhateverItsNumbers_Issue48) {
  // The edge for level numbers is the signed 64-bit range: 9223372036854775807 still reads as
  // error, one more as unknown. A number too large for a double also settles the level, so
  // severity is not consulted. Of duplicate keys the last wins, and an escaped key counts once
  // unescaped. The four plain cases break the grammar itself: a leading zero, text after the
  // object, a bad escape and NaN.
  const std::vector<Case> cases = {
      {R"({"level":"warn","huge":1e400,"msg":"huge only"})", LogFormat::json, LogLevel::warn},
      {R"({"level":"error","n":123456789012345678901234567890})", LogFormat::json, LogLevel::error},
      {R"({"n":-1e-400,"severity":"debug"})", LogFormat::json, LogLevel::debug},
      {R"({"level":1e400,"severity":"error"})", LogFormat::json, LogLevel::unknown},
      {R"({"level":-99999999999999999999})", LogFormat::json, LogLevel::unknown},
      {R"({"level":9223372036854775808})", LogFormat::json, LogLevel::unknown},
      {R"({"level":9223372036854775807})", LogFormat::json, LogLevel::error},
      {R"({"level":-0})", LogFormat::json, LogLevel::trace},
      {R"({"msg":"\ud800","level":"info"})", LogFormat::json, LogLevel::info},
      {R"({"level":"\ud800","lvl":"warn"})", LogFormat::json, LogLevel::warn},
      {R"({"\u006cevel":"debug"})", LogFormat::json, LogLevel::debug},
      {R"({"\ud800":1,"level":"error"})", LogFormat::json, LogLevel::error},
      {R"({"level":"warn","level":"error"})", LogFormat::json, LogLevel::error},
      {R"({"a":[[[{"b":1e999}]]],"level":30})", LogFormat::json, LogLevel::info},
      {R"({"level":01})", LogFormat::plain, LogLevel::unknown},
      {R"({"level":"warn"} {"x":1})", LogFormat::plain, LogLevel::unknown},
      {R"({"level":"warn","s":"\x41"})", LogFormat::plain, LogLevel::unknown},
      {R"({"level":NaN})", LogFormat::plain, LogLevel::unknown},
  };
  // The bodies travel as strings inside a JSON array, so their backslashes reach Python's parser
  // unchanged.
  Json bodies = Json::array();
  for (const auto& c : cases) {
    bodies.push_back(c.body);
  }
  // mkdtemp writes the chosen name over the six X's, so this must be a writable array and not a
  // pointer to a literal.
  char tmpl[] = "/tmp/k8s-logs-parse-XXXXXX";
  ASSERT_NE(::mkdtemp(tmpl), nullptr);
  // Python accepts NaN and Infinity unless parse_constant refuses them, and its decode error is a
  // ValueError, so one handler covers both. The dict check leaves out arrays and bare values.
  auto objects = test_peers::python_json(tmpl, R"(import json, sys
def refuse(c):
    raise ValueError(c)
out = []
for b in json.load(open(sys.argv[1])):
    try:
        out.append(isinstance(json.loads(b, parse_constant=refuse), dict))
    except ValueError:
        out.append(False)
print(json.dumps(out))
)",
                                         bodies.dump());
  // Removed before the assertion, which returns from the test when it fails and would leave the
  // directory behind.
  std::filesystem::remove_all(tmpl);
  // Without Python this fails rather than skips. The size check also guards the indexing below.
  ASSERT_TRUE(objects && objects->size() == cases.size()) << "python3 is needed as the oracle";
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto& c = cases[i];
    SCOPED_TRACE(c.body);
    // The table's own format column is held against Python first, then the parser against the
    // table.
    EXPECT_EQ((*objects)[i].get<bool>(), c.format == LogFormat::json);
    auto l = parse_log_line("p", "c", "2024-05-01T10:00:00.5Z " + c.body);
    EXPECT_EQ(l.format, c.format);
    EXPECT_EQ(l.level, c.level);
  }
}

TEST(LogLineParsing, TimestampIsSplitOnlyWhenUsable) {
  auto l = parse_log_line("web-1", "app", "2024-05-01T10:00:00.123456789Z GET /health 200");
  // The text form is kept as received, with all nine digits, while the milliseconds are cut from
  // the nanoseconds.
  EXPECT_EQ(l.ts(), "2024-05-01T10:00:00.123456789Z");
  EXPECT_EQ(l.ts_nanos, 1714557600123456789);
  EXPECT_EQ(l.ts_millis(), 1714557600123);
  EXPECT_EQ(l.message(), "GET /health 200");
  EXPECT_EQ(l.pod(), "web-1");
  EXPECT_EQ(l.container(), "app");

  // Only one space is the separator; a second one belongs to the message.
  EXPECT_EQ(parse_log_line("p", "c", "2024-05-01T10:00:00Z  two").message(), " two");
  // 12:00 at +02:00 is 10:00 UTC, the same instant as above without its fraction.
  EXPECT_EQ(parse_log_line("p", "c", "2024-05-01T12:00:00+02:00 x").ts_nanos, 1714557600000000000);

  // No usable timestamp: the whole line is the message and the time is the time of parsing.
  auto now = std::chrono::system_clock::time_point(std::chrono::nanoseconds(1714557600120000000));
  auto src = std::make_shared<const LineSource>(LineSource{"p", "c"});
  // Four ways to be unusable: no offset, a year of 1999, nothing after the timestamp (not even a
  // space), and month 13.
  for (std::string raw : {"2024-05-01T10:00:00 no offset", "1999-12-31T23:59:59.5Z text",
                          "2024-05-01T10:00:00.5Z", "2024-13-01T10:00:00.5Z bad month"}) {
    SCOPED_TRACE(raw);
    // This overload takes the time of parsing as an argument, so the fallback can be checked
    // exactly: 120,000,000 ns is written as .120.
    auto x = parse_log_line(src, raw, now);
    EXPECT_EQ(x.message(), raw);
    EXPECT_EQ(x.ts(), "2024-05-01T10:00:00.120+00:00");
    EXPECT_EQ(x.ts_millis(), 1714557600120);
  }
}

TEST(LogLineParsing, ReceptionTimeUsesGroupsOfThreeDigits) {
  using std::chrono::nanoseconds;
  using std::chrono::system_clock;
  // The fraction is as short as whole groups allow: none for zero, six digits for 123,400,000 ns,
  // nine for a single nanosecond.
  EXPECT_EQ(rfc3339_utc(system_clock::time_point(nanoseconds(1714557600000000000))),
            "2024-05-01T10:00:00+00:00");
  EXPECT_EQ(rfc3339_utc(system_clock::time_point(nanoseconds(1714557600123400000))),
            "2024-05-01T10:00:00.123400+00:00");
  EXPECT_EQ(rfc3339_utc(system_clock::time_point(nanoseconds(1714557600000000001))),
            "2024-05-01T10:00:00.000000001+00:00");
}

TEST(LogLineParsing, LevelWords) {
  // Punctuation is stripped from the ends only, then the whole word must match in any case. So
  // "errors" and "e-rror" give nothing, and "[]" is empty once stripped. Several words share a
  // level, such as crit with error and notice with info.
  const std::vector<std::pair<std::string, std::optional<LogLevel>>> cases = {
      {"[ERROR]", LogLevel::error}, {"crit:", LogLevel::error},   {"\"Warning\",", LogLevel::warn},
      {"<notice>", LogLevel::info}, {"VERBOSE", LogLevel::trace}, {"debug", LogLevel::debug},
      {"errors", std::nullopt},     {"", std::nullopt},           {"[]", std::nullopt},
      {"e-rror", std::nullopt},
  };
  for (const auto& [token, want] : cases) {
    SCOPED_TRACE(token);
    EXPECT_EQ(level_from_token(token), want);
  }
}

TEST(LogLineParsing, Rfc3339Readings) {
  // These calls check only that a reading exists, not its value. A space for the T and a small z
  // are accepted.
  EXPECT_TRUE(parse_rfc3339_nanos("2024-05-01 10:00:00z"));
  EXPECT_TRUE(parse_rfc3339_nanos("2024-02-29T00:00:00-05:30"));
  // 2024 has a 29 February and 2023 does not, so the day is checked against the year.
  EXPECT_FALSE(parse_rfc3339_nanos("2023-02-29T00:00:00Z"));
  EXPECT_FALSE(parse_rfc3339_nanos("yesterday"));
  EXPECT_FALSE(parse_rfc3339_nanos("2024-05-01T10:00:00.Z"));
  // Signed 64-bit nanoseconds reach about 292 years past 1970, into 2262.
  EXPECT_FALSE(parse_rfc3339_nanos("2300-01-01T00:00:00Z"));  // beyond 64-bit nanoseconds
}

}  // namespace
}  // namespace nebrix::k8s_logs_service
