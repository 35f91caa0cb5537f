// Background tasks with an owner: each task runs on its own std::jthread, and
// the group joins every thread when it is destroyed (or on Wait).
#pragma once

#include <atomic>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <thread>

namespace base {

class Tasks {
 public:
  Tasks() = default;
  Tasks(const Tasks&) = delete;
  Tasks& operator=(const Tasks&) = delete;
  ~Tasks() { Wait(); }

  // Starts fn on a new thread; finished threads are joined along the way.
  void Go(std::function<void()> fn) {
    std::lock_guard lock(mu_);
    reap();
    auto t = std::make_shared<Task>();
    t->thread = std::jthread([t, fn = std::move(fn)] {
      fn();
      t->done = true;
    });
    tasks_.push_back(std::move(t));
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
