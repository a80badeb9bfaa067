/*
 * Opens Parquet files from disk or over HTTP, describes their schema, sizes and statistics, and
 * reads windows, picked rows and single cells, mostly as display text. Opening parses the metadata
 * once into an OpenFile; later reads take that OpenFile, work out the row groups and rows they
 * need from row_group_starts, build a fresh byte source and pull record batches through
 * for_each_batch. Local sources report what they read to the file's watch, while URL sources share
 * the file's byte cache. begin_read and end_read go around a read to tell whether the file changed
 * during it. Column choices arrive as numbers of top-level fields, and an empty list means all
 * columns.
 */
#include "brookvault/parquet_service.hpp"

#include <algorithm>
#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <unordered_set>

#include <sys/stat.h>
#include <unistd.h>

#include "brookvault/export_pipeline.hpp"
#include "brookvault/record_hold.hpp"
#include "logging.hpp"
#include "platform/http/url.hpp"
#include "platform/parquet/compute.hpp"
#include "platform/parquet/format.hpp"
#include "platform/parquet/metadata.hpp"
#include "platform/parquet/schema.hpp"
#include "platform/runtime/thread_guard.hpp"

namespace nebrix::parquet_service {

namespace {

// Parquet stores row counts and byte sizes as signed numbers, so a damaged file can carry a
// negative one. Cast directly, -1 would become 2^64 - 1 and swamp every sum it enters; here it
// counts as 0.
std::uint64_t non_negative(std::int64_t v) { return v < 0 ? 0 : static_cast<std::uint64_t>(v); }

// The byte length of the first `chars` characters (counted by UTF-8 lead bytes) when the text is
// longer than that; nothing when it fits.
std::optional<std::size_t> cut_point(std::string_view text, std::size_t chars) {
  std::size_t seen = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // UTF-8 continuation bytes have the form 10xxxxxx, so a byte that does not match starts a new
    // character.
    if ((static_cast<unsigned char>(text[i]) & 0xC0U) != 0x80U) {
      // Tested before counting, so the index is where the first left-out character starts and no
      // character is split. For "aé€" and chars = 2, the starts are bytes 0, 1 and 3, and the
      // answer is 3. A text of exactly `chars` characters never gets here with seen == chars and
      // so is not cut.
      if (seen == chars) {
        return i;
      }
      ++seen;
    }
  }
  return std::nullopt;
}

// A range reader as the Parquet reader's byte source. Ranges announced by prefetch are fetched
// together and kept here until read, so other readers evicting them from the cache cannot lose
// them between the fetch and the read.
class HttpSource final : public parquet::ByteSource {
 public:
  explicit HttpSource(HttpRangeReader reader) : reader_(std::move(reader)) {}
  std::uint64_t size() const override { return reader_.size(); }
  std::uint64_t downloaded() const { return reader_.downloaded(); }

  std::expected<void, parquet::Error> prefetch(const std::vector<parquet::Range>& ranges) override {
    std::vector<ByteRange> want;
    want.reserve(ranges.size());
    for (const auto& r : ranges) {
      // Empty ranges and ranges outside the file are left out without an error; a later read_at of
      // such a range gives its own answer. The length is compared with what remains after the
      // offset, because offset + length could wrap around for a huge length.
      if (r.length > 0 && r.offset <= reader_.size() && r.length <= reader_.size() - r.offset) {
        want.push_back({r.offset, r.offset + r.length});
      }
    }
    auto got = reader_.get_byte_ranges(want);
    if (!got) {
      return std::unexpected(failure(got.error()));
    }
    // Replaced only once the new ranges have arrived, so a failed prefetch leaves the earlier ones
    // in place. Each success drops the previous set, which bounds the memory held here to one
    // announcement.
    pinned_.clear();
    // The answers come in the order of `want`, so index i pairs each range with its own bytes.
    for (std::size_t i = 0; i < want.size(); ++i) {
      pinned_.emplace_back(want[i], std::move((*got)[i]));
    }
    return {};
  }

  std::expected<std::string, parquet::Error> read_at(std::uint64_t offset,
                                                     std::uint64_t length) override {
    // Written with a subtraction so that it cannot wrap: the second test runs only when offset <=
    // size. Past this point offset + length is known to fit within the file.
    if (offset > reader_.size() || length > reader_.size() - offset) {
      return std::unexpected(parquet::make_error(parquet::ErrorKind::corrupt,
                                                 "range " + std::to_string(offset) + ".." +
                                                     std::to_string(offset + length) +
                                                     " lies past the end of the file"));
    }
    // An empty read is valid anywhere up to and including the end of the file, and needs no
    // request.
    if (length == 0) {
      return std::string();
    }
    const ByteRange want{offset, offset + length};
    for (const auto& [range, bytes] : pinned_) {
      // The read must lie whole inside one announced range; one that straddles two falls through
      // to the reader below. With 100..500 kept, a read of 50 bytes at 200 is answered by
      // substr(100, 50).
      if (range.start <= want.start && range.end >= want.end) {
        return std::string(bytes.data.substr(want.start - range.start, length));
      }
    }
    // Not announced beforehand, or not covered by one announced range: the cache answers, or a
    // request is made for it.
    auto got = reader_.get_bytes(want);
    if (!got) {
      return std::unexpected(failure(got.error()));
    }
    return std::string(got->data);
  }

 private:
  // Failed transfers are reported as io, which keeps them apart from the corrupt kind that read_at
  // uses for ranges the file cannot hold.
  static parquet::Error failure(const std::string& text) {
    return parquet::make_error(parquet::ErrorKind::io, "Parquet error: " + text);
  }
  HttpRangeReader reader_;
  std::vector<std::pair<ByteRange, Bytes>> pinned_;
};

// A local file whose every read is noted by the file's watch.
class WatchedSource final : public parquet::ByteSource {
 public:
  WatchedSource(std::unique_ptr<parquet::ByteSource> inner,
                std::shared_ptr<parquet_watch::ContentWatch> watch)
      : inner_(std::move(inner)), watch_(std::move(watch)) {}
  std::uint64_t size() const override { return inner_->size(); }
  std::expected<std::string, parquet::Error> read_at(std::uint64_t offset,
                                                     std::uint64_t length) override {
    auto bytes = inner_->read_at(offset, length);
    // Only bytes that were really read are noted; a failed read leaves the watch as it was.
    if (bytes) {
      watch_->note(offset, *bytes);
    }
    return bytes;
  }
  // The answer is the inner source's own. Where it allows concurrent reads, the watch's note() is
  // called concurrently as well.
  bool concurrent_reads() const override { return inner_->concurrent_reads(); }

