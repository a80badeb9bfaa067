/*
 * Reads an account's IAM state through the AWS Query API and turns the XML answers into plain
 * structs. Requests go through call() for a single answer or each_page() for a paged one; small
 * converters such as role_summary and policy_summary then map an element to a struct, decoding
 * stored policy documents on the way. The detail functions fetch their parts side by side: the
 * main lookup decides success, while a failed part is handed to section_of with its error.
 * principal_policies goes further and records a failed document on its own row. The end of the
 * code decodes the credentials argument from JSON.
 */
#include "brookvault/iam_live_service.hpp"

#include <algorithm>
#include <charconv>
#include <map>
#include <thread>

#include <nlohmann/json.hpp>

#include "brookvault/aws_config_cache.hpp"
#include "brookvault/csv_service.hpp"
#include "brookvault/ebs_service.hpp"
#include "brookvault/ec2_live_service.hpp"
#include "brookvault/iam_role_service.hpp"
#include "command_table.hpp"
#include "platform/aws/endpoints.hpp"
#include "platform/aws/xml.hpp"
#include "platform/encoding/base64.hpp"
#include "platform/input/json_depth.hpp"
#include "platform/runtime/thread_guard.hpp"

namespace nebrix::iam_live_service {

namespace xml = aws::xml;

namespace {

using Page = std::function<void(pugi::xml_node)>;

// The Query protocol wraps an answer in an element named after the operation: ListRoles answers
// with ListRolesResult inside the document's root.
std::string result_name(std::string_view action) { return std::string(action) + "Result"; }

// One call; its <ActionResult> element rides in the document it belongs to.
std::expected<pugi::xml_document, std::string> call(const aws::Client& iam, std::string_view action,
                                                    const aws::QueryParams& params) {
  // For single requests whose failure should end the caller: the error becomes text naming the
  // operation. Code that wants to ignore a failure, as access_keys does for last use, calls
  // iam.query directly.
  auto doc = iam.query(action, iam_api_version, params);
  if (!doc) {
    return std::unexpected(sdk_err(action, doc.error()));
  }
  // An xml_document cannot be copied, so it has to be moved out of the result.
  return std::move(*doc);
}

// The node is only a handle into doc and owns nothing, so the document must stay alive for as long
// as the node or anything below it is read.
pugi::xml_node result_of(const pugi::xml_document& doc, std::string_view action) {
  return xml::at(doc.document_element(), result_name(action));
}

// Every page of `action`, one after the other: the next request repeats `params` with the
// answer's Marker until the answer says it is not truncated or carries no Marker.
std::expected<void, std::string> each_page(const aws::Client& iam, std::string_view action,
                                           const aws::QueryParams& params, const Page& page) {
  // The lambda fetches one page and returns the marker for the next, or nothing to stop. Errors
  // stay aws::Error while paging and are turned into text once, after the walk.
  auto walked = aws::paginate([&](const std::optional<std::string>& marker)
                                  -> std::expected<std::optional<std::string>, aws::Error> {
    // Each request starts from a fresh copy of params, so a marker from one page cannot linger
    // into the next.
    aws::QueryParams p = params;
    if (marker) {
      p.set("Marker", *marker);
    }
    auto doc = iam.query(action, iam_api_version, p);
    if (!doc) {
      return std::unexpected(std::move(doc).error());
    }
    auto result = result_of(*doc, action);
    // The page is delivered before the truncation test, or the last page would be lost. Its nodes
    // die with doc when this lambda returns, so the callback must copy out what it wants to keep.
    page(result);
    // Only an IsTruncated that is present and not "true" stops the walk here. If the element is
    // absent, the Marker alone decides: with one the walk goes on, without one it ends.
    auto truncated = xml::text(result, "IsTruncated");
    if (truncated && *truncated != "true") {
      return std::nullopt;
    }
    return xml::text(result, "Marker");
  });
  if (!walked) {
    return std::unexpected(sdk_err(action, walked.error()));
  }
  return {};
}

// Without a size no MaxItems is sent and the service picks its own page length. The size changes
// how many requests a list takes, not what it contains, since each_page goes on to the end.
aws::QueryParams with_page(aws::QueryParams p, std::optional<int> size) {
  if (size) {
    p.set("MaxItems", std::to_string(*size));
  }
  return p;
}

// Folds a present but empty element into "none", so that callers have one form of absence to
// handle. Used for descriptions.
std::optional<std::string> non_empty(pugi::xml_node n, std::string_view path) {
  auto t = xml::text(n, path);
  if (t && t->empty()) {
    return std::nullopt;
  }
  return t;
}

// The whole text has to be a number: "3600" gives 3600, while "3600s", an empty text or a value
// beyond 64 bits gives none instead of a partial or clamped result.
std::optional<std::int64_t> opt_int(pugi::xml_node n, std::string_view path) {
  auto t = xml::text(n, path);
  if (!t) {
    return std::nullopt;
  }
  std::int64_t v = 0;
  auto [p, ec] = std::from_chars(t->data(), t->data() + t->size(), v);
  if (ec != std::errc{} || p != t->data() + t->size()) {
    return std::nullopt;
  }
  return v;
}

// An absent element compares unequal to "true" and so counts as false; the comparison is exact,
// and "True" is false as well.
bool is_true(pugi::xml_node n, std::string_view path) { return xml::text(n, path) == "true"; }

std::optional<std::string> date_at(pugi::xml_node n, std::string_view path) {
  return fmt_date(xml::text(n, path));
}

std::vector<Tag> tags_of(pugi::xml_node entity) {
  std::vector<Tag> out;
  for (auto t : xml::items(entity, "Tags", "member")) {
    out.push_back({xml::text_or_empty(t, "Key"), xml::text_or_empty(t, "Value")});
  }
  return out;
}

std::optional<std::string> boundary_of(pugi::xml_node entity) {
  return xml::text(entity, "PermissionsBoundary/PermissionsBoundaryArn");
}

// Returns -1 for anything that is not a hex digit, which decode_document uses to leave a malformed
// escape as it stands.
int hex_value(char c) {
  if (c >= '0' && c <= '9') {
    return c - '0';
  }
  if (c >= 'a' && c <= 'f') {
    return c - 'a' + 10;
  }
  if (c >= 'A' && c <= 'F') {
    return c - 'A' + 10;
  }
  return -1;
}

// The three operation names of one principal kind: Role, User or Group.
std::string kind_word(PrincipalKind kind) {
  switch (kind) {
    case PrincipalKind::role:
      return "Role";
    case PrincipalKind::user:
      return "User";
    case PrincipalKind::group:
      return "Group";
  }
  return "Role";
}

}  // namespace

// Only the keys and the session token come from the caller; the region is iam_region whatever the
// user is working in. The configuration is obtained through the shared cache instead of being
// built here.
aws::Client make_client(const IamCredentials& credentials) {
  auto config =
      aws_config_cache::cached_sdk_config(credentials.access_key_id, credentials.secret_access_key,
                                          credentials.session_token, iam_region, provider_name);
  return aws::Client(std::move(config), aws::services::iam);
}

// Forwards to the EC2 service's wording, so failures read the same in both places.
std::string sdk_err(std::string_view operation, const aws::Error& error) {
  return ec2_live_service::sdk_err(operation, error);
}

// Used for every date taken from an XML answer, through date_at. None comes out for an absent
// date, for one that time_text gives no text for, and for one in year 0.
std::optional<std::string> fmt_date(const std::optional<std::string>& date) {
  if (!date) {
    return std::nullopt;
  }
  auto text = ec2_live_service::time_text(*date);
  if (text && text->starts_with("0000")) {
    return std::nullopt;  // RFC 3339 has no year 0
  }
  return text;
}

// Walks the ARN piece by piece to the fifth, the account. In
// "arn:aws:iam::aws:policy/ReadOnlyAccess" the pieces are "arn", "aws", "iam", "" and "aws", so
// the answer is true; a customer's own policy has an account number there. The second piece, the
// partition, is not looked at, and text with fewer than four colons answers false.
bool is_aws_managed_arn(std::string_view arn) {
  std::size_t piece = 0;
  std::size_t start = 0;
  while (true) {
    std::size_t colon = arn.find(':', start);
    if (piece == 4) {
      std::string_view account = arn.substr(
          start, colon == std::string_view::npos ? std::string_view::npos : colon - start);
      return account == "aws";
    }
    if (colon == std::string_view::npos) {
      return false;
    }
    start = colon + 1;
    ++piece;
  }
}

// IAM returns policy documents percent-encoded. The escapes are undone first, on bytes, because
// one UTF-8 character may span several of them: "%C3%A9" has to become two bytes before it can be
// read as one letter. Only then is the result made valid UTF-8 and laid out as indented JSON. Text
// that pretty_json cannot lay out is returned decoded but otherwise as it is.
std::string decode_document(std::string_view stored) {
  std::string bytes;
  bytes.reserve(stored.size());
  for (std::size_t i = 0; i < stored.size(); ++i) {
    // Two more characters must exist after the percent sign, so a trailing "%7" is copied
    // literally. A complete "%7B" gives 7 * 16 + 11 = 123, the opening brace.
    if (stored[i] == '%' && i + 2 < stored.size()) {
      int hi = hex_value(stored[i + 1]);
      int lo = hex_value(stored[i + 2]);
      if (hi >= 0 && lo >= 0) {
        bytes += static_cast<char>(hi * 16 + lo);
        // Skips the two digits; the loop's own increment steps over the percent sign.
        i += 2;
        continue;
      }
    }
    // Everything else is copied unchanged, including "+", which is not turned into a space here.
    bytes += stored[i];
  }
  std::string text = csv_service::utf8_lossy(bytes);
  auto pretty = iam_role_service::pretty_json(text);
  return pretty ? std::move(*pretty) : text;
}

// Appends only if the same kind and value are not yet listed, so the first occurrence fixes the
// position. The scan is linear, which suits the few principals of a trust policy.
void push_unique(std::vector<TrustedEntity>& list, std::string_view kind, std::string_view value) {
  for (const auto& e : list) {
    if (e.kind == kind && e.value == value) {
      return;
    }
  }
  list.push_back({std::string(kind), std::string(value)});
}

// Lists who a trust policy allows to assume the role, as (kind, value) pairs such as ("Service",
// "ec2.amazonaws.com"). Text that does not parse to an object gives an empty list, not an error,
// so one odd policy cannot fail a whole role listing. Conditions are not evaluated, and a
// statement without a Principal member adds nothing.
std::vector<TrustedEntity> trusted_entities(std::string_view trust_policy) {
  std::vector<TrustedEntity> out;
  // nlohmann::json keeps object members in a std::map, so principal keys come out in ascending
  // byte order, as the list wants.
  auto parsed = input::parse_json(trust_policy);  // within the shared depth limit
  if (!parsed || !parsed->is_object()) {
    return out;
  }
  const nlohmann::json& doc = *parsed;
  auto it = doc.find("Statement");
  if (it == doc.end()) {
    return out;
  }
  // The policy grammar allows one statement object in place of an array, so both forms are brought
  // to one list. The pointers refer into parsed, which stays alive and unchanged until the
  // function returns.
  std::vector<const nlohmann::json*> statements;
  if (it->is_array()) {
    for (const auto& s : *it) {
      statements.push_back(&s);
    }
  } else if (it->is_object()) {
    statements.push_back(&*it);
  }
  for (const auto* s : statements) {
    if (!s->is_object()) {
      continue;
    }
    auto effect = s->find("Effect");
    // Only an exact "Allow" counts; a Deny adds no entity and does not remove one that another
    // statement allowed either.
    if (effect == s->end() || !effect->is_string() || effect->get<std::string>() != "Allow") {
      continue;
    }
    auto principal = s->find("Principal");
    if (principal == s->end()) {
      continue;
    }
    // A bare string, in practice "*", has no kind of its own and is listed under the kind "*".
    if (principal->is_string()) {
      push_unique(out, "*", principal->get<std::string>());
    } else if (principal->is_object()) {
      for (const auto& [kind, value] : principal->items()) {
        // A principal's value may be one string or an array of them; array elements that are not
        // strings are skipped.
        if (value.is_string()) {
          push_unique(out, kind, value.get<std::string>());
        } else if (value.is_array()) {
          for (const auto& v : value) {
            if (v.is_string()) {
              push_unique(out, kind, v.get<std::string>());
            }
          }
        }
      }
    }
  }
  return out;
}

// Works on the Role element of both ListRoles and GetRole. The trust document must be decoded
// before trusted_entities runs, since that function parses plain JSON, not the percent-encoded
// form.
RoleSummary role_summary(pugi::xml_node role) {
  RoleSummary r;
  r.name = xml::text_or_empty(role, "RoleName");
  r.id = xml::text_or_empty(role, "RoleId");
  r.arn = xml::text_or_empty(role, "Arn");
  r.path = xml::text_or_empty(role, "Path");
  r.created = date_at(role, "CreateDate");
  r.description = non_empty(role, "Description");
  r.maxSessionDuration = opt_int(role, "MaxSessionDuration");
  if (auto doc = xml::text(role, "AssumeRolePolicyDocument")) {
    r.trustPolicy = decode_document(*doc);
  }
  r.trustedEntities = trusted_entities(r.trustPolicy);
  // IAM keeps service-linked roles under this path, so the path alone tells them apart.
  r.serviceLinked = r.path.starts_with("/aws-service-role/");
  return r;
}

// Filled by position, so the order here must follow the members of UserSummary. A user who has
// never signed in with a password has no PasswordLastUsed, and the field stays empty.
UserSummary user_summary(pugi::xml_node user) {
  return {xml::text_or_empty(user, "UserName"), xml::text_or_empty(user, "UserId"),
          xml::text_or_empty(user, "Arn"),      xml::text_or_empty(user, "Path"),
          date_at(user, "CreateDate"),          date_at(user, "PasswordLastUsed")};
}

GroupSummary group_summary(pugi::xml_node group) {
  return {xml::text_or_empty(group, "GroupName"), xml::text_or_empty(group, "GroupId"),
          xml::text_or_empty(group, "Arn"), xml::text_or_empty(group, "Path"),
          date_at(group, "CreateDate")};
}

// Shared by ListPolicies and GetPolicy. A missing path reads as "/", and missing or unreadable
// counts read as 0, so the list always has a number to show. awsManaged is derived from the ARN,
// so p.arn has to be set first.
PolicySummary policy_summary(pugi::xml_node policy) {
  PolicySummary p;
  p.name = xml::text_or_empty(policy, "PolicyName");
  p.id = xml::text_or_empty(policy, "PolicyId");
  p.arn = xml::text_or_empty(policy, "Arn");
  p.path = xml::text(policy, "Path").value_or("/");
  p.defaultVersionId = xml::text(policy, "DefaultVersionId");
  p.attachmentCount = opt_int(policy, "AttachmentCount").value_or(0);
  p.boundaryUsageCount = opt_int(policy, "PermissionsBoundaryUsageCount").value_or(0);
  p.attachable = is_true(policy, "IsAttachable");
  p.awsManaged = is_aws_managed_arn(p.arn);
  p.created = date_at(policy, "CreateDate");
  p.updated = date_at(policy, "UpdateDate");
  return p;
}

InlineRef inline_ref(PrincipalKind kind, std::string_view principal, std::string_view policy) {
  return {kind, std::string(principal), std::string(policy)};
}

// ---- lists ------------------------------------------------------------------------------------

namespace {

// Every member of `list` on every page of `action`, through `convert`.
template <class T, class Convert>
std::expected<std::vector<T>, std::string> list_all(const aws::Client& iam, std::string_view action,
                                                    const aws::QueryParams& params,
                                                    std::string_view list, Convert convert) {
  // Gathers the whole list before returning. If a later page fails, the items collected so far are
  // dropped and only the error is returned, so a caller never mistakes part of a list for all of
  // it.
  std::vector<T> out;
  auto walked = each_page(iam, action, params, [&](pugi::xml_node result) {
    for (auto m : xml::items(result, list, "member")) {
      out.push_back(convert(m));
    }
  });
  if (!walked) {
    return std::unexpected(walked.error());
  }
  return out;
}

// Gives the API's spelling of the scope, which is case-sensitive; a value outside the enumerators
// falls back to "Local".
std::string_view scope_param(PolicyScope scope) {
  switch (scope) {
    case PolicyScope::local:
      return "Local";
    case PolicyScope::aws:
      return "AWS";
    case PolicyScope::all:
      return "All";
  }
  return "Local";
}

}  // namespace

std::expected<std::vector<RoleSummary>, std::string> list_roles(const aws::Client& iam,
                                                                const Paging& paging) {
  return list_all<RoleSummary>(iam, "ListRoles", with_page({}, paging.max_items), "Roles",
                               role_summary);
}

std::expected<std::vector<UserSummary>, std::string> list_users(const aws::Client& iam,
                                                                const Paging& paging) {
  return list_all<UserSummary>(iam, "ListUsers", with_page({}, paging.max_items), "Users",
                               user_summary);
}

std::expected<std::vector<GroupSummary>, std::string> list_groups(const aws::Client& iam,
                                                                  const Paging& paging) {
  return list_all<GroupSummary>(iam, "ListGroups", with_page({}, paging.max_items), "Groups",
                                group_summary);
}

std::expected<std::vector<PolicySummary>, std::string> list_policies(const aws::Client& iam,
                                                                     PolicyScope scope,
                                                                     bool only_attached,
                                                                     const Paging& paging) {
  // The filtering is done by IAM, not here: both parameters are repeated on every page request by
  // each_page.
  aws::QueryParams p;
  p.set("Scope", std::string(scope_param(scope)));
  p.set("OnlyAttached", only_attached ? "true" : "false");
  return list_all<PolicySummary>(iam, "ListPolicies", with_page(p, paging.max_items), "Policies",
                                 policy_summary);
}

// ---- activity ---------------------------------------------------------------------------------

std::expected<std::vector<RoleActivity>, std::string> role_activity(const aws::Client& iam,
                                                                    const Paging& paging) {
  // Last use is read from the account-wide authorization details, restricted to roles, because
  // ListRoles does not carry it. One paged walk thus replaces a GetRole for every role.
  aws::QueryParams p;
  p.list("Filter", {"Role"}, aws::QueryParams::Lists::query);
  std::vector<RoleActivity> out;
  auto walked =
      each_page(iam, "GetAccountAuthorizationDetails", with_page(p, paging.max_items),
                [&](pugi::xml_node result) {
                  for (auto r : xml::items(result, "RoleDetailList", "member")) {
                    auto name = xml::text(r, "RoleName");
                    // The name is what ties an entry to its role, so an entry without one is
                    // dropped. A role that was never used is kept, with its date and region empty.
                    if (!name) {
                      continue;
                    }
                    out.push_back({std::move(*name), date_at(r, "RoleLastUsed/LastUsedDate"),
                                   xml::text(r, "RoleLastUsed/Region")});
                  }
                });
  if (!walked) {
    return std::unexpected(walked.error());
  }
  return out;
}

namespace {

// A report cell as a value: trimmed; empty, "N/A", "not_supported" and "no_information" are none.
std::optional<std::string> cell(const std::vector<std::string_view>& row,
                                std::optional<std::size_t> column) {
  // Takes an optional column so that a report without some column needs no special case at the
  // call sites: an unknown column and a row too short for it both read as no value.
  if (!column || *column >= row.size()) {
    return std::nullopt;
  }
  std::string_view v = row[*column];
  auto blank = [](char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
  };
  while (!v.empty() && blank(v.front())) {
    v.remove_prefix(1);
  }
  while (!v.empty() && blank(v.back())) {
    v.remove_suffix(1);
  }
  if (v.empty() || v == "N/A" || v == "not_supported" || v == "no_information") {
    return std::nullopt;
  }
  return std::string(v);
}

// Yields one piece more than there are separators: "a,,b" gives "a", "" and "b", and an empty line
// gives one empty piece. Empty pieces must be kept, or later cells would slide into the wrong
// columns. The pieces are views into line and own nothing.
std::vector<std::string_view> split(std::string_view line, char sep) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  while (true) {
    std::size_t at = line.find(sep, start);
    if (at == std::string_view::npos) {
      out.push_back(line.substr(start));
      return out;
    }
    out.push_back(line.substr(start, at - start));
    start = at + 1;
  }
}

// An exact, case-sensitive match; the first of two equal names wins.
std::optional<std::size_t> column_named(const std::vector<std::string_view>& header,
                                        std::string_view name) {
  for (std::size_t i = 0; i < header.size(); ++i) {
    if (header[i] == name) {
      return i;
    }
  }
  return std::nullopt;
}

// True for an empty line as well. "\n" is not in the set because the text has already been split
// on it.
bool only_blanks(std::string_view s) {
  for (char c : s) {
    if (c != ' ' && c != '\t' && c != '\r' && c != '\v' && c != '\f') {
      return false;
    }
  }
  return true;
}

}  // namespace

