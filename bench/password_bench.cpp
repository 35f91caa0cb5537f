// Cost of one host password check (Argon2id, 19456 KiB, 2 passes, 1 lane)
// beside SHA-256 of the same password as baseline, the check's peak memory,
// and what the attempt limiter leaves an attacker per minute.
//   build/linux/bench/password_bench [--benchmark_repetitions=N ...]
#include <benchmark/benchmark.h>
#include <sodium.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>
#include <string>

#include "password/password.h"

namespace {

const std::string kPassword = "richtiges Kennwort";

const std::string& storedHash() {
  static const std::string h = *password::Hash(kPassword);
  return h;
}

long maxRSSKiB() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;  // KiB on Linux
}

void BM_HostPasswordCheck(benchmark::State& state) {
  const std::string& hash = storedHash();
  for (auto _ : state) {
    auto r = password::Verify("falsches Kennwort", hash);
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_HostPasswordCheck)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_Sha256Baseline(benchmark::State& state) {
  unsigned char out[crypto_hash_sha256_BYTES];
  for (auto _ : state) {
    crypto_hash_sha256(out, reinterpret_cast<const unsigned char*>(kPassword.data()), kPassword.size());
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(BM_Sha256Baseline)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  if (sodium_init() < 0) return 1;
  // Peak memory of one derivation: the growth of the process's peak resident
  // set across the first one (making the stored hash). A check after it
  // hardly moves the peak: its memory is freed and taken again.
  long before = maxRSSKiB();
  storedHash();
  long afterFirst = maxRSSKiB();
  auto ok = password::Verify(kPassword, storedHash());
  long afterCheck = maxRSSKiB();
  std::printf("one derivation: peak resident set grew by %ld KiB (Argon2id memory: 19456 KiB); "
              "a check after it: +%ld KiB more, match=%d\n",
              afterFirst - before, afterCheck - afterFirst, ok && *ok ? 1 : 0);
  // The limiter: five failures within 60 s lock every check until the oldest
  // is 60 s old, and locked checks derive nothing. Against that, what one
  // core could try per minute without it, from the median of 15 checks.
  std::vector<double> ms;
  for (int i = 0; i < 15; i++) {
    auto t0 = std::chrono::steady_clock::now();
    auto r = password::Verify("falsches Kennwort", storedHash());
    benchmark::DoNotOptimize(r);
    ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
  }
  std::sort(ms.begin(), ms.end());
  double median = ms[ms.size() / 2];
  std::printf("one check: median %.1f ms of 15\n", median);
  std::printf("attempts per minute: %.0f per core without the limiter, 5 with it (%.0f times fewer)\n",
              60000.0 / median, 60000.0 / median / 5);

  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
