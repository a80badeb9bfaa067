#pragma once
// What a log session follows: selector resolution (a pod name or a label selector), and the pod
// and workload lists of the pickers.
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "brookvault/k8s_logs_records.hpp"
#include "platform/kube/client.hpp"

namespace nebrix::k8s_logs_service {

struct ResolvedTarget {
  enum class Kind : std::uint8_t { pod, labels };
  Kind kind = Kind::pod;
  std::string value;  // the pod name or the label selector text
};

// No call for a pod or a label selector; one GET for a workload (and one Job list for a
// CronJob). Errors are sentences for the page (describe_kube_error texts among them).
std::expected<ResolvedTarget, std::string> resolve_selector(const kube::Client& client,
                                                            const std::string& namespace_,
                                                            const LogSelector& selector);

// Pods of the namespace (all namespaces for the empty text), sorted by namespace then name.
std::expected<std::vector<PodRef>, std::string> list_pods(
    const kube::Client& client, const std::string& namespace_,
    const std::optional<std::string>& label_selector);
// Deployments, stateful sets, daemon sets, jobs and cron jobs; a kind that cannot be listed is
// left out. Sorted by namespace then name, kinds in that order for equal names.
std::vector<WorkloadRef> list_workloads(const kube::Client& client, const std::string& namespace_);

PodRef pod_ref(const Json& pod, const std::string& namespace_);

}  // namespace nebrix::k8s_logs_service
