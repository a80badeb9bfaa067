/*
 * Unpacks a gzip-compressed JSON snapshot into a ManagedPolicies value and answers searches and
 * lookups over it. The first get() on a cell passes the bytes from its source function to
 * decode_managed and stores either the policies or the error text, which later calls return by
 * reference. Searching and finding both scan the policy vector in order and leave it unchanged.
 */
#include "brookvault/iam_managed_policy_service.hpp"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "brookvault/iam_embedded_data.hpp"
#include "brookvault/iam_text.hpp"

namespace nebrix::iam_managed_policy_service {

namespace {

// Either mark is enough, so a policy under that path counts whatever its type says. search uses
// the same test to filter and to set attachable, which keeps the two in step.
bool service_linked(const ManagedPolicy& p) {
  return p.type == "Service-linked role policy" || p.path.starts_with("/aws-service-role/");
}

// nlohmann starts its messages with a tag such as "[json.exception.parse_error.101] ", and this
// keeps what follows the first "] ". Text that doesn't open with '[' comes back whole.
std::string without_bracket_tag(const std::string& what) {
  std::size_t close = what.find("] ");
  return !what.empty() && what.front() == '[' && close != std::string::npos ? what.substr(close + 2)
                                                                            : what;
}

}  // namespace

std::expected<ManagedPolicies, std::string> decode_managed(std::span<const std::uint8_t> bytes) {
  auto text = iam_text::gunzip_utf8(bytes);
  if (!text) {
    return std::unexpected("Managed policy snapshot is not valid gzip: " + text.error());
  }
  Json doc;
  try {
    doc = Json::parse(*text);
  } catch (const nlohmann::json::exception& e) {
    return std::unexpected("Managed policy snapshot is not valid JSON: " +
                           without_bracket_tag(e.what()));
  }
  // Well-formed JSON that doesn't decode into the expected fields is reported under the same
  // prefix as a syntax error.
  auto data = json_io::decode<ManagedPolicies>(doc);
  if (!data) {
    return std::unexpected("Managed policy snapshot is not valid JSON: " + data.error());
  }
  return data;
}

std::vector<ManagedPolicySummary> ManagedPolicies::search(std::string_view query,
                                                          bool include_service_linked) const {
  std::string q = iam_text::lower(iam_text::trim(query));
  std::vector<std::pair<int, const ManagedPolicy*>> hits;
  for (const auto& p : policies) {
    if (!include_service_linked && service_linked(p)) {
      continue;
    }
    // Lower is better, and -1 means no match and drops the policy.
    int score = -1;
    // An empty or blank query gives each policy the same score, so the result is ordered by name
    // alone.
    if (q.empty()) {
      score = 3;
    } else {
      std::string name = iam_text::lower(p.name);
      if (name == q) {
        score = 0;
      } else if (name.starts_with(q)) {
        score = 1;
      } else if (name.find(q) != std::string::npos) {
        score = 2;
      } else if (iam_text::lower(p.description).find(q) != std::string::npos) {
        score = 3;
      }
    }
    if (score >= 0) {
      hits.emplace_back(score, &p);
    }
  }
  std::stable_sort(hits.begin(), hits.end(), [](const auto& a, const auto& b) {
    return a.first != b.first ? a.first < b.first : a.second->name < b.second->name;
  });
  std::vector<ManagedPolicySummary> out;
  out.reserve(hits.size());
  for (const auto& [score, p] : hits) {
    out.push_back(
        {p->name, p->arn, p->description, p->type, p->version, p->updated, !service_linked(*p)});
  }
  return out;
}

const ManagedPolicy* ManagedPolicies::find(std::string_view arn_or_name) const {
  std::string folded = iam_text::ascii_lower(arn_or_name);
  for (const auto& p : policies) {
    if (p.arn == arn_or_name || iam_text::ascii_lower(p.name) == folded) {
      return &p;
    }
  }
  return nullptr;
}

const std::expected<ManagedPolicies, std::string>& ManagedCell::get() {
  // Concurrent first callers wait here until one of them has filled value_. A decoding error is
  // stored like a success and not retried, but if source_ throws, the flag stays unset and the
  // next call tries again.
  std::call_once(once_, [this] {
    auto data = decode_managed(source_());
    if (!data) {
      value_.emplace(std::unexpected(std::move(data).error()));
    } else {
      value_.emplace(std::move(*data));
    }
  });
  // NOLINTNEXTLINE(bugprone-unchecked-optional-access): call_once above has filled it.
  return *value_;
}

ManagedCell MANAGED{&iam_embedded_data::managed_policies};  // NOLINT(readability-identifier-naming)

}  // namespace nebrix::iam_managed_policy_service
