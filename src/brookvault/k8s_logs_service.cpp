/*
 * Reads the cluster's namespace names and turns a structured label selector into query text. The
 * two functions share no state, and both report failure as a message in the returned
 * std::expected. The conversion gathers its terms in a vector and joins them last, so one bad
 * requirement fails the whole selector.
 */
#include "brookvault/k8s_logs_service.hpp"

#include <algorithm>
#include <map>

namespace nebrix::k8s_logs_service {

std::expected<std::vector<std::string>, std::string> list_namespaces(
    const k8s_client::Client& client) {
  auto page = client.list("/api/v1/namespaces", kube::ListOptions{});
  if (!page) {
    return std::unexpected(k8s_client::describe_kube_error(page.error()));
  }
  std::vector<std::string> names;
  names.reserve(page->items.size());
  for (const auto& item : page->items) {
    std::string name;
    if (auto m = item.find("metadata"); m != item.end() && m->is_object()) {
      if (auto n = m->find("name"); n != m->end() && n->is_string()) {
        name = n->get<std::string>();
      } else if (auto g = m->find("generateName"); g != m->end() && g->is_string()) {
        name = g->get<std::string>();
      }
    }
    // An item with neither name still adds an empty string, so the result has one entry for each
    // item received.
    names.push_back(std::move(name));
  }
  // std::string compares by unsigned bytes, so upper case sorts before lower case.
  std::stable_sort(names.begin(), names.end());
  return names;
}

namespace {

std::string text_of(const Json& j) { return j.is_string() ? j.get<std::string>() : std::string(); }

std::string joined_values(const Json& values) {
  std::string out;
  if (!values.is_array()) {
    return out;
  }
  for (const auto& v : values) {
    if (!out.empty()) {
      out += ',';
    }
    out += text_of(v);
  }
  return out;
}

}  // namespace

// Match labels {tier: web, app: shop} with the requirement env In [a, b] give
// "app=shop,tier=web,env in (a,b)".
std::expected<std::string, std::string> label_selector_to_string(const Json& selector) {
  std::vector<std::string> terms;
  if (selector.is_object()) {
    if (auto ml = selector.find("matchLabels"); ml != selector.end() && ml->is_object()) {
      // The map fixes the key order whatever order the object iterates in, so equal match labels
      // give equal text.
      std::map<std::string, std::string> sorted;
      for (auto it = ml->begin(); it != ml->end(); ++it) {
        sorted[it.key()] = text_of(it.value());
      }
      for (const auto& [k, v] : sorted) {
        terms.push_back(k);
        terms.back().append("=").append(v);
      }
    }
    if (auto me = selector.find("matchExpressions"); me != selector.end() && me->is_array()) {
      for (const auto& req : *me) {
        // A requirement that is not an object leaves key and operator empty, which ends in the
        // unsupported-operator error below and not in a silently dropped condition.
        std::string key = req.is_object() && req.contains("key") ? text_of(req["key"]) : "";
        std::string op =
            req.is_object() && req.contains("operator") ? text_of(req["operator"]) : "";
        Json values = req.is_object() && req.contains("values") ? req["values"] : Json::array();
        if (op == "In") {
          terms.push_back(key + " in (" + joined_values(values) + ")");
        } else if (op == "NotIn") {
          terms.push_back(key + " notin (" + joined_values(values) + ")");
        } else if (op == "Exists") {
          terms.push_back(key);
        } else if (op == "DoesNotExist") {
          terms.push_back("!" + key);
        } else {
          std::string err = "Unsupported label selector operator '";
          err.append(op).append("' on key '").append(key).append("'");
          return std::unexpected(std::move(err));
        }
      }
    }
  }
  // An empty selector matches every pod in the Kubernetes API, so passing empty text on would
  // widen the choice from one workload to all pods.
  if (terms.empty()) {
    return std::unexpected(std::string("Workload has an empty pod selector"));
  }
  std::string out;
  for (const auto& t : terms) {
    if (!out.empty()) {
      out += ',';
    }
    out += t;
  }
  return out;
}

}  // namespace nebrix::k8s_logs_service
