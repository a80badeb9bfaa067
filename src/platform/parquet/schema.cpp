/*
 * Turns the flat, parent-before-children list of schema elements in a footer into a tree of nodes
 * plus a numbered list of leaf columns, then derives the columnar schema and short labels from
 * them. `build_descriptor` runs first: a recursive builder walks the list once, computing
 * definition and repetition levels on the way down, and the leaves are grouped by top-level field
 * afterwards. `to_columnar_schema` takes that finished descriptor. The label functions below are
 * independent of both and keep no state.
 */
#include "platform/parquet/schema.hpp"

#include <utility>

#include <fmt/format.h>

#include "platform/parquet/detail/assembly.hpp"

namespace nebrix::parquet {

// Joins the names unescaped, so {"a", "b"} and {"a.b"} both give "a.b"; an empty path gives an
// empty string.
std::string LeafColumn::dotted_path() const {
  std::string out;
  for (std::size_t i = 0; i < path.size(); ++i) {
    out += (i ? "." : "") + path[i];
  }
  return out;
}

namespace {

// One walk over the element list. Each successful `node` call consumes its own element and all its
// descendants, which is how a flat list yields a tree without stored parent links.
struct Builder {
  const FileMetaData& meta;
  SchemaDescriptor& desc;
  // Cursor shared by the whole recursion: the next element not yet consumed.
  std::size_t next = 0;

