/*
 * Talks to EC2 and Compute Optimizer and turns their answers into rows. The request functions near
 * the end send a query, follow page tokens where the answer is paged, and pass each XML item or
 * JSON record to a converter such as row_of or recommendation_of. The converters rest on small
 * readers that make missing or unparsable values absent, so one odd field does not lose a record.
 * Times from both services end in format_micros and come out as UTC text. No state is held here;
 * request failures return as text that begins with the operation name.
 */
#include "brookvault/ec2_live_service.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>
#include <utility>

#include "brookvault/aws_config_cache.hpp"
#include "platform/aws/endpoints.hpp"
#include "platform/aws/xml.hpp"
#include "platform/encoding/base64.hpp"

namespace nebrix::ec2_live_service {

namespace xml = aws::xml;

namespace {

// A reader with exactly the signature At::read needs; unlike non_empty it passes empty text
// through.
std::optional<std::string> opt_text(pugi::xml_node n, std::string_view path) {
  return xml::text(n, path);
}

// Empty counts as absent.
std::optional<std::string> non_empty(pugi::xml_node n, std::string_view path) {
  auto t = xml::text(n, path);
  if (t && t->empty()) {
    return std::nullopt;
  }
  return t;
}

// Only the exact words count. Other text, such as "True" or "1", reads as absent rather than
// false, so unknown and off stay distinct.
std::optional<bool> opt_bool(pugi::xml_node n, std::string_view path) {
  auto t = xml::text(n, path);
  if (!t) {
    return std::nullopt;
  }
  if (*t == "true") {
    return true;
  }
  if (*t == "false") {
    return false;
  }
  return std::nullopt;
}

std::optional<std::int32_t> opt_i32(pugi::xml_node n, std::string_view path) {
  auto t = xml::text(n, path);
  if (!t) {
    return std::nullopt;
  }
  std::int32_t v = 0;
  auto [p, ec] = std::from_chars(t->data(), t->data() + t->size(), v);
  // The whole text must be one number in range: "8" gives 8, while "8 GiB" stops early and
  // "3000000000" overflows 32 bits, and both read as absent.
  if (ec != std::errc{} || p != t->data() + t->size()) {
    return std::nullopt;
  }
  return v;
}

// Rewrites the time as UTC text, so values with different offsets share one form; text that
// time_micros rejects becomes absent.
std::optional<std::string> opt_time(pugi::xml_node n, std::string_view path) {
  auto t = xml::text(n, path);
  if (!t) {
    return std::nullopt;
  }
  return time_text(*t);
}

std::vector<SecurityGroupRef> groups_of(pugi::xml_node n) {
  std::vector<SecurityGroupRef> out;
  for (auto g : xml::items(n, "groupSet", "item")) {
    out.push_back({xml::text_or_empty(g, "groupId"), xml::text_or_empty(g, "groupName")});
  }
  return out;
}

// One field of a record: the path of its text below the record's node, and how that text reads.
template <class R, class V>
struct At {
  V R::* member;
  std::string_view path;
  V (*read)(pugi::xml_node, std::string_view);
};
// V is deduced from both the member and the reader, so pairing an optional field with a reader
// that returns plain text fails to compile.
template <class R, class V>
constexpr At<R, V> at(V R::* member, std::string_view path,
                      V (*read)(pugi::xml_node, std::string_view)) {
  return {member, path, read};
}

// Sets each of the record's fields the table names from the node.
template <class R, class... V>
void fill(R& record, pugi::xml_node n, const At<R, V>&... fields) {
  ((record.*fields.member = fields.read(n, fields.path)), ...);
}

BlockDevice block_device_of(pugi::xml_node m) {
  BlockDevice d;
  d.deviceName = xml::text_or_empty(m, "deviceName");
  // A mapping without an ebs element keeps only its device name; the other fields stay at their
  // defaults.
  if (auto ebs = m.child("ebs")) {
    fill(d, ebs, at(&BlockDevice::volumeId, "volumeId", opt_text),
         at(&BlockDevice::status, "status", opt_text),
         at(&BlockDevice::deleteOnTermination, "deleteOnTermination", opt_bool),
         at(&BlockDevice::attachTime, "attachTime", opt_time));
  }
  return d;
}

// The texts at `leaf` of each item of the set at `set`.
std::vector<std::string> texts_of(pugi::xml_node n, std::string_view set, std::string_view leaf) {
  std::vector<std::string> out;
  for (auto a : xml::items(n, set, "item")) {
    // Items without the leaf are skipped, so the result can be shorter than the set.
    if (auto t = xml::text(a, leaf)) {
      out.push_back(std::move(*t));
    }
  }
  return out;
}

NetworkInterface interface_of(pugi::xml_node n) {
  using N = NetworkInterface;
  N i;
  // A path with a slash steps into child elements, so an interface without an association simply
  // gets no public address or name.
  fill(i, n, at(&N::id, "networkInterfaceId", xml::text_or_empty),
       at(&N::description, "description", non_empty), at(&N::subnetId, "subnetId", opt_text),
       at(&N::privateIp, "privateIpAddress", opt_text),
       at(&N::publicIp, "association/publicIp", opt_text),
       at(&N::publicDns, "association/publicDnsName", non_empty),
       at(&N::mac, "macAddress", opt_text), at(&N::status, "status", opt_text),
       at(&N::interfaceType, "interfaceType", opt_text),
       at(&N::deviceIndex, "attachment/deviceIndex", opt_i32));
  i.privateIps = texts_of(n, "privateIpAddressesSet", "privateIpAddress");
  i.ipv6 = texts_of(n, "ipv6AddressesSet", "ipv6Address");
  i.securityGroups = groups_of(n);
  return i;
}

// Days since 1970-01-01 of a proleptic Gregorian date, and back.
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
  // Counts the year from March, which puts the leap day last. 1970-01-01 thus falls in month 10 of
  // 1969: era 4, yoe 369, doy 306, doe 135080, and 4 * 146097 + 135080 - 719468 = 0.
  y -= m <= 2;
  // Rounds down for negative years too, so yoe stays within 0 to 399 and fits the unsigned
  // arithmetic.
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

// Inverse of days_from_civil, with the same March-based year and 400-year eras of 146097 days. Day
// 0 gives era 4, doe 135080, yoe 369, doy 306 and mp 10, hence January 1; the last step moves the
// year from 1969 to 1970.
void civil_from_days(std::int64_t z, std::int64_t& y, unsigned& m, unsigned& d) {
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const auto doe = static_cast<unsigned>(z - era * 146097);
  // Takes the leap days out before dividing by 365; otherwise days late in the era would count
  // into a later year.
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  y = static_cast<std::int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp < 10 ? mp + 3 : mp - 9;
  y += m <= 2;
}

// Reads exactly n decimal digits, with no sign or space. A range that runs past the end fails
// before any byte is read; after a failure out may hold a partial number.
bool digits(std::string_view s, std::size_t pos, std::size_t n, int& out) {
  if (pos + n > s.size()) {
    return false;
  }
  out = 0;
  for (std::size_t i = pos; i < pos + n; ++i) {
    if (s[i] < '0' || s[i] > '9') {
      return false;
    }
    out = out * 10 + (s[i] - '0');
  }
  return true;
}

// Microseconds since the epoch in UTC as time text.
std::optional<std::string> format_micros(std::int64_t micros) {
  // Rounds towards minus infinity, so frac and sod are never negative. For -1 microsecond secs is
  // -1, frac 999999, days -1 and sod 86399, which prints as 1969-12-31T23:59:59.999999Z.
  std::int64_t secs = micros >= 0 ? micros / 1000000 : -((-micros + 999999) / 1000000);
  auto frac = static_cast<int>(micros - secs * 1000000);
  std::int64_t days = secs >= 0 ? secs / 86400 : -((-secs + 86399) / 86400);
  auto sod = static_cast<int>(secs - days * 86400);
  std::int64_t y = 0;
  unsigned m = 0;
  unsigned d = 0;
  civil_from_days(days, y, m, d);
  // The text form has four year digits, so a year that does not fit gives no time.
  if (y < 0 || y > 9999) {
    return std::nullopt;
  }
  char buf[40];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02d:%02d:%02d", static_cast<int>(y), m, d,
                sod / 3600, sod / 60 % 60, sod % 60);
  std::string out(buf);
  if (frac != 0) {
    char f[8];
    std::snprintf(f, sizeof f, "%06d", frac);
    std::string fs(f);
    // Stops at a non-zero digit, which exists because frac is not 0 here: 500000 prints as ".5".
    while (fs.back() == '0') {
      fs.pop_back();
    }
    out += "." + fs;
  }
  return out + "Z";
}

// Takes a decoded code point, not a byte: 0x85 and 0xa0 are white space as code points but also
// occur as continuation bytes inside other characters.
bool is_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0d) || c == 0x20 || c == 0x85 || c == 0xa0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200a) || c == 0x2028 || c == 0x2029 || c == 0x202f || c == 0x205f ||
         c == 0x3000;
}

