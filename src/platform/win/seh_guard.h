// Keeps a structured exception raised inside one system call from ending the
// process. Some functions exist only as placeholders that raise when called
// (Wine's sas.dll SendSAS), and an access violation inside a system DLL would
// otherwise take the whole service down before it could log a line.
#pragma once

#include <string>

#include "base/error.h"

namespace platform {

// Runs fn(arg) on the calling thread. A failure exception raised inside it
// (an error status such as an access violation, or any non-continuable one)
// ends fn at once and comes back as "<what>: raised exception 0x... at 0x...".
// Nothing of fn's frames is unwound, so fn must be a plain call that owns
// nothing. C++ exceptions and informational exceptions pass untouched.
base::Status CallGuarded(const std::string& what, void (*fn)(void*), void* arg);

}  // namespace platform
