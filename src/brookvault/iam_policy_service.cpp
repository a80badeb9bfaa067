/*
 * Turns the text of a policy document into a report of findings by checking it against a catalogue
 * of services, actions and condition keys. validate_policy parses the text, checks the top-level
 * members and hands each statement to validate_statement, which works through Sid, effect,
 * principals, actions, resources and condition. One Ctx is passed by reference through these
 * checks: it collects the findings and remembers parsed ARN formats, wildcard matches and messages
 * for unknown names. Actions are resolved before resources and conditions are judged, because
 * those checks and the broad-access ones read the resolved list. A problem is recorded and
 * checking goes on; empty text and a JSON syntax error are what end a run early.
 */
#include "brookvault/iam_policy_service.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdlib>
#include <initializer_list>

#include "brookvault/iam_text.hpp"

namespace nebrix::iam_policy_service {

namespace cat = iam_catalog_service;
using Kind = PolicyValue::Kind;

namespace {

// Past this many, a statement's actions count as not known, and the checks that pair actions with
// resources and condition keys are skipped rather than run on a partial list.
constexpr std::size_t max_resolved_actions = 2000;
// What one validation may remember of its catalogue scans (wildcard hits and unknown-name
// messages), counted in entries and bytes.
constexpr std::size_t memo_budget = 4u << 20;

// One catalogue action that an item of the statement names or matches. It owns nothing: the
// pointers lead into the catalogue and the path into the item list, so neither may change or go
// away while entries are in use.
struct Resolved {
  std::string_view path;  // into the statement's list of action items
  const cat::CatalogService* service;
  const cat::CatalogAction* action;
  // False when a wildcard brought the action in. Actions that were spelled out get their own
  // resource warnings; otherwise an item like s3:* could yield one warning for each hit.
  bool explicit_name;
};

std::string in_quotes(std::string_view s) { return "\"" + std::string(s) + "\""; }

// The parts are views, so they must stay alive until the call returns. Temporaries written inside
// the braces, such as in_quotes(key), do: they last to the end of the full expression.
std::string concat(std::initializer_list<std::string_view> parts) {
  std::string out;
  for (auto p : parts) {
    out += p;
  }
  return out;
}

bool ascii_ieq(std::string_view a, std::string_view b) {
  return iam_text::ascii_lower(a) == iam_text::ascii_lower(b);
}

// An empty string passes, so callers test the length as well.
bool all_digits(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool has_any(std::string_view s, std::string_view chars) {
  return s.find_first_of(chars) != std::string_view::npos;
}

// The closest candidate within the threshold that the typed length allows; earliest on a tie.
std::optional<std::string> closest(std::string_view typed, const std::vector<std::string>& names) {
  std::string t = iam_text::lower(typed);
  // The allowance grows with the typed length: 1 edit up to 5 bytes, 2 from 6, and 4 from 12 bytes
  // on. A short name with a generous allowance would match nearly anything.
  std::size_t threshold = t.size() < 3 ? 1 : std::min<std::size_t>(t.size() / 3, 4);
  std::optional<std::string> best;
  std::size_t best_d = threshold + 1;
  for (const auto& n : names) {
    std::size_t d = levenshtein(t, iam_text::lower(n));
    if (d <= threshold && d < best_d) {
      best = n;
      best_d = d;
    }
  }
  return best;
}

// ---- Condition checks ----

enum class Family : std::uint8_t { string, numeric, date, boolean, binary, ip, arn, null };

struct Operator {
  std::string_view name;
  Family family;
};

// Names are compared exactly, and the forms with a set prefix or IfExists need no rows because
// check_condition cuts those parts off first. The size must equal the number of rows: a larger one
// would leave entries with empty names, and the operator text "IfExists", which is empty once cut,
// would then match one of them.
constexpr std::array<Operator, 27> operators{{
    {"StringEquals", Family::string},
    {"StringNotEquals", Family::string},
    {"StringEqualsIgnoreCase", Family::string},
    {"StringNotEqualsIgnoreCase", Family::string},
    {"StringLike", Family::string},
    {"StringNotLike", Family::string},
    {"NumericEquals", Family::numeric},
    {"NumericNotEquals", Family::numeric},
    {"NumericLessThan", Family::numeric},
    {"NumericLessThanEquals", Family::numeric},
    {"NumericGreaterThan", Family::numeric},
    {"NumericGreaterThanEquals", Family::numeric},
    {"DateEquals", Family::date},
    {"DateNotEquals", Family::date},
    {"DateLessThan", Family::date},
    {"DateLessThanEquals", Family::date},
    {"DateGreaterThan", Family::date},
    {"DateGreaterThanEquals", Family::date},
    {"Bool", Family::boolean},
    {"BinaryEquals", Family::binary},
    {"IpAddress", Family::ip},
    {"NotIpAddress", Family::ip},
    {"ArnEquals", Family::arn},
    {"ArnLike", Family::arn},
    {"ArnNotEquals", Family::arn},
    {"ArnNotLike", Family::arn},
    {"Null", Family::null},
}};

// `type` is the catalogue's type name with any "ArrayOf" already removed. String and ARN operators
// accept each other's types, and date operators accept Numeric, which fits is_date taking plain
// numbers as epoch seconds.
bool type_suits(Family f, std::string_view type) {
  switch (f) {
    case Family::string:
    case Family::arn:
      return type == "String" || type == "ARN";
    case Family::numeric:
      return type == "Numeric";
    case Family::date:
      return type == "Date" || type == "Numeric";
    case Family::boolean:
      return type == "Bool";
    case Family::binary:
      return type == "Binary";
    case Family::ip:
      return type == "IPAddress";
    case Family::null:
      return true;
  }
  return true;
}

bool is_decimal_number(std::string_view s) {
  // The lowered copy needs a name because `body` is a view into it; a temporary would leave the
  // view dangling. Lowering also lets "1E5" and "NaN" meet the lower-case tests below.
  std::string l = iam_text::ascii_lower(s);
  std::string_view body = l;
  if (!body.empty() && (body[0] == '+' || body[0] == '-')) {
    body.remove_prefix(1);
  }
  if (body == "inf" || body == "infinity" || body == "nan") {
    return true;
  }
  std::size_t i = 0;
  std::size_t digits = 0;
  while (i < body.size() && body[i] >= '0' && body[i] <= '9') {
    ++i;
    ++digits;
  }
  if (i < body.size() && body[i] == '.') {
    ++i;
    while (i < body.size() && body[i] >= '0' && body[i] <= '9') {
      ++i;
      ++digits;
    }
  }
  // One digit on either side of the point is enough: "5." and ".5" pass, while ".", "-" and the
  // empty string stop here.
  if (digits == 0) {
    return false;
  }
  if (i < body.size() && body[i] == 'e') {
    ++i;
    if (i < body.size() && (body[i] == '+' || body[i] == '-')) {
      ++i;
    }
    std::size_t exp = 0;
    while (i < body.size() && body[i] >= '0' && body[i] <= '9') {
      ++i;
      ++exp;
    }
    // An exponent mark must be followed by digits, so "1e" and "1e+" are refused.
    if (exp == 0) {
      return false;
    }
  }
  // Anything left over refuses the text: in "1.2.3" the scan stops at the second point, at index 3
  // of 5.
  return i == body.size();
}

bool is_date(std::string_view s) {
  if (is_decimal_number(s)) {
    return true;
  }
  auto d = [&](std::size_t i) { return s[i] >= '0' && s[i] <= '9'; };
  // The length test must stay first, since `d` and the direct indexing do no bounds checking and
  // rely on && stopping early. The shape of the first ten characters is what counts here; whatever
  // follows, such as a time and zone, is not looked at.
  return s.size() >= 10 && d(0) && d(1) && d(2) && d(3) && s[4] == '-' && d(5) && d(6) &&
         s[7] == '-' && d(8) && d(9);
}

bool is_ipv4(std::string_view s) {
  int parts = 0;
  std::size_t i = 0;
  while (true) {
    std::size_t start = i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
      ++i;
    }
    std::size_t len = i - start;
    // A part is one to three digits without a leading zero, so "0" passes and "01" does not. The
    // cap of three digits also means the conversion below cannot overflow.
    if (len == 0 || len > 3 || (len > 1 && s[start] == '0')) {
      return false;
    }
    int v = 0;
    std::from_chars(s.data() + start, s.data() + i, v);
    if (v > 255) {
      return false;
    }
    ++parts;
    // The end of the text is accepted only straight after a part. A trailing dot goes round the
    // loop once more, finds no digits and fails the length test above.
    if (i == s.size()) {
      return parts == 4;
    }
    if (s[i] != '.' || parts == 4) {
      return false;
    }
    ++i;
  }
}

// Without "::" there must be exactly eight groups. With it the text is cut there and both sides
// are counted; they may hold seven at most, so that "::" stands for at least one group. For
// example "a::b:c" gives a = 1 and b = 2, and 3 is within 7.
bool is_ipv6(std::string_view s) {
  // Groups of up to four hex digits, at most one "::", an optional dotted IPv4 tail.
  if (s.empty()) {
    return false;
  }
  std::size_t dbl = s.find("::");
  // Searching from dbl + 1 rather than dbl + 2 also finds an overlapping pair, so ":::" is
  // refused.
  if (dbl != std::string_view::npos && s.find("::", dbl + 1) != std::string_view::npos) {
    return false;
  }
  // Adds the number of 16-bit groups in `part` to `count`, which means something only when the
  // answer is true. An empty part is fine and adds nothing, because either side of "::" may be
  // empty.
  auto groups = [](std::string_view part, bool allow_v4_tail, int& count) {
    if (part.empty()) {
      return true;
    }
    std::size_t i = 0;
    while (true) {
      std::size_t next = part.find(':', i);
      std::string_view g =
          part.substr(i, next == std::string_view::npos ? part.size() - i : next - i);
      // A dotted tail may only be the last group and fills 32 bits, so it counts as two. The head
      // before "::" is read with allow_v4_tail off, since more address follows it; a dotted group
      // there fails the hex test below.
      if (next == std::string_view::npos && allow_v4_tail &&
          g.find('.') != std::string_view::npos) {
        if (!is_ipv4(g)) {
          return false;
        }
        count += 2;
        return true;
      }
      // An empty group here means a stray single ":" at the start or end. The cast matters because
      // isxdigit is undefined for negative values, which a plain char can hold.
      if (g.empty() || g.size() > 4 || !std::all_of(g.begin(), g.end(), [](char c) {
            return std::isxdigit(static_cast<unsigned char>(c)) != 0;
          })) {
        return false;
      }
      ++count;
      if (next == std::string_view::npos) {
        return true;
      }
      i = next + 1;
    }
  };
  int count = 0;
  if (dbl == std::string_view::npos) {
    return groups(s, true, count) && count == 8;
  }
  std::string_view head = s.substr(0, dbl);
  std::string_view tail = s.substr(dbl + 2);
  int a = 0;
  int b = 0;
  if (!groups(head, false, a) || !groups(tail, true, b)) {
    return false;
  }
  return a + b <= 7;
}

bool is_ip_or_cidr(std::string_view s) {
  std::size_t slash = s.find('/');
  // With no slash, find gives npos and substr(0, npos) is the whole text.
  std::string_view addr = s.substr(0, slash);
  bool v4 = is_ipv4(addr);
  bool v6 = !v4 && is_ipv6(addr);
  if (!v4 && !v6) {
    return false;
  }
  if (slash == std::string_view::npos) {
    return true;
  }
  std::string_view len = s.substr(slash + 1);
  // One leading plus sign before the prefix length is tolerated, so "/+24" reads as 24.
  if (!len.empty() && len[0] == '+') {
    len.remove_prefix(1);
  }
  if (len.empty() || !all_digits(len)) {
    return false;
  }
  // Leading zeros go first so that the three-digit limit counts significant digits: "/0024"
  // becomes 24, and "/0" keeps its one digit. With at most three digits left the conversion fits
  // an int, so `v` holds the real number when it is compared with 32 or 128.
  std::string_view trimmed = len;
  while (trimmed.size() > 1 && trimmed[0] == '0') {
    trimmed.remove_prefix(1);
  }
  if (trimmed.size() > 3) {
    return false;
  }
  int v = 0;
  std::from_chars(trimmed.data(), trimmed.data() + trimmed.size(), v);
  return v <= (v4 ? 32 : 128);
}

// Finds the catalogue entry for a typed key, ignoring ASCII case; the first fitting entry in
// catalogue order wins. An entry with a placeholder, such as aws:RequestTag/${TagKey}, is cut
// before "${" or "<" and matched as a prefix: aws:RequestTag/Team fits, but a bare aws:RequestTag/
// does not, because the key must be longer than the fixed part. The result points into the
// catalogue, or is null.
const cat::CatalogConditionKey* find_condition_key(const cat::Catalog& c, std::string_view key) {
  std::string folded = iam_text::ascii_lower(key);
  for (const auto& entry : c.condition_keys) {
    std::size_t cut = entry.name.find("${");
    if (cut == std::string::npos) {
      cut = entry.name.find('<');
    }
    if (cut != std::string::npos) {
      std::string fixed = iam_text::ascii_lower(std::string_view(entry.name).substr(0, cut));
      if (key.size() > fixed.size() && folded.starts_with(fixed)) {
        return &entry;
      }
    } else if (folded == iam_text::ascii_lower(entry.name)) {
      return &entry;
    }
  }
  return nullptr;
}

// Expects the catalogue's spelling of the key, placeholder included, because the lists are
// compared by whole name; a typed key with a real tag name would not equal its template. One
// action is enough, and it counts either through its own keys or through the keys of a resource
// type it lists.
bool key_supported(const std::vector<Resolved>& resolved, const std::string& name) {
  std::string folded = iam_text::ascii_lower(name);
  auto matches = [&](const std::vector<std::string>& keys) {
    return std::any_of(keys.begin(), keys.end(),
                       [&](const auto& k) { return iam_text::ascii_lower(k) == folded; });
  };
  for (const auto& r : resolved) {
    if (matches(r.action->conditionKeys)) {
      return true;
    }
    for (const auto& type_name : r.action->resources) {
      for (const auto& res : r.service->resources) {
        if (res.name == type_name && matches(res.conditionKeys)) {
          return true;
        }
      }
    }
  }
  return false;
}

// Checks one value or each entry of a list against the format that the operator's family needs. An
// entry's path gets its index, as in ".../1", while a lone value keeps the key's own path. JSON
// numbers and booleans are turned into text first, so 5 and "5" are judged alike. An empty list
// adds no finding.
void check_values(Ctx& ctx, const PolicyValue& value, const std::string& path, Family family) {
  auto one = [&](const PolicyValue& v, const std::string& p) {
    std::string text;
    if (v.kind == Kind::boolean) {
      text = v.boolean ? "true" : "false";
    } else if (v.kind == Kind::number || v.kind == Kind::string) {
      text = v.text;
    } else {
      ctx.push(Severity::error, "INVALID_CONDITION_VALUE", p,
               "Condition values must be strings, numbers or booleans.");
      return;
    }
    // Stays null while the value is acceptable; otherwise it holds the words that complete "... is
    // not ...".
    const char* what = nullptr;
    switch (family) {
      case Family::numeric:
        what = is_decimal_number(text) ? nullptr : "a number";
        break;
      case Family::date:
        what = is_date(text) ? nullptr : "an ISO 8601 date or epoch seconds";
        break;
      case Family::boolean:
      case Family::null:
        what =
            ascii_ieq(text, "true") || ascii_ieq(text, "false") ? nullptr : "\"true\" or \"false\"";
        break;
      case Family::ip:
        what = is_ip_or_cidr(text) ? nullptr : "an IP address or CIDR block";
        break;
      // String, ARN and binary operators take any text.
      default:
        break;
    }
    if (what != nullptr) {
      ctx.push(Severity::error, "INVALID_CONDITION_VALUE", p,
               in_quotes(text) + " is not " + what + ".");
    }
  };
  if (value.is_array()) {
    for (std::size_t i = 0; i < value.items.size(); ++i) {
      one(value.items[i], path + "/" + std::to_string(i));
    }
  } else {
    one(value, path);
  }
}

// `s` is the statement's path, `allow` is true for an exact "Allow", and `resolved` may be used to
// prove that a key is unsupported only if `actions_known` is true. An unknown operator or a block
// that is not an object skips just that operator; the others are still checked.
void check_condition(Ctx& ctx, const PolicyValue& condition, const std::string& s, bool allow,
                     const std::vector<Resolved>& resolved, bool actions_known) {
  std::string c = s + "/Condition";
  if (!condition.is_object()) {
    ctx.push(Severity::error, "INVALID_CONDITION", c,
             "\"Condition\" must be an object of operator \xe2\x86\x92 { key: value }.");
    return;
  }
  for (const auto& [name, block] : condition.members) {
    std::string o = c + "/" + pointer_segment(name);
    // The name is peeled from both ends until the bare operator is left:
    // "ForAllValues:StringLikeIfExists" gives the qualifier ForAllValues, the IfExists flag and
    // "StringLike". The numbers 13, 12 and 8 are the lengths of the pieces removed and must change
    // with them.
    std::string_view rest = name;
    std::string qualifier;
    if (name.size() >= 13 && name.starts_with("ForAllValues:")) {
      qualifier = "ForAllValues";
      rest.remove_prefix(13);
    } else if (name.size() >= 12 && name.starts_with("ForAnyValue:")) {
      qualifier = "ForAnyValue";
      rest.remove_prefix(12);
    }
    bool if_exists = false;
    if (rest.size() >= 8 && rest.ends_with("IfExists")) {
      if_exists = true;
      rest.remove_suffix(8);
    }
    const Operator* op = nullptr;
    for (const auto& candidate : operators) {
      if (candidate.name == rest) {
        op = &candidate;
        break;
      }
    }
    if (op == nullptr) {
      std::string message = "Unknown condition operator " + in_quotes(name) + ".";
      // The hint looks the bare name up again without regard to case, so "stringequalsIfExists"
      // leads to "StringEquals". It is left out when a set prefix was present.
      if (qualifier.empty()) {
        std::string_view bare = name;
        while (bare.ends_with("IfExists")) {
          bare.remove_suffix(8);
        }
        for (const auto& candidate : operators) {
          if (ascii_ieq(candidate.name, bare)) {
            message += " Operators are case-sensitive: " + in_quotes(candidate.name) + ".";
            break;
          }
        }
      }
      ctx.push(Severity::error, "UNKNOWN_CONDITION_OPERATOR", o, message);
      continue;
    }
    // The block is still walked after this finding, so bad keys and values under it are reported
    // too.
    if (op->family == Family::null && if_exists) {
      ctx.push(Severity::error, "INVALID_CONDITION_OPERATOR", o,
               "\"Null\" cannot be combined with IfExists.");
    }
    if (!block.is_object()) {
      ctx.push(Severity::error, "INVALID_CONDITION", o,
               in_quotes(name) + " must map condition keys to values.");
      continue;
    }
    for (const auto& [key, value] : block.members) {
      std::string k = o + "/" + pointer_segment(key);
      // ForAllValues holds when the request carries no value at all, so with "Allow" a missing key
      // would grant access. With IfExists the policy already asks for a match on a missing key,
      // hence no warning then.
      if (qualifier == "ForAllValues" && allow && !if_exists) {
        bool guarded = false;
        // The guard is a "Null" operator in the same Condition that sets this key to false,
        // written as a boolean or as a string in any case. The first guard key that equals this
        // one, ignoring case, decides.
        const PolicyValue* null_block = condition.find("Null");
        if (null_block != nullptr && null_block->is_object()) {
          for (const auto& [guard_key, guard] : null_block->members) {
            if (ascii_ieq(guard_key, key)) {
              guarded =
                  (guard.kind == Kind::boolean && !guard.boolean) ||
                  (guard.is_string() && guard.text.size() == 5 && ascii_ieq(guard.text, "false"));
              break;
            }
          }
        }
        if (!guarded) {
          ctx.push(Severity::warning, "FOR_ALL_VALUES_WITH_ALLOW", k,
                   "ForAllValues also matches when " + in_quotes(key) +
                       " is missing from the request. Add \"Null\": {\"" + key +
                       "\": \"false\"} if the key must be present.");
        }
      }
      // A key with no ":" is an error. A prefix with a dot, as in accounts.google.com:aud, names
      // an identity provider rather than an AWS service, so the catalogue is not asked about it;
      // its values are still checked at the end of the loop.
      std::size_t colon = key.find(':');
      if (colon == std::string::npos) {
        ctx.push(Severity::error, "INVALID_CONDITION_KEY", k,
                 in_quotes(key) + " is not a condition key; keys look like service:KeyName.");
      } else if (std::string prefix = key.substr(0, colon); prefix.find('.') == std::string::npos) {
        const auto* entry = find_condition_key(ctx.catalog, key);
        if (entry == nullptr) {
          bool known =
              prefix == "aws" || prefix == "saml" || ctx.catalog.service(prefix) != nullptr;
          ctx.push(
              Severity::error, "UNKNOWN_CONDITION_KEY", k,
              known ? in_quotes(key) + " is not a known condition key."
                    : in_quotes(key) + " uses unknown service prefix " + in_quotes(prefix) + ".");
        } else {
          // Keys under aws: and saml: do not belong to a single service, so their absence from the
          // actions' lists proves nothing. For other keys the warning needs the complete action
          // list, since an action left out might be the one that supports the key.
          std::string lp = iam_text::ascii_lower(prefix);
          if (actions_known && !resolved.empty() && lp != "aws" && lp != "saml" &&
              !key_supported(resolved, entry->name)) {
            ctx.push(Severity::warning, "CONDITION_KEY_NOT_SUPPORTED", k,
                     "None of the actions in this statement support " + in_quotes(key) +
                         ", so the condition never sees a value for it.");
          }
          if (!entry->types.empty()) {
            // Only the first listed type is judged, by its element type: "ArrayOfString" loses its
            // 7-character prefix and is tested as "String".
            std::string_view first = entry->types.front();
            std::string_view base = first.starts_with("ArrayOf") ? first.substr(7) : first;
            if (!type_suits(op->family, base)) {
              ctx.push(Severity::warning, "CONDITION_TYPE_MISMATCH", k,
                       in_quotes(key) + " is of type " + std::string(first) +
                           ", which does not suit the " + std::string(op->name) + " operator.");
            }
          }
          // One array type among several makes the key multivalued. Such a key needs a set prefix
          // to say how its values combine, except under "Null", which only asks whether the key is
          // present.
          bool multi = std::any_of(entry->types.begin(), entry->types.end(),
                                   [](const auto& t) { return t.starts_with("ArrayOf"); });
          if (multi && qualifier.empty() && op->family != Family::null) {
            ctx.push(Severity::suggestion, "MISSING_SET_OPERATOR", k,
                     in_quotes(key) + " is multivalued; use ForAllValues: or ForAnyValue: with " +
                         std::string(op->name) + " to say how the values combine.");
          } else if (!multi && !qualifier.empty()) {
            ctx.push(Severity::warning, "SET_OPERATOR_ON_SINGLE_VALUED_KEY", k,
                     concat({qualifier, " is meant for multivalued keys; ", in_quotes(key),
                             " is single-valued, so drop the ", qualifier, " prefix."}));
          }
        }
      }
      // Runs for unknown keys as well, because the operator alone decides the format of the
      // values.
      check_values(ctx, value, k, op->family);
    }
  }
}

constexpr std::array<std::string_view, 9> statement_members{
    "Sid",       "Effect",   "Principal",   "NotPrincipal", "Action",
    "NotAction", "Resource", "NotResource", "Condition"};
constexpr std::array<std::string_view, 4> principal_types{"AWS", "Service", "Federated",
                                                          "CanonicalUser"};
constexpr std::array<std::string_view, 6> trust_actions{
    "sts:AssumeRole", "sts:AssumeRoleWithSAML", "sts:AssumeRoleWithWebIdentity",
    "sts:TagSession", "sts:SetSourceIdentity",  "sts:SetContext"};
constexpr std::array<std::string_view, 8> partitions{
    "aws", "aws-cn", "aws-us-gov", "aws-iso", "aws-iso-b", "aws-iso-e", "aws-iso-f", "aws-eusc"};

// Checks one principal element; answers whether it named the wildcard principal.
bool check_principal(Ctx& ctx, const PolicyValue& value, const std::string& p) {
  // Set by {"AWS": "*"}, which means everyone just as the plain string "*" does. A "*" under
  // another principal type does not set it.
  bool wildcard = false;
  if (value.is_string()) {
    if (value.text == "*") {
      return true;
    }
    ctx.push(Severity::error, "INVALID_PRINCIPAL", p,
             "A principal must be \"*\" or an object such as {\"AWS\": "
             "\"arn:aws:iam::123456789012:root\"}.");
    return false;
  }
  if (!value.is_object()) {
    ctx.push(Severity::error, "INVALID_PRINCIPAL", p, "A principal must be \"*\" or an object.");
    return false;
  }
  std::vector<std::string_view> candidates(principal_types.begin(), principal_types.end());
  for (const auto& [key, v] : value.members) {
    std::string kp = p + "/" + pointer_segment(key);
    if (std::find(principal_types.begin(), principal_types.end(), key) == principal_types.end()) {
      unknown_element(ctx, key, candidates, kp);
      continue;
    }
    // string_list reports entries of the wrong type itself and returns only the strings, so the
    // loop needs no type checks. CanonicalUser values get no format check.
    for (const auto& item : string_list(ctx, v, kp, key)) {
      const std::string& t = item.text;
      if (key == "AWS") {
        if (t == "*") {
          wildcard = true;
        } else if (!((t.size() == 12 && all_digits(t)) || t.starts_with("arn:"))) {
          ctx.push(Severity::error, "INVALID_PRINCIPAL", item.path,
                   in_quotes(t) + " is not a 12-digit account ID or an ARN.");
        }
      } else if (key == "Service") {
        if (t.find('.') == std::string::npos) {
          ctx.push(Severity::warning, "INVALID_SERVICE_PRINCIPAL", item.path,
                   in_quotes(t) +
                       " does not look like a service principal (e.g. lambda.amazonaws.com).");
        }
      } else if (key == "Federated") {
        if (!t.starts_with("arn:") && t.find('.') == std::string::npos) {
          ctx.push(Severity::warning, "INVALID_FEDERATED_PRINCIPAL", item.path,
                   in_quotes(t) +
                       " should be an OIDC/SAML provider ARN or an identity provider such as "
                       "accounts.google.com.");
        }
      }
    }
  }
  return wildcard;
}

// An ARN split at ":" into at most six parts, the last keeping any further ":". A ":" inside a
// policy variable such as ${aws:partition} does not split, so the variable stays one part.
std::vector<std::string_view> arn_parts(std::string_view t) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  std::size_t i = 0;
  // The scan stops after five cuts, so the resource part keeps its own colons: an ARN ending in
  // ":log-group:x" has "log-group:x" as its sixth part.
  while (i < t.size() && parts.size() < 5) {
    // Jumping past the closing brace hides the variable's colon: arn:${aws:partition}:s3:::b
    // splits into "arn", "${aws:partition}", "s3", two empty parts and "b". A "${" that is never
    // closed is read as ordinary text.
    if (t.compare(i, 2, "${") == 0) {
      std::size_t close = t.find('}', i + 2);
      if (close != std::string_view::npos) {
        i = close + 1;
        continue;
      }
    }
    if (t[i] == ':') {
      parts.push_back(t.substr(start, i - start));
      start = i + 1;
    }
    ++i;
  }
  // The remainder is added even when empty, so there is at least one part, and fewer than six
  // tells the caller that the ARN is incomplete.
  parts.push_back(t.substr(start));
  return parts;
}

// Whether the action can act on the ARN item.
bool serves(Ctx& ctx, const Resolved& r, const std::string& arn) {
  // Resource type names are looked up within the action's own service, and one fitting format of
  // one type is enough. An action that lists no resource types therefore serves no ARN.
  for (const auto& type_name : r.action->resources) {
    for (const auto& res : r.service->resources) {
      if (res.name != type_name) {
        continue;
      }
      for (const auto& format : res.arnFormats) {
        if (cat::arn_could_match(ctx.arn_pattern(format), arn)) {
          return true;
        }
      }
    }
  }
  return false;
}

// The actions `text` (prefix:name, one of them wild) matches. A prefix without wildcards names
// one service, so only that one is scanned.
const WildcardMatch& wildcard_match(Ctx& ctx, const std::string& text, std::string_view prefix,
                                    std::string_view name, const cat::CatalogService* service) {
  // The whole text is the key. The catalogue stays the same during a validation, so an item
  // repeated in many statements is scanned for once.
  if (auto it = ctx.wildcards.find(text); it != ctx.wildcards.end()) {
    return it->second;
  }
  WildcardMatch match;
  auto scan = [&](const cat::CatalogService& sv) {
    for (const auto& ac : sv.actions) {
      // The scan stops at 2002 hits, one more than the caller stores. That extra hit is what lets
      // the caller notice that the list was cut, while "*:*" does not copy the whole catalogue.
      if (match.hits.size() > max_resolved_actions + 1) {
        return;
      }
      if (cat::glob_match(name, ac.name)) {
        match.hits.emplace_back(&sv, &ac);
      }
    }
  };
  if (service != nullptr && !has_any(prefix, "*?")) {
    scan(*service);
  } else {
    for (const auto& sv : ctx.catalog.data.services) {
      if (cat::glob_match(prefix, sv.prefix)) {
        scan(sv);
      }
    }
  }
  // The charge is a rough measure, text bytes plus number of hits. The extra 1 makes sure that a
  // pattern without hits costs something too.
  const std::size_t cost = text.size() + match.hits.size() + 1;
  if (ctx.remembered + cost > memo_budget) {
    // Past the budget nothing more is kept; this one lives until the next lookup.
    static thread_local WildcardMatch last;
    last = std::move(match);
    return last;
  }
  ctx.remembered += cost;
  return ctx.wildcards.emplace(text, std::move(match)).first->second;
}

// The message for an unknown service or action `text`, built once per text and validation.
template <class Build>
std::string remembered_message(Ctx& ctx, const std::string& text, Build build) {
  // Building a message compares the typed name with a whole list of names, so `build` runs only on
  // a miss. Unknown services and unknown actions can share the map because, against one catalogue,
  // a given text is always the same kind of unknown.
  if (auto it = ctx.unknown_messages.find(text); it != ctx.unknown_messages.end()) {
    return it->second;
  }
  std::string message = build();
  const std::size_t cost = text.size() + message.size() + 1;
  // A message that would exceed the budget is still returned, just not kept; the same text is then
  // worked out again next time.
  if (ctx.remembered + cost <= memo_budget) {
    ctx.remembered += cost;
    ctx.unknown_messages.emplace(text, message);
  }
  return message;
}

}  // namespace