  // `def` and `rep` come by value, so what one child adds never reaches its siblings; `path` is
  // shared by reference and must be popped again before returning. An error leaves `path`
  // unbalanced, which is harmless because every caller gives up the walk.
  std::expected<SchemaNode, Error> node(std::size_t depth, std::int16_t def, std::int16_t rep,
                                        std::vector<std::string>& path, std::size_t root) {
    // The root is at depth 0. Checked before descending further, since the nesting comes from the
    // file and would otherwise decide how deep the stack grows.
    if (depth > max_schema_depth) {
      return std::unexpected(
          make_error(ErrorKind::not_parquet,
                     fmt::format("schema nested more than {} levels deep", max_schema_depth)));
    }
    if (next >= meta.schema.size()) {
      return std::unexpected(make_error(ErrorKind::not_parquet, "schema ends inside a group"));
    }
    std::size_t index = next++;
    const SchemaElement& e = meta.schema[index];
    SchemaNode n;
    n.element = index;
    n.name = e.name;
    n.logical = e.logical_type;
    n.converted = e.converted_type;
    n.repetition = e.repetition;
    // Definition levels count optional and repeated ancestors, repetition levels only repeated
    // ones; the root's own repetition counts for neither. An optional group holding a repeated
    // group holding an optional leaf gets def 1, 2, 3 and rep 0, 1, 1.
    if (depth > 0 && e.repetition && *e.repetition != Repetition::required) {
      ++def;
    }
    if (depth > 0 && e.repetition && *e.repetition == Repetition::repeated) {
      ++rep;
    }
    n.def_level = def;
    n.rep_level = rep;
    if (depth > 0) {
      path.push_back(e.name);
    }
    // The sign test comes first because a negative count cast to size_t would be huge. No element
    // can have more children than the list has entries.
    if (e.num_children < 0 || static_cast<std::size_t>(e.num_children) > meta.schema.size()) {
      return std::unexpected(make_error(ErrorKind::not_parquet, "schema has a bad child count"));
    }
    // Below the root, no children means a column, which must state a physical type. A root without
    // children passes as a schema with no columns.
    if (e.num_children == 0 && depth > 0) {
      if (!e.type) {
        return std::unexpected(
            make_error(ErrorKind::not_parquet, "schema element " + e.name + " has no type"));
      }
      n.physical = e.type;
      // Holds only because the leaf is appended to `desc.leaves` further down with nothing else
      // appended in between.
      n.leaf = desc.leaves.size();
      LeafColumn leaf;
      leaf.index = desc.leaves.size();
      leaf.element = index;
      leaf.path = path;
      leaf.physical = *e.type;
      leaf.type_length = e.type_length.value_or(0);
      leaf.logical = e.logical_type;
      leaf.converted = e.converted_type;
      leaf.repetition = e.repetition;
      leaf.max_def = def;
      leaf.max_rep = rep;
      leaf.root = root;
      // Accepts widths from 1 to 16,777,216 bytes, so later code never meets a zero or negative
      // width for a fixed-length leaf.
      if (leaf.physical == PhysicalType::fixed_len_byte_array &&
          (leaf.type_length <= 0 || leaf.type_length > (1 << 24))) {
        return std::unexpected(make_error(
            ErrorKind::not_parquet, "column " + leaf.dotted_path() + " has a bad byte width"));
      }
      desc.leaves.push_back(std::move(leaf));
    }
    for (std::int32_t c = 0; c < e.num_children; ++c) {
      // Each child of the root starts its own top-level field number, and everything beneath
      // inherits it. The slot added to `root_leaves` here keeps that number a valid index, even
      // for a field whose leaves come later.
      std::size_t child_root = depth == 0 ? static_cast<std::size_t>(c) : root;
      if (depth == 0) {
        desc.root_leaves.emplace_back();
      }
      auto child = node(depth + 1, def, rep, path, child_root);
      if (!child) {
        return std::unexpected(child.error());
      }
      n.children.push_back(std::move(*child));
    }
    if (depth > 0) {
      path.pop_back();
    }
    return n;
  }
};

}  // namespace

// Succeeds only if the walk uses the element list exactly, neither running out nor leaving any
// over.
std::expected<SchemaDescriptorPtr, Error> build_descriptor(const FileMetaData& meta) {
  if (meta.schema.empty()) {
    return std::unexpected(make_error(ErrorKind::not_parquet, "the schema is empty"));
  }
  auto desc = std::make_shared<SchemaDescriptor>();
  Builder b{meta, *desc};
  std::vector<std::string> path;
  auto root = b.node(0, 0, 0, path, 0);
  if (!root) {
    return std::unexpected(root.error());
  }
  // With three elements where the root claims one child and that child is a leaf, the walk stops
  // at 2, and the third element belongs to nobody.
  if (b.next != meta.schema.size()) {
    return std::unexpected(make_error(ErrorKind::not_parquet, "schema has elements after its end"));
  }
  desc->root = std::move(*root);
  // Leaves are numbered in file order, so each field's list is ascending: a leaf `a` followed by a
  // group `b` of two leaves gives {0} and {1, 2}.
  for (const auto& leaf : desc->leaves) {
    if (leaf.root < desc->root_leaves.size()) {
      desc->root_leaves[leaf.root].push_back(leaf.index);
    }
  }
  return desc;
}

// Types and nullability are taken from the assembly nodes, so the schema agrees with what
// `build_assembly` decided. The file's key/value pairs are carried over in order, repeated keys
// included.
std::expected<columnar::SchemaPtr, Error> to_columnar_schema(const FileMetaData& meta,
                                                             const SchemaDescriptor& desc) {
  auto nodes = detail::build_assembly(desc);
  if (!nodes) {
    return std::unexpected(nodes.error());
  }
  auto schema = std::make_shared<columnar::Schema>();
  for (const auto& n : *nodes) {
    schema->fields.push_back(columnar::Field{n.name, n.type, n.nullable, {}});
  }
  for (const auto& kv : meta.key_value_metadata) {
    schema->metadata.emplace_back(kv.key, kv.value);
  }
  return schema;
}

namespace {

const char* unit_label(TimeUnit u) {
  switch (u) {
    case TimeUnit::millis:
      return "MILLIS";
    case TimeUnit::micros:
      return "MICROS";
    case TimeUnit::nanos:
      return "NANOS";
  }
  return "";
}

}  // namespace

// Parameters go into the label: precision 10 and scale 2 give "DECIMAL(10,2)", an unsigned 8-bit
// integer "UINT(8)", a UTC time in milliseconds "TIME(MILLIS, UTC)".
std::string logical_type_label(const LogicalType& t) {
  using K = LogicalType::Kind;
  switch (t.kind) {
    case K::string:
      return "STRING";
    case K::enumeration:
      return "ENUM";
    case K::decimal:
      return fmt::format("DECIMAL({},{})", t.precision, t.scale);
    case K::date:
      return "DATE";
    case K::time:
      return fmt::format("TIME({}{})", unit_label(t.unit), t.utc ? ", UTC" : "");
    case K::timestamp:
      return fmt::format("TIMESTAMP({}{})", unit_label(t.unit), t.utc ? ", UTC" : "");
    case K::integer:
      return fmt::format("{}INT({})", t.is_signed ? "" : "U", t.bit_width);
    case K::json:
      return "JSON";
    case K::bson:
      return "BSON";
    case K::uuid:
      return "UUID";
    case K::float16:
      return "FLOAT16";
    case K::map:
      return "Map";
    case K::list:
      return "List";
    case K::unknown:
      return "Unknown";
    case K::variant:
      return "Variant";
    case K::geometry:
      return "Geometry";
    case K::geography:
      return "Geography";
    case K::unrecognised:
      return "Unrecognised";
  }
  return "Unrecognised";
}

// The logical type wins over the physical one, so an INT32 marked as a date is "temporal", not
// "integer". Only `node.logical` is consulted, not `node.converted`.
std::string parquet_family(const SchemaNode& node) {
  using K = LogicalType::Kind;
  // The builder sets `physical` on leaves alone, so its absence marks a group.
  if (!node.physical) {
    return "nested";
  }
  if (node.logical) {
    switch (node.logical->kind) {
      case K::string:
      case K::enumeration:
      case K::json:
      case K::uuid:
        return "string";
      case K::map:
      case K::list:
        return "nested";
      case K::decimal:
        return "decimal";
      case K::date:
      case K::time:
      case K::timestamp:
        return "temporal";
      case K::integer:
        return "integer";
      case K::float16:
        return "float";
      // Any other annotation answers "binary" without looking at the physical type.
      default:
        return "binary";
    }
  }
  switch (*node.physical) {
    case PhysicalType::boolean:
      return "boolean";
    case PhysicalType::int32:
    case PhysicalType::int64:
      return "integer";
    // INT96 is the legacy Parquet timestamp encoding, hence not an integer here.
    case PhysicalType::int96:
      return "temporal";
    case PhysicalType::float32:
    case PhysicalType::float64:
      return "float";
    default:
      return "binary";
  }
}

// Uses the same words as `parquet_family`, plus "null", so the two answers can be set side by
// side.
std::string columnar_family(const columnar::DataType& type) {
  using columnar::TypeId;
  switch (type.id) {
    case TypeId::null:
      return "null";
    case TypeId::boolean:
      return "boolean";
    case TypeId::float16:
    case TypeId::float32:
    case TypeId::float64:
      return "float";
    case TypeId::date32:
    case TypeId::time32:
    case TypeId::time64:
    case TypeId::timestamp:
    case TypeId::duration:
      return "temporal";
    case TypeId::utf8:
      return "string";
    case TypeId::list:
    case TypeId::struct_:
    case TypeId::map:
      return "nested";
    case TypeId::decimal128:
    case TypeId::decimal256:
      return "decimal";
    // Integer widths are left to `is_integer`; whatever remains is "binary", so a newly added type
    // lands there unless it gets a case.
    default:
      return columnar::is_integer(type.id) ? "integer" : "binary";
  }
}

std::string physical_type_name(PhysicalType t) {
  switch (t) {
    case PhysicalType::boolean:
      return "BOOLEAN";
    case PhysicalType::int32:
      return "INT32";
    case PhysicalType::int64:
      return "INT64";
    case PhysicalType::int96:
      return "INT96";
    case PhysicalType::float32:
      return "FLOAT";
    case PhysicalType::float64:
      return "DOUBLE";
    case PhysicalType::byte_array:
      return "BYTE_ARRAY";
    case PhysicalType::fixed_len_byte_array:
      return "FIXED_LEN_BYTE_ARRAY";
  }
  return "UNKNOWN";
}

std::string codec_name(Codec c) {
  switch (c) {
    case Codec::uncompressed:
      return "UNCOMPRESSED";
    case Codec::snappy:
      return "SNAPPY";
    case Codec::gzip:
      return "GZIP";
    case Codec::lzo:
      return "LZO";
    case Codec::brotli:
      return "BROTLI";
    case Codec::lz4:
      return "LZ4";
    case Codec::zstd:
      return "ZSTD";
    case Codec::lz4_raw:
      return "LZ4_RAW";
  }
  return "UNKNOWN";
}

// The levels are fixed text: a `Codec` value carries none, so they say nothing about how the data
// was compressed.
std::string codec_text(Codec c) {
  switch (c) {
    case Codec::gzip:
      return "GZIP(GzipLevel(6))";
    case Codec::brotli:
      return "BROTLI(BrotliLevel(1))";
    case Codec::zstd:
      return "ZSTD(ZstdLevel(1))";
    default:
      return codec_name(c);
  }
}

std::string encoding_name(Encoding e) {
  switch (e) {
    case Encoding::plain:
      return "PLAIN";
    case Encoding::plain_dictionary:
      return "PLAIN_DICTIONARY";
    case Encoding::rle:
      return "RLE";
    case Encoding::bit_packed:
      return "BIT_PACKED";
    case Encoding::delta_binary_packed:
      return "DELTA_BINARY_PACKED";
    case Encoding::delta_length_byte_array:
      return "DELTA_LENGTH_BYTE_ARRAY";
    case Encoding::delta_byte_array:
      return "DELTA_BYTE_ARRAY";
    case Encoding::rle_dictionary:
      return "RLE_DICTIONARY";
    case Encoding::byte_stream_split:
      return "BYTE_STREAM_SPLIT";
  }
  // Keeps the number so an unlisted encoding can still be told apart, as in "UNKNOWN(42)".
  return fmt::format("UNKNOWN({})", static_cast<int>(e));
}

std::string repetition_name(Repetition r) {
  switch (r) {
    case Repetition::required:
      return "REQUIRED";
    case Repetition::optional:
      return "OPTIONAL";
    case Repetition::repeated:
      return "REPEATED";
  }
  return "REQUIRED";
}

std::string converted_type_name(ConvertedType c) {
  // Indexed by the enumerator's value, so the order must match the numbering of `ConvertedType`,
  // from UTF8 at 0 to INTERVAL at 21. Inserting or sorting entries would mislabel the rest.
  static const char* names[] = {"UTF8",
                                "MAP",
                                "MAP_KEY_VALUE",
                                "LIST",
                                "ENUM",
                                "DECIMAL",
                                "DATE",
                                "TIME_MILLIS",
                                "TIME_MICROS",
                                "TIMESTAMP_MILLIS",
                                "TIMESTAMP_MICROS",
                                "UINT_8",
                                "UINT_16",
                                "UINT_32",
                                "UINT_64",
                                "INT_8",
                                "INT_16",
                                "INT_32",
                                "INT_64",
                                "JSON",
                                "BSON",
                                "INTERVAL"};
  auto i = static_cast<std::size_t>(c);
  // A value of 22 or more, or a negative one made huge by the cast, falls outside the table and
  // gives "UNKNOWN".
  return i < std::size(names) ? names[i] : "UNKNOWN";
}

}  // namespace nebrix::parquet
