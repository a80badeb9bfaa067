/*
 * Keeps commands in an ordered map keyed by exact name, so names() comes back sorted.
 */
#include "command_table.hpp"

#include <cassert>

namespace nebrix {

void CommandTable::add(std::string name, CommandKind kind, Handler handler) {
  [[maybe_unused]] auto [it, inserted] =
      commands_.emplace(std::move(name), Command{kind, std::move(handler)});
  // emplace leaves the first entry untouched when the name is taken, so a repeated name never
  // replaces a handler.
  assert(inserted && "command registered twice");
}

const Command* CommandTable::find(std::string_view name) const {
  auto it = commands_.find(name);
  return it == commands_.end() ? nullptr : &it->second;
}

std::vector<std::string> CommandTable::names() const {
  std::vector<std::string> out;
  out.reserve(commands_.size());
  for (const auto& [name, _] : commands_) {
    out.push_back(name);
  }
  return out;
}

}  // namespace nebrix
