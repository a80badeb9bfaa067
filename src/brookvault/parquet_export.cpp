#include "brookvault/parquet_export.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <ctime>
#include <system_error>
#include <vector>

#include <malloc.h>
#include <sys/stat.h>
#include <unistd.h>

#include "brookvault/csv_json.hpp"
#include "brookvault/export_pipeline.hpp"
#include "brookvault/in_order.hpp"
#include "brookvault/parquet_edit.hpp"
#include "brookvault/staged_file.hpp"
#include "brookvault/table_files.hpp"
#include "platform/parquet/format.hpp"
#include "platform/parquet/json.hpp"
#include "platform/parquet/writer.hpp"
#include "platform/runtime/thread_guard.hpp"

namespace nebrix::parquet_export {

namespace fs = std::filesystem;
namespace ps = parquet_service;
using columnar::BlockPool;
using columnar::PoolScope;

namespace {

// Runs part(k) for k in [0, n): part(0) on this thread, the others on helper threads that each
// hold a worker slot of the process, as every export worker does; a part no slot or thread was
// found for runs here too. The sentence of the first helper that threw, or nullptr.
template <class F>
const char* side_by_side(std::size_t n, F&& part) {
  std::atomic<const char*> thrown{nullptr};
  std::vector<std::size_t> here;
  here.reserve(n);
  {
    std::vector<runtime::Thread> helpers;
    helpers.reserve(n);
    for (std::size_t k = 1; k < n; ++k) {
      auto slot = export_pipeline::WorkerSlot::take();
      if (!slot) {
        here.push_back(k);
        continue;
      }
      auto started = runtime::start_thread(
          "parquet-export", runtime::failed_sentence,
          [&part, k, slot = std::move(slot)] { part(k); },
          [&thrown](const char* s) noexcept {
            const char* none = nullptr;
            (void)thrown.compare_exchange_strong(none, s);
          });
      if (!started) {
        here.push_back(k);
        continue;
      }
      helpers.push_back(std::move(*started));
    }
    part(0);
    for (const std::size_t k : here) {
      part(k);
    }
  }
  return thrown.load();
}

// What the units an export reads and encodes at once may hold.
constexpr std::uint64_t export_memory_budget = std::uint64_t{512} << 20;
// Workers of a CSV or JSON Lines export (see `export_file`).
constexpr std::uint64_t text_workers = 2;

std::string sys_text(int err) { return std::error_code(err, std::generic_category()).message(); }

std::expected<void, std::string> write_all(int fd, std::string_view s, std::string_view prefix) {
  while (!s.empty()) {
    ssize_t w = ::write(fd, s.data(), s.size());
    if (w < 0) {
      if (errno == EINTR) {
        continue;
      }
      return std::unexpected(std::string(prefix) + sys_text(errno));
    }
    s.remove_prefix(static_cast<std::size_t>(w));
  }
  return {};
}

// A CSV field, quoted only where it needs it; an empty field alone on its record is "". `out`
// takes text and characters with +=.
template <class Out>
void csv_field(Out& out, std::string_view v, bool alone) {
  if (v.empty()) {
    if (alone) {
      out += std::string_view("\"\"");
    }
    return;
  }
  if (v.find_first_of(",\"\r\n") == std::string_view::npos) {
    out += v;
    return;
  }
  out += '"';
  for (auto q = v.find('"'); q != std::string_view::npos; q = v.find('"')) {
    out += v.substr(0, q + 1);
    out += '"';
    v.remove_prefix(q + 1);
  }
  out += v;
  out += '"';
}

void csv_header(const columnar::Schema& schema, std::string& out) {
  for (std::size_t c = 0; c < schema.fields.size(); ++c) {
    if (c > 0) {
      out += ',';
    }
    csv_field(out, schema.fields[c].name, schema.fields.size() == 1);
  }
  out += '\n';
}

// Text of a unit as pieces of about a MiB from the block pool: no buffer grows by copies past
// what it holds, and none is left in a worker's malloc arena once the text is written (freed
// there, the top of a thread's heap stays resident, and malloc_trim does not reach it).
class TextPieces {
 public:
  void add(std::string_view s) {
    if (pieces_.empty() || pieces_.back().size() + s.size() > pieces_.back().capacity()) {
      pieces_.emplace_back();
      pieces_.back().reserve(std::max(piece_bytes, s.size()));
    }
    pieces_.back().append(s);
  }
  TextPieces& operator+=(std::string_view s) {
    add(s);
    return *this;
  }
  TextPieces& operator+=(char c) {
    add(std::string_view(&c, 1));
    return *this;
  }
  std::vector<columnar::PoolString> take() { return std::move(pieces_); }

