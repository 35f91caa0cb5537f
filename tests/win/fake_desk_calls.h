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
  void setNameFails(bool f) {
    std::lock_guard lock(mu_);
    nameFails_ = f;
  }
  void setAttachFails(bool f) {
    std::lock_guard lock(mu_);
    attachFails_ = f;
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
    HDESK h = reinterpret_cast<HDESK>(uintptr_t{0x1000} + next_++);
    open_[h] = input_;
    return h;
  }
  BOOL GetUserObjectInformationW(HANDLE obj, int index, void* info, DWORD length, DWORD* needed) override {
    std::lock_guard lock(mu_);
    std::string name;
    if (obj == startDesk) {
      name = "Default";
    } else if (auto it = open_.find(static_cast<HDESK>(obj)); it != open_.end()) {
      name = it->second;
    } else {
      bad_++;
      lastError_ = ERROR_INVALID_HANDLE;
      return FALSE;
    }
    if (nameFails_ || index != UOI_NAME) {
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
    attached_[std::this_thread::get_id()] = it->second;
    return TRUE;
  }
  BOOL CloseDesktop(HDESK desk) override {
    std::lock_guard lock(mu_);
    if (!open_.erase(desk)) {
      bad_++;
      lastError_ = ERROR_INVALID_HANDLE;
      return FALSE;
    }
    return TRUE;
  }
  HDESK GetThreadDesktop(DWORD) override { return startDesk; }
  DWORD GetLastError() override { return lastError_; }

 private:
  std::mutex mu_;
  std::string input_ = "Default";
  int refusals_ = 0;
  bool nameFails_ = false;
  bool attachFails_ = false;
  std::map<HDESK, std::string> open_;
  std::map<std::thread::id, std::string> attached_;
  std::vector<ACCESS_MASK> accesses_;
  uintptr_t next_ = 0;
  int bad_ = 0;
  static inline thread_local DWORD lastError_ = 0;  // per thread, as in Windows
};

}  // namespace fake
