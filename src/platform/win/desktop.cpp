#include "platform/win/desktop.h"

#include <windows.h>

#include "platform/win/desktop_monitors.h"

namespace platform {

base::Result<DesktopPtr> NewDesktop(const Options& opts) {
  auto mons = enumMonitors();
  if (!mons) return base::Fail(mons.error());  // no threads started
  auto d = std::make_shared<desktop>(opts, std::move(*mons));
  if (auto st = d->started(); !st) return base::Fail(st.error());
  return d;
}

desktop::desktop(const Options& opts, std::vector<protocol::Monitor> mons, deskCalls& calls,
                 dxgiDeviceFactory newDxgi)
    : opts_(opts),
      calls_(calls),
      mons_(std::move(mons)),
      monTime_(std::chrono::steady_clock::now()),
      cs_(std::move(newDxgi), opts.Logger),
      wall_({[this](std::function<base::Status()> fn) { return RunAsUser(std::move(fn)); }, currentWallpaper,
             setWallpaper}),
      cap_(calls),
      inp_(calls) {}

base::Status desktop::started() const {
  if (auto st = cap_.started(); !st) return st;
  return inp_.started();
}

base::Result<std::vector<protocol::Monitor>> desktop::Monitors() {
  auto mons = enumMonitors();
  if (!mons) return mons;
  std::lock_guard lock(monMu_);
  mons_ = *mons;
  monTime_ = std::chrono::steady_clock::now();
  return mons;
}

base::Result<protocol::Monitor> desktop::monitor(int index) {
  auto notFound = [index] { return base::Fail("monitor " + std::to_string(index) + " does not exist"); };
  if (index < 0) return notFound();
  std::vector<protocol::Monitor> mons;
  std::chrono::steady_clock::duration age;
  {
    // Not held while enumerating: two refreshes may overlap, the later wins.
    std::lock_guard lock(monMu_);
    mons = mons_;
    age = std::chrono::steady_clock::now() - monTime_;
  }
  if (age >= std::chrono::seconds(1) || static_cast<size_t>(index) >= mons.size()) {
    auto fresh = Monitors();
    if (!fresh) return base::Fail(fresh.error());
    mons = std::move(*fresh);
  }
  if (static_cast<size_t>(index) >= mons.size()) return notFound();
  return mons[index];
}

base::Status desktop::Close() {
  std::call_once(closeOnce_, [this] {
    wall_.closeAll();  // sessions that never ended get the wallpaper back
    (void)cap_.doJob([this]() -> base::Status {
      cs_.release();
      return {};
    });
    cap_.stop();
    inp_.stop();
  });
  return {};
}

base::Status desktop::SecureAttention() {
  if (opts_.HostMode && opts_.SAS) return opts_.SAS();
  return base::Fail("not supported on this platform");
}

base::Result<LentImage> desktop::Capture(int monitor) { return CaptureDisplay(monitor, DisplayOptions{}); }

base::Result<LentImage> desktop::CaptureDisplay(int monitor, DisplayOptions opts) {
  // Wallpaper is SetSessionDisplay's business.
  LentImage out = nullptr;
  auto st = cap_.doJob([&]() -> base::Status {
    auto img = captureOnThread(monitor, opts.Cursor);
    if (!img) return base::Fail(img.error());
    out = *img;  // the state's own picture, overwritten by the next capture
    return {};
  });
  if (!st) return base::Fail(st.error());
  return out;
}

void desktop::SetSessionDisplay(const std::string& session, DisplayOptions opts) { wall_.setSession(session, opts); }
void desktop::EndSessionDisplay(const std::string& session) { wall_.endSession(session); }

}  // namespace platform
