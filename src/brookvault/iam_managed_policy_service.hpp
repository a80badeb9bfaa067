#pragma once
// The embedded snapshot of AWS managed policies, decoded once on first use, and its search.
#include <cstdint>
#include <expected>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "json_io.hpp"

namespace nebrix::iam_managed_policy_service {

struct ManagedMeta {
  std::string generatedAt;
  std::string source;
  std::uint64_t policyCount = 0;
  static constexpr std::string_view json_name = "ManagedMeta";
  static constexpr auto json_fields =
      std::tuple{json_io::field("generatedAt", &ManagedMeta::generatedAt),
                 json_io::field("source", &ManagedMeta::source),
                 json_io::field("policyCount", &ManagedMeta::policyCount)};
};

struct ManagedPolicy {
  std::string name;
  std::string arn;
  std::string path;
  std::string description;
  std::string type;
  std::string version;
  std::string updated;
  std::string document;  // kept as text, never parsed
  static constexpr std::string_view json_name = "ManagedPolicy";
  static constexpr auto json_fields =
      std::tuple{json_io::field("name", &ManagedPolicy::name),
                 json_io::field("arn", &ManagedPolicy::arn),
                 json_io::field("path", &ManagedPolicy::path),
                 json_io::field("description", &ManagedPolicy::description),
                 json_io::field("type", &ManagedPolicy::type),
                 json_io::field("version", &ManagedPolicy::version),
                 json_io::field("updated", &ManagedPolicy::updated),
                 json_io::field("document", &ManagedPolicy::document)};
};

struct ManagedPolicySummary {
  std::string name;
  std::string arn;
  std::string description;
  std::string type;
  std::string version;
  std::string updated;
  bool attachable = true;
  static constexpr auto json_fields =
      std::tuple{json_io::field("name", &ManagedPolicySummary::name),
                 json_io::field("arn", &ManagedPolicySummary::arn),
                 json_io::field("description", &ManagedPolicySummary::description),
                 json_io::field("type", &ManagedPolicySummary::type),
                 json_io::field("version", &ManagedPolicySummary::version),
                 json_io::field("updated", &ManagedPolicySummary::updated),
                 json_io::field("attachable", &ManagedPolicySummary::attachable)};
};

struct ManagedPolicies {
  ManagedMeta meta;
  std::vector<ManagedPolicy> policies;
  static constexpr std::string_view json_name = "ManagedPolicies";
  static constexpr auto json_fields =
      std::tuple{json_io::field("meta", &ManagedPolicies::meta),
                 json_io::field("policies", &ManagedPolicies::policies)};

  // Best match first: name equal, name prefix, name contains, description contains; ties by
  // name in byte order. Service-linked policies only when asked for.
  std::vector<ManagedPolicySummary> search(std::string_view query,
                                           bool include_service_linked) const;
  // The first policy whose ARN equals `arn_or_name` exactly or whose name equals it with ASCII
  // letters folded.
  const ManagedPolicy* find(std::string_view arn_or_name) const;
};

// Errors begin "Managed policy snapshot is not valid gzip: " or "... not valid JSON: ".
std::expected<ManagedPolicies, std::string> decode_managed(std::span<const std::uint8_t> bytes);

// Decoded at most once; the outcome is kept for the life of the cell.
class ManagedCell {
 public:
  using Source = std::span<const std::uint8_t> (*)();
  constexpr explicit ManagedCell(Source source) : source_(source) {}
  const std::expected<ManagedPolicies, std::string>& get();

 private:
  Source source_;
  std::once_flag once_;
  std::optional<std::expected<ManagedPolicies, std::string>> value_;
};

extern ManagedCell MANAGED;  // NOLINT(readability-identifier-naming): the name callers know

}  // namespace nebrix::iam_managed_policy_service
