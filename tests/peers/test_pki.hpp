#pragma once
// Throw-away certificates for TLS tests: a CA, a server certificate and a client certificate it
// signed, all EC P-256, valid from an hour ago for a day. Made fresh in memory on each call.
#include <string>
#include <vector>

namespace nebrix::test_peers {

struct TestPki {
  std::string ca_pem;
  std::string ca_key_pem;
  std::string server_cert_pem;
  std::string server_key_pem;
  std::string client_cert_pem;  // subject CN = client_cn, O = each of client_orgs
  std::string client_key_pem;
};

struct TestPkiOptions {
  // Subject alternative names of the server certificate: IP literals become IP entries.
  std::vector<std::string> server_names{"localhost", "127.0.0.1"};
  std::string client_cn{"tester"};
  std::vector<std::string> client_orgs{};
};

// Throws std::runtime_error when OpenSSL fails (never expected).
TestPki make_test_pki(const TestPkiOptions& options = {});

}  // namespace nebrix::test_peers
