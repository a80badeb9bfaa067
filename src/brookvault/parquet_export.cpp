#include "brookvault/parquet_export.hpp"

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <system_error>

#include <sys/stat.h>
#include <unistd.h>

#include "brookvault/csv_json.hpp"
#include "brookvault/parquet_edit.hpp"
#include "brookvault/staged_file.hpp"
#include "platform/parquet/format.hpp"
#include "platform/parquet/json.hpp"
#include "platform/parquet/writer.hpp"

namespace nebrix::parquet_export {

namespace fs = std::filesystem;
namespace ps = parquet_service;

namespace {

constexpr std::uint64_t chunk_rows = 16384;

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

// A CSV field, quoted only where it needs it; an empty field alone on its record is "".
void csv_field(std::string& out, std::string_view v, bool alone) {
  if (v.empty()) {
    out += alone ? "\"\"" : "";
    return;
  }
  if (v.find_first_of(",\"\r\n") == std::string_view::npos) {
    out += v;
    return;
  }
  out += '"';
  for (char c : v) {
    if (c == '"') {
      out += '"';
    }
    out += c;
  }
  out += '"';
}

class CsvSink final : public Sink {
 public:
  CsvSink(int fd, columnar::SchemaPtr schema, bool header)
      : fd_(fd), schema_(std::move(schema)), header_(header) {}

  std::expected<void, std::string> write(const columnar::RecordBatch& batch) override {
    std::string out;
    if (header_) {
      header_ = false;
      for (std::size_t c = 0; c < schema_->fields.size(); ++c) {
        if (c > 0) {
          out += ',';
        }
        csv_field(out, schema_->fields[c].name, schema_->fields.size() == 1);
      }
      out += '\n';
    }
    // Nested values print as their display text ("[1, 2]", "{a: 1}"), the same formatter the
    // grid uses.
    std::vector<std::optional<columnar::ValueFormatter>> shown;
    for (const auto& col : batch.columns) {
      auto f = columnar::ValueFormatter::make(*col);
      shown.emplace_back(f ? std::optional(*f) : std::nullopt);
    }
    for (std::int64_t r = 0; r < batch.num_rows; ++r) {
      for (std::size_t c = 0; c < batch.columns.size(); ++c) {
        if (c > 0) {
          out += ',';
        }
        const auto& col = *batch.columns[c];
        if (col.is_null(r)) {
          out += batch.columns.size() == 1 ? "\"\"" : "";
          continue;
        }
        std::string text =
            shown[c] ? shown[c]->format(r) : "⟨cannot render " + columnar::display(col.type) + "⟩";
        csv_field(out, text, batch.columns.size() == 1);
      }
      out += '\n';
    }
    return write_all(fd_, out, "CSV write failed: ");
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
    std::string out;
    for (std::int64_t r = 0; r < batch.num_rows; ++r) {
      columnar::OrderedJson obj = columnar::OrderedJson::object();
      for (std::size_t c = 0; c < batch.columns.size(); ++c) {
        if (!batch.columns[c]->is_null(r)) {  // nulls are left out of the object
          obj[batch.schema->fields[c].name] = columnar::to_json(*batch.columns[c], r);
        }
      }
      out += columnar::dump_json(obj);
      out += '\n';
    }
    return write_all(fd_, out, "JSON write failed: ");
  }
  std::expected<void, std::string> finish() override { return {}; }