// Turns the credential report's CSV into one entry per user. Columns are found by their header
// names, so their order does not matter and a missing optional column only leaves its field empty;
// without a "user" column the result is empty. The rows are views into text, but every value kept
// is copied by cell(), so text may be a temporary.
std::vector<UserActivity> parse_credential_report(std::string_view text) {
  std::vector<std::string_view> lines = split(text, '\n');
  // Accepts CRLF line ends: the carriage return must go before the header is searched, or the last
  // column's name would not match.
  for (auto& l : lines) {
    if (l.ends_with('\r')) {
      l.remove_suffix(1);
    }
  }
  if (text.ends_with('\n')) {
    lines.pop_back();  // the last line needs no break
  }
  std::vector<UserActivity> out;
  if (lines.empty()) {
    return out;
  }
  auto header = split(lines[0], ',');
  auto user = column_named(header, "user");
  if (!user) {
    return out;
  }
  auto password = column_named(header, "password_last_used");
  // Positions of the four columns that describe one access key; each may be missing from the
  // header on its own.
  struct KeyColumns {
    std::optional<std::size_t> active, date, service, region;
  };
  std::array<KeyColumns, 2> keys;
  for (int k = 0; k < 2; ++k) {
    // The report numbers the two keys from 1, so index 0 looks for "access_key_1_active" and index
    // 1 for "access_key_2_active".
    std::string prefix = "access_key_" + std::to_string(k + 1);
    keys[k] = {column_named(header, prefix + "_active"),
               column_named(header, prefix + "_last_used_date"),
               column_named(header, prefix + "_last_used_service"),
               column_named(header, prefix + "_last_used_region")};
  }
  for (std::size_t i = 1; i < lines.size(); ++i) {
    if (only_blanks(lines[i])) {
      continue;
    }
    auto row = split(lines[i], ',');
    auto name = cell(row, user);
    // The account's root row is not an IAM user and is left out, as is a row without a name.
    if (!name || *name == "<root_account>") {
      continue;
    }
    UserActivity a;
    a.name = std::move(*name);
    a.passwordLastUsed = cell(row, password);
    for (const auto& k : keys) {
      // Counting active keys and finding the last use are independent: an inactive key with the
      // later use still supplies date, service and region, while activeKeys does not count it.
      if (cell(row, k.active) == "true") {
        ++a.activeKeys;
      }
      auto date = cell(row, k.date);
      // The dates are compared as text, which orders them by time as long as both have the same
      // ISO 8601 form and offset. Service and region are replaced together with the date so that
      // all three describe the same key; on equal dates the first key stays.
      if (date && (!a.keyLastUsed || *date > *a.keyLastUsed)) {
        a.keyLastUsed = std::move(date);
        a.keyLastUsedService = cell(row, k.service);
        a.keyLastUsedRegion = cell(row, k.region);
      }
    }
    out.push_back(std::move(a));
  }
  return out;
}

