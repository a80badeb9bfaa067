#pragma once
// The catalogue commands' shared steps. Reading a search's `filters`: members may be left out, but
// the ones with a default (the engine or service, the query, the flags) refuse an explicit null.
#include <expected>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>

#include "args.hpp"
#include "json_io.hpp"

namespace nebrix::catalog_args {

// A member that may be omitted but not null, with what it must be instead ("a string").
struct NonNull {
  std::string_view key;
  std::string_view expected;
};

template <class T>
json_io::Result<T> filters(const Call& call, std::string_view key,
                           std::initializer_list<NonNull> non_null) {
  auto raw = args::required<Json>(call, key);
  if (!raw) {
    return std::unexpected(raw.error());
  }
  if (raw->is_object()) {
    for (const auto& m : non_null) {
      auto it = raw->find(m.key);
      if (it != raw->end() && it->is_null()) {
        return std::unexpected(
            args::invalid(call.name, key, json_io::invalid_type(*it, m.expected)));
      }
    }
  }
  auto v = json_io::decode<T>(*raw);
  if (!v) {
    return std::unexpected(args::invalid(call.name, key, v.error()));
  }
  return std::move(*v);
}

// Runs `body` on a loaded catalogue (never copied), or answers its kept load failure.
template <class T, class Body>
CommandResult on_catalog(const std::expected<T, std::string>& catalog, Body body) {
  if (!catalog) {
    return std::unexpected(catalog.error());
  }
  return body(*catalog);
}

}  // namespace nebrix::catalog_args
