// A fixed set of threads for the scan's small blocking jobs (a ping, one
// port attempt, a name lookup, an identification), taken in the order they
// come. Close waits for every job handed in and joins the threads.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace netscan {

class WorkPool {
 public:
  WorkPool(std::string name, size_t threads);
  ~WorkPool();  // Close
  WorkPool(const WorkPool&) = delete;
  WorkPool& operator=(const WorkPool&) = delete;

  // Runs job on one of the threads; with none to be had, here and now.
  void Submit(std::function<void()> job);
  // Takes no more jobs, lets the threads finish those waiting, and joins them.
  void Close();

 private:
  void run();

  std::string name_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> jobs_;  // bounded by the addresses and ports of one scan
  bool closed_ = false;
  std::vector<std::jthread> threads_;  // last: joined before the queue goes
};

}  // namespace netscan
