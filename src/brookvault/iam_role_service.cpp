#include "brookvault/iam_role_service.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "brookvault/iam_text.hpp"

namespace nebrix::iam_role_service {

namespace {

// Accepts every event: only the reader's verdict and its position matter.
struct CheckOnly {
  std::string error;
  int depth = 0;
  bool complete = false;  // one whole value has been read

  bool value() {
    complete = depth == 0;
    return true;
  }
  bool null() { return value(); }
  bool boolean(bool /*unused*/) { return value(); }
  bool number_integer(std::int64_t /*unused*/) { return value(); }
  bool number_unsigned(std::uint64_t /*unused*/) { return value(); }
  bool number_float(double /*unused*/, const std::string& /*unused*/) { return value(); }
  bool string(std::string& /*unused*/) { return value(); }
  bool binary(std::vector<std::uint8_t>& /*unused*/) { return value(); }
  bool start_object(std::size_t /*unused*/) {
    ++depth;
    return true;
  }
  bool key(std::string& /*unused*/) { return true; }
  bool end_object() {
    --depth;
    return value();
  }
  bool start_array(std::size_t /*unused*/) {
    ++depth;
    return true;
  }
  bool end_array() {
    --depth;
    return value();
  }
  bool parse_error(std::size_t /*unused*/, const std::string& /*unused*/,
                   const nlohmann::detail::exception& ex) {
    // The library's text is "[json.exception.parse_error.101] parse error at line L, column C:
    // <problem>"; keep the problem and put the position at the end.
    std::string what = ex.what();
    std::size_t colon = what.find(": ");
    std::string problem = colon == std::string::npos ? what : what.substr(colon + 2);
    std::string where;
    std::size_t at = what.find(" at line ");
    std::size_t comma = what.find(", column ", at == std::string::npos ? 0 : at);
    if (at != std::string::npos && comma != std::string::npos && colon != std::string::npos) {
      where = " at line " + what.substr(at + 9, comma - at - 9) + " column " +
              what.substr(comma + 9, colon - comma - 9);
    }
    if (complete) {
      problem = "trailing characters";
    }
    error = problem + where;
    return false;
  }
};

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

void newline(std::string& out, int level) {
  out += '\n';
  out.append(static_cast<std::size_t>(level) * 2, ' ');
}

char closing_of(char open) { return open == '{' ? '}' : ']'; }

}  // namespace

std::expected<std::string, std::string> pretty_json(std::string_view text) {
  CheckOnly check;
  bool ok = nlohmann::json::sax_parse(text.begin(), text.end(), &check,
                                      nlohmann::json::input_format_t::json, true, false);
  if (!ok) {
    return std::unexpected("Invalid JSON: " + check.error);
  }
  // The text is valid JSON, so every structural character is ASCII and multi-byte UTF-8
  // sequences (which never hold ASCII bytes) can be copied byte by byte.
  std::string out;
  out.reserve(text.size() * 2);
  int level = 0;
  bool in_string = false;
  bool escaped = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (in_string) {
      out += c;
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    switch (c) {
      case '"':
        out += c;
        in_string = true;
        break;
      case ',':
        out += c;
        newline(out, level);
        break;
      case ':':
        out += ": ";
        break;
      case '{':
      case '[': {
        std::size_t j = i + 1;
        while (j < text.size() && is_blank(text[j])) {
          ++j;
        }
        if (j < text.size() && text[j] == closing_of(c)) {
          out += c;
          out += text[j];
          i = j;
        } else {
          out += c;
          ++level;
          newline(out, level);
        }
        break;
      }
      case '}':
      case ']':
        level = level > 0 ? level - 1 : 0;
        newline(out, level);
        out += c;
        break;
      default:
        if (!is_blank(c)) {
          out += c;
        }
    }
  }
  return out;
}

}  // namespace nebrix::iam_role_service

