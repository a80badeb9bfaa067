/*
 * Decodes a gzipped JSON catalog of IAM services and answers lookups, searches and wildcard
 * expansions on it, and decides whether a resource could fit an ARN format. Bytes pass through
 * decode_catalog into plain data, which Catalog::from_data indexes under lower-case names;
 * CatalogCell does this once, on first use, and keeps the result. Names are matched by glob_match.
 * ARNs are first cut into tokens, and two token lists are then compared for a string that both
 * accept.
 */
#include "brookvault/iam_catalog_service.hpp"

#include <algorithm>
#include <array>
#include <map>

#include <nlohmann/json.hpp>

#include "brookvault/iam_embedded_data.hpp"
#include "brookvault/iam_text.hpp"

namespace nebrix::iam_catalog_service {

namespace {

struct GlobalKey {
  std::string_view name;
  std::string_view type;
};

// Condition keys that belong to no single service, paired with their value types. "${TagKey}" is
// kept as literal text in the name. The array size must follow the list: too small a number does
// not compile, too large a one adds entries with empty names.
constexpr std::array<GlobalKey, 54> global_keys{{
    {"aws:AssumedRoot", "Bool"},
    {"aws:CalledVia", "ArrayOfString"},
    {"aws:CalledViaFirst", "String"},
    {"aws:CalledViaLast", "String"},
    {"aws:CurrentTime", "Date"},
    {"aws:Ec2InstanceSourcePrivateIPv4", "IPAddress"},
    {"aws:Ec2InstanceSourceVpc", "String"},
    {"aws:EpochTime", "Date"},
    {"aws:FederatedProvider", "String"},
    {"aws:MultiFactorAuthAge", "Numeric"},
    {"aws:MultiFactorAuthPresent", "Bool"},
    {"aws:PrincipalAccount", "String"},
    {"aws:PrincipalArn", "ARN"},
    {"aws:PrincipalIsAWSService", "Bool"},
    {"aws:PrincipalOrgID", "String"},
    {"aws:PrincipalOrgPaths", "ArrayOfString"},
    {"aws:PrincipalServiceName", "String"},
    {"aws:PrincipalServiceNamesList", "ArrayOfString"},
    {"aws:PrincipalTag/${TagKey}", "String"},
    {"aws:PrincipalType", "String"},
    {"aws:referer", "String"},
    {"aws:RequestedRegion", "String"},
    {"aws:RequestTag/${TagKey}", "String"},
    {"aws:ResourceAccount", "String"},
    {"aws:ResourceOrgID", "String"},
    {"aws:ResourceOrgPaths", "ArrayOfString"},
    {"aws:ResourceTag/${TagKey}", "String"},
    {"aws:SecureTransport", "Bool"},
    {"aws:SourceAccount", "String"},
    {"aws:SourceArn", "ARN"},
    {"aws:SourceIdentity", "String"},
    {"aws:SourceIp", "IPAddress"},
    {"aws:SourceOrgID", "String"},
    {"aws:SourceOrgPaths", "ArrayOfString"},
    {"aws:SourceVpc", "String"},
    {"aws:SourceVpcArn", "ARN"},
    {"aws:SourceVpce", "String"},
    {"aws:TagKeys", "ArrayOfString"},
    {"aws:TokenIssueTime", "Date"},
    {"aws:UserAgent", "String"},
    {"aws:userid", "String"},
    {"aws:username", "String"},
    {"aws:ViaAWSService", "Bool"},
    {"aws:VpceAccount", "String"},
    {"aws:VpceOrgID", "String"},
    {"aws:VpceOrgPaths", "ArrayOfString"},
    {"aws:VpcSourceIp", "IPAddress"},
    {"saml:aud", "String"},
    {"saml:doc", "String"},
    {"saml:iss", "String"},
    {"saml:namequalifier", "String"},
    {"saml:sub", "String"},
    {"saml:sub_type", "String"},
    {"saml:edupersonaffiliation", "ArrayOfString"},
}};

ActionRow row_of(const CatalogService& s, const CatalogAction& a) {
  return ActionRow{s.prefix, a.name, a.accessLevel, a.resources, a.conditionKeys};
}

bool holds(const std::vector<std::string>& list, const std::string& value) {
  return std::find(list.begin(), list.end(), value) != list.end();
}

// The library's text is "[json.exception.parse_error.101] parse error at line L, column C: ..."
std::string parser_message(const std::string& what) {
  // Cuts through the first "] ", so the message starts at "parse error at ..."; text without such
  // a bracketed lead is returned whole.
  if (!what.empty() && what.front() == '[') {
    std::size_t close = what.find("] ");
    if (close != std::string::npos) {
      return what.substr(close + 2);
    }
  }
  return what;
}

// Appends a token per character. In a format '*' and '?' are ordinary characters; in a resource
// they are wildcards. ASCII capitals become small ('A', 65, becomes 'a', 97), so later comparisons
// of literals ignore ASCII case.
void add_tokens(std::string_view text, bool is_format, std::vector<ArnToken>& out) {
  for (char32_t cp : iam_text::code_points(text)) {
    if (!is_format && cp == U'*') {
      out.push_back({ArnTokenKind::any_run, 0});
    } else if (!is_format && cp == U'?') {
      out.push_back({ArnTokenKind::any_one, 0});
    } else {
      char32_t c = cp >= U'A' && cp <= U'Z' ? cp + 32 : cp;
      out.push_back({ArnTokenKind::literal, c});
    }
  }
}

// Splits text at "${...}" placeholders. The format "s3:::${BucketName}/${ObjectName}" gives the
// literals "s3:::", a run that stops at '/', the literal '/', and an unrestricted run. A "${"
// without a closing brace is taken as plain text to the end.
std::vector<ArnToken> tokens_of(std::string_view text, bool is_format) {
  std::vector<ArnToken> out;
  out.reserve(text.size());
  std::string_view rest = text;
  while (!rest.empty()) {
    std::size_t open = rest.find("${");
    if (open == std::string_view::npos) {
      add_tokens(rest, is_format, out);
      break;
    }
    add_tokens(rest.substr(0, open), is_format, out);
    std::size_t close = rest.find('}', open + 2);
    if (close == std::string_view::npos) {
      add_tokens(rest.substr(open), is_format, out);
      break;
    }
    std::string_view name = rest.substr(open + 2, close - open - 2);
    // These parts of an ARN lie between colons, so their run may not cross one; otherwise a
    // placeholder could swallow the fields after it. The names are compared with case. In a
    // resource, any placeholder becomes an unrestricted run.
    if (is_format && (name == "Region" || name == "Account" || name == "Partition")) {
      out.push_back({ArnTokenKind::run_except, U':'});
    } else if (is_format && name == "BucketName") {
      out.push_back({ArnTokenKind::run_except, U'/'});
    } else {
      out.push_back({ArnTokenKind::any_run, 0});
    }
    rest = rest.substr(close + 1);
  }
  return out;
}

bool is_run(ArnTokenKind k) { return k == ArnTokenKind::any_run || k == ArnTokenKind::run_except; }

}  // namespace

// Three steps that can each fail: unzip, parse, and decode into the typed structure. Syntax errors
// arrive as exceptions and are caught here, while a document of the wrong shape comes back as an
// error value; both get the same lead text.
std::expected<CatalogData, std::string> decode_catalog(std::span<const std::uint8_t> bytes) {
  auto text = iam_text::gunzip_utf8(bytes);
  if (!text) {
    return std::unexpected("IAM catalog is not valid gzip: " + text.error());
  }
  Json doc;
  try {
    doc = Json::parse(*text);
  } catch (const nlohmann::json::exception& e) {
    return std::unexpected("IAM catalog is not valid JSON: " + parser_message(e.what()));
  }
  auto data = json_io::decode<CatalogData>(doc);
  if (!data) {
    return std::unexpected("IAM catalog is not valid JSON: " + data.error());
  }
  return data;
}

// Builds the indexes while the data is still in the parameter and moves it in last. The indexes
// hold positions, not pointers, so they stay right after that move.
Catalog Catalog::from_data(CatalogData data) {
  Catalog c;
  std::unordered_map<std::string, CatalogConditionKey> keys;
  for (const auto& g : global_keys) {
    // The global keys go in first, and try_emplace below does not overwrite, so a global
    // definition wins over a service's key of the same lower-case name. Among services the first
    // one wins.
    keys[iam_text::lower(g.name)] = CatalogConditionKey{std::string(g.name), {std::string(g.type)}};
  }
  for (std::size_t i = 0; i < data.services.size(); ++i) {
    const auto& s = data.services[i];
    std::string prefix = iam_text::lower(s.prefix);
    // Plain assignment: if two services share a lower-case prefix, the later one is found. The
    // same holds for actions with the same full name.
    c.service_index[prefix] = i;
    for (std::size_t j = 0; j < s.actions.size(); ++j) {
      c.action_index[prefix + ":" + iam_text::lower(s.actions[j].name)] = {i, j};
    }
    for (const auto& k : s.conditionKeys) {
      keys.try_emplace(iam_text::lower(k.name), k);
    }
  }
  c.condition_keys.reserve(keys.size());
  for (auto& [lowered, key] : keys) {
    c.condition_keys.push_back(std::move(key));
  }
  // The hash map yields its entries in no defined order; sorting by name makes the list the same
  // from run to run.
  std::stable_sort(c.condition_keys.begin(), c.condition_keys.end(),
                   [](const auto& a, const auto& b) { return a.name < b.name; });
  c.data = std::move(data);
  return c;
}

// Ignores case and returns null for an unknown prefix. The pointer refers into this catalog's own
// data, so it must not outlive the catalog.
const CatalogService* Catalog::service(std::string_view prefix) const {
  auto it = service_index.find(iam_text::lower(prefix));
  return it == service_index.end() ? nullptr : &data.services[it->second];
}

// Expects "prefix:name" in any case, such as "S3:GetObject", which is looked up as "s3:getobject".
// Both pointers refer into this catalog.
std::optional<std::pair<const CatalogService*, const CatalogAction*>> Catalog::action(
    std::string_view full_name) const {
  auto it = action_index.find(iam_text::lower(full_name));
  if (it == action_index.end()) {
    return std::nullopt;
  }
  const auto& s = data.services[it->second.first];
  return std::pair{&s, &s.actions[it->second.second]};
}

std::vector<CatalogConditionKey> Catalog::global_condition_keys() {
  std::vector<CatalogConditionKey> out;
  out.reserve(global_keys.size());
  for (const auto& g : global_keys) {
    out.push_back({std::string(g.name), {std::string(g.type)}});
  }
  return out;
}

// Filters by service and access level, ranks what is left against the query, then sorts and cuts
// to the limit. A missing or empty filter list lets everything through. Rank 0 is an exact hit, 1
// a match at the start, 2 any other match, and -1 drops the action.
SearchResult Catalog::search(const SearchFilters& filters) const {
  std::string q = iam_text::lower(iam_text::trim(filters.query.value_or("")));
  std::vector<std::string> services;
  for (const auto& s : filters.services.value_or(std::vector<std::string>{})) {
    services.push_back(iam_text::lower(s));
  }
  std::vector<std::string> levels;
  for (const auto& l : filters.accessLevels.value_or(std::vector<std::string>{})) {
    levels.push_back(iam_text::lower(l));
  }
  bool pattern = q.find_first_of("*?") != std::string::npos;
  std::size_t colon = q.find(':');
  std::string service_part = colon == std::string::npos ? "" : q.substr(0, colon);
  std::string action_part = colon == std::string::npos ? "" : q.substr(colon + 1);

  std::vector<std::pair<int, ActionRow>> rows;
  for (const auto& s : data.services) {
    std::string prefix = iam_text::lower(s.prefix);
    if (!services.empty() && !holds(services, prefix)) {
      continue;
    }
    for (const auto& a : s.actions) {
      if (!levels.empty() && !holds(levels, iam_text::lower(a.accessLevel))) {
        continue;
      }
      std::string name = iam_text::lower(a.name);
      std::string full = prefix;
      full += ':';
      full += name;
      int rank = -1;
      if (q.empty()) {
        rank = 2;
      } else if (pattern) {
        // With a colon the pattern is tried on "prefix:name", without one on the name alone:
        // "get*" finds "getobject", and so does "s3:get*" in service s3.
        rank = glob_match(q, colon != std::string::npos ? full : name) ? 2 : -1;
      } else if (colon == std::string::npos) {
        // A query equal to a prefix ranks that service's actions 0, so "s3" lists them ahead of
        // actions that merely contain "s3".
        if (name == q || prefix == q) {
          rank = 0;
        } else if (name.starts_with(q)) {
          rank = 1;
        } else if (full.find(q) != std::string::npos) {
          rank = 2;
        }
      } else if (service_part == prefix) {
        if (name == action_part) {
          rank = 0;
        } else if (name.starts_with(action_part)) {
          rank = 1;
        } else if (name.find(action_part) != std::string::npos) {
          rank = 2;
        }
      }
      if (rank >= 0) {
        rows.emplace_back(rank, row_of(s, a));
      }
    }
  }
  std::stable_sort(rows.begin(), rows.end(), [](const auto& x, const auto& y) {
    return std::tie(x.first, x.second.service, x.second.name) <
           std::tie(y.first, y.second.service, y.second.name);
  });
  SearchResult out;
  // Counted before the limit is applied, so the caller can tell how many matches were left out. A
  // limit of 0 gives no items but still the total.
  out.total = rows.size();
  std::size_t n =
      filters.limit ? std::min<std::uint64_t>(*filters.limit, rows.size()) : rows.size();
  out.items.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    out.items.push_back(std::move(rows[i].second));
  }
  return out;
}

