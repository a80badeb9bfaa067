/*
 * Turns kubeconfig YAML into the settings a client needs, in two stages. Loading reads one file,
 * or finds the files through the environment, and parses them into lists of named clusters, users
 * and contexts, merging the lists when several files are given. Resolving then follows one context
 * by name to its cluster and user and copies the result out, decoding inline Base64 and reading
 * certificate files only at that point. Parsing therefore succeeds even when a referenced
 * certificate file is absent. Failures come back as text in std::expected, and YAML exceptions are
 * turned into such text inside the parser.
 */
#include "platform/kube/kubeconfig.hpp"

#include <cstdlib>
#include <fstream>
#include <sstream>

#include <yaml-cpp/yaml.h>

#include "platform/encoding/base64.hpp"
#include "platform/input/regular_file.hpp"

namespace nebrix::kube {
namespace {

// An absent key and an explicit null both give nothing, while an empty string is kept as a value,
// so callers that treat empty as unset must test for it. A value that is not a scalar throws,
// which parse_kubeconfig catches.
std::optional<std::string> opt_str(const YAML::Node& n, const char* key) {
  auto v = n[key];
  if (!v || v.IsNull()) {
    return std::nullopt;
  }
  return v.as<std::string>();
}

// Anchors relative paths at the kubeconfig's folder instead of the process's working directory.
// With base "/home/u/.kube", "../pki/ca.pem" becomes "/home/u/pki/ca.pem". Absolute paths pass
// unchanged, and an empty value stays empty, because joining it would turn "not set" into the
// folder itself.
std::optional<std::string> opt_path(const YAML::Node& n, const char* key,
                                    const std::filesystem::path& base) {
  auto v = opt_str(n, key);
  if (v && !v->empty() && std::filesystem::path(*v).is_relative()) {
    return (base / *v).lexically_normal().string();
  }
  return v;
}

// Absent or null means false; text that is not a YAML boolean throws and so fails the whole parse.
bool opt_bool(const YAML::Node& n, const char* key) {
  auto v = n[key];
  return v && !v.IsNull() && v.as<bool>();
}

ExecConfig parse_exec(const YAML::Node& n) {
  ExecConfig e;
  e.command = opt_str(n, "command");
  if (auto a = n["args"]; a && a.IsSequence()) {
    for (const auto& x : a) {
      e.args.push_back(x.as<std::string>());
    }
  }
  if (auto env = n["env"]; env && env.IsSequence()) {
    for (const auto& entry : env) {
      // An entry that is not a mapping still adds an empty map, so positions in env match the
      // file. A null value is stored as an empty string.
      std::map<std::string, std::string> m;
      if (entry.IsMap()) {
        for (const auto& kv : entry) {
          m[kv.first.as<std::string>()] = kv.second.IsNull() ? "" : kv.second.as<std::string>();
        }
      }
      e.env.push_back(std::move(m));
    }
  }
  e.api_version = opt_str(n, "apiVersion");
  e.interactive_mode = opt_str(n, "interactiveMode");
  e.provide_cluster_info = opt_bool(n, "provideClusterInfo");
  return e;
}

// Reads one of the top-level lists, whose items pair a name with a mapping under body_key. A
// missing list, or one that is not a sequence, gives an empty result. An item without a usable
// body is kept with body unset, so that lookups by name still find it and the resolver decides
// what that means.
template <class Body, class F>
std::vector<Named<Body>> parse_named(const YAML::Node& list, const char* body_key, F parse_body) {
  std::vector<Named<Body>> out;
  if (!list || !list.IsSequence()) {
    return out;
  }
  for (const auto& item : list) {
    Named<Body> n;
    n.name = item["name"] ? item["name"].as<std::string>() : "";
    if (auto b = item[body_key]; b && b.IsMap()) {
      n.body = parse_body(b);
    }
    out.push_back(std::move(n));
  }
  return out;
}

// The first match wins when names repeat. The pointer refers into the vector and is valid only
// while that vector is alive and unchanged.
template <class Body>
const Named<Body>* find_named(const std::vector<Named<Body>>& v, std::string_view name) {
  for (const auto& n : v) {
    if (n.name == name) {
      return &n;
    }
  }
  return nullptr;
}

template <class Body>
void merge_named(std::vector<Named<Body>>& into, std::vector<Named<Body>>&& from) {
  for (auto& n : from) {
    // The lookup covers entries added earlier in this same loop, so a name repeated within one
    // file also keeps its first entry, matching find_named.
    if (!find_named(into, n.name)) {
      into.push_back(std::move(n));
    }
  }
}

std::expected<std::string, std::string> read_file(const std::filesystem::path& path) {
  // Configuration files are small; a FIFO or /dev/zero named here must neither block nor fill
  // memory.
  auto text = input::read_regular(path, input::config_file_cap);
  if (!text) {
    return std::unexpected(std::move(text.error().text));
  }
  return std::move(*text);
}

}  // namespace

const Named<ContextBody>* Kubeconfig::context(std::string_view name) const {
  return find_named(contexts, name);
}
const Named<ClusterBody>* Kubeconfig::cluster(std::string_view name) const {
  return find_named(clusters, name);
}
const Named<UserBody>* Kubeconfig::user(std::string_view name) const {
  return find_named(users, name);
}

std::expected<Kubeconfig, std::string> parse_kubeconfig(const std::string& text,
                                                        const std::filesystem::path& base_dir) {
  // The helpers below convert values without checking their shape and rely on this block: a failed
  // conversion throws a type derived from YAML::Exception. One malformed field in any entry thus
  // rejects the whole text, even if the chosen context never uses that entry.
  try {
    YAML::Node root = YAML::Load(text);
    Kubeconfig kc;
    // An empty document is a valid, empty configuration, so a blank file in a KUBECONFIG list adds
    // nothing and does not stop the merge.
    if (!root || root.IsNull()) {
      return kc;
    }
    if (!root.IsMap()) {
      return std::unexpected(std::string("kubeconfig is not a YAML mapping"));
    }
    // An empty current-context counts as unset, which lets a later file in a merge supply it.
    if (auto cc = opt_str(root, "current-context"); cc && !cc->empty()) {
      kc.current_context = cc;
    }
    kc.clusters = parse_named<ClusterBody>(root["clusters"], "cluster", [&](const YAML::Node& b) {
      ClusterBody c;
      c.server = b["server"] ? b["server"].as<std::string>() : "";
      c.certificate_authority = opt_path(b, "certificate-authority", base_dir);
      c.certificate_authority_data = opt_str(b, "certificate-authority-data");
      c.insecure_skip_tls_verify = opt_bool(b, "insecure-skip-tls-verify");
      c.tls_server_name = opt_str(b, "tls-server-name");
      c.proxy_url = opt_str(b, "proxy-url");
      return c;
    });
    kc.users = parse_named<UserBody>(root["users"], "user", [&](const YAML::Node& b) {
      UserBody u;
      u.token = opt_str(b, "token");
      u.token_file = opt_path(b, "tokenFile", base_dir);
      u.client_certificate = opt_path(b, "client-certificate", base_dir);
      u.client_certificate_data = opt_str(b, "client-certificate-data");
      u.client_key = opt_path(b, "client-key", base_dir);
      u.client_key_data = opt_str(b, "client-key-data");
      if (auto e = b["exec"]; e && e.IsMap()) {
        u.exec = parse_exec(e);
      }
      return u;
    });
    kc.contexts = parse_named<ContextBody>(root["contexts"], "context", [&](const YAML::Node& b) {
      ContextBody c;
      c.cluster = b["cluster"] ? b["cluster"].as<std::string>() : "";
      c.user = opt_str(b, "user");
      c.namespace_ = opt_str(b, "namespace");
      return c;
    });
    return kc;
  } catch (const YAML::Exception& e) {
    return std::unexpected(std::string(e.what()));
  }
}

std::expected<Kubeconfig, std::string> load_kubeconfig_file(const std::filesystem::path& path) {
  auto text = read_file(path);
  if (!text) {
    return std::unexpected(text.error());
  }
  // Each file's own folder is the base, so paths are settled before merging, when it is still
  // known which file an entry came from.
  auto kc = parse_kubeconfig(*text, path.parent_path());
  if (!kc) {
    return std::unexpected(kc.error());
  }
  return kc;
}

std::expected<Kubeconfig, std::string> load_default_kubeconfig() {
  const char* env = std::getenv("KUBECONFIG");  // NOLINT(concurrency-mt-unsafe)
  std::vector<std::string> files;
  if (env) {
    std::string list = env;
    std::size_t start = 0;
    // The bound includes list.size() so that a trailing ":" ends cleanly: for "a::b:" the entries
    // are "a", "", "b" and "", and only "a" and "b" are kept.
    while (start <= list.size()) {
      auto pos = list.find(':', start);
      auto entry = list.substr(start, pos == std::string::npos ? std::string::npos : pos - start);
      if (!entry.empty()) {
        files.push_back(entry);
      }
      if (pos == std::string::npos) {
        break;
      }
      start = pos + 1;
    }
  }
  // Also reached when KUBECONFIG is set but holds nothing except separators.
  if (files.empty()) {
    const char* home = std::getenv("HOME");  // NOLINT(concurrency-mt-unsafe)
    if (!home || !*home) {
      return std::unexpected(std::string("could not find the home folder (HOME is not set)"));
    }
    auto path = std::filesystem::path(home) / ".kube" / "config";
    // There is no existence check here, unlike for listed files, so a missing default file is
    // reported as a read failure.
    auto kc = load_kubeconfig_file(path);
    if (!kc) {
      return std::unexpected("failed to read " + path.string() + ": " + kc.error());
    }
    return kc;
  }
  Kubeconfig merged;
  for (const auto& f : files) {
    std::error_code ec;
    // The error_code overload does not throw; a path whose status cannot be determined is skipped
    // like a missing one.
    if (!std::filesystem::exists(f, ec)) {
      continue;  // kubectl skips listed files that do not exist
    }
    // A file that exists but cannot be read or parsed ends the lookup, even if earlier files
    // loaded.
    auto kc = load_kubeconfig_file(f);
    if (!kc) {
      return std::unexpected("failed to read " + f + ": " + kc.error());
    }
    if (!merged.current_context) {
      merged.current_context = kc->current_context;
    }
    merge_named(merged.clusters, std::move(kc->clusters));
    merge_named(merged.users, std::move(kc->users));
    merge_named(merged.contexts, std::move(kc->contexts));
  }
  // If every listed file was missing this is an empty configuration, not an error;
  // config_for_context then reports the missing context.
  return merged;
}

std::optional<std::string> base64_decode(std::string_view text) {
  return encoding::base64_decode_lenient(text, encoding::Padding::required);
}

std::expected<ClientConfig, std::string> config_for_context(
    const Kubeconfig& kc, const std::optional<std::string>& context) {
  // An explicitly given context takes precedence over the file's current one.
  auto name = context ? context : kc.current_context;
  if (!name) {
    return std::unexpected(std::string("no current context is set in kubeconfig"));
  }
  const auto* ctx = kc.context(*name);
  if (!ctx) {
    return std::unexpected("context \"" + *name + "\" not found in kubeconfig");
  }
  if (!ctx->body) {
    return std::unexpected("context \"" + *name + "\" has no body");
  }
  const auto* cl = kc.cluster(ctx->body->cluster);
  // A cluster entry without a body gives the same error as an absent one, whereas a context
  // without a body has its own message above.
  if (!cl || !cl->body) {
    return std::unexpected("cluster \"" + ctx->body->cluster + "\" of context \"" + *name +
                           "\" not found in kubeconfig");
  }
  ClientConfig cfg;
  const auto& c = *cl->body;
  cfg.server = c.server;
  if (cfg.server.empty()) {
    return std::unexpected("cluster \"" + cl->name + "\" has no server");
  }
  while (cfg.server.size() > 1 && cfg.server.back() == '/') {
    cfg.server.pop_back();
  }
  cfg.insecure_skip_tls_verify = c.insecure_skip_tls_verify;
  cfg.tls_server_name = c.tls_server_name.value_or("");
  cfg.proxy_url = c.proxy_url.value_or("");
  // Inline data wins over a file path, and empty data falls through to the file. Invalid Base64 is
  // an error and does not fall back to the file. With neither, ca_pem stays empty.
  if (c.certificate_authority_data && !c.certificate_authority_data->empty()) {
    auto pem = base64_decode(*c.certificate_authority_data);
    if (!pem) {
      return std::unexpected("certificate-authority-data of cluster \"" + cl->name +
                             "\" is not valid Base64");
    }
    cfg.ca_pem = *pem;
  } else if (c.certificate_authority && !c.certificate_authority->empty()) {
    auto pem = read_file(*c.certificate_authority);
    if (!pem) {
      return std::unexpected("failed to read certificate-authority " + *c.certificate_authority +
                             ": " + pem.error());
    }
    cfg.ca_pem = *pem;
  }
  cfg.default_namespace = ctx->body->namespace_.value_or("default");
  // value_or covers only an absent namespace; this covers one written as an empty string.
  if (cfg.default_namespace.empty()) {
    cfg.default_namespace = "default";
  }
  // A context may name no user, and a user may have no body; both give a configuration without
  // credentials. Naming a user that does not exist is an error.
  if (ctx->body->user) {
    const auto* u = kc.user(*ctx->body->user);
    if (!u) {
      return std::unexpected("user \"" + *ctx->body->user + "\" of context \"" + *name +
                             "\" not found in kubeconfig");
    }
    if (u->body) {
      const auto& b = *u->body;
      // Applies the same order as the cluster's CA: non-empty inline data, then the file, then an
      // empty string meaning not configured. `what` is the key name used in error texts.
      auto data_or_file = [](const std::optional<std::string>& data,
                             const std::optional<std::string>& file,
                             const char* what) -> std::expected<std::string, std::string> {
        if (data && !data->empty()) {
          auto d = base64_decode(*data);
          if (!d) {
            return std::unexpected(std::string(what) + "-data is not valid Base64");
          }
          return *d;
        }
        if (file && !file->empty()) {
          auto t = read_file(*file);
          if (!t) {
            return std::unexpected("failed to read " + std::string(what) + " " + *file + ": " +
                                   t.error());
          }
          return *t;
        }
        return std::string();
      };
      auto cert =
          data_or_file(b.client_certificate_data, b.client_certificate, "client-certificate");
      if (!cert) {
        return std::unexpected(cert.error());
      }
      auto key = data_or_file(b.client_key_data, b.client_key, "client-key");
      if (!key) {
        return std::unexpected(key.error());
      }
      cfg.client_cert_pem = *cert;
      cfg.client_key_pem = *key;
      // Token, token file and plug-in are all passed on as found, without choosing between them;
      // the token file is not read here.
      cfg.token = b.token.value_or("");
      cfg.token_file = b.token_file.value_or("");
      cfg.exec = b.exec;
    }
  }
  return cfg;
}

}  // namespace nebrix::kube
