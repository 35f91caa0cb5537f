// The collect-file-drag helper's work: a tiny, nearly invisible drop target
// under the pointer, found by the OLE drag that Explorer runs; a nudge of the
// pointer so the drag notices it, the injected button release that makes
// Explorer drop onto it, and the dropped file list.
#include <windows.h>
#include <ole2.h>
#include <shellapi.h>

#include <atomic>
#include <chrono>
#include <cstdio>

#include "base/text.h"
#include "platform/desktop.h"
#include "platform/file_drag.h"
#include "platform/win/desktop_thread.h"
#include "platform/win/drop_path.h"
#include "win/errors.h"
#include "platform/win/input.h"

namespace platform {

namespace {

using namespace std::chrono_literals;

std::string hresultText(const char* what, HRESULT hr) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%#lx", static_cast<unsigned long>(hr));
  return std::string(what) + ": HRESULT " + buf;
}

FORMATETC hdropFormat() { return FORMATETC{CF_HDROP, nullptr, DVASPECT_CONTENT, -1, TYMED_HGLOBAL}; }

base::Result<std::vector<std::string>> pathsFromDrop(IDataObject* data) {
  FORMATETC fmt = hdropFormat();
  STGMEDIUM medium{};
  HRESULT hr = data->GetData(&fmt, &medium);
  if (FAILED(hr)) return base::Fail(hresultText("Dateiliste aus dem Windows-Explorer lesen", hr));
  struct release {
    STGMEDIUM& m;
    ~release() { ReleaseStgMedium(&m); }
  } releaseMedium{medium};
  if (medium.tymed != TYMED_HGLOBAL || !medium.hGlobal) return base::Fail("Windows hat keine gültige Dateiliste geliefert");
  auto drop = static_cast<HDROP>(medium.hGlobal);
  UINT count = DragQueryFileW(drop, 0xFFFFFFFF, nullptr, 0);
  if (count > static_cast<UINT>(kMaxDragFiles))
    return base::Fail("Maximal " + std::to_string(kMaxDragFiles) + " Dateien gleichzeitig herausziehen");
  std::vector<std::string> paths;
  for (UINT i = 0; i < count; i++) {
    std::wstring p = dropFilePath(drop, i);
    if (p.empty()) return base::Fail("Ungültiger Dateiname in der Windows-Dateiauswahl");
    paths.push_back(base::Narrow(p));
  }
  return paths;
}

// The drop target. It lives on the collecting thread's stack for the whole
// collection and is never freed by Release.
class exportDropTarget final : public IDropTarget {
 public:
  bool accepted = false;
  bool done = false;
  std::vector<std::string> paths;
  base::Error err;

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    if (!out) return E_POINTER;
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IDropTarget)) {
      *out = static_cast<IDropTarget*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() override { return --refs_; }

  HRESULT STDMETHODCALLTYPE DragEnter(IDataObject* data, DWORD, POINTL, DWORD* effect) override {
    FORMATETC fmt = hdropFormat();
    accepted = (*effect & DROPEFFECT_COPY) && data && data->QueryGetData(&fmt) == S_OK;
    *effect = accepted ? DROPEFFECT_COPY : DROPEFFECT_NONE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE DragOver(DWORD, POINTL, DWORD* effect) override {
    *effect &= accepted ? DROPEFFECT_COPY : DROPEFFECT_NONE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE DragLeave() override {
    accepted = false;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Drop(IDataObject* data, DWORD, POINTL, DWORD* effect) override {
    done = true;
    *effect &= accepted ? DROPEFFECT_COPY : DROPEFFECT_NONE;
    if (*effect & DROPEFFECT_COPY) {
      auto got = pathsFromDrop(data);
      if (got) {
        paths = std::move(*got);
      } else {
        err = got.error();
        *effect = DROPEFFECT_NONE;  // a drop we cannot read moves or copies nothing
      }
    }
    return S_OK;
  }

 private:
  std::atomic<ULONG> refs_{1};
};

LRESULT CALLBACK dragTargetWindow(HWND w, UINT msg, WPARAM wp, LPARAM lp) { return DefWindowProcW(w, msg, wp, lp); }

// Every resource of the collection, released in reverse order on every path.
struct collection {
  deskHandle desk;
  bool ole = false;
  HWND window = nullptr;
  bool registered = false;
  bool timer = false;
  ~collection() {
    if (timer) KillTimer(window, 1);
    if (registered) RevokeDragDrop(window);
    if (window) DestroyWindow(window);
    if (ole) OleUninitialize();
  }
};

}  // namespace

base::Result<std::vector<std::string>> CollectFileDrag() {
  // Before the collection: revoking the registration still calls Release.
  exportDropTarget target;
  collection c;
  auto desk = openInputDesktop();
  if (!desk) return base::Fail(desk.error());
  c.desk = std::move(*desk);
  auto name = desktopName(c.desk.get());
  if (!name) return base::Fail(name.error());
  if (CompareStringOrdinal(base::Widen(*name).c_str(), -1, L"Default", -1, TRUE) != CSTR_EQUAL)
    return base::Fail("Dateien können nur vom Benutzerdesktop herausgezogen werden");
  if (!(GetAsyncKeyState(VK_LBUTTON) & 0x8000)) return std::vector<std::string>{};  // no drag in progress

  Init();
  POINT pt{};
  if (!GetCursorPos(&pt)) return base::Fail(win::errnoErr("GetCursorPos", GetLastError()));

  HRESULT hr = OleInitialize(nullptr);
  if (FAILED(hr)) return base::Fail(hresultText("OLE initialisieren", hr));
  c.ole = true;

  HINSTANCE inst = GetModuleHandleW(nullptr);
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = dragTargetWindow;
  wc.hInstance = inst;
  wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
  wc.lpszClassName = L"AmbervoltaFileDragTarget";
  if (!RegisterClassExW(&wc)) return base::Fail(win::errnoErr("RegisterClassEx", GetLastError()));
  c.window = CreateWindowExW(WS_EX_TOPMOST | WS_EX_TOOLWINDOW | WS_EX_LAYERED | WS_EX_NOACTIVATE, wc.lpszClassName,
                             L"", WS_POPUP, pt.x - 32, pt.y - 32, 64, 64, nullptr, nullptr, inst, nullptr);
  if (!c.window) return base::Fail(win::errnoErr("CreateWindowEx", GetLastError()));
  // Nearly invisible, yet still the window under the pointer for OLE.
  if (!SetLayeredWindowAttributes(c.window, 0, 1, LWA_ALPHA))
    return base::Fail(win::errnoErr("SetLayeredWindowAttributes", GetLastError()));
  hr = RegisterDragDrop(c.window, &target);
  if (FAILED(hr)) return base::Fail(hresultText("Datei-Ablageziel registrieren", hr));
  c.registered = true;
  ShowWindow(c.window, SW_SHOWNOACTIVATE);
  if (!SetTimer(c.window, 1, 25, nullptr)) return base::Fail(win::errnoErr("SetTimer", GetLastError()));
  c.timer = true;

  HMONITOR mon = MonitorFromPoint(pt, MONITOR_DEFAULTTONEAREST);
  if (!mon) return base::Fail("Monitor für die Dateiauswahl nicht gefunden");
  MONITORINFO mi{};
  mi.cbSize = sizeof mi;
  if (!GetMonitorInfoW(mon, &mi)) return base::Fail(win::errnoErr("GetMonitorInfo", GetLastError()));
  // The running drag looks again at what is under the pointer only when it
  // moves.
  int dx = pt.x < mi.rcMonitor.right - 1 ? 1 : -1;
  if (auto st = sendInput(mouseInput(dx, 0, 0, MOUSEEVENTF_MOVE)); !st) return base::Fail(st.error());

  auto until = std::chrono::steady_clock::now() + 650ms;
  bool released = false;
  while (!target.done && std::chrono::steady_clock::now() < until) {
    MSG msg;
    BOOL got = GetMessageW(&msg, nullptr, 0, 0);
    if (got < 0) return base::Fail(win::errnoErr("GetMessage", GetLastError()));
    if (got == 0) break;
    if (msg.message == WM_TIMER && msg.hwnd == c.window && target.accepted && !released) {
      POINT now{};
      if (GetCursorPos(&now) && WindowFromPoint(now) == c.window) {
        if (auto st = sendInput(mouseInput(0, 0, 0, MOUSEEVENTF_LEFTUP)); !st) return base::Fail(st.error());
        released = true;
      }
    }
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  if (target.err) return base::Fail(target.err);
  return target.paths;
}

}  // namespace platform
