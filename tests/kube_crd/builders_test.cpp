// The pure builders of custom resources: version priority, the JSONPath subset and its cells,
// rows, statuses and schema flattening.
#include <gtest/gtest.h>

#include "brookvault/k8s_crd_service.hpp"

namespace nebrix {
namespace {

using namespace k8s_crd_service;
using Strings = std::vector<std::string>;

// The builders take the clock as an argument, so ages come out exact: a time of 09:59:00Z on that
// day is 60 seconds old and 09:00:00Z is 3600.
constexpr std::int64_t now = 1'714'557'600;  // 2024-05-01T10:00:00Z

// Wraps a JSON array of versions in a minimal CRD. It sets no status, so crd_to_row reports "Not
// established" unless a test adds conditions itself. Malformed text makes Json::parse throw and
// fails the test.
Json crd_with(const char* versions) {
  return Json{{"metadata", {{"name", "widgets.example.com"}}},
              {"spec",
               {{"group", "example.com"},
                {"scope", "Namespaced"},
                {"names", {{"kind", "Widget"}, {"plural", "widgets"}}},
                {"versions", Json::parse(versions)}}}};
}

TEST(VersionPriority, OrdersGaBetaAlphaThenOddNames) {
  Strings names{"foo", "v1alpha1", "v1beta",       "v2",      "v1beta1",   "v1",
                "v10", "bar",      "v99999999999", "v1gamma", "v11alpha2", "v3beta2"};
  std::stable_sort(names.begin(), names.end(),
                   [](const auto& a, const auto& b) { return version_higher(a, b); });
  // Stable versions come first, highest major first, then beta, then alpha, so v11alpha2 ranks
  // below v1beta. A missing minor number ranks below 1, which puts v1beta after v1beta1. Names
  // outside the pattern follow in plain string order. The eleven-digit v99999999999 counts as one
  // of those; read as a number it would lead the list.
  EXPECT_EQ(names, (Strings{"v10", "v2", "v1", "v3beta2", "v1beta1", "v1beta", "v11alpha2",
                            "v1alpha1", "bar", "foo", "v1gamma", "v99999999999"}));
}

TEST(VersionResolution, ServedVersionsPreferredAndErrors) {
  // The storage version v2 is not served here, so the served list and the storage version have to
  // be worked out independently.
  auto crd = crd_with(R"([{"name":"v1beta1","served":true},{"name":"v1","served":true},
    {"name":"v1alpha1","served":true,"storage":false},{"name":"v2","served":false,"storage":true}])");
  auto row = crd_to_row(crd);
  // Unserved versions are left out and the rest are sorted by priority, not kept in the order of
  // the document.
  EXPECT_EQ(row.versions, (Strings{"v1", "v1beta1", "v1alpha1"}));
  EXPECT_EQ(row.preferred_version, "v1");
  EXPECT_EQ(row.storage_version, "v2");
  EXPECT_EQ(resolve_crd(crd, std::nullopt)->version, "v1");
  // An empty version string means the same as no version at all: both pick the preferred one.
  EXPECT_EQ(resolve_crd(crd, "")->resource.api_version, "example.com/v1");
  // A version that exists but is not served and a version that does not exist get different
  // sentences.
  EXPECT_EQ(resolve_crd(crd, "v2").error(), "widgets.example.com version v2 is not served");
  EXPECT_EQ(resolve_crd(crd, "v9").error(), "widgets.example.com has no version v9");

  // Neither name fits the version pattern, so string order decides and alpha wins although zeta is
  // listed first.
  auto odd = crd_with(R"([{"name":"zeta","served":true},{"name":"alpha","served":true}])");
  EXPECT_EQ(crd_to_row(odd).versions, (Strings{"alpha", "zeta"}));
  EXPECT_EQ(preferred_version(odd), "alpha");

