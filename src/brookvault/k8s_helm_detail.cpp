// The release detail: chart metadata, values with Helm's merge rule, the manifest scanner and
// the hooks. The redaction of Secret documents lives in k8s_helm_redact.cpp.
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "brookvault/k8s_helm_service.hpp"
#include "brookvault/k8s_helm_text.hpp"

namespace nebrix::k8s_helm_service {
namespace {

using helm_text::lines_of;
using helm_text::trim;

// Collects the strings of the array at the path. A missing path or a value that is not an array
// gives an empty list, and elements that are not strings are dropped without an error.
std::vector<std::string> texts_at(const Json& value, std::initializer_list<std::string_view> path) {
  std::vector<std::string> out;
  const Json* list = value_at(value, path);
  if (list == nullptr || !list->is_array()) {
    return out;
  }
  for (const auto& e : *list) {
    if (e.is_string()) {
      out.push_back(e.get<std::string>());
    }
  }
  return out;
}

// Helm is written in Go, whose zero time prints as 0001-01-01T00:00:00Z; it means the event has
// not happened, so it counts as unset just like an empty text.
bool unset(std::string_view text) {
  return text.empty() || (text.size() >= 10 && text.starts_with("0001-01-01"));
}

std::optional<std::string> time_at(const Json& value,
                                   std::initializer_list<std::string_view> path) {
  auto text = str_at(value, path);
  if (unset(text)) {
    return std::nullopt;
  }
  return text;
}

HelmHook hook_of(const Json& h) {
  HelmHook out;
  out.name = str_at(h, {"name"});
  out.kind = str_at(h, {"kind"});
  out.path = str_at(h, {"path"});
  out.events = texts_at(h, {"events"});
  out.last_run_phase = str_at(h, {"last_run", "phase"});
  out.last_run_started = time_at(h, {"last_run", "started_at"});
  out.last_run_completed = time_at(h, {"last_run", "completed_at"});
  out.delete_policies = texts_at(h, {"delete_policies"});
  out.weight = i64_at(h, {"weight"});
  return out;
}

HelmDependency dependency_of(const Json& d) {
  HelmDependency out;
  out.name = str_at(d, {"name"});
  out.version = str_at(d, {"version"});
  out.repository = str_at(d, {"repository"});
  out.condition = str_at(d, {"condition"});
  out.alias = str_at(d, {"alias"});
  const Json* enabled = value_at(d, {"enabled"});
  // A dependency counts as enabled unless the field is the boolean false: a missing field, a null
  // or the string "false" all leave it true.
  out.enabled = enabled == nullptr || !enabled->is_boolean() || enabled->get<bool>();
  return out;
}

std::string values_json_merged(const Json& base, const Json& overlay) {
  auto merged = merge_values(base, overlay);
  return values_json(&merged);
}

}  // namespace

// Splits on separator lines and drops documents that hold only whitespace, so a leading or doubled
// separator adds no empty entry: "---", "a: 1", "---" gives the one document "a: 1" with its
// newline.
std::vector<std::string> split_yaml_documents(std::string_view manifest) {
  std::vector<std::string> docs;
  std::string cur;
  auto close = [&] {
    if (!trim(cur).empty()) {
      docs.push_back(std::move(cur));
    }
    // Needed after the move as well as for a blank document: a moved-from string has unspecified
    // content, and the next document is appended to it.
    cur.clear();
  };
  for (auto line : lines_of(manifest)) {
    // Only trailing whitespace is ignored. An indented "---", as inside a block of text, stays
    // part of its document.
    if (helm_text::trim_end(line) == "---") {
      close();
      continue;
    }
    cur.append(line);
    cur += '\n';
  }
  close();
  return docs;
}

// Removes one matching pair of quotes after trimming and leaves escapes as they are. Mismatched
// quotes stay, and the length check keeps a lone quote character from counting as both ends of a
// pair.
std::string unquote(std::string_view text) {
  auto t = trim(text);
  if (t.size() >= 2 &&
      ((t.front() == '"' && t.back() == '"') || (t.front() == '\'' && t.back() == '\''))) {
    t = t.substr(1, t.size() - 2);
  }
  return std::string(t);
}

// Scans lines instead of parsing YAML, so it relies on layout: apiVersion, kind and metadata at
// column 0, name and namespace exactly two columns in. A document yields at most one resource, in
// manifest order.
std::vector<ManifestResource> parse_manifest_resources(std::string_view manifest,
                                                       std::string_view default_ns) {
  std::vector<ManifestResource> out;
  for (const auto& doc : split_yaml_documents(manifest)) {
    ManifestResource r;
    bool in_metadata = false;
    for (auto line : lines_of(doc)) {
      auto content = helm_text::trim_start(line);
      if (content.empty()) {
        continue;
      }
      auto indent = line.size() - content.size();
      // Comment lines are handled before the indentation checks, so they never open or close the
      // metadata block. "# Source: web/templates/svc.yaml" gives the source
      // "web/templates/svc.yaml"; if there are several, the last one wins.
      if (content.starts_with('#')) {
        auto rest = content;
        while (rest.starts_with('#')) {
          rest.remove_prefix(1);
        }
        rest = trim(rest);
        if (rest.starts_with("Source:")) {
          r.source = std::string(trim(rest.substr(7)));
        }
        continue;
      }
      if (indent == 0) {
        if (line.size() > 10 && line.starts_with("apiVersion:")) {
          r.api_version = unquote(line.substr(11));
          in_metadata = false;
        } else if (line.size() < 5) {
          in_metadata = false;
        } else if (line.starts_with("kind:")) {
          r.kind = unquote(line.substr(5));
          in_metadata = false;
        } else {
          // Any other top-level line ends the metadata block and only "metadata:" opens it. That
          // keeps a two-column name under spec from being read as the name of the object.
          in_metadata = line.size() > 8 && line.starts_with("metadata:");
        }
        continue;
      }
      // The exact indent skips deeper keys: in metadata, "  name: web" is taken, while "    name:
      // x" under labels has indent 4 and is ignored.
      if (indent == 2 && in_metadata) {
        if (content.starts_with("name:")) {
          if (r.name.empty()) {
            r.name = unquote(content.substr(5));
          }
        } else if (content.starts_with("namespace:")) {
          r.ns = unquote(content.substr(10));
        }
      }
    }
    // A document without a kind, such as a template that rendered to nothing but its Source
    // comment, is not a resource.
    if (r.kind.empty()) {
      continue;
    }
    if (r.ns.empty()) {
      r.ns = std::string(default_ns);
    }
    r.is_hook = doc.find("helm.sh/hook") != std::string::npos;
    out.push_back(std::move(r));
  }
  return out;
}

// Merges key by key, with the overlay winning. Only two objects are merged deeper; arrays and
// scalars are replaced whole. A null in the overlay deletes the key it meets in the base. Base
// {"a":{"x":1,"y":2},"b":3} with overlay {"a":{"x":null},"b":4} gives {"a":{"y":2},"b":4}.
Json merge_values(const Json& base, const Json& overlay) {
  if (!base.is_object() || !overlay.is_object()) {
    return overlay;
  }
  Json out = base;
  for (const auto& [key, value] : overlay.items()) {
    if (value.is_null()) {
      out.erase(key);
    } else if (auto it = out.find(key); it != out.end()) {
      *it = merge_values(*it, value);
    } else {
      out[key] = value;
    }
  }
  return out;
}

// Prints with an indent of two. An absent value becomes "{}", and so does one that cannot be
// printed: dump throws on a string that is not valid UTF-8, and that must not fail the whole
// detail.
std::string values_json(const Json* value) {
  if (value == nullptr) {
    return "{}";
  }
  try {
    // The sorted-map JSON type prints keys in byte order whatever order they were built in.
    return nlohmann::json(*value).dump(2);
  } catch (const nlohmann::json::exception&) {
    return "{}";
  }
}

HelmReleaseDetail build_detail(const Json& release, std::string_view stored_ns, StorageKind storage,
                               std::int64_t revision_count, bool reveal_secrets) {
  HelmReleaseDetail d;
  const Json& r = release;
  d.name = str_at(r, {"name"});
  d.ns = str_at(r, {"namespace"});
  // The payload's own namespace wins; the one of the storage object fills in when it is empty.
  // This has to be settled before the manifest is scanned, because d.ns is the default for its
  // resources.
  if (d.ns.empty()) {
    d.ns = std::string(stored_ns);
  }
  d.revision = i64_at(r, {"version"});
  d.status = str_at(r, {"info", "status"});
  d.description = str_at(r, {"info", "description"});
  d.chart_name = str_at(r, {"chart", "metadata", "name"});
  d.chart_version = str_at(r, {"chart", "metadata", "version"});
  d.app_version = str_at(r, {"chart", "metadata", "appVersion"});
  d.chart_description = str_at(r, {"chart", "metadata", "description"});
  d.chart_api_version = str_at(r, {"chart", "metadata", "apiVersion"});
  d.chart_type = str_at(r, {"chart", "metadata", "type"});
  d.chart_home = str_at(r, {"chart", "metadata", "home"});
  d.chart_icon = str_at(r, {"chart", "metadata", "icon"});
  const Json* deprecated = value_at(r, {"chart", "metadata", "deprecated"});
  d.chart_deprecated = deprecated != nullptr && deprecated->is_boolean() && deprecated->get<bool>();
  d.chart_sources = texts_at(r, {"chart", "metadata", "sources"});
  d.chart_keywords = texts_at(r, {"chart", "metadata", "keywords"});
  if (const Json* deps = value_at(r, {"chart", "metadata", "dependencies"});
      deps != nullptr && deps->is_array()) {
    for (const auto& e : *deps) {
      d.dependencies.push_back(dependency_of(e));
    }
  }
  d.first_deployed = time_at(r, {"info", "first_deployed"});
  d.last_deployed = time_at(r, {"info", "last_deployed"});
  d.age_seconds = seconds_since_rfc3339(str_at(r, {"info", "last_deployed"}));
  d.notes = str_at(r, {"info", "notes"});

  auto manifest = str_at(r, {"manifest"});
  // Must run before the manifest is moved below. It reads the unredacted text, so the resource
  // list is the same whether or not secrets are revealed.
  d.resources = parse_manifest_resources(manifest, d.ns);
  if (reveal_secrets) {
    d.manifest = std::move(manifest);
  } else {
    auto hidden = redact_manifest(manifest);
    d.manifest = std::move(hidden.manifest);
    d.manifest_redacted = hidden.redacted;
  }

  // Helm keeps hooks apart from the manifest, so the scan above does not list them. Each one with
  // a kind is added to the resources too, with an empty API version; one without a kind appears
  // only among the hooks.
  if (const Json* hooks = value_at(r, {"hooks"}); hooks != nullptr && hooks->is_array()) {
    for (const auto& h : *hooks) {
      auto hook = hook_of(h);
      if (!hook.kind.empty()) {
        d.resources.push_back({"", hook.kind, hook.name, d.ns, hook.path, true});
      }
      d.hooks.push_back(std::move(hook));
    }
  }

  // Has to outlive the defaults pointer, which refers to it when the chart carries no values.
  const Json empty = Json::object();
  const Json* defaults = value_at(r, {"chart", "values"});
  if (defaults == nullptr) {
    defaults = &empty;
  }
  const Json* config = value_at(r, {"config"});
  // No config, a null and an empty object all count as no user values.
  d.has_user_values =
      config != nullptr && !config->is_null() && !(config->is_object() && config->empty());
  d.user_values = values_json(config);
  d.default_values = values_json(defaults);
  // Without a config there is nothing to lay over the chart, so the computed values equal the
  // defaults.
  d.computed_values =
      config != nullptr ? values_json_merged(*defaults, *config) : values_json(defaults);
  d.storage = storage;
  d.revision_count = revision_count;
  return d;
}

}  // namespace nebrix::k8s_helm_service
