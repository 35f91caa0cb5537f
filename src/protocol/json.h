// The one JSON helper behind every record's encoder and decoder.
//
// A record describes its members once, in writing order, in a function
// template found by argument-dependent lookup:
//
//   template <class V> void jsonMembers(V& v, Monitor& m) {
//     v.Member("i", m.Index, json::Always);
//     v.Member("primary", m.Primary);  // left out when false
//   }
//
// The same list drives json::Writer (encoding) and json::Reader (decoding),
// and json::Encode / json::Decode turn a record into text and back.
//
// Writing: members appear in list order; OmitEmpty leaves out false, 0, empty
// text and empty lists and maps; a map is written whole, sorted by key.
//
// Reading follows Go's encoding/json: member names match an exact-case key
// first, otherwise a key that differs only in ASCII letter case; unknown
// members are ignored; a missing member or null leaves the field as it is.
// Types are strict: integers take only integer literals in range (1.5, 1e3,
// 1.0 and -1 into an unsigned field are errors), floats take any number in
// the double range, texts only strings, booleans only true/false, lists only
// arrays, maps and records only objects. One mismatch fails the whole decode.
// Invalid UTF-8 and lone surrogate escapes in texts read as U+FFFD. Errors
// name the member but never repeat a value, which may be a secret.
#pragma once

#include <concepts>
#include <cstdint>
#include <limits>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include "base/error.h"
#include "base/text.h"
#include "protocol/json_scan.h"

namespace protocol::json {

enum Presence { OmitEmpty, Always };

class Writer;
class Reader;

// A record is a type with a jsonMembers list.
template <class T>
concept Record = requires(Writer& w, Reader& r, T& t) {
  jsonMembers(w, t);
  jsonMembers(r, t);
};

template <class T>
concept Integer = std::integral<T> && !std::same_as<T, bool>;

// ---- emptiness, as "omit when empty" sees it ----

inline bool isEmpty(const std::string& v) { return v.empty(); }
inline bool isEmpty(bool v) { return !v; }
template <Integer I>
bool isEmpty(I v) { return v == 0; }
inline bool isEmpty(double v) { return v == 0; }
template <class T>
bool isEmpty(const std::vector<T>& v) { return v.empty(); }
template <class T>
bool isEmpty(const std::map<std::string, T>& v) { return v.empty(); }
template <Record T>
bool isEmpty(const T&) { return false; }  // records are always written

// ---- writing ----

// Appends the members of one JSON object to a text. Start with Open(), end
// with Close(); nested records and lists reuse the same text.
class Writer {
 public:
  explicit Writer(std::string& out) : out_(out) {}

  template <class T>
  void Member(std::string_view name, const T& v, Presence p = OmitEmpty, size_t = 0) {
    if (p == OmitEmpty && isEmpty(v)) return;
    key(name);
    Value(v);
  }

  // A member that holds raw JSON text, embedded as a value (not as a quoted
  // text) and compacted. Empty text, and text that is not valid JSON, leaves
  // the member out (with Always it is written as null).
  void Raw(std::string_view name, const std::string& json, Presence p = OmitEmpty);
  // Like Raw, for text that must be one JSON object; anything else, and with
  // OmitEmpty also an empty object, leaves the member out.
  void RawObject(std::string_view name, const std::string& json, Presence p = OmitEmpty);

  void Value(const std::string& v) { text(v); }
  void Value(const char* v) { text(v); }
  void Value(bool v) { out_ += v ? "true" : "false"; }
  template <Integer I>
  void Value(I v) {
    if constexpr (std::is_signed_v<I>) signedNumber(v);
    else unsignedNumber(v);
  }
  void Value(double v);  // as Go writes a float64; NaN and infinities as null
  template <class T>
  void Value(const std::vector<T>& v) {
    out_ += '[';
    for (size_t i = 0; i < v.size(); i++) {
      if (i > 0) out_ += ',';
      Value(v[i]);
    }
    out_ += ']';
  }
  template <class T>
  void Value(const std::map<std::string, T>& v) {
    Writer w(out_);
    w.Open();
    for (const auto& [k, e] : v) w.Member(k, e, Always);
    w.Close();
  }
  template <Record T>
  void Value(const T& rec) {
    Writer w(out_);
    w.Open();
    // The list takes a mutable record so that one list serves both
    // directions; the writer only reads from it.
    jsonMembers(w, const_cast<T&>(rec));
    w.Close();
  }

