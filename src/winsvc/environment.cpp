#include "winsvc/environment.h"

#include <algorithm>

namespace winsvc {

namespace {

wchar_t upper(wchar_t c) { return c >= L'a' && c <= L'z' ? static_cast<wchar_t>(c - L'a' + L'A') : c; }

bool sameName(std::wstring_view a, std::wstring_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](wchar_t x, wchar_t y) {
           return upper(x) == upper(y);
         });
}

// The name of an entry: up to its first "=" after the first character (a
// leading "=" belongs to names such as "=C:").
std::wstring_view nameOf(std::wstring_view entry) {
  size_t eq = entry.find(L'=', 1);
  return eq == std::wstring_view::npos ? entry : entry.substr(0, eq);
}

}  // namespace

size_t EnvironmentLength(const wchar_t* block) {
  size_t n = 0;
  while (block[n] != L'\0' || block[n + 1] != L'\0') n++;
  return n + 2;
}

std::wstring SetInEnvironment(std::wstring_view block,
                              const std::vector<std::pair<std::wstring, std::wstring>>& vars) {
  std::vector<bool> done(vars.size(), false);
  std::wstring out;
  for (size_t at = 0; at < block.size() && block[at] != L'\0';) {
    size_t end = block.find(L'\0', at);
    if (end == std::wstring_view::npos) end = block.size();
    std::wstring_view entry = block.substr(at, end - at);
    at = end + 1;
    auto name = nameOf(entry);
    auto set = std::find_if(vars.begin(), vars.end(), [&](const auto& v) { return sameName(v.first, name); });
    if (set == vars.end()) {
      out.append(entry);
    } else {
      done[static_cast<size_t>(set - vars.begin())] = true;
      out.append(name).append(L"=").append(set->second);
    }
    out.push_back(L'\0');
  }
  for (size_t i = 0; i < vars.size(); i++) {
    if (done[i]) continue;
    out.append(vars[i].first).append(L"=").append(vars[i].second);
    out.push_back(L'\0');
  }
  if (out.empty()) out.push_back(L'\0');  // an empty block is two zeros
  out.push_back(L'\0');
  return out;
}

}  // namespace winsvc