// The limit is compared with the size of the compact JSON, not of the text as typed. The 0 at the
// end is reached only by a value outside the enum.
std::uint64_t size_limit(PolicyType type) {
  switch (type) {
    case PolicyType::identity:
      return 6144;
    case PolicyType::resource:
      return 20480;
    case PolicyType::trust:
      return 2048;
    case PolicyType::scp:
      return 5120;
  }
  return 0;
}

// Leaves the finding's last two fields, line and column, empty: findings made here are located by
// their JSON Pointer path. `code` and `path` are copied, so callers may pass views of temporaries.
void Ctx::push(Severity severity, std::string_view code, std::string_view path,
               std::string message) {
  findings.push_back({severity, std::string(code), std::move(message), std::string(path),
                      std::nullopt, std::nullopt});
}

// Each format is parsed at its first use and kept in the Ctx, because serves asks for the same
// formats again for every pairing of an action with an ARN.
const std::vector<cat::ArnToken>& Ctx::arn_pattern(const std::string& format) {
  auto it = arn_patterns.find(format);
  if (it == arn_patterns.end()) {
    it = arn_patterns.emplace(format, cat::format_tokens(format)).first;
  }
  return it->second;
}

// Escapes a key for use in a JSON Pointer, where "/" separates segments and "~" starts an escape:
// "a/b~c" becomes "a~1b~0c". Going through the source once, character by character, keeps the "~"
// of a new "~1" from being escaped again. Condition keys such as aws:RequestTag/Team need this.
std::string pointer_segment(std::string_view key) {
  std::string out;
  for (char c : key) {
    if (c == '~') {
      out += "~0";
    } else if (c == '/') {
      out += "~1";
    } else {
      out += c;
    }
  }
  return out;
}

