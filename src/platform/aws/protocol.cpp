/*
 * Writes the form bodies and REST paths of AWS requests and reads error answers back into an
 * `Error`. `QueryParams` collects flattened name and value pairs, and `query_body` encodes them in
 * that same order. `parse_error` tries the expected format first, then the other one, and builds a
 * description from the status and body when neither yields a code. The readers fill the same
 * `Error` in turn, so what an earlier step found decides what a later one may still set.
 */
#include "platform/aws/protocol.hpp"

#include <pugixml.hpp>

#include "platform/aws/sigv4.hpp"
#include "platform/aws/xml.hpp"
#include "platform/input/json_depth.hpp"

namespace nebrix::aws {

// Appends without looking for an earlier pair of the same name, so setting a name twice sends it
// twice.
QueryParams& QueryParams::set(std::string key, std::string value) {
  pairs_.emplace_back(std::move(key), std::move(value));
  return *this;
}

QueryParams& QueryParams::list(std::string_view prefix, const std::vector<std::string>& values,
                               Lists style) {
  std::string base(prefix);
  base += style == Lists::query ? ".member." : ".";
  // Wire indexes start at 1. An empty list adds no parameter at all.
  for (std::size_t i = 0; i < values.size(); ++i) {
    set(base + std::to_string(i + 1), values[i]);
  }
  return *this;
}

QueryParams& QueryParams::map(std::string_view prefix,
                              const std::vector<std::pair<std::string, std::string>>& entries,
                              std::string_view key_name, std::string_view value_name) {
  // For the prefix "Tags" and the default names, the first entry becomes "Tags.entry.1.key" and
  // "Tags.entry.1.value"; both halves must share the index to stay a pair.
  for (std::size_t i = 0; i < entries.size(); ++i) {
    std::string base = std::string(prefix) + ".entry." + std::to_string(i + 1) + ".";
    set(base + std::string(key_name), entries[i].first);
    set(base + std::string(value_name), entries[i].second);
  }
  return *this;
}

QueryParams& QueryParams::filter(std::string_view name, const std::vector<std::string>& values) {
  // The counter belongs to the object, so a second call writes "Filter.2.Name" and its values
  // start again at "Filter.2.Value.1". Numbers given to `set` by hand are not counted.
  std::string base = "Filter." + std::to_string(++filters_);
  set(base + ".Name", std::string(name));
  for (std::size_t i = 0; i < values.size(); ++i) {
    set(base + ".Value." + std::to_string(i + 1), values[i]);
  }
  return *this;
}

namespace {

// application/x-www-form-urlencoded as the AWS SDKs send it: unreserved bytes stay, a blank is
// '+', everything else (so '&', '=', '+') is escaped.
void form_encode(std::string& out, std::string_view raw) {
  static constexpr char digits[] = "0123456789ABCDEF";
  // The unsigned type keeps both digit indexes within 0 to 15 for bytes above 0x7F. For '&' (0x26)
  // they are 2 and 6, which gives "%26".
  for (unsigned char c : raw) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
        c == '_' || c == '.' || c == '~') {
      out.push_back(static_cast<char>(c));
    } else if (c == ' ') {
      out.push_back('+');
    } else {
      out.push_back('%');
      out.push_back(digits[c >> 4]);
      out.push_back(digits[c & 0xf]);
    }
  }
}

}  // namespace

std::string query_body(std::string_view action, std::string_view version,
                       const QueryParams& params) {
  std::string out = "Action=";
  form_encode(out, action);
  out += "&Version=";
  form_encode(out, version);
  for (const auto& [k, v] : params.pairs()) {
    out += '&';
    // Names are encoded like values; the dots in flattened names are unreserved and stay readable.
    form_encode(out, k);
    out += '=';
    form_encode(out, v);
  }
  return out;
}

std::string clean_error_code(std::string_view raw) {
  // The namespace goes first and the suffix after the colon second, so "ns#Throttling:extra" gives
  // "Throttling".
  if (auto hash = raw.rfind('#'); hash != std::string_view::npos) {
    raw = raw.substr(hash + 1);
  }
  if (auto colon = raw.find(':'); colon != std::string_view::npos) {
    raw = raw.substr(0, colon);
  }
  while (!raw.empty() && (raw.back() == ' ' || raw.back() == '\n')) {
    raw.remove_suffix(1);
  }
  return std::string(raw);
}

