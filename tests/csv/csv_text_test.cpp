// The text layer: records, fields, quoting, dialect guess, value kinds and header names.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "brookvault/csv_service.hpp"

namespace cs = nebrix::csv_service;

namespace {

// Reads with a fixed comma and double quote until next() answers nothing. Each record is copied
// into a string of its own, so the list does not depend on the iterator, which ends with this
// function.
std::vector<std::string> records(std::string_view text) {
  std::vector<std::string> out;
  cs::RecordIter it(text, ',', '"');
  while (auto r = it.next()) {
    out.emplace_back(*r);
  }
  return out;
}

}  // namespace

TEST(CsvText, RecordsSplitOnLineFeedsOutsideQuotes) {
  using V = std::vector<std::string>;
  // The carriage return before the line feed is not part of the record, and a line feed at the
  // very end opens no further empty record.
  EXPECT_EQ(records("a,b\r\n"), V{"a,b"});
  EXPECT_EQ(records("a\nb"), (V{"a", "b"}));
  // Each line feed ends one record, so two of them give two empty records and not three.
  EXPECT_EQ(records("\n\n"), (V{"", ""}));
  // The line feed between x and y lies inside quotes and stays in the record. Quotes are kept here
  // as written; taking them off is the work of unquote.
  EXPECT_EQ(records("a,\"x\ny\"\nb"), (V{"a,\"x\ny\"", "b"}));
  EXPECT_EQ(records(""), V{});
  // A quote between letters is data, so the line feed after it still ends the record.
  EXPECT_EQ(records("ab\"c,d\ne"), (V{"ab\"c,d", "e"}));
}

TEST(CsvText, FieldSpansFollowTheQuoteRule) {
  using S = std::vector<cs::Span>;
  // A span is a begin and an end offset in the record, the end not included. An empty record still
  // has one empty field, whereas an empty text has no record at all.
  EXPECT_EQ(cs::field_spans("", ',', '"'), (S{{0, 0}}));
  EXPECT_EQ(cs::field_spans(",", ',', '"'), (S{{0, 0}, {1, 1}}));
  // The delimiter at offset 4 is followed by one more field, empty and starting at the record's
  // length: {5, 5}.
  EXPECT_EQ(cs::field_spans("a,,b,", ',', '"'), (S{{0, 1}, {2, 2}, {3, 4}, {5, 5}}));
  // The span takes in the quotes: the quoted field covers offsets 0 to 4, the comma that cuts
  // stands at 5, and c is {6, 7}.
  EXPECT_EQ(cs::field_spans("\"a,b\",c", ',', '"'), (S{{0, 5}, {6, 7}}));
  // The comma after b does not cut here: with two quotes in a row after a letter, the rest of the
  // record stays one field.
  EXPECT_EQ(cs::field_spans("a\"\"b,c", ',', '"').size(), 1u);
}

// The window walks a record's fields one at a time: it must cut them where the list does.
TEST(CsvText, TheFieldCursorCutsWhereTheListOfSpansDoes_Issue68) {
  for (const std::string rec : {"", ",", ",,", "a", "a,,b,", "\"a,b\",c", "\"\"", "\",\"",
                                ",\"x,\"\"y\",", "a\"b,c\"d,e", "\"x\ny\",\"p\"\"q\",r", ";;a"}) {
    // Every record is cut with both delimiters, so each text is also tried where its separators
    // are plain data: ";;a" is three fields by semicolon and one by comma.
    for (const char delimiter : {',', ';'}) {
      SCOPED_TRACE(rec + " / " + delimiter);
      std::vector<cs::Span> walked;
      cs::FieldCursor cursor(rec, delimiter, '"');
      while (auto span = cursor.next()) {
        walked.push_back(*span);
      }
      EXPECT_EQ(walked, cs::field_spans(rec, delimiter, '"'));
      // The loop above already met the end once; a cursor asked again after its end must go on
      // answering nothing.
      EXPECT_FALSE(cursor.next().has_value());
    }
  }
}

