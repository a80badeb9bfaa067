// What a stopped save leaves behind and what an escaped exception leaves in the open-file map:
// stale temporaries of our own naming for the file opened or exported go at its next open or
// export, and only those; one failed operation marks only its own file.
#include <cerrno>
#include <csignal>
#include <filesystem>
#include <set>
#include <stdexcept>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include "brookvault/file_commands.hpp"
#include "brookvault/staged_file.hpp"
#include "csv_harness.hpp"
#include "peers/acl_targets.hpp"

using nebrix::Json;
using nebrix::csv_test::Harness;
namespace fs = std::filesystem;
namespace sf = nebrix::staged_file;

namespace {

// A process id that no process holds now: a child that has exited and been reaped.
long gone_pid() {
  pid_t p = ::fork();
  if (p == 0) {
    ::_exit(0);
  }
  ::waitpid(p, nullptr, 0);
  return p;
}

std::set<std::string> names_in(const fs::path& dir) {
  std::set<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) {
    out.insert(e.path().filename().string());
  }
  return out;
}

}  // namespace

TEST(CsvLeftovers, TemporaryNamesCarryTheWriterAndParseBack) {
  auto tmp = sf::temp_path("/x/big.csv");
  EXPECT_EQ(sf::temp_owner(tmp.filename().string(), "big.csv"), ::getpid());
  EXPECT_EQ(sf::temp_owner(tmp.filename().string(), "other.csv"), std::nullopt);
  EXPECT_EQ(sf::temp_owner(tmp.filename().string(), ""), std::nullopt);
  const std::string hex = "18a2b3c4d5e6f708";  // what a writer puts there: 16 digits
  EXPECT_EQ(sf::temp_owner(".big.csv.tmp-12-" + hex, "big.csv"), 12);
  EXPECT_EQ(sf::temp_owner(".big.csv.tmp-2147483647-" + hex, "big.csv"), 2147483647);
  for (const std::string& foreign : std::vector<std::string>{
           "big.csv.tmp-12-" + hex,                 // not hidden
           ".big.csv.tmp-" + hex,                   // no pid
           ".big.csv.tmp-12-",                      // no stamp
           ".big.csv.tmp-12-ab",                    // a stamp of another width
           ".big.csv.tmp-12-" + hex + "0",          // one digit more
           ".big.csv.tmp-12-18A2B3C4D5E6F708",      // upper case
           ".big.csv.tmp-x1-" + hex,                // not a pid
           ".big.csv.tmp-0-" + hex,                 // no writer has pid 0
           ".big.csv.tmp-012-" + hex,               // a pid we never write
           ".big.csv.tmp-2147483648-" + hex,        // past pid_t
           ".big.csv.tmp-9999999999-" + hex,        // past pid_t, would wrap to a real one
           ".big.csv.tmp-12-" + hex + ".bak",       // a longer name
           ".big.csv.x.tmp-12-" + hex,              // big.csv.x's
           ".tmp-12-" + hex, "..tmp-12-" + hex}) {  // no name at all
    EXPECT_EQ(sf::temp_owner(foreign, "big.csv"), std::nullopt) << foreign;
  }
}

// A process id no process holds now, with as many digits as ours, so that a temporary named with
// it has the length ours would.
long gone_pid_like_ours() {
  const std::size_t digits = std::to_string(::getpid()).size();
  for (int i = 0; i < 200; ++i) {
    if (const long p = gone_pid(); std::to_string(p).size() == digits) {
      return p;
    }
  }
  // Just past a wrap of the machine's pids, a reaped child's id is shorter than ours for a long
  // while: then any free id of our length will do.
  long top = 1;
  for (std::size_t d = 0; d < digits; ++d) {
    top *= 10;
  }
  for (long p = top / 10; p < top; ++p) {
    if (::kill(static_cast<pid_t>(p), 0) != 0 && errno == ESRCH) {
      return p;
    }
  }
  return -1;
}

