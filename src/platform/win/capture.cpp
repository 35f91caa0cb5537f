// The desktop object's capture, run on its capture thread.
#include "platform/win/desktop.h"

namespace platform {

base::Result<Image*> desktop::captureOnThread(int index, bool cursor) {
  // The lock screen and elevation prompts live on another desktop; the
  // capturers made for the old one are of no use there.
  auto switched = cap_.sync();
  const bool syncFailed = !switched.has_value();
  if (!syncFailed && *switched) cs_.reset();

  auto mon = monitor(index);
  if (!mon) return base::Fail(mon.error());
  std::vector<protocol::Monitor> mons;
  {
    std::lock_guard lock(monMu_);
    mons = mons_;
  }
  // Outside host mode the secure desktop is usually closed to us: the viewer
  // keeps seeing the last picture meanwhile.
  return cs_.captureFrame(mons, rectOf(*mon), cursor, syncFailed && !opts_.HostMode);
}

}  // namespace platform
