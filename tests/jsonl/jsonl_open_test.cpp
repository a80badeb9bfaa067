// Opening, columns, windows, cells and lines through the commands, with DuckDB as the oracle for
// line counts and values at dotted paths.
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <simdjson.h>
#include <sys/stat.h>

#include "../peers/python_oracle.hpp"
#include "brookvault/jsonl_service.hpp"
#include "brookvault/line_budget.hpp"
#include "jsonl_harness.hpp"

namespace nebrix {
namespace {

using jsonl_test::column;
using jsonl_test::Harness;
namespace js = jsonl_service;
using test_peers::hex;

std::string sql_path(const std::filesystem::path& p) { return "'" + p.string() + "'"; }

// Python's reading of each hex-coded text: a decoded string (a lone surrogate as U+FFFD), true
// for any other JSON value, false for a text that is not JSON.
constexpr const char* decode_oracle = R"(import json, sys
def refuse(c):
    raise ValueError(c)
out = []
for h in json.load(open(sys.argv[1])):
    try:
        v = json.loads(bytes.fromhex(h).decode('utf-8'), parse_constant=refuse)
        out.append(v.encode('utf-16', 'surrogatepass').decode('utf-16', 'replace')
                   if isinstance(v, str) else True)
    except ValueError:
        out.append(False)
print(json.dumps(out))
)";

// The text mixes what could upset line counting or values: two kinds of line ending, an escaped
// quote, characters of two and three bytes, nested objects and a last line without a line feed.
TEST(JsonlOpen, AgreesWithDuckDbOnLinesAndNestedValues) {
  Harness h;
  std::string text;
  for (int i = 0; i < 3000; ++i) {
    text += "{\"id\":" + std::to_string(i) + ",\"user\":{\"name\":\"n\\\"" + std::to_string(i) +
            " é ✓\",\"addr\":{\"city\":\"c" + std::to_string(i % 7) + "\"}},\"tag\":null}";
    // Rows 0, 3, 6 and so on end in CRLF, the others in LF.
    text += i % 3 == 0 ? "\r\n" : "\n";
  }
  text += "{\"id\":3000,\"user\":{\"name\":\"last\",\"addr\":{\"city\":\"z\"}}}";  // no final LF
  auto p = h.dir().write("people.jsonl", text);
  // Depth 3 is what makes user.addr.city, a path of three keys, a column of its own.
  auto info = h.open_local(p, {{"flattenDepth", 3}});
  NEBRIX_NEED_DUCKDB(rows, h.dir(),
                     "SELECT count(*)::INTEGER AS n FROM read_json(" + sql_path(p) +
                         ", format='newline_delimited')");
  EXPECT_EQ(info["numLines"], rows[0]["n"].get<std::int64_t>());
  EXPECT_EQ(info["indexCached"], false);
  auto name = column(info, "user.name");
  auto city = column(info, "user.addr.city");
  EXPECT_EQ(info["columns"][name]["path"], Json::parse(R"(["user","name"])"));
  EXPECT_EQ(info["columns"][column(info, "tag")]["family"], "null");
  NEBRIX_NEED_DUCKDB(values, h.dir(),
                     "SELECT \"user\".name AS name, \"user\".addr.city AS city FROM read_json(" +
                         sql_path(p) + ", format='newline_delimited') LIMIT 40 OFFSET 1490");
  // The same 40 rows as LIMIT 40 OFFSET 1490 in the query, so index i means the same line on both
  // sides.
  auto w = h.window(info["id"], 1490, 40, {name, city});
  ASSERT_EQ(w["len"], 40);
  for (std::size_t i = 0; i < 40; ++i) {
    EXPECT_EQ(w["columns"][0]["values"][i], values[i]["name"]) << i;
    EXPECT_EQ(w["columns"][1]["values"][i], values[i]["city"]) << i;
  }
  // There are 3001 lines, so a window of 10 from row 2999 gets two rows, the second being the line
  // with no line feed.
  auto end = h.window(info["id"], 2999, 10, {name});
  EXPECT_EQ(end["len"], 2);
  EXPECT_EQ(end["columns"][0]["values"][1], "last");
  // Row 0 ends in CRLF, and the line is expected without the carriage return.
  EXPECT_EQ(h.ok("jsonl_get_line", {{"id", info["id"]}, {"row", 0}}),
            text.substr(0, text.find('\r')));

  // Reopening the unchanged file takes the sidecar.
  auto again = h.open_local(p, {{"flattenDepth", 3}});
  EXPECT_EQ(again["indexCached"], true);
  // The time is that of the first build, kept with the index and not measured again. The id, by
  // contrast, is new for each of the two openings.
  EXPECT_EQ(again["indexMs"], info["indexMs"]);
  EXPECT_NE(again["id"], info["id"]);
  EXPECT_TRUE(again["id"].get<std::string>().starts_with("jsonl-"));
}

// The lines are picked so that one small file holds a nested path that collides with a dotted key,
// an empty object, a null, an array line, a blank line and a repeated key.
TEST(JsonlOpen, ColumnsByFlatteningAndTheValueModel) {
  Harness h;
  auto p = h.dir().write("c.jsonl",
                         "{\"b\":1,\"a\":{\"x\":1},\"a.x\":2}\n"
                         "{\"c\":\"1\",\"a\":{}, \"b\":null,\"d\":[1,2]}\n"
                         "[1]\n"
                         "\n"
                         "{\"b\":\"s\",\"b\":2.5}\n");
  auto deep = h.open_local(p);
  std::vector<std::string> names;
  for (const auto& c : deep["columns"]) {
    names.push_back(c["name"]);
  }
  // Columns stand in the order in which they are first met. The empty object in line two adds
  // none, and the key "a.x" shares the column of the nested path.
  EXPECT_EQ(names, (std::vector<std::string>{"b", "a.x", "c", "d"}));
  EXPECT_EQ(deep["sampledLines"], 4);  // the array counts, the blank line does not
  const auto& b = deep["columns"][0];
  // Both values of the repeated key in the last line count here: "s" gives string and 2.5 gives
  // float, next to the integer of line one and the null of line two.
  EXPECT_EQ(b["dataType"], "float | integer | null | string");
  EXPECT_EQ(b["family"], "mixed");
  EXPECT_EQ(deep["columns"][1]["present"], 2);  // nested a.x and the key "a.x"
  EXPECT_EQ(deep["columns"][3]["family"], "nested");
  // Duplicate keys: the later one wins in a lookup.
  EXPECT_EQ(h.ok("jsonl_get_cell", {{"id", deep["id"]}, {"row", 4}, {"column", 0}}), "2.5");
  // An unknown column is an error, while a row past the end is answered with null.
  EXPECT_EQ(h.err("jsonl_get_cell", {{"id", deep["id"]}, {"row", 4}, {"column", 7}}),
            "No column 7");
  EXPECT_TRUE(h.ok("jsonl_get_cell", {{"id", deep["id"]}, {"row", 99}, {"column", 0}}).is_null());

  // A depth of 0 is raised to 1. The index is about lines and not columns, so it is taken over, as
  // indexCached shows.
  auto shallow = h.ok("jsonl_set_flatten_depth", {{"id", deep["id"]}, {"depth", 0}});
  EXPECT_EQ(shallow["flattenDepth"], 1);
  EXPECT_EQ(shallow["indexCached"], true);
  // At depth 1 the object a is not opened, so it is one nested column where depth 2 or more would
  // give a.x.
  EXPECT_EQ(shallow["columns"][1]["name"], "a");
  EXPECT_EQ(shallow["columns"][1]["family"], "nested");
  // Depths above the range are lowered to 6, not refused.
  EXPECT_EQ(h.open_local(p, {{"flattenDepth", 9}})["flattenDepth"], 6);

  // Unlike a single cell, a window passes over an unknown column: 99 is repeated in columnIndices
  // but gets no entry in columns.
  auto w = h.window(deep["id"], 0, 10, {0, 99});
  EXPECT_EQ(w["columnIndices"], Json::parse("[0,99]"));
  EXPECT_EQ(w["columns"].size(), 1u);
  // Row 2 is valid JSON but an array, and row 3 is blank; neither is an object, so both are bad
  // rows.
  EXPECT_EQ(w["badRows"], Json::parse("[2,3]"));
  // The nulls have two causes: row 1 holds a JSON null and is a good row, while rows 2 and 3 have
  // no value because they are bad.
  EXPECT_EQ(w["columns"][0]["values"], Json::parse(R"(["1",null,null,null,"2.5"])"));

  EXPECT_EQ(js::family_of(" 1.0"), "float");
  EXPECT_EQ(js::family_of("-0"), "integer");
  // The family follows the way the number is written, not its range: these thirty digits fit no
  // 64-bit integer and are still an integer, and 3E2 is a float although its value is whole.
  EXPECT_EQ(js::family_of("123456789012345678901234567890"), "integer");
  EXPECT_EQ(js::family_of("3E2"), "float");
  EXPECT_EQ(js::family_of(" "), "string");
  EXPECT_EQ(js::render_value(R"("a\"b")"), "a\"b");
  // A JSON null has no text at all, which keeps it apart from an empty string.
  EXPECT_EQ(js::render_value("null"), std::nullopt);
  // Numbers, objects and arrays keep their spelling, down to the trailing zero and the inner
  // spaces.
  EXPECT_EQ(js::render_value("1.50"), "1.50");
  EXPECT_EQ(js::render_value("{ \"a\" : 1 }"), "{ \"a\" : 1 }");
}

// The one-pass lookup of many paths answers what the path-by-path read answers, on every kernel
// the machine can run (the scalar one stands for a CPU without AVX2).
TEST(JsonlOpen, OneReadOfALineAnswersAsEachPathAlone) {
  // The lines cover repeated keys whose later value hides or replaces the earlier object, faults
  // that come after the wanted value, text after the closing brace, escaped keys, broken UTF-8 and
  // nesting far deeper than any path asked for.
  const std::vector<std::string> lines = {
      R"({"a":1,"b":{"c":"x","d":{"e":true}},"f":[1,{"g":2}]})",
      R"({"b":{"c":1},"b":{"d":2}})",
      R"({"b":{"c":1},"b":"s"})",
      R"({"b":"s","b":{"c":1}})",
      R"({"a":1,"b":{"c":tru},"e":2})",
      R"({"a":{"b":1},"a":{"b":{"c":2}, "x":nul}})",
      R"({"a":{"b":1,"b":{"c":3}}})",
      R"({"a":{"b":{"c":1}}} x)",
      R"({"a":1}{"b":2})",
      "{\"k\\u0065y\":{\"x\\\"y\":5},\"s\":\"\u00e9\\t\"}",
      "  { \"a\" : { \"b\" : 1 } , \"c\" : [ 1 ] }  \r",
      R"({"n":123456789012345678901234567890,"o":{"n":1e400}})",
      R"({"a":{"b":)",
      R"({"a":{"b":1})",
      // Where a plain byte-by-byte read of the grammar must give up to the parser.
      R"({"a":01,"c":1})",
      R"({"a":1.,"c":1})",
      R"({"a":-,"c":1})",
      R"({"a":1e,"c":1})",
      R"({"a":[1,],"c":1})",
      R"({"a":1,})",
      R"({"a":"\x","c":1})",
      R"({"a":"\u12","c":1})",
      "{\"a\":\"tab\there\",\"c\":1}",
      "{\"a\":\"\xff\",\"c\":1}",
      "{\"a\":\"\xC0\xAF\",\"c\":1}",
      "{\"a\":\"\xED\xA0\x80\",\"c\":1}",
      "{\"a\":\"\xE2\x82\",\"c\":1}",
      "{\"a\":\"\xF4\x90\x80\x80\",\"c\":1}",
      "{\"\xC3\xA9\":{\"b\":\"\xF0\x9F\x98\x80\xE2\x82\xAC\"},\"c\":1}",
      "{\"a\":\"\xC3\xA9\",\"b\":{\"c\":\"\\ud800\"}}",
      "{\"a\":1}\f",
      R"({"b":{"c":[{"d":1}],"d":{"e":false},"c":2.5e-3},"f":[[],{},[{"g":1}]]})",
      R"({"a":{"b":{"c":{"d":{"e":{"f":{"g":{"h":{"i":{"j":{"k":{"l":{"m":{"n":{"o":{"p":{"q":{"r":{"s":{"t":{"u":{"v":{"w":{"x":{"y":{"z":{"A":{"B":{"C":{"D":{"E":{"F":{"G":{"H":1}}}}}}}}}}}}}}}}}}}}}}}}}}}}}}}}}}})",
      "{\"c\":\"" + std::string(40, 'w') + "\\\"" + std::string(37, 'q') +
          "\",\"a\":[true,false,null]}",
      "[1,2]",
      "\"s\"",
      "",
  };
  // The list holds paths that begin other paths (b, then b.c), paths that are absent, an empty
  // path, and a.b twice, so that two equal paths must both get their answer.
  const std::vector<std::vector<std::string>> paths = {
      {"a"},      {"b"},      {"b", "c"}, {"b", "d"}, {"b", "d", "e"}, {"f"},       {"f", "g"},
      {"zz"},     {"a", "x"}, {},         {"key"},    {"key", "x\"y"}, {"a", "b"},  {"a", "b", "c"},
      {"a", "b"}, {"c"},      {"n"},      {"o", "n"}, {"s"},           {"b", "zz"}, {"e"}};
  // The pointers lead into paths, which is const and outlives the lookup, so they stay valid
  // throughout.
  std::vector<const std::vector<std::string>*> ptrs;
  for (const auto& p : paths) {
    ptrs.push_back(&p);
  }
  const js::PathLookup lookup(ptrs);
  auto check = [&](const std::string& kernel) {
    std::vector<std::optional<std::string_view>> out;
    // One result vector serves all lines, so a value left over from the line before would show as
    // a mismatch.
    for (const auto& line : lines) {
      // The lookup must also agree on whether the line parses: a fault behind the last wanted
      // value, as in {"a":1,}, may not go unnoticed.
      EXPECT_EQ(lookup.read(line, out), js::parse_object(line).has_value()) << kernel << line;
      ASSERT_EQ(out.size(), paths.size());
      for (std::size_t i = 0; i < paths.size(); ++i) {
        auto want = js::raw_at(line, paths[i]);
        // The view is copied into a string, so the comparison is of text, and an absent path
        // differs from an empty value.
        EXPECT_EQ(out[i] ? std::optional<std::string>(*out[i]) : std::nullopt, want)
            << kernel << " " << line << " path " << i;
      }
    }
  };
  // The active kernel is checked on this thread first; the loop below skips it along with those
  // this CPU cannot run.
  check(simdjson::get_active_implementation()->name());
  const simdjson::implementation* active = simdjson::get_active_implementation();
  for (const auto* k : simdjson::get_available_implementations()) {
    if (!k->supported_by_runtime_system() || k == active) {
      continue;
    }
    // A fresh thread, so that its parser is made by the kernel chosen.
    simdjson::get_active_implementation() = k;
    // Joined at once, because the active kernel is one setting for the whole process and must not
    // change while the thread is still checking.
    std::thread([&] { check(k->name()); }).join();
  }
  // Put back so that later tests in this process run on the kernel they would have had.
  simdjson::get_active_implementation() = active;

  // Parsed where they lie in a file's block, each next to the others, the lines answer the same.
  {
    jsonl_test::TempDir dir;
    std::string text;
    // None of the lines holds a line feed, so line i of the list is row i of the file, the empty
    // last one included.
    for (const auto& line : lines) {
      text += line + "\n";
    }
    const auto p = dir.write("lines.jsonl", text);
    jsonl_index::ScanProgress progress;
    auto idx = jsonl_index::build(p, progress, 1);
    ASSERT_TRUE(idx);
    const js::EditOverlay none;
    js::LineReader reader({p, *idx, none});
    // Two vectors, since the results are views into different memory: the first into the reader's
    // block, the second into the copy made for the line.
    std::vector<std::optional<std::string_view>> in_place;
    std::vector<std::optional<std::string_view>> copied;
    // The last row is inclusive, hence size minus one, while next is the row after it and so
    // equals the size.
    auto r = reader.run(0, lines.size() - 1, [&](std::uint64_t, auto t) {
      // The copy stands in memory of its own, so its neighbours in the block cannot affect the
      // second lookup.
      const std::string alone(t.value_or("?"));
      EXPECT_EQ(lookup.read_in_place(*t, in_place), lookup.read(alone, copied)) << alone;
      for (std::size_t i = 0; i < paths.size(); ++i) {
        EXPECT_EQ(in_place[i] ? std::optional<std::string>(*in_place[i]) : std::nullopt,
                  copied[i] ? std::optional<std::string>(*copied[i]) : std::nullopt)
            << alone << " path " << i;
      }
      // Returning true lets the reader go on to the next row.
      return true;
    });
    ASSERT_TRUE(r);
    EXPECT_EQ(r->next, lines.size());
  }

  // Strings with nothing to decode are cut, everything else decoded or kept as written.
  const std::vector<std::pair<std::string, std::string>> shown = {
      {R"("abc")", "abc"},      {R"( "" )", ""},      {"\"é\"", "é"},  {R"("a\tb")", "a\tb"},
      {"\"\xff\"", "\"\xff\""}, {R"("\u00e9")", "é"}, {R"(")", R"(")"}};
  for (const auto& [raw, want] : shown) {
    EXPECT_EQ(js::render_value(raw), want) << raw;
  }
  // The same within longer text, at every offset around the sixteen-byte steps of the test for
  // plain text: each is found wherever it stands.
  const std::vector<std::pair<std::string, std::string>> inside = {
      {"\\\"", "\""}, {"\\\\", "\\"}, {"\\t", "\t"}, {"\xc3\xa9", "\xc3\xa9"}};
  // The filling adds up to 40 characters at each offset, so the length stays fixed and the piece
  // alone moves. At offset 15 a two-byte escape takes bytes 15 and 16 of the text and so crosses a
  // sixteen-byte step.
  for (std::size_t at = 0; at <= 40; ++at) {
    const std::string before(at, 'a');
    const std::string after(40 - at, 'b');
    for (const auto& [raw, want] : inside) {
      EXPECT_EQ(js::render_value("\"" + before + raw + after + "\""), before + want + after)
          << raw << " at " << at;
    }
    // A broken byte, a raw control character and an unescaped quote each make the string invalid,
    // so it comes back whole with its quotes.
    for (const char* bad : {"\xff", "\x01", "\""}) {
      const std::string raw = "\"" + before + bad + after + "\"";
      EXPECT_EQ(js::render_value(raw), raw) << "at " << at;
    }
  }
}

// Escaped strings show what the parser decodes, and anything it refuses stays as written: every
// pair of these pieces inside quotes, well-formed or not.
TEST(JsonlOpen, EscapedStringsShowWhatTheParserDecodes) {
  // The long ones take the plain run past sixteen bytes before the next escape or fault.
  const std::vector<std::string> pieces = {
      "a",
      "0123456789abcdefg",
      "\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9",
      "\xc3\xa9",
      "\\\"",
      "\\\\",
      "\\/",
      "\\b",
      "\\f",
      "\\n",
      "\\r",
      "\\t",
      "\\u00e9",
      "\\u00E9",
      "\\u0000",
      "\\u007f",
      "\\u0800",
      "\\uffff",
      "\\u20AC",
      "\\ud83d\\ude00",
      "\\uDBFF\\uDFFF",
      "\\ud800",
      "\\udc00",
      "\\ud800\\u0041",
      "\\ud800\\n",
      "\\u12G4",
      "\\u12",
      "\\x",
      "\\",
      "\"",
      "\t",
      "\x01",
      "\xff",
      "\xe2\x82"};
  // Python decodes what JSON allows, a lone surrogate included (shown as U+FFFD, as UTF-8 must
  // hold it); a string it refuses is shown as written.
  std::vector<std::string> raws;
  Json input = Json::array();
  for (const auto& a : pieces) {
    for (const auto& b : pieces) {
      raws.push_back("\"" + a + b + "\"");
      // Coded as hex because some pieces are not valid UTF-8 and could not travel inside a JSON
      // document.
      input.push_back(hex(raws.back()));
    }
  }
  jsonl_test::TempDir dir;
  auto want = test_peers::python_json(dir.path(), decode_oracle, input.dump());
  ASSERT_TRUE(want && want->size() == raws.size()) << "python3 is needed as the oracle";
  std::size_t decoded = 0;
  for (std::size_t i = 0; i < raws.size(); ++i) {
    const auto& w = (*want)[i];
    decoded += w.is_string() ? 1 : 0;
    // Each text begins with a quote, so if Python accepts it the answer is a string; otherwise it
    // is false and the raw text is expected.
    EXPECT_EQ(js::render_value(raws[i]), w.is_string() ? w.get<std::string>() : raws[i]) << raws[i];
  }
  // Guards against an oracle that refuses nearly everything, in which case the loop would pass
  // while testing no decoding.
  EXPECT_GT(decoded, pieces.size());
}

TEST(JsonlOpen, WindowsCutLongValuesAndCapTheLimit) {
  Harness h;
  std::string wide;
  for (int i = 0; i < 250; ++i) {
    // Three bytes per character, so a cut that counted bytes would stop at a different place from
    // one that counts characters.
    wide += "€";
  }
  // The last value is escaped: decoded first, then cut to its first 200 characters.
  std::string escaped;
  for (int i = 0; i < 250; ++i) {
    escaped += "\\u00e9";
  }
  std::string text = "{\"v\":\"" + std::string(200, 'a') + "\"}\n{\"v\":\"" +
                     std::string(201, 'a') + "\"}\n{\"v\":\"" + wide + "\"}\n{\"v\":\"" + escaped +
                     "\"}\n";
  // With the four lines above this makes 5004 rows, more than the cap, so the 4096 below comes
  // from the limit and not from the end of the file.
  for (int i = 0; i < 5000; ++i) {
    text += "{\"v\":" + std::to_string(i) + "}\n";
  }
  auto info = h.open_local(h.dir().write("w.jsonl", text));
  auto w = h.window(info["id"], 0, 4, {0});
  // The edge is exact: 200 characters are left whole and 201 are cut.
  EXPECT_EQ(w["columns"][0]["truncated"], Json::parse("[1,2,3]"));
  EXPECT_EQ(w["columns"][0]["values"][0].get<std::string>().size(), 200u);
  // 200 characters of three bytes make 600 bytes.
  EXPECT_EQ(w["columns"][0]["values"][2].get<std::string>().size(), 600u);
  std::string cut;
  for (int i = 0; i < 200; ++i) {
    cut += "é";
  }
  EXPECT_EQ(w["columns"][0]["values"][3], cut);
  // A single cell is not cut: the same value that the window shortened comes back with its 250
  // characters.
  EXPECT_EQ(h.ok("jsonl_get_cell", {{"id", info["id"]}, {"row", 2}, {"column", 0}}), wide);
  EXPECT_EQ(h.window(info["id"], 0, 5000, {0})["len"], 4096);
  EXPECT_EQ(h.window(info["id"], 0, 0, {0})["len"], 0);
  // A start past the end is no error: the column is still there, with no values in it.
  auto past = h.window(info["id"], 9999, 10, {0});
  EXPECT_EQ(past["len"], 0);
  EXPECT_TRUE(past["rowIndices"].is_null());
  EXPECT_TRUE(past["columns"][0]["values"].empty());
}

TEST(JsonlOpen, OneHugeLineIsBoundedNotLoaded) {
  Harness h;
  std::string text = "{\"a\":1}\n{\"a\":\"";
  // The filling alone is longer than the limit, so the line is too long however its key and quotes
  // are counted.
  text.append(js::max_line_bytes + 16, 'x');
  text += "\"}\n{\"a\":3}\n";
  auto info = h.open_local(h.dir().write("huge.jsonl", text));
  // The long line still counts as a line, so the rows after it keep their numbers.
  EXPECT_EQ(info["numLines"], 3);
  auto w = h.window(info["id"], 0, 3, {0});
  // The window treats the long line as a bad row and goes on to the next, whereas asking for that
  // line alone gives an error.
  EXPECT_EQ(w["badRows"], Json::parse("[1]"));
  EXPECT_EQ(w["columns"][0]["values"], Json::parse(R"(["1",null,"3"])"));
  auto e = h.err("jsonl_get_line", {{"id", info["id"]}, {"row", 1}});
  EXPECT_EQ(e, "Line 2 is longer than 64 MiB and is not read into memory.");
}

TEST(JsonlOpen, ErrorsAndLifecycle) {
  Harness h;
  auto missing = (h.dir().path() / "nope.jsonl").string();
  EXPECT_EQ(h.err("jsonl_open", {{"source", {{"kind", "local"}, {"path", missing}}}}),
            "No such file: " + missing);
  auto fifo = h.dir().path() / "fifo";
  // Opening a FIFO for reading normally waits for a writer, so a service that opened it like a
  // file could hang here instead of answering.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_EQ(h.err("jsonl_open", {{"source", {{"kind", "local"}, {"path", fifo.string()}}}}),
            "Cannot open file: not a regular file");

