/*
 * Builds a small certificate chain in memory with OpenSSL and returns it as PEM text. For each of
 * the three certificates `make_test_pki` takes the same steps: a new key, an unsigned certificate,
 * its extensions, then the signature, which covers all that was set before it. The CA comes first
 * because its name and key go into the other two. Failures caught by `check` throw, and the owning
 * pointers free what was made so far.
 */
#include "test_pki.hpp"

#include <memory>
#include <stdexcept>

#include <arpa/inet.h>
#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

namespace nebrix::test_peers {
namespace {

struct KeyDelete {
  void operator()(EVP_PKEY* k) const noexcept { EVP_PKEY_free(k); }
};
struct CertDelete {
  void operator()(X509* c) const noexcept { X509_free(c); }
};
struct BioDelete {
  void operator()(BIO* b) const noexcept { BIO_free(b); }
};
struct ExtDelete {
  void operator()(X509_EXTENSION* e) const noexcept { X509_EXTENSION_free(e); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyDelete>;
using Cert = std::unique_ptr<X509, CertDelete>;

// `what` names the step that failed, which is all the exception tells; OpenSSL's own error queue
// is not read.
void check(bool ok, const char* what) {
  if (!ok) {
    throw std::runtime_error(std::string("test pki: ") + what);
  }
}

Key new_key() {
  Key key(EVP_EC_gen("P-256"));
  check(key != nullptr, "key generation");
  return key;
}

void add_ext(X509* cert, X509* issuer, int nid, const std::string& value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  // Gives the extension code both certificates to read from: "hash" for the subject key identifier
  // is computed from the public key of `cert`, so the key must be set by now.
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  std::unique_ptr<X509_EXTENSION, ExtDelete> ext(
      X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str()));
  check(ext != nullptr, "extension");
  // The certificate takes a copy, so `ext` still frees its own; -1 appends after the extensions
  // already there.
  check(X509_add_ext(cert, ext.get(), -1) == 1, "add extension");
}

// An unsigned certificate for `key` named by `cn`/`orgs`, issued by `issuer` (by itself when
// null).
Cert new_cert(EVP_PKEY* key, const std::string& cn, const std::vector<std::string>& orgs,
              X509* issuer) {
  Cert cert(X509_new());
  check(cert != nullptr, "certificate");
  // Versions count from zero, so 2 means X.509 v3, the version that allows extensions.
  X509_set_version(cert.get(), 2);
  unsigned char serial[16];
  check(RAND_bytes(serial, sizeof serial) == 1, "serial");
  // Keeps the number below 2^127, so its DER form fits in 16 bytes without a leading zero: a first
  // byte of 0xff becomes 0x7f.
  serial[0] &= 0x7f;
  BIGNUM* bn = BN_bin2bn(serial, sizeof serial, nullptr);
  check(bn != nullptr, "serial number");
  BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(cert.get()));
  BN_free(bn);
  // Both offsets are seconds from now; the hour before tolerates a peer whose clock is a little
  // behind.
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 86400);
  X509_set_pubkey(cert.get(), key);
  // Points into the certificate, so the entries below change its subject directly and nothing here
  // is freed.
  X509_NAME* name = X509_get_subject_name(cert.get());
  for (const auto& org : orgs) {
    X509_NAME_add_entry_by_txt(name, "O", MBSTRING_UTF8,
                               reinterpret_cast<const unsigned char*>(org.c_str()), -1, -1, 0);
  }
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                             reinterpret_cast<const unsigned char*>(cn.c_str()), -1, -1, 0);
  // A self-issued certificate copies its own subject as issuer, so this must follow the name
  // entries above.
  X509* signer = issuer != nullptr ? issuer : cert.get();
  X509_set_issuer_name(cert.get(), X509_get_subject_name(signer));
  return cert;
}

// X509_sign returns the signature's size, not 1, when it succeeds.
void sign(X509* cert, EVP_PKEY* key) { check(X509_sign(cert, key, EVP_sha256()) > 0, "signature"); }

std::string pem_of(X509* cert) {
  std::unique_ptr<BIO, BioDelete> bio(BIO_new(BIO_s_mem()));
  check(PEM_write_bio_X509(bio.get(), cert) == 1, "certificate PEM");
  char* data = nullptr;
  long n = BIO_get_mem_data(bio.get(), &data);
  // `data` belongs to the BIO, so the bytes are copied out before it is freed.
  return std::string(data, static_cast<std::size_t>(n));
}

std::string pem_of(EVP_PKEY* key) {
  std::unique_ptr<BIO, BioDelete> bio(BIO_new(BIO_s_mem()));
  // Without a cipher the key is written unencrypted, so no passphrase is needed to load it.
  check(PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr) == 1,
        "key PEM");
  char* data = nullptr;
  long n = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<std::size_t>(n));
}

bool is_ip(const std::string& name) {
  unsigned char buf[16];
  return inet_pton(AF_INET, name.c_str(), buf) == 1 || inet_pton(AF_INET6, name.c_str(), buf) == 1;
}

}  // namespace

TestPki make_test_pki(const TestPkiOptions& options) {
  TestPki pki;
  Key ca_key = new_key();
  Cert ca = new_cert(ca_key.get(), "test-ca", {}, nullptr);
  add_ext(ca.get(), ca.get(), NID_basic_constraints, "critical,CA:TRUE");
  add_ext(ca.get(), ca.get(), NID_key_usage, "critical,keyCertSign,cRLSign");
  add_ext(ca.get(), ca.get(), NID_subject_key_identifier, "hash");
  sign(ca.get(), ca_key.get());

  Key server_key = new_key();
  Cert server = new_cert(server_key.get(),
                         options.server_names.empty() ? "server" : options.server_names.front(), {},
                         ca.get());
  std::string san;
  for (const auto& name : options.server_names) {
    if (!san.empty()) {
      san += ",";
    }
    san += (is_ip(name) ? "IP:" : "DNS:") + name;
  }
  // With no names the extension is left out and the certificate has only the CN "server".
  if (!san.empty()) {
    add_ext(server.get(), ca.get(), NID_subject_alt_name, san);
  }
  add_ext(server.get(), ca.get(), NID_basic_constraints, "critical,CA:FALSE");
  add_ext(server.get(), ca.get(), NID_ext_key_usage, "serverAuth");
  sign(server.get(), ca_key.get());

  Key client_key = new_key();
  Cert client = new_cert(client_key.get(), options.client_cn, options.client_orgs, ca.get());
  add_ext(client.get(), ca.get(), NID_basic_constraints, "critical,CA:FALSE");
  // The usage keeps the roles apart: a peer that checks it refuses this certificate for a server,
  // and the server's for a client.
  add_ext(client.get(), ca.get(), NID_ext_key_usage, "clientAuth");
  sign(client.get(), ca_key.get());

  pki.ca_pem = pem_of(ca.get());
  pki.ca_key_pem = pem_of(ca_key.get());
  pki.server_cert_pem = pem_of(server.get());
  pki.server_key_pem = pem_of(server_key.get());
  pki.client_cert_pem = pem_of(client.get());
  pki.client_key_pem = pem_of(client_key.get());
  return pki;
}

}  // namespace nebrix::test_peers
