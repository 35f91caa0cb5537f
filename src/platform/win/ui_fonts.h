// The fonts of the user interface: the embedded Inter typeface, registered for
// this process only, with "Segoe UI" standing in when it cannot be loaded.
#pragma once

#include <windows.h>

#include <memory>
#include <string>

#include "base/error.h"
#include "base/log.h"
#include "win/handle.h"

namespace platform {

inline void deleteFont(HFONT f) { DeleteObject(f); }
using OwnedFont = win::Owned<HFONT, deleteFont>;

// The fonts of one window, made for one DPI; released together.
struct UIFonts {
  UINT dpi = 0;
  OwnedFont heading;  // 12 pt, 600
  OwnedFont code;     // 32 pt, 700
  OwnedFont normal;   // 10 pt, 400
  OwnedFont hint;     // 9 pt, 400
  OwnedFont banner;   // 9 pt, 600
};

std::unique_ptr<UIFonts> newUIFonts(UINT dpi, base::Logger& log);

// A font of the given points and weight at dpi; the stock GUI font when it
// cannot be made. The first call registers the embedded typeface and logs to
// log when that fails.
HFONT newFont(int points, int weight, UINT dpi, base::Logger& log);

struct FontFace {
  std::wstring name;
  int weight;
};
// The face and weight that give the requested weight (decided by the first
// newFont, which loads the typeface).
FontFace uiFontFace(int weight);

// The RCDATA resources of the typeface, in the order they are registered.
struct InterStyle {
  const char* style;
  const wchar_t* resource;
};
inline constexpr InterStyle kInterStyles[] = {
    {"Regular", L"INTER_REGULAR"},
    {"SemiBold", L"INTER_SEMIBOLD"},
    {"Bold", L"INTER_BOLD"},
};

// Registers one embedded font file of module for this process.
base::Status registerFontResource(HMODULE module, const wchar_t* resource);

}  // namespace platform
