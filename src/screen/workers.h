// The helper threads of one encoder. They are started when a picture first
// needs them, wait between pictures and are joined by the destructor, so a
// picture never pays for a thread start.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "base/error.h"

namespace screen {

class workerPool {
 public:
  // A pool of at most `helpers` threads besides the caller's; none started yet.
  explicit workerPool(int helpers);
  ~workerPool();
  workerPool(const workerPool&) = delete;
  workerPool& operator=(const workerPool&) = delete;

  // Calls task(k) once for every k in [0, n), n cut to helpers + 1, and
  // returns when every call has returned. The caller makes call 0 and then
  // every call that no helper has taken up by then: a helper that is slow to
  // get a processor does not hold the picture up, so a task should take its
  // work from a shared counter rather than by its k. What a call throws
  // becomes the error returned (the first by k). A helper that cannot be
  // started leaves its calls to the caller.
  base::Status Run(int n, const std::function<void(int)>& task);

  // Helper threads started so far.
  int Started() const { return static_cast<int>(threads_.size()); }

 private:
  void loop(int k);

  const int helpers_;
  std::mutex mu_;
  std::condition_variable wake_;  // a new round, or stop
  std::condition_variable done_;  // active_ reached 0
  const std::function<void(int)>* task_ = nullptr;
  std::vector<base::Status>* errs_ = nullptr;
  std::vector<uint8_t> taken_;  // per k: a helper took the call up
  int n_ = 0;                   // calls offered to helpers: k in [1, n_)
  bool open_ = false;           // helpers may still take calls up
  int active_ = 0;              // helpers running a call
  uint64_t round_ = 0;
  bool stop_ = false;
  std::vector<std::jthread> threads_;  // last, so joined before the rest goes
};

}  // namespace screen
