/*
 * Verifies minisign signatures with OpenSSL. parse_public_key and verify both accept plain file
 * text or its Base64 through file_text, then pick lines by position and decode them into fixed
 * layouts. verify checks two signatures with the same key: one over the message, one over the
 * first signature plus the trusted comment. The comment is returned only after both hold.
 */
#include "platform/shell/minisign.hpp"

#include <cstring>
#include <memory>
#include <vector>

#include <openssl/evp.h>

#include "platform/encoding/base64.hpp"

namespace nebrix::shell::minisign {

namespace {

struct PkeyFree {
  void operator()(EVP_PKEY* p) const noexcept { EVP_PKEY_free(p); }
};
struct MdCtxFree {
  void operator()(EVP_MD_CTX* p) const noexcept { EVP_MD_CTX_free(p); }
};

// No space at the end here, since the text after it is never used; the trusted prefix includes its
// space because what follows is signed byte for byte.
constexpr std::string_view untrusted_prefix = "untrusted comment:";
constexpr std::string_view trusted_prefix = "trusted comment: ";

// The lines of a text, without their line ends.
std::vector<std::string_view> lines_of(std::string_view text) {
  // Blank lines are kept, as callers index by position; a final newline adds no extra line, so
  // "a\r\nb\n" gives "a" and "b". The views point into the caller's text, which must outlive them.
  std::vector<std::string_view> out;
  while (!text.empty()) {
    auto nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    if (!line.empty() && line.back() == '\r') {
      line.remove_suffix(1);
    }
    out.push_back(line);
    if (nl == std::string_view::npos) {
      break;
    }
    text.remove_prefix(nl + 1);
  }
  return out;
}

// The text itself when it already looks like a minisign file, else its Base64 decoding.
std::expected<std::string, std::string> file_text(std::string_view text) {
  std::string_view t = text;
  while (!t.empty() && (t.front() == ' ' || t.front() == '\n' || t.front() == '\r')) {
    t.remove_prefix(1);
  }
  if (t.starts_with(untrusted_prefix)) {
    return std::string(t);
  }
  return base64_decode(t);
}

// `sig` must point to 64 readable bytes; the length is not passed, so callers check it first. A
// failure inside OpenSSL counts as a mismatch.
bool ed25519_verify(const PublicKey& key, const std::uint8_t* sig, const std::uint8_t* msg,
                    std::size_t len) {
  std::unique_ptr<EVP_PKEY, PkeyFree> pkey(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.key.data(), key.key.size()));
  std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
  // The digest argument stays null because Ed25519 does its own hashing, and OpenSSL takes the
  // message in one call.
  if (!pkey || !ctx ||
      EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1) {
    return false;
  }
  return EVP_DigestVerify(ctx.get(), sig, 64, msg, len) == 1;
}

}  // namespace

std::expected<std::string, std::string> base64_decode(std::string_view text) {
  auto decoded = encoding::base64_decode_lenient(text, encoding::Padding::ignored);
  if (!decoded) {
    return std::unexpected(std::string("not valid Base64"));
  }
  return std::move(*decoded);
}

std::expected<PublicKey, std::string> parse_public_key(std::string_view text) {
  std::string key_line;
  auto decoded = file_text(text);
  // A bare key line also passes through file_text, but decodes to binary without the prefix, so
  // the original text is used as the key line.
  if (decoded && decoded->starts_with(untrusted_prefix)) {
    auto lines = lines_of(*decoded);
    if (lines.size() < 2) {
      return std::unexpected(std::string("the update key is not a minisign public key"));
    }
    key_line = std::string(lines[1]);
  } else {
    key_line = std::string(text);
  }
  auto raw = base64_decode(key_line);
  // The layout is 2 algorithm bytes, 8 of key id and 32 of key, 42 in all; the size test must
  // precede the indexing and the copies below.
  if (!raw || raw->size() != 42 || (*raw)[0] != 'E' || (*raw)[1] != 'd') {
    return std::unexpected(std::string("the update key is not a minisign public key"));
  }
  PublicKey key;
  std::memcpy(key.key_id.data(), raw->data() + 2, 8);
  std::memcpy(key.key.data(), raw->data() + 10, 32);
  return key;
}

std::expected<std::string, std::string> verify(std::string_view message, std::string_view signature,
                                               const PublicKey& key) {
  auto text = file_text(signature);
  if (!text) {
    return std::unexpected(std::string("the signature is not valid Base64"));
  }
  auto lines = lines_of(*text);
  if (lines.size() < 4 || !lines[0].starts_with(untrusted_prefix) ||
      !lines[2].starts_with(trusted_prefix)) {
    return std::unexpected(std::string("the signature is not a minisign signature"));
  }
  auto sig = base64_decode(lines[1]);
  auto global = base64_decode(lines[3]);
  // 74 bytes are 2 of algorithm, 8 of key id and 64 of signature; the global signature is the bare
  // 64.
  if (!sig || sig->size() != 74 || !global || global->size() != 64) {
    return std::unexpected(std::string("the signature is not a minisign signature"));
  }
  const auto* s = reinterpret_cast<const std::uint8_t*>(sig->data());
  // "ED" signs the BLAKE2b-512 digest of the message, "Ed" the message itself; only the case of
  // the second letter differs.
  const bool prehashed = s[0] == 'E' && s[1] == 'D';
  const bool legacy = s[0] == 'E' && s[1] == 'd';
  if (!prehashed && !legacy) {
    return std::unexpected(std::string("the signature uses an unknown algorithm"));
  }
  // Compared before any verification, so a package signed with a different key gets its own error
  // instead of a mismatch.
  if (std::memcmp(s + 2, key.key_id.data(), 8) != 0) {
    return std::unexpected(std::string("the package was signed with another key"));
  }
  bool ok = false;
  if (prehashed) {
    std::uint8_t digest[64];
    unsigned int len = 0;
    ok = EVP_Digest(message.data(), message.size(), digest, &len, EVP_blake2b512(), nullptr) == 1 &&
         len == 64 && ed25519_verify(key, s + 10, digest, 64);
  } else {
    ok = ed25519_verify(key, s + 10, reinterpret_cast<const std::uint8_t*>(message.data()),
                        message.size());
  }
  if (!ok) {
    return std::unexpected(std::string("the package signature does not match"));
  }
  const std::string_view comment = lines[2].substr(trusted_prefix.size());
  // The signed bytes are the 64 signature bytes followed by the comment without prefix or line
  // end, which ties the comment to this signature. They are verified directly, even when the
  // message was prehashed.
  std::string signed_comment(sig->data() + 10, 64);
  signed_comment += comment;
  if (!ed25519_verify(key, reinterpret_cast<const std::uint8_t*>(global->data()),
                      reinterpret_cast<const std::uint8_t*>(signed_comment.data()),
                      signed_comment.size())) {
    return std::unexpected(std::string("the signature's trusted comment does not match"));
  }
  return std::string(comment);
}

}  // namespace nebrix::shell::minisign
