/*
 * Sends GET requests to a Kubernetes API server and turns the answers into raw text, JSON, list
 * pages, watch events or log chunks. The request methods all end in the one `perform`, which
 * fetches a credential, builds the request and maps failures to `Error`; `list` goes through
 * `get_json` and `get_raw`, `pod_logs` through `stream`. Callers pass a sink when the body must
 * arrive piece by piece. The state that changes between requests is the exec plug-in's cached
 * credential, kept under a mutex and dropped after a 401. `Client::create` has to fill in the
 * configuration before a credential can be asked for.
 */
#include "platform/kube/client.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <ctime>
#include <fstream>
#include <mutex>
#include <sstream>

#include <curl/curl.h>
#include <fmt/format.h>

#include "platform/encoding/base64.hpp"
#include "platform/http/client.hpp"
#include "platform/input/json_depth.hpp"
#include "platform/input/regular_file.hpp"
#include "platform/kube/process.hpp"

namespace nebrix::kube {
namespace {

// Lets a `unique_ptr` own the URL handle, so that the early returns in the URL checks below
// release it too.
struct CurlUrlDelete {
  void operator()(CURLU* u) const noexcept { curl_url_cleanup(u); }
};

// libcurl wants its global setup done once before other use, and older builds of it are not
// thread-safe there; `call_once` makes concurrent first callers wait until it is finished.
void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Text of nothing but whitespace gives an empty string. That case is tested through `b`, because
// `e - b + 1` means nothing when neither search finds a character.
std::string trim(const std::string& s) {
  auto b = s.find_first_not_of(" \t\r\n");
  auto e = s.find_last_not_of(" \t\r\n");
  return b == std::string::npos ? std::string() : s.substr(b, e - b + 1);
}

std::expected<std::string, std::string> read_file(const std::string& path) {
  // Configuration files are small; a FIFO or /dev/zero named here must neither block nor fill
  // memory.
  auto text = input::read_regular(path, input::config_file_cap);
  if (!text) {
    return std::unexpected(std::move(text.error().text));
  }
  return std::move(*text);
}

Error other(std::string message) { return Error{ErrorKind::other, 0, "", std::move(message)}; }

// An error status answer: the Status object's reason and message when the body is one.
Error api_error(long status, const std::string& body) {
  // The status is kept whatever the body holds. A Status object without a string `message` leaves
  // the message empty; the raw body is used only when the body is no JSON object.
  Error e{ErrorKind::api, static_cast<std::uint16_t>(status), "", ""};
  // Not JSON (a proxy's page, say), or too deep to parse safely: the body's own text is the
  // message.
  auto j = input::depth_exceeded_at(body) ? Json() : Json::parse(body, nullptr, false);
  // With exceptions turned off, a failed parse gives a discarded value, which is no object; the
  // null value chosen for a body nested too deep is none either. Both fall through to the trimmed
  // text.
  if (j.is_object()) {
    if (j.contains("message") && j["message"].is_string()) {
      e.message = j["message"].get<std::string>();
    }
    if (j.contains("reason") && j["reason"].is_string()) {
      e.reason = j["reason"].get<std::string>();
    }
    return e;
  }
  e.message = trim(body);
  return e;
}

// Gives an empty string for no parameters, so the result can be appended to a path as it is. Order
// and repeated keys are kept: limit=5 and continue="a b" become "?limit=5&continue=a%20b".
std::string query_string(const Query& q) {
  std::string out;
  for (const auto& [k, v] : q) {
    out += out.empty() ? "?" : "&";
    out += encode_component(k);
    out += "=";
    out += encode_component(v);
  }
  return out;
}

}  // namespace

// Percent-encodes every byte outside the RFC 3986 unreserved set, working on bytes rather than
// characters: "a/b" becomes "a%2Fb" and "é" in UTF-8 "%C3%A9". Apply it once to each component,
// since a second pass would turn "%" into "%25".
std::string encode_component(std::string_view text) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string out;
  // The bytes must be unsigned: a negative `char` is not a valid argument for `isalnum`, and its
  // shifted value would index outside `hex`.
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 0xF];
    }
  }
  return out;
}

