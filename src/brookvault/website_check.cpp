/*
 * Reads a PKCS#12 keystore given as Base64 and returns its certificates and private key as text.
 * The data is decoded and parsed with OpenSSL; a failure not put down to the password can lead to
 * one second parse, after the legacy provider has been loaded. Failure texts come from OpenSSL's
 * per-thread error queue, so stale entries have to be cleared before a step whose errors are
 * reported. The provider state is shared by the whole process, so one old keystore changes what
 * later calls can open at the first try.
 */
#include "website_check.hpp"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdint>
#include <ctime>
#include <memory>
#include <mutex>

#include <openssl/asn1.h>
#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/provider.h>
#include <openssl/x509.h>

#include "args.hpp"
#include "command_table.hpp"
#include "platform/encoding/base64.hpp"

namespace nebrix::website_check {

namespace {

struct Pkcs12Free {
  void operator()(PKCS12* p) const noexcept { PKCS12_free(p); }
};
struct PkeyFree {
  void operator()(EVP_PKEY* p) const noexcept { EVP_PKEY_free(p); }
};
struct X509Free {
  void operator()(X509* p) const noexcept { X509_free(p); }
};
// Frees the certificates as well as the stack; sk_X509_free would release the stack alone.
struct X509StackFree {
  void operator()(STACK_OF(X509) * p) const noexcept { sk_X509_pop_free(p, X509_free); }
};
struct BioFree {
  void operator()(BIO* p) const noexcept { BIO_free(p); }
};
struct BnFree {
  void operator()(BIGNUM* p) const noexcept { BN_free(p); }
};
struct OpensslFree {
  void operator()(char* p) const noexcept { OPENSSL_free(p); }
};

// Wipes the password copy whatever way the call ends.
struct Secret {
  std::string text;
  ~Secret() {
    if (!text.empty()) {
      OPENSSL_cleanse(text.data(), text.size());
    }
  }
};

// The queued OpenSSL errors, oldest first.
std::string openssl_errors() {
  std::string out;
  // ERR_get_error removes each entry it returns, so the queue is empty afterwards and a second
  // call would give "unknown error".
  while (unsigned long code = ERR_get_error()) {
    char buf[256];
    ERR_error_string_n(code, buf, sizeof buf);
    if (!out.empty()) {
      out += "; ";
    }
    out += buf;
  }
  return out.empty() ? "unknown error" : out;
}

// Works on a lower-cased copy, since the phrases below are in lower case. One match anywhere in
// the joined errors is enough.
bool mentions_password(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text.find("mac verify failure") != std::string::npos ||
         text.find("invalid mac") != std::string::npos ||
         text.find("mac verification") != std::string::npos ||
         text.find("password") != std::string::npos;
}

// Old keystores (RC2, 3DES with SHA-1 key derivation) need the legacy provider, which OpenSSL 3
// does not load by default. Loaded once, next to the default provider, the first time a parse
// fails for a reason other than the password.
std::atomic<bool> legacy_loaded{false};

// Holds the two providers for the rest of the process; released at exit, before OpenSSL's own
// clean-up (which was registered earlier and so runs later).
struct Providers {
  OSSL_PROVIDER* base = nullptr;
  OSSL_PROVIDER* legacy = nullptr;
  ~Providers() {
    if (legacy) {
      OSSL_PROVIDER_unload(legacy);
    }
    if (base) {
      OSSL_PROVIDER_unload(base);
    }
  }
};

bool load_legacy_provider() {
  static std::once_flag once;
  // Concurrent callers wait here until the first has finished, so the flag returned below is
  // settled. A failed load is not tried again.
  std::call_once(once, [] {
    static Providers held;
    // Loading any provider by hand stops the default one from loading on its own: keep it.
    held.base = OSSL_PROVIDER_load(nullptr, "default");
    held.legacy = OSSL_PROVIDER_load(nullptr, "legacy");
    legacy_loaded = held.base != nullptr && held.legacy != nullptr;
    ERR_clear_error();
  });
  return legacy_loaded;
}

std::string bio_text(BIO* bio) {
  char* data = nullptr;
  long len = BIO_get_mem_data(bio, &data);
  // The BIO owns data and does not end it with a NUL, so the text is copied by length.
  return len > 0 ? std::string(data, static_cast<std::size_t>(len)) : std::string();
}

std::string name_text(const X509_NAME* name) {
  std::unique_ptr<BIO, BioFree> bio(BIO_new(BIO_s_mem()));
  // Clearing ESC_MSB keeps non-ASCII letters as UTF-8 instead of escapes such as \C3\A9 for é.
  X509_NAME_print_ex(bio.get(), name, 0, XN_FLAG_RFC2253 & ~ASN1_STRFLGS_ESC_MSB);
  return bio_text(bio.get());
}

std::string time_text(const ASN1_TIME* t) {
  std::tm tm{};
  if (!t || ASN1_TIME_to_tm(t, &tm) != 1) {
    return {};
  }
  char buf[32];
  // ASN1_TIME_to_tm yields UTC, which makes the literal Z right.
  std::size_t n = std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return std::string(buf, n);
}

std::string serial_text(const X509* cert) {
  std::unique_ptr<BIGNUM, BnFree> bn(ASN1_INTEGER_to_BN(X509_get0_serialNumber(cert), nullptr));
  if (!bn) {
    return {};
  }
  // Whole bytes in upper-case hex: serial 10 gives 0A and 300 gives 012C.
  std::unique_ptr<char, OpensslFree> hex(BN_bn2hex(bn.get()));
  return hex ? std::string(hex.get()) : std::string();
}

// cert stays with the caller: the name, serial and time getters return pointers into it, which
// must not be freed.
P12Certificate describe(X509* cert) {
  P12Certificate out;
  out.subject = name_text(X509_get_subject_name(cert));
  out.issuer = name_text(X509_get_issuer_name(cert));
  out.serial_number = serial_text(cert);
  out.not_before = time_text(X509_get0_notBefore(cert));
  out.not_after = time_text(X509_get0_notAfter(cert));
  std::unique_ptr<BIO, BioFree> bio(BIO_new(BIO_s_mem()));
  if (PEM_write_bio_X509(bio.get(), cert) == 1) {
    out.pem = bio_text(bio.get());
  }
  return out;
}

P12Response failure(std::string message) {
  P12Response r;
  r.error = std::move(message);
  return r;
}

}  // namespace

P12Response decode_p12_keystore(std::string_view data, const std::optional<std::string>& password) {
  // White space as std::isspace has it; padding optional.
  auto der = encoding::base64_decode_lenient(data, encoding::Padding::optional, " \t\n\v\f\r");
  if (!der) {
    return failure("Invalid base64 data");
  }
  ERR_clear_error();
  const auto* cursor = reinterpret_cast<const unsigned char*>(der->data());
  // d2i_PKCS12 moves the pointer it is given, hence the separate cursor.
  std::unique_ptr<PKCS12, Pkcs12Free> p12(
      d2i_PKCS12(nullptr, &cursor, static_cast<long>(der->size())));
  if (!p12) {
    return failure("Failed to parse PKCS#12 file: " + openssl_errors());
  }
  // True only if a MAC is present and fits neither an empty nor an absent password, which PKCS#12
  // encodes differently. The caller's password plays no part, so a file opened with the right one
  // still reports true.
  bool password_required = PKCS12_mac_present(p12.get()) == 1 &&
                           PKCS12_verify_mac(p12.get(), "", 0) != 1 &&
                           PKCS12_verify_mac(p12.get(), nullptr, 0) != 1;
  ERR_clear_error();

  Secret pass{password.value_or("")};
  EVP_PKEY* raw_key = nullptr;
  X509* raw_cert = nullptr;
  STACK_OF(X509)* raw_chain = nullptr;
  // Clears first so that openssl_errors afterwards tells of this attempt alone.
  auto parse = [&] {
    ERR_clear_error();
    return PKCS12_parse(p12.get(), pass.text.c_str(), &raw_key, &raw_cert, &raw_chain) == 1;
  };
  // Read before the first parse: if another call loads the provider in the meantime, this one
  // still gets its retry. If it was loaded already, a second parse would change nothing.
  bool legacy_before = legacy_loaded;
  bool ok = parse();
  std::string cause = ok ? std::string() : openssl_errors();
  if (!ok && !mentions_password(cause) && !legacy_before && load_legacy_provider()) {
    ok = parse();
    cause = ok ? std::string() : openssl_errors();
  }
  // Taken over after the last parse and before the next return, so that the failure paths below
  // free them too.
  std::unique_ptr<EVP_PKEY, PkeyFree> key(raw_key);
  std::unique_ptr<X509, X509Free> cert(raw_cert);
  std::unique_ptr<STACK_OF(X509), X509StackFree> chain(raw_chain);
  if (!ok) {
    if (mentions_password(cause)) {
      return failure("Password required or incorrect password provided");
    }
    return failure("Failed to parse PKCS#12 file: " + cause);
  }

  P12Content content;
  content.password_required = password_required;
  // The certificate matching the key comes first, if there is one, then the others in stack order.
  if (cert) {
    content.certificates.push_back(describe(cert.get()));
  }
  if (chain) {
    for (int i = 0; i < sk_X509_num(chain.get()); ++i) {
      content.certificates.push_back(describe(sk_X509_value(chain.get(), i)));
    }
  }
  if (key) {
    std::unique_ptr<BIO, BioFree> bio(BIO_new(BIO_s_mem()));
    // No cipher is passed, so the PEM holds the key unencrypted.
    if (PEM_write_bio_PrivateKey(bio.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) ==
        1) {
      content.private_key = bio_text(bio.get());
    }
  }
  P12Response r;
  r.p12_content = std::move(content);
  return r;
}

void register_commands(CommandTable& table) {
  // A keystore that cannot be read still goes through reply, with error set in the P12Response.
  table.add("decode_p12_keystore", CommandKind::sync, [](const Call& call) -> CommandResult {
    NEBRIX_TRY(data, args::required<std::string>(call, "data"));
    NEBRIX_TRY(password, args::optional<std::string>(call, "password"));
    return reply(decode_p12_keystore(data, password));
  });
}

}  // namespace nebrix::website_check
