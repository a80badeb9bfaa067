// The column index our writer puts (page bounds, null pages and counts, text bounds cut short)
// read back by us and by hyparquet, and reads that use it: pages ruled out by a test are not
// read, and what is left gives DuckDB's answer.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "duckdb_cases.hpp"
#include "parquet_harness.hpp"
#include "platform/parquet/compute.hpp"
#include "platform/parquet/writer.hpp"

namespace nebrix::parquet_test {
namespace {

using columnar::CompareOp;
using columnar::TypeId;
using parquet::PageTest;
using parquet::RowRuns;

// Every batch of the file at `source` written again with `props`, keeping its schema.
std::string rewrite(const std::filesystem::path& source, parquet::WriterProperties props) {
  auto fs = parquet::FileSource::open(source);
  EXPECT_TRUE(fs.has_value());
  auto meta = parquet::read_metadata(**fs);
  EXPECT_TRUE(meta.has_value());
  auto batches = read_batches(source);
  EXPECT_TRUE(batches.has_value()) << (batches ? "" : batches.error().message);
  if (!batches || batches->empty()) {
    return {};
  }
  parquet::StringSink sink;
  auto w =
      parquet::Writer::open(sink, batches->front().schema, std::move(props), meta->meta->schema);
  EXPECT_TRUE(w.has_value()) << (w ? "" : w.error().message);
  if (!w) {
    return {};
  }
  for (const auto& b : *batches) {
    auto ok = (*w)->write(b);
    EXPECT_TRUE(ok.has_value()) << (ok ? "" : ok.error().message);
  }
  EXPECT_TRUE((*w)->finish().has_value());
  return sink.out;
}

std::string write_one(const columnar::SchemaPtr& schema, const columnar::RecordBatch& batch,
                      const parquet::WriterProperties& props) {
  parquet::StringSink sink;
  auto w = parquet::Writer::open(sink, schema, props);
  EXPECT_TRUE(w.has_value()) << (w ? "" : w.error().message);
  if (!w) {
    return {};
  }
  EXPECT_TRUE((*w)->write(batch).has_value());
  EXPECT_TRUE((*w)->finish().has_value());
  return sink.out;
}

// One column of one row group, read whole.
columnar::ArrayPtr read_column(parquet::ByteSource& src, const parquet::ParsedFile& file,
                               std::size_t group, std::size_t root) {
  parquet::ReadOptions o;
  o.row_groups = std::vector<std::size_t>{group};
  o.roots = std::vector<std::size_t>{root};
  o.batch_size = std::size_t{1} << 30;
  auto r = parquet::Reader::make(src, file, o);
  EXPECT_TRUE(r.has_value());
  auto b = r->next();
  EXPECT_TRUE(b.has_value() && b->has_value()) << (b ? "" : b.error().message);
  return b && *b ? (*b)->columns[0] : nullptr;
}

// Checks that the page index of every top-level leaf bounds the values of each of its pages and
// counts its nulls; gives how many chunks of more than one page it checked.
int expect_pages_bounded(parquet::ByteSource& src, const parquet::ParsedFile& file) {
  int checked = 0;
  for (std::size_t g = 0; g < file.meta->row_groups.size(); ++g) {
    for (std::size_t root = 0; root < file.schema->fields.size(); ++root) {
      const auto& leaves = file.descriptor->root_leaves[root];
      if (leaves.size() != 1 || file.descriptor->leaves[leaves[0]].path.size() != 1) {
        continue;
      }
      auto pages = parquet::page_extremes(file, g, leaves[0]);
      if (!pages) {
        continue;
      }
      const std::string& name = file.schema->fields[root].name;
      SCOPED_TRACE(fmt::format("group {} column {}", g, name));
      auto col = read_column(src, file, g, root);
      if (!col) {
        return checked;
      }
      checked += pages->rows.size() > 1 ? 1 : 0;
      for (std::size_t p = 0; p < pages->rows.size(); ++p) {
        auto [lo, hi] = pages->rows[p];
        std::int64_t nulls = 0;
        int bad = 0;
        for (auto r = lo; r < hi; ++r) {
          if (col->is_null(r)) {
            ++nulls;
            continue;
          }
          const auto i = static_cast<std::int64_t>(p);
          if (pages->mins->is_null(i)) {
            ADD_FAILURE() << "page " << p << " has no bounds";
            return checked;
          }
          auto above = columnar::compare_values(*col, r, *pages->mins, i);
          auto below = columnar::compare_values(*col, r, *pages->maxs, i);
          if (!above || !below) {
            ADD_FAILURE() << "page " << p << " bounds do not compare";
            return checked;
          }
          if ((*above < 0 || *below > 0) && ++bad < 5) {
            ADD_FAILURE() << "page " << p << " row " << r << ": "
                          << columnar::format_value(*col, r).value_or("?") << " is outside "
                          << columnar::format_value(*pages->mins, i).value_or("?") << " .. "
                          << columnar::format_value(*pages->maxs, i).value_or("?");
          }
        }
        EXPECT_EQ(pages->null_counts[p], nulls) << "page " << p;
        EXPECT_EQ(pages->null_pages[p], nulls == hi - lo) << "page " << p;
      }
    }
  }
  return checked;
}

TEST(ParquetPageIndex, ColumnIndexBoundsEveryPageOfEveryColumnKind) {
  NEBRIX_NEED_PEERS();
  TempDir dir;
  auto source = dir.file("source.parquet");
  duckdb(dir, make_sql(source.string(), "ROW_GROUP_SIZE 2048", 5000));
  parquet::WriterProperties props;
  props.max_row_group_rows = 1500;
  props.data_page_rows = 97;
  auto out = dir.write("paged.parquet", rewrite(source, props));
  // DuckDB reads it as it read the source, and so does our reader.
  EXPECT_TRUE(duckdb(dir, expect_sql(out.string())) == duckdb(dir, expect_sql(source.string())));
  expect_same(dir, out);

  auto src = parquet::FileSource::open(out);
  ASSERT_TRUE(src.has_value());
  auto file = parquet::read_metadata(**src);
  ASSERT_TRUE(file.has_value());
  // Every flat column has bounds: numbers, decimals, dates and times, text, binary, UUIDs.
  std::vector<std::string> bounded;
  for (std::size_t root = 0; root < file->schema->fields.size(); ++root) {
    const auto& leaves = file->descriptor->root_leaves[root];
    if (leaves.size() == 1 && parquet::page_extremes(*file, 0, leaves[0])) {
      bounded.push_back(file->schema->fields[root].name);
    }
  }
  EXPECT_EQ(bounded,
            (std::vector<std::string>{"i32",   "i64",   "str", "dbl",  "flt",  "flag", "dec9",
                                      "dec18", "dec38", "day", "ts",   "tsns", "tod",  "u8",
                                      "u16",   "u32",   "u64", "blob", "uid",  "late"}));
  EXPECT_EQ(expect_pages_bounded(**src, *file), 4 * 20);
  // Nested leaves get a column index too, though we read none of it.
  const auto& chunk = file->meta->row_groups[0].columns.back();
  EXPECT_TRUE(chunk.column_index_offset.has_value());

  // hyparquet parses the same index: pages, null pages and counts, order and bounds.
  Json hy = hyparquet("index", out.string());
  ASSERT_TRUE(hy.is_array());
  int compared = 0;
  for (const auto& ci : hy) {
    std::string name = ci["column"];
    std::size_t g = ci["group"];
    if (name != "i32" && name != "i64" && name != "str") {
      continue;
    }
    SCOPED_TRACE(fmt::format("hyparquet: group {} column {}", g, name));
    std::size_t root = 0;
    while (file->schema->fields[root].name != name) {
      ++root;
    }
    std::size_t leaf = file->descriptor->root_leaves[root][0];
    auto pages = parquet::page_extremes(*file, g, leaf);
    ASSERT_TRUE(pages.has_value());
    ASSERT_EQ(ci["null_pages"].size(), pages->rows.size());
    for (std::size_t p = 0; p < pages->rows.size(); ++p) {
      const auto i = static_cast<std::int64_t>(p);
      EXPECT_EQ(ci["null_pages"][p].get<bool>(), pages->null_pages[p]);
      const Json& nulls = ci["null_counts"][p];
      EXPECT_EQ(nulls.is_string() ? nulls.get<std::string>() : nulls.dump(),
                std::to_string(pages->null_counts[p]));
      auto want_min = columnar::format_value(*pages->mins, i);
      Json theirs = ci["min_values"][p];
      EXPECT_EQ(theirs.is_string() ? theirs.get<std::string>() : theirs.dump(),
                want_min.value_or(""));
    }
    // i32 and i64 rise page by page; the text does once its numbers all have four digits.
    EXPECT_EQ(ci["boundary_order"], name == "str" && g == 0 ? "UNORDERED" : "ASCENDING");
    ++compared;
  }
  EXPECT_EQ(compared, 12);
}

TEST(ParquetPageIndex, NullPagesAndTextBoundsCutShort) {
  auto schema = std::make_shared<columnar::Schema>();
  schema->fields = {{"n", columnar::make_type(TypeId::int64), true, {}},
                    {"t", columnar::make_type(TypeId::utf8), true, {}},
                    {"b", columnar::make_type(TypeId::binary), true, {}},
                    {"d", columnar::make_type(TypeId::float64), true, {}}};
  columnar::ArrayBuilder n(schema->fields[0].type);
  columnar::ArrayBuilder t(schema->fields[1].type);
  columnar::ArrayBuilder b(schema->fields[2].type);
  columnar::ArrayBuilder d(schema->fields[3].type);
  // Pages of 10 rows: page 0 mixed, page 1 all null, then long values of every kind that must
  // be cut: ASCII, two-byte letters, the last code point, 0xff bytes; page 4 holds -0.0 and 0.0.
  const std::string ascii(100, 'q');
  const std::string letters = [] {
    std::string s;
    for (int i = 0; i < 60; ++i) {
      s += "é";
    }
    return s;
  }();
  const std::string top = [] {
    std::string s = "x";
    for (int i = 0; i < 30; ++i) {
      s += "\xf4\x8f\xbf\xbf";  // U+10FFFF
    }
    return s;
  }();
  for (int r = 0; r < 50; ++r) {
    int page = r / 10;
    if (page == 1 || (page == 0 && r % 3 == 0)) {
      n.append_null();
      t.append_null();
      b.append_null();
      d.append_null();
      continue;
    }
    n.append_int(r * 7);
    d.append_float(page == 4 ? (r % 2 == 0 ? -0.0 : 0.0) : r / 4.0);
    switch (page) {
      case 2:
        t.append_bytes(ascii + std::to_string(r));
        b.append_bytes(std::string(80, '\xff') + std::to_string(r));
        break;
      case 3:
        t.append_bytes(letters + (r % 2 == 0 ? "a" : "b"));
        b.append_bytes(std::string(70, 'a') + std::string(10, '\xff'));
        break;
      case 4:
        t.append_bytes(top + std::to_string(r));
        b.append_bytes(std::string(70, '\x01'));
        break;
      default:
        t.append_bytes("s" + std::to_string(r));
        b.append_bytes("b" + std::to_string(r));
        break;
    }
  }
  columnar::RecordBatch batch{schema, {n.finish(), t.finish(), b.finish(), d.finish()}, 50};
  parquet::WriterProperties props;
  props.data_page_rows = 10;
  props.dictionary = false;
  std::string bytes = write_one(schema, batch, props);
  parquet::MemorySource src(bytes);
  auto file = parquet::read_metadata(src);
  ASSERT_TRUE(file.has_value()) << file.error().message;
  EXPECT_EQ(expect_pages_bounded(src, *file), 3);

  const auto& ci = file->meta->page_index->column[0];
  // The null page: flagged, empty bounds, all ten rows counted.
  ASSERT_TRUE(ci[0].has_value());
  EXPECT_EQ(ci[0]->null_pages, (std::vector<bool>{false, true, false, false, false}));
  EXPECT_EQ(ci[0]->null_counts, (std::vector<std::int64_t>{4, 10, 0, 0, 0}));
  EXPECT_EQ(ci[0]->min_values[1], "");
  EXPECT_EQ(ci[0]->boundary_order, parquet::BoundaryOrder::ascending);
  // Text bounds stay whole characters within 64 bytes; past U+10FFFF there is nothing to raise,
  // so the character before it is.
  ASSERT_TRUE(ci[1].has_value());
  EXPECT_EQ(ci[1]->min_values[2], ascii.substr(0, 64));
  EXPECT_EQ(ci[1]->max_values[2], ascii.substr(0, 63) + "r");
  EXPECT_EQ(ci[1]->min_values[3], letters.substr(0, 64));
  EXPECT_EQ(ci[1]->max_values[3], letters.substr(0, 62) + "ê");
  EXPECT_EQ(ci[1]->min_values[4], top.substr(0, 61));
  EXPECT_EQ(ci[1]->max_values[4], "y");
  // Binary bounds cut at a byte; 0xff bytes cannot be raised, so that chunk has no index.
  EXPECT_FALSE(ci[2].has_value());
  // Zeros of either sign lie within -0.0 .. +0.0.
  ASSERT_TRUE(ci[3].has_value());
  auto zero = parquet::decode_stat_value(*file, 3, ci[3]->min_values[4]);
  ASSERT_TRUE(zero.has_value());
  EXPECT_TRUE(std::signbit((**zero).floats[0]));

  // Chunk statistics cut a value past 4 KiB the same way rather than leave it out.
  auto one = std::make_shared<columnar::Schema>();
  one->fields = {schema->fields[1]};
  columnar::ArrayBuilder longest(one->fields[0].type);
  longest.append_bytes("a");
  longest.append_bytes(std::string(5000, 'z'));
  std::string small = write_one(one, {one, {longest.finish()}, 2}, props);
  parquet::MemorySource small_src(small);
  auto small_file = parquet::read_metadata(small_src);
  ASSERT_TRUE(small_file.has_value());
  const auto& st = *small_file->meta->row_groups[0].columns[0].meta_data->statistics;
  EXPECT_EQ(st.min_value, "a");
  EXPECT_EQ(st.max_value, std::string(4095, 'z') + "{");
}

// Rows of one column of one group that pass `test`, reading only `runs` (all rows without).
struct Scan {
  std::int64_t hits = 0;
  std::int64_t rows_read = 0;
  std::uint64_t bytes = 0;
};
Scan scan(parquet::ByteSource& src, const parquet::ParsedFile& file, std::size_t group,
          const std::vector<std::pair<std::size_t, PageTest>>& tests,
          const std::optional<RowRuns>& runs) {
  Scan out;
  std::vector<std::size_t> roots;
  for (const auto& [root, t] : tests) {
    roots.push_back(root);
  }
  std::sort(roots.begin(), roots.end());
  roots.erase(std::unique(roots.begin(), roots.end()), roots.end());
  parquet::ReadOptions o;
  o.row_groups = std::vector<std::size_t>{group};
  o.roots = roots;
  if (runs) {
    o.selection = parquet::to_selection(*runs);
  }
  auto r = parquet::Reader::make(src, file, o);
  EXPECT_TRUE(r.has_value());
  for (;;) {
    auto b = r->next();
    EXPECT_TRUE(b.has_value()) << (b ? "" : b.error().message);
    if (!b || !*b) {
      break;
    }
    std::vector<std::uint8_t> all(static_cast<std::size_t>((*b)->num_rows), 1);
    for (const auto& [root, t] : tests) {
      auto at =
          static_cast<std::size_t>(std::find(roots.begin(), roots.end(), root) - roots.begin());
      const auto& col = *(*b)->columns[at];
      auto mask = t.kind == PageTest::Kind::is_null ? columnar::is_null(col)
                  : t.kind == PageTest::Kind::not_null
                      ? columnar::is_not_null(col)
                      : *columnar::compare_scalar(col, t.op, *t.value);
      auto filled = columnar::fill_null(*mask);
      for (std::size_t k = 0; k < all.size(); ++k) {
        all[k] &= filled->ints[k] != 0 ? 1 : 0;
      }
    }
    out.hits += std::count(all.begin(), all.end(), 1);
    out.rows_read += (*b)->num_rows;
  }
  out.bytes = r->bytes_read();
  return out;
}

TEST(ParquetPageIndex, PrunedScansGiveDuckDbsCounts) {
  NEBRIX_NEED_PEERS();
  TempDir dir;
  auto source = dir.file("source.parquet");
  duckdb(dir, fmt::format(
                  "COPY (SELECT i AS id, (i * 7919) % 10007 AS scattered, CASE WHEN i % 11 = 0 "
                  "THEN NULL ELSE 'k' || lpad((i // 50)::VARCHAR, 5, '0') END AS key, i / 3.0 AS "
                  "x, CASE WHEN i >= 20000 AND i < 23000 THEN NULL ELSE i % 97 END AS m FROM "
                  "range(0, 30000) t(i)) TO '{}' (FORMAT parquet);",
                  source.string()));
  parquet::WriterProperties props;
  props.max_row_group_rows = 10000;
  props.data_page_rows = 500;
  auto out = dir.write("export.parquet", rewrite(source, props));
  auto src = parquet::FileSource::open(out);
  ASSERT_TRUE(src.has_value());
  auto file = parquet::read_metadata(**src);
  ASSERT_TRUE(file.has_value());
  auto root_of = [&](const std::string& name) {
    std::size_t r = 0;
    while (file->schema->fields[r].name != name) {
      ++r;
    }
    return r;
  };
  auto compare = [&](const std::string& name, CompareOp op, const std::string& text) {
    auto v = columnar::cast_text(file->schema->fields[root_of(name)].type, text);
    EXPECT_TRUE(v.has_value()) << text;
    return std::pair{root_of(name), PageTest{PageTest::Kind::compare, op, v ? *v : nullptr}};
  };
  auto nulls = [&](const std::string& name, bool want) {
    return std::pair{root_of(name),
                     PageTest{want ? PageTest::Kind::is_null : PageTest::Kind::not_null}};
  };
  struct Row {
    const char* sql;
    std::vector<std::pair<std::size_t, PageTest>> tests;
    bool prunes;  // some pages are ruled out
  };
  const std::vector<Row> table = {
      {"id = 12345", {compare("id", CompareOp::eq, "12345")}, true},
      {"id < 700", {compare("id", CompareOp::lt, "700")}, true},
      {"id <= 499", {compare("id", CompareOp::lte, "499")}, true},
      {"id >= 29000", {compare("id", CompareOp::gte, "29000")}, true},
      {"id > 29999", {compare("id", CompareOp::gt, "29999")}, true},
      {"id <> 5", {compare("id", CompareOp::neq, "5")}, false},
      {"id = -1", {compare("id", CompareOp::eq, "-1")}, true},
      {"key = 'k00100'", {compare("key", CompareOp::eq, "k00100")}, true},
      {"key > 'k00550'", {compare("key", CompareOp::gt, "k00550")}, true},
      {"key <= 'k00003'", {compare("key", CompareOp::lte, "k00003")}, true},
      {"x < 10.5", {compare("x", CompareOp::lt, "10.5")}, true},
      {"x > 9990", {compare("x", CompareOp::gt, "9990")}, false},
      {"scattered = 17", {compare("scattered", CompareOp::eq, "17")}, true},
      {"m IS NULL", {nulls("m", true)}, true},
      {"m IS NOT NULL", {nulls("m", false)}, true},
      {"id >= 12000 AND key = 'k00250'",
       {compare("id", CompareOp::gte, "12000"), compare("key", CompareOp::eq, "k00250")},
       true},
  };
  for (const auto& row : table) {
    SCOPED_TRACE(row.sql);
    Json want = duckdb(dir, fmt::format("SELECT count(*)::VARCHAR AS n FROM read_parquet('{}') "
                                        "WHERE {};",
                                        out.string(), row.sql));
    ASSERT_EQ(want.size(), 1u);
    Scan pruned;
    Scan whole;
    for (std::size_t g = 0; g < file->meta->row_groups.size(); ++g) {
      std::optional<RowRuns> runs;
      for (const auto& [root, t] : row.tests) {
        auto leaf = file->descriptor->root_leaves[root][0];
        auto rows = parquet::possible_rows(*file, g, leaf, t);
        if (rows) {
          runs = runs ? parquet::intersect_runs(*runs, *rows) : *rows;
        }
      }
      Scan p = runs && runs->empty() ? Scan{} : scan(**src, *file, g, row.tests, runs);
      Scan w = scan(**src, *file, g, row.tests, std::nullopt);
      pruned.hits += p.hits;
      pruned.rows_read += p.rows_read;
      pruned.bytes += p.bytes;
      whole.hits += w.hits;
      whole.rows_read += w.rows_read;
      whole.bytes += w.bytes;
    }
    EXPECT_EQ(std::to_string(pruned.hits), want[0]["n"].get<std::string>());
    EXPECT_EQ(pruned.hits, whole.hits);
    EXPECT_EQ(whole.rows_read, 30000);
    if (row.prunes) {
      EXPECT_LT(pruned.rows_read, whole.rows_read);
      EXPECT_LT(pruned.bytes, whole.bytes);
    } else {
      EXPECT_EQ(pruned.rows_read, whole.rows_read);
    }
  }
}

// Several runs of rows, with and without an offset index, give the rows of a whole read; a list
// column stops decoding once its window's rows are whole; only the columns asked for are read.
TEST(ParquetPageIndex, WindowsReadOnlyTheirColumnsAndPages) {
  auto schema = std::make_shared<columnar::Schema>();
  schema->fields = {
      {"n", columnar::make_type(TypeId::int64), false, {}},
      {"s", columnar::make_type(TypeId::utf8), true, {}},
      {"l", columnar::list_type({"item", columnar::make_type(TypeId::int64), true, {}}), true, {}}};
  columnar::ArrayBuilder n(schema->fields[0].type);
  columnar::ArrayBuilder s(schema->fields[1].type);
  columnar::ArrayBuilder l(schema->fields[2].type);
  const int rows = 300000;
  for (int i = 0; i < rows; ++i) {
    n.append_int(i);
    if (i % 5 == 0) {
      s.append_null();
    } else {
      s.append_bytes(fmt::format("v{}", i));
    }
    l.begin_list();
    for (int k = 0; k < 4; ++k) {
      l.child(0).append_int(i + k);
    }
    l.end_list();
  }
  columnar::RecordBatch batch{schema, {n.finish(), s.finish(), l.finish()}, rows};
  for (bool index : {true, false}) {
    SCOPED_TRACE(index ? "offset index" : "no offset index");
    parquet::WriterProperties props;
    props.write_offset_index = index;
    props.write_column_index = index;
    props.data_page_rows = 1000;
    props.dictionary = false;
    std::string bytes = write_one(schema, batch, props);
    parquet::MemorySource src(bytes);
    auto file = parquet::read_metadata(src);
    ASSERT_TRUE(file.has_value());
    EXPECT_EQ(file->meta->page_index.has_value(), index);

    // Runs across pages: rows as a whole read gives them.
    const RowRuns runs = {{3, 5}, {999, 1003}, {150000, 150010}, {299998, 300000}};
    parquet::ReadOptions o;
    o.selection = parquet::to_selection(runs);
    o.batch_size = 1 << 20;
    auto r = parquet::Reader::make(src, *file, o);
    ASSERT_TRUE(r.has_value());
    auto b = r->next();
    ASSERT_TRUE(b.has_value() && b->has_value()) << (b ? "" : b.error().message);
    ASSERT_EQ((*b)->num_rows, 18);
    std::size_t k = 0;
    for (auto [lo, hi] : runs) {
      for (auto row = lo; row < hi; ++row, ++k) {
        const auto i = static_cast<std::int64_t>(k);
        EXPECT_EQ((*b)->columns[0]->ints[k], row);
        EXPECT_EQ(columnar::format_value(*(*b)->columns[1], i),
                  row % 5 == 0 ? std::nullopt : std::optional(fmt::format("v{}", row)));
        EXPECT_EQ(columnar::dump_json(columnar::to_json(*(*b)->columns[2], i)),
                  fmt::format("[{},{},{},{}]", row, row + 1, row + 2, row + 3));
      }
    }

    // The first rows of the list column decode within a budget the whole column passes.
    for (auto [offset, fits] : {std::pair{0, true}, std::pair{rows - 10, false}}) {
      parquet::ReadOptions w;
      w.roots = std::vector<std::size_t>{2};
      w.offset = static_cast<std::uint64_t>(offset);
      w.limit = 10;
      w.memory_budget = std::uint64_t{4} << 20;
      auto wr = parquet::Reader::make(src, *file, w);
      ASSERT_TRUE(wr.has_value());
      auto wb = wr->next();
      // With an offset index the last rows' pages alone are read, so they fit too.
      EXPECT_EQ(wb.has_value(), fits || index) << (wb ? "" : wb.error().message);
      // Only the list column's bytes are read: with an index only a few pages of them, without
      // one the pages up to the window's last row.
      const auto& chunk = *file->meta->row_groups[0].columns[2].meta_data;
      if (index || offset == 0) {
        EXPECT_LT(wr->bytes_read() * 20, static_cast<std::uint64_t>(chunk.total_compressed_size));
      } else {
        EXPECT_LE(wr->bytes_read(), static_cast<std::uint64_t>(chunk.total_compressed_size));
      }
    }
  }
}

// A page index is the file's word only where it agrees with the chunk it describes.
TEST(ParquetPageIndex, IndexesThatDisagreeWithTheChunkAreNotUsed) {
  auto schema = std::make_shared<columnar::Schema>();
  schema->fields = {{"n", columnar::make_type(TypeId::int64), false, {}}};
  columnar::ArrayBuilder n(schema->fields[0].type);
  for (int i = 0; i < 1000; ++i) {
    n.append_int(i);
  }
  columnar::RecordBatch batch{schema, {n.finish()}, 1000};
  parquet::WriterProperties props;
  props.data_page_rows = 100;
  std::string bytes = write_one(schema, batch, props);
  parquet::MemorySource src(bytes);
  auto file = parquet::read_metadata(src);
  ASSERT_TRUE(file.has_value());
  const PageTest eq{PageTest::Kind::compare, CompareOp::eq,
                    *columnar::cast_text(schema->fields[0].type, "450")};
  auto good = parquet::possible_rows(*file, 0, 0, eq);
  ASSERT_TRUE(good.has_value());
  EXPECT_EQ(*good, (RowRuns{{400, 500}}));

  using Damage = void (*)(parquet::PageIndex&);
  const std::vector<std::pair<const char*, Damage>> damages = {
      {"a page past the chunk",
       [](parquet::PageIndex& pi) { pi.offset[0][0]->page_locations[4].offset += 1 << 20; }},
      {"a page before the chunk",
       [](parquet::PageIndex& pi) { pi.offset[0][0]->page_locations[0].offset = 0; }},
      {"a page longer than the chunk",
       [](parquet::PageIndex& pi) {
         pi.offset[0][0]->page_locations[9].compressed_page_size = 1 << 30;
       }},
      {"rows out of order",
       [](parquet::PageIndex& pi) { pi.offset[0][0]->page_locations[5].first_row_index = 50; }},
      {"a row past the group",
       [](parquet::PageIndex& pi) { pi.offset[0][0]->page_locations[9].first_row_index = 5000; }},
      {"bounds for fewer pages",
       [](parquet::PageIndex& pi) { pi.column[0][0]->min_values.pop_back(); }},
      {"null counts for more pages",
       [](parquet::PageIndex& pi) { pi.column[0][0]->null_counts.push_back(0); }},
  };
  for (const auto& [what, damage] : damages) {
    SCOPED_TRACE(what);
    auto meta = std::make_shared<parquet::FileMetaData>(*file->meta);
    damage(*meta->page_index);
    parquet::ParsedFile bad{meta, file->descriptor, file->schema};
    EXPECT_FALSE(parquet::possible_rows(bad, 0, 0, eq).has_value());
    // Reads fall back to the whole chunk and still give the right rows.
    parquet::ReadOptions o;
    o.selection = parquet::RowSelection{{440, true}, {20, false}, {500, true}, {5, false}};
    auto r = parquet::Reader::make(src, bad, o);
    ASSERT_TRUE(r.has_value());
    auto b = r->next();
    ASSERT_TRUE(b.has_value() && b->has_value()) << (b ? "" : b.error().message);
    ASSERT_EQ((*b)->num_rows, 25);
    EXPECT_EQ((*b)->columns[0]->ints.front(), 440);
    EXPECT_EQ((*b)->columns[0]->ints.back(), 964);
  }
}

// Counts the bytes asked of the source it wraps.
class CountingSource final : public parquet::ByteSource {
 public:
  explicit CountingSource(parquet::ByteSource& inner) : inner_(inner) {}
  std::uint64_t size() const override { return inner_.size(); }
  std::expected<std::string, parquet::Error> read_at(std::uint64_t offset,
                                                     std::uint64_t length) override {
    bytes += length;
    return inner_.read_at(offset, length);
  }
  bool concurrent_reads() const override { return inner_.concurrent_reads(); }
  std::atomic<std::uint64_t> bytes{0};

