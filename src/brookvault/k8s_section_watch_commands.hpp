#pragma once
// Live watches of whole cluster sections: `k8s_section_watch_start` and
// `k8s_section_watch_stop`, and the session map they share.
#include <memory>
#include <vector>

#include "brookvault/k8s_viewer_commands.hpp"

namespace nebrix {
class CommandTable;
}

namespace nebrix::k8s_section_watch_commands {

// Managed state: session id to its running task; a type of its own so the two never mix.
// A start and a stop each change the map under one hold of `mu`, so a stop can never fall
// between a start's removal of the old session and its registration of the new one.
struct K8sSectionWatchState : k8s_viewer_commands::SessionMap {
  // Stopped sessions whose threads may still be winding down; dropped once done (under `mu`).
  std::vector<std::shared_ptr<k8s_viewer_commands::SessionTask>> retiring;
};

void register_commands(CommandTable& table);

}  // namespace nebrix::k8s_section_watch_commands
