/*
 * Reads CustomResourceDefinitions and the objects they define through the Kubernetes API and
 * shapes the JSON into rows, details and flat schema fields. Functions that take a Client do the
 * fetching, turn failures into a message in std::expected, and hand the parsed document to helpers
 * that work on JSON alone. A call for custom resources first reads the CRD, picks a served version
 * from it, builds a collection path from group, version and plural, and then lists or reads there.
 * Version choice and version sorting both rest on version_higher, so they follow one ranking. The
 * shared mutable state is the read timeout, which bounded() copies into the options of a request.
 */
#include "brookvault/k8s_crd_service.hpp"

#include <algorithm>
#include <atomic>
#include <charconv>

#include "brookvault/k8s_access_paths.hpp"
#include "brookvault/k8s_resources.hpp"
#include "command_table.hpp"
#include "platform/kube/client.hpp"

namespace nebrix::k8s_crd_service {

using k8s_resources::at;
using k8s_resources::opt_str;
using k8s_resources::str;

namespace {

constexpr std::string_view crd_group_version = "apiextensions.k8s.io/v1";
constexpr std::string_view crd_plural = "customresourcedefinitions";

// Starts at 20 seconds. Atomic, so set_read_timeout can run while other threads are preparing
// requests; a request whose options are already built keeps the limit it was given.
std::atomic<std::int64_t> timeout_ms{20'000};

// The version-priority key: level 3 GA, 2 beta, 1 alpha, 0 anything else.
struct VersionKey {
  int level = 0;
  std::uint32_t major = 0;
  // Left unset for GA names and for a bare "v1beta" or "v1alpha"; version_higher treats unset as
  // lower than a written 0.
  std::optional<std::uint32_t> minor;
};

// Accepts a non-empty run of ASCII digits that fits in 32 bits. "4294967296" is one past the
// maximum, so from_chars reports an error and the caller gets nullopt rather than a wrapped
// number.
std::optional<std::uint32_t> digits_u32(std::string_view s) {
  if (s.empty() || !std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  std::uint32_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size()) {
    return std::nullopt;
  }
  return v;
}

// Splits a name into the digits after "v" and the tail behind them. "v2" gives level 3, major 2;
// "v1beta3" gives level 2, major 1, minor 3; "v1beta" gives level 2 with no minor. Names that
// don't fit, such as "v", "beta1", "v1rc1" or one with an overflowing number, get the default key
// at level 0 and are later ordered by their text.
VersionKey version_key(std::string_view name) {
  if (name.size() < 2 || name.front() != 'v') {
    return {};
  }
  auto rest = name.substr(1);
  auto n = std::find_if(rest.begin(), rest.end(), [](char c) { return c < '0' || c > '9'; }) -
           rest.begin();
  auto major = digits_u32(rest.substr(0, static_cast<std::size_t>(n)));
  if (!major) {
    return {};
  }
  auto tail = rest.substr(static_cast<std::size_t>(n));
  if (tail.empty()) {
    return {3, *major, std::nullopt};
  }
  for (auto [word, level] :
       {std::pair{std::string_view("beta"), 2}, std::pair{std::string_view("alpha"), 1}}) {
    if (tail.starts_with(word)) {
      auto minor_text = tail.substr(word.size());
      if (minor_text.empty()) {
        return {level, *major, std::nullopt};
      }
      if (auto minor = digits_u32(minor_text)) {
        return {level, *major, minor};
      }
      // The word matched but its suffix is not a number, as in "v1beta1x", so the whole name
      // counts as level 0; the major already parsed is dropped.
      return {};
    }
  }
  return {};
}

const Json& versions_of(const Json& crd) { return at(at(crd, "spec"), "versions"); }

// Strict about type: the string "true" or the number 1 reads as false, so a malformed served or
// storage flag leaves a version unserved or not the storage one.
bool flag(const Json& j, std::string_view key) {
  const auto& v = at(j, key);
  return v.is_boolean() && v.get<bool>();
}

// The pointers refer into crd, so the document must outlive the result and stay unmodified while
// it is used. Entries that are not objects are dropped here, which lets the callers read fields
// without checking again.
std::vector<const Json*> version_entries(const Json& crd) {
  std::vector<const Json*> out;
  const auto& vs = versions_of(crd);
  if (vs.is_array()) {
    for (const auto& v : vs) {
      if (v.is_object()) {
        out.push_back(&v);
      }
    }
  }
  return out;
}

// The first entry flagged as storage wins. It need not be served, so the name returned can be
// absent from the served versions in a CrdRow.
std::optional<std::string> storage_version_of(const Json& crd) {
  for (const Json* v : version_entries(crd)) {
    if (flag(*v, "storage")) {
      return str(*v, "name");
    }
  }
  return std::nullopt;
}

std::vector<PrinterColumn> columns_of(const Json& version) {
  std::vector<PrinterColumn> out;
  const auto& cols = at(version, "additionalPrinterColumns");
  if (cols.is_array()) {
    for (const auto& c : cols) {
      out.push_back(printer_column(c));
    }
  }
  return out;
}

// Compares names exactly and returns the first match, or null when there is none. The pointer
// lives only as long as crd does.
const Json* version_named(const Json& crd, std::string_view name) {
  for (const Json* v : version_entries(crd)) {
    if (str(*v, "name") == name) {
      return v;
    }
  }
  return nullptr;
}

std::string crd_name(const Json& crd) { return k8s_access_paths::object_name(crd); }

// Shared by CRD and custom resource details. An entry without a string type is skipped, a missing
// or empty status becomes "Unknown", and the input order is kept.
std::vector<ConditionView> conditions_from(const Json& list, std::int64_t now) {
  std::vector<ConditionView> out;
  if (!list.is_array()) {
    return out;
  }
  auto non_empty = [](const Json& j, std::string_view key) -> std::optional<std::string> {
    auto v = opt_str(j, key);
    return v && !v->empty() ? v : std::nullopt;
  };
  for (const auto& c : list) {
    auto type = opt_str(c, "type");
    if (!type) {
      continue;
    }
    ConditionView v;
    v.condition_type = *type;
    v.status = non_empty(c, "status").value_or("Unknown");
    v.reason = non_empty(c, "reason");
    v.message = non_empty(c, "message");
    v.last_transition = non_empty(c, "lastTransitionTime");
    // Some conditions carry only lastUpdateTime, so it stands in when lastTransitionTime is
    // missing or empty. If seconds_ago can't make an age of the text, the text is still kept and
    // just the age stays unset.
    if (!v.last_transition) {
      v.last_transition = non_empty(c, "lastUpdateTime");
    }
    if (v.last_transition) {
      if (auto ago = seconds_ago(*v.last_transition, now)) {
        v.last_transition_seconds_ago = static_cast<std::int64_t>(*ago);
      }
    }
    out.push_back(std::move(v));
  }
  return out;
}

// The item schema of an array schema: a single schema or the first of a non-empty list.
const Json* items_schema(const Json& schema) {
  const auto& items = at(schema, "items");
  if (items.is_object()) {
    return &items;
  }
  if (items.is_array() && !items.empty() && items[0].is_object()) {
    return &items[0];
  }
  return nullptr;
}

// additionalProperties may be a boolean as well as a schema. A plain true gives null here, so
// schema_type_name reports "object" instead of a map with a value type.
const Json* map_value_schema(const Json& schema) {
  const auto& ap = at(schema, "additionalProperties");
  return ap.is_object() ? &ap : nullptr;
}

// Array items and map values keep the depth, so a hostile schema could wrap them without end:
// this many such hops in a row end the walk.
constexpr int max_wrap_hops = 64;

// Collects fields in depth-first order, each parent ahead of its children. Once truncated is set,
// add refuses further fields and walk_children returns at once, which unwinds the recursion.
struct SchemaWalk {
  std::vector<SchemaField> fields;
  bool truncated = false;

  SchemaField field_of(const Json& schema, const std::string& path, const std::string& name,
                       std::uint32_t depth, bool required) const {
    SchemaField f;
    f.path = path;
    f.name = name;
    f.depth = depth;
    f.field_type = schema_type_name(schema);
    f.required = required;
    f.description = opt_str(schema, "description");
    f.format = opt_str(schema, "format");
    if (const auto& e = at(schema, "enum"); e.is_array()) {
      for (const auto& v : e) {
        f.enum_values.push_back(short_json(v));
      }
    }
    // Tests for the presence of the key and not for its value, so an explicit null default is
    // still recorded as a default.
    if (auto it = schema.is_object() ? schema.find("default") : schema.end();
        schema.is_object() && it != schema.end()) {
      f.default_value = short_json(*it);
    }
    f.preserve_unknown = flag(schema, "x-kubernetes-preserve-unknown-fields");
    return f;
  }

  // truncated is set when a field arrives after the cap has been reached, not on reaching it: a
  // schema with exactly max_schema_fields fields comes out complete, and one more marks it cut. A
  // false result tells the caller to stop.
  bool add(SchemaField f) {
    if (truncated || fields.size() >= max_schema_fields) {
      truncated = true;
      return false;
    }
    fields.push_back(std::move(f));
    return true;
  }

  // Emits the fields below schema; the caller has already added the schema's own field. With
  // "spec" holding an array "ports" of objects that have a "name", the paths are "spec.ports" at
  // depth 1 and "spec.ports[].name" at depth 2, because the step into the items extends the prefix
  // but not the depth. An array is handled first, then properties, and additionalProperties only
  // when there are no properties.
  void walk_children(const Json& schema, const std::string& prefix, std::uint32_t depth,
                     int hops = 0) {
    // Going past the depth or hop limit ends this branch without setting truncated, which speaks
    // for the field cap alone. Siblings of the branch are still walked.
    if (depth > max_schema_depth || hops > max_wrap_hops || truncated) {
      return;
    }
    if (str(schema, "type") == "array") {
      if (const Json* item = items_schema(schema)) {
        walk_children(*item, prefix + "[]", depth, hops + 1);
      }
      return;
    }
    const auto& props = at(schema, "properties");
    if (props.is_object()) {
      // The required list sits on the object that holds the properties, not on the children, so it
      // is read once here and matched against each child name.
      auto required = k8s_access_paths::string_list(at(schema, "required"));
      for (const auto& name : k8s_access_paths::sorted_keys(props)) {
        const auto& child = props[name];
        std::string path = prefix;
        if (!path.empty()) {
          path += '.';
        }
        path += name;
        bool req = std::find(required.begin(), required.end(), name) != required.end();
        if (!add(field_of(child, path, name, depth, req))) {
          return;
        }
        // Going into a named property adds a level and lets hops fall back to 0, so the hop limit
        // counts wrappers in a row and not along the whole path.
        walk_children(child, path, depth + 1);
      }
      return;
    }
    if (const Json* value = map_value_schema(schema)) {
      // A map of scalars has no fields of its own to list; its value type already shows in the
      // parent's field_type, for example "map[string]string". Values with properties or array
      // values are followed under a "{}" suffix.
      if (at(*value, "properties").is_object() || str(*value, "type") == "array") {
        walk_children(*value, prefix + "{}", depth, hops + 1);
      }
    }
  }
};

kube::RequestOptions bounded() {
  kube::RequestOptions o;
  o.timeout = read_timeout();
  return o;
}

// The limit is shown in whole seconds with any fraction dropped: 20000 ms reads "20s" and 1500 ms
// reads "1s".
std::string timed_out(std::string_view tail) {
  auto secs = std::chrono::duration_cast<std::chrono::seconds>(read_timeout()).count();
  return "Timed out after " + std::to_string(secs) + "s " + std::string(tail);
}

std::string crd_collection() {
  return kube::collection_path(crd_group_version, crd_plural, std::nullopt);
}

// The full CRD travels with the resolved part because resource_detail goes back to the version
// entry for its unfiltered columns.
struct Resolved {
  Json crd;
  ResolvedCrd resolved;
};

// First step of each call on custom resources. The CRD is read anew each time, so a version that
// is no longer served is noticed, at the price of one extra request ahead of the real one.
std::expected<Resolved, std::string> read_and_resolve(const Client& client, const std::string& crd,
                                                      const std::optional<std::string>& version) {
  NEBRIX_TRY(def, get_crd(client, crd));
  NEBRIX_TRY(resolved, resolve_crd(def, version));
  return Resolved{std::move(def), std::move(resolved)};
}

}  // namespace

// True when a ranks strictly before b: GA, then beta, alpha and the rest; within a level the
// larger major, then the larger minor. So v2 comes before v1, v1 before v2beta1, and v2beta1
// before v1beta2. Equal names give false both ways, which std::stable_sort needs from its
// comparator.
bool version_higher(std::string_view a, std::string_view b) {
  auto ka = version_key(a);
  auto kb = version_key(b);
  if (ka.level != kb.level) {
    return ka.level > kb.level;
  }
  // Both names are outside the v-scheme here, since the levels are equal. They go alphabetically,
  // so the smaller text ranks higher: "bar" before "foo".
  if (ka.level == 0) {
    return a < b;
  }
  if (ka.major != kb.major) {
    return ka.major > kb.major;
  }
  if (ka.minor.has_value() != kb.minor.has_value()) {
    return ka.minor.has_value();
  }
  return ka.minor.value_or(0) > kb.minor.value_or(0);
}

// The checks run from strongest to weakest: a deletion timestamp hides any condition, and rejected
// names hide Established. A missing NamesAccepted condition is not a rejection, whereas a missing
// Established one ends in "Not established".
std::string crd_status(const Json& crd) {
  if (!at(at(crd, "metadata"), "deletionTimestamp").is_null()) {
    return "Terminating";
  }
  const auto& conds = at(at(crd, "status"), "conditions");
  auto first = [&](std::string_view type) -> const Json* {
    if (conds.is_array()) {
      for (const auto& c : conds) {
        if (at(c, "type").is_string() && str(c, "type") == type) {
          return &c;
        }
      }
    }
    return nullptr;
  };
  if (const Json* names = first("NamesAccepted"); names && str(*names, "status") != "True") {
    return "Names not accepted";
  }
  if (const Json* est = first("Established"); est && str(*est, "status") == "True") {
    return "Established";
  }
  return "Not established";
}

// A single pass that keeps the highest-ranked served name. On a tie the later entry replaces the
// earlier one, because the test asks whether best is strictly higher. Returns nullopt when no
// version is served, which resolve_crd turns into an error.
std::optional<std::string> preferred_version(const Json& crd) {
  std::optional<std::string> best;
  for (const Json* v : version_entries(crd)) {
    if (!flag(*v, "served")) {
      continue;
    }
    auto name = str(*v, "name");
    if (!best || !version_higher(*best, name)) {
      best = name;
    }
  }
  return best;
}

CrdRow crd_to_row(const Json& crd) {
  CrdRow r;
  const auto& meta = at(crd, "metadata");
  const auto& spec = at(crd, "spec");
  const auto& names = at(spec, "names");
  r.name = crd_name(crd);
  r.uid = str(meta, "uid");
  r.age_seconds = k8s_resources::age_seconds(meta);
  r.group = str(spec, "group");
  r.kind = str(names, "kind");
  r.plural = str(names, "plural");
  r.scope = str(spec, "scope");
  r.namespaced = r.scope == "Namespaced";
  for (const Json* v : version_entries(crd)) {
    if (flag(*v, "served")) {
      r.versions.push_back(str(*v, "name"));
    }
  }
  // Puts the highest-ranked served version first, using the comparator that preferred_version also
  // relies on.
  std::stable_sort(r.versions.begin(), r.versions.end(),
                   [](const auto& a, const auto& b) { return version_higher(a, b); });
  r.storage_version = storage_version_of(crd);
  r.preferred_version = preferred_version(crd);
  r.short_names = k8s_access_paths::string_list(at(names, "shortNames"));
  r.categories = k8s_access_paths::string_list(at(names, "categories"));
  r.status = crd_status(crd);
  return r;
}

// Turns a CRD and an optional version into what the paths and rows need. A missing or empty
// version means the preferred one. A version asked for by name must exist and be served; the two
// cases get separate messages, and there is no fallback to another version.
std::expected<ResolvedCrd, std::string> resolve_crd(const Json& crd,
                                                    const std::optional<std::string>& version) {
  auto name = crd_name(crd);
  std::string chosen;
  if (version && !version->empty()) {
    chosen = *version;
  } else if (auto preferred = preferred_version(crd)) {
    chosen = *preferred;
  } else {
    return std::unexpected(name + " serves no versions");
  }
  const Json* entry = version_named(crd, chosen);
  if (entry == nullptr) {
    return std::unexpected(name + " has no version " + chosen);
  }
  if (!flag(*entry, "served")) {
    return std::unexpected(name + " version " + chosen + " is not served");
  }
  const auto& spec = at(crd, "spec");
  ResolvedCrd r;
  r.resource.group = str(spec, "group");
  r.resource.version = chosen;
  r.resource.api_version = r.resource.group.empty() ? chosen : r.resource.group + "/" + chosen;
  r.resource.kind = str(at(spec, "names"), "kind");
  r.resource.plural = str(at(spec, "names"), "plural");
  r.version = chosen;
  r.columns = columns_of(*entry);
  // Rows already carry age_seconds from the metadata, so a creation timestamp column would show
  // the same age twice. The remaining columns line up with the cells that custom_resource_row
  // builds from this same list.
  std::erase_if(r.columns, is_creation_timestamp_column);
  r.namespaced = str(spec, "scope") == "Namespaced";
  return r;
}

// A non-empty status.phase wins over the conditions. Otherwise the first Ready condition decides:
// "True" gives "Ready", "False" with reason "CrashLoop" gives "Not Ready (CrashLoop)", and other
// text gives "Unknown". With neither a phase nor a usable Ready condition the result is nullopt,
// so nothing is made up for kinds that report no such state.
std::optional<std::string> derived_status(const Json& object) {
  // The contains test must come before object["status"] below: indexing a const JSON object with a
  // missing key is undefined behaviour in the JSON library.
  if (!object.is_object() || !object.contains("status")) {
    return std::nullopt;
  }
  const auto& st = object["status"];
  if (auto phase = opt_str(st, "phase"); phase && !phase->empty()) {
    return phase;
  }
  const auto& conds = at(st, "conditions");
  if (!conds.is_array()) {
    return std::nullopt;
  }
  for (const auto& c : conds) {
    if (!at(c, "type").is_string() || str(c, "type") != "Ready") {
      continue;
    }
    auto s = opt_str(c, "status");
    if (!s) {
      return std::nullopt;
    }
    if (*s == "False") {
      auto reason = opt_str(c, "reason");
      return reason && !reason->empty() ? "Not Ready (" + *reason + ")" : "Not Ready";
    }
    return *s == "True" ? "Ready" : "Unknown";
  }
  return std::nullopt;
}

// Cells follow the order of columns, so the caller must publish the same column list next to the
// rows. The caller also passes now, so that cells across one listing are measured against the same
// instant.
CustomResourceRow custom_resource_row(const Json& object, const std::vector<PrinterColumn>& columns,
                                      std::int64_t now) {
  CustomResourceRow r;
  const auto& meta = at(object, "metadata");
  r.name = k8s_access_paths::object_name(object);
  r.ns = str(meta, "namespace");
  r.uid = str(meta, "uid");
  r.age_seconds = k8s_resources::age_seconds(meta);
  for (const auto& c : columns) {
    r.cells.push_back(printer_cell(c, object, now));
  }
  r.status = derived_status(object);
  return r;
}

// Splits "cr:<name>@<version>" at the first "@". "cr:foos.demo@v1" gives "foos.demo" and "v1";
// "cr:foos.demo" and "cr:foos.demo@" both give the name with no version. Another prefix or an
// empty name, as in "cr:@v1", gives nullopt.
std::optional<std::pair<std::string, std::optional<std::string>>> parse_cr_watch_kind(
    std::string_view kind) {
  if (kind.size() <= 2 || !kind.starts_with("cr:")) {
    return std::nullopt;
  }
  auto rest = kind.substr(3);
  auto at_sign = rest.find('@');
  std::string name(rest.substr(0, at_sign));
  std::optional<std::string> version;
  if (at_sign != std::string_view::npos && at_sign + 1 < rest.size()) {
    version = std::string(rest.substr(at_sign + 1));
  }
  if (name.empty()) {
    return std::nullopt;
  }
  return std::pair{std::move(name), std::move(version)};
}

// Uses the wall clock and not a steady one, because the result is compared with timestamps written
// in the objects.
std::int64_t now_secs() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Builds the path that both lists and single reads start from. For a cluster-scoped kind ns is
// ignored, unchecked; for a namespaced kind an empty ns selects the collection across all
// namespaces. To read one namespaced object, ns therefore has to be that object's namespace.
std::expected<std::string, std::string> dynamic_collection(const ResolvedCrd& crd,
                                                           const std::string& ns) {
  const auto& res = crd.resource;
  // A CRD always has a group; without one the resource would sit under the core path.
  std::string gv = res.group.empty() ? res.version : res.group + "/" + res.version;
  if (!crd.namespaced || ns.empty()) {
    return kube::collection_path(gv, res.plural, std::nullopt);
  }
  if (auto problem = k8s_access_paths::namespace_problem(ns)) {
    return std::unexpected(*problem);
  }
  return kube::collection_path(gv, res.plural, ns);
}

CrdDetail crd_detail_from(const Json& crd, std::int64_t now) {
  CrdDetail d;
  const auto& spec = at(crd, "spec");
  const auto& names = at(spec, "names");
  d.name = crd_name(crd);
  k8s_access_paths::fill_metadata(d, crd);
  d.group = str(spec, "group");
  d.kind = str(names, "kind");
  d.list_kind = opt_str(names, "listKind");
  d.plural = str(names, "plural");
  d.singular = opt_str(names, "singular");
  d.short_names = k8s_access_paths::string_list(at(names, "shortNames"));
  d.categories = k8s_access_paths::string_list(at(names, "categories"));
  d.scope = str(spec, "scope");
  d.namespaced = d.scope == "Namespaced";
  d.status = crd_status(crd);
  const auto& conversion = at(spec, "conversion");
  // A CRD without a conversion block converts by "None", the Kubernetes default, so the absence is
  // spelled out as that strategy.
  d.conversion_strategy = conversion.is_object() ? str(conversion, "strategy") : "None";
  d.preferred_version = preferred_version(crd);
  d.storage_version = storage_version_of(crd);
  for (const Json* v : version_entries(crd)) {
    CrdVersionView view;
    view.name = str(*v, "name");
    view.served = flag(*v, "served");
    view.storage = flag(*v, "storage");
    view.deprecated = flag(*v, "deprecated");
    view.deprecation_warning = opt_str(*v, "deprecationWarning");
    const auto& sub = at(*v, "subresources");
    if (sub.is_object() && sub.contains("status")) {
      view.subresources.emplace_back("status");
    }
    if (sub.is_object() && sub.contains("scale")) {
      view.subresources.emplace_back("scale");
    }
    view.columns = columns_of(*v);
    view.has_schema = !at(at(*v, "schema"), "openAPIV3Schema").is_null();
    d.versions.push_back(std::move(view));
  }
  // Unlike CrdRow, the detail keeps unserved versions. They go after the served ones, and each
  // group is ordered by version priority: served v1beta1 comes before unserved v1.
  std::stable_sort(d.versions.begin(), d.versions.end(), [](const auto& a, const auto& b) {
    if (a.served != b.served) {
      return a.served;
    }
    return version_higher(a.name, b.name);
  });
  d.stored_versions = k8s_access_paths::string_list(at(at(crd, "status"), "storedVersions"));
  d.conditions = conditions_from(at(at(crd, "status"), "conditions"), now);
  return d;
}

CustomResourceDetail custom_resource_detail_from(const Json& object, const ResolvedCrd& crd,
                                                 const std::vector<PrinterColumn>& columns,
                                                 std::int64_t now) {
  CustomResourceDetail d;
  const auto& meta = at(object, "metadata");
  d.name = k8s_access_paths::object_name(object);
  d.ns = str(meta, "namespace");
  k8s_access_paths::fill_metadata(d, object);
  d.api_version = crd.resource.api_version;
  d.kind = crd.resource.kind;
  if (const auto& g = at(meta, "generation"); g.is_number_integer()) {
    // The JSON library keeps non-negative parsed integers as unsigned 64-bit. A value above
    // INT64_MAX would change when read as signed, so the field stays unset instead. The same guard
    // covers observedGeneration below.
    if (!g.is_number_unsigned() ||
        g.get<std::uint64_t>() <= static_cast<std::uint64_t>(INT64_MAX)) {
      d.generation = g.get<std::int64_t>();
    }
  }
  if (const auto& g = at(at(object, "status"), "observedGeneration"); g.is_number_integer()) {
    if (!g.is_number_unsigned() ||
        g.get<std::uint64_t>() <= static_cast<std::uint64_t>(INT64_MAX)) {
      d.observed_generation = g.get<std::int64_t>();
    }
  }
  d.status = derived_status(object);
  for (const auto& c : columns) {
    // The columns passed in may still include the creation timestamp, as those from
    // resource_detail can, so it is filtered here as well. Each value carries its own column name
    // and type, so skipping one shifts nothing.
    if (!is_creation_timestamp_column(c)) {
      d.printer_values.push_back(
          {c.name, c.column_type, c.description, printer_cell(c, object, now)});
    }
  }
  d.conditions = conditions_from(at(at(object, "status"), "conditions"), now);
  if (const auto& owners = at(meta, "ownerReferences"); owners.is_array()) {
    for (const auto& o : owners) {
      d.owners.push_back({str(o, "kind"), str(o, "name"), flag(o, "controller")});
    }
  }
  d.finalizers = k8s_access_paths::string_list(at(meta, "finalizers"));
  d.deleting = !at(meta, "deletionTimestamp").is_null();
  d.spec = at(object, "spec");
  d.status_object = at(object, "status");
  return d;
}

// Starts the walk at the top-level properties, at depth 0 and with required passed as false.
// apiVersion, kind and metadata are left out along with anything beneath them, as they are common
// to all Kubernetes objects. The bool tells whether the field cap cut the list; a root without
// properties gives an empty list and false.
std::pair<std::vector<SchemaField>, bool> flatten_schema(const Json& root) {
  SchemaWalk walk;
  const auto& props = at(root, "properties");
  if (!props.is_object()) {
    return {};
  }
  for (const auto& name : k8s_access_paths::sorted_keys(props)) {
    if (name == "apiVersion" || name == "kind" || name == "metadata") {
      continue;
    }
    const auto& child = props[name];
    if (!walk.add(walk.field_of(child, name, name, 0, false))) {
      break;
    }
    walk.walk_children(child, name, 1);
    if (walk.truncated) {
      break;
    }
  }
  return {std::move(walk.fields), walk.truncated};
}

// Builds the name from the outside in, adding a prefix for each wrapper. An array of maps with
// string values goes "[]", then "[]map[string]", then "[]map[string]string". When the hop limit
// runs out, or an array has no item schema, the prefix gathered so far is the answer.
std::string schema_type_name(const Json& schema) {
  // Iterative over item and value schemas, which a hostile schema can nest without end.
  std::string prefix;
  const Json* s = &schema;
  for (int hop = 0; hop <= max_wrap_hops; ++hop) {
    // Looked at before the type, since such a schema can come without one and would otherwise end
    // in the untyped branch below.
    if (flag(*s, "x-kubernetes-int-or-string")) {
      return prefix + "int-or-string";
    }
    const auto& type = at(*s, "type");
    if (!type.is_string()) {
      return prefix + (flag(*s, "x-kubernetes-preserve-unknown-fields") ? "any" : "");
    }
    const auto& t = type.get_ref<const std::string&>();
    if (t == "array") {
      prefix += "[]";
      s = items_schema(*s);
      if (s == nullptr) {
        return prefix;
      }
      continue;
    }
    if (t == "object") {
      const Json* value = map_value_schema(*s);
      const auto& props = at(*s, "properties");
      bool has_props = props.is_object() && !props.empty();
      // An object with properties of its own is named as an object even if it also allows
      // additional ones, in line with walk_children, which follows the properties in that case.
      if (value == nullptr || has_props) {
        return prefix + (flag(*s, "x-kubernetes-embedded-resource") ? "Object" : "object");
      }
      prefix += "map[string]";
      s = value;
      continue;
    }
    return prefix + t;
  }
  return prefix;
}

// Shortens to 80 characters plus an ellipsis. Bytes of the form 10xxxxxx continue a UTF-8
// character and are not counted, so the cut falls where the 81st character starts and never splits
// one. Text of exactly 80 characters comes back whole.
std::string short_json(const Json& value) {
  auto text = json_value_text(value);
  std::size_t chars = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
      if (chars == 80) {
        return text.substr(0, i) + "\u2026";
      }
      ++chars;
    }
  }
  return text;
}

