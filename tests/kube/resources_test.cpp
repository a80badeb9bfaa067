// KYAML rendering, value texts, probes, events and the node viewer model.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "brookvault/k8s_kyaml.hpp"
#include "brookvault/k8s_resources.hpp"
#include "brookvault/k8s_viewer_service.hpp"
#include "kube_fixture.hpp"

namespace nebrix {
namespace {

using namespace std::chrono_literals;

TEST(Kyaml, RendersTheDialect) {
  // Blank input gives empty text, without even the document marker.
  EXPECT_EQ(*k8s_kyaml::kyaml_from_raw("   ", false), "");
  // Keys are sorted, so "a" comes first although the input starts with "b", and the last entry has
  // its comma too.
  EXPECT_EQ(*k8s_kyaml::kyaml_from_raw(R"({"b":1,"a":"x"})", false),
            "---\n{\n  a: \"x\",\n  b: 1,\n}\n");
  // One document covers the layout rules together: dropped managedFields, sorted keys, keys that
  // need quotes, a multi-line text, number forms, lists of scalars and of objects, and empty
  // containers.
  auto doc = *k8s_kyaml::kyaml_from_raw(
      R"({"metadata":{"name":"n","managedFields":[{"m":1}],"labels":{"app.kubernetes.io/name":"w",
          "1":"one","yes":"y","x-1":"z"}},
          "k":"line1\nline2","q":"a\"b","args":["-v","2"],"fl":[1.5,1e20,3.0,3,-0.0],
          "containers":[{"name":"a"},{"name":"b"}],"e":[],"o":{}})",
      false);
  // Scalars in a list take a line each, while objects in a list share their brackets as "}, {".
  // 1e20 is written out in full, 3.0 loses its fraction and -0.0 becomes 0. In the text
  // "line1\nline2", a backslash at the end of a written line hides the physical line break, so
  // only the written \n counts and the indentation is not part of the value.
  EXPECT_EQ(doc,
            "---\n{\n"
            "  args: [\n    \"-v\",\n    \"2\",\n  ],\n"
            "  containers: [{\n    name: \"a\",\n  }, {\n    name: \"b\",\n  }],\n"
            "  e: [],\n"
            "  fl: [\n    1.5,\n    100000000000000000000,\n    3,\n    3,\n    0,\n  ],\n"
            "  k: \"\\\n     line1\\n\\\n     line2\\\n    \",\n"
            "  metadata: {\n    labels: {\n      \"1\": \"one\",\n"
            "      app.kubernetes.io/name: \"w\",\n      x-1: \"z\",\n      \"yes\": \"y\",\n"
            "    },\n    name: \"n\",\n  },\n"
            "  o: {},\n"
            "  q: \"a\\\"b\",\n"
            "}\n");
  // The second argument keeps managedFields, which the call above dropped.
  EXPECT_NE(k8s_kyaml::kyaml_from_raw(R"({"metadata":{"managedFields":[]}})", true)
                ->find("managedFields"),
            std::string::npos);
  auto bad = k8s_kyaml::kyaml_from_raw("{nope", false);
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().starts_with("not valid JSON from the API server: ")) << bad.error();

  // Bare, these keys would be read as numbers, booleans, null or special floats, or do not fit the
  // plain key pattern, as with a leading underscore or an edge hyphen. Each must therefore stay
  // quoted.
  for (const auto& key : {"1", "123", "1e3", "no", "On", "NaN", "0x1F", "_hidden", "-a", "a-",
                          "with space", "~", ".inf"}) {
    SCOPED_TRACE(key);
    std::string out;
    // Called directly, the writer gives just the value, without the document marker or the final
    // line break.
    k8s_kyaml::write_value(out, nlohmann::json{{key, 1}}, 0, false);
    EXPECT_NE(out.find(std::string("\"") + key + "\": 1"), std::string::npos) << out;
  }
  // A tab stays raw, but a carriage return, the control character 0x01 and the backslash are
  // escaped.
  std::string esc;
  k8s_kyaml::escape_into(esc, "t\tr\r\x01\\");
  EXPECT_EQ(esc, "t\tr\\r\\x01\\\\");
  // Trailing characters after the digits are ignored, so "35+" gives 35, and blanks around the
  // number are allowed. Text that starts with no digit gives nothing, and neither does 4294967296,
  // which is one more than 32 bits can hold and must not wrap to 0.
  EXPECT_EQ(k8s_kyaml::parse_version_part("35+"), 35u);
  EXPECT_EQ(k8s_kyaml::parse_version_part(" 1 "), 1u);
  EXPECT_EQ(k8s_kyaml::parse_version_part("v1"), std::nullopt);
  EXPECT_EQ(k8s_kyaml::parse_version_part("4294967296"), std::nullopt);
}

