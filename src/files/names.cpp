// Names of incoming files and the path rule of listings and downloads.
#include <array>
#include <mutex>

#include "base/text.h"
#include "files/files.h"

namespace files {

namespace {

bool forbidden(char32_t c) {
  switch (c) {
    case '<': case '>': case ':': case '"': case '/': case '\\': case '|': case '?': case '*':
      return true;
  }
  return c <= 0x1F || (c >= 0x7F && c <= 0x9F) || c == 0xFFFD;
}

size_t decodeAt(std::string_view s, size_t i, char32_t& cp) {
  size_t n = base::UTF8Length(s, i);
  if (n == 0) return 0;
  auto b = [&](size_t k) { return static_cast<unsigned char>(s[i + k]); };
  cp = n == 1 ? b(0) : n == 2 ? ((b(0) & 0x1F) << 6 | (b(1) & 0x3F))
       : n == 3 ? ((b(0) & 0x0F) << 12 | (b(1) & 0x3F) << 6 | (b(2) & 0x3F))
                : ((b(0) & 0x07) << 18 | (b(1) & 0x3F) << 12 | (b(2) & 0x3F) << 6 | (b(3) & 0x3F));
  return n;
}

// Cuts s to at most n bytes without splitting a UTF-8 sequence.
std::string_view cutUTF8(std::string_view s, size_t n) {
  if (s.size() <= n) return s;
  while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) n--;
  return s.substr(0, n);
}

bool reserved(std::string_view base) {
  static const std::array<std::string_view, 6> fixed = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"};
  for (auto r : fixed)
    if (base == r) return true;
  if (base.size() >= 4 && (base.starts_with("COM") || base.starts_with("LPT"))) {
    std::string_view digit = base.substr(3);
    if (digit.size() == 1 && digit[0] >= '1' && digit[0] <= '9') return true;
    // Windows takes the superscript digits 1 to 3 of Latin-1 as digits too.
    if (digit == "\u00B9" || digit == "\u00B2" || digit == "\u00B3") return true;
  }
  return false;
}

constexpr size_t kMaxName = 200;
constexpr size_t kMaxExt = 20;
constexpr int kMaxCandidates = 10000;

}  // namespace

std::string SafeName(std::string_view name) {
  if (auto slash = name.find_last_of("/\\"); slash != std::string_view::npos) name.remove_prefix(slash + 1);

  std::string s;
  s.reserve(name.size());
  for (size_t i = 0; i < name.size();) {
    char32_t cp = 0;
    size_t n = decodeAt(name, i, cp);
    if (n == 0) {  // an invalid byte
      s += '_';
      i++;
      continue;
    }
    if (forbidden(cp))
      s += '_';
    else
      s.append(name.substr(i, n));
    i += n;
  }

  std::string_view t = base::TrimSpace(s);
  while (!t.empty() && (t.back() == '.' || t.back() == ' ')) t.remove_suffix(1);

  std::string out;
  if (t.size() > kMaxName) {
    size_t dot = t.rfind('.');
    if (dot != std::string_view::npos && t.size() - dot <= kMaxExt) {
      std::string_view ext = t.substr(dot);
      out = std::string(cutUTF8(t.substr(0, dot), kMaxName - ext.size())) + std::string(ext);
    } else {
      out = std::string(cutUTF8(t, kMaxName));
    }
  } else {
    out = std::string(t);
  }

  std::string stem(base::TrimSpace(std::string_view(out).substr(0, out.find('.'))));
  for (auto& c : stem)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  if (out.empty() || reserved(stem)) out = "_" + out;

  if (out.find_first_not_of('_') == std::string::npos) return "datei";
  return out;
}

base::Result<std::string> UniquePath(const std::string& folder, const std::string& name) {
  size_t dot = name.rfind('.');
  std::string stem = dot == std::string::npos ? name : name.substr(0, dot);
  std::string ext = dot == std::string::npos ? "" : name.substr(dot);
  std::string candidate = Join(folder, name);
  for (int n = 2;; n++) {
    auto free = IsFree(candidate);
    if (!free) return base::Fail(free.error());
    if (*free) return candidate;
    if (n > kMaxCandidates) return base::Fail("no free name for " + name + " in " + folder);
    candidate = Join(folder, stem + " (" + std::to_string(n) + ")" + ext);
  }
}

namespace {
// Elements between single separators, none of them empty, "." or "..".
bool cleanElements(std::string_view rest, char sep) {
  if (rest.empty()) return true;
  for (;;) {
    size_t end = rest.find(sep);
    std::string_view el = rest.substr(0, end);
    if (el.empty() || el == "." || el == "..") return false;
    if (end == std::string_view::npos) return true;
    rest.remove_prefix(end + 1);
  }
}
}  // namespace

bool ValidPathPosix(std::string_view p) {
  if (p.empty() || p[0] != '/') return false;
  if (p == "/") return true;
  return cleanElements(p.substr(1), '/');
}

bool ValidPathWindows(std::string_view p) {
  // Cleaning turns "/" into "\", so a path with "/" is not clean.
  if (p.find('/') != std::string_view::npos || p.find('\0') != std::string_view::npos) return false;
  auto letter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
  if (p.size() >= 3 && letter(p[0]) && p[1] == ':' && p[2] == '\\') return cleanElements(p.substr(3), '\\');
  if (p.starts_with("\\\\")) {
    // A share: \\server\share, then elements. "\\?\" and "\\.\" name
    // devices and raw namespaces, not folders.
    std::string_view rest = p.substr(2);
    size_t s1 = rest.find('\\');
    if (s1 == std::string_view::npos) return false;
    std::string_view server = rest.substr(0, s1);
    if (server.empty() || server == "?" || server == "." || server == "..") return false;
    rest.remove_prefix(s1 + 1);
    size_t s2 = rest.find('\\');
    std::string_view share = rest.substr(0, s2);
    if (share.empty() || share == "." || share == "..") return false;
    if (s2 == std::string_view::npos) return true;
    return cleanElements(rest.substr(s2 + 1), '\\');
  }
  return false;
}

std::string BaseName(std::string_view path) {
  size_t at = path.find_last_of("/\\");
  std::string_view last = at == std::string_view::npos ? path : path.substr(at + 1);
  return last.empty() ? std::string(path) : std::string(last);
}

}  // namespace files
