#include "brookvault/csv_export.hpp"

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <functional>
#include <limits>
#include <system_error>

#include "brookvault/csv_json.hpp"
#include "brookvault/csv_service.hpp"
#include "brookvault/export_copy.hpp"
#include "brookvault/export_pipeline.hpp"
#include "brookvault/mapped_memory.hpp"
#include "brookvault/staged_file.hpp"
#include "brookvault/table_files.hpp"
#include "brookvault/table_save.hpp"
#include "brookvault/table_scan.hpp"
#include "json_io.hpp"
#include "platform/input/regular_file.hpp"

namespace nebrix::csv_export {

namespace fs = std::filesystem;
namespace cs = csv_service;

namespace {

std::string sys_error(int err) { return std::error_code(err, std::generic_category()).message(); }

bool is_json_number(std::string_view s) {
  std::size_t i = 0;
  if (i < s.size() && s[i] == '-') {
    ++i;
  }
  if (i >= s.size()) {
    return false;
  }
  if (s[i] == '0') {
    ++i;
  } else if (s[i] >= '1' && s[i] <= '9') {
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
      ++i;
    }
  } else {
    return false;
  }
  if (i < s.size() && s[i] == '.') {
    ++i;
    std::size_t d = i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
      ++i;
    }
    if (i == d) {
      return false;
    }
  }
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
      ++i;
    }
    std::size_t d = i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
      ++i;
    }
    if (i == d) {
      return false;
    }
  }
  return i == s.size();
}

void append_json_string(std::string& out, std::string_view s) { json_io::append_quoted(out, s); }

// The JSON Lines value of a cell that is there, appended; json_value's rule.
void append_json_value(std::string& out, std::string_view field) {
  std::string_view t = cs::trim_ws(field);
  if (t.empty()) {
    out += "null";
    return;
  }
  auto kind = cs::classify(t);
  // The number's text as written: no parse and reprint, so "-0" and "1.50" stay as they are.
  if ((kind == "integer" || kind == "float") && is_json_number(t)) {
    out += t;
  } else if (cs::iequals_ascii(t, "true")) {
    out += "true";
  } else if (cs::iequals_ascii(t, "false")) {
    out += "false";
  } else {
    append_json_string(out, field);
  }
}

// ---- the one pass over the file ----
// The wanted records are read in index order. The index's checkpoints cut the file into blocks;
// a record is parsed from the start of its block, exactly as a read of that record alone parses
// it. Pieces of about table_scan::piece_bytes of blocks that hold wanted records are made into
// output by a few workers, each piece read with one large read per stretch of such blocks, every
// byte read checked against the index's digests, and written in order; stretches with no wanted
// record are skipped.

// Blocks closer than this are read as one stretch: reading past them costs less than a read more.
constexpr std::uint64_t merge_gap = std::uint64_t{64} << 10;
constexpr std::uint64_t no_record = std::numeric_limits<std::uint64_t>::max();

// The checkpoints of the snapshot's index as blocks: [begin, end) and the first record's number.
class Blocks {
 public:
  explicit Blocks(const csv_index::RecordIndex& index) : index_(index) {}
  std::size_t count() const { return std::max<std::size_t>(1, index_.blocks.size()); }
  std::uint64_t begin(std::size_t b) const {
    return index_.blocks.empty() ? 0 : index_.blocks[b].byte_offset;
  }
  std::uint64_t end(std::size_t b) const {
    const std::uint64_t e =
        b + 1 < index_.blocks.size() ? index_.blocks[b + 1].byte_offset : index_.file_size;
    return std::max(e, begin(b));
  }
  std::uint64_t first(std::size_t b) const {
    return index_.blocks.empty() ? 0 : index_.blocks[b].first_record;
  }
  // The first record past block `b` (none for the last).
  std::uint64_t after(std::size_t b) const {
    return b + 1 < index_.blocks.size() ? index_.blocks[b + 1].first_record : no_record;
  }
  // The block holding `record`, searched forward from block `from` (at or before it).
  std::size_t of(std::uint64_t record, std::size_t from) const {
    while (from + 1 < index_.blocks.size() && index_.blocks[from + 1].first_record <= record) {
      ++from;
    }
    return from;
  }
  // The block holding `record`.
  std::size_t find(std::uint64_t record) const {
    return index_.blocks.empty()
               ? 0
               : table_scan::checkpoint_of(index_.blocks, &csv_index::Block::first_record, record);
  }