 private:
  std::unique_ptr<parquet::ByteSource> inner_;
  std::shared_ptr<parquet_watch::ContentWatch> watch_;  // shared with the open file
};

// A node without a repetition, which in Parquet is the schema root, reads as REQUIRED.
std::string repetition_text(const std::optional<parquet::Repetition>& r) {
  return r ? parquet::repetition_name(*r) : "REQUIRED";
}

// Copies one schema node into `out` and recurses depth-first, so leaves are appended in the order
// Parquet numbers them. `child` is false for the root alone. `leaves` may be null when only the
// tree is wanted, and the same pointer goes down the whole recursion.
void walk(const OpenFile& file, const parquet::SchemaNode& node, const std::string& parent,
          bool child, SchemaNode& out, std::vector<ColumnInfo>* leaves) {
  out.name = node.name;
  // The root's path is empty, so its name never shows up in a column's path: a top-level "address"
  // has the path "address", and its child "city" has "address.city".
  out.path = !child ? "" : parent.empty() ? node.name : parent + "." + node.name;
  if (node.repetition) {
    out.repetition = parquet::repetition_name(*node.repetition);
  }
  if (node.logical) {
    out.logicalType = parquet::logical_type_label(*node.logical);
  }
  out.family = parquet::parquet_family(node);
  // A leaf carries both a physical type and a leaf number. Its definition and repetition levels
  // come from the descriptor, which has worked them out from all the ancestors; the node alone
  // does not hold them.
  if (node.physical && node.leaf) {
    const auto& leaf = file.parsed.descriptor->leaves.at(*node.leaf);
    out.leafIndex = node.leaf;
    out.physicalType = parquet::physical_type_name(*node.physical);
    out.maxDefLevel = leaf.max_def;
    out.maxRepLevel = leaf.max_rep;
    if (leaves) {
      leaves->push_back(ColumnInfo{.leafIndex = *node.leaf,
                                   .name = out.path,
                                   .physicalType = *out.physicalType,
                                   .logicalType = out.logicalType,
                                   .repetition = repetition_text(node.repetition),
                                   .maxDefLevel = leaf.max_def,
                                   .maxRepLevel = leaf.max_rep,
                                   .family = out.family});
    }
    return;
  }
  // Replaces the family set above, since only leaves return early: whatever reaches this line is
  // shown as nested, even a group without children.
  out.family = "nested";
  // The schema depth was checked when the descriptor was built, so recursion stays shallow.
  for (const auto& c : node.children) {
    SchemaNode n;
    walk(file, c, out.path, true, n, leaves);
    out.children.push_back(std::move(n));
  }
}

// The part of opening that local files and URLs share. The cache made here is empty; open_url
// swaps in the one it has already read through, and open_local adds the watch. The sizes in
// grid_columns are still unset until describe runs.
OpenFile finish_open(Source source, std::uint64_t size, parquet::ParsedFile parsed) {
  if (parsed.meta->page_index_note) {
    // The file still opens and reads, a row group at a time; the grid says there is no index.
    logging::logger("nebrix::parquet_service")
        ->warn("{}: {}", source.display_name(), *parsed.meta->page_index_note);
  }
  OpenFile f;
  f.source = std::move(source);
  f.parsed = std::move(parsed);
  f.cache = std::make_shared<ByteCache>();
  f.file_size = size;
  std::uint64_t total = 0;
  // Running totals, with one entry more than there are groups. Groups of 100, 50 and 70 rows give
  // 0, 100, 150, 220, so group g always spans starts[g] up to starts[g + 1], the last group
  // included.
  for (const auto& rg : f.parsed.meta->row_groups) {
    f.row_group_starts.push_back(total);
    total += non_negative(rg.num_rows);
  }
  f.row_group_starts.push_back(total);
  // Grid columns are the top-level fields of the columnar schema. Their index is the number that
  // callers pass back as a root.
  const auto& fields = f.parsed.schema->fields;
  for (std::size_t i = 0; i < fields.size(); ++i) {
    f.grid_columns.push_back(GridColumn{.index = i,
                                        .name = fields[i].name,
                                        .dataType = columnar::display(fields[i].type),
                                        .family = parquet::columnar_family(fields[i].type),
                                        .nullable = fields[i].nullable});
  }
  return f;
}

// Fills leaf_columns and the per-field sizes. It must follow finish_open, because it completes the
// grid_columns made there, and column_stats later relies on leaf_columns.
void describe(OpenFile& f) {
  schema_tree(f, &f.leaf_columns);
  // At least 1, because it divides below and a file may have no rows.
  const std::uint64_t rows = std::max<std::uint64_t>(1, f.num_rows());
  // Once per leaf and per top-level field, so a wide schema opens in linear time.
  const auto& desc = *f.parsed.descriptor;
  std::vector<std::uint64_t> per_leaf(desc.leaves.size(), 0);
  for (const auto& rg : f.meta().row_groups) {
    // A row group may list fewer or more columns than the schema has leaves; only the numbers both
    // sides know are added.
    for (std::size_t leaf = 0; leaf < rg.columns.size() && leaf < per_leaf.size(); ++leaf) {
      if (rg.columns[leaf].meta_data) {
        per_leaf[leaf] += non_negative(rg.columns[leaf].meta_data->total_compressed_size);
      }
    }
  }
  // Fields are matched by name, as leaf_indices_for_roots does, so a repeated name sums both.
  std::unordered_map<std::string_view, std::uint64_t> by_name;
  for (std::size_t r = 0; r < desc.root_leaves.size() && r < f.grid_columns.size(); ++r) {
    std::uint64_t sum = 0;
    for (std::size_t leaf : desc.root_leaves[r]) {
      sum += per_leaf[leaf];
    }
    // The keys are views into the names held by grid_columns, which must not be moved or renamed
    // while the map lives; the loop below changes sizes only. Two fields both named "a" with 300
    // and 200 bytes each end up showing 500.
    by_name[f.grid_columns[r].name] += sum;
  }
  for (auto& g : f.grid_columns) {
    auto it = by_name.find(g.name);
    g.compressedSize = it == by_name.end() ? 0 : it->second;
    // Whole bytes, rounded down: 900 bytes over 1000 rows shows as 0.
    g.bytesPerRow = g.compressedSize / rows;
  }
}

}  // namespace

// Uses the steady clock, so setting the system time does not disturb it. The result is held within
// 32 bits, which is enough for about 49 days; anything longer stays at the maximum.
std::uint32_t ms_since(std::chrono::steady_clock::time_point t0) {
  auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0)
          .count();
  return static_cast<std::uint32_t>(std::clamp<std::int64_t>(ms, 0, UINT32_MAX));
}

std::string Source::display_name() const {
  // A location may have no last piece to show. The fallback then goes through redact, so the raw
  // address is not what gets displayed.
  std::string last = table_files::last_piece(location, is_url());
  return last.empty() ? http::redact(location) : last;
}

std::string Source::shown() const { return table_files::shown_location(location, is_url()); }

