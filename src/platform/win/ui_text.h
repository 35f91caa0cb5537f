// Text for Win32 calls of the user interface.
#pragma once

#include <string>
#include <string_view>

#include "base/text.h"

namespace platform {

// UTF-16 for a window or prompt text; a text with a NUL inside cannot be
// handed to Windows whole and becomes "?".
inline std::wstring utf16(std::string_view s) {
  if (s.find('\0') != std::string_view::npos) return L"?";
  return base::Widen(s);
}

}  // namespace platform