std::chrono::milliseconds read_timeout() { return std::chrono::milliseconds(timeout_ms.load()); }

void set_read_timeout(std::chrono::milliseconds limit) { timeout_ms.store(limit.count()); }

// The name becomes one segment under a collection path, so a slash or a dot segment would make the
// path point elsewhere. Returns the message to show, or nullopt when the name can be used; callers
// run it before sending the request for that name.
std::optional<std::string> segment_problem(std::string_view what, std::string_view name) {
  if (name.empty()) {
    return "The " + std::string(what) + " name is empty.";
  }
  if (name == "." || name == ".." || name.find('/') != std::string_view::npos) {
    return "Invalid name " + json_io::debug_quoted(name) + ": a " + std::string(what) +
           " name may not be \".\" or \"..\", or contain \"/\".";
  }
  return std::nullopt;
}

std::expected<Json, std::string> get_crd(const Client& client, const std::string& name) {
  if (auto problem = segment_problem("CustomResourceDefinition", name)) {
    return std::unexpected(*problem);
  }
  auto options = bounded();
  auto doc = client.get_json(crd_collection() + kube::path_of({name}), {}, options);
  if (!doc) {
    if (doc.error().timed_out) {
      return std::unexpected(timed_out("reading CustomResourceDefinition " + name));
    }
    return std::unexpected(k8s_client::describe_kube_error(doc.error()));
  }
  // Valid JSON that is not an object, such as an array or a string, is turned into an error here,
  // so callers can count on an object.
  if (!doc->is_object()) {
    return std::unexpected(
        std::string("Error deserializing response: the answer is not a CustomResourceDefinition"));
  }
  return std::move(*doc);
}