// Every key is written for each node, with null for an absent optional, so a consumer can tell a
// missing type from a missing key. Children are converted recursively and are an empty array on
// leaves.
Json SchemaNode::to_json() const {
  Json j = Json::object();
  j["name"] = name;
  j["path"] = path;
  j["leafIndex"] = leafIndex ? Json(*leafIndex) : Json(nullptr);
  j["physicalType"] = physicalType ? Json(*physicalType) : Json(nullptr);
  j["logicalType"] = logicalType ? Json(*logicalType) : Json(nullptr);
  j["repetition"] = repetition ? Json(*repetition) : Json(nullptr);
  j["maxDefLevel"] = maxDefLevel;
  j["maxRepLevel"] = maxRepLevel;
  j["family"] = family;
  Json kids = Json::array();
  for (const auto& c : children) {
    kids.push_back(c.to_json());
  }
  j["children"] = std::move(kids);
  return j;
}

// The keys match the member names one for one. As in the schema nodes, an absent createdBy is
// written as null and not left out.
Json FileInfo::to_json() const {
  Json j = Json::object();
  j["id"] = id;
  j["name"] = name;
  j["sourceLabel"] = sourceLabel;
  j["fileSize"] = fileSize;
  j["numRows"] = numRows;
  j["numRowGroups"] = numRowGroups;
  j["numColumns"] = numColumns;
  j["createdBy"] = createdBy ? Json(*createdBy) : Json(nullptr);
  j["version"] = version;
  j["hasPageIndex"] = hasPageIndex;
  j["hasBloomFilters"] = hasBloomFilters;
  j["codecs"] = codecs;
  j["keyValueMetadata"] = json_io::encode(keyValueMetadata);
  j["schema"] = schema.to_json();
  j["columns"] = json_io::encode(columns);
  j["gridColumns"] = json_io::encode(gridColumns);
  j["rowGroupStarts"] = rowGroupStarts;
  j["rowGroupRows"] = rowGroupRows;
  j["suggestedPageRows"] = suggestedPageRows;
  j["avgRowBytes"] = avgRowBytes;
  j["elapsedMs"] = elapsedMs;
  return j;
}

// Takes the file-level count, not the sum of the row groups that row_group_starts ends with.
std::uint64_t OpenFile::num_rows() const { return non_negative(parsed.meta->num_rows); }

// One chunk with an offset index is enough for true, so a true answer does not promise an index
// for every column. estimate_bytes therefore checks each chunk again.
bool OpenFile::has_page_index() const {
  const auto& pi = parsed.meta->page_index;
  if (!pi) {
    return false;
  }
  for (const auto& group : pi->offset) {
    for (const auto& entry : group) {
      if (entry) {
        return true;
      }
    }
  }
  return false;
}

// The parts cover for one another: the process id separates processes running at once, the time
// separates runs that reuse a process id, and the counter separates ids made in the same clock
// tick. The shape is pq-812-5000-0 for process 812, time 5000 and the first id.
std::string new_file_id() {
  static std::atomic<std::uint64_t> counter{0};
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                std::chrono::system_clock::now().time_since_epoch())
                .count();
  return "pq-" + std::to_string(::getpid()) + "-" + std::to_string(ns < 0 ? 0 : ns) + "-" +
         std::to_string(counter.fetch_add(1));
}

std::expected<OpenFile, std::string> open_local(const std::string& path) {
  struct stat st{};
  // Asked first so that a missing or unreachable path is reported with the system's own reason,
  // before the watch or the reader touches it.
  if (::stat(path.c_str(), &st) != 0) {
    return std::unexpected("Cannot stat '" + path +
                           "': " + std::error_code(errno, std::generic_category()).message());
  }
  // Taken before the read: a change while it runs shows as another stamp at the next look.
  auto watch = std::make_shared<parquet_watch::ContentWatch>(path, table_files::stamp_of(path));
  auto file = parquet::FileSource::open(path);
  if (!file) {
    return std::unexpected("Cannot open '" + path + "': " + file.error().message);
  }
  // The metadata is read through the watch too, so the bytes the whole description rests on are
  // among those noted. The source gets its own reference to the watch, and the file keeps the
  // other.
  WatchedSource src(std::move(*file), watch);
  auto parsed = parquet::read_metadata(src);
  if (!parsed) {
    return std::unexpected("Not a readable Parquet file: " + parsed.error().message);
  }
  OpenFile f = finish_open(Source{Source::Kind::local, path}, src.size(), std::move(*parsed));
  f.watch = std::move(watch);
  describe(f);
  return f;
}

std::expected<OpenFile, std::string> open_url(const std::string& url) {
  // Made before the reader because the reader's first answer pins the file's version in it.
  // Keeping this same cache in the OpenFile holds later reads to that version and lets them reuse
  // bytes fetched while opening.
  auto cache = std::make_shared<ByteCache>();
  auto reader = HttpRangeReader::open(url, cache);
  if (!reader) {
    return std::unexpected(reader.error());
  }
  // Taken now because the reader is moved into the source on the next line.
  const std::uint64_t size = reader->size();
  HttpSource src(std::move(*reader));
  auto parsed = parquet::read_metadata(src);
  if (!parsed) {
    return std::unexpected("Not a readable Parquet file: " + parsed.error().message);
  }
  OpenFile f = finish_open(Source{Source::Kind::url, url}, size, std::move(*parsed));
  // Replaces the empty cache from finish_open; without this, later readers would start with no
  // pinned version and could mix bytes of two versions of the file.
  f.cache = std::move(cache);
  describe(f);
  return f;
}

// Builds the tree anew on each call. When `leaves` is given, one entry per leaf is appended to it
// without clearing it first, so callers pass an empty list.
SchemaNode schema_tree(const OpenFile& file, std::vector<ColumnInfo>* leaves) {
  SchemaNode root;
  walk(file, file.parsed.descriptor->root, "", false, root, leaves);
  root.family = "nested";
  return root;
}

