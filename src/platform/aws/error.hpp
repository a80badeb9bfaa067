#pragma once
// The one error of every AWS call, and the sentence the modules show for it.
#include <string>
#include <string_view>

namespace nebrix::aws {

struct Error {
  std::string operation;    // "DescribeInstances"
  std::string code;         // the service's error code; empty when the service gave none
  std::string message;      // the service's message, may be empty
  int status = 0;           // HTTP status; 0 when no answer arrived
  std::string description;  // without a code: what went wrong, with its causes
  std::string request_id;
  bool timed_out = false;    // no answer came in time
  bool unbuilt = false;      // the request could not be built (endpoint, region)
  bool has_message = false;  // the answer carried a message, even an empty one

  bool is_service_error() const { return !code.empty(); }
};

// The sdk_err convention: "Op: Code: message", "Op: Code" without a message, and
// "Op: description" without a code.
std::string sdk_err(const Error& e);
// The service part alone ("Code: message", "Code", or the description), for modules that put a
// fixed prefix of their own before it ("Failed to list objects: ").
std::string service_text(const Error& e);

// What an error description quotes of a failed answer's body. The service's XML or JSON comes
// as it is (its first 300 bytes); any other body (a proxy's or gateway's HTML page, plain text)
// becomes a short plain summary: an HTML page's title, else the first non-empty line, tags
// removed, entities decoded, blanks collapsed, at most 300 bytes cut on a UTF-8 boundary
// ("..." after a cut). An empty body gives "". The page words bodies by the same rule
// (ui/lib/awsError.ts); tests/fixtures/aws/error_bodies.json holds the cases both check.
std::string body_summary(std::string_view body);

// Throttling codes and transient service failures (5xx, 429) worth another attempt. Failures
// without an answer are judged by the client, which knows whether the request left.
bool is_throttling_code(std::string_view code);
bool is_retryable(const Error& e);

}  // namespace nebrix::aws
