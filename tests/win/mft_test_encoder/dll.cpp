// The test encoder's COM entry points: the class object and the
// registration (regsvr32) as the Microsoft H.264 encoder's class, plus its
// listing among the video encoder transforms.
#include <windows.h>
#include <mfapi.h>
#include <mfidl.h>
#include <olectl.h>

#include <atomic>

#include "transform.h"

namespace {

// Kept from DllMain so that DllRegisterServer can ask for this DLL's own path; a null handle there
// would give the path of the process that loaded it, such as regsvr32.
HMODULE self = nullptr;
std::atomic<LONG> locks{0};

// The GUID must be the one in mfttest::kEncoderClass, since DllGetClassObject refuses any other
// class.
const wchar_t kClassKey[] = L"Software\\Classes\\CLSID\\{6CA50344-051A-4DED-9779-A43305165E35}";
// Not const because MFTRegister takes the name as a plain LPWSTR.
wchar_t kName[] = L"Ambervolta test H.264 encoder (lossless)";

class factory final : public IClassFactory {
 public:
  STDMETHODIMP QueryInterface(REFIID riid, void** out) override {
    if (!out) return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_IClassFactory) {
      *out = static_cast<IClassFactory*>(this);
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  // A static object: references do not count.
  STDMETHODIMP_(ULONG) AddRef() override { return 2; }
  STDMETHODIMP_(ULONG) Release() override { return 1; }
  STDMETHODIMP CreateInstance(IUnknown* outer, REFIID riid, void** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    // The transform has no inner IUnknown to hand out, so it cannot be part of an aggregate.
    if (outer) return CLASS_E_NOAGGREGATION;
    return mfttest::newTransform(riid, out);
  }
  STDMETHODIMP LockServer(BOOL lock) override {
    locks += lock ? 1 : -1;
    return S_OK;
  }
};

factory theFactory;

LSTATUS setString(HKEY key, const wchar_t* name, const wchar_t* value) {
  // The size is in bytes and counts the closing zero, as REG_SZ wants: L"Both" gives (4 + 1) * 2 =
  // 10.
  return RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value),
                        DWORD((wcslen(value) + 1) * sizeof(wchar_t)));
}

}  // namespace

extern "C" BOOL WINAPI DllMain(HINSTANCE inst, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) {
    self = inst;
    DisableThreadLibraryCalls(inst);
  }
  return TRUE;
}

extern "C" HRESULT WINAPI DllGetClassObject(REFCLSID clsid, REFIID riid, void** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  if (clsid != mfttest::kEncoderClass) return CLASS_E_CLASSNOTAVAILABLE;
  return theFactory.QueryInterface(riid, out);
}

extern "C" HRESULT WINAPI DllCanUnloadNow() {
  // Unloading while a transform lives would unmap the code its vtables point to.
  return mfttest::liveTransforms() == 0 && locks == 0 ? S_OK : S_FALSE;
}

// Writes the class key first and lists the transform last, so a failed registry write never leaves
// a listing without a server. HKEY_LOCAL_MACHINE needs an elevated process.
extern "C" HRESULT WINAPI DllRegisterServer() {
  wchar_t path[MAX_PATH];
  DWORD n = GetModuleFileNameW(self, path, MAX_PATH);
  // A return of MAX_PATH means the path was cut off, and a cut path must not be registered.
  if (n == 0 || n >= MAX_PATH) return E_FAIL;
  HKEY cls = nullptr, server = nullptr;
  if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, kClassKey, 0, nullptr, 0, KEY_WRITE, nullptr, &cls, nullptr) !=
      ERROR_SUCCESS)
    return SELFREG_E_CLASS;
  LSTATUS st = setString(cls, nullptr, kName);
  if (st == ERROR_SUCCESS)
    st = RegCreateKeyExW(cls, L"InprocServer32", 0, nullptr, 0, KEY_WRITE, nullptr, &server, nullptr);
  // Closed before st is checked, so the failure path does not leak the key.
  RegCloseKey(cls);
  if (st != ERROR_SUCCESS) return SELFREG_E_CLASS;
  st = setString(server, nullptr, path);
  if (st == ERROR_SUCCESS) st = setString(server, L"ThreadingModel", L"Both");
  RegCloseKey(server);
  if (st != ERROR_SUCCESS) return SELFREG_E_CLASS;

  MFT_REGISTER_TYPE_INFO in = {MFMediaType_Video, MFVideoFormat_NV12};
  MFT_REGISTER_TYPE_INFO out = {MFMediaType_Video, MFVideoFormat_H264};
  // Flags of 0 list it as a synchronous transform, with one input and one output type.
  return MFTRegister(mfttest::kEncoderClass, MFT_CATEGORY_VIDEO_ENCODER, kName, 0, 1, &in, 1, &out, nullptr);
}

extern "C" HRESULT WINAPI DllUnregisterServer() {
  MFTUnregister(mfttest::kEncoderClass);
  LSTATUS st = RegDeleteTreeW(HKEY_LOCAL_MACHINE, kClassKey);
  // A key that is already gone counts as success, so unregistering twice does no harm.
  return st == ERROR_SUCCESS || st == ERROR_FILE_NOT_FOUND ? S_OK : SELFREG_E_CLASS;
}
