// The neighbour table as the system prints it: only the token patterns of
// an IPv4 address and a MAC on each line count, not the layout.
#include <cctype>

#include "netscan/engine.h"

namespace netscan {

namespace {

bool wordChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }
bool boundaryBefore(std::string_view s, size_t i) { return i == 0 || !wordChar(s[i - 1]); }
bool boundaryAfter(std::string_view s, size_t i) { return i >= s.size() || !wordChar(s[i]); }

// Length of groups of 1 to maxDigits characters accepted by digit, joined by
// a separator, at i; 0 when the pattern does not match there.
template <class Digit, class Sep>
size_t groups(std::string_view s, size_t i, int count, size_t maxDigits, Digit digit, Sep sep) {
  size_t at = i;
  for (int g = 0; g < count; g++) {
    if (g > 0) {
      if (at >= s.size() || !sep(s[at])) return 0;
      at++;
    }
    size_t n = 0;
    while (at < s.size() && n < maxDigits && digit(s[at])) at++, n++;
    if (n == 0) return 0;
  }
  return boundaryAfter(s, at) ? at - i : 0;
}

std::string_view firstToken(std::string_view line, bool mac) {
  for (size_t i = 0; i < line.size(); i++) {
    if (!boundaryBefore(line, i)) continue;
    size_t n = mac ? groups(line, i, 6, 2, [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; },
                            [](char c) { return c == ':' || c == '-'; })
                   : groups(line, i, 4, 3, [](char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; },
                            [](char c) { return c == '.'; });
    if (n > 0) return line.substr(i, n);
  }
  return {};
}

}  // namespace

std::string padMAC(std::string_view mac) {
  std::string out;
  std::string group;
  auto flush = [&] {
    if (group.size() == 1) group = "0" + group;
    out += group;
    group.clear();
  };
  for (char c : mac) {
    if (c == ':' || c == '-') {
      flush();
      out += ':';
    } else {
      group += c;
    }
  }
  flush();
  return out;
}

Neighbors parseNeighbors(std::string_view text) {
  Neighbors table;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    std::string_view line = text.substr(pos, end == std::string_view::npos ? std::string_view::npos : end - pos);
    pos = end == std::string_view::npos ? text.size() : end + 1;
    std::string_view ip = firstToken(line, false);
    std::string_view mac = firstToken(line, true);
    if (ip.empty() || mac.empty()) continue;
    std::string canon = NormalizeMAC(padMAC(mac));
    if (canon.empty() || !ParseIPv4(ip)) continue;
    int first = std::stoi(canon.substr(0, 2), nullptr, 16);
    if ((first & 1) != 0 || canon == "00:00:00:00:00:00") continue;  // multicast, broadcast, incomplete
    table[std::string(ip)] = canon;
  }
  return table;
}

}  // namespace netscan
