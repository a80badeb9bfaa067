// Whether a text is JSON and what its strings decode to, against Python's json module.
#include "brookvault/json_text.hpp"

#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../peers/python_oracle.hpp"

namespace nebrix {
namespace {

using test_peers::hex;

// Owns a fresh folder for the files handed to Python and removes it with its contents at the end.
// It cannot be copied, since the first copy destroyed would delete the folder under the other.
struct TempDir {
  std::filesystem::path path;
  TempDir() {
    std::string t = (std::filesystem::temp_directory_path() / "json-text-XXXXXX").string();
    // mkdtemp replaces the XXXXXX inside t itself, so t holds the real name only after the call.
    // On failure the path stays empty.
    path = ::mkdtemp(t.data()) != nullptr ? std::filesystem::path(t) : std::filesystem::path();
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  ~TempDir() {
    // The error code overload reports a failed removal here instead of throwing out of a
    // destructor.
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
};

// JSON has no NaN or Infinity, which Python takes unless told otherwise; a lone surrogate comes
// back as U+FFFD, as UTF-8 must hold it.
constexpr const char* oracle = R"(import json, sys
def refuse(c):
    raise ValueError(c)
def utf8(s):
    return s.encode('utf-16', 'surrogatepass').decode('utf-16', 'replace')
out = []
for h in json.load(open(sys.argv[1])):
    try:
        v = json.loads(bytes.fromhex(h).decode('utf-8'), parse_constant=refuse)
        out.append(utf8(v) if isinstance(v, str) else True)
    except (ValueError, RecursionError):
        out.append(False)
print(json.dumps(out))
)";

// Hands all texts to one Python run and compares the answers by position. An answer is false for a
// refused text, the decoded value for a string, and true for other JSON.
TEST(JsonText, AgreesWithPythonOnWhatIsJson_Issue47) {
  const std::vector<std::string> texts = {
      R"({"a":1})",
      R"(  {"a":[1,2,{"b":null}],"c":true} )",
      "\t\r\n[]\n",
      "\f{}",
      "{}\v",
      R"({"a":1} x)",
      R"({"a":1}{"b":2})",
      "",
      "   ",
      "42",
      "-0",
      "01",
      "1.",
      ".5",
      "1e400",
      "-1E-400",
      "123456789012345678901234567890",
      "1e+",
      "NaN",
      "Infinity",
      "nul",
      "truex",
      R"({"a":1,})",
      "[1,]",
      R"({"a" 1})",
      R"({1:2})",
      R"("\x41")",
      R"("\u12")",
      R"("\u12G4")",
      R"("\ud800")",
      R"("\udc00x")",
      R"("\ud800\u0041")",
      R"("\ud83d\ude00")",
      R"("a\"b\\c\/d\b\f\n\r\t")",
      "\"tab\there\"",
      "\"\xc3\xa9\"",
      "\"\xc3\"",
      "\"\xed\xa0\x80\"",
      "\"\xe2\x82\"",
      "\xef\xbb\xbf{}",
      R"("\u0000")",
      R"({"\ud800":1})",
      "[[1]",
      "[1]]",
      R"({"a":{"b":[}]})",
  };
  TempDir dir;
  nlohmann::ordered_json input = nlohmann::ordered_json::array();
  for (const auto& t : texts) {
    // Sent as hex because some texts are not valid UTF-8 and could not travel inside a JSON string
    // as they are.
    input.push_back(hex(t));
  }
  auto want = test_peers::python_json(dir.path, oracle, input.dump());
  // The sizes must match before the loop, which pairs answer i with text i.
  ASSERT_TRUE(want && want->size() == texts.size()) << "python3 is needed as the oracle";
  for (std::size_t i = 0; i < texts.size(); ++i) {
    SCOPED_TRACE(texts[i]);
    const auto& w = (*want)[i];
    // Only a boolean false means refused. A string answer, even an empty one, and true both mean
    // the text is JSON.
    EXPECT_EQ(json_text::is_one_value(texts[i]), !(w.is_boolean() && !w.get<bool>()));
    if (w.is_string()) {
      // The decoded text of every string Python reads.
      std::string got;
      // unescape takes the text between the quotes. Cutting one character off each end is enough
      // because no string in the list has blanks around it.
      ASSERT_TRUE(json_text::unescape(texts[i].substr(1, texts[i].size() - 2), got));
      EXPECT_EQ(got, w.get<std::string>());
    }
  }
}

TEST(JsonText, NestingIsBoundedWithoutRecursion) {
  // Tries the last depth accepted, the first one refused, and one so deep that a reader calling
  // itself per level could run out of stack.
  for (std::size_t depth : {json_text::max_depth, json_text::max_depth + 1, std::size_t{200000}}) {
    SCOPED_TRACE(depth);
    const std::string arrays = std::string(depth, '[') + std::string(depth, ']');
    std::string objects;
    for (std::size_t i = 0; i < depth; ++i) {
      objects += "{\"a\":";
    }
    // The innermost value is a number, so only the braces count: depth 2 gives {"a":{"a":1}}.
    objects += "1" + std::string(depth, '}');
    EXPECT_EQ(json_text::is_one_value(arrays), depth <= json_text::max_depth);
    EXPECT_EQ(json_text::is_one_value(objects), depth <= json_text::max_depth);
  }
}

TEST(JsonText, UEscapesDecodeInPlaceAndOtherEscapesStay) {
  struct Case {
    std::string text;
    std::optional<std::string> want;  // none: nothing to decode
  };
  const std::vector<Case> cases = {
      {R"({"msg":"a \u003c b"})", R"({"msg":"a < b"})"},
      {R"({"\u0069d":"\u0041BC"})", R"({"id":"ABC"})"},
      {R"({"a":"\\u0041"})", std::nullopt},  // an escaped backslash, then the letters
      {R"({"a":"\\\u0041\n"})", "{\"a\":\"\\\\A\\n\"}"},
      {R"({"a":"\ud83d\ude00 \ud800 \udc00"})",
       "{\"a\":\"\xf0\x9f\x98\x80 \xef\xbf\xbd \xef\xbf\xbd\"}"},
      {R"({"a":"\u12"})", std::nullopt},
      {R"({"a":"no escapes"})", std::nullopt},
      {"{\"a\":\"end\\", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    std::string got;
    ASSERT_EQ(json_text::decode_u_escapes(c.text, got), c.want.has_value());
    if (c.want) {
      EXPECT_EQ(got, *c.want);
    }
  }
}

}  // namespace
}  // namespace nebrix