// kubectl refuses a whole document over one raw control character, and a reader strips the
// blanks that open a continued line of a quoted text.
TEST(Kyaml, EscapesWhatKubectlRefusesRawAndBlanksThatOpenALine_Issue56) {
  // What kubectl would refuse raw, or YAML 1.1 would read as a line break, goes as an escape;
  // other text outside ASCII stays as it is.
  for (const auto& [raw, want] :
       {std::pair{"del\x7f", "del\\x7f"},
        std::pair{"\xc2\x80\xc2\x9b[\xc2\x9f", "\\x80\\x9b[\\x9f"},
        std::pair{"nel\xc2\x85", "nel\\N"}, std::pair{"\xe2\x80\xa8\xe2\x80\xa9", "\\L\\P"},
        std::pair{"\xef\xbf\xbe\xef\xbf\xbf", "\\uFFFE\\uFFFF"},
        std::pair{"\xc2\xa0\xc3\xa9\xe2\x80\xa7\xef\xbf\xbd\xf0\x9d\x84\x9e",
                  "\xc2\xa0\xc3\xa9\xe2\x80\xa7\xef\xbf\xbd\xf0\x9d\x84\x9e"}}) {
    SCOPED_TRACE(raw);
    std::string out;
    // The cases sit at the edges of the escaped ranges. U+0080, U+009B and U+009F take two bytes
    // each in UTF-8 but become one \x escape, while U+0085, U+2028 and U+2029 have the short names
    // \N, \L and \P. In the last case U+00A0, U+2027 and U+FFFD lie right beside escaped
    // characters and must pass through unchanged, as must a character of four bytes.
    k8s_kyaml::escape_into(out, raw);
    EXPECT_EQ(out, want);
  }
  // The same escaping must apply to whole documents, where the characters arrive as JSON escapes
  // and are decoded first.
  EXPECT_EQ(*k8s_kyaml::kyaml_from_raw(R"({"a":"x\u007fy\u0085"})", false),
            "---\n{\n  a: \"x\\x7fy\\N\",\n}\n");
  // A reader drops the blanks at the start of a continued line, so the first one is escaped: the
  // line "  b" is written as a backslash and two blanks, where the backslash protects the first
  // and the second then counts as content. A leading tab becomes \t. The blank after "c" is kept
  // because a backslash follows it.
  EXPECT_EQ(*k8s_kyaml::kyaml_from_raw(R"({"k":"a\n  b\n\tc "})", false),
            "---\n{\n  k: \"\\\n     a\\n\\\n     \\  b\\n\\\n     \\tc \\\n    \",\n}\n");
}

// The KYAML of a ConfigMap of hard strings, as keys and values, read by the real kubectl.
TEST(Kyaml, KubectlReadsEveryStringBackAsItWas_Issue56) {
  // The strings must differ from each other, because each also becomes an object key below and a
  // repeat would overwrite the earlier entry.
  const std::vector<std::string> hard = {
      "del \x7f",
      "c1 \u0080 \u009b31m \u009f",
      "nel\xc2\x85line",
      "ls\xe2\x80\xa8ps\xe2\x80\xa9",
      "\xef\xbf\xbe\xef\xbf\xbf",
      "\x01\x08\x0b\x0c\x1b[0m\x1f",
      "a\r\nb",
      "  lead\n  second\n\tthird \n",
      " \n",
      "\n",
      "tab\tin",
      "q\"b\\s",
      "yes",
      "1e3",
      "",
      "\u00fcn\u00efc\u00f6d\u00e9 \U0001D11E",
  };
  nlohmann::json data = nlohmann::json::object();
  nlohmann::json keys = nlohmann::json::object();
  // Each string is used once as a value under a plain key and once as a key, since the writer has
  // separate rules for the two.
  for (std::size_t i = 0; i < hard.size(); ++i) {
    data["k" + std::to_string(i)] = hard[i];
    keys[hard[i]] = std::to_string(i);
  }
  nlohmann::json object = {{"apiVersion", "v1"},
                           {"kind", "ConfigMap"},
                           {"metadata", {{"name", "hard-strings"}, {"namespace", "default"}}},
                           {"data", data},
                           {"extra", keys}};
  auto text = k8s_kyaml::kyaml_from_raw(object.dump(), false);
  ASSERT_TRUE(text) << text.error();

  testing::KubeFixture fx(
      nlohmann::json{{"tokens", {{"tok", "admin"}}},
                     {"objects", {{{"kind", "Namespace"}, {"metadata", {{"name", "default"}}}}}}});
  auto kc =
      fx.write_kubeconfig("- name: admin\n  user:\n    token: tok\n", {{"fx", "admin"}}, "fx");
  auto file = fx.dir() / "hard.kyaml";
  // Binary mode writes the bytes exactly as rendered, and the unnamed stream is closed by the end
  // of the statement, before kubectl opens the file.
  std::ofstream(file, std::ios::binary) << *text;
  std::string out;
  // The fixture serves no OpenAPI schema to validate against.
  ASSERT_EQ(
      testing::run_kubectl(
          kc.string(), "apply --dry-run=client --validate=false -o json -f " + file.string(), out),
      0)
      << out << "\n"
      << *text;
  // Parsing without exceptions turns bad output into a discarded value, so the check below can
  // show what kubectl printed instead of ending the test with a parse error.
  auto printed = nlohmann::json::parse(out, nullptr, false);
  ASSERT_FALSE(printed.is_discarded()) << out;
  // Compares with the data that went in, not with the rendered text, so any spelling that reads
  // back the same would pass.
  EXPECT_EQ(printed["data"], data) << *text;
  EXPECT_EQ(printed["extra"], keys) << *text;
}

