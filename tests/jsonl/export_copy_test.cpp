// The whole-file copies of the CSV and JSON Lines exports go through one writer, so they end
// alike: one closing message, and one wording of a failed write.
#include <csignal>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <sys/resource.h>

#include "brookvault/export_pipeline.hpp"
#include "brookvault/table_files.hpp"
#include "jsonl_harness.hpp"
#include "peers/rewrite_in_place.hpp"

namespace fs = std::filesystem;
using nebrix::Json;
namespace ep = nebrix::export_pipeline;

namespace {

// About 4 MiB, so the copy passes its 1 MiB buffer and writes as it goes; `digit` changes the
// bytes but not the size.
std::string rows(bool csv, char digit) {
  std::string out = csv ? "i,s\n" : "";
  for (int i = 0; i < 100000; ++i) {
    const std::string n = std::to_string(100000 + i);
    const std::string s = std::string(24, digit);
    out += csv ? n + "," + s + "\n" : "{\"i\":" + n + ",\"s\":\"" + s + "\"}\n";
  }
  return out;
}

// Makes every write past `bytes` of a file fail with EFBIG ("File too large"), as a full disk
// would, while it lives.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    EXPECT_EQ(::getrlimit(RLIMIT_FSIZE, &old_), 0);
    handler_ = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = old_;
    small.rlim_cur = bytes;
    EXPECT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &old_);
    std::signal(SIGXFSZ, handler_);
  }

 private:
  rlimit old_{};
  void (*handler_)(int) = nullptr;
};

}  // namespace

// For each viewer's copy: run to its end it is the file byte for byte on the fast path; a file
// rewritten under it, or a write that fails, ends the run with exactly one closing message,
// "failed" with the sentence the command fails with, and leaves no target.
TEST(ExportCopy, TheCsvAndJsonLinesCopiesEndAlike_Issue68) {
  const std::string refused(nebrix::table_files::export_refused_text);
  struct Viewer {
    const char* name;
    bool csv;
    std::function<std::unique_ptr<nebrix::csv_test::FileHarness>()> harness;
    const char* command;
    Json options;
  };
  const Viewer viewers[] = {
      {"csv",
       true,
       [] { return std::make_unique<nebrix::csv_test::Harness>(); },
       "csv_export",
       {{"format", "csv"}, {"header", true}}},
      {"jsonl",
       false,
       [] { return std::make_unique<nebrix::jsonl_test::Harness>(); },
       "jsonl_export",
       {{"format", "jsonl"}}},
  };
  enum class Fault { none, rewritten, write_fails };
  for (const auto& v : viewers) {
    for (const Fault fault : {Fault::none, Fault::rewritten, Fault::write_fails}) {
      SCOPED_TRACE(std::string(v.name) + ", fault " + std::to_string(static_cast<int>(fault)));
      auto h = v.harness();
      const std::string ours = rows(v.csv, 'a');
      const auto path = h->dir().write(v.csv ? "t.csv" : "t.jsonl", ours);
      const std::string id = h->open_local(path)["id"];
      const auto target = h->dir().path() / "out";
      Json options = v.options;
      options["path"] = target.string();
      auto [ref, ch] = h->channel();
      bool changed = false;
      const ep::Hold hold(ep::Stage::written, [&](std::uint64_t) {
        if (fault == Fault::rewritten && !std::exchange(changed, true)) {
          nebrix::test_peers::rewrite_in_place(path, rows(v.csv, 'b'));
        }
      });
      const Json args = {{"id", id}, {"options", options}, {"onEvent", ref}};
      std::optional<FileSizeLimit> limit;
      if (fault == Fault::write_fails) {
        limit.emplace(64 << 10);
      }
      auto answer = h->call(v.command, args);
      limit.reset();
      const auto msgs = h->messages(ch);
      if (fault == Fault::none) {
        ASSERT_TRUE(answer.has_value()) << answer.error();
        ASSERT_EQ(msgs.size(), 1U) << Json(msgs).dump();
        EXPECT_EQ(msgs[0]["type"], "done");
        EXPECT_EQ(msgs[0]["fastPath"], true) << "not the whole-file copy";
        EXPECT_EQ(msgs[0]["bytes"], ours.size());
        EXPECT_TRUE(nebrix::csv_test::slurp(target.string()) == ours);
        continue;
      }
      const std::string sentence =
          fault == Fault::rewritten ? refused : "Could not write the export: File too large";
      ASSERT_FALSE(answer.has_value());
      EXPECT_EQ(answer.error(), sentence);
      EXPECT_EQ(Json(msgs), Json::array({{{"type", "failed"}, {"message", sentence}}}));
      EXPECT_FALSE(fs::exists(target));
    }
  }
}
