/*
 * Checks that the dispatcher declines a command name it does not know, and pins the exact wording
 * of not_found and the two outcomes of serialize.
 */
#include "dispatcher.hpp"

#include <chrono>
#include <future>
#include <latch>

#include <gtest/gtest.h>

#include "app_state.hpp"

namespace nebrix {
namespace {

TEST(Dispatcher, UnknownNamesAreNotHandledAndWordedExactly) {
  AppState state;
  runtime::Pool pool(2);
  Dispatcher d(state, pool);
  IpcRequest request;
  request.name = "no_such_command";
  EXPECT_FALSE(d.dispatch(std::move(request), [](CommandResult) {}));
  EXPECT_EQ(not_found("KV_GET "), "Command KV_GET  not found");
}

TEST(Dispatcher, SerializeReportsTheWritersReasonForInvalidText) {
  auto bad = serialize(Json(std::string("\xff\xfe")));
  ASSERT_FALSE(bad.has_value());
  EXPECT_NE(bad.error().find("invalid UTF-8"), std::string::npos) << bad.error();
  // Keys come out in the order they were read, b before a, not sorted.
  EXPECT_EQ(*serialize(Json::parse(R"({"b":1,"a":2})")), R"({"b":1,"a":2})");
}

}  // namespace
}  // namespace nebrix