// kubectl's reader takes underscores in numbers and 0X, 0B or 0O for prefixes, and dates and
// YAML 1.1's words as other types: such keys are quoted; version-like ones stay bare.
TEST(Kyaml, KeysAReaderTakesForAnotherTypeAreQuoted_Issue60) {
  // The bare keys are near misses: "0x" has a prefix but no digits, "1.2.3" has one dot too many
  // for a number, "1_a" mixes in a letter and "2002-12-14x" is no longer a date. Quoting them as
  // well would still be valid, but the test pins that the writer quotes no more than it needs to.
  for (const auto& [key, quoted] : std::vector<std::pair<std::string, bool>>{
           {"1_000", true},        {"1__0", true},
           {"0_7", true},          {"6_0", true},
           {"00_1", true},         {"1_0.5", true},
           {"1e1_0", true},        {"1_0e1_0", true},
           {"0XFF", true},         {"0B11", true},
           {"0o1_7", true},        {"0x_1", true},
           {"08", true},           {"1.", true},
           {"2002-12-14", true},   {"YES", true},
           {"Off", true},          {"nan", true},
           {"Infinity", true},     {"1.2.3", false},
           {"v1", false},          {"a_b", false},
           {"0x", false},          {"1_a", false},
           {"2002-12-14x", false}, {"kubernetes.io/os", false}}) {
    SCOPED_TRACE(key);
    std::string out;
    k8s_kyaml::write_value(out, nlohmann::json{{key, 1}}, 0, false);
    EXPECT_EQ(out, "{\n  " + (quoted ? "\"" + key + "\"" : key) + ": 1,\n}");
  }
}

// The page's YAML writer quotes the same texts: both tests read one table.
TEST(Kyaml, KeysOfTheSharedTypeWordTableAreQuotedAndTheirLookAlikesBare_Issue64) {
  std::ifstream table_file(std::string(NEBRIX_KUBE_FIXTURES) + "/yaml_type_words.json");
  auto table = nlohmann::json::parse(table_file, nullptr, false);
  // A missing file parses to a discarded value, and empty lists would let the loops below pass
  // without checking a single word.
  ASSERT_TRUE(table.is_object() && !table["quoted"].empty() && !table["plain"].empty());
  for (const auto& [list, quoted] : {std::pair{"quoted", true}, std::pair{"plain", false}}) {
    for (const auto& word : table[list]) {
      auto key = word.get<std::string>();
      SCOPED_TRACE(key);
      std::string out;
      k8s_kyaml::write_value(out, nlohmann::json{{key, 1}}, 0, false);
      EXPECT_EQ(out, "{\n  " + (quoted ? "\"" + key + "\"" : key) + ": 1,\n}");
    }
  }
}