// IAM builds the report in the background, so the function asks for it, polls until it is
// complete, and then downloads and parses it. A caller may pass its own sleep function; an empty
// one means a real wait on this thread.
std::expected<CredentialReport, std::string> credential_report(const aws::Client& iam,
                                                               const Sleep& sleep) {
  // At most 30 requests with a second after each unfinished one, so about 30 seconds of waiting.
  // When they run out the loop simply ends, and GetCredentialReport below decides whether there is
  // a report or an error.
  for (int attempt = 0; attempt < 30; ++attempt) {
    NEBRIX_TRY(gen, call(iam, "GenerateCredentialReport", {}));
    if (xml::text(result_of(gen, "GenerateCredentialReport"), "State") == "COMPLETE") {
      break;
    }
    if (sleep) {
      sleep(std::chrono::milliseconds(1000));
    } else {
      std::this_thread::sleep_for(std::chrono::seconds(1));
    }
  }
  NEBRIX_TRY(got, call(iam, "GetCredentialReport", {}));
  auto result = result_of(got, "GetCredentialReport");
  // Content is a blob, Base64 on the wire.
  std::string content;
  if (auto raw = xml::text(result, "Content")) {
    auto bytes = encoding::base64_decode_lenient(*raw, encoding::Padding::optional);
    // Content that cannot be decoded as Base64 is taken as the report text itself.
    content = bytes ? std::move(*bytes) : std::move(*raw);
  }
  CredentialReport report;
  report.generated = date_at(result, "GeneratedTime");
  report.users = parse_credential_report(csv_service::utf8_lossy(content));
  return report;
}

