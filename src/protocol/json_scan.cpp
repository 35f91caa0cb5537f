#include "protocol/json_scan.h"

#include <charconv>
#include <cmath>

#include "base/text.h"

namespace protocol::json::scan {

namespace {

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Walks one value from position i. Used both to validate and, on text that
// is known to be valid, to find where a value ends.
struct Walker {
  std::string_view s;
  size_t i = 0;
  const char* problem = nullptr;

  bool fail(const char* what) {
    problem = what;
    return false;
  }
  void space() {
    while (i < s.size() && isSpace(s[i])) i++;
  }
  bool literal(std::string_view word) {
    if (s.substr(i, word.size()) != word) return fail("invalid literal");
    i += word.size();
    return true;
  }
  bool string() {
    i++;  // the opening quote
    while (i < s.size()) {
      auto c = static_cast<unsigned char>(s[i]);
      if (c == '"') {
        i++;
        return true;
      }
      if (c < 0x20) return fail("control character in string");
      if (c != '\\') {
        i++;
        continue;
      }
      if (i + 1 >= s.size()) break;
      char e = s[i + 1];
      if (e == 'u') {
        if (i + 6 > s.size()) break;
        for (size_t k = 2; k < 6; k++)
          if (hexValue(s[i + k]) < 0) return fail("invalid escape");
        i += 6;
      } else if (e == '"' || e == '\\' || e == '/' || e == 'b' || e == 'f' || e == 'n' || e == 'r' ||
                 e == 't') {
        i += 2;
      } else {
        return fail("invalid escape");
      }
    }
    return fail("unexpected end of text");
  }
  bool digits() {
    size_t start = i;
    while (i < s.size() && isDigit(s[i])) i++;
    return i > start || fail("invalid number");
  }
  bool number() {
    if (s[i] == '-') i++;
    if (i >= s.size()) return fail("invalid number");
    if (s[i] == '0') {
      i++;
    } else if (!digits()) {
      return false;
    }
    if (i < s.size() && s[i] == '.') {
      i++;
      if (!digits()) return false;
    }
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
      i++;
      if (i < s.size() && (s[i] == '+' || s[i] == '-')) i++;
      if (!digits()) return false;
    }
    return true;
  }
  bool container(char close, int depth) {
    if (depth >= kMaxDepth) return fail("nesting too deep");
    i++;  // the opening bracket
    space();
    if (i < s.size() && s[i] == close) {
      i++;
      return true;
    }
    for (;;) {
      if (close == '}') {
        if (i >= s.size() || s[i] != '"') return fail("expected a member name");
        if (!string()) return false;
        space();
        if (i >= s.size() || s[i] != ':') return fail("expected ':'");
        i++;
        space();
      }
      if (!value(depth + 1)) return false;
      space();
      if (i >= s.size()) return fail("unexpected end of text");
      if (s[i] == close) {
        i++;
        return true;
      }
      if (s[i] != ',') return fail("expected ',' or end of container");
      i++;
      space();
    }
  }
  bool value(int depth) {
    if (i >= s.size()) return fail("unexpected end of text");
    switch (s[i]) {
      case '{': return container('}', depth);
      case '[': return container(']', depth);
      case '"': return string();
      case 't': return literal("true");
      case 'f': return literal("false");
      case 'n': return literal("null");
      default:
        if (s[i] == '-' || isDigit(s[i])) return number();
        return fail("invalid character");
    }
  }
  // The end of the value at i; the text is valid.
  std::string_view take() {
    size_t start = i;
    value(0);
    return s.substr(start, i - start);
  }
};

constexpr uint32_t kReplacement = 0xFFFD;

uint32_t hex4(std::string_view s, size_t i) {
  uint32_t v = 0;
  for (size_t k = 0; k < 4; k++) v = (v << 4) | static_cast<uint32_t>(hexValue(s[i + k]));
  return v;
}

// Resolves the escapes of a string's contents (between the quotes).
std::string unescape(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    char c = s[i];
    if (c != '\\') {
      size_t n = base::UTF8Length(s, i);
      if (n == 0) {
        base::AppendUTF8(out, kReplacement);
        i++;
      } else {
        out.append(s.substr(i, n));
        i += n;
      }
      continue;
    }
    char e = s[i + 1];
    if (e != 'u') {
      switch (e) {
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        default: out += e;  // '"', '\\', '/'
      }
      i += 2;
      continue;
    }
    uint32_t cp = hex4(s, i + 2);
    i += 6;
    if (cp >= 0xD800 && cp <= 0xDBFF) {
      // A high surrogate counts only with a low one right after it.
      if (i + 6 <= s.size() && s[i] == '\\' && s[i + 1] == 'u') {
        uint32_t low = hex4(s, i + 2);
        if (low >= 0xDC00 && low <= 0xDFFF) {
          cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
          i += 6;
        } else {
          cp = kReplacement;
        }
      } else {
        cp = kReplacement;
      }
    } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
      cp = kReplacement;
    }
    base::AppendUTF8(out, cp);
  }
  return out;
}

bool equalFold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); i++) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

bool integerLiteral(std::string_view n) { return n.find_first_of(".eE") == std::string_view::npos; }