  // With nothing served there is no fallback to an unserved version: the list is empty, the
  // preferred version is nullopt and resolving fails.
  auto none = crd_with(R"([{"name":"v1","served":false}])");
  EXPECT_TRUE(crd_to_row(none).versions.empty());
  EXPECT_EQ(preferred_version(none), std::nullopt);
  EXPECT_EQ(resolve_crd(none, std::nullopt).error(), "widgets.example.com serves no versions");
  EXPECT_EQ(crd_to_row(none).status, "Not established");
}

TEST(VersionResolution, DropsCreationTimestampColumns) {
  // The Age path is written with outer spaces, braces and a leading $, so the column is recognised
  // by its normalised path, not by its raw text.
  auto crd = crd_with(R"([{"name":"v1","served":true,"additionalPrinterColumns":[
    {"name":"Age","type":"date","jsonPath":" {$.metadata.creationTimestamp}} "},
    {"name":"Size","type":"integer","jsonPath":".spec.size","priority":1}]}])");
  auto r = resolve_crd(crd, std::nullopt);
  ASSERT_TRUE(r);
  // Only the creation-timestamp column goes. Size stays although its priority is 1, so priority
  // does not filter columns here.
  ASSERT_EQ(r->columns.size(), 1U);
  EXPECT_EQ(r->columns[0].name, "Size");
  EXPECT_EQ(r->columns[0].priority, 1);
}

TEST(CrdStatus, FirstMatchingRule) {
  struct Case {
    const char* object;
    const char* status;
  };
  // The cases run from the strongest rule to the weakest. A deletion timestamp beats Established,
  // and so does NamesAccepted being False. In the second case the False entry decides although a
  // later entry of the same type says True.
  for (const auto& c : std::vector<Case>{
           {R"({"metadata":{"deletionTimestamp":"2024-01-01T00:00:00Z"},
                "status":{"conditions":[{"type":"Established","status":"True"}]}})",
            "Terminating"},
           {R"({"status":{"conditions":[{"type":"Established","status":"True"},
                {"type":"NamesAccepted","status":"False"},{"type":"NamesAccepted","status":"True"}]}})",
            "Names not accepted"},
           {R"({"status":{"conditions":[{"type":"Established","status":"True"}]}})", "Established"},
           {R"({"status":{"conditions":[{"type":"Established","status":"False"}]}})",
            "Not established"},
           {R"({})", "Not established"},
       }) {
    EXPECT_EQ(crd_status(Json::parse(c.object)), c.status) << c.object;
  }
}

TEST(DerivedStatus, PhaseThenReadyCondition) {
  struct Case {
    const char* object;
    std::optional<std::string> status;
  };
  // A non-empty phase wins and an empty one falls through to the Ready condition. A reason is put
  // in brackets only when it has text. An entry whose type is not a string is skipped, but the
  // first Ready entry ends the search: without a status it gives nullopt even if a later Ready
  // says True. Conditions that are not an array count as absent.
  for (
      const auto& c : std::vector<Case>{
          {R"({})", std::nullopt},
          {R"({"status":{"phase":"Running"}})", "Running"},
          {R"({"status":{"phase":"","conditions":[{"type":"Ready","status":"False","reason":"R"}]}})",
           "Not Ready (R)"},
          {R"({"status":{"conditions":[{"type":"Ready","status":"False","reason":""}]}})",
           "Not Ready"},
          {R"({"status":{"conditions":[{"type":"Ready","status":"Unknown"}]}})", "Unknown"},
          {R"({"status":{"conditions":[{"type":"Ready","status":""}]}})", "Unknown"},
          {R"({"status":{"conditions":[{"type":1},{"type":"Ready","status":"True"}]}})", "Ready"},
          {R"({"status":{"conditions":[{"type":"Ready"},{"type":"Ready","status":"True"}]}})",
           std::nullopt},
          {R"({"status":{"conditions":{"type":"Ready"}}})", std::nullopt},
      }) {
    EXPECT_EQ(derived_status(Json::parse(c.object)), c.status) << c.object;
  }
}