  auto empty = h.open_local(h.dir().write("e.jsonl", ""));
  EXPECT_EQ(empty["numLines"], 0);
  EXPECT_EQ(empty["numBlocks"], 0);
  // With no lines there is nothing to divide by, and the average is given as 0.
  EXPECT_EQ(empty["avgLineBytes"], 0);
  EXPECT_EQ(empty["suggestedPageRows"], 512);
  EXPECT_TRUE(empty["columns"].empty());

  auto id = empty["id"];
  auto status = h.ok("jsonl_prefetch_status", {{"id", id}});
  EXPECT_EQ(status["running"], false);
  EXPECT_TRUE(status["bytesTotal"].is_null());
  // Cancelling when no filter has run is no error, and neither is closing twice below.
  EXPECT_TRUE(h.ok("jsonl_filter_cancel", {{"id", id}}).is_null());
  auto name =
      h.ok("jsonl_suggest_filename", {{"id", id}, {"format", "jsonl"}, {"matchesOnly", true}})
          .get<std::string>();
  EXPECT_TRUE(name.starts_with("e-filtered-")) << name;
  EXPECT_TRUE(name.ends_with(".jsonl")) << name;
  // The suffix .jsonl is 6 characters long, which leaves 15 for the part between it and the
  // prefix.
  EXPECT_EQ(name.size(), std::string("e-filtered-").size() + 15 + 6);
  EXPECT_TRUE(h.ok("jsonl_close", {{"id", id}}).is_null());
  EXPECT_TRUE(h.ok("jsonl_close", {{"id", id}}).is_null());
  // After the close the id stands for nothing, and a read says so even though it asks for no
  // columns.
  EXPECT_EQ(h.err("jsonl_read_window",
                  {{"id", id}, {"start", 0}, {"limit", 1}, {"columns", Json::array()}}),
            "That file is no longer open");