namespace nebrix::iam_role_service {

namespace {

// AWS's and GitHub's published names that the trust kinds use.
struct TrustSettings {
  std::string_view github_oidc_host = "token.actions.githubusercontent.com";
  std::string_view sts_audience = "sts.amazonaws.com";
  std::string_view eks_issuer_prefix = "oidc.eks.";
  std::string_view eks_issuer_suffix = ".amazonaws.com";
  std::string_view pod_identity_principal = "pods.eks.amazonaws.com";
  std::string_view saml_endpoint = "https://signin.aws.amazon.com/saml";
};
constexpr TrustSettings settings{};

std::string trimmed(std::string_view s) {
  auto blank = [](char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
  };
  std::size_t a = 0;
  std::size_t b = s.size();
  while (a < b && blank(s[a])) {
    ++a;
  }
  while (b > a && blank(s[b - 1])) {
    --b;
  }
  return std::string(s.substr(a, b - a));
}

std::vector<std::string> normalised(const std::vector<std::string>& list) {
  std::vector<std::string> out;
  for (const auto& item : list) {
    std::string t = trimmed(item);
    if (!t.empty()) {
      out.push_back(std::move(t));
    }
  }
  return out;
}

Json one_or_list(const std::vector<std::string>& list) {
  if (list.size() == 1) {
    return Json(list[0]);
  }
  Json a = Json::array();
  for (const auto& s : list) {
    a.push_back(s);
  }
  return a;
}

// Compact JSON with object members in ascending byte order of their keys.
std::string sorted_compact(const Json& j) {
  nlohmann::json plain = nlohmann::json::parse(j.dump());
  return plain.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::size_t scalar_count(std::string_view s) {
  std::size_t n = 0;
  for (char c : s) {
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) {
      ++n;
    }
  }
  return n;
}

bool managed_arn_ok(std::string_view arn) {
  return arn.starts_with("arn:") && arn.find(":policy/") != std::string_view::npos;
}

std::string lower_unicode(std::string_view s) { return iam_text::lower(s); }

std::string replace_all(std::string s, std::string_view from, std::string_view to) {
  std::size_t pos = 0;
  while ((pos = s.find(from, pos)) != std::string::npos) {
    s.replace(pos, from.size(), to);
    pos += to.size();
  }
  return s;
}

std::string heredoc_safe(std::string_view text) {
  return replace_all(replace_all(std::string(text), "${", "$${"), "%{", "%%{");
}

std::string pretty_or_compact(const std::string& compact) {
  auto p = pretty_json(compact);
  return p ? *p : compact;
}

std::string padded(std::string_view name, std::size_t width) {
  std::string out(name);
  if (out.size() < width) {
    out.append(width - out.size(), ' ');
  }
  return out;
}

}  // namespace

std::string indent(std::string_view text, std::size_t n) {
  if (text.empty()) {
    return "";
  }
  std::string pad(n, ' ');
  std::string out;
  std::size_t start = 0;
  bool first = true;
  while (start <= text.size()) {
    std::size_t nl = text.find('\n', start);
    if (nl == std::string_view::npos) {
      if (start == text.size()) {
        break;  // a final line feed starts no empty line
      }
      nl = text.size();
    }
    std::string_view line = text.substr(start, nl - start);
    if (!line.empty() && line.back() == '\r') {
      line.remove_suffix(1);
    }
    if (!first) {
      out += '\n';
    }
    first = false;
    out += pad;
    out += line;
    start = nl + 1;
  }
  return out;
}

std::string json_str(std::string_view text) { return iam_text::json_quote(text); }

std::string hcl_str(std::string_view text) {
  std::string s = replace_all(std::string(text), "\\", "\\\\");
  s = replace_all(std::move(s), "\"", "\\\"");
  s = replace_all(std::move(s), "\n", "\\n");
  // A bare carriage return would end the quoted string for the Terraform reader.
  s = replace_all(std::move(s), "\r", "\\r");
  s = replace_all(std::move(s), "${", "$${");
  s = replace_all(std::move(s), "%{", "%%{");
  return "\"" + s + "\"";
}

std::string shell_quote(std::string_view text) {
  return "'" + replace_all(std::string(text), "'", "'\\''") + "'";
}

std::string yaml_quote(std::string_view text) {
  bool needs_escapes = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x20 || c == 0x7F) {
      needs_escapes = true;
    }
    // U+0085, U+2028 and U+2029 are line breaks to a YAML reader.
    if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x85) {
      needs_escapes = true;
    }
    if (c == 0xE2 && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x80 &&
        (static_cast<unsigned char>(text[i + 2]) == 0xA8 ||
         static_cast<unsigned char>(text[i + 2]) == 0xA9)) {
      needs_escapes = true;
    }
  }
  if (!needs_escapes) {
    return "'" + replace_all(std::string(text), "'", "''") + "'";
  }
  static const char* hex = "0123456789abcdef";
  std::string out = "\"";
  for (std::size_t i = 0; i < text.size(); ++i) {
    auto c = static_cast<unsigned char>(text[i]);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c < 0x20 || c == 0x7F) {
      out += "\\x";
      out += hex[c >> 4];
      out += hex[c & 0xF];
    } else if (c == 0xC2 && i + 1 < text.size() &&
               static_cast<unsigned char>(text[i + 1]) == 0x85) {
      out += "\\N";
      ++i;
    } else if (c == 0xE2 && i + 2 < text.size() &&
               static_cast<unsigned char>(text[i + 1]) == 0x80 &&
               (static_cast<unsigned char>(text[i + 2]) == 0xA8 ||
                static_cast<unsigned char>(text[i + 2]) == 0xA9)) {
      out += static_cast<unsigned char>(text[i + 2]) == 0xA8 ? "\\L" : "\\P";
      i += 2;
    } else {
      out += static_cast<char>(c);
    }
  }
  out += '"';
  return out;
}

