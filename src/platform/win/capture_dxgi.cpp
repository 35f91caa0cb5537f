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

// A second reference to obj, for an object that uses its creator's device.
template <typename T>
comRef<T> share(T* obj) {
  obj->AddRef();
  return comRef<T>(obj);
}

class comDuplication final : public dxgiDuplication {
 public:
  // Members go in reverse: the frame, staging, the duplication, then the device.
  comDuplication(comRef<ID3D11Device> device, comRef<ID3D11DeviceContext> context,
                 comRef<IDXGIOutputDuplication> dupl)
      : device_(std::move(device)), context_(std::move(context)), dupl_(std::move(dupl)) {}

  HRESULT AcquireNextFrame(UINT timeoutMs, DXGI_OUTDUPL_FRAME_INFO* info) override {
    frame_.reset();
    return dupl_->AcquireNextFrame(timeoutMs, info, frame_.put());
  }
  HRESULT FrameDesc(D3D11_TEXTURE2D_DESC* desc) override {
    frameTex_.reset();
    HRESULT hr = frame_->QueryInterface(__uuidof(ID3D11Texture2D), reinterpret_cast<void**>(frameTex_.put()));
    if (SUCCEEDED(hr)) frameTex_->GetDesc(desc);
    return hr;
  }
  HRESULT CreateStaging(const D3D11_TEXTURE2D_DESC& desc) override {
    staging_.reset();
    return device_->CreateTexture2D(&desc, nullptr, staging_.put());
  }
  void CopyFrame() override { context_->CopyResource(staging_.get(), frameTex_.get()); }
  void ReleaseFrame() override {
    frameTex_.reset();
    frame_.reset();
    dupl_->ReleaseFrame();
  }
  HRESULT Map(D3D11_MAPPED_SUBRESOURCE* mapped) override {
    return context_->Map(staging_.get(), 0, D3D11_MAP_READ, 0, mapped);
  }
  void Unmap() override { context_->Unmap(staging_.get(), 0); }

 private:
  comRef<ID3D11Device> device_;
  comRef<ID3D11DeviceContext> context_;
  comRef<IDXGIOutputDuplication> dupl_;
  comRef<ID3D11Texture2D> staging_;
  comRef<IDXGIResource> frame_;
  comRef<ID3D11Texture2D> frameTex_;
};

// Members go in reverse: adapter, context, device.
class comDevice final : public dxgiDevice {
 public:
  HRESULT OutputDesc(UINT i, DXGI_OUTPUT_DESC* desc) override {
    comRef<IDXGIOutput> o;
    HRESULT hr = adapter->EnumOutputs(i, o.put());
    if (FAILED(hr)) return hr;
    // An output whose description cannot be read matches no monitor.
    if (FAILED(o->GetDesc(desc))) *desc = {};
    return S_OK;
  }
  base::Result<std::unique_ptr<dxgiDuplication>> Duplicate(UINT i) override {
    comRef<IDXGIOutput> o;
    HRESULT hr = adapter->EnumOutputs(i, o.put());
    if (FAILED(hr)) return base::Fail(hresultError("IDXGIAdapter::EnumOutputs", code(hr)));
    comRef<IDXGIOutput1> o1;
    hr = o->QueryInterface(__uuidof(IDXGIOutput1), reinterpret_cast<void**>(o1.put()));
    if (FAILED(hr)) return base::Fail(hresultError("QueryInterface(IDXGIOutput1)", code(hr)));
    o.reset();
    comRef<IDXGIOutputDuplication> dupl;
    hr = o1->DuplicateOutput(device.get(), dupl.put());
    if (FAILED(hr)) return base::Fail(hresultError("IDXGIOutput1::DuplicateOutput", code(hr)));
    return std::make_unique<comDuplication>(share(device.get()), share(context.get()), std::move(dupl));
  }

  comRef<ID3D11Device> device;
  comRef<ID3D11DeviceContext> context;
  comRef<IDXGIAdapter> adapter;
};

// The held frame into out's staging texture, which is made (again) when
// there is none of the frame's size.
base::Status copyFrame(dxgiOutput& out) {
  D3D11_TEXTURE2D_DESC desc{};
  HRESULT hr = out.dupl->FrameDesc(&desc);
  if (FAILED(hr)) return base::Fail(hresultError("QueryInterface(ID3D11Texture2D)", code(hr)));
  if (desc.Format != DXGI_FORMAT_B8G8R8A8_UNORM && desc.Format != DXGI_FORMAT_B8G8R8A8_UNORM_SRGB)
    return base::Fail("dxgi: unsupported desktop format " + std::to_string(desc.Format));
  if (!out.staging || out.w != desc.Width || out.h != desc.Height) {
    out.staging = false;
    D3D11_TEXTURE2D_DESC sd = desc;
    sd.MipLevels = 1;
    sd.ArraySize = 1;
    sd.SampleDesc.Count = 1;
    sd.SampleDesc.Quality = 0;
    sd.Usage = D3D11_USAGE_STAGING;
    sd.BindFlags = 0;
    sd.CPUAccessFlags = D3D11_CPU_ACCESS_READ;
    sd.MiscFlags = 0;
    hr = out.dupl->CreateStaging(sd);
    if (FAILED(hr)) return base::Fail(hresultError("ID3D11Device::CreateTexture2D", code(hr)));
    out.staging = true;
    out.w = desc.Width;
    out.h = desc.Height;
  }
  out.dupl->CopyFrame();
  return {};
}

}  // namespace