  // The three bytes in front are the UTF-8 byte order mark; the probe must look past them to the
  // first character of the JSON.
  auto probe = h.ok("jsonl_probe",
                    {{"path", h.dir().write("bom.jsonl", "\xEF\xBB\xBF{\"a\":1}\n").string()}});
  EXPECT_EQ(probe["leading"], "{");
  EXPECT_EQ(probe["compressed"], false);
}

// Whether a line parses is one answer: the window and badRows, single cells, the bad-lines
// filter, every other filter and the exports take the lines Python's json reads as objects, and
// only those, with the text Python decodes.
TEST(JsonlOpen, EveryReaderTakesTheLinesPythonReads_Issue47) {
  const std::vector<std::string> lines = {
      R"({"id":0,"s":"\x41"})",
      R"({"id":1,"s":"\u12"})",
      R"({"id":2,"s":"\ud800"})",
      R"({"id":3,"n":01,"s":"zero"})",
      R"({"id":4,"n":99999999999999999999999,"s":"big"})",
      R"({"id":5,"n":1e400,"s":"huge"})",
      R"({"id":6,"s":"ok"} x)",
      R"({"\u0069d":7,"s":"escaped key"})",
      "{\"id\":8,\"s\":\"tab\traw\"}",
      "\f{\"id\":9,\"s\":\"form feed\"}",
      R"({"id":10,"s":"\ud800\u0041"})",
      R"({"\ud800":1,"id":11,"s":"lone surrogate key"})",
      R"({"id":12,"s":"\u00e9 \u003c"})",
      R"({"id":13,"s":"a\/b \"q\""})",
      R"({"id":14,"s":"cut)",
  };
  std::string text;
  for (const auto& l : lines) {
    text += l + "\n";
  }
  Harness h;
  auto p = h.dir().write("parses.jsonl", text);
  // Each line: [id, s] when it is a JSON object, else false.
  auto py = test_peers::python_json(h.dir().path(), R"(import json, sys
out = []
for raw in open(sys.argv[1], 'rb').read().split(b'\n')[:-1]:
    try:
        v = json.loads(raw.decode('utf-8'))
    except ValueError:
        v = None
    if isinstance(v, dict):
        s = v['s'].encode('utf-16', 'surrogatepass').decode('utf-16', 'replace')
        out.append([v['id'], s])
    else:
        out.append(False)
print(json.dumps(out))
)",
                                    text);
  ASSERT_TRUE(py && py->size() == lines.size()) << "python3 is needed as the oracle";
  Json bad = Json::array();
  Json good = Json::array();
  for (std::size_t i = 0; i < lines.size(); ++i) {
    ((*py)[i].is_array() ? good : bad).push_back(i);
  }
  // Pins the oracle's own answer, so that a mistake in the script cannot quietly move the standard
  // the readers are held to.
  ASSERT_EQ(bad, Json::parse("[0,1,3,6,8,9,14]"));

  auto info = h.open_local(p);
  const Json id = info["id"];
  const auto id_col = column(info, "id");
  const auto s_col = column(info, "s");
  auto w = h.window(id, 0, 100, {id_col, s_col});
  EXPECT_EQ(w["badRows"], bad);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    SCOPED_TRACE(lines[i]);
    const Json& want = (*py)[i];
    // Python gives the id as a number, while a window shows the text of the value, so 2 is
    // expected as "2".
    const Json want_id = want.is_array() ? Json(std::to_string(want[0].get<int>())) : Json();
    const Json want_s = want.is_array() ? want[1] : Json();
    EXPECT_EQ(w["columns"][0]["values"][i], want_id);
    EXPECT_EQ(w["columns"][1]["values"][i], want_s);
    EXPECT_EQ(h.ok("jsonl_get_cell", {{"id", id}, {"row", i}, {"column", s_col}}), want_s);
  }

  // Runs a filter to its end and returns the matching rows through a window, so the result can be
  // set against bad or good as it is.
  auto filter_rows = [&](const Json& spec) {
    auto [ref, ch] = h.channel();
    h.ok("jsonl_filter_start", {{"id", id}, {"spec", spec}, {"onEvent", ref}});
    EXPECT_EQ(h.messages(ch).back()["type"], "done");
    return h.window(id, 0, 100, {id_col})["rowIndices"];
  };
  EXPECT_EQ(filter_rows({{"combine", "all"}, {"badLinesOnly", true}}), bad);
  // Every good line has a text in s; a line that does not parse has none.
  EXPECT_EQ(filter_rows({{"combine", "all"},
                         {"predicates",
                          {{{"kind", "text"},
                            {"column", s_col},
                            {"op", "contains"},
                            {"value", ""},
                            {"caseSensitive", true}}}}}),
            good);
  // The last filter matched just the good lines. Left in force, it could hide an export that
  // failed to leave out the bad ones.
  h.ok("jsonl_filter_clear", {{"id", id}});

  auto export_to = [&](const std::string& name, const Json& options) {
    auto out = h.dir().path() / name;
    Json o = options;
    o["path"] = out.string();
    auto [ref, ch] = h.channel();
    h.ok("jsonl_export", {{"id", id}, {"options", o}, {"onEvent", ref}});
    auto done = h.messages(ch).back();
    EXPECT_EQ(done["type"], "done") << done.dump();
    // Bad lines are neither written nor counted, and they do not make the export fail.
    EXPECT_EQ(done["rowsWritten"], good.size());
    return csv_test::slurp(out);
  };
  auto csv =
      export_to("parses.csv", {{"format", "csv"}, {"columns", {id_col, s_col}}, {"header", false}});
  auto rows = test_peers::python_json(h.dir().path(), R"(import csv, json, sys
print(json.dumps(list(csv.reader(open(sys.argv[1], encoding='utf-8', newline='')))))
)",
                                      csv);
  ASSERT_TRUE(rows);
  Json want_rows = Json::array();
  for (const auto& i : good) {
    const Json& g = (*py)[i.get<std::size_t>()];
    want_rows.push_back({std::to_string(g[0].get<int>()), g[1]});
  }
  EXPECT_EQ(*rows, want_rows);
  auto jsonl = export_to("ids.jsonl", {{"format", "jsonl"}, {"columns", {id_col}}});
  std::string want_ids;
  for (const auto& i : good) {
    want_ids += "{\"id\":" + std::to_string((*py)[i.get<std::size_t>()][0].get<int>()) + "}\n";
  }
  EXPECT_EQ(jsonl, want_ids);
}

