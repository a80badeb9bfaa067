// Exports checked against Python's csv and json modules: Python reads the source file (with the
// viewer's edits applied), and its writers say what each export must hold. Column lists name
// columns more than once over quoted fields, records straddle the export's pieces, and files
// hold no rows at all.
#include <atomic>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "brookvault/csv_export.hpp"
#include "brookvault/csv_service.hpp"
#include "brookvault/export_pipeline.hpp"
#include "brookvault/mapped_memory.hpp"
#include "brookvault/table_scan.hpp"
#include "csv_harness.hpp"
#include "peers/export_oracle.hpp"

namespace {

namespace fs = std::filesystem;
namespace cs = nebrix::csv_service;
namespace cx = nebrix::csv_export;
using nebrix::Json;
using nebrix::csv_test::Harness;
using nebrix::csv_test::slurp;

// Reads job["source"] with csv.reader, applies job["edits"] ({row: {column: text}}), and for
// each case compares the export at case["out"] with what it must hold:
// - CSV with a column list: csv.writer's text of the chosen cells, a missing cell empty (a lone
//   empty cell is an empty line, as the export writes it);
// - CSV of all columns: each line keeps the record's own quoting, so the export is read back
//   with csv.reader and compared row by row;
// - JSON Lines: one object a row, the names and values written with json.dumps, a column named
//   twice written twice; a number keeps its text, true and false in any case are booleans,
//   blank or missing is null.
// Prints one [case index, first wrong line number, wanted, got] per wrong export.
constexpr const char* oracle_script = R"PY(
import csv, io, json, re, sys

csv.field_size_limit(1 << 30)

job = json.load(open(sys.argv[1], encoding='utf-8'))
with open(job['source'], newline='', encoding='utf-8') as f:
    records = list(csv.reader(f))
if job['has_header']:
    records = records[1:]
for r, cells in job['edits'].items():
    row = records[int(r)]
    for c, v in cells.items():
        row += [''] * (int(c) + 1 - len(row))
        row[int(c)] = v
names = job['names']
number = re.compile(r'-?(0|[1-9][0-9]*)(\.[0-9]+)?')

def value(cell):
    t = cell.strip() if cell is not None else ''
    if not t:
        return 'null'
    if number.fullmatch(t):
        return t
    if t.lower() in ('true', 'false'):
        return t.lower()
    return json.dumps(cell, ensure_ascii=False)

wrong = []
for k, case in enumerate(job['cases']):
    got = open(case['out'], 'rb').read().decode('utf-8')
    explicit = len(case['columns']) > 0
    cols = [c for c in case['columns'] if c < len(names)] if explicit else list(range(len(names)))
    if case['format'] == 'csv' and not explicit:
        want = records
        have = list(csv.reader(io.StringIO(got, newline='')))
        if case['header']:
            want = [names] + want
        if have != want:
            at = next((i for i, (a, b) in enumerate(zip(want, have)) if a != b), min(len(want), len(have)))
            wrong.append([k, at, str(want[at:at + 1]), str(have[at:at + 1])])
        continue
    out = io.StringIO()
    if case['format'] == 'csv':
        w = csv.writer(out, lineterminator='\n')
        if case['header']:
            w.writerow([names[c] for c in cols])
        for row in records:
            cells = [row[c] if c < len(row) else '' for c in cols]
            if cells == ['']:
                out.write('\n')
            else:
                w.writerow(cells)
    else:
        for row in records:
            out.write('{' + ','.join(json.dumps(names[c], ensure_ascii=False) + ':' +
                                     value(row[c] if c < len(row) else None) for c in cols) + '}\n')
    want = out.getvalue()
    if got != want:
        a, b = want.split('\n'), got.split('\n')
        at = next((i for i, (x, y) in enumerate(zip(a, b)) if x != y), min(len(a), len(b)))
        wrong.append([k, at, a[at] if at < len(a) else '<end>', b[at] if at < len(b) else '<end>'])
print(json.dumps(wrong))
)PY";

// One export to check: its options and where it was written.
struct Made {
  std::string trace;
  Json options;
  fs::path out;
};

// Python's list of wrong exports of `source` (empty when every one is right); null when Python
// could not run.
Json oracle(const Harness& h, const fs::path& source, const cs::OpenFile& f, const Json& edits,
            const std::vector<Made>& made) {
  Json job = {{"source", source.string()}, {"has_header", f.has_header}, {"edits", edits}};
  job["names"] = Json::array();
  for (std::size_t c = 0; c < f.columns.size(); ++c) {
    job["names"].push_back(f.columns.name(c));
  }
  job["cases"] = Json::array();
  for (const auto& m : made) {
    Json c = m.options;
    c["out"] = m.out.string();
    job["cases"].push_back(c);
  }
  return nebrix::test_peers::wrong_exports(h.dir().path(), oracle_script, job);
}

