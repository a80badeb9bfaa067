#pragma once
// Request encoders and answer decoders of the AWS wire protocols: EC2 query and AWS query (form
// POST), JSON 1.0/1.1, REST-XML and REST-JSON.
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/aws/error.hpp"
#include "platform/aws/transport.hpp"

namespace nebrix::aws {

// Parameters of one query call, in the order they are added.
class QueryParams {
 public:
  // How a list is flattened: EC2 writes Name.1, Name.2; AWS query writes Name.member.1.
  enum class Lists : std::uint8_t { ec2, query };

  QueryParams& set(std::string key, std::string value);
  QueryParams& list(std::string_view prefix, const std::vector<std::string>& values, Lists style);
  // Name.entry.N.key / Name.entry.N.value (the key and value names vary by service).
  QueryParams& map(std::string_view prefix,
                   const std::vector<std::pair<std::string, std::string>>& entries,
                   std::string_view key_name = "key", std::string_view value_name = "value");
  // An EC2 filter: Filter.N.Name and Filter.N.Value.M, N counting the filters added so far.
  QueryParams& filter(std::string_view name, const std::vector<std::string>& values);

  const Pairs& pairs() const { return pairs_; }

 private:
  Pairs pairs_;
  int filters_ = 0;
};

// The form body: Action=..&Version=..&params, form-encoded (a blank is '+'; '&', '=' and '+'
// are escaped, so no value adds a parameter).
std::string query_body(std::string_view action, std::string_view version,
                       const QueryParams& params);

enum class ErrorFormat : std::uint8_t { xml, json };

// The service error of a non-2xx answer (or an S3 200 carrying <Error>): code, message, request
// id, status. Without a readable code, `description` names the status and the start of the body.
Error parse_error(std::string_view operation, const HttpResponse& response, ErrorFormat format);

// "com.amazon.coral#Throttling" and "Throttling:http://..." both give "Throttling".
std::string clean_error_code(std::string_view raw);

// Wire path of caller values, one segment each: rest_path({"clusters", name}) keeps a '/' in
// `name` inside its segment.
std::string rest_path(std::initializer_list<std::string_view> segments);

}  // namespace nebrix::aws
