// The Windows calls through which a desktop thread follows the input desktop.
// The desktop object goes through this interface, so that switching to the
// secure desktop and back (which a test machine cannot do) can be played by
// a stand-in; windowsDeskCalls() is the real one.
#pragma once

#include <windows.h>

namespace platform {

class deskCalls {
 public:
  virtual ~deskCalls() = default;
  // Each as the Windows function of the same name; a failure leaves its code
  // for GetLastError.
  virtual HDESK OpenInputDesktop(DWORD flags, BOOL inherit, ACCESS_MASK access) = 0;
  virtual HDESK OpenDesktopW(const wchar_t* name, DWORD flags, BOOL inherit, ACCESS_MASK access) = 0;
  virtual BOOL GetUserObjectInformationW(HANDLE obj, int index, void* info, DWORD length, DWORD* needed) = 0;
  virtual BOOL SetThreadDesktop(HDESK desk) = 0;
  virtual BOOL CloseDesktop(HDESK desk) = 0;
  virtual HDESK GetThreadDesktop(DWORD thread) = 0;
  virtual HWINSTA GetProcessWindowStation() = 0;
  virtual HWINSTA OpenWindowStationW(const wchar_t* name, BOOL inherit, ACCESS_MASK access) = 0;
  virtual BOOL SetProcessWindowStation(HWINSTA station) = 0;
  virtual BOOL CloseWindowStation(HWINSTA station) = 0;
  virtual DWORD GetLastError() = 0;
};

deskCalls& windowsDeskCalls();

}  // namespace platform