 private:
  const csv_index::RecordIndex& index_;
};

// Blocks [from, to) of the file, the first and the last holding wanted records.
struct Piece {
  std::size_t from = 0;
  std::size_t to = 0;
};

// Cuts the selection into pieces in order, each of blocks holding wanted records worth about
// `piece_bytes` (a block holding none is only passed over).
class Cutter {
 public:
  Cutter(const Blocks& blocks, const export_pipeline::Selection& sel, std::uint64_t piece_bytes)
      : blocks_(blocks), sel_(sel), piece_bytes_(piece_bytes) {}
  std::optional<Piece> next() {
    auto r = sel_.first_from(cursor_);
    if (!r) {
      return std::nullopt;
    }
    std::size_t b = blocks_.find(*r);
    Piece p{b, b + 1};
    std::uint64_t bytes = blocks_.end(b) - blocks_.begin(b);
    cursor_ = no_record;
    while (blocks_.after(b) != no_record) {
      auto n = sel_.first_from(blocks_.after(b));
      if (!n) {
        break;
      }
      if (bytes >= piece_bytes_) {
        cursor_ = *n;
        break;
      }
      b = blocks_.of(*n, b);
      bytes += blocks_.end(b) - blocks_.begin(b);
      p.to = b + 1;
    }
    return p;
  }

 private:
  const Blocks& blocks_;
  const export_pipeline::Selection& sel_;
  std::uint64_t piece_bytes_;
  std::uint64_t cursor_ = 0;
};

// What one export needs to make rows, shared read-only by its workers.
struct Maker {
  const cs::OpenFile& file;
  const ExportOptions& options;
  const export_pipeline::Selection& sel;
  const std::vector<std::size_t>& cols;
  const std::vector<std::string>& keys;
  const Blocks& blocks;
  // Per entry of `cols`: whether that column is named only once, so that its field may be
  // unquoted where it lies; a column named twice must be read from the file's bytes each time.
  const std::vector<bool>& named_once;
  bool all_named_once = true;
  // The spans a row needs: up to its last chosen column's, never one for every field of a long
  // record.
  std::size_t span_limit = 1;
  std::uint64_t piece_bytes = 0;
  int source = -1;

  // One worker's reused storage. The buffers that may hold a long record are mappings of their
  // own once long, so that its pages go back to the system the moment they are let go; from an
  // arena they would stay with the worker that grew them.
  struct Scratch {
    mapped_memory::String bytes;
    mapped_memory::String lossy;
    std::vector<cs::Span> spans;
    mapped_memory::String field;
    std::vector<std::size_t> wanted;
    std::optional<export_pipeline::ReadCheck> check;

    // What the buffers hold, with a read buffer of at least `read` bytes.
    std::uint64_t held(std::size_t read) const {
      return std::max(bytes.capacity(), read) + lossy.capacity() + field.capacity() +
             spans.capacity() * sizeof(cs::Span);
    }
    // Buffers larger than `keep` go back; swapped out, since assigning an empty string keeps
    // the old buffer.
    void shrink(std::size_t keep) {
      for (mapped_memory::String* b : {&bytes, &lossy, &field}) {
        if (b->capacity() > std::max(keep, sizeof(mapped_memory::String))) {
          mapped_memory::String().swap(*b);
        }
      }
      if (spans.capacity() * sizeof(cs::Span) > keep) {
        std::vector<cs::Span>().swap(spans);
      }
    }
  };
  // What a worker keeps from piece to piece: a stretch of ordinary records.
  std::size_t keep_bytes() const { return static_cast<std::size_t>(2 * piece_bytes + merge_gap); }

