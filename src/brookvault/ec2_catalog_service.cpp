/*
 * Turns an embedded gzip snapshot of EC2 instance types into a sorted in-memory list and answers
 * lookups on it. On the first call, catalog() inflates, checks and parses the bytes with
 * decode_catalog, then from_data reduces each JSON record to a flat row, keeping the record beside
 * it. Small null-tolerant readers do the field access, so an absent optional field becomes an
 * empty value, while a missing name, vCPU count or memory size fails the whole build. Search,
 * family summaries and detail are const scans over the finished entries, so results come out in a
 * fixed order.
 */
#include "brookvault/ec2_catalog_service.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <utility>

#include "brookvault/csv_service.hpp"
#include "brookvault/s3_archive.hpp"

// The snapshot, compiled in as bytes (see cmake/90-catalogs.cmake).
extern "C" const unsigned char nebrix_ec2_catalog[];
// The array above is declared without a bound, so sizeof cannot give its length and this separate
// count has to travel with it.
extern "C" const std::size_t nebrix_ec2_catalog_size;

namespace nebrix::ec2_catalog_service {

namespace {

// A generous bound on the inflated snapshot (it is about 3 MB).
constexpr std::uint64_t inflated_cap = 256ULL << 20;

// Changes the letters A to Z alone, whatever the locale, so the bytes of multi-byte UTF-8
// characters pass through intact.
char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string lower_copy(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    c = ascii_lower(c);
  }
  return out;
}

// Takes an unsigned char so that bytes of 0x80 and above do not turn negative; callers holding a
// plain char cast first. The range 0x09 to 0x0D covers tab, line feed, vertical tab, form feed and
// carriage return.
bool is_space_byte(unsigned char c) { return c == ' ' || (c >= 0x09 && c <= 0x0D); }

// Unicode white space as UTF-8: the ASCII blanks, U+0085, U+00A0, U+1680, U+2000–U+200A,
// U+2028, U+2029, U+202F, U+205F and U+3000. Answers its length in bytes, or 0.
std::size_t space_at(std::string_view s, std::size_t i) {
  // The caller must pass i below s.size(), since the byte at i is read without a check. The longer
  // forms test the remaining length before they look ahead.
  auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  if (is_space_byte(b(i))) {
    return 1;
  }
  if (i + 1 < s.size() && b(i) == 0xC2 && (b(i + 1) == 0x85 || b(i + 1) == 0xA0)) {
    return 2;
  }
  if (i + 2 < s.size()) {
    // Rebuilds the code point of a three-byte sequence: E2 80 83 gives 0x2000 | 0x000 | 0x03 =
    // U+2003. The value counts only if the lead byte has the form 1110xxxx, which the next
    // condition tests.
    unsigned cp = ((b(i) & 0x0F) << 12) | ((b(i + 1) & 0x3F) << 6) | (b(i + 2) & 0x3F);
    if ((b(i) & 0xF0) == 0xE0 && (cp == 0x1680 || (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 ||
                                  cp == 0x2029 || cp == 0x202F || cp == 0x205F || cp == 0x3000)) {
      return 3;
    }
  }
  return 0;
}

// Matches the whole text, byte by byte, with * for any run (also an empty one) and ? for one byte.
// It needs no recursion: remembering the latest star is enough, because an earlier star never has
// to be widened once a later one has been reached.
bool glob_match(std::string_view text, std::string_view pattern) {
  std::size_t t = 0;
  std::size_t p = 0;
  std::size_t star = std::string_view::npos;
  std::size_t mark = 0;
  while (t < text.size()) {
    if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == text[t])) {
      ++t;
      ++p;
    } else if (p < pattern.size() && pattern[p] == '*') {
      star = p;
      mark = t;
      ++p;
    } else if (star != std::string_view::npos) {
      // Mismatch after a star: let the star swallow one more byte and retry the pattern behind it.
      // With text "abcb" and pattern "a*b", the star first takes nothing and b matches too early;
      // it then grows to "b" and "bc", and the last b completes the match.
      t = ++mark;
      p = star + 1;
    } else {
      return false;
    }
  }
  // The text is used up, so what is left of the pattern may only be stars, each matching nothing.
  while (p < pattern.size() && pattern[p] == '*') {
    ++p;
  }
  return p == pattern.size();
}