void expect_right(const Json& wrong, const std::vector<Made>& made) {
  nebrix::test_peers::expect_right(wrong, [&](std::size_t k) { return made[k].trace; });
}

cs::OpenFile snapshot_of(Harness& h, const std::string& id) {
  std::lock_guard lock(h.state().csv_files.mu);
  return cs::snapshot(h.state().csv_files.files.at(id));
}

// A field as a CSV writer puts it: quoted when it holds a comma, a quote or a line break.
std::string field(const std::string& text) {
  if (text.find_first_of(",\"\r\n") == std::string::npos) {
    return text;
  }
  std::string out = "\"";
  for (char c : text) {
    out += c == '"' ? std::string("\"\"") : std::string(1, c);
  }
  return out + "\"";
}

// About 2.5 MiB of rows, so that records straddle the 2 MiB pieces wherever they fall: every
// other row's note quoted with quotes inside, others with commas or line breaks, some rows
// short, some with CRLF, values a JSON writer must type. One note of 256 KiB, longer than two
// small pieces, with commas and now and then a quote.
std::string mixed_file() {
  std::string bytes = "id,note,kind,n\n";
  const std::string long_note = [] {
    std::string s;
    while (s.size() < (std::size_t{256} << 10)) {
      s += std::string(4000, 'a') + ", \"long\" ";
    }
    return s;
  }();
  for (int i = 0; bytes.size() < (std::size_t{5} << 19); ++i) {
    const std::string n = std::to_string(i);
    std::string note;
    switch (i % 6) {
      case 0:
      case 2:
        note = "x \"q\" " + n;
        break;
      case 1:
        note = "x,y " + n;
        break;
      case 3:
        note = "say \"\"hi\"\"\nline " + n;
        break;
      case 4:
        note = "\xe6\x97\xa5\xe6\x9c\xac " + n;
        break;
      default:
        note = i == 40001 ? long_note : "";
    }
    static const char* kinds[] = {"TRUE", " 42 ", "-0", "1.50", "007", "", "false", "plain"};
    bytes += n + "," + field(note);
    if (i % 11 == 5) {
      bytes += "\n";  // a short row: kind and n are missing
      continue;
    }
    bytes += "," + field(kinds[i % 8]) + "," + std::to_string(i * 7 % 1000);
    bytes += i % 13 == 0 ? "\r\n" : "\n";
  }
  return bytes;
}

TEST(CsvExportOracle, ColumnsNamedTwiceOverQuotedFieldsAreTheFilesText_Issue63) {
  Harness h;
  const auto src = h.dir().write("mixed.csv", mixed_file());
  const std::string id = h.open_local(src, {{"hasHeader", true}})["id"];
  // Edited rows are read from the edit, not the block: both roads must keep the field.
  Json edits = Json::object();
  for (int row : {6, 20003, 40007}) {
    const std::string text = "edited, \"q\" " + std::to_string(row);
    h.ok("csv_set_cell", {{"id", id}, {"row", row}, {"column", 1}, {"value", text}});
    edits[std::to_string(row)] = {{"1", text}};
  }
  const cs::OpenFile f = snapshot_of(h, id);
  ASSERT_GT(f.index.file_size, nebrix::table_scan::piece_bytes);

  const Json column_lists[] = {{1, 1}, {1, 1, 0}, {2, 1, 3, 1, 2}, {0, 3, 0, 9, 1}, Json::array()};
  // Pieces of the product's size; and of 64 KiB with four workers, so many pieces end and
  // start inside the quoted stretches and the long note is read alone.
  const cx::Tuning tunings[] = {{}, {4, 64 << 10}};
  std::vector<Made> made;
  for (const char* format : {"csv", "jsonl"}) {
    for (const auto& columns : column_lists) {
      for (std::size_t t = 0; t < std::size(tunings); ++t) {
        Made m{std::string(format) + " " + columns.dump() + " tuning " + std::to_string(t),
               {{"format", format}, {"columns", columns}, {"header", false}},
               h.dir().path() / ("out-" + std::to_string(made.size()))};
        SCOPED_TRACE(m.trace);
        Json options = m.options;
        options["path"] = m.out.string();
        auto o = nebrix::json_io::decode<cx::ExportOptions>(options);
        ASSERT_TRUE(o.has_value()) << o.error();
        std::atomic<bool> cancel{false};
        auto r = cx::run_tuned(f, *o, cancel, nebrix::runtime::Channel(), tunings[t]);
        ASSERT_TRUE(r.has_value()) << r.error();
        EXPECT_FALSE(r->fast_path);
        EXPECT_EQ(r->rows_written, f.data_rows());
        EXPECT_EQ(r->bytes_written, fs::file_size(m.out));
        made.push_back(std::move(m));
      }
    }
  }
  expect_right(oracle(h, src, f, edits, made), made);
}