// Works from the parsed metadata alone and reads nothing from the source. The elapsed time is the
// caller's measurement and is only passed on.
FileInfo file_info(const std::string& id, const OpenFile& file, std::uint32_t elapsed_ms) {
  FileInfo info;
  std::vector<ColumnInfo> leaves;
  info.schema = schema_tree(file, &leaves);
  info.id = id;
  info.name = file.source.display_name();
  info.sourceLabel = file.source.shown();
  info.fileSize = file.file_size;
  info.numRows = file.num_rows();
  info.numRowGroups = file.num_row_groups();
  info.numColumns = leaves.size();
  info.createdBy = file.meta().created_by;
  info.version = file.meta().version;
  info.hasPageIndex = file.has_page_index();
  // A set, so each codec is listed once and in sorted order however many chunks use it.
  std::set<std::string> codecs;
  std::uint64_t compressed = 0;
  for (const auto& rg : file.meta().row_groups) {
    info.rowGroupRows.push_back(non_negative(rg.num_rows));
    for (const auto& c : rg.columns) {
      if (!c.meta_data) {
        continue;
      }
      codecs.insert(parquet::codec_text(c.meta_data->codec));
      // True as soon as one chunk of the file has a bloom filter.
      info.hasBloomFilters = info.hasBloomFilters || c.meta_data->bloom_filter_offset.has_value();
      compressed += non_negative(c.meta_data->total_compressed_size);
    }
  }
  info.codecs.assign(codecs.begin(), codecs.end());
  for (const auto& kv : file.meta().key_value_metadata) {
    info.keyValueMetadata.push_back({kv.key, kv.value});
  }
  info.columns = std::move(leaves);
  info.gridColumns = file.grid_columns;
  info.rowGroupStarts = file.row_group_starts;
  // Pages are sized to hold about 2 MiB of compressed data, within 32 to 512 rows. At 20000 bytes
  // per row that is 2097152 / 20000 = 104 rows; at 100000 it would be 20 and is raised to 32; at
  // 1000 it would be 2097 and is lowered to 512. The average is at least 1, so the division is
  // defined, and a file without rows keeps the defaults.
  if (info.numRows > 0) {
    info.avgRowBytes = std::max<std::uint64_t>(compressed / info.numRows, 1);
    info.suggestedPageRows =
        static_cast<std::uint32_t>(std::clamp<std::uint64_t>(2097152 / info.avgRowBytes, 32, 512));
  }
  info.elapsedMs = elapsed_ms;
  return info;
}

// Turns top-level field numbers into leaf numbers. With fields a (leaf 0), b (leaves 1 and 2) and
// c (leaf 3), roots {2, 1} give 1, 2, 3: the order of the request and repeats in it do not matter.
// Fields sharing a chosen name are all included.
std::vector<std::size_t> leaf_indices_for_roots(const OpenFile& file,
                                                const std::vector<std::uint64_t>& roots) {
  const auto& leaves = file.parsed.descriptor->leaves;
  std::vector<std::size_t> out;
  if (roots.empty()) {
    for (std::size_t i = 0; i < leaves.size(); ++i) {
      out.push_back(i);
    }
    return out;
  }
  std::unordered_set<std::string_view> names;
  for (auto r : roots) {
    // Unknown field numbers are passed over here; check_roots is what reports them. If none is
    // known the result is empty, unlike an empty request, which selects every leaf.
    if (r < file.num_roots()) {
      names.insert(file.parsed.schema->fields[r].name);
    }
  }
  // Leaves are numbered depth-first, so the fields' leaf lists in field order stay ascending.
  const auto& root_leaves = file.parsed.descriptor->root_leaves;
  for (std::size_t r = 0; r < root_leaves.size() && r < file.num_roots(); ++r) {
    if (names.contains(file.parsed.schema->fields[r].name)) {
      out.insert(out.end(), root_leaves[r].begin(), root_leaves[r].end());
    }
  }
  return out;
}

// Each read gets its own source. For a URL this opens a new reader over the file's existing cache,
// which compares the file's version with the pinned one, so this call already fails if the file
// was replaced.
std::expected<std::unique_ptr<parquet::ByteSource>, std::string> open_source(const OpenFile& file) {
  if (file.source.is_url()) {
    auto reader = HttpRangeReader::open(file.source.location, file.cache);
    if (!reader) {
      return std::unexpected(reader.error());
    }
    return std::make_unique<HttpSource>(std::move(*reader));
  }
  auto src = parquet::FileSource::open(file.source.location);
  if (!src) {
    return std::unexpected("Cannot open '" + file.source.location + "': " + src.error().message);
  }
  // Without a watch the plain file source is enough, as there is nobody to report the bytes to.
  if (!file.watch) {
    return std::unique_ptr<parquet::ByteSource>(std::move(*src));
  }
  return std::make_unique<WatchedSource>(std::move(*src), file.watch);
}

// Call before a read and hand the ticket to end_read afterwards. A URL needs no stamp, since its
// cache remembers whether an answer was of another version; a file without a watch also gets an
// empty ticket, which end_read accepts.
std::expected<ReadTicket, std::string> begin_read(const OpenFile& file) {
  if (file.source.is_url() && file.cache && file.cache->changed.load()) {
    return std::unexpected(std::string(changed_at_source_text));
  }
  if (!file.watch) {
    return ReadTicket{};
  }
  auto stamp = file.watch->current();
  if (!stamp) {
    return std::unexpected(stamp.error());
  }
  return ReadTicket{*stamp};
}

// The second half of the check. The cache's flag is looked at again because any reader of the same
// file may have met another version since begin_read; for a watched file, the stamp taken at the
// start is compared now. Data read in between should be used only if this succeeds.
std::expected<void, std::string> end_read(const OpenFile& file, const ReadTicket& ticket) {
  if (file.source.is_url() && file.cache && file.cache->changed.load()) {
    return std::unexpected(std::string(changed_at_source_text));
  }
  if (!file.watch || !ticket.stamp) {
    return {};
  }
  return file.watch->still(*ticket.stamp);
}

// ---- windows ----

std::size_t row_group_of(const OpenFile& file, std::uint64_t row) {
  // Finds the first start greater than the row and steps back one. With starts 0, 100, 150 and the
  // total 220, row 120 finds 150 at index 2 and so lies in group 1. A row past the end lands in
  // the last group.
  const auto& s = file.row_group_starts;
  // Only the per-group starts (not the final total) take part in the search.
  auto k = static_cast<std::size_t>(std::upper_bound(s.begin(), s.end() - 1, row) - s.begin());
  // Empty groups share their start with the next one, and stepping back from the first greater
  // start picks the last of the equals, which is the one holding the row. For starts 0, 100, 100
  // and a total of 150, row 100 is in group 2.
  return k == 0 ? 0 : k - 1;
}

// Fits a requested window to the file and names the row groups it touches. With starts 0, 100,
// 150, 220, a request for 50 rows at 120 ends at 170, touches groups 1 and 2 and skips 20 rows.
// Callers must look at len first: when it is 0, no groups are planned.
WindowPlan plan_window(const OpenFile& file, std::uint64_t start, std::uint32_t limit,
                       const std::vector<std::uint64_t>& roots) {
  WindowPlan p;
  const std::uint64_t total = file.num_rows();
  // A start past the end becomes the end, so total - p.start below cannot wrap and the window
  // comes out empty.
  p.start = std::min(start, total);
  // A limit of 0 is treated as 1, and a large one is held to max_window_rows.
  const std::uint64_t clamped = limit == 0 ? 1 : std::min(limit, max_window_rows);
  p.len = static_cast<std::uint32_t>(std::min(total - p.start, clamped));
  if (p.len == 0) {
    return p;
  }
  const std::uint64_t end = p.start + p.len;
  const std::size_t groups = file.num_row_groups();
  for (std::size_t g = row_group_of(file, p.start); g < groups && file.row_group_starts[g] < end;
       ++g) {
    p.row_groups.push_back(g);
  }
  // Counted from the start of the first planned group, since the reader sees only the planned
  // groups and not the rows before them.
  p.skip = p.start - file.row_group_starts[p.row_groups.front()];
  p.estimate = estimate_bytes(file, p.row_groups, roots, p.start, end);
  return p;
}

