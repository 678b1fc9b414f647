#pragma once

// A callback one thread sets while others call it. A call runs a copy taken
// under the lock, so no lock is held while the callback runs and the callback
// may replace itself (or be replaced) meanwhile.

#include <functional>
#include <mutex>
#include <utility>

namespace vindle {

template <class... Args>
class LockedCallback {
 public:
  using Function = std::function<void(Args...)>;

  void set(Function function) {
    std::lock_guard lock(mutex_);
    function_ = std::move(function);
  }

  // False when no callback is set.
  bool operator()(Args... args) const {
    Function function;
    {
      std::lock_guard lock(mutex_);
      function = function_;
    }
    if (!function) return false;
    function(std::forward<Args>(args)...);
    return true;
  }

 private:
  mutable std::mutex mutex_;
  Function function_;
};

}  // namespace vindle