base::Result<std::unique_ptr<dxgiDevice>> newDxgiDevice() {
  auto d = std::make_unique<comDevice>();
  D3D_FEATURE_LEVEL level{};
  HRESULT hr = D3D11CreateDevice(nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr, D3D11_CREATE_DEVICE_BGRA_SUPPORT, nullptr,
                                 0, D3D11_SDK_VERSION, d->device.put(), &level, d->context.put());
  if (FAILED(hr)) return base::Fail(hresultError("D3D11CreateDevice", code(hr)));
  comRef<IDXGIDevice> dxgiDev;
  hr = d->device->QueryInterface(__uuidof(IDXGIDevice), reinterpret_cast<void**>(dxgiDev.put()));
  if (FAILED(hr)) return base::Fail(hresultError("QueryInterface(IDXGIDevice)", code(hr)));
  hr = dxgiDev->GetAdapter(d->adapter.put());
  if (FAILED(hr)) return base::Fail(hresultError("IDXGIDevice::GetAdapter", code(hr)));
  return std::unique_ptr<dxgiDevice>(std::move(d));
}

base::Result<dxgiOutput> openOutput(dxgiCapturer& d, rectKey r) {
  DXGI_OUTPUT_DESC desc{};
  UINT match = 0;
  for (UINT i = 0;; i++) {
    HRESULT hr = d.device->OutputDesc(i, &desc);
    if (code(hr) == notFound) return base::Fail(ErrNoOutput);
    if (FAILED(hr)) return base::Fail(hresultError("IDXGIAdapter::EnumOutputs", code(hr)));
    const RECT& c = desc.DesktopCoordinates;
    if (desc.AttachedToDesktop && rectKey{c.left, c.top, c.right - c.left, c.bottom - c.top} == r) {
      match = i;
      break;
    }
  }
  if (desc.Rotation != DXGI_MODE_ROTATION_UNSPECIFIED && desc.Rotation != DXGI_MODE_ROTATION_IDENTITY)
    return base::Fail(ErrRotated);
  auto dupl = d.device->Duplicate(match);
  if (!dupl) return base::Fail(dupl.error());
  dxgiOutput out;
  out.dupl = std::move(*dupl);
  return out;
}

base::Result<bool> grab(dxgiOutput& out, Image& img) {
  DXGI_OUTDUPL_FRAME_INFO info{};
  HRESULT hr = out.dupl->AcquireNextFrame(100, &info);
  if (code(hr) == waitTimeout) {
    if (out.hasFrame) return false;
    return base::Fail(ErrNoFrame);
  }
  if (FAILED(hr)) return base::Fail(hresultError("IDXGIOutputDuplication::AcquireNextFrame", code(hr)));
  base::Status copied;
  // A present time of 0 means only the pointer moved; the staging texture
  // still holds the desktop.
  if (info.LastPresentTime.QuadPart != 0 || !out.hasFrame) copied = copyFrame(out);
  out.dupl->ReleaseFrame();
  if (!copied) return base::Fail(copied.error());

  if (!out.staging) return base::Fail(ErrNoFrame);
  if (out.w != static_cast<uint32_t>(img.Width) || out.h != static_cast<uint32_t>(img.Height))
    return base::Fail("dxgi: frame size " + std::to_string(out.w) + "x" + std::to_string(out.h) +
                      " does not match monitor " + std::to_string(img.Width) + "x" + std::to_string(img.Height));
  D3D11_MAPPED_SUBRESOURCE m{};
  hr = out.dupl->Map(&m);
  if (FAILED(hr)) return base::Fail(hresultError("ID3D11DeviceContext::Map", code(hr)));
  base::Status converted;
  if (m.pData && m.RowPitch >= 4u * out.w)
    convertBGRA(img, static_cast<const uint8_t*>(m.pData), static_cast<int>(m.RowPitch));
  else
    converted = base::Fail("dxgi: invalid mapped subresource");
  out.dupl->Unmap();
  if (!converted) return base::Fail(converted.error());
  out.hasFrame = true;
  return true;
}

}  // namespace platform
