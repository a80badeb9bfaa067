// The columnar helpers the Parquet services call: the default display, strict casts from text,
// lenient casts to text, ordering and comparison kernels, masks, LIKE/ILIKE/regex, JSON rows,
// and the row statistics read from a footer.
#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "parquet_harness.hpp"
#include "platform/parquet/compute.hpp"
#include "platform/parquet/csv.hpp"
#include "platform/parquet/writer.hpp"

namespace nebrix::parquet_test {
namespace {

using columnar::DataType;
using columnar::TimeUnit;
using columnar::TypeId;

// Serves the types that an id alone describes. Decimals, times, timestamps, fixed binaries and
// nested types also need a precision, unit, width or children, so the tests build those with their
// own factory functions.
DataType t(TypeId id) { return columnar::make_type(id); }

// Casts one text to a one-row array and formats row 0 of it. A failed cast records a non-fatal
// failure with the cast's error and returns "", so the remaining rows of the caller's table still
// run. A null row shows as "<null>", which keeps it apart from an empty text.
std::string shown(const DataType& type, std::string_view text) {
  auto a = columnar::cast_text(type, text);
  EXPECT_TRUE(a.has_value()) << text << ": " << (a ? "" : a.error());
  return a ? columnar::format_value(**a, 0).value_or("<null>") : "";
}

// The display is a normal form, so it may differ from the input: "-0.5" at scale 2 comes back as
// "-0.50", and 12:30 at +02:00 as 10:30 at +00:00.
TEST(Columnar, TextCastsAreStrictAndDisplayRoundTrips) {
  struct Row {
    DataType type;
    const char* in;
    const char* out;
  };
  // The rows sit on edges. The decimal(50, 4) value has 46 digits, more than the 38 a 128-bit
  // integer can hold in full. A date alone is midnight for a timestamp, a fraction is padded to
  // the unit's width (".5" in milliseconds shows ".500"), blanks in utf8 are kept, and a null list
  // item displays as nothing between its commas.
  const std::vector<Row> ok = {
      {t(TypeId::boolean), "TRUE", "true"},
      {t(TypeId::int8), "-128", "-128"},
      {t(TypeId::uint64), "18446744073709551615", "18446744073709551615"},
      {t(TypeId::float64), "0.1", "0.1"},
      {t(TypeId::float32), "0.1", "0.1"},
      {t(TypeId::float64), "-inf", "-inf"},
      {columnar::decimal_type(10, 2), "-0.5", "-0.50"},
      {columnar::decimal_type(10, 2), "12345678.9", "12345678.90"},
      {columnar::decimal_type(5, 0), "00042", "42"},
      {columnar::decimal_type(50, 4), "-123456789012345678901234567890123456789012.3456",
       "-123456789012345678901234567890123456789012.3456"},
      {t(TypeId::date32), "1969-12-31", "1969-12-31"},
      {t(TypeId::date32), "2024-02-29", "2024-02-29"},
      {columnar::time_type(TimeUnit::milli), "23:59:59.5", "23:59:59.500"},
      {columnar::time_type(TimeUnit::nano), "00:00:00.000000001", "00:00:00.000000001"},
      {columnar::timestamp_type(TimeUnit::micro, std::nullopt), "2024-01-31 12:30:00",
       "2024-01-31T12:30:00"},
      {columnar::timestamp_type(TimeUnit::milli, "UTC"), "2024-01-31T12:30:00.25+02:00",
       "2024-01-31T10:30:00.250+00:00"},
      {columnar::timestamp_type(TimeUnit::nano, std::nullopt), "1900-01-01", "1900-01-01T00:00:00"},
      {t(TypeId::utf8), " keep  spaces ", " keep  spaces "},
      {t(TypeId::binary), "00ff10", "00ff10"},
      {columnar::list_type({"item", t(TypeId::int32), true, {}}), "[1, null, 3]", "[1, , 3]"},
      {columnar::struct_type(
           {{"a", t(TypeId::utf8), true, {}}, {"b", t(TypeId::boolean), true, {}}}),
       R"({"a": "x", "b": true})", "{a: x, b: true}"},
      {columnar::map_type({"key", t(TypeId::utf8), false, {}},
                          {"value", t(TypeId::int64), true, {}}),
       R"({"k": 1})", "{k: 1}"},
  };
  for (const auto& r : ok) {
    // The rows share one expectation, so the trace is what tells which type and text failed.
    SCOPED_TRACE(fmt::format("{} {}", columnar::display(r.type), r.in));
    EXPECT_EQ(shown(r.type, r.in), r.out);
  }
  // Each row breaks one rule. decimal(5, 2) leaves three integer digits, so "1234.5" does not fit,
  // and "1.234" is refused rather than rounded. 2023 has no 29 February. "12:00:00.0001" is finer
  // than a millisecond. Year 3000 is about 3.25e19 ns after 1970, past the int64 maximum of about
  // 9.22e18. "abc" is half a byte short in hex, and "00" is one byte where two are due.
  const std::vector<std::pair<DataType, const char*>> bad = {
      {t(TypeId::boolean), "yes"},
      {t(TypeId::int8), "128"},
      {t(TypeId::int64), "abc"},
      {t(TypeId::int64), ""},
      {t(TypeId::int32), "1.0"},
      {t(TypeId::int32), " 1"},
      {t(TypeId::uint32), "-1"},
      {t(TypeId::float64), "1e"},
      {columnar::decimal_type(5, 2), "1234.5"},
      {columnar::decimal_type(5, 2), "1.234"},
      {t(TypeId::date32), "2023-02-29"},
      {t(TypeId::date32), "2024-1-01"},
      {columnar::time_type(TimeUnit::milli), "24:00:00"},
      {columnar::time_type(TimeUnit::milli), "12:00:00.0001"},
      {columnar::timestamp_type(TimeUnit::nano, std::nullopt), "3000-01-01"},
      {columnar::timestamp_type(TimeUnit::micro, std::nullopt), "2024-01-01X00:00:00"},
      {t(TypeId::binary), "abc"},
      {columnar::fixed_binary_type(2), "00"},
      {columnar::list_type({"item", t(TypeId::int32), true, {}}), "[\"x\"]"},
  };
  for (const auto& [type, text] : bad) {
    SCOPED_TRACE(fmt::format("{} '{}'", columnar::display(type), text));
    EXPECT_FALSE(columnar::cast_text(type, text).has_value());
  }
}

// Covers values whose display has a special form: an exponent, a signed zero, NaN, and a time that
// no calendar date can show.
TEST(Columnar, DisplayOfEdgeValues) {
  columnar::ArrayBuilder f(t(TypeId::float64));
  // 1e21 and 5e-324, the smallest positive double, need the exponent form, while 100 must stay
  // plain. -0.0 equals 0.0 in a comparison, so only its text shows that the sign was kept.
  for (double v : {1e21, 5e-324, -0.0, std::numeric_limits<double>::quiet_NaN(), 100.0}) {
    f.append_float(v);
  }
  auto fa = f.finish();
  std::vector<std::string> floats;
  for (std::int64_t i = 0; i < fa->length; ++i) {
    floats.push_back(*columnar::format_value(*fa, i));
  }
  // Comparing texts rather than doubles lets NaN be checked at all, since NaN is not equal to
  // itself.
  EXPECT_EQ(floats, (std::vector<std::string>{"1e+21", "5e-324", "-0", "NaN", "100"}));

  // A timestamp past the calendar's range is an "ERROR: " text, not a failure.
  columnar::ArrayBuilder ts(columnar::timestamp_type(TimeUnit::second, std::nullopt));
  ts.append_int(std::numeric_limits<std::int64_t>::max());
  // Minus 86400 seconds is exactly one day before the epoch, so a negative count has to step back
  // to 1969-12-31 at midnight.
  ts.append_int(-86400);
  auto tsa = ts.finish();
  EXPECT_EQ(columnar::format_value(*tsa, 0), "ERROR: date out of range");
  EXPECT_EQ(columnar::format_value(*tsa, 1), "1969-12-31T00:00:00");
  // Lenient text: the out-of-range value becomes null.
  auto text = columnar::to_text(*tsa);
  EXPECT_TRUE(text->is_null(0));
  EXPECT_EQ(text->value_bytes(1), "1969-12-31T00:00:00");
}

// Builds a utf8 column in which nullopt becomes a null row and "" stays a present, empty text.
columnar::ArrayPtr texts(const std::vector<std::optional<std::string>>& v) {
  columnar::ArrayBuilder b(t(TypeId::utf8));
  for (const auto& s : v) {
    if (s) {
      b.append_bytes(*s);
    } else {
      b.append_null();
    }
  }
  return b.finish();
}

// Spells a boolean array as 0, 1 and -1 for null, so one vector can state all three outcomes. The
// null check comes first because the number stored under a null row means nothing.
std::vector<int> mask(const columnar::Array& m) {
  std::vector<int> out;
  for (std::int64_t i = 0; i < m.length; ++i) {
    out.push_back(m.is_null(i) ? -1 : static_cast<int>(m.ints[static_cast<std::size_t>(i)]));
  }
  return out;
}

// One column of 1, the uint64 maximum, 5 and null feeds both the comparisons and the mask
// operations, so the last entry of those expected masks is the null row.
TEST(Columnar, ComparisonsMasksAndMatches) {
  columnar::ArrayBuilder n(t(TypeId::uint64));
  for (std::uint64_t v : {1ULL, 18446744073709551615ULL, 5ULL}) {
    // The builder takes int64, so the uint64 maximum goes in as the bit pattern of -1. A signed
    // comparison would then put it below 5. The gt case expects 1 for that row, which holds only
    // if the kernel compares unsigned.
    n.append_int(static_cast<std::int64_t>(v));
  }
  n.append_null();
  auto nums = n.finish();
  auto five = columnar::cast_text(t(TypeId::uint64), "5");
  ASSERT_TRUE(five.has_value());
  using Op = columnar::CompareOp;
  struct C {
    Op op;
    std::vector<int> want;
  };
  // A null row stays null under each operator, neq included: an unknown value is not counted as
  // different from 5.
  for (const auto& c :
       {C{Op::eq, {0, 0, 1, -1}}, C{Op::neq, {1, 1, 0, -1}}, C{Op::lt, {1, 0, 0, -1}},
        C{Op::lte, {1, 0, 1, -1}}, C{Op::gt, {0, 1, 0, -1}}, C{Op::gte, {0, 1, 1, -1}}}) {
    auto m = columnar::compare_scalar(*nums, c.op, **five);
    ASSERT_TRUE(m.has_value());
    EXPECT_EQ(mask(**m), c.want) << static_cast<int>(c.op);
  }
  // Texts compare byte-wise: "10" < "9".
  auto words = texts({"10", "9", std::nullopt});
  auto nine = columnar::cast_text(t(TypeId::utf8), "9");
  EXPECT_EQ(mask(**columnar::compare_scalar(*words, Op::lt, **nine)), (std::vector<int>{1, 0, -1}));
  // Decimals of either sign order by value.
  auto dec = columnar::decimal_type(10, 2);
  columnar::ArrayBuilder d(dec);
  for (const char* s : {"-1.50", "-0.01", "0", "2.25"}) {
    ASSERT_TRUE(columnar::append_text(d, dec, s).has_value());
  }
  auto decs = d.finish();
  auto zero = columnar::cast_text(dec, "0");
  // The two negative rows are below zero, and zero is not below itself, hence {1, 1, 0, 0}.
  EXPECT_EQ(mask(**columnar::compare_scalar(*decs, Op::lt, **zero)),
            (std::vector<int>{1, 1, 0, 0}));
  // Types without an order refuse.
  auto lst = columnar::cast_text(columnar::list_type({"item", t(TypeId::int32), true, {}}), "[1]");
  // Even a list compared with itself is refused, so the error depends on the type and not on the
  // values.
  EXPECT_FALSE(columnar::compare_scalar(**lst, Op::eq, **lst).has_value());
  // A number column is not converted to meet a text scalar; differing types are an error.
  EXPECT_FALSE(columnar::compare_scalar(*nums, Op::eq, **nine).has_value());

  auto nulls = columnar::is_null(*nums);
  // is_null answers 0 or 1 and never null, so its negation below has no null rows either.
  EXPECT_EQ(mask(*nulls), (std::vector<int>{0, 0, 0, 1}));
  auto inv = columnar::not_(*nulls);
  EXPECT_EQ(mask(**inv), (std::vector<int>{1, 1, 1, 0}));
  auto eq = *columnar::compare_scalar(*nums, Op::eq, **five);
  // In the last row eq is null and inv is 0, and the result is null, where SQL's three-valued
  // logic would give false. The or_ below likewise gives null for null with 1. Use fill_null first
  // where a definite answer is needed.
  EXPECT_EQ(mask(**columnar::and_(*eq, **inv)), (std::vector<int>{0, 0, 1, -1}));
  EXPECT_EQ(mask(**columnar::or_(*eq, *nulls)), (std::vector<int>{0, 0, 1, -1}));
  // Null becomes 0, so a row whose comparison is unknown counts as not matching.
  EXPECT_EQ(mask(*columnar::fill_null(*eq)), (std::vector<int>{0, 0, 1, 0}));
  // Masks of four and two rows cannot be paired, which is reported as an error rather than cut to
  // the shorter one.
  EXPECT_FALSE(columnar::and_(*eq, *columnar::all_true(2)).has_value());

  auto s = texts({"Sale 50% off", "Sale 500 off", "ÅNGSTRÖM_x", std::nullopt, "a\nb"});
  struct L {
    const char* pattern;
    bool ci;
    std::vector<int> want;
  };
  // A backslash makes the next wildcard literal: the pattern %50\%% needs a real percent sign
  // after 50, so it matches "50% off" and not "500 off". An underscore stands for one character,
  // so 5_0 matches 500. Case folding reaches past ASCII (ångström finds ÅNGSTRÖM), % runs across a
  // newline, and "(" is plain text here although a regex would reject it.
  for (const auto& l :
       {L{"%50\\%%", true, {1, 0, 0, -1, 0}}, L{"%ångström\\_%", true, {0, 0, 1, -1, 0}},
        L{"%ångström\\_%", false, {0, 0, 0, -1, 0}}, L{"Sale 5_0 off", false, {0, 1, 0, -1, 0}},
        L{"a%b", false, {0, 0, 0, -1, 1}}, L{"(", false, {0, 0, 0, -1, 0}}}) {
    SCOPED_TRACE(l.pattern);
    auto m = columnar::like(*s, l.pattern, l.ci);
    ASSERT_TRUE(m.has_value()) << m.error();
    EXPECT_EQ(mask(**m), l.want);
  }
  // 50+ means a 5 and at least one 0, followed at once by " off". "Sale 500 off" fits, while the
  // percent sign stops "Sale 50% off". The lower-case s matches because the last argument turns
  // case off.
  auto re = columnar::regex_match(*s, "^sale 50+ off", true);
  ASSERT_TRUE(re.has_value());
  EXPECT_EQ(mask(**re), (std::vector<int>{0, 1, 0, -1, 0}));
  // A malformed regex comes back as an error value that names the problem and the pattern, not as
  // an empty mask or an exception.
  auto broken = columnar::regex_match(*s, "(", false);
  ASSERT_FALSE(broken.has_value());
  EXPECT_EQ(broken.error(), "missing ): (");
  EXPECT_EQ(columnar::regex_match(*nums, "1", false).error(), "Column is not text");
}

// ILIKE and the case-insensitive matcher fold as DuckDB's ILIKE does; the rows are its answers
// over these eight names. The old table took U+0100 to U+017F as "even is capital".
TEST(Columnar, IlikeFoldsLatinExtendedAsDuckDb_Issue47) {
  auto s = texts({"Łódź", "łódź", "ŃŻ", "ÿ", "Žižka", "žižka", "Ľubica", "ľubica", std::nullopt});
  using M = std::vector<int>;
  // No single odd-or-even rule passes these rows. Ł is U+0141 and ł U+0142, Ž is U+017D and ž
  // U+017E, so here the capital is odd, yet Ÿ is U+0178 and its small letter ÿ is U+00FF, outside
  // the block.
  const std::vector<std::pair<const char*, M>> cases = {
      {"ŁÓDŹ", M{1, 1, 0, 0, 0, 0, 0, 0, -1}},  {"ł", M{1, 1, 0, 0, 0, 0, 0, 0, -1}},
      {"Ń", M{0, 0, 1, 0, 0, 0, 0, 0, -1}},     {"Ÿ", M{0, 0, 0, 1, 0, 0, 0, 0, -1}},
      {"ŽIŽKA", M{0, 0, 0, 0, 1, 1, 0, 0, -1}}, {"ľ", M{0, 0, 0, 0, 0, 0, 1, 1, -1}},
  };
  for (const auto& [search, want] : cases) {
    SCOPED_TRACE(search);
    // Wrapping the search in % turns LIKE into a contains test, so it must give the same mask as
    // the matcher below. The searches hold no % or _ themselves and need no escaping.
    auto like = columnar::like(*s, "%" + std::string(search) + "%", true);
    ASSERT_TRUE(like.has_value()) << like.error();
    EXPECT_EQ(mask(**like), want);
    auto matcher = columnar::TextMatcher::make(columnar::TextTest::contains, search, true);
    ASSERT_TRUE(matcher.has_value()) << matcher.error();
    auto m = matcher->mask(*s);
    ASSERT_TRUE(m.has_value()) << m.error();
    EXPECT_EQ(mask(**m), want);
  }
}

// Every value that is compiled to a regular expression is measured first; a literal test
// compiles nothing and takes any length.
TEST(Columnar, PatternsPastTheLimitAreRefusedBeforeTheyAreCompiled_Issue42) {
  const std::size_t limit = std::size_t{64} * 1024;
  // Four bytes short of the limit, because each case below adds exactly four: "%" and "%%%",
  // "^1$|", or "QQQQ". With a limit of 65536 the tail is 65532 long.
  const std::string tail(limit - 4, 'q');
  // Short texts: matching a pattern this long against a text as long runs RE2's slow path.
  auto s = texts({"1", "2", "q"});
  using M = std::vector<int>;
  struct Case {
    const char* name;
    // One signature for like, regex_match and the matcher, so a single loop can check them all.
    std::function<std::expected<columnar::ArrayPtr, std::string>(const std::string&)> run;
    std::string at_limit;  // a pattern of exactly the limit
    M want;
  };
  // Makes the matcher and applies it in one call, passing on an error from make, so a refusal
  // there looks the same as one from like. test and ci are captured by value because the returned
  // lambda outlives this call; s lives until the test ends.
  auto matcher = [&](columnar::TextTest test, bool ci) {
    return [&s, test, ci](const std::string& v) -> std::expected<columnar::ArrayPtr, std::string> {
      auto m = columnar::TextMatcher::make(test, v, ci);
      if (!m) {
        return std::unexpected(m.error());
      }
      return m->mask(*s);
    };
  };
  // The regex cases put ^1$ in front of the long tail, so row "1" matches only if the pattern at
  // the limit is really compiled and run. The other cases expect no match, since their literal
  // part is longer than the texts.
  for (const auto& c : {
           Case{"like", [&](const std::string& p) { return columnar::like(*s, p, false); },
                "%" + tail + "%%%", M{0, 0, 0}},
           Case{"ilike", [&](const std::string& p) { return columnar::like(*s, p, true); },
                "%" + tail + "%%%", M{0, 0, 0}},
           Case{"regex", [&](const std::string& p) { return columnar::regex_match(*s, p, false); },
                "^1$|" + tail, M{1, 0, 0}},
           Case{"matcher regex", matcher(columnar::TextTest::regex, true), "^1$|" + tail,
                M{1, 0, 0}},
           Case{"matcher folded contains", matcher(columnar::TextTest::contains, true),
                "QQQQ" + tail, M{0, 0, 0}},
       }) {
    SCOPED_TRACE(c.name);
    // Guards the four-byte sums above: a pattern of another length would no longer test the
    // boundary.
    ASSERT_EQ(c.at_limit.size(), limit);
    auto ok = c.run(c.at_limit);
    ASSERT_TRUE(ok) << ok.error();
    EXPECT_EQ(mask(**ok), c.want);
    // One byte too many and 8 MiB must give the same error, so the limit itself is allowed and
    // 65537 bytes are not.
    for (const std::string& over : {c.at_limit + "q", std::string(8 << 20, 'q')}) {
      auto refused = c.run(over);
      ASSERT_FALSE(refused);
      EXPECT_EQ(refused.error(), "pattern is longer than the 64 KiB allowed");
    }
  }
  // The same contains test with case folding off is a literal search, so one byte past the limit
  // is still accepted.
  auto literal =
      columnar::TextMatcher::make(columnar::TextTest::contains, std::string(limit + 1, 'q'), false);
  ASSERT_TRUE(literal);
  EXPECT_EQ(mask(**literal->mask(*s)), (M{0, 0, 0}));
}

// Reads a JSON object into a one-row batch by schema, writes it back, then checks the message for
// each kind of misfit.
TEST(Columnar, JsonRecordsReadAgainstASchema) {
  auto schema = std::make_shared<columnar::Schema>();
  schema->fields = {
      {"id", t(TypeId::int64), false, {}},
      {"name", t(TypeId::utf8), true, {}},
      {"price", columnar::decimal_type(8, 2), true, {}},
      {"when", columnar::timestamp_type(TimeUnit::micro, "UTC"), true, {}},
      {"tags", columnar::list_type({"item", t(TypeId::utf8), true, {}}), true, {}},
      {"dims", columnar::struct_type({{"w", t(TypeId::float64), true, {}}}), true, {}}};
  // "extra" has no field in the schema and is dropped without an error. The decimal comes back as
  // a string padded to its scale, 12.5 as "12.50", and the Z of the timestamp as +00:00.
  auto row = columnar::read_json_record(
      R"({"id": 7, "name": "x", "price": 12.5, "when": "2024-05-06T07:08:09Z", "tags": ["a", null],
          "dims": {"w": 1.5}, "extra": 1})",
      schema);
  ASSERT_TRUE(row.has_value()) << row.error();
  EXPECT_EQ(
      columnar::dump_json(columnar::row_to_json(*row, 0)),
      R"({"id":7,"name":"x","price":"12.50","when":"2024-05-06T07:08:09+00:00","tags":["a",null],"dims":{"w":1.5}})");
  std::string lines;
  columnar::write_json_lines(*row, lines);
  EXPECT_EQ(lines.back(), '\n');

