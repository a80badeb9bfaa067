// The updater plug-in: checks the JSON manifest at the configured endpoint, downloads the
// package, verifies its minisign signature against the configured key, and installs it.
#include "platform/shell/updater.hpp"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include "app_config.hpp"
#include "app_state.hpp"
#include "brookvault/staged_file.hpp"
#include "platform/http/client.hpp"
#include "platform/http/url.hpp"
#include "platform/input/json_depth.hpp"
#include "platform/shell/detail/http_text.hpp"
#include "platform/shell/minisign.hpp"
#include "platform/shell/plugins.hpp"

#ifndef NEBRIX_UPDATE_ENDPOINT
// Takes an update from manifest to installed file in three steps: check reads the manifest and
// stores a newer offer under a resource id, download fetches that offer's package and verifies it,
// and install writes it out. The steps share one Updates table, and the page passes the id from
// call to call. Install refuses an offer whose package has not been verified, so download must
// succeed first; download_and_install runs both in that order. Check and download both need the
// configured key and an allowed address before they touch the network.
#define NEBRIX_UPDATE_ENDPOINT ""
#endif
#ifndef NEBRIX_UPDATE_PUBKEY
// Both macros are defaults set at build time; environment variables of the same names take
// precedence at run time, through setting().
#define NEBRIX_UPDATE_PUBKEY ""
#endif

