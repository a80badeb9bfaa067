// Export targets that are not regular files, and another user's file, in every format of the
// Parquet viewer.
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "parquet_harness.hpp"
#include "peers/export_targets.hpp"

using nebrix::Json;
using nebrix::parquet_test::duck;
using nebrix::parquet_test::Harness;
namespace fs = std::filesystem;

TEST(ParquetExportTarget, ATargetThatIsNotARegularFileIsRefusedAndLeftAsItWas_Issue51) {
  Harness h;
  auto id = h.open_local(nebrix::parquet_test::sample(h.dir(), "m.parquet", 100, 50))["id"];
  const fs::path dir = h.dir().path() / "targets";
  fs::create_directory(dir);
  nebrix::testing::expect_non_regular_targets_refused(
      dir, {"parquet", "csv", "json"}, nebrix::testing::exporter(h, "parquet_export", id));
}

TEST(ParquetExportTarget, AnotherUsersFileKeepsItsOwnerAndGroup_Issue51) {
  Harness h;
  auto id = h.open_local(nebrix::parquet_test::sample(h.dir(), "m.parquet", 100, 50))["id"];
  nebrix::testing::expect_owner_kept(h.dir().path(), {"parquet", "csv", "json"},
                                     nebrix::testing::exporter(h, "parquet_export", id));
}