// The issue's own file, through the command: each use of the column is the field, and "done".
TEST(CsvExportOracle, AQuotedColumnNamedTwiceIsWrittenTwiceAsTheFileHoldsIt_Issue63) {
  Harness h;
  const auto src = h.dir().write("twice.csv", "id,a\n1,\"x,y\"\n2,\"say \"\"hi\"\"\"\n");
  const std::string id = h.open_local(src, {{"hasHeader", true}})["id"];
  const auto target = h.dir().path() / "out";
  for (const auto& [format, want] : {
           std::pair{"csv", "\"x,y\",\"x,y\"\n\"say \"\"hi\"\"\",\"say \"\"hi\"\"\"\n"},
           std::pair{"jsonl",
                     "{\"a\":\"x,y\",\"a\":\"x,y\"}\n"
                     "{\"a\":\"say \\\"hi\\\"\",\"a\":\"say \\\"hi\\\"\"}\n"},
       }) {
    SCOPED_TRACE(format);
    const Json last = nebrix::csv_test::run_to_end(h, "csv_export",
                                                   {{"id", id},
                                                    {"options",
                                                     {{"format", format},
                                                      {"path", target.string()},
                                                      {"columns", {1, 1}},
                                                      {"header", false}}}});
    EXPECT_EQ(last["type"], "done") << last.dump();
    EXPECT_EQ(slurp(target), want);
  }
}

// Files of no rows: every export kind answers "done" with what the file holds (its header line
// as the copy, or nothing), and never a failure.
TEST(CsvExportOracle, FilesWithNoRowsExportInEveryKind_Issue63) {
  struct Source {
    const char* name;
    std::string bytes;
    bool has_header;
  };
  const Source sources[] = {
      {"header", "id,name\n", true},
      {"header without a line end", "id,name", true},
      {"quoted header, CRLF", "id,\"na,\"\"me\"\"\"\r\n", true},
      {"empty, no header", "", false},
  };
  const Json kinds[] = {
      {{"format", "csv"}, {"columns", Json::array()}, {"header", true}},
      {{"format", "csv"}, {"columns", Json::array()}, {"header", false}},
      {{"format", "csv"}, {"columns", {1, 1, 0}}, {"header", true}},
      {{"format", "csv"}, {"columns", {1, 0}}, {"header", false}},
      {{"format", "jsonl"}, {"columns", Json::array()}},
      {{"format", "jsonl"}, {"columns", {0, 0}}},
  };
  for (const auto& s : sources) {
    Harness h;
    const auto src = h.dir().write("src.csv", s.bytes);
    const std::string id = h.open_local(src, {{"hasHeader", s.has_header}})["id"];
    const cs::OpenFile f = snapshot_of(h, id);
    ASSERT_EQ(f.data_rows(), 0u) << s.name;
    std::vector<Made> made;
    for (const auto& kind : kinds) {
      Made m{std::string(s.name) + ": " + kind.dump(), kind,
             h.dir().path() / ("out-" + std::to_string(made.size()))};
      m.options["header"] = kind.value("header", false);
      SCOPED_TRACE(m.trace);
      Json options = kind;
      options["path"] = m.out.string();
      const Json last =
          nebrix::csv_test::run_to_end(h, "csv_export", {{"id", id}, {"options", options}});
      ASSERT_EQ(last["type"], "done") << last.dump();
      EXPECT_EQ(last["rowsWritten"], 0);
      EXPECT_EQ(last["bytes"], fs::file_size(m.out));
      const bool copy = kind["format"] == "csv" && kind["columns"].empty() &&
                        kind.value("header", false) == s.has_header;
      EXPECT_EQ(last["fastPath"], copy);
      if (copy) {
        EXPECT_EQ(slurp(m.out), s.bytes);
      } else {
        made.push_back(std::move(m));
      }
    }
    expect_right(oracle(h, src, f, Json::object(), made), made);
  }
}

// Exports `f` as `kind` says, on four workers under `budget`, into the next file of `made`.
void export_under(Harness& h, const cs::OpenFile& f, const Json& kind,
                  nebrix::export_pipeline::Budget& budget, std::vector<Made>& made,
                  std::uint64_t& rows) {
  Made m{kind.dump(), kind, h.dir().path() / ("out-" + std::to_string(made.size()))};
  m.options["header"] = kind.value("header", false);
  Json options = kind;
  options["path"] = m.out.string();
  auto o = nebrix::json_io::decode<cx::ExportOptions>(options);
  ASSERT_TRUE(o.has_value()) << o.error();
  std::atomic<bool> cancel{false};
  auto r =
      cx::run_tuned(f, *o, cancel, nebrix::runtime::Channel(), cx::Tuning{4, 64 << 10, &budget});
  ASSERT_TRUE(r.has_value()) << r.error();
  rows = r->rows_written;
  made.push_back(std::move(m));
}

