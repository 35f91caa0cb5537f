// The desktop layer as sessions see it: capture, input, clipboard, folders and
// the user. Optional abilities are companion interfaces found with
// dynamic_cast; a missing one switches the feature off.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/log.h"
#include "platform/image.h"
#include "protocol/records.h"

namespace platform {

// A captured picture is lent, not handed over: it belongs to the desktop,
// which overwrites it with the next capture. A caller is done with it before
// it captures again (the capture loop holds its capture lock until the
// picture is encoded).
using LentImage = const Image*;

class Desktop {
 public:
  virtual ~Desktop() = default;
  virtual base::Result<LentImage> Capture(int monitor) = 0;
  virtual base::Result<std::string> ClipboardDir() = 0;
  virtual base::Result<std::vector<std::string>> ClipboardFiles() = 0;
  virtual uint32_t ClipboardSequence() = 0;
  virtual base::Result<std::string> ClipboardText() = 0;
  virtual base::Status Close() = 0;
  virtual base::Result<std::string> IncomingDir() = 0;
  virtual base::Status Key(uint16_t scan, bool extended, bool down) = 0;
  virtual base::Result<std::vector<protocol::Monitor>> Monitors() = 0;
  virtual base::Status MouseButton(int button, bool down) = 0;
  virtual base::Status MouseMove(int monitor, int x, int y) = 0;
  virtual base::Status MouseWheel(int dx, int dy) = 0;
  virtual base::Result<std::vector<protocol::Entry>> Roots() = 0;
  virtual base::Status RunAsUser(std::function<base::Status()> fn) = 0;
  virtual base::Status SecureAttention() = 0;
  virtual base::Status SetClipboardFiles(const std::vector<std::string>& paths) = 0;
  virtual base::Status SetClipboardText(const std::string& text) = 0;
  virtual std::string UserName() = 0;
};

struct DisplayOptions {
  bool Cursor = false;     // draw the pointer into captured pictures
  bool Wallpaper = false;  // keep the wallpaper while the session lasts
};

class DisplayCapturer {
 public:
  virtual ~DisplayCapturer() = default;
  virtual base::Result<LentImage> CaptureDisplay(int monitor, DisplayOptions opts) = 0;
  virtual void EndSessionDisplay(const std::string& session) = 0;
  virtual void SetSessionDisplay(const std::string& session, DisplayOptions opts) = 0;
};

class LockScreenDetector {
 public:
  virtual ~LockScreenDetector() = default;
  virtual bool LockScreenVisible() = 0;
};

class FileDragExporter {
 public:
  virtual ~FileDragExporter() = default;
  virtual base::Result<std::vector<std::string>> ExportFileDrag(const base::Context& ctx) = 0;
};

// Options of the desktop layer.
struct Options {
  bool HostMode = false;
  std::function<base::Status()> SAS;  // asks for Ctrl+Alt+Del; may be absent
  bool ClipboardOnly = false;
  // Where the capture tells why duplication is not used, and the desktop
  // threads tell of failures to follow the input desktop and of failed
  // injections; none: not told.
  base::LoggerPtr Logger;
};

using DesktopPtr = std::shared_ptr<Desktop>;

// Process-wide start-up before the first window or font.
void Init();
base::Result<DesktopPtr> NewDesktop(const Options& opts);

}  // namespace platform