  // `writable`: `rec` lies in the worker's own buffer, where a quoted field is unquoted in
  // place. False, with part of a row made, when the run stops (see Sink::stopping()).
  bool row(std::string_view rec, bool writable, Scratch& s, export_pipeline::Sink& sink) const {
    const char d = file.delimiter;
    const char q = file.quote;
    std::string& out = sink.text();
    if (options.format == ExportFormat::csv && options.columns.empty()) {
      out += rec;
      out += '\n';
      return true;
    }
    cs::field_spans_into(rec, d, q, s.spans, span_limit);
    const bool csv = options.format == ExportFormat::csv;
    if (!csv) {
      out += '{';
    }
    for (std::size_t i = 0; i < cols.size(); ++i) {
      if (export_pipeline::stop_at(i, sink)) {
        return false;
      }
      if (i > 0) {
        out += csv ? d : ',';
      }
      if (!csv) {
        out += keys[i];
        out += ':';
      }
      if (cols[i] >= s.spans.size()) {
        if (!csv) {
          out += "null";
        }
        continue;
      }
      const auto [b, e] = s.spans[cols[i]];
      std::string_view value = rec.substr(b, e - b);
      if (!value.empty() && value[0] == q) {
        if (writable && named_once[i]) {
          // Only this field's bytes change: the spans of the others stay true.
          char* at = const_cast<char*>(rec.data()) + b;
          value = std::string_view(at, cs::unquote_in_place(at, e - b, q));
        } else {
          cs::unquote_into(value, q, s.field);
          value = s.field;
        }
      }
      if (csv) {
        cs::append_quoted_field(out, value, d, q);
      } else {
        append_json_value(out, value);
      }
    }
    if (!csv) {
      out += '}';
    }
    out += '\n';
    return true;
  }

  // The most bytes row() can make of `rec`, escapes included: a long record's row is sized for
  // this before it is made, so that it never grows by doubling past what the budget gave it.
  // Each selected field counts whole (a column named twice, twice). Nothing when the run stops.
  std::optional<std::size_t> row_bound(std::string_view rec, Scratch& s,
                                       const export_pipeline::Sink& sink) const {
    if (options.format == ExportFormat::csv && options.columns.empty()) {
      return rec.size() + 1;
    }
    const bool csv = options.format == ExportFormat::csv;
    // Valid UTF-8 passes through as it is; a byte that is not becomes three.
    const std::size_t high = cs::is_valid_utf8(rec) ? 1 : 3;
    auto field_bound = [&](std::string_view raw) {
      std::size_t n = 2;  // the quotes
      for (const char c : raw) {
        const auto u = static_cast<unsigned char>(c);
        if (csv) {
          n += c == file.quote ? 2 : 1;
        } else if (u < 0x20) {
          n += 6;
        } else if (u >= 0x80) {
          n += high;
        } else {
          n += c == '"' || c == '\\' ? 2 : 1;
        }
      }
      return std::max<std::size_t>(n, 5);  // null, false
    };
    cs::field_spans_into(rec, file.delimiter, file.quote, s.spans, span_limit);
    std::size_t n = 3;  // the braces and the line feed
    for (std::size_t i = 0; i < cols.size(); ++i) {
      if (export_pipeline::stop_at(i, sink)) {
        return std::nullopt;
      }
      n += 1 + (csv ? 0 : keys[i].size() + 1);
      n += cols[i] < s.spans.size()
               ? field_bound(rec.substr(s.spans[cols[i]].first,
                                        s.spans[cols[i]].second - s.spans[cols[i]].first))
               : 4;
    }
    return n;
  }

