#pragma once
// Small readers over pugixml for AWS answers. AWS XML puts everything in one default namespace,
// so plain element names match.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <pugixml.hpp>

namespace nebrix::aws::xml {

// The element at a '/'-separated path of child names below `node`, or an empty node.
pugi::xml_node at(pugi::xml_node node, std::string_view path);
// The text of the element at `path`, or nothing when there is no such element.
std::optional<std::string> text(pugi::xml_node node, std::string_view path);
// The text of the element at `path`, or "" when absent.
std::string text_or_empty(pugi::xml_node node, std::string_view path);
// The children named `item_name` of the element at `path` ("instancesSet", "item").
std::vector<pugi::xml_node> items(pugi::xml_node node, std::string_view path,
                                  std::string_view item_name);
// The first element named `name` anywhere below `node` (depth first), or an empty node.
pugi::xml_node find_first(pugi::xml_node node, std::string_view name);

}  // namespace nebrix::aws::xml