// Adds up the compressed bytes needed for rows [first, end) of the chosen columns. A chunk with an
// offset index counts only the pages that overlap those rows; one without counts whole, because
// nothing tells where its pages begin.
std::uint64_t estimate_bytes(const OpenFile& file, const std::vector<std::size_t>& row_groups,
                             const std::vector<std::uint64_t>& roots, std::uint64_t first,
                             std::uint64_t end) {
  const auto leaves = leaf_indices_for_roots(file, roots);
  const auto& meta = file.meta();
  std::uint64_t sum = 0;
  for (std::size_t g : row_groups) {
    const auto& rg = meta.row_groups[g];
    const std::uint64_t base = file.row_group_starts[g];
    for (std::size_t leaf : leaves) {
      if (leaf >= rg.columns.size()) {
        continue;
      }
      const auto* chunk = rg.columns[leaf].meta_data ? &*rg.columns[leaf].meta_data : nullptr;
      const std::uint64_t whole = chunk ? non_negative(chunk->total_compressed_size) : 0;
      if (!meta.page_index) {
        sum += whole;
        continue;
      }
      const auto& oi = meta.page_index->offset;
      if (g >= oi.size() || leaf >= oi[g].size() || !oi[g][leaf]) {
        sum += whole;
        continue;
      }
      const auto& pages = oi[g][leaf]->page_locations;
      for (std::size_t i = 0; i < pages.size(); ++i) {
        std::uint64_t from = base + non_negative(pages[i].first_row_index);
        // A page lists only its first row, so it runs up to the next page's first row, and the
        // last page runs to the end of the group. These numbers are relative to the group, hence
        // the added base.
        std::uint64_t to = i + 1 < pages.size() ? base + non_negative(pages[i + 1].first_row_index)
                                                : base + non_negative(rg.num_rows);
        // Both spans exclude their end. For rows 120 to 170, a page of rows 100 to 150 counts (100
        // < 170 and 150 > 120), while a page starting at 170 does not.
        if (from < end && to > first) {
          sum += non_negative(pages[i].compressed_page_size);
        }
      }
    }
  }
  return sum;
}

// Turns row numbers into alternating skip and take runs over the chosen groups. The rows must be
// strictly ascending: grouping, the run search and the estimate's use of front and back all depend
// on it.
RowsPlan plan_rows(const OpenFile& file, const std::vector<std::uint64_t>& rows,
                   const std::vector<std::uint64_t>& roots) {
  RowsPlan p;
  if (rows.empty()) {
    return p;
  }
  for (auto r : rows) {
    std::size_t g = row_group_of(file, r);
    // Comparing with the last group alone is enough to list each group once, because ascending
    // rows never go back to an earlier group.
    if (p.row_groups.empty() || p.row_groups.back() != g) {
      p.row_groups.push_back(g);
    }
  }
  // Positions in the selection count through the chosen groups as if they were laid end to end.
  // `base` is the number of rows in the chosen groups before this one, and `cursor` is the
  // position just after the last run.
  std::uint64_t base = 0;
  std::uint64_t cursor = 0;
  std::size_t i = 0;
  for (std::size_t g : p.row_groups) {
    const std::uint64_t s = file.row_group_starts[g];
    const std::uint64_t e = file.row_group_starts[g + 1];
    while (i < rows.size() && rows[i] < e) {
      if (rows[i] < s) {
        ++i;  // cannot happen for ascending rows; keeps the walk finite on bad input
        continue;
      }
      // With starts 0, 100, 150, 220 and rows 3, 4, 160, groups 0 and 2 are chosen. Rows 3 and 4
      // give skip 3, take 2, leaving the cursor at 5; row 160 sits at 160 - 150 + 100 = 110, which
      // gives skip 105, take 1.
      const std::uint64_t pos = rows[i] - s + base;
      if (cursor < pos) {
        p.selection.push_back({pos - cursor, true});
      }
      std::uint64_t run = 1;
      // Neighbouring rows join into one run, but never past the group's end, because the next
      // group brings its own base. A run over that border becomes two takes with no skip between
      // them.
      while (i + run < rows.size() && rows[i + run] == rows[i] + run && rows[i + run] < e) {
        ++run;
      }
      p.selection.push_back({run, false});
      cursor = pos + run;
      i += run;
    }
    base += e - s;
  }
  // Covers everything from the first to the last picked row within the chosen groups, so pages
  // lying between two picked rows are counted as well.
  p.estimate = estimate_bytes(file, p.row_groups, roots, rows.front(), rows.back() + 1);
  p.len = static_cast<std::uint32_t>(rows.size());
  return p;
}

// Renders `count` values from `offset` on and lists which of them were shortened. Those positions
// count from the start of this call's output, not from the start of the array.
std::pair<std::vector<std::optional<std::string>>, std::vector<std::uint32_t>> format_column(
    const columnar::Array& array, std::int64_t offset, std::int64_t count) {
  std::vector<std::optional<std::string>> values;
  std::vector<std::uint32_t> cut;
  values.reserve(static_cast<std::size_t>(std::max<std::int64_t>(count, 0)));
  // Made once per column. If the type cannot be rendered, each non-null cell says so and the call
  // still succeeds, so one such column does not cost the others their values.
  auto shown = columnar::ValueFormatter::make(array);
  for (std::int64_t k = 0; k < count; ++k) {
    const std::int64_t i = offset + k;
    // Positions outside the array give a null like real nulls do, so the output always has `count`
    // entries and stays aligned with the other columns.
    if (i < 0 || i >= array.length || array.is_null(i)) {
      values.emplace_back(std::nullopt);
      continue;
    }
    if (!shown) {
      values.emplace_back("⟨cannot render " + columnar::display(array.type) + ": " + shown.error() +
                          "⟩");
      continue;
    }
    if (array.type.id == columnar::TypeId::utf8) {
      // Shown as stored: the cut is made in the value's own bytes, so a long value is not
      // copied whole for the 200 characters shown.
      const std::string_view whole = array.value_bytes(i);
      const auto at = cut_point(whole, cut_chars);
      values.emplace_back(whole.substr(0, at.value_or(whole.size())));
      if (at) {
        cut.push_back(static_cast<std::uint32_t>(k));
      }
      continue;
    }
    std::string text = shown->format(i);
    // Other types have to be rendered in full before the length is known; the cut then falls on a
    // character boundary, so the text stays valid UTF-8.
    if (auto at = cut_point(text, cut_chars)) {
      text.resize(*at);
      cut.push_back(static_cast<std::uint32_t>(k));
    }
    values.emplace_back(std::move(text));
  }
  return {std::move(values), std::move(cut)};
}

