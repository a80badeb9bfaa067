// The shared bounds on outside input: the JSON depth limit and the regular-file open.
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "hostile_text.hpp"
#include "platform/input/json_depth.hpp"
#include "platform/input/regular_file.hpp"
#include "process_fixture.hpp"

namespace nebrix::input {
namespace {

namespace fs = std::filesystem;
using testing::repeat;

TEST(JsonDepth, TextPastTheLimitIsFoundBeforeParsing_Issue14) {
  struct Case {
    std::string text;
    std::optional<std::size_t> at;
  };
  const std::string deep_array = repeat("[", 20000) + repeat("]", 20000);
  const std::string deep_object = repeat("{\"a\":", 20000) + "1" + repeat("}", 20000);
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
  auto refused = parse_json(deep_object);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "nested more than 128 levels deep (at byte 640)");
  auto broken = parse_ordered_json("{\"a\":");
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error(),
            "parse error at line 1, column 6: syntax error while parsing value - unexpected end "
            "of input; expected '[', '{', or a literal");
  auto within = parse_ordered_json(repeat("[", 128) + repeat("]", 128));
  ASSERT_TRUE(within) << within.error();
  EXPECT_FALSE(exceeds_depth(*within));
  nlohmann::json built = 1;
  for (int i = 0; i < 129; ++i) {
    built = nlohmann::json::array({std::move(built)});
  }
  EXPECT_TRUE(exceeds_depth(built));
  EXPECT_FALSE(exceeds_depth(built, 129));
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
  EXPECT_EQ(read_regular(write("big", std::string(3 << 20, 'x')), 2 << 20).error().text,
            "File is larger than 2 MiB");
  EXPECT_EQ(read_regular_head(file, 4).value(), "0123");
  EXPECT_EQ(read_regular_head(fifo, 4).error().text, "Not a regular file");
}

}  // namespace
}  // namespace nebrix::input
