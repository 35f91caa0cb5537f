// COM helpers shared by the capture and the video encoder: a call by method
// slot, an owner for interface references, and the error of a failed call.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <utility>

#include "base/error.h"

namespace platform {

// Calls the method at `slot` of obj's method table with obj as its first
// argument and returns the raw result. For interfaces the headers lack.
template <typename R = HRESULT, typename... Args>
R comCall(void* obj, int slot, Args... args) {
  using method = R(STDMETHODCALLTYPE*)(void*, Args...);
  void** table = *static_cast<void***>(obj);
  return reinterpret_cast<method>(table[slot])(obj, args...);
}

// IUnknown::Release (slot 2) if p holds an object; p is cleared.
template <typename T>
void comRelease(T*& p) {
  if (!p) return;
  comCall<ULONG>(p, 2);
  p = nullptr;
}

// Owns one reference to a COM object.
template <typename T>
class comRef {
 public:
  comRef() = default;
  explicit comRef(T* p) : p_(p) {}
  comRef(comRef&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
  comRef& operator=(comRef&& o) noexcept {
    if (this != &o) {
      reset();
      p_ = std::exchange(o.p_, nullptr);
    }
    return *this;
  }
  comRef(const comRef&) = delete;
  comRef& operator=(const comRef&) = delete;
  ~comRef() { reset(); }

  T* get() const { return p_; }
  T* operator->() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }
  void reset() { comRelease(p_); }
  // For out-parameters: drops the object held and hands out the slot.
  T** put() {
    reset();
    return &p_;
  }

 private:
  T* p_ = nullptr;
};

// The Direct3D device was removed or reset; it has to be made anew.
extern const base::Error ErrDeviceLost;

// "<op>: HRESULT 0x%08X". DXGI_ERROR_DEVICE_REMOVED and _RESET match
// ErrDeviceLost; every other code matches hresultCode(hr).
base::Error hresultError(const std::string& op, uint32_t hr);

// The identity of one HRESULT in errors made by hresultError, so that a
// caller can test for a code: base::Is(err, hresultCode(hr)).
const base::Error& hresultCode(uint32_t hr);

}  // namespace platform