 private:
  // One block of the pool's 1 MiB class with its header and the string's terminator.
  static constexpr std::size_t piece_bytes = (std::size_t{1} << 20) - 128;
  std::vector<columnar::PoolString> pieces_;
};

// Rows [from, to) of a batch as CSV records.
void csv_rows(const columnar::RecordBatch& batch, std::int64_t from, std::int64_t to,
              TextPieces& pieces) {
  // Nested values print as their display text ("[1, 2]", "{a: 1}"), the same formatter the
  // grid uses.
  std::vector<std::optional<columnar::ValueFormatter>> shown;
  for (const auto& col : batch.columns) {
    auto f = columnar::ValueFormatter::make(*col);
    shown.emplace_back(f ? std::optional(*f) : std::nullopt);
  }
  // Fields go straight into the pieces, and text values from their own bytes, so a long value
  // is held once as the value and once as its output.
  const bool alone = batch.columns.size() == 1;
  for (std::int64_t r = from; r < to; ++r) {
    for (std::size_t c = 0; c < batch.columns.size(); ++c) {
      if (c > 0) {
        pieces += ',';
      }
      const auto& col = *batch.columns[c];
      if (col.is_null(r)) {
        if (alone) {
          pieces += std::string_view("\"\"");
        }
        continue;
      }
      if (col.type.id == columnar::TypeId::utf8) {
        csv_field(pieces, col.value_bytes(r), alone);
        continue;
      }
      const std::string text =
          shown[c] ? shown[c]->format(r) : "⟨cannot render " + columnar::display(col.type) + "⟩";
      csv_field(pieces, text, alone);
    }
    pieces += '\n';
  }
}

// Rows [from, to) of a batch as JSON Lines; nulls are left out of each object.
void json_rows(const columnar::RecordBatch& batch, const columnar::Schema& schema,
               std::int64_t from, std::int64_t to, TextPieces& pieces) {
  for (std::int64_t r = from; r < to; ++r) {
    columnar::OrderedJson obj = columnar::OrderedJson::object();
    for (std::size_t c = 0; c < batch.columns.size(); ++c) {
      if (!batch.columns[c]->is_null(r)) {
        obj[schema.fields[c].name] = columnar::to_json(*batch.columns[c], r);
      }
    }
    std::string line = columnar::dump_json(obj);
    line += '\n';
    pieces.add(line);
  }
}

std::expected<void, std::string> write_pieces(int fd,
                                              const std::vector<columnar::PoolString>& pieces,
                                              std::string_view prefix) {
  for (const auto& p : pieces) {
    if (auto w = write_all(fd, p, prefix); !w) {
      return w;
    }
  }
  return {};
}

class CsvSink final : public Sink {
 public:
  CsvSink(int fd, columnar::SchemaPtr schema, bool header)
      : fd_(fd), schema_(std::move(schema)), header_(header) {}

  std::expected<void, std::string> write(const columnar::RecordBatch& batch) override {
    if (header_) {
      header_ = false;
      std::string h;
      csv_header(*schema_, h);
      if (auto w = write_all(fd_, h, "CSV write failed: "); !w) {
        return w;
      }
    }
    TextPieces out;
    csv_rows(batch, 0, batch.num_rows, out);
    return write_pieces(fd_, out.take(), "CSV write failed: ");
  }
  std::expected<void, std::string> finish() override { return {}; }