// ---- role, user and group ---------------------------------------------------------------------

std::expected<std::vector<std::string>, std::string> list_instance_profiles(const aws::Client& iam,
                                                                            const std::string& name,
                                                                            const Paging& paging) {
  // default_page, not max_items, sets the page size for the lists read as parts of a larger
  // answer; the top-level lists use max_items.
  aws::QueryParams p;
  p.set("RoleName", name);
  return list_all<std::string>(
      iam, "ListInstanceProfilesForRole", with_page(p, paging.default_page), "InstanceProfiles",
      [](pugi::xml_node profile) { return xml::text_or_empty(profile, "InstanceProfileName"); });
}

std::expected<RoleDetail, std::string> get_role(const aws::Client& iam, const std::string& name,
                                                const Paging& paging) {
  // Written by the side task through a reference, so it is declared outside the block and read
  // only after the join. The empty error is a placeholder until the task stores its result.
  std::expected<std::vector<std::string>, std::string> profiles = std::unexpected(std::string());
  std::expected<pugi::xml_document, std::string> got = std::unexpected(std::string());
  {
    runtime::Beside side("iam-profiles",
                         [&] { profiles = list_instance_profiles(iam, name, paging); });
    got = call(iam, "GetRole", aws::QueryParams().set("RoleName", name));
    // Joins first, then passes on whatever the side task threw; without the join, profiles could
    // be read while it is still being written.
    runtime::raise_first({side.join()});
  }
  // Only GetRole's own failure ends the function. A failed profile list goes to section_of below,
  // so the role is still shown.
  if (!got) {
    return std::unexpected(got.error());
  }
  auto role = xml::at(result_of(*got, "GetRole"), "Role");
  if (!role) {
    return std::unexpected("GetRole: no role named " + name);
  }
  RoleDetail d;
  d.role = role_summary(role);
  d.lastUsed = date_at(role, "RoleLastUsed/LastUsedDate");
  d.lastUsedRegion = xml::text(role, "RoleLastUsed/Region");
  d.permissionsBoundary = boundary_of(role);
  d.tags = tags_of(role);
  d.instanceProfiles = section_of(std::move(profiles));
  return d;
}