// A word with a wildcard must cover the entire text, while a plain word may sit anywhere in it:
// "large" finds "m5.xlarge", but "large*" does not. Both arguments are expected in lower case
// already.
bool word_matches(const std::string& text, const std::string& word) {
  if (word.find_first_of("*?") != std::string::npos) {
    return glob_match(text, word);
  }
  return text.find(word) != std::string::npos;
}

// --- record readers ---

const Json* member(const Json& j, std::string_view key) {
  if (!j.is_object()) {
    return nullptr;
  }
  auto it = j.find(key);
  return it == j.end() ? nullptr : &*it;
}

const Json* path(const Json& j, std::string_view a, std::string_view b) {
  const Json* x = member(j, a);
  return x ? member(*x, b) : nullptr;
}

// An absent value, or one that is not a boolean, counts as false.
bool is_true(const Json* v) { return v && v->is_boolean() && v->get<bool>(); }

// Accepts any JSON number that is a whole, non-negative count, including one written as a float,
// so 8.0 reads as 8. Negative, fractional and non-numeric values give no result.
std::optional<std::uint64_t> count_of(const Json* v) {
  if (!v) {
    return std::nullopt;
  }
  if (v->is_number_unsigned()) {
    return v->get<std::uint64_t>();
  }
  if (v->is_number_integer() && v->get<std::int64_t>() >= 0) {
    return static_cast<std::uint64_t>(v->get<std::int64_t>());
  }
  if (v->is_number_float()) {
    double d = v->get<double>();
    // The limit of 1.8e19 lies just under 2^64 (about 1.845e19); casting a double beyond that
    // range to uint64_t would be undefined.
    if (std::isfinite(d) && d >= 0 && d == std::floor(d) && d < 1.8e19) {
      return static_cast<std::uint64_t>(d);
    }
  }
  return std::nullopt;
}

std::optional<std::uint32_t> u32_of(const Json* v) {
  auto c = count_of(v);
  // A count that does not fit in 32 bits is reported as absent instead of being cut down to its
  // low bits.
  if (c && *c < (1ULL << 32)) {
    return static_cast<std::uint32_t>(*c);
  }
  return std::nullopt;
}

std::optional<double> number_of(const Json* v) {
  if (v && v->is_number()) {
    return v->get<double>();
  }
  return std::nullopt;
}

std::optional<std::string> text_of(const Json* v) {
  if (v && v->is_string()) {
    return v->get<std::string>();
  }
  return std::nullopt;
}

// Elements that are not strings are skipped, and a missing or non-array value gives an empty list,
// so callers need no null check.
std::vector<std::string> texts_of(const Json* v) {
  std::vector<std::string> out;
  if (v && v->is_array()) {
    for (const auto& x : *v) {
      if (x.is_string()) {
        out.push_back(x.get<std::string>());
      }
    }
  }
  return out;
}

double round2(double x) { return std::round(x * 100.0) / 100.0; }

std::string upper_copy(std::string s) {
  for (char& c : s) {
    if (c >= 'a' && c <= 'z') {
      c = static_cast<char>(c - 'a' + 'A');
    }
  }
  return s;
}

// Builds the display text and also hands back the total size through the reference. Two disks of
// 1900 GB, type "ssd", with NVMe supported become "2 x 1900 GB NVMe SSD". The total alone decides
// between local storage and "EBS only".
std::string storage_text(const Json& r, std::optional<std::uint64_t>& total) {
  const Json* info = member(r, "InstanceStorageInfo");
  total = info ? count_of(member(*info, "TotalSizeInGB")) : std::nullopt;
  if (!total) {
    return "EBS only";
  }
  auto nvme = text_of(member(*info, "NvmeSupport"));
  bool is_nvme = nvme && (*nvme == "supported" || *nvme == "required");
  const Json* disks = member(*info, "Disks");
  // Without a usable disk list, the total is still known and is shown by itself.
  if (!disks || !disks->is_array() || disks->empty()) {
    return std::to_string(*total) + " GB";
  }
  std::string out;
  for (const auto& d : *disks) {
    if (!out.empty()) {
      out += ", ";
    }
    out += std::to_string(count_of(member(d, "Count")).value_or(1)) + " x " +
           std::to_string(count_of(member(d, "SizeInGB")).value_or(0)) + " GB";
    if (is_nvme) {
      out += " NVMe";
    }
    if (auto type = text_of(member(d, "Type")); type && !type->empty()) {
      out += " " + upper_copy(*type);
    }
  }
  return out;
}