  // One wanted record's row; false when the run stopped. A long record's row goes into a buffer
  // sized for it once, taken from the budget first: grown by doubling (escapes can make it six
  // times the record), the old and the new buffer would be held at once, the new one uncounted.
  // Room left from the one before (chosen columns may leave the long field out) is used. A long
  // field unquoted into the worker's own buffer is taken from the budget first too.
  // `on_turn`: the piece is the writer's (a long block), so what it made before is written and
  // let go first, and two long rows are never held at once.
  bool put(std::string_view rec, bool writable, bool on_turn, Scratch& s,
           export_pipeline::Sink& sink) const {
    if (rec.size() > piece_bytes) {
      if (on_turn && !sink.wait_written()) {
        return false;
      }
      const std::string& out = sink.text();
      const auto need = row_bound(rec, s, sink);
      if (!need) {
        sink.drop();
        return false;
      }
      if (out.capacity() - out.size() < *need && !sink.make_room(out.size() + *need)) {
        return false;
      }
      if ((!writable || !all_named_once) && rec.size() > s.field.capacity()) {
        mapped_memory::String().swap(s.field);
        if (!sink.cover(s.held(0) + rec.size())) {
          return false;
        }
      }
    }
    if (!row(rec, writable, s, sink)) {
      sink.drop();
      return false;
    }
    sink.add_row();
    return sink.spill();
  }

  // The wanted records of block `b`, whose text is `text` (in the worker's own buffer, which the
  // rows may overwrite); false when the run stopped.
  bool block(std::string_view text, std::size_t b, Scratch& s, export_pipeline::Sink& sink) const {
    cs::RecordIter it(text, file.delimiter, file.quote);
    std::uint64_t counter = blocks.first(b);
    bool more = true;
    bool running = true;
    const auto& replaced = file.edits.replaced;
    sel.each(blocks.first(b), blocks.after(b), [&](std::uint64_t want) {
      std::optional<std::string_view> rec;
      bool writable = true;
      while (more) {
        auto r = it.next();
        if (!r) {
          more = false;
          break;
        }
        if (counter++ == want) {
          rec = r;
          break;
        }
      }
      if (!replaced.empty()) {
        if (auto e = replaced.find(want); e != replaced.end()) {
          rec = e->second;
          writable = false;
        }
      }
      // A record the block does not hold is left out, as a read of it alone finds nothing.
      if (rec) {
        running = put(*rec, writable, false, s, sink);
      }
      return running;
    });
    return running;
  }

