#include "protocol/json.h"

#include <charconv>
#include <cmath>

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

namespace protocol::json {

namespace {

// Length of the valid UTF-8 sequence at s[i], or 0 when the bytes there are
// not one (overlong forms, surrogates and values above U+10FFFF included).
size_t utf8Length(std::string_view s, size_t i) {
  auto c = static_cast<unsigned char>(s[i]);
  if (c < 0x80) return 1;
  size_t n = 0;
  uint32_t cp = 0, least = 0;
  if (c >= 0xC2 && c <= 0xDF) {
    n = 2, cp = c & 0x1F, least = 0x80;
  } else if ((c & 0xF0) == 0xE0) {
    n = 3, cp = c & 0x0F, least = 0x800;
  } else if (c >= 0xF0 && c <= 0xF4) {
    n = 4, cp = c & 0x07, least = 0x10000;
  } else {
    return 0;
  }
  if (i + n > s.size()) return 0;
  for (size_t k = 1; k < n; k++) {
    auto b = static_cast<unsigned char>(s[i + k]);
    if ((b & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (b & 0x3F);
  }
  if (cp < least || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return n;
}

// A float64 the way Go writes it: the shortest text that reads back to the
// same value, plain between 1e-6 and 1e21, with an exponent outside.
std::string floatText(double v) {
  char buf[64];
  double a = std::fabs(v);
  bool sci = a != 0 && (a < 1e-6 || a >= 1e21);
  auto r = std::to_chars(buf, buf + sizeof buf, v,
                         sci ? std::chars_format::scientific : std::chars_format::fixed);
  std::string s(buf, r.ptr);
  // "1e-07" → "1e-7"
  size_t n = s.size();
  if (sci && n >= 4 && s[n - 4] == 'e' && s[n - 3] == '-' && s[n - 2] == '0') s.erase(n - 2, 1);
  return s;
}

// Drops the insignificant white space of valid JSON text; numbers and
// strings stay byte for byte.
std::string compact(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  bool inString = false, escaped = false;
  for (char c : s) {
    if (inString) {
      out += c;
      if (escaped) escaped = false;
      else if (c == '\\') escaped = true;
      else if (c == '"') inString = false;
      continue;
    }
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r') continue;
    if (c == '"') inString = true;
    out += c;
  }
  return out;
}

std::string describe(const boost::json::value& v) {
  switch (v.kind()) {
    case boost::json::kind::null: return "null";
    case boost::json::kind::bool_: return "a boolean";
    case boost::json::kind::int64: return "number " + std::to_string(v.get_int64());
    case boost::json::kind::uint64: return "number " + std::to_string(v.get_uint64());
    case boost::json::kind::double_: return "number " + floatText(v.get_double());
    case boost::json::kind::string: return "a string";
    case boost::json::kind::array: return "an array";
    case boost::json::kind::object: return "an object";
  }
  return "a value";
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

}  // namespace

base::Result<boost::json::value> Parse(std::string_view text) {
  boost::json::parse_options opts;
  opts.max_depth = 64;
  boost::json::error_code ec;
  boost::json::value v = boost::json::parse(boost::json::string_view(text.data(), text.size()), ec,
                                            boost::json::storage_ptr(), opts);
  if (ec) return base::Fail("json: " + ec.message());
  return v;
}

// ---- Writer ----

void Writer::key(std::string_view name) {
  if (!first_) out_ += ',';
  first_ = false;
  text(name);
  out_ += ':';
}

void Writer::text(std::string_view s) {
  static const char hex[] = "0123456789abcdef";
  out_ += '"';
  for (size_t i = 0; i < s.size();) {
    auto c = static_cast<unsigned char>(s[i]);
    if (c >= 0x20 && c < 0x80 && c != '"' && c != '\\') {
      out_ += static_cast<char>(c);
      i++;
      continue;
    }
    if (c < 0x80) {
      switch (c) {
        case '"': out_ += "\\\""; break;
        case '\\': out_ += "\\\\"; break;
        case '\n': out_ += "\\n"; break;
        case '\r': out_ += "\\r"; break;
        case '\t': out_ += "\\t"; break;
        case '\b': out_ += "\\b"; break;
        case '\f': out_ += "\\f"; break;
        default:
          out_ += "\\u00";
          out_ += hex[c >> 4];
          out_ += hex[c & 0xF];
      }
      i++;
      continue;
    }
    size_t n = utf8Length(s, i);
    if (n == 0) {
      out_ += "\\ufffd";  // the output stays valid UTF-8, as Go's does
      i++;
      continue;
    }
    std::string_view seq = s.substr(i, n);
    // Line and paragraph separators break JavaScript string literals.
    if (seq == "\xE2\x80\xA8") out_ += "\\u2028";
    else if (seq == "\xE2\x80\xA9") out_ += "\\u2029";
    else out_ += seq;
    i += n;
  }
  out_ += '"';
}

void Writer::signedNumber(int64_t v) { out_ += std::to_string(v); }
void Writer::unsignedNumber(uint64_t v) { out_ += std::to_string(v); }

void Writer::Value(double v) {
  if (!std::isfinite(v)) {
    out_ += "null";
    return;
  }
  out_ += floatText(v);
}

// Raw JSON that does not parse (or, for objects, is not one object) is left
// out, or written as null when it must be there.
void Writer::raw(std::string_view name, const std::string& json, Presence p, bool objectOnly) {
  auto v = json.empty() ? base::Result<boost::json::value>(base::Fail("empty")) : Parse(json);
  bool usable = v && (!objectOnly || (v->is_object() && (p == Always || !v->get_object().empty())));
  if (!usable) {
    if (p == Always) {
      key(name);
      out_ += "null";
    }
    return;
  }
  key(name);
  out_ += compact(json);
}

void Writer::Raw(std::string_view name, const std::string& json, Presence p) { raw(name, json, p, false); }

void Writer::RawObject(std::string_view name, const std::string& json, Presence p) { raw(name, json, p, true); }

// ---- Reader ----

const boost::json::value* Reader::find(std::string_view name) const {
  if (auto it = obj_.find(boost::json::string_view(name.data(), name.size())); it != obj_.end())
    return &it->value();
  // No exact key: the last key that differs only in letter case, as Go's
  // decoder would have stored it last.
  const boost::json::value* found = nullptr;
  for (const auto& kv : obj_) {
    if (equalFold(std::string_view(kv.key().data(), kv.key().size()), name)) found = &kv.value();
  }
  return found;
}

std::string Reader::indexText(size_t i) {
  std::string s = "[";
  s += std::to_string(i);
  s += ']';
  return s;
}

base::Status Reader::mismatch(std::string_view want, const boost::json::value& got) {
  return base::Fail("want " + std::string(want) + ", got " + describe(got));
}

base::Status Reader::signedNumber(const boost::json::value& v, int64_t lo, int64_t hi,
                                  std::string_view name, int64_t& out) {
  if (v.is_int64()) {
    int64_t n = v.get_int64();
    if (n < lo || n > hi) return mismatch(name, v);
    out = n;
    return {};
  }
  if (v.is_uint64()) {
    uint64_t n = v.get_uint64();
    if (n > static_cast<uint64_t>(hi)) return mismatch(name, v);
    out = static_cast<int64_t>(n);
    return {};
  }
  return mismatch(name, v);
}

base::Status Reader::unsignedNumber(const boost::json::value& v, uint64_t hi, std::string_view name,
                                    uint64_t& out) {
  uint64_t n = 0;
  if (v.is_int64()) {
    if (v.get_int64() < 0) return mismatch(name, v);
    n = static_cast<uint64_t>(v.get_int64());
  } else if (v.is_uint64()) {
    n = v.get_uint64();
  } else {
    return mismatch(name, v);
  }
  if (n > hi) return mismatch(name, v);
  out = n;
  return {};
}

base::Status Reader::Value(const boost::json::value& v, std::string& out) {
  if (!v.is_string()) return mismatch("a string", v);
  out.assign(v.get_string().data(), v.get_string().size());
  return {};
}

base::Status Reader::Value(const boost::json::value& v, bool& out) {
  if (!v.is_bool()) return mismatch("a boolean", v);
  out = v.get_bool();
  return {};
}

base::Status Reader::Value(const boost::json::value& v, double& out) {
  if (v.is_int64()) out = static_cast<double>(v.get_int64());
  else if (v.is_uint64()) out = static_cast<double>(v.get_uint64());
  else if (v.is_double() && std::isfinite(v.get_double())) out = v.get_double();
  else return mismatch("a float64", v);  // also numbers beyond the double range
  return {};
}

void Reader::Raw(std::string_view name, std::string& json, Presence) {
  if (!status_) return;
  const boost::json::value* v = find(name);
  if (v == nullptr || v->is_null()) return;
  json = boost::json::serialize(*v);
}

void Reader::RawObject(std::string_view name, std::string& json, Presence) {
  if (!status_) return;
  const boost::json::value* v = find(name);
  if (v == nullptr || v->is_null()) return;
  if (!v->is_object()) {
    status_ = base::Fail(base::Wrap(base::Quote(name), mismatch("an object", *v).error()));
    return;
  }
  json = v->get_object().empty() ? std::string() : boost::json::serialize(*v);
}

}  // namespace protocol::json