std::string identifier(std::string_view text, bool pascal) {
  std::string out;
  bool word_start = true;
  for (char ch : text) {
    bool lower = ch >= 'a' && ch <= 'z';
    bool upper = ch >= 'A' && ch <= 'Z';
    bool digit = ch >= '0' && ch <= '9';
    if (lower || upper || digit) {
      if (!pascal) {
        out += upper ? static_cast<char>(ch + 32) : ch;
      } else {
        out += (lower && word_start) ? static_cast<char>(ch - 32) : ch;
      }
      word_start = false;
      continue;
    }
    // Each byte of a multi-byte character lands here too; only the flag and one "_" result.
    word_start = true;
    if (!pascal && !out.empty() && out.back() != '_') {
      out += '_';
    }
  }
  if (!pascal) {
    while (!out.empty() && out.back() == '_') {
      out.pop_back();
    }
    if (out.empty() || (out[0] >= '0' && out[0] <= '9')) {
      out = "role_" + out;
    }
  } else if (out.empty() || (out[0] >= '0' && out[0] <= '9')) {
    out = "Role" + out;
  }
  return out;
}

bool name_ok(std::string_view text, std::size_t max) {
  if (text.empty() || text.size() > max) {
    return false;
  }
  return std::all_of(text.begin(), text.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           std::string_view("+=,.@_-").find(c) != std::string_view::npos;
  });
}

std::string ordered_statement(const Json& principal, const Json& action,
                              const std::optional<Json>& condition) {
  std::string out = "{\"Effect\":\"Allow\",\"Principal\":" + sorted_compact(principal) +
                    ",\"Action\":" + sorted_compact(action);
  if (condition) {
    out += ",\"Condition\":" + sorted_compact(*condition);
  }
  out += "}";
  return out;
}