// The number of single-character insertions, deletions and replacements that turn one text into
// the other. It counts code points, so a letter of several bytes is one edit.
std::size_t levenshtein(std::string_view a, std::string_view b) {
  auto x = iam_text::code_points(a);
  auto y = iam_text::code_points(b);
  // One row is enough: after round i, row[j] is the distance between the first i characters of x
  // and the first j of y. For "ab" against "b" the row goes from 0 1 to 1 1 to 2 1, so the answer
  // is 1.
  std::vector<std::size_t> row(y.size() + 1);
  for (std::size_t j = 0; j <= y.size(); ++j) {
    row[j] = j;
  }
  for (std::size_t i = 1; i <= x.size(); ++i) {
    // `diag` keeps the previous round's value one column to the left, which has been overwritten
    // by the time the replacement case needs it.
    std::size_t diag = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= y.size(); ++j) {
      std::size_t up = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diag + (x[i - 1] == y[j - 1] ? 0 : 1)});
      diag = up;
    }
  }
  return row[y.size()];
}

// Reports a member that does not belong. The hint is the first candidate that is near enough, not
// the nearest one, so the order of `candidates` matters.
void unknown_element(Ctx& ctx, std::string_view key,
                     const std::vector<std::string_view>& candidates, const std::string& path) {
  std::string message = "Unknown element " + in_quotes(key) + ".";
  std::string lk = iam_text::lower(key);
  for (auto c : candidates) {
    // Up to two edits count as near, so "Resources" suggests "Resource" at one edit. The equality
    // test comes first and spares the distance computation when only the case differs.
    if (ascii_ieq(c, key) || levenshtein(iam_text::lower(c), lk) < 3) {
      message += " Did you mean " + in_quotes(c) + "?";
      break;
    }
  }
  ctx.push(Severity::error, "UNKNOWN_ELEMENT", path, message);
}