 private:
  int fd_;
  columnar::SchemaPtr schema_;
  bool header_;
};

class JsonSink final : public Sink {
 public:
  explicit JsonSink(int fd) : fd_(fd) {}
  std::expected<void, std::string> write(const columnar::RecordBatch& batch) override {
    TextPieces out;
    json_rows(batch, *batch.schema, 0, batch.num_rows, out);
    return write_pieces(fd_, out.take(), "JSON write failed: ");
  }
  std::expected<void, std::string> finish() override { return {}; }

 private:
  int fd_;
};

std::expected<std::unique_ptr<parquet::Writer>, std::string> open_writer(
    parquet::ByteSink& out, columnar::SchemaPtr schema,
    std::optional<std::vector<parquet::SchemaElement>> elements) {
  parquet::WriterProperties props;
  props.compression = parquet::CodecChoice{parquet::Codec::zstd, 1};
  auto w = parquet::Writer::open(out, std::move(schema), props, std::move(elements));
  if (!w) {
    return std::unexpected("Cannot write Parquet: " + w.error().message);
  }
  return std::move(*w);
}

class ParquetSink final : public Sink {
 public:
  explicit ParquetSink(int fd) : out_(fd) {}
  std::expected<void, std::string> start(
      columnar::SchemaPtr schema, std::optional<std::vector<parquet::SchemaElement>> elements) {
    auto w = open_writer(out_, std::move(schema), std::move(elements));
    if (!w) {
      return std::unexpected(w.error());
    }
    writer_ = std::move(*w);
    return {};
  }
  std::expected<void, std::string> write(const columnar::RecordBatch& batch) override {
    if (auto w = writer_->write(batch); !w) {
      return std::unexpected("Parquet write failed: " + w.error().message);
    }
    return {};
  }
  std::expected<void, std::string> finish() override {
    if (auto f = writer_->finish(); !f) {
      return std::unexpected("Parquet close failed: " + f.error().message);
    }
    return {};
  }

