// The Windows user interface object: owner of every window of the agent, all
// on one thread (the one inside Run). Other threads reach it by posting.
#pragma once

#include <windows.h>
#include <shellapi.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/tasks.h"
#include "platform/host_ui.h"
#include "platform/ui.h"
#include "platform/win/ui_fonts.h"

namespace platform {

inline constexpr UINT kMsgDrain = WM_APP + 1;  // run the posted functions
inline constexpr UINT kMsgTray = WM_APP + 2;   // notification-area callback

inline constexpr const wchar_t* kMainClass = L"AmbervoltaMain";
inline constexpr const wchar_t* kHiddenClass = L"AmbervoltaHidden";
inline constexpr const wchar_t* kBannerClass = L"AmbervoltaBanner";
inline constexpr const wchar_t* kSettingsClass = L"AmbervoltaHostSettings";
inline constexpr UINT_PTR kTrayTimer = 2;  // on the hidden window: retry the tray icon
inline constexpr UINT_PTR kPromptTimer = 5;  // on the main window: minimised again after a prompt
inline constexpr const wchar_t* kMainTitle = L"Ambervolta QuickSupport";
inline constexpr const wchar_t* kHiddenTitle = L"Ambervolta";

class WinUI : public UI, public UpdateDisplay {
 public:
  WinUI(std::string mode, base::LoggerPtr logger, HostActions host);
  ~WinUI() override;

  bool AskConsent(const std::string& technician, std::chrono::milliseconds timeout) override;
  bool AskRecording(const std::string& technician, std::chrono::milliseconds timeout) override;
  void OnExit(std::function<void()> callback) override;
  void Quit() override;
  base::Status Run() override;
  void SessionEnded(const std::string& sessionID) override;
  void SessionStarted(const std::string& sessionID, const std::string& technician,
                      std::function<void()> disconnect) override;
  void ShowCode(const std::string& code, SysTime expires) override;
  void ShowStatus(const std::string& text) override;
  void ShowUpdate(const std::string& summary, const std::string& detail) override;

  // What the user interface holds and shows, read on the UI thread after every
  // function posted before. Nothing when Run does not answer within wait.
  struct View {
    std::string code;
    SysTime expires;
    std::string status, savedStatus;
    std::string updateSummary, updateDetail;
    size_t sessions = 0;
    bool quitting = false;
    HWND main = nullptr, hidden = nullptr;
    HWND banner = nullptr, bannerButton = nullptr, bannerToggle = nullptr;
    bool bannerCompact = false;
    HWND settings = nullptr;
    HWND settingsControls[kSettingsControls] = {};
    bool trayShown = false, trayInteractive = false;
    std::u16string trayTip;
    std::vector<MenuItem> trayMenu;
    bool settingsAction = false, codePending = false, linkActive = false;
    std::string settingsError, linkStatus;
    UINT fontDpi = 0;
    std::wstring headingFace, codeFace, normalFace, hintFace, bannerFace;
  };
  std::optional<View> view(std::chrono::milliseconds wait);

  // Window procedures, reached through the process's current user interface.
  LRESULT mainProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);
  LRESULT hiddenProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);
  LRESULT bannerProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);
  LRESULT settingsProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);

 private:
  struct BannerSession {
    std::string technician;
    std::function<void()> disconnect;
  };

  void post(std::function<void()> fn);
  void drain();
  void invalidate();
  // After a prompt: the screen it covered shows the windows there again (posted).
  void uncoverAfterPrompt();
  void paintMain();
  base::Status createWindows();
  void destroyWindows();
  void sessionsChanged();

  // The session banner (ui_banner.cpp).
  void showBanner();
  void destroyBanner();
  void raiseBanner();
  void toggleBanner();
  void bannerMoved();
  void layoutBannerButtons();
  void applyBannerShape();
  void drawBanner();
  void drawBannerButton(const DRAWITEMSTRUCT& item);
  void disconnectAll();
  int bannerDpi() const;

  // The tray icon (ui_tray.cpp).
  void startTray();
  void updateTray();
  void stopTray();
  void trayClicked(WPARAM id, LPARAM event);
  void showTrayMenu();
  void trayChoice(int choice);
  NOTIFYICONDATAW trayRecord() const;

  // The host settings window (ui_host_settings.cpp).
  struct HostSettingsWindow {
    HWND hwnd = nullptr;
    HICON logo = nullptr;
    HBRUSH page = nullptr, header = nullptr, card = nullptr;
    int dpi = 96;
    HFONT fonts[5] = {};
    HWND controls[kSettingsControls] = {};

    void releaseFonts() {
      for (auto& f : fonts) {
        if (f) DeleteObject(f);
        f = nullptr;
      }
    }
    void release() {
      releaseFonts();
      if (logo) DestroyIcon(logo);
      for (HBRUSH b : {page, header, card})
        if (b) DeleteObject(b);
      logo = nullptr;
      page = header = card = nullptr;
    }
  };
  HostView hostView() const;
  bool hostCodeActive() const;
  void showHostSettings();
  base::Status createHostSettings();
  void layoutHostSettings(int dpi);
  void destroyHostSettings();
  void refreshHostSettings();
  void paintHostSettings();
  void runHostAction(int command);
  void hostActionDone(int command, bool ok, const std::string& failure);
  void runLink();
  void hostTimer(UINT_PTR id);
  void hostCodeShown();
  bool settingsDialogMessage(MSG& msg);
  // Everything that shows the host's state follows a change of it.
  void hostStateChanged();

  const std::string mode_;
  const base::LoggerPtr logger_;

  std::mutex mu_;  // guards queue_, hwnd_, running_ and onExit_
  std::deque<std::function<void()>> queue_;
  HWND hwnd_ = nullptr;  // receives kMsgDrain while Run is active
  bool running_ = false;
  std::function<void()> onExit_;
  // Set when Run's message loop has ended: open prompts close and new ones
  // are refused at once.
  std::atomic<bool> ended_{false};

  // Everything below belongs to the UI thread.
  HWND main_ = nullptr;
  HWND hidden_ = nullptr;
  std::unique_ptr<UIFonts> fonts_;
  std::string code_;
  SysTime expires_{};
  std::string status_, savedStatus_;
  std::map<std::string, BannerSession> sessions_;
  bool quitting_ = false;
  HINSTANCE hInstance_ = nullptr;
  std::string updateSummary_, updateDetail_;
  HostActions host_;
  HWND banner_ = nullptr, bannerBtn_ = nullptr, bannerToggle_ = nullptr;
  bool bannerCompact_ = false;
  bool bannerPlaced_ = false;  // the user has moved it; kept while the UI lives
  int bannerX_ = 0, bannerY_ = 0;
  std::unique_ptr<UIFonts> bannerFonts_;
  HICON trayIcon_ = nullptr;
  bool trayUnavailable_ = false, trayInteractive_ = false, trayMenuOpen_ = false;
  std::unique_ptr<HostSettingsWindow> settings_;
  bool settingsAction_ = false;
  std::string settingsError_;
  bool linkActive_ = false;
  std::string linkStatus_;
  bool codePending_ = false;

  // Host actions and tenant links run here; joined before anything above goes.
  base::Tasks actions_;

  // The sessions' disconnect callbacks run here; joined before anything above goes.
  base::Tasks disconnects_;
};

}  // namespace platform
