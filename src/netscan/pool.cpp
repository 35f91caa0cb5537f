#include "netscan/pool.h"

#include "base/guard.h"

namespace netscan {

WorkPool::WorkPool(std::string name, size_t threads) : name_(std::move(name)) {
  for (size_t i = 0; i < threads; i++) {
    auto th = base::StartThread(name_, [this] { run(); });
    if (!th) break;  // the others carry the load
    threads_.push_back(std::move(*th));
  }
}

WorkPool::~WorkPool() { Close(); }

void WorkPool::Submit(std::function<void()> job) {
  {
    std::lock_guard lock(mu_);
    if (!threads_.empty() && !closed_) {
      jobs_.push_back(std::move(job));
      cv_.notify_one();
      return;
    }
  }
  (void)base::Guard(name_, job);
}

void WorkPool::Close() {
  {
    std::lock_guard lock(mu_);
    closed_ = true;
    cv_.notify_all();
  }
  threads_.clear();  // joins
}

void WorkPool::run() {
  for (;;) {
    std::function<void()> job;
    {
      std::unique_lock lock(mu_);
      cv_.wait(lock, [&] { return closed_ || !jobs_.empty(); });
      if (jobs_.empty()) return;  // closed and drained
      job = std::move(jobs_.front());
      jobs_.pop_front();
    }
    (void)base::Guard(name_, job);
  }
}

}  // namespace netscan
