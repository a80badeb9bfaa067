#include "platform/parquet/detail/leaf.hpp"

#include <algorithm>
#include <cstring>
#include <optional>
#include <utility>

#include <fmt/format.h>

#include "platform/parquet/detail/assembly.hpp"
#include "platform/parquet/detail/codec.hpp"
#include "platform/parquet/detail/format.hpp"

namespace nebrix::parquet::detail {
namespace {

using columnar::Array;
using columnar::TypeId;

Error corrupt(const std::string& what) { return make_error(ErrorKind::corrupt, what); }

// Where a chunk's first page starts: its dictionary page when it has one.
std::int64_t chunk_start(const ColumnMetaData& md) {
  if (md.dictionary_page_offset && *md.dictionary_page_offset > 0 &&
      *md.dictionary_page_offset < md.data_page_offset) {
    return *md.dictionary_page_offset;
  }
  return md.data_page_offset;
}

std::expected<const ColumnMetaData*, Error> chunk_meta(const ParsedFile& file, std::size_t group,
                                                       std::size_t leaf) {
  const auto& groups = file.meta->row_groups;
  if (group >= groups.size() || leaf >= groups[group].columns.size() ||
      !groups[group].columns[leaf].meta_data) {
    return std::unexpected(make_error(ErrorKind::invalid, "no such column chunk"));
  }
  return &*groups[group].columns[leaf].meta_data;
}

std::expected<Range, Error> checked_range(const ParsedFile& file, std::int64_t offset,
                                          std::int64_t length, std::uint64_t size) {
  (void)file;
  if (offset < 0 || length < 0 || static_cast<std::uint64_t>(offset) > size ||
      static_cast<std::uint64_t>(length) > size - static_cast<std::uint64_t>(offset)) {
    return std::unexpected(corrupt("a column chunk lies outside the file"));
  }
  return Range{static_cast<std::uint64_t>(offset), static_cast<std::uint64_t>(length)};
}

std::uint64_t source_limit(const ParsedFile& file) { return file.meta->footer_offset; }

}  // namespace

const OffsetIndex* usable_index(const ParsedFile& file, std::size_t group, std::size_t leaf) {
  const auto& pi = file.meta->page_index;
  if (!pi || group >= pi->offset.size() || leaf >= pi->offset[group].size() ||
      !pi->offset[group][leaf]) {
    return nullptr;
  }
  auto md = chunk_meta(file, group, leaf);
  if (!md) {
    return nullptr;
  }
  // The index is the file's word only where it agrees with the chunk: every page inside the
  // chunk's bytes, in order, starting rows within the row group.
  const std::int64_t begin = chunk_start(**md);
  const std::int64_t size = (*md)->total_compressed_size;
  if (begin < 0 || size < 0 || static_cast<std::uint64_t>(begin) > source_limit(file) ||
      static_cast<std::uint64_t>(size) > source_limit(file) - static_cast<std::uint64_t>(begin)) {
    return nullptr;
  }
  const std::int64_t end = begin + size;
  const std::int64_t rows = file.meta->row_groups[group].num_rows;
  const auto& idx = *pi->offset[group][leaf];
  const auto& pages = idx.page_locations;
  if (pages.empty() || pages[0].first_row_index != 0) {
    return nullptr;
  }
  for (std::size_t i = 0; i < pages.size(); ++i) {
    const auto& p = pages[i];
    if (p.offset < begin || p.compressed_page_size <= 0 || p.offset > end ||
        p.compressed_page_size > end - p.offset || p.first_row_index < 0 ||
        (p.first_row_index >= rows && rows > 0)) {
      return nullptr;
    }
    if (i > 0 && (p.first_row_index < pages[i - 1].first_row_index ||
                  p.offset < pages[i - 1].offset + pages[i - 1].compressed_page_size)) {
      return nullptr;
    }
  }
  return &idx;
}

std::expected<ChunkRanges, Error> leaf_ranges(const ParsedFile& file, std::size_t group,
                                              std::size_t leaf, const RowRuns& runs,
                                              bool use_index) {
  auto md = chunk_meta(file, group, leaf);
  if (!md) {
    return std::unexpected(md.error());
  }
  std::int64_t start = chunk_start(**md);
  std::uint64_t limit = source_limit(file);
  ChunkRanges out;
  const OffsetIndex* idx = use_index ? usable_index(file, group, leaf) : nullptr;
  if (idx == nullptr) {
    auto r = checked_range(file, start, (*md)->total_compressed_size, limit);
    if (!r) {
      return std::unexpected(r.error());
    }
    out.ranges.push_back(*r);
    out.first_rows.push_back(0);
    return out;
  }
  const auto& pages = idx->page_locations;
  if (start < pages[0].offset) {
    // The dictionary page (and anything else) before the first data page.
    auto r = checked_range(file, start, pages[0].offset - start, limit);
    if (!r) {
      return std::unexpected(r.error());
    }
    out.ranges.push_back(*r);
    out.first_rows.push_back(-1);
  }
  // Pages holding rows of a run; neighbours join into one range.
  std::size_t run = 0;
  std::optional<std::size_t> open;
  auto close = [&](std::size_t last) -> std::expected<void, Error> {
    auto r = checked_range(
        file, pages[*open].offset,
        pages[last].offset + pages[last].compressed_page_size - pages[*open].offset, limit);
    if (!r) {
      return std::unexpected(r.error());
    }
    out.ranges.push_back(*r);
    out.first_rows.push_back(pages[*open].first_row_index);
    open.reset();
    return {};
  };
  for (std::size_t i = 0; i < pages.size(); ++i) {
    std::int64_t lo = pages[i].first_row_index;
    std::int64_t hi = i + 1 < pages.size() ? pages[i + 1].first_row_index : INT64_MAX;
    while (run < runs.size() && runs[run].second <= lo) {
      ++run;
    }
    bool needed = run < runs.size() && runs[run].first < hi && hi > lo;
    // An empty page (its next starts at the same row) goes with its neighbours.
    needed = needed || (hi == lo && open);
    if (needed && !open) {
      open = i;
    } else if (!needed && open) {
      if (auto ok = close(i - 1); !ok) {
        return std::unexpected(ok.error());
      }
    }
  }
  if (open) {
    if (auto ok = close(pages.size() - 1); !ok) {
      return std::unexpected(ok.error());
    }
  }
  return out;
}

namespace {

std::uint64_t held_bytes(const PhysicalValues& v) {
  return 8 * (v.ints.size() + v.floats.size() + v.offsets.size()) + v.bytes.size();
}

std::uint64_t mib_up(std::uint64_t bytes) { return (bytes + (1 << 20) - 1) >> 20; }

// How much of a page's data a streamed read holds at once.
constexpr std::size_t stream_piece = std::size_t{256} << 10;

// A version 1 page's levels at the start of its streamed data: the 4-byte length and the RLE
// runs it counts, peeked, not consumed.
std::expected<std::string_view, Error> v1_level_bytes(PageStream& data) {
  auto head = data.peek(4);
  if (!head) {
    return std::unexpected(head.error());
  }
  if (head->size() < 4) {
    return std::unexpected(corrupt("levels are cut off"));
  }
  std::uint32_t len = 0;
  std::memcpy(&len, head->data(), 4);
  if (len > data.left() - 4) {
    return std::unexpected(corrupt("levels run past the page"));
  }
  auto lv = data.peek(4 + std::size_t{len});
  if (!lv) {
    return std::unexpected(lv.error());
  }
  return lv->substr(0, 4 + std::size_t{len});
}

// The pages of one byte range of a chunk, read from the source as they are asked for: all at
// once when every page is needed, else header by header, so pages passed over are never read
// and reading ends with the last page used.
class PageFeed {
 public:
  PageFeed(ByteSource& source, Range range, bool eager, std::uint64_t& bytes_read)
      : source_(source),
        pos_(range.offset),
        end_(range.offset + range.length),
        eager_(eager),
        bytes_read_(bytes_read) {}

  bool done() const { return pos_ >= end_; }
  std::uint64_t left() const { return end_ - pos_; }
  // Whether a page's compressed bytes are held whole while it decodes (the range is read at
  // once), rather than a little at a time as they are pulled.
  bool holds_pages() const { return eager_; }

  // The next page header; its page follows, within the range.
  std::expected<PageHeader, Error> header() {
    // Headers are small, but their statistics may not be: look further until one parses or
    // the range ends.
    std::uint64_t guess = std::min<std::uint64_t>(left(), first_look);
    for (;;) {
      auto bytes = view(pos_, guess, 0);
      if (!bytes) {
        return std::unexpected(bytes.error());
      }
      std::size_t used = 0;
      auto h = parse_page_header(*bytes, used);
      if (h || guess >= left()) {
        if (!h) {
          return h;
        }
        pos_ += used;
        if (h->compressed_page_size < 0 ||
            static_cast<std::uint64_t>(h->compressed_page_size) > left()) {
          return std::unexpected(corrupt("a page runs past its column chunk"));
        }
        // Checked here, before any budget, so every way of reading a page refuses it alike.
        if (h->uncompressed_page_size < 0) {
          return std::unexpected(corrupt("a page states a negative size"));
        }
        if (static_cast<std::uint64_t>(h->uncompressed_page_size) > max_page_bytes) {
          return std::unexpected(corrupt("a page states a size past 512 MiB"));
        }
        return h;
      }
      guess = std::min<std::uint64_t>(left(), guess * 16);
    }
  }

  // The next `size` bytes (the page after a header), and a little past them for the header
  // that follows.
  std::expected<std::string_view, Error> body(std::uint64_t size) {
    auto bytes = view(pos_, size, first_look);
    if (bytes) {
      pos_ += size;
    }
    return bytes;
  }

  void pass(std::uint64_t size) { pos_ += size; }

 private:
  static constexpr std::uint64_t first_look = 4096;

  // Makes [at, at + len) held, reading from the first byte not held up to `ahead` bytes past
  // it (never past the range); what was read before `at` is let go.
  std::expected<std::string_view, Error> view(std::uint64_t at, std::uint64_t len,
                                              std::uint64_t ahead) {
    const std::uint64_t held_end = held_at_ + held_.size();
    if (at >= held_at_ && at + len <= held_end) {
      return std::string_view(held_).substr(static_cast<std::size_t>(at - held_at_),
                                            static_cast<std::size_t>(len));
    }
    const std::uint64_t want_end = eager_ ? end_ : std::min(end_, at + len + ahead);
    std::uint64_t from = at;
    std::string kept;
    if (at >= held_at_ && at < held_end) {
      kept = held_.substr(static_cast<std::size_t>(at - held_at_));
      from = held_end;
    }
    auto more = source_.read_at(from, want_end - from);
    if (!more) {
      return std::unexpected(more.error());
    }
    bytes_read_ += want_end - from;
    if (kept.empty()) {
      held_ = std::move(*more);
    } else {
      kept += *more;
      held_ = std::move(kept);
    }
    held_at_ = at;
    return std::string_view(held_).substr(0, static_cast<std::size_t>(len));
  }