  void Open() { out_ += '{'; }
  void Close() { out_ += '}'; }

 private:
  void key(std::string_view name);
  void raw(std::string_view name, const std::string& json, Presence p, bool objectOnly);
  void text(std::string_view s);
  void signedNumber(int64_t v);
  void unsignedNumber(uint64_t v);

  std::string& out_;
  bool first_ = true;
};

// ---- reading ----

inline constexpr size_t kNoLimit = static_cast<size_t>(-1);

// How lists beyond their member's limit are read: as a mistyped member (the
// decode fails), or cut at the limit with the rest skipped unread.
enum class Overflow { Fail, Truncate };

// Reads the members of one JSON object, given as text that passed
// scan::Validate, into fields. The first mismatch is kept in Status() and
// every later Member call does nothing. Values are decoded straight from the
// text; members that are not asked for are never decoded.
class Reader {
 public:
  explicit Reader(std::string_view object, Overflow overflow = Overflow::Fail)
      : obj_(object), overflow_(overflow) {}

  // Reads only the named members from now on (names as the member list
  // spells them); Member calls for other names do nothing.
  void Only(std::span<const std::string_view> names) {
    only_ = names;
    filtered_ = true;
  }

  // max limits a list or map member to that many items (see Overflow).
  template <class T>
  void Member(std::string_view name, T& field, Presence = OmitEmpty, size_t max = kNoLimit) {
    if (!status_ || !wanted(name)) return;
    std::string_view v = find(name);
    if (v.empty() || scan::KindOf(v) == scan::Kind::Null) return;
    if (auto st = Value(v, field, max); !st) status_ = base::Fail(base::Wrap(base::Quote(name), st.error()));
  }

  // Keeps any JSON value as its raw text, exactly the bytes received.
  void Raw(std::string_view name, std::string& json, Presence = OmitEmpty);
  // Keeps a JSON object as its raw text; an empty object reads as "".
  void RawObject(std::string_view name, std::string& json, Presence = OmitEmpty);

  const base::Status& Status() const { return status_; }

  // Values, from the text of one JSON value (not null).
  base::Status Value(std::string_view v, std::string& out, size_t = kNoLimit);
  base::Status Value(std::string_view v, bool& out, size_t = kNoLimit);
  base::Status Value(std::string_view v, double& out, size_t = kNoLimit);
  template <Integer I>
  base::Status Value(std::string_view v, I& out, size_t = kNoLimit) {
    if constexpr (std::is_signed_v<I>) {
      int64_t n = 0;
      if (auto st = signedNumber(v, std::numeric_limits<I>::min(), std::numeric_limits<I>::max(),
                                 integerName<I>(), n);
          !st)
        return st;
      out = static_cast<I>(n);
    } else {
      uint64_t n = 0;
      if (auto st = unsignedNumber(v, std::numeric_limits<I>::max(), integerName<I>(), n); !st)
        return st;
      out = static_cast<I>(n);
    }
    return {};
  }
  template <class T>
  base::Status Value(std::string_view v, std::vector<T>& out, size_t max = kNoLimit) {
    if (scan::KindOf(v) != scan::Kind::Array) return mismatch("an array", v);
    std::vector<T> items;
    base::Status st;
    scan::Items(v, [&](std::string_view item) {
      if (items.size() == max) {
        if (overflow_ == Overflow::Fail) st = tooMany(max);
        return false;
      }
      T& e = items.emplace_back();
      if (scan::KindOf(item) == scan::Kind::Null) return true;  // an empty element
      if (auto s = Value(item, e); !s) {
        st = base::Fail(base::Wrap(indexText(items.size() - 1), s.error()));
        return false;
      }
      return true;
    });
    if (!st) return st;
    out = std::move(items);
    return {};
  }
  template <class T>
  base::Status Value(std::string_view v, std::map<std::string, T>& out, size_t max = kNoLimit) {
    if (scan::KindOf(v) != scan::Kind::Object) return mismatch("an object", v);
    std::map<std::string, T> items;
    size_t n = 0;
    base::Status st;
    scan::Members(v, [&](std::string_view key, std::string_view value) {
      // A map cut in the middle would mean something else, so too many
      // entries are always a mismatch.
      if (n++ == max) {
        st = tooMany(max);
        return false;
      }
      T& item = items[scan::KeyText(key)];
      if (scan::KindOf(value) == scan::Kind::Null) return true;
      // The key comes from outside and is not repeated in the error.
      if (auto s = Value(value, item); !s) {
        st = base::Fail(base::Wrap("map value", s.error()));
        return false;
      }
      return true;
    });
    if (!st) return st;
    out = std::move(items);
    return {};
  }
  template <Record T>
  base::Status Value(std::string_view v, T& out, size_t = kNoLimit) {
    if (scan::KindOf(v) != scan::Kind::Object) return mismatch("an object", v);
    T rec{};
    Reader r(v, overflow_);
    jsonMembers(r, rec);
    if (!r.Status()) return r.Status();
    out = std::move(rec);
    return {};
  }