// A window of a long line waits for room in the line budget, which the test holds whole: no
// other read or cancel waits behind it, of its own file or another. Before, the window waited
// holding the lock of every open JSON Lines file. Should they wait, the budget is given back
// after a minute so that the test ends.
TEST(JsonlOpen, AWindowWaitingForRoomKeepsNoCancelOrOtherWindowWaiting_Issue68) {
  Harness h;
  const auto small = h.dir().write("small.jsonl", "{\"a\":1}\n{\"a\":2}\n");
  // Two mebibytes: the long line must need room in the budget for its window to wait at all.
  const std::string body(std::size_t{2} << 20, 'x');
  const auto long_path =
      h.dir().write("long.jsonl", "{\"a\":1,\"b\":\"" + body + "\"}\n{\"a\":2,\"b\":\"y\"}\n");
  const std::string small_id = h.open_local(small)["id"];
  const std::string long_id = h.open_local(long_path)["id"];
  auto& lines = line_budget::shared();
  // The budget is shared by the process, so anything still held here would make the take below ask
  // for more than is free.
  ASSERT_EQ(lines.held(), 0u);
  // Held in an optional so that reset can give it back at a chosen moment, before the end of the
  // scope.
  auto full = std::make_optional(lines.take(line_budget::shared_bytes));
  Json small_window;
  // The four callbacks are the window that has to wait, the test that it is waiting, the work that
  // must get through meanwhile, and the release that lets the window finish.
  const CommandResult long_window = csv_test::while_window_waits(
      [&] {
        return h.call("jsonl_read_window",
                      {{"id", long_id}, {"start", 0}, {"limit", 10}, {"columns", {0, 1}}});
      },
      [&] { return lines.waiting(); },
      [&] {
        small_window = h.ok("jsonl_read_window",
                            {{"id", small_id}, {"start", 0}, {"limit", 100}, {"columns", {0}}});
        // Both cancels name the file whose window is waiting, so they would hang if that window
        // held its file's lock.
        h.ok("jsonl_export_cancel", {{"id", long_id}});
        h.ok("jsonl_filter_cancel", {{"id", long_id}});
      },
      [&] { full.reset(); });
  EXPECT_EQ(small_window["columns"][0]["values"], Json({"1", "2"}));
  ASSERT_TRUE(long_window.has_value()) << long_window.error();
  const Json w = std::get<Json>(*long_window);
  // Once the room is back the waiting window gives its full answer: the wait delays it but neither
  // fails it nor shortens it.
  EXPECT_EQ(w["len"], 2);
  EXPECT_EQ(w["columns"][0]["values"], Json({"1", "2"}));
  EXPECT_EQ(w["columns"][1]["values"][1], "y");
  // The window must also have returned its own share, or later reads in this process would have
  // less room.
  EXPECT_EQ(lines.held(), 0u);
}

}  // namespace
}  // namespace nebrix
