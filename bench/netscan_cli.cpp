// Scans one network with the real operations and prints the final run as
// JSON, with two times on standard error: until every address was probed
// (the live hosts are known then) and until the run was complete.
//   netscan_cli CIDR [PORT...]
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "netscan/engine.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: netscan_cli CIDR [PORT...]\n");
    return 2;
  }
  std::vector<int64_t> ports;
  for (int i = 2; i < argc; i++) ports.push_back(std::atoll(argv[i]));
  using Clock = std::chrono::steady_clock;
  auto start = Clock::now();
  std::atomic<int64_t> probedNs{0};
  netscan::ScanOps ops = netscan::ScanOps::Defaults();
  // The neighbour table is read right after the last address was probed.
  auto neighbors = ops.neighbors;
  ops.neighbors = [&](const base::Context& ctx) {
    probedNs = std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start).count();
    return neighbors(ctx);
  };
  netscan::ScanRun initial;
  initial.State = "running";
  netscan::ScanRun run = netscan::scan(base::Context::Background(), argv[1], ports, ops, initial, [](netscan::ScanRun) {});
  double total = std::chrono::duration<double>(Clock::now() - start).count();
  std::printf("%s\n", netscan::EncodeScanRun(run).c_str());
  std::fprintf(stderr, "probed_s=%.3f total_s=%.3f found=%zu\n", probedNs / 1e9, total, run.Found.size());
  return run.State == "done" ? 0 : 1;
}
