// Bounded fan-out for the scan: a few threads, each joined before return.
#pragma once

#include <algorithm>
#include <atomic>
#include <functional>
#include <thread>
#include <vector>

#include "base/guard.h"

namespace netscan {

// Runs fn(0) .. fn(n-1) on at most limit threads at once and waits for all.
// Work that finds no thread runs on the caller's.
inline void parallelFor(size_t n, size_t limit, const std::function<void(size_t)>& fn) {
  std::atomic<size_t> next{0};
  auto worker = [&] {
    for (size_t i; (i = next.fetch_add(1)) < n;) (void)base::Guard("scan job", [&] { fn(i); });
  };
  std::vector<std::jthread> threads;
  // The caller is one of the limit.
  for (size_t t = 1; t < std::min(n, limit); t++) {
    auto th = base::StartThread("scan job", worker);
    if (!th) break;
    threads.push_back(std::move(*th));
  }
  worker();  // also takes what no thread could
}

// Runs every job at the same time and waits for all.
inline void runAll(const std::vector<std::function<void()>>& jobs) {
  parallelFor(jobs.size(), jobs.size(), [&](size_t i) { jobs[i](); });
}

}  // namespace netscan
