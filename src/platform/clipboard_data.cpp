#include "platform/clipboard_data.h"

#include <cstdint>

#include "base/text.h"

namespace platform {

namespace {

base::Error zeroCharacter() { return base::Error("text contains a zero character"); }

void putU32(std::string& out, uint32_t v) {
  for (int i = 0; i < 4; i++) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

void putUnits(std::string& out, std::u16string_view units) {
  for (char16_t u : units) {
    out.push_back(static_cast<char>(u & 0xFF));
    out.push_back(static_cast<char>(u >> 8));
  }
}

}  // namespace

base::Result<std::u16string> ClipboardTextUnits(std::string_view text) {
  if (text.find('\0') != std::string_view::npos) return base::Fail(zeroCharacter());
  std::u16string units = base::Widen16(text);
  units.push_back(u'\0');
  return units;
}

std::string ClipboardUnitsText(std::u16string_view units) {
  return base::Narrow16(units.substr(0, units.find(u'\0')));  // npos keeps all
}

base::Result<std::string> DropFilesBlock(const std::vector<std::string>& paths) {
  if (paths.empty()) return base::Fail("no files");
  std::string out;
  putU32(out, 20);  // offset of the file list
  putU32(out, 0);   // drop point x
  putU32(out, 0);   // drop point y
  putU32(out, 0);   // not in the non-client area
  putU32(out, 1);   // wide (UTF-16) names
  for (const auto& p : paths) {
    auto units = ClipboardTextUnits(p);
    if (!units) return base::Fail(units.error());
    putUnits(out, *units);
  }
  putUnits(out, std::u16string(1, u'\0'));
  return out;
}

}  // namespace platform