// A long name's temporary fits the 255 bytes a name may have, copies the name cut before a
// character, and is told apart from the temporaries of other names that begin alike.
TEST(CsvLeftovers, ALongNamesTemporaryFitsAndIsItsOwn_Issue59) {
  const std::vector<std::string> names = {std::string(251, 'a') + ".csv",
                                          std::string(251, 'a') + ".tsv",
                                          std::string(228, 'a') + ".csv",
                                          nebrix::testing::wide_name(255, 0, "csv"),
                                          nebrix::testing::wide_name(255, 1, "csv"),
                                          nebrix::testing::wide_name(255, 2, "csv"),
                                          nebrix::testing::wide_name(254, 2, "csv")};
  for (const auto& name : names) {
    SCOPED_TRACE(name);
    const std::string tmp = sf::temp_path("/x/" + name).filename().string();
    EXPECT_LE(tmp.size(), sf::usual_name_max);
    EXPECT_EQ(sf::temp_owner(tmp, name), ::getpid());
    for (const auto& other : names) {
      if (other != name) {
        EXPECT_EQ(sf::temp_owner(tmp, other), std::nullopt) << other;
      }
    }
    // What is copied of the name is its beginning, whole characters only.
    const auto tag = tmp.rfind('~');
    ASSERT_NE(tag, std::string::npos);
    const std::string part = tmp.substr(1, tag - 1);
    EXPECT_TRUE(name.starts_with(part));
    EXPECT_NE(static_cast<unsigned char>(name[part.size()]) & 0xC0, 0x80);
  }
  // A name that fits keeps the plain form.
  EXPECT_TRUE(sf::temp_path("/x/" + std::string(200, 'b'))
                  .filename()
                  .string()
                  .starts_with("." + std::string(200, 'b') + ".tmp-"));
}

// The sweep by long names: each removes its own stale temporary, never the other's.
TEST(CsvLeftovers, TheSweepOfALongNameRemovesOnlyItsOwnTemporaries_Issue59) {
  Harness h;
  const fs::path dir = h.dir().path();
  const long dead = gone_pid_like_ours();
  ASSERT_GT(dead, 0) << "no exited process with a pid as long as ours";
  const std::string a = std::string(251, 'a') + ".csv";
  const std::string b = std::string(251, 'a') + ".tsv";
  auto stale_of = [&](const std::string& name) {
    std::string tmp = sf::temp_path(dir / name).filename().string();
    const std::string mine = ".tmp-" + std::to_string(::getpid()) + "-";
    tmp.replace(tmp.rfind(mine), mine.size(), ".tmp-" + std::to_string(dead) + "-");
    h.dir().write(tmp, "half a save");
    return tmp;
  };
  const std::string stale_a = stale_of(a);
  const std::string stale_b = stale_of(b);
  EXPECT_EQ(sf::remove_stale(dir, a), 1u);
  EXPECT_EQ(names_in(dir), std::set<std::string>{stale_b});
  EXPECT_EQ(sf::remove_stale(dir, b), 1u);
  EXPECT_EQ(names_in(dir), std::set<std::string>{});
}

