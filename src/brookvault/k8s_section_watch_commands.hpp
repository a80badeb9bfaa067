#pragma once
// Live watches of whole cluster sections.
#include "brookvault/k8s_viewer_commands.hpp"

namespace nebrix::k8s_section_watch_commands {

// Managed state: session id to its running task; a type of its own so the two never mix.
struct K8sSectionWatchState : k8s_viewer_commands::SessionMap {};

}  // namespace nebrix::k8s_section_watch_commands
