// The JSON reader and writer behind every record: the reader accepts what a
// standard JSON parser accepts, and a decoded record survives a round trip
// through the encoder.
#include <boost/json/parse.hpp>

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "check.h"
#include "protocol/json.h"
#include "protocol/records_json.h"

namespace {

namespace json = protocol::json;

// One field of every kind the helper reads.
struct Every {
  std::string S;
  bool B = false;
  int64_t I = 0;
  uint32_t U = 0;
  double F = 0;
  std::vector<std::string> L;
  std::map<std::string, bool> M;
  std::vector<protocol::Monitor> R;
  std::vector<protocol::ICEServer> ICE;
  std::string Raw;
  std::string Obj;
  bool operator==(const Every&) const = default;
};

template <class V>
void jsonMembers(V& v, Every& e) {
  v.Member("s", e.S, json::Always);
  v.Member("b", e.B);
  v.Member("i", e.I);
  v.Member("u", e.U);
  v.Member("f", e.F);
  v.Member("l", e.L, json::OmitEmpty, 4);
  v.Member("m", e.M, json::OmitEmpty, 4);
  v.Member("r", e.R);
  v.Member("ice", e.ICE, json::OmitEmpty, protocol::kMaxICEServers);
  v.Raw("raw", e.Raw);
  v.RawObject("obj", e.Obj);
}

// Strict UTF-8: no overlong forms, surrogates or values above U+10FFFF.
bool validUTF8(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    auto c = static_cast<unsigned char>(s[i]);
    size_t n = c < 0x80 ? 1 : (c >= 0xC2 && c <= 0xDF) ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c >= 0xF0 && c <= 0xF4) ? 4 : 0;
    if (n == 0 || i + n > s.size()) return false;
    uint32_t cp = n == 1 ? c : c & (0x7F >> n);
    for (size_t k = 1; k < n; k++) {
      auto b = static_cast<unsigned char>(s[i + k]);
      if ((b & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (b & 0x3F);
    }
    static constexpr uint32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < least[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += n;
  }
  return true;
}

// Texts where the two parsers may differ by design: other than UTF-8 (read
// here with replacement), surrogate escapes, nesting near the limit.
bool comparable(std::string_view s) {
  if (!validUTF8(s)) return false;
  size_t open = 0;
  for (size_t i = 0; i < s.size(); i++) {
    if (s[i] == '[' || s[i] == '{') open++;
    if (s[i] == '\\' && i + 2 < s.size() && s[i + 1] == 'u' && (s[i + 2] == 'd' || s[i + 2] == 'D')) return false;
  }
  return open < 60;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  bool ours = json::scan::Validate(text).has_value();
  if (comparable(text)) {
    boost::json::error_code ec;
    boost::json::parse_options opts;
    opts.max_depth = 64;
    boost::json::parse(boost::json::string_view(text.data(), text.size()), ec, boost::json::storage_ptr(), opts);
    // Boost.JSON refuses exponents it cannot hold; they are valid JSON.
    if (ec != boost::json::error::exponent_overflow) FUZZ_CHECK(ours == !ec);
  }
  auto e = json::Decode<Every>(text);
  if (!e) return 0;
  FUZZ_CHECK(ours);
  std::string out = json::Encode(*e);
  FUZZ_CHECK(json::scan::Validate(out));
  auto back = json::Decode<Every>(out);
  FUZZ_CHECK(back);
  FUZZ_CHECK(json::Encode(*back) == out);
  Every a = *e, b = *back;
  a.Raw.clear(), a.Obj.clear(), b.Raw.clear(), b.Obj.clear();
  FUZZ_CHECK(a == b);
  return 0;
}