TEST(JsonPath, ParseErrorsGiveTheirSentences) {
  struct Case {
    const char* path;
    const char* error;
  };
  // Each message quotes the offending piece: the selector with its brackets, the filter body
  // without them, or the whole path. In the last case the unexpected character takes two bytes in
  // UTF-8 and both are quoted, since one alone would be invalid text.
  for (const auto& c : std::vector<Case>{
           {"..spec", "recursive descent (..) is not supported"},
           {".items[1:2]", "slices are not supported"},
           {".a[foo]", "unsupported selector [foo]"},
           {".a[-]", "unsupported selector [-]"},
           {".a[?@.x]", "malformed filter [?@.x]"},
           {".a[?(x==1)]", "filter must start with @: x==1"},
           {".a[?(@.b[0]==1)]", "unsupported filter path: @.b[0]"},
           {".a[?(@.b==nope)]", "unsupported filter literal: nope"},
           {".a.[0]", "empty field name in .a.[0]"},
           {".a[0", "unclosed '[' in .a[0"},
           {".a[0]x", "unexpected 'x' in .a[0]x"},
           {".a[0]\xc3\xa9", "unexpected '\xc3\xa9' in .a[0]\xc3\xa9"},
       }) {
    auto parsed = parse_json_path(c.path);
    // The assertion ends the test here if a path parses, because the next line reads an error that
    // would then not exist.
    ASSERT_FALSE(parsed) << c.path;
    EXPECT_EQ(parsed.error(), c.error);
    PrinterColumn col{.name = "x",
                      .column_type = "string",
                      .format = {},
                      .description = {},
                      .priority = 0,
                      .json_path = c.path};
    // A path that does not parse gives an empty cell, not an error and not a partial result. The
    // object does have a[0], so a renderer that ignored the tail of .a[0]x would return {"b":1}
    // and fail here.
    EXPECT_EQ(printer_cell(col, Json::parse(R"({"a":[{"b":1}]})"), now), PrinterCell{});
  }
}

TEST(JsonPath, EquivalentFormsAndEscapes) {
  // Outer spaces, braces, the leading $ and the leading dot are all optional, and none of them
  // adds a segment: each spelling yields spec and replicas.
  for (const char* p : {"{.spec.replicas}", ".spec.replicas", "spec.replicas", "$.spec.replicas",
                        " { $.spec.replicas } "}) {
    auto parsed = parse_json_path(p);
    ASSERT_TRUE(parsed) << p;
    ASSERT_EQ(parsed->size(), 2U) << p;
    EXPECT_EQ((*parsed)[1].name, "replicas");
  }
  // These paths parse to zero segments. That is a valid path which selects the whole object, as
  // the last check of RendersByColumnType shows.
  for (const char* p : {"", "$", "{}"}) {
    EXPECT_TRUE(parse_json_path(p)->empty()) << p;
  }
  // The result is the unescaped name and the index of the first character not consumed. The
  // escaped dot at index 2 belongs to the name; the plain dot at index 4 ends it.
  EXPECT_EQ(read_ident(R"(a\.b.c)", 0), (std::pair<std::string, std::size_t>{"a.b", 4}));
  // Spaces around the quotes are dropped and an escaped quote is unescaped. A literal that opens
  // with one kind of quote and closes with the other is refused.
  EXPECT_EQ(unquote(R"( 'it\'s' )"), "it's");
  EXPECT_EQ(unquote("'x\""), std::nullopt);
}

