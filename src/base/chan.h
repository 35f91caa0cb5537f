// A bounded hand-off queue between threads with context-aware send and receive.
#pragma once

#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>

#include "base/context.h"

namespace base {

template <typename T>
class Chan {
 public:
  explicit Chan(size_t capacity) : cap_(capacity) {}

  // Waits for room; false if the context ended or the channel was closed first.
  bool Send(const Context& ctx, T v) {
    auto reg = ctx.OnDone([this] { wake(); });  // before the lock: may run at once
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return closed_ || q_.size() < cap_ || ctx.Done(); });
    if (closed_ || ctx.Done() || q_.size() >= cap_) return false;
    q_.push_back(std::move(v));
    cv_.notify_all();
    return true;
  }

  // Adds without waiting; false when full or closed.
  bool TrySend(T v) {
    std::lock_guard lock(mu_);
    if (closed_ || q_.size() >= cap_) return false;
    q_.push_back(std::move(v));
    cv_.notify_all();
    return true;
  }

  // Waits for a value; nothing if the context ended first or the channel is
  // closed and drained.
  std::optional<T> Recv(const Context& ctx) {
    auto reg = ctx.OnDone([this] { wake(); });  // before the lock: may run at once
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return !q_.empty() || closed_ || ctx.Done(); });
    if (q_.empty() || ctx.Done()) return std::nullopt;
    T v = std::move(q_.front());
    q_.pop_front();
    cv_.notify_all();
    return v;
  }

  std::optional<T> TryRecv() {
    std::lock_guard lock(mu_);
    if (q_.empty()) return std::nullopt;
    T v = std::move(q_.front());
    q_.pop_front();
    cv_.notify_all();
    return v;
  }

  void Close() {
    std::lock_guard lock(mu_);
    closed_ = true;
    cv_.notify_all();
  }

  size_t Size() const {
    std::lock_guard lock(mu_);
    return q_.size();
  }

 private:
  void wake() {
    std::lock_guard lock(mu_);
    cv_.notify_all();
  }
  size_t cap_;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::deque<T> q_;
  bool closed_ = false;
};

}  // namespace base
