// The Media Foundation functions the H.264 encoder needs, looked up in mfplat
// at first use, so that the executable starts where Media Foundation is
// missing (Windows N editions) and video is simply not offered there.
#pragma once

#include <windows.h>
#include <mfapi.h>
#include <mfidl.h>

namespace platform {

struct mfCalls {
  HRESULT(WINAPI* MFStartup)(ULONG, DWORD) = nullptr;
  HRESULT(WINAPI* MFShutdown)() = nullptr;
  HRESULT(WINAPI* MFCreateMediaType)(IMFMediaType**) = nullptr;
  HRESULT(WINAPI* MFCreateSample)(IMFSample**) = nullptr;
  HRESULT(WINAPI* MFCreateMemoryBuffer)(DWORD, IMFMediaBuffer**) = nullptr;
  bool ok = false;  // mfplat loaded and every function found
};

// Loaded once; never unloaded.
const mfCalls& mf();

}  // namespace platform