// The UTF-8 sequence at `i`: for a well-formed one its code point and length + 8; otherwise the
// length of its longest valid prefix (0 for a byte that starts nothing).
std::pair<char32_t, std::size_t> utf8_at(std::string_view s, std::size_t i) {
  auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = b(i);
  if (c < 0x80) {
    return {c, 1 + 8};
  }
  std::size_t len = 0;
  unsigned char lo = 0x80;
  unsigned char hi = 0xbf;
  char32_t cp = 0;
  if (c >= 0xc2 && c <= 0xdf) {
    len = 2;
    cp = c & 0x1f;
  } else if (c >= 0xe0 && c <= 0xef) {
    len = 3;
    cp = c & 0x0f;
    // Four lead bytes narrow the range of the second byte: e0 and f0 would otherwise allow
    // overlong forms, ed surrogates, and f4 code points above U+10FFFF.
    if (c == 0xe0) {
      lo = 0xa0;
    } else if (c == 0xed) {
      hi = 0x9f;
    }
  } else if (c >= 0xf0 && c <= 0xf4) {
    len = 4;
    cp = c & 0x07;
    if (c == 0xf0) {
      lo = 0x90;
    } else if (c == 0xf4) {
      hi = 0x8f;
    }
  } else {
    // Continuation bytes, c0, c1 and f5 to ff cannot start a sequence.
    return {0, 0};
  }
  for (std::size_t k = 1; k < len; ++k) {
    if (i + k >= s.size()) {
      return {0, k};  // a truncated but so far valid prefix
    }
    unsigned char cc = b(i + k);
    unsigned char l = k == 1 ? lo : 0x80;
    unsigned char h = k == 1 ? hi : 0xbf;
    if (cc < l || cc > h) {
      // The offending byte is not counted, so the caller reads it again as a possible start: e2 82
      // 41 reports 2, and the 41 survives as "A".
      return {0, k};
    }
    // Each continuation byte adds six bits: e2 82 ac goes from 2 to 0x82 to 0x20ac, the euro sign,
    // and returns 3 + 8 = 11.
    cp = (cp << 6) | (cc & 0x3f);
  }
  return {cp, len + 8};  // +8 marks "complete"
}

