#include "protocol/json.h"

#include <charconv>
#include <cmath>

#include <boost/json/parse.hpp>

namespace protocol::json {

namespace {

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

// What a value is, never what it holds: errors end up in logs.
std::string describe(std::string_view v) {
  switch (scan::KindOf(v)) {
    case scan::Kind::Null: return "null";
    case scan::Kind::Bool: return "a boolean";
    case scan::Kind::Number: return "a number";
    case scan::Kind::String: return "a string";
    case scan::Kind::Array: return "an array";
    case scan::Kind::Object: return "an object";
  }
  return "a value";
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
    size_t n = base::UTF8Length(s, i);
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
  std::string_view v = scan::Trim(json);
  bool usable = !json.empty() && scan::Validate(json).has_value() &&
                (!objectOnly || (scan::KindOf(v) == scan::Kind::Object &&
                                 (p == Always || !scan::EmptyContainer(v))));
  if (!usable) {
    if (p == Always) {
      key(name);
      out_ += "null";
    }
    return;
  }
  key(name);
  out_ += compact(v);
}

void Writer::Raw(std::string_view name, const std::string& json, Presence p) { raw(name, json, p, false); }

void Writer::RawObject(std::string_view name, const std::string& json, Presence p) { raw(name, json, p, true); }

// ---- Reader ----

bool Reader::wanted(std::string_view name) const {
  if (!filtered_) return true;
  for (auto n : only_)
    if (n == name) return true;
  return false;
}

std::string_view Reader::find(std::string_view name) const {
  // The last exact key wins; without one, the last key that differs only in
  // letter case, as Go's decoder would have stored it last.
  std::string_view exact, folded;
  scan::Members(obj_, [&](std::string_view key, std::string_view value) {
    if (scan::KeyIs(key, name, false)) exact = value;
    else if (exact.empty() && scan::KeyIs(key, name, true)) folded = value;
    return true;
  });
  return exact.empty() ? folded : exact;
}

std::string Reader::indexText(size_t i) {
  std::string s = "[";
  s += std::to_string(i);
  s += ']';
  return s;
}

base::Status Reader::mismatch(std::string_view want, std::string_view got) {
  return base::Fail("want " + std::string(want) + ", got " + describe(got));
}

base::Status Reader::tooMany(size_t max) {
  return base::Fail("more than " + std::to_string(max) + " items");
}

base::Status Reader::signedNumber(std::string_view v, int64_t lo, int64_t hi, std::string_view name,
                                  int64_t& out) {
  int64_t n = 0;
  if (scan::KindOf(v) != scan::Kind::Number || !scan::Int64(v, n) || n < lo || n > hi)
    return mismatch(name, v);
  out = n;
  return {};
}

base::Status Reader::unsignedNumber(std::string_view v, uint64_t hi, std::string_view name,
                                    uint64_t& out) {
  uint64_t n = 0;
  if (scan::KindOf(v) != scan::Kind::Number || !scan::Uint64(v, n) || n > hi) return mismatch(name, v);
  out = n;
  return {};
}

base::Status Reader::Value(std::string_view v, std::string& out, size_t) {
  if (scan::KindOf(v) != scan::Kind::String) return mismatch("a string", v);
  out = scan::Text(v);
  return {};
}

base::Status Reader::Value(std::string_view v, bool& out, size_t) {
  if (scan::KindOf(v) != scan::Kind::Bool) return mismatch("a boolean", v);
  out = v[0] == 't';
  return {};
}

base::Status Reader::Value(std::string_view v, double& out, size_t) {
  // Numbers beyond the double range are a mismatch, not infinity.
  if (scan::KindOf(v) != scan::Kind::Number || !scan::Float64(v, out)) return mismatch("a float64", v);
  return {};
}

void Reader::Raw(std::string_view name, std::string& json, Presence) {
  if (!status_ || !wanted(name)) return;
  std::string_view v = find(name);
  if (v.empty() || scan::KindOf(v) == scan::Kind::Null) return;
  json.assign(v);
}

void Reader::RawObject(std::string_view name, std::string& json, Presence) {
  if (!status_ || !wanted(name)) return;
  std::string_view v = find(name);
  if (v.empty() || scan::KindOf(v) == scan::Kind::Null) return;
  if (scan::KindOf(v) != scan::Kind::Object) {
    status_ = base::Fail(base::Wrap(base::Quote(name), mismatch("an object", v).error()));
    return;
  }
  json = scan::EmptyContainer(v) ? std::string() : std::string(v);
}

}  // namespace protocol::json