// Renders the first element in full, without the length cut of format_column. A null, an empty
// array and a type that cannot be rendered all give no value, so callers cannot tell them apart.
std::optional<std::string> render_one(const columnar::Array& array) {
  if (array.length < 1 || array.is_null(0)) {
    return std::nullopt;
  }
  auto shown = columnar::ValueFormatter::make(array);
  if (!shown) {
    return std::nullopt;
  }
  return shown->format(0);
}

// Answers the error text for the first unknown field number, or nothing when all are known. An
// empty list passes, as it stands for all columns.
std::optional<std::string> check_roots(const OpenFile& file,
                                       const std::vector<std::uint64_t>& roots) {
  for (auto r : roots) {
    if (r >= file.num_roots()) {
      return "This file has no column " + std::to_string(r) + ".";
    }
  }
  return std::nullopt;
}

// The shared read loop. `handle` answers true to go on, false to stop early with success, or an
// error that ends the read. The two counters are optional and hold running totals, not the size of
// the latest batch.
std::expected<void, std::string> for_each_batch(
    const OpenFile& file, const parquet::ReadOptions& options,
    const std::function<std::expected<bool, std::string>(const columnar::RecordBatch&)>& handle,
    std::string_view read_prefix, std::uint64_t* bytes_read, std::uint64_t* bytes_downloaded) {
  auto src = open_source(file);
  if (!src) {
    return std::unexpected(src.error());
  }
  // Null for a local file; bytes_downloaded then keeps the value the caller gave it, so callers
  // start it at 0.
  const auto* http = dynamic_cast<const HttpSource*>(src->get());
  // The reader works on the source by reference. `src` is declared before it and so is destroyed
  // after it.
  auto reader = parquet::Reader::make(**src, file.parsed, options);
  if (!reader) {
    return std::unexpected("Cannot build Parquet reader: " + reader.error().message);
  }
  for (;;) {
    auto batch = reader->next();
    // The counters are updated before the batch is examined, so they also take in the work of a
    // call that failed or found the end.
    if (bytes_read != nullptr) {
      *bytes_read = reader->bytes_read();
    }
    if (bytes_downloaded != nullptr && http != nullptr) {
      *bytes_downloaded = http->downloaded();
    }
    if (!batch) {
      // The prefix marks errors of reading only; an error from `handle` is passed on in its own
      // words.
      return std::unexpected(std::string(read_prefix) + batch.error().message);
    }
    // A successful answer without a batch is the end of the data.
    if (!*batch) {
      return {};
    }
    auto more = handle(**batch);
    if (!more) {
      return std::unexpected(more.error());
    }
    if (!*more) {
      return {};
    }
  }
}

namespace {

std::vector<std::size_t> roots_of(const std::vector<std::uint64_t>& roots) {
  return {roots.begin(), roots.end()};
}

// What one window, rows or cell read holds of the process's budget: the most its pages may hold
// at once, taken before each page is decompressed (so reads at once share the exports' bound),
// and given back when the read's answer is made. The decoding threads of one read share it.
class ReadHold {
 public:
  explicit ReadHold(export_pipeline::Budget& budget) : hold_(budget) {}
  void attach(parquet::ReadOptions& options) {
    // The callback keeps a pointer to this object, so it must stay in place and outlive every use
    // of the options. Callers declare it ahead of the read for that reason.
    options.reserve = [this](std::uint64_t bytes) {
      std::lock_guard lock(mu_);
      // `bytes` is set against the whole amount held, not added to it: after requests for 10, 30
      // and 20 the hold was raised for the first two and the third changed nothing. The lock keeps
      // decoding threads from doing this check at the same time.
      if (bytes > hold_.held()) {
        (void)hold_.cover(bytes);
      }
    };
  }

 private:
  std::mutex mu_;
  record_hold::Hold hold_;
};

RowWindow collect_window(const std::vector<columnar::RecordBatch>& batches, std::uint64_t start,
                         std::uint32_t limit, const std::vector<std::size_t>& groups,
                         const std::vector<std::uint64_t>& roots, std::uint64_t bytes_read,
                         std::uint64_t downloaded, std::uint32_t elapsed) {
  RowWindow w;
  w.start = start;
  w.columnIndices = roots;
  w.bytesRead = bytes_read;
  w.bytesDownloaded = downloaded;
  w.elapsedMs = elapsed;
  w.rowGroupsTouched.assign(groups.begin(), groups.end());
  // Without a batch the number of columns is not known from the data, so the window keeps no
  // columns, though the counters and the touched groups are filled in.
  if (batches.empty()) {
    return w;
  }
  w.columns.resize(batches.front().columns.size());
  std::uint32_t taken = 0;
  for (const auto& b : batches) {
    if (taken >= limit) {
      break;
    }
    // The last batch may hold more than is still wanted. With a limit of 100 and batches of 64
    // rows, the first gives 64 and the second 36.
    const auto t = static_cast<std::uint32_t>(std::min<std::int64_t>(limit - taken, b.num_rows));
    for (std::size_t c = 0; c < w.columns.size() && c < b.columns.size(); ++c) {
      auto [values, cut] = format_column(*b.columns[c], 0, t);
      auto& col = w.columns[c];
      col.values.insert(col.values.end(), std::make_move_iterator(values.begin()),
                        std::make_move_iterator(values.end()));
      for (auto p : cut) {
        // format_column counts from the start of its batch, so the rows already taken are added:
        // position 5 of a batch that follows 64 rows becomes row 69 of the window.
        col.truncated.push_back(p + taken);
      }
    }
    taken += t;
  }
  // The rows really collected, which may be fewer than the limit if the data ended sooner.
  w.len = taken;
  return w;
}

// The first batches holding `want` rows, the compressed bytes read for them and the bytes this
// read downloaded (not those of other reads of the file running meanwhile).
std::expected<std::vector<columnar::RecordBatch>, std::string> read_some(
    const OpenFile& file, const parquet::ReadOptions& options, std::uint64_t want,
    std::uint64_t& bytes_read, std::uint64_t& downloaded) {
  std::vector<columnar::RecordBatch> kept;
  std::uint64_t held = 0;
  auto done = for_each_batch(
      file, options,
      [&](const columnar::RecordBatch& b) {
        held += static_cast<std::uint64_t>(b.num_rows);
        kept.push_back(b);
        // Stops as soon as enough rows are held, so no further batch is decoded. The last batch
        // may go over `want`; collect_window trims it.
        return std::expected<bool, std::string>(held < want);
      },
      "Read failed: ", &bytes_read, &downloaded);
  if (!done) {
    return std::unexpected(done.error());
  }
  return kept;
}

}  // namespace

