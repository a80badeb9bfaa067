#pragma once
// The process-wide cache of AWS client configurations built from the credentials the page
// passes, keyed by a digest of the credentials and the region.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "platform/aws/client.hpp"
#include "platform/aws/transport.hpp"

namespace nebrix::aws_config_cache {

// A least-recently-used map. `get` and `insert` each advance the tick; the entry with the oldest
// stamp goes when an insert overflows `cap`. Values are handed out as copies. Not locked: callers
// hold the mutex that owns it.
template <class V>
class Lru {
 public:
  explicit Lru(std::size_t cap) : cap_(cap) {}

  std::optional<V> get(const std::string& key) {
    ++tick_;
    if (entries_.empty()) {
      return std::nullopt;
    }
    auto it = entries_.find(key);
    if (it == entries_.end()) {
      return std::nullopt;
    }
    it->second.second = tick_;
    return it->second.first;
  }

  void insert(std::string key, V value) {
    ++tick_;
    entries_.insert_or_assign(std::move(key), std::pair<V, std::uint64_t>{std::move(value), tick_});
    while (entries_.size() > cap_) {
      auto oldest = entries_.begin();
      for (auto it = entries_.begin(); it != entries_.end(); ++it) {
        if (it->second.second < oldest->second.second) {
          oldest = it;
        }
      }
      entries_.erase(oldest);
    }
  }

  std::size_t size() const { return entries_.size(); }
  bool contains(const std::string& key) const { return entries_.contains(key); }
  std::uint64_t tick() const { return tick_; }
  std::size_t cap() const { return cap_; }

 private:
  std::unordered_map<std::string, std::pair<V, std::uint64_t>> entries_;
  std::uint64_t tick_ = 0;
  std::size_t cap_;
};

// The cache and its lock.
struct ConfigCache {
  std::mutex mu;  // guards lru; held for one get or one insert, never while building
  Lru<aws::Config> lru{64};
};

// Lower-case hex SHA-256 of the access key id, the secret, the session token ("" when absent)
// and the region, each followed by one zero byte.
std::string fingerprint(std::string_view access_key_id, std::string_view secret_access_key,
                        const std::optional<std::string>& session_token, std::string_view region);

// The one process-wide cache, created on first use.
ConfigCache& cache();
// The one transport every configuration built here shares (one connection pool).
std::shared_ptr<aws::Transport> shared_http_client();

// The configuration for these credentials and region, from the cache or freshly built (and then
// cached). The provider name is carried by the configuration but is not part of the key, so the
// first caller's name stays with a cached entry. Never fails: bad keys or regions show up at the
// first call made with it.
aws::Config cached_sdk_config(std::string_view access_key_id, std::string_view secret_access_key,
                              const std::optional<std::string>& session_token,
                              std::string_view region, std::string_view provider_name);

// The same steps over a given cache and builder (the S3 statistics and tests use it).
using Builder = std::function<aws::Config()>;
aws::Config cached_config(ConfigCache& cache, const std::string& key, const Builder& build);

}  // namespace nebrix::aws_config_cache