std::expected<Json, std::string> list_definitions(const Client& client) {
  auto options = bounded();
  auto page = client.list(crd_collection(), kube::ListOptions{}, options);
  if (!page) {
    if (page.error().timed_out) {
      return std::unexpected(timed_out("listing CustomResourceDefinitions"));
    }
    return std::unexpected(k8s_client::describe_kube_error(page.error()));
  }
  std::vector<CrdRow> rows;
  rows.reserve(page->items.size());
  for (const auto& crd : page->items) {
    rows.push_back(crd_to_row(crd));
  }
  std::stable_sort(rows.begin(), rows.end(),
                   [](const auto& a, const auto& b) { return a.name < b.name; });
  Json out = Json::object();
  out["kind"] = "definitions";
  out["items"] = json_io::encode(rows);
  return out;
}

std::expected<CrdDetail, std::string> crd_detail(const Client& client, const std::string& name) {
  NEBRIX_TRY(crd, get_crd(client, name));
  return crd_detail_from(crd, now_secs());
}

// Does not go through resolve_crd, so the schema of a named version can be read even when that
// version is not served. An entry without a schema still succeeds, with no fields and truncated
// false.
std::expected<CrdSchema, std::string> crd_schema(const Client& client, const std::string& name,
                                                 const std::optional<std::string>& version) {
  NEBRIX_TRY(crd, get_crd(client, name));
  std::string chosen =
      version && !version->empty() ? *version : preferred_version(crd).value_or("");
  const Json* entry = version_named(crd, chosen);
  if (entry == nullptr) {
    return std::unexpected(name + " has no version " + chosen);
  }
  CrdSchema out;
  out.version = chosen;
  const auto& root = at(at(*entry, "schema"), "openAPIV3Schema");
  if (!root.is_null()) {
    std::tie(out.fields, out.truncated) = flatten_schema(root);
  }
  return out;
}

