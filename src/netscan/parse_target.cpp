#include "netscan/parse_target.h"

#include <optional>

#include "netscan/records.h"

namespace netscan {

namespace {

bool hexGroup(std::string_view s) {
  if (s.empty() || s.size() > 4) return false;
  for (char c : s) {
    bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (!hex) return false;
  }
  return true;
}

// The number of 16-bit groups that ":"-separated text stands for; nothing
// when a piece is not a group. A dotted IPv4 address may end the text when
// tailV4 is set, counting for two groups.
std::optional<int> groups(std::string_view text, bool tailV4) {
  if (text.empty()) return 0;
  int n = 0;
  for (;;) {
    size_t colon = text.find(':');
    std::string_view piece = text.substr(0, colon);
    if (colon == std::string_view::npos && tailV4 && piece.find('.') != std::string_view::npos) {
      if (!ParseIPv4(piece)) return std::nullopt;
      return n + 2;
    }
    if (!hexGroup(piece)) return std::nullopt;
    n++;
    if (colon == std::string_view::npos) return n;
    text.remove_prefix(colon + 1);
  }
}

bool plainIPv6(std::string_view text) {
  size_t gap = text.find("::");
  if (gap == std::string_view::npos) {
    auto n = groups(text, true);
    return n && *n == 8;
  }
  if (text.find("::", gap + 1) != std::string_view::npos) return false;  // a second gap, or ":::"
  auto before = groups(text.substr(0, gap), false);
  auto after = groups(text.substr(gap + 2), true);
  return before && after && *before + *after <= 7;  // the gap stands for at least one group
}

}  // namespace

bool ValidDeployTarget(std::string_view text) {
  if (text.find(':') == std::string_view::npos) return ParseIPv4(text).has_value();
  return plainIPv6(text);
}

}  // namespace netscan