  // Only id is non-nullable, so leaving it out counts as null and fails, while the price and tags
  // rows omit nullable fields and are blamed only for the bad one. Values are not coerced: "7" in
  // quotes is no number, and 1.234 has one digit more than scale 2 allows.
  const std::vector<std::pair<const char*, const char*>> bad = {
      {R"({"name": "x"})", "field id may not be null"},
      {R"({"id": "7"})", "field id needs a number"},
      {R"({"id": 1, "name": 5})", "field name needs a string"},
      {R"({"id": 1, "price": 1.234})", "field price: not a decimal within precision and scale"},
      {R"({"id": 1, "tags": "a"})", "field tags needs a list"},
      {R"([1])", "the row must be a JSON object"},
  };
  for (const auto& [text, why] : bad) {
    auto r = columnar::read_json_record(text, schema);
    ASSERT_FALSE(r.has_value()) << text;
    EXPECT_EQ(r.error(), why);
  }
  // Invalid UTF-8 in a value is replaced when written, never thrown.
  columnar::RecordBatch b{schema, {}, 1};
  auto bad_utf8 = std::make_shared<columnar::Schema>();
  bad_utf8->fields = {{"s", t(TypeId::utf8), true, {}}};
  // The byte 0xFF cannot occur in UTF-8. It is written as U+FFFD, which is EF BF BD, and the "a"
  // before it survives.
  EXPECT_EQ(columnar::dump_json(columnar::row_to_json({bad_utf8, {texts({"a\xff"})}, 1}, 0)),
            "{\"s\":\"a\xEF\xBF\xBD\"}");
}

