/*
 * Turns a failed HTTP request into one sentence for the user. The public function names the host
 * through host_of, scrubs addresses from the client's description, then tests the failure in a
 * fixed order: timeout, failed name lookup, other connect failure, and last the error kind. The
 * helpers look at the error itself and at its list of causes. No state is kept between calls.
 */
#include "brookvault/http_error.hpp"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <vector>

#include "platform/http/url.hpp"

namespace nebrix::http_error {
namespace {

std::string lowered(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

void erase_all(std::string& text, std::string_view what) {
  // An empty text would be found at any position without shortening the string, so the loop below
  // would not end.
  if (what.empty()) {
    return;
  }
  for (auto pos = text.find(what); pos != std::string::npos; pos = text.find(what, pos)) {
    text.erase(pos, what.size());
  }
}

bool mentions_dns(std::string_view text) { return lowered(text).find("dns") != std::string::npos; }

bool os_timeout_in_chain(const http::Error& error) {
  return std::any_of(error.causes.begin(), error.causes.end(),
                     [](const http::Cause& c) { return c.os_error == ETIMEDOUT; });
}

// The description names the address; a host whose name holds "dns" must not make a refused
// connection look like a failed name lookup, so the address is taken out before the search.
bool dns_in_chain(const http::Error& error, std::string_view url) {
  std::string description = error.description;
  std::vector<std::string> forms{error.url, http::redact(url), std::string(url)};
  // Longest first: if a shorter form contained in a longer one went first, the remainder of the
  // longer one would stay behind, and a "dns" in it would still be found.
  std::sort(forms.begin(), forms.end(),
            [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
  for (const auto& form : forms) {
    erase_all(description, form);
  }
  if (mentions_dns(description)) {
    return true;
  }
  return std::any_of(error.causes.begin(), error.causes.end(),
                     [](const http::Cause& c) { return mentions_dns(c.description); });
}

}  // namespace

// "me@host:8080/a?b" loses path and query first, then the user part, leaving "host:8080". Because
// the '@' is searched after that cut, one inside the path or query does not count.
std::string host_of(std::string_view url) {
  std::string_view text = url;
  if (auto sep = text.find("://"); sep != std::string_view::npos) {
    text = text.substr(sep + 3);
    if (auto second = text.find("://"); second != std::string_view::npos) {
      text = text.substr(0, second);
    }
  }
  text = text.substr(0, text.find_first_of("/?#"));
  if (auto at = text.rfind('@'); at != std::string_view::npos) {
    text = text.substr(at + 1);
  }
  return text.empty() ? std::string("that host") : std::string(text);
}

std::string describe(const http::Error& error, std::string_view url) {
  const std::string host = host_of(url);
  // The client's description already names a redacted address; scrub again in case the value
  // was made elsewhere.
  const std::string description = http::scrub_urls(error.description);

  // Tested before the connect cases, so a connection attempt that ran out of time is reported as a
  // timeout and not as a refusal.
  if (error.timed_out || os_timeout_in_chain(error)) {
    return "Timed out waiting for " + host +
           ". The host may be slow or unreachable \u2014 check your connection and try again. (" +
           description + ")";
  }
  if (error.connecting && dns_in_chain(error, url)) {
    return "Could not find " + host +
           ". Either there is no network connection, or that host name does not resolve \u2014 "
           "check both. (" +
           description + ")";
  }
  if (error.connecting) {
    return "Could not connect to " + host +
           ". The host refused the connection, or there is no route to it. (" + description + ")";
  }
  // Reached only when the request neither timed out nor failed while connecting.
  switch (error.kind) {
    case http::ErrorKind::send:
      return "That URL could not be requested: " + description;
    case http::ErrorKind::decode:
      return "The response from " + host + " could not be read: " + description;
    default:
      return "Request to " + host + " failed: " + description;
  }
}

}  // namespace nebrix::http_error
