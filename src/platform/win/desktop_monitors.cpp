#include "platform/win/desktop_monitors.h"

#include <windows.h>

#include <algorithm>
#include <mutex>

#include "base/text.h"
#include "win/errors.h"

namespace platform {

namespace {

// The callback fills one list for the whole process, so enumerations take
// turns.
std::mutex enumMu;
std::vector<protocol::Monitor> enumList;

BOOL CALLBACK addMonitor(HMONITOR mon, HDC, LPRECT, LPARAM) {
  MONITORINFOEXW info{};
  static_assert(sizeof info == 104);
  info.cbSize = sizeof info;
  if (!GetMonitorInfoW(mon, &info)) return TRUE;  // skip what cannot be read
  const RECT& r = info.rcMonitor;
  protocol::Monitor m;
  m.X = r.left;
  m.Y = r.top;
  m.Width = r.right - r.left;
  m.Height = r.bottom - r.top;
  m.Primary = (info.dwFlags & MONITORINFOF_PRIMARY) != 0;
  m.Name = base::Narrow(info.szDevice);
  enumList.push_back(std::move(m));
  return TRUE;
}

}  // namespace

void sortMonitors(std::vector<protocol::Monitor>& mons) {
  std::stable_sort(mons.begin(), mons.end(), [](const protocol::Monitor& a, const protocol::Monitor& b) {
    if (a.Primary != b.Primary) return a.Primary;
    if (a.Primary) return false;
    if (a.X != b.X) return a.X < b.X;
    return a.Y < b.Y;
  });
  for (size_t i = 0; i < mons.size(); i++) mons[i].Index = static_cast<int64_t>(i);
}

base::Result<std::vector<protocol::Monitor>> enumMonitors() {
  std::vector<protocol::Monitor> mons;
  {
    std::lock_guard lock(enumMu);
    enumList.clear();
    if (!EnumDisplayMonitors(nullptr, nullptr, addMonitor, 0))
      return base::Fail(win::errnoErr("EnumDisplayMonitors", GetLastError()));
    mons = std::move(enumList);
    enumList.clear();
  }
  if (mons.empty()) return base::Fail("no monitors found");
  sortMonitors(mons);
  return mons;
}

}  // namespace platform