// Reads an element that may be one string or a list of strings and returns the usable ones with
// their paths. Everything else is reported here, so callers need not report again when the result
// is empty. For ["a", 5] the result is "a" at path/0, plus an INVALID_TYPE finding at path/1; a
// lone string keeps the path without an index.
std::vector<ListItem> string_list(Ctx& ctx, const PolicyValue& value, const std::string& path,
                                  std::string_view name) {
  std::vector<ListItem> out;
  if (value.is_string()) {
    out.push_back({value.text, path});
  } else if (value.is_array() && value.items.empty()) {
    ctx.push(Severity::error, "EMPTY_ELEMENT", path, in_quotes(name) + " must not be empty.");
  } else if (value.is_array()) {
    for (std::size_t i = 0; i < value.items.size(); ++i) {
      std::string p = path + "/" + std::to_string(i);
      if (value.items[i].is_string()) {
        out.push_back({value.items[i].text, p});
      } else {
        ctx.push(Severity::error, "INVALID_TYPE", p,
                 "Each " + in_quotes(name) + " entry must be a string.");
      }
    }
  } else {
    ctx.push(Severity::error, "INVALID_TYPE", path,
             in_quotes(name) + " must be a string or an array of strings.");
  }
  return out;
}

// `s` is the statement's path, such as "/Statement/0", and the start of each path reported here.
// `sids` must be the same set for all statements of a document, or duplicates between them go
// unnoticed. Only a statement that is not an object is given up at once; the later checks cope
// with missing or malformed elements.
void validate_statement(Ctx& ctx, const PolicyValue& st, const std::string& s,
                        std::set<std::string>& sids) {
  const PolicyType type = ctx.policy_type;
  if (!st.is_object()) {
    ctx.push(Severity::error, "INVALID_STATEMENT", s, "Each statement must be a JSON object.");
    return;
  }
  std::vector<std::string_view> members(statement_members.begin(), statement_members.end());
  for (const auto& [key, value] : st.members) {
    if (std::find(statement_members.begin(), statement_members.end(), key) ==
        statement_members.end()) {
      unknown_element(ctx, key, members, s + "/" + pointer_segment(key));
    }
  }
  // Sid.
  if (const auto* sid = st.find("Sid")) {
    std::string p = s + "/Sid";
    if (!sid->is_string()) {
      ctx.push(Severity::error, "INVALID_SID", p, "\"Sid\" must be a string.");
    } else {
      // An empty Sid passes this test, because all_of is true for no characters.
      if ((type == PolicyType::identity || type == PolicyType::scp) &&
          !std::all_of(sid->text.begin(), sid->text.end(), [](char c) {
            return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
          })) {
        ctx.push(Severity::error, "INVALID_SID", p,
                 "In identity policies and SCPs a Sid may only contain letters and digits.");
      }
      // insert answers false when the Sid is already there, so the second and later uses are
      // reported, not the first. Empty Sids stay out of the set and may repeat.
      if (!sid->text.empty() && !sids.insert(sid->text).second) {
        ctx.push(Severity::error, "DUPLICATE_SID", p,
                 "Sid " + in_quotes(sid->text) + " is used by more than one statement.");
      }
    }
  }
  // Effect.
  bool allow = false;
  // `allow` becomes true only for the exact text "Allow". A missing or misspelled effect thus
  // gives its own error without the warnings about granting too much.
  if (const auto* effect = st.find("Effect")) {
    std::string p = s + "/Effect";
    if (effect->is_string() && effect->text == "Allow") {
      // "Deny" is valid and needs nothing more; the empty branch keeps it away from the error
      // branches below.
      allow = true;
    } else if (effect->is_string() && effect->text == "Deny") {
    } else if (effect->is_string() &&
               ((effect->text.size() == 5 && ascii_ieq(effect->text, "allow")) ||
                (effect->text.size() == 4 && ascii_ieq(effect->text, "deny")))) {
      ctx.push(Severity::error, "INVALID_EFFECT", p,
               "\"Effect\" is case-sensitive: use \"Allow\" or \"Deny\", not " +
                   in_quotes(effect->text) + ".");
    } else {
      ctx.push(Severity::error, "INVALID_EFFECT", p, "\"Effect\" must be \"Allow\" or \"Deny\".");
    }
  } else {
    ctx.push(Severity::error, "MISSING_EFFECT", s, "The statement has no \"Effect\" element.");
  }
  // Principals.
  const auto* principal = st.find("Principal");
  const auto* not_principal = st.find("NotPrincipal");
  if (type == PolicyType::identity || type == PolicyType::scp) {
    if (principal != nullptr || not_principal != nullptr) {
      // With both members present there is one finding, and it names "Principal".
      std::string member = principal != nullptr ? "Principal" : "NotPrincipal";
      std::string kind =
          type == PolicyType::identity ? "Identity-based policies" : "Service control policies";
      ctx.push(Severity::error, "PRINCIPAL_NOT_ALLOWED", s + "/" + member,
               kind + " cannot contain " + in_quotes(member) +
                   "; the principal is whoever the policy is attached to.");
    }
  } else if (principal == nullptr && not_principal == nullptr) {
    ctx.push(Severity::error, "MISSING_PRINCIPAL", s,
             "Resource-based and trust policies need a \"Principal\" in every statement.");
  }
  bool public_principal = false;
  if (principal != nullptr) {
    public_principal = check_principal(ctx, *principal, s + "/Principal");
  }
  if (not_principal != nullptr) {
    // The answer is dropped on purpose: a "*" among the exceptions does not make the statement
    // public.
    check_principal(ctx, *not_principal, s + "/NotPrincipal");
    if (allow) {
      ctx.push(Severity::security, "ALLOW_WITH_NOT_PRINCIPAL", s + "/NotPrincipal",
               "\"Allow\" with \"NotPrincipal\" grants access to every principal except the listed "
               "ones.");
    }
  }
  const auto* condition = st.find("Condition");
  // Any Condition element, whatever it contains, holds this finding back; its content is judged
  // later by check_condition.
  if (allow && public_principal && condition == nullptr) {
    ctx.push(Severity::security, "PUBLIC_ACCESS", s + "/Principal",
             type == PolicyType::trust
                 ? "Anyone in any AWS account can assume this role: the principal is \"*\" and "
                   "there is no condition."
                 : "This statement grants public access: the principal is \"*\" and there is no "
                   "condition.");
  }
  // Actions.
  const auto* action = st.find("Action");
  const auto* not_action = st.find("NotAction");
  bool is_action = true;
  // If both elements are present, "Action" is the one checked further. If both are missing, this
  // stays null and is_action stays true, so the code below must test the pointer before using it.
  const PolicyValue* action_value = action;
  if (action == nullptr && not_action == nullptr) {
    ctx.push(Severity::error, "MISSING_ACTION", s,
             "The statement needs an \"Action\" or \"NotAction\" element.");
  } else if (action != nullptr && not_action != nullptr) {
    ctx.push(Severity::error, "ACTION_AND_NOT_ACTION", s,
             "A statement cannot have both \"Action\" and \"NotAction\".");
  } else if (action == nullptr) {
    is_action = false;
    action_value = not_action;
  }
  std::string a = s + (is_action ? "/Action" : "/NotAction");
  bool wildcard_action = false;
  std::vector<Resolved> resolved;
  bool too_many = false;
  // Declared at this level because the paths in `resolved` are views into these items and are
  // still read by the resource and broad-access checks. Nothing may be added to or removed from it
  // once `resolved` is being filled.
  std::vector<ListItem> action_items;
  if (action_value != nullptr) {
    action_items = string_list(ctx, *action_value, a, is_action ? "Action" : "NotAction");
    std::set<std::string> seen;
    for (const auto& item : action_items) {
      const std::string& t = item.text;
      // IAM matches action names without regard to case, so s3:GetObject and S3:getobject are
      // duplicates. A repeated item is skipped entirely, yet `resolved` can still hold an action
      // twice when s3:Get* and s3:GetObject stand side by side.
      if (!seen.insert(iam_text::lower(t)).second) {
        ctx.push(Severity::suggestion, "DUPLICATE_ACTION", item.path,
                 in_quotes(t) + " is listed more than once.");
        continue;
      }
      // "*" is not expanded into `resolved`; the flag alone records it and makes actions_known
      // false.
      if (t == "*") {
        wildcard_action = true;
        continue;
      }
      std::size_t colon = t.find(':');
      // Both sides of the first colon need text, so "s3", ":GetObject" and "s3:" are all refused
      // here.
      if (colon == std::string::npos || colon == 0 || colon + 1 == t.size()) {
        ctx.push(Severity::error, "INVALID_ACTION", item.path,
                 in_quotes(t) + " is not a valid action; use the form service:ActionName.");
      } else {
        std::string prefix = t.substr(0, colon);
        std::string name = t.substr(colon + 1);
        bool prefix_wild = has_any(prefix, "*?");
        const auto* service = prefix_wild ? nullptr : ctx.catalog.service(prefix);
        // A null service also occurs for a prefix with wildcards, so prefix_wild has to be tested
        // to tell "many services" from "no such service".
        if (!prefix_wild && service == nullptr) {
          std::string message = remembered_message(ctx, t, [&] {
            std::vector<std::string> prefixes;
            prefixes.reserve(ctx.catalog.data.services.size());
            for (const auto& sv : ctx.catalog.data.services) {
              prefixes.push_back(sv.prefix);
            }
            std::string m = "Unknown service prefix " + in_quotes(prefix) + ".";
            if (auto hint = closest(prefix, prefixes)) {
              m += " Did you mean " + in_quotes(*hint) + "?";
            }
            return m;
          });
          ctx.push(Severity::error, "UNKNOWN_SERVICE", item.path, std::move(message));
        } else if (prefix_wild || has_any(name, "*?")) {
          const WildcardMatch& match = wildcard_match(ctx, t, prefix, name, service);
          for (const auto& [sv, ac] : match.hits) {
            // The cap applies to the whole statement: two wildcards with 1500 hits each fill the
            // list to 2001 entries, and the next hit sets too_many.
            if (resolved.size() <= max_resolved_actions) {
              resolved.push_back({item.path, sv, ac, false});
            } else {
              too_many = true;
            }
          }
          if (match.hits.empty()) {
            ctx.push(Severity::error, "WILDCARD_MATCHES_NOTHING", item.path,
                     in_quotes(t) + " does not match any action.");
          }
        } else if (auto hit = ctx.catalog.action(t)) {
          resolved.push_back({item.path, hit->first, hit->second, true});
        } else {
          std::string message = remembered_message(ctx, t, [&] {
            std::vector<std::string> names;
            names.reserve(service->actions.size());
            for (const auto& ac : service->actions) {
              names.push_back(ac.name);
            }
            std::string m = in_quotes(t) + " is not an action of service " + service->prefix + ".";
            if (auto hint = closest(name, names)) {
              m += " Did you mean " + in_quotes(service->prefix + ":" + *hint) + "?";
            }
            return m;
          });
          ctx.push(Severity::error, "UNKNOWN_ACTION", item.path, std::move(message));
        }
      }
      // The typed item is the pattern and the trust action the text, so "sts:*" fits while
      // "s3:GetObject" fits none. Items already reported as unknown or malformed are tested as
      // well.
      if (type == PolicyType::trust && is_action &&
          std::none_of(trust_actions.begin(), trust_actions.end(),
                       [&](std::string_view r) { return cat::glob_match(t, r); })) {
        ctx.push(Severity::warning, "UNEXPECTED_TRUST_ACTION", item.path,
                 in_quotes(t) +
                     " has no effect in a trust policy; use sts:AssumeRole, "
                     "sts:AssumeRoleWithWebIdentity, sts:AssumeRoleWithSAML or sts:TagSession.");
      }
    }
  }
  // The list is capped one past the limit, so more than 2000 entries shows as too many.
  bool actions_known =
      is_action && !wildcard_action && !too_many && resolved.size() <= max_resolved_actions;
  if (!is_action && allow) {
    ctx.push(Severity::security, "ALLOW_WITH_NOT_ACTION", a,
             "\"Allow\" with \"NotAction\" grants every action except the listed ones, including "
             "actions AWS adds later.");
  }
  // Resources.
  const auto* resource = st.find("Resource");
  const auto* not_resource = st.find("NotResource");
  bool is_resource = true;
  // As with actions, "Resource" is the one checked when both are present, and null means that
  // neither is.
  const PolicyValue* resource_value = resource;
  if (resource != nullptr && not_resource != nullptr) {
    ctx.push(Severity::error, "RESOURCE_AND_NOT_RESOURCE", s,
             "A statement cannot have both \"Resource\" and \"NotResource\".");
  } else if (resource == nullptr && not_resource != nullptr) {
    is_resource = false;
    resource_value = not_resource;
  }
  std::string r = s + (is_resource ? "/Resource" : "/NotResource");
  bool no_resource = resource_value == nullptr;
  if (type == PolicyType::trust) {
    if (!no_resource) {
      ctx.push(
          Severity::error, "TRUST_POLICY_HAS_RESOURCE", r,
          "Trust policies cannot contain a resource element; the resource is the role itself.");
    }
  } else if (no_resource) {
    // For an SCP this is only a warning, and the broad-access check below treats the missing
    // element like "Resource": "*".
    ctx.push(type == PolicyType::scp ? Severity::warning : Severity::error, "MISSING_RESOURCE", s,
             "The statement needs a \"Resource\" or \"NotResource\" element.");
  }
  bool wildcard_resource = false;
  std::vector<ListItem> resources;
  if (resource_value != nullptr) {
    resources = string_list(ctx, *resource_value, r, is_resource ? "Resource" : "NotResource");
  }
  for (const auto& item : resources) {
    const std::string& t = item.text;
    if (t == "*") {
      wildcard_resource = true;
      continue;
    }
    if (t.size() > 3 && t.starts_with("arn:")) {
      std::vector<std::string_view> parts = arn_parts(t);
      // arn_parts returns at most six parts and counts empty ones, so arn:aws:s3:::bucket is
      // complete although its region and account are blank.
      if (parts.size() < 6) {
        ctx.push(Severity::error, "INVALID_ARN", item.path,
                 in_quotes(t) +
                     " is not a complete ARN (arn:partition:service:region:account:resource).");
        continue;
      }
      std::string_view partition = parts[1];
      // A partition with a wildcard or a policy variable may still stand for a valid one, so it is
      // not judged; the account test below does the same.
      if (!has_any(partition, "$*?") &&
          std::find(partitions.begin(), partitions.end(), partition) == partitions.end()) {
        ctx.push(
            Severity::warning, "UNKNOWN_PARTITION", item.path,
            "Unknown partition " + in_quotes(partition) + " (expected aws, aws-cn or aws-us-gov).");
      }
      std::string_view service = parts[2];
      if (!has_any(service, "*?") && service != "iam" && ctx.catalog.service(service) == nullptr) {
        ctx.push(Severity::warning, "UNKNOWN_ARN_SERVICE", item.path,
                 in_quotes(service) + " is not a known service in this ARN.");
      }
      std::string_view account = parts[4];
      // Blank accounts are normal, as in S3 bucket ARNs, and "aws" stands in the account place of
      // AWS managed policies.
      if (!account.empty() && !has_any(account, "$*?") && account != "aws" &&
          !(account.size() == 12 && all_digits(account))) {
        ctx.push(Severity::warning, "INVALID_ARN_ACCOUNT", item.path,
                 "Account " + in_quotes(account) + " in the ARN is not a 12-digit account ID.");
      }
      continue;
    }
    ctx.push(Severity::error, "INVALID_ARN", item.path,
             in_quotes(t) + " is not an ARN. Resources must be \"*\" or start with \"arn:\".");
  }
  if (!is_resource && allow) {
    ctx.push(Severity::warning, "ALLOW_WITH_NOT_RESOURCE", r,
             "\"Allow\" with \"NotResource\" grants access to every resource except the listed "
             "ones.");
  }
  // Actions against resources.
  if (actions_known && is_resource && resource_value != nullptr && !resources.empty() &&
      type != PolicyType::trust && !resolved.empty()) {
    // Actions and ARNs are now compared in both directions: first for ARNs that no action can act
    // on, then for actions that no ARN fits. Both conclusions need the full action list, because
    // an action left out might be the one that fits. The pointers lead into `resources`, which
    // does not change any more.
    std::vector<const ListItem*> arns;
    for (const auto& item : resources) {
      if (item.text.starts_with("arn:")) {
        arns.push_back(&item);
      }
    }
    for (const auto* item : arns) {
      bool any = std::any_of(resolved.begin(), resolved.end(),
                             [&](const Resolved& ra) { return serves(ctx, ra, item->text); });
      if (!any) {
        ctx.push(Severity::warning, "RESOURCE_MATCHES_NO_ACTION", item->path,
                 in_quotes(item->text) +
                     " does not match any resource type that the actions in this statement "
                     "support, so it grants nothing.");
      }
    }
    // A "*" in the list gives each action a resource to apply to, so there is nothing to look for
    // in this direction.
    if (!wildcard_resource) {
      for (const auto& ra : resolved) {
        // A wildcard usually takes in actions for several resource types, and some of them not
        // fitting is to be expected.
        if (!ra.explicit_name) {
          continue;
        }
        std::string full = ra.service->prefix + ":" + ra.action->name;
        if (ra.action->resources.empty()) {
          ctx.push(Severity::warning, "ACTION_REQUIRES_WILDCARD_RESOURCE", ra.path,
                   full +
                       " does not support resource-level permissions; it only applies with "
                       "\"Resource\": \"*\".");
          // Going on would add a second finding for the same action, with an empty list of
          // resource types.
          continue;
        }
        bool any = std::any_of(arns.begin(), arns.end(),
                               [&](const ListItem* item) { return serves(ctx, ra, item->text); });
        if (!any) {
          std::string types;
          for (const auto& tn : ra.action->resources) {
            types += (types.empty() ? "" : ", ") + tn;
          }
          ctx.push(Severity::warning, "ACTION_HAS_NO_MATCHING_RESOURCE", ra.path,
                   concat({"No resource in this statement matches ", full,
                           " (it applies to: ", types, ")."}));
        }
      }
    }
  }
  if (condition != nullptr) {
    check_condition(ctx, *condition, s, allow, resolved, actions_known);
  }
  // Broad access.
  if (is_action && action_value != nullptr && allow && type != PolicyType::trust &&
      ((is_resource && wildcard_resource) || (type == PolicyType::scp && no_resource))) {
    // From here on the statement is known to allow something on all resources. With "*" as an
    // action, the one finding covers the narrower ones in the other branch.
    if (wildcard_action) {
      ctx.push(Severity::security, "FULL_ADMIN_ACCESS", a,
               "This statement allows every action on every resource (full administrator access).");
    } else {
      // A list that was cut short will do here, since one hit is enough. Wildcards such as iam:*
      // count too, and the break limits this to one finding for the statement.
      for (const auto& ra : resolved) {
        if (ra.service->prefix == "iam" && ra.action->name == "PassRole") {
          ctx.push(Severity::security, "PASS_ROLE_WITH_WILDCARD_RESOURCE", ra.path,
                   "iam:PassRole on \"Resource\": \"*\" lets the principal hand any role to a "
                   "service. Scope it to specific role ARNs and add an iam:PassedToService "
                   "condition.");
          break;
        }
      }
      // A condition silences this finding but not the PassRole one above.
      if (condition == nullptr) {
        std::vector<std::string> names;
        for (const auto& ra : resolved) {
          if (ra.action->accessLevel == "Permissions management") {
            names.push_back(ra.service->prefix + ":" + ra.action->name);
          }
        }
        if (!names.empty()) {
          std::string listed;
          // At most five names are written out and the rest counted: seven actions give five names
          // followed by " and 2 more".
          for (std::size_t i = 0; i < names.size() && i < 5; ++i) {
            listed += (i == 0 ? "" : ", ") + names[i];
          }
          std::string more =
              names.size() > 5 ? " and " + std::to_string(names.size() - 5) + " more" : "";
          ctx.push(Severity::security, "PERMISSIONS_MANAGEMENT_ON_ALL_RESOURCES", a,
                   std::to_string(names.size()) +
                       " permissions-management action(s) are allowed on all resources: " + listed +
                       more + ". These can change who has access to what.");
        }
      }
    }
  }
}

