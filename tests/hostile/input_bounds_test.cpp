// The shared bounds on outside input: the JSON depth limit and the regular-file open.
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sys/stat.h>

#include "hostile_text.hpp"
#include "platform/input/json_depth.hpp"
#include "platform/input/regular_file.hpp"
#include "process_fixture.hpp"

namespace nebrix::input {
namespace {

namespace fs = std::filesystem;
using testing::repeat;

// Checks the input bounds by calling their functions directly, without a bridge process. The JSON
// tests first find where nesting passes the limit, then hold the ordered reader against nlohmann's
// own parser, for accepted values as well as error texts, and look at which repeated keys it
// notes. The file tests run in a temporary directory made for each test and put every kind of path
// through the same capped read.
TEST(JsonDepth, TextPastTheLimitIsFoundBeforeParsing_Issue14) {
  struct Case {
    std::string text;
    // Offset of the bracket that opens the first level past the limit, or nothing when the text
    // stays within it.
    std::optional<std::size_t> at;
  };
  const std::string deep_array = repeat("[", 20000) + repeat("]", 20000);
  const std::string deep_object = repeat("{\"a\":", 20000) + "1" + repeat("}", 20000);
  // With 128 levels allowed, the 129th bracket sits at byte 128, or at 128 * 5 = 640 when each
  // level is {"a":. In the last case two closers too many come before new openers: an unsigned
  // depth that went below zero would wrap to a huge number and report a breach.
  for (const auto& c : {
           Case{repeat("[", 128) + repeat("]", 128), std::nullopt},
           Case{repeat("[", 129) + repeat("]", 129), 128}, Case{deep_array, 128},
           Case{deep_object, 128 * 5},
           Case{"[\"" + repeat("[", 500) + "\"]", std::nullopt},      // inside a string
           Case{"[\"\\\"" + repeat("{", 500) + "\"]", std::nullopt},  // after an escaped quote
           Case{repeat("[]", 100000), std::nullopt},                  // wide, not deep
           Case{repeat("[", 128) + repeat("]", 130) + "[[", std::nullopt},  // stray closers
       }) {
    SCOPED_TRACE(c.text.substr(0, 40));
    EXPECT_EQ(depth_exceeded_at(c.text), c.at);
  }
  // The text is well-formed JSON, so depth is the only reason it can be refused.
  auto refused = parse_json(deep_object);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "nested more than 128 levels deep (at byte 640)");
  // The input is five bytes long, so the missing value is reported at column 6.
  auto broken = parse_ordered_json("{\"a\":");
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error(),
            "parse error at line 1, column 6: syntax error while parsing value - unexpected end "
            "of input; expected '[', '{', or a literal");
  auto within = parse_ordered_json(repeat("[", 128) + repeat("]", 128));
  ASSERT_TRUE(within) << within.error();
  EXPECT_FALSE(exceeds_depth(*within));
  // The number itself is no level, so the loop builds 129 nested arrays: one too many for the
  // default limit, and just allowed when the limit is given as 129.
  nlohmann::json built = 1;
  for (int i = 0; i < 129; ++i) {
    built = nlohmann::json::array({std::move(built)});
  }
  EXPECT_TRUE(exceeds_depth(built));
  EXPECT_FALSE(exceeds_depth(built, 129));
}

// Many keys in one object: a member's key, then `n` distinct ones, then `tail`.
std::string wide_object(const std::string& head, std::size_t n, const std::string& tail) {
  std::string out = "{" + head;
  for (std::size_t i = 0; i < n; ++i) {
    // A comma goes before every key except the first one of an object without a head. The tail is
    // added as it stands and has to bring its own comma: n = 2 with the tail ,"k0":5 gives
    // {"k0":0,"k1":1,"k0":5}.
    out += (i || !head.empty() ? ",\"k" : "\"k") + std::to_string(i) + "\":" + std::to_string(i);
  }
  return out + tail + "}";
}

// The ordered reader gives exactly the library's own value: members in the order first given,
// a repeated key in its first place with its last value, small and wide objects alike.
TEST(OrderedParse, GivesTheLibrarysValue_Issue42) {
  const std::vector<std::string> texts = {
      "1",
      "-3",
      "18446744073709551615",
      "1.5e300",
      "\"a\\u00e9\\n\"",
      "null",
      "[]",
      "{}",
      R"({"b":1,"a":[true,false,null,{"z":{},"y":[]}],"c":"x"})",
      R"({"a":1,"b":2,"a":3})",
      R"([{"a":1},{"a":2,"b":{"c":[1,2,{"d":"e","d":"f"}]}},[[],[{}]]])",
      wide_object("", 15, ",\"k3\":\"again\""),   // still compared one by one
      wide_object("", 16, ",\"k15\":\"again\""),  // the first key past that
      wide_object("", 40, ",\"k0\":\"again\",\"k39\":[1],\"k0\":{}"),
      wide_object("\"n\":" + wide_object("", 20, ",\"k7\":7"), 20, ",\"n\":0"),
  };
  for (const auto& text : texts) {
    SCOPED_TRACE(text.substr(0, 60));
    auto ours = parse_ordered_json(text);
    ASSERT_TRUE(ours) << ours.error();
    // Comparing the printed text checks member order and also number types: 1 and 1.0 are equal as
    // values but print differently.
    EXPECT_EQ(ours->dump(), nlohmann::ordered_json::parse(text).dump());
    // Noting repeated keys must not change the value; what was noted is checked in the next test.
    RepeatedKeys noted;
    auto with_notes = parse_ordered_json(text, noted);
    ASSERT_TRUE(with_notes) << with_notes.error();
    EXPECT_EQ(*with_notes, *ours);
  }
  // 1e999 is correct grammar but too large for a double, so the library reports it with an
  // exception other than parse_error; the handler therefore catches their common base class.
  for (const char* broken : {"{\"a\":1,}", "[1 2]", "{\"a\" 1}", "\"\\x\"", "1e999", "[1]x"}) {
    SCOPED_TRACE(broken);
    auto ours = parse_ordered_json(broken);
    ASSERT_FALSE(ours);
    try {
      auto taken = nlohmann::ordered_json::parse(broken);
      ADD_FAILURE() << "the library took it: " << taken.dump();
    } catch (const nlohmann::ordered_json::exception& e) {
      const std::string what = e.what();
      // The library's message starts with a bracketed tag such as
      // [json.exception.parse_error.101]. The text after the first "] " is what the reader must
      // return.
      EXPECT_EQ(ours.error(), what.substr(what.find("] ") + 2));
    }
  }
}

