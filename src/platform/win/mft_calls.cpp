#include "platform/win/mft_calls.h"

namespace platform {

namespace {

template <typename F>
bool find(HMODULE lib, const char* name, F& fn) {
  fn = reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(lib, name)));
  return fn != nullptr;
}

mfCalls load() {
  mfCalls c;
  HMODULE lib = LoadLibraryExW(L"mfplat.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (!lib) return c;
  c.ok = find(lib, "MFStartup", c.MFStartup) && find(lib, "MFShutdown", c.MFShutdown) &&
         find(lib, "MFCreateMediaType", c.MFCreateMediaType) && find(lib, "MFCreateSample", c.MFCreateSample) &&
         find(lib, "MFCreateMemoryBuffer", c.MFCreateMemoryBuffer);
  return c;
}

}  // namespace

const mfCalls& mf() {
  static const mfCalls calls = load();
  return calls;
}

}  // namespace platform
