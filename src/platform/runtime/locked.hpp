#pragma once
// Managed state shaped as a map behind one mutex. Hold the lock for one lookup or one service
// call, never across network I/O, a channel send or a wait.
#include <map>
#include <mutex>
#include <string>

namespace nebrix::runtime {

template <class V>
struct LockedMap {
  std::mutex mu;  // guards items
  std::map<std::string, V> items;
};

}  // namespace nebrix::runtime
