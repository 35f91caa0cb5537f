// HTML character references in page titles: numeric ones and every named
// one of HTML, read as a browser reads them in text.
#include <algorithm>
#include <cctype>
#include <iterator>
#include <string>
#include <string_view>

#include "base/text.h"
#include "netscan/parse.h"

namespace netscan {

namespace {

struct NamedReference {
  std::string_view name;  // without "&" and ";"
  char32_t first, second;  // second is 0 for one code point
};

constexpr NamedReference kNamed[] = {
#include "netscan/html_entities.inc"
};
constexpr size_t kLongestName = 32;

const NamedReference* findNamed(std::string_view name) {
  auto it = std::lower_bound(std::begin(kNamed), std::end(kNamed), name,
                             [](const NamedReference& r, std::string_view n) { return r.name < n; });
  return it != std::end(kNamed) && it->name == name ? it : nullptr;
}

int digitValue(char c, bool hex) {
  if (c >= '0' && c <= '9') return c - '0';
  if (!hex) return -1;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// "&#NNN;" or "&#xHH;" at t[i]; the code point and the length, or 0.
size_t numericReference(std::string_view t, size_t i, char32_t& cp) {
  size_t semi = t.find(';', i);
  if (semi == std::string_view::npos || semi - i > 10) return 0;
  std::string_view name = t.substr(i + 1, semi - i - 1);
  bool hex = name.size() >= 2 && (name[1] == 'x' || name[1] == 'X');
  std::string_view digits = name.substr(hex ? 2 : 1);
  if (digits.empty()) return 0;
  cp = 0;
  for (char c : digits) {
    int v = digitValue(c, hex);
    if (v < 0) return 0;
    cp = std::min<char32_t>(cp * (hex ? 16 : 10) + static_cast<char32_t>(v), 0x110000);
  }
  // As browsers read them: zero, surrogates and values beyond Unicode stand
  // for U+FFFD.
  if (cp == 0 || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = 0xFFFD;
  return semi + 1 - i;
}

// "&name;" at t[i]: the reference and the length, or 0. Only the complete
// form counts, so that "AT&T" or "?a=1&copy=2" stay as they are.
size_t namedReference(std::string_view t, size_t i, const NamedReference*& ref) {
  size_t n = 0;
  while (i + 1 + n < t.size() && n < kLongestName && std::isalnum(static_cast<unsigned char>(t[i + 1 + n]))) n++;
  if (n == 0 || i + 1 + n >= t.size() || t[i + 1 + n] != ';') return 0;
  ref = findNamed(t.substr(i + 1, n));
  return ref ? n + 2 : 0;
}

}  // namespace

std::string decodeEntities(std::string_view t) {
  std::string out;
  for (size_t i = 0; i < t.size();) {
    if (t[i] != '&') {
      out += t[i++];
      continue;
    }
    char32_t cp = 0;
    const NamedReference* ref = nullptr;
    if (size_t n = i + 1 < t.size() && t[i + 1] == '#' ? numericReference(t, i, cp) : 0; n > 0) {
      base::AppendUTF8(out, cp);
      i += n;
    } else if (size_t m = namedReference(t, i, ref); m > 0) {
      base::AppendUTF8(out, ref->first);
      if (ref->second != 0) base::AppendUTF8(out, ref->second);
      i += m;
    } else {
      out += t[i++];
    }
  }
  return out;
}

}  // namespace netscan