std::expected<std::string, std::string> trust_policy(const TrustSpec& trust) {
  if (const auto* custom = std::get_if<CustomTrust>(&trust)) {
    return pretty_json(custom->document);
  }
  Json principal;
  Json action = "sts:AssumeRole";
  std::optional<Json> condition;
  if (const auto* t = std::get_if<ServiceTrust>(&trust)) {
    auto services = normalised(t->services);
    if (services.empty()) {
      return std::unexpected(std::string("Choose at least one AWS service."));
    }
    principal = Json{{"Service", one_or_list(services)}};
  } else if (const auto* a = std::get_if<AccountTrust>(&trust)) {
    auto ids = normalised(a->accountIds);
    if (ids.empty()) {
      return std::unexpected(std::string("Enter at least one AWS account ID or principal ARN."));
    }
    for (auto& id : ids) {
      if (!id.starts_with("arn:")) {
        id.insert(0, "arn:aws:iam::");
        id += ":root";
      }
    }
    principal = Json{{"AWS", one_or_list(ids)}};
    Json c = Json::object();
    if (a->requireMfa) {
      c["Bool"] = Json{{"aws:MultiFactorAuthPresent", "true"}};
    }
    std::string external = trimmed(a->externalId.value_or(""));
    if (!external.empty()) {
      c["StringEquals"] = Json{{"sts:ExternalId", external}};
    }
    if (!c.empty()) {
      condition = c;
    }
  } else if (const auto* g = std::get_if<GithubOidcTrust>(&trust)) {
    std::string host(settings.github_oidc_host);
    std::string subject = trimmed(g->subject);
    principal =
        Json{{"Federated", "arn:aws:iam::" + trimmed(g->accountId) + ":oidc-provider/" + host}};
    action = "sts:AssumeRoleWithWebIdentity";
    condition = Json{{"StringEquals", Json{{host + ":aud", std::string(settings.sts_audience)}}},
                     {"StringLike", Json{{host + ":sub", "repo:" + trimmed(g->repo) + ":" +
                                                             (subject.empty() ? "*" : subject)}}}};
  } else if (const auto* e = std::get_if<EksIrsaTrust>(&trust)) {
    std::string issuer = std::string(settings.eks_issuer_prefix) + trimmed(e->region) +
                         std::string(settings.eks_issuer_suffix) + "/id/" + trimmed(e->oidcId);
    principal =
        Json{{"Federated", "arn:aws:iam::" + trimmed(e->accountId) + ":oidc-provider/" + issuer}};
    action = "sts:AssumeRoleWithWebIdentity";
    condition = Json{
        {"StringEquals", Json{{issuer + ":aud", std::string(settings.sts_audience)},
                              {issuer + ":sub", "system:serviceaccount:" + trimmed(e->namespace_) +
                                                    ":" + trimmed(e->serviceAccount)}}}};
  } else if (std::holds_alternative<EksPodIdentityTrust>(trust)) {
    principal = Json{{"Service", std::string(settings.pod_identity_principal)}};
    action = Json::array({"sts:AssumeRole", "sts:TagSession"});
  } else if (const auto* s = std::get_if<SamlTrust>(&trust)) {
    principal = Json{{"Federated", "arn:aws:iam::" + trimmed(s->accountId) + ":saml-provider/" +
                                       trimmed(s->providerName)}};
    action = "sts:AssumeRoleWithSAML";
    condition = Json{{"StringEquals", Json{{"SAML:aud", std::string(settings.saml_endpoint)}}}};
  }
  std::string doc = "{\"Version\":\"2012-10-17\",\"Statement\":[" +
                    ordered_statement(principal, action, condition) + "]}";
  return pretty_json(doc);
}