// Keeps catalog order and ignores case. A lone "*" means everything; other patterns need a colon,
// and without one the result is empty. Wildcards work on both sides of the first colon, as in
// "s*:Get*".
std::vector<ActionRow> Catalog::expand_pattern(std::string_view pattern) const {
  std::string_view p = iam_text::trim(pattern);
  std::vector<ActionRow> out;
  if (p == "*") {
    for (const auto& s : data.services) {
      for (const auto& a : s.actions) {
        out.push_back(row_of(s, a));
      }
    }
    return out;
  }
  std::size_t colon = p.find(':');
  if (colon == std::string_view::npos) {
    return out;
  }
  std::string_view service_pattern = p.substr(0, colon);
  std::string_view action_pattern = p.substr(colon + 1);
  for (const auto& s : data.services) {
    if (!glob_match(service_pattern, s.prefix)) {
      continue;
    }
    for (const auto& a : s.actions) {
      if (glob_match(action_pattern, a.name)) {
        out.push_back(row_of(s, a));
      }
    }
  }
  return out;
}

// Callers arriving together wait for the one that decodes. A failure is stored like a success, so
// later calls get the same error without another attempt. The returned reference points into the
// cell.
const std::expected<Catalog, std::string>& CatalogCell::get() {
  std::call_once(once_, [this] {
    ++decodes_;
    auto data = decode_catalog(source_());
    if (!data) {
      value_.emplace(std::unexpected(std::move(data).error()));
    } else {
      value_.emplace(Catalog::from_data(std::move(*data)));
    }
  });
  // NOLINTNEXTLINE(bugprone-unchecked-optional-access): call_once above has filled it.
  return *value_;
}

