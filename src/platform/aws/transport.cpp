/*
 * Builds the Host value and the URL of a request from its separate fields, and gives requests and
 * responses one case-insensitive header lookup. url() takes its authority from host_header(), so
 * the two cannot disagree. set_header() removes before it appends, so a name set through it stands
 * once in the list.
 */
#include "platform/aws/transport.hpp"

#include <algorithm>
#include <cctype>

#include "platform/aws/sigv4.hpp"

namespace nebrix::aws {

namespace {

bool same_name(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

const std::string* find(const Pairs& headers, std::string_view name) {
  for (const auto& [k, v] : headers) {
    if (same_name(k, name)) {
      // Points into the caller's vector, so adding or removing headers can invalidate it.
      return &v;
    }
  }
  return nullptr;
}

}  // namespace

std::string HttpRequest::host_header() const {
  // Literal IPv6 addresses keep their brackets in the Host header and the URL.
  std::string out = host.find(':') != std::string::npos ? "[" + host + "]" : host;
  // https with port 443 gives "host", while https with 8443 gives "host:8443".
  bool default_port =
      !port || (scheme == "https" && *port == 443) || (scheme == "http" && *port == 80);
  if (!default_port) {
    out += ":" + std::to_string(*port);
  }
  return out;
}

std::string HttpRequest::url() const {
  std::string out = scheme + "://" + host_header();
  out += path.empty() ? "/" : path;
  if (!query.empty()) {
    out += '?';
    out += sigv4::encode_query(query);
  }
  return out;
}

const std::string* HttpRequest::header(std::string_view name) const { return find(headers, name); }

void HttpRequest::set_header(std::string_view name, std::string value) {
  remove_header(name);
  headers.emplace_back(std::string(name), std::move(value));
}

void HttpRequest::remove_header(std::string_view name) {
  // Erases repeated headers too, whatever the case of their names.
  std::erase_if(headers, [&](const auto& kv) { return same_name(kv.first, name); });
}

const std::string* HttpResponse::header(std::string_view name) const { return find(headers, name); }

}  // namespace nebrix::aws