  ByteSource& source_;
  std::uint64_t pos_;
  std::uint64_t end_;
  bool eager_;
  std::uint64_t& bytes_read_;
  std::string held_{};
  std::uint64_t held_at_ = 0;
};

// The width of one PLAIN value, 0 for BYTE_ARRAY (a length before each) and BOOLEAN (bits).
std::size_t plain_width(const LeafColumn& lc) {
  return static_cast<std::size_t>(std::max(width_of(lc.physical, lc.type_length), 0));
}

// Whether RLE levels (no length prefix) start with one run of `count` or more at `max`, as
// writers give a page without nulls: then every entry holds a value, whatever follows.
bool one_run_at(std::string_view rle, int max, std::size_t count) {
  const int bw = bit_width_of(static_cast<std::uint64_t>(max));
  // A run header (a varint whose low bit is 0), then the value in ceil(bw / 8) bytes.
  std::uint64_t header = 0;
  std::size_t at = 0;
  for (int shift = 0; at < rle.size() && shift < 35; shift += 7) {
    const auto b = static_cast<std::uint8_t>(rle[at++]);
    header |= static_cast<std::uint64_t>(b & 0x7f) << shift;
    if ((b & 0x80) == 0) {
      break;
    }
  }
  const std::size_t width = static_cast<std::size_t>(bw + 7) / 8;
  if ((header & 1) != 0 || (header >> 1) < count || at + width > rle.size()) {
    return false;
  }
  std::uint32_t v = 0;
  for (std::size_t i = 0; i < width; ++i) {
    v |= std::uint32_t{static_cast<std::uint8_t>(rle[at + i])} << (8 * i);
  }
  return v == static_cast<std::uint32_t>(max);
}

struct PageDecoder {
  const LeafColumn& leaf;
  const ColumnMetaData& md;
  std::optional<PhysicalValues> dict{};
  PhysicalValues values{};
  LeafStream stream{};
  std::int64_t total_entries = 0;
  ReadBudget* budget = nullptr;
  // Rows wanted (none: all); the row of the next entry (known only for a leaf that does not
  // repeat, and at the start of each range); whether the next decoded page starts a segment.
  const RowRuns* runs = nullptr;
  std::size_t run = 0;
  std::int64_t next_row = 0;
  bool fresh = true;
  // A repeating leaf: the row of the last row start decoded, counted from the range's start.
  std::int64_t last_start = -1;
  std::uint64_t counted = 0;  // of this leaf's bytes, what the budget holds already
  bool past_window = false;
  // Coded reading: `values` holds each dictionary once and then each plain value, and `codes`
  // one index into it per value, so dictionary pages are never expanded.
  bool coded = false;
  std::vector<std::int32_t> codes{};
  std::optional<std::pair<std::size_t, std::size_t>> coded_dict{};  // first value, entries

  std::size_t value_count() const { return values.size(leaf.physical); }

  std::uint64_t held() const {
    return 4 * (stream.def.size() + stream.rep.size() + codes.size()) + held_bytes(values) +
           (dict ? held_bytes(*dict) : 0);
  }

  // Refuses a page whose decoding would take the read past its budget.
  std::expected<void, Error> afford(std::uint64_t need) const {
    if (budget == nullptr || budget->limit == 0) {
      return {};
    }
    if (need > budget->limit) {
      return std::unexpected(make_error(
          ErrorKind::unsupported,
          fmt::format("column {}: one page needs {} MiB to decode, more than the {} MiB a read "
                      "may use",
                      leaf.dotted_path(), mib_up(need), budget->limit >> 20)));
    }
    if (budget->held.load() + need > budget->limit) {
      return std::unexpected(make_error(
          ErrorKind::unsupported,
          fmt::format("column {}: the rows asked for need more than the {} MiB a read may use",
                      leaf.dotted_path(), budget->limit >> 20)));
    }
    if (need > 0 && budget->reserve) {
      budget->reserve(budget->held.load() + need);
    }
    return {};
  }

  std::expected<void, Error> settle() {
    if (budget == nullptr) {
      return {};
    }
    std::uint64_t now = held();
    // Only this leaf's own share changes; what it counted is in `held` already.
    budget->held.fetch_add(now - counted);
    counted = now;
    return afford(0);
  }

  // What a page of `n` values takes while it decodes: its bytes, its levels and its values.
  std::uint64_t page_need(std::int64_t page_bytes, std::int64_t n, std::int32_t encoding) const {
    const auto bytes = static_cast<std::uint64_t>(std::max<std::int64_t>(page_bytes, 0));
    const auto count = static_cast<std::uint64_t>(n);
    return part_need(bytes, count, count, encoding);
  }

  // What decoding takes with `bytes` of a page's data held at once, the levels of `entries`
  // entries and the values of `kept` of them (PLAIN text: at most the bytes held).
  std::uint64_t part_need(std::uint64_t bytes, std::uint64_t entries, std::uint64_t kept,
                          std::int32_t encoding) const {
    std::uint64_t need = bytes + 8 * kept + 4 * entries * ((leaf.max_def > 0) + (leaf.max_rep > 0));
    bool bytes_like = leaf.physical == PhysicalType::byte_array ||
                      leaf.physical == PhysicalType::fixed_len_byte_array;
    auto enc = static_cast<Encoding>(encoding);
    if (coded) {
      need += 4 * kept;
    }
    if (enc == Encoding::plain_dictionary || enc == Encoding::rle_dictionary) {
      std::size_t dict_entries = dict ? std::max<std::size_t>(dict->size(leaf.physical), 1) : 1;
      need += bytes_like && dict ? kept * (dict->bytes.size() / dict_entries) : 0;
    } else if (bytes_like) {
      need += bytes;
    }
    return need;
  }

  // What a streamed page of `n` values takes: its values and levels as a whole page's, but a
  // piece of its data in place of the whole, and its compressed bytes where the feed holds them.
  std::uint64_t streamed_need(const PageHeader& h, std::int64_t n, std::int32_t encoding,
                              const PageFeed& feed) const {
    const auto bytes =
        static_cast<std::uint64_t>(std::max<std::int64_t>(h.uncompressed_page_size, 0));
    return page_need(h.uncompressed_page_size, n, encoding) - bytes + stream_piece +
           (feed.holds_pages() ? static_cast<std::uint64_t>(h.compressed_page_size) : 0);
  }

  // A version 2 page's levels, stored uncompressed ahead of its values: read from the front of
  // `lv`, which is left at the values. The caller has checked both lengths against the page.
  std::expected<void, Error> v2_levels(std::string_view& lv, const DataPageHeaderV2& d,
                                       std::size_t count) {
    if (leaf.max_rep > 0) {
      auto ok =
          levels(lv, 3, leaf.max_rep, count, stream.rep, true, d.repetition_levels_byte_length);
      if (!ok) {
        return ok;
      }
    } else {
      lv.remove_prefix(static_cast<std::size_t>(d.repetition_levels_byte_length));
    }
    if (leaf.max_def > 0) {
      return def_levels(lv, 3, count, true, d.definition_levels_byte_length);
    }
    lv.remove_prefix(static_cast<std::size_t>(d.definition_levels_byte_length));
    return {};
  }

  std::expected<void, Error> levels(std::string_view& data, std::int32_t encoding, int max,
                                    std::size_t n, Levels& out, bool v2, std::int32_t v2_len) {
    int bw = bit_width_of(static_cast<std::uint64_t>(max));
    std::size_t before = out.size();
    if (v2) {
      auto len = static_cast<std::size_t>(v2_len);
      auto ok = decode_rle(data.substr(0, len), bw, n, out);
      if (!ok) {
        return ok;
      }
      data.remove_prefix(len);
    } else if (encoding == static_cast<std::int32_t>(Encoding::bit_packed)) {
      std::size_t len = (n * static_cast<std::size_t>(bw) + 7) / 8;
      if (len > data.size()) {
        return std::unexpected(corrupt("levels are cut off"));
      }
      auto ok = decode_bit_packed_msb(data.substr(0, len), bw, n, out);
      if (!ok) {
        return ok;
      }
      data.remove_prefix(len);
    } else {
      if (data.size() < 4) {
        return std::unexpected(corrupt("levels are cut off"));
      }
      std::uint32_t len = 0;
      for (int i = 3; i >= 0; --i) {
        len = (len << 8) | static_cast<std::uint8_t>(data[static_cast<std::size_t>(i)]);
      }
      if (len > data.size() - 4) {
        return std::unexpected(corrupt("levels run past the page"));
      }
      auto ok = decode_rle(data.substr(4, len), bw, n, out);
      if (!ok) {
        return ok;
      }
      data.remove_prefix(4 + static_cast<std::size_t>(len));
    }
    for (std::size_t i = before; i < out.size(); ++i) {
      if (out[i] < 0 || out[i] > max) {
        return std::unexpected(corrupt("a level is past the column's maximum"));
      }
    }
    return {};
  }

  // A page's definition levels, as `levels` reads them; while every entry of the chunk so far
  // holds a value (each page one run at the maximum) none are kept, `stream.def` staying empty.
  std::expected<void, Error> def_levels(std::string_view& data, std::int32_t encoding,
                                        std::size_t n, bool v2, std::int32_t v2_len) {
    if (stream.def.empty() && encoding != static_cast<std::int32_t>(Encoding::bit_packed)) {
      std::string_view rle;
      std::size_t used = 0;
      if (v2) {
        used = static_cast<std::size_t>(v2_len);
        rle = data.substr(0, used);
      } else if (data.size() >= 4) {
        std::uint32_t len = 0;
        std::memcpy(&len, data.data(), 4);
        if (len <= data.size() - 4) {
          used = 4 + std::size_t{len};
          rle = data.substr(4, len);
        }
      }
      if (used > 0 && one_run_at(rle, leaf.max_def, n)) {
        data.remove_prefix(used);
        return {};
      }
    }
    explicit_def();
    return levels(data, encoding, leaf.max_def, n, stream.def, v2, v2_len);
  }

  // Definition levels for every entry so far, where `def_levels` kept none.
  void explicit_def() {
    if (leaf.max_def > 0 && stream.def.empty() && stream.entries > 0) {
      stream.def.assign(stream.entries, leaf.max_def);
    }
  }