// A reader takes a simple key of at most 1024 characters, quotes included; past that the whole
// document was refused.
TEST(Kyaml, KeyPastTheSimpleKeyLimitTakesTheExplicitForm_Issue60) {
  // Builds n characters of two bytes each, so that a limit counted in bytes gives a different
  // answer from one counted in characters.
  auto e_acute = [](std::size_t n) {
    std::string s;
    for (std::size_t i = 0; i < n; ++i) {
      s += "\xc3\xa9";
    }
    return s;
  };
  // A bare key fits up to 1024 characters and takes the "? " form at 1025. Blanks need quotes,
  // which count too: 1022 + 2 = 1024 still fits, 1023 + 2 does not. The accented key of 1022
  // characters is 2044 bytes long and still takes the simple form, so characters are counted.
  for (const auto& [key, written] : std::vector<std::pair<std::string, std::string>>{
           {std::string(1024, 'x'), std::string(1024, 'x')},
           {std::string(1025, 'x'), "? " + std::string(1025, 'x')},
           {std::string(1022, ' '), "\"" + std::string(1022, ' ') + "\""},
           {std::string(1023, ' '), "? \"" + std::string(1023, ' ') + "\""},
           {e_acute(1022), "\"" + e_acute(1022) + "\""},
           {e_acute(1023), "? \"" + e_acute(1023) + "\""}}) {
    SCOPED_TRACE(key.size());
    std::string out;
    k8s_kyaml::write_value(out, nlohmann::json{{key, "v"}}, 0, false);
    EXPECT_EQ(out, "{\n  " + written + ": \"v\",\n}");
  }
}

// The strings both YAML writers' tests share, as values and as keys, read back by the real
// kubectl: it needs no cluster to print a local file.
TEST(Kyaml, KubectlReadsEveryStringOfTheSharedTableBack_Issue60) {
  std::ifstream table_file(std::string(NEBRIX_KUBE_FIXTURES) + "/yaml_strings.json");
  auto table = nlohmann::json::parse(table_file, nullptr, false);
  // Without this check an unreadable or empty table would leave nothing to compare and the test
  // would pass.
  ASSERT_TRUE(table.is_array() && !table.empty());
  nlohmann::json data = nlohmann::json::object();
  nlohmann::json keys = nlohmann::json::object();
  for (std::size_t i = 0; i < table.size(); ++i) {
    data["k" + std::to_string(i)] = table[i];
    // The string is stored under itself, so a key that is read back wrongly shows up next to its
    // intended text.
    keys[table[i].get<std::string>()] = table[i];
  }
  nlohmann::json object = {{"apiVersion", "v1"},
                           {"kind", "ConfigMap"},
                           {"metadata", {{"name", "hard-strings"}, {"namespace", "default"}}},
                           {"data", data},
                           {"extra", keys}};
  auto text = k8s_kyaml::kyaml_from_raw(object.dump(), false);
  ASSERT_TRUE(text) << text.error();

  auto dir_name = (std::filesystem::temp_directory_path() / "nebrix-kyaml-XXXXXX").string();
  // mkdtemp replaces the XXXXXX in place, so it needs the string's own writable buffer, and the
  // path is valid only after this call.
  ASSERT_NE(::mkdtemp(dir_name.data()), nullptr);
  std::filesystem::path dir = dir_name;
  auto file = dir / "hard.kyaml";
  std::ofstream(file, std::ios::binary) << *text;
  std::string out;
  // The kubeconfig path points to a file that does not exist, so the developer's own configuration
  // plays no part; with `--local`, kubectl works from the file alone.
  int rc =
      testing::run_kubectl((dir / "no-kubeconfig").string(),
                           "annotate --local -o json -f " + file.string() + " checked=yes", out);
  // Removed before the result is checked, because a failing ASSERT returns at once and would leave
  // the folder behind.
  std::filesystem::remove_all(dir);
  ASSERT_EQ(rc, 0) << out.substr(0, 2000);
  auto printed = nlohmann::json::parse(out, nullptr, false);
  ASSERT_FALSE(printed.is_discarded()) << out.substr(0, 2000);
  EXPECT_EQ(printed["data"], data);
  // Compared key by key, so a failure names the one string that changed instead of printing two
  // large objects.
  for (const auto& [key, value] : keys.items()) {
    SCOPED_TRACE(value.dump());
    EXPECT_EQ(printed["extra"].value(key, nlohmann::json()), value);
  }
  // The loop looks only for expected keys; the count also catches ones that kubectl's output has
  // in addition.
  EXPECT_EQ(printed["extra"].size(), keys.size());
}

