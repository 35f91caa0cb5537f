#include "screen/workers.h"

#include <algorithm>

#include "base/guard.h"

namespace screen {

namespace {
base::Status firstError(const std::vector<base::Status>& errs) {
  for (const auto& e : errs)
    if (!e) return e;
  return {};
}
}  // namespace

workerPool::workerPool(int helpers) : helpers_(std::max(helpers, 0)) {}

workerPool::~workerPool() {
  {
    std::lock_guard lock(mu_);
    stop_ = true;
  }
  wake_.notify_all();
  for (auto& t : threads_) t.join();
}

base::Status workerPool::Run(int n, const std::function<void(int)>& task) {
  n = std::clamp(n, 1, helpers_ + 1);
  while (Started() < n - 1) {
    const int k = Started() + 1;
    auto t = base::StartThread("encode worker", [this, k] { loop(k); });
    if (!t) break;  // fewer helpers this time; the next round tries again
    threads_.push_back(std::move(*t));
  }
  const int offered = std::min(n - 1, Started());

  std::vector<base::Status> errs(static_cast<size_t>(n));
  auto call = [&](int k) { errs[k] = base::Guard("encode worker", [&] { task(k); }); };
  if (offered == 0) {
    for (int k = 0; k < n; k++) call(k);
    return firstError(errs);
  }

  {
    std::lock_guard lock(mu_);
    task_ = &task;
    errs_ = &errs;
    taken_.assign(static_cast<size_t>(n), 0);
    n_ = offered + 1;
    open_ = true;
    round_++;
  }
  wake_.notify_all();
  call(0);
  std::vector<uint8_t> taken;
  {
    std::lock_guard lock(mu_);
    open_ = false;
    taken = taken_;
  }
  for (int k = 1; k < n; k++)
    if (!taken[k]) call(k);
  {
    std::unique_lock lock(mu_);
    done_.wait(lock, [&] { return active_ == 0; });
    task_ = nullptr;
    errs_ = nullptr;
  }
  return firstError(errs);
}

void workerPool::loop(int k) {
  uint64_t seen = 0;
  std::unique_lock lock(mu_);
  for (;;) {
    wake_.wait(lock, [&] { return stop_ || round_ != seen; });
    if (stop_) return;
    seen = round_;
    if (!open_ || k >= n_) continue;  // the caller has it, or it is not offered
    taken_[k] = 1;
    active_++;
    const auto* task = task_;
    lock.unlock();
    base::Status st = base::Guard("encode worker", [&] { (*task)(k); });
    lock.lock();
    (*errs_)[k] = std::move(st);
    if (--active_ == 0) done_.notify_one();
  }
}

}  // namespace screen