TEST(CsvLeftovers, OpenAndExportRemoveOnlyStaleTemporariesOfTheirOwnFile_Issue41) {
  Harness h;
  const fs::path dir = h.dir().path();
  const auto data = h.dir().write("big.csv", "a,b\n1,2\n");
  const std::string dead = std::to_string(gone_pid());
  const std::string alive = std::to_string(::getppid());
  const std::string stamp = "-18a2b3c4d5e6f708";
  struct Plant {
    std::string name;
    bool survives_open;
    bool survives_export;
  };
  const std::vector<Plant> plants = {
      {".big.csv.tmp-" + dead + stamp, false, false},  // a save of big.csv killed half-way
      {".out.csv.tmp-" + dead + stamp, true, false},   // an export to out.csv killed
      {".other.csv.tmp-" + dead + stamp, true, true},  // another file's
      {".big.csv.tmp-" + alive + stamp, true, true},   // its writer still runs
      {".big.csv.tmp-" + dead + "-18a2b3c4d5e6beef", true, true},  // locked by a live writer
      {".big.csv.tmp-" + dead + "-18a2b3c4d5e6cafe", true, true},  // a link, not a file
      {".big.csv.tmp-0" + stamp, true, true},                      // pid 0
      {".big.csv.tmp-9999999999" + stamp, true, true},             // past pid_t
      {".big.csv.tmp-" + dead + "-abc", true, true},               // not our width
      {"big.csv.tmp-" + dead + stamp, true, true},                 // not hidden
      {".big.csv.tmp-" + dead + stamp + ".keep", true, true},
      // Other programs' temporaries of the same shape.
      {".notes.md.tmp-" + dead + "-1", true, true},
      {".bashrc.tmp-" + dead + "-deadbeef", true, true},
      {".x.tmp-" + dead + "-0", true, true},
      {".d.jsonl.tmp-" + dead + "-ff", true, true},
      {".out.csv.tmp-" + dead + "-ff", true, true},
  };
  const auto victim = h.dir().write("victim.txt", "keep me");
  int locked = -1;
  for (const auto& p : plants) {
    if (p.name.ends_with("-18a2b3c4d5e6cafe")) {
      fs::create_symlink(victim, dir / p.name);
      continue;
    }
    h.dir().write(p.name, "half a save");
    if (p.name.ends_with("-18a2b3c4d5e6beef")) {
      locked = ::open((dir / p.name).c_str(), O_RDONLY | O_CLOEXEC);
      ASSERT_EQ(::flock(locked, LOCK_EX | LOCK_NB), 0);
    }
  }
  auto expect_left = [&](bool after_export) {
    auto left = names_in(dir);
    for (const auto& p : plants) {
      const bool survives = after_export ? p.survives_export : p.survives_open;
      EXPECT_EQ(left.contains(p.name), survives) << p.name << (after_export ? " (export)" : "");
    }
    EXPECT_TRUE(left.contains("victim.txt"));
    EXPECT_TRUE(left.contains("big.csv"));
  };
  auto id = h.open_local(data)["id"];
  expect_left(false);
  for (const char* format : {"csv", "jsonl"}) {  // the byte copy and the written export
    auto [ch, ch_id] = h.channel();
    h.ok("csv_export", {{"id", id},
                        {"options", {{"path", (dir / "out.csv").string()}, {"format", format}}},
                        {"onEvent", ch}});
    expect_left(true);
  }
  ::close(locked);
}

TEST(CsvLeftovers, AnExceptionMarksOnlyItsOwnFileUntilItIsClosed) {
  Harness h;
  auto a = h.open_local(h.dir().write("a.csv", "x\n1\n"))["id"].get<std::string>();
  auto b = h.open_local(h.dir().write("b.csv", "x\n2\n"))["id"].get<std::string>();
  auto& st = h.state().csv_files;
  EXPECT_THROW(nebrix::file_commands::with_file(st, a,
                                                [](auto&) -> std::expected<int, std::string> {
                                                  throw std::runtime_error("boom");
                                                }),
               std::runtime_error);
  auto window = [&](const std::string& id) {
    return h.call("csv_read_window",
                  {{"id", id}, {"start", 0}, {"limit", 5}, {"columns", Json::array({0})}});
  };
  ASSERT_FALSE(window(a));
  EXPECT_EQ(window(a).error(), "State lock poisoned");
  // The other file, new opens and closing the marked one all go on working.
  EXPECT_TRUE(window(b));
  auto c = h.open_local(h.dir().write("c.csv", "x\n3\n"))["id"].get<std::string>();
  EXPECT_TRUE(window(c));
  h.ok("csv_close", {{"id", a}});
  EXPECT_EQ(window(a).error(), "That file is no longer open");
  auto again = h.open_local(h.dir().path() / "a.csv")["id"].get<std::string>();
  EXPECT_TRUE(window(again));
}