std::span<const std::uint8_t> embedded_catalog() { return iam_embedded_data::service_reference(); }

// The cell is given a function, not decoded data, so the cost of unzipping and parsing falls on
// the first get().
CatalogCell CATALOG{&embedded_catalog};  // NOLINT(readability-identifier-naming)

namespace {

bool is_ascii(std::string_view s) {
  // The cast matters where char is signed: bytes from 0x80 up would be negative there and pass the
  // comparison.
  return std::all_of(s.begin(), s.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

// '*' and '?' over `pn` pattern and `tn` text characters, read through `p(i)` and `t(i)`, with
// one back-track point: linear in practice, never exponential.
template <class P, class T>
bool glob_over(std::size_t pn, std::size_t tn, P p, T t) {
  std::size_t pi = 0;
  std::size_t ti = 0;
  std::optional<std::size_t> star;
  std::size_t mark = 0;
  while (ti < tn) {
    if (pi < pn && (p(pi) == U'?' || p(pi) == t(ti))) {
      ++pi;
      ++ti;
    } else if (pi < pn && p(pi) == U'*') {
      // The star first stands for nothing: its place and the current text position are remembered,
      // and matching goes on behind it.
      star = pi;
      mark = ti;
      ++pi;
    } else if (star) {
      // On a mismatch the latest star takes one more character and the rest is tried again. For
      // "g*t" on "getobject" the 't' at index 2 fits but text remains, so the star grows until the
      // final 't' ends both.
      ++mark;
      ti = mark;
      pi = *star + 1;
    } else {
      return false;
    }
  }
  // Stars left over after the text has ended can stand for nothing; any other remaining pattern
  // character means no match.
  while (pi < pn && p(pi) == U'*') {
    ++pi;
  }
  return pi == pn;
}

}  // namespace

bool glob_match(std::string_view pattern, std::string_view text) {
  if (is_ascii(pattern) && is_ascii(text)) {
    // The validator matches every wildcard against whole services: no copies on this path.
    auto lower_at = [](std::string_view s) {
      return [s](std::size_t i) { return static_cast<char32_t>(ascii_lower(s[i])); };
    };
    return glob_over(pattern.size(), text.size(), lower_at(pattern), lower_at(text));
  }
  // Outside ASCII a character may take several bytes. Working on code points lets '?' stand for a
  // whole character instead of one byte.
  std::vector<char32_t> p = iam_text::code_points(iam_text::lower(pattern));
  std::vector<char32_t> t = iam_text::code_points(iam_text::lower(text));
  return glob_over(
      p.size(), t.size(), [&](std::size_t i) { return p[i]; }, [&](std::size_t i) { return t[i]; });
}

std::vector<ArnToken> format_tokens(std::string_view format) { return tokens_of(format, true); }

std::vector<ArnToken> resource_tokens(std::string_view resource) {
  return tokens_of(resource, false);
}

// Tells whether some string fits both token lists; wildcards may stand on either side. Lists above
// the limit are answered with true, meaning "could match", which bounds the table at the price of
// precision.
bool arn_patterns_intersect(std::span<const ArnToken> a, std::span<const ArnToken> b) {
  if (a.size() > max_arn_tokens || b.size() > max_arn_tokens) {
    return true;
  }
  // Bottom-up over the (i, j) table one row at a time: cell (i, j) needs only (i, j+1),
  // (i+1, j) and (i+1, j+1), so two rows of b.size()+1 cells suffice and nothing recurses.
  std::size_t n = a.size();
  std::size_t m = b.size();
  std::vector<char> next(m + 1, 0);  // row i+1
  std::vector<char> cur(m + 1, 0);   // row i
  // One decision of the matcher at (i, j), from the cells it depends on.
  auto cell = [&](std::size_t i, std::size_t j, const std::vector<char>& below,
                  const std::vector<char>& row) {
    const bool a_end = i == n;
    const bool b_end = j == m;
    // The first list is used up, so what remains of the second must be runs, which can be empty.
    if (a_end) {
      return b_end || (is_run(b[j].kind) && row[j + 1] != 0);
    }
    const ArnToken& x = a[i];
    // A run either ends here, going to the row below, or takes the other side's token and stays. A
    // run that excludes '/' cannot take a literal '/': the format "${BucketName}" accepts "b" but
    // not "b/x", because the run must end at the slash and nothing is left to match it.
    if (is_run(x.kind)) {
      if (below[j] != 0) {
        return true;
      }
      if (b_end) {
        return false;
      }
      const bool excluded = x.kind == ArnTokenKind::run_except &&
                            b[j].kind == ArnTokenKind::literal && b[j].ch == x.ch;
      return !excluded && row[j + 1] != 0;
    }
    if (b_end) {
      return false;
    }
    const ArnToken& y = b[j];
    if (is_run(y.kind)) {
      if (row[j + 1] != 0) {
        return true;
      }
      const bool excluded =
          y.kind == ArnTokenKind::run_except && x.kind == ArnTokenKind::literal && x.ch == y.ch;
      return !excluded && below[j] != 0;
    }
    // Two single tokens clash only as different literals; an any_one token goes with either kind,
    // and both sides then advance by one.
    if (x.kind == ArnTokenKind::literal && y.kind == ArnTokenKind::literal && x.ch != y.ch) {
      return false;
    }
    return below[j + 1] != 0;
  };
  // Both loops run downwards because a cell reads the row below and the cell to its right. The old
  // row needs no clearing after the swap, since it is overwritten from its right end before being
  // read.
  for (std::size_t ii = n + 1; ii-- > 0;) {
    for (std::size_t jj = m + 1; jj-- > 0;) {
      cur[jj] = cell(ii, jj, next, cur) ? 1 : 0;
    }
    std::swap(cur, next);
  }
  // The last swap has moved row 0 into next; its first cell covers both lists from their
  // beginnings.
  return next[0] != 0;
}

// Takes the format already cut by format_tokens, so one token list can serve many resources; the
// resource is cut on each call.
bool arn_could_match(std::span<const ArnToken> format, std::string_view resource) {
  auto tokens = resource_tokens(resource);
  return arn_patterns_intersect(format, tokens);
}

}  // namespace nebrix::iam_catalog_service
