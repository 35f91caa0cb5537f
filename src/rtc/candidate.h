// ICE candidates in the browser's candidate-init form and its JSON:
// {"candidate":"candidate:...","sdpMid":"0","sdpMLineIndex":0,"usernameFragment":"abcd"}.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace rtc {

struct CandidateInit {
  // "candidate:..." without "a="; empty means end of candidates.
  std::string candidate;
  std::optional<std::string> sdpMid;
  std::optional<uint16_t> sdpMLineIndex;
  std::optional<std::string> usernameFragment;

  bool EndOfCandidates() const { return candidate.empty(); }
  bool operator==(const CandidateInit&) const = default;
};

// All four members, absent ones as null, the way a browser's toJSON writes them.
std::string ToJSON(const CandidateInit& c);
// Reads the object leniently like a browser: member names in any letter case,
// unknown members ignored, null or missing members absent. A missing
// "candidate" is the empty one (end of candidates).
base::Result<CandidateInit> ParseCandidateInit(std::string_view json);

}  // namespace rtc
