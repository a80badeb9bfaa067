#pragma once
// A Kubernetes API client over platform/http: typed GETs as JSON, lists with limit/continue, watch
// streams, pod logs, with the credentials of a ClientConfig (token, token file, client
// certificate, exec plug-in). Clones share the connection pool and the credential cache.
//
// Paths are built with path_of(), which percent-encodes every segment, and query values are
// always encoded, so a crafted object name stays one segment. Every call may run on any thread.
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/kube/kubeconfig.hpp"

namespace nebrix::kube {

using Json = nlohmann::ordered_json;

enum class ErrorKind {
  api,        // the server answered with an error status (`status`, Status `reason`/`message`)
  transport,  // no HTTP answer: connect, name resolution, TLS, transport time-out
  other,      // decoding, request building, credentials, configuration
};

struct Error {
  ErrorKind kind = ErrorKind::other;
  std::uint16_t status = 0;
  std::string reason;
  std::string message;
  bool timed_out = false;  // an exec plug-in or the request ran out of time
  // What was asked, for error texts that name it: the request path (encoded, no query) of an
  // `api` error, and whether it was a watch.
  std::string path{};
  bool watch = false;
};

// Why `url` cannot be a server URL (the URL parser's reason), or nothing when it can.
std::optional<std::string> server_url_problem(const std::string& url);

// Percent-encodes everything but ASCII letters, digits, "-", ".", "_" and "~".
std::string encode_component(std::string_view text);
// "/" + each segment encoded, joined with "/".
std::string path_of(std::initializer_list<std::string_view> segments);
// The collection path of a kind: "/api/v1" or "/apis/<group>/<version>", then
// "namespaces/<ns>" when `ns` is given, then the plural.
std::string collection_path(std::string_view group_version, std::string_view plural,
                            const std::optional<std::string>& ns);

using Query = std::vector<std::pair<std::string, std::string>>;

struct RequestOptions {
  // Bound for the whole request; without one only the connect (30 s) and idle-read (295 s)
  // limits apply.
  std::optional<std::chrono::milliseconds> timeout;
};

struct ListOptions {
  std::string label_selector;
  std::string field_selector;
  std::optional<std::int64_t> limit;
  std::string continue_token;
  std::string resource_version;
};

struct ListPage {
  std::vector<Json> items;
  std::string resource_version;
  std::string continue_token;
};

struct WatchOptions {
  std::string label_selector;
  std::string field_selector;
  std::string resource_version;
  bool bookmarks = true;
  int timeout_seconds = 290;  // the server ends the stream; the client sets no limit of its own
};

struct WatchEvent {
  std::string type;  // ADDED, MODIFIED, DELETED, BOOKMARK, ERROR
  Json object;
};

struct LogOptions {
  std::string container;
  bool follow = false;
  std::optional<std::int64_t> tail_lines;
  std::optional<std::int64_t> since_seconds;
  bool timestamps = false;
  bool previous = false;
};

class Client {
 public:
  // Builds the client; an exec plug-in is run here once (at most `exec_limit`) for the first
  // credential. Errors: kind `other` with the reason (bad server URL, plug-in failure).
  static std::expected<Client, Error> create(ClientConfig config,
                                             std::chrono::milliseconds exec_limit);

  const std::string& server() const;
  const std::string& default_namespace() const;

  // GET of `path` (already encoded) with `query`; the body as received.
  std::expected<std::string, Error> get_raw(const std::string& path, const Query& query = {},
                                            const RequestOptions& options = {}) const;
  std::expected<Json, Error> get_json(const std::string& path, const Query& query = {},
                                      const RequestOptions& options = {}) const;
  std::expected<ListPage, Error> list(const std::string& collection, const ListOptions& options,
                                      const RequestOptions& request = {}) const;

  // One watch request; calls `on_event` per event until it returns false, the server ends the
  // stream, or `stop` is requested (all three are success). ERROR events are passed on.
  std::expected<void, Error> watch(const std::string& collection, const WatchOptions& options,
                                   const std::function<bool(WatchEvent&&)>& on_event,
                                   std::stop_token stop) const;

  // A streamed GET: `on_data` gets the body as it arrives, until it returns false, the body ends
  // or `stop` is requested.
  std::expected<void, Error> stream(const std::string& path, const Query& query,
                                    const std::function<bool(std::string_view)>& on_data,
                                    std::stop_token stop) const;

  std::expected<void, Error> pod_logs(const std::string& ns, const std::string& pod,
                                      const LogOptions& options,
                                      const std::function<bool(std::string_view)>& on_data,
                                      std::stop_token stop) const;

  // The transport's identity: clones compare equal.
  const void* identity() const { return impl_.get(); }

  struct Impl;

 private:
  explicit Client(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}
  // Shared by every clone of one built client: the configuration and the credential cache.
  std::shared_ptr<Impl> impl_;
};

// What an exec credential plug-in returned.
struct ExecCredential {
  std::string token;
  std::string client_cert_pem;
  std::string client_key_pem;
  std::optional<std::chrono::system_clock::time_point> expiry;
};

// Runs the plug-in (KUBERNETES_EXEC_INFO set, stdin on /dev/null) and reads its ExecCredential
// (v1beta1 or v1). `server` and `ca_pem` go into the exec info when the plug-in asks for
// cluster info. Error texts begin "exec plugin".
std::expected<ExecCredential, std::string> run_exec_credential(const ExecConfig& exec,
                                                               const std::string& server,
                                                               const std::string& ca_pem,
                                                               std::chrono::milliseconds limit);

// RFC 3339 text to a time point (fractions and offsets allowed).
std::optional<std::chrono::system_clock::time_point> parse_rfc3339(std::string_view text);

}  // namespace nebrix::kube