  // The indices of a dictionary-encoded page (a bit width byte, then RLE / bit-packed runs).
  template <class Out>
  static std::expected<void, Error> dictionary_indices(bool have_dictionary, std::string_view data,
                                                       std::size_t count, Out& out) {
    if (!have_dictionary) {
      return std::unexpected(corrupt("a dictionary-encoded page comes without a dictionary"));
    }
    if (count == 0) {
      return {};
    }
    if (data.empty()) {
      return std::unexpected(corrupt("dictionary indices are missing"));
    }
    int bw = static_cast<std::uint8_t>(data[0]);
    return decode_rle(data.substr(1), bw, count, out);
  }

  std::expected<void, Error> page_values(std::int32_t encoding, std::string_view data,
                                         std::size_t count) {
    auto enc = static_cast<Encoding>(encoding);
    if (coded) {
      return coded_values(enc, data, count);
    }
    if (enc == Encoding::plain_dictionary || enc == Encoding::rle_dictionary) {
      Levels indices;
      auto ok = dictionary_indices(dict.has_value(), data, count, indices);
      if (!ok || count == 0) {
        return ok;
      }
      return gather_dictionary(leaf.physical, *dict, indices, values);
    }
    return decode_values(leaf.physical, leaf.type_length, enc, data, count, values);
  }

  std::expected<void, Error> coded_values(Encoding enc, std::string_view data, std::size_t count) {
    if (enc == Encoding::plain_dictionary || enc == Encoding::rle_dictionary) {
      const std::size_t before = codes.size();
      auto ok = dictionary_indices(coded_dict.has_value(), data, count, codes);
      if (!ok || count == 0) {
        return ok;
      }
      const auto [base, entries] = *coded_dict;
      for (std::size_t i = before; i < codes.size(); ++i) {
        if (codes[i] < 0 || static_cast<std::size_t>(codes[i]) >= entries) {
          return std::unexpected(corrupt("dictionary index out of range"));
        }
        codes[i] += static_cast<std::int32_t>(base);
      }
      return {};
    }
    const std::size_t before = values.size(leaf.physical);
    auto ok = decode_values(leaf.physical, leaf.type_length, enc, data, count, values);
    if (!ok) {
      return ok;
    }
    for (std::size_t i = before; i < values.size(leaf.physical); ++i) {
      codes.push_back(static_cast<std::int32_t>(i));
    }
    return {};
  }

  static std::int64_t page_values_of(const PageHeader& h) {
    return h.data_v2 ? h.data_v2->num_values : h.data->num_values;
  }

  // Whether a data page holds rows asked for, from its header alone. A leaf that does not
  // repeat passes over the pages outside the runs without reading them, and ends once its
  // rows lie past the last run.
  std::expected<bool, Error> wanted(const PageHeader& h) {
    std::int64_t n = page_values_of(h);
    if (n < 0 || n > max_page_values) {
      return std::unexpected(corrupt("a page states an impossible number of values"));
    }
    if (total_entries + n > max_chunk_values) {
      return std::unexpected(corrupt("a column chunk holds more than 2^27 values"));
    }
    if (leaf.max_rep > 0 || runs == nullptr) {
      return true;
    }
    const std::int64_t row = next_row;
    while (run < runs->size() && (*runs)[run].second <= row) {
      ++run;
    }
    if (run < runs->size() && (*runs)[run].first < row + n) {
      return true;
    }
    past_window = run >= runs->size();
    next_row += n;
    total_entries += n;
    fresh = true;
    return false;
  }

  // Whether values of `encoding` before the first row asked for can be passed over, not
  // decoded: PLAIN (not BOOLEAN) and dictionary indices, outside coded reading.
  bool passes_over(std::int32_t encoding) const {
    const auto enc = static_cast<Encoding>(encoding);
    return !coded && ((enc == Encoding::plain && leaf.physical != PhysicalType::boolean) ||
                      enc == Encoding::plain_dictionary || enc == Encoding::rle_dictionary);
  }

  // The entries of a data page to decode when only part of it is asked for: the last row asked
  // for lies inside it, or values before its first row asked for can be passed over (the page
  // may then end the rows or lie among them). A leaf that does not repeat, RLE levels and
  // values whose first ones are the first bytes (PLAIN, dictionary indices).
  std::optional<std::size_t> prefix_entries(const PageHeader& h) const {
    if (leaf.max_rep > 0 || runs == nullptr || runs->empty()) {
      return std::nullopt;
    }
    const bool v2 = h.data_v2.has_value();
    const std::int64_t n = page_values_of(h);
    const std::int64_t need = std::min(runs->back().second - next_row, n);
    const auto enc = static_cast<Encoding>(v2 ? h.data_v2->encoding : h.data->encoding);
    const bool passes = passes_over(static_cast<std::int32_t>(enc)) && run < runs->size() &&
                        (*runs)[run].first > next_row;
    if (need <= 0 || (need == n && !passes) || h.uncompressed_page_size < 0 ||
        (enc != Encoding::plain && enc != Encoding::plain_dictionary &&
         enc != Encoding::rle_dictionary)) {
      return std::nullopt;
    }
    if (!v2 && leaf.max_def > 0 &&
        h.data->definition_level_encoding != static_cast<std::int32_t>(Encoding::rle)) {
      return std::nullopt;
    }
    return static_cast<std::size_t>(need);
  }

  // The first `need` entries of a data page of `size` bytes, reading and decompressing only as
  // much of it as they take (a codec that does not stream decompresses the page at once), and
  // holding only them: the budget is charged for what is held, not for the whole page. Where
  // the page ends the rows asked for its later rows are never asked for, so a fault in its tail
  // (data ending before or after its stated size) is refused by every read that reaches the
  // tail, a window to the page's end, a filter or an export, and not by this one. Where rows
  // asked for go on past it, the rest of the page decompresses through a small buffer, as in
  // `data_page_streamed`.
  std::expected<void, Error> data_page_prefix(const PageHeader& h, PageFeed& feed,
                                              std::uint64_t size, std::size_t need) {
    explicit_def();
    const bool v2 = h.data_v2.has_value();
    const std::int64_t n = page_values_of(h);
    const auto encoding = v2 ? h.data_v2->encoding : h.data->encoding;
    const std::int64_t row = next_row;
    const bool goes_on = runs->back().second > row + n;
    // Beside the data at hand: the compressed page where the feed holds it whole, and the whole
    // page where its codec does not stream.
    std::uint64_t beside = feed.holds_pages() ? size : 0;
    // With `bytes` of the page's data at hand, in a buffer grown by doubling, and `kept` values.
    auto afford_at = [&](std::uint64_t bytes, std::uint64_t kept) {
      return afford(part_need(bytes, need, kept, encoding) + bytes + beside);
    };
    if (auto ok = afford_at(0, 0); !ok) {
      return ok;
    }
    // Values before the first row asked for are passed over, not decoded: they must be
    // decompressed, but a window then copies only its own rows. The rows kept start a segment
    // of their own.
    const bool plain = encoding == static_cast<std::int32_t>(Encoding::plain);
    const std::size_t skip =
        passes_over(encoding) && run < runs->size()
            ? static_cast<std::size_t>(std::clamp<std::int64_t>((*runs)[run].first - row, 0,
                                                                static_cast<std::int64_t>(need)))
            : 0;
    if (fresh || skip > 0) {
      stream.segments.push_back({row + static_cast<std::int64_t>(skip), stream.entries,
                                 static_cast<std::int64_t>(value_count())});
      last_start = row + static_cast<std::int64_t>(skip) - 1;
      fresh = false;
    }
    const int bw = bit_width_of(static_cast<std::uint64_t>(leaf.max_def));
    const std::size_t def_before = stream.def.size();
    auto total = static_cast<std::size_t>(h.uncompressed_page_size);
    std::uint64_t compressed = size;
    Codec codec = md.codec;
    if (v2) {
      const auto& d = *h.data_v2;
      if (d.repetition_levels_byte_length < 0 || d.definition_levels_byte_length < 0 ||
          static_cast<std::uint64_t>(d.repetition_levels_byte_length) +
                  static_cast<std::uint64_t>(d.definition_levels_byte_length) >
              std::min<std::uint64_t>(size, total)) {
        return std::unexpected(corrupt("page levels run past the page"));
      }
      const auto rep_len = static_cast<std::size_t>(d.repetition_levels_byte_length);
      const auto def_len = static_cast<std::size_t>(d.definition_levels_byte_length);
      // The levels come first and uncompressed.
      auto lv = feed.body(rep_len + def_len);
      if (!lv) {
        return std::unexpected(lv.error());
      }
      if (leaf.max_def > 0) {
        if (auto ok = decode_rle(lv->substr(rep_len, def_len), bw, need, stream.def); !ok) {
          return ok;
        }
      }
      compressed -= rep_len + def_len;
      total -= rep_len + def_len;
      if (!d.is_compressed || codec == Codec::uncompressed) {
        // As a whole page: the values are the rest of the page, whatever its header states.
        codec = Codec::uncompressed;
        total = static_cast<std::size_t>(compressed);
      }
    }
    // The page's data is pulled from the feed, or for a codec that does not stream from the
    // page decompressed whole by the decoder a whole-page read uses.
    const std::uint64_t stored = compressed;  // the page's data bytes in the feed
    std::string whole;
    std::size_t whole_at = 0;
    std::uint64_t fed = 0;
    const bool from_whole = !PagePrefix::streams(codec);
    if (from_whole) {
      // The compressed page is held too while it decompresses.
      beside += total + (feed.holds_pages() ? 0 : compressed);
      if (auto ok = afford_at(0, 0); !ok) {
        return ok;
      }
      auto raw = feed.body(compressed);
      if (!raw) {
        return std::unexpected(raw.error());
      }
      fed = compressed;
      auto out = decompress(codec, *raw, total);
      if (!out) {
        return std::unexpected(out.error());
      }
      whole = std::move(*out);
      codec = Codec::uncompressed;
      compressed = whole.size();
      total = whole.size();
    }
    auto pull = [&](std::uint64_t k) -> std::expected<std::string_view, Error> {
      if (from_whole) {
        auto piece = std::string_view(whole).substr(whole_at, static_cast<std::size_t>(k));
        whole_at += piece.size();
        return piece;
      }
      fed += k;
      return feed.body(k);
    };
    if (skip > 0 && plain) {
      PageStream data(codec, compressed, total, pull, stream_piece);
      if (auto ok =
              plain_window(data, !v2 && leaf.max_def > 0, need, skip, def_before, bw, afford_at);
          !ok) {
        return ok;
      }
      if (goes_on) {
        // The rest of the page decompresses too, so a damaged tail fails as in a whole page,
        // and the feed ends up at the next header.
        if (auto ok = data.finish(); !ok) {
          return ok;
        }
        feed.pass(stored - fed);
      }
    } else {
      PagePrefix data(codec, compressed, total, pull);
      std::size_t values_at = 0;
      if (!v2 && leaf.max_def > 0) {
        auto head = data.upto(4);
        if (!head) {
          return std::unexpected(head.error());
        }
        if (head->size() < 4) {
          return std::unexpected(corrupt("levels are cut off"));
        }
        std::uint32_t len = 0;
        for (int i = 3; i >= 0; --i) {
          len = (len << 8) | static_cast<std::uint8_t>((*head)[static_cast<std::size_t>(i)]);
        }
        if (len > total - 4) {
          return std::unexpected(corrupt("levels are cut off"));
        }
        if (auto ok = afford_at(4 + std::size_t{len}, 0); !ok) {
          return ok;
        }
        auto lv = data.upto(4 + std::size_t{len});
        if (!lv) {
          return std::unexpected(lv.error());
        }
        if (auto ok = decode_rle(lv->substr(4), bw, need, stream.def); !ok) {
          return ok;
        }
        values_at = 4 + std::size_t{len};
      }
      std::size_t present = need;
      std::size_t skipped = skip;  // values among the entries passed over
      if (leaf.max_def > 0) {
        present = 0;
        skipped = 0;
        for (std::size_t i = def_before; i < stream.def.size(); ++i) {
          const std::size_t one = stream.def[i] == leaf.max_def ? 1 : 0;
          present += one;
          skipped += i < def_before + skip ? one : 0;
        }
        stream.def.erase(stream.def.begin() + static_cast<std::ptrdiff_t>(def_before),
                         stream.def.begin() + static_cast<std::ptrdiff_t>(def_before + skip));
      }
      // The values' share of the page for these entries, and a little more; twice as much again
      // until they decode or the page is whole.
      const std::size_t rest = total - values_at;
      std::size_t ask =
          values_at +
          static_cast<std::size_t>(static_cast<double>(rest) * static_cast<double>(need) /
                                   static_cast<double>(n) * 1.05) +
          1024;
      const std::size_t ints = values.ints.size();
      const std::size_t floats = values.floats.size();
      const std::size_t offsets = values.offsets.size();
      const std::size_t bytes = values.bytes.size();
      const std::size_t coded_before = codes.size();
      for (;;) {
        if (auto ok = afford_at(std::min(ask, total), present); !ok) {
          return ok;
        }
        auto got = data.upto(ask);
        if (!got) {
          return std::unexpected(got.error());
        }
        auto ok = skipped > 0 ? dictionary_window(got->substr(values_at), present, skipped)
                              : page_values(encoding, got->substr(values_at), present);
        if (ok) {
          break;
        }
        if (got->size() >= total) {
          return ok;
        }
        values.ints.resize(ints);
        values.floats.resize(floats);
        values.offsets.resize(offsets);
        values.bytes.resize(bytes);
        codes.resize(coded_before);
        ask = std::min(total, 2 * ask);
      }
      if (goes_on) {
        if (auto ok = data.finish(); !ok) {
          return ok;
        }
        feed.pass(stored - fed);
      }
    }
    stream.entries += need - skip;
    total_entries += n;
    next_row += n;
    past_window = !goes_on;
    return settle();
  }

