// A stand-in for the Windows calls through which desktop threads follow the
// input desktop: the test says which desktop receives input ("Default",
// "Winlogon") and which calls fail; the stand-in hands out handles of its own
// and keeps book of which are open, so that a leaked, doubly closed or
// unknown handle shows.
#pragma once

#include <windows.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "base/text.h"
#include "platform/win/desktop_calls.h"

namespace fake {

class DeskCalls final : public platform::deskCalls {
 public:
  // The desktop a thread starts on; not owned by anyone, never closed.
  static inline HDESK const startDesk = reinterpret_cast<HDESK>(uintptr_t{0x10});
  // The window station the process starts on, and the interactive one.
  static inline HWINSTA const startStation = reinterpret_cast<HWINSTA>(uintptr_t{0x20});
  static inline HWINSTA const winSta0 = reinterpret_cast<HWINSTA>(uintptr_t{0x21});

  // Test controls, any time.
  void setInput(const std::string& name) {
    std::lock_guard lock(mu_);
    input_ = name;
  }
  // 0: open works; 1: GENERIC_ALL refused, MAXIMUM_ALLOWED works; 2: both refused.
  void setOpenRefusals(int n) {
    std::lock_guard lock(mu_);
    refusals_ = n;
  }
  // Only the names of desktops; window station names are still read.
  void setNameFails(bool f) {
    std::lock_guard lock(mu_);
    nameFails_ = f;
  }
  void setAttachFails(bool f) {
    std::lock_guard lock(mu_);
    attachFails_ = f;
  }
  // Wine's way: OpenInputDesktop hands out the calling thread's own desktop,
  // which for a thread of a service's child lies in the service's window
  // station, so attaching to it is refused; OpenDesktopW opens the one of
  // the process's station.
  void setInputForeign(bool f) {
    std::lock_guard lock(mu_);
    inputForeign_ = f;
  }
  // The name of the window station the process starts on ("WinSta0", or a
  // service's such as "Service-0x0-3e7$").
  void setStartStation(const std::string& name) {
    std::lock_guard lock(mu_);
    startStationName_ = name;
  }
  void setOpenStationFails(bool f) {
    std::lock_guard lock(mu_);
    openStationFails_ = f;
  }
  // The name of the process's window station now.
  std::string processStation() {
    std::lock_guard lock(mu_);
    return processStation_ == winSta0 ? "WinSta0" : startStationName_;
  }
  // Desktop handles opened while the process sat in another window station
  // than WinSta0.
  // Desktops opened by name.
  int openedByName() {
    std::lock_guard lock(mu_);
    return byName_;
  }
  int foreignOpens() {
    std::lock_guard lock(mu_);
    return foreignOpens_;
  }

  // The names of the desktops whose handles are open, in handle order.
  std::vector<std::string> openDesktops() {
    std::lock_guard lock(mu_);
    std::vector<std::string> names;
    for (const auto& [h, name] : open_) names.push_back(name);
    return names;
  }
  // Calls with a handle that was never handed out or is closed already.
  int badHandles() {
    std::lock_guard lock(mu_);
    return bad_;
  }
  std::vector<ACCESS_MASK> accesses() {
    std::lock_guard lock(mu_);
    return accesses_;
  }
  // The desktop thread t was last attached to ("" before any).
  std::string attached(std::thread::id t) {
    std::lock_guard lock(mu_);
    auto it = attached_.find(t);
    return it == attached_.end() ? "" : it->second;
  }