// Prefers the summed peak bandwidth of the network cards, so two cards of 100 give 200. Only when
// that sum is zero does it read the descriptive text: "Up to 12.5 Gigabit" gives 12.5 and "750
// Megabit" gives 0.75.
std::optional<double> network_speed(const Json& r, const std::string& performance) {
  double sum = 0;
  if (const Json* cards = path(r, "NetworkInfo", "NetworkCards"); cards && cards->is_array()) {
    for (const auto& c : *cards) {
      if (auto peak = number_of(member(c, "PeakBandwidthInGbps"))) {
        sum += *peak;
      }
    }
  }
  if (sum > 0) {
    return round2(sum);
  }
  std::string t = lower_copy(performance);
  std::string_view v = t;
  // Blanks are stripped again after each "up to", which leaves the number at the front of the view
  // for the digit scan.
  while (true) {
    while (!v.empty() && is_space_byte(static_cast<unsigned char>(v.front()))) {
      v.remove_prefix(1);
    }
    if (v.starts_with("up to")) {
      v.remove_prefix(5);
    } else {
      break;
    }
  }
  std::size_t n = 0;
  while (n < v.size() && ((v[n] >= '0' && v[n] <= '9') || v[n] == '.')) {
    ++n;
  }
  if (n == 0) {
    return std::nullopt;
  }
  double x = 0;
  // from_chars is given the end as well: no terminator is needed.
  // NOLINTNEXTLINE(bugprone-suspicious-stringview-data-usage)
  auto [ptr, ec] = std::from_chars(v.data(), v.data() + n, x);
  // The scan lets several dots through, so a run such as "1.2.3" is refused here because
  // from_chars stops before its end.
  if (ec != std::errc() || ptr != v.data() + n) {
    return std::nullopt;
  }
  if (t.find("megabit") != std::string::npos) {
    return x / 1000.0;
  }
  if (t.find("gigabit") != std::string::npos) {
    return x;
  }
  return std::nullopt;
}

// Joins the devices of all five lists into one text, such as "8 x NVIDIA A100", and counts GPUs on
// the side. The count is reset on entry, so it is valid even when no text is returned.
std::optional<std::string> accelerator_text(const Json& r, std::uint32_t& gpus) {
  struct List {
    std::string_view info;
    std::string_view items;
    std::string_view default_maker;
  };
  static constexpr List lists[] = {{"GpuInfo", "Gpus", ""},
                                   {"NeuronInfo", "NeuronDevices", "AWS"},
                                   {"InferenceAcceleratorInfo", "Accelerators", ""},
                                   {"FpgaInfo", "Fpgas", ""},
                                   {"MediaAcceleratorInfo", "Accelerators", ""}};
  std::string out;
  gpus = 0;
  for (const auto& l : lists) {
    const Json* items = path(r, l.info, l.items);
    if (!items || !items->is_array()) {
      continue;
    }
    for (const auto& item : *items) {
      std::uint64_t count = count_of(member(item, "Count")).value_or(1);
      std::string name = text_of(member(item, "Name")).value_or("?");
      std::string maker =
          text_of(member(item, "Manufacturer")).value_or(std::string(l.default_maker));
      // The maker is left out when it is unknown or when the name already begins with it, which
      // avoids repeating it in the label.
      std::string label = maker.empty() || name.starts_with(maker) ? name : maker + " " + name;
      if (!out.empty()) {
        out += ", ";
      }
      out += std::to_string(count) + " x " + label;
      if (l.info == "GpuInfo") {
        // Adds at most the room left below UINT32_MAX, so the sum stops at the maximum instead of
        // wrapping round to a small number.
        gpus += static_cast<std::uint32_t>(std::min<std::uint64_t>(count, UINT32_MAX - gpus));
      }
    }
  }
  if (out.empty()) {
    return std::nullopt;
  }
  return out;
}