// Joins segments with a slash before each one, as in "/api/v1". A slash inside a segment is
// encoded, so a name from outside cannot add path levels; an already joined path must therefore
// not be passed as one segment.
std::string path_of(std::initializer_list<std::string_view> segments) {
  std::string out;
  for (auto s : segments) {
    out += '/';
    out += encode_component(s);
  }
  return out;
}

// The core group has a bare version and lives under /api, named groups under /apis: "v1" with
// "pods" in namespace "web" gives "/api/v1/namespaces/web/pods", "apps/v1" with "deployments" and
// no namespace "/apis/apps/v1/deployments".
std::string collection_path(std::string_view group_version, std::string_view plural,
                            const std::optional<std::string>& ns) {
  std::string out;
  if (group_version.find('/') == std::string_view::npos) {
    out = path_of({"api", group_version});
  } else {
    // Group and version are passed as two segments because `path_of` would encode the slash
    // between them as %2F.
    auto slash = group_version.find('/');
    out = path_of({"apis", group_version.substr(0, slash), group_version.substr(slash + 1)});
  }
  if (ns) {
    out += path_of({"namespaces", *ns});
  }
  out += path_of({plural});
  return out;
}

std::optional<std::chrono::system_clock::time_point> parse_rfc3339(std::string_view text) {
  // YYYY-MM-DDTHH:MM:SS[.frac](Z|±HH:MM)
  if (text.size() < 20) {
    return std::nullopt;
  }
  // Reads exactly `len` digits; a sign, a blank or the end of the text gives nothing. The callers
  // ask for at most four digits, so the `int` cannot overflow.
  auto num = [&](std::size_t pos, std::size_t len) -> std::optional<int> {
    int v = 0;
    for (std::size_t i = pos; i < pos + len; ++i) {
      if (i >= text.size() || !std::isdigit(static_cast<unsigned char>(text[i]))) {
        return std::nullopt;
      }
      v = v * 10 + (text[i] - '0');
    }
    return v;
  };
  auto y = num(0, 4), mo = num(5, 2), d = num(8, 2), h = num(11, 2), mi = num(14, 2),
       s = num(17, 2);
  if (!y || !mo || !d || !h || !mi || !s || text[4] != '-' || text[7] != '-' ||
      (text[10] != 'T' && text[10] != 't' && text[10] != ' ') || text[13] != ':' ||
      text[16] != ':') {
    return std::nullopt;
  }
  std::size_t pos = 19;
  std::int64_t nanos = 0;
  if (pos < text.size() && text[pos] == '.') {
    ++pos;
    int digits = 0;
    // Digits after the ninth are read but dropped, so a longer fraction is cut, not rounded.
    // Shorter ones are padded below: ".5" reads as 5 and is multiplied by ten eight times to
    // 500000000 nanoseconds.
    while (pos < text.size() && std::isdigit(static_cast<unsigned char>(text[pos]))) {
      if (digits < 9) {
        nanos = nanos * 10 + (text[pos] - '0');
        ++digits;
      }
      ++pos;
    }
    if (digits == 0) {
      return std::nullopt;
    }
    for (; digits < 9; ++digits) {
      nanos *= 10;
    }
  }
  int offset = 0;
  // The zone is required and must end the text. When the fraction ran up to the end, `pos` equals
  // the size, both branches fail and the time is refused.
  if (pos < text.size() && (text[pos] == 'Z' || text[pos] == 'z') && pos + 1 == text.size()) {
    offset = 0;
  } else if (pos + 6 == text.size() && (text[pos] == '+' || text[pos] == '-') &&
             text[pos + 3] == ':') {
    auto oh = num(pos + 1, 2), om = num(pos + 4, 2);
    if (!oh || !om) {
      return std::nullopt;
    }
    // Seconds east of UTC, taken off the local time later. "+02:30" gives (2 * 60 + 30) * 60 =
    // 9000, so 12:00:00+02:30 becomes 09:30:00 UTC.
    offset = (*oh * 60 + *om) * 60 * (text[pos] == '-' ? -1 : 1);
  } else {
    return std::nullopt;
  }
  using namespace std::chrono;
  auto ymd =
      year_month_day{year{*y}, month{static_cast<unsigned>(*mo)}, day{static_cast<unsigned>(*d)}};
  // `ok` refuses dates the calendar lacks, such as February 30. Second 60 is let through for leap
  // seconds and comes out as the first second of the next minute.
  if (!ymd.ok() || *h > 23 || *mi > 59 || *s > 60) {
    return std::nullopt;
  }
  // Whole seconds hold any four-digit year; the clock's nanoseconds only reach 1677 to 2262, so
  // a time outside that range is pinned to its end rather than wrapped.
  auto secs = sys_days{ymd} + hours{*h} + minutes{*mi} + seconds{*s} - seconds{offset};
  // `floor` rounds the minimum down to a second the clock cannot hold, hence one second more. At
  // the top, one second less leaves room for the fraction added at the end.
  constexpr auto lo = floor<seconds>(system_clock::time_point::min()) + seconds{1};
  constexpr auto hi = floor<seconds>(system_clock::time_point::max()) - seconds{1};
  if (secs < lo) {
    return system_clock::time_point::min();
  }
  if (secs > hi) {
    return system_clock::time_point::max();
  }
  return time_point_cast<system_clock::duration>(secs) + nanoseconds{nanos};
}

