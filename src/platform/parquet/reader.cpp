/*
 * Reads Parquet files into columnar batches. `read_metadata` parses and checks the footer;
 * `Reader::make` turns its options into wanted row intervals, counted across the chosen row
 * groups. `Reader::next` then calls `load_group` for one group at a time, which decodes leaf
 * streams, lines their levels up with rows and leaves a batch in `pending_` to be cut to size.
 * Other entry points return a text column as codes into its distinct values or stream a column to
 * a sink. The last part decodes statistics and page bounds to tell which rows may match a test.
 */
#include "platform/parquet/reader.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <iterator>
#include <utility>

#include "platform/parquet/detail/assembly.hpp"
#include "platform/parquet/detail/format.hpp"
#include "platform/parquet/detail/helpers.hpp"
#include "platform/parquet/detail/leaf.hpp"

namespace nebrix::parquet {

using columnar::Array;
using columnar::ArrayPtr;
using detail::ANode;
using detail::LeafStream;

namespace {

Error not_parquet(std::string why) { return make_error(ErrorKind::not_parquet, std::move(why)); }
Error corrupt(std::string why) { return make_error(ErrorKind::corrupt, std::move(why)); }

std::uint32_t le32(const char* p) {
  std::uint32_t v = 0;
  for (int i = 3; i >= 0; --i) {
    // Built from the highest byte down, so the result does not depend on the machine's byte order;
    // the cast keeps bytes from 0x80 up from being sign-extended.
    v = (v << 8) | static_cast<std::uint8_t>(p[i]);
  }
  return v;
}

std::expected<void, Error> validate(const FileMetaData& meta, const SchemaDescriptor& desc) {
  for (std::size_t g = 0; g < meta.row_groups.size(); ++g) {
    const auto& rg = meta.row_groups[g];
    // Chunks are looked up by leaf number from here on, so a row group must have one chunk per
    // schema leaf.
    if (rg.columns.size() != desc.leaves.size()) {
      return std::unexpected(not_parquet(
          "row group " + std::to_string(g) + " has " + std::to_string(rg.columns.size()) +
          " columns where the schema has " + std::to_string(desc.leaves.size())));
    }
    for (const auto& c : rg.columns) {
      if (c.encrypted) {
        return std::unexpected(not_parquet("encrypted columns are not supported"));
      }
      // An empty path counts as this same file; a named one would make the offsets refer to other
      // bytes.
      if (c.file_path && !c.file_path->empty()) {
        return std::unexpected(
            not_parquet("column chunks in other files (" + *c.file_path + ") are not supported"));
      }
      if (!c.meta_data) {
        return std::unexpected(not_parquet("a column chunk has no metadata"));
      }
    }
  }
  return {};
}

// Reads the offset and column indexes in one span; a damaged index is left out, not fatal. What
// they all decode is charged to one budget made for the span's bytes, so chunks naming the same
// bytes cannot take their memory once each; past it the whole page index is left out (the data
// reads without it) and `page_index_note` says why.
void load_page_index(ByteSource& source, FileMetaData& meta) {
  std::uint64_t lo = UINT64_MAX;
  std::uint64_t hi = 0;
  bool any = false;
  auto note = [&](const std::optional<std::int64_t>& off, const std::optional<std::int32_t>& len) {
    // Absent, negative and empty ranges do not widen the span. The parsing loop below repeats the
    // same test, so each range it cuts out lies inside the bytes read and `offset - lo` cannot
    // wrap.
    if (off && len && *off >= 0 && *len > 0) {
      lo = std::min(lo, static_cast<std::uint64_t>(*off));
      hi = std::max(hi, static_cast<std::uint64_t>(*off) + static_cast<std::uint64_t>(*len));
      any = true;
    }
  };
  for (const auto& rg : meta.row_groups) {
    for (const auto& c : rg.columns) {
      note(c.offset_index_offset, c.offset_index_length);
      note(c.column_index_offset, c.column_index_length);
    }
  }
  // `any` is tested first because `hi - lo` has no meaning while both hold their starting values.
  // The indexes must end before the footer, and a span over 256 MiB is not read at all, since
  // widely scattered indexes would pull in the data between them.
  if (!any || hi > meta.footer_offset || hi - lo > (std::uint64_t{256} << 20)) {
    return;
  }
  auto bytes = source.read_at(lo, hi - lo);
  if (!bytes) {
    return;
  }
  detail::SharedBudget budget{detail::decode_budget(hi - lo), hi - lo};
  PageIndex pi;
  bool has_offsets = false;
  for (const auto& rg : meta.row_groups) {
    auto& offs = pi.offset.emplace_back();
    auto& cols = pi.column.emplace_back();
    for (const auto& c : rg.columns) {
      auto& o = offs.emplace_back();
      auto& ci = cols.emplace_back();
      if (c.offset_index_offset && c.offset_index_length && *c.offset_index_offset >= 0 &&
          *c.offset_index_length > 0) {
        auto at = static_cast<std::size_t>(static_cast<std::uint64_t>(*c.offset_index_offset) - lo);
        auto parsed = detail::parse_offset_index(
            std::string_view(*bytes).substr(at, static_cast<std::size_t>(*c.offset_index_length)),
            &budget);
        // Refusal is checked before success, and returning here drops `pi`, so a page index is
        // kept whole or not at all. A parse failure with budget left just leaves its entry empty,
        // which keeps the entries aligned with groups and columns.
        if (budget.refused) {
          meta.page_index_note = "page index left out: " + parsed.error().message;
          return;
        }
        if (parsed) {
          o = std::move(*parsed);
          has_offsets = true;
        }
      }
      if (c.column_index_offset && c.column_index_length && *c.column_index_offset >= 0 &&
          *c.column_index_length > 0) {
        auto at = static_cast<std::size_t>(static_cast<std::uint64_t>(*c.column_index_offset) - lo);
        auto parsed = detail::parse_column_index(
            std::string_view(*bytes).substr(at, static_cast<std::size_t>(*c.column_index_length)),
            &budget);
        if (budget.refused) {
          meta.page_index_note = "page index left out: " + parsed.error().message;
          return;
        }
        if (parsed) {
          ci = std::move(*parsed);
        }
      }
    }
  }
  // Column indexes give bounds but no row positions, so without one offset index there is nothing
  // to map them to rows.
  if (has_offsets) {
    meta.page_index = std::move(pi);
  }
}

}  // namespace

std::expected<FileMetaData, Error> parse_footer(std::string_view thrift_bytes) {
  return detail::parse_file_metadata(thrift_bytes);
}

std::expected<ParsedFile, Error> read_metadata(ByteSource& source, const MetadataOptions& options) {
  std::uint64_t size = source.size();
  // The smallest layout is 4 bytes of magic, a 4-byte footer length and 4 bytes of magic again.
  if (size < 12) {
    return std::unexpected(not_parquet("the file is too small to be Parquet"));
  }
  auto tail = source.read_at(size - 8, 8);
  if (!tail) {
    return std::unexpected(tail.error());
  }
  if (std::memcmp(tail->data() + 4, "PARE", 4) == 0) {
    return std::unexpected(not_parquet("encrypted files are not supported"));
  }
  if (std::memcmp(tail->data() + 4, "PAR1", 4) != 0) {
    return std::unexpected(not_parquet("no Parquet magic at the end of the file"));
  }
  std::uint32_t len = le32(tail->data());
  // Leaves room for the leading magic and keeps the subtraction below from wrapping. In a file of
  // 1000 bytes with a footer of 200, the footer starts at 1000 - 8 - 200 = 792.
  if (len == 0 || len > size - 12) {
    return std::unexpected(not_parquet("the footer length does not fit the file"));
  }
  std::uint64_t footer_at = size - 8 - len;
  auto footer = source.read_at(footer_at, len);
  if (!footer) {
    return std::unexpected(footer.error());
  }
  auto meta = detail::parse_file_metadata(*footer);
  if (!meta) {
    return std::unexpected(meta.error());
  }
  // Must be set before `load_page_index`, which refuses an index reaching past this offset.
  meta->footer_offset = footer_at;
  meta->footer_length = len;
  auto desc = build_descriptor(*meta);
  if (!desc) {
    return std::unexpected(desc.error());
  }
  // Comes before the page index and the reader, which take chunk counts and metadata for granted.
  if (auto ok = validate(*meta, **desc); !ok) {
    return std::unexpected(ok.error());
  }
  auto schema = to_columnar_schema(*meta, **desc);
  if (!schema) {
    return std::unexpected(schema.error());
  }
  if (options.load_page_index) {
    load_page_index(source, *meta);
  }
  return ParsedFile{std::make_shared<const FileMetaData>(std::move(*meta)), std::move(*desc),
                    std::move(*schema)};
}

// --- assembly of level streams into arrays ---

namespace {

// A position in one leaf's decoded stream. `pos` counts level entries and `vpos` counts stored
// values; nulls and empty lists have an entry but no value, so `vpos` falls behind. With levels 1,
// 0, 1 and `max_def` 1, two entries on, `pos` is 2 and `vpos` is 1. Empty level vectors stand for
// the constant case: every entry present, or every entry starting a row.
struct Cursor {
  const LeafStream* s = nullptr;
  std::int32_t max_def = 0;
  std::size_t pos = 0;
  std::int64_t vpos = 0;
  std::int64_t row = -1;  // the row group row starting at `pos`; -1 before the first seek

