// The export's one pass through the file: byte for byte what reading each row alone through the
// index gives, the same rows as DuckDB selects, and a failure (never "done") when the file
// changes or is cut under it.
#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "brookvault/csv_export.hpp"
#include "brookvault/csv_service.hpp"
#include "brookvault/export_pipeline.hpp"
#include "brookvault/table_files.hpp"
#include "csv_harness.hpp"
#include "peers/rewrite_in_place.hpp"

namespace {

namespace fs = std::filesystem;
namespace cs = nebrix::csv_service;
namespace cx = nebrix::csv_export;
using nebrix::Json;
using nebrix::csv_test::Harness;

// The whole file in one read.
std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::string out(static_cast<std::size_t>(fs::file_size(p)), '\0');
  in.read(out.data(), static_cast<std::streamsize>(out.size()));
  return out;
}

// Rows of every awkward shape, spread over several index checkpoints: quoted delimiters, line
// breaks and doubled quotes, CRLF, bytes that are not UTF-8 (a character cut short too), ragged
// rows, blank lines, numbers a JSON writer might reprint ("-0", "1.50"), and at the very end a
// quote that never closes.
// Row i takes shape i modulo their count, "#" standing for i; the empty shape is a blank line.
std::string awkward_file(int rows) {
  static const std::string_view shapes[] = {
      "plain,#",
      "\"a, b\",#",
      "\"line one\nline two\",#",
      "\"say \"\"hi\"\"\",#",
      "crlf,#\r",
      "\xff\xfe bad,#",
      "caf\xc3,#",
      "short",
      "a,b,c,d,#",
      ",",
      "-0,-0.0",
      " 42 ,1.50",
      "TRUE,false",
      "ab\"cd,e",
      "\xce\x9f\xce\x94\xce\x9f\xce\xa3,\xe6\x97\xa5",
      "",
  };
  std::string bytes = "id,name,value\n";
  for (int i = 0; i < rows; ++i) {
    const std::string_view shape = shapes[static_cast<std::size_t>(i) % std::size(shapes)];
    if (!shape.empty()) {
      bytes += std::to_string(i) + ",";
    }
    for (char c : shape) {
      bytes += c == '#' ? std::to_string(i) : std::string(1, c);
    }
    bytes += "\n";
  }
  bytes += "999999,\"never closed\nstill in it";
  return bytes;
}

// The export as reading each row alone through the index writes it, which is how every export
// but the plain copy was made before the one pass: each record parsed from the start of its
// checkpoint's block, edits applied.
std::string per_row_export(const cs::OpenFile& f, const cx::ExportOptions& o) {
  const auto rows = cx::selected_rows(f, o);
  std::vector<std::size_t> cols;
  for (std::size_t c = 0; c < f.columns.size(); ++c) {
    cols.push_back(c);
  }
  if (!o.columns.empty()) {
    cols.clear();
    for (auto c : o.columns) {
      if (c < f.columns.size()) {
        cols.push_back(c);
      }
    }
  }
  const bool csv = o.format == cx::ExportFormat::csv;
  std::string out;
  if (csv && o.header) {
    for (std::size_t i = 0; i < cols.size(); ++i) {
      out += (i > 0 ? std::string(1, f.delimiter) : "") +
             cs::quote_field(f.columns.name(cols[i]), f.delimiter, f.quote);
    }
    out += '\n';
  }
  // Each block's records read once, as a read of any one of them reads its block.
  std::map<std::uint64_t, std::optional<std::string>> records;
  const auto& blocks = f.index.blocks;
  for (std::size_t b = 0; b < blocks.size(); ++b) {
    const std::uint64_t end =
        b + 1 < blocks.size() ? blocks[b + 1].first_record : f.index.num_records;
    std::vector<std::uint64_t> numbers;
    for (std::uint64_t r = blocks[b].first_record; r < end; ++r) {
      numbers.push_back(r);
    }
    auto read = cs::read_records(f, numbers);
    EXPECT_TRUE(read.has_value()) << (read ? "" : read.error());
    if (!read) {
      return out;
    }
    for (std::size_t k = 0; k < numbers.size(); ++k) {
      records[numbers[k]] = read->records[k];
    }
  }
  for (auto row : rows) {
    const auto& rec = records[row + f.header_offset()];
    if (!rec) {
      continue;
    }
    if (csv && o.columns.empty()) {
      out += *rec;
    } else {
      auto fields = cs::fields_of(*rec, f.delimiter, f.quote);
      if (!csv) {
        out += '{';
      }
      for (std::size_t i = 0; i < cols.size(); ++i) {
        if (i > 0) {
          out += csv ? std::string(1, f.delimiter) : ",";
        }
        const bool there = cols[i] < fields.size();
        if (csv) {
          out += there ? cs::quote_field(fields[cols[i]], f.delimiter, f.quote) : "";
        } else {
          out += Json(std::string(f.columns.name(cols[i]))).dump() + ":" +
                 cx::json_value(there ? std::optional(fields[cols[i]]) : std::nullopt);
        }
      }
      if (!csv) {
        out += '}';
      }
    }
    out += '\n';
  }
  return out;
}

