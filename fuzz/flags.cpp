// Command-line flags: the arguments are the input split at NUL bytes, read
// by a flag set like the entry's.
#include <cstdint>
#include <string>
#include <vector>

#include "check.h"
#include "cmd/flags.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<std::string> args;
  std::string cur;
  for (size_t i = 0; i < size; i++) {
    if (data[i] == 0) {
      args.push_back(cur);
      cur.clear();
    } else {
      cur += static_cast<char>(data[i]);
    }
  }
  if (size > 0) args.push_back(cur);

  std::string mode, server, stopEvent;
  bool version = false;
  cmd::FlagSet flags("ambervolta-agent");
  flags.String(&mode, "mode", "quicksupport", "quicksupport | host | helper | manage");
  flags.String(&server, "server", "https://portal.example", "server URL (quicksupport)");
  flags.String(&stopEvent, "helper-stop-event", "", "shutdown event (internal)");
  flags.Bool(&version, "version", false, "print version");
  std::string usage;
  auto st = flags.Parse(args, usage);
  if (!st) {
    FUZZ_CHECK(!usage.empty());
    return 0;
  }
  // What is left is the tail of the arguments.
  const auto& rest = flags.Args();
  FUZZ_CHECK(rest.size() <= args.size());
  for (size_t i = 0; i < rest.size(); i++) FUZZ_CHECK(rest[i] == args[args.size() - rest.size() + i]);
  return 0;
}