std::expected<std::vector<GroupSummary>, std::string> groups_for_user(const aws::Client& iam,
                                                                      const std::string& name,
                                                                      const Paging& paging) {
  aws::QueryParams p;
  p.set("UserName", name);
  return list_all<GroupSummary>(iam, "ListGroupsForUser", with_page(p, paging.default_page),
                                "Groups", group_summary);
}

std::expected<std::vector<AccessKey>, std::string> access_keys(const aws::Client& iam,
                                                               const std::string& name) {
  NEBRIX_TRY(listed, call(iam, "ListAccessKeys", aws::QueryParams().set("UserName", name)));
  std::vector<AccessKey> out;
  for (auto k : xml::items(result_of(listed, "ListAccessKeys"), "AccessKeyMetadata", "member")) {
    AccessKey key;
    key.id = xml::text_or_empty(k, "AccessKeyId");
    key.status = xml::text_or_empty(k, "Status");
    key.created = date_at(k, "CreateDate");
    // A refused last-use lookup only leaves the key's last use unknown.
    auto used = iam.query("GetAccessKeyLastUsed", iam_api_version,
                          aws::QueryParams().set("AccessKeyId", key.id));
    // One extra request per key, made in turn. Both an error and an answer without the element
    // leave the three last-use fields empty, and the key is listed either way.
    if (used) {
      auto last = xml::at(result_of(*used, "GetAccessKeyLastUsed"), "AccessKeyLastUsed");
      if (last) {
        // For a key that was never used IAM reports "N/A" as service and region; it becomes none,
        // as cell() does for the report.
        auto not_na = [&](std::string_view path) {
          auto v = xml::text(last, path);
          return v == "N/A" ? std::nullopt : v;
        };
        key.lastUsed = date_at(last, "LastUsedDate");
        key.lastUsedService = not_na("ServiceName");
        key.lastUsedRegion = not_na("Region");
      }
    }
    out.push_back(std::move(key));
  }
  return out;
}

