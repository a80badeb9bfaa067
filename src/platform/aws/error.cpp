#include "platform/aws/error.hpp"

#include <algorithm>
#include <array>

namespace nebrix::aws {

std::string service_text(const Error& e) {
  if (e.code.empty()) {
    return e.description;
  }
  return e.message.empty() ? e.code : e.code + ": " + e.message;
}

std::string sdk_err(const Error& e) { return e.operation + ": " + service_text(e); }

bool is_throttling_code(std::string_view code) {
  static constexpr std::array<std::string_view, 14> codes = {
      "Throttling",
      "ThrottlingException",
      "ThrottledException",
      "RequestThrottledException",
      "TooManyRequestsException",
      "ProvisionedThroughputExceededException",
      "TransactionInProgressException",
      "RequestLimitExceeded",
      "BandwidthLimitExceeded",
      "LimitExceededException",
      "RequestThrottled",
      "SlowDown",
      "PriorRequestNotComplete",
      "EC2ThrottledException"};
  return std::find(codes.begin(), codes.end(), code) != codes.end();
}

bool is_retryable(const Error& e) {
  if (is_throttling_code(e.code)) {
    return true;
  }
  static constexpr std::array<std::string_view, 5> transient = {
      "RequestTimeout", "RequestTimeoutException", "InternalError", "InternalFailure",
      "ServiceUnavailable"};
  if (std::find(transient.begin(), transient.end(), e.code) != transient.end()) {
    return true;
  }
  return e.status == 429 || e.status == 500 || e.status == 502 || e.status == 503 ||
         e.status == 504;
}

}  // namespace nebrix::aws