// True when the number's magnitude is below one, judged by its digits and
// exponent: a number out of the double range that is this small underflows.
bool belowOne(std::string_view n) {
  if (!n.empty() && n[0] == '-') n.remove_prefix(1);
  size_t e = n.find_first_of("eE");
  std::string_view mantissa = n.substr(0, e);
  int64_t exp = 0;
  if (e != std::string_view::npos) {
    std::string_view digits = n.substr(e + 1);
    bool neg = !digits.empty() && digits[0] == '-';
    if (!digits.empty() && (digits[0] == '-' || digits[0] == '+')) digits.remove_prefix(1);
    // Exponents beyond a billion are as good as infinite either way.
    for (char c : digits) {
      exp = exp * 10 + (c - '0');
      if (exp > 1000000000) break;
    }
    if (neg) exp = -exp;
  }
  // The position of the first significant digit relative to the point.
  size_t point = mantissa.find('.');
  size_t intDigits = point == std::string_view::npos ? mantissa.size() : point;
  int64_t firstDigit = 0;  // 0: first digit is in the ones place or above
  bool found = false;
  for (size_t i = 0; i < mantissa.size(); i++) {
    if (mantissa[i] == '.' || mantissa[i] == '0') continue;
    found = true;
    firstDigit = static_cast<int64_t>(intDigits) - static_cast<int64_t>(i < intDigits ? i : i - 1) - 1;
    break;
  }
  if (!found) return true;  // zero
  return firstDigit + exp < 0;
}

}  // namespace

base::Status Validate(std::string_view text) {
  Walker w{text};
  w.space();
  if (!w.value(0)) {
    return base::Fail("json: " + std::string(w.problem) + " at byte " + std::to_string(w.i));
  }
  w.space();
  if (w.i != text.size()) return base::Fail("json: text after the value at byte " + std::to_string(w.i));
  return {};
}

std::string_view Trim(std::string_view v) {
  while (!v.empty() && isSpace(v.front())) v.remove_prefix(1);
  while (!v.empty() && isSpace(v.back())) v.remove_suffix(1);
  return v;
}

Kind KindOf(std::string_view v) {
  switch (v.empty() ? 'n' : v[0]) {
    case 'n': return Kind::Null;
    case 't':
    case 'f': return Kind::Bool;
    case '"': return Kind::String;
    case '[': return Kind::Array;
    case '{': return Kind::Object;
    default: return Kind::Number;
  }
}

void Members(std::string_view object, const std::function<bool(std::string_view, std::string_view)>& f) {
  Walker w{object, 1};
  w.space();
  if (w.i < object.size() && object[w.i] == '}') return;
  for (;;) {
    size_t keyStart = w.i + 1;
    w.string();
    std::string_view key = object.substr(keyStart, w.i - 1 - keyStart);
    w.space();
    w.i++;  // ':'
    w.space();
    std::string_view value = w.take();
    if (!f(key, value)) return;
    w.space();
    if (w.i >= object.size() || object[w.i] != ',') return;
    w.i++;
    w.space();
  }
}

void Items(std::string_view array, const std::function<bool(std::string_view)>& f) {
  Walker w{array, 1};
  w.space();
  if (w.i < array.size() && array[w.i] == ']') return;
  for (;;) {
    std::string_view item = w.take();
    if (!f(item)) return;
    w.space();
    if (w.i >= array.size() || array[w.i] != ',') return;
    w.i++;
    w.space();
  }
}

bool EmptyContainer(std::string_view v) {
  if (v.size() < 2 || (v[0] != '{' && v[0] != '[')) return false;
  return Trim(v.substr(1, v.size() - 2)).empty();
}

std::string Text(std::string_view quoted) { return unescape(quoted.substr(1, quoted.size() - 2)); }

std::string KeyText(std::string_view rawKey) { return unescape(rawKey); }

bool KeyIs(std::string_view rawKey, std::string_view name, bool fold) {
  if (rawKey.find('\\') == std::string_view::npos) return fold ? equalFold(rawKey, name) : rawKey == name;
  // An escape takes at most six bytes per character of the name; longer keys
  // cannot match and are not unescaped at all.
  if (rawKey.size() > 6 * name.size()) return false;
  std::string key = unescape(rawKey);
  return fold ? equalFold(key, name) : key == name;
}

bool Int64(std::string_view n, int64_t& out) {
  if (!integerLiteral(n)) return false;
  auto r = std::from_chars(n.data(), n.data() + n.size(), out);
  return r.ec == std::errc() && r.ptr == n.data() + n.size();
}

bool Uint64(std::string_view n, uint64_t& out) {
  if (!integerLiteral(n) || (!n.empty() && n[0] == '-')) return false;
  auto r = std::from_chars(n.data(), n.data() + n.size(), out);
  return r.ec == std::errc() && r.ptr == n.data() + n.size();
}

bool Float64(std::string_view n, double& out) {
  double v = 0;
  auto r = std::from_chars(n.data(), n.data() + n.size(), v);
  if (r.ptr != n.data() + n.size()) return false;
  if (r.ec == std::errc::result_out_of_range) {
    if (!belowOne(n)) return false;
    v = n[0] == '-' ? -0.0 : 0.0;
  } else if (r.ec != std::errc() || !std::isfinite(v)) {
    return false;
  }
  out = v;
  return true;
}

}  // namespace protocol::json::scan
