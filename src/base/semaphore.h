// A counting semaphore whose wait ends with a context.
#pragma once

#include <condition_variable>
#include <mutex>

#include "base/context.h"

namespace base {

class Semaphore {
 public:
  explicit Semaphore(int places) : free_(places) {}

  bool TryAcquire() {
    std::lock_guard lock(mu_);
    if (free_ == 0) return false;
    free_--;
    return true;
  }

  // Waits for a place; false if the context ended first.
  bool Acquire(const Context& ctx) {
    auto reg = ctx.OnDone([this] {
      std::lock_guard lock(mu_);
      cv_.notify_all();
    });
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return free_ > 0 || ctx.Done(); });
    if (ctx.Done()) return false;
    free_--;
    return true;
  }

  void Release() {
    std::lock_guard lock(mu_);
    free_++;
    cv_.notify_all();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  int free_;
};

}  // namespace base