cs::OpenFile snapshot_of(Harness& h, const std::string& id) {
  std::lock_guard lock(h.state().csv_files.mu);
  return cs::snapshot(h.state().csv_files.files.at(id));
}

TEST(CsvExportStream, EveryExportIsWhatReadingEachRowAloneWrites_Issue51) {
  Harness h;
  const auto src = h.dir().write("awkward.csv", awkward_file(60000));
  const std::string id = h.open_local(src)["id"];
  // Edits in several blocks, one of them on a row a block boundary sits near, and deletions.
  for (int row : {2, 17000, 29999, 45001}) {
    h.ok("csv_set_cell", {{"id", id}, {"row", row}, {"column", 1}, {"value", "edited, \"q\""}});
  }
  for (int row : {3, 20000, 59999}) {
    h.ok("csv_toggle_delete_row", {{"id", id}, {"row", row}});
  }
  std::vector<std::uint64_t> matches;
  for (std::uint64_t r = 0; r < 60000; r += (r % 3 == 0 ? 7 : 1)) {
    matches.push_back(r);
  }
  h.ok("csv_filter_rows", {{"id", id}, {"rows", matches}});
  const cs::OpenFile f = snapshot_of(h, id);
  ASSERT_GE(f.index.blocks.size(), 4u);

  const auto target = h.dir().path() / "out";
  const Json cases[] = {
      {{"format", "csv"}, {"header", true}, {"rowStart", 1}},
      {{"format", "csv"}, {"columns", {2, 0, 9}}, {"header", true}},
      {{"format", "jsonl"}},
      {{"format", "jsonl"}, {"columns", {1, 2}}, {"matchesOnly", true}},
      {{"format", "csv"}, {"matchesOnly", true}, {"rowStart", 100}, {"rowEnd", 30000}},
      {{"format", "csv"}, {"rows", {59998, 5, 0, 5, 31000, 123456789}}},
      {{"format", "jsonl"}, {"rowStart", 16000}, {"rowEnd", 47000}},
  };
  // One piece made on this thread; and one piece a block, four workers making them.
  const cx::Tuning tunings[] = {{}, {4, 1}};
  for (Json options : cases) {
    options["path"] = target.string();
    auto o = nebrix::json_io::decode<cx::ExportOptions>(options);
    ASSERT_TRUE(o.has_value()) << options.dump();
    const std::string want = per_row_export(f, *o);
    if (o->format == cx::ExportFormat::jsonl && o->columns.empty() && !o->rowStart) {
      // Numbers keep the text they were written with, the sign of a zero included.
      EXPECT_NE(want.find("{\"id\":10,\"name\":-0,\"value\":-0.0}\n"), std::string::npos);
      EXPECT_NE(want.find("{\"id\":11,\"name\":42,\"value\":1.50}\n"), std::string::npos);
    }
    for (const auto& t : tunings) {
      SCOPED_TRACE(options.dump() + " workers " + std::to_string(t.workers) + ", pieces of " +
                   std::to_string(t.piece_bytes));
      std::atomic<bool> cancel{false};
      auto r = cx::run_tuned(f, *o, cancel, nebrix::runtime::Channel(), t);
      ASSERT_TRUE(r.has_value()) << r.error();
      EXPECT_FALSE(r->fast_path);
      EXPECT_FALSE(r->cancelled);
      const std::string got = slurp(target);
      EXPECT_EQ(r->bytes_written, got.size());
      EXPECT_TRUE(got == want)
          << "first difference at byte "
          << std::mismatch(got.begin(), got.end(), want.begin(), want.end()).first - got.begin();
    }
  }
}

