/*
 * Plays a desktop in memory, so that captures, input and clipboard work without a real screen.
 * Captures hand out a picture set by a test or draw a synthetic one, and injected input ends up in
 * events_ through record. Clipboard changes raise clipSeq_ and are mirrored to a file, while
 * changes made in that file are taken in only by ClipboardSequence. State shared between threads
 * is guarded by mu_, which is not recursive: methods release it before calling another that locks
 * it.
 */
#include "platform/sim/sim_desktop.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "base/text.h"
#include "platform/clipboard_data.h"
#include "platform/sys.h"

namespace platform {

namespace {
const base::Error ErrClosed = base::Sentinel("desktop closed");
const base::Error ErrClipboardBusy = base::Sentinel("clipboard is in use by another application");

// An existing folder is no error for create_directories, so repeated calls return the same path.
base::Result<std::string> tempFolder(const std::string& name) {
  std::error_code ec;
  auto p = base::PathOf(TempDir()) / name;
  std::filesystem::create_directories(p, ec);
  if (ec) return base::Fail("create " + base::PathText(p) + ": " + ec.message());
  return base::PathText(p);
}
}  // namespace

SimDesktop::SimDesktop(const Options& opts) : opts_(opts) {
  mons_ = {protocol::Monitor{0, 0, 0, 1920, 1080, true, "SIM1"}};
  const char* u = std::getenv("USER");
  // getenv returns null for an unset variable, and a std::string must not be built from null.
  user_ = u ? u : "";
}

// The result points into a picture that lent_ keeps alive, so it is valid until the next capture
// of the same monitor. Captures of other monitors don't disturb it: growing lent_ moves the shared
// pointers, not the pictures.
base::Result<LentImage> SimDesktop::Capture(int monitor) {
  std::lock_guard lock(mu_);
  if (closed_) return base::Fail(ErrClosed);
  if (monitor < 0 || monitor >= static_cast<int>(mons_.size())) return base::Fail("monitor " + std::to_string(monitor) + " not found");
  if (captureFails_) return base::Fail("capture failed");
  if (monitor >= static_cast<int>(lent_.size())) lent_.resize(monitor + 1);
  auto& lent = lent_[monitor];
  // pictures_ grows only as far as SetPicture needs, so a monitor beyond its end counts as having
  // no fixed picture.
  if (monitor < static_cast<int>(pictures_.size()) && pictures_[monitor]) {
    lent = pictures_[monitor];
    return lent.get();
  }
  const auto& m = mons_[monitor];
  // One frame counter serves all monitors and advances only for synthetic pictures, so a fixed
  // picture does not move the box along.
  auto img = std::make_shared<Image>(syntheticScreen(static_cast<int>(m.Width), static_cast<int>(m.Height), frame_++));
  // Read once per process; changing the variable after the first synthetic capture has no effect.
  static const bool stamp = std::getenv("AMBERVOLTA_SIM_STAMP") != nullptr;
  if (stamp) paintTimeStamp(*img);
  lent = std::move(img);
  return lent.get();
}

// The capture time in milliseconds since the epoch as 44 squares of 16x16
// pixels along the top edge, most significant bit first, white for 1: a
// viewer can read it back to measure screen-to-canvas latency.
void paintTimeStamp(Image& img) {
  // 44 bits of milliseconds reach about 557 years past 1970. Square 0 shows bit 43 and square 43
  // shows bit 0; together they take 704 pixels. On a narrower picture the loop stops early and the
  // lowest bits are missing.
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  for (int bit = 0; bit < 44 && (bit + 1) * 16 <= img.Width && 16 <= img.Height; bit++) {
    uint8_t v = (ms >> (43 - bit)) & 1 ? 255 : 0;
    for (int y = 0; y < 16; y++)
      for (int x = bit * 16; x < bit * 16 + 16; x++) {
        uint8_t* p = &img.Pix[static_cast<size_t>(y) * img.Stride + static_cast<size_t>(x) * 4];
        p[0] = p[1] = p[2] = v;
        p[3] = 255;
      }
  }
}

// Swaps only the shared pointer. A picture already lent out has its own reference in lent_ and is
// neither changed nor freed.
void SimDesktop::SetPicture(int monitor, Image img) {
  std::lock_guard lock(mu_);
  if (monitor >= static_cast<int>(pictures_.size())) pictures_.resize(monitor + 1);
  if (img.Pix.empty())
    pictures_[monitor].reset();
  else
    pictures_[monitor] = std::make_shared<const Image>(std::move(img));
}

void SimDesktop::SetCaptureFails(bool fail) {
  std::lock_guard lock(mu_);
  captureFails_ = fail;
}

Image syntheticScreen(int width, int height, uint64_t frame) {
  Image img;
  img.Width = width;
  img.Height = height;
  img.Stride = width * 4;
  img.Pix.resize(static_cast<size_t>(img.Stride) * height);
  // Writes without a bounds check, so coordinates must lie inside the picture; fill clips its
  // rectangle first.
  auto put = [&](int x, int y, uint8_t r, uint8_t g, uint8_t b) {
    uint8_t* p = &img.Pix[static_cast<size_t>(y) * img.Stride + static_cast<size_t>(x) * 4];
    p[0] = r, p[1] = g, p[2] = b, p[3] = 255;
  };
  auto fill = [&](int x0, int y0, int w, int h, uint8_t r, uint8_t g, uint8_t b) {
    for (int y = std::max(0, y0); y < std::min(height, y0 + h); y++)
      for (int x = std::max(0, x0); x < std::min(width, x0 + w); x++) put(x, y, r, g, b);
  };
  // A blue-green wallpaper gradient.
  for (int y = 0; y < height; y++)
    for (int x = 0; x < width; x++)
      put(x, y, static_cast<uint8_t>(20 + 40 * y / std::max(1, height)), static_cast<uint8_t>(90 + 60 * x / std::max(1, width)),
          static_cast<uint8_t>(140 + 60 * y / std::max(1, height)));
  // Two windows with title bars and lines of "text".
  struct Win {
    int x, y, w, h;
  } wins[] = {{width / 10, height / 8, width / 2, height / 2}, {width / 2, height / 3, width / 3, height / 2}};
  for (const auto& w : wins) {
    fill(w.x, w.y, w.w, w.h, 250, 250, 250);
    fill(w.x, w.y, w.w, 24, 40, 70, 130);
    for (int line = 0; 40 + line * 18 < w.h - 10; line++)
      for (int word = 0; word < 8; word++) {
        int wx = w.x + 12 + word * (w.w / 9), len = 20 + (line * 7 + word * 13) % 40;
        fill(wx, w.y + 40 + line * 18, std::min(len, w.w / 9 - 6), 8, 60, 60, 60);
      }
  }
  // The taskbar and a box that moves along it, one step per frame.
  fill(0, height - 32, width, 32, 30, 30, 36);
  // Keeps the box inside the right edge. At a width of 1920 the span is 1872, so with 8 pixels a
  // frame it starts again after 234 frames. The minimum of 1 avoids a modulo by zero on narrow
  // pictures.
  int span = std::max(1, width - 48);
  fill(static_cast<int>((frame * 8) % static_cast<uint64_t>(span)), height - 28, 48, 24, 232, 147, 12);
  return img;
}

base::Result<std::string> SimDesktop::ClipboardDir() {
  std::string dir;
  {
    // The lock covers only the copy, so creating the default folder does not hold up other calls.
    // A folder set through SetFolders is returned as it is, without being created.
    std::lock_guard lock(mu_);
    dir = clipboard_;
  }
  return dir.empty() ? tempFolder("ambervolta-sim-clipboard") : dir;
}

base::Result<std::string> SimDesktop::IncomingDir() {
  std::string dir;
  {
    std::lock_guard lock(mu_);
    dir = incoming_;
  }
  return dir.empty() ? tempFolder("ambervolta-sim-incoming") : dir;
}

void SimDesktop::SetFolders(std::string incoming, std::string clipboard) {
  std::lock_guard lock(mu_);
  incoming_ = std::move(incoming);
  clipboard_ = std::move(clipboard);
}

// The clipboard as Windows would open it: refused after Close and while
// another program holds it.
base::Status SimDesktop::clipboardOpen() {
  if (closed_) return base::Fail(ErrClosed);
  if (clipBusy_) return base::Fail(ErrClipboardBusy);
  return {};
}

void SimDesktop::SetClipboardBusy(bool busy) {
  std::lock_guard lock(mu_);
  clipBusy_ = busy;
}

base::Result<std::vector<std::string>> SimDesktop::ClipboardFiles() {
  std::lock_guard lock(mu_);
  if (auto st = clipboardOpen(); !st) return base::Fail(st.error());
  return clipFiles_;
}

// Callers must poll this to notice another program's copy, since ClipboardText and ClipboardFiles
// return what is in memory. It answers even when the clipboard is busy or the desktop closed.
uint32_t SimDesktop::ClipboardSequence() {
  std::lock_guard lock(mu_);
  clipboardFromFile();
  return clipSeq_;
}

base::Result<std::string> SimDesktop::ClipboardText() {
  std::lock_guard lock(mu_);
  if (auto st = clipboardOpen(); !st) return base::Fail(st.error());
  return clipText_;
}

// Only sets a flag: captures, input and clipboard access fail from then on, while Events, Monitors
// and UserName still answer.
base::Status SimDesktop::Close() {
  std::lock_guard lock(mu_);
  closed_ = true;
  return {};
}

// With AMBERVOLTA_SIM_INPUT_LOG set, every injection is also written there as
// one line, so that tests outside the process can see what arrived.
static void appendInputLog(const InputEvent& e) {
  static const char* path = std::getenv("AMBERVOLTA_SIM_INPUT_LOG");
  if (!path || !*path) return;
  // A lock of its own, because record has already released mu_ here; it keeps lines from different
  // threads or desktops apart.
  static std::mutex mu;
  std::lock_guard lock(mu);
  std::FILE* f = std::fopen(path, "a");
  if (!f) return;
  switch (e.kind) {
    case InputEvent::Move: std::fprintf(f, "move %d %d %d\n", e.a, e.b, e.c); break;
    case InputEvent::Button: std::fprintf(f, "button %d %s\n", e.a, e.b ? "down" : "up"); break;
    case InputEvent::Wheel: std::fprintf(f, "wheel %d %d\n", e.a, e.b); break;
    case InputEvent::KeyEvent: std::fprintf(f, "key 0x%02x %s %s\n", e.a, e.b ? "ext" : "-", e.c ? "down" : "up"); break;
  }
  // Closing after each event flushes the line, so it can be read as soon as the injection returns.
  std::fclose(f);
}

base::Status SimDesktop::record(InputEvent e) {
  {
    std::lock_guard lock(mu_);
    if (closed_) return base::Fail(ErrClosed);
    events_.push_back(e);
  }
  appendInputLog(e);
  return {};
}

base::Status SimDesktop::Key(uint16_t scan, bool extended, bool down) {
  // The flags become 0 or 1 in b and c: scan 0x1e, not extended, pressed, is stored as 30, 0, 1
  // and logged as "key 0x1e - down".
  return record({InputEvent::KeyEvent, scan, extended, down});
}
base::Status SimDesktop::MouseButton(int button, bool down) {
  // Button 0 is the left one, and its state decides whether ExportFileDrag reports files. The
  // block ends before record, which locks mu_ again and would otherwise deadlock.
  if (button == 0) {
    std::lock_guard lock(mu_);
    leftDown_ = down;
  }
  return record({InputEvent::Button, button, down, 0});
}
base::Status SimDesktop::MouseMove(int monitor, int x, int y) { return record({InputEvent::Move, monitor, x, y}); }
base::Status SimDesktop::MouseWheel(int dx, int dy) { return record({InputEvent::Wheel, dx, dy, 0}); }

base::Result<std::vector<protocol::Monitor>> SimDesktop::Monitors() {
  std::lock_guard lock(mu_);
  return mons_;
}

// The file system's root, then the incoming folder in the place of the
// user's desktop folder.
base::Result<std::vector<protocol::Entry>> SimDesktop::Roots() {
  std::vector<protocol::Entry> roots{protocol::Entry{"/", true, 0, 0}};
  // If the incoming folder can't be created, the list is just the root, not an error.
  if (auto in = IncomingDir(); in && !in->empty()) roots.push_back(protocol::Entry{*in, true, 0, 0});
  return roots;
}

// Runs directly on the caller's thread and without mu_, so fn may call back into this desktop.
base::Status SimDesktop::RunAsUser(std::function<base::Status()> fn) { return fn(); }

base::Status SimDesktop::SecureAttention() {
  if (!opts_.HostMode || !opts_.SAS) return base::Fail("secure attention is only available to an installed host");
  return opts_.SAS();
}

base::Status SimDesktop::SetClipboardFiles(const std::vector<std::string>& paths) {
  // The block is built only to see whether the paths are accepted, then dropped; a refused list
  // leaves the clipboard as it was.
  if (auto block = DropFilesBlock(paths); !block) return base::Fail(block.error());
  std::lock_guard lock(mu_);
  if (auto st = clipboardOpen(); !st) return base::Fail(st.error());
  clipFiles_ = paths;
  clipText_.clear();
  clipSeq_++;
  // Also remembers the written content, so the next ClipboardSequence doesn't take this change for
  // another program's copy and count it twice.
  clipboardToFile();
  return {};
}

base::Status SimDesktop::SetClipboardText(const std::string& text) {
  if (auto units = ClipboardTextUnits(text); !units) return base::Fail(units.error());
  std::lock_guard lock(mu_);
  if (auto st = clipboardOpen(); !st) return base::Fail(st.error());
  clipText_ = text;
  // Needed for the mirror too: clipboardToFile writes files whenever there are some, and the new
  // text would not appear.
  clipFiles_.clear();
  clipSeq_++;
  clipboardToFile();
  return {};
}

std::string SimDesktop::UserName() {
  std::lock_guard lock(mu_);
  return user_;
}

std::vector<InputEvent> SimDesktop::Events() {
  std::lock_guard lock(mu_);
  return events_;
}

void SimDesktop::SetMonitors(std::vector<protocol::Monitor> mons) {
  std::lock_guard lock(mu_);
  // Pictures stay stored by index: one set for a monitor that disappears is out of Capture's
  // reach, and is used again if that index returns.
  mons_ = std::move(mons);
}

void SimDesktop::SetUserName(std::string name) {
  std::lock_guard lock(mu_);
  user_ = std::move(name);
}

}  // namespace platform
