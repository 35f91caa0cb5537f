#include "platform/win/ui_fonts.h"

#include <mutex>

#include "base/text.h"
#include "platform/ui_layout.h"
#include "win/errors.h"

namespace platform {

namespace {

// The family names as the font files carry them. The SemiBold file is a
// family of its own for GDI, named "Inter Semi Bold" in Debian's build.
constexpr const wchar_t* kInter = L"Inter";
constexpr const wchar_t* kInterSemiBold = L"Inter Semi Bold";
constexpr const wchar_t* kFallback = L"Segoe UI";

std::once_flag interOnce;
bool interLoaded = false;

// The registrations stay for the life of the process: fonts made from them
// may be in use by any window until the end.
void loadInter(base::Logger& log) {
  HMODULE module = GetModuleHandleW(nullptr);
  for (const auto& s : kInterStyles) {
    if (auto st = registerFontResource(module, s.resource); !st) {
      log.Log(std::string("ui: Inter ") + s.style + " nicht geladen, verwende Segoe UI: " + st.error().message());
      return;
    }
  }
  interLoaded = true;
}

}  // namespace

base::Status registerFontResource(HMODULE module, const wchar_t* resource) {
  std::string name = base::Narrow(resource);
  HRSRC res = FindResourceW(module, resource, MAKEINTRESOURCEW(10) /* RT_RCDATA */);
  if (!res) return base::Fail(win::errnoErr("FindResource " + name, GetLastError()));
  HGLOBAL data = LoadResource(module, res);
  DWORD size = SizeofResource(module, res);
  const void* bytes = data ? LockResource(data) : nullptr;
  if (!bytes || size == 0) return base::Fail(win::errnoErr("LoadResource " + name, GetLastError()));
  DWORD count = 0;
  // The call takes a non-const pointer but only reads the bytes.
  HANDLE h = AddFontMemResourceEx(const_cast<void*>(bytes), size, nullptr, &count);
  if (!h || count == 0) return base::Fail(win::errnoErr("AddFontMemResourceEx " + name, GetLastError()));
  return {};
}

FontFace uiFontFace(int weight) {
  if (!interLoaded) return {kFallback, weight};
  if (weight == FW_SEMIBOLD) return {kInterSemiBold, FW_NORMAL};
  return {kInter, weight};
}

HFONT newFont(int points, int weight, UINT dpi, base::Logger& log) {
  std::call_once(interOnce, [&] { loadInter(log); });
  FontFace face = uiFontFace(weight);
  HFONT f = CreateFontW(fontHeight(points, static_cast<int>(dpi)), 0, 0, 0, face.weight, FALSE, FALSE, FALSE,
                        DEFAULT_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, CLEARTYPE_QUALITY, DEFAULT_PITCH,
                        face.name.c_str());
  if (!f) f = static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT));
  return f;
}

std::unique_ptr<UIFonts> newUIFonts(UINT dpi, base::Logger& log) {
  auto fonts = std::make_unique<UIFonts>();
  fonts->dpi = dpi;
  fonts->heading.reset(newFont(12, FW_SEMIBOLD, dpi, log));
  fonts->code.reset(newFont(32, FW_BOLD, dpi, log));
  fonts->normal.reset(newFont(10, FW_NORMAL, dpi, log));
  fonts->hint.reset(newFont(9, FW_NORMAL, dpi, log));
  fonts->banner.reset(newFont(9, FW_SEMIBOLD, dpi, log));
  return fonts;
}

}  // namespace platform
