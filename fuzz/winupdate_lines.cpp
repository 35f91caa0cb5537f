// The Windows Update script's progress lines: any output ends in a final
// state with a message, the output is read to its end, and a run once final
// never changes again.
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "check.h"
#include "inventory/inventory.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  size_t pos = 0;
  // Pieces of varying size, as a pipe hands them out.
  auto read = [&](char* b, size_t n) -> base::Result<size_t> {
    size_t k = std::min({n, in.size() - pos, size_t{1} + pos % 97});
    if (k) std::memcpy(b, in.data() + pos, k);
    pos += k;
    return k;
  };
  bool final = false;
  auto progress = [&](const inventory::UpdateRun& r) {
    FUZZ_CHECK(!final);
    final = inventory::terminal(r.State);
  };
  for (const char* action : {"search", "install"}) {
    pos = 0;
    final = false;
    auto run = inventory::consume(read, [] { return int64_t{7}; }, progress, [] { return std::string("tail"); },
                                  inventory::NewRun(action, "fuzz", 1));
    FUZZ_CHECK(inventory::terminal(run.State));
    FUZZ_CHECK(!run.Message.empty());
    FUZZ_CHECK(run.FinishedAt == 7);
    FUZZ_CHECK(pos == in.size());
    FUZZ_CHECK(final);
  }
  return 0;
}