// Runs the plug-in by the client-go exec protocol: the request goes out as JSON in an environment
// variable, the answer is read from standard output. Nothing is cached here;
// `Client::Impl::credential` decides when to run it again. Each failure comes back as text that
// names the command.
std::expected<ExecCredential, std::string> run_exec_credential(const ExecConfig& exec,
                                                               const std::string& server,
                                                               const std::string& ca_pem,
                                                               std::chrono::milliseconds limit) {
  if (!exec.command || exec.command->empty()) {
    return std::unexpected(std::string("exec plugin has no command"));
  }
  const std::string& cmd = *exec.command;
  // The version is sent to the plug-in and also expected back unchanged, so the default counts for
  // both the request and the check of the answer.
  std::string api_version = exec.api_version.value_or("client.authentication.k8s.io/v1beta1");
  Json info = {{"apiVersion", api_version}, {"kind", "ExecCredential"}};
  Json spec = {{"interactive", false}};
  if (exec.provide_cluster_info) {
    std::string ca_b64 = encoding::base64_encode(ca_pem);
    spec["cluster"] = {{"server", server}, {"certificate-authority-data", ca_b64}};
  }
  info["spec"] = spec;
  std::vector<std::pair<std::string, std::string>> env;
  // An entry without both a name and a value is passed over without an error.
  for (const auto& e : exec.env) {
    auto n = e.find("name");
    auto v = e.find("value");
    if (n != e.end() && v != e.end()) {
      env.emplace_back(n->second, v->second);
    }
  }
  env.emplace_back("KUBERNETES_EXEC_INFO", info.dump());
  auto run = run_process(cmd, exec.args, env, limit);
  if (!run) {
    // `Client::Impl::credential` recognises a timeout by the words "did not finish within", so
    // changing them here means changing them there. The limit is shown in whole seconds: 1500 ms
    // reads as "1s".
    if (run.error().kind == ProcessErrorKind::timed_out) {
      return std::unexpected(
          fmt::format("exec plugin `{}` did not finish within {}s", cmd, limit.count() / 1000));
    }
    return std::unexpected(
        fmt::format("exec plugin `{}` could not be started: {}", cmd, run.error().message));
  }
  if (!exited_ok(run->wait_status)) {
    auto err = trim(run->err);
    // Keeps both ends of a long output, as the cause may stand in either: 1000 bytes become the
    // first 400, "..." and the last 400, 803 in all.
    if (err.size() > 800) {
      err = err.substr(0, 400) + "..." + err.substr(err.size() - 400);
    }
    return std::unexpected(fmt::format("exec plugin `{}` failed with {}: {}", cmd,
                                       exit_status_text(run->wait_status),
                                       err.empty() ? "<no stderr>" : err));
  }
  if (auto at = input::depth_exceeded_at(run->out)) {
    return std::unexpected(
        fmt::format("exec plugin `{}` printed JSON {}", cmd, input::too_deep_text(*at)));
  }
  try {
    // The `value` calls below throw when a key is present with another type, so a numeric `token`
    // also ends in the handler at the bottom, reported as invalid JSON.
    auto j = Json::parse(run->out);
    if (!j.is_object() || j.value("kind", "") != "ExecCredential") {
      return std::unexpected(fmt::format("exec plugin `{}` printed no ExecCredential", cmd));
    }
    auto got_version = j.value("apiVersion", "");
    if (got_version != api_version) {
      return std::unexpected(
          fmt::format("exec plugin `{}` answered apiVersion \"{}\", expected \"{}\"", cmd,
                      got_version, api_version));
    }
    // The conditional yields a temporary copy whose life the reference extends; it does not point
    // into `j`. A missing status becomes null and is refused by the next check.
    const auto& st = j.contains("status") ? j["status"] : Json();
    if (!st.is_object()) {
      return std::unexpected(fmt::format("exec plugin `{}` returned no status", cmd));
    }
    ExecCredential cred;
    cred.token = st.value("token", "");
    cred.client_cert_pem = st.value("clientCertificateData", "");
    cred.client_key_pem = st.value("clientKeyData", "");
    // `st` is const, and reading an absent key through a const value is undefined in the library,
    // so `contains` has to come first.
    if (st.contains("expirationTimestamp") && st["expirationTimestamp"].is_string()) {
      cred.expiry = parse_rfc3339(st["expirationTimestamp"].get<std::string>());
      // An unreadable expiry is an error because an empty `expiry` means the credential does not
      // expire, and it would then be kept until a 401.
      if (!cred.expiry) {
        return std::unexpected(
            fmt::format("exec plugin `{}` returned an unreadable "
                        "expirationTimestamp",
                        cmd));
      }
    }
    // A token is enough by itself; a certificate counts only together with its key.
    if (cred.token.empty() && (cred.client_cert_pem.empty() || cred.client_key_pem.empty())) {
      return std::unexpected(
          fmt::format("exec plugin `{}` returned neither a token nor a client certificate", cmd));
    }
    return cred;
  } catch (const Json::exception& e) {
    return std::unexpected(fmt::format("exec plugin `{}` printed invalid JSON: {}", cmd, e.what()));
  }
}