std::expected<std::vector<MfaDevice>, std::string> mfa_devices(const aws::Client& iam,
                                                               const std::string& name) {
  NEBRIX_TRY(listed, call(iam, "ListMFADevices", aws::QueryParams().set("UserName", name)));
  std::vector<MfaDevice> out;
  for (auto m : xml::items(result_of(listed, "ListMFADevices"), "MFADevices", "member")) {
    out.push_back({xml::text_or_empty(m, "SerialNumber"), date_at(m, "EnableDate")});
  }
  return out;
}

std::expected<UserDetail, std::string> get_user(const aws::Client& iam, const std::string& name,
                                                const Paging& paging) {
  // Each of the three side tasks writes only its own variable, and all are joined before anything
  // is read, so no lock is needed.
  std::expected<std::vector<GroupSummary>, std::string> groups = std::unexpected(std::string());
  std::expected<std::vector<AccessKey>, std::string> keys = std::unexpected(std::string());
  std::expected<std::vector<MfaDevice>, std::string> mfa = std::unexpected(std::string());
  std::expected<pugi::xml_document, std::string> got = std::unexpected(std::string());
  {
    // A join: every part runs to its end whatever the others answer.
    runtime::Beside a("iam-groups", [&] { groups = groups_for_user(iam, name, paging); });
    runtime::Beside b("iam-keys", [&] { keys = access_keys(iam, name); });
    runtime::Beside c("iam-mfa", [&] { mfa = mfa_devices(iam, name); });
    got = call(iam, "GetUser", aws::QueryParams().set("UserName", name));
    runtime::raise_first({a.join(), b.join(), c.join()});
  }
  // GetUser decides the outcome; groups, keys and MFA devices may each fail on their own and are
  // then passed to section_of with their error.
  if (!got) {
    return std::unexpected(got.error());
  }
  auto user = xml::at(result_of(*got, "GetUser"), "User");
  if (!user) {
    return std::unexpected("GetUser: no user named " + name);
  }
  UserDetail d;
  d.user = user_summary(user);
  d.permissionsBoundary = boundary_of(user);
  d.tags = tags_of(user);
  d.groups = section_of(std::move(groups));
  d.accessKeys = section_of(std::move(keys));
  d.mfaDevices = section_of(std::move(mfa));
  return d;
}

std::expected<GroupDetail, std::string> get_group(const aws::Client& iam, const std::string& name,
                                                  const Paging& paging) {
  aws::QueryParams p;
  p.set("GroupName", name);
  // Optional, so that an answer without a Group element can be told from a group with empty
  // fields.
  std::optional<GroupSummary> group;
  std::vector<UserSummary> members;
  auto walked =
      each_page(iam, "GetGroup", with_page(p, paging.max_items), [&](pugi::xml_node result) {
        // Every page repeats the Group element beside its share of the users, so the group is
        // taken from the first page that has it while the members add up over all pages.
        if (auto g = xml::at(result, "Group"); g && !group) {
          group = group_summary(g);
        }
        for (auto u : xml::items(result, "Users", "member")) {
          members.push_back(user_summary(u));
        }
      });
  if (!walked) {
    return std::unexpected(walked.error());
  }
  if (!group) {
    return std::unexpected("GetGroup: no group named " + name);
  }
  return GroupDetail{std::move(*group), std::move(members)};
}

// ---- policies ---------------------------------------------------------------------------------

std::expected<std::vector<PolicyVersionInfo>, std::string> policy_versions(const aws::Client& iam,
                                                                           const std::string& arn,
                                                                           const Paging& paging) {
  aws::QueryParams p;
  p.set("PolicyArn", arn);
  return list_all<PolicyVersionInfo>(iam, "ListPolicyVersions", with_page(p, paging.default_page),
                                     "Versions", [](pugi::xml_node v) {
                                       return PolicyVersionInfo{xml::text_or_empty(v, "VersionId"),
                                                                is_true(v, "IsDefaultVersion"),
                                                                date_at(v, "CreateDate")};
                                     });
}