// Plans the window, reads it and renders it as text. The roots are expected to have passed
// check_roots, since planning ignores unknown numbers while the reader gets them as they are.
std::expected<RowWindow, std::string> read_window(const OpenFile& file, std::uint64_t start,
                                                  std::uint32_t limit,
                                                  const std::vector<std::uint64_t>& roots,
                                                  export_pipeline::Budget& budget) {
  const auto t0 = std::chrono::steady_clock::now();
  WindowPlan plan = plan_window(file, start, limit, roots);
  // An empty file or a start at or past the end is answered here, without opening the source; the
  // start returned is the one fitted to the file.
  if (plan.len == 0) {
    RowWindow w;
    w.start = plan.start;
    w.columnIndices = roots;
    return w;
  }
  parquet::ReadOptions opts;
  opts.row_groups = plan.row_groups;
  // Left unset for an empty list, which reads all columns.
  if (!roots.empty()) {
    opts.roots = roots_of(roots);
  }
  // Large enough for the whole window to arrive in one batch, and never 0.
  opts.batch_size = std::max<std::size_t>(1, std::min<std::uint64_t>(plan.len, file.num_rows()));
  opts.memory_budget = read_memory_budget;
  ReadHold hold(budget);  // before the batches: given back once they are gone
  hold.attach(opts);
  // Few large row groups, or chunks without an offset index (read from their start up to the
  // window): a window's columns decode side by side, so it lasts about its slowest column.
  const std::size_t cores = std::max(1U, runtime::core_count());
  if (file.num_row_groups() < cores || !file.has_page_index()) {
    opts.decode_threads = std::min<std::size_t>(cores, 8);
  }
  // Both forms name the same rows, for example skip 20 then take 50. The selection is used when
  // there is a page index, and offset with limit when there is none.
  if (file.has_page_index()) {
    opts.selection = parquet::RowSelection{{plan.skip, true}, {plan.len, false}};
  } else {
    opts.offset = plan.skip;
    opts.limit = plan.len;
  }
  std::uint64_t bytes_read = 0;
  std::uint64_t downloaded = 0;
  auto batches = read_some(file, opts, plan.len, bytes_read, downloaded);
  if (!batches) {
    return std::unexpected(batches.error());
  }
  // Taken before the values are rendered, so the time shown covers planning and reading but not
  // the making of the text.
  const std::uint32_t elapsed = ms_since(t0);
  return collect_window(*batches, plan.start, plan.len, plan.row_groups, roots, bytes_read,
                        downloaded, elapsed);
}

// Reads rows picked by number, which must be strictly ascending as plan_rows needs. `start` plays
// no part in the read and is only handed back in the answer.
std::expected<RowWindow, std::string> read_rows(const OpenFile& file, std::uint64_t start,
                                                const std::vector<std::uint64_t>& rows,
                                                const std::vector<std::uint64_t>& roots) {
  const auto t0 = std::chrono::steady_clock::now();
  RowsPlan plan = plan_rows(file, rows, roots);
  if (plan.len == 0) {
    RowWindow w;
    w.start = start;
    w.columnIndices = roots;
    return w;
  }
  parquet::ReadOptions opts;
  opts.row_groups = plan.row_groups;
  if (!roots.empty()) {
    opts.roots = roots_of(roots);
  }
  // Picked rows are scattered, so they always go as a selection; offset and limit can describe
  // only one unbroken stretch.
  opts.selection = plan.selection;
  opts.batch_size = plan.len;
  opts.memory_budget = read_memory_budget;
  ReadHold hold(export_pipeline::shared_budget());
  hold.attach(opts);
  std::uint64_t bytes_read = 0;
  std::uint64_t downloaded = 0;
  auto batches = read_some(file, opts, plan.len, bytes_read, downloaded);
  if (!batches) {
    return std::unexpected(batches.error());
  }
  const std::uint32_t elapsed = ms_since(t0);
  RowWindow w = collect_window(*batches, start, plan.len, plan.row_groups, roots, bytes_read,
                               downloaded, elapsed);
  // Row i of the answer is row rows[i] of the file. The caller needs this because these rows,
  // unlike a window's, do not follow one another.
  w.rowIndices = rows;
  return w;
}

namespace {

// The first non-empty batch of a one-row read at `row` (offset and limit, as the cell reads do).
std::expected<std::optional<columnar::RecordBatch>, std::string> one_row(
    const OpenFile& file, std::uint64_t row, const std::optional<std::uint64_t>& column,
    export_pipeline::Budget& budget) {
  std::vector<std::uint64_t> roots;
  if (column) {
    roots.push_back(*column);
  }
  WindowPlan plan = plan_window(file, row, 1, roots);
  // plan_window moves a row past the end to the end and plans nothing, so such a row gives no
  // value and not an error.
  if (plan.len == 0 || row >= file.num_rows()) {
    return std::nullopt;
  }
  parquet::ReadOptions opts;
  opts.row_groups = plan.row_groups;
  if (column) {
    opts.roots = std::vector<std::size_t>{static_cast<std::size_t>(*column)};
  }
  opts.offset = plan.skip;
  opts.limit = 1;
  opts.batch_size = 1;
  opts.memory_budget = read_memory_budget;
  ReadHold hold(budget);
  hold.attach(opts);
  std::optional<columnar::RecordBatch> got;
  auto done = for_each_batch(file, opts, [&](const columnar::RecordBatch& b) {
    // A batch without rows or columns is passed over and the read goes on, so whatever is returned
    // has a first row and a first column.
    if (b.num_rows == 0 || b.columns.empty()) {
      return std::expected<bool, std::string>(true);
    }
    got = columnar::slice(b, 0, 1);
    return std::expected<bool, std::string>(false);
  });
  if (!done) {
    return std::unexpected(done.error());
  }
  return got;
}

}  // namespace

std::expected<std::optional<columnar::ArrayPtr>, std::string> read_cell_array(
    const OpenFile& file, std::uint64_t row, std::uint64_t column,
    export_pipeline::Budget& budget) {
  // Checked before reading, so an unknown column is an error, while a row past the end gives an
  // empty answer.
  if (column >= file.num_roots()) {
    return std::unexpected("This file has no column " + std::to_string(column) + ".");
  }
  auto b = one_row(file, row, column, budget);
  if (!b) {
    return std::unexpected(b.error());
  }
  if (!*b) {
    return std::nullopt;
  }
  // Only one column was asked for, and one_row never returns a batch without columns, so the first
  // one is the cell.
  return (*b)->columns.front();
}

// No column is named, so the row comes with every top-level field. Its memory is counted against
// the process's shared budget, where read_cell_array leaves the choice to its caller.
std::expected<std::optional<columnar::RecordBatch>, std::string> read_row_batch(
    const OpenFile& file, std::uint64_t row) {
  return one_row(file, row, std::nullopt, export_pipeline::shared_budget());
}

// ---- statistics ----

