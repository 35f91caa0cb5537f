// GDI capture: BitBlt from the screen into the monitor's DIB section. Works
// on every desktop and adapter, so it serves whenever duplication cannot.
#include "platform/win/capture_state.h"
#include "win/errors.h"

namespace platform {

base::Result<Image*> captureState::captureGDI(rectKey r, bool cursor) {
  if (r.w <= 0 || r.h <= 0) return base::Fail("empty monitor rectangle");
  auto it = gdi.find(r);
  if (it == gdi.end()) {
    auto dib = newDibSection(r.w, r.h);
    if (!dib) return base::Fail(dib.error());
    it = gdi.emplace(r, gdiCapturer{std::move(*dib)}).first;
  }
  dibSection& dib = it->second.dib;

  HDC screen = GetDC(nullptr);
  if (!screen) return base::Fail(win::errnoErr("GetDC", GetLastError()));
  // CAPTUREBLT brings layered windows (menus, tooltips) along.
  BOOL ok = BitBlt(dib.dc, 0, 0, r.w, r.h, screen, r.x, r.y, SRCCOPY | CAPTUREBLT);
  DWORD err = ok ? 0 : GetLastError();
  ReleaseDC(nullptr, screen);
  if (!ok) return base::Fail(win::errnoErr("BitBlt", err));

  if (cursor) this->cursor.drawOnDC(dib.dc, r.x, r.y);
  GdiFlush();
  Image& img = picture({r, cursor});
  convertBGRA(img, static_cast<const uint8_t*>(dib.bits), 4 * r.w);
  return &img;
}

}  // namespace platform