  // The last `present - skipped` of `present` dictionary indices at the start of `data`, as
  // values; the indices passed over are checked as a whole page's are.
  std::expected<void, Error> dictionary_window(std::string_view data, std::size_t present,
                                               std::size_t skipped) {
    Levels indices;
    if (auto ok = dictionary_indices(dict.has_value(), data, present, indices); !ok) {
      return ok;
    }
    const std::size_t entries = dict->size(leaf.physical);
    for (std::size_t i = 0; i < skipped; ++i) {
      if (indices[i] < 0 || static_cast<std::size_t>(indices[i]) >= entries) {
        return std::unexpected(corrupt("dictionary index out of range"));
      }
    }
    indices.erase(indices.begin(), indices.begin() + static_cast<std::ptrdiff_t>(skipped));
    return gather_dictionary(leaf.physical, *dict, indices, values);
  }

  // Entries [skip, need) of a PLAIN page from its stream: its levels (version 1: at the start of
  // the data), then the values before the rows asked for let go as they decompress, so the page
  // is never held whole, then the values of those rows decoded.
  // `afford_at(bytes, kept)` refuses what would pass the budget with `bytes` of the page's data
  // at hand and `kept` values decoded.
  template <class Afford>
  std::expected<void, Error> plain_window(PageStream& data, bool v1_levels, std::size_t need,
                                          std::size_t skip, std::size_t def_before, int bw,
                                          const Afford& afford_at) {
    if (auto ok = afford_at(stream_piece, 0); !ok) {
      return ok;
    }
    if (v1_levels) {
      auto lv = v1_level_bytes(data);
      if (!lv) {
        return std::unexpected(lv.error());
      }
      if (auto ok = afford_at(std::max(lv->size(), stream_piece), 0); !ok) {
        return ok;
      }
      if (auto ok = decode_rle(lv->substr(4), bw, need, stream.def); !ok) {
        return ok;
      }
      data.consume(lv->size());
    }
    std::size_t present = need;
    std::size_t skipped = skip;  // values among the entries passed over
    if (leaf.max_def > 0) {
      present = 0;
      skipped = 0;
      for (std::size_t i = def_before; i < stream.def.size(); ++i) {
        const std::size_t one = stream.def[i] == leaf.max_def ? 1 : 0;
        present += one;
        skipped += i < def_before + skip ? one : 0;
      }
      stream.def.erase(stream.def.begin() + static_cast<std::ptrdiff_t>(def_before),
                       stream.def.begin() + static_cast<std::ptrdiff_t>(def_before + skip));
    }
    auto pass = [&](std::uint64_t bytes) -> std::expected<void, Error> {
      if (bytes > data.left()) {
        return std::unexpected(corrupt("values are cut off"));
      }
      while (bytes > 0) {
        auto v = data.peek(1);
        if (!v) {
          return std::unexpected(v.error());
        }
        const auto k = static_cast<std::size_t>(std::min<std::uint64_t>(v->size(), bytes));
        data.consume(k);
        bytes -= k;
      }
      return {};
    };
    if (leaf.physical == PhysicalType::byte_array) {
      for (std::size_t i = 0; i < skipped; ++i) {
        auto v = data.peek(4);
        if (!v) {
          return std::unexpected(v.error());
        }
        if (v->size() < 4) {
          return std::unexpected(corrupt("values are cut off"));
        }
        std::uint32_t len = 0;
        std::memcpy(&len, v->data(), 4);
        data.consume(4);
        if (auto ok = pass(len); !ok) {
          return ok;
        }
      }
    } else if (auto ok = pass(plain_width(leaf) * std::uint64_t{skipped}); !ok) {
      return ok;
    }
    // The kept values: as many bytes as they take, found by looking further until they fit.
    const std::size_t keep = present - skipped;
    std::size_t want = leaf.physical == PhysicalType::byte_array ? 4096 : plain_width(leaf) * keep;
    for (;;) {
      if (auto ok = afford_at(std::max(want, stream_piece), keep); !ok) {
        return ok;
      }
      auto v = data.peek(want);
      if (!v) {
        return std::unexpected(v.error());
      }
      if (auto span = plain_skip(*v, keep)) {
        return page_values(static_cast<std::int32_t>(Encoding::plain), v->substr(0, *span), keep);
      }
      if (v->size() >= data.left()) {
        return std::unexpected(corrupt("values are cut off"));
      }
      want = 2 * v->size();
    }
  }

  // The bytes the first `count` PLAIN values take at the start of `data`, or nothing when they
  // run past it.
  std::optional<std::size_t> plain_skip(std::string_view data, std::size_t count) const {
    if (count == 0) {
      return 0;
    }
    if (leaf.physical != PhysicalType::byte_array) {
      const std::size_t width = plain_width(leaf);
      if (width == 0 || count > data.size() / width) {
        return std::nullopt;
      }
      return count * width;
    }
    std::size_t at = 0;
    for (std::size_t i = 0; i < count; ++i) {
      if (data.size() - at < 4) {
        return std::nullopt;
      }
      std::uint32_t len = 0;
      std::memcpy(&len, data.data() + at, 4);
      if (len > data.size() - at - 4) {
        return std::nullopt;
      }
      at += 4 + std::size_t{len};
    }
    return at;
  }

  std::expected<void, Error> data_page(const PageHeader& h, std::string_view raw) {
    bool v2 = h.data_v2.has_value();
    std::int64_t n = page_values_of(h);
    auto count = static_cast<std::size_t>(n);
    const std::int64_t row = next_row;
    next_row += n;
    if (auto ok = afford(
            page_need(h.uncompressed_page_size, n, v2 ? h.data_v2->encoding : h.data->encoding));
        !ok) {
      return ok;
    }
    if (fresh) {
      stream.segments.push_back({row, stream.entries, static_cast<std::int64_t>(value_count())});
      last_start = row - 1;
      fresh = false;
    }
    std::string buffer;
    std::string_view data;
    std::size_t rep_before = stream.rep.size();
    std::size_t def_before = stream.def.size();
    if (v2) {
      const auto& d = *h.data_v2;
      if (d.repetition_levels_byte_length < 0 || d.definition_levels_byte_length < 0 ||
          static_cast<std::uint64_t>(d.repetition_levels_byte_length) +
                  static_cast<std::uint64_t>(d.definition_levels_byte_length) >
              raw.size()) {
        return std::unexpected(corrupt("page levels run past the page"));
      }
      std::string_view lv = raw;
      if (auto ok = v2_levels(lv, d, count); !ok) {
        return ok;
      }
      auto level_bytes = static_cast<std::int64_t>(d.repetition_levels_byte_length) +
                         d.definition_levels_byte_length;
      std::int64_t plain_size = static_cast<std::int64_t>(h.uncompressed_page_size) - level_bytes;
      if (plain_size < 0) {
        return std::unexpected(corrupt("a page is smaller than its levels"));
      }
      if (d.is_compressed && md.codec != Codec::uncompressed) {
        auto out = decompress(md.codec, lv, static_cast<std::size_t>(plain_size));
        if (!out) {
          return std::unexpected(out.error());
        }
        buffer = std::move(*out);
        data = buffer;
      } else {
        data = lv;
      }
    } else {
      if (h.uncompressed_page_size < 0) {
        return std::unexpected(corrupt("a page states a negative size"));
      }
      auto out = decompress(md.codec, raw, static_cast<std::size_t>(h.uncompressed_page_size));
      if (!out) {
        return std::unexpected(out.error());
      }
      buffer = std::move(*out);
      data = buffer;
      if (leaf.max_rep > 0) {
        auto ok = levels(data, h.data->repetition_level_encoding, leaf.max_rep, count, stream.rep,
                         false, 0);
        if (!ok) {
          return ok;
        }
      }
      if (leaf.max_def > 0) {
        auto ok = def_levels(data, h.data->definition_level_encoding, count, false, 0);
        if (!ok) {
          return ok;
        }
      }
    }
    auto ok =
        page_values(v2 ? h.data_v2->encoding : h.data->encoding, data, present(def_before, count));
    if (!ok) {
      return ok;
    }
    return page_done(count, n, rep_before);
  }

