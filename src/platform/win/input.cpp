#include "platform/win/input.h"

#include <algorithm>

#include "platform/win/desktop.h"
#include "win/errors.h"

namespace platform {

static_assert(sizeof(INPUT) == 40, "SendInput takes 40-byte records on 64-bit Windows");

base::Result<AbsolutePoint> absolutePoint(const protocol::Monitor& mon, int x, int y, const VirtualScreen& vs) {
  if (vs.Width <= 1 || vs.Height <= 1)
    return base::Fail("invalid virtual screen " + std::to_string(vs.Width) + "x" + std::to_string(vs.Height));
  int64_t cx = std::min<int64_t>(std::max(x, 0), mon.Width - 1);
  int64_t cy = std::min<int64_t>(std::max(y, 0), mon.Height - 1);
  // The first pixel of the virtual screen maps to 0, the last to 65535.
  int64_t dx = (cx + mon.X - vs.X) * 65535 / (vs.Width - 1);
  int64_t dy = (cy + mon.Y - vs.Y) * 65535 / (vs.Height - 1);
  return AbsolutePoint{static_cast<int32_t>(dx), static_cast<int32_t>(dy)};
}

base::Result<DWORD> buttonFlag(int button, bool down) {
  switch (button) {
    case 0: return down ? MOUSEEVENTF_LEFTDOWN : MOUSEEVENTF_LEFTUP;
    case 1: return down ? MOUSEEVENTF_MIDDLEDOWN : MOUSEEVENTF_MIDDLEUP;
    case 2: return down ? MOUSEEVENTF_RIGHTDOWN : MOUSEEVENTF_RIGHTUP;
  }
  return base::Fail("unknown mouse button " + std::to_string(button));
}

DWORD keyFlags(bool extended, bool down) {
  DWORD f = KEYEVENTF_SCANCODE;
  if (extended) f |= KEYEVENTF_EXTENDEDKEY;
  if (!down) f |= KEYEVENTF_KEYUP;
  return f;
}

INPUT mouseInput(int32_t dx, int32_t dy, DWORD data, DWORD flags) {
  INPUT in{};
  in.type = INPUT_MOUSE;
  in.mi.dx = dx;
  in.mi.dy = dy;
  in.mi.mouseData = data;
  in.mi.dwFlags = flags;
  return in;
}

INPUT keybdInput(uint16_t scan, bool extended, bool down) {
  INPUT in{};
  in.type = INPUT_KEYBOARD;
  in.ki.wScan = scan;
  in.ki.dwFlags = keyFlags(extended, down);
  // Windows takes the key from the scan code alone; Wine needs the virtual key
  // as well or its messages carry none. The 0xE0 prefix picks the extended
  // key's own virtual key (the arrow, not the number pad digit).
  UINT prefixed = scan;
  if (extended && scan <= 0xFF) prefixed |= 0xE000;
  in.ki.wVk = static_cast<WORD>(MapVirtualKeyW(prefixed, MAPVK_VSC_TO_VK_EX));
  return in;
}

base::Status sendInput(const INPUT& in) {
  INPUT copy = in;
  if (SendInput(1, &copy, sizeof copy) != 1) return base::Fail(win::errnoErr("SendInput", GetLastError()));
  return {};
}

void desktop::noteInput(std::string& last, const std::string& line) {
  if (line == last) return;
  last = line;
  if (opts_.Logger && !line.empty()) opts_.Logger->Log(line);
}

base::Status desktop::inject(const std::function<base::Status()>& fn) {
  return inp_.doJob([&] {
    auto switched = inp_.sync();
    if (!switched) {
      noteInput(followNote_, "input desktop: " + switched.error().message());
    } else if (*switched) {
      noteInput(followNote_, "input desktop: attached to " + inp_.station() + "\\" + inp_.name());
    }
    auto st = fn();
    // A success clears the note, so that the next failure is told again.
    noteInput(injectNote_, st ? "" : "input thread: " + st.error().message());
    return st;
  });
}

base::Status desktop::MouseMove(int index, int x, int y) {
  auto mon = monitor(index);
  if (!mon) return base::Fail(mon.error());
  return inject([&]() -> base::Status {
    // Read anew on the attached desktop: the secure desktop has its own.
    VirtualScreen vs{GetSystemMetrics(SM_XVIRTUALSCREEN), GetSystemMetrics(SM_YVIRTUALSCREEN),
                     GetSystemMetrics(SM_CXVIRTUALSCREEN), GetSystemMetrics(SM_CYVIRTUALSCREEN)};
    auto p = absolutePoint(*mon, x, y, vs);
    if (!p) return base::Fail(p.error());
    return sendInput(mouseInput(p->Dx, p->Dy, 0, MOUSEEVENTF_MOVE | MOUSEEVENTF_VIRTUALDESK | MOUSEEVENTF_ABSOLUTE));
  });
}

base::Status desktop::MouseButton(int button, bool down) {
  auto flag = buttonFlag(button, down);
  if (!flag) return base::Fail(flag.error());
  return inject([&] { return sendInput(mouseInput(0, 0, 0, *flag)); });
}

base::Status desktop::MouseWheel(int dx, int dy) {
  return inject([&]() -> base::Status {
    if (dy != 0) {
      auto st = sendInput(mouseInput(0, 0, static_cast<DWORD>(dy), MOUSEEVENTF_WHEEL));
      if (!st) return st;
    }
    if (dx != 0) return sendInput(mouseInput(0, 0, static_cast<DWORD>(dx), MOUSEEVENTF_HWHEEL));
    return {};
  });
}

base::Status desktop::Key(uint16_t scan, bool extended, bool down) {
  return inject([&] { return sendInput(keybdInput(scan, extended, down)); });
}

}  // namespace platform