  // A block longer than two pieces, on its piece's turn: read a window at a time into the
  // worker's buffer, which grows only while one record does not fit, so that what is held
  // follows its longest record, not the block. Its records are cut as a read of the whole block
  // cuts them: one is whole once a line feed outside quotes ends it, or the block ends. Each is
  // made lossy on its own where it is not UTF-8 (what a block's lossy text holds of it, since
  // only ASCII bytes cut records). False when the run stopped.
  std::expected<bool, std::string> long_block(std::size_t b, Scratch& s,
                                              export_pipeline::Sink& sink) const {
    const std::uint64_t end = blocks.end(b);
    const std::uint64_t after = blocks.after(b);
    const auto& replaced = file.edits.replaced;
    std::uint64_t at = blocks.begin(b);
    std::uint64_t counter = blocks.first(b);
    auto wanted = [&](std::uint64_t from) {
      auto n = sel.first_from(from);
      return n && *n < after ? n : std::nullopt;
    };
    std::optional<std::uint64_t> want = wanted(counter);
    // Made: the record `counter` of the block, whole.
    auto one = [&](std::string_view rec) -> std::expected<bool, std::string> {
      const std::uint64_t n = counter++;
      if (!want || n != *want) {
        return true;
      }
      want = wanted(n + 1);
      if (!replaced.empty()) {
        if (auto e = replaced.find(n); e != replaced.end()) {
          return put(e->second, false, true, s, sink);
        }
      }
      if (!cs::is_valid_utf8(rec)) {
        const std::size_t size = cs::utf8_lossy_size(rec);
        if (size > s.lossy.capacity()) {
          mapped_memory::String().swap(s.lossy);
          if (!sink.cover(s.held(0) + size)) {
            return false;
          }
        }
        cs::utf8_lossy_into(rec, s.lossy);
        return put(s.lossy, true, true, s, sink);
      }
      return put(rec, true, true, s, sink);
    };
    // A window holds the longest record the index saw and a piece more, so that each holds a
    // whole record from its start and none is cut twice; one longer than the index says (it
    // cannot be) grows the window by half at a time.
    const std::uint64_t target =
        std::min(end - at, std::max(piece_bytes, file.index.max_record_bytes) + piece_bytes);
    s.bytes.clear();
    while (want && at < end) {
      const std::size_t keep = s.bytes.size();
      const std::uint64_t grow = keep + piece_bytes <= target ? target - keep : keep / 2;
      const auto add = static_cast<std::size_t>(std::min(std::max(grow, piece_bytes), end - at));
      if (keep + add > s.bytes.capacity()) {
        // The old buffer and the new one are held at once while the kept bytes move over.
        if (!sink.cover(s.held(0) + keep + add)) {
          return false;
        }
        mapped_memory::String grown;
        grown.reserve(keep + add);
        grown.assign(s.bytes);
        s.bytes.swap(grown);
      }
      s.bytes.resize(keep + add);
      if (auto r = read_into(at, s.bytes.data() + keep, add, *s.check); !r) {
        return std::unexpected(r.error());
      }
      if (!sink.cover(s.held(0))) {
        return false;
      }
      at += add;
      const bool final = at >= end;
      const std::string_view text(s.bytes);
      cs::RecordIter it(text, file.delimiter, file.quote);
      std::size_t used = 0;
      while (want) {
        auto rec = it.next();
        if (!rec) {
          break;
        }
        if (!final && !cs::record_ended(text, *rec)) {
          break;
        }
        used = it.position();
        auto made = one(*rec);
        if (!made || !*made) {
          return made;
        }
      }
      s.bytes.erase(0, used);
    }
    // Wanted records past the block's last are left out, as in block(), unless replaced.
    bool running = true;
    if (want && !replaced.empty()) {
      sel.each(*want, after, [&](std::uint64_t n) {
        if (auto e = replaced.find(n); e != replaced.end()) {
          running = put(e->second, false, true, s, sink);
        }
        return running;
      });
    }
    return running;
  }

  // Bytes [begin, end) of the source into `to`, checked as they pass; a source that ends
  // sooner changed under the export.
  std::expected<void, std::string> read(std::uint64_t begin, std::uint64_t end,
                                        mapped_memory::String& to,
                                        export_pipeline::ReadCheck& check) const {
    const auto n = static_cast<std::size_t>(end - begin);
    if (n > to.capacity()) {
      // Made anew at the size taken from the budget: grown in place, it would double and keep
      // its old bytes.
      mapped_memory::String().swap(to);
      to.reserve(n);
    }
    to.resize(n);
    return read_into(begin, to.data(), n, check);
  }

  std::expected<void, std::string> read_into(std::uint64_t at, char* to, std::size_t n,
                                             export_pipeline::ReadCheck& check) const {
    if (const int err = table_scan::read_exact(source, at, to, n); err != 0) {
      if (err == table_scan::ended_early) {
        return std::unexpected(std::string(table_files::export_refused_text));
      }
      return std::unexpected((err == EINVAL ? "Cannot seek: " : "Read failed: ") + sys_error(err));
    }
    check.feed(at, to, n);
    return {};
  }

