// Saves and exports of a local file that another writer changes beside them, held at a stage of
// the read so the change lands exactly there; and changes that leave the bytes alone.
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include "brookvault/parquet_service.hpp"
#include "parquet_harness.hpp"
#include "peers/rewrite_in_place.hpp"

namespace nebrix::parquet_test {
namespace {

namespace fs = std::filesystem;
namespace ps = parquet_service;

const std::string changed_on_disk =
    "The file changed on disk since it was read, so its rows are not shown from the old index. "
    "Read it again.";
const std::string export_refused =
    "The file changed on disk while it was exported, so no export was written and any file "
    "already at that name was left as it was. Read the file again, then export again.";

// Two row groups: a save and an export (two units) each pass a stage between them.
constexpr int rows = 140000;

// Two files of one size and schema whose names differ in every row: an in-place rewrite of one
// with the other changes bytes but no size, as the rewrites that mixed saves did.
struct Pair {
  fs::path file;
  std::string other;
};
Pair same_size_pair(Harness& h) {
  Pair out{h.dir().path() / "n.parquet", {}};
  const auto other = h.dir().path() / "other.parquet";
  for (const auto& [path, prefix] : {std::pair{out.file, "name_"}, std::pair{other, "nom__"}}) {
    duck(h.dir(), "COPY (SELECT i::BIGINT AS id, '" + std::string(prefix) +
                      "' || lpad(i::VARCHAR, 7, '0') AS name FROM range(0, " +
                      std::to_string(rows) + ") t(i)) TO '" + path.string() +
                      "' (FORMAT PARQUET, ROW_GROUP_SIZE 70000, COMPRESSION 'UNCOMPRESSED')");
  }
  out.other = csv_test::slurp(other);
  EXPECT_EQ(out.other.size(), fs::file_size(out.file)) << "the fixture needs equal sizes";
  fs::remove(other);
  return out;
}

// Runs `change` on a writer thread of its own the first time the read reaches `stage` with
// `count`, and holds the read there until the writer is done.
class ChangeAt {
 public:
  ChangeAt(ps::Stage stage, std::uint64_t count, std::function<void()> change)
      : hold_(stage, [this, count, change = std::move(change)](std::uint64_t n) {
          if (!fired_ && n == count) {
            fired_ = true;
            std::jthread writer(change);
          }
        }) {}
  bool fired() const { return fired_; }

 private:
  bool fired_ = false;
  ps::Hold hold_;
};

void touch(const fs::path& p) { ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), nullptr, 0), 0); }

std::vector<std::string> temporaries(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) {
    if (e.path().filename().string().find(".tmp-") != std::string::npos) {
      out.push_back(e.path().filename().string());
    }
  }
  return out;
}

Json window(const std::string& id, std::uint64_t start) {
  return {{"id", id}, {"start", start}, {"limit", 3}, {"columns", Json::array({1})}};
}