std::string utf8_lossy(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  std::size_t i = 0;
  while (i < s.size()) {
    auto [cp, n] = utf8_at(s, i);
    // A complete sequence gives 9 to 12 and a broken one 0 to 3, so the two cannot be confused;
    // taking off 8 restores the byte length.
    if (n > 8) {
      out.append(s.substr(i, n - 8));
      i += n - 8;
    } else {
      out += "\xEF\xBF\xBD";  // one U+FFFD per maximal invalid prefix
      // At least one byte is consumed, or a byte that starts nothing would loop forever.
      i += std::max<std::size_t>(n, 1);
    }
  }
  return out;
}

// Decodes text known to be valid UTF-8 into code points, for trimming.
std::vector<std::pair<char32_t, std::size_t>> code_points(std::string_view s) {
  std::vector<std::pair<char32_t, std::size_t>> out;
  std::size_t i = 0;
  while (i < s.size()) {
    auto [cp, n] = utf8_at(s, i);
    std::size_t len = n > 8 ? n - 8 : 1;
    // The lengths add up to the input size, so callers can use them as byte offsets. An invalid
    // byte becomes U+FFFD, which is not white space and so ends the trimming.
    out.push_back({n > 8 ? cp : 0xfffd, len});
    i += len;
  }
  return out;
}

// Also absent when j is not an object, as find then returns end(). The type test keeps get from
// throwing on null or a number.
std::optional<std::string> json_text(const nlohmann::json& j, const char* key) {
  auto it = j.find(key);
  if (it == j.end() || !it->is_string()) {
    return std::nullopt;
  }
  return it->get<std::string>();
}

// Integers are accepted and widen to double; a number written as a string is absent.
std::optional<double> json_number(const nlohmann::json& j, const char* key) {
  auto it = j.find(key);
  if (it == j.end() || !it->is_number()) {
    return std::nullopt;
  }
  return it->get<double>();
}

// JSON has no form for NaN or infinity, so such values become absent.
std::optional<double> finite(std::optional<double> v) {
  if (v && !std::isfinite(*v)) {
    return std::nullopt;
  }
  return v;
}

std::vector<std::string> json_texts(const nlohmann::json& j, const char* key) {
  std::vector<std::string> out;
  auto it = j.find(key);
  if (it != j.end() && it->is_array()) {
    for (const auto& v : *it) {
      // A member of another type is skipped instead of failing the whole list.
      if (v.is_string()) {
        out.push_back(v.get<std::string>());
      }
    }
  }
  return out;
}

