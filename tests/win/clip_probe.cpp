// Prints what the Windows clipboard holds, as one JSON object on standard
// output, read with the plain Win32 calls (not the agent's code):
//   {"text":"...","files":["C:\\..."],"dropEffect":1}
// Members are left out when the clipboard lacks the format.
#include <windows.h>
#include <shellapi.h>

#include <cstdio>
#include <string>

namespace {

std::string utf8(const wchar_t* w, int n = -1) {
  int len = WideCharToMultiByte(CP_UTF8, 0, w, n, nullptr, 0, nullptr, nullptr);
  std::string s(len, '\0');
  WideCharToMultiByte(CP_UTF8, 0, w, n, s.data(), len, nullptr, nullptr);
  if (n == -1 && !s.empty()) s.pop_back();
  return s;
}

std::string quote(const std::string& s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", c);
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

}  // namespace

int main() {
  bool open = false;
  for (int i = 0; i < 50 && !(open = OpenClipboard(nullptr)); i++) Sleep(20);
  if (!open) {
    std::fprintf(stderr, "OpenClipboard failed\n");
    return 1;
  }
  std::string json = "{";
  auto add = [&](const std::string& member) {
    if (json.size() > 1) json += ",";
    json += member;
  };
  if (HANDLE h = GetClipboardData(CF_UNICODETEXT)) {
    if (auto* p = static_cast<const wchar_t*>(GlobalLock(h))) {
      add("\"text\":" + quote(utf8(p)));
      GlobalUnlock(h);
    }
  }
  if (HANDLE h = GetClipboardData(CF_HDROP)) {
    auto drop = static_cast<HDROP>(h);
    UINT n = DragQueryFileW(drop, 0xFFFFFFFF, nullptr, 0);
    std::string list = "\"files\":[";
    for (UINT i = 0; i < n; i++) {
      wchar_t buf[32768];
      DragQueryFileW(drop, i, buf, 32768);
      list += (i ? "," : "") + quote(utf8(buf));
    }
    add(list + "]");
  }
  if (HANDLE h = GetClipboardData(RegisterClipboardFormatW(L"Preferred DropEffect"))) {
    if (auto* p = static_cast<const DWORD*>(GlobalLock(h))) {
      add("\"dropEffect\":" + std::to_string(*p));
      GlobalUnlock(h);
    }
  }
  CloseClipboard();
  std::printf("%s}\n", json.c_str());
  return 0;
}
