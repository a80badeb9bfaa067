#pragma once
// Points a long run passes where a test may hold it to change something beside it, one table of
// them per kind of run: `Holds<Stage, count, Args...>::at(stage, args...)` runs what a test set
// for `stage` on the caller's thread (nothing in the product), and `Holds<...>::Hold` sets it for
// one scope and puts back what was there on every path out of it, so a test that fails cannot
// leave its hold to the next.
#include <array>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>

namespace nebrix::stage_hold {

template <class Stage, std::size_t count, class... Args>
class Holds {
 public:
  using Fn = std::function<void(Args...)>;

  static void at(Stage stage, Args... args) {
    std::shared_ptr<const Fn> fn;
    {
      Table& t = table();
      const std::lock_guard lock(t.mu);
      fn = t.at.at(static_cast<std::size_t>(stage));
    }
    if (fn && *fn) {
      (*fn)(args...);
    }
  }

  class Hold {
   public:
    Hold(Stage stage, Fn hold)
        : stage_(stage), previous_(swap(stage, std::make_shared<const Fn>(std::move(hold)))) {}
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;
    Hold(Hold&&) = delete;
    Hold& operator=(Hold&&) = delete;
    ~Hold() { swap(stage_, std::move(previous_)); }

   private:
    Stage stage_;
    std::shared_ptr<const Fn> previous_;
  };

 private:
  struct Table {
    std::mutex mu;  // guards at
    std::array<std::shared_ptr<const Fn>, count> at;
  };
  static Table& table() {
    static Table t;
    return t;
  }
  // Puts `fn` at `stage`; answers what was there.
  static std::shared_ptr<const Fn> swap(Stage stage, std::shared_ptr<const Fn> fn) {
    Table& t = table();
    const std::lock_guard lock(t.mu);
    std::swap(t.at.at(static_cast<std::size_t>(stage)), fn);
    return fn;
  }
};

}  // namespace nebrix::stage_hold