std::expected<std::string, std::string> fetch_crd_raw(const Client& client,
                                                      const std::string& name) {
  // This path does not pass through get_crd, so the name has to be checked here.
  if (auto problem = segment_problem("CustomResourceDefinition", name)) {
    return std::unexpected(*problem);
  }
  return k8s_resources::fetch_raw_at(client, crd_collection(), name);
}

// Makes two requests, one for the CRD and one for the objects, each with its own time limit, so a
// call can take longer than a single read timeout. Rows are ordered by namespace and then name;
// the columns sent along are the filtered ones the cells were built from.
std::expected<Json, std::string> list_resources(const Client& client, const std::string& crd,
                                                const std::optional<std::string>& version,
                                                const std::string& ns) {
  NEBRIX_TRY(r, read_and_resolve(client, crd, version));
  NEBRIX_TRY(path, dynamic_collection(r.resolved, ns));
  auto options = bounded();
  auto page = client.list(path, kube::ListOptions{}, options);
  if (!page) {
    if (page.error().timed_out) {
      // Objects stored in another version may have to pass through the CRD's conversion webhook
      // before they are returned, hence the hint in this message and not in the one for listing
      // definitions.
      return std::unexpected(
          timed_out("listing " + crd + " \u2014 a conversion webhook may be unavailable"));
    }
    return std::unexpected(k8s_client::describe_kube_error(page.error()));
  }
  auto now = now_secs();
  std::vector<CustomResourceRow> rows;
  rows.reserve(page->items.size());
  for (const auto& o : page->items) {
    rows.push_back(custom_resource_row(o, r.resolved.columns, now));
  }
  std::stable_sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) {
    return a.ns != b.ns ? a.ns < b.ns : a.name < b.name;
  });
  Json out = Json::object();
  out["kind"] = "resources";
  out["items"] = json_io::encode(rows);
  out["columns"] = json_io::encode(r.resolved.columns);
  out["version"] = r.resolved.version;
  out["namespaced"] = r.resolved.namespaced;
  return out;
}

