// Background tasks with an owner: each task runs on its own std::jthread, and
// the group joins every thread when it is destroyed (or on Wait). A task's
// exception stays inside it (see base/guard.h); a thread that cannot be
// started is an error for the caller of Go.
#pragma once

#include <atomic>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <thread>

#include "base/guard.h"

namespace base {

class Tasks {
 public:
  Tasks() = default;
  Tasks(const Tasks&) = delete;
  Tasks& operator=(const Tasks&) = delete;
  ~Tasks() { Wait(); }

  // Starts fn on a new thread; finished threads are joined along the way.
  // onError hears what fn threw (nothing when empty).
  Status Go(std::function<void()> fn, std::function<void(const Error&)> onError = {}) {
    std::lock_guard lock(mu_);
    reap();
    auto t = std::make_shared<Task>();
    auto th = StartThread(
        "task",
        [t, fn = std::move(fn), onError = std::move(onError)] {
          auto st = Guard("task", fn);
          t->done = true;
          if (!st && onError) onError(st.error());
        });
    if (!th) return Fail(th.error());
    t->thread = std::move(*th);
    tasks_.push_back(std::move(t));
    return {};
  }

  // Joins every task, including those started while waiting.
  void Wait() {
    for (;;) {
      std::shared_ptr<Task> t;
      {
        std::lock_guard lock(mu_);
        if (tasks_.empty()) return;
        t = tasks_.front();
        tasks_.pop_front();
      }
      if (t->thread.joinable()) t->thread.join();
    }
  }

 private:
  struct Task {
    std::jthread thread;
    std::atomic<bool> done{false};
  };
  void reap() {
    for (auto it = tasks_.begin(); it != tasks_.end();) {
      if ((*it)->done) {
        (*it)->thread.join();
        it = tasks_.erase(it);
      } else {
        ++it;
      }
    }
  }
  std::mutex mu_;
  std::list<std::shared_ptr<Task>> tasks_;
};

}  // namespace base