// Writes nine rows to memory, reads the footer back and compares each group's minimum and maximum,
// first from the current statistics fields and then from the deprecated ones.
TEST(Columnar, RowGroupExtremesFollowTheSortOrders) {
  // Three row groups of our writer: signed, unsigned and text columns, one group all null.
  auto schema = std::make_shared<columnar::Schema>();
  schema->fields = {{"i", t(TypeId::int32), true, {}},
                    {"u", t(TypeId::uint32), true, {}},
                    {"s", t(TypeId::utf8), true, {}},
                    {"st", columnar::struct_type({{"a", t(TypeId::int32), true, {}}}), true, {}}};
  parquet::StringSink sink;
  parquet::WriterProperties props;
  // Nine rows at three per group make the groups 0-2, 3-5 and 6-8, which is how the value lists
  // below should be read.
  props.max_row_group_rows = 3;
  auto w = parquet::Writer::open(sink, schema, props);
  ASSERT_TRUE(w.has_value());
  std::vector<columnar::ArrayBuilder> b;
  for (const auto& f : schema->fields) {
    b.emplace_back(f.type);
  }
  const std::vector<std::optional<std::int64_t>> is = {5, -2, 3, 3, 4, 3, {}, {}, {}};
  // 4000000000 is above the int32 maximum and would read as -294967296 if signed, so it is the
  // group's maximum only under unsigned order.
  const std::vector<std::int64_t> us = {1, 4000000000, 2, 7, 8, 9, 1, 1, 1};
  // "é" starts with the byte C3, which sorts after ASCII letters when bytes are unsigned and
  // before them when signed. It being the first group's maximum proves the unsigned order.
  const std::vector<const char*> ss = {"b", "a", "é", "z", "y", "x", "m", "m", "m"};
  for (std::size_t r = 0; r < is.size(); ++r) {
    if (is[r]) {
      b[0].append_int(*is[r]);
    } else {
      b[0].append_null();
    }
    b[1].append_int(us[r]);
    b[2].append_bytes(ss[r]);
    // The struct's child needs one value for each struct row, or the child and its parent would
    // differ in length.
    b[3].child(0).append_int(1);
    b[3].append_struct(true);
  }
  columnar::RecordBatch batch{schema, {}, 9};
  for (auto& x : b) {
    batch.columns.push_back(x.finish());
  }
  ASSERT_TRUE((*w)->write(batch).has_value());
  // The footer, which read_metadata needs, is written at the end, so the file is complete only
  // after finish.
  ASSERT_TRUE((*w)->finish().has_value());

  parquet::MemorySource src(sink.out);
  auto file = parquet::read_metadata(src);
  ASSERT_TRUE(file.has_value());
  // Turns an array of extremes into texts, one per row group, with "null" for a group that has no
  // extreme.
  auto texts_of = [](const columnar::ArrayPtr& a) {
    std::vector<std::string> out;
    for (std::int64_t i = 0; i < a->length; ++i) {
      out.push_back(columnar::format_value(*a, i).value_or("null"));
    }
    return out;
  };
  using V = std::vector<std::string>;
  auto i = parquet::row_group_extremes(*file, 0);
  ASSERT_TRUE(i.has_value());
  // The third group of this column is all null, so it has no minimum, yet it keeps its place so
  // that positions still match row groups.
  EXPECT_EQ(texts_of(i->mins), (V{"-2", "3", "null"}));
  EXPECT_EQ(texts_of(i->maxs), (V{"5", "4", "null"}));
  auto u = parquet::row_group_extremes(*file, 1);
  EXPECT_EQ(texts_of(u->maxs), (V{"4000000000", "9", "1"}));
  auto s = parquet::row_group_extremes(*file, 2);
  EXPECT_EQ(texts_of(s->mins), (V{"a", "x", "m"}));
  EXPECT_EQ(texts_of(s->maxs), (V{"é", "z", "m"}));
  // A leaf inside a struct has no per-column extremes.
  EXPECT_FALSE(parquet::row_group_extremes(*file, 3).has_value());
  // Null counts from our footer.
  EXPECT_EQ(file->meta->row_groups[2].columns[0].meta_data->statistics->null_count, 3);

  // The deprecated min/max count only for signed orders: strip the new ones and look again.
  auto meta = *file->meta;
  // Moves the statistics to the old fields and clears the new ones, in a copy of the metadata, so
  // the result looks like a footer that has only min and max.
  for (auto& g : meta.row_groups) {
    for (auto& c : g.columns) {
      auto& st = *c.meta_data->statistics;
      st.min = st.min_value;
      st.max = st.max_value;
      st.min_value.reset();
      st.max_value.reset();
    }
  }
  parquet::ParsedFile old{std::make_shared<const parquet::FileMetaData>(meta), file->descriptor,
                          file->schema};
  // The signed column still gets its extremes from the old fields. The unsigned and text columns
  // give null for each group, not an error, because an old minimum or maximum may have been taken
  // in signed order.
  EXPECT_EQ(texts_of(parquet::row_group_extremes(old, 0)->mins), (V{"-2", "3", "null"}));
  EXPECT_EQ(texts_of(parquet::row_group_extremes(old, 1)->mins), (V{"null", "null", "null"}));
  EXPECT_EQ(texts_of(parquet::row_group_extremes(old, 2)->mins), (V{"null", "null", "null"}));
}

}  // namespace
}  // namespace nebrix::parquet_test