std::expected<PolicyEntities, std::string> policy_entities(const aws::Client& iam,
                                                           const std::string& arn,
                                                           const Paging& paging) {
  aws::QueryParams p;
  p.set("PolicyArn", arn);
  PolicyEntities out;
  // Appends one kind of name to its list. A page may hold any mix of the three kinds, so the lists
  // grow side by side across pages, and members without the name are skipped.
  auto names = [](pugi::xml_node result, std::string_view list, std::string_view field,
                  std::vector<std::string>& into) {
    for (auto m : xml::items(result, list, "member")) {
      if (auto n = xml::text(m, field)) {
        into.push_back(std::move(*n));
      }
    }
  };
  auto walked = each_page(iam, "ListEntitiesForPolicy", with_page(p, paging.max_items),
                          [&](pugi::xml_node result) {
                            names(result, "PolicyRoles", "RoleName", out.roles);
                            names(result, "PolicyUsers", "UserName", out.users);
                            names(result, "PolicyGroups", "GroupName", out.groups);
                          });
  if (!walked) {
    return std::unexpected(walked.error());
  }
  return out;
}

// Follows the pattern of get_role: versions and users of the policy are fetched beside the main
// request, and only a failed or empty GetPolicy fails the whole.
std::expected<PolicyDetail, std::string> get_policy(const aws::Client& iam, const std::string& arn,
                                                    const Paging& paging) {
  std::expected<std::vector<PolicyVersionInfo>, std::string> versions =
      std::unexpected(std::string());
  std::expected<PolicyEntities, std::string> used = std::unexpected(std::string());
  std::expected<pugi::xml_document, std::string> got = std::unexpected(std::string());
  {
    runtime::Beside a("iam-versions", [&] { versions = policy_versions(iam, arn, paging); });
    runtime::Beside b("iam-entities", [&] { used = policy_entities(iam, arn, paging); });
    got = call(iam, "GetPolicy", aws::QueryParams().set("PolicyArn", arn));
    runtime::raise_first({a.join(), b.join()});
  }
  if (!got) {
    return std::unexpected(got.error());
  }
  auto policy = xml::at(result_of(*got, "GetPolicy"), "Policy");
  if (!policy) {
    return std::unexpected("GetPolicy: no policy " + arn);
  }
  PolicyDetail d;
  d.policy = policy_summary(policy);
  d.description = non_empty(policy, "Description");
  d.tags = tags_of(policy);
  d.versions = section_of(std::move(versions));
  d.usedBy = section_of(std::move(used));
  return d;
}

// Fetches one version's document. The version actually read is returned with it, so a caller that
// named none learns which one was the default.
std::expected<PolicyDocument, std::string> get_policy_document(
    const aws::Client& iam, const std::string& arn, const std::optional<std::string>& version_id) {
  std::string version;
  // A given version is used as it stands and saves the GetPolicy request; only without one is the
  // policy's default looked up.
  if (version_id) {
    version = *version_id;
  } else {
    NEBRIX_TRY(got, call(iam, "GetPolicy", aws::QueryParams().set("PolicyArn", arn)));
    auto id = xml::text(result_of(got, "GetPolicy"), "Policy/DefaultVersionId");
    if (!id || id->empty()) {
      return std::unexpected("GetPolicy: " + arn + " has no default version");
    }
    version = std::move(*id);
  }
  NEBRIX_TRY(got, call(iam, "GetPolicyVersion",
                       aws::QueryParams().set("PolicyArn", arn).set("VersionId", version)));
  auto document = xml::text(result_of(got, "GetPolicyVersion"), "PolicyVersion/Document");
  if (!document) {
    return std::unexpected("GetPolicyVersion: " + arn + " " + version + " has no document");
  }
  return PolicyDocument{version, decode_document(*document)};
}

// ---- principal policies -----------------------------------------------------------------------

std::expected<std::vector<PolicyRef>, std::string> attached_and_inline(const aws::Client& iam,
                                                                       PrincipalKind kind,
                                                                       const std::string& name,
                                                                       const Paging& paging) {
  // The role, user and group operations differ only in this word, so one function serves all three
  // kinds. For a user it calls ListAttachedUserPolicies and then ListUserPolicies, both with
  // UserName; attached policies therefore come before inline ones in the result.
  std::string word = kind_word(kind);
  aws::QueryParams p;
  p.set(word + "Name", name);
  p = with_page(p, paging.default_page);
  std::vector<PolicyRef> out;
  auto attached = each_page(iam, "ListAttached" + word + "Policies", p, [&](pugi::xml_node r) {
    for (auto m : xml::items(r, "AttachedPolicies", "member")) {
      out.emplace_back(
          ManagedRef{xml::text_or_empty(m, "PolicyName"), xml::text_or_empty(m, "PolicyArn")});
    }
  });
  if (!attached) {
    return std::unexpected(attached.error());
  }
  auto inlined = each_page(iam, "List" + word + "Policies", p, [&](pugi::xml_node r) {
    for (auto m : xml::items(r, "PolicyNames", "member")) {
      // Inline policies are listed as bare names, the text of each member element, so the
      // principal is stored beside the name: inline_document needs both to fetch the text.
      out.emplace_back(inline_ref(kind, name, m.text().as_string()));
    }
  });
  if (!inlined) {
    return std::unexpected(inlined.error());
  }
  return out;
}

std::expected<std::string, std::string> inline_document(const aws::Client& iam,
                                                        const InlineRef& ref) {
  std::string word = kind_word(ref.kind);
  std::string action = "Get" + word + "Policy";
  NEBRIX_TRY(
      got,
      call(iam, action,
           aws::QueryParams().set(word + "Name", ref.principal).set("PolicyName", ref.policy)));
  // A missing PolicyDocument is decoded as empty text here, whereas get_policy_document reports an
  // error for a missing document.
  return decode_document(xml::text_or_empty(result_of(got, action), "PolicyDocument"));
}

