/*
 * Pins how json_io turns JSON into C++ records and back, and how it quotes text. Inner, Outer and
 * Combine describe themselves through json_name, json_fields and json_enum; decode and encode work
 * from those descriptions, so the tests call nothing on the records themselves. The quoting test
 * holds append_quoted and the raw write_quoted to the same output: that of dump for valid text,
 * and spelled-out results for invalid UTF-8.
 */
#include "json_io.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace nebrix {
namespace {

enum class Combine { all, any };
// Only the type of the unnamed argument matters: it selects this overload. The unknown-variant
// message lists the names in the order of this table.
constexpr auto json_enum(Combine) {
  return std::array{std::pair{Combine::all, std::string_view{"all"}},
                    std::pair{Combine::any, std::string_view{"any"}}};
}

struct Inner {
  std::string name;
  // Optional, so a record without the key still decodes, to an empty value; a plain member such as
  // ns is reported as a missing field.
  std::optional<std::uint32_t> count;
  static constexpr std::string_view json_name = "Inner";
  static constexpr auto json_fields =
      std::tuple{json_io::field("name", &Inner::name), json_io::field("count", &Inner::count)};
};

struct Outer {
  std::string ns;
  std::vector<Inner> items;
  Combine combine = Combine::all;
  static constexpr std::string_view json_name = "Outer";
  // The order is part of the format: it fixes the positions when a record is read from an array,
  // and the order of keys when it is written.
  static constexpr auto json_fields =
      std::tuple{json_io::field("namespace", &Outer::ns), json_io::field("items", &Outer::items),
                 json_io::field("combine", &Outer::combine)};
};

TEST(JsonIo, DecodeFailuresUseTheReadersWording) {
  struct Case {
    const char* json;
    std::string want;
  };
  // Each text is well-formed JSON, because Json::parse runs before decode; what fails is the match
  // against Outer. Apart from the one fault it shows, an object here is complete, so the message
  // cannot come from another field.
  const Case cases[] = {
      {R"({"items":[],"combine":"all"})", "missing field `namespace`"},
      {R"({"namespace":5,"items":[],"combine":"all"})",
       "invalid type: integer `5`, expected a string"},
      {R"({"namespace":null,"items":[],"combine":"all"})", "invalid type: null, expected a string"},
      {R"({"namespace":"a","items":{},"combine":"all"})", "invalid type: map, expected a sequence"},
      {R"({"namespace":"a","items":[{"name":"x","count":-1}],"combine":"all"})",
       "invalid value: integer `-1`, expected u32"},
      {R"({"namespace":"a","items":[{"name":"x","count":1.5}],"combine":"all"})",
       "invalid type: floating point `1.5`, expected u32"},
      {R"({"namespace":"a","items":[],"combine":"some"})",
       "unknown variant `some`, expected `all` or `any`"},
      {R"("text")", "invalid type: string \"text\", expected struct Outer"},
      {R"({"namespace":"a","items":[true],"combine":"all"})",
       "invalid type: boolean `true`, expected struct Inner"},
      {R"(["a"])", "invalid length 1, expected struct Outer with 3 elements"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    auto got = json_io::decode<Outer>(Json::parse(c.json));
    // Stops here when decoding succeeded, as there is then no error to read below.
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error(), c.want);
  }
}

TEST(JsonIo, RecordsReadFromObjectsOrArraysAndIgnoreExtraKeys) {
  auto a = json_io::decode<Outer>(
      Json::parse(R"({"extra":1,"combine":"any","items":[{"name":"x"}],"namespace":"n"})"));
  ASSERT_TRUE(a.has_value()) << a.error();
  EXPECT_EQ(a->ns, "n");
  EXPECT_EQ(a->combine, Combine::any);
  ASSERT_EQ(a->items.size(), 1u);
  EXPECT_FALSE(a->items[0].count.has_value());

  // Fields are matched by position, at both levels: "n" is ns, the inner ["x", 3] is name and
  // count, and "all" is combine. A shorter array is refused, as the length 1 case above shows.
  auto b = json_io::decode<Outer>(Json::parse(R"(["n", [["x", 3]], "all"])"));
  ASSERT_TRUE(b.has_value()) << b.error();
  EXPECT_EQ(b->items[0].count, 3u);
}

TEST(JsonIo, AnswersKeepDeclarationOrderAndWriteAbsentAsNull) {
  Outer o{"zz", {Inner{"x", std::nullopt}}, Combine::any};
  EXPECT_EQ(json_io::encode(o).dump(),
            R"({"namespace":"zz","items":[{"name":"x","count":null}],"combine":"any"})");
}

TEST(JsonIo, QuotedTextIsWhatDumpWritesAndInvalidUtf8IsReplaced) {
  // Long plain runs cross the eight-byte steps; every escape lands at several offsets.
  const std::string plain(37, 'a');
  const std::vector<std::string> valid = {
      "",
      plain,
      plain + "\"" + plain,
      "back\\slash",
      std::string("nul\0in", 6),
      "\b\f\n\r\t\x01\x1f\x7f end",
      "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80" + plain,
      "\xed\x9f\xbf \xef\xbf\xbf \xf4\x8f\xbf\xbf",  // the highest of each length
  };
  // The raw writer, within its stated room.
  const auto written = [](std::string_view text) {
    // write_quoted gets a bare pointer and no size, so the buffer must have the worst-case room
    // for this text before the call.
    std::string out(json_io::quoted_max(text.size()), '\0');
    char* end = json_io::write_quoted(out.data(), text);
    EXPECT_LE(static_cast<std::size_t>(end - out.data()), out.size());
    // Drops the unused tail, so that the result compares equal to what append_quoted builds.
    out.resize(static_cast<std::size_t>(end - out.data()));
    return out;
  };
  for (const auto& text : valid) {
    std::string out;
    json_io::append_quoted(out, text);
    // Three checks on one text: the same bytes as dump, the original text when parsed back, and
    // the same bytes from the raw writer.
    EXPECT_EQ(out, Json(text).dump()) << json_io::debug_quoted(text);
    EXPECT_EQ(Json::parse(out).get<std::string>(), text);
    EXPECT_EQ(written(text), out) << json_io::debug_quoted(text);
  }
  // Each kind of byte that ends a plain run, at every offset across the sixteen-byte steps;
  // DEL and a blank end none.
  for (const std::string special : {"\"", "\\", "\x01", "\x1f", "\x7f", " ", "\xc3\xa9"}) {
    for (std::size_t at = 0; at < 40; ++at) {
      // The tail runs from 0 to 18 bytes, so the special byte is met with little, much or nothing
      // after it. For at = 20 the text is twenty a's, the special and one b.
      const std::string text = std::string(at, 'a') + special + std::string(at % 19, 'b');
      std::string out;
      json_io::append_quoted(out, text);
      EXPECT_EQ(out, Json(text).dump()) << json_io::debug_quoted(text);
      EXPECT_EQ(written(text), out) << json_io::debug_quoted(text);
    }
  }
  // Every byte escaped: the stated room is reached and holds.
  const std::string controls(50, '\x02');
  EXPECT_EQ(written(controls).size(), json_io::quoted_max(controls.size()));
  const std::string fffd = "\xef\xbf\xbd";
  // One U+FFFD stands for each byte of a broken sequence, not one for the whole: the three bytes
  // of a surrogate give three, and a sequence cut after two bytes gives two.
  const std::vector<std::pair<std::string, std::string>> invalid = {
      {"a\xff"
       "b",
       "a" + fffd + "b"},
      {"\xc0\xaf", fffd + fffd},                        // overlong
      {"\xed\xa0\x80", fffd + fffd + fffd},             // a surrogate
      {"\xf4\x90\x80\x80", fffd + fffd + fffd + fffd},  // past U+10FFFF
      {plain + "\xe2\x82", plain + fffd + fffd},        // cut short at the end
  };
  for (const auto& [text, want] : invalid) {
    std::string out;
    json_io::append_quoted(out, text);
    EXPECT_EQ(out, "\"" + want + "\"") << json_io::debug_quoted(text);
    EXPECT_TRUE(Json::accept(out));
    EXPECT_EQ(written(text), out) << json_io::debug_quoted(text);
  }
  // The invalid byte is placed at every offset too, so that a block holding it is not copied as
  // plain text and the bytes around it survive unchanged.
  for (std::size_t at = 0; at < 40; ++at) {
    const std::string text = std::string(at, 'a') + "\xff" + std::string(at % 19, 'b');
    EXPECT_EQ(written(text), "\"" + std::string(at, 'a') + fffd + std::string(at % 19, 'b') + "\"");
  }
}

}  // namespace
}  // namespace nebrix