TEST(ValueText, TimestampsAgesAndQuantities) {
  using k8s_resources::timestamp_text;
  // Fractions lose their trailing zeros, so .100000 becomes .1, and a time with an offset is
  // converted to UTC: 12:00 at +02:00 is 10:00Z.
  EXPECT_EQ(timestamp_text(Json("2024-05-01T10:00:00Z")), "2024-05-01T10:00:00Z");
  EXPECT_EQ(timestamp_text(Json("2024-05-01T10:00:00.123456Z")), "2024-05-01T10:00:00.123456Z");
  EXPECT_EQ(timestamp_text(Json("2024-05-01T10:00:00.100000Z")), "2024-05-01T10:00:00.1Z");
  EXPECT_EQ(timestamp_text(Json("2024-05-01T12:00:00+02:00")), "2024-05-01T10:00:00Z");
  auto now = std::chrono::sys_days{std::chrono::year{2024} / 5 / 1} + 10h + 30s;
  // 10:00:30 minus 10:00:00 gives 30. A creation time in the future, as clock skew can produce,
  // gives 0 instead of a negative age, and so does a missing one.
  EXPECT_EQ(k8s_resources::age_seconds(Json{{"creationTimestamp", "2024-05-01T10:00:00Z"}}, now),
            30);
  EXPECT_EQ(k8s_resources::age_seconds(Json{{"creationTimestamp", "2030-01-01T00:00:00Z"}}, now),
            0);
  EXPECT_EQ(k8s_resources::age_seconds(Json::object(), now), 0);
  EXPECT_EQ(k8s_resources::int_or_string(Json(25)), "25");
  EXPECT_EQ(k8s_resources::int_or_string(Json("25%")), "25%");
  // The resource name is matched exactly, so "Storage" finds nothing.
  EXPECT_EQ(k8s_resources::quantity_str(Json{{"storage", "10Gi"}}, "storage"), "10Gi");
  EXPECT_EQ(k8s_resources::quantity_str(Json{{"storage", "10Gi"}}, "Storage"), std::nullopt);

  using k8s_viewer_service::parse_mem_to_bytes;
  // Ki and Gi are powers of 1024 and k is 1000, while "1K" is no known suffix and gives 0, as does
  // other unreadable text. Fractions are rounded: 2.5 gives 3, 500m is half a byte and gives 1,
  // 100m gives 0. In "1e3" the letter starts an exponent, but in "10E" it is a suffix for 10^18;
  // the product is too large for 64 signed bits and stops at the maximum.
  for (const auto& [text, want] :
       std::vector<std::pair<std::string, std::int64_t>>{{"", 0},
                                                         {"  ", 0},
                                                         {" 64Mi ", 67108864},
                                                         {"1Ki", 1024},
                                                         {"1k", 1000},
                                                         {"1K", 0},
                                                         {"2.5", 3},
                                                         {"1e3", 1000},
                                                         {"100m", 0},
                                                         {"500m", 1},
                                                         {"abcGi", 0},
                                                         {"1.5Gi", 1610612736},
                                                         {"129e6", 129000000},
                                                         {"10E", 9223372036854775807}}) {
    SCOPED_TRACE(text);
    EXPECT_EQ(parse_mem_to_bytes(text), want);
  }
  // CPU is counted in thousandths of a core, so "250m" is 250 and half a core is 500.
  EXPECT_EQ(k8s_viewer_service::parse_cpu_milli("250m"), 250);
  EXPECT_EQ(k8s_viewer_service::parse_cpu_milli("0.5"), 500);
  EXPECT_EQ(k8s_viewer_service::parse_pod_count("110"), 110);
  // Pod counts go through the same kind of rounding, so 1.5 becomes 2.
  EXPECT_EQ(k8s_viewer_service::parse_pod_count("1.5"), 2);
}

