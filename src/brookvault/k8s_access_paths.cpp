/*
 * Turns a kind, a namespace and a name into checked Kubernetes API paths and performs the list,
 * single-object, raw and event reads on them. The checks run before the client is called, so bad
 * input comes back as a readable message without a request. A list goes through collection(),
 * while a single object goes through object_path(), which adds the name check and insists on a
 * namespace for namespaced kinds. Failures travel as the error side of std::expected, and the
 * small JSON helpers at the end answer unexpected shapes with empty results instead of errors.
 */
#include "brookvault/k8s_access_paths.hpp"

#include "command_table.hpp"
#include "platform/kube/client.hpp"

namespace nebrix::k8s_access_paths {
namespace {

bool lower_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

// One RFC 1123 label: lower-case letters, digits and "-", a letter or digit at both ends.
bool dns_label(std::string_view s) {
  if (s.empty() || s.size() > 63 || !lower_alnum(s.front()) || !lower_alnum(s.back())) {
    return false;
  }
  return std::all_of(s.begin(), s.end(), [](char c) { return lower_alnum(c) || c == '-'; });
}

bool dns_subdomain(std::string_view s) {
  if (s.empty() || s.size() > 253) {
    return false;
  }
  // The loop has no end condition because each pass either returns or moves past one dot. Empty
  // labels fail, so "a..b" stops at its second label, and "a." stops when start equals the size
  // and substr gives an empty view.
  for (std::size_t start = 0;;) {
    auto dot = s.find('.', start);
    auto label = s.substr(start, dot == std::string_view::npos ? s.npos : dot - start);
    // Labels of a subdomain name may be longer than 63 here, as the API server allows.
    if (label.empty() || !lower_alnum(label.front()) || !lower_alnum(label.back()) ||
        !std::all_of(label.begin(), label.end(),
                     [](char c) { return lower_alnum(c) || c == '-'; })) {
      return false;
    }
    if (dot == std::string_view::npos) {
      return true;
    }
    start = dot + 1;
  }
}

std::string namespaced_text(const KindPath& kind) {
  return std::string("A ") + std::string(kind.kind) + " is namespaced \u2014 pick a namespace.";
}

}  // namespace

std::optional<std::string> name_problem(const KindPath& kind, std::string_view name) {
  std::string label = std::string(kind.kind) + " name";
  if (name.empty()) {
    return "The " + label + " is empty.";
  }
  // RBAC names may hold characters such as ":", as in "system:node", so only what would change the
  // structure of the path is refused here.
  if (kind.rule == NameRule::path_segment) {
    if (name == "." || name == ".." || name.find_first_of("/%") != std::string_view::npos) {
      return "Invalid name " + json_io::debug_quoted(name) + ": a " + label +
             " may not be \".\" or \"..\", or contain \"/\" or \"%\".";
    }
    return std::nullopt;
  }
  if (!dns_subdomain(name)) {
    return "Invalid name " + json_io::debug_quoted(name) + ": a " + label +
           " must be lower-case letters, digits, \"-\" and \".\", begin and end with a letter "
           "or digit, and be at most 253 characters.";
  }
  return std::nullopt;
}

std::optional<std::string> namespace_problem(std::string_view ns) {
  if (!dns_label(ns)) {
    return "Invalid namespace " + json_io::debug_quoted(ns) +
           ": a namespace name must be lower-case letters, digits and \"-\", begin and end with "
           "a letter or digit, and be at most 63 characters.";
  }
  return std::nullopt;
}

std::expected<std::string, std::string> collection(const KindPath& kind, const std::string& ns) {
  // An unused namespace is dropped unchecked: a cluster kind ignores whatever ns holds, and empty
  // means every namespace. Only a namespace that will appear in the path is validated.
  if (!kind.namespaced || ns.empty()) {
    return kube::collection_path(kind.group_version, kind.plural, std::nullopt);
  }
  if (auto problem = namespace_problem(ns)) {
    return std::unexpected(*problem);
  }
  return kube::collection_path(kind.group_version, kind.plural, ns);
}

std::expected<std::vector<Json>, std::string> list_items(const Client& client, const KindPath& kind,
                                                         const std::string& ns) {
  NEBRIX_TRY(path, collection(kind, ns));
  auto page = client.list(path, kube::ListOptions{});
  if (!page) {
    return std::unexpected(k8s_client::describe_kube_error(page.error()));
  }
  return std::move(page->items);
}

namespace {

// The object's path after every check: the name and namespace are valid object names and each
// stands encoded as one segment.
std::expected<std::string, std::string> object_path(const KindPath& kind, const std::string& ns,
                                                    const std::string& name) {
  // This test has to come first, since collection() reads an empty namespace as all namespaces and
  // would return a path that cannot address one object.
  if (kind.namespaced && ns.empty()) {
    return std::unexpected(namespaced_text(kind));
  }
  NEBRIX_TRY(path, collection(kind, ns));
  if (auto problem = name_problem(kind, name)) {
    return std::unexpected(*problem);
  }
  // The name is checked but not appended: get_object() adds it encoded, while raw_object() hands
  // path and name on separately.
  return path;
}

}  // namespace

std::expected<Json, std::string> get_object(const Client& client, const KindPath& kind,
                                            const std::string& ns, const std::string& name) {
  NEBRIX_TRY(path, object_path(kind, ns, name));
  auto doc = client.get_json(path + "/" + kube::encode_component(name));
  if (!doc) {
    return std::unexpected(k8s_client::describe_kube_error(doc.error()));
  }
  // A successful reply can still be JSON of another shape, such as an array or null, and callers
  // go on to look up members.
  if (!doc->is_object()) {
    return std::unexpected("Error deserializing response: the answer is not a " +
                           std::string(kind.kind));
  }
  return std::move(*doc);
}

std::expected<std::string, std::string> raw_object(const Client& client, const KindPath& kind,
                                                   const std::string& ns, const std::string& name) {
  NEBRIX_TRY(path, object_path(kind, ns, name));
  return k8s_resources::fetch_raw_at(client, path, name);
}

std::expected<std::vector<k8s_resources::EventView>, std::string> object_events(
    const Client& client, const KindPath& kind, const std::string& ns, const std::string& name,
    const std::optional<std::string>& uid) {
  // object_path() is not used here because an empty namespace is allowed and widens the search. A
  // cluster kind gets the empty scope whatever ns holds.
  std::string scope = kind.namespaced ? ns : std::string();
  if (!scope.empty()) {
    if (auto problem = namespace_problem(scope)) {
      return std::unexpected(*problem);
    }
  }
  if (auto problem = name_problem(kind, name)) {
    return std::unexpected(*problem);
  }
  return k8s_resources::events_for_object(client, scope, std::string(kind.kind), name, uid);
}

std::string object_name(const Json& object) {
  const auto& meta = k8s_resources::at(object, "metadata");
  if (auto n = k8s_resources::opt_str(meta, "name")) {
    return *n;
  }
  return k8s_resources::str(meta, "generateName");
}

std::vector<std::string> sorted_keys(const Json& map) {
  std::vector<std::string> out;
  if (map.is_object()) {
    for (const auto& [k, _] : map.items()) {
      out.push_back(k);
    }
  }
  // Sorting here makes the result independent of the order in which the JSON type iterates its
  // keys.
  std::sort(out.begin(), out.end());
  return out;
}

std::map<std::string, std::string> string_map(const Json& map) {
  std::map<std::string, std::string> out;
  if (map.is_object()) {
    for (const auto& [k, v] : map.items()) {
      if (v.is_string()) {
        out.emplace(k, v.get<std::string>());
      }
    }
  }
  return out;
}

std::vector<std::string> string_list(const Json& list) {
  std::vector<std::string> out;
  if (list.is_array()) {
    for (const auto& v : list) {
      if (v.is_string()) {
        out.push_back(v.get<std::string>());
      }
    }
  }
  return out;
}

}  // namespace nebrix::k8s_access_paths
