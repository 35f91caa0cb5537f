// Desktop duplication: Direct3D 11 and IDXGIOutputDuplication hand over the
// frames Windows composes, which is cheap while the screen stands still.
// Used for pictures with the pointer; GDI serves whenever it fails.
//
// The capture reaches Direct3D and DXGI only through dxgiDevice and
// dxgiDuplication (one method per call it makes, named after it), so that a
// stand-in can play a machine whose duplication works.
#pragma once

#include <d3d11.h>
#include <dxgi1_2.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>

#include "base/error.h"
#include "platform/image.h"
#include "platform/win/capture_com.h"
#include "platform/win/capture_keys.h"

namespace platform {

// The first frame of a fresh duplication has not arrived yet (not worth a
// pause before the next try).
extern const base::Error ErrNoFrame;
extern const base::Error ErrNoOutput;  // the monitor is not on the default adapter
extern const base::Error ErrRotated;

// One duplicated output with its CPU-readable staging texture.
class dxgiDuplication {
 public:
  virtual ~dxgiDuplication() = default;
  // IDXGIOutputDuplication::AcquireNextFrame; a frame acquired is held until
  // ReleaseFrame.
  virtual HRESULT AcquireNextFrame(UINT timeoutMs, DXGI_OUTDUPL_FRAME_INFO* info) = 0;
  // The held frame's QueryInterface(ID3D11Texture2D), then its GetDesc.
  virtual HRESULT FrameDesc(D3D11_TEXTURE2D_DESC* desc) = 0;
  // ID3D11Device::CreateTexture2D of the staging texture, replacing the old.
  virtual HRESULT CreateStaging(const D3D11_TEXTURE2D_DESC& desc) = 0;
  // ID3D11DeviceContext::CopyResource from the held frame into the staging texture.
  virtual void CopyFrame() = 0;
  // Lets go of the held frame's resource, then IDXGIOutputDuplication::ReleaseFrame.
  virtual void ReleaseFrame() = 0;
  // ID3D11DeviceContext::Map and Unmap of the staging texture.
  virtual HRESULT Map(D3D11_MAPPED_SUBRESOURCE* mapped) = 0;
  virtual void Unmap() = 0;
};

// The device on the default adapter.
class dxgiDevice {
 public:
  virtual ~dxgiDevice() = default;
  // IDXGIAdapter::EnumOutputs of output i, then its IDXGIOutput::GetDesc
  // (a description that cannot be read comes back empty).
  virtual HRESULT OutputDesc(UINT i, DXGI_OUTPUT_DESC* desc) = 0;
  // QueryInterface(IDXGIOutput1) and IDXGIOutput1::DuplicateOutput of output
  // i; failures as hresultError of the call.
  virtual base::Result<std::unique_ptr<dxgiDuplication>> Duplicate(UINT i) = 0;
};

using dxgiDeviceFactory = std::function<base::Result<std::unique_ptr<dxgiDevice>>()>;

// The real device: a hardware device on the default adapter with BGRA support.
base::Result<std::unique_ptr<dxgiDevice>> newDxgiDevice();

// One duplicated monitor.
struct dxgiOutput {
  std::unique_ptr<dxgiDuplication> dupl;
  bool staging = false;  // dupl has a staging texture of w × h
  uint32_t w = 0;
  uint32_t h = 0;
  bool hasFrame = false;  // a frame has been copied at least once
};

// The device and the monitors duplicated on it; the outputs go first.
struct dxgiCapturer {
  std::unique_ptr<dxgiDevice> device;
  std::map<rectKey, dxgiOutput> outs;
};

// Duplicates the output whose desktop rectangle is exactly r: ErrNoOutput,
// ErrRotated or a failed call.
base::Result<dxgiOutput> openOutput(dxgiCapturer& d, rectKey r);

// Waits up to 100 ms for a frame and converts it into img. True when a frame
// came (img was rewritten), false when the screen stood still (img is kept).
base::Result<bool> grab(dxgiOutput& out, Image& img);

}  // namespace platform