// State behind a `Client`. `create` fills in the configuration, URL base and time limit, and
// requests only read them afterwards, so the mutex has just `cred` to guard.
struct Client::Impl {
  ClientConfig cfg;
  std::string url_base;  // scheme://host:port[/prefix]
  std::chrono::milliseconds exec_limit{0};

  std::mutex cred_mu;  // guards cred
  std::optional<ExecCredential> cred;

  // The credential to send now; runs the exec plug-in when there is none or it expired.
  std::expected<ExecCredential, Error> credential() {
    ExecCredential out;
    if (cfg.exec) {
      // Held while the plug-in runs, so requests that arrive together wait for one run and share
      // its result instead of each starting their own.
      std::lock_guard lock(cred_mu);
      auto now = std::chrono::system_clock::now();
      // Ten seconds of margin keep a credential from expiring on its way: one that ends at
      // 12:00:08 is renewed at 12:00:00. Without an expiry it stays until it is dropped.
      if (!cred || (cred->expiry && *cred->expiry <= now + std::chrono::seconds(10))) {
        auto got = run_exec_credential(*cfg.exec, cfg.server, cfg.ca_pem, exec_limit);
        if (!got) {
          Error e = other("auth exec: " + got.error());
          e.timed_out = got.error().find("did not finish within") != std::string::npos;
          return std::unexpected(e);
        }
        cred = std::move(*got);
      }
      // Copied under the lock, so the request goes on with its own credential even if another
      // thread replaces or drops the cached one.
      out = *cred;
    }
    // The plug-in's token comes first, then the token file, then the configured token. The file is
    // read anew for each request, which picks up a rotated token; an empty file means no token,
    // not a fall back to the configured one.
    if (out.token.empty()) {
      if (!cfg.token_file.empty()) {
        auto t = read_file(cfg.token_file);
        if (!t) {
          return std::unexpected(
              other("failed to read token file " + cfg.token_file + ": " + t.error()));
        }
        out.token = trim(*t);
      } else {
        out.token = cfg.token;
      }
    }
    // Certificate and key are replaced as a pair, so a key never ends up beside a certificate from
    // another source.
    if (out.client_cert_pem.empty()) {
      out.client_cert_pem = cfg.client_cert_pem;
      out.client_key_pem = cfg.client_key_pem;
    }
    return out;
  }

