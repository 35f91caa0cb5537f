#include "base/guard.h"

#include <new>
#include <system_error>

namespace base {

std::string CurrentExceptionText() {
  try {
    throw;
  } catch (const std::bad_alloc&) {
    return "out of memory";
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown exception";
  }
}

Result<std::jthread> StartThread(std::string_view what, std::function<void()> fn,
                                 std::function<void(const Error&)> onError) {
  std::string name(what);
  try {
    return std::jthread([name, fn = std::move(fn), onError = std::move(onError)] {
      auto st = Guard(name, fn);
      if (!st && onError) {
        try {
          onError(st.error());
        } catch (...) {
        }
      }
    });
  } catch (...) {
    return Fail("start " + name + ": " + CurrentExceptionText());
  }
}

}  // namespace base
