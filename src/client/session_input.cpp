// Remote input: every session books the keys and buttons it holds, so that a
// key two technicians hold goes down once and up only when both let go.
#include "client/session.h"

namespace client {

void session::key(input::Scan scan, bool down) {
  std::lock_guard lock(a.inputMu);
  if (ctx.Done()) return;
  setKey(scan, down);
}

void session::mouseButton(int button, bool down) {
  std::lock_guard lock(a.inputMu);
  if (ctx.Done()) return;
  setMouseButton(button, down);
}

void session::setKey(input::Scan scan, bool down) {
  if (down) {
    if (!keys.contains(scan)) {
      keys.insert(scan);
      if (++a.keys[scan] > 1) return;  // another session holds it down already
    }
    // A key this session already holds is pressed again: auto-repeat.
  } else {
    if (!keys.contains(scan)) return;
    keys.erase(scan);
    if (--a.keys[scan] > 0) return;
    a.keys.erase(scan);
  }
  if (a.opts.Desktop) a.opts.Desktop->Key(scan.Code, scan.Extended, down);
}

void session::setMouseButton(int button, bool down) {
  if (buttons[button] == down) return;
  buttons[button] = down;
  if (down) {
    if (++a.buttons[button] > 1) return;
  } else {
    if (--a.buttons[button] >= 1) return;
  }
  if (a.opts.Desktop) a.opts.Desktop->MouseButton(button, down);
}

void session::releaseInput() {
  std::lock_guard lock(a.inputMu);
  auto held = keys;
  for (const auto& k : held) setKey(k, false);
  for (int b = 0; b < 3; b++)
    if (buttons[b]) setMouseButton(b, false);
}

}  // namespace client
