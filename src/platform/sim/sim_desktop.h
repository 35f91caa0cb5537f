// The stand-in desktop of the Linux build: one synthetic monitor, an input
// recorder that tests read, an in-memory clipboard, a file drag that tests
// set, and folders in the temporary directory.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/desktop.h"

namespace platform {

// One injected input event as the stand-in desktop saw it.
struct InputEvent {
  enum Kind { Move, Button, Wheel, KeyEvent } kind;
  int a = 0, b = 0, c = 0;  // Move: monitor, x, y; Button: button, down; Wheel: dx, dy; Key: scan, extended, down
  bool operator==(const InputEvent&) const = default;
};

class SimDesktop : public Desktop, public FileDragExporter {
 public:
  explicit SimDesktop(const Options& opts);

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

  // The files of a drag in progress: those of SetDragFiles while the left
  // button is held, else none (sim_clipboard.cpp).
  base::Result<std::vector<std::string>> ExportFileDrag(const base::Context& ctx) override;

  // Test controls.
  void SetDragFiles(std::vector<std::string> paths);
  std::vector<InputEvent> Events();
  // Replaces the synthetic screen of a monitor with a fixed picture
  // (tests); an empty picture brings the synthetic screen back.
  void SetPicture(int monitor, Image img);
  // Makes every capture fail (tests of capture failures).
  void SetCaptureFails(bool fail);
  void SetMonitors(std::vector<protocol::Monitor> mons);
  void SetUserName(std::string name);
  // Folders for incoming and clipboard files; empty: the defaults in the
  // temporary folder.
  void SetFolders(std::string incoming, std::string clipboard);
  // Makes every clipboard operation fail as if another program held the
  // clipboard open.
  void SetClipboardBusy(bool busy);

 private:
  base::Status record(InputEvent e);
  base::Status clipboardOpen();  // under mu_
  void clipboardFromFile();      // under mu_
  void clipboardToFile();        // under mu_
  Options opts_;
  std::mutex mu_;
  bool closed_ = false;
  std::vector<protocol::Monitor> mons_;
  std::vector<InputEvent> events_;
  std::string user_;
  std::string incoming_, clipboard_;
  std::string clipText_;
  std::vector<std::string> clipFiles_;
  uint32_t clipSeq_ = 1;
  bool clipBusy_ = false;
  std::string clipFileSeen_;  // the content of the mirror file last read or written
  bool leftDown_ = false;
  std::vector<std::string> dragFiles_;
  std::vector<std::shared_ptr<const Image>> pictures_;  // per monitor; none: synthetic
  // Per monitor, the picture lent out last: kept until the next capture,
  // even when SetPicture replaces it meanwhile.
  std::vector<std::shared_ptr<const Image>> lent_;
  bool captureFails_ = false;
  uint64_t frame_ = 0;
};

// The stand-in screen: a desktop-like picture with windows, text-like lines
// and a small box that moves with every frame.
Image syntheticScreen(int width, int height, uint64_t frame);
// With AMBERVOLTA_SIM_STAMP set, captures carry their time (see the .cpp).
void paintTimeStamp(Image& img);

}  // namespace platform
