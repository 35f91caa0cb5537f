// Desktop duplication: Direct3D 11 and IDXGIOutputDuplication hand over the
// frames Windows composes, which is cheap while the screen stands still.
// Used for pictures with the pointer; GDI serves whenever it fails.
#pragma once

#include <d3d11.h>
#include <dxgi1_2.h>

#include <cstdint>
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

// One duplicated monitor. Members go in reverse: staging, then dupl.
struct dxgiOutput {
  comRef<IDXGIOutputDuplication> dupl;
  comRef<ID3D11Texture2D> staging;  // CPU-readable copy of the last frame
  uint32_t w = 0;                   // staging's size
  uint32_t h = 0;
  bool hasFrame = false;  // a frame has been copied at least once
};

// The device on the default adapter and the monitors duplicated on it.
// Members go in reverse: outputs, adapter, context, device.
struct dxgiCapturer {
  comRef<ID3D11Device> device;
  comRef<ID3D11DeviceContext> context;
  comRef<IDXGIAdapter> adapter;
  std::map<rectKey, dxgiOutput> outs;
};

// A hardware device on the default adapter with BGRA support.
base::Result<std::unique_ptr<dxgiCapturer>> newDxgiCapturer();

// Duplicates the output whose desktop rectangle is exactly r: ErrNoOutput,
// ErrRotated or a failed call.
base::Result<dxgiOutput> openOutput(dxgiCapturer& d, rectKey r);

// Waits up to 100 ms for a frame and converts it into img. True when a frame
// came (img was rewritten), false when the screen stood still (img is kept).
base::Result<bool> grab(dxgiCapturer& d, dxgiOutput& out, Image& img);

}  // namespace platform
