// The bytes of the clipboard formats the agent writes and reads, built and
// parsed without the Windows clipboard so that both builds share them.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace platform {

// A CF_HDROP block: the 20-byte DROPFILES head (list at offset 20, drop
// point 0,0, not non-client, wide names), then each path in UTF-16LE with its
// zero unit, then one more zero unit. "no files" for an empty list; a path
// with a zero character is refused.
base::Result<std::string> DropFilesBlock(const std::vector<std::string>& paths);

// Clipboard text from the UTF-16 units of a CF_UNICODETEXT block: up to the
// first zero unit (all of them without one); unpaired surrogates become
// U+FFFD.
std::string ClipboardUnitsText(std::u16string_view units);

// Text as CF_UNICODETEXT units with the terminating zero; a text with a zero
// character is refused before any clipboard is touched.
base::Result<std::u16string> ClipboardTextUnits(std::string_view text);

}  // namespace platform
