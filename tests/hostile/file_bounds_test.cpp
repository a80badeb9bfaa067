// Hostile files against the built binary: a window over huge JSON Lines lines holds one line at a
// time, and a save the process is told to end in the middle of leaves no temporary behind.
#include <csignal>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <unistd.h>

#include "bridge_session.hpp"

namespace nebrix::testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// A field of /proc/<pid>/status in KiB ("VmHWM", "VmRSS").
long status_kib(pid_t pid, const std::string& field) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.starts_with(field + ":")) {
      return std::stol(line.substr(field.size() + 1));
    }
  }
  return -1;
}

json ok(const BridgeSession& b, const std::string& name, const json& args, long timeout = 120) {
  auto a = b.call(name, args.dump(), timeout);
  EXPECT_EQ(a.status, 200) << name << ": " << b.text_of(a);
  return a.status == 200 ? json::parse(a.body) : json();
}

TEST(FileBounds, AWindowOverHugeLinesHoldsOneLineAtATime) {
  BridgeSession b;
  ASSERT_TRUE(b.started()) << b.stderr_text();
  // 40 lines of 63 MiB each, holes on disk: an object start, then NUL bytes, then a line feed.
  constexpr long line_bytes = 63L << 20;
  constexpr int lines = 40;
  const fs::path path = fs::path(b.home()) / "sparse.jsonl";
  {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    const std::string first = "{\"a\":\"small\"}\n";
    ASSERT_EQ(::write(fd, first.data(), first.size()), static_cast<ssize_t>(first.size()));
    off_t at = static_cast<off_t>(first.size());
    for (int i = 0; i < lines; ++i) {
      ASSERT_EQ(::pwrite(fd, "{\"a\":\"", 6, at), 6);
      ASSERT_EQ(::pwrite(fd, "\n", 1, at + line_bytes - 1), 1);
      at += line_bytes;
    }
    ::close(fd);
  }
  // Indexing reads all 2.5 GiB; a busy machine may take minutes.
  auto info = ok(b, "jsonl_open", {{"source", {{"kind", "local"}, {"path", path.string()}}}}, 300);
  ASSERT_EQ(info["numLines"], lines + 1);
  // The peak from here on: the window's alone.
  {
    std::ofstream("/proc/" + std::to_string(b.pid()) + "/clear_refs") << "5";
  }
  const long before = status_kib(b.pid(), "VmRSS");
  auto w =
      ok(b, "jsonl_read_window",
         {{"id", info["id"]}, {"start", 0}, {"limit", 100}, {"columns", json::array({0})}}, 300);
  const long peak = status_kib(b.pid(), "VmHWM");
  ::testing::Test::RecordProperty("window_peak_kib", std::to_string(peak - before));
  ASSERT_EQ(w["len"], lines + 1);
  EXPECT_EQ(w["columns"][0]["values"][0], "small");
  std::vector<int> bad;
  for (int i = 1; i <= lines; ++i) {
    bad.push_back(i);
  }
  EXPECT_EQ(w["badRows"], json(bad));
  // Every line whole at once would be 2.5 GiB; one at a time (its text, the parser's padded
  // copy, what the sanitizer keeps of freed blocks) stays far below.
  EXPECT_LT(peak - before, 1024L * 1024) << "peak " << peak << " KiB, before " << before << " KiB";
}

TEST(FileBounds, SigtermDuringASaveLeavesNoTemporary) {
  BridgeSession b;
  ASSERT_TRUE(b.started()) << b.stderr_text();
  const fs::path dir = fs::path(b.home()) / "work";
  fs::create_directories(dir);
  const fs::path path = dir / "big.csv";
  {
    std::ofstream out(path, std::ios::binary);
    std::string block;
    for (int i = 0; i < 4096; ++i) {
      block += "row" + std::to_string(i) + ",some text that makes the file long enough,42\n";
    }
    out << "h1,h2,h3\n";
    while (out.tellp() < (64L << 20)) {
      out << block;
    }
  }
  const auto size = fs::file_size(path);
  auto info = ok(b, "csv_open", {{"source", {{"kind", "local"}, {"path", path.string()}}}});
  ok(b, "csv_set_cell", {{"id", info["id"]}, {"row", 0}, {"column", 0}, {"value", "edited"}});
  // The save runs in its own call; the test waits until its temporary shows, then ends the
  // process.
  std::thread save([&] {
    (void)b.call("csv_save", json({{"id", info["id"]}, {"onEvent", "__CHANNEL__:1"}}).dump(), 300);
  });
  auto temporary = [&] {
    for (const auto& e : fs::directory_iterator(dir)) {
      if (e.path().filename().string().starts_with(".big.csv.tmp-")) {
        return true;
      }
    }
    return false;
  };
  bool seen = false;
  for (int i = 0; i < 600000 && !seen; ++i) {
    seen = temporary();
  }
  ASSERT_TRUE(seen) << "the save never wrote a temporary";
  ASSERT_EQ(::kill(b.pid(), SIGTERM), 0);
  EXPECT_EQ(b.wait_exit(60000), 128 + SIGTERM);
  save.join();
  EXPECT_FALSE(temporary());
  EXPECT_EQ(fs::file_size(path), size);
}

}  // namespace
}  // namespace nebrix::testing