  std::int32_t def() const { return s->def.empty() ? max_def : s->def[pos]; }
  std::int32_t rep() const { return s->rep.empty() ? 0 : s->rep[pos]; }
  bool done() const { return pos >= s->entries; }
};

// What assembly has gathered for one node, in a tree of the same shape as the `ANode` tree. Leaves
// fill `idx` with positions in the decoded values, -1 for null; lists and maps fill `offsets`,
// which starts at 0 so that it holds one more element than there are slots.
struct Out {
  columnar::PoolVector<std::uint8_t> valid{};
  bool any_null = false;
  columnar::PoolVector<std::int64_t> offsets{0};
  columnar::PoolVector<std::int64_t> idx{};
  std::vector<Out> children{};
  std::int64_t length = 0;

  void mark(bool ok) {
    // The validity vector is created at the first null, with ones for the slots before it. After
    // two valid slots a null makes it 1, 1, 0; a column without nulls never pays for it.
    if (!ok && !any_null) {
      any_null = true;
      valid.assign(static_cast<std::size_t>(length), 1);
    }
    if (any_null) {
      valid.push_back(ok ? 1 : 0);
    }
    ++length;
  }
};

Out shape_of(const ANode& n) {
  Out o;
  for (const auto& c : n.children) {
    // `append` and `null_shape` index `out.children` by the node's child number, so the tree must
    // be complete before the first row.
    o.children.push_back(shape_of(c));
  }
  return o;
}

Error misaligned() { return corrupt("the column's levels do not line up with its rows"); }

// Rebuilds nested rows from repetition and definition levels. It moves the cursors it is given by
// reference, so `load_group` must seek them to a row start first. After an error, cursors and
// outputs have stopped part way and the whole group is given up.
class Assembler {
 public:
  explicit Assembler(std::vector<Cursor>& cursors) : c_(cursors) {}

  // Appends one slot of `n`, recursing into its children; for a top-level node that is one row.
  // The first leaf's definition level decides for the node, as leaves under one node agree on the
  // levels down to it. A level below `n.def` means the node is null here or has a null above it.
  std::expected<void, Error> append(const ANode& n, Out& out) {
    Cursor& first = c_[n.first_leaf];
    if (first.done()) {
      return std::unexpected(misaligned());
    }
    std::int32_t d = first.def();
    if (n.nullable && d < n.def) {
      null_shape(n, out);
      return consume(n);
    }
    switch (n.kind) {
      case ANode::Kind::leaf: {
        Cursor& c = c_[n.leaf];
        // Nulls were dealt with above, so an entry that gets here must carry a value; a lower
        // level means that the streams disagree with the schema.
        if (d != c.max_def) {
          return std::unexpected(misaligned());
        }
        if (c.vpos >= c.s->values->length) {
          return std::unexpected(corrupt("a column holds fewer values than its levels"));
        }
        out.idx.push_back(c.vpos++);
        out.mark(true);
        ++c.pos;
        return {};
      }
      case ANode::Kind::structure:
        for (std::size_t i = 0; i < n.children.size(); ++i) {
          auto ok = append(n.children[i], out.children[i]);
          if (!ok) {
            return ok;
          }
        }
        out.mark(true);
        return {};
      case ANode::Kind::list:
      case ANode::Kind::map: {
        std::int64_t count = 0;
        // A level below `rep_def` is a list that is present but empty: it still takes one entry in
        // each leaf and adds a count of 0.
        if (d >= n.rep_def) {
          for (;;) {
            for (std::size_t i = 0; i < n.children.size(); ++i) {
              auto ok = append(n.children[i], out.children[i]);
              if (!ok) {
                return ok;
              }
            }
            ++count;
            // The next entry belongs to this list while its repetition level is at least the
            // list's own. With `rep_level` 1 and levels 0, 1, 0, the first list takes two items
            // and the third entry starts a new row, giving offsets 0, 2, 3. `done` goes first
            // because `rep` reads at `pos`.
            if (first.done() || first.rep() < n.rep_level) {
              break;
            }
          }
        } else {
          auto ok = consume(n);
          if (!ok) {
            return ok;
          }
        }
        out.offsets.push_back(out.offsets.back() + count);
        out.mark(true);
        return {};
      }
    }
    return {};
  }

 private:
  // Adds a null slot without moving cursors; `consume` does that part. Struct children need a slot
  // of their own, as they must stay as long as their parent. A list repeats its last offset, so
  // its children get nothing.
  void null_shape(const ANode& n, Out& out) {
    switch (n.kind) {
      case ANode::Kind::leaf:
        out.idx.push_back(-1);
        break;
      case ANode::Kind::structure:
        for (std::size_t i = 0; i < n.children.size(); ++i) {
          null_shape(n.children[i], out.children[i]);
        }
        break;
      case ANode::Kind::list:
      case ANode::Kind::map:
        out.offsets.push_back(out.offsets.back());
        break;
    }
    out.mark(false);
  }

  // One entry of every leaf under `n` stands for its null or empty value.
  std::expected<void, Error> consume(const ANode& n) {
    for (auto leaf : n.leaves) {
      Cursor& c = c_[leaf];
      if (c.done()) {
        return std::unexpected(misaligned());
      }
      // An entry at the full level has a stored value. Passing over it as null would leave `vpos`
      // one behind and shift the values after it, so it is an error.
      if (c.def() == c.max_def) {
        return std::unexpected(misaligned());
      }
      ++c.pos;
    }
    return {};
  }

