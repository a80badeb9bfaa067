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

// The longest KYAML text rendered; indentation grows with depth, so a deep document of a few
// kilobytes could otherwise ask for hundreds of megabytes.
inline constexpr std::size_t kyaml_output_cap = std::size_t{64} << 20;
inline constexpr std::string_view too_large_text =
    "This object is too large to show as KYAML (more than 64 MiB of text).";

// "---\n" + the document + "\n"; "" for blank input. Unless `include_managed_fields`,
// metadata.managedFields of a root object is left out. Errors: "not valid JSON from the API
// server: " + the parser's reason (also for a document nested past input::max_json_depth), and
// `too_large_text`.
std::expected<std::string, std::string> kyaml_from_raw(std::string_view raw,
                                                       bool include_managed_fields);

// Appends one value at indent `indent`, followed by "," when `comma`. Object keys are written in
// byte order: bare only where no YAML 1.1 or 1.2 reader takes them for another type, and in the
// explicit "? " form past 1024 characters. Recursive: the value must lie within
// input::max_json_depth. Writes nothing more once `out` is past kyaml_output_cap.
void write_value(std::string& out, const nlohmann::json& value, std::size_t indent, bool comma);

// Appends the escaped body of a double-quoted string: controls but tab, DEL, C1, U+2028, U+2029,
// U+FFFE and U+FFFF go as escapes, so kubectl's YAML 1.1 reader takes the text back whole.
void escape_into(std::string& out, std::string_view text);

// Leading digits after trimming, as an unsigned 32-bit number ("35+" gives 35, "v1" nothing).
std::optional<std::uint32_t> parse_version_part(std::string_view text);

}  // namespace nebrix::k8s_kyaml