TEST(Probes, SummariesByHandler) {
  // The named port lets probes refer to "http" and have it resolved to 8080; "metrics" is not
  // declared, so that probe keeps the name as its port.
  auto container = Json::parse(R"({"name":"app","ports":[{"name":"http","containerPort":8080}]})");
  struct Case {
    const char* probe;
    std::optional<std::string> ip;
    const char* handler;
    const char* summary;
    std::optional<std::string> url;
    std::optional<std::string> path;
  };
  // The summary shows the path as written, while the URL and `http_path` get a leading slash, so
  // "ready" becomes "/ready". A missing path reads as "/", but an empty one stays empty in the
  // summary, which explains the two blanks in "GET  :8080". For HTTP, an empty pod IP is treated
  // like a missing one and gives the <podIP> placeholder. Timing appears only for the fields that
  // are set, and Exec has no URL.
  for (const auto& c : std::vector<Case>{
           {R"({"httpGet":{"port":"http","path":"/healthz"},"initialDelaySeconds":10,
               "periodSeconds":5,"timeoutSeconds":1,"failureThreshold":3})",
            "10.0.0.5", "HTTP GET",
            "GET /healthz :8080 (delay 10s period 5s timeout 1s fail \u00d73)",
            "http://10.0.0.5:8080/healthz", "/healthz"},
           {R"({"httpGet":{"port":"http","path":"ready","scheme":"HTTPS"}})", "", "HTTP GET",
            "GET ready :8080", "https://<podIP>:8080/ready", "/ready"},
           {R"({"httpGet":{"port":8080,"path":""}})", std::nullopt, "HTTP GET", "GET  :8080",
            "http://<podIP>:8080/", "/"},
           {R"({"httpGet":{"port":"metrics"}})", std::nullopt, "HTTP GET", "GET / :metrics",
            "http://<podIP>:metrics/", "/"},
           {R"({"tcpSocket":{"port":5432}})", "", "TCP", "tcp :5432", "tcp://:5432", std::nullopt},
           {R"({"grpc":{"port":50051,"service":"health"}})", "10.0.0.5", "gRPC",
            "grpc health :50051", "grpc://10.0.0.5:50051/health", std::nullopt},
           {R"({"exec":{"command":["cat","/tmp/healthy"]}})", std::nullopt, "Exec",
            "exec cat /tmp/healthy", std::nullopt, std::nullopt},
           {R"({"periodSeconds":10})", std::nullopt, "Unknown", "configured (period 10s)",
            std::nullopt, std::nullopt},
       }) {
    SCOPED_TRACE(c.probe);
    auto v = k8s_resources::format_probe("Liveness", Json::parse(c.probe), container, c.ip);
    EXPECT_EQ(v.handler, c.handler);
    EXPECT_EQ(v.summary, c.summary);
    EXPECT_EQ(v.url, c.url);
    EXPECT_EQ(v.http_path, c.path);
  }
  auto only_ready = Json::parse(R"({"name":"a","readinessProbe":{"tcpSocket":{"port":1}}})");
  // Only probes that the container declares are returned; the two other kinds add no empty
  // entries.
  auto probes = k8s_resources::probes_of_container(only_ready, std::nullopt);
  ASSERT_EQ(probes.size(), 1u);
  EXPECT_EQ(probes[0].kind, "Readiness");
  // The path is left out of the JSON for a TCP probe, so a reader can tell it from an HTTP probe
  // on "/".
  EXPECT_FALSE(k8s_resources::probe_json(probes[0]).contains("httpPath"));
}

TEST(Events, ViewFallbacks) {
  auto now = std::chrono::sys_days{std::chrono::year{2024} / 5 / 1} + 10h;
  // The event lacks most fields, so each fallback shows: eventTime stands in for lastTimestamp,
  // the event's own namespace for the object's, the host for the source name, and type and count
  // default to Normal and 1. The event lies 59.5 seconds before `now` and is reported as 60.
  auto v = k8s_resources::event_view(Json::parse(R"({"metadata":{"namespace":"default"},
      "involvedObject":{"kind":"Node","name":"n1"},"eventTime":"2024-05-01T09:59:00.500000Z",
      "source":{"host":"ip-1"}})"),
                                     now);
  auto j = json_io::encode(v);
  EXPECT_EQ(j.dump(),
            R"({"level":"Normal","reason":"","message":"","count":1,"objectKind":"Node",)"
            R"("objectName":"n1","objectNamespace":"default","firstSeen":null,)"
            R"("lastSeen":"2024-05-01T09:59:00.5Z","lastSeenSecondsAgo":60,"source":"ip-1"})");
  // An event without a time gets the largest possible age, so it cannot pass for a recent one.
  auto none = k8s_resources::event_view(Json::parse(R"({"type":"Warning","count":4})"), now);
  EXPECT_EQ(none.last_seen, std::nullopt);
  EXPECT_EQ(none.last_seen_seconds_ago, std::numeric_limits<std::int64_t>::max());
  EXPECT_EQ(none.object_namespace, std::nullopt);
  // A time in the future is reported as 0 seconds ago, and an empty namespace stays an empty text,
  // distinct from the missing one above.
  auto future = k8s_resources::event_view(
      Json::parse(R"({"lastTimestamp":"2030-01-01T00:00:00Z","involvedObject":{"namespace":""}})"),
      now);
  EXPECT_EQ(future.last_seen_seconds_ago, 0);
  EXPECT_EQ(future.object_namespace, "");
}

