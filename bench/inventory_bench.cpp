// The inventory document of a realistic machine (300 programs): parsing the
// script's output into the record and encoding it for the server, beside a
// plain Boost.JSON parse and serialize of the same text as the baseline.
#include <benchmark/benchmark.h>

#include <boost/json.hpp>
#include <cstring>
#include <fstream>
#include <sstream>

#include "inventory/inventory.h"

namespace {

const std::string& document() {
  static const std::string doc = [] {
    std::ifstream f(std::string(AV_FIXTURES) + "/inventory_full.json", std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
  }();
  return doc;
}

void BM_BaselineBoostJSON(benchmark::State& state) {
  for (auto _ : state) {
    auto v = boost::json::parse(document());
    benchmark::DoNotOptimize(boost::json::serialize(v));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * document().size()));
}
BENCHMARK(BM_BaselineBoostJSON);

void BM_ParseAndEncode(benchmark::State& state) {
  for (auto _ : state) {
    auto inv = inventory::Parse(document());
    benchmark::DoNotOptimize(inventory::Encode(*inv));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * document().size()));
}
BENCHMARK(BM_ParseAndEncode);

// One local user's flood of uninstall entries: as many as fill the 16 MiB
// the collector reads, parsed into the record (which keeps the bounded
// list), beside a plain Boost.JSON parse of the same text. "peak_MiB" is the
// growth of the process's peak memory since the benchmark first started
// (run one benchmark per process: the peak never comes down).
const std::string& flood() {
  static const std::string doc = [] {
    std::string d;
    d.reserve(inventory::kMaxOutput);  // no copies while it grows, which would raise the peak
    d += R"({"os":{"name":"Windows"},"software":[)";
    for (int i = 0; d.size() < inventory::kMaxOutput - 100; i++)
      d += (i ? "," : "") + std::string(R"({"name":"Werkzeug )") + std::to_string(i) +
           R"(","version":"9.9","publisher":"Nutzer"})";
    return d + "]}";
  }();
  return doc;
}

long peakKiB() {
  std::ifstream f("/proc/self/status");
  std::string line;
  while (std::getline(f, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  }
  return 0;
}

void BM_BaselineFloodBoostJSON(benchmark::State& state) {
  flood();
  static const long before = peakKiB();
  for (auto _ : state) benchmark::DoNotOptimize(boost::json::parse(flood()));
  state.counters["peak_MiB"] = static_cast<double>(peakKiB() - before) / 1024;
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * flood().size()));
}
BENCHMARK(BM_BaselineFloodBoostJSON)->Unit(benchmark::kMillisecond);

void BM_ParseFlood(benchmark::State& state) {
  flood();
  static const long before = peakKiB();
  for (auto _ : state) {
    auto inv = inventory::Parse(flood());
    benchmark::DoNotOptimize(inv);
  }
  state.counters["peak_MiB"] = static_cast<double>(peakKiB() - before) / 1024;
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * flood().size()));
}
BENCHMARK(BM_ParseFlood)->Unit(benchmark::kMillisecond);

// The Windows Update reader over a recorded installation repeated 1,000 times.
void BM_WindowsUpdateLines(benchmark::State& state) {
  std::ifstream f(std::string(AV_FIXTURES) + "/winupdate_install.txt", std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  std::string lines, one = s.str();
  one = one.substr(0, one.rfind("{\"state\":\"done\""));  // no final event until the end
  for (int i = 0; i < 1000; i++) lines += one;
  for (auto _ : state) {
    size_t pos = 0;
    auto run = inventory::consume(
        [&](char* b, size_t n) -> base::Result<size_t> {
          size_t k = std::min(n, lines.size() - pos);
          std::memcpy(b, lines.data() + pos, k);
          pos += k;
          return k;
        },
        [] { return int64_t{1}; }, nullptr, nullptr, inventory::NewRun("install", "", 0));
    benchmark::DoNotOptimize(run);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * lines.size()));
}
BENCHMARK(BM_WindowsUpdateLines);

}  // namespace

BENCHMARK_MAIN();
