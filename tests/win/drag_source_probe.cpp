// A drag source as Explorer is one: a window at 200,150 of 400x300 pixels
// that starts an OLE drag of the files named on the command line (CF_HDROP)
// when the left button goes down in it, and prints the effect the drop ended
// with ("copy", "none" or "cancel").
//   drag_source_probe.exe PATH...
#include <windows.h>
#include <ole2.h>
#include <shlobj.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Wires the smallest OLE drag source together: wmain fills the shared path list, creates the
// window and pumps messages until one drag has ended. The button press makes the window procedure
// run DoDragDrop, which blocks while OLE asks dropSource whether to go on and the target fetches
// the paths through dataObject. The list must be complete before the window exists, since every
// data request reads it anew.
std::vector<std::wstring> files;

// Starts at one unit for the empty string that ends the list; the zeroed allocation supplies it.
// Paths of 4 and 6 characters need 1 + 5 + 7 = 13 units after the header.
HGLOBAL dropBlock() {
  size_t units = 1;
  for (auto& f : files) units += f.size() + 1;
  HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, sizeof(DROPFILES) + units * sizeof(wchar_t));
  auto* d = static_cast<DROPFILES*>(GlobalLock(h));
  d->pFiles = sizeof(DROPFILES);
  d->fWide = TRUE;
  auto* p = reinterpret_cast<wchar_t*>(d + 1);
  for (auto& f : files) {
    std::memcpy(p, f.c_str(), (f.size() + 1) * sizeof(wchar_t));
    p += f.size() + 1;
  }
  GlobalUnlock(h);
  return h;
}

class dataObject final : public IDataObject {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IDataObject)) {
      *out = this;
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs; }
  // Only counts down and never deletes, because the object lives on the window procedure's stack.
  ULONG STDMETHODCALLTYPE Release() override { return --refs; }
  HRESULT STDMETHODCALLTYPE GetData(FORMATETC* f, STGMEDIUM* m) override {
    if (QueryGetData(f) != S_OK) return DV_E_FORMATETC;
    m->tymed = TYMED_HGLOBAL;
    m->hGlobal = dropBlock();
    // With no release object the receiver owns the block and frees it, so each call must hand out
    // a new one.
    m->pUnkForRelease = nullptr;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetDataHere(FORMATETC*, STGMEDIUM*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE QueryGetData(FORMATETC* f) override {
    // tymed is a bit mask, so a request that lists other media besides global memory is accepted
    // too.
    return f->cfFormat == CF_HDROP && (f->tymed & TYMED_HGLOBAL) ? S_OK : DV_E_FORMATETC;
  }
  HRESULT STDMETHODCALLTYPE GetCanonicalFormatEtc(FORMATETC*, FORMATETC* out) override {
    out->ptd = nullptr;
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE SetData(FORMATETC*, STGMEDIUM*, BOOL) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE EnumFormatEtc(DWORD dir, IEnumFORMATETC** out) override {
    if (dir != DATADIR_GET) return E_NOTIMPL;
    FORMATETC f{CF_HDROP, nullptr, DVASPECT_CONTENT, -1, TYMED_HGLOBAL};
    return SHCreateStdEnumFmtEtc(1, &f, out);
  }
  HRESULT STDMETHODCALLTYPE DAdvise(FORMATETC*, DWORD, IAdviseSink*, DWORD*) override { return OLE_E_ADVISENOTSUPPORTED; }
  HRESULT STDMETHODCALLTYPE DUnadvise(DWORD) override { return OLE_E_ADVISENOTSUPPORTED; }
  HRESULT STDMETHODCALLTYPE EnumDAdvise(IEnumSTATDATA**) override { return OLE_E_ADVISENOTSUPPORTED; }

 private:
  std::atomic<ULONG> refs{1};
};

class dropSource final : public IDropSource {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IDropSource)) {
      *out = this;
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs; }
  ULONG STDMETHODCALLTYPE Release() override { return --refs; }
  // Escape wins over the button state. Otherwise the drag goes on while the left button is held,
  // and its release drops.
  HRESULT STDMETHODCALLTYPE QueryContinueDrag(BOOL escape, DWORD keys) override {
    if (escape) return DRAGDROP_S_CANCEL;
    return keys & MK_LBUTTON ? S_OK : DRAGDROP_S_DROP;
  }
  HRESULT STDMETHODCALLTYPE GiveFeedback(DWORD) override { return DRAGDROP_S_USEDEFAULTCURSORS; }

 private:
  std::atomic<ULONG> refs{1};
};

LRESULT CALLBACK sourceWindow(HWND w, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == WM_LBUTTONDOWN) {
    dataObject data;
    dropSource source;
    DWORD effect = DROPEFFECT_NONE;
    HRESULT hr = DoDragDrop(&data, &source, DROPEFFECT_COPY, &effect);
    // A drop the target turned down gives "none"; every other result, a failed call included,
    // gives "cancel".
    std::printf("%s\n", hr == DRAGDROP_S_DROP ? (effect & DROPEFFECT_COPY ? "copy" : "none") : "cancel");
    std::fflush(stdout);
    PostQuitMessage(0);
    return 0;
  }
  return DefWindowProcW(w, msg, wp, lp);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  for (int i = 1; i < argc; i++) files.push_back(argv[i]);
  // DoDragDrop needs OLE initialised on the thread that calls it.
  if (FAILED(OleInitialize(nullptr))) return 1;
  WNDCLASSW wc{};
  wc.lpfnWndProc = sourceWindow;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
  wc.lpszClassName = L"DragSourceProbe";
  RegisterClassW(&wc);
  // A popup without a frame makes the whole 400x300 area client area, so a press anywhere in it
  // arrives as WM_LBUTTONDOWN.
  HWND w = CreateWindowExW(WS_EX_TOPMOST, wc.lpszClassName, L"Ziehquelle", WS_POPUP | WS_VISIBLE, 200, 150, 400, 300,
                           nullptr, nullptr, wc.hInstance, nullptr);
  if (!w) return 1;
  std::printf("ready\n");
  // Flushed because piped output is buffered, and a waiting reader would not see the line yet.
  std::fflush(stdout);
  MSG msg;
  // Stops on WM_QUIT (0) and on an error (-1).
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  OleUninitialize();
  return 0;
}
