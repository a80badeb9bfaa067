/*
 * Fills the command table at construction and runs calls against it. dispatch looks the name up,
 * then has run_body call the handler, on the caller's thread for a sync command or inside a pool
 * job for an async one. run_body turns whatever a handler throws into an error result, so the
 * responder receives a value either way. A pool job refers to this dispatcher, its state and its
 * table entry, so all of them must outlive the queued jobs.
 */
#include "dispatcher.hpp"

#include <exception>
#include <new>

#include "app_state.hpp"
#include "brookvault/csv_commands.hpp"
#include "brookvault/ebs_commands.hpp"
#include "brookvault/ec2_commands.hpp"
#include "brookvault/ec2_live_commands.hpp"
#include "brookvault/favorites_commands.hpp"
#include "brookvault/folder_file_helper.hpp"
#include "brookvault/iam_commands.hpp"
#include "brookvault/iam_live_commands.hpp"
#include "brookvault/jsonl_commands.hpp"
#include "brookvault/k8s_access_commands.hpp"
#include "brookvault/k8s_client.hpp"
#include "brookvault/k8s_config_commands.hpp"
#include "brookvault/k8s_crd_commands.hpp"
#include "brookvault/k8s_helm_commands.hpp"
#include "brookvault/k8s_logs_commands.hpp"
#include "brookvault/k8s_logs_registry.hpp"
#include "brookvault/k8s_network_commands.hpp"
#include "brookvault/k8s_related_service.hpp"
#include "brookvault/k8s_section_watch_commands.hpp"
#include "brookvault/k8s_storage_commands.hpp"
#include "brookvault/k8s_viewer_commands.hpp"
#include "brookvault/k8s_workloads_commands.hpp"
#include "brookvault/kv_store_commands.hpp"
#include "brookvault/managed_commands.hpp"
#include "brookvault/parquet_commands.hpp"
#include "brookvault/process_ports.hpp"
#include "brookvault/rds_commands.hpp"
#include "brookvault/s3_commands.hpp"
#include "brookvault/secure_store.hpp"
#include "brookvault/sqs_commands.hpp"
#include "brookvault/sso_cache.hpp"
#include "brookvault/table_export.hpp"
#include "brookvault/text_encryption.hpp"
#include "brookvault/website_check.hpp"
#include "platform/runtime/memory_reserve.hpp"

