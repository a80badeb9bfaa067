#pragma once
// KYAML: the Kubernetes dialect of YAML with every string double-quoted and flow-style braces
// and brackets. Renders the raw JSON of an object for the page's KYAML view.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace nebrix::k8s_kyaml {

// "---\n" + the document + "\n"; "" for blank input. Unless `include_managed_fields`,
// metadata.managedFields of a root object is left out. Error: "not valid JSON from the API
// server: " + the parser's reason.
std::expected<std::string, std::string> kyaml_from_raw(std::string_view raw,
                                                       bool include_managed_fields);

// Appends one value at indent `indent`, followed by "," when `comma`. Object keys are written in
// byte order.
void write_value(std::string& out, const nlohmann::json& value, std::size_t indent, bool comma);

// Appends the escaped body of a double-quoted string.
void escape_into(std::string& out, std::string_view text);

// Leading digits after trimming, as an unsigned 32-bit number ("35+" gives 35, "v1" nothing).
std::optional<std::uint32_t> parse_version_part(std::string_view text);

}  // namespace nebrix::k8s_kyaml
