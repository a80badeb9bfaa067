// What an error description quotes of a failed answer's body: the cases the page checks too.
#include <fstream>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/aws/error.hpp"
#include "platform/aws/protocol.hpp"

namespace nebrix::aws {
namespace {

TEST(ErrorBody, SummariesMatchTheCasesThePageChecks) {
  std::ifstream in(std::string(NEBRIX_AWS_FIXTURES) + "/error_bodies.json");
  ASSERT_TRUE(in) << "missing error_bodies.json";
  const auto doc = nlohmann::json::parse(in);
  ASSERT_FALSE(doc.at("cases").empty());
  for (const auto& c : doc.at("cases")) {
    SCOPED_TRACE(c.at("name").get<std::string>());
    EXPECT_EQ(body_summary(c.at("body").get<std::string>()), c.at("summary").get<std::string>());
  }
}

TEST(ErrorBody, AnHtmlFailureReadsAsStatusAndTitle_Issue15) {
  const std::string page =
      "<!doctype html>\n<html lang=en>\n<title>Gateway &amp; proxy error</title>\n<h1>x</h1>";
  auto e = parse_error("GetEC2InstanceRecommendations", {500, {}, page}, ErrorFormat::json);
  EXPECT_EQ(sdk_err(e),
            "GetEC2InstanceRecommendations: HTTP status 500 Internal Server Error: Gateway & "
            "proxy error");
  // A title that only repeats the status adds nothing.
  auto plain = parse_error("GetProducts", {502, {}, "<html><title>502 Bad Gateway</title></html>"},
                           ErrorFormat::json);
  EXPECT_EQ(sdk_err(plain), "GetProducts: HTTP status 502 Bad Gateway");
}

}  // namespace
}  // namespace nebrix::aws
