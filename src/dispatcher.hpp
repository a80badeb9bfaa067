#pragma once
// The command dispatcher: matches a call's name against the table and runs the body, inline for
// the sync commands and on the worker pool for the rest.
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "command_table.hpp"
#include "platform/runtime/pool.hpp"
#include "platform/runtime/thread_guard.hpp"

namespace nebrix {

struct IpcRequest {
  std::string name;
  Json args = Json::object();       // named arguments
  input::RepeatedKeys repeated{};   // keys given twice in them (route::parse_args)
  std::optional<std::string> body;  // set instead when the call carried raw bytes
  Headers headers;
  std::shared_ptr<runtime::ChannelSink> sink;
};

// Answers a call once, from whichever thread finished it.
using Responder = std::function<void(CommandResult)>;

class Dispatcher {
 public:
  Dispatcher(AppState& state, runtime::Pool& pool);
  // Also registers `extra` commands (test hosts add their probes this way).
  Dispatcher(AppState& state, runtime::Pool& pool, const std::function<void(CommandTable&)>& extra);

  // False when no command has this exact name (the transport answers not_found). Async bodies
  // are started on the pool and this returns at once.
  bool dispatch(IpcRequest request, Responder respond) const;

  const CommandTable& table() const { return table_; }

 private:
  AppState& state_;
  runtime::Pool& pool_;
  CommandTable table_;
};

// "Command <name> not found".
std::string not_found(std::string_view name);

// The answer of a call whose body ran out of memory.
inline constexpr std::string_view no_memory_text = runtime::no_memory_sentence;

// Every command module's registration, listed in one place.
void register_all(CommandTable& table);

// The answer's JSON text; a value the writer refuses (invalid UTF-8) gives the writer's reason.
std::expected<std::string, std::string> serialize(const Json& value);

}  // namespace nebrix