  std::vector<Cursor>& c_;
};

// Spreads the stored values over the slots listed in `idx`. A slot of -1 gets a filler, and
// `valid` alone marks it as null. Strings "ab" and "c" with `idx` 0, -1, 1 give the bytes "abc"
// and offsets 0, 2, 2, 3.
ArrayPtr gather(const Array& dense, const columnar::PoolVector<std::int64_t>& idx,
                columnar::PoolVector<std::uint8_t> valid) {
  Array a;
  a.type = dense.type;
  a.length = static_cast<std::int64_t>(idx.size());
  a.valid = std::move(valid);
  auto id = a.type.id;
  if (columnar::is_int_backed(id)) {
    a.ints.reserve(idx.size());
    for (auto i : idx) {
      a.ints.push_back(i < 0 ? 0 : dense.ints[static_cast<std::size_t>(i)]);
    }
  } else if (columnar::is_floating(id)) {
    a.floats.reserve(idx.size());
    for (auto i : idx) {
      a.floats.push_back(i < 0 ? 0 : dense.floats[static_cast<std::size_t>(i)]);
    }
  } else if (id == columnar::TypeId::decimal128 || id == columnar::TypeId::decimal256) {
    auto w = static_cast<std::size_t>(columnar::decimal_width(a.type));
    for (auto i : idx) {
      if (i < 0) {
        // Decimals lie at a fixed width without offsets, so a null must fill its `w` bytes too or
        // later slots would shift.
        a.bytes.append(w, '\0');
      } else {
        a.bytes.append(dense.value_bytes(i));
      }
    }
  } else {
    a.offsets.reserve(idx.size() + 1);
    a.offsets.push_back(0);
    for (auto i : idx) {
      if (i >= 0) {
        a.bytes.append(dense.value_bytes(i));
      }
      a.offsets.push_back(static_cast<std::int64_t>(a.bytes.size()));
    }
  }
  return std::make_shared<const Array>(std::move(a));
}

// Turns a node and its gathered output into an array, children first. It moves the vectors out of
// `o`, so an `Out` can be built once.
ArrayPtr build(const ANode& n, Out& o, const std::vector<LeafStream>& streams) {
  columnar::PoolVector<std::uint8_t> valid =
      o.any_null ? std::move(o.valid) : columnar::PoolVector<std::uint8_t>{};
  if (n.kind == ANode::Kind::leaf) {
    return gather(*streams[n.leaf].values, o.idx, std::move(valid));
  }
  Array a;
  a.type = n.type;
  a.length = o.length;
  a.valid = std::move(valid);
  if (n.kind == ANode::Kind::structure) {
    for (std::size_t i = 0; i < n.children.size(); ++i) {
      a.children.push_back(build(n.children[i], o.children[i], streams));
    }
  } else if (n.kind == ANode::Kind::list) {
    a.offsets = std::move(o.offsets);
    a.children.push_back(build(n.children[0], o.children[0], streams));
  } else {
    a.offsets = std::move(o.offsets);
    // Assembly keeps a map's keys and values directly under the map node; the entry struct that
    // the columnar type puts between them is made here. Its slots are without nulls, and its
    // length is taken from the keys.
    Array entries;
    entries.type = n.type.children[0].type;
    entries.children.push_back(build(n.children[0], o.children[0], streams));
    entries.children.push_back(build(n.children[1], o.children[1], streams));
    entries.length = entries.children[0]->length;
    a.children.push_back(std::make_shared<const Array>(std::move(entries)));
  }
  return std::make_shared<const Array>(std::move(a));
}

// A top-level primitive column: its rows are its entries, so no assembly is needed.
std::expected<ArrayPtr, Error> flat_leaf(const ANode& n, Cursor& c, std::int64_t rows) {
  const LeafStream& s = *c.s;
  if (c.pos + static_cast<std::size_t>(rows) > s.entries) {
    return std::unexpected(misaligned());
  }
  if (s.def.empty()) {
    if (c.vpos + rows > s.values->length) {
      return std::unexpected(corrupt("a column holds fewer values than its levels"));
    }
    c.pos += static_cast<std::size_t>(rows);
    c.vpos += rows;
    // The cursor has already moved, so `vpos - rows` is where these rows began. When they are the
    // whole stream, the decoded array is shared as it is; otherwise a slice is returned.
    if (c.vpos - rows == 0 && rows == s.values->length) {
      return s.values;
    }
    return columnar::slice(*s.values, c.vpos - rows, rows);
  }
  // Levels may be stored although no value is missing. One look over them then allows the same
  // slice as above, in place of a slot-by-slot copy.
  bool none_null = true;
  for (std::size_t k = c.pos; k < c.pos + static_cast<std::size_t>(rows); ++k) {
    none_null = none_null && s.def[k] == c.max_def;
  }
  if (none_null) {
    if (c.vpos + rows > s.values->length) {
      return std::unexpected(corrupt("a column holds fewer values than its levels"));
    }
    c.pos += static_cast<std::size_t>(rows);
    c.vpos += rows;
    if (c.vpos - rows == 0 && rows == s.values->length) {
      return s.values;
    }
    return columnar::slice(*s.values, c.vpos - rows, rows);
  }
  // For levels 1, 0, 1 with `max_def` 1, `idx` becomes 0, -1, 1 and `valid` 1, 0, 1, if the stream
  // is at its first value.
  columnar::PoolVector<std::int64_t> idx;
  columnar::PoolVector<std::uint8_t> valid(static_cast<std::size_t>(rows), 1);
  idx.reserve(static_cast<std::size_t>(rows));
  for (std::int64_t r = 0; r < rows; ++r) {
    std::int32_t d = s.def[c.pos++];
    if (d == c.max_def) {
      if (c.vpos >= s.values->length) {
        return std::unexpected(corrupt("a column holds fewer values than its levels"));
      }
      idx.push_back(c.vpos++);
    } else if (n.nullable) {
      idx.push_back(-1);
      valid[static_cast<std::size_t>(r)] = 0;
    } else {
      return std::unexpected(misaligned());
    }
  }
  bool any_null = false;
  for (auto v : valid) {
    any_null = any_null || v == 0;
  }
  return gather(*s.values, idx, any_null ? std::move(valid) : columnar::PoolVector<std::uint8_t>{});
}

// A structure of structures and leaves whose leaves hold a value in every entry decoded: none of
// its slots is null at any depth, so its arrays are its leaves' values as they were decoded.
bool all_present(const ANode& n, const std::vector<Cursor>& cursors) {
  // A bare leaf also gives false; `load_group` tests for leaves separately, since `flat_leaf`
  // copes with their nulls.
  if (n.kind != ANode::Kind::structure) {
    return false;
  }
  std::vector<const ANode*> open{&n};
  while (!open.empty()) {
    const ANode* x = open.back();
    open.pop_back();
    if (x->kind == ANode::Kind::leaf) {
      const Cursor& c = cursors[x->leaf];
      // Looks at the whole decoded stream, not just the wanted rows, so one answer holds for each
      // run of the group. A stream without definition levels passes at once.
      if (!std::all_of(c.s->def.begin(), c.s->def.end(),
                       [&](std::int32_t d) { return d == c.max_def; })) {
        return false;
      }
    } else if (x->kind != ANode::Kind::structure) {
      return false;
    } else {
      for (const auto& child : x->children) {
        open.push_back(&child);
      }
    }
  }
  return true;
}

// `rows` rows of a structure `all_present` holds, its leaves' values taken as they are.
std::expected<ArrayPtr, Error> present_structure(const ANode& n, std::vector<Cursor>& cursors,
                                                 std::int64_t rows) {
  if (n.kind == ANode::Kind::leaf) {
    return flat_leaf(n, cursors[n.leaf], rows);
  }
  // The validity vector stays empty, meaning no nulls. Each leaf has its own cursor, so the
  // children advance by the same rows independently.
  Array a;
  a.type = n.type;
  a.length = rows;
  for (const auto& child : n.children) {
    auto c = present_structure(child, cursors, rows);
    if (!c) {
      return c;
    }
    a.children.push_back(std::move(*c));
  }
  return std::make_shared<const Array>(std::move(a));
}

// Passes over `rows` rows of a leaf stream.
std::expected<void, Error> skip_rows(Cursor& c, std::int64_t rows) {
  std::int64_t seen = 0;
  while (!c.done()) {
    // Repetition level 0 starts a row. The walk stops in front of the row after the skipped ones,
    // so a list's remaining items are passed as well: skipping one row of levels 0, 1, 0, 0 ends
    // at entry 2. Values are counted along the way to keep `vpos` true.
    if (c.rep() == 0) {
      if (seen == rows) {
        return {};
      }
      ++seen;
    }
    if (c.def() == c.max_def) {
      ++c.vpos;
    }
    ++c.pos;
  }
  if (seen < rows) {
    return std::unexpected(corrupt("a column holds fewer rows than its row group"));
  }
  return {};
}

// Puts a cursor at the start of row `row`: on from where it is when that row lies ahead in the
// same run of decoded pages, else from the start of the run holding it.
std::expected<void, Error> seek_row(Cursor& c, std::int64_t row) {
  const auto& segs = c.s->segments;
  // Finds the last run of pages starting at or before `row`. With runs starting at rows 0, 100 and
  // 500, row 250 belongs to the run at 100 and 150 rows are then skipped.
  auto it =
      std::upper_bound(segs.begin(), segs.end(), row,
                       [](std::int64_t r, const LeafStream::Segment& s) { return r < s.row; });
  if (it == segs.begin()) {
    return std::unexpected(corrupt("the offset index does not cover the rows asked for"));
  }
  const auto& seg = *(it - 1);
  // A cursor from before this run must jump, as the rows between runs may not have been decoded;
  // one past `row` must go back. The starting row of -1 takes this branch as well.
  if (c.row < seg.row || c.row > row) {
    c.pos = seg.entry;
    c.vpos = seg.value;
    c.row = seg.row;
  }
  if (auto ok = skip_rows(c, row - c.row); !ok) {
    return ok;
  }
  c.row = row;
  return {};
}

}  // namespace

// --- the reader ---

std::expected<Reader, Error> Reader::make(ByteSource& source, ParsedFile file,
                                          ReadOptions options) {
  Reader r;
  // Only a pointer is kept, so the source must outlive the reader.
  r.source_ = &source;
  const auto& meta = *file.meta;
  if (options.row_groups) {
    for (auto g : *options.row_groups) {
      if (g >= meta.row_groups.size()) {
        return std::unexpected(
            make_error(ErrorKind::invalid, "the file has no row group " + std::to_string(g)));
      }
    }
    // The caller's order and repeats are kept; selection, offset and limit count rows in that
    // order.
    r.groups_ = *options.row_groups;
  } else {
    for (std::size_t g = 0; g < meta.row_groups.size(); ++g) {
      r.groups_.push_back(g);
    }
  }
  std::size_t nfields = file.schema->fields.size();
  if (options.roots) {
    for (auto c : *options.roots) {
      if (c >= nfields) {
        return std::unexpected(
            make_error(ErrorKind::invalid, "the file has no column " + std::to_string(c)));
      }
    }
    r.roots_ = *options.roots;
    // Columns come out in file order and once each: a request for 3, 1, 3 gives 1, 3. Distinct
    // roots also mean that no two decode tasks write the same stream in `load_group`.
    std::sort(r.roots_.begin(), r.roots_.end());
    r.roots_.erase(std::unique(r.roots_.begin(), r.roots_.end()), r.roots_.end());
  } else {
    for (std::size_t c = 0; c < nfields; ++c) {
      r.roots_.push_back(c);
    }
  }
  auto projected = std::make_shared<columnar::Schema>();
  projected->metadata = file.schema->metadata;
  for (auto c : r.roots_) {
    projected->fields.push_back(file.schema->fields[c]);
  }
  r.projected_ = std::move(projected);

  // Selected rows as absolute intervals of the concatenated groups, then offset and limit.
  std::uint64_t total = 0;
  for (auto g : r.groups_) {
    // A negative row count is taken as 0 here and in `load_group`; the two must agree or the
    // wanted intervals would land on other rows.
    total += static_cast<std::uint64_t>(std::max<std::int64_t>(meta.row_groups[g].num_rows, 0));
  }
  std::vector<std::pair<std::uint64_t, std::uint64_t>> runs;
  if (options.selection) {
    std::uint64_t at = 0;
    for (const auto& s : *options.selection) {
      if (at >= total) {
        break;
      }
      // Cuts a selection at the end of the rows. With 18 rows, skip 10, take 5, take 5 gives the
      // single run 10 to 18, as touching runs are joined. Rows beyond the selection's end are left
      // out.
      std::uint64_t n = std::min(s.count, total - at);
      if (!s.skip && n > 0) {
        if (!runs.empty() && runs.back().second == at) {
          runs.back().second += n;
        } else {
          runs.emplace_back(at, at + n);
        }
      }
      at += n;
    }
  } else if (total > 0) {
    runs.emplace_back(0, total);
  }
  std::uint64_t skip = options.offset;
  std::uint64_t take = options.limit.value_or(UINT64_MAX);
  // Offset and limit count selected rows, not file rows. Runs 0 to 10 and 20 to 30 with offset 12
  // and limit 5: the first run uses up 10 of the offset, the second starts at 22 and keeps 22 to
  // 27.
  for (auto [b, e] : runs) {
    std::uint64_t n = e - b;
    if (skip >= n) {
      skip -= n;
      continue;
    }
    b += skip;
    skip = 0;
    std::uint64_t keep = std::min(e - b, take);
    if (keep == 0) {
      break;
    }
    r.wanted_.emplace_back(b, b + keep);
    take -= keep;
  }
  if (options.batch_size == 0) {
    // With a size of 0, `next` would hand out empty batches without advancing.
    options.batch_size = 1;
  }
  r.options_ = std::move(options);
  r.file_ = std::move(file);
  return r;
}

std::expected<void, Error> Reader::load_group() {
  const auto& meta = *file_.meta;
  std::size_t g = groups_[next_group_];
  auto rows = std::max<std::int64_t>(meta.row_groups[g].num_rows, 0);
  std::uint64_t base = group_base_;
  std::uint64_t end = base + static_cast<std::uint64_t>(rows);
  // The counters advance before any work, so a group without wanted rows simply returns and `next`
  // goes on to the following one. A failed group is likewise not tried again.
  ++next_group_;
  group_base_ = end;

  RowRuns local;
  for (auto [b, e] : wanted_) {
    // Translates wanted rows to positions within the group: for a group of 50 rows at base 100,
    // the interval 120 to 200 becomes 20 to 50.
    std::uint64_t lb = std::max(b, base);
    std::uint64_t le = std::min(e, end);
    if (lb < le) {
      local.emplace_back(static_cast<std::int64_t>(lb - base),
                         static_cast<std::int64_t>(le - base));
    }
  }
  if (local.empty()) {
    return {};
  }
  auto nodes = detail::build_assembly(*file_.descriptor);
  if (!nodes) {
    return std::unexpected(nodes.error());
  }
  // Every range first, so a remote source can fetch them together.
  std::vector<Range> ranges;
  for (auto root : roots_) {
    for (auto leaf : (*nodes)[root].leaves) {
      auto rs = detail::leaf_ranges(file_, g, leaf, local, options_.use_page_index);
      if (!rs) {
        return std::unexpected(rs.error());
      }
      ranges.insert(ranges.end(), rs->ranges.begin(), rs->ranges.end());
    }
  }
  if (auto ok = source_->prefetch(ranges); !ok) {
    return std::unexpected(ok.error());
  }

  std::vector<std::size_t> leaves;
  for (auto root : roots_) {
    leaves.insert(leaves.end(), (*nodes)[root].leaves.begin(), (*nodes)[root].leaves.end());
  }
  // Indexed by the file's leaf number, whereas `errors`, `bytes` and `order` go by position in
  // `leaves`. The cursors later point into `streams`, so it must not be resized.
  std::vector<LeafStream> streams(file_.descriptor->leaves.size());
  std::vector<Cursor> cursors(file_.descriptor->leaves.size());
  detail::ReadBudget budget{options_.memory_budget, 0, options_.reserve};
  std::vector<std::optional<Error>> errors(leaves.size());
  std::vector<std::uint64_t> bytes(leaves.size(), 0);
  std::atomic<std::size_t> next{0};
  // Side by side, the largest chunks start first, so the read lasts about its largest chunk
  // rather than a large one started last.
  std::vector<std::size_t> order(leaves.size());
  for (std::size_t i = 0; i < order.size(); ++i) {
    order[i] = i;
  }
  if (options_.decode_threads > 1) {
    const auto& columns = file_.meta->row_groups[g].columns;
    auto size_of = [&](std::size_t i) -> std::int64_t {
      const auto leaf = leaves[i];
      return leaf < columns.size() && columns[leaf].meta_data
                 ? columns[leaf].meta_data->total_compressed_size
                 : 0;
    };
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return size_of(a) > size_of(b); });
  }
  // After a failure only the leaves before it in column order still read, so the error is the
  // one a read of one leaf after another meets first.
  std::atomic<std::size_t> first_failed{leaves.size()};
  std::atomic<bool> stop{false};  // a helper threw
  auto work = [&] {
    // The shared counter gives out each position once, and a task writes only its own slots of
    // `streams`, `errors` and `bytes`, so those need no lock.
    for (std::size_t k = next++; k < leaves.size(); k = next++) {
      const std::size_t i = order[k];
      if (stop.load() || i > first_failed.load()) {
        // Skips instead of ending the loop: work runs by size, so a leaf earlier in column order
        // may still be waiting and could hold the error to report.
        continue;
      }
      auto s = detail::read_leaf(*source_, file_, g, leaves[i], local, options_.use_page_index,
                                 bytes[i], &budget);
      if (s) {
        streams[leaves[i]] = std::move(*s);
      } else {
        errors[i] = s.error();
        // Lowers `first_failed` to the smallest failing position. If 2 is recorded while another
        // thread tries to store 4, the retry sees 2 and gives up.
        for (std::size_t seen = first_failed.load();
             i < seen && !first_failed.compare_exchange_weak(seen, i);) {
        }
      }
    }
  };
  // A source that cannot serve reads side by side gets one thread. The inner maximum of 1 keeps
  // the clamp's bounds in order when no columns were asked for.
  const std::size_t threads = source_->concurrent_reads()
                                  ? std::clamp<std::size_t>(options_.decode_threads, 1,
                                                            std::max<std::size_t>(leaves.size(), 1))
                                  : 1;
  detail::run_with_helpers(threads, work, stop);
  for (std::size_t i = 0; i < leaves.size(); ++i) {
    bytes_read_ += bytes[i];
  }
  // The first failure in column order, as a read one column after another would give.
  for (const auto& f : errors) {
    if (f) {
      return std::unexpected(*f);
    }
  }
  for (auto leaf : leaves) {
    cursors[leaf].s = &streams[leaf];
    cursors[leaf].max_def = file_.descriptor->leaves[leaf].max_def;
  }

  // Each run of rows in turn: every leaf's cursor goes to its first row, then its rows are
  // assembled after those of the runs before.
  std::int64_t total = 0;
  for (auto [b, e] : local) {
    total += e - b;
  }
  columnar::RecordBatch batch;
  batch.schema = projected_;
  batch.num_rows = total;
  Assembler as(cursors);
  for (auto root : roots_) {
    const ANode& n = (*nodes)[root];
    auto failed = [&](const Error& err) {
      return std::unexpected(make_error(err.kind, "column " + n.name + ": " + err.message));
    };
    std::vector<ArrayPtr> pieces;
    Out out = shape_of(n);
    // Without a null in it, a structure shares its leaves' values instead of gathering a copy.
    const bool taken_whole = n.kind == ANode::Kind::leaf || all_present(n, cursors);
    for (auto [b, e] : local) {
      // A struct's leaves have separate page layouts, so each cursor seeks on its own; after this
      // they all stand at row `b`, which assembly relies on.
      for (auto leaf : n.leaves) {
        if (auto ok = seek_row(cursors[leaf], b); !ok) {
          return failed(ok.error());
        }
      }
      if (taken_whole) {
        auto whole = present_structure(n, cursors, e - b);
        if (!whole) {
          return failed(whole.error());
        }
        pieces.push_back(std::move(*whole));
      } else {
        for (std::int64_t i = b; i < e; ++i) {
          if (auto ok = as.append(n, out); !ok) {
            return failed(ok.error());
          }
        }
      }
      for (auto leaf : n.leaves) {
        // Assembly moves `pos` and `vpos` but not `row`. Without this, the next seek would count
        // its skip from the old row.
        cursors[leaf].row = e;
      }
    }
    // Assembled columns hold all runs in one `Out` and are built once at the end, while shared
    // columns have one piece per run and are joined if there are several.
    if (!taken_whole) {
      batch.columns.push_back(build(n, out, streams));
    } else if (pieces.size() == 1) {
      batch.columns.push_back(std::move(pieces.front()));
    } else {
      batch.columns.push_back(columnar::concat(pieces));
    }
  }
  pending_ = std::move(batch);
  pending_pos_ = 0;
  return {};
}