TEST(CsvText, UnquoteQuoteAndReplace) {
  // Quotes come off only when the field's first byte is a quote. Text after the closing quote is
  // kept, so "ab"cd becomes abcd, while x"y and a quoted text behind a space come back unchanged.
  for (const auto& [in, want] :
       std::vector<std::pair<std::string, std::string>>{{"\"a\"\"b\"", "a\"b"},
                                                        {"\"\"", ""},
                                                        {"\"ab\"cd", "abcd"},
                                                        {"x\"y", "x\"y"},
                                                        {" \"a\"", " \"a\""}}) {
    SCOPED_TRACE(in);
    EXPECT_EQ(cs::unquote(in, '"'), want);
  }
  EXPECT_EQ(cs::quote_field("a,b", ',', '"'), "\"a,b\"");
  EXPECT_EQ(cs::quote_field("say \"hi\"", ',', '"'), "\"say \"\"hi\"\"\"");
  // Neither an empty value nor one with outer spaces is quoted; the spaces are written as they
  // are.
  EXPECT_EQ(cs::quote_field("", ',', '"'), "");
  EXPECT_EQ(cs::quote_field(" pad ", ',', '"'), " pad ");
  // The record has columns 0 and 1 only. Writing column 3 first fills the missing column 2 with an
  // empty field, which gives the two commas in a row.
  EXPECT_EQ(cs::replace_field("a,b", 3, "x", ',', '"'), "a,b,,x");
  // The new value is quoted on its way in, since its own comma would otherwise add a column and
  // shift b.
  EXPECT_EQ(cs::replace_field("a,b", 0, "1,2", ',', '"'), "\"1,2\",b");
  EXPECT_EQ(cs::replace_field("a,b,c", 1, "x,y", ',', '"'), "a,\"x,y\",c");
  EXPECT_EQ(cs::replace_field("a,b", 0, "", ',', '"'), ",b");
}

TEST(CsvText, DialectGuess) {
  struct Case {
    std::string sample;
    char delimiter;
    bool header;
  };
  std::string many_commas;
  // These twenty records fill the sample that counts; the thirty added to `late` hold three
  // semicolons each and would outnumber the commas.
  for (int i = 0; i < 20; ++i) {
    many_commas += "a,b\n";
  }
  // Records past the 20th never count, even when they would change the winner.
  std::string late = many_commas;
  for (int i = 0; i < 30; ++i) {
    late += "a;b;c;d\n";
  }
  // In the first sample the semicolon stands in all three records and the comma in one, so the
  // semicolon wins. With no candidate in the text the guess falls back to a comma. Only the sample
  // whose records begin with a plain number is taken to have no header; a date in that place does
  // not have this effect.
  for (const auto& c : std::vector<Case>{{"a,b;c\nd;e\nf;g\n", ';', true},
                                         {"a;b;c,d\n", ';', true},
                                         {"abc\ndef\n", ',', true},
                                         {"id,name\n1,x\n", ',', true},
                                         {"1,alice\n2,bob\n", ',', false},
                                         {"2024-01-01,x\n", ',', true},
                                         {"a\tb\tc\n1\t2\t3\n", '\t', true},
                                         {late, ',', true},
                                         {"", ',', true}}) {
    // The trace is cut to 30 bytes because `late` runs to 320.
    SCOPED_TRACE(c.sample.substr(0, 30));
    auto d = cs::sniff_dialect(c.sample);
    EXPECT_EQ(d.delimiter, c.delimiter);
    EXPECT_EQ(d.quote, '"');
    EXPECT_EQ(d.has_header, c.header);
  }
}

