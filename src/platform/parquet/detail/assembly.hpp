#pragma once
// The shape that turns leaf level streams into nested arrays and back: one node per columnar
// field, with the definition and repetition levels that mark it null, empty or repeated. Built
// from the Parquet schema tree by the list and map rules of the format (3-level lists, legacy
// 2-level lists, bare repeated fields, MAP and MAP_KEY_VALUE groups).
#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "platform/parquet/array.hpp"
#include "platform/parquet/error.hpp"
#include "platform/parquet/schema.hpp"

namespace nebrix::parquet::detail {

struct ANode {
  enum class Kind { leaf, structure, list, map };
  Kind kind = Kind::leaf;
  std::string name;
  bool nullable = false;
  std::int16_t def = 0;               // definition level at which this node holds a value
  std::int16_t rep_def = 0;           // list/map: the level at which the list has an element
  std::int16_t rep_level = 0;         // list/map: the repetition level of its elements
  std::size_t leaf = 0;               // leaf: its leaf number
  std::size_t first_leaf = 0;         // the first leaf under this node
  std::vector<std::size_t> leaves{};  // every leaf under this node, ascending
  std::vector<ANode> children{};      // list: element; map: key, value; structure: fields
  columnar::DataType type{};
};

// One node per top-level field, in schema order.
std::expected<std::vector<ANode>, Error> build_assembly(const SchemaDescriptor& desc);

// The columnar type of a leaf (its physical type and annotation).
columnar::DataType leaf_type(const LeafColumn& leaf);

}  // namespace nebrix::parquet::detail