namespace nebrix::shell::updater {

namespace {

// A variable that is set but empty counts as unset and yields the fallback.
std::string setting(const char* name, const char* fallback) {
  const char* v = std::getenv(name);  // NOLINT(concurrency-mt-unsafe)
  return v && *v ? std::string(v) : std::string(fallback);
}

// Major, minor, patch of "1.2.3" / "v1.2.3-beta"; missing parts are 0.
std::optional<std::array<long, 3>> parse_version(std::string_view v) {
  if (!v.empty() && (v.front() == 'v' || v.front() == 'V')) {
    v.remove_prefix(1);
  }
  std::array<long, 3> out{0, 0, 0};
  for (std::size_t i = 0; i < 3 && !v.empty(); ++i) {
    std::size_t n = 0;
    while (n < v.size() && std::isdigit(static_cast<unsigned char>(v[n]))) {
      ++n;
    }
    // Each part needs a digit, so `1..2` is refused. At most 9 digits are taken, which keeps stol
    // within range even where long has 32 bits.
    if (n == 0 || n > 9) {
      return std::nullopt;
    }
    out[i] = std::stol(std::string(v.substr(0, n)));
    v.remove_prefix(n);
    // Anything but a dot ends the version: `1.2.3-beta` gives 1, 2, 3 and `2-rc.5` gives 2, 0, 0.
    // A pre-release therefore equals its release.
    if (v.empty() || v.front() != '.') {
      break;
    }
    v.remove_prefix(1);
  }
  return out;
}

}  // namespace

// Read from the environment anew at each call, so nothing here caches the endpoint or key.
Settings settings() {
  return {setting("NEBRIX_UPDATE_ENDPOINT", NEBRIX_UPDATE_ENDPOINT),
          setting("NEBRIX_UPDATE_PUBKEY", NEBRIX_UPDATE_PUBKEY)};
}

// Arrays compare part by part as numbers, so 1.10.0 is newer than 1.9.9, which a text comparison
// would get wrong. Equal versions are not newer, and a version that does not parse on either side
// gives false.
bool is_newer(std::string_view candidate, std::string_view current) {
  auto a = parse_version(candidate);
  auto b = parse_version(current);
  return a && b && *a > *b;
}

// The result must match a key under `platforms` in the manifest, such as `linux-x86_64`, which is
// also the answer when uname fails.
std::string platform_key() {
  utsname u{};
  std::string machine = ::uname(&u) == 0 ? u.machine : "x86_64";
  if (machine == "aarch64") {
    machine = "aarch64";
  }
  return "linux-" + machine;
}

std::expected<void, std::string> check_address(std::string_view url) {
  auto parts = http::split_url(url);
  if (parts && parts->user_info.empty()) {
    const auto scheme = http_text::to_lower(parts->scheme);
    const auto host = http_text::to_lower(parts->host);
    if (scheme == "https" || (scheme == "http" && (host == "127.0.0.1" || host == "localhost"))) {
      return {};
    }
  }
  return std::unexpected("The update address " + http::redact(url) +
                         " is not allowed: updates come over HTTPS only");
}

std::expected<std::optional<Offer>, std::string> read_manifest(std::string_view text,
                                                               std::string_view current) {
  // Nesting is measured before parsing, and a text that is too deep becomes null. Malformed text
  // comes back as a discarded value, because the last argument turns exceptions off. Both end in
  // the error below.
  Json m = input::depth_exceeded_at(text) ? Json(nullptr) : Json::parse(text, nullptr, false);
  if (m.is_discarded() || !m.is_object()) {
    return std::unexpected(std::string("The update manifest is not valid JSON"));
  }
  Offer offer;
  if (!m.contains("version") || !m["version"].is_string()) {
    return std::unexpected(std::string("The update manifest has no version"));
  }
  offer.version = m["version"].get<std::string>();
  // Tested apart from is_newer, which answers false for an unreadable version and would make a
  // broken manifest look like "no update".
  if (!parse_version(offer.version)) {
    return std::unexpected("The update manifest's version " + offer.version + " is not valid");
  }
  // Success holding an empty optional means up to date, which callers must tell apart from an
  // error.
  if (!is_newer(offer.version, current)) {
    return std::optional<Offer>{};
  }
  // Notes and date are optional: a value of the wrong type is ignored, whereas a bad url or
  // signature refuses the manifest.
  if (m.contains("notes") && m["notes"].is_string()) {
    offer.notes = m["notes"].get<std::string>();
  }
  if (m.contains("pub_date") && m["pub_date"].is_string()) {
    offer.date = m["pub_date"].get<std::string>();
  }
  // Without `platforms` the manifest itself is the entry, with `url` and `signature` at its top
  // level. With it, this platform's key must be there; the top level is no fallback.
  const Json* entry = &m;
  if (m.contains("platforms")) {
    const Json& p = m["platforms"];
    const std::string key = platform_key();
    if (!p.is_object() || !p.contains(key)) {
      return std::unexpected("The update manifest has no package for " + key);
    }
    entry = &p[key];
  }
  if (!entry->is_object() || !entry->contains("url") || !(*entry)["url"].is_string() ||
      !entry->contains("signature") || !(*entry)["signature"].is_string()) {
    return std::unexpected(std::string("The update manifest's package has no url or signature"));
  }
  offer.url = (*entry)["url"].get<std::string>();
  offer.signature = (*entry)["signature"].get<std::string>();
  return std::optional<Offer>{std::move(offer)};
}

// Used both for the running AppImage and for a package saved to the data folder. The bytes go to a
// staged file first, and `target` is named in a commit only after the full write and sync have
// succeeded.
std::expected<void, std::string> replace_file(const std::filesystem::path& target,
                                              const std::string& data) {
  auto fail = [&](const char* what, const std::string& why) {
    return std::unexpected(std::string("Failed to install the update: ") + what + " " +
                           target.string() + ": " + why);
  };
  auto staged = staged_file::StagedFile::for_export(
      target, "Failed to install the update: ",
      "Failed to install the update: cannot write beside " + target.string() + ": ");
  if (!staged) {
    return std::unexpected(staged.error());
  }
  std::size_t done = 0;
  while (done < data.size()) {
    // write may take fewer bytes than asked, so `done` moves on by what was accepted and the loop
    // goes on from there.
    ssize_t n = ::write(staged->fd(), data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    // A write of 0 bytes sets no errno; it is reported as EIO, since trying again could loop
    // forever.
    if (n <= 0) {
      return fail("cannot write beside", std::generic_category().message(n < 0 ? errno : EIO));
    }
    done += static_cast<std::size_t>(n);
  }
  // Synced before the commit, so a disk error that shows up late is reported while the old file is
  // still in place.
  if (auto synced = staged->sync(); !synced) {
    return fail("cannot write beside", synced.error());
  }
  if (auto put = staged->commit_created(target); !put) {
    return fail("cannot replace", put.error());
  }
  return {};
}

}  // namespace nebrix::shell::updater

namespace nebrix::shell::plugins {

namespace {

// `package` stays empty until download has verified the bytes, and install takes its presence as
// the proof.
struct Pending {
  updater::Offer offer;
  std::optional<std::string> package;  // verified bytes
};

// Entries are not removed, so a failed download or install can be tried again with the same id.
class Updates {
 public:
  std::uint64_t add(updater::Offer offer) {
    std::lock_guard lock(mu_);
    const auto rid = next_++;
    items_[rid] = std::make_shared<Pending>(Pending{std::move(offer), std::nullopt});
    return rid;
  }
  std::shared_ptr<Pending> find(std::uint64_t rid) {
    std::lock_guard lock(mu_);
    auto it = items_.find(rid);
    return it == items_.end() ? nullptr : it->second;
  }