std::vector<Metric> metrics_of(const nlohmann::json& j, const char* key) {
  std::vector<Metric> out;
  auto it = j.find(key);
  if (it != j.end() && it->is_array()) {
    for (const auto& m : *it) {
      out.push_back(metric_of(m));
    }
  }
  return out;
}

}  // namespace

// Shared start of both kinds of client: make_client pairs the config with EC2, the optimizer
// command with Compute Optimizer.
aws::Config sdk_config(const Ec2Credentials& credentials, const std::string& region) {
  return aws_config_cache::cached_sdk_config(credentials.access_key_id,
                                             credentials.secret_access_key,
                                             credentials.session_token, region, provider_name);
}

aws::Client make_client(const Ec2Credentials& credentials, const std::string& region) {
  return aws::Client(sdk_config(credentials, region), aws::services::ec2);
}

// Gives request errors one form, such as "DescribeVolumes: " followed by the service's text.
std::string sdk_err(std::string_view operation, const aws::Error& error) {
  return std::string(operation) + ": " + aws::service_text(error);
}

// Reads a date and time with a required zone into microseconds since 1970 UTC; nothing may follow
// the zone. "2024-01-02T03:04:05.5+02:00" has fraction 500000 and offset 7200, so it is the
// instant 01:04:05.5 UTC.
std::optional<std::int64_t> time_micros(std::string_view s) {
  int y = 0;
  int mo = 0;
  int d = 0;
  int h = 0;
  int mi = 0;
  int se = 0;
  // The order matters: digits checks its own bounds, but the size test must come before s[4] and
  // the later direct indexes.
  if (!digits(s, 0, 4, y) || s.size() < 19 || s[4] != '-' || !digits(s, 5, 2, mo) || s[7] != '-' ||
      !digits(s, 8, 2, d) || (s[10] != 'T' && s[10] != 't' && s[10] != ' ') ||
      !digits(s, 11, 2, h) || s[13] != ':' || !digits(s, 14, 2, mi) || s[16] != ':' ||
      !digits(s, 17, 2, se)) {
    return std::nullopt;
  }
  // Second 60 is let through for leap seconds and lands on the first second of the next minute.
  if (mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 || se > 60) {
    return std::nullopt;
  }
  std::size_t i = 19;
  std::int64_t micros = 0;
  if (i < s.size() && s[i] == '.') {
    ++i;
    int n = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
      // Digits past the sixth are read but dropped, not rounded. The loop below pads shorter
      // fractions, so ".5" becomes 5 and then 500000.
      if (n < 6) {
        micros = micros * 10 + (s[i] - '0');
      }
      ++n;
      ++i;
    }
    if (n == 0) {
      return std::nullopt;
    }
    for (int k = n; k < 6; ++k) {
      micros *= 10;
    }
  }
  std::int64_t offset = 0;
  if (i < s.size() && (s[i] == 'Z' || s[i] == 'z') && i + 1 == s.size()) {
    // UTC
  } else if (i + 6 == s.size() && (s[i] == '+' || s[i] == '-') && s[i + 3] == ':') {
    int oh = 0;
    int om = 0;
    if (!digits(s, i + 1, 2, oh) || !digits(s, i + 4, 2, om)) {
      return std::nullopt;
    }
    // An offset ahead of UTC is positive here and is subtracted below.
    offset = (std::int64_t{oh} * 3600 + std::int64_t{om} * 60) * (s[i] == '+' ? 1 : -1);
  } else {
    return std::nullopt;
  }
  std::int64_t secs =
      days_from_civil(y, static_cast<unsigned>(mo), static_cast<unsigned>(d)) * 86400 +
      std::int64_t{h} * 3600 + std::int64_t{mi} * 60 + se - offset;
  return secs * 1000000 + micros;
}

std::optional<std::string> time_text(std::string_view s) {
  auto micros = time_micros(s);
  return micros ? format_micros(*micros) : std::nullopt;
}

std::optional<std::string> time_text_from_epoch(double seconds) {
  // The bound keeps seconds * 1e6 within 4e17, inside 64 bits, before the conversion;
  // format_micros then refuses years past 9999.
  if (!std::isfinite(seconds) || std::fabs(seconds) > 4e11) {
    return std::nullopt;
  }
  return format_micros(static_cast<std::int64_t>(std::llround(seconds * 1e6)));
}

std::vector<Tag> tags_of(pugi::xml_node resource) {
  std::vector<Tag> out;
  for (auto t : xml::items(resource, "tagSet", "item")) {
    out.push_back({xml::text_or_empty(t, "key"), xml::text_or_empty(t, "value")});
  }
  return out;
}

