// One request line on the service pipe: only the three exact requests act,
// everything else is answered "error\n".
#include <cstdint>
#include <string_view>

#include "check.h"
#include "winsvc/pipe.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size > 64 ? 64 : size);
  static auto opened = winsvc::openLog("");  // kept open for every input
  auto& log = opened.first;
  int acted = 0;
  winsvc::PipeActions a{[&]() -> base::Status { acted++; return {}; }, [&] { acted++; return true; },
                        [&]() -> base::Status { acted++; return {}; }};
  std::string reply = winsvc::answerRequest(text, a, *log);
  bool known = text == "sas\n" || text == "update\n" || text == "restart\n";
  FUZZ_CHECK(acted == (known ? 1 : 0));
  FUZZ_CHECK(reply == (known ? "ok\n" : "error\n"));
  return 0;
}