// Each node offers 2 cores, 4Gi and 110 pods, the base of the totals checked below. `extra` is
// merged into objects, but an array in it replaces the original array.
Json node(const std::string& name, const std::string& ready, Json extra = Json::object()) {
  Json n = {{"kind", "Node"},
            {"metadata", {{"name", name}, {"uid", "u-" + name}}},
            {"status",
             {{"conditions", Json::array({{{"type", "Ready"}, {"status", ready}}})},
              {"allocatable", {{"cpu", "2"}, {"memory", "4Gi"}, {"pods", "110"}}}}}};
  n.merge_patch(extra);
  return n;
}

// The single container asks for 100m. Passing "containers" in `spec_extra` replaces that list
// instead of adding to it.
Json pod(const std::string& name, const std::string& node_name, const char* phase,
         Json spec_extra = Json::object()) {
  Json p = {{"metadata", {{"name", name}, {"namespace", "default"}}},
            {"spec",
             {{"nodeName", node_name},
              {"containers",
               Json::array({{{"name", "c"}, {"resources", {{"requests", {{"cpu", "100m"}}}}}}})}}},
            {"status", {{"phase", phase}}}};
  p["spec"].merge_patch(spec_extra);
  // An empty node name stands for a pod not yet scheduled, which in Kubernetes lacks the field
  // rather than holding an empty text.
  if (node_name.empty()) {
    p["spec"].erase("nodeName");
  }
  return p;
}

TEST(ViewerModel, DistillsNodesAndPods) {
  // Several labels compete here: two name the role "worker", which must be listed once, and the
  // role label with nothing after its slash gives no role. The name "fargate-ip-1" outweighs the
  // SPOT label for the capacity type.
  auto n = k8s_viewer_service::distill_node(
      node("fargate-ip-1", "Unknown",
           {{"metadata",
             {{"labels",
               {{"node-role.kubernetes.io/", ""},
                {"node-role.kubernetes.io/worker", ""},
                {"kubernetes.io/role", "worker"},
                {"karpenter.sh/capacity-type", "SPOT"}}}}},
            {"spec",
             {{"taints", Json::array({{{"key", "node.kubernetes.io/unschedulable"},
                                       {"effect", "NoSchedule"}}})}}}}));
  EXPECT_EQ(n.status, "Unknown");
  EXPECT_FALSE(n.ready);
  // The taint alone marks the node as cordoned, while `unschedulable` stays false because the spec
  // does not set that field.
  EXPECT_TRUE(n.cordoned);
  EXPECT_FALSE(n.unschedulable);
  EXPECT_EQ(n.roles, std::vector<std::string>{"worker"});
  EXPECT_EQ(n.capacity_type, "fargate");
  // The provider's spelling ON_DEMAND is turned into the common "on-demand".
  auto on_demand = k8s_viewer_service::distill_node(
      node("a", "True",
           {{"metadata", {{"labels", {{"eks.amazonaws.com/capacityType", "ON_DEMAND"}}}}}}));
  EXPECT_EQ(on_demand.capacity_type, "on-demand");
  EXPECT_EQ(on_demand.kubelet_version, std::nullopt);

  // Two 100m containers and a 500m init container: 500; a 50m sidecar before it: 550.
  auto init = Json::parse(R"({"containers":[{"name":"a","resources":{"requests":{"cpu":"100m"}}},
      {"name":"b","resources":{"requests":{"cpu":"100m"}}}],
      "initContainers":[{"name":"i","resources":{"requests":{"cpu":"500m"},"limits":{"cpu":"1"}}}]})");
  auto p = k8s_viewer_service::distill_pod(
      Json{{"metadata", {{"name", "p"}, {"namespace", "ns"}}}, {"spec", init}});
  EXPECT_EQ(p.requests.cpu_milli, 500);
  EXPECT_EQ(p.limits.cpu_milli, 1000);
  // Without a uid in the metadata, namespace and name identify the pod; a missing phase reads as
  // Unknown.
  EXPECT_EQ(p.uid, "ns/p");
  EXPECT_EQ(p.phase, "Unknown");
  auto side = init;
  // The position matters: a sidecar placed first is already running when the init container
  // starts, so the two add up to 50 + 500 = 550. That still beats the 50 + 200 of the main phase.
  side["initContainers"].insert(side["initContainers"].begin(),
                                Json::parse(R"({"name":"s","restartPolicy":"Always",
                                    "resources":{"requests":{"cpu":"50m"}}})"));
  EXPECT_EQ(k8s_viewer_service::distill_pod(Json{{"spec", side}}).requests.cpu_milli, 550);
}

