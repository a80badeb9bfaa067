/*
 * Walks pugixml trees by paths of child names, with at() as the shared step, so a missing element
 * anywhere on a path becomes no text or an empty list.
 */
#include "platform/aws/xml.hpp"

namespace nebrix::aws::xml {

pugi::xml_node at(pugi::xml_node node, std::string_view path) {
  std::size_t start = 0;
  while (node && start < path.size()) {
    auto end = path.find('/', start);
    if (end == std::string_view::npos) {
      end = path.size();
    }
    // child() needs a terminated string, which a piece of a string_view is not.
    std::string name(path.substr(start, end - start));
    node = node.child(name.c_str());
    // After the last name this is size + 1, which ends the loop.
    start = end + 1;
  }
  return node;
}

std::optional<std::string> text(pugi::xml_node node, std::string_view path) {
  auto n = at(node, path);
  if (!n) {
    return std::nullopt;
  }
  // An element without text gives "", which keeps it apart from an absent one.
  return std::string(n.child_value());
}

std::string text_or_empty(pugi::xml_node node, std::string_view path) {
  return text(node, path).value_or("");
}

std::vector<pugi::xml_node> items(pugi::xml_node node, std::string_view path,
                                  std::string_view item_name) {
  std::vector<pugi::xml_node> out;
  auto parent = at(node, path);
  std::string name(item_name);
  for (auto child : parent.children(name.c_str())) {
    out.push_back(child);
  }
  return out;
}

pugi::xml_node find_first(pugi::xml_node node, std::string_view name) {
  std::string n(name);
  return node.find_node([&](pugi::xml_node x) { return n == x.name(); });
}

}  // namespace nebrix::aws::xml