 private:
  int fd_;
};

class ParquetSink final : public Sink {
 public:
  explicit ParquetSink(int fd) : out_(fd) {}
  std::expected<void, std::string> start(
      columnar::SchemaPtr schema, std::optional<std::vector<parquet::SchemaElement>> elements) {
    parquet::WriterProperties props;
    props.compression = parquet::CodecChoice{parquet::Codec::zstd, 1};
    auto w = parquet::Writer::open(out_, std::move(schema), props, std::move(elements));
    if (!w) {
      return std::unexpected("Cannot write Parquet: " + w.error().message);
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
  // Writing over the file being read would destroy it mid-read (and its open entry with it).
  if (!file.source.is_url() && parquet_edit::same_file(options.path, file.source.location)) {
    return std::unexpected("Cannot create '" + options.path +
                           "': that is the file being exported. Choose another name.");
  }
  auto schema = projected_schema(file, options.columns);
  // Exports and saves that a crash or SIGKILL stopped left their temporaries in this folder.
  staged_file::remove_stale(std::filesystem::path(options.path).parent_path());
  auto staged = staged_file::StagedFile::create(options.path);
  if (!staged) {
    return std::unexpected("Cannot create '" + options.path + "': " + staged.error());
  }
  // The source's own element list (cut to the exported fields) keeps physical and logical types.
  std::vector<std::size_t> kept;
  for (auto c : options.columns) {
    if (c < file.num_roots()) {
      kept.push_back(c);
    }
  }
  auto sink = make_sink(
      staged->fd(), options, schema,
      options.columns.empty() ? file.meta().schema : parquet::project_elements(file.meta(), kept));
  if (!sink) {
    return std::unexpected(sink.error());
  }
  const Plan plan = plan_of(file, options, matches);
  std::uint64_t written = 0;
  const std::size_t batch =
      static_cast<std::size_t>(std::max<std::uint64_t>(1, std::min(chunk_rows, file.num_rows())));
  std::optional<std::vector<std::size_t>> roots;
  if (!options.columns.empty()) {
    roots.emplace();
    for (auto c : options.columns) {
      if (c < file.num_roots()) {
        roots->push_back(c);
      }
    }
  }
  auto pass = [&](parquet::ReadOptions opts) -> std::expected<void, std::string> {
    opts.roots = roots;
    opts.batch_size = batch;
    return ps::for_each_batch(
        file, opts, [&](const columnar::RecordBatch& b) -> std::expected<bool, std::string> {
          columnar::RecordBatch out = b;
          out.schema = schema;
          if (auto w = (*sink)->write(out); !w) {
            return std::unexpected(w.error());
          }
          written += static_cast<std::uint64_t>(b.num_rows);
          progress(written, plan.total);
          return true;
        });
  };
  auto rows_unit = [&](const std::vector<std::uint64_t>& rows) {
    auto rp = ps::plan_rows(file, rows, options.columns);
    parquet::ReadOptions opts;
    opts.row_groups = rp.row_groups;
    opts.selection = rp.selection;
    return pass(std::move(opts));
  };
  // Units of listed rows: 16,384 at a time when the offset index lets a unit read only its
  // pages; without one every unit decodes its whole row group, so a unit then takes all the
  // listed rows of one row group (the batches still stream, so memory stays one batch).
  const bool paged = file.has_page_index();
  auto unit_end = [&](const std::vector<std::uint64_t>& rows, std::size_t at) {
    if (paged) {
      return std::min<std::size_t>(rows.size(), at + chunk_rows);
    }
    const std::uint64_t group_end = file.row_group_starts[ps::row_group_of(file, rows[at]) + 1];
    return static_cast<std::size_t>(
        std::lower_bound(rows.begin() + static_cast<std::ptrdiff_t>(at), rows.end(), group_end) -
        rows.begin());
  };
  auto range_end = [&](std::uint64_t from) {
    return paged ? from + chunk_rows - 1
                 : file.row_group_starts[ps::row_group_of(file, from) + 1] - 1;
  };
  auto work = [&]() -> std::expected<void, std::string> {
    switch (plan.kind) {
      case Plan::Kind::empty:
        return {};
      case Plan::Kind::all:
        for (std::size_t g = 0; g < file.num_row_groups(); ++g) {
          if (cancel.load()) {
            return {};
          }
          parquet::ReadOptions opts;
          opts.row_groups = std::vector<std::size_t>{g};
          if (auto r = pass(std::move(opts)); !r) {
            return r;
          }
        }
        return {};
      case Plan::Kind::list:
        for (std::size_t at = 0; at < plan.rows.size();) {
          if (cancel.load()) {
            return {};
          }
          const std::size_t to = unit_end(plan.rows, at);
          std::vector<std::uint64_t> unit(plan.rows.begin() + static_cast<std::ptrdiff_t>(at),
                                          plan.rows.begin() + static_cast<std::ptrdiff_t>(to));
          if (auto r = rows_unit(unit); !r) {
            return r;
          }
          at = to;
        }
        return {};
      case Plan::Kind::range:
        for (std::uint64_t from = plan.start; from <= plan.end;) {
          if (cancel.load()) {
            return {};
          }
          const std::uint64_t to = std::min(plan.end, range_end(from));
          std::vector<std::uint64_t> unit;
          unit.reserve(static_cast<std::size_t>(to - from + 1));
          for (std::uint64_t r = from; r <= to; ++r) {
            unit.push_back(r);
          }
          if (auto r = rows_unit(unit); !r) {
            return r;
          }
          if (to == plan.end) {
            break;
          }
          from = to + 1;
        }
        return {};
    }
    return {};
  }();
  if (!work) {
    return std::unexpected(work.error());  // the staged file goes with `staged`
  }
  if (auto f = (*sink)->finish(); !f) {
    return std::unexpected(f.error());
  }
  if (auto s = staged->sync(); !s) {
    return std::unexpected("Cannot create '" + options.path + "': " + s.error());
  }
  if (auto c = staged->commit(options.path, false); !c) {
    return std::unexpected("Cannot create '" + options.path + "': " + c.error());
  }
  return written;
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