namespace nebrix::parquet_test {
namespace {

// Fixes the exact bytes of the CSV output, including how nulls, empty texts and lists appear.
TEST(Columnar, CsvQuotesOnlyWhatNeedsIt) {
  auto schema = std::make_shared<columnar::Schema>();
  schema->fields = {
      {"name, full", columnar::make_type(columnar::TypeId::utf8), true, {}},
      {"n", columnar::make_type(columnar::TypeId::int32), true, {}},
      {"l",
       columnar::list_type({"item", columnar::make_type(columnar::TypeId::utf8), true, {}}),
       true,
       {}}};
  columnar::ArrayBuilder s(schema->fields[0].type);
  columnar::ArrayBuilder n(schema->fields[1].type);
  columnar::ArrayBuilder l(schema->fields[2].type);
  for (const char* v : {"plain", "with \"quote\"", "line\nbreak", " padded", ""}) {
    s.append_bytes(v);
  }
  s.append_null();
  for (int i = 0; i < 6; ++i) {
    if (i == 2) {
      n.append_null();
    } else {
      n.append_int(i);
    }
    // Items go into the child first and end_list then closes the row over them, so row 0 is
    // ["a,b", null]. Rows that add no items become empty lists, and row 3 is a null list.
    if (i == 0) {
      l.child(0).append_bytes("a,b");
      l.child(0).append_null();
    }
    if (i == 3) {
      l.append_null();
    } else {
      l.end_list();
    }
  }
  columnar::RecordBatch b{schema, {s.finish(), n.finish(), l.finish()}, 6};
  std::string out;
  columnar::write_csv_header(*schema, out);
  columnar::write_csv_rows(b, out);
  // A comma, a quote, a newline or a leading space causes quoting, and inner quotes are doubled. A
  // list is written as JSON and then quoted like any text, hence the doubled quotes in the first
  // row. A null list is an empty field and an empty list is [], but an empty text and a null text
  // look the same, as the last two rows show.
  EXPECT_EQ(out,
            "\"name, full\",n,l\n"
            "plain,0,\"[\"\"a,b\"\",null]\"\n"
            "\"with \"\"quote\"\"\",1,[]\n"
            "\"line\nbreak\",,[]\n"
            "\" padded\",3,\n"
            ",4,[]\n"
            ",5,[]\n");
}

}  // namespace
}  // namespace nebrix::parquet_test