std::expected<std::optional<columnar::RecordBatch>, Error> Reader::next() {
  for (;;) {
    if (pending_ && pending_pos_ < pending_->num_rows) {
      auto n = std::min<std::int64_t>(static_cast<std::int64_t>(options_.batch_size),
                                      pending_->num_rows - pending_pos_);
      // A batch that fits whole is moved out without slicing; otherwise slices are cut until
      // `pending_` is used up.
      if (pending_pos_ == 0 && n == pending_->num_rows) {
        auto out = std::move(*pending_);
        pending_.reset();
        return std::optional<columnar::RecordBatch>(std::move(out));
      }
      auto out = columnar::slice(*pending_, pending_pos_, n);
      pending_pos_ += n;
      return std::optional<columnar::RecordBatch>(std::move(out));
    }
    // Releases the finished group before the next is decoded, so the two are not held together.
    pending_.reset();
    if (next_group_ >= groups_.size()) {
      return std::optional<columnar::RecordBatch>();
    }
    // `wanted_` ascends and `group_base_` is the first row of the next group, so once that reaches
    // the last wanted end no later group is opened.
    if (!wanted_.empty() && group_base_ >= wanted_.back().second) {
      next_group_ = groups_.size();
      continue;
    }
    if (wanted_.empty()) {
      next_group_ = groups_.size();
      continue;
    }
    auto ok = load_group();
    if (!ok) {
      return std::unexpected(ok.error());
    }
  }
}

