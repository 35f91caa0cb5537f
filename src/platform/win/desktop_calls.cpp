#include "platform/win/desktop_calls.h"

namespace platform {

namespace {

class windowsCalls final : public deskCalls {
 public:
  HDESK OpenInputDesktop(DWORD flags, BOOL inherit, ACCESS_MASK access) override {
    return ::OpenInputDesktop(flags, inherit, access);
  }
  HDESK OpenDesktopW(const wchar_t* name, DWORD flags, BOOL inherit, ACCESS_MASK access) override {
    return ::OpenDesktopW(name, flags, inherit, access);
  }
  BOOL GetUserObjectInformationW(HANDLE obj, int index, void* info, DWORD length, DWORD* needed) override {
    return ::GetUserObjectInformationW(obj, index, info, length, needed);
  }
  BOOL SetThreadDesktop(HDESK desk) override { return ::SetThreadDesktop(desk); }
  BOOL CloseDesktop(HDESK desk) override { return ::CloseDesktop(desk); }
  HDESK GetThreadDesktop(DWORD thread) override { return ::GetThreadDesktop(thread); }
  HWINSTA GetProcessWindowStation() override { return ::GetProcessWindowStation(); }
  HWINSTA OpenWindowStationW(const wchar_t* name, BOOL inherit, ACCESS_MASK access) override {
    return ::OpenWindowStationW(name, inherit, access);
  }
  BOOL SetProcessWindowStation(HWINSTA station) override { return ::SetProcessWindowStation(station); }
  BOOL CloseWindowStation(HWINSTA station) override { return ::CloseWindowStation(station); }
  DWORD GetLastError() override { return ::GetLastError(); }
};

}  // namespace

deskCalls& windowsDeskCalls() {
  static windowsCalls calls;
  return calls;
}

}  // namespace platform