TEST(PrinterCell, RendersByColumnType) {
  // The fields sit on the edges of the conversions: a whole number stored as a float, an integer
  // above the signed 64-bit range, times in the future, a date with month 99, and a key that
  // contains both a dot and a closing bracket.
  auto object = Json::parse(R"({
    "metadata": {"name": "w", "annotations": {"a.b/c]": "dotted"}},
    "spec": {"replicas": 3, "ratio": 1.5, "two": 2.0, "half": 2.5, "text": "2", "flag": true,
             "sflag": "true", "big": 18446744073709551615, "list": [1, 2, 3], "nil": null,
             "when": "2024-05-01T09:59:00Z", "later": "2030-01-01T00:00:00+02:00",
             "far": "9999-12-31T23:59:59Z", "farbad": "9999-99-99",
             "obj": {"z": 1, "a": [true]}},
    "status": {"conditions": [
      {"type": "Ready", "status": "True"}, {"type": "Synced", "status": "False", "x": null},
      {"type": "Ready", "status": "Twice", "x": 4}]}})");
  struct Case {
    const char* path;
    const char* type;
    std::optional<std::string> text;
    std::optional<double> number;
  };
  using std::nullopt;
  // Integer columns accept 2.0 but not 2.5 or the string "2", and clamp a value that is too large
  // to the signed 64-bit maximum. Date columns keep the original text and put the age in seconds
  // in number: 60 for one minute ago, 0 for a future time. Several matches are joined with spaces
  // and lose their number, even in an integer column. In filters, x!=4 also accepts entries where
  // x is missing or null, a bare @.x rejects null, and 4, "4" and 4.0 all match the number 4.
  for (const auto& c : std::vector<Case>{
           {".spec.replicas", "integer", "3", 3},
           {".spec.two", "integer", "2", 2},
           {".spec.half", "integer", nullopt, nullopt},
           {".spec.text", "integer", nullopt, nullopt},
           {".spec.big", "integer", "9223372036854775807", 9223372036854775807.0},
           {".spec.ratio", "number", "1.5", 1.5},
           {".spec.flag", "boolean", "true", nullopt},
           {".spec.sflag", "boolean", nullopt, nullopt},
           {".spec.when", "date", "2024-05-01T09:59:00Z", 60},
           {".spec.later", "date", "2030-01-01T00:00:00+02:00", 0},
           {".spec.text", "date", nullopt, nullopt},
           {".spec.far", "date", "9999-12-31T23:59:59Z", 0},
           {".spec.farbad", "date", nullopt, nullopt},
           {".spec.list[-1]", "string", "3", nullopt},
           {".spec.list[3]", "string", nullopt, nullopt},
           {".spec.list[*]", "integer", "1 2 3", nullopt},
           {".spec.nil", "string", nullopt, nullopt},
           {".spec.obj", "string", R"({"a":[true],"z":1})", nullopt},
           {".spec.obj.*", "string", R"([true] 1)", nullopt},
           {".metadata.annotations['a.b/c]']", "string", "dotted", nullopt},
           {R"(.status.conditions[?(@.type=="Ready")].status)", "string", "True Twice", nullopt},
           {R"(.status.conditions[?(@.type=='Synced')].status)", "string", "False", nullopt},
           {".status.conditions[?(@.x!=4)].type", "string", "Ready Synced", nullopt},
           {".status.conditions[?(@.x)].type", "string", "Ready", nullopt},
           {".status.conditions[?(@.x==4)].status", "string", "Twice", nullopt},
           {R"(.status.conditions[?(@.x=="4")].status)", "string", "Twice", nullopt},
           {".status.conditions[?(@.x==4.0)].status", "string", "Twice", nullopt},
       }) {
    PrinterColumn col{.name = "c",
                      .column_type = c.type,
                      .format = {},
                      .description = {},
                      .priority = 0,
                      .json_path = c.path};
    auto cell = printer_cell(col, object, now);
    EXPECT_EQ(cell.text, c.text) << c.path;
    EXPECT_EQ(cell.number, c.number) << c.path;
  }
  PrinterColumn whole{.name = "c",
                      .column_type = "string",
                      .format = {},
                      .description = {},
                      .priority = 0,
                      .json_path = "{}"};
  // The object is printed as compact JSON with its keys sorted, so the text does not depend on the
  // order in which they were written.
  EXPECT_EQ(printer_cell(whole, Json::parse(R"({"b":1,"a":2})"), now).text, R"({"a":2,"b":1})");
}

