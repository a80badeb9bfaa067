// A CSV file opened through a link is saved where the link leads, and the link stays.
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "csv_harness.hpp"
#include "peers/export_targets.hpp"
#include "peers/link_saves.hpp"

using nebrix::csv_test::Harness;
namespace fs = std::filesystem;
namespace t = nebrix::testing;

TEST(CsvSave, ASaveThroughALinkUpdatesTheFileItLeadsTo_Issue63) {
  Harness h;
  t::expect_saves_through_links(
      h.dir().path(), "csv", [](const fs::path& p) { std::ofstream(p) << "a,b\n1,2\n3,4\n"; },
      [&h](const fs::path& p) -> std::optional<std::string> {
        auto id = h.open_local(p)["id"];
        h.ok("csv_set_cell", {{"id", id}, {"row", 0}, {"column", 1}, {"value", "edited"}});
        return t::save_to_end(h, "csv_save", id);
      });
}
