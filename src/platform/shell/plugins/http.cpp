// The HTTP plug-in: the page's own web calls (fetch, fetch_send, fetch_read_body,
// fetch_cancel), limited to the allow-list, with AWS endpoint overrides.
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>

#include "platform/http/client.hpp"
#include "platform/shell/http_policy.hpp"
#include "platform/shell/plugins.hpp"

namespace nebrix::shell::plugins {

namespace {

// Splits a web call of the page into steps joined by a resource id: fetch checks the address and
// stores a request, fetch_send performs it and answers status and headers, and fetch_read_body
// hands over the body. The handlers share one Fetches table, which fetch_cancel also uses to stop
// a request. Entries are shared pointers, so a handler still holding one can go on using it after
// another call has taken it out of the table.
struct Fetch {
  http::Request request;
  std::stop_source stop;
  std::optional<http::Response> response;
};

// Requests by resource id, from fetch until the body is read or the call cancelled.
class Fetches {
 public:
  // Ids count up from 1 and are not reused after a take, so a late call with an old id finds
  // nothing instead of another request.
  std::uint64_t add(std::shared_ptr<Fetch> f) {
    std::lock_guard lock(mu_);
    const auto rid = next_++;
    items_[rid] = std::move(f);
    return rid;
  }
  // Leaves the entry in the table, so fetch_cancel can still reach its stop source while
  // fetch_send is working on it.
  std::shared_ptr<Fetch> find(std::uint64_t rid) {
    std::lock_guard lock(mu_);
    auto it = items_.find(rid);
    return it == items_.end() ? nullptr : it->second;
  }
  // Lookup and removal happen under one lock: of two calls racing for the same id, one gets the
  // entry and the other nullptr.
  std::shared_ptr<Fetch> take(std::uint64_t rid) {
    std::lock_guard lock(mu_);
    auto it = items_.find(rid);
    if (it == items_.end()) {
      return nullptr;
    }
    auto f = std::move(it->second);
    items_.erase(it);
    return f;
  }

 private:
  std::mutex mu_;  // guards items_, next_
  std::map<std::uint64_t, std::shared_ptr<Fetch>> items_;
  std::uint64_t next_ = 1;
};

std::optional<std::uint64_t> rid_of(const Json& args) {
  auto it = args.find("rid");
  if (it == args.end() || !it->is_number_unsigned()) {
    return std::nullopt;
  }
  return it->get<std::uint64_t>();
}

CommandResult unknown_rid(std::string_view call) {
  return std::unexpected("plugin:http|" + std::string(call) + ": no such request");
}

}  // namespace

void register_http(Registry& registry, const Environment&) {
  auto fetches = std::make_shared<Fetches>();  // shared by the four calls

  registry.add("http", "fetch", [fetches](const PluginCall& c) -> CommandResult {
    auto cfg = c.args.find("clientConfig");
    if (cfg == c.args.end() || !cfg->is_object() || !cfg->contains("url") ||
        !(*cfg)["url"].is_string()) {
      return std::unexpected(std::string("plugin:http|fetch: missing `clientConfig.url`"));
    }
    const std::string url = (*cfg)["url"].get<std::string>();
    // The policy judges the address the page gave, before route() picks the one the request really
    // goes to.
    if (auto ok = http_policy::check_url(url); !ok) {
      return std::unexpected(ok.error());
    }
    auto f = std::make_shared<Fetch>();
    auto target = http_policy::route(url, http_policy::process_env);
    f->request.url = target.url;
    f->request.method = cfg->value("method", std::string("GET"));
    if (auto h = cfg->find("headers"); h != cfg->end()) {
      // A header whose value is not a text is skipped without an error. The array form can repeat
      // a name, and each pair is kept in order.
      auto add = [&](const std::string& k, const Json& v) {
        if (v.is_string()) {
          f->request.headers.emplace_back(k, v.get<std::string>());
        }
      };
      if (h->is_array()) {
        for (const auto& pair : *h) {
          if (pair.is_array() && pair.size() == 2 && pair[0].is_string()) {
            add(pair[0].get<std::string>(), pair[1]);
          }
        }
      } else if (h->is_object()) {
        for (const auto& [k, v] : h->items()) {
          add(k, v);
        }
      }
    }
    if (target.host_header) {
      // Header names ignore case, so the page's own `Host`, `host` or `HOST` goes first; otherwise
      // two Host headers would be sent.
      std::erase_if(f->request.headers, [](const auto& kv) {
        std::string k = kv.first;
        for (char& ch : k) {
          ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        }
        return k == "host";
      });
      // The page signed the AWS host; the override only changes where the bytes go.
      f->request.headers.emplace_back("Host", *target.host_header);
    }
    if (auto d = cfg->find("data"); d != cfg->end() && !d->is_null()) {
      if (d->is_string()) {
        f->request.body = d->get<std::string>();
      } else if (d->is_array()) {
        for (const auto& b : *d) {
          // Checked before the cast to char: 256 refuses the whole call instead of wrapping to 0,
          // and nothing has entered the table yet.
          if (!b.is_number_unsigned() || b.get<unsigned>() > 255) {
            return std::unexpected(
                std::string("plugin:http|fetch: `data` must be a text or an array of bytes"));
          }
          f->request.body += static_cast<char>(b.get<unsigned>());
        }
      }
    }
    if (auto t = cfg->find("connectTimeout"); t != cfg->end() && t->is_number_unsigned()) {
      f->request.connect_timeout = std::chrono::milliseconds(t->get<std::uint64_t>());
    }
    return Reply{Json(fetches->add(std::move(f)))};
  });

  registry.add("http", "fetch_send", [fetches](const PluginCall& c) -> CommandResult {
    auto rid = rid_of(c.args);
    auto f = rid ? fetches->find(*rid) : nullptr;
    if (!f) {
      return unknown_rid(c.call);
    }
    // Runs without the table's lock, so fetch_cancel can take the entry meanwhile and signal this
    // token.
    auto r = http::perform(f->request, f->stop.get_token());
    if (!r) {
      // A failed request leaves no entry behind. If fetch_cancel took it first, this take finds
      // nothing and does no harm.
      fetches->take(*rid);
      return std::unexpected(http::to_string(r.error()));
    }
    Json headers = Json::array();
    for (const auto& [k, v] : r->headers) {
      headers.push_back(Json::array({k, v}));
    }
    Json out{{"status", r->status},
             {"statusText", r->reason},
             {"headers", std::move(headers)},
             {"url", f->request.url},
             {"rid", *rid}};
    // Comes after the head has been copied into `out`, since the move empties `r`. The body waits
    // here for fetch_read_body.
    f->response = std::move(*r);
    return Reply{std::move(out)};
  });

  registry.add("http", "fetch_read_body", [fetches](const PluginCall& c) -> CommandResult {
    auto rid = rid_of(c.args);
    // Taking the entry makes the body readable once; `f` keeps it alive while the bytes are
    // copied.
    auto f = rid ? fetches->take(*rid) : nullptr;
    if (!f || !f->response) {
      return unknown_rid(c.call);
    }
    const auto& body = f->response->body;
    return Bytes{std::vector<std::uint8_t>(body.begin(), body.end())};
  });

  registry.add("http", "fetch_cancel", [fetches](const PluginCall& c) -> CommandResult {
    auto rid = rid_of(c.args);
    // An unknown or already finished id is no error: the answer is null either way.
    if (auto f = rid ? fetches->take(*rid) : nullptr) {
      f->stop.request_stop();
    }
    return Reply{Json(nullptr)};
  });
}

}  // namespace nebrix::shell::plugins