RoleArtifacts render_role(const RoleSpec& spec) {
  RoleArtifacts out;
  const std::string& name = spec.name;
  const std::string path = spec.path.value_or(default_path());
  const std::string description = spec.description.value_or("");
  const std::uint32_t duration = spec.maxSessionDuration.value_or(3600);
  const std::vector<std::string> arns = spec.managedPolicyArns.value_or(std::vector<std::string>{});
  const std::vector<InlinePolicy> inline_policies =
      spec.inlinePolicies.value_or(std::vector<InlinePolicy>{});
  const std::vector<RoleTag> tags = spec.tags.value_or(std::vector<RoleTag>{});
  const std::string boundary_as_given = spec.permissionsBoundary.value_or("");
  std::optional<std::string> boundary;
  if (!trimmed(boundary_as_given).empty()) {
    boundary = trimmed(boundary_as_given);
  }
  auto& issues = out.issues;

  if (!name_ok(name, 64)) {
    issues.emplace_back("Role name must be 1-64 characters: letters, digits and + = , . @ _ -");
  }
  if (path.empty() || path.front() != '/' || path.back() != '/' || path.size() > 512 ||
      path.find("//") != std::string::npos) {
    issues.emplace_back("Path must start and end with \"/\" (for example /service-role/).");
  }
  if (duration < 3600 || duration > 43200) {
    issues.emplace_back(
        "Maximum session duration must be between 3600 and 43200 seconds (1-12 hours).");
  }
  if (scalar_count(description) > 1000) {
    issues.emplace_back("Description must be 1000 characters or fewer.");
  }
  if (boundary && !managed_arn_ok(boundary_as_given)) {
    issues.push_back("Permissions boundary \"" + boundary_as_given +
                     "\" is not a managed policy ARN.");
  }
  for (const auto& arn : arns) {
    if (!managed_arn_ok(arn)) {
      issues.push_back("\"" + arn + "\" is not a managed policy ARN.");
    }
  }
  if (arns.size() > 10) {
    issues.push_back(std::to_string(arns.size()) +
                     " managed policies attached; the default quota is 10 per role (adjustable "
                     "to 20).");
  }
  struct Usable {
    std::string name;
    std::string document;
  };
  std::vector<Usable> usable;
  std::vector<std::string> seen;
  for (const auto& p : inline_policies) {
    if (!name_ok(p.name, 128)) {
      issues.push_back("Inline policy name \"" + p.name +
                       "\" must be 1-128 characters: letters, digits and + = , . @ _ -");
    }
    std::string lowered = lower_unicode(p.name);
    if (std::find(seen.begin(), seen.end(), lowered) != seen.end()) {
      issues.push_back("Inline policy name \"" + p.name + "\" is used twice.");
    }
    seen.push_back(lowered);
    auto doc = pretty_json(p.document);
    if (!doc) {
      issues.push_back("Inline policy \"" + p.name + "\": " + doc.error());
    } else {
      usable.push_back({p.name, *doc});
    }
  }
  if (tags.size() > 50) {
    issues.emplace_back("A role can have at most 50 tags.");
  }
  for (const auto& t : tags) {
    std::size_t k = scalar_count(t.key);
    if (k == 0 || k > 128 || scalar_count(t.value) > 256) {
      issues.push_back("Tag \"" + t.key +
                       "\": keys must be 1-128 characters and values at most 256.");
    }
  }
  auto trust = trust_policy(spec.trust);
  if (!trust) {
    issues.push_back("Trust policy: " + trust.error());
  }
  out.trustPolicy = trust ? *trust : "{}";
  const std::string& trust_text = out.trustPolicy;
  const std::string rid = identifier(name, false);
  const std::string lid = identifier(name, true);

  // CreateRole request.
  std::string req = "{\"RoleName\":" + json_str(name) + ",\"Path\":" + json_str(path);
  if (!description.empty()) {
    req += ",\"Description\":" + json_str(description);
  }
  req += ",\"MaxSessionDuration\":" + std::to_string(duration);
  if (boundary) {
    req += ",\"PermissionsBoundary\":" + json_str(*boundary);
  }
  req += ",\"AssumeRolePolicyDocument\":" + trust_text;
  if (!arns.empty()) {
    req += ",\"ManagedPolicyArns\":[";
    for (std::size_t i = 0; i < arns.size(); ++i) {
      req += (i ? "," : "") + json_str(arns[i]);
    }
    req += "]";
  }
  if (!usable.empty()) {
    req += ",\"Policies\":[";
    for (std::size_t i = 0; i < usable.size(); ++i) {
      req += std::string(i ? "," : "") + "{\"PolicyName\":" + json_str(usable[i].name) +
             ",\"PolicyDocument\":" + usable[i].document + "}";
    }
    req += "]";
  }
  std::string tag_array = "[";
  for (std::size_t i = 0; i < tags.size(); ++i) {
    tag_array += std::string(i ? "," : "") + "{\"Key\":" + json_str(tags[i].key) +
                 ",\"Value\":" + json_str(tags[i].value) + "}";
  }
  tag_array += "]";
  if (!tags.empty()) {
    req += ",\"Tags\":" + tag_array;
  }
  req += "}";
  out.json = pretty_or_compact(req);

  // CLI script.
  std::string comment_name = replace_all(replace_all(name, "\r", " "), "\n", " ");
  std::string& cli = out.cli;
  cli += "#!/usr/bin/env bash\n";
  cli += "# Create IAM role " + comment_name + " (generated by Stratodesk)\n";
  cli += "set -euo pipefail\n\n";
  cli += "cat > trust-policy.json <<'JSON'\n" + trust_text + "\nJSON\n\n";
  cli += "aws iam create-role \\\n";
  cli += "  --role-name " + shell_quote(name) + " \\\n";
  cli += "  --path " + shell_quote(path) + " \\\n";
  if (!description.empty()) {
    cli += "  --description " + shell_quote(description) + " \\\n";
  }
  cli += "  --max-session-duration " + std::to_string(duration) + " \\\n";
  if (boundary) {
    cli += "  --permissions-boundary " + shell_quote(*boundary) + " \\\n";
  }
  if (!tags.empty()) {
    cli += "  --tags " + shell_quote(tag_array) + " \\\n";
  }
  cli += "  --assume-role-policy-document file://trust-policy.json\n";
  for (const auto& arn : arns) {
    cli += "\naws iam attach-role-policy --role-name " + shell_quote(name) + " --policy-arn " +
           shell_quote(arn) + "\n";
  }
  for (const auto& p : usable) {
    std::string file = "policy-" + replace_all(identifier(p.name, false), "_", "-") + ".json";
    cli += "\ncat > " + file + " <<'JSON'\n" + p.document + "\nJSON\n";
    cli += "aws iam put-role-policy --role-name " + shell_quote(name) + " --policy-name " +
           shell_quote(p.name) + " --policy-document file://" + file + "\n";
  }

  // CloudFormation.
  std::string& cf = out.cloudformation;
  cf += "AWSTemplateFormatVersion: '2010-09-09'\n";
  cf += "Description: " + yaml_quote("IAM role " + name) + "\n";
  cf += "Resources:\n";
  cf += "  " + lid + ":\n";
  cf += "    Type: AWS::IAM::Role\n";
  cf += "    Properties:\n";
  cf += "      RoleName: " + yaml_quote(name) + "\n";
  cf += "      Path: " + yaml_quote(path) + "\n";
  if (!description.empty()) {
    cf += "      Description: " + yaml_quote(description) + "\n";
  }
  cf += "      MaxSessionDuration: " + std::to_string(duration) + "\n";
  if (boundary) {
    cf += "      PermissionsBoundary: " + yaml_quote(*boundary) + "\n";
  }
  cf += "      AssumeRolePolicyDocument:\n" + indent(trust_text, 8) + "\n";
  if (!arns.empty()) {
    cf += "      ManagedPolicyArns:\n";
    for (const auto& arn : arns) {
      cf += "        - " + yaml_quote(arn) + "\n";
    }
  }
  if (!usable.empty()) {
    cf += "      Policies:\n";
    for (const auto& p : usable) {
      cf += "        - PolicyName: " + yaml_quote(p.name) + "\n";
      cf += "          PolicyDocument:\n" + indent(p.document, 12) + "\n";
    }
  }
  if (!tags.empty()) {
    cf += "      Tags:\n";
    for (const auto& t : tags) {
      cf += "        - Key: " + yaml_quote(t.key) + "\n";
      cf += "          Value: " + yaml_quote(t.value) + "\n";
    }
  }
  cf += "Outputs:\n  RoleArn:\n    Value: !GetAtt " + lid + ".Arn\n";

  // Terraform.
  std::string& tf = out.terraform;
  auto attr = [](std::string_view key, std::size_t width, const std::string& value) {
    return "  " + padded(key, width) + " = " + value + "\n";
  };
  tf += "resource \"aws_iam_role\" \"" + rid + "\" {\n";
  tf += attr("name", 20, hcl_str(name));
  tf += attr("path", 20, hcl_str(path));
  if (!description.empty()) {
    tf += attr("description", 20, hcl_str(description));
  }
  tf += attr("max_session_duration", 20, std::to_string(duration));
  if (boundary) {
    tf += attr("permissions_boundary", 20, hcl_str(*boundary));
  }
  tf += "  assume_role_policy   = <<-EOT\n" + indent(heredoc_safe(trust_text), 4) + "\n  EOT\n";
  if (!tags.empty()) {
    tf += "\n  tags = {\n";
    for (const auto& t : tags) {
      tf += "    " + hcl_str(t.key) + " = " + hcl_str(t.value) + "\n";
    }
    tf += "  }\n";
  }
  tf += "}\n";
  for (std::size_t i = 0; i < arns.size(); ++i) {
    tf += "\nresource \"aws_iam_role_policy_attachment\" \"" + rid + "_" + std::to_string(i + 1) +
          "\" {\n";
    tf += attr("role", 10, "aws_iam_role." + rid + ".name");
    tf += attr("policy_arn", 10, hcl_str(arns[i]));
    tf += "}\n";
  }
  for (const auto& p : usable) {
    tf +=
        "\nresource \"aws_iam_role_policy\" \"" + rid + "_" + identifier(p.name, false) + "\" {\n";
    tf += attr("name", 6, hcl_str(p.name));
    tf += attr("role", 6, "aws_iam_role." + rid + ".id");
    tf += "  policy = <<-EOT\n" + indent(heredoc_safe(p.document), 4) + "\n  EOT\n";
    tf += "}\n";
  }
  return out;
}

}  // namespace nebrix::iam_role_service

