#pragma once
// The command table: every IPC command by exact name, its kind and its body.
//
// A body receives the call (arguments, raw body, headers, managed state, the page's channel sink)
// and answers a JSON value (or its text), raw bytes, or the user sentence that rejects the page's
// promise.
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "json_io.hpp"
#include "platform/input/json_depth.hpp"
#include "platform/runtime/channel.hpp"

namespace nebrix {

struct AppState;

// Request headers by lower-case name.
using Headers = std::map<std::string, std::string>;

// A raw-bytes answer (application/octet-stream).
struct Bytes {
  std::vector<std::uint8_t> data;
};

// A JSON answer written straight as text, for answers too large to build as values first. Its
// writer guarantees valid JSON.
struct JsonText {
  std::string text;
};

using Reply = std::variant<Json, Bytes, JsonText>;
using CommandResult = std::expected<Reply, std::string>;

struct Call {
  std::string_view name;
  const Json& args;         // the arguments object; empty when the call carried raw bytes
  const std::string* body;  // the raw body of a bytes call, else null
  const Headers& headers;
  AppState& state;
  std::shared_ptr<runtime::ChannelSink> sink;     // where this page's channel messages go
  const input::RepeatedKeys* repeated = nullptr;  // keys the body gave twice, by argument
};

enum class CommandKind { sync, async };

using Handler = std::function<CommandResult(const Call&)>;

struct Command {
  CommandKind kind;
  Handler handler;
};

class CommandTable {
 public:
  // Adds one command. Names are unique; adding one twice is a programming error.
  void add(std::string name, CommandKind kind, Handler handler);
  // The command with exactly this name, or null.
  const Command* find(std::string_view name) const;
  std::vector<std::string> names() const;

 private:
  std::map<std::string, Command, std::less<>> commands_;
};

// Success answers.
template <class T>
CommandResult reply(const T& value) {
  return Reply{json_io::encode(value)};
}
inline CommandResult reply_null() { return Reply{Json(nullptr)}; }

}  // namespace nebrix

// Unwraps an expected value into `var`, or returns its error from the enclosing function.
#define NEBRIX_TRY(var, expr)                                 \
  auto var##_result_ = (expr);                                \
  if (!var##_result_) {                                       \
    return std::unexpected(std::move(var##_result_).error()); \
  }                                                           \
  auto var = std::move(*var##_result_)
