/*
 * Starts and stops background section watches on request, keyed by session id. A start reads its
 * arguments, wraps the caller's sink in a gate, retires any session with the same id, and runs
 * run_section_watch on a new thread whose task goes into the shared map. Changes to that map here
 * are made under the state's mutex, and a `done` flag shared with the thread marks when it has
 * ended.
 */
#include "brookvault/k8s_section_watch_commands.hpp"

#include "app_state.hpp"
#include "args.hpp"
#include "brookvault/k8s_access_paths.hpp"
#include "brookvault/k8s_section_watch_service.hpp"
#include "command_table.hpp"
#include "platform/runtime/thread_guard.hpp"

namespace nebrix::k8s_section_watch_commands {

namespace {

using k8s_viewer_commands::GateSink;
using k8s_viewer_commands::SessionTask;

CommandResult section_watch_start(const Call& call) {
  NEBRIX_TRY(options,
             args::required<k8s_section_watch_service::SectionWatchOptions>(call, "options"));
  NEBRIX_TRY(channel, args::channel(call, "onEvent"));
  // An empty namespace means all namespaces, so there is no name to check.
  if (!options.namespace_.empty()) {
    if (auto problem = k8s_access_paths::namespace_problem(options.namespace_)) {
      return std::unexpected(*problem);
    }
  }
  auto& state = call.state.section_watch;
  auto registry = call.state.k8s_clients.registry;
  auto task = std::make_shared<SessionTask>();
  task->gate = std::make_shared<GateSink>(call.sink);
  runtime::Channel gated(channel.id(), task->gate);
  // Replacing and registering under one hold: starting a thread does not wait on anything.
  std::lock_guard lock(state.mu);
  // Goes over the retired sessions on each start, so finished ones do not pile up while the
  // program runs.
  k8s_viewer_commands::reap_sessions(state);
  if (auto it = state.items.find(options.session_id); it != state.items.end()) {
    k8s_viewer_commands::retire_session(state, std::move(it->second));
    state.items.erase(it);
  }
  auto started = runtime::start_thread(
      "k8s-sections", runtime::failed_sentence,
      [options, gated, registry, done = task->done](std::stop_token st) {
        k8s_section_watch_service::run_section_watch(options, gated, *registry,
                                                     k8s_section_watch_service::default_env(), st);
        done->store(true);
      },
      [done = task->done](const char*) noexcept { done->store(true); });
  // By now a previous session with this id has been retired and erased, so after a failed start
  // the id has no session.
  if (!started) {
    return std::unexpected(std::string(started.error()));
  }
  task->thread = std::move(*started);
  state.items[options.session_id] = std::move(task);
  return reply_null();
}

CommandResult section_watch_stop(const Call& call) {
  NEBRIX_TRY(id, args::required<std::string>(call, "sessionId"));
  k8s_viewer_commands::stop_session(call.state.section_watch, id);
  return reply_null();
}

}  // namespace

void register_commands(CommandTable& table) {
  table.add("k8s_section_watch_start", CommandKind::async, section_watch_start);
  table.add("k8s_section_watch_stop", CommandKind::async, section_watch_stop);
}

}  // namespace nebrix::k8s_section_watch_commands
