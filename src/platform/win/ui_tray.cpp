// The host's notification-area icon: its tooltip with the host state and the
// update status, the retry every 5 seconds until the shell's notification
// area is ready (and again after the shell restarts), and its menu. UI thread only.
#include "base/text.h"
#include "platform/host_ui.h"
#include "win/errors.h"
#include "platform/win/ui_text.h"
#include "platform/win/ui_window.h"

namespace platform {

namespace {

constexpr UINT kTrayID = 1;
static_assert(sizeof(NOTIFYICONDATAW) == 976, "the icon record of the shell");

}  // namespace

void WinUI::startTray() {
  HICON icon = LoadIconW(hInstance_, L"APP");
  if (!icon) {
    logger_->Log("tray: Ambervolta icon resource APP could not be loaded, using the Windows default");
    icon = LoadIconW(nullptr, IDI_APPLICATION);
    if (!icon) {
      logger_->Log("tray: Windows default icon could not be loaded");
      return;
    }
  }
  trayIcon_ = icon;
  // The helper runs as LocalSystem; the shell's clicks come from the user's lower integrity.
  trayInteractive_ = ChangeWindowMessageFilterEx(hidden_, kMsgTray, MSGFLT_ALLOW, nullptr) != FALSE;
  if (!trayInteractive_) logger_->Log(win::errnoErr("tray: enable icon callback", GetLastError()).message());
  updateTray();
  if (!SetTimer(hidden_, kTrayTimer, 5000, nullptr)) logger_->Log(win::errnoErr("tray: SetTimer", GetLastError()).message());
}

NOTIFYICONDATAW WinUI::trayRecord() const {
  NOTIFYICONDATAW nid{};
  nid.cbSize = sizeof nid;
  nid.hWnd = hidden_;
  nid.uID = kTrayID;
  nid.uFlags = NIF_ICON | NIF_TIP;
  if (trayInteractive_) {
    nid.uFlags |= NIF_MESSAGE;
    nid.uCallbackMessage = kMsgTray;
  }
  nid.hIcon = trayIcon_;
  std::u16string tip = hostTrayTip(status_, !sessions_.empty(), updateSummary_, host_.DeviceID);
  for (size_t i = 0; i < tip.size() && i < 127; i++) nid.szTip[i] = static_cast<wchar_t>(tip[i]);
  return nid;
}

void WinUI::updateTray() {
  if (!trayIcon_ || quitting_ || !hidden_) return;
  NOTIFYICONDATAW nid = trayRecord();
  bool shown = Shell_NotifyIconW(NIM_MODIFY, &nid) || Shell_NotifyIconW(NIM_ADD, &nid);
  if (!shown && !trayUnavailable_)
    logger_->Log("tray: icon unavailable; retrying when the Windows notification area is ready");
  trayUnavailable_ = !shown;
}

void WinUI::stopTray() {
  if (!trayIcon_) return;
  if (hidden_) KillTimer(hidden_, kTrayTimer);
  NOTIFYICONDATAW nid{};
  nid.cbSize = sizeof nid;
  nid.hWnd = hidden_;
  nid.uID = kTrayID;
  if (!Shell_NotifyIconW(NIM_DELETE, &nid) && !trayUnavailable_)
    logger_->Log("tray: could not remove the icon from the Windows notification area");
  trayIcon_ = nullptr;
}

void WinUI::trayClicked(WPARAM id, LPARAM event) {
  if (id != kTrayID || !trayInteractive_) return;
  if (LOWORD(event) == WM_LBUTTONUP) showHostSettings();
  if (LOWORD(event) == WM_RBUTTONUP) showTrayMenu();
}

void WinUI::showTrayMenu() {
  if (trayMenuOpen_ || quitting_) return;
  trayMenuOpen_ = true;
  struct closeMark {
    bool& open;
    ~closeMark() { open = false; }
  } mark{trayMenuOpen_};
  POINT at;
  if (!GetCursorPos(&at)) {
    logger_->Log(win::errnoErr("tray: GetCursorPos", GetLastError()).message());
    return;
  }
  HMENU menu = CreatePopupMenu();
  if (!menu) {
    logger_->Log(win::errnoErr("tray: CreatePopupMenu", GetLastError()).message());
    return;
  }
  struct menuOwner {
    HMENU m;
    ~menuOwner() { DestroyMenu(m); }
  } own{menu};
  for (const MenuItem& item : trayMenuItems(hostView())) {
    BOOL ok = item.id == 0 ? AppendMenuW(menu, MF_SEPARATOR, 0, nullptr)
                           : AppendMenuW(menu, MF_STRING | (item.grayed ? MF_GRAYED : 0), item.id,
                                         utf16(item.text).c_str());
    // Without its first entry or the password entry the menu is not worth showing.
    if (!ok && (item.id == kTraySettings || item.id == kTrayPassword)) {
      logger_->Log(win::errnoErr("tray: AppendMenu", GetLastError()).message());
      return;
    }
  }
  SetForegroundWindow(hidden_);
  int choice = TrackPopupMenu(menu, TPM_RIGHTBUTTON | TPM_RETURNCMD, at.x, at.y, 0, hidden_, nullptr);
  PostMessageW(hidden_, WM_NULL, 0, 0);
  trayChoice(choice);
}

void WinUI::trayChoice(int choice) {
  switch (choice) {
    case kTrayPassword:
      runHostAction(kCmdPassword);
      break;
    case kTraySettings:
      showHostSettings();
      break;
    case kTrayUpdateNow:
      runHostAction(kCmdUpdate);
      break;
    case kTrayLink:
      showHostSettings();
      runLink();
      break;
    case kTrayCode:
      showHostSettings();
      runHostAction(kCmdCode);
      break;
  }
}

}  // namespace platform
