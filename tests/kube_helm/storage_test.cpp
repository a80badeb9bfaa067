// Helm release storage records and payload decoding, with payloads made here as Helm stores
// them (release JSON, gzip, Base64) and hostile ones.
#include <gtest/gtest.h>

#include "brookvault/k8s_helm_service.hpp"
#include "gzip.hpp"
#include "platform/encoding/base64.hpp"

namespace nebrix {
namespace {

using namespace k8s_helm_service;
using Labels = std::map<std::string, std::string>;

// Checks how stored Helm records become releases: decoding a payload, naming a record from its
// labels or object name, picking the latest revision per release, and reading fields out of
// loosely typed JSON. Payloads are built by chaining the local gzip helper with Base64, then
// damaged at a chosen stage so that the expected error tells which stage refused them. No server
// is involved.
std::string gzip(std::string_view data) { return test::gzip(data, 1); }

const std::string release = R"({"name":"web","version":3,"info":{"status":"deployed"}})";

TEST(HelmPayload, DecodesWhatHelmStoresAndRefusesBrokenOnes) {
  auto helm = encoding::base64_encode(gzip(release));
  std::string wrapped;
  // Breaks the Base64 into 20-character lines ending in CRLF, which the decoder has to skip.
  for (std::size_t i = 0; i < helm.size(); i += 20) {
    wrapped += helm.substr(i, 20) + "\r\n";
  }
  // Four forms of one release are accepted: Base64 of gzip, the same with line breaks, bare gzip,
  // and plain JSON.
  for (const auto& ok : {helm, wrapped, gzip(release), release}) {
    auto j = decode_release_payload(ok);
    ASSERT_TRUE(j) << j.error();
    EXPECT_EQ((*j)["name"], "web");
  }
  // Bytes after the first gzip member are ignored.
  EXPECT_TRUE(decode_release_payload(gzip(release) + "trailing"));

  struct Case {
    std::string payload;
    std::string prefix;
  };
  // Yields Base64 of an invalid length whatever size the gzip has. If padding was removed, the
  // length is no longer a multiple of 4; if there was none, the extra A added in the table breaks
  // it. The text then fails as JSON, not as gzip.
  auto unpadded = encoding::base64_encode(gzip(release));
  while (unpadded.back() == '=') {
    unpadded.pop_back();
  }
  auto truncated = gzip(release);
  truncated.resize(truncated.size() / 2);
  auto bad_crc = gzip(release);
  // A gzip stream ends with four CRC bytes and four length bytes, so size - 6 lands on the third
  // CRC byte. The XOR with a nonzero value is bound to change it, while the compressed data stays
  // intact.
  bad_crc[bad_crc.size() - 6] ^= 0x55;
  // An empty payload has its own message, but one of mere blanks is reported as bad JSON. The two
  // bytes 1f 8b mark gzip, so whatever follows them is judged as gzip.
  for (const auto& c : std::vector<Case>{
           {"", "release payload is empty"},
           {" \n\t ", "release payload is not valid JSON: "},
           {encoding::base64_encode("not json"), "release payload is not valid JSON: "},
           {unpadded.size() % 4 != 0 ? unpadded : unpadded + "A",
            "release payload is not valid JSON: "},
           {"\x1f\x8bnot gzip at all", "release payload is not valid gzip: "},
           {truncated, "release payload is not valid gzip: "},
           {bad_crc, "release payload is not valid gzip: "},
           {encoding::base64_encode(gzip("{\"a\":")), "release payload is not valid JSON: "},
           // Nested past the shared depth limit: refused before the recursive parser sees it.
           {encoding::base64_encode(gzip(std::string(100000, '[') + std::string(100000, ']'))),
            "release payload is not valid JSON: nested more than 128 levels deep"},
       }) {
    auto j = decode_release_payload(c.payload);
    ASSERT_FALSE(j) << c.payload;
    // Only the start is compared, since the decoder may append details of its own.
    EXPECT_TRUE(j.error().starts_with(c.prefix)) << j.error();
  }
}

TEST(HelmPayload, GzipBombStopsAtTheCap) {
  // 64 MiB of zeros squeeze to about 64 KiB; a 1 MiB cap stops it early.
  std::string zeros(std::size_t{64} << 20, '\0');
  auto bomb = encoding::base64_encode(gzip(zeros));
  // Releases the 64 MiB before decoding; clear() alone would keep the capacity.
  zeros.clear();
  zeros.shrink_to_fit();
  auto j = decode_release_payload(bomb, std::size_t{1} << 20);
  ASSERT_FALSE(j);
  // The 1 MiB in the text is the cap passed in above, not the constant checked next.
  EXPECT_EQ(j.error(), "release payload is not valid gzip: the release inflates past 1 MiB");
  EXPECT_EQ(max_release_bytes, std::size_t{256} << 20);
}

TEST(HelmStorage, NamesFromLabelsOrObjectNames) {
  struct Case {
    Labels labels;
    const char* object;
    std::optional<std::string> name;
    std::int64_t revision;
  };
  // Without labels the name is what lies between the fixed prefix and the last .v plus digits, so
  // a.v2.v3 gives a.v2; the revision stays 0 even for .v12. A name label wins over the object
  // name, even when empty. A version label may carry a sign, but trailing letters or a number too
  // large for 64 bits give 0.
  for (const auto& c : std::vector<Case>{
           {{}, "sh.helm.release.v1.my-app.v12", "my-app", 0},
           {{}, "sh.helm.release.v1.a.v2.v3", "a.v2", 0},
           {{}, "sh.helm.release.v1.app.vX", std::nullopt, 0},
           {{}, "sh.helm.release.v1..v1", std::nullopt, 0},
           {{}, "sh.helm.release.v1.app.v", std::nullopt, 0},
           {{}, "other.app.v1", std::nullopt, 0},
           {{{"name", "other"}, {"version", "+7"}}, "whatever", "other", 7},
           {{{"name", ""}, {"version", "-2"}}, "x", "", -2},
           {{{"name", "n"}, {"version", "7a"}}, "x", "n", 0},
           {{{"name", "n"}, {"version", "99999999999999999999"}}, "x", "n", 0},
       }) {
    auto r = stored_from_labels(c.labels, "ns", c.object, StorageKind::secret, "p");
    ASSERT_EQ(r.has_value(), c.name.has_value()) << c.object;
    if (r) {
      EXPECT_EQ(r->name, *c.name);
      EXPECT_EQ(r->revision, c.revision);
      EXPECT_EQ(r->ns, "ns");
      EXPECT_EQ(r->status, "");
    }
  }
}

TEST(HelmStorage, LatestPerReleaseAndLookups) {
  auto rec = [](std::string ns, std::string name, std::int64_t rev, StorageKind kind) {
    StoredRevision r;
    r.ns = std::move(ns);
    r.name = std::move(name);
    r.revision = rev;
    r.storage = kind;
    return r;
  };
  // Revision 5 of a/web exists in both storages: on a tie the later record wins, here the
  // ConfigMap. The count is of records, so the duplicate makes it 3.
  auto latest = latest_per_release(
      {rec("a", "web", 5, StorageKind::secret), rec("a", "web", 2, StorageKind::secret),
       rec("a", "web", 5, StorageKind::config_map), rec("b", "web", 1, StorageKind::secret)});
  ASSERT_EQ(latest.size(), 2U);
  // Sorted here so that the checks do not depend on the order returned.
  std::sort(latest.begin(), latest.end(),
            [](const auto& x, const auto& y) { return x.first.ns < y.first.ns; });
  EXPECT_EQ(latest[0].first.storage, StorageKind::config_map);
  EXPECT_EQ(latest[0].second, 3U);
  EXPECT_EQ(latest[1].second, 1U);

  auto j = Json::parse(R"({"a":{"t":true,"n":3,"f":2.5,"g":42.0,"z":null,"s":"42",
    "big":18446744073709551615}})");
  // Scalars turn into text, with 42.0 keeping its fraction; null, or a path that runs through a
  // number, gives an empty string.
  EXPECT_EQ(str_at(j, {"a", "t"}), "true");
  EXPECT_EQ(str_at(j, {"a", "n"}), "3");
  EXPECT_EQ(str_at(j, {"a", "f"}), "2.5");
  EXPECT_EQ(str_at(j, {"a", "g"}), "42.0");
  EXPECT_EQ(str_at(j, {"a", "z"}), "");
  EXPECT_EQ(str_at(j, {"a", "n", "x"}), "");
  // Numeric text converts, but a floating-point 42.0 and a value above the signed 64-bit range
  // give 0.
  EXPECT_EQ(i64_at(j, {"a", "s"}), 42);
  EXPECT_EQ(i64_at(j, {"a", "g"}), 0);
  EXPECT_EQ(i64_at(j, {"a", "big"}), 0);
  EXPECT_EQ(chart_label("nginx", "15.2.0"), "nginx-15.2.0");
  // With no chart name the dash is left out too.
  EXPECT_EQ(chart_label("", "1.0"), "1.0");
  // The zero time, a future date and unreadable text all give an age of 0, never a negative one.
  EXPECT_EQ(seconds_since_rfc3339("0001-01-01T00:00:00Z"), 0);
  EXPECT_EQ(seconds_since_rfc3339("2999-01-01T00:00:00Z"), 0);
  EXPECT_EQ(seconds_since_rfc3339("junk"), 0);
  EXPECT_EQ(seconds_since_rfc3339("2024-01-01T10:00:00+02:00") -
                seconds_since_rfc3339("2024-01-01T08:00:00Z"),
            0);
}

}  // namespace
}  // namespace nebrix