namespace {

std::string_view reason_phrase(int status) {
  switch (status) {
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 409:
      return "Conflict";
    case 412:
      return "Precondition Failed";
    case 413:
      return "Payload Too Large";
    case 429:
      return "Too Many Requests";
    case 500:
      return "Internal Server Error";
    case 501:
      return "Not Implemented";
    case 502:
      return "Bad Gateway";
    case 503:
      return "Service Unavailable";
    case 504:
      return "Gateway Timeout";
    default:
      return "";
  }
}

void read_xml(Error& e, std::string_view body) {
  pugi::xml_document doc;
  // A body that does not parse, or has no Error element, leaves `e` untouched, so `parse_error`
  // can go on to the other format.
  if (!doc.load_buffer(body.data(), body.size())) {
    return;
  }
  auto err = xml::find_first(doc, "Error");
  if (!err) {
    return;
  }
  e.code = xml::text_or_empty(err, "Code");
  if (auto message = xml::text(err, "Message")) {
    e.message = std::move(*message);
    e.has_message = true;
  }
  for (const char* name : {"RequestId", "RequestID"}) {
    // The search covers the whole document and not just `err`, so an id placed outside the Error
    // element is found as well.
    if (auto id = xml::find_first(doc, name)) {
      e.request_id = id.child_value();
      break;
    }
  }
}

void read_json(Error& e, const HttpResponse& response) {
  // Services that moved from the query protocol to JSON name their old query code here
  // ("AWS.SimpleQueueService.NonExistentQueue;Sender"); callers know the old codes.
  if (const auto* q = response.header("x-amzn-query-error")) {
    e.code = q->substr(0, q->find(';'));
  }
  // The query error header has priority; this one counts only while the code is still empty.
  if (const auto* t = response.header("x-amzn-errortype"); t && e.code.empty()) {
    e.code = clean_error_code(*t);
  }
  // Neither path throws: a body failing the depth check becomes null and a malformed one becomes a
  // discarded value, and `is_object` is false for both.
  auto doc = input::depth_exceeded_at(response.body)
                 ? nlohmann::json()
                 : nlohmann::json::parse(response.body, nullptr, false);
  if (doc.is_object()) {
    for (const char* key : {"__type", "code", "Code"}) {
      auto it = doc.find(key);
      if (e.code.empty() && it != doc.end() && it->is_string()) {
        e.code = clean_error_code(it->get<std::string>());
      }
    }
    for (const char* key : {"message", "Message", "errorMessage"}) {
      auto it = doc.find(key);
      // The message is read even when a header already supplied the code. An empty string counts
      // as present, which `has_message` records.
      if (it != doc.end() && it->is_string()) {
        e.message = it->get<std::string>();
        e.has_message = true;
        break;
      }
    }
  }
}

}  // namespace

Error parse_error(std::string_view operation, const HttpResponse& response, ErrorFormat format) {
  Error e;
  e.operation = std::string(operation);
  e.status = response.status;
  if (format == ErrorFormat::xml) {
    read_xml(e, response.body);
  } else {
    read_json(e, response);
  }
  // Front doors answer in their own format whatever the service speaks (a JSON service's
  // signature failures come back as XML, for one).
  if (e.code.empty()) {
    if (format == ErrorFormat::xml) {
      read_json(e, response);
    } else {
      read_xml(e, response.body);
    }
  }
  for (const char* name : {"x-amzn-requestid", "x-amz-request-id"}) {
    // An id read from the body wins over the headers.
    if (const auto* id = response.header(name); id && e.request_id.empty()) {
      e.request_id = *id;
    }
  }
  if (e.code.empty()) {
    // A message found without a code is dropped, because `service_text` uses the description alone
    // in that case.
    e.message.clear();
    e.has_message = false;
    e.description = "HTTP status " + std::to_string(response.status);
    if (auto phrase = reason_phrase(response.status); !phrase.empty()) {
      e.description += " " + std::string(phrase);
    }
    // A page whose title only repeats the status adds nothing.
    std::string summary = body_summary(response.body);
    const std::string status_line =
        std::to_string(response.status) + " " + std::string(reason_phrase(response.status));
    // A 503 page titled "503 Service Unavailable" equals `status_line`, so the description stays
    // "HTTP status 503 Service Unavailable" without a repeated tail.
    if (!summary.empty() && summary != reason_phrase(response.status) && summary != status_line) {
      e.description += ": " + summary;
    }
  }
  return e;
}

std::string rest_path(std::initializer_list<std::string_view> segments) {
  std::string out;
  for (auto s : segments) {
    out += '/';
    // Slashes are escaped here, so a segment "a/b" becomes "a%2Fb" and cannot split the path.
    out += sigv4::uri_encode(s);
  }
  return out.empty() ? "/" : out;
}

}  // namespace nebrix::aws