 private:
  bool wanted(std::string_view name) const;
  // The value of the member, or empty text when it is missing.
  std::string_view find(std::string_view name) const;
  static base::Status mismatch(std::string_view want, std::string_view got);
  static base::Status tooMany(size_t max);
  static base::Status signedNumber(std::string_view v, int64_t lo, int64_t hi, std::string_view name,
                                   int64_t& out);
  static base::Status unsignedNumber(std::string_view v, uint64_t hi, std::string_view name,
                                     uint64_t& out);
  static std::string indexText(size_t i);  // "[3]"
  template <Integer I>
  static std::string integerName() {
    return std::string(std::is_signed_v<I> ? "int" : "uint") + std::to_string(sizeof(I) * 8);
  }

  std::string_view obj_;
  Overflow overflow_;
  bool filtered_ = false;
  std::span<const std::string_view> only_;
  base::Status status_;
};

// ---- whole texts ----

// Parses one JSON text into Boost.JSON's document form (standard JSON only;
// nesting up to 64 levels). The record decoders do not use it.
base::Result<boost::json::value> Parse(std::string_view text);

template <class T>
std::string Encode(const T& v) {
  std::string out;
  Writer(out).Value(v);
  return out;
}

// Decodes a record from one JSON object with a reading step of the caller's
// own, read(reader, record), e.g. to read only the members a message type
// uses.
template <Record T, class F>
base::Result<T> DecodeWith(std::string_view text, Overflow overflow, F&& read) {
  if (auto st = scan::Validate(text); !st) return base::Fail(st.error());
  std::string_view v = scan::Trim(text);
  if (scan::KindOf(v) != scan::Kind::Object) return base::Fail("json: not an object");
  T out{};
  Reader r(v, overflow);
  read(r, out);
  if (!r.Status()) return base::Fail(base::Wrap("json", r.Status().error()));
  return out;
}

// A record needs a JSON object; other types take null as their empty value.
template <class T>
base::Result<T> Decode(std::string_view text) {
  if constexpr (Record<T>) {
    return DecodeWith<T>(text, Overflow::Fail, [](Reader& r, T& rec) { jsonMembers(r, rec); });
  } else {
    if (auto st = scan::Validate(text); !st) return base::Fail(st.error());
    std::string_view v = scan::Trim(text);
    T out{};
    if (scan::KindOf(v) == scan::Kind::Null) return out;
    Reader r(std::string_view{});
    if (auto st = r.Value(v, out); !st) return base::Fail(base::Wrap("json", st.error()));
    return out;
  }
}

}  // namespace protocol::json
