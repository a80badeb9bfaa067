#pragma once
// Custom resource definitions and their objects: list rows, version priority, printer columns
// (a JSONPath subset), detail records, schema flattening and the reads behind the eight CRD
// commands. The builders are pure functions of their input and the clock; the reads go through
// the shared client and never keep state.
#include <chrono>
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "brookvault/k8s_client.hpp"
#include "json_io.hpp"

namespace nebrix::k8s_crd_service {

using Client = k8s_client::Client;

// ---- Printer columns and the JSONPath subset ---------------------------------------------

struct PrinterColumn {
  std::string name;
  std::string column_type;
  std::optional<std::string> format;
  std::optional<std::string> description;
  std::int32_t priority = 0;
  std::string json_path;
  static constexpr auto json_fields =
      std::tuple{json_io::field("name", &PrinterColumn::name),
                 json_io::field("columnType", &PrinterColumn::column_type),
                 json_io::field("format", &PrinterColumn::format),
                 json_io::field("description", &PrinterColumn::description),
                 json_io::field("priority", &PrinterColumn::priority),
                 json_io::field("jsonPath", &PrinterColumn::json_path)};
};

// An evaluated column; both null when empty.
struct PrinterCell {
  std::optional<std::string> text;
  std::optional<double> number;
  static constexpr auto json_fields = std::tuple{json_io::field("text", &PrinterCell::text),
                                                 json_io::field("number", &PrinterCell::number)};
  bool operator==(const PrinterCell&) const = default;
};

struct FilterLiteral {
  std::variant<std::string, double, bool> value;
};

struct Segment {
  enum class Kind : std::uint8_t { field, index, wildcard, filter };
  Kind kind = Kind::field;
  std::string name;                      // field
  std::int64_t index = 0;                // index
  std::vector<std::string> path;         // filter: member names from the element
  bool negated = false;                  // filter
  std::optional<FilterLiteral> literal;  // filter; none is an existence test
};

// One entry of additionalPrinterColumns as a column record.
PrinterColumn printer_column(const Json& entry);
// The column reads .metadata.creationTimestamp (rows carry their age instead).
bool is_creation_timestamp_column(const PrinterColumn& column);

// The segments of a path, or one of the ten parse-error sentences.
std::expected<std::vector<Segment>, std::string> parse_json_path(std::string_view path);
// An identifier from `start` up to "." or "[" (backslash escapes one character), and where
// reading stopped.
std::pair<std::string, std::size_t> read_ident(std::string_view text, std::size_t start);
// The inner text of a quoted text (\<quote> unescaped), or none when it is not quoted.
std::optional<std::string> unquote(std::string_view text);
bool literal_matches(const Json& value, const FilterLiteral& literal);
// Null is "", strings as they are, containers as compact JSON with keys in byte order.
std::string json_value_text(const Json& value);
// Seconds since an RFC 3339 time, clamped at 0; none when the text is not one.
std::optional<double> seconds_ago(std::string_view text, std::int64_t now);
// One column over the whole object; a column that cannot be evaluated gives an empty cell.
// An optional "+" or "-" and digits only, within the signed 64-bit range.
std::optional<std::int64_t> parse_signed_decimal(std::string_view text);
// A time whose year the system clock cannot hold (2262 on); callers treat it as the future.
bool past_clock_range(std::string_view text);
PrinterCell printer_cell(const PrinterColumn& column, const Json& object, std::int64_t now);

// ---- Rows and version resolution ---------------------------------------------------------

struct CrdRow {
  std::string name;
  std::string ns;
  std::string uid;
  std::int64_t age_seconds = 0;
  std::string group;
  std::string kind;
  std::string plural;
  std::string scope;
  bool namespaced = false;
  std::vector<std::string> versions;
  std::optional<std::string> storage_version;
  std::optional<std::string> preferred_version;
  std::vector<std::string> short_names;
  std::vector<std::string> categories;
  std::string status;
  static constexpr auto json_fields =
      std::tuple{json_io::field("name", &CrdRow::name),
                 json_io::field("namespace", &CrdRow::ns),
                 json_io::field("uid", &CrdRow::uid),
                 json_io::field("ageSeconds", &CrdRow::age_seconds),
                 json_io::field("group", &CrdRow::group),
                 json_io::field("kind", &CrdRow::kind),
                 json_io::field("plural", &CrdRow::plural),
                 json_io::field("scope", &CrdRow::scope),
                 json_io::field("namespaced", &CrdRow::namespaced),
                 json_io::field("versions", &CrdRow::versions),
                 json_io::field("storageVersion", &CrdRow::storage_version),
                 json_io::field("preferredVersion", &CrdRow::preferred_version),
                 json_io::field("shortNames", &CrdRow::short_names),
                 json_io::field("categories", &CrdRow::categories),
                 json_io::field("status", &CrdRow::status)};
};

struct CustomResourceRow {
  std::string name;
  std::string ns;
  std::string uid;
  std::int64_t age_seconds = 0;
  std::vector<PrinterCell> cells;
  std::optional<std::string> status;
  static constexpr auto json_fields =
      std::tuple{json_io::field("name", &CustomResourceRow::name),
                 json_io::field("namespace", &CustomResourceRow::ns),
                 json_io::field("uid", &CustomResourceRow::uid),
                 json_io::field("ageSeconds", &CustomResourceRow::age_seconds),
                 json_io::field("cells", &CustomResourceRow::cells),
                 json_io::field("status", &CustomResourceRow::status)};
};

// What the dynamic API needs of a resolved CRD.
struct ResourceRef {
  std::string group;
  std::string version;
  std::string api_version;
  std::string kind;
  std::string plural;
};

struct ResolvedCrd {
  ResourceRef resource;
  std::string version;
  std::vector<PrinterColumn> columns;
  bool namespaced = false;
};

// Version priority: true when `a` ranks above `b` (GA, beta, alpha, then odd names by bytes).
bool version_higher(std::string_view a, std::string_view b);

std::string crd_status(const Json& crd);
std::optional<std::string> preferred_version(const Json& crd);
CrdRow crd_to_row(const Json& crd);
// Errors: "<crd> serves no versions", "<crd> has no version <v>", "<crd> version <v> is not
// served".
std::expected<ResolvedCrd, std::string> resolve_crd(const Json& crd,
                                                    const std::optional<std::string>& version);
std::optional<std::string> derived_status(const Json& object);
CustomResourceRow custom_resource_row(const Json& object, const std::vector<PrinterColumn>& columns,
                                      std::int64_t now);
// "cr:<crd>[@<version>]" → (crd, version); none for any other kind text.
std::optional<std::pair<std::string, std::optional<std::string>>> parse_cr_watch_kind(
    std::string_view kind);
std::int64_t now_secs();

// The collection path of the resolved resource: one namespace when it is namespaced and `ns` is
// not empty, else cluster-wide. Refuses a namespace that is not a namespace name.
std::expected<std::string, std::string> dynamic_collection(const ResolvedCrd& crd,
                                                           const std::string& ns);

// ---- Details and schema ------------------------------------------------------------------

struct CrdVersionView {
  std::string name;
  bool served = false;
  bool storage = false;
  bool deprecated = false;
  std::optional<std::string> deprecation_warning;
  std::vector<std::string> subresources;
  std::vector<PrinterColumn> columns;
  bool has_schema = false;
  static constexpr auto json_fields =
      std::tuple{json_io::field("name", &CrdVersionView::name),
                 json_io::field("served", &CrdVersionView::served),
                 json_io::field("storage", &CrdVersionView::storage),
                 json_io::field("deprecated", &CrdVersionView::deprecated),
                 json_io::field("deprecationWarning", &CrdVersionView::deprecation_warning),
                 json_io::field("subresources", &CrdVersionView::subresources),
                 json_io::field("columns", &CrdVersionView::columns),
                 json_io::field("hasSchema", &CrdVersionView::has_schema)};
};

struct ConditionView {
  std::string condition_type;
  std::string status;
  std::optional<std::string> reason;
  std::optional<std::string> message;
  std::optional<std::string> last_transition;
  std::optional<std::int64_t> last_transition_seconds_ago;
  static constexpr auto json_fields = std::tuple{
      json_io::field("conditionType", &ConditionView::condition_type),
      json_io::field("status", &ConditionView::status),
      json_io::field("reason", &ConditionView::reason),
      json_io::field("message", &ConditionView::message),
      json_io::field("lastTransition", &ConditionView::last_transition),
      json_io::field("lastTransitionSecondsAgo", &ConditionView::last_transition_seconds_ago)};
};

struct CrdDetail {
  std::string name;
  std::string uid;
  std::int64_t age_seconds = 0;
  std::optional<std::string> created_at;
  std::string group;
  std::string kind;
  std::optional<std::string> list_kind;
  std::string plural;
  std::optional<std::string> singular;
  std::vector<std::string> short_names;
  std::vector<std::string> categories;
  std::string scope;
  bool namespaced = false;
  std::string status;
  std::string conversion_strategy;
  std::optional<std::string> preferred_version;
  std::optional<std::string> storage_version;
  std::vector<CrdVersionView> versions;
  std::vector<std::string> stored_versions;
  std::vector<ConditionView> conditions;
  std::map<std::string, std::string> labels;
  std::map<std::string, std::string> annotations;
  static constexpr auto json_fields =
      std::tuple{json_io::field("name", &CrdDetail::name),
                 json_io::field("uid", &CrdDetail::uid),
                 json_io::field("ageSeconds", &CrdDetail::age_seconds),
                 json_io::field("createdAt", &CrdDetail::created_at),
                 json_io::field("group", &CrdDetail::group),
                 json_io::field("kind", &CrdDetail::kind),
                 json_io::field("listKind", &CrdDetail::list_kind),
                 json_io::field("plural", &CrdDetail::plural),
                 json_io::field("singular", &CrdDetail::singular),
                 json_io::field("shortNames", &CrdDetail::short_names),
                 json_io::field("categories", &CrdDetail::categories),
                 json_io::field("scope", &CrdDetail::scope),
                 json_io::field("namespaced", &CrdDetail::namespaced),
                 json_io::field("status", &CrdDetail::status),
                 json_io::field("conversionStrategy", &CrdDetail::conversion_strategy),
                 json_io::field("preferredVersion", &CrdDetail::preferred_version),
                 json_io::field("storageVersion", &CrdDetail::storage_version),
                 json_io::field("versions", &CrdDetail::versions),
                 json_io::field("storedVersions", &CrdDetail::stored_versions),
                 json_io::field("conditions", &CrdDetail::conditions),
                 json_io::field("labels", &CrdDetail::labels),
                 json_io::field("annotations", &CrdDetail::annotations)};
};

struct PrinterValue {
  std::string name;
  std::string column_type;
  std::optional<std::string> description;
  PrinterCell cell;
  static constexpr auto json_fields =
      std::tuple{json_io::field("name", &PrinterValue::name),
                 json_io::field("columnType", &PrinterValue::column_type),
                 json_io::field("description", &PrinterValue::description),
                 json_io::field("cell", &PrinterValue::cell)};
};

struct OwnerView {
  std::string kind;
  std::string name;
  bool controller = false;
  static constexpr auto json_fields =
      std::tuple{json_io::field("kind", &OwnerView::kind), json_io::field("name", &OwnerView::name),
                 json_io::field("controller", &OwnerView::controller)};
};

struct CustomResourceDetail {
  std::string name;
  std::string ns;
  std::string uid;
  std::int64_t age_seconds = 0;
  std::optional<std::string> created_at;
  std::string api_version;
  std::string kind;
  std::optional<std::int64_t> generation;
  std::optional<std::int64_t> observed_generation;
  std::optional<std::string> status;
  std::vector<PrinterValue> printer_values;
  std::vector<ConditionView> conditions;
  std::vector<OwnerView> owners;
  std::vector<std::string> finalizers;
  bool deleting = false;
  Json spec;
  Json status_object;
  std::map<std::string, std::string> labels;
  std::map<std::string, std::string> annotations;
  static constexpr auto json_fields =
      std::tuple{json_io::field("name", &CustomResourceDetail::name),
                 json_io::field("namespace", &CustomResourceDetail::ns),
                 json_io::field("uid", &CustomResourceDetail::uid),
                 json_io::field("ageSeconds", &CustomResourceDetail::age_seconds),
                 json_io::field("createdAt", &CustomResourceDetail::created_at),
                 json_io::field("apiVersion", &CustomResourceDetail::api_version),
                 json_io::field("kind", &CustomResourceDetail::kind),
                 json_io::field("generation", &CustomResourceDetail::generation),
                 json_io::field("observedGeneration", &CustomResourceDetail::observed_generation),
                 json_io::field("status", &CustomResourceDetail::status),
                 json_io::field("printerValues", &CustomResourceDetail::printer_values),
                 json_io::field("conditions", &CustomResourceDetail::conditions),
                 json_io::field("owners", &CustomResourceDetail::owners),
                 json_io::field("finalizers", &CustomResourceDetail::finalizers),
                 json_io::field("deleting", &CustomResourceDetail::deleting),
                 json_io::field("spec", &CustomResourceDetail::spec),
                 json_io::field("statusObject", &CustomResourceDetail::status_object),
                 json_io::field("labels", &CustomResourceDetail::labels),
                 json_io::field("annotations", &CustomResourceDetail::annotations)};
};

struct SchemaField {
  std::string path;
  std::string name;
  std::uint32_t depth = 0;
  std::string field_type;
  bool required = false;
  std::optional<std::string> description;
  std::optional<std::string> format;
  std::vector<std::string> enum_values;
  std::optional<std::string> default_value;
  bool preserve_unknown = false;
  static constexpr auto json_fields =
      std::tuple{json_io::field("path", &SchemaField::path),
                 json_io::field("name", &SchemaField::name),
                 json_io::field("depth", &SchemaField::depth),
                 json_io::field("fieldType", &SchemaField::field_type),
                 json_io::field("required", &SchemaField::required),
                 json_io::field("description", &SchemaField::description),
                 json_io::field("format", &SchemaField::format),
                 json_io::field("enumValues", &SchemaField::enum_values),
                 json_io::field("default", &SchemaField::default_value),
                 json_io::field("preserveUnknown", &SchemaField::preserve_unknown)};
};

struct CrdSchema {
  std::string version;
  std::vector<SchemaField> fields;
  bool truncated = false;
  static constexpr auto json_fields = std::tuple{
      json_io::field("version", &CrdSchema::version), json_io::field("fields", &CrdSchema::fields),
      json_io::field("truncated", &CrdSchema::truncated)};
};

inline constexpr std::size_t max_schema_fields = 4000;
inline constexpr std::uint32_t max_schema_depth = 16;

CrdDetail crd_detail_from(const Json& crd, std::int64_t now);
CustomResourceDetail custom_resource_detail_from(const Json& object, const ResolvedCrd& crd,
                                                 const std::vector<PrinterColumn>& columns,
                                                 std::int64_t now);
// The fields below the root (apiVersion, kind and metadata left out) and whether the field limit
// cut the list.
std::pair<std::vector<SchemaField>, bool> flatten_schema(const Json& root);
std::string schema_type_name(const Json& schema);
// json_value_text cut to 80 characters and "…".
std::string short_json(const Json& value);

// ---- Reads -------------------------------------------------------------------------------

// The bound on each CRD read and list (20 s); tests shorten it.
std::chrono::milliseconds read_timeout();
void set_read_timeout(std::chrono::milliseconds limit);

// Why a CRD or object name cannot stand as one path segment; nothing when it can.
std::optional<std::string> segment_problem(std::string_view what, std::string_view name);

std::expected<Json, std::string> get_crd(const Client& client, const std::string& name);
std::expected<Json, std::string> list_definitions(const Client& client);
std::expected<CrdDetail, std::string> crd_detail(const Client& client, const std::string& name);
std::expected<CrdSchema, std::string> crd_schema(const Client& client, const std::string& name,
                                                 const std::optional<std::string>& version);
std::expected<std::string, std::string> fetch_crd_raw(const Client& client,
                                                      const std::string& name);
// {"kind":"resources", items, columns, version, namespaced}.
std::expected<Json, std::string> list_resources(const Client& client, const std::string& crd,
                                                const std::optional<std::string>& version,
                                                const std::string& ns);
std::expected<CustomResourceDetail, std::string> resource_detail(
    const Client& client, const std::string& crd, const std::optional<std::string>& version,
    const std::string& ns, const std::string& name);
std::expected<std::string, std::string> fetch_resource_raw(
    const Client& client, const std::string& crd, const std::optional<std::string>& version,
    const std::string& ns, const std::string& name);

}  // namespace nebrix::k8s_crd_service