  // Makes the next `credential` call run the plug-in again. It takes `cred_mu` itself, so it must
  // not be called with that mutex held.
  void drop_exec_credential() {
    std::lock_guard lock(cred_mu);
    cred.reset();
  }
};

// Returns the reason a URL is refused, or nothing when it can be used. It applies the same parse
// and scheme test as `Client::create`, without building a client or running a plug-in.
std::optional<std::string> server_url_problem(const std::string& url) {
  global_init();
  std::unique_ptr<CURLU, CurlUrlDelete> u(curl_url());
  if (auto rc = curl_url_set(u.get(), CURLUPART_URL, url.c_str(), 0); rc != CURLUE_OK) {
    return std::string(curl_url_strerror(rc));
  }
  char* scheme = nullptr;
  curl_url_get(u.get(), CURLUPART_SCHEME, &scheme, 0);
  // The text is copied before curl's buffer is freed. A scheme that could not be read stays null,
  // becomes empty and is refused below.
  std::string sch = scheme ? scheme : "";
  curl_free(scheme);
  if (sch != "https" && sch != "http") {
    return std::string("the scheme must be https or http");
  }
  return std::nullopt;
}

std::expected<Client, Error> Client::create(ClientConfig config,
                                            std::chrono::milliseconds exec_limit) {
  global_init();
  auto impl = std::make_shared<Impl>();
  impl->exec_limit = exec_limit;
  std::unique_ptr<CURLU, CurlUrlDelete> u(curl_url());
  if (auto rc = curl_url_set(u.get(), CURLUPART_URL, config.server.c_str(), 0); rc != CURLUE_OK) {
    return std::unexpected(
        other("invalid server URL '" + config.server + "': " + curl_url_strerror(rc)));
  }
  char* scheme = nullptr;
  curl_url_get(u.get(), CURLUPART_SCHEME, &scheme, 0);
  std::string sch = scheme ? scheme : "";
  curl_free(scheme);
  if (sch != "https" && sch != "http") {
    return std::unexpected(
        other("invalid server URL '" + config.server + "': the scheme must be https or http"));
  }
  char* full = nullptr;
  curl_url_get(u.get(), CURLUPART_URL, &full, 0);
  // Has to happen before `config` is moved from below, since the fallback reads its server.
  impl->url_base = full ? full : config.server;
  curl_free(full);
  while (!impl->url_base.empty() && impl->url_base.back() == '/') {
    impl->url_base.pop_back();
  }
  impl->cfg = std::move(config);
  // Running the plug-in now makes a broken one fail the creation rather than the first request,
  // and the result is already cached for that request. Configuration and time limit must be set by
  // this point.
  if (impl->cfg.exec) {
    if (auto c = impl->credential(); !c) {
      return std::unexpected(c.error());
    }
  }
  return Client(std::move(impl));
}

