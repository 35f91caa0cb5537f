#include "platform/win/capture_dxgi.h"

#include "platform/win/capture_dib.h"

namespace platform {

const base::Error ErrNoFrame = base::Sentinel("dxgi: no frame available yet");
const base::Error ErrNoOutput = base::Sentinel("dxgi: no output for monitor on default adapter");
const base::Error ErrRotated = base::Sentinel("dxgi: rotated output");

namespace {

constexpr uint32_t waitTimeout = 0x887A0027;  // DXGI_ERROR_WAIT_TIMEOUT
constexpr uint32_t notFound = 0x887A0002;     // DXGI_ERROR_NOT_FOUND

uint32_t code(HRESULT hr) { return static_cast<uint32_t>(hr); }

// The acquired desktop texture into out's staging texture, which is made
// (again) when there is none of the frame's size.
base::Status copyFrame(dxgiCapturer& d, dxgiOutput& out, IDXGIResource* res) {
  comRef<ID3D11Texture2D> tex;
  HRESULT hr = res->QueryInterface(__uuidof(ID3D11Texture2D), reinterpret_cast<void**>(tex.put()));
  if (FAILED(hr)) return base::Fail(hresultError("QueryInterface(ID3D11Texture2D)", code(hr)));
  D3D11_TEXTURE2D_DESC desc{};
  tex->GetDesc(&desc);
  if (desc.Format != DXGI_FORMAT_B8G8R8A8_UNORM && desc.Format != DXGI_FORMAT_B8G8R8A8_UNORM_SRGB)
    return base::Fail("dxgi: unsupported desktop format " + std::to_string(desc.Format));
  if (!out.staging || out.w != desc.Width || out.h != desc.Height) {
    out.staging.reset();
    D3D11_TEXTURE2D_DESC sd = desc;
    sd.MipLevels = 1;
    sd.ArraySize = 1;
    sd.SampleDesc.Count = 1;
    sd.SampleDesc.Quality = 0;
    sd.Usage = D3D11_USAGE_STAGING;
    sd.BindFlags = 0;
    sd.CPUAccessFlags = D3D11_CPU_ACCESS_READ;
    sd.MiscFlags = 0;
    hr = d.device->CreateTexture2D(&sd, nullptr, out.staging.put());
    if (FAILED(hr)) return base::Fail(hresultError("ID3D11Device::CreateTexture2D", code(hr)));
    out.w = desc.Width;
    out.h = desc.Height;
  }
  d.context->CopyResource(out.staging.get(), tex.get());
  return {};
}

}  // namespace

base::Result<std::unique_ptr<dxgiCapturer>> newDxgiCapturer() {
  auto d = std::make_unique<dxgiCapturer>();
  D3D_FEATURE_LEVEL level{};
  HRESULT hr = D3D11CreateDevice(nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr, D3D11_CREATE_DEVICE_BGRA_SUPPORT, nullptr,
                                 0, D3D11_SDK_VERSION, d->device.put(), &level, d->context.put());
  if (FAILED(hr)) return base::Fail(hresultError("D3D11CreateDevice", code(hr)));
  comRef<IDXGIDevice> dxgiDevice;
  hr = d->device->QueryInterface(__uuidof(IDXGIDevice), reinterpret_cast<void**>(dxgiDevice.put()));
  if (FAILED(hr)) return base::Fail(hresultError("QueryInterface(IDXGIDevice)", code(hr)));
  hr = dxgiDevice->GetAdapter(d->adapter.put());
  if (FAILED(hr)) return base::Fail(hresultError("IDXGIDevice::GetAdapter", code(hr)));
  return d;
}

base::Result<dxgiOutput> openOutput(dxgiCapturer& d, rectKey r) {
  comRef<IDXGIOutput> match;
  DXGI_OUTPUT_DESC desc{};
  for (UINT i = 0;; i++) {
    comRef<IDXGIOutput> o;
    HRESULT hr = d.adapter->EnumOutputs(i, o.put());
    if (code(hr) == notFound) return base::Fail(ErrNoOutput);
    if (FAILED(hr)) return base::Fail(hresultError("IDXGIAdapter::EnumOutputs", code(hr)));
    if (FAILED(o->GetDesc(&desc))) continue;
    const RECT& c = desc.DesktopCoordinates;
    if (desc.AttachedToDesktop && rectKey{c.left, c.top, c.right - c.left, c.bottom - c.top} == r) {
      match = std::move(o);
      break;
    }
  }
  if (desc.Rotation != DXGI_MODE_ROTATION_UNSPECIFIED && desc.Rotation != DXGI_MODE_ROTATION_IDENTITY)
    return base::Fail(ErrRotated);
  comRef<IDXGIOutput1> o1;
  HRESULT hr = match->QueryInterface(__uuidof(IDXGIOutput1), reinterpret_cast<void**>(o1.put()));
  if (FAILED(hr)) return base::Fail(hresultError("QueryInterface(IDXGIOutput1)", code(hr)));
  match.reset();
  dxgiOutput out;
  hr = o1->DuplicateOutput(d.device.get(), out.dupl.put());
  if (FAILED(hr)) return base::Fail(hresultError("IDXGIOutput1::DuplicateOutput", code(hr)));
  return out;
}

base::Result<bool> grab(dxgiCapturer& d, dxgiOutput& out, Image& img) {
  DXGI_OUTDUPL_FRAME_INFO info{};
  comRef<IDXGIResource> res;
  HRESULT hr = out.dupl->AcquireNextFrame(100, &info, res.put());
  if (code(hr) == waitTimeout) {
    if (out.hasFrame) return false;
    return base::Fail(ErrNoFrame);
  }
  if (FAILED(hr)) return base::Fail(hresultError("IDXGIOutputDuplication::AcquireNextFrame", code(hr)));
  base::Status copied;
  // A present time of 0 means only the pointer moved; the staging texture
  // still holds the desktop.
  if (info.LastPresentTime.QuadPart != 0 || !out.hasFrame) copied = copyFrame(d, out, res.get());
  res.reset();
  out.dupl->ReleaseFrame();
  if (!copied) return base::Fail(copied.error());

  if (!out.staging) return base::Fail(ErrNoFrame);
  if (out.w != static_cast<uint32_t>(img.Width) || out.h != static_cast<uint32_t>(img.Height))
    return base::Fail("dxgi: frame size " + std::to_string(out.w) + "x" + std::to_string(out.h) +
                      " does not match monitor " + std::to_string(img.Width) + "x" + std::to_string(img.Height));
  D3D11_MAPPED_SUBRESOURCE m{};
  hr = d.context->Map(out.staging.get(), 0, D3D11_MAP_READ, 0, &m);
  if (FAILED(hr)) return base::Fail(hresultError("ID3D11DeviceContext::Map", code(hr)));
  base::Status converted;
  if (m.pData && m.RowPitch >= 4u * out.w)
    convertBGRA(img, static_cast<const uint8_t*>(m.pData), static_cast<int>(m.RowPitch));
  else
    converted = base::Fail("dxgi: invalid mapped subresource");
  d.context->Unmap(out.staging.get(), 0);
  if (!converted) return base::Fail(converted.error());
  out.hasFrame = true;
  return true;
}

}  // namespace platform
