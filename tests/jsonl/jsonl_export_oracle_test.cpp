// JSON Lines exports checked against Python's json and csv modules: a column named twice is
// written twice with the line's value, over strings with escapes, and a file of no lines
// exports in every kind.
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "jsonl_harness.hpp"
#include "peers/export_oracle.hpp"

namespace nebrix {
namespace {

namespace fs = std::filesystem;
using jsonl_test::Harness;

// Reads the source's objects with json, and for each case reads the export back: JSON Lines
// with json (the pairs in order, a name given twice kept twice; a missing member left out), CSV
// with csv (a string's text, any other value as JSON writes it, a missing or null one empty).
// Prints one [case index, wanted, got] per wrong export.
constexpr const char* oracle_script = R"PY(
import csv, io, json, sys

csv.field_size_limit(1 << 30)

job = json.load(open(sys.argv[1], encoding='utf-8'))
objs = [json.loads(l) for l in open(job['source'], encoding='utf-8') if l.strip()]
names = job['names']
wrong = []
for k, case in enumerate(job['cases']):
    got = open(case['out'], encoding='utf-8', newline='').read()
    cols = [c for c in case['columns'] if c < len(names)] if case['columns'] else list(range(len(names)))
    if case['format'] == 'jsonl':
        want = [[[names[c], o[names[c]]] for c in cols if names[c] in o] for o in objs]
        have = [json.loads(l, object_pairs_hook=lambda p: [list(x) for x in p]) for l in got.splitlines()]
    else:
        def cell(v):
            return '' if v is None else v if isinstance(v, str) else json.dumps(v)
        want = ([[names[c] for c in cols]] if case['header'] else []) + \
               [[cell(o.get(names[c])) for c in cols] for o in objs]
        have = list(csv.reader(io.StringIO(got, newline='')))
    if have != want:
        wrong.append([k, json.dumps(want)[:400], json.dumps(have)[:400]])
print(json.dumps(wrong))
)PY";

Json exported(Harness& h, const std::string& id, const Json& options) {
  return csv_test::run_to_end(h, "jsonl_export", {{"id", id}, {"options", options}});
}

// Runs every case through the command ("done" each time) and answers Python's list of wrong
// exports; null when Python could not run.
Json check(Harness& h, const fs::path& src, const std::string& id, const std::vector<Json>& cases) {
  Json job = {{"source", src.string()}, {"names", Json::array()}, {"cases", Json::array()}};
  {
    std::lock_guard lock(h.state().jsonl_files.mu);
    for (const auto& c : h.state().jsonl_files.files.at(id).columns) {
      job["names"].push_back(c.name);
    }
  }
  for (std::size_t k = 0; k < cases.size(); ++k) {
    Json options = cases[k];
    options["path"] = (h.dir().path() / ("out-" + std::to_string(k))).string();
    const Json last = exported(h, id, options);
    EXPECT_EQ(last["type"], "done") << options.dump() << " " << last.dump();
    job["cases"].push_back(options);
    job["cases"].back()["out"] = options["path"];
  }
  return test_peers::wrong_exports(h.dir().path(), oracle_script, job);
}

void expect_right(const Json& wrong, const std::vector<Json>& cases) {
  test_peers::expect_right(wrong, [&](std::size_t k) { return cases[k].dump(); });
}

TEST(JsonlExportOracle, AColumnNamedTwiceIsWrittenTwiceWithTheLinesValue_Issue63) {
  Harness h;
  std::string text;
  for (int i = 0; i < 3000; ++i) {
    text += "{\"id\":" + std::to_string(i) + ",\"s\":" +
            (i % 2 == 0 ? "\"x \\\"q\\\" " + std::to_string(i) + "\""
                        : "\"x,y\\n\\u00e9 " + std::to_string(i) + "\"") +
            (i % 3 == 0 ? "" : ",\"t\":" + std::string(i % 3 == 1 ? "true" : "null")) + "}\n";
  }
  const auto src = h.dir().write("twice.jsonl", text);
  const std::string id = h.open_local(src)["id"];
  std::vector<Json> cases;
  for (const char* format : {"jsonl", "csv"}) {
    for (const Json& columns : {Json{1, 1}, Json{1, 1, 0}, Json{2, 1, 2, 1}}) {
      cases.push_back({{"format", format}, {"columns", columns}, {"header", true}});
    }
  }
  expect_right(check(h, src, id, cases), cases);
}

TEST(JsonlExportOracle, AFileOfNoLinesExportsInEveryKind_Issue63) {
  Harness h;
  const auto src = h.dir().write("none.jsonl", "");
  const std::string id = h.open_local(src)["id"];
  const std::vector<Json> cases = {
      {{"format", "jsonl"}, {"columns", Json::array()}},
      {{"format", "jsonl"}, {"columns", {0, 0}}},
      {{"format", "csv"}, {"columns", Json::array()}, {"header", true}},
      {{"format", "csv"}, {"columns", Json::array()}, {"header", false}},
  };
  expect_right(check(h, src, id, cases), cases);
}

}  // namespace
}  // namespace nebrix
