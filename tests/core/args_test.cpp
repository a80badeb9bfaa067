/*
 * Checks how a command's arguments are taken out of a Call: a required struct, an optional value
 * and a channel reference. Each test fills a Fixture with JSON arguments, and in one case a raw
 * body, then hands the resulting Call to an args helper with the key to read. A failure comes back
 * as text that names the key and the command.
 */
#include "args.hpp"

#include <gtest/gtest.h>

#include "app_state.hpp"

namespace nebrix {
namespace {

// The word namespace is reserved in C++, so the member is ns and the JSON key is given beside it.
// Field order matters too: an array is read by position, so [1] puts a number where the text for
// namespace belongs.
struct KvGetLike {
  std::string ns;
  std::string key;
  static constexpr std::string_view json_name = "KvGetOptions";
  static constexpr auto json_fields = std::tuple{json_io::field("namespace", &KvGetLike::ns),
                                                 json_io::field("key", &KvGetLike::key)};
};

struct Fixture {
  AppState state;
  Headers headers;
  Json args;
  std::optional<std::string> body;
  Call call(std::string_view name) {
    // The body goes in as a pointer into this fixture, or null when there is none, so the fixture
    // has to outlive the call.
    return Call{name, args, body ? &*body : nullptr, headers, state, nullptr};
  }
};

TEST(Args, ArgumentFailuresNameTheKeyAndCommand) {
  struct Case {
    const char* args;
    bool bytes;
    std::string want;
  };
  const Case cases[] = {
      {"{}", false,
       "invalid args `options` for command `kv_get`: command kv_get missing required key options"},
      {R"({"options":{"key":"k"}})", false,
       "invalid args `options` for command `kv_get`: missing field `namespace`"},
      {R"({"options":[1]})", false,
       "invalid args `options` for command `kv_get`: invalid type: integer `1`, expected a string"},
      {"{}", true,
       "invalid args `options` for command `kv_get`: command kv_get expected a value for key "
       "options but the IPC call used a bytes payload"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    Fixture f;
    f.args = Json::parse(c.args);
    // With a raw body the message speaks of the bytes payload and not of the missing key, although
    // args is empty as well.
    if (c.bytes) {
      f.body = "raw";
    }
    auto got = args::required<KvGetLike>(f.call("kv_get"), "options");
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error(), c.want);
  }
}

TEST(Args, OptionalArgumentsReadAbsentAndNullAsNotGiven) {
  Fixture f;
  f.args = Json::parse(R"({"cacheFile":"/x","region":null})");
  // The outer result tells whether the argument could be read, the inner one whether it was given.
  auto region = args::optional<std::string>(f.call("sso_list_accounts"), "region");
  ASSERT_TRUE(region.has_value());
  EXPECT_FALSE(region->has_value());
  auto dir = args::optional<std::string>(f.call("sso_list_accounts"), "dir");
  ASSERT_TRUE(dir.has_value());
  EXPECT_FALSE(dir->has_value());
}

TEST(Args, ChannelReferencesAreParsedAndAnythingElseRefused) {
  Fixture f;
  f.args = Json::parse(R"({"onEvent":"__CHANNEL__:42","bad":"__CHANNEL__:4x","num":7})");
  auto ok = args::channel(f.call("csv_filter_start"), "onEvent");
  ASSERT_TRUE(ok.has_value());
  EXPECT_EQ(ok->id(), 42u);
  // The id must be digits to the end, so 4x is not read as 4, and a bare number is no reference.
  for (const char* key : {"bad", "num"}) {
    SCOPED_TRACE(key);
    auto bad = args::channel(f.call("csv_filter_start"), key);
    ASSERT_FALSE(bad.has_value());
    EXPECT_TRUE(bad.error().starts_with("invalid args `" + std::string(key) +
                                        "` for command `csv_filter_start`: invalid channel"));
  }
}

}  // namespace
}  // namespace nebrix
