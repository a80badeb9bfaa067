// Large argument bodies through the built binary's bridge: objects of a million keys and arrays of
// millions of small objects answer in time linear in their size, a key given twice is still
// refused, a long string costs a small multiple of itself, and an overlong regular expression is
// refused before it is compiled.
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "bridge_session.hpp"
#include "hostile_text.hpp"

namespace nebrix::testing {
namespace {

using nlohmann::json;

// kv_get reads `options` and ignores every other argument, so what is measured is the road.
const std::string options = R"("options":{"namespace":"t","key":"k")";

// `n` keys "k0".."k<n-1>", each with a 0, comma-separated.
std::string keys(std::size_t n) {
  std::string out;
  out.reserve(n * 12);
  for (std::size_t i = 0; i < n; ++i) {
    if (i) {
      out += ',';
    }
    out += "\"k" + std::to_string(i) + "\":0";
  }
  return out;
}

// Read in time quadratic in its keys, a million would take hours (160,000 took 52 s); read in
// linear time each case takes seconds even under the sanitizers on a busy machine. The deadline
// sits far from both.
constexpr long deadline_seconds = 600;

TEST(ArgumentBodies, WideObjectsAndLongArraysAnswerInTime_Issue42) {
  BridgeSession b(small_quarantine());
  ASSERT_TRUE(b.started()) << b.stderr_text();
  const std::string million = keys(1'000'000);
  const std::string twice = "invalid args `options` for command `kv_get`: duplicate field ";
  struct Case {
    const char* name;
    std::string body;
    std::string want;  // the rejection, or empty for kv_get's null
  };
  for (const auto& c : {
           Case{"a million arguments", "{" + options + "}," + million + "}", ""},
           Case{"a million keys in a record", "{" + options + "," + million + "}}", ""},
           Case{"four million small objects",
                "{" + options + "},\"pad\":[" + repeat("{\"a\":1},", 3'999'999) + "{\"a\":1}]}",
                ""},
           Case{"an argument given twice after a million",
                "{" + options + "}," + million + "," + options + "}}", twice + "`options`"},
           Case{"a record's key given twice after a million",
                "{" + options + "," + million + ",\"key\":\"k\"}}", twice + "`key`"},
       }) {
    SCOPED_TRACE(c.name);
    const auto t0 = std::chrono::steady_clock::now();
    auto a = b.call("kv_get", c.body, deadline_seconds);
    const auto seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    ::testing::Test::RecordProperty(c.name, std::to_string(seconds) + " s");
    ASSERT_FALSE(a.timed_out) << "no answer in " << deadline_seconds << " s";
    if (c.want.empty()) {
      EXPECT_EQ(a.status, 200) << b.text_of(a);
      EXPECT_EQ(a.body, "null");
    } else {
      EXPECT_EQ(a.status, 400) << b.text_of(a);
      EXPECT_EQ(json::parse(a.body, nullptr, false), c.want) << b.text_of(a);
    }
  }
  EXPECT_EQ(b.stderr_text().find("AddressSanitizer"), std::string::npos) << b.stderr_text();
}

TEST(ArgumentBodies, ALongStringCostsASmallMultipleOfItsBody_Issue42) {
  BridgeSession b(small_quarantine());
  ASSERT_TRUE(b.started()) << b.stderr_text();
  constexpr std::size_t size = 100'000'000;
  const std::string body = "{" + options + "},\"pad\":\"" + std::string(size, 'x') + "\"}";
  // The peak from here on: the call's alone.
  {
    std::ofstream("/proc/" + std::to_string(b.pid()) + "/clear_refs") << "5";
  }
  const long before = status_kib(b.pid(), "VmRSS");
  auto a = b.call("kv_get", body, deadline_seconds);
  const long peak = status_kib(b.pid(), "VmHWM");
  ASSERT_EQ(a.status, 200) << b.text_of(a);
  const double multiple = static_cast<double>(peak - before) * 1024 / static_cast<double>(size);
  ::testing::Test::RecordProperty("string_peak_multiple", std::to_string(multiple));
  // The body, and the string growing in the parser before it moves into the value: about three
  // times. Each copy on the way (the connection's buffer, the parsed value) adds one more.
  EXPECT_LT(multiple, 4.0) << "peak " << peak << " KiB, before " << before << " KiB";
}

TEST(ArgumentBodies, AnOverlongRegularExpressionIsRefusedBeforeItIsCompiled_Issue42) {
  BridgeSession b;
  ASSERT_TRUE(b.started()) << b.stderr_text();
  {
    std::ofstream(b.home() + "/f.csv") << "a\n1\n2\n";
  }
  auto opened = b.call(
      "csv_open", json({{"source", {{"kind", "local"}, {"path", b.home() + "/f.csv"}}}}).dump());
  ASSERT_EQ(opened.status, 200) << b.text_of(opened);
  const std::string id = json::parse(opened.body)["id"];
  auto filter = [&](const std::string& pattern) {
    json spec = {
        {"combine", "all"},
        {"predicates", {{{"kind", "text"}, {"column", 0}, {"op", "regex"}, {"value", pattern}}}}};
    return b.call("csv_filter_start",
                  json({{"id", id}, {"spec", spec}, {"onEvent", "__CHANNEL__:1"}}).dump());
  };
  const std::string refused =
      "\"Invalid regular expression: pattern is longer than the 64 KiB allowed\"";
  // RE2 would take seconds and gigabytes over the longest before refusing it in its own words.
  for (std::size_t size : {std::size_t{64} * 1024 + 1, std::size_t{8} << 20}) {
    SCOPED_TRACE(size);
    auto a = filter("^1$|" + std::string(size - 4, 'q'));
    EXPECT_EQ(a.status, 400) << b.text_of(a);
    EXPECT_EQ(a.body, refused);
  }
  auto at_limit = filter("^1$|" + std::string(64 * 1024 - 4, 'q'));
  EXPECT_EQ(at_limit.status, 200) << b.text_of(at_limit);
}

}  // namespace
}  // namespace nebrix::testing