// About 40 bytes a row, its notes quoted with commas, doubled quotes and, every seventh row, a
// line break.
int notes_n(int i, int variant) { return (i * 37 + variant) % 100; }

std::string notes_file(int rows, int variant) {
  std::string bytes = "id,note,n\n";
  for (int i = 0; i < rows; ++i) {
    bytes += std::to_string(i) + ",\"note " + std::to_string((i + variant) % 1000) +
             (i % 7 == 0 ? "\nsecond line" : ", with \"\"quotes\"\"") + "\"," +
             std::to_string(notes_n(i, variant)) + "\n";
  }
  return bytes;
}

const std::string refused(nebrix::table_files::export_refused_text);

// An export run through the command, held at its first progress message while another writer
// changes the file, then let go to its end. On the smaller file one worker reads a piece at a
// time, so the reads after the hold see what the writer left; on the larger one the workers may
// have read ahead of the hold. Either way the export fails and leaves no rows.
TEST(CsvExportStream, AFileChangedOrCutUnderTheExportFailsAndLeavesNoRows_Issue51) {
  // Below and above the size at which the export starts workers.
  for (const int rows : {100000, 230000}) {
    const std::string bytes = notes_file(rows, 0);
    // The same size with other digits.
    const std::string other = notes_file(rows, 500);
    ASSERT_EQ(bytes.size(), other.size());
    ASSERT_EQ(bytes.size() > (std::size_t{8} << 20), rows > 100000);
    const struct {
      const char* what;
      void (*change)(const fs::path&, const std::string&);
    } changes[] = {
        {"rewritten in place with other bytes of the same size",
         [](const fs::path& p, const std::string& with) {
           nebrix::test_peers::rewrite_in_place(p, with);
         }},
        {"cut to 1 MiB",
         [](const fs::path& p, const std::string&) { fs::resize_file(p, 1 << 20); }},
        {"left as it was", nullptr},
    };
    const struct {
      const char* what;
      Json options;
      const char* duck_select;
    } exports[] = {
        {"matches to CSV",
         {{"format", "csv"}, {"matchesOnly", true}, {"header", true}},
         "SELECT * FROM src WHERE n % 3 = 0"},
        {"chosen columns of every row to JSON Lines",
         {{"format", "jsonl"}, {"columns", {2, 1}}},
         "SELECT n, note FROM src"},
    };
    for (const auto& c : changes) {
      for (const auto& e : exports) {
        SCOPED_TRACE(std::to_string(rows) + " rows, " + c.what + ", " + e.what);
        Harness h;
        const auto path = h.dir().write("big.csv", bytes);
        const std::string id = h.open_local(path)["id"];
        // The rows whose n is a multiple of 3, as DuckDB's WHERE below selects them.
        std::vector<std::uint64_t> matches;
        for (int i = 0; i < rows; ++i) {
          if (notes_n(i, 0) % 3 == 0) {
            matches.push_back(static_cast<std::uint64_t>(i));
          }
        }
        h.ok("csv_filter_rows", {{"id", id}, {"rows", matches}});
        const auto target = h.dir().path() / "out";
        Json options = e.options;
        options["path"] = target.string();
        std::thread writer;
        Json last =
            nebrix::csv_test::held_run(h, "csv_export", {{"id", id}, {"options", options}}, [&] {
              if (c.change != nullptr) {
                // A writer of its own, done before the export
                // goes on.
                writer = std::thread(c.change, path, other);
                writer.join();
              }
            });
        if (c.change != nullptr) {
          EXPECT_EQ(last, Json({{"type", "failed"}, {"message", refused}}));
          EXPECT_FALSE(fs::exists(target));
          continue;
        }
        ASSERT_EQ(last["type"], "done");
        const std::string read =
            e.options["format"] == "csv"
                ? "read_csv('" + target.string() + "')"
                : "read_json('" + target.string() + "', format='newline_delimited')";
        NEBRIX_NEED_DUCKDB(
            same, h.dir(),
            "WITH src AS (SELECT * FROM read_csv('" + path.string() + "')), want AS (" +
                e.duck_select + "), got AS (SELECT * FROM " + read +
                ") SELECT (SELECT count(*) FROM want) AS want, (SELECT count(*) FROM got) AS got, "
                "(SELECT count(*) FROM (SELECT * FROM want EXCEPT ALL SELECT * FROM got)) AS "
                "missing, "
                "(SELECT count(*) FROM (SELECT * FROM got EXCEPT ALL SELECT * FROM want)) AS "
                "extra");
        ASSERT_EQ(same.size(), 1u);
        EXPECT_EQ(same[0]["want"], same[0]["got"]);
        EXPECT_EQ(same[0]["got"], std::to_string(last["rowsWritten"].get<std::uint64_t>()));
        EXPECT_EQ(same[0]["missing"], "0");
        EXPECT_EQ(same[0]["extra"], "0");
      }
    }
  }
}

