// Ctrl+Alt+Del in the service under Wine: Wine's SendSAS is a placeholder that
// raises when called, which must come back as an error value and leave the
// process running; a sas.dll beside the program is never loaded (the fake
// one built next to this test marks its loading). The exception guard on
// its own: failures are caught, everything else passes.
#include <windows.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <stdexcept>
#include <string>

#include "platform/win/seh_guard.h"
#include "winsvc/pipe.h"

namespace {

namespace fs = std::filesystem;
using ::testing::MatchesRegex;
using ::testing::StartsWith;

fs::path ownFolder() {
  wchar_t path[MAX_PATH];
  DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH);
  return fs::path(std::wstring(path, n)).parent_path();
}

TEST(SendSAS, ThePlaceholderBecomesAnErrorAndNoSasDllBesideTheProgramIsLoaded) {
  fs::path fake = ownFolder() / "sas.dll";
  ASSERT_TRUE(fs::exists(fake)) << "the fake sas.dll is built beside this test";
  fs::path loaded = fake.wstring() + L".loaded", called = fake.wstring() + L".called";
  fs::remove(loaded);
  fs::remove(called);
  for (int i = 0; i < 2; i++) {  // and again: nothing is left over from the first call
    SCOPED_TRACE(i);
    base::Status st = winsvc::sendSAS();
    ASSERT_FALSE(st) << "Wine has no SendSAS that works";
    // Wine's placeholder raises EXCEPTION_WINE_STUB.
    EXPECT_THAT(st.error().message(), MatchesRegex("SendSAS: raised exception 0x80000100 at 0x\\w+"));
  }
  EXPECT_FALSE(fs::exists(loaded)) << "the sas.dll beside the program was loaded";
  EXPECT_FALSE(fs::exists(called)) << "the sas.dll beside the program was called";
  fs::remove(loaded);
  fs::remove(called);
}

void accessViolation(void*) { *static_cast<volatile int*>(nullptr) = 1; }
void raiseNonContinuable(void* code) {
  RaiseException(static_cast<DWORD>(reinterpret_cast<uintptr_t>(code)), EXCEPTION_NONCONTINUABLE, 0, nullptr);
}
void throwAndCatch(void* caught) {
  try {
    throw std::runtime_error("inside");
  } catch (const std::exception&) {
    *static_cast<int*>(caught) = 1;
  }
}
void plain(void* ran) { *static_cast<int*>(ran) = 1; }
// A guarded call inside a guarded call: the inner failure is the inner
// call's; afterwards the outer guard still catches.
void nested(void* innerError) {
  base::Status inner = platform::CallGuarded("inner", accessViolation, nullptr);
  *static_cast<std::string*>(innerError) = inner ? "" : inner.error().message();
  accessViolation(nullptr);
}

TEST(ExceptionGuard, FailuresComeBackAsErrorsAndOthersPass) {
  struct Case {
    const char* name;
    void (*fn)(void*);
    void* arg;
    const char* wantError;  // regex; empty: success
  };
  int caught = 0, ran = 0;
  std::string innerError;
  Case cases[] = {
      {"access violation", accessViolation, nullptr, "probe: raised exception 0xc0000005 at 0x\\w+"},
      {"non-continuable", raiseNonContinuable, reinterpret_cast<void*>(uintptr_t{0x2000cafe}),
       "probe: raised exception 0x2000cafe at 0x\\w+"},
      {"error status", raiseNonContinuable, reinterpret_cast<void*>(uintptr_t{0xe0000001}),
       "probe: raised exception 0xe0000001 at 0x\\w+"},
      {"C++ exception caught inside", throwAndCatch, &caught, ""},
      {"plain call", plain, &ran, ""},
      {"nested", nested, &innerError, "probe: raised exception 0xc0000005 at 0x\\w+"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    base::Status st = platform::CallGuarded("probe", c.fn, c.arg);
    if (*c.wantError) {
      ASSERT_FALSE(st);
      EXPECT_THAT(st.error().message(), MatchesRegex(c.wantError));
    } else {
      EXPECT_TRUE(st) << st.error().message();
    }
  }
  EXPECT_EQ(caught, 1) << "the C++ exception reached its own handler";
  EXPECT_EQ(ran, 1);
  EXPECT_THAT(innerError, MatchesRegex("inner: raised exception 0xc0000005 at 0x\\w+"));
  // Outside a guarded call nothing is caught: a handled exception of the
  // program's own still reaches its handler.
  EXPECT_THROW(throw std::runtime_error("after"), std::runtime_error);
}

}  // namespace
