#include <cstdio>

#include "base/log.h"
#include "cmd/commands.h"
#include "platform/sys.h"

int main(int argc, char** argv) {
  auto st = cmd::run(platform::Arguments(argc, argv));
  if (!st) {
    base::Logger::Stderr()->Log("ambervolta-agent: " + st.error().message());
    std::fputs(("Fehler: " + st.error().message() + "\n").c_str(), stderr);
    return 1;
  }
  return 0;
}
