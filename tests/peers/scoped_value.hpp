#pragma once
// Sets a process-wide setting for one block and puts the old value back, even when an assertion
// leaves the block early. Tests shorten a limit this way only around the call meant to trip it,
// so a healthy call never has to beat the short limit on a busy machine.
#include <utility>

namespace nebrix::test_peers {

template <class T>
class ScopedValue {
 public:
  ScopedValue(T& slot, T value) : slot_(slot), old_(std::exchange(slot, std::move(value))) {}
  ~ScopedValue() { slot_ = std::move(old_); }
  ScopedValue(const ScopedValue&) = delete;
  ScopedValue& operator=(const ScopedValue&) = delete;

 private:
  T& slot_;
  T old_;
};

}  // namespace nebrix::test_peers