  // Of a page's `count` entries, those its levels from `def_before` on give a value.
  std::size_t present(std::size_t def_before, std::size_t count) const {
    // No levels kept for the page (see `def_levels`): each entry holds a value.
    if (leaf.max_def == 0 || stream.def.size() < def_before + count) {
      return count;
    }
    std::size_t k = 0;
    for (std::size_t i = stream.def.size() - count; i < stream.def.size(); ++i) {
      k += stream.def[i] == leaf.max_def ? 1 : 0;
    }
    return k;
  }

  // A data page's `count` entries decoded (`n` stated), the repetition levels from `rep_before`.
  std::expected<void, Error> page_done(std::size_t count, std::int64_t n, std::size_t rep_before) {
    stream.entries += count;
    total_entries += n;
    if (leaf.max_rep > 0) {
      for (std::size_t i = rep_before; i < stream.rep.size(); ++i) {
        last_start += stream.rep[i] == 0 ? 1 : 0;
      }
      // Once a row past the last one asked for has started, the rows before it are whole.
      past_window = runs != nullptr && !runs->empty() && last_start >= runs->back().second;
    } else if (runs != nullptr) {
      past_window = runs->empty() || next_row >= runs->back().second;
    }
    return settle();
  }

  // Whether a whole data page's values decode as it decompresses, so the page is never held
  // whole beside them: PLAIN values (not BOOLEAN) of a codec that streams, RLE levels.
  bool streams_page(const PageHeader& h) const {
    if (coded || leaf.physical == PhysicalType::boolean || !PagePrefix::streams(md.codec) ||
        (plain_width(leaf) == 0 && leaf.physical != PhysicalType::byte_array) ||
        h.uncompressed_page_size < 0) {
      return false;
    }
    const auto bit_packed = static_cast<std::int32_t>(Encoding::bit_packed);
    if (h.data_v2) {
      return h.data_v2->encoding == static_cast<std::int32_t>(Encoding::plain);
    }
    return h.data->encoding == static_cast<std::int32_t>(Encoding::plain) &&
           (leaf.max_def == 0 || h.data->definition_level_encoding != bit_packed) &&
           (leaf.max_rep == 0 || h.data->repetition_level_encoding != bit_packed);
  }

  // `data_page` for a page `streams_page` takes: its compressed bytes pulled from `feed` and
  // decompressed a piece at a time, the values of each piece decoded before the next.
  std::expected<void, Error> data_page_streamed(const PageHeader& h, PageFeed& feed,
                                                std::uint64_t size) {
    const bool v2 = h.data_v2.has_value();
    const std::int64_t n = page_values_of(h);
    const auto count = static_cast<std::size_t>(n);
    const std::int64_t row = next_row;
    next_row += n;
    if (auto ok = afford(streamed_need(h, n, v2 ? h.data_v2->encoding : h.data->encoding, feed));
        !ok) {
      return ok;
    }
    if (fresh) {
      stream.segments.push_back({row, stream.entries, static_cast<std::int64_t>(value_count())});
      last_start = row - 1;
      fresh = false;
    }
    const std::size_t rep_before = stream.rep.size();
    const std::size_t def_before = stream.def.size();
    auto total = static_cast<std::size_t>(h.uncompressed_page_size);
    std::uint64_t compressed = size;
    Codec codec = md.codec;
    if (v2) {
      const auto& d = *h.data_v2;
      if (d.repetition_levels_byte_length < 0 || d.definition_levels_byte_length < 0 ||
          static_cast<std::uint64_t>(d.repetition_levels_byte_length) +
                  static_cast<std::uint64_t>(d.definition_levels_byte_length) >
              size) {
        return std::unexpected(corrupt("page levels run past the page"));
      }
      const auto level_bytes = static_cast<std::size_t>(d.repetition_levels_byte_length) +
                               static_cast<std::size_t>(d.definition_levels_byte_length);
      auto raw = feed.body(level_bytes);
      if (!raw) {
        return std::unexpected(raw.error());
      }
      std::string_view lv = *raw;
      if (auto ok = v2_levels(lv, d, count); !ok) {
        return ok;
      }
      if (h.uncompressed_page_size < static_cast<std::int64_t>(level_bytes)) {
        return std::unexpected(corrupt("a page is smaller than its levels"));
      }
      compressed -= level_bytes;
      total -= level_bytes;
      if (!d.is_compressed || codec == Codec::uncompressed) {
        // As a whole page: the values are the rest of the page, whatever its header states.
        codec = Codec::uncompressed;
        total = static_cast<std::size_t>(compressed);
      }
    } else if (codec == Codec::uncompressed && size != total) {
      return std::unexpected(corrupt("an uncompressed page does not match its stated size"));
    }
    std::uint64_t pulled = 0;
    PageStream data(
        codec, compressed, total,
        [&](std::uint64_t k) {
          pulled += k;
          return feed.body(k);
        },
        stream_piece);
    if (!v2) {
      if (leaf.max_rep > 0) {
        if (auto ok = streamed_levels(data, leaf.max_rep, count, &stream.rep); !ok) {
          return ok;
        }
      }
      if (leaf.max_def > 0) {
        if (auto ok = streamed_levels(data, leaf.max_def, count, nullptr); !ok) {
          return ok;
        }
      }
    }
    if (auto ok = streamed_values(data, present(def_before, count)); !ok) {
      return ok;
    }
    // The rest of the page decompresses too, so a damaged tail fails as in a whole page, and the
    // feed ends up at the next header.
    if (auto ok = data.finish(); !ok) {
      return ok;
    }
    feed.pass(compressed - pulled);
    return page_done(count, n, rep_before);
  }

  // Levels at the start of a version 1 page's data: a 4-byte length, then RLE runs; into `out`,
  // or nullptr for the definition levels.
  std::expected<void, Error> streamed_levels(PageStream& data, int max, std::size_t count,
                                             Levels* out) {
    auto lv = v1_level_bytes(data);
    if (!lv) {
      return std::unexpected(lv.error());
    }
    std::string_view bytes = *lv;  // the level readers move it past what they read
    const auto rle = static_cast<std::int32_t>(Encoding::rle);
    if (auto ok = out == nullptr ? def_levels(bytes, rle, count, false, 0)
                                 : levels(bytes, rle, max, count, *out, false, 0);
        !ok) {
      return ok;
    }
    data.consume(lv->size());
    return {};
  }

  // `present` PLAIN values a piece at a time; each piece holds whole values only.
  std::expected<void, Error> streamed_values(PageStream& data, std::size_t present) {
    const std::size_t width = plain_width(leaf);
    reserve_values(present, data.left());
    std::size_t left = present;
    while (left > 0) {
      auto v = data.peek(width > 0 ? width : 4);
      if (!v) {
        return std::unexpected(v.error());
      }
      std::size_t k = 0;
      std::size_t used = 0;
      if (width > 0) {
        k = std::min(left, v->size() / width);
        used = k * width;
      } else {
        while (k < left && v->size() - used >= 4) {
          std::uint32_t len = 0;
          std::memcpy(&len, v->data() + used, 4);
          if (len > v->size() - used - 4) {
            break;
          }
          used += 4 + std::size_t{len};
          ++k;
        }
        if (k == 0 && v->size() >= 4) {
          // A value larger than what is at hand.
          std::uint32_t len = 0;
          std::memcpy(&len, v->data(), 4);
          if (len > data.left() - 4) {
            return std::unexpected(corrupt("a value length runs past the page"));
          }
          v = data.peek(4 + std::size_t{len});
          if (!v) {
            return std::unexpected(v.error());
          }
          k = 1;
          used = 4 + std::size_t{len};
        }
      }
      if (k == 0) {
        return std::unexpected(
            corrupt(width > 0 ? "values are cut off" : "a value length runs past the page"));
      }
      auto ok = decode_values(leaf.physical, leaf.type_length, Encoding::plain, v->substr(0, used),
                              k, values);
      if (!ok) {
        return ok;
      }
      data.consume(used);
      left -= k;
    }
    return {};
  }

  // Room for `present` more values of about `bytes` PLAIN bytes, growing by half at least so a
  // chunk of many pages copies its values a few times only.
  void reserve_values(std::size_t present, std::size_t bytes) {
    auto grow = [](auto& v, std::size_t more) {
      const std::size_t need = v.size() + more;
      if (need > v.capacity()) {
        v.reserve(std::max(need, v.capacity() + v.capacity() / 2));
      }
    };
    switch (leaf.physical) {
      case PhysicalType::float32:
      case PhysicalType::float64:
        grow(values.floats, present);
        break;
      case PhysicalType::byte_array:
        grow(values.offsets, present);
        grow(values.bytes, bytes > 4 * present ? bytes - 4 * present : 0);
        break;
      case PhysicalType::fixed_len_byte_array:
        grow(values.offsets, present);
        grow(values.bytes, present * plain_width(leaf));
        break;
      default:
        grow(values.ints, present);
        break;
    }
  }

  std::expected<void, Error> dictionary_page(const PageHeader& h, std::string_view raw) {
    if (!h.dictionary || h.dictionary->num_values < 0 ||
        h.dictionary->num_values > max_page_values || h.uncompressed_page_size < 0) {
      return std::unexpected(corrupt("bad dictionary page header"));
    }
    if (auto ok = afford(page_need(h.uncompressed_page_size, h.dictionary->num_values, 0)); !ok) {
      return ok;
    }
    auto out = decompress(md.codec, raw, static_cast<std::size_t>(h.uncompressed_page_size));
    if (!out) {
      return std::unexpected(out.error());
    }
    if (coded) {
      // Later dictionaries follow the earlier ones, so codes already read stay valid.
      const std::size_t base = values.size(leaf.physical);
      if (base + static_cast<std::size_t>(h.dictionary->num_values) >
          static_cast<std::size_t>(max_chunk_values)) {
        return std::unexpected(corrupt("a column chunk holds more than 2^27 values"));
      }
      auto ok = decode_values(leaf.physical, leaf.type_length, Encoding::plain, *out,
                              static_cast<std::size_t>(h.dictionary->num_values), values);
      if (!ok) {
        return ok;
      }
      coded_dict.emplace(base, values.size(leaf.physical) - base);
      return settle();
    }
    PhysicalValues d;
    auto ok = decode_values(leaf.physical, leaf.type_length, Encoding::plain, *out,
                            static_cast<std::size_t>(h.dictionary->num_values), d);
    if (!ok) {
      return ok;
    }
    dict = std::move(d);
    return settle();
  }