namespace {

// Finds the leaf behind a top-level column that can be read as codes: a single, unrepeated byte
// array shown as text. Null stands for any other column; otherwise the pointer is into `file`'s
// descriptor and lives as long as that does.
const LeafColumn* codable_leaf(const ParsedFile& file, const std::vector<ANode>& nodes,
                               std::size_t root) {
  if (root >= nodes.size() || nodes[root].kind != ANode::Kind::leaf) {
    return nullptr;
  }
  const auto& lc = file.descriptor->leaves.at(nodes[root].leaf);
  if (lc.path.size() != 1 || lc.max_rep > 0 || lc.physical != PhysicalType::byte_array ||
      detail::leaf_type(lc).id != columnar::TypeId::utf8) {
    return nullptr;
  }
  return &lc;
}

// The codes of rows [begin, end) of a leaf decoded from `first_row` on.
std::expected<std::optional<CodedColumn>, Error> part_of(const LeafColumn& lc,
                                                         detail::CodedLeaf leaf, std::int64_t begin,
                                                         std::int64_t end) {
  const auto entries = static_cast<std::int64_t>(leaf.entries);
  // The leaf is unrepeated, so an entry is a row and the decoded entries must span the whole of
  // [begin, end). An empty request skips the test and gives no codes.
  if (begin < end && (leaf.first_row > begin || leaf.first_row + entries < end ||
                      (!leaf.def.empty() && leaf.def.size() != leaf.entries))) {
    return std::unexpected(corrupt("a column holds fewer rows than its row group"));
  }
  CodedColumn out;
  out.values = std::move(leaf.values);
  out.codes.assign(static_cast<std::size_t>(end - begin), -1);
  std::size_t next = 0;
  // Starts at the first decoded entry, not at `begin`, because codes are stored for present rows
  // only and earlier ones must be counted off. From row 100, with levels 1, 0, 1, 1 and codes 7,
  // 8, 9, rows 102 to 104 get 8 and 9.
  for (std::int64_t e = 0; e < entries && leaf.first_row + e < end; ++e) {
    const bool present = leaf.def.empty() || leaf.def[static_cast<std::size_t>(e)] == lc.max_def;
    if (!present) {
      continue;
    }
    if (next >= leaf.codes.size()) {
      return std::unexpected(corrupt("a column holds fewer values than its levels"));
    }
    const std::int64_t row = leaf.first_row + e;
    if (row >= begin) {
      out.codes[static_cast<std::size_t>(row - begin)] = leaf.codes[next];
    }
    ++next;
  }
  return std::optional<CodedColumn>(std::move(out));
}

}  // namespace

