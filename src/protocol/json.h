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
// 1.0 and -1 into an unsigned field are errors), floats take any number,
// texts only strings, booleans only true/false, lists only arrays, maps and
// records only objects. One mismatch fails the whole decode.
#pragma once

#include <concepts>
#include <cstdint>
#include <limits>
#include <map>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include "base/error.h"
#include "base/text.h"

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
  void Member(std::string_view name, const T& v, Presence p = OmitEmpty) {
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

// Reads the members of one JSON object into fields. The first mismatch is
// kept in Status() and every later Member call does nothing.
class Reader {
 public:
  explicit Reader(const boost::json::object& obj) : obj_(obj) {}

  template <class T>
  void Member(std::string_view name, T& field, Presence = OmitEmpty) {
    if (!status_) return;
    const boost::json::value* v = find(name);
    if (v == nullptr || v->is_null()) return;
    if (auto st = Value(*v, field); !st) status_ = base::Fail(base::Wrap(base::Quote(name), st.error()));
  }

  // Keeps any JSON value as compact raw text.
  void Raw(std::string_view name, std::string& json, Presence = OmitEmpty);
  // Keeps a JSON object as compact raw text; an empty object reads as "".
  void RawObject(std::string_view name, std::string& json, Presence = OmitEmpty);

  const base::Status& Status() const { return status_; }

  static base::Status Value(const boost::json::value& v, std::string& out);
  static base::Status Value(const boost::json::value& v, bool& out);
  static base::Status Value(const boost::json::value& v, double& out);
  template <Integer I>
  static base::Status Value(const boost::json::value& v, I& out) {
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
  static base::Status Value(const boost::json::value& v, std::vector<T>& out) {
    if (!v.is_array()) return mismatch("an array", v);
    const auto& arr = v.get_array();
    std::vector<T> items(arr.size());
    for (size_t i = 0; i < arr.size(); i++) {
      if (arr[i].is_null()) continue;  // an empty element
      if (auto st = Value(arr[i], items[i]); !st) return base::Fail(base::Wrap(indexText(i), st.error()));
    }
    out = std::move(items);
    return {};
  }
  template <class T>
  static base::Status Value(const boost::json::value& v, std::map<std::string, T>& out) {
    if (!v.is_object()) return mismatch("an object", v);
    std::map<std::string, T> items;
    for (const auto& kv : v.get_object()) {
      std::string k(kv.key());
      T& item = items[k];
      if (kv.value().is_null()) continue;
      if (auto st = Value(kv.value(), item); !st) return base::Fail(base::Wrap(base::Quote(k), st.error()));
    }
    out = std::move(items);
    return {};
  }
  template <Record T>
  static base::Status Value(const boost::json::value& v, T& out) {
    if (!v.is_object()) return mismatch("an object", v);
    T rec{};
    Reader r(v.get_object());
    jsonMembers(r, rec);
    if (!r.Status()) return r.Status();
    out = std::move(rec);
    return {};
  }

 private:
  const boost::json::value* find(std::string_view name) const;
  static base::Status mismatch(std::string_view want, const boost::json::value& got);
  static base::Status signedNumber(const boost::json::value& v, int64_t lo, int64_t hi,
                                   std::string_view name, int64_t& out);
  static base::Status unsignedNumber(const boost::json::value& v, uint64_t hi, std::string_view name,
                                     uint64_t& out);
  static std::string indexText(size_t i);  // "[3]"
  template <Integer I>
  static std::string integerName() {
    return std::string(std::is_signed_v<I> ? "int" : "uint") + std::to_string(sizeof(I) * 8);
  }

  const boost::json::object& obj_;
  base::Status status_;
};

// ---- whole texts ----

// Parses one JSON text (standard JSON only; nesting up to 64 levels).
base::Result<boost::json::value> Parse(std::string_view text);

template <class T>
std::string Encode(const T& v) {
  std::string out;
  Writer(out).Value(v);
  return out;
}

// A record needs a JSON object; other types take null as their empty value.
template <class T>
base::Result<T> Decode(std::string_view text) {
  auto v = Parse(text);
  if (!v) return base::Fail(v.error());
  T out{};
  if constexpr (Record<T>) {
    if (!v->is_object()) return base::Fail("json: not an object");
  }
  if (v->is_null()) return out;
  if (auto st = Reader::Value(*v, out); !st) return base::Fail(base::Wrap("json", st.error()));
  return out;
}

}  // namespace protocol::json
