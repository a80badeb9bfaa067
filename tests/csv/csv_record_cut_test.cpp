// How the text layer cuts records and fields, checked against Python's csv module, and a field
// of doubled quotes several MiB long, which must be cut in one pass over its bytes.
#include <cstdint>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "brookvault/csv_service.hpp"
#include "csv_test_util.hpp"
#include "peers/python_oracle.hpp"

namespace cs = nebrix::csv_service;
namespace tp = nebrix::test_peers;

namespace {

using Rows = std::vector<std::vector<std::string>>;

Rows cut(std::string_view text) {
  Rows rows;
  cs::RecordIter it(text, ',', '"');
  while (auto r = it.next()) {
    rows.push_back(cs::fields_of(*r, ',', '"'));
  }
  return rows;
}

// Python reads each input (hex) with the default dialect, not strict, one line per line feed
// (a quoted field goes on over lines); an empty line is one empty field, as here.
constexpr const char* python_cuts = R"PY(
import csv, json, sys
out = []
for h in json.load(open(sys.argv[1])):
    text = bytes.fromhex(h).decode('latin-1')
    lines = []
    start = 0
    while start < len(text):
        lf = text.find('\n', start)
        end = len(text) if lf < 0 else lf + 1
        lines.append(text[start:end])
        start = end
    rows = []
    for row in csv.reader(lines, strict=False):
        rows.append([bytes(f, 'latin-1').hex() for f in row] if row else [''])
    out.append(rows)
print(json.dumps(out))
)PY";

std::string unhex(const std::string& h) {
  std::string out;
  for (std::size_t i = 0; i + 1 < h.size(); i += 2) {
    out += static_cast<char>(std::stoi(h.substr(i, 2), nullptr, 16));
  }
  return out;
}

void expect_python_cuts(const std::vector<std::string>& inputs) {
  nebrix::csv_test::TempDir dir;
  nlohmann::ordered_json hexes = nlohmann::ordered_json::array();
  for (const auto& s : inputs) {
    hexes.push_back(tp::hex(s));
  }
  const auto want = tp::python_json(dir.path(), python_cuts, hexes.dump());
  ASSERT_TRUE(want.has_value()) << "python3 with its csv module is needed";
  ASSERT_EQ(want->size(), inputs.size());
  for (std::size_t k = 0; k < inputs.size(); ++k) {
    SCOPED_TRACE(::testing::PrintToString(inputs[k]));
    Rows expected;
    for (const auto& row : (*want)[k]) {
      auto& fields = expected.emplace_back();
      for (const auto& f : row) {
        fields.push_back(unhex(f.get<std::string>()));
      }
    }
    EXPECT_EQ(cut(inputs[k]), expected);
  }
}

// Where the two rules part: Python keeps every quote of an unquoted field as data, while here a
// quote right after a quote opens a quoted field even there (`a""` opens after its second
// quote). Such texts are checked by hand below, not against Python.
bool parts_from_python(std::string_view text) {
  bool in_quote = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '"') {
      continue;
    }
    const char before = i > 0 ? text[i - 1] : ',';
    const bool mid_field = before != ',' && before != '\n' && before != '\r' && before != '"';
    if (in_quote) {
      in_quote = false;
    } else if (!mid_field) {
      in_quote = true;
    } else if (i + 1 < text.size() && text[i + 1] == '"') {
      return true;
    }
  }
  return false;
}

}  // namespace

TEST(CsvRecordCut, TrickyInputsCutAsPythonCutsThem) {
  expect_python_cuts({
      // Doubled quotes at the start, middle and end of a quoted field, and as the whole field.
      "\"\"\"a\",b\n",
      "\"a\"\"b\",c\n",
      "\"a\"\"\",b\n",
      "\"\"\"\"\n",
      "x,\"\"\"\"\"\"\n",
      "\"\"\n\"\"\"\"\"\"\"\"\n",
      "a,\"\"\"long\"\"\"\"long\"\"\"\nb,c\n",
      // Line breaks, CRLF and lone CRs inside quotes.
      "a,\"x\ny\"\nb\n",
      "a,\"x\r\ny\"\r\nb,c\r\n",
      "\"\r\",\"\n\"\r\n\"\r\n\"\n",
      "a,\"\"\"\n\"\"\"\nb\n",
      // A quote inside an unquoted field is data, also beside a line feed.
      "ab\"c,d\ne\n",
      "a\"\nb\"\nc\n",
      "a\"\"b\"\nc\n",
      // Text after a closing quote stays in the field.
      "\"ab\"c,d\n",
      "\"a\"\"b\"c\"d\ne\n",
      // Unterminated quotes at the end of the text.
      "a,\"b\nc",
      "a,\"b\nc\n",
      "\"",
      "a,\"",
      "a,\"\"\"",
      // Empty lines and a last line without its line feed.
      "\n\n",
      "a\n\nb",
      ",\n,,\r\n",
  });
}

