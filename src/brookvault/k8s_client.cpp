#include "brookvault/k8s_client.hpp"

namespace nebrix::k8s_client {

std::vector<std::string> prepare_process_env() { return {}; }

}  // namespace nebrix::k8s_client
