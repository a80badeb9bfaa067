// A Parquet file opened through a link is saved where the link leads, and the link stays;
// DuckDB writes the source.
#include <filesystem>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "parquet_harness.hpp"
#include "peers/export_targets.hpp"
#include "peers/link_saves.hpp"

using nebrix::Json;
using nebrix::parquet_test::Harness;
namespace fs = std::filesystem;
namespace t = nebrix::testing;

// Makes one source file, then hands the shared link check two callbacks: the first puts a fresh
// copy at a given path, the second opens a path, edits a cell and saves in place.
TEST(ParquetSave, ASaveThroughALinkUpdatesTheFileItLeadsTo_Issue63) {
  Harness h;
  const auto src = nebrix::parquet_test::sample(h.dir(), "src.parquet", 100, 50);
  t::expect_saves_through_links(
      h.dir().path() / "saves", "parquet",
      [&src](const fs::path& p) {
        fs::create_directories(p.parent_path());
        // Overwriting lets the check ask for the same path again.
        fs::copy_file(src, p, fs::copy_options::overwrite_existing);
      },
      [&h](const fs::path& p) -> std::optional<std::string> {
        const std::string id = h.open_local(p)["id"];
        h.ok("parquet_set_cell", {{"id", id}, {"row", 1}, {"column", 1}, {"value", "edited"}});
        Json saved = h.run("parquet_save", {{"id", id}});
        if (saved["type"] != "done") {
          // The last event's text is the failure report; nullopt means the save worked.
          return saved.dump();
        }
        return std::nullopt;
      });
}
