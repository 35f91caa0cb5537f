// A stand-in for Direct3D and DXGI behind the interfaces the capture uses: a
// machine whose desktop duplication works. Each output has a rectangle of
// the virtual screen; each frame it presents fills the whole output with one
// colour that tells output and frame apart (colourOf). Staging rows carry
// padding, as real mapped textures often do. The test scripts what
// AcquireNextFrame answers and reads what was called.
#pragma once

#include <algorithm>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/win/capture_dxgi.h"

namespace fake {

struct Rgb {
  uint8_t r, g, b;
  bool operator==(const Rgb&) const = default;
};

// The colour of frame n (counted from 1 per output) of output i.
inline Rgb colourOf(int output, uint32_t frame) {
  return {static_cast<uint8_t>(40 + 100 * output), static_cast<uint8_t>(frame * 16), 0xC0};
}

struct DxgiOutput {
  RECT rect;
  DXGI_MODE_ROTATION rotation = DXGI_MODE_ROTATION_IDENTITY;
  bool attached = true;
};

// An answer of AcquireNextFrame: a frame with the desktop changed, one where
// only the pointer moved (present time 0), or a failure code.
enum class Next { Frame, PointerOnly, Timeout, AccessLost };

class Dxgi {
 public:
  explicit Dxgi(std::vector<DxgiOutput> outputs) : outputs_(std::move(outputs)) {}

  // What the capture state calls to make its device.
  platform::dxgiDeviceFactory factory() {
    return [this]() -> base::Result<std::unique_ptr<platform::dxgiDevice>> {
      std::lock_guard lock(mu_);
      devicesMade++;
      return std::make_unique<Device>(*this);
    };
  }

  // Answers of AcquireNextFrame for output i, in order; Frame when none is left.
  void script(int output, std::vector<Next> answers) {
    std::lock_guard lock(mu_);
    scripts_[output].assign(answers.begin(), answers.end());
  }

  // Counters.
  int devicesMade = 0;
  int devicesLive = 0;
  int duplications = 0;   // outputs duplicated
  int duplLive = 0;
  int acquires = 0;
  int copies = 0;         // frames copied into a staging texture
  int maps = 0;
  int unbalanced = 0;     // ReleaseFrame without a frame, Unmap without Map, copy without frame

 private:
  static constexpr uint32_t padding = 64;  // bytes after each staging row

  class Duplication final : public platform::dxgiDuplication {
   public:
    Duplication(Dxgi& f, int i) : f_(f), i_(i) {
      std::lock_guard lock(f_.mu_);
      f_.duplLive++;
    }
    ~Duplication() override {
      std::lock_guard lock(f_.mu_);
      f_.duplLive--;
    }
    HRESULT AcquireNextFrame(UINT, DXGI_OUTDUPL_FRAME_INFO* info) override {
      std::lock_guard lock(f_.mu_);
      f_.acquires++;
      Next n = Next::Frame;
      auto& s = f_.scripts_[i_];
      if (!s.empty()) {
        n = s.front();
        s.pop_front();
      }
      *info = {};
      switch (n) {
        case Next::Timeout: return static_cast<HRESULT>(0x887A0027);
        case Next::AccessLost: return static_cast<HRESULT>(0x887A0026);
        case Next::PointerOnly: break;
        case Next::Frame:
          frame_ = ++f_.frames_[i_];
          info->LastPresentTime.QuadPart = frame_;
          break;
      }
      held_ = true;
      return S_OK;
    }
    HRESULT FrameDesc(D3D11_TEXTURE2D_DESC* desc) override {
      const RECT& r = f_.outputs_[i_].rect;
      *desc = {};
      desc->Width = r.right - r.left;
      desc->Height = r.bottom - r.top;
      desc->MipLevels = 1;
      desc->ArraySize = 1;
      desc->Format = DXGI_FORMAT_B8G8R8A8_UNORM;
      desc->SampleDesc.Count = 1;
      desc->BindFlags = D3D11_BIND_RENDER_TARGET;
      return S_OK;
    }
    HRESULT CreateStaging(const D3D11_TEXTURE2D_DESC& desc) override {
      if (desc.Usage != D3D11_USAGE_STAGING || desc.CPUAccessFlags != D3D11_CPU_ACCESS_READ || desc.BindFlags != 0)
        return E_INVALIDARG;
      w_ = desc.Width;
      h_ = desc.Height;
      staging_.assign(static_cast<size_t>(4 * w_ + padding) * h_, 0);
      return S_OK;
    }
    void CopyFrame() override {
      std::lock_guard lock(f_.mu_);
      if (!held_ || staging_.empty()) {
        f_.unbalanced++;
        return;
      }
      f_.copies++;
      Rgb c = colourOf(i_, frame_);
      for (uint32_t y = 0; y < h_; y++) {
        uint8_t* row = staging_.data() + static_cast<size_t>(y) * (4 * w_ + padding);
        for (uint32_t x = 0; x < w_; x++) {
          row[4 * x] = c.b, row[4 * x + 1] = c.g, row[4 * x + 2] = c.r, row[4 * x + 3] = 0;
        }
        std::fill(row + 4 * w_, row + 4 * w_ + padding, uint8_t{0x5A});
      }
    }
    void ReleaseFrame() override {
      std::lock_guard lock(f_.mu_);
      if (!held_) f_.unbalanced++;
      held_ = false;
    }
    HRESULT Map(D3D11_MAPPED_SUBRESOURCE* m) override {
      std::lock_guard lock(f_.mu_);
      f_.maps++;
      mapped_ = true;
      m->pData = staging_.data();
      m->RowPitch = 4 * w_ + padding;
      m->DepthPitch = m->RowPitch * h_;
      return S_OK;
    }
    void Unmap() override {
      std::lock_guard lock(f_.mu_);
      if (!mapped_) f_.unbalanced++;
      mapped_ = false;
    }

   private:
    Dxgi& f_;
    int i_;
    uint32_t frame_ = 0;
    bool held_ = false;
    bool mapped_ = false;
    uint32_t w_ = 0, h_ = 0;
    std::vector<uint8_t> staging_;
  };

  class Device final : public platform::dxgiDevice {
   public:
    explicit Device(Dxgi& f) : f_(f) { f_.devicesLive++; }  // made under f_.mu_
    ~Device() override {
      std::lock_guard lock(f_.mu_);
      f_.devicesLive--;
    }
    HRESULT OutputDesc(UINT i, DXGI_OUTPUT_DESC* desc) override {
      if (i >= f_.outputs_.size()) return static_cast<HRESULT>(0x887A0002);  // DXGI_ERROR_NOT_FOUND
      const DxgiOutput& o = f_.outputs_[i];
      *desc = {};
      desc->DesktopCoordinates = o.rect;
      desc->AttachedToDesktop = o.attached;
      desc->Rotation = o.rotation;
      return S_OK;
    }
    base::Result<std::unique_ptr<platform::dxgiDuplication>> Duplicate(UINT i) override {
      {
        std::lock_guard lock(f_.mu_);
        f_.duplications++;
      }
      return std::make_unique<Duplication>(f_, static_cast<int>(i));
    }

   private:
    Dxgi& f_;
  };

  std::mutex mu_;
  std::vector<DxgiOutput> outputs_;
  std::map<int, std::deque<Next>> scripts_;
  std::map<int, uint32_t> frames_;  // frames presented per output, across duplications
};

}  // namespace fake
