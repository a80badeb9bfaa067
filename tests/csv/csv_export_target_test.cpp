// Export targets that are not regular files, and another user's file.
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "csv_harness.hpp"
#include "peers/export_targets.hpp"

using nebrix::Json;
using nebrix::csv_test::Harness;
namespace fs = std::filesystem;

// The whole-file copy and the written rows both refuse, before they open the target.
TEST(CsvExportTarget, ATargetThatIsNotARegularFileIsRefusedAndLeftAsItWas_Issue51) {
  Harness h;
  auto id = h.open_local(h.dir().write("src.csv", "a,b\n1,2\n3,4\n"))["id"];
  for (const auto& [where, options] :
       {std::pair{"copy", Json::object()}, std::pair{"rows", Json{{"columns", {1, 0}}}}}) {
    SCOPED_TRACE(where);
    const fs::path dir = h.dir().path() / where;
    fs::create_directory(dir);
    nebrix::testing::expect_non_regular_targets_refused(
        dir, {"csv", "jsonl"}, nebrix::testing::exporter(h, "csv_export", id, options));
  }
}

TEST(CsvExportTarget, AnotherUsersFileKeepsItsOwnerAndGroup_Issue51) {
  Harness h;
  auto id = h.open_local(h.dir().write("src.csv", "a,b\n1,2\n3,4\n"))["id"];
  nebrix::testing::expect_owner_kept(h.dir().path(), {"csv", "jsonl"},
                                     nebrix::testing::exporter(h, "csv_export", id));
}