InstanceRow row_of(pugi::xml_node n) {
  InstanceRow r;
  r.tags = tags_of(n);
  r.instanceId = xml::text_or_empty(n, "instanceId");
  // Needs the tags read above. The first tag whose key is exactly "Name" wins; without one the
  // name keeps its default.
  for (const auto& t : r.tags) {
    if (t.key == "Name") {
      r.name = t.value;
      break;
    }
  }
  r.state = xml::text_or_empty(n, "instanceState/name");
  r.stateReason = opt_text(n, "stateReason/message");
  r.stateTransitionReason = non_empty(n, "reason");
  r.instanceType = xml::text_or_empty(n, "instanceType");
  r.availabilityZone = opt_text(n, "placement/availabilityZone");
  r.tenancy = opt_text(n, "placement/tenancy");
  r.privateIp = opt_text(n, "privateIpAddress");
  r.publicIp = opt_text(n, "ipAddress");
  // Empty DNS text means there is no name, so it is made absent rather than shown as a blank
  // value.
  r.privateDns = non_empty(n, "privateDnsName");
  r.publicDns = non_empty(n, "dnsName");
  r.ipv6 = opt_text(n, "ipv6Address");
  r.vpcId = opt_text(n, "vpcId");
  r.subnetId = opt_text(n, "subnetId");
  r.keyName = opt_text(n, "keyName");
  r.imageId = opt_text(n, "imageId");
  r.platform = opt_text(n, "platformDetails").value_or("Linux/UNIX");
  r.architecture = opt_text(n, "architecture");
  r.launchTime = opt_time(n, "launchTime");
  // EC2 names a lifecycle only for special kinds such as spot, so absence means on-demand.
  r.lifecycle = opt_text(n, "instanceLifecycle").value_or("on-demand");
  r.iamInstanceProfile = opt_text(n, "iamInstanceProfile/arn");
  r.securityGroups = groups_of(n);
  r.rootDeviceName = opt_text(n, "rootDeviceName");
  r.rootDeviceType = opt_text(n, "rootDeviceType");
  for (auto m : xml::items(n, "blockDeviceMapping", "item")) {
    r.blockDevices.push_back(block_device_of(m));
  }
  for (auto i : xml::items(n, "networkInterfaceSet", "item")) {
    r.networkInterfaces.push_back(interface_of(i));
  }
  if (n.child("metadataOptions")) {
    r.imdsTokens = opt_text(n, "metadataOptions/httpTokens");
    r.imdsHopLimit = opt_i32(n, "metadataOptions/httpPutResponseHopLimit");
    r.imdsEndpoint = opt_text(n, "metadataOptions/httpEndpoint");
    r.imdsTags = opt_text(n, "metadataOptions/instanceMetadataTags");
  }
  r.monitoring = opt_text(n, "monitoring/state");
  r.ebsOptimized = opt_bool(n, "ebsOptimized");
  r.enaSupport = opt_bool(n, "enaSupport");
  r.hypervisor = opt_text(n, "hypervisor");
  r.virtualizationType = opt_text(n, "virtualizationType");
  r.bootMode = opt_text(n, "currentInstanceBootMode");
  // The mode the instance is running with goes first; the configured bootMode serves only when
  // that is missing.
  if (!r.bootMode) {
    r.bootMode = opt_text(n, "bootMode");
  }
  r.cpuCores = opt_i32(n, "cpuOptions/coreCount");
  r.threadsPerCore = opt_i32(n, "cpuOptions/threadsPerCore");
  r.hibernation = opt_bool(n, "hibernationOptions/configured");
  r.nitroEnclave = opt_bool(n, "enclaveOptions/enabled");
  r.sourceDestCheck = opt_bool(n, "sourceDestCheck");
  r.spotRequestId = opt_text(n, "spotInstanceRequestId");
  r.capacityReservationId = opt_text(n, "capacityReservationId");
  return r;
}

InstanceStatus status_of(pugi::xml_node n) {
  using S = InstanceStatus;
  S s;
  fill(s, n, at(&S::instanceId, "instanceId", xml::text_or_empty),
       at(&S::systemStatus, "systemStatus/status", opt_text),
       at(&S::instanceStatus, "instanceStatus/status", opt_text),
       at(&S::ebsStatus, "attachedEbsStatus/status", opt_text));
  for (auto e : xml::items(n, "eventsSet", "item")) {
    // Positional initialisation: the order of the values must follow the order of the event type's
    // members.
    s.events.push_back({xml::text_or_empty(e, "code"), opt_text(e, "description"),
                        opt_time(e, "notBefore"), opt_time(e, "notAfter")});
  }
  return s;
}

