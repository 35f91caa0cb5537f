// Scans one network with the real operations and prints the final run as
// JSON, and on standard error the time until the run was complete and (on
// Linux, from /proc) the most open descriptors and threads seen while it ran.
//   netscan_cli CIDR [PORT...]
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "netscan/engine.h"

namespace {

// Entries of a /proc folder of this process; 0 where there is none (the
// Windows build).
size_t count(const char* dir) {
  size_t n = 0;
  std::error_code ec;
  for (auto it = std::filesystem::directory_iterator(dir, ec); !ec && it != std::filesystem::directory_iterator();
       it.increment(ec))
    n++;
  return n;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: netscan_cli CIDR [PORT...]\n");
    return 2;
  }
  std::vector<int64_t> ports;
  for (int i = 2; i < argc; i++) ports.push_back(std::atoll(argv[i]));
  using Clock = std::chrono::steady_clock;
  // Samples this process every 5 ms while the scan runs.
  std::atomic<bool> stop{false};
  size_t peakFDs = 0, peakThreads = 0;
  std::jthread sampler([&] {
    while (!stop) {
      peakFDs = std::max(peakFDs, count("/proc/self/fd"));
      peakThreads = std::max(peakThreads, count("/proc/self/task"));
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  });
  auto start = Clock::now();
  netscan::ScanRun initial;
  initial.State = "running";
  netscan::ScanRun run = netscan::scan(base::Context::Background(), argv[1], ports, netscan::ScanOps::Defaults(),
                                       initial, [](netscan::ScanRun) {});
  double total = std::chrono::duration<double>(Clock::now() - start).count();
  stop = true;
  sampler.join();
  std::printf("%s\n", netscan::EncodeScanRun(run).c_str());
  std::fprintf(stderr, "total_s=%.3f found=%zu peak_fds=%zu peak_threads=%zu\n", total, run.Found.size(), peakFDs,
               peakThreads);
  return run.State == "done" ? 0 : 1;
}
