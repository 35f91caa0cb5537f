// What the collect-file-drag helper process and the agent exchange: one JSON
// array of path strings on the helper's standard output, null for none.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace platform {

// At most this many files per drag.
inline constexpr int kMaxDragFiles = 32;

// The helper's output line (without the line break); no paths give "null".
std::string FileDragOutput(const std::vector<std::string>& paths);
// The paths from the helper's output; "Windows-Dateiauswahl lesen: <cause>"
// when it is not a JSON array of strings (or null).
base::Result<std::vector<std::string>> ParseFileDragOutput(std::string_view out);

// The body of the collect-file-drag sub-command: the files the drag in
// progress carries, dropped onto a target under the pointer. Empty when no
// drag is in progress.
base::Result<std::vector<std::string>> CollectFileDrag();

}  // namespace platform
