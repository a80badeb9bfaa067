// A JSON Lines file opened through a link is saved where the link leads, and the link stays.
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "jsonl_harness.hpp"
#include "peers/export_targets.hpp"
#include "peers/link_saves.hpp"

using nebrix::jsonl_test::Harness;
namespace fs = std::filesystem;
namespace t = nebrix::testing;

TEST(JsonlSave, ASaveThroughALinkUpdatesTheFileItLeadsTo_Issue63) {
  Harness h;
  t::expect_saves_through_links(
      h.dir().path(), "jsonl",
      [](const fs::path& p) { std::ofstream(p) << "{\"a\":1}\n{\"a\":2}\n"; },
      [&h](const fs::path& p) -> std::optional<std::string> {
        auto id = h.open_local(p)["id"];
        h.ok("jsonl_set_line", {{"id", id}, {"row", 0}, {"text", "{\"a\":10}"}});
        return t::save_to_end(h, "jsonl_save", id);
      });
}