 private:
  parquet::FdSink out_;
  std::unique_ptr<parquet::Writer> writer_;
};

struct Plan {
  enum class Kind : std::uint8_t { empty, all, list, range };
  Kind kind = Kind::empty;
  std::uint64_t start = 0;
  std::uint64_t end = 0;
  std::vector<std::uint64_t> rows;
  std::uint64_t total = 0;
};

Plan plan_of(const ps::OpenFile& file, const ExportOptions& o,
             const std::vector<std::uint64_t>* matches) {
  Plan p;
  const std::uint64_t n = file.num_rows();
  if (n == 0) {
    return p;
  }
  const std::uint64_t last = n - 1;
  p.start = std::min(o.rowStart, last);
  p.end = o.rowEnd ? std::max(std::min(*o.rowEnd, last), p.start) : last;
  if (o.matchesOnly && matches) {
    p.kind = Plan::Kind::list;
    auto lo = std::lower_bound(matches->begin(), matches->end(), p.start);
    auto hi = std::upper_bound(matches->begin(), matches->end(), p.end);
    p.rows.assign(lo, hi);
    p.total = p.rows.size();
  } else if (p.start == 0 && p.end == last) {
    p.kind = Plan::Kind::all;
    p.total = n;
  } else {
    p.kind = Plan::Kind::range;
    p.total = p.end - p.start + 1;
  }
  return p;
}

// Consecutive row groups of an export and the rows of them it writes, read and encoded by one
// worker. Groups with few chosen rows share a unit, so sparse matches still make row groups of
// a fair size.
struct Unit {
  std::vector<std::size_t> groups;
  std::optional<parquet::RowSelection> selection;  // over the groups one after the other; none: all
  std::uint64_t rows = 0;
  std::uint64_t bytes = 0;  // the page bytes of its groups' exported columns, uncompressed
};

// A unit stops taking row groups once it holds this many rows.
constexpr std::uint64_t unit_min_rows = 65536;

std::vector<Unit> units_of(const ps::OpenFile& file, const Plan& plan,
                           const std::vector<std::size_t>& leaves, std::uint64_t cap) {
  std::vector<Unit> units;
  if (plan.kind == Plan::Kind::empty) {
    return units;
  }
  const auto& groups = file.meta().row_groups;
  std::size_t at = 0;  // into plan.rows
  Unit open;
  bool open_whole = true;  // every group of `open` is wholly chosen
  std::vector<std::pair<std::uint64_t, std::uint64_t>> runs;  // of `open`, over its groups
  std::uint64_t open_base = 0;  // first row of the next group within `open`
  auto close = [&] {
    if (open.rows == 0) {
      open = Unit{};
      runs.clear();
      open_base = 0;
      open_whole = true;
      return;
    }
    if (!open_whole) {
      parquet::RowSelection sel;
      std::uint64_t pos = 0;
      for (auto [b, e] : runs) {
        if (b > pos) {
          sel.push_back({b - pos, true});
        }
        sel.push_back({e - b, false});
        pos = e;
      }
      open.selection = std::move(sel);
    }
    units.push_back(std::move(open));
    open = Unit{};
    runs.clear();
    open_base = 0;
    open_whole = true;
  };
  for (std::size_t g = 0; g < file.num_row_groups(); ++g) {
    const std::uint64_t base = file.row_group_starts[g];
    const std::uint64_t end = file.row_group_starts[g + 1];
    if (end == base) {
      continue;
    }
    // This group's chosen rows, as runs relative to the group.
    std::vector<std::pair<std::uint64_t, std::uint64_t>> mine;
    switch (plan.kind) {
      case Plan::Kind::empty:
        break;
      case Plan::Kind::all:
        mine.emplace_back(0, end - base);
        break;
      case Plan::Kind::range: {
        const std::uint64_t lo = std::max(plan.start, base);
        const std::uint64_t hi = std::min(plan.end + 1, end);
        if (lo < hi) {
          mine.emplace_back(lo - base, hi - base);
        }
        break;
      }
      case Plan::Kind::list:
        while (at < plan.rows.size() && plan.rows[at] < end) {
          const std::uint64_t r = plan.rows[at++] - base;
          if (!mine.empty() && mine.back().second == r) {
            ++mine.back().second;
          } else {
            mine.emplace_back(r, r + 1);
          }
        }
        break;
    }
    std::uint64_t count = 0;
    for (auto [b, e] : mine) {
      count += e - b;
    }
    if (count == 0) {
      continue;
    }
    if (open.rows > 0 && (open.rows >= unit_min_rows || open.rows + count > cap)) {
      close();
    }
    open.groups.push_back(g);
    open.rows += count;
    open_whole = open_whole && count == end - base;
    for (auto [b, e] : mine) {
      runs.emplace_back(open_base + b, open_base + e);
    }
    open_base += end - base;
    for (auto leaf : leaves) {
      if (leaf < groups[g].columns.size() && groups[g].columns[leaf].meta_data) {
        open.bytes += static_cast<std::uint64_t>(
            std::max<std::int64_t>(0, groups[g].columns[leaf].meta_data->total_uncompressed_size));
      }
    }
  }
  close();
  return units;
}

// What a worker made of one unit: text pieces (CSV, JSON Lines) or row groups (Parquet).
struct Piece {
  std::vector<columnar::PoolString> texts;
  std::vector<parquet::EncodedRowGroup> groups;
  std::uint64_t rows = 0;
  std::optional<std::string> error;
};

}  // namespace

std::string_view extension(ExportFormat format) {
  switch (format) {
    case ExportFormat::csv:
      return "csv";
    case ExportFormat::json:
      return "jsonl";
    case ExportFormat::parquet:
      return "parquet";
  }
  return "csv";
}

columnar::SchemaPtr projected_schema(const ps::OpenFile& file,
                                     const std::vector<std::uint64_t>& columns) {
  if (columns.empty()) {
    return file.parsed.schema;
  }
  auto s = std::make_shared<columnar::Schema>();
  for (auto c : columns) {
    if (c < file.num_roots()) {
      s->fields.push_back(file.parsed.schema->fields[c]);
    }
  }
  return s;
}

std::uint64_t total_rows(const ps::OpenFile& file, const ExportOptions& options,
                         const std::vector<std::uint64_t>* matches) {
  return plan_of(file, options, matches).total;
}

std::uint64_t output_size(const fs::path& path) {
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
}

std::string suggest_filename(const ps::Source& source, ExportFormat format) {
  const std::string name = source.display_name();
  const auto dot = name.rfind('.');
  const std::string stem = dot == std::string::npos ? name : name.substr(0, dot);
  std::time_t now = std::time(nullptr);
  std::tm local{};
  ::localtime_r(&now, &local);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
  return stem + "-" + stamp + "." + std::string(extension(format));
}

std::expected<std::unique_ptr<Sink>, std::string> make_sink(
    int fd, const ExportOptions& options, columnar::SchemaPtr schema,
    std::optional<std::vector<parquet::SchemaElement>> elements) {
  switch (options.format) {
    case ExportFormat::csv:
      return std::make_unique<CsvSink>(fd, std::move(schema), options.header);
    case ExportFormat::json:
      return std::make_unique<JsonSink>(fd);
    case ExportFormat::parquet: {
      auto sink = std::make_unique<ParquetSink>(fd);
      if (auto s = sink->start(std::move(schema), std::move(elements)); !s) {
        return std::unexpected(s.error());
      }
      return std::unique_ptr<Sink>(std::move(sink));
    }
  }
  return std::unexpected(std::string("unknown format"));
}

std::expected<std::uint64_t, std::string> export_file(const ps::OpenFile& file,
                                                      const ExportOptions& options,
                                                      const std::vector<std::uint64_t>* matches,
                                                      const std::atomic<bool>& cancel,
                                                      const Progress& progress) {
  if (!file.source.is_url() && table_files::same_file(options.path, file.source.location)) {
    return std::unexpected("Cannot create '" + options.path +
                           "': " + std::string(table_files::onto_source_text));
  }
  auto staged = staged_file::StagedFile::for_export(
      options.path, "Could not write the export: ", "Cannot create '" + options.path + "': ");
  if (!staged) {
    return std::unexpected(staged.error());
  }
  auto schema = projected_schema(file, options.columns);
  // The source's own element list (cut to the exported fields) keeps physical and logical types.
  std::vector<std::size_t> kept;
  for (auto c : options.columns) {
    if (c < file.num_roots()) {
      kept.push_back(c);
    }
  }
  auto elements =
      options.columns.empty() ? file.meta().schema : parquet::project_elements(file.meta(), kept);
  parquet::FdSink fd_out(staged->fd());
  std::unique_ptr<parquet::Writer> writer;
  if (options.format == ExportFormat::parquet) {
    auto w = open_writer(fd_out, schema, std::move(elements));
    if (!w) {
      return std::unexpected(w.error());
    }
    writer = std::move(*w);
  }
  // Every byte the export reads is checked against this stamp before the output is put in place.
  auto ticket = ps::begin_read(file);
  if (!ticket) {
    return std::unexpected(table_files::as_export_refusal(ticket.error()));
  }
  const Plan plan = plan_of(file, options, matches);
  std::optional<std::vector<std::size_t>> roots;
  if (!options.columns.empty()) {
    roots = kept;
  }
  const std::uint64_t cap = std::uint64_t{1} << 20;  // the writer's rows per row group
  const auto units = units_of(file, plan, ps::leaf_indices_for_roots(file, options.columns), cap);

  // Units are read and encoded by a pool of workers and written in order by this thread. A
  // Parquet unit in work holds its finished pages and, per thread, one field's decoded values,
  // which the encoder takes without a copy: about 1.1 times its uncompressed page bytes at four
  // workers of three threads (all five fields of a unit at once, with three workers of five,
  // 1.5 times). It is counted 1.25 times. Workers are as many as that fits in the budget, at
  // most one per core; the cores left over decode and encode the fields of each unit side by
  // side. (Six workers of two were a fifth faster at a quarter more memory.)
  const std::uint64_t cores = std::max(1U, runtime::core_count());
  std::uint64_t largest = 1;
  for (const auto& u : units) {
    largest = std::max(largest, u.bytes);
  }
  const std::uint64_t by_memory =
      std::max<std::uint64_t>(1, export_memory_budget * 4 / (5 * largest));
  // A text unit holds its decoded columns and then its text as well, several times its page
  // bytes where columns are dictionary-coded, so the page bytes do not bound it. Its rows are
  // formatted in `inner` stretches side by side, so two workers (one decoding while the other
  // formats) keep the cores about as busy as one a core did, and hold three units at most instead
  // of one per core.
  const std::uint64_t most = options.format == ExportFormat::parquet
                                 ? cores
                                 : std::min<std::uint64_t>(cores, text_workers);
  const std::size_t workers = static_cast<std::size_t>(std::max<std::uint64_t>(
      1, std::min({most, by_memory, static_cast<std::uint64_t>(units.size())})));
  const std::size_t inner = static_cast<std::size_t>(std::max<std::uint64_t>(1, cores / workers));
  // Finished units wait for their turn; text waits as text, so fewer of them.
  const std::size_t window = workers + 1;

  // A Parquet unit of one row group's worth: each field read and shredded on its own (up to
  // `inner` side by side), so only one field's decoded pages per thread are held beside the
  // encoder's buffers.
  auto encode_by_field = [&](const parquet::ReadOptions& base, parquet::ByteSource& source,
                             parquet::RowGroupEncoder& enc, Piece& piece,
                             const std::atomic<bool>& halt) {
    const std::size_t fields = schema->fields.size();
    std::vector<std::optional<std::string>> errors(fields);
    std::atomic<std::size_t> next_field{0};
    BlockPool* blocks = BlockPool::current();
    auto one = [&] {
      PoolScope scope(blocks);
      for (std::size_t c = next_field++; c < fields && !halt.load(); c = next_field++) {
        parquet::ReadOptions o = base;
        o.roots = std::vector<std::size_t>{roots ? (*roots)[c] : c};
        o.decode_threads = 1;
        auto reader = parquet::Reader::make(source, file.parsed, o);
        if (!reader) {
          errors[c] = "Cannot build Parquet reader: " + reader.error().message;
          continue;
        }
        for (;;) {
          auto b = reader->next();
          if (!b) {
            errors[c] = "Read failed: " + b.error().message;
            break;
          }
          if (!*b) {
            break;
          }
          if (auto w = enc.write_field(c, (*b)->columns[0]); !w) {
            errors[c] = "Parquet write failed: " + w.error().message;
            break;
          }
        }
        // Its pages now, so the unit holds pages and one field's values per thread.
        if (!errors[c]) {
          if (auto e = enc.end_field(c); !e) {
            errors[c] = "Parquet write failed: " + e.error().message;
          }
        }
      }
    };
    {
      const std::size_t threads =
          source.concurrent_reads()
              ? std::clamp<std::size_t>(inner, 1, std::max<std::size_t>(fields, 1))
              : 1;
      if (const char* thrown = side_by_side(threads, [&](std::size_t) { one(); })) {
        piece.error = thrown;
        return;
      }
    }
    for (auto& e : errors) {
      if (e) {
        piece.error = std::move(*e);
        return;
      }
    }
    if (halt.load()) {
      return;
    }
    auto g = enc.take(inner);
    if (!g) {
      piece.error = "Parquet write failed: " + g.error().message;
      return;
    }
    if (*g) {
      piece.rows = static_cast<std::uint64_t>((*g)->group.num_rows);
      piece.groups.push_back(std::move(**g));
    }
  };

  // `enc`: the worker's own encoder, kept from unit to unit.
  auto make_piece = [&](const Unit& u, std::unique_ptr<parquet::ByteSource>& source,
                        std::optional<parquet::RowGroupEncoder>& enc,
                        const std::atomic<bool>& halt) {
    Piece piece;
    if (!source) {
      auto src = ps::open_source(file);
      if (!src) {
        piece.error = src.error();
        return piece;
      }
      source = std::move(*src);
    }
    parquet::ReadOptions opts;
    opts.row_groups = u.groups;
    opts.roots = roots;
    opts.selection = u.selection;
    opts.batch_size = static_cast<std::size_t>(std::clamp<std::uint64_t>(u.rows, 1, cap));
    opts.decode_threads = inner;
    if (writer && !enc) {
      enc.emplace(writer->encoder());
    }
    if (writer && u.rows <= cap) {
      encode_by_field(opts, *source, *enc, piece, halt);
      return piece;
    }
    auto reader = parquet::Reader::make(*source, file.parsed, opts);
    if (!reader) {
      piece.error = "Cannot build Parquet reader: " + reader.error().message;
      return piece;
    }
    auto take = [&]() -> bool {
      auto g = enc->take(inner);
      if (!g) {
        piece.error = "Parquet write failed: " + g.error().message;
        return false;
      }
      if (*g) {
        piece.groups.push_back(std::move(**g));
      }
      return true;
    };
    while (!halt.load()) {
      auto next = reader->next();
      if (!next) {
        piece.error = "Read failed: " + next.error().message;
        return piece;
      }
      if (!*next) {
        break;
      }
      columnar::RecordBatch b = std::move(**next);
      b.schema = schema;
      piece.rows += static_cast<std::uint64_t>(b.num_rows);
      if (enc) {
        for (std::int64_t r = 0; r < b.num_rows;) {
          const auto n = static_cast<std::int64_t>(std::min<std::uint64_t>(
              static_cast<std::uint64_t>(b.num_rows - r), cap - enc->rows()));
          const auto part = r == 0 && n == b.num_rows ? b : columnar::slice(b, r, n);
          if (auto w = enc->write(part, inner); !w) {
            piece.error = "Parquet write failed: " + w.error().message;
            return piece;
          }
          r += n;
          if (enc->rows() >= cap && !take()) {
            return piece;
          }
        }
        continue;
      }
      // Text: the rows in `inner` stretches side by side, joined in order.
      const std::int64_t rows = b.num_rows;
      const auto parts = static_cast<std::int64_t>(
          std::clamp<std::uint64_t>(static_cast<std::uint64_t>(rows) / 4096, 1, inner));
      std::vector<TextPieces> texts(static_cast<std::size_t>(parts));
      BlockPool* blocks = BlockPool::current();
      auto one = [&](std::int64_t k) {
        PoolScope scope(blocks);
        const std::int64_t from = rows * k / parts;
        const std::int64_t to = rows * (k + 1) / parts;
        if (options.format == ExportFormat::csv) {
          csv_rows(b, from, to, texts[static_cast<std::size_t>(k)]);
        } else {
          json_rows(b, *schema, from, to, texts[static_cast<std::size_t>(k)]);
        }
      };
      if (const char* thrown = side_by_side(static_cast<std::size_t>(parts), [&](std::size_t k) {
            one(static_cast<std::int64_t>(k));
          })) {
        piece.error = thrown;
        return piece;
      }
      for (auto& t : texts) {
        for (auto& p : t.take()) {
          piece.texts.push_back(std::move(p));
        }
      }
    }
    if (enc && !halt.load()) {
      take();
    }
    return piece;
  };

  struct WorkerState {
    std::unique_ptr<parquet::ByteSource> source;
    std::optional<parquet::RowGroupEncoder> enc;
  };
  std::uint64_t rows_out = 0;
  // The workers' large buffers (pages, values, levels, chunks) come from one pool, so a block
  // one unit or field lets go serves the next on any thread instead of staying in the freeing
  // thread's malloc arena. It keeps about a unit's page bytes per worker mapped, or the most the
  // buffers took at once, and gives every block back when the export ends.
  BlockPool blocks(static_cast<std::size_t>(workers * largest));
  auto work = [&]() -> std::expected<void, std::string> {
    in_order::Pool<Piece, WorkerState> pool(
        units.size(), workers, window,
        [&](std::size_t i, WorkerState& w, const std::atomic<bool>& halt) {
          PoolScope scope(&blocks);
          ps::at_stage(ps::Stage::export_read, i);
          Piece piece = make_piece(units[i], w.source, w.enc, halt);
          ps::at_stage(ps::Stage::export_read_done, i);
          return piece;
        });
    bool header = options.header && options.format == ExportFormat::csv;
    for (std::size_t k = 0; k < units.size(); ++k) {
      auto taken = pool.take(k, cancel);
      if (!taken) {
        return {};
      }
      Piece& d = *taken;
      if (d.error) {
        return std::unexpected(*d.error);
      }
      // A cancel keeps what is written: the units before this one.
      if (cancel.load()) {
        return {};
      }
      if (header && d.rows > 0) {
        header = false;
        std::string h;
        csv_header(*schema, h);
        if (auto w = write_all(staged->fd(), h, "CSV write failed: "); !w) {
          return w;
        }
      }
      if (auto w = write_pieces(
              staged->fd(), d.texts,
              options.format == ExportFormat::csv ? "CSV write failed: " : "JSON write failed: ");
          !w) {
        return w;
      }
      for (auto& g : d.groups) {
        if (auto w = writer->append(std::move(g)); !w) {
          return std::unexpected("Parquet write failed: " + w.error().message);
        }
      }
      rows_out += d.rows;
      progress(rows_out, plan.total);
      ps::at_stage(ps::Stage::export_unit, k);
    }
    // Units that ended before the rows the footer gives them were read from a file cut short.
    if (rows_out != plan.total) {
      return std::unexpected("Read failed: the file ended after " + std::to_string(rows_out) +
                             " of the " + std::to_string(plan.total) + " rows to export.");
    }
    return {};
  }();
  // The workers' smaller buffers went back to their threads' malloc arenas; hand what lies free
  // there back to the system.
  ::malloc_trim(0);
  if (!work) {
    // A read that failed on a file changed under it fails for that reason.
    if (auto same = ps::end_read(file, *ticket); !same) {
      return std::unexpected(table_files::as_export_refusal(same.error()));
    }
    return std::unexpected(work.error());  // the staged file goes with `staged`
  }
  if (writer) {
    if (auto f = writer->finish(); !f) {
      return std::unexpected("Parquet close failed: " + f.error().message);
    }
  }
  if (auto s = staged->sync(); !s) {
    return std::unexpected("Cannot create '" + options.path + "': " + s.error());
  }
  // After the last read: rows of a file that changed under the export are rows of two files.
  ps::at_stage(ps::Stage::export_commit, rows_out);
  if (auto same = ps::end_read(file, *ticket); !same) {
    return std::unexpected(table_files::as_export_refusal(same.error()));
  }
  if (auto c = staged->commit_created(options.path); !c) {
    return std::unexpected(std::string(table_files::placing_failed_lead) + c.error());
  }
  return rows_out;
}

}  // namespace nebrix::parquet_export