bool codable_column(const ParsedFile& file, std::size_t root) {
  auto nodes = detail::build_assembly(*file.descriptor);
  // A descriptor that cannot be assembled counts as not codable; the error itself is dropped.
  return nodes && codable_leaf(file, *nodes, root) != nullptr;
}

std::expected<bool, Error> stream_plain_column(ByteSource& source, const ParsedFile& file,
                                               std::size_t group, std::size_t root,
                                               std::uint64_t& bytes_read, const PlainSink& sink,
                                               std::size_t piece) {
  if (group >= file.meta->row_groups.size() || root >= file.schema->fields.size()) {
    return std::unexpected(make_error(ErrorKind::invalid, "no such row group or column"));
  }
  auto nodes = detail::build_assembly(*file.descriptor);
  if (!nodes) {
    return std::unexpected(nodes.error());
  }
  if (root >= nodes->size() || (*nodes)[root].kind != ANode::Kind::leaf) {
    // False tells the caller that this column has to be read another way, and comes before the
    // sink is handed on. A group or column number out of range is an error instead.
    return false;
  }
  const auto& lc = file.descriptor->leaves.at((*nodes)[root].leaf);
  if (lc.path.size() != 1 || lc.max_rep > 0) {
    return false;
  }
  return detail::stream_plain_leaf(source, file, group, lc.index, bytes_read, sink, piece);
}

std::expected<bool, Error> stream_coded_column(ByteSource& source, const ParsedFile& file,
                                               std::size_t group, std::size_t root,
                                               std::uint64_t& bytes_read, const CodedSink& sink) {
  if (group >= file.meta->row_groups.size() || root >= file.schema->fields.size()) {
    return std::unexpected(make_error(ErrorKind::invalid, "no such row group or column"));
  }
  auto nodes = detail::build_assembly(*file.descriptor);
  if (!nodes) {
    return std::unexpected(nodes.error());
  }
  if (root >= nodes->size() || (*nodes)[root].kind != ANode::Kind::leaf) {
    return false;
  }
  // Asks just for a top-level, unrepeated leaf. Unlike `read_coded_column`, the text type is not
  // tested here.
  const auto& lc = file.descriptor->leaves.at((*nodes)[root].leaf);
  if (lc.path.size() != 1 || lc.max_rep > 0) {
    return false;
  }
  return detail::stream_coded_leaf(source, file, group, lc.index, bytes_read, sink);
}

// Has three outcomes: an error, an empty optional for a column that is not codable, or one code
// per requested row with -1 for null. `rows_wanted` counts from the start of the group and
// excludes its end.
std::expected<std::optional<CodedColumn>, Error> read_coded_column(
    ByteSource& source, const ParsedFile& file, std::size_t group, std::size_t root,
    std::uint64_t memory_budget, std::uint64_t& bytes_read,
    std::optional<std::pair<std::int64_t, std::int64_t>> rows_wanted) {
  const auto& meta = *file.meta;
  if (group >= meta.row_groups.size() || root >= file.schema->fields.size()) {
    return std::unexpected(make_error(ErrorKind::invalid, "no such row group or column"));
  }
  const std::int64_t group_rows = std::max<std::int64_t>(meta.row_groups[group].num_rows, 0);
  if (rows_wanted && (rows_wanted->first < 0 || rows_wanted->first > rows_wanted->second ||
                      rows_wanted->second > group_rows)) {
    return std::unexpected(make_error(ErrorKind::invalid, "no such rows in the row group"));
  }
  auto nodes = detail::build_assembly(*file.descriptor);
  if (!nodes) {
    return std::unexpected(nodes.error());
  }
  const LeafColumn* lcp = codable_leaf(file, *nodes, root);
  if (lcp == nullptr) {
    return std::optional<CodedColumn>();
  }
  const LeafColumn& lc = *lcp;
  detail::ReadBudget budget{memory_budget, 0};
  // Named rather than temporary because the call below takes its address; a null pointer asks for
  // the whole group.
  const RowRuns runs = rows_wanted ? RowRuns{*rows_wanted} : RowRuns{};
  auto leaf = detail::read_leaf_coded(source, file, group, (*nodes)[root].leaf, bytes_read, &budget,
                                      rows_wanted ? &runs : nullptr);
  if (!leaf) {
    return std::unexpected(leaf.error());
  }
  // A request for exactly the full group goes on below, where the entry count must match the rows
  // precisely and the codes may be moved without a copy.
  if (rows_wanted && *rows_wanted != std::pair<std::int64_t, std::int64_t>{0, group_rows}) {
    return part_of(lc, std::move(*leaf), rows_wanted->first, rows_wanted->second);
  }
  const auto rows = static_cast<std::size_t>(group_rows);
  if (leaf->entries != rows || (!leaf->def.empty() && leaf->def.size() != rows)) {
    return std::unexpected(corrupt("a column holds fewer rows than its row group"));
  }
  CodedColumn out;
  out.values = std::move(leaf->values);
  if (leaf->def.empty()) {
    if (leaf->codes.size() != rows) {
      return std::unexpected(corrupt("a column holds fewer values than its levels"));
    }
    out.codes = std::move(leaf->codes);
    return std::optional<CodedColumn>(std::move(out));
  }
  out.codes.resize(rows, -1);
  std::size_t next = 0;
  // Codes exist for present rows only: levels 1, 0, 1 with codes 4, 5 give 4, -1, 5.
  for (std::size_t r = 0; r < rows; ++r) {
    if (leaf->def[r] == lc.max_def) {
      if (next >= leaf->codes.size()) {
        return std::unexpected(corrupt("a column holds fewer values than its levels"));
      }
      out.codes[r] = leaf->codes[next++];
    }
  }
  return std::optional<CodedColumn>(std::move(out));
}