// The plain copy sends no progress to hold it at: its snapshot is taken, the file changed, then
// the copy runs. It fails as the written exports do, and keeps no copy of the changed file.
TEST(CsvExportStream, AWholeFileCopyOfAChangedFileFails_Issue51) {
  Harness h;
  const std::string bytes = notes_file(2000, 0);
  const auto path = h.dir().write("copy.csv", bytes);
  const std::string id = h.open_local(path)["id"];
  const auto target = h.dir().path() / "copy-out.csv";
  cx::ExportOptions o;
  o.path = target.string();
  o.header = true;
  std::atomic<bool> cancel{false};
  {
    auto r = cx::run(snapshot_of(h, id), o, cancel, nebrix::runtime::Channel());
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_TRUE(r->fast_path);
    EXPECT_EQ(slurp(target), bytes);
  }
  const cs::OpenFile f = snapshot_of(h, id);
  nebrix::test_peers::rewrite_in_place(path, notes_file(2000, 500));
  auto r = cx::run(f, o, cancel, nebrix::runtime::Channel());
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), refused);
  // The old copy was the target: it is left as it was, not holding the new bytes.
  EXPECT_EQ(slurp(target), bytes);
}

// Writes `bytes` over the file at `at`, in place: the same length, as another program's write.
void write_at(const fs::path& p, std::uint64_t at, std::string_view bytes) {
  const int fd = ::open(p.c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(at)),
            static_cast<ssize_t>(bytes.size()));
  ::close(fd);
}

// Another program overwrites a value at 60 % of the file with X's while the export's first piece
// is held before it is made, and puts the value back once 85 % of the output is written (or after
// an export that stopped sooner): the file ends as it was indexed, but the export read the X's.
// Workers take at most two pieces each past the one the writer waits for, all far before 60 %,
// so until the first piece is let go none reads there: the X's are always read.
TEST(CsvExportStream, BytesChangedAndPutBackWhileExportingAreRefused_Issue55) {
  Harness h;
  const std::string bytes = notes_file(250000, 0);
  const auto path = h.dir().write("back.csv", bytes);
  const std::string id = h.open_local(path)["id"];
  const std::size_t at = bytes.find("note ", bytes.size() * 6 / 10);
  ASSERT_NE(at, std::string::npos);
  const cs::OpenFile f = snapshot_of(h, id);
  const auto target = h.dir().path() / "out";
  const Json cases[] = {
      {{"format", "csv"}, {"header", true}},
      {{"format", "csv"}, {"columns", {1, 2}}},
      {{"format", "jsonl"}},
  };
  const cx::Tuning tunings[] = {{1, 0}, {4, 64 << 10}};
  for (Json options : cases) {
    options["path"] = target.string();
    auto o = nebrix::json_io::decode<cx::ExportOptions>(options);
    ASSERT_TRUE(o.has_value());
    for (const auto& t : tunings) {
      SCOPED_TRACE(options.dump() + " workers " + std::to_string(t.workers));
      std::atomic<bool> cancel{false};
      auto clean = cx::run_tuned(f, *o, cancel, nebrix::runtime::Channel(), t);
      ASSERT_TRUE(clean.has_value()) << clean.error();
      EXPECT_EQ(clean->fast_path, options["format"] == "csv" && !options.contains("columns"));
      const std::uint64_t full = clean->bytes_written;
      fs::remove(target);
      std::atomic<int> step{0};
      const nebrix::export_pipeline::Hold first(nebrix::export_pipeline::Stage::piece,
                                                [&](std::uint64_t piece) {
                                                  if (piece == 0) {
                                                    write_at(path, at, "XXXX");
                                                    step = 1;
                                                  }
                                                });
      const nebrix::export_pipeline::Hold hook(nebrix::export_pipeline::Stage::written,
                                               [&](std::uint64_t written) {
                                                 if (step == 1 && written >= full * 85 / 100) {
                                                   write_at(path, at, "note");
                                                   step = 2;
                                                 }
                                               });
      auto r = cx::run_tuned(f, *o, cancel, nebrix::runtime::Channel(), t);
      // Ours stops at the first piece that holds the X's; the put-back then comes after.
      EXPECT_GE(step, 1);
      if (step == 1) {
        write_at(path, at, "note");
      }
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error(), refused);
      EXPECT_FALSE(fs::exists(target));
      ASSERT_EQ(slurp(path), bytes);
    }
  }
}

