/*
 * Turns one raw log line into a LogLine carrying a nanosecond time, a format and a level.
 * parse_log_line takes the time from a leading RFC 3339 stamp or else from the caller's clock,
 * then classify tries JSON, logfmt and plain words in that order on what follows. Level words from
 * all three routes meet in level_from_token. Between calls only the JSON parser and its buffer
 * persist, one pair per thread, so parsing takes no lock.
 */
#include "brookvault/k8s_logs_parse.hpp"

#include <algorithm>
#include <array>
#include <charconv>

#include <fmt/format.h>
#include <simdjson.h>

#include "brookvault/json_text.hpp"
#include "brookvault/unicode_text.hpp"

namespace nebrix::k8s_logs_service {
namespace {

// Calls `f(token)` for each token split at white space (and commas when `commas`), until it
// returns true.
template <class F>
void for_tokens(std::string_view s, bool commas, F f) {
  std::size_t i = 0;
  std::size_t start = 0;
  // The loop also runs at i == s.size(), where the end counts as a separator, so the last token is
  // delivered. Empty tokens are skipped: "a,,b" with commas gives "a" and "b".
  while (i <= s.size()) {
    std::size_t sep = 0;
    if (i == s.size() || (commas && s[i] == ',')) {
      sep = 1;
    } else {
      sep = unicode_text::space_at(s, i);
    }
    if (sep > 0) {
      if (i > start && f(s.substr(start, i - start))) {
        return;
      }
      i += sep;
      start = i;
    } else {
      ++i;
    }
  }
}

bool ascii_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool ascii_alnum(char c) { return ascii_alpha(c) || (c >= '0' && c <= '9'); }
char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool logfmt_pair(std::string_view token) {
  // Only the key, up to the first '=', is checked; the value may be empty. "a=" and "a=b=c" pass,
  // "=x" and "1a=2" do not.
  auto eq = token.find('=');
  if (eq == std::string_view::npos || eq == 0) {
    return false;
  }
  auto key = token.substr(0, eq);
  if (!(ascii_alpha(key[0]) || key[0] == '_')) {
    return false;
  }
  for (char c : key) {
    if (!(ascii_alnum(c) || c == '_' || c == '-' || c == '.')) {
      return false;
    }
  }
  return true;
}

// A number's level from its text as written: only integers name one.
LogLevel json_number_level(std::string_view text) {
  if (text.find_first_of(".eE") != std::string_view::npos) {
    return LogLevel::unknown;  // a fraction or an exponent
  }
  std::int64_t n = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  if (ec != std::errc() || end != text.data() + text.size() || n < 0) {
    return LogLevel::unknown;  // past 64 bits, or negative
  }
  // Bands are ten wide between 20 and 50: 35 is info, 0 to 19 is trace, 50 and above is error.
  if (n < 20) {
    return LogLevel::trace;
  }
  if (n < 30) {
    return LogLevel::debug;
  }
  if (n < 40) {
    return LogLevel::info;
  }
  if (n < 50) {
    return LogLevel::warn;
  }
  return LogLevel::error;
}

// The order is the precedence when a line has several of these keys, wherever they stand in it.
// "log.level" matches a single key with a dot, not a nested object.
constexpr std::array<std::string_view, 5> level_keys{"level", "severity", "lvl", "log.level", "@l"};

// A level key's value as the line last gives it.
struct LevelValue {
  enum class Kind : std::uint8_t { absent, string, number, other } kind = Kind::absent;
  std::string text;  // a string decoded, a number as written
};

// The JSON level of an object body, or nothing when `t` is not a JSON object. Whether it is JSON
// is json_text's answer, which takes every number the grammar allows; the parser then reads only
// the level keys' values, so a number no double holds (1e400) elsewhere in the line is never
// converted.
std::optional<LogLevel> json_level(std::string_view t) {
  if (t.empty() || t.front() != '{' || !json_text::is_one_value(t)) {
    return std::nullopt;
  }
  thread_local simdjson::ondemand::parser parser;
  thread_local std::string buf;
  // The buffers a huge line grew are not kept for the stream's life.
  struct Release {
    Release() = default;
    Release(const Release&) = delete;
    Release& operator=(const Release&) = delete;
    ~Release() {
      // `release` is declared before `doc` and `obj`, so it is destroyed after them and the parser
      // is not replaced while they still refer to it. The limit is 1,048,576 bytes for either
      // buffer.
      if (buf.capacity() > (std::size_t{1} << 20) || parser.capacity() > (std::size_t{1} << 20)) {
        buf = std::string();
        parser = simdjson::ondemand::parser();
      }
    }
  } const release;
  buf.assign(t);
  // simdjson may read past the end of the JSON, so the padding must be there; iterate gets the
  // true length and the padded size separately.
  buf.append(simdjson::SIMDJSON_PADDING, '\0');
  std::array<LevelValue, level_keys.size()> seen;
  simdjson::ondemand::document doc;
  simdjson::ondemand::object obj;
  // The text has already passed as JSON, so a failure here costs only the level: the line still
  // counts as JSON.
  if (parser.iterate(buf.data(), t.size(), buf.size()).get(doc) || doc.get_object().get(obj)) {
    return LogLevel::unknown;
  }
  for (auto item : obj) {
    simdjson::ondemand::field f;
    if (std::move(item).get(f)) {
      break;
    }
    std::string_view key;
    if (f.unescaped_key().get(key)) {
      continue;  // a lone surrogate, which names no level key
    }
    const auto* k = std::find(level_keys.begin(), level_keys.end(), key);
    if (k == level_keys.end()) {
      continue;
    }
    // A later duplicate wins, as in a parsed object.
    auto& v = seen[static_cast<std::size_t>(k - level_keys.begin())];
    simdjson::ondemand::json_type type;
    if (f.value().type().get(type)) {
      // Resetting drops the value of an earlier duplicate, so a stale level cannot win.
      v = {};
      continue;
    }
    std::string_view text;
    if (type == simdjson::ondemand::json_type::string) {
      // A string the parser cannot decode (a lone surrogate) is no level word.
      v.kind =
          f.value().get_string().get(text) ? LevelValue::Kind::other : LevelValue::Kind::string;
      v.text.assign(text);
    } else if (type == simdjson::ondemand::json_type::number) {
      v.kind = LevelValue::Kind::number;
      // The raw token can include trailing white space, and json_number_level rejects text that
      // from_chars does not consume to the end.
      v.text.assign(unicode_text::trim(f.value().raw_json_token()));
    } else {
      v.kind = LevelValue::Kind::other;
    }
  }
  // A string that is no level word lets the next key try, but a number settles the matter.
  // {"level":"x","severity":"warn"} gives warn, while {"level":30.5,"severity":"error"} gives
  // unknown.
  for (const auto& v : seen) {
    if (v.kind == LevelValue::Kind::string) {
      if (auto l = level_from_token(v.text)) {
        return l;
      }
    } else if (v.kind == LevelValue::Kind::number) {
      return json_number_level(v.text);
    }
  }
  return LogLevel::unknown;
}

void classify(std::string_view body, LogLine& line) {
  auto t = unicode_text::trim(body);
  line.format = LogFormat::plain;
  line.level = LogLevel::unknown;
  // A body starting with '=', such as a "=== start ===" banner, skips both structured formats and
  // goes to the word scan. One in braces that is not JSON falls through to the logfmt test.
  if (t.empty() || t.front() == '=') {
    // plain, below
  } else if (t.front() == '{' && t.back() == '}') {
    if (auto l = json_level(t)) {
      line.format = LogFormat::json;
      line.level = *l;
      return;
    }
  }
  if (!t.empty() && t.front() != '=') {
    int pairs = 0;
    // Two pairs are required, so "retry count=3" stays plain; the scan stops at the second.
    for_tokens(t, true, [&](std::string_view tok) { return logfmt_pair(tok) && ++pairs >= 2; });
    if (pairs >= 2) {
      line.format = LogFormat::logfmt;
      // Keys are compared here without the logfmt_pair check, so "a=1 b=2 @l=warn" gives warn
      // although "@l=warn" does not count as a pair. An unrecognised value lets a later level key
      // decide.
      for_tokens(t, true, [&](std::string_view tok) {
        auto eq = tok.find('=');
        if (eq == std::string_view::npos) {
          return false;
        }
        std::string key(tok.substr(0, eq));
        for (auto& c : key) {
          c = ascii_lower(c);
        }
        if (key == "level" || key == "lvl" || key == "severity" || key == "@l") {
          if (auto l = level_from_token(tok.substr(eq + 1))) {
            line.level = *l;
            return true;
          }
        }
        return false;
      });
      return;
    }
  }
  // Only the first six tokens are tried, so a level word deep in the message does not set the
  // level. Commas do not split here.
  int seen = 0;
  for_tokens(t, false, [&](std::string_view tok) {
    if (auto l = level_from_token(tok)) {
      line.level = *l;
      return true;
    }
    return ++seen >= 6;
  });
}

// Days since 1970-01-01 in the Gregorian calendar. Years are counted from March, which puts the
// leap day last. For 1970-01-01: y becomes 1969, era 4, yoe 369, doy 306, doe 135080, and 4 *
// 146097 + 135080 - 719468 is 0.
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
  y -= m <= 2 ? 1 : 0;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

// Reads exactly n decimal digits and checks the bounds itself. On a non-digit, `out` is left with
// a partial value, so callers must test the result first.
bool digits(std::string_view s, std::size_t at, std::size_t n, int& out) {
  if (at + n > s.size()) {
    return false;
  }
  out = 0;
  for (std::size_t i = at; i < at + n; ++i) {
    if (s[i] < '0' || s[i] > '9') {
      return false;
    }
    out = out * 10 + (s[i] - '0');
  }
  return true;
}

}  // namespace

std::optional<LogLevel> level_from_token(std::string_view token) {
  std::size_t b = 0;
  std::size_t e = token.size();
  while (b < e && !ascii_alnum(token[b])) {
    ++b;
  }
  while (e > b && !ascii_alnum(token[e - 1])) {
    --e;
  }
  // "information" has 11 letters. This bound also keeps the copy below inside the 12-byte buffer.
  if (e - b > 11) {
    return std::nullopt;  // longer than any level word
  }
  std::array<char, 12> buf{};
  for (std::size_t i = b; i < e; ++i) {
    buf[i - b] = ascii_lower(token[i]);
  }
  std::string_view w(buf.data(), e - b);
  if (w == "err" || w == "error" || w == "fatal" || w == "panic" || w == "crit" ||
      w == "critical" || w == "severe") {
    return LogLevel::error;
  }
  if (w == "warn" || w == "warning") {
    return LogLevel::warn;
  }
  if (w == "info" || w == "information" || w == "notice") {
    return LogLevel::info;
  }
  if (w == "debug") {
    return LogLevel::debug;
  }
  if (w == "trace" || w == "verbose") {
    return LogLevel::trace;
  }
  return std::nullopt;
}

std::optional<std::int64_t> parse_rfc3339_nanos(std::string_view s) {
  int year = 0;
  int mon = 0;
  int day = 0;
  int hh = 0;
  int mm = 0;
  int ss = 0;
  // The size test must precede the direct indexing, which reaches s[16].
  if (!digits(s, 0, 4, year) || s.size() < 19 || s[4] != '-' || !digits(s, 5, 2, mon) ||
      s[7] != '-' || !digits(s, 8, 2, day) || !(s[10] == 'T' || s[10] == 't' || s[10] == ' ') ||
      !digits(s, 11, 2, hh) || s[13] != ':' || !digits(s, 14, 2, mm) || s[16] != ':' ||
      !digits(s, 17, 2, ss)) {
    return std::nullopt;
  }
  // February is listed with 29 days and the leap test rejects the 29th in other years. Second 60
  // is accepted and lands on the first second of the next minute.
  static constexpr std::array<int, 12> month_days{31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  if (mon < 1 || mon > 12 || day < 1 || day > month_days[static_cast<std::size_t>(mon - 1)] ||
      (mon == 2 && day == 29 && !leap) || hh > 23 || mm > 59 || ss > 60) {
    return std::nullopt;
  }
  std::size_t i = 19;
  std::int64_t frac = 0;
  if (i < s.size() && s[i] == '.') {
    ++i;
    std::size_t n = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
      // Digits past the ninth are consumed but dropped, not rounded. Shorter fractions are scaled
      // up below: ".5" becomes 500000000.
      if (n < 9) {
        frac = frac * 10 + (s[i] - '0');
      }
      ++n;
      ++i;
    }
    if (n == 0) {
      return std::nullopt;
    }
    for (std::size_t k = n; k < 9; ++k) {
      frac *= 10;
    }
  }
  if (i >= s.size()) {
    return std::nullopt;  // an offset is required
  }
  std::int64_t offset = 0;
  if (s[i] == 'Z' || s[i] == 'z') {
    ++i;
  } else if (s[i] == '+' || s[i] == '-') {
    int oh = 0;
    int om = 0;
    if (!digits(s, i + 1, 2, oh) || i + 3 >= s.size() || s[i + 3] != ':' ||
        !digits(s, i + 4, 2, om) || oh > 23 || om > 59) {
      return std::nullopt;
    }
    // The offset is subtracted below to reach UTC: 12:00:00+02:00 has offset 7200 and becomes
    // 10:00:00.
    offset = (std::int64_t{oh} * 3600 + std::int64_t{om} * 60) * (s[i] == '-' ? -1 : 1);
    i += 6;
  } else {
    return std::nullopt;
  }
  if (i != s.size()) {
    return std::nullopt;
  }
  const std::int64_t secs =
      days_from_civil(year, static_cast<unsigned>(mon), static_cast<unsigned>(day)) * 86400 +
      std::int64_t{hh} * 3600 + std::int64_t{mm} * 60 + ss - offset;
  std::int64_t nanos = 0;
  // Signed 64-bit nanoseconds end in the year 2262, so a well-formed date in 2300 yields nothing
  // instead of a wrapped time.
  if (__builtin_mul_overflow(secs, std::int64_t{1'000'000'000}, &nanos) ||
      __builtin_add_overflow(nanos, frac, &nanos)) {
    return std::nullopt;
  }
  return nanos;
}

std::string rfc3339_utc(std::chrono::system_clock::time_point now) {
  using namespace std::chrono;
  const auto ns = duration_cast<nanoseconds>(now.time_since_epoch()).count();
  auto secs = ns / 1'000'000'000;
  auto frac = ns % 1'000'000'000;
  // Division truncates toward zero, so times before 1970 need a borrow: -1 ns becomes second -1
  // with fraction 999999999.
  if (frac < 0) {
    frac += 1'000'000'000;
    --secs;
  }
  const auto day = floor<std::chrono::days>(sys_seconds(seconds(secs)));
  const year_month_day ymd(day);
  const auto tod = secs - duration_cast<seconds>(day.time_since_epoch()).count();
  std::string out =
      fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", static_cast<int>(ymd.year()),
                  static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()), tod / 3600,
                  (tod / 60) % 60, tod % 60);
  if (frac != 0) {
    // The fraction takes the shortest of 3, 6 or 9 digits that loses nothing: half a second prints
    // ".500".
    if (frac % 1'000'000 == 0) {
      out += fmt::format(".{:03}", frac / 1'000'000);
    } else if (frac % 1000 == 0) {
      out += fmt::format(".{:06}", frac / 1000);
    } else {
      out += fmt::format(".{:09}", frac);
    }
  }
  out += "+00:00";
  return out;
}

LogLine parse_log_line(std::shared_ptr<const LineSource> source, std::string_view raw,
                       std::chrono::system_clock::time_point now) {
  LogLine line;
  line.source = std::move(source);
  std::optional<std::int64_t> nanos;
  auto sp = raw.find(' ');
  // The shortest stamp the parser accepts is 20 characters, 19 plus 'Z'. The "20" prefix spares
  // other lines the parse and limits stamps to the years 2000 to 2099.
  if (sp != std::string_view::npos && sp > 19 && raw.starts_with("20")) {
    nanos = parse_rfc3339_nanos(raw.substr(0, sp));
  }
  std::string_view body;
  if (nanos) {
    line.ts_nanos = *nanos;
    // The text keeps the stamp as received, and ts_len marks where it ends.
    line.text.assign(raw);
    line.ts_len = static_cast<std::uint32_t>(sp);
    body = raw.substr(sp + 1);
  } else {
    auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(now.time_since_epoch());
    line.ts_nanos = ns.count();
    auto ts = rfc3339_utc(now);
    line.ts_len = static_cast<std::uint32_t>(ts.size());
    line.text.reserve(ts.size() + 1 + raw.size());
    // Built in the same layout as a stamped line, so in both cases the body starts at ts_len + 1.
    line.text.append(ts).append(1, ' ').append(raw);
    body = raw;
  }
  classify(body, line);
  return line;
}

LogLine parse_log_line(std::string_view pod, std::string_view container, std::string_view raw) {
  // Allocates a new source on each call; the overload above lets many lines share one.
  auto src =
      std::make_shared<const LineSource>(LineSource{std::string(pod), std::string(container)});
  return parse_log_line(std::move(src), raw, std::chrono::system_clock::now());
}

}  // namespace nebrix::k8s_logs_service