  std::expected<void, Error> pages(PageFeed& feed, bool whole_chunk) {
    while (!feed.done()) {
      if ((whole_chunk && total_entries >= md.num_values) || past_window) {
        break;
      }
      auto h = feed.header();
      if (!h) {
        return std::unexpected(h.error());
      }
      const auto size = static_cast<std::uint64_t>(h->compressed_page_size);
      const auto type = static_cast<PageType>(h->type);
      if (type == PageType::data_page || type == PageType::data_page_v2) {
        if ((h->type == 0 && !h->data) || (h->type == 3 && !h->data_v2)) {
          return std::unexpected(corrupt("a data page has no data page header"));
        }
        auto want = wanted(*h);
        if (!want) {
          return std::unexpected(want.error());
        }
        if (!*want) {
          feed.pass(size);
          continue;
        }
        if (auto need = prefix_entries(*h)) {
          if (auto ok = data_page_prefix(*h, feed, size, *need); !ok) {
            return ok;
          }
          continue;
        }
        if (streams_page(*h)) {
          if (auto ok = data_page_streamed(*h, feed, size); !ok) {
            return ok;
          }
          continue;
        }
        auto raw = feed.body(size);
        if (!raw) {
          return std::unexpected(raw.error());
        }
        if (auto ok = data_page(*h, *raw); !ok) {
          return ok;
        }
      } else if (type == PageType::dictionary_page) {
        auto raw = feed.body(size);
        if (!raw) {
          return std::unexpected(raw.error());
        }
        if (auto ok = dictionary_page(*h, *raw); !ok) {
          return ok;
        }
      } else {
        // Index pages and page types of later format versions carry nothing we read.
        feed.pass(size);
      }
    }
    return {};
  }
};

float half_to_float(std::uint16_t h) {
  std::uint32_t sign = static_cast<std::uint32_t>(h & 0x8000) << 16;
  std::uint32_t exp = (h >> 10) & 0x1f;
  std::uint32_t man = h & 0x3ff;
  std::uint32_t bits = 0;
  if (exp == 0) {
    if (man == 0) {
      bits = sign;
    } else {
      int e = -1;
      do {
        ++e;
        man <<= 1;
      } while ((man & 0x400) == 0);
      bits = sign | static_cast<std::uint32_t>(127 - 15 - e) << 23 | (man & 0x3ff) << 13;
    }
  } else if (exp == 31) {
    bits = sign | 0x7f800000 | man << 13;
  } else {
    bits = sign | (exp + 127 - 15) << 23 | man << 13;
  }
  float f = 0;
  std::memcpy(&f, &bits, 4);
  return f;
}

}  // namespace

std::expected<columnar::ArrayPtr, Error> to_columnar(const LeafColumn& leaf, PhysicalValues v) {
  Array a;
  a.type = leaf_type(leaf);
  a.length = static_cast<std::int64_t>(v.size(leaf.physical));
  auto id = a.type.id;
  if (id == TypeId::decimal128 || id == TypeId::decimal256) {
    auto w = static_cast<std::size_t>(columnar::decimal_width(a.type));
    if (leaf.physical == PhysicalType::int32 || leaf.physical == PhysicalType::int64) {
      a.bytes.resize(w * v.ints.size());
      char* out = a.bytes.data();
      for (auto x : v.ints) {
        std::memset(out, x < 0 ? 0xff : 0, w - 8);
        auto u = static_cast<std::uint64_t>(x);
        for (std::size_t i = 0; i < 8; ++i) {
          out[w - 1 - i] = static_cast<char>((u >> (8 * i)) & 0xff);
        }
        out += w;
      }
    } else if (leaf.physical == PhysicalType::fixed_len_byte_array &&
               static_cast<std::size_t>(leaf.type_length) == w) {
      // Each value is the slot's bytes as they stand.
      a.bytes = std::move(v.bytes);
    } else {
      a.bytes.reserve(w * static_cast<std::size_t>(a.length));
      for (std::size_t i = 0; i + 1 < v.offsets.size(); ++i) {
        auto b = static_cast<std::size_t>(v.offsets[i]);
        auto e = static_cast<std::size_t>(v.offsets[i + 1]);
        std::string_view be(v.bytes.data() + b, e - b);
        // Leading sign bytes beyond the width carry no value; more than that does not fit.
        while (be.size() > w) {
          auto lead = static_cast<std::uint8_t>(be[0]);
          auto next = static_cast<std::uint8_t>(be[1]);
          if (!((lead == 0 && (next & 0x80) == 0) || (lead == 0xff && (next & 0x80) != 0))) {
            return std::unexpected(corrupt("a decimal value is wider than its precision"));
          }
          be.remove_prefix(1);
        }
        bool negative = !be.empty() && (static_cast<std::uint8_t>(be[0]) & 0x80) != 0;
        a.bytes.append(w - be.size(), negative ? '\xff' : '\0');
        a.bytes.append(be);
      }
    }
  } else if (id == TypeId::float16) {
    for (std::size_t i = 0; i + 1 < v.offsets.size(); ++i) {
      auto b = static_cast<std::size_t>(v.offsets[i]);
      auto lo = static_cast<std::uint8_t>(v.bytes[b]);
      auto hi = static_cast<std::uint8_t>(v.bytes[b + 1]);
      a.floats.push_back(half_to_float(static_cast<std::uint16_t>(lo | (hi << 8))));
    }
  } else if (columnar::is_floating(id)) {
    a.floats = std::move(v.floats);
  } else if (columnar::is_binary_like(id)) {
    a.offsets = std::move(v.offsets);
    a.bytes = std::move(v.bytes);
  } else {
    a.ints = std::move(v.ints);
    if (id == TypeId::uint8 || id == TypeId::uint16 || id == TypeId::uint32) {
      for (auto& x : a.ints) {
        x = static_cast<std::int64_t>(static_cast<std::uint32_t>(x));
      }
    }
  }
  return std::make_shared<const Array>(std::move(a));
}

namespace {

std::expected<void, Error> read_pages(ByteSource& source, const ParsedFile& file, std::size_t group,
                                      std::size_t leaf, const RowRuns* runs, bool use_index,
                                      std::uint64_t& bytes_read, PageDecoder& dec) {
  static const RowRuns everything;
  auto ranges = leaf_ranges(file, group, leaf, runs != nullptr ? *runs : everything,
                            use_index && runs != nullptr);
  if (!ranges) {
    return std::unexpected(ranges.error());
  }
  dec.runs = runs;
  const bool indexed = use_index && runs != nullptr && usable_index(file, group, leaf) != nullptr;
  bool whole = ranges->ranges.size() == 1 && ranges->first_rows[0] == 0 && !indexed;
  for (std::size_t i = 0; i < ranges->ranges.size(); ++i) {
    if (dec.past_window) {
      break;
    }
    if (ranges->first_rows[i] >= 0) {
      dec.next_row = ranges->first_rows[i];
      dec.fresh = true;
    }
    // A read of some rows goes page by page, even over the ranges of an offset index (which
    // hold only pages a run needs): the page its rows end in is read only as far as they take,
    // so its compressed bytes are never held whole.
    PageFeed feed(source, ranges->ranges[i], runs == nullptr, bytes_read);
    if (auto ok = dec.pages(feed, whole); !ok) {
      return ok;
    }
  }
  return {};
}

std::expected<const LeafColumn*, Error> checked_leaf(const ParsedFile& file, std::size_t group,
                                                     std::size_t leaf, const ColumnMetaData*& md) {
  auto m = chunk_meta(file, group, leaf);
  if (!m) {
    return std::unexpected(m.error());
  }
  md = *m;
  const LeafColumn& lc = file.descriptor->leaves.at(leaf);
  if (md->type != lc.physical) {
    return std::unexpected(
        corrupt("column " + lc.dotted_path() + " has a physical type other than its schema's"));
  }
  return &lc;
}

}  // namespace

namespace {

// The values a data page states, checked against a page's and a chunk's limits (`row`: the
// chunk's values before it).
std::expected<std::int64_t, Error> data_page_values(const PageHeader& h, bool v2,
                                                    std::int64_t row) {
  if ((!v2 && !h.data) || (v2 && !h.data_v2)) {
    return std::unexpected(corrupt("a data page has no data page header"));
  }
  const std::int64_t n = v2 ? h.data_v2->num_values : h.data->num_values;
  if (n < 0 || n > max_page_values) {
    return std::unexpected(corrupt("a page states an impossible number of values"));
  }
  if (row + n > max_chunk_values) {
    return std::unexpected(corrupt("a column chunk holds more than 2^27 values"));
  }
  return n;
}

// The 4-byte little-endian length at the start of `bytes` (at least 4 of them).
std::uint32_t le32(std::string_view bytes) {
  std::uint32_t v = 0;
  std::memcpy(&v, bytes.data(), 4);
  return v;
}

// The definition levels of one page as one flag per entry (1: a value), or nothing when every
// entry has one (a single RLE run at the maximum, as writers give a column without nulls).
std::expected<std::optional<std::vector<std::uint8_t>>, Error> presence(std::string_view rle,
                                                                        int max_def,
                                                                        std::size_t count) {
  const int bw = bit_width_of(static_cast<std::uint64_t>(max_def));
  if (one_run_at(rle, max_def, count)) {
    return std::optional<std::vector<std::uint8_t>>();
  }
  std::vector<std::int32_t> levels;
  if (auto ok = decode_rle(rle, bw, count, levels); !ok) {
    return std::unexpected(ok.error());
  }
  std::vector<std::uint8_t> flags(count);
  for (std::size_t i = 0; i < count; ++i) {
    if (levels[i] < 0 || levels[i] > max_def) {
      return std::unexpected(corrupt("a level is past the column's maximum"));
    }
    flags[i] = levels[i] == max_def ? 1 : 0;
  }
  return std::optional(std::move(flags));
}

}  // namespace

std::expected<bool, Error> stream_plain_leaf(ByteSource& source, const ParsedFile& file,
                                             std::size_t group, std::size_t leaf,
                                             std::uint64_t& bytes_read, const PlainSink& sink,
                                             std::size_t piece) {
  const ColumnMetaData* md = nullptr;
  auto lcp = checked_leaf(file, group, leaf, md);
  if (!lcp) {
    return std::unexpected(lcp.error());
  }
  const LeafColumn& lc = **lcp;
  const std::size_t width = plain_width(lc);
  if (lc.max_rep > 0 || lc.physical == PhysicalType::boolean || !PagePrefix::streams(md->codec) ||
      (lc.physical == PhysicalType::fixed_len_byte_array && width == 0)) {
    return false;
  }
  for (auto e : md->encodings) {
    if (e == Encoding::plain_dictionary || e == Encoding::rle_dictionary) {
      return false;
    }
  }
  static const RowRuns everything;
  auto ranges = leaf_ranges(file, group, leaf, everything, false);
  if (!ranges) {
    return std::unexpected(ranges.error());
  }
  PageFeed feed(source, ranges->ranges.front(), true, bytes_read);
  std::int64_t row = 0;
  while (!feed.done() && row < md->num_values) {
    auto h = feed.header();
    if (!h) {
      return std::unexpected(h.error());
    }
    const auto size = static_cast<std::uint64_t>(h->compressed_page_size);
    const auto type = static_cast<PageType>(h->type);
    if (type == PageType::dictionary_page) {
      return false;
    }
    if (type != PageType::data_page && type != PageType::data_page_v2) {
      feed.pass(size);
      continue;
    }
    const bool v2 = type == PageType::data_page_v2;
    auto counted = data_page_values(*h, v2, row);
    if (!counted) {
      return std::unexpected(counted.error());
    }
    const std::int64_t n = *counted;
    if ((v2 ? h->data_v2->encoding : h->data->encoding) !=
            static_cast<std::int32_t>(Encoding::plain) ||
        (!v2 && lc.max_def > 0 &&
         h->data->definition_level_encoding != static_cast<std::int32_t>(Encoding::rle))) {
      return false;
    }
    if (h->uncompressed_page_size < 0) {
      return std::unexpected(corrupt("a page states a negative size"));
    }
    auto raw = feed.body(size);
    if (!raw) {
      return std::unexpected(raw.error());
    }
    const auto count = static_cast<std::size_t>(n);
    std::string_view body = *raw;
    auto total = static_cast<std::size_t>(h->uncompressed_page_size);
    Codec codec = md->codec;
    std::optional<std::vector<std::uint8_t>> flags;
    if (v2) {
      const auto& d = *h->data_v2;
      if (d.repetition_levels_byte_length < 0 || d.definition_levels_byte_length < 0 ||
          static_cast<std::uint64_t>(d.repetition_levels_byte_length) +
                  static_cast<std::uint64_t>(d.definition_levels_byte_length) >
              std::min<std::uint64_t>(body.size(), total)) {
        return std::unexpected(corrupt("page levels run past the page"));
      }
      const auto rep_len = static_cast<std::size_t>(d.repetition_levels_byte_length);
      const auto def_len = static_cast<std::size_t>(d.definition_levels_byte_length);
      if (lc.max_def > 0) {
        auto f = presence(body.substr(rep_len, def_len), lc.max_def, count);
        if (!f) {
          return std::unexpected(f.error());
        }
        flags = std::move(*f);
      }
      body.remove_prefix(rep_len + def_len);
      total -= rep_len + def_len;
      if (!d.is_compressed || codec == Codec::uncompressed) {
        // As a whole page: the values are the rest of the page, whatever its header states.
        codec = Codec::uncompressed;
        total = body.size();
      }
    }
    std::size_t taken = 0;
    PageStream data(
        codec, body.size(), total,
        [&](std::uint64_t k) -> std::expected<std::string_view, Error> {
          auto part = body.substr(taken, static_cast<std::size_t>(k));
          taken += part.size();
          return part;
        },
        piece);
    if (!v2 && lc.max_def > 0) {
      auto head = data.peek(4);
      if (!head) {
        return std::unexpected(head.error());
      }
      if (head->size() < 4) {
        return std::unexpected(corrupt("levels are cut off"));
      }
      const std::uint32_t len = le32(*head);
      if (len > data.left() - 4) {
        return std::unexpected(corrupt("levels run past the page"));
      }
      auto lv = data.peek(4 + std::size_t{len});
      if (!lv) {
        return std::unexpected(lv.error());
      }
      auto f = presence(lv->substr(4, len), lc.max_def, count);
      if (!f) {
        return std::unexpected(f.error());
      }
      flags = std::move(*f);
      data.consume(4 + std::size_t{len});
    }
    std::size_t present = count;
    if (flags) {
      present = static_cast<std::size_t>(std::count(flags->begin(), flags->end(), 1));
    }
    // Values a piece at a time; a piece's rows run to its last value, the page's last piece to
    // the page's end.
    std::size_t entry = 0;
    std::size_t values_left = present;
    while (entry < count) {
      PlainPiece p;
      p.first_row = row + static_cast<std::int64_t>(entry);
      if (values_left > 0) {
        auto view = data.peek(width > 0 ? width : 4);
        if (!view) {
          return std::unexpected(view.error());
        }
        std::size_t used = 0;
        std::size_t k = 0;
        if (width > 0) {
          k = std::min(values_left, view->size() / width);
          used = k * width;
        } else {
          while (k < values_left && used + 4 <= view->size()) {
            const std::size_t len = le32(view->substr(used));
            if (len > view->size() - used - 4) {
              break;
            }
            used += 4 + len;
            ++k;
          }
          if (k == 0 && used + 4 <= view->size()) {
            // A value larger than what is at hand.
            const std::size_t len = le32(*view);
            if (len > data.left() - 4) {
              return std::unexpected(corrupt("a value runs past its page"));
            }
            view = data.peek(4 + len);
            if (!view) {
              return std::unexpected(view.error());
            }
            k = 1;
            used = 4 + len;
          }
        }
        if (k == 0) {
          return std::unexpected(corrupt("values are cut off"));
        }
        p.count = k;
        p.values = view->substr(0, used);
        values_left -= k;
        data.consume(used);
      }
      std::size_t end = count;
      if (flags && values_left > 0) {
        // Up to and with the piece's last value.
        for (std::size_t seen = 0, i = entry; i < count; ++i) {
          seen += (*flags)[i];
          if (seen == p.count) {
            end = i + 1;
            break;
          }
        }
      } else if (!flags) {
        end = values_left > 0 ? entry + p.count : count;
      }
      p.rows = end - entry;
      p.present = flags ? flags->data() + entry : nullptr;
      if (!sink(p)) {
        return true;
      }
      entry = end;
    }
    // As every read of a page does: its data ends where its header says.
    if (auto ok = data.finish(); !ok) {
      return std::unexpected(ok.error());
    }
    row += n;
  }
  return true;
}

std::expected<CodedLeaf, Error> read_leaf_coded(ByteSource& source, const ParsedFile& file,
                                                std::size_t group, std::size_t leaf,
                                                std::uint64_t& bytes_read, ReadBudget* budget,
                                                const RowRuns* runs) {
  const ColumnMetaData* md = nullptr;
  auto lc = checked_leaf(file, group, leaf, md);
  if (!lc) {
    return std::unexpected(lc.error());
  }
  PageDecoder dec{**lc, *md};
  dec.budget = budget;
  dec.coded = true;
  if (auto ok = read_pages(source, file, group, leaf, runs, runs != nullptr, bytes_read, dec);
      !ok) {
    return std::unexpected(ok.error());
  }
  auto values = to_columnar(**lc, std::move(dec.values));
  if (!values) {
    return std::unexpected(values.error());
  }
  CodedLeaf out;
  out.def = std::move(dec.stream.def);
  out.codes = std::move(dec.codes);
  out.values = std::move(*values);
  out.entries = dec.stream.entries;
  out.first_row = dec.stream.segments.empty() ? 0 : dec.stream.segments.front().row;
  return out;
}

std::expected<LeafStream, Error> read_leaf(ByteSource& source, const ParsedFile& file,
                                           std::size_t group, std::size_t leaf, const RowRuns& runs,
                                           bool use_index, std::uint64_t& bytes_read,
                                           ReadBudget* budget) {
  const ColumnMetaData* md = nullptr;
  auto lc = checked_leaf(file, group, leaf, md);
  if (!lc) {
    return std::unexpected(lc.error());
  }
  PageDecoder dec{**lc, *md};
  dec.budget = budget;
  if (auto ok = read_pages(source, file, group, leaf, &runs, use_index, bytes_read, dec); !ok) {
    return std::unexpected(ok.error());
  }
  auto values = to_columnar(**lc, std::move(dec.values));
  if (!values) {
    return std::unexpected(values.error());
  }
  dec.stream.values = std::move(*values);
  return std::move(dec.stream);
}

}  // namespace nebrix::parquet::detail

