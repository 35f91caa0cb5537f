// Text helpers: UTF-8/UTF-16 conversion and the few formats the agent's
// texts need (Go-style %q quoting, %#x, duration texts such as "1m0s").
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/context.h"

namespace base {

// Length of the valid UTF-8 sequence at s[i], or 0 when the bytes there are
// not one (overlong forms, surrogates and values above U+10FFFF included).
size_t UTF8Length(std::string_view s, size_t i);
// Appends the code point cp in UTF-8.
void AppendUTF8(std::string& out, char32_t cp);

// UTF-8 → UTF-16; invalid bytes become U+FFFD.
std::u16string Widen16(std::string_view utf8);
// UTF-16 → UTF-8; unpaired surrogates become U+FFFD.
std::string Narrow16(std::u16string_view utf16);

#ifdef _WIN32
inline std::wstring Widen(std::string_view s) {
  auto w = Widen16(s);
  return std::wstring(w.begin(), w.end());
}
inline std::string Narrow(std::wstring_view w) {
  return Narrow16(std::u16string(w.begin(), w.end()));
}
#endif

// A filesystem path from UTF-8 text, and back.
std::filesystem::path PathOf(std::string_view utf8);
std::string PathText(const std::filesystem::path& p);

// Go's %q: double quotes, backslash escapes for quotes, backslashes, control
// and non-printable characters; invalid UTF-8 bytes as \xNN.
std::string Quote(std::string_view s);

// %#x: lower-case hexadecimal with the prefix 0x.
std::string HexPrefixed(uint64_t v);

// Go's duration text: "0s", "500ms", "2s", "1.5s", "1m0s", "1h2m3s".
std::string DurationText(Duration d);

// s without the Unicode white space at either end (as Go's strings.TrimSpace:
// blanks, tabs, line breaks, no-break and other Unicode spaces).
std::string_view TrimSpace(std::string_view s);

// Number of Unicode code points; every byte that is not part of a valid UTF-8
// sequence counts as one.
size_t CodePoints(std::string_view s);

}  // namespace base
