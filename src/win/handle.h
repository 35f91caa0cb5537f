// Owners of Windows handles: each closes its handle once, when it goes away.
#pragma once

#include <windows.h>

#include <utility>

namespace win {

// A handle closed by Close (a function such as CloseHandle or CloseDesktop).
template <typename H, auto Close>
class Owned {
 public:
  Owned() = default;
  explicit Owned(H h) : h_(h) {}
  Owned(Owned&& o) noexcept : h_(std::exchange(o.h_, H{})) {}
  Owned& operator=(Owned&& o) noexcept {
    if (this != &o) reset(std::exchange(o.h_, H{}));
    return *this;
  }
  Owned(const Owned&) = delete;
  Owned& operator=(const Owned&) = delete;
  ~Owned() { reset(); }

  H get() const { return h_; }
  explicit operator bool() const { return h_ != H{}; }
  // Closes the held handle and takes h instead.
  void reset(H h = H{}) {
    if (h_ != H{}) Close(h_);
    h_ = h;
  }

 private:
  H h_{};
};

using OwnedDesktop = Owned<HDESK, CloseDesktop>;
using OwnedHandle = Owned<HANDLE, CloseHandle>;

}  // namespace win