// --- statistics ---

namespace {

// Tells whether signed comparison is right for the column, which the deprecated `min` and `max`
// depend on. Unsigned integers fail: 4000000000 in 32 bits reads as negative, so it would sort
// below 1. Byte arrays fail as well.
bool signed_order(const LeafColumn& leaf) {
  using K = LogicalType::Kind;
  switch (leaf.physical) {
    case PhysicalType::boolean:
    case PhysicalType::float32:
    case PhysicalType::float64:
      return true;
    case PhysicalType::int32:
    case PhysicalType::int64:
      return !(leaf.logical && leaf.logical->kind == K::integer && !leaf.logical->is_signed);
    default:
      return false;
  }
}

}  // namespace

std::optional<columnar::ArrayPtr> decode_stat_value(const ParsedFile& file, std::size_t leaf,
                                                    std::string_view bytes) {
  if (leaf >= file.descriptor->leaves.size()) {
    return std::nullopt;
  }
  const LeafColumn& lc = file.descriptor->leaves[leaf];
  detail::PhysicalValues v;
  if (lc.physical == PhysicalType::int96) {
    return std::nullopt;
  }
  if (lc.physical == PhysicalType::byte_array) {
    // Statistics hold a byte array's bytes without the length that PLAIN puts in front, so they
    // are taken directly instead of through `decode_values`.
    v.bytes = std::string(bytes);
    v.offsets.push_back(static_cast<std::int64_t>(bytes.size()));
  } else if (lc.physical == PhysicalType::boolean) {
    if (bytes.empty()) {
      return std::nullopt;
    }
    v.ints.push_back(bytes[0] != 0 ? 1 : 0);
  } else {
    auto ok = detail::decode_values(lc.physical, lc.type_length, Encoding::plain, bytes, 1, v);
    if (!ok) {
      return std::nullopt;
    }
    // NaN has no place in the order, so it cannot serve as a bound.
    if (!v.floats.empty() && std::isnan(v.floats[0])) {
      return std::nullopt;
    }
  }
  auto a = detail::to_columnar(lc, std::move(v));
  if (!a || (*a)->length != 1) {
    return std::nullopt;
  }
  return *a;
}

// Gives two arrays with one slot per row group, in group order. A null slot means that the bound
// is unknown, not that the group lacks values, so callers must not rule a group out on it.
std::optional<RowGroupExtremes> row_group_extremes(const ParsedFile& file, std::size_t leaf) {
  if (leaf >= file.descriptor->leaves.size()) {
    return std::nullopt;
  }
  const LeafColumn& lc = file.descriptor->leaves[leaf];
  if (lc.path.size() != 1 || lc.max_rep > 0) {
    return std::nullopt;
  }
  auto type = detail::leaf_type(lc);
  std::vector<ArrayPtr> mins;
  std::vector<ArrayPtr> maxs;
  bool old_ok = signed_order(lc);
  for (const auto& rg : file.meta->row_groups) {
    std::optional<ArrayPtr> lo;
    std::optional<ArrayPtr> hi;
    if (leaf < rg.columns.size() && rg.columns[leaf].meta_data &&
        rg.columns[leaf].meta_data->statistics) {
      const auto& s = *rg.columns[leaf].meta_data->statistics;
      // The newer field wins whenever it is there: if its bytes do not decode, the slot is null
      // and the deprecated one is not tried.
      if (s.min_value) {
        lo = decode_stat_value(file, leaf, *s.min_value);
      } else if (s.min && old_ok) {
        lo = decode_stat_value(file, leaf, *s.min);
      }
      if (s.max_value) {
        hi = decode_stat_value(file, leaf, *s.max_value);
      } else if (s.max && old_ok) {
        hi = decode_stat_value(file, leaf, *s.max);
      }
    }
    mins.push_back(lo ? *lo : columnar::make_null_array(type, 1));
    maxs.push_back(hi ? *hi : columnar::make_null_array(type, 1));
  }
  if (mins.empty()) {
    return RowGroupExtremes{columnar::make_null_array(type, 0), columnar::make_null_array(type, 0)};
  }
  return RowGroupExtremes{columnar::concat(mins), columnar::concat(maxs)};
}

// --- the page index ---

RowRuns intersect_runs(const RowRuns& a, const RowRuns& b) {
  RowRuns out;
  std::size_t i = 0;
  std::size_t j = 0;
  while (i < a.size() && j < b.size()) {
    // Both inputs must be ascending with no overlap. The overlap of the current pair is kept, then
    // the run ending first is left behind. Runs 0 to 10 and 20 to 30 against 5 to 25 give 5 to 10
    // and 20 to 25.
    std::int64_t lo = std::max(a[i].first, b[j].first);
    std::int64_t hi = std::min(a[i].second, b[j].second);
    if (lo < hi) {
      out.emplace_back(lo, hi);
    }
    if (a[i].second < b[j].second) {
      ++i;
    } else {
      ++j;
    }
  }
  return out;
}

RowRuns unite_runs(const RowRuns& a, const RowRuns& b) {
  RowRuns all;
  all.reserve(a.size() + b.size());
  // The merge needs both inputs sorted by start. Looking at the last output run is then enough to
  // join overlapping or touching ones: 0 to 5 and 5 to 9 become 0 to 9.
  std::merge(a.begin(), a.end(), b.begin(), b.end(), std::back_inserter(all));
  RowRuns out;
  for (auto [lo, hi] : all) {
    if (lo >= hi) {
      continue;
    }
    if (!out.empty() && lo <= out.back().second) {
      out.back().second = std::max(out.back().second, hi);
    } else {
      out.emplace_back(lo, hi);
    }
  }
  return out;
}

