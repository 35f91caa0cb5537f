// The update state that the service publishes in "update-status.json" and
// the helper shows as two German text lines.
#pragma once

#include <chrono>
#include <ctime>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/error.h"

namespace update {

using SysTime = std::chrono::system_clock::time_point;

inline constexpr size_t kMaxStatusFile = 4096;

struct Status {
  std::string Version;  // the running agent version
  std::string State;    // "pending", "disabled", "checking", "installing", "current", "failed"
  std::string Latest;
  std::optional<SysTime> CheckedAt;
  std::string Error;
};

// The JSON text of a status (no indentation; empty members left out) and back.
std::string encodeStatus(const Status& s);
base::Result<Status> decodeStatus(std::string_view json);

// Reads the status file; "update status too large" above kMaxStatusFile bytes.
base::Result<Status> ReadStatus(const std::string& path);
// Writes through "<path>.tmp" and a rename, so a reader never sees half a file.
base::Status WriteStatus(const std::string& path, const Status& s);

// The state a service starts with: "pending", or "current" again when the
// previous run's "current" still holds for this version.
Status Resume(const std::string& running, const Status& previous);

// Converts a time to the broken-down form of a time zone.
using Zone = std::function<std::tm(std::time_t)>;
std::tm LocalZone(std::time_t t);
std::tm UTCZone(std::time_t t);
// The two lines shown to the user.
std::pair<std::string, std::string> Lines(const Status& s, const Zone& zone);

// Control characters become blanks, blanks at the ends go; longer than max
// characters: the first max-1 and "…".
std::string clean(std::string_view text, size_t max);

// RFC 3339 in UTC with up to nine fractional digits, and back (any offset).
std::string formatTime(SysTime t);
std::optional<SysTime> parseTime(std::string_view text);

}  // namespace update