TEST(ViewerModel, RelistsReplaceTheLiveSetAndSnapshotsSumPerNode) {
  using kube::WatcherEvent;
  using kube::WatcherEventKind;
  k8s_viewer_service::ClusterState m;
  // A snapshot can be taken before anything was listed and gives zero totals and an empty list.
  auto snap = m.build_snapshot("s", 1);
  EXPECT_EQ(snap["summary"]["nodeCount"], 0);
  EXPECT_TRUE(snap["nodes"].empty());

  // Wraps an object as a watch event, so the model is driven directly, with no server or watcher
  // thread.
  auto ev = [](WatcherEventKind k, Json o = nullptr) { return WatcherEvent{k, std::move(o), {}}; };
  // The end of a listing marks the nodes as listed even if none arrived, which keeps an empty
  // cluster apart from one still loading.
  k8s_viewer_service::apply_node_event(m, ev(WatcherEventKind::relist_end));
  EXPECT_TRUE(m.nodes_listed);
  for (const auto& n : {node("b", "True"), node("a", "False"), node("ab", "True")}) {
    k8s_viewer_service::apply_node_event(m, ev(WatcherEventKind::changed, n));
  }
  // The pods cover the ways of being counted: p1 and p5 run on a listed node, p2 has finished, p3
  // has no node, and p4 names a node that is not in the model.
  for (const auto& p :
       {pod("p1", "a", "Running"), pod("p2", "a", "Succeeded"), pod("p3", "", "Pending"),
        pod("p4", "ghost", "Running"),
        pod("p5", "a", "Running",
            {{"containers", Json::array({{{"name", "c"},
                                          {"resources", {{"requests", {{"cpu", "300m"}}}}}}})}})}) {
    k8s_viewer_service::apply_pod_event(m, ev(WatcherEventKind::changed, p));
  }
  snap = m.build_snapshot("s", 7);
  EXPECT_EQ(snap["type"], "snapshot");
  EXPECT_EQ(snap["revision"], 7);
  // totalPods is 4, as the finished p2 is left out. podsUsed and the requested CPU count just p1
  // and p5, the pods on known nodes: 100 + 300 = 400. The allocatable totals are three times one
  // node's: 6000 milli, 12 GiB and 330 pods.
  EXPECT_EQ(snap["summary"].dump(),
            R"({"nodeCount":3,"readyNodes":2,"notReadyNodes":1,"cordonedNodes":0,)"
            R"("deletingNodes":0,"totalPods":4,"cpuAllocatableMilli":6000,"cpuRequestedMilli":400,)"
            R"("memAllocatableBytes":12884901888,"memRequestedBytes":0,"podsAllocatable":330,)"
            R"("podsUsed":2})");
  ASSERT_EQ(snap["nodes"].size(), 3u);
  // Nodes are sorted by name, not by arrival, since "b" was added first.
  EXPECT_EQ(snap["nodes"][0]["name"], "a");
  EXPECT_EQ(snap["nodes"][1]["name"], "ab");
  EXPECT_EQ(snap["nodes"][0]["pods"][0]["name"], "p5");  // largest request first
  EXPECT_EQ(snap["nodes"][0]["cpuRequestedMilli"], 400);

  // A relist that misses node "b" drops it at its end, not before.
  k8s_viewer_service::apply_node_event(m, ev(WatcherEventKind::relist_start));
  k8s_viewer_service::apply_node_event(m, ev(WatcherEventKind::relisted, node("a", "True")));
  // The old set stays visible during the relist, so a snapshot taken now would not show a
  // half-empty cluster.
  EXPECT_EQ(m.nodes.size(), 3u);
  k8s_viewer_service::apply_node_event(m, ev(WatcherEventKind::relist_end));
  // Neither "b" nor "ab" was seen in this relist, so both go and only "a" is left.
  EXPECT_EQ(m.nodes.size(), 1u);
  // These pods have no uid, so they are stored under namespace/name; the deletion must arrive at
  // that same key to find its entry.
  k8s_viewer_service::apply_pod_event(m, ev(WatcherEventKind::deleted, pod("p3", "", "Pending")));
  EXPECT_EQ(m.pods.count("default/p3"), 0u);
}

}  // namespace
}  // namespace nebrix
