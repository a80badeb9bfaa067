/*
 * Turns what Helm stores in the cluster into values the rest of the service can use, and keeps no
 * state between calls. A stored object first becomes a record through stored_from_labels, which
 * leaves the payload encoded, so latest_per_release can pick the newest revisions without
 * inflating anything. decode_release_payload then opens one payload, calling gunzip when the bytes
 * need it, and yields the release JSON. The lookups walk that JSON through value_at and fall back
 * to an empty string or 0, so their callers need no error path for absent fields.
 */
#include "brookvault/k8s_helm_service.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <chrono>

#include <zlib.h>

#include "brookvault/k8s_crd_service.hpp"
#include "platform/encoding/base64.hpp"
#include "platform/input/json_depth.hpp"
#include "platform/kube/client.hpp"

namespace nebrix::k8s_helm_service {
namespace {

std::optional<std::int64_t> parse_i64(std::string_view s) {
  return k8s_crd_service::parse_signed_decimal(s);
}

// Go writes an unset time as year 1, so this date prefix means no time rather than a very old one.
bool unset_time(std::string_view text) {
  return text.size() >= 10 && text.starts_with("0001-01-01");
}

// A zlib inflate stream, ended when it goes away.
struct Inflater {
  z_stream z{};
  // Set only after inflateInit2 succeeds, so the destructor never ends a stream that was not set
  // up. Copying is deleted because two owners would end the same stream twice.
  bool started = false;
  Inflater() = default;
  Inflater(const Inflater&) = delete;
  Inflater& operator=(const Inflater&) = delete;
  ~Inflater() {
    if (started) {
      inflateEnd(&z);
    }
  }
};

}  // namespace

// The result points into `value`, so it is valid only while that object lives unchanged. An empty
// path gives `value` itself.
const Json* value_at(const Json& value, std::initializer_list<std::string_view> path) {
  const Json* cur = &value;
  for (auto key : path) {
    if (!cur->is_object()) {
      return nullptr;
    }
    auto it = cur->find(std::string(key));
    if (it == cur->end()) {
      return nullptr;
    }
    cur = &*it;
  }
  return cur;
}

std::optional<StoredRevision> stored_from_labels(const std::map<std::string, std::string>& labels,
                                                 std::string ns, std::string_view object_name,
                                                 StorageKind storage, std::string payload) {
  StoredRevision r;
  if (auto it = labels.find("name"); it != labels.end()) {
    r.name = it->second;
  } else {
    constexpr std::string_view prefix = "sh.helm.release.v1.";
    if (object_name.size() < 19 || !object_name.starts_with(prefix)) {
      return std::nullopt;
    }
    // The last ".v" splits name from revision, so a release name may contain ".v" itself:
    // "my.v2.v7" gives "my.v2". The number after it is only checked here; the revision is read
    // from the "version" label and stays 0 without a readable one.
    auto tail = object_name.substr(prefix.size());
    auto dot_v = tail.rfind(".v");
    if (dot_v == std::string_view::npos || dot_v == 0 || !parse_i64(tail.substr(dot_v + 2))) {
      return std::nullopt;
    }
    r.name = std::string(tail.substr(0, dot_v));
  }
  if (auto it = labels.find("status"); it != labels.end()) {
    r.status = it->second;
  }
  if (auto it = labels.find("version"); it != labels.end()) {
    r.revision = parse_i64(it->second).value_or(0);
  }
  r.ns = std::move(ns);
  r.payload = std::move(payload);
  r.storage = storage;
  return r;
}

std::expected<std::string, std::string> gunzip(std::string_view bytes, std::size_t cap) {
  Inflater in;
  auto* z = &in.z;
  // 16 + MAX_WBITS: a gzip wrapper with its CRC-32 and length check.
  if (inflateInit2(z, 16 + MAX_WBITS) != Z_OK) {
    return std::unexpected(std::string("cannot start the decompressor"));
  }
  in.started = true;
  z->next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));  // NOLINT
  z->avail_in = static_cast<uInt>(std::min<std::size_t>(bytes.size(), UINT32_MAX));
  std::string out;
  std::array<char, std::size_t{64} * 1024> buf{};
  for (;;) {
    z->next_out = reinterpret_cast<Bytef*>(buf.data());  // NOLINT
    z->avail_out = static_cast<uInt>(buf.size());
    int rc = inflate(z, Z_NO_FLUSH);
    std::size_t produced = buf.size() - z->avail_out;
    // Checked before the append, so `out` never grows past the cap and the excess is at most one
    // 64 KiB buffer.
    if (out.size() + produced > cap) {
      return std::unexpected("the release inflates past " + std::to_string(cap >> 20) + " MiB");
    }
    out.append(buf.data(), produced);
    if (rc == Z_STREAM_END) {
      return out;  // bytes after the first member are ignored
    }
    // Truncated input shows up here: with nothing left to read and no end marker, inflate makes no
    // progress. Without this exit the loop would spin forever.
    if (rc == Z_BUF_ERROR && z->avail_in == 0) {
      return std::unexpected(std::string("unexpected end of the gzip stream"));
    }
    if (rc != Z_OK && rc != Z_BUF_ERROR) {
      return std::unexpected(std::string(z->msg != nullptr ? z->msg : "corrupt gzip stream"));
    }
  }
}

