#pragma once
// Where each service lives, by region, and the environment overrides tests use to reach local
// peers: AWS_ENDPOINT_URL_<SERVICE> (the service id upper-cased, blanks to underscores) before
// AWS_ENDPOINT_URL.
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace nebrix::aws {

// One AWS service as the layer addresses it.
struct Service {
  std::string_view id;            // "EC2", "Cost Explorer": names the override variable
  std::string_view signing_name;  // "ec2", "ce"
  std::string_view host_prefix;   // "ec2", "ce", "portal.sso"
  // Global services answer on one host and sign for one region, whatever the caller's region.
  std::string_view global_region;  // empty for regional services
  std::string_view global_host;    // "iam.amazonaws.com"
};

namespace services {
inline constexpr Service ec2{"EC2", "ec2", "ec2", "", ""};
inline constexpr Service s3{"S3", "s3", "s3", "", ""};
inline constexpr Service sts{"STS", "sts", "sts", "", ""};
inline constexpr Service iam{"IAM", "iam", "iam", "us-east-1", "iam.amazonaws.com"};
inline constexpr Service sqs{"SQS", "sqs", "sqs", "", ""};
inline constexpr Service lambda{"Lambda", "lambda", "lambda", "", ""};
inline constexpr Service cloudwatch{"CloudWatch", "monitoring", "monitoring", "", ""};
inline constexpr Service acm{"ACM", "acm", "acm", "", ""};
inline constexpr Service compute_optimizer{"Compute Optimizer", "compute-optimizer",
                                           "compute-optimizer", "", ""};
inline constexpr Service cost_explorer{"Cost Explorer", "ce", "ce", "us-east-1",
                                       "ce.us-east-1.amazonaws.com"};
inline constexpr Service route53{"Route 53", "route53", "route53", "us-east-1",
                                 "route53.amazonaws.com"};
inline constexpr Service eks{"EKS", "eks", "eks", "", ""};
inline constexpr Service ssm{"SSM", "ssm", "ssm", "", ""};
inline constexpr Service access_analyzer{"AccessAnalyzer", "access-analyzer", "access-analyzer", "",
                                         ""};
inline constexpr Service pricing{"Pricing", "pricing", "api.pricing", "", ""};
inline constexpr Service sso{"SSO", "awsssoportal", "portal.sso", "", ""};
}  // namespace services

// Reads one environment variable; absent and empty both answer nothing.
using EnvLookup = std::function<std::optional<std::string>(std::string_view name)>;
EnvLookup process_env();

struct Endpoint {
  std::string scheme;       // "https" or "http"
  std::string host;         // no brackets, no port
  std::optional<int> port;  // absent: the scheme's default
  std::string base_path;    // "" or a prefix without a trailing '/', from an override
  std::string signing_region;
  bool overridden = false;  // from the environment: S3 then uses path-style addressing
};

// "AWS_ENDPOINT_URL_COST_EXPLORER" for id "Cost Explorer".
std::string override_variable(const Service& service);

// The endpoint of `service` for `region`. Fails only on an override that is not an http(s) URL
// ("Invalid endpoint URL in AWS_ENDPOINT_URL_S3: ...").
std::expected<Endpoint, std::string> resolve(const Service& service, std::string_view region,
                                             const EnvLookup& env = process_env());

// Parses an http(s) URL with an optional port and path, as the overrides carry.
std::expected<Endpoint, std::string> parse_endpoint_url(std::string_view url);

}  // namespace nebrix::aws