// Every end of an export but "done", over an earlier file at the name. A cancel mid-way puts
// there the rows written so far, whole: the very file an export of just those rows writes. The
// whole-file copy is never stopped. A failure leaves the earlier file byte for byte; a name that
// cannot take the finished file says which step failed, also after a cancel.
TEST(CsvExportStream, ACancelKeepsTheRowsWrittenAndAFailureTheEarlierFile_Issue59) {
  Harness h;
  const std::string bytes = notes_file(100000, 0);
  const auto path = h.dir().write("ends.csv", bytes);
  const std::string id = h.open_local(path)["id"];
  const std::size_t at = bytes.find("note ", bytes.size() * 6 / 10);
  ASSERT_NE(at, std::string::npos);
  const cs::OpenFile f = snapshot_of(h, id);
  const auto target = h.dir().path() / "out.csv";
  const auto alone = h.dir().path() / "alone.csv";
  const std::string earlier = "an earlier file\n";
  const Json cases[] = {
      {{"format", "csv"}, {"header", true}},  // the whole-file copy
      {{"format", "csv"}, {"header", true}, {"rowStart", 1}},
      {{"format", "csv"}, {"columns", {2, 0}}, {"header", true}},
      {{"format", "jsonl"}, {"rowStart", 3}},
  };
  const cx::Tuning tunings[] = {{1, 64 << 10}, {4, 64 << 10}};
  const std::atomic<bool> never{false};
  for (Json options : cases) {
    options["path"] = target.string();
    auto o = nebrix::json_io::decode<cx::ExportOptions>(options);
    ASSERT_TRUE(o.has_value());
    const std::uint64_t total = cx::selected_rows(f, *o).size();
    for (const auto& t : tunings) {
      SCOPED_TRACE(options.dump() + " workers " + std::to_string(t.workers));
      {
        std::ofstream(target, std::ios::binary) << earlier;
        std::atomic<bool> cancel{false};
        const nebrix::export_pipeline::Hold hook(nebrix::export_pipeline::Stage::written,
                                                 [&](std::uint64_t) { cancel = true; });
        auto r = cx::run_tuned(f, *o, cancel, nebrix::runtime::Channel(), t);
        ASSERT_TRUE(r.has_value()) << r.error();
        const std::string kept = slurp(target);
        EXPECT_EQ(r->bytes_written, kept.size());
        if (r->fast_path) {
          EXPECT_FALSE(r->cancelled);
          EXPECT_EQ(r->rows_written, total);
          EXPECT_TRUE(kept == bytes);
        } else {
          EXPECT_TRUE(r->cancelled);
          EXPECT_GT(r->rows_written, 0u);
          EXPECT_LT(r->rows_written, total);
          Json just = options;
          just["path"] = alone.string();
          just["rowEnd"] = options.value("rowStart", 0) + r->rows_written - 1;
          auto only = cx::run_tuned(f, *nebrix::json_io::decode<cx::ExportOptions>(just), never,
                                    nebrix::runtime::Channel(), cx::Tuning{1, 0});
          ASSERT_TRUE(only.has_value()) << only.error();
          EXPECT_EQ(only->rows_written, r->rows_written);
          EXPECT_TRUE(kept == slurp(alone)) << "the kept file is not those rows alone";
        }
      }
      // The file changed under the export: refused, and the earlier file is as it was.
      {
        std::ofstream(target, std::ios::binary) << earlier;
        bool changed = false;
        const nebrix::export_pipeline::Hold hook(nebrix::export_pipeline::Stage::written,
                                                 [&](std::uint64_t) {
                                                   if (!changed) {
                                                     write_at(path, at, "XXXX");
                                                     changed = true;
                                                   }
                                                 });
        auto r = cx::run_tuned(f, *o, never, nebrix::runtime::Channel(), t);
        write_at(path, at, "note");
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error(), refused);
        EXPECT_EQ(slurp(target), earlier);
      }
      // The name turned into a folder before the rename, on a run to its end and on a cancel.
      for (const bool cancelling : {false, true}) {
        std::ofstream(target, std::ios::binary) << earlier;
        std::atomic<bool> cancel{false};
        bool swapped = false;
        const nebrix::export_pipeline::Hold hook(nebrix::export_pipeline::Stage::written,
                                                 [&](std::uint64_t) {
                                                   cancel = cancelling;
                                                   if (!swapped) {
                                                     fs::remove(target);
                                                     fs::create_directory(target);
                                                     std::ofstream(target / "inside") << earlier;
                                                     swapped = true;
                                                   }
                                                 });
        auto r = cx::run_tuned(f, *o, cancel, nebrix::runtime::Channel(), t);
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error(), "Could not move the export into place: Is a directory");
        EXPECT_EQ(slurp(target / "inside"), earlier);
        fs::remove_all(target);
      }
    }
  }
  for (const auto& e : fs::directory_iterator(h.dir().path())) {
    EXPECT_EQ(e.path().filename().string().find(".tmp-"), std::string::npos) << e.path();
  }
}