 private:
  parquet::ByteSource& inner_;
};

// A window of rows as the viewer reads it (a selection when the file has an offset index,
// offset and limit otherwise): its rows as JSON and the bytes it asked of the source.
struct Window {
  Json rows = Json::array();
  std::uint64_t bytes = 0;
};
Window read_window(parquet::ByteSource& inner, const parquet::ParsedFile& file, std::uint64_t start,
                   std::uint64_t len, const std::optional<std::vector<std::size_t>>& roots) {
  CountingSource src(inner);
  parquet::ReadOptions o;
  o.roots = roots;
  o.decode_threads = 3;
  if (file.meta->page_index) {
    o.selection = parquet::RowSelection{{start, true}, {len, false}};
  } else {
    o.offset = start;
    o.limit = len;
  }
  Window out;
  auto r = parquet::Reader::make(src, file, o);
  EXPECT_TRUE(r.has_value());
  for (;;) {
    auto b = r->next();
    EXPECT_TRUE(b.has_value()) << (b ? "" : b.error().message);
    if (!b || !*b) {
      break;
    }
    for (std::int64_t k = 0; k < (*b)->num_rows; ++k) {
      out.rows.push_back(Json::parse(columnar::dump_json(columnar::row_to_json(**b, k))));
    }
  }
  out.bytes = src.bytes;
  return out;
}

// DuckDB's rows [start, start + len) of a file whose `id` is its row number, as JSON objects.
Json duckdb_window(const TempDir& dir, const std::filesystem::path& file, std::uint64_t start,
                   std::uint64_t len) {
  Json out = Json::array();
  for (const auto& r : duckdb(dir, fmt::format("SELECT to_json(t)::VARCHAR AS j FROM (SELECT * "
                                               "FROM read_parquet('{}') WHERE id >= {} AND id < "
                                               "{} ORDER BY id) t;",
                                               file.string(), start, start + len))) {
    out.push_back(Json::parse(r["j"].get<std::string>()));
  }
  return out;
}

void expect_rows(const Json& ours, const Json& theirs) {
  EXPECT_EQ(ours.size(), theirs.size());
  int failures = 0;
  for (std::size_t i = 0; i < std::min(ours.size(), theirs.size()) && failures < 5; ++i) {
    if (ours[i] != theirs[i]) {
      ++failures;
      ADD_FAILURE() << "row " << i << ": ours " << ours[i].dump() << ", DuckDB "
                    << theirs[i].dump();
    }
  }
}

std::uint64_t chunk_bytes(const parquet::ParsedFile& file, std::size_t group,
                          const std::vector<std::size_t>& leaves) {
  std::uint64_t sum = 0;
  for (auto leaf : leaves) {
    sum += static_cast<std::uint64_t>(
        file.meta->row_groups[group].columns[leaf].meta_data->total_compressed_size);
  }
  return sum;
}

constexpr const char* window_columns =
    "i AS id, 'name_' || (i * 7919 % 1000003) AS name, 'k' || (i % 500) AS kind, "
    "CASE WHEN i % 9 = 0 THEN NULL ELSE i / 2.0 END AS x, {'a': i % 7, 'b': md5(i::VARCHAR)} AS "
    "s, CASE WHEN i % 5 = 0 THEN NULL ELSE [i, i + 1] END AS l";
constexpr std::uint64_t window_rows = 300000;

// Without an offset index a window reads its columns' pages from the chunk start up to its last
// row and no further: near the start that is a small part of the chunk.
// Whether the chunks' values are encoded so that the first values are the first bytes (not the
// delta or split encodings, whose start needs the whole page).
bool starts_first(const parquet::ParsedFile& file, const std::vector<std::size_t>& leaves) {
  using parquet::Encoding;
  for (auto leaf : leaves) {
    for (auto e : file.meta->row_groups[0].columns[leaf].meta_data->encodings) {
      if (e != Encoding::plain && e != Encoding::rle && e != Encoding::rle_dictionary &&
          e != Encoding::plain_dictionary) {
        return false;
      }
    }
  }
  return true;
}

// DuckDB writes one page per chunk here, so the page itself is decompressed only as far as the
// window's last row; with page versions 1 and 2 and pages stored uncompressed.
class ParquetWindow : public testing::TestWithParam<std::pair<const char*, const char*>> {};

INSTANTIATE_TEST_SUITE_P(CodecsAndPageVersions, ParquetWindow,
                         testing::Values(std::pair{"zstd", "V1"}, std::pair{"zstd", "V2"},
                                         std::pair{"uncompressed", "V1"}));

TEST_P(ParquetWindow, WithoutAnOffsetIndexReadingStopsAtTheLastRowNeeded) {
  NEBRIX_NEED_PEERS();
  TempDir dir;
  auto path = dir.file("duck.parquet");
  duckdb(dir, fmt::format("COPY (SELECT {} FROM range(0, {}) t(i)) TO '{}' (FORMAT parquet, "
                          "COMPRESSION {}, PARQUET_VERSION {}, ROW_GROUP_SIZE {});",
                          window_columns, window_rows, path.string(), GetParam().first,
                          GetParam().second, window_rows));
  auto src = parquet::FileSource::open(path);
  ASSERT_TRUE(src.has_value());
  auto file = parquet::read_metadata(**src);
  ASSERT_TRUE(file.has_value());
  ASSERT_FALSE(file->meta->page_index.has_value());
  ASSERT_EQ(file->meta->row_groups.size(), 1U);
  const auto& roots = file->descriptor->root_leaves;
  std::vector<std::size_t> all_leaves;
  for (const auto& r : roots) {
    all_leaves.insert(all_leaves.end(), r.begin(), r.end());
  }
  const std::uint64_t whole = chunk_bytes(*file, 0, all_leaves);
  for (std::uint64_t start : {std::uint64_t{0}, std::uint64_t{3000}, window_rows - 512}) {
    SCOPED_TRACE(fmt::format("rows from {}", start));
    auto w = read_window(**src, *file, start, 512, std::nullopt);
    expect_rows(w.rows, duckdb_window(dir, path, start, 512));
    if (start < window_rows / 2 && starts_first(*file, all_leaves)) {
      EXPECT_LT(w.bytes * 4, whole) << w.bytes << " of " << whole;
    } else {
      EXPECT_LE(w.bytes, whole + 8 * all_leaves.size());
    }
    // One column alone: only its chunk's bytes, for each kind (plain and dictionary text, a
    // nullable double, a struct, a list), and at the start only the start of the chunks that
    // are not a list (whose rows its levels alone tell) nor a few kilobytes of dictionary.
    for (std::size_t root = 0; root < roots.size(); ++root) {
      auto one = read_window(**src, *file, start, 512, std::vector<std::size_t>{root});
      const std::uint64_t chunk = chunk_bytes(*file, 0, roots[root]);
      EXPECT_LE(one.bytes, chunk) << "column " << root;
      if (start == 0 && file->schema->fields[root].name != "l" && chunk > (100 << 10) &&
          starts_first(*file, roots[root])) {
        EXPECT_LT(one.bytes * 4, chunk) << "column " << root << ": " << one.bytes;
      }
    }
  }
}

// With an offset index a window of any column kind reads the pages holding its rows (and the
// bytes before the first data page: the dictionary) and little else.
TEST(ParquetPageIndex, WindowsOfEveryColumnKindReadOnlyTheirPages) {
  NEBRIX_NEED_PEERS();
  TempDir dir;
  auto duck = dir.file("duck.parquet");
  duckdb(dir, fmt::format("COPY (SELECT {} FROM range(0, {}) t(i)) TO '{}' (FORMAT parquet, "
                          "ROW_GROUP_SIZE {});",
                          window_columns, window_rows, duck.string(), window_rows));
  parquet::WriterProperties props;
  props.max_row_group_rows = window_rows;
  props.data_page_rows = 4000;
  auto path = dir.write("ours.parquet", rewrite(duck, props));
  auto src = parquet::FileSource::open(path);
  ASSERT_TRUE(src.has_value());
  auto file = parquet::read_metadata(**src);
  ASSERT_TRUE(file.has_value());
  ASSERT_TRUE(file->meta->page_index.has_value());
  const auto& roots = file->descriptor->root_leaves;
  const auto& meta = *file->meta;
  for (std::uint64_t start : {std::uint64_t{1000}, std::uint64_t{150000} - 100}) {
    SCOPED_TRACE(fmt::format("rows from {}", start));
    const std::uint64_t end = start + 512;
    expect_rows(read_window(**src, *file, start, 512, std::nullopt).rows,
                duckdb_window(dir, path, start, 512));
    for (std::size_t root = 0; root < roots.size(); ++root) {
      std::uint64_t need = 0;
      for (auto leaf : roots[root]) {
        const auto& md = *meta.row_groups[0].columns[leaf].meta_data;
        const auto& pages = meta.page_index->offset[0][leaf]->page_locations;
        const std::int64_t first =
            md.dictionary_page_offset ? *md.dictionary_page_offset : md.data_page_offset;
        need += static_cast<std::uint64_t>(pages[0].offset - first);
        for (std::size_t p = 0; p < pages.size(); ++p) {
          const auto lo = static_cast<std::uint64_t>(pages[p].first_row_index);
          const auto hi = p + 1 < pages.size()
                              ? static_cast<std::uint64_t>(pages[p + 1].first_row_index)
                              : window_rows;
          if (lo < end && hi > start) {
            need += static_cast<std::uint64_t>(pages[p].compressed_page_size);
          }
        }
      }
      auto one = read_window(**src, *file, start, 512, std::vector<std::size_t>{root});
      EXPECT_EQ(one.rows.size(), 512U);
      EXPECT_LE(one.bytes * 10, need * 12)
          << "column " << root << ": " << one.bytes << " for " << need;
      EXPECT_LT(one.bytes * 2, chunk_bytes(*file, 0, roots[root])) << "column " << root;
    }
  }
}

// Windows over chunks of pages of 131,072 rows, as our writer cuts them, under each codec, with
// and without an offset index: windows at the start, across two pages, inside one and at the end,
// and a selection of runs in two pages, answer DuckDB's rows, passing over the PLAIN values and
// dictionary indices before their rows.
// Under a budget smaller than one text page, a window holds only its part of a ZSTD or
// uncompressed page and reads; a page of a codec that does not stream must be held whole, and a
// read of every row must hold every value: both are refused by column (Issue 47).
TEST(ParquetPageIndex, WindowsHoldOnlyTheirPartOfLargePages_Issue47) {
  NEBRIX_NEED_PEERS();
  TempDir dir;
  constexpr std::uint64_t rows = 280000;
  auto src = dir.file("src.parquet");
  duckdb(dir, fmt::format("COPY (SELECT i AS id, CASE WHEN i % 11 = 0 THEN NULL ELSE "
                          "md5(i::VARCHAR) END AS txt, 'k' || (i % 7) AS kind, CASE WHEN i % 5 = 0 "
                          "THEN NULL ELSE 'v' || (i % 3) END AS v FROM range(0, {}) t(i)) TO '{}' "
                          "(FORMAT parquet);",
                          rows, src.string()));
  auto batches = read_batches(src);
  ASSERT_TRUE(batches.has_value());
  const std::vector<std::pair<std::uint64_t, std::uint64_t>> windows = {
      {0, 10}, {131060, 30}, {200000, 7}, {262100, 50}, {rows - 10, 10}};
  std::map<std::uint64_t, Json> truth;
  for (auto [start, len] : windows) {
    truth[start] = duckdb_window(dir, src, start, len);
  }
  // Runs of a selection: two in one page (the values between them decoded), one in the next.
  const parquet::RowSelection selection{{131000, true}, {5, false},    {100, true},
                                        {20, false},    {70000, true}, {3, false}};
  Json selected = Json::array();
  for (auto [start, len] :
       {std::pair<std::uint64_t, std::uint64_t>{131000, 5}, {131105, 20}, {201125, 3}}) {
    for (const auto& row : duckdb_window(dir, src, start, len)) {
      selected.push_back(row);
    }
  }
  constexpr std::uint64_t budget = std::uint64_t{4} << 20;
  struct Case {
    parquet::Codec codec;
    bool streams;  // ZSTD and UNCOMPRESSED decompress a page's start alone
  };
  for (const auto& c : {Case{parquet::Codec::zstd, true}, Case{parquet::Codec::uncompressed, true},
                        Case{parquet::Codec::snappy, false}, Case{parquet::Codec::gzip, false}}) {
    for (bool index : {false, true}) {
      SCOPED_TRACE(
          fmt::format("{}, {}", parquet::codec_name(c.codec), index ? "offset index" : "no index"));
      parquet::StringSink sink;
      parquet::WriterProperties props;
      props.compression = {c.codec, std::nullopt};
      props.max_row_group_rows = rows;
      props.data_page_rows = 1 << 20;
      props.data_page_bytes = std::size_t{64} << 20;
      props.write_offset_index = index;
      props.write_column_index = index;
      auto w = parquet::Writer::open(sink, batches->front().schema, props);
      ASSERT_TRUE(w.has_value());
      for (const auto& b : *batches) {
        ASSERT_TRUE((*w)->write(b).has_value());
      }
      ASSERT_TRUE((*w)->finish().has_value());
      parquet::MemorySource mem(sink.out);
      auto file = parquet::read_metadata(mem);
      ASSERT_TRUE(file.has_value());
      ASSERT_EQ(file->meta->page_index.has_value(), index);
      for (auto [start, len] : windows) {
        SCOPED_TRACE(fmt::format("{} rows from {}", len, start));
        expect_rows(read_window(mem, *file, start, len, std::nullopt).rows, truth[start]);
        parquet::ReadOptions o;
        o.offset = start;
        o.limit = len;
        o.memory_budget = budget;
        auto r = parquet::Reader::make(mem, *file, o);
        ASSERT_TRUE(r.has_value());
        auto b = r->next();
        if (c.streams) {
          ASSERT_TRUE(b.has_value()) << b.error().message;
          ASSERT_TRUE(b->has_value());
          EXPECT_EQ(static_cast<std::uint64_t>((*b)->num_rows), len);
        } else {
          ASSERT_FALSE(b.has_value());
          EXPECT_EQ(b.error().kind, parquet::ErrorKind::unsupported);
          EXPECT_TRUE(b.error().message.starts_with("column txt: one page needs "))
              << b.error().message;
        }
      }
      {
        SCOPED_TRACE("a selection of three runs");
        parquet::ReadOptions o;
        o.selection = selection;
        Json got = Json::array();
        auto r = parquet::Reader::make(mem, *file, o);
        ASSERT_TRUE(r.has_value());
        for (;;) {
          auto b = r->next();
          ASSERT_TRUE(b.has_value()) << b.error().message;
          if (!*b) {
            break;
          }
          for (std::int64_t k = 0; k < (*b)->num_rows; ++k) {
            got.push_back(Json::parse(columnar::dump_json(columnar::row_to_json(**b, k))));
          }
        }
        expect_rows(got, selected);
      }
      parquet::ReadOptions all;
      all.memory_budget = budget;
      auto r = parquet::Reader::make(mem, *file, all);
      ASSERT_TRUE(r.has_value());
      auto b = r->next();
      ASSERT_FALSE(b.has_value());
      EXPECT_EQ(b.error().kind, parquet::ErrorKind::unsupported);
      EXPECT_NE(b.error().message.find("more than the 4 MiB a read may use"), std::string::npos)
          << b.error().message;
    }
  }
}

}  // namespace
}  // namespace nebrix::parquet_test
