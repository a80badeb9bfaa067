/*
 * Turns a set of credentials and a region into a client configuration, reusing an earlier one
 * while the cache still holds it. The inputs are hashed into a key, the key is looked up under the
 * cache's mutex, and on a miss the configuration is built from those same inputs and stored. The
 * cache and the transport are function-local statics: the first caller creates them, even when
 * several threads arrive at once.
 */
#include "brookvault/aws_config_cache.hpp"

#include <openssl/evp.h>

namespace nebrix::aws_config_cache {

std::string fingerprint(std::string_view access_key_id, std::string_view secret_access_key,
                        const std::optional<std::string>& session_token, std::string_view region) {
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr);
  static constexpr char zero = '\0';
  std::string_view token = session_token ? std::string_view(*session_token) : std::string_view();
  for (std::string_view part : {access_key_id, secret_access_key, token, region}) {
    EVP_DigestUpdate(ctx.get(), part.data(), part.size());
    // The zero byte marks where a part ends. Without it "ab" then "c" and "a" then "bc" would hash
    // alike, and one key could stand for two sets of credentials.
    EVP_DigestUpdate(ctx.get(), &zero, 1);
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_DigestFinal_ex(ctx.get(), digest, &len);
  static constexpr char hex[] = "0123456789abcdef";
  std::string out;
  out.reserve(std::size_t{len} * 2);
  for (unsigned int i = 0; i < len; ++i) {
    // High half first: the byte 0x3f gives '3', then 'f'.
    out.push_back(hex[digest[i] >> 4]);
    out.push_back(hex[digest[i] & 0xf]);
  }
  return out;
}

ConfigCache& cache() {
  static ConfigCache instance;
  return instance;
}

std::shared_ptr<aws::Transport> shared_http_client() {
  static const std::shared_ptr<aws::Transport> client = aws::default_transport();
  return client;
}

aws::Config cached_config(ConfigCache& c, const std::string& key, const Builder& build) {
  {
    // The inner scope ends the lock before build() runs and before the second lock below, which
    // the same thread could not take while still holding this one.
    std::lock_guard lock(c.mu);
    if (auto hit = c.lru.get(key)) {
      return std::move(*hit);
    }
  }
  // Built without the lock: two misses for one key both build, and the later insert wins.
  aws::Config config = build();
  std::lock_guard lock(c.mu);
  c.lru.insert(key, config);
  return config;
}

aws::Config cached_sdk_config(std::string_view access_key_id, std::string_view secret_access_key,
                              const std::optional<std::string>& session_token,
                              std::string_view region, std::string_view provider_name) {
  auto key = fingerprint(access_key_id, secret_access_key, session_token, region);
  return cached_config(cache(), key, [&] {
    aws::Config config;
    config.region = std::string(region);
    config.credentials.access_key_id = std::string(access_key_id);
    config.credentials.secret_access_key = std::string(secret_access_key);
    config.credentials.session_token = session_token;
    config.provider_name = std::string(provider_name);
    config.transport = shared_http_client();
    return config;
  });
}

}  // namespace nebrix::aws_config_cache
