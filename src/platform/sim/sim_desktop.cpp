#include "platform/sim/sim_desktop.h"

#include <cstdlib>
#include <filesystem>

#include "base/text.h"
#include "platform/sys.h"

namespace platform {

namespace {
const base::Error ErrClosed = base::Sentinel("desktop closed");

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
  user_ = u ? u : "";
}

base::Result<Image> SimDesktop::Capture(int monitor) {
  std::lock_guard lock(mu_);
  if (closed_) return base::Fail(ErrClosed);
  if (monitor < 0 || monitor >= static_cast<int>(mons_.size())) return base::Fail("monitor " + std::to_string(monitor) + " not found");
  const auto& m = mons_[monitor];
  Image img;
  img.Width = static_cast<int>(m.Width);
  img.Height = static_cast<int>(m.Height);
  img.Stride = img.Width * 4;
  img.Pix.assign(static_cast<size_t>(img.Stride) * img.Height, 0xFF);
  return img;
}

base::Result<std::string> SimDesktop::ClipboardDir() { return tempFolder("ambervolta-sim-clipboard"); }
base::Result<std::string> SimDesktop::IncomingDir() { return tempFolder("ambervolta-sim-incoming"); }

base::Result<std::vector<std::string>> SimDesktop::ClipboardFiles() {
  std::lock_guard lock(mu_);
  return clipFiles_;
}

uint32_t SimDesktop::ClipboardSequence() {
  std::lock_guard lock(mu_);
  return clipSeq_;
}

base::Result<std::string> SimDesktop::ClipboardText() {
  std::lock_guard lock(mu_);
  return clipText_;
}

base::Status SimDesktop::Close() {
  std::lock_guard lock(mu_);
  closed_ = true;
  return {};
}

base::Status SimDesktop::record(InputEvent e) {
  std::lock_guard lock(mu_);
  if (closed_) return base::Fail(ErrClosed);
  events_.push_back(e);
  return {};
}

base::Status SimDesktop::Key(uint16_t scan, bool extended, bool down) {
  return record({InputEvent::KeyEvent, scan, extended, down});
}
base::Status SimDesktop::MouseButton(int button, bool down) { return record({InputEvent::Button, button, down, 0}); }
base::Status SimDesktop::MouseMove(int monitor, int x, int y) { return record({InputEvent::Move, monitor, x, y}); }
base::Status SimDesktop::MouseWheel(int dx, int dy) { return record({InputEvent::Wheel, dx, dy, 0}); }

base::Result<std::vector<protocol::Monitor>> SimDesktop::Monitors() {
  std::lock_guard lock(mu_);
  return mons_;
}

base::Result<std::vector<protocol::Entry>> SimDesktop::Roots() {
  return std::vector<protocol::Entry>{protocol::Entry{"/", true, 0, 0}};
}

base::Status SimDesktop::RunAsUser(std::function<base::Status()> fn) { return fn(); }

base::Status SimDesktop::SecureAttention() {
  if (!opts_.HostMode || !opts_.SAS) return base::Fail("secure attention is only available to an installed host");
  return opts_.SAS();
}

base::Status SimDesktop::SetClipboardFiles(const std::vector<std::string>& paths) {
  std::lock_guard lock(mu_);
  clipFiles_ = paths;
  clipText_.clear();
  clipSeq_++;
  return {};
}

base::Status SimDesktop::SetClipboardText(const std::string& text) {
  std::lock_guard lock(mu_);
  clipText_ = text;
  clipFiles_.clear();
  clipSeq_++;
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
  mons_ = std::move(mons);
}

void SimDesktop::SetUserName(std::string name) {
  std::lock_guard lock(mu_);
  user_ = std::move(name);
}

}  // namespace platform