// Answers with a report in all cases, never an error. After empty text or a syntax error the size
// and statement count keep their initial values, while the size limit is already set. Findings
// keep the order in which the checks ran, and an empty path stands for the whole document.
ValidationReport validate_policy(const cat::Catalog& catalog, std::string_view text,
                                 PolicyType type) {
  // Made anew for each call, so what it remembers fits this catalogue and the memory budget starts
  // from zero.
  Ctx ctx{{}, catalog, {}, type};
  ValidationReport report;
  report.sizeLimit = size_limit(type);
  // Tested before parsing so that blank text gets its own finding instead of a syntax error.
  if (iam_text::trim(text).empty()) {
    ctx.push(Severity::error, "EMPTY_POLICY", "", "The policy document is empty.");
    report.findings = std::move(ctx.findings);
    return report;
  }
  auto doc = read_policy_json(text);
  if (!doc) {
    const auto& e = doc.error();
    // Built by hand rather than through Ctx::push, which cannot carry the reader's line and
    // column.
    ctx.findings.push_back({Severity::error, "JSON_SYNTAX",
                            "Invalid JSON: " + e.description + " at line " +
                                std::to_string(e.line) + " column " + std::to_string(e.column),
                            "", e.line, e.column});
    report.findings = std::move(ctx.findings);
    return report;
  }
  // Measured in bytes of the rewritten document, so layout and overwritten duplicate keys do not
  // count: { "Id" : "a" } is rewritten as {"Id":"a"} and measures 10.
  report.size = compact_json(*doc).size();
  if (!doc->is_object()) {
    ctx.push(Severity::error, "NOT_AN_OBJECT", "", "A policy document must be a JSON object.");
  } else {
    const std::vector<std::string_view> top{"Version", "Id", "Statement"};
    for (const auto& [key, value] : doc->members) {
      if (key != "Version" && key != "Id" && key != "Statement") {
        unknown_element(ctx, key, top, "/" + pointer_segment(key));
      }
    }
    const auto* version = doc->find("Version");
    if (version == nullptr) {
      ctx.push(Severity::warning, "MISSING_VERSION", "",
               "No \"Version\" element: IAM assumes 2008-10-17, which does not support policy "
               "variables. Add \"Version\": \"2012-10-17\".");
    } else if (version->is_string() && version->text == "2012-10-17") {
    } else if (version->is_string() && version->text == "2008-10-17") {
      ctx.push(Severity::warning, "OLD_VERSION", "/Version",
               "Version 2008-10-17 does not support policy variables; use 2012-10-17.");
    } else {
      ctx.push(Severity::error, "INVALID_VERSION", "/Version",
               "\"Version\" must be \"2012-10-17\".");
    }
    if (const auto* id = doc->find("Id"); id != nullptr && !id->is_string()) {
      ctx.push(Severity::error, "INVALID_ID", "/Id", "\"Id\" must be a string.");
    }
    const auto* statement = doc->find("Statement");
    std::set<std::string> sids;
    if (statement == nullptr) {
      ctx.push(Severity::error, "MISSING_STATEMENT", "",
               "The policy has no \"Statement\" element.");
    } else if (statement->is_array()) {
      if (statement->items.empty()) {
        ctx.push(Severity::error, "EMPTY_STATEMENT", "/Statement",
                 "\"Statement\" must contain at least one statement.");
      }
      for (std::size_t i = 0; i < statement->items.size(); ++i) {
        validate_statement(ctx, statement->items[i], "/Statement/" + std::to_string(i), sids);
      }
      report.statementCount = statement->items.size();
    } else if (statement->is_object()) {
      // A single object is accepted as one statement. Its path has no index, because
      // "/Statement/0" would not lead to it in the document.
      validate_statement(ctx, *statement, "/Statement", sids);
      report.statementCount = 1;
    } else {
      ctx.push(Severity::error, "INVALID_STATEMENT", "/Statement",
               "\"Statement\" must be an object or an array of objects.");
    }
  }
  // Also reached when the document is not an object. A size equal to the limit passes: for an
  // identity policy 6144 is accepted and 6145 reported.
  if (report.size > report.sizeLimit) {
    std::string message = "The policy is " + std::to_string(report.size) +
                          " characters (excluding whitespace), over the " +
                          std::to_string(report.sizeLimit) + " limit.";
    if (type == PolicyType::identity) {
      message +=
          " Managed policies are limited to 6,144 characters; inline role policies share a "
          "10,240 character total.";
    }
    // Only a warning for identity policies, because 6144 is the limit of managed ones and inline
    // policies are held to a different total, as the message explains.
    ctx.push(type == PolicyType::identity ? Severity::warning : Severity::error,
             "POLICY_SIZE_EXCEEDED", "", message);
  }
  report.findings = std::move(ctx.findings);
  return report;
}

}  // namespace nebrix::iam_policy_service