// Takes the record by value because it ends up inside the entry. Name, vCPUs and memory are
// required and fail with a message; every other field falls back to empty, false or zero.
std::expected<CatalogEntry, std::string> entry_of(Json record) {
  CatalogEntry e;
  InstanceTypeRow& row = e.row;
  auto name = text_of(member(record, "InstanceType"));
  if (!name) {
    return std::unexpected(std::string("EC2 catalog record without InstanceType"));
  }
  row.name = *name;
  auto vcpus = u32_of(path(record, "VCpuInfo", "DefaultVCpus"));
  if (!vcpus) {
    return std::unexpected(row.name + ": no DefaultVCpus");
  }
  auto memory = count_of(path(record, "MemoryInfo", "SizeInMiB"));
  if (!memory) {
    return std::unexpected(row.name + ": no MemoryInfo.SizeInMiB");
  }
  // Splits at the first dot: "m5.large" gives family "m5" and size "large". A name without a dot
  // is all family and has an empty size.
  auto dot = row.name.find('.');
  row.family = dot == std::string::npos ? row.name : row.name.substr(0, dot);
  row.size = dot == std::string::npos ? "" : row.name.substr(dot + 1);
  row.category = std::string(category_of(row.family));
  row.currentGeneration = is_true(member(record, "CurrentGeneration"));
  row.freeTier = is_true(member(record, "FreeTierEligible"));
  row.burstable = is_true(member(record, "BurstablePerformanceSupported"));
  row.bareMetal = is_true(member(record, "BareMetal"));
  row.hypervisor = text_of(member(record, "Hypervisor"));
  row.architectures = texts_of(path(record, "ProcessorInfo", "SupportedArchitectures"));
  row.manufacturer = text_of(path(record, "ProcessorInfo", "Manufacturer"));
  row.clockGhz = number_of(path(record, "ProcessorInfo", "SustainedClockSpeedInGhz"));
  row.vcpus = *vcpus;
  row.cores = u32_of(path(record, "VCpuInfo", "DefaultCores"));
  row.threadsPerCore = u32_of(path(record, "VCpuInfo", "DefaultThreadsPerCore"));
  row.memoryMib = *memory;
  // Rounded to two decimals for the row, while memoryMib keeps the exact figure, on which the sort
  // relies.
  row.memoryGib = round2(static_cast<double>(*memory) / 1024.0);
  // Also fills row.storageGb through the reference.
  row.storage = storage_text(record, row.storageGb);
  row.networkPerformance = text_of(path(record, "NetworkInfo", "NetworkPerformance")).value_or("");
  // Has to follow the line above, since the performance text is the fallback source for the speed.
  row.networkGbps = network_speed(record, row.networkPerformance);
  row.maxEnis = u32_of(path(record, "NetworkInfo", "MaximumNetworkInterfaces"));
  row.ipv4PerEni = u32_of(path(record, "NetworkInfo", "Ipv4AddressesPerInterface"));
  row.efa = is_true(path(record, "NetworkInfo", "EfaSupported"));
  if (const Json* ebs = path(record, "EbsInfo", "EbsOptimizedInfo")) {
    row.ebsBaselineMbps = number_of(member(*ebs, "BaselineBandwidthInMbps"));
    row.ebsMaxMbps = number_of(member(*ebs, "MaximumBandwidthInMbps"));
  }
  row.accelerators = accelerator_text(record, row.gpuCount);
  row.gpuMemoryMib = count_of(path(record, "GpuInfo", "TotalGpuMemoryInMiB")).value_or(0);
  auto classes = texts_of(member(record, "SupportedUsageClasses"));
  row.spot = std::find(classes.begin(), classes.end(), "spot") != classes.end();
  e.regions = texts_of(member(record, "Regions"));
  row.regionCount = e.regions.size();
  // The move comes last because all the readers above look into record.
  e.raw = std::move(record);
  return e;
}

}  // namespace

