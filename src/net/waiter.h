// One asynchronous operation's result, handed to the thread that waits for it.
#pragma once

#include <condition_variable>
#include <mutex>
#include <optional>

#include <boost/system/error_code.hpp>

#include "base/context.h"

namespace net {

// Hands the result of one asynchronous operation to the thread waiting for it.
class Waiter {
 public:
  void finish(boost::system::error_code ec) {
    {
      std::lock_guard lock(mu_);
      ec_ = ec;
      done_ = true;
    }
    cv_.notify_all();
  }
  boost::system::error_code wait() {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return done_; });
    return ec_;
  }
  // Waits until the operation finishes or ctx ends; nothing in the latter case.
  std::optional<boost::system::error_code> waitOr(const base::Context& ctx) {
    auto reg = ctx.OnDone([this] {  // before the lock: may run at once
      std::lock_guard lock(mu_);
      cv_.notify_all();
    });
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return done_ || ctx.Done(); });
    if (!done_) return std::nullopt;
    return ec_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  boost::system::error_code ec_;
  bool done_ = false;
};

}  // namespace net
