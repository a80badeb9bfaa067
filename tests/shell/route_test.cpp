// Both doors read request paths with one parser; the page builds them with the same rule.
#include "platform/shell/detail/route.hpp"

#include <gtest/gtest.h>

namespace nebrix::shell {
namespace {

// Each row goes both ways: path_of_call must build exactly this path, and parse must turn that
// path back into the kind and names, so the two sides cannot drift apart unnoticed.
TEST(Route, PathsTheTransportBuildsReadBackAsTheCallsThePageMade) {
  struct Case {
    std::string call;
    std::string path;
    route::Kind kind;
    std::string name;
    std::string plugin_call;
  };
  const Case cases[] = {
      {"secure_store_status", "/ipc/secure_store_status", route::Kind::command,
       "secure_store_status", ""},
      {"odd name/é", "/ipc/odd%20name%2F%C3%A9", route::Kind::command, "odd name/é", ""},
      {"plugin:dialog|save", "/plugin/dialog/save", route::Kind::plugin, "dialog", "save"},
      {"plugin:fs|read_text_file", "/plugin/fs/read_text_file", route::Kind::plugin, "fs",
       "read_text_file"},
      // Not a plug-in call (no call part): an application command of that name.
      {"plugin:x|", "/ipc/plugin%3Ax%7C", route::Kind::command, "plugin:x|", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.call);
    // The slash inside "odd name/é" must become %2F, or the name would split into two path
    // segments; é becomes its two UTF-8 bytes, %C3%A9.
    EXPECT_EQ(route::path_of_call(c.call), c.path);
    auto to = route::parse(c.path);
    ASSERT_TRUE(to) << to.error();
    EXPECT_EQ(to->kind, c.kind);
    EXPECT_EQ(to->name, c.name);
    EXPECT_EQ(to->call, c.plugin_call);
  }
}

TEST(Route, OtherPathsAreNotCallsAndAPluginWithoutItsCallIsRefused) {
  // The whole path has to match: "/channels/x" in the list below is not the channels route.
  EXPECT_EQ(route::parse("/channels")->kind, route::Kind::channels);
  for (const char* path : {"/", "/secure_store_status", "/ipc", "/index.html", "/channels/x"}) {
    SCOPED_TRACE(path);
    auto to = route::parse(path);
    // An unknown path parses successfully as Kind::other, while the plug-in path below, which
    // lacks its call part, is an error.
    ASSERT_TRUE(to);
    EXPECT_EQ(to->kind, route::Kind::other);
  }
  auto bad = route::parse("/plugin/dialog");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "a plug-in call is /plugin/<name>/<call>");
}

TEST(Route, BodiesAndTheirTypes) {
  // An empty body counts as a call without arguments, not as broken JSON.
  EXPECT_EQ(route::parse_args("")->dump(), "{}");
  EXPECT_EQ(route::parse_args(R"({"a":1})")->dump(), R"({"a":1})");
  EXPECT_EQ(route::parse_args("{").error(), "the request body is not valid JSON");
  EXPECT_EQ(route::parse_args("[1]").error(),
            "the request body must be a JSON object of arguments");
  EXPECT_TRUE(route::is_raw_body("application/octet-stream"));
  // Letter case, the blank before the semicolon and parameters do not matter, but the type must
  // match whole, as the "octet-streamish" line shows.
  EXPECT_TRUE(route::is_raw_body("Application/Octet-Stream ; x=1"));
  EXPECT_FALSE(route::is_raw_body("application/octet-streamish"));
  EXPECT_FALSE(route::is_raw_body("application/json"));
}

// Which argument holds a key given twice, and which key: the first repetition found in it.
TEST(Route, KeysGivenTwiceAreNotedByArgument) {
  struct Case {
    const char* body;
    input::RepeatedKeys want;
  };
  const Case cases[] = {
      {R"({"a":{"x":1},"b":{"x":2},"c":[{"x":1},{"x":1}]})", {}},
      {R"({"a":1,"a":2})", {{"a", "a"}}},
      {R"({"a":{"x":1,"y":2,"x":3}})", {{"a", "x"}}},
      {R"({"a":[{"x":1},{"y":{"z":1,"z":2}}],"b":{"q":1,"q":1,"r":1,"r":1}})",
       {{"a", "z"}, {"b", "q"}}},
      {R"({"a":{"k":1,"\u006b":2}})", {{"a", "k"}}},
      {R"({"a":"{\"x\":1,\"x\":2}"})", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    input::RepeatedKeys got;
    auto args = route::parse_args(c.body, &got);
    ASSERT_TRUE(args) << args.error();
    EXPECT_EQ(got, c.want);
  }
  // The body repeats "a" before it breaks off, yet a failed parse must leave the caller's list as
  // it was.
  input::RepeatedKeys untouched{{"kept", "kept"}};
  EXPECT_FALSE(route::parse_args(R"({"a":1,"a":)", &untouched));
  EXPECT_EQ(untouched, (input::RepeatedKeys{{"kept", "kept"}}));
}

}  // namespace
}  // namespace nebrix::shell