// Long records one after another in one block of the index (as a scan that cannot place
// checkpoints inside long quoted records leaves them): each export holds a record at a time, not
// the block, and writes what Python reads. Edited rows inside the block, a column named twice
// (unquoted into the worker's own buffer) and every format go through the record-at-a-time read.
TEST(CsvExportOracle, ABlockOfManyLongRecordsIsExportedARecordAtATime_Issue63) {
  constexpr std::size_t record = std::size_t{3} << 19;  // 1.5 MiB, past a mapping's size
  constexpr int long_count = 8;
  std::string bytes = "id,note,n\n";
  for (int i = 0; i < 3 * long_count; ++i) {
    std::string note = "short " + std::to_string(i);
    if (i % 3 == 1) {
      note = "r" + std::to_string(i) + " ";
      while (note.size() < record) {
        note += "text, \"q\"\nmore;";
      }
    }
    bytes += std::to_string(i) + "," + field(note) + "," + std::to_string(i * 7) +
             (i % 5 == 0 ? "\r\n" : "\n");
  }
  Harness h;
  const auto src = h.dir().write("long.csv", bytes);
  const std::string id = h.open_local(src, {{"hasHeader", true}})["id"];
  Json edits = Json::object();
  for (int row : {4, 9}) {
    const std::string text = "edited, \"e\" " + std::to_string(row);
    h.ok("csv_set_cell", {{"id", id}, {"row", row}, {"column", 1}, {"value", text}});
    edits[std::to_string(row)] = {{"1", text}};
  }
  cs::OpenFile f = snapshot_of(h, id);
  // The whole file as one block.
  f.index.blocks.resize(1);
  const std::uint64_t total = std::uint64_t{256} << 10;
  const Json kinds[] = {
      {{"format", "jsonl"}, {"columns", Json::array()}},
      {{"format", "jsonl"}, {"columns", {2, 1}}},
      {{"format", "csv"}, {"columns", {1, 1}}, {"header", false}},
      {{"format", "csv"}, {"columns", {2, 0}}, {"header", true}},
      {{"format", "csv"}, {"columns", Json::array()}, {"header", false}},
  };
  std::vector<Made> made;
  for (const auto& kind : kinds) {
    SCOPED_TRACE(kind.dump());
    nebrix::export_pipeline::Budget budget(total);
    const std::size_t mapped_before = nebrix::mapped_memory::mapped_now();
    nebrix::mapped_memory::reset_peak();
    std::uint64_t rows = 0;
    ASSERT_NO_FATAL_FAILURE(export_under(h, f, kind, budget, made, rows));
    EXPECT_EQ(rows, f.data_rows());
    // The long records were read into mappings of their own, all let go again.
    EXPECT_GT(nebrix::mapped_memory::mapped_peak(), mapped_before + record);
    EXPECT_EQ(nebrix::mapped_memory::mapped_now(), mapped_before);
    EXPECT_EQ(budget.held(), 0u);
    // The read (grown by half while a record does not fit), a field unquoted twice and its rows:
    // never the block's twelve megabytes.
    EXPECT_LT(budget.peak(), total + 6 * record);
  }
  expect_right(oracle(h, src, f, edits, made), made);
}

// A long record of a million short fields, cut only up to the last chosen column: every kind of
// row writes what Python reads of it, the first fields and none past them.
TEST(CsvExportOracle, ALongRecordOfManyFieldsWritesItsChosenColumns_Issue63) {
  std::string many = "2";
  while (many.size() < (std::size_t{2} << 20)) {
    many += ",f";
  }
  Harness h;
  const auto src = h.dir().write("many.csv", "a,b,c\n1,x,y\n" + many + "\n3,\"q,\"\"r\"\"\",z\n");
  const std::string id = h.open_local(src, {{"hasHeader", true}})["id"];
  const cs::OpenFile f = snapshot_of(h, id);
  const std::uint64_t total = std::uint64_t{256} << 10;
  const Json kinds[] = {
      {{"format", "jsonl"}, {"columns", Json::array()}},
      {{"format", "jsonl"}, {"columns", {1}}},
      {{"format", "csv"}, {"columns", {2, 0}}, {"header", false}},
  };
  std::vector<Made> made;
  for (const auto& kind : kinds) {
    SCOPED_TRACE(kind.dump());
    nebrix::export_pipeline::Budget budget(total);
    std::uint64_t rows = 0;
    ASSERT_NO_FATAL_FAILURE(export_under(h, f, kind, budget, made, rows));
    EXPECT_EQ(rows, 3u);
  }
  expect_right(oracle(h, src, f, Json::object(), made), made);
}

}  // namespace
