// Export targets that are not regular files, and another user's file.
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "jsonl_harness.hpp"
#include "peers/export_targets.hpp"

using nebrix::Json;
using nebrix::jsonl_test::Harness;
namespace fs = std::filesystem;

// The whole-file copy and the written rows both refuse, before anything is staged.
TEST(JsonlExportTarget, ATargetThatIsNotARegularFileIsRefusedAndLeftAsItWas_Issue51) {
  Harness h;
  auto id =
      h.open_local(h.dir().write("src.jsonl", "{\"a\":1,\"b\":2}\n{\"a\":3,\"b\":4}\n"))["id"];
  for (const auto& [where, options] :
       {std::pair{"copy", Json::object()}, std::pair{"rows", Json{{"columns", {1}}}}}) {
    SCOPED_TRACE(where);
    const fs::path dir = h.dir().path() / where;
    fs::create_directory(dir);
    nebrix::testing::expect_non_regular_targets_refused(
        dir, {"jsonl", "csv"}, nebrix::testing::exporter(h, "jsonl_export", id, options));
  }
}

TEST(JsonlExportTarget, AnotherUsersFileKeepsItsOwnerAndGroup_Issue51) {
  Harness h;
  auto id =
      h.open_local(h.dir().write("src.jsonl", "{\"a\":1,\"b\":2}\n{\"a\":3,\"b\":4}\n"))["id"];
  nebrix::testing::expect_owner_kept(h.dir().path(), {"jsonl", "csv"},
                                     nebrix::testing::exporter(h, "jsonl_export", id));
}