  std::expected<void, std::string> make(const Piece& p, Scratch& s,
                                        export_pipeline::Sink& sink) const {
    if (!s.check) {
      s.check.emplace(file.index.pieces, source);
    }
    // The blocks of the piece that hold wanted records.
    s.wanted.clear();
    for (std::size_t b = p.from; b < p.to;) {
      auto n = sel.first_from(blocks.first(b));
      if (!n || (p.to < blocks.count() && *n >= blocks.first(p.to))) {
        break;
      }
      b = blocks.of(*n, b);
      s.wanted.push_back(b);
      ++b;
    }
    std::size_t i = 0;
    while (i < s.wanted.size()) {
      // The stretch read at once: wanted blocks [i, j), and what lies between them.
      // A block larger than two pieces is read alone: read with its neighbours, two long
      // records would be held, and their rows made, at once.
      const std::uint64_t base = blocks.begin(s.wanted[i]);
      std::size_t j = i + 1;
      while (j < s.wanted.size() &&
             blocks.begin(s.wanted[j]) - blocks.end(s.wanted[j - 1]) <= merge_gap &&
             blocks.end(s.wanted[j]) - base <= 2 * piece_bytes) {
        ++j;
      }
      const std::uint64_t stop = blocks.end(s.wanted[j - 1]);
      // Something larger than a piece is read only on the writer's turn: one held at a time,
      // and a record at a time.
      if (stop - base > 2 * piece_bytes) {
        if (!sink.wait_turn()) {
          return {};
        }
        auto ran = long_block(s.wanted[i], s, sink);
        if (!ran) {
          return std::unexpected(ran.error());
        }
        if (!*ran) {
          return {};
        }
        i = j;
        continue;
      }
      const auto n = static_cast<std::size_t>(stop - base);
      // The read buffer is taken from the budget before it grows.
      if (!sink.cover(s.held(n))) {
        return {};
      }
      if (auto r = read(base, stop, s.bytes, *s.check); !r) {
        return r;
      }
      const bool valid = cs::is_valid_utf8(s.bytes);
      for (std::size_t k = i; k < j; ++k) {
        const std::size_t bk = s.wanted[k];
        std::string_view text(s.bytes.data() + (blocks.begin(bk) - base),
                              static_cast<std::size_t>(blocks.end(bk) - blocks.begin(bk)));
        // Lossy per block, as a read of one block gives it; sized once, from the budget.
        if (!valid) {
          const std::size_t size = cs::utf8_lossy_size(text);
          if (size > s.lossy.capacity()) {
            mapped_memory::String().swap(s.lossy);
            if (!sink.cover(s.held(n) + size)) {
              return {};
            }
          }
          cs::utf8_lossy_into(text, s.lossy);
          text = s.lossy;
        }
        if (!block(text, bk, s, sink)) {
          return {};
        }
      }
      i = j;
    }
    // What a long record grew goes back before the next piece, and all of it while the budget
    // is past its total; its buffers are mappings, so their pages go back to the system with
    // them.
    s.shrink(sink.may_keep() ? keep_bytes() : 0);
    if (!sink.cover(s.held(0))) {
      return {};
    }
    if (!s.check->finish()) {
      return std::unexpected(std::string(table_files::export_refused_text));
    }
    return {};
  }
};

// The records an export writes (data rows shifted past a header).
export_pipeline::Selection selection(const cs::OpenFile& file, const ExportOptions& o) {
  using export_pipeline::Selection;
  const std::uint64_t total = file.data_rows();
  const std::uint64_t h = file.header_offset();
  if (o.rows) {
    std::vector<std::uint64_t> rows;
    for (auto r : *o.rows) {
      if (r < total) {
        rows.push_back(r + h);
      }
    }
    std::sort(rows.begin(), rows.end());
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    return Selection::listed(std::move(rows));
  }
  const bool by_matches = o.matchesOnly && file.matches.has_value();
  const std::uint64_t n = by_matches ? file.matches->cardinality() : total;
  const std::uint64_t start = o.rowStart ? std::min(*o.rowStart, n) : 0;
  std::uint64_t end = n;
  if (o.rowEnd) {
    const std::uint64_t e =
        *o.rowEnd == std::numeric_limits<std::uint64_t>::max() ? *o.rowEnd : *o.rowEnd + 1;
    end = std::min(e, n);
  }
  if (start >= end) {
    return Selection::range(0, 0);
  }
  Selection sel = Selection::range(start + h, end + h);
  if (by_matches) {
    std::uint64_t lo = 0;
    std::uint64_t hi = 0;
    if (!file.matches->select(start, &lo) || !file.matches->select(end - 1, &hi)) {
      return Selection::range(0, 0);
    }
    sel = Selection::of_set(*file.matches, lo + h, hi + h + 1, h);
  }
  sel.without(file.edits.deleted);
  return sel;
}

}  // namespace