namespace nebrix::json_io {

namespace {

template <class T>
Result<T> member(const Json& j, std::string_view key) {
  auto it = j.find(key);
  if (it == j.end()) {
    if constexpr (is_optional<T>::value) {
      return T{};
    } else {
      return std::unexpected("missing field `" + std::string(key) + "`");
    }
  }
  return Codec<T>::decode(*it);
}

}  // namespace

Result<iam_role_service::TrustSpec> Codec<iam_role_service::TrustSpec>::decode(const Json& j) {
  namespace r = iam_role_service;
  if (!j.is_object()) {
    return std::unexpected(invalid_type(j, "internally tagged enum TrustSpec"));
  }
  auto kind = member<std::string>(j, "kind");
  if (!kind) {
    return std::unexpected(kind.error());
  }
  using Strings = std::vector<std::string>;
  if (*kind == "service") {
    auto services = member<Strings>(j, "services");
    if (!services) {
      return std::unexpected(services.error());
    }
    return r::TrustSpec{r::ServiceTrust{*services}};
  }
  if (*kind == "account") {
    auto ids = member<Strings>(j, "accountIds");
    if (!ids) {
      return std::unexpected(ids.error());
    }
    auto external = member<std::optional<std::string>>(j, "externalId");
    if (!external) {
      return std::unexpected(external.error());
    }
    auto mfa = member<std::optional<bool>>(j, "requireMfa");
    if (!mfa) {
      return std::unexpected(mfa.error());
    }
    return r::TrustSpec{r::AccountTrust{*ids, *external, mfa->value_or(false)}};
  }
  if (*kind == "githubOidc") {
    auto account = member<std::string>(j, "accountId");
    if (!account) {
      return std::unexpected(account.error());
    }
    auto repo = member<std::string>(j, "repo");
    if (!repo) {
      return std::unexpected(repo.error());
    }
    auto subject = member<std::optional<std::string>>(j, "subject");
    if (!subject) {
      return std::unexpected(subject.error());
    }
    return r::TrustSpec{r::GithubOidcTrust{*account, *repo, subject->value_or("")}};
  }
  if (*kind == "eksIrsa") {
    auto account = member<std::string>(j, "accountId");
    if (!account) {
      return std::unexpected(account.error());
    }
    auto region = member<std::string>(j, "region");
    if (!region) {
      return std::unexpected(region.error());
    }
    auto oidc = member<std::string>(j, "oidcId");
    if (!oidc) {
      return std::unexpected(oidc.error());
    }
    auto ns = member<std::string>(j, "namespace");
    if (!ns) {
      return std::unexpected(ns.error());
    }
    auto sa = member<std::string>(j, "serviceAccount");
    if (!sa) {
      return std::unexpected(sa.error());
    }
    return r::TrustSpec{r::EksIrsaTrust{*account, *region, *oidc, *ns, *sa}};
  }
  if (*kind == "eksPodIdentity") {
    return r::TrustSpec{r::EksPodIdentityTrust{}};
  }
  if (*kind == "saml") {
    auto account = member<std::string>(j, "accountId");
    if (!account) {
      return std::unexpected(account.error());
    }
    auto provider = member<std::string>(j, "providerName");
    if (!provider) {
      return std::unexpected(provider.error());
    }
    return r::TrustSpec{r::SamlTrust{*account, *provider}};
  }
  if (*kind == "custom") {
    auto document = member<std::string>(j, "document");
    if (!document) {
      return std::unexpected(document.error());
    }
    return r::TrustSpec{r::CustomTrust{*document}};
  }
  return std::unexpected(unknown_variant(
      *kind, {"service", "account", "githubOidc", "eksIrsa", "eksPodIdentity", "saml", "custom"}));
}

}  // namespace nebrix::json_io
