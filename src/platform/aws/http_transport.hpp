#pragma once
// The bridge to the platform HTTP client, for callers that stream an answer themselves (S3
// downloads): sign with `Client::sign`, convert, then `http::perform_stream`.
#include "platform/aws/transport.hpp"
#include "platform/http/client.hpp"

namespace nebrix::aws {

// The signed request as the HTTP client sends it: no redirects (a redirect would carry the
// signature elsewhere), `timeout` as the total limit.
http::Request to_http(const HttpRequest& request);

}  // namespace nebrix::aws
