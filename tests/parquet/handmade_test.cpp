// Small files of shapes the common writers no longer make: INT96 timestamps, legacy 2-level
// lists (a repeated primitive, a repeated group named "array", a "_tuple" group) and a bare
// repeated field. Written with our writer from an explicit element list, read by DuckDB and by
// us. Plus the codec fallbacks no peer here writes: LZ4 raw blocks, several gzip members, LZO.
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <lz4.h>
#include <zlib.h>

#include "parquet_harness.hpp"
#include "platform/parquet/detail/codec.hpp"
#include "platform/parquet/writer.hpp"

namespace nebrix::parquet_test {
namespace {

using parquet::PhysicalType;
using parquet::Repetition;
using parquet::SchemaElement;

SchemaElement group(std::string name, std::optional<Repetition> rep, int children,
                    std::optional<parquet::ConvertedType> converted = std::nullopt) {
  SchemaElement e;
  e.name = std::move(name);
  e.repetition = rep;
  e.num_children = children;
  e.converted_type = converted;
  return e;
}

SchemaElement leaf(std::string name, Repetition rep, PhysicalType type,
                   std::optional<parquet::ConvertedType> converted = std::nullopt) {
  SchemaElement e;
  e.name = std::move(name);
  e.repetition = rep;
  e.type = type;
  e.converted_type = converted;
  if (converted == parquet::ConvertedType::utf8) {
    e.logical_type = parquet::LogicalType{parquet::LogicalType::Kind::string};
  }
  return e;
}

std::vector<SchemaElement> legacy_schema() {
  using C = parquet::ConvertedType;
  return {
      group("schema", std::nullopt, 5),
      leaf("t", Repetition::optional, PhysicalType::int96),
      // optional group tags (LIST) { repeated binary array (UTF8); }
      group("tags", Repetition::optional, 1, C::list),
      leaf("array", Repetition::repeated, PhysicalType::byte_array, C::utf8),
      // optional group pts (LIST) { repeated group array { required int32 x; } }
      group("pts", Repetition::optional, 1, C::list),
      group("array", Repetition::repeated, 1),
      leaf("x", Repetition::required, PhysicalType::int32),
      // required group pairs (LIST) { repeated group pairs_tuple { required int32 a; } }
      group("pairs", Repetition::required, 1, C::list),
      group("pairs_tuple", Repetition::repeated, 1),
      leaf("a", Repetition::required, PhysicalType::int32),
      // repeated int32 nums;
      leaf("nums", Repetition::repeated, PhysicalType::int32),
  };
}

TEST(ParquetHandmade, Int96AndLegacyListsReadAsDuckDbReadsThem) {
  NEBRIX_NEED_PEERS();
  TempDir dir;
  auto elements = legacy_schema();
  parquet::FileMetaData meta;
  meta.schema = elements;
  auto desc = parquet::build_descriptor(meta);
  ASSERT_TRUE(desc.has_value()) << desc.error().message;
  auto schema = parquet::to_columnar_schema(meta, **desc);
  ASSERT_TRUE(schema.has_value()) << schema.error().message;
  std::vector<std::string> types;
  for (const auto& f : (*schema)->fields) {
    types.push_back(f.name + " " + columnar::display(f.type) + (f.nullable ? "" : " not null"));
  }
  EXPECT_EQ(types, (std::vector<std::string>{
                       "t Timestamp(Nanosecond)", "tags List(Utf8)", "pts List(Struct(x Int32))",
                       "pairs List(Struct(a Int32)) not null", "nums List(Int32) not null"}));

  // Row i: t = 2001-02-03 04:05:06 + i hours and 123456789 ns, null every 4th; tags = i texts
  // (null list every 5th); pts = [{x: i}] or empty; pairs = [{a: i}, {a: -i}]; nums = 0..i%3.
  const int rows = 50;
  std::vector<columnar::ArrayBuilder> b;
  for (const auto& f : (*schema)->fields) {
    b.emplace_back(f.type);
  }
  // Microsecond precision: DuckDB reads INT96 as microseconds, we keep nanoseconds.
  const std::int64_t base = 981173106LL * 1000000000LL + 123456000LL;
  for (int i = 0; i < rows; ++i) {
    if (i % 4 == 0) {
      b[0].append_null();
    } else {
      b[0].append_int(base + static_cast<std::int64_t>(i) * 3600LL * 1000000000LL);
    }
    if (i % 5 == 0) {
      b[1].append_null();
    } else {
      for (int k = 0; k < i % 3; ++k) {
        b[1].child(0).append_bytes(fmt::format("tag{}-{}", i, k));
      }
      b[1].end_list();
    }
    if (i % 2 == 0) {
      b[2].child(0).child(0).append_int(i);
      b[2].child(0).append_struct(true);
    }
    b[2].end_list();
    for (int s : {1, -1}) {
      b[3].child(0).child(0).append_int(s * i);
      b[3].child(0).append_struct(true);
    }
    b[3].end_list();
    for (int k = 0; k < i % 3; ++k) {
      b[4].child(0).append_int(k);
    }
    b[4].end_list();
  }
  columnar::RecordBatch batch{*schema, {}, rows};
  for (auto& x : b) {
    batch.columns.push_back(x.finish());
  }
  parquet::StringSink sink;
  auto w = parquet::Writer::open(sink, *schema, parquet::WriterProperties{}, elements);
  ASSERT_TRUE(w.has_value()) << w.error().message;
  ASSERT_TRUE((*w)->write(batch).has_value());
  ASSERT_TRUE((*w)->finish().has_value());
  auto file = dir.write("legacy.parquet", sink.out);

  Json want = duckdb(
      dir, fmt::format(
               "SELECT strftime(t, '%Y-%m-%dT%H:%M:%S.%f') AS t, to_json(tags)::VARCHAR AS tags, "
               "to_json(pts)::VARCHAR AS pts, to_json(pairs)::VARCHAR AS pairs, "
               "to_json(nums)::VARCHAR AS nums FROM '{}';",
               file.string()));
  auto ours = read_batches(file);
  ASSERT_TRUE(ours.has_value()) << ours.error().message;
  ASSERT_EQ(want.size(), static_cast<std::size_t>(rows));
  std::size_t row = 0;
  for (const auto& got : *ours) {
    for (std::int64_t r = 0; r < got.num_rows; ++r, ++row) {
      SCOPED_TRACE(row);
      const Json& w_row = want[row];
      auto t = columnar::format_value(*got.columns[0], r);
      EXPECT_EQ(t ? Json(*t) : Json(), w_row["t"]);
      for (std::size_t c = 1; c < 5; ++c) {
        std::string name = (*schema)->fields[c].name;
        Json mine = Json::parse(columnar::dump_json(columnar::to_json(*got.columns[c], r)));
        Json theirs = w_row[name].is_null() ? Json() : Json::parse(w_row[name].get<std::string>());
        // A repeated group of one field named "array" or "<list>_tuple" is the element itself
        // (a struct), as the format's compatibility rules say; DuckDB takes its one field.
        if (name == "pts" || name == "pairs") {
          for (auto& v : theirs) {
            v = Json{{name == "pts" ? "x" : "a", v}};
          }
        }
        EXPECT_EQ(mine, theirs) << name;
      }
    }
  }
}

std::string gzip(std::string_view text) {
  z_stream zs{};
  deflateInit2(&zs, 6, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY);
  std::string out(deflateBound(&zs, static_cast<uLong>(text.size())), '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  zs.avail_in = static_cast<uInt>(text.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  deflate(&zs, Z_FINISH);
  out.resize(zs.total_out);
  deflateEnd(&zs);
  return out;
}

TEST(ParquetCodecs, FallbacksAndRefusals) {
  using parquet::Codec;
  using parquet::detail::compress;
  using parquet::detail::decompress;
  std::string text;
  for (int i = 0; i < 2000; ++i) {
    text += fmt::format("value {} ", i % 37);
  }
  // Every codec we write comes back whole.
  for (Codec c : {Codec::uncompressed, Codec::snappy, Codec::gzip, Codec::brotli, Codec::lz4,
                  Codec::lz4_raw, Codec::zstd}) {
    SCOPED_TRACE(parquet::codec_name(c));
    auto packed = compress(c, std::nullopt, text);
    ASSERT_TRUE(packed.has_value());
    auto back = decompress(c, *packed, text.size());
    ASSERT_TRUE(back.has_value()) << back.error().message;
    EXPECT_EQ(*back, text);
    // A stated size that is off is refused, never cut or padded.
    EXPECT_FALSE(decompress(c, *packed, text.size() - 1).has_value());
    EXPECT_FALSE(decompress(c, *packed, text.size() + 1).has_value());
  }
  // LZ4 pages without the Hadoop framing (a raw block) still read.
  std::string block(static_cast<std::size_t>(LZ4_compressBound(static_cast<int>(text.size()))),
                    '\0');
  int n = LZ4_compress_default(text.data(), block.data(), static_cast<int>(text.size()),
                               static_cast<int>(block.size()));
  block.resize(static_cast<std::size_t>(n));
  auto raw = decompress(Codec::lz4, block, text.size());
  ASSERT_TRUE(raw.has_value()) << raw.error().message;
  EXPECT_EQ(*raw, text);
  // Several gzip members make one page.
  auto two = decompress(Codec::gzip, gzip("first half, ") + gzip("second half"), 23);
  ASSERT_TRUE(two.has_value()) << two.error().message;
  EXPECT_EQ(*two, "first half, second half");
  // LZO is declined by name.
  auto lzo = decompress(Codec::lzo, "abc", 3);
  ASSERT_FALSE(lzo.has_value());
  EXPECT_EQ(lzo.error().kind, parquet::ErrorKind::unsupported);
  EXPECT_EQ(lzo.error().message, "the LZO codec is not supported");
  // A size past the cap is refused before anything is allocated.
  EXPECT_FALSE(decompress(Codec::zstd, "x", std::size_t{1} << 40).has_value());
}

// A ZSTD page reads alike whole, by its prefix and as a stream: frames one after another (and a
// skippable one) make one page, and a page whose data ends before or after its stated size is
// refused with the same sentence however much of it was asked for.
TEST(ParquetCodecs, ZstdPagesDecodeAlikeWholeByPrefixAndAsAStream_Issue41) {
  using parquet::Codec;
  std::string text;
  for (int i = 0; i < 3000; ++i) {
    text += fmt::format("{};", i);
  }
  auto frame = [](std::string_view part) {
    return *parquet::detail::compress(Codec::zstd, 3, part);
  };
  const std::string skippable = std::string("\x50\x2a\x4d\x18\x03\x00\x00\x00", 8) + "abc";
  const std::string whole = frame(text);
  const std::string split = frame(std::string_view(text).substr(0, 5000)) + skippable +
                            frame(std::string_view(text).substr(5000));
  struct Case {
    const char* what;
    std::string packed;
    std::size_t stated;
    std::string said;  // empty: the page reads
  };
  const std::vector<Case> cases = {
      {"one frame", whole, text.size(), ""},
      {"two frames and a skippable one", split, text.size(), ""},
      {"a stated size one short", split, text.size() - 1,
       "ZSTD page does not decompress: larger than its stated size"},
      {"a stated size one past", split, text.size() + 1,
       "ZSTD page does not decompress: smaller than its stated size"},
      {"a frame after the data", whole + frame("x"), text.size(),
       "ZSTD page does not decompress: larger than its stated size"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto pull_of = [&c](std::size_t& at) {
      return [&c, &at](std::uint64_t k) -> std::expected<std::string_view, parquet::Error> {
        auto part = std::string_view(c.packed).substr(at, static_cast<std::size_t>(k));
        at += part.size();
        return part;
      };
    };
    std::vector<std::string> said;
    auto whole_page = parquet::detail::decompress(Codec::zstd, c.packed, c.stated);
    said.push_back(whole_page ? "" : whole_page.error().message);
    if (whole_page) {
      EXPECT_EQ(*whole_page, text);
    }
    std::size_t prefix_at = 0;
    parquet::detail::PagePrefix prefix(Codec::zstd, c.packed.size(), c.stated, pull_of(prefix_at));
    auto start = prefix.upto(16);
    ASSERT_TRUE(start.has_value()) << start.error().message;
    EXPECT_EQ(*start, text.substr(0, 16));
    auto prefix_end = prefix.finish();
    said.push_back(prefix_end ? "" : prefix_end.error().message);
    std::size_t stream_at = 0;
    parquet::detail::PageStream stream(Codec::zstd, c.packed.size(), c.stated, pull_of(stream_at),
                                       1000);
    std::string streamed;
    while (streamed.size() < 7000) {
      auto v = stream.peek(100);
      ASSERT_TRUE(v.has_value()) << v.error().message;
      streamed += v->substr(0, 100);
      stream.consume(100);
    }
    EXPECT_EQ(streamed, text.substr(0, 7000));
    auto stream_end = stream.finish();
    said.push_back(stream_end ? "" : stream_end.error().message);
    EXPECT_EQ(said, std::vector<std::string>(3, c.said));
  }
}

}  // namespace
}  // namespace nebrix::parquet_test