// Repetitions are found in wide objects too, by the top-level member they sit under.
TEST(OrderedParse, KeysGivenTwiceAreNotedInWideObjects_Issue42) {
  struct Case {
    std::string text;
    RepeatedKeys want;
  };
  // Each pair is the top-level member and the key repeated under it; for a top-level repeat both
  // are the same. A member keeps its first note: k12 stays although k400 repeats later, and k29,
  // found inside an array, stays although opts itself is then given twice.
  for (const auto& c : {
           Case{wide_object("", 1000, ""), {}},
           Case{wide_object("", 1000, ",\"k999\":1"), {{"k999", "k999"}}},
           Case{wide_object("\"opts\":" + wide_object("", 500, ",\"k12\":1,\"k400\":1"), 100, ""),
                {{"opts", "k12"}}},
           Case{wide_object("\"opts\":[" + wide_object("", 30, ",\"k29\":1") + "]", 30,
                            ",\"opts\":2"),
                {{"opts", "k29"}}},
       }) {
    SCOPED_TRACE(c.text.substr(0, 60));
    RepeatedKeys got;
    ASSERT_TRUE(parse_ordered_json(c.text, got));
    EXPECT_EQ(got, c.want);
  }
}

class RegularFile : public ::testing::Test {
 protected:
  void SetUp() override { dir_ = testing::make_temp_dir(); }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path write(const std::string& name, const std::string& content) {
    fs::path p = fs::path(dir_) / name;
    std::ofstream(p, std::ios::binary) << content;
    return p;
  }
  std::string dir_;
};

TEST_F(RegularFile, OnlyRegularFilesAreReadAndNothingBlocks_Issue14) {
  const fs::path fifo = fs::path(dir_) / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);  // no writer: a plain open would wait forever
  const fs::path folder = fs::path(dir_) / "folder";
  fs::create_directory(folder);
  const fs::path file = write("small", "0123456789");
  const fs::path link = fs::path(dir_) / "link";
  fs::create_symlink(file, link);
  struct Case {
    const char* name;
    fs::path path;
    std::size_t cap;
    OpenOptions options;
    std::optional<FileFailure> kind;  // nothing: read whole
    const char* text;
  };
  // The cap is inclusive: the ten-byte file is read at 10 and refused at 9. A folder shares its
  // kind with devices and FIFOs but has its own text. A path below a plain file is a system
  // failure and not a missing file. /dev/null would read as empty, yet it is refused like the
  // endless device.
  for (const auto& c : {
           Case{"FIFO without a writer",
                fifo,
                100,
                {},
                FileFailure::not_regular,
                "Not a regular file"},
           Case{"endless device",
                "/dev/zero",
                100,
                {},
                FileFailure::not_regular,
                "Not a regular file"},
           Case{"empty device",
                "/dev/null",
                100,
                {},
                FileFailure::not_regular,
                "Not a regular file"},
           Case{"folder", folder, 100, {}, FileFailure::not_regular, "Is a directory"},
           Case{"missing",
                fs::path(dir_) / "none",
                100,
                {},
                FileFailure::missing,
                "No such file or directory"},
           Case{"under a file", file / "x", 100, {}, FileFailure::system, "Not a directory"},
           Case{"link not followed",
                link,
                100,
                {.follow_symlinks = false},
                FileFailure::symlink,
                "Is a symbolic link"},
           Case{"link followed", link, 100, {}, std::nullopt, ""},
           Case{"one byte past the cap",
                file,
                9,
                {},
                FileFailure::too_large,
                "File is larger than 9 bytes"},
           Case{"exactly the cap", file, 10, {}, std::nullopt, ""},
       }) {
    SCOPED_TRACE(c.name);
    auto got = read_regular(c.path, c.cap, c.options);
    if (!c.kind) {
      ASSERT_TRUE(got) << got.error().text;
      EXPECT_EQ(*got, "0123456789");
      continue;
    }
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().kind, *c.kind);
    EXPECT_EQ(got.error().text, c.text);
  }
  EXPECT_EQ(read_regular(file, config_file_cap).value(), "0123456789");
  // A cap of whole mebibytes is named in MiB, where the cap of 9 above is named in bytes.
  EXPECT_EQ(read_regular(write("big", std::string(3 << 20, 'x')), 2 << 20).error().text,
            "File is larger than 2 MiB");
  // Here the number is a length to take and not a cap: a longer file is cut to its first four
  // bytes instead of being refused.
  EXPECT_EQ(read_regular_head(file, 4).value(), "0123");
  EXPECT_EQ(read_regular_head(fifo, 4).error().text, "Not a regular file");
}

}  // namespace
}  // namespace nebrix::input