const std::string& Client::server() const { return impl_->cfg.server; }
const std::string& Client::default_namespace() const { return impl_->cfg.default_namespace; }

namespace {

Error transport_error(const http::Error& e) {
  Error out{ErrorKind::transport, 0, "", http::to_string(e)};
  out.timed_out = e.timed_out;
  return out;
}

// One HTTP GET. With `sink` the 2xx body is streamed to it and nothing times out but connecting.
std::expected<std::string, Error> perform(Client::Impl& impl, const std::string& path,
                                          const Query& query, const RequestOptions& options,
                                          const std::function<bool(std::string_view)>* sink,
                                          std::stop_token stop, bool retry_auth = true) {
  auto cred = impl.credential();
  if (!cred) {
    return std::unexpected(cred.error());
  }
  http::Request req;
  req.url = impl.url_base + path + query_string(query);
  req.headers.emplace_back("Accept", "application/json, */*");
  req.headers.emplace_back("User-Agent", "nebrix/0.5");
  // Without a token the header is left out altogether, so a client that uses only a certificate,
  // or is anonymous, sends no empty bearer value.
  if (!cred->token.empty()) {
    req.headers.emplace_back("Authorization", "Bearer " + cred->token);
  }
  for (const auto& h : impl.cfg.headers) {
    req.headers.push_back(h);
  }
  req.connect_timeout = std::chrono::milliseconds(30000);
  if (options.timeout) {
    req.total_timeout = *options.timeout;
  }
  if (!sink) {
    // An idle-read limit for plain requests; watches and logs may stay quiet for long.
    req.stall_timeout = std::chrono::seconds(295);
  }
  // The API server never redirects; following one would carry the credentials elsewhere.
  req.follow_redirects = false;
  req.decompress = true;
  req.proxy = impl.cfg.proxy_url;
  req.tls.insecure_skip_verify = impl.cfg.insecure_skip_tls_verify;
  if (!impl.cfg.insecure_skip_tls_verify) {
    req.tls.ca_pem = impl.cfg.ca_pem;  // when set, only these authorities are trusted
  }
  req.tls.server_name = impl.cfg.tls_server_name;
  if (!cred->client_cert_pem.empty() && !cred->client_key_pem.empty()) {
    req.tls.client_cert_pem = cred->client_cert_pem;
    req.tls.client_key_pem = cred->client_key_pem;
  }

  // Builds the error for an answer outside 2xx and notes the request behind it. `watch` is set by
  // the query, so "watch=1" counts and "watch=false" or "watch=0" does not.
  auto refused = [&](int code, const std::string& text) {
    Error e = api_error(code, text);
    e.path = path;
    e.watch = std::any_of(query.begin(), query.end(), [](const auto& kv) {
      return kv.first == "watch" && kv.second != "false" && kv.second != "0";
    });
    return e;
  };
  int status = 0;
  std::string body;
  if (!sink) {
    auto r = http::perform(req, stop);
    if (!r) {
      // A cancelled request counts as a success with an empty body, so stopping a watch or a log
      // stream is not reported as an error.
      if (r.error().cancelled) {
        return std::string();
      }
      return std::unexpected(transport_error(r.error()));
    }
    status = r->status;
    body = std::move(r->body);
  } else {
    http::StreamHandlers handlers;
    handlers.on_head = [&](const http::ResponseHead& head) {
      status = head.status;
      return true;
    };
    // Relies on `on_head` having stored the status. Only 2xx data reaches the sink; the body of a
    // refusal is gathered for the error text, which is also why the sink can be reused when a 401
    // is retried.
    handlers.on_chunk = [&](std::string_view chunk) {
      if (status >= 200 && status < 300) {
        return (*sink)(chunk);
      }
      body.append(chunk);
      return true;
    };
    auto r = http::perform_stream(req, handlers, stop);
    if (!r) {
      if (r.error().cancelled) {
        return std::string();
      }
      // The connection broke after the server had begun to refuse: its own words say more than the
      // transport error. JSON cut short fails to parse, and `api_error` then uses the raw text.
      if (status >= 300 && !body.empty()) {
        return std::unexpected(refused(status, body));
      }
      return std::unexpected(transport_error(r.error()));
    }
    status = r->head.status;
  }
  if (status < 200 || status >= 300) {
    // Only a plug-in can supply a fresh credential here, so other clients get the 401 at once. The
    // second call passes false for `retry_auth`, which limits this to one repetition.
    if (status == 401 && impl.cfg.exec && retry_auth) {
      // The plug-in's credential may have been revoked early: ask it once more.
      impl.drop_exec_credential();
      return perform(impl, path, query, options, sink, stop, false);
    }
    return std::unexpected(refused(status, body));
  }
  return body;
}

}  // namespace

