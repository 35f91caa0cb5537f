// The guard is a vectored handler, present only while a guarded call runs,
// that recognises its thread through a TLS slot and resumes the thread at a
// context captured just before the call: like setjmp and longjmp, but the
// exception dispatcher finishes normally (the handler returns "continue
// execution" with that context) instead of being jumped out of.
#include "platform/win/seh_guard.h"

#include <windows.h>

#include "base/text.h"

namespace platform {

namespace {

struct Guard {
  CONTEXT resume{};  // where the thread goes back to
  volatile LONG caught = 0;
  DWORD code = 0;
  void* address = nullptr;
};

DWORD guardSlot() {
  static const DWORD slot = TlsAlloc();
  return slot;
}

// Failures only: C++ throws (libgcc raises 0x20474343, continuable), thread
// names and debugger output are someone else's business.
bool isFailure(const EXCEPTION_RECORD& r) {
  if (r.ExceptionFlags & EXCEPTION_NONCONTINUABLE) return true;
  return (r.ExceptionCode & 0xC0000000u) == 0xC0000000u;
}

LONG CALLBACK onException(EXCEPTION_POINTERS* info) {
  auto* g = static_cast<Guard*>(TlsGetValue(guardSlot()));
  if (!g || !isFailure(*info->ExceptionRecord)) return EXCEPTION_CONTINUE_SEARCH;
  TlsSetValue(guardSlot(), nullptr);  // an exception while going back is not ours
  g->code = info->ExceptionRecord->ExceptionCode;
  g->address = info->ExceptionRecord->ExceptionAddress;
  g->caught = 1;
  *info->ContextRecord = g->resume;
  return EXCEPTION_CONTINUE_EXECUTION;
}

// Its own frame, not inlined: the captured context belongs to this frame,
// which stays alive below fn's frames until fn returns or the handler
// brings the thread back here with caught set.
__attribute__((noinline)) bool runCatching(Guard& g, void (*fn)(void*), void* arg) {
  RtlCaptureContext(&g.resume);
  if (g.caught) return false;
  TlsSetValue(guardSlot(), &g);
  fn(arg);
  TlsSetValue(guardSlot(), nullptr);
  return true;
}

}  // namespace

base::Status CallGuarded(const std::string& what, void (*fn)(void*), void* arg) {
  if (guardSlot() == TLS_OUT_OF_INDEXES) return base::Fail(what + ": no TLS slot for the exception guard");
  PVOID handler = AddVectoredExceptionHandler(1, onException);
  if (!handler) return base::Fail(what + ": exception guard could not be installed");
  Guard g;
  void* outer = TlsGetValue(guardSlot());  // a guarded call around this one gets its guard back
  bool returned = runCatching(g, fn, arg);
  TlsSetValue(guardSlot(), outer);
  RemoveVectoredExceptionHandler(handler);
  if (returned) return {};
  return base::Fail(what + ": raised exception " + base::HexPrefixed(g.code) + " at " +
                    base::HexPrefixed(reinterpret_cast<uintptr_t>(g.address)));
}

}  // namespace platform