std::expected<Json, std::string> decode_release_payload(std::string_view payload, std::size_t cap) {
  if (payload.empty()) {
    return std::unexpected(std::string("release payload is empty"));
  }
  std::string compact;
  compact.reserve(payload.size());
  for (char c : payload) {
    if (c != ' ' && c != '\t' && c != '\n' && c != '\f' && c != '\r') {
      compact += c;
    }
  }
  // Whitespace is stripped first so that wrapped Base64 decodes as one run. A payload that is not
  // Base64, such as plain JSON starting with "{", is used as it came, whitespace included.
  auto decoded = encoding::base64_decode_strict(compact);
  std::string bytes = decoded ? std::move(*decoded) : std::string(payload);
  // The two gzip magic bytes decide whether to inflate; other bytes go straight to the JSON
  // parser. The casts matter where char is signed, since 0x8B would then compare as a negative
  // number.
  if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0x1F &&
      static_cast<unsigned char>(bytes[1]) == 0x8B) {
    auto inflated = gunzip(bytes, cap);
    if (!inflated) {
      return std::unexpected("release payload is not valid gzip: " + inflated.error());
    }
    bytes = std::move(*inflated);
  }
  // The depth is bounded before parsing: a hostile release nested past the limit is refused.
  auto parsed = input::parse_json(bytes);
  if (!parsed) {
    return std::unexpected("release payload is not valid JSON: " + parsed.error());
  }
  return Json(*parsed);
}

std::vector<std::pair<StoredRevision, std::size_t>> latest_per_release(
    std::vector<StoredRevision> records) {
  std::map<std::pair<std::string, std::string>, std::pair<StoredRevision, std::size_t>> groups;
  for (auto& r : records) {
    // The key is copied before `r` is moved from below. The map orders the result by namespace,
    // then name.
    auto key = std::pair{r.ns, r.name};
    auto it = groups.find(key);
    if (it == groups.end()) {
      groups.emplace(std::move(key), std::pair{std::move(r), std::size_t{1}});
      continue;
    }
    // Counts every record, including those that lose: revisions 3, 5, 5, 4 give a count of 4 and
    // keep the second 5.
    ++it->second.second;
    // The later of equal highest revisions wins.
    if (r.revision >= it->second.first.revision) {
      it->second.first = std::move(r);
    }
  }
  std::vector<std::pair<StoredRevision, std::size_t>> out;
  out.reserve(groups.size());
  for (auto& [_, v] : groups) {
    out.push_back(std::move(v));
  }
  return out;
}

std::string str_at(const Json& value, std::initializer_list<std::string_view> path) {
  const Json* v = value_at(value, path);
  if (v == nullptr) {
    return "";
  }
  if (v->is_string()) {
    return v->get<std::string>();
  }
  if (v->is_boolean()) {
    return v->get<bool>() ? "true" : "false";
  }
  // Numbers become their JSON text, so an unquoted version 2 reads as "2". Null, arrays and
  // objects give an empty string.
  if (v->is_number()) {
    return v->dump();
  }
  return "";
}

std::int64_t i64_at(const Json& value, std::initializer_list<std::string_view> path) {
  const Json* v = value_at(value, path);
  if (v == nullptr) {
    return 0;
  }
  // Must come before the signed test, which also accepts unsigned values: one above INT64_MAX
  // would turn negative there instead of giving 0. Floating-point numbers match no branch and give
  // 0.
  if (v->is_number_unsigned()) {
    auto u = v->get<std::uint64_t>();
    return u > static_cast<std::uint64_t>(INT64_MAX) ? 0 : static_cast<std::int64_t>(u);
  }
  if (v->is_number_integer()) {
    return v->get<std::int64_t>();
  }
  if (v->is_string()) {
    return parse_i64(v->get<std::string>()).value_or(0);
  }
  return 0;
}

std::string chart_label(std::string_view name, std::string_view version) {
  if (!name.empty() && !version.empty()) {
    return std::string(name) + "-" + std::string(version);
  }
  return std::string(name.empty() ? version : name);
}

std::int64_t seconds_since_rfc3339(std::string_view text) {
  if (text.empty() || unset_time(text)) {
    return 0;
  }
  if (k8s_crd_service::past_clock_range(text)) {
    return 0;
  }
  auto t = kube::parse_rfc3339(text);
  if (!t) {
    return 0;
  }
  using std::chrono::floor;
  using std::chrono::seconds;
  // Both times are floored to whole seconds before subtracting, so 10.9 to 12.1 counts as 2. The
  // clamp turns a future time, for example from clock skew, into 0.
  auto then = floor<seconds>(t->time_since_epoch()).count();
  auto now = floor<seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  return std::max<std::int64_t>(0, now - then);
}

}  // namespace nebrix::k8s_helm_service
