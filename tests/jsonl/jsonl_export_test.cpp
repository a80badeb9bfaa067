// Exports re-read by DuckDB: JSON Lines and CSV of chosen columns and matches, and the refusal to
// write onto the file being viewed.
#include "brookvault/jsonl_export.hpp"

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "brookvault/export_pipeline.hpp"
#include "brookvault/table_files.hpp"
#include "jsonl_harness.hpp"
#include "peers/export_modes.hpp"

namespace nebrix {
namespace {

using jsonl_test::Harness;

TEST(JsonlExport, ExportsReadBackByDuckDb) {
  Harness h;
  std::string text;
  for (int i = 0; i < 6000; ++i) {
    text += "{\"id\":" + std::to_string(i) + ",\"u\":{\"name\":\"a, \\\"b\\\" " +
            std::to_string(i) + "\"},\"x\":null}\n";
    if (i == 10) {
      text += "not json\n";
    }
  }
  auto p = h.dir().write("in.jsonl", text);
  auto info = h.open_local(p);
  auto id = info["id"];
  // Lines with id below 100 (line 11 is the bad one, so ids 0..99 are 100 lines).
  h.ok("jsonl_filter_rows", {{"id", id}, {"rows", Json::array()}});
  std::vector<std::uint64_t> rows;
  for (int i = 0; i <= 100; ++i) {
    rows.push_back(static_cast<std::uint64_t>(i));
  }
  h.ok("jsonl_filter_rows", {{"id", id}, {"rows", rows}});
  auto csv_out = h.dir().path() / "out.csv";
  auto [ref, ch] = h.channel();
  h.ok("jsonl_export", {{"id", id},
                        {"options",
                         {{"format", "csv"},
                          {"path", csv_out.string()},
                          {"columns", {0, 1}},
                          {"matchesOnly", true},
                          {"header", true}}},
                        {"onEvent", ref}});
  auto done = h.messages(ch).back();
  EXPECT_EQ(done["type"], "done");
  EXPECT_EQ(done["rowsWritten"], 100);
  NEBRIX_NEED_DUCKDB(back, h.dir(),
                     "SELECT count(*)::INTEGER AS n, max(\"u.name\") AS m FROM read_csv('" +
                         csv_out.string() + "', header=true)");
  EXPECT_EQ(back[0]["n"], 100);
  EXPECT_EQ(back[0]["m"], "a, \"b\" 99");

  auto jl = h.dir().path() / "out.jsonl";
  auto [ref2, ch2] = h.channel();
  h.ok("jsonl_export", {{"id", id},
                        {"options", {{"format", "jsonl"}, {"path", jl.string()}, {"columns", {1}}}},
                        {"onEvent", ref2}});
  EXPECT_EQ(h.messages(ch2).back()["rowsWritten"], 6000);
  NEBRIX_NEED_DUCKDB(j, h.dir(),
                     "SELECT count(*)::INTEGER AS n FROM read_json('" + jl.string() +
                         "', format='newline_delimited') WHERE \"u.name\" LIKE 'a, %'");
  EXPECT_EQ(j[0]["n"], 6000);
}

// A field is quoted when a delimiter, a quote or a line break lies anywhere in it, the sixteen-byte
// steps and the bytes after them included; quotes inside are doubled.
TEST(JsonlExport, CsvFieldQuotesWhateverPositionTheSpecialByteHas) {
  for (std::size_t len = 1; len <= 40; ++len) {
    const std::string plain(len, 'a');
    EXPECT_EQ(jsonl_export::csv_field(plain), plain);
    for (char special : {',', '"', '\n', '\r'}) {
      for (std::size_t at = 0; at < len; ++at) {
        std::string text = plain;
        text[at] = special;
        std::string want = text;
        if (special == '"') {
          want.insert(at, 1, '"');
        }
        EXPECT_EQ(jsonl_export::csv_field(text), "\"" + want + "\"") << len << " " << at;
      }
    }
  }
  EXPECT_EQ(jsonl_export::csv_field(""), "");
  EXPECT_EQ(jsonl_export::csv_field(R"(say "hi", "bye")"), R"("say ""hi"", ""bye""")");
  EXPECT_EQ(jsonl_export::csv_field(R"("")"), R"("""""")");
  EXPECT_EQ(jsonl_export::csv_field("tab\tand \xc3\xa9"), "tab\tand \xc3\xa9");
}

// Every kind of escape in a string comes out in the CSV as DuckDB decodes it from the same file.
TEST(JsonlExport, EscapedStringsMatchDuckDbsDecoding) {
  Harness h;
  const std::vector<std::string> notes = {R"(tab\there)",        R"(q\"uote)",
                                          R"(back\\slash)",      R"(sl\/ash)",
                                          R"(\b\f\n\r\t)",       R"(\u00e9t\u00C9)",
                                          R"(\u20ac \u0041)",    R"(\ud83d\ude00!)",
                                          R"(\uD834\uDD1E end)", "r\\u00e9sum\xc3\xa9 \\\\",
                                          R"(a,b\n\"c\")",       R"(\u0022\u005c)",
                                          R"(\r\nline)",         R"(x\u0001y)",
                                          R"(\/\/\/)",           R"(trailing\\)"};
  std::string text;
  for (std::size_t i = 0; i < 3000; ++i) {
    text += "{\"id\":" + std::to_string(i) + ",\"s\":\"" + notes[i % notes.size()] + "\"}\n";
  }
  auto in = h.dir().write("esc.jsonl", text);
  auto info = h.open_local(in);
  auto out = h.dir().path() / "esc.csv";
  auto [ref, ch] = h.channel();
  h.ok("jsonl_export", {{"id", info["id"]},
                        {"options", {{"format", "csv"}, {"path", out.string()}, {"header", true}}},
                        {"onEvent", ref}});
  EXPECT_EQ(h.messages(ch).back()["rowsWritten"], 3000);
  NEBRIX_NEED_DUCKDB(diff, h.dir(),
                     "SELECT count(*)::INTEGER AS n, "
                     "count(*) FILTER (WHERE j.s IS DISTINCT FROM c.s)::INTEGER AS bad "
                     "FROM read_json('" +
                         in.string() + "', format='newline_delimited') j JOIN read_csv('" +
                         out.string() +
                         "', header=true, all_varchar=true, delim=',', quote='\"', escape='\"') c "
                         "ON j.id = c.id::BIGINT");
  EXPECT_EQ(diff[0]["n"], 3000);
  EXPECT_EQ(diff[0]["bad"], 0);
}

// Rows made by several workers come out in line order, byte for byte as one worker writes them,
// over many batches and pieces, bad and blank lines skipped.
TEST(JsonlExport, WorkersWriteWhatOneWorkerWrites) {
  Harness h;
  std::mt19937 rng(5);
  std::string text;
  for (int i = 0; i < 30000; ++i) {
    if (rng() % 40 == 0) {
      text += rng() % 2 ? "not json\n" : "\n";
      continue;
    }
    text += "{\"id\":" + std::to_string(i) + ",\"u\":{\"n\":\"" + std::string(rng() % 90, 'x') +
            "\"},\"v\":" + std::to_string(rng() % 1000) + "}\n";
  }
  auto p = h.dir().write("many.jsonl", text);
  auto info = h.open_local(p);
  const auto& file = h.state().jsonl_files.files.at(info["id"]);
  const std::atomic<bool> cancel{false};
  auto slurp = [](const std::filesystem::path& f) {
    std::ifstream in(f, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  };
  for (auto format : {jsonl_export::ExportFormat::csv, jsonl_export::ExportFormat::jsonl}) {
    jsonl_export::ExportOptions options;
    options.format = format;
    options.header = true;
    options.columns = {1, 0};
    options.path = (h.dir().path() / "one.out").string();
    auto one = jsonl_export::run(file, options, cancel, runtime::Channel{}, 1);
    options.path = (h.dir().path() / "six.out").string();
    auto six = jsonl_export::run(file, options, cancel, runtime::Channel{}, 6);
    ASSERT_TRUE(one && six);
    EXPECT_GT(one->rows_written, 29000u);
    EXPECT_EQ(six->rows_written, one->rows_written);
    EXPECT_EQ(six->bytes_written, one->bytes_written);
    const std::string a = slurp(h.dir().path() / "one.out");
    EXPECT_EQ(a.size(), one->bytes_written);
    EXPECT_TRUE(a == slurp(h.dir().path() / "six.out"));
  }

  // A range of the matches picks the same lines as a select of each position would.
  auto& open = h.state().jsonl_files.files.at(info["id"]);
  open.matches.emplace();
  for (std::uint64_t l = 3; l < 30000; l += (l % 7) + 1) {
    open.matches->add(l);
  }
  open.matches->add(std::uint64_t{1} << 33);  // a second block of the 64-bit set
  open.edits.deleted = {10, 11, 12, 500};
  const std::uint64_t total = open.matches->cardinality();
  for (auto [start, end] : std::vector<std::pair<std::uint64_t, std::uint64_t>>{
           {0, total}, {0, 0}, {1, 2}, {5, 4000}, {total - 1, total + 5}, {total, total + 1}}) {
    jsonl_export::ExportOptions options;
    options.matchesOnly = true;
    options.rowStart = start;
    options.rowEnd = end;
    std::vector<std::uint64_t> want;
    for (std::uint64_t at = start; at < std::min(end + 1, total); ++at) {
      std::uint64_t l = 0;
      ASSERT_TRUE(open.matches->select(at, &l));
      if (!open.edits.deleted.contains(l)) {
        want.push_back(l);
      }
    }
    EXPECT_EQ(jsonl_export::selected_lines(open, options), want) << start << ".." << end;
  }
}

// The whole file unchanged is copied byte for byte, blank and bad lines included; a pending edit
// sends the same export down the general path, which writes only objects.
TEST(JsonlExport, WholeFileIsCopiedUnlessEdited) {
  Harness h;
  const std::string text = "{\"a\":1}\r\n\nnot json\n{\"a\":2}";
  auto p = h.dir().write("w.jsonl", text);
  auto info = h.open_local(p);
  auto id = info["id"];
  struct Case {
    const char* name;
    bool edit;
    bool fast;
    std::string expected;
  };
  for (const Case& c :
       {Case{"copy", false, true, text}, Case{"edited", true, false, "{\"a\":1}\n{\"a\":3}\n"}}) {
    SCOPED_TRACE(c.name);
    if (c.edit) {
      h.ok("jsonl_set_line", {{"id", id}, {"row", 3}, {"text", "{\"a\":3}"}});
    }
    auto out = h.dir().path() / (std::string(c.name) + ".jsonl");
    auto [ref, ch] = h.channel();
    h.ok(
        "jsonl_export",
        {{"id", id}, {"options", {{"format", "jsonl"}, {"path", out.string()}}}, {"onEvent", ref}});
    auto done = h.messages(ch).back();
    EXPECT_EQ(done["type"], "done");
    EXPECT_EQ(done["fastPath"], c.fast);
    EXPECT_EQ(done["bytes"], c.expected.size());
    EXPECT_EQ(csv_test::slurp(out), c.expected);
  }
}

// Exports and saves of 12,000 rows with one edit report at 5,000 and 10,000 rows, whatever the
// number of rows the workers hand the writer at a time.
TEST(JsonlExport, ProgressComesAtEveryFiveThousandRows_Issue43) {
  Harness h;
  std::string text;
  for (int i = 0; i < 12000; ++i) {
    text += "{\"id\":" + std::to_string(i) + "}\n";
  }
  auto p = h.dir().write("p.jsonl", text);
  auto id = h.open_local(p)["id"];
  h.ok("jsonl_set_line", {{"id", id}, {"row", 7}, {"text", "{\"id\":\"seven\"}"}});
  auto kinds = [](const std::vector<Json>& msgs, const char* count, const char* total) {
    std::vector<std::string> out;
    for (const auto& m : msgs) {
      const auto type = m["type"].get<std::string>();
      out.push_back(type == "progress" ? type + " " + m[count].dump() + "/" + m[total].dump()
                                       : type + " " + m[count].dump());
    }
    return out;
  };
  const std::vector<std::string> want_export = {"progress 5000/12000", "progress 10000/12000",
                                                "done 12000"};
  for (const char* format : {"jsonl", "csv"}) {
    SCOPED_TRACE(format);
    auto [ref, ch] = h.channel();
    h.ok("jsonl_export",
         {{"id", id},
          {"options", {{"format", format}, {"path", (h.dir().path() / "out").string()}}},
          {"onEvent", ref}});
    EXPECT_EQ(kinds(h.messages(ch), "rowsWritten", "rowsTotal"), want_export);
  }
  // Several workers, each handing over whole batches.
  auto sink = std::make_shared<test_peers::RecordingSink>();
  const std::atomic<bool> cancel{false};
  jsonl_export::ExportOptions options;
  options.path = (h.dir().path() / "six").string();
  ASSERT_TRUE(jsonl_export::run(h.state().jsonl_files.files.at(id), options, cancel,
                                runtime::Channel(1, sink), 6));
  EXPECT_EQ(kinds(sink->messages(1), "rowsWritten", "rowsTotal"),
            std::vector<std::string>(want_export.begin(), want_export.end() - 1));

  auto [ref, ch] = h.channel();
  h.ok("jsonl_save", {{"id", id}, {"onEvent", ref}});
  EXPECT_EQ(
      kinds(h.messages(ch), "linesWritten", "linesTotal"),
      (std::vector<std::string>{"progress 5000/12000", "progress 10000/12000", "done 12000"}));
}

TEST(JsonlExport, RefusesToWriteOntoTheViewedFile) {
  Harness h;
  const std::string text = "{\"a\":1}\n";
  auto p = h.dir().write("v.jsonl", text);
  auto info = h.open_local(p);
  auto [ref, ch] = h.channel();
  auto err = h.err(
      "jsonl_export",
      {{"id", info["id"]},
       {"options", {{"format", "jsonl"}, {"path", (h.dir().path() / "." / "v.jsonl").string()}}},
       {"onEvent", ref}});
  EXPECT_EQ(err,
            "Could not write the export: that is the file being exported. Choose another name.");
  EXPECT_EQ(h.messages(ch).back()["type"], "failed");
  EXPECT_EQ(csv_test::slurp(p), text);
}

// An export is a file the user asked for: it gets the mode any new file gets in that folder,
// copied or written, while an existing one keeps its own permission bits, never setuid, setgid
// or sticky.
TEST(JsonlExport, ANewExportGetsTheCreationModeAndAnOldOneItsOwnPlainBits_Issue43_Issue47) {
  Harness h;
  auto id = h.open_local(h.dir().write("m.jsonl", "{\"a\":1}\n{\"a\":2}\n"))["id"];
  auto run = [&](const std::filesystem::path& out, const char* format) {
    auto [ref, ch] = h.channel();
    h.ok("jsonl_export",
         {{"id", id}, {"options", {{"format", format}, {"path", out.string()}}}, {"onEvent", ref}});
    EXPECT_EQ(h.messages(ch).back()["type"], "done");
  };
  nebrix::testing::expect_export_modes(h.dir().path(), {"jsonl", "csv"}, run);
}

// The sweep before an export takes the stale temporaries of that target only, never another
// program's files of a like shape.
TEST(JsonlExport, TheSweepTakesOnlyTheTargetsOwnLeftovers_Issue41) {
  Harness h;
  auto id = h.open_local(h.dir().write("s.jsonl", "{\"a\":1}\n"))["id"];
  pid_t child = ::fork();
  if (child == 0) {
    ::_exit(0);
  }
  ::waitpid(child, nullptr, 0);
  const std::string dead = std::to_string(child);
  const std::string stamp = "-18a2b3c4d5e6f708";
  const auto ours = h.dir().write(".out.jsonl.tmp-" + dead + stamp, "half");
  std::vector<std::filesystem::path> others;
  for (const std::string& name :
       {".s.jsonl.tmp-" + dead + stamp, ".out.jsonl.tmp-0" + stamp,
        ".out.jsonl.tmp-9999999999" + stamp, ".d.jsonl.tmp-" + dead + "-ff",
        ".notes.md.tmp-" + dead + "-1", ".out.jsonl.tmp-" + dead + "-1"}) {
    others.push_back(h.dir().write(name, "theirs"));
  }
  auto [ref, ch] = h.channel();
  h.ok("jsonl_export",
       {{"id", id},
        {"options", {{"format", "jsonl"}, {"path", (h.dir().path() / "out.jsonl").string()}}},
        {"onEvent", ref}});
  EXPECT_FALSE(std::filesystem::exists(ours));
  for (const auto& p : others) {
    EXPECT_TRUE(std::filesystem::exists(p)) << p;
  }
}

std::string slurp_file(const std::filesystem::path& f) {
  std::ifstream in(f, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// About 8 MB of lines with a note to overwrite: {"id":i,"note":"note i","n":k}.
std::string notes_lines(int lines) {
  std::string text;
  for (int i = 0; i < lines; ++i) {
    text += "{\"id\":" + std::to_string(i) + ",\"note\":\"note " + std::to_string(i % 977) +
            "\",\"n\":" + std::to_string(i * 7 % 1000) + "}\n";
  }
  return text;
}

void write_at(const std::filesystem::path& p, std::uint64_t at, std::string_view bytes) {
  const int fd = ::open(p.c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(at)),
            static_cast<ssize_t>(bytes.size()));
  ::close(fd);
}

// No export temporary is left beside the target.
void expect_no_temporaries(const std::filesystem::path& dir) {
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    EXPECT_EQ(e.path().filename().string().find(".tmp-"), std::string::npos) << e.path();
  }
}

// Another program overwrites a value at 60 % of the file with X's once the export has written
// its first bytes, and puts it back once 85 % of the output is written. One worker reads each
// piece just before it is written, so the X's are always read.
TEST(JsonlExport, BytesChangedAndPutBackWhileExportingAreRefused_Issue55) {
  Harness h;
  const std::string text = notes_lines(200000);
  auto p = h.dir().write("back.jsonl", text);
  auto info = h.open_local(p);
  const auto& file = h.state().jsonl_files.files.at(info["id"]);
  const std::size_t at = text.find("note ", text.size() * 6 / 10);
  ASSERT_NE(at, std::string::npos);
  const auto target = h.dir().path() / "out";
  const std::atomic<bool> cancel{false};
  const struct {
    jsonl_export::ExportFormat format;
    std::vector<std::uint64_t> columns;
  } cases[] = {{jsonl_export::ExportFormat::jsonl, {}},
               {jsonl_export::ExportFormat::jsonl, {2, 0}},
               {jsonl_export::ExportFormat::csv, {0, 1}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.columns.size()) + " columns");
    jsonl_export::ExportOptions options;
    options.format = c.format;
    options.columns = c.columns;
    options.path = target.string();
    auto clean = jsonl_export::run(file, options, cancel, runtime::Channel{}, 1);
    ASSERT_TRUE(clean.has_value()) << clean.error();
    const std::uint64_t full = clean->bytes_written;
    std::filesystem::remove(target);
    int step = 0;
    const export_pipeline::Hold hook(export_pipeline::Stage::written, [&](std::uint64_t written) {
      if (step == 0) {
        write_at(p, at, "XXXX");
        step = 1;
      } else if (step == 1 && written >= full * 85 / 100) {
        write_at(p, at, "note");
        step = 2;
      }
    });
    auto r = jsonl_export::run(file, options, cancel, runtime::Channel{}, 1);
    // Ours stops at the first piece that holds the X's; the put-back then comes after.
    EXPECT_GE(step, 1);
    if (step == 1) {
      write_at(p, at, "note");
    }
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), std::string(table_files::export_refused_text));
    EXPECT_FALSE(std::filesystem::exists(target));
    expect_no_temporaries(h.dir().path());
    ASSERT_EQ(slurp_file(p), text);
  }
}

// Every end of an export but "done", over an earlier file at the name. A cancel mid-way puts
// there the rows written so far, whole: the very file an export of just those rows writes. The
// whole-file copy is never stopped. A failure leaves the earlier file byte for byte; a name that
// cannot take the finished file says which step failed, also after a cancel.
TEST(JsonlExport, ACancelKeepsTheRowsWrittenAndAFailureTheEarlierFile_Issue59) {
  Harness h;
  const std::string text = notes_lines(200000);
  auto p = h.dir().write("ends.jsonl", text);
  auto info = h.open_local(p);
  const auto& file = h.state().jsonl_files.files.at(info["id"]);
  const std::size_t at = text.find("note ", text.size() * 6 / 10);
  ASSERT_NE(at, std::string::npos);
  const auto target = h.dir().path() / "out";
  const auto alone = h.dir().path() / "alone";
  const std::string earlier = "an earlier file\n";
  using F = jsonl_export::ExportFormat;
  struct Case {
    F format;
    std::vector<std::uint64_t> columns;
    std::uint64_t first;
  };
  const Case cases[] = {
      {F::jsonl, {}, 0},  // the whole-file copy
      {F::jsonl, {}, 1},
      {F::jsonl, {1, 0}, 0},
      {F::csv, {}, 2},
  };
  const std::atomic<bool> never{false};
  for (const auto& c : cases) {
    jsonl_export::ExportOptions options;
    options.format = c.format;
    options.columns = c.columns;
    options.header = true;
    options.path = target.string();
    if (c.first > 0) {
      options.rowStart = c.first;
    }
    const std::uint64_t total = jsonl_export::selected_lines(file, options).size();
    for (const unsigned workers : {1u, 4u}) {
      SCOPED_TRACE(std::string(c.format == F::csv ? "csv" : "jsonl") + " from " +
                   std::to_string(c.first) + ", " + std::to_string(c.columns.size()) +
                   " columns, workers " + std::to_string(workers));
      {
        std::ofstream(target, std::ios::binary) << earlier;
        std::atomic<bool> cancel{false};
        const export_pipeline::Hold hook(export_pipeline::Stage::written,
                                         [&](std::uint64_t) { cancel = true; });
        auto r = jsonl_export::run(file, options, cancel, runtime::Channel{}, workers);
        ASSERT_TRUE(r.has_value()) << r.error();
        const std::string kept = slurp_file(target);
        EXPECT_EQ(r->bytes_written, kept.size());
        if (r->fast_path) {
          EXPECT_FALSE(r->cancelled);
          EXPECT_EQ(r->rows_written, total);
          EXPECT_TRUE(kept == text);
        } else {
          EXPECT_TRUE(r->cancelled);
          EXPECT_GT(r->rows_written, 0u);
          EXPECT_LT(r->rows_written, total);
          auto just = options;
          just.path = alone.string();
          just.rowEnd = c.first + r->rows_written - 1;
          auto only = jsonl_export::run(file, just, never, runtime::Channel{}, 1);
          ASSERT_TRUE(only.has_value()) << only.error();
          EXPECT_EQ(only->rows_written, r->rows_written);
          EXPECT_TRUE(kept == slurp_file(alone)) << "the kept file is not those rows alone";
        }
      }
      // The file changed under the export: refused, and the earlier file is as it was.
      {
        std::ofstream(target, std::ios::binary) << earlier;
        bool changed = false;
        const export_pipeline::Hold hook(export_pipeline::Stage::written, [&](std::uint64_t) {
          if (!changed) {
            write_at(p, at, "XXXX");
            changed = true;
          }
        });
        auto r = jsonl_export::run(file, options, never, runtime::Channel{}, workers);
        write_at(p, at, "note");
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error(), std::string(table_files::export_refused_text));
        EXPECT_EQ(slurp_file(target), earlier);
      }
      // The name turned into a folder before the rename, on a run to its end and on a cancel.
      for (const bool cancelling : {false, true}) {
        std::ofstream(target, std::ios::binary) << earlier;
        std::atomic<bool> cancel{false};
        bool swapped = false;
        const export_pipeline::Hold hook(export_pipeline::Stage::written, [&](std::uint64_t) {
          cancel = cancelling;
          if (!swapped) {
            std::filesystem::remove(target);
            std::filesystem::create_directory(target);
            std::ofstream(target / "inside") << earlier;
            swapped = true;
          }
        });
        auto r = jsonl_export::run(file, options, cancel, runtime::Channel{}, workers);
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error(), "Could not move the export into place: Is a directory");
        EXPECT_EQ(slurp_file(target / "inside"), earlier);
        std::filesystem::remove_all(target);
      }
    }
  }
  expect_no_temporaries(h.dir().path());
}

class ThrowingSink : public runtime::ChannelSink {
 public:
  void deliver(std::uint64_t, std::string) override {
    throw std::runtime_error("the page went away");
  }
};

// The two ways the export's own pipeline used to hang: a worker thread that does not start, and
// a throw in the writer loop (here the channel's). The first leaves the started workers to share
// the pieces; the second ends the export at once, with no temporary left.
TEST(JsonlExport, AThreadThatDoesNotStartOrAThrowingChannelNeverHoldsTheExport_Issue55) {
  Harness h;
  auto p = h.dir().write("threads.jsonl", notes_lines(200000));
  auto info = h.open_local(p);
  const auto& file = h.state().jsonl_files.files.at(info["id"]);
  const auto target = h.dir().path() / "out";
  const std::atomic<bool> cancel{false};
  for (auto format : {jsonl_export::ExportFormat::csv, jsonl_export::ExportFormat::jsonl}) {
    SCOPED_TRACE(format == jsonl_export::ExportFormat::csv ? "csv" : "jsonl");
    jsonl_export::ExportOptions options;
    options.format = format;
    options.columns = {1, 0};
    options.path = target.string();
    ASSERT_TRUE(jsonl_export::run(file, options, cancel, runtime::Channel{}, 4).has_value());
    const std::string want = slurp_file(target);
    std::filesystem::remove(target);
    for (const int failing : {1, 2}) {
      int starts = 0;
      const export_pipeline::Hold fail(export_pipeline::Stage::thread_start, [&](std::uint64_t) {
        if (++starts == failing) {
          throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
        }
      });
      auto r = jsonl_export::run(file, options, cancel, runtime::Channel{}, 4);
      ASSERT_TRUE(r.has_value()) << r.error();
      EXPECT_TRUE(slurp_file(target) == want);
      std::filesystem::remove(target);
    }
    auto r = jsonl_export::run(file, options, cancel,
                               runtime::Channel(1, std::make_shared<ThrowingSink>()), 4);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), "Could not write the export: the page went away");
    EXPECT_FALSE(std::filesystem::exists(target));
    expect_no_temporaries(h.dir().path());
  }
}

// One line of 256 Ki keys, every third value a string with a comma, then a short line. To CSV
// of every column and to JSON Lines of every column named: a key is found by hash, where a
// search of the node's keys for each made the line quadratic in them. A cancel at the first look
// at the stop flag gives the line up there: nothing of it is written and the export answers
// "cancelled", on the calling thread alone and with workers.
TEST(JsonlExport, AWideLineCostsItsKeysOnceAndACancelStopsItMidLine_Issue68) {
  constexpr std::size_t n = std::size_t{256} << 10;
  std::string line = "{";
  std::string header;
  std::string csv_row;
  std::string jsonl_row = "{";
  std::vector<std::uint64_t> all;
  for (std::size_t i = 0; i < n; ++i) {
    const std::string key = "\"k" + std::to_string(i) + "\"";
    const std::string value =
        i % 3 == 0 ? "\"s," + std::to_string(i) + "\"" : std::to_string(i % 100);
    line += (i > 0 ? "," : "") + key + ":" + value;
    header += (i > 0 ? ",k" : "k") + std::to_string(i);
    csv_row += (i > 0 ? "," : "") + value;
    jsonl_row += (i > 0 ? "," : "") + key + ":" + value;
    all.push_back(i);
  }
  line += "}\n";
  jsonl_row += "}\n";
  Harness h;
  auto info = h.open_local(h.dir().write("wide.jsonl", line + "{\"k1\":5}\n"));
  const auto& file = h.state().jsonl_files.files.at(info["id"]);
  ASSERT_EQ(file.columns.size(), n);
  auto slurp = [](const std::filesystem::path& f) {
    std::ifstream in(f, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  };
  std::string short_csv(n - 1, ',');
  short_csv.insert(1, "5");
  const struct {
    jsonl_export::ExportFormat format;
    std::vector<std::uint64_t> columns;
    std::string want;
  } cases[] = {
      {jsonl_export::ExportFormat::csv, {}, header + "\n" + csv_row + "\n" + short_csv + "\n"},
      {jsonl_export::ExportFormat::jsonl, all, jsonl_row + "{\"k1\":5}\n"},
  };
  const std::atomic<bool> never{false};
  for (unsigned workers : {1u, 4u}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::to_string(c.columns.size()) + " columns named, workers " +
                   std::to_string(workers));
      jsonl_export::ExportOptions options;
      options.format = c.format;
      options.header = true;
      options.columns = c.columns;
      options.path = (h.dir().path() / "out").string();
      auto r = jsonl_export::run_tuned(file, options, never, runtime::Channel{},
                                       jsonl_export::Tuning{.workers = workers});
      ASSERT_TRUE(r) << r.error();
      EXPECT_EQ(r->rows_written, 2u);
      EXPECT_TRUE(slurp(options.path) == c.want);

      // Each worker that met the wide line looks once: the cancel is set at its first look.
      std::atomic<bool> cancel{false};
      std::mutex mu;
      std::map<std::thread::id, int> looks;
      const export_pipeline::Hold hook(export_pipeline::Stage::fields, [&](std::uint64_t) {
        const std::scoped_lock lock(mu);
        ++looks[std::this_thread::get_id()];
        cancel = true;
      });
      r = jsonl_export::run_tuned(file, options, cancel, runtime::Channel{},
                                  jsonl_export::Tuning{.workers = workers});
      ASSERT_TRUE(r) << r.error();
      EXPECT_TRUE(r->cancelled);
      EXPECT_EQ(r->rows_written, 0u);
      EXPECT_FALSE(looks.empty());
      for (const auto& [thread, seen] : looks) {
        EXPECT_EQ(seen, 1) << "the line went on past the cancel";
      }
      const std::string kept = slurp(options.path);
      EXPECT_TRUE(kept.empty() || kept == header + "\n") << kept.size();
    }
  }
}

}  // namespace
}  // namespace nebrix