 private:
  std::mutex mu_;  // guards items_, next_
  std::map<std::uint64_t, std::shared_ptr<Pending>> items_;
  std::uint64_t next_ = 1;
};

// A missing key and an unreadable one give different texts, but both stop check and download
// alike.
std::expected<minisign::PublicKey, std::string> configured_key() {
  const auto s = updater::settings();
  if (s.public_key.empty()) {
    return std::unexpected(
        std::string("Updates are not configured: no update verification key is set"));
  }
  auto key = minisign::parse_public_key(s.public_key);
  if (!key) {
    return std::unexpected("Updates are not configured: " + key.error());
  }
  return key;
}

// Downloads and verifies the package; sends Started / Progress / Finished on the channel.
std::expected<void, std::string> download(Pending& p, const runtime::Channel& channel) {
  auto key = configured_key();
  if (!key) {
    return std::unexpected(key.error());
  }
  // This address comes from the manifest, so it has to pass the same test as the configured
  // endpoint.
  if (auto ok = updater::check_address(p.offer.url); !ok) {
    return std::unexpected(ok.error());
  }
  http::Request request;
  request.url = p.offer.url;
  // Only a stall limit is set here, as a large package may take long; check sets a total limit for
  // its small manifest instead.
  request.stall_timeout = std::chrono::seconds(60);
  std::string data;
  http::StreamHandlers handlers;
  int status = 0;
  // Any status but 200 returns false before Started is sent. `status` lives outside the handler so
  // that the code after the transfer can report it.
  handlers.on_head = [&](const http::ResponseHead& head) {
    status = head.status;
    if (status != 200) {
      return false;
    }
    // Stays empty when the header is missing or does not parse; the page then gets null and cannot
    // show a percentage.
    std::optional<std::uint64_t> length;
    if (auto cl = head.header("content-length")) {
      length = http_text::parse_length(*cl);
    }
    channel.send(Json{{"event", "Started"},
                      {"data", {{"contentLength", length ? Json(*length) : Json(nullptr)}}}});
    return true;
  };
  // The package is gathered whole in memory, because the signature is checked over all of it at
  // once.
  handlers.on_chunk = [&](std::string_view chunk) {
    data.append(chunk);
    channel.send(Json{{"event", "Progress"}, {"data", {{"chunkLength", chunk.size()}}}});
    return true;
  };
  auto r = http::perform_stream(request, handlers);
  if (!r) {
    return std::unexpected("Failed to download the update: " + http::to_string(r.error()));
  }
  if (status != 200) {
    return std::unexpected("Failed to download the update: " + http::redact(p.offer.url) +
                           " answered " + std::to_string(status));
  }
  // Finished tells that the bytes have arrived, not that they were accepted: verification comes
  // next and can still fail the call.
  channel.send(Json{{"event", "Finished"}});
  auto verified = minisign::verify(data, p.offer.signature, *key);
  if (!verified) {
    return std::unexpected("The update was refused: " + verified.error());
  }
  // Stored only after verification. A refused download leaves `package` as it was before.
  p.package = std::move(data);
  return {};
}

std::expected<void, std::string> install(const Pending& p, const Environment& env) {
  if (!p.package) {
    return std::unexpected(std::string("The update has not been downloaded and verified yet"));
  }
  // An AppImage names its own file; that is the one installation that can replace itself.
  if (const char* image = std::getenv("APPIMAGE"); image && *image == '/') {  // NOLINT
    // APPIMAGE counts only as an absolute path; a relative one would depend on the current folder.
    return updater::replace_file(image, *p.package);
  }
  std::string saved;
  // Any other installation gets the package saved under `updates` in the data folder, if that
  // folder is known.
  if (env.state && !env.state->paths.data_dir.empty()) {
    auto dir = env.state->paths.data_dir / "updates";
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    auto name = std::filesystem::path(http::redact(p.offer.url)).filename().string();
    // When the address leaves no file name, the version makes one: offer 1.4.0 is saved as
    // nebrix-1.4.0.
    auto file = dir / (name.empty() ? "nebrix-" + p.offer.version : name);
    // A failure to create the folder or write the file is not reported by itself; `saved` just
    // stays empty.
    if (!ec && updater::replace_file(file, *p.package)) {
      saved = "; the verified package was saved to " + file.string();
    }
  }
  // An error even when the package was saved, because the running program has not been updated.
  return std::unexpected(
      "This installation cannot replace itself (it was not started from an "
      "AppImage)" +
      saved);
}

// A missing, negative or textual `rid` gives nullopt, which with_pending answers like an unknown
// id.
std::optional<std::uint64_t> rid_of(const Json& args) {
  auto it = args.find("rid");
  if (it == args.end() || !it->is_number_unsigned()) {
    return std::nullopt;
  }
  return it->get<std::uint64_t>();
}

// Events are optional: without a readable `onEvent` the download goes ahead on a default Channel.
runtime::Channel channel_of(const PluginCall& c) {
  auto it = c.args.find("onEvent");
  if (it == c.args.end()) {
    return {};
  }
  auto id = runtime::parse_channel_ref(*it);
  return id ? runtime::Channel(*id, c.sink) : runtime::Channel{};
}

}  // namespace

void register_updater(Registry& registry, const Environment& env) {
  auto updates = std::make_shared<Updates>();  // shared by the updater's calls

  registry.add("updater", "check", [updates](const PluginCall&) -> CommandResult {
    const auto s = updater::settings();
    // The key is not used by check itself, but without one no offer could be verified later, so
    // the call stops before any request.
    if (auto key = configured_key(); !key) {
      return std::unexpected(key.error());
    }
    if (auto ok = updater::check_address(s.endpoint); !ok) {
      return std::unexpected(ok.error());
    }
    http::Request request;
    request.url = s.endpoint;
    request.total_timeout = std::chrono::seconds(30);
    request.headers.emplace_back("Accept", "application/json");
    auto r = http::perform(request);
    if (!r) {
      return std::unexpected("Failed to check for updates: " + http::to_string(r.error()));
    }
    // 204 is the server's way to say there is nothing to offer; the page gets null, as it does for
    // a manifest that is not newer.
    if (r->status == 204) {
      return Reply{Json(nullptr)};
    }
    if (r->status != 200) {
      return std::unexpected("Failed to check for updates: " + http::redact(s.endpoint) +
                             " answered " + std::to_string(r->status));
    }
    auto offer = updater::read_manifest(r->body, app_config::version);
    if (!offer) {
      return std::unexpected(offer.error());
    }
    if (!*offer) {
      return Reply{Json(nullptr)};
    }
    Json out{{"version", (*offer)->version},
             {"currentVersion", app_config::version},
             {"date", (*offer)->date ? Json(*(*offer)->date) : Json(nullptr)},
             {"body", (*offer)->notes ? Json(*(*offer)->notes) : Json(nullptr)}};
    // Comes last because the move empties the offer, whose fields were copied into `out` above.
    out["rid"] = updates->add(std::move(**offer));
    return Reply{std::move(out)};
  });

  // Wraps a body with the lookup of its offer. `body` is copied into the handler, which outlives
  // this call, but `call` is kept as a pointer and so must be a string literal. `p` keeps the
  // offer alive while the body runs.
  auto with_pending = [updates](const char* call, const auto& body) {
    return [updates, call, body](const PluginCall& c) -> CommandResult {
      auto rid = rid_of(c.args);
      auto p = rid ? updates->find(*rid) : nullptr;
      if (!p) {
        return std::unexpected("plugin:updater|" + std::string(call) +
                               ": no such update (check for updates first)");
      }
      return body(c, *p);
    };
  };
  registry.add("updater", "download",
               with_pending("download", [](const PluginCall& c, Pending& p) -> CommandResult {
                 if (auto ok = download(p, channel_of(c)); !ok) {
                   return std::unexpected(ok.error());
                 }
                 return Reply{Json(nullptr)};
               }));
  registry.add("updater", "install",
               with_pending("install", [env](const PluginCall&, Pending& p) -> CommandResult {
                 if (auto ok = install(p, env); !ok) {
                   return std::unexpected(ok.error());
                 }
                 return Reply{Json(nullptr)};
               }));
  registry.add(
      "updater", "download_and_install",
      with_pending("download_and_install", [env](const PluginCall& c, Pending& p) -> CommandResult {
        if (auto ok = download(p, channel_of(c)); !ok) {
          return std::unexpected(ok.error());
        }
        // If this fails, the verified package stays with the offer, so a later `install` with the
        // same id needs no new download.
        if (auto ok = install(p, env); !ok) {
          return std::unexpected(ok.error());
        }
        return Reply{Json(nullptr)};
      }));
}

}  // namespace nebrix::shell::plugins
