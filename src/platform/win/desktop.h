// The Windows desktop object: the gateway of sessions to the interactive
// desktop. Capture runs on the thread cap, input and clipboard on inp; both
// follow the input desktop before each job.
#pragma once

#include <chrono>
#include <functional>
#include <mutex>
#include <vector>

#include "platform/desktop.h"
#include "platform/win/capture_state.h"
#include "platform/wallpaper.h"
#include "platform/win/desktop_thread.h"
#include "win/handle.h"

namespace platform {

// The wallpaper setting of the calling thread's identity (desktop_user.cpp).
std::string currentWallpaper();
bool setWallpaper(const std::string& path);
// The token of the user at the physical console; "no interactive user
// logged on" when there is none (desktop_user.cpp).
base::Result<win::OwnedHandle> consoleUserToken();

class desktop final : public Desktop, public DisplayCapturer, public LockScreenDetector, public FileDragExporter {
 public:
  // mons: the first enumeration, which NewDesktop makes before any thread
  // runs. calls and newDxgi: how the threads follow the input desktop and how
  // the duplication gets its device (stand-ins in tests).
  desktop(const Options& opts, std::vector<protocol::Monitor> mons, deskCalls& calls = windowsDeskCalls(),
          dxgiDeviceFactory newDxgi = newDxgiDevice);

  // Why a desktop thread could not be started.
  base::Status started() const;

  base::Result<LentImage> Capture(int monitor) override;
  base::Result<std::string> ClipboardDir() override;
  base::Result<std::vector<std::string>> ClipboardFiles() override;
  uint32_t ClipboardSequence() override;
  base::Result<std::string> ClipboardText() override;
  base::Status Close() override;
  base::Result<std::string> IncomingDir() override;
  base::Status Key(uint16_t scan, bool extended, bool down) override;
  base::Result<std::vector<protocol::Monitor>> Monitors() override;
  base::Status MouseButton(int button, bool down) override;
  base::Status MouseMove(int monitor, int x, int y) override;
  base::Status MouseWheel(int dx, int dy) override;
  base::Result<std::vector<protocol::Entry>> Roots() override;
  base::Status RunAsUser(std::function<base::Status()> fn) override;
  base::Status SecureAttention() override;
  base::Status SetClipboardFiles(const std::vector<std::string>& paths) override;
  base::Status SetClipboardText(const std::string& text) override;
  std::string UserName() override;

  base::Result<LentImage> CaptureDisplay(int monitor, DisplayOptions opts) override;
  void EndSessionDisplay(const std::string& session) override;
  void SetSessionDisplay(const std::string& session, DisplayOptions opts) override;

  bool LockScreenVisible() override;

  // Runs the collect-file-drag helper, in host mode as the console user
  // without elevation, for at most 3 seconds (desktop_drag.cpp).
  base::Result<std::vector<std::string>> ExportFileDrag(const base::Context& ctx) override;

  // One monitor by index, from a list at most a second old (refreshed at once
  // for an index beyond it); "monitor <index> does not exist".
  base::Result<protocol::Monitor> monitor(int index);

 private:
  // Runs fn on inp after following the input desktop (a failure to follow
  // does not stop the job: it then acts on the desktop inp is attached to).
  // Both outcomes reach the log when they change, not with every event.
  base::Status inject(const std::function<base::Status()>& fn);
  // On inp only: logs the line when it differs from the last one of its kind.
  void noteInput(std::string& last, const std::string& line);
  // inject with the clipboard opened for fn; "clipboard is in use by another
  // application" when it stays locked for about 200 ms.
  base::Status withClipboard(const std::function<base::Status()>& fn);
  // One capture, on cap only: follows the input desktop, then captures the
  // monitor into cs_ (capture.cpp).
  base::Result<Image*> captureOnThread(int monitor, bool cursor);

  const Options opts_;
  deskCalls& calls_;
  std::mutex monMu_;
  std::vector<protocol::Monitor> mons_;
  std::chrono::steady_clock::time_point monTime_;
  captureState cs_;  // touched only on cap
  wallpaperState wall_;
  std::once_flag closeOnce_;
  // Touched only on inp: the last logged follow and injection outcomes.
  std::string followNote_, injectNote_;

  // Last: joined before what their jobs use goes.
  deskThread cap_;
  deskThread inp_;
};

}  // namespace platform
