#pragma once
// Log-module services that other Kubernetes screens share: the namespace list of a cluster and
// the text form of a structured label selector.
#include <expected>
#include <string>
#include <vector>

#include "brookvault/k8s_client.hpp"
#include "json_io.hpp"

namespace nebrix::k8s_logs_service {

// Every namespace name of the cluster (one unpaged list), ascending by bytes; names repeat as the
// server sent them. Errors: describe_kube_error. Any thread.
std::expected<std::vector<std::string>, std::string> list_namespaces(
    const k8s_client::Client& client);

// A LabelSelector ({matchLabels, matchExpressions}) as the API's selector text: match labels in
// key order, then the requirements in list order, joined by ",". Fails on an operator other
// than In, NotIn, Exists, DoesNotExist, and on a selector with no term.
std::expected<std::string, std::string> label_selector_to_string(const Json& selector);

}  // namespace nebrix::k8s_logs_service