namespace {

// Finds the smallest or largest value by remembering its position, so it works for any type
// compare_values can order. For 4, null, 2 and smallest, position 0 is taken first, the null is
// skipped, and 2 wins at position 2. Ties keep the earlier value, and nulls alone give no result.
std::optional<std::string> reduce_extreme(const columnar::Array& values, bool smallest) {
  std::optional<std::int64_t> best;
  for (std::int64_t i = 0; i < values.length; ++i) {
    if (values.is_null(i)) {
      continue;
    }
    if (!best) {
      best = i;
      continue;
    }
    auto c = columnar::compare_values(values, *best, values, i);
    // A pair that cannot be compared leaves the current best standing.
    if (!c) {
      continue;
    }
    if ((smallest && *c > 0) || (!smallest && *c < 0)) {
      best = i;
    }
  }
  if (!best) {
    return std::nullopt;
  }
  // render_one shows the first element only, so the winner is sliced out into an array of its own.
  auto one = columnar::slice(values, *best, 1);
  return render_one(*one);
}

}  // namespace

std::pair<std::optional<std::string>, std::optional<std::string>> minmax_for(const OpenFile& file,
                                                                             std::size_t leaf) {
  const auto& leaves = file.parsed.descriptor->leaves;
  // Only leaves that are themselves top-level fields have a path of one piece. Leaves inside
  // nested fields get no extremes.
  if (leaf >= leaves.size() || leaves[leaf].path.size() != 1) {
    return {};
  }
  auto ext = parquet::row_group_extremes(file.parsed, leaf);
  // Either both ends are given or neither, so a column never shows a minimum from statistics that
  // lack the maximum.
  if (!ext || !ext->mins || !ext->maxs) {
    return {};
  }
  return {reduce_extreme(*ext->mins, true), reduce_extreme(*ext->maxs, false)};
}

// Adds up each leaf's chunk metadata over all row groups, in the order describe stored the leaves.
// No column data is read for the sums.
std::vector<ColumnStat> column_stats(const OpenFile& file) {
  std::vector<ColumnStat> out;
  const std::uint64_t rows = file.num_rows();
  for (const auto& info : file.leaf_columns) {
    ColumnStat s;
    s.leafIndex = info.leafIndex;
    s.name = info.name;
    s.family = info.family;
    s.physicalType = info.physicalType;
    s.logicalType = info.logicalType;
    std::set<std::string> encodings;
    for (const auto& rg : file.meta().row_groups) {
      if (info.leafIndex >= rg.columns.size() || !rg.columns[info.leafIndex].meta_data) {
        continue;
      }
      const auto& m = *rg.columns[info.leafIndex].meta_data;
      s.numValues += non_negative(m.num_values);
      s.compressedSize += non_negative(m.total_compressed_size);
      s.uncompressedSize += non_negative(m.total_uncompressed_size);
      s.compression = parquet::codec_text(m.codec);
      for (auto e : m.encodings) {
        encodings.insert(parquet::encoding_name(e));
      }
      s.hasBloomFilter = s.hasBloomFilter || m.bloom_filter_offset.has_value();
      // The count stays absent until some group states one, so "unknown" and "no nulls" remain
      // different. Groups that state none add nothing to it.
      if (m.statistics && m.statistics->null_count) {
        s.nullCount = s.nullCount.value_or(0) + non_negative(*m.statistics->null_count);
      }
    }
    s.encodings.assign(encodings.begin(), encodings.end());
    if (s.nullCount && rows > 0) {
      s.nullRatio = static_cast<double>(*s.nullCount) / static_cast<double>(rows);
    }
    // How many times smaller the data became: 300 bytes stored in 100 gives 3. Left unset when
    // nothing was stored, which also avoids dividing by 0.
    if (s.compressedSize > 0) {
      s.compressionRatio =
          static_cast<double>(s.uncompressedSize) / static_cast<double>(s.compressedSize);
    }
    std::tie(s.min, s.max) = minmax_for(file, info.leafIndex);
    out.push_back(std::move(s));
  }
  return out;
}

// One entry per row group for a single leaf. A leaf number that no group has gives an empty list,
// not an error.
std::vector<RowGroupStat> row_group_stats(const OpenFile& file, std::uint64_t leaf) {
  std::vector<RowGroupStat> out;
  const auto& groups = file.meta().row_groups;
  for (std::size_t g = 0; g < groups.size(); ++g) {
    const auto& rg = groups[g];
    if (leaf >= rg.columns.size()) {
      continue;
    }
    RowGroupStat s;
    s.rowGroup = g;
    s.numRows = non_negative(rg.num_rows);
    // A group whose chunk has no metadata still gets an entry with its row count, so it stays
    // visible in the list. s.rowGroup holds the real group number, because skipped groups make it
    // differ from the position in the list.
    if (const auto& m = rg.columns[leaf].meta_data) {
      s.numValues = non_negative(m->num_values);
      s.compressedSize = non_negative(m->total_compressed_size);
      s.uncompressedSize = non_negative(m->total_uncompressed_size);
      // Both counts are optional in the file and are set only when stated; an absent one is not
      // shown as 0.
      if (m->statistics) {
        if (m->statistics->null_count) {
          s.nullCount = non_negative(*m->statistics->null_count);
        }
        if (m->statistics->distinct_count) {
          s.distinctCount = non_negative(*m->statistics->distinct_count);
        }
      }
    }
    out.push_back(s);
  }
  return out;
}

}  // namespace nebrix::parquet_service

namespace nebrix::json_io {

// Reads a source tagged by its kind, such as {"kind":"local","path":"data/a.parquet"} or
// {"kind":"url","url":"..."}. The tag is settled first, since it decides which other key is
// required; further keys are ignored.
Result<parquet_service::Source> Codec<parquet_service::Source>::decode(const Json& j) {
  using parquet_service::Source;
  if (!j.is_object()) {
    return std::unexpected(invalid_type(j, "internally tagged enum Source"));
  }
  auto k = j.find("kind");
  if (k == j.end()) {
    return std::unexpected("missing field `kind`");
  }
  if (!k->is_string()) {
    return std::unexpected(invalid_type(*k, "variant identifier"));
  }
  const std::string kind = k->get<std::string>();
  const char* key = nullptr;
  Source s;
  if (kind == "local") {
    s.kind = Source::Kind::local;
    key = "path";
  } else if (kind == "url") {
    s.kind = Source::Kind::url;
    key = "url";
  } else {
    return std::unexpected(unknown_variant(kind, {"local", "url"}));
  }
  auto v = j.find(key);
  if (v == j.end()) {
    return std::unexpected("missing field `" + std::string(key) + "`");
  }
  auto text = json_io::decode<std::string>(*v);
  if (!text) {
    return std::unexpected(text.error());
  }
  // A local path is later handed to system calls as a C string, which ends at the first NUL, so a
  // path holding one would name a different file from the one shown. URLs do not go through this
  // test.
  if (s.kind == Source::Kind::local && json_io::holds_nul(*text)) {
    return std::unexpected(std::string(json_io::nul_in_path));
  }
  s.location = std::move(*text);
  return s;
}

}  // namespace nebrix::json_io