Volume volume_of(pugi::xml_node n) {
  using V = Volume;
  V v;
  // The element called status fills state. A volume not made from a snapshot can carry an empty
  // snapshotId, which reads as absent.
  fill(v, n, at(&V::volumeId, "volumeId", xml::text_or_empty), at(&V::sizeGib, "size", opt_i32),
       at(&V::volumeType, "volumeType", opt_text), at(&V::iops, "iops", opt_i32),
       at(&V::throughput, "throughput", opt_i32), at(&V::encrypted, "encrypted", opt_bool),
       at(&V::kmsKeyId, "kmsKeyId", opt_text), at(&V::state, "status", opt_text),
       at(&V::snapshotId, "snapshotId", non_empty), at(&V::createTime, "createTime", opt_time));
  return v;
}

StateChange state_change_of(pugi::xml_node n) {
  return {xml::text_or_empty(n, "instanceId"), opt_text(n, "previousState/name"),
          opt_text(n, "currentState/name")};
}

Metric metric_of(const nlohmann::json& j) {
  Metric m;
  m.name = json_text(j, "name").value_or("");
  m.statistic = json_text(j, "statistic");
  // A missing value counts as 0, not as absent; only a non-finite number ends up absent.
  m.value = finite(json_number(j, "value").value_or(0.0));
  return m;
}

RecommendationOption option_of(const nlohmann::json& j) {
  RecommendationOption o;
  // Out of range would be undefined to convert; such a rank reads as 0.
  if (auto r = json_number(j, "rank"); r && *r >= std::numeric_limits<std::int32_t>::min() &&
                                       *r <= std::numeric_limits<std::int32_t>::max()) {
    // The fraction is cut off, so 1.9 gives 1. NaN fails both comparisons above and leaves the
    // default.
    o.rank = static_cast<std::int32_t>(*r);
  }
  o.instanceType = json_text(j, "instanceType").value_or("");
  o.performanceRisk = finite(json_number(j, "performanceRisk").value_or(0.0));
  o.projectedMetrics = metrics_of(j, "projectedUtilizationMetrics");
  auto s = j.find("savingsOpportunity");
  // Unlike the risk above, savings get no default of 0: without these nested objects they stay
  // absent, so an unknown saving is not shown as none.
  if (s != j.end() && s->is_object()) {
    o.savingsPercent = finite(json_number(*s, "savingsOpportunityPercentage"));
    auto e = s->find("estimatedMonthlySavings");
    if (e != s->end() && e->is_object()) {
      o.monthlySavings = finite(json_number(*e, "value"));
      o.savingsCurrency = json_text(*e, "currency");
    }
  }
  o.migrationEffort = json_text(j, "migrationEffort");
  o.platformDifferences = json_texts(j, "platformDifferences");
  return o;
}

OptimizerRecommendation recommendation_of(const nlohmann::json& j) {
  OptimizerRecommendation r;
  if (auto arn = json_text(j, "instanceArn")) {
    // The id is what follows the last slash: an ARN ending in "instance/i-0abc" gives "i-0abc".
    // Without a slash the whole text is kept.
    auto slash = arn->rfind('/');
    r.instanceId = slash == std::string::npos ? *arn : arn->substr(slash + 1);
  }
  if (auto f = json_text(j, "finding")) {
    r.finding = normalize_finding(*f);
  }
  r.reasons = json_texts(j, "findingReasonCodes");
  r.currentType = json_text(j, "currentInstanceType");
  r.lookbackDays = finite(json_number(j, "lookBackPeriodInDays").value_or(0.0));
  r.metrics = metrics_of(j, "utilizationMetrics");
  auto opts = j.find("recommendationOptions");
  if (opts != j.end() && opts->is_array()) {
    for (const auto& o : *opts) {
      r.options.push_back(option_of(o));
    }
  }
  // A number is taken as seconds since the epoch, text as a written date and time; both end in the
  // same UTC form.
  if (auto t = json_number(j, "lastRefreshTimestamp")) {
    r.lastRefresh = time_text_from_epoch(*t);
  } else if (auto ts = json_text(j, "lastRefreshTimestamp")) {
    r.lastRefresh = time_text(*ts);
  }
  r.idle = json_text(j, "idle");
  return r;
}