TEST(ParquetChangedSave, ASaveNeverWritesTwoFilesNorReplacesOneChangedWhileItRan_Issue51) {
  struct Case {
    const char* what;
    ps::Stage stage;
    std::uint64_t count;
    std::function<void(const Pair&)> change;
    bool saves;
  };
  const auto rewrite = [](const Pair& p) { test_peers::rewrite_in_place(p.file, p.other); };
  const Case cases[] = {
      {"rewritten in place after the first row group was read", ps::Stage::save_row_group, 0,
       rewrite, false},
      {"rewritten in place after the last read, before the rename", ps::Stage::save_commit, rows,
       rewrite, false},
      {"cut short after the first row group was read", ps::Stage::save_row_group, 0,
       [](const Pair& p) { fs::resize_file(p.file, fs::file_size(p.file) / 2); }, false},
      {"touched and given a new mode before the rename", ps::Stage::save_commit, rows,
       [](const Pair& p) {
         touch(p.file);
         fs::permissions(p.file, fs::perms::owner_read | fs::perms::owner_write);
       },
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Harness h;
    const Pair pair = same_size_pair(h);
    const std::string id = h.open_local(pair.file)["id"];
    h.ok("parquet_set_cell", {{"id", id}, {"row", 5}, {"column", 1}, {"value", "edited"}});
    std::string left_by_writer;
    Json done;
    {
      ChangeAt at(c.stage, c.count, [&] {
        c.change(pair);
        left_by_writer = csv_test::slurp(pair.file);
      });
      done = h.run("parquet_save", {{"id", id}});
      EXPECT_TRUE(at.fired());
    }
    EXPECT_EQ(temporaries(h.dir().path()), std::vector<std::string>{});
    if (c.saves) {
      ASSERT_EQ(done["type"], "done") << done.dump();
      auto got = duck(h.dir(),
                      "SELECT count(*)::INTEGER AS n, count(*) FILTER (name = 'edited')::INTEGER "
                      "AS e FROM '" +
                          pair.file.string() + "'");
      EXPECT_EQ(got, Json::parse(R"([{"n":140000,"e":1}])"));
      EXPECT_EQ(h.ok("parquet_edit_status", {{"id", id}})["cells"], 0);
      continue;
    }
    EXPECT_EQ(done["type"], "failed") << done.dump();
    EXPECT_EQ(done.value("message", ""), table_files::save_refused_text);
    // The other writer's file stays as it left it, and the edit is still staged.
    EXPECT_TRUE(csv_test::slurp(pair.file) == left_by_writer);
    EXPECT_EQ(h.ok("parquet_edit_status", {{"id", id}})["cells"], 1);
    EXPECT_EQ(h.err("parquet_read_window", window(id, 0)), changed_on_disk);
  }
}

// Every format: an export whose source changed or was cut while it read, or changed before its
// output was put in place, fails and leaves no output; a touch alone leaves the export whole.
TEST(ParquetChangedExport, AnExportOfAFileChangedOrCutUnderItFailsInEveryFormat_Issue51) {
  struct Change {
    const char* what;
    ps::Stage stage;
    std::function<void(const Pair&)> change;
    bool done;
  };
  const Change changes[] = {
      {"rewritten in place after the first unit", ps::Stage::export_unit,
       [](const Pair& p) { test_peers::rewrite_in_place(p.file, p.other); }, false},
      {"cut to a tenth after the first unit", ps::Stage::export_unit,
       [](const Pair& p) { fs::resize_file(p.file, fs::file_size(p.file) / 10); }, false},
      {"rewritten in place before the output is put in place", ps::Stage::export_commit,
       [](const Pair& p) { test_peers::rewrite_in_place(p.file, p.other); }, false},
      {"touched after the first unit", ps::Stage::export_unit, [](const Pair& p) { touch(p.file); },
       true},
  };
  const std::pair<const char*, const char*> formats[] = {
      {"csv", "read_csv('{}', header = true)"},
      {"json", "read_json('{}', format = 'newline_delimited')"},
      {"parquet", "read_parquet('{}')"}};
  Harness h;
  for (const auto& [format, reader] : formats) {
    for (const auto& c : changes) {
      SCOPED_TRACE(std::string(format) + ", " + c.what);
      const Pair pair = same_size_pair(h);
      const std::string id = h.open_local(pair.file)["id"];
      const auto out = h.dir().path() / (std::string("out.") + format);
      fs::remove(out);
      Json done;
      {
        ChangeAt at(c.stage, c.stage == ps::Stage::export_unit ? 0 : rows, [&] { c.change(pair); });
        done = h.run("parquet_export",
                     {{"id", id}, {"options", {{"format", format}, {"path", out.string()}}}});
        EXPECT_TRUE(at.fired());
      }
      EXPECT_EQ(temporaries(h.dir().path()), std::vector<std::string>{});
      if (!c.done) {
        EXPECT_EQ(done["type"], "failed") << done.dump();
        EXPECT_EQ(done.value("message", ""), export_refused);
        EXPECT_FALSE(fs::exists(out));
        continue;
      }
      ASSERT_EQ(done["type"], "done") << done.dump();
      std::string from = reader;
      from.replace(from.find("{}"), 2, out.string());
      // What was written is the file's rows, each once.
      auto got = duck(h.dir(),
                      "SELECT count(*)::INTEGER AS n, count(DISTINCT id)::INTEGER AS d, "
                      "count(*) FILTER (name = 'name_' || lpad(id::VARCHAR, 7, '0'))"
                      "::INTEGER AS same FROM " +
                          from);
      EXPECT_EQ(got, Json::parse(R"([{"n":140000,"d":140000,"same":140000}])"));
    }
  }
}

// A byte change is told from a change of the file's metadata alone by the bytes this handle
// read: touch, chmod, a new link or an extended attribute leave every read and the save going;
// bytes it read that changed refuse; bytes it never read are read fresh under the same footer.
TEST(ParquetChangedBytes, AChangeThatLeavesTheBytesAloneStrandsNoEdits_Issue51) {
  struct Case {
    const char* what;
    std::function<void(const fs::path&)> change;
  };
  const Case cases[] = {
      {"touch", touch},
      {"chmod", [](const fs::path& p) { fs::permissions(p, fs::perms::owner_all); }},
      {"a new hard link",
       [](const fs::path& p) {
         static int links = 0;
         fs::create_hard_link(p, p.string() + ".link" + std::to_string(++links));
       }},
      {"an extended attribute",
       [](const fs::path& p) {
         if (::setxattr(p.c_str(), "user.nebrix-test", "1", 1, 0) != 0) {
           // Not every file system takes user attributes; a touch stands in there.
           EXPECT_EQ(errno, ENOTSUP);
           touch(p);
         }
       }},
      {"the same bytes renamed over it",
       [](const fs::path& p) {
         const auto copy = p.string() + ".copy";
         fs::copy_file(p, copy);
         fs::rename(copy, p);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Harness h;
    const auto p = sample(h.dir(), "s.parquet", 6000, 2000);
    const std::string id = h.open_local(p)["id"];
    h.ok("parquet_read_window", window(id, 0));
    h.ok("parquet_set_cell", {{"id", id}, {"row", 1}, {"column", 1}, {"value", "edited"}});
    c.change(p);
    EXPECT_EQ(cell_answer(h, id, 4500).text, "\"4500\"");
    EXPECT_EQ(
        filter_answer(h, id, {{"kind", "compare"}, {"column", 0}, {"op", "lt"}, {"value", "10"}})
            .text,
        "10");
    EXPECT_EQ(export_answer(h, id, h.dir().path() / "out.csv").text, "done");
    c.change(p);
    Json saved = h.run("parquet_save", {{"id", id}});
    ASSERT_EQ(saved["type"], "done") << saved.dump();
    EXPECT_EQ(duck(h.dir(), "SELECT name FROM '" + p.string() + "' WHERE id = 1"),
              Json::parse(R"([{"name":"edited"}])"));
  }
}

// The bytes at `at` in `p`, replaced in place by `with` (same length), the mtime set back.
void patch(const fs::path& p, std::size_t at, const std::string& with) {
  std::string bytes = csv_test::slurp(p);
  bytes.replace(at, with.size(), with);
  test_peers::rewrite_in_place(p, bytes);
}

TEST(ParquetChangedBytes, OnlyBytesAlreadyReadMakeAFileChanged_Issue51) {
  Harness h;
  const Pair pair = same_size_pair(h);
  const std::string bytes = csv_test::slurp(pair.file);
  // A name in the first row group and one in the last; neither is a bound in the statistics.
  const std::size_t first = bytes.find("name_0000017");
  const std::size_t last = bytes.find("name_0130017");
  ASSERT_NE(first, std::string::npos);
  ASSERT_NE(last, std::string::npos);
  const std::string id = h.open_local(pair.file)["id"];
  ASSERT_EQ(h.ok("parquet_read_window", window(id, 17))["columns"][0]["values"][0], "name_0000017");

  // Unread bytes changed under the same footer: the next read reads them as they are now.
  patch(pair.file, last, "name_X130017");
  auto now = duck(h.dir(), "SELECT name FROM '" + pair.file.string() + "' WHERE id = 130017");
  ASSERT_EQ(now, Json::parse(R"([{"name":"name_X130017"}])"));
  EXPECT_EQ(h.ok("parquet_read_window", window(id, 130017))["columns"][0]["values"][0],
            "name_X130017");

  // Bytes it read changed: refused, on every path.
  patch(pair.file, first, "name_X000017");
  EXPECT_EQ(h.err("parquet_read_window", window(id, 17)), changed_on_disk);
  EXPECT_EQ(cell_answer(h, id, 100).text, changed_on_disk);
  EXPECT_EQ(h.err("parquet_export", {{"id", id},
                                     {"options", {{"format", "csv"}, {"path", "/dev/null/x"}}},
                                     {"onEvent", h.channel().first}}),
            export_refused);
}

// `with` written over the bytes at `at` in `p` in place, as an editor's same-length overwrite
// does (no truncation: reads of other bytes beside it go on), the mtime set back so that only
// the bytes and the change time tell.
void overwrite_at(const fs::path& p, std::size_t at, std::string_view with) {
  struct stat before{};
  ASSERT_EQ(::stat(p.c_str(), &before), 0);
  const int fd = ::open(p.c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  const auto wrote = ::pwrite(fd, with.data(), with.size(), static_cast<off_t>(at));
  ::close(fd);
  ASSERT_EQ(wrote, static_cast<ssize_t>(with.size()));
  const timespec times[2] = {before.st_atim, before.st_mtim};
  struct stat after{};
  do {
    ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, 0), 0);
    ASSERT_EQ(::stat(p.c_str(), &after), 0);
  } while (after.st_ctim.tv_sec == before.st_ctim.tv_sec &&
           after.st_ctim.tv_nsec == before.st_ctim.tv_nsec);
}

// Runs `before` on the export worker about to read unit `unit` and `after` once it has read it,
// holding that worker meanwhile: the unit's reads land between the two, whatever the others do.
class AroundUnit {
 public:
  AroundUnit(std::uint64_t unit, std::function<void()> before, std::function<void()> after)
      : before_(ps::Stage::export_read,
                [this, unit, before = std::move(before)](std::uint64_t n) { at(n, unit, before); }),
        after_(ps::Stage::export_read_done,
               [this, unit, after = std::move(after)](std::uint64_t n) { at(n, unit, after); }) {}
  int fired() {
    std::lock_guard lock(mu_);
    return fired_;
  }

 private:
  void at(std::uint64_t n, std::uint64_t unit, const std::function<void()>& run) {
    if (n != unit) {
      return;
    }
    std::lock_guard lock(mu_);
    run();
    ++fired_;
  }
  std::mutex mu_;
  int fired_ = 0;
  ps::Hold before_;
  ps::Hold after_;
};

// A value at 60 % of the file overwritten with X's of its length and put back while an export
// runs. Output that holds the X's is of no version of the file, though the file ends as it was
// read: the export is refused, and any earlier export at the target stays. Put back before that
// unit was read, the bytes the export read are the file's and it is done, DuckDB reading the
// same rows from the source and from the output.
TEST(ParquetChangedExport, AValueChangedAndPutBackWhileExportedIsRefused_Issue55) {
  constexpr int groups = 5;
  constexpr int group_rows = 70000;  // a unit each
  Harness h;
  const auto file = h.dir().path() / "n.parquet";
  duck(h.dir(),
       "COPY (SELECT i::BIGINT AS id, 'name_' || lpad(i::VARCHAR, 7, '0') AS name FROM "
       "range(0, " +
           std::to_string(groups * group_rows) + ") t(i)) TO '" + file.string() +
           "' (FORMAT PARQUET, ROW_GROUP_SIZE " + std::to_string(group_rows) +
           ", COMPRESSION 'UNCOMPRESSED')");
  const std::string original = csv_test::slurp(file);
  // Row 217003 lies in the fourth row group; it is no bound in the statistics.
  const std::size_t at = original.find("name_0217003");
  ASSERT_NE(at, std::string::npos);
  const std::string xs(12, 'X');
  // The overwrite is of that row's value, as DuckDB reads it.
  overwrite_at(file, at, xs);
  ASSERT_EQ(duck(h.dir(), "SELECT name FROM '" + file.string() + "' WHERE id = 217003"),
            Json::array({Json{{"name", xs}}}));
  overwrite_at(file, at, "name_0217003");
  ASSERT_TRUE(csv_test::slurp(file) == original);

  struct Plan {
    const char* what;
    Json columns;
    std::uint64_t first;
    std::uint64_t last;
    bool matches;        // only the rows `id >= first` matches
    std::uint64_t unit;  // the one that reads row 217003
    const char* select;  // of DuckDB's rows, to compare with the output's
  };
  const Plan plans[] = {
      {"the whole file", Json::array(), 0, groups * group_rows - 1, false, 3, "id, name"},
      {"the name column of a row range", Json::array({1}), 140000, 299999, false, 1, "name"},
      // A unit of the tail of one row group and all of the next.
      {"the rows a filter matched", Json::array(), 200000, groups * group_rows - 1, true, 0,
       "id, name"},
  };
  const std::pair<const char*, const char*> formats[] = {
      {"csv", "read_csv('{}', header = true)"},
      {"json", "read_json('{}', format = 'newline_delimited')"},
      {"parquet", "read_parquet('{}')"}};
  const auto out = h.dir().path() / "out";
  for (const auto& [format, reader] : formats) {
    for (const auto& plan : plans) {
      for (const bool put_back_first : {false, true}) {
        SCOPED_TRACE(std::string(format) + ", " + plan.what +
                     (put_back_first ? ", put back before its unit was read"
                                     : ", put back once its unit was read"));
        // A refused export leaves its handle refusing: each export has one of its own.
        const std::string id = h.open_local(file)["id"];
        if (plan.matches) {
          ASSERT_EQ(filter_answer(h, id,
                                  {{"kind", "compare"},
                                   {"column", 0},
                                   {"op", "gte"},
                                   {"value", std::to_string(plan.first)}})
                        .text,
                    std::to_string(plan.last - plan.first + 1));
        }
        h.dir().write("out", "an earlier export\n");
        Json done;
        {
          AroundUnit around(
              plan.unit,
              [&] {
                overwrite_at(file, at, xs);
                if (put_back_first) {
                  overwrite_at(file, at, "name_0217003");
                }
              },
              [&] {
                if (!put_back_first) {
                  overwrite_at(file, at, "name_0217003");
                }
              });
          done = h.run("parquet_export", {{"id", id},
                                          {"options",
                                           {{"format", format},
                                            {"path", out.string()},
                                            {"columns", plan.columns},
                                            {"matchesOnly", plan.matches},
                                            {"rowStart", plan.first},
                                            {"rowEnd", plan.last}}}});
          EXPECT_EQ(around.fired(), 2);
        }
        h.ok("parquet_close", {{"id", id}});
        ASSERT_TRUE(csv_test::slurp(file) == original);
        EXPECT_EQ(temporaries(h.dir().path()), std::vector<std::string>{});
        if (!put_back_first) {
          EXPECT_EQ(done["type"], "failed") << done.dump();
          EXPECT_EQ(done.value("message", ""), export_refused);
          EXPECT_TRUE(csv_test::slurp(out) == "an earlier export\n")
              << "the earlier export was replaced";
          continue;
        }
        ASSERT_EQ(done["type"], "done") << done.dump();
        std::string from = reader;
        from.replace(from.find("{}"), 2, out.string());
        const std::string source = "(SELECT " + std::string(plan.select) + " FROM '" +
                                   file.string() + "' WHERE id BETWEEN " +
                                   std::to_string(plan.first) + " AND " +
                                   std::to_string(plan.last) + ")";
        // Both ways, so the output is the source's rows, each as often.
        auto got = duck(h.dir(), "SELECT (SELECT count(*) FROM " + from +
                                     ")::INTEGER AS n, (SELECT count(*) FROM (SELECT " +
                                     plan.select + " FROM " + from + " EXCEPT ALL SELECT * FROM " +
                                     source + "))::INTEGER AS extra, (SELECT count(*) FROM (" +
                                     "SELECT * FROM " + source + " EXCEPT ALL SELECT " +
                                     plan.select + " FROM " + from + "))::INTEGER AS missing");
        EXPECT_EQ(
            got,
            Json::array({Json{{"n", plan.last - plan.first + 1}, {"extra", 0}, {"missing", 0}}}));
      }
    }
  }
}

}  // namespace
}  // namespace nebrix::parquet_test
