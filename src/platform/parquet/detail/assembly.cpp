/*
 * Turns a Parquet schema tree into a tree of assembly nodes, each with a columnar type, its leaf
 * columns and the definition and repetition levels that tell null, empty and present apart.
 * Conversion recurses from the top-level fields down, and a parent is finished only after its
 * children, because its type and leaf list are built from theirs. Leaf types come from the
 * physical type, refined by the logical annotation where the two fit.
 */
#include "platform/parquet/detail/assembly.hpp"

#include <utility>

namespace nebrix::parquet::detail {

using columnar::DataType;
using columnar::TypeId;

// An annotation that does not fit the physical type is ignored, not reported: an int64 marked as
// time in millis comes back as plain int64. `lt` is dereferenced only after `kind` has matched a
// real annotation, since a missing one reads as unrecognised.
DataType leaf_type(const LeafColumn& leaf) {
  using K = LogicalType::Kind;
  const auto& lt = leaf.logical;
  auto kind = lt ? lt->kind : K::unrecognised;
  auto unit_of = [](TimeUnit u) {
    switch (u) {
      case TimeUnit::millis:
        return columnar::TimeUnit::milli;
      case TimeUnit::micros:
        return columnar::TimeUnit::micro;
      case TimeUnit::nanos:
        return columnar::TimeUnit::nano;
    }
    return columnar::TimeUnit::micro;
  };
  switch (leaf.physical) {
    case PhysicalType::boolean:
      return columnar::make_type(TypeId::boolean);
    case PhysicalType::int32:
      if (kind == K::integer) {
        switch (lt->bit_width) {
          case 8:
            return columnar::make_type(lt->is_signed ? TypeId::int8 : TypeId::uint8);
          case 16:
            return columnar::make_type(lt->is_signed ? TypeId::int16 : TypeId::uint16);
          // Every width other than 8 and 16 is taken as 32, the size of the physical value.
          default:
            return columnar::make_type(lt->is_signed ? TypeId::int32 : TypeId::uint32);
        }
      }
      if (kind == K::date) {
        return columnar::make_type(TypeId::date32);
      }
      if (kind == K::time && lt->unit == TimeUnit::millis) {
        return columnar::time_type(columnar::TimeUnit::milli);
      }
      if (kind == K::decimal && lt->precision > 0) {
        return columnar::decimal_type(lt->precision, lt->scale);
      }
      return columnar::make_type(TypeId::int32);
    case PhysicalType::int64:
      if (kind == K::integer) {
        return columnar::make_type(lt->is_signed ? TypeId::int64 : TypeId::uint64);
      }
      if (kind == K::timestamp) {
        return columnar::timestamp_type(unit_of(lt->unit),
                                        lt->utc ? std::optional<std::string>("UTC") : std::nullopt);
      }
      if (kind == K::time && lt->unit != TimeUnit::millis) {
        return columnar::time_type(unit_of(lt->unit));
      }
      if (kind == K::decimal && lt->precision > 0) {
        return columnar::decimal_type(lt->precision, lt->scale);
      }
      return columnar::make_type(TypeId::int64);
    case PhysicalType::int96:
      return columnar::timestamp_type(columnar::TimeUnit::nano, std::nullopt);
    case PhysicalType::float32:
      return columnar::make_type(TypeId::float32);
    case PhysicalType::float64:
      return columnar::make_type(TypeId::float64);
    case PhysicalType::byte_array:
      if (kind == K::string || kind == K::enumeration || kind == K::json) {
        return columnar::make_type(TypeId::utf8);
      }
      if (kind == K::decimal && lt->precision > 0) {
        return columnar::decimal_type(lt->precision, lt->scale);
      }
      return columnar::make_type(TypeId::binary);
    case PhysicalType::fixed_len_byte_array:
      if (kind == K::decimal && lt->precision > 0) {
        return columnar::decimal_type(lt->precision, lt->scale);
      }
      // Half floats need exactly two bytes; with another length the column stays fixed binary.
      if (kind == K::float16 && leaf.type_length == 2) {
        return columnar::make_type(TypeId::float16);
      }
      return columnar::fixed_binary_type(leaf.type_length);
  }
  return columnar::make_type(TypeId::binary);
}

namespace {

bool is_repeated(const SchemaNode& n) {
  return n.repetition && *n.repetition == Repetition::repeated;
}
bool is_optional(const SchemaNode& n) {
  return n.repetition && *n.repetition == Repetition::optional;
}

// Call this last, once children, names and nullability are set: the type copies them, so later
// changes to a child would not reach it. Leaves are joined in child order, which keeps them in
// depth-first schema order. A list needs one child and a map two, or `at` throws.
void finish(ANode& a) {
  if (a.kind == ANode::Kind::leaf) {
    a.leaves = {a.leaf};
  } else {
    for (const auto& c : a.children) {
      a.leaves.insert(a.leaves.end(), c.leaves.begin(), c.leaves.end());
    }
  }
  a.first_leaf = a.leaves.empty() ? 0 : a.leaves.front();
  std::vector<columnar::Field> fields;
  for (const auto& c : a.children) {
    fields.push_back(columnar::Field{c.name, c.type, c.nullable, {}});
  }
  switch (a.kind) {
    case ANode::Kind::leaf:
      break;
    case ANode::Kind::structure:
      a.type = columnar::struct_type(std::move(fields));
      break;
    case ANode::Kind::list:
      a.type = columnar::list_type(std::move(fields.at(0)));
      break;
    case ANode::Kind::map:
      a.type = columnar::map_type(std::move(fields.at(0)), std::move(fields.at(1)));
      break;
  }
}

// Declared early because structs and `convert` call each other.
std::expected<ANode, Error> convert(const SchemaNode& n, const SchemaDescriptor& d);

ANode plain_leaf(const SchemaNode& n, const SchemaDescriptor& d, bool nullable) {
  ANode a;
  a.kind = ANode::Kind::leaf;
  a.name = n.name;
  a.nullable = nullable;
  a.def = n.def_level;
  // The node must be a primitive with its leaf index set; the index selects the entry in
  // `d.leaves`.
  a.leaf = *n.leaf;
  a.type = leaf_type(d.leaves.at(*n.leaf));
  finish(a);
  return a;
}

std::expected<ANode, Error> plain_struct(const SchemaNode& n, const SchemaDescriptor& d,
                                         bool nullable) {
  ANode a;
  a.kind = ANode::Kind::structure;
  a.name = n.name;
  a.nullable = nullable;
  a.def = n.def_level;
  // Refusing empty groups means that every finished node has at least one leaf, so `first_leaf` is
  // a real column.
  if (n.children.empty()) {
    return std::unexpected(
        make_error(ErrorKind::not_parquet, "group " + n.name + " has no fields"));
  }
  for (const auto& c : n.children) {
    auto child = convert(c, d);
    if (!child) {
      return child;
    }
    a.children.push_back(std::move(*child));
  }
  finish(a);
  return a;
}

// A repeated node standing for a non-null list of itself (a bare repeated field).
ANode wrap_repeated(const SchemaNode& n, ANode element) {
  ANode a;
  a.kind = ANode::Kind::list;
  a.name = n.name;
  a.nullable = false;
  // A repeated field adds one definition level, so the list itself exists one level lower. For a
  // top-level repeated int32 with level 1, `def` is 0 and `rep_def` is 1: level 0 is an empty
  // list, level 1 an element.
  a.def = static_cast<std::int16_t>(n.def_level - 1);
  a.rep_def = n.def_level;
  a.rep_level = n.rep_level;
  a.children.push_back(std::move(element));
  finish(a);
  return a;
}

// Primitives are settled first, then annotated lists and maps, then bare repeated groups, and
// whatever is left becomes a struct. An annotated group without the expected single repeated child
// also falls through to those last cases.
std::expected<ANode, Error> convert(const SchemaNode& n, const SchemaDescriptor& d) {
  using K = LogicalType::Kind;
  if (n.physical) {
    if (is_repeated(n)) {
      return wrap_repeated(n, plain_leaf(n, d, false));
    }
    return plain_leaf(n, d, is_optional(n));
  }
  // Either the logical annotation or the older converted type is enough to mark a list or map.
  bool list_annot = (n.logical && n.logical->kind == K::list) ||
                    (n.converted && *n.converted == ConvertedType::list);
  bool map_annot = (n.logical && n.logical->kind == K::map) ||
                   (n.converted && (*n.converted == ConvertedType::map ||
                                    *n.converted == ConvertedType::map_key_value));
  if ((list_annot || map_annot) && !is_repeated(n) && n.children.size() == 1 &&
      is_repeated(n.children[0])) {
    const SchemaNode& r = n.children[0];
    ANode a;
    a.name = n.name;
    a.nullable = is_optional(n);
    // For an optional list of optional values, `def` is 1 and `rep_def` is 2. Level 0 is then a
    // null list, 1 an empty list, 2 a null element and 3 a value.
    a.def = n.def_level;
    a.rep_def = r.def_level;
    a.rep_level = r.rep_level;
    // A map whose repeated group does not have exactly two fields is read as a list instead.
    if (map_annot && !r.physical && r.children.size() == 2) {
      a.kind = ANode::Kind::map;
      for (const auto& c : r.children) {
        auto child = convert(c, d);
        if (!child) {
          return child;
        }
        a.children.push_back(std::move(*child));
      }
      // Keys are non-null even if the schema marks them optional. This has to come before
      // `finish`, which copies the flag into the map type.
      a.children[0].nullable = false;
      finish(a);
      return a;
    }
    a.kind = ANode::Kind::list;
    if (r.physical) {
      // Two-level form: the repeated primitive is itself the element, so it cannot be null.
      a.children.push_back(plain_leaf(r, d, false));
    } else if (r.children.size() == 1 && r.name != "array" && r.name != n.name + "_tuple") {
      // Three-level form: the repeated group is only a wrapper, so its single child becomes the
      // element and keeps its own nullability.
      auto element = convert(r.children[0], d);
      if (!element) {
        return element;
      }
      a.children.push_back(std::move(*element));
    } else {
      // Here the repeated group is itself the element, as when it has several fields or is named
      // "array". A list "tags" over a group "tags_tuple" with one field thus gives a list of
      // one-field structs.
      auto element = plain_struct(r, d, false);
      if (!element) {
        return element;
      }
      a.children.push_back(std::move(*element));
    }
    finish(a);
    return a;
  }
  if (is_repeated(n)) {
    auto element = plain_struct(n, d, false);
    if (!element) {
      return element;
    }
    // The struct is the non-null element; nullability does not arise for the list either, as no
    // rows' worth of values is just an empty list.
    return wrap_repeated(n, std::move(*element));
  }
  return plain_struct(n, d, is_optional(n));
}

}  // namespace

// Gives one node per top-level field, in schema order; the first field that fails ends the build
// with its error.
std::expected<std::vector<ANode>, Error> build_assembly(const SchemaDescriptor& desc) {
  std::vector<ANode> out;
  for (const auto& c : desc.root.children) {
    auto a = convert(c, desc);
    if (!a) {
      return std::unexpected(a.error());
    }
    out.push_back(std::move(*a));
  }
  return out;
}

}  // namespace nebrix::parquet::detail