// Works in three stages: list every policy reference, fetch the documents, then build one row per
// reference in listing order. A failed listing fails the whole call, but a failed document only
// sets the error of the rows that need it.
std::expected<std::vector<PrincipalPolicy>, std::string> principal_policies(const aws::Client& iam,
                                                                            PrincipalKind kind,
                                                                            const std::string& name,
                                                                            bool include_groups,
                                                                            const Paging& paging) {
  // The first half is the group a policy comes through, or none if it belongs to the principal
  // itself. The principal's own policies come first, then each group's in turn.
  std::vector<std::pair<std::optional<std::string>, PolicyRef>> refs;
  NEBRIX_TRY(own, attached_and_inline(iam, kind, name, paging));
  for (auto& r : own) {
    refs.emplace_back(std::nullopt, std::move(r));
  }
  if (kind == PrincipalKind::user && include_groups) {
    NEBRIX_TRY(groups, groups_for_user(iam, name, paging));
    for (const auto& g : groups) {
      NEBRIX_TRY(theirs, attached_and_inline(iam, PrincipalKind::group, g.name, paging));
      for (auto& r : theirs) {
        refs.emplace_back(g.name, std::move(r));
      }
    }
  }

  // Each managed policy is fetched once however often it is attached. If a user has a policy
  // directly and again through a group, refs holds two entries and arns one, and both rows later
  // get the same document.
  std::vector<std::string> arns;
  for (const auto& [via, ref] : refs) {
    if (const auto* m = std::get_if<ManagedRef>(&ref)) {
      if (std::find(arns.begin(), arns.end(), m->arn) == arns.end()) {
        arns.push_back(m->arn);
      }
    }
  }
  constexpr std::size_t in_flight = 4;
  // Sized before the tasks start, because each task writes straight into its own slot; growing the
  // vector meanwhile would move the slots. The text "not fetched" remains in any slot that no task
  // filled.
  std::vector<std::expected<PolicyDocument, std::string>> fetched(
      arns.size(), std::unexpected(std::string("not fetched")));
  ebs_service::run_bounded(arns.size(), in_flight, [&](std::size_t i) {
    fetched[i] = get_policy_document(iam, arns[i], std::nullopt);
  });
  // The map is built after run_bounded has returned, on this thread alone, since a std::map must
  // not be inserted into from several threads at once.
  std::map<std::string, std::expected<PolicyDocument, std::string>> documents;
  for (std::size_t i = 0; i < arns.size(); ++i) {
    documents.emplace(arns[i], std::move(fetched[i]));
  }

  // Indexed like refs, not like arns, because an inline policy belongs to one principal and cannot
  // be shared. Slots of managed references stay empty.
  std::vector<std::optional<std::expected<std::string, std::string>>> inline_docs(refs.size());
  ebs_service::run_bounded(refs.size(), in_flight, [&](std::size_t i) {
    if (const auto* in = std::get_if<InlineRef>(&refs[i].second)) {
      inline_docs[i] = inline_document(iam, *in);
    }
  });

  std::vector<PrincipalPolicy> out;
  out.reserve(refs.size());
  for (std::size_t i = 0; i < refs.size(); ++i) {
    auto& [via, ref] = refs[i];
    PrincipalPolicy item;
    item.viaGroup = via;
    if (const auto* m = std::get_if<ManagedRef>(&ref)) {
      item.name = m->name;
      item.arn = m->arn;
      // Tells policies maintained by AWS from the customer's own, going by the account piece of
      // the ARN.
      item.kind = is_aws_managed_arn(m->arn) ? "aws" : "managed";
      auto doc = documents.find(m->arn);
      if (doc == documents.end()) {
        item.error = "not fetched";
      } else if (doc->second) {
        item.versionId = doc->second->versionId;
        // Copied, not moved out of the map, because another row with the same ARN may still need
        // it.
        item.document = doc->second->document;
      } else {
        item.error = doc->second.error();
      }
    } else {
      const auto& in = std::get<InlineRef>(ref);
      item.name = in.policy;
      item.kind = "inline";
      const auto& fetched_doc = inline_docs[i];
      // An empty slot means that no fetch ran for this reference, which is kept apart from a fetch
      // that ran and failed.
      if (!fetched_doc.has_value()) {
        item.error = "not fetched";
      } else if (const auto& doc = *fetched_doc; doc.has_value()) {
        item.document = *doc;
      } else {
        item.error = doc.error();
      }
    }
    out.push_back(std::move(item));
  }
  return out;
}

}  // namespace nebrix::iam_live_service

namespace nebrix::json_io {

namespace {

// The JSON shape of the credentials. The decoder reads into this struct first and then moves the
// strings into IamCredentials. Only the session token is optional, as long-term keys have none.
struct CredentialFields {
  std::string access_key_id;
  std::string secret_access_key;
  std::optional<std::string> session_token;

  static constexpr std::string_view json_name = "IamCredentials";
  static constexpr auto json_fields =
      std::tuple{json_io::field("access_key_id", &CredentialFields::access_key_id),
                 json_io::field("secret_access_key", &CredentialFields::secret_access_key),
                 json_io::field("session_token", &CredentialFields::session_token)};
};

}  // namespace

Result<iam_live_service::IamCredentials> Codec<iam_live_service::IamCredentials>::decode(
    const Json& j) {
  // An array must have exactly three elements, the number of fields, so one of two elements is
  // refused with "invalid length 2" before any field is read. Any other JSON value goes straight
  // to the field decoder, which reports its own errors.
  if (j.is_array() && j.size() != 3) {
    return std::unexpected("invalid length " + std::to_string(j.size()) +
                           ", expected struct IamCredentials with 3 elements");
  }
  auto f = Codec<CredentialFields>::decode(j);
  if (!f) {
    return std::unexpected(f.error());
  }
  return iam_live_service::IamCredentials{
      std::move(f->access_key_id), std::move(f->secret_access_key), std::move(f->session_token)};
}

}  // namespace nebrix::json_io