TEST(CustomResourceRow, CellsPerColumnAndStatus) {
  // The object has only a generateName, which stands in for the missing name in the row.
  auto object = Json::parse(R"({"metadata":{"generateName":"w-","namespace":"a","uid":"u"},
    "spec":{"size":2},"status":{"phase":"Up"}})");
  // The second path does not parse. The row must still hold one cell per column, because cells are
  // matched to columns by position.
  std::vector<PrinterColumn> cols{
      printer_column({{"name", "S"}, {"type", "integer"}, {"jsonPath", ".spec.size"}}),
      printer_column({{"name", "Bad"}, {"type", "string"}, {"jsonPath", "..x"}})};
  auto row = custom_resource_row(object, cols, now);
  EXPECT_EQ(row.name, "w-");
  EXPECT_EQ(row.ns, "a");
  ASSERT_EQ(row.cells.size(), 2U);
  EXPECT_EQ(row.cells[0].text, "2");
  EXPECT_EQ(row.cells[1], PrinterCell{});
  EXPECT_EQ(row.status, "Up");
}

TEST(WatchKind, ParsesCrdAndVersion) {
  using K = std::optional<std::pair<std::string, std::optional<std::string>>>;
  // A kind needs the cr: prefix and a non-empty CRD name before any @, so cr:@v1 is refused even
  // though it carries a version.
  EXPECT_EQ(parse_cr_watch_kind("cr:"), K{});
  EXPECT_EQ(parse_cr_watch_kind("cr:@v1"), K{});
  EXPECT_EQ(parse_cr_watch_kind("pods"), K{});
  // A trailing @ with nothing after it means that no version was asked for. It does not produce an
  // empty version string.
  EXPECT_EQ(parse_cr_watch_kind("cr:w.example.com@"), K({"w.example.com", std::nullopt}));
  EXPECT_EQ(parse_cr_watch_kind("cr:w.example.com@v1"), K({"w.example.com", "v1"}));
}

TEST(CrdDetail, VersionsConditionsAndConversion) {
  auto crd = crd_with(R"([{"name":"v1beta1","served":true},{"name":"v1","served":false,
      "deprecated":true,"subresources":{"scale":{},"status":{}}},{"name":"v2","served":true,
      "schema":{"openAPIV3Schema":{"type":"object"}}}])");
  // The three conditions cover an empty status with only an update time, a transition time that is
  // not a date, and an entry without a type.
  crd["status"] = Json::parse(R"({"storedVersions":["v1"],"conditions":[
      {"type":"A","status":"","lastUpdateTime":"2024-05-01T09:00:00Z"},
      {"type":"B","status":"True","lastTransitionTime":"yesterday"},{"status":"True"}]})");
  auto d = crd_detail_from(crd, now);
  Strings order;
  for (const auto& v : d.versions) {
    order.push_back(v.name);
  }
  // Served versions come before unserved ones, and priority orders each group. That is why the
  // unserved v1 ends up behind v1beta1, which it would otherwise outrank.
  EXPECT_EQ(order, (Strings{"v2", "v1beta1", "v1"}));
  // Subresources come out in a fixed order with status first, although the CRD names scale first.
  EXPECT_EQ(d.versions[2].subresources, (Strings{"status", "scale"}));
  EXPECT_TRUE(d.versions[2].deprecated);
  EXPECT_TRUE(d.versions[0].has_schema);
  EXPECT_EQ(d.conversion_strategy, "None");
  // The entry without a type is dropped, the other two keep their order.
  ASSERT_EQ(d.conditions.size(), 2U);
  EXPECT_EQ(d.conditions[0].status, "Unknown");
  // With no lastTransitionTime the update time is used instead. Its age is 10:00 minus 09:00, or
  // 3600 seconds.
  EXPECT_EQ(d.conditions[0].last_transition, "2024-05-01T09:00:00Z");
  EXPECT_EQ(d.conditions[0].last_transition_seconds_ago, 3600);
  // Text that is not a date is still passed on for display, only its age is missing.
  EXPECT_EQ(d.conditions[1].last_transition, "yesterday");
  EXPECT_EQ(d.conditions[1].last_transition_seconds_ago, std::nullopt);
  crd["spec"]["conversion"] = {{"strategy", "Webhook"}};
  EXPECT_EQ(crd_detail_from(crd, now).conversion_strategy, "Webhook");
}

