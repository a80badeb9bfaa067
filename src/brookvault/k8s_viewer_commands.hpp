#pragma once
// The live node and pod viewer sessions.
#include <memory>

#include "platform/runtime/locked.hpp"

namespace nebrix::k8s_viewer_commands {

struct SessionTask;

// Managed state: session id to its running task. The section watch keeps the same shape.
using SessionMap = runtime::LockedMap<std::shared_ptr<SessionTask>>;
struct K8sViewerState : SessionMap {};

}  // namespace nebrix::k8s_viewer_commands
