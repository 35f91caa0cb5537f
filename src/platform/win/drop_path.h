// One file name of a Windows drop list (CF_HDROP), shared by the clipboard
// and the drag export.
#pragma once

#include <windows.h>
#include <shellapi.h>

#include <string>

namespace platform {

// The name at index; empty when it cannot be read or is longer than Windows
// paths get.
inline std::wstring dropFilePath(HDROP drop, UINT index) {
  UINT n = DragQueryFileW(drop, index, nullptr, 0);
  if (n == 0 || n >= 32768) return {};
  std::wstring buf(n + 1, L'\0');
  if (DragQueryFileW(drop, index, buf.data(), n + 1) != n) return {};
  buf.resize(n);
  return buf;
}

}  // namespace platform