TEST(CsvText, ValueKinds) {
  // Temporal values are known by their shape and not by the calendar, so month 13 passes. A
  // 19-digit number that fits a signed 64-bit integer is an integer, but the 20-digit one is past
  // that range and becomes a string, not a float. Outer blanks are ignored, the no-break space (C2
  // A0) included, so a value of blanks alone is null.
  for (const auto& [value, kind] :
       std::vector<std::pair<std::string, std::string>>{{" 42 ", "integer"},
                                                        {"-0", "integer"},
                                                        {"+7", "integer"},
                                                        {"007", "string"},
                                                        {"0.5", "float"},
                                                        {"1e5", "float"},
                                                        {"2.", "float"},
                                                        {".5", "string"},
                                                        {"0e5", "string"},
                                                        {"12345678901234567890", "string"},
                                                        {"1234567890123456789", "integer"},
                                                        {"TRUE", "boolean"},
                                                        {"No", "boolean"},
                                                        {"2024-13-45", "temporal"},
                                                        {"2024-01-01T10:00", "temporal"},
                                                        {"2024-01-01 10:00", "temporal"},
                                                        {"2024-01-01x", "string"},
                                                        {"", "null"},
                                                        {"   ", "null"},
                                                        {"\xC2\xA0", "null"},
                                                        {"-", "string"},
                                                        {"1-2", "string"}}) {
    SCOPED_TRACE(value);
    EXPECT_EQ(cs::classify(value), kind);
  }
}

TEST(CsvText, HeaderNamesAreTrimmedAndMadeUnique) {
  using V = std::vector<std::string>;
  const auto names = [](std::string_view record) {
    cs::ColumnSet set;
    cs::add_header_names(record, ',', '"', set);
    V out;
    for (std::size_t c = 0; c < set.size(); ++c) {
      out.emplace_back(set.name(c));
    }
    return out;
  };
  // The blank third field is named after its position counted from 1, and the second id takes the
  // suffix _2.
  EXPECT_EQ(names("id, Name ,,id"), (V{"id", "Name", "column_3", "id_2"}));
  EXPECT_EQ(names("a,a,a_2"), (V{"a", "a_2", "a_2"}));
  // EF BB BF is the UTF-8 byte order mark. It is dropped in a later field too, where only blanks
  // remain and the name falls back to the position.
  EXPECT_EQ(names("\xEF\xBB\xBFid,\xEF\xBB\xBF  "), (V{"id", "column_2"}));
  // Names are the unquoted fields: a quoted delimiter stays in its name, and a quoted and a bare
  // spelling of one name are the same name.
  EXPECT_EQ(names("\"a,b\",\"x\"\"y\",a,\"a\""), (V{"a,b", "x\"y", "a", "a_2"}));
  EXPECT_EQ(names(""), (V{"column_1"}));
}

// A column's observed types are listed in name order whatever order the sample met them in, and
// make its type and family; a column the sample never reached is a "string" of no types.
TEST(CsvText, ColumnFamilies) {
  struct Case {
    std::vector<std::string_view> kinds;
    std::string data_type;
    std::string family;
    std::vector<std::string> observed;
  };
  // Null does not count towards the family unless it is the only kind: integer with null stays
  // integer, but float with integer is mixed. Repeated kinds are listed once.
  for (const auto& c : std::vector<Case>{
           {{}, "string", "null", {}},
           {{"null"}, "null", "null", {"null"}},
           {{"integer", "null", "integer"}, "integer | null", "integer", {"integer", "null"}},
           {{"null", "float", "integer"},
            "float | integer | null",
            "mixed",
            {"float", "integer", "null"}},
           {{"temporal", "string"}, "string | temporal", "mixed", {"string", "temporal"}},
           {{"boolean", "temporal"}, "boolean | temporal", "mixed", {"boolean", "temporal"}}}) {
    SCOPED_TRACE(c.data_type);
    cs::ColumnSet set;
    // This column is given no kinds, so the last check can show that what was added to column 1
    // did not reach it.
    set.add("first");
    set.add("c");
    // Set by hand and handed on as it is: the first case adds no kinds and still expects 3.
    set.sampled = 3;
    for (auto k : c.kinds) {
      set.stat(1).add(k);
    }
    const auto col = set.column(1);
    EXPECT_EQ(col.index, 1u);
    EXPECT_EQ(col.name, "c");
    EXPECT_EQ(col.dataType, c.data_type);
    EXPECT_EQ(col.family, c.family);
    EXPECT_EQ(col.observedTypes, c.observed);
    EXPECT_EQ(col.sampled, 3u);
    // The expected counts come from the case itself: null, float and integer give one empty and
    // two present.
    const auto nulls =
        static_cast<std::uint64_t>(std::count(c.kinds.begin(), c.kinds.end(), "null"));
    EXPECT_EQ(col.empty, nulls);
    EXPECT_EQ(col.present, c.kinds.size() - nulls);
    EXPECT_EQ(set.column(0).dataType, "string");
  }
}