  HDESK OpenInputDesktop(DWORD, BOOL, ACCESS_MASK access) override {
    std::lock_guard lock(mu_);
    accesses_.push_back(access);
    if (refusals_ == 2 || (refusals_ == 1 && access == GENERIC_ALL)) {
      lastError_ = ERROR_ACCESS_DENIED;
      return nullptr;
    }
    if (processStation_ != winSta0 && startStationName_ != "WinSta0") foreignOpens_++;
    HDESK h = reinterpret_cast<HDESK>(uintptr_t{0x1000} + next_++);
    open_[h] = input_;
    if (inputForeign_) foreign_.insert(h);
    return h;
  }
  HDESK OpenDesktopW(const wchar_t* name, DWORD, BOOL, ACCESS_MASK) override {
    std::lock_guard lock(mu_);
    HDESK h = reinterpret_cast<HDESK>(uintptr_t{0x1000} + next_++);
    open_[h] = base::Narrow(name);
    byName_++;
    return h;
  }
  BOOL GetUserObjectInformationW(HANDLE obj, int index, void* info, DWORD length, DWORD* needed) override {
    std::lock_guard lock(mu_);
    std::string name;
    if (obj == startDesk) {
      name = "Default";
    } else if (obj == startStation) {
      name = startStationName_;
    } else if (obj == winSta0) {
      name = "WinSta0";
    } else if (auto it = open_.find(static_cast<HDESK>(obj)); it != open_.end()) {
      name = it->second;
    } else {
      bad_++;
      lastError_ = ERROR_INVALID_HANDLE;
      return FALSE;
    }
    const bool station = obj == startStation || obj == winSta0;
    if ((nameFails_ && !station) || index != UOI_NAME) {
      lastError_ = ERROR_INVALID_PARAMETER;
      return FALSE;
    }
    std::wstring w = base::Widen(name);
    DWORD bytes = static_cast<DWORD>((w.size() + 1) * sizeof(wchar_t));
    if (needed) *needed = bytes;
    if (bytes > length) {
      lastError_ = ERROR_INSUFFICIENT_BUFFER;
      return FALSE;
    }
    std::memcpy(info, w.c_str(), bytes);
    return TRUE;
  }
  BOOL SetThreadDesktop(HDESK desk) override {
    std::lock_guard lock(mu_);
    auto it = open_.find(desk);
    if (it == open_.end()) {
      bad_++;
      lastError_ = ERROR_INVALID_HANDLE;
      return FALSE;
    }
    if (attachFails_) {
      lastError_ = ERROR_BUSY;
      return FALSE;
    }
    if (foreign_.contains(desk)) {
      lastError_ = ERROR_ACCESS_DENIED;
      return FALSE;
    }
    attached_[std::this_thread::get_id()] = it->second;
    return TRUE;
  }
  BOOL CloseDesktop(HDESK desk) override {
    std::lock_guard lock(mu_);
    foreign_.erase(desk);
    if (!open_.erase(desk)) {
      bad_++;
      lastError_ = ERROR_INVALID_HANDLE;
      return FALSE;
    }
    return TRUE;
  }
  HDESK GetThreadDesktop(DWORD) override { return startDesk; }
  HWINSTA GetProcessWindowStation() override {
    std::lock_guard lock(mu_);
    return processStation_;
  }
  HWINSTA OpenWindowStationW(const wchar_t* name, BOOL, ACCESS_MASK) override {
    std::lock_guard lock(mu_);
    if (openStationFails_ || std::wstring(name) != L"WinSta0") {
      lastError_ = ERROR_ACCESS_DENIED;
      return nullptr;
    }
    stationOpen_++;
    return winSta0;
  }
  BOOL SetProcessWindowStation(HWINSTA station) override {
    std::lock_guard lock(mu_);
    if (station != winSta0 || stationOpen_ == 0) {
      bad_++;
      lastError_ = ERROR_INVALID_HANDLE;
      return FALSE;
    }
    processStation_ = station;
    return TRUE;
  }
  BOOL CloseWindowStation(HWINSTA station) override {
    std::lock_guard lock(mu_);
    if (station != winSta0 || stationOpen_ == 0 || station == processStation_) {
      bad_++;
      lastError_ = ERROR_INVALID_HANDLE;
      return FALSE;
    }
    stationOpen_--;
    return TRUE;
  }
  DWORD GetLastError() override { return lastError_; }

 private:
  std::mutex mu_;
  std::string input_ = "Default";
  int refusals_ = 0;
  bool nameFails_ = false;
  bool attachFails_ = false;
  std::string startStationName_ = "WinSta0";
  bool openStationFails_ = false;
  HWINSTA processStation_ = startStation;
  int stationOpen_ = 0;
  int foreignOpens_ = 0;
  bool inputForeign_ = false;
  std::set<HDESK> foreign_;
  int byName_ = 0;
  std::map<HDESK, std::string> open_;
  std::map<std::thread::id, std::string> attached_;
  std::vector<ACCESS_MASK> accesses_;
  uintptr_t next_ = 0;
  int bad_ = 0;
  static inline thread_local DWORD lastError_ = 0;  // per thread, as in Windows
};

}  // namespace fake