class ThrowingSink : public nebrix::runtime::ChannelSink {
 public:
  void deliver(std::uint64_t, std::string) override {
    throw std::runtime_error("the page went away");
  }
};

// A worker thread the system would not start leaves the others to share the pieces; a throw in
// the writer (here the channel's) ends the export at once with no rows left behind.
TEST(CsvExportStream, AThreadThatDoesNotStartOrAThrowingChannelNeverHoldsTheExport_Issue55) {
  Harness h;
  const auto path = h.dir().write("threads.csv", notes_file(250000, 0));
  const std::string id = h.open_local(path)["id"];
  const cs::OpenFile f = snapshot_of(h, id);
  const auto target = h.dir().path() / "out";
  for (Json options : {Json{{"format", "csv"}, {"columns", {0, 2}}}, Json{{"format", "jsonl"}}}) {
    SCOPED_TRACE(options.dump());
    options["path"] = target.string();
    auto o = nebrix::json_io::decode<cx::ExportOptions>(options);
    ASSERT_TRUE(o.has_value());
    std::atomic<bool> cancel{false};
    const cx::Tuning four{4, 256 << 10};
    ASSERT_TRUE(cx::run_tuned(f, *o, cancel, nebrix::runtime::Channel(), four).has_value());
    const std::string want = slurp(target);
    fs::remove(target);
    {
      int starts = 0;
      const nebrix::export_pipeline::Hold failing(
          nebrix::export_pipeline::Stage::thread_start, [&](std::uint64_t) {
            if (++starts == 2) {
              throw std::system_error(
                  std::make_error_code(std::errc::resource_unavailable_try_again));
            }
          });
      auto r = cx::run_tuned(f, *o, cancel, nebrix::runtime::Channel(), four);
      ASSERT_TRUE(r.has_value()) << r.error();
      EXPECT_TRUE(slurp(target) == want);
    }
    fs::remove(target);
    const nebrix::runtime::Channel throwing(1, std::make_shared<ThrowingSink>());
    auto r = cx::run_tuned(f, *o, cancel, throwing, four);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), "Could not write the export: the page went away");
    EXPECT_FALSE(fs::exists(target));
  }
}

