#pragma once
// Kubernetes log sessions.
#include <memory>

#include "platform/runtime/locked.hpp"

namespace nebrix::k8s_logs_commands {

struct LogSession;

// Managed state: session id to its log session.
using LogSessions = runtime::LockedMap<std::shared_ptr<LogSession>>;

}  // namespace nebrix::k8s_logs_commands
