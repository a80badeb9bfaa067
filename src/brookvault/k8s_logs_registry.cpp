/*
 * Keeps the app's log sessions and answers the page's k8s_logs commands. start puts a session
 * (buffer, sink and thread) in the map, and the session commands find it there by id. stop, or a
 * second start under the same id, takes it out; abort_session then cuts it off from the page and
 * retire holds its task until the thread is done. The map lock is taken before a buffer lock or
 * the poison lock, not after. Rendering, disk writes and cluster calls run with the map lock
 * released.
 */
#include "brookvault/k8s_logs_registry.hpp"

#include <algorithm>
#include <set>

#include "app_state.hpp"
#include "args.hpp"
#include "brookvault/folder_file_helper.hpp"
#include "brookvault/k8s_logs_runner.hpp"
#include "brookvault/k8s_logs_search.hpp"
#include "brookvault/k8s_logs_targets.hpp"
#include "command_table.hpp"
#include "platform/runtime/thread_guard.hpp"

namespace nebrix::k8s_logs_commands {

using k8s_logs_service::poison_text;

namespace {

// Maps whose lock a failing holder left; kept apart because the map type is shared.
struct Poisoned {
  // Taken while the map's own lock is held, both when marking and when checking. Taking a map lock
  // under this one could deadlock.
  std::mutex mu;  // guards maps, all
  // Entries are not removed, so a marked map refuses its lock until the process ends.
  std::set<const LogSessions*> maps;
  bool all = false;  // one was poisoned with no memory left to name it: every map is
};
Poisoned& poisoned() {
  static Poisoned p;
  return p;
}

// Aborted tasks whose threads may still be winding down; joined once done, outside the map lock.
struct Retiring {
  std::mutex mu;  // guards tasks
  std::vector<std::shared_ptr<SessionTask>> tasks;
};
Retiring& retiring() {
  static Retiring r;
  return r;
}

// Adds the task, if there is one, and sweeps out those that are done; a null task only sweeps. The
// thread holds a bare pointer to its SessionTask, so the task has to live here until the thread
// has set `done`. One that is still busy waits for a later call.
void retire(std::shared_ptr<SessionTask> task) {
  std::vector<std::shared_ptr<SessionTask>> finished;
  {
    auto& r = retiring();
    std::lock_guard lock(r.mu);
    if (task) {
      r.tasks.push_back(std::move(task));
    }
    // Unfinished tasks go to the front and stay in the list; the tail from `it` on is moved out.
    auto it = std::stable_partition(r.tasks.begin(), r.tasks.end(),
                                    [](const auto& t) { return !t->done.load(); });
    finished.assign(std::make_move_iterator(it), std::make_move_iterator(r.tasks.end()));
    r.tasks.erase(it, r.tasks.end());
  }
  // `finished` joins threads that have already returned.
}

}  // namespace

// Notes how many exceptions are in flight now, so that a lock taken during an unwind is not blamed
// for it: 1 here and 1 at the end is a normal exit, 2 at the end means the holder itself failed.
SessionsLock::SessionsLock(std::unique_lock<std::mutex> lock, LogSessions& sessions)
    : lock_(std::move(lock)), sessions_(&sessions), exceptions_(std::uncaught_exceptions()) {}

// Leaving by an exception marks the map; returning an error does not. The mark is set while lock_
// still holds the map, so the next waiter is sure to see it. A lock_ that was moved from owns
// nothing and marks nothing.
SessionsLock::~SessionsLock() {
  if (lock_.owns_lock() && std::uncaught_exceptions() > exceptions_) {
    // Runs while an exception (often a failed allocation) unwinds: it must not throw again.
    auto& p = poisoned();
    std::lock_guard l(p.mu);
    try {
      p.maps.insert(sessions_);
    } catch (...) {
      p.all = true;
    }
  }
}

// The check comes after the map lock is gained, because the holder being waited for may be the one
// that fails.
std::expected<SessionsLock, std::string> lock_sessions(LogSessions& sessions) {
  std::unique_lock lock(sessions.mu);
  {
    auto& p = poisoned();
    std::lock_guard l(p.mu);
    if (p.all || p.maps.contains(&sessions)) {
      return std::unexpected(std::string("log session lock poisoned: ") + poison_text);
    }
  }
  return SessionsLock(std::move(lock), sessions);
}

// Call with the map lock held, after each change in the number of sessions.
void rebalance_budget(SessionItems& items) {
  const std::uint64_t n = items.size();
  // Guards the division below.
  if (n == 0) {
    return;
  }
  // One session gets 1'000'000 lines, four get 250'000 each. From 20 sessions on the floor of
  // 50'000 applies, so the sum can pass 1'000'000.
  const std::uint64_t share = std::max<std::uint64_t>(50'000, 1'000'000 / n);
  const std::uint64_t bytes = k8s_logs_service::byte_share(n);
  for (auto& [id, s] : items) {
    // A poisoned buffer gives no lock and keeps its old limits; the other sessions are still
    // adjusted.
    if (auto buf = s->buffer->lock()) {
      (*buf)->set_limit(share);
      (*buf)->set_byte_limit(bytes);
    }
  }
}

// Neither removes the session from the map nor joins its thread. Call it before session.task is
// moved to retire, or the stop request is skipped.
void abort_session(LogSession& session) {
  // Detaching first waits for a send in progress; the task then cannot reach the page.
  session.sink->set(std::nullopt);
  if (session.task) {
    session.task->thread.request_stop();
  }
}

namespace {

using k8s_logs_service::LogBuffer;
using k8s_logs_service::SharedBuffer;

std::string not_running(const std::string& id) { return "No log session '" + id + "' is running"; }

// The session's buffer handle, taken under the map lock and released with it.
std::expected<SharedBuffer, std::string> buffer_of(LogSessions& sessions, const std::string& id) {
  auto map = lock_sessions(sessions);
  if (!map) {
    return std::unexpected(map.error());
  }
  auto it = map->items().find(id);
  if (it == map->items().end()) {
    return std::unexpected(not_running(id));
  }
  return it->second->buffer;
}

// Runs `f` on the session's locked buffer.
template <class F>
auto with_buffer(LogSessions& sessions, const std::string& id, F f)
    -> std::expected<decltype(f(std::declval<LogBuffer&>())), std::string> {
  auto handle = buffer_of(sessions, id);
  if (!handle) {
    return std::unexpected(handle.error());
  }
  auto buf = (*handle)->lock();
  if (!buf) {
    return std::unexpected(std::string("log buffer poisoned: ") + poison_text);
  }
  return f(**buf);
}

// Removes an old session of the same id, builds the new one and starts its thread, and only then
// puts it in the map. The map lock is dropped between these steps, so each step has to allow for
// other calls running in between.
CommandResult start(const Call& call) {
  NEBRIX_TRY(options, args::required<k8s_logs_service::LogStartOptions>(call, "options"));
  NEBRIX_TRY(channel, args::channel(call, "onEvent"));
  auto& sessions = call.state.log_sessions;
  std::shared_ptr<LogSession> replaced;
  std::size_t n = 0;
  {
    NEBRIX_TRY(map, lock_sessions(sessions));
    if (auto it = map.items().find(options.session_id); it != map.items().end()) {
      replaced = std::move(it->second);
      map.items().erase(it);
    }
  }
  if (replaced) {
    abort_session(*replaced);
    retire(std::move(replaced->task));
    replaced.reset();  // a large old buffer goes to the reclaim thread outside the map lock
  }
  {
    // Counted afresh, since other sessions may have come or gone while the old one was being
    // detached.
    NEBRIX_TRY(map, lock_sessions(sessions));
    n = map.items().size();
  }
  // n + 1 counts the session about to be added: with three others the default is 1'000'000 / 4 =
  // 250'000 lines.
  const std::uint64_t limit =
      options.buffer_limit.value_or(std::max<std::uint64_t>(50'000, 1'000'000 / (n + 1)));
  auto s = std::make_shared<LogSession>();
  s->since_seconds = options.since_seconds;
  s->attach_key = options.attach_key;
  // A bufferLimit of 0 is raised to 1.
  s->buffer = k8s_logs_service::make_buffer(std::max<std::uint64_t>(limit, 1),
                                            k8s_logs_service::byte_share(n + 1));
  s->sink = std::make_shared<k8s_logs_service::LogSink>(channel);
  s->task = std::make_shared<SessionTask>();
  auto registry = call.state.k8s_clients.registry;
  // Made before the thread starts, so the failure handler below need not build it when memory may
  // be short.
  auto conn = k8s_logs_service::make_conn_sink(s->sink, options.session_id);
  // The thread outlives this call, so it captures copies and nothing from `call` by reference. The
  // task goes in as a bare pointer: an owning one could make the thread drop the last reference to
  // itself and then join itself.
  auto started = runtime::start_thread(
      "k8s-logs", runtime::failed_sentence,
      [options, sink = s->sink, buffer = s->buffer, registry,
       task = s->task.get()](std::stop_token st) {
        k8s_logs_service::run_log_session(options, sink, *registry, buffer,
                                          k8s_logs_service::default_runner_env(), std::move(st));
        // Has to come last, since retire may join and free the task as soon as it sees `done`.
        task->done.store(true);
      },
      // The session ends with its sentence; the page is told if there is memory to tell it.
      [conn, task = s->task.get()](const char* sentence) noexcept {
        // The handler is noexcept, so an exception leaving it would end the process.
        try {
          k8s_client::conn_log(conn, "error", "session", sentence);
        } catch (...) {  // NOLINT(bugprone-empty-catch): the guard logged it already
        }
        // Set on failure too; otherwise retire would keep the task in its list for good.
        task->done.store(true);
      });
  // The new session never reached the map, but an old one with this id is already gone.
  if (!started) {
    return std::unexpected(std::string(started.error()));
  }
  // Stored before the session enters the map, so any call that finds the session can also stop its
  // thread.
  s->task->thread = std::move(*started);
  std::shared_ptr<LogSession> displaced;
  {
    // Not a plain NEBRIX_TRY: the thread is already running, so a failed lock must first stop it
    // and hand its task to retire.
    auto map = lock_sessions(sessions);
    if (!map) {
      abort_session(*s);
      retire(std::move(s->task));
      return std::unexpected(map.error());
    }
    // Creates an empty slot when the id is new, hence the null test.
    auto& slot = map->items()[options.session_id];
    if (slot) {
      displaced = std::move(slot);  // another start for this id ran in between
    }
    slot = std::move(s);
    // Includes the new session: going from one session to two cuts the first from 1'000'000 lines
    // to 500'000.
    rebalance_budget(map->items());
  }
  if (displaced) {
    abort_session(*displaced);
    retire(std::move(displaced->task));
  }
  return reply_null();
}

// An unknown id is no error and also answers null, so stopping twice is fine.
CommandResult stop(const Call& call) {
  NEBRIX_TRY(id, args::required<std::string>(call, "sessionId"));
  std::shared_ptr<LogSession> removed;
  {
    NEBRIX_TRY(map, lock_sessions(call.state.log_sessions));
    if (auto it = map.items().find(id); it != map.items().end()) {
      removed = std::move(it->second);
      map.items().erase(it);
      // The session is already erased, so the others take over its share.
      rebalance_budget(map.items());
    }
  }
  // Outside the map lock, before answering: detaching waits for a send in progress, the task
  // joins the retiring list, and the buffer may be let go.
  if (removed) {
    abort_session(*removed);
  }
  // Runs even when nothing was removed, to sweep tasks that have finished since. The task is moved
  // out only after abort_session has used it.
  retire(removed ? std::move(removed->task) : nullptr);
  return reply_null();
}

// An unknown id answers false instead of an error, which lets the page tell that there is nothing
// to attach to.
CommandResult attach(const Call& call) {
  NEBRIX_TRY(id, args::required<std::string>(call, "sessionId"));
  NEBRIX_TRY(channel, args::channel(call, "onEvent"));
  NEBRIX_TRY(map, lock_sessions(call.state.log_sessions));
  auto it = map.items().find(id);
  if (it == map.items().end()) {
    return reply(false);
  }
  // Done under the map lock, so that stop cannot remove and detach the session between the lookup
  // and this call.
  it->second->sink->set(channel);
  return reply(true);
}

// Only the channel is dropped. The task gets no stop request and the session stays in the map,
// ready for a later attach.
CommandResult detach(const Call& call) {
  NEBRIX_TRY(id, args::required<std::string>(call, "sessionId"));
  NEBRIX_TRY(map, lock_sessions(call.state.log_sessions));
  if (auto it = map.items().find(id); it != map.items().end()) {
    it->second->sink->set(std::nullopt);
  }
  return reply_null();
}

// The map entry decides, not the task: a session whose thread has ended still gets an answer while
// its entry is there. An unknown id answers null.
CommandResult running(const Call& call) {
  NEBRIX_TRY(id, args::required<std::string>(call, "sessionId"));
  std::string attach_key;
  std::optional<std::int64_t> since;
  bool attached = false;
  SharedBuffer buffer;
  {
    NEBRIX_TRY(map, lock_sessions(call.state.log_sessions));
    auto it = map.items().find(id);
    if (it == map.items().end()) {
      return reply_null();
    }
    // Copied out so that the map lock is free before the buffer lock is waited for. `attached` and
    // `retained` are therefore not from the same instant.
    attach_key = it->second->attach_key;
    since = it->second->since_seconds;
    attached = it->second->sink->attached();
    buffer = it->second->buffer;
  }
  auto buf = buffer->lock();
  if (!buf) {
    return std::unexpected(std::string("log buffer poisoned: ") + poison_text);
  }
  Json out = Json::object();
  out["attachKey"] = attach_key;
  out["sinceSeconds"] = since ? Json(*since) : Json(nullptr);
  out["retained"] = (*buf)->retained();
  out["attached"] = attached;
  return Reply{out};
}

CommandResult stats(const Call& call) {
  NEBRIX_TRY(id, args::required<std::string>(call, "sessionId"));
  // All three counts are read under one buffer lock and so belong together.
  NEBRIX_TRY(out, with_buffer(call.state.log_sessions, id, [](LogBuffer& b) {
               Json j = Json::object();
               j["retained"] = b.retained();
               j["dropped"] = b.dropped();
               j["total"] = b.total();
               return j;
             }));
  return Reply{out};
}

CommandResult window(const Call& call) {
  NEBRIX_TRY(q, args::required<k8s_logs_service::LogWindowQuery>(call, "query"));
  // The JSON text is built in full under the buffer lock and passed on as text, with no Json value
  // in between.
  NEBRIX_TRY(text, with_buffer(call.state.log_sessions, q.session_id, [&](LogBuffer& b) {
               return b.window_text(q.before_seq, q.after_seq, q.limit.value_or(20'000));
             }));
  return Reply{JsonText{std::move(text)}};
}

CommandResult search(const Call& call) {
  NEBRIX_TRY(q, args::required<k8s_logs_service::LogSearchQuery>(call, "query"));
  NEBRIX_TRY(result, with_buffer(call.state.log_sessions, q.session_id, [&](LogBuffer& b) {
               return k8s_logs_service::search_buffer(b, q);
             }));
  // The second check: NEBRIX_TRY covered the session lookup and the lock, this one covers the
  // search's own error.
  if (!result) {
    return std::unexpected(result.error());
  }
  // Rendered after the buffer lock is released; the counted line handles keep the found lines
  // alive even if the buffer drops them.
  return Reply{JsonText{k8s_logs_service::search_text(*result)}};
}

CommandResult export_logs(const Call& call) {
  NEBRIX_TRY(id, args::required<std::string>(call, "sessionId"));
  NEBRIX_TRY(path, args::required<std::string>(call, "filePath"));
  NEBRIX_TRY(json_lines, args::required<bool>(call, "jsonLines"));
  NEBRIX_TRY(since, args::optional<std::int64_t>(call, "sinceMillis"));
  NEBRIX_TRY(until, args::optional<std::int64_t>(call, "untilMillis"));
  // The whole export is held in memory, so a slow disk does not block the buffer. `bytes` below
  // only points into `text`, which must outlive the save.
  NEBRIX_TRY(text, with_buffer(call.state.log_sessions, id, [&](LogBuffer& b) {
               return k8s_logs_service::render_buffer(b, json_lines, since, until);
             }));
  // The file is written after the buffer lock is released.
  std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(text.data()),
                                      text.size());
  NEBRIX_TRY(written, folder_file_helper::save_file_to_disk(path, bytes));
  return reply(written);
}

// Uses the same client registry that start hands to its session threads. There is no session here,
// so connection messages have no page channel to go to.
std::expected<k8s_client::Client, std::string> client_for(const Call& call,
                                                          const k8s_client::ConnectionSpec& spec) {
  return k8s_client::acquire_client(*call.state.k8s_clients.registry, spec, log_only_sink());
}

CommandResult list_pods(const Call& call) {
  NEBRIX_TRY(connection, args::required<k8s_client::ConnectionSpec>(call, "connection"));
  NEBRIX_TRY(ns, args::required<std::string>(call, "namespace"));
  NEBRIX_TRY(selector, args::optional<std::string>(call, "labelSelector"));
  NEBRIX_TRY(client, client_for(call, connection));
  NEBRIX_TRY(pods, k8s_logs_service::list_pods(client, ns, selector));
  return reply(pods);
}

CommandResult list_workloads(const Call& call) {
  NEBRIX_TRY(connection, args::required<k8s_client::ConnectionSpec>(call, "connection"));
  NEBRIX_TRY(ns, args::required<std::string>(call, "namespace"));
  NEBRIX_TRY(client, client_for(call, connection));
  return reply(k8s_logs_service::list_workloads(client, ns));
}

// Resolves the selector to either a label selector or one pod name; `target.value` holds whichever
// it is.
CommandResult resolve_workload_pods(const Call& call) {
  NEBRIX_TRY(connection, args::required<k8s_client::ConnectionSpec>(call, "connection"));
  NEBRIX_TRY(ns, args::required<std::string>(call, "namespace"));
  NEBRIX_TRY(selector, args::required<k8s_logs_service::LogSelector>(call, "selector"));
  NEBRIX_TRY(client, client_for(call, connection));
  NEBRIX_TRY(target, k8s_logs_service::resolve_selector(client, ns, selector));
  if (target.kind == k8s_logs_service::ResolvedTarget::Kind::labels) {
    NEBRIX_TRY(pods, k8s_logs_service::list_pods(client, ns, target.value));
    return reply(pods);
  }
  NEBRIX_TRY(pods, k8s_logs_service::list_pods(client, ns, std::nullopt));
  // An exact match: for "web-1" the pod "web-10" is dropped. A pod that does not exist gives an
  // empty list, not an error.
  std::erase_if(pods, [&](const k8s_logs_service::PodRef& p) { return p.name != target.value; });
  return reply(pods);
}

}  // namespace

// The strings are the names the page calls, so renaming one breaks its callers. Handlers may wait
// on locks, a thread join, the disk or the cluster, and all are registered as async.
void register_session_commands(CommandTable& table) {
  table.add("k8s_logs_start", CommandKind::async, start);
  table.add("k8s_logs_stop", CommandKind::async, stop);
  table.add("k8s_logs_attach", CommandKind::async, attach);
  table.add("k8s_logs_detach", CommandKind::async, detach);
  table.add("k8s_logs_running", CommandKind::async, running);
  table.add("k8s_logs_stats", CommandKind::async, stats);
  table.add("k8s_logs_window", CommandKind::async, window);
  table.add("k8s_logs_search", CommandKind::async, search);
  table.add("k8s_logs_export", CommandKind::async, export_logs);
  table.add("k8s_logs_list_pods", CommandKind::async, list_pods);
  table.add("k8s_logs_list_workloads", CommandKind::async, list_workloads);
  table.add("k8s_logs_resolve_workload_pods", CommandKind::async, resolve_workload_pods);
}

}  // namespace nebrix::k8s_logs_commands