// Short texts drawn from the pieces that move the quote state, many at once.
TEST(CsvRecordCut, RandomTextsOfQuotesAndBreaksCutAsPythonCutsThem) {
  const std::vector<std::string_view> pieces = {"a", ",", "\"", "\"\"", "\n", "\r\n", "\"\n"};
  std::mt19937 gen(63);
  std::uniform_int_distribution<std::size_t> piece(0, pieces.size() - 1);
  std::uniform_int_distribution<int> length(1, 14);
  std::vector<std::string> inputs;
  for (int k = 0; k < 3000; ++k) {
    std::string s;
    for (int n = length(gen); n > 0; --n) {
      s += pieces[piece(gen)];
    }
    if (!parts_from_python(s)) {
      inputs.push_back(std::move(s));
    }
  }
  expect_python_cuts(inputs);
}

// A quote after a quote opens a quoted field even inside an unquoted one, so what follows
// `a""` is quoted up to the next lone quote.
TEST(CsvRecordCut, QuotePairAfterDataOpensAQuotedField) {
  using R = std::vector<std::string>;
  const std::vector<std::pair<std::string, R>> cases = {
      {"a\"\"\nb\n", R{"a\"\"\nb\n"}},
      {"a\"\",b\"\nc\r\nd\n", R{"a\"\",b\"", "c", "d"}},
      {"x,a\"\"\"\ny\n", R{"x,a\"\"\"", "y"}},
      {"x,a\"\"\"\"\ny\n", R{"x,a\"\"\"\"\ny\n"}},
      {"\"q\"a\"\"\n\"\nz", R{"\"q\"a\"\"\n\"", "z"}},
  };
  for (const auto& [text, want] : cases) {
    SCOPED_TRACE(::testing::PrintToString(text));
    ASSERT_TRUE(parts_from_python(text));
    cs::RecordIter it(text, ',', '"');
    R got;
    while (auto r = it.next()) {
      got.emplace_back(*r);
    }
    EXPECT_EQ(got, want);
  }
}

// Each quote met outside a quoted field used to search on to the next line feed, and every
// second quote of a doubled pair is one: these records cost their length times their quotes.
TEST(CsvRecordCut, MultiMebibyteFieldsOfQuotesAreCutWhole) {
  constexpr std::size_t field_bytes = std::size_t{6} << 20;
  std::string doubled;  // "long" as a quoted field holds it
  std::string want_doubled;
  std::string lone;  // quotes between letters in an unquoted field
  while (doubled.size() < field_bytes) {
    doubled += "\"\"long\"\"";
    want_doubled += "\"long\"";
    lone += "x\"";
  }
  while (lone.size() < field_bytes) {
    lone += "x\"";
  }
  const std::string text =
      "id,body\r\n1,\"" + doubled + "\"\r\n2,y" + lone + "\n3,\"" + doubled + "\n4\n";
  cs::RecordIter it(text, ',', '"');
  std::vector<std::string_view> records;
  while (auto r = it.next()) {
    records.push_back(*r);
  }
  // The last quoted field never closes, so it runs to the end of the text.
  ASSERT_EQ(records.size(), 4u);
  EXPECT_EQ(records[0], "id,body");
  EXPECT_EQ(cs::fields_of(records[1], ',', '"'), (std::vector<std::string>{"1", want_doubled}));
  EXPECT_EQ(cs::fields_of(records[2], ',', '"'), (std::vector<std::string>{"2", "y" + lone}));
  EXPECT_EQ(records[3], "3,\"" + doubled + "\n4\n");
}
