// The manifest record, its signature check and version comparison.
#include <sodium.h>

#include <cctype>
#include <charconv>

#include "protocol/json.h"
#include "update/update.h"

namespace update {

template <class V>
void jsonMembers(V& v, Info& i) {
  v.Member("version", i.Version);
  v.Member("sha256", i.SHA256);
  v.Member("signature", i.Signature);
  v.Member("url", i.URL);
}

namespace {

bool sodiumReady() {
  static const bool ready = sodium_init() >= 0;
  return ready;
}

std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

}  // namespace

std::string manifestPath(const Product& product) { return product == kAgent ? "/api/agent/latest" : ""; }

base::Result<Info> decodeInfo(std::string_view json) {
  return protocol::json::Decode<Info>(json.substr(0, kMaxManifest));
}

std::string signedMessage(const Product& product, const Info& info) {
  return product + "\n" + info.Version + "\n" + lower(info.SHA256);
}

base::Status Verify(const Product& product, std::span<const uint8_t> key, const Info& info) {
  if (!sodiumReady()) return base::Fail("libsodium: initialisation failed");
  if (key.size() != crypto_sign_PUBLICKEYBYTES) return base::Fail("update key not configured");
  if (!plausibleVersion(info.Version) || !parse(info.Version)) return base::Fail("invalid version");
  uint8_t hash[32];
  size_t n = 0;
  const char* end = nullptr;
  if (info.SHA256.size() != 64 ||
      sodium_hex2bin(hash, sizeof hash, info.SHA256.data(), info.SHA256.size(), nullptr, &n, &end) != 0 ||
      end != info.SHA256.data() + info.SHA256.size() || n != sizeof hash)
    return base::Fail("invalid sha256");
  // Room for more than a signature, so that a longer one is refused below
  // rather than at decoding.
  std::vector<uint8_t> sig(info.Signature.size() / 4 * 3 + 3);
  if (sodium_base642bin(sig.data(), sig.size(), info.Signature.data(), info.Signature.size(), nullptr, &n, &end,
                        sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != info.Signature.data() + info.Signature.size())
    return base::Fail("invalid update signature");
  sig.resize(n);
  std::string msg = signedMessage(product, info);
  if (sig.size() != crypto_sign_BYTES ||
      crypto_sign_verify_detached(sig.data(), reinterpret_cast<const unsigned char*>(msg.data()), msg.size(),
                                  key.data()) != 0)
    return base::Fail("invalid update signature");
  return {};
}

bool validReleaseURL(std::string_view url) { return !url.empty() && url[0] == '/' && !url.starts_with("//"); }

bool plausibleVersion(std::string_view version) {
  if (version.size() > kMaxVersion) return false;
  for (char c : version) {
    bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (!alnum && c != '.' && c != '-' && c != '+') return false;
  }
  return true;
}

std::optional<std::vector<uint64_t>> parse(std::string_view version) {
  if (version.empty()) return std::nullopt;
  std::vector<uint64_t> out;
  for (;;) {
    size_t dot = version.find('.');
    std::string_view piece = version.substr(0, dot);
    if (piece.empty()) return std::nullopt;
    for (char c : piece) {
      if (c < '0' || c > '9') return std::nullopt;
    }
    uint64_t v = 0;
    auto [p, ec] = std::from_chars(piece.data(), piece.data() + piece.size(), v);
    if (ec != std::errc() || p != piece.data() + piece.size()) return std::nullopt;
    out.push_back(v);
    if (dot == std::string_view::npos) return out;
    version.remove_prefix(dot + 1);
  }
}

bool Newer(std::string_view candidate, std::string_view current) {
  auto c = parse(candidate);
  if (!c) return false;
  auto r = parse(current);
  if (!r) return true;
  for (size_t i = 0; i < std::max(c->size(), r->size()); i++) {
    uint64_t a = i < c->size() ? (*c)[i] : 0, b = i < r->size() ? (*r)[i] : 0;
    if (a != b) return a > b;
  }
  return false;
}

std::string sha256Hex(std::string_view bytes) {
  uint8_t h[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(h, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  char hex[2 * sizeof h + 1];
  sodium_bin2hex(hex, sizeof hex, h, sizeof h);
  return hex;
}

}  // namespace update