namespace nebrix {

// The modules share one namespace of command names, and the table asserts on a second add, so a
// new command's name must differ from those of every module here.
void register_all(CommandTable& table) {
  kv_store_commands::register_commands(table);
  folder_file_helper::register_commands(table);
  table_export::register_commands(table);
  process_ports::register_commands(table);
  website_check::register_commands(table);
  favorites_commands::register_commands(table);
  secure_store::register_commands(table);
  text_encryption::register_commands(table);
  sso_cache::register_commands(table);
  csv_commands::register_commands(table);
  jsonl_commands::register_commands(table);
  parquet_commands::register_commands(table);
  k8s_client::register_commands(table);
  k8s_viewer_commands::register_commands(table);
  k8s_section_watch_commands::register_commands(table);
  k8s_related_service::register_commands(table);
  k8s_access_commands::register_commands(table);
  k8s_storage_commands::register_commands(table);
  k8s_config_commands::register_commands(table);
  k8s_logs_commands::register_commands(table);
  k8s_workloads_commands::register_commands(table);
  k8s_network_commands::register_commands(table);
  k8s_crd_commands::register_commands(table);
  k8s_helm_commands::register_commands(table);
  ec2_live_commands::register_commands(table);
  ebs_commands::register_commands(table);
  ec2_commands::register_commands(table);
  rds_commands::register_commands(table);
  managed_commands::register_commands(table);
  s3_commands::register_commands(table);
  sqs_commands::register_commands(table);
  iam_live_commands::register_commands(table);
  // Second half of the k8s log commands; the first half is registered by register_commands above,
  // and both are needed.
  k8s_logs_commands::register_session_commands(table);
  iam_commands::register_commands(table);
}

Dispatcher::Dispatcher(AppState& state, runtime::Pool& pool) : state_(state), pool_(pool) {
  register_all(table_);
}

// Delegating first puts the built-in commands in the table before `extra` runs, so an extra
// command that reuses a built-in name trips the table's assert. An empty function adds nothing.
Dispatcher::Dispatcher(AppState& state, runtime::Pool& pool,
                       const std::function<void(CommandTable&)>& extra)
    : Dispatcher(state, pool) {
  if (extra) {
    extra(table_);
  }
}

namespace {

CommandResult run_body(const Command& command, const IpcRequest& request, AppState& state) {
  // Static because Call holds its arguments by reference. A call with raw bytes sees this shared
  // empty object, whatever request.args holds.
  static const Json empty = Json::object();
  // Apart from the sink, which is a shared pointer of its own, the call only borrows from the
  // request. The request must stay alive until the handler returns, and a handler must copy
  // whatever it needs for longer.
  Call call{request.name,
            request.body ? empty : request.args,
            request.body ? &*request.body : nullptr,
            request.headers,
            state,
            request.sink,
            &request.repeated};
  // Made before the body runs, so answering a failed allocation allocates nothing.
  std::string no_memory(no_memory_text);
  runtime::refill_memory_reserve();
  try {
    return command.handler(call);
  } catch (const std::bad_alloc&) {
    // The call fails alone; the allocator's name means nothing to the user.
    runtime::refill_memory_reserve();
    return std::unexpected(std::move(no_memory));
  } catch (const std::exception& e) {
    // Bodies return their failures as values; this only keeps a stray library exception from
    // taking the process down.
    try {
      // Joining the text can itself run out of memory, hence the inner try, which falls back on
      // the sentence made earlier.
      return std::unexpected(std::string("Internal error: ") + e.what());
    } catch (...) {
      return std::unexpected(std::move(no_memory));
    }
  } catch (...) {
    try {
      // Reached by thrown values that do not derive from std::exception and so have no what() to
      // quote.
      return std::unexpected(std::string("Internal error: the command failed."));
    } catch (...) {
      return std::unexpected(std::move(no_memory));
    }
  }
}

}  // namespace

bool Dispatcher::dispatch(IpcRequest request, Responder respond) const {
  const Command* command = table_.find(request.name);
  if (!command) {
    // The responder has not been called on this path; the caller must answer.
    return false;
  }
  if (command->kind == CommandKind::sync) {
    // The responder has already run when dispatch returns. An exception it throws reaches the
    // caller here, unlike on the pool path.
    respond(run_body(*command, request, state_));
    return true;
  }
  // The request and responder move into the job because it can run after dispatch has returned.
  // The bare command pointer stays valid because map entries do not move when others are added and
  // the table offers no removal.
  pool_.post([command, request = std::move(request), respond = std::move(respond), this]() {
    // An answer too large for the memory left is answered with the sentence instead, so the
    // page is never left waiting.
    std::string no_memory(no_memory_text);
    try {
      // run_body already converts handler exceptions, so the catch is chiefly for a responder that
      // throws. Such a responder must not have delivered its answer yet, since it is called again
      // below.
      respond(run_body(*command, request, state_));
      return;
    } catch (...) {  // NOLINT(bugprone-empty-catch): answered below
    }
    respond(std::unexpected(std::move(no_memory)));
  });
  return true;
}

std::string not_found(std::string_view name) {
  return "Command " + std::string(name) + " not found";
}

// dump() throws on a string that is not valid UTF-8. Only the JSON library's own exceptions become
// an error value here; std::bad_alloc passes through to the caller.
std::expected<std::string, std::string> serialize(const Json& value) {
  try {
    return value.dump();
  } catch (const Json::exception& e) {
    std::string what = e.what();
    // Drop the library's "[json.exception.type_error.316] " tag.
    if (auto pos = what.find("] ");
        what.starts_with("[json.exception") && pos != std::string::npos) {
      // Skips the bracket and the blank after it: "[json.exception.type_error.316] invalid UTF-8
      // byte" becomes "invalid UTF-8 byte".
      what = what.substr(pos + 2);
    }
    return std::unexpected(what);
  }
}

}  // namespace nebrix