std::string decode_console_output(std::string_view output) {
  // Trim Unicode white space; the text arrives as UTF-8.
  auto cps = code_points(output);
  // begin and end are byte offsets moved by each code point's length, so a multi-byte space comes
  // off whole.
  std::size_t begin = 0;
  std::size_t end = output.size();
  std::size_t first = 0;
  while (first < cps.size() && is_space(cps[first].first)) {
    begin += cps[first].second;
    ++first;
  }
  std::size_t last = cps.size();
  // Stopping at first keeps end from passing begin. For text that is all white space begin has
  // already reached the end, and the base64 part is empty.
  while (last > first && is_space(cps[last - 1].first)) {
    end -= cps[last - 1].second;
    --last;
  }
  auto bytes = encoding::base64_decode_strict(output.substr(begin, end - begin));
  // Text that is not valid base64 reads as empty output, not as an error.
  if (!bytes) {
    return "";
  }
  // Console bytes need not be UTF-8, while JSON text must be.
  return utf8_lossy(*bytes);
}

// Matches on ASCII letters and digits alone, ignoring case: "OVER_PROVISIONED" reduces to the key
// "overprovisioned" and gives "Overprovisioned".
std::string normalize_finding(std::string_view finding) {
  std::string key;
  for (char c : finding) {
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
      key.push_back(c);
    } else if (c >= 'A' && c <= 'Z') {
      key.push_back(static_cast<char>(c - 'A' + 'a'));
    }
  }
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 4> table{
      {{"optimized", "Optimized"},
       {"notoptimized", "NotOptimized"},
       {"overprovisioned", "Overprovisioned"},
       {"underprovisioned", "Underprovisioned"}}};
  for (const auto& [k, canonical] : table) {
    if (key == k) {
      return std::string(canonical);
    }
  }
  // An unknown finding is returned as it came, not as the reduced key.
  return std::string(finding);
}

namespace {

// Pages an EC2 Describe call through to its end, `per_page` at a time after the `fixed`
// parameters; `take` reads each page's root.
template <class Take>
std::expected<void, std::string> describe_pages(const aws::Client& ec2, std::string_view op,
                                                const aws::QueryParams& fixed, int per_page,
                                                Take take) {
  // Each call of this lambda fetches one page and returns the token for the next; an absent token
  // marks the last page.
  auto done = aws::paginate([&](const std::optional<std::string>& token)
                                -> std::expected<std::optional<std::string>, aws::Error> {
    aws::QueryParams p = fixed;
    p.set("MaxResults", std::to_string(per_page));
    if (token) {
      p.set("NextToken", *token);
    }
    auto doc = ec2.query(op, ec2_api_version, p);
    if (!doc) {
      return std::unexpected(std::move(doc).error());
    }
    auto root = doc->document_element();
    // take must copy what it needs: root points into doc, which is destroyed when this lambda
    // returns.
    take(root);
    return xml::text(root, "nextToken");
  });
  if (!done) {
    return std::unexpected(sdk_err(op, done.error()));
  }
  return {};
}

}  // namespace

std::expected<std::vector<InstanceRow>, std::string> list_instances(const aws::Client& ec2,
                                                                    const Paging& paging) {
  std::vector<InstanceRow> rows;
  auto done = describe_pages(ec2, "DescribeInstances", {}, paging.instances, [&](auto root) {
    // EC2 groups instances by reservation; the rows drop that level.
    for (auto res : xml::items(root, "reservationSet", "item")) {
      for (auto inst : xml::items(res, "instancesSet", "item")) {
        rows.push_back(row_of(inst));
      }
    }
  });
  if (!done) {
    // Rows from earlier pages are discarded too, so the caller gets a complete list or an error.
    return std::unexpected(std::move(done.error()));
  }
  // Newest first, rows without a launch time last. The times are UTC text with fixed-width fields,
  // so comparing text orders them to the second. Two absent times count as equal, and the stable
  // sort keeps the order received among equals.
  std::stable_sort(rows.begin(), rows.end(), [](const InstanceRow& a, const InstanceRow& b) {
    if (!a.launchTime || !b.launchTime) {
      return a.launchTime.has_value() && !b.launchTime.has_value();
    }
    return *a.launchTime > *b.launchTime;
  });
  return rows;
}

std::expected<std::vector<InstanceStatus>, std::string> instance_statuses(const aws::Client& ec2,
                                                                          const Paging& paging) {
  std::vector<InstanceStatus> out;
  aws::QueryParams fixed;
  // By default EC2 reports only running instances; this adds those in other states.
  fixed.set("IncludeAllInstances", "true");
  auto done = describe_pages(ec2, "DescribeInstanceStatus", fixed, paging.statuses, [&](auto root) {
    for (auto s : xml::items(root, "instanceStatusSet", "item")) {
      out.push_back(status_of(s));
    }
  });
  if (!done) {
    return std::unexpected(std::move(done.error()));
  }
  return out;
}