std::expected<std::string, Error> Client::get_raw(const std::string& path, const Query& query,
                                                  const RequestOptions& options) const {
  // A default stop token can never be triggered, so a plain request ends by an answer, a failure
  // or a timeout.
  return perform(*impl_, path, query, options, nullptr, {});
}

std::expected<Json, Error> Client::get_json(const std::string& path, const Query& query,
                                            const RequestOptions& options) const {
  auto body = get_raw(path, query, options);
  if (!body) {
    return std::unexpected(body.error());
  }
  // Checked before parsing, so that code walking the result may recurse. An empty body passes this
  // check and is then refused by the parser.
  if (auto at = input::depth_exceeded_at(*body)) {
    return std::unexpected(
        other("Error deserializing response: the JSON is " + input::too_deep_text(*at)));
  }
  try {
    return Json::parse(*body);
  } catch (const Json::exception& e) {
    return std::unexpected(other(std::string("Error deserializing response: ") + e.what()));
  }
}

// Fetches one page. To read on, the caller passes the returned `continue_token` in the next call's
// options; the server leaves it empty on the last page.
std::expected<ListPage, Error> Client::list(const std::string& collection,
                                            const ListOptions& options,
                                            const RequestOptions& request) const {
  Query q;
  if (!options.label_selector.empty()) {
    q.emplace_back("labelSelector", options.label_selector);
  }
  if (!options.field_selector.empty()) {
    q.emplace_back("fieldSelector", options.field_selector);
  }
  if (options.limit) {
    q.emplace_back("limit", std::to_string(*options.limit));
  }
  if (!options.continue_token.empty()) {
    q.emplace_back("continue", options.continue_token);
  }
  if (!options.resource_version.empty()) {
    q.emplace_back("resourceVersion", options.resource_version);
  }
  auto j = get_json(collection, q, request);
  if (!j) {
    return std::unexpected(j.error());
  }
  // A null `items` is accepted as an empty list, since servers written in Go encode an empty slice
  // that way. A missing one, or another type, means the answer is no list.
  if (!j->is_object() || !j->contains("items") ||
      !((*j)["items"].is_array() || (*j)["items"].is_null())) {
    return std::unexpected(other("Error deserializing response: the answer is not a list"));
  }
  ListPage page;
  if ((*j)["items"].is_array()) {
    for (auto& item : (*j)["items"]) {
      page.items.push_back(std::move(item));
    }
  }
  if (j->contains("metadata") && (*j)["metadata"].is_object()) {
    const auto& m = (*j)["metadata"];
    page.resource_version = m.value("resourceVersion", "");
    page.continue_token = m.value("continue", "");
  }
  return page;
}

