// Looks at the installed host's windows from inside the Wine prefix, for the
// Linux-side test that drives them with xdotool:
//   hostface_probe texts            every child of the settings window, in
//                                   creation order: "index<TAB>enabled<TAB>text"
//   hostface_probe centre COMMAND   the screen point at the centre of the
//                                   settings window's button COMMAND: "x y"
//   hostface_probe banner           the banner's screen rectangle and its
//                                   extended style: "l t r b exstyle" (hex)
// Texts are printed as UTF-8. Exit status 1 when the window is not there.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

std::string utf8(const std::wstring& w) {
  if (w.empty()) return "";
  int n = WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), nullptr, 0, nullptr, nullptr);
  std::string s(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), s.data(), n, nullptr, nullptr);
  return s;
}

std::wstring textOf(HWND w) {
  wchar_t buf[1024] = {};
  SendMessageTimeoutW(w, WM_GETTEXT, 1024, reinterpret_cast<LPARAM>(buf), SMTO_ABORTIFHUNG, 2000, nullptr);
  return buf;
}

BOOL CALLBACK collect(HWND w, LPARAM out) {
  reinterpret_cast<std::vector<HWND>*>(out)->push_back(w);
  return TRUE;
}

}  // namespace

int main(int argc, char** argv) {
  std::string what = argc > 1 ? argv[1] : "";
  if (what == "banner") {
    HWND b = FindWindowW(L"AmbervoltaBanner", nullptr);
    RECT r;
    if (!b || !GetWindowRect(b, &r)) return 1;
    std::printf("%ld %ld %ld %ld %lx\n", r.left, r.top, r.right, r.bottom,
                static_cast<unsigned long>(GetWindowLongW(b, GWL_EXSTYLE)));
    return 0;
  }
  HWND s = FindWindowW(L"AmbervoltaHostSettings", nullptr);
  if (!s) return 1;
  if (what == "texts") {
    std::vector<HWND> children;
    EnumChildWindows(s, collect, reinterpret_cast<LPARAM>(&children));
    for (size_t i = 0; i < children.size(); i++)
      std::printf("%zu\t%d\t%s\n", i, IsWindowEnabled(children[i]) ? 1 : 0, utf8(textOf(children[i])).c_str());
    return 0;
  }
  if (what == "centre" && argc > 2) {
    HWND b = GetDlgItem(s, std::atoi(argv[2]));
    RECT r;
    if (!b || !GetWindowRect(b, &r)) return 1;
    std::printf("%ld %ld\n", (r.left + r.right) / 2, (r.top + r.bottom) / 2);
    return 0;
  }
  return 2;
}