std::expected<CustomResourceDetail, std::string> resource_detail(
    const Client& client, const std::string& crd, const std::optional<std::string>& version,
    const std::string& ns, const std::string& name) {
  NEBRIX_TRY(r, read_and_resolve(client, crd, version));
  NEBRIX_TRY(path, dynamic_collection(r.resolved, ns));
  // Comes after the CRD has been resolved because the message names the kind, which is known only
  // from there.
  if (auto problem = segment_problem(r.resolved.resource.kind, name)) {
    return std::unexpected(*problem);
  }
  auto options = bounded();
  auto doc = client.get_json(path + kube::path_of({name}), {}, options);
  if (!doc) {
    if (doc.error().timed_out) {
      return std::unexpected(timed_out("reading " + name));
    }
    return std::unexpected(k8s_client::describe_kube_error(doc.error()));
  }
  std::vector<PrinterColumn> columns;
  if (const Json* entry = version_named(r.crd, r.resolved.version)) {
    columns = columns_of(*entry);
  }
  return custom_resource_detail_from(*doc, r.resolved, columns, now_secs());
}

// Takes the same steps as resource_detail up to the path and name check, so both accept and refuse
// the same arguments, but it returns the text from fetch_raw_at instead of a shaped detail.
std::expected<std::string, std::string> fetch_resource_raw(
    const Client& client, const std::string& crd, const std::optional<std::string>& version,
    const std::string& ns, const std::string& name) {
  NEBRIX_TRY(r, read_and_resolve(client, crd, version));
  NEBRIX_TRY(path, dynamic_collection(r.resolved, ns));
  if (auto problem = segment_problem(r.resolved.resource.kind, name)) {
    return std::unexpected(*problem);
  }
  return k8s_resources::fetch_raw_at(client, path, name);
}

}  // namespace nebrix::k8s_crd_service
