// Clipboard access of the desktop object: text and file lists, on the input
// thread so that the clipboard of the desktop the user sees is used.
#include <windows.h>
#include <shellapi.h>

#include <cstring>

#include "base/text.h"
#include "platform/clipboard_data.h"
#include "platform/win/desktop.h"
#include "platform/win/drop_path.h"
#include "win/errors.h"

namespace platform {

namespace {

// Stores bytes under format; the clipboard owns the memory once it took it.
base::Status setClipboardData(UINT format, const void* data, size_t size) {
  HGLOBAL mem = GlobalAlloc(GMEM_MOVEABLE, size);
  if (!mem) return base::Fail(win::errnoErr("GlobalAlloc", GetLastError()));
  void* p = GlobalLock(mem);
  if (!p) {
    DWORD code = GetLastError();
    GlobalFree(mem);
    return base::Fail(win::errnoErr("GlobalLock", code));
  }
  std::memcpy(p, data, size);
  GlobalUnlock(mem);
  if (!SetClipboardData(format, mem)) {
    DWORD code = GetLastError();
    GlobalFree(mem);
    return base::Fail(win::errnoErr("SetClipboardData", code));
  }
  return {};
}

}  // namespace

base::Status desktop::withClipboard(const std::function<base::Status()>& fn) {
  return inject([&]() -> base::Status {
    // Another program may hold the clipboard for a moment.
    bool open = false;
    for (int i = 0; i < 20 && !open; i++) {
      open = OpenClipboard(nullptr);
      if (!open) Sleep(10);
    }
    if (!open) return base::Fail("clipboard is in use by another application");
    auto st = fn();
    CloseClipboard();
    return st;
  });
}

uint32_t desktop::ClipboardSequence() { return GetClipboardSequenceNumber(); }

base::Result<std::string> desktop::ClipboardText() {
  std::string text;
  auto st = withClipboard([&]() -> base::Status {
    if (!IsClipboardFormatAvailable(CF_UNICODETEXT)) return {};
    HANDLE h = GetClipboardData(CF_UNICODETEXT);
    if (!h) return base::Fail(win::errnoErr("GetClipboardData", GetLastError()));
    auto* p = static_cast<const char16_t*>(GlobalLock(h));
    if (!p) return base::Fail(win::errnoErr("GlobalLock", GetLastError()));
    text = ClipboardUnitsText(std::u16string_view(p, GlobalSize(h) / 2));
    GlobalUnlock(h);
    return {};
  });
  if (!st) return base::Fail(st.error());
  return text;
}

base::Status desktop::SetClipboardText(const std::string& text) {
  auto units = ClipboardTextUnits(text);
  if (!units) return base::Fail(units.error());
  return withClipboard([&]() -> base::Status {
    if (!EmptyClipboard()) return base::Fail(win::errnoErr("EmptyClipboard", GetLastError()));
    return setClipboardData(CF_UNICODETEXT, units->data(), units->size() * sizeof(char16_t));
  });
}

base::Result<std::vector<std::string>> desktop::ClipboardFiles() {
  std::vector<std::string> files;
  auto st = withClipboard([&]() -> base::Status {
    if (!IsClipboardFormatAvailable(CF_HDROP)) return {};
    HANDLE h = GetClipboardData(CF_HDROP);
    if (!h) return base::Fail(win::errnoErr("GetClipboardData", GetLastError()));
    auto drop = static_cast<HDROP>(h);
    UINT count = DragQueryFileW(drop, 0xFFFFFFFF, nullptr, 0);
    for (UINT i = 0; i < count; i++) {
      std::wstring path = dropFilePath(drop, i);
      if (!path.empty()) files.push_back(base::Narrow(path));
    }
    return {};
  });
  if (!st) return base::Fail(st.error());
  return files;
}

base::Status desktop::SetClipboardFiles(const std::vector<std::string>& paths) {
  auto block = DropFilesBlock(paths);  // checked before the clipboard is touched
  if (!block) return base::Fail(block.error());
  UINT dropEffect = RegisterClipboardFormatW(L"Preferred DropEffect");
  return withClipboard([&]() -> base::Status {
    if (!EmptyClipboard()) return base::Fail(win::errnoErr("EmptyClipboard", GetLastError()));
    if (auto st = setClipboardData(CF_HDROP, block->data(), block->size()); !st) return st;
    if (dropEffect == 0) return {};  // the files alone still paste
    const DWORD copy = 1;  // DROPEFFECT_COPY
    return setClipboardData(dropEffect, &copy, sizeof copy);
  });
}

}  // namespace platform