std::string json_value(const std::optional<std::string>& field) {
  std::string out;
  if (!field) {
    out = "null";
  } else {
    append_json_value(out, *field);
  }
  return out;
}

std::vector<std::uint64_t> selected_rows(const cs::OpenFile& file, const ExportOptions& o) {
  const auto sel = selection(file, o);
  const std::uint64_t h = file.header_offset();
  std::vector<std::uint64_t> rows;
  sel.each(0, no_record, [&](std::uint64_t r) {
    rows.push_back(r - h);
    return true;
  });
  return rows;
}

std::expected<ExportOutcome, std::string> run(const cs::OpenFile& file, const ExportOptions& o,
                                              const std::atomic<bool>& cancel,
                                              const runtime::Channel& channel) {
  return run_tuned(file, o, cancel, channel, Tuning{});
}

std::expected<ExportOutcome, std::string> run_tuned(const cs::OpenFile& file,
                                                    const ExportOptions& o,
                                                    const std::atomic<bool>& cancel,
                                                    const runtime::Channel& channel,
                                                    Tuning tuning) {
  if (table_files::same_file(o.path, file.path)) {
    return std::unexpected("Could not write the export: " +
                           std::string(table_files::onto_source_text));
  }
  const auto sel = selection(file, o);
  const std::uint64_t rows_total = sel.count();
  const std::uint64_t piece_bytes =
      tuning.piece_bytes == 0 ? table_scan::piece_bytes : tuning.piece_bytes;
  const unsigned workers =
      tuning.workers == 0 ? table_scan::default_workers(file.index.file_size) : tuning.workers;
  ExportOutcome out;
  const bool whole_copy = o.format == ExportFormat::csv && file.edits.empty() &&
                          o.columns.empty() && !o.matchesOnly && o.header == file.has_header &&
                          rows_total == file.data_rows();
  input::FileHandle source;
  // The copy reads the file even when it holds no rows (a header alone).
  if (rows_total > 0 || whole_copy) {
    auto opened = input::open_regular(file.path);
    if (!opened) {
      return std::unexpected("Cannot open file: " + opened.error().text);
    }
    source = std::move(opened->handle);
  }
  auto staged = staged_file::StagedFile::for_export(o.path, "Could not write the export: ");
  if (!staged) {
    return std::unexpected(staged.error());
  }
  table_save::Writer w(staged->fd());
  // Stopped before the file is closed: its thread must never touch a closed (or reused) fd.
  std::optional<staged_file::EarlyWriteback> writeback;
  writeback.emplace(staged->fd(), 0);
  auto failed = [&](std::string why) {
    writeback.reset();
    staged->discard();
    return std::expected<ExportOutcome, std::string>(std::unexpected(std::move(why)));
  };
  // Stopped or run to its end, the rows written so far are put at the target, whole.
  auto finished = [&](bool cancelled) -> std::expected<ExportOutcome, std::string> {
    if (auto landed = export_pipeline::land(file, w, writeback, *staged, o.path); !landed) {
      return std::unexpected(landed.error());
    }
    out.cancelled = cancelled;
    return out;
  };
  if (whole_copy) {
    export_pipeline::Tally copied_bytes;
    auto copied = export_copy::copy_whole(source.get(), file.index.pieces, file.index.file_size,
                                          workers, piece_bytes, w, *writeback, copied_bytes);
    if (!copied) {
      return failed(copied.error());
    }
    out.bytes_written = copied_bytes.bytes;
    out.rows_written = rows_total;
    out.fast_path = true;
    return finished(false);
  }
  std::vector<std::size_t> cols;
  if (o.columns.empty()) {
    for (std::size_t c = 0; c < file.columns.size(); ++c) {
      cols.push_back(c);
    }
  } else {
    for (auto c : o.columns) {
      if (c < file.columns.size()) {
        cols.push_back(static_cast<std::size_t>(c));
      }
    }
  }
  std::vector<std::string> keys;
  for (auto c : cols) {
    std::string k;
    append_json_string(k, file.columns.name(c));
    keys.push_back(std::move(k));
  }
  if (o.format == ExportFormat::csv && o.header) {
    std::string line;
    for (std::size_t i = 0; i < cols.size(); ++i) {
      if (i > 0) {
        line += file.delimiter;
      }
      cs::append_quoted_field(line, file.columns.name(cols[i]), file.delimiter, file.quote);
    }
    line += '\n';
    if (!w.put(line)) {
      return failed("Write failed: " + w.error_text());
    }
    out.bytes_written += line.size();
  }
  // Counted in one pass: a search of the list for each entry is quadratic in a wide record's
  // columns.
  std::vector<std::uint32_t> uses(file.columns.size());
  for (auto c : cols) {
    ++uses[c];
  }
  std::vector<bool> named_once(cols.size());
  for (std::size_t i = 0; i < cols.size(); ++i) {
    named_once[i] = uses[cols[i]] == 1;
  }
  const Blocks blocks(file.index);
  const std::size_t span_limit = cols.empty() ? 1 : std::ranges::max(cols) + 1;
  const Maker maker{
      file,       o,           sel,         cols,
      keys,       blocks,      named_once,  std::ranges::all_of(named_once, std::identity()),
      span_limit, piece_bytes, source.get()};
  Cutter cutter(blocks, sel, piece_bytes);
  std::vector<Maker::Scratch> scratch(std::max(1u, workers));
  export_pipeline::Tally tally{.rows = 0, .bytes = out.bytes_written};
  auto ran = export_pipeline::run<Piece>(
      workers, cancel, export_pipeline::Bounds{.budget = tuning.budget},
      [&] { return cutter.next(); },
      [&](const Piece& p, unsigned wk, export_pipeline::Sink& sink) {
        return maker.make(p, scratch[wk], sink);
      },
      export_pipeline::chunk_writer(w, *writeback, channel, rows_total, tally));
  out.rows_written = tally.rows;
  out.bytes_written = tally.bytes;
  if (!ran) {
    return failed(ran.error());
  }
  return finished(*ran);
}

}  // namespace nebrix::csv_export

namespace nebrix::json_io {

Result<csv_export::ExportOptions> Codec<csv_export::ExportOptions>::decode(const Json& j) {
  csv_export::ExportOptions o;
  std::string err;
  csv_json::FieldReader r(j, "ExportOptions", 8);
  auto format = [](const Json& v) { return csv_json::decode_enum<csv_export::ExportFormat>(v); };
  if (!r.shape_ok(err) || !r.read(0, "format", true, false, o.format, err, format) ||
      !r.read(1, "path", true, false, o.path, err) ||
      !r.read(2, "columns", false, true, o.columns, err) ||
      !r.read(3, "matchesOnly", false, true, o.matchesOnly, err) ||
      !r.read(4, "header", false, true, o.header, err) ||
      !r.read(5, "rowStart", false, true, o.rowStart, err) ||
      !r.read(6, "rowEnd", false, true, o.rowEnd, err) ||
      !r.read(7, "rows", false, true, o.rows, err)) {
    return std::unexpected(err);
  }
  if (holds_nul(o.path)) {
    return std::unexpected(std::string(nul_in_path));
  }
  return o;
}

}  // namespace nebrix::json_io