namespace nebrix::json_io {

Result<parquet_export::ExportOptions> Codec<parquet_export::ExportOptions>::decode(const Json& j) {
  parquet_export::ExportOptions o;
  std::string err;
  csv_json::FieldReader r(j, "ExportOptions", 7);
  auto format = [](const Json& v) { return json_io::decode<parquet_export::ExportFormat>(v); };
  auto path = [](const Json& v) -> Result<std::string> {
    auto s = json_io::decode<std::string>(v);
    if (s && json_io::holds_nul(*s)) {
      return std::unexpected(std::string(json_io::nul_in_path));
    }
    return s;
  };
  if (!r.shape_ok(err) || !r.read(0, "format", true, false, o.format, err, format) ||
      !r.read(1, "path", true, false, o.path, err, path) ||
      !r.read(2, "columns", false, false, o.columns, err) ||
      !r.read(3, "matchesOnly", false, false, o.matchesOnly, err) ||
      !r.read(4, "header", false, false, o.header, err) ||
      !r.read(5, "rowStart", false, false, o.rowStart, err) ||
      !r.read(6, "rowEnd", false, true, o.rowEnd, err)) {
    return std::unexpected(err);
  }
  // The reader hands fields over in file order, so the output schema must list them so too.
  std::sort(o.columns.begin(), o.columns.end());
  o.columns.erase(std::unique(o.columns.begin(), o.columns.end()), o.columns.end());
  return o;
}

}  // namespace nebrix::json_io