namespace nebrix::parquet::detail {
namespace {

// The bytes of `count` PLAIN values at the start of `data`, every BYTE_ARRAY length checked.
std::expected<std::size_t, Error> plain_extent(std::string_view data, std::size_t width,
                                               std::size_t count) {
  if (width > 0) {
    if (count > data.size() / width) {
      return std::unexpected(corrupt("values are cut off"));
    }
    return count * width;
  }
  std::size_t used = 0;
  for (std::size_t i = 0; i < count; ++i) {
    if (data.size() - used < 4) {
      return std::unexpected(corrupt("values are cut off"));
    }
    const std::size_t len = le32(data.substr(used));
    if (len > data.size() - used - 4) {
      return std::unexpected(corrupt("a value runs past its page"));
    }
    used += 4 + len;
  }
  return used;
}

// Calls `each` with the first `n` values of `bit_width` bits packed at `p` (`left` bytes
// readable) and gives back the largest.
template <class Each>
std::uint32_t unpack(const std::uint8_t* p, std::size_t left, int bit_width, std::size_t n,
                     Each&& each) {
  std::uint32_t most = 0;
  if (bit_width == 0) {
    for (std::size_t i = 0; i < n; ++i) {
      each(i, std::uint32_t{0});
    }
    return most;
  }
  const std::uint64_t mask = bit_width == 32 ? 0xffffffffULL : ((1ULL << bit_width) - 1);
  const auto w = static_cast<std::size_t>(bit_width);
  if (left >= n * w / 8 + 8) {
    // Room for a whole 8-byte load at every value: no bound per index.
    for (std::size_t i = 0; i < n; ++i) {
      const std::size_t bit = i * w;
      std::uint64_t word = 0;
      std::memcpy(&word, p + bit / 8, 8);
      const auto v = static_cast<std::uint32_t>((word >> (bit % 8)) & mask);
      each(i, v);
      most = std::max(most, v);
    }
    return most;
  }
  for (std::size_t i = 0; i < n; ++i) {
    const std::size_t bit = i * w;
    const std::size_t byte = bit / 8;
    std::uint64_t word = 0;
    std::memcpy(&word, p + byte, std::min<std::size_t>(8, left - byte));
    const auto v = static_cast<std::uint32_t>((word >> (bit % 8)) & mask);
    each(i, v);
    most = std::max(most, v);
  }
  return most;
}

// The `count` indices of one page (RLE / bit-packed runs of `bit_width` bits, read as every
// reader reads them) as runs, each index checked to lie below `entries`. Packed groups are
// unpacked into `unpacked`.
std::expected<void, Error> index_runs(std::string_view data, int bit_width, std::size_t count,
                                      std::size_t entries, std::vector<IndexPiece::Run>& runs,
                                      std::vector<std::uint32_t>& unpacked) {
  runs.clear();
  unpacked.clear();
  return walk_hybrid(
      data, bit_width, count,
      [&](std::uint32_t v, std::size_t n) -> std::expected<void, Error> {
        if (v >= entries) {
          return std::unexpected(corrupt("dictionary index out of range"));
        }
        runs.push_back({static_cast<std::uint32_t>(n), v, 0, true});
        return {};
      },
      [&](const std::uint8_t* p, std::size_t left, std::size_t n) -> std::expected<void, Error> {
        const auto first = static_cast<std::uint32_t>(unpacked.size());
        unpacked.resize(first + n);
        std::uint32_t* out = unpacked.data() + first;
        const std::uint32_t most =
            unpack(p, left, bit_width, n, [out](std::size_t i, std::uint32_t v) { out[i] = v; });
        if (most >= entries) {
          return std::unexpected(corrupt("dictionary index out of range"));
        }
        runs.push_back({static_cast<std::uint32_t>(n), 0, first, false});
        return {};
      });
}

// What `index_runs` refuses in the same indices, found without keeping any of them: a page the
// filter passes over is refused as every other read refuses it.
std::expected<void, Error> check_indices(std::string_view data, int bit_width, std::size_t count,
                                         std::size_t entries) {
  return walk_hybrid(
      data, bit_width, count,
      [&](std::uint32_t v, std::size_t) -> std::expected<void, Error> {
        if (v >= entries) {
          return std::unexpected(corrupt("dictionary index out of range"));
        }
        return {};
      },
      [&](const std::uint8_t* p, std::size_t left, std::size_t n) -> std::expected<void, Error> {
        if (unpack(p, left, bit_width, n, [](std::size_t, std::uint32_t) {}) >= entries) {
          return std::unexpected(corrupt("dictionary index out of range"));
        }
        return {};
      });
}

}  // namespace

std::expected<bool, Error> stream_coded_leaf(ByteSource& source, const ParsedFile& file,
                                             std::size_t group, std::size_t leaf,
                                             std::uint64_t& bytes_read, const CodedSink& sink) {
  const ColumnMetaData* md = nullptr;
  auto lcp = checked_leaf(file, group, leaf, md);
  if (!lcp) {
    return std::unexpected(lcp.error());
  }
  const LeafColumn& lc = **lcp;
  const std::size_t width = plain_width(lc);
  if (lc.max_rep > 0 || lc.physical == PhysicalType::boolean ||
      (lc.physical == PhysicalType::fixed_len_byte_array && width == 0) ||
      std::ranges::none_of(md->encodings, [](Encoding e) {
        return e == Encoding::plain_dictionary || e == Encoding::rle_dictionary;
      })) {
    return false;
  }
  static const RowRuns everything;
  auto ranges = leaf_ranges(file, group, leaf, everything, false);
  if (!ranges) {
    return std::unexpected(ranges.error());
  }
  // Not read ahead: one page is held at a time, and every page is fetched.
  PageFeed feed(source, ranges->ranges.front(), false, bytes_read);
  std::optional<std::size_t> entries;  // of the dictionary at hand
  bool skip = false;
  // Kept by the thread from one chunk to the next (fresh buffers cost more in page faults than
  // the unpacking), unless a page left them large.
  thread_local std::vector<IndexPiece::Run> runs;
  thread_local std::vector<std::uint32_t> unpacked;
  struct Trim {
    ~Trim() {
      if (unpacked.capacity() > (std::size_t{1} << 20)) {
        unpacked = {};
      }
      if (runs.capacity() > (std::size_t{1} << 16)) {
        runs = {};
      }
    }
  } trim;
  std::int64_t row = 0;
  while (!feed.done() && row < md->num_values) {
    auto h = feed.header();
    if (!h) {
      return std::unexpected(h.error());
    }
    const auto size = static_cast<std::uint64_t>(h->compressed_page_size);
    const auto type = static_cast<PageType>(h->type);
    if (h->uncompressed_page_size < 0) {
      return std::unexpected(corrupt("a page states a negative size"));
    }
    if (type == PageType::dictionary_page) {
      if (!h->dictionary || h->dictionary->num_values < 0 ||
          h->dictionary->num_values > max_page_values) {
        return std::unexpected(corrupt("bad dictionary page header"));
      }
      auto raw = feed.body(size);
      if (!raw) {
        return std::unexpected(raw.error());
      }
      auto out = decompress(md->codec, *raw, static_cast<std::size_t>(h->uncompressed_page_size));
      if (!out) {
        return std::unexpected(out.error());
      }
      const auto k = static_cast<std::size_t>(h->dictionary->num_values);
      auto used = plain_extent(*out, width, k);
      if (!used) {
        return std::unexpected(used.error());
      }
      PlainPiece d;
      d.first_row = row;
      d.rows = k;
      d.count = k;
      d.values = std::string_view(*out).substr(0, *used);
      entries = k;
      skip = false;
      if (!sink.dictionary(d, skip)) {
        return true;
      }
      continue;
    }
    if (type != PageType::data_page && type != PageType::data_page_v2) {
      feed.pass(size);
      continue;
    }
    const bool v2 = type == PageType::data_page_v2;
    auto counted = data_page_values(*h, v2, row);
    if (!counted) {
      return std::unexpected(counted.error());
    }
    const std::int64_t n = *counted;
    const auto enc = static_cast<Encoding>(v2 ? h->data_v2->encoding : h->data->encoding);
    const bool coded = enc == Encoding::plain_dictionary || enc == Encoding::rle_dictionary;
    if (!entries || (!coded && enc != Encoding::plain) ||
        (!v2 && lc.max_def > 0 &&
         h->data->definition_level_encoding != static_cast<std::int32_t>(Encoding::rle))) {
      // Another encoding, or a chunk without a dictionary: the usual reading handles those.
      return false;
    }
    const auto count = static_cast<std::size_t>(n);
    auto raw = feed.body(size);
    if (!raw) {
      return std::unexpected(raw.error());
    }
    std::string_view body = *raw;
    std::string buffer;
    std::optional<std::vector<std::uint8_t>> flags;
    if (v2) {
      const auto& d = *h->data_v2;
      if (d.repetition_levels_byte_length < 0 || d.definition_levels_byte_length < 0 ||
          static_cast<std::uint64_t>(d.repetition_levels_byte_length) +
                  static_cast<std::uint64_t>(d.definition_levels_byte_length) >
              std::min<std::uint64_t>(body.size(),
                                      static_cast<std::uint64_t>(h->uncompressed_page_size))) {
        return std::unexpected(corrupt("page levels run past the page"));
      }
      const auto rep_len = static_cast<std::size_t>(d.repetition_levels_byte_length);
      const auto def_len = static_cast<std::size_t>(d.definition_levels_byte_length);
      if (lc.max_def > 0) {
        auto f = presence(body.substr(rep_len, def_len), lc.max_def, count);
        if (!f) {
          return std::unexpected(f.error());
        }
        flags = std::move(*f);
      }
      body.remove_prefix(rep_len + def_len);
      if (d.is_compressed && md->codec != Codec::uncompressed) {
        auto out =
            decompress(md->codec, body,
                       static_cast<std::size_t>(h->uncompressed_page_size) - rep_len - def_len);
        if (!out) {
          return std::unexpected(out.error());
        }
        buffer = std::move(*out);
        body = buffer;
      }
    } else {
      auto out = decompress(md->codec, body, static_cast<std::size_t>(h->uncompressed_page_size));
      if (!out) {
        return std::unexpected(out.error());
      }
      buffer = std::move(*out);
      body = buffer;
      if (lc.max_def > 0) {
        if (body.size() < 4) {
          return std::unexpected(corrupt("levels are cut off"));
        }
        const std::uint32_t len = le32(body);
        if (len > body.size() - 4) {
          return std::unexpected(corrupt("levels run past the page"));
        }
        auto f = presence(body.substr(4, len), lc.max_def, count);
        if (!f) {
          return std::unexpected(f.error());
        }
        flags = std::move(*f);
        body.remove_prefix(4 + std::size_t{len});
      }
    }
    std::size_t present = count;
    if (flags) {
      present = static_cast<std::size_t>(std::count(flags->begin(), flags->end(), 1));
    }
    if (count == 0) {
      continue;
    }
    if (coded) {
      runs.clear();
      unpacked.clear();
      if (present > 0) {
        if (body.empty()) {
          return std::unexpected(corrupt("dictionary indices are missing"));
        }
        const int bw = static_cast<std::uint8_t>(body.front());
        // A page no entry can match is still walked: passing over it must not answer for
        // indices that every other read refuses.
        auto ok = skip ? check_indices(body.substr(1), bw, present, *entries)
                       : index_runs(body.substr(1), bw, present, *entries, runs, unpacked);
        if (!ok) {
          return std::unexpected(ok.error());
        }
      }
      IndexPiece p;
      p.first_row = row;
      p.rows = count;
      if (skip) {
        p.count = count;
        p.skipped = true;
      } else {
        p.present = flags ? flags->data() : nullptr;
        p.count = present;
        p.runs = runs;
        p.unpacked = unpacked;
      }
      if (!sink.indices(p)) {
        return true;
      }
    } else {
      auto used = plain_extent(body, width, present);
      if (!used) {
        return std::unexpected(used.error());
      }
      PlainPiece p;
      p.first_row = row;
      p.rows = count;
      p.present = flags ? flags->data() : nullptr;
      p.count = present;
      p.values = body.substr(0, *used);
      if (!sink.plain(p)) {
        return true;
      }
    }
    row += n;
  }
  return entries.has_value();
}

}  // namespace nebrix::parquet::detail

namespace nebrix::parquet {

void IndexPiece::map(const std::uint8_t* table, std::uint8_t null, std::uint8_t* out) const {
  if (skipped) {
    std::fill(out, out + rows, std::uint8_t{0});
    return;
  }
  if (present == nullptr) {
    std::size_t at = 0;
    for (const auto& r : runs) {
      if (r.repeats) {
        std::fill(out + at, out + at + r.length, table[r.value]);
      } else {
        const std::uint32_t* idx = unpacked.data() + r.packed;
        for (std::uint32_t i = 0; i < r.length; ++i) {
          out[at + i] = table[idx[i]];
        }
      }
      at += r.length;
    }
    return;
  }
  std::size_t run = 0;
  std::uint32_t in_run = 0;
  for (std::size_t i = 0; i < rows; ++i) {
    if (present[i] == 0) {
      out[i] = null;
      continue;
    }
    const auto& r = runs[run];
    out[i] = table[r.repeats ? r.value : unpacked[r.packed + in_run]];
    if (++in_run == r.length) {
      ++run;
      in_run = 0;
    }
  }
}

}  // namespace nebrix::parquet