// Records of about 150 KB among short ones, in pieces of 16 KiB made by four workers: each long one
// is made on the writer's turn, and every export is still what reading each row alone writes.
TEST(CsvExportStream, RecordsLargerThanAPieceAreWrittenWholeByManyWorkers_Issue55) {
  Harness h;
  std::string bytes = "id,text,n\n";
  for (int i = 0; i < 400; ++i) {
    bytes += std::to_string(i) + ",";
    // Some long records stand alone, some follow one another, read as separate stretches.
    if (i % 37 == 5 || (i % 74 == 6)) {
      bytes += "\"";
      for (int k = 0; k < 6000; ++k) {
        bytes += "long, \"\"quoted\"\"\nline " + std::to_string(k) + ";";
      }
      bytes += "\"";
    } else {
      bytes += "short " + std::to_string(i);
    }
    bytes += "," + std::to_string(i * 3) + "\n";
  }
  const auto path = h.dir().write("long.csv", bytes);
  const std::string id = h.open_local(path)["id"];
  const cs::OpenFile f = snapshot_of(h, id);
  const auto target = h.dir().path() / "out";
  const Json cases[] = {
      {{"format", "csv"}, {"rowStart", 1}},
      {{"format", "csv"}, {"columns", {1, 0}}, {"header", true}},
      {{"format", "jsonl"}, {"rowEnd", 300}},
  };
  for (Json options : cases) {
    SCOPED_TRACE(options.dump());
    options["path"] = target.string();
    auto o = nebrix::json_io::decode<cx::ExportOptions>(options);
    ASSERT_TRUE(o.has_value());
    std::atomic<bool> cancel{false};
    auto r = cx::run_tuned(f, *o, cancel, nebrix::runtime::Channel(), cx::Tuning{4, 16 << 10});
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_TRUE(slurp(target) == per_row_export(f, *o));
  }
}

// One record of 256 Ki short fields, so as many columns (no header line), every 1000th
// field quoted with a delimiter inside. Exported with every column to JSON Lines, and to CSV with
// each column named twice (the quoted ones then unquoted from the file's bytes each time): the
// row costs its fields once each, where counting each column's uses over the whole list was
// quadratic in them. A cancel at the maker's first look at the stop flag ends the row there:
// nothing of it is written and the export answers "cancelled", on the calling thread alone and
// with workers.
TEST(CsvExportStream, AWideRecordCostsItsFieldsOnceAndACancelStopsItMidRow_Issue68) {
  constexpr std::size_t n = std::size_t{256} << 10;
  std::string bytes;
  std::vector<std::string> raw(n);
  for (std::size_t i = 0; i < n; ++i) {
    raw[i] = i % 1000 == 7 ? "\"q," + std::to_string(i) + "\"" : std::to_string(i % 100);
    bytes += (i > 0 ? "," : "") + raw[i];
  }
  bytes += "\n";
  Harness h;
  const auto path = h.dir().write("wide.csv", bytes);
  const std::string id = h.open_local(path, {{"hasHeader", false}})["id"];
  const cs::OpenFile f = [&] {
    std::lock_guard lock(h.state().csv_files.mu);
    return cs::snapshot(h.state().csv_files.files.at(id));
  }();
  ASSERT_EQ(f.columns.size(), n);
  const auto target = h.dir().path() / "out";
  auto unquoted = [&](std::size_t i) {
    return raw[i][0] == '"' ? raw[i].substr(1, raw[i].size() - 2) : raw[i];
  };
  std::string want_jsonl = "{";
  std::string want_csv;
  Json twice = Json::array();
  for (std::size_t i = 0; i < n; ++i) {
    want_jsonl += (i > 0 ? "," : "") + Json(std::string(f.columns.name(i))).dump() + ":" +
                  (raw[i][0] == '"' ? Json(unquoted(i)).dump() : raw[i]);
    want_csv += (i > 0 ? "," : "") + raw[i] + "," + raw[i];
    twice.push_back(i);
    twice.push_back(i);
  }
  want_jsonl += "}\n";
  want_csv += "\n";
  const Json cases[] = {
      {{"format", "jsonl"}},
      {{"format", "csv"}, {"columns", twice}, {"header", false}},
  };
  const std::atomic<bool> never{false};
  for (unsigned workers : {1u, 4u}) {
    for (std::size_t k = 0; k < std::size(cases); ++k) {
      Json options = cases[k];
      options["path"] = target.string();
      SCOPED_TRACE(std::string(options["format"]) + " workers " + std::to_string(workers));
      auto o = nebrix::json_io::decode<cx::ExportOptions>(options);
      ASSERT_TRUE(o.has_value());
      auto r = cx::run_tuned(f, *o, never, nebrix::runtime::Channel(), cx::Tuning{workers, 0});
      ASSERT_TRUE(r.has_value()) << r.error();
      EXPECT_EQ(r->rows_written, 1u);
      EXPECT_TRUE(slurp(target) == (k == 0 ? want_jsonl : want_csv));

      // Each worker that met the wide record looks once: the cancel is set at its first look.
      std::atomic<bool> cancel{false};
      std::mutex mu;
      std::map<std::thread::id, int> looks;
      const nebrix::export_pipeline::Hold hook(nebrix::export_pipeline::Stage::fields,
                                               [&](std::uint64_t) {
                                                 const std::scoped_lock lock(mu);
                                                 ++looks[std::this_thread::get_id()];
                                                 cancel = true;
                                               });
      r = cx::run_tuned(f, *o, cancel, nebrix::runtime::Channel(), cx::Tuning{workers, 0});
      ASSERT_TRUE(r.has_value()) << r.error();
      EXPECT_TRUE(r->cancelled);
      EXPECT_EQ(r->rows_written, 0u);
      EXPECT_FALSE(looks.empty());
      for (const auto& [thread, seen] : looks) {
        EXPECT_EQ(seen, 1) << "the row went on past the cancel";
      }
      EXPECT_EQ(slurp(target), "");
    }
  }
}

}  // namespace