std::expected<std::vector<Volume>, std::string> volumes(
    const aws::Client& ec2, const std::vector<std::string>& volume_ids) {
  std::vector<Volume> out;
  if (volume_ids.empty()) {
    return out;  // no ids would list every volume of the region
  }
  aws::QueryParams p;
  p.list("VolumeId", volume_ids, aws::QueryParams::Lists::ec2);
  // One request without a page size, as the ids already bound the answer.
  auto doc = ec2.query("DescribeVolumes", ec2_api_version, p);
  if (!doc) {
    return std::unexpected(sdk_err("DescribeVolumes", doc.error()));
  }
  for (auto v : xml::items(doc->document_element(), "volumeSet", "item")) {
    out.push_back(volume_of(v));
  }
  return out;
}

std::expected<std::string, std::string> console_output(const aws::Client& ec2,
                                                       const std::string& instance_id) {
  aws::QueryParams p;
  p.set("InstanceId", instance_id);
  p.set("Latest", "true");
  auto doc = ec2.query("GetConsoleOutput", ec2_api_version, p);
  if (!doc) {
    return std::unexpected(sdk_err("GetConsoleOutput", doc.error()));
  }
  auto output = xml::text(doc->document_element(), "output");
  // An answer without an output element is a success with empty text.
  if (!output) {
    return std::string();
  }
  return decode_console_output(*output);
}

std::expected<std::vector<StateChange>, std::string> instance_action(
    const aws::Client& ec2, const std::vector<std::string>& instance_ids, InstanceAction action) {
  aws::QueryParams p;
  p.list("InstanceId", instance_ids, aws::QueryParams::Lists::ec2);
  std::string_view op;
  std::string_view set;
  switch (action) {
    case InstanceAction::start:
      op = "StartInstances";
      set = "instancesSet";
      break;
    // Stopping and hibernating are the same EC2 call and differ only in the Hibernate flag, which
    // is sent either way.
    case InstanceAction::stop:
    case InstanceAction::hibernate:
      op = "StopInstances";
      set = "instancesSet";
      p.set("Hibernate", action == InstanceAction::hibernate ? "true" : "false");
      break;
    case InstanceAction::reboot:
      // set needs no value here, as the reboot branch returns before the loop that reads it.
      op = "RebootInstances";
      break;
  }
  auto doc = ec2.query(op, ec2_api_version, p);
  if (!doc) {
    return std::unexpected(sdk_err(op, doc.error()));
  }
  std::vector<StateChange> out;
  if (action == InstanceAction::reboot) {
    // AWS answers no states for a reboot.
    for (const auto& id : instance_ids) {
      // One entry per requested id, in the caller's order. The states are assumed once EC2 accepts
      // the request, not observed.
      out.push_back({id, "running", "running"});
    }
    return out;
  }
  for (auto c : xml::items(doc->document_element(), set, "item")) {
    out.push_back(state_change_of(c));
  }
  return out;
}

// Keyed by instance id, so advice can be looked up for a row. Compute Optimizer answers JSON
// rather than XML, so this pages on its own instead of through describe_pages.
std::expected<std::map<std::string, OptimizerRecommendation>, std::string>
optimizer_recommendations(const aws::Client& optimizer, const Paging& paging) {
  std::map<std::string, OptimizerRecommendation> out;
  auto done = aws::paginate([&](const std::optional<std::string>& token)
                                -> std::expected<std::optional<std::string>, aws::Error> {
    nlohmann::json body = {{"maxResults", paging.recommendations}};
    if (token) {
      body["nextToken"] = *token;
    }
    auto answer =
        optimizer.json("GetEC2InstanceRecommendations", "ComputeOptimizerService", "1.0", body);
    if (!answer) {
      return std::unexpected(std::move(answer).error());
    }
    auto recs = answer->find("instanceRecommendations");
    if (recs != answer->end() && recs->is_array()) {
      for (const auto& r : *recs) {
        auto rec = recommendation_of(r);
        // Copied first, because the record itself is moved in the next call. A later record with
        // the same id replaces the earlier one.
        std::string id = rec.instanceId;
        out.insert_or_assign(std::move(id), std::move(rec));
      }
    }
    // A null or missing nextToken reads as absent.
    return json_text(*answer, "nextToken");
  });
  if (!done) {
    return std::unexpected(sdk_err("GetEC2InstanceRecommendations", done.error()));
  }
  return out;
}

}  // namespace nebrix::ec2_live_service
