// Painting the main window: the session number, its expiry, the status line,
// the hint and the maker's notice, each in its band.
#include <ctime>

#include "platform/ui_layout.h"
#include "platform/win/ui_settings.h"
#include "platform/win/ui_text.h"
#include "platform/win/ui_window.h"

namespace platform {

namespace {

// Centred both ways on one line, cut with an ellipsis.
constexpr UINT kLine = DT_CENTER | DT_VCENTER | DT_SINGLELINE | DT_END_ELLIPSIS;
constexpr UINT kWrapped = DT_CENTER | DT_WORDBREAK;
static_assert(kLine == 0x8025 && kWrapped == 0x11);

constexpr const char* kHeading = "Ihre Sitzungsnummer";
constexpr const char* kHint =
    "Geben Sie diese Nummer nur Ihrem Supporter weiter. Jede Verbindung muss von Ihnen bestätigt werden.";

// DT_NOPREFIX: an "&" in a status or name is shown, not taken as a mnemonic.
void drawText(HDC dc, const std::string& text, HFONT font, COLORREF colour, Rect r, UINT format) {
  std::wstring w = utf16(text);
  RECT rc{r.left, r.top, r.right, r.bottom};
  HGDIOBJ old = SelectObject(dc, font);
  SetTextColor(dc, colour);
  DrawTextW(dc, w.c_str(), static_cast<int>(w.size()), &rc, format | DT_NOPREFIX);
  SelectObject(dc, old);
}

std::string localExpiry(SysTime t) {
  std::time_t tt = std::chrono::system_clock::to_time_t(t);
  std::tm tm{};
  localtime_s(&tm, &tt);
  return expiryText(tm.tm_hour, tm.tm_min);
}

}  // namespace

void WinUI::paintMain() {
  PAINTSTRUCT ps;
  HDC dc = BeginPaint(main_, &ps);
  if (dc && fonts_) {
    RECT client;
    GetClientRect(main_, &client);
    int w = client.right - client.left;
    int dpi = static_cast<int>(fonts_->dpi);
    SetBkMode(dc, TRANSPARENT);
    drawText(dc, kHeading, fonts_->heading.get(), RGB(0x33, 0x33, 0x33), mainLineRect(MainLine::heading, w, dpi),
             kLine);
    drawText(dc, codeText(code_), fonts_->code.get(), RGB(0x10, 0x4E, 0x8B), mainLineRect(MainLine::number, w, dpi),
             kLine);
    if (expires_.time_since_epoch().count() != 0)
      drawText(dc, localExpiry(expires_), fonts_->normal.get(), RGB(0x44, 0x44, 0x44),
               mainLineRect(MainLine::expiry, w, dpi), kLine);
    drawText(dc, status_, fonts_->normal.get(), RGB(0x00, 0x66, 0x33), mainLineRect(MainLine::status, w, dpi), kLine);
    drawText(dc, kHint, fonts_->hint.get(), RGB(0x66, 0x66, 0x66), mainLineRect(MainLine::hint, w, dpi), kWrapped);
    drawText(dc, kMakerNotice, fonts_->hint.get(), RGB(0x66, 0x66, 0x66), mainLineRect(MainLine::footer, w, dpi),
             kLine);
  }
  EndPaint(main_, &ps);
}

}  // namespace platform