// Rows of a few bytes around records of 3 MiB (a quoted field with commas, doubled quotes and
// line breaks), each far larger than the budget the exports below share.
std::string long_records_file() {
  std::string bytes = "id,text,n\n";
  std::string text;
  while (text.size() < (std::size_t{3} << 20)) {
    text += "text, \"\"quoted\"\"\nand more;";
  }
  for (int i = 0; i < 3000; ++i) {
    bytes += std::to_string(i) + (i % 1000 == 500 ? ",\"" + text + "\"," : ",short,") +
             std::to_string(i % 7) + "\n";
  }
  return bytes;
}

TEST(CsvExportStream, ExportsAtOnceShareOneBudgetAndALongerRecordStillGoes_Issue59) {
  Harness h;
  const auto src = h.dir().write("long.csv", long_records_file());
  const std::string id = h.open_local(src)["id"];
  const cs::OpenFile f = snapshot_of(h, id);
  const Json cases[] = {
      {{"format", "jsonl"}},
      {{"format", "csv"}, {"columns", {1, 2}}, {"header", true}},
  };
  std::vector<cx::ExportOptions> options;
  std::vector<std::string> want;
  for (const auto& c : cases) {
    Json j = c;
    j["path"] = (h.dir().path() / ("out" + std::to_string(options.size()))).string();
    auto o = nebrix::json_io::decode<cx::ExportOptions>(j);
    ASSERT_TRUE(o.has_value()) << j.dump();
    want.push_back(per_row_export(f, *o));
    options.push_back(std::move(*o));
  }
  // A budget smaller than one long record, shared by both exports with four workers each.
  const std::uint64_t total = std::uint64_t{1} << 20;
  nebrix::export_pipeline::Budget budget(total);
  std::vector<std::expected<cx::ExportOutcome, std::string>> got(options.size());
  {
    std::vector<std::jthread> runs;
    for (std::size_t k = 0; k < options.size(); ++k) {
      runs.emplace_back([&, k] {
        std::atomic<bool> cancel{false};
        got[k] = cx::run_tuned(f, options[k], cancel, nebrix::runtime::Channel(),
                               cx::Tuning{4, 64 << 10, &budget});
      });
    }
  }
  for (std::size_t k = 0; k < options.size(); ++k) {
    SCOPED_TRACE(cases[k].dump());
    ASSERT_TRUE(got[k].has_value()) << got[k].error();
    EXPECT_TRUE(slurp(options[k].path) == want[k]);
  }
  // Everything taken was given back, and one long record at a time went past the total, with
  // less than three times its size: it is read, and its rows made, with no copy of its field.
  const std::uint64_t record = std::uint64_t{3} << 20;
  EXPECT_EQ(budget.held(), 0u);
  EXPECT_GT(budget.largest_past(), record);
  EXPECT_LT(budget.peak(), total + 3 * record);
}