TEST(CustomResourceDetail, ResolvedKindAndPrinterValues) {
  auto crd = crd_with(R"([{"name":"v1","served":true,"additionalPrinterColumns":[
    {"name":"Age","type":"date","jsonPath":".metadata.creationTimestamp"},
    {"name":"Size","type":"integer","jsonPath":".spec.size","description":"how big"}]}])");
  auto r = resolve_crd(crd, std::nullopt);
  ASSERT_TRUE(r);
  // The apiVersion differs from the resolved one and there is no kind and no spec, which shows
  // what the builder takes from the CRD. The observed generation is the largest unsigned 64-bit
  // value.
  auto object = Json::parse(R"({"apiVersion":"other/v9","metadata":{"name":"w","generation":3,
    "ownerReferences":[{"kind":"Thing","name":"t","controller":true}],"finalizers":["f"]},
    "status":{"observedGeneration":18446744073709551615}})");
  // These columns are read straight from the CRD and still include Age, so the drop to one printer
  // value happens in custom_resource_detail_from and not in resolve_crd.
  std::vector<PrinterColumn> cols;
  for (const auto& c : crd["spec"]["versions"][0]["additionalPrinterColumns"]) {
    cols.push_back(printer_column(c));
  }
  auto d = custom_resource_detail_from(object, *r, cols, now);
  EXPECT_EQ(d.api_version, "example.com/v1");
  EXPECT_EQ(d.kind, "Widget");
  EXPECT_EQ(d.generation, 3);
  // A generation beyond the signed range is reported as absent. Printer cells differ: they clamp
  // such a number.
  EXPECT_EQ(d.observed_generation, std::nullopt);
  ASSERT_EQ(d.printer_values.size(), 1U);
  EXPECT_EQ(d.printer_values[0].name, "Size");
  // The object has no .spec.size, so Size stays in the list with an empty cell.
  EXPECT_EQ(d.printer_values[0].cell, PrinterCell{});
  EXPECT_TRUE(d.spec.is_null());
  ASSERT_EQ(d.owners.size(), 1U);
  EXPECT_TRUE(d.owners[0].controller);
}

// Packs path, depth and type into one pair, such as spec.any@1 with any, so that a whole schema
// can be compared in a single assertion that also fixes the order.
std::vector<std::pair<std::string, std::string>> paths_and_types(const Json& root) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& f : flatten_schema(root).first) {
    out.emplace_back(f.path + "@" + std::to_string(f.depth), f.field_type);
  }
  return out;
}

