// The common wording of failed Windows calls.
#pragma once

#include <windows.h>

#include <string>

#include "base/error.h"

namespace win {

// "<op>: <system message>", or "<op> failed" when there is no error code.
base::Error errnoErr(const std::string& op, DWORD code);

}  // namespace win