RowSelection to_selection(const RowRuns& runs) {
  RowSelection out;
  std::int64_t at = 0;
  // Alternates gaps and runs: 3 to 5 and 8 to 10 become skip 3, take 2, skip 3, take 2. Nothing is
  // added after the last run, as `Reader::make` leaves out rows past the selection.
  for (auto [lo, hi] : runs) {
    if (lo > at) {
      out.push_back({static_cast<std::uint64_t>(lo - at), true});
    }
    if (hi > lo) {
      out.push_back({static_cast<std::uint64_t>(hi - lo), false});
    }
    at = std::max(at, hi);
  }
  return out;
}

// Lists bounds, null counts and row range for each page of a top-level leaf. An empty optional
// means that pages cannot be told apart and the caller has to read the whole chunk.
std::optional<PageExtremes> page_extremes(const ParsedFile& file, std::size_t group,
                                          std::size_t leaf) {
  const auto& meta = *file.meta;
  if (!meta.page_index || group >= meta.row_groups.size() ||
      leaf >= file.descriptor->leaves.size()) {
    return std::nullopt;
  }
  const LeafColumn& lc = file.descriptor->leaves[leaf];
  if (lc.path.size() != 1 || lc.max_rep > 0 || lc.physical == PhysicalType::int96) {
    return std::nullopt;
  }
  // Without a stated column order only signed bounds mean what we compare by.
  bool ordered = leaf < meta.column_orders.size() && meta.column_orders[leaf];
  if (!ordered && !signed_order(lc)) {
    return std::nullopt;
  }
  const auto& pi = *meta.page_index;
  const OffsetIndex* oi = detail::usable_index(file, group, leaf);
  if (oi == nullptr || group >= pi.column.size() || leaf >= pi.column[group].size() ||
      !pi.column[group][leaf]) {
    return std::nullopt;
  }
  const ColumnIndex& ci = *pi.column[group][leaf];
  const auto& pages = oi->page_locations;
  const std::size_t n = pages.size();
  // These vectors are matched by page number, so one of another length would attach bounds to the
  // wrong rows.
  if (ci.null_pages.size() != n || ci.min_values.size() != n || ci.max_values.size() != n ||
      (!ci.null_counts.empty() && ci.null_counts.size() != n)) {
    return std::nullopt;
  }
  const auto type = detail::leaf_type(lc);
  const std::int64_t rows = std::max<std::int64_t>(meta.row_groups[group].num_rows, 0);
  PageExtremes out;
  std::vector<ArrayPtr> mins;
  std::vector<ArrayPtr> maxs;
  mins.reserve(n);
  maxs.reserve(n);
  for (std::size_t p = 0; p < n; ++p) {
    std::optional<ArrayPtr> lo;
    std::optional<ArrayPtr> hi;
    if (!ci.null_pages[p]) {
      lo = decode_stat_value(file, leaf, ci.min_values[p]);
      hi = decode_stat_value(file, leaf, ci.max_values[p]);
      // Half a pair is dropped, so a page has both bounds or neither. `null_pages` is passed on to
      // tell a page of nulls from one with unknown bounds.
      if (!lo || !hi) {
        lo.reset();
        hi.reset();
      }
    }
    mins.push_back(lo ? *lo : columnar::make_null_array(type, 1));
    maxs.push_back(hi ? *hi : columnar::make_null_array(type, 1));
    std::int64_t nulls = ci.null_counts.empty() ? -1 : ci.null_counts[p];
    out.null_counts.push_back(nulls < 0 ? -1 : nulls);
    // A page ends where the next begins and the last ends with the group. Starts 0, 100 and 250 in
    // 300 rows give 0 to 100, 100 to 250 and 250 to 300.
    std::int64_t end = p + 1 < n ? pages[p + 1].first_row_index : rows;
    out.rows.emplace_back(std::min(pages[p].first_row_index, rows), std::min(end, rows));
  }
  if (n == 0) {
    out.mins = columnar::make_null_array(type, 0);
    out.maxs = columnar::make_null_array(type, 0);
  } else {
    out.mins = columnar::concat(mins);
    out.maxs = columnar::concat(maxs);
  }
  out.null_pages = ci.null_pages;
  return out;
}

// Drops a page only if its bounds or null count show that no row can match; kept pages may still
// hold rows that fail the test. An empty optional means that nothing can be said, while empty runs
// mean that no row matches.
std::optional<RowRuns> possible_rows(const ParsedFile& file, std::size_t group, std::size_t leaf,
                                     const PageTest& test) {
  auto pages = page_extremes(file, group, leaf);
  if (!pages) {
    return std::nullopt;
  }
  using columnar::CompareOp;
  const Array& mins = *pages->mins;
  const Array& maxs = *pages->maxs;
  const bool floating = columnar::is_floating(mins.type.id);
  if (test.kind == PageTest::Kind::compare) {
    if (!test.value || test.value->length < 1 || test.value->type.id != mins.type.id) {
      return std::nullopt;
    }
    if (test.value->is_null(0)) {
      // Comparing with null is true for no row, whatever the bounds.
      return RowRuns{};
    }
    // NaN sorts after every number here, and bounds written elsewhere may leave it out.
    if (floating && (std::isnan(test.value->floats[0]) || test.op == CompareOp::gt ||
                     test.op == CompareOp::gte || test.op == CompareOp::neq)) {
      return std::nullopt;
    }
  }
  RowRuns out;
  for (std::size_t p = 0; p < pages->rows.size(); ++p) {
    const auto i = static_cast<std::int64_t>(p);
    const bool null_page = pages->null_pages[p];
    const std::int64_t nulls = pages->null_counts[p];
    const std::int64_t page_rows = pages->rows[p].second - pages->rows[p].first;
    bool keep = true;
    switch (test.kind) {
      case PageTest::Kind::is_null:
        // An unknown null count is -1, which differs from 0 and so keeps the page.
        keep = null_page || nulls != 0;
        break;
      case PageTest::Kind::not_null:
        keep = !null_page && (nulls < 0 || nulls < page_rows);
        break;
      case PageTest::Kind::compare: {
        if (null_page) {
          keep = false;
          break;
        }
        if (mins.is_null(i) || maxs.is_null(i)) {
          // Leaves `keep` true: without both bounds the page must be read.
          break;
        }
        auto lo = columnar::compare_values(mins, i, *test.value, 0);
        auto hi = columnar::compare_values(maxs, i, *test.value, 0);
        if (!lo || !hi) {
          break;
        }
        switch (test.op) {
          case CompareOp::eq:
            // `lo` and `hi` are the signs of the page's minimum and maximum against the value.
            // With bounds 10 and 20, a test for 15 gives -1 and 1 and keeps the page, while 25
            // gives -1 twice and drops it.
            keep = *lo <= 0 && *hi >= 0;
            break;
          case CompareOp::neq:
            // Dropped just when both bounds equal the value, as then each non-null row equals it.
            keep = !(*lo == 0 && *hi == 0);
            break;
          case CompareOp::lt:
            keep = *lo < 0;
            break;
          case CompareOp::lte:
            keep = *lo <= 0;
            break;
          case CompareOp::gt:
            keep = *hi > 0;
            break;
          case CompareOp::gte:
            keep = *hi >= 0;
            break;
        }
        break;
      }
    }
    if (keep && page_rows > 0) {
      // Neighbouring kept pages are joined, so the result is in ascending runs that
      // `intersect_runs` and `unite_runs` can take.
      if (!out.empty() && out.back().second >= pages->rows[p].first) {
        out.back().second = std::max(out.back().second, pages->rows[p].second);
      } else {
        out.push_back(pages->rows[p]);
      }
    }
  }
  return out;
}

}  // namespace nebrix::parquet