TEST(CsvText, LossyUtf8AndTrim) {
  EXPECT_EQ(cs::utf8_lossy("ok\xC3\xA9"), "ok\xC3\xA9");
  // The literal is split because a hex escape takes in every hex digit after it, and b is one.
  EXPECT_EQ(cs::utf8_lossy("a\xFF"
                           "b"),
            "a\xEF\xBF\xBD"
            "b");
  // A sequence cut short is one replacement character.
  EXPECT_EQ(cs::utf8_lossy("\xE2\x82"), "\xEF\xBF\xBD");
  // Long ASCII runs are skipped in wide steps: a high byte anywhere in them must still count.
  for (std::size_t at = 0; at < 40; ++at) {
    SCOPED_TRACE(at);
    std::string bad(48, 'a');
    bad[at] = '\xFF';
    std::string want = bad;
    want.replace(at, 1, "\xEF\xBF\xBD");
    EXPECT_EQ(cs::utf8_lossy(bad), want);
    EXPECT_FALSE(cs::is_valid_utf8(bad));
    std::string good(48, 'a');
    // Two letters give way to one two-byte character, so the length stays 48. As `at` moves, the
    // character also falls across step boundaries, such as offsets 15 and 16.
    good.replace(at, 2, "\xC3\xA9");
    EXPECT_EQ(cs::utf8_lossy(good), good);
    EXPECT_TRUE(cs::is_valid_utf8(good));
  }
  // E3 80 80 is the ideographic space, trimmed like the ASCII blanks.
  EXPECT_EQ(cs::trim_ws("\xE3\x80\x80 x \t"), "x");
}

TEST(CsvText, SourceDisplayName) {
  cs::Source s;
  s.kind = cs::Source::Kind::url;
  // The query holds slashes of its own, so it must be cut off before the last slash is looked for;
  // otherwise the name would be s3.
  s.location = "https://h.example/exports/data.csv?X-Amz-Credential=AK/20250101/us-east-1/s3";
  EXPECT_EQ(s.name(), "data.csv");
  s.location = "https://h.example/exports/data.csv?X-Amz-Signature=abc";
  EXPECT_EQ(s.name(), "data.csv");
  s.location = "https://h.example/exports/data.csv#part/2";
  EXPECT_EQ(s.name(), "data.csv");
  s.location = "C:\\dir\\file.tsv";
  EXPECT_EQ(s.name(), "file.tsv");
  s.kind = cs::Source::Kind::local;
  s.location = "/tmp/dir/odd?name.csv";
  EXPECT_EQ(s.name(), "odd");
  // The answers move in steps: one more than 4096 drops from 512 to 384 at once. In all three
  // cases the argument times the answer stays within 2,097,152, which 4096 times 512 meets
  // exactly.
  EXPECT_EQ(cs::suggested_page_rows(4096), 512u);
  EXPECT_EQ(cs::suggested_page_rows(4097), 384u);
  EXPECT_EQ(cs::suggested_page_rows(43691), 32u);
}
