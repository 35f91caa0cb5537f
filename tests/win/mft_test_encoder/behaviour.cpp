// The words of AV_TEST_MFT:
//   out-refuse-colour, out-refuse-profile, out-refuse-all   output types refused
//   in-refuse-colour, in-refuse-all                          input types refused
//   no-codecapi          no ICodecAPI
//   key-fail             a forced key frame is refused
//   bitrate-fails        a bit-rate change after the start is refused
//   provides-samples     the transform allocates its output samples
//   delay                each picture comes out one input later (MF_E_NOTACCEPTING)
//   stream-change        the first output asks for the output type again
//   endless              output never runs dry (the caller's cap ends it)
//   stream-change-fails  and refuses every output type after that
//   refuse-input         ProcessInput always answers MF_E_NOTACCEPTING
//   output-fails         ProcessOutput fails with E_FAIL once it has a picture
//   late-header          the sequence header is known only after the first picture
//   inline-header        key frames carry SPS and PPS themselves
//   hang-start, hang-encode, hang-bitrate, hang-close
//                        the first SetOutputType, every ProcessInput, a bit-rate
//                        change after the start, the last Release block
#include "behaviour.h"

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace mfttest {

namespace {

std::string env(const char* name) {
  char buf[4096];
  DWORD n = GetEnvironmentVariableA(name, buf, sizeof buf);
  if (n == 0 || n >= sizeof buf) return {};
  return std::string(buf, n);
}

std::mutex logMu;

}  // namespace

behaviour behaviour::fromEnvironment() {
  behaviour b;
  const std::string all = env("AV_TEST_MFT");
  size_t at = 0;
  while (at <= all.size()) {
    size_t end = all.find(',', at);
    if (end == std::string::npos) end = all.size();
    if (end > at) b.words.insert(all.substr(at, end - at));
    at = end + 1;
  }
  if (auto ms = env("AV_TEST_MFT_HANG_MS"); !ms.empty()) b.hangMs = unsigned(std::strtoul(ms.c_str(), nullptr, 10));
  return b;
}

void logCall(const std::string& line) {
  const std::string path = env("AV_TEST_MFT_LOG");
  if (path.empty()) return;
  std::lock_guard lock(logMu);
  if (FILE* f = std::fopen(path.c_str(), "ab")) {
    std::fprintf(f, "%s\n", line.c_str());
    std::fclose(f);
  }
}

}  // namespace mfttest