TEST(Schema, FlattensPropertiesItemsAndMaps) {
  auto root = Json::parse(R"({"type":"object","properties":{
    "status":{"type":"object"},"kind":{"type":"string"},"metadata":{"type":"object"},
    "spec":{"type":"object","required":["containers"],"properties":{
      "containers":{"type":"array","items":{"type":"object","properties":{
        "name":{"type":"string","enum":["a",1]},"image":{"type":"string","default":"x"}}}},
      "labels":{"type":"object","additionalProperties":{"type":"string"}},
      "ports":{"type":"object","additionalProperties":{"type":"object","properties":{
        "port":{"x-kubernetes-int-or-string":true}}}},
      "any":{"x-kubernetes-preserve-unknown-fields":true},
      "nested":{"type":"array","items":{"type":"object","additionalProperties":{
        "type":"array","items":{"type":"string"}}}},
      "embedded":{"type":"object","x-kubernetes-embedded-resource":true}}}}})");
  using P = std::vector<std::pair<std::string, std::string>>;
  // Root kind and metadata are left out while spec and status stay. Siblings are sorted by name
  // and a parent comes right before its children. Stepping through array items adds [] to the path
  // and through map values {}, but neither adds depth: spec.containers is at 1 and
  // spec.containers[].image at 2.
  EXPECT_EQ(paths_and_types(root), (P{{"spec@0", "object"},
                                      {"spec.any@1", "any"},
                                      {"spec.containers@1", "[]object"},
                                      {"spec.containers[].image@2", "string"},
                                      {"spec.containers[].name@2", "string"},
                                      {"spec.embedded@1", "Object"},
                                      {"spec.labels@1", "map[string]string"},
                                      {"spec.nested@1", "[]map[string][]string"},
                                      {"spec.ports@1", "map[string]object"},
                                      {"spec.ports{}.port@2", "int-or-string"},
                                      {"status@0", "object"}}));
  auto fields = flatten_schema(root).first;
  // The indexes follow the list above: 2 is spec.containers, 3 is its image and 4 its name.
  EXPECT_TRUE(fields[2].required);
  // Strings appear without JSON quotes and other values as their JSON text, so the number 1
  // becomes "1".
  EXPECT_EQ(fields[4].enum_values, (Strings{"a", "1"}));
  EXPECT_EQ(fields[3].default_value, "x");
  // The limit is 80 characters before the ellipsis is added, so a cut text is one character longer
  // than the limit and a text of exactly 80 is unchanged.
  EXPECT_EQ(short_json(std::string(100, 'x')), std::string(80, 'x') + "\u2026");
  EXPECT_EQ(short_json(std::string(80, 'x')), std::string(80, 'x'));
}

TEST(Schema, BoundsDepthFieldsAndWrapping) {
  // Twenty levels deep: fields down to depth 16 only, not truncated.
  Json deep = {{"type", "object"}};
  // Each pass wraps the schema in one more object, giving properties at depths 0 to 19.
  for (int i = 0; i < 20; ++i) {
    deep = {{"type", "object"}, {"properties", {{"p", deep}}}};
  }
  auto [fields, truncated] = flatten_schema(deep);
  // Cutting at the depth limit does not set the flag; it reports only the limit on the number of
  // fields.
  EXPECT_FALSE(truncated);
  EXPECT_EQ(fields.back().depth, 16U);

  // Exactly 4000 fields fit; one more is refused and marks the result.
  auto wide = [](int n) {
    Json props = Json::object();
    for (int i = 0; i < n; ++i) {
      // Starting at 100000 gives all names the same length, so their string order is also their
      // numeric order.
      props["f" + std::to_string(100000 + i)] = {{"type", "string"}};
    }
    return Json{{"properties", props}};
  };
  EXPECT_EQ(flatten_schema(wide(4000)).first.size(), 4000U);
  EXPECT_FALSE(flatten_schema(wide(4000)).second);
  EXPECT_EQ(flatten_schema(wide(4001)).first.size(), 4000U);
  EXPECT_TRUE(flatten_schema(wide(4001)).second);

  // Items inside items without end keep the depth; the walk and the type name still stop.
  std::string text = R"({"properties":{"x":)";
  for (int i = 0; i < 3000; ++i) {
    text += R"({"type":"array","items":)";
  }
  // Each of the 3000 arrays opened one brace, so as many close them; the last two close properties
  // and the root.
  text += R"({"type":"string"})" + std::string(3000, '}') + "}}";
  auto root = Json::parse(text);
  auto [f, t] = flatten_schema(root);
  ASSERT_EQ(f.size(), 1U);
  EXPECT_FALSE(t);
  // Only the start of the type name is checked, because the name is cut off before it reaches the
  // string type at the bottom.
  EXPECT_TRUE(f[0].field_type.starts_with("[][][]"));
}

}  // namespace
}  // namespace nebrix
