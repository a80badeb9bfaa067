// Steps the edit-race tests of the CSV and JSON Lines viewers share.
#pragma once

#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "brookvault/table_save.hpp"
#include "csv_harness.hpp"

namespace nebrix::csv_test {

// The file `reader` (a DuckDB table function call) reads, as DuckDB reads it: its row count as
// "n", and for each k in `keys` the `value` of the row whose `key` is k as `prefix`k (null for a
// key not in it).
inline Json saved_values(const TempDir& dir, const std::string& reader, const std::string& key,
                         const std::string& value, const std::string& prefix,
                         const std::vector<int>& keys) {
  std::string sql = "SELECT count(*)::INTEGER AS n";
  for (int k : keys) {
    sql += ", max(" + value + ") FILTER (" + key + " = " + std::to_string(k) + ") AS " + prefix +
           std::to_string(k);
  }
  sql += " FROM " + reader;
  auto got = duckdb(dir, sql);
  if (!got) {
    ADD_FAILURE() << "DuckDB peer missing: run scripts/bootstrap (tests/peers/node)";
    return Json();
  }
  return (*got)[0];
}

// Each of `edits` (a command and its arguments but the file's id) on `id` fails with `refused`.
template <class H>
void expect_each_refused(H& h, const std::string& id,
                         std::span<const std::pair<const char*, Json>> edits,
                         std::string_view refused) {
  for (const auto& [command, args] : edits) {
    SCOPED_TRACE(std::string(command) + " " + args.dump());
    Json with_id = args;
    with_id["id"] = id;
    EXPECT_EQ(h.err(command, with_id), refused);
  }
}

// No row [0, rows) that `get` (a command taking "id" and "row") answers with text holds `text`.
template <class H>
void expect_no_row_holds(H& h, std::string_view get, const std::string& id, int rows,
                         std::string_view text) {
  for (int row = 0; row < rows; ++row) {
    const Json got = h.ok(get, {{"id", id}, {"row", row}});
    if (got.is_string()) {
      EXPECT_EQ(got.get<std::string>().find(text), std::string::npos) << row;
    }
  }
}

// The points of a save at which a test holds it: while it writes (its first "progress", so the
// file needs over 5,000 rows), after its last read (before its checks and the rename), and after
// the rename (before the file is indexed again, when the file on disk is not the indexed one).
enum class SaveAt { writing, after_last_read, after_replace };
inline constexpr std::pair<SaveAt, const char*> save_stages[] = {
    {SaveAt::writing, "while it writes"},
    {SaveAt::after_last_read, "after its last read"},
    {SaveAt::after_replace, "after the rename"},
};

// Runs `save` on `id` held at `at` while `between` runs; answers the save's last message.
template <class H>
Json save_held_at(H& h, std::string_view save, const std::string& id, SaveAt at,
                  const std::function<void()>& between) {
  if (at == SaveAt::writing) {
    return held_run(h, save, {{"id", id}}, between);
  }
  const table_save::Hold hold(at == SaveAt::after_last_read ? table_save::Stage::after_last_read
                                                            : table_save::Stage::after_replace,
                              between);
  return run_to_end(h, save, {{"id", id}});
}

// Runs `save` on `id`, whose file is `p`, and takes the file away right after the save put it in
// place, so that it cannot be indexed again; the save must fail. Answers what it had written.
template <class H>
std::string save_and_take_away(H& h, std::string_view save, const std::string& id,
                               const std::filesystem::path& p) {
  std::string written;
  auto [ref, ch] = h.channel();
  {
    const table_save::Hold hold(table_save::Stage::after_replace, [&] {
      written = slurp(p);
      std::filesystem::remove(p);
    });
    h.err(save, {{"id", id}, {"onEvent", ref}});
  }
  const auto msgs = h.messages(ch);
  EXPECT_FALSE(msgs.empty());
  if (!msgs.empty()) {
    EXPECT_EQ(msgs.back()["type"], "failed");
  }
  return written;
}

}  // namespace nebrix::csv_test