// Commas separate alternatives and white space separates the words of one: "M5 large, c6*" becomes
// {{"m5", "large"}, {"c6*"}}. Pieces without words are dropped, so stray commas add no
// alternative, and blank input gives an empty query, which matches everything.
Query parse_query(std::string_view text) {
  Query out;
  std::size_t start = 0;
  // The bound includes text.size() because a trailing comma sets start to exactly that; the empty
  // piece it yields is then dropped.
  while (start <= text.size()) {
    auto comma = text.find(',', start);
    std::string_view piece = text.substr(
        start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
    std::vector<std::string> words;
    std::string word;
    for (std::size_t i = 0; i < piece.size();) {
      if (std::size_t n = space_at(piece, i); n > 0) {
        if (!word.empty()) {
          words.push_back(std::move(word));
          // A moved-from string has an unspecified value, so it is cleared before the next word is
          // collected.
          word.clear();
        }
        i += n;
        continue;
      }
      word += ascii_lower(piece[i]);
      ++i;
    }
    if (!word.empty()) {
      words.push_back(std::move(word));
    }
    if (!words.empty()) {
      out.push_back(std::move(words));
    }
    if (comma == std::string_view::npos) {
      break;
    }
    start = comma + 1;
  }
  return out;
}

// One alternative suffices, but all its words must match, and different words may match different
// texts. Only the texts are lowered here; the words were lowered by parse_query.
bool query_matches(const std::vector<std::string>& texts, const Query& query) {
  if (query.empty()) {
    return true;
  }
  std::vector<std::string> lowered;
  lowered.reserve(texts.size());
  for (const auto& t : texts) {
    lowered.push_back(lower_copy(t));
  }
  for (const auto& alternative : query) {
    bool all = std::all_of(alternative.begin(), alternative.end(), [&](const std::string& w) {
      return std::any_of(lowered.begin(), lowered.end(),
                         [&](const std::string& t) { return word_matches(t, w); });
    });
    if (all) {
      return true;
    }
  }
  return false;
}

// Compares digit runs by value and other bytes one at a time, so "m5" sorts before "m10", where a
// plain comparison would reverse them. Returns a negative, zero or positive number. Leading zeros
// do not count: "a01" and "a1" compare equal.
int natural_cmp(std::string_view a, std::string_view b) {
  auto digit = [](char c) { return c >= '0' && c <= '9'; };
  auto run = [&](std::string_view s, std::size_t& i) {
    std::size_t start = i;
    while (i < s.size() && digit(s[i])) {
      ++i;
    }
    std::uint64_t v = 0;
    auto [ptr, ec] = std::from_chars(s.data() + start, s.data() + i, v);
    (void)ptr;
    // A run of digits too large for 64 bits counts as 0.
    return ec == std::errc() ? v : 0;
  };
  std::size_t i = 0;
  std::size_t j = 0;
  while (i < a.size() && j < b.size()) {
    if (digit(a[i]) && digit(b[j])) {
      std::uint64_t x = run(a, i);
      std::uint64_t y = run(b, j);
      if (x != y) {
        return x < y ? -1 : 1;
      }
      // Equal numbers may differ in length, so run has moved i and j on separately, past each run.
      continue;
    }
    auto x = static_cast<unsigned char>(a[i]);
    auto y = static_cast<unsigned char>(b[j]);
    if (x != y) {
      return x < y ? -1 : 1;
    }
    ++i;
    ++j;
  }
  std::size_t left_a = a.size() - i;
  std::size_t left_b = b.size() - j;
  // One side is used up, and the one with less left sorts first, as with "m5" before "m5a".
  return left_a == left_b ? 0 : left_a < left_b ? -1 : 1;
}

std::string_view category_of(std::string_view family) {
  // The first matching prefix wins, so longer prefixes must stand before the shorter ones they
  // begin with: "inf2" has to meet "inf" before "i", and "mac2" has to meet "mac" before "m". The
  // returned views point at string literals and stay valid for the whole run.
  static constexpr std::pair<std::string_view, std::string_view> table[] = {
      {"u-", "Memory optimized"},       {"u7", "Memory optimized"},
      {"hpc", "HPC optimized"},         {"mac", "General purpose"},
      {"inf", "Accelerated computing"}, {"trn", "Accelerated computing"},
      {"dl", "Accelerated computing"},  {"vt", "Accelerated computing"},
      {"im", "Storage optimized"},      {"is", "Storage optimized"},
      {"p", "Accelerated computing"},   {"g", "Accelerated computing"},
      {"f", "Accelerated computing"},   {"m", "General purpose"},
      {"t", "General purpose"},         {"a", "General purpose"},
      {"c", "Compute optimized"},       {"r", "Memory optimized"},
      {"x", "Memory optimized"},        {"z", "Memory optimized"},
      {"i", "Storage optimized"},       {"d", "Storage optimized"},
      {"h", "Storage optimized"}};
  std::string lower = lower_copy(family);
  for (const auto& [prefix, category] : table) {
    if (lower.starts_with(prefix)) {
      return category;
    }
  }
  return "Other";
}

// Works in stages, each with its own error text: inflate, check UTF-8, parse, then pick out "meta"
// and "types". The individual records are not looked at here; from_data does that.
std::expected<CatalogData, std::string> decode_catalog(std::string_view compressed) {
  auto text = s3_archive::gunzip_capped(compressed, inflated_cap);
  if (!text) {
    return std::unexpected("EC2 catalog is not valid gzip: " + text.error());
  }
  if (!csv_service::is_valid_utf8(*text)) {
    return std::unexpected(
        std::string("EC2 catalog is not valid gzip: stream did not contain valid UTF-8"));
  }
  Json doc;
  try {
    doc = Json::parse(*text);
  } catch (const Json::exception& e) {
    return std::unexpected(std::string("EC2 catalog is not valid JSON: ") + e.what());
  }
  if (!doc.is_object()) {
    return std::unexpected(std::string("EC2 catalog is not valid JSON: ") +
                           json_io::invalid_type(doc, "struct CatalogData"));
  }
  CatalogData data;
  auto meta = doc.find("meta");
  if (meta == doc.end()) {
    return std::unexpected(std::string("EC2 catalog is not valid JSON: missing field `meta`"));
  }
  auto decoded = json_io::decode<Ec2CatalogMeta>(*meta);
  if (!decoded) {
    return std::unexpected("EC2 catalog is not valid JSON: " + decoded.error());
  }
  data.meta = std::move(*decoded);
  auto types = doc.find("types");
  if (types == doc.end() || !types->is_array()) {
    return std::unexpected(std::string("EC2 catalog is not valid JSON: ") +
                           (types == doc.end() ? "missing field `types`"
                                               : json_io::invalid_type(*types, "a sequence")));
  }
  // Moves the array out of the document instead of copying what may be a large tree; doc is not
  // read again afterwards.
  data.types = std::move(*types);
  return data;
}

// Consumes the data. One bad record fails the whole catalog, so a partly filled one is never
// returned.
std::expected<Ec2Catalog, std::string> Ec2Catalog::from_data(CatalogData data) {
  Ec2Catalog out;
  out.meta_ = std::move(data.meta);
  out.entries_.reserve(data.types.size());
  for (auto& record : data.types) {
    auto e = entry_of(std::move(record));
    if (!e) {
      return std::unexpected(e.error());
    }
    out.entries_.push_back(std::move(*e));
  }
  // Order is family, then virtual before bare metal, then vCPUs, memory and name. Bare metal is
  // tested before size, so it closes its family even when a virtual type has as many vCPUs. Search
  // results inherit this order.
  std::stable_sort(out.entries_.begin(), out.entries_.end(),
                   [](const CatalogEntry& x, const CatalogEntry& y) {
                     const auto& a = x.row;
                     const auto& b = y.row;
                     if (int c = natural_cmp(a.family, b.family); c != 0) {
                       return c < 0;
                     }
                     if (a.bareMetal != b.bareMetal) {
                       return !a.bareMetal;
                     }
                     if (a.vcpus != b.vcpus) {
                       return a.vcpus < b.vcpus;
                     }
                     if (a.memoryMib != b.memoryMib) {
                       return a.memoryMib < b.memoryMib;
                     }
                     return natural_cmp(a.name, b.name) < 0;
                   });
  return out;
}

// All given filters must hold together. Apart from the name query, the text filters compare
// exactly, including case.
Ec2SearchResult Ec2Catalog::search(const Ec2SearchFilters& f) const {
  Query query = parse_query(f.query.value_or(""));
  // Treats an empty string like an absent filter. The pointers lead into f, which outlives the
  // loop.
  auto given = [](const std::optional<std::string>& v) -> const std::string* {
    return v && !v->empty() ? &*v : nullptr;
  };
  const std::string* region = given(f.region);
  // A region that the metadata does not list is dropped as a filter, so it returns types from all
  // regions rather than an empty result.
  if (region &&
      std::find(meta_.regions.begin(), meta_.regions.end(), *region) == meta_.regions.end()) {
    region = nullptr;
  }
  const std::string* category = given(f.category);
  const std::string* family = given(f.family);
  const std::string* arch = given(f.architecture);
  Ec2SearchResult out;
  for (const auto& e : entries_) {
    const auto& r = e.row;
    if (!query_matches({r.name}, query)) {
      continue;
    }
    if (region && std::find(e.regions.begin(), e.regions.end(), *region) == e.regions.end()) {
      continue;
    }
    if ((category && r.category != *category) || (family && r.family != *family)) {
      continue;
    }
    if (arch &&
        std::find(r.architectures.begin(), r.architectures.end(), *arch) == r.architectures.end()) {
      continue;
    }
    if (f.minVcpus && r.vcpus < *f.minVcpus) {
      continue;
    }
    // The small tolerance keeps a type whose memory equals the requested minimum from being lost
    // to floating-point error.
    if (f.minMemoryGib && r.memoryGib + 0.000000001 < *f.minMemoryGib) {
      continue;
    }
    if ((f.currentGenerationOnly.value_or(false) && !r.currentGeneration) ||
        (f.acceleratedOnly.value_or(false) && !r.accelerators)) {
      continue;
    }
    out.items.push_back(r);
  }
  out.total = out.items.size();
  return out;
}

// Counts entries per family with a linear search of the summaries so far; the category comes from
// the first entry seen.
std::vector<FamilySummary> Ec2Catalog::families() const {
  std::vector<FamilySummary> out;
  for (const auto& e : entries_) {
    auto it = std::find_if(out.begin(), out.end(),
                           [&](const FamilySummary& s) { return s.family == e.row.family; });
    if (it == out.end()) {
      out.push_back({e.row.family, e.row.category, 1});
    } else {
      ++it->count;
    }
  }
  std::stable_sort(out.begin(), out.end(), [](const FamilySummary& a, const FamilySummary& b) {
    return natural_cmp(a.family, b.family) < 0;
  });
  return out;
}

// Trims ASCII blanks and ignores ASCII case, but otherwise needs the full name: wildcards and
// partial names find nothing. The result carries the source record along with the row and regions.
std::optional<InstanceTypeDetail> Ec2Catalog::detail(std::string_view name) const {
  while (!name.empty() && is_space_byte(static_cast<unsigned char>(name.front()))) {
    name.remove_prefix(1);
  }
  while (!name.empty() && is_space_byte(static_cast<unsigned char>(name.back()))) {
    name.remove_suffix(1);
  }
  std::string wanted = lower_copy(name);
  for (const auto& e : entries_) {
    if (lower_copy(e.row.name) == wanted) {
      return InstanceTypeDetail{e.row, e.regions, e.raw};
    }
  }
  return std::nullopt;
}

// A failed build is kept just like a good one, so later calls return the same error without
// another try. Callers must check the result before using the catalog.
const std::expected<Ec2Catalog, std::string>& catalog() {
  // Built once; concurrent first callers wait for the one build (static initialisation).
  static const std::expected<Ec2Catalog, std::string> built = [] {
    // Views the embedded bytes in place, without a copy; the cast is needed because they are
    // declared as unsigned char.
    std::string_view bytes(reinterpret_cast<const char*>(nebrix_ec2_catalog),
                           nebrix_ec2_catalog_size);
    auto data = decode_catalog(bytes);
    if (!data) {
      return std::expected<Ec2Catalog, std::string>(std::unexpected(data.error()));
    }
    return Ec2Catalog::from_data(std::move(*data));
  }();
  return built;
}

}  // namespace nebrix::ec2_catalog_service