std::expected<void, Error> Client::watch(const std::string& collection, const WatchOptions& options,
                                         const std::function<bool(WatchEvent&&)>& on_event,
                                         std::stop_token stop) const {
  // This pair also makes `perform` mark a refusal as coming from a watch.
  Query q{{"watch", "1"}};
  if (!options.label_selector.empty()) {
    q.emplace_back("labelSelector", options.label_selector);
  }
  if (!options.field_selector.empty()) {
    q.emplace_back("fieldSelector", options.field_selector);
  }
  if (!options.resource_version.empty()) {
    q.emplace_back("resourceVersion", options.resource_version);
  }
  if (options.bookmarks) {
    q.emplace_back("allowWatchBookmarks", "true");
  }
  if (options.timeout_seconds > 0) {
    q.emplace_back("timeoutSeconds", std::to_string(options.timeout_seconds));
  }
  // Holds the bytes of a line whose newline has not arrived yet, since chunks end anywhere:
  // `{"type":"ADD` waits here until the rest comes with a later chunk.
  std::string pending;
  std::optional<Error> decode_error;
  std::function<bool(std::string_view)> sink = [&](std::string_view data) {
    pending.append(data);
    std::size_t start = 0;
    while (true) {
      auto nl = pending.find('\n', start);
      if (nl == std::string::npos) {
        break;
      }
      // A view into `pending`, so the buffer must stay unchanged until the line is parsed. That is
      // why used lines are erased together after the loop, which also saves moving the rest once
      // per line.
      std::string_view line(pending.data() + start, nl - start);
      start = nl + 1;
      if (line.find_first_not_of(" \r\t") == std::string_view::npos) {
        continue;
      }
      if (auto at = input::depth_exceeded_at(line)) {
        decode_error =
            other("Error deserializing watch event: the JSON is " + input::too_deep_text(*at));
        return false;
      }
      try {
        auto j = Json::parse(line);
        WatchEvent ev;
        ev.type = j.value("type", "");
        ev.object = j.contains("object") ? std::move(j["object"]) : Json();
        // Events of type ERROR are passed on like the others, for the callback to judge. The call
        // stands inside the `try`, so a JSON exception thrown by the callback is reported as a
        // decoding error too.
        if (!on_event(std::move(ev))) {
          return false;
        }
      } catch (const Json::exception& e) {
        decode_error = other(std::string("Error deserializing watch event: ") + e.what());
        return false;
      }
    }
    pending.erase(0, start);
    return true;
  };
  auto r = perform(*impl_, collection, q, {}, &sink, stop);
  if (!r) {
    return std::unexpected(r.error());
  }
  // The sink can only answer true or false, so the reason it stopped is carried out through this
  // variable.
  if (decode_error) {
    return std::unexpected(*decode_error);
  }
  return {};
}

std::expected<void, Error> Client::stream(const std::string& path, const Query& query,
                                          const std::function<bool(std::string_view)>& on_data,
                                          std::stop_token stop) const {
  // Chunks are handed on as they arrive and may end in the middle of a line or a UTF-8 character;
  // `on_data` has to join them if it needs whole ones.
  auto r = perform(*impl_, path, query, {}, &on_data, stop);
  if (!r) {
    return std::unexpected(r.error());
  }
  return {};
}

std::expected<void, Error> Client::pod_logs(const std::string& ns, const std::string& pod,
                                            const LogOptions& options,
                                            const std::function<bool(std::string_view)>& on_data,
                                            std::stop_token stop) const {
  Query q;
  if (!options.container.empty()) {
    q.emplace_back("container", options.container);
  }
  if (options.follow) {
    q.emplace_back("follow", "true");
  }
  // Tested for presence, not for zero: a tail of 0 is sent as "tailLines=0", while an unset one
  // leaves the parameter out.
  if (options.tail_lines) {
    q.emplace_back("tailLines", std::to_string(*options.tail_lines));
  }
  if (options.since_seconds) {
    q.emplace_back("sinceSeconds", std::to_string(*options.since_seconds));
  }
  if (options.timestamps) {
    q.emplace_back("timestamps", "true");
  }
  if (options.previous) {
    q.emplace_back("previous", "true");
  }
  return stream(path_of({"api", "v1", "namespaces", ns, "pods", pod, "log"}), q, on_data, stop);
}

}  // namespace nebrix::kube
